#pragma once

#include <QString>
#include <QVariant>

class Database;
struct sqlite3_stmt;
struct sqlite3;

// One counting statement, prepared once and run once per row of a report
// list with a new bound value. A report that counts for 100,000 rows spends
// its time in the database, not in preparing and wrapping statements.
//
// Only the user-interface thread uses the connection; the statement is
// reset after every run, so it holds no lock between runs and other work
// (a booking while the window processes events) can write meanwhile.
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
    CountStatement(Database& db, const QString& sql);
    ~CountStatement();
    CountStatement(const CountStatement&) = delete;
    CountStatement& operator=(const CountStatement&) = delete;

    // Runs with `value` bound to the one parameter. Throws DbError.
    Answer run(const QVariant& value);

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
};
