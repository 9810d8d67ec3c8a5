/*
 * Sorts Qt variants by the kind of value a database stores, and rewrites `?` placeholders as `$1`,
 * `$2` and so on in a single pass over the text. The functions share no state.
 */
#include "SqlValue.h"

namespace SqlValue {

Kind kindOf(const QVariant& v)
{
    // A typed but null variant, such as a null QString, is Null here whatever its type, so the
    // switch below only sees real values.
    if (!v.isValid() || v.isNull())
        return Kind::Null;
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return Kind::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Real;
    case QMetaType::QByteArray:
        return Kind::Blob;
    case QMetaType::QDate:
        return Kind::Date;
    // A type without its own case, QString among them, counts as text.
    default:
        return Kind::Text;
    }
}

bool isNumber(const QVariant& v)
{
    // By the type alone: look-ups call this for every row.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

QString numberedPlaceholders(const QString& sql)
{
    QString out;
    out.reserve(sql.size() + 16);
    int number = 0;
    const qsizetype n = sql.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = sql.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // A literal or a quoted name, with its doubled quotes.
            const qsizetype start = i++;
            // A doubled quote ends this run and opens the next one at once: 'a''?' is copied as
            // 'a' and then '?', so its question mark stays unnumbered.
            while (i < n && sql.at(i) != c)
                ++i;
            // Without a closing quote `i` stops at `n`, and the qMin keeps the copy inside the
            // text: n = 5 and start = 3 give 4 - 3 + 1 = 2 characters.
            out += QStringView(sql).mid(start, qMin(i, n - 1) - start + 1);
            continue;
        }
        if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
            const qsizetype start = i;
            while (i < n && sql.at(i) != QLatin1Char('\n'))
                ++i;
            out += QStringView(sql).mid(start, i - start + (i < n ? 1 : 0));
            continue;
        }
        if (c == QLatin1Char('?')) {
            out += QLatin1Char('$') + QString::number(++number);
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace SqlValue
