/*
 * Carries a reminder run from the database to paper or mail server and back into the history.
 * load() gives the borrowers; levelsOf() and templateProblems() let a caller check the texts that
 * will be used; then printLetters() takes the included borrowers without an address and
 * sendMails() those with one. Recording comes after the output in both, so a reminder that didn't
 * go out raises no level. Letters are recorded together at the end, mails one by one.
 */
#include "ReminderRun.h"

#include "DbError.h"
#include "ReminderRecords.h"
#include "ReminderTemplates.h"

#include <QSet>

namespace ReminderRun {

// The same `today` and `allowedDays` go to the query and to the grouping; with different values
// the days overdue would not match the loans selected.
QList<ReminderRules::Borrower> load(Database& db, const QDate& today, int allowedDays,
                                    qint64 personId)
{
    const QList<ReminderRules::OverdueLoan> loans = ReminderRecords::overdueLoans(
        db, ReminderRecords::firstDayNotOverdue(today, allowedDays), personId);
    return ReminderRules::group(loans, today, allowedDays);
}

QStringList templateProblems(const ReminderSettings& s, const QList<int>& levels, bool subject)
{
    QStringList problems;
    // Each level yields at most one line, with all its unknown placeholders joined. An empty
    // result means that nothing was found in the texts looked at.
    for (int level : levels) {
        const QStringList unknown = ReminderTemplates::unknownPlaceholders(s.text(level));
        if (!unknown.isEmpty())
            problems << QStringLiteral("Text der %1: %2")
                            .arg(ReminderTemplates::levelName(level),
                                 unknown.join(QStringLiteral(", ")));
    }
    if (subject) {
        const QStringList unknown = ReminderTemplates::unknownPlaceholders(s.subject);
        if (!unknown.isEmpty())
            problems << QStringLiteral("Betreff: ") + unknown.join(QStringLiteral(", "));
    }
    return problems;
}

// Collects the borrowers' levels, not those of their single loans, since the borrower's level
// picks the text. Each level appears once, in rising order: borrowers at 3, 1 and 3 give 1, 3.
QList<int> levelsOf(const QList<ReminderRules::Borrower>& borrowers, bool byEmail)
{
    QList<int> levels;
    for (const ReminderRules::Borrower& b : borrowers)
        if (b.included && b.byEmail() == byEmail && !levels.contains(b.level))
            levels << b.level;
    std::sort(levels.begin(), levels.end());
    return levels;
}

QList<ReminderLetters::Letter> letters(const QList<ReminderRules::Borrower>& borrowers,
                                       const ReminderSettings& s, const QDate& today)
{
    QList<ReminderLetters::Letter> out;
    for (const ReminderRules::Borrower& b : borrowers)
        if (b.included && !b.byEmail())
            out << ReminderLetters::compose(b, s.text(b.level), s.subject, s.library, today);
    return out;
}

QString printLetters(Database& db, QPagedPaintDevice& device,
                     const QList<ReminderRules::Borrower>& borrowers, const ReminderSettings& s,
                     const QDate& today, const Progress& progress)
{
    const QList<ReminderLetters::Letter> all = letters(borrowers, s, today);
    const QString error = ReminderLetters::paint(device, all, s.library, today, progress);
    // Leaves before anything is recorded, so the borrowers come up again at the same level in the
    // next run.
    if (!error.isEmpty())
        return error;
    // Taken from the letters handed to paint(), not from `borrowers`, so that those left out or
    // reached by mail get no row as a letter.
    QList<ReminderRules::Borrower> written;
    for (const ReminderLetters::Letter& l : all)
        written << l.borrower;
    // By now the letters are written. A failure here is therefore reported in words of its own, so
    // that it isn't taken for a failed print.
    try {
        ReminderRecords::record(db, written, today, ReminderRecords::ByLetter);
    } catch (const DbError& e) {
        return QStringLiteral("Die Briefe sind geschrieben, aber sie konnten nicht als Mahnungen "
                              "eingetragen werden:\r\r") +
               e.message();
    }
    return {};
}

MailReport sendMails(Database& db, const QList<ReminderRules::Borrower>& borrowers,
                     const ReminderSettings& s, const QString& password, const QDate& today,
                     const Progress& progress)
{
    MailReport report;
    // Pointers into the caller's list, which stays unchanged during the run. Choosing first gives
    // the total that the progress callback needs.
    QList<const ReminderRules::Borrower*> chosen;
    for (const ReminderRules::Borrower& b : borrowers)
        if (b.included && b.byEmail())
            chosen << &b;
    ReminderMail::Server server;
    server.host = s.smtpHost;
    server.port = s.smtpPort;
    // Any setting other than Tls or None ends up as StartTls, so an unexpected value still asks
    // for encryption.
    server.security = s.security == ReminderSettings::Security::Tls ? ReminderMail::Security::Tls
                      : s.security == ReminderSettings::Security::None
                          ? ReminderMail::Security::None
                          : ReminderMail::Security::StartTls;
    server.user = s.smtpUser;
    server.password = password;
    // One session for all mails, made outside the loop so that its connection can be used again.
    // The connection itself is opened by the first send().
    ReminderMail::Session session(server);
    const int total = int(chosen.size());
    for (int i = 0; i < total; ++i) {
        const ReminderRules::Borrower& b = *chosen[i];
        const ReminderLetters::Letter l =
            ReminderLetters::compose(b, s.text(b.level), s.subject, s.library, today);
        ReminderMail::Message m;
        m.fromAddress = s.sender;
        m.fromName = s.library.name;
        m.toAddress = b.email;
        m.toName = b.fullName();
        m.subject = l.subject;
        m.body = l.body;
        // The Date header takes the current time from send()'s default argument, while the history
        // row takes `today`.
        const ReminderMail::Outcome o = session.send(m);
        if (o.accepted) {
            try {
                // Recorded before the next mail is tried, so a run that breaks off later keeps the
                // rows of the mails already accepted.
                ReminderRecords::record(db, b, today, ReminderRecords::ByEmail);
                report.sent << b.displayName();
                report.sentPersons << b.personId;
            } catch (const DbError& e) {
                // The mail is out, so the borrower counts as sent and also gets a line under the
                // failures. record() threw before the lines after it in the try block ran, so the
                // name isn't added twice. Without the row, a later load() won't see this reminder.
                report.sent << b.displayName();
                report.sentPersons << b.personId;
                report.failures << QStringLiteral("%1 <%2>: die E-Mail ist versandt, aber nicht "
                                                  "als Mahnung eingetragen (%3)")
                                       .arg(b.displayName(), b.email, e.message());
            }
        } else {
            // Nothing is recorded for a refused mail, and the loop goes on with the next borrower.
            report.failures << QStringLiteral("%1 <%2>: %3").arg(b.displayName(), b.email, o.error);
        }
        // Asked after each mail, accepted or not. Stopping after the third of five sets
        // `cancelled`; stopping after the fifth doesn't, as no mail was left to send.
        if (progress && !progress(i + 1, total)) {
            report.cancelled = i + 1 < total;
            break;
        }
    }
    return report;
}

} // namespace ReminderRun
