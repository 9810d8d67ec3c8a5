/*
 * Builds SQL conditions that find a text whatever the case of its letters, by listing its
 * spellings. A table made on first use maps each folded letter to the letters that fold to it;
 * of() multiplies these out letter by letter, and inCondition() turns the result into marks and
 * bound values. equalCondition() chooses between that list and a compare under the collation.
 */
#include "FoldSpellings.h"

#include "Database.h"
#include "TextCompare.h"

#include <QVariant>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace FoldSpellings {
namespace {

char32_t foldOf(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return char32_t(QChar::toCaseFolded(c));
}

// The letters that fold to the same letter as `c`, `c` among them.
std::vector<char32_t> sameFold(char32_t c)
{
    // Built once: every letter of Unicode that folds to another one.
    static const auto classes = [] {
        std::unordered_map<char32_t, std::vector<char32_t>> byFold;
        for (char32_t x = 0; x <= 0x10FFFF; ++x) {
            if (x >= 0xD800 && x <= 0xDFFF)
                continue;
            const char32_t f = foldOf(x);
            // Only letters that change are entered here; the folded letter itself is added below,
            // once for each class. For "k" the class becomes K, the Kelvin sign U+212A and k.
            if (f != x)
                byFold[f].push_back(x);
        }
        for (auto& [f, members] : byFold)
            members.push_back(f);
        return byFold;
    }();
    const auto it = classes.find(foldOf(c));
    if (it != classes.end())
        return it->second;
    return {c};
}

} // namespace

QStringList of(const QString& text, int max)
{
    QStringList out{QString()};
    for (const char32_t c : text.toUcs4()) {
        const std::vector<char32_t> same = sameFold(c);
        // Tested before the list grows, so it never exceeds `max`. With 64, six letters of two
        // forms just fit (2^6 = 64); a seventh would make 128 and gives nothing.
        if (out.size() * qsizetype(same.size()) > max)
            return {};
        QStringList next;
        for (const QString& start : std::as_const(out)) {
            for (const char32_t x : same)
                next << start + QString::fromUcs4(&x, 1);
        }
        out = std::move(next);
    }
    return out;
}

// For "a1" this gives `column IN (?, ?)` and appends "A1" and "a1". Values go to the end of
// `binds`, so the condition must stand after the marks already bound.
QString inCondition(const QString& column, const QString& text, QVariantList& binds, int max)
{
    const QStringList spelled = of(text, max);
    if (spelled.isEmpty())
        return {};
    QStringList marks;
    for (const QString& s : spelled) {
        binds << s;
        marks << QStringLiteral("?");
    }
    return column + QStringLiteral(" IN (") + marks.join(QStringLiteral(", ")) +
           QStringLiteral(")");
}

QString equalCondition(const Database& db, const QString& column, const QString& text,
                       QVariantList& binds)
{
    if (!db.onServer()) {
        const QString in = inCondition(column, text, binds);
        if (!in.isEmpty())
            return in;
    }
    // inCondition() appends nothing when it gives up, so this is the only value added for the
    // single mark.
    binds << text;
    return column + QStringLiteral(" = ? COLLATE ") + QLatin1String(TextCompare::CollationName);
}

} // namespace FoldSpellings
