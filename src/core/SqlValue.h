#pragma once

#include <QString>
#include <QVariant>

// How a bound or stored value reaches a database: the one place that sorts
// Qt's value types into what both databases keep. Booleans count as
// integers; a QDate is text 'yyyy-mm-dd', as the library keeps its dates.
namespace SqlValue {

enum class Kind { Null, Integer, Real, Blob, Date, Text };

Kind kindOf(const QVariant& v);

// Of a number type (not a boolean), whether Null or not.
bool isNumber(const QVariant& v);

// `sql` with each `?` outside literals, quoted names and comments numbered
// as the server numbers its values ($1, $2, ...).
QString numberedPlaceholders(const QString& sql);

} // namespace SqlValue
