/*
 * Turns a data set's signals into Qt's begin/end model notifications for the bound table views.
 * m_rows is the row count the views have been told of, which can differ from the data set's own
 * while rows are replaced. m_columns maps view columns to field indexes, and cell values are
 * fetched from the data set on request. bindSelection() ties a view's current row to the data
 * set's in both directions, with m_syncing breaking the loop.
 */
#include "DataSetModel.h"

#include "DataSet.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

DataSetModel::DataSetModel(DataSet* dataSet, QObject* parent)
    : QAbstractTableModel(parent), m_dataSet(dataSet)
{
    rebuildColumns();
    m_rows = m_dataSet->recordCount();

    connect(m_dataSet, &DataSet::rowsAboutToBeReset, this, &DataSetModel::onRowsAboutToBeReset);
    connect(m_dataSet, &DataSet::rowsReset, this, &DataSetModel::onRowsReset);
    // The data set's signals come in pairs around its own change. The first opens the bracket
    // while rowCount() still gives the old count; the second adjusts m_rows before
    // endInsertRows(), because views ask for the new count there.
    connect(m_dataSet, &DataSet::rowAboutToBeInserted, this,
            [this](int row) { beginInsertRows(QModelIndex(), row, row); });
    connect(m_dataSet, &DataSet::rowInserted, this, [this](int) {
        ++m_rows;
        endInsertRows();
    });
    connect(m_dataSet, &DataSet::rowAboutToBeRemoved, this,
            [this](int row) { beginRemoveRows(QModelIndex(), row, row); });
    connect(m_dataSet, &DataSet::rowRemoved, this, [this](int) {
        --m_rows;
        endRemoveRows();
    });
    connect(m_dataSet, &DataSet::rowAboutToBeMoved, this, [this](int from, int to) {
        // Qt counts the destination before the row is taken out, the data set afterwards. Moving
        // row 2 to place 5 therefore needs destination 6, while moving row 5 to place 2 keeps 2.
        beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    });
    connect(m_dataSet, &DataSet::rowMoved, this, [this](int, int) { endMoveRows(); });
    connect(m_dataSet, &DataSet::rowChanged, this, [this](int row) {
        if (row >= 0 && row < m_rows && !m_columns.empty())
            Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
    });
    // The row indicator follows the current row and shows the edit state.
    auto indicator = [this] {
        if (m_rows > 0)
            Q_EMIT headerDataChanged(Qt::Vertical, 0, m_rows - 1);
    };
    connect(m_dataSet, &DataSet::currentRowChanged, this, indicator);
    connect(m_dataSet, &DataSet::stateChanged, this, indicator);
    // The signal comes from the QObject destructor, when the DataSet part is already gone, so
    // nothing may be read from it here. data(), headerData() and selectCurrent() test for the null
    // pointer afterwards.
    connect(m_dataSet, &QObject::destroyed, this, [this] {
        beginResetModel();
        m_dataSet = nullptr;
        m_columns.clear();
        m_rows = 0;
        endResetModel();
    });
}

void DataSetModel::rebuildColumns()
{
    m_columns.clear();
    m_fieldNames = m_dataSet ? m_dataSet->fieldNames() : QStringList();
    for (int f = 0; f < m_fieldNames.size(); ++f) {
        // Fields ID, Title and Year with "id" hidden give m_columns {1, 2}, so view column 0 shows
        // field 1.
        if (!m_hidden.contains(m_fieldNames.at(f), Qt::CaseInsensitive))
            m_columns.push_back(f);
    }
}

// The views first see the old rows go, then the new ones come; between the
// two signals the data set may hold anything.
void DataSetModel::onRowsAboutToBeReset()
{
    if (m_rows == 0)
        return;
    beginRemoveRows(QModelIndex(), 0, m_rows - 1);
    // Zero before endRemoveRows(), so that selectCurrent(), which runs on rowsRemoved, clears the
    // selection instead of looking for a row that is going away.
    m_rows = 0;
    endRemoveRows();
}

void DataSetModel::onRowsReset()
{
    const int count = m_dataSet->recordCount();
    // A different field list changes the columns, which a row insertion cannot express, so the
    // model is reset. Otherwise onRowsAboutToBeReset() has already brought m_rows to 0, and the
    // new rows are announced from 0 on.
    if (m_dataSet->fieldNames() != m_fieldNames) {
        beginResetModel();
        rebuildColumns();
        m_rows = count;
        endResetModel();
        return;
    }
    if (count == 0)
        return;
    beginInsertRows(QModelIndex(), 0, count - 1);
    m_rows = count;
    endInsertRows();
}

void DataSetModel::setHiddenFields(const QStringList& names)
{
    // The columns change, so this is a reset; the modelReset handler from bindSelection() then
    // restores the selected row.
    beginResetModel();
    m_hidden = names;
    rebuildColumns();
    endResetModel();
}

void DataSetModel::setDateFields(const QStringList& names)
{
    m_dataSet->setDateFields(names);
    if (m_rows > 0 && !m_columns.empty())
        Q_EMIT dataChanged(index(0, 0), index(m_rows - 1, columnCount() - 1));
}

int DataSetModel::fieldForColumn(int column) const
{
    return column >= 0 && column < columnCount() ? m_columns[std::size_t(column)] : -1;
}

int DataSetModel::columnForField(int field) const
{
    for (std::size_t c = 0; c < m_columns.size(); ++c) {
        if (m_columns[c] == field)
            return int(c);
    }
    return -1;
}

int DataSetModel::columnForField(const QString& name) const
{
    return m_dataSet ? columnForField(m_dataSet->fieldIndex(name)) : -1;
}

int DataSetModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int DataSetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const
{
    if (!m_dataSet || !index.isValid() || index.row() >= m_rows)
        return {};
    const int field = fieldForColumn(index.column());
    if (field < 0)
        return {};
    const int row = index.row();
    // The row being edited shows the edit buffer, as the editors do.
    const bool buffered =
        m_dataSet->state() == DataSet::State::Edit && row == m_dataSet->currentRow();
    switch (role) {
    case Qt::DisplayRole:
        return buffered ? m_dataSet->formatValue(m_dataSet->fieldValue(field), field)
                        : m_dataSet->displayText(row, field);
    case Qt::EditRole:
        return buffered ? m_dataSet->fieldValue(field) : m_dataSet->value(row, field);
    case Qt::TextAlignmentRole:
        return QVariant(m_dataSet->isNumeric(row, field) ? Qt::AlignRight | Qt::AlignVCenter
                                                         : Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && m_dataSet)
        return m_dataSet->fieldName(fieldForColumn(section));
    if (orientation == Qt::Vertical && role == Qt::DisplayRole) {
        // The row indicator: a mark on the current row, a pencil-like
        // asterisk while it is edited or inserted, nothing on the others.
        if (!m_dataSet || section != m_dataSet->currentRow())
            return QString();
        return m_dataSet->isEditing() ? QStringLiteral("*") : QStringLiteral("▸");
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void DataSetModel::setSortIndicator(int column, Qt::SortOrder order)
{
    if (column == m_sortColumn && order == m_sortOrder)
        return;
    // Stored before the headers are touched: setting a header's indicator raises its
    // sortIndicatorChanged, and the handler from bindSelection() compares with these two fields.
    m_sortColumn = column;
    m_sortOrder = order;
    for (const QPointer<QTableView>& view : m_views) {
        if (view)
            applySortIndicator(view);
    }
    Q_EMIT sortIndicatorChanged(column, order);
}

void DataSetModel::applySortIndicator(QTableView* view)
{
    QHeaderView* header = view->horizontalHeader();
    header->setSortIndicatorShown(m_sortColumn >= 0);
    header->setSortIndicator(m_sortColumn, m_sortOrder);
}

void DataSetModel::selectCurrent(QTableView* view)
{
    QItemSelectionModel* selection = view->selectionModel();
    // The connections outlive a change of the view's model, and this model's indexes mean nothing
    // to another model's selection.
    if (!selection || selection->model() != this)
        return;
    // Setting the current index raises currentRowChanged in the view; the flag keeps that from
    // being taken for a move by the user.
    m_syncing = true;
    const int row = m_dataSet ? m_dataSet->currentRow() : -1;
    if (row < 0 || row >= m_rows || m_columns.empty()) {
        selection->clear();
    } else {
        // The column the user was in is kept. With no current cell it is -1 and becomes 0; column
        // 5 with three columns left becomes 2.
        const int column = std::max(selection->currentIndex().column(), 0);
        const QModelIndex target = index(row, std::min(column, columnCount() - 1));
        selection->setCurrentIndex(target,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view->scrollTo(target);
    }
    m_syncing = false;
}

void DataSetModel::bindSelection(QTableView* view)
{
    // The model goes in first, since setModel() gives the view a new selection model and the
    // connections below hang on that object.
    if (view->model() != this)
        view->setModel(this);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSortingEnabled(false);
    m_views.emplace_back(view);

    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, view,
            [this, view](const QModelIndex& current) {
                if (m_syncing || !m_dataSet || !current.isValid())
                    return;
                // An equal row needs no move. setCurrentRow() refuses outside the Browse state,
                // and the view then goes back to the data set's row.
                if (current.row() != m_dataSet->currentRow() &&
                    !m_dataSet->setCurrentRow(current.row()))
                    selectCurrent(view);
            });
    connect(m_dataSet, &DataSet::currentRowChanged, view, [this, view] { selectCurrent(view); });
    // Row replacement and resets clear the view's selection; put it back.
    connect(this, &QAbstractItemModel::modelReset, view, [this, view] { selectCurrent(view); });
    connect(this, &QAbstractItemModel::rowsInserted, view, [this, view] { selectCurrent(view); });
    connect(this, &QAbstractItemModel::rowsRemoved, view, [this, view] { selectCurrent(view); });

    // A click on a title lets the header move its indicator by itself; the
    // model's state is the one that counts.
    QHeaderView* header = view->horizontalHeader();
    // With the model at column 1, a click on column 3 arrives here as 3 and is set back to 1. That
    // raises the signal again, now matching, and the exchange ends.
    connect(header, &QHeaderView::sortIndicatorChanged, view,
            [this, view](int column, Qt::SortOrder order) {
                if (column != m_sortColumn || order != m_sortOrder)
                    applySortIndicator(view);
            });
    applySortIndicator(view);
    selectCurrent(view);
}
