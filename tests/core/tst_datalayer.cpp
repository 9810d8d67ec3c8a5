// The parts of the data layer below DataSet: values and placeholders, the
// row store, the filter's matching, the writer's statements, and the
// backend of the run's database (a file, or a server in the -postgresql run),
// and the connection of its own that work on a file opens (FileConnection).

#include "DataSet.h"
#include "Database.h"
#include "DbError.h"
#include "FileConnection.h"
#include "RecordKeys.h"
#include "RowFilter.h"
#include "RowStore.h"
#include "RowWriter.h"
#include "SqlBackend.h"
#include "SqlValue.h"
#include "TestLibrary.h"
#include "TextCompare.h"
#include "ValueFolding.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <memory>

// Checks the data layer from single values up to whole connections, each test slot standing on its
// own. A slot with a _data partner runs once per row of the table its partner fills, fetching the
// columns by name. The first tests call conversion and statement-building functions or fill a
// local RowStore, without asking the database for anything. The middle ones go through backend()
// into the library's database, which may be a file or a server, so they hold for both or branch on
// onServer(). The last ones leave that library alone and open FileConnection objects on files in a
// temporary folder.
class TstDataLayer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function and before every data row of one, so no test
    // sees rows another has inserted. If it fails, the test function is not run.
    void init();
    void cleanup();

    void valueKinds_data();
    void valueKinds();
    void numberedPlaceholders_data();
    void numberedPlaceholders();
    void rowStoreKeepsValues_data();
    void rowStoreKeepsValues();
    void filterMatches_data();
    void filterMatches();
    void writerStatements();
    void storedDates_data();
    void storedDates();
    void recordKeys_data();
    void recordKeys();

    void fetchWithBoundValues();
    void boundValuesAreNeverText();
    void fetchRowKeepsTransaction();
    void insertAnswersKey();
    void updateOfMissingRow();
    void batchNamesFailedRun_data();
    void batchNamesFailedRun();
    void savepoints();
    void pagesCopiedIntoAndFromAFile_data();
    void pagesCopiedIntoAndFromAFile();
    void listReopensWithItsValues();

    void fileConnectionOpens_data();
    void fileConnectionOpens();
    void fileConnectionKeepsRawValues();
    void fileConnectionCollation_data();
    void fileConnectionCollation();
    void fileConnectionCopiesPages_data();
    void fileConnectionCopiesPages();
    void borrowedConnectionStaysOpen();

private:
    // Goes through m_lib on each call, so it can be used only between init() and cleanup().
    SqlBackend& backend() { return m_lib->database().sqlBackend(); }
    std::unique_ptr<TestLibrary> m_lib;
};

void TstDataLayer::init()
{
    m_lib = std::make_unique<TestLibrary>();
    QVERIFY(m_lib->isValid());
}

void TstDataLayer::cleanup()
{
    // Drops the old library before init() builds the next. Without this the assignment in init()
    // would construct the new one while the old one is still alive.
    m_lib.reset();
}

void TstDataLayer::valueKinds_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("kind");
    using K = SqlValue::Kind;
    QTest::newRow("invalid") << QVariant() << int(K::Null);
    // This variant has a type but holds a null QString; it must count as Null just like the
    // variant without a type. Compare "empty text" below, which is a real value.
    QTest::newRow("null text") << QVariant(QMetaType::fromType<QString>()) << int(K::Null);
    QTest::newRow("bool") << QVariant(true) << int(K::Integer);
    QTest::newRow("int") << QVariant(7) << int(K::Integer);
    // The cast comes before the shift, since 1 << 40 does not fit a 32-bit int. The value has to
    // stay an Integer beyond that range.
    QTest::newRow("longlong") << QVariant(qlonglong(1) << 40) << int(K::Integer);
    QTest::newRow("double") << QVariant(2.5) << int(K::Real);
    // The length is given because the first byte is zero; without it QByteArray would stop there
    // and be empty.
    QTest::newRow("bytes") << QVariant(QByteArray("\0x", 2)) << int(K::Blob);
    QTest::newRow("date") << QVariant(QDate(2026, 12, 15)) << int(K::Date);
    QTest::newRow("empty text") << QVariant(QString("")) << int(K::Text);
    QTest::newRow("text") << QVariant(QStringLiteral("Müller")) << int(K::Text);
}

void TstDataLayer::valueKinds()
{
    QFETCH(QVariant, value);
    QFETCH(int, kind);
    QCOMPARE(int(SqlValue::kindOf(value)), kind);
}

void TstDataLayer::numberedPlaceholders_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("numbered");
    QTest::newRow("none") << "SELECT 1;"
                          << "SELECT 1;";
    QTest::newRow("two") << "SELECT a FROM t WHERE a = ? AND b < ?;"
                         << "SELECT a FROM t WHERE a = $1 AND b < $2;";
    // A question mark inside a string literal or a quoted name is text. It is neither replaced nor
    // counted, so the real placeholder is still $1 and not $3.
    QTest::newRow("in a literal") << "SELECT '?', \"wer?\" FROM t WHERE a = ?;"
                                  << "SELECT '?', \"wer?\" FROM t WHERE a = $1;";
    // The doubled quote belongs to the literal, so the question mark after it is still text and
    // only the one behind the closing quote is numbered.
    QTest::newRow("doubled quotes") << "SELECT 'it''s ?' WHERE a = ?"
                                    << "SELECT 'it''s ?' WHERE a = $1";
    // The comment ends at the line break: the question mark before it stays, the one on the next
    // line becomes $1.
    QTest::newRow("comment") << "SELECT a -- was ist ?\nFROM t WHERE a = ?"
                             << "SELECT a -- was ist ?\nFROM t WHERE a = $1";
    // A literal that never ends reaches to the end of the statement, which comes back unchanged.
    QTest::newRow("unclosed literal") << "SELECT '?"
                                      << "SELECT '?";
}

void TstDataLayer::numberedPlaceholders()
{
    QFETCH(QString, sql);
    QFETCH(QString, numbered);
    QCOMPARE(SqlValue::numberedPlaceholders(sql), numbered);
}

// The two lists differ only where the store changes the type: a QDate comes back as ISO text and
// true as the integer 1. The byte arrays begin with a zero byte, so a store that measured them as
// C strings would lose them.
void TstDataLayer::rowStoreKeepsValues_data()
{
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QVariantList>("stored");
    QTest::newRow("all kinds") << QVariantList{qlonglong(-5), 2.25, QStringLiteral("Straße"),
                                               QByteArray("\0\1", 2), QVariant()}
                               << QVariantList{qlonglong(-5), 2.25, QStringLiteral("Straße"),
                                               QByteArray("\0\1", 2), QVariant()};
    // Null and empty text stay apart; a date is kept as the library keeps it.
    QTest::newRow("null and empty")
        << QVariantList{QVariant(), QString(""), QDate(2024, 2, 29), true, QVariant()}
        << QVariantList{QVariant(), QString(""), QStringLiteral("2024-02-29"), qlonglong(1),
                        QVariant()};
}

void TstDataLayer::rowStoreKeepsValues()
{
    QFETCH(QVariantList, values);
    QFETCH(QVariantList, stored);
    RowStore rows;
    rows.reset(int(values.size()), false);
    // Enough rows to fill more than one block of the store.
    for (int i = 0; i < 3000; ++i)
        rows.append(rows.write(values));
    QCOMPARE(rows.size(), std::size_t(3000));
    // The first, a middle and the last row are read after all 3000 were appended, so values
    // written early must have survived the store's growth.
    for (std::size_t i : {std::size_t(0), std::size_t(1499), std::size_t(2999)}) {
        const QVariantList got = rows.values(rows.at(i));
        QCOMPARE(got.size(), stored.size());
        // Validity is compared apart from the value, so that a Null and an empty text can't pass
        // for each other.
        for (int c = 0; c < got.size(); ++c) {
            QCOMPARE(got.at(c).isValid(), stored.at(c).isValid());
            QCOMPARE(got.at(c), stored.at(c));
        }
    }
    // Column 1 holds a value in both data rows, 2.25 in one and an empty text in the other, so the
    // view must not call it Null in either.
    QCOMPARE(rows.view(rows.at(0), 1).type == RowStore::Null, !stored.at(1).isValid());
    rows.clear(true);
    QVERIFY(rows.empty());
}

void TstDataLayer::filterMatches_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("equals");
    QTest::addColumn<QList<int>>("matches");
    // Rows: "Der Hobbit", "hobbit", Null, "", "Kafka" with the Kelvin sign,
    // the number 12, "Straße".
    QTest::newRow("contains, any case") << "HOBBIT" << false << QList<int>{0, 1};
    // Row 0, "Der Hobbit", contains the text but is longer, so only row 1 equals it.
    QTest::newRow("equals, any case") << "Hobbit" << true << QList<int>{1};
    // Every text contains the empty one, but row 2 is Null and has no text at all.
    QTest::newRow("empty contains all but Null") << "" << false << QList<int>{0, 1, 3, 4, 5, 6};
    QTest::newRow("empty equals empty") << "" << true << QList<int>{3};
    // The Kelvin sign U+212A folds to a plain k, so a search typed on a normal keyboard finds row
    // 4.
    QTest::newRow("folded sign") << "kafka" << true << QList<int>{4};
    QTest::newRow("number as shown") << "12" << true << QList<int>{5};
    // Rows 0 and 1 end and begin so that their texts, laid end to end and folded, would contain
    // "hobbithobbit". A match must lie within one cell, so nothing is found.
    QTest::newRow("never across cells") << "hobbithobbit" << false << QList<int>{};
    QTest::newRow("sharp s") << "STRAßE" << false << QList<int>{6};
}

void TstDataLayer::filterMatches()
{
    QFETCH(QString, text);
    QFETCH(bool, equals);
    QFETCH(QList<int>, matches);
    RowStore rows;
    rows.reset(1, false);
    for (const QVariant& v :
         {QVariant(QStringLiteral("Der Hobbit")), QVariant("hobbit"), QVariant(),
          QVariant(QString("")), QVariant(QStringLiteral("\u212Aafka")), QVariant(qlonglong(12)),
          QVariant(QStringLiteral("Straße"))})
        rows.append(rows.write(QVariantList{v}));
    // The matches arrive as row indexes and are compared as a list, so their ascending order
    // counts too.
    RowFilter filter;
    std::vector<int> got;
    // The function passed in answers an empty text for the Null of row 2 as well as for the empty
    // text of row 3. The two can therefore be told apart only by what the store itself holds, not
    // by the shown text.
    filter.select(
        rows, 0, true, [&](RowStore::Row r) { return rows.value(r, 0).toString(); }, text,
        equals ? RowFilter::Kind::Equals : RowFilter::Kind::Contains, got);
    QCOMPARE(QList<int>(got.begin(), got.end()), matches);
}

void TstDataLayer::writerStatements()
{
    // Names are always put in double quotes, which keeps their case and lets umlauts through; the
    // values appear only as placeholders.
    QCOMPARE(RowWriter::insertStatement("Objekte", {"Titel", "Buchqualität"}),
             "INSERT INTO \"Objekte\" (\"Titel\", \"Buchqualität\") VALUES (?, ?);");
    // SQL has no insert with an empty column list, so a row without any given value needs this
    // form.
    QCOMPARE(RowWriter::insertStatement("Objekte", {}), "INSERT INTO \"Objekte\" DEFAULT VALUES;");
    // The key's placeholder comes last, so its value has to be bound after those of the columns.
    QCOMPARE(RowWriter::updateStatement("Objekte", {"Titel"}, "ObjektID"),
             "UPDATE \"Objekte\" SET \"Titel\" = ? WHERE \"ObjektID\" = ?;");
    // A double quote inside a name is doubled, so the name a"b can't end its own quoting early.
    QCOMPARE(RowWriter::deleteStatement("a\"b", "ID"), "DELETE FROM \"a\"\"b\" WHERE \"ID\" = ?;");
    // The list's statement becomes a subquery, where a semicolon would be a syntax error, so all
    // trailing semicolons and blanks are cut off. Its own placeholders stand before the key's: the
    // list's values are bound first, then the key.
    QCOMPARE(RowWriter::rowByKeyStatement("SELECT * FROM t WHERE a = ?; ;", "ID"),
             "SELECT * FROM (SELECT * FROM t WHERE a = ?) AS lesarie_row WHERE \"ID\" = ?;");
}

void TstDataLayer::storedDates_data()
{
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QVariant>("stored");
    // The day comes first: 1.2.2024 is the first of February, and the stored form pads both parts
    // with zeros.
    QTest::newRow("german") << QVariant("1.2.2024") << QVariant("2024-02-01");
    QTest::newRow("iso") << QVariant("2024-02-29") << QVariant("2024-02-29");
    QTest::newRow("date") << QVariant(QDate(2023, 12, 24)) << QVariant("2023-12-24");
    // Text of nothing but blanks is stored as Null, not as an empty text.
    QTest::newRow("empty is Null") << QVariant("  ") << QVariant();
    // There is no 30 February, so the text is neither moved to a neighbouring day nor dropped.
    QTest::newRow("no such day kept as typed") << QVariant("30.2.2024") << QVariant("30.2.2024");
}

void TstDataLayer::storedDates()
{
    QFETCH(QVariant, input);
    QFETCH(QVariant, stored);
    const QVariant got = ValueFolding::storedDate(input);
    // Checked first because an invalid variant and an empty text both give "" from toString().
    QCOMPARE(got.isValid(), stored.isValid());
    if (stored.isValid())
        QCOMPARE(got.toString(), stored.toString());
    // The way back for display: ISO text becomes a German date with two-digit day and month, and
    // text that is no date is shown unchanged.
    QCOMPARE(ValueFolding::displayDate("2024-02-01"), "01.02.2024");
    QCOMPARE(ValueFolding::displayDate("kein Datum"), "kein Datum");
}

void TstDataLayer::recordKeys_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qlonglong>("key");
    QTest::newRow("integer") << QVariant(qlonglong(42)) << false << true << qlonglong(42);
    // A real without a fraction is accepted as a key: 7.0 becomes 7, while 7.5 further down is
    // refused rather than rounded.
    QTest::newRow("whole real") << QVariant(7.0) << false << true << qlonglong(7);
    // Blanks around the number are ignored, but "12a" below is refused as a whole and not read as
    // 12.
    QTest::newRow("text") << QVariant(" 15 ") << false << true << qlonglong(15);
    // Empty and invalid are separate answers. A missing key is both empty and not valid; a wrong
    // one such as 7.5 is not valid but not empty either, so a caller can tell the two cases apart.
    QTest::newRow("Null") << QVariant() << true << false << qlonglong(0);
    QTest::newRow("empty text") << QVariant("") << true << false << qlonglong(0);
    QTest::newRow("broken real") << QVariant(7.5) << false << false << qlonglong(0);
    QTest::newRow("no number") << QVariant("12a") << false << false << qlonglong(0);
}

// A key read from a list or a desk's field: missing, wrong, or a number.
void TstDataLayer::recordKeys()
{
    QFETCH(QVariant, value);
    QFETCH(bool, empty);
    QFETCH(bool, valid);
    QFETCH(qlonglong, key);
    const BookKey k = BookKey::fromValue(value);
    QCOMPARE(k.isEmpty(), empty);
    QCOMPARE(k.isValid(), valid);
    if (valid) {
        QCOMPARE(k.value(), key);
        QCOMPARE(k.bound(), QVariant(key));
        QCOMPARE(k, BookKey(key));
    } else {
        // A key that is not valid is bound as an invalid variant, which kindOf() treats as Null,
        // and never as 0 or as the wrong text. The key column of the table is not looked at for
        // these rows.
        QVERIFY(!k.bound().isValid());
    }
}

void TstDataLayer::fetchWithBoundValues()
{
    Database& db = m_lib->database();
    db.exec("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand, Erfassungsdatum) VALUES "
            "('1', 'Eins', 1, 1, '2024-01-01'), ('2', 'Zwei', 1, 1, '2024-06-01'), "
            "('3', 'Drei', 1, 1, '2025-01-01');");
    RowStore rows;
    std::vector<SqlBackend::Column> columns;
    // The date condition drops "Drei", whose date equals the limit and is not below it, and the
    // second condition drops "Eins"; "Zwei" is left. The QDate is compared with dates inserted as
    // text, so it has to be bound in a matching form.
    backend().fetch("SELECT ObjektID, Titel, Erfassungsdatum FROM Objekte "
                    "WHERE Erfassungsdatum < ? AND Titel <> ? ORDER BY ObjektID;",
                    {QDate(2025, 1, 1), QStringLiteral("Eins")}, columns, rows);
    QCOMPARE(columns.size(), std::size_t(3));
    QCOMPARE(columns[1].name, "Titel");
    // Compared in lower case because a server's catalog may spell the table's name that way.
    QCOMPARE(columns[0].originTable.toLower(), "objekte");
    // These marks come from the table's definition, not from the values: ObjektID is recognised as
    // the integer key, Titel is not, and Erfassungsdatum is known as a date although its value is
    // read as text below.
    QVERIFY(columns[0].integerKey);
    QVERIFY(!columns[1].integerKey);
    QVERIFY(columns[2].declaredDate);
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows.value(rows.at(0), 1).toString(), "Zwei");
    QCOMPARE(rows.value(rows.at(0), 2).toString(), "2024-06-01");
}

// A value that looks like SQL stays a value.
void TstDataLayer::boundValuesAreNeverText()
{
    Database& db = m_lib->database();
    db.exec("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) VALUES ('1', 'Eins', 1, 1);");
    RowStore rows;
    std::vector<SqlBackend::Column> columns;
    // Pasted between quotes, this text would make the condition true for every row. Bound, it is
    // compared as a whole with Buchnummer '1' and finds nothing.
    backend().fetch("SELECT Titel FROM Objekte WHERE Buchnummer = ?;",
                    {QStringLiteral("1' OR '1' = '1")}, columns, rows);
    QCOMPARE(rows.size(), std::size_t(0));
    QCOMPARE(
        backend().execute("UPDATE Objekte SET Titel = ? WHERE Buchnummer = ?;",
                          {QStringLiteral("x'); DROP TABLE Objekte; --"), QStringLiteral("1")}),
        qint64(1));
    // The title holds the whole text character for character, and reading it shows that the table
    // is still there.
    QCOMPARE(db.scalar("SELECT Titel FROM Objekte;").toString(), "x'); DROP TABLE Objekte; --");
}

// Reading one row by a statement that fails leaves the caller's
// transaction able to go on (a server would otherwise refuse the rest).
void TstDataLayer::fetchRowKeepsTransaction()
{
    Database& db = m_lib->database();
    {
        Database::Transaction t(db);
        db.exec("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) VALUES ('1', 'E', 1, 1);");
        RowStore rows;
        // The store is set up for one column, and every row read below has to fit that.
        rows.reset(1, false);
        // The column does not exist, so the statement itself fails; the answer is an empty row and
        // no exception.
        QVERIFY(!backend().fetchRow("SELECT Titel FROM Objekte WHERE nichtda = ?;", {1}, rows));
        // This statement is valid and has a row to read, but two columns don't fit the store's
        // one, so it is refused too.
        QVERIFY(!backend().fetchRow("SELECT Titel, Buchnummer FROM Objekte;", {}, rows));
        const RowStore::Row r =
            backend().fetchRow("SELECT Titel FROM Objekte WHERE Buchnummer = ?;", {"1"}, rows);
        QVERIFY(r);
        QCOMPARE(rows.value(r, 0).toString(), "E");
        // Asked after both refusals and before the next insert, which a broken transaction would
        // not accept.
        QVERIFY(!backend().transactionBroken());
        db.exec("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) VALUES ('2', 'Z', 1, 1);");
        t.commit();
    }
    // Counts the row inserted before the refused reads as well as the one after them, so neither
    // was rolled back along the way.
    QCOMPARE(db.scalar("SELECT count(*) FROM Objekte;").toInt(), 2);
}

void TstDataLayer::insertAnswersKey()
{
    Database& db = m_lib->database();
    // The names as the database's catalog spells them (a list takes them
    // from its result's columns).
    const auto name = [&](const char* n) {
        // PostgreSQL folds unquoted names to lower case, while insertStatement() quotes them and
        // so asks for the exact spelling. "Titel" has to be passed as "titel" there and unchanged
        // on a file.
        return db.onServer() ? QString::fromLatin1(n).toLower() : QString::fromLatin1(n);
    };
    const QStringList columns{name("Buchnummer"), name("Titel"), name("Genre"), name("Zustand")};
    const QVariant first = backend().insert(RowWriter::insertStatement(name("Objekte"), columns),
                                            {"1", "Eins", 1, 1}, name("Objekte"), name("ObjektID"));
    const QVariant second =
        backend().insert(RowWriter::insertStatement(name("Objekte"), columns), {"2", "Zwei", 1, 1},
                         name("Objekte"), name("ObjektID"));
    // The key answered by insert() is compared with the one found by Buchnummer, so it must belong
    // to that very row and not merely be some new number.
    QCOMPARE(first, db.scalar("SELECT ObjektID FROM Objekte WHERE Buchnummer = '1';"));
    QCOMPARE(second, db.scalar("SELECT ObjektID FROM Objekte WHERE Buchnummer = '2';"));
    QVERIFY(first != second);
}

// No row has the key 4711. Writing a column to it throws, so an edit of a row that has vanished is
// not lost unnoticed; writing no columns just answers the key it was given, without looking
// whether the row exists.
void TstDataLayer::updateOfMissingRow()
{
    QVERIFY_THROWS_EXCEPTION(DbError, RowWriter::write(backend(), false, "Objekte", "ObjektID",
                                                       {"Titel"}, {"T"}, qlonglong(4711)));
    // Nothing to change: no statement, no error.
    QCOMPARE(RowWriter::write(backend(), false, "Objekte", "ObjektID", {}, {}, qlonglong(4711)),
             QVariant(qlonglong(4711)));
}

void TstDataLayer::batchNamesFailedRun_data()
{
    QTest::addColumn<int>("runs");
    // Index of the run to be refused, which is also the tag it is queued with; -1 means that none
    // is.
    QTest::addColumn<int>("refused");
    QTest::newRow("none of 1200") << 1200 << -1;
    QTest::newRow("first") << 1200 << 0;
    QTest::newRow("in the second send") << 1200 << 777;
    QTest::newRow("last") << 1200 << 1199;
}

// Runs sent in a batch: all of them are stored, or the one refused is named
// by its tag (on a file at once, on a server when the batch's answers come).
void TstDataLayer::batchNamesFailedRun()
{
    QFETCH(int, runs);
    QFETCH(int, refused);
    Database& db = m_lib->database();
    // Takes the key 100000 beforehand. The normal runs use the keys 1 to 1200 and can't meet it,
    // so only the run chosen by the data row is refused.
    db.exec("INSERT INTO Objekte (ObjektID, Buchnummer, Titel, Genre, Zustand) "
            "VALUES (100000, 'da', 'Da', 1, 1);");
    Database::Transaction t(db);
    // Declared after the transaction, so on the early return below the statement is destroyed
    // first.
    std::unique_ptr<SqlBackend::Statement> insert =
        backend().prepare("INSERT INTO Objekte (ObjektID, Buchnummer, Titel, Genre, Zustand) "
                          "VALUES (?, ?, ?, 1, 1);");
    qint64 failedAt = -1;
    // Ends with the first refusal, as later runs would be queued behind a failed one.
    for (int i = 0; i < runs && failedAt < 0; ++i) {
        // The key of a book already there is refused for that one row.
        insert->bindInteger(1, i == refused ? 100000 : i + 1);
        insert->bindText(2, QString::number(i));
        insert->bindText(3, QStringLiteral("Titel %1").arg(i));
        // A false answer says that something failed, not which run. flush() settles it: if nothing
        // sent earlier was refused, it is this run, otherwise failedTag names it. With run 777
        // refused, i is 777 where refusals come at once, but may be further on where they come
        // with the batch's answers.
        if (!insert->queue(i)) {
            const SqlBackend::Statement::Flushed f = insert->flush();
            failedAt = f.ok ? i : f.failedTag;
        }
    }
    // Runs still queued when the loop ends have had no answer yet. Without this flush they would
    // not be known to be stored, and a refusal of run 1199 could go unseen.
    if (failedAt < 0) {
        const SqlBackend::Statement::Flushed f = insert->flush();
        if (!f.ok)
            failedAt = f.failedTag;
    }
    // Holds after a refusal as well as after success: a flush leaves nothing waiting.
    QCOMPARE(insert->queued(), 0);
    QCOMPARE(failedAt, qint64(refused));
    if (refused >= 0) {
        QVERIFY(!insert->failure().message.isEmpty());
        // Marks the failure as a value the database would not take.
        QVERIFY(insert->failure().refusedValue);
        return;
    }
    t.commit();
    // The extra one is the row with the key 100000: 1200 runs give 1201 books.
    QCOMPARE(db.scalar("SELECT count(*) FROM Objekte;").toInt(), runs + 1);
}

void TstDataLayer::savepoints()
{
    Database& db = m_lib->database();
    Database::Transaction t(db);
    db.exec("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) VALUES ('1', 'E', 1, 1);");
    backend().savepoint("probe");
    db.exec("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) VALUES ('2', 'Z', 1, 1);");
    // Undoes only what came after the savepoint, so the first book stays and the transaction goes
    // on.
    backend().rollbackToSavepoint("probe");
    // Rolling back to a savepoint does not remove it; it still has to be released.
    backend().releaseSavepoint("probe");
    t.commit();
    QCOMPARE(db.scalar("SELECT count(*) FROM Objekte;").toInt(), 1);
    QCOMPARE(db.scalar("SELECT Buchnummer FROM Objekte;").toString(), "1");
}

// The online copy of a library file's pages: into another file and back;
// a file that is no database is refused and the library stays as it was. A
// server library has no pages to copy.
void TstDataLayer::pagesCopiedIntoAndFromAFile_data()
{
    QTest::addColumn<QByteArray>("otherFile"); // empty: the copy of the library
    QTest::addColumn<int>("failure");
    QTest::newRow("copy and back") << QByteArray() << int(SqlBackend::FileCopy::Failure::None);
    QTest::newRow("text file") << QByteArray(200, 'x')
                               << int(SqlBackend::FileCopy::Failure::NotADatabase);
}

void TstDataLayer::pagesCopiedIntoAndFromAFile()
{
    QFETCH(QByteArray, otherFile);
    QFETCH(int, failure);
    using Failure = SqlBackend::FileCopy::Failure;
    Database& db = m_lib->database();
    db.exec("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) VALUES ('1', 'Eins', 1, 1);");
    const QString other = m_lib->folder() + "Kopie.mdb";
    {
        // The block closes the file, so its bytes are written before the backend opens it. For the
        // copy this leaves an empty file as the target.
        QFile f(other);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(otherFile);
    }
    if (db.onServer()) {
        // On a server both directions have to name the reason, whatever the other file holds.
        QCOMPARE(backend().copyInto(other, 16, {}).failure, Failure::NotOnFile);
        QCOMPARE(backend().copyFrom(other).failure, Failure::NotOnFile);
        return;
    }
    if (otherFile.isEmpty()) {
        // Starting from -1 shows that the progress function was really called; its last call must
        // report all pages as done.
        int done = -1, total = -1;
        const SqlBackend::FileCopy copied =
            backend().copyInto(other, 1, [&](int d, int t) { done = d, total = t; });
        QVERIFY2(copied.ok(), qPrintable(copied.message));
        QVERIFY(total > 1);
        QCOMPARE(done, total);
        // Emptied after the copy was made, so the "Eins" found at the end can only have come back
        // from the copy. With the text file nothing is deleted, and the same check shows that the
        // refused copy left the library alone.
        db.exec("DELETE FROM Objekte;");
    }
    const SqlBackend::FileCopy back = backend().copyFrom(other);
    QCOMPARE(int(back.failure), failure);
    QCOMPARE(db.scalar("SELECT Titel FROM Objekte;").toString(), "Eins");
}

// A list keeps its values for a refresh and for reading a row again.
void TstDataLayer::listReopensWithItsValues()
{
    Database& db = m_lib->database();
    db.exec("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) VALUES ('1', 'Eins', 1, 1), "
            "('2', 'Zwei', 1, 1), ('3', 'Drei', 2, 1);");
    DataSet list(db, "probe");
    list.setStatement("SELECT ObjektID, Buchnummer, Titel FROM Objekte WHERE Genre = ? "
                      "ORDER BY ObjektID;",
                      {1});
    list.open();
    QCOMPARE(list.recordCount(), 2);
    // Moves to "Zwei", the second of the two books of genre 1, so the edit does not fall on the
    // row where the list opened.
    list.last();
    QVERIFY(list.edit());
    list.setFieldValue("Titel", "Zwei neu");
    QVERIFY(list.post());
    QCOMPARE(list.fieldValue("Titel").toString(), "Zwei neu");
    // Runs the statement again with the value 1 from setStatement(). The list still has two rows
    // and still stands on book 2.
    list.refresh();
    QCOMPARE(list.recordCount(), 2);
    QCOMPARE(list.fieldValue("Buchnummer").toString(), "2");
    // New values replace the kept ones while the statement stays: genre 2 has only "Drei".
    list.open({2});
    QCOMPARE(list.recordCount(), 1);
    QCOMPARE(list.fieldValue("Titel").toString(), "Drei");
    QCOMPARE(list.bindValues(), QVariantList{2});
}

namespace {

// Replaces whatever the file held, and an empty array leaves a file of length zero. The file is
// closed on return, so a connection can open it right away.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The tests that copy or borrow this file count on its two rows. The connection ends with this
// function, before the caller opens the same path.
void makeDatabase(const QString& path)
{
    FileConnection db(path, FileConnection::Mode::Create);
    QVERIFY(db.isOpen());
    db.executeScript("CREATE TABLE t (a); INSERT INTO t VALUES ('eins'), ('zwei');");
}

} // namespace

// How a file opens in each mode, and SQLite's result code where it does not
// or where the first statement finds what is wrong.
void TstDataLayer::fileConnectionOpens_data()
{
    QTest::addColumn<QString>("file"); // "missing", "database", "text"
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("code"); // after the statement, or of the opening
    using M = FileConnection::Mode;
    const QString read = "SELECT count(*) FROM sqlite_master;";
    const QString write = "CREATE TABLE n (x);";
    QTest::newRow("missing, read-only")
        << "missing" << int(M::ReadOnly) << read << false << SQLITE_CANTOPEN;
    // Read-write does not create either: only Create makes a file that is missing.
    QTest::newRow("missing, read-write")
        << "missing" << int(M::ReadWrite) << read << false << SQLITE_CANTOPEN;
    QTest::newRow("missing, create") << "missing" << int(M::Create) << write << true << SQLITE_OK;
    QTest::newRow("database, read-only, read")
        << "database" << int(M::ReadOnly) << read << true << SQLITE_OK;
    // Opening succeeds, and the mode shows only when a statement wants to write.
    QTest::newRow("database, read-only, write")
        << "database" << int(M::ReadOnly) << write << true << SQLITE_READONLY;
    QTest::newRow("database, read-write, write")
        << "database" << int(M::ReadWrite) << write << true << SQLITE_OK;
    // SQLite does not read the file's header on opening, so a text file opens without complaint
    // and the first statement finds out.
    QTest::newRow("text file") << "text" << int(M::ReadOnly) << read << true << SQLITE_NOTADB;
}

void TstDataLayer::fileConnectionOpens()
{
    QFETCH(QString, file);
    QFETCH(int, mode);
    QFETCH(QString, sql);
    QFETCH(bool, opens);
    QFETCH(int, code);
    QTemporaryDir dir;
    const QString path = dir.filePath("Lesarie_DB.mdb");
    if (file == "database")
        makeDatabase(path);
    else if (file == "text")
        writeFile(path, QByteArray(300, 'x'));
    FileConnection db(path, FileConnection::Mode(mode), 100);
    QCOMPARE(db.isOpen(), opens);
    if (!opens) {
        QCOMPARE(db.resultCode(), code);
        QVERIFY(!db.errorMessage().isEmpty());
        // An opening that fails must not leave a new, empty file behind.
        QVERIFY(!QFile::exists(path));
        return;
    }
    QCOMPARE(db.run(sql), code);
    // The code that run() answers also stays readable on the connection afterwards.
    QCOMPARE(db.resultCode(), code);
    QCOMPARE(db.close(), SQLITE_OK);
    QVERIFY(!db.isOpen());
}

// Raw values keep their types through a prepared statement run many times;
// the backend's operations see them on the same file.
void TstDataLayer::fileConnectionKeepsRawValues()
{
    QTemporaryDir dir;
    FileConnection db(dir.filePath("werte.mdb"), FileConnection::Mode::Create);
    QVERIFY(db.isOpen());
    // Columns a to d have no declared type, so SQLite converts nothing and typeof() below reports
    // exactly what was bound. The column n is filled by SQLite with 1, 2 and 3.
    db.executeScript("CREATE TABLE t (n INTEGER PRIMARY KEY, a, b, c, d);");
    FileConnection::Prepared st = db.prepared("INSERT INTO t (a, b, c, d) VALUES (?, ?, ?, ?);");
    QVERIFY(st.isValid());
    const QByteArray text = "Müller und Söhne";
    for (int i = 0; i < 3; ++i) {
        // The length counts UTF-8 bytes, not characters. The last run passes -1 instead, which
        // means up to the terminating zero.
        st.bindUtf8(1, text.constData(), i == 2 ? -1 : int(text.size()));
        st.bindReal(2, i + 1.0);
        st.bindInteger(3, qint64(1) << 40);
        if (i == 1)
            st.bindNull(4);
        else
            st.bindBlob(4, "\0\1", 2);
        QCOMPARE(st.step(), SqlBackend::Statement::Step::Done);
        // A statement that has been stepped must be reset before it takes new values. The bindings
        // outlive a reset, so they are cleared too, and no run inherits a value from the one
        // before.
        st.reset();
        st.clearBindings();
    }
    // Counts the latest run only, not the three together.
    QCOMPARE(db.changes(), 1);
    int rc = -1;
    // One word per row: in the second row, where i was 1, the last part is null instead of blob.
    QCOMPARE(db.textColumn("SELECT typeof(a) || typeof(b) || typeof(c) || typeof(d) FROM t "
                           "ORDER BY n;",
                           &rc),
             QStringList({"textrealintegerblob", "textrealintegernull", "textrealintegerblob"}));
    QCOMPARE(rc, SQLITE_OK);
    // Row 3 is the one bound with the length -1; its text must be complete, umlauts included.
    QCOMPARE(db.textColumn("SELECT a FROM t WHERE n = ?;", &rc, {3}),
             QStringList{QString::fromUtf8(text)});

    db.savepoint("probe");
    // Deletes the rows 2 and 3, and the rollback brings them back, so the fetch below finds three
    // again.
    QCOMPARE(db.execute("DELETE FROM t WHERE n > ?;", {1}), 2);
    db.rollbackToSavepoint("probe");
    db.releaseSavepoint("probe");
    std::vector<SqlBackend::Column> columns;
    RowStore rows;
    db.fetch("SELECT n, a FROM t ORDER BY n;", {}, columns, rows);
    QCOMPARE(rows.size(), std::size_t(3));
    QVERIFY(columns.at(0).integerKey);

    // Preparing reports a mistake through isValid() and errorMessage(), whereas execute() throws a
    // DbError.
    FileConnection::Prepared wrong = db.prepared("SELECT nichts FROM t;");
    QVERIFY(!wrong.isValid());
    QVERIFY(db.errorMessage().contains("nichts"));
    QVERIFY_THROWS_EXCEPTION(DbError, db.execute("INSERT INTO fehlt VALUES (1);", {}));
}

// The program's collation, as its own connection has it, once registered.
void TstDataLayer::fileConnectionCollation_data()
{
    QTest::addColumn<bool>("registered");
    QTest::newRow("registered") << true;
    QTest::newRow("not registered") << false;
}

void TstDataLayer::fileConnectionCollation()
{
    QFETCH(bool, registered);
    QTemporaryDir dir;
    FileConnection db(dir.filePath("sortiert.mdb"), FileConnection::Mode::Create);
    // A collation belongs to a connection and not to the file, so each connection has to register
    // it for itself.
    if (registered)
        db.registerCollation();
    db.executeScript("CREATE TABLE t (a); INSERT INTO t VALUES ('b'), ('Ä'), ('a');");
    int rc = -1;
    const QStringList sorted = db.textColumn(
        QStringLiteral("SELECT a FROM t ORDER BY a COLLATE %1;").arg(TextCompare::CollationName),
        &rc);
    if (!registered) {
        // Creating and filling the table worked without the collation; only the statement that
        // names it fails.
        QCOMPARE(rc, SQLITE_ERROR);
        QVERIFY(db.errorMessage().contains("collation"));
        return;
    }
    QCOMPARE(rc, SQLITE_OK);
    QCOMPARE(sorted.size(), 3);
    // By bytes "Ä" would sort behind "b"; with the collation it goes with "a", which leaves "b"
    // last. The order of "a" and "Ä" between themselves is not checked.
    QCOMPARE(sorted.last(), "b");
}

// Every page into another open file; a target that is no database is
// refused and keeps its bytes.
void TstDataLayer::fileConnectionCopiesPages_data()
{
    QTest::addColumn<QByteArray>("target"); // empty: an empty file
    QTest::addColumn<int>("failure");
    using Failure = SqlBackend::FileCopy::Failure;
    QTest::newRow("into an empty file") << QByteArray() << int(Failure::None);
    QTest::newRow("into a text file") << QByteArray(300, 'x') << int(Failure::NotADatabase);
}

void TstDataLayer::fileConnectionCopiesPages()
{
    QFETCH(QByteArray, target);
    QFETCH(int, failure);
    QTemporaryDir dir;
    const QString from = dir.filePath("quelle.mdb");
    const QString to = dir.filePath("ziel.mdb");
    makeDatabase(from);
    writeFile(to, target);
    // Copying only reads the source, so read-only is enough for it.
    FileConnection source(from, FileConnection::Mode::ReadOnly);
    FileConnection copy(to, FileConnection::Mode::ReadWrite);
    int done = -1, total = -1;
    const SqlBackend::FileCopy c =
        source.copyPagesInto(copy, 1, [&](int d, int t) { done = d, total = t; });
    QCOMPARE(int(c.failure), failure);
    int rc = -1;
    if (c.ok()) {
        QCOMPARE(done, total);
        // Read through the target's connection that was open during the copy, so it has to see the
        // new pages without being opened again.
        QCOMPARE(copy.textColumn("SELECT a FROM t ORDER BY a;", &rc),
                 QStringList({"eins", "zwei"}));
        return;
    }
    QVERIFY(!c.message.isEmpty());
    // Closed before the bytes are compared, so that anything the connection might still write
    // would show up.
    copy.close();
    QFile f(to);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), target);
}

// A connection the caller opened itself is used and left open.
void TstDataLayer::borrowedConnectionStaysOpen()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("geliehen.mdb");
    makeDatabase(path);
    sqlite3* raw = nullptr;
    QCOMPARE(
        sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    {
        // Built from a bare handle, the connection does not own it: the end of this block must not
        // close it.
        FileConnection borrowed(raw);
        QVERIFY(borrowed.isOpen());
        // The path has to come from the handle, as no other was given. The canonical form is
        // compared because the temporary folder may be reached through a symbolic link.
        QCOMPARE(borrowed.filePath(), QFileInfo(path).canonicalFilePath());
        QCOMPARE(borrowed.execute("DELETE FROM t WHERE a = ?;", {"zwei"}), 1);
    }
    sqlite3_stmt* st = nullptr;
    // Uses the handle after the borrowing object is gone, and finds the one row its delete left.
    QCOMPARE(sqlite3_prepare_v2(raw, "SELECT count(*) FROM t;", -1, &st, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_step(st), SQLITE_ROW);
    QCOMPARE(sqlite3_column_int(st, 0), 1);
    // sqlite3_close() answers SQLITE_BUSY while a statement is open, so this one goes first. The
    // SQLITE_OK that follows also shows that the borrower left none of its own behind.
    sqlite3_finalize(st);
    QCOMPARE(sqlite3_close(raw), SQLITE_OK);
}

// Supplies main(), which runs the private slots as tests. The moc file is included below because a
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TstDataLayer)
#include "tst_datalayer.moc"
