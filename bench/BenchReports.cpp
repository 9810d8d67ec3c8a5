// lesarie-bench-reports: how long the librarian waits for the reports on a
// large library, and whether the window stays alive while the slow ones count.
//
//   lesarie-bench-reports <folder with Lesarie_DB.mdb> [--runs N] [--server [--fresh]]
//
// Works on a copy of the library in a temporary folder (--server: moved into
// a database of its own on the PostgreSQL server of the PG* variables).
// Starts the real main window with the reports tab on the offscreen platform
// and silent services, enters the tab, and times N times each, from the click
// on "Abfrage starten" until the result stands in the grid:
//   - the overdue list (30 days; the dialog is answered at once),
//   - how often each book was lent and the titles held more than once, each
//     with the largest pause between two turns of the event loop (the
//     longest the window was frozen), the repaints of the progress bar, and
//     a second start tried while counting,
//   - both histories (the run, which opens the selection list, and a move to
//     the next row of that list),
//   - the contingent list.
// The counts of the two counting reports are checked against a count of the
// whole library done another way.
// Budgets (2 cores, 100,000 or 1,000,000 books): the two counting reports
// at most 1 s each with the window never frozen more than 0.1 s, the overdue
// list and the histories at most 0.3 s.

#include "BenchSupport.h"
#include "DataSet.h"
#include "Database.h"
#include "LesarieApplication.h"
#include "ReportsTab.h"
#include "ResultGrid.h"
#include "SilentMessages.h"
#include "SilentShell.h"
#include "TLesarieForm.h"
#include "TbuecherAnzahlTageForm.h"
#include "TextCompare.h"
#include "TfrmFremdkontingent.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr double SlowBudgetMs = 1000.0;
constexpr qint64 FrozenBudgetMs = 100;
constexpr double FastBudgetMs = 300.0;

void print(const char* what, const Timings& f, double budget)
{
    std::printf("  %-52s median %7.1f ms  max %7.1f ms  (%zu)%s\n", what, f.median(), f.max(),
                f.values.size(),
                budget > 0 ? (f.max() <= budget ? "  within budget" : "  OVER BUDGET") : "");
    std::fflush(stdout);
}

double timeOf(const std::function<void()>& fn)
{
    QElapsedTimer t;
    t.start();
    fn();
    return ms(t.nsecsElapsed());
}

// Counts paint events of a widget.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// How the event loop turned while a report ran: a timer that wants to fire
// every 5 ms records the largest pause between two of its turns.
struct LoopWatch
{
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 largest = 0;
    int turns = 0;
    LoopWatch()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            largest = std::max(largest, now - last);
            last = now;
            ++turns;
        });
    }
    void start()
    {
        largest = 0;
        turns = 0;
        clock.start();
        last = 0;
        timer.start();
    }
    void stop()
    {
        timer.stop();
        largest = std::max(largest, clock.elapsed() - last);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // --fresh: on a server, time the reports right after the move, before
    // the server has vacuumed the new tables (its autovacuum does within a
    // minute or so); by default the benchmark vacuums them first.
    std::vector<char*> args(argv, argv + argc);
    const auto freshAt = std::find_if(args.begin(), args.end(),
                                      [](const char* a) { return qstrcmp(a, "--fresh") == 0; });
    const bool fresh = freshAt != args.end();
    if (fresh)
        args.erase(freshAt);
    argc = int(args.size());
    args.push_back(nullptr);
    argv = args.data();
    LibraryCopy library;
    if (const int rc = prepareLibraryCopy(
            argc, argv, 5, 100,
            "  Times the reports of the tab Auswertungen on a copy of that library\n"
            "  (default 5 runs of each). --fresh: on a server, without vacuuming\n"
            "  the moved tables first.\n",
            library))
        return rc;
    const QString& sourceFile = library.sourceFile;
    const QString& folder = library.folder;
    const int runs = library.runs;

    LesarieApplication app(argc, argv);
    SilentMessages messages;
    SilentShell shell;
    app.setMessages(&messages);
    if (!library.moveOntoServerIfAsked() || !writeBenchIni(library.work.path(), folder, 1))
        return 1;

    TLesarieForm form(Services{messages, shell}, SplashHooks{});
    form.setEndProgram([](int) {});
    auto* tab = new ReportsTab(form);
    auto* days = new TbuecherAnzahlTageForm(messages, &form);
    tab->setOverdueDialog(days);
    tab->setContingentWindow(new TfrmFremdkontingent(messages, &form));
    form.show();
    if (form.startupResult() != TLesarieForm::StartupResult::Complete) {
        std::fprintf(stderr, "start-up did not complete\n");
        return 1;
    }
    form.pageControl()->setCurrentIndex(TLesarieForm::PageAuswertungen);
    QCoreApplication::processEvents();
    Database& db = form.database();
    if (db.onServer() && !fresh) {
        const double vacuum = timeOf([&] { db.exec(QStringLiteral("VACUUM ANALYZE;")); });
        std::printf("the moved library vacuumed in %.0f ms\n", vacuum);
    }
    std::printf("library %s: %d books, %d persons, %d loans\n", qPrintable(sourceFile),
                db.scalar(QStringLiteral("SELECT count(*) FROM Objekte;")).toInt(),
                db.scalar(QStringLiteral("SELECT count(*) FROM Personen;")).toInt(),
                db.scalar(QStringLiteral("SELECT count(*) FROM Transaktionen;")).toInt());

    auto* start = childOrExit<QPushButton>(form, "RzBitBtn1");
    auto* progress = childOrExit<QProgressBar>(form, "RzProgressBar");
    ResultGrid* result = tab->result();
    auto runItem = [&](ReportsTab::Item item) {
        tab->choose(item);
        return timeOf([&] { start->click(); });
    };
    // The dialog of the overdue list is answered as soon as it shows.
    QTimer answer;
    answer.setInterval(0);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (days->isVisible()) {
            days->RzSpinEdit1()->setValue(30);
            days->accept();
        }
    });
    answer.start();

    const int messagesBefore = messages.count();
    std::printf("overdue list and contingents:\n");
    {
        Timings overdue, contingents;
        for (int i = 0; i < runs; ++i) {
            overdue.add(runItem(ReportsTab::Overdue));
            contingents.add(runItem(ReportsTab::ExternalContingents));
        }
        runItem(ReportsTab::Overdue);
        const int overdueRows = result->rowCount() - 1;
        runItem(ReportsTab::ExternalContingents);
        std::printf("  (%d overdue loans, %d contingents)\n", overdueRows, result->rowCount() - 1);
        print("overdue list, 30 days", overdue, FastBudgetMs);
        print("contingent list", contingents, FastBudgetMs);
    }

    std::printf("histories:\n");
    {
        DataSet* books = form.findChild<DataSet*>(QStringLiteral("ADODataSet_AWObjekte"));
        DataSet* persons = form.findChild<DataSet*>(QStringLiteral("ADODataSet_AWPersonen"));
        Timings bookRun, bookMove, personRun, personMove;
        for (int i = 0; i < runs; ++i) {
            bookRun.add(runItem(ReportsTab::BookHistory));
            for (int k = 0; k < 5; ++k) {
                const int row = (i * 9973 + k * 1237) % books->recordCount();
                bookMove.add(timeOf([&] { books->setCurrentRow(row); }));
            }
            personRun.add(runItem(ReportsTab::PersonHistory));
            for (int k = 0; k < 5; ++k) {
                const int row = (i * 997 + k * 123) % persons->recordCount();
                personMove.add(timeOf([&] { persons->setCurrentRow(row); }));
            }
        }
        print("book history: run (opens the list of all books)", bookRun, FastBudgetMs);
        print("book history: another book chosen", bookMove, FastBudgetMs);
        print("person history: run (opens the list of all persons)", personRun, FastBudgetMs);
        print("person history: another person chosen", personMove, FastBudgetMs);
    }

    PaintCounter paints;
    progress->installEventFilter(&paints);
    LoopWatch loop;
    std::printf("counting reports:\n");
    for (ReportsTab::Item item : {ReportsTab::TimesLent, ReportsTab::SeveralCopies}) {
        const bool times = item == ReportsTab::TimesLent;
        // The first run on a library makes what the report needs once (on a
        // server the index of the title pairs): timed on its own.
        loop.start();
        const double first = runItem(item);
        loop.stop();
        std::printf("  %-52s %7.1f ms  (largest pause of the event loop %lld ms)\n",
                    times ? "how often lent, first run" : "titles held more than once, first run",
                    first, static_cast<long long>(loop.largest));
        Timings t;
        qint64 largestPause = loop.largest;
        int fewestPaints = -1, secondStarts = 0, refused = 0;
        for (int i = 0; i < runs; ++i) {
            // A second start while counting, as a click would come: it must
            // do nothing.
            QTimer::singleShot(30, [&] {
                if (!tab->isRunning())
                    return;
                ++secondStarts;
                start->click();
                tab->startQuery();
                if (!start->isEnabled() && tab->isRunning())
                    ++refused;
            });
            paints.paints = 0;
            loop.start();
            t.add(runItem(item));
            loop.stop();
            largestPause = std::max(largestPause, loop.largest);
            fewestPaints = fewestPaints < 0 ? paints.paints : std::min(fewestPaints, paints.paints);
        }
        print(times ? "how often lent" : "titles held more than once", t, SlowBudgetMs);
        std::printf("    %d rows; largest pause of the event loop %lld ms%s; progress bar "
                    "painted at least %d times per run; second start refused %d of %d times\n",
                    result->rowCount() - 1, static_cast<long long>(largestPause),
                    largestPause <= FrozenBudgetMs ? " (within budget)" : " (OVER BUDGET)",
                    fewestPaints, refused, secondStarts);

        // The counts against the whole library counted another way.
        QHash<QString, int> expected;
        if (times) {
            QSqlQuery q = db.query(
                QStringLiteral("SELECT ObjektID, count(*) FROM Transaktionen GROUP BY ObjektID;"));
            while (q.next())
                expected.insert(q.value(0).toString(), q.value(1).toInt());
        } else {
            QSqlQuery q = db.query(QStringLiteral("SELECT Titel FROM Objekte;"));
            while (q.next())
                if (!q.value(0).isNull())
                    expected[TextCompare::fold(q.value(0).toString())] += 1;
        }
        int wrong = 0, previous = INT_MAX, unordered = 0;
        const int countColumn = times ? 6 : 3;
        for (int r = 1; r < result->rowCount(); ++r) {
            const QString key = times ? result->cell(1, r) : TextCompare::fold(result->cell(1, r));
            const int n = result->cell(countColumn, r).toInt();
            if (expected.value(key) != n)
                ++wrong;
            if (n > previous)
                ++unordered;
            previous = n;
        }
        std::printf("    counts checked: %d wrong, %d out of order\n", wrong, unordered);
    }
    if (messages.count() != messagesBefore)
        std::fprintf(stderr, "the reports showed %d messages\n", messages.count() - messagesBefore);
    return 0;
}
