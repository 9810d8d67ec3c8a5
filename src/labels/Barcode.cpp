/*
 * Turns a number into Code 128 bars with libzint and draws them. encode() first asks refusal(),
 * then has libzint lay the symbol out as vectors and converts these to module units, so a Symbol
 * depends on no scale or device. paint() brings in the scale from the target rectangle. Failures
 * travel as German text in Symbol::error, and paint() draws nothing for such a symbol.
 */
#include "Barcode.h"

#include <QPainter>

#include <zint.h>

#include <memory>

namespace Barcode {

namespace {

// Lets unique_ptr release the symbol through libzint's own call, whichever return encode() takes.
struct SymbolDeleter
{
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

} // namespace

QString refusal(const QString& data)
{
    if (data.isEmpty())
        return QStringLiteral("Eine leere Nummer kann nicht als Strichcode gedruckt werden.");
    for (const QChar c : data) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return QStringLiteral("„%1“ enthält das Zeichen „%2“, das der Strichcode (Code 128) "
                                  "nicht sicher wiedergibt.")
                .arg(data, QString(c));
    }
    return {};
}

Symbol encode(const QString& data)
{
    Symbol out;
    out.error = refusal(data);
    if (!out.error.isEmpty())
        return out;
    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
    if (!symbol) {
        out.error = QStringLiteral("Kein Speicher für den Strichcode.");
        return out;
    }
    symbol->symbology = BARCODE_CODE128;
    symbol->input_mode = DATA_MODE;
    symbol->show_hrt = 0; // the number is printed below in the label's own font
    symbol->output_options |= BARCODE_QUIET_ZONES;
    // refusal() has let through ASCII only, so each character becomes exactly one byte.
    const QByteArray bytes = data.toLatin1();
    int rc = ZBarcode_Encode(
        symbol.get(), reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()));
    // Codes below ZINT_ERROR are warnings, after which the symbol can still be used.
    if (rc < ZINT_ERROR)
        rc = ZBarcode_Buffer_Vector(symbol.get(), 0);
    if (rc >= ZINT_ERROR || !symbol->vector) {
        out.error = QStringLiteral("Der Strichcode für „%1“ kann nicht erzeugt werden: %2")
                        .arg(data, QString::fromLatin1(symbol->errtxt));
        return out;
    }
    // libzint scales its vectors; the narrowest bar of Code 128 is one module.
    const zint_vector* v = symbol->vector;
    double unit = 0;
    for (const zint_vector_rect* r = v->rectangles; r; r = r->next)
        if (unit == 0 || r->width < unit)
            unit = r->width;
    if (unit <= 0 || v->height <= 0) {
        out.error = QStringLiteral("Der Strichcode für „%1“ ist leer.").arg(data);
        return out;
    }
    // Example: with a narrowest bar 2 units wide, a bar at x 20 and 4 wide becomes x 10, width 2.
    for (const zint_vector_rect* r = v->rectangles; r; r = r->next)
        out.bars.append(
            QRectF(r->x / unit, r->y / v->height, r->width / unit, r->height / v->height));
    out.modules = v->width / unit;
    return out;
}

double paint(QPainter& painter, const Symbol& symbol, const QRectF& target, double maxModule)
{
    if (!symbol.isValid() || symbol.modules <= 0)
        return 0;
    // Example: 100 modules in a target 60 wide with maxModule 0.5 give min(0.6, 0.5) = 0.5, so the
    // symbol is 50 wide and starts 5 from the left edge.
    const double module = std::min(target.width() / symbol.modules, maxModule);
    const double left = target.left() + (target.width() - module * symbol.modules) / 2;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (const QRectF& bar : symbol.bars)
        painter.drawRect(QRectF(left + bar.x() * module, target.top() + bar.y() * target.height(),
                                bar.width() * module, bar.height() * target.height()));
    painter.restore();
    return module;
}

} // namespace Barcode
