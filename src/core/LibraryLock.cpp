/*
 * Coordinates programs that use the same library through flock() on a lock file beside the
 * database. Many holders can share the lock, while the exclusive form succeeds only when nobody
 * else holds it. m_fd carries the state: negative means no file and no lock. Both locking methods
 * drop what is held, open the file and then retry until their deadline. The lock is advisory, so
 * it binds only programs that ask for it.
 */
#include "LibraryLock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr char LockSuffix[] = ".lock";
// With a wait of 120 ms, attempts fall at about 0, 50, 100 and 150 ms; the last finds the deadline
// expired and gives up.
constexpr int RetryMs = 50;

QString reasonText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

LibraryLock::LibraryLock(QString databasePath) : m_databasePath(std::move(databasePath)) {}

LibraryLock::~LibraryLock()
{
    release();
}

// The suffix is added to the whole name, so "a.mdb" gives "a.mdb.lock". Every program must form
// the same path, or they would lock different files.
QString LibraryLock::lockFilePathFor(const QString& databasePath)
{
    return databasePath + QLatin1String(LockSuffix);
}

// Locked means here only that the descriptor is open; the callers take the lock itself afterwards.
LibraryLock::Result LibraryLock::openFile(QString* error)
{
    if (m_fd >= 0)
        return Result::Locked;
    // Read access is all flock() needs, so a lock file that another user
    // created serves every user of a shared library folder.
    const QByteArray path = QFile::encodeName(lockFilePath());
    // O_CLOEXEC matters because a child process that inherited the descriptor would keep the lock
    // alive after release().
    int fd;
    do {
        // Never through a symbolic link: whoever may write the folder could
        // otherwise have the program create or lock a file elsewhere.
        fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved at once, since later calls may overwrite errno.
        const int e = errno;
        if (e == ELOOP) {
            if (error)
                *error = QStringLiteral("Die Sperrdatei '%1' ist ein symbolischer Verweis und wird "
                                        "nicht benutzt. Bitte entfernen Sie den Verweis.")
                             .arg(QDir::toNativeSeparators(lockFilePath()));
            return Result::Refused;
        }
        if (error)
            *error = QStringLiteral("Die Sperrdatei '%1' kann nicht geöffnet werden: %2")
                         .arg(QDir::toNativeSeparators(lockFilePath()), reasonText(e));
        return Result::Unavailable;
    }
    m_fd = fd;
    return Result::Locked;
}

// A lock already held is given up first, so going from exclusive to shared leaves a moment in
// which another program can get in.
LibraryLock::Result LibraryLock::lockShared(int waitMs, QString* error)
{
    release();
    if (const Result r = openFile(error); r != Result::Locked)
        return r;
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        // LOCK_NB keeps the call from blocking, which would ignore the deadline.
        if (::flock(m_fd, LOCK_SH | LOCK_NB) == 0) {
            m_exclusive = false;
            return Result::Locked;
        }
        const int e = errno;
        if (e == EINTR)
            continue;
        // Only a lock held elsewhere is worth waiting for; other errors end the attempt at once.
        if (e != EWOULDBLOCK || deadline.hasExpired()) {
            ::close(m_fd);
            m_fd = -1;
            if (error)
                *error = e == EWOULDBLOCK
                             ? QStringLiteral("Die Datenbank '%1' wird gerade von einem anderen "
                                              "Lesarie-Programm bearbeitet (z.B. komprimiert). "
                                              "Bitte später erneut starten.")
                                   .arg(QDir::toNativeSeparators(m_databasePath))
                             : QStringLiteral("Die Sperrdatei '%1' kann nicht gesperrt werden: %2")
                                   .arg(QDir::toNativeSeparators(lockFilePath()), reasonText(e));
            return e == EWOULDBLOCK ? Result::Busy : Result::Unavailable;
        }
        QThread::msleep(RetryMs);
    }
}

// Even a shared lock of another LibraryLock object in this process blocks it, as each open()
// counts separately. After a failure the object holds nothing, so a caller that had a shared lock
// must take it again.
LibraryLock::Result LibraryLock::tryLockExclusive(QString* error, int waitMs)
{
    release();
    if (const Result r = openFile(error); r != Result::Locked)
        return r;
    const QDeadlineTimer deadline(waitMs);
    int e = 0;
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_exclusive = true;
            return Result::Locked;
        }
        e = errno;
        if (e == EINTR)
            continue;
        if (e != EWOULDBLOCK || deadline.hasExpired())
            break;
        QThread::msleep(RetryMs);
    }
    ::close(m_fd);
    m_fd = -1;
    if (error)
        *error = e == EWOULDBLOCK
                     ? QStringLiteral("Die Datenbank '%1' kann nicht exklusiv geöffnet werden: "
                                      "ein anderes Lesarie-Programm hat sie noch geöffnet.")
                           .arg(QDir::toNativeSeparators(m_databasePath))
                     : QStringLiteral("Die Sperrdatei '%1' kann nicht gesperrt werden: %2")
                           .arg(QDir::toNativeSeparators(lockFilePath()), reasonText(e));
    return e == EWOULDBLOCK ? Result::Busy : Result::Unavailable;
}

// May be called repeatedly. The lock file stays on disk: if it were deleted, one program could
// hold the old file while another locks a new one of the same name.
void LibraryLock::release()
{
    if (m_fd < 0)
        return;
    // Closing the only descriptor of the open file ends its lock.
    ::close(m_fd);
    m_fd = -1;
    m_exclusive = false;
}
