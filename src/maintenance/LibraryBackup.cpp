#include "LibraryBackup.h"

#include "Database.h"
#include "FileConnection.h"
#include "LibraryFileCheck.h"
#include "SchemaVersion.h"
#include "SqlBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QStringList>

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

// The reason for a failed SQLite call on `db` that answered `rc`, using the
// system's error where SQLite failed on the file itself.
QString sqliteReason(const FileConnection& db, int rc)
{
    const int primary = rc & 0xff;
    // The error number the file itself kept when its call failed. The
    // connection's system error is read from errno later, after the progress
    // callbacks let events run (a network test of another window can have
    // overwritten errno by then), so it only stands in when the file kept none.
    const int sysErr = db.systemError();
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
    return db.errorMessage();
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

// A connection of this file's own, waiting a while for another program's lock.
constexpr int ConnectionBusyWaitMs = 2000;

// All rows of the first column of a statement, as text. `rc` gets the result code.
QStringList column(FileConnection& db, const char* sql, int* rc)
{
    return db.textColumn(QLatin1String(sql), rc);
}

int countOf(FileConnection& db, const char* sql)
{
    int rc = SQLITE_OK;
    const QStringList v = column(db, sql, &rc);
    return rc == SQLITE_OK && !v.isEmpty() ? v.first().toInt() : 0;
}

Counts countsOn(FileConnection& db)
{
    return {countOf(db, SqlCountBooks), countOf(db, SqlCountPersons), countOf(db, SqlCountLoans)};
}

// "ok", or the first findings of an integrity check.
QString checkFindings(FileConnection& db, const char* sql)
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

mode_t copyModeOf(const FileConnection& source)
{
    const QString name = source.filePath();
    struct stat st
    {
    };
    if (name.isEmpty() || ::stat(encoded(name).constData(), &st) != 0)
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
    struct stat sourceInfo
    {
    };
    const mode_t mode =
        ::fstat(in, &sourceInfo) == 0 ? copyModeOf(sourceInfo) : CopyModeWithoutSource;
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

    FileConnection dest(tmp, FileConnection::Mode::ReadWrite, ConnectionBusyWaitMs);
    if (!dest.isOpen()) {
        const QString why = sqliteReason(dest, dest.resultCode());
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
        dest.setProgressHandler(
            ProgressInstructions,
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
    const QString findings = checkFindings(dest, SqlIntegrityCheck);
    dest.setProgressHandler(0, nullptr, nullptr);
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
    struct stat st
    {
    };
    if (sourceFile.isEmpty() || ::stat(encoded(sourceFile).constData(), &st) != 0)
        return CopyModeWithoutSource;
    return copyModeOf(st);
}

// The snapshot of a file on a connection of its own: its pages copied as the
// program's connection copies them.
Result snapshotOn(FileConnection& source, const QString& target, const Progress& progress)
{
    if (!source.isOpen())
        return Result::failure(QStringLiteral("Die Datenbank ist nicht geöffnet"));
    return snapshotWith(copyModeOf(source), target, progress, [&](const QString& tmp) {
        const SqlBackend::FileCopy c = source.copyInto(tmp, PagesPerStep, progress);
        return c.ok() ? Result::success() : Result::failure(copyReason(c));
    });
}

} // namespace

Result snapshotDatabase(sqlite3* source, const QString& target, const Progress& progress)
{
    if (!source)
        return Result::failure(QStringLiteral("Die Datenbank ist nicht geöffnet"));
    FileConnection file(source);
    return snapshotOn(file, target, progress);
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
    FileConnection src(sourceFile, FileConnection::Mode::ReadOnly, ConnectionBusyWaitMs);
    if (!src.isOpen())
        return Result::failure(sqliteReason(src, src.resultCode()));
    return snapshotOn(src, target, progress);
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

    FileConnection db(file, FileConnection::Mode::ReadOnly, ConnectionBusyWaitMs);
    int rc = db.isOpen() ? SQLITE_OK : db.resultCode();
    int probe = SQLITE_OK;
    if (rc == SQLITE_OK)
        column(db, SqlProbe, &probe);
    if (rc != SQLITE_OK || probe != SQLITE_OK) {
        const int code = rc != SQLITE_OK ? rc : probe;
        out.result = Result::failure(
            (code & 0xff) == SQLITE_NOTADB
                ? QStringLiteral("Die Datei %1 ist keine Lesarie-Datenbank.").arg(file)
                : QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2.")
                      .arg(file, sqliteReason(db, code)));
        return out;
    }

    const QStringList tables = column(db, SqlTables, &rc);
    for (const char* required : LibraryTables) {
        if (!tables.contains(QLatin1String(required), Qt::CaseInsensitive)) {
            out.result = Result::failure(
                QStringLiteral("Die Datei %1 ist keine Lesarie-Datenbank (ihr fehlt die Tabelle "
                               "\"%2\").")
                    .arg(file, QLatin1String(required)));
            return out;
        }
    }

    const QString findings = checkFindings(db, SqlIntegrityCheck);
    if (findings != QLatin1String("ok")) {
        out.result =
            Result::failure(QStringLiteral("Die Datensicherung %1 ist beschädigt (Prüfung: %2).")
                                .arg(file, findings));
        return out;
    }

    if (tables.contains(QStringLiteral("Info"), Qt::CaseInsensitive)) {
        const QStringList versions = column(db, SqlVersion, &rc);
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
    if (const QString problem = LibraryFileCheck::afterOpening(db, file); !problem.isEmpty()) {
        out.result = Result::failure(problem);
        return out;
    }
    const Counts c = countsOn(db);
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
