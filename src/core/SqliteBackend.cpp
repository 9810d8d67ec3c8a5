// The library file: statements run through SQLite's own interface on the
// connection that Qt opened, rows read straight into the row store.

#include "Database.h"
#include "DatabaseHandles.h"
#include "DbError.h"
#include "SqlBackend.h"
#include "SqlValue.h"

#include <QDate>
#include <QFile>
#include <QThread>

#include <sqlite3.h>

#include <array>

namespace {

const QString NotConnectedText = QStringLiteral("Die Datenbankverbindung ist nicht geöffnet.");
const QString EmptyStatementText = QStringLiteral("Die Liste hat keine Abfrage.");

struct Prepared
{
    sqlite3_stmt* st = nullptr;
    Prepared() = default;
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    ~Prepared() { sqlite3_finalize(st); }
};

DbError errorOf(sqlite3* db)
{
    return DbError(QString::fromUtf8(sqlite3_errmsg(db)), sqlite3_errcode(db));
}

void prepareOn(sqlite3* db, const QString& sql, Prepared& out)
{
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &out.st, nullptr) != SQLITE_OK)
        throw errorOf(db);
    if (!out.st)
        throw DbError(EmptyStatementText);
}

void bindValue(sqlite3_stmt* st, int index, const QVariant& v)
{
    switch (SqlValue::kindOf(v)) {
    case SqlValue::Kind::Null:
        sqlite3_bind_null(st, index);
        return;
    case SqlValue::Kind::Integer:
        sqlite3_bind_int64(st, index, v.toLongLong());
        return;
    case SqlValue::Kind::Real:
        sqlite3_bind_double(st, index, v.toDouble());
        return;
    case SqlValue::Kind::Blob: {
        const QByteArray b = v.toByteArray();
        sqlite3_bind_blob64(st, index, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
        return;
    }
    case SqlValue::Kind::Date: {
        const QByteArray t = v.toDate().toString(Qt::ISODate).toUtf8();
        sqlite3_bind_text64(st, index, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT,
                            SQLITE_UTF8);
        return;
    }
    case SqlValue::Kind::Text: {
        const QByteArray t = v.toString().toUtf8();
        sqlite3_bind_text64(st, index, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT,
                            SQLITE_UTF8);
    }
    }
}

void runToEnd(sqlite3* db, sqlite3_stmt* st)
{
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        throw errorOf(db);
}

// The current row of `st` into cells pointing at SQLite's own buffers.
void readCells(sqlite3_stmt* st, std::vector<RowStore::Cell>& cells)
{
    const int n = int(cells.size());
    for (int i = 0; i < n; ++i) {
        sqlite3_value* v = sqlite3_column_value(st, i);
        RowStore::Cell& c = cells[std::size_t(i)];
        switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER:
            c.setInteger(sqlite3_value_int64(v));
            break;
        case SQLITE_FLOAT:
            c.setReal(sqlite3_value_double(v));
            break;
        case SQLITE_TEXT: {
            const void* text = sqlite3_value_text(v);
            c.setText(text, std::size_t(sqlite3_value_bytes(v)));
            break;
        }
        case SQLITE_BLOB: {
            const void* blob = sqlite3_value_blob(v);
            c.setBlob(blob, std::size_t(sqlite3_value_bytes(v)));
            break;
        }
        default:
            c.setNull();
        }
    }
}

// Errors that belong to the values of one run; after any other the database
// refuses every further run in the same way.
bool refusesValue(int code)
{
    switch (code & 0xFF) {
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
        return true;
    default:
        return false;
    }
}

// How long a copy of pages waits for another program's lock: up to
// BusyRetries times BusyWaitMs between two steps.
constexpr int BusyRetries = 250;
constexpr int BusyWaitMs = 20;

// What went wrong in a call on `db` that answered `rc`, told by what the
// file system said where SQLite failed on the file itself.
SqlBackend::FileCopy copyFailure(sqlite3* db, int rc)
{
    using Failure = SqlBackend::FileCopy::Failure;
    SqlBackend::FileCopy out;
    // The error number the file itself kept when its call failed; the
    // connection's system error only stands in when the file kept none (it
    // is read from errno later, when other work may have overwritten it).
    int sysErr = 0;
    if (db)
        sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &sysErr);
    if (sysErr == 0 && db)
        sysErr = sqlite3_system_errno(db);
    out.systemError = sysErr;
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    out.message = QString::fromUtf8(msg ? msg : sqlite3_errstr(rc));
    switch (rc & 0xff) {
    case SQLITE_FULL:
        out.failure = Failure::DiskFull;
        break;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
        out.failure = sysErr != 0 ? Failure::FileError : Failure::Other;
        break;
    case SQLITE_NOTADB:
        out.failure = Failure::NotADatabase;
        break;
    case SQLITE_CORRUPT:
        out.failure = Failure::Damaged;
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        out.failure = Failure::Locked;
        break;
    default:
        out.failure = Failure::Other;
    }
    return out;
}

// Copies the pages of `from` into `to` to the end, waiting a while for locks.
// The failure is the one of `to` (a full or vanished medium) where it has
// one, else the one of `from` (a lock held too long, a damaged file).
SqlBackend::FileCopy copyPages(sqlite3* to, sqlite3* from, int pagesPerStep,
                               const SqlBackend::PageProgress& progress)
{
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    if (!b)
        return copyFailure(to, sqlite3_errcode(to));
    int busy = 0;
    int rc;
    for (;;) {
        rc = sqlite3_backup_step(b, pagesPerStep);
        if (progress) {
            const int total = sqlite3_backup_pagecount(b);
            progress(total - sqlite3_backup_remaining(b), total);
        }
        if (rc == SQLITE_DONE)
            break;
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            if (++busy > BusyRetries)
                break;
            QThread::msleep(BusyWaitMs);
            continue;
        }
        if (rc != SQLITE_OK)
            break;
    }
    sqlite3_backup_finish(b);
    if (rc == SQLITE_DONE)
        return {};
    const int toRc = sqlite3_errcode(to);
    return toRc != SQLITE_OK ? copyFailure(to, toRc) : copyFailure(from, rc);
}

// Another database file, on a connection of its own for the copy.
struct OtherFile
{
    sqlite3* db = nullptr;
    int rc = SQLITE_OK;
    OtherFile(const QString& path, int flags)
    {
        rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
        if (rc == SQLITE_OK)
            sqlite3_busy_timeout(db, 2000);
    }
    ~OtherFile() { sqlite3_close(db); }
    OtherFile(const OtherFile&) = delete;
    OtherFile& operator=(const OtherFile&) = delete;
};

void callTextFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const auto fn = *static_cast<SqlBackend::TextFunction*>(sqlite3_user_data(ctx));
    const auto* text = sqlite3_value_type(argv[0]) == SQLITE_NULL
                           ? nullptr
                           : reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (!text) {
        sqlite3_result_null(ctx);
        return;
    }
    char out[SqlBackend::TextFunctionCapacity];
    const int size = fn(text, sqlite3_value_bytes(argv[0]), out);
    if (size < 0)
        sqlite3_result_null(ctx);
    else
        sqlite3_result_text(ctx, out, size, SQLITE_TRANSIENT);
}

class FileStatement final : public SqlBackend::Statement
{
public:
    FileStatement(sqlite3* db, const QString& sql) : m_db(db) { prepareOn(db, sql, m_st); }

    void bindText(int index, const QString& text) override
    {
        // The UTF-8 is kept until the run ends, so SQLite need not copy it.
        QByteArray& u = m_bound[std::size_t(index)];
        u = text.toUtf8();
        sqlite3_bind_text(m_st.st, index, u.constData(), int(u.size()), SQLITE_STATIC);
    }
    void bindInteger(int index, qint64 value) override
    {
        sqlite3_bind_int64(m_st.st, index, value);
    }
    void bindNull(int index) override { sqlite3_bind_null(m_st.st, index); }

    Step step() override
    {
        const int rc = sqlite3_step(m_st.st);
        if (rc == SQLITE_ROW)
            return Step::Row;
        if (rc == SQLITE_DONE)
            return Step::Done;
        m_failure = {QString::fromUtf8(sqlite3_errmsg(m_db)), refusesValue(rc), false, rc};
        return Step::Failed;
    }
    bool isNull(int column) const override
    {
        return sqlite3_column_type(m_st.st, column) == SQLITE_NULL;
    }
    QString text(int column) const override
    {
        return QString::fromUtf8(
            reinterpret_cast<const char*>(sqlite3_column_text(m_st.st, column)),
            sqlite3_column_bytes(m_st.st, column));
    }
    qint64 integer(int column) const override { return sqlite3_column_int64(m_st.st, column); }
    void reset() override
    {
        sqlite3_reset(m_st.st);
        sqlite3_clear_bindings(m_st.st);
    }

    // In the program's own process a run costs no round trip: it runs now.
    bool queue(qint64) override
    {
        const Step s = step();
        reset();
        return s != Step::Failed;
    }
    Flushed flush() override { return {}; }
    int queued() const override { return 0; }

private:
    sqlite3* m_db;
    Prepared m_st;
    std::array<QByteArray, 33> m_bound;
};

class FileBackend final : public SqlBackend
{
public:
    explicit FileBackend(Database& db) : m_database(&db) {}
    explicit FileBackend(sqlite3* db) : m_own(db) {}

    // The connection now: the program's may be opened again meanwhile.
    sqlite3* current() const { return m_database ? DatabaseHandles::file(*m_database) : m_own; }
    sqlite3* handle() const
    {
        sqlite3* db = current();
        if (!db)
            throw DbError(NotConnectedText);
        return db;
    }

    void fetch(const QString& sql, const QVariantList& binds, std::vector<Column>& columns,
               RowStore& rows) override
    {
        sqlite3* db = handle();
        Prepared st;
        prepareOn(db, sql, st);
        sqliteBindAll(st.st, binds);
        const int n = sqlite3_column_count(st.st);
        columns.assign(std::size_t(n), Column{});
        bool keyFound = false;
        for (int i = 0; i < n; ++i) {
            Column& c = columns[std::size_t(i)];
            c.name = QString::fromUtf8(sqlite3_column_name(st.st, i));
            c.resultName = c.name;
            const char* dbName = sqlite3_column_database_name(st.st, i);
            const char* table = sqlite3_column_table_name(st.st, i);
            const char* origin = sqlite3_column_origin_name(st.st, i);
            if (dbName && qstrcmp(dbName, "main") == 0 && table && origin) {
                c.originTable = QString::fromUtf8(table);
                c.originColumn = QString::fromUtf8(origin);
                // The row key SQLite assigns: the table's INTEGER PRIMARY KEY
                // (looked for up to the first column that is one).
                const char* declType = nullptr;
                int primaryKey = 0;
                c.integerKey =
                    !keyFound &&
                    sqlite3_table_column_metadata(db, "main", table, origin, &declType, nullptr,
                                                  nullptr, &primaryKey, nullptr) == SQLITE_OK &&
                    primaryKey && declType && qstricmp(declType, "INTEGER") == 0;
                keyFound = keyFound || c.integerKey;
            }
            const char* decl = sqlite3_column_decltype(st.st, i);
            c.declaredDate = decl && QByteArray(decl).toUpper().contains("DATE");
        }

        // Each row is looked at first and then written in one piece into the
        // store. Only this thread uses the connection, so the column values
        // are read without the statement's locking on every call.
        rows.reset(n, true);
        std::vector<RowStore::Cell> cells(static_cast<std::size_t>(n));
        int rc;
        while ((rc = sqlite3_step(st.st)) == SQLITE_ROW) {
            readCells(st.st, cells);
            rows.append(rows.write(cells.data()));
        }
        if (rc != SQLITE_DONE)
            throw errorOf(db);
    }

    RowStore::Row fetchRow(const QString& sql, const QVariantList& binds, RowStore& rows) override
    {
        try {
            sqlite3* db = handle();
            Prepared st;
            prepareOn(db, sql, st);
            if (sqlite3_column_count(st.st) != rows.columnCount())
                return {};
            sqliteBindAll(st.st, binds);
            if (sqlite3_step(st.st) != SQLITE_ROW)
                return {};
            std::vector<RowStore::Cell> cells(static_cast<std::size_t>(rows.columnCount()));
            readCells(st.st, cells);
            return rows.write(cells.data());
        } catch (const DbError&) {
            return {};
        }
    }

    qint64 execute(const QString& sql, const QVariantList& binds) override
    {
        sqlite3* db = handle();
        Prepared st;
        prepareOn(db, sql, st);
        sqliteBindAll(st.st, binds);
        runToEnd(db, st.st);
        return sqlite3_changes64(db);
    }

    QVariant insert(const QString& sql, const QVariantList& binds, const QString& table,
                    const QString& keyColumn) override
    {
        sqlite3* db = handle();
        {
            Prepared st;
            prepareOn(db, sql, st);
            sqliteBindAll(st.st, binds);
            runToEnd(db, st.st);
        }
        const sqlite3_int64 rowid = sqlite3_last_insert_rowid(db);
        // The key the database gave the row, read through its row id (the
        // same number for an INTEGER PRIMARY KEY).
        QVariant key = qlonglong(rowid);
        try {
            Prepared k;
            prepareOn(db,
                      QStringLiteral("SELECT ") + quoted(keyColumn) + QStringLiteral(" FROM ") +
                          quoted(table) + QStringLiteral(" WHERE rowid = ?;"),
                      k);
            sqlite3_bind_int64(k.st, 1, rowid);
            if (sqlite3_step(k.st) == SQLITE_ROW) {
                if (sqlite3_column_type(k.st, 0) == SQLITE_INTEGER)
                    key = qlonglong(sqlite3_column_int64(k.st, 0));
                else if (sqlite3_column_type(k.st, 0) == SQLITE_TEXT)
                    key = QString::fromUtf8(
                        reinterpret_cast<const char*>(sqlite3_column_text(k.st, 0)));
            }
        } catch (const DbError&) {
            // The row is written; the row id stands for its key.
        }
        return key;
    }

    void executeScript(const QString& script) override
    {
        sqlite3* db = handle();
        char* error = nullptr;
        if (sqlite3_exec(db, script.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            const QString message = QString::fromUtf8(error ? error : sqlite3_errmsg(db));
            sqlite3_free(error);
            throw DbError(message, sqlite3_errcode(db));
        }
    }

    std::unique_ptr<Statement> prepare(const QString& sql) override
    {
        return std::make_unique<FileStatement>(handle(), sql);
    }

    void savepoint(const QString& name) override
    {
        execute(QStringLiteral("SAVEPOINT ") + quoted(name) + QLatin1Char(';'), {});
    }
    void releaseSavepoint(const QString& name) override
    {
        execute(QStringLiteral("RELEASE SAVEPOINT ") + quoted(name) + QLatin1Char(';'), {});
    }
    void rollbackToSavepoint(const QString& name) override
    {
        execute(QStringLiteral("ROLLBACK TO SAVEPOINT ") + quoted(name) + QLatin1Char(';'), {});
    }
    bool costsRoundTrip() const override { return false; }

    void registerTextFunction(const char* name, TextFunction fn) override
    {
        // SQLite frees the copy of the pointer when the function is replaced,
        // the connection closed or the registration refused.
        sqlite3* db = current();
        if (!db)
            return;
        sqlite3_create_function_v2(db, name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   new TextFunction(fn), callTextFunction, nullptr, nullptr,
                                   [](void* p) { delete static_cast<TextFunction*>(p); });
    }

    FileCopy copyInto(const QString& file, int pagesPerStep, const PageProgress& progress) override
    {
        sqlite3* db = current();
        if (!db)
            return {FileCopy::Failure::Other, 0, NotConnectedText};
        OtherFile to(file, SQLITE_OPEN_READWRITE);
        if (to.rc != SQLITE_OK)
            return copyFailure(to.db, to.rc);
        sqlite3_exec(to.db, "PRAGMA journal_mode=OFF;", nullptr, nullptr, nullptr);
        FileCopy out = copyPages(to.db, db, pagesPerStep, progress);
        if (!out.ok())
            return out;
        if (const int rc = sqlite3_close(to.db); rc != SQLITE_OK)
            return copyFailure(to.db, rc);
        to.db = nullptr;
        return out;
    }

    FileCopy copyFrom(const QString& file) override
    {
        sqlite3* db = current();
        if (!db)
            return {FileCopy::Failure::Other, 0, NotConnectedText};
        OtherFile from(file, SQLITE_OPEN_READONLY);
        if (from.rc != SQLITE_OK)
            return copyFailure(from.db, from.rc);
        // All pages in one step: one write transaction on the database in use.
        return copyPages(db, from.db, -1, {});
    }
    bool transactionBroken() const override
    {
        sqlite3* db = current();
        return !db || sqlite3_get_autocommit(db) != 0;
    }

private:
    Database* m_database = nullptr;
    sqlite3* m_own = nullptr;
};

} // namespace

void sqliteBindAll(sqlite3_stmt* st, const QVariantList& binds)
{
    for (int i = 0; i < binds.size(); ++i)
        bindValue(st, i + 1, binds.at(i));
}

std::unique_ptr<SqlBackend> SqlBackend::forFile(Database& db)
{
    return std::make_unique<FileBackend>(db);
}

std::unique_ptr<SqlBackend> sqliteBackendOn(sqlite3* db)
{
    return std::make_unique<FileBackend>(db);
}

SqlBackend::FileCopy sqliteCopyPages(sqlite3* to, sqlite3* from, int pagesPerStep,
                                     const SqlBackend::PageProgress& progress)
{
    return copyPages(to, from, pagesPerStep, progress);
}

SqlBackend::FileCopy sqliteFailure(sqlite3* db, int rc)
{
    return copyFailure(db, rc);
}

// Identifiers come from the database's own column metadata or the program's
// code, never from the user; quoting keeps names with umlauts or blanks intact.
QString SqlBackend::quoted(const QString& identifier)
{
    QString q = identifier;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}
