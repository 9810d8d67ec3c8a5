// The readers of the MAB import under libFuzzer: any bytes as a chosen file.
//
// Every input goes the dialog's way (prepareInput, then CompressInput and
// ConvertToArray for MAB, readMarcXml for MARC21-XML) and the MARC21-XML
// reader also reads the raw bytes. Nothing may crash, hang or leak, and:
//   - a MAB file yields one record per record header, and the records it
//     read in the other encoding are named once each, in order;
//   - a record's derived book number holds digits only, its ISBN neither
//     hyphens nor blanks, its texts no surrounding blanks;
//   - where the XML needs no conversion, the fast reader and a reader built
//     on Qt's XML reader agree: both refuse the document, both find it is
//     no MARC21, or both read the same records. (The fast reader refuses
//     some documents before reading: invalid UTF-8, characters XML forbids,
//     a document type declaration, nesting beyond its limit. Those are not
//     compared.)
// A broken invariant aborts, so libFuzzer keeps the input.

#include "FuzzInvariant.h"
#include "MabFormat.h"
#include "MarcXml.h"
#include "MarcXmlReference.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

bool trimmedText(const QString& s)
{
    return s.isEmpty() || (s.front().unicode() > 0x20 && s.back().unicode() > 0x20);
}

void checkRecord(const MabRecord& r, const QByteArray& input)
{
    const Mab::BookValues b = Mab::deriveBook(r);
    for (QChar c : b.number)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            broken("book number with a character other than a digit", input, b.number);
    if (b.isbn.contains(QLatin1Char('-')) || b.isbn.contains(QLatin1Char(' ')))
        broken("ISBN with a hyphen or blank", input, b.isbn);
    for (const QString* t :
         {&b.title, &b.subtitle, &b.author, &b.publisher, &b.description, &b.isbn})
        if (!trimmedText(*t))
            broken("value not trimmed", input, *t);
    if (b.edition < 0)
        broken("negative edition", input);
}

// The encoding an XML declaration at the start names, lower case; empty
// without one.
QByteArray declaredEncoding(const QByteArray& text)
{
    if (!text.startsWith("<?xml"))
        return {};
    const qsizetype end = text.indexOf("?>");
    const QByteArray decl = text.left(end < 0 ? 200 : end);
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0)
        return {};
    const qsizetype q = decl.indexOf('=', at);
    if (q < 0)
        return QByteArray("?");
    qsizetype i = q + 1;
    while (i < decl.size() &&
           (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n'))
        ++i;
    if (i >= decl.size())
        return QByteArray("?");
    const char quote = decl[i];
    const qsizetype close = decl.indexOf(quote, i + 1);
    return close < 0 ? QByteArray("?") : decl.mid(i + 1, close - i - 1).toLower();
}

bool refusedBeforeReading(const QString& error)
{
    return error.startsWith(QStringLiteral("Die Bytefolge ist kein gültiges UTF-8")) ||
           error.startsWith(QStringLiteral("Das Zeichen U+")) ||
           error.startsWith(QStringLiteral("Dokumenttypdeklarationen")) ||
           error.startsWith(QStringLiteral("Die Elemente sind tiefer"));
}

// Where Qt's reader accepts what XML forbids, the fast reader is right to
// refuse. Each case was found by this fuzz target and checked against the
// XML 1.0 standard:
//   - attribute names with characters no name may hold (QXmlStreamReader
//     takes "<d ~n='1'/>", "<d i@d='1'/>" and "<d xmlns:0='u'/>");
//   - a namespace declared twice in one tag ("<d xmlns:m='a' xmlns:m='b'/>");
//   - a namespace declaration inside the XML declaration, which may hold
//     version, encoding and standalone only ("<?xml version='1.0' xmlns:n='u'?>");
//   - a processing instruction whose target is followed by neither a blank
//     nor "?>" ("<?x@?>").
//   - names with letters outside ASCII that the fifth edition of XML 1.0
//     (2008) allows and earlier editions did not: Qt's reader keeps the
//     older rules ("<m\u02CCx/>" and "<?\uFEFF x?>" are well-formed), so
//     the fast reader may accept what Qt refuses here.
bool quirkOfQtReader(const Mab::MarcXmlResult& ours, const QByteArray& text)
{
    if (ours.error.startsWith(QStringLiteral("In der XML-Deklaration wird '?>' erwartet"))) {
        const QByteArray declaration = text.left(qMax<qsizetype>(0, text.indexOf("?>")));
        if (declaration.contains("xmlns"))
            return true;
        // Qt's reader takes a pseudo-attribute of the declaration twice
        // (encoding="UTF-8" encoding="UTF-8"); the grammar allows each once.
        for (const char* name : {"version", "encoding", "standalone"})
            if (declaration.count(name) > 1)
                return true;
    }
    return ours.error.startsWith(QStringLiteral("Name erwartet")) ||
           ours.error.startsWith(QStringLiteral("Leerraum oder '?>' erwartet")) ||
           ours.error.startsWith(QStringLiteral("'=' nach dem Attributnamen erwartet")) ||
           ours.error.startsWith(QStringLiteral("Der Attributname ")) ||
           ours.error.startsWith(QStringLiteral("Das Attribut xmlns"));
}

bool olderNameRules(const Mab::MarcXmlResult& ref, const QByteArray& text)
{
    if (!ref.error.startsWith(QStringLiteral("Invalid XML name")) &&
        !ref.error.contains(QStringLiteral("is an invalid processing instruction name")))
        return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

const char* outcomeName(Mab::MarcXmlResult::Outcome o)
{
    switch (o) {
    case Mab::MarcXmlResult::Outcome::Read:
        return "read";
    case Mab::MarcXmlResult::Outcome::NotMarc:
        return "not MARC21";
    case Mab::MarcXmlResult::Outcome::Malformed:
        return "malformed";
    case Mab::MarcXmlResult::Outcome::TooLong:
        return "too long";
    }
    return "?";
}

void readXml(const QByteArray& text, bool compare)
{
    const Mab::MarcXmlResult ours = Mab::readMarcXml(text);
    if (ours.outcome != Mab::MarcXmlResult::Outcome::Read && !ours.records.isEmpty())
        broken("records of a refused document", text);
    for (const MabRecord& r : ours.records)
        checkRecord(r, text);
    if (!compare)
        return;
    if ((ours.outcome == Mab::MarcXmlResult::Outcome::Malformed &&
         refusedBeforeReading(ours.error)) ||
        ours.outcome == Mab::MarcXmlResult::Outcome::TooLong)
        return;
    const QByteArray declared = declaredEncoding(text);
    if (!declared.isEmpty() && declared != "utf-8" && declared != "utf8")
        return;
    const Mab::MarcXmlResult ref = MarcXmlReference::read(text);
    if (ours.outcome == Mab::MarcXmlResult::Outcome::Malformed &&
        ref.outcome != Mab::MarcXmlResult::Outcome::Malformed && quirkOfQtReader(ours, text))
        return;
    if (ref.outcome == Mab::MarcXmlResult::Outcome::Malformed &&
        ours.outcome != Mab::MarcXmlResult::Outcome::Malformed && olderNameRules(ref, text))
        return;
    // A document that ends right after a root start tag of another format:
    // Qt's reader reports the early end before the element, the fast reader
    // the foreign root. Either way it is refused.
    if (ours.outcome == Mab::MarcXmlResult::Outcome::NotMarc &&
        ref.outcome == Mab::MarcXmlResult::Outcome::Malformed &&
        ref.error.startsWith(QStringLiteral("Premature end of document")))
        return;
    if (ours.outcome != ref.outcome)
        broken("the two XML readers disagree", text,
               QStringLiteral("fast: %1 (%2 at %3:%4), Qt: %5 (%6 at %7:%8)")
                   .arg(QLatin1String(outcomeName(ours.outcome)), ours.error)
                   .arg(ours.line)
                   .arg(ours.column)
                   .arg(QLatin1String(outcomeName(ref.outcome)), ref.error)
                   .arg(ref.line)
                   .arg(ref.column));
    if (ours.records.size() != ref.records.size())
        broken("the two XML readers read a different number of records", text,
               QStringLiteral("%1 against %2").arg(ours.records.size()).arg(ref.records.size()));
    for (qsizetype i = 0; i < ours.records.size(); ++i)
        for (std::size_t k = 0; k < MabRecord::SlotCount; ++k)
            if (ours.records[i].slot[k] != ref.records[i].slot[k])
                broken("the two XML readers read different texts", text,
                       QStringLiteral("record %1, slot %2: \"%3\" against \"%4\"")
                           .arg(i)
                           .arg(k)
                           .arg(ours.records[i].slot[k], ref.records[i].slot[k]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    // The XML reader on any bytes at all.
    readXml(bytes, false);

    // One character a byte, but for the non-sorting marks it removes.
    if (Mab::OemNachAnsi(bytes).size() != bytes.size() - bytes.count('\xAA'))
        broken("OemNachAnsi changed the length", bytes);

    const Mab::PreparedInput in = Mab::prepareInput(bytes);
    if (!in.problem.isEmpty())
        return 0;
    if (in.format == Mab::FileFormat::MarcXml) {
        readXml(in.text, in.encoding != Mab::TextEncoding::Utf16);
        return 0;
    }
    for (const Mab::Line& l : in.lines)
        if (qsizetype(l.begin) + qsizetype(l.length) > in.text.size())
            broken("a line beyond the text", bytes);
    const Mab::Compressed compressed = Mab::CompressInput(in.text, in.lines);
    std::vector<qsizetype> other;
    const QList<MabRecord> records =
        Mab::ConvertToArray(in.text, compressed.lines, in.encoding, &other);
    for (std::size_t i = 0; i < other.size(); ++i)
        if (other[i] < 0 || other[i] >= records.size() || (i > 0 && other[i] <= other[i - 1]))
            broken("records in the other encoding out of order", bytes);
    if (records.size() != compressed.books)
        broken("not one record per header", bytes,
               QStringLiteral("%1 records, %2 headers").arg(records.size()).arg(compressed.books));
    for (const MabRecord& r : records)
        checkRecord(r, bytes);
    return 0;
}
