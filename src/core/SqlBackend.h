#pragma once

#include "RowStore.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class Database;

// The one way the program's data layer talks to its database: the library
// file through SQLite's own interface, or a server through libpq. A
// statement is written once, with `?` for its values; each backend runs it
// as its database wants it. Outside the backends no file needs the handle of
// either library.
class SqlBackend
{
public:
    // A result column: its name as the statement's result names it (and as
    // the database reports it), the table column it comes from, whether it
    // is declared a date and whether it alone is its table's integer key.
    struct Column
    {
        QString name;
        QString resultName;
        QString originTable; // empty for computed columns
        QString originColumn;
        bool declaredDate = false;
        bool integerKey = false;
    };

    // A statement prepared once and run many times with new values. Values
    // are bound by position, counted from 1. Its answer rows are read with
    // the column functions after step().
    class Statement
    {
    public:
        enum class Step { Row, Done, Failed };
        // Why a run failed: the database's text, whether the value or row
        // was refused (the statement may work with others) and whether the
        // connection is gone.
        struct Failure
        {
            QString message;
            bool refusedValue = false;
            bool connectionLost = false;
            // The database's own result code: SQLite's on a file, 0 on a server.
            int code = 0;
        };

        virtual ~Statement() = default;
        virtual void bindText(int index, const QString& text) = 0;
        virtual void bindInteger(int index, qint64 value) = 0;
        virtual void bindNull(int index) = 0;
        // Runs with the bound values; the first answer row, if any, is then
        // current.
        virtual Step step() = 0;
        virtual bool isNull(int column) const = 0;
        virtual QString text(int column) const = 0;
        virtual qint64 integer(int column) const = 0;
        // Ends the run; the bound values are cleared.
        virtual void reset() = 0;
        const Failure& failure() const { return m_failure; }

        // Batched runs of statements without answer rows: queue() sends the
        // bound values (on a file it runs them at once, where a run costs no
        // round trip), flush() waits for the answers of all runs queued on
        // the connection, of this statement and of others. A run that
        // failed is named by its statement and tag; after it the transaction
        // can take no more statements on a server. queue() answers false
        // when this run failed at once or when it sent a batch in which a
        // run failed: flush() then names that one. A statement with answer
        // rows (step()) is run only after a flush().
        virtual bool queue(qint64 tag) = 0;
        struct Flushed
        {
            bool ok = true;
            qint64 failedTag = -1;
            Statement* statement = nullptr;
        };
        virtual Flushed flush() = 0;
        // Runs queued on the connection but not flushed.
        virtual int queued() const = 0;

    protected:
        Failure m_failure;
    };

    virtual ~SqlBackend() = default;

    // Runs `sql` with `binds`; its columns go to `columns`, its rows to
    // `rows` (reset to the columns' count first). Throws DbError.
    virtual void fetch(const QString& sql, const QVariantList& binds, std::vector<Column>& columns,
                       RowStore& rows) = 0;
    // The first row of `sql`, written into `rows` (not appended), or null
    // when there is none, its columns are not `rows.columnCount()`, or the
    // statement fails. A transaction of the caller survives the failure.
    virtual RowStore::Row fetchRow(const QString& sql, const QVariantList& binds,
                                   RowStore& rows) = 0;
    // Runs a statement that changes rows; answers how many it changed.
    // Throws DbError.
    virtual qint64 execute(const QString& sql, const QVariantList& binds) = 0;
    // Runs an INSERT into `table`; answers the key (column `keyColumn`) of
    // the new row, or an invalid value when it cannot be told.
    virtual QVariant insert(const QString& sql, const QVariantList& binds, const QString& table,
                            const QString& keyColumn) = 0;
    // Runs a script of several statements (a schema, say) as one request,
    // without values. Throws DbError.
    virtual void executeScript(const QString& script) = 0;
    // Prepares a statement for many runs. Throws DbError.
    virtual std::unique_ptr<Statement> prepare(const QString& sql) = 0;

    // Savepoints inside the running transaction.
    virtual void savepoint(const QString& name) = 0;
    virtual void releaseSavepoint(const QString& name) = 0;
    virtual void rollbackToSavepoint(const QString& name) = 0;
    // Inside a transaction that has failed: it takes no statement any more
    // (a server's, after an error), or it was ended by the database itself
    // (SQLite after some errors).
    virtual bool transactionBroken() const = 0;

    // Each statement crosses a connection (a server): worth collecting many
    // into one where the answers can wait. A file's statements run in the
    // program's own process.
    virtual bool costsRoundTrip() const = 0;

    // A function of one text argument for the statements of this connection,
    // written in C++: `fn` writes its answer (at most TextFunctionCapacity
    // bytes of UTF-8) to `out` and answers its length, or -1 for NULL. A
    // server library brings its functions in its schema: there it does
    // nothing. Registering again a function that a running statement uses
    // leaves the one in place.
    static constexpr int TextFunctionCapacity = 64;
    using TextFunction = int (*)(const char* text, int size, char* out);
    virtual void registerTextFunction(const char* name, TextFunction fn) = 0;

    // The online backup of a library file: every page of the open database
    // copied into the database file `file` (one consistent snapshot, while
    // the connection stays open and others may read it), or every page
    // replaced by those of `file` (in one write transaction: a failure
    // leaves the database as it was). Neither is there for a server library.
    struct FileCopy
    {
        enum class Failure {
            None,
            NotOnFile,    // a server library
            DiskFull,     // the medium is full, or the file too large (systemError)
            FileError,    // the file system refused: systemError tells why
            NotADatabase, // the other file is no database
            Damaged,      // a damaged page
            Locked,       // another program held the file too long
            Other,        // message tells
        };
        Failure failure = Failure::None;
        int systemError = 0;
        QString message;
        bool ok() const { return failure == Failure::None; }
    };
    // done/total in pages, called while the copy runs.
    using PageProgress = std::function<void(int done, int total)>;
    // `file` must exist (an empty file is fine): it is written with no
    // journal, since the copy is checked before it counts.
    virtual FileCopy copyInto(const QString& file, int pagesPerStep,
                              const PageProgress& progress) = 0;
    virtual FileCopy copyFrom(const QString& file) = 0;

    // The backends of the two databases, for `db`.
    static std::unique_ptr<SqlBackend> forFile(Database& db);
    static std::unique_ptr<SqlBackend> forServer(Database& db);

    // A name of the database's catalog, quoted for a statement.
    static QString quoted(const QString& identifier);
};
