#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

class SqlBackend;

// The statements by which a list writes its base table and reads one of its
// rows again, written once for both databases (`?` for each value; names
// quoted as the catalog spells them).
namespace RowWriter {

// INSERT of `columns` (DEFAULT VALUES without any).
QString insertStatement(const QString& table, const QStringList& columns);
// UPDATE of `columns` by the key; the key's value is bound last.
QString updateStatement(const QString& table, const QStringList& columns, const QString& keyColumn);
QString deleteStatement(const QString& table, const QString& keyColumn);
// The list's statement narrowed to the row whose result column `keyResult`
// has the value bound after the statement's own values.
QString rowByKeyStatement(const QString& statement, const QString& keyResult);
// The statement without its closing semicolons, for use as a sub-select.
QString withoutTerminator(const QString& sql);

// Writes the values of `columns`; answers the key of the row (the new one
// for an insert, `key` where the database cannot tell it). An update that
// finds no row throws DbError.
QVariant write(SqlBackend& backend, bool inserting, const QString& table, const QString& keyColumn,
               const QStringList& columns, const QVariantList& values, const QVariant& key);
void remove(SqlBackend& backend, const QString& table, const QString& keyColumn,
            const QVariant& key);

} // namespace RowWriter
