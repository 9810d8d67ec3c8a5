#pragma once

#include "MabFormat.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// MARC21-XML ("MARCXML"), the format the German National Library has
// delivered since it stopped MAB2: a `collection` of `record` elements, or
// one `record`, in the namespace http://www.loc.gov/MARC21/slim. Each record
// is boiled down to the twelve texts of a MAB record, so the import treats
// both formats alike.
//
// Where the twelve texts come from (the first occurrence counts where a
// field or subfield repeats):
//   book number      852 $p (piece designation, the number of the copy),
//                    else 952 $p (the item barcode many library systems
//                    export). Catalogue deliveries carry neither; such
//                    records get a free number when the librarian asks for it.
//   title            245 $a with the part's number and name ($n, $p)
//   title addition   245 $b
//   author           100 $a, else 110 $a (corporate body)
//   author statement 245 $c (used when there is no author)
//   publisher, year  $b and $c of the first 264 with second indicator 1
//                    (publication), else of the first 260, else of the first
//                    264, each counting only with a $b or $c; the year is the
//                    first four-digit number of $c, else Date1 of 008
//                    (positions 7-10) when it is four digits
//   edition 250 $a   summary 520 $a (the series, 490, is not the title:
//                    the series slot stays empty)
//   ISBN             "ISBN " + the first 020 $a (the import cuts the prefix,
//                    the binding note after the blank and the hyphens)
// Values lose line breaks and tabs (they become blanks), the ISBD punctuation
// that closes a subfield (" /", " :", " ;", " =", ","; the summary keeps its
// own), and, where the leader says the record carries ISBD punctuation
// (position 18 "a" or "i"), a final full stop that does not end an initial
// or an ellipsis. The non-sorting marks (U+0098, U+009C) and other C1 control
// characters are removed, letters are composed (NFC) and apostrophes become
// the acute accent, as for every imported text.
//
// The reader checks that the file is well-formed XML with namespaces
// (UTF-8 after the conversion of PreparedInput): a truncated file, a broken
// tag or an unknown entity is refused with the line and column of the fault.
// A document type declaration is refused as well: MARC21-XML has none, and
// its entity definitions could make a small file expand without bound.
// Plain XML readers take several seconds for 100,000 records; this one reads
// the bytes once.
namespace Mab {

inline constexpr char MarcSlimNamespace[] = "http://www.loc.gov/MARC21/slim";
// Nesting deeper than this is refused; MARC21-XML needs four levels.
inline constexpr int MaxXmlDepth = 256;

struct MarcXmlResult
{
    enum class Outcome {
        Read,      // a MARC21-XML document; `records` holds its records
        NotMarc,   // the root element is not a collection or record of MARC21
        Malformed, // not well-formed XML: `error`, `line`, `column`
        TooLong    // a text the records take is longer than MaxLineLength: the
                   // same fields say which and where
    };
    Outcome outcome = Outcome::Read;
    QList<MabRecord> records;
    QString error;
    // Malformed because of a document type declaration: the file may be
    // well-formed, but it is not read.
    bool doctype = false;
    qsizetype line = 0;
    qsizetype column = 0;
    // NotMarc: the root element's name and namespace, for the message.
    QString rootName;
    QString rootNamespace;
};

MarcXmlResult readMarcXml(QByteArrayView utf8);

// The subfields, control fields and leader of one record as a reader found
// them, in document order, their texts (UTF-8, line ends read as "\n") in one
// buffer. The reader above keeps only what the twelve texts come from;
// another reader may keep everything.
struct MarcFields
{
    struct Entry
    {
        char tag[3]; // "245"; "LDR" for the leader
        char ind2;   // second indicator of a data field, else ' '
        char code;   // subfield code; 0 for a control field or the leader
        int field;   // running number of the field within the record
        std::uint32_t offset;
        std::uint32_t length;
    };
    std::vector<Entry> entries;
    std::string values;
};

// The twelve texts of a record from its fields, by the mapping above.
MabRecord mabRecordOf(const MarcFields& fields);

} // namespace Mab
