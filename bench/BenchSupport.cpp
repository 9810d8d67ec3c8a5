/*
 * Gives the benchmarks their timing arithmetic, a working copy of a library file and, on request,
 * a short-lived PostgreSQL database with the same content. With a working copy,
 * prepareLibraryCopy() runs first, then moveOntoServerIfAsked(), then LibraryCopy::connect(). The
 * name of the server database is shared through the environment variable BenchDatabaseVariable:
 * create() sets it after a successful move, writeBenchIni() and openBenchLibrary() read it, and
 * the destructor of BenchServerLibrary clears it. Child processes inherit it, so they reach the
 * same database.
 */
#include "BenchSupport.h"

#include "AppEnvironment.h"
#include "Database.h"
#include "FileConnection.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "LibraryTransfer.h"
#include "SchemaVersion.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <algorithm>

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// Takes its own copy, so sorting leaves the caller's order alone. 3, 1, 2 gives 2; 4, 1, 3, 2
// gives (2 + 3) / 2 = 2.5; no values give 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double maximum(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

namespace {

// The server of the PG* variables, or an empty host for libpq's default
// socket.
ServerSettings benchServer(const QString& database)
{
    ServerSettings s;
    s.host = qEnvironmentVariable("PGHOST");
    // An unset or non-numeric PGPORT gives 0, which the users of these settings here treat as "no
    // port named".
    s.port = qEnvironmentVariableIntValue("PGPORT");
    s.user = qEnvironmentVariable("PGUSER");
    s.name = database;
    return s;
}

// Compares text only and looks up no names, so this machine's own host name is not accepted. An
// empty host or a path starting with a slash means a local socket to libpq.
bool onThisMachine(const QString& host)
{
    return host.isEmpty() || host.startsWith(QLatin1Char('/')) ||
           host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
           host == QLatin1String("localhost");
}

// One statement on the server's maintenance database "postgres".
bool onMaintenanceDatabase(const QString& sql, QString* error)
{
    const QString name = QStringLiteral("bench-admin");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        const ServerSettings s = benchServer(QStringLiteral("postgres"));
        db.setHostName(s.host);
        // -1 is Qt's value for the driver's default port.
        db.setPort(s.port > 0 ? s.port : -1);
        db.setUserName(s.user);
        db.setDatabaseName(s.name);
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(sql); // CREATE and DROP DATABASE cannot be prepared
            if (!ok)
                *error = q.lastError().text();
        } else {
            *error = db.lastError().text();
        }
        db.close();
    }
    // The block above has already destroyed the connection object and the query; Qt requires that
    // before a connection is removed by name.
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

// Drops the database only if create() got as far as creating it. FORCE ends sessions still
// connected, which would otherwise make the server refuse the DROP.
BenchServerLibrary::~BenchServerLibrary()
{
    if (!m_created)
        return;
    QString error;
    if (!onMaintenanceDatabase(
            QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE);").arg(m_server.name), &error))
        std::fprintf(stderr, "cannot drop the benchmark database %s: %s\n",
                     qPrintable(m_server.name), qPrintable(error));
    qunsetenv(BenchDatabaseVariable);
}

// The database name is 14 characters of prefix plus 32 hexadecimal digits: 46 in all, below
// PostgreSQL's limit of 63 bytes, and valid without quotes.
bool BenchServerLibrary::create(const QString& sourceFile)
{
    const QString host = qEnvironmentVariable("PGHOST");
    if (!onThisMachine(host)) {
        std::fprintf(stderr,
                     "--server uses only a PostgreSQL server on this machine; PGHOST is %s\n",
                     qPrintable(host));
        return false;
    }
    // A name of the benchmark's own making: no outside text reaches the
    // statement.
    m_server =
        benchServer(QStringLiteral("lesarie_bench_") + QUuid::createUuid().toString(QUuid::Id128));
    QString error;
    // PostgreSQL accepts an encoding that differs from its default template's only when copying
    // template0.
    if (!onMaintenanceDatabase(
            QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8' TEMPLATE template0;")
                .arg(m_server.name),
            &error)) {
        std::fprintf(stderr, "cannot create a database on the server: %s\n", qPrintable(error));
        return false;
    }
    // Set before the move, so that a failed move still has its database dropped by the destructor.
    m_created = true;
    QElapsedTimer t;
    t.start();
    const LibraryTransfer::Result moved = LibraryTransfer::moveToServer(
        sourceFile, m_server,
        SchemaVersion::programVersionNumber(AppEnvironment::programFileVersion()));
    if (!moved.ok) {
        std::fprintf(stderr, "cannot move %s onto the server: %s\n", qPrintable(sourceFile),
                     qPrintable(moved.message));
        return false;
    }
    m_moveMs = ms(t.nsecsElapsed());
    qputenv(BenchDatabaseVariable, m_server.name.toUtf8());
    std::printf("library moved onto the server (database %s) in %.0f ms\n",
                qPrintable(m_server.name), m_moveMs);
    std::fflush(stdout);
    return true;
}

bool writeBenchIni(const QString& appData, const QString& libraryFolder, int bookingMode)
{
    const QString folder = appData + QStringLiteral("/DieLesarie");
    if (!QDir().mkpath(folder))
        return false;
    // The INI file is named after the running executable. oneRun() in BenchStartup.cpp builds the
    // same path to add its update host, so the two must change together.
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    IniDocument ini =
        IniDocument::load(QStringLiteral(LESARIE_DATA_DIR) + QStringLiteral("/Vorlage.ini"));
    writeKey(ini, IniKeys::DatenbankPfad, libraryFolder);
    writeKey(ini, IniKeys::Buchungsmodus, bookingMode);
    if (qEnvironmentVariableIsSet(BenchDatabaseVariable)) {
        const ServerSettings s = benchServer(qEnvironmentVariable(BenchDatabaseVariable));
        writeKey(ini, IniKeys::DatenbankArt,
                 QString::fromLatin1(DatabaseServer::BackendPostgreSQL));
        writeKey(ini, IniKeys::DatenbankName, s.name);
        // An empty host or user and a port of 0 are not written; the template's entries then
        // stand.
        if (!s.host.isEmpty())
            writeKey(ini, IniKeys::DatenbankServer, s.host);
        if (s.port > 0)
            writeKey(ini, IniKeys::DatenbankPort, s.port);
        if (!s.user.isEmpty())
            writeKey(ini, IniKeys::DatenbankBenutzer, s.user);
    }
    return ini.save(folder + QLatin1Char('/') + name + QStringLiteral(".ini"));
}

void openBenchLibrary(Database& db, const QString& folder)
{
    if (qEnvironmentVariableIsSet(BenchDatabaseVariable))
        db.setServer(benchServer(qEnvironmentVariable(BenchDatabaseVariable)));
    else
        db.setConnectionString(Database::connectionString(folder));
    db.open();
}

bool copyLibrary(const QString& from, const QString& to)
{
    FileConnection src(from, FileConnection::Mode::ReadOnly);
    FileConnection dst(to, FileConnection::Mode::Create);
    return src.isOpen() && dst.isOpen() && src.copyPagesInto(dst, -1, {}).ok();
}

// Returns 0 when the copy is ready, 1 when a file or folder fails and 2 for wrong arguments. Call
// it before creating an application object, because Qt reads the platform variable at that point.
int prepareLibraryCopy(int argc, char** argv, int defaultRuns, int maxRuns, const char* usage,
                       LibraryCopy& copy)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    auto wrongArguments = [&] {
        std::fprintf(stderr, "usage: %s <folder with Lesarie_DB.mdb> [--runs N] [--server]\n%s",
                     argv[0], usage);
        return 2;
    };
    QString source;
    bool server = false;
    copy.runs = defaultRuns;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--server")) {
            server = true;
        } else if (a == QLatin1String("--runs") && i + 1 < argc) {
            // Text that is no number becomes 0 and is rejected by the range check. A final --runs
            // without a value misses this branch and ends in the usage text below.
            copy.runs = QString::fromLocal8Bit(argv[++i]).toInt();
            if (copy.runs < 1 || copy.runs > maxRuns)
                return wrongArguments();
        } else if (a.startsWith(QLatin1String("--")) || !source.isEmpty()) {
            return wrongArguments();
        } else {
            source = a;
        }
    }
    if (source.isEmpty())
        return wrongArguments();
    copy.sourceFile = QDir(source).filePath(QLatin1String(Database::FileName));
    if (!QFileInfo(copy.sourceFile).isFile()) {
        std::fprintf(stderr, "%s: there is no %s in %s\n", argv[0], Database::FileName,
                     qPrintable(source));
        return 1;
    }
    if (!copy.work.isValid())
        return 1;
    copy.folder = copy.work.path() + QLatin1Char('/');
    if (!copyLibrary(copy.sourceFile, copy.folder + QLatin1String(Database::FileName))) {
        std::fprintf(stderr, "cannot copy the library into %s\n", qPrintable(copy.folder));
        return 1;
    }
    qputenv("APPDATA", QFile::encodeName(copy.work.path()));
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(copy.work.path()));
    // Only noted here; the database is created later by moveOntoServerIfAsked().
    copy.wantsServer = server;
    return 0;
}

// Goes by the server member, not the environment variable, and leaves opening to the caller.
// Before moveOntoServerIfAsked() it always selects the file.
void LibraryCopy::connect(Database& db) const
{
    if (server)
        db.setServer(server->server());
    else
        db.setConnectionString(Database::connectionString(folder));
}

// Removes the first such option and its value: "prog --size 5 dir" becomes "prog dir" and returns
// "5". Without a following value nothing is removed and the result is a null string. Options
// unknown to prepareLibraryCopy() must be taken out this way first, since it rejects them.
QString takeOption(std::vector<char*>& args, const char* name)
{
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (qstrcmp(args[i], name) == 0) {
            const QString value = QString::fromLocal8Bit(args[i + 1]);
            args.erase(args.begin() + std::ptrdiff_t(i), args.begin() + std::ptrdiff_t(i) + 2);
            return value;
        }
    }
    return {};
}

// Moves the working copy, not the source library. After false the caller must stop, because server
// is already set and connect() would use it.
bool LibraryCopy::moveOntoServerIfAsked()
{
    if (!wantsServer)
        return true;
    server = std::make_unique<BenchServerLibrary>();
    return server->create(folder + QLatin1String(Database::FileName));
}
