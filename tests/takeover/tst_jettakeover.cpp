// The takeover of the Windows program's Jet file into a library of this
// program, on the Jet fixtures of tests/takeover/jet (copied into a
// temporary folder first; the originals are never touched).

#include "BackupRestore.h"
#include "Database.h"
#include "ForeignLibrary.h"
#include "FormRun.h"
#include "JetHeader.h"
#include "JetStartup.h"
#include "JetTakeover.h"
#include "LibraryLock.h"
#include "SchemaVersion.h"
#include "ScriptedServices.h"
#include "ServerTransferCommand.h"
#include "TestLibrary.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QUuid>

#include <sqlite3.h>

namespace {

// The path of the original fixture, in a folder whose name is compiled in as a string literal.
// Tests that only read a header use it directly; everything that hands a file to the takeover goes
// through copy() or copies the file itself.
QString fixture(const QString& name)
{
    return QStringLiteral(LESARIE_JET_FIXTURES "/") + name;
}

// SHA-256 over the whole content, so that "unchanged" means byte for byte. A file that cannot be
// opened gives an empty array, which never equals a real 32-byte digest: an original that was
// moved away or deleted fails the comparison with the digest taken before.
QByteArray digest(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// One value of the new file, as SQLite holds it: its type and its text.
struct Stored
{
    // Stays "none" when the statement could not be prepared or gave no row, which keeps a missing
    // row apart from a stored Null. A blob would be reported as "text", through the default
    // branch.
    QString type; // "null", "integer", "real", "text"
    QString text;
};

// Asks SQLite's C interface and not the program's Database class, because the tests need the
// storage class of a value as it lies in the file. Only the first column of the first row counts,
// so callers fold larger results into one value with count() or group_concat().
Stored storedValue(const QString& file, const QString& sql)
{
    sqlite3* db = nullptr;
    // Opened read-only: looking at a result must not alter it, and a missing file is not created
    // as an empty database but ends in the type "none".
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    Stored out{QStringLiteral("none"), {}};
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        // The type has to be asked before the text is fetched. sqlite3_column_text() may convert
        // the value in place, and after a conversion sqlite3_column_type() no longer tells
        // reliably what was stored.
        switch (sqlite3_column_type(st, 0)) {
        case SQLITE_NULL:
            out.type = QStringLiteral("null");
            break;
        case SQLITE_INTEGER:
            out.type = QStringLiteral("integer");
            break;
        case SQLITE_FLOAT:
            out.type = QStringLiteral("real");
            break;
        default:
            out.type = QStringLiteral("text");
        }
        // A Null gives a null pointer and so a null QString, which compares equal to an empty one.
        // The text alone cannot tell Null from "", therefore the tests that care compare the type
        // too. The byte count is read after the text, since it refers to the UTF-8 form that the
        // call produced.
        const auto* t = sqlite3_column_text(st, 0);
        out.text =
            t ? QString::fromUtf8(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, 0))
              : QString();
    }
    // The statement goes first, as sqlite3_close() refuses to close a connection that still has
    // one. Both calls accept a null pointer, so the path on which preparing failed needs no
    // branch.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The files of a folder, the library's lock file aside (every copy of the
// program that opens the library makes it).
QStringList filesIn(const QString& folder)
{
    // removeAll() does nothing when there is no lock file, so the callers' counts hold whether or
    // not one was made. Tests that want no lock file either use entryList() directly.
    QStringList out = QDir(folder).entryList(QDir::Files);
    out.removeAll(QStringLiteral("Lesarie_DB.mdb.lock"));
    return out;
}

QString memoLines(int lines)
{
    QStringList out;
    for (int i = 1; i <= lines; ++i)
        out << QStringLiteral("Zeile %1: Größe, Übermaß, Ärger – „Anführung“ 10 €\r\n").arg(i);
    return out.join(QString());
}

} // namespace

// Qt Test runs initTestCase() first, which converts the small fixture once into m_small; the value
// tests then only read that file, and a test that has to write works on a copy of it. The slots
// ending in _data supply the rows for the slot of the same name. The tests go from the bare
// conversion (convert) over the takeover into a folder (takeOverInto) to the callers above it:
// start-up question, command line, server transfer and restore. Nearly all compare digests to show
// that the Jet file kept its bytes.
class TestJetTakeover : public QObject
{
    Q_OBJECT

private:
    // Holds all copies made by copy() and is deleted with the test object, so no test has to clean
    // up after itself.
    QTemporaryDir m_dir;

    // A copy of a fixture in a folder of its own.
    QString copy(const QString& name, const QString& as = {})
    {
        // A numbered folder for each call ("1", "2", ...), because many tests check the complete
        // list of files in it. A second copy in the same folder would upset those counts, and two
        // copies renamed to Lesarie_DB.mdb would collide.
        const QString folder = m_dir.filePath(QString::number(++m_copies));
        QDir().mkpath(folder);
        // With a second argument the copy gets that name. Tests of the library folder pass
        // Lesarie_DB.mdb, the name the new library has to take as well, so source and target are
        // then the same path.
        const QString target = QDir(folder).filePath(as.isEmpty() ? name : as);
        QFile::copy(fixture(name), target);
        // QFile::copy() carries the permissions over. From a read-only source tree the copy would
        // be read-only too, and patching its header would fail.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        return target;
    }
    // Counted up before use, so the first folder is "1". command() draws its target folder names
    // from the same counter to keep them unique between its rows.
    int m_copies = 0;

    // The small library, taken over once.
    QString m_small;

private Q_SLOTS:
    // Runs once before the other slots. If a check fails here, Qt Test skips all of them, so none
    // ever runs with an empty or half-made m_small.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString jet = copy(QStringLiteral("lesarie-1632.mdb"));
        m_small = QFileInfo(jet).dir().filePath(QStringLiteral("neu.sqlite"));
        const JetTakeover::Result r = JetTakeover::convert(jet, m_small);
        QVERIFY2(r.ok, qPrintable(r.message));
    }

    // The broken-off file still counts as Jet 4, because only the header at its front is looked
    // at; that the rest is missing is found by the checks in refused(). A path without a file
    // gives None, the same answer as for a text file. The kinds are passed as int, which needs no
    // metatype for the enum.
    void recognisesTheHeader_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("kind");
        QTest::newRow("Access 2000") << "lesarie-1632.mdb" << int(JetHeader::Kind::Jet4);
        QTest::newRow("Access 2003") << "lesarie-1632-2003.mdb" << int(JetHeader::Kind::Jet4);
        QTest::newRow("written by Access") << "access-testV2000.mdb" << int(JetHeader::Kind::Jet4);
        QTest::newRow("broken off") << "lesarie-abgeschnitten.mdb" << int(JetHeader::Kind::Jet4);
        QTest::newRow("not a file") << "fehlt.mdb" << int(JetHeader::Kind::None);
        QTest::newRow("README") << "README.md" << int(JetHeader::Kind::None);
    }
    void recognisesTheHeader()
    {
        QFETCH(QString, file);
        QFETCH(int, kind);
        QCOMPARE(int(JetHeader::ofFile(fixture(file)).kind), kind);
    }

    // Every value of the small library as Access stored it.
    void keepsEveryValue_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");
        // Builds the query for one value of one book: book("Titel", 1) gives SELECT "Titel" FROM
        // Objekte WHERE ObjektID = 1; and person() below does the same for Personen.
        auto book = [](const char* column, int id) {
            return QStringLiteral("SELECT \"%1\" FROM Objekte WHERE ObjektID = %2;")
                .arg(QLatin1String(column))
                .arg(id);
        };
        auto person = [](const char* column, int id) {
            return QStringLiteral("SELECT \"%1\" FROM Personen WHERE PersonenID = %2;")
                .arg(QLatin1String(column))
                .arg(id);
        };
        QTest::newRow("umlauts and &")
            << book("Titel", 1) << "text" << QStringLiteral("Müller & Söhne");
        QTest::newRow("author with umlauts")
            << book("Verfasser", 1) << "text" << QStringLiteral("Özdemir, Ümit");
        QTest::newRow("acute accent and CR LF in a memo")
            << book("Inhaltskurzinfo", 1) << "text"
            << QStringLiteral("Erste Zeile\r\nZweite Zeile mit ´Akzent´ statt Apostroph");
        QTest::newRow("line break in a title")
            << book("Titel", 11) << "text" << QStringLiteral("Zeilenumbruch\r\nim Titel");
        // Characters without a place in Windows-1252 show that text is carried over as Unicode at
        // every step; a detour through the Windows code page would turn them into question marks.
        QTest::newRow("outside Windows-1252")
            << book("Titel", 13) << "text" << QStringLiteral("Ω und ж und 漢字");
        QTest::newRow("Cyrillic author")
            << book("Verfasser", 13) << "text" << QStringLiteral("Тургенев, Иван");
        QTest::newRow("tab") << book("Inhaltskurzinfo", 10) << "text"
                             << QStringLiteral("Tab\tin der Mitte");
        QTest::newRow("apostrophes")
            << book("Titel", 10) << "text" << QStringLiteral("Mit 'Apostroph' im Titel");
        QTest::newRow("double quotes") << book("Untertitel", 10) << "text"
                                       << QStringLiteral("und \"Anführungszeichen\"; Semikolon");
        QTest::newRow("en dash in a genre") << "SELECT GenreText FROM Genre WHERE ID = 5;"
                                            << "text" << QStringLiteral("Sachbuch – Natur");
        // Compared in full and not by length, so that a piece lost, doubled or swapped where the
        // memo is put together again shows up.
        QTest::newRow("the long memo, whole")
            << book("Inhaltskurzinfo", 2) << "text" << memoLines(420);
        // Book 2 holds Null and book 3 empty strings in nearly the same columns. Both appear as an
        // empty text here, so it is the "type" column, "null" against "text", that proves the
        // takeover keeps the two apart.
        for (const char* c :
             {"Untertitel", "Verfasser", "Verlag", "Erscheinungsjahr", "Auflage", "ISBNnr"}) {
            QTest::newRow(qPrintable(QStringLiteral("Null %1").arg(QLatin1String(c))))
                << book(c, 2) << "null" << QString();
        }
        for (const char* c : {"Untertitel", "Verfasser", "Verlag", "Erscheinungsjahr", "ISBNnr"}) {
            QTest::newRow(qPrintable(QStringLiteral("empty %1").arg(QLatin1String(c))))
                << book(c, 3) << "text" << QString();
        }
        // The same pair for persons: number 2 holds Null, number 3 empty strings. The change date
        // stands only in the Null list.
        for (const char* c : {"Strasse", "HausNr", "Email", "Aenderungsdatum", "Bemerkungen"}) {
            QTest::newRow(qPrintable(QStringLiteral("person Null %1").arg(QLatin1String(c))))
                << person(c, 2) << "null" << QString();
        }
        for (const char* c : {"Vorname", "Strasse", "HausNr", "Email"}) {
            QTest::newRow(qPrintable(QStringLiteral("person empty %1").arg(QLatin1String(c))))
                << person(c, 3) << "text" << QString();
        }
        // Book numbers are text in this version of the library, even when they consist of digits.
        // "1" must not come back as an integer, nor 2019001234 as a floating-point number.
        QTest::newRow("book number 1") << book("Buchnummer", 1) << "text"
                                       << "1";
        QTest::newRow("book number with a letter") << book("Buchnummer", 4) << "text"
                                                   << "10500a";
        QTest::newRow("long book number") << book("Buchnummer", 6) << "text"
                                          << "2019001234";
        QTest::newRow("contingent number") << book("Buchnummer", 8) << "text"
                                           << "K-2021-017";
        // The year and the edition are free text. "ca. 1890" could not survive a numeric column,
        // and a "0" must stay a text and not become Null.
        QTest::newRow("year ca. 1890") << book("Erscheinungsjahr", 4) << "text"
                                       << "ca. 1890";
        QTest::newRow("year 0") << book("Erscheinungsjahr", 5) << "text"
                                << "0";
        QTest::newRow("edition 0") << book("Auflage", 5) << "text"
                                   << "0";
        QTest::newRow("edition 150") << book("Auflage", 8) << "text"
                                     << "150";
        // A reference to a genre that has no row is kept as it is. Replacing it by Null or a
        // default would change the data silently.
        QTest::newRow("genre without a row") << book("Genre", 5) << "integer"
                                             << "77";
        QTest::newRow("status 2") << book("Ausleihstatus", 8) << "integer"
                                  << "2";
        QTest::newRow("status 0") << book("Ausleihstatus", 2) << "integer"
                                  << "0";
        // Stored as a floating-point number, which SQLite writes with its decimal part: 100
        // becomes "100.0" and 17 becomes "17.0". An integer here would mean that the column lost
        // its type.
        QTest::newRow("person number a DOUBLE") << person("PersonenNr", 5) << "real"
                                                << "100.0";
        QTest::newRow("person number 17") << person("PersonenNr", 4) << "real"
                                          << "17.0";
        // Access counts days from 1899-12-30 as zero, so this date is day -1 and the next row is
        // day 0. Negative days must not be clipped, and day 0 must not be taken for "no date".
        QTest::newRow("date before day zero") << book("Erfassungsdatum", 9) << "text"
                                              << "1899-12-29";
        QTest::newRow("day zero") << person("Aenderungsdatum", 5) << "text"
                                  << "1899-12-30";
        QTest::newRow("leap day") << "SELECT TransaktDatum FROM Transaktionen WHERE TransaktID = 1;"
                                  << "text"
                                  << "2024-02-29";
        // A loan still out has Null as its return date. An empty text or day zero would make it
        // look returned.
        QTest::newRow("open loan")
            << "SELECT RueckgabeDatum FROM Transaktionen WHERE TransaktID = 1;"
            << "null" << QString();
        QTest::newRow("loan of a deleted book")
            << "SELECT ObjektID FROM Transaktionen WHERE TransaktID = 29;"
            << "integer"
            << "999";
        // The return lies before the day of lending, and it stays so: the takeover does not
        // correct implausible data.
        QTest::newRow("returned before lent")
            << "SELECT RueckgabeDatum FROM Transaktionen WHERE TransaktID = 3;"
            << "text"
            << "2023-12-18";
        QTest::newRow("version") << "SELECT Version FROM Info;"
                                 << "text"
                                 << "1632";
        // The inner ORDER BY fixes the order in which group_concat() sees the keys. The list shows
        // in one comparison that no row is missing or extra and that the keys were not renumbered,
        // which the loans rely on as they refer to books by ObjektID.
        QTest::newRow("book keys") << "SELECT group_concat(ObjektID) FROM (SELECT ObjektID FROM "
                                      "Objekte ORDER BY ObjektID);"
                                   << "text"
                                   << "1,2,3,4,5,6,7,8,9,10,11,12,13";
        QTest::newRow("person keys") << "SELECT group_concat(PersonenID) FROM (SELECT PersonenID "
                                        "FROM Personen ORDER BY PersonenID);"
                                     << "text"
                                     << "1,2,3,4,5";
    }
    void keepsEveryValue()
    {
        QFETCH(QString, sql);
        QFETCH(QString, type);
        QFETCH(QString, text);
        // Type and text are compared separately, so a failure tells whether the value or only its
        // storage changed.
        const Stored v = storedValue(m_small, sql);
        QCOMPARE(v.type, type);
        QCOMPARE(v.text, text);
    }

    // The same library in the other formats of Access and with Jet's
    // Unicode compression: the same values.
    void sameValuesInEveryFormat_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("Access 2003") << "lesarie-1632-2003.mdb";
        QTest::newRow("compressed text") << "lesarie-1632-komprimiert.mdb";
    }
    // Converts the variant and runs the same three queries on its result and on m_small. Whole
    // tables are folded into one string each, so any difference in the listed columns shows
    // without a row for each value.
    void sameValuesInEveryFormat()
    {
        QFETCH(QString, file);
        const QString jet = copy(file);
        const QString out = QFileInfo(jet).dir().filePath(QStringLiteral("neu.sqlite"));
        const JetTakeover::Result r = JetTakeover::convert(jet, out);
        QVERIFY2(r.ok, qPrintable(r.message));
        // quote() is needed around each column. A bare Null would make the whole || chain Null,
        // and group_concat() leaves Null out, so that row would drop out of the comparison.
        // Quoted, Null becomes the word NULL and an empty text becomes '', which also keeps these
        // two apart. There is no ORDER BY, so both files must deliver their rows in the same
        // order.
        for (const QString& sql :
             {QStringLiteral(
                  "SELECT group_concat(quote(Titel) || quote(Untertitel) || quote(Verfasser) "
                  "|| quote(Inhaltskurzinfo) || quote(Erfassungsdatum) || quote(Buchnummer), '|') "
                  "FROM Objekte;"),
              QStringLiteral("SELECT group_concat(quote(PersonenNr) || quote(Vorname) || "
                             "quote(Strasse) || quote(Bemerkungen) || quote(Aenderungsdatum), '|') "
                             "FROM Personen;"),
              QStringLiteral(
                  "SELECT group_concat(quote(TransaktID) || quote(ObjektID) || "
                  "quote(TransaktDatum) || quote(RueckgabeDatum), '|') FROM Transaktionen;")}) {
            const Stored here = storedValue(out, sql);
            const Stored there = storedValue(m_small, sql);
            QCOMPARE(here.text, there.text);
        }
    }

    // Checks what convert() reports, not the file: the counts for each table and the list of
    // broken references that the user gets to read.
    void rowsCountedAndRulesListed()
    {
        const QString jet = copy(QStringLiteral("lesarie-1632.mdb"));
        const QString out = QFileInfo(jet).dir().filePath(QStringLiteral("neu.sqlite"));
        const JetTakeover::Result r = JetTakeover::convert(jet, out);
        QVERIFY(r.ok);
        QHash<QString, qint64> rows;
        // Source and target must agree for each reported table, including those whose numbers are
        // not checked one by one below.
        for (const auto& c : r.counts) {
            QCOMPARE(c.target, c.source);
            rows.insert(c.table, c.target);
        }
        QCOMPARE(rows.value(QStringLiteral("Objekte")), 13);
        QCOMPARE(rows.value(QStringLiteral("Personen")), 5);
        // The loan of book 999 is carried over and named.
        qint64 broken = 0;
        // The rows are added up over all findings and only a lower limit is asked for, so further
        // broken references in the fixture do not disturb the check for the one loan.
        for (const auto& f : r.findings)
            broken += f.rows;
        QVERIFY(broken >= 1);
        QVERIFY2(r.message.contains(QStringLiteral("so übernommen, wie sie waren")),
                 qPrintable(r.message));
    }

    // The next key goes past the highest one Access ever gave.
    void nextKeyPastTheHighest_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("key");
        QTest::newRow("books") << "Objekte"
                               << "ObjektID";
        QTest::newRow("persons") << "Personen"
                                 << "PersonenID";
        QTest::newRow("loans") << "Transaktionen"
                               << "TransaktID";
    }
    // Inserts a row without a key and looks at the number SQLite gives it. A number that Access
    // once gave to a row since deleted must not be given again, or old loans could point to a new
    // book.
    void nextKeyPastTheHighest()
    {
        QFETCH(QString, table);
        QFETCH(QString, key);
        // A copy for each table: the insert below would otherwise change m_small, which the other
        // tests read.
        const QString out = m_dir.filePath(QStringLiteral("key-%1.sqlite").arg(table));
        QFile::copy(m_small, out);
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(out).constData(), &db);
        // Gives -1 when there is no row, so a table missing from sqlite_sequence fails the
        // comparison with the highest key below.
        auto scalar = [&](const QString& sql) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
            qint64 v = -1;
            if (sqlite3_step(st) == SQLITE_ROW)
                v = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
            return v;
        };
        const qint64 highest = scalar(QStringLiteral("SELECT max(%1) FROM %2;").arg(key, table));
        // sqlite_sequence keeps the highest key ever given for each AUTOINCREMENT table. Both
        // numbers have to be read before the insert, which raises them.
        const qint64 given =
            scalar(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = '%1';").arg(table));
        QVERIFY(given >= highest);
        QCOMPARE(
            sqlite3_exec(
                db,
                QStringLiteral("INSERT INTO %1 DEFAULT VALUES;").arg(table).toUtf8().constData(),
                nullptr, nullptr, nullptr),
            SQLITE_OK);
        // SQLite takes the larger of the highest key present and the remembered one, plus 1. With
        // keys up to 13 and a remembered 20 the new key would be 21; with 13 and 13 it would be
        // 14.
        QCOMPARE(scalar(QStringLiteral("SELECT max(%1) FROM %2;").arg(key, table)),
                 std::max(highest, given) + 1);
        sqlite3_close(db);
    }

    // Each version of the Windows program's file: what the new file holds,
    // and what the version check of the next start does with it.
    void versions_data()
    {
        // The first three checks describe the file straight after the conversion, the last two
        // what the version check does with it. An empty message means that no text is looked for.
        // The number type is that of Buchnummer in the source: INTEGER without Info, DOUBLE in
        // 1600, VARCHAR(49) from 1620 on.
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("hasIsbn");
        QTest::addColumn<bool>("hasInfo");
        QTest::addColumn<QString>("numberType");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("message");
        using O = SchemaVersion::Outcome;
        QTest::newRow("1632") << "lesarie-1632.mdb" << true << true << "VARCHAR(49)"
                              << int(O::Continue) << QString();
        QTest::newRow("1631") << "lesarie-1631.mdb" << true << true << "VARCHAR(49)"
                              << int(O::Continue) << "ACHTUNG";
        QTest::newRow("1630") << "lesarie-1630.mdb" << true << true << "VARCHAR(49)"
                              << int(O::Continue) << "ACHTUNG";
        QTest::newRow("1620") << "lesarie-1620.mdb" << false << true << "VARCHAR(49)"
                              << int(O::Continue) << "ACHTUNG";
        QTest::newRow("1600") << "lesarie-1600.mdb" << false << true << "DOUBLE" << int(O::Continue)
                              << "ACHTUNG";
        QTest::newRow("without Info") << "lesarie-ohne-info.mdb" << false << false << "INTEGER"
                                      << int(O::Continue) << "ACHTUNG";
        // A file newer than the program and one with an empty version both end the program, but
        // with different messages, so the message column is what tells the two apart.
        QTest::newRow("1633") << "lesarie-1633.mdb" << true << true << "VARCHAR(49)"
                              << int(O::EndProgram) << "Wichtiger Hinweis";
        QTest::newRow("empty version")
            << "lesarie-leer-version.mdb" << true << true << "VARCHAR(49)" << int(O::EndProgram)
            << "Es trat ein Fehler auf";
    }
    // Runs in two stages: convert() must give a file with the schema of its source version, then
    // checkAndUpgrade() works on that file like on any older library of this program.
    void versions()
    {
        QFETCH(QString, file);
        QFETCH(bool, hasIsbn);
        QFETCH(bool, hasInfo);
        QFETCH(QString, numberType);
        QFETCH(int, outcome);
        QFETCH(QString, message);
        const QString jet = copy(file);
        const QByteArray before = digest(jet);
        // The new file needs the library's own name, because the connection string below is made
        // from the folder alone.
        const QString out = QFileInfo(jet).dir().filePath(QStringLiteral("Lesarie_DB.mdb"));
        const JetTakeover::Result r = JetTakeover::convert(jet, out);
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(digest(jet), before);
        QCOMPARE(
            storedValue(
                out,
                QStringLiteral(
                    "SELECT count(*) FROM pragma_table_info('Objekte') WHERE name = 'ISBNnr';"))
                .text,
            hasIsbn ? QStringLiteral("1") : QStringLiteral("0"));
        QCOMPARE(storedValue(
                     out, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'Info';"))
                     .text,
                 hasInfo ? QStringLiteral("1") : QStringLiteral("0"));
        QCOMPARE(
            storedValue(
                out,
                QStringLiteral(
                    "SELECT type FROM pragma_table_info('Objekte') WHERE name = 'Buchnummer';"))
                .text,
            numberType);

        // One "yes" stands ready for the upgrade question. Not every row leads to that question,
        // so this test does not ask whether all answers were used.
        ScriptedMessages messages;
        messages.answer(true);
        {
            // The block ends the life of the connection before storedValue() opens the file on its
            // own connection to look at the upgraded state.
            Database db(QStringLiteral("versions"));
            db.setConnectionString(
                Database::connectionString(QFileInfo(out).absolutePath() + QLatin1Char('/')));
            db.open();
            QCOMPARE(int(SchemaVersion::checkAndUpgrade(db, QStringLiteral("1632"), messages)),
                     outcome);
        }
        if (!message.isEmpty())
            QVERIFY2(messages.texts().join(QLatin1Char('\n')).contains(message),
                     qPrintable(messages.texts().join(QLatin1Char('\n'))));
        // Where the program ends, the file is not upgraded, so the values below hold only for the
        // rows that continue.
        if (outcome == int(SchemaVersion::Outcome::Continue)) {
            // Also true for the source without Info: the upgrade has to create the table and enter
            // the version.
            QCOMPARE(storedValue(out, QStringLiteral("SELECT Version FROM Info;")).text,
                     QStringLiteral("1632"));
            // Numbers typed as digits come back as those digits, as text
            // once the upgrade has made the book number a text.
            QCOMPARE(storedValue(out, QStringLiteral("SELECT typeof(Buchnummer) || ':' || "
                                                     "Buchnummer FROM Objekte WHERE ObjektID = 6;"))
                         .text,
                     QStringLiteral("text:2019001234"));
            // The sources with a numeric Buchnummer cannot hold "K-2021-017"; their book 8 has
            // 2021017 instead. After the upgrade this must be the text "2021017". A plain cast of
            // a DOUBLE would give "2021017.0", so this also checks how the upgrade turns numbers
            // into text.
            const bool numeric = numberType != QLatin1String("VARCHAR(49)");
            QCOMPARE(storedValue(out, QStringLiteral("SELECT Buchnummer FROM Objekte WHERE "
                                                     "ObjektID = 8;"))
                         .text,
                     numeric ? QStringLiteral("2021017") : QStringLiteral("K-2021-017"));
            // The person number must stay a floating-point number through the upgrade; quote()
            // would show an integer as 100 and a text as '100.0' with its apostrophes.
            QCOMPARE(storedValue(out, QStringLiteral("SELECT quote(PersonenNr) FROM Personen "
                                                     "WHERE PersonenID = 5;"))
                         .text,
                     QStringLiteral("100.0"));
            QCOMPARE(storedValue(out, QStringLiteral("SELECT Erfassungsdatum FROM Objekte WHERE "
                                                     "ObjektID = 9;"))
                         .text,
                     QStringLiteral("1899-12-29"));
            QCOMPARE(storedValue(
                         out, QStringLiteral("SELECT Buchnummer FROM Objekte WHERE ObjektID = 1;"))
                         .text,
                     QStringLiteral("1"));
        }
    }

    // The stored version, read before anything is written.
    void storedVersion_data()
    {
        // An empty version and a missing Info table both give an empty string. hasInfo tells them
        // apart, and it matters: the start-up refuses the first and offers to take over the
        // second.
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("hasInfo");
        QTest::addColumn<QString>("version");
        QTest::newRow("1632") << "lesarie-1632.mdb" << true << "1632";
        QTest::newRow("1633") << "lesarie-1633.mdb" << true << "1633";
        QTest::newRow("1600") << "lesarie-1600.mdb" << true << "1600";
        QTest::newRow("empty") << "lesarie-leer-version.mdb" << true << QString();
        QTest::newRow("without Info") << "lesarie-ohne-info.mdb" << false << QString();
    }
    void storedVersion()
    {
        QFETCH(QString, file);
        QFETCH(bool, hasInfo);
        QFETCH(QString, version);
        const JetTakeover::StoredVersion v = JetTakeover::storedVersion(copy(file));
        QVERIFY(v.readable);
        QCOMPARE(v.hasInfo, hasInfo);
        QCOMPARE(v.version, version);
    }

    // Files that cannot be taken over: a clear German sentence naming the
    // file, nothing written, the file unchanged.
    void refused_data()
    {
        // Each row names a part of the message that fits only its own cause, so a refusal for the
        // wrong reason fails too. The patched rows start from the good 1632 file, so the changed
        // header bytes are the only possible cause.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("patch"); // "", "ace", "encrypted", "password", "text"
        QTest::addColumn<QString>("says");
        QTest::newRow("another program's file")
            << "lesarie-fremd.mdb"
            << ""
            << "Es fehlen die Tabellen Personen, Transaktionen, Genre, Buchtyp, Ausleihtyp";
        QTest::newRow("written by Access, no library") << "access-testV2000.mdb"
                                                       << ""
                                                       << "anderen Programms";
        QTest::newRow("broken off") << "lesarie-abgeschnitten.mdb"
                                    << ""
                                    << "bricht nach";
        QTest::newRow("damaged pages") << "lesarie-beschaedigt.mdb"
                                       << ""
                                       << "beschädigt";
        QTest::newRow("ACE file") << "lesarie-1632.mdb"
                                  << "ace"
                                  << ".accdb";
        QTest::newRow("encrypted") << "lesarie-1632.mdb"
                                   << "encrypted"
                                   << "verschlüsselt";
        QTest::newRow("password") << "lesarie-1632.mdb"
                                  << "password"
                                  << "Kennwort";
        QTest::newRow("no database") << "README.md"
                                     << ""
                                     << "keine Datenbank von Microsoft Access";
    }
    // takeOverInto() must refuse before it touches anything. The copy already has the library's
    // name and lies in the target folder, the case in which a careless takeover would do the most
    // harm.
    void refused()
    {
        QFETCH(QString, file);
        QFETCH(QString, patch);
        QFETCH(QString, says);
        const QString jet = copy(file, QStringLiteral("Lesarie_DB.mdb"));
        // Reads the start of the copy, changes it in memory and writes the same number of bytes
        // back to the front, so the length and all the data behind it stay as they were. The block
        // closes the file, which puts the bytes on disk before the digest is taken.
        if (!patch.isEmpty()) {
            QFile f(jet);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray head = f.read(0x100);
            // Both format names have 15 characters, so the replacement moves none of the header
            // fields behind it.
            if (patch == QLatin1String("ace"))
                head.replace(4, 15, "Standard ACE DB");
            else if (patch == QLatin1String("encrypted"))
                head[0x3e] = char(head[0x3e] ^ 0x5a); // the key, under the header's RC4
            else if (patch == QLatin1String("password"))
                head[0x42] = char(head[0x42] ^ 0x41);
            f.seek(0);
            f.write(head);
        }
        // Taken after the patch, so "unchanged" refers to the file as the takeover gets to see it.
        const QByteArray before = digest(jet);
        const QString folder = QFileInfo(jet).absolutePath();
        const QStringList filesBefore = QDir(folder).entryList(QDir::Files);
        const JetTakeover::Result r = JetTakeover::takeOverInto(jet, folder);
        QVERIFY(!r.ok);
        QVERIFY2(r.message.contains(says), qPrintable(r.message));
        // The path appears in the separators of the platform, as the user knows it from the file
        // manager.
        QVERIFY2(r.message.contains(QDir::toNativeSeparators(jet)), qPrintable(r.message));
        QVERIFY(r.message.contains(QStringLiteral("Es wurde nichts geschrieben")));
        QCOMPARE(digest(jet), before);
        // Compared with the plain folder list and not with filesIn(): a refused file must not even
        // leave a lock file behind.
        QCOMPARE(QDir(folder).entryList(QDir::Files), filesBefore);
        // refusal() must object to the same file when it is asked alone, because callers can use
        // it to check a file without starting a takeover.
        QCOMPARE(JetTakeover::refusal(jet).isEmpty(), false);
    }

    // In the library folder: the new file takes the name, the original is
    // kept beside it, byte for byte.
    void takeOverInPlace()
    {
        const QString jet =
            copy(QStringLiteral("lesarie-1632.mdb"), QStringLiteral("Lesarie_DB.mdb"));
        const QByteArray before = digest(jet);
        const QString folder = QFileInfo(jet).absolutePath();
        // A fixed time is passed in because it becomes part of the kept file's name. With the
        // current time the name could not be predicted here.
        const QDateTime when(QDate(2026, 3, 14), QTime(9, 26, 53));
        const JetTakeover::Result r = JetTakeover::takeOverInto(jet, folder, when);
        QVERIFY2(r.ok, qPrintable(r.message));
        const QString kept =
            QDir(folder).filePath(QStringLiteral("Lesarie_DB_Windows_2026-03-14_09-26-53.mdb"));
        QCOMPARE(r.keptOriginal, kept);
        QCOMPARE(digest(kept), before);
        // The path is the same as before, but the file behind it is now the new library; the Jet
        // file lives on under the kept name.
        QVERIFY(!JetHeader::isJetOrAce(jet));
        QCOMPARE(storedValue(jet, QStringLiteral("SELECT count(*) FROM Objekte;")).text,
                 QStringLiteral("13"));
        // Exactly the library and the kept original: no temporary file of the conversion may
        // remain.
        QCOMPARE(filesIn(folder).size(), 2);
    }

    // A library file of this program in the target folder is never replaced.
    void neverReplacesALibrary()
    {
        const QString jet = copy(QStringLiteral("lesarie-1632.mdb"));
        const QString folder = QFileInfo(jet).absolutePath();
        // The target name is taken by a real library while the Jet file keeps its own name beside
        // it, so the two cannot be confused.
        QFile::copy(m_small, QDir(folder).filePath(QStringLiteral("Lesarie_DB.mdb")));
        const QByteArray before = digest(QDir(folder).filePath(QStringLiteral("Lesarie_DB.mdb")));
        const JetTakeover::Result r = JetTakeover::takeOverInto(jet, folder);
        QVERIFY(!r.ok);
        QVERIFY(r.message.contains(QStringLiteral("nicht ersetzt")));
        QCOMPARE(digest(QDir(folder).filePath(QStringLiteral("Lesarie_DB.mdb"))), before);
    }

    // Uses the large file because the conversion has to be well under way when it is stopped; the
    // small library would be finished before the limit.
    void cancelLeavesNothing()
    {
        const QString jet =
            copy(QStringLiteral("lesarie-gross.mdb"), QStringLiteral("Lesarie_DB.mdb"));
        const QString folder = QFileInfo(jet).absolutePath();
        const QByteArray before = digest(jet);
        // The callback cancels by returning false. It agrees as long as fewer than 10000 rows are
        // done, so the stop comes at a point where part of the new file has been written.
        const JetTakeover::Result r = JetTakeover::takeOverInto(
            jet, folder, QDateTime::currentDateTime(),
            [](const QString&, qint64 done, qint64) { return done < 10000; });
        QVERIFY(!r.ok);
        QVERIFY(r.cancelled);
        // Neither the half-made file nor a renamed original may remain, and r.cancelled lets
        // callers tell the user's wish from a failure.
        QCOMPARE(filesIn(folder), QStringList{QStringLiteral("Lesarie_DB.mdb")});
        QCOMPARE(digest(jet), before);
    }

    // The row counts are those of the fixture: 72000 rows in the three main tables, so rows spread
    // over many pages of the file must all be found.
    void largeLibrary()
    {
        const QString jet = copy(QStringLiteral("lesarie-gross.mdb"));
        const QString out = QFileInfo(jet).dir().filePath(QStringLiteral("neu.sqlite"));
        const JetTakeover::Result r = JetTakeover::convert(jet, out);
        QVERIFY2(r.ok, qPrintable(r.message));
        QHash<QString, qint64> rows;
        for (const auto& c : r.counts)
            rows.insert(c.table, c.target);
        QCOMPARE(rows.value(QStringLiteral("Objekte")), 20000);
        QCOMPARE(rows.value(QStringLiteral("Personen")), 2000);
        QCOMPARE(rows.value(QStringLiteral("Transaktionen")), 50000);
    }

    // The start-up question in the library folder.
    void startupQuestion_data()
    {
        // Where no takeover is possible no question is asked, so no answer is queued (-1). A
        // foreign file gives StartupEnded, unlike the EndProgram of a declined question or an
        // unsuitable version.
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("answers"); // -1: no question, 0: Abbrechen, 1: OK
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("takenOver");
        QTest::addColumn<QString>("says");
        using O = ForeignLibrary::Outcome;
        QTest::newRow("OK") << "lesarie-1632.mdb" << 1 << int(O::TakenOver) << true
                            << "ist übernommen";
        QTest::newRow("Abbrechen") << "lesarie-1632.mdb" << 0 << int(O::EndProgram) << false
                                   << "Wollen Sie die Bibliothek übernehmen?";
        // The question names the version of the file, read before anything is written; a file
        // without Info is described as older than 1600.
        QTest::newRow("older version, OK")
            << "lesarie-1600.mdb" << 1 << int(O::TakenOver) << true << "Datenbankversion 1600";
        QTest::newRow("without Info")
            << "lesarie-ohne-info.mdb" << 1 << int(O::TakenOver) << true << "vor 1600";
        QTest::newRow("newer program")
            << "lesarie-1633.mdb" << -1 << int(O::EndProgram) << false << "Wichtiger Hinweis";
        QTest::newRow("no version") << "lesarie-leer-version.mdb" << -1 << int(O::EndProgram)
                                    << false << "Es trat ein Fehler auf";
        QTest::newRow("another program")
            << "lesarie-fremd.mdb" << -1 << int(O::StartupEnded) << false << "anderen Programms";
    }
    void startupQuestion()
    {
        QFETCH(QString, file);
        QFETCH(int, answers);
        QFETCH(int, outcome);
        QFETCH(bool, takenOver);
        QFETCH(QString, says);
        const QString jet = copy(file, QStringLiteral("Lesarie_DB.mdb"));
        const QByteArray before = digest(jet);
        ScriptedMessages messages;
        if (answers >= 0)
            messages.answer(answers == 1);
        const auto o = JetStartup::offerTakeover(jet, QStringLiteral("1632"), messages, nullptr);
        QCOMPARE(int(o), outcome);
        // Shows that the question was really put: a takeover without asking would leave the queued
        // answer unused.
        QVERIFY(messages.allAnswersUsed());
        QVERIFY2(messages.texts().join(QLatin1Char('\n')).contains(says),
                 qPrintable(messages.texts().join(QLatin1Char('\n'))));
        // After an OK the library and the kept original lie in the folder. In all other cases the
        // Jet file must be there alone and unchanged.
        const QStringList files = filesIn(QFileInfo(jet).absolutePath());
        if (takenOver) {
            QVERIFY(!JetHeader::isJetOrAce(jet));
            QCOMPARE(files.size(), 2);
        } else {
            QCOMPARE(digest(jet), before);
            QCOMPARE(files, QStringList{QStringLiteral("Lesarie_DB.mdb")});
        }
    }

    // An SQLite library in place is the normal start, so the check must pass it on as NotForeign
    // without showing a single message.
    void startupLeavesOtherFilesAlone()
    {
        ScriptedMessages messages;
        QCOMPARE(int(JetStartup::offerTakeover(m_small, QStringLiteral("1632"), messages, nullptr)),
                 int(ForeignLibrary::Outcome::NotForeign));
        QVERIFY(messages.shown().isEmpty());
    }

    // Names starting with "@" stand for paths that exist only once the test runs; command() fills
    // them in. Exit code 2 means wrong arguments, 1 a refused file and 0 a finished takeover.
    void command_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("no file") << QStringList{QStringLiteral("--uebernehmen")} << 2;
        QTest::newRow("unknown option")
            << QStringList{QStringLiteral("--uebernehmen"), QStringLiteral("x.mdb"),
                           QStringLiteral("--quatsch")}
            << 2;
        QTest::newRow("foreign file")
            << QStringList{QStringLiteral("--uebernehmen"), QStringLiteral("@fremd")} << 1;
        QTest::newRow("into a folder")
            << QStringList{QStringLiteral("--uebernehmen"), QStringLiteral("@1632"),
                           QStringLiteral("--ziel"), QStringLiteral("@ziel")}
            << 0;
    }
    void command()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        const QString target = m_dir.filePath(QStringLiteral("ziel-%1").arg(++m_copies));
        QDir().mkpath(target);
        const QString small = copy(QStringLiteral("lesarie-1632.mdb"));
        // Changes the fetched list in place. The foreign file is copied only for the row that
        // needs it, while the small one is always there, so that its digest can be compared in
        // each row.
        for (QString& a : arguments) {
            if (a == QLatin1String("@fremd"))
                a = copy(QStringLiteral("lesarie-fremd.mdb"));
            else if (a == QLatin1String("@1632"))
                a = small;
            else if (a == QLatin1String("@ziel"))
                a = target;
        }
        // The command expects the program's name in front, as in the argument list of a running
        // program.
        arguments.prepend(QStringLiteral("Lesarie"));
        const QByteArray before = digest(small);
        QString o, e;
        QTextStream out(&o), err(&e);
        QCOMPARE(JetStartup::run(arguments, out, err), exitCode);
        QCOMPARE(digest(small), before);
        if (exitCode == 0) {
            QCOMPARE(storedValue(QDir(target).filePath(QStringLiteral("Lesarie_DB.mdb")),
                                 QStringLiteral("SELECT count(*) FROM Personen;"))
                         .text,
                     QStringLiteral("5"));
            QCOMPARE(filesIn(target).size(), 2);
        } else {
            // A failed call must say something on the error stream and leave the target folder
            // entirely empty, the lock file included.
            QVERIFY(!e.isEmpty());
            QVERIFY(QDir(target).entryList(QDir::Files).isEmpty());
        }
    }

    // Straight onto a server: the Jet file is taken over first, then moved
    // (and brought up to date on the way); the Jet file stays as it was.
    void moveToServer_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("1632") << "lesarie-1632.mdb";
        QTest::newRow("1620, brought up to date") << "lesarie-1620.mdb";
    }
    void moveToServer()
    {
        if (!TestLibrary::serverRun())
            QSKIP("needs the PostgreSQL test server");
        QFETCH(QString, file);
        ServerSettings s;
        s.host = qEnvironmentVariable("PGHOST");
        s.port = qEnvironmentVariableIntValue("PGPORT");
        s.user = qEnvironmentVariable("PGUSER");
        // The name is unique, so parallel runs on one server do not meet. The Id128 form has 32
        // hexadecimal digits without braces or hyphens, so the name needs no quotes in SQL, and
        // its 44 characters stay below PostgreSQL's limit of 63 for names.
        s.name = QStringLiteral("lesarie_jet_") + QUuid::createUuid().toString(QUuid::Id128);
        // template0 is needed because PostgreSQL refuses an encoding that differs from that of the
        // default template; it also makes sure that the new database is empty.
        execOnTestServer(
            QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8' TEMPLATE template0;").arg(s.name));
        const QString jet = copy(file);
        const QByteArray before = digest(jet);
        // The transfer command learns here how to recognise a Jet file and how to convert it. The
        // setting is static and outlives this test, so restoreTakesTheFileOver() sets it as well
        // and does not depend on this one having run.
        ForeignLibrary::setConverter(JetHeader::isJetOrAce, JetStartup::convertForServer);
        QString o, e;
        QTextStream out(&o), err(&e);
        const int code = ServerTransferCommand::run(
            {QStringLiteral("Lesarie"), QStringLiteral("--auf-server"), QStringLiteral("--datei"),
             jet, QStringLiteral("--server"), s.host, QStringLiteral("--port"),
             QString::number(s.port), QStringLiteral("--name"), s.name,
             QStringLiteral("--benutzer"), s.user},
            {}, QStringLiteral("1632"), out, err);
        out.flush();
        err.flush();
        QString titles;
        {
            // The inner block destroys the connection object and the query before
            // removeDatabase(), which must not be called while either is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), s.name);
            db.setHostName(s.host);
            db.setPort(s.port);
            db.setUserName(s.user);
            db.setDatabaseName(s.name);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("SELECT titel FROM objekte WHERE objektid = 13;")));
            if (q.next())
                titles = q.value(0).toString();
        }
        QSqlDatabase::removeDatabase(s.name);
        // Dropped before the results are checked, because a failing check returns from the
        // function at once and would leave the database on the server. FORCE ends connections that
        // may still be open.
        execOnTestServer(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE);").arg(s.name));
        QVERIFY2(code == 0, qPrintable(e + o));
        // Book 13 has characters outside Windows-1252, so its title tests the whole way from Jet
        // over SQLite to the server's UTF-8.
        QCOMPARE(titles, QStringLiteral("Ω und ж und 漢字"));
        QCOMPARE(digest(jet), before);
    }

    // Start-up with the Windows program's file in the library folder, as
    // the program entry wires it: the takeover question, then the upgrade
    // question of the older version, then the lists of the new library.
    void startupTakesOverAndUpgrades()
    {
        if (TestLibrary::serverRun())
            QSKIP("the library folder's file is a file-library matter");
        // Declared before the form, so it is destroyed after it: the folder and APPDATA must last
        // as long as the form uses them.
        TestLibrary lib;
        QVERIFY(lib.isValid());
        FormRun run;
        writeIni(lib);
        // QFile::copy() does not overwrite an existing file, so the fresh library of TestLibrary
        // has to go first.
        QFile::remove(lib.dbPath());
        QVERIFY(QFile::copy(fixture(QStringLiteral("lesarie-1620.mdb")), lib.dbPath()));
        QFile::setPermissions(lib.dbPath(), QFile::ReadOwner | QFile::WriteOwner);
        const QByteArray before = digest(lib.dbPath());
        // The same hook that the program entry sets. The lambda reads run.messages and run.form at
        // the time of the call, so run must outlive the start.
        run.form->setForeignLibraryTakeover(
            [&run](const QString& file, const std::function<void()>& beforeAsking) {
                return JetStartup::offerTakeover(file, QStringLiteral("1632"), run.messages,
                                                 run.form.get(), beforeAsking);
            });
        // Answers are used up in the order they are queued: first the takeover question, then the
        // upgrade question.
        run.messages.answer(true); // take it over
        run.messages.answer(true); // the upgrade from 1620
        QVERIFY2(run.start(), qPrintable(run.messages.texts().join(QLatin1Char('\n'))));
        // The order of the messages proves the order of the steps: question, report of the
        // finished takeover, then the warning before the upgrade. An upgrade before the takeover
        // would meet a file SQLite cannot read.
        const QStringList texts = run.messages.texts();
        QVERIFY2(texts.size() >= 3, qPrintable(texts.join(QLatin1Char('\n'))));
        QVERIFY(texts[0].contains(QStringLiteral("Datei der Lesarie für Windows")));
        QVERIFY(texts[1].contains(QStringLiteral("ist übernommen")));
        QVERIFY(texts[2].startsWith(QStringLiteral("ACHTUNG")));
        QCOMPARE(
            run.form->database().scalar(QStringLiteral("SELECT Version FROM Info;")).toString(),
            QStringLiteral("1632"));
        QCOMPARE(
            run.form->database().scalar(QStringLiteral("SELECT count(*) FROM Objekte;")).toInt(),
            13);
        // Here the takeover uses the current time, so the kept file is found by its pattern;
        // exactly one must match.
        const QStringList kept =
            QDir(lib.folder()).entryList({QStringLiteral("Lesarie_DB_Windows_*.mdb")});
        QCOMPARE(kept.size(), 1);
        QCOMPARE(digest(QDir(lib.folder()).filePath(kept.first())), before);
    }

    // "Datensicherung zurückspielen" with the Windows program's file as the
    // backup: it is taken over first and then put in place of the library.
    void restoreTakesTheFileOver()
    {
        // The restore accepts a Jet file only through this converter. It is set here so that the
        // test also works when run alone.
        ForeignLibrary::setConverter(JetHeader::isJetOrAce, JetStartup::convertForServer);
        TestLibrary lib;
        QVERIFY(lib.isValid());
        writeIni(lib);
        Database& live = lib.database();
        // A folder of its own stands for the backup medium, apart from the library. The file there
        // is only read, so it must keep its digest.
        QTemporaryDir media;
        const QString jet = media.filePath(QStringLiteral("Lesarie_DB.mdb"));
        QVERIFY(QFile::copy(fixture(QStringLiteral("lesarie-1632.mdb")), jet));
        QFile::setPermissions(jet, QFile::ReadOwner | QFile::WriteOwner);
        const QByteArray before = digest(jet);
        ScriptedMessages messages;
        // The chosen folder and the "yes" have to be queued before run(), which shows its dialogs
        // and waits for no one.
        messages.answerFile(media.path());
        messages.answer(true);
        QVERIFY2(BackupRestore::run(messages, live, lib.iniPath()),
                 qPrintable(messages.texts().join(QLatin1Char('\n'))));
        QCOMPARE(digest(jet), before);
        // Asked on the same Database object that was open before the restore, so this also shows
        // that the connection works again and sees the new content.
        QCOMPARE(live.scalar(QStringLiteral("SELECT count(*) FROM Objekte;")).toInt(), 13);
        QCOMPARE(live.scalar(QStringLiteral("SELECT Titel FROM Objekte WHERE ObjektID = 13;"))
                     .toString(),
                 QStringLiteral("Ω und ж und 漢字"));
        // All 29 loans are there, including number 29, whose book 999 does not exist.
        QCOMPARE(live.scalar(QStringLiteral("SELECT count(*) FROM Transaktionen;")).toInt(), 29);
    }

    // The progress bar over the window, and its "Abbruch": nothing written,
    // the file as it was.
    void progressBarCancels()
    {
        // The large file again, so that the progress bar is up long enough for the timer to find
        // it.
        const QString jet =
            copy(QStringLiteral("lesarie-gross.mdb"), QStringLiteral("Lesarie_DB.mdb"));
        const QByteArray before = digest(jet);
        QWidget window;
        ScriptedMessages messages;
        messages.answer(true);
        QString buttonText;
        QTimer press;
        press.setInterval(0);
        // With an interval of 0 the timer fires whenever events are handled, so it gets its turn
        // while the takeover runs inside offerTakeover(). It finds the bar as a child of the
        // window, which is why a real window is passed as parent here.
        QObject::connect(&press, &QTimer::timeout, &window, [&] {
            auto* bar = window.findChild<QProgressDialog*>();
            if (!bar)
                return;
            if (auto* b = bar->findChild<QPushButton*>())
                buttonText = b->text();
            // Waits until the bar has moved, so the cancel hits a conversion in progress and not
            // one that has yet to start. Stopping the timer keeps it from cancelling a second
            // time.
            if (bar->value() > 0) {
                bar->cancel();
                press.stop();
            }
        });
        press.start();
        const auto o = JetStartup::offerTakeover(jet, QStringLiteral("1632"), messages, &window);
        // After a cancel the library folder still holds only the Jet file, which this program
        // cannot open as a library, so the start ends as it does after "Abbrechen".
        QCOMPARE(int(o), int(ForeignLibrary::Outcome::EndProgram));
        QCOMPARE(buttonText, QStringLiteral("Abbruch"));
        QVERIFY2(messages.texts().last().contains(QStringLiteral("abgebrochen")),
                 qPrintable(messages.texts().join(QLatin1Char('\n'))));
        QCOMPARE(digest(jet), before);
        QCOMPARE(filesIn(QFileInfo(jet).absolutePath()),
                 QStringList{QStringLiteral("Lesarie_DB.mdb")});
        // The bar must be gone with the takeover and not linger as a hidden child of the window.
        QVERIFY(!window.findChild<QProgressDialog*>());
    }

    // Another desk that has the library open (its shared lock) keeps the
    // takeover from replacing the file under it.
    void waitsForNoOtherDesk()
    {
        const QString jet =
            copy(QStringLiteral("lesarie-1632.mdb"), QStringLiteral("Lesarie_DB.mdb"));
        const QByteArray before = digest(jet);
        // Lives until the end of the function, so the shared lock is held during the whole
        // takeover attempt.
        LibraryLock otherDesk(jet);
        QString error;
        QCOMPARE(otherDesk.lockShared(0, &error), LibraryLock::Result::Locked);
        const JetTakeover::Result r = JetTakeover::takeOverInto(jet, QFileInfo(jet).absolutePath());
        QVERIFY(!r.ok);
        QVERIFY2(r.message.contains(QStringLiteral("an einem anderen Arbeitsplatz")),
                 qPrintable(r.message));
        QCOMPARE(digest(jet), before);
        // The lock file exists here, made by the other desk, and filesIn() leaves it out. Neither
        // a new library nor a renamed original may have appeared.
        QCOMPARE(filesIn(QFileInfo(jet).absolutePath()),
                 QStringList{QStringLiteral("Lesarie_DB.mdb")});
    }
};

// Also creates the application object, which the window, the form and the progress bar need. The
// .moc file is included below because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_MAIN(TestJetTakeover)
#include "tst_jettakeover.moc"
