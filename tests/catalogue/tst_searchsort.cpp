// Search fields that narrow a list, the ISBN turned into a book number, and
// sorting by a click on a column title, on the book list of a test library.

#include "AppState.h"
#include "DataSet.h"
#include "DataSetModel.h"
#include "FormRun.h"
#include "GridSort.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "LibraryLists.h"
#include "ListStatements.h"
#include "ScriptedServices.h"
#include "SearchGroup.h"
#include "TestLibrary.h"

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace {

// Members are built from top to bottom and destroyed from bottom to top, and this order matters:
// lists needs the database of lib, the edits and the button need window as their parent, and group
// needs messages and window. A new member must stand below what it is built from.
struct Fixture
{
    TestLibrary lib;
    ScriptedMessages messages;
    ScriptedShell shell;
    LibraryLists lists{lib.database()};
    QWidget window;
    // The window is the parent of these widgets and deletes them, so the raw pointers stay valid
    // as long as the fixture lives and need no delete.
    QLineEdit* number = new QLineEdit(&window);
    QLineEdit* title = new QLineEdit(&window);
    QLineEdit* author = new QLineEdit(&window);
    QPushButton* clear = new QPushButton(QStringLiteral("Leeren"), &window);
    SearchGroup group{"actObjSucheResetSuchFelder", QStringLiteral("Obj Suchfelder zurücksetzen"),
                      messages, &window};

    Fixture()
    {
        Database& db = lib.database();
        // The numbers 1, 10 and 100 share their beginning, so an exact match can be told from a
        // match on the start. Titles and authors differ in umlauts and capitals. The ISBN
        // 9783442411580 stands on one book, its ten-digit form 3442411580 on two, and the last
        // book has none. The doubled apostrophe is SQL for a single one.
        db.exec("INSERT INTO Objekte (Buchnummer, Titel, Verfasser, Genre, Zustand, Ausleihstatus, "
                "ISBNnr) VALUES "
                "('1', 'Der Garten', 'Müller, Anna', 1, 1, 0, '9783442411580'), "
                "('10', 'Gärten im Winter', 'Keller, Jo', 1, 1, 0, '3442411580'), "
                "('100', 'O''Brien und die Bäume', 'MÜLLER, Hans', 1, 1, 1, '3442411580'), "
                "('2b', 'Sommer', 'Weiß, Eva', 1, 1, 0, NULL);");
        // Only the path is set here, no file is written: sortStateStoredForNextStart relies on the
        // INI file not existing yet. The path is program-wide state, so each new fixture points it
        // to its own library.
        AppState::setIniFilePath(lib.path("Lesarie.ini"));
        lists.ADODataSet_Objekte->setStatement(
            LibraryLists::statementFor(lists.sortable(lists.ADODataSet_Objekte)));
        lists.ADODataSet_Objekte->open();
        DataSet* books = lists.ADODataSet_Objekte;
        group.addEdit(number, books, "Buchnummer", DataSet::FilterKind::Equals);
        group.addEdit(title, books, "Titel", DataSet::FilterKind::Contains);
        group.addEdit(author, books, "Verfasser", DataSet::FilterKind::Contains);
        group.addClearButton(clear);
        window.show();
        window.activateWindow();
        // Qt delivers focus events only within the active window. The search fields react to
        // gaining the focus, so typing before the window is active would skip the step that starts
        // a new search.
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
    // Returns the book numbers in row order, and recordCount counts only the rows that pass the
    // filter, so one comparison covers the search result as well as the sorting.
    QStringList numbers() const
    {
        QStringList out;
        DataSet* books = lists.ADODataSet_Objekte;
        const int f = books->fieldIndex("Buchnummer");
        for (int r = 0; r < books->recordCount(); ++r)
            out << books->value(r, f).toString();
        return out;
    }
};

// Takes the focus before typing. setFocus without a reason means Qt::OtherFocusReason, which
// starts a new search (see focusComingBack_data), so old text is gone before the first character.
// A field that already has the focus gets no focus event and keeps its text.
void typeInto(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    typeText(edit, text);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and calls a slot ending in
// _data first to fill the rows for its partner. Each test builds its own Fixture, so no test
// depends on the books, filters or INI file of another.
class TstSearchSort : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void search_data();
    void search();
    void fieldsNeverCombine();
    void clearButtonAndAction();
    void focusComingBack_data();
    void focusComingBack();
    void isbnInBookNumberSearch_data();
    void isbnInBookNumberSearch();
    void columnSort();
    void sortStateStoredForNextStart();
    void sortClicks_data();
    void sortClicks();
};

// A number search compares the whole value, a title or author search looks for the text anywhere
// in it, and both ignore case. An umlaut counts as its own letter in a search: ärten finds Gärten
// im Winter (10) but not Der Garten (1).
void TstSearchSort::search_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("number exactly, not its beginning") << "number" << "1" << QStringList{"1"};
    QTest::newRow("number other case") << "number" << "2B" << QStringList{"2b"};
    QTest::newRow("title anywhere") << "title" << "ärten" << QStringList{"10"};
    QTest::newRow("title case and umlaut") << "title" << "GÄRTEN" << QStringList{"10"};
    QTest::newRow("apostrophe literally") << "title" << "O'B" << QStringList{"100"};
    QTest::newRow("author umlaut case") << "author" << "müller" << QStringList{"1", "100"};
    QTest::newRow("blanks inside") << "title" << "der gar" << QStringList{"1"};
    QTest::newRow("trimmed") << "title" << "  Sommer " << QStringList{"2b"};
    QTest::newRow("no match") << "author" << "Zander" << QStringList{};
}

void TstSearchSort::search()
{
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    Fixture f;
    QLineEdit* e = edit == "number" ? f.number : edit == "title" ? f.title : f.author;
    typeInto(e, text);
    QCOMPARE(f.numbers(), expected);
    // The filter stays when the list is reopened.
    f.lists.ADODataSet_Objekte->refresh();
    QCOMPARE(f.numbers(), expected);
    QVERIFY(f.messages.shown().isEmpty());
}

void TstSearchSort::fieldsNeverCombine()
{
    Fixture f;
    typeInto(f.author, "müller");
    QCOMPARE(f.numbers().size(), 2);
    // Entering the title field empties the author field and shows every book.
    f.title->setFocus();
    QVERIFY(f.author->text().isEmpty());
    // The count of four is what proves that the author filter is gone. The search for garten below
    // would give book 1 with or without it, because that book's author is a Müller too.
    QCOMPARE(f.numbers().size(), 4);
    typeInto(f.title, "garten");
    QCOMPARE(f.numbers(), QStringList{"1"});
    // Emptying the field by hand removes the filter.
    f.title->clear();
    QCOMPARE(f.numbers().size(), 4);
}

void TstSearchSort::clearButtonAndAction()
{
    Fixture f;
    int cleared = 0;
    QObject::connect(&f.group, &SearchGroup::cleared, [&] { ++cleared; });
    typeInto(f.title, "Sommer");
    QTest::mouseClick(f.clear, Qt::LeftButton);
    QVERIFY(f.title->text().isEmpty());
    QCOMPARE(f.numbers().size(), 4);
    // One click gives one signal. Entering the title field in typeInto has not raised the count,
    // although entering a field also starts a new search.
    QCOMPARE(cleared, 1);
    typeInto(f.number, "10");
    f.group.resetAction()->trigger();
    QVERIFY(f.number->text().isEmpty());
    QCOMPARE(f.numbers().size(), 4);
    QCOMPARE(f.group.resetAction()->objectName(), QStringLiteral("actObjSucheResetSuchFelder"));
}

// Entering a field from another control starts a new search; the focus
// coming back to the field from elsewhere keeps the search under way.
void TstSearchSort::focusComingBack_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("kept");

    QTest::newRow("another window, a message box") << int(Qt::ActiveWindowFocusReason) << true;
    QTest::newRow("the field's context menu") << int(Qt::PopupFocusReason) << true;
    QTest::newRow("the menu bar") << int(Qt::MenuBarFocusReason) << true;
    QTest::newRow("Tab from another control") << int(Qt::TabFocusReason) << false;
    QTest::newRow("Shift+Tab") << int(Qt::BacktabFocusReason) << false;
    QTest::newRow("a click") << int(Qt::MouseFocusReason) << false;
    QTest::newRow("the program") << int(Qt::OtherFocusReason) << false;
}

void TstSearchSort::focusComingBack()
{
    QFETCH(int, reason);
    QFETCH(bool, kept);
    Fixture f;
    typeInto(f.title, "garten");
    QCOMPARE(f.numbers(), QStringList{"1"});
    focusAwayAndBack(f.title, Qt::FocusReason(reason));
    QCOMPARE(f.title->text(), kept ? QStringLiteral("garten") : QString());
    // Text and filter have to go or stay together: one book of four while the search is kept, all
    // four once it is dropped. A field emptied with its filter left in place would fail here.
    QCOMPARE(f.numbers().size(), kept ? 1 : 4);
}

void TstSearchSort::isbnInBookNumberSearch_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("textAfter");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("waited");
    // The lookup compares the ISBN as it is stored: the thirteen digits find book 1 alone,
    // although books 10 and 100 carry the ten-digit form with the same core 344241158.
    QTest::newRow("one book") << "9783442411580" << "1" << QStringList{} << 0;
    QTest::newRow("two books") << "3442411580" << ""
                               << QStringList{"ISBN-Nr ist nicht eindeutig. Geben Sie die Buchnummer ein"}
                               << 0;
    // 700 is the wait asked of the shell before the field is emptied; the test reads it from the
    // waits that ScriptedShell records.
    QTest::newRow("unknown") << "9780306406157" << "" << QStringList{} << 700;
    QTest::newRow("no ISBN keeps its filter") << "12345" << "12345" << QStringList{} << 0;
    // The check character X compares as the program compares text.
    QTest::newRow("x typed, X stored") << "080442957x"
                                       << "3x" << QStringList{} << 0;
    // Both numbers are valid with X counted as 10: for 080442957X the weighted sum is 209 = 19 ×
    // 11. The two rows differ in which side has the small x, so case must be ignored on the typed
    // and on the stored text.
    QTest::newRow("X typed, x stored") << "097522980X"
                                       << "4x" << QStringList{} << 0;
}

void TstSearchSort::isbnInBookNumberSearch()
{
    QFETCH(QString, typed);
    QFETCH(QString, textAfter);
    QFETCH(QStringList, messages);
    QFETCH(int, waited);
    Fixture f;
    f.lib.database().exec("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand, Ausleihstatus, "
                          "ISBNnr) VALUES ('3x', 'Groß', 1, 1, 0, '080442957X'), "
                          "('4x', 'Klein', 1, 1, 0, '097522980x');");
    // The two books above went straight into the database, so the open list learns of them only
    // here. It then holds six books, the count expected below when the field ends up empty.
    f.lists.ADODataSet_Objekte->refresh();
    new IsbnBookNumberSearch(f.number, f.lib.database(), f.messages, f.shell,
                             QString::fromUtf8(TextIsbnAmbiguous));
    QString shownMeanwhile;
    if (waited)
        f.shell.waits.clear();
    typeInto(f.number, typed);
    // Typing alone filters by book number, and no book number here equals an ISBN. Enter starts
    // the lookup, which puts the number of the book found into the field.
    QTest::keyClick(f.number, Qt::Key_Return);
    QCOMPARE(f.number->text(), textAfter);
    QCOMPARE(f.messages.texts(), messages);
    QCOMPARE(f.shell.waits, waited ? QList<int>{waited} : QList<int>{});
    if (textAfter == "1" || textAfter.endsWith("x"))
        QCOMPARE(f.numbers(), QStringList{textAfter});
    if (textAfter.isEmpty())
        QCOMPARE(f.numbers().size(), 6);
}

void TstSearchSort::columnSort()
{
    Fixture f;
    QTableView grid;
    grid.setModel(f.lists.DataSource_Objekte);
    GridSort sort(&grid, f.lists.DataSource_Objekte, f.lists.sortable(f.lists.ADODataSet_Objekte),
                  f.messages, nullptr);
    typeInto(f.author, "müller");
    // Grid column 2 is the title: ascending, then descending on the same column.
    sort.sortBy(2);
    // ObjektID closes the order as a tie-breaker. It stays ascending even when the title is
    // descending, so books with equal titles keep a fixed sequence.
    QVERIFY(f.lists.ADODataSet_Objekte->statement().endsWith(" ORDER BY Titel COLLATE NOCASE_DE, ObjektID;"));
    QCOMPARE(f.numbers(), (QStringList{"1", "100"})); // the filter stays
    sort.sortBy(2);
    QVERIFY(f.lists.ADODataSet_Objekte->statement().endsWith(" ORDER BY Titel COLLATE NOCASE_DE DESC, ObjektID;"));
    QCOMPARE(f.numbers(), (QStringList{"100", "1"}));
    QCOMPARE(grid.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    // sortBy counts columns from 1 and the header counts sections from 0, so column 2 is section
    // 1. The mouse click further down uses the same offset.
    QCOMPARE(grid.horizontalHeader()->sortIndicatorSection(), 1);
    // Another column starts ascending; umlauts sort with their base letter.
    f.group.reset();
    // The title is descending at this point, so this call flips it to ascending. The next call
    // changes the column, and a new column starts ascending.
    sort.sortBy(2);
    sort.sortBy(1);
    // Book numbers sort as text, not by value: 100 comes before 2b.
    QCOMPARE(f.numbers(), (QStringList{"1", "10", "100", "2b"}));
    sort.sortBy(2);
    QCOMPARE(f.numbers(), (QStringList{"1", "10", "100", "2b"}));
    // A click on the title of the grid does the same.
    QTest::mouseClick(grid.horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(grid.horizontalHeader()->sectionViewportPosition(1) + 5, 5));
    QVERIFY(f.lists.ADODataSet_Objekte->statement().endsWith(" ORDER BY Titel COLLATE NOCASE_DE DESC, ObjektID;"));
}

void TstSearchSort::sortStateStoredForNextStart()
{
    Fixture f;
    // Without an INI file nothing is written, silently.
    GridSort sort(new QTableView(&f.window), f.lists.DataSource_Objekte,
                  f.lists.sortable(f.lists.ADODataSet_Objekte), f.messages, nullptr);
    sort.sortBy(3);
    // The sort itself still took place in memory. Column 3 is now ascending, which is why the
    // second call below ends up descending.
    QVERIFY(!IniFile(AppState::iniFilePath()).exists());
    // An unrelated key is enough to create the file, and from then on the sort state is stored.
    IniFile(AppState::iniFilePath()).writeString("x", "y", "z");
    sort.sortBy(3);
    const IniDocument d = IniFile(AppState::iniFilePath()).read();
    QCOMPARE(d.readInteger("DBGridBuecherSort", "SortColumn", 0), 3);
    QCOMPARE(d.readBool("DBGridBuecherSort", "SortOrderDes", false), true);
    // The next start reads it back.
    LibraryLists next(f.lib.database());
    next.readSortStates(d);
    QCOMPARE(next.sortable(next.ADODataSet_Objekte).state.column, 3);
    QVERIFY(next.sortable(next.ADODataSet_Objekte).state.descending);
}

// A click on a column title follows the sort state the grid shows, also
// after a start with a stored column the grid does not have, and also on
// the desk's return list before a person is chosen (its list is built in
// that order later).
void TstSearchSort::sortClicks_data()
{
    QTest::addColumn<QString>("list"); // "books" or "loans"
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");

    // A stored column the grid does not have is replaced by column 1 ascending, and the stored
    // order goes with it. Were the stored descending order kept, the click on column 1 would flip
    // it to ascending and this row would fail.
    QTest::newRow("stored column outside the grid, column 1 flips")
        << "books"
        << "SortColumn=99\nSortOrderDes=1\n"
        << QList<int>{1} << 1 << true;
    QTest::newRow("stored column outside the grid, column 2 ascending")
        << "books"
        << "SortColumn=0\n"
        << QList<int>{2} << 2 << false;
    QTest::newRow("return list before a person") << "loans"
                                                 << "" << QList<int>{3} << 3 << false;
    QTest::newRow("return list before a person, twice") << "loans"
                                                        << "" << QList<int>{3, 3} << 3 << true;
    QTest::newRow("return list before a person, stored order flips")
        << "loans"
        << "SortColumn=2\nSortOrderDes=1\n"
        << QList<int>{2} << 2 << false;
}

void TstSearchSort::sortClicks()
{
    QFETCH(QString, list);
    QFETCH(QString, stored);
    QFETCH(QList<int>, clicks);
    QFETCH(int, column);
    QFETCH(bool, descending);
    Fixture f;
    const bool loans = list == "loans";
    const char* section = loans ? "DBGridBetriebRueckgabeSort" : "DBGridBuecherSort";
    IniFile ini(AppState::iniFilePath());
    {
        // The inner block closes the file before it is read. The file must also exist before the
        // first sortBy, because without an INI file no sort state is written.
        QFile file(ini.path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[%1]\n%2").arg(section, stored).toUtf8());
    }
    // A second set of lists stands for a new start: the stored states are read first, then the
    // statements are built from them, and only then is the book list opened.
    LibraryLists lists(f.lib.database());
    lists.readSortStates(ini.read());
    DataSet* ds = loans ? lists.ADODataSet_ObjekteRueck : lists.ADODataSet_Objekte;
    LibraryLists::Sortable& sortable = lists.sortable(ds);
    lists.prepareStatements();
    if (!loans)
        ds->open();
    QTableView grid;
    GridSort sort(&grid, loans ? lists.DataSource_ObjekteRueck : lists.DataSource_Objekte, sortable,
                  f.messages, nullptr);
    for (int c : std::as_const(clicks))
        sort.sortBy(c);

    QCOMPARE(sortable.state.column, column);
    QCOMPARE(sortable.state.descending, descending);
    const IniDocument d = ini.read();
    QCOMPARE(d.readInteger(section, "SortColumn", -1), column);
    // The default is the opposite of the expected value, so a key that was not written fails the
    // test. The -1 above does the same for the column.
    QCOMPARE(d.readBool(section, "SortOrderDes", !descending), descending);
    QCOMPARE(grid.horizontalHeader()->sortIndicatorSection(), column - 1);
    QCOMPARE(grid.horizontalHeader()->sortIndicatorOrder(),
             descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    QVERIFY(f.messages.shown().isEmpty());
    if (loans) {
        // Sorting must not open the return list. It changes only the sort state, and statementFor
        // adds the ORDER BY to whatever base is set later, here one that yields no rows.
        QVERIFY(!ds->isOpen());
        // Chosen a person, the list comes in this order.
        sortable.base = QStringLiteral("SELECT * FROM Objekte AS o, Transaktionen AS T WHERE 0");
        QVERIFY(LibraryLists::statementFor(sortable).contains(
            QString(" ORDER BY ") + ListStatements::SortObjekteRueck[column - 1]));
    } else {
        QVERIFY(ds->statement().contains(QString(" ORDER BY ") +
                                         ListStatements::SortObjekte[column - 1]));
    }
}

QTEST_MAIN(TstSearchSort)
#include "tst_searchsort.moc"
