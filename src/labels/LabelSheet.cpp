/*
 * Holds the known label sheets and does the arithmetic that puts labels on A4 pages. check() and
 * checkSkip() decide whether a layout and a skip can be used. labelRect(), place() and pageCount()
 * then compute without checking again, so they need a layout with at least one column and one row,
 * as they divide by these counts. All lengths are millimetres from the paper's corner.
 */
#include "LabelSheet.h"

#include <QLocale>

namespace LabelSheet {

namespace {

// Sizes are typed with one or two decimals; sums of them may miss a page's
// edge by rounding only.
constexpr double Tolerance = 0.01;

QString mm(double v)
{
    return QLocale(QLocale::German).toString(v, 'f', 1) + QStringLiteral(" mm");
}

} // namespace

// The list is built on the first call and lives until the program ends, so references into it stay
// valid. Settings files keep the ids, so a changed id loses a user's stored choice. The first
// entry is also the fallback of sheetById().
const QList<Sheet>& sheets()
{
    // The sizes as the makers of the sheets give them; the margins centre the
    // labels on the page where the makers' own data does so.
    static const QList<Sheet> list{
        {QStringLiteral("3x8-70x37"),
         QStringLiteral("3 × 8 Etiketten, 70 × 37 mm"),
         {3, 8, 70.0, 37.0, 0.0, 0.5, 0.0, 0.0}},
        {QStringLiteral("3x7-70x42,3"),
         QStringLiteral("3 × 7 Etiketten, 70 × 42,3 mm"),
         {3, 7, 70.0, 42.3, 0.0, 0.45, 0.0, 0.0}},
        {QStringLiteral("4x11-48,5x25,4"),
         QStringLiteral("4 × 11 Etiketten, 48,5 × 25,4 mm"),
         {4, 11, 48.5, 25.4, 8.0, 8.8, 0.0, 0.0}},
        {QStringLiteral("2x7-99,1x38,1"),
         QStringLiteral("2 × 7 Etiketten, 99,1 × 38,1 mm"),
         {2, 7, 99.1, 38.1, 4.65, 15.15, 2.5, 0.0}},
        {QStringLiteral("3x7-63,5x38,1"),
         QStringLiteral("3 × 7 Etiketten, 63,5 × 38,1 mm"),
         {3, 7, 63.5, 38.1, 7.25, 15.15, 2.5, 0.0}},
        {QStringLiteral("2x5-85x54"),
         QStringLiteral("2 × 5 Karten, 85 × 54 mm (Ausweise)"),
         {2, 5, 85.0, 54.0, 20.0, 13.5, 0.0, 0.0}},
    };
    return list;
}

const Sheet& sheetById(const QString& id)
{
    for (const Sheet& s : sheets())
        if (s.id == id)
            return s;
    return sheets().first();
}

QString check(const Layout& l)
{
    if (l.columns < 1 || l.rows < 1)
        return QStringLiteral("Ein Bogen braucht mindestens eine Spalte und eine Zeile.");
    if (l.labelWidth < MinLabelWidth || l.labelHeight < MinLabelHeight)
        return QStringLiteral("Ein Etikett muss mindestens %1 breit und %2 hoch sein, damit "
                              "Strichcode und Nummer darauf passen.")
            .arg(mm(MinLabelWidth), mm(MinLabelHeight));
    if (l.marginLeft < 0 || l.marginTop < 0 || l.gapX < 0 || l.gapY < 0)
        return QStringLiteral("Ränder und Abstände dürfen nicht kleiner als 0 mm sein.");
    // There is one gap fewer than there are columns. For the 2 × 7 sheet this is 4.65 + 2 · 99.1 +
    // 1 · 2.5 = 205.35 mm, within the 210 mm of the page.
    const double width = l.marginLeft + l.columns * l.labelWidth + (l.columns - 1) * l.gapX;
    if (width > PageWidth + Tolerance)
        return QStringLiteral("Die Etiketten passen nicht auf das Blatt: %1 Spalten brauchen mit "
                              "Rand und Abständen %2, das Blatt ist nur %3 breit.")
            .arg(l.columns)
            .arg(mm(width), mm(PageWidth));
    const double height = l.marginTop + l.rows * l.labelHeight + (l.rows - 1) * l.gapY;
    if (height > PageHeight + Tolerance)
        return QStringLiteral("Die Etiketten passen nicht auf das Blatt: %1 Zeilen brauchen mit "
                              "Rand und Abständen %2, das Blatt ist nur %3 hoch.")
            .arg(l.rows)
            .arg(mm(height), mm(PageHeight));
    return {};
}

QString checkSkip(const Layout& l, int skip)
{
    // The layout comes first: once it has passed, perSheet() is at least 1 and the range named in
    // the message below makes sense, 0 to 23 for 3 × 8 labels.
    const QString layoutError = check(l);
    if (!layoutError.isEmpty())
        return layoutError;
    if (skip < 0 || skip >= l.perSheet())
        return QStringLiteral("Auf einem Bogen sind %1 Etiketten; übersprungen werden können 0 "
                              "bis %2.")
            .arg(l.perSheet())
            .arg(l.perSheet() - 1);
    return {};
}

QRectF labelRect(const Layout& l, int k)
{
    // Label 7 on the 3 × 8 sheet lies in column 1 and row 2, so its corner is at 70 mm and 0.5 + 2
    // · 37 = 74.5 mm.
    const int column = k % l.columns;
    const int row = k / l.columns;
    return QRectF(l.marginLeft + column * (l.labelWidth + l.gapX),
                  l.marginTop + row * (l.labelHeight + l.gapY), l.labelWidth, l.labelHeight);
}

Placement place(const Layout& l, int skip, int index)
{
    // Skipped labels count as used positions. With 24 labels a sheet, skip 22 and index 5 give
    // position 27, which is label 3 of page 1, the second page.
    const int position = skip + index;
    return {position / l.perSheet(), labelRect(l, position % l.perSheet())};
}

int pageCount(const Layout& l, int skip, int count)
{
    if (count <= 0)
        return 0;
    // The page of the last label, plus one. With 24 labels a sheet and 22 skipped, two labels end
    // at position 23 and take one page, while a third at position 24 needs a second.
    return (skip + count - 1) / l.perSheet() + 1;
}

} // namespace LabelSheet
