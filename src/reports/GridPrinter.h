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
};

// Prints the whole grid as one job: the title at the top centre of every page
// in the header font, the cells with single solid borders, the title row once
// at the top of the first page, columns at their screen widths (no fitting to
// the page), the block centred across the page; at the bottom of every page
// the page number "n/m" in the centre and `date` ("dd.mm.yyyy") on the right.
// Columns that do not fit across one page continue on pages of their own,
// each after the page of the columns before it. Answers false when the job
// could not be started.
bool print(QPrinter& printer, const Grid& grid, const QString& title, const QDate& date);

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
