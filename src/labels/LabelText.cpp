/*
 * Prepares the texts of a label and defines the order of book numbers. compareBookNumbers() cuts
 * both numbers into runs of digits and of other characters and compares them pair by pair;
 * inNumberRange() rests on it, so sorting and range tests agree.
 */
#include "LabelText.h"

#include <QFont>
#include <QFontMetricsF>

namespace LabelText {

QString fitted(const QString& text, const QFont& font, QPaintDevice* device, double width)
{
    const QFontMetricsF metrics(font, device);
    // simplified() turns line breaks and runs of blanks into single blanks, so the text stays on
    // one line.
    return metrics.elidedText(text.simplified(), Qt::ElideRight, width);
}

QString spineLetters(const QString& author, int letters)
{
    QString name = author.trimmed();
    const qsizetype comma = name.indexOf(QLatin1Char(','));
    if (comma >= 0) {
        name = name.left(comma).trimmed();
    } else {
        const qsizetype blank = name.lastIndexOf(QLatin1Char(' '));
        if (blank >= 0)
            name = name.mid(blank + 1);
    }
    QString out;
    for (const QChar c : std::as_const(name)) {
        if (!c.isLetter())
            continue;
        // "ß" becomes "SS", as capitals write it.
        out += QString(c).toUpper();
        if (out.size() >= letters)
            break;
    }
    // One "ß" adds two letters and can overshoot: "Maß" grows to "MASS" and is cut to "MAS".
    return out.left(letters);
}

namespace {

// The next run of digits or of other characters from `i`.
QStringView nextRun(const QString& s, qsizetype& i)
{
    // Needs `i` inside the text, and moves it behind the run.
    const qsizetype start = i;
    const bool digits = s.at(i).isDigit();
    while (i < s.size() && s.at(i).isDigit() == digits)
        ++i;
    return QStringView(s).mid(start, i - start);
}

// Compares digits as text, so long numbers cannot overflow: without leading zeros, the longer run
// is the larger number. One digit is kept, so "000" counts as "0".
int compareDigits(QStringView a, QStringView b)
{
    while (a.size() > 1 && a.front() == u'0')
        a = a.mid(1);
    while (b.size() > 1 && b.front() == u'0')
        b = b.mid(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

int compareBookNumbers(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        // Read before nextRun() moves both positions.
        const bool da = a.at(i).isDigit();
        const bool db = b.at(j).isDigit();
        const QStringView ra = nextRun(a, i);
        const QStringView rb = nextRun(b, j);
        // Where the kinds differ, digits come before other characters: "12" before "A1".
        int c;
        if (da && db)
            c = compareDigits(ra, rb);
        else if (da != db)
            c = da ? -1 : 1;
        else
            c = ra.compare(rb, Qt::CaseInsensitive);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

bool inNumberRange(const QString& number, const QString& first, const QString& last)
{
    return compareBookNumbers(number, first) >= 0 && compareBookNumbers(number, last) <= 0;
}

} // namespace LabelText
