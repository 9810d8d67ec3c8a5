// The tab "Auswertungen" in the real main window: each report run through
// its widgets on a library of its own, the CSV file format and its reader,
// the printed pages read back from PDF, the external contingents with their
// deletion and outstanding list, and the overdue-days dialog with its INI value.

#include "AppEnvironment.h"
#include "Contingents.h"
#include "CountStatement.h"
#include "CsvFormat.h"
#include "DataSet.h"
#include "FormRun.h"
#include "GridColumnWidths.h"
#include "GridPrinter.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "PrintTarget.h"
#include "ReportsTab.h"
#include "ResultGrid.h"
#include "TbuecherAnzahlTageForm.h"
#include "TextCompare.h"
#include "TfrmFremdkontingent.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPrinter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSpinBox>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <random>

namespace {

// The day the tests' library lives in; the overdue list and the print date
// count from it.
const QDateTime Now(QDate(2024, 3, 20), QTime(10, 0));

// Test sources hold their German texts as UTF-8 literals. Decoding them here by name lets an
// expected "Müller" compare equal, letter for letter, with what a widget or a cell of the result
// shows.
QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Genre and condition are fixed at 1, because no report checked here looks at them. The status is
// stored as given and is not derived from loans: a test that wants a book to count as out must
// pass a status other than 0 as well as adding a loan row.
void addBook(Database& db, int id, const QString& number, const QVariant& title,
             const QVariant& subtitle = {}, const QString& author = {},
             const QVariant& recorded = QStringLiteral("2020-01-01"), int status = 0,
             const QVariant& isbn = {})
{
    // A null author goes in as SQL NULL, while a given text is stored as it is. Title, subtitle,
    // day and ISBN come as QVariant, so that a default or an explicit QVariant() also stores NULL.
    // The eight bound values skip the two literal 1s in the middle of the list.
    db.exec(
        "INSERT INTO Objekte (ObjektID, Buchnummer, Titel, Untertitel, Verfasser, Genre, "
        "Zustand, Erfassungsdatum, Ausleihstatus, ISBNnr) VALUES (?, ?, ?, ?, ?, 1, 1, ?, ?, ?);",
        {id, number, title, subtitle, author.isNull() ? QVariant() : QVariant(author), recorded,
         status, isbn});
}

// The person number is the key written as a floating-point value, and the town is the same for
// everybody. That is why the histories show "1" and "2" as PersonenNr, and why the address checks
// expect "79098 Freiburg" for whoever is selected.
void addPerson(Database& db, int id, const QString& first, const QString& last,
               const QString& street = u("Hauptstraße"), const QString& house = "5")
{
    db.exec("INSERT INTO Personen (PersonenID, PersonenNr, Vorname, Nachname, Strasse, HausNr, "
            "Postleitzahl, Ort) VALUES (?, ?, ?, ?, ?, ?, '79098', 'Freiburg');",
            {id, double(id), first, last, street, house});
}

// A loan without a return day is stored with NULL and so is an open loan. The row's own key is
// left to the database. The book's Ausleihstatus is not touched, so a loan and the status of its
// book can be set independently of each other.
void addLoan(Database& db, int book, int person, const QString& day, const QVariant& returned = {})
{
    db.exec("INSERT INTO Transaktionen (ObjektID, PersonenID, TransaktDatum, RueckgabeDatum) "
            "VALUES (?, ?, ?, ?);",
            {book, person, day, returned});
}

// The test's own connection on its library. The rows a test puts in need
// not wait for the disk after each statement.
Database& fill(TestLibrary& lib)
{
    Database& db = lib.database();
    if (!db.onServer())
        db.exec("PRAGMA synchronous = OFF;");
    return db;
}

int count(Database& db, const QString& sql)
{
    return db.scalar(sql).toInt();
}

// The book keys of a table's rows, in order, as "1,20".
QString bookKeys(Database& db, const QString& table)
{
    // A key is repeated for each row that carries it. For the loans, "1,20" therefore says that
    // exactly one loan row of book 1 and one of book 20 are left, not merely that both books still
    // occur.
    QStringList keys;
    QSqlQuery q = db.query("SELECT ObjektID FROM " + table + " ORDER BY ObjektID;");
    while (q.next())
        keys << q.value(0).toString();
    return keys.join(',');
}

// Runs `act` once `w` is shown: modal windows run their own event loop, in
// which this fires.
void whenShown(QWidget* w, std::function<void()> act)
{
    // Arm this before the call that opens the window: a modal window holds up that call until it
    // closes, so nothing written after it could operate the dialog. The timer looks every 5
    // milliseconds, and as long as the widget stays hidden the action waits.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, w, act] {
        if (!w->isVisible())
            return;
        // The timer stops before the action runs, because the action may start an event loop of
        // its own, in which another tick would run it a second time. deleteLater() instead of
        // delete keeps the lambda alive while it is still executing.
        timer->stop();
        timer->deleteLater();
        act();
    });
    timer->start();
}

// One running program for one test: the form of FormRun with the reports tab, the dialog for the
// days and the contingent window put together on it. The usual order is to fill the library, write
// the settings file, create a Run, call startOnTab() and then run a report. Whatever a dialog will
// need, answers or a whenShown action, has to be set before the report is started.
struct Run : FormRun
{
    ReportsTab* tab = new ReportsTab(*form);
    TbuecherAnzahlTageForm* days = new TbuecherAnzahlTageForm(messages, form.get());
    TfrmFremdkontingent* window = new TfrmFremdkontingent(messages, form.get());

    Run()
    {
        // The dialog, the contingent window and the clock are handed over before the form is
        // started. A test that needs another clock or printer sets it on the tab after this
        // constructor and thereby replaces the one given here.
        tab->setOverdueDialog(days);
        tab->setContingentWindow(window);
        tab->setClock([] { return Now; });
        // No test ever reaches a printer of the machine: without a printer
        // the pages go into a PDF file the test names.
        tab->printTarget().setDefaultPrinter([] { return std::unique_ptr<QPrinter>(); });
    }

    QWidget* sheet() const { return form->tabSheet(TLesarieForm::PageAuswertungen); }
    template <typename T = QWidget> T* onTab(const char* name) const
    {
        // Widgets are found by their object names, so these names are part of what the tests hold
        // the tab to. A name that is not found ends the whole test program with a message that
        // contains it, instead of letting a null pointer crash somewhere later.
        T* w = sheet()->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no widget %s on the reports tab", name);
        return w;
    }
    QPushButton* startButton() const { return onTab<QPushButton>("RzBitBtn1"); }
    QTableView* grid() const { return onTab<QTableView>("dbgridAWErgebnis"); }
    ResultGrid* result() const { return tab->result(); }

    bool startOnTab()
    {
        if (!start())
            return false;
        // The current page is read back after the switch, so that a tab that did not open fails
        // here and not in the first check of some widget on it.
        pages()->setCurrentIndex(TLesarieForm::PageAuswertungen);
        return pages()->currentIndex() == TLesarieForm::PageAuswertungen;
    }

    void run(ReportsTab::Item item)
    {
        // A real click on the start button follows the choice, so a disabled button would start
        // nothing. The tests read the grid as soon as this returns: the click has to carry the
        // report through to its end, dialogs and counting included.
        tab->choose(item);
        QTest::mouseClick(startButton(), Qt::LeftButton);
    }

    // The overdue list with `n` days typed into the dialog.
    void runOverdue(int n)
    {
        // The action is armed first, because the click in run() comes back only after the dialog
        // has closed. The number is set in the field and confirmed with the Ok button, which is
        // also what writes it to the settings file.
        whenShown(days, [this, n] {
            days->RzSpinEdit1()->setValue(n);
            QTest::mouseClick(days->RzDialogButtons1()->button(QDialogButtonBox::Ok),
                              Qt::LeftButton);
        });
        run(ReportsTab::Overdue);
    }

    QStringList row(int r) const
    {
        // Row 0 holds the column titles and column 0 is an empty leading column. Every expected
        // row in the tests therefore begins with "". Note that cell() takes the column before the
        // row.
        QStringList out;
        for (int c = 0; c < result()->columnCount(); ++c)
            out << result()->cell(c, r);
        return out;
    }
    QStringList column(int c) const
    {
        // Starts below the titles. A result without rows still has one blank row under its titles,
        // so an empty report gives a list with one empty text and not an empty list; this is what
        // comparisons with QStringList{""} rely on.
        QStringList out;
        for (int r = 1; r < result()->rowCount(); ++r)
            out << result()->cell(c, r);
        return out;
    }
    // The result's columns from grid column `first` on have their designed
    // widths, widened only where the title or a date would be cut in the
    // grid's own font; a width that hides a column stays exact.
    void checkWidths(const QList<int>& designed, int first = 0) const
    {
        // The header gives the width each title needs and the style gives the margins around a
        // cell's text: the focus frame's margin plus one pixel on either side, as Qt's item views
        // draw it. A failed check in here leaves only this helper; the failure is recorded, but
        // the calling test goes on.
        const QHeaderView* h = grid()->horizontalHeader();
        const int margins =
            2 * (grid()->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid()) + 1);
        // Dates such as 06.03.2024 are the one kind of cell content that must fit. Longer texts,
        // such as titles and names, may be cut by their column.
        static const QRegularExpression date(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4}$"));
        for (int i = 0; i < designed.size(); ++i) {
            const int c = first + i;
            const int width = result()->columnWidth(c);
            // Narrower than a title's margins: the column is meant to be out of sight.
            const int hiding = GridColumnWidths::hidingWidth(grid());
            // Two kinds of column must keep their exact width: the leading column, which the view
            // does not show, and columns designed so narrow that they disappear. The key column of
            // the "Wie oft" list, with its width of 5, is such a case; widening it would bring the
            // key into view.
            if (c == 0 || designed.at(i) < hiding) {
                QCOMPARE(width, designed.at(i));
                continue;
            }
            QVERIFY(width >= designed.at(i));
            // The view has no section for the leading column, so grid column c is section c - 1.
            // With five columns in the result, column 4 is the header's section 3.
            QVERIFY2(width >= h->sectionSizeHint(c - 1), qPrintable(result()->cell(c, 0)));
            for (int r = 1; r < result()->rowCount(); ++r) {
                const QString cell = result()->cell(c, r);
                if (date.match(cell).hasMatch())
                    QVERIFY2(grid()->fontMetrics().horizontalAdvance(cell) + margins <= width,
                             qPrintable(cell));
            }
        }
    }
    // Clicks a data cell of the result grid (grid coordinates).
    void clickCell(int c, int r)
    {
        // Scrolling comes first, because the rectangle of a cell outside the viewport lies where a
        // click would not reach it. The arguments are grid coordinates: row 1 is the first data
        // row, column 0 the leading one.
        const QModelIndex i = result()->indexOf(c, r);
        grid()->scrollTo(i);
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          grid()->visualRect(i).center());
    }
};

QString pdfText(const QString& file)
{
    // "-layout" keeps the cells of a printed row on one line of text, and "-" sends the text to
    // standard output. Pages are separated by form feeds, on which the print tests split. Without
    // the tool the answer is an empty text, so callers ask havePdfTools() first.
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

int pdfPages(const QString& file)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {file});
    p.waitForFinished(30000);
    // pdfinfo writes one property per line. From "Pages:           3" the six characters of the
    // label are dropped and the trimmed rest gives 3. The answer -1 means that no such line was
    // found, for example because the file is missing.
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    for (const QString& line : out.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Pages:")))
            return line.mid(6).trimmed().toInt();
    return -1;
}

// Whether the first page of a PDF file is wider than it is high.
bool pdfIsLandscape(const QString& file)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {file});
    p.waitForFinished(30000);
    // The size comes in points, width first: an A4 page lying on its side reads about 842 x 595
    // and gives true, an upright one 595 x 842 and false. Output without a size line gives false
    // as well.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+)"))
            .match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.hasMatch() && m.captured(1).toDouble() > m.captured(2).toDouble();
}

bool havePdfTools()
{
    // Both tools are asked for, since the print tests read the text with one and the page count or
    // size with the other. They are not needed for the program itself, so their absence skips a
    // test and does not fail it.
    return !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty();
}

QStringList sorted(QStringList l)
{
    // Works on its own copy, so the caller's list keeps its order. It serves the checks that ask
    // which books are listed and not in what order they stand.
    l.sort();
    return l;
}

} // namespace

// Qt runs each private slot as a test, once for every row of the slot with the same name and
// "_data". Tests of the tab build their own library and their own Run, so they may come in any
// order. The number of keys per range in CountStatement is shared by the whole program; tests that
// change it put it back with a scope guard.
class TstReports : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The CSV format and its reader.
    void csvQuoting_data();
    void csvQuoting();
    void csvRoundTrip_data();
    void csvRoundTrip();
    void csvEncoding_data();
    void csvEncoding();
    void defaultSuffix_data();
    void defaultSuffix();

    // The runner and the reports through the real tab.
    void tabLayout();
    void roomAtSmallestWindow();
    void noItemChosen();
    void overdueRule_data();
    void overdueRule();
    void overdueList();
    void overdueDialog();
    void timesLent();
    void timesLentWithoutLoans();
    void severalCopies();
    void countingFaults_data();
    void countingFaults();
    void secondStartWhileCounting();
    void connectionEndedByTheServer_data();
    void connectionEndedByTheServer();
    void manyRowsCounted_data();
    void manyRowsCounted();
    void countsAgreeWithCountingEachRow_data();
    void countsAgreeWithCountingEachRow();
    void cancelWhileCounting_data();
    void cancelWhileCounting();
    void connectionEndedWhileManyRowsCount();
    void contingentDeletionConnectionBreaks_data();
    void contingentDeletionConnectionBreaks();
    void plainGridSortsByTitleClick();
    void bookHistory();
    void bookHistoryIsbnSearch();
    void bookHistoryRunAgain();
    void personHistory();
    void anonymisedLoansInTheHistories();
    void historyOnEmptyLibrary_data();
    void historyOnEmptyLibrary();

    // External contingents.
    void contingentGrouping_data();
    void contingentGrouping();
    void contingentDeletion_data();
    void contingentDeletion();
    void contingentDeletionIsAllOrNothing();
    void outstandingList();

    // Output.
    void saveCsv();
    void countingReportOutputHoldsEveryRow();
    void saveCsvTargetNotWritable();
    void programFolderStaysUntouched();
    void printResultToPdf();
    void printFitsThePage();
    void printWithoutPrinterDeclined();
    void printOnDefaultPrinter();
    void printOutstandingList();
    void printLinesLayout();
};

// ---- CSV ---------------------------------------------------------------------

void TstReports::csvQuoting_data()
{
    // The rows fix when a field is put in quotes: when it is empty, or when it holds a comma, a
    // quote or a line break. Everything else stands bare, blanks at its ends included.
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("field");

    QTest::newRow("plain text stands bare") << "Der Garten"
                                            << "Der Garten";
    QTest::newRow("number") << "42"
                            << "42";
    QTest::newRow("date") << "14.05.2009"
                          << "14.05.2009";
    // An empty cell is written as two quotes and not as nothing. The leading column of the grid is
    // empty, so each line of a saved report begins with them.
    QTest::newRow("empty") << ""
                           << "\"\"";
    QTest::newRow("blanks kept bare") << "  a "
                                      << "  a ";
    QTest::newRow("comma") << u("Müller, Anna") << u("\"Müller, Anna\"");
    QTest::newRow("quote") << "Das \"Buch\""
                           << "\"Das \"\"Buch\"\"\"";
    // One quote becomes four: it is doubled to two, and the field gets one more at each end.
    QTest::newRow("quote alone") << "\""
                                 << "\"\"\"\"";
    QTest::newRow("quote and comma") << "a \"b\", c"
                                     << "\"a \"\"b\"\", c\"";
    // The comma decides about the carriage return. With a comma in the cell, CR LF shrinks to LF;
    // without one, as two rows further down, it stays CR LF inside the quotes. A carriage return
    // that stands alone is kept even beside a comma.
    QTest::newRow("comma with CR LF: CR dropped") << "a,\r\nb"
                                                  << "\"a,\nb\"";
    QTest::newRow("comma with lone CR kept") << "a,\rb"
                                             << "\"a,\rb\"";
    QTest::newRow("line break without comma quoted") << "a\r\nb"
                                                     << "\"a\r\nb\"";
    QTest::newRow("LF without comma quoted") << "a\nb"
                                             << "\"a\nb\"";
}

void TstReports::csvQuoting()
{
    QFETCH(QString, cell);
    QFETCH(QString, field);
    QCOMPARE(CsvFormat::quoteField(cell), field);
}

void TstReports::csvRoundTrip_data()
{
    QTest::addColumn<QList<QStringList>>("grid");
    // What is read back is a column of its own because the format does not keep every cell: the
    // last row loses a character. For all other grids both columns hold the same value.
    QTest::addColumn<QList<QStringList>>("readBack");

    const QList<QStringList> plain{{"", "Titel", "Anzahl"}, {"", "Der Garten", "3"}};
    QTest::newRow("plain") << plain << plain;
    // The grid puts together what a simple reader would mix up: an empty cell, written as two
    // quotes, beside a cell of two quotes, written as six; a cell that is only a separator; and
    // line breaks inside a cell, which must not begin a new row.
    const QList<QStringList> tricky{
        {"", "Name", "Titel"}, {"", u("Müller, Anna"), "Das \"Buch\""}, {"", "a \"b\", c", "\"\""},
        {"", "", ","},         {"", "zwei\r\nZeilen", "drei\nZeilen"},
    };
    QTest::newRow("quotes, separators, line breaks") << tricky << tricky;
    // A cell with a comma loses the carriage return of its CR LF breaks.
    QTest::newRow("comma and CR LF") << QList<QStringList>{{"", "x"}, {"", "a,\r\nb"}}
                                     << QList<QStringList>{{"", "x"}, {"", "a,\nb"}};
}

void TstReports::csvRoundTrip()
{
    QFETCH(QList<QStringList>, grid);
    QFETCH(QList<QStringList>, readBack);
    // The last row ends with CR LF like the others. The reader must not take that for the start of
    // another, empty row, or the comparison with the grid would find one row too many.
    const QString text = CsvFormat::write(grid);
    QVERIFY(text.endsWith("\r\n"));
    QCOMPARE(CsvFormat::read(text), readBack);
    // The copy of a result into the grid's own cells changes what this does.
    QList<QStringList> copied = grid;
    // CsvFormat::readBack() applied cell by cell has to give the same as writing the whole grid
    // and reading it again. The comparison of the counting reports further down leans on this when
    // it builds its expected cells without a file.
    for (QStringList& row : copied)
        for (QString& cell : row)
            cell = CsvFormat::readBack(cell);
    QCOMPARE(copied, readBack);
    // Through the bytes of a file as well.
    QCOMPARE(CsvFormat::read(CsvFormat::decodeFile(CsvFormat::encodeForFile(text))), readBack);
}

void TstReports::csvEncoding_data()
{
    // Each row is checked in both directions, text to bytes and bytes to text. It therefore also
    // says that the reader can tell the two encodings apart by the file alone.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    // Text that Windows-1252 can hold is written in it, one byte per letter: ü is FC, ß is DF and
    // the euro sign 80. The literal is broken after DF because a hexadecimal escape would
    // otherwise swallow the following letter e as another digit.
    QTest::newRow("German letters in Windows-1252, no BOM") << u("Müller,Straße,€")
                                                            << QByteArray("M\xFCller,Stra\xDF"
                                                                          "e,\x80");
    // The letter Ł does not exist in Windows-1252, so the whole text changes to UTF-8 behind a
    // byte-order mark. The ü of the same text then takes two bytes, C3 BC, where Windows-1252
    // would need one.
    QTest::newRow("Polish name: UTF-8 with BOM")
        << u("Łukasz,ü") << QByteArray("\xEF\xBB\xBF\xC5\x81ukasz,\xC3\xBC");
    // Found by the fuzz target: a text that begins with what reads as a
    // byte-order mark kept it only as far as the writer's own mark.
    QTest::newRow("text that begins with a zero-width no-break space")
        << QString(QChar(0xFEFF)) + u(",Titel") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF,Titel");
    // In Windows-1252 these three letters are the bytes EF BB BF, which the reader would take for
    // a mark and drop. The text is therefore written as UTF-8 although Windows-1252 has all of its
    // letters, and the mark in front is the writer's own.
    QTest::newRow("Windows-1252 text whose bytes look like a byte-order mark")
        << u("ï»¿,Titel") << QByteArray("\xEF\xBB\xBF\xC3\xAF\xC2\xBB\xC2\xBF,Titel");
}

void TstReports::csvEncoding()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(CsvFormat::encodeForFile(text), bytes);
    QCOMPARE(CsvFormat::decodeFile(bytes), text);
}

void TstReports::defaultSuffix_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("firstFilter");
    QTest::addColumn<QString>("file");

    // The suffix is added under two conditions: the first file filter was chosen and the file name
    // has no extension yet. With the second filter the same name stays bare.
    QTest::newRow("first filter, no extension") << "/tmp/liste" << true << "/tmp/liste.csv";
    QTest::newRow("second filter, no extension") << "/tmp/liste" << false << "/tmp/liste";
    QTest::newRow("extension kept") << "/tmp/liste.txt" << true << "/tmp/liste.txt";
    // The dot belongs to the folder a.b and not to the file. A search for a dot in the whole path
    // would leave this file without its suffix.
    QTest::newRow("dot in the folder only") << "/tmp/a.b/liste" << true << "/tmp/a.b/liste.csv";
    // A cancelled file dialog gives an empty name. It has to stay empty, or callers would take
    // ".csv" for a chosen file and write it.
    QTest::newRow("cancelled") << "" << true << "";
}

void TstReports::defaultSuffix()
{
    QFETCH(QString, chosen);
    QFETCH(bool, firstFilter);
    QFETCH(QString, file);
    QCOMPARE(CsvFormat::withDefaultSuffix(chosen, firstFilter, ".csv"), file);
}

// ---- The tab --------------------------------------------------------------------

void TstReports::tabLayout()
{
    TestLibrary lib;
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());

    auto* choice = r.onTab<QGroupBox>("radioGrpAuswertungen");
    QCOMPARE(choice->title(), u("Wählen Sie"));
    const QStringList items{u("Historie für ein Buch"),
                            u("Bücherliste: Ausleihzeiten überschritten"),
                            u("Bücherliste: Wie oft ausgeliehen (dauert länger)"),
                            u("Bücherliste: Mehr als einmal vorhanden (dauert länger)"),
                            u("Historie zur Person"),
                            u("Fremdkontingente")};
    // findChildren() gives the buttons in the order in which they were made children of the box.
    // The comparison with the list above thus checks their order too, not only their texts.
    // Nothing is chosen at the start.
    const QList<QRadioButton*> buttons = choice->findChildren<QRadioButton*>();
    QStringList texts;
    for (QRadioButton* b : buttons) {
        texts << b->text();
        QVERIFY(!b->isChecked());
    }
    QCOMPARE(texts, items);
    QCOMPARE(r.tab->chosenItem(), ReportsTab::NoItem);
    // No choice text is cut, at the smallest window as at a wide one; the
    // status sits beside the choice where there is room for both.
    auto* status = r.onTab<QGroupBox>("RzGb_AuswertungenStatus");
    // The two widths lie on either side of the point where the layout changes: at the smallest
    // width the status may not stand to the right of the choice, at 1400 it must.
    for (const int width : {r.form->minimumWidth(), 1400}) {
        r.form->resize(width, r.form->minimumHeight());
        // A window system may carry out a resize with some delay, so the width is awaited. The
        // events after it let the layout give the buttons their new sizes before they are
        // measured.
        QTRY_COMPARE(r.form->width(), width);
        QCoreApplication::processEvents();
        for (QRadioButton* b : buttons)
            QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
        QCOMPARE(status->geometry().left() > choice->geometry().right(), width == 1400);
    }
    QCOMPARE(r.startButton()->text(), u("Abfrage starten"));
    // isHidden() asks whether the widget itself was hidden, whatever its parents do. That suits
    // the boxes that a report switches on and off, since they say the same even when the page is
    // not in front.
    QVERIFY(!r.onTab<QProgressBar>("RzProgressBar")->isHidden());
    QVERIFY(r.onTab<QGroupBox>("RzGb_AuswertungenStatus")->isVisible());
    for (const char* box : {"RzGb_AuswertungenBuch", "RzGb_AuswertungenPerson"})
        QVERIFY(r.onTab(box)->isHidden());
    QVERIFY(r.onTab("pnlAbfragePlatzhalter1")->isHidden());

    // The popup menu of the result grid.
    auto* popup = r.onTab<QMenu>("PopupMenuAuswertungsergebnis");
    QStringList entries;
    for (QAction* a : popup->actions())
        entries << a->objectName() + "=" + a->text();
    QCOMPARE(entries, (QStringList{u("mnuPrintErgebnis=Ergebnis drucken"),
                                   u("ErgebnisalsCSVSpeichern1=Ergebnis als CSV Speichern")}));

    // Entering the tab again after a history hides the box and empties the grid.
    r.run(ReportsTab::PersonHistory);
    // The library is empty here, but the person box opens all the same: it belongs to the kind of
    // report and not to what was found. Leaving the page and coming back then has to take away the
    // box and the bound result, which leaves the leading column alone.
    QVERIFY(r.onTab("RzGb_AuswertungenPerson")->isVisible());
    r.pages()->setCurrentIndex(TLesarieForm::PageBuecher);
    r.pages()->setCurrentIndex(TLesarieForm::PageAuswertungen);
    QVERIFY(r.onTab("RzGb_AuswertungenPerson")->isHidden());
    QVERIFY(!r.result()->isBound());
    QCOMPARE(r.result()->columnCount(), 1);
}

void TstReports::roomAtSmallestWindow()
{
    // At the window's smallest size, the size it is shipped with, a history
    // shows a good part of its loans and the counts of "Wie oft" stand in view.
    TestLibrary lib;
    Database& db = fill(lib);
    addPerson(db, 1, "Anna", u("Müller"));
    addBook(db, 1, "A1", "Der Garten", "Ein Roman aus alten Tagen", "Eva Keller");
    // Twelve loans of nine days each, 20 days apart, so they do not overlap: the first runs from 1
    // to 10 January 2023, the last from 9 to 18 August. With the titles the history has 13 rows,
    // more than the small window has to show at once.
    for (int i = 0; i < 12; ++i)
        addLoan(db, 1, 1, QDate(2023, 1, 1).addDays(i * 20).toString(Qt::ISODate),
                QDate(2023, 1, 10).addDays(i * 20).toString(Qt::ISODate));
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    r.form->resize(r.form->minimumSize());
    // The smallest size is fixed to the pixel. A widget that asks for more room would enlarge it,
    // and this line then fails before any of the checks that depend on the size.
    QTRY_COMPARE(r.form->size(), QSize(845, 700));
    QCoreApplication::processEvents();

    r.run(ReportsTab::BookHistory);
    QCoreApplication::processEvents();
    QCOMPARE(r.result()->rowCount(), 13);
    const int rowHeight = r.grid()->verticalHeader()->defaultSectionSize();
    // At least seven rows of loans must be visible without scrolling. On failure the message gives
    // the number of rows that did fit.
    QVERIFY2(r.grid()->viewport()->height() >= 7 * rowHeight,
             qPrintable(QString::number(r.grid()->viewport()->height() / rowHeight)));
    // The status stays readable beside the start button, above the lists.
    auto* status = r.onTab<QGroupBox>("RzGb_AuswertungenStatus");
    QVERIFY(status->isVisible());
    QVERIFY(status->geometry().bottom() < r.onTab("RzGb_AuswertungenBuch")->geometry().top());
    for (QLabel* l : status->findChildren<QLabel*>())
        QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->text()));

    r.run(ReportsTab::TimesLent);
    QCoreApplication::processEvents();
    QCOMPARE(r.result()->cell(6, 0), "Ausgeliehen");
    QCOMPARE(r.result()->cell(6, 1), "12");
    QTableView* grid = r.grid();
    // Section 5 of the view is grid column 6, the counts. Its right edge must lie within the
    // viewport, so that nobody has to scroll sideways for the one figure the report is about.
    QVERIFY2(grid->columnViewportPosition(5) + grid->columnWidth(5) <= grid->viewport()->width(),
             qPrintable(QStringLiteral("%1 + %2 > %3")
                            .arg(grid->columnViewportPosition(5))
                            .arg(grid->columnWidth(5))
                            .arg(grid->viewport()->width())));
    // The counts may not get their place by squeezing the texts: title and subtitle keep at least
    // 120 pixels each.
    QVERIFY(r.result()->columnWidth(3) >= 120 && r.result()->columnWidth(4) >= 120);
}

void TstReports::noItemChosen()
{
    TestLibrary lib;
    addBook(fill(lib), 1, "1234567", "Der Garten");
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    QTest::mouseClick(r.startButton(), Qt::LeftButton);
    QVERIFY(!r.result()->isBound());
    // Without a chosen report the grid keeps its empty form: a title row, one blank row and the
    // leading column. The click gives no message and leaves the start button ready for use.
    QCOMPARE(r.result()->rowCount(), 2);
    QCOMPARE(r.result()->columnCount(), 1);
    QVERIFY(r.messages.shown().isEmpty());
    QVERIFY(r.startButton()->isEnabled());
}

namespace {

// Open loans on 6 and 7 March, today (20 March), yesterday (an extension
// moves the loan day) and 1 February; one loan of January is returned.
void fillOverdueLibrary(Database& db)
{
    // The open loans are on books with status 0, apart from book 6 with status 2, and all of them
    // are expected in the list: it goes by loan rows without a return day and not by the status.
    // The titles run against the order of the keys and days, so that sorting by title can be seen.
    addPerson(db, 1, "Anna", u("Müller"));
    addPerson(db, 2, "Ida", u("Jäger"), u("Am Bach"), "2");
    addBook(db, 1, "B0306", "Zebra", {}, "Keller, Jo");
    addBook(db, 2, "B0307", "Apfel", {}, "Roth, Max");
    addBook(db, 3, "B0320", "Mond");
    addBook(db, 4, "B0319", "Kiesel");
    addBook(db, 5, "B0101", "Birke");
    addBook(db, 6, "B0201", "Eiche", {}, {}, "2020-01-01", 2);
    addLoan(db, 1, 1, "2024-03-06");
    addLoan(db, 2, 2, "2024-03-07");
    addLoan(db, 3, 1, "2024-03-20");
    // Book 4 has a loan of 2023 that came back and one of yesterday that is open. The old row must
    // neither list the book by itself nor list it twice.
    addLoan(db, 4, 2, "2023-01-01", "2023-01-20");
    addLoan(db, 4, 2, "2024-03-19");
    addLoan(db, 5, 1, "2024-01-01", "2024-01-10");
    addLoan(db, 6, 2, "2024-02-01");
}

} // namespace

void TstReports::overdueRule_data()
{
    // The rows fit one rule: an open loan is listed when midnight of its loan day lies before the
    // present moment less the given number of days. The time of day counts, which is why the clock
    // is a column of the table.
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("days");
    QTest::addColumn<QStringList>("listed");

    const QDate today(2024, 3, 20);
    // 20 March, 10:00, less 14 days is 6 March, 10:00. The loan of 6 March counts from midnight
    // and lies before that; the one of 7 March does not.
    QTest::newRow("14 days in the morning: 6 March and earlier")
        << QDateTime(today, QTime(10, 0)) << 14 << QStringList{"B0201", "B0306"};
    // At midnight the limit is 6 March, 00:00, exactly the moment of that loan. Equal is not
    // earlier, so the book is missing; one second later, in the next row, it is there.
    QTest::newRow("14 days at midnight: 6 March not yet")
        << QDateTime(today, QTime(0, 0)) << 14 << QStringList{"B0201"};
    QTest::newRow("14 days one second after midnight")
        << QDateTime(today, QTime(0, 0, 1)) << 14 << QStringList{"B0201", "B0306"};
    QTest::newRow("14 days just before the next midnight")
        << QDateTime(today, QTime(23, 59, 59)) << 14 << QStringList{"B0201", "B0306"};
    QTest::newRow("0 days: every open loan, today's too")
        << QDateTime(today, QTime(10, 0)) << 0
        << QStringList{"B0201", "B0306", "B0307", "B0319", "B0320"};
    // With 0 days the limit is the present moment. At midnight that is the very moment today's
    // loan counts from, so B0320 stays out, while at 10:00 it is listed.
    QTest::newRow("0 days at midnight: today's not yet")
        << QDateTime(today, QTime(0, 0)) << 0 << QStringList{"B0201", "B0306", "B0307", "B0319"};
    // An extension sets the loan day to the day it was made. Yesterday's lies before 19 March,
    // 10:00, and so counts with a limit of one day, but not before 18 March, 10:00, in the next
    // row.
    QTest::newRow("1 day: extended yesterday is listed")
        << QDateTime(today, QTime(10, 0)) << 1 << QStringList{"B0201", "B0306", "B0307", "B0319"};
    QTest::newRow("2 days: extended yesterday is not")
        << QDateTime(today, QTime(10, 0)) << 2 << QStringList{"B0201", "B0306", "B0307"};
    // The limit falls on 21 March 2023, with the leap day of 2024 in between. The loans that are
    // older than that have been returned, so the grid shows its one blank row, which column()
    // gives as a single empty text.
    QTest::newRow("365 days: none") << QDateTime(today, QTime(10, 0)) << 365 << QStringList{""};
}

void TstReports::overdueRule()
{
    QFETCH(QDateTime, now);
    QFETCH(int, days);
    QFETCH(QStringList, listed);
    TestLibrary lib;
    fillOverdueLibrary(fill(lib));
    writeIni(lib);
    Run r;
    // Replaces the fixed clock that Run has set. This must happen before the report runs, because
    // the limit and the date in the report's title are taken from the clock.
    r.tab->setClock([now] { return now; });
    QVERIFY(r.startOnTab());
    r.runOverdue(days);
    QVERIFY(r.messages.shown().isEmpty());
    // The report is ordered by title, the expected numbers by number. Sorting makes them
    // comparable; the order itself is checked in overdueList().
    QCOMPARE(sorted(r.column(1)), listed);
    QCOMPARE(r.tab->days(), days);
}

void TstReports::overdueList()
{
    TestLibrary lib;
    fillOverdueLibrary(fill(lib));
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    r.runOverdue(0);

    // Limit and day stand in the title, so a printed list still says what it was asked for. With
    // the clock at 10:00 a limit of 0 lists all five open loans, today's included.
    QCOMPARE(r.tab->reportTitle(), u("Ausleihzeiten überschritten (Grenze: 0 am 20.03.2024)"));
    QVERIFY(!r.result()->isBound());
    QCOMPARE(r.row(0), (QStringList{"", "BuchNr", "Titel", "Verfasser", "Name", "Strasse",
                                    "Postleitzahl", "Ort", "Ausgabe am"}));
    // Sorted by title, whatever the loan day.
    QCOMPARE(r.column(2), (QStringList{"Apfel", "Eiche", "Kiesel", "Mond", "Zebra"}));
    // Zebra comes last although its loan is one of the older ones. The street is shown without the
    // house number, which was stored as 5, and the name is put together as surname, comma, first
    // name.
    QCOMPARE(r.row(5), (QStringList{"", "B0306", "Zebra", "Keller, Jo", u("Müller, Anna"),
                                    u("Hauptstraße"), "79098", "Freiburg", "06.03.2024"}));
    // Section 1 is grid column 2, the title: the arrow in the header has to name the order in
    // which the rows really stand.
    QCOMPARE(r.grid()->horizontalHeader()->sortIndicatorSection(), 1);
    QCOMPARE(r.grid()->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    r.checkWidths({12, 60, 210, 160, 150, 150, 40, 150, 75});
    // The dialog wrote the value it was closed with.
    QCOMPARE(readKey(IniFile(lib.iniPath()), IniKeys::MaxAusleihtage), 0);
}

void TstReports::overdueDialog()
{
    TestLibrary lib;
    fillOverdueLibrary(fill(lib));
    writeIni(lib);
    {
        // The block ends this Run before the next one starts. Only the library's folder with its
        // settings file survives, just as when the program is closed and opened again.
        Run r;
        QVERIFY(r.startOnTab());
        TbuecherAnzahlTageForm* d = r.days;
        QCOMPARE(d->windowTitle(), u("Abgabedatumskontrolle"));
        QCOMPARE(d->RzSpinEdit1()->minimum(), 0);
        QCOMPARE(d->RzSpinEdit1()->maximum(), 365);
        QVERIFY(!(d->windowFlags() & Qt::WindowCloseButtonHint));

        // First opening: 30. An entry that is no number is refused and the
        // dialog stays; then 14 with Enter.
        int shownFirst = -1;
        bool focused = false, stayed = false;
        // The references to the local variables are sound, because run() below does not return
        // before the dialog is closed. The start value -1 of shownFirst would show that the dialog
        // never opened.
        whenShown(d, [&] {
            shownFirst = d->RzSpinEdit1()->value();
            // The field that gets the keys once the dialog is the active window.
            focused = d->focusWidget() && (d->focusWidget() == d->RzSpinEdit1() ||
                                           d->RzSpinEdit1()->isAncestorOf(d->focusWidget()));
            QSpinBox* spin = d->RzSpinEdit1();
            // Selecting and deleting leaves the field empty. Enter must then bring the message and
            // keep the dialog open; after that the same field takes 14 and closes with Enter.
            // Exactly one message is expected in the end, from the first attempt.
            spin->selectAll();
            QTest::keyClick(spin, Qt::Key_Backspace);
            QTest::keyClick(spin, Qt::Key_Return);
            stayed = d->isVisible();
            QTest::keyClicks(spin, "14");
            QTest::keyClick(spin, Qt::Key_Return);
        });
        r.run(ReportsTab::Overdue);
        QCOMPARE(shownFirst, 30);
        QVERIFY(focused);
        QVERIFY(stayed);
        QCOMPARE(r.messages.texts(),
                 QStringList{u("Bitte geben Sie die Anzahl der Tage als ganze Zahl von 0 bis "
                               "365 ein.")});
        QCOMPARE(r.tab->reportTitle(), u("Ausleihzeiten überschritten (Grenze: 14 am 20.03.2024)"));
        QCOMPARE(readKey(IniFile(lib.iniPath()), IniKeys::MaxAusleihtage), 14);
    }
    {
        // After a restart the dialog shows 14; "Abbrechen" leaves the INI
        // value alone and ends the run with an empty result.
        Run r;
        QVERIFY(r.startOnTab());
        int shown = -1;
        whenShown(r.days, [&] {
            shown = r.days->RzSpinEdit1()->value();
            // The 20 is there to be lost: after the cancel the settings file still has 14, and
            // when the dialog has been opened again the field shows 14 too.
            r.days->RzSpinEdit1()->setValue(20);
            QTest::mouseClick(r.days->RzDialogButtons1()->button(QDialogButtonBox::Cancel),
                              Qt::LeftButton);
        });
        r.run(ReportsTab::Overdue);
        QCOMPARE(shown, 14);
        QCOMPARE(r.messages.texts(), QStringList{"Abfrage wurde durch Benutzer abgebrochen"});
        QCOMPARE(readKey(IniFile(lib.iniPath()), IniKeys::MaxAusleihtage), 14);
        // A cancelled report does not leave an empty table with titles, nor the result of an
        // earlier run: the leading column is all that remains.
        QCOMPARE(r.result()->columnCount(), 1);

        // Escape cancels as well.
        r.messages.clear();
        whenShown(r.days, [&] { QTest::keyClick(r.days->RzSpinEdit1(), Qt::Key_Escape); });
        // The start button is clicked without choosing again. The report chosen before has to stay
        // chosen after a cancelled run, or the dialog would not open and the message would be
        // missing.
        QTest::mouseClick(r.startButton(), Qt::LeftButton);
        QCOMPARE(r.messages.texts(), QStringList{"Abfrage wurde durch Benutzer abgebrochen"});
        QCOMPARE(r.days->RzSpinEdit1()->value(), 14);
    }
}

// ---- Times lent and several copies -----------------------------------------------

void TstReports::timesLent()
{
    TestLibrary lib;
    Database& db = fill(lib);
    addPerson(db, 1, "Anna", u("Müller"));
    addBook(db, 1, "1", "Einmal", "Untertitel", "Roth, Max");
    addBook(db, 2, "2", "Dreimal", {}, "Keller, Jo");
    addBook(db, 3, "3", "Nie");
    addBook(db, 4, "4", "Zweimal");
    addLoan(db, 1, 1, "2024-01-01", "2024-01-05");
    // Both loans carry the same day of return; for the count it makes no difference whether or
    // when a book came back. With the open loan of 2024 the book reaches 3.
    for (const char* day : {"2023-01-01", "2023-06-01"})
        addLoan(db, 2, 1, day, "2023-12-01");
    addLoan(db, 2, 1, "2024-03-01");
    addLoan(db, 4, 1, "2023-02-01", "2023-02-05");
    addLoan(db, 4, 1, "2023-03-01", "2023-03-05");
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    r.run(ReportsTab::TimesLent);

    QVERIFY(r.messages.shown().isEmpty());
    QCOMPARE(r.tab->reportTitle(), u("Wie of ausgeliehen"));
    QCOMPARE(r.row(0), (QStringList{"", "ObjektID", "Buchnummer", "Titel", "Untertitel",
                                    "Verfasser", "Ausgeliehen"}));
    // Most lent first: 3, 2, 1. The keys then come as 2, 4, 1, so a list that was left in the
    // order of its keys would be noticed.
    QCOMPARE(r.row(1), (QStringList{"", "2", "2", "Dreimal", "", "Keller, Jo", "3"}));
    QCOMPARE(r.row(2), (QStringList{"", "4", "4", "Zweimal", "", "", "2"}));
    QCOMPARE(r.row(3), (QStringList{"", "1", "1", "Einmal", "Untertitel", "Roth, Max", "1"}));
    QCOMPARE(r.result()->rowCount(), 4); // the book never lent is not listed
    r.checkWidths({93}, 6);
    // Column 1 holds the book's key, and its designed width of 5 is below the width that hides a
    // column. checkWidths() therefore demands exactly 5, while the counts in column 6 may be wider
    // than 93.
    r.checkWidths({5}, 1);
    QCOMPARE(r.grid()->horizontalHeader()->sortIndicatorSection(), 5);
    QCOMPARE(r.grid()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    auto* progress = r.onTab<QProgressBar>("RzProgressBar");
    // The bar has to end full and the waiting cursor has to be gone. Both are easily left behind
    // when a run ends in some other way than this one, so the tests for faults and cancelling look
    // at the cursor again.
    QCOMPARE(progress->value(), progress->maximum());
    QVERIFY(r.startButton()->isEnabled());
    QVERIFY(!QGuiApplication::overrideCursor());
}

void TstReports::timesLentWithoutLoans()
{
    TestLibrary lib;
    addBook(fill(lib), 1, "1", "Nie");
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    r.run(ReportsTab::TimesLent);
    QCOMPARE(r.messages.texts(),
             QStringList{"Es liegen noch keine Daten vor für diese Auswertung"});
    // The message does not replace the table: the titles of the report are in the grid although no
    // book was ever lent.
    QCOMPARE(r.row(0).last(), "Ausgeliehen");
    QVERIFY(!QGuiApplication::overrideCursor());
}

void TstReports::severalCopies()
{
    TestLibrary lib;
    Database& db = fill(lib);
    // Three spellings of one title, with two subtitles that again differ in case: "Band 1" and
    // "band 1" fall together, "Band 2" stands alone. The list has a line for each pair of title
    // and subtitle, so the garden gets two lines.
    addBook(db, 1, "1", "Der Garten", "Band 1");
    addBook(db, 2, "2", "der garten", "Band 2");
    addBook(db, 3, "3", "DER GARTEN", "band 1");
    addBook(db, 4, "4", u("Äpfel"));
    addBook(db, 5, "5", u("äpfel"));
    addBook(db, 6, "6", "Einzeln");
    addBook(db, 7, "7", QVariant());
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    r.run(ReportsTab::SeveralCopies);

    QVERIFY(r.messages.shown().isEmpty());
    QCOMPARE(r.tab->reportTitle(), u(" Mehr als einmal vorhanden "));
    QCOMPARE(r.row(0), (QStringList{"", "Titel", "Untertitel", "Anzahl"}));
    // Titles and subtitles compare without regard to case, umlauts included;
    // both subtitles of the garden show the count of the title as a whole.
    QCOMPARE(r.result()->rowCount(), 6);
    // The garden's two lines both show 3, all books with the title; Äpfel has 2 and Einzeln 1. The
    // book without a title shows 0, because its empty cell is compared with stored titles and NULL
    // is equal to none of them.
    QCOMPARE(r.column(3), (QStringList{"3", "3", "2", "1", "0"}));
    // Compared in small letters, since the test leaves open which of the equal spellings stands
    // for the group.
    QCOMPARE(r.result()->cell(1, 1).toLower(), "der garten");
    QCOMPARE(r.result()->cell(1, 2).toLower(), "der garten");
    QCOMPARE(QStringList({r.result()->cell(2, 1).toLower(), r.result()->cell(2, 2).toLower()}),
             (QStringList{"band 1", "band 2"}));
    QCOMPARE(r.result()->cell(1, 3).toLower(), u("äpfel"));
    QCOMPARE(r.row(4), (QStringList{"", "Einzeln", "", "1"}));
    // A book without a title: its row counts the books titled "".
    QCOMPARE(r.row(5), (QStringList{"", "", "", "0"}));
    r.checkWidths({60}, 3);
    r.checkWidths({185}, 1);
    // The table of titles the count used is gone again.
    QCOMPARE(r.form->database()
                 .scalar(Database::Dialect{
                     "SELECT count(*) FROM pragma_database_list WHERE name = 'Auswertung';",
                     "SELECT count(*) FROM pg_class WHERE relname = 'auswertungtitel';"})
                 .toInt(),
             0);
}

// A library of `books` books: book b has b % 6 loans and a title that
// `titleOf` gives; every tenth book shares its title with others. Answers
// the count each report should find: by book number for the loans, by
// title for the copies.
struct ManyBooks
{
    // Book number to number of loans. Books that were never lent are missing here, as they are
    // missing in the report.
    QMap<QString, QString> loans;
    // Title to the number of books that bear it, over all books, whether lent or not.
    QMap<QString, QString> copies;
};

QString manyBooksTitle(int b)
{
    // Books 10 to 90 are all called "Titel 0". "Titel 1" belongs to book 1 and to books 100, 110
    // and so on to 190, which makes 11 copies whose keys lie far apart. Books whose number does
    // not end in 0 are named after that number.
    return QStringLiteral("Titel %1").arg(b % 10 == 0 ? b / 100 : b);
}

ManyBooks addManyBooks(Database& db, int books)
{
    ManyBooks expected;
    QMap<QString, int> copies;
    // One transaction around several thousand inserts, since a commit for each of them would be
    // slow. The program reads over other connections and sees the rows only after the COMMIT, so
    // the test must not start a report before this function returns.
    db.exec("BEGIN;");
    addPerson(db, 1, "Anna", u("Müller"));
    for (int b = 1; b <= books; ++b) {
        addBook(db, b, QString::number(b), manyBooksTitle(b));
        ++copies[manyBooksTitle(b)];
        // b % 6 gives 0 to 5 loans: book 6 has none, book 11 has five, on 1 to 5 January. Loan
        // days and return days are the same for all books, so nothing but the number of rows tells
        // the books apart.
        for (int n = 0; n < b % 6; ++n)
            addLoan(db, b, 1, QStringLiteral("2023-01-%1").arg(n + 1, 2, 10, QLatin1Char('0')),
                    "2023-02-01");
        if (b % 6 != 0)
            expected.loans.insert(QString::number(b), QString::number(b % 6));
    }
    db.exec("COMMIT;");
    for (auto it = copies.cbegin(); it != copies.cend(); ++it)
        expected.copies.insert(it.key(), QString::number(it.value()));
    return expected;
}

// ---- Faults and runs under way --------------------------------------------------

void TstReports::countingFaults_data()
{
    QTest::addColumn<int>("item");
    // True breaks the library from the hook within the run, when the report has already begun;
    // false breaks it before the start button is clicked. Both ways must end in the same message.
    QTest::addColumn<bool>("whileCounting"); // else before the run
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");

    // The expected text is only the beginning: what follows the last carriage return comes from
    // the database and differs between file and server. The single carriage returns belong to the
    // message as it is shown.
    QTest::newRow("times lent: loans gone while counting")
        << int(ReportsTab::TimesLent) << true << "DROP TABLE Transaktionen;"
        << u("Exception: Auswertung - Buchliste für Transaktionen pro Buch\r\rDatenbankfehler :\r");
    QTest::newRow("times lent: loans gone before the run")
        << int(ReportsTab::TimesLent) << false << "DROP TABLE Transaktionen;"
        << u("Exception: Auswertung - Buchliste für Transaktionen pro Buch\r\rDatenbankfehler :\r");
    QTest::newRow("several copies: catalogue gone while counting")
        << int(ReportsTab::SeveralCopies) << true << "DROP TABLE Objekte;"
        << u("Exception: Auswertung - Doppelte Bücher laden\r\rDatenbankfehler :\r");
    QTest::newRow("several copies: catalogue gone before the run")
        << int(ReportsTab::SeveralCopies) << false << "DROP TABLE Objekte;"
        << u("Exception: Auswertung - Doppelte Bücher laden\r\rDatenbankfehler :\r");
}

// A count that fails says why and leaves no count in the grid; the tab is
// ready for the next run.
void TstReports::countingFaults()
{
    QFETCH(int, item);
    QFETCH(bool, whileCounting);
    QFETCH(QString, fault);
    QFETCH(QString, message);

    TestLibrary lib;
    Database& db = fill(lib);
    addPerson(db, 1, "Anna", u("Müller"));
    for (int b = 1; b <= 3; ++b) {
        addBook(db, b, QString::number(b), QStringLiteral("Titel %1").arg(b));
        addLoan(db, b, 1, "2024-01-01", "2024-01-02");
    }
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    if (!whileCounting)
        db.exec(fault);
    else
        r.tab->setWhileCounting([&] { db.exec(fault); });
    r.run(ReportsTab::Item(item));

    // One message and no more: the fault must not be reported once by the count and again by the
    // run around it.
    QCOMPARE(r.messages.shown().size(), 1);
    QVERIFY2(r.messages.texts().first().startsWith(message),
             qPrintable(r.messages.texts().first()));
    // On a server the report's own connection finds no library there.
    const QString shown = r.messages.texts().first();
    QVERIFY2(lib.onServer() ? shown.contains("does not exist") || shown.contains("keine Bibliothek")
                            : shown.contains("no such table"),
             qPrintable(shown));
    QVERIFY(!QGuiApplication::overrideCursor());
    QVERIFY(r.startButton()->isEnabled());
    // The button for cancelling is in use only while something runs. After a fault it has to be
    // off again and the start button on, or the tab would be stuck.
    QVERIFY(!r.onTab<QPushButton>("btnAbfrageAbbruch")->isEnabled());
    const int countColumn = item == ReportsTab::TimesLent ? 6 : 3;
    // One blank cell under the titles: rows that were read before the fault are taken away, so
    // that no incomplete count can be mistaken for a result.
    QCOMPARE(r.column(countColumn), QStringList{QString()});
}

void TstReports::connectionEndedByTheServer_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("countColumn");
    QTest::addColumn<QString>("message");
    QTest::newRow("times lent")
        << int(ReportsTab::TimesLent) << 6
        << u("Exception: Auswertung - Buchliste für Transaktionen pro Buch");
    QTest::newRow("several copies")
        << int(ReportsTab::SeveralCopies) << 3 << "Exception: Auswertung - Doppelte Bücher laden";
}

// On a server: a connection the server ended while the tab waited is opened
// anew for the next report, which runs as always. The report's own
// connection ended while it counts ends that report with the message of its
// count; the next run counts every row on a new connection.
void TstReports::connectionEndedByTheServer()
{
    QFETCH(int, item);
    QFETCH(int, countColumn);
    QFETCH(QString, message);
    TestLibrary lib;
    if (!lib.onServer())
        QSKIP("about a connection to a database server");
    Database& db = fill(lib);
    addPerson(db, 1, "Anna", u("Müller"));
    for (int b = 1; b <= 3; ++b) {
        addBook(db, b, QString::number(b), QStringLiteral("Titel %1").arg(b));
        addLoan(db, b, 1, "2024-01-01", "2024-01-02");
    }
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    // The second argument lets the server wait up to ten seconds for the session to end. Without
    // it the call could return while the session still lives, and the next report would now and
    // then find its connection intact. The statement goes through the test server's own access,
    // not through the connection being ended.
    auto endConnection = [&](qlonglong pid) {
        execOnTestServer(QStringLiteral("SELECT pg_terminate_backend(%1, 10000);").arg(pid));
    };
    const QStringList counted(3, "1");

    // First the connection of the form, ended while nothing runs. The user must not notice: no
    // message, and every book shows its one loan.
    endConnection(r.form->database().scalar("SELECT pg_backend_pid();").toLongLong());
    r.run(ReportsTab::Item(item));
    QVERIFY2(r.messages.shown().isEmpty(), qPrintable(r.messages.texts().join('|')));
    QCOMPARE(r.column(countColumn), counted);

    qlonglong ended = 0;
    // Then the connection the report counts on, which is a different one; its process number can
    // be asked for only while the report runs. The number is kept so that the test can tell
    // afterwards that the hook really ran.
    r.tab->setWhileCounting([&] {
        ended = r.tab->countConnectionPid();
        endConnection(ended);
    });
    r.run(ReportsTab::Item(item));
    QVERIFY(ended > 0);
    QCOMPARE(r.messages.shown().size(), 1);
    QVERIFY2(r.messages.texts().first().startsWith(message + u("\r\rDatenbankfehler :\r")),
             qPrintable(r.messages.texts().first()));
    QVERIFY(r.messages.texts().first().contains(u("Verbindung zum Datenbankserver")));
    QCOMPARE(r.column(countColumn), QStringList{QString()});

    r.messages.clear();
    // An empty function removes the hook. Otherwise the next run would lose its connection as
    // well.
    r.tab->setWhileCounting({});
    r.run(ReportsTab::Item(item));
    QVERIFY2(r.messages.shown().isEmpty(), qPrintable(r.messages.texts().join('|')));
    QCOMPARE(r.column(countColumn), counted);
    QVERIFY(!QGuiApplication::overrideCursor());
}

void TstReports::manyRowsCounted_data()
{
    // The key column differs because the reports count different things: books are recognised by
    // their number in column 2, copies by their title in column 1. Loans stand in column 6, copies
    // in column 3.
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("keyColumn");
    QTest::addColumn<int>("countColumn");
    QTest::newRow("times lent") << int(ReportsTab::TimesLent) << 2 << 6;
    QTest::newRow("several copies") << int(ReportsTab::SeveralCopies) << 1 << 3;
}

// Far more rows than are counted in one go: every row gets its own count,
// on a file as on a server.
void TstReports::manyRowsCounted()
{
    QFETCH(int, item);
    QFETCH(int, keyColumn);
    QFETCH(int, countColumn);
    TestLibrary lib;
    Database& db = fill(lib);
    const ManyBooks many = addManyBooks(db, 1200);
    const QMap<QString, QString>& expected =
        item == ReportsTab::TimesLent ? many.loans : many.copies;
    // Of 1200 books every sixth has no loan, which leaves 1000 rows for the loans. The titles come
    // to 1082: 1080 books with a number not ending in 0, and the shared titles 0 and 10, which
    // none of those books has.
    QVERIFY(expected.size() >= 1000);
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    r.run(ReportsTab::Item(item));

    QVERIFY2(r.messages.shown().isEmpty(), qPrintable(r.messages.texts().join('|')));
    const QStringList keys = r.column(keyColumn);
    const QStringList counts = r.column(countColumn);
    // The number of rows is compared before the map is filled. A map keeps one entry per key, so a
    // row that is shown twice would vanish in it without a trace.
    QCOMPARE(keys.size(), expected.size());
    QMap<QString, QString> shown;
    for (int i = 0; i < keys.size(); ++i)
        shown.insert(keys[i], counts[i]);
    QCOMPARE(shown, expected);
    auto* progress = r.onTab<QProgressBar>("RzProgressBar");
    QCOMPARE(progress->value(), progress->maximum());
}

// The counting reports as they were counted before, one count statement per
// row of their list, with the cell's text bound, and then sorted by the grid.
QList<QStringList> countedEachRow(Database& db, ReportsTab::Item item)
{
    // The expected result comes from plain statements that share little with the report: one query
    // for the list, one count per line. It is slow, but simple enough to be checked by reading.
    const bool timesLent = item == ReportsTab::TimesLent;
    const QString list =
        timesLent ? QStringLiteral("SELECT DISTINCT Objekte.ObjektID, Objekte.Buchnummer, "
                                   "Objekte.Titel, Objekte.Untertitel, Objekte.Verfasser FROM "
                                   "Objekte INNER JOIN Transaktionen ON Objekte.ObjektID = "
                                   "Transaktionen.ObjektID ORDER BY Objekte.ObjektID;")
                  : db.sql(Database::Dialect{
                        "SELECT DISTINCT Titel COLLATE NOCASE_DE AS Titel, Untertitel COLLATE "
                        "NOCASE_DE AS Untertitel FROM Objekte ORDER BY 1, 2;",
                        // Of equal spellings, the first by code points.
                        "SELECT min(Titel COLLATE \"C\") AS \"Titel\", min(Untertitel "
                        "COLLATE \"C\") AS \"Untertitel\" FROM Objekte GROUP BY Titel COLLATE "
                        "NOCASE_DE, Untertitel COLLATE NOCASE_DE ORDER BY Titel COLLATE NOCASE_DE "
                        "NULLS FIRST, Untertitel COLLATE NOCASE_DE NULLS FIRST;"});
    // The key of a line is the text in its cell, and an empty cell comes from NULL as well as from
    // an empty title. coalesce() turns both into the empty text, so that they count the books
    // whose title is empty, and those stored with NULL count for neither.
    const QString count =
        timesLent ? QStringLiteral("SELECT Count(*) FROM Objekte INNER JOIN Transaktionen ON "
                                   "Objekte.ObjektID = Transaktionen.ObjektID WHERE "
                                   "(Transaktionen.ObjektID=?);")
                  // The cell of a row without title held the empty text.
                  : QStringLiteral("SELECT Count(*) FROM Objekte WHERE (Titel = coalesce(?, '') "
                                   "COLLATE NOCASE_DE);");
    QList<QStringList> rows{CountStatement::titles(
        timesLent ? CountStatement::Report::TimesLent : CountStatement::Report::SeveralCopies)};
    QSqlQuery q = db.query(list);
    while (q.next()) {
        QStringList row{QString()};
        // The grid's cells are those a CSV file would give back. readBack() brings the database
        // values into the same form; a title with a comma and a line break would otherwise differ.
        for (int f = 0; f < q.record().count(); ++f)
            row << CsvFormat::readBack(q.value(f).toString());
        rows << row;
    }
    for (int r = 1; r < rows.size(); ++r) {
        const QString key = rows[r][1];
        // rows[r][1] is the book's key in one report, which is bound as a number, and the title in
        // the other, which is bound as text. Row 0 holds the titles of the columns and gets no
        // count.
        rows[r] << db.scalar(count, {timesLent ? QVariant(key.toLongLong()) : QVariant(key)})
                       .toString();
    }
    PlainGridModel grid;
    grid.setCells(rows);
    // The grid's own sorting is used on purpose: many rows have equal counts, and only the same
    // sorting puts them in the same order, so that the two results can be compared row for row.
    grid.sortRowsNumerically(timesLent ? 6 : 3, Qt::DescendingOrder);
    return grid.cells();
}

void TstReports::countsAgreeWithCountingEachRow_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("keysPerRange"); // 0: the program's own
    QTest::newRow("times lent") << int(ReportsTab::TimesLent) << 0;
    QTest::newRow("several copies") << int(ReportsTab::SeveralCopies) << 0;
    // Many ranges of a few books, read on several connections side by side:
    // a book at the edge of a range, a title whose books lie in many.
    QTest::newRow("times lent, many ranges") << int(ReportsTab::TimesLent) << 7;
    QTest::newRow("several copies, many ranges") << int(ReportsTab::SeveralCopies) << 7;
}

// A generated library with titles that differ only in letter case or
// umlauts, without title or subtitle, with empty ones, with many equal
// counts, and loans of books deleted since: the one statement of each
// counting report shows what counting each row showed, row for row.
void TstReports::countsAgreeWithCountingEachRow()
{
    QFETCH(int, item);
    QFETCH(int, keysPerRange);
    // Set before the Run exists and taken back by the guard on the next line. The guard also acts
    // when a failed check leaves the test early; the tests that follow would otherwise go on with
    // ranges of seven keys.
    CountStatement::setKeysPerRange(keysPerRange);
    const auto programsOwn = qScopeGuard([] { CountStatement::setKeysPerRange(0); });
    TestLibrary lib;
    Database& db = fill(lib);
    // Sixteen titles for some 500 books, so large groups arise. They hold spellings that differ by
    // case, by umlaut, or by ß against ss, and NULL, the empty text and a blank, which must not be
    // taken for one another where the collation separates them.
    const QList<QVariant> titles{
        u("Äpfel"),   u("äpfel"),       u("ÄPFEL"), "Apfel", "apfel", u("Straße"),
        u("STRASSE"), "Strasse",        QVariant(), "",      " ",     u("Müller, A."),
        "Zebra",      u("Öl \"fein\""), "1984",     "Band 1"};
    const QList<QVariant> subtitles{QVariant(), "", "Teil 1", "teil 1", u("Übung"), "Teil 2"};
    // The fixed seed gives the same library on every run and every platform, because the C++
    // standard lays down the numbers of this generator. The remainder is used instead of a
    // distribution, whose results may differ from one standard library to the next.
    std::mt19937 random(23);
    db.exec("BEGIN;");
    addPerson(db, 1, "Anna", u("Müller"));
    addPerson(db, 2, "Bert", u("Öztürk"));
    for (int b = 1; b <= 600; ++b) {
        // Every seventh book has a title of its own, so there are groups of one beside the large
        // ones. The conditional also saves a random number for these books; a change here shifts
        // all numbers that follow and with them the whole library.
        const QVariant title = b % 7 == 0 ? QVariant(QStringLiteral("Einzeln %1").arg(b))
                                          : titles[int(random() % titles.size())];
        addBook(db, b, QString::number(100 + b), title, subtitles[int(random() % subtitles.size())],
                b % 5 == 0 ? QString() : u("Verfasser Ä%1").arg(b % 9));
        const int loans = int(random() % 5);
        // Loans with an odd number stay open, and a book may have two open ones. That could not
        // happen at a counter, but the count is of rows, returned or not.
        for (int n = 0; n < loans; ++n)
            addLoan(db, b, 1 + int(random() % 2),
                    QStringLiteral("2023-01-%1").arg(n + 1, 2, 10, QLatin1Char('0')),
                    n % 2 ? QVariant() : QVariant("2023-02-01"));
    }
    // Books deleted since: their loan rows stay and count for nobody.
    db.exec("DELETE FROM Objekte WHERE ObjektID % 11 = 0;");
    db.exec("COMMIT;");
    const QList<QStringList> expected = countedEachRow(db, ReportsTab::Item(item));
    // Guards the comparison against becoming empty: with a broken list both sides could agree on
    // next to nothing.
    QVERIFY(expected.size() > 20);

    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    r.run(ReportsTab::Item(item));
    QVERIFY2(r.messages.shown().isEmpty(), qPrintable(r.messages.texts().join('|')));
    const QList<QStringList> shown = r.result()->cells();
    // For looking into a difference: with the variable DUMP_COUNTS set, both results are written
    // side by side. value() gives an empty row where one list is shorter, so the output reaches
    // the end of the longer one.
    if (qEnvironmentVariableIsSet("DUMP_COUNTS")) {
        for (int i = 0; i < std::max(shown.size(), expected.size()); ++i)
            qWarning("%d %s | %s", i, qPrintable(shown.value(i).join(u("·"))),
                     qPrintable(expected.value(i).join(u("·"))));
    }
    QCOMPARE(shown.size(), expected.size());
    for (int i = 0; i < shown.size(); ++i)
        QVERIFY2(shown[i] == expected[i],
                 qPrintable(QStringLiteral("row %1: %2 | %3")
                                .arg(i)
                                .arg(shown[i].join(u("·")), expected[i].join(u("·")))));
}

void TstReports::cancelWhileCounting_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("countColumn");
    // The second argument of the hook decides when it is called: at the beginning of the count or
    // after part of it has been read. In the second case there are rows to throw away.
    QTest::addColumn<bool>("midWay"); // else before the first row is read
    QTest::newRow("times lent") << int(ReportsTab::TimesLent) << 6 << false;
    QTest::newRow("several copies") << int(ReportsTab::SeveralCopies) << 3 << false;
    QTest::newRow("times lent, part of it read") << int(ReportsTab::TimesLent) << 6 << true;
    QTest::newRow("several copies, part of it read") << int(ReportsTab::SeveralCopies) << 3 << true;
}

// "Abbruch" while a counting report is under way: the run ends at once with
// an empty result and says so, also when part of the catalogue is read (a
// range of one book each); the next run counts as always.
void TstReports::cancelWhileCounting()
{
    QFETCH(int, item);
    QFETCH(int, countColumn);
    QFETCH(bool, midWay);
    // Ranges of one key turn three books into several steps, so that there is a point between them
    // at which part has been read and part has not.
    CountStatement::setKeysPerRange(midWay ? 1 : 0);
    const auto programsOwn = qScopeGuard([] { CountStatement::setKeysPerRange(0); });
    TestLibrary lib;
    Database& db = fill(lib);
    addPerson(db, 1, "Anna", u("Müller"));
    for (int b = 1; b <= 3; ++b) {
        addBook(db, b, QString::number(b), QStringLiteral("Titel %1").arg(b));
        addLoan(db, b, 1, "2024-01-01", "2024-01-02");
    }
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    auto* cancel = r.onTab<QPushButton>("btnAbfrageAbbruch");
    QCOMPARE(cancel->accessibleName(), u("Abbruch"));
    QVERIFY(!cancel->isEnabled());
    bool enabledWhileCounting = false;
    // The click comes from within the running report, the way a user's click is delivered while
    // the tab handles its events. Whether the button was enabled is noted first, because a click
    // on a disabled button would have no effect.
    r.tab->setWhileCounting(
        [&] {
            enabledWhileCounting = cancel->isEnabled() && r.tab->isRunning();
            QTest::mouseClick(cancel, Qt::LeftButton);
        },
        midWay);
    r.run(ReportsTab::Item(item));

    QVERIFY(enabledWhileCounting);
    QCOMPARE(r.messages.texts(), QStringList{u("Abfrage wurde durch Benutzer abgebrochen")});
    // Even when part of the books had been counted, no count is left in the grid: an incomplete
    // list would look like a finished one.
    QCOMPARE(r.column(countColumn), QStringList{QString()});
    QVERIFY(!cancel->isEnabled());
    QVERIFY(r.startButton()->isEnabled());
    QVERIFY(!r.tab->isRunning());
    QVERIFY(!QGuiApplication::overrideCursor());

    r.messages.clear();
    r.tab->setWhileCounting({});
    // The cancel must not outlive its run. Once the hook is gone the same report counts all three
    // books without choosing anything anew.
    r.run(ReportsTab::Item(item));
    QVERIFY2(r.messages.shown().isEmpty(), qPrintable(r.messages.texts().join('|')));
    QCOMPARE(r.column(countColumn), QStringList(3, "1"));
}

// On a server: the server ends the report's connection while its statement
// reads the loans, far into the catalogue. The report ends with the message
// of its count and shows no count it did not finish; the next run counts
// every row on a new connection.
void TstReports::connectionEndedWhileManyRowsCount()
{
    TestLibrary lib;
    if (!lib.onServer())
        QSKIP("about a connection to a database server");
    Database& db = fill(lib);
    const ManyBooks many = addManyBooks(db, 1200);
    // 961 leaves 1 when divided by 6, so this book has one loan, and the row that ends the session
    // exists. A multiple of 6 would have no loan and the connection would live on.
    constexpr int EndingBook = 961;
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    bool changed = false;
    r.tab->setWhileCounting([&] {
        // Set in the hook and checked after the run. If the hook were not called, the report would
        // count an unchanged table and the later failure would be hard to explain.
        changed = true;
        db.exec(QStringLiteral(
                    "CREATE FUNCTION endsSessionAt(book integer) RETURNS boolean LANGUAGE sql "
                    "VOLATILE AS 'SELECT CASE WHEN book = %1 THEN "
                    "pg_terminate_backend(pg_backend_pid()) ELSE true END';")
                    .arg(EndingBook));
        // The table moves aside and a view takes over its name, so the report's statement reads
        // the loans through the function without knowing it. The function answers true for other
        // books and ends its own session at the chosen one; being volatile, it is not evaluated
        // just once for the whole statement.
        db.exec("ALTER TABLE Transaktionen RENAME TO TransaktionenDaten;");
        db.exec("CREATE VIEW Transaktionen AS SELECT * FROM TransaktionenDaten "
                "WHERE endsSessionAt(ObjektID);");
    });
    r.run(ReportsTab::TimesLent);

    QVERIFY(changed);
    QCOMPARE(r.messages.shown().size(), 1);
    QVERIFY2(r.messages.texts().first().startsWith(
                 u("Exception: Auswertung - Buchliste für Transaktionen pro Buch\r\r"
                   "Datenbankfehler :\r")),
             qPrintable(r.messages.texts().first()));
    QVERIFY2(r.messages.texts().first().contains(u("Verbindung zum Datenbankserver")),
             qPrintable(r.messages.texts().first()));
    QCOMPARE(r.column(6), QStringList{QString()});
    QVERIFY(!QGuiApplication::overrideCursor());
    QVERIFY(r.startButton()->isEnabled());

    // The view has to go before the table can have its name back. Both statements use the test's
    // own connection, which the function has not ended, since that one never read the view.
    db.exec("DROP VIEW Transaktionen;");
    db.exec("ALTER TABLE TransaktionenDaten RENAME TO Transaktionen;");
    r.messages.clear();
    r.tab->setWhileCounting({});
    r.run(ReportsTab::TimesLent);
    QVERIFY2(r.messages.shown().isEmpty(), qPrintable(r.messages.texts().join('|')));
    const QStringList keysAgain = r.column(2);
    const QStringList countsAgain = r.column(6);
    QMap<QString, QString> shown;
    for (int i = 0; i < keysAgain.size(); ++i)
        shown.insert(keysAgain[i], countsAgain[i]);
    QCOMPARE(shown, many.loans);
}

void TstReports::secondStartWhileCounting()
{
    TestLibrary lib;
    Database& db = fill(lib);
    addPerson(db, 1, "Anna", u("Müller"));
    for (int b = 1; b <= 5; ++b) {
        // Book b has b loans, so the finished list reads 5, 4, 3, 2, 1. Any interference with the
        // run would show in this order or in a missing row.
        addBook(db, b, QString::number(b), QStringLiteral("Titel %1").arg(b));
        for (int n = 0; n < b; ++n)
            addLoan(db, b, 1, QStringLiteral("2023-01-%1").arg(n + 1, 2, 10, QLatin1Char('0')),
                    "2023-02-01");
    }
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());

    bool eventRan = false;
    // A timer of zero fires as soon as events are handled. Nothing between here and the hook does
    // that except the run itself, so a true value in the hook says that the window stays alive
    // during the count.
    QTimer::singleShot(0, [&] { eventRan = true; });
    bool hookRan = false;
    bool runningSeen = false, buttonDisabled = false, choiceDisabled = false,
         eventsDuringRun = false;
    // The hook tries all that could disturb a run: a click on the start button, a direct start
    // that goes round the disabled button, another choice, a click on a column title and a change
    // of page. None may have an effect; even the chosen report must still be the old one
    // afterwards.
    r.tab->setWhileCounting([&] {
        hookRan = true;
        runningSeen = r.tab->isRunning();
        buttonDisabled = !r.startButton()->isEnabled();
        choiceDisabled = !r.onTab("radioGrpAuswertungen")->isEnabled();
        eventsDuringRun = eventRan;
        QTest::mouseClick(r.startButton(), Qt::LeftButton);
        r.tab->startQuery();
        r.tab->choose(ReportsTab::ExternalContingents);
        r.grid()->horizontalHeader()->sectionClicked(2);
        // Leaving the tab and coming back does not empty a result under way.
        r.pages()->setCurrentIndex(TLesarieForm::PageBuecher);
        r.pages()->setCurrentIndex(TLesarieForm::PageAuswertungen);
    });
    r.run(ReportsTab::TimesLent);

    QVERIFY(hookRan);
    QVERIFY(runningSeen);
    QVERIFY(buttonDisabled);
    QVERIFY(choiceDisabled);
    QVERIFY(eventsDuringRun);
    QVERIFY(r.messages.shown().isEmpty());
    QCOMPARE(r.column(6), (QStringList{"5", "4", "3", "2", "1"}));
    QCOMPARE(r.tab->chosenItem(), ReportsTab::TimesLent);
    auto* progress = r.onTab<QProgressBar>("RzProgressBar");
    QCOMPARE(progress->value(), progress->maximum());
    // One more than the five books of the list. Together with the comparison before it, this says
    // that the bar was set up for this run and reached its end once.
    QCOMPARE(progress->maximum(), 6);
    QVERIFY(r.startButton()->isEnabled());
    QVERIFY(!r.tab->isRunning());
}

void TstReports::plainGridSortsByTitleClick()
{
    TestLibrary lib;
    Database& db = fill(lib);
    addPerson(db, 1, "Anna", u("Müller"));
    const QStringList titles{"Birne", u("Äpfel"), "apfel", "Zitrone"};
    for (int b = 0; b < titles.size(); ++b) {
        addBook(db, b + 1, QString::number(b + 1), titles[b]);
        // Birne gets 1 loan, Äpfel 2, apfel 3 and Zitrone 1 again. The order by count therefore
        // differs from the order by title, and two equal counts are among them.
        for (int n = 0; n <= b % 3; ++n)
            addLoan(db, b + 1, 1, "2023-01-01", "2023-01-02");
    }
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    r.run(ReportsTab::TimesLent);
    QHeaderView* titlesRow = r.grid()->horizontalHeader();
    auto clickTitle = [&](int gridColumn) {
        const int section = gridColumn - 1;
        // The click goes to the middle of the title. Near an edge the header would take it for the
        // start of a change of width and would not sort.
        QTest::mouseClick(titlesRow->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(titlesRow->sectionViewportPosition(section) +
                                     titlesRow->sectionSize(section) / 2,
                                 titlesRow->height() / 2));
    };
    clickTitle(3);
    // Umlauts sort beside their base letter: Äpfel stands next to apfel and before Birne. Sorted
    // by character code it would come after Zitrone.
    QCOMPARE(r.column(3), (QStringList{"apfel", u("Äpfel"), "Birne", "Zitrone"}));
    QCOMPARE(titlesRow->sortIndicatorOrder(), Qt::AscendingOrder);
    clickTitle(3);
    QCOMPARE(r.column(3), (QStringList{"Zitrone", "Birne", u("Äpfel"), "apfel"}));
    QCOMPARE(titlesRow->sortIndicatorOrder(), Qt::DescendingOrder);
    // A column clicked for the first time sorts upwards, although the report itself had put its
    // counts in descending order.
    clickTitle(6);
    QCOMPARE(r.column(6), (QStringList{"1", "1", "2", "3"}));
    QCOMPARE(titlesRow->sortIndicatorSection(), 5);

    // A bound result keeps the order of its list.
    addLoan(db, 1, 1, "2024-01-01");
    r.run(ReportsTab::BookHistory);
    // Birne has two loans by now, so the history holds two rows whose exchange would be noticed.
    // The click must change neither the rows nor the arrow, since their order comes from the
    // query.
    const QStringList before = r.column(1);
    clickTitle(1);
    QCOMPARE(r.column(1), before);
    QCOMPARE(titlesRow->sortIndicatorSection(), 0);
    QCOMPARE(titlesRow->sortIndicatorOrder(), Qt::DescendingOrder);
}

// ---- The histories -----------------------------------------------------------------

namespace {

void fillHistoryLibrary(Database& db)
{
    // The keys, numbers and titles run in different orders. Books 4 and 5 share an ISBN for the
    // search that finds two, book 3 and person 3 have no loans for the empty history, and person 3
    // has no house number.
    addPerson(db, 1, "Anna", u("Müller"));
    addPerson(db, 2, "Ida", u("Jäger"), u("Am Bach"), "2");
    addPerson(db, 3, "Max", "Roth", "Gasse", QString());
    addBook(db, 1, "A1", "Der Garten", "Ein Roman", u("Müller, Anna"), "2020-01-01", 1,
            "9783442411580");
    addBook(db, 2, "B2", "Winterkinder", {}, "Keller, Jo");
    addBook(db, 3, "C3", "Sommer");
    addBook(db, 4, "D4", "Doppelt", {}, {}, "2020-01-01", 0, "9783161484100");
    addBook(db, 5, "E5", "Doppelt", {}, {}, "2020-01-01", 0, "9783161484100");
    addLoan(db, 1, 1, "2024-01-02", "2024-01-20");
    addLoan(db, 1, 2, "2024-02-01");
    addLoan(db, 2, 2, "2023-05-05", "2023-05-10");
}

} // namespace

void TstReports::bookHistory()
{
    TestLibrary lib;
    fillHistoryLibrary(fill(lib));
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    r.run(ReportsTab::BookHistory);

    QCOMPARE(r.tab->reportTitle(), u(" Historie für ein Buch "));
    QVERIFY(r.onTab("RzGb_AuswertungenBuch")->isVisible());
    QVERIFY(r.onTab("RzGb_AuswertungenPerson")->isHidden());
    QVERIFY(r.onTab("pnlAbfragePlatzhalter1")->isVisible());
    QVERIFY(r.result()->isBound());
    auto* books = r.onTab<QTableView>("dbgridAWObjekte");
    QCOMPARE(books->model()->columnCount(), 3);
    QCOMPARE(books->model()->headerData(0, Qt::Horizontal).toString(), "Buchnummer");
    QCOMPARE(books->horizontalHeader()->sortIndicatorSection(), 0);
    // The first book is selected without a click, and its history is loaded at once. The fields
    // beside the list follow the selected row.
    QCOMPARE(r.edit("DBEditAWBuchBuchnummer")->text(), "A1");
    QCOMPARE(r.edit("DBEditAWBuchTitel")->text(), "Der Garten");
    QCOMPARE(r.edit("DBEditAWBuchBuchnummer")->focusPolicy(), Qt::ClickFocus);

    QCOMPARE(r.row(0), (QStringList{"", "Ausgabe am", u("Rückgabe am"), "Name", "PersonenNr"}));
    // Latest loan first. The book is still out, so its day of return is blank and not some
    // earliest date.
    QCOMPARE(r.row(1), (QStringList{"", "01.02.2024", "", u("Jäger, Ida"), "2"}));
    QCOMPARE(r.row(2), (QStringList{"", "02.01.2024", "20.01.2024", u("Müller, Anna"), "1"}));
    r.checkWidths({12, 90, 84, 150, 75});
    QCOMPARE(r.grid()->horizontalHeader()->sortIndicatorSection(), 0);
    QCOMPARE(r.grid()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

    // Moving in the book list shows each book's history.
    QTest::mouseClick(books->viewport(), Qt::LeftButton, Qt::NoModifier,
                      books->visualRect(books->model()->index(1, 0)).center());
    QCOMPARE(r.edit("DBEditAWBuchBuchnummer")->text(), "B2");
    QCOMPARE(r.column(1), QStringList{"05.05.2023"});
    // The list kept the keyboard after the click, so the arrow key moves from B2 to C3 and the
    // history has to follow this way too.
    QTest::keyClick(books, Qt::Key_Down);
    QCOMPARE(r.edit("DBEditAWBuchBuchnummer")->text(), "C3");
    QCOMPARE(r.column(1), QStringList{""}); // no loans: one empty row
    QCOMPARE(r.row(0).size(), 5);

    // A search that leaves no book leaves no result.
    QLineEdit* title = r.edit("edtAWBuchauswahlSucheTitel");
    title->setFocus();
    // The selected book is C3 at this moment. The search takes it out of the list, and the fields
    // and the history must move on to the book that is left.
    typeText(title, "Garten");
    QCOMPARE(r.edit("DBEditAWBuchBuchnummer")->text(), "A1");
    QCOMPARE(r.column(1).size(), 2);
    typeText(title, "xyz");
    QCOMPARE(books->model()->rowCount(), 0);
    // Not only is the grid empty, the query behind it is closed. An open one could still hold the
    // loans of the book shown before.
    QVERIFY(!r.tab->findChild<DataSet*>("ADODataSet_Transaktionen")->isOpen());
    QCOMPARE(r.column(1), QStringList{""});
    QCOMPARE(r.edit("DBEditAWBuchBuchnummer")->text(), "");

    // Entering another search field empties the fields of both boxes.
    r.edit("edtAWBuchauswahlSucheVerfasser")->setFocus();
    QCOMPARE(title->text(), "");
    // Entering the author field emptied the title search, and with it the restriction of the list:
    // all five books are back before anything is typed.
    QCOMPARE(books->model()->rowCount(), 5);
    typeText(r.edit("edtAWBuchauswahlSucheVerfasser"), "keller");
    QCOMPARE(r.edit("DBEditAWBuchBuchnummer")->text(), "B2");
    r.click("btnAWBuchauswahlSuchfelderLeeren");
    QCOMPARE(r.edit("edtAWBuchauswahlSucheVerfasser")->text(), "");
    QCOMPARE(books->model()->rowCount(), 5);

    // The next run of another report lets the history go.
    r.run(ReportsTab::PersonHistory);
    QVERIFY(r.onTab("RzGb_AuswertungenBuch")->isHidden());
}

// A history shows its rows after a cancelled run of another report, and when
// it is run again: the same columns come back without a reset of the list.
void TstReports::bookHistoryRunAgain()
{
    TestLibrary lib;
    fillHistoryLibrary(fill(lib));
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    // The cancelled report leaves the grid without columns. The history that follows has to bring
    // its own back, which is the case this test is about.
    whenShown(r.days, [&] { QTest::keyClick(r.days->RzSpinEdit1(), Qt::Key_Escape); });
    r.run(ReportsTab::Overdue);
    QCOMPARE(r.messages.texts(), QStringList{"Abfrage wurde durch Benutzer abgebrochen"});
    r.run(ReportsTab::BookHistory);
    QCOMPARE(r.edit("DBEditAWBuchBuchnummer")->text(), "A1");
    QCOMPARE(r.row(1), (QStringList{"", "01.02.2024", "", u("Jäger, Ida"), "2"}));
    // And so does the same history run again.
    r.run(ReportsTab::BookHistory);
    QCOMPARE(r.row(1), (QStringList{"", "01.02.2024", "", u("Jäger, Ida"), "2"}));
    // What the grid shows, not only what the result holds.
    QTableView* grid = r.grid();
    // The view counts neither the title row nor the leading column: two loans and four columns,
    // where the result itself answers three and five.
    QCOMPARE(grid->model()->rowCount(), 2);
    QCOMPARE(grid->model()->columnCount(), 4);
    for (int c = 0; c < 4; ++c) {
        // The rows could be in the model and still be out of sight, if the columns stayed hidden
        // or kept a width of zero from the run before.
        QVERIFY(!grid->isColumnHidden(c));
        QVERIFY(grid->columnWidth(c) > 0);
    }
    QCOMPARE(grid->model()->index(0, 0).data().toString(), "01.02.2024");
}

void TstReports::bookHistoryIsbnSearch()
{
    TestLibrary lib;
    fillHistoryLibrary(fill(lib));
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    r.tab->choose(ReportsTab::BookHistory);
    r.run(ReportsTab::BookHistory);
    // Start on another book, then scan the garden's ISBN.
    QTest::keyClick(r.onTab<QTableView>("dbgridAWObjekte"), Qt::Key_Down);
    QCOMPARE(r.edit("DBEditAWBuchBuchnummer")->text(), "B2");

    QLineEdit* number = r.edit("edtAWBuchauswahlSucheBuchnr");
    number->setFocus();
    // A scanner types the digits and ends with Enter. The field then shows the book's number in
    // place of the ISBN, and list and history stand on that book.
    typeText(number, "9783442411580");
    QTest::keyClick(number, Qt::Key_Return);
    QCOMPARE(number->text(), "A1");
    QCOMPARE(r.edit("DBEditAWBuchBuchnummer")->text(), "A1");
    QCOMPARE(r.column(1), (QStringList{"01.02.2024", "02.01.2024"}));

    // Two books with one ISBN.
    r.click("btnAWBuchauswahlSuchfelderLeeren");
    number->setFocus();
    typeText(number, "9783161484100");
    QTest::keyClick(number, Qt::Key_Return);
    // Books D4 and E5 have this ISBN. The program does not pick one of them; it says so, empties
    // the field and leaves the keyboard there, so that the next entry can follow without a click.
    QCOMPARE(r.messages.texts(),
             QStringList{u("ISBN-Nr ist nicht eindeutig. Gehen Sie über die Buchnummer")});
    QCOMPARE(number->text(), "");
    QVERIFY(number->hasFocus());

    // An ISBN no book has.
    typeText(number, "9780306406157");
    QTest::keyClick(number, Qt::Key_Return);
    // The pause is asked of the scripted shell, which notes it. The whole list is compared, so one
    // pause is expected for the unknown ISBN and none for the two searches before it.
    QCOMPARE(r.shell.waits, QList<int>{700});
    QCOMPARE(number->text(), "");
}

void TstReports::personHistory()
{
    TestLibrary lib;
    Database& db = fill(lib);
    fillHistoryLibrary(db);
    // Gives Ida a third loan, later than the others, on the book with the highest number. Sorted
    // by day her history reads C3, A1, B2, which is neither the order of the numbers nor its
    // reverse.
    addLoan(db, 3, 2, "2024-03-01", "2024-03-02");
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    r.run(ReportsTab::PersonHistory);

    QCOMPARE(r.tab->reportTitle(), "Historie zur Person");
    QVERIFY(r.onTab("RzGb_AuswertungenPerson")->isVisible());
    QVERIFY(r.onTab("RzGb_AuswertungenBuch")->isHidden());
    auto* persons = r.onTab<QTableView>("dbgridAWPersonen");
    QStringList names;
    for (int row = 0; row < persons->model()->rowCount(); ++row)
        names << persons->model()->index(row, 1).data().toString();
    // Sorted by the name as it is shown, surname first. Ida was added second and still stands at
    // the top and is selected, so the history below is hers.
    QCOMPARE(names, (QStringList{u("Jäger, Ida"), u("Müller, Anna"), "Roth, Max"}));
    QCOMPARE(r.edit("DBEditAWPersonName")->text(), u("Jäger, Ida"));
    QCOMPARE(r.edit("DBEditAWPersonStrasse")->text(), "Am Bach 2");
    QCOMPARE(r.edit("DBEditAWPersonOrt")->text(), "79098 Freiburg");

    QCOMPARE(r.row(0), (QStringList{"", "Buchnummer", "Titel", "Untertitel", "Verfasser",
                                    "TransaktDatum", "RueckgabeDatum"}));
    QCOMPARE(r.column(1), (QStringList{"C3", "A1", "B2"}));
    QCOMPARE(r.column(6), (QStringList{"02.03.2024", "", "10.05.2023"}));
    r.checkWidths({12, 62, 185, 185, 185, 85, 85});
    // Section 4 is grid column 5, the day of the loan. In the book's history the same day stands
    // in the first section, so the arrow is placed anew for each report.
    QCOMPARE(r.grid()->horizontalHeader()->sortIndicatorSection(), 4);

    // Part of a first name finds the person: the name is searched as a whole.
    QLineEdit* name = r.edit("edtAWPersonenSucheName");
    name->setFocus();
    typeText(name, "anna");
    QCOMPARE(persons->model()->rowCount(), 1);
    QCOMPARE(r.edit("DBEditAWPersonName")->text(), u("Müller, Anna"));
    QCOMPARE(r.column(1), QStringList{"A1"});
    r.click("btnAWPersonenSuchfelderLeeren");
    QCOMPARE(persons->model()->rowCount(), 3);
    QCOMPARE(name->text(), "");
}

// A loan whose person link was removed for data protection is listed in the
// book's history as "anonymisiert"; the person history says that older
// loans are not listed. A loan whose person is simply gone stays out.
void TstReports::anonymisedLoansInTheHistories()
{
    TestLibrary lib;
    Database& db = fill(lib);
    fillHistoryLibrary(db);
    db.exec("UPDATE Transaktionen SET PersonenID = NULL WHERE ObjektID = 1 AND PersonenID = 1;");
    // Person 99 does not exist. The two cases look alike in a join, for neither finds a person,
    // but NULL means anonymised and is listed, while a key that leads nowhere is left out.
    addLoan(db, 1, 99, "2023-01-01", "2023-01-05");
    writeIni(lib);
    Run r;
    const QString note = u("Ausleihen, die vor mehr als einem Jahr zurückgegeben wurden, sind "
                           "anonymisiert und hier nicht aufgeführt.");
    r.tab->setPersonHistoryNote([note] { return note; });
    QVERIFY(r.startOnTab());
    r.run(ReportsTab::BookHistory);
    QCOMPARE(r.edit("DBEditAWBuchBuchnummer")->text(), "A1");
    QCOMPARE(r.row(1), (QStringList{"", "01.02.2024", "", u("Jäger, Ida"), "2"}));
    // The loan keeps its days, and the word stands in place of the name. The person number stays
    // blank.
    QCOMPARE(r.row(2), (QStringList{"", "02.01.2024", "20.01.2024", "anonymisiert", ""}));
    QCOMPARE(r.column(1).size(), 2);
    auto* hint = r.onTab<QLabel>("lblAWHistorieHinweis");
    QVERIFY(hint->isHidden());

    r.run(ReportsTab::PersonHistory);
    QLineEdit* name = r.edit("edtAWPersonenSucheName");
    name->setFocus();
    typeText(name, "anna");
    QCOMPARE(r.edit("DBEditAWPersonName")->text(), u("Müller, Anna"));
    // The note tells why Anna's history is empty. It comes from a function given to the tab, so
    // the history shows whatever text that function answers.
    QCOMPARE(r.column(1), QStringList{""}); // her one loan is anonymised
    QVERIFY(hint->isVisible());
    QCOMPARE(hint->text(), note);
    QCOMPARE(hint->accessibleName(), note);

    // Another report: the note goes.
    r.run(ReportsTab::BookHistory);
    QVERIFY(hint->isHidden());
}

void TstReports::historyOnEmptyLibrary_data()
{
    QTest::addColumn<int>("item");
    QTest::newRow("book") << int(ReportsTab::BookHistory);
    QTest::newRow("person") << int(ReportsTab::PersonHistory);
}

void TstReports::historyOnEmptyLibrary()
{
    // No book or person to choose: the result stays closed and the grid
    // empty, without the titles of the report run before.
    QFETCH(int, item);
    TestLibrary lib;
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    // Fills the grid with titles of another report on purpose. With an empty grid from the start,
    // titles left standing by the history would not be noticed.
    r.runOverdue(0);
    QCOMPARE(r.row(0).value(1), "BuchNr");
    r.run(ReportsTab::Item(item));
    // The grid is bound to the history although its query is closed: it is the kind of the report
    // that decides about the binding. A closed query has no columns, which leaves the leading one
    // in the result and none in the view.
    QVERIFY(r.result()->isBound());
    QVERIFY(!r.tab->findChild<DataSet*>("ADODataSet_Transaktionen")->isOpen());
    QCOMPARE(r.result()->columnCount(), 1);
    QCOMPARE(r.result()->rowCount(), 2);
    QCOMPARE(r.grid()->model()->columnCount(), 0);
    QVERIFY(r.messages.texts().isEmpty());
}

// ---- External contingents -------------------------------------------------------

void TstReports::contingentGrouping_data()
{
    QTest::addColumn<QStringList>("books"); // number|recorded|status
    QTest::addColumn<QStringList>("rows");  // shown day/books/out

    // A book belongs to a contingent when its number has at least seven characters. The number 100
    // is the library's own and counts neither as a book nor as outstanding, although it came on
    // the same day and is lent.
    QTest::newRow("two long numbers and an own book on one day")
        << QStringList{"1234567|2009-05-14|0", "K-2009-1|2009-05-14|1", "100|2009-05-14|1"}
        << QStringList{"14.05.2009/2/1"};
    // Sorted by the day itself. Sorted by the text that is shown, 02.03.2019 would come before
    // 14.05.2009.
    QTest::newRow("two contingents, oldest first")
        << QStringList{"FK19/0001|2019-03-02|0", "2009001|2009-05-14|0", "2009002|2009-05-14|0"}
        << QStringList{"14.05.2009/2/0", "02.03.2019/1/0"};
    // Characters are counted, not bytes: ÄÖÜ123 has six characters but takes nine bytes in UTF-8.
    // No contingent is left, and the one blank row gives the two slashes.
    QTest::newRow("six characters are the library's own")
        << QStringList{"123456|2009-05-14|0", u("ÄÖÜ123|2009-05-14|0")} << QStringList{"//"};
    QTest::newRow("seven characters with umlauts")
        << QStringList{u("Ä123456|2021-01-01|0")} << QStringList{"01.01.2021/1/0"};
    QTest::newRow("any status but 0 is out")
        << QStringList{"9001234|2021-01-01|2", "9001235|2021-01-01|1", "9001236|2021-01-01|0"}
        << QStringList{"01.01.2021/3/2"};
    // Contingents are recognised by their day alone. A long number without a day belongs to none
    // of them and must not make a line of its own.
    QTest::newRow("books without a recording day are left out")
        << QStringList{"9001234|NULL|0", "9001235|2021-01-01|0"} << QStringList{"01.01.2021/1/0"};
}

void TstReports::contingentGrouping()
{
    QFETCH(QStringList, books);
    QFETCH(QStringList, rows);
    TestLibrary lib;
    int id = 1;
    for (const QString& b : books) {
        // Each text is cut into number, day and status. The word NULL stands for a missing day and
        // is stored as a real NULL, not as text.
        const QStringList f = b.split('|');
        addBook(fill(lib), id++, f[0], "Titel", {}, {},
                f[1] == "NULL" ? QVariant() : QVariant(f[1]), f[2].toInt());
    }
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    r.run(ReportsTab::ExternalContingents);

    QVERIFY(r.messages.shown().isEmpty());
    QCOMPARE(r.tab->reportTitle(), u(" Asimilierte Fremdkontingente "));
    QCOMPARE(r.row(0), (QStringList{"", u("Hinzugefügt am"), "Anzahl Bücher", u("Aussenstände"),
                                    u("Löschen")}));
    QStringList shown;
    for (int row = 1; row < r.result()->rowCount(); ++row) {
        shown << r.result()->cell(1, row) + "/" + r.result()->cell(2, row) + "/" +
                     r.result()->cell(3, row);
        // The picture for deleting belongs to rows that hold a contingent. On the blank row of an
        // empty result it would offer something that is not there.
        const bool hasPicture = !r.result()->picture(4, row).isNull();
        QCOMPARE(hasPicture, !r.result()->cell(1, row).isEmpty());
    }
    QCOMPARE(shown, rows);
    r.checkWidths({200, 60, 80, 50}, 1);

    // A click on an outstanding count of 0, or on an empty row, does nothing.
    for (int row = 1; row < r.result()->rowCount(); ++row) {
        // Clicks are made only where nothing may happen. An outstanding count above 0 would open
        // the modal list, and the picture of a real contingent would ask a question for which no
        // answer has been prepared.
        const QString books = r.result()->cell(2, row), out = r.result()->cell(3, row);
        if (out.isEmpty() || out == "0")
            r.clickCell(3, row);
        if (books.isEmpty())
            r.clickCell(4, row);
    }
    QVERIFY(r.messages.shown().isEmpty());
}

namespace {

// A contingent of 14 May 2009 (books 10 and 11, book 10 lent when `lentOut`),
// a book of the library's own recorded the same day, and a contingent of 2019.
void fillContingentLibrary(Database& db, bool lentOut)
{
    // The loans of books 10, 11 and 20 and of the own book 1 have been returned, one each, so
    // there are four loan rows; lentOut adds a fifth that is open. The status of book 10 is set
    // along with it, since the grid counts what is out by the status.
    addPerson(db, 1, "Anna", u("Müller"));
    addBook(db, 1, "100", "Eigenes Buch", {}, {}, "2009-05-14");
    addBook(db, 10, "2009001", "Fremd eins", {}, {}, "2009-05-14", lentOut ? 1 : 0);
    addBook(db, 11, "2009002", "Fremd zwei", {}, {}, "2009-05-14");
    addBook(db, 20, "FK19/0001", "Später", {}, {}, "2019-03-02");
    addLoan(db, 1, 1, "2010-01-01", "2010-01-10");
    addLoan(db, 10, 1, "2010-02-01", "2010-02-10");
    addLoan(db, 11, 1, "2010-03-01", "2010-03-10");
    if (lentOut)
        addLoan(db, 10, 1, "2024-03-01");
    addLoan(db, 20, 1, "2020-01-01", "2020-01-05");
}

} // namespace

void TstReports::contingentDeletion_data()
{
    QTest::addColumn<bool>("lentOut");
    // One entry per question the user gets to see, in that order. All must be used up in the end,
    // so a question too few is noticed just like one too many.
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QStringList>("shown"); // kind: caption or text

    const QString done = u(
        "show: Das Kontingent vom 14.05.2009 wurde mit allen Transkationen erfolgreich gelöscht!");
    QTest::newRow("books out: two yes") << true << QList<bool>{true, true} << true
                                        << QStringList{"yesno: Fremdkontingente austragen?",
                                                       u("yesno: Achtung Aussenstände!"), done};
    // A "no" to the second question ends without a word, while a "no" to the first is followed by
    // a notice. The list of what was shown holds the two apart.
    QTest::newRow("books out: no to the second")
        << true << QList<bool>{true, false} << false
        << QStringList{"yesno: Fremdkontingente austragen?", u("yesno: Achtung Aussenstände!")};
    QTest::newRow("no to the first")
        << true << QList<bool>{false} << false
        << QStringList{"yesno: Fremdkontingente austragen?", "show: Vorgang wurde abgebrochen"};
    QTest::newRow("nothing out: one question")
        << false << QList<bool>{true} << true
        << QStringList{"yesno: Fremdkontingente austragen?", done};
}

void TstReports::contingentDeletion()
{
    QFETCH(bool, lentOut);
    QFETCH(QList<bool>, answers);
    QFETCH(bool, deleted);
    QFETCH(QStringList, shown);
    TestLibrary lib;
    Database& db = fill(lib);
    fillContingentLibrary(db, lentOut);
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    r.run(ReportsTab::ExternalContingents);
    QCOMPARE(r.row(1), (QStringList{"", "14.05.2009", "2", lentOut ? "1" : "0", ""}));
    const int loansBefore = count(db, "SELECT count(*) FROM Transaktionen;");

    // The answers are laid out before the click, because the questions come up while the click is
    // still being handled.
    for (bool a : answers)
        r.messages.answer(a);
    r.clickCell(4, 1);
    QVERIFY(r.messages.allAnswersUsed());
    QStringList seen;
    // Questions are noted by their captions, since their texts are long and are compared on their
    // own below; other messages are noted by their texts.
    for (const auto& m : r.messages.shown())
        seen << m.kind + ": " + (m.kind == "yesno" ? m.caption : m.text);
    QCOMPARE(seen, shown);

    if (lentOut) {
        QCOMPARE(r.messages.shown().first().text,
                 u("Sie möchten das Fremdkontingent aus der Datenbank löschen,\r\nwelches am "
                   "14.05.2009 aufgenommen wurde.\r\nMöchten Sie den Vorgang fortsetzen?"));
        if (answers.size() > 1)
            QCOMPARE(r.messages.shown().at(1).text,
                     u("Sie möchten das Fremdkontingent aus der Datenbank löschen,\r\naber es "
                       "gibt noch 1 Aussenstände.\r\nWenn Sie jetzt Fortsetzen, werden diese mit "
                       "aufgelöst.\r\nEs ist dann nicht mehr feststellbar wer diese Bücher "
                       "besitzt.\r\n\r\nWählen Sie \"Nein\" und klicken Sie auf das Feld mit der "
                       "Zahl der Aussenstände,\r\num eine Liste der Bücher zu erhalten!\r\n\r\n"
                       "Möchten Sie dieses Kontingent trotzdem löschen?"));
    }

    if (!deleted) {
        QCOMPARE(count(db, "SELECT count(*) FROM Objekte;"), 4);
        QCOMPARE(count(db, "SELECT count(*) FROM Transaktionen;"), loansBefore);
        // After a "no" the database is compared and so is the line in the grid: it still shows
        // both books and the outstanding one.
        QCOMPARE(r.row(1).mid(2, 2), (QStringList{"2", lentOut ? "1" : "0"}));
        return;
    }
    // The contingent's books and all their loan rows are gone; the own book
    // of the same day and the other contingent stay.
    QCOMPARE(bookKeys(db, "Objekte"), "1,20");
    // All loans of the contingent are gone, the open one included. What is left is one loan each
    // of the own book and of the contingent of 2019.
    QCOMPARE(bookKeys(db, "Transaktionen"), "1,20");
    // The line stays where it is, with zeros, so the other lines keep their places under the
    // mouse. A spoken text takes over from the picture, here read at row 0 and column 3 of the
    // view, which is row 1 and column 4 of the grid.
    QCOMPARE(r.row(1), (QStringList{"", "14.05.2009", "0", "0", ""}));
    QCOMPARE(r.grid()->model()->index(0, 3).data(Qt::AccessibleTextRole).toString(), u("gelöscht"));
    QCOMPARE(r.row(2), (QStringList{"", "02.03.2019", "1", "0", ""}));
    // The catalogue no longer offers the deleted books.
    DataSet* catalogue = r.lists().ADODataSet_Objekte;
    QVERIFY(!catalogue->locate("ObjektID", 10));
    QVERIFY(catalogue->locate("ObjektID", 20));

    // A second click on the same cross does nothing.
    r.messages.clear();
    r.clickCell(4, 1);
    QVERIFY(r.messages.shown().isEmpty());
}

void TstReports::contingentDeletionIsAllOrNothing()
{
    TestLibrary lib;
    Database& db = fill(lib);
    fillContingentLibrary(db, false);
    // The trigger refuses the deletion of books, the later step, after the loans have already been
    // removed. The two databases need different statements for it, and the server a function
    // besides.
    if (db.onServer()) {
        db.exec("CREATE FUNCTION gesperrt() RETURNS trigger LANGUAGE plpgsql AS "
                "$$ BEGIN RAISE EXCEPTION 'Bücher gesperrt'; END $$;");
        db.exec("CREATE TRIGGER gesperrt BEFORE DELETE ON Objekte FOR EACH ROW "
                "EXECUTE FUNCTION gesperrt();");
    } else {
        db.exec("CREATE TRIGGER gesperrt BEFORE DELETE ON Objekte "
                "BEGIN SELECT RAISE(ABORT, 'Bücher gesperrt'); END;");
    }
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    r.run(ReportsTab::ExternalContingents);
    r.messages.answer(true);
    r.clickCell(4, 1);

    QCOMPARE(r.messages.shown().size(), 2);
    const auto& error = r.messages.shown().last();
    QCOMPARE(error.kind, "error");
    QCOMPARE(error.caption, "FEHLER");
    // The server's message holds the trigger's text among its own.
    const QString tail = u("\r\n\r\nBücher des Kontingents löschen\r\nEs wurde nichts gelöscht.");
    if (db.onServer()) {
        // A server adds words of its own to the trigger's text, so only the parts are looked for:
        // the cause somewhere and the program's two lines at the end. With a file the whole
        // message is compared.
        QVERIFY2(error.text.contains(u("Bücher gesperrt")) && error.text.endsWith(tail),
                 qPrintable(error.text));
    } else {
        QCOMPARE(error.text, u("Bücher gesperrt") + tail);
    }
    // The loan rows deleted first came back with the failed step.
    QCOMPARE(count(db, "SELECT count(*) FROM Transaktionen;"), 4);
    QCOMPARE(count(db, "SELECT count(*) FROM Objekte;"), 4);
    // The grid must not run ahead of the database: as nothing was deleted, the counts remain at
    // two books and none out.
    QCOMPARE(r.row(1).mid(2, 2), (QStringList{"2", "0"}));
}

void TstReports::contingentDeletionConnectionBreaks_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("deleted");
    // Broken before the commit, the deletion runs once more on a new
    // connection; broken while committing, the library is asked.
    QTest::newRow("before the commit")
        << "CREATE TRIGGER abbrechen BEFORE DELETE ON Objekte" << true;
    // A deferred constraint trigger waits for the commit and runs as part of it. The program then
    // cannot know from the broken connection whether the commit took place, and so has to look in
    // the library.
    QTest::newRow("at the commit") << "CREATE CONSTRAINT TRIGGER abbrechen AFTER DELETE ON "
                                      "Objekte DEFERRABLE INITIALLY DEFERRED"
                                   << false;
}

// On a server: the connection breaks while a contingent is deleted (the
// server ends it the first time the books are deleted). Nothing is deleted
// half, and the message says what became of the deletion.
void TstReports::contingentDeletionConnectionBreaks()
{
    QFETCH(QString, when);
    QFETCH(bool, deleted);
    TestLibrary lib;
    if (!lib.onServer())
        QSKIP("about a connection to a database server");
    Database& db = fill(lib);
    fillContingentLibrary(db, false);
    // The counter has to be a sequence because its values are not taken back with a transaction.
    // The first deletion draws 1 and loses its session; when the program tries again, it draws 2
    // and goes through. A counter in a table would be rolled back and end the second attempt too.
    db.exec("CREATE SEQUENCE abbrueche;");
    db.exec("CREATE FUNCTION abbrechen() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "IF nextval('abbrueche') = 1 THEN PERFORM pg_terminate_backend(pg_backend_pid()); "
            "END IF; RETURN OLD; END $$;");
    db.exec(when + " FOR EACH ROW EXECUTE FUNCTION abbrechen();");
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    r.run(ReportsTab::ExternalContingents);
    r.messages.answer(true);
    r.clickCell(4, 1);

    // The question and one closing message in both cases. That the deletion was tried twice is not
    // mentioned to the user.
    QCOMPARE(r.messages.shown().size(), 2);
    const auto& last = r.messages.shown().last();
    if (deleted) {
        QCOMPARE(last.text, u("Das Kontingent vom 14.05.2009 wurde mit allen Transkationen "
                              "erfolgreich gelöscht!"));
        QCOMPARE(bookKeys(db, "Objekte"), "1,20");
        QCOMPARE(r.row(1), (QStringList{"", "14.05.2009", "0", "0", ""}));
    } else {
        QCOMPARE(last.caption, "FEHLER");
        QVERIFY2(last.text.endsWith(u("\r\n\r\nBücher des Kontingents löschen\r\n"
                                      "Es wurde nichts gelöscht.")),
                 qPrintable(last.text));
        // Nothing half done: all four books are there, and with them, in the next check, all four
        // loans.
        QCOMPARE(bookKeys(db, "Objekte"), "1,10,11,20");
        QCOMPARE(count(db, "SELECT count(*) FROM Transaktionen;"), 4);
        QCOMPARE(r.row(1).mid(2, 2), (QStringList{"2", "0"}));
    }
}

void TstReports::outstandingList()
{
    TestLibrary lib;
    Database& db = fill(lib);
    addPerson(db, 1, "Anna", u("Müller"));
    addPerson(db, 2, "Ida", u("Jäger"));
    addPerson(db, 3, "Eva", "Zimmermann-Oberstdorfer");
    addBook(db, 1, "100", "Der Garten", {}, {}, "2009-05-14", 1);
    addBook(db, 10, "2009001", u("Eine sehr lange Geschichte über den Wald"),
            "Mit vielen Bildern und Karten", {}, "2009-05-14", 1);
    addBook(db, 11, "2009002", "Kurz", {}, {}, "2009-05-14", 1);
    // This book counts as out by its status but has no loan. It is why the grid says 3, while the
    // list, which is made from open loans, names only two books of the contingent.
    addBook(db, 12, "2009003", "Verloren", {}, {}, "2009-05-14", 2);
    addLoan(db, 1, 2, "2024-03-01");
    addLoan(db, 10, 3, "2024-03-02");
    addLoan(db, 11, 1, "2024-03-03");
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    r.run(ReportsTab::ExternalContingents);
    // The own book 100 is not counted here, yet the list below contains it: the list takes open
    // loans of books recorded on that day, whatever the length of the number.
    QCOMPARE(r.row(1), (QStringList{"", "14.05.2009", "3", "3", ""}));

    QTemporaryDir dir;
    QStringList lines;
    QString caption;
    // The name is given without an extension. The file is looked for below as aussen.txt, so the
    // window adds that suffix itself.
    r.messages.answerFile(dir.filePath("aussen"));
    whenShown(r.window, [&] {
        caption = r.window->windowTitle();
        // The lines are copied while the window is open, then the first button saves and the
        // second closes it. The click on the count returns only after that.
        lines = r.window->lines();
        QTest::mouseClick(r.window->findChild<QPushButton*>("RzBitBtn1"), Qt::LeftButton);
        QTest::mouseClick(r.window->findChild<QPushButton*>("RzBitBtn2"), Qt::LeftButton);
    });
    r.clickCell(3, 1);

    QCOMPARE(caption, "Wer hat noch Fremdbücher");
    const QStringList expected{
        "//Buchnummer\tTitel\tUntertitel\tPNr\tNachname\tVorname",
        u("100\tDer Garten\t\t2\tJäger\tIda"),
        u("2009002\tKurz\t\t1\tMüller\tAnna"),
        // Title cut to 25 characters, subtitle to 19, surname to 17.
        "2009001\tEine sehr lange Geschicht\tMit vielen Bildern \t3\tZimmermann-Oberst\tEva",
    };
    // The lines stand in the order of the surnames Jäger, Müller and Zimmermann, which is neither
    // the order of the loan days nor that of the book numbers.
    QCOMPARE(lines, expected);
    QVERIFY(!r.window->isVisible());
    QFile saved(dir.filePath("aussen.txt"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The file holds the whole list with its header, tabs unchanged, each line ended by CR LF, in
    // the encoding the CSV files use.
    QCOMPARE(saved.readAll(), CsvFormat::encodeForFile(expected.join("\r\n") + "\r\n"));

    // With only the header line there is nothing to save.
    r.window->setLines({QString::fromUtf8(Contingents::OutstandingHeader)});
    r.messages.clear();
    r.window->save();
    QVERIFY(r.messages.shown().isEmpty());
}

// ---- Output --------------------------------------------------------------------

void TstReports::saveCsv()
{
    TestLibrary lib;
    fillOverdueLibrary(fill(lib));
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());

    // Nothing to save before a run.
    r.form->findChild<QAction*>("actAuswertungSpeichern")->trigger();
    QVERIFY(r.messages.shown().isEmpty());

    // With 14 days two books are listed, Eiche and then Zebra. That is why the line with index 2
    // in the file is the one of Zebra.
    r.runOverdue(14);
    QTemporaryDir dir;
    r.messages.answerFile(dir.filePath("liste"));
    r.onTab<QMenu>("PopupMenuAuswertungsergebnis")
        ->findChild<QAction*>("ErgebnisalsCSVSpeichern1")
        ->trigger();
    QVERIFY(r.messages.allAnswersUsed());

    QFile f(dir.filePath("liste.csv"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Splitting at the line feed leaves the carriage return at the end of each line, so the
    // expected lines end with it. This shows that the rows are separated by CR LF.
    const QList<QByteArray> lines = bytes.split('\n');
    QCOMPARE(lines.first(), QByteArray("\"\",BuchNr,Titel,Verfasser,Name,Strasse,Postleitzahl,Ort,"
                                       "Ausgabe am\r"));
    QCOMPARE(lines.at(2), QByteArray("\"\",B0306,Zebra,\"Keller, Jo\",\"M\xFCller, Anna\","
                                     "Hauptstra\xDF"
                                     "e,79098,Freiburg,06.03.2024\r"));
    QVERIFY(bytes.endsWith("\r\n"));
    // What the file holds reads back into the cells of the grid.
    QCOMPARE(CsvFormat::read(CsvFormat::decodeFile(bytes)), r.result()->cells());
}

// A counting report read in many ranges and shown as it is read: the saved
// file and the printed pages hold every row, and a click on a column title
// sorts all of them.
void TstReports::countingReportOutputHoldsEveryRow()
{
    TestLibrary lib;
    Database& db = fill(lib);
    const ManyBooks many = addManyBooks(db, 300);
    writeIni(lib);
    // Ten keys per range make about 30 ranges of 300 books. A row lost where two ranges meet would
    // be missing in all three places looked at here: the grid, the file and the print.
    CountStatement::setKeysPerRange(10);
    const auto programsOwn = qScopeGuard([] { CountStatement::setKeysPerRange(0); });
    Run r;
    QVERIFY(r.startOnTab());
    r.run(ReportsTab::TimesLent);
    QVERIFY2(r.messages.shown().isEmpty(), qPrintable(r.messages.texts().join('|')));
    // Of 300 books 50 have no loan. The other 250 and the title row make 251.
    QCOMPARE(r.result()->rowCount(), int(many.loans.size()) + 1);

    QTemporaryDir dir;
    r.messages.answerFile(dir.filePath("liste"));
    r.form->findChild<QAction*>("actAuswertungSpeichern")->trigger();
    QFile f(dir.filePath("liste.csv"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QStringList> saved = CsvFormat::read(CsvFormat::decodeFile(f.readAll()));
    QCOMPARE(saved.size(), int(many.loans.size()) + 1);
    QMap<QString, QString> counts;
    // Column 1 of the file is the key of the book and not its number. addManyBooks() gives both
    // the same value, so the keys of the expected map fit.
    for (int i = 1; i < saved.size(); ++i)
        counts.insert(saved[i][1], saved[i][6]);
    QCOMPARE(counts, many.loans);
    QCOMPARE(saved, r.result()->cells());

    if (havePdfTools()) {
        const QString pdf = dir.filePath("liste.pdf");
        // The printer writes to a file and is created by the function given here. With a printer
        // at hand the program prints without asking, so no answers are prepared.
        r.tab->printTarget().setDefaultPrinter([pdf] {
            auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(pdf);
            return printer;
        });
        r.tab->printResult();
        const QString printed = pdfText(pdf);
        for (const char* title : {"Titel 1", "Titel 299", "Titel 3"})
            QVERIFY2(printed.contains(QString::fromLatin1(title)), title);
    }

    // By title, in the order the program compares text; every row kept.
    r.grid()->horizontalHeader()->sectionClicked(2);
    const QStringList titles = r.column(3);
    QCOMPARE(titles.size(), int(many.loans.size()));
    // Neighbours are compared with the program's own text order, in which "Titel 10" need not come
    // where a reader would expect it. Equal titles are allowed, since the library has shared ones.
    for (int i = 1; i < titles.size(); ++i)
        QVERIFY2(TextCompare::compare(titles[i - 1], titles[i]) <= 0, qPrintable(titles[i]));
}

void TstReports::saveCsvTargetNotWritable()
{
    TestLibrary lib;
    fillOverdueLibrary(fill(lib));
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    r.runOverdue(0);

    QTemporaryDir dir;
    // Two ways in which a file cannot be created: the folder in the path is really a file, and the
    // name chosen is already that of a folder. Both fail on any system without changing
    // permissions, which an administrator could ignore.
    QFile blocker(dir.filePath("keinOrdner"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.write("alt");
    blocker.close();
    QVERIFY(QDir(dir.path()).mkdir("ordner.csv"));
    for (const QString& target :
         {dir.filePath("keinOrdner/liste.csv"), dir.filePath("ordner.csv")}) {
        r.messages.clear();
        r.messages.answerFile(target);
        r.tab->saveResult();
        // The file dialog and the error, for each target. The error names the path as it was
        // chosen.
        QCOMPARE(r.messages.shown().size(), 2);
        QCOMPARE(r.messages.shown().last().kind, "error");
        QCOMPARE(r.messages.shown().last().text, "Cannot Create file " + target);
    }
    // A failed save may not damage what stood in its way: the file keeps its content, the folder
    // stays a folder, and the result is still in the grid for another attempt.
    QVERIFY(blocker.open(QIODevice::ReadOnly));
    QCOMPARE(blocker.readAll(), QByteArray("alt"));
    QVERIFY(QFileInfo(dir.filePath("ordner.csv")).isDir());
    QCOMPARE(r.result()->rowCount(), 6);
}

void TstReports::programFolderStaysUntouched()
{
    TestLibrary lib;
    fillOverdueLibrary(fill(lib));
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    const QDir program(AppEnvironment::programFolder());
    // Hidden and system entries are listed too, so that a work file with a dot in front of its
    // name would be found. The two counting reports are run because they are the ones that need
    // working tables.
    const QStringList before = program.entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    r.runOverdue(0);
    r.run(ReportsTab::TimesLent);
    r.run(ReportsTab::SeveralCopies);
    QVERIFY(r.messages.shown().isEmpty());
    QCOMPARE(program.entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
}

void TstReports::printResultToPdf()
{
    if (!havePdfTools())
        QSKIP("pdftotext and pdfinfo (poppler-utils) are needed to read the print back");
    TestLibrary lib;
    Database& db = fill(lib);
    fillOverdueLibrary(db);
    // Enough rows for more than one page. Each book is lent once, and its number in the title lets
    // the test look for single rows in the text of the print.
    for (int b = 1; b <= 150; ++b) {
        addBook(db, 100 + b, QString::number(1000 + b), QStringLiteral("Buch Nummer %1").arg(b));
        addLoan(db, 100 + b, 1, "2023-01-01", "2023-01-05");
    }
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    r.run(ReportsTab::TimesLent);

    QTemporaryDir dir;
    // The answers follow the order of the dialogs: yes to a PDF file, then its name. The name has
    // no extension, and the file is read back below with .pdf.
    r.messages.answer(true);
    r.messages.answerFile(dir.filePath("druck"));
    r.onTab<QMenu>("PopupMenuAuswertungsergebnis")
        ->findChild<QAction*>("mnuPrintErgebnis")
        ->trigger();
    QVERIFY(r.messages.allAnswersUsed());
    QCOMPARE(r.messages.shown().first().caption, "Drucken");
    QCOMPARE(r.messages.shown().first().text,
             u("Auf diesem Rechner ist kein Drucker eingerichtet.\r\n"
               "Möchten Sie die Seiten stattdessen als PDF-Datei speichern?"));

    // The counting list is wider than portrait A4: it is printed across
    // landscape pages, every column on every page, without the key column.
    const QString pdf = dir.filePath("druck.pdf");
    const int pages = pdfPages(pdf);
    QVERIFY2(pages >= 2, qPrintable(QString::number(pages)));
    QVERIFY(pdfIsLandscape(pdf));
    const QString text = pdfText(pdf);
    // The tool also ends the last page with a form feed. Skipping empty parts avoids a page that
    // does not exist.
    const QStringList pageTexts = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    QCOMPARE(pageTexts.size(), pages);
    for (int p = 0; p < pages; ++p) {
        QVERIFY(pageTexts[p].contains("Wie of ausgeliehen"));
        QVERIFY(pageTexts[p].contains("20.03.2024"));
        // Page number and total are compared with the count taken from the file, so the total must
        // have been known before the first page was printed.
        QVERIFY(pageTexts[p].contains(QStringLiteral("Seite %1/%2").arg(p + 1).arg(pages)));
        for (const char* title : {"Buchnummer", "Titel", "Untertitel", "Verfasser", "Ausgeliehen"})
            QVERIFY2(pageTexts[p].contains(title), title);
    }
    // The key column has its width of 5 in the grid to keep it out of sight. The printout has to
    // leave it out as well, titles included.
    QVERIFY(!text.contains("ObjektID"));
    // Every book once, with its count on its own line.
    for (int b : {1, 75, 150})
        QCOMPARE(text.count(QRegularExpression(QStringLiteral("Buch Nummer %1(?!\\d)").arg(b))), 1);
    // A dot does not match a line break, so the pattern holds only if the count 1 stands at the
    // end of the same printed line as the title.
    QVERIFY(text.contains(QRegularExpression(QStringLiteral("Buch Nummer 75 .* 1\\s*\n"))));

    // The overdue list: every column on one landscape page, none on a sheet of its own.
    r.runOverdue(0);
    r.messages.answer(true);
    r.messages.answerFile(dir.filePath("breit.pdf"));
    r.tab->printResult();
    const QString wide = pdfText(dir.filePath("breit.pdf"));
    QCOMPARE(pdfPages(dir.filePath("breit.pdf")), 1);
    QVERIFY(pdfIsLandscape(dir.filePath("breit.pdf")));
    for (const char* title :
         {"BuchNr", "Titel", "Verfasser", "Name", "Strasse", "Postleitzahl", "Ort", "Ausgabe"})
        QVERIFY2(wide.contains(title), title);
    QVERIFY(wide.contains("Ausleihzeiten") && wide.contains("Seite 1/1"));

    // A history names its book in the head; a narrow list stays portrait.
    r.run(ReportsTab::BookHistory);
    QTest::mouseClick(r.onTab<QTableView>("dbgridAWObjekte")->viewport(), Qt::LeftButton);
    r.messages.answer(true);
    r.messages.answerFile(dir.filePath("historie.pdf"));
    // Number and title are read from the fields beside the list, not written down here: the test
    // asks that the head of the page names the selected book, whichever that is.
    const QString book = r.edit("DBEditAWBuchBuchnummer")->text();
    const QString bookTitle = r.edit("DBEditAWBuchTitel")->text();
    r.tab->printResult();
    const QString history = pdfText(dir.filePath("historie.pdf"));
    QVERIFY(!pdfIsLandscape(dir.filePath("historie.pdf")));
    QVERIFY2(history.contains(QStringLiteral("Buch-Nr ") + book + QStringLiteral(": ") + bookTitle),
             qPrintable(history));
}

// Wraps a long cell onto further lines instead of cutting it, and narrows
// columns wider together than a landscape page to its width.
void TstReports::printFitsThePage()
{
    if (!havePdfTools())
        QSKIP("pdftotext and pdfinfo (poppler-utils) are needed to read the print back");
    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("eng.pdf"));
    printer.setPageSize(QPageSize(QPageSize::A4));
    GridPrinter::Grid g;
    const QString longTitle = QStringLiteral("Ein sehr langer Titel ") +
                              QString(40, QLatin1Char('x')) + QStringLiteral(" und sein Ende");
    // The grid is made by hand and needs no library. The long title has a run of 40 letters
    // without a blank and an ending that is looked for in the print: if the cell were cut, the
    // ending would be missing.
    g.cells = {{"", "ID", "Titel", "Verfasser"}, {"", "7", longTitle, "Eva Ende"}};
    g.widths = {12, 5, 900, 600};
    g.font = QApplication::font();
    QVERIFY(GridPrinter::print(printer, g, "Liste", QDate(2024, 3, 20)));
    QVERIFY(pdfIsLandscape(dir.filePath("eng.pdf")));
    const QString text = pdfText(dir.filePath("eng.pdf"));
    QVERIFY(text.contains("Eva Ende"));
    QVERIFY(text.contains("und sein Ende"));
    QVERIFY(!text.contains("ID"));
    // Column 0 is the leading one and column 1, the ID, is only 5 wide; both are left out. The two
    // that remain ask for 1500 together, more than the page has, and must be narrowed instead of
    // moving to a second sheet.
    QCOMPARE(GridPrinter::printedColumns(g), (QList<int>{2, 3}));
}

void TstReports::printWithoutPrinterDeclined()
{
    TestLibrary lib;
    fillOverdueLibrary(fill(lib));
    writeIni(lib);
    Run r;
    QVERIFY(r.startOnTab());
    r.runOverdue(0);
    QTemporaryDir dir;
    r.messages.answer(false);
    r.tab->printResult();
    QVERIFY(r.messages.allAnswersUsed());
    // After a "no" nothing follows: no file dialog and no error.
    QCOMPARE(r.messages.shown().size(), 1);
    // Yes, but no file name: nothing either.
    r.messages.answer(true);
    r.messages.answerFile(QString());
    r.tab->printResult();
    // The messages were not cleared in between: the question answered with no, the question
    // answered with yes and the file dialog left without a name.
    QCOMPARE(r.messages.shown().size(), 3);
    QVERIFY(QDir(dir.path()).isEmpty());
}

void TstReports::printOnDefaultPrinter()
{
    if (!havePdfTools())
        QSKIP("pdftotext (poppler-utils) is needed to read the print back");
    TestLibrary lib;
    fillContingentLibrary(fill(lib), true);
    writeIni(lib);
    Run r;
    QTemporaryDir dir;
    const QString file = dir.filePath("drucker.pdf");
    QString jobName;
    // The default printer of this "machine" prints into a file.
    r.tab->printTarget().setDefaultPrinter([file] {
        auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
        p->setOutputFormat(QPrinter::PdfFormat);
        p->setOutputFileName(file);
        return p;
    });
    QVERIFY(r.startOnTab());
    r.run(ReportsTab::ExternalContingents);
    r.tab->printResult();
    QVERIFY(r.messages.shown().isEmpty()); // no question with a printer
    const QString text = pdfText(file);
    QVERIFY(text.contains("Asimilierte Fremdkontingente"));
    QVERIFY(text.contains(u("Hinzugefügt am")));
    QVERIFY(text.contains("14.05.2009"));
    QVERIFY(text.contains("1/1"));
    QProcess info;
    info.start("pdfinfo", {file});
    info.waitForFinished();
    // The name of the print job becomes the title of the PDF document, where pdfinfo reads it. On
    // a real printer it is what stands in the queue.
    QVERIFY(QString::fromUtf8(info.readAllStandardOutput()).contains("Lesarie - Auswertungsliste"));
}

void TstReports::printOutstandingList()
{
    if (!havePdfTools())
        QSKIP("pdftotext (poppler-utils) is needed to read the print back");
    TestLibrary lib;
    writeIni(lib);
    Run r;
    QVERIFY(r.start());
    QStringList lines{QString::fromUtf8(Contingents::OutstandingHeader)};
    // 130 lines and the header make 131, enough for more than one page. The tabs are the
    // separators of the list, as in the text file.
    for (int i = 1; i <= 130; ++i)
        lines << QStringLiteral("900%1\tTitel %1\tUnter\t%1\tName\tVor").arg(i);
    r.window->setLines(lines);
    QTemporaryDir dir;
    r.messages.answer(true);
    r.messages.answerFile(dir.filePath("aussen"));
    // The window prints through the tab's target, which has no printer in these tests. It
    // therefore asks the same question as the tab and takes the two answers given above.
    r.window->setPrintTarget(&r.tab->printTarget());
    r.window->print();
    const QString pdf = dir.filePath("aussen.pdf");
    const QString text = pdfText(pdf);
    const QStringList pages = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);

    // The pages hold L - 6 lines on the first page and L - 5 on the others.
    QPrinter probe(QPrinter::HighResolution);
    // The probe is set up like a page of the print, A4 with margins of ten millimetres, and is
    // never printed on. It yields the height from which the expected number of pages follows, so
    // that the test does not depend on the font of the machine.
    probe.setOutputFormat(QPrinter::PdfFormat);
    probe.setPageSize(QPageSize(QPageSize::A4));
    probe.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
    const int h = GridPrinter::lineHeight(r.window->listAussenstaende()->font().pointSizeF(),
                                          probe.logicalDpiY());
    const int last = GridPrinter::lastLineOfPage(
        probe.pageLayout().paintRectPixels(probe.resolution()).height(), h);
    const int first = last - 6, further = last - 5;
    const int expected = 1 + (int(lines.size()) - first + further - 1) / further;
    QCOMPARE(pages.size(), expected);
    QVERIFY(pages[0].contains(u("Liste der Aussenstände von Fremdkontingenten")));
    // Only the first page bears the heading, which is why it holds one line less than the others.
    QVERIFY(!pages[1].contains(u("Liste der Aussenstände")));
    // Tabs are printed as a comma and blanks (the text extraction joins the blanks).
    QVERIFY(text.contains("//Buchnummer, Titel, Untertitel, PNr, Nachname, Vorname"));
    QVERIFY(text.contains("9001, Titel 1, Unter, 1, Name, Vor"));
    QVERIFY(pages.last().contains("900130, Titel 130"));
}

void TstReports::printLinesLayout()
{
    // 8 points at 600 dots per inch: 69 (68.57 rounded) plus 3/10 of it.
    QCOMPARE(GridPrinter::lineHeight(8, 600), 89);
    // Worked the same way: 10 points at 300 dots give 42.86, rounded to 43; three tenths of that
    // are 12.9, of which 12 count, and the sum is 55.
    QCOMPARE(GridPrinter::lineHeight(10, 300), 55);
    // A height of 6600 has room for 74 whole lines of 89. The answer 69 leaves five of them free
    // at the foot of the page.
    QCOMPARE(GridPrinter::lastLineOfPage(6600, 89), 69);
}

QTEST_MAIN(TstReports)
#include "tst_reports.moc"
