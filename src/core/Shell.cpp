/*
 * Carries out the requests of Shell with Qt's process, desktop and event functions.
 */
#include "Shell.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

bool DesktopShell::startProgram(const QString& program, const QString& workingFolder)
{
    return QProcess::startDetached(program, {}, workingFolder);
}

bool DesktopShell::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

QString DesktopShell::desktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

void DesktopShell::pumpFor(int ms)
{
    QDeadlineTimer deadline(ms);
    // Events run before the deadline is tested, so once even for 0 ms.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Sleeps at most the time left: 4 ms, not 10, when 4 remain.
        QThread::msleep(qMin<qint64>(10, qMax<qint64>(0, deadline.remainingTime())));
    } while (!deadline.hasExpired());
}
