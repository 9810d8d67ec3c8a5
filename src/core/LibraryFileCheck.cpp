/*
 * Examines a SQLite library file in stages and describes in German the first kind of problem it
 * meets; an empty text means a stage found nothing. The path and the leading bytes are looked at
 * without SQLite, then the tables and columns over an open connection, and last the pages. The
 * latter two stages are templates that run on a FileConnection or on the program's Database,
 * through small adapters that report a failure as an SQLite result code. openingFailed turns such
 * codes into advice. An interrupted change has to be rolled back before the read-only check, since
 * SQLite cannot do that on a read-only connection.
 */
#include "LibraryFileCheck.h"

#include "Database.h"
#include "FileConnection.h"
#include "LibraryLock.h"
#include "SchemaVersion.h"
#include "SqlBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sqlite3.h>

namespace LibraryFileCheck {
namespace {

// Views are not listed, so a view that bears the name of a library table still counts as a missing
// table.
constexpr char SqlTables[] = "SELECT name FROM sqlite_master WHERE type = 'table';";
constexpr char SqlColumns[] = "SELECT name FROM pragma_table_info(?);";
constexpr char SqlVersion[] = "SELECT Version FROM Info;";
// The first ten findings are enough to tell the librarian the file is damaged.
constexpr char SqlQuickCheck[] = "PRAGMA quick_check(10);";

// The array is 16 bytes long, 15 characters and the closing NUL, just as the header at the start
// of an SQLite 3 file is.
constexpr char SqliteHeader[] = "SQLite format 3";

// The tables of a library and the columns the program reads from them.
struct Table
{
    const char* name;
    QStringList columns;
};
const Table LibraryTables[] = {
    {"Objekte",
     {"ObjektID", "Buchnummer", "Titel", "Untertitel", "Verfasser", "Verlag", "Erscheinungsjahr",
      "Auflage", "Genre", "Zustand", "Inhaltskurzinfo", "Erfassungsdatum", "Ausleihstatus"}},
    {"Personen",
     {"PersonenID", "PersonenNr", "Vorname", "Nachname", "Strasse", "HausNr", "Postleitzahl", "Ort",
      "TelefonVorwahl", "TelefonNachwahl", "Email", "Aenderungsdatum", "Bemerkungen"}},
    {"Transaktionen", {"TransaktID", "ObjektID", "PersonenID", "TransaktDatum", "RueckgabeDatum"}},
    {"Genre", {"ID", "GenreText"}},
    {"Buchtyp", {"BuchTypID", QStringLiteral("Buchqualität")}},
    {"Ausleihtyp", {"AusleihID", "Ausleihbezeichnung"}},
};
// The upgrade to this version adds "Objekte"."ISBNnr"; older files lack it.
constexpr char VersionWithIsbn[] = "1630";

constexpr char Unchanged[] = " Die Datei wurde nicht verändert.";

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// One-column statements on a connection of the caller's own.
struct OwnConnection
{
    // Held by reference: the adapter must not outlive the connection it was made from.
    FileConnection& file;
    bool connected() const { return file.isOpen(); }
    // Gives the first column of the rows and puts the result code in `rc`. A null `bind` means the
    // statement has no parameter; an empty text that is not null would be bound.
    QStringList column(const char* sql, int* rc, const QString& bind = {}) const
    {
        return file.textColumn(QLatin1String(sql), rc,
                               bind.isNull() ? QVariantList{} : QVariantList{bind});
    }
    QString error() const { return file.errorMessage(); }
};

// The same on the program's connection, through its backend.
struct ProgramConnection
{
    Database& db;
    // Mutable because the templates take their connection as const, while column() has to keep the
    // message for error().
    mutable QString lastError;
    bool connected() const { return db.isOpen(); }
    QStringList column(const char* sql, int* rc, const QString& bind = {}) const
    {
        QStringList out;
        *rc = SQLITE_OK;
        // The backend can fail in two ways, by a Failed step or by throwing DbError. Both end as a
        // code in `rc` and a message in `lastError`, so structureOn and pagesOn need to test `rc`
        // alone. A failure that carries code 0 becomes SQLITE_ERROR; otherwise it would pass for
        // SQLITE_OK.
        try {
            const auto st = db.sqlBackend().prepare(QLatin1String(sql));
            if (!bind.isNull())
                st->bindText(1, bind);
            SqlBackend::Statement::Step step;
            while ((step = st->step()) == SqlBackend::Statement::Step::Row)
                out << st->text(0);
            if (step == SqlBackend::Statement::Step::Failed) {
                *rc = st->failure().code ? st->failure().code : SQLITE_ERROR;
                lastError = st->failure().message;
            }
            st->reset();
        } catch (const DbError& e) {
            *rc = e.sqliteCode() ? e.sqliteCode() : SQLITE_ERROR;
            lastError = e.message();
        }
        return out;
    }
    QString error() const { return lastError; }
};

// SQLite compares table and column names without regard to case, so a file with "objekte" must not
// be reported as lacking "Objekte".
bool containsName(const QStringList& names, const QString& name)
{
    return names.contains(name, Qt::CaseInsensitive);
}

} // namespace

// The order of the tests decides how useful the message is: a drive that is not connected is
// reported as an unreachable folder, not as a missing file.
QString beforeOpening(const QString& path)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("Der Ordner der Datenbank ist nicht vorhanden oder nicht erreichbar:"
                              "\r\n%1\r\n\r\nIst er auf einem Netzlaufwerk oder einem "
                              "Wechseldatenträger, so verbinden Sie ihn und starten Sie das "
                              "Programm neu.")
            .arg(shown(folder.filePath()));
    if (!file.exists())
        return QStringLiteral("Die Datenbankdatei ist nicht vorhanden:\r\n%1").arg(shown(path));
    // exists() is true for a folder as well, so this needs a test of its own.
    if (file.isDir())
        return QStringLiteral("An Stelle der Datenbankdatei liegt ein Ordner:\r\n%1")
            .arg(shown(path));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("Die Datenbankdatei kann nicht gelesen werden:\r\n%1\r\n(%2)")
            .arg(shown(path), f.errorString());
    // SQLite takes a file of 0 bytes for a valid, empty database. Without this test the librarian
    // would be told of missing tables instead of a broken copy.
    if (f.size() == 0)
        return QStringLiteral("Die Datenbankdatei ist leer (0 Byte) und enthält keine Bibliothek:"
                              "\r\n%1\r\n\r\nSie stammt wohl von einer abgebrochenen Kopie. "
                              "Spielen Sie eine Datensicherung zurück.")
                   .arg(shown(path)) +
               QString::fromUtf8(Unchanged);
    // 32 bytes cover both signatures: the engine name at bytes 4 to 18 and the SQLite header at
    // bytes 0 to 15. A shorter file gives fewer bytes, which then match neither.
    const QByteArray head = f.read(0x20);
    // A database of Microsoft's Jet or ACE engine: the Windows program's
    // library file (or another Access file), which can be taken over.
    if (const QByteArray engine = head.mid(4, 15); engine == QByteArrayLiteral("Standard Jet DB") ||
                                                   engine == QByteArrayLiteral("Standard ACE DB"))
        return QStringLiteral("Die Datei ist eine Datenbank von Microsoft Access (wie die "
                              "Bibliotheksdatei der Lesarie für Windows), keine Bibliotheksdatei "
                              "dieses Programms. Eine Bibliothek der Lesarie für Windows lässt "
                              "sich übernehmen: beim Programmstart, wenn sie als Lesarie_DB.mdb "
                              "im Ordner der Bibliothek liegt, oder mit „Lesarie --uebernehmen "
                              "<Datei>“.\r\n%1")
                   .arg(shown(path)) +
               QString::fromUtf8(Unchanged);
    if (head.left(sizeof SqliteHeader) != QByteArray(SqliteHeader, sizeof SqliteHeader))
        return QStringLiteral("Die Datei ist keine Lesarie-Datenbank (und überhaupt keine "
                              "Datenbank):\r\n%1")
                   .arg(shown(path)) +
               QString::fromUtf8(Unchanged);
    return {};
}

// Call it only once something has failed: it gives a message for any code, SQLITE_OK included,
// which ends in the default case.
QString openingFailed(const QString& path, int sqliteCode, const QString& detail)
{
    // Extended result codes carry the primary code in their low byte. SQLITE_BUSY_SNAPSHOT, for
    // one, is 517 = 2 * 256 + 5, and 517 & 0xff gives 5, SQLITE_BUSY.
    switch (sqliteCode & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("Die Datenbank wird gerade von einem anderen Programm benutzt und "
                              "ist gesperrt:\r\n%1\r\n\r\nBeenden Sie das andere Programm (oder "
                              "warten Sie, bis es fertig ist) und starten Sie die Lesarie neu.")
            .arg(shown(path));
    case SQLITE_NOTADB:
        return QStringLiteral("Die Datei ist keine Lesarie-Datenbank:\r\n%1").arg(shown(path)) +
               QString::fromUtf8(Unchanged);
    case SQLITE_CORRUPT:
        return QStringLiteral("Die Datenbankdatei ist beschädigt:\r\n%1\r\n(%2)\r\n\r\nSpielen "
                              "Sie eine Datensicherung zurück.")
                   .arg(shown(path), detail) +
               QString::fromUtf8(Unchanged);
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return QStringLiteral("Die Datenbankdatei kann nicht geöffnet werden:\r\n%1\r\n(%2)")
            .arg(shown(path), detail);
    case SQLITE_IOERR:
        return QStringLiteral("Die Datenbankdatei kann nicht gelesen werden (Lesefehler des "
                              "Datenträgers):\r\n%1\r\n(%2)")
            .arg(shown(path), detail);
    default:
        return QStringLiteral("Die Datenbankdatei kann nicht geöffnet werden:\r\n%1\r\n(%2)")
            .arg(shown(path), detail);
    }
}

QString afterOpening(sqlite3* db, const QString& path)
{
    // The structure comes first: it is quick to read and turns away another program's database
    // before the page check walks through the whole file.
    if (QString problem = structure(db, path); !problem.isEmpty())
        return problem;
    return pages(db, path);
}

namespace {

// Works on any adapter with connected(), column() and error(). Missing tables end the check before
// the columns are read; otherwise the columns of a missing table would be reported one by one.
template <class Connection> QString structureOn(const Connection& db, const QString& path)
{
    if (!db.connected())
        return openingFailed(path, SQLITE_CANTOPEN, QStringLiteral("keine Verbindung"));
    int rc = SQLITE_OK;
    const QStringList tables = db.column(SqlTables, &rc);
    if (rc != SQLITE_OK)
        return openingFailed(path, rc, db.error());

    QStringList missingTables;
    for (const Table& t : LibraryTables)
        if (!containsName(tables, QLatin1String(t.name)))
            missingTables << QLatin1Char('"') + QLatin1String(t.name) + QLatin1Char('"');
    // A file without any book table is another program's database.
    if (!missingTables.isEmpty())
        return QStringLiteral("Die Datei ist keine Lesarie-Datenbank (ihr %1 %2):\r\n%3")
                   .arg(missingTables.size() == 1 ? QStringLiteral("fehlt die Tabelle")
                                                  : QStringLiteral("fehlen die Tabellen"),
                        missingTables.join(QLatin1String(", ")), shown(path)) +
               QString::fromUtf8(Unchanged);

    // Stays empty when there is no "Info" table or it has no row; the ISBN column is then not
    // asked for.
    QString version;
    if (containsName(tables, QStringLiteral("Info"))) {
        // This also fails when "Info" exists but has no "Version" column, hence a message of its
        // own rather than openingFailed.
        const QStringList versions = db.column(SqlVersion, &rc);
        if (rc != SQLITE_OK)
            return QStringLiteral("Die Versionstabelle \"Info\" der Datenbank ist unvollständig "
                                  "(%1):\r\n%2")
                       .arg(db.error(), shown(path)) +
                   QString::fromUtf8(Unchanged);
        // With several rows the last one read counts.
        if (!versions.isEmpty())
            version = versions.last();
    }

    QStringList missingColumns;
    for (const Table& t : LibraryTables) {
        const QString table = QLatin1String(t.name);
        const QStringList have = db.column(SqlColumns, &rc, table);
        if (rc != SQLITE_OK)
            return openingFailed(path, rc, db.error());
        // A copy, so that the column added for newer files does not get into the shared table
        // list. A file at version 1630 must have "ISBNnr"; an older one passes without it.
        QStringList wanted = t.columns;
        if (table == QLatin1String("Objekte") && !version.isEmpty() &&
            SchemaVersion::compareVersions(version, QLatin1String(VersionWithIsbn)) >= 0)
            wanted << QStringLiteral("ISBNnr");
        // Gathered over all the tables, so that one message names everything missing, as in
        // "Objekte.Titel, Genre.GenreText".
        for (const QString& c : wanted)
            if (!containsName(have, c))
                missingColumns << table + QLatin1Char('.') + c;
    }
    if (!missingColumns.isEmpty())
        return QStringLiteral("Die Datenbank ist unvollständig, ihr %1: %2\r\n%3\r\n\r\nSo kann "
                              "die Lesarie nicht mit ihr arbeiten.")
                   .arg(missingColumns.size() == 1 ? QStringLiteral("fehlt die Spalte")
                                                   : QStringLiteral("fehlen die Spalten"),
                        missingColumns.join(QLatin1String(", ")), shown(path)) +
               QString::fromUtf8(Unchanged);
    return {};
}

template <class Connection> QString pagesOn(const Connection& db, const QString& path)
{
    if (!db.connected())
        return openingFailed(path, SQLITE_CANTOPEN, QStringLiteral("keine Verbindung"));
    int rc = SQLITE_OK;
    const QStringList findings = db.column(SqlQuickCheck, &rc);
    // Heavy damage can make the statement itself fail instead of giving findings.
    if (rc != SQLITE_OK)
        return openingFailed(path, rc, db.error());
    // A sound file gives exactly one row, "ok". Anything else, even no row at all, counts as
    // damage and gets the same message as SQLITE_CORRUPT, with the findings as its detail.
    if (findings != QStringList{QStringLiteral("ok")})
        return openingFailed(path, SQLITE_CORRUPT, findings.join(QLatin1String("; ")));
    return {};
}

} // namespace

QString structure(sqlite3* db, const QString& path)
{
    // afterOpening passes the same handle to pages() next, so this wrapper must leave it open when
    // it goes out of scope.
    FileConnection file(db);
    return structureOn(OwnConnection{file}, path);
}

QString pages(sqlite3* db, const QString& path)
{
    FileConnection file(db);
    return pagesOn(OwnConnection{file}, path);
}

QString afterOpening(FileConnection& db, const QString& path)
{
    if (QString problem = structureOn(OwnConnection{db}, path); !problem.isEmpty())
        return problem;
    return pagesOn(OwnConnection{db}, path);
}

QString structure(Database& db, const QString& path)
{
    return structureOn(ProgramConnection{db, {}}, path);
}

QString pages(Database& db, const QString& path)
{
    return pagesOn(ProgramConnection{db, {}}, path);
}

QString afterOpening(Database& db, const QString& path)
{
    if (QString problem = structure(db, path); !problem.isEmpty())
        return problem;
    return pages(db, path);
}

// Checks the pages alone, without the structure, over a second connection, so that the program's
// own connection is not taken up by the long walk.
QString pagesOnOwnConnection(const QString& path, int busyWaitMs)
{
    FileConnection db(path, FileConnection::Mode::ReadOnly);
    if (!db.isOpen())
        return openingFailed(path, db.resultCode(), db.errorMessage());
    // Set before the first statement, since that is where a lock of another program is met.
    db.setBusyTimeout(busyWaitMs);
    return pagesOn(OwnConnection{db}, path);
}

// Returns an empty text when nothing had to be rolled back or the rollback worked. To be called
// before check(), which opens the file read-only.
QString rollBackInterruptedChange(const QString& path, int busyWaitMs)
{
    // SQLite names the rollback journal after the database file. One that is missing or empty
    // holds no change to take back.
    const QFileInfo journal(path + QStringLiteral("-journal"));
    if (!journal.exists() || journal.size() == 0)
        return {};
    // No other copy of the program may replace the file meanwhile.
    LibraryLock lock(path);
    QString lockError;
    // Only Busy ends the call here; after any other result the rollback is attempted. The lock is
    // declared outside the block below, so the connection is closed before the lock goes.
    if (lock.lockShared(busyWaitMs, &lockError) == LibraryLock::Result::Busy)
        return lockError;
    int rc = SQLITE_OK;
    QString detail;
    {
        FileConnection db(path, FileConnection::Mode::ReadWrite);
        if (db.isOpen()) {
            db.setBusyTimeout(busyWaitMs);
            // The first read of a connection that may write rolls the journal back.
            rc = db.run(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
        } else {
            rc = db.resultCode();
        }
        // Fetched inside the block, because the message belongs to the connection, which is gone
        // after the brace.
        detail = db.errorMessage();
    }
    // The journal may also belong to a change another program is still making. SQLite sees that
    // from the lock held on the file and leaves the journal alone.
    if (rc == SQLITE_OK)
        return {};
    // arg() with three texts fills the places in one pass, so a "%2" within a path is not mistaken
    // for a place.
    return QStringLiteral("Eine Änderung der Datenbank %1 wurde unterbrochen (die Datei '%2' "
                          "liegt noch daneben) und kann nicht zurückgenommen werden: %3\r\n"
                          "Bitte starten Sie die Lesarie mit Schreibrecht auf die Datenbank "
                          "und ihren Ordner.")
        .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(journal.filePath()),
             openingFailed(path, rc, detail));
}

// The full check of a file that is not in use by this program: path and header, then structure and
// pages over one read-only connection.
QString check(const QString& path, int busyWaitMs)
{
    if (QString problem = beforeOpening(path); !problem.isEmpty())
        return problem;
    FileConnection db(path, FileConnection::Mode::ReadOnly);
    if (!db.isOpen())
        return openingFailed(path, db.resultCode(), db.errorMessage());
    db.setBusyTimeout(busyWaitMs);
    return afterOpening(db, path);
}

} // namespace LibraryFileCheck
