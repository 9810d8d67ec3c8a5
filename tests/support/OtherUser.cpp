/*
 * Runs a test program under another user id and collects its output. run() copies the program and
 * the SQL scripts into a folder, opens the way to them with openUpTo(), then starts the copy
 * through setpriv. The caller needs root for the change of user, which available() checks
 * beforehand.
 */
#include "OtherUser.h"

#include "TestLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace OtherUser {

bool available()
{
    return ::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
}

void openUpTo(const QString& path)
{
    const QString tmp = QDir::cleanPath(QDir::tempPath());
    QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Climbs from the path to just below the temporary folder: for /tmp/x/data it changes data,
    // then x, and leaves /tmp alone. A path outside the temporary folder is not touched. Existing
    // mode bits stay, so a folder of 0700 becomes 0705.
    while (p.startsWith(tmp + QLatin1Char('/'))) {
        struct stat st = {};
        if (::stat(QFile::encodeName(p).constData(), &st) == 0)
            ::chmod(QFile::encodeName(p).constData(),
                    (st.st_mode & 07777) | 0005 | (S_ISDIR(st.st_mode) ? 0001 : 0));
        p = QFileInfo(p).absolutePath();
    }
}

Result run(const QString& program, const QStringList& arguments,
           const QProcessEnvironment& environment, const QString& folder)
{
    Result r;
    QDir().mkpath(folder);
    const QString copy = folder + QLatin1Char('/') + QFileInfo(program).fileName();
    // QFile::copy() does not overwrite, so a copy from an earlier run has to go first.
    QFile::remove(copy);
    if (!QFile::copy(program, copy)) {
        r.err = QStringLiteral("cannot copy ") + program;
        return r;
    }
    ::chmod(QFile::encodeName(copy).constData(), 0755);
    openUpTo(copy);
    const QString data = folder + QStringLiteral("/data");
    QDir().mkpath(data);
    for (const QFileInfo& f : QDir(TestLibrary::dataDir()).entryInfoList(QDir::Files)) {
        const QString to = data + QLatin1Char('/') + f.fileName();
        QFile::remove(to);
        if (!QFile::copy(f.filePath(), to)) {
            r.err = QStringLiteral("cannot copy ") + f.filePath();
            return r;
        }
        openUpTo(to);
    }
    QProcessEnvironment env = environment;
    // Replaces any value the caller passed; TestLibrary::dataDir() in the child reads the scripts
    // from here.
    env.insert(QStringLiteral("LESARIE_TEST_DATA_DIR"), data);

    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=%1").arg(Uid),
                                                   QStringLiteral("--regid=%1").arg(Gid),
                                                   QStringLiteral("--clear-groups"), copy} +
                                           arguments);
    // Waits at most two minutes. The result is false on a timeout and also when setpriv could not
    // be started, so look at finished before exitCode. A crash gives the exit code -1.
    r.finished = p.waitForFinished(120000);
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace OtherUser
