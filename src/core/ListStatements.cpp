#include "ListStatements.h"

#include "TextCompare.h"

bool sortColumnValid(std::span<const char* const> names, int column)
{
    return column >= 1 && column <= int(names.size());
}

QString sortedStatement(const QString& base, std::span<const char* const> names, SortState s)
{
    if (!sortColumnValid(names, s.column))
        return base + QLatin1Char(';');
    return base + QStringLiteral(" ORDER BY ") +
           QString::fromUtf8(names[s.column - 1]) + QStringLiteral(" COLLATE ") +
           QLatin1String(TextCompare::CollationName) +
           (s.descending ? QStringLiteral(" DESC;") : QStringLiteral(";"));
}
