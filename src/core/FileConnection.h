#pragma once

#include "SqlBackend.h"

#include <QString>
#include <QStringList>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// A connection of its own on a database file, beside the program's
// (Database): for the work that opens a file itself - a copy, a check, the
// compaction, the new file of a takeover or of the generator. It gives the
// operations every backend gives (SqlBackend) on that file, and what work
// on a file needs besides: how it is opened, how long it waits for another
// program's lock, the result code and text of the last failure, and fast
// runs of one statement with raw values for writing millions of rows.
//
// Opening never throws: isOpen() tells whether it worked, resultCode() and
// errorMessage() why not. The connection closes when the object goes.
class FileConnection final : public SqlBackend
{
public:
    enum class Mode {
        ReadOnly,
        ReadWrite, // the file must exist
        Create,    // read-write, made when missing
    };
    // Opens `path`; a busy wait above 0 lets each statement wait up to that
    // many milliseconds for another program's lock.
    FileConnection(const QString& path, Mode mode, int busyWaitMs = 0);
    // A connection that the move to a server opened itself and keeps: used,
    // never closed here.
    explicit FileConnection(sqlite3* borrowed);
    ~FileConnection() override;
    FileConnection(const FileConnection&) = delete;
    FileConnection& operator=(const FileConnection&) = delete;

    bool isOpen() const { return m_db != nullptr; }
    // SQLite's (primary) result code of the last failure: of the opening,
    // else of the last call on the connection; 0 when there was none.
    int resultCode() const;
    // SQLite's text for it.
    QString errorMessage() const;
    // The error number the system gave where SQLite failed on the file itself
    // (the one the file kept, else the connection's), or 0.
    int systemError() const;
    // The file's path as SQLite opened it, empty for a database in memory.
    QString filePath() const;

    void setBusyTimeout(int ms);
    // The program's text collation, as the program's own connection has it.
    void registerCollation();
    // Calls `handler(context)` every `instructions` steps of a statement
    // (a non-zero answer stops it); a null handler removes it.
    void setProgressHandler(int instructions, int (*handler)(void*), void* context);

    // Runs `sql` (statements without values, PRAGMAs); answers SQLite's
    // result code (0 for success); errorMessage() tells what failed.
    int run(const QString& sql);
    // The first column of every row of `sql`, as text; `code` takes
    // SQLite's result code (0 for success). Values are bound in order.
    QStringList textColumn(const QString& sql, int* code, const QVariantList& binds = {});
    // Rows changed by the last statement.
    qint64 changes() const;
    // Closes the file; answers SQLite's result code. A failed close leaves
    // it open for the destructor.
    int close();

    // Every page of this database copied into the open database `to`, in
    // steps of `pagesPerStep` (-1: all at once), waiting a while for locks;
    // the pages of `to` are replaced.
    FileCopy copyPagesInto(FileConnection& to, int pagesPerStep, const PageProgress& progress);

    // One statement for many runs with raw values, bound by position from 1.
    // Text and blobs are copied at once.
    class Prepared
    {
    public:
        Prepared() = default;
        ~Prepared();
        Prepared(Prepared&& other) noexcept;
        Prepared& operator=(Prepared&& other) noexcept;
        Prepared(const Prepared&) = delete;
        Prepared& operator=(const Prepared&) = delete;

        // False where the statement could not be prepared (the
        // connection's errorMessage() says why).
        bool isValid() const { return m_st != nullptr; }
        void bindNull(int index);
        void bindInteger(int index, qint64 value);
        void bindReal(int index, double value);
        // UTF-8 of `size` bytes, or up to its terminating zero for -1.
        void bindUtf8(int index, const char* text, int size);
        void bindText(int index, const QString& text);
        void bindBlob(int index, const void* data, int size);
        Statement::Step step();
        bool isNull(int column) const;
        QString text(int column) const;
        qint64 integer(int column) const;
        // Ends the run; the bound values stay for the next run.
        void reset();
        void clearBindings();

    private:
        friend class FileConnection;
        explicit Prepared(sqlite3_stmt* st) : m_st(st) {}
        sqlite3_stmt* m_st = nullptr;
    };
    Prepared prepared(const QString& sql);

    // SqlBackend on this file.
    void fetch(const QString& sql, const QVariantList& binds, std::vector<Column>& columns,
               RowStore& rows) override;
    RowStore::Row fetchRow(const QString& sql, const QVariantList& binds, RowStore& rows) override;
    qint64 execute(const QString& sql, const QVariantList& binds) override;
    QVariant insert(const QString& sql, const QVariantList& binds, const QString& table,
                    const QString& keyColumn) override;
    void executeScript(const QString& script) override;
    std::unique_ptr<Statement> prepare(const QString& sql) override;
    void savepoint(const QString& name) override;
    void releaseSavepoint(const QString& name) override;
    void rollbackToSavepoint(const QString& name) override;
    bool transactionBroken() const override;
    bool costsRoundTrip() const override { return false; }
    void registerTextFunction(const char* name, TextFunction fn) override;
    FileCopy copyInto(const QString& file, int pagesPerStep, const PageProgress& progress) override;
    FileCopy copyFrom(const QString& file) override;

private:
    sqlite3* m_db = nullptr;
    bool m_owned = true;
    int m_openCode = 0;
    int m_openSystemError = 0;
    QString m_openMessage;
    std::unique_ptr<SqlBackend> m_backend;
};
