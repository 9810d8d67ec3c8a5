/*
 * Turns the fixed list statements and a grid's sort state into SQL. Both builders number columns
 * from 1, take the list's key from its array of sort names and use one table of names to decide
 * which columns go without the collation. One appends the ORDER BY clause to a statement; the
 * other cuts the statement at its FROM and puts new column lists and conditions around the rest.
 * An unusable column leaves the first with an unsorted statement and the second with no result.
 */
#include "ListStatements.h"

#include "TextCompare.h"

#include <algorithm>
#include <cstring>

bool sortColumnValid(std::span<const char* const> names, int column)
{
    return column >= 1 && column <= int(names.size());
}

// Lists are told apart by the address of their name array, not its contents, so a copied array has
// no key and a new list needs an entry here.
const char* ListStatements::keyOf(std::span<const char* const> names)
{
    if (names.data() == SortObjekte.data() || names.data() == SortObjekteAnzeigen.data())
        return "ObjektID";
    if (names.data() == SortPersonen.data() || names.data() == SortPersonenAnzeige.data())
        return "PersonenID";
    if (names.data() == SortObjekteRueck.data())
        return "o.ObjektID";
    return nullptr;
}

QString sortedStatement(const QString& base, std::span<const char* const> names, SortState s,
                        bool onServer)
{
    if (!sortColumnValid(names, s.column))
        return base + QLatin1Char(';');
    const char* name = names[s.column - 1];
    // Rows of equal sort values stand in the order of their keys.
    const char* key = ListStatements::keyOf(names);
    // A list sorted by its key needs no tie-breaker: column 1 of SortPersonen is PersonenID
    // itself, so nothing is added.
    const QString ties =
        key && qstrcmp(key, name) != 0 ? QStringLiteral(", ") + QLatin1String(key) : QString();
    if (!onServer)
        return base + QStringLiteral(" ORDER BY ") + QString::fromUtf8(name) +
               QStringLiteral(" COLLATE ") + QLatin1String(TextCompare::CollationName) +
               (s.descending ? QStringLiteral(" DESC") : QString()) + ties + QLatin1Char(';');
    // Names are compared whole, prefix included, which is why ObjektID and o.ObjektID each need an
    // entry of their own.
    const bool text = std::none_of(ListStatements::SortWithoutCollation.begin(),
                                   ListStatements::SortWithoutCollation.end(),
                                   [&](const char* n) { return qstrcmp(n, name) == 0; });
    // PostgreSQL by default puts Null last when ascending and first when descending, so both
    // directions must spell out the opposite.
    return base + QStringLiteral(" ORDER BY ") + QString::fromUtf8(name) +
           (text ? QStringLiteral(" COLLATE ") + QLatin1String(TextCompare::CollationName)
                 : QString()) +
           (s.descending ? QStringLiteral(" DESC NULLS LAST") : QStringLiteral(" NULLS FIRST")) +
           ties + QLatin1Char(';');
}

std::optional<SortedKeys::Query> keyOrderOf(const QString& base, std::span<const char* const> names,
                                            SortState s)
{
    const char* key = ListStatements::keyOf(names);
    // A key with a table prefix, as in SortObjekteRueck, is declined too; the null test must
    // precede strchr.
    if (!key || !sortColumnValid(names, s.column) || std::strchr(key, '.'))
        return std::nullopt;
    // The statements are the fixed texts above: "SELECT <columns> FROM <table>
    // ...", the key and the sort names plain names of their tables.
    const qsizetype from = base.indexOf(QLatin1String(" FROM "), 0, Qt::CaseInsensitive);
    if (from < 0)
        return std::nullopt;
    const QString rest = base.mid(from);
    // Skips the six characters of " FROM " and takes the next word: " FROM Objekte AS o INNER"
    // gives Objekte.
    const QString table = rest.mid(6).section(QLatin1Char(' '), 0, 0);
    const QString k = QLatin1String(key);
    SortedKeys::Query q;
    // Personen with column 4 gives "SELECT PersonenID, Nachname from PERSONEN WHERE PersonenID
    // BETWEEN ? AND ?;". The condition goes at the very end, so the base may carry no semicolon or
    // ORDER BY.
    q.range =
        QStringLiteral("SELECT ") + k + QStringLiteral(", ") +
        QString::fromUtf8(names[s.column - 1]) + rest +
        (rest.contains(QLatin1String(" WHERE "), Qt::CaseInsensitive) ? QStringLiteral(" AND ")
                                                                      : QStringLiteral(" WHERE ")) +
        k + QStringLiteral(" BETWEEN ? AND ?;");
    q.bounds = SortedKeys::boundsOf(table, k);
    q.descending = s.descending;
    // A server orders a book list in parts read side by side (the book
    // lists' table is the first of their statements, as "o"), text under
    // the collation.
    const QString name = QString::fromUtf8(names[s.column - 1]);
    const bool text = std::none_of(ListStatements::SortWithoutCollation.begin(),
                                   ListStatements::SortWithoutCollation.end(),
                                   [&](const char* n) { return name == QLatin1String(n); });
    const QLatin1String books(" FROM Objekte AS o");
    // The end or a space must follow the alias, so that a longer alias beginning with "o" does not
    // match.
    if (k == QLatin1String("ObjektID") && rest.startsWith(books) &&
        (rest.size() == books.size() || rest.at(books.size()) == QLatin1Char(' '))) {
        const QString value =
            text ? name + QStringLiteral(" COLLATE ") + QLatin1String(TextCompare::CollationName)
                 : name;
        // The bracket opened here is closed by `order` or `values`; it keeps the OR in `below`
        // from escaping the list's own WHERE condition.
        const QString where =
            rest.contains(QLatin1String(" WHERE "), Qt::CaseInsensitive) ? QStringLiteral(" AND (")
                                                                         : QStringLiteral(" WHERE (");
        const QString order = QStringLiteral(") ORDER BY ") + value +
                              (s.descending ? QStringLiteral(" DESC NULLS LAST, ")
                                            : QStringLiteral(" NULLS FIRST, ")) +
                              k + QLatin1Char(';');
        const QString values = rest.mid(books.size()) + where + name +
                               QStringLiteral(" IS NOT NULL) ORDER BY ") + value +
                               QLatin1Char(';');
        // TABLESAMPLE must stand directly after the table's alias, before the joins. Sampling
        // about one percent of the pages may yield no row of a small table; `sampleAll` reads
        // every value instead. Both sort ascending, whatever the list's direction.
        q.sample = QStringLiteral("SELECT ") + name + QLatin1String(books) +
                   QStringLiteral(" TABLESAMPLE SYSTEM (1)") + values;
        q.sampleAll = QStringLiteral("SELECT ") + name + QLatin1String(books) + values;
        const QString head = QStringLiteral("SELECT ") + k + rest + where;
        // Null rows belong to this part alone, since comparisons with Null never hold in the other
        // two. With the same ascending limits bound, the parts meet without overlap: a value equal
        // to a limit falls in the part above it.
        q.below = head + name + QStringLiteral(" IS NULL OR ") + value + QStringLiteral(" < ?") +
                  order;
        q.between = head + value + QStringLiteral(" >= ? AND ") + value + QStringLiteral(" < ?") +
                    order;
        q.from = head + value + QStringLiteral(" >= ?") + order;
    }
    return q;
}
