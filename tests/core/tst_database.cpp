// The library database: the shipped file, the connection, the version check
// with its upgrades, compaction and the status counts.

#include "BookNumbers.h"
#include "Compaction.h"
#include "DataSet.h"
#include "Database.h"
#include "LibraryLock.h"
#include "ProbeProcess.h"
#include "QueryCount.h"
#include "SchemaVersion.h"
#include "ScriptedServices.h"
#include "TestLibrary.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTest>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <thread>

namespace {

// The tables of a library from before the version table existed: book and
// person numbers as numbers, no ISBN column.
const char* const OldSchema = R"(
CREATE TABLE Genre (ID INTEGER PRIMARY KEY, GenreText VARCHAR(255));
CREATE TABLE Buchtyp (BuchTypID INTEGER PRIMARY KEY, "Buchqualität" VARCHAR(255));
CREATE TABLE Ausleihtyp (AusleihID INTEGER PRIMARY KEY, Ausleihbezeichnung VARCHAR(255));
CREATE TABLE Objekte (ObjektID INTEGER PRIMARY KEY AUTOINCREMENT, Buchnummer INTEGER,
  Titel VARCHAR(255), Untertitel VARCHAR(255), Verfasser VARCHAR(255), Verlag VARCHAR(255),
  Erscheinungsjahr VARCHAR(10), Auflage VARCHAR(10), Genre INTEGER, Zustand INTEGER,
  Inhaltskurzinfo TEXT, Erfassungsdatum DATE, Ausleihstatus INTEGER DEFAULT 0);
CREATE TABLE Personen (PersonenID INTEGER PRIMARY KEY AUTOINCREMENT, PersonenNr INTEGER,
  Vorname VARCHAR(255), Nachname VARCHAR(255), Strasse VARCHAR(255), HausNr VARCHAR(50),
  Postleitzahl VARCHAR(50), Ort VARCHAR(255), TelefonVorwahl VARCHAR(50),
  TelefonNachwahl VARCHAR(50), Email VARCHAR(255), Aenderungsdatum DATE, Bemerkungen TEXT);
CREATE TABLE Transaktionen (TransaktID INTEGER PRIMARY KEY AUTOINCREMENT, ObjektID INTEGER,
  PersonenID INTEGER, TransaktDatum DATE, RueckgabeDatum DATE);
CREATE INDEX Objekte_Buchnummer ON Objekte (Buchnummer);
INSERT INTO Genre VALUES (1, 'Roman');
INSERT INTO Buchtyp VALUES (0, 'unbekannt'), (1, 'gut');
INSERT INTO Ausleihtyp VALUES (0, 'vorhanden'), (1, 'ausgeliehen');
INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand, Ausleihstatus) VALUES
  (12, 'Effi Briest', 1, 1, 0), (7, 'Der Schimmelreiter', 1, 1, 1);
INSERT INTO Personen (PersonenNr, Vorname, Nachname) VALUES (1, 'Anna', 'Jäger');
INSERT INTO Transaktionen (ObjektID, PersonenID, TransaktDatum, RueckgabeDatum) VALUES
  (1, 1, '2011-05-10', '2011-05-02'), (2, 1, '2011-06-01', NULL), (1, 1, '2011-01-03', '2011-01-20');
)";

// The question checkAndUpgrade puts before it upgrades, down to each blank and line break.
// versionOutcomes compares it as a prefix, the two tests of whole upgrades as the complete text,
// so a changed \r\n in the program fails them.
const char* const ConfirmUpgrade =
    "ACHTUNG: Mit der neuen Version wird die Datenbank verändert. Es kann danach keine alte "
    "Programmversion \r\nbenutzt werden. Eventuell sichern sie vorher das Programm und die "
    "Datenbank (Lesarie.exe, Lesarie_DB.mdb).\r\nWollen Sie fortfahren?";

// Throws DbError while the library has no Info table, so tests ask for it after checkAndUpgrade
// has run or on a library that brings the table along.
QString storedVersion(Database& db)
{
    return db.scalar("SELECT Version FROM Info;").toString();
}

QStringList columnTypes(Database& db, const QString& table)
{
    QStringList out;
    QSqlQuery q = db.query(QStringLiteral("PRAGMA table_info(%1);").arg(table));
    while (q.next())
        out << q.value(1).toString() + ":" + q.value(2).toString();
    return out;
}

// The declared type of a column; on a server its type, length and
// collation ("character varying(49) C").
QString columnType(Database& db, const QString& table, const QString& column)
{
    // The two coalesce calls leave out what a type does not have: a number column comes back as
    // "double precision", a text column as "character varying(49) C". lower() is needed because
    // PostgreSQL keeps names that were written without quotes in lower case, while the tests pass
    // "Objekte" and "Buchnummer".
    if (db.onServer())
        return db
            .scalar("SELECT data_type || coalesce('(' || character_maximum_length || ')', '') "
                    "|| coalesce(' ' || collation_name, '') FROM information_schema.columns "
                    "WHERE table_schema = current_schema() AND table_name = lower(?) "
                    "AND column_name = lower(?);",
                    {table, column})
            .toString();
    QSqlQuery q = db.query(QStringLiteral("PRAGMA table_info(%1);").arg(table));
    while (q.next()) {
        // SQLite ignores letter case in column names, so the search does the same.
        if (q.value(1).toString().compare(column, Qt::CaseInsensitive) == 0)
            return q.value(2).toString();
    }
    // A column that does not exist gives an empty string, which matches none of the expected
    // types, so the comparison in the test fails there.
    return {};
}

// The tests use the inode number to tell a replaced file from one left in place: a compacted
// library is a new file under the old name, a refused compaction leaves the same inode. Owner and
// rights are read through it as well.
struct stat fileStat(const QString& path)
{
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

// A library file in the shape of OldSchema in a folder of its own, opened and ready for
// checkAndUpgrade. The order of the members matters: they are destroyed in reverse, so the
// connection goes before the folder with its file is removed.
struct OldLibrary
{
    QTemporaryDir dir;
    Database db{QStringLiteral("old-library")};
    // extraSql runs after OldSchema in the same script, so it can add rows to the old tables or
    // alter them. A failure ends the run through qFatal, because a QVERIFY would just return from
    // the constructor and the test would go on with half a library.
    explicit OldLibrary(const QString& extraSql = {})
    {
        QString error;
        if (!writeDatabase(dir.filePath("Lesarie_DB.mdb"), QString::fromUtf8(OldSchema) + extraSql,
                           &error))
            qFatal("%s", qPrintable(error));
        db.setConnectionString(Database::connectionString(dir.path() + "/"));
        db.open();
    }
};

} // namespace

class TstDatabase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shippedDatabase();
    void openRefusesMissingAndForeignFiles();
    void serverWithoutLibrary_data();
    void serverWithoutLibrary();
    void collationInStatements_data();
    void collationInStatements();
    void bookNumberValue_data();
    void bookNumberValue();
    void datesComeBackAsDates();
    void connectionLostAndBack();
    void deskDayOnServer_data();
    void deskDayOnServer();
    void versionOutcomes_data();
    void versionOutcomes();
    void upgradeOlderShape_data();
    void upgradeOlderShape();
    void columnTypeChangeRefusesNoNumbers();
    void upgradeFromFileWithoutInfo();
    void upgradeStepFailsAndResumes();
    void lockFileLinkRefused_data();
    void lockFileLinkRefused();
    void oldNumbersThatAreNoNumbers();
    void compaction();
    void compactionLeavesDatabaseWhenLocked();
    void compactionFailsOnForeignFile();
    void compactionRefusedWhileAnotherCopyHasTheLibrary();
    void openingWaitsForCompaction();
    void compactionWaitsForACopyThatCloses();
    void compactionKeepsRights_data();
    void compactionKeepsRights();
    void queryCount_data();
    void queryCount();
};

// Looks at a fresh library as TestLibrary hands it out, before anything has changed it: first what
// file and server share, then what concerns the file alone.
void TstDatabase::shippedDatabase()
{
    TestLibrary lib;
    QVERIFY(lib.isValid());
    Database& db = lib.database();
    // The same number the upgrade tests pass to checkAndUpgrade as the program's version. When it
    // rises, the fresh library and those tests have to follow together.
    QCOMPARE(storedVersion(db), QStringLiteral("1632"));
    QVERIFY(db.userTables().contains("Objekte"));
    // The lookup rows the program relies on.
    QCOMPARE(db.scalar("SELECT Ausleihbezeichnung FROM Ausleihtyp WHERE AusleihID = 0;").toString(),
             QStringLiteral("vorhanden"));
    QCOMPARE(db.scalar("SELECT Ausleihbezeichnung FROM Ausleihtyp WHERE AusleihID = 1;").toString(),
             QStringLiteral("ausgeliehen"));
    // Counting 2 needs both keys to be present, as BuchTypID is the primary key and neither can
    // count twice.
    QCOMPARE(db.scalar("SELECT count(*) FROM Buchtyp WHERE BuchTypID IN (0, 1);").toInt(), 2);
    QCOMPARE(db.scalar("SELECT count(*) FROM Genre WHERE ID = 9999;").toInt(), 1);
    // A plain return instead of QSKIP keeps the checks above counted as passed on a server.
    if (lib.onServer())
        return; // the rest is about the file
    // The schema names no collation or function of ours: standard tools can
    // open and change the file.
    QString schema;
    // Joins the statements of every table and index into one text. group_concat passes over the
    // Null that sqlite_master holds for automatic indexes.
    QSqlQuery q = db.query("SELECT group_concat(sql, ' ') FROM sqlite_master;");
    QVERIFY(q.next());
    schema = q.value(0).toString();
    // Ends the statement, so that no unfinished read of this connection stands in the way of the
    // write through the second connection below.
    q.finish();
    QVERIFY(!schema.contains("NOCASE_DE"));
    sqlite3* plain = nullptr;
    // Opened through the SQLite library itself, so the connection knows none of the collations and
    // functions the program registers. Without SQLITE_OPEN_CREATE a wrong path fails here instead
    // of giving a new, empty file.
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(lib.dbPath()).constData(), &plain,
                             SQLITE_OPEN_READWRITE, nullptr),
             SQLITE_OK);
    // An insert has to maintain the indexes of Objekte. If one of them named a collation this
    // connection does not know, SQLite would refuse the statement, even though opening the file
    // had worked.
    QCOMPARE(sqlite3_exec(plain,
                          "INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand, Ausleihstatus) "
                          "VALUES ('1', 'Test', 1, 1, 0); PRAGMA integrity_check;",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    sqlite3_close(plain);
}

// Two refusals on the same path: first the file is missing, then it is there but holds something
// else. The same Database object is used for both, so a failed open must leave it fit for another
// try.
void TstDatabase::openRefusesMissingAndForeignFiles()
{
    if (TestLibrary::serverRun())
        QSKIP("about the library's file");
    QTemporaryDir dir;
    Database db(QStringLiteral("foreign"));
    db.setConnectionString(Database::connectionString(dir.path() + "/"));
    QVERIFY_THROWS_EXCEPTION(DbError, db.open());
    // Opening never creates a database file.
    QVERIFY(!QFileInfo::exists(dir.filePath("Lesarie_DB.mdb")));

    QFile f(dir.filePath("Lesarie_DB.mdb"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // 4096 bytes of 'x' lack the header every SQLite file starts with. SQLite itself opens a file
    // without looking at it and complains at the first read, so the refusal expected here depends
    // on open() reading from the file.
    f.write(QByteArray(4096, 'x'));
    f.close();
    try {
        db.open();
        QFAIL("a file that is not a database was opened");
    } catch (const DbError& e) {
        QVERIFY2(e.message().startsWith("Die Datei ist keine Lesarie-Datenbank"),
                 qPrintable(e.message()));
    }
    // A refused open must not leave a half-open connection behind that later calls would take for
    // a usable one.
    QVERIFY(!db.isOpen());
}

// Both messages are compared as prefixes. The second ends in a colon, and the text that follows it
// is left open.
void TstDatabase::serverWithoutLibrary_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("message"); // %1: the database as messages name it

    QTest::newRow("empty database")
        << true
        << "Die %1 enthält keine Bibliothek der Lesarie. Eine Bibliothek wird mit „Bibliothek auf "
           "den Server übertragen …“ (Menü „Datei“) oder mit „Lesarie --auf-server“ dorthin "
           "gebracht.";
    QTest::newRow("no server at the port")
        << false << "Die Verbindung zum Datenbankserver konnte nicht hergestellt werden (%1):";
}

// A server database that holds no library, or a server that does not
// answer, is refused with a message that names it; nothing is created.
void TstDatabase::serverWithoutLibrary()
{
    QFETCH(bool, reachable);
    QFETCH(QString, message);
    if (!TestLibrary::serverRun())
        QSKIP("about a library on a server");
    // The working library supplies the address and the login of the test server. Just the database
    // name, or host and port, is changed below, so the refusal has no other cause.
    TestLibrary lib;
    ServerSettings server = lib.server();
    server.name += QStringLiteral("_leer");
    if (reachable) {
        // A new database answers the connection but has none of the library's tables, which is the
        // case the first row is about.
        execOnTestServer(QStringLiteral("CREATE DATABASE %1;").arg(server.name));
    } else {
        // A port of 127.0.0.1 that nothing listens on: one just given up.
        QTcpServer probe;
        // listen() without a port lets the system choose a free one. The number has to be read
        // before close(), as serverPort() gives 0 once the server no longer listens.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        server.host = QStringLiteral("127.0.0.1");
        server.port = probe.serverPort();
        probe.close();
    }
    Database db(QStringLiteral("without-library"));
    db.setServer(server);
    try {
        db.open();
        QFAIL("a database without a library was opened");
    } catch (const DbError& e) {
        QVERIFY2(e.message().startsWith(message.arg(server.describe())), qPrintable(e.message()));
        // The message names the database but must not tell where the password file is kept.
        QVERIFY(!e.message().contains(qEnvironmentVariable("PGPASSFILE")));
    }
    QVERIFY(!db.isOpen());
    // FORCE ends sessions still connected to the database. PostgreSQL refuses to drop a database
    // while another session uses it.
    if (reachable)
        execOnTestServer(QStringLiteral("DROP DATABASE %1 WITH (FORCE);").arg(server.name));
}

// Each row gives names to store, a spelling to look for, the number of names equal to it and the
// expected sort order. An empty order means the sorting is not compared.
void TstDatabase::collationInStatements_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<int>("equal"); // rows that equal `wanted` under the collation
    QTest::addColumn<QStringList>("order");

    // "müller" finds "MÜLLER", so one row is equal. In the order "Ö" stands with "O", between "M"
    // and "Z"; by code point "Öztürk" and "abel" would both come after "Zander".
    QTest::newRow("case and umlauts")
        << QStringList{"MÜLLER", "Zander", "Öztürk", "abel"} << "müller" << 1
        << QStringList{"abel", "MÜLLER", "Öztürk", "Zander"};
    // "ÄPFEL" equals "Äpfel" but not "Apfel", which makes 1 and not 2: an umlaut sorts beside its
    // base letter yet remains a different letter.
    QTest::newRow("umlaut beside its base letter")
        << QStringList{"Birne", "Äpfel", "Apfel", "Zwiebel"} << "ÄPFEL" << 1
        << QStringList{"Apfel", "Äpfel", "Birne", "Zwiebel"};
    // The accent decides only between words whose base letters are the same. "Muller" and "Müller"
    // tie on them and the plain one goes first; "Mullers" is longer and follows both, although its
    // "u" has no accent.
    QTest::newRow("base letter before accented, before longer")
        << QStringList{"Mullers", "Müller", "Muller"} << "muller" << 1
        << QStringList{"Muller", "Müller", "Mullers"};
    // All three spellings are equal under the collation, so their order among each other is not
    // defined and the row leaves it out.
    QTest::newRow("letter case alone differs")
        << QStringList{"jäger", "JÄGER", "Jäger"} << "JäGeR" << 3 << QStringList{};
}

// Text compares and sorts through NOCASE_DE alike on the file and on a
// server, where the statements run unchanged.
void TstDatabase::collationInStatements()
{
    QFETCH(QStringList, names);
    // No row lists this exact spelling among its names, "müller" beside "MÜLLER" for instance. The
    // compare without the collation therefore has to find 0 rows each time, which shows that the
    // matches come from NOCASE_DE.
    QFETCH(QString, wanted);
    QFETCH(int, equal);
    QFETCH(QStringList, order);
    TestLibrary lib;
    Database& db = lib.database();
    // The names go in unsorted, and the order check below reads the whole table, so it relies on a
    // fresh library having no persons of its own.
    for (int i = 0; i < names.size(); ++i)
        db.exec("INSERT INTO Personen (PersonenNr, Nachname) VALUES (?, ?);", {i + 1, names.at(i)});
    QCOMPARE(
        db.scalar("SELECT count(*) FROM Personen WHERE Nachname = ? COLLATE NOCASE_DE;", {wanted})
            .toInt(),
        equal);
    // Without the collation, text compares by code point on both.
    QCOMPARE(db.scalar("SELECT count(*) FROM Personen WHERE Nachname = ?;", {wanted}).toInt(),
             names.contains(wanted) ? 1 : 0);
    if (order.isEmpty())
        return;
    QStringList sorted;
    QSqlQuery q = db.query("SELECT Nachname FROM Personen ORDER BY Nachname COLLATE NOCASE_DE;");
    while (q.next())
        sorted << q.value(0).toString();
    QCOMPARE(sorted, order);
}

// A value is the number's digits filled up with zeros to 64 places. At equal length text compares
// like numbers: "9" would sort after "17", but with the zeros in front it comes before it.
void TstDatabase::bookNumberValue_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("value"); // "null" for Null

    // rightJustified puts the zeros on the left and does not cut, so 64 digits pass through
    // unchanged.
    const auto padded = [](const QString& digits) { return digits.rightJustified(64, '0'); };
    QTest::newRow("plain") << "123" << padded("123");
    QTest::newRow("leading zeros") << "000042" << padded("42");
    QTest::newRow("zero") << "0000" << padded("0");
    // Blanks, tabs and line ends around the digits are dropped, while the blank inside "1 7" in
    // the next row makes the whole number Null.
    QTest::newRow("blanks around") << " \t17\r\n" << padded("17");
    QTest::newRow("blank inside") << "1 7"
                                  << "null";
    QTest::newRow("letter") << "7A"
                            << "null";
    QTest::newRow("hyphen") << "K-2021-017"
                            << "null";
    QTest::newRow("full stop") << "1.5"
                               << "null";
    QTest::newRow("sign") << "-5"
                          << "null";
    QTest::newRow("umlaut") << "7ä"
                            << "null";
    // Just the digits 0 to 9 count. Unicode gives "²" the value 2 as well, and a test for digits
    // that went by this would let it through on one side.
    QTest::newRow("superscript digit") << "1²"
                                       << "null";
    QTest::newRow("empty") << ""
                           << "null";
    QTest::newRow("blanks only") << "   "
                                 << "null";
    // The longest number that has a value: it fills the 64 places without any padding.
    QTest::newRow("64 digits") << QString(64, '9') << QString(64, '9');
    // The text is 67 characters long, but leading zeros are dropped before the length is judged,
    // so 64 digits remain and the number still has a value.
    QTest::newRow("64 digits after zeros") << "000" + QString(64, '8') << QString(64, '8');
    // One digit too many gives Null. Cutting it to 64 places would turn it into another number.
    QTest::newRow("65 digits") << "1" + QString(64, '0') << "null";
    QTest::newRow("null") << QString() << "null";
}

// The value of a book number for the automatic numbering: the file's
// function of the program and the server's function agree.
void TstDatabase::bookNumberValue()
{
    QFETCH(QString, number);
    QFETCH(QString, value);
    TestLibrary lib;
    Database& db = lib.database();
    // The file's function is registered on the connection by its first use.
    BookNumbers::highestBookNumber(db, BookNumbers::MaxLength);
    // The cast tells a server the type of the bound value, which it needs to find the function. A
    // null string is passed as an empty QVariant and so arrives as Null, which keeps that row
    // apart from the one with empty text.
    const QVariant got = db.scalar("SELECT BuchnummerWert(CAST(? AS text));",
                                   {number.isNull() ? QVariant() : QVariant(number)});
    // The word "null" cannot be mistaken for a result, as a value consists of 64 digits.
    QCOMPARE(got.isNull() ? QStringLiteral("null") : got.toString(), value);
}

// Dates are dates on a server and ISO text in a file: their text, a list's
// cells and date arithmetic come out alike.
void TstDatabase::datesComeBackAsDates()
{
    TestLibrary lib;
    Database& db = lib.database();
    // One date is bound as a QDate, the other as ISO text. Both ways of writing must end in the
    // same stored form, or the comparison and the list below would treat the two books
    // differently.
    db.exec("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand, Erfassungsdatum) "
            "VALUES ('1', 'Alt', 1, 1, ?), ('2', 'Neu', 1, 1, ?);",
            {QDate(2023, 12, 24), QStringLiteral("2024-02-29")});
    const QVariant stored = db.scalar("SELECT Erfassungsdatum FROM Objekte WHERE Titel = 'Alt';");
    QCOMPARE(stored.toString(), QStringLiteral("2023-12-24"));
    QCOMPARE(stored.toDate(), QDate(2023, 12, 24));
    // Dates compare as dates with a bound date.
    QCOMPARE(
        db.scalar("SELECT count(*) FROM Objekte WHERE Erfassungsdatum > ?;", {QDate(2024, 1, 1)})
            .toInt(),
        1);

    DataSet list(db, QStringLiteral("Daten"));
    // max() OVER () adds the latest date of the whole list to each row. It is a computed column
    // without a declared type, so in a file nothing marks its ISO text as a date.
    list.setStatement(
        "SELECT ObjektID, Titel, Erfassungsdatum, "
        "max(Erfassungsdatum) OVER () AS \"Letztes\" FROM Objekte ORDER BY ObjektID;");
    // Names the computed column as a date, so that it is shown like one. Erfassungsdatum is
    // recognised without being named, as isDateField confirms below.
    list.setDateFields({QStringLiteral("Letztes")});
    list.open();
    const int date = list.fieldIndex("Erfassungsdatum");
    QVERIFY(list.isDateField(date));
    // value() keeps the ISO text, displayText() turns it into the German form with day, month and
    // year. Code that compares or stores dates needs the first, the screen the second.
    QCOMPARE(list.value(0, date), QVariant(QStringLiteral("2023-12-24")));
    QCOMPARE(list.displayText(0, date), QStringLiteral("24.12.2023"));
    QCOMPARE(list.displayText(1, list.fieldIndex("Letztes")), QStringLiteral("29.02.2024"));
    // On a server, names written without quotes come back in lower case. The list must still
    // answer with the spelling of its statement, because fields are looked up and shown by these
    // names.
    QCOMPARE(list.fieldName(list.fieldIndex("Letztes")), QStringLiteral("Letztes"));
    QCOMPARE(list.fieldNames().mid(0, 3), (QStringList{"ObjektID", "Titel", "Erfassungsdatum"}));
}

// A desk whose server connection broke is told so, with the German text;
// the next statement opens the connection again, for lists as well.
void TstDatabase::connectionLostAndBack()
{
    if (!TestLibrary::serverRun())
        QSKIP("about a library on a server");
    TestLibrary lib;
    Database& db = lib.database();
    DataSet list(db, QStringLiteral("Genres"));
    list.setStatement("SELECT ID, GenreText FROM Genre ORDER BY ID;");
    list.open();
    // The count from the working connection is the reference for what the statements return after
    // each cut.
    const int genres = list.recordCount();
    // Ends every session on the library's database from the server's side, so the desk learns of
    // it with its next statement. The session that runs this spares itself through
    // pg_backend_pid().
    const QString cut =
        QStringLiteral(
            "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1' "
            "AND pid <> pg_backend_pid();")
            .arg(lib.server().name);

    // Both ways to the server are tried, a direct statement and a list. Each round cuts anew,
    // because the connection is open again at the end of the round before.
    for (const char* through : {"statement", "list"}) {
        execOnTestServer(cut);
        try {
            if (qstrcmp(through, "statement") == 0)
                db.scalar("SELECT count(*) FROM Genre;");
            else
                list.refresh();
            QFAIL("a statement on a cut connection succeeded");
        } catch (const DbError& e) {
            // connectionLost() sets this error apart from a failing statement. The text says that
            // the last action was not confirmed, since the desk cannot know whether the server
            // still carried it out.
            QVERIFY(e.connectionLost());
            QVERIFY2(e.message().startsWith("Die Verbindung zum Datenbankserver ist unterbrochen. "
                                            "Der letzte Vorgang wurde nicht bestätigt"),
                     qPrintable(e.message()));
        }
        // The next one works again.
        QCOMPARE(db.scalar("SELECT count(*) FROM Genre;").toInt(), genres);
        // The statement above has already opened the connection again. The list was made on the
        // old one and has to run its query on the new one without being opened again itself.
        list.refresh();
        QCOMPARE(list.recordCount(), genres);
    }

    // A list's change on a cut connection is not reported as done; the
    // input stays for another try.
    QVERIFY(list.edit());
    list.setFieldValue("GenreText", QStringLiteral("Neu"));
    execOnTestServer(cut);
    // post() must throw and not repeat the change silently, because the user has to learn that it
    // was not confirmed.
    QVERIFY_THROWS_EXCEPTION(DbError, list.post());
    QCOMPARE(list.state(), DataSet::State::Edit);
    // The list is still in the Edit state with the entered text, so the second post() needs no new
    // input. It reaches the server over the reopened connection, and the count of 1 shows that the
    // change arrived once.
    QVERIFY(list.post());
    QCOMPARE(db.scalar("SELECT count(*) FROM Genre WHERE GenreText = 'Neu';").toInt(), 1);
}

void TstDatabase::deskDayOnServer_data()
{
    QTest::addColumn<QByteArray>("zone");
    // At any hour one of the two has another day than the server's UTC.
    QTest::newRow("14 hours ahead") << QByteArray("Pacific/Kiritimati");
    // At 09:00 UTC it is 23:00 of the same day on Kiritimati but 22:00 of the day before in Pago
    // Pago. At 12:00 UTC Kiritimati is at 02:00 of the next day and Pago Pago at 01:00 of the same
    // one. One of the rows thus always differs from UTC.
    QTest::newRow("11 hours behind") << QByteArray("Pacific/Pago_Pago");
}

// The desk's day on a server is its own: CURRENT_DATE follows the desk's
// time zone, as 'localtime' does on a file, whatever zone the server keeps.
void TstDatabase::deskDayOnServer()
{
    QFETCH(QByteArray, zone);
    if (!TestLibrary::serverRun())
        QSKIP("about a library on a server");
    TestLibrary lib;
    // The old value is kept along with whether there was one, as qgetenv returns an empty array
    // both for an empty TZ and for a missing one.
    const QByteArray oldZone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    // The zone must be set, and tzset() called, before the connection is opened, so that the desk
    // opens its session with the new zone in place. The library's own connection is left out of
    // the comparison for this reason.
    qputenv("TZ", zone);
    ::tzset();
    QString day;
    QDate local;
    // An error is caught and its text kept in `day`, so the zone is put back in any case. The
    // comparison at the end then fails and shows the text.
    try {
        Database desk(QStringLiteral("desk-day"));
        desk.setServer(lib.server());
        desk.open();
        day = desk.scalar("SELECT CAST(CURRENT_DATE AS text);").toString();
        local = QDate::currentDate();
    } catch (const DbError& e) {
        day = e.message();
    }
    if (hadZone)
        qputenv("TZ", oldZone);
    else
        qunsetenv("TZ");
    ::tzset();
    // Comes after the zone is restored, because a failing QCOMPARE leaves the function at once and
    // the later tests would run in the foreign zone.
    QCOMPARE(day, local.toString(Qt::ISODate));
}

// The answers are those the scripted user gives, in order. An empty list means that the check must
// not ask a question. `after` is the stored version at the end, which changes just where the
// upgrade was accepted.
void TstDatabase::versionOutcomes_data()
{
    QTest::addColumn<QString>("stored");   // "" for an empty Info table
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("message"); // start of the message shown, if any

    QTest::newRow("current") << "1632" << QList<bool>{} << int(SchemaVersion::Outcome::Continue)
                             << "1632" << "";
    // A file from a newer program is refused without a question, and its version stays, so the
    // newer program can still use it.
    QTest::newRow("newer file") << "1633" << QList<bool>{} << int(SchemaVersion::Outcome::EndProgram)
                                << "1633"
                                << "Wichtiger Hinweis:\n\rDie Datenbank wurde von einer neueren "
                                   "Programmversion verändert\n\r und ist mit dieser "
                                   "Vorgängerversion nicht mehr kompatibel.\n\rBenutzen Sie wieder "
                                   "die aktuelle Version oder wenden sie sich \n\rbitte an den "
                                   "Programmierer (Siehe: ";
    // The Info table exists but has no row. This is not taken for an old library: the check ends
    // the program and writes no version.
    QTest::newRow("no version") << "" << QList<bool>{} << int(SchemaVersion::Outcome::EndProgram)
                                << ""
                                << "Es trat ein Fehler auf:\n\rDie Version der Datenbank kann "
                                   "nicht festgestellt werden.\n\rWenden sie sich bitte an den "
                                   "Programmierer (Siehe: ";
    // The smallest upgrade, with one confirmation and no other message.
    QTest::newRow("1631 update only") << "1631" << QList<bool>{true}
                                      << int(SchemaVersion::Outcome::Continue) << "1632"
                                      << ConfirmUpgrade;
    QTest::newRow("declined") << "1631" << QList<bool>{false}
                              << int(SchemaVersion::Outcome::EndProgram) << "1631"
                              << ConfirmUpgrade;
    // Compared as text: "10000" is smaller than "1632".
    QTest::newRow("text order") << "10000" << QList<bool>{false}
                                << int(SchemaVersion::Outcome::EndProgram) << "10000"
                                << ConfirmUpgrade;
}

void TstDatabase::versionOutcomes()
{
    QFETCH(QString, stored);
    QFETCH(QList<bool>, answers);
    QFETCH(int, outcome);
    QFETCH(QString, after);
    QFETCH(QString, message);

    TestLibrary lib;
    Database& db = lib.database();
    // Emptying the table and changing its row are different states, so the empty string in the
    // data stands for the first.
    if (stored.isEmpty())
        db.exec("DELETE FROM Info;");
    else
        db.exec("UPDATE Info SET Version = ?;", {stored});
    ScriptedMessages msgs;
    for (bool a : answers)
        msgs.answer(a);
    // The outcome is compared as an int because the data table carries it as one.
    QCOMPARE(int(SchemaVersion::checkAndUpgrade(db, "1632", msgs)), outcome);
    // Unused answers would mean that the question was not asked, which the outcome alone does not
    // show.
    QVERIFY(msgs.allAnswersUsed());
    QCOMPARE(db.scalar("SELECT Version FROM Info;").toString(), after);
    if (message.isEmpty()) {
        QVERIFY(msgs.shown().isEmpty());
    } else {
        // The question itself counts as a shown message. Exactly one therefore also says that no
        // error followed an accepted upgrade.
        QCOMPARE(msgs.shown().size(), 1);
        QVERIFY2(msgs.shown().first().text.startsWith(message), qPrintable(msgs.shown().first().text));
    }
}

void TstDatabase::upgradeOlderShape_data()
{
    QTest::addColumn<bool>("isbnThere");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("caption"); // of the error shown, if any

    QTest::newRow("1600 library") << false << int(SchemaVersion::Outcome::Continue) << "1632"
                                  << "";
    // The ISBN step fails: the upgrade is undone as a whole, the version stays.
    QTest::newRow("ISBN column already there")
        << true << int(SchemaVersion::Outcome::StartupEnded) << "1600"
        << "FEHLER: Anlegen ISBN-Nr in Objekte ";
}

// A library in the shape of version 1600 (book numbers as numbers, no ISBN
// column) is brought up to date by the same steps on the file and on a
// server.
void TstDatabase::upgradeOlderShape()
{
    QFETCH(bool, isbnThere);
    QFETCH(int, outcome);
    QFETCH(QString, after);
    QFETCH(QString, caption);
    TestLibrary lib;
    Database& db = lib.database();
    db.exec("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) VALUES "
            "('12', 'Effi Briest', 1, 1), ('7', 'Der Schimmelreiter', 1, 1);");
    db.exec("INSERT INTO Transaktionen (ObjektID, PersonenID, TransaktDatum, RueckgabeDatum) "
            "VALUES (1, 1, '2011-05-10', '2011-05-02'), (2, 1, '2011-01-03', '2011-01-20');");
    // The shape of 1600 had no index of book numbers by the program's text
    // compare (a server refuses a collation on a number column).
    db.exec(Database::Dialect{"SELECT 1;", "DROP INDEX Objekte_Buchnummer_nocase;"});
    SchemaVersion::changeColumnType(db, "Objekte", "Buchnummer", "DOUBLE");
    QCOMPARE(columnType(db, "Objekte", "Buchnummer"),
             db.onServer() ? QStringLiteral("double precision") : QStringLiteral("DOUBLE"));
    if (!isbnThere) {
        db.exec(Database::Dialect{"DROP INDEX Objekte_ISBNnr;", "SELECT 1;"});
        db.exec("ALTER TABLE Objekte DROP COLUMN ISBNnr;");
    }
    db.exec("UPDATE Info SET Version = '1600';");

    ScriptedMessages msgs;
    msgs.answer(true);
    QCOMPARE(int(SchemaVersion::checkAndUpgrade(db, "1632", msgs)), outcome);
    QVERIFY(msgs.allAnswersUsed());
    QCOMPARE(msgs.shown().first().text, QString::fromUtf8(ConfirmUpgrade));
    QCOMPARE(storedVersion(db), after);
    if (!caption.isEmpty()) {
        QCOMPARE(msgs.shown().size(), 2);
        QCOMPARE(msgs.shown().at(1).kind, QStringLiteral("error"));
        QCOMPARE(msgs.shown().at(1).caption, caption);
    }

    // The loan date repair ran only where every step before it did.
    QCOMPARE(db.scalar("SELECT TransaktDatum FROM Transaktionen WHERE ObjektID = 1;").toString(),
             isbnThere ? QStringLiteral("2011-05-10") : QStringLiteral("2011-05-02"));
    QCOMPARE(db.scalar("SELECT TransaktDatum FROM Transaktionen WHERE ObjektID = 2;").toString(),
             QStringLiteral("2011-01-03"));

    // Book numbers are text again, as they were before: "12", not "12.0";
    // after a failed step they are the numbers of 1600 still.
    if (isbnThere) {
        QCOMPARE(columnType(db, "Objekte", "Buchnummer"),
                 db.onServer() ? QStringLiteral("double precision") : QStringLiteral("DOUBLE"));
        return;
    }
    QCOMPARE(columnType(db, "Objekte", "Buchnummer"),
             db.onServer() ? QStringLiteral("character varying(49) C")
                           : QStringLiteral("VARCHAR(49)"));
    QCOMPARE(db.scalar("SELECT Buchnummer FROM Objekte WHERE Titel = 'Effi Briest';"),
             QVariant(QStringLiteral("12")));
    QCOMPARE(columnType(db, "Objekte", "ISBNnr"), db.onServer()
                                                      ? QStringLiteral("character varying(20) C")
                                                      : QStringLiteral("VARCHAR(20)"));

    // Keys and lists work on the changed table; a new book gets a new key.
    DataSet books(db, QStringLiteral("Buecher"));
    books.setStatement("SELECT ObjektID, Buchnummer, Titel FROM Objekte ORDER BY ObjektID;");
    books.open();
    QVERIFY(books.canModify());
    QCOMPARE(books.displayText(1, 1), QStringLiteral("7"));
    QVERIFY(books.append());
    books.setFieldValue("Buchnummer", QStringLiteral("A1"));
    QVERIFY(books.post());
    QCOMPARE(books.fieldValue("ObjektID").toInt(), 3);
}

// A column that would become a number but holds text that is none is left
// as it was, with a message that names the value.
void TstDatabase::columnTypeChangeRefusesNoNumbers()
{
    TestLibrary lib;
    Database& db = lib.database();
    // ' 12 ' passes as a number in spite of its blanks. The message has to name '7a', the value
    // that really stands in the way, and not the first value that is not made of digits alone.
    db.exec("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) VALUES "
            "(' 12 ', 'a', 1, 1), ('7a', 'b', 1, 1);");
    try {
        SchemaVersion::changeColumnType(db, "Objekte", "Buchnummer", "DOUBLE");
        QFAIL("the column became a number");
    } catch (const DbError& e) {
        QCOMPARE(e.message(), QStringLiteral("Datentypenkonflikt: Der Wert '7a' in "
                                             "Objekte.Buchnummer ist keine Zahl."));
    }
    QCOMPARE(columnType(db, "Objekte", "Buchnummer"),
             db.onServer() ? QStringLiteral("character varying(49) C")
                           : QStringLiteral("VARCHAR(49)"));
    // The refused change must not have emptied or dropped the row that caused it.
    QCOMPARE(db.scalar("SELECT count(*) FROM Objekte WHERE Buchnummer = '7a';").toInt(), 1);
    QVERIFY_THROWS_EXCEPTION(DbError,
                             SchemaVersion::changeColumnType(db, "Objekte", "Fehlt", "DOUBLE"));
}

// The whole way from a file without a version table to the current version, with a single question
// to the user. The second half takes a like file and declines.
void TstDatabase::upgradeFromFileWithoutInfo()
{
    if (TestLibrary::serverRun())
        QSKIP("about the library's file");
    OldLibrary old;
    ScriptedMessages msgs;
    msgs.answer(true);
    QCOMPARE(SchemaVersion::checkAndUpgrade(old.db, "1632", msgs), SchemaVersion::Outcome::Continue);
    QCOMPARE(msgs.texts(), QStringList{ConfirmUpgrade});
    QCOMPARE(storedVersion(old.db), QStringLiteral("1632"));
    // Book numbers are text, person numbers numbers, ISBN exists.
    const QStringList objekte = columnTypes(old.db, "Objekte");
    // The first type is a change, since OldSchema declares the column as INTEGER; the second
    // belongs to a column that OldSchema does not have.
    QVERIFY(objekte.contains("Buchnummer:VARCHAR(49)"));
    QVERIFY(objekte.contains("ISBNnr:VARCHAR(20)"));
    QVERIFY(columnTypes(old.db, "Personen").contains("PersonenNr:DOUBLE"));
    QCOMPARE(old.db.scalar("SELECT Buchnummer FROM Objekte WHERE ObjektID = 1;").toString(),
             QStringLiteral("12"));
    // SQLite keeps a type with each value besides the declared one of the column. typeof() shows
    // that the stored 12 itself was turned into text.
    QCOMPARE(old.db.scalar("SELECT typeof(Buchnummer) FROM Objekte WHERE ObjektID = 1;").toString(),
             QStringLiteral("text"));
    // Loan dates after their return are set to the return date; others stay.
    QCOMPARE(old.db.scalar("SELECT TransaktDatum FROM Transaktionen WHERE TransaktID = 1;").toString(),
             QStringLiteral("2011-05-02"));
    QCOMPARE(old.db.scalar("SELECT TransaktDatum FROM Transaktionen WHERE TransaktID = 3;").toString(),
             QStringLiteral("2011-01-03"));
    // Rows, keys and indexes survive the rebuilt tables.
    QCOMPARE(old.db.scalar("SELECT count(*) FROM Objekte;").toInt(), 2);
    // The loans refer to books by ObjektID. A rebuilt table that numbered its rows anew would
    // attach them to other books.
    QCOMPARE(old.db.scalar("SELECT ObjektID FROM Objekte WHERE Titel = 'Der Schimmelreiter';").toInt(), 2);
    // Dropping a table in SQLite drops its indexes too, so the index has to be created again after
    // a rebuild.
    QCOMPARE(old.db.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'Objekte_Buchnummer';").toInt(), 1);
    // A new book still gets a new key.
    old.db.exec("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) VALUES ('A1', 'x', 1, 1);");
    QCOMPARE(old.db.scalar("SELECT max(ObjektID) FROM Objekte;").toInt(), 3);

    // Declining the same upgrade leaves the file as it was: the next start asks again.
    OldLibrary declined;
    ScriptedMessages no;
    no.answer(false);
    QCOMPARE(SchemaVersion::checkAndUpgrade(declined.db, "1632", no), SchemaVersion::Outcome::EndProgram);
    // OldSchema has no Info table, so the version read here was written before the question was
    // asked. The next start finds 1600 and asks again.
    QCOMPARE(storedVersion(declined.db), QStringLiteral("1600"));
    QVERIFY(!columnTypes(declined.db, "Objekte").contains("ISBNnr:VARCHAR(20)"));
}

void TstDatabase::upgradeStepFailsAndResumes()
{
    if (TestLibrary::serverRun())
        QSKIP("about the library's file");
    // A 1600 file that already has the ISBN column: the ISBN step fails, and
    // the upgrade is undone as a whole: the version and the steps before it
    // are as they were, so the next start begins again with the first step.
    OldLibrary old("CREATE TABLE Info (Version VARCHAR(20)); INSERT INTO Info VALUES ('1600');"
                   "ALTER TABLE Objekte ADD COLUMN ISBNnr VARCHAR(20);");
    ScriptedMessages msgs;
    msgs.answer(true);
    QCOMPARE(SchemaVersion::checkAndUpgrade(old.db, "1632", msgs),
             SchemaVersion::Outcome::StartupEnded);
    QCOMPARE(msgs.shown().size(), 2);
    QCOMPARE(msgs.shown().at(1).kind, QStringLiteral("error"));
    QCOMPARE(msgs.shown().at(1).caption, QStringLiteral("FEHLER: Anlegen ISBN-Nr in Objekte "));
    QCOMPARE(storedVersion(old.db), QStringLiteral("1600"));
    QVERIFY(columnTypes(old.db, "Objekte").contains("Buchnummer:INTEGER"));
    // The date repair after the failed step has not run.
    QCOMPARE(old.db.scalar("SELECT TransaktDatum FROM Transaktionen WHERE TransaktID = 1;").toString(),
             QStringLiteral("2011-05-10"));
}

void TstDatabase::lockFileLinkRefused_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("link to a file") << true;
    QTest::newRow("dangling link") << false;
}

// The library's lock file is never opened through a symbolic link, which
// would let the program create or lock a file elsewhere: the library is
// refused with a message, and the link's target stays as it was.
void TstDatabase::lockFileLinkRefused()
{
    QFETCH(bool, targetExists);
    if (TestLibrary::serverRun())
        QSKIP("about the library's file");
    TestLibrary lib;
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("fremd");
    if (targetExists) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("unverändert");
    }
    QVERIFY(QFile::link(target, LibraryLock::lockFilePathFor(lib.dbPath())));
    Database db(QStringLiteral("link"));
    db.setConnectionString(Database::connectionString(lib.folder()));
    try {
        db.open();
        QFAIL("the library opened through the link");
    } catch (const DbError& e) {
        QVERIFY2(e.message().contains(QString::fromUtf8("symbolischer Verweis")),
                 qPrintable(e.message()));
    }
    QCOMPARE(QFileInfo::exists(target), targetExists);
    if (targetExists) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("unverändert"));
    }
}

void TstDatabase::oldNumbersThatAreNoNumbers()
{
    if (TestLibrary::serverRun())
        QSKIP("about the library's file");
    // SQLite takes '7a' into an INTEGER column and stores it as text, so an old file can hold such
    // a value.
    OldLibrary old("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) VALUES ('7a', 'x', 1, 1);");
    // No answer is scripted: the number types are dealt with before the user is asked, and the
    // failure there ends the start.
    ScriptedMessages msgs;
    QCOMPARE(SchemaVersion::checkAndUpgrade(old.db, "1632", msgs),
             SchemaVersion::Outcome::StartupEnded);
    QCOMPARE(msgs.shown().size(), 1);
    QCOMPARE(msgs.shown().first().caption, QStringLiteral("FEHLER: Feldtypenänderung"));
    QVERIFY(msgs.shown().first().text.contains("7a"));
    // Nothing changed: no version table, numbers as they were.
    QVERIFY(!old.db.userTables().contains("Info"));
    // The two books of OldSchema and the one added above.
    QCOMPARE(old.db.scalar("SELECT count(*) FROM Objekte;").toInt(), 3);
}

void TstDatabase::compaction()
{
    if (TestLibrary::serverRun())
        QSKIP("about the library's file");
    TestLibrary lib;
    {
        Database& db = lib.database();
        // 500 rows of 2000 characters, about a megabyte, are written and deleted again. Without
        // automatic vacuuming SQLite keeps the freed pages in the file, which gives the compaction
        // something to remove.
        db.exec("CREATE TABLE Ballast (x TEXT);");
        db.exec("INSERT INTO Ballast SELECT hex(randomblob(1000)) FROM "
                "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                "SELECT i FROM n);");
        db.exec("DELETE FROM Ballast;");
        db.exec("INSERT INTO Personen (PersonenNr, Nachname) VALUES (1, 'Jäger');");
        // The library must be closed first, as an open one is held by its copy and the compaction
        // would be refused.
        db.close();
    }
    // A stale temp.mdb from an earlier attempt is removed first.
    QFile stale(lib.path("temp.mdb"));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("stale");
    stale.close();
    // Measured after closing, when the deleted rows have reached the file.
    const qint64 before = QFileInfo(lib.dbPath()).size();

    ScriptedMessages msgs;
    QVERIFY(CompactLibraryDatabase(lib.folder(), "Lesarie_DB.mdb", msgs));
    QVERIFY(msgs.shown().isEmpty());
    QVERIFY(!QFileInfo::exists(lib.path("temp.mdb")));
    QVERIFY(QFileInfo(lib.dbPath()).size() < before);
    lib.database().open();
    // The name was stored before the compaction; reading it back shows that the new file carries
    // the data and not just the tables.
    QCOMPARE(lib.database().scalar("SELECT Nachname FROM Personen;").toString(), QStringLiteral("Jäger"));
}

void TstDatabase::compactionLeavesDatabaseWhenLocked()
{
    if (TestLibrary::serverRun())
        QSKIP("about the library's file");
    TestLibrary lib;
    lib.database().close();
    // The bytes are kept as a whole, since a comparison of the size would miss a change inside the
    // file.
    const QByteArray original = [&] {
        QFile f(lib.dbPath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // Another program holds the file for writing.
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(lib.dbPath()).constData(), &other), SQLITE_OK);
    // BEGIN EXCLUSIVE takes SQLite's own lock. No LibraryLock is held here, so the refusal has to
    // come from the database and not from the check for other copies.
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);

    ScriptedMessages msgs;
    QVERIFY(!CompactLibraryDatabase(lib.folder(), "Lesarie_DB.mdb", msgs));
    // The lock is given up before the results are compared, so a failing comparison does not leave
    // the file held.
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    QCOMPARE(msgs.shown().size(), 1);
    QCOMPARE(msgs.shown().first().kind, QStringLiteral("error"));
    QCOMPARE(msgs.shown().first().caption, QStringLiteral("Die Lesarie - Datenbank komprimieren"));
    QVERIFY2(msgs.shown().first().text.startsWith("Fehler: "), qPrintable(msgs.shown().first().text));
    // The word comes from SQLite's error text, which must reach the user behind the German
    // "Fehler: ".
    QVERIFY(msgs.shown().first().text.contains("locked"));
    // The database is where it was, unchanged; no temporary file is left.
    QFile f(lib.dbPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), original);
    QVERIFY(!QFileInfo::exists(lib.path("temp.mdb")));
}

void TstDatabase::compactionFailsOnForeignFile()
{
    if (TestLibrary::serverRun())
        QSKIP("about the library's file");
    QTemporaryDir dir;
    QFile f(dir.filePath("Lesarie_DB.mdb"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(2048, 'z'));
    f.close();
    ScriptedMessages msgs;
    QVERIFY(!CompactLibraryDatabase(dir.path() + "/", "Lesarie_DB.mdb", msgs));
    QCOMPARE(msgs.shown().size(), 1);
    QVERIFY(msgs.shown().first().text.startsWith("Fehler: "));
    // The foreign file keeps its 2048 bytes and its place: a failed compaction must not put its
    // own result there.
    QCOMPARE(QFileInfo(dir.filePath("Lesarie_DB.mdb")).size(), 2048);
    QVERIFY(!QFileInfo::exists(dir.filePath("temp.mdb")));
}

// An idle second copy holds no database lock: compacting under it would
// leave it on the old file, where its every later change fails.
void TstDatabase::compactionRefusedWhileAnotherCopyHasTheLibrary()
{
    if (TestLibrary::serverRun())
        QSKIP("about the library's file");
    TestLibrary lib;
    lib.database().close();
    // Kept from before the attempt, to tell whether the file under this name is still the same
    // one.
    const ino_t file = fileStat(lib.dbPath()).st_ino;
    OtherCopy other(PROBE_FILE, lib.folder());
    // Waits until the other process reports that it has the library open. Without it the
    // compaction could start first and succeed.
    QCOMPARE(other.answer(), QStringLiteral("open"));

    ScriptedMessages msgs;
    QVERIFY(!CompactLibraryDatabase(lib.folder(), "Lesarie_DB.mdb", msgs));
    QCOMPARE(msgs.shown().size(), 1);
    QCOMPARE(msgs.shown().first().kind, QStringLiteral("error"));
    QCOMPARE(msgs.shown().first().caption, QStringLiteral("Die Lesarie - Datenbank komprimieren"));
    QCOMPARE(msgs.shown().first().text,
             "Fehler: Die Datenbank '" + lib.dbPath() +
                 "' kann nicht exklusiv geöffnet werden: ein anderes Lesarie-Programm hat sie "
                 "noch geöffnet.");
    QCOMPARE(fileStat(lib.dbPath()).st_ino, file);
    QVERIFY(!QFileInfo::exists(lib.path("temp.mdb")));
    // The other copy still works on the library everybody sees.
    QCOMPARE(other.write(), QStringLiteral("ok"));
    // Gives the library up, so that the same call can now succeed.
    other.quit();

    // Drops the error of the refused attempt; the check for no messages would otherwise still see
    // it.
    msgs.clear();
    QVERIFY(CompactLibraryDatabase(lib.folder(), "Lesarie_DB.mdb", msgs));
    QVERIFY(msgs.shown().isEmpty());
    QVERIFY(fileStat(lib.dbPath()).st_ino != file);
    lib.database().open();
    // The row the other copy wrote after the refusal must be in the compacted file, which shows
    // that its change went into the library and not into a file left aside.
    QCOMPARE(lib.database().scalar("SELECT count(*) FROM Genre WHERE GenreText = 'Probe';").toInt(),
             1);
}

// A copy that starts while another one compacts waits until the new file is
// in place, instead of opening the one about to be replaced.
void TstDatabase::openingWaitsForCompaction()
{
    if (TestLibrary::serverRun())
        QSKIP("about the library's file");
    TestLibrary lib;
    lib.database().close();
    LibraryLock compaction(lib.dbPath());
    // Stands for a compaction in progress, which holds the library in this way.
    QCOMPARE(compaction.tryLockExclusive(nullptr), LibraryLock::Result::Locked);
    // A second holder cannot have it exclusively, nor the first one twice
    // through another opening.
    LibraryLock second(lib.dbPath());
    // The lock belongs to the opening and not to the process. Two LibraryLock objects in one
    // program therefore behave like two programs, which the threads of these tests build on.
    QCOMPARE(second.tryLockExclusive(nullptr), LibraryLock::Result::Busy);

    // The compaction ends a little later, on another thread.
    std::atomic<bool> released = false;
    // The flag is set before the lock is released. The other way round, open() could return in
    // between and read false although it had waited.
    std::thread done([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        released = true;
        compaction.release();
    });
    lib.database().open();
    // Read before join(), since after it the flag is true whether open() waited or not.
    const bool openedAfterRelease = released;
    // Comes before the checks: a failing QVERIFY returns from the test, and destroying a thread
    // that was not joined ends the whole program.
    done.join();
    QVERIFY(openedAfterRelease);
    QVERIFY(lib.database().isOpen());
    // An open library holds the lock in its shared form, which keeps out an exclusive one. After
    // close() the same call succeeds.
    QCOMPARE(second.tryLockExclusive(nullptr), LibraryLock::Result::Busy);
    lib.database().close();
    QCOMPARE(second.tryLockExclusive(nullptr), LibraryLock::Result::Locked);
}

// A copy that restarts itself is still closing while its successor starts
// and compacts: the compaction waits a moment for it.
void TstDatabase::compactionWaitsForACopyThatCloses()
{
    if (TestLibrary::serverRun())
        QSKIP("about the library's file");
    TestLibrary lib;
    lib.database().close();
    LibraryLock closing(lib.dbPath());
    // The shared lock is what a running copy holds on the library, so this object plays the copy
    // that is still closing.
    QCOMPARE(closing.lockShared(0, nullptr), LibraryLock::Result::Locked);
    std::atomic<bool> released = false;
    std::thread done([&] {
        // Has to stay shorter than the time CompactLibraryDatabase is willing to wait, or the
        // compaction is refused.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        released = true;
        closing.release();
    });
    ScriptedMessages msgs;
    const bool compacted = CompactLibraryDatabase(lib.folder(), "Lesarie_DB.mdb", msgs);
    // Shows that the compaction did not go ahead while the lock was still held. It is read before
    // join(), after which it would be true in any case.
    const bool afterRelease = released;
    done.join();
    QVERIFY(compacted);
    QVERIFY(afterRelease);
    QVERIFY(msgs.shown().isEmpty());
}

void TstDatabase::compactionKeepsRights_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner"); // owner and group nobody:nogroup, where allowed

    QTest::newRow("0600") << 0600 << false;
    QTest::newRow("0640") << 0640 << false;
    QTest::newRow("0660 of another user and group") << 0660 << true;
}

void TstDatabase::compactionKeepsRights()
{
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    if (TestLibrary::serverRun())
        QSKIP("about the library's file");
    // The system lets just root give a file to another user, so the row is skipped for an ordinary
    // one and does not fail.
    if (otherOwner && ::geteuid() != 0)
        QSKIP("only root gives a file to another user");
    TestLibrary lib;
    lib.database().close();
    const QByteArray path = QFile::encodeName(lib.dbPath());
    // Set after closing and right before the compaction, so these are the rights it finds on the
    // old file.
    QCOMPARE(::chmod(path.constData(), mode_t(mode)), 0);
    if (otherOwner)
        QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
    const struct stat before = fileStat(lib.dbPath());

    ScriptedMessages msgs;
    QVERIFY(CompactLibraryDatabase(lib.folder(), "Lesarie_DB.mdb", msgs));
    QVERIFY(msgs.shown().isEmpty());
    const struct stat after = fileStat(lib.dbPath());
    // A new inode proves that the file was replaced. If it were still the old one, the comparisons
    // below would hold without the compaction having carried anything over.
    QVERIFY(after.st_ino != before.st_ino);
    // st_mode also holds the kind of file; the mask leaves the rights, so that 0100640 becomes
    // 0640.
    QCOMPARE(after.st_mode & 07777, mode_t(mode));
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
}

void TstDatabase::queryCount_data()
{
    QTest::addColumn<QString>("sql");
    // Empty where the same statement runs on both.
    QTest::addColumn<QString>("serverSql"); // where the server's form differs
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("message");
    QTest::newRow("count") << "SELECT Count(*) as Ergebnis FROM Objekte;"
                           << "" << 3 << false;
    QTest::newRow("lent")
        << "SELECT Count(*) as Ergebnis FROM Objekte WHERE Objekte.Ausleihstatus=1;"
        << "" << 1 << false;
    // On the file the limit is this time yesterday, as text with a clock time. On the 10th at
    // 14:00 it ends in "09 14:00:00": a loan stored as the plain date of the 9th is shorter and so
    // smaller, the one of the 10th is greater. Just today's loan counts, as with CURRENT_DATE on a
    // server.
    QTest::newRow("today") << "SELECT Count(*) as Ergebnis FROM Transaktionen "
                              "WHERE (TransaktDatum>=datetime('now','localtime','-1 day'))"
                           << "SELECT Count(*) as Ergebnis FROM Transaktionen "
                              "WHERE (TransaktDatum>=CURRENT_DATE)"
                           << 1 << false;
    QTest::newRow("quoted name") << "SELECT Count(*) as \"Ergebnis\" FROM Objekte;"
                                 << "" << 3 << false;
    // The result is looked up by the column name Ergebnis. Under another name the count is 0
    // without a message, although the statement itself worked.
    QTest::newRow("other name") << "SELECT Count(*) as Anzahl FROM Objekte;"
                                << "" << 0 << false;
    // A server reports an unquoted name in lower case, whatever case it was
    // written in: only the file tells "ergebnis" from "Ergebnis".
    QTest::newRow("name with other case") << "SELECT Count(*) as \"ERGEBNIS\" FROM Objekte;"
                                          << "" << 0 << false;
    QTest::newRow("null") << "SELECT NULL as Ergebnis;"
                          << "" << 0 << false;
    QTest::newRow("not an integer") << "SELECT 'viele' as Ergebnis;"
                                    << "" << 0 << false;
    // A statement that fails also gives 0, but here the user is told, unlike in the rows above it.
    QTest::newRow("failing") << "SELECT Count(*) as Ergebnis FROM Fehlt;"
                             << "" << 0 << true;
}

void TstDatabase::queryCount()
{
    QFETCH(QString, sql);
    QFETCH(QString, serverSql);
    QFETCH(int, expected);
    QFETCH(bool, message);
    TestLibrary lib;
    Database& db = lib.database();
    // Three books, of which the second is lent: this gives the 3 and the 1 the rows expect.
    db.exec("INSERT INTO Objekte (Buchnummer, Genre, Zustand, Ausleihstatus) VALUES "
            "('1', 1, 1, 0), ('2', 1, 1, 1), ('3', 1, 1, 0);");
    // One loan of today and one of yesterday, so a limit that is a day off would count 2 or 0. The
    // first text is for the file, the second for a server.
    db.exec(Database::Dialect{
        "INSERT INTO Transaktionen (ObjektID, PersonenID, TransaktDatum) VALUES "
        "(2, 1, date('now','localtime')), (1, 1, date('now','localtime','-1 day'));",
        "INSERT INTO Transaktionen (ObjektID, PersonenID, TransaktDatum) VALUES "
        "(2, 1, CURRENT_DATE), (1, 1, CURRENT_DATE - 1);"});
    ScriptedMessages msgs;
    // The server's form is taken only where the row has one; otherwise the same statement runs on
    // both.
    QCOMPARE(QueryCount(db, msgs, db.onServer() && !serverSql.isEmpty() ? serverSql : sql),
             expected);
    if (message) {
        QCOMPARE(msgs.shown().size(), 1);
        QVERIFY(msgs.shown().first().text.startsWith(
            "Exception: Statusabfrage \r\rDatenbankfehler :\r"));
        // The cause from the database has to be part of the message. A server names the table in
        // lower case because the statement wrote it without quotes.
        QVERIFY(msgs.shown().first().text.contains(db.onServer() ? "\"fehlt\" does not exist"
                                                                 : "no such table"));
    } else {
        QVERIFY(msgs.shown().isEmpty());
    }
}

// Supplies main(), which creates the application object and runs the test class. The .moc file has
// to be included here because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TstDatabase)
#include "tst_database.moc"
