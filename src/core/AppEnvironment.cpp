#include "AppEnvironment.h"

#include "VersionBlock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

namespace {

// Creates the missing folders of `path`, each readable by its user alone.
// A failure is left to the caller, which reports the folder it needs.
void makeUserPath(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    qsizetype at = clean.startsWith(QLatin1Char('/')) ? 1 : 0;
    while (at >= 0) {
        at = clean.indexOf(QLatin1Char('/'), at);
        const QString part = at < 0 ? clean : clean.left(at);
        if (at >= 0)
            ++at;
        if (!part.isEmpty() && !QFileInfo(part).isDir())
            ::mkdir(QFile::encodeName(part).constData(), 0700);
    }
}

} // namespace

namespace AppEnvironment {

QString appDataFolder()
{
    if (qEnvironmentVariableIsSet("APPDATA"))
        return qEnvironmentVariable("APPDATA");
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG rules ignore a relative XDG_CONFIG_HOME.
    const QString folder = !xdg.isEmpty() && QDir::isAbsolutePath(xdg)
                               ? xdg
                               : QDir::homePath() + QStringLiteral("/.config");
    makeUserPath(folder);
    return folder;
}

QString userDataFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::homePath() + QStringLiteral("/.local/share");
}

QString programPath()
{
    return QCoreApplication::applicationFilePath();
}

QString programFolder()
{
    QString dir = QCoreApplication::applicationDirPath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString programFileVersion()
{
    const VersionInfo v = runningProgramVersion();
    // A program built without its block (a test runner) is this version.
    return v.found ? v.fileVersion : QStringLiteral(LESARIE_FILE_VERSION);
}

} // namespace AppEnvironment

bool copyFile(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    char buf[65536];
    for (;;) {
        const qint64 n = in.read(buf, sizeof buf);
        if (n < 0) {
            out.cancelWriting();
            return false;
        }
        if (n == 0)
            break;
        if (out.write(buf, n) != n) {
            out.cancelWriting();
            return false;
        }
    }
    return out.commit();
}
