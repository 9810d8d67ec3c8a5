#pragma once

// Reminders for overdue books: which loans are reminded, at which level, in
// one letter or e-mail per borrower.
//
// A loan's level is the number of reminders it had since its loan day (an
// extension moves that day, so an extended loan starts again at the first
// reminder) plus one, at most 3: the third reminder is repeated, never
// exceeded. A borrower's reminder takes the highest level of the borrower's
// loans in it, so the letter's wording matches its sharpest case, and it
// lists every overdue loan with its own level.
//
// A borrower whose every loan in the run was reminded today already is left
// out of the run at first: running the reminders twice on one day must not
// send them twice unless the librarian says so.

#include <QDate>
#include <QList>
#include <QString>

namespace ReminderRules {

inline constexpr int HighestLevel = 3;

// One overdue loan as the library holds it.
struct OverdueLoan
{
    qint64 loanId = 0;   // Transaktionen.TransaktID
    qint64 personId = 0; // Personen.PersonenID
    QString personNumber;
    QString firstName, lastName;
    QString street, houseNumber, postalCode, town;
    QString email;
    QString bookNumber, title, author;
    QDate lentOn;             // TransaktDatum
    int earlierReminders = 0; // reminders of this loan since lentOn
    QDate lastReminder;       // of those, the latest; null without one
};

// One loan in a borrower's reminder.
struct RemindedLoan
{
    qint64 loanId = 0;
    QString bookNumber, title, author;
    QDate lentOn;
    int daysOverdue = 0;
    int level = 1;
};

// One borrower of a run: the letter or e-mail that goes out.
struct Borrower
{
    qint64 personId = 0;
    QString personNumber;
    QString firstName, lastName;
    QString street, houseNumber, postalCode, town;
    QString email;             // trimmed; empty: by post
    QList<RemindedLoan> loans; // the books, by loan day, oldest first
    int level = 1;
    bool remindedToday = false; // every loan of it was reminded today
    bool included = true;

    bool byEmail() const { return !email.isEmpty(); }
    // "Nachname, Vorname", as the lists show persons.
    QString displayName() const;
    // "Vorname Nachname", as a letter addresses them.
    QString fullName() const;
};

// The level of a loan with `earlierReminders` reminders so far.
int levelFor(int earlierReminders);

// Days a loan lent on `lentOn` is overdue on `today` when the loan period
// is `allowedDays` (never below 0).
int daysOverdue(const QDate& lentOn, const QDate& today, int allowedDays);

// The loans grouped into one reminder per borrower, borrowers ordered by
// name (surname, first name, person number), their loans by loan day.
QList<Borrower> group(const QList<OverdueLoan>& loans, const QDate& today, int allowedDays);

// Whether `address` may be used as a recipient: one "@" with text on both
// sides, no blanks, no line breaks, no angle brackets or commas (which
// would let a stored text add recipients or header lines).
bool usableEmail(const QString& address);

} // namespace ReminderRules
