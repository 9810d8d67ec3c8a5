/*
 * Counts a library's figures for one calendar year straight from the tables and lays them out as
 * German text rows. The settings file maps genre keys to media groups: writeGroups stores that
 * map, readGroups loads it, and compute takes it to fold the loans per genre into loans per group.
 * compute fills a Figures value, and rows and removalsText only format that value without touching
 * the database again. Nothing is kept between calls, so a later run over changed tables can give
 * other figures for the same year.
 */
#include "AnnualStatistics.h"

#include "Database.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "OptionalTables.h"
#include "SqlDialect.h"

#include <QLocale>
#include <QSqlQuery>

namespace {

// Every statement counts a set at once; the bounds of the year are bound
// as 'yyyy-mm-dd' text, which a file compares as its dates are stored and a
// server takes as dates. [start, end) is the year, end the next New Year's
// Day, so a loan of 31 December belongs to its year whatever time of day a
// value carries.
constexpr char SqlStockBefore[] =
    "SELECT count(*) FROM Objekte WHERE Erfassungsdatum IS NULL OR Erfassungsdatum < ?;";
// The books removed on the day or later that were recorded before it.
constexpr char SqlRemovedLater[] =
    "SELECT count(*) FROM Abgaenge WHERE (Erfassungsdatum IS NULL OR Erfassungsdatum < ?) "
    "AND Abgangsdatum >= ?;";
constexpr char SqlRemovals[] =
    "SELECT count(*) FROM Abgaenge WHERE Abgangsdatum >= ? AND Abgangsdatum < ?;";
// The removed books recorded in the year: new books of their year still.
constexpr char SqlNewRemoved[] =
    "SELECT count(*) FROM Abgaenge WHERE Erfassungsdatum >= ? AND Erfassungsdatum < ?;";
// min() over an empty table yields one row holding Null, which compute takes as "no removal yet".
constexpr char SqlFirstRemoval[] = "SELECT min(Abgangsdatum) FROM Abgaenge;";
constexpr char SqlNewBooks[] =
    "SELECT count(*) FROM Objekte WHERE Erfassungsdatum >= ? AND Erfassungsdatum < ?;";
// count(PersonenID) skips Null, so the first column minus the second gives the loans without a
// person; the DISTINCT count skips them too.
constexpr char SqlLoans[] =
    "SELECT count(*), count(PersonenID), count(DISTINCT PersonenID) FROM Transaktionen "
    "WHERE TransaktDatum >= ? AND TransaktDatum < ?;";
// The borrowers of the year without any loan before it: each one looked up
// by the index of the person's loans.
constexpr char SqlNewBorrowers[] =
    "SELECT count(*) FROM (SELECT DISTINCT PersonenID FROM Transaktionen "
    "WHERE TransaktDatum >= ? AND TransaktDatum < ? AND PersonenID IS NOT NULL) AS Jahr "
    "WHERE NOT EXISTS (SELECT 1 FROM Transaktionen AS Frueher "
    "WHERE Frueher.PersonenID = Jahr.PersonenID AND Frueher.TransaktDatum < ?);";
// The month expression differs by database, so it comes from the dialect, and GROUP BY 1 groups by
// it without spelling it again. A month without loans yields no row.
QString loansPerMonthStatement(const SqlDialect& d)
{
    return QStringLiteral("SELECT ") + d.monthOf(QStringLiteral("TransaktDatum")) +
           QStringLiteral(", count(*) FROM Transaktionen "
                          "WHERE TransaktDatum >= ? AND TransaktDatum < ? GROUP BY 1;");
}
// Per genre of the lent book; a loan whose book is gone has no genre and
// is told apart by its missing book row. The books of that group are the
// removed books with loans in the year.
constexpr char SqlLoansPerGenre[] =
    "SELECT O.Genre, CASE WHEN O.ObjektID IS NULL THEN 1 ELSE 0 END, count(*), "
    "count(DISTINCT T.ObjektID) "
    "FROM Transaktionen AS T LEFT JOIN Objekte AS O ON O.ObjektID = T.ObjektID "
    "WHERE T.TransaktDatum >= ? AND T.TransaktDatum < ? "
    "GROUP BY O.Genre, CASE WHEN O.ObjektID IS NULL THEN 1 ELSE 0 END;";
constexpr char SqlGenres[] = "SELECT ID, GenreText FROM Genre;";

QString dayText(int year, int month, int day)
{
    // The zero padding makes text order equal date order: 2024, 1, 1 gives "2024-01-01", which
    // sorts before "2024-10-01".
    return QString::asprintf("%04d-%02d-%02d", year, month, day);
}

qlonglong count(Database& db, const char* sql, const QVariantList& binds)
{
    return db.scalar(QString::fromLatin1(sql), binds).toLongLong();
}

QString number(qlonglong n)
{
    // Groups thousands the German way, 1234 becoming "1.234"; the result is for display, not for
    // calculating on.
    return QLocale(QLocale::German).toString(n);
}

} // namespace

namespace AnnualStatistics {

QStringList standardGroups()
{
    // The order here is the order of the groups in the finished statistics, because compute starts
    // its list with these names.
    return {QStringLiteral("Sachliteratur"),
            QStringLiteral("Schöne Literatur"),
            QStringLiteral("Kinder- und Jugendliteratur"),
            QStringLiteral("Zeitschriften"),
            QStringLiteral("Non-Book-Medien"),
            QStringLiteral("Sonstige Medien")};
}

QString unassignedGroup()
{
    return QStringLiteral("ohne Mediengruppe");
}

QString removedBookGroup()
{
    return QStringLiteral("Buch nicht mehr im Bestand");
}

QList<QPair<int, QString>> genres(Database& db)
{
    QList<QPair<int, QString>> out;
    QSqlQuery q = db.query(QString::fromLatin1(SqlGenres));
    while (q.next())
        out.append({q.value(0).toInt(), q.value(1).toString()});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        // Sorted here rather than in SQL so that the texts follow the user's locale; equal texts
        // fall back to the key, which keeps their order the same on each call.
        const int c = QString::localeAwareCompare(a.second, b.second);
        return c != 0 ? c < 0 : a.first < b.first;
    });
    return out;
}

QMap<int, QString> readGroups(const IniFile& ini, const QList<int>& genreKeys)
{
    const IniDocument doc = ini.read();
    const QString section = QLatin1String(IniKeys::Jahresstatistik);
    QMap<int, QString> out;
    // Only the keys passed in are looked up, so an entry for a genre that is not among them stays
    // out of the map.
    for (int key : genreKeys) {
        const QString group = doc.readString(section, QLatin1String(IniKeys::JahresstatistikGenre) +
                                                          QString::number(key))
                                  .trimmed();
        if (!group.isEmpty())
            out.insert(key, group);
    }
    return out;
}

bool writeGroups(const IniFile& ini, const QMap<int, QString>& groups, QString* error)
{
    return ini.update(
        [&](IniDocument& doc) {
            const QString section = QLatin1String(IniKeys::Jahresstatistik);
            // The section is rebuilt from nothing: without this, a genre whose group was cleared
            // would keep its old entry. Whatever the map lacks is therefore gone after saving.
            doc.eraseSection(section);
            for (auto it = groups.cbegin(); it != groups.cend(); ++it)
                if (!it.value().trimmed().isEmpty())
                    doc.writeString(section,
                                    QLatin1String(IniKeys::JahresstatistikGenre) +
                                        QString::number(it.key()),
                                    it.value().trimmed());
        },
        error);
}

double Figures::turnover() const
{
    // The cast keeps the fraction: 300 loans on 400 books give 0.75, where whole-number division
    // would give 0.
    return stockAtEnd > 0 ? double(loans) / double(stockAtEnd) : 0.0;
}

Figures compute(Database& db, int year, const QMap<int, QString>& genreGroups)
{
    Figures f;
    f.year = year;
    const QString start = dayText(year, 1, 1);
    // The exclusive end is also the next year's start, so the stock at the end of one year and at
    // the start of the next come from the same count.
    const QString end = dayText(year + 1, 1, 1);
    const QVariantList yearBounds{start, end};

    f.stockAtStart = count(db, SqlStockBefore, {start});
    f.stockAtEnd = count(db, SqlStockBefore, {end});
    f.newBooks = count(db, SqlNewBooks, yearBounds);
    // The removals table may be absent, and the statements on it would then fail; the stock and
    // new books then rest on the catalogue alone.
    f.removalsRecorded = OptionalTables::exists(db, OptionalTables::Abgaenge);
    if (f.removalsRecorded) {
        // Adds back books that have left since. One recorded in 2019 and removed on 2023-05-10
        // counts, for 2023, in the stock at the start but not at the end, and once among the
        // removals.
        f.stockAtStart += count(db, SqlRemovedLater, {start, start});
        f.stockAtEnd += count(db, SqlRemovedLater, {end, end});
        f.newBooks += count(db, SqlNewRemoved, yearBounds);
        f.removals = count(db, SqlRemovals, yearBounds);
        const QVariant first = db.scalar(QString::fromLatin1(SqlFirstRemoval));
        // Cutting to ten characters drops a time of day, which the date parser would otherwise
        // stumble over.
        if (!first.isNull())
            f.removalsSince = QDate::fromString(first.toString().left(10), Qt::ISODate);
    }
    {
        QSqlQuery q = db.query(QString::fromLatin1(SqlLoans), yearBounds);
        if (q.next()) {
            f.loans = q.value(0).toLongLong();
            f.anonymisedLoans = f.loans - q.value(1).toLongLong();
            f.activeBorrowers = q.value(2).toLongLong();
        }
    }
    // The third bind is the start again: a person with any loan before that day is not new,
    // however many loans follow in the year.
    f.newBorrowers = count(db, SqlNewBorrowers, {start, end, start});

    // Twelve zeros up front, so that months the query leaves out still show 0.
    f.loansPerMonth = QList<qlonglong>(12, 0);
    {
        QSqlQuery q = db.query(loansPerMonthStatement(SqlDialect::of(db)), yearBounds);
        while (q.next()) {
            const int month = q.value(0).toInt();
            // Guards the list index; a month that cannot be read converts to 0 and is passed over.
            if (month >= 1 && month <= 12)
                f.loansPerMonth[month - 1] += q.value(1).toLongLong();
        }
    }

    // The groups in the order of the standard list, then the library's own
    // names, then the two that stand for no group.
    QMap<QString, qlonglong> perGroup;
    {
        QSqlQuery q = db.query(QString::fromLatin1(SqlLoansPerGenre), yearBounds);
        while (q.next()) {
            QString group;
            // Must be tested before the genre: a missing book row also has a Null genre and would
            // otherwise land among the books without a group.
            if (q.value(1).toInt() == 1) {
                group = removedBookGroup();
                f.removedBooksWithLoans += q.value(3).toLongLong();
            } else if (q.isNull(0) || !genreGroups.contains(q.value(0).toInt()))
                group = unassignedGroup();
            else
                group = genreGroups.value(q.value(0).toInt());
            // Adds up, since several genres may share one media group.
            perGroup[group] += q.value(2).toLongLong();
        }
    }
    // The library's own names follow in the order of their genre keys, each once, as names already
    // listed are skipped.
    QStringList order = standardGroups();
    for (const QString& g : genreGroups)
        if (!order.contains(g))
            order << g;
    order << unassignedGroup() << removedBookGroup();
    for (const QString& g : order) {
        // Standard groups and groups assigned to a genre are listed even with 0 loans; the two
        // closing ones appear only when loans fell to them.
        const bool always = standardGroups().contains(g) || genreGroups.values().contains(g);
        if (perGroup.contains(g) || always)
            f.loansPerGroup.append({g, perGroup.value(g)});
    }
    return f;
}

QString removalsText(const Figures& f)
{
    // The tests build on each other: the start date is looked at only once the table is known to
    // exist and to hold a removal.
    if (!f.removalsRecorded)
        return QStringLiteral("nicht erfasst");
    if (!f.removalsSince.isValid())
        return QStringLiteral("bisher keine erfasst");
    const QString since = f.removalsSince.toString(QStringLiteral("dd.MM.yyyy"));
    if (f.year < f.removalsSince.year())
        return QStringLiteral("nicht erfasst (erfasst seit %1)").arg(since);
    // Marks a year covered only in part: 4 removals with the first on 15 March 2023 read "4
    // (erfasst seit 15.03.2023)" for 2023. A first removal on 1 January leaves the plain count.
    if (f.year == f.removalsSince.year() && f.removalsSince != QDate(f.year, 1, 1))
        return QStringLiteral("%1 (erfasst seit %2)").arg(number(f.removals), since);
    return number(f.removals);
}

QString monthName(int month)
{
    static const char* const Names[] = {"Januar",    "Februar", "März",     "April",
                                        "Mai",       "Juni",    "Juli",     "August",
                                        "September", "Oktober", "November", "Dezember"};
    // Decoded as UTF-8 because of the umlaut in "März"; a month outside 1 to 12 gives an empty
    // text.
    return month >= 1 && month <= 12 ? QString::fromUtf8(Names[month - 1]) : QString();
}

QList<QStringList> rows(const Figures& f)
{
    // Plain conversion, as number() would write the year 2024 as "2.024".
    const QString y = QString::number(f.year);
    QList<QStringList> out;
    out << QStringList{QStringLiteral("Kennzahl"), QStringLiteral("Wert")};
    out << QStringList{QStringLiteral("Bestand am 1.1.") + y, number(f.stockAtStart)};
    out << QStringList{QStringLiteral("Bestand am 31.12.") + y, number(f.stockAtEnd)};
    out << QStringList{QStringLiteral("Zugänge (nach Erfassungsdatum)"), number(f.newBooks)};
    out << QStringList{QStringLiteral("Abgänge"), removalsText(f)};
    out << QStringList{QStringLiteral("Bücher mit Ausleihen im Jahr, nicht mehr im Bestand"),
                       number(f.removedBooksWithLoans)};
    out << QStringList{QStringLiteral("Entleihungen"), number(f.loans)};
    out << QStringList{QStringLiteral("davon anonymisiert"), number(f.anonymisedLoans)};
    // value() answers 0 past the end of the list, so Figures that were never computed still give
    // twelve month rows.
    for (int m = 1; m <= 12; ++m)
        out << QStringList{QStringLiteral("Entleihungen ") + monthName(m),
                           number(f.loansPerMonth.value(m - 1))};
    for (const auto& g : f.loansPerGroup)
        out << QStringList{QStringLiteral("Entleihungen ") + g.first, number(g.second)};
    out << QStringList{QStringLiteral("Aktive Entleiher"), number(f.activeBorrowers)};
    out << QStringList{QStringLiteral("Neue Entleiher (erste Ausleihe im Jahr)"),
                       number(f.newBorrowers)};
    out << QStringList{QStringLiteral("Umsatz (Entleihungen je Buch des Bestands)"),
                       QLocale(QLocale::German).toString(f.turnover(), 'f', 2)};
    return out;
}

} // namespace AnnualStatistics
