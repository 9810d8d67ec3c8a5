/*
 * Draws a result grid or a list of text lines onto a printer as one job. The grid is first divided
 * into bands of columns that fit the page width and into runs of rows that fit its height; each
 * combination of the two then becomes a page. The list runs down the page in steps of one line
 * height and starts a new page at the limit from lastLineOfPage(). Both forms begin the painter
 * before any drawing and return the result of ending it.
 */
#include "GridPrinter.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <cmath>

namespace {

// Screen pixels are taken as 1/96 inch, so a column of 100 pixels is 625 device pixels wide at 600
// dpi.
constexpr qreal ScreenDpi = 96.0;
// "MS Sans Serif", bold, 20 pixels high on the screen.
constexpr qreal TitlePoints = 20.0 * 72.0 / ScreenDpi;
constexpr int FirstLine = 5;
constexpr int ListLeft = 15;
constexpr int HeadingLeft = 20;

// Neighbouring columns printed on the same page. A band whose last column lies before its first is
// empty, and the column loop then draws nothing.
struct Band
{
    int first; // first grid column
    int last;  // last grid column
    int width; // device pixels
};

bool looksNumeric(const QString& text)
{
    bool ok = false;
    text.trimmed().toDouble(&ok);
    return ok;
}

// A font sized in pixels has no point size, and on paper its pixels would be the printer's much
// smaller ones. Converting keeps its screen size: 20 pixels become 15 points.
QFont pointFont(QFont font)
{
    if (font.pointSizeF() <= 0 && font.pixelSize() > 0)
        font.setPointSizeF(font.pixelSize() * 72.0 / ScreenDpi);
    return font;
}

} // namespace

namespace GridPrinter {

bool print(QPrinter& printer, const Grid& grid, const QString& title, const QDate& date)
{
    QPainter p;
    if (!p.begin(&printer))
        return false;

    const QRect page(QPoint(0, 0),
                     printer.pageLayout().paintRectPixels(printer.resolution()).size());
    const qreal scale = printer.logicalDpiX() / ScreenDpi;
    const QFont cellFont = pointFont(grid.font);
    QFont titleFont(QStringLiteral("Sans Serif"));
    titleFont.setBold(true);
    titleFont.setPointSizeF(TitlePoints);
    const QFontMetrics cellMetrics(cellFont, &printer);
    const QFontMetrics titleMetrics(titleFont, &printer);

    const int pad = std::max(1, int(std::lround(2 * scale)));
    const int rowHeight = cellMetrics.height() + 2 * pad;
    // The title and its spacing of two half rows above the grid; the page
    // number and date below it.
    const int top = titleMetrics.height() + rowHeight;
    const int footer = cellMetrics.height();
    const int bottom = page.height() - footer - rowHeight / 2;
    // At least one row per page, even on a very low page; with zero, the loop that divides the
    // rows would not advance.
    const int perPage = std::max(1, (bottom - top) / rowHeight);

    // Columns across pages.
    const int columns = int(grid.widths.size());
    QList<Band> bands;
    for (int c = 0; c < columns; ++c) {
        // Cutting a column to the page width lets it fit a band of its own. The drawing loop
        // repeats this formula, and both must agree, or the band width used for centring no longer
        // matches the cells.
        const int w = std::min(page.width(), std::max(1, int(std::lround(grid.widths[c] * scale))));
        // With a page 1000 wide and columns of 400, 500 and 300, the first two share a band of 900
        // and the third starts a new one.
        if (bands.isEmpty() || bands.last().width + w > page.width())
            bands.append(Band{c, c, w});
        else {
            bands.last().last = c;
            bands.last().width += w;
        }
    }
    // A grid without columns still gets one empty band, so that a page with title and footer is
    // printed.
    if (bands.isEmpty())
        bands.append(Band{0, -1, 0});

    // Rows down the pages: the title row once, on the first page.
    const int rows = int(grid.cells.size());
    QList<QPair<int, int>> rowPages; // first and last grid row of each page
    // With 40 rows per page, 100 grid rows give the ranges 0 to 39, 40 to 79 and 80 to 99.
    for (int r = 0; r < rows;) {
        const int last = std::min(rows - 1, r + perPage - 1);
        rowPages.append({r, last});
        r = last + 1;
    }
    if (rowPages.isEmpty())
        rowPages.append({0, -1});

    const int pages = int(rowPages.size() * bands.size());
    QPen border(Qt::black);
    border.setWidth(std::max(1, int(std::lround(scale * 0.75))));
    int pageNo = 0;
    for (const auto& rowPage : std::as_const(rowPages)) {
        for (const Band& band : std::as_const(bands)) {
            // begin() has already opened the first page.
            if (pageNo > 0)
                printer.newPage();
            ++pageNo;
            p.setFont(titleFont);
            p.setPen(Qt::black);
            p.drawText(QRect(0, 0, page.width(), titleMetrics.height()), Qt::AlignCenter, title);

            const int left = (page.width() - band.width) / 2;
            p.setFont(cellFont);
            int y = top;
            for (int r = rowPage.first; r <= rowPage.second; ++r, y += rowHeight) {
                int x = left;
                for (int c = band.first; c <= band.last; ++c) {
                    const int w = std::min(page.width(),
                                           std::max(1, int(std::lround(grid.widths[c] * scale))));
                    const QRect cell(x, y, w, rowHeight);
                    p.setPen(border);
                    p.drawRect(cell);
                    const QPixmap picture = grid.picture && r > 0 ? grid.picture(c, r) : QPixmap();
                    if (!picture.isNull()) {
                        const int side = std::min(cell.width(), cell.height()) - 2 * pad;
                        if (side > 0) {
                            const QRect target(cell.center().x() - side / 2,
                                               cell.center().y() - side / 2, side, side);
                            p.drawPixmap(target, picture);
                        }
                    } else {
                        // value() gives an empty text where a row has fewer cells than the grid
                        // has columns.
                        QString text = grid.cells[r].value(c);
                        // CR LF goes first, so that it becomes one blank and not two.
                        text.replace(QLatin1String("\r\n"), QLatin1String(" "));
                        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
                        text.replace(QLatin1Char('\r'), QLatin1Char(' '));
                        const QRect inner = cell.adjusted(pad, 0, -pad, 0);
                        const Qt::Alignment align =
                            (r > 0 && looksNumeric(text) ? Qt::AlignRight : Qt::AlignLeft) |
                            Qt::AlignVCenter;
                        p.setPen(Qt::black);
                        p.drawText(inner, int(align),
                                   cellMetrics.elidedText(text, Qt::ElideRight, inner.width()));
                    }
                    x += w;
                }
            }

            p.setPen(Qt::black);
            const QRect foot(0, page.height() - footer, page.width(), footer);
            p.drawText(foot, Qt::AlignHCenter | Qt::AlignVCenter,
                       QStringLiteral("%1/%2").arg(pageNo).arg(pages));
            p.drawText(foot, Qt::AlignRight | Qt::AlignVCenter,
                       date.toString(QStringLiteral("dd.MM.yyyy")));
        }
    }
    return p.end();
}

int lineHeight(qreal pointSize, int resolutionY)
{
    // Whole-number steps: 8 points at 600 dpi give 69, and three tenths of that, cut to 20, are
    // added for a line height of 89.
    const int h = std::abs(int(std::lround(pointSize * resolutionY / 70.0)));
    return h + h * 3 / 10;
}

int lastLineOfPage(int pageHeight, int lineHeight)
{
    // A page 6600 high with lines of 89 holds 74 of them, which makes 69 the limit. The test also
    // keeps a zero line height out of the division.
    return lineHeight > 0 ? pageHeight / lineHeight - 5 : 0;
}

bool printLines(QPrinter& printer, const QStringList& lines, const QFont& font,
                const QString& heading)
{
    QPainter p;
    if (!p.begin(&printer))
        return false;
    const QFont f = pointFont(font);
    p.setFont(f);
    p.setPen(Qt::black);
    const QRect page(QPoint(0, 0),
                     printer.pageLayout().paintRectPixels(printer.resolution()).size());
    const int h = std::max(1, lineHeight(f.pointSizeF(), printer.logicalDpiY()));
    const int last = lastLineOfPage(page.height(), h);

    p.drawText(QRect(HeadingLeft, h, page.width() - HeadingLeft, h), Qt::AlignCenter, heading);
    p.drawLine(0, 3 * h, page.width(), 3 * h);
    int line = FirstLine;
    for (QString text : lines) {
        ++line;
        if (line >= last) {
            printer.newPage();
            line = FirstLine;
        }
        text.replace(QLatin1Char('\t'), QLatin1String(",  "));
        p.drawText(QRect(ListLeft, line * h, page.width() - ListLeft, h),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    return p.end();
}

} // namespace GridPrinter
