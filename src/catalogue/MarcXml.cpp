/*
 * Turns MARC21 slim XML, held in memory as UTF-8, into a list of MabRecord. readMarcXml() hands
 * the bytes to a Reader, whose run() first checks the whole text for invalid bytes and characters
 * and then walks through it once, keeping a stack of open elements. A start tag gets a role from
 * its parent's role, its namespace and its attributes; the text of wanted elements gathers in
 * m_capture and moves into m_fields at their end tag. At the end of a record, mabRecordOf() picks
 * the catalogue's texts out of these entries. The first fault ends the walk, and run() then
 * returns its place and message instead of records.
 */
#include "MarcXml.h"

#include "Utf8Sequence.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Mab::MarcXmlResult;

constexpr std::string_view SlimNs = Mab::MarcSlimNamespace;
// XML ties these two namespaces to the prefixes xml and xmlns. startTag() accepts a declaration of
// the first one only for the prefix xml, and refuses the second one for any prefix.
constexpr std::string_view XmlNs = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view XmlnsNs = "http://www.w3.org/2000/xmlns/";

inline bool isS(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The code point at `p` of text that is valid UTF-8; `len` its bytes.
char32_t decodeAt(const char* p, int* len)
{
    // The first byte alone decides the length, and the bytes after it are read without a look at
    // the end of the text. That holds because run() lets firstFault() check everything before any
    // other method decodes a character.
    const auto c = static_cast<unsigned char>(p[0]);
    if (c < 0x80) {
        *len = 1;
        return c;
    }
    if (c < 0xE0) {
        *len = 2;
        // For example C3 A4: 0x03 << 6 is 0xC0, and with 0x24 from the second byte this gives
        // 0xE4, the letter "ä".
        return char32_t(c & 0x1F) << 6 | (p[1] & 0x3F);
    }
    if (c < 0xF0) {
        *len = 3;
        return char32_t(c & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    }
    *len = 4;
    return char32_t(c & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
           (p[3] & 0x3F);
}

// Byte classes of the ASCII range, looked up once per byte.
struct ByteClasses
{
    // The two name tables have 128 entries, so a byte must be tested for being below 0x80 before
    // it is used as an index; name() does that. The stop tables take any byte.
    bool nameStart[128];
    bool name[128];
    bool textStop[256]; // ends a run of character data: '<', '&' and ']'
    // What makes attributeValue() look closer: characters it replaces or refuses, and both
    // quotation marks, since the table can't know which one opened the value.
    bool attributeStop[256];
    // The arrays start out as false throughout, so bytes from 0x80 on never end a run and text
    // with umlauts is passed over as fast as ASCII.
    constexpr ByteClasses() : nameStart(), name(), textStop(), attributeStop()
    {
        for (int c = 0; c < 128; ++c) {
            nameStart[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
            name[c] = nameStart[c] || c == '-' || c == '.' || (c >= '0' && c <= '9');
        }
        textStop[int('<')] = textStop[int('&')] = textStop[int(']')] = true;
        attributeStop[int('<')] = attributeStop[int('&')] = attributeStop[int('\t')] =
            attributeStop[int('\n')] = attributeStop[int('\r')] = attributeStop[int('"')] =
                attributeStop[int('\'')] = true;
    }
};
constexpr ByteClasses Classes;

// XML 1.0 (fifth edition) name characters.
bool isNameStart(char32_t c)
{
    // The colon counts as part of a name here; that it stands at most once, between prefix and
    // local name, is the business of qualifiedName().
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(char32_t c)
{
    if (c < 0x80)
        return isNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9');
    return isNameStart(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
           (c >= 0x203F && c <= 0x2040);
}

// Needed in two places: firstFault() tests the characters of the text itself, and reference()
// tests the value of a numeric reference, so that &#0; or &#xD800; can't bring in what the plain
// text may not hold.
bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes, for example U+20AC: 0xE0 | 0x2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The first byte that is not valid UTF-8 or starts a character XML does not
// allow; -1 when the text is clean. `invalidUtf8` tells which.
qsizetype firstFault(QByteArrayView text, bool* invalidUtf8)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        // Mostly the text is plain ASCII, so eight bytes are tested at once; memcpy allows the
        // read at any alignment. The first mask finds bytes from 0x80 on. In the second test,
        // subtracting 0x20 from each byte sets the top bit where the byte was smaller. Only "none
        // at all" is asked, so the byte order of the machine does not matter.
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            // Eight ASCII bytes none of which is below 0x20.
            if ((w & 0x8080808080808080ull) == 0 &&
                ((w - 0x2020202020202020ull) & ~w & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        // A block with a tab, a line end or a byte from 0x80 on lands here too, without being
        // wrong. One character is dealt with, then the next eight bytes are tried again.
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                *invalidUtf8 = false;
                return i;
            }
            ++i;
            continue;
        }
        char32_t cp;
        // Length 0 means that the bytes form no character. That is kept apart from a well-formed
        // character XML excludes, such as U+FFFE, because run() words the two messages differently
        // and can decode the character only in the second case.
        const int length = utf8Sequence(p, i, n, &cp);
        if (length == 0) {
            *invalidUtf8 = true;
            return i;
        }
        if (!isXmlChar(cp)) {
            *invalidUtf8 = false;
            return i;
        }
        i += length;
    }
    return -1;
}

// Pads to at least four digits: 0x1 becomes "U+0001" and 0xFFFE becomes "U+FFFE".
QString charName(char32_t c)
{
    return QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
}

using Entry = Mab::MarcFields::Entry;

// addEntry() copies exactly three characters into the tag and no terminating zero, hence a
// comparison of three bytes instead of a string comparison.
bool isTag(const Entry& e, const char* tag)
{
    return std::memcmp(e.tag, tag, 3) == 0;
}

// Subfields the twelve texts come from, per field.
const char* codesOf(std::string_view tag)
{
    struct Interest
    {
        const char* tag;
        const char* codes;
    };
    static constexpr Interest Fields[] = {
        {"020", "a"},  {"100", "a"},  {"110", "a"}, {"245", "abcnp"}, {"250", "a"},
        {"260", "bc"}, {"264", "bc"}, {"520", "a"}, {"852", "p"},     {"952", "p"}};
    // The comparison below reads three bytes, and elementStarted() copies three bytes of any tag
    // accepted here, so other lengths must drop out first. A null result makes the reader skip all
    // subfields of the field.
    if (tag.size() != 3)
        return nullptr;
    for (const Interest& f : Fields)
        if (std::memcmp(tag.data(), f.tag, 3) == 0)
            return f.codes;
    return nullptr;
}

bool endsWithInitialOrEllipsis(const QString& s)
{
    // "J." or "J.R.R." or "U." after a blank; "..." or "…".
    const qsizetype n = s.size();
    if (s.endsWith(QLatin1String("...")))
        return true;
    // Takes for granted that the last character is a full stop, which marcText() has tested.
    // "Tolkien, J.R.R." counts as an initial, since an R stands between two stops; "GmbH." does
    // not, since a "b" comes before the capital.
    if (n >= 2 && s.at(n - 2).isUpper() &&
        (n == 2 || s.at(n - 3) == QLatin1Char(' ') || s.at(n - 3) == QLatin1Char('.')))
        return true;
    return false;
}

// A value of a MARC subfield as the import stores it.
QString marcText(std::string_view raw, bool isbd, bool finalStop)
{
    QString s = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
    // Line breaks and tabs inside a value come from the layout of the XML; each becomes one blank,
    // and runs of blanks within the text are not shortened.
    for (QChar& c : s)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    s = Mab::trimmed(s);
    if (isbd && !s.isEmpty()) {
        // ISBD puts the mark that introduces the next subfield at the end of the one before: "Der
        // Herr der Ringe /" becomes "Der Herr der Ringe". One mark is cut, and the trimming after
        // it removes the blank that stood in front.
        const QChar last = s.back();
        if (last == QLatin1Char('/') || last == QLatin1Char(':') || last == QLatin1Char(';') ||
            last == QLatin1Char('=') || last == QLatin1Char(',')) {
            s.chop(1);
            s = Mab::trimmed(s);
        }
        // Comes after the cut above, so a stop that stood before the mark is seen as well: with
        // finalStop, "Roman. /" becomes first "Roman." and then "Roman". Initials and an ellipsis
        // keep their stop.
        if (finalStop && s.endsWith(QLatin1Char('.')) && !endsWithInitialOrEllipsis(s)) {
            s.chop(1);
            s = Mab::trimmed(s);
        }
    }
    // Looks for the first character outside ASCII; a plain ASCII text skips the filter and the
    // normalisation.
    for (QChar c : s) {
        if (c.unicode() >= 0x80) {
            // The non-sorting marks around an article ("\u0098Le\u009c
            // Figaro") and any other C1 control character are no text.
            s.removeIf([](QChar k) { return k.unicode() >= 0x80 && k.unicode() <= 0x9F; });
            // Joins a letter and its combining mark into one character, "a" with U+0308 into "ä",
            // so the same word is stored in one form. The break right after it is needed, as the
            // loop's iterators don't outlive the changes to s.
            s = s.normalized(QString::NormalizationForm_C);
            break;
        }
    }
    // Stands outside the loop because it applies to ASCII texts as well: no text returned from
    // here holds a plain apostrophe.
    s.replace(QLatin1Char('\''), QChar(0x00B4));
    return s;
}

// Meant for one run() per object, since the position moves forward through the text and the
// records are moved out at the end. Names are kept as pointers into the caller's bytes, so these
// must stay in place until run() returns.
class Reader
{
public:
    explicit Reader(QByteArrayView text)
        : m_begin(text.data()), m_p(text.data()), m_end(text.data() + text.size())
    {
    }

    MarcXmlResult run();

private:
    // What an element means for the import. Other also covers MARC elements that are not needed or
    // stand in the wrong place; as roles are given by the parent's role, everything inside such an
    // element is Other too.
    enum class Role : std::uint8_t {
        Other,
        Collection,
        Record,
        Leader,
        ControlField,
        DataField,
        Subfield
    };
    struct Frame
    {
        // Points into the text, not zero-terminated; endTag() compares the closing name with it.
        const char* name;
        std::uint32_t nameLength;
        // The size m_bindings is cut back to when the element ends, which takes away the
        // declarations of its own start tag.
        std::uint32_t bindings; // namespace bindings before this element
        Role role;
        // Whether text, CDATA and references directly inside the element go into m_capture.
        // Elsewhere they are checked but not kept.
        bool capture;
    };
    struct Attribute
    {
        const char* name;
        std::uint32_t nameLength;
        bool prefixed;
        // A copy, unlike the name, because references are replaced and blank characters normalised
        // in it.
        std::string value;
    };
    struct Binding
    {
        std::string prefix; // empty: the default namespace
        std::string uri;
        // Worked out once at the declaration, so that elements don't compare the long namespace
        // name each time.
        bool marc; // the MARC21 slim namespace
    };

    // Returns false so that a caller can write "return fail(...)". Only the first call is
    // recorded; a later one can't move the position or replace the message.
    bool fail(const char* at, const QString& message)
    {
        if (!m_failed) {
            m_failed = true;
            m_errorAt = at;
            m_error = message;
        }
        return false;
    }
    bool truncated()
    {
        // Names the innermost open element. An element is pushed only after its start tag is
        // complete, so a file cut off within the root's start tag gets the second message.
        if (!m_stack.empty())
            return fail(
                m_end, QStringLiteral("Die Datei endet, bevor das Element <%1> "
                                      "geschlossen ist; sie ist wohl unvollständig")
                           .arg(QString::fromUtf8(m_stack.back().name, m_stack.back().nameLength)));
        return fail(m_end, QStringLiteral("Die Datei endet mitten im Markup; sie ist wohl "
                                          "unvollständig"));
    }
    bool startsWith(std::string_view s) const
    {
        return std::size_t(m_end - m_p) >= s.size() && std::memcmp(m_p, s.data(), s.size()) == 0;
    }
    // Whether the rest of the file is the beginning of a comment or a CDATA
    // section that the end of the file cut off.
    bool endsInsideMarkup() const
    {
        // A pattern shortened to the length of the rest must equal the rest: a file ending in
        // "<!-" is cut off, while "<!x" is wrong markup. If the rest is longer than the pattern,
        // the comparison fails.
        const std::string_view rest(m_p, std::size_t(m_end - m_p));
        return std::string_view("<!--").substr(0, rest.size()) == rest ||
               std::string_view("<![CDATA[").substr(0, rest.size()) == rest;
    }
    bool skipS()
    {
        const char* from = m_p;
        while (m_p < m_end && isS(*m_p))
            ++m_p;
        return m_p != from;
    }

    // The parsing methods share a contract: they start at m_p, return true with m_p behind what
    // they read, and return false when the reading has to end, normally after fail() has noted
    // why. A true result may leave m_p at the end of the text, so callers test for that before
    // they read on.
    bool name();
    bool xmlDeclaration();
    bool misc(bool prolog);
    bool comment();
    bool processingInstruction();
    bool reference(std::string* out);
    bool attributeValue(char quote, std::string& out);
    bool startTag();
    // Prefixes of the attributes declared, no attribute twice.
    bool checkAttributes();
    bool endTag();
    bool cdata();
    // Has no result; run() asks m_failed afterwards.
    void text();
    bool qualifiedName(bool attribute, const char* name, std::uint32_t length,
                       std::string_view* prefix, std::string_view* local);
    const Binding* lookup(std::string_view prefix) const;
    const std::string* attribute(std::string_view qname) const;
    void appendNormalized(const char* from, const char* to);

    void elementStarted(Frame& frame, std::string_view uri, bool marc, std::string_view local);
    bool elementEnded(const Frame& frame);
    void addEntry(const char* tag, char ind2, char code);

    const char* m_begin;
    const char* m_p;
    const char* m_end;
    bool m_failed = false;
    bool m_nameHasColon = false; // of the name read last
    const char* m_errorAt = nullptr;
    QString m_error;
    // Not a fault of the XML: elementStarted() sets it without calling fail(), so there is no
    // message or position, and run() looks at it before m_failed.
    bool m_notMarc = false;
    // Turns the outcome of a failed run from Malformed into TooLong.
    bool m_tooLong = false;
    bool m_doctype = false;
    QString m_rootName, m_rootNamespace;

    std::vector<Frame> m_stack;
    std::vector<Attribute> m_attributes;
    // How many entries of m_attributes belong to the current tag. The vector itself doesn't
    // shrink, so the strings in it keep their memory from tag to tag; entries beyond the count are
    // leftovers.
    std::size_t m_attributeCount = 0;
    // The declarations in force, innermost last.
    std::vector<Binding> m_bindings;
    std::vector<std::string> m_keys;

    // The record being read.
    QList<MabRecord> m_records;
    // One buffer is enough because capturing elements don't nest: inside a leader, controlfield or
    // subfield every element gets the role Other, which captures nothing.
    std::string m_capture;
    Mab::MarcFields m_fields;
    // Number of the data field within its record, counting from 1 and including fields that are
    // not needed. Entries with the same number come from the same field, which mabRecordOf() uses
    // to keep repeated fields apart.
    int m_field = 0;
    char m_fieldTag[3] = {0, 0, 0};
    char m_fieldInd2 = ' ';
    // Null outside a wanted data field; subfields are then passed over.
    const char* m_fieldCodes = nullptr;
    char m_subfieldCode = 0;
};

bool Reader::name()
{
    // Locals, so the loop keeps its pointer in a register.
    const char* p = m_p;
    const char* const end = m_end;
    if (p >= end)
        return truncated();
    int len = 1;
    auto first = static_cast<unsigned char>(*p);
    // decodeAt() runs only for a first byte from 0x80 on and sets len then; for ASCII, len keeps
    // its 1.
    if (first < 0x80 ? !Classes.nameStart[first] : !isNameStart(decodeAt(p, &len)))
        return fail(p, isS(*p) ? QStringLiteral("Name erwartet, Leerraum gefunden")
                               : QStringLiteral("Name erwartet"));
    bool colon = first == ':';
    p += len;
    while (p < end) {
        const auto a = static_cast<unsigned char>(*p);
        if (a < 0x80) {
            if (!Classes.name[a])
                break;
            colon |= a == ':';
            ++p;
            continue;
        }
        if (!isNameChar(decodeAt(p, &len)))
            break;
        p += len;
    }
    // Moved only on success, so after a failure m_p still stands at the start of the name.
    m_p = p;
    m_nameHasColon = colon;
    return true;
}

bool Reader::qualifiedName(bool attribute, const char* name, std::uint32_t length,
                           std::string_view* prefix, std::string_view* local)
{
    const std::string_view n(name, length);
    const std::size_t colon = n.find(':');
    // The empty prefix means the default namespace for an element, but no namespace at all for an
    // attribute; the callers make that difference.
    if (colon == std::string_view::npos) {
        *prefix = {};
        *local = n;
        return true;
    }
    // Refuses ":a", "a:" and "a:b:c".
    if (colon == 0 || colon + 1 == n.size() || n.find(':', colon + 1) != std::string_view::npos)
        return fail(
            name,
            (attribute ? QStringLiteral("Der Attributname %1 hat keine gültige Form (Präfix:Name)")
                       : QStringLiteral("Der Elementname %1 hat keine gültige Form (Präfix:Name)"))
                .arg(QString::fromUtf8(name, length)));
    // name() has tested only the first character of the whole name. "a:1b" passes there, as a
    // digit may stand inside a name, and fails here, as the local name would begin with it.
    int len;
    const char32_t first = decodeAt(name + colon + 1, &len);
    if (!isNameStart(first) || first == ':')
        return fail(
            name,
            (attribute ? QStringLiteral("Der Attributname %1 hat keine gültige Form (Präfix:Name)")
                       : QStringLiteral("Der Elementname %1 hat keine gültige Form (Präfix:Name)"))
                .arg(QString::fromUtf8(name, length)));
    *prefix = n.substr(0, colon);
    *local = n.substr(colon + 1);
    return true;
}

// Searches from the back so that the innermost declaration wins. An xmlns="" is found as a binding
// with an empty namespace and thus hides an outer default. The pointer holds until m_bindings
// changes.
const Reader::Binding* Reader::lookup(std::string_view prefix) const
{
    for (auto b = m_bindings.rbegin(); b != m_bindings.rend(); ++b)
        if (b->prefix == prefix)
            return &*b;
    return nullptr;
}

// Compares the name as written, so "x:tag" is not found as "tag". The result is good until the
// next start tag reuses the entries.
const std::string* Reader::attribute(std::string_view qname) const
{
    for (std::size_t i = 0; i < m_attributeCount; ++i) {
        const Attribute& a = m_attributes[i];
        if (std::string_view(a.name, a.nameLength) == qname)
            return &a.value;
    }
    return nullptr;
}

bool Reader::xmlDeclaration()
{
    // At "<?xml" followed by a blank.
    m_p += 5;
    // Reads the "=" and the quoted value, with blanks allowed around the sign. The value is taken
    // as it stands; references are not replaced in it.
    auto value = [this](std::string& out) -> bool {
        skipS();
        if (m_p >= m_end)
            return truncated();
        if (*m_p != '=')
            return fail(m_p, QStringLiteral("'=' erwartet"));
        ++m_p;
        skipS();
        if (m_p >= m_end)
            return truncated();
        const char q = *m_p;
        if (q != '"' && q != '\'')
            return fail(m_p, QStringLiteral("Wert in Anführungszeichen erwartet"));
        ++m_p;
        const char* from = m_p;
        while (m_p < m_end && *m_p != q)
            ++m_p;
        if (m_p >= m_end)
            return truncated();
        out.assign(from, std::size_t(m_p - from));
        ++m_p;
        return true;
    };
    std::string v;
    skipS();
    if (!startsWith("version"))
        return fail(m_p, QStringLiteral("Die XML-Deklaration nennt keine Version"));
    m_p += 7;
    if (!value(v))
        return false;
    if (v != "1.0")
        return fail(m_p, QStringLiteral("XML-Version %1 wird nicht unterstützt")
                             .arg(QString::fromUtf8(v.data(), qsizetype(v.size()))));
    // Each further part needs a blank in front. In version="1.0"encoding="UTF-8" the blank is
    // missing, so the encoding is not tried and the test for "?>" reports the fault.
    bool blank = skipS();
    if (blank && startsWith("encoding")) {
        m_p += 8;
        if (!value(v))
            return false;
        // The name is tested for its form and then dropped: it has no influence on how the bytes
        // are read, which run() has already checked to be UTF-8.
        bool ok = !v.empty() && isAsciiLetter(v[0]);
        for (char c : v)
            ok = ok &&
                 (isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-');
        if (!ok)
            return fail(m_p, QStringLiteral("Ungültiger Name des Zeichensatzes"));
        blank = skipS();
    }
    if (blank && startsWith("standalone")) {
        m_p += 10;
        if (!value(v))
            return false;
        if (v != "yes" && v != "no")
            return fail(m_p, QStringLiteral("standalone erlaubt nur yes oder no"));
        skipS();
    }
    if (!startsWith("?>"))
        return m_p >= m_end
                   ? truncated()
                   : fail(m_p, QStringLiteral("In der XML-Deklaration wird '?>' erwartet"));
    m_p += 2;
    return true;
}

bool Reader::comment()
{
    // At "<!--".
    const char* open = m_p;
    // Steps over the whole opening, so that its own dashes can't close the comment: "<!-->" is
    // still open.
    m_p += 4;
    for (;;) {
        const void* dash = std::memchr(m_p, '-', std::size_t(m_end - m_p));
        if (!dash) {
            m_p = m_end;
            return fail(open, QStringLiteral("Der Kommentar ist nicht abgeschlossen"));
        }
        const char* d = static_cast<const char*>(dash);
        if (d + 1 >= m_end) {
            m_p = m_end;
            return fail(open, QStringLiteral("Der Kommentar ist nicht abgeschlossen"));
        }
        // A single dash is ordinary content; the search goes on right behind it.
        if (d[1] != '-') {
            m_p = d + 1;
            continue;
        }
        if (d + 2 >= m_end) {
            m_p = m_end;
            return fail(open, QStringLiteral("Der Kommentar ist nicht abgeschlossen"));
        }
        // Two dashes must be followed by ">", so a comment ending in "--->" is refused at the
        // first of the three.
        if (d[2] != '>')
            return fail(d, QStringLiteral("'--' ist in einem Kommentar nicht erlaubt"));
        m_p = d + 3;
        return true;
    }
}

bool Reader::processingInstruction()
{
    // At "<?".
    m_p += 2;
    const char* target = m_p;
    if (!name())
        return false;
    const std::string_view t(target, std::size_t(m_p - target));
    // Setting the bit 0x20 turns a capital into its small letter, so "XML" and "Xml" are caught
    // too. The length test lets "xml-stylesheet" through.
    if (t.size() == 3 && (t[0] | 0x20) == 'x' && (t[1] | 0x20) == 'm' && (t[2] | 0x20) == 'l')
        return fail(target, QStringLiteral("Die XML-Deklaration steht nur am Anfang der Datei"));
    if (t.find(':') != std::string_view::npos)
        return fail(target, QStringLiteral("Das Ziel einer Verarbeitungsanweisung enthält "
                                           "keinen Doppelpunkt"));
    if (startsWith("?>")) {
        m_p += 2;
        return true;
    }
    if (m_p < m_end && !isS(*m_p))
        return fail(m_p, QStringLiteral("Leerraum oder '?>' erwartet"));
    for (;;) {
        const void* q = std::memchr(m_p, '?', std::size_t(m_end - m_p));
        if (!q) {
            m_p = m_end;
            return truncated();
        }
        m_p = static_cast<const char*>(q) + 1;
        if (m_p < m_end && *m_p == '>') {
            ++m_p;
            return true;
        }
    }
}

// Skips blanks, comments and processing instructions. True only says that nothing was wrong: m_p
// is at the end of the text or at something else, and run() judges which of the two is allowed
// there.
bool Reader::misc(bool prolog)
{
    for (;;) {
        skipS();
        if (m_p >= m_end)
            return true;
        if (startsWith("<!--")) {
            if (!comment())
                return false;
        } else if (startsWith("<?")) {
            if (!processingInstruction())
                return false;
        } else if (prolog && startsWith("<!DOCTYPE")) {
            // Lets the result tell a refused DOCTYPE from other faults. As no document type is
            // read, no entities can be declared, and reference() needs to know only the predefined
            // ones.
            m_doctype = true;
            return fail(m_p, QStringLiteral("Dokumenttypdeklarationen (DOCTYPE) werden nicht "
                                            "eingelesen"));
        } else {
            return true;
        }
    }
}

// Appends the character to `out`; with a null pointer the reference is checked all the same but
// its value is dropped, which run() uses for text that is not captured.
bool Reader::reference(std::string* out)
{
    // At "&".
    const char* amp = m_p;
    ++m_p;
    if (m_p >= m_end)
        return truncated();
    if (*m_p == '#') {
        ++m_p;
        bool hex = false;
        if (m_p < m_end && *m_p == 'x') {
            hex = true;
            ++m_p;
        }
        char32_t v = 0;
        int digits = 0;
        while (m_p < m_end && *m_p != ';') {
            const char c = *m_p;
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return fail(amp, QStringLiteral("Ungültige Zeichenreferenz"));
            // Held at 0x110000, one above the last code point, so that a long row of digits can't
            // overflow: the largest value before the cut is 0x110000 * 16 + 15. Once there, the
            // value stays there, and isXmlChar() refuses it.
            v = std::min<char32_t>(v * (hex ? 16 : 10) + char32_t(d), 0x110000);
            ++digits;
            ++m_p;
        }
        if (m_p >= m_end)
            return truncated();
        ++m_p;
        // Without the count of digits, "&#;" would be judged by the value 0 alone, as if a number
        // had been given.
        if (digits == 0 || !isXmlChar(v))
            return fail(amp, QStringLiteral("Ungültige Zeichenreferenz"));
        if (out)
            appendUtf8(*out, v);
        return true;
    }
    const char* n = m_p;
    if (!name())
        return false;
    const std::string_view entity(n, std::size_t(m_p - n));
    if (m_p >= m_end)
        return truncated();
    if (*m_p != ';')
        return fail(m_p, QStringLiteral("';' erwartet"));
    ++m_p;
    char c;
    if (entity == "lt")
        c = '<';
    else if (entity == "gt")
        c = '>';
    else if (entity == "amp")
        c = '&';
    else if (entity == "quot")
        c = '"';
    else if (entity == "apos")
        c = '\'';
    else
        return fail(amp, QStringLiteral("Die Entität &%1; ist nicht deklariert")
                             .arg(QString::fromUtf8(entity.data(), qsizetype(entity.size()))));
    if (out)
        *out += c;
    return true;
}

bool Reader::attributeValue(char quote, std::string& out)
{
    // Most values hold nothing to replace: taken as they stand.
    const char* q = m_p;
    const char* const end = m_end;
    while (q < end && !Classes.attributeStop[static_cast<unsigned char>(*q)])
        ++q;
    // The value is complete only if the run stopped at its own quotation mark. Otherwise m_p has
    // not moved, and the loop below reads the value again from its start.
    if (q < end && *q == quote) {
        out.assign(m_p, std::size_t(q - m_p));
        m_p = q + 1;
        return true;
    }
    out.clear();
    for (;;) {
        if (m_p >= m_end)
            return truncated();
        const char c = *m_p;
        if (c == quote) {
            ++m_p;
            return true;
        }
        if (c == '<')
            return fail(m_p, QStringLiteral("'<' ist in einem Attributwert nicht erlaubt"));
        // What a reference yields goes straight into `out`, past the replacement of blanks below:
        // &#10; stays a line feed, while a line break typed into the value becomes a blank.
        if (c == '&') {
            if (!reference(&out))
                return false;
            continue;
        }
        // Line ends, then every blank character, become one blank.
        if (c == '\r') {
            ++m_p;
            if (m_p < m_end && *m_p == '\n')
                ++m_p;
            out += ' ';
            continue;
        }
        out += (c == '\n' || c == '\t') ? ' ' : c;
        ++m_p;
    }
}

// "a\r\nb" and "a\rb" both give "a\nb". A carriage return written as &#13; does not pass through
// here and is kept.
void Reader::appendNormalized(const char* from, const char* to)
{
    // Line ends become "\n", as XML reads them.
    while (from < to) {
        const void* cr = std::memchr(from, '\r', std::size_t(to - from));
        const char* stop = cr ? static_cast<const char*>(cr) : to;
        m_capture.append(from, std::size_t(stop - from));
        if (!cr)
            return;
        m_capture += '\n';
        from = stop + 1;
        if (from < m_end && *from == '\n' && from < to)
            ++from;
    }
}

// Reads up to the next "<" or "&" or the end. An element's text may arrive in several pieces, with
// references, comments or CDATA between them, and each piece is appended to m_capture.
void Reader::text()
{
    const char* from = m_p;
    const char* p = m_p;
    const char* const end = m_end;
    for (;;) {
        while (p < end && !Classes.textStop[static_cast<unsigned char>(*p)])
            ++p;
        if (p >= end || *p != ']')
            break;
        // A "]" alone is ordinary text; only "]]>" is forbidden outside a CDATA section.
        if (end - p >= 3 && p[1] == ']' && p[2] == '>') {
            m_p = p;
            fail(p, QStringLiteral("']]>' ist im Text nicht erlaubt"));
            return;
        }
        ++p;
    }
    m_p = p;
    if (m_stack.back().capture)
        appendNormalized(from, m_p);
}

bool Reader::cdata()
{
    // At "<![CDATA[".
    const char* open = m_p;
    m_p += 9;
    // Jumps from one "]" to the next and moves on by a single character when the end mark doesn't
    // follow. So in "]]]>" the first bracket is content and the section closes with the other two.
    for (const char* q = m_p; q + 2 < m_end; ++q) {
        q = static_cast<const char*>(std::memchr(q, ']', std::size_t(m_end - q)));
        if (!q || q + 2 >= m_end)
            break;
        if (q[1] == ']' && q[2] == '>') {
            if (m_stack.back().capture)
                appendNormalized(m_p, q);
            m_p = q + 3;
            return true;
        }
    }
    m_p = m_end;
    return fail(open, QStringLiteral("Der CDATA-Abschnitt ist nicht abgeschlossen"));
}

bool Reader::startTag()
{
    // At "<" followed by something else than "/", "!" or "?".
    ++m_p;
    const char* elementName = m_p;
    if (!name())
        return false;
    const auto nameLength = std::uint32_t(m_p - elementName);
    // Copied at once, because name() sets the flag anew for each attribute.
    const bool elementPrefixed = m_nameHasColon;
    m_attributeCount = 0;
    bool empty = false;
    for (;;) {
        const bool blank = skipS();
        if (m_p >= m_end)
            return truncated();
        if (*m_p == '>') {
            ++m_p;
            break;
        }
        if (*m_p == '/') {
            ++m_p;
            if (m_p >= m_end)
                return truncated();
            if (*m_p != '>')
                return fail(m_p, QStringLiteral("'>' erwartet"));
            ++m_p;
            empty = true;
            break;
        }
        if (!blank)
            return fail(m_p, QStringLiteral("Leerraum, '>' oder '/>' erwartet"));
        // The vector grows only when the tag has more attributes than any tag before. It is not
        // touched again while `a` refers into it.
        if (m_attributeCount == m_attributes.size())
            m_attributes.emplace_back();
        Attribute& a = m_attributes[m_attributeCount];
        a.name = m_p;
        if (!name())
            return false;
        a.nameLength = std::uint32_t(m_p - a.name);
        a.prefixed = m_nameHasColon;
        skipS();
        if (m_p >= m_end)
            return truncated();
        if (*m_p != '=')
            return fail(m_p, QStringLiteral("'=' nach dem Attributnamen erwartet"));
        ++m_p;
        skipS();
        if (m_p >= m_end)
            return truncated();
        const char quote = *m_p;
        if (quote != '"' && quote != '\'')
            return fail(m_p, QStringLiteral("Attributwert in Anführungszeichen erwartet"));
        ++m_p;
        if (!attributeValue(quote, a.value))
            return false;
        ++m_attributeCount;
    }

    // The stack holds the open ancestors, so with MaxXmlDepth of them the new element would be one
    // level too deep; that applies to an empty element as well.
    if (m_stack.size() >= std::size_t(Mab::MaxXmlDepth))
        return fail(elementName, QStringLiteral("Die Elemente sind tiefer als %1 Ebenen "
                                                "verschachtelt")
                                     .arg(Mab::MaxXmlDepth));

    // Namespace declarations of this element.
    const auto bindingsBefore = std::uint32_t(m_bindings.size());
    // Must come before any prefix is resolved: a declaration counts for the element that carries
    // it and for all its attributes, wherever it stands in the tag, as in <m:record
    // xmlns:m="...">.
    for (std::size_t i = 0; i < m_attributeCount; ++i) {
        const Attribute& a = m_attributes[i];
        if (a.nameLength < 5 || a.name[0] != 'x')
            continue;
        const std::string_view n(a.name, a.nameLength);
        if (n == "xmlns") {
            if (a.value == XmlNs || a.value == XmlnsNs)
                return fail(a.name, QStringLiteral("Unzulässige Namensraumdeklaration"));
            // An empty value is allowed here and takes the default namespace away for this element
            // and its content.
            m_bindings.push_back({std::string(), a.value, a.value == SlimNs});
        } else if (n.substr(0, 6) == "xmlns:") {
            const std::string_view prefix = n.substr(6);
            const bool xmlPrefix = prefix == "xml";
            // The last comparison demands that the prefix xml and its namespace occur only
            // together. Unlike the default namespace, a prefix can't be bound to an empty name.
            if (prefix.empty() || prefix.find(':') != std::string_view::npos || prefix == "xmlns" ||
                a.value.empty() || a.value == XmlnsNs || xmlPrefix != (a.value == XmlNs))
                return fail(a.name, QStringLiteral("Unzulässige Namensraumdeklaration"));
            m_bindings.push_back({std::string(prefix), a.value, a.value == SlimNs});
        }
    }

    std::string_view prefix, local(elementName, nameLength);
    if (elementPrefixed && !qualifiedName(false, elementName, nameLength, &prefix, &local))
        return false;
    std::string_view uri;
    bool marc = false;
    if (prefix == "xml") {
        uri = XmlNs;
    } else if (const Binding* b = lookup(prefix)) {
        // A view into the binding's own string, so m_bindings must not change until
        // elementStarted() has used it.
        uri = b->uri;
        marc = b->marc;
    } else if (!prefix.empty()) {
        return fail(elementName,
                    QStringLiteral("Das Namensraumpräfix %1 ist nicht deklariert")
                        .arg(QString::fromUtf8(prefix.data(), qsizetype(prefix.size()))));
    }

    // Attributes: prefixes declared, no attribute twice (by its name, and by
    // namespace and local name). Without prefixes, and with the few
    // attributes MARC21 elements have, the names alone are compared.
    bool prefixed = false;
    for (std::size_t i = 0; i < m_attributeCount; ++i)
        prefixed = prefixed || m_attributes[i].prefixed;
    // With at most eight attributes this takes 28 comparisons or fewer. Larger tags go to
    // checkAttributes(), which sorts, so the work doesn't grow with the square of their number. A
    // tag that declares a prefix goes there too, since "xmlns:m" contains a colon.
    if (!prefixed && m_attributeCount <= 8) {
        for (std::size_t i = 1; i < m_attributeCount; ++i) {
            const Attribute& a = m_attributes[i];
            for (std::size_t k = 0; k < i; ++k) {
                const Attribute& b = m_attributes[k];
                if (a.nameLength == b.nameLength && std::memcmp(a.name, b.name, a.nameLength) == 0)
                    return fail(a.name, QStringLiteral("Das Attribut %1 steht doppelt")
                                            .arg(QString::fromUtf8(a.name, a.nameLength)));
            }
        }
    } else if (!checkAttributes()) {
        return false;
    }
    Frame frame{elementName, nameLength, bindingsBefore, Role::Other, false};
    elementStarted(frame, uri, marc, local);
    // The root is no MARC element; the walk ends without an error being noted.
    if (m_notMarc)
        return false;
    // An empty element does not go onto the stack but ends here at once, with its declarations
    // removed. So <subfield code="a"/> still makes an entry, with an empty text.
    if (empty) {
        m_bindings.resize(bindingsBefore);
        return elementEnded(frame);
    } else {
        m_stack.push_back(frame);
    }
    return true;
}

bool Reader::checkAttributes()
{
    std::vector<std::string>& keys = m_keys;
    // Grows only; keys left over from larger tags lie beyond m_attributeCount and are not read.
    if (keys.size() < m_attributeCount)
        keys.resize(m_attributeCount);
    for (std::size_t i = 0; i < m_attributeCount; ++i) {
        const Attribute& a = m_attributes[i];
        std::string_view ap, al;
        if (!qualifiedName(true, a.name, a.nameLength, &ap, &al))
            return false;
        std::string& key = keys[i];
        key.clear();
        if (!ap.empty() && ap != "xmlns") {
            std::string_view au;
            if (ap == "xml") {
                au = XmlNs;
            } else if (const Binding* b = lookup(ap)) {
                au = b->uri;
            } else {
                return fail(a.name, QStringLiteral("Das Namensraumpräfix %1 ist nicht deklariert")
                                        .arg(QString::fromUtf8(ap.data(), qsizetype(ap.size()))));
            }
            // With a and b bound to one namespace, a:x and b:x both give "{namespace}x" and count
            // as the same attribute. No name begins with a brace, so such a key can't equal the
            // plain name used in the other branch.
            key.append("{").append(au).append("}").append(al);
        } else {
            key.assign(a.name, a.nameLength);
        }
    }
    if (m_attributeCount > 1) {
        std::vector<std::size_t> order(m_attributeCount);
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // Sorts positions instead of the keys, so the attribute can still be found from them;
        // equal keys end up side by side.
        std::sort(order.begin(), order.end(),
                  [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
        for (std::size_t i = 1; i < order.size(); ++i) {
            if (keys[order[i]] == keys[order[i - 1]]) {
                // Of the two, the one that stands later in the tag is reported.
                const Attribute& a = m_attributes[std::max(order[i], order[i - 1])];
                return fail(a.name, QStringLiteral("Das Attribut %1 steht doppelt")
                                        .arg(QString::fromUtf8(a.name, a.nameLength)));
            }
        }
    }
    return true;
}

bool Reader::endTag()
{
    // At "</". Mostly the name of the open element and ">" follow at once.
    const char* at = m_p;
    m_p += 2;
    {
        const Frame& top = m_stack.back();
        // The remaining length must exceed the name's length, so that the character behind the
        // name may be read as well.
        if (std::size_t(m_end - m_p) > top.nameLength &&
            std::memcmp(m_p, top.name, top.nameLength) == 0 && m_p[top.nameLength] == '>') {
            m_p += top.nameLength + 1;
            // Copied before pop_back(), which would leave the reference `top` dangling.
            const Frame frame = top;
            m_stack.pop_back();
            m_bindings.resize(frame.bindings);
            return elementEnded(frame);
        }
    }
    // Reached by "</record >" with a blank, and by names that don't match. The name is read in
    // full so that the message can quote it.
    const char* n = m_p;
    if (!name())
        return false;
    const std::string_view closing(n, std::size_t(m_p - n));
    skipS();
    if (m_p >= m_end)
        return truncated();
    if (*m_p != '>')
        return fail(m_p, QStringLiteral("'>' erwartet"));
    ++m_p;
    const Frame& top = m_stack.back();
    if (closing != std::string_view(top.name, top.nameLength))
        return fail(at, QStringLiteral("Das Endtag </%1> passt nicht zum Element <%2>")
                            .arg(QString::fromUtf8(closing.data(), qsizetype(closing.size())),
                                 QString::fromUtf8(top.name, top.nameLength)));
    const Frame frame = top;
    m_stack.pop_back();
    m_bindings.resize(frame.bindings);
    return elementEnded(frame);
}

// Runs before the new element is pushed: the top of the stack is its parent, and an empty stack
// means that this is the root.
void Reader::elementStarted(Frame& frame, std::string_view uri, bool marc, std::string_view local)
{
    if (m_stack.empty()) {
        if (!marc || (local != "collection" && local != "record")) {
            m_notMarc = true;
            m_rootName = QString::fromUtf8(local.data(), qsizetype(local.size()));
            m_rootNamespace = QString::fromUtf8(uri.data(), qsizetype(uri.size()));
            return;
        }
        frame.role = local == "collection" ? Role::Collection : Role::Record;
    } else {
        const Role parent = m_stack.back().role;
        // Elements of other namespaces are allowed inside the root but keep the role Other, as
        // does everything in them.
        if (!marc)
            return;
        if (parent == Role::Collection && local == "record") {
            frame.role = Role::Record;
        } else if (parent == Role::Record && local == "leader") {
            frame.role = Role::Leader;
            frame.capture = true;
        } else if (parent == Role::Record && local == "controlfield") {
            const std::string* tag = attribute("tag");
            if (tag && *tag == "008") {
                frame.role = Role::ControlField;
                frame.capture = true;
            }
        } else if (parent == Role::Record && local == "datafield") {
            frame.role = Role::DataField;
            // Counted before the tag is looked at, so each data field has its own number whether
            // it is wanted or not.
            ++m_field;
            const std::string* tag = attribute("tag");
            m_fieldCodes = tag ? codesOf(*tag) : nullptr;
            if (m_fieldCodes) {
                // codesOf() returns codes only for tags of three characters, so the three bytes
                // are there.
                std::memcpy(m_fieldTag, tag->data(), 3);
                const std::string* ind2 = attribute("ind2");
                m_fieldInd2 = (ind2 && ind2->size() == 1) ? (*ind2)[0] : ' ';
            }
        } else if (parent == Role::DataField && local == "subfield" && m_fieldCodes) {
            const std::string* code = attribute("code");
            // strchr() would also find the zero at the end of the codes, so a zero is ruled out
            // before the call.
            if (code && code->size() == 1 && (*code)[0] != 0 &&
                std::strchr(m_fieldCodes, (*code)[0])) {
                frame.role = Role::Subfield;
                frame.capture = true;
                m_subfieldCode = (*code)[0];
            }
        }
    }
    // The entries of the record before were converted at its end tag, so they can be dropped here.
    if (frame.role == Role::Record) {
        m_fields.entries.clear();
        m_fields.values.clear();
        m_field = 0;
    }
    if (frame.capture)
        m_capture.clear();
}

void Reader::addEntry(const char* tag, char ind2, char code)
{
    Entry e;
    std::memcpy(e.tag, tag, 3);
    e.ind2 = ind2;
    e.code = code;
    e.field = m_field;
    // Taken before the text is appended. Entries hold offsets rather than pointers because the
    // common string moves as it grows.
    e.offset = std::uint32_t(m_fields.values.size());
    e.length = std::uint32_t(m_capture.size());
    m_fields.values += m_capture;
    m_fields.entries.push_back(e);
}

bool Reader::elementEnded(const Frame& frame)
{
    // Measured when the element is complete, because its text may have come in several pieces.
    if (frame.capture && m_capture.size() > std::size_t(Mab::MaxLineLength)) {
        m_tooLong = true;
        return fail(frame.name, QStringLiteral("Der Text des Elements <%1> ist %2 Zeichen lang; "
                                               "ein MARC21-Feld hat höchstens %3.")
                                    .arg(QString::fromUtf8(frame.name, frame.nameLength))
                                    .arg(m_capture.size())
                                    .arg(Mab::MaxLineLength));
    }
    switch (frame.role) {
    case Role::Leader:
        addEntry("LDR", ' ', 0);
        break;
    case Role::ControlField:
        addEntry("008", ' ', 0);
        break;
    case Role::Subfield:
        addEntry(m_fieldTag, m_fieldInd2, m_subfieldCode);
        break;
    case Role::Record:
        // The conversion copies the texts, so m_fields can be reused for the next record.
        m_records.append(Mab::mabRecordOf(m_fields));
        break;
    case Role::DataField:
        m_fieldCodes = nullptr;
        break;
    default:
        break;
    }
    return true;
}

MarcXmlResult Reader::run()
{
    MarcXmlResult result;
    bool invalidUtf8 = false;
    // Covers the whole text before any markup is read, as the other methods rely on valid
    // characters. A bad byte near the end is therefore reported ahead of a markup fault further
    // up.
    const qsizetype fault = firstFault(QByteArrayView(m_begin, m_end - m_begin), &invalidUtf8);
    if (fault >= 0) {
        if (invalidUtf8) {
            fail(m_begin + fault, QStringLiteral("Die Bytefolge ist kein gültiges UTF-8"));
        } else {
            int len;
            fail(m_begin + fault, QStringLiteral("Das Zeichen %1 ist in XML nicht erlaubt")
                                      .arg(charName(decodeAt(m_begin + fault, &len))));
        }
    } else {
        bool ok = true;
        // The blank tells the declaration from instructions such as <?xml-stylesheet ...?>, which
        // misc() handles.
        if (startsWith("<?xml") && m_end - m_p > 5 && isS(m_p[5]))
            ok = xmlDeclaration();
        ok = ok && misc(true);
        // The order of these tests matters: once the end is ruled out, *m_p may be read.
        if (ok && m_p >= m_end)
            ok = fail(m_p, QStringLiteral("Die Datei enthält kein Element"));
        if (ok && *m_p != '<')
            ok = fail(m_p, QStringLiteral("Text vor dem ersten Element"));
        if (ok && (startsWith("</") || startsWith("<!")))
            ok = fail(m_p, QStringLiteral("Element erwartet"));
        ok = ok && startTag();
        // Ends when the root is closed. A root like <collection/> is not pushed at all, so the
        // loop is skipped and the result has no records.
        while (ok && !m_stack.empty()) {
            if (m_p >= m_end) {
                ok = truncated();
            } else if (*m_p == '<') {
                if (m_end - m_p < 2)
                    ok = truncated();
                else if (m_p[1] == '/')
                    ok = endTag();
                else if (m_p[1] == '?')
                    ok = processingInstruction();
                else if (m_p[1] != '!')
                    ok = startTag();
                else if (startsWith("<!--"))
                    ok = comment();
                else if (startsWith("<![CDATA["))
                    ok = cdata();
                else
                    ok = endsInsideMarkup()
                             ? truncated()
                             : fail(m_p, QStringLiteral("Unerlaubtes Markup nach '<!'"));
            } else if (*m_p == '&') {
                ok = reference(m_stack.back().capture ? &m_capture : nullptr);
            } else {
                text();
                ok = !m_failed;
            }
        }
        if (ok)
            ok = misc(false);
        if (ok && m_p < m_end)
            ok = fail(m_p, QStringLiteral("Nach dem Ende des Wurzelelements folgt weiterer "
                                          "Inhalt"));
    }

    if (m_notMarc) {
        result.outcome = MarcXmlResult::Outcome::NotMarc;
        result.rootName = m_rootName;
        result.rootNamespace = m_rootNamespace;
        return result;
    }
    // Records read before the fault are not handed over: a file is taken whole or not at all.
    if (m_failed) {
        result.outcome =
            m_tooLong ? MarcXmlResult::Outcome::TooLong : MarcXmlResult::Outcome::Malformed;
        result.error = m_error;
        result.doctype = m_doctype;
        // Line and column (in characters) of the fault, counting from 1.
        qsizetype line = 1;
        const char* lineStart = m_begin;
        for (const char* q = m_begin; q < m_errorAt; ++q) {
            // "\r\n" counts once, at its "\n"; a "\r" alone counts as a line end itself.
            if (*q == '\n' || (*q == '\r' && (q + 1 >= m_end || q[1] != '\n'))) {
                ++line;
                lineStart = q + 1;
            }
        }
        qsizetype column = 1;
        // Bytes of the form 10xxxxxx continue a character and are not counted, so an "ä" takes one
        // column although it has two bytes.
        for (const char* q = lineStart; q < m_errorAt; ++q)
            if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80)
                ++column;
        result.line = line;
        result.column = column;
        return result;
    }
    result.records = std::move(m_records);
    return result;
}

} // namespace

namespace Mab {

MabRecord mabRecordOf(const MarcFields& fields)
{
    auto value = [&fields](const Entry& e) {
        return std::string_view(fields.values.data() + e.offset, e.length);
    };
    // Entries are in the order of the file, so of repeated fields or subfields the first one wins;
    // null when there is none.
    auto first = [&](const char* tag, char code) -> const Entry* {
        for (const Entry& e : fields.entries)
            if (e.code == code && isTag(e, tag))
                return &e;
        return nullptr;
    };
    auto firstInField = [&](int field, char code) -> const Entry* {
        for (const Entry& e : fields.entries)
            if (e.field == field && e.code == code)
                return &e;
        return nullptr;
    };

    const Entry* leader = first("LDR", 0);
    // Position 18 of a MARC21 leader says which cataloguing rules shaped the description. Only for
    // "a" and "i" is a closing full stop cut off as punctuation. A shorter leader leaves it in
    // place.
    const bool finalStop =
        leader && leader->length > 18 && (value(*leader)[18] == 'a' || value(*leader)[18] == 'i');
    // A missing entry gives an empty text. Without `isbd`, the closing punctuation stays, as for
    // the description, where it belongs to the sentence.
    auto text = [&](const Entry* e, bool isbd = true) {
        return e ? marcText(value(*e), isbd, isbd && finalStop) : QString();
    };

    MabRecord r;
    const Entry* number = first("852", 'p');
    // The fallback depends on the subfield being there, not on its content: an empty 852 $p is
    // still taken.
    if (!number)
        number = first("952", 'p');
    r.slot[MabRecord::BookNumber] = text(number);
    // The title with the number and name of its part ("Der Herr der Ringe.
    // 1, Die Gefährten"), as the first 245 has them in order.
    if (const Entry* a = first("245", 'a')) {
        QString title = text(a);
        QChar joint = QLatin1Char('.');
        for (const Entry& e : fields.entries) {
            if (e.field != a->field || (e.code != 'n' && e.code != 'p'))
                continue;
            // text() also removes the comma of a number written as "1,"; the joint then puts it
            // back before the name.
            const QString part = text(&e);
            if (part.isEmpty())
                continue;
            // A part that kept its own mark gets no second one: "Teil 2." and "Die Reise" are
            // joined as "Teil 2. Die Reise".
            if (!title.endsWith(QLatin1Char('.')) && !title.endsWith(QLatin1Char(',')))
                title += joint;
            title += QLatin1Char(' ') + part;
            // After the number comes the name of the part: "1, Die Gefährten".
            joint = e.code == 'n' ? QLatin1Char(',') : QLatin1Char('.');
        }
        r.slot[MabRecord::Title] = title;
    }
    r.slot[MabRecord::TitleAddition] = text(first("245", 'b'));
    const Entry* author = first("100", 'a');
    if (!author)
        author = first("110", 'a');
    r.slot[MabRecord::Author] = text(author);
    r.slot[MabRecord::AuthorStatement] = text(first("245", 'c'));

    // The publication statement: 264 with second indicator 1, else 260,
    // else any 264; a field counts when it names a publisher or a date.
    auto statement = [](const Entry& e) { return e.code == 'b' || e.code == 'c'; };
    int publication = -1;
    for (const Entry& e : fields.entries)
        if (isTag(e, "264") && e.ind2 == '1' && statement(e)) {
            publication = e.field;
            break;
        }
    // Tried in this order only while nothing was found; the second round accepts a 264 with any
    // second indicator.
    for (const char* tag : {"260", "264"}) {
        if (publication >= 0)
            break;
        for (const Entry& e : fields.entries)
            if (isTag(e, tag) && statement(e)) {
                publication = e.field;
                break;
            }
    }
    if (publication >= 0) {
        // Publisher and date are both taken from the chosen field, so that the publisher of one
        // statement isn't combined with the date of another.
        r.slot[MabRecord::Publisher] = text(firstInField(publication, 'b'));
        const Entry* date = firstInField(publication, 'c');
        if (date) {
            const std::string_view d = value(*date);
            // Takes the first group of exactly four digits: "[c2004]" gives 2004 at i = 2,
            // "1998-2001" gives 1998, and "20041" gives nothing, because a digit stands next to
            // each group of four.
            for (std::size_t i = 0; i + 4 <= d.size(); ++i) {
                bool digits = true;
                for (std::size_t k = 0; k < 4 && digits; ++k)
                    digits = d[i + k] >= '0' && d[i + k] <= '9';
                if (digits && (i + 4 == d.size() || d[i + 4] < '0' || d[i + 4] > '9') &&
                    (i == 0 || d[i - 1] < '0' || d[i - 1] > '9')) {
                    r.slot[MabRecord::Year] = QString::fromLatin1(d.data() + i, 4);
                    break;
                }
            }
        }
    }
    // Also used when a date was there but held no year. Positions 7 to 10 of field 008 are its
    // first date, hence at least 11 characters; something like "19uu" leaves the year empty.
    if (r.slot[MabRecord::Year].isEmpty()) {
        if (const Entry* f008 = first("008", 0); f008 && f008->length >= 11) {
            const std::string_view d = value(*f008).substr(7, 4);
            if (std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }))
                r.slot[MabRecord::Year] = QString::fromLatin1(d.data(), 4);
        }
    }
    r.slot[MabRecord::Edition] = text(first("250", 'a'));
    r.slot[MabRecord::Description] = text(first("520", 'a'), false);
    // The series (490) stays out: in MARC21 the title of 245 is always the
    // book's own, while MAB's rule makes a series without title addition the
    // title.
    if (const Entry* isbn = first("020", 'a'))
        r.slot[MabRecord::Isbn] = QStringLiteral("ISBN ") + text(isbn, false);
    return r;
}

// The result holds converted copies, so the caller's bytes are needed only during the call.
MarcXmlResult readMarcXml(QByteArrayView utf8)
{
    return Reader(utf8).run();
}

} // namespace Mab
