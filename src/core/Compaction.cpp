#include "Compaction.h"

#include "Database.h"
#include "DbError.h"
#include "FileConnection.h"
#include "LibraryLock.h"
#include "Messages.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char TempFileName[] = "temp.mdb";
constexpr char CaptionCompact[] = "Die Lesarie - Datenbank komprimieren";
constexpr char CaptionReorg[] = "Die Lesarie - DB-Reorganisation";
// VACUUM runs outside a transaction, one table at a time; the server skips
// (with a warning, not an error) a table the user does not own.
constexpr char SqlServerMaintenance[] =
    "VACUUM (ANALYZE) Genre, Buchtyp, Ausleihtyp, Objekte, Personen, Transaktionen, Info;";
constexpr int LockWaitMs = 1000;
// A copy of the program that restarts itself (after the genre list changed)
// is still closing while its successor starts and compacts.
constexpr int ClosingCopyWaitMs = 2000;

// A connection of the compaction's own that throws on every failure.
class Connection
{
public:
    explicit Connection(const QString& path) : m_file(path, FileConnection::Mode::ReadWrite)
    {
        if (!m_file.isOpen())
            fail();
        m_file.setBusyTimeout(LockWaitMs);
    }
    void exec(const QString& sql)
    {
        if (m_file.run(sql) != 0)
            fail();
    }
    // The statement's value is a bound one: the text of no name or path
    // becomes part of it.
    void exec(const QString& sql, const QVariant& value)
    {
        int rc = 0;
        m_file.textColumn(sql, &rc, {value});
        if (rc != 0)
            fail();
    }
    QString firstValue(const QString& sql)
    {
        FileConnection::Prepared st = m_file.prepared(sql);
        if (!st.isValid())
            fail();
        return st.step() == SqlBackend::Statement::Step::Row ? st.text(0) : QString();
    }

private:
    [[noreturn]] void fail() { throw DbError(m_file.errorMessage()); }
    FileConnection m_file;
};

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Creates the empty file the compacted copy is written into, with the mode,
// owner and group of the database it replaces: the library keeps who may
// read and change it, and the copy is never readable to others meanwhile.
// The owner and group follow only where the system allows it (the group of a
// user's own file may change to any group he belongs to).
void createTargetLike(const QString& database, const QString& target)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(database).constData(), &st) != 0)
        throw DbError(QStringLiteral("Die Datei '%1' kann nicht gelesen werden: %2")
                          .arg(database, systemError(errno)));
    const int fd = ::open(QFile::encodeName(target).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw DbError(QStringLiteral("Die Datei '%1' kann nicht angelegt werden: %2")
                          .arg(target, systemError(errno)));
    if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, uid_t(-1), st.st_gid) != 0) {
        // Not a member of the file's group: the copy keeps the user's own.
    }
    const bool moded = ::fchmod(fd, st.st_mode & 07777) == 0;
    const int error = errno;
    ::close(fd);
    if (!moded)
        throw DbError(QStringLiteral("Die Rechte der Datei '%1' können nicht gesetzt werden: %2")
                          .arg(target, systemError(error)));
}

} // namespace

void compactInto(const QString& source, const QString& target)
{
    // The target may exist as an empty file, made ready with its rights.
    if (!QFileInfo(source).isFile())
        throw DbError(QStringLiteral("Die Datei '%1' wurde nicht gefunden.").arg(source));
    Connection src(source);
    // A file that is not a database fails here, before anything is written.
    src.exec(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
    src.exec(QStringLiteral("VACUUM INTO ?;"), target);
    Connection check(target);
    const QString result = check.firstValue(QStringLiteral("PRAGMA quick_check;"));
    if (result != QLatin1String("ok"))
        throw DbError(QStringLiteral("Die komprimierte Kopie ist fehlerhaft: %1").arg(result));
}

bool CompactLibraryDatabase(const QString& folder, const QString& fileName, Messages& messages)
{
    const QString dbPath = folder + fileName;
    const QString tmpPath = folder + QLatin1String(TempFileName);
    try {
        if (QFileInfo::exists(tmpPath) && !QFile::remove(tmpPath))
            throw DbError(
                QStringLiteral("Die alte Datei '%1' kann nicht gelöscht werden.").arg(tmpPath));
        if (!QFileInfo(dbPath).isFile())
            throw DbError(QStringLiteral("Die Datei '%1' wurde nicht gefunden.").arg(dbPath));
        // The file is replaced, so no other copy of the program may have the
        // library open, even an idle one: its connection would go on with the
        // old file, unseen by everyone, and every later change of it would
        // fail. Running copies hold the library's lock shared; here it is
        // taken exclusively until the new file is in place.
        LibraryLock library(dbPath);
        QString lockError;
        if (library.tryLockExclusive(&lockError, ClosingCopyWaitMs) != LibraryLock::Result::Locked)
            throw DbError(lockError);
        // Hold the write lock from the copy to the rename: no other program
        // may change the file in between, or its change would be lost with
        // the old file.
        Connection guard(dbPath);
        guard.exec(QStringLiteral("BEGIN IMMEDIATE;"));
        createTargetLike(dbPath, tmpPath);
        compactInto(dbPath, tmpPath);
        if (std::rename(QFile::encodeName(tmpPath).constData(),
                        QFile::encodeName(dbPath).constData()) != 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            QFile::remove(tmpPath);
            messages.error(QStringLiteral("Datenbank kann nicht umbennant werden") +
                               QStringLiteral("\r\n") + reason,
                           QLatin1String(CaptionReorg));
            return false;
        }
        return true;
    } catch (const DbError& e) {
        QFile::remove(tmpPath);
        messages.error(QStringLiteral("Fehler: ") + e.message(), QLatin1String(CaptionCompact));
        return false;
    }
}

bool compactServerLibrary(Database& db, Messages& messages)
{
    try {
        if (!db.isOpen())
            db.open();
        db.exec(QLatin1String(SqlServerMaintenance));
        return true;
    } catch (const DbError& e) {
        messages.error(QStringLiteral("Fehler: ") + e.message(), QLatin1String(CaptionCompact));
        return false;
    }
}
