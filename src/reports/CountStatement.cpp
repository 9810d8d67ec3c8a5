#include "CountStatement.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <memory>

namespace {

// The server's code for a prepared statement it does not know.
constexpr char UnknownStatementState[] = "26000";

QString errorOf(sqlite3* db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

using PgResult = std::unique_ptr<PGresult, void (*)(PGresult*)>;

QString resultError(PGconn* conn, const PGresult* r)
{
    return QString::fromUtf8(r ? PQresultErrorMessage(r) : PQerrorMessage(conn));
}

bool hasState(const PGresult* r, const char* state)
{
    const char* s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return s && qstrcmp(s, state) == 0;
}

// The one parameter of a run as text for the server, or Null.
class Parameter
{
public:
    explicit Parameter(const QVariant& value)
    {
        if (!value.isValid() || value.isNull())
            return;
        m_text = value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int
                     ? QByteArray::number(value.toLongLong())
                     : value.toString().toUtf8();
        m_values[0] = m_text.constData();
    }
    const char* const* values() const { return m_values; }

private:
    QByteArray m_text;
    const char* m_values[1] = {nullptr};
};

CountStatement::Answer answerOf(const PGresult* r)
{
    CountStatement::Answer answer;
    if (PQnfields(r) > 0)
        answer.firstColumnName = QString::fromUtf8(PQfname(r, 0));
    answer.rows = std::min(PQntuples(r), 2);
    if (answer.rows > 0 && PQnfields(r) > 0 && !PQgetisnull(r, 0, 0))
        answer.value = QString::fromUtf8(PQgetvalue(r, 0, 0), PQgetlength(r, 0, 0));
    return answer;
}

// Reads what is left of a batch up to the answer to its sync and leaves
// pipeline mode, so that the next statement runs on the connection as
// always. A broken connection has nothing left to read.
void leavePipeline(PGconn* conn)
{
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

} // namespace

CountStatement::CountStatement(Database& db, const Database::Dialect& sql) : m_database(db)
{
    if (db.onServer()) {
        // Each statement a name of its own: one that could not be
        // deallocated never stands in the way of the next.
        static int serial = 0;
        m_serverSql = QByteArray(sql.postgresql);
        m_serverName = "lesarie_zaehlung_" + QByteArray::number(++serial);
        prepareOnServer(db.serverConnection());
        return;
    }
    m_db = db.handle();
    if (!m_db)
        throw DbError(QStringLiteral("Die Datenbankverbindung ist nicht geöffnet."));
    const QByteArray utf8 = QByteArray(sql.sqlite);
    if (sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &m_statement, nullptr) !=
        SQLITE_OK)
        throw DbError(errorOf(m_db));
    if (!m_statement || sqlite3_bind_parameter_count(m_statement) != 1) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        throw DbError(QStringLiteral("Die Zählabfrage erwartet genau einen Wert."));
    }
}

CountStatement::~CountStatement()
{
    sqlite3_finalize(m_statement);
    // Only on the connection it was prepared on, while that is still the
    // database's connection.
    if (m_conn && m_database.onServer() && m_database.pgHandle() == m_conn &&
        PQstatus(m_conn) == CONNECTION_OK)
        PQclear(PQexec(m_conn, QByteArray("DEALLOCATE " + m_serverName).constData()));
}

void CountStatement::prepareOnServer(pg_conn* conn)
{
    m_conn = nullptr;
    const PgResult r(PQprepare(conn, m_serverName.constData(), m_serverSql.constData(), 1, nullptr),
                     PQclear);
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK)
        throw m_database.serverError(resultError(conn, r.get()));
    m_conn = conn;
}

CountStatement::Answer CountStatement::run(const QVariant& value)
{
    return m_database.onServer() ? runOnServer(value) : runOnFile(value);
}

CountStatement::Answer CountStatement::runOnServer(const QVariant& value)
{
    // A connection that broke since the last run is opened again here;
    // the new one has not seen the statement.
    PGconn* conn = m_database.serverConnection();
    if (conn != m_conn)
        prepareOnServer(conn);
    const Parameter parameter(value);
    auto exec = [&] {
        return PgResult(PQexecPrepared(conn, m_serverName.constData(), 1, parameter.values(),
                                       nullptr, nullptr, 0),
                        PQclear);
    };
    PgResult r = exec();
    if (hasState(r.get(), UnknownStatementState)) {
        prepareOnServer(conn);
        r = exec();
    }
    if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK)
        throw m_database.serverError(resultError(conn, r.get()));
    return answerOf(r.get());
}

CountStatement::Batch CountStatement::runBatch(const QVariantList& values)
{
    if (m_database.onServer())
        return runBatchOnServer(values);
    Batch batch;
    batch.answers.reserve(values.size());
    for (const QVariant& value : values) {
        try {
            batch.answers.push_back(runOnFile(value));
        } catch (const DbError& e) {
            batch.error = e;
            break;
        }
    }
    return batch;
}

CountStatement::Batch CountStatement::runBatchOnServer(const QVariantList& values)
{
    Batch batch;
    batch.answers.reserve(values.size());
    try {
        PGconn* conn = m_database.serverConnection();
        if (conn != m_conn)
            prepareOnServer(conn);
        bool unknown = false;
        runPipeline(conn, values, batch, unknown);
        if (unknown) {
            // The server forgot the statement (the session was reset):
            // prepared again, the rest of the batch runs once more.
            prepareOnServer(conn);
            runPipeline(conn, values, batch, unknown);
        }
    } catch (const DbError& e) {
        batch.error = e;
    }
    return batch;
}

// Sends a run for each value that has no answer yet, all in one pipeline
// closed by a sync, and reads the answers in the order of the runs. A
// batch's runs and answers are a few dozen bytes each, so a batch of some
// hundred fits in the socket buffers both ways and the sending never waits
// for answers nobody reads. Throws DbError at the first run that fails,
// with the answers before it kept in `batch`; when that run failed only
// because the server does not know the statement and `unknown` was false,
// it sets `unknown` and returns instead.
void CountStatement::runPipeline(pg_conn* conn, const QVariantList& values, Batch& batch,
                                 bool& unknown)
{
    const bool mayBeUnknown = !unknown;
    unknown = false;
    if (PQenterPipelineMode(conn) != 1)
        throw m_database.serverError(QString::fromUtf8(PQerrorMessage(conn)));
    const qsizetype first = qsizetype(batch.answers.size());
    bool sent = true;
    for (qsizetype i = first; sent && i < values.size(); ++i) {
        const Parameter parameter(values[i]);
        sent = PQsendQueryPrepared(conn, m_serverName.constData(), 1, parameter.values(), nullptr,
                                   nullptr, 0) == 1;
    }
    if (sent)
        sent = PQpipelineSync(conn) == 1;
    QString failure;
    bool failed = !sent;
    if (!sent) {
        failure = QString::fromUtf8(PQerrorMessage(conn));
        if (PQstatus(conn) == CONNECTION_OK)
            PQpipelineSync(conn);
    }
    for (qsizetype i = first; !failed && i < values.size(); ++i) {
        const PgResult r(PQgetResult(conn), PQclear);
        if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
            failed = true;
            failure = resultError(conn, r.get());
            unknown = mayBeUnknown && hasState(r.get(), UnknownStatementState);
            break;
        }
        batch.answers.push_back(answerOf(r.get()));
        // The end of this run's results. On a connection that broke, what
        // is left to read is the error, which the next run takes.
        while (PQstatus(conn) == CONNECTION_OK) {
            PGresult* more = PQgetResult(conn);
            if (!more)
                break;
            PQclear(more);
        }
    }
    leavePipeline(conn);
    if (failed && !unknown)
        throw m_database.serverError(failure);
}

CountStatement::Answer CountStatement::runOnFile(const QVariant& value)
{
    sqlite3_reset(m_statement);
    int rc = SQLITE_OK;
    if (!value.isValid() || value.isNull()) {
        rc = sqlite3_bind_null(m_statement, 1);
    } else if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int) {
        rc = sqlite3_bind_int64(m_statement, 1, value.toLongLong());
    } else {
        const QByteArray text = value.toString().toUtf8();
        rc =
            sqlite3_bind_text(m_statement, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK)
        throw DbError(errorOf(m_db));

    Answer answer;
    if (sqlite3_column_count(m_statement) > 0)
        answer.firstColumnName = QString::fromUtf8(sqlite3_column_name(m_statement, 0));
    while (answer.rows < 2 && (rc = sqlite3_step(m_statement)) == SQLITE_ROW) {
        if (answer.rows == 0 && sqlite3_column_type(m_statement, 0) != SQLITE_NULL)
            answer.value = QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(m_statement, 0)));
        ++answer.rows;
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        const QString message = errorOf(m_db);
        sqlite3_reset(m_statement);
        throw DbError(message);
    }
    sqlite3_reset(m_statement);
    return answer;
}
