/*
 * Builds the SQL for writing, deleting and re-reading single rows and sends the writes through a
 * SqlBackend. Names go into the text quoted while values stay `?` marks, so bound values must
 * follow the order of the columns. write() chooses insert or update and settles which key the
 * caller gets back.
 */
#include "RowWriter.h"

#include "DbError.h"
#include "SqlBackend.h"

namespace RowWriter {

namespace {

const QString RowGoneText =
    QStringLiteral("Der Datensatz wurde nicht gefunden; er wurde vielleicht inzwischen gelöscht.");

QString quoted(const QString& name)
{
    return SqlBackend::quoted(name);
}

} // namespace

QString withoutTerminator(const QString& sql)
{
    // Blanks and semicolons are stripped in any mix: "SELECT 1; ;" becomes "SELECT 1".
    qsizetype end = sql.size();
    while (end > 0 && (sql.at(end - 1).isSpace() || sql.at(end - 1) == QLatin1Char(';')))
        --end;
    return sql.left(end);
}

QString insertStatement(const QString& table, const QStringList& columns)
{
    QString sql = QStringLiteral("INSERT INTO ") + quoted(table);
    if (columns.isEmpty())
        return sql + QStringLiteral(" DEFAULT VALUES;");
    QStringList names, marks;
    for (const QString& c : columns) {
        names << quoted(c);
        marks << QStringLiteral("?");
    }
    return sql + QStringLiteral(" (") + names.join(QStringLiteral(", ")) +
           QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) + QStringLiteral(");");
}

QString updateStatement(const QString& table, const QStringList& columns, const QString& keyColumn)
{
    QStringList sets;
    for (const QString& c : columns)
        sets << quoted(c) + QStringLiteral(" = ?");
    return QStringLiteral("UPDATE ") + quoted(table) + QStringLiteral(" SET ") +
           sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") + quoted(keyColumn) +
           QStringLiteral(" = ?;");
}

QString deleteStatement(const QString& table, const QString& keyColumn)
{
    return QStringLiteral("DELETE FROM ") + quoted(table) + QStringLiteral(" WHERE ") +
           quoted(keyColumn) + QStringLiteral(" = ?;");
}

QString rowByKeyStatement(const QString& statement, const QString& keyResult)
{
    // As a sub-select the statement can be filtered by a result column, whatever joins or
    // conditions it has itself; a semicolon left inside the parentheses would be a syntax error.
    return QStringLiteral("SELECT * FROM (") + withoutTerminator(statement) +
           QStringLiteral(") AS lesarie_row WHERE ") + quoted(keyResult) + QStringLiteral(" = ?;");
}

QVariant write(SqlBackend& backend, bool inserting, const QString& table, const QString& keyColumn,
               const QStringList& columns, const QVariantList& values, const QVariant& key)
{
    if (inserting) {
        const QVariant given =
            backend.insert(insertStatement(table, columns), values, table, keyColumn);
        return given.isValid() ? given : key;
    }
    // An UPDATE with an empty SET list is not valid SQL, so with nothing to write the key goes
    // back without a check that the row exists.
    if (columns.isEmpty())
        return key;
    // The key fills the last mark, the one in WHERE: two columns make three binds.
    QVariantList binds = values;
    binds << key;
    if (backend.execute(updateStatement(table, columns, keyColumn), binds) == 0)
        throw DbError(RowGoneText);
    return key;
}

void remove(SqlBackend& backend, const QString& table, const QString& keyColumn,
            const QVariant& key)
{
    backend.execute(deleteStatement(table, keyColumn), {key});
}

} // namespace RowWriter
