/*
 * Moves the data set's current row by step, by position or by a field's value. Row numbers are
 * places among the visible rows, which m_visible maps to loaded rows. Moves go through
 * setCurrentInternal(), which stores the row and tells the listeners; the checks on state and
 * range belong to its callers.
 */
#include "DataSet.h"

#include "DbError.h"
#include "SqlValue.h"
#include "TextCompare.h"

#include <QDate>

// Moving the current row, and finding a row by a field's value.

namespace {

const QString UnknownFieldText = QStringLiteral("Das Feld '%1' gibt es in dieser Liste nicht.");

} // namespace

// ---- Navigation -------------------------------------------------------------

void DataSet::setCurrentInternal(int row, bool force)
{
    // refreshRows() forces the signals because the row number can stay the same while the record
    // behind it has changed.
    if (row == m_current && !force)
        return;
    m_current = row;
    Q_EMIT currentRowChanged(m_current);
    Q_EMIT dataChanged();
}

bool DataSet::setCurrentRow(int row)
{
    if (m_state != State::Browse || row < 0 || row >= recordCount())
        return false;
    setCurrentInternal(row, false);
    return true;
}

bool DataSet::first()
{
    return setCurrentRow(0);
}

bool DataSet::prior()
{
    return m_current > 0 && setCurrentRow(m_current - 1);
}

bool DataSet::next()
{
    // Without a current row, -1 + 1 gives the first row; past the last row, setCurrentRow()
    // refuses.
    return setCurrentRow(m_current + 1);
}

bool DataSet::last()
{
    return setCurrentRow(recordCount() - 1);
}

bool DataSet::bof() const
{
    return isEmpty() || m_current <= 0;
}

bool DataSet::eof() const
{
    return isEmpty() || m_current >= recordCount() - 1;
}

bool DataSet::cellMatches(Row row, int field, const QVariant& value) const
{
    const RowStore::View c = m_rows.view(row, field);
    const bool valueNull = !value.isValid() || value.isNull();
    // Null matches Null and nothing else, not even an empty text.
    if (c.type == RowStore::Null || valueNull)
        return c.type == RowStore::Null && valueNull;
    if (SqlValue::isNumber(value) && (c.type == RowStore::Integer || c.type == RowStore::Real)) {
        const QVariant cell = cellValue(row, field);
        // Whole numbers are compared as 64-bit integers, since a double cannot tell
        // 9007199254740993 from 9007199254740992. A fractional 2.5 goes to the double comparison
        // and does not match a cell holding 2.
        if (c.type == RowStore::Integer && value.typeId() != QMetaType::Double &&
            value.typeId() != QMetaType::Float)
            return cell.toLongLong() == value.toLongLong();
        return cell.toDouble() == value.toDouble();
    }
    const QString wanted = value.typeId() == QMetaType::QDate
                               ? value.toDate().toString(QStringLiteral("dd.MM.yyyy"))
                               : value.toString();
    if (TextCompare::equal(cellText(row, field), wanted))
        return true;
    // A date field also answers to its stored form.
    return isDateField(field) && c.type == RowStore::Text &&
           TextCompare::equal(cellValue(row, field).toString(), wanted);
}

bool DataSet::locate(const QString& field, const QVariant& value)
{
    const int f = fieldIndex(field);
    if (m_state != State::Browse)
        return false;
    if (f < 0)
        throw DbError(UnknownFieldText.arg(field));
    if (m_windowed && f == m_keyField) {
        // A windowed list knows its keys without reading the rows.
        bool integer = false;
        // A double is refused as a key, because converting 7.6 would round it to 8 and find
        // another record.
        const qint64 wanted = value.typeId() == QMetaType::Double ? 0 : value.toLongLong(&integer);
        for (int p = 0; integer && p < recordCount(); ++p) {
            if (m_keys[std::size_t(m_visible[std::size_t(p)])] == wanted) {
                setCurrentInternal(p, false);
                return true;
            }
        }
        return false;
    }
    // The first match in visible order wins; rows hidden by the filter are not found, and a failed
    // search leaves the current row alone.
    for (int p = 0; p < recordCount(); ++p) {
        if (cellMatches(rowAt(p), f, value)) {
            setCurrentInternal(p, false);
            return true;
        }
    }
    return false;
}
