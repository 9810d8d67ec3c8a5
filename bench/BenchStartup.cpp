// lesarie-bench-startup: measures the program's start-up on a library.
//
//   lesarie-bench-startup <folder with Lesarie_DB.mdb> [--runs N] [--lists]
//                         [--update-host hang|drop|refuse] [--server]
//
// Each run is a process of its own (the tool starts itself again), so the
// peak memory of one run is not inflated by the runs before it. A run builds
// the main window with silent services and shows it, which runs the whole
// start-up (INI file, settings, connection, version check, all lists); the
// time is taken from the construction of the window until show() returns
// with start-up complete; then how long the check of every page of the file,
// which runs beside the lists, goes on after that. --lists adds one run that opens the lists one by
// one and reports each list's time and memory. --server first moves the
// library into a database of its own on the PostgreSQL server of the PG*
// variables and starts the program on that.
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
#include "Reachability.h"
#include "SilentMessages.h"
#include "SilentShell.h"
#include "SqlBackend.h"
#include "TLesarieForm.h"
#include "TfrmLesarieUpdate.h"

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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
constexpr char UpdateHostOption[] = "--update-host";
constexpr char ControlFilePath[] = "/update/lesarie-update.ini";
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

// The update host of a run, on 127.0.0.1. "hang": a listening socket that
// is never served; the kernel completes each connection, and nothing is ever
// answered. "drop": a socket with a full accept queue, so the kernel drops
// further connection attempts, as a firewall that drops packets does.
// "refuse": a port on which nothing listens.
class UpdateHost
{
public:
    explicit UpdateHost(const QByteArray& mode)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        const int backlog = mode == "drop" ? 0 : 64;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        if (mode == "refuse") {
            ::close(m_fd); // the port stays free: connections are refused
            m_fd = -1;
            return;
        }
        if (::listen(m_fd, backlog) != 0) {
            m_port = 0;
            return;
        }
        if (mode == "drop") {
            for (int i = 0; i < 3; ++i) {
                const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
                m_fillers.push_back(c);
            }
            usleep(50000);
        }
    }
    ~UpdateHost()
    {
        for (int c : m_fillers)
            ::close(c);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
};

// One measured start-up in this process. Prints a line for the reader and a
// result line for the parent.
int oneRun(int argc, char** argv, const QString& libraryFolder, const QByteArray& updateMode,
           const QElapsedTimer& sinceMain)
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
    // The update check goes to 127.0.0.1 only, never to the maker's server.
    const UpdateHost updateHost(updateMode);
    if (updateHost.port() == 0) {
        std::fprintf(stderr, "cannot set up the update host on 127.0.0.1\n");
        return 1;
    }
    const QString iniPath = appData.path() + QStringLiteral("/DieLesarie/") +
                            QFileInfo(QCoreApplication::applicationFilePath()).fileName() +
                            QStringLiteral(".ini");
    IniFile(iniPath).update([&](IniDocument& d) {
        const QString host = QStringLiteral("127.0.0.1:%1").arg(updateHost.port());
        writeKey(d, IniKeys::UpdateServer, host);
        writeKey(d, IniKeys::UpdateSteuerdatei,
                 QStringLiteral("http://") + host + QLatin1String(ControlFilePath));
    });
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

    // The update host's test runs in the background from start-up's
    // settings on; whether it was still running when start-up completed.
    auto* update = form->findChild<TfrmLesarieUpdate*>();
    const bool testPending = update && update->Ping1()->isRunning();
    qint64 tested = -1;
    int replies = -1;
    if (update)
        QObject::connect(update, &TfrmLesarieUpdate::reachabilityTested, update, [&](int r) {
            tested = timer.nsecsElapsed();
            replies = r;
        });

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
    // The check of every page of the file runs beside the lists; changes
    // wait for it. It used to run before the lists, inside start-up.
    const bool checking = form->fileCheckRunning();
    while (form->fileCheckRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const qint64 checked = timer.nsecsElapsed();
    if (checking)
        std::printf("  file check beside the lists passed %.1f ms after start-up complete; "
                    "changes possible from then on\n",
                    ms(checked - started));
    // Wait for the update host's answer (at most its 4-second time-out).
    QElapsedTimer waited;
    waited.start();
    while (update && tested < 0 && waited.elapsed() < 6000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("  update host \"%s\" on 127.0.0.1:%u: test %s at start-up complete; "
                "%s\n",
                updateMode.constData(), unsigned(updateHost.port()),
                !update       ? "not created"
                : testPending ? "still running"
                              : "already answered",
                tested < 0 ? "no answer within 6 s"
                           : qPrintable(QStringLiteral("answered %1 ms after the window was "
                                                       "built began (%2)")
                                            .arg(ms(tested), 0, 'f', 0)
                                            .arg(replies > 0 ? QStringLiteral("reachable")
                                                             : QStringLiteral("unreachable"))));
    std::printf("%s %.3f %.3f\n", ResultTag, ms(started), peak);
    std::fflush(stdout);
    return 0;
}

// Reads every row of a statement into a row store through the backend
// alone: the cost of the query itself, without building the list.
double rawQueryMs(Database& db, const QString& sql)
{
    QElapsedTimer t;
    t.start();
    std::vector<SqlBackend::Column> columns;
    RowStore rows;
    try {
        db.sqlBackend().fetch(sql, {}, columns, rows);
    } catch (const DbError&) {
        return -1.0;
    }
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
                 "       [--update-host hang|drop|refuse] [--server]\n"
                 "  Measures the start-up of the program on that library, one process per\n"
                 "  run (default 3 runs); --lists also times each list of start-up.\n"
                 "  --server: on a copy of the library on the PostgreSQL server that the\n"
                 "  PG* variables name (this machine only).\n"
                 "  --update-host: the update host on 127.0.0.1 accepts and never answers\n"
                 "  (hang, default), drops connection attempts (drop) or refuses them.\n",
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

    if (argc == 4 && std::strcmp(argv[1], OneRunOption) == 0)
        return oneRun(argc, argv, withSlash(QString::fromLocal8Bit(argv[2])), argv[3], sinceMain);
    if (argc == 3 && std::strcmp(argv[1], ListsRunOption) == 0)
        return listsRun(argc, argv, withSlash(QString::fromLocal8Bit(argv[2])));

    QCoreApplication app(argc, argv);
    QString folder;
    int runs = 3;
    bool detail = false;
    bool server = false;
    QByteArray updateMode = "hang";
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
        } else if (a == QLatin1String("--server")) {
            server = true;
        } else if (a == QLatin1String(UpdateHostOption)) {
            updateMode = i + 1 < args.size() ? args.at(++i).toLatin1() : QByteArray();
            if (updateMode != "hang" && updateMode != "drop" && updateMode != "refuse") {
                std::fprintf(stderr, "%s: --update-host needs hang, drop or refuse\n", argv[0]);
                return 2;
            }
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

    if (server && detail) {
        std::fprintf(stderr, "%s: --lists times the lists of the file; not with --server\n",
                     argv[0]);
        return 2;
    }
    // The runs' INI files name the server database (writeBenchIni()).
    BenchServerLibrary onServer;
    if (server && !onServer.create(folder + QLatin1String(Database::FileName)))
        return 1;

    std::printf("library %s%s%s, %d run%s, platform %s, update host on 127.0.0.1: %s\n",
                qPrintable(folder), Database::FileName, server ? " on the server" : "", runs,
                runs == 1 ? "" : "s", qgetenv("QT_QPA_PLATFORM").constData(),
                updateMode.constData());
    std::fflush(stdout);
    std::vector<double> times, peaks;
    for (int r = 0; r < runs; ++r) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QLatin1String(OneRunOption), folder, QString::fromLatin1(updateMode)});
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
