#include "TextCompare.h"

#include <QChar>

#include <array>
#include <mutex>

namespace TextCompare {
namespace {

// Per code point: the case-folded letter and its base letter without accents.
// The base of "ß" is "ss", the only letter that expands.
struct Keys
{
    char32_t folded;
    char32_t base1;
    char32_t base2; // 0 unless the base is two letters
};

constexpr char32_t TableSize = 0x0250; // Latin-1, Latin Extended-A and -B

char32_t foldOf(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return QChar::toCaseFolded(c);
}

Keys computeKeys(char32_t c)
{
    const char32_t f = foldOf(c);
    if (f == U'ß')
        return {f, U's', U's'};
    char32_t base = f;
    if (f >= 0x80 && f <= 0xFFFF) {
        const QChar qc(static_cast<char16_t>(f));
        if (qc.decompositionTag() == QChar::Canonical) {
            const QString d = qc.decomposition();
            if (!d.isEmpty())
                base = foldOf(d.at(0).unicode());
        }
    }
    return {f, base, 0};
}

const std::array<Keys, TableSize>& latinTable()
{
    static std::array<Keys, TableSize> table;
    static std::once_flag once;
    std::call_once(once, [] {
        for (char32_t c = 0; c < TableSize; ++c)
            table[c] = computeKeys(c);
    });
    return table;
}

Keys keysOf(char32_t c)
{
    if (c < TableSize)
        return latinTable()[c];
    return computeKeys(c);
}

// Decodes UTF-8 leniently: a broken sequence yields U+FFFD for its first byte,
// so every input has a defined order.
struct Utf8Reader
{
    const unsigned char* p;
    const unsigned char* end;

    bool atEnd() const { return p >= end; }

    char32_t next()
    {
        const unsigned char b = *p++;
        if (b < 0x80)
            return b;
        int extra = 0;
        char32_t c = 0;
        if ((b & 0xE0) == 0xC0) {
            extra = 1;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            c = b & 0x07;
        } else {
            return 0xFFFD;
        }
        if (end - p < extra)
            return 0xFFFD;
        for (int i = 0; i < extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return 0xFFFD;
            c = (c << 6) | (p[i] & 0x3F);
        }
        p += extra;
        return c;
    }
};

struct Utf16Reader
{
    const QChar* p;
    const QChar* end;

    bool atEnd() const { return p >= end; }

    char32_t next()
    {
        const char16_t u = (p++)->unicode();
        if (QChar::isHighSurrogate(u) && p < end && p->isLowSurrogate())
            return QChar::surrogateToUcs4(u, (p++)->unicode());
        return u;
    }
};

// Walks the base letters of a text, expanding "ß" to "ss".
template <typename Reader> struct BaseStream
{
    Reader r;
    char32_t pending = 0;

    bool atEnd() const { return pending == 0 && r.atEnd(); }

    char32_t next()
    {
        if (pending) {
            const char32_t c = pending;
            pending = 0;
            return c;
        }
        const Keys k = keysOf(r.next());
        pending = k.base2;
        return k.base1;
    }
};

template <typename Reader> int compareWith(Reader a, Reader b)
{
    BaseStream<Reader> pa{a}, pb{b};
    while (!pa.atEnd() && !pb.atEnd()) {
        const char32_t x = pa.next(), y = pb.next();
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (!pa.atEnd())
        return 1;
    if (!pb.atEnd())
        return -1;
    // Same letters: the accents decide, so unequal folded texts never tie.
    while (!a.atEnd() && !b.atEnd()) {
        const char32_t x = foldOf(a.next()), y = foldOf(b.next());
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (!a.atEnd())
        return 1;
    if (!b.atEnd())
        return -1;
    return 0;
}

} // namespace

int compare(QStringView a, QStringView b)
{
    return compareWith(Utf16Reader{a.data(), a.data() + a.size()},
                       Utf16Reader{b.data(), b.data() + b.size()});
}

int compareUtf8(const char* a, qsizetype na, const char* b, qsizetype nb)
{
    const auto* ua = reinterpret_cast<const unsigned char*>(a);
    const auto* ub = reinterpret_cast<const unsigned char*>(b);
    // Sorting a large list calls this millions of times, mostly on ASCII.
    // A common prefix that is equal without regard to case is equal on both
    // levels of the order, and the first differing ASCII pair decides both.
    qsizetype i = 0;
    const qsizetype n = na < nb ? na : nb;
    for (; i < n; ++i) {
        const unsigned char x = ua[i], y = ub[i];
        if ((x | y) & 0x80)
            break;
        const unsigned char lx = (x >= 'A' && x <= 'Z') ? x + 32 : x;
        const unsigned char ly = (y >= 'A' && y <= 'Z') ? y + 32 : y;
        if (lx != ly)
            return lx < ly ? -1 : 1;
    }
    if (i == n && i == na && i == nb)
        return 0;
    if (i == n && !((i < na ? ua[i] : 0) & 0x80) && !((i < nb ? ub[i] : 0) & 0x80))
        return na < nb ? -1 : 1;
    return compareWith(Utf8Reader{ua + i, ua + na}, Utf8Reader{ub + i, ub + nb});
}

bool equal(QStringView a, QStringView b)
{
    return compare(a, b) == 0;
}

QString fold(QStringView s)
{
    QString out;
    out.reserve(s.size());
    Utf16Reader r{s.data(), s.data() + s.size()};
    while (!r.atEnd()) {
        const char32_t f = foldOf(r.next());
        if (f > 0xFFFF) {
            out.append(QChar(QChar::highSurrogate(f)));
            out.append(QChar(QChar::lowSurrogate(f)));
        } else {
            out.append(QChar(static_cast<char16_t>(f)));
        }
    }
    return out;
}

quint64 foldedHashUtf8(const char* s, qsizetype n)
{
    quint64 h = 1469598103934665603ULL; // FNV-1a over the folded letters
    Utf8Reader r{reinterpret_cast<const unsigned char*>(s),
                 reinterpret_cast<const unsigned char*>(s) + n};
    while (!r.atEnd()) {
        h ^= foldOf(r.next());
        h *= 1099511628211ULL;
    }
    return h;
}

namespace {

// A code point plus one in UTF-8's bit pattern: the bytes keep the order of
// the code points and are never 0, which ends the first level of a key.
char* putKeyLetter(char* out, char32_t c)
{
    const quint32 v = quint32(c) + 1;
    if (v < 0x80) {
        *out++ = char(v);
    } else if (v < 0x800) {
        *out++ = char(0xC0 | (v >> 6));
        *out++ = char(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
        *out++ = char(0xE0 | (v >> 12));
        *out++ = char(0x80 | ((v >> 6) & 0x3F));
        *out++ = char(0x80 | (v & 0x3F));
    } else {
        *out++ = char(0xF0 | (v >> 18));
        *out++ = char(0x80 | ((v >> 12) & 0x3F));
        *out++ = char(0x80 | ((v >> 6) & 0x3F));
        *out++ = char(0x80 | (v & 0x3F));
    }
    return out;
}

} // namespace

void appendSortKeyUtf8(QByteArray& out, const char* s, qsizetype n)
{
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    const qsizetype before = out.size();
    // Each byte is at most one letter, "ß" two on the first level, and a
    // letter takes at most 4 bytes of the key.
    out.resize(before + 12 * n + 1);
    char* p = out.data() + before;
    qsizetype ascii = 0;
    while (ascii < n && u[ascii] < 0x80)
        ++ascii;
    if (ascii == n) {
        // ASCII alone: both levels are the letters in lower case.
        for (qsizetype i = 0; i < n; ++i)
            *p++ = char(((u[i] >= 'A' && u[i] <= 'Z') ? u[i] + 32 : u[i]) + 1);
        *p++ = 0;
        for (qsizetype i = 0; i < n; ++i)
            *p++ = char(((u[i] >= 'A' && u[i] <= 'Z') ? u[i] + 32 : u[i]) + 1);
    } else {
        BaseStream<Utf8Reader> base{Utf8Reader{u, u + n}};
        while (!base.atEnd())
            p = putKeyLetter(p, base.next());
        *p++ = 0;
        Utf8Reader folded{u, u + n};
        while (!folded.atEnd())
            p = putKeyLetter(p, foldOf(folded.next()));
    }
    out.resize(p - out.constData());
}

} // namespace TextCompare
