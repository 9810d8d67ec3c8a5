/*
 * Turns a table or a list of text lines into pages with a QPainter on a QPrinter that the caller
 * owns. For a table the order is fixed: choose the columns and their widths, settle the page
 * orientation, start the painter, measure each row, group the rows into pages, then draw.
 * Measuring has to come before drawing because the footer on the first page already names the page
 * count. The same column edges and cell texts serve both passes, so a measured row height fits
 * what is drawn. The line list is simpler: a running line number gives each vertical position.
 */
#include "GridPrinter.h"

#include <QFontMetrics>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal ScreenDpi = 96.0;
// "MS Sans Serif", bold, 20 pixels high on the screen.
constexpr qreal TitlePoints = 20.0 * 72.0 / ScreenDpi;
// Counted in line heights from the top of the page; the heading and the rule at three line heights
// stand above it.
constexpr int FirstLine = 5;
constexpr int ListLeft = 15;
constexpr int HeadingLeft = 20;

// Parsed in the C locale, so "12.5" counts as a number, while "1,5", a date such as "05.01.2027"
// and an empty text do not.
bool looksNumeric(const QString& text)
{
    bool ok = false;
    text.trimmed().toDouble(&ok);
    return ok;
}

QFont pointFont(QFont font)
{
    // A font set in pixels reports no point size and would come out tiny at printer resolution; 16
    // pixels become 12 points.
    if (font.pointSizeF() <= 0 && font.pixelSize() > 0)
        font.setPointSizeF(font.pixelSize() * 72.0 / ScreenDpi);
    return font;
}

} // namespace

namespace GridPrinter {

QList<int> printedColumns(const Grid& grid)
{
    QList<int> columns;
    // Starts at 1 to pass over the indicator column. The result holds grid column numbers, so
    // widths {12, 5, 62} give just column 2.
    for (int c = 1; c < grid.widths.size(); ++c)
        if (grid.widths.at(c) >= MinPrintedWidth)
            columns << c;
    return columns;
}

bool print(QPrinter& printer, const Grid& grid, const QString& title, const QDate& date)
{
    const QList<int> columns = printedColumns(grid);
    const qreal scale = printer.logicalDpiX() / ScreenDpi;
    // Two screen pixels of space inside each cell edge, at least one device pixel; at 600 dpi the
    // scale is 6.25 and the padding 13.
    const int pad = std::max(1, int(std::lround(2 * scale)));
    const QFont cellFont = pointFont(grid.font);
    QFont headFont = cellFont;
    headFont.setBold(true);
    const QFontMetrics headMetrics(headFont, &printer);
    // A column is at least as wide as the longest word of its title, so
    // that no title breaks inside a word.
    QList<qreal> widths;
    qreal natural = 0;
    for (int c : columns) {
        int word = 0;
        for (const QString& w : grid.cells.value(0).value(c).split(QLatin1Char(' ')))
            word = std::max(word, headMetrics.horizontalAdvance(w));
        widths << std::max<qreal>(grid.widths.at(c) * scale, word + 2 * pad + 1);
        natural += widths.last();
    }
    // Portrait while the columns fit across, landscape where they do not.
    printer.setPageOrientation(QPageLayout::Portrait);
    if (natural > printer.pageLayout().paintRectPixels(printer.resolution()).width())
        printer.setPageOrientation(QPageLayout::Landscape);

    QPainter p;
    if (!p.begin(&printer))
        return false;

    const QRect page(QPoint(0, 0),
                     printer.pageLayout().paintRectPixels(printer.resolution()).size());
    // Even landscape is too narrow: all columns shrink by one factor, 0.8 for a natural width of
    // 7500 on a page of 6000. Title words may then break after all.
    if (natural > page.width()) {
        const qreal fit = page.width() / natural;
        for (qreal& w : widths)
            w *= fit;
        natural = page.width();
    }
    // Whole device pixels, the block centred across the page.
    QList<int> x;
    {
        qreal at = (page.width() - natural) / 2;
        for (qreal w : std::as_const(widths)) {
            x << int(std::lround(at));
            at += w;
        }
        x << int(std::lround(at));
    }

    QFont titleFont(QStringLiteral("Sans Serif"));
    titleFont.setBold(true);
    titleFont.setPointSizeF(TitlePoints);
    const QFontMetrics cellMetrics(cellFont, &printer);
    const QFontMetrics titleMetrics(titleFont, &printer);
    const int line = cellMetrics.height();

    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    auto cellText = [&grid](int c, int r) {
        QString text = grid.cells.value(r).value(c);
        // CR LF has to go first, or it would turn into two line breaks.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        return text;
    };
    // Height of the tallest wrapped cell, at least one text line, plus padding above and below.
    // The font is set on the painter because boundingRect() measures with it; drawRow must use the
    // same font for the same row.
    auto rowHeight = [&](int r, const QFont& font) {
        p.setFont(font);
        int h = line;
        for (int i = 0; i < columns.size(); ++i) {
            const QString text = cellText(columns.at(i), r);
            if (text.isEmpty())
                continue;
            const qreal inner = std::max(1, x.at(i + 1) - x.at(i) - 2 * pad);
            const QRectF need = p.boundingRect(QRectF(0, 0, inner, 1e6), text, wrap);
            h = std::max(h, int(std::ceil(need.height())));
        }
        return h + 2 * pad;
    };

    // The head: the title, then the subject and the date, then a gap.
    const int titleHeight = titleMetrics.height();
    const int headHeight = titleHeight + line + line / 2;
    const int titlesHeight = rowHeight(0, headFont);
    const int footer = line;
    const int top = headHeight + line / 2;
    const int bottom = page.height() - footer - line / 2;

    // Rows down the pages, the column titles at the top of each.
    const int rows = int(grid.cells.size());
    // Indexed by grid row, with the column titles at 0.
    QList<int> heights{titlesHeight};
    for (int r = 1; r < rows; ++r)
        heights << rowHeight(r, cellFont);
    QList<QPair<int, int>> pages; // first and last data row of each page
    for (int r = 1; r < rows;) {
        int y = top + titlesHeight;
        int last = r;
        // The first row of a page is taken whatever its height, so a row taller than the page
        // can't stall the loop. With rows starting at 300, a bottom of 1000 and heights of 300,
        // two rows fit and the third opens the next page.
        while (last < rows && (last == r || y + heights.at(last) <= bottom))
            y += heights.at(last++);
        pages.append({r, last - 1});
        r = last;
    }
    // Without data rows an empty range still yields one page with head, titles and "Seite 1/1".
    if (pages.isEmpty())
        pages.append({1, 0});

    QPen border(Qt::black);
    border.setWidth(std::max(1, int(std::lround(scale * 0.75))));
    const QString day = date.toString(QStringLiteral("dd.MM.yyyy"));
    auto drawRow = [&](int r, int y, int h, const QFont& font) {
        p.setFont(font);
        for (int i = 0; i < columns.size(); ++i) {
            const int c = columns.at(i);
            const QRect cell(x.at(i), y, x.at(i + 1) - x.at(i), h);
            p.setPen(border);
            p.drawRect(cell);
            const QPixmap picture = grid.picture && r > 0 ? grid.picture(c, r) : QPixmap();
            if (!picture.isNull()) {
                // A picture is a square one text line high, smaller in a narrow column, and takes
                // the place of the cell's text.
                const int side = std::min(cell.width(), line + 2 * pad) - 2 * pad;
                if (side > 0)
                    p.drawPixmap(QRect(cell.center().x() - side / 2, cell.top() + pad, side, side),
                                 picture);
                continue;
            }
            const QString text = cellText(c, r);
            QTextOption option = wrap;
            option.setAlignment((r > 0 && looksNumeric(text) ? Qt::AlignRight : Qt::AlignLeft) |
                                Qt::AlignTop);
            p.setPen(Qt::black);
            p.drawText(QRectF(cell.adjusted(pad, pad, -pad, -pad)), text, option);
        }
    };

    for (int n = 0; n < pages.size(); ++n) {
        // begin() has already opened the first page, so a new one is needed just between pages.
        if (n > 0)
            printer.newPage();
        // Pen and font are set anew here because drawRow and the footer leave their own behind.
        p.setPen(Qt::black);
        p.setFont(titleFont);
        p.drawText(QRect(0, 0, page.width(), titleHeight), Qt::AlignCenter, title);
        p.setFont(cellFont);
        const QRect second(0, titleHeight, page.width(), line);
        // The subject is cut at three quarters of the width to leave room for the date on the same
        // line.
        p.drawText(second, Qt::AlignLeft | Qt::AlignVCenter,
                   cellMetrics.elidedText(grid.subject, Qt::ElideRight, page.width() * 3 / 4));
        p.drawText(second, Qt::AlignRight | Qt::AlignVCenter, day);

        int y = top;
        drawRow(0, y, titlesHeight, headFont);
        y += titlesHeight;
        for (int r = pages.at(n).first; r <= pages.at(n).second; ++r) {
            drawRow(r, y, heights.at(r), cellFont);
            y += heights.at(r);
        }

        p.setPen(Qt::black);
        p.setFont(cellFont);
        p.drawText(QRect(0, page.height() - footer, page.width(), footer),
                   Qt::AlignHCenter | Qt::AlignVCenter,
                   QStringLiteral("Seite %1/%2").arg(n + 1).arg(pages.size()));
    }
    return p.end();
}

// The rounded base height plus three tenths in whole numbers: 10 points at 600 dpi give 86 + 25 =
// 111.
int lineHeight(qreal pointSize, int resolutionY)
{
    const int h = std::abs(int(std::lround(pointSize * resolutionY / 70.0)));
    return h + h * 3 / 10;
}

int lastLineOfPage(int pageHeight, int lineHeight)
{
    // A height of 6600 with lines of 111 gives 59 - 5 = 54; a line height of zero or less gives 0
    // instead of a division by zero.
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
        // Single-line drawing keeps every entry to one line height, which the page count relies
        // on; a long text isn't wrapped.
        p.drawText(QRect(ListLeft, line * h, page.width() - ListLeft, h),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    return p.end();
}

} // namespace GridPrinter
