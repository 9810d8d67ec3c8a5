#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

// Catalogue files in MAB, the German library exchange format, as the import
// reads them: plain functions, bytes in, records out. The dialog only shows
// their results; the database side is MabImport.
//
// The MAB file is the "Diskette" layout: one field per line, a line
// beginning with "### " starts a book, every other line is a three-digit
// field number, an indicator character and the value from the fifth
// character on. Older files are written in the DOS code page 850, files of
// the last decade in UTF-8. Each line is read in the encoding it is written
// in: as UTF-8 when it is valid UTF-8, else as DOS (OemNachAnsi); a file's
// encoding is the one most of its lines outside ASCII use, and the lines of
// the other one are reported by record. (An ASCII line reads the same either
// way; a DOS line with letters outside ASCII is practically never valid
// UTF-8.)
//
// MARC21-XML files (MarcXml.h) are boiled down to the same twelve texts per
// book, so both kinds run through the same import.

// The twelve texts of one book, in the order of the MAB fields they come from.
struct MabRecord
{
    enum Slot {
        BookNumber,      // "081 " the library's own number
        Title,           // "331 " main title
        TitleAddition,   // "335 " subtitle
        Author,          // "100 "
        AuthorStatement, // "359 " author when Author is empty
        Publisher,       // "412 "
        Year,            // "425 "
        Edition,         // "403 "
        Unused700s,      // "700s" read, not used
        Description,     // "750c" short description
        SeriesTitle,     // "451 "
        Isbn,            // "540a" ISBN with its prefix ("ISBN ")
        SlotCount
    };
    std::array<QString, SlotCount> slot;

    bool operator==(const MabRecord&) const = default;
};
// Twelve implicitly shared texts: a list of 100,000 records grows by moving
// bytes, not by copying each record.
Q_DECLARE_TYPEINFO(MabRecord, Q_RELOCATABLE_TYPE);

namespace Mab {

// The field tags of the slots ("081 ", "331 ", ...).
extern const std::array<const char*, MabRecord::SlotCount> SlotTags;

enum class FileFormat { Mab, MarcXml };
enum class TextEncoding {
    Dos,  // the DOS code page 850, through the table of OemNachAnsi
    Utf8, // UTF-8 (with or without its byte-order mark)
    Utf16 // UTF-16 with its byte-order mark, read as UTF-8 after conversion
};

// A line of the file: where it starts and how many bytes it has, without its
// line break. Files are at most MaxFileSize bytes, so 32 bits suffice.
struct Line
{
    std::uint32_t begin;
    std::uint32_t length;
};

// Largest file the import reads; files beyond are refused with a message.
inline constexpr qint64 MaxFileSize = qint64(1) << 30;
// Longest MAB line (and longest value taken from a MARC21-XML file): a MAB2
// or MARC21 record holds at most 99,999 bytes, so a longer line is no field.
inline constexpr int MaxLineLength = 99999;

// A file prepared for reading: the checks a file must pass, the format and
// the encoding it is read in, and its text.
struct PreparedInput
{
    FileFormat format = FileFormat::Mab;
    TextEncoding encoding = TextEncoding::Dos;
    // The text without byte-order mark; UTF-16 and files whose XML
    // declaration names another encoding are converted to UTF-8.
    QByteArray text;
    // Lines of a MAB file (empty for MARC21-XML).
    std::vector<Line> lines;
    // Lines of the file, as the log reports them.
    qsizetype lineCount = 0;
    // Not empty when the file cannot be read as a MAB or MARC21-XML file:
    // says why, in words for the librarian. The file name is added by the
    // caller.
    QString problem;
};

// Checks the file's bytes and prepares them for reading: a NUL byte
// (binary data), a MAB line longer than MaxLineLength, a file larger than
// MaxFileSize or an XML encoding that cannot be read are problems.
PreparedInput prepareInput(QByteArray bytes);

// Splits at CR LF, CR or LF. A line break at the end starts no further line.
std::vector<Line> splitLines(QByteArrayView text);

// Whether the text is valid UTF-8 (no overlong forms, no surrogates, nothing
// beyond U+10FFFF); the second also asks for one byte outside ASCII.
bool isUtf8(QByteArrayView text);
bool isUtf8WithNonAscii(QByteArrayView text);

struct Compressed
{
    std::vector<Line> lines; // the lines kept, in file order
    int books = 0;           // lines that begin with "### "
};

// Drops the lines that are empty after trimming, and the lines that do not
// begin with "### " and whose first three characters, trimmed, do not read as
// an integer; counts the record headers.
Compressed CompressInput(QByteArrayView text, const std::vector<Line>& lines);

// One record per "### " line, its slots filled from the known tags of the
// lines after it (a later line of the same tag wins); lines before the first
// header are ignored. Values are the rest of the line from the fifth
// character on, trimmed, then converted: a value that is valid UTF-8 by
// utf8Value, any other by OemNachAnsi (a UTF-16 file is UTF-8 throughout).
// `otherEncoding` gets the index of every record with a value read in the
// encoding that is not the file's `encoding`.
QList<MabRecord> ConvertToArray(QByteArrayView text, const std::vector<Line>& lines,
                                TextEncoding encoding,
                                std::vector<qsizetype>* otherEncoding = nullptr);

// A value in the DOS code page 850 as the program stores it: every byte
// becomes its letter of the code page, the apostrophe the acute accent, and
// 0xAA (¬, MAB's non-sorting mark) is removed. The conversion cannot fail.
QString OemNachAnsi(QByteArrayView value);

// A UTF-8 value as the program stores it: apostrophes become the acute
// accent, control characters U+0080-U+009F (the non-sorting marks) are
// removed, and letters written as a base letter with a combining mark become
// the single letter (NFC), as typed text has them, so searches find them.
QString utf8Value(QByteArrayView value);

// Removes the characters up to U+0020 (blanks and control characters) at
// both ends, as the import trims every value.
QString trimmed(const QString& text);
QByteArrayView trimmed(QByteArrayView text);

// The values of one book as the import stores them.
struct BookValues
{
    QString number; // digits only; empty when the record has none
    QString title;
    QString subtitle;
    QString author; // may be empty; the import then stores "unbekannt"
    QString publisher;
    int year = 0;
    int edition = 0;
    QString description;
    QString isbn; // not yet checked
};

// Derives the values of a record: the number from the digits of its first
// part (before "|"), title and subtitle (a series title without title
// addition becomes the title, the main title its subtitle), author or author
// statement, the year when it reads as an integer, the first run of digits
// of the edition, and the ISBN from its field without the "ISBN" prefix, cut
// at the first blank, without hyphens.
BookValues deriveBook(const MabRecord& record);

// Whether the text is an optional sign followed by digits whose value fits
// into a 32-bit integer; the value in `value`.
bool readsAsInteger(const QString& text, int* value = nullptr);

} // namespace Mab
