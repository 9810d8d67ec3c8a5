/*
 * Works out who is reminded, of what and how sharply, from plain values without touching the
 * database. group() is the centre: it gathers the loans per borrower, takes each loan's level from
 * levelFor() and its delay from daysOverdue(), keeps an address only if usableEmail() accepts it,
 * and then sorts. The resulting email field decides between post and mail, and `included` is a
 * first choice that callers can change.
 */
#include "ReminderRules.h"

#include "TextCompare.h"

#include <QHash>

#include <algorithm>

namespace ReminderRules {

QString Borrower::displayName() const
{
    if (firstName.isEmpty())
        return lastName;
    return lastName + QStringLiteral(", ") + firstName;
}

QString Borrower::fullName() const
{
    return QString(firstName + QLatin1Char(' ') + lastName).trimmed();
}

// Without an earlier reminder the level is 1, after two it is 3, and after five it is still 3.
int levelFor(int earlierReminders)
{
    return std::clamp(earlierReminders + 1, 1, HighestLevel);
}

// Lent 30 days ago with 28 allowed gives 2. A loan exactly 28 days old gives 0, although the
// overdue query already includes it. An invalid date also gives 0.
int daysOverdue(const QDate& lentOn, const QDate& today, int allowedDays)
{
    if (!lentOn.isValid() || !today.isValid())
        return 0;
    return std::max<qint64>(0, lentOn.daysTo(today) - allowedDays);
}

QList<Borrower> group(const QList<OverdueLoan>& loans, const QDate& today, int allowedDays)
{
    QList<Borrower> out;
    // Positions in `out` by person, not pointers, because append() may move the elements. They
    // hold only until `out` is sorted below.
    QHash<qint64, qsizetype> at;
    QHash<qint64, bool> allToday;
    for (const OverdueLoan& l : loans) {
        auto it = at.find(l.personId);
        if (it == at.end()) {
            // Name and address come from the borrower's first loan in the list; later loans add
            // only themselves.
            Borrower b;
            b.personId = l.personId;
            b.personNumber = l.personNumber;
            b.firstName = l.firstName.trimmed();
            b.lastName = l.lastName.trimmed();
            b.street = l.street.trimmed();
            b.houseNumber = l.houseNumber.trimmed();
            b.postalCode = l.postalCode.trimmed();
            b.town = l.town.trimmed();
            const QString mail = l.email.trimmed();
            b.email = usableEmail(mail) ? mail : QString();
            out.append(b);
            it = at.insert(l.personId, out.size() - 1);
            allToday.insert(l.personId, true);
        }
        Borrower& b = out[*it];
        RemindedLoan r;
        r.loanId = l.loanId;
        r.bookNumber = l.bookNumber;
        r.title = l.title;
        r.author = l.author;
        r.lentOn = l.lentOn;
        r.daysOverdue = daysOverdue(l.lentOn, today, allowedDays);
        r.level = levelFor(l.earlierReminders);
        b.loans.append(r);
        // One loan without a reminder from today is enough to clear the flag for the borrower.
        // With two loans, one of them reminded today, the borrower stays included and both loans
        // are listed.
        if (!(l.lastReminder.isValid() && l.lastReminder == today))
            allToday[l.personId] = false;
    }
    for (Borrower& b : out) {
        std::stable_sort(b.loans.begin(), b.loans.end(),
                         [](const RemindedLoan& x, const RemindedLoan& y) {
                             if (x.lentOn != y.lentOn)
                                 return x.lentOn < y.lentOn;
                             return x.loanId < y.loanId;
                         });
        b.level = 1;
        for (const RemindedLoan& r : b.loans)
            b.level = std::max(b.level, r.level);
        b.remindedToday = allToday.value(b.personId);
        b.included = !b.remindedToday;
    }
    // Equal names are settled by personId, so the order doesn't depend on that of the input.
    std::stable_sort(out.begin(), out.end(), [](const Borrower& x, const Borrower& y) {
        if (const int c = TextCompare::compare(x.lastName, y.lastName); c != 0)
            return c < 0;
        if (const int c = TextCompare::compare(x.firstName, y.firstName); c != 0)
            return c < 0;
        return x.personId < y.personId;
    });
    return out;
}

bool usableEmail(const QString& address)
{
    if (address.isEmpty() || address.size() > 254)
        return false;
    const qsizetype a = address.indexOf(QLatin1Char('@'));
    if (a <= 0 || a != address.lastIndexOf(QLatin1Char('@')) || a == address.size() - 1)
        return false;
    for (const QChar c : address) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c == QLatin1Char('<') ||
            c == QLatin1Char('>') || c == QLatin1Char(',') || c == QLatin1Char(';') ||
            c == QLatin1Char('"') || c == QLatin1Char('(') || c == QLatin1Char(')'))
            return false;
    }
    // The first dot after the "@" must leave at least one character between them: with "@" at
    // index 4 it has to be at 6 or later. No dot at all gives -1 and is refused.
    return address.indexOf(QLatin1Char('.'), a) > a + 1;
}

} // namespace ReminderRules
