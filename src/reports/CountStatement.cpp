#include "CountStatement.h"

#include "Database.h"

#include <sqlite3.h>

namespace {

QString errorOf(sqlite3* db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

} // namespace

CountStatement::CountStatement(Database& db, const QString& sql) : m_db(db.handle())
{
    if (!m_db)
        throw DbError(QStringLiteral("Die Datenbankverbindung ist nicht geöffnet."));
    const QByteArray utf8 = sql.toUtf8();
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
}

CountStatement::Answer CountStatement::run(const QVariant& value)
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
