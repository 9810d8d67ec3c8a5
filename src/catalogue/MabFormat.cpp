#include "MabFormat.h"

#include "Utf8Sequence.h"

#include <QStringDecoder>

#include <cstring>

namespace {

// As long as a field tag, so ConvertToArray can compare it over TagLength bytes.
constexpr char HeaderTag[] = "### ";
constexpr int TagLength = 4;

// Bytes up to 0x20 are trimmed, as the import has always trimmed values:
// blanks, tabs and the DOS end-of-file mark 0x1A alike.
inline bool isTrimmed(unsigned char c)
{
    // The unsigned parameter matters: where char is signed, an umlaut byte such as 0x84 would be
    // negative and be trimmed as a blank.
    return c <= 0x20;
}

// The letters of the bytes 0x80-0xFF in the DOS code page 850 (Western
// Europe), in which DOS library programs wrote their MAB files. The umlauts
// and ß of the old conversion table are its letters too.
constexpr char16_t Cp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0};

// MAB's non-sorting mark in the DOS form ("¬Das¬ Einmaleins"): it brackets
// the article a catalogue sorts without and is no part of the text.
constexpr unsigned char DosNonSortingMark = 0xAA;
constexpr char16_t Removed = 0xFFFF;

// OemNachAnsi's table: every byte as its letter of code page 850, the
// apostrophe as the acute accent, the non-sorting mark removed.
struct OemTable
{
    char16_t code[256];
    constexpr OemTable() : code()
    {
        for (int b = 0; b < 256; ++b)
            code[b] = b >= 0x80 ? Cp850High[b - 0x80] : char16_t(b);
        code[0x27] = 0x00B4; // apostrophe -> acute accent
        code[DosNonSortingMark] = Removed;
    }
};
constexpr OemTable Oem;

// The C1 control characters U+0080-U+009F are no text. MARC21 and UTF-8
// MAB2 of the national library and the union catalogue of serials bracket
// the article a catalogue sorts without with two of them ("\u0098Le\u009c
// Figaro"); left in, they show as boxes and keep a search for "Le Figaro"
// from finding the book.
bool isC1Control(QChar c)
{
    return c.unicode() >= 0x80 && c.unicode() <= 0x9F;
}

// Every line and value of a file passes here: eight bytes at a time.
bool isAscii(QByteArrayView v)
{
    const char* p = v.data();
    const qsizetype n = v.size();
    qsizetype i = 0;
    std::uint64_t high = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        high |= w;
    }
    for (; i < n; ++i)
        high |= static_cast<unsigned char>(p[i]);
    return (high & 0x8080808080808080ull) == 0;
}

// The slot of a tag, or -1 for a tag the import does not read.
int slotOf(const char* tag)
{
    // Every known tag begins with a digit and has four characters.
    for (int i = 0; i < MabRecord::SlotCount; ++i)
        if (std::memcmp(tag, Mab::SlotTags[std::size_t(i)], TagLength) == 0)
            return i;
    return -1;
}

std::uint32_t lineNumberAt(QByteArrayView text, qsizetype offset)
{
    std::uint32_t line = 1;
    const char* p = text.data();
    for (qsizetype i = 0; i < offset; ++i) {
        if (p[i] == '\n' || (p[i] == '\r' && (i + 1 >= text.size() || p[i + 1] != '\n')))
            ++line;
    }
    return line;
}

// Gives the number of lines splitLines would return, without building the list.
qsizetype countLines(QByteArrayView text)
{
    const char* p = text.data();
    const qsizetype size = text.size();
    if (size == 0)
        return 0;
    // Most files break at LF alone; those are counted at memchr's speed.
    if (!std::memchr(p, '\r', std::size_t(size))) {
        qsizetype n = 0;
        // After the last LF, q may stand at the end of the text; memchr then searches zero bytes
        // and returns null, which ends the loop.
        for (const char* q = p;
             (q = static_cast<const char*>(std::memchr(q, '\n', std::size_t(p + size - q)))); ++q)
            ++n;
        // A last line without a break counts too: "a\nb" and "a\nb\n" both have two lines.
        return p[size - 1] == '\n' ? n : n + 1;
    }
    qsizetype n = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (p[i] == '\n' || p[i] == '\r') {
            ++n;
            if (p[i] == '\r' && i + 1 < size && p[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    return start < size ? n + 1 : n;
}

// The value of `encoding="..."` in an XML declaration at the start of the
// text; empty without one.
QByteArray declaredEncoding(QByteArrayView text)
{
    if (!text.startsWith("<?xml"))
        return {};
    const qsizetype end = text.indexOf("?>");
    // Without the closing "?>" only the first 200 bytes are searched, so a damaged file is not
    // scanned to its end.
    const QByteArrayView decl = text.first(end < 0 ? qMin<qsizetype>(text.size(), 200) : end);
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0)
        return {};
    qsizetype i = at + 8;
    while (i < decl.size() &&
           (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n'))
        ++i;
    if (i >= decl.size() || decl[i] != '=')
        return {};
    ++i;
    while (i < decl.size() &&
           (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n'))
        ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\''))
        return {};
    // The value ends at the same kind of quote that opened it.
    const char quote = decl[i];
    const qsizetype close = decl.indexOf(quote, i + 1);
    if (close < 0)
        return {};
    // A copy, since the caller replaces the bytes while it still needs the name.
    return decl.sliced(i + 1, close - i - 1).toByteArray();
}

bool isUtf8Name(const QByteArray& name)
{
    const QByteArray n = name.toLower();
    return n == "utf-8" || n == "utf8";
}

bool isUtf16Name(const QByteArray& name)
{
    // The prefix also covers "utf-16le" and "utf-16be".
    return name.toLower().startsWith("utf-16");
}

// Accepts ASCII digits only. QChar::isDigit would let digits of other scripts through, and
// readsAsInteger would compute wrong values from them.
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

namespace Mab {

// slotOf returns the position in this list as the slot number, so the order must match the slots
// of MabRecord. Tags of three characters are filled up with a blank.
const std::array<const char*, MabRecord::SlotCount> SlotTags = {
    "081 ", "331 ", "335 ", "100 ", "359 ", "412 ", "425 ", "403 ", "700s", "750c", "451 ", "540a"};

std::vector<Line> splitLines(QByteArrayView text)
{
    std::vector<Line> lines;
    // A guess of 40 bytes per line; it only saves reallocations and does not limit the number of
    // lines.
    lines.reserve(std::size_t(text.size() / 40 + 1));
    const char* p = text.data();
    const qsizetype size = text.size();
    qsizetype start = 0;
    while (start < size) {
        // Most files break at LF; a CR before it, or alone, ends the line too.
        const void* lf = std::memchr(p + start, '\n', std::size_t(size - start));
        qsizetype end = lf ? static_cast<const char*>(lf) - p : size;
        // The CR is searched only up to the next LF. In "a\rb\nc" the first round ends at the CR,
        // and the second finds the same LF again.
        const void* cr = std::memchr(p + start, '\r', std::size_t(end - start));
        qsizetype next;
        if (cr) {
            end = static_cast<const char*>(cr) - p;
            next = (end + 1 < size && p[end + 1] == '\n') ? end + 2 : end + 1;
        } else {
            next = lf ? end + 1 : size;
        }
        // Empty lines are kept with length 0, so that index plus one is the line number in
        // messages. Offsets have 32 bits, so the text must stay below 4 GB.
        lines.push_back({std::uint32_t(start), std::uint32_t(end - start)});
        start = next;
    }
    return lines;
}

bool isUtf8(QByteArrayView text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        const int length = utf8Sequence(p, i, n, &cp);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

bool isUtf8WithNonAscii(QByteArrayView text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype n = text.size();
    bool nonAscii = false;
    qsizetype i = 0;
    while (i < n) {
        // ASCII runs eight bytes at a time.
        if (i + 8 <= n) {
            std::uint64_t w;
            // memcpy reads the eight bytes from an address of any alignment.
            std::memcpy(&w, p + i, 8);
            // The mask holds the top bit of each byte; if none is set, all eight are ASCII.
            if ((w & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        nonAscii = true;
        char32_t cp;
        // A length of 0 means that no valid sequence begins here, and a single such place decides
        // against UTF-8. An "ü" in the DOS code, 0x81, does so because no UTF-8 character starts
        // with this byte.
        const int length = utf8Sequence(p, i, n, &cp);
        if (length == 0)
            return false;
        i += length;
    }
    return nonAscii;
}

QByteArrayView trimmed(QByteArrayView text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && isTrimmed(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && isTrimmed(static_cast<unsigned char>(text[e - 1])))
        --e;
    // The result is a view into the same bytes, so it must not outlive them. Text of nothing but
    // blanks gives an empty view.
    return text.sliced(b, e - b);
}

QString trimmed(const QString& text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && text.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && text.at(e - 1).unicode() <= 0x20)
        --e;
    // Without anything to trim, the string is returned as it is and shares its data.
    return (b == 0 && e == text.size()) ? text : text.sliced(b, e - b);
}

PreparedInput prepareInput(QByteArray bytes)
{
    PreparedInput in;
    if (bytes.size() > MaxFileSize) {
        in.problem =
            QStringLiteral("Sie ist mit %1 MB zu groß; eingelesen werden Dateien bis %2 MB.")
                .arg(bytes.size() >> 20)
                .arg(MaxFileSize >> 20);
        return in;
    }

    // Byte-order marks: UTF-8 is read as it is, UTF-16 is converted.
    bool converted = false;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes.remove(0, 3);
        in.encoding = TextEncoding::Utf8;
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        const bool little = bytes.startsWith("\xFF\xFE");
        QStringDecoder decode(little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        const QString text = decode(QByteArrayView(bytes).sliced(2));
        bytes = text.toUtf8();
        in.encoding = TextEncoding::Utf16;
        converted = true;
    }

    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) {
        in.lineCount = countLines(bytes);
        in.problem = QStringLiteral("Sie enthält in Zeile %1 ein Nullbyte, also Binärdaten; "
                                    "eine MAB- oder MARC21-XML-Datei ist eine Textdatei.")
                         .arg(lineNumberAt(bytes, nul));
        return in;
    }

    // Read through a view: the file's bytes are never copied.
    const QByteArrayView view(bytes);
    qsizetype first = 0;
    while (first < view.size() && (view[first] == ' ' || view[first] == '\t' ||
                                   view[first] == '\r' || view[first] == '\n'))
        ++first;
    in.format = (first < view.size() && view[first] == '<') ? FileFormat::MarcXml : FileFormat::Mab;

    if (in.format == FileFormat::MarcXml) {
        const QByteArray declared = declaredEncoding(bytes);
        if (!converted && !declared.isEmpty() && !isUtf8Name(declared)) {
            if (isUtf16Name(declared)) {
                in.problem = QStringLiteral("Die XML-Deklaration der Datei nennt den Zeichensatz "
                                            "%1, aber die Datei beginnt nicht mit dessen Kennung.")
                                 .arg(QString::fromLatin1(declared));
                return in;
            }
            QStringDecoder decode(declared.constData());
            if (!decode.isValid()) {
                in.problem = QStringLiteral("Der Zeichensatz %1 der XML-Deklaration der Datei "
                                            "ist unbekannt.")
                                 .arg(QString::fromLatin1(declared));
                return in;
            }
            const QString text = decode(bytes);
            bytes = text.toUtf8();
        }
        if (!converted)
            in.encoding = TextEncoding::Utf8;
        in.lineCount = countLines(bytes);
        in.text = std::move(bytes);
        return in;
    }

    in.lines = splitLines(bytes);
    in.lineCount = qsizetype(in.lines.size());
    // The file's encoding is the one most of its lines outside ASCII are
    // written in; ConvertToArray reads each line in the encoding it is
    // written in all the same.
    // Most files are one or the other throughout; the lines are counted
    // only when the file as a whole is no valid UTF-8.
    const bool wholeUtf8 = in.encoding == TextEncoding::Dos && isUtf8WithNonAscii(view);
    const bool countLines = in.encoding == TextEncoding::Dos && !wholeUtf8;
    qsizetype utf8Lines = 0, dosLines = 0;
    for (std::size_t i = 0; i < in.lines.size(); ++i) {
        if (countLines) {
            const QByteArrayView line = view.sliced(in.lines[i].begin, in.lines[i].length);
            if (!isAscii(line))
                ++(isUtf8(line) ? utf8Lines : dosLines);
        }
        if (in.lines[i].length > std::uint32_t(MaxLineLength)) {
            in.problem = QStringLiteral("Zeile %1 der Datei ist %2 Zeichen lang; eine MAB-Zeile "
                                        "hat höchstens %3.")
                             .arg(i + 1)
                             .arg(in.lines[i].length)
                             .arg(MaxLineLength);
            in.lines.clear();
            return in;
        }
    }
    if (in.encoding == TextEncoding::Dos && (wholeUtf8 || utf8Lines > dosLines))
        in.encoding = TextEncoding::Utf8;
    in.text = std::move(bytes);
    return in;
}

Compressed CompressInput(QByteArrayView text, const std::vector<Line>& lines)
{
    Compressed out;
    out.lines.reserve(lines.size());
    const char* p = text.data();
    for (const Line& l : lines) {
        const QByteArrayView line(p + l.begin, l.length);
        if (trimmed(line).isEmpty())
            continue;
        // Headers are picked out before the number test, which "###" would fail.
        if (line.startsWith(HeaderTag)) {
            ++out.books;
            out.lines.push_back(l);
            continue;
        }
        // The field number: the first three characters, trimmed, must read
        // as an integer (an optional sign and digits).
        const QByteArrayView number = trimmed(line.first(qMin<qsizetype>(3, line.size())));
        qsizetype i = 0;
        if (i < number.size() && (number[i] == '+' || number[i] == '-'))
            ++i;
        // Nothing is left after the sign, or there was no number at all: a lone "+" is no field
        // number.
        if (i == number.size())
            continue;
        bool digits = true;
        for (; i < number.size(); ++i)
            digits = digits && number[i] >= '0' && number[i] <= '9';
        // "700s" passes with its "700", while "abc" is dropped. Whether the tag is one the import
        // reads is decided later, in slotOf.
        if (digits)
            out.lines.push_back(l);
    }
    return out;
}

QList<MabRecord> ConvertToArray(QByteArrayView text, const std::vector<Line>& lines,
                                TextEncoding encoding, std::vector<qsizetype>* otherEncoding)
{
    const bool fileUtf8 = encoding != TextEncoding::Dos;
    QList<MabRecord> records;
    const char* p = text.data();
    qsizetype headers = 0;
    for (const Line& l : lines)
        headers += l.length >= TagLength && std::memcmp(p + l.begin, HeaderTag, TagLength) == 0;
    records.reserve(headers);
    for (const Line& l : lines) {
        const QByteArrayView line(p + l.begin, l.length);
        if (line.size() >= TagLength && line.startsWith(HeaderTag)) {
            records.emplace_back();
            continue;
        }
        if (records.isEmpty() || line.size() < TagLength)
            continue;
        const int slot = slotOf(line.data());
        if (slot < 0)
            continue;
        const QByteArrayView value = trimmed(line.sliced(TagLength));
        // ASCII reads the same in both encodings.
        if (isAscii(value)) {
            records.last().slot[std::size_t(slot)] = OemNachAnsi(value);
            continue;
        }
        const bool utf8 = encoding == TextEncoding::Utf16 || isUtf8(value);
        records.last().slot[std::size_t(slot)] = utf8 ? utf8Value(value) : OemNachAnsi(value);
        if (utf8 != fileUtf8 && otherEncoding &&
            (otherEncoding->empty() || otherEncoding->back() != records.size() - 1))
            otherEncoding->push_back(records.size() - 1);
    }
    return records;
}

QString OemNachAnsi(QByteArrayView value)
{
    QString out(value.size(), Qt::Uninitialized);
    QChar* d = out.data();
    qsizetype n = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = Oem.code[static_cast<unsigned char>(value[i])];
        if (c != Removed)
            d[n++] = QChar(c);
    }
    out.truncate(n);
    return out;
}

QString utf8Value(QByteArrayView value)
{
    QString out = QString::fromUtf8(value);
    out.replace(QLatin1Char('\''), QChar(0x00B4));
    if (!isAscii(value)) {
        out.removeIf(isC1Control);
        out = out.normalized(QString::NormalizationForm_C);
    }
    return out;
}

// On failure `value` stays untouched, so callers set their own substitute. Blanks are not skipped:
// "1999" is read, "c1999" and "[1999]" are not.
bool readsAsInteger(const QString& text, int* value)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return false;
    qint64 v = 0;
    for (; i < text.size(); ++i) {
        if (!isDigit(text.at(i)))
            return false;
        v = v * 10 + (text.at(i).unicode() - '0');
        // Stopping here keeps the 64-bit value from overflowing on long runs of digits. Exactly
        // 2^31 may pass, because with a minus sign it is the smallest int; without one the range
        // check below refuses it.
        if (v > qint64(1) << 31)
            return false;
    }
    if (negative)
        v = -v;
    if (v > INT32_MAX || v < INT32_MIN)
        return false;
    if (value)
        *value = int(v);
    return true;
}

BookValues deriveBook(const MabRecord& r)
{
    const auto& s = r.slot;
    BookValues b;

    // Only the digits of the part before the first bar.
    QString number = trimmed(s[MabRecord::BookNumber]);
    // "12-345|A6" is cut to "12-345", and the loop leaves "12345". Without the cut, the 6 would be
    // added to the number.
    const qsizetype bar = number.indexOf(QLatin1Char('|'));
    if (bar >= 0)
        number.truncate(bar);
    for (QChar c : number)
        if (isDigit(c))
            b.number += c;

    // A title addition takes precedence: the series title is then ignored, even if there is one.
    if (!s[MabRecord::TitleAddition].isEmpty()) {
        b.title = s[MabRecord::Title];
        b.subtitle = s[MabRecord::TitleAddition];
    } else if (s[MabRecord::SeriesTitle].isEmpty()) {
        b.title = s[MabRecord::Title];
    } else {
        // A volume of a series without title addition: the series names the
        // book, its own title becomes the subtitle.
        b.title = s[MabRecord::SeriesTitle];
        b.subtitle = s[MabRecord::Title];
    }
    b.title = trimmed(b.title);
    b.subtitle = trimmed(b.subtitle);

    // The author statement serves only where the author field is empty.
    b.author = trimmed(s[MabRecord::Author].isEmpty() ? s[MabRecord::AuthorStatement]
                                                      : s[MabRecord::Author]);
    b.publisher = trimmed(s[MabRecord::Publisher]);
    if (!readsAsInteger(s[MabRecord::Year], &b.year))
        b.year = 0;

    // The first run of digits of the edition ("3. Aufl." is 3).
    const QString& edition = s[MabRecord::Edition];
    // "2., 5. Aufl." gives 2. Without a digit, or with a number too large for an int, the edition
    // is 0.
    qsizetype i = 0;
    while (i < edition.size() && !isDigit(edition.at(i)))
        ++i;
    qsizetype j = i;
    while (j < edition.size() && isDigit(edition.at(j)))
        ++j;
    if (j == i || !readsAsInteger(edition.sliced(i, j - i), &b.edition))
        b.edition = 0;

    b.description = trimmed(s[MabRecord::Description]);

    // "ISBN 3-442-41158-0 kart." -> "3442411580". The field begins with its
    // prefix "ISBN" and a blank or colon; a field without the prefix is
    // read from its first character.
    QString isbn = s[MabRecord::Isbn];
    // The prefix has to go before the text is cut at its first blank, or "ISBN 3-442-41158-0
    // kart." would shrink to "ISBN". Without it, the cut leaves "3-442-41158-0", and only the
    // hyphens remain to be removed.
    if (isbn.startsWith(QLatin1String("ISBN"), Qt::CaseInsensitive)) {
        qsizetype k = 4;
        while (k < isbn.size() &&
               (isbn.at(k) == QLatin1Char(' ') || isbn.at(k) == QLatin1Char(':')))
            ++k;
        isbn = isbn.sliced(k);
    }
    const qsizetype blank = isbn.indexOf(QLatin1Char(' '));
    if (blank >= 0)
        isbn.truncate(blank);
    isbn.remove(QLatin1Char('-'));
    // The check digit is not tested here, and a field holding only the prefix gives an empty ISBN.
    b.isbn = trimmed(isbn);
    return b;
}

} // namespace Mab
