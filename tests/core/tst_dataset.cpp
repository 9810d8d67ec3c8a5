/*
 * Exercises DataSet, an editable and filterable list over one SQL statement, and DataSetModel,
 * which shows that list in a table view. A test run works on its own TestLibrary, changes data
 * partly through the list and partly with direct SQL, then checks three sides against each other:
 * the rows the list shows, the values in the database and the cells of the model. Tests of rows
 * changed from outside hold the list against a second one opened freshly with the same statement.
 * The helpers cover both a file database and a server, whose trigger languages and treatment of
 * equal sort keys differ.
 */
#include "DataSet.h"
#include "DataSetModel.h"
#include "Database.h"
#include "DbError.h"
#include "ListStatements.h"
#include "TestLibrary.h"
#include "TextCompare.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <memory>

namespace {

// The joins are INNER, so a book whose Genre, Zustand or Ausleihstatus has no partner row drops
// out of the result. Some tests use this by writing a Genre such as 777 to make a book leave the
// list. Seventeen columns come back, and the order by ObjektID makes row positions follow the
// order of insertion.
const QString BookList = QStringLiteral(
    "SELECT o.ObjektID, o.Buchnummer, o.Titel, o.Untertitel, o.Verfasser, o.Verlag,  "
    "o.Erscheinungsjahr, o.Auflage, G.GenreText, o.Genre, B.\"Buchqualität\", o.Zustand, "
    "o.Inhaltskurzinfo, o.Erfassungsdatum, a.Ausleihbezeichnung, o.Ausleihstatus, o.ISBNnr "
    "FROM Genre AS G INNER JOIN ((Ausleihtyp AS a INNER JOIN Objekte AS o ON a.AusleihID = "
    "o.Ausleihstatus) INNER JOIN Buchtyp AS B ON o.Zustand = B.BuchTypID) ON G.ID = o.Genre "
    "ORDER BY o.ObjektID;");

// The key and the three foreign keys stay in the statement because posting, deleting and
// re-reading need them; the model merely leaves them out, which turns 17 fields into 13 columns.
const QStringList HiddenBookFields{QStringLiteral("ObjektID"), QStringLiteral("Genre"),
                                   QStringLiteral("Zustand"), QStringLiteral("Ausleihstatus")};

// The catalogue every filter case runs against: ObjektID 1..8 in this order.
struct Book
{
    const char* nr;
    const char* titel;
    // A QVariant rather than text, so that a Null author (book 9) and an empty one (book 10)
    // remain two different cases.
    QVariant verfasser;
    // Dates are stored as ISO text, year first, while the list shows and filters them as
    // day.month.year.
    QVariant erfasst;
};

// The expected results in the tests are written out by hand from these rows, so a changed title,
// author or position shifts many of them. Müller and MÜLLER differ in case alone, and the
// apostrophe and percent sign are there for the filter cases.
const Book Books[] = {
    {"1", "Der Hobbit", QStringLiteral("Tolkien"), QStringLiteral("2023-12-24")},
    {"12", "Hobbit", QStringLiteral("Müller"), QStringLiteral("2023-01-05")},
    {"123", "Kinder' Welt", QStringLiteral("MÜLLER"), QVariant()},
    {"7", "100% Holz", QStringLiteral("Keller"), QStringLiteral("2022-02-02")},
    {"8", "Kochbuch", QStringLiteral("Koch"), QVariant()},
    {"9", "Ohne Autor", QVariant(), QVariant()},
    {"10", "Leerer Autor", QStringLiteral(""), QVariant()},
    // The Kelvin sign folds to a plain "k".
    {"11", "Der Prozess", QStringLiteral("\u212Aafka"), QVariant()},
};

// Gives the Buchnummern in list order as a short fingerprint of the list. recordCount() counts the
// rows that pass the filter, so hidden books do not appear, and reading by row number leaves the
// current row alone.
QStringList visibleNumbers(const DataSet& ds)
{
    QStringList out;
    const int f = ds.fieldIndex(QStringLiteral("Buchnummer"));
    for (int r = 0; r < ds.recordCount(); ++r)
        out << ds.value(r, f).toString();
    return out;
}

// A trigger that makes the database refuse a change of Objekte with this
// message where `condition` holds (the trigger languages differ).
void refuseOnObjekte(Database& db, const char* events, const char* condition, const char* message)
{
    // The texts are pasted into the SQL as they are: a message with an apostrophe would end its
    // literal early, and a percent sign would be a placeholder for RAISE on the server.
    const QString e = QString::fromLatin1(events), c = QString::fromLatin1(condition),
                  m = QString::fromLatin1(message);
    if (!db.onServer()) {
        // SQLite allows one event per trigger, so "INSERT OR UPDATE" is split into the triggers
        // refuse_INSERT and refuse_UPDATE. The server branch can pass the joined events on
        // unchanged.
        for (const QString& event : e.split(QStringLiteral(" OR ")))
            db.exec(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON Objekte WHEN %2 "
                                   "BEGIN SELECT RAISE(ABORT, '%3'); END;")
                        .arg(event, c, m));
        return;
    }
    // A BEFORE row trigger in PostgreSQL has to return a row, since returning Null would silently
    // skip the change. For a DELETE there is no NEW row, hence OLD. CREATE without OR REPLACE
    // means a second call on the same database fails.
    db.exec(QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ "
                           "BEGIN IF %1 THEN RAISE EXCEPTION '%2'; END IF; "
                           "RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END; END $$;")
                .arg(c, m));
    db.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE %1 ON Objekte FOR EACH ROW "
                           "EXECUTE FUNCTION refuse();")
                .arg(e));
}

// Both lists hold the same rows in the same order of `sortField`. A file
// gives rows of equal sort keys in one order every time, a server in any:
// there the rows of a run of equal keys may stand in another order.
void compareOrder(const DataSet& ds, const DataSet& reopened, const QString& sortField,
                  bool onServer)
{
    // Comes first so that the loops below can use one row range for both lists. A failing QCOMPARE
    // returns from this helper but not from its caller, which therefore has to ask
    // QTest::currentTestFailed() afterwards.
    QCOMPARE(ds.recordCount(), reopened.recordCount());
    QStringList a = visibleNumbers(ds), b = visibleNumbers(reopened);
    if (!onServer) {
        // On a file the sequence must match exactly, and then the shown text of each field too,
        // which also catches a row in the right place with stale joined text.
        QCOMPARE(a, b);
        for (int f = 0; f < ds.fieldCount(); ++f) {
            for (int r = 0; r < ds.recordCount(); ++r)
                QCOMPARE(ds.displayText(r, f), reopened.displayText(r, f));
        }
        return;
    }
    // On the server two weaker checks take the place of the exact one: the sort key at each
    // position must agree, and both lists must hold the same books.
    const int f = ds.fieldIndex(sortField);
    // Both sides are folded because keys that count as equal may be spelled differently. If Müller
    // and MÜLLER have changed places, the raw texts differ although the order is valid.
    for (int r = 0; r < ds.recordCount(); ++r)
        QCOMPARE(TextCompare::fold(ds.displayText(r, f)),
                 TextCompare::fold(reopened.displayText(r, f)));
    // Sorting the numbers removes the order from the comparison, so what remains is whether a book
    // is missing, extra or doubled.
    a.sort();
    b.sort();
    QCOMPARE(a, b);
}

// Without a current row fieldValue() gives an invalid value, which becomes an empty string here,
// so a comparison with a book number fails instead of crashing.
QString currentNumber(const DataSet& ds)
{
    return ds.fieldValue(QStringLiteral("Buchnummer")).toString();
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and for each row of a _data
// function as well. No case sees the books, triggers or filters another one left behind.
class TstDataSet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void openAndNavigate();
    void openFailureLeavesListClosed();
    void computedColumnsAndListsWithoutKeyAreReadOnly();
    void filter_data();
    void filter();
    void filterIsPropertyOfTheList();
    void postUpdateWritesOnlyChangedBaseColumns();
    void postInsertReadsBackKey();
    void cancelDropsBuffer();
    void failingPostKeepsStateAndBuffer_data();
    void failingPostKeepsStateAndBuffer();
    void deleteCurrent();
    void refreshRecord();
    void refreshRowsPlacesRowsAsReopen_data();
    void refreshRowsPlacesRowsAsReopen();
    void refreshRowsKeepsCurrentRecord();
    void refreshRowsInALongList();
    void signalOrderAndAbort();
    void modelColumnsDatesAndFilter();
    void modelFollowsListAndSelection();

private:
    // Writes past the list directly into the table, so an open list shows the books after a
    // refresh() and not before.
    void addBooks();
    // Asks the database itself, independent of what the list has loaded. Checks of a post use it
    // to tell a value really written from one that merely shows in the list.
    QVariant scalar(const QString& sql, const QVariantList& binds = {})
    {
        return m_lib->database().scalar(sql, binds);
    }

    // The list works on the library's database, so the library is declared first: members are
    // destroyed in reverse order, and the list goes before the database does.
    std::unique_ptr<TestLibrary> m_lib;
    std::unique_ptr<DataSet> m_ds;
};

// Sets the statement but does not open the list, so a test can add books or exchange the statement
// first. If the library is not valid, the QVERIFY fails and Qt Test skips the test function.
void TstDataSet::init()
{
    m_lib = std::make_unique<TestLibrary>();
    QVERIFY(m_lib->isValid());
    m_ds = std::make_unique<DataSet>(m_lib->database(), QStringLiteral("ADODataSet_Objekte"));
    m_ds->setStatement(BookList);
}

// Runs after a failed test too. The list is released before the library whose database it refers
// to; models and views are locals of the tests and are already gone.
void TstDataSet::cleanup()
{
    m_ds.reset();
    m_lib.reset();
}

// ObjektID is left to the database, which numbers the books 1 to 8 in a fresh library. Genre and
// Zustand are set to 1 because the joins need a partner, and Ausleihstatus takes the column's
// default. Binding the values lets the apostrophe in "Kinder' Welt" through without quoting.
void TstDataSet::addBooks()
{
    for (const Book& b : Books) {
        m_lib->database().exec(
            QStringLiteral("INSERT INTO Objekte (Buchnummer, Titel, Verfasser, Genre, Zustand, "
                           "Erfassungsdatum) VALUES (?, ?, ?, 1, 1, ?);"),
            {QString::fromUtf8(b.nr), QString::fromUtf8(b.titel), b.verfasser, b.erfasst});
    }
}

// Starts with an empty list on purpose: there the current row is -1, bof() and eof() hold
// together, moves return false and a field read gives an invalid value rather than an error.
void TstDataSet::openAndNavigate()
{
    DataSet& ds = *m_ds;
    ds.open();
    QCOMPARE(ds.state(), DataSet::State::Browse);
    QCOMPARE(ds.fieldCount(), 17);
    QVERIFY(ds.isEmpty());
    QCOMPARE(ds.currentRow(), -1);
    QVERIFY(ds.bof() && ds.eof());
    QVERIFY(!ds.first() && !ds.next());
    QVERIFY(!ds.fieldValue(QStringLiteral("Titel")).isValid());

    addBooks();
    // The books were added behind the list, so they need a refresh to appear. There was no current
    // record to return to, so the first row becomes current.
    ds.refresh();
    QCOMPARE(ds.recordCount(), 8);
    QCOMPARE(ds.currentRow(), 0);
    // bof() and eof() mean standing on the first or last row, not beyond it: eof() is true right
    // after last(), without a further next().
    QVERIFY(ds.bof() && !ds.eof());
    QVERIFY(ds.next());
    QCOMPARE(currentNumber(ds), QStringLiteral("12"));
    QVERIFY(!ds.bof() && !ds.eof());
    QVERIFY(ds.last());
    QVERIFY(ds.eof());
    QVERIFY(!ds.next());
    // The refused next() left the row at the last book, number 11, so one step back is number 10.
    QVERIFY(ds.prior());
    QCOMPARE(currentNumber(ds), QStringLiteral("10"));

    // Names as the result names them, without regard to case; aliases drop.
    QCOMPARE(ds.fieldIndex(QStringLiteral("buchqualität")), 10);
    // A field index counts the columns of the statement from 0, keys included: ObjektID 0,
    // Buchnummer 1, Titel 2.
    QCOMPARE(ds.fieldIndex(QStringLiteral("o.TITEL")), 2);
    QCOMPARE(ds.fieldIndex(QStringLiteral("Nichtda")), -1);

    // Null stays apart from empty text; numbers come back as numbers.
    QVERIFY(ds.locate(QStringLiteral("Buchnummer"), QStringLiteral("9")));
    QVERIFY(ds.fieldIsNull(QStringLiteral("Verfasser")));
    // Book 9 with its Null author stands before book 10, so finding 10 shows that a search for
    // empty text passes over Null.
    QVERIFY(ds.locate(QStringLiteral("Verfasser"), QStringLiteral("")));
    QCOMPARE(currentNumber(ds), QStringLiteral("10"));
    QVERIFY(!ds.fieldIsNull(QStringLiteral("Verfasser")));
    QCOMPARE(ds.fieldValue(QStringLiteral("ObjektID")).typeId(), int(QMetaType::LongLong));
    // The key is a 64-bit number and the searched value an int, and they still match. The hit, row
    // 3, lies above the current row 6, so the search is not limited to the rows that follow.
    QVERIFY(ds.locate(QStringLiteral("ObjektID"), 4));
    QCOMPARE(currentNumber(ds), QStringLiteral("7"));
    // Books 12 and 123 both match without regard to case; the first in list order wins.
    QVERIFY(ds.locate(QStringLiteral("Verfasser"), QStringLiteral("müller")));
    QCOMPARE(currentNumber(ds), QStringLiteral("12"));
    // A search without a hit returns false and leaves the current row where it was.
    QVERIFY(!ds.locate(QStringLiteral("Verfasser"), QStringLiteral("Niemand")));
    QCOMPARE(currentNumber(ds), QStringLiteral("12"));

    // A refresh stays on the same book.
    m_lib->database().exec(QStringLiteral("DELETE FROM Objekte WHERE Buchnummer = '1';"));
    ds.refresh();
    // Book 12 moves up from row 1 to row 0 when book 1 goes. That it is still current shows the
    // list returns to the record and not to the old position.
    QCOMPARE(ds.recordCount(), 7);
    QCOMPARE(currentNumber(ds), QStringLiteral("12"));

    ds.close();
    QCOMPARE(ds.state(), DataSet::State::Inactive);
    QCOMPARE(ds.recordCount(), 0);
    QCOMPARE(ds.currentRow(), -1);
}

// A failed open() throws and must leave the list as closed as before, not half open with fields
// but no rows.
void TstDataSet::openFailureLeavesListClosed()
{
    m_ds->setStatement(QStringLiteral("SELECT * FROM Nichtda;"));
    try {
        m_ds->open();
        QFAIL("open() of a missing table succeeded");
    } catch (const DbError& e) {
        // The text must name the missing table, and the comparison respects case. qPrintable puts
        // the real message into the test log when it does not.
        QVERIFY2(e.message().contains(QStringLiteral("Nichtda")), qPrintable(e.message()));
    }
    QCOMPARE(m_ds->state(), DataSet::State::Inactive);
    QVERIFY(!m_ds->isOpen());
}

void TstDataSet::computedColumnsAndListsWithoutKeyAreReadOnly()
{
    Database& db = m_lib->database();
    // The missing first name is intended: in SQL a text joined with Null is Null, so the computed
    // Name of this person becomes Null and can be checked below.
    db.exec(QStringLiteral("INSERT INTO Personen (PersonenNr, Vorname, Nachname) "
                           "VALUES (42, NULL, 'Koch');"));
    DataSet persons(db, QStringLiteral("ADODataSet_PersonenAnzeige"));
    persons.setStatement(QStringLiteral(
        "SELECT PersonenID, PersonenNr, Nachname || ', ' || Vorname AS Name FROM PERSONEN;"));
    persons.open();
    QVERIFY(persons.canModify());
    // The list can be modified as a whole because it contains the key PersonenID, yet a column
    // that is an expression has no table column to write to and is read-only by itself.
    QVERIFY(persons.isReadOnlyField(persons.fieldIndex(QStringLiteral("Name"))));
    // The person number is a DOUBLE column and shows as a whole number.
    QCOMPARE(persons.fieldText(QStringLiteral("PersonenNr")), QStringLiteral("42"));
    QVERIFY(persons.fieldIsNull(QStringLiteral("Name")));
    QVERIFY(persons.edit());
    QVERIFY_THROWS_EXCEPTION(DbError, persons.setFieldValue(QStringLiteral("Name"), "x"));
    // The key is closed to changes as well. Both refusals throw at once but leave the edit open,
    // so the valid change that follows can still be posted.
    QVERIFY_THROWS_EXCEPTION(DbError, persons.setFieldValue(QStringLiteral("PersonenID"), 9));
    // Text goes in as a user would type it and arrives in the DOUBLE column as the number 43.
    persons.setFieldValue(QStringLiteral("PersonenNr"), QStringLiteral("43"));
    QVERIFY(persons.post());
    QCOMPARE(scalar(QStringLiteral("SELECT PersonenNr FROM Personen;")).toDouble(), 43.0);

    // This statement selects no key, so a row could not be found again in the table. The whole
    // list is read-only, and edit() and deleteCurrent() throw instead of returning false.
    DataSet conditions(db, QStringLiteral("ADODataSet_Buchtyp"));
    conditions.setStatement(QStringLiteral("SELECT \"Buchqualität\" FROM Buchtyp;"));
    conditions.open();
    QVERIFY(!conditions.canModify());
    QVERIFY_THROWS_EXCEPTION(DbError, conditions.edit());
    QVERIFY_THROWS_EXCEPTION(DbError, conditions.deleteCurrent());
    // The refused calls must not leave the list in an edit state.
    QCOMPARE(conditions.state(), DataSet::State::Browse);
}

void TstDataSet::filter_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<DataSet::FilterKind>("kind");
    QTest::addColumn<QString>("text");
    // An empty string here means that no book is visible.
    QTest::addColumn<QString>("expected"); // Buchnummern in list order

    const auto C = DataSet::FilterKind::Contains;
    const auto E = DataSet::FilterKind::Equals;
    // clang-format off
    QTest::newRow("contains, umlaut and case blind") << "Verfasser" << C << "MÜLL" << "12,123";
    // Fits Müller, MÜLLER and Keller, which are the books 12, 123 and 7; Koch has no "ller".
    QTest::newRow("contains anywhere") << "Verfasser" << C << "ller" << "12,123,7";
    QTest::newRow("equals without regard to case") << "Verfasser" << E << "müller" << "12,123";
    // The author is written with the Kelvin sign, so this matches only if cell and search text are
    // folded in the same way before they are compared.
    QTest::newRow("letter folding to ASCII") << "Verfasser" << C << "KAF" << "11";
    // Contains would find book 123 here as well; Equals asks for the complete text.
    QTest::newRow("equals is the whole cell") << "Buchnummer" << E << "12" << "12";
    QTest::newRow("apostrophe and blank literal") << "Titel" << C << "r' W" << "123";
    QTest::newRow("percent is no wildcard") << "Titel" << C << "0%" << "7";
    // Taken as an SQL pattern the underscore would match any character and so all eight titles;
    // taken as itself it occurs in none.
    QTest::newRow("underscore is no wildcard") << "Titel" << C << "_" << "";
    QTest::newRow("blank inside") << "Titel" << C << "r H" << "1";
    // Book 10 with its empty author passes and book 9 with Null does not, which gives seven of the
    // eight books.
    QTest::newRow("empty contains: all but Null") << "Verfasser" << C << "" << "1,12,123,7,8,10,11";
    QTest::newRow("empty equals: empty text only") << "Verfasser" << E << "" << "10";
    // The stored text 2023-12-24 does not contain "12.2023", but the shown text 24.12.2023 does.
    // Book 12 shows 05.01.2023 and stays out.
    QTest::newRow("date by its shown text") << "Erfassungsdatum" << C << "12.2023" << "1";
    QTest::newRow("date equals shown text") << "Erfassungsdatum" << E << "05.01.2023" << "12";
    // The third book inserted has ObjektID 3 and Buchnummer 123.
    QTest::newRow("number by its shown text") << "ObjektID" << E << "3" << "123";
    // The filter also works on a column from a joined table. All books have Genre 1, which reads
    // Roman.
    QTest::newRow("joined column") << "GenreText" << E << "roman" << "1,12,123,7,8,9,10,11";
    QTest::newRow("nothing") << "Titel" << C << "xyz" << "";
    // clang-format on
}

// Compares the visible books with the expected ones for each data row, and checks where the
// current row lands afterwards.
void TstDataSet::filter()
{
    QFETCH(QString, field);
    QFETCH(DataSet::FilterKind, kind);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    addBooks();
    m_ds->open();
    // A first filter on another column, so the cached column is replaced.
    m_ds->setFilter(QStringLiteral("Untertitel"), QStringLiteral("x"), kind);
    m_ds->setFilter(field, text, kind);
    QVERIFY(m_ds->filterActive());
    QCOMPARE(visibleNumbers(*m_ds).join(QLatin1Char(',')), expected);
    // The first filter hid every book, since Untertitel was left unset, so there is no current
    // record to keep. The second one therefore begins at row 0, or at -1 if it shows nothing.
    QCOMPARE(m_ds->currentRow(), expected.isEmpty() ? -1 : 0);
    QCOMPARE(m_ds->bof(), true);
}

// The filter belongs to the list and not to one result: it lives through refresh, close and open,
// it is applied to rows that arrive later, and it tries to keep the current record.
void TstDataSet::filterIsPropertyOfTheList()
{
    DataSet& ds = *m_ds;
    addBooks();
    ds.open();
    QSignalSpy filterSpy(&ds, &DataSet::filterChanged);
    QSignalSpy rowSpy(&ds, &DataSet::currentRowChanged);

    // The current book stays current while it passes the filter ...
    QVERIFY(ds.locate(QStringLiteral("Buchnummer"), QStringLiteral("7")));
    ds.setFilter(QStringLiteral("Verfasser"), QStringLiteral("ller"),
                 DataSet::FilterKind::Contains);
    QCOMPARE(currentNumber(ds), QStringLiteral("7"));
    // Row numbers count visible rows: 12, 123 and 7 pass, so book 7 sits at row 2 and no longer at
    // row 3.
    QCOMPARE(ds.currentRow(), 2);
    // ... and gives way to the first visible book when it does not.
    ds.setFilter(QStringLiteral("Verfasser"), QStringLiteral("müller"),
                 DataSet::FilterKind::Contains);
    QCOMPARE(currentNumber(ds), QStringLiteral("12"));
    // One signal for each of the two setFilter() calls.
    QCOMPARE(filterSpy.count(), 2);
    QVERIFY(!rowSpy.isEmpty());

    // The filter outlives refresh, close and open, and sees new rows.
    ds.next();
    // "Mueller-Müller" contains the search text, so the new book must show up. It gets the highest
    // ObjektID and hence the last place.
    m_lib->database().exec(
        QStringLiteral("INSERT INTO Objekte (Buchnummer, Titel, Verfasser, Genre, Zustand) "
                       "VALUES ('55', 'Neu', 'Mueller-Müller', 1, 1);"));
    ds.refresh();
    QCOMPARE(visibleNumbers(ds), QStringList({"12", "123", "55"}));
    QCOMPARE(currentNumber(ds), QStringLiteral("123"));
    ds.close();
    // Closing drops the rows but not the filter, so the next open() shows the same three books.
    QVERIFY(ds.filterActive());
    ds.open();
    QCOMPARE(ds.recordCount(), 3);

    // Set while editing, it waits for the edit to end.
    QVERIFY(ds.edit());
    ds.setFilter(QStringLiteral("Buchnummer"), QStringLiteral("55"), DataSet::FilterKind::Equals);
    // Applying the filter at once would hide book 12 while its edit buffer is open, so rows and
    // current record have to stay as they are until cancel().
    QCOMPARE(ds.recordCount(), 3);
    QCOMPARE(currentNumber(ds), QStringLiteral("12"));
    ds.cancel();
    QCOMPARE(visibleNumbers(ds), QStringList({"55"}));

    ds.clearFilter();
    QVERIFY(!ds.filterActive());
    // Eight books from addBooks() and the one added above. Book 55 stays current although its row
    // number changes from 0 to 8.
    QCOMPARE(ds.recordCount(), 9);
    QCOMPARE(currentNumber(ds), QStringLiteral("55"));
    QVERIFY_THROWS_EXCEPTION(DbError, ds.setFilter(QStringLiteral("Nichtda"), QStringLiteral("x"),
                                                   DataSet::FilterKind::Equals));
}

// Guards the rule that a post writes just the columns that were set, and only those of the base
// table, and then reads the row again so that joined text and changes by others appear.
void TstDataSet::postUpdateWritesOnlyChangedBaseColumns()
{
    DataSet& ds = *m_ds;
    addBooks();
    ds.open();
    QVERIFY(ds.locate(QStringLiteral("Buchnummer"), QStringLiteral("12")));
    const int row = ds.currentRow();
    // Someone else changes the publisher after the list was loaded.
    m_lib->database().exec(
        QStringLiteral("UPDATE Objekte SET Verlag = 'Extern' WHERE Buchnummer = '12';"));

    QVERIFY(ds.edit());
    QCOMPARE(ds.state(), DataSet::State::Edit);
    ds.setFieldValue(QStringLiteral("Titel"), QStringLiteral("Neu's"));
    ds.setFieldValue(QStringLiteral("Genre"), 4);
    // Typed without leading zeros in day.month.year order. It must reach the table as 2024-02-01
    // and show as 01.02.2024.
    ds.setFieldValue(QStringLiteral("Erfassungsdatum"), QStringLiteral("1.2.2024"));
    QVERIFY_THROWS_EXCEPTION(DbError, ds.setFieldValue(QStringLiteral("GenreText"), "x"));
    QVERIFY_THROWS_EXCEPTION(DbError, ds.setFieldValue(QStringLiteral("ObjektID"), 99));
    // Two views of the same cell during an edit: fieldValue() reads the buffer, while value() with
    // a row number still gives the loaded text until the post.
    QCOMPARE(ds.fieldValue(QStringLiteral("Titel")).toString(), QStringLiteral("Neu's"));
    QCOMPARE(ds.value(row, ds.fieldIndex(QStringLiteral("Titel"))).toString(),
             QStringLiteral("Hobbit"));
    QVERIFY(ds.post());

    QCOMPARE(ds.state(), DataSet::State::Browse);
    // A post of a change leaves the record in its place.
    QCOMPARE(ds.currentRow(), row);
    const QVariantList key{ds.fieldValue(QStringLiteral("ObjektID"))};
    QCOMPARE(scalar(QStringLiteral("SELECT Titel FROM Objekte WHERE ObjektID = ?;"), key),
             QVariant(QStringLiteral("Neu's")));
    QCOMPARE(scalar(QStringLiteral("SELECT Genre FROM Objekte WHERE ObjektID = ?;"), key).toInt(),
             4);
    QCOMPARE(scalar(QStringLiteral("SELECT Erfassungsdatum FROM Objekte WHERE ObjektID = ?;"), key)
                 .toString(),
             QStringLiteral("2024-02-01"));
    // Unchanged columns were not written over, joined tables not at all.
    QCOMPARE(scalar(QStringLiteral("SELECT Verlag FROM Objekte WHERE ObjektID = ?;"), key),
             QVariant(QStringLiteral("Extern")));
    // Setting Genre to 4 points the book to another genre; the text of genre 1 itself must not be
    // altered.
    QCOMPARE(scalar(QStringLiteral("SELECT GenreText FROM Genre WHERE ID = 1;")),
             QVariant(QStringLiteral("Roman")));
    // The row was read again: joined text follows the new key.
    QCOMPARE(ds.fieldValue(QStringLiteral("GenreText")), QVariant(QStringLiteral("Krimi")));
    // The list had been loaded before the outside change, so this value can only come from reading
    // the row again after the post.
    QCOMPARE(ds.fieldValue(QStringLiteral("Verlag")), QVariant(QStringLiteral("Extern")));
    QCOMPARE(ds.fieldText(QStringLiteral("Erfassungsdatum")), QStringLiteral("01.02.2024"));
    QCOMPARE(ds.recordCount(), 8);
}

// Covers what a new row needs beyond an update: the key given by the database, the table's
// defaults, its place in the list, and the case where it cannot be read back.
void TstDataSet::postInsertReadsBackKey()
{
    DataSet& ds = *m_ds;
    addBooks();
    ds.open();
    QVERIFY(ds.append());
    QCOMPARE(ds.state(), DataSet::State::Insert);
    // The new row lives in the buffer alone and is not counted before the post. Its fields start
    // as Null.
    QCOMPARE(ds.recordCount(), 8);
    QVERIFY(ds.fieldIsNull(QStringLiteral("Titel")));
    ds.setFieldValue(QStringLiteral("Buchnummer"), QStringLiteral("N1"));
    ds.setFieldValue(QStringLiteral("Titel"), QStringLiteral("Neu"));
    ds.setFieldValue(QStringLiteral("Genre"), 5);
    ds.setFieldValue(QStringLiteral("Zustand"), 1);
    ds.setFieldValue(QStringLiteral("Erfassungsdatum"), QStringLiteral("24.12.2023"));
    // The buffer already holds the ISO form of a valid date, while fieldText() turns it back into
    // the form a user sees.
    QCOMPARE(ds.fieldValue(QStringLiteral("Erfassungsdatum")),
             QVariant(QStringLiteral("2023-12-24")));
    QCOMPARE(ds.fieldText(QStringLiteral("Erfassungsdatum")), QStringLiteral("24.12.2023"));
    QVERIFY(ds.post());

    QCOMPARE(ds.recordCount(), 9);
    // Eight books fill the rows 0 to 7, so the appended one stands at row 8 and is current.
    QCOMPARE(ds.currentRow(), 8);
    // In this library the newest record has the highest key, which makes Max(ObjektID) the key to
    // expect.
    QCOMPARE(ds.fieldValue(QStringLiteral("ObjektID")),
             scalar(QStringLiteral("SELECT Max(ObjektID) FROM Objekte;")));
    QCOMPARE(ds.fieldValue(QStringLiteral("GenreText")), QVariant(QStringLiteral("Sachbuch")));
    // Columns left unset take the table's defaults.
    QCOMPARE(ds.fieldValue(QStringLiteral("Ausleihstatus")).toInt(), 0);
    QCOMPARE(ds.fieldValue(QStringLiteral("Ausleihbezeichnung")),
             QVariant(QStringLiteral("vorhanden")));
    QCOMPARE(scalar(QStringLiteral("SELECT Erfassungsdatum FROM Objekte WHERE Buchnummer = "
                                   "'N1';"))
                 .toString(),
             QStringLiteral("2023-12-24"));

    // insert() puts the new row before the current one.
    QVERIFY(ds.setCurrentRow(1));
    QVERIFY(ds.insert());
    ds.setFieldValue(QStringLiteral("Buchnummer"), QStringLiteral("N2"));
    ds.setFieldValue(QStringLiteral("Genre"), 1);
    ds.setFieldValue(QStringLiteral("Zustand"), 1);
    QVERIFY(ds.post());
    QCOMPARE(ds.currentRow(), 1);
    // The new book stays where it was inserted although its higher ObjektID would sort it last.
    // Running the statement again would move it there.
    QCOMPARE(visibleNumbers(ds).mid(0, 3), QStringList({"1", "N2", "12"}));

    // A row the list's joins no longer find keeps what was written.
    QVERIFY(ds.append());
    ds.setFieldValue(QStringLiteral("Buchnummer"), QStringLiteral("N3"));
    ds.setFieldValue(QStringLiteral("Genre"), 4242);
    ds.setFieldValue(QStringLiteral("Zustand"), 1);
    QVERIFY(ds.post());
    QCOMPARE(currentNumber(ds), QStringLiteral("N3"));
    // Genre 4242 has no partner, so the statement cannot deliver the row again. The joined text
    // stays Null, but the list still shows the written values and knows the key.
    QVERIFY(ds.fieldIsNull(QStringLiteral("GenreText")));
    QCOMPARE(ds.fieldValue(QStringLiteral("ObjektID")),
             scalar(QStringLiteral("SELECT ObjektID FROM Objekte WHERE Buchnummer = 'N3';")));
}

// Leaving an edit or an insert must bring back the loaded values, the row count and the current
// row, and write nothing.
void TstDataSet::cancelDropsBuffer()
{
    DataSet& ds = *m_ds;
    addBooks();
    ds.open();
    ds.setCurrentRow(2);
    QVERIFY(ds.edit());
    ds.setFieldValue(QStringLiteral("Titel"), QStringLiteral("Weg"));
    QVERIFY(!ds.next()); // no moving away from an open edit
    ds.cancel();
    QCOMPARE(ds.state(), DataSet::State::Browse);
    QCOMPARE(ds.fieldValue(QStringLiteral("Titel")), QVariant(QStringLiteral("Kinder' Welt")));

    QVERIFY(ds.append());
    ds.setFieldValue(QStringLiteral("Titel"), QStringLiteral("Weg"));
    ds.cancel();
    QCOMPARE(ds.recordCount(), 8);
    // The append had been started from row 2, and cancelling returns there instead of staying at
    // the end.
    QCOMPARE(ds.currentRow(), 2);
    QCOMPARE(scalar(QStringLiteral("SELECT Count(*) FROM Objekte WHERE Titel = 'Weg';")).toInt(),
             0);
}

void TstDataSet::failingPostKeepsStateAndBuffer_data()
{
    QTest::addColumn<bool>("inserting");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("input");
    // Part of the expected error text. The test also compares it with "nicht gefunden" to
    // recognise the row that deletes the book in between.
    QTest::addColumn<QString>("message");

    // clang-format off
    QTest::newRow("database refuses insert") << true  << "Titel" << "verboten" << "Titel verboten";
    QTest::newRow("database refuses update") << false << "Titel" << "verboten" << "Titel verboten";
    // No such day or month exists. Setting the value is accepted, and the error comes from post(),
    // so the wrong input stays in the buffer for correction.
    QTest::newRow("no date") << false << "Erfassungsdatum" << "32.13.2023" << "kein gültiges Datum";
    QTest::newRow("row deleted meanwhile")   << false << "Titel" << "erlaubt"  << "nicht gefunden";
    // clang-format on
}

// A post that throws must cost the user nothing: the state stays Insert or Edit, the typed text
// stays in the buffer, and the table does not hold it.
void TstDataSet::failingPostKeepsStateAndBuffer()
{
    QFETCH(bool, inserting);
    QFETCH(QString, field);
    QFETCH(QString, input);
    QFETCH(QString, message);

    DataSet& ds = *m_ds;
    Database& db = m_lib->database();
    addBooks();
    refuseOnObjekte(db, "INSERT OR UPDATE", "NEW.Titel = 'verboten'", "Titel verboten");
    ds.open();
    // edit() works on the first row, which is book 1, the one deleted below in the "nicht
    // gefunden" case.
    QVERIFY(inserting ? ds.append() : ds.edit());
    if (message == QLatin1String("nicht gefunden"))
        db.exec(QStringLiteral("DELETE FROM Objekte WHERE Buchnummer = '1';"));
    // Stands outside the try block, so an exception here would fail the test: the refusal is
    // expected from post() alone.
    ds.setFieldValue(field, input);

    try {
        ds.post();
        QFAIL("post() succeeded");
    } catch (const DbError& e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
    QCOMPARE(ds.state(), inserting ? DataSet::State::Insert : DataSet::State::Edit);
    QCOMPARE(ds.fieldValue(field).toString(), input);
    QCOMPARE(
        scalar(QStringLiteral("SELECT Count(*) FROM Objekte WHERE Titel = ?;"), {input}).toInt(),
        0);

    // Corrected input goes through from the same buffer.
    if (message != QLatin1String("nicht gefunden")) {
        ds.setFieldValue(field, field == QLatin1String("Titel") ? QStringLiteral("erlaubt")
                                                                : QStringLiteral("3.1.2023"));
        if (inserting) {
            // A new book needs both values for the joins to find it after the post. An edited book
            // has them already.
            ds.setFieldValue(QStringLiteral("Genre"), 1);
            ds.setFieldValue(QStringLiteral("Zustand"), 1);
        }
        QVERIFY(ds.post());
        QCOMPARE(ds.state(), DataSet::State::Browse);
    }
}

// Re-reads one record by its key and tells apart two outcomes: the row is still listed and is
// updated in place, or it is not and the list is opened again.
void TstDataSet::refreshRecord()
{
    DataSet& ds = *m_ds;
    addBooks();
    ds.open();
    ds.setFilter(QStringLiteral("Titel"), QStringLiteral("hobbit"), DataSet::FilterKind::Contains);
    QVERIFY(ds.locate(QStringLiteral("Buchnummer"), QStringLiteral("12")));
    const QVariant key = ds.fieldValue(QStringLiteral("ObjektID"));
    // A booking changes one book: its row is re-read with its joined text,
    // the rest of the list, its filter and its current row stay.
    m_lib->database().exec(
        QStringLiteral("UPDATE Objekte SET Ausleihstatus = 1 WHERE ObjektID = ?;"), {key});
    QSignalSpy reset(&ds, &DataSet::rowsReset);
    ds.refreshRecord(key);
    // No rowsReset means the other rows were not reloaded, so an attached view can keep its
    // position.
    QCOMPARE(reset.count(), 0);
    QCOMPARE(ds.fieldValue(QStringLiteral("Ausleihbezeichnung")).toString(),
             QStringLiteral("ausgeliehen"));
    QCOMPARE(currentNumber(ds), QStringLiteral("12"));
    QCOMPARE(visibleNumbers(ds), (QStringList{"1", "12"}));

    // A record the statement no longer lists: the list reopens without it.
    m_lib->database().exec(QStringLiteral("UPDATE Objekte SET Genre = 777 WHERE ObjektID = ?;"),
                           {key});
    ds.refreshRecord(key);
    QCOMPARE(visibleNumbers(ds), QStringList{"1"});
}

// The cases cover the ways one changed record can affect a sorted and filtered list: it stays,
// moves up or down, ties with others, appears, or vanishes.
void TstDataSet::refreshRowsPlacesRowsAsReopen_data()
{
    // A column number counted from 0 in ListStatements::Objekte, whose layout is not that of
    // BookList: the date is column 11 there and 13 here. SortObjekte has no entry for column 0, so
    // its index is this number minus one.
    QTest::addColumn<int>("sortColumn"); // of ListStatements::SortObjekte
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QString>("filterField");
    QTest::addColumn<QString>("filterText");
    QTest::addColumn<QString>("change"); // a statement on the book "number"
    QTest::addColumn<QString>("number");

    // A null string stands for no filter; the test checks the field name with isEmpty().
    const QString none;
    // Titel is column 2, Verfasser 4, Erfassungsdatum 11.
    QTest::newRow("sort key stays, in place")
        << 2 << false << none << none
        << "UPDATE Objekte SET Untertitel = 'neu' WHERE Buchnummer = ?"
        << "11";
    QTest::newRow("sort key stays, first row")
        << 2 << true << none << none << "UPDATE Objekte SET Untertitel = 'neu' WHERE Buchnummer = ?"
        << "9";
    // "100% Holz" is the first title in ascending order, so "Zebra" takes the book across the
    // whole list.
    QTest::newRow("sort key changes, moves down")
        << 2 << false << none << none << "UPDATE Objekte SET Titel = 'Zebra' WHERE Buchnummer = ?"
        << "7";
    QTest::newRow("sort key changes, moves up, descending")
        << 2 << true << none << none << "UPDATE Objekte SET Titel = 'Zebra' WHERE Buchnummer = ?"
        << "1";
    QTest::newRow("umlaut to the place of its base letter")
        << 2 << false << none << none
        << "UPDATE Objekte SET Titel = 'Ärger im Hobbit' WHERE Buchnummer = ?"
        << "8";
    // The new name equals those of books 12 and 123 apart from case, so the row enters a run of
    // equal keys and its place depends on how ties are settled.
    QTest::newRow("case and umlaut tie")
        << 4 << false << none << none
        << "UPDATE Objekte SET Verfasser = 'müller' WHERE Buchnummer = ?"
        << "8";
    QTest::newRow("case and umlaut tie, descending")
        << 4 << true << none << none
        << "UPDATE Objekte SET Verfasser = 'MUELLER' WHERE Buchnummer = ?"
        << "1";
    // Book 9 has a Null author already, so the row lands in a run of Null keys and not alone at
    // one end.
    QTest::newRow("sort key becomes Null")
        << 4 << false << none << none << "UPDATE Objekte SET Verfasser = NULL WHERE Buchnummer = ?"
        << "1";
    // The new date is later than the other three dates, which puts the book ahead of them when
    // descending.
    QTest::newRow("Null date gets a date, descending")
        << 11 << true << none << none
        << "UPDATE Objekte SET Erfassungsdatum = '2024-01-01' WHERE Buchnummer = ?"
        << "8";
    QTest::newRow("new book")
        << 2 << false << none << none
        << "INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) VALUES (?, 'Äpfel', 1, 1)"
        << "500";
    QTest::newRow("new book hidden by the filter")
        << 2 << false << "Titel"
        << "hobbit"
        << "INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) VALUES (?, 'Äpfel', 1, 1)"
        << "500";
    QTest::newRow("new book shown by the filter")
        << 2 << true << "Titel"
        << "hobbit"
        << "INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) VALUES (?, 'HOBBIT II', 1, 1)"
        << "500";
    QTest::newRow("deleted at the list's start")
        << 2 << false << none << none << "DELETE FROM Objekte WHERE Buchnummer = ?"
        << "7";
    QTest::newRow("deleted at the list's end")
        << 2 << false << none << none << "DELETE FROM Objekte WHERE Buchnummer = ?"
        << "9";
    // The title changes along with the author, so the row would also have to move if the filter
    // did not remove it.
    QTest::newRow("change hides the row from the filter")
        << 2 << false << "Verfasser"
        << "müller"
        << "UPDATE Objekte SET Verfasser = 'Meier', Titel = 'Zebra' WHERE Buchnummer = ?"
        << "12";
    QTest::newRow("change shows the row to the filter")
        << 4 << false << "Verfasser"
        << "müller"
        << "UPDATE Objekte SET Verfasser = 'Müllerin' WHERE Buchnummer = ?"
        << "8";
    // The record still exists in the table, unlike after a DELETE, but has no genre partner any
    // more. The list has to drop it just the same.
    QTest::newRow("the row leaves the statement")
        << 2 << false << none << none << "UPDATE Objekte SET Genre = 777 WHERE Buchnummer = ?"
        << "11";
}

// A change shown by re-reading the changed row puts every row where
// reopening the list would: the same rows, row for row, in the model too.
void TstDataSet::refreshRowsPlacesRowsAsReopen()
{
    QFETCH(int, sortColumn);
    QFETCH(bool, descending);
    QFETCH(QString, filterField);
    QFETCH(QString, filterText);
    QFETCH(QString, change);
    QFETCH(QString, number);

    addBooks();
    Database& db = m_lib->database();
    const QString sql =
        sortedStatement(QString::fromUtf8(ListStatements::Objekte), ListStatements::SortObjekte,
                        SortState{sortColumn, descending}, db.onServer());
    // Both lists are set up through this one function, so a difference between them comes from
    // refreshRows() and not from another statement or filter.
    auto prepare = [&](DataSet& ds) {
        ds.setStatement(sql);
        ds.open();
        if (!filterField.isEmpty())
            ds.setFilter(filterField, filterText, DataSet::FilterKind::Contains);
    };
    DataSet& ds = *m_ds;
    prepare(ds);
    // Attached before the change, so the model has to follow the list's single signals. The tester
    // checks in QtTest mode that rows are announced and changed consistently, and fails the test
    // if they are not.
    DataSetModel model(&ds);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    // The key is read before the change because a deleted book cannot be looked up afterwards, and
    // after it because a new one has no key earlier. Deleting book 7 uses the first lookup and
    // adding book 500 the second.
    const QVariant before =
        db.scalar(QStringLiteral("SELECT ObjektID FROM Objekte WHERE Buchnummer = ?;"), {number});
    db.exec(change + QLatin1Char(';'), {number});
    const QVariant after =
        db.scalar(QStringLiteral("SELECT ObjektID FROM Objekte WHERE Buchnummer = ?;"), {number});
    const QVariant key = before.isValid() && !before.isNull() ? before : after;
    QVERIFY(key.isValid() && !key.isNull());

    QSignalSpy reset(&ds, &DataSet::rowsReset);
    ds.refreshRows({key});
    // Without this check a plain reload would pass too: rows have to be placed one by one, not by
    // resetting the list.
    QCOMPARE(reset.count(), 0);

    DataSet reopened(db, QStringLiteral("reopened"));
    prepare(reopened);
    compareOrder(ds, reopened,
                 QString::fromUtf8(ListStatements::SortObjekte[std::size_t(sortColumn - 1)]),
                 db.onServer());
    // The comparison ran in a helper, whose failure does not end this function by itself.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(model.rowCount(), ds.recordCount());
    const int numberColumn = ds.fieldIndex(QStringLiteral("Buchnummer")); // no hidden columns
    const int numberField = ds.fieldIndex(QStringLiteral("Buchnummer"));
    for (int r = 0; r < model.rowCount(); ++r)
        QCOMPARE(model.data(model.index(r, numberColumn)).toString(),
                 ds.displayText(r, numberField));
}

// Follows the current record through refreshRows(): when it moves, when another row moves, when it
// is deleted, and when the caller asks for the first row instead.
void TstDataSet::refreshRowsKeepsCurrentRecord()
{
    addBooks();
    Database& db = m_lib->database();
    DataSet& ds = *m_ds;
    ds.setStatement(sortedStatement(QString::fromUtf8(ListStatements::Objekte),
                                    ListStatements::SortObjekte, SortState{2, false},
                                    db.onServer()));
    ds.open();
    QVERIFY(ds.locate(QStringLiteral("Buchnummer"), QStringLiteral("7")));
    const QVariant key = ds.fieldValue(QStringLiteral("ObjektID"));
    QCOMPARE(ds.currentRow(), 0);

    // The current record moves to its new place and stays current.
    db.exec(QStringLiteral("UPDATE Objekte SET Titel = 'Zebra' WHERE ObjektID = ?;"), {key});
    QSignalSpy moved(&ds, &DataSet::rowMoved);
    ds.refreshRows({key});
    // One move signal rather than a removal and an insertion, so a view can keep the row selected.
    QCOMPARE(moved.count(), 1);
    QCOMPARE(currentNumber(ds), QStringLiteral("7"));
    QCOMPARE(ds.currentRow(), ds.recordCount() - 1);

    // Another record changes: the current one stays current.
    const QVariant other =
        db.scalar(QStringLiteral("SELECT ObjektID FROM Objekte WHERE Buchnummer = '9';"));
    db.exec(QStringLiteral("UPDATE Objekte SET Titel = 'AAA' WHERE ObjektID = ?;"), {other});
    ds.refreshRows({other});
    QCOMPARE(currentNumber(ds), QStringLiteral("7"));
    // "AAA" is now the lowest title, since "100% Holz" has become "Zebra".
    QCOMPARE(visibleNumbers(ds).first(), QStringLiteral("9"));

    // The current record is gone: the same position stays current.
    const int position = ds.currentRow();
    db.exec(QStringLiteral("DELETE FROM Objekte WHERE ObjektID = ?;"), {key});
    ds.refreshRows({key});
    // Book 7 was last, at row 7 of eight. With seven rows left that position is gone, so the last
    // row, 6, becomes current.
    QCOMPARE(ds.currentRow(), std::min(position, ds.recordCount() - 1));

    // As after reopening: the first row.
    ds.last();
    // Nothing has changed in this record; the second argument alone decides where the current row
    // goes.
    ds.refreshRows({other}, DataSet::CurrentAfter::FirstRow);
    QCOMPARE(ds.currentRow(), 0);
}

// More rows than the database orders at once: the place is narrowed in
// steps, across runs of equal sort keys that differ in case and umlauts.
void TstDataSet::refreshRowsInALongList()
{
    Database& db = m_lib->database();
    const QStringList names{QStringLiteral("Müller"), QStringLiteral("müller"),
                            QStringLiteral("MÜLLER"), QStringLiteral("Mueller"),
                            QStringLiteral("Möller"), QStringLiteral("Moller")};
    // 701 is prime, so i * 37 modulo 701 gives 700 different titles in scattered order: book 1 is
    // "Band 037" and book 19 is "Band 002". The authors do the opposite: six spellings and Null in
    // each ninth row make long runs of equal keys.
    for (int i = 0; i < 700; ++i) {
        db.exec(QStringLiteral("INSERT INTO Objekte (Buchnummer, Titel, Verfasser, Genre, Zustand) "
                               "VALUES (?, ?, ?, 1, 1);"),
                {QString::number(i),
                 QStringLiteral("Band %1").arg((i * 37) % 701, 3, 10, QLatin1Char('0')),
                 (i % 9 == 0) ? QVariant() : QVariant(names.at(i % names.size()))});
    }
    // Titel tests a nearly unique sort key and Verfasser one with long ties, both in both
    // directions. The four rounds share one library, so a later round starts from the rows the
    // earlier ones changed.
    for (const int sortColumn : {2, 4}) {
        for (const bool descending : {false, true}) {
            const QString sql = sortedStatement(QString::fromUtf8(ListStatements::Objekte),
                                                ListStatements::SortObjekte,
                                                SortState{sortColumn, descending}, db.onServer());
            DataSet& ds = *m_ds;
            ds.setStatement(sql);
            ds.open();
            DataSetModel model(&ds);
            QAbstractItemModelTester tester(&model,
                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
            // The targets lie past the end, at the very start and in the middle of the titles.
            // "Band 000" meets the title of book 0, and "band 350" meets one that differs in case.
            const struct
            {
                const char* change;
                const char* number;
            } changes[] = {
                {"UPDATE Objekte SET Titel = 'Band 999', Verfasser = 'möller' WHERE Buchnummer = ?",
                 "3"},
                {"UPDATE Objekte SET Titel = 'Band 000', Verfasser = 'MOLLER' WHERE Buchnummer = ?",
                 "400"},
                {"UPDATE Objekte SET Titel = 'band 350', Verfasser = NULL WHERE Buchnummer = ?",
                 "5"},
                {"INSERT INTO Objekte (Buchnummer, Titel, Verfasser, Genre, Zustand) "
                 "VALUES (?, 'Band 123', 'müller', 1, 1)",
                 "n1"},
                {"DELETE FROM Objekte WHERE Buchnummer = ?", "0"},
            };
            for (const auto& c : changes) {
                // The number of the inserted book gets the sort column and direction added, such
                // as n12a or n14d, so each round adds a new book instead of repeating a number.
                const QString number =
                    QString::fromUtf8(c.number) +
                    (c.number[0] == 'n' ? QString::number(sortColumn) + (descending ? u"d" : u"a")
                                        : QString());
                QVariant key = db.scalar(
                    QStringLiteral("SELECT ObjektID FROM Objekte WHERE Buchnummer = ?;"), {number});
                db.exec(QString::fromUtf8(c.change) + QLatin1Char(';'), {number});
                if (!key.isValid() || key.isNull())
                    key = db.scalar(
                        QStringLiteral("SELECT ObjektID FROM Objekte WHERE Buchnummer = ?;"),
                        {number});
                if (!key.isValid() || key.isNull())
                    continue; // deleted in an earlier round
                ds.refreshRows({key});
                // Opened anew after each single change, so a misplaced row shows up at the change
                // that caused it.
                DataSet reopened(db, QStringLiteral("reopened"));
                reopened.setStatement(sql);
                reopened.open();
                compareOrder(
                    ds, reopened,
                    QString::fromUtf8(ListStatements::SortObjekte[std::size_t(sortColumn - 1)]),
                    db.onServer());
                if (QTest::currentTestFailed())
                    return;
            }
        }
    }
}

// Deletes with a filter set, so the neighbour that becomes current must be the next visible book
// and not the next one in the table.
void TstDataSet::deleteCurrent()
{
    DataSet& ds = *m_ds;
    Database& db = m_lib->database();
    addBooks();
    ds.open();
    ds.setFilter(QStringLiteral("Verfasser"), QStringLiteral("ller"),
                 DataSet::FilterKind::Contains);
    QSignalSpy afterDelete(&ds, &DataSet::afterDelete);

    QVERIFY(ds.deleteCurrent());
    QCOMPARE(afterDelete.count(), 1);
    QCOMPARE(
        scalar(QStringLiteral("SELECT Count(*) FROM Objekte WHERE Buchnummer = '12';")).toInt(), 0);
    // Book 1 was current before the filter hid it. The filter then moved to book 12, the first
    // visible one, and that is the book deleted.
    QCOMPARE(visibleNumbers(ds), QStringList({"123", "7"}));
    QCOMPARE(currentNumber(ds), QStringLiteral("123")); // the next book
    ds.last();
    QVERIFY(ds.deleteCurrent());
    QCOMPARE(currentNumber(ds), QStringLiteral("123")); // the last one left

    ds.clearFilter();
    // The books hidden by the filter were not touched: two of eight are gone.
    QCOMPARE(visibleNumbers(ds), QStringList({"1", "123", "8", "9", "10", "11"}));
    QCOMPARE(scalar(QStringLiteral("SELECT Count(*) FROM Objekte;")).toInt(), 6);

    // A refused delete keeps the row.
    refuseOnObjekte(db, "DELETE", "true", "bleibt");
    // The trigger refuses each delete with the condition "true". The error arrives as an
    // exception, and the row must not vanish from the list before the database has agreed.
    QVERIFY_THROWS_EXCEPTION(DbError, ds.deleteCurrent());
    QCOMPARE(ds.recordCount(), 6);
}

// Records signals as text and compares the whole sequence, because owners of a list rely on the
// state they find in a handler.
void TstDataSet::signalOrderAndAbort()
{
    DataSet& ds = *m_ds;
    addBooks();
    ds.open();
    QStringList events;
    // Builds one handler per signal. The name is captured by value because it is a parameter of a
    // call that has ended by the time the signal comes; events outlives the connections' use and
    // is captured by reference.
    const auto record = [&](const char* name) {
        return [&events, name] { events << QString::fromLatin1(name); };
    };
    connect(&ds, &DataSet::beforeInsert, this, record("beforeInsert"));
    connect(&ds, &DataSet::afterInsert, this, record("afterInsert"));
    connect(&ds, &DataSet::beforeEdit, this, record("beforeEdit"));
    connect(&ds, &DataSet::beforePost, this, record("beforePost"));
    connect(&ds, &DataSet::afterPost, this, record("afterPost"));
    connect(&ds, &DataSet::afterOpen, this, record("afterOpen"));
    connect(&ds, &DataSet::afterClose, this, record("afterClose"));
    connect(&ds, &DataSet::stateChanged, this,
            [&](DataSet::State s) { events << QStringLiteral("state:") + DataSet::stateText(s); });

    QVERIFY(ds.append());
    ds.setFieldValue(QStringLiteral("Genre"), 1);
    ds.setFieldValue(QStringLiteral("Zustand"), 1);
    QVERIFY(ds.post());
    // beforePost still comes in the insert state, so a handler can complete or stop the input.
    // afterPost comes when the list is browsing again and may be used freely.
    QCOMPARE(events, QStringList({"beforeInsert", "state:Einfügen", "afterInsert", "beforePost",
                                  "state:Anzeigen", "afterPost"}));

    // Handlers may reopen the list from afterPost, as the book tab does.
    events.clear();
    // Qt calls handlers in the order they were connected, so "afterPost" is recorded first and the
    // closing and opening caused by this refresh follow it.
    connect(&ds, &DataSet::afterPost, this, [&] { ds.refresh(); });
    QVERIFY(ds.edit());
    ds.setFieldValue(QStringLiteral("Titel"), QStringLiteral("Wieder"));
    QVERIFY(ds.post());
    QCOMPARE(events, QStringList({"beforeEdit", "state:Verändern", "beforePost", "state:Anzeigen",
                                  "afterPost", "state:Inaktive Datenverbindung", "afterClose",
                                  "state:Anzeigen", "afterOpen"}));
    // The refresh inside the handler has reloaded the rows, yet the edited record is still current
    // when post() returns.
    QCOMPARE(ds.fieldValue(QStringLiteral("Titel")), QVariant(QStringLiteral("Wieder")));

    // A beforePost handler can stop the post; the input stays.
    const int count = scalar(QStringLiteral("SELECT Count(*) FROM Objekte;")).toInt();
    connect(&ds, &DataSet::beforePost, this, [&] { ds.abort(); });
    QVERIFY(ds.append());
    ds.setFieldValue(QStringLiteral("Titel"), QStringLiteral("Nie"));
    // A stopped post returns false and does not throw, unlike one the database refuses.
    QVERIFY(!ds.post());
    QCOMPARE(ds.state(), DataSet::State::Insert);
    QCOMPARE(ds.fieldValue(QStringLiteral("Titel")), QVariant(QStringLiteral("Nie")));
    QCOMPARE(scalar(QStringLiteral("SELECT Count(*) FROM Objekte;")).toInt(), count);
}

// Checks how model columns map to list fields, how dates are shown, and that the model follows
// filtering, closing and a new statement.
void TstDataSet::modelColumnsDatesAndFilter()
{
    DataSet& ds = *m_ds;
    addBooks();
    ds.open();
    DataSetModel model(&ds);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setHiddenFields(HiddenBookFields);

    QCOMPARE(model.columnCount(), 13);
    QCOMPARE(model.rowCount(), 8);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Buchnummer"));
    QCOMPARE(model.headerData(8, Qt::Horizontal).toString(), QStringLiteral("Buchqualität"));
    // GenreText is field 8 of the statement. ObjektID before it is hidden, so it moves to column
    // 7.
    QCOMPARE(model.fieldForColumn(7), ds.fieldIndex(QStringLiteral("GenreText")));
    // A hidden field exists in the list but has no column, which is reported as -1.
    QCOMPARE(model.columnForField(QStringLiteral("Genre")), -1);
    QCOMPARE(model.columnForField(QStringLiteral("ISBNnr")), 12);

    const int date = model.columnForField(QStringLiteral("Erfassungsdatum"));
    QCOMPARE(model.index(0, date).data().toString(), QStringLiteral("24.12.2023"));
    // Book 123 has no date, and Null shows as an empty cell.
    QCOMPARE(model.index(2, date).data().toString(), QString());

    ds.setFilter(QStringLiteral("Verfasser"), QStringLiteral("ller"),
                 DataSet::FilterKind::Contains);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.index(2, 0).data().toString(), QStringLiteral("7"));
    ds.clearFilter();
    QCOMPARE(model.rowCount(), 8);
    ds.close();
    QCOMPARE(model.rowCount(), 0);
    // A closed list has no rows but keeps its columns, so a view does not lose its layout between
    // close and open.
    QCOMPARE(model.columnCount(), 13);

    // A computed column is a date only when the owner says so.
    ds.setStatement(QStringLiteral(
        "SELECT ObjektID, Erfassungsdatum || '' AS Tag FROM Objekte ORDER BY ObjektID;"));
    ds.open();
    // The hidden fields still apply to the new statement: ObjektID is left out and Tag remains.
    QCOMPARE(model.columnCount(), 1);
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("2023-12-24"));
    model.setDateFields({QStringLiteral("Tag")});
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("24.12.2023"));
    // The date fields were given to the model, yet the list's own filter now matches the German
    // form too, so shown and filtered text agree.
    ds.setFilter(QStringLiteral("Tag"), QStringLiteral("24.12."), DataSet::FilterKind::Contains);
    QCOMPARE(model.rowCount(), 1);
}

// Checks the link between list and view in both directions: moving in the list moves the view's
// selection, and selecting in the view moves the list.
void TstDataSet::modelFollowsListAndSelection()
{
    DataSet& ds = *m_ds;
    addBooks();
    ds.open();
    DataSetModel model(&ds);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setHiddenFields(HiddenBookFields);
    QTableView view;
    model.bindSelection(&view);
    view.resize(800, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    QCOMPARE(view.currentIndex().row(), 0);
    ds.last();
    QCOMPARE(view.currentIndex().row(), 7);
    view.selectionModel()->setCurrentIndex(model.index(3, 1), QItemSelectionModel::ClearAndSelect);
    QCOMPARE(ds.currentRow(), 3);

    // Widths survive a refresh and a filter: the columns stay.
    view.setColumnWidth(1, 333);
    ds.refresh();
    ds.setFilter(QStringLiteral("Titel"), QStringLiteral("o"), DataSet::FilterKind::Contains);
    QCOMPARE(view.columnWidth(1), 333);
    // The filter may have changed the row numbers, so the view is compared with the list and not
    // with a fixed row.
    QCOMPARE(view.currentIndex().row(), ds.currentRow());
    ds.clearFilter();

    // The row being edited shows its buffer; a post shows the re-read row.
    ds.setCurrentRow(1);
    QVERIFY(ds.edit());
    ds.setFieldValue(QStringLiteral("Titel"), QStringLiteral("Zwischen"));
    QCOMPARE(model.index(1, 1).data().toString(), QStringLiteral("Zwischen"));
    // The list does not leave an open edit, so the click on row 4 must have no effect on it, and
    // the view has to be put back to row 1.
    view.selectionModel()->setCurrentIndex(model.index(4, 0), QItemSelectionModel::ClearAndSelect);
    QCOMPARE(ds.currentRow(), 1);
    QCOMPARE(view.currentIndex().row(), 1);
    ds.setFieldValue(QStringLiteral("Genre"), 2);
    QVERIFY(ds.post());
    // Genre was set as a number in the edit; its text can appear here only after the post has read
    // the joined row again.
    QCOMPARE(model.index(1, model.columnForField(QStringLiteral("GenreText"))).data().toString(),
             QStringLiteral("Kinderbuch"));

    QVERIFY(ds.append());
    ds.setFieldValue(QStringLiteral("Genre"), 1);
    ds.setFieldValue(QStringLiteral("Zustand"), 1);
    ds.setFieldValue(QStringLiteral("Buchnummer"), QStringLiteral("N"));
    QVERIFY(ds.post());
    QCOMPARE(model.rowCount(), 9);
    QCOMPARE(view.currentIndex().row(), 8);
    QVERIFY(ds.deleteCurrent());
    QCOMPARE(model.rowCount(), 8);
    // The deleted row was the last one, so the row above it becomes current in the view as well.
    QCOMPARE(view.currentIndex().row(), 7);

    // The sort indicator is the model's; a click on a title does not move it.
    QSignalSpy sortSpy(&model, &DataSetModel::sortIndicatorChanged);
    model.setSortIndicator(2, Qt::DescendingOrder);
    QCOMPARE(sortSpy.count(), 1);
    QCOMPARE(view.horizontalHeader()->sortIndicatorSection(), 2);
    QCOMPARE(view.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    // Sets the header directly, as a click on a title would. The view must return to column 2, so
    // the indicator is moved through the model's setSortIndicator().
    view.horizontalHeader()->setSortIndicator(4, Qt::AscendingOrder);
    QCOMPARE(view.horizontalHeader()->sortIndicatorSection(), 2);
    QCOMPARE(model.sortColumn(), 2);
}

// With Qt Widgets in use this macro creates a QApplication, which the table view needs. The class
// is declared in a source file, so its moc output has to be included below for the signals and
// slots to link.
QTEST_MAIN(TstDataSet)
#include "tst_dataset.moc"
