#pragma once

#include <QList>
#include <QRectF>
#include <QString>

// The arrangement of labels on an A4 sheet, in millimetres from the sheet's
// top left corner. Labels are counted row by row, left to right, from 0; a
// print that skips the first N labels of a sheet already partly used starts
// at label N of its first page and fills every following page from label 0.
namespace LabelSheet {

inline constexpr double PageWidth = 210.0;
inline constexpr double PageHeight = 297.0;
// Below this size no barcode with its number fits on a label.
inline constexpr double MinLabelWidth = 20.0;
inline constexpr double MinLabelHeight = 10.0;

struct Layout
{
    int columns = 3;
    int rows = 8;
    double labelWidth = 70.0;
    double labelHeight = 37.0;
    double marginLeft = 0.0;
    double marginTop = 0.5;
    double gapX = 0.0; // between two labels of a row
    double gapY = 0.0; // between two rows
    int perSheet() const { return columns * rows; }
};

// A sheet that can be chosen in the dialog; `id` is what the settings file keeps.
struct Sheet
{
    QString id;
    QString caption;
    Layout layout;
};

// The common sheets; the free layout is chosen apart from them.
const QList<Sheet>& sheets();
// The sheet with this id, or the first one.
const Sheet& sheetById(const QString& id);

// Why the layout cannot be printed, in German; empty when it can.
QString check(const Layout& layout);
// Also refuses a skip of a whole sheet or more, or below 0.
QString checkSkip(const Layout& layout, int skip);

// Label k (0 .. perSheet() - 1) of a sheet.
QRectF labelRect(const Layout& layout, int k);

struct Placement
{
    int page; // from 0
    QRectF rect;
};
// Where the label of item `index` (from 0) goes when `skip` labels of the
// first sheet are used already.
Placement place(const Layout& layout, int skip, int index);
// Pages that `count` labels take after skipping `skip`.
int pageCount(const Layout& layout, int skip, int count);

} // namespace LabelSheet
