#include "ValueFolding.h"

#include "TextCompare.h"

#include <QChar>

namespace ValueFolding {

namespace {

int digits(QStringView s, qsizetype from, qsizetype count)
{
    int v = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = s.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

} // namespace

QDate isoDatePrefix(QStringView s)
{
    if (s.size() < 10 ||
        (s.size() > 10 && s.at(10) != QLatin1Char(' ') && s.at(10) != QLatin1Char('T')))
        return {};
    if (s.at(4) != QLatin1Char('-') || s.at(7) != QLatin1Char('-'))
        return {};
    const int y = digits(s, 0, 4), m = digits(s, 5, 2), d = digits(s, 8, 2);
    if (y < 0 || m < 0 || d < 0 || !QDate::isValid(y, m, d))
        return {};
    return QDate(y, m, d);
}

// "d.M.yyyy" as the editors take it.
QDate germanDate(QStringView s)
{
    const auto parts = s.split(QLatin1Char('.'));
    if (parts.size() != 3 || parts[0].isEmpty() || parts[0].size() > 2 || parts[1].isEmpty() ||
        parts[1].size() > 2 || parts[2].size() != 4)
        return {};
    const int d = digits(parts[0], 0, parts[0].size());
    const int m = digits(parts[1], 0, parts[1].size());
    const int y = digits(parts[2], 0, 4);
    if (y < 0 || m < 0 || d < 0 || !QDate::isValid(y, m, d))
        return {};
    return QDate(y, m, d);
}

QString displayDate(const QString& stored)
{
    const QDate d = isoDatePrefix(stored);
    return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : stored;
}

// What a date field keeps for an assigned value: 'yyyy-mm-dd', Null for
// empty input, or the text as given when it is no date (post() refuses it).
QVariant storedDate(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return {};
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().isValid() ? QVariant(v.toDate().toString(Qt::ISODate)) : QVariant();
    if (v.typeId() == QMetaType::QDateTime) {
        const QDate d = v.toDateTime().date();
        return d.isValid() ? QVariant(d.toString(Qt::ISODate)) : QVariant();
    }
    const QString text = v.toString();
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    if (t.size() == 10 && isoDatePrefix(t).isValid())
        return t;
    const QDate g = germanDate(t);
    if (g.isValid())
        return g.toString(Qt::ISODate);
    return text;
}

// Appends TextCompare::fold() of the UTF-8 text as UTF-8. Folding works on
// single code points, so folding the bytes of each code point gives the same
// as folding the decoded text; broken UTF-8 takes the slow path, which turns
// it into U+FFFD as the grids show it.
void appendFoldedUtf8(QByteArray& out, const unsigned char* p, qsizetype n)
{
    const qsizetype begin = out.size();
    out.resize(begin + 4 * n); // a folded code point never needs more than 4 bytes
    auto* w = reinterpret_cast<unsigned char*>(out.data()) + begin;
    const unsigned char* end = p + n;
    const unsigned char* r = p;
    while (r < end) {
        const unsigned char b = *r;
        if (b < 0x80) {
            *w++ = (b >= 'A' && b <= 'Z') ? b + 32 : b;
            ++r;
            continue;
        }
        int extra;
        char32_t c;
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
            break;
        }
        if (end - r <= extra)
            break;
        bool ok = true;
        for (int i = 1; i <= extra; ++i) {
            ok = ok && (r[i] & 0xC0) == 0x80;
            c = (c << 6) | (r[i] & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode count as broken.
        static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || c < minimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            break;
        r += extra + 1;
        const char32_t f = QChar::toCaseFolded(c);
        if (f < 0x80) { // the Kelvin sign folds to "k"
            *w++ = (unsigned char)(f);
        } else if (f < 0x800) {
            *w++ = 0xC0 | (f >> 6);
            *w++ = 0x80 | (f & 0x3F);
        } else if (f < 0x10000) {
            *w++ = 0xE0 | (f >> 12);
            *w++ = 0x80 | ((f >> 6) & 0x3F);
            *w++ = 0x80 | (f & 0x3F);
        } else {
            *w++ = 0xF0 | (f >> 18);
            *w++ = 0x80 | ((f >> 12) & 0x3F);
            *w++ = 0x80 | ((f >> 6) & 0x3F);
            *w++ = 0x80 | (f & 0x3F);
        }
    }
    if (r < end) {
        out.resize(begin);
        out += TextCompare::fold(QString::fromUtf8(reinterpret_cast<const char*>(p), n)).toUtf8();
        return;
    }
    out.resize(w - reinterpret_cast<unsigned char*>(out.data()));
}

const QLocale& numberLocale()
{
    static const QLocale locale = [] {
        QLocale l(QLocale::German, QLocale::Germany);
        l.setNumberOptions(QLocale::OmitGroupSeparator);
        return l;
    }();
    return locale;
}

} // namespace ValueFolding
