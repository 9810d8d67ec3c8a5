/*
 * Keeps the INI path and the restart flag for the run, and passes stage texts to the splash hook
 * as bounded 8-bit strings.
 */
#include "AppState.h"

#include <QStringEncoder>

#include <cstring>

namespace AppState {
namespace {
QString g_iniFilePath;
bool g_restartRequested = false;
} // namespace

const QString& iniFilePath()
{
    return g_iniFilePath;
}

void setIniFilePath(const QString& path)
{
    g_iniFilePath = path;
}

bool restartRequested()
{
    return g_restartRequested;
}

void setRestartRequested(bool on)
{
    g_restartRequested = on;
}

} // namespace AppState

void ShowSplashText(const SplashHooks& splash, const QString& text)
{
    if (!splash.setText)
        return;
    // Byte 501 takes the terminator; the buffer lives on the stack, so the hook may use it only
    // during the call.
    char buffer[501];
    QStringEncoder ansi("windows-1252");
    QByteArray bytes = ansi.isValid() ? QByteArray(ansi(text.left(500))) : text.left(500).toLatin1();
    const size_t n = qMin<size_t>(size_t(bytes.size()), 500);
    std::memcpy(buffer, bytes.constData(), n);
    buffer[n] = '\0';
    splash.setText(buffer);
}
