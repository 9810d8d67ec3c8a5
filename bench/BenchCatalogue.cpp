// lesarie-bench-catalogue: the books tab on a large library.
//
//   lesarie-bench-catalogue <folder with Lesarie_DB.mdb> [--rounds N] [--server] [--saves]
//                           [--editor]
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
//   - "Verändern" (the editors open with their drop-down lists) and
//     "Freie Buchnummer" (budget 0.1 s and 50 ms).
// Each measurement includes the events that follow it (layout, painting).
// --editor measures only the editor's two commands (and the saves around
// them), without the keystrokes, sorts and scrolling.
// --server moves the copy into a database of its own on the PostgreSQL
// server of the PG* variables and runs on that. --saves measures the saves
// alone.

#include "BenchSupport.h"
#include "BookNameLists.h"
#include "BookNumbers.h"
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
constexpr double EditBudgetMs = 100.0;
constexpr double FreeNumberBudgetMs = 50.0;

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
    if (v.empty())
        return;
    std::printf("  %-44s median %7.1f ms  max %7.1f ms  (%zu)  %s\n", what, median(v), maximum(v),
                v.size(), maximum(v) <= budget ? "within budget" : "OVER BUDGET");
}

int usage(const char* program)
{
    std::fprintf(
        stderr,
        "usage: %s <folder with Lesarie_DB.mdb> [--rounds N] [--server] [--saves] [--editor]\n"
        "  Measures search, sort and save on the books tab, on a copy of the library\n"
        "  (--server: a copy on the PostgreSQL server that the PG* variables name;\n"
        "  --saves: the saves alone;\n"
        "  --editor: only \"Verändern\", \"Freie Buchnummer\" and the saves).\n",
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
    bool editorOnly = false;
    bool savesOnly = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--server")) {
            server = true;
        } else if (args.at(i) == QLatin1String("--editor")) {
            editorOnly = true;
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

    std::vector<double> allKeys, sorts;
    auto* grid = static_cast<QTableView*>(find("DBGridBuecher"));
    if (!editorOnly && !savesOnly) {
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
            {"edtObjSucheBuchnummer",
             {"4711", "10500a", "99999"},
             "book number equals (Buchnummer)"},
        };
        for (const auto& s : searches) {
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
        {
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
        QHeaderView* header = grid->horizontalHeader();
        // Answers the time of the click itself.
        auto clickColumn = [&](int gridColumn) {
            const int section = gridColumn - 1;
            // A title beyond the right edge is scrolled into view first, as the
            // librarian would; the click goes to its middle, away from the grips.
            grid->scrollTo(grid->model()->index(std::max(books->currentRow(), 0), section));
            QCoreApplication::processEvents();
            const QPoint at(header->sectionViewportPosition(section) +
                                header->sectionSize(section) / 2,
                            header->height() / 2);
            return timed([&] { QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at); });
        };
        const struct
        {
            int column;
            const char* name;
        } columns[] = {{2, "Titel"},     {2, "Titel (descending)"},
                       {4, "Verfasser"}, {11, "Erfassungsdatum"},
                       {13, "ISBNnr"},   {1, "Buchnummer"}};
        for (const auto& c : columns) {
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
        {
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
    }

    // Saving a changed book and a new book, with the refreshes after it.
    // Changes wait for the check of the library file beside the lists.
    while (form.fileCheckRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    std::printf("\"Speichern\" with the refreshes that follow it:\n");
    std::vector<double> saves, inserts, freeNumbers, edits, firstEdits, reopenedEdits;
    auto* titleEditor = static_cast<QLineEdit*>(find("DBEditObjEdtTitel"));
    // The first "Verändern" after start-up, and after each reopening of the
    // list (a sort click, a contingent deleted), without a save before it.
    books->setCurrentRow(books->recordCount() / 3);
    QCoreApplication::processEvents();
    // Nothing is changed before the start-up's check of the library file has
    // passed: until then "Verändern" stays disabled.
    {
        auto* edit = static_cast<QAbstractButton*>(find("btnObjRecEdit"));
        QElapsedTimer waited;
        waited.start();
        while (!edit->isEnabled() && waited.elapsed() < 120000)
            QTest::qWait(5);
        std::printf("  (\"Verändern\" enabled %.0f ms after start-up)\n",
                    ms(startup.nsecsElapsed()));
    }
    firstEdits.push_back(timed([&] { click("btnObjRecEdit"); }));
    click("btnObjRecCancel");
    QCoreApplication::processEvents();
    for (int r = 0; r < (savesOnly ? 0 : std::min(rounds, 3)); ++r) {
        books->refresh();
        QCoreApplication::processEvents();
        reopenedEdits.push_back(timed([&] { click("btnObjRecEdit"); }));
        click("btnObjRecCancel");
        QCoreApplication::processEvents();
    }
    // The saves below are timed alone, not beside the reading of the author
    // and publisher lists that the reopening started.
    if (auto* names = form.findChild<BookNameLists*>(QStringLiteral("BookNameLists"))) {
        QElapsedTimer waited;
        waited.start();
        while (names->reading() && waited.elapsed() < 120000)
            QTest::qWait(5);
    }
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
    // The first click makes the numbers' index where the library has none.
    report("\"Freie Buchnummer\", the first", {freeNumbers.front()}, FreeNumberBudgetMs);
    if (freeNumbers.size() > 1)
        freeNumbers.erase(freeNumbers.begin());
    report("\"Freie Buchnummer\" in a new book", freeNumbers, FreeNumberBudgetMs);
    report("\"Verändern\", the first after start-up", firstEdits, EditBudgetMs);
    report("\"Verändern\" after the list was reopened", reopenedEdits, EditBudgetMs);
    report("\"Verändern\" after a save", edits, EditBudgetMs);

    // The parts alone, not beside the reading that the last save started.
    if (auto* names = form.findChild<BookNameLists*>(QStringLiteral("BookNameLists"))) {
        QElapsedTimer waited;
        waited.start();
        while (names->reading() && waited.elapsed() < 120000)
            QTest::qWait(5);
    }
    // What a save cost when it reopened the lists: each reopening alone.
    std::printf("parts of the refresh after a save:\n");
    std::vector<double> objekte, anzeigen, authors, publishers, nameLists, highest;
    for (int r = 0; r < (savesOnly ? 0 : rounds); ++r) {
        if (!editorOnly) {
            objekte.push_back(timed([&] { books->refresh(); }));
            anzeigen.push_back(timed([&] { lists.ADODataSet_ObjekteAnzeigen->refresh(); }));
        }
        bool any = false;
        authors.push_back(
            timed([&] { distinctNames(form.database(), NameColumn::Verfasser, &any); }));
        publishers.push_back(
            timed([&] { distinctNames(form.database(), NameColumn::Verlag, &any); }));
        nameLists.push_back(timed([&] {
            BookNameLists lists(form.database());
            lists.finish();
        }));
        highest.push_back(timed([&] { BookNumbers::highestBookNumber(form.database(), 6); }));
    }
    if (!savesOnly) {
        if (!editorOnly) {
            std::printf("  book list reopened                                median %.1f ms\n",
                        median(objekte));
            std::printf("  desk list of lendable books reopened              median %.1f ms\n",
                        median(anzeigen));
        }
        std::printf("  author list alone                                 median %.1f ms\n",
                    median(authors));
        std::printf("  publisher list alone                              median %.1f ms\n",
                    median(publishers));
        std::printf("  both lists read whole (BookNameLists::finish)     median %.1f ms\n",
                    median(nameLists));
        std::printf("  the highest book number alone                     median %.2f ms\n",
                    median(highest));
    }

    const bool met = (allKeys.empty() || maximum(allKeys) <= KeystrokeBudgetMs) &&
                     (sorts.empty() || maximum(sorts) <= SortBudgetMs) &&
                     maximum(saves) <= SaveBudgetMs && maximum(inserts) <= SaveBudgetMs &&
                     maximum(edits) <= EditBudgetMs && maximum(freeNumbers) <= FreeNumberBudgetMs;
    std::printf("budgets (keystroke %.0f ms, sort %.0f ms, save %.0f ms, \"Verändern\" %.0f ms, "
                "\"Freie Buchnummer\" %.0f ms): %s\n",
                KeystrokeBudgetMs, SortBudgetMs, SaveBudgetMs, EditBudgetMs, FreeNumberBudgetMs,
                met ? "met" : "MISSED");
    if (messages.count() > 0)
        std::printf("%d message(s) shown, see standard error\n", messages.count());
    return 0;
}
