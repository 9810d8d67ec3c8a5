#pragma once

#include <QList>
#include <QRectF>
#include <QString>

class QPainter;

// Code 128 barcodes made by libzint. Code 128 holds every printable ASCII
// character, so book numbers with letters, dashes and slashes ("10500a",
// "K-2021-017", "3/12") scan back exactly as they were printed, and a run of
// digits packs two to a character. Umlauts would need an extension of the
// symbology that scanners read differently; they are refused.
namespace Barcode {

// Why `data` cannot be printed as a barcode, in German; empty when it can.
QString refusal(const QString& data);

// One symbol, with its quiet zones (ten modules on either side, which a
// scanner needs to find its start and end), in module units.
struct Symbol
{
    QList<QRectF> bars; // x and width in modules, y 0 and height 1
    double modules = 0; // the whole width with both quiet zones
    QString error;      // why libzint made no symbol
    bool isValid() const { return error.isEmpty() && !bars.isEmpty(); }
};

Symbol encode(const QString& data);

// Draws the symbol as filled rectangles (vectors in a PDF) centred in
// `target`, as wide as it allows but no module wider than `maxModule`
// (same units as `target`). Answers the width of one module.
double paint(QPainter& painter, const Symbol& symbol, const QRectF& target, double maxModule);

} // namespace Barcode
