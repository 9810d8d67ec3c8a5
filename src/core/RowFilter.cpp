/*
 * Answers a filter in two ways: select() searches a whole column folded into one buffer, while
 * matches() folds a single cell and leaves that buffer alone. select() calls fold() only when the
 * column index or the row count differs from what m_folded holds. A replaced row changes neither,
 * so invalidate() has to be called after such a change. Cells are folded by ValueFolding and the
 * wanted text by TextCompare, and the results are compared byte by byte, so both must fold alike.
 */
#include "RowFilter.h"

#include "TextCompare.h"
#include "ValueFolding.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Closes each cell of a folded column: a byte that UTF-8 never holds, so a
// folded search text can never match across two cells.
constexpr char CellSeparator = char(0xFF);

} // namespace

// Builds the buffer and the offsets into it. Three cells that fold to "ab", Null and "c" give a,
// b, separator, separator, c, separator, with start = 0, 3, 4, 6 and null set for row 1.
void RowFilter::fold(const RowStore& rows, int column, bool plainText, const ShownText& shown)
{
    const std::size_t n = rows.size();
    // The previous column's buffer is reused: its pages are already mapped.
    QByteArray text = std::move(m_folded.text);
    text.resize(0);
    m_folded = {};
    m_folded.column = column;
    m_folded.start.resize(n + 1);
    m_folded.null.assign(n, false);

    for (std::size_t i = 0; i < n; ++i) {
        m_folded.start[i] = text.size();
        const RowStore::Row r = rows.at(i);
        const RowStore::View c = rows.view(r, column);
        if (c.type == RowStore::Null) {
            m_folded.null[i] = true;
        } else if (c.type == RowStore::Text && plainText) {
            ValueFolding::appendFoldedUtf8(text, c.data, qsizetype(c.size));
        } else {
            const QByteArray s = shown(r).toUtf8();
            ValueFolding::appendFoldedUtf8(
                text, reinterpret_cast<const unsigned char*>(s.constData()), s.size());
        }
        // Null cells are closed as well, so each cell ends at start[i + 1] - 1.
        text += CellSeparator;
    }
    // One entry past the last row, so the last cell's end is found like any other.
    m_folded.start[n] = text.size();
    m_folded.text = std::move(text);
}

void RowFilter::select(const RowStore& rows, int column, bool plainText, const ShownText& shown,
                       const QString& wantedText, Kind kind, std::vector<int>& matches)
{
    matches.clear();
    if (m_folded.column != column || m_folded.null.size() != rows.size())
        fold(rows, column, plainText, shown);

    const QByteArray needle = TextCompare::fold(wantedText).toUtf8();
    const QByteArray& hay = m_folded.text;
    const auto& start = m_folded.start;
    const std::size_t n = rows.size();
    if (kind == Kind::Equals) {
        for (std::size_t i = 0; i < n; ++i) {
            // The 1 taken off is the separator. A null cell also has length 0, so only the null
            // flag keeps it from equalling an empty text.
            const qsizetype len = start[i + 1] - 1 - start[i];
            if (!m_folded.null[i] && len == needle.size() &&
                std::memcmp(hay.constData() + start[i], needle.constData(), std::size_t(len)) == 0)
                matches.push_back(int(i));
        }
        return;
    }
    // An empty text is contained in every cell that is not null. The search below could not tell,
    // since it would also find it in null cells.
    if (needle.isEmpty()) {
        for (std::size_t i = 0; i < n; ++i) {
            if (!m_folded.null[i])
                matches.push_back(int(i));
        }
        return;
    }
    const std::string_view haystack(hay.constData(), std::size_t(hay.size()));
    const std::string_view wanted(needle.constData(), std::size_t(needle.size()));
    std::size_t pos = 0;
    std::size_t row = 0;
    while (row < n && (pos = haystack.find(wanted, pos)) != std::string_view::npos) {
        // Finds the cell that holds the hit: the last one starting at or before pos. With start =
        // 0, 3, 4, 6 and a hit at 4, upper_bound stops at the 6, index 3, and one less is row 2.
        // Searching from the current row is enough because hits only move forward.
        row = std::size_t(
                  std::upper_bound(start.begin() + qsizetype(row), start.end(), qsizetype(pos)) -
                  start.begin()) -
              1;
        if (row >= n)
            break;
        matches.push_back(int(row));
        pos = std::size_t(start[row + 1]); // one hit is enough; on with the next cell
        ++row;
    }
}

bool RowFilter::matches(const RowStore& rows, RowStore::Row row, int column, bool plainText,
                        const ShownText& shown, const QString& wantedText, Kind kind)
{
    const RowStore::View c = rows.view(row, column);
    if (c.type == RowStore::Null)
        return false;
    QByteArray folded;
    if (c.type == RowStore::Text && plainText) {
        ValueFolding::appendFoldedUtf8(folded, c.data, qsizetype(c.size));
    } else {
        const QByteArray s = shown(row).toUtf8();
        ValueFolding::appendFoldedUtf8(
            folded, reinterpret_cast<const unsigned char*>(s.constData()), s.size());
    }
    const QByteArray needle = TextCompare::fold(wantedText).toUtf8();
    // An empty text is contained in any folded cell, so Contains accepts each row that is not null
    // here, as select() does.
    return kind == Kind::Equals ? folded == needle : folded.contains(needle);
}
