/*
 * Runs the same statement through two DataSets, one windowed and one loaded whole, and compares
 * them after filters, outside changes, edits, inserts and deletes. Each data row starts from a
 * freshly built library; the test opens both lists, puts them on the same current row, applies one
 * step to both and compares them record by record. Where the windowed list itself saves the
 * change, it is measured against a list read again from the database. Two further tests leave that
 * pattern: one checks the spellings that fold to the same text, the other the order of keys read
 * apart from the list. On a server the comparison is looser, because equal sort keys have no fixed
 * order there.
 */
#include "DataSet.h"
#include "DataSetModel.h"
#include "Database.h"
#include "FoldSpellings.h"
#include "LibraryLists.h"
#include "ListStatements.h"
#include "TestLibrary.h"
#include "TextCompare.h"

#include <QAbstractItemModelTester>
#include <QHash>
#include <QSet>
#include <QTest>

#include <memory>

// A windowed list against the same list loaded whole: the rows, their
// order, the filter's rows, the current row and the record count must be
// the same, also where the window has not read the rows.

namespace {

// More rows than a window holds at once.
constexpr int Fillers = 10000;

// Books beside the fillers ("Band 1" .. "Band 10000", without author): their
// titles sort them after the fillers, into rows the window has not read.
struct Book
{
    // Number and title are UTF-8 bytes and are decoded with fromUtf8 when the row is inserted.
    const char* nr;
    const char* titel;
    // Author and date are QVariants so that an invalid one can be bound as Null, which the filter
    // and sort tests tell apart from a text.
    QVariant verfasser;
    QVariant erfasst;
};

// The expected counts in the data functions are worked out from these rows. S1 and S2 fold to the
// same author while S3 does not, and S4 and S5 stay apart as "ß" and "ss". Another book changes
// those counts and also the last row: 10000 fillers and 11 books end at row 10010, a number the
// data functions write out.
const Book Books[] = {
    {"S1", "Zeit 1", QStringLiteral("Müller"), QStringLiteral("2023-12-24")},
    {"S2", "Zeit 2", QStringLiteral("MÜLLER"), QVariant()},
    {"S3", "Zeit 3", QStringLiteral("Mueller"), QStringLiteral("2022-12-01")},
    {"S4", "Zeit 4", QString::fromUtf8("Straße"), QVariant()},
    {"S5", "Zeit 5", QStringLiteral("STRASSE"), QVariant()},
    // The Kelvin sign folds to "k", the long s to "s".
    {"S6", "Zeit 6", QStringLiteral("\u212Aafka"), QVariant()},
    {"S7", "Zeit 7", QStringLiteral("\u017Fchloss"), QVariant()},
    {"S8", "100% Holz", QStringLiteral("Keller"), QVariant()},
    {"S9", "Zeit a_b", QStringLiteral("ab"), QVariant()},
    {"S10", "Zeit back\\slash", QStringLiteral(""), QVariant()},
    {"s11", "Zeit 11", QStringLiteral("Ärger"), QVariant()},
};

// The default sort is column 2 ascending, the title, which is also the default sort field of
// compareLists. A test that opens the lists in another order must pass the matching field there.
QString listStatement(bool onServer, SortState sort = SortState{2, false})
{
    return sortedStatement(QString::fromUtf8(ListStatements::Objekte), ListStatements::SortObjekte,
                           sort, onServer);
}

// Asks for every row through value(), so on a windowed list this also reaches the rows it has not
// read yet. The keys are returned as text, which lets callers compare them with keys from other
// sources.
QStringList keysOf(const DataSet& ds)
{
    QStringList out;
    const int key = ds.fieldIndex(QStringLiteral("ObjektID"));
    for (int r = 0; r < ds.recordCount(); ++r)
        out << ds.value(r, key).toString();
    return out;
}

// Identifies the current record by its key, since its row number shifts when other records are
// added, removed or moved.
QVariant currentKey(const DataSet& ds)
{
    return ds.fieldValue(QStringLiteral("ObjektID"));
}

// The same rows in the same order of the sort field, each with the same
// values. A server gives rows of equal sort keys in any order.
void compareLists(const DataSet& whole, const DataSet& window, bool onServer,
                  const QString& sortField = QStringLiteral("Titel"))
{
    // The counts come first: keys are unique, so with equal counts and every key of the whole list
    // found in the window, neither list can hold a record the other lacks. A failed check returns
    // from this helper alone, so a caller that must not go on asks QTest::currentTestFailed().
    QCOMPARE(window.recordCount(), whole.recordCount());
    // Callers have to put both lists on the same row beforehand, or this fails although the rows
    // agree.
    QCOMPARE(window.currentRow(), whole.currentRow());
    QStringList a = keysOf(whole), b = keysOf(window);
    const int sort = whole.fieldIndex(sortField);
    // Maps each key to its row in the window, so that a record can be compared with itself even
    // where a server has placed equals differently.
    QHash<QString, int> rowOf;
    for (int r = 0; r < window.recordCount(); ++r)
        rowOf.insert(b.at(r), r);
    for (int r = 0; r < whole.recordCount(); ++r) {
        // Row by row only the folded sort value has to agree: "Band 5000" and "band 5000" may
        // change places on a server, but a different title in that row is an error.
        QCOMPARE(TextCompare::fold(window.displayText(r, sort)),
                 TextCompare::fold(whole.displayText(r, sort)));
        // The values are compared at the row where the window holds this key, which may differ
        // from r among equal sort values. The -1 marks a key the window does not have.
        const int other = rowOf.value(a.at(r), -1);
        QVERIFY2(other >= 0, qPrintable(a.at(r)));
        for (int f = 0; f < whole.fieldCount(); ++f)
            QCOMPARE(window.displayText(other, f), whole.displayText(r, f));
    }
    // A file orders equal sort values too, so there the key sequence must match exactly, and the
    // same current row must mean the same record.
    if (!onServer) {
        QCOMPARE(b, a);
        QCOMPARE(currentKey(window), currentKey(whole));
    }
}

} // namespace

// QtTest calls each slot once per row of the "_data" slot with the same name, and init() and
// cleanup() around every such row. Changes a row makes to the library therefore never reach the
// next one.
class TstDataWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void spellingsFoldAlike_data();
    void spellingsFoldAlike();
    void filterAsTheWholeList_data();
    void filterAsTheWholeList();
    void changeAsTheWholeList_data();
    void changeAsTheWholeList();
    void newRecordInItsPlace_data();
    void newRecordInItsPlace();
    void editingInTheWindow();
    void twoDesksSeeEachOthersChange();
    void keysOrderedAsTheStatement_data();
    void keysOrderedAsTheStatement();

private:
    void openBoth(Database& db, SortState sort = SortState{2, false});
    // Reads the key straight from the database and not from a list, so it also finds records no
    // open list has seen. It relies on the book number being unique among the test's rows.
    QVariant keyOf(const char* number)
    {
        return m_lib->database().scalar(
            QStringLiteral("SELECT ObjektID FROM Objekte WHERE Buchnummer = ?;"),
            {QString::fromUtf8(number)});
    }

    // Declared before the lists because they work on its database: members are destroyed in
    // reverse order, so the lists go first, as in cleanup().
    std::unique_ptr<TestLibrary> m_lib;
    std::unique_ptr<DataSet> m_whole;
    std::unique_ptr<DataSet> m_window;
};

void TstDataWindow::init()
{
    // The lists here read their keys side by side as a large list does.
    SortedKeys::setSideBySideFrom(16);
    m_lib = std::make_unique<TestLibrary>();
    QVERIFY(m_lib->isValid());
    Database& db = m_lib->database();
    // One recursive statement makes all fillers, "F1" with "Band 1" up to "F10000" with "Band
    // 10000". The author is left out and so stays Null, which the Null cases of the filter and
    // sort tests count on.
    db.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < %1) "
                           "INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) "
                           "SELECT 'F' || i, 'Band ' || i, 1, 1 FROM n;")
                .arg(Fillers));
    for (const Book& b : Books) {
        db.exec(QStringLiteral("INSERT INTO Objekte (Buchnummer, Titel, Verfasser, Genre, Zustand, "
                               "Erfassungsdatum) VALUES (?, ?, ?, 1, 1, ?);"),
                {QString::fromUtf8(b.nr), QString::fromUtf8(b.titel), b.verfasser, b.erfasst});
    }
}

void TstDataWindow::cleanup()
{
    // The lists refer to the library's database and have to go before it.
    m_window.reset();
    m_whole.reset();
    m_lib.reset();
}

// Opens both lists with the same statement, replacing those of an earlier call. The checks at the
// end return only from here, so each caller looks at QTest::currentTestFailed() before it uses the
// lists.
void TstDataWindow::openBoth(Database& db, SortState sort)
{
    m_whole = std::make_unique<DataSet>(db, QStringLiteral("whole"));
    m_window = std::make_unique<DataSet>(db, QStringLiteral("window"));
    // Set before open(), so that the list is opened as a windowed one from the start.
    m_window->setWindowed(true);
    for (DataSet* ds : {m_whole.get(), m_window.get()}) {
        ds->setStatement(listStatement(db.onServer(), sort));
        ds->open();
    }
    // Without these two checks the comparisons could pass while both lists work in the same way,
    // and would prove nothing about the window.
    QVERIFY(m_window->isWindowed());
    QVERIFY(!m_whole->isWindowed());
}

void TstDataWindow::spellingsFoldAlike_data()
{
    QTest::addColumn<QString>("text");
    // The number of spellings is the product of the choices for each letter: "ab1" has two for
    // "a", two for "b" and one for "1", so 4. The letters "k" and "s" have three each, because the
    // Kelvin sign and the long s fold to them.
    QTest::addColumn<int>("count");
    QTest::newRow("digits") << "4711" << 1;
    QTest::newRow("letters and digits") << "ab1" << 4;
    QTest::newRow("k with the Kelvin sign") << "k" << 3;
    QTest::newRow("s with the long s") << "S" << 3;
    QTest::newRow("sharp s") << QString::fromUtf8("ß") << 2;
    QTest::newRow("umlaut") << QString::fromUtf8("Ü") << 2;
    QTest::newRow("ISBN with check letter") << "3-12-345678-x" << 2;
    QTest::newRow("empty") << "" << 1;
    // Seven letters with two spellings each would make 128. The expected 0 stands for an empty
    // list, given in place of so many.
    QTest::newRow("too many") << "abcdefg" << 0;
}

// Every spelling compares equal to the text, and every text that compares
// equal is among them (the letters of the first 0x250 code points tried).
void TstDataWindow::spellingsFoldAlike()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    const QStringList spelled = FoldSpellings::of(text);
    QCOMPARE(spelled.size(), count);
    if (count == 0)
        return;
    QVERIFY(spelled.contains(text));
    // As a set the list keeps its size, so no spelling is given twice.
    QCOMPARE(QSet<QString>(spelled.begin(), spelled.end()).size(), spelled.size());
    for (const QString& s : spelled)
        QCOMPARE(TextCompare::fold(s), TextCompare::fold(text));
    // Split into code points, so that one step replaces one whole character.
    const QList<uint> letters = text.toUcs4();
    for (qsizetype i = 0; i < letters.size(); ++i) {
        // Replaces one character at a time and leaves the others as they are. This reaches the
        // long s (U+017F) but not the Kelvin sign (U+212A), which is covered by the expected count
        // for "k".
        for (char32_t c = 1; c < 0x250; ++c) {
            QList<uint> other = letters;
            other[i] = c;
            const QString o = QString::fromUcs4(
                reinterpret_cast<const char32_t*>(other.constData()), other.size());
            if (TextCompare::fold(o) == TextCompare::fold(text))
                QVERIFY2(spelled.contains(o), qPrintable(o));
        }
    }
}

void TstDataWindow::filterAsTheWholeList_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("equals");
    // Counted by hand from the table of books and the fillers, so that an error common to both
    // lists is noticed as well.
    QTest::addColumn<int>("count");

    const auto contains = [](const char* tag, const char* field, const QString& text, int count) {
        QTest::newRow(tag) << QString::fromLatin1(field) << text << false << count;
    };
    contains("umlaut folded", "Verfasser", QString::fromUtf8("müller"), 2);
    contains("umlaut in capitals", "Verfasser", QString::fromUtf8("MÜL"), 2);
    // Only "Mueller" holds the letters "ue"; the two authors with "ü" must not be found, as an
    // umlaut folds by case and not to two letters.
    contains("ue is not ü", "Verfasser", QStringLiteral("UE"), 1);
    contains("ß is not ss", "Verfasser", QString::fromUtf8("straße"), 1);
    contains("ss is not ß", "Verfasser", QStringLiteral("strasse"), 1);
    contains("Kelvin sign and k", "Verfasser", QStringLiteral("k"), 2);
    contains("long s and s", "Verfasser", QStringLiteral("SCHLOSS"), 1);
    contains("initial umlaut", "Verfasser", QString::fromUtf8("äR"), 1);
    // Each of these three characters can have a special meaning in a LIKE pattern. Taken as a
    // wildcard, "%" or "_" would find every title instead of one.
    contains("percent literally", "Titel", QStringLiteral("%"), 1);
    contains("underscore literally", "Titel", QStringLiteral("_"), 1);
    contains("backslash literally", "Titel", QStringLiteral("\\"), 1);
    // The filter lets through every book that has an author value, 11 in all, and none of the
    // fillers, whose author is Null.
    contains("Null never matches", "Verfasser", QString(), int(std::size(Books)));
    // Finds "Band 999" and "Band 9990" to "Band 9999", which makes 11.
    contains("rows not read", "Titel", QStringLiteral("BAND 999"), 11);
    contains("nothing", "Titel", QStringLiteral("Band 0"), 0);
    // The search goes by the date as displayed, not as stored: 2023-12-24 and 2022-12-01 hold
    // "12.202" only when written day first, as 24.12.2023 and 01.12.2022.
    contains("a date as shown", "Erfassungsdatum", QStringLiteral("12.202"), 2);
    QTest::newRow("number exact") << "Buchnummer"
                                  << "f123" << true << 1;
    // As a search for a part, "F12" would also find "F120" or "F1234"; as an exact one it finds a
    // single book.
    QTest::newRow("number exact, not its start") << "Buchnummer"
                                                 << "F12" << true << 1;
    QTest::newRow("number in capitals") << "Buchnummer"
                                        << "S11" << true << 1;
    QTest::newRow("author exact, umlaut folded")
        << "Verfasser" << QString::fromUtf8("müLLER") << true << 2;
    QTest::newRow("author exact, Kelvin sign") << "Verfasser"
                                               << "KAFKA" << true << 1;
    QTest::newRow("empty author") << "Verfasser"
                                  << "" << true << 1;
    // In an exact search "%" is no wildcard either, so nothing is found, although many numbers
    // begin with "F1".
    QTest::newRow("exact percent") << "Buchnummer"
                                   << "F1%" << true << 0;
}

void TstDataWindow::filterAsTheWholeList()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(bool, equals);
    QFETCH(int, count);
    Database& db = m_lib->database();
    // The columns of the base table, and computed copies of them, which
    // only the list's statement can search.
    const QString computed =
        QStringLiteral("SELECT o.ObjektID, o.Buchnummer, o.Titel, o.Verfasser, o.Erfassungsdatum, "
                       "o.Titel || '' AS \"TitelK\", o.Verfasser || '' AS \"VerfasserK\" "
                       "FROM Objekte AS o ORDER BY o.Titel COLLATE NOCASE_DE, o.ObjektID;");
    // The first pass searches the list's own columns, the second a statement with computed copies.
    // Both must give the same rows and the same count.
    for (const bool copies : {false, true}) {
        openBoth(db);
        if (QTest::currentTestFailed())
            return;
        QString searched = field;
        if (copies) {
            for (DataSet* ds : {m_whole.get(), m_window.get()}) {
                ds->close();
                ds->setStatement(computed);
                ds->open();
            }
            // Only title and author have a copy. For the number and the date the second pass
            // searches the plain column of the computed statement.
            if (m_whole->fieldIndex(field + QLatin1Char('K')) >= 0)
                searched += QLatin1Char('K');
        }
        // Both lists leave the same row away from the top, so compareLists also shows whether the
        // filter moves the current row alike in both.
        m_window->setCurrentRow(200);
        m_whole->setCurrentRow(200);
        const DataSet::FilterKind kind =
            equals ? DataSet::FilterKind::Equals : DataSet::FilterKind::Contains;
        m_whole->setFilter(searched, text, kind);
        m_window->setFilter(searched, text, kind);
        // Checks the whole list against the count worked out by hand; the window is then checked
        // against the whole list.
        QCOMPARE(m_whole->recordCount(), count);
        compareLists(*m_whole, *m_window, db.onServer());
        if (QTest::currentTestFailed())
            return;

        // The filter holds over a refresh, and clearing it shows every row.
        m_whole->refresh();
        m_window->refresh();
        compareLists(*m_whole, *m_window, db.onServer());
        m_whole->clearFilter();
        m_window->clearFilter();
        // All 10011 rows must be back, so no part of the filter's result may remain as the list.
        QCOMPARE(m_window->recordCount(), Fillers + int(std::size(Books)));
        compareLists(*m_whole, *m_window, db.onServer());
        if (QTest::currentTestFailed())
            return;
    }
}

void TstDataWindow::changeAsTheWholeList_data()
{
    QTest::addColumn<QString>("change");
    // The record changed: at this position of the list, or (-1) the book
    // with the number "N1".
    QTest::addColumn<int>("position");
    // The row made current in both lists before the change. Like the position, it counts within
    // the filter where one is set.
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("filter");

    QTest::newRow("moves to the top")
        << "UPDATE Objekte SET Titel = 'Aaa' WHERE ObjektID = ?;" << 9000 << 9000 << QString();
    QTest::newRow("moves to the end, another current")
        << "UPDATE Objekte SET Titel = 'Zzz' WHERE ObjektID = ?;" << 3 << 5000 << QString();
    QTest::newRow("keeps its place")
        << "UPDATE Objekte SET Verfasser = 'Neu' WHERE ObjektID = ?;" << 4000 << 4000 << QString();
    // Rows 127 and 128 are taken as the two sides of the window's edge. This row and the next
    // delete one on each side, while row 127 is current both times.
    QTest::newRow("deleted at the window's edge")
        << "DELETE FROM Objekte WHERE ObjektID = ?;" << 127 << 127 << QString();
    QTest::newRow("deleted after the edge")
        << "DELETE FROM Objekte WHERE ObjektID = ?;" << 128 << 127 << QString();
    // Row 10010 is the last of 10011, so after the delete no next row is left to become current.
    QTest::newRow("deleted, the last row current")
        << "DELETE FROM Objekte WHERE ObjektID = ?;" << 10010 << 10010 << QString();
    QTest::newRow("new")
        << "INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) VALUES ('N1', 'Band 5', 1, 1);"
        << -1 << 0 << QString();
    // The filter leaves 1112 fillers: "Band 1", 10 to 19, 100 to 199, 1000 to 1999 and 10000. The
    // new title no longer matches, so the record has to leave the list although it still exists.
    QTest::newRow("moves out of the filter")
        << "UPDATE Objekte SET Titel = 'Anderes' WHERE ObjektID = ?;" << 2 << 2
        << QStringLiteral("band 1");
    QTest::newRow("moves within the filter")
        << "UPDATE Objekte SET Titel = 'band 1 zuletzt' WHERE ObjektID = ?;" << 1 << 1
        << QStringLiteral("band 1");
}

void TstDataWindow::changeAsTheWholeList()
{
    QFETCH(QString, change);
    QFETCH(int, position);
    QFETCH(int, current);
    QFETCH(QString, filter);
    Database& db = m_lib->database();
    openBoth(db);
    if (QTest::currentTestFailed())
        return;
    DataSetModel model(m_window.get());
    // Watches the model while the list changes and reports a test failure when its signals and its
    // row count do not fit together.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    if (!filter.isEmpty()) {
        m_whole->setFilter(QStringLiteral("Titel"), filter, DataSet::FilterKind::Contains);
        m_window->setFilter(QStringLiteral("Titel"), filter, DataSet::FilterKind::Contains);
    }
    QVERIFY(m_whole->setCurrentRow(current));
    QVERIFY(m_window->setCurrentRow(current));
    // The author searched once before the change.
    for (DataSet* ds : {m_whole.get(), m_window.get()}) {
        // The result does not matter here. If a list keeps anything of this search, refreshRows
        // has to bring it up to date, which the same search shows further down.
        ds->setFilter(QStringLiteral("Verfasser"), QStringLiteral("x"),
                      DataSet::FilterKind::Contains);
        ds->clearFilter();
        if (!filter.isEmpty())
            ds->setFilter(QStringLiteral("Titel"), filter, DataSet::FilterKind::Contains);
        // Setting and clearing filters may have moved the current row, so it is put back before
        // the change.
        ds->setCurrentRow(current);
    }
    QVariant key;
    if (position >= 0) {
        // Taken before the change, while the position still names the record that is meant.
        key = m_whole->value(position, m_whole->fieldIndex(QStringLiteral("ObjektID")));
        db.exec(change, {key});
    } else {
        // The INSERT has no placeholder, so nothing is bound; the key is known only afterwards.
        db.exec(change);
        key = keyOf("N1");
    }
    // Both lists are told nothing but the key. From it they must find out whether the record is
    // new, moved, changed in place, deleted or no longer within the filter.
    m_whole->refreshRows({key});
    m_window->refreshRows({key});
    compareLists(*m_whole, *m_window, db.onServer());
    QCOMPARE(model.rowCount(), m_window->recordCount());
    if (QTest::currentTestFailed())
        return;

    // The author searched again finds the changed record as it is now.
    db.exec(QStringLiteral("UPDATE Objekte SET Verfasser = 'Xaver' WHERE ObjektID = ?;"), {key});
    m_whole->refreshRows({key});
    m_window->refreshRows({key});
    for (DataSet* ds : {m_whole.get(), m_window.get()})
        ds->setFilter(QStringLiteral("Verfasser"), QStringLiteral("x"),
                      DataSet::FilterKind::Contains);
    compareLists(*m_whole, *m_window, db.onServer());
    // No other author holds an "x", so "Xaver" is the single match. After a DELETE the update
    // touched no row, and the search must find nothing.
    QCOMPARE(m_window->recordCount(), change.startsWith(QLatin1String("DELETE")) ? 0 : 1);
    for (DataSet* ds : {m_whole.get(), m_window.get()}) {
        ds->clearFilter();
        if (!filter.isEmpty())
            ds->setFilter(QStringLiteral("Titel"), filter, DataSet::FilterKind::Contains);
    }

    // As the list read anew.
    DataSet reopened(db, QStringLiteral("reopened"));
    // Takes the part of the whole list in the comparison: what refreshRows made of the window step
    // by step must equal a fresh reading.
    reopened.setStatement(m_whole->statement());
    reopened.setWindowed(true);
    reopened.open();
    if (!filter.isEmpty())
        reopened.setFilter(QStringLiteral("Titel"), filter, DataSet::FilterKind::Contains);
    reopened.setCurrentRow(m_whole->currentRow());
    compareLists(reopened, *m_window, db.onServer());
}

void TstDataWindow::newRecordInItsPlace_data()
{
    // The list's order: a column of ListStatements::SortObjekte, ascending
    // or descending.
    QTest::addColumn<int>("sortColumn");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QString>("sortField");
    // The new book's title and author (an invalid QVariant: Null).
    QTest::addColumn<QVariant>("titel");
    QTest::addColumn<QVariant>("verfasser");
    QTest::addColumn<QString>("filter");
    // Saved through the windowed list from this row, or (-1) added by
    // another desk and shown by refreshRows alone.
    QTest::addColumn<int>("savedFrom");

    const QVariant null;
    const QString title = QStringLiteral("Titel");
    const QString author = QStringLiteral("Verfasser");
    // Adds one data row for each value in froms, so a case without its own list runs twice: added
    // by another desk, and saved from row 5000.
    auto add = [](const char* name, int column, bool desc, const QString& field,
                  const QVariant& titel, const QVariant& verfasser, const QString& filter,
                  std::initializer_list<int> froms = {-1, 5000}) {
        for (const int from : froms) {
            const QString by = from < 0 ? QStringLiteral("another desk")
                                        : QStringLiteral("saved from row %1").arg(from);
            QTest::addRow("%s, %s", name, qPrintable(by))
                << column << desc << field << titel << verfasser << filter << from;
        }
    };
    // The first and the last place are also tried from row 0 and from row 10010, so the book moves
    // up, moves down or hardly moves from where it was inserted.
    add("first", 2, false, title, QStringLiteral("0 Anfang"), null, QString(),
        {-1, 0, 5000, 10010});
    add("last", 2, false, title, QStringLiteral("Zzz"), null, QString(), {-1, 0, 5000, 10010});
    add("first by case", 2, false, title, QStringLiteral("aaa"), null, QString());
    // The title exists already, so the new book's place among its equals is decided by the key.
    add("between equal titles", 2, false, title, QStringLiteral("Band 5000"), null, QString());
    add("equal to the first title", 2, false, title, QStringLiteral("BAND 1"), null, QString());
    add("equal to the last title", 2, false, title, QStringLiteral("zeit back\\slash"), null,
        QString());
    add("umlaut between", 2, false, title, QString::fromUtf8("Bänd 77"), null, QString());
    add("descending, first", 2, true, title, QStringLiteral("Zzz"), null, QString());
    add("descending, last", 2, true, title, QStringLiteral("0 Anfang"), null, QString());
    add("descending, between equal titles", 2, true, title, QStringLiteral("band 5000"), null,
        QString());
    // All fillers have a Null author, so the new book falls into a run of some 10000 equal sort
    // values, where only the key can place it.
    add("Null author among the Nulls", 4, false, author, QStringLiteral("Band x"), null, QString());
    add("author after the Nulls", 4, false, author, QStringLiteral("Band y"),
        QStringLiteral("Aaron"), QString());
    add("author equal to another", 4, false, author, QStringLiteral("Band z"),
        QStringLiteral("mueller"), QString());
    add("descending, Null author", 4, true, author, QStringLiteral("Band x"), null, QString());
    add("descending, author last before the Nulls", 4, true, author, QStringLiteral("Band y"),
        QStringLiteral("Aaron"), QString());
    // The titles of the filter cases all contain "band 1", so the new book is shown and the record
    // count always grows by one.
    add("filter on, shown first", 2, false, title, QStringLiteral("band 1 "), null,
        QStringLiteral("band 1"));
    add("filter on, shown between", 2, false, title, QStringLiteral("band 1500"), null,
        QStringLiteral("band 1"));
    add("filter on, shown last", 2, false, title, QStringLiteral("band 1zz"), null,
        QStringLiteral("band 1"));
}

void TstDataWindow::newRecordInItsPlace()
{
    QFETCH(int, sortColumn);
    QFETCH(bool, descending);
    QFETCH(QString, sortField);
    QFETCH(QVariant, titel);
    QFETCH(QVariant, verfasser);
    QFETCH(QString, filter);
    QFETCH(int, savedFrom);
    Database& db = m_lib->database();
    openBoth(db, SortState{sortColumn, descending});
    if (QTest::currentTestFailed())
        return;
    DataSetModel model(m_window.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    if (!filter.isEmpty()) {
        for (DataSet* ds : {m_whole.get(), m_window.get()})
            ds->setFilter(QStringLiteral("Titel"), filter, DataSet::FilterKind::Contains);
    }
    const int before = m_window->recordCount();
    QVariant key;
    if (savedFrom < 0) {
        // The middle row leaves room on both sides, so a book placed above the current record
        // shifts it and one placed below does not.
        QVERIFY(m_whole->setCurrentRow(before / 2));
        QVERIFY(m_window->setCurrentRow(before / 2));
        db.exec(QStringLiteral("INSERT INTO Objekte (Buchnummer, Titel, Verfasser, Genre, "
                               "Zustand) VALUES ('N1', ?, ?, 1, 1);"),
                {titel, verfasser});
        key = keyOf("N1");
        m_whole->refreshRows({key});
        m_window->refreshRows({key});
        compareLists(*m_whole, *m_window, db.onServer(), sortField);
    } else {
        // "Speichern" of a new book: it is inserted at the current row,
        // then put where the list's order places it, and stays current.
        QVERIFY(m_window->setCurrentRow(std::min(savedFrom, before - 1)));
        QVERIFY(m_window->insert());
        m_window->setFieldValue(QStringLiteral("Buchnummer"), QStringLiteral("N1"));
        m_window->setFieldValue(QStringLiteral("Titel"), titel);
        m_window->setFieldValue(QStringLiteral("Verfasser"), verfasser);
        m_window->setFieldValue(QStringLiteral("Genre"), 1);
        m_window->setFieldValue(QStringLiteral("Zustand"), 1);
        QVERIFY(m_window->post());
        // The key is not set by the test; it is there only after post(), and the next check
        // compares it with the one in the database.
        key = currentKey(*m_window);
        QCOMPARE(key, keyOf("N1"));
        m_window->refreshRows({key});
        // The book may now stand in a quite different row, but the current record must have moved
        // with it.
        QCOMPARE(currentKey(*m_window), key);
    }
    // One more, not two: the row inserted by the list and the record read again by refreshRows
    // must be the same.
    QCOMPARE(m_window->recordCount(), before + 1);
    QCOMPARE(model.rowCount(), m_window->recordCount());

    // As the list read anew, with the new book current.
    DataSet reopened(db, QStringLiteral("reopened"));
    // In the saving branch the whole list never learned of the new book, so a list read anew is
    // the measure for both branches.
    reopened.setStatement(m_window->statement());
    reopened.setWindowed(true);
    reopened.open();
    if (!filter.isEmpty())
        reopened.setFilter(QStringLiteral("Titel"), filter, DataSet::FilterKind::Contains);
    // A server orders equal sort keys in any order: there the new book
    // stands among its equals, on a file where the list read anew has it.
    if (savedFrom < 0)
        QVERIFY(reopened.setCurrentRow(m_whole->currentRow()));
    else if (db.onServer())
        QVERIFY(reopened.setCurrentRow(m_window->currentRow()));
    else
        QVERIFY(reopened.locate(QStringLiteral("ObjektID"), key));
    compareLists(reopened, *m_window, db.onServer(), sortField);
    if (!db.onServer())
        QCOMPARE(currentKey(*m_window), currentKey(reopened));
}

void TstDataWindow::editingInTheWindow()
{
    Database& db = m_lib->database();
    openBoth(db);
    if (QTest::currentTestFailed())
        return;
    DataSet& ds = *m_window;
    DataSetModel model(&ds);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    // A record far down is changed and saved, then put where it now sorts.
    QVERIFY(ds.setCurrentRow(7000));
    const QVariant key = currentKey(ds);
    QVERIFY(ds.edit());
    ds.setFieldValue(QStringLiteral("Titel"), QStringLiteral("0 Anfang"));
    QVERIFY(ds.post());
    // Saving alone leaves the record in its row, although its title now sorts first. Only
    // refreshRows moves it, here from row 7000 to row 0.
    QCOMPARE(ds.currentRow(), 7000);
    QCOMPARE(ds.fieldValue(QStringLiteral("Titel")).toString(), QStringLiteral("0 Anfang"));
    ds.refreshRows({key});
    QCOMPARE(ds.currentRow(), 0);
    QCOMPARE(currentKey(ds), key);

    // A new record at the position of the window's edge.
    QVERIFY(ds.setCurrentRow(128));
    QVERIFY(ds.insert());
    ds.setFieldValue(QStringLiteral("Buchnummer"), QStringLiteral("N2"));
    ds.setFieldValue(QStringLiteral("Titel"), QStringLiteral("Zzz"));
    ds.setFieldValue(QStringLiteral("Genre"), 1);
    ds.setFieldValue(QStringLiteral("Zustand"), 1);
    QVERIFY(ds.post());
    // The new record too stays where it was inserted until refreshRows sends it to the end.
    QCOMPARE(ds.currentRow(), 128);
    QCOMPARE(ds.fieldValue(QStringLiteral("Buchnummer")).toString(), QStringLiteral("N2"));
    ds.refreshRows({currentKey(ds)});
    QCOMPARE(ds.currentRow(), ds.recordCount() - 1);

    // Deleting at the edge: the next row becomes current.
    QVERIFY(ds.setCurrentRow(127));
    // Read before the delete, since afterwards row 128 holds the record behind it.
    const QVariant next = ds.value(128, ds.fieldIndex(QStringLiteral("ObjektID")));
    QVERIFY(ds.deleteCurrent());
    QCOMPARE(ds.currentRow(), 127);
    QCOMPARE(currentKey(ds), next);

    // The whole list has seen none of these edits and reads everything again. Its current row is
    // then set to the window's, as compareLists expects.
    m_whole->refresh();
    QVERIFY(m_whole->setCurrentRow(127));
    compareLists(*m_whole, ds, db.onServer());
}

void TstDataWindow::twoDesksSeeEachOthersChange()
{
    Database& db = m_lib->database();
    // A second connection to the same library plays the other desk, so each side learns of the
    // other's changes only through the database.
    Database other(QStringLiteral("other-desk"));
    if (db.onServer())
        other.setServer(m_lib->server());
    else
        other.setConnectionString(db.connectionString());
    other.open();
    {
        // Both lists belong to the second desk here; the first desk writes through db.
        openBoth(other);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(m_window->setCurrentRow(50));
        const QVariant current = currentKey(*m_window);
        // The second desk has searched the titles once.
        m_window->setFilter(QStringLiteral("Titel"), QStringLiteral("0 band"),
                            DataSet::FilterKind::Contains);
        // No title contains "0 band" yet. The same search must find one after the change, so a
        // result kept from this one would show.
        QCOMPARE(m_window->recordCount(), 0);
        m_window->clearFilter();
        QVERIFY(m_window->setCurrentRow(50));

        // The first desk changes a book the second has not read, and adds one.
        const QVariant changed = keyOf("F9999");
        db.exec(QStringLiteral("UPDATE Objekte SET Titel = '0 Band' WHERE ObjektID = ?;"),
                {changed});
        db.exec(QStringLiteral("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) "
                               "VALUES ('N3', 'Band 77', 1, 1);"));
        const QVariant added = keyOf("N3");
        m_window->refreshRows({changed, added});
        m_whole->refresh();
        // The changed book moves to the top and pushes the current record from row 50 to row 51;
        // the list has to follow the record and not the row.
        QCOMPARE(currentKey(*m_window), current);
        // Puts the reloaded list on the same record, so that the current rows can be compared.
        QVERIFY(m_whole->locate(QStringLiteral("ObjektID"), current));
        compareLists(*m_whole, *m_window, db.onServer());
        QCOMPARE(m_window->displayText(0, m_window->fieldIndex(QStringLiteral("Buchnummer"))),
                 QStringLiteral("F9999"));
        m_window->setFilter(QStringLiteral("Titel"), QStringLiteral("0 band"),
                            DataSet::FilterKind::Contains);
        QCOMPARE(keysOf(*m_window), QStringList{changed.toString()});
        m_window->clearFilter();
        QVERIFY(m_window->locate(QStringLiteral("ObjektID"), current));

        // The second desk deletes; the first sees it at its next refresh.
        DataSet first(db, QStringLiteral("first-desk"));
        first.setWindowed(true);
        first.setStatement(listStatement(db.onServer()));
        first.open();
        QVERIFY(m_window->locate(QStringLiteral("ObjektID"), added));
        QVERIFY(m_window->deleteCurrent());
        // The key no longer exists in the database, and the list has to drop its row.
        first.refreshRows({added});
        m_whole->refresh();
        // The first desk's list has not been moved since it was opened, so the whole list goes to
        // its first row to match.
        m_whole->first();
        compareLists(*m_whole, first, db.onServer());
        // These lists use the local connection, so they are released before it is closed and do
        // not wait for cleanup().
        m_window.reset();
        m_whole.reset();
    }
    other.close();
}

void TstDataWindow::keysOrderedAsTheStatement_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    const struct
    {
        const char* tag;
        int column;
    } columns[] = {{"Buchnummer", 1},
                   {"Titel", 2},
                   {"Verfasser", 4},
                   {"GenreText", 8},
                   {"Erfassungsdatum", 11}};
    for (const auto& c : columns) {
        // Each column is tested in both directions, as descending order also turns the place of
        // Null from first to last.
        QTest::addRow("%s", c.tag) << c.column << false;
        QTest::addRow("%s descending", c.tag) << c.column << true;
    }
}

// The keys read in ranges side by side and ordered by the program are the
// keys of the list's statement, row for row: Null first (last descending),
// numbers by value before texts, texts by the program's collation (case,
// umlauts, "ß", the Kelvin sign and the long s), blobs last, and rows of
// equal values by their keys. On a server the statement orders them, read
// on a connection of its own while the program goes on.
void TstDataWindow::keysOrderedAsTheStatement()
{
    QFETCH(int, column);
    QFETCH(bool, descending);
    Database& db = m_lib->database();
    // More copies of a title and values of every kind where a file takes them.
    db.exec(QStringLiteral("INSERT INTO Objekte (Buchnummer, Titel, Verfasser, Genre, Zustand) "
                           "SELECT 'T' || ObjektID, Titel, Verfasser, 2, 1 FROM Objekte "
                           "WHERE Buchnummer LIKE 'S%';"));
    // Only a file stores numbers, texts and blobs side by side in one column, so these mixed
    // values are left out on a server.
    if (!db.onServer()) {
        db.exec(QStringLiteral(
            "INSERT INTO Objekte (Buchnummer, Titel, Verfasser, Genre, Zustand, Erfassungsdatum) "
            "VALUES (NULL, NULL, NULL, 1, 1, 42), (42, 7, 2.5, 1, 1, 2.5), "
            "(X'00FF', X'00FF', X'41', 1, 1, X'00'), ('', '', '', 1, 1, ''), "
            "('a' || char(0) || 'b', 'A', 'a' || char(0), 1, 1, '2024-01-01');"));
        // A key the list's range does not reach first: the bounds are the table's.
        db.exec(QStringLiteral("DELETE FROM Objekte WHERE Buchnummer = 'F1';"));
    }
    LibraryLists lists(db);
    LibraryLists::Sortable& s = lists.sortable(lists.ADODataSet_Objekte);
    // The order has to be set before applyStatement, which builds the list's statement from it;
    // the whole list then takes over that statement.
    s.onServer = db.onServer();
    s.state = SortState{column, descending};
    s.unsorted = false;
    LibraryLists::applyStatement(s);
    DataSet whole(db, QStringLiteral("whole"));
    whole.setStatement(lists.ADODataSet_Objekte->statement());
    DataSet& window = *lists.ADODataSet_Objekte;
    // On a server the keys are read on a connection of its own meanwhile.
    window.prefetchKeys(QStringLiteral("ObjektID"));
    whole.open();
    window.open();
    QVERIFY(window.isWindowed());
    // First check: the window, opened with its keys asked for in advance, shows the order of the
    // statement.
    QCOMPARE(keysOf(window), keysOf(whole));
    // Second check: the keys are read directly, without a list, from a query made of the same
    // base, names and sort state.
    const auto query = keyOrderOf(s.base, s.names, s.state);
    QVERIFY(query);
    // A server orders a text column in parts cut at its values.
    const bool text = column != 11;
    if (db.onServer() && !text)
        return;
    const auto keys = db.onServer() ? SortedKeys::readOnServer(db, *query)
                                    : SortedKeys::read(db.filePath(), *query);
    QVERIFY(keys);
    QStringList read;
    // Turned into text because keysOf returns the keys as text.
    for (const qint64 k : *keys)
        read << QString::number(k);
    QCOMPARE(read, keysOf(whole));
}

// The class with Q_OBJECT is defined in this .cpp file, so its moc output must be included after
// it; otherwise the meta-object is missing at link time.
QTEST_MAIN(TstDataWindow)
#include "tst_datawindow.moc"
