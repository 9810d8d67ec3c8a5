#pragma once

#include <QDate>
#include <QString>

#include "RecordKeys.h"

#include <functional>

class DataSet;
class Database;
class Messages;
class QAbstractButton;

// The three operations that change a book's lending state, and the frame
// every booking button of the two desks runs them in.
//
// A loan row of "Transaktionen" is open while its RueckgabeDatum is Null.
// While only these operations change a book's status, a book has an open row
// exactly when its Ausleihstatus is 1, and at most one.
//
// Keys come in the text form the desks read from their lists (decimal
// integers); they are bound as numbers. Dates are written as the text
// 'yyyy-mm-dd' of the given day, never through the regional settings.
enum class LendingOperation { Loan, Return, Extension };

// Why an operation booked nothing although none of its statements failed:
// it found the library other than the desk's views showed it, since another
// desk on the same library booked the book (or deleted the book or the
// person) meanwhile; or the connection to the database server broke.
// Nothing is written then, except where the outcome is uncertain.
enum class LendingConflict {
    None,
    BookNotAvailable, // loan: the book is no longer available, or gone
    PersonGone,       // loan: the borrower was deleted
    AlreadyReturned,  // return: the book is available and has no open row
    LoanClosed,       // extension: the person's loan of the book is closed
    // The server connection broke before the booking was stored, and no new
    // one could be had to book it again: the server dropped the booking.
    ConnectionLost,
    // It broke while the booking was being stored, and the library could not
    // be asked afterwards whether the booking is in it.
    ConnectionUncertain,
    // Another desk held the library longer than a booking waits for it.
    LibraryBusy
};

// The outcome of one operation; on failure, either the conflict or the step
// whose statement failed and the database's message.
struct LendingResult
{
    bool ok = true;
    LendingConflict conflict = LendingConflict::None;
    QString failedStep;
    QString error;
    // No connection to the server could be had at the end: the desk's views
    // cannot be read again now either.
    bool connectionDown = false;
};

// Passed the captions of the steps of an extension as they are reached
// (the person-first desk shows them in the status bar).
using LendingTrace = std::function<void(const QString&)>;

// The stored form of a booking day: 'yyyy-mm-dd'.
QString lendingDateText(const QDate& day);

// Each operation runs as one transaction. On a server whose connection broke
// before the transaction was committed, the server dropped it: the operation
// runs once more on a new connection (a connection the server ended while
// the desk was idle fails at the first statement). One that broke during the
// commit asks the server on a new connection whether that transaction
// committed, and succeeds only then.

// Loan: sets status 1 ("Ausleihstatus") where the book is available, and
// inserts the open loan row ("Transaktion") for a person that exists, both
// in one transaction: a book is never lent without its row, nor the other
// way round, and never lent twice.
LendingResult lendBook(Database& db, const BookKey& book, const PersonKey& person,
                       const QDate& day);
// Return: closes every open row of the book, whoever holds it
// ("Transaktion-Rückgabe"), and sets status 0 ("Ausleihstatus-Rückgabe"), in
// one transaction. A book without open row just gets status 0; one that is
// available already and has no open row was returned elsewhere (a conflict).
// With `loanKey` (the key of the loan row the desk showed) only that row is
// closed, and a row closed meanwhile is a conflict: the book may have been
// returned elsewhere and lent again, and the newer loan stays open.
LendingResult returnBook(Database& db, const BookKey& book, const QDate& day,
                         const LoanKey& loan = {});
// Extension: moves the loan date of this person's open row of the book to
// the day ("Transaktion-Verlängerung"). Without such a row nothing changes
// and the loan was closed elsewhere (a conflict). The status is not touched.
// With `loanKey`, only the loan row of that key, while it is open.
LendingResult extendLoan(Database& db, const BookKey& book, const PersonKey& person,
                         const QDate& day, const LendingTrace& trace = {},
                         const LoanKey& loan = {});

// "Buch erfolgreich zur Ausleihe eingetragen" ...
QString lendingSuccessText(LendingOperation op);
// The box shown for a conflict: what happened elsewhere, and that nothing
// was booked.
QString lendingConflictText(LendingConflict why);
// The box shown when a step failed; names the step.
QString lendingFailureText(const QString& step, const QString& error);

// What one booking button does around its operation:
//  1. while the application shows the hourglass (another booking, or a
//     desk choice, is under way), the request is ignored;
//  2. the desk reads the keys;
//  3. the button is disabled and the hourglass shown; a missing key ends
//     the request here, silently;
//  4./5. the operation runs; a failure or a conflict is shown at once;
//  6. the desk's follow-up refreshes its views and, after a success only,
//     announces it;
//  7. cursor and button come back on every way out.
class BookingFrame
{
public:
    struct Keys
    {
        BookKey book;
        PersonKey person;
        // The loan row a return or an extension was shown (its key), where
        // the desk showed one (empty for a loan).
        LoanKey loan = {};
    };
    struct Request
    {
        LendingOperation operation = LendingOperation::Loan;
        QAbstractButton* button = nullptr;
        // Reads the keys the operation needs from the desk's views.
        std::function<Keys()> readKeys;
        // Refreshes the desk; `succeeded` says whether to show the success text.
        std::function<void(bool succeeded)> followUp;
        // Extension steps, for the trace pane.
        LendingTrace trace;
        // Called when a key is missing, before the request ends.
        std::function<void()> keysMissing;
    };

    BookingFrame(Database& db, Messages& messages);

    // Answers false when the request was ignored because a booking or a desk
    // choice was under way.
    bool run(const Request& request);

    // Whether the application shows the hourglass at this moment.
    static bool busy();
    // The keys of the last request that got as far as reading them.
    const Keys& lastKeys() const { return m_lastKeys; }
    // Whether the last booking ended without a connection to the server (its
    // follow-up then leaves the views as they are: reading them would only
    // fail again).
    bool connectionDown() const { return m_connectionDown; }

    // The day bookings are dated with; the current local date unless a
    // test sets another source.
    void setToday(std::function<QDate()> today) { m_today = std::move(today); }

private:
    Database& m_db;
    Messages& m_messages;
    std::function<QDate()> m_today;
    Keys m_lastKeys;
    bool m_connectionDown = false;
};

// Reopens a list after a booking, keeping its current row on the same
// record where it can. A list that another tab is editing keeps its rows and
// the user's unsaved input; it shows the booking the next time it is opened.
// A database error is shown. With the key of the booked book, a list that
// keeps that book re-reads only its row.
void reopenAfterBooking(DataSet* list, Messages& messages, const BookKey& book = {});

// Closes and reopens a desk's list after a booking or a choice: read anew,
// its first row is current, so that no book or person chosen for the last
// booking stays chosen, one keystroke from the next one. The filter of a
// search in force stays. A database error is shown.
// With the key of the booked book, only that book's row is read again (it
// leaves or joins the list at its place in the sort order).
void reopenDeskList(DataSet* list, Messages& messages, const BookKey& book = {});

// Shows the hourglass while it lives.
class WaitCursor
{
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};
