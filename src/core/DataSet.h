#pragma once

#include "KeyStore.h"
#include "RowFilter.h"
#include "RowStore.h"
#include "SortedKeys.h"
#include "SqlBackend.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

class Database;

// A list of the program: all rows of one SELECT statement, loaded at once and
// held in memory (or, windowed, their keys, with the values read where they
// are looked at), with a current row, a filter and an edit buffer that is
// written back to the list's base table.
//
// Rows are addressed by their position among the *visible* rows (those that
// pass the filter), 0 .. recordCount() - 1. The current row is -1 exactly when
// no row is visible or the list is closed.
//
// Values are returned as stored: integers as qlonglong, reals as double, text
// as QString, Null as an invalid QVariant (never confused with empty text).
// Dates are stored as 'yyyy-mm-dd' text; displayText() and fieldText() give
// them as "dd.MM.yyyy", as the grids and editors show them.
//
// Base table and key: taken from the column origins of the statement (the
// table of the first result column that is its table's INTEGER PRIMARY KEY),
// or set with setUpdateTable(). Only columns that come straight from the base
// table can be changed; joined and computed columns are read-only and are
// re-read from the statement after a post.
//
// Errors of the database are thrown as DbError with the database's message.
// A failed post leaves the list in Edit or Insert with the buffer untouched,
// so the user's input is not lost.
class DataSet : public QObject
{
    Q_OBJECT

public:
    enum class State { Inactive, Browse, Edit, Insert };
    Q_ENUM(State)

    enum class FilterKind {
        Equals,  // the cell's shown text equals the text, without regard to case
        Contains // the cell's shown text contains the text, without regard to case
    };
    Q_ENUM(FilterKind)

    DataSet(Database& db, const QString& objectName, QObject* parent = nullptr);
    ~DataSet() override;

    // The words of the data-state pane for a state.
    static QString stateText(State state);

    // The statement is used by the next open(); changing it does not touch an
    // open list. Its values (`?`, in order) are bound, never written into its
    // text; they stay for every reopening until the statement is set again.
    void setStatement(const QString& sql, const QVariantList& binds = {});
    const QString& statement() const { return m_statement; }
    const QVariantList& bindValues() const { return m_binds; }

    // Names the base table and its key column (a result column name) instead
    // of taking them from the statement. Takes effect at the next open().
    void setUpdateTable(const QString& table, const QString& keyField);
    QString updateTable() const { return m_table; }
    QString keyField() const;

    // A list that can be large: it holds the keys of all its rows in the
    // statement's order and reads their values a page at a time, where they
    // are looked at; the filter runs in the database. What it shows, counts
    // and finds is the same as when loaded whole. Takes effect at the next
    // open(); a statement whose key is not an integer key is loaded whole.
    void setWindowed(bool windowed) { m_windowRequested = windowed; }
    // The open list is windowed.
    bool isWindowed() const { return m_windowed; }
    // How a windowed list on a file may read the keys of all its rows: in
    // ranges of keys side by side, ordered by the program as the statement's
    // ORDER BY orders them (SortedKeys). Cleared by setStatement().
    void setKeyOrder(const SortedKeys::Query& order) { m_keyOrder = order; }
    // A windowed list on a server, closed, starts reading the keys of its
    // next open() on a connection of its own, so that the server reads them
    // while the program opens other lists; `keyResult` names its key column.
    void prefetchKeys(const QString& keyResult);

    // Result columns to treat as dates besides those declared DATE (computed
    // columns carry no declared type). Takes effect at once.
    void setDateFields(const QStringList& names);

    // Loads all rows of the statement. The current row is the first one; the
    // filter in force is applied. On failure throws DbError, the list stays
    // closed.
    void open();
    // The same with new values for the statement's `?`.
    void open(const QVariantList& binds);
    // Drops the rows and any pending edit; the field definitions stay until
    // the next open().
    void close();
    bool isOpen() const { return m_state != State::Inactive; }
    // close() and open(), keeping the current row on the same record (by its
    // key) when that record is still visible, else on the same position.
    void refresh();
    // Re-reads the one record with this key from the statement, in place:
    // the cheap refresh after a change that touched one known record (a
    // booking changes one book's status). Where the record left the
    // statement's rows or is not loaded, the list reopens as refresh() does,
    // since only the statement knows its place. Throws DbError like open().
    void refreshRecord(const QVariant& key);

    // Where the current row stands after refreshRows(): on the same record
    // as refresh() keeps it, or on the first row as a reopening puts it.
    enum class CurrentAfter { SameRecord, FirstRow };
    // Shows a change of the records with these keys without reloading: each
    // is read again with the list's own statement narrowed to its key and
    // takes the place the statement's order gives it among the loaded rows
    // (the database compares, so its collation and Nulls order hold); a
    // record the statement no longer lists leaves the list, a new one comes
    // in. The filter in force is applied to these rows. While editing, or
    // for many keys at once, the list is refreshed (or reopened, for
    // FirstRow) whole. Throws DbError like open().
    void refreshRows(const QVariantList& keys, CurrentAfter current = CurrentAfter::SameRecord);

    State state() const { return m_state; }
    bool isEditing() const { return m_state == State::Edit || m_state == State::Insert; }
    // Open, with a base table whose key column is in the result, on a
    // library that is not read-only.
    bool canModify() const;

    // Fields (result columns), named as the statement's result names them.
    int fieldCount() const { return int(m_fields.size()); }
    QStringList fieldNames() const;
    QString fieldName(int field) const;
    // Without regard to case; "o.Titel" finds "Titel". -1 if unknown.
    int fieldIndex(const QString& name) const;
    bool isReadOnlyField(int field) const;
    bool isDateField(int field) const;

    // Visible rows.
    int recordCount() const { return int(m_visible.size()); }
    bool isEmpty() const { return m_visible.empty(); }
    QVariant value(int row, int field) const;
    bool isNull(int row, int field) const;
    // Stored as an integer or a real (grids align these to the right).
    bool isNumeric(int row, int field) const;
    // The cell as grids show it: dates "dd.MM.yyyy", Null as empty text.
    QString displayText(int row, int field) const;
    // `value` formatted as the field shows it.
    QString formatValue(const QVariant& value, int field) const;

    // The current row's values; while editing or inserting, the edit buffer.
    QVariant fieldValue(int field) const;
    QVariant fieldValue(const QString& name) const;
    bool fieldIsNull(const QString& name) const;
    // fieldValue() as shown to the user (dates "dd.MM.yyyy").
    QString fieldText(const QString& name) const;

    // Navigation works while browsing; while editing or inserting it does
    // nothing and answers false. Each answers whether the row could be made
    // current.
    int currentRow() const { return m_current; }
    bool setCurrentRow(int row);
    bool first();
    bool prior();
    bool next();
    bool last();
    // At the first / last visible row, or nothing visible.
    bool bof() const;
    bool eof() const;
    // Moves to the first visible row whose field equals `value` (text without
    // regard to case, numbers by value). Answers whether one was found.
    bool locate(const QString& field, const QVariant& value);

    // Narrows the visible rows, without a new query where the list is loaded
    // whole, in the database where it is windowed (the same rows); the text
    // is taken literally (no wildcards). Null cells never match. The filter stays in
    // force across close/open/refresh until cleared or replaced. The current
    // row stays on its record when that record is still visible, else moves
    // to the first visible row. Set while editing, it takes effect when the
    // edit ends. A row that a post adds or changes stays visible until the
    // filter is applied anew (set, refresh), so the user sees what was saved.
    // Throws DbError for a field the open list does not have, or when the
    // database cannot filter a windowed list (the rows stay as they were).
    void setFilter(const QString& field, const QString& text, FilterKind kind);
    void clearFilter();
    bool filterActive() const { return m_filter.active; }
    QString filterField() const { return m_filter.field; }
    QString filterText() const { return m_filter.text; }
    FilterKind filterKind() const { return m_filter.kind; }

    // edit(): current row into Edit (on an empty list this appends, as users
    // of data-aware forms know it). insert(): new empty row before the current
    // one; append(): at the end. Answer false when a before-handler called
    // abort() or the list is already in that state. Throw DbError when the
    // list cannot be changed.
    bool edit();
    bool insert();
    bool append();
    // Only while editing or inserting; read-only fields throw DbError (the key
    // is writable only in Insert, for tables without automatic keys). Date
    // fields take "d.M.yyyy", 'yyyy-mm-dd' or a QDate and keep 'yyyy-mm-dd';
    // empty text makes them Null; other text is kept and refused by post().
    void setFieldValue(int field, const QVariant& value);
    void setFieldValue(const QString& name, const QVariant& value);
    bool isFieldModified(int field) const;
    // Writes the buffer: UPDATE of the changed columns by key, or INSERT of
    // the set columns with the new key read back; then re-reads the row from
    // the statement. Answers false when a beforePost handler called abort().
    bool post();
    void cancel();
    // Deletes the current row by its key from the base table and from the
    // loaded rows; the next row becomes current. In Insert it cancels.
    bool deleteCurrent();

    // Called by a handler of beforeInsert, beforeEdit, beforePost or
    // beforeDelete: the operation does not happen.
    void abort() { m_abortRequested = true; }

Q_SIGNALS:
    void stateChanged(DataSet::State state);
    // The rows, the current row's values or the edit buffer changed, or the
    // current row moved (what enabling rules and editors follow).
    void dataChanged();
    // The current row moved. Also emitted after open, refresh and a filter
    // change, where the row number may stay while the record is another.
    void currentRowChanged(int row);

    // For models: the whole set of visible rows is replaced between these two.
    void rowsAboutToBeReset();
    void rowsReset();
    void rowAboutToBeInserted(int row);
    void rowInserted(int row);
    void rowAboutToBeRemoved(int row);
    void rowRemoved(int row);
    void rowChanged(int row);
    // The row at `from` goes to `to` (both positions before the move; `to`
    // is where it stands after it).
    void rowAboutToBeMoved(int from, int to);
    void rowMoved(int from, int to);

    void beforeInsert();
    void afterInsert();
    void beforeEdit();
    void beforePost();
    void afterPost();
    void beforeDelete();
    void afterDelete();
    void afterOpen();
    void afterClose();
    void filterChanged();

private:
    struct Field
    {
        QString name;
        // The name as the database reports it (a server reports unquoted
        // names in lower case); statements on the result use this one.
        QString resultName;
        QString originTable; // empty for computed columns
        QString originColumn;
        bool declaredDate = false;
        bool markedDate = false;
        bool writable = false; // comes straight from the base table
    };

    using Row = RowStore::Row;

    struct Filter
    {
        bool active = false;
        QString field;
        QString text;
        FilterKind kind = FilterKind::Equals;
        bool pending = false; // set while editing, applied when the edit ends
    };

    void load(const QVariant& keepKey, int keepPosition);
    bool loadKeys(const QString& keyResult, int columns);
    std::vector<int> selectInDatabase(int field);
    // The folded shown text of one column of the base table with the key of
    // each row, each cell closed by a byte UTF-8 never holds; `stale` holds
    // the keys of records changed since it was read.
    struct SearchColumn
    {
        // The cells of the rows one reading gave.
        struct Part
        {
            std::vector<qint64> keys;
            QByteArray text;
            std::vector<qsizetype> start; // cell i is text[start[i], start[i+1] - 1)
            std::vector<bool> null;
        };
        int field = -1;
        std::vector<Part> parts;
        std::vector<qint64> stale;
    };
    bool selectInSearchColumn(int field, std::vector<qint64>& keys);
    std::vector<int> visibleOfKeys(std::vector<qint64>& keys) const;
    // A change of these records: the search columns read them again.
    void searchColumnsChanged(const QVariant& key);
    // The loaded row at `base`, read from the database when it is not.
    Row baseRow(std::size_t base) const
    {
        const Row r = m_rows.at(base);
        return r ? r : readPage(base);
    }
    Row readPage(std::size_t base) const;
    // The key of the row at `base`, without reading its values.
    QVariant keyAt(std::size_t base) const;
    void insertKey(std::size_t base, const QVariant& key);
    void eraseKey(std::size_t base);
    void closeKeepingMemory(bool keepMemory);
    void applyFilterRows();
    void setCurrentInternal(int row, bool force);
    void endEdit();
    void requireField(int field) const;
    void requireModifiable() const;
    bool startInsert(bool append);
    Row readRowByKey(const QVariant& key);
    Row rowAt(int visible) const { return baseRow(std::size_t(m_visible[std::size_t(visible)])); }
    QVariant cellValue(Row row, int field) const { return m_rows.value(row, field); }
    QString cellText(Row row, int field) const;
    void setMarkedDates();
    void checkDates() const;
    void setState(State state);
    void refilter();
    int visiblePositionOf(int baseRow) const;
    bool cellMatches(Row row, int field, const QVariant& value) const;
    int baseRowOfKey(const QVariant& key) const;
    bool passesFilter(Row row) const;
    int sortedPosition(const QVariant& key, int without);
    void refreshOneRow(const QVariant& key, int& currentBase);
    void shiftVisible(int from, int to, int by);
    void moveRow(int base, int target, Row fresh, int oldVisible, int newVisible);

    Database& m_db;
    QString m_statement;
    QVariantList m_binds;
    QString m_table;   // base table, empty when the list cannot be changed
    QString m_keyName; // result name given by setUpdateTable
    QString m_explicitTable;
    int m_keyField = -1;
    QStringList m_dateFields;
    std::vector<Field> m_fields;

    State m_state = State::Inactive;
    // All rows, in the statement's order; in a windowed list the rows not
    // read yet are null.
    mutable RowStore m_rows;
    std::vector<int> m_visible; // indexes into m_rows of the visible rows
    int m_current = -1;
    Filter m_filter;
    RowFilter m_rowFilter;

    bool m_windowRequested = false;
    std::optional<SortedKeys::Query> m_keyOrder;
    std::unique_ptr<SortedKeys::Prefetch> m_prefetch;
    bool m_windowed = false;
    KeyStore m_keys;                    // windowed: the key of every row
    mutable std::size_t m_rowsRead = 0; // windowed: rows written since forgetRows()
    mutable RowStore m_page;
    mutable bool m_readFailed = false; // windowed: rows left empty by a failed read
    // Windowed: the folded text of the base table's columns last searched.
    std::vector<std::unique_ptr<SearchColumn>> m_searchColumns;

    QVariantList m_buffer;
    std::vector<bool> m_modified;
    int m_insertPos = 0; // visible position the new row takes
    bool m_abortRequested = false;
};
