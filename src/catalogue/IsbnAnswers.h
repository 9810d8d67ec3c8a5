#pragma once

#include <QByteArray>
#include <QString>

// The answers of the online book services, read into the four fields a book
// takes from them.
//
// Two kinds of services answer a lookup. The Google Books volume feed and the
// ISBNdb books API answer in XML, which is read as a browser displays it: the
// element tree as text, one element per line with its tags written out, and
// each value found as the characters after the first occurrence of a literal
// tag up to the next "<". The German National Library's SRU interface
// (MARC21-xml records) and Open Library's books API (JSON) are read with
// proper XML and JSON readers.
//
// Whatever a service sends, a value that reaches a book is one line of at
// most `MaxValueLength` characters without control characters.

// One lookup's result (isbn_Record).
struct IsbnRecord
{
    QString isbnTitel;
    QString isbnUntertitel;
    QString isbnAutor;
    QString isbnVerlag;
    QString isbnBuchnummer;   // the catalogue book found (own-catalogue lookup only)
    QString isbnGoogleBookID; // the volume identifier of the first Google query
};

namespace IsbnAnswers {

// The search modes of the lookup window.
inline constexpr char ModeIsbnDb[] = "ISBNDB";
inline constexpr char ModeGoogle1[] = "GOOGLEBOOKS1";
inline constexpr char ModeGoogle2[] = "GOOGLEBOOKS2";
inline constexpr char ModeDnb[] = "DNB";
inline constexpr char ModeOpenLibrary[] = "OPENLIBRARY";

// The width of the book's text columns.
inline constexpr int MaxValueLength = 255;

// Deepest nesting of an answer that is rendered: the services' answers need
// about eight levels. A deeper one is no answer of theirs; it is refused, so
// the indented text stays linear in the answer's size.
inline constexpr int MaxAnswerDepth = 64;
// Longest text of an answer: a real one has a few thousand characters, and
// this is four times the largest answer read. A longer text is refused too,
// so a hostile answer cannot fill the window's memory.
inline constexpr qsizetype MaxRenderedLength = qsizetype(8) << 20;

// The XML document as text, one element per line: an element that holds only
// text stands as `<name attributes>text</name>`, one with child elements as
// its start tag, the children indented by two blanks, and its end tag; an
// empty element as `<name attributes />`. Entities are resolved, whitespace
// between elements is dropped. `ok` is false (and the text empty) for a
// document that is not well-formed XML, has a document type declaration,
// nests deeper than MaxAnswerDepth or renders longer than MaxRenderedLength.
QString renderXmlAsText(const QByteArray& xml, bool* ok);

// Lines of a rendered answer, as the lookup window counts them.
int lineCount(const QString& text);

// Fills the record from a rendered answer of the Google feed or ISBNdb
// according to the mode (ParseResponse). Title, subtitle, author and
// publisher are emptied first, and the volume identifier too unless the mode
// is GOOGLEBOOKS2 (whose query is made with it). A field whose tag is missing
// stays empty. Answers false when a value has no "<" after it (the fields
// filled until then stay) or the mode is unknown.
bool ParseResponse(const QString& mode, const QString& answer, IsbnRecord& record);

enum class Outcome {
    Found,    // a record with a title
    NotFound, // a well-formed answer without a usable record
    Unusable, // not the service's answer format (or the service reports an error)
};

// A searchRetrieve answer of the SRU interface with MARC21-xml records: the
// first record's title (245 $a), subtitle (245 $b), author (100 $a, else the
// first 700 $a) and publisher (264 $b of the publication statement, else 260
// $b). Sets the four fields only when a title is found.
Outcome parseDnbAnswer(const QByteArray& xml, IsbnRecord& record);

// An answer of the books API with `jscmd=data`: the object of the requested
// key only (an entry under any other key is another book), with "title", "subtitle", the first of
// "authors" and the first of "publishers". An empty object means not found.
Outcome parseOpenLibraryAnswer(const QByteArray& json, const QString& bibKey, IsbnRecord& record);

// A service value as it may enter a book: tabs and line breaks become blanks,
// other control characters (among them the non-sorting marks of library
// records) are removed, letters are composed (NFC), and the text is cut to
// MaxValueLength characters.
QString valueForBook(const QString& value);

} // namespace IsbnAnswers
