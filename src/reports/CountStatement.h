#pragma once

#include "Database.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class GridRows;
class QThread;

// The two counting reports ("Wie oft ausgeliehen", "Mehr als einmal
// vorhanden"), counted over the whole catalogue at once, with the rows the
// report shows: the cells as the result grid shows them (title row, then one
// row per book or title pair, column 0 the empty indicator column), sorted
// by their count, largest first, rows of equal counts in the order of the
// list (the book key; the title pairs as the program compares text).
//
// A run goes on connections of its own, opened read-only on the same file or
// server, on threads of their own, so that the window goes on meanwhile. The
// catalogue is read in ranges of book keys side by side; the rows of a
// million books stay as the database gave them, and the grid makes the text
// of a cell when it shows it (GridRows).
//
// The run can be called off ("Abbruch"): between two ranges at the latest,
// on a server at once (the server is asked to cancel its statements).
namespace CountStatement {

enum class Report { TimesLent, SeveralCopies };

// The grid column that holds the count.
int countColumn(Report report);
// The titles of the grid's columns.
QStringList titles(Report report);

// Book keys per range that one connection reads at a time; a test makes
// them few, so that a small library is read in many ranges. 0 restores the
// program's own.
void setKeysPerRange(qint64 keys);

} // namespace CountStatement

class CountRun : public QObject
{
    Q_OBJECT
public:
    struct Outcome
    {
        QStringList titles;
        std::shared_ptr<const GridRows> rows; // sorted; null when there is none
        bool empty = true;                    // no row was found
        QString error;                        // the database's text; empty when it went well
        bool failedAtStart = false;           // no row could be counted
        bool cancelled = false;
    };

    // A run of `report` on the library that `library` has open.
    CountRun(const Database& library, CountStatement::Report report, QObject* parent = nullptr);
    // Waits for the run's threads to end.
    ~CountRun() override;

    // Starts the run's thread; finished() tells when it is done.
    void start();
    // Calls the run off. On a server the statements are cancelled through
    // `library`, the connection of the user-interface thread.
    void cancel(Database& library);
    bool isDone() const { return m_done.load(); }

    // How far the run has come, out of total; a total of 0 while it has not
    // yet begun to count.
    int done() const { return m_rowsDone.load(); }
    int total() const { return m_rowsTotal.load(); }

    // Only after finished(); the run keeps nothing of it.
    Outcome takeOutcome() { return std::move(m_outcome); }

    // Holds the statements, once the run's first connection is open, until
    // proceed(); underWay() tells when it waits. A test does its work there,
    // with the run under way. `midWay`: holds instead once the first range of
    // books is read (the rest not yet).
    void holdBeforeStatement(bool midWay = false)
    {
        m_hold = true;
        m_holdMidWay = midWay;
    }
    void proceed() { m_gate.release(); }
    // On a server: the process of the run's first connection, once it is open.
    qlonglong serverPid() const { return m_serverPid.load(); }

Q_SIGNALS:
    void underWay();
    void finished();

private:
    struct Work;
    void work();
    qlonglong openConnection(Database& db);
    void registerPid(qlonglong pid);
    void closeConnection(Database& db, qlonglong pid);
    void countTimesLent(Database& first, Work& w);
    void countSeveralCopies(Database& first, Work& w);
    void runRanges(Database& first, Work& w);
    // Splits the book keys there are into ranges and runs them; where there
    // is no book, `rangeStatement` still runs once, on an empty range.
    void runKeyRanges(Database& first, Work& w, const char* rangeStatement);
    void waitAtGate(bool midWay = false);
    // The rows read, as the grid shows them, sorted by their count.
    std::shared_ptr<GridRows> build(Database& db, Work& w, qint64 emptyTitles);

    CountStatement::Report m_report;
    Database::Backend m_backend;
    QString m_connectionString;
    ServerSettings m_server;
    bool m_hold = false;
    bool m_holdMidWay = false;
    QSemaphore m_gate;
    std::atomic<bool> m_atGate{false};

    QThread* m_thread = nullptr;
    Outcome m_outcome;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_done{false};
    std::atomic<int> m_rowsDone{0};
    std::atomic<int> m_rowsTotal{0};
    std::atomic<qlonglong> m_serverPid{0};
    QMutex m_pidsLock;
    QList<qlonglong> m_pids; // every connection of the run on a server
};
