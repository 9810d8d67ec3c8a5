#pragma once

#include "DbError.h"
#include "LibraryLock.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

struct sqlite3;

// The one connection to the library database (the file "Lesarie_DB.mdb").
//
// Every list, lookup and change of the program goes through it. It registers
// the text collation of TextCompare on the connection, so statements can
// compare and sort text as the librarians expect. User text and file text
// reach SQL only as bound values.
class Database
{
public:
    static constexpr char FileName[] = "Lesarie_DB.mdb";

    // "Data Source=<folder><file>": the folder is used exactly as written, so a
    // folder without its trailing separator names a file that does not exist.
    static QString connectionString(const QString& folder, const QString& fileName = FileName);
    static QString dataSourceOf(const QString& connectionString);

    explicit Database(const QString& connectionName = QStringLiteral("ADOConnection_zurMDB"));
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void setConnectionString(const QString& cs) { m_connectionString = cs; }
    const QString& connectionString() const { return m_connectionString; }
    QString filePath() const { return dataSourceOf(m_connectionString); }

    // Opens an existing database file; never creates one. Throws DbError.
    // While open, the library's lock is held shared (LibraryLock), so that
    // no other copy of the program replaces the file under this one.
    void open();
    void close();
    bool isOpen() const;

    // The open library can be read but not changed: the user may not write
    // its file (SQLite then opens it read-only) or its folder (where SQLite
    // keeps the journal of every change). `readOnlyReason()` says which.
    bool isReadOnly() const { return !m_readOnlyReason.isEmpty() && isOpen(); }
    const QString& readOnlyReason() const { return m_readOnlyReason; }

    QSqlDatabase connection() const;
    sqlite3* handle() const;

    // Names of the user tables (no sqlite_ internals).
    QStringList userTables() const;

    // Runs one statement without result. Throws DbError.
    void exec(const QString& sql, const QVariantList& binds = {});
    // Runs one statement and returns its result, positioned before the first row.
    QSqlQuery query(const QString& sql, const QVariantList& binds = {});
    // First column of the first row, or an invalid QVariant without rows.
    QVariant scalar(const QString& sql, const QVariantList& binds = {});

    // A unit of statements that must not half-happen. Rolls back unless
    // commit() was called; nested use is not supported.
    class Transaction
    {
    public:
        explicit Transaction(Database& db);
        ~Transaction();
        void commit();

    private:
        Database& m_db;
        bool m_done = false;
    };

private:
    QString m_connectionName;
    QString m_connectionString;
    QString m_readOnlyReason;
    std::unique_ptr<LibraryLock> m_lock;
};

// Opens the SQLite file at `path` read-write on a connection of its own
// (creating it only when `create` is set) with the collation registered.
// Used by tools and tests that work beside the program's connection.
QSqlDatabase openSqliteFile(const QString& connectionName, const QString& path, bool create);
void registerCollation(sqlite3* db);
