#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

class Database;
class IniFile;

// The library's duties towards its borrowers' data: a returned loan stays
// linked to its borrower only as long as the settings say, a person who has
// not borrowed for years is deleted, and a person may ask for everything
// stored about them.
//
// Anonymising keeps the loan row (book, dates) for the counts and the
// reports and removes its link to the person ("PersonenID" becomes Null);
// an open loan is never anonymised. Every change runs in one transaction: a
// run that breaks off changes nothing. Each run answers what it changed, in
// counts.
namespace DataProtection {

struct Settings
{
    // Months after its return that a loan stays linked to its borrower;
    // 0 means not after the return, Never for ever.
    int retentionMonths = -1;
    // Years without a loan after which a person counts as inactive.
    int inactiveYears = 3;
};
constexpr int Never = -1;

struct RetentionChoice
{
    QString text; // as the dialog offers it
    int months;
};
// "nach Rückgabe sofort", "nach 3 Monaten", ..., "nie".
QList<RetentionChoice> retentionChoices();
// The text of a setting; a number of months the list does not offer is
// written out ("nach 18 Monaten").
QString retentionText(int months);

Settings readSettings(const IniFile& ini);
bool writeSettings(const IniFile& ini, const Settings& s, QString* error = nullptr);

// Returned loans whose return day lies before this day are due to be
// anonymised; an invalid date when the setting is "nie".
QDate anonymiseBefore(const QDate& today, int retentionMonths);
// Persons whose last loan (lending, extension or return) and last change
// lie before this day are inactive.
QDate inactiveBefore(const QDate& today, int inactiveYears);

struct Outcome
{
    bool ok = true;
    QString error;         // German, with the database's message
    qlonglong loans = 0;   // loans anonymised
    qlonglong persons = 0; // persons deleted
    qlonglong skipped = 0; // persons kept: they borrowed again or hold a book
    bool deletion = false; // a run of deleteInactivePersons()
    // What the run changed, in one German sentence or two.
    QString summary() const;
};

// The returned loans still linked to a person and returned before `before`.
qlonglong countDue(Database& db, const QDate& before);
// Removes their link to the person. Throws nothing; a failure changes nothing.
Outcome anonymiseReturnedLoans(Database& db, const QDate& before);

struct InactivePerson
{
    qlonglong key = 0;  // PersonenID
    QString number;     // PersonenNr as shown
    QString name;       // "Nachname, Vorname"
    QString place;      // "Postleitzahl Ort"
    QDate lastActivity; // last loan day or return; invalid without loans
    QDate changed;      // Aenderungsdatum
};
// Persons with no open loan, no loan (lent, extended or returned) on or
// after `before` and not changed on or after it, ordered by name. Throws
// DbError.
QList<InactivePerson> inactivePersons(Database& db, const QDate& before);
// Deletes those of `keys` who are still inactive by the same rule at the
// moment of the deletion (never one who holds a book); their returned loans
// stay, anonymised, for the counts. Throws nothing.
Outcome deleteInactivePersons(Database& db, const QList<qlonglong>& keys, const QDate& before);

// Everything the library stores about one person, as a UTF-8 text for a
// request for information: the person's record, the open and the returned
// loans with their books, and the reminders where the library keeps them.
// Empty when the person does not exist. Throws DbError.
QString personReport(Database& db, qlonglong personKey, const QDateTime& now);

// "Nachname, Vorname (Personen-Nr n)" of a person; empty when there is none.
// Throws DbError.
QString personName(Database& db, qlonglong personKey);

// The note the person history shows when the library holds anonymised
// loans (empty when it holds none): they are not listed there. Throws DbError.
QString historyNote(Database& db, const Settings& s);

} // namespace DataProtection
