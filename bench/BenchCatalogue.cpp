// lesarie-bench-catalogue: the books tab on a large library.
//
//   lesarie-bench-catalogue <folder with Lesarie_DB.mdb> [--rounds N] [--server] [--saves]
//
// Works on a copy of the library in a temporary folder (the copy is taken
// with SQLite's backup, a consistent snapshot), starts the real main window
// with the books tab offscreen with silent services, and drives the real
// widgets:
//   - a keystroke in a search field until the grid shows the narrowed list
//     (budget 30 ms),
//   - a click on a column title until the list is reopened in the new order
//     (budget 0.5 s),
//   - "Speichern" of a changed book and of a new one, with every refresh that
//     follows (budget 0.5 s).
// Each measurement includes the events that follow it (layout, painting).
// --server moves the copy into a database of its own on the PostgreSQL
// server of the PG* variables and runs on that. --saves measures the saves
// alone.

#include "BenchSupport.h"
#include "BookRecords.h"
#include "BooksTab.h"
#include "DataSet.h"
#include "Database.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "LesarieApplication.h"
#include "LibraryLists.h"
#include "SilentMessages.h"
#include "SilentShell.h"
#include "TLesarieForm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr double KeystrokeBudgetMs = 30.0;
constexpr double SortBudgetMs = 500.0;
constexpr double SaveBudgetMs = 500.0;

// Runs `action` and then the events it caused; answers the milliseconds.
double timed(const std::function<void()>& action)
{
    QElapsedTimer t;
    t.start();
    action();
    QCoreApplication::processEvents();
    return ms(t.nsecsElapsed());
}

void typeChar(QWidget* w, QChar c)
{
    QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void report(const char* what, const std::vector<double>& v, double budget)
{
    std::printf("  %-44s median %7.1f ms  max %7.1f ms  (%zu)  %s\n", what, median(v), maximum(v),
                v.size(), maximum(v) <= budget ? "within budget" : "OVER BUDGET");
}

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s <folder with Lesarie_DB.mdb> [--rounds N] [--server] [--saves]\n"
                 "  Measures search, sort and save on the books tab, on a copy of the library\n"
                 "  (--server: a copy on the PostgreSQL server that the PG* variables name;\n"
                 "  --saves: the saves alone).\n",
                 program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    qputenv("APPDATA", QFile::encodeName(work.path()));
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(work.path()));

    LesarieApplication app(argc, argv);
    QString source;
    int rounds = 5;
    bool server = false;
    bool savesOnly = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--server")) {
            server = true;
        } else if (args.at(i) == QLatin1String("--saves")) {
            savesOnly = true;
        } else if (args.at(i) == QLatin1String("--rounds") && i + 1 < args.size()) {
            bool ok = false;
            rounds = args.at(++i).toInt(&ok);
            if (!ok || rounds < 1 || rounds > 100)
                return usage(argv[0]);
        } else if (args.at(i).startsWith(QLatin1String("--")) || !source.isEmpty()) {
            return usage(argv[0]);
        } else {
            source = QDir(args.at(i)).absolutePath() + QLatin1Char('/');
        }
    }
    if (source.isEmpty())
        return usage(argv[0]);
    const QString library = work.path() + QStringLiteral("/library/");
    QDir().mkpath(library);
    if (!copyLibrary(source + QLatin1String(Database::FileName),
                     library + QLatin1String(Database::FileName))) {
        std::fprintf(stderr, "cannot copy %s%s\n", qPrintable(source), Database::FileName);
        return 1;
    }
    BenchServerLibrary onServer;
    if (server && !onServer.create(library + QLatin1String(Database::FileName)))
        return 1;
    if (!writeBenchIni(work.path(), library, 1)) {
        std::fprintf(stderr, "cannot write the INI file\n");
        return 1;
    }

    SilentMessages messages;
    SilentShell shell;
    app.setMessages(&messages);
    TLesarieForm form(Services{messages, shell}, SplashHooks{});
    form.setEndProgram([](int) {});
    new BooksTab(form);
    QElapsedTimer startup;
    startup.start();
    form.show();
    if (form.startupResult() != TLesarieForm::StartupResult::Complete) {
        std::fprintf(stderr, "start-up did not complete\n");
        return 1;
    }
    form.pageControl()->setCurrentIndex(TLesarieForm::PageBuecher);
    QCoreApplication::processEvents();
    LibraryLists& lists = form.lists();
    DataSet* books = lists.ADODataSet_Objekte;
    std::printf("library %s: %d books listed, %d lendable; start-up with the books tab %.0f ms\n",
                qPrintable(source), books->recordCount(),
                lists.ADODataSet_ObjekteAnzeigen->recordCount(), ms(startup.nsecsElapsed()));

    auto find = [&](const char* name) {
        auto* w = form.findChild<QWidget*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    };
    auto click = [&](const char* name) {
        QTest::mouseClick(static_cast<QAbstractButton*>(find(name)), Qt::LeftButton);
    };

    // Keystrokes: each character typed into a search field, one by one.
    std::printf("keystroke in a search field, until the grid shows the narrowed list:\n");
    const struct
    {
        const char* edit;
        const char* words[3];
        const char* what;
    } searches[] = {
        {"edtObjSucheTitel", {"Garten", "winter", "e"}, "title contains (Titel)"},
        {"edtObjSucheVerfasser", {"müller", "Schmidt", "a"}, "author contains (Verfasser)"},
        {"edtObjSucheBuchnummer", {"4711", "10500a", "99999"}, "book number equals (Buchnummer)"},
    };
    std::vector<double> allKeys;
    for (const auto& s : searches) {
        if (savesOnly)
            break;
        std::vector<double> v;
        auto* edit = static_cast<QLineEdit*>(find(s.edit));
        for (int r = 0; r < rounds; ++r) {
            for (const char* word : s.words) {
                edit->setFocus(); // resets the group: the whole list again
                QCoreApplication::processEvents();
                for (QChar c : QString::fromUtf8(word))
                    v.push_back(timed([&] { typeChar(edit, c); }));
                v.push_back(timed([&] { QTest::keyClick(edit, Qt::Key_Backspace); }));
                click("btnObjSuchFelderleeren");
            }
        }
        report(s.what, v, KeystrokeBudgetMs);
        allKeys.insert(allKeys.end(), v.begin(), v.end());
    }
    // The first keystroke on a column builds its folded text; later ones reuse it.
    if (!savesOnly) {
        auto* title = static_cast<QLineEdit*>(find("edtObjSucheTitel"));
        books->refresh();
        title->setFocus();
        QCoreApplication::processEvents();
        std::vector<double> first{timed([&] { typeChar(title, QLatin1Char('a')); })};
        report("first keystroke after the list was reopened", first, KeystrokeBudgetMs);
        allKeys.push_back(first.front());
        click("btnObjSuchFelderleeren");
    }

    // Sorting: clicks on column titles.
    std::printf("click on a column title, until the list is reopened in its new order:\n");
    auto* grid = static_cast<QTableView*>(find("DBGridBuecher"));
    QHeaderView* header = grid->horizontalHeader();
    // Answers the time of the click itself.
    auto clickColumn = [&](int gridColumn) {
        const int section = gridColumn - 1;
        // A title beyond the right edge is scrolled into view first, as the
        // librarian would; the click goes to its middle, away from the grips.
        grid->scrollTo(grid->model()->index(std::max(books->currentRow(), 0), section));
        QCoreApplication::processEvents();
        const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                        header->height() / 2);
        return timed([&] { QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at); });
    };
    std::vector<double> sorts;
    const struct
    {
        int column;
        const char* name;
    } columns[] = {{2, "Titel"},     {2, "Titel (descending)"},
                   {4, "Verfasser"}, {11, "Erfassungsdatum"},
                   {13, "ISBNnr"},   {1, "Buchnummer"}};
    for (const auto& c : columns) {
        if (savesOnly)
            break;
        std::vector<double> v;
        for (int r = 0; r < rounds; ++r) {
            // Without the first click of a pair the second would flip the order.
            if (r > 0 && c.column == 2 && std::strstr(c.name, "desc"))
                clickColumn(2);
            v.push_back(clickColumn(c.column));
            if (c.column == 2 && !std::strstr(c.name, "desc") && r + 1 < rounds)
                clickColumn(1);
        }
        char label[64];
        std::snprintf(label, sizeof label, "sort by %s", c.name);
        report(label, v, SortBudgetMs);
        sorts.insert(sorts.end(), v.begin(), v.end());
    }

    // Scrolling: Ctrl+End in the grid to the last book and Ctrl+Home back,
    // until the grid has painted the rows there.
    if (!savesOnly) {
        std::printf("scroll in the book grid, until the rows are painted:\n");
        std::vector<double> ends, homes;
        grid->setFocus();
        QCoreApplication::processEvents();
        for (int r = 0; r < std::max(rounds, 3); ++r) {
            ends.push_back(timed([&] {
                QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
                grid->viewport()->repaint();
            }));
            homes.push_back(timed([&] {
                QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
                grid->viewport()->repaint();
            }));
        }
        report("to the last book (Ctrl+End)", ends, SortBudgetMs);
        report("back to the first (Ctrl+Home)", homes, SortBudgetMs);
    }

    // Saving a changed book and a new book, with the refreshes after it.
    // Changes wait for the check of the library file beside the lists.
    while (form.fileCheckRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    std::printf("\"Speichern\" with the refreshes that follow it:\n");
    std::vector<double> saves, inserts, freeNumbers, edits;
    auto* titleEditor = static_cast<QLineEdit*>(find("DBEditObjEdtTitel"));
    for (int r = 0; r < rounds; ++r) {
        books->setCurrentRow(books->recordCount() / 2 + r * 101);
        QCoreApplication::processEvents();
        edits.push_back(timed([&] { click("btnObjRecEdit"); }));
        titleEditor->setFocus();
        titleEditor->end(false);
        typeChar(titleEditor, QLatin1Char('x'));
        saves.push_back(timed([&] { click("btnObjRecPost"); }));

        click("btnObjRecInsert");
        QCoreApplication::processEvents();
        freeNumbers.push_back(timed([&] { click("btnObjBearbeitenFreieBuchnummer"); }));
        titleEditor->setFocus();
        for (QChar c : QStringLiteral("Messbuch"))
            typeChar(titleEditor, c);
        QLineEdit* author = static_cast<QComboBox*>(find("dbcbObjEdtVerfasser"))->lineEdit();
        author->setFocus();
        for (QChar c : QStringLiteral("Bank, Ines"))
            typeChar(author, c);
        inserts.push_back(timed([&] { click("btnObjRecPost"); }));
    }
    report("save a changed book", saves, SaveBudgetMs);
    report("save a new book", inserts, SaveBudgetMs);
    report("\"Freie Buchnummer\"", freeNumbers, SaveBudgetMs);
    // Opening the editors reads the author and publisher lists when a book
    // was saved since (always so here, after each save).
    report("\"Verändern\" (reads author and publisher lists)", edits, SaveBudgetMs);

    // What a save cost when it reopened the lists: each reopening alone.
    std::printf("parts of the refresh after a save:\n");
    std::vector<double> objekte, anzeigen, authors, publishers;
    for (int r = 0; r < (savesOnly ? 0 : rounds); ++r) {
        objekte.push_back(timed([&] { books->refresh(); }));
        anzeigen.push_back(timed([&] { lists.ADODataSet_ObjekteAnzeigen->refresh(); }));
        bool any = false;
        authors.push_back(
            timed([&] { distinctNames(form.database(), NameColumn::Verfasser, &any); }));
        publishers.push_back(
            timed([&] { distinctNames(form.database(), NameColumn::Verlag, &any); }));
    }
    std::printf("  book list reopened                                median %.1f ms\n",
                median(objekte));
    std::printf("  desk list of lendable books reopened              median %.1f ms\n",
                median(anzeigen));
    std::printf("  author list alone                                 median %.1f ms\n",
                median(authors));
    std::printf("  publisher list alone                              median %.1f ms\n",
                median(publishers));

    const bool met = maximum(allKeys) <= KeystrokeBudgetMs && maximum(sorts) <= SortBudgetMs &&
                     maximum(saves) <= SaveBudgetMs && maximum(inserts) <= SaveBudgetMs;
    std::printf("budgets (keystroke %.0f ms, sort %.0f ms, save %.0f ms): %s\n", KeystrokeBudgetMs,
                SortBudgetMs, SaveBudgetMs, met ? "met" : "MISSED");
    if (messages.count() > 0)
        std::printf("%d message(s) shown, see standard error\n", messages.count());
    return 0;
}
