#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

class Database;

// External contingents ("Fremdkontingente"): batches of books from outside
// the library's own stock, taken into the catalogue on one day and removed
// again as a whole. A book belongs to one when its book number is longer than
// 6 characters (the library's own numbers never are, see the length setting
// of the automatic numbering); all such books recorded on one day form one
// contingent. The day identifies it; a contingent has no row of its own.
namespace Contingents {

struct Entry
{
    QString day;     // Erfassungsdatum as stored ("yyyy-mm-dd")
    int books = 0;   // books of the contingent
    int lentOut = 0; // of those, books whose lending status is not 0
};

// The contingents, oldest first. Stops at the first database error and
// answers the entries counted before it, with the error in `error`.
QList<Entry> list(Database& db, QString* error);

// The day as the list shows it ("dd.mm.yyyy"), and back; a stored value that
// is no date is shown and looked up as it stands.
QString shownDay(const QString& storedDay);
QString storedDay(const QString& shownDay);

struct Removal
{
    bool ok = true;
    QString step;  // the step that failed
    QString error; // the database's message
    // The server connection broke while the deletion was committed, and the
    // library could not be asked afterwards whether it is done.
    bool uncertain = false;
};
// Deletes the contingent's books and every loan row of them, open or closed,
// in one transaction: after a failure nothing is deleted. On a server whose
// connection broke before the commit (the server then dropped the deletion)
// it runs once more on a new connection; one that broke during the commit
// is asked on a new connection whether the contingent's books are gone.
// Every book removed is recorded, as of `removedOn`, in the same
// transaction (BookRemovals).
Removal remove(Database& db, const QString& day, const QDate& removedOn = QDate::currentDate());

// The header line of the outstanding list.
inline constexpr char OutstandingHeader[] =
    "//Buchnummer\tTitel\tUntertitel\tPNr\tNachname\tVorname";

// The books recorded on `day` that are lent (status 1) with an open loan, one
// tab-separated line each (book number, title cut to 25 characters, subtitle
// to 19, person number, surname to 17, first name), ordered by surname and
// first name, after the header line. Throws DbError.
QStringList outstandingLines(Database& db, const QString& day);

} // namespace Contingents
