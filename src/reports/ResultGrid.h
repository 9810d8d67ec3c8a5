#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class DataSet;
class DataSetModel;
class QTableView;

// Data rows that a grid shows without holding their texts: a large result
// as the database gave it, each cell's text made when the grid shows it.
class GridRows
{
public:
    virtual ~GridRows() = default;
    // The number of data rows.
    virtual int count() const = 0;
    // The text of grid column `column` (1 = first data column) of data row
    // `row` (0 = first).
    virtual QString text(int column, int row) const = 0;
};

// The cells of the result grid when it holds text of its own: row 0 holds
// the column titles and column 0 is the empty indicator column, as in the
// grid the librarian sees. The view shows grid row r + 1 as its row r and
// grid column c + 1 as its column c; row 0 is the view's header and column 0
// its (empty) row header.
class PlainGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit PlainGridModel(QObject* parent = nullptr);

    // Replaces every cell; rows shorter than the longest are filled with
    // empty cells. At least the title row and one data row remain.
    void setCells(QList<QStringList> rows);
    // The title row and data rows kept outside the grid (at least one):
    // their texts are made as they are shown. Writing into a cell, a new
    // column, sorting or asking for every cell turns them into cells of the
    // grid's own.
    void setRows(QStringList titles, std::shared_ptr<const GridRows> rows);
    const QList<QStringList>& cells() const;
    // Hands the grid's contents over (to be freed elsewhere) and leaves it
    // empty, as setCells({}) does.
    struct Contents
    {
        QList<QStringList> cells;
        std::shared_ptr<const GridRows> rows;
        qsizetype size() const { return rows ? rows->count() : cells.size(); }
    };
    Contents takeContents();

    int gridRowCount() const { return m_rows ? 1 + m_rows->count() : int(m_cells.size()); }
    int gridColumnCount() const { return m_columns; }
    QString cell(int column, int row) const;
    void setCell(int column, int row, const QString& text);
    // Writes without telling the views; flushRows() tells them afterwards, so
    // a long count does not repaint once per row.
    void setCellQuietly(int column, int row, const QString& text);
    void flushRows(int firstRow, int lastRow);
    // A new empty column at grid position `column` (1 .. column count).
    void insertColumn(int column);

    // Cells of this grid column stand at the right, as counts do; the others
    // at the left.
    void setRightAligned(int column);

    // A picture in a cell, with the text a screen reader reads for it.
    void setPicture(int column, int row, const QPixmap& picture, const QString& spoken);
    QPixmap picture(int column, int row) const;

    // Sorts the data rows (1 .. last) by one grid column, keeping the order
    // of equal rows. Numbers compare as numbers, dates "dd.mm.yyyy" as dates
    // when the whole column holds them; other text compares as the program
    // compares text (letter case and umlauts as the librarians expect).
    // Empty cells sort below everything.
    void sortRows(int column, Qt::SortOrder order);
    // Numbers only: a cell that is no number counts as less than every number.
    void sortRowsNumerically(int column, Qt::SortOrder order);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    struct Picture
    {
        QPixmap pixmap;
        QString spoken;
    };
    static qint64 key(int column, int row) { return (qint64(row) << 16) | column; }
    void reorder(const std::vector<int>& dataRows);
    // The rows kept outside become cells of the grid's own.
    void takeRowsIn() const;

    mutable QList<QStringList> m_cells;
    mutable std::shared_ptr<const GridRows> m_rows;
    int m_columns = 1;
    QHash<qint64, Picture> m_pictures;
    QList<int> m_rightAligned;
};

// The result grid `dbgridAWErgebnis` of the reports tab, in one of two modes:
// bound, where it shows an open result list and follows it (the histories),
// or plain, where it holds text in its cells and depends on no list (the
// lists copied out of a result, the contingent list). In both modes the
// cells read the same: row 0 the column titles, column 0 the empty indicator
// column, whose width is the row header's.
class ResultGrid : public QObject
{
    Q_OBJECT
public:
    explicit ResultGrid(QTableView* view, QObject* parent = nullptr);

    QTableView* view() const { return m_view; }
    PlainGridModel* plain() const { return m_plain; }

    // Plain and empty: one title row and one empty data row.
    void clear();
    // Shows `model` and follows it. While its list is closed the grid shows
    // what an empty grid shows, not the column titles the list had last.
    void bind(DataSetModel* model);
    bool isBound() const { return m_bound != nullptr; }
    // The cells as shown are copied into plain mode as the CSV text the save
    // command writes would bring them back (CsvFormat::readBack), so the copy
    // holds exactly what a saved file would: the shown texts, dates as
    // "dd.mm.yyyy", the list's column names as titles. The grid no longer
    // depends on the list.
    void copyIntoPlainMode();

    // Cells as the grid shows them, in either mode. A bound grid whose list
    // has no rows shows one empty data row, as an empty plain grid does.
    int rowCount() const;
    int columnCount() const;
    QString cell(int column, int row) const;
    QList<QStringList> cells() const;
    QPixmap picture(int column, int row) const;

    // Widths in pixels; column 0 is the indicator column.
    int columnWidth(int column) const;
    void setColumnWidth(int column, int width);
    void setColumnWidths(std::initializer_list<int> widths);
    // Where the columns are wider together than the grid shows, narrows the
    // given text columns, each in proportion to its width and to no less
    // than `minimum`, so that the columns after them (the counts) stay in view.
    void fitColumnsToView(QList<int> narrowable, int minimum);
    // Shows the sort indicator on a grid column (1 = first data column).
    void showSortIndicator(int column, Qt::SortOrder order);
    void hideSortIndicator();

    // A click on a column title sorts a plain grid by that column, alternating
    // ascending and descending; a bound grid keeps the order of its list.
    // Switched off while a report writes into the cells.
    void setTitleSortingEnabled(bool enabled) { m_titleSorting = enabled; }

    // The view index of a grid cell, and back (grid row 0 has no index).
    QModelIndex indexOf(int column, int row) const;

Q_SIGNALS:
    // A data cell was clicked or chosen with Enter or Space (grid coordinates).
    void cellChosen(int column, int row);
    // The bound list was opened, closed or reloaded and the grid shows it as
    // it now is; column widths set from here on stay.
    void boundListReset();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void titleClicked(int section);
    void showModel(QAbstractItemModel* model);
    void showBound();
    void listReset();
    // Rows came into the bound list: a list opened again with the same
    // columns brings its rows so, without a reset.
    void listRowsInserted();
    // The bound list when it is open; null in plain mode and while it is closed.
    const DataSetModel* openList() const;

    QTableView* m_view;
    PlainGridModel* m_plain;
    DataSetModel* m_bound = nullptr; // owned by the tab, lives as long as the grid
    QPointer<DataSet> m_boundList;   // the list of m_bound; null once it is gone
    bool m_titleSorting = true;
    int m_sortSection = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
