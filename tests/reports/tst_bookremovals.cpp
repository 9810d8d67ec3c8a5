// The record of the books taken out of the stock: each deletion (a single
// book, a contingent's books) writes its rows in its own transaction, a
// deletion that is refused or fails writes none, and the annual statistics
// count the removals and the stock of past years from them, against a count
// over the tables written another way.

#include "../catalogue/TestRows.h"
#include "AnnualStatistics.h"
#include "BookRecords.h"
#include "Contingents.h"
#include "OptionalTables.h"
#include "TestLibrary.h"

#include <QSqlQuery>
#include <QTest>

Q_DECLARE_METATYPE(DeleteResult)

namespace {

// Book 1 on the shelf, book 2 lent, books 3 and 4 a contingent of
// 4 May 2012 with a returned loan each.
constexpr const char* Fill[] = {
    "INSERT INTO Objekte (ObjektID, Buchnummer, Titel, Verfasser, Genre, Zustand, "
    "Erfassungsdatum, Ausleihstatus) VALUES "
    "(1, 'A1', 'Der Garten', 'Gärtner, Grete', 1, 1, '2020-03-01', 0), "
    "(2, 'A2', 'Die Brücke', 'Bauer, Bernd', 2, 1, '2021-05-05', 1), "
    "(3, 'K0000001', 'Fremd eins', NULL, 4, 1, '2012-05-04', 0), "
    "(4, 'K0000002', 'Fremd zwei', 'Zweiter, Zoe', 4, 1, '2012-05-04', 0);",
    "INSERT INTO Personen (PersonenID, PersonenNr, Vorname, Nachname) VALUES "
    "(1, 1, 'Anna', 'Albrecht');",
    "INSERT INTO Transaktionen (TransaktID, ObjektID, PersonenID, TransaktDatum, "
    "RueckgabeDatum) VALUES "
    "(1, 1, 1, '2024-12-20', '2025-01-10'), (2, 2, 1, '2026-11-02', NULL), "
    "(3, 3, 1, '2012-06-01', '2012-06-20'), (4, 4, 1, '2012-07-01', '2012-07-20');",
};

void fill(Database& db)
{
    for (const char* sql : Fill)
        db.exec(QString::fromUtf8(sql));
    TestRows::keysFollowRows(db);
}

// The recorded rows, one text each, in the order of the books.
QStringList removals(Database& db)
{
    if (!OptionalTables::exists(db, OptionalTables::Abgaenge))
        return {};
    QStringList out;
    QSqlQuery q = db.query(QStringLiteral(
        "SELECT ObjektID, Buchnummer, Titel, Verfasser, Genre, Erfassungsdatum, Abgangsdatum "
        "FROM Abgaenge ORDER BY ObjektID;"));
    while (q.next())
        out << QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                   .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                        q.isNull(3) ? QStringLiteral("<null>") : q.value(3).toString(),
                        q.value(4).toString(), q.value(5).toDate().toString(Qt::ISODate),
                        q.value(6).toDate().toString(Qt::ISODate));
    return out;
}

qlonglong books(Database& db)
{
    return db.scalar(QStringLiteral("SELECT count(*) FROM Objekte;")).toLongLong();
}

// The figures of a year counted another way: closed ranges of the year's
// days, the stock as what was recorded by the year's last day and not yet
// gone after it.
struct Independent
{
    Database& db;
    int year;
    QString first() const { return QStringLiteral("%1-01-01").arg(year); }
    QString last() const { return QStringLiteral("%1-12-31").arg(year); }
    qlonglong n(const char* sql, const QVariantList& binds) const
    {
        return db.scalar(QString::fromLatin1(sql), binds).toLongLong();
    }
    qlonglong removals() const
    {
        return n("SELECT sum(CASE WHEN Abgangsdatum BETWEEN ? AND ? THEN 1 ELSE 0 END) "
                 "FROM Abgaenge;",
                 {first(), last()});
    }
    qlonglong newBooks() const
    {
        return n("SELECT (SELECT count(*) FROM Objekte WHERE Erfassungsdatum BETWEEN ? AND ?) + "
                 "(SELECT count(*) FROM Abgaenge WHERE Erfassungsdatum BETWEEN ? AND ?);",
                 {first(), last(), first(), last()});
    }
    qlonglong stockAfter(const QString& day) const
    {
        return n("SELECT (SELECT count(*) FROM Objekte WHERE NOT coalesce(Erfassungsdatum > ?, "
                 "false)) + (SELECT count(*) FROM Abgaenge WHERE NOT coalesce(Erfassungsdatum > "
                 "?, false) "
                 "AND NOT (Abgangsdatum <= ?));",
                 {day, day, day});
    }
    qlonglong stockAtEnd() const { return stockAfter(last()); }
    qlonglong stockAtStart() const
    {
        return stockAfter(QDate(year, 1, 1).addDays(-1).toString(Qt::ISODate));
    }
};

} // namespace

class TstBookRemovals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void singleBook_data();
    void singleBook();
    void contingent_data();
    void contingent();
    void statisticsAcrossTheYears_data();
    void statisticsAcrossTheYears();
};

void TstBookRemovals::singleBook_data()
{
    QTest::addColumn<qlonglong>("book");
    QTest::addColumn<bool>("failInside");
    QTest::addColumn<DeleteResult>("result");
    QTest::addColumn<QStringList>("recorded");

    QTest::newRow("on the shelf") << 1LL << false << DeleteResult::Deleted
                                  << QStringList{QStringLiteral(
                                         "1|A1|Der Garten|Gärtner, Grete|1|2020-03-01|2026-12-31")};
    // Refused inside the transaction: the book is lent.
    QTest::newRow("lent") << 2LL << false << DeleteResult::NotAvailable << QStringList();
    // The deletion of the book fails after the record was written.
    QTest::newRow("deletion fails") << 1LL << true << DeleteResult::BookFailed << QStringList();
}

void TstBookRemovals::singleBook()
{
    QFETCH(qlonglong, book);
    QFETCH(bool, failInside);
    QFETCH(DeleteResult, result);
    QFETCH(QStringList, recorded);
    TestLibrary lib;
    QVERIFY(lib.isValid());
    Database& db = lib.database();
    fill(db);
    if (failInside)
        TestRows::refuse(db, QStringLiteral("kein_loeschen"),
                         QStringLiteral("BEFORE DELETE ON Objekte"), QString(),
                         QStringLiteral("Löschen gesperrt"));
    QString error;
    QCOMPARE(deleteAvailableBook(db, book, &error, QDate(2026, 12, 31)), result);
    QCOMPARE(removals(db), recorded);
    QCOMPARE(books(db), result == DeleteResult::Deleted ? 3LL : 4LL);
    // A deletion that records nothing leaves no table behind either.
    QCOMPARE(OptionalTables::exists(db, OptionalTables::Abgaenge), !recorded.isEmpty());

    // The next deletion adds its row to the table that is there.
    QCOMPARE(deleteAvailableBook(db, 3, &error, QDate(2027, 1, 1)),
             failInside ? DeleteResult::BookFailed : DeleteResult::Deleted);
    if (!failInside)
        QCOMPARE(removals(db).size(), recorded.size() + 1);
}

void TstBookRemovals::contingent_data()
{
    QTest::addColumn<bool>("failInside");
    QTest::addColumn<QStringList>("recorded");

    QTest::newRow("removed") << false
                             << QStringList{QStringLiteral("3|K0000001|Fremd eins|<null>|4|"
                                                           "2012-05-04|2027-01-01"),
                                            QStringLiteral("4|K0000002|Fremd zwei|Zweiter, "
                                                           "Zoe|4|2012-05-04|2027-01-01")};
    QTest::newRow("deletion fails") << true << QStringList();
}

void TstBookRemovals::contingent()
{
    QFETCH(bool, failInside);
    QFETCH(QStringList, recorded);
    TestLibrary lib;
    QVERIFY(lib.isValid());
    Database& db = lib.database();
    fill(db);
    if (failInside)
        TestRows::refuse(db, QStringLiteral("kein_loeschen"),
                         QStringLiteral("BEFORE DELETE ON Objekte"), QString(),
                         QStringLiteral("Löschen gesperrt"));
    const Contingents::Removal r =
        Contingents::remove(db, QStringLiteral("2012-05-04"), QDate(2027, 1, 1));
    QCOMPARE(r.ok, !failInside);
    QCOMPARE(removals(db), recorded);
    QCOMPARE(books(db), failInside ? 4LL : 2LL);
}

void TstBookRemovals::statisticsAcrossTheYears_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<qlonglong>("stockAtStart");
    QTest::addColumn<qlonglong>("stockAtEnd");
    QTest::addColumn<QString>("removalsText");

    // Book 5 (recorded 2025) goes on 31 December 2026, book 6 (recorded
    // 2025) on 1 January 2027; recording began with the first of them.
    QTest::newRow("2025, before the record") << 2025 << 2LL << 5LL
                                             << QStringLiteral("nicht erfasst (erfasst seit "
                                                               "31.12.2026)");
    QTest::newRow("2026, the record begins")
        << 2026 << 5LL << 4LL << QStringLiteral("1 (erfasst seit 31.12.2026)");
    QTest::newRow("2027") << 2027 << 4LL << 3LL << QStringLiteral("1");
    QTest::newRow("2028") << 2028 << 3LL << 3LL << QStringLiteral("0");
}

void TstBookRemovals::statisticsAcrossTheYears()
{
    QFETCH(int, year);
    QFETCH(qlonglong, stockAtStart);
    QFETCH(qlonglong, stockAtEnd);
    QFETCH(QString, removalsText);
    TestLibrary lib;
    QVERIFY(lib.isValid());
    Database& db = lib.database();
    fill(db);
    db.exec(QStringLiteral("DELETE FROM Objekte WHERE ObjektID IN (3, 4);"));
    db.exec(QStringLiteral("DELETE FROM Transaktionen WHERE ObjektID IN (3, 4);"));
    db.exec(QStringLiteral(
        "INSERT INTO Objekte (ObjektID, Buchnummer, Titel, Genre, Zustand, Erfassungsdatum, "
        "Ausleihstatus) VALUES (5, 'B5', 'Der Winter', 1, 1, '2025-03-01', 0), "
        "(6, 'B6', 'Der Sommer', 2, 1, '2025-12-31', 0), "
        "(7, 'B7', 'Der Herbst', 2, 1, '2025-06-01', 0);"));
    QCOMPARE(deleteAvailableBook(db, 5, nullptr, QDate(2026, 12, 31)), DeleteResult::Deleted);
    QCOMPARE(deleteAvailableBook(db, 6, nullptr, QDate(2027, 1, 1)), DeleteResult::Deleted);

    const AnnualStatistics::Figures f = AnnualStatistics::compute(db, year, {});
    const Independent count{db, year};
    QCOMPARE(f.stockAtStart, stockAtStart);
    QCOMPARE(f.stockAtStart, count.stockAtStart());
    QCOMPARE(f.stockAtEnd, stockAtEnd);
    QCOMPARE(f.stockAtEnd, count.stockAtEnd());
    QCOMPARE(f.removals, count.removals());
    QCOMPARE(f.newBooks, count.newBooks());
    QCOMPARE(AnnualStatistics::removalsText(f), removalsText);
    QString shown;
    for (const QStringList& row : AnnualStatistics::rows(f))
        if (row.value(0) == QStringLiteral("Abgänge"))
            shown = row.value(1);
    QCOMPARE(shown, removalsText);
    // The year's stock moves by what came and what went.
    QCOMPARE(f.stockAtEnd, f.stockAtStart + f.newBooks - count.removals());
}

QTEST_MAIN(TstBookRemovals)
#include "tst_bookremovals.moc"
