#pragma once

#include "LabelSheet.h"

#include <QImage>
#include <QList>
#include <QString>

class QPagedPaintDevice;

// Pages of labels: one label per item, placed on the sheet by LabelSheet,
// painted onto any paged device (a printer, a PDF file) or into an image
// of one page for the preview.
namespace LabelPages {

enum class Kind {
    Barcode,   // the number as a barcode with the number below it
    Spine,     // the first letters of the author, the genre and the number
    ReaderCard // the library, "Leserausweis", the person and the number as a barcode
};

struct Item
{
    QString code;   // book number or person number
    QString title;  // the book's title, or the person's name
    QString author; // books only
    QString genre;  // books only
};

struct Options
{
    Kind kind = Kind::Barcode;
    bool title = true;
    bool author = true;
    bool libraryName = false;
    QString library;
};

// Paints all items on A4 pages (the device's page layout is set to A4
// without margins, so the sheet's millimetres hold from the paper's
// corner). Answers an empty text, or why nothing was painted.
QString paint(QPagedPaintDevice& device, const LabelSheet::Layout& layout, int skip,
              const QList<Item>& items, const Options& options);

// Page `page` (from 0) as an image at `dpi`, white paper with the outlines
// of the sheet's labels in grey.
QImage renderPage(const LabelSheet::Layout& layout, int skip, const QList<Item>& items,
                  const Options& options, int page, double dpi);

} // namespace LabelPages
