#pragma once

#include "DatabaseServer.h"
#include "DbError.h"
#include "LibraryLock.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class SqlBackend;
class DatabaseHandles;

// The one connection to the library database: the file "Lesarie_DB.mdb", or
// a database on a PostgreSQL server (setServer()).
//
// Every list, lookup and change of the program goes through it. On a file it
// registers the text collation of TextCompare on the connection; a server
// library brings the same collation and functions in its schema. So
// statements compare and sort text as the librarians expect on both. User
// text and file text reach SQL only as bound values.
class Database
{
public:
    static constexpr char FileName[] = "Lesarie_DB.mdb";

    enum class Backend { SQLite, PostgreSQL };

    // A statement whose text differs between the two backends: both forms
    // stand side by side where the statement is defined.
    struct Dialect
    {
        const char* sqlite;
        const char* postgresql;
    };

    // "Data Source=<folder><file>": the folder is used exactly as written, so a
    // folder without its trailing separator names a file that does not exist.
    static QString connectionString(const QString& folder, const QString& fileName = FileName);
    static QString dataSourceOf(const QString& connectionString);

    explicit Database(const QString& connectionName = QStringLiteral("ADOConnection_zurMDB"));
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The library in a file: its connection string ("Data Source=...").
    void setConnectionString(const QString& cs)
    {
        m_connectionString = cs;
        m_backend = Backend::SQLite;
    }
    const QString& connectionString() const { return m_connectionString; }
    // Empty for a library on a server.
    QString filePath() const
    {
        return m_backend == Backend::SQLite ? dataSourceOf(m_connectionString) : QString();
    }

    // The library on a server.
    void setServer(const ServerSettings& server)
    {
        m_server = server;
        m_connectionString.clear();
        m_backend = Backend::PostgreSQL;
    }
    const ServerSettings& server() const { return m_server; }
    Backend backend() const { return m_backend; }
    bool onServer() const { return m_backend == Backend::PostgreSQL; }
    // The file's path or the server database, as messages name the library.
    QString describe() const;

    // Opens an existing database file; never creates one. Throws DbError.
    // While open, the library's lock is held shared (LibraryLock), so that
    // no other copy of the program replaces the file under this one.
    void open();
    void close();
    bool isOpen() const;

    // The open library can be read but not changed: the user may not write
    // its file (SQLite then opens it read-only) or its folder (where SQLite
    // keeps the journal of every change). `readOnlyReason()` says which.
    bool isReadOnly() const
    {
        return (!m_readOnlyReason.isEmpty() || !m_writesHeld.isEmpty()) && isOpen();
    }
    const QString& readOnlyReason() const
    {
        return m_readOnlyReason.isEmpty() ? m_writesHeld : m_readOnlyReason;
    }
    // The program holds every change back for a while, for `reason` (the
    // file check at start-up runs, or it found the file damaged): the
    // library is read-only meanwhile, as above. An empty reason lifts it.
    // Kept when the connection is opened anew.
    void holdWrites(const QString& reason) { m_writesHeld = reason; }
    bool writesHeld() const { return !m_writesHeld.isEmpty(); }

    QSqlDatabase connection() const;
    // The statements of the data layer: lists filled in one call, rows read
    // and written by key, prepared and batched statements, savepoints; the
    // same calls on a file and on a server.
    SqlBackend& sqlBackend();

    // The error of a statement that failed on the server connection: when
    // the connection broke, the message says so and the error knows it.
    DbError serverError(const QString& message) const;

    // The form of `d` for this connection's backend.
    QString sql(const Dialect& d) const;

    // On a server: asks whether the connection still holds, and opens a new
    // one where the server ended it (restarted while the desk waited, say),
    // so that the statements that follow do not fail for it. Throws DbError
    // when no connection can be had. Nothing on a file.
    void checkServerConnection();

    // Names of the user tables (no sqlite_ internals); on a server those of
    // the library's schema, spelled as the file's schema spells them.
    QStringList userTables() const;

    // Runs one statement without result. Throws DbError.
    void exec(const QString& sql, const QVariantList& binds = {});
    // Runs one statement and returns its result, positioned before the first row.
    QSqlQuery query(const QString& sql, const QVariantList& binds = {});
    // First column of the first row, or an invalid QVariant without rows.
    QVariant scalar(const QString& sql, const QVariantList& binds = {});
    void exec(const Dialect& d, const QVariantList& binds = {}) { exec(sql(d), binds); }
    QSqlQuery query(const Dialect& d, const QVariantList& binds = {})
    {
        return query(sql(d), binds);
    }
    QVariant scalar(const Dialect& d, const QVariantList& binds = {})
    {
        return scalar(sql(d), binds);
    }

    // A result column's name as the schema spells it: a server reports
    // unquoted names in lower case.
    QString fieldName(const QString& reported) const
    {
        return onServer() ? DatabaseServer::schemaSpelling(reported) : reported;
    }

    // The statement that takes the library's write lock on a server (an
    // advisory lock of the transaction, "Lesarie" in ASCII), for every
    // writer of a server library: desks and maintenance alike.
    static constexpr char ServerWriteLock[] = "SELECT pg_advisory_xact_lock(5567271001059584357);";
    // The same lock, taken only when it is free at once.
    static constexpr char ServerTryWriteLock[] =
        "SELECT pg_try_advisory_xact_lock(5567271001059584357);";

    // How long a transaction on a server waits for the library's write lock
    // (and any statement for a lock of the server's) before it gives up.
    static constexpr int DefaultLockWaitMs = 15000;
    void setLockWaitMs(int ms) { m_lockWaitMs = ms; }
    int lockWaitMs() const { return m_lockWaitMs; }
    // How long the server lets a transaction of this connection stay idle
    // (a desk frozen halfway) before it ends it and frees its locks. Both
    // take effect when the connection is opened.
    static constexpr int DefaultIdleTransactionMs = 60000;
    void setIdleTransactionMs(int ms) { m_idleTransactionMs = ms; }
    // Told, while a transaction waits for the write lock, what it waits for
    // (an empty text when the wait is over). The window stays painted
    // meanwhile; the user's input waits.
    void setWaitNotice(std::function<void(const QString&)> notice)
    {
        m_waitNotice = std::move(notice);
    }

    // Statements between begin() and the end of a Transaction run as one.
    bool inTransaction() const { return m_transactionDepth > 0; }

    // A unit of statements that must not half-happen. Rolls back unless
    // commit() was called; nested use is not supported.
    //
    // Writers take their turns: on a file the transaction takes SQLite's
    // write lock at its start (BEGIN IMMEDIATE); on a server it takes the
    // library's write lock (an advisory lock of the transaction), so two desks
    // never interleave their changes there either, and each statement sees
    // what the desk before it committed.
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
    // The raw handles, for the backends alone (DatabaseHandles.h).
    friend class DatabaseHandles;

    void openFile();
    void openServer();
    // A failed statement's error; on a server whose connection is gone, the
    // message says so and the error knows it (DbError::connectionLost()).
    DbError errorOf(const QSqlError& e) const;
    void reconnectIfLost();

    QString m_connectionName;
    QString m_connectionString;
    ServerSettings m_server;
    Backend m_backend = Backend::SQLite;
    QString m_readOnlyReason;
    QString m_writesHeld;
    std::unique_ptr<LibraryLock> m_lock;
    int m_transactionDepth = 0;
    int m_lockWaitMs = DefaultLockWaitMs;
    int m_idleTransactionMs = DefaultIdleTransactionMs;
    std::function<void(const QString&)> m_waitNotice;
    // Opened on a server, and not closed since: a broken connection is
    // opened again (reconnectIfLost()).
    bool m_serverOpened = false;
    std::unique_ptr<SqlBackend> m_sqlBackend;
    bool m_sqlBackendOnServer = false;
};

// Opens the SQLite file at `path` read-write on a connection of its own
// (creating it only when `create` is set) with the collation registered.
// Used by tools and tests that work beside the program's connection.
QSqlDatabase openSqliteFile(const QString& connectionName, const QString& path, bool create);
