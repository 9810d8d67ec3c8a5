#pragma once

// What the benchmarks share: timing figures, the INI file of a benchmark run,
// a snapshot copy of a library, and finding the window's controls.

#include "DatabaseServer.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

class Database;

double ms(qint64 ns);
double median(std::vector<double> values);
double maximum(const std::vector<double>& values);

// The times of one measurement, in milliseconds.
struct Timings
{
    std::vector<double> values;
    void add(double t) { values.push_back(t); }
    double median() const { return ::median(values); }
    double max() const { return maximum(values); }
};

// Writes the INI file start-up finds in the application-data folder `appData`
// for this executable: the template's values, the library's folder and the
// booking mode (0 person-first desk, 1 book-number desk).
bool writeBenchIni(const QString& appData, const QString& libraryFolder, int bookingMode);

// "--server": the benchmark's library is a database of its own on the
// PostgreSQL server that libpq's PG* variables name, filled from the library
// file by the program's move to a server and dropped again at the end. Only a
// server on this machine is used (PGHOST a loopback address or a socket
// folder). While it lives, writeBenchIni() writes its keys instead of the
// folder, also in the benchmark's child processes (LESARIE_BENCH_DATABASE).
class BenchServerLibrary
{
public:
    BenchServerLibrary() = default;
    ~BenchServerLibrary();
    BenchServerLibrary(const BenchServerLibrary&) = delete;
    BenchServerLibrary& operator=(const BenchServerLibrary&) = delete;

    // Creates the database and moves the library file into it, and says so
    // with the time the move took; on failure a message on stderr and false.
    bool create(const QString& sourceFile);
    const ServerSettings& server() const { return m_server; }
    double moveMs() const { return m_moveMs; }

private:
    ServerSettings m_server;
    bool m_created = false;
    double m_moveMs = 0;
};

// The server database that writeBenchIni() names (set by BenchServerLibrary).
inline constexpr char BenchDatabaseVariable[] = "LESARIE_BENCH_DATABASE";

// Opens the benchmark's library on `db` without an INI file: the server
// database of BenchDatabaseVariable where it is set (also in a benchmark's
// child processes), else the file Lesarie_DB.mdb in `folder` (with its
// trailing '/'). Throws DbError.
void openBenchLibrary(Database& db, const QString& folder);

// A consistent copy of the library at `from` (SQLite's backup), so a
// benchmark's changes never reach the original.
bool copyLibrary(const QString& from, const QString& to);

// "<folder with Lesarie_DB.mdb> [--runs N]": the library a benchmark runs on,
// copied into a temporary folder that is also the application-data folder
// (APPDATA, and XDG_RUNTIME_DIR where unset), so nothing reaches the original
// or the user's settings.
struct LibraryCopy
{
    QString sourceFile; // the library named on the command line
    QString folder;     // the copy's folder, with a trailing '/'
    int runs = 0;
    QTemporaryDir work;
    bool wantsServer = false; // --server
    // With --server: the library on the server, which the INI file names.
    std::unique_ptr<BenchServerLibrary> server;

    // With --server, moves the copy onto the server; to be called once the
    // application object exists. False after a message.
    bool moveOntoServerIfAsked();
    // Points `db` at the copy: the server library with --server, else the
    // copy's file.
    void connect(Database& db) const;
};

// Takes "<name> <value>" out of the arguments (so the common reader does
// not see it) and answers the value; empty when it is not given.
QString takeOption(std::vector<char*>& args, const char* name);

// Reads the arguments ("--server" moves the copy onto the server) and makes
// the copy. Answers 0, or the exit code after the message (2: wrong
// arguments, then `usage` is printed).
int prepareLibraryCopy(int argc, char** argv, int defaultRuns, int maxRuns, const char* usage,
                       LibraryCopy& copy);

// The named control, or the end of the benchmark with a message.
template <typename T> T* childOrExit(QObject& parent, const char* name)
{
    T* w = parent.findChild<T*>(QString::fromLatin1(name));
    if (!w) {
        std::fprintf(stderr, "no widget %s\n", name);
        std::exit(1);
    }
    return w;
}
