#include "LesarieSplash.h"

#include "TfrmLesarieSplash.h"

#include <QApplication>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstring>

namespace {

// The library's one piece of state: its splash window, none until the first
// Showsplash(). The window has no owner; it is destroyed when the application
// object goes (see destroySplashWindow), and QPointer notices if anything else
// destroys it first.
QPointer<TfrmLesarieSplash> s_splash;

constexpr char SplashClassName[] = "TfrmLesarieSplash";

// Longest wait for the window system to put a freshly shown splash on screen,
// so that it can be painted before the program goes on with its start-up.
constexpr int ExposeWaitMs = 500;

void destroySplashWindow()
{
    delete s_splash.data();
}

// The library only works on the thread that owns the widgets, and only once
// the program has created its QApplication; anything else is a no-op rather
// than a crash inside the caller's start-up.
bool canUseWidgets()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && qobject_cast<const QApplication*>(app) &&
           QThread::currentThread() == app->thread();
}

// The top-level splash window of this process, shown or hidden, found by its
// class name the way the program's other parts see it.
QWidget* findSplashWindow()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (std::strcmp(window->metaObject()->className(), SplashClassName) == 0)
            return window;
    }
    return nullptr;
}

TfrmLesarieSplash* createSplashWindow()
{
    static bool cleanupRegistered = false;
    if (!cleanupRegistered) {
        // Widgets must go before the application object; the post routines run
        // at the start of its destructor.
        qAddPostRoutine(destroySplashWindow);
        cleanupRegistered = true;
    }
    auto* window = new TfrmLesarieSplash;
    QObject::connect(window->hideTimer(), &QTimer::timeout, window, [] { Hidesplash(); });
    return window;
}

// Shows the window and paints it before returning: the program goes on with
// blocking start-up work right after Showsplash(), and the splash must not
// stay an empty rectangle meanwhile.
void showAndPaint(TfrmLesarieSplash* window)
{
    window->show();
    if (QWindow* handle = window->windowHandle()) {
        const QDeadlineTimer deadline(ExposeWaitMs);
        while (!handle->isExposed() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
            QThread::msleep(5);
        }
    }
    window->repaint();
}

QString decodeWindowsText(const char* text)
{
    if (!text)
        return QString();
    const QByteArrayView bytes(text, qsizetype(std::strlen(text)));
    // Qt knows this code page through ICU only; see the fallback below.
    QStringDecoder decoder("windows-1252");
    if (decoder.isValid())
        return decoder.decode(bytes);

    // windows-1252 is Latin-1 except for 0x80..0x9F; the five bytes it leaves
    // undefined stay as the C1 controls of the same value, as Windows maps them.
    static constexpr char16_t High[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    QString result;
    result.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        result.append(byte >= 0x80 && byte < 0xA0 ? QChar(High[byte - 0x80]) : QChar(byte));
    }
    return result;
}

} // namespace

extern "C" {

LESARIE_SPLASH_API void Showsplash(void) noexcept
{
    try {
        if (!canUseWidgets())
            return;
        if (!findSplashWindow() || !s_splash)
            s_splash = createSplashWindow();
        // A splash closed earlier is shown again: after Showsplash() the
        // window is on screen and the hide timer runs, whatever came before.
        if (s_splash->isHidden()) {
            s_splash->centreOnPrimaryScreen();
            showAndPaint(s_splash);
        }
        s_splash->hideTimer()->start();
    } catch (...) {
        // Nothing may unwind into the caller, which need not be C++.
    }
}

LESARIE_SPLASH_API void Hidesplash(void) noexcept
{
    try {
        if (!canUseWidgets())
            return;
        if (s_splash)
            s_splash->hideTimer()->stop();
        // Closing hides: the window and its labels stay, so later progress
        // texts still have somewhere to go.
        QWidget* found = findSplashWindow();
        if (found)
            found->close();
        if (s_splash && s_splash != found)
            s_splash->close();
    } catch (...) {
    }
}

LESARIE_SPLASH_API void SetSplashText(const char* text) noexcept
{
    try {
        if (!canUseWidgets())
            return;
        if (!findSplashWindow() || !s_splash)
            return;
        // The text is copied here; the caller's buffer is not kept.
        s_splash->setSplashText(decodeWindowsText(text));
        // Lets the program's windows paint and queued input run between its
        // start-up steps.
        QCoreApplication::processEvents();
    } catch (...) {
        // A progress text is not worth failing the start-up for.
    }
}

} // extern "C"
