// lesarie-bench-startup: measures the program's start-up on a library.
//
//   lesarie-bench-startup <folder with Lesarie_DB.mdb> [--runs N] [--lists]
//
// Each run is a process of its own (the tool starts itself again), so the
// peak memory of one run is not inflated by the runs before it. A run builds
// the main window with silent services and shows it, which runs the whole
// start-up (INI file, settings, connection, version check, all lists); the
// time is taken from the construction of the window until show() returns
// with start-up complete. --lists adds one run that opens the lists one by
// one and reports each list's time and memory.
//
// The library is opened as the program opens it, read-write; use a copy or a
// generated library (lesarie-generate).

#include "BenchSupport.h"
#include "DataSet.h"
#include "Database.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "LesarieApplication.h"
#include "LibraryLists.h"
#include "ListStatements.h"
#include "ProgramWindows.h"
#include "SilentMessages.h"
#include "SilentShell.h"
#include "TLesarieForm.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#ifndef LESARIE_DATA_DIR
#define LESARIE_DATA_DIR "data"
#endif

namespace {

constexpr char OneRunOption[] = "--one-run";
constexpr char ListsRunOption[] = "--lists-run";
constexpr char ResultTag[] = "RESULT";

// Budget on the reference machine (2 cores) for 100,000 books, 10,000
// persons and 300,000 loans.
constexpr double BudgetMs = 1500.0;
constexpr double BudgetMb = 250.0;

double peakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0; // kilobytes on Linux
}

double currentRssMb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0.0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    if (parts.size() < 2)
        return 0.0;
    return double(parts.at(1).toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

QString withSlash(QString folder)
{
    folder = QDir(folder).absolutePath();
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// One measured start-up in this process. Prints a line for the reader and a
// result line for the parent.
int oneRun(int argc, char** argv, const QString& libraryFolder, const QElapsedTimer& sinceMain)
{
    QTemporaryDir appData;
    if (!appData.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    qputenv("APPDATA", QFile::encodeName(appData.path()));
    // Qt wants a private runtime folder; the temporary folder is one (0700).
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(appData.path()));

    LesarieApplication app(argc, argv);
    SilentMessages messages;
    SilentShell shell;
    app.setMessages(&messages);
    if (!writeBenchIni(appData.path(), libraryFolder, 1)) {
        std::fprintf(stderr, "cannot write the INI file into %s\n", qPrintable(appData.path()));
        return 1;
    }
    const double rssBefore = currentRssMb();

    QElapsedTimer timer;
    timer.start();
    auto form = std::make_unique<TLesarieForm>(Services{messages, shell}, SplashHooks{});
    // The working areas and windows, as the program entry builds them.
    ProgramWindows windows(*form);
    const qint64 constructed = timer.nsecsElapsed();
    int endCode = -1;
    form->setEndProgram([&endCode](int code) { endCode = code; });
    form->show(); // runs FormShow()
    const qint64 started = timer.nsecsElapsed();
    const qint64 startedSinceMain = sinceMain.nsecsElapsed();
    const double peak = peakRssMb();
    const bool complete = form->startupResult() == TLesarieForm::StartupResult::Complete;

    // What follows start-up in the program: layout and the first painting.
    QCoreApplication::processEvents();
    const qint64 painted = timer.nsecsElapsed();
    const double peakPainted = peakRssMb();

    if (!complete) {
        std::fprintf(stderr, "start-up did not complete (%s)\n",
                     endCode >= 0 ? "the program was ended" : "the lists are not open");
        return 1;
    }
    LibraryLists& l = form->lists();
    std::printf("  start-up %7.1f ms (window %.1f ms, FormShow %.1f ms), then first paint "
                "%.1f ms; %.1f ms from main() to start-up complete; peak RSS %.1f MB (%.1f MB "
                "after painting, "
                "%.1f MB before the window); %d books, %d lendable, %d persons\n",
                ms(started), ms(constructed), ms(started - constructed), ms(painted - started),
                ms(startedSinceMain), peak, peakPainted, rssBefore,
                l.ADODataSet_Objekte->recordCount(), l.ADODataSet_ObjekteAnzeigen->recordCount(),
                l.ADODataSet_Personen->recordCount());
    std::printf("%s %.3f %.3f\n", ResultTag, ms(started), peak);
    std::fflush(stdout);
    return 0;
}

// Reads every row of a statement with SQLite alone: the cost of the query
// itself, without building the list.
double rawQueryMs(Database& db, const QString& sql)
{
    QElapsedTimer t;
    t.start();
    sqlite3_stmt* st = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(db.handle(), utf8.constData(), int(utf8.size()), &st, nullptr) !=
        SQLITE_OK)
        return -1.0;
    std::size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0, n = sqlite3_column_count(st); i < n; ++i)
            bytes += std::size_t(sqlite3_column_bytes(st, i));
    }
    sqlite3_finalize(st);
    (void)bytes;
    return ms(t.nsecsElapsed());
}

// The lists of start-up opened one by one, each with its time and the memory
// it holds.
int listsRun(int argc, char** argv, const QString& libraryFolder)
{
    QCoreApplication app(argc, argv);
    Database db;
    db.setConnectionString(Database::connectionString(libraryFolder));
    LibraryLists lists(db);
    try {
        QElapsedTimer t;
        t.start();
        db.open();
        std::printf("  connection %.1f ms\n", ms(t.nsecsElapsed()));
        lists.prepareStatements();
        const std::pair<const char*, DataSet*> order[] = {
            {"ADODataSet_Objekte", lists.ADODataSet_Objekte},
            {"ADODataSet_Genre", lists.ADODataSet_Genre},
            {"ADODataSet_Buchtyp", lists.ADODataSet_Buchtyp},
            {"ADODataSet_Ausleihtyp", lists.ADODataSet_Ausleihtyp},
            {"ADODataSet_Personen", lists.ADODataSet_Personen},
            {"ADODataSet_PersonenAnzeige", lists.ADODataSet_PersonenAnzeige},
            {"ADODataSet_ObjekteAnzeigen", lists.ADODataSet_ObjekteAnzeigen},
            {"ADODataSet_AutoPersonenAnzeigen", lists.ADODataSet_AutoPersonenAnzeigen},
        };
        double total = 0.0;
        for (const auto& [name, list] : order) {
            const double before = currentRssMb();
            t.restart();
            list->open();
            const double open = ms(t.nsecsElapsed());
            const double grown = currentRssMb() - before;
            total += open;
            const double query = rawQueryMs(db, list->statement());
            std::printf("  %-32s %7d rows  open %7.1f ms (query alone %6.1f ms)  +%.1f MB\n", name,
                        list->recordCount(), open, query, grown);
        }
        std::printf("  all lists %.1f ms, peak RSS %.1f MB\n", total, peakRssMb());
        // How much of the book list's query is its sort.
        std::printf("  book list query without ORDER BY: %.1f ms\n",
                    rawQueryMs(db, QString::fromUtf8(ListStatements::Objekte) + QLatin1Char(';')));
    } catch (const DbError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s <folder with Lesarie_DB.mdb> [--runs N] [--lists]\n"
                 "  Measures the start-up of the program on that library, one process per\n"
                 "  run (default 3 runs); --lists also times each list of start-up.\n",
                 program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QElapsedTimer sinceMain;
    sinceMain.start();
    // Before any application object: the window is never put on a screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    if (argc == 3 && std::strcmp(argv[1], OneRunOption) == 0)
        return oneRun(argc, argv, withSlash(QString::fromLocal8Bit(argv[2])), sinceMain);
    if (argc == 3 && std::strcmp(argv[1], ListsRunOption) == 0)
        return listsRun(argc, argv, withSlash(QString::fromLocal8Bit(argv[2])));

    QCoreApplication app(argc, argv);
    QString folder;
    int runs = 3;
    bool detail = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--runs")) {
            bool ok = false;
            if (i + 1 < args.size())
                runs = args.at(++i).toInt(&ok);
            if (!ok || runs < 1 || runs > 100) {
                std::fprintf(stderr, "%s: --runs needs a number from 1 to 100\n", argv[0]);
                return 2;
            }
        } else if (a == QLatin1String("--lists")) {
            detail = true;
        } else if (a.startsWith(QLatin1String("--")) || !folder.isEmpty()) {
            return usage(argv[0]);
        } else {
            folder = a;
        }
    }
    if (folder.isEmpty())
        return usage(argv[0]);
    folder = withSlash(folder);
    if (!QFileInfo(folder + QLatin1String(Database::FileName)).isFile()) {
        std::fprintf(stderr, "%s: there is no %s in %s\n", argv[0], Database::FileName,
                     qPrintable(folder));
        return 1;
    }

    std::printf("library %s%s, %d run%s, platform %s\n", qPrintable(folder), Database::FileName,
                runs, runs == 1 ? "" : "s", qgetenv("QT_QPA_PLATFORM").constData());
    std::fflush(stdout);
    std::vector<double> times, peaks;
    for (int r = 0; r < runs; ++r) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QLatin1String(OneRunOption), folder});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit ||
            child.exitCode() != 0) {
            std::fputs(child.readAllStandardOutput().constData(), stdout);
            std::fprintf(stderr, "%s: run %d failed\n", argv[0], r + 1);
            return 1;
        }
        const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
        for (const QByteArray& line : lines) {
            if (line.startsWith(ResultTag)) {
                const QList<QByteArray> f = line.split(' ');
                if (f.size() == 3) {
                    times.push_back(f.at(1).toDouble());
                    peaks.push_back(f.at(2).toDouble());
                }
            } else if (!line.isEmpty()) {
                std::printf("run %d:%s\n", r + 1, line.constData() + 1);
            }
        }
        std::fflush(stdout);
    }
    if (times.size() != std::size_t(runs)) {
        std::fprintf(stderr, "%s: a run gave no result\n", argv[0]);
        return 1;
    }

    const double t = median(times);
    const double peak = *std::max_element(peaks.begin(), peaks.end());
    std::printf("start-up: %.0f ms (median of %d), peak RSS: %.0f MB\n", t, runs, peak);
    std::printf("budget for 100,000 books, 10,000 persons, 300,000 loans on 2 cores "
                "(%.0f ms, %.0f MB): %s\n",
                BudgetMs, BudgetMb, t <= BudgetMs && peak <= BudgetMb ? "met" : "MISSED");

    if (detail) {
        std::printf("lists, opened one by one in a fresh process:\n");
        std::fflush(stdout);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QLatin1String(ListsRunOption), folder});
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            return 1;
    }
    return 0;
}
