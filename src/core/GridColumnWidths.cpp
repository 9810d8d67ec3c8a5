#include "GridColumnWidths.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QRegularExpression>
#include <QStyle>
#include <QTableView>

#include <algorithm>

namespace {

// The widest book numbers in daily use are those of foreign batches.
constexpr char TypicalBookNumber[] = "2019001234";
constexpr char TypicalDate[] = "01.12.2026";

} // namespace

namespace GridColumnWidths {

QString typicalValue(const QString& title)
{
    static const QRegularExpression bookNumber(QStringLiteral("^(Buchnummer|BuchNr|Buch-Nr\\.?)$"),
                                               QRegularExpression::CaseInsensitiveOption);
    // "Erfassungsdatum", "TransaktDatum", "Ausgabe am", "Rückgabe am", ...
    static const QRegularExpression date(QStringLiteral("datum$|\\bam$|^Datum"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QString t = title.trimmed();
    if (bookNumber.match(t).hasMatch())
        return QString::fromLatin1(TypicalBookNumber);
    if (date.match(t).hasMatch())
        return QString::fromLatin1(TypicalDate);
    return {};
}

int hidingWidth(const QTableView* view)
{
    // The margins of a title alone are a few pixels in some styles; a key
    // column hidden by design (a width of 1 or 5) is narrower than them and
    // one character together.
    const QHeaderView* header = view->horizontalHeader();
    return 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
           header->fontMetrics().averageCharWidth();
}

int fitting(const QTableView* view, int column)
{
    const QHeaderView* header = view->horizontalHeader();
    // The header's own measure: title and margins, and the sort indicator's
    // room, which a grid sorted later needs too (as the header adds it once
    // indicators are shown).
    int width = header->sectionSizeHint(column);
    if (!header->isSortIndicatorShown())
        width += header->sizeHint().height() +
                 header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const QAbstractItemModel* model = view->model();
    const QString title =
        model ? model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
    const QString value = typicalValue(title);
    if (!value.isEmpty()) {
        // As the item delegate lays out a cell: the focus frame's margin and
        // one pixel on either side, plus the grid line.
        const int margin =
            view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        const int grid = view->showGrid() ? 1 : 0;
        width = std::max(width, view->fontMetrics().horizontalAdvance(value) + 2 * margin + grid);
    }
    return width;
}

int atLeastFitting(const QTableView* view, int column, int designed)
{
    // A width narrower than the title's margins alone keeps a column out of
    // sight on purpose (a key column), and stays so.
    if (designed < hidingWidth(view))
        return designed;
    return std::max(designed, fitting(view, column));
}

} // namespace GridColumnWidths
