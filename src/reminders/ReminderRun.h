#pragma once

// A reminder run: the overdue loans read and grouped, the templates
// checked, the letters written and the e-mails sent, each reminder recorded
// in the history once it went out. The dialog only calls these.

#include "ReminderLetters.h"
#include "ReminderMail.h"
#include "ReminderRules.h"
#include "ReminderSettings.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class Database;
class QPagedPaintDevice;

namespace ReminderRun {

// The borrowers with loans overdue on `today` for a loan period of
// `allowedDays`, all of them or (personId > 0) one. Throws DbError.
QList<ReminderRules::Borrower> load(Database& db, const QDate& today, int allowedDays,
                                    qint64 personId = 0);

// What is wrong with the texts before anything goes out: misspelt
// placeholders, each with the text it is in ("Text der 2. Mahnung: {Nmae}").
// Only the texts of `levels` (and the subject, when `subject`) are looked at.
QStringList templateProblems(const ReminderSettings& s, const QList<int>& levels, bool subject);

// The levels the included borrowers of `borrowers` need, by post or by mail.
QList<int> levelsOf(const QList<ReminderRules::Borrower>& borrowers, bool byEmail);

// The letters for the included borrowers without an e-mail address.
QList<ReminderLetters::Letter> letters(const QList<ReminderRules::Borrower>& borrowers,
                                       const ReminderSettings& s, const QDate& today);

using Progress = std::function<bool(int done, int total)>;

// Writes the letters onto `device` and, when that succeeded, records them.
// Answers an empty text, or why not (nothing is recorded then).
QString printLetters(Database& db, QPagedPaintDevice& device,
                     const QList<ReminderRules::Borrower>& borrowers, const ReminderSettings& s,
                     const QDate& today, const Progress& progress = {});

struct MailReport
{
    QStringList sent;          // borrowers' names whose mail the server accepted
    QList<qint64> sentPersons; // their keys
    QStringList failures;      // one German line per borrower not reached
    bool cancelled = false;
};

// Sends the e-mails of the included borrowers with an address, one after
// the other on one connection; each accepted mail is recorded at once.
MailReport sendMails(Database& db, const QList<ReminderRules::Borrower>& borrowers,
                     const ReminderSettings& s, const QString& password, const QDate& today,
                     const Progress& progress = {});

} // namespace ReminderRun
