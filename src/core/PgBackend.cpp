// A library on a server: statements run through libpq on the connection that
// Qt opened, with text results read into the same row blocks as from a file:
// integers, reals, text (dates as 'yyyy-mm-dd', as a file keeps them), blobs
// and Null.

#include "Database.h"
#include "DatabaseHandles.h"
#include "DbError.h"
#include "SqlBackend.h"
#include "SqlValue.h"

#include <QDate>
#include <QHash>
#include <QStringList>

#include <libpq-fe.h>

#include <charconv>
#include <cstring>

namespace {

const QString EmptyStatementText = QStringLiteral("Die Liste hat keine Abfrage.");

// Type OIDs of the server's built-in types (fixed by the server's catalog).
constexpr Oid BoolOid = 16;
constexpr Oid ByteaOid = 17;
constexpr Oid Int8Oid = 20;
constexpr Oid Int2Oid = 21;
constexpr Oid Int4Oid = 23;
constexpr Oid OidOid = 26;
constexpr Oid Float4Oid = 700;
constexpr Oid Float8Oid = 701;
constexpr Oid DateOid = 1082;
constexpr Oid NumericOid = 1700;

// The columns of the tables a result comes from: table and column name, and
// whether the column alone is its table's integer primary key. Only tables
// of the library's own schema count, as only the file's "main" does there.
constexpr char SqlServerColumns[] =
    "SELECT a.attrelid, a.attnum, c.relname, a.attname, "
    "CASE WHEN a.atttypid IN (20, 21, 23) AND EXISTS (SELECT 1 FROM pg_catalog.pg_index i "
    "WHERE i.indrelid = a.attrelid AND i.indisprimary AND i.indnatts = 1 "
    "AND i.indkey[0] = a.attnum) THEN 1 ELSE 0 END "
    "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
    "WHERE a.attrelid = ANY($1::oid[]) AND a.attnum > 0 AND NOT a.attisdropped "
    "AND c.relkind IN ('r', 'p') AND c.relnamespace = "
    "(SELECT n.oid FROM pg_catalog.pg_namespace n WHERE n.nspname = current_schema())";

// Guards one row's reading inside a transaction of the caller: a statement
// of ours that fails does not spoil it.
const QString RowSavepoint = QStringLiteral("lesarie_list_row");

// Runs queued in one pipeline before their answers are read: enough to save
// the round trips, few enough that the answers never fill the socket while
// the runs are still being sent.
constexpr int PipelineDepth = 500;
// libpq holds queued runs back until 64 KB have gathered or the answers are
// asked for, and the server then works through all of them while the
// program waits. Sent every few runs instead, they are done on the server
// while the program prepares the next ones.
constexpr int SendEvery = 32;

using PgResult = std::unique_ptr<PGresult, void (*)(PGresult*)>;

enum class ServerKind { Integer, Real, Numeric, Bool, Bytes, Text };

ServerKind kindOf(Oid type)
{
    switch (type) {
    case Int2Oid:
    case Int4Oid:
    case Int8Oid:
    case OidOid:
        return ServerKind::Integer;
    case Float4Oid:
    case Float8Oid:
        return ServerKind::Real;
    case NumericOid:
        return ServerKind::Numeric;
    case BoolOid:
        return ServerKind::Bool;
    case ByteaOid:
        return ServerKind::Bytes;
    default:
        return ServerKind::Text;
    }
}

std::vector<ServerKind> kindsOf(const PGresult* r)
{
    std::vector<ServerKind> kinds(std::size_t(PQnfields(r)));
    for (int i = 0; i < PQnfields(r); ++i)
        kinds[std::size_t(i)] = kindOf(PQftype(r, i));
    return kinds;
}

// Values bound to $1, $2, ... as text (blobs as bytes). The server infers
// each one's type from where it stands: a column's value or a key compared
// with its column.
class ServerParams
{
public:
    ServerParams() = default;
    explicit ServerParams(const QVariantList& binds)
    {
        for (const QVariant& v : binds)
            add(v);
    }
    void add(const QVariant& v)
    {
        QByteArray text;
        int format = 0;
        switch (SqlValue::kindOf(v)) {
        case SqlValue::Kind::Null:
            m_data.emplace_back();
            m_null.push_back(true);
            m_formats.push_back(0);
            return;
        case SqlValue::Kind::Integer:
            text = QByteArray::number(v.toLongLong());
            break;
        case SqlValue::Kind::Real:
            text = QByteArray::number(v.toDouble(), 'g', 17);
            break;
        case SqlValue::Kind::Blob:
            text = v.toByteArray();
            format = 1;
            break;
        case SqlValue::Kind::Date:
            text = v.toDate().toString(Qt::ISODate).toUtf8();
            break;
        case SqlValue::Kind::Text:
            text = v.toString().toUtf8();
        }
        m_data.push_back(std::move(text));
        m_null.push_back(false);
        m_formats.push_back(format);
    }
    int count() const { return int(m_data.size()); }

    PGresult* exec(PGconn* conn, const QByteArray& sql) const
    {
        std::vector<const char*> values(m_data.size());
        std::vector<int> lengths(m_data.size());
        for (std::size_t i = 0; i < m_data.size(); ++i) {
            values[i] = m_null[i] ? nullptr : m_data[i].constData();
            lengths[i] = int(m_data[i].size());
        }
        return PQexecParams(conn, sql.constData(), count(), nullptr, values.data(), lengths.data(),
                            m_formats.data(), 0);
    }

private:
    std::vector<QByteArray> m_data;
    std::vector<bool> m_null;
    std::vector<int> m_formats;
};

QString resultError(PGconn* conn, const PGresult* r)
{
    return QString::fromUtf8(r ? PQresultErrorMessage(r) : PQerrorMessage(conn));
}

QByteArray serverText(const QString& sql, const QVariantList& binds)
{
    return (binds.isEmpty() ? sql : SqlValue::numberedPlaceholders(sql)).toUtf8();
}

template <typename T> bool parseWhole(const char* p, int n, T& out)
{
    const auto [end, ec] = std::from_chars(p, p + n, out);
    return ec == std::errc() && end == p + n;
}

// One value of a server's text result, as the row blocks hold it.
void readServerValue(const PGresult* r, int row, int col, ServerKind kind, RowStore::Cell& v)
{
    if (PQgetisnull(r, row, col)) {
        v.setNull();
        return;
    }
    const char* p = PQgetvalue(r, row, col);
    const int n = PQgetlength(r, row, col);
    switch (kind) {
    case ServerKind::Integer: {
        qint64 i = 0;
        if (parseWhole(p, n, i)) {
            v.setInteger(i);
            return;
        }
        break;
    }
    case ServerKind::Bool:
        v.setInteger((n > 0 && p[0] == 't') ? 1 : 0);
        return;
    case ServerKind::Numeric: {
        // A whole number (sum and the like) is an integer, as from a file;
        // one with decimals (avg) a real.
        qint64 i = 0;
        if (!std::memchr(p, '.', std::size_t(n)) && parseWhole(p, n, i)) {
            v.setInteger(i);
            return;
        }
        [[fallthrough]];
    }
    case ServerKind::Real: {
        double d = 0;
        if (parseWhole(p, n, d)) {
            v.setReal(d);
            return;
        }
        break;
    }
    case ServerKind::Bytes: {
        std::size_t len = 0;
        unsigned char* b = PQunescapeBytea(reinterpret_cast<const unsigned char*>(p), &len);
        if (b) {
            v.setOwned(RowStore::Blob,
                       QByteArray(reinterpret_cast<const char*>(b), qsizetype(len)));
            PQfreemem(b);
            return;
        }
        break;
    }
    case ServerKind::Text:
        break;
    }
    v.setText(p, std::size_t(n));
}

// A failure that belongs to the values of one run: a refused value or row,
// also by a trigger (RAISE, as SQLite's RAISE(ABORT)).
bool refusesValue(const char* state)
{
    return state && (qstrncmp(state, "23", 2) == 0 || qstrncmp(state, "P0", 2) == 0 ||
                     qstrncmp(state, "22", 2) == 0);
}

class ServerStatement;

// The runs sent on the connection and not yet answered, of all statements.
struct Pipeline
{
    std::vector<std::pair<ServerStatement*, qint64>> runs;
    // A failure found when a full batch went out, for the next flush().
    SqlBackend::Statement::Flushed found;
};

class ServerStatement final : public SqlBackend::Statement
{
public:
    ServerStatement(Database& db, std::shared_ptr<Pipeline> pipeline, const QString& sql)
        : m_database(db), m_pipeline(std::move(pipeline)),
          m_sql(SqlValue::numberedPlaceholders(sql).toUtf8())
    {
        // The highest $n is the number of values.
        for (qsizetype at = m_sql.indexOf('$'); at >= 0; at = m_sql.indexOf('$', at + 1)) {
            int n = 0;
            qsizetype i = at + 1;
            while (i < m_sql.size() && m_sql.at(i) >= '0' && m_sql.at(i) <= '9')
                n = n * 10 + (m_sql.at(i++) - '0');
            m_params = std::max(m_params, n);
        }
        m_values.resize(std::size_t(m_params) + 1);
        m_nulls.assign(std::size_t(m_params) + 1, true);
        prepareOn(DatabaseHandles::serverConnection(db));
    }
    ~ServerStatement() override
    {
        // No run of this statement may stay on the way without it.
        for (const auto& run : m_pipeline->runs) {
            if (run.first == this) {
                flush();
                break;
            }
        }
        if (m_pipeline->found.statement == this)
            m_pipeline->found = {};
        clearResult();
        if (m_conn && m_conn == DatabaseHandles::server(m_database) &&
            PQstatus(m_conn) == CONNECTION_OK && PQpipelineStatus(m_conn) == PQ_PIPELINE_OFF &&
            PQtransactionStatus(m_conn) != PQTRANS_INERROR)
            PQclear(PQexec(m_conn, QByteArray("DEALLOCATE " + m_name + ';').constData()));
    }

    void bindText(int index, const QString& text) override
    {
        m_values[std::size_t(index)] = text.toUtf8();
        m_nulls[std::size_t(index)] = false;
    }
    void bindInteger(int index, qint64 value) override
    {
        m_values[std::size_t(index)] = QByteArray::number(value);
        m_nulls[std::size_t(index)] = false;
    }
    void bindNull(int index) override { m_nulls[std::size_t(index)] = true; }

    Step step() override
    {
        clearResult();
        PGconn* conn = nullptr;
        if (!ready(conn))
            return Step::Failed;
        std::vector<const char*> values;
        std::vector<int> lengths;
        arguments(values, lengths);
        m_result = PQexecPrepared(conn, m_name.constData(), m_params, values.data(), lengths.data(),
                                  nullptr, 0);
        switch (PQresultStatus(m_result)) {
        case PGRES_TUPLES_OK:
            return PQntuples(m_result) > 0 ? Step::Row : Step::Done;
        case PGRES_COMMAND_OK:
            return Step::Done;
        default:
            failed(conn, m_result);
            return Step::Failed;
        }
    }
    bool isNull(int column) const override { return PQgetisnull(m_result, 0, column) != 0; }
    QString text(int column) const override
    {
        return QString::fromUtf8(PQgetvalue(m_result, 0, column), PQgetlength(m_result, 0, column));
    }
    qint64 integer(int column) const override
    {
        return QByteArray(PQgetvalue(m_result, 0, column)).toLongLong();
    }
    void reset() override
    {
        clearResult();
        std::fill(m_nulls.begin(), m_nulls.end(), true);
    }

    bool queue(qint64 tag) override
    {
        PGconn* conn = nullptr;
        if (!ready(conn))
            return false;
        if (PQpipelineStatus(conn) == PQ_PIPELINE_OFF && !PQenterPipelineMode(conn)) {
            failed(conn, nullptr);
            return false;
        }
        std::vector<const char*> values;
        std::vector<int> lengths;
        arguments(values, lengths);
        if (!PQsendQueryPrepared(conn, m_name.constData(), m_params, values.data(), lengths.data(),
                                 nullptr, 0)) {
            failed(conn, nullptr);
            // What was sent before is read and given up with the batch.
            Flushed f = flush();
            m_pipeline->found = f.ok ? Flushed{false, tag, this} : f;
            return false;
        }
        std::fill(m_nulls.begin(), m_nulls.end(), true);
        m_pipeline->runs.emplace_back(this, tag);
        if (m_pipeline->runs.size() % SendEvery == 0)
            PQflush(conn); // a failure to send shows in the answers
        if (int(m_pipeline->runs.size()) >= PipelineDepth) {
            const Flushed f = flush();
            m_pipeline->found = f;
            return f.ok;
        }
        return true;
    }

    Flushed flush() override
    {
        Pipeline& p = *m_pipeline;
        if (p.runs.empty()) {
            const Flushed found = p.found;
            p.found = {};
            return found;
        }
        PGconn* conn = p.runs.front().first->m_conn;
        Flushed out;
        if (!PQpipelineSync(conn)) {
            p.runs.front().first->failed(conn, nullptr);
            out = {false, p.runs.front().second, p.runs.front().first};
        }
        for (const auto& [statement, tag] : p.runs) {
            PGresult* r = PQgetResult(conn);
            if (!r) {
                if (out.ok) {
                    statement->failed(conn, nullptr);
                    out = {false, tag, statement};
                }
                break;
            }
            const ExecStatusType status = PQresultStatus(r);
            if (out.ok && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
                statement->failed(conn, r);
                out = {false, tag, statement};
            }
            PQclear(r);
            // The end of this run's answer.
            while (PQstatus(conn) == CONNECTION_OK && (r = PQgetResult(conn)) != nullptr)
                PQclear(r);
        }
        p.runs.clear();
        p.found = {};
        drain(conn);
        return out;
    }
    int queued() const override { return int(m_pipeline->runs.size()); }

private:
    void prepareOn(PGconn* conn)
    {
        // Names of their own: another statement of the same text on the
        // same connection may still be prepared.
        static int statements = 0;
        m_name = "lesarie_st_" + QByteArray::number(++statements);
        PgResult r(PQprepare(conn, m_name.constData(), m_sql.constData(), m_params, nullptr),
                   PQclear);
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
            throw m_database.serverError(resultError(conn, r.get()));
        m_conn = conn;
        m_process = PQbackendPID(conn);
    }

    // The connection to run on; one opened again after it broke gets the
    // statement prepared anew. A new connection may take the place of the
    // old one in memory: its server process tells them apart.
    bool ready(PGconn*& conn)
    {
        try {
            conn = DatabaseHandles::serverConnection(m_database);
            if (conn != m_conn || PQbackendPID(conn) != m_process) {
                // Runs sent on the connection that broke are gone with it.
                m_pipeline->runs.clear();
                prepareOn(conn);
            }
            return true;
        } catch (const DbError& e) {
            m_failure = {e.message(), false, e.connectionLost()};
            return false;
        }
    }

    void arguments(std::vector<const char*>& values, std::vector<int>& lengths) const
    {
        values.resize(std::size_t(m_params));
        lengths.resize(std::size_t(m_params));
        for (int i = 0; i < m_params; ++i) {
            const std::size_t at = std::size_t(i + 1);
            values[std::size_t(i)] = m_nulls[at] ? nullptr : m_values[at].constData();
            lengths[std::size_t(i)] = int(m_values[at].size());
        }
    }

    void failed(PGconn* conn, const PGresult* r)
    {
        const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        const QString text = QString::fromUtf8(primary ? primary : PQerrorMessage(conn)).trimmed();
        const bool lost = PQstatus(conn) == CONNECTION_BAD;
        m_failure = {lost ? m_database.serverError(text).message() : text,
                     r && refusesValue(PQresultErrorField(r, PG_DIAG_SQLSTATE)), lost};
    }

    // Leaves pipeline mode, with every answer read: the connection takes
    // statements one by one again.
    static void drain(PGconn* conn)
    {
        if (PQpipelineStatus(conn) == PQ_PIPELINE_OFF)
            return;
        int nulls = 0; // two in a row: nothing is left to come
        while (PQstatus(conn) == CONNECTION_OK && nulls < 2) {
            PGresult* r = PQgetResult(conn);
            if (!r) {
                ++nulls;
                continue;
            }
            nulls = 0;
            const ExecStatusType status = PQresultStatus(r);
            PQclear(r);
            if (status == PGRES_PIPELINE_SYNC)
                break;
        }
        if (PQexitPipelineMode(conn) != 1 && PQstatus(conn) == CONNECTION_OK) {
            PQclear(PQgetResult(conn));
            PQexitPipelineMode(conn);
        }
    }

    void clearResult()
    {
        if (m_result)
            PQclear(m_result);
        m_result = nullptr;
    }

    Database& m_database;
    std::shared_ptr<Pipeline> m_pipeline;
    QByteArray m_sql;
    QByteArray m_name;
    int m_params = 0;
    PGconn* m_conn = nullptr;
    int m_process = 0;
    std::vector<QByteArray> m_values;
    std::vector<bool> m_nulls;
    PGresult* m_result = nullptr;
};

class ServerBackend final : public SqlBackend
{
public:
    explicit ServerBackend(Database& db) : m_database(db) {}

    // Runs one statement; a failure is thrown as the connection's DbError.
    PgResult run(PGconn* conn, const QByteArray& sql, const ServerParams& params)
    {
        PgResult r(params.exec(conn, sql), PQclear);
        const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_EMPTY_QUERY)
            throw DbError(EmptyStatementText);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
            throw m_database.serverError(resultError(conn, r.get()));
        return r;
    }

    void fetch(const QString& sql, const QVariantList& binds, std::vector<Column>& columns,
               RowStore& rows) override
    {
        PGconn* conn = DatabaseHandles::serverConnection(m_database);
        if (sql.trimmed().isEmpty())
            throw DbError(EmptyStatementText);
        const PgResult r = run(conn, serverText(sql, binds), ServerParams(binds));
        const int n = PQnfields(r.get());
        learnColumns(conn, r.get());

        columns.assign(std::size_t(n), Column{});
        for (int i = 0; i < n; ++i) {
            Column& c = columns[std::size_t(i)];
            c.resultName = QString::fromUtf8(PQfname(r.get(), i));
            c.name = m_database.fieldName(c.resultName);
            const Oid t = PQftable(r.get(), i);
            const auto it = m_catalog.constFind(keyOf(t, PQftablecol(r.get(), i)));
            if (t != InvalidOid && it != m_catalog.cend()) {
                // The server's own names, as statements on the table must
                // write them quoted.
                c.originTable = it->table;
                c.originColumn = it->column;
                c.integerKey = it->integerKey;
                // As on a file, only a table's column declares a date; a
                // computed one is marked by the list's owner.
                c.declaredDate = PQftype(r.get(), i) == DateOid;
            }
        }

        rows.reset(n, true);
        const std::vector<ServerKind> kinds = kindsOf(r.get());
        std::vector<RowStore::Cell> cells(static_cast<std::size_t>(n));
        const int count = PQntuples(r.get());
        rows.reserve(std::size_t(count));
        for (int row = 0; row < count; ++row) {
            for (int i = 0; i < n; ++i)
                readServerValue(r.get(), row, i, kinds[std::size_t(i)], cells[std::size_t(i)]);
            rows.append(rows.write(cells.data()));
        }
    }

    RowStore::Row fetchRow(const QString& sql, const QVariantList& binds, RowStore& rows) override
    {
        try {
            PGconn* conn = DatabaseHandles::serverConnection(m_database);
            // A failing statement spoils the transaction it runs in; the
            // savepoint keeps the caller's one intact.
            const bool inTransaction = PQtransactionStatus(conn) == PQTRANS_INTRANS;
            if (inTransaction)
                savepoint(RowSavepoint);
            PgResult r(nullptr, PQclear);
            try {
                r = run(conn, serverText(sql, binds), ServerParams(binds));
            } catch (const DbError&) {
                if (inTransaction)
                    quietly(conn, "ROLLBACK TO SAVEPOINT " + RowSavepoint.toUtf8());
                return {};
            }
            if (inTransaction)
                quietly(conn, "RELEASE SAVEPOINT " + RowSavepoint.toUtf8());
            if (PQnfields(r.get()) != rows.columnCount() || PQntuples(r.get()) < 1)
                return {};
            const std::vector<ServerKind> kinds = kindsOf(r.get());
            std::vector<RowStore::Cell> cells(static_cast<std::size_t>(rows.columnCount()));
            for (int i = 0; i < rows.columnCount(); ++i)
                readServerValue(r.get(), 0, i, kinds[std::size_t(i)], cells[std::size_t(i)]);
            return rows.write(cells.data());
        } catch (const DbError&) {
            return {};
        }
    }

    qint64 execute(const QString& sql, const QVariantList& binds) override
    {
        PGconn* conn = DatabaseHandles::serverConnection(m_database);
        const PgResult r = run(conn, serverText(sql, binds), ServerParams(binds));
        return QByteArray(PQcmdTuples(r.get())).toLongLong();
    }

    QVariant insert(const QString& sql, const QVariantList& binds, const QString&,
                    const QString& keyColumn) override
    {
        PGconn* conn = DatabaseHandles::serverConnection(m_database);
        QString text = sql.trimmed();
        while (text.endsWith(QLatin1Char(';')))
            text.chop(1);
        // The key the server gave the row (or the one the user gave it).
        text += QStringLiteral(" RETURNING ") + quoted(keyColumn);
        const PgResult r = run(conn, serverText(text, binds), ServerParams(binds));
        if (PQntuples(r.get()) < 1 || PQgetisnull(r.get(), 0, 0))
            return {};
        RowStore::Cell v;
        readServerValue(r.get(), 0, 0, kindOf(PQftype(r.get(), 0)), v);
        if (v.type == RowStore::Integer)
            return qlonglong(v.integer);
        return QString::fromUtf8(static_cast<const char*>(v.data), qsizetype(v.size));
    }

    void executeScript(const QString& script) override
    {
        // libpq runs a text of several statements (and function bodies) as
        // one request.
        PGconn* conn = DatabaseHandles::serverConnection(m_database);
        PgResult r(PQexec(conn, script.toUtf8().constData()), PQclear);
        const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw m_database.serverError(resultError(conn, r.get()));
    }

    std::unique_ptr<Statement> prepare(const QString& sql) override
    {
        return std::make_unique<ServerStatement>(m_database, m_pipeline, sql);
    }

    void savepoint(const QString& name) override
    {
        run(DatabaseHandles::serverConnection(m_database), "SAVEPOINT " + quoted(name).toUtf8(),
            {});
    }
    void releaseSavepoint(const QString& name) override
    {
        run(DatabaseHandles::serverConnection(m_database),
            "RELEASE SAVEPOINT " + quoted(name).toUtf8(), {});
    }
    void rollbackToSavepoint(const QString& name) override
    {
        run(DatabaseHandles::serverConnection(m_database),
            "ROLLBACK TO SAVEPOINT " + quoted(name).toUtf8(), {});
    }
    // The server library's functions come with its schema.
    void registerTextFunction(const char*, TextFunction) override {}
    // A server database is no file: its copy is the move back to a file.
    FileCopy copyInto(const QString&, int, const PageProgress&) override
    {
        return {FileCopy::Failure::NotOnFile, 0, QString()};
    }
    FileCopy copyFrom(const QString&) override
    {
        return {FileCopy::Failure::NotOnFile, 0, QString()};
    }
    bool costsRoundTrip() const override { return true; }
    bool transactionBroken() const override
    {
        PGconn* conn = DatabaseHandles::server(m_database);
        return !conn || PQstatus(conn) == CONNECTION_BAD ||
               PQtransactionStatus(conn) == PQTRANS_INERROR;
    }

private:
    struct CatalogColumn
    {
        QString table;
        QString column;
        bool integerKey = false;
    };
    static quint64 keyOf(Oid table, int column) { return (quint64(table) << 16) | quint16(column); }

    static void quietly(PGconn* conn, const QByteArray& sql) { PQclear(PQexec(conn, sql)); }

    // What the server's catalog says about the columns of a result, read
    // for the tables not known yet: a list reopened reads none.
    void learnColumns(PGconn* conn, const PGresult* r)
    {
        if (conn != m_catalogConn || PQbackendPID(conn) != m_catalogProcess) {
            m_catalog.clear();
            m_catalogConn = conn;
            m_catalogProcess = PQbackendPID(conn);
        }
        QStringList unknownTables;
        for (int i = 0; i < PQnfields(r); ++i) {
            const Oid t = PQftable(r, i);
            const int c = PQftablecol(r, i);
            if (t != InvalidOid && c > 0 && !m_catalog.contains(keyOf(t, c)) &&
                !unknownTables.contains(QString::number(t)))
                unknownTables << QString::number(t);
        }
        if (unknownTables.isEmpty())
            return;
        ServerParams params;
        params.add(
            QString(QLatin1Char('{') + unknownTables.join(QLatin1Char(',')) + QLatin1Char('}')));
        const PgResult cols = run(conn, SqlServerColumns, params);
        for (int row = 0; row < PQntuples(cols.get()); ++row) {
            const auto text = [&](int col) {
                return QString::fromUtf8(PQgetvalue(cols.get(), row, col),
                                         PQgetlength(cols.get(), row, col));
            };
            const Oid t = Oid(text(0).toULongLong());
            m_catalog.insert(keyOf(t, text(1).toInt()),
                             {text(2), text(3), text(4) == QLatin1String("1")});
        }
    }

    Database& m_database;
    std::shared_ptr<Pipeline> m_pipeline = std::make_shared<Pipeline>();
    PGconn* m_catalogConn = nullptr;
    int m_catalogProcess = 0;
    QHash<quint64, CatalogColumn> m_catalog;
};

} // namespace

std::unique_ptr<SqlBackend> SqlBackend::forServer(Database& db)
{
    return std::make_unique<ServerBackend>(db);
}
