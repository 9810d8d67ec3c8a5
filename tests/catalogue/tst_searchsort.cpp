// Search fields that narrow a list, the ISBN turned into a book number, and
// sorting by a click on a column title, on the book list of a test library.

#include "AppState.h"
#include "DataSet.h"
#include "DataSetModel.h"
#include "GridSort.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "LibraryLists.h"
#include "ScriptedServices.h"
#include "SearchGroup.h"
#include "TestLibrary.h"
#include "FormRun.h"

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace {

struct Fixture
{
    TestLibrary lib;
    ScriptedMessages messages;
    ScriptedShell shell;
    LibraryLists lists{lib.database()};
    QWidget window;
    QLineEdit* number = new QLineEdit(&window);
    QLineEdit* title = new QLineEdit(&window);
    QLineEdit* author = new QLineEdit(&window);
    QPushButton* clear = new QPushButton(QStringLiteral("Leeren"), &window);
    SearchGroup group{"actObjSucheResetSuchFelder", QStringLiteral("Obj Suchfelder zurücksetzen"),
                      messages, &window};

    Fixture()
    {
        Database& db = lib.database();
        db.exec("INSERT INTO Objekte (Buchnummer, Titel, Verfasser, Genre, Zustand, Ausleihstatus, "
                "ISBNnr) VALUES "
                "('1', 'Der Garten', 'Müller, Anna', 1, 1, 0, '9783442411580'), "
                "('10', 'Gärten im Winter', 'Keller, Jo', 1, 1, 0, '3442411580'), "
                "('100', 'O''Brien und die Bäume', 'MÜLLER, Hans', 1, 1, 1, '3442411580'), "
                "('2b', 'Sommer', 'Weiß, Eva', 1, 1, 0, NULL);");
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
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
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

void typeInto(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    typeText(edit, text);
}

} // namespace

class TstSearchSort : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void search_data();
    void search();
    void fieldsNeverCombine();
    void clearButtonAndAction();
    void isbnInBookNumberSearch_data();
    void isbnInBookNumberSearch();
    void columnSort();
    void sortStateStoredForNextStart();
};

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
    QCOMPARE(cleared, 1);
    typeInto(f.number, "10");
    f.group.resetAction()->trigger();
    QVERIFY(f.number->text().isEmpty());
    QCOMPARE(f.numbers().size(), 4);
    QCOMPARE(f.group.resetAction()->objectName(), QStringLiteral("actObjSucheResetSuchFelder"));
}

void TstSearchSort::isbnInBookNumberSearch_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("textAfter");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("waited");
    QTest::newRow("one book") << "9783442411580" << "1" << QStringList{} << 0;
    QTest::newRow("two books") << "3442411580" << ""
                               << QStringList{"ISBN-Nr ist nicht eindeutig. Geben Sie die Buchnummer ein"}
                               << 0;
    QTest::newRow("unknown") << "9780306406157" << "" << QStringList{} << 700;
    QTest::newRow("no ISBN keeps its filter") << "12345" << "12345" << QStringList{} << 0;
}

void TstSearchSort::isbnInBookNumberSearch()
{
    QFETCH(QString, typed);
    QFETCH(QString, textAfter);
    QFETCH(QStringList, messages);
    QFETCH(int, waited);
    Fixture f;
    new IsbnBookNumberSearch(f.number, f.lib.database(), f.messages, f.shell,
                             QString::fromUtf8(TextIsbnAmbiguous));
    QString shownMeanwhile;
    if (waited)
        f.shell.waits.clear();
    typeInto(f.number, typed);
    QTest::keyClick(f.number, Qt::Key_Return);
    QCOMPARE(f.number->text(), textAfter);
    QCOMPARE(f.messages.texts(), messages);
    QCOMPARE(f.shell.waits, waited ? QList<int>{waited} : QList<int>{});
    if (textAfter == "1")
        QCOMPARE(f.numbers(), QStringList{"1"});
    if (textAfter.isEmpty())
        QCOMPARE(f.numbers().size(), 4);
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
    QVERIFY(f.lists.ADODataSet_Objekte->statement().endsWith(" ORDER BY Titel COLLATE NOCASE_DE;"));
    QCOMPARE(f.numbers(), (QStringList{"1", "100"})); // the filter stays
    sort.sortBy(2);
    QVERIFY(f.lists.ADODataSet_Objekte->statement().endsWith(" ORDER BY Titel COLLATE NOCASE_DE DESC;"));
    QCOMPARE(f.numbers(), (QStringList{"100", "1"}));
    QCOMPARE(grid.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(grid.horizontalHeader()->sortIndicatorSection(), 1);
    // Another column starts ascending; umlauts sort with their base letter.
    f.group.reset();
    sort.sortBy(2);
    sort.sortBy(1);
    QCOMPARE(f.numbers(), (QStringList{"1", "10", "100", "2b"}));
    sort.sortBy(2);
    QCOMPARE(f.numbers(), (QStringList{"1", "10", "100", "2b"}));
    // A click on the title of the grid does the same.
    QTest::mouseClick(grid.horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(grid.horizontalHeader()->sectionViewportPosition(1) + 5, 5));
    QVERIFY(f.lists.ADODataSet_Objekte->statement().endsWith(" ORDER BY Titel COLLATE NOCASE_DE DESC;"));
}

void TstSearchSort::sortStateStoredForNextStart()
{
    Fixture f;
    // Without an INI file nothing is written, silently.
    GridSort sort(new QTableView(&f.window), f.lists.DataSource_Objekte,
                  f.lists.sortable(f.lists.ADODataSet_Objekte), f.messages, nullptr);
    sort.sortBy(3);
    QVERIFY(!IniFile(AppState::iniFilePath()).exists());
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

QTEST_MAIN(TstSearchSort)
#include "tst_searchsort.moc"
