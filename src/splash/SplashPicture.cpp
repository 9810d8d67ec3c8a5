#include "SplashPicture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <QRect>
#include <QRectF>
#include <QStringList>

#include <array>

namespace {

constexpr int ShelfTop = 160;
constexpr int ShelfLeft = 28;
constexpr int ShelfRight = 268;

struct Spine
{
    int width;
    int height;
    QRgb colour;
};

// Muted cloth colours, widths and heights varied as on a real shelf.
constexpr std::array<Spine, 8> StandingBooks{{
    {18, 76, 0x6b7f5e},
    {14, 64, 0x8c4a3c},
    {22, 88, 0x4d6b82},
    {16, 70, 0xc49a4a},
    {20, 80, 0x5e5470},
    {12, 60, 0x7d8f8a},
    {24, 90, 0x9c5b43},
    {17, 84, 0x4f6f5a},
}};

// Draws one spine standing in local coordinates: bottom left at (0, 0),
// reaching up to (width, -height).
void paintSpine(QPainter& painter, const Spine& spine)
{
    const QColor cloth = QColor::fromRgb(spine.colour);
    const QRectF body(0, -spine.height, spine.width, spine.height);

    // Light from the left: the rounded spine is brighter on that side.
    QLinearGradient shade(body.topLeft(), body.topRight());
    shade.setColorAt(0.0, cloth.lighter(125));
    shade.setColorAt(0.45, cloth);
    shade.setColorAt(1.0, cloth.darker(135));
    painter.setPen(QPen(cloth.darker(160), 0.8));
    painter.setBrush(shade);
    painter.drawRect(body);

    // Gilt bands near head and tail, and a title field on the wider spines.
    const QColor gilt(0xe3, 0xcf, 0x9a, 190);
    painter.setPen(QPen(gilt, 1.2));
    const qreal inset = 2.5;
    for (qreal y : {body.top() + 7.0, body.top() + 10.0, body.bottom() - 7.0}) {
        painter.drawLine(QPointF(body.left() + inset, y), QPointF(body.right() - inset, y));
    }
    if (spine.width >= 16) {
        const QRectF field(body.left() + 4, body.top() + 18, body.width() - 8,
                           qMin<qreal>(22, spine.height / 4.0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xf3, 0xea, 0xd2, 150));
        painter.drawRect(field);
    }
}

void paintLyingBook(QPainter& painter, const QRectF& body, const QColor& cloth)
{
    painter.setPen(QPen(cloth.darker(160), 0.8));
    painter.setBrush(cloth);
    painter.drawRect(body);
    // The page edges face the viewer on the right.
    const QRectF pages(body.right() - 5, body.top() + 1.5, 4, body.height() - 3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xf1, 0xe8, 0xd4));
    painter.drawRect(pages);
}

void paintShelf(QPainter& painter)
{
    // Standing books, one pixel apart.
    qreal x = ShelfLeft + 16;
    for (const Spine& spine : StandingBooks) {
        painter.save();
        painter.translate(x, ShelfTop);
        paintSpine(painter, spine);
        painter.restore();
        x += spine.width + 1;
    }

    // One book leans to the left against its neighbour, standing on its lower
    // left corner; its top touches the last upright spine.
    const Spine leaning{16, 78, 0x7a4e5c};
    const qreal tilt = 15.0;
    painter.save();
    painter.translate(x + 20, ShelfTop);
    painter.rotate(-tilt);
    paintSpine(painter, leaning);
    painter.restore();

    // A small stack of books lying flat at the end of the shelf.
    qreal top = ShelfTop;
    const struct
    {
        qreal left, width, height;
        QRgb colour;
    } stack[] = {{234, 32, 10, 0x4d6b82}, {236, 28, 8, 0xc49a4a}, {235, 30, 9, 0x6b7f5e}};
    for (const auto& book : stack) {
        top -= book.height;
        paintLyingBook(painter, QRectF(book.left, top, book.width, book.height),
                       QColor::fromRgb(book.colour));
    }

    // The shelf board with a lit front edge and a soft shadow beneath.
    const QRectF board(ShelfLeft, ShelfTop, ShelfRight - ShelfLeft, 8);
    QLinearGradient wood(board.topLeft(), board.bottomLeft());
    wood.setColorAt(0.0, QColor(0xa8, 0x86, 0x60));
    wood.setColorAt(1.0, QColor(0x7a, 0x5a, 0x3c));
    painter.setPen(Qt::NoPen);
    painter.setBrush(wood);
    painter.drawRect(board);
    painter.setBrush(QColor(0x8a, 0x74, 0x50, 45));
    painter.drawRect(QRectF(ShelfLeft + 2, ShelfTop + 8, board.width() - 4, 3));
}

void paintTitle(QPainter& painter, const QRect& area)
{
    QFont title;
    title.setFamilies({QStringLiteral("Georgia"), QStringLiteral("DejaVu Serif")});
    title.setStyleHint(QFont::Serif);
    title.setItalic(true);
    title.setPixelSize(32);
    painter.setFont(title);
    painter.setPen(QColor(0x3d, 0x5a, 0x48));
    painter.drawText(QRect(area.left(), 14, area.width(), 40), Qt::AlignCenter,
                     QStringLiteral("Die Lesarie"));

    painter.setPen(QPen(QColor(0xb0, 0x9a, 0x74), 1));
    const int middle = area.center().x();
    painter.drawLine(middle - 50, 58, middle + 50, 58);
}

} // namespace

QColor splashTextColour()
{
    return QColor(0x3a, 0x2e, 0x22);
}

void paintSplashPicture(QPainter& painter, const QRect& area)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient paper(area.topLeft(), area.bottomLeft());
    paper.setColorAt(0.0, QColor(0xf6, 0xef, 0xe0));
    paper.setColorAt(1.0, QColor(0xeb, 0xe0, 0xc8));
    painter.fillRect(area, paper);

    paintTitle(painter, area);
    paintShelf(painter);

    // A pale panel behind the version lines, and a rule above the progress line.
    painter.setPen(QPen(QColor(0xd9, 0xcb, 0xab), 1));
    painter.setBrush(QColor(0xff, 0xff, 0xff, 110));
    painter.drawRoundedRect(QRectF(36.5, 176.5, 224, 94), 6, 6);
    painter.setPen(QPen(QColor(0xc9, 0xb9, 0x94), 1));
    painter.drawLine(QPointF(8, 294.5), QPointF(area.width() - 8, 294.5));

    // The window has no frame; a thin edge keeps it apart from the desktop.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(0x7a, 0x65, 0x48), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    painter.restore();
}
