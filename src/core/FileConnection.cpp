// A connection of its own on a database file, through SQLite's own
// interface. The statements of the backend interface run on the file
// backend over this handle; what only work on a file needs is here.

#include "FileConnection.h"

#include "DatabaseHandles.h"
#include "DbError.h"
#include "SqlValue.h"

#include <QDate>
#include <QFile>

#include <sqlite3.h>

#include <utility>

namespace {

// Create leaves the switch and takes the flags after it. ReadWrite lacks SQLITE_OPEN_CREATE, so
// with it a missing file is an error and not a new empty database.
int openFlags(FileConnection::Mode mode)
{
    switch (mode) {
    case FileConnection::Mode::ReadOnly:
        return SQLITE_OPEN_READONLY;
    case FileConnection::Mode::ReadWrite:
        return SQLITE_OPEN_READWRITE;
    case FileConnection::Mode::Create:
        break;
    }
    return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
}

// Asks the open file first and the connection only when the file answers 0. A null handle gives 0.
int systemErrorOf(sqlite3* db)
{
    int sysErr = 0;
    if (db)
        sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &sysErr);
    if (sysErr == 0 && db)
        sysErr = sqlite3_system_errno(db);
    return sysErr;
}

} // namespace

FileConnection::FileConnection(const QString& path, Mode mode, int busyWaitMs)
{
    sqlite3* db = nullptr;
    m_openCode =
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, openFlags(mode), nullptr);
    // SQLite mostly hands out a handle even when opening failed. The error number and text are
    // read from it before it is closed, since they go with it. m_db stays null, so isOpen() is
    // false and the kept values answer later questions.
    if (m_openCode != SQLITE_OK) {
        m_openSystemError = systemErrorOf(db);
        const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(m_openCode);
        m_openMessage = QString::fromUtf8(msg ? msg : sqlite3_errstr(m_openCode));
        sqlite3_close(db);
        return;
    }
    m_db = db;
    if (busyWaitMs > 0)
        sqlite3_busy_timeout(m_db, busyWaitMs);
    m_backend = sqliteBackendOn(m_db);
}

// A null handle counts as a failed opening with SQLITE_CANTOPEN, so resultCode() and
// errorMessage() have an answer. The lender must keep the handle open for as long as this object
// uses it.
FileConnection::FileConnection(sqlite3* borrowed) : m_db(borrowed), m_owned(false)
{
    if (!m_db) {
        m_openCode = SQLITE_CANTOPEN;
        m_openMessage = QString::fromUtf8(sqlite3_errstr(m_openCode));
        return;
    }
    m_backend = sqliteBackendOn(m_db);
}

FileConnection::~FileConnection()
{
    // The backend works on the handle, so it goes first. Every Prepared must be gone by then too:
    // sqlite3_close refuses with SQLITE_BUSY while a statement of the connection is not finalized.
    m_backend.reset();
    if (m_owned)
        sqlite3_close(m_db);
}

// On an open connection this is SQLite's live state, which the next call may replace, so read it
// straight after the failure. Without a handle the code kept from the opening answers.
int FileConnection::resultCode() const
{
    return m_db ? sqlite3_errcode(m_db) : m_openCode;
}

QString FileConnection::errorMessage() const
{
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : m_openMessage;
}

int FileConnection::systemError() const
{
    return m_db ? systemErrorOf(m_db) : m_openSystemError;
}

QString FileConnection::filePath() const
{
    const char* name = m_db ? sqlite3_db_filename(m_db, "main") : nullptr;
    return name ? QFile::decodeName(name) : QString();
}

void FileConnection::setBusyTimeout(int ms)
{
    if (m_db)
        sqlite3_busy_timeout(m_db, ms);
}

// The leading :: reaches the free function, which the member of the same name hides.
void FileConnection::registerCollation()
{
    ::registerCollation(m_db);
}

// SQLite drops the handler when the count is below 1 or the function is null; removing passes
// both, and no context stays behind.
void FileConnection::setProgressHandler(int instructions, int (*handler)(void*), void* context)
{
    if (m_db)
        sqlite3_progress_handler(m_db, handler ? instructions : 0, handler,
                                 handler ? context : nullptr);
}

// sqlite3_exec runs several statements separated by semicolons and stops at the first that fails;
// those before it have taken effect unless a transaction holds them. Result rows are dropped, as
// no callback is given.
int FileConnection::run(const QString& sql)
{
    if (!m_db)
        return m_openCode;
    return sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
}

QStringList FileConnection::textColumn(const QString& sql, int* code, const QVariantList& binds)
{
    QStringList out;
    if (!m_db) {
        *code = m_openCode;
        return out;
    }
    sqlite3_stmt* st = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    *code = sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &st, nullptr);
    if (*code != SQLITE_OK)
        return out;
    sqliteBindAll(st, binds);
    // The loop ends on SQLITE_DONE or on an error, so only the first is turned into success. After
    // an error the list still holds the rows read until then; check `code` before using it. A NULL
    // gives an empty string.
    while ((*code = sqlite3_step(st)) == SQLITE_ROW)
        out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    if (*code == SQLITE_DONE)
        *code = SQLITE_OK;
    sqlite3_finalize(st);
    return out;
}

// Counts for the last INSERT, UPDATE or DELETE; other statements leave the number as it was.
qint64 FileConnection::changes() const
{
    return m_db ? sqlite3_changes64(m_db) : 0;
}

// Closing twice is harmless: the second call finds no handle and answers success. A borrowed
// handle is only let go and stays open for its owner.
int FileConnection::close()
{
    if (!m_db)
        return SQLITE_OK;
    m_backend.reset();
    const int rc = m_owned ? sqlite3_close(m_db) : SQLITE_OK;
    if (rc != SQLITE_OK) {
        // A refused close leaves the handle usable, so it gets a new backend and the object goes
        // on working as an open connection.
        m_backend = sqliteBackendOn(m_db);
        return rc;
    }
    m_db = nullptr;
    m_openCode = SQLITE_OK;
    m_openMessage.clear();
    return rc;
}

// The target comes first in sqliteCopyPages and the source second. Where either side is not open,
// the failure carries that side's opening code.
SqlBackend::FileCopy FileConnection::copyPagesInto(FileConnection& to, int pagesPerStep,
                                                   const PageProgress& progress)
{
    if (!m_db)
        return sqliteFailure(nullptr, m_openCode);
    if (!to.m_db)
        return sqliteFailure(nullptr, to.m_openCode);
    return sqliteCopyPages(to.m_db, m_db, pagesPerStep, progress);
}

// ---- statements with raw values ---------------------------------------------

FileConnection::Prepared::~Prepared()
{
    sqlite3_finalize(m_st);
}

// The source is left with a null statement, so just one object finalizes it; finalizing null does
// nothing.
FileConnection::Prepared::Prepared(Prepared&& other) noexcept
    : m_st(std::exchange(other.m_st, nullptr))
{
}

FileConnection::Prepared& FileConnection::Prepared::operator=(Prepared&& other) noexcept
{
    // Without this test, assigning an object to itself would finalize its statement and then keep
    // the dead pointer.
    if (this != &other) {
        sqlite3_finalize(m_st);
        m_st = std::exchange(other.m_st, nullptr);
    }
    return *this;
}

void FileConnection::Prepared::bindNull(int index)
{
    sqlite3_bind_null(m_st, index);
}

void FileConnection::Prepared::bindInteger(int index, qint64 value)
{
    sqlite3_bind_int64(m_st, index, value);
}

void FileConnection::Prepared::bindReal(int index, double value)
{
    sqlite3_bind_double(m_st, index, value);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller may reuse its buffer
// for the next row. A statement that has been stepped takes new values only after reset().
void FileConnection::Prepared::bindUtf8(int index, const char* text, int size)
{
    sqlite3_bind_text(m_st, index, text, size, SQLITE_TRANSIENT);
}

void FileConnection::Prepared::bindText(int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The UTF-8 bytes live only until this method returns, so SQLite must take its own copy.
    sqlite3_bind_text(m_st, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void FileConnection::Prepared::bindBlob(int index, const void* data, int size)
{
    sqlite3_bind_blob(m_st, index, data, size, SQLITE_TRANSIENT);
}

// Anything but a row or the end is Failed, a lock held by others included. The connection's
// resultCode() tells which it was.
SqlBackend::Statement::Step FileConnection::Prepared::step()
{
    switch (sqlite3_step(m_st)) {
    case SQLITE_ROW:
        return Statement::Step::Row;
    case SQLITE_DONE:
        return Statement::Step::Done;
    default:
        return Statement::Step::Failed;
    }
}

// Ask this before text() or integer() on the same column: reading converts the value, and SQLite
// leaves its type undefined afterwards.
bool FileConnection::Prepared::isNull(int column) const
{
    return sqlite3_column_type(m_st, column) == SQLITE_NULL;
}

// Columns count from 0, although bound values count from 1. The byte count is passed along, so
// text with a zero inside is not cut there.
QString FileConnection::Prepared::text(int column) const
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_st, column)),
                             sqlite3_column_bytes(m_st, column));
}

qint64 FileConnection::Prepared::integer(int column) const
{
    return sqlite3_column_int64(m_st, column);
}

void FileConnection::Prepared::reset()
{
    sqlite3_reset(m_st);
}

// Sets every value to NULL. reset() does not, so without this call a position not bound again
// carries the previous row's value into the next.
void FileConnection::Prepared::clearBindings()
{
    sqlite3_clear_bindings(m_st);
}

// A closed connection and SQL that does not compile both give an invalid Prepared, so test
// isValid() before binding.
FileConnection::Prepared FileConnection::prepared(const QString& sql)
{
    if (!m_db)
        return {};
    sqlite3_stmt* st = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return {};
    }
    return Prepared(st);
}

// ---- the backend interface ----------------------------------------------------

namespace {

// Turns a closed or never opened connection into a DbError, so the operations that go through here
// need no test of their own. The others below check m_backend themselves and answer without
// throwing.
SqlBackend& on(const std::unique_ptr<SqlBackend>& backend)
{
    if (!backend)
        throw DbError(QStringLiteral("Die Datenbankverbindung ist nicht geöffnet."));
    return *backend;
}

} // namespace

void FileConnection::fetch(const QString& sql, const QVariantList& binds,
                           std::vector<Column>& columns, RowStore& rows)
{
    on(m_backend).fetch(sql, binds, columns, rows);
}

// Without a connection the answer is a default Row, where fetch() would throw.
RowStore::Row FileConnection::fetchRow(const QString& sql, const QVariantList& binds,
                                       RowStore& rows)
{
    return m_backend ? m_backend->fetchRow(sql, binds, rows) : RowStore::Row{};
}

qint64 FileConnection::execute(const QString& sql, const QVariantList& binds)
{
    return on(m_backend).execute(sql, binds);
}

QVariant FileConnection::insert(const QString& sql, const QVariantList& binds, const QString& table,
                                const QString& keyColumn)
{
    return on(m_backend).insert(sql, binds, table, keyColumn);
}

void FileConnection::executeScript(const QString& script)
{
    on(m_backend).executeScript(script);
}

std::unique_ptr<SqlBackend::Statement> FileConnection::prepare(const QString& sql)
{
    return on(m_backend).prepare(sql);
}

void FileConnection::savepoint(const QString& name)
{
    on(m_backend).savepoint(name);
}

void FileConnection::releaseSavepoint(const QString& name)
{
    on(m_backend).releaseSavepoint(name);
}

void FileConnection::rollbackToSavepoint(const QString& name)
{
    on(m_backend).rollbackToSavepoint(name);
}

// No backend counts as a broken transaction, as nothing could be carried on or confirmed.
bool FileConnection::transactionBroken() const
{
    return !m_backend || m_backend->transactionBroken();
}

void FileConnection::registerTextFunction(const char* name, TextFunction fn)
{
    if (m_backend)
        m_backend->registerTextFunction(name, fn);
}

// Reports a closed connection in the result, with the text kept from the opening, and does not
// throw.
SqlBackend::FileCopy FileConnection::copyInto(const QString& file, int pagesPerStep,
                                              const PageProgress& progress)
{
    if (!m_backend)
        return {FileCopy::Failure::Other, 0, errorMessage()};
    return m_backend->copyInto(file, pagesPerStep, progress);
}

SqlBackend::FileCopy FileConnection::copyFrom(const QString& file)
{
    if (!m_backend)
        return {FileCopy::Failure::Other, 0, errorMessage()};
    return m_backend->copyFrom(file);
}
