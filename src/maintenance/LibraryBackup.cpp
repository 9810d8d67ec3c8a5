#include "LibraryBackup.h"

#include "Database.h"
#include "LibraryFileCheck.h"
#include "SchemaVersion.h"
#include "SqlBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LibraryBackup {
namespace {

constexpr char SqlProbe[] = "SELECT count(*) FROM sqlite_master;";
constexpr char SqlIntegrityCheck[] = "PRAGMA integrity_check;";
constexpr char SqlQuickCheck[] = "PRAGMA quick_check;";
// The copy is renamed into place only after it was checked and flushed, so
// it needs no journal of its own; a journal file would be one more thing that
// could be left behind on a medium that vanishes.
constexpr char SqlNoJournal[] = "PRAGMA journal_mode=OFF;";
constexpr char SqlTables[] = "SELECT name FROM sqlite_master WHERE type = 'table';";
constexpr char SqlVersion[] = "SELECT Version FROM Info;";
constexpr char SqlCountBooks[] = "SELECT count(*) FROM Objekte;";
constexpr char SqlCountPersons[] = "SELECT count(*) FROM Personen;";
constexpr char SqlCountLoans[] = "SELECT count(*) FROM Transaktionen;";

// The tables that make a file a library database. "Info" came later (files
// without it are brought up to date at start-up), so it is not required.
constexpr const char* LibraryTables[] = {"Objekte", "Personen", "Transaktionen"};

constexpr char UnfinishedSuffix[] = ".unfertig";
constexpr int PagesPerStep = 256;
// Another program holding a write lock on the source gets this long.
constexpr int BusyRetries = 250;
constexpr unsigned long BusyWaitMs = 20;
// How often a long check gives the caller a sign of life.
constexpr int ProgressInstructions = 10000;
constexpr auto BeatInterval = std::chrono::milliseconds(50);

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// The system's reason for a failed file operation, in the librarian's words.
QString systemReason(int err)
{
    switch (err) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("Kein Platz mehr auf dem Datenträger");
    case EFBIG:
        return QStringLiteral("Die Datei ist zu groß für den Datenträger");
    case EACCES:
    case EPERM:
        return QStringLiteral("Keine Berechtigung zum Schreiben in diesen Ordner");
    case EROFS:
        return QStringLiteral("Der Datenträger ist schreibgeschützt");
    case ENOENT:
        return QStringLiteral("Der Ordner ist nicht (mehr) vorhanden");
    case ENOTDIR:
        return QStringLiteral("Der Zielpfad ist kein Ordner");
    case EIO:
    case ENXIO:
    case ENODEV:
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN:
    case EHOSTUNREACH:
        return QStringLiteral("Der Datenträger ist nicht mehr erreichbar");
    default:
        return QString::fromLocal8Bit(std::strerror(err));
    }
}

// The reason for a failed SQLite call on `db`, using the system's error
// where SQLite failed on the file itself.
QString sqliteReason(sqlite3* db, int rc)
{
    const int primary = rc & 0xff;
    // The error number the file itself kept when its call failed. The
    // connection's system error is read from errno later, after the progress
    // callbacks let events run (a network test of another window can have
    // overwritten errno by then), so it only stands in when the file kept none.
    int sysErr = 0;
    if (db)
        sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &sysErr);
    if (sysErr == 0 && db)
        sysErr = sqlite3_system_errno(db);
    if (primary == SQLITE_FULL)
        return systemReason(sysErr == EFBIG ? EFBIG : ENOSPC);
    if ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY) &&
        sysErr != 0)
        return systemReason(sysErr);
    if (primary == SQLITE_NOTADB)
        return QStringLiteral("Die Datei ist keine Datenbank");
    if (primary == SQLITE_CORRUPT)
        return QStringLiteral("Die Datenbank ist beschädigt");
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return QStringLiteral("Die Datenbank ist von einem anderen Programm gesperrt");
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return QString::fromUtf8(msg ? msg : sqlite3_errstr(rc));
}

// The reason for a failed copy of pages through the program's connection.
QString copyReason(const SqlBackend::FileCopy& c)
{
    using Failure = SqlBackend::FileCopy::Failure;
    switch (c.failure) {
    case Failure::None:
        return {};
    case Failure::NotOnFile:
        return QStringLiteral("Die Datenbank ist nicht geöffnet");
    case Failure::DiskFull:
        return systemReason(c.systemError == EFBIG ? EFBIG : ENOSPC);
    case Failure::FileError:
        return systemReason(c.systemError);
    case Failure::NotADatabase:
        return QStringLiteral("Die Datei ist keine Datenbank");
    case Failure::Damaged:
        return QStringLiteral("Die Datenbank ist beschädigt");
    case Failure::Locked:
        return QStringLiteral("Die Datenbank ist von einem anderen Programm gesperrt");
    case Failure::Other:
        break;
    }
    return c.message;
}

// One connection of this file's own, closed when it goes out of scope.
class Connection
{
public:
    Connection() = default;
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int open(const QString& path, int flags)
    {
        const int rc = sqlite3_open_v2(encoded(path).constData(), &m_db, flags, nullptr);
        if (rc == SQLITE_OK)
            sqlite3_busy_timeout(m_db, 2000);
        return rc;
    }
    int close()
    {
        const int rc = m_db ? sqlite3_close(m_db) : SQLITE_OK;
        m_db = nullptr;
        return rc;
    }
    sqlite3* get() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// All rows of the first column of a statement, as text. `rc` gets the result code.
QStringList column(sqlite3* db, const char* sql, int* rc)
{
    QStringList out;
    sqlite3_stmt* st = nullptr;
    *rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (*rc != SQLITE_OK)
        return out;
    while ((*rc = sqlite3_step(st)) == SQLITE_ROW)
        out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    if (*rc == SQLITE_DONE)
        *rc = SQLITE_OK;
    sqlite3_finalize(st);
    return out;
}

int countOf(sqlite3* db, const char* sql)
{
    int rc = SQLITE_OK;
    const QStringList v = column(db, sql, &rc);
    return rc == SQLITE_OK && !v.isEmpty() ? v.first().toInt() : 0;
}

Counts countsOn(sqlite3* db)
{
    return {countOf(db, SqlCountBooks), countOf(db, SqlCountPersons), countOf(db, SqlCountLoans)};
}

// "ok", or the first findings of an integrity check.
QString checkFindings(sqlite3* db, const char* sql)
{
    int rc = SQLITE_OK;
    const QStringList rows = column(db, sql, &rc);
    if (rc != SQLITE_OK)
        return sqliteReason(db, rc);
    if (rows == QStringList{QStringLiteral("ok")})
        return QStringLiteral("ok");
    return rows.mid(0, 3).join(QStringLiteral("; "));
}

void removeQuietly(const QString& path)
{
    ::unlink(encoded(path).constData());
}

// Removes what an interrupted copy may have left under the temporary name.
void removeUnfinished(const QString& tmp)
{
    removeQuietly(tmp);
    removeQuietly(tmp + QStringLiteral("-journal"));
}

int syncFile(const QString& path)
{
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

// Makes a rename in `folder` durable. Not every file system can sync a
// folder (some network file systems refuse), so a failure here is ignored:
// the file itself is on the medium already.
void syncFolderOf(const QString& path)
{
    const int fd = ::open(encoded(QFileInfo(path).absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

Result renameIntoPlace(const QString& tmp, const QString& target)
{
    if (std::rename(encoded(tmp).constData(), encoded(target).constData()) != 0) {
        const int err = errno;
        removeUnfinished(tmp);
        return Result::failure(systemReason(err));
    }
    syncFolderOf(target);
    return Result::success();
}

// Runs a backup from `from` to `to` to its end, waiting a while for locks.
int runBackup(sqlite3_backup* b, int pagesPerStep, const Progress& progress)
{
    int busy = 0;
    for (;;) {
        const int rc = sqlite3_backup_step(b, pagesPerStep);
        if (progress) {
            const int total = sqlite3_backup_pagecount(b);
            progress(total - sqlite3_backup_remaining(b), total);
        }
        if (rc == SQLITE_DONE)
            return rc;
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            if (++busy > BusyRetries)
                return rc;
            QThread::msleep(BusyWaitMs);
            continue;
        }
        if (rc != SQLITE_OK)
            return rc;
    }
}

} // namespace

namespace {

// A copy holds the same personal data as its source: it gets the source's
// permissions, for owner and group only. A source without a file of its own
// (the copy of a library on a server) gives owner-only copies.
constexpr mode_t CopyModeMask = 0660;
constexpr mode_t CopyModeWithoutSource = 0600;

mode_t copyModeOf(const struct stat& source)
{
    return source.st_mode & CopyModeMask;
}

mode_t copyModeOf(sqlite3* source)
{
    const char* name = sqlite3_db_filename(source, "main");
    struct stat st{};
    if (!name || !*name || ::stat(name, &st) != 0)
        return CopyModeWithoutSource;
    return copyModeOf(st);
}

} // namespace

QString unfinishedName(const QString& target)
{
    return target + QLatin1String(UnfinishedSuffix);
}

Result makeFolder(const QString& folder)
{
    const QString absolute = QDir::cleanPath(QDir(folder).absolutePath());
    QFileInfo info(absolute);
    if (info.isDir())
        return Result::success();
    if (info.exists())
        return Result::failure(systemReason(ENOTDIR) + QStringLiteral(": ") + absolute);
    const Result parent = makeFolder(info.absolutePath());
    if (!parent.ok)
        return parent;
    if (::mkdir(encoded(absolute).constData(), 0777) != 0 && errno != EEXIST) {
        const int err = errno;
        return Result::failure(QStringLiteral("Der Ordner %1 kann nicht angelegt werden: %2")
                                   .arg(absolute, systemReason(err)));
    }
    return Result::success();
}

Result copyFileSafely(const QString& source, const QString& target)
{
    const int in = ::open(encoded(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        const int err = errno;
        return Result::failure(err == ENOENT
                                   ? QStringLiteral("Die Datei %1 ist nicht vorhanden").arg(source)
                                   : QStringLiteral("Die Datei %1 ist nicht lesbar: %2")
                                         .arg(source, systemReason(err)));
    }
    struct stat sourceInfo{};
    const mode_t mode = ::fstat(in, &sourceInfo) == 0 ? copyModeOf(sourceInfo)
                                                      : CopyModeWithoutSource;
    const QString tmp = unfinishedName(target);
    removeUnfinished(tmp);
    const int out =
        ::open(encoded(tmp).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return Result::failure(systemReason(err));
    }
    ::fchmod(out, mode);
    int err = 0;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n && err == 0;) {
            const ssize_t w = ::write(out, buf + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                err = w < 0 ? errno : ENOSPC;
            else
                done += w;
        }
        if (err != 0)
            break;
    }
    ::close(in);
    if (err == 0 && ::fsync(out) != 0)
        err = errno;
    if (::close(out) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        removeUnfinished(tmp);
        return Result::failure(systemReason(err));
    }
    return renameIntoPlace(tmp, target);
}

namespace {

// Writes a snapshot to the unfinished name of `target` with `copy`, checks
// it and only then renames it into place. `copy` writes every page into the
// empty file it is given, which is created here (with `mode`) rather than by
// SQLite, whose own attempts would hide why the folder refuses the file.
Result snapshotWith(mode_t mode, const QString& target, const Progress& progress,
                    const std::function<Result(const QString& tmp)>& copy)
{
    const QString tmp = unfinishedName(target);
    removeUnfinished(tmp);
    const int fd = ::open(encoded(tmp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return Result::failure(systemReason(errno));
    ::fchmod(fd, mode);
    ::close(fd);

    if (const Result copied = copy(tmp); !copied.ok) {
        removeUnfinished(tmp);
        return copied;
    }

    Connection dest;
    if (const int rc = dest.open(tmp, SQLITE_OPEN_READWRITE); rc != SQLITE_OK) {
        const QString why = sqliteReason(dest.get(), rc);
        dest.close();
        removeUnfinished(tmp);
        return Result::failure(why);
    }
    // The full check reads every page and index entry: seconds on a large
    // library, so the caller hears from it while it runs.
    struct Beat
    {
        const Progress* progress;
        std::chrono::steady_clock::time_point last;
    } beat{&progress, std::chrono::steady_clock::now()};
    if (progress)
        sqlite3_progress_handler(
            dest.get(), ProgressInstructions,
            [](void* p) {
                auto* b = static_cast<Beat*>(p);
                const auto now = std::chrono::steady_clock::now();
                if (now - b->last >= BeatInterval) {
                    b->last = now;
                    (*b->progress)(0, 0);
                }
                return 0;
            },
            &beat);
    const QString findings = checkFindings(dest.get(), SqlIntegrityCheck);
    sqlite3_progress_handler(dest.get(), 0, nullptr, nullptr);
    if (findings != QLatin1String("ok")) {
        dest.close();
        removeUnfinished(tmp);
        return Result::failure(
            QStringLiteral("Die Kopie ist fehlerhaft und wurde entfernt (Prüfung: %1)")
                .arg(findings));
    }
    if (dest.close() != SQLITE_OK) {
        removeUnfinished(tmp);
        return Result::failure(QStringLiteral("Die Kopie kann nicht abgeschlossen werden"));
    }
    if (const int err = syncFile(tmp); err != 0) {
        removeUnfinished(tmp);
        return Result::failure(systemReason(err));
    }
    return renameIntoPlace(tmp, target);
}

mode_t copyModeOf(const QString& sourceFile)
{
    struct stat st{};
    if (sourceFile.isEmpty() || ::stat(encoded(sourceFile).constData(), &st) != 0)
        return CopyModeWithoutSource;
    return copyModeOf(st);
}

} // namespace

Result snapshotDatabase(sqlite3* source, const QString& target, const Progress& progress)
{
    if (!source)
        return Result::failure(QStringLiteral("Die Datenbank ist nicht geöffnet"));
    return snapshotWith(copyModeOf(source), target, progress, [&](const QString& tmp) {
        Connection dest;
        int rc = dest.open(tmp, SQLITE_OPEN_READWRITE);
        if (rc != SQLITE_OK)
            return Result::failure(sqliteReason(dest.get(), rc));
        sqlite3_exec(dest.get(), SqlNoJournal, nullptr, nullptr, nullptr);
        sqlite3_backup* b = sqlite3_backup_init(dest.get(), "main", source, "main");
        if (!b)
            return Result::failure(sqliteReason(dest.get(), sqlite3_errcode(dest.get())));
        rc = runBackup(b, PagesPerStep, progress);
        sqlite3_backup_finish(b);
        if (rc != SQLITE_DONE) {
            // The error is the destination's (a full or vanished medium) or
            // the source's (a lock held too long, a damaged file).
            const int destRc = sqlite3_errcode(dest.get());
            return Result::failure(destRc != SQLITE_OK ? sqliteReason(dest.get(), destRc)
                                                       : sqliteReason(source, rc));
        }
        if (dest.close() != SQLITE_OK)
            return Result::failure(QStringLiteral("Die Kopie kann nicht abgeschlossen werden"));
        return Result::success();
    });
}

Result snapshotDatabase(Database& source, const QString& target, const Progress& progress)
{
    // A server library has no file to copy: the backend says so.
    if (!source.isOpen())
        return Result::failure(QStringLiteral("Die Datenbank ist nicht geöffnet"));
    return snapshotWith(copyModeOf(source.filePath()), target, progress, [&](const QString& tmp) {
        const SqlBackend::FileCopy c = source.sqlBackend().copyInto(tmp, PagesPerStep, progress);
        return c.ok() ? Result::success() : Result::failure(copyReason(c));
    });
}

Result snapshotFile(const QString& sourceFile, const QString& target, const Progress& progress)
{
    if (!QFileInfo(sourceFile).isFile())
        return Result::failure(QStringLiteral("Die Datei %1 ist nicht vorhanden").arg(sourceFile));
    Connection src;
    const int rc = src.open(sourceFile, SQLITE_OPEN_READONLY);
    if (rc != SQLITE_OK)
        return Result::failure(sqliteReason(src.get(), rc));
    return snapshotDatabase(src.get(), target, progress);
}

Inspection inspect(const QString& file, const QString& programVersionNumber)
{
    Inspection out;
    const QFileInfo info(file);
    if (!info.isFile()) {
        out.result = Result::failure(
            QStringLiteral("In diesem Ordner liegt keine Datensicherung (die Datei %1 fehlt).")
                .arg(info.fileName()));
        return out;
    }
    out.modified = info.lastModified();

    Connection db;
    int rc = db.open(file, SQLITE_OPEN_READONLY);
    int probe = SQLITE_OK;
    if (rc == SQLITE_OK)
        column(db.get(), SqlProbe, &probe);
    if (rc != SQLITE_OK || probe != SQLITE_OK) {
        const int code = rc != SQLITE_OK ? rc : probe;
        out.result = Result::failure(
            (code & 0xff) == SQLITE_NOTADB
                ? QStringLiteral("Die Datei %1 ist keine Lesarie-Datenbank.").arg(file)
                : QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2.")
                      .arg(file, sqliteReason(db.get(), code)));
        return out;
    }

    const QStringList tables = column(db.get(), SqlTables, &rc);
    for (const char* required : LibraryTables) {
        if (!tables.contains(QLatin1String(required), Qt::CaseInsensitive)) {
            out.result = Result::failure(
                QStringLiteral("Die Datei %1 ist keine Lesarie-Datenbank (ihr fehlt die Tabelle "
                               "\"%2\").")
                    .arg(file, QLatin1String(required)));
            return out;
        }
    }

    const QString findings = checkFindings(db.get(), SqlIntegrityCheck);
    if (findings != QLatin1String("ok")) {
        out.result =
            Result::failure(QStringLiteral("Die Datensicherung %1 ist beschädigt (Prüfung: %2).")
                                .arg(file, findings));
        return out;
    }

    if (tables.contains(QStringLiteral("Info"), Qt::CaseInsensitive)) {
        const QStringList versions = column(db.get(), SqlVersion, &rc);
        // As start-up reads it: the last row counts.
        if (!versions.isEmpty())
            out.schemaVersion = versions.last();
        if (!out.schemaVersion.isEmpty() &&
            SchemaVersion::compareVersions(out.schemaVersion, programVersionNumber) > 0) {
            out.result = Result::failure(
                QStringLiteral("Die Datensicherung stammt von einer neueren Programmversion "
                               "(Datenbankversion %1) und kann mit dieser Version (%2) nicht "
                               "benutzt werden.")
                    .arg(out.schemaVersion, programVersionNumber));
            return out;
        }
    }
    // A backup the next start would refuse is no backup to restore: every
    // table and column the program reads must be there.
    if (const QString problem = LibraryFileCheck::afterOpening(db.get(), file);
        !problem.isEmpty()) {
        out.result = Result::failure(problem);
        return out;
    }
    const Counts c = countsOn(db.get());
    out.books = c.books;
    out.persons = c.persons;
    out.loans = c.loans;
    return out;
}

Result restoreInto(Database& live, const QString& backupFile)
{
    if (!live.isOpen())
        return Result::failure(QStringLiteral("Die Datenbank ist nicht geöffnet"));
    const SqlBackend::FileCopy c = live.sqlBackend().copyFrom(backupFile);
    return c.ok() ? Result::success() : Result::failure(copyReason(c));
}

Result quickCheck(Database& db)
{
    QStringList rows;
    try {
        QSqlQuery q = db.query(QLatin1String(SqlQuickCheck));
        while (q.next())
            rows << q.value(0).toString();
    } catch (const DbError& e) {
        return Result::failure(QStringLiteral("Prüfung: %1").arg(e.message()));
    }
    const QString findings = rows == QStringList{QStringLiteral("ok")}
                                 ? QStringLiteral("ok")
                                 : rows.mid(0, 3).join(QStringLiteral("; "));
    if (findings != QLatin1String("ok"))
        return Result::failure(QStringLiteral("Prüfung: %1").arg(findings));
    return Result::success();
}

Counts countsOf(Database& db)
{
    Counts c;
    if (!db.isOpen())
        return c;
    try {
        c.books = db.scalar(QLatin1String(SqlCountBooks)).toInt();
        c.persons = db.scalar(QLatin1String(SqlCountPersons)).toInt();
        c.loans = db.scalar(QLatin1String(SqlCountLoans)).toInt();
    } catch (const DbError&) {
        // What could be counted is told; the rest stays 0.
    }
    return c;
}

} // namespace LibraryBackup
