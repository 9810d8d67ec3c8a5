/*
 * Paints labels on A4 sheets, either to a paged device through paint() or as a picture through
 * renderPage(). Both set up a Canvas, which converts millimetres to device pixels, and share
 * paintPage(), so the picture places labels by the same rules as the print. From there
 * paintLabel() picks the layout by kind: lines above a barcode, or a spine. LabelSheet supplies
 * the positions, and the painting functions that take a Canvas measure in millimetres.
 */
#include "LabelPages.h"

#include "Barcode.h"
#include "LabelText.h"

#include <QFont>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>

#include <algorithm>

namespace LabelPages {

namespace {

constexpr char CardHeading[] = "Leserausweis";
// Caps the module width, so a wide label gets a centred barcode with space beside it rather than a
// stretched one.
constexpr double MaxModuleMm = 0.5;
constexpr double MaxBarHeightMm = 15.0;
constexpr double MinBarHeightMm = 5.0;

// Millimetres on one painter: `scale` device pixels per millimetre, the
// sheet's corner at the painter's origin.
class Canvas
{
public:
    Canvas(QPainter& painter, double scale) : m_p(painter), m_scale(scale) {}

    QRectF px(const QRectF& mm) const
    {
        return QRectF(mm.x() * m_scale, mm.y() * m_scale, mm.width() * m_scale,
                      mm.height() * m_scale);
    }

    // One line of text, `heightMm` high, cut to the width with an ellipsis.
    void line(const QString& text, const QRectF& mm, bool bold,
              Qt::Alignment align = Qt::AlignHCenter)
    {
        if (text.trimmed().isEmpty())
            return;
        QFont f(QStringLiteral("DejaVu Sans"));
        // A font's pixel size is about 1.2 of its cap-to-descender height.
        f.setPixelSize(std::max(1, int(mm.height() * m_scale / 1.25)));
        f.setBold(bold);
        m_p.setFont(f);
        m_p.setPen(Qt::black);
        const QRectF r = px(mm);
        m_p.drawText(r, int(align | Qt::AlignVCenter),
                     LabelText::fitted(text, f, m_p.device(), r.width()));
    }

    void barcode(const Barcode::Symbol& s, const QRectF& mm)
    {
        Barcode::paint(m_p, s, px(mm), MaxModuleMm * m_scale);
    }

private:
    QPainter& m_p;
    double m_scale;
};

// A label: lines of text from the top, the barcode and the number at the bottom.
struct Line
{
    QString text;
    bool bold = false;
};

void paintCoded(Canvas& c, const QRectF& label, const QList<Line>& top, const QString& code)
{
    const double pad = std::clamp(std::min(label.width(), label.height()) * 0.06, 1.0, 2.5);
    const QRectF inner = label.adjusted(pad, pad, -pad, -pad);
    const double lh = std::clamp(label.height() * 0.12, 2.6, 5.5);
    const double numberHeight = lh * 1.1;
    // Lines give way to the barcode where the label is small.
    QList<Line> lines = top;
    // Lines go from the end of the list, so the order in which paintLabel() appends them is their
    // rank. Example: a label of 50 by 15 mm has pad 1, inner height 13, lh 2.6 and numberHeight
    // 2.86; three lines would leave 2.34 mm and two 4.94, so one line stays and leaves 7.54.
    while (!lines.isEmpty() && inner.height() - numberHeight - lines.size() * lh < MinBarHeightMm)
        lines.removeLast();
    double y = inner.top();
    for (const Line& t : std::as_const(lines)) {
        c.line(t.text, QRectF(inner.left(), y, inner.width(), lh), t.bold);
        y += lh;
    }
    const double barSpace = inner.bottom() - numberHeight - y;
    const double barHeight = std::min(barSpace - 0.5, MaxBarHeightMm);
    const double barTop = y + (barSpace - barHeight) / 2;
    // For a code that encode() refuses, the bar space stays blank; the number below is still
    // painted.
    c.barcode(Barcode::encode(code), QRectF(inner.left(), barTop, inner.width(), barHeight));
    c.line(code, QRectF(inner.left(), inner.bottom() - numberHeight, inner.width(), numberHeight),
           true);
}

void paintSpine(Canvas& c, const QRectF& label, const Item& item)
{
    const double pad = std::clamp(std::min(label.width(), label.height()) * 0.06, 1.0, 2.5);
    const QRectF inner = label.adjusted(pad, pad, -pad, -pad);
    const double big = std::min(inner.height() * 0.45, 12.0);
    const double small = std::clamp(inner.height() * 0.18, 2.6, 5.0);
    // The three rows are centred as one block. Example: an inner height of 20 gives 9 + 2 * 3.6 =
    // 16.2, so the block starts 1.9 below the inner top. An empty genre still keeps its row.
    const double total = big + 2 * small;
    double y = inner.top() + (inner.height() - total) / 2;
    c.line(LabelText::spineLetters(item.author), QRectF(inner.left(), y, inner.width(), big), true);
    y += big;
    c.line(item.genre, QRectF(inner.left(), y, inner.width(), small), false);
    y += small;
    c.line(item.code, QRectF(inner.left(), y, inner.width(), small), false);
}

void paintLabel(Canvas& c, const QRectF& label, const Item& item, const Options& o)
{
    switch (o.kind) {
    case Kind::Barcode: {
        QList<Line> top;
        if (o.libraryName && !o.library.trimmed().isEmpty())
            top.append({o.library});
        if (o.title && !item.title.trimmed().isEmpty())
            top.append({item.title});
        if (o.author && !item.author.trimmed().isEmpty())
            top.append({item.author});
        paintCoded(c, label, top, item.code);
        break;
    }
    case Kind::Spine:
        paintSpine(c, label, item);
        break;
    case Kind::ReaderCard: {
        QList<Line> top;
        // The card takes the library whenever it is not blank; the libraryName, title and author
        // options count for Kind::Barcode only.
        if (!o.library.trimmed().isEmpty())
            top.append({o.library, true});
        top.append({QString::fromUtf8(CardHeading)});
        top.append({item.title, true});
        paintCoded(c, label, top, item.code);
        break;
    }
    }
}

void paintPage(Canvas& c, const LabelSheet::Layout& layout, int skip, const QList<Item>& items,
               const Options& options, int page)
{
    const int perSheet = layout.perSheet();
    // Skipped places shorten the first sheet and shift the later ones. Example: 24 places, skip 5
    // and 30 items put items 0 to 18 on page 0 and 19 to 29 on page 1, where the item count ends
    // the range.
    const int first = std::max(0, page * perSheet - skip);
    const int last = std::min<int>(int(items.size()), (page + 1) * perSheet - skip);
    for (int i = first; i < last; ++i)
        paintLabel(c, LabelSheet::place(layout, skip, i).rect, items.at(i), options);
}

} // namespace

QString paint(QPagedPaintDevice& device, const LabelSheet::Layout& layout, int skip,
              const QList<Item>& items, const Options& options)
{
    const QString error = LabelSheet::checkSkip(layout, skip);
    if (!error.isEmpty())
        return error;
    // Set before begin(), since the first page takes its layout from there.
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    QPainter painter;
    if (!painter.begin(&device))
        return QStringLiteral("Der Druck konnte nicht begonnen werden.");
    // A printer may keep margins it cannot print on; the painter's origin is
    // then at the printable area, not the paper's corner.
    const QPageLayout pl = device.pageLayout();
    const double scale = device.logicalDpiX() / 25.4;
    const QRectF paintMm = pl.paintRect(QPageLayout::Millimeter);
    const QRectF fullMm = pl.fullRect(QPageLayout::Millimeter);
    // Example: a printable area starting 5 mm in moves the origin by -5 mm, back to the paper's
    // corner.
    painter.translate((fullMm.left() - paintMm.left()) * scale,
                      (fullMm.top() - paintMm.top()) * scale);
    Canvas canvas(painter, scale);
    const int pages = LabelSheet::pageCount(layout, skip, int(items.size()));
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            device.newPage();
        paintPage(canvas, layout, skip, items, options, page);
    }
    painter.end();
    return {};
}

QImage renderPage(const LabelSheet::Layout& layout, int skip, const QList<Item>& items,
                  const Options& options, int page, double dpi)
{
    const double scale = dpi / 25.4;
    QImage image(int(LabelSheet::PageWidth * scale), int(LabelSheet::PageHeight * scale),
                 QImage::Format_RGB32);
    image.setDotsPerMeterX(int(scale * 1000));
    image.setDotsPerMeterY(int(scale * 1000));
    image.fill(Qt::white);
    if (!LabelSheet::check(layout).isEmpty())
        return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    Canvas canvas(painter, scale);
    // A pen of width 0 is one pixel wide at any dpi. These outlines belong to the picture; paint()
    // draws none.
    painter.setPen(QPen(QColor(190, 190, 190), 0));
    for (int k = 0; k < layout.perSheet(); ++k)
        painter.drawRect(canvas.px(LabelSheet::labelRect(layout, k)));
    // An out-of-range skip is clamped here, while paint() stops with the error from checkSkip().
    // The clamp needs perSheet() to be at least 1, so the layout is checked before it.
    paintPage(canvas, layout, std::clamp(skip, 0, layout.perSheet() - 1), items, options, page);
    return image;
}

} // namespace LabelPages
