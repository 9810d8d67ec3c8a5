/*
 * Reads the open loans that are past their day, together with the reminders each has had, and
 * writes a history row for every loan reminded. Reading works with or without the history table,
 * while recording creates it when needed, so a library that has sent no reminder can be read
 * unchanged. Both ways turn dates into the same text form, which the comparisons in the SQL rely
 * on. The multi-row inserts share one transaction.
 */
#include "ReminderRecords.h"

#include "Database.h"
#include "OptionalTables.h"

#include <QSqlQuery>
#include <QVariant>

namespace ReminderRecords {
namespace {

// The open loans before a day, of all borrowers (0) or of one; dates and
// keys are bound. With the history table, each loan's reminders since its
// loan day (an extension moves that day and starts the reminders anew).
constexpr char SqlOverdueColumns[] =
    "SELECT T.TransaktID, P.PersonenID, P.PersonenNr, P.Vorname, P.Nachname, P.Strasse, "
    "P.HausNr, P.Postleitzahl, P.Ort, P.Email, O.Buchnummer, O.Titel, O.Verfasser, "
    "T.TransaktDatum";
// Adds columns 14 and 15. Reminders from before the loan day are not counted, so the count falls
// back to 0 once an extension has moved that day past them.
constexpr char SqlReminderColumns[] =
    ", (SELECT count(*) FROM Mahnungen AS M WHERE M.TransaktID = T.TransaktID "
    "AND M.Mahndatum >= T.TransaktDatum) AS Anzahl, "
    "(SELECT max(M.Mahndatum) FROM Mahnungen AS M WHERE M.TransaktID = T.TransaktID "
    "AND M.Mahndatum >= T.TransaktDatum) AS Letzte";
// Stands in for the two subqueries with the same column names and positions, so the reading loop
// needs no second version.
constexpr char SqlNoReminderColumns[] = ", 0 AS Anzahl, NULL AS Letzte";
constexpr char SqlOverdueFrom[] = " FROM Personen AS P "
                                  "INNER JOIN Transaktionen AS T ON P.PersonenID = T.PersonenID "
                                  "INNER JOIN Objekte AS O ON O.ObjektID = T.ObjektID "
                                  "WHERE T.TransaktDatum < ? AND T.RueckgabeDatum IS NULL "
                                  "AND (? = 0 OR T.PersonenID = ?) "
                                  "ORDER BY T.PersonenID, T.TransaktDatum, T.TransaktID;";

constexpr char SqlInsertReminder[] =
    "INSERT INTO Mahnungen (TransaktID, Stufe, Mahndatum, Versandart) VALUES (?, ?, ?, ?);";

// Zero-padded, so that the text order is the day order: "2024-03-05" sorts before "2024-03-10". An
// invalid date gives "0000-00-00".
QString dayText(const QDate& d)
{
    return QString::asprintf("%04d-%02d-%02d", d.year(), d.month(), d.day());
}

QString textOf(const QVariant& v)
{
    return v.isNull() ? QString() : v.toString();
}

// Shows a number without decimals: 1234.0 becomes "1234", and a text "0012" becomes "12". What
// doesn't read as a number, such as "A12", stays as it is.
QString numberText(const QVariant& v)
{
    if (v.isNull())
        return {};
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? QString::number(qint64(d)) : v.toString();
}

// Stores each loan's own level, not the borrower's highest one. It opens no transaction, so the
// caller has to hold one if the rows are to stand or fall together.
void insertRows(Database& db, const ReminderRules::Borrower& b, const QString& day,
                const QString& how)
{
    for (const ReminderRules::RemindedLoan& l : b.loans)
        db.exec(QLatin1String(SqlInsertReminder), {l.loanId, l.level, day, how});
}

} // namespace

QList<ReminderRules::OverdueLoan> overdueLoans(Database& db, const QDate& firstDayNotOverdue,
                                               qint64 personId)
{
    const bool history = OptionalTables::exists(db, OptionalTables::Mahnungen);
    const QString sql = QLatin1String(SqlOverdueColumns) +
                        QLatin1String(history ? SqlReminderColumns : SqlNoReminderColumns) +
                        QLatin1String(SqlOverdueFrom);
    // The person's key is bound twice, once for the test on 0 (all borrowers) and once for the
    // comparison.
    QSqlQuery q = db.query(sql, {dayText(firstDayNotOverdue), personId, personId});
    QList<ReminderRules::OverdueLoan> out;
    while (q.next()) {
        ReminderRules::OverdueLoan l;
        l.loanId = q.value(0).toLongLong();
        l.personId = q.value(1).toLongLong();
        l.personNumber = numberText(q.value(2));
        l.firstName = textOf(q.value(3));
        l.lastName = textOf(q.value(4));
        l.street = textOf(q.value(5));
        l.houseNumber = textOf(q.value(6));
        l.postalCode = textOf(q.value(7));
        l.town = textOf(q.value(8));
        l.email = textOf(q.value(9));
        l.bookNumber = textOf(q.value(10));
        l.title = textOf(q.value(11));
        l.author = textOf(q.value(12));
        l.lentOn = q.value(13).toDate();
        l.earlierReminders = q.value(14).toInt();
        l.lastReminder = q.value(15).isNull() ? QDate() : q.value(15).toDate();
        out.append(l);
    }
    return out;
}

void record(Database& db, const ReminderRules::Borrower& b, const QDate& day, const char* how)
{
    record(db, QList<ReminderRules::Borrower>{b}, day, how);
}

void record(Database& db, const QList<ReminderRules::Borrower>& borrowers, const QDate& day,
            const char* how)
{
    // The table has to be there before the first insert; this happens ahead of the transaction,
    // which covers only the rows.
    OptionalTables::ensureTable(db, OptionalTables::Mahnungen);
    const QString dayValue = dayText(day);
    const QString howValue = QString::fromUtf8(how);
    Database::Transaction tx(db);
    for (const ReminderRules::Borrower& b : borrowers)
        insertRows(db, b, dayValue, howValue);
    // Reached only when every insert went through; an exception from one of them leaves the
    // function before the commit.
    tx.commit();
}

// With 28 days and today the 31st this gives the 4th; the query takes loans before that day, so
// one lent on the 3rd, exactly 28 days back, is in and one of the 4th is not.
QDate firstDayNotOverdue(const QDate& today, int days)
{
    // A loan lent `days` days before today is overdue; the next day is not.
    return today.addDays(-qint64(days) + 1);
}

} // namespace ReminderRecords
