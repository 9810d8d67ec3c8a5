// lesarie-bench-year: how long the annual statistics and the data protection
// runs take on a large library.
//
//   lesarie-bench-year <folder with Lesarie_DB.mdb> [--runs N] [--server]
//
// Works on a copy of the library (--server: moved into a database of its own
// on the PostgreSQL server of the PG* variables). Times N times each
//   - the figures of the last full year and of the year before,
//   - the count of the loans due for anonymising and the list of inactive
//     persons (3 years; every fifth person is made one first, their returned
//     loans moved twenty years back),
// and once each, as they change the copy,
//   - anonymising every loan returned more than a year ago,
//   - deleting every inactive person.
// Budgets (2 cores, 100,000 books, 10,000 persons, 300,000 loans): the
// figures of a year and the list at most 1 s each, each run at most 5 s.

#include "AnnualStatistics.h"
#include "BenchSupport.h"
#include "DataProtection.h"
#include "Database.h"
#include "DbError.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>

#include <cstdio>

namespace {

constexpr double ReadBudgetMs = 1000.0;
constexpr double RunBudgetMs = 5000.0;

void print(const char* what, const Timings& t, double budget)
{
    std::printf("%-44s median %8.1f ms  max %8.1f ms  (budget %.0f ms)%s\n", what, t.median(),
                t.max(), budget, t.max() > budget ? "  OVER BUDGET" : "");
}

} // namespace

int main(int argc, char** argv)
{
    LibraryCopy library;
    if (const int rc = prepareLibraryCopy(
            argc, argv, 5, 100,
            "  Times the annual statistics and the data protection runs on a copy of that\n"
            "  library (default 5 runs of each reading one).\n",
            library))
        return rc;
    QCoreApplication app(argc, argv);
    if (!library.moveOntoServerIfAsked())
        return 1;
    bool over = false;
    try {
        Database db(QStringLiteral("bench"));
        openBenchLibrary(db, library.folder);
        std::printf("library %s: %lld books, %lld persons, %lld loans\n",
                    qPrintable(library.sourceFile),
                    db.scalar(QStringLiteral("SELECT count(*) FROM Objekte;")).toLongLong(),
                    db.scalar(QStringLiteral("SELECT count(*) FROM Personen;")).toLongLong(),
                    db.scalar(QStringLiteral("SELECT count(*) FROM Transaktionen;")).toLongLong());
        QMap<int, QString> groups;
        for (const auto& g : AnnualStatistics::genres(db))
            groups.insert(g.first, g.first % 2 ? QStringLiteral("Schöne Literatur")
                                               : QStringLiteral("Sachliteratur"));
        const QDate today = QDate::currentDate();
        QElapsedTimer clock;

        Timings figures;
        qlonglong loans = 0;
        for (int i = 0; i < library.runs; ++i) {
            clock.start();
            loans = AnnualStatistics::compute(db, today.year() - 1 - i % 2, groups).loans;
            figures.add(ms(clock.nsecsElapsed()));
        }
        print("figures of a year", figures, ReadBudgetMs);
        std::printf("  (last year: %lld loans)\n", loans);
        over |= figures.max() > ReadBudgetMs;

        // Every fifth person borrowed last twenty years ago: those without an
        // open loan are inactive.
        const QString longAgo = today.addYears(-20).toString(Qt::ISODate);
        db.exec(QStringLiteral("UPDATE Transaktionen SET TransaktDatum = ?, RueckgabeDatum = ? "
                               "WHERE PersonenID % 5 = 0 AND RueckgabeDatum IS NOT NULL;"),
                {longAgo, longAgo});
        db.exec(QStringLiteral("UPDATE Personen SET Aenderungsdatum = ? WHERE PersonenID % 5 = 0;"),
                {longAgo});

        const QDate due = DataProtection::anonymiseBefore(today, 12);
        const QDate inactiveBefore = DataProtection::inactiveBefore(today, 3);
        Timings listing;
        qlonglong dueCount = 0;
        QList<DataProtection::InactivePerson> inactive;
        for (int i = 0; i < library.runs; ++i) {
            clock.start();
            dueCount = DataProtection::countDue(db, due);
            inactive = DataProtection::inactivePersons(db, inactiveBefore);
            listing.add(ms(clock.nsecsElapsed()));
        }
        print("loans due and the inactive persons", listing, ReadBudgetMs);
        std::printf("  (%lld loans due, %lld inactive persons)\n", dueCount,
                    qlonglong(inactive.size()));
        over |= listing.max() > ReadBudgetMs;

        Timings anonymise;
        clock.start();
        const DataProtection::Outcome a = DataProtection::anonymiseReturnedLoans(db, due);
        anonymise.add(ms(clock.nsecsElapsed()));
        print("anonymising", anonymise, RunBudgetMs);
        std::printf("  (%s)\n", qPrintable(a.summary()));
        over |= !a.ok || anonymise.max() > RunBudgetMs;

        QList<qlonglong> keys;
        for (const auto& p : inactive)
            keys << p.key;
        Timings deletion;
        clock.start();
        const DataProtection::Outcome d =
            DataProtection::deleteInactivePersons(db, keys, inactiveBefore);
        deletion.add(ms(clock.nsecsElapsed()));
        print("deleting the inactive persons", deletion, RunBudgetMs);
        std::printf("  (%s)\n", qPrintable(d.summary()));
        over |= !d.ok || deletion.max() > RunBudgetMs;
    } catch (const DbError& e) {
        std::fprintf(stderr, "database error: %s\n", qPrintable(e.message()));
        return 1;
    }
    return over ? 3 : 0;
}
