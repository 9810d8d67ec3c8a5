#pragma once

#include "Database.h"

#include <QList>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class QThread;

// The two counting reports ("Wie oft ausgeliehen", "Mehr als einmal
// vorhanden"), each one statement over the whole catalogue that counts in
// the database, with the rows the report shows: the cells as the result grid
// holds them (title row, then one row per book or title pair, column 0 the
// empty indicator column), sorted by their count, largest first, rows of
// equal counts in the order of the list.
//
// A run goes on a connection of its own, opened read-only on the same file
// or server, on a thread of its own, so that the window goes on meanwhile.
// The run can be called off ("Abbruch"): between two rows at the latest, on a
// server at once (the server is asked to cancel the statement).
namespace CountStatement {

enum class Report { TimesLent, SeveralCopies };

// The statement of a report on the backend of `db`.
QString statement(const Database& db, Report report);
// The grid column that holds the count.
int countColumn(Report report);
// The titles of the grid's columns.
QStringList titles(Report report);

} // namespace CountStatement

class CountRun : public QObject
{
    Q_OBJECT
public:
    struct Outcome
    {
        QList<QStringList> cells;   // title row and data rows, sorted
        bool empty = true;          // the statement found no row
        QString error;              // the database's text; empty when it went well
        bool failedAtStart = false; // the statement failed before its first row
        bool cancelled = false;
    };

    // A run of `report` on the library that `library` has open.
    CountRun(const Database& library, CountStatement::Report report, QObject* parent = nullptr);
    // Waits for the run's thread to end.
    ~CountRun() override;

    // Starts the run's thread; finished() tells when it is done.
    void start();
    // Calls the run off. On a server the statement is cancelled through
    // `library`, the connection of the user-interface thread.
    void cancel(Database& library);
    bool isDone() const { return m_done.load(); }

    // How far the run has come, out of total; a total of 0 while the
    // statement is still counting before its first row.
    int done() const { return m_rowsDone.load(); }
    int total() const { return m_rowsTotal.load(); }

    // Only after finished(); the run keeps nothing of it.
    Outcome takeOutcome() { return std::move(m_outcome); }

    // Holds the statement, once the run's connection is open, until
    // proceed(); underWay() tells when it waits. A test does its work there,
    // with the run under way.
    void holdBeforeStatement() { m_hold = true; }
    void proceed() { m_gate.release(); }
    // On a server: the process of the run's connection, once it is open.
    qlonglong serverPid() const { return m_serverPid.load(); }

Q_SIGNALS:
    void underWay();
    void finished();

private:
    void work();

    CountStatement::Report m_report;
    Database::Backend m_backend;
    QString m_connectionString;
    ServerSettings m_server;
    bool m_hold = false;
    QSemaphore m_gate;

    QThread* m_thread = nullptr;
    Outcome m_outcome;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_done{false};
    std::atomic<int> m_rowsDone{0};
    std::atomic<int> m_rowsTotal{0};
    std::atomic<qlonglong> m_serverPid{0};
};
