/*
 * Runs the statement through the backend, turns its result columns into field definitions and
 * serves cell values by visible position. open() and refresh() both lead to load(), which fetches
 * rows or keys, settles base table and key column, applies the filter and only then switches to
 * Browse. m_visible translates the positions callers use into indexes of the row store, so the two
 * must always change together. A filter set during an edit is only marked as pending, because
 * filtering at once could move the current row away from under the edit buffer.
 */
#include "DataSet.h"

#include "Database.h"
#include "DbError.h"
#include "RowWriter.h"
#include "SqlBackend.h"
#include "ValueFolding.h"

#include <QDate>

#include <algorithm>

// The list's rows, fields, values and filter. Navigation and editing are in
// DataSetNavigation.cpp and DataSetEditing.cpp; the rows are held by
// RowStore, filled by the database's SqlBackend; the filter's matching is
// RowFilter's; value and date forms are ValueFolding's.

namespace {

const QString UnknownFieldText = QStringLiteral("Das Feld '%1' gibt es in dieser Liste nicht.");

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

DataSet::DataSet(Database& db, const QString& objectName, QObject* parent)
    : QObject(parent), m_db(db)
{
    setObjectName(objectName);
}

DataSet::~DataSet() = default;

QString DataSet::stateText(State state)
{
    switch (state) {
    case State::Inactive:
        return QStringLiteral("Inaktive Datenverbindung");
    case State::Browse:
        return QStringLiteral("Anzeigen");
    case State::Edit:
        return QStringLiteral("Verändern");
    case State::Insert:
        return QStringLiteral("Einfügen");
    }
    return {};
}

void DataSet::setStatement(const QString& sql, const QVariantList& binds)
{
    m_statement = sql;
    m_binds = binds;
    // The key order describes the ORDER BY of the previous statement, so setKeyOrder() has to be
    // called after this method, not before it.
    m_keyOrder.reset();
}

void DataSet::setUpdateTable(const QString& table, const QString& keyField)
{
    // m_table is left alone here, so updateTable() keeps answering for the open list until load()
    // derives the table anew. The key name counts only when the table name is not empty.
    m_explicitTable = table;
    m_keyName = keyField;
}

QString DataSet::keyField() const
{
    // With a key column in the result this is the result's own spelling; otherwise it is the name
    // given to setUpdateTable(), which may be empty.
    return m_keyField >= 0 ? m_fields[std::size_t(m_keyField)].name : m_keyName;
}

void DataSet::setDateFields(const QStringList& names)
{
    m_dateFields = names;
    setMarkedDates();
}

void DataSet::setMarkedDates()
{
    // Every mark is computed anew, so a field dropped from the list of names loses its mark.
    // load() calls this as well, since its new Field objects start unmarked.
    for (Field& f : m_fields) {
        f.markedDate = std::any_of(m_dateFields.cbegin(), m_dateFields.cend(),
                                   [&](const QString& n) { return sameName(n, f.name); });
    }
    // The folded column holds shown text, which depends on the date marks.
    m_rowFilter.invalidate();
}

// ---- Opening and closing ----------------------------------------------------

void DataSet::open()
{
    if (isOpen())
        close();
    // The invalid key makes load() skip its search by key, and position 0 selects the first
    // visible row.
    load({}, 0);
}

void DataSet::open(const QVariantList& binds)
{
    // Stored before opening, so a later refresh() runs with the same values; they stay even when
    // this open() fails.
    m_binds = binds;
    open();
}

void DataSet::refresh()
{
    if (!isOpen()) {
        open();
        return;
    }
    // Key and position have to be read before closing, which empties m_visible and sets m_current
    // to -1. Without a key column or a current row the key stays invalid and the position alone
    // decides.
    QVariant key;
    if (m_keyField >= 0 && m_current >= 0)
        key = value(m_current, m_keyField);
    const int position = m_current;
    closeKeepingMemory(true);
    try {
        load(key, position);
    } catch (...) {
        m_rows.clear(false); // a closed list holds no rows
        throw;
    }
}

// Fetches into local columns and the row store first, and swaps in fields, table and key only when
// the fetches have succeeded, so a failing statement leaves the old field definitions in place.
// Expects a closed list; m_state turns to Browse only after the filter has been applied, so each
// exception thrown before that leaves the list Inactive.
void DataSet::load(const QVariant& keepKey, int keepPosition)
{
    std::vector<SqlBackend::Column> columns;
    m_windowed = false;
    m_keys.clear();
    m_rowsRead = 0;
    m_readFailed = false;
    m_searchColumns.clear();
    // The list is closed here, so no row points into the store any more.
    // A windowed list asks the statement for its columns alone first.
    try {
        m_db.sqlBackend().fetch(m_windowRequested ? RowWriter::withoutTerminator(m_statement) +
                                                        QStringLiteral(" LIMIT 0;")
                                                  : m_statement,
                                m_binds, columns, m_rows);
    } catch (...) {
        m_rows.clear(false);
        throw;
    }

    const int n = int(columns.size());
    std::vector<Field> fields(columns.size());
    for (int i = 0; i < n; ++i) {
        const SqlBackend::Column& c = columns[std::size_t(i)];
        Field& f = fields[std::size_t(i)];
        f.name = c.name;
        f.resultName = c.resultName;
        f.originTable = c.originTable;
        f.originColumn = c.originColumn;
        f.declaredDate = c.declaredDate;
    }
    // The base table: named by the owner, or the table of the first column
    // that is its table's integer primary key (the row key the database
    // assigns).
    QString table;
    // Stays -1 when no column qualifies; the list can then be browsed but not changed.
    int keyField = -1;
    if (!m_explicitTable.isEmpty()) {
        table = m_explicitTable;
        for (int i = 0; i < n && keyField < 0; ++i) {
            if (sameName(fields[std::size_t(i)].name, m_keyName))
                keyField = i;
        }
    } else {
        for (int i = 0; i < n && keyField < 0; ++i) {
            if (columns[std::size_t(i)].integerKey) {
                table = fields[std::size_t(i)].originTable;
                keyField = i;
            }
        }
    }
    // Computed columns have an empty origin table and so never match. In a join of books and
    // publishers with the book's key first, the title becomes writable and the publisher's name
    // does not.
    for (Field& f : fields)
        f.writable = !table.isEmpty() && sameName(f.originTable, table);
    if (keyField >= 0 && !fields[std::size_t(keyField)].writable)
        keyField = -1; // a key from another table cannot address base rows
    if (keyField >= 0 && !fields[std::size_t(keyField)].originTable.isEmpty())
        table = fields[std::size_t(keyField)].originTable; // as the catalog spells it

    if (m_windowRequested) {
        try {
            // Keys alone are enough only for an integer key that the statement itself supplied.
            // The tests stand before loadKeys() so that keyField is known to be a valid index
            // there; if one fails, or loadKeys() answers false, the full statement is fetched and
            // the list is loaded whole.
            if (keyField < 0 || !m_explicitTable.isEmpty() ||
                !columns[std::size_t(keyField)].integerKey ||
                !loadKeys(fields[std::size_t(keyField)].resultName, n))
                m_db.sqlBackend().fetch(m_statement, m_binds, columns, m_rows);
        } catch (...) {
            m_keys.clear();
            m_windowed = false;
            m_rows.clear(false);
            throw;
        }
    }

    Q_EMIT rowsAboutToBeReset();
    m_fields = std::move(fields);
    m_table = keyField >= 0 ? table : QString();
    m_keyField = keyField;
    setMarkedDates();
    m_rowFilter.invalidate();
    // applyFilterRows() drops a filter whose field the new result lacks. The old flag is kept so
    // that this case can be told apart and announced with filterChanged().
    const bool hadFilter = m_filter.active;
    // The filter is applied right below, so one that was waiting for the end of an edit has
    // nothing left to wait for.
    m_filter.pending = false;
    try {
        applyFilterRows();
    } catch (...) {
        // The database refused the filter of a windowed list: it stays closed.
        m_visible.clear();
        m_rows.clear(false);
        m_keys.clear();
        m_windowed = false;
        Q_EMIT rowsReset();
        throw;
    }
    m_state = State::Browse;
    Q_EMIT rowsReset();
    if (hadFilter && !m_filter.active)
        Q_EMIT filterChanged();

    int current = -1;
    // Searches all loaded rows, not just the visible ones. A record hidden by the filter gives -1
    // from visiblePositionOf(), and the position below decides instead.
    if (keepKey.isValid() && m_keyField >= 0) {
        for (std::size_t i = 0; i < m_rows.size() && current < 0; ++i) {
            if (keyAt(i) == keepKey)
                current = visiblePositionOf(int(i));
        }
    }
    // With 5 visible rows a kept position of 7 becomes 4, and -1 becomes 0. When nothing is
    // visible, current stays -1.
    if (current < 0 && !m_visible.empty())
        current = std::clamp(keepPosition, 0, recordCount() - 1);
    m_current = current;

    Q_EMIT stateChanged(m_state);
    Q_EMIT currentRowChanged(m_current);
    Q_EMIT dataChanged();
    Q_EMIT afterOpen();
}

void DataSet::close()
{
    closeKeepingMemory(false);
}

// Shared by close() and refresh(); keepMemory is merely handed to the row store. Rows, keys and
// visible indexes are cleared together between the two reset signals, and m_state and m_current
// are final before rowsReset(), so its handlers already see a closed, empty list.
void DataSet::closeKeepingMemory(bool keepMemory)
{
    if (!isOpen())
        return;
    m_buffer.clear();
    m_modified.clear();
    Q_EMIT rowsAboutToBeReset();
    m_rows.clear(keepMemory);
    m_keys.clear();
    m_searchColumns.clear();
    m_windowed = false;
    m_visible.clear();
    m_rowFilter.invalidate();
    m_current = -1;
    m_state = State::Inactive;
    Q_EMIT rowsReset();
    Q_EMIT stateChanged(m_state);
    Q_EMIT currentRowChanged(m_current);
    Q_EMIT dataChanged();
    Q_EMIT afterClose();
}

bool DataSet::canModify() const
{
    // A library opened read-only is browsed, never changed: the commands
    // that would change it stay disabled instead of failing one by one.
    return isOpen() && m_keyField >= 0 && !m_table.isEmpty() && !m_db.isReadOnly();
}

// Emits only on a real change. cancel() and the update path of post() assign m_state directly,
// because they emit rowChanged() between the assignment and stateChanged().
void DataSet::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(m_state);
}

// ---- Fields and values ------------------------------------------------------

QStringList DataSet::fieldNames() const
{
    QStringList names;
    names.reserve(fieldCount());
    for (const Field& f : m_fields)
        names << f.name;
    return names;
}

QString DataSet::fieldName(int field) const
{
    return field >= 0 && field < fieldCount() ? m_fields[std::size_t(field)].name : QString();
}

int DataSet::fieldIndex(const QString& name) const
{
    // The full name is tried first, so a result column whose own name contains a dot is still
    // found.
    for (int i = 0; i < fieldCount(); ++i) {
        if (sameName(m_fields[std::size_t(i)].name, name))
            return i;
    }
    // "o.Titel" names the result column "Titel".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Cutting at the last dot leaves a name without dots, so the recursion ends after one step.
    if (dot >= 0)
        return fieldIndex(name.mid(dot + 1));
    return -1;
}

bool DataSet::isReadOnlyField(int field) const
{
    // The key column can count as writable here; setFieldValue() additionally refuses it in Edit.
    return field < 0 || field >= fieldCount() || !canModify() ||
           !m_fields[std::size_t(field)].writable;
}

bool DataSet::isDateField(int field) const
{
    if (field < 0 || field >= fieldCount())
        return false;
    const Field& f = m_fields[std::size_t(field)];
    return f.declaredDate || f.markedDate;
}

void DataSet::requireField(int field) const
{
    if (field < 0 || field >= fieldCount())
        throw DbError(UnknownFieldText.arg(field));
}

QString DataSet::cellText(Row row, int field) const
{
    const RowStore::View c = m_rows.view(row, field);
    // Plain text is decoded straight from the stored bytes, without a detour through QVariant.
    // Date fields must take the longer way, since their shown form differs from the stored one.
    if (c.type == RowStore::Text && !isDateField(field))
        return QString::fromUtf8(reinterpret_cast<const char*>(c.data), qsizetype(c.size));
    return formatValue(cellValue(row, field), field);
}

QVariant DataSet::value(int row, int field) const
{
    if (row < 0 || row >= recordCount() || field < 0 || field >= fieldCount())
        return {};
    // The keys of a windowed list are held apart from its rows, so asking for one does not cause a
    // page to be read.
    if (m_windowed && field == m_keyField)
        return keyAt(std::size_t(m_visible[std::size_t(row)]));
    return cellValue(rowAt(row), field);
}

bool DataSet::isNull(int row, int field) const
{
    if (row < 0 || row >= recordCount() || field < 0 || field >= fieldCount())
        return true;
    // A windowed list has an integer primary key, which cannot be Null, so no row needs to be read
    // for the answer.
    if (m_windowed && field == m_keyField)
        return false;
    const Row& r = rowAt(row);
    return m_rows.view(r, field).type == RowStore::Null;
}

bool DataSet::isNumeric(int row, int field) const
{
    if (row < 0 || row >= recordCount() || field < 0 || field >= fieldCount())
        return false;
    const RowStore::CellType t = m_rows.view(rowAt(row), field).type;
    return t == RowStore::Integer || t == RowStore::Real;
}

QString DataSet::displayText(int row, int field) const
{
    if (row < 0 || row >= recordCount() || field < 0 || field >= fieldCount())
        return {};
    return cellText(rowAt(row), field);
}

QString DataSet::formatValue(const QVariant& value, int field) const
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        // Fifteen significant digits hide the rounding tail of binary fractions: the sum of 0.1
        // and 0.2 shows as three tenths, without the 4 in its seventeenth digit.
        return ValueFolding::numberLocale().toString(value.toDouble(), 'g', 15);
    case QMetaType::QByteArray:
        return QStringLiteral("(BLOB)");
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    default:
        break;
    }
    const QString text = value.toString();
    return isDateField(field) ? ValueFolding::displayDate(text) : text;
}

QVariant DataSet::fieldValue(int field) const
{
    // While inserting, m_current still names the old row, so the buffer has to be asked before the
    // rows.
    if (isEditing())
        return field >= 0 && field < m_buffer.size() ? m_buffer.at(field) : QVariant();
    return value(m_current, field);
}

QVariant DataSet::fieldValue(const QString& name) const
{
    // An unknown name gives index -1 and thus an invalid value rather than an exception.
    // fieldIsNull() therefore answers true for it, and fieldText() gives empty text.
    return fieldValue(fieldIndex(name));
}

bool DataSet::fieldIsNull(const QString& name) const
{
    const QVariant v = fieldValue(name);
    return !v.isValid() || v.isNull();
}

QString DataSet::fieldText(const QString& name) const
{
    const int field = fieldIndex(name);
    return formatValue(fieldValue(field), field);
}

// ---- Filter -----------------------------------------------------------------

int DataSet::visiblePositionOf(int baseRow) const
{
    // Visible rows keep the order of the loaded rows.
    const auto it = std::lower_bound(m_visible.begin(), m_visible.end(), baseRow);
    // The search gives the first entry not below baseRow, so equality must still be tested. With
    // m_visible {0, 3, 5}, row 3 gives 1 and row 4 gives -1. This relies on m_visible being in
    // ascending order.
    return it != m_visible.end() && *it == baseRow ? int(it - m_visible.begin()) : -1;
}

// Rebuilds m_visible in one of three ways: from the database for a filtered windowed list, as
// every index when no filter is active, or through RowFilter over the loaded rows. It emits
// nothing; the caller has to put the reset signals around it.
void DataSet::applyFilterRows()
{
    m_visible.clear();
    const int field = m_filter.active ? fieldIndex(m_filter.field) : -1;
    if (m_filter.active && field < 0)
        m_filter = {}; // the list's new statement has no such field
    if (m_filter.active && m_windowed) {
        m_visible = selectInDatabase(field);
        return;
    }
    if (!m_filter.active) {
        m_visible.resize(m_rows.size());
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            m_visible[i] = int(i);
        return;
    }
    // Date fields are flagged because matching goes by shown text: a stored '2024-03-05' has to be
    // found as "05.03.2024".
    m_rowFilter.select(
        m_rows, field, !isDateField(field), [&](Row r) { return cellText(r, field); },
        m_filter.text,
        m_filter.kind == FilterKind::Equals ? RowFilter::Kind::Equals : RowFilter::Kind::Contains,
        m_visible);
}

void DataSet::refilter()
{
    // Visible positions change with the filter while indexes into the store do not, so the row is
    // remembered by the latter. With m_visible {0, 2, 4} and position 2 this is 4; if the new
    // filter gives {1, 4}, the row is found again at position 1.
    const int keepBase = m_current >= 0 ? m_visible[std::size_t(m_current)] : -1;
    // The database's answer comes first: when it fails, the rows stay.
    const int field = m_filter.active ? fieldIndex(m_filter.field) : -1;
    std::vector<int> selected;
    const bool inDatabase = m_windowed && field >= 0;
    if (inDatabase)
        selected = selectInDatabase(field);
    Q_EMIT rowsAboutToBeReset();
    if (inDatabase)
        m_visible = std::move(selected);
    else
        applyFilterRows();
    Q_EMIT rowsReset();
    int current = keepBase >= 0 ? visiblePositionOf(keepBase) : -1;
    if (current < 0 && !m_visible.empty())
        current = 0;
    // Forced, because the same position may now stand for another record.
    setCurrentInternal(current, true);
}

void DataSet::setFilter(const QString& field, const QString& text, FilterKind kind)
{
    // A closed list accepts any name, since the next result may have other fields; load() drops
    // the filter if its field is missing then.
    if (isOpen() && fieldIndex(field) < 0)
        throw DbError(UnknownFieldText.arg(field));
    // Kept so that a failed refilter() can be undone and the filter getters go on describing the
    // rows actually shown.
    const Filter before = m_filter;
    m_filter.active = true;
    m_filter.field = field;
    m_filter.text = text;
    m_filter.kind = kind;
    if (isEditing()) {
        m_filter.pending = true;
    } else if (isOpen()) {
        try {
            refilter();
        } catch (...) {
            m_filter = before;
            throw;
        }
    }
    Q_EMIT filterChanged();
}

void DataSet::clearFilter()
{
    if (!m_filter.active)
        return;
    // With the filter inactive, refilter() selects every row without asking the database, so
    // nothing has to be restored here as in setFilter().
    m_filter.active = false;
    m_filter.field.clear();
    m_filter.text.clear();
    if (isEditing())
        m_filter.pending = true;
    else if (isOpen())
        refilter();
    Q_EMIT filterChanged();
}
