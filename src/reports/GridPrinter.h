#pragma once

#include <QDate>
#include <QFont>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <functional>

class QPrinter;

// The printed forms of the reports: the result grid and the list of a
// contingent's outstanding books.
namespace GridPrinter {

struct Grid
{
    QList<QStringList> cells; // row 0 the column titles, column 0 the indicator
    QList<int> widths;        // per grid column, in screen pixels
    std::function<QPixmap(int column, int row)> picture; // may be empty
    QFont font;                                          // the grid's screen font
    QString subject; // the book or person a history is about; empty for the lists
};

// Columns narrower than this on the screen are keys the grid keeps out of
// sight; they are not printed, nor is the empty indicator column 0.
constexpr int MinPrintedWidth = 8;

// Prints the whole grid as one job. Every page carries the head (the title
// centred in the header font, below it the subject of a history at the left
// and `date`, "dd.mm.yyyy", at the right), the column titles, and at the
// bottom centre "Seite n/m". The columns keep their screen widths where they
// fit across the page; a grid wider than portrait A4 turns the page to
// landscape, and one wider still is narrowed to the page width, its cell
// texts wrapped onto further lines rather than cut. Cells have single solid
// borders; numbers stand at the right. Answers false when the job could not
// be started.
bool print(QPrinter& printer, const Grid& grid, const QString& title, const QDate& date);

// The grid columns print() prints, in their order.
QList<int> printedColumns(const Grid& grid);

// Prints lines of text as the outstanding list has always been printed: the
// heading centred near the top with a rule below it, one line per text line
// at a left margin of 15 printer pixels, tabs written as a comma and two
// blanks, a line height taken from the font's point size and the printer's
// resolution, and further pages without heading.
bool printLines(QPrinter& printer, const QStringList& lines, const QFont& font,
                const QString& heading);

// The line height and the last line number of a page that printLines uses.
int lineHeight(qreal pointSize, int resolutionY);
int lastLineOfPage(int pageHeight, int lineHeight);

} // namespace GridPrinter
