#pragma once

#include "Database.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

struct sqlite3_stmt;
struct sqlite3;
struct pg_conn;

// One counting statement, prepared once and run once per row of a report
// list with a new bound value. A report that counts for 100,000 rows spends
// its time in the database, not in preparing and wrapping statements.
//
// Only the user-interface thread uses the connection; the statement is
// reset after every run, so it holds no lock between runs and other work
// (a booking while the window processes events) can write meanwhile.
//
// On a file it is SQLite's prepared statement; on a server a prepared
// statement of the connection, prepared again when the connection was
// opened anew between two runs.
class CountStatement
{
public:
    struct Answer
    {
        int rows = 0;            // rows of the answer, counted up to 2
        QString firstColumnName; // name of the first result column
        QVariant value;          // first column of the first row; invalid for Null
    };

    // Throws DbError when the statement cannot be prepared.
    CountStatement(Database& db, const Database::Dialect& sql);
    ~CountStatement();
    CountStatement(const CountStatement&) = delete;
    CountStatement& operator=(const CountStatement&) = delete;

    // Runs with `value` bound to the one parameter. Throws DbError.
    Answer run(const QVariant& value);

    // The answers of runs with each of `values` in turn, as run() gives
    // them. When one run fails, `answers` holds those before it, `error`
    // says why, and no later value was run.
    struct Batch
    {
        std::vector<Answer> answers;
        std::optional<DbError> error;
    };
    // On a file one run after the other; on a server all runs of the batch
    // go to the server together and their answers come back together, one
    // round trip instead of one per value.
    Batch runBatch(const QVariantList& values);

private:
    Answer runOnFile(const QVariant& value);
    Answer runOnServer(const QVariant& value);
    Batch runBatchOnServer(const QVariantList& values);
    void runPipeline(pg_conn* conn, const QVariantList& values, Batch& batch, bool& unknown);
    void prepareOnServer(pg_conn* conn);

    Database& m_database;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    // On a server: the statement's text, name, and the connection it was
    // prepared on.
    QByteArray m_serverSql;
    QByteArray m_serverName;
    pg_conn* m_conn = nullptr;
};
