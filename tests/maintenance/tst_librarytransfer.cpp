// Moving a library from its file to a PostgreSQL server, and the backup and
// restore of a library on a server, against the real test server and real
// library files.

#include "AppEnvironment.h"
#include "AppState.h"
#include "BackupRestore.h"
#include "Database.h"
#include "FormRun.h"
#include "IniFile.h"
#include "LibraryBackup.h"
#include "LibraryTransfer.h"
#include "OptionalTables.h"
#include "ProgramWindows.h"
#include "SchemaVersion.h"
#include "ServerTransferCommand.h"
#include "TLesarieDatensicherungDlg.h"
#include "TdlgAufServer.h"
#include "TestLibrary.h"

#include <QAction>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QUuid>

#include <sqlite3.h>

namespace {

// Gives the version text that the moves, restores and inspections below are called with. After a
// move the tests expect to read exactly this text from Info.Version on the server.
QString programVersion()
{
    return SchemaVersion::programVersionNumber(AppEnvironment::programFileVersion());
}

// SHA-256 of a file as 64 hex digits, or an empty array if it cannot be opened. Tests take it
// before and after an action, so a change of a single byte in the library or in the settings file
// shows up, not just a change of its rows.
QByteArray fileHash(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

// A database of its own on the test server, empty, dropped at the end.
class EmptyServerDatabase
{
public:
    // Takes host, port and user from the PG environment variables and creates the database at
    // once, so a test can use settings() straight away. The Id128 form of the UUID is 32
    // lower-case hex digits without hyphens, so the name is a valid identifier without quotes.
    // With its prefix of 13 characters it is 45 long, below PostgreSQL's limit of 63 bytes for a
    // name, beyond which the server would cut it.
    EmptyServerDatabase()
    {
        m_settings.host = qEnvironmentVariable("PGHOST");
        m_settings.port = qEnvironmentVariableIntValue("PGPORT");
        m_settings.user = qEnvironmentVariable("PGUSER");
        m_settings.name =
            QStringLiteral("lesarie_leer_") + QUuid::createUuid().toString(QUuid::Id128);
        // template0 is the unmodified template, so nothing that a local template1 may contain ends
        // up in the database. PostgreSQL also accepts an encoding that differs from the template's
        // only with template0.
        execOnTestServer(QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8' TEMPLATE template0;")
                             .arg(m_settings.name));
    }
    ~EmptyServerDatabase()
    {
        // The test's own connection has to go first, because a database with open sessions cannot
        // be dropped. FORCE below ends sessions that others still hold, for example those of a
        // test that returned early.
        QSqlDatabase::removeDatabase(m_settings.name);
        // A destructor must not let an exception escape, as that would end the whole test program.
        // A failed drop is therefore just a warning, and the database stays behind on the server.
        try {
            execOnTestServer(
                QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE);").arg(m_settings.name));
        } catch (const DbError& e) {
            qWarning("%s", qPrintable(e.message()));
        }
    }
    const ServerSettings& settings() const { return m_settings; }

    // A plain connection, which (unlike the program's) also opens a
    // database without a library.
    QSqlDatabase connection()
    {
        // The connection is registered on first use under the name of the database, which is
        // unique, so two instances in one test do not share one. Later calls fetch the same
        // connection by that name, and the destructor removes it by the same name.
        if (!QSqlDatabase::contains(m_settings.name)) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_settings.name);
            db.setHostName(m_settings.host);
            db.setPort(m_settings.port);
            db.setUserName(m_settings.user);
            db.setDatabaseName(m_settings.name);
            db.open();
        }
        return QSqlDatabase::database(m_settings.name);
    }
    // Runs a statement for the test's setup. A failing one marks the running test as failed, but
    // QVERIFY2 returns just from this helper, so the calling test goes on with its next line.
    void exec(const QString& sql)
    {
        QSqlQuery q(connection());
        QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
    }
    // Names of everything in the schema public, sorted. pg_class lists indexes and sequences as
    // well as tables, so an empty list means that a failed or cancelled move left none of them
    // behind.
    QStringList relations()
    {
        QSqlQuery q(connection());
        q.exec(QStringLiteral("SELECT relname FROM pg_class c JOIN pg_namespace n ON n.oid = "
                              "c.relnamespace WHERE n.nspname = 'public' ORDER BY 1;"));
        QStringList names;
        while (q.next())
            names << q.value(0).toString();
        return names;
    }

private:
    ServerSettings m_settings;
};

// Rows of a library that exercise every kind of value a file holds.
constexpr char SqlSampleRows[] = R"sql(
INSERT INTO Genre (ID, GenreText) VALUES (42, 'Plattdeutsch & Ökologie');
INSERT INTO Objekte (ObjektID, Buchnummer, Titel, Untertitel, Verfasser, Verlag, Erscheinungsjahr,
  Auflage, Genre, Zustand, Inhaltskurzinfo, Erfassungsdatum, Ausleihstatus, ISBNnr) VALUES
  (1, '00017', 'Die Blechtrommel', NULL, 'Grass, Günter', 'Steidl', '1959', '3', 1, 2,
   'Zeile eins' || char(10) || 'Zeile	zwei mit Tab \ und Backslash', '2012-03-05', 1, '9783882430017'),
  (2, '18', 'Ärger im Öl-Übergang', 'Straße', NULL, NULL, NULL, NULL, 42, NULL, NULL, NULL, 0, NULL),
  (3, 'A-100/7', 'Émile ou de l''éducation', '', 'Rousseau', '', '1762', '', 5, 1, '', '2013-12-31', 0, ''),
  (4, '19', 'Weg damit', NULL, NULL, NULL, NULL, NULL, 1, 1, NULL, '2014-01-02 10:11:12', 0, NULL),
  (7, '0020', 'Buch mit Lücke davor', NULL, NULL, NULL, NULL, NULL, 1, 1, NULL, '5.3.2013', 2, NULL);
DELETE FROM Objekte WHERE ObjektID = 4;
INSERT INTO Personen (PersonenID, PersonenNr, Vorname, Nachname, Strasse, HausNr, Postleitzahl,
  Ort, TelefonVorwahl, TelefonNachwahl, Email, Aenderungsdatum, Bemerkungen) VALUES
  (1, 1, 'Jürgen', 'Müller', 'Hauptstraße', '3a', '48143', 'Münster', '0251', '12345',
   'jm@example.org', '2012-01-01', NULL),
  (2, 2.5, 'Zoë', 'ß-Test', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'Bemerkung "zitiert"'),
  (5, 1000000, NULL, 'Ohne Vorname', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
INSERT INTO Transaktionen (TransaktID, ObjektID, PersonenID, TransaktDatum, RueckgabeDatum) VALUES
  (1, 1, 1, '2012-03-05', '2012-03-20'),
  (2, 1, 2, '2013-01-10', NULL),
  (3, 2, 1, '2013-02-01', '2013-02-01'),
  (9, 3, 5, '2013-05-05', '2013-06-01');
)sql";

// Every row of every table of a library, one text per row, the same for
// equal content on a file and on a server.
QStringList contentOf(QSqlDatabase db)
{
    // Rows come in the order of LibraryTransfer::tables() and, within a table, by its first
    // column. Two libraries can thus be compared as plain lists, without regard to the order in
    // which a database happens to return rows.
    QStringList rows;
    for (const QString& table : LibraryTransfer::tables()) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT * FROM %1 ORDER BY 1;").arg(table))) {
            // A query that fails puts its error text into the list and the loop goes on with the
            // next table. The comparison in the test then shows the reason instead of merely a
            // missing row.
            rows << QStringLiteral("Fehler: ") + q.lastError().text();
            continue;
        }
        while (q.next()) {
            // The table's name leads the row, so rows of two tables with the same values stay
            // distinct. Book 2 of the sample starts with "Objekte|2|18|".
            QStringList values{table};
            for (int i = 0; i < q.record().count(); ++i) {
                // The two drivers may deliver the same value with different types, so each is
                // brought to one spelling. Null is kept apart from an empty text, which the sample
                // holds side by side in book 3. Doubles get 17 digits, enough to tell any two
                // apart: 2.5 stays "2.5" and 1000000 becomes "1000000", as an integer would. A
                // date from the server becomes 2012-03-05, the form the file holds as text.
                const QVariant v = q.value(i);
                if (v.isNull())
                    values << QStringLiteral("<NULL>");
                else if (v.typeId() == QMetaType::Double)
                    values << QString::number(v.toDouble(), 'g', 17);
                else if (v.typeId() == QMetaType::QDate)
                    values << v.toDate().toString(Qt::ISODate);
                else
                    values << v.toString();
            }
            rows << values.join(QLatin1Char('|'));
        }
    }
    return rows;
}

// Opens a library file beside the program's own classes, so that the check does not depend on the
// code under test. The caller chooses a connection name not in use, since addDatabase replaces an
// existing connection of the same name.
QSqlDatabase openFile(const QString& path, const QString& name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    // Options count only if they are set before open(). Read-only access keeps the check from
    // altering the file, and SQLite then does not create one that is missing.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    db.open();
    return db;
}

// Settings with which a connection attempt fails on the local machine. The tests look for the
// database name, host and port given here in the resulting message, so a change here has to be
// carried over there.
ServerSettings unreachableServer()
{
    ServerSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = 1; // nothing listens there
    s.name = QStringLiteral("lesarie");
    return s;
}

} // namespace

// Qt Test runs the private slots one after the other. A slot ending in _data fills a table, and
// the slot of the same name without that ending runs once per row of it. The tests build their own
// TestLibrary and, where needed, their own server database, so none relies on what another left
// behind. Those that need PostgreSQL skip themselves when serverRun() is false.
class TestLibraryTransfer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void moveCopiesEveryRowAndKeepsTheFile();
    void targetThatIsNotEmptyIsRefused();
    void brokenLendingRulesOfTheFileAreReported();
    void failureLeavesTheServerEmpty_data();
    void failureLeavesTheServerEmpty();
    void olderFileIsMovedAsAnUpgradedCopy_data();
    void olderFileIsMovedAsAnUpgradedCopy();
    void sourceThatCannotBeMovedIsRefused_data();
    void sourceThatCannotBeMovedIsRefused();
    void unreachableServerIsReported();
    void serverBackupRoundTrip();
    void optionalTablesMoveToTheServerAndBack_data();
    void optionalTablesMoveToTheServerAndBack();
    void commandMovesWithTheSettingsFile();
    void commandRefusesWhatItCannotDo_data();
    void commandRefusesWhatItCannotDo();
    void programRunsTheCommandWithoutADisplay();
    void menuMovesAndRestartsOnTheServer();
    void menuReportsAFailureAndStaysOnTheFile();
    void menuMoveCanBeCancelled();
    void menuOnAServerLibrarySaysSo();
    void backupDialogAndRestoreOnAServer();
};

void TestLibraryTransfer::moveCopiesEveryRowAndKeepsTheFile()
{
    if (!TestLibrary::serverRun())
        QSKIP("needs the PostgreSQL test server");
    TestLibrary lib;
    QVERIFY(lib.isValid());
    QString error;
    QVERIFY2(writeDatabase(lib.dbPath(), QString::fromUtf8(SqlSampleRows), &error),
             qPrintable(error));
    // Taken after the sample rows are written, so that just the move itself can make a difference.
    // The list of file names catches temporary copies or journals left next to the library.
    const QByteArray before = fileHash(lib.dbPath());
    const QStringList filesBefore = QDir(lib.folder()).entryList(QDir::Files);

    EmptyServerDatabase target;
    QStringList steps;
    // The callback is told the step and two numbers, which this test ignores. Its return value
    // decides whether the move goes on: true continues, false cancels, as
    // failureLeavesTheServerEmpty shows.
    const auto result =
        LibraryTransfer::moveToServer(lib.dbPath(), target.settings(), programVersion(),
                                      [&](const QString& step, qint64, qint64) {
                                          steps << step;
                                          return true;
                                      });
    QVERIFY2(result.ok, qPrintable(result.message));
    QVERIFY(result.message.contains(QStringLiteral("3 Personen")));
    QVERIFY(result.message.contains(QStringLiteral("4 Ausleihen")));
    // The findings have entries even for a library without faults, while their description is then
    // an empty text. Both are checked, because an empty description alone would also result if no
    // rule had been looked at.
    QVERIFY(result.findings.size() > 0);
    QCOMPARE(LibraryTransfer::describeFindings(result.findings), QString());
    QVERIFY(steps.contains(QStringLiteral("Übertrage „Transaktionen“ …")));
    for (const auto& c : result.counts)
        QCOMPARE(c.target, c.source);

    QCOMPARE(fileHash(lib.dbPath()), before);
    QCOMPARE(QDir(lib.folder()).entryList(QDir::Files), filesBefore);

    // The program opens the server library, and it holds what the file held.
    Database server(QStringLiteral("moved"));
    server.setServer(target.settings());
    server.open();
    QSqlDatabase file = openFile(lib.dbPath(), QStringLiteral("source"));
    QStringList expected = contentOf(file);
    // Dates that the file keeps with a time of day or in the German form
    // are dates on the server.
    expected.replaceInStrings(QStringLiteral("2014-01-02 10:11:12"), QStringLiteral("2014-01-02"));
    // The bars tie the match to a whole column value. The German form is day, month, year, so
    // 5.3.2013 has to arrive as the fifth of March, 2013-03-05, not as the third of May.
    expected.replaceInStrings(QStringLiteral("|5.3.2013|"), QStringLiteral("|2013-03-05|"));
    const QStringList moved = contentOf(server.connection());
    QCOMPARE(moved, expected);
    // One row is also compared with a literal text. contentOf() treats both sides alike and could
    // hide a shared error, whereas this row shows that leading zeros, the line break, the tab, the
    // backslash and the umlauts really arrive.
    QVERIFY(moved.contains(QStringLiteral(
        "Objekte|1|00017|Die Blechtrommel|<NULL>|Grass, Günter|Steidl|1959|3|1|2|Zeile eins\nZeile"
        "\tzwei mit Tab \\ und Backslash|2012-03-05|1|9783882430017")));
    file.close();

    // New keys follow every key the file gave, also that of the deleted book.
    const QVariant key = server.scalar(QStringLiteral(
        "INSERT INTO Objekte (Buchnummer, Titel) VALUES ('21', 'Neu') RETURNING ObjektID;"));
    // The highest ObjektID in the file is 7, so the server's counter has to continue with 8. Had
    // the rows been copied with their keys but the counter left at its start, this insert would
    // collide with book 1.
    QCOMPARE(key.toInt(), 8);
    // The same for loans: the sample's keys are 1, 2, 3 and 9, and the next one is 10, not 4.
    QCOMPARE(server
                 .scalar(QStringLiteral("INSERT INTO Transaktionen (ObjektID, PersonenID) "
                                        "VALUES (2, 1) RETURNING TransaktID;"))
                 .toInt(),
             10);
    QCOMPARE(server.scalar(QStringLiteral("SELECT Version FROM Info;")).toString(),
             programVersion());
}

void TestLibraryTransfer::targetThatIsNotEmptyIsRefused()
{
    if (!TestLibrary::serverRun())
        QSKIP("needs the PostgreSQL test server");
    TestLibrary lib; // on a server run, its database holds a library
    QVERIFY(lib.isValid());
    const QByteArray before = fileHash(lib.dbPath());
    // First case: the database already holds a library. The second case below uses a database with
    // a foreign table, which gets a different message naming what was found there.
    auto result = LibraryTransfer::moveToServer(lib.dbPath(), lib.server(), programVersion());
    QVERIFY(!result.ok);
    QVERIFY2(result.message.contains(QStringLiteral("enthält schon eine Bibliothek")),
             qPrintable(result.message));

    EmptyServerDatabase other;
    other.exec(QStringLiteral("CREATE TABLE kunden (id integer);"));
    result = LibraryTransfer::moveToServer(lib.dbPath(), other.settings(), programVersion());
    QVERIFY(!result.ok);
    QVERIFY2(result.message.contains(QStringLiteral("ist nicht leer (sie enthält schon: kunden)")),
             qPrintable(result.message));
    // The refusal must come before anything is created or removed. The foreign table is still
    // there, and no table of the library has been added beside it.
    QCOMPARE(other.relations(), QStringList{QStringLiteral("kunden")});
    QCOMPARE(fileHash(lib.dbPath()), before);
}

void TestLibraryTransfer::brokenLendingRulesOfTheFileAreReported()
{
    TestLibrary lib;
    QVERIFY(lib.isValid());
    QString error;
    // Book 1 lent twice (its status was set back by hand); book 2 marked as
    // lent without a loan; a loan returned before it began; a loan of a
    // person who is gone. An anonymised loan (no person) breaks no rule.
    QVERIFY2(writeDatabase(lib.dbPath(), QStringLiteral(R"sql(
        INSERT INTO Personen (PersonenID, PersonenNr, Nachname) VALUES (1, 1, 'Ünal');
        INSERT INTO Objekte (ObjektID, Buchnummer, Titel, Ausleihstatus) VALUES
          (1, '1', 'Zweimal', 1), (2, '2', 'Nie', 1);
        INSERT INTO Transaktionen (ObjektID, PersonenID, TransaktDatum, RueckgabeDatum) VALUES
          (1, 1, '2013-01-01', NULL), (1, 1, '2013-02-01', NULL),
          (1, 1, '2013-03-05', '2013-03-01'), (1, NULL, '2012-01-01', '2012-01-05'),
          (1, 9, '2012-02-01', '2012-02-05');)sql"),
                           &error),
             qPrintable(error));
    // lendingFindings() works on a raw SQLite handle, not on a Qt connection, so the file is
    // opened through the C interface. This part needs no server, which is why the test does not
    // skip at its start.
    sqlite3* raw = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(lib.dbPath()).constData(), &raw,
                             SQLITE_OPEN_READONLY, nullptr),
             SQLITE_OK);
    const QString inFile = LibraryTransfer::describeFindings(LibraryTransfer::lendingFindings(raw));
    sqlite3_close(raw);
    // Each rule counts what breaks it. The two open loans from January and February 2013 are one
    // book, not two. The loan of 2013-03-05 returned on 2013-03-01 is one, and so is the loan of
    // person 9, who is not in Personen. The loan whose person is Null is not counted there.
    QCOMPARE(inFile,
             QStringLiteral("1 Bücher mit mehr als einer offenen Ausleihe; 1 ausgeliehene Bücher "
                            "(Ausleihstatus 1) ohne offene Ausleihe; 1 Ausleihen, die vor ihrem "
                            "Ausleihdatum zurückgegeben wurden; 1 Ausleihen einer Person, "
                            "die es nicht gibt"));
    if (!TestLibrary::serverRun())
        return;

    EmptyServerDatabase target;
    const auto result =
        LibraryTransfer::moveToServer(lib.dbPath(), target.settings(), programVersion());
    // Broken lending rules do not stop a move. The data goes over as it is, and the message passes
    // on the same description that was read from the file above, so the user learns that the
    // faults were there before.
    QVERIFY2(result.ok, qPrintable(result.message));
    QVERIFY2(result.message.contains(QStringLiteral("Schon in der Datei weichen die Ausleihdaten")),
             qPrintable(result.message));
    QVERIFY(result.message.contains(inFile));
}

void TestLibraryTransfer::failureLeavesTheServerEmpty_data()
{
    // The first three rows fail because of a value, each at a different check, and the last one
    // because the callback cancels. SQLite accepts all of these values, since it enforces neither
    // the declared type nor the length of a column.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no date") << QStringLiteral("INSERT INTO Objekte (Buchnummer, Titel, "
                                               "Erfassungsdatum) VALUES ('1', 'A', 'gestern');")
                             << false
                             << QStringLiteral("„Objekte.Erfassungsdatum“ (ObjektID 1) enthält "
                                               "'gestern', kein Datum.");
    // A column declared as integer in SQLite still stores 2.5 as it is, because the value cannot
    // be turned into a whole number without loss. The move must refuse it rather than round it.
    QTest::newRow("no whole number")
        << QStringLiteral("INSERT INTO Objekte (Buchnummer, Genre) VALUES ('1', 2.5);") << false
        << QStringLiteral("„Objekte.Genre“ (ObjektID 1) enthält 2.5, keine ganze Zahl.");
    // SQLite's printf repeats the character up to the given precision, so this makes a Buchnummer
    // of 60 letters. It exceeds the 49 that the expected message names, and that message contains
    // the server's type name, so here it is the server that objects in the middle of the copy.
    QTest::newRow("too long for the server")
        << QStringLiteral("INSERT INTO Objekte (Buchnummer) VALUES (printf('%.60c', 'x'));")
        << false << QStringLiteral("character varying(49)");
    QTest::newRow("cancelled") << QString() << true
                               << QStringLiteral("Die Übertragung wurde abgebrochen.");
}

void TestLibraryTransfer::failureLeavesTheServerEmpty()
{
    if (!TestLibrary::serverRun())
        QSKIP("needs the PostgreSQL test server");
    QFETCH(QString, sql);
    QFETCH(bool, cancel);
    QFETCH(QString, expected);
    TestLibrary lib;
    QVERIFY(lib.isValid());
    QString error;
    if (!sql.isEmpty())
        QVERIFY2(writeDatabase(lib.dbPath(), sql, &error), qPrintable(error));
    const QByteArray before = fileHash(lib.dbPath());
    EmptyServerDatabase target;
    const auto result = LibraryTransfer::moveToServer(
        lib.dbPath(), target.settings(), programVersion(),
        [&](const QString& step, qint64, qint64) {
            // Without cancel this is true for every step. With cancel it turns false at the first
            // step whose text names Personen and lets the steps before it pass, so the move is
            // stopped on its way and not before it began.
            return !cancel || !step.contains(QStringLiteral("Personen"));
        });
    QVERIFY(!result.ok);
    QVERIFY2(result.message.startsWith(
                 QStringLiteral("Die Bibliothek wurde nicht auf den Server übertragen")),
             qPrintable(result.message));
    QVERIFY2(result.message.contains(expected), qPrintable(result.message));
    // Whatever the move had created up to the failure must be gone again, including indexes and
    // sequences. Otherwise a second attempt would be refused because the database is not empty.
    QCOMPARE(target.relations(), QStringList());
    QCOMPARE(fileHash(lib.dbPath()), before);
}

void TestLibraryTransfer::olderFileIsMovedAsAnUpgradedCopy_data()
{
    // Both rows turn a current library back into an older one. The loan of the first is returned
    // four days before it began, so the test can see whether the repair ran. In the second the
    // index has to be dropped before the column, because SQLite refuses to drop a column that an
    // index uses.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("version");
    // 1631 repairs loans returned before they began.
    QTest::newRow("1630")
        << QStringLiteral(
               "UPDATE Info SET Version = '1630';"
               "INSERT INTO Transaktionen (ObjektID, PersonenID, TransaktDatum, RueckgabeDatum) "
               "VALUES (1, 1, '2013-03-05', '2013-03-01');")
        << QStringLiteral("1630");
    // 1630 adds the column of the ISBN.
    QTest::newRow("1620") << QStringLiteral("DROP INDEX Objekte_ISBNnr;"
                                            "ALTER TABLE Objekte DROP COLUMN ISBNnr;"
                                            "UPDATE Info SET Version = '1620';")
                          << QStringLiteral("1620");
}

// The file stays as it is; the server gets the library as this program
// version keeps it.
void TestLibraryTransfer::olderFileIsMovedAsAnUpgradedCopy()
{
    if (!TestLibrary::serverRun())
        QSKIP("needs the PostgreSQL test server");
    QFETCH(QString, sql);
    QFETCH(QString, version);
    TestLibrary lib;
    QVERIFY(lib.isValid());
    QString error;
    // The person and the book come before the row's own statements, since the loan in the row
    // "1630" refers to both by their key 1.
    QVERIFY2(writeDatabase(lib.dbPath(),
                           QStringLiteral("INSERT INTO Personen (PersonenID, PersonenNr, Nachname) "
                                          "VALUES (1, 1, 'Öztürk');"
                                          "INSERT INTO Objekte (ObjektID, Buchnummer, Titel) "
                                          "VALUES (1, '1', 'Älter');") +
                               sql,
                           &error),
             qPrintable(error));
    const QByteArray before = fileHash(lib.dbPath());
    EmptyServerDatabase target;
    const auto result =
        LibraryTransfer::moveToServer(lib.dbPath(), target.settings(), programVersion());
    QVERIFY2(result.ok, qPrintable(result.message));
    QVERIFY2(result.message.contains(QStringLiteral("Sie hatte die ältere Datenbankversion %1; "
                                                    "übertragen wurde eine auf den Stand %2 "
                                                    "gebrachte Kopie.")
                                         .arg(version, programVersion())),
             qPrintable(result.message));
    // The findings describe the upgraded copy. For the row "1630" the loan with the impossible
    // dates would appear here if it had been moved without the repair.
    // brokenLendingRulesOfTheFileAreReported shows the contrast: a file of the current version
    // keeps such a loan.
    QCOMPARE(LibraryTransfer::describeFindings(result.findings), QString());
    QCOMPARE(fileHash(lib.dbPath()), before);

    Database server(QStringLiteral("upgraded"));
    server.setServer(target.settings());
    server.open();
    QCOMPARE(server.scalar(QStringLiteral("SELECT Version FROM Info;")).toString(),
             programVersion());
    // Naming ISBNnr makes the query fail if the column is missing on the server, so for the row
    // "1620" this also proves that the upgrade added it. The old book has no ISBN, and the column
    // holds Null, not an empty text.
    QCOMPARE(
        server.scalar(QStringLiteral("SELECT Titel FROM Objekte WHERE ISBNnr IS NULL;")).toString(),
        QStringLiteral("Älter"));
    QCOMPARE(server
                 .scalar(QStringLiteral("SELECT count(*) FROM Transaktionen WHERE "
                                        "TransaktDatum > RueckgabeDatum;"))
                 .toInt(),
             0);
}

void TestLibraryTransfer::sourceThatCannotBeMovedIsRefused_data()
{
    // Each row spoils a valid library in one way, and the expected text has to name the cause. Two
    // rows concern the version, one too new and one missing. The other two concern the structure,
    // with one column too many and one table too few.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
    QTest::newRow("newer version") << QStringLiteral("UPDATE Info SET Version = '1633';")
                                   << QStringLiteral("von einer neueren Programmversion");
    QTest::newRow("no version") << QStringLiteral("DELETE FROM Info;")
                                << QStringLiteral("kann nicht festgestellt werden");
    // The server's tables have no place for this column, and its content would be lost on the way.
    // The move therefore stops and names table and column.
    QTest::newRow("column unknown to the server")
        << QStringLiteral("ALTER TABLE Personen ADD COLUMN Geburtstag TEXT;")
        << QStringLiteral("Personen.Geburtstag");
    QTest::newRow("not a library")
        << QStringLiteral("DROP TABLE Transaktionen;") << QStringLiteral("Transaktionen");
}

// Checked before any server is asked: these runs need none.
void TestLibraryTransfer::sourceThatCannotBeMovedIsRefused()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    TestLibrary lib;
    QVERIFY(lib.isValid());
    QString error;
    QVERIFY2(writeDatabase(lib.dbPath(), sql, &error), qPrintable(error));
    const QByteArray before = fileHash(lib.dbPath());
    const auto result =
        LibraryTransfer::moveToServer(lib.dbPath(), unreachableServer(), programVersion());
    QVERIFY(!result.ok);
    QVERIFY2(result.message.contains(expected), qPrintable(result.message));
    // The settings lead to a server that cannot be reached, and the message for that contains
    // "Verbindung", as unreachableServerIsReported checks. Its absence shows that the file was
    // refused before a connection was tried.
    QVERIFY2(!result.message.contains(QStringLiteral("Verbindung")), qPrintable(result.message));
    QCOMPARE(fileHash(lib.dbPath()), before);
}

void TestLibraryTransfer::unreachableServerIsReported()
{
    TestLibrary lib;
    QVERIFY(lib.isValid());
    const QByteArray before = fileHash(lib.dbPath());
    // The program version is left to the default argument here, while the other tests pass it
    // explicitly.
    const auto result = LibraryTransfer::moveToServer(lib.dbPath(), unreachableServer());
    QVERIFY(!result.ok);
    QVERIFY2(result.message.contains(QStringLiteral(
                 "Die Verbindung zum Datenbankserver konnte nicht hergestellt werden "
                 "(Datenbank 'lesarie' auf 127.0.0.1:1)")),
             qPrintable(result.message));
    QCOMPARE(fileHash(lib.dbPath()), before);

    // The way back fails in the same manner. No target file may remain, because an empty or
    // half-written one could later be mistaken for a backup.
    const auto backup =
        LibraryTransfer::backupServerToFile(unreachableServer(), lib.path(QStringLiteral("s.mdb")));
    QVERIFY(!backup.ok);
    QVERIFY(backup.message.contains(QStringLiteral("konnte nicht hergestellt werden")));
    QVERIFY(!QFile::exists(lib.path(QStringLiteral("s.mdb"))));
}

void TestLibraryTransfer::serverBackupRoundTrip()
{
    if (!TestLibrary::serverRun())
        QSKIP("needs the PostgreSQL test server");
    TestLibrary lib;
    QVERIFY(lib.isValid());
    QString error;
    QVERIFY2(writeDatabase(lib.dbPath(), QString::fromUtf8(SqlSampleRows), &error),
             qPrintable(error));
    EmptyServerDatabase server;
    QVERIFY(LibraryTransfer::moveToServer(lib.dbPath(), server.settings(), programVersion()).ok);
    // This connection stays open through the backup and both restores, as in a program that is in
    // use. The restores have to work beside it, and it has to see the restored rows afterwards.
    Database db(QStringLiteral("backed-up"));
    db.setServer(server.settings());
    db.open();
    const QStringList original = contentOf(db.connection());

    const QString backupFile = lib.path(QStringLiteral("sicherung/Lesarie_DB.mdb"));
    QVERIFY(QDir().mkpath(lib.path(QStringLiteral("sicherung"))));
    auto result = LibraryTransfer::backupServerToFile(server.settings(), backupFile);
    QVERIFY2(result.ok, qPrintable(result.message));
    QVERIFY(result.message.contains(QStringLiteral("4 Bücher, 3 Personen, 4 Ausleihen")));

    // The file's own restore takes it: an intact library of this version.
    const auto inspection = LibraryBackup::inspect(backupFile, programVersion());
    QVERIFY2(inspection.result.ok, qPrintable(inspection.result.reason));
    QCOMPARE(inspection.books, 4);
    QCOMPARE(inspection.loans, 4);
    {
        QSqlDatabase file = openFile(backupFile, QStringLiteral("backup"));
        QCOMPARE(contentOf(file), original);
        QSqlQuery seq(file);
        QVERIFY(
            seq.exec(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'Objekte';")));
        QVERIFY(seq.next());
        // sqlite_sequence keeps the last key given out. The books are 1, 2, 3 and 7, so the backup
        // has to carry 7, and a library continued from this file gives the next book the key 8.
        QCOMPARE(seq.value(0).toInt(), 7);
        file.close();
    }
    // The block above ends the life of the query and of the connection handle first. Qt warns
    // about removing a connection that is still in use, and queries on it would stop working.
    QSqlDatabase::removeDatabase(QStringLiteral("backup"));

    // Changes after the backup are undone by restoring it, keys and all.
    db.exec(QStringLiteral("DELETE FROM Transaktionen;"));
    db.exec(QStringLiteral("UPDATE Personen SET Nachname = 'geändert';"));
    result = LibraryTransfer::restoreFileToServer(backupFile, server.settings(), programVersion());
    QVERIFY2(result.ok, qPrintable(result.message));
    QCOMPARE(contentOf(db.connection()), original);

    // A damaged backup is refused and the server library stays as it is.
    db.exec(QStringLiteral("UPDATE Personen SET Nachname = 'danach';"));
    // The file itself stays readable, but its version is now higher than the program's, so the
    // restore has to refuse it. The surname set just before serves as a mark on the server's rows.
    QVERIFY(writeDatabase(backupFile, QStringLiteral("UPDATE Info SET Version = '9999';")));
    result = LibraryTransfer::restoreFileToServer(backupFile, server.settings(), programVersion());
    QVERIFY(!result.ok);
    QVERIFY2(result.message.contains(QStringLiteral("ist unverändert")),
             qPrintable(result.message));
    // The sample has three persons, and all three carry the mark. A restore that had emptied or
    // partly replaced the table before noticing the version would leave fewer.
    QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM Personen WHERE Nachname = 'danach';"))
                 .toInt(),
             3);
}

namespace {

// The rows of an optional table, one text per row: its columns in the order
// the table lists them, Null as "<null>", dates in ISO form.
QStringList rowsOf(QSqlDatabase db, const OptionalTables::Table& t)
{
    // The columns are named explicitly in the order of the table's description, so the result does
    // not depend on the order in which file and server created them. The first column is the key
    // and also sets the order of the rows.
    QStringList columns;
    for (const OptionalTables::Column& c : t.columns)
        columns << QString::fromLatin1(c.name);
    QStringList rows;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3;")
                    .arg(columns.join(QStringLiteral(", ")), QString::fromLatin1(t.name),
                         columns.first())))
        return {QStringLiteral("Fehler: ") + q.lastError().text()};
    while (q.next()) {
        QStringList cells;
        // A date column is converted by the kind in the description, not by the type of the value.
        // The file delivers '2013-02-20' as text and the server may deliver a date, and both
        // become 2013-02-20. Null is asked for first, since its conversion would yield an empty
        // text.
        for (int i = 0; i < int(t.columns.size()); ++i) {
            if (q.isNull(i))
                cells << QStringLiteral("<null>");
            else if (t.columns[std::size_t(i)].kind == OptionalTables::Kind::Date)
                cells << q.value(i).toDate().toString(Qt::ISODate);
            else
                cells << q.value(i).toString();
        }
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

} // namespace

void TestLibraryTransfer::optionalTablesMoveToTheServerAndBack_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("rows"); // written into the file; the last key deleted
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("newRow"); // inserted on the server without a key
    QTest::addColumn<int>("nextKey");    // the key the server gives it

    // The keys 1, 2 and 5 are given and 5 is deleted again, so two rows remain. The next key is
    // still 6: a counter set from the highest remaining key would give 3 and use a number again
    // that had already been assigned.
    QTest::newRow("Mahnungen")
        << QStringLiteral("Mahnungen")
        << QStringLiteral("INSERT INTO Mahnungen (MahnungID, TransaktID, Stufe, Mahndatum, "
                          "Versandart) VALUES (1, 2, 1, '2013-02-20', 'Brief'), (2, 2, 2, "
                          "'2013-03-06', 'E-Mail'), (5, 2, 3, '2013-03-20', 'Brief'); DELETE "
                          "FROM Mahnungen WHERE MahnungID = 5;")
        << QStringList{QStringLiteral("1|2|1|2013-02-20|Brief"),
                       QStringLiteral("2|2|2|2013-03-06|E-Mail")}
        << QStringLiteral("INSERT INTO Mahnungen (TransaktID, Stufe, Mahndatum, Versandart) "
                          "VALUES (2, 3, '2013-04-01', 'Brief');")
        << 6;
    // Nothing is deleted here, but the keys have a gap: after 1 and 3 comes 4. Null appears once
    // in a text column and once in a date column, because the two take different paths through
    // rowsOf().
    QTest::newRow("Abgaenge")
        << QStringLiteral("Abgaenge")
        << QStringLiteral("INSERT INTO Abgaenge (AbgangID, ObjektID, Buchnummer, Titel, "
                          "Verfasser, Genre, Erfassungsdatum, Abgangsdatum) VALUES (1, 17, "
                          "'X17', 'Weg', NULL, 2, '2012-05-04', '2026-12-31'), (3, 18, 'X18', "
                          "'Fort', 'Ferne, Fritz', 1, NULL, '2027-01-01');")
        << QStringList{QStringLiteral("1|17|X17|Weg|<null>|2|2012-05-04|2026-12-31"),
                       QStringLiteral("3|18|X18|Fort|Ferne, Fritz|1|<null>|2027-01-01")}
        << QStringLiteral("INSERT INTO Abgaenge (ObjektID, Abgangsdatum) "
                          "VALUES (19, '2027-02-01');")
        << 4;
}

// Every table the program adds beyond the schema goes to a server, back into
// a backup file and onto the server again with its rows and keys.
void TestLibraryTransfer::optionalTablesMoveToTheServerAndBack()
{
    QFETCH(QString, table);
    QFETCH(QString, rows);
    QFETCH(QStringList, expected);
    QFETCH(QString, newRow);
    QFETCH(int, nextKey);
    if (!TestLibrary::serverRun())
        QSKIP("needs the PostgreSQL test server");
    const OptionalTables::Table* t = OptionalTables::find(table);
    QVERIFY(t);
    TestLibrary lib;
    QVERIFY(lib.isValid());
    QString error;
    // The order matters: the sample rows come first, then the table is created, then it is filled.
    // The reminders refer to loan 2, which comes from the sample.
    QVERIFY2(writeDatabase(lib.dbPath(),
                           QString::fromUtf8(SqlSampleRows) + QString::fromLatin1(t->sqliteCreate) +
                               rows,
                           &error),
             qPrintable(error));
    {
        // The file check at start-up takes a library with the table.
        Database file(QStringLiteral("with-optional-table"));
        file.setConnectionString(Database::connectionString(lib.folder()));
        file.open();
        QCOMPARE(rowsOf(file.connection(), *t), expected);
    }

    EmptyServerDatabase server;
    auto result = LibraryTransfer::moveToServer(lib.dbPath(), server.settings(), programVersion());
    QVERIFY2(result.ok, qPrintable(result.message));
    // Stays false if the table does not occur in the counts at all, so a move that silently leaves
    // out an optional table fails here and not just one that counts wrongly.
    bool counted = false;
    for (const LibraryTransfer::TableCount& c : result.counts)
        if (c.table == table)
            counted = c.source == expected.size() && c.target == expected.size();
    QVERIFY(counted);
    Database db(QStringLiteral("optional-table-on-server"));
    db.setServer(server.settings());
    db.open();
    QCOMPARE(rowsOf(db.connection(), *t), expected);
    // The server's next key follows the file's, deleted rows included.
    db.exec(newRow);
    const QString key = QString::fromLatin1(t->columns[0].name);
    // The row just inserted has the highest key, so max() returns what the server assigned, 6 for
    // Mahnungen and 4 for Abgaenge.
    QCOMPARE(db.scalar(QStringLiteral("SELECT max(%1) FROM %2;").arg(key, table)).toInt(), nextKey);
    // The extra row is removed again, so that the backup that follows can be compared with the
    // same expected rows.
    db.exec(QStringLiteral("DELETE FROM %1 WHERE %2 = ?;").arg(table, key), {nextKey});

    // Back into a file: the backup of the server library carries the table,
    // and the file's own restore takes it.
    const QString backupFile = lib.path(QStringLiteral("sicherung/Lesarie_DB.mdb"));
    QVERIFY(QDir().mkpath(lib.path(QStringLiteral("sicherung"))));
    result = LibraryTransfer::backupServerToFile(server.settings(), backupFile);
    QVERIFY2(result.ok, qPrintable(result.message));
    const auto inspection = LibraryBackup::inspect(backupFile, programVersion());
    QVERIFY2(inspection.result.ok, qPrintable(inspection.result.reason));
    {
        QSqlDatabase file = openFile(backupFile, QStringLiteral("optional-table-backup"));
        QCOMPARE(rowsOf(file, *t), expected);
        file.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("optional-table-backup"));

    // The restore puts the backup's rows back in place of the server's.
    db.exec(QStringLiteral("DELETE FROM %1;").arg(table));
    result = LibraryTransfer::restoreFileToServer(backupFile, server.settings(), programVersion());
    QVERIFY2(result.ok, qPrintable(result.message));
    QCOMPARE(rowsOf(db.connection(), *t), expected);
}

namespace {

// Exit code and both output texts of one run of the command. The code starts at -1, which is none
// of the values 0, 1 and 2 that the tests expect.
struct CommandRun
{
    int code = -1;
    QString out;
    QString err;
};

// Calls the command inside the test process. The list imitates a real command line, with the
// program's name first and then the switch, so the options given here stand where a user would
// type them.
CommandRun runCommand(const QStringList& options, const QString& iniPath)
{
    CommandRun r;
    QTextStream out(&r.out);
    QTextStream err(&r.err);
    r.code = ServerTransferCommand::run(
        QStringList{QStringLiteral("Lesarie"), QStringLiteral("--auf-server")} + options, iniPath,
        programVersion(), out, err);
    // The streams buffer what is written to them, and the strings get the rest at the flush. It
    // has to happen before r is returned, or the caller could see a text cut short.
    out.flush();
    err.flush();
    return r;
}

// Replaces the settings file completely and creates its folder if needed. As in other helpers with
// QVERIFY, a failure is recorded but the calling test is not ended by it.
void writeIni(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

} // namespace

// The file from [Datenbank] Pfad, the server from the section's server
// keys; --umstellen then points the settings at the server.
void TestLibraryTransfer::commandMovesWithTheSettingsFile()
{
    if (!TestLibrary::serverRun())
        QSKIP("needs the PostgreSQL test server");
    TestLibrary lib;
    QVERIFY(lib.isValid());
    QString error;
    QVERIFY2(writeDatabase(lib.dbPath(), QString::fromUtf8(SqlSampleRows), &error),
             qPrintable(error));
    const QByteArray before = fileHash(lib.dbPath());
    EmptyServerDatabase target;
    const ServerSettings& s = target.settings();
    // The section holds the folder of the file and the server's keys, but no Art=PostgreSQL, so
    // the library still counts as a file. The command can then take both source and target from
    // here without further options.
    writeIni(lib.iniPath(), QStringLiteral("[Datenbank]\nPfad=%1\nServer=%2\nPort=%3\nName=%4\n"
                                           "Benutzer=%5\n[Einstellungen]\nBuchungsmodus=0\n")
                                .arg(lib.folder(), s.host)
                                .arg(s.port)
                                .arg(s.name, s.user));
    const CommandRun run = runCommand({QStringLiteral("--umstellen")}, lib.iniPath());
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(QStringLiteral("4 Bücher, 3 Personen, 4 Ausleihen übertragen und "
                                             "geprüft")),
             qPrintable(run.out));
    QVERIFY(run.out.contains(QStringLiteral("Übertrage „Objekte“ …\n")));
    QCOMPARE(fileHash(lib.dbPath()), before);

    const IniDocument ini = IniDocument::load(lib.iniPath());
    // After --umstellen the settings lead to the server. The path of the file stays, and so do
    // other sections: Buchungsmodus is read with 1 as the fallback, so the 0 can come only from
    // the file.
    QVERIFY(DatabaseServer::isServerLibrary(ini));
    QCOMPARE(DatabaseServer::serverSettings(ini), s);
    QCOMPARE(ini.readString(QStringLiteral("Datenbank"), QStringLiteral("Pfad")), lib.folder());
    QCOMPARE(ini.readInteger(QStringLiteral("Einstellungen"), QStringLiteral("Buchungsmodus"), 1),
             0);

    // A second move into the same database is refused.
    const CommandRun again = runCommand({}, lib.iniPath());
    QCOMPARE(again.code, 1);
    QVERIFY2(again.err.contains(QStringLiteral("enthält schon eine Bibliothek")),
             qPrintable(again.err));
}

void TestLibraryTransfer::commandRefusesWhatItCannotDo_data()
{
    // The codes have fixed meanings: 2 stands for a command line that cannot be understood, 1 for
    // one that is understood but whose move fails.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--schnell")} << 2
                                    << QStringLiteral("Unbekannte Angabe: schnell");
    QTest::newRow("stray word") << QStringList{QStringLiteral("jetzt")} << 2
                                << QStringLiteral("Unbekannte Angabe: jetzt");
    QTest::newRow("no port") << QStringList{QStringLiteral("--port"), QStringLiteral("fünf")} << 2
                             << QStringLiteral("Der Port 'fünf' ist keine Portnummer.");
    QTest::newRow("value missing") << QStringList{QStringLiteral("--name")} << 2
                                   << QStringLiteral("Die Angaben sind unvollständig");
    // Here the values are joined to the options by an equals sign, while other rows give them as a
    // separate word. Both forms have to work. The database name is missing on purpose and comes
    // from the settings file.
    QTest::newRow("unreachable server")
        << QStringList{QStringLiteral("--server=127.0.0.1"), QStringLiteral("--port=1")} << 1
        << QStringLiteral("konnte nicht hergestellt werden");
    QTest::newRow("missing file") << QStringList{QStringLiteral("--datei"),
                                                 QStringLiteral("/nirgends/Lesarie_DB.mdb"),
                                                 QStringLiteral("--port=1")}
                                  << 1 << QStringLiteral("/nirgends");
}

void TestLibraryTransfer::commandRefusesWhatItCannotDo()
{
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(QString, expected);
    TestLibrary lib;
    QVERIFY(lib.isValid());
    writeIni(lib.iniPath(),
             QStringLiteral("[Datenbank]\nPfad=%1\nName=lesarie\n").arg(lib.folder()));
    const QByteArray iniBefore = fileHash(lib.iniPath());
    const CommandRun run = runCommand(options, lib.iniPath());
    QCOMPARE(run.code, code);
    QVERIFY2(run.err.contains(expected), qPrintable(run.err));
    // A refused or failed command must leave the settings as they were, or the next start of the
    // program would look for its library in the wrong place.
    QCOMPARE(fileHash(lib.iniPath()), iniBefore);
    // For a wrong command line the output has to help further, with the usage line or with a
    // message about the port. The row "no port" gets by with the latter.
    if (code == 2)
        QVERIFY(run.err.contains(QStringLiteral("Aufruf: Lesarie --auf-server")) ||
                run.err.contains(QStringLiteral("Port")));
}

namespace {

// The main window of the program with every window the program entry
// builds, on the test library's file (also in a server run).
struct ProgramRun : FormRun
{
    // Declared in the derived struct, so it is destroyed before the base with its main form. The
    // windows were built on that form and must not outlive it.
    std::unique_ptr<ProgramWindows> windows;
    // The settings file is written first and the windows are built after it. The keys passed in
    // land in the section [Datenbank], because they directly follow its line Pfad. The control
    // file for updates is set to a local address, so a test does not ask a real update server.
    explicit ProgramRun(const TestLibrary& lib, const QString& serverKeys)
    {
        writeIni(lib.iniPath(), QStringLiteral("[Datenbank]\nPfad=") + lib.folder() +
                                    QLatin1Char('\n') + serverKeys +
                                    QStringLiteral("\n[Update]\nSteuerdatei=http://"
                                                   "127.0.0.1:9/lesarie-update.ini\n"));
        windows = std::make_unique<ProgramWindows>(*form);
    }
    // The tests reach the menu entry through its object name, as a user would through the menu.
    // Renaming the action in the form would make this return null.
    QAction* menuItem() const { return form->findChild<QAction*>(QStringLiteral("actAufServer")); }
    // Finds the dialog by its type, whether or not it is shown. The tests therefore have to ask
    // isVisible() to learn whether it was opened.
    TdlgAufServer* dialog() const { return form->findChild<TdlgAufServer*>(); }
};

// Writes the connection's keys without Art, so a program started with them alone works on its file
// and merely offers the server as a target. Tests that start on a server put Art=PostgreSQL in
// front.
QString serverKeys(const ServerSettings& s)
{
    return QStringLiteral("Server=%1\nPort=%2\nName=%3\nBenutzer=%4\n")
        .arg(s.host)
        .arg(s.port)
        .arg(s.name, s.user);
}

} // namespace

// The program itself answers "--auf-server" on the command line, without
// windows and without a display.
void TestLibraryTransfer::programRunsTheCommandWithoutADisplay()
{
    const QString program = QStringLiteral(LESARIE_BIN_DIR "/Lesarie");
    if (!QFileInfo::exists(program))
        QSKIP("the program is not built");
    TestLibrary lib;
    QVERIFY(lib.isValid());
    const QByteArray before = fileHash(lib.dbPath());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without these variables the program has no display to connect to. QT_QPA_PLATFORM is removed
    // too, because a setting such as offscreen inherited from the test run would let a program
    // that needlessly opens a window pass unnoticed.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // The program started here shall find the settings of the test library and not those of the
    // user who runs the tests.
    env.insert(QStringLiteral("APPDATA"), lib.appDataFolder());
    p.setProcessEnvironment(env);
    p.start(program,
            {QStringLiteral("--auf-server"), QStringLiteral("--datei"), lib.dbPath(),
             QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
             QStringLiteral("1"), QStringLiteral("--name"), QStringLiteral("lesarie")});
    QVERIFY(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // The exit code means something only after a normal end, so this is checked first. The code 1
    // then stands for the failed move, as in the command's other tests.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(err.contains(QStringLiteral("Die Verbindung zum Datenbankserver konnte nicht "
                                         "hergestellt werden")),
             qPrintable(err));
    // What the command is doing goes to standard output and the reason of the failure to standard
    // error, so a script can separate the two.
    QVERIFY(QString::fromUtf8(p.readAllStandardOutput())
                .startsWith(QStringLiteral("Übertrage die Bibliothek aus '") + lib.dbPath()));
    QCOMPARE(fileHash(lib.dbPath()), before);
}

void TestLibraryTransfer::menuMovesAndRestartsOnTheServer()
{
    if (!TestLibrary::serverRun())
        QSKIP("needs the PostgreSQL test server");
    TestLibrary lib;
    QVERIFY(lib.isValid());
    QString error;
    QVERIFY2(writeDatabase(lib.dbPath(), QString::fromUtf8(SqlSampleRows), &error),
             qPrintable(error));
    EmptyServerDatabase target;
    ServerSettings shown = target.settings();
    ProgramRun run(lib, serverKeys(shown));
    QVERIFY(run.start());
    const QByteArray before = fileHash(lib.dbPath());

    QAction* item = run.menuItem();
    QVERIFY(item);
    QCOMPARE(item->text(), QStringLiteral("Bibliothek auf den &Server übertragen …"));
    QVERIFY(!item->statusTip().isEmpty());
    QStringList progressSeen;
    bool checked = false;
    // Has to be queued before the menu entry is triggered, because trigger() does not return until
    // the dialog is closed. The timer fires inside the dialog's own event loop. A failed QVERIFY
    // in here leaves just the lambda, which is why checked is asked afterwards.
    QTimer::singleShot(0, run.form.get(), [&] {
        TdlgAufServer* d = run.dialog();
        QVERIFY(d && d->isVisible());
        // The fields come from the settings file.
        QCOMPARE(d->findChild<QLineEdit*>(QStringLiteral("edtAufServerName"))->text(), shown.name);
        QCOMPARE(d->findChild<QSpinBox*>(QStringLiteral("edtAufServerPort"))->value(), shown.port);
        QCOMPARE(d->findChild<QLineEdit*>(QStringLiteral("edtAufServerDatei"))->text(),
                 lib.dbPath());
        QVERIFY(d->findChild<QCheckBox*>(QStringLiteral("cbAufServerUmstellen"))->isChecked());
        auto* step = d->findChild<QLabel*>(QStringLiteral("lblAufServerSchritt"));
        // The click below runs the whole move before it returns, so its progress can be observed
        // only from a timer that fires while the move lets events run. It records the label's text
        // each time it has changed. The timer belongs to the dialog, and step is copied because
        // the variable ends with the outer lambda.
        QTimer* watch = new QTimer(d);
        QObject::connect(watch, &QTimer::timeout, d, [&, step] {
            if (progressSeen.isEmpty() || progressSeen.last() != step->accessibleName())
                progressSeen << step->accessibleName();
        });
        watch->start(0);
        checked = true;
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("btnAufServerStart")),
                          Qt::LeftButton);
    });
    item->trigger();
    QVERIFY(checked);
    QVERIFY(progressSeen.contains(QStringLiteral("Fortschritt: Übertrage „Objekte“ …")));

    const QStringList texts = run.messages.texts();
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts.first().contains(QStringLiteral("4 Bücher, 3 Personen, 4 Ausleihen")),
             qPrintable(texts.first()));
    QVERIFY(texts.first().endsWith(QStringLiteral(
        "Die Lesarie startet jetzt neu und arbeitet dann mit der Bibliothek auf dem Server.")));
    // The dialog does not restart anything itself. It leaves a request in AppState and the main
    // window closes, which is all a test can and should see of it.
    QVERIFY(AppState::restartRequested());
    QVERIFY(!run.form->isVisible());
    // The request is state of the whole process. Left set, it would make the later tests fail that
    // check that no restart was requested.
    AppState::setRestartRequested(false);
    QCOMPARE(fileHash(lib.dbPath()), before);
    const IniDocument ini = IniDocument::load(lib.iniPath());
    QVERIFY(DatabaseServer::isServerLibrary(ini));
    QCOMPARE(DatabaseServer::serverSettings(ini), shown);
}

void TestLibraryTransfer::menuReportsAFailureAndStaysOnTheFile()
{
    TestLibrary lib;
    QVERIFY(lib.isValid());
    ServerSettings nowhere = unreachableServer();
    ProgramRun run(lib, serverKeys(nowhere));
    QVERIFY(run.start());
    // Taken once the program has started, so that changes made by the start itself do not count as
    // changes made by the failed move.
    const QByteArray iniBefore = fileHash(lib.iniPath());
    bool closed = false;
    QTimer::singleShot(0, run.form.get(), [&] {
        TdlgAufServer* d = run.dialog();
        QVERIFY(d && d->isVisible());
        // Neither a name nor a service: nothing to connect to.
        auto* name = d->findChild<QLineEdit*>(QStringLiteral("edtAufServerName"));
        name->clear();
        auto* start = d->findChild<QPushButton*>(QStringLiteral("btnAufServerStart"));
        // First attempt without a name: the dialog asks for it before any connection is tried. The
        // second attempt below has a name and fails at the server. The dialog stays open both
        // times, so the entries can be corrected.
        QTest::mouseClick(start, Qt::LeftButton);
        QCOMPARE(
            run.messages.texts(),
            QStringList{QStringLiteral("Bitte den Namen der Datenbank auf dem Server angeben.")});
        name->setText(QStringLiteral("lesarie"));
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(d->isVisible());
        QCOMPARE(d->findChild<QLabel*>(QStringLiteral("lblAufServerSchritt"))->accessibleName(),
                 QStringLiteral("Fortschritt: Nicht übertragen"));
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("btnAufServerSchliessen")),
                          Qt::LeftButton);
        closed = !d->isVisible();
    });
    run.menuItem()->trigger();
    QVERIFY(closed);
    // One message for the missing name and one for the failed connection, in this order. The
    // second is at index 1 and has to be an error under the dialog's caption.
    QCOMPARE(run.messages.shown().size(), 2);
    QCOMPARE(run.messages.shown().at(1).kind, QStringLiteral("error"));
    QCOMPARE(run.messages.shown().at(1).caption,
             QStringLiteral("Bibliothek auf den Server übertragen"));
    QVERIFY(run.messages.shown().at(1).text.contains(
        QStringLiteral("konnte nicht hergestellt werden")));
    QVERIFY(!AppState::restartRequested());
    QVERIFY(run.form->isVisible());
    QCOMPARE(fileHash(lib.iniPath()), iniBefore);
}

// "Abbrechen" while the copy runs: the database stays empty, the program
// stays on its file.
void TestLibraryTransfer::menuMoveCanBeCancelled()
{
    if (!TestLibrary::serverRun())
        QSKIP("needs the PostgreSQL test server");
    TestLibrary lib;
    QVERIFY(lib.isValid());
    EmptyServerDatabase target;
    ProgramRun run(lib, serverKeys(target.settings()));
    QVERIFY(run.start());
    bool stillOpen = false;
    QString closeText;
    QTimer::singleShot(0, run.form.get(), [&] {
        TdlgAufServer* d = run.dialog();
        QVERIFY(d && d->isVisible());
        auto* close = d->findChild<QPushButton*>(QStringLiteral("btnAufServerSchliessen"));
        // Clicked from within the copy, when it first lets events run.
        QTimer::singleShot(0, d, [&, close] {
            closeText = close->accessibleName();
            QTest::mouseClick(close, Qt::LeftButton);
        });
        // This click does not return until the move has ended. The timer above must therefore be
        // queued before it, or "Abbrechen" would be pressed when there is nothing left to cancel.
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("btnAufServerStart")),
                          Qt::LeftButton);
        // The same button has two tasks. During the move it reads "Abbrechen" and stops the move
        // but keeps the dialog open, and after it the next click closes the dialog. Without that
        // second click trigger() below would not return.
        stillOpen = d->isVisible();
        QTest::mouseClick(close, Qt::LeftButton);
    });
    run.menuItem()->trigger();
    QCOMPARE(closeText, QStringLiteral("Abbrechen"));
    QVERIFY(stillOpen);
    QCOMPARE(run.messages.shown().size(), 1);
    QVERIFY2(run.messages.shown().first().text.endsWith(
                 QStringLiteral("Die Übertragung wurde abgebrochen.")),
             qPrintable(run.messages.shown().first().text));
    QCOMPARE(target.relations(), QStringList());
    QVERIFY(!AppState::restartRequested());
    QVERIFY(!DatabaseServer::isServerLibrary(IniDocument::load(lib.iniPath())));
}

void TestLibraryTransfer::menuOnAServerLibrarySaysSo()
{
    if (!TestLibrary::serverRun())
        QSKIP("needs the PostgreSQL test server");
    TestLibrary lib;
    QVERIFY(lib.isValid());
    ProgramRun run(lib, QStringLiteral("Art=PostgreSQL\n") + serverKeys(lib.server()));
    QVERIFY(run.start());
    QVERIFY(run.form->database().onServer());
    // No timer is prepared here, since no dialog is expected to open. The message takes its place
    // and trigger() returns at once.
    run.menuItem()->trigger();
    QCOMPARE(run.messages.texts(),
             QStringList{QStringLiteral("Die Bibliothek liegt schon auf dem Server (%1).")
                             .arg(lib.server().describe())});
    QVERIFY(!run.dialog()->isVisible());
}

// The backup dialog writes a snapshot of the server library in the file
// format; the restore puts it back into the server library.
void TestLibraryTransfer::backupDialogAndRestoreOnAServer()
{
    if (!TestLibrary::serverRun())
        QSKIP("needs the PostgreSQL test server");
    TestLibrary lib;
    QVERIFY(lib.isValid());
    QString error;
    // The sample library on a server of its own.
    QVERIFY2(writeDatabase(lib.dbPath(), QString::fromUtf8(SqlSampleRows), &error),
             qPrintable(error));
    EmptyServerDatabase server;
    // The move serves as setup: it puts the sample library on the server, and the program is then
    // started on it by Art=PostgreSQL.
    QVERIFY(LibraryTransfer::moveToServer(lib.dbPath(), server.settings(), programVersion()).ok);
    ProgramRun run(lib, QStringLiteral("Art=PostgreSQL\n") + serverKeys(server.settings()));
    QVERIFY(run.start());
    Database& db = run.form->database();
    QVERIFY(db.onServer());
    const QStringList original = contentOf(db.connection());

    const QString folder = lib.path(QStringLiteral("sicherung"));
    QString log;
    QTimer::singleShot(0, run.form.get(), [&] {
        auto* d = run.form->findChild<TLesarieDatensicherungDlg*>();
        QVERIFY(d && d->isVisible());
        d->findChild<QLineEdit*>(QStringLiteral("btnEdtDatensicherungsPfad"))->setText(folder);
        // The backup runs within the click, so the log is complete on the next line and can be
        // read while the dialog still exists.
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("OKBtn")), Qt::LeftButton);
        log = d->findChild<QPlainTextEdit*>(QStringLiteral("memoDatensicherung"))->toPlainText();
    });
    Q_EMIT run.form->backupRequested();
    QCOMPARE(log.count(QStringLiteral("==> Erfolgreich")), 2);
    QCOMPARE(run.messages.texts(),
             QStringList{QStringLiteral("Kopiervorgang beendet - Meldungen kontrollieren")});
    const QString backupFile = folder + QStringLiteral("/Lesarie_DB.mdb");
    const auto inspection = LibraryBackup::inspect(backupFile, programVersion());
    QVERIFY2(inspection.result.ok, qPrintable(inspection.result.reason));
    QCOMPARE(inspection.books, 4);
    QCOMPARE(inspection.persons, 3);
    QCOMPARE(inspection.loans, 4);

    // Changes after the backup; the restore asks with both counts in view.
    db.exec(QStringLiteral("DELETE FROM Transaktionen WHERE TransaktID = 9;"));
    db.exec(QStringLiteral("UPDATE Personen SET Nachname = 'geändert';"));
    run.messages.clear();
    // The answers are laid down in advance and taken by the restore when it asks, first for the
    // location of the backup and then for the consent. allAnswersUsed() below confirms that both
    // questions were really put.
    run.messages.answerFile(folder);
    run.messages.answer(true);
    QVERIFY(BackupRestore::run(run.messages, db, lib.iniPath()));
    QVERIFY(run.messages.allAnswersUsed());
    const auto shown = run.messages.shown();
    QVERIFY(shown.size() >= 2);
    // The last message but one is the question for consent. Loan 9 was deleted after the backup,
    // so the backup shows 4 loans and the present data 3, and the user can see what would be
    // replaced.
    QVERIFY2(shown.at(shown.size() - 2)
                 .text.contains(QStringLiteral(
                     "(4 Bücher, 3 Personen, 4 Ausleihen)\rersetzt den jetzigen Datenbestand\r"
                     "(4 Bücher, 3 Personen, 3 Ausleihen)")),
             qPrintable(shown.at(shown.size() - 2).text));
    QVERIFY2(
        shown.last().text.startsWith(QStringLiteral("Die Datensicherung wurde zurückgespielt.")),
        qPrintable(shown.last().text));
    QCOMPARE(contentOf(db.connection()), original);
    // The state before the restore is kept as a backup of its own.
    const QStringList kept = QDir(folder).entryList({QStringLiteral("Lesarie_DB_vor_*.mdb")});
    QCOMPARE(kept.size(), 1);
    const auto keptInspection =
        LibraryBackup::inspect(folder + QLatin1Char('/') + kept.first(), programVersion());
    QVERIFY2(keptInspection.result.ok, qPrintable(keptInspection.result.reason));
    // Three loans prove that this copy was made before the restore replaced the data. Made
    // afterwards, it would have four, and the state the user gave up would be lost.
    QCOMPARE(keptInspection.loans, 3);
}

// Creates the application object that the widget tests need and runs the slots of the class. The
// class is declared in this source file, so the output of moc has to be included after it.
QTEST_MAIN(TestLibraryTransfer)
#include "tst_librarytransfer.moc"
