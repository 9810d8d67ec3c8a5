/*
 * Builds the final SQL text of a list from its base statement and sort state, with separate forms
 * for a database file and a server.
 */
#include "ListStatements.h"

#include "TextCompare.h"

#include <algorithm>

// Columns count from 1: with nine names, 1 to 9 pass and 0 or 10 do not. sortedStatement() relies
// on this before it indexes names[column - 1].
bool sortColumnValid(std::span<const char* const> names, int column)
{
    return column >= 1 && column <= int(names.size());
}

QString sortedStatement(const QString& base, std::span<const char* const> names, SortState s,
                        bool onServer)
{
    if (!sortColumnValid(names, s.column))
        return base + QLatin1Char(';');
    const char* name = names[s.column - 1];
    if (!onServer)
        return base + QStringLiteral(" ORDER BY ") + QString::fromUtf8(name) +
               QStringLiteral(" COLLATE ") + QLatin1String(TextCompare::CollationName) +
               (s.descending ? QStringLiteral(" DESC;") : QStringLiteral(";"));
    // Names are compared exactly, so "ObjektID" and "o.ObjektID" each need their own entry.
    const bool text = std::none_of(ListStatements::SortWithoutCollation.begin(),
                                   ListStatements::SortWithoutCollation.end(),
                                   [&](const char* n) { return qstrcmp(n, name) == 0; });
    return base + QStringLiteral(" ORDER BY ") + QString::fromUtf8(name) +
           (text ? QStringLiteral(" COLLATE ") + QLatin1String(TextCompare::CollationName)
                 : QString()) +
           (s.descending ? QStringLiteral(" DESC NULLS LAST;") : QStringLiteral(" NULLS FIRST;"));
}
