#pragma once

#include "MabFormat.h"
#include "SqlBackend.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class Database;

// The import of read MAB records into the catalogue ("Objekte"): every
// decision is a log line, every record counts as rejected, duplicate,
// database error or inserted.
//
// A record whose number exists already is not inserted; at most the
// existing book's missing ISBN is filled in. New books get genre 9999 and
// condition 0 (both are added to the lookup tables when a library lacks
// them, or the books would not appear in the book list).
//
// Records are stored in batches: one transaction per 20,000 records or two
// seconds of work, whichever comes first, so that 100,000 books wait for the
// disk a handful of times instead of 100,000 times. Each record
// makes exactly one change (one INSERT, or one UPDATE of the ISBN), and
// SQLite undoes a failed statement by itself while the transaction goes on,
// so a failing record never takes others with it. (A savepoint per record
// would add two statements per record, which measured 3.5 s per 100,000
// records.) Some errors make SQLite drop the whole transaction (a trigger's
// RAISE(ROLLBACK), a full disk, an I/O error); the import notices that and
// does the batch again without the failing record. A log line is released
// only when the change it reports is stored, so the log never claims a book
// that a dropped batch lost.
//
// A database error on a record is logged, counted and shown in a message
// box, after which the import goes on, as long as the error belongs to the
// record (a constraint, a value the database refuses). When the database as
// a whole refuses (read-only, full, locked, damaged), every further record
// would fail the same way, so the import ends after that box and logs where
// it stopped. Stored books stay stored in every case.
//
// The import runs on the user-interface thread in slices (work()), so the
// dialog can show progress and take a click on its cancel button between
// them. The statements are SQLite's own, prepared once on the program's
// connection: through the Qt driver the same inserts take half as long again.
class MabImport
{
public:
    struct Options
    {
        // Records without a number get the next free one (BookNumbers),
        // counted among numbers of at most `numberLength` characters.
        bool autoNumbers = false;
        int numberLength = 6;
        // The start of the import; its date is the date the books are recorded.
        QDateTime now;
    };
    struct Totals
    {
        int rejected = 0;
        int duplicates = 0;
        int databaseErrors = 0;
        int inserted = 0;
        bool operator==(const Totals&) const = default;
    };

    MabImport(Database& db, const QList<MabRecord>& records, const Options& options);
    // Stores the records done so far if the import ends early.
    ~MabImport();
    MabImport(const MabImport&) = delete;
    MabImport& operator=(const MabImport&) = delete;

    // Shows one database error in a message box (the dialog's Messages).
    std::function<void(const QString&)> showError;

    // The opening log lines and the preparation of the statements.
    void start();
    // Works on the next records for about `milliseconds`.
    void work(int milliseconds);
    // Ends the import after the record in hand: stores what is done, logs
    // where it stopped and the totals.
    void cancel();

    bool finished() const { return m_finished; }
    // Records dealt with.
    int position() const { return m_position; }
    int count() const { return int(m_records.size()); }
    const Totals& totals() const { return m_totals; }
    // The log lines released since the last call.
    QStringList takeLines();

    // How many records, and how long, a batch collects before it is stored.
    static constexpr int CommitEveryRecords = 20000;
    static constexpr int CommitEveryMs = 2000;

private:
    struct Statements;
    struct Found
    {
        bool exists = false;
        qint64 id = 0;
        bool hasIsbn = false;
    };
    struct Snapshot
    {
        int position = 0;
        Totals totals;
        QString nextFree;
    };

    // What became of a statement of a record: it ran; it failed, and the
    // record with it; or the database dropped the batch, which runs again.
    enum class Outcome { Done, RecordFailed, BatchLost };

    void line(const QString& text);
    bool begin();
    // Stores the batch. False when the import stopped.
    bool commit();
    void processRecord(int index);
    // Done when the look-up ran (whether or not it found the book).
    Outcome find(int index, const QString& number, Found* found);
    // The answers of the books sent; false when one of them failed and the
    // batch was dropped.
    bool flushBatch();
    // Sends the run of `s` for record `index` with the batch.
    Outcome queue(int index, SqlBackend::Statement& s);
    // Looks up the books of the numbers of the records from `index` on;
    // false when the batch was dropped.
    bool lookAhead(int index);
    const Mab::BookValues& derived(int index);
    // The statement of record `index` failed when the batch ran before: it
    // counts as failed again without running.
    bool replaysFailure(int index, const void* statement);
    // After statement `s` failed at record `failedAt`, seen at `index`.
    Outcome failed(int index, int failedAt, SqlBackend::Statement& s);
    void loseBatch(int index, const void* statement);
    void recordFailed(const Mab::BookValues& v);
    void databaseStop(const QString& message);
    void stop(const QString& why);
    void finish();
    bool ensureLookupRows();
    bool prepareFreeNumbers();
    bool readKnownNumbers();
    void restoreSnapshot();
    void restoreCache();

    Database& m_db;
    const QList<MabRecord>& m_records;
    Options m_options;
    std::unique_ptr<Statements> m_st;

    int m_position = 0;
    Totals m_totals;
    bool m_started = false;
    bool m_finished = false;
    bool m_inTransaction = false;
    Snapshot m_snapshot;
    QElapsedTimer m_batchAge;
    QVariant m_cacheSize; // the connection's page cache before the import
    QString m_nextFree;   // the next free book number, when numbers are given
    QString m_today;      // the date the books are recorded, as stored
    // The book numbers of the library and of the records inserted so far,
    // and those of the open batch (gone again if the batch is lost).
    QSet<QString> m_known;
    QStringList m_addedInBatch;
    // The books of numbers looked up ahead, and up to which record.
    QHash<QString, Found> m_lookedUp;
    int m_lookedUpUntil = -1;
    bool m_noLookAhead = false;             // a look-up ahead failed
    std::vector<Mab::BookValues> m_derived; // of the records from m_derivedFrom on
    int m_derivedFrom = 0;

    // A statement whose failure made SQLite drop the batch: when the batch
    // runs again, this record's statement is not run but counts as failed.
    int m_lostAt = -1;
    const void* m_lostStatement = nullptr;
    SqlBackend::Statement::Failure m_lostFailure;
    QString m_lastError;
    bool m_lastRefused = false; // the last failure belongs to its record

    QStringList m_pending;  // lines of the open batch
    QStringList m_released; // lines whose changes are stored
};
