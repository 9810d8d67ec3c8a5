/*
 * Carries a change from the edit buffer to the base table and back into the loaded rows. edit(),
 * insert() and append() fill m_buffer and m_modified, setFieldValue() changes them, and post() or
 * cancel() empties them and returns to Browse. post() writes just the modified columns and takes
 * the row back through the list's own statement, since joined and computed values cannot be told
 * from the buffer. When a row comes or goes, the store, the keys and the indexes in m_visible are
 * shifted in step.
 */
#include "DataSet.h"

#include "Database.h"
#include "DbError.h"
#include "RowWriter.h"
#include "SqlBackend.h"
#include "ValueFolding.h"

#include <algorithm>

// Editing: the edit buffer, and writing it to the base table by key
// (RowWriter), then reading the row again from the list's statement.

namespace {

const QString ClosedText = QStringLiteral("Die Liste ist nicht geöffnet.");
const QString ReadOnlyListText = QStringLiteral("Diese Liste kann nicht geändert werden.");
const QString NotEditingText =
    QStringLiteral("Die Liste ist nicht im Bearbeitungs- oder Einfügemodus.");
const QString ReadOnlyFieldText = QStringLiteral("Das Feld '%1' kann nicht geändert werden.");
const QString UnknownFieldText = QStringLiteral("Das Feld '%1' gibt es in dieser Liste nicht.");
const QString BadDateText = QStringLiteral("'%1' ist kein gültiges Datum (Feld '%2').");

} // namespace

// ---- Editing ----------------------------------------------------------------

void DataSet::requireModifiable() const
{
    // Tested first, because canModify() is false for a closed list too and the message would then
    // name the wrong reason.
    if (!isOpen())
        throw DbError(ClosedText);
    if (!canModify())
        // Changes held back for a while say why (the file check at start-up).
        throw DbError(m_db.isReadOnly() && m_db.writesHeld() ? m_db.readOnlyReason()
                                                             : ReadOnlyListText);
}

bool DataSet::edit()
{
    if (isEditing())
        return false;
    requireModifiable();
    if (isEmpty())
        return append();
    m_abortRequested = false;
    Q_EMIT beforeEdit();
    // A handler may have closed the list, moved the row or begun an edit of its own, so state and
    // row are tested again after the signal.
    if (m_abortRequested || m_state != State::Browse || m_current < 0)
        return false;
    // The whole row is copied so that fieldValue() also answers for untouched fields; the cleared
    // marks keep those fields out of the UPDATE.
    m_buffer = m_rows.values(rowAt(m_current));
    m_modified.assign(std::size_t(fieldCount()), false);
    setState(State::Edit);
    Q_EMIT dataChanged();
    return true;
}

bool DataSet::insert()
{
    return startInsert(false);
}

bool DataSet::append()
{
    return startInsert(true);
}

bool DataSet::startInsert(bool atEnd)
{
    if (isEditing())
        return false;
    requireModifiable();
    m_abortRequested = false;
    Q_EMIT beforeInsert();
    if (m_abortRequested || m_state != State::Browse)
        return false;
    // Only noted for post(): no row enters m_visible before the write, so cancel() has none to
    // remove. On an empty list m_current is -1 and the position becomes 0.
    m_insertPos = atEnd ? recordCount() : std::max(m_current, 0);
    m_buffer = QVariantList(fieldCount());
    m_modified.assign(std::size_t(fieldCount()), false);
    setState(State::Insert);
    Q_EMIT dataChanged();
    Q_EMIT afterInsert();
    return true;
}

void DataSet::setFieldValue(int field, const QVariant& value)
{
    requireField(field);
    if (!isEditing())
        throw DbError(NotEditingText);
    const Field& f = m_fields[std::size_t(field)];
    // In Edit the key addresses the record to be updated, so it must not change underneath the
    // write.
    if (!f.writable || (field == m_keyField && m_state == State::Edit))
        throw DbError(ReadOnlyFieldText.arg(f.name));
    m_buffer[field] = isDateField(field) ? ValueFolding::storedDate(value) : value;
    m_modified[std::size_t(field)] = true;
    // In Insert no visible row belongs to the buffer yet, so there is none to repaint.
    if (m_state == State::Edit)
        Q_EMIT rowChanged(m_current);
    Q_EMIT dataChanged();
}

void DataSet::setFieldValue(const QString& name, const QVariant& value)
{
    const int field = fieldIndex(name);
    if (field < 0)
        throw DbError(UnknownFieldText.arg(name));
    setFieldValue(field, value);
}

bool DataSet::isFieldModified(int field) const
{
    return isEditing() && field >= 0 && std::size_t(field) < m_modified.size() &&
           m_modified[std::size_t(field)];
}

void DataSet::checkDates() const
{
    for (int i = 0; i < fieldCount(); ++i) {
        // Unmodified fields are passed over, so an odd date already stored does not block saving
        // another field.
        if (!m_modified[std::size_t(i)] || !isDateField(i))
            continue;
        const QVariant& v = m_buffer.at(i);
        // The length test is needed because only a prefix is parsed: "2024-02-03 10:00" starts
        // with a valid date but has 16 characters and is refused.
        if (v.isValid() && !v.isNull() && v.typeId() == QMetaType::QString &&
            !(v.toString().size() == 10 && ValueFolding::isoDatePrefix(v.toString()).isValid()))
            throw DbError(BadDateText.arg(v.toString(), fieldName(i)));
    }
}

// The statement itself, narrowed to the one key, so joined and computed
// columns come out exactly as a reopen would show them. Null when the
// statement no longer lists the row.
DataSet::Row DataSet::readRowByKey(const QVariant& key)
{
    if (m_keyField < 0)
        return {};
    QVariantList binds = m_binds;
    // The key is bound last, after the statement's own values, so its placeholder has to come last
    // as well.
    binds << key;
    if (m_windowed)
        ++m_rowsRead;
    return m_db.sqlBackend().fetchRow(
        RowWriter::rowByKeyStatement(m_statement, m_fields[std::size_t(m_keyField)].resultName),
        binds, m_rows);
}

// Whatever can refuse the input, namely the handler, checkDates() and the write, comes before the
// buffer is cleared. After the write the row store is brought in line, and the filter is not asked
// whether the row still matches.
bool DataSet::post()
{
    if (!isEditing())
        return false;
    m_abortRequested = false;
    Q_EMIT beforePost();
    if (m_abortRequested || !isEditing())
        return false;
    checkDates();

    const Field& keyF = m_fields[std::size_t(m_keyField)];
    QStringList columns;
    QVariantList binds;
    for (int i = 0; i < fieldCount(); ++i) {
        const Field& f = m_fields[std::size_t(i)];
        // Two result columns can come from the same table column, for instance a title selected
        // twice under different names. The first modified one wins, so each column is written
        // once.
        if (m_modified[std::size_t(i)] && f.writable && !columns.contains(f.originColumn)) {
            columns << f.originColumn;
            binds << m_buffer.at(i);
        }
    }

    const bool inserting = m_state == State::Insert;
    const int base = inserting ? -1 : m_visible[std::size_t(m_current)];
    // For an insert the buffer's key is invalid unless it was set by hand; the key returned by the
    // write is used from here on.
    const QVariant key =
        RowWriter::write(m_db.sqlBackend(), inserting, m_table, keyF.originColumn, columns, binds,
                         inserting ? m_buffer.at(m_keyField) : keyAt(std::size_t(base)));

    // From here on the row is written: nothing may throw the user back into
    // editing, or a second post would write it twice.
    Row fresh = readRowByKey(key);
    searchColumnsChanged(key);
    if (!fresh) {
        // The statement no longer lists the row (say its join partner is
        // missing): keep what was written so the user sees the saved values.
        QVariantList values =
            inserting ? QVariantList(fieldCount()) : m_rows.values(baseRow(std::size_t(base)));
        // Fields not set keep the old row's value after an update and are Null after an insert.
        for (int i = 0; i < fieldCount(); ++i) {
            if (m_modified[std::size_t(i)])
                values[i] = m_buffer.at(i);
        }
        values[m_keyField] = key;
        fresh = m_rows.write(values);
    }
    m_rowFilter.invalidate();
    m_buffer.clear();
    m_modified.clear();

    if (inserting) {
        const int pos = std::min(m_insertPos, recordCount());
        // The new row takes the store index of the visible row it goes before, or the one behind
        // the last visible row. With m_visible {2, 5} and pos 1, newBase is 5: the loop makes {2,
        // 6}, the insertion {2, 5, 6}. The loop has to run first, or it would shift the new index
        // too.
        int newBase;
        if (pos < recordCount())
            newBase = m_visible[std::size_t(pos)];
        else
            newBase = m_visible.empty() ? int(m_rows.size()) : m_visible.back() + 1;
        Q_EMIT rowAboutToBeInserted(pos);
        for (int& v : m_visible) {
            if (v >= newBase)
                ++v;
        }
        m_rows.insert(std::size_t(newBase), fresh);
        insertKey(std::size_t(newBase), key);
        m_visible.insert(m_visible.begin() + pos, newBase);
        Q_EMIT rowInserted(pos);
        m_state = State::Browse;
        Q_EMIT stateChanged(m_state);
        setCurrentInternal(pos, true);
    } else {
        // The index stays the same, so m_visible needs no change and the row keeps its place even
        // if its new values would sort elsewhere.
        m_rows.replace(std::size_t(base), fresh);
        m_state = State::Browse;
        Q_EMIT rowChanged(m_current);
        Q_EMIT stateChanged(m_state);
        Q_EMIT dataChanged();
    }
    // Comes before afterPost(), so its handlers see the rows with a waiting filter already
    // applied.
    endEdit();
    Q_EMIT afterPost();
    return true;
}

void DataSet::cancel()
{
    if (!isEditing())
        return;
    // Remembered before m_state changes: a row in Edit was shown with buffer values and must be
    // repainted, while an insert has no row.
    const bool editing = m_state == State::Edit;
    m_buffer.clear();
    m_modified.clear();
    m_state = State::Browse;
    if (editing)
        Q_EMIT rowChanged(m_current);
    Q_EMIT stateChanged(m_state);
    Q_EMIT dataChanged();
    endEdit();
}

// A filter set while editing takes effect once the edit is over.
void DataSet::endEdit()
{
    if (!m_filter.pending)
        return;
    // Cleared before the attempt, so a failure is not repeated at the end of every later edit.
    m_filter.pending = false;
    try {
        refilter();
    } catch (const DbError&) {
        // The database could not filter a windowed list just now (the row
        // is written): the rows stay as they are until the next filter.
    }
}

bool DataSet::deleteCurrent()
{
    if (m_state == State::Insert) {
        cancel();
        return true;
    }
    requireModifiable();
    // Cancelling can apply a waiting filter that leaves nothing visible, which is why m_current is
    // tested afterwards.
    if (m_state == State::Edit)
        cancel();
    if (m_current < 0)
        return false;
    m_abortRequested = false;
    Q_EMIT beforeDelete();
    if (m_abortRequested || m_state != State::Browse || m_current < 0)
        return false;

    // Taken only now, since the handler may have moved the current row. The database deletes
    // first; if it throws, the loaded rows are still unchanged.
    const int pos = m_current;
    const int base = m_visible[std::size_t(pos)];
    const QVariant key = keyAt(std::size_t(base));
    RowWriter::remove(m_db.sqlBackend(), m_table, m_fields[std::size_t(m_keyField)].originColumn,
                      key);

    Q_EMIT rowAboutToBeRemoved(pos);
    m_rows.erase(std::size_t(base));
    eraseKey(std::size_t(base));
    m_visible.erase(m_visible.begin() + pos);
    // Closes the gap in the store indexes: removing base 3 from {1, 3, 4} leaves {1, 4}, which
    // becomes {1, 3}.
    for (int& v : m_visible) {
        if (v > base)
            --v;
    }
    m_rowFilter.invalidate();
    searchColumnsChanged(key);
    Q_EMIT rowRemoved(pos);
    // The old position now names the following row. After deleting the last of 5 rows, position 4
    // becomes 3.
    setCurrentInternal(m_visible.empty() ? -1 : std::min(pos, recordCount() - 1), true);
    Q_EMIT afterDelete();
    return true;
}
