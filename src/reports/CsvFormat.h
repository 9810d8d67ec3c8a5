#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The comma-separated text of a report result: one line per grid row, from
// the title row 0 to the last row, each ended by CR LF; one field per grid
// column, from the empty indicator column 0 to the last, separated by commas.
// So every line begins with an empty field.
//
// Plain texts, numbers and dates stand bare; a field is quoted only where a
// reader would otherwise take it apart (quotes, commas, line breaks), which is
// the form spreadsheet programs read. The reader below takes back exactly
// what the writer wrote, so a result copied through this text keeps its cells.
namespace CsvFormat {

// One cell as a field:
//  1. every double quote is doubled;
//  2. a text that then holds a double quote but no comma is enclosed in quotes;
//  3. an empty text becomes two double quotes;
//  4. a text with a comma loses every carriage return that precedes a line
//     feed and is enclosed in quotes;
//  5. a text with a line break and no comma is enclosed in quotes as it stands
//     (left bare, the break would end the row for every reader).
QString quoteField(const QString& text);

// The whole grid, rows of cells (ragged rows are written as they are).
QString write(const QList<QStringList>& rows);

// Reads the text back: one row per line, one cell per comma-separated value,
// surrounding quotes removed and doubled quotes made single. A quoted field
// may hold commas and line breaks. A last line without its line break counts;
// the final line break does not start another row.
QList<QStringList> read(const QString& text);

// What the reader gives back for a cell the writer wrote: the cell as it
// was, except that a cell with a comma has lost the carriage return of each
// CR LF line break. read(write(rows)) holds each cell of rows so changed.
QString readBack(const QString& cell);

// The bytes of a file for the spreadsheet programs of German libraries:
// Windows-1252 without byte-order mark, the code page these programs assume
// for a CSV or text file on a German Windows. A text with a character that
// Windows-1252 cannot hold (a Polish or Czech name, say) is written as UTF-8
// with a byte-order mark instead, which the same programs recognise, so no
// letter is ever replaced by a question mark.
QByteArray encodeForFile(const QString& text);
// The reverse: UTF-8 when the bytes begin with its byte-order mark, else
// Windows-1252.
QString decodeFile(const QByteArray& bytes);

// The file name chosen in a save dialog, with `suffix` (".csv") appended when
// the name has no extension and the dialog's first filter was selected.
QString withDefaultSuffix(const QString& fileName, bool firstFilterSelected, const QString& suffix);

} // namespace CsvFormat
