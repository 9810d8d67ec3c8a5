/*
 * Keeps the text behind a result table and drives the view that shows it, using grid coordinates
 * that count the title row and the indicator column, so each is one more than the view's index.
 * The plain model holds its cells itself or reads them from an outside row source until something
 * needs to change them. ResultGrid decides per call where a cell comes from: the bound list while
 * that is open, otherwise the plain model. Signals from the bound model switch the view between
 * the two, and clicks or keys in the view go out as cellChosen. Filling the plain model drops its
 * pictures and right alignment, so these have to be set after the cells.
 */
#include "ResultGrid.h"

#include "CsvFormat.h"
#include "DataSet.h"
#include "DataSetModel.h"
#include "GridColumnWidths.h"
#include "TextCompare.h"

#include <QDate>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyle>
#include <QTableView>

#include <algorithm>
#include <optional>

namespace {

// In pixels; a width set for grid column 0 replaces it.
constexpr int DefaultIndicatorWidth = 12;

// Tries the text with a decimal point first and then with commas turned into points, so "2.5" and
// "2,5" both give 2.5. "1.234,5" becomes "1.234.5" and is no number, and a date such as
// "03.12.2019" fails too because of its two points. Empty text gives no value.
std::optional<double> numberOf(const QString& text)
{
    bool ok = false;
    const QString t = text.trimmed();
    double v = t.toDouble(&ok);
    if (!ok) {
        // Numbers as the lists show them: a decimal comma.
        QString c = t;
        c.replace(QLatin1Char(','), QLatin1Char('.'));
        v = c.toDouble(&ok);
    }
    return ok ? std::optional<double>(v) : std::nullopt;
}

// Text that does not fit the pattern gives an invalid QDate, which sortRows() takes as proof that
// the column is not a date column.
QDate dateOf(const QString& text)
{
    return QDate::fromString(text.trimmed(), QStringLiteral("dd.MM.yyyy"));
}

} // namespace

// ---- PlainGridModel ----------------------------------------------------------

PlainGridModel::PlainGridModel(QObject* parent) : QAbstractTableModel(parent)
{
    // Starts with two rows and one column, which the view sees as one row without columns.
    setCells({});
}

// Pads the list to two rows and all rows to one common width, because cell(), insertColumn() and
// the sorts index into the rows without asking for each row's length. Rows of 3 and 5 texts both
// end up with 5. Pictures and alignment belong to the old cells and are dropped with them.
void PlainGridModel::setCells(QList<QStringList> rows)
{
    beginResetModel();
    m_rows.reset();
    while (rows.size() < 2)
        rows.append(QStringList());
    qsizetype columns = 1;
    for (const QStringList& r : std::as_const(rows))
        columns = std::max(columns, r.size());
    for (QStringList& r : rows) {
        while (r.size() < columns)
            r.append(QString());
    }
    m_cells = std::move(rows);
    m_columns = int(columns);
    m_pictures.clear();
    m_rightAligned.clear();
    endResetModel();
}

// Only the titles go into m_cells; the data rows stay in the shared source, which has to keep
// giving the same answers as long as the grid reads from it. A null or empty source falls back to
// setCells(), which supplies the one empty data row.
void PlainGridModel::setRows(QStringList titles, std::shared_ptr<const GridRows> rows)
{
    if (!rows || rows->count() < 1) {
        setCells({titles});
        return;
    }
    beginResetModel();
    m_columns = int(std::max<qsizetype>(1, titles.size()));
    m_cells = {titles};
    m_rows = std::move(rows);
    m_pictures.clear();
    m_rightAligned.clear();
    endResetModel();
}

// Copies the outside rows into m_cells once; later calls return at once. It is const because
// reading all cells needs it too, which is why both members are mutable. Row count, column count
// and texts are the same before and after, so the views need no signal, and pictures keep their
// keys.
void PlainGridModel::takeRowsIn() const
{
    if (!m_rows)
        return;
    const std::shared_ptr<const GridRows> rows = std::move(m_rows);
    m_rows.reset();
    const int n = rows->count();
    m_cells.reserve(1 + n);
    for (int r = 0; r < n; ++r) {
        QStringList row;
        row.reserve(m_columns);
        row << QString();
        for (int c = 1; c < m_columns; ++c)
            row << rows->text(c, r);
        m_cells << std::move(row);
    }
}

// Makes the text of each outside row, so for a large result this costs far more than reading
// single cells. The reference shows later changes of the grid; a caller that needs a fixed state
// has to copy it.
const QList<QStringList>& PlainGridModel::cells() const
{
    takeRowsIn();
    return m_cells;
}

// Moves the contents out without copying them, so the caller decides when the memory of a large
// result is released. The final setCells() brings back the two-row minimum and resets the views.
PlainGridModel::Contents PlainGridModel::takeContents()
{
    Contents out{std::move(m_cells), std::move(m_rows)};
    m_cells.clear();
    m_rows.reset();
    setCells({});
    return out;
}

// Row 0 comes from m_cells even while the data rows are outside. Grid row 1 is row 0 of the
// outside source, hence the subtraction. A position outside the grid reads as empty text.
QString PlainGridModel::cell(int column, int row) const
{
    if (row < 0 || row >= gridRowCount() || column < 0 || column >= m_columns)
        return {};
    if (m_rows && row > 0)
        return column == 0 ? QString() : m_rows->text(column, row - 1);
    return m_cells.at(row).at(column);
}

// A first write into outside rows turns all of them into cells, not just the one written. A
// position outside the grid is ignored.
void PlainGridModel::setCellQuietly(int column, int row, const QString& text)
{
    if (row < 0 || row >= gridRowCount() || column < 0 || column >= m_columns)
        return;
    takeRowsIn();
    m_cells[row][column] = text;
}

void PlainGridModel::setCell(int column, int row, const QString& text)
{
    setCellQuietly(column, row, text);
    // A title is the view's header, so it needs headerDataChanged instead of dataChanged. Cells of
    // column 0 are reported to nobody, because the view has no index for them.
    if (row == 0 && column > 0)
        Q_EMIT headerDataChanged(Qt::Horizontal, column - 1, column - 1);
    else if (row > 0 && column > 0)
        Q_EMIT dataChanged(index(row - 1, column - 1), index(row - 1, column - 1));
}

// Limits the range to existing data rows: with a title and three data rows, 0 to 9 becomes grid
// rows 1 to 3, which are view rows 0 to 2. The title row is left out, so a title written quietly
// is not announced here.
void PlainGridModel::flushRows(int firstRow, int lastRow)
{
    firstRow = std::max(firstRow, 1);
    lastRow = std::min(lastRow, gridRowCount() - 1);
    if (firstRow > lastRow || m_columns < 2)
        return;
    Q_EMIT dataChanged(index(firstRow - 1, 0), index(lastRow - 1, m_columns - 2));
}

void PlainGridModel::insertColumn(int column)
{
    // At least 1, so that the indicator column stays first; a position equal to the column count
    // appends at the end.
    column = std::clamp(column, 1, m_columns);
    // An outside source knows nothing of the new column, so its rows must become cells before
    // anything shifts.
    takeRowsIn();
    beginInsertColumns(QModelIndex(), column - 1, column - 1);
    for (QStringList& r : m_cells)
        r.insert(column, QString());
    ++m_columns;
    // Pictures are keyed by position and have to move with their cells: after inserting at column
    // 2, a picture in column 3 is found in column 4, and one in column 1 stays. The right-aligned
    // columns below shift by the same rule.
    QHash<qint64, Picture> moved;
    for (auto it = m_pictures.cbegin(); it != m_pictures.cend(); ++it) {
        const int c = int(it.key() & 0xFFFF), r = int(it.key() >> 16);
        moved.insert(key(c >= column ? c + 1 : c, r), it.value());
    }
    m_pictures = std::move(moved);
    for (int& c : m_rightAligned)
        if (c >= column)
            ++c;
    endInsertColumns();
}

// The mark belongs to the column number, not to the text; it lasts until the cells are replaced
// and moves along in insertColumn(). The signal makes the view draw the cells already shown again.
void PlainGridModel::setRightAligned(int column)
{
    if (!m_rightAligned.contains(column))
        m_rightAligned.append(column);
    if (column > 0 && gridRowCount() > 1)
        Q_EMIT dataChanged(index(0, column - 1), index(gridRowCount() - 2, column - 1));
}

// Replaces an earlier picture at the same place. The cell's text stays as it is; data() gives the
// spoken text to screen readers in its stead.
void PlainGridModel::setPicture(int column, int row, const QPixmap& picture, const QString& spoken)
{
    m_pictures.insert(key(column, row), Picture{picture, spoken});
    if (row > 0 && column > 0)
        Q_EMIT dataChanged(index(row - 1, column - 1), index(row - 1, column - 1));
}

QPixmap PlainGridModel::picture(int column, int row) const
{
    const auto it = m_pictures.constFind(key(column, row));
    return it == m_pictures.cend() ? QPixmap() : it->pixmap;
}

// `dataRows` names the old grid rows in their new order and must hold each data row exactly once,
// since the rows are moved out of m_cells. With {3, 1, 2}, old row 3 becomes row 1, and its
// pictures go from (c, 3) to (c, 1).
void PlainGridModel::reorder(const std::vector<int>& dataRows)
{
    takeRowsIn();
    Q_EMIT layoutAboutToBeChanged();
    QList<QStringList> cells;
    cells.reserve(m_cells.size());
    cells.append(m_cells.at(0));
    QHash<qint64, Picture> pictures;
    for (auto it = m_pictures.cbegin(); it != m_pictures.cend(); ++it) {
        // Pictures in the title row stay, because that row does not take part in the sorting.
        if ((it.key() >> 16) == 0)
            pictures.insert(it.key(), it.value());
    }
    for (std::size_t i = 0; i < dataRows.size(); ++i) {
        const int from = dataRows[i];
        cells.append(std::move(m_cells[from]));
        for (int c = 0; c < m_columns; ++c) {
            const auto it = m_pictures.constFind(key(c, from));
            if (it != m_pictures.cend())
                pictures.insert(key(c, int(i) + 1), it.value());
        }
    }
    m_cells = std::move(cells);
    m_pictures = std::move(pictures);
    // The views' persistent indexes (current cell, selection) stay where
    // they were on the screen; the rows under them changed.
    Q_EMIT layoutChanged();
}

void PlainGridModel::sortRows(int column, Qt::SortOrder order)
{
    // Fewer than three grid rows means at most one data row, so there is nothing to sort.
    if (column < 0 || column >= m_columns || gridRowCount() < 3)
        return;
    takeRowsIn();
    const int n = gridRowCount();
    // One pass finds out what the column holds and stops once both numbers and dates are ruled
    // out. Empty cells do not count: "12", "" and "7" are still a number column, while "12" and
    // "x" are compared as text.
    bool allNumbers = true, allDates = true, anyValue = false;
    for (int r = 1; r < n && (allNumbers || allDates); ++r) {
        const QString& t = m_cells.at(r).at(column);
        if (t.trimmed().isEmpty())
            continue;
        anyValue = true;
        if (allNumbers && !numberOf(t))
            allNumbers = false;
        if (allDates && !dateOf(t).isValid())
            allDates = false;
    }
    // In a number column the empty cells follow the numeric rule instead of the one below: first
    // when ascending, last when descending.
    if (anyValue && allNumbers) {
        sortRowsNumerically(column, order);
        return;
    }
    std::vector<int> rows;
    rows.reserve(std::size_t(n - 1));
    for (int r = 1; r < n; ++r)
        rows.push_back(r);
    const bool descending = order == Qt::DescendingOrder;
    auto less = [&](int a, int b) {
        const QString& x = m_cells.at(a).at(column);
        const QString& y = m_cells.at(b).at(column);
        const bool ex = x.trimmed().isEmpty(), ey = y.trimmed().isEmpty();
        if (ex || ey)
            return !ex && ey; // empty cells last, in either direction
        int c = 0;
        // A column with nothing but empty cells has anyValue false; all its rows then compare as
        // equal and keep their order.
        if (anyValue && allDates) {
            const QDate dx = dateOf(x), dy = dateOf(y);
            c = dx < dy ? -1 : (dy < dx ? 1 : 0);
        } else {
            c = TextCompare::compare(x, y);
        }
        // Descending swaps the comparison instead of reversing the sorted list; a reversal would
        // also turn round the order of equal rows.
        return descending ? c > 0 : c < 0;
    };
    std::stable_sort(rows.begin(), rows.end(), less);
    reorder(rows);
}

// Can be called directly for columns that mix numbers with other text. "7", "-", "3" become "-",
// "3", "7" ascending and "7", "3", "-" descending.
void PlainGridModel::sortRowsNumerically(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= m_columns || gridRowCount() < 3)
        return;
    takeRowsIn();
    const int n = gridRowCount();
    struct Key
    {
        int row;
        bool number;
        double value;
    };
    // Each cell is parsed once here, not again in every comparison. The 0.0 of a cell without a
    // number is never compared, because the `number` flags decide first.
    std::vector<Key> keys;
    keys.reserve(std::size_t(n - 1));
    for (int r = 1; r < n; ++r) {
        const std::optional<double> v = numberOf(m_cells.at(r).at(column));
        keys.push_back({r, v.has_value(), v.value_or(0.0)});
    }
    const bool descending = order == Qt::DescendingOrder;
    std::stable_sort(keys.begin(), keys.end(), [descending](const Key& a, const Key& b) {
        if (a.number != b.number)
            return descending ? a.number : b.number;
        // Two cells without a number are equal, so the stable sort leaves them in their order.
        if (!a.number)
            return false;
        return descending ? a.value > b.value : a.value < b.value;
    });
    std::vector<int> rows;
    rows.reserve(keys.size());
    for (const Key& k : keys)
        rows.push_back(k.row);
    reorder(rows);
}

int PlainGridModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent has to give 0; the title row is not counted
    // because the view shows it as its header.
    return parent.isValid() ? 0 : gridRowCount() - 1;
}

int PlainGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_columns - 1;
}

QVariant PlainGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const int column = index.column() + 1, row = index.row() + 1;
    switch (role) {
    case Qt::DisplayRole:
        return cell(column, row);
    case Qt::DecorationRole: {
        const auto it = m_pictures.constFind(key(column, row));
        return it == m_pictures.cend() ? QVariant() : QVariant(it->pixmap);
    }
    case Qt::AccessibleTextRole: {
        const auto it = m_pictures.constFind(key(column, row));
        if (it != m_pictures.cend())
            return it->spoken;
        return cell(column, row);
    }
    case Qt::TextAlignmentRole:
        return QVariant(m_rightAligned.contains(column) ? Qt::AlignRight | Qt::AlignVCenter
                                                        : Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant PlainGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Other roles go to the base class. For the display role the row header must get an empty text
    // below, as the base class would number the rows.
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Horizontal)
        return cell(section + 1, 0);
    return QString(); // the indicator column stays empty
}

// ---- ResultGrid ----------------------------------------------------------------

ResultGrid::ResultGrid(QTableView* view, QObject* parent)
    : QObject(parent), m_view(view), m_plain(new PlainGridModel(this))
{
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view's own sorting stays off; titleClicked() decides whether a click sorts and which
    // way.
    m_view->setSortingEnabled(false);
    // Tab leaves the grid instead of moving from cell to cell.
    m_view->setTabKeyNavigation(false);
    QHeaderView* titles = m_view->horizontalHeader();
    titles->setSectionsClickable(true);
    titles->setMinimumSectionSize(1);
    titles->setHighlightSections(false);
    QHeaderView* indicator = m_view->verticalHeader();
    indicator->setSectionResizeMode(QHeaderView::Fixed);
    indicator->setDefaultSectionSize(m_view->fontMetrics().height() + 6);
    indicator->setFixedWidth(DefaultIndicatorWidth);
    connect(titles, &QHeaderView::sectionClicked, this, &ResultGrid::titleClicked);
    connect(m_view, &QAbstractItemView::clicked, this, [this](const QModelIndex& i) {
        if (i.isValid())
            Q_EMIT cellChosen(i.column() + 1, i.row() + 1);
    });
    m_view->installEventFilter(this);
    showModel(m_plain);
}

void ResultGrid::showModel(QAbstractItemModel* model)
{
    if (m_view->model() != model)
        m_view->setModel(model);
}

// Signals of a model bound before may still arrive afterwards; listReset() and listRowsInserted()
// ignore them because m_bound no longer matches the sender.
void ResultGrid::clear()
{
    m_bound = nullptr;
    m_plain->setCells({});
    showModel(m_plain);
    hideSortIndicator();
}

void ResultGrid::bind(DataSetModel* model)
{
    m_bound = model;
    m_boundList = model ? model->dataSet() : nullptr;
    // The plain cells stand for the closed list: the title row and one empty row.
    m_plain->setCells({});
    // The connections are not undone when the grid lets go of a model, so binding the same model
    // again must not add a second one; otherwise a single reset would be handled twice.
    connect(model, &QAbstractItemModel::modelReset, this, &ResultGrid::listReset,
            Qt::UniqueConnection);
    connect(model, &QAbstractItemModel::rowsInserted, this, &ResultGrid::listRowsInserted,
            Qt::UniqueConnection);
    showBound();
    hideSortIndicator();
}

const DataSetModel* ResultGrid::openList() const
{
    // The list is held by a QPointer, which turns null when the list is destroyed, so the grid
    // then reads as closed.
    return m_bound && m_boundList && m_boundList->isOpen() ? m_bound : nullptr;
}

void ResultGrid::showBound()
{
    // A closed list keeps the fields of its last statement; they are not
    // this result's titles.
    if (openList())
        showModel(m_bound);
    else
        showModel(m_plain);
}

void ResultGrid::listReset()
{
    // Also when the list goes with the tab at the end of the run.
    if (!m_bound || !m_boundList || sender() != m_bound)
        return;
    showBound();
    Q_EMIT boundListReset();
}

void ResultGrid::listRowsInserted()
{
    // Only the opening of the list matters here; rows that come into a
    // list already shown are the view's own business.
    if (!m_bound || sender() != m_bound || m_view->model() == m_bound)
        return;
    // sender() is still the bound model inside this direct call, so the check in listReset()
    // passes.
    listReset();
}

// Works in either mode; in plain mode the grid's own cells are rewritten. Pictures and right
// alignment do not survive, since setCells() drops them.
void ResultGrid::copyIntoPlainMode()
{
    // The cells as the CSV text would bring them back, without writing and
    // parsing the text of 100,000 rows.
    QList<QStringList> rows = cells();
    for (QStringList& row : rows)
        for (QString& cell : row)
            cell = CsvFormat::readBack(cell);
    // The widths must be read while the view still shows the old model, because changing the model
    // loses them. They are put back through setColumnWidth(), which may make a column wider than
    // it was.
    QList<int> widths;
    for (int c = 0; c < columnCount(); ++c)
        widths << columnWidth(c);
    m_bound = nullptr;
    m_plain->setCells(rows);
    showModel(m_plain);
    for (int c = 0; c < widths.size(); ++c)
        setColumnWidth(c, widths.at(c));
}

int ResultGrid::rowCount() const
{
    if (!openList())
        return m_plain->gridRowCount();
    // The title row plus at least one row, so an open list without records counts 2.
    return 1 + std::max(1, m_bound->rowCount());
}

int ResultGrid::columnCount() const
{
    if (!openList())
        return m_plain->gridColumnCount();
    return 1 + m_bound->columnCount();
}

QString ResultGrid::cell(int column, int row) const
{
    if (!openList())
        return m_plain->cell(column, row);
    if (column <= 0 || column >= columnCount())
        return {};
    if (row == 0)
        return m_bound->headerData(column - 1, Qt::Horizontal).toString();
    // For a list without records, grid row 1 exists according to rowCount() but has no record, so
    // it reads as empty.
    if (row > m_bound->rowCount())
        return {};
    return m_bound->data(m_bound->index(row - 1, column - 1)).toString();
}

QList<QStringList> ResultGrid::cells() const
{
    if (!openList())
        return m_plain->cells();
    // Straight from the list: a result of 100,000 rows is copied without a
    // model index per cell.
    const DataSet* list = m_bound->dataSet();
    const int columns = m_bound->columnCount();
    std::vector<int> fields;
    QStringList titles{QString()};
    for (int c = 0; c < columns; ++c) {
        // A shown column need not have the same number as its field in the list, so the mapping is
        // looked up once per column and reused for each record.
        fields.push_back(m_bound->fieldForColumn(c));
        titles << (list ? list->fieldName(fields.back()) : QString());
    }
    QList<QStringList> rows{titles};
    const int records = list ? list->recordCount() : 0;
    rows.reserve(1 + std::max(1, records));
    for (int r = 0; r < records; ++r) {
        QStringList row;
        row.reserve(columns + 1);
        row << QString();
        for (int f : fields)
            row << list->displayText(r, f);
        rows << row;
    }
    // Adds the one empty data row that rowCount() promises for an empty list.
    if (records == 0)
        rows << QStringList(columns + 1, QString());
    return rows;
}

QPixmap ResultGrid::picture(int column, int row) const
{
    // Pictures exist in plain mode only; a bound grid has none, even while its closed list makes
    // the view show the plain model.
    return m_bound ? QPixmap() : m_plain->picture(column, row);
}

int ResultGrid::columnWidth(int column) const
{
    if (column == 0)
        return m_view->verticalHeader()->width();
    return m_view->columnWidth(column - 1);
}

// Widths for columns the grid does not have are ignored. The indicator column gets exactly the
// given width, without the widening that data columns go through.
void ResultGrid::setColumnWidth(int column, int width)
{
    if (column == 0)
        m_view->verticalHeader()->setFixedWidth(width);
    else if (column < columnCount())
        // The designed widths, widened where the title or a typical value
        // (a date, a book number) would be cut in the screen's font.
        m_view->setColumnWidth(column - 1,
                               GridColumnWidths::atLeastFitting(m_view, column - 1, width));
}

// The first width is the indicator column's: {12, 80, 200} sets 12 there, 80 for the first data
// column and 200 for the second.
void ResultGrid::setColumnWidths(std::initializer_list<int> widths)
{
    int c = 0;
    for (int w : widths)
        setColumnWidth(c++, w);
}

void ResultGrid::fitColumnsToView(QList<int> narrowable, int minimum)
{
    // The room beside the indicator column, a vertical scroll bar granted.
    const int room = m_view->maximumViewportSize().width() -
                     m_view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_view);
    int total = 0;
    for (int c = 1; c < columnCount(); ++c)
        total += m_view->isColumnHidden(c - 1) ? 0 : columnWidth(c);
    int excess = total - room;
    int spare = 0;
    // What each column has above `minimum` is its share to give. Widths 200, 100 and 60 in a room
    // of 300 exceed it by 60; with columns 1 and 2 narrowable to 50, the spare is 150 + 50 = 200.
    // Column 1 gives 60 * 150 / 200 = 45 and column 2 the remaining 15, leaving 155, 85 and 60.
    for (int c : std::as_const(narrowable))
        spare += std::max(0, columnWidth(c) - minimum);
    if (excess <= 0 || spare <= 0)
        return;
    // Where the columns cannot give enough, each goes down to `minimum` and the grid stays wider
    // than its room.
    excess = std::min(excess, spare);
    int taken = 0;
    for (int i = 0; i < narrowable.size(); ++i) {
        const int c = narrowable.at(i);
        const int own = std::max(0, columnWidth(c) - minimum);
        // The last column takes what rounding left over.
        const int cut = i + 1 == narrowable.size() ? excess - taken : excess * own / spare;
        setColumnWidth(c, columnWidth(c) - cut);
        taken += cut;
    }
}

// Remembers section and direction, which titleClicked() needs to choose the next direction and to
// put the indicator back after a click that sorts nothing. Column 0 gives section -1 and hides the
// indicator.
void ResultGrid::showSortIndicator(int column, Qt::SortOrder order)
{
    m_sortSection = column - 1;
    m_sortOrder = order;
    QHeaderView* titles = m_view->horizontalHeader();
    titles->setSortIndicatorShown(m_sortSection >= 0);
    titles->setSortIndicator(m_sortSection, order);
}

void ResultGrid::hideSortIndicator()
{
    m_sortSection = -1;
    m_view->horizontalHeader()->setSortIndicatorShown(false);
    m_view->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
}

void ResultGrid::titleClicked(int section)
{
    if (m_bound || !m_titleSorting) {
        // The header moves its indicator by itself; the grid's order did not change.
        if (m_sortSection >= 0)
            showSortIndicator(m_sortSection + 1, m_sortOrder);
        else
            hideSortIndicator();
        return;
    }
    // The first click on a title sorts ascending, the next on the same title descending, then
    // ascending again. Another title starts with ascending.
    const Qt::SortOrder order = (section == m_sortSection && m_sortOrder == Qt::AscendingOrder)
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    m_plain->sortRows(section + 1, order);
    showSortIndicator(section + 1, order);
}

// Belongs to the model the view shows at the moment, so it should not be kept across a change
// between bound and plain.
QModelIndex ResultGrid::indexOf(int column, int row) const
{
    QAbstractItemModel* m = m_view->model();
    return m ? m->index(row - 1, column - 1) : QModelIndex();
}

bool ResultGrid::eventFilter(QObject* watched, QEvent* event)
{
    // The view has the keyboard focus and gets the keys first; the filter turns Enter and Space
    // into the same signal as a mouse click. The key is consumed only when there is a current
    // cell, otherwise the view handles it as usual.
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            const QModelIndex i = m_view->currentIndex();
            if (i.isValid()) {
                Q_EMIT cellChosen(i.column() + 1, i.row() + 1);
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}
