#pragma once

#include "RowStore.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

// The filter of a list on its loaded rows: which rows' cell of one column
// equals or contains a text, without regard to case, as the grids show the
// cells. Null cells never match.
//
// The shown text of the column is folded once over all rows (as UTF-8, each
// cell closed by a byte that UTF-8 never holds), so that one search runs
// over the whole column and no match spans two cells; it is kept for the
// next filter on the same column until the rows change (invalidate()).
class RowFilter
{
public:
    enum class Kind { Equals, Contains };

    // The shown text of a cell that is not plain text (numbers, dates).
    using ShownText = std::function<QString(RowStore::Row)>;

    void invalidate() { m_folded = {}; }

    // The positions in `rows` of the matching rows, in their order, into
    // `matches`. `plainText`: the column's text cells are shown as stored.
    void select(const RowStore& rows, int column, bool plainText, const ShownText& shown,
                const QString& text, Kind kind, std::vector<int>& matches);

    // Whether one row's cell matches, as select() would answer for it.
    static bool matches(const RowStore& rows, RowStore::Row row, int column, bool plainText,
                        const ShownText& shown, const QString& text, Kind kind);

private:
    struct FoldedColumn
    {
        int column = -1;
        QByteArray text;
        std::vector<qsizetype> start; // cell i is text[start[i], start[i+1] - 1)
        std::vector<bool> null;
    };
    void fold(const RowStore& rows, int column, bool plainText, const ShownText& shown);

    FoldedColumn m_folded;
};
