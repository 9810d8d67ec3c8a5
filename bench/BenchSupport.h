#pragma once

// What the benchmarks share: timing figures, the INI file of a benchmark run,
// a snapshot copy of a library, and finding the window's controls.

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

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
};

// Reads the arguments and makes the copy. Answers 0, or the exit code after
// the message (2: wrong arguments, then `usage` is printed).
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
