#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QStringList>
#include <QTableView>

#include <vector>

class DataSet;

// Shows a DataSet in a QTableView: one column per field that is not hidden,
// titled with the field name; dates as "dd.MM.yyyy". Cells are formatted only
// when the view asks for them, so a list of 100,000 rows costs no more than
// the rows on screen.
//
// View column 0 is the first shown field. The model follows the data set's
// open, close, filter, post and delete. When the field list stays the same
// (refresh, a new sort order, a filter) the rows are replaced without a model
// reset, so the view keeps its column widths and order.
//
// The model never sorts: it only keeps the sort indicator that the owner sets
// after re-querying the list in the new order.
class DataSetModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit DataSetModel(DataSet* dataSet, QObject* parent = nullptr);

    DataSet* dataSet() const { return m_dataSet; }

    // Fields (by name, without regard to case) that get no column.
    void setHiddenFields(const QStringList& names);
    QStringList hiddenFields() const { return m_hidden; }
    // Fields shown as dates besides those declared DATE; passed on to the
    // data set, whose filter compares the shown text.
    void setDateFields(const QStringList& names);

    // View column <-> field index of the data set; -1 when there is none.
    int fieldForColumn(int column) const;
    int columnForField(int field) const;
    int columnForField(const QString& name) const;

    // column -1 hides the indicator.
    void setSortIndicator(int column, Qt::SortOrder order);
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    // Puts the model into `view` (whole-row, single selection) and keeps the
    // view's current row and the data set's current row together, and the
    // header's sort indicator with the model's. While the data set is being
    // edited, the view cannot move it: the selection springs back.
    void bindSelection(QTableView* view);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

Q_SIGNALS:
    void sortIndicatorChanged(int column, Qt::SortOrder order);

private:
    void rebuildColumns();
    void onRowsAboutToBeReset();
    void onRowsReset();
    void selectCurrent(QTableView* view);
    void applySortIndicator(QTableView* view);

    DataSet* m_dataSet;
    QStringList m_hidden;
    QStringList m_fieldNames;   // the data set's fields the columns were built for
    std::vector<int> m_columns; // field index of each view column
    int m_rows = 0;             // rows the views know of
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    bool m_syncing = false;
    std::vector<QPointer<QTableView>> m_views;
};
