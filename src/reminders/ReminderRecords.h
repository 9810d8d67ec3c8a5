#pragma once

// The reminders' rows in the library: the overdue loans with the reminders
// they had, and the history of the reminders sent (table "Mahnungen",
// OptionalTables), which is created the first time a reminder is recorded.

#include "ReminderRules.h"

#include <QDate>
#include <QList>
#include <QString>

class Database;

namespace ReminderRecords {

inline constexpr char ByLetter[] = "Brief";
inline constexpr char ByEmail[] = "E-Mail";

// The open loans lent before `firstDayNotOverdue`, of every borrower or
// (personId > 0) of one. Throws DbError.
QList<ReminderRules::OverdueLoan> overdueLoans(Database& db, const QDate& firstDayNotOverdue,
                                               qint64 personId = 0);

// Records one reminder of each loan of `b` (at the loan's level), sent on
// `day` by `how` (ByLetter, ByEmail), in one transaction. Throws DbError.
void record(Database& db, const ReminderRules::Borrower& b, const QDate& day, const char* how);

// The same for several borrowers, in one transaction.
void record(Database& db, const QList<ReminderRules::Borrower>& borrowers, const QDate& day,
            const char* how);

// The first day whose loans are not yet overdue with a loan period of
// `days` on `today` (the overdue list's rule: a loan dated `days` days
// back is overdue).
QDate firstDayNotOverdue(const QDate& today, int days);

} // namespace ReminderRecords
