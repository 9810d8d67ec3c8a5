#include "LendingOperations.h"

#include "DataSet.h"
#include "Database.h"
#include "DbError.h"
#include "Messages.h"

#include <QAbstractButton>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QSqlQuery>

namespace {

// Keys and dates are bound; the statements hold fixed text only.
//
// Each statement names the state it expects, and the operation counts the
// rows it changed: another desk on the same library may have booked the book
// between this desk's last look and this booking. Writers take turns (on a
// file the transaction begins immediately, on a server it takes the
// library's write lock), so the condition is checked and the row written
// without anybody in between. Plain standard SQL, the same on both.
constexpr char SqlInsertLoan[] =
    "INSERT INTO Transaktionen ( ObjektID, PersonenID, TransaktDatum ) "
    "SELECT ?, Personen.PersonenID, ? FROM Personen WHERE Personen.PersonenID=?;";
constexpr char SqlLendStatus[] = "UPDATE Objekte SET Ausleihstatus = ? "
                                 "WHERE Objekte.ObjektID=? AND Objekte.Ausleihstatus = ?;";
// The return sets any status but "available" back; a book that is available
// and has no open row was returned elsewhere.
constexpr char SqlReturnStatus[] = "UPDATE Objekte SET Ausleihstatus = ? "
                                   "WHERE Objekte.ObjektID=? AND Objekte.Ausleihstatus <> ?;";
constexpr char SqlCloseOpenRows[] =
    "UPDATE Transaktionen SET RueckgabeDatum = ? "
    "WHERE ((Transaktionen.RueckgabeDatum) Is Null) AND ((Transaktionen.ObjektID)=?);";
constexpr char SqlExtend[] = "UPDATE Transaktionen SET TransaktDatum = ? "
                             "WHERE Transaktionen.ObjektID=? AND Transaktionen.PersonenID=? "
                             "AND Transaktionen.RueckgabeDatum Is Null;";
// The same for the one loan row the desk showed: a row closed since then
// (and a newer loan of the book, behind this desk's view) stays as it is.
constexpr char SqlCloseShownRow[] =
    "UPDATE Transaktionen SET RueckgabeDatum = ? "
    "WHERE Transaktionen.RueckgabeDatum Is Null AND Transaktionen.ObjektID=? "
    "AND Transaktionen.TransaktID=?;";
constexpr char SqlExtendShownRow[] =
    "UPDATE Transaktionen SET TransaktDatum = ? "
    "WHERE Transaktionen.ObjektID=? AND Transaktionen.PersonenID=? "
    "AND Transaktionen.RueckgabeDatum Is Null AND Transaktionen.TransaktID=?;";

// On a server: the transaction's own id, taken inside it, and afterwards
// whether the transaction of that id committed ('committed', 'aborted',
// 'in progress', or Null when the server no longer knows it).
constexpr char SqlTransactionId[] = "SELECT CAST(pg_current_xact_id() AS text);";
constexpr char SqlTransactionStatus[] = "SELECT pg_xact_status(CAST(? AS xid8));";

// One round trip that reads nothing.
// Step names, as the failure message shows them.
constexpr char StepLoanRow[] = "Transaktion";
constexpr char StepStatus[] = "Ausleihstatus";
constexpr char StepReturnRows[] = "Transaktion-Rückgabe";
constexpr char StepReturnStatus[] = "Ausleihstatus-Rückgabe";
constexpr char StepExtension[] = "Transaktion-Verlängerung";

constexpr int StatusAvailable = 0;
constexpr int StatusLent = 1;

// A booking whose server connection broke before its commit runs once more.
constexpr int BookingAttempts = 2;

constexpr char TextLoanDone[] = "Buch erfolgreich zur Ausleihe eingetragen";
constexpr char TextReturnDone[] = "Buch erfolgreich zurückgegeben";
constexpr char TextExtensionDone[] = "Verlängerung erfolgreich (Ausleihdatum auf HEUTE gesetzt)";

// What the desk is told when the library changed under its views.
constexpr char TextBookTaken[] =
    "Das Buch ist nicht mehr verfügbar: es wurde inzwischen an einem anderen Arbeitsplatz "
    "ausgeliehen oder gelöscht.\r\rDie Ausleihe wurde nicht gebucht. Die Anzeige wird "
    "aktualisiert.";
constexpr char TextPersonGone[] =
    "Die Person wurde inzwischen an einem anderen Arbeitsplatz gelöscht.\r\rDie Ausleihe wurde "
    "nicht gebucht. Die Anzeige wird aktualisiert.";
constexpr char TextAlreadyReturned[] =
    "Das Buch wurde inzwischen an einem anderen Arbeitsplatz zurückgegeben.\r\rDie Rückgabe "
    "wurde nicht gebucht. Die Anzeige wird aktualisiert.";
constexpr char TextLoanClosed[] =
    "Diese Ausleihe besteht nicht mehr: das Buch wurde inzwischen an einem anderen "
    "Arbeitsplatz zurückgegeben.\r\rDie Verlängerung wurde nicht gebucht. Die Anzeige wird "
    "aktualisiert.";

// What the desk is told when the connection to the database server broke.
constexpr char TextConnectionLost[] =
    "Die Verbindung zum Datenbankserver ist unterbrochen.\r\rDie Buchung wurde nicht "
    "gespeichert. Bitte buchen Sie noch einmal, sobald die Verbindung wieder besteht.";
constexpr char TextConnectionUncertain[] =
    "Die Verbindung zum Datenbankserver ist abgebrochen, während die Buchung gespeichert "
    "wurde. Ob sie gespeichert ist, ließ sich nicht feststellen.\r\rBitte prüfen Sie das "
    "Buch, sobald die Verbindung wieder besteht, und buchen Sie nur dann noch einmal, wenn "
    "die Buchung fehlt.";

// A question: answered yes, the booking is tried again.
constexpr char TextLibraryBusy[] =
    "Ein anderer Arbeitsplatz bucht gerade in dieser Bibliothek und hält sie belegt. Es wurde "
    "nichts gebucht.\r\rNoch einmal versuchen?";

// Captions of the trace pane during an extension.
constexpr char TraceDate[] = "GetLocaleFormatSettings";
constexpr char TraceCreate[] = "TADOCommand.Create";
constexpr char TraceConnection[] = "ADOConnection_zurMDB";
constexpr char TraceText[] = "ADOCommandText setzen mit PersonenID";
constexpr char TraceExecute[] = "AdoCommand.Execute";
constexpr char TraceFree[] = "AdoCommand finally free";
constexpr char TraceException[] = "AdoCommand exception";

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

LendingResult failed(const char* step, const QString& error)
{
    return LendingResult{false, LendingConflict::None, text(step), error};
}

void report(const LendingTrace& trace, const char* caption)
{
    if (trace)
        trace(text(caption));
}

// Runs one statement and answers how many rows it changed.
int changedRows(Database& db, const char* sql, const QVariantList& binds)
{
    QSqlQuery q = db.query(text(sql), binds);
    const int n = q.numRowsAffected();
    q.finish();
    return n;
}

LendingResult conflict(LendingConflict why)
{
    LendingResult r;
    r.ok = false;
    r.conflict = why;
    return r;
}

// No connection could be had to book again or to ask.
LendingResult connectionDown(LendingConflict why)
{
    LendingResult r = conflict(why);
    r.connectionDown = true;
    return r;
}

// Runs `body` (which names the step it is at) in one transaction and
// commits it unless `body` answers a conflict. A connection to the server
// that broke before the commit took the transaction with it: the booking is
// run once more, on a new connection. One that broke during the commit
// leaves open whether the booking is stored: the desk asks the server on a
// new connection whether the transaction committed, by its id. (Whether the
// booking's effect holds would be the wrong question: another desk may have
// booked the same book since.)
LendingResult booking(Database& db, const char* firstStep,
                      const std::function<LendingResult(const char*& step)>& body)
{
    for (int attempt = 1;; ++attempt) {
        const char* step = firstStep;
        bool committing = false;
        QString transactionId;
        try {
            Database::Transaction t(db);
            const LendingResult r = body(step);
            if (!r.ok)
                return r;
            if (db.onServer())
                transactionId = db.scalar(text(SqlTransactionId)).toString();
            committing = true;
            t.commit();
            return r;
        } catch (const DbError& e) {
            if (e.libraryBusy())
                return conflict(LendingConflict::LibraryBusy);
            if (!e.connectionLost())
                return failed(step, e.message());
            if (!committing) {
                if (attempt < BookingAttempts)
                    continue;
                return connectionDown(LendingConflict::ConnectionLost);
            }
        }
        try {
            const QString status =
                db.scalar(text(SqlTransactionStatus), {transactionId}).toString();
            if (status == QLatin1String("committed"))
                return LendingResult{};
            if (status == QLatin1String("aborted"))
                return conflict(LendingConflict::ConnectionLost);
            // Still in progress on the server (the end of its connection not
            // yet noticed there), or no longer known: nobody can say.
            return conflict(LendingConflict::ConnectionUncertain);
        } catch (const DbError&) {
            return connectionDown(LendingConflict::ConnectionUncertain);
        }
    }
}

} // namespace

QString lendingDateText(const QDate& day)
{
    // Built from the numbers, so no regional setting can put another
    // separator or order into the stored date.
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}

LendingResult lendBook(Database& db, const BookKey& bookKey, const PersonKey& personKey,
                       const QDate& day)
{
    if (!bookKey.isValid() || !personKey.isValid())
        return failed(StepLoanRow, QStringLiteral("Ungültiger Schlüssel"));
    const QVariant book = bookKey.bound(), person = personKey.bound();
    const QString date = lendingDateText(day);
    // Both statements or neither: a book is never lent without its row, nor
    // the other way round. A failed commit counts to the last step.
    return booking(db, StepStatus, [&](const char*& step) {
        if (changedRows(db, SqlLendStatus, {StatusLent, book, StatusAvailable}) != 1)
            return conflict(LendingConflict::BookNotAvailable);
        step = StepLoanRow;
        if (changedRows(db, SqlInsertLoan, {book, date, person}) != 1)
            return conflict(LendingConflict::PersonGone);
        return LendingResult{};
    });
}

LendingResult returnBook(Database& db, const BookKey& bookKey, const QDate& day,
                         const LoanKey& loanKey)
{
    if (!bookKey.isValid() || (!loanKey.isEmpty() && !loanKey.isValid()))
        return failed(StepReturnRows, QStringLiteral("Ungültiger Schlüssel"));
    const QVariant book = bookKey.bound(), loan = loanKey.bound();
    const QString date = lendingDateText(day);
    return booking(db, StepReturnRows, [&](const char*& step) {
        if (!loanKey.isEmpty()) {
            // The loan the desk showed is closed already: returned elsewhere,
            // and perhaps lent again, which this return must not end.
            if (changedRows(db, SqlCloseShownRow, {date, book, loan}) != 1)
                return conflict(LendingConflict::AlreadyReturned);
            step = StepReturnStatus;
            changedRows(db, SqlReturnStatus, {StatusAvailable, book, StatusAvailable});
            return LendingResult{};
        }
        const int closed = changedRows(db, SqlCloseOpenRows, {date, book});
        step = StepReturnStatus;
        const int set = changedRows(db, SqlReturnStatus, {StatusAvailable, book, StatusAvailable});
        if (closed == 0 && set == 0)
            return conflict(LendingConflict::AlreadyReturned);
        return LendingResult{};
    });
}

LendingResult extendLoan(Database& db, const BookKey& bookKey, const PersonKey& personKey,
                         const QDate& day, const LendingTrace& trace, const LoanKey& loanKey)
{
    if (!bookKey.isValid() || !personKey.isValid() || (!loanKey.isEmpty() && !loanKey.isValid()))
        return failed(StepExtension, QStringLiteral("Ungültiger Schlüssel"));
    const QVariant book = bookKey.bound(), person = personKey.bound(), loan = loanKey.bound();
    const QString date = lendingDateText(day);
    report(trace, TraceCreate);
    report(trace, TraceConnection);
    report(trace, TraceText);
    report(trace, TraceExecute);
    // One statement: it changes the open row or nothing. None changed means
    // the loan was closed since the desk showed it.
    const LendingResult result = booking(db, StepExtension, [&](const char*&) {
        const int changed = loanKey.isEmpty()
                                ? changedRows(db, SqlExtend, {date, book, person})
                                : changedRows(db, SqlExtendShownRow, {date, book, person, loan});
        if (changed == 0)
            return conflict(LendingConflict::LoanClosed);
        return LendingResult{};
    });
    report(trace, TraceFree);
    if (!result.ok && result.conflict == LendingConflict::None)
        report(trace, TraceException);
    return result;
}

QString lendingSuccessText(LendingOperation op)
{
    switch (op) {
    case LendingOperation::Loan:
        return text(TextLoanDone);
    case LendingOperation::Return:
        return text(TextReturnDone);
    case LendingOperation::Extension:
        return text(TextExtensionDone);
    }
    return {};
}

QString lendingConflictText(LendingConflict why)
{
    switch (why) {
    case LendingConflict::None:
        break;
    case LendingConflict::BookNotAvailable:
        return text(TextBookTaken);
    case LendingConflict::PersonGone:
        return text(TextPersonGone);
    case LendingConflict::AlreadyReturned:
        return text(TextAlreadyReturned);
    case LendingConflict::LoanClosed:
        return text(TextLoanClosed);
    case LendingConflict::ConnectionLost:
        return text(TextConnectionLost);
    case LendingConflict::ConnectionUncertain:
        return text(TextConnectionUncertain);
    case LendingConflict::LibraryBusy:
        return text(TextLibraryBusy);
    }
    return {};
}

QString lendingFailureText(const QString& step, const QString& error)
{
    // Carriage returns alone, without line feeds.
    return QStringLiteral("Exception: Transaktion \"Buchen\" fehlgeschlagen (") + step +
           QStringLiteral(")\r\rDatenbankfehler :\r") + error;
}

void reopenAfterBooking(DataSet* list, Messages& messages, const BookKey& book)
{
    if (list->isEditing())
        return;
    try {
        if (book.isValid())
            list->refreshRecord(book.bound());
        else
            list->refresh();
    } catch (const DbError& e) {
        messages.show(QStringLiteral("Datenbankfehler :\r\r") + e.message());
    }
}

void reopenDeskList(DataSet* list, Messages& messages, const BookKey& book)
{
    try {
        if (book.isValid() && list->isOpen()) {
            list->refreshRows({book.bound()}, DataSet::CurrentAfter::FirstRow);
            return;
        }
        list->close();
        list->open();
    } catch (const DbError& e) {
        messages.show(QStringLiteral("Datenbankfehler :\r\r") + e.message());
    }
}

WaitCursor::WaitCursor()
{
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

WaitCursor::~WaitCursor()
{
    QGuiApplication::restoreOverrideCursor();
}

BookingFrame::BookingFrame(Database& db, Messages& messages)
    : m_db(db), m_messages(messages), m_today([] { return QDate::currentDate(); })
{
}

bool BookingFrame::busy()
{
    const QCursor* c = QGuiApplication::overrideCursor();
    return c && c->shape() == Qt::WaitCursor;
}

bool BookingFrame::run(const Request& request)
{
    if (busy())
        return false;

    // The keys are read before the button is disabled: disabling a focused
    // button moves the focus on, and a search field entered that way resets
    // its filter, which may move the current row the keys come from.
    const Keys keys = request.readKeys ? request.readKeys() : Keys{};
    m_lastKeys = keys;
    m_connectionDown = false;

    // A library that can only be read books nothing; the start said so once.
    // Changes held back for a while (the file check at start-up) say why.
    if (m_db.isReadOnly()) {
        if (m_db.writesHeld())
            m_messages.show(m_db.readOnlyReason());
        if (request.button)
            request.button->setEnabled(false);
        return true;
    }

    // Step 7 on every way out: the cursor through WaitCursor, the button here.
    struct ButtonBack
    {
        QPointer<QAbstractButton> button;
        ~ButtonBack()
        {
            if (button)
                button->setEnabled(true);
        }
    } buttonBack{request.button};
    if (request.button)
        request.button->setEnabled(false);
    const WaitCursor hourglass;

    const bool needsPerson = request.operation != LendingOperation::Return;
    if (keys.book.isEmpty() || (needsPerson && keys.person.isEmpty())) {
        if (request.keysMissing)
            request.keysMissing();
        return true;
    }

    const QDate day = m_today();
    if (request.operation == LendingOperation::Extension)
        report(request.trace, TraceDate);

    LendingResult result;
    for (;;) {
        switch (request.operation) {
        case LendingOperation::Loan:
            result = lendBook(m_db, keys.book, keys.person, day);
            break;
        case LendingOperation::Return:
            result = returnBook(m_db, keys.book, day, keys.loan);
            break;
        case LendingOperation::Extension:
            result = extendLoan(m_db, keys.book, keys.person, day, request.trace, keys.loan);
            break;
        }
        // Nothing was booked; the librarian may try again at once.
        if (result.conflict != LendingConflict::LibraryBusy ||
            !m_messages.confirm(lendingConflictText(result.conflict)))
            break;
    }
    m_connectionDown = result.connectionDown;
    if (result.conflict == LendingConflict::LibraryBusy) {
        // Said in the question above.
    } else if (result.conflict != LendingConflict::None)
        m_messages.show(lendingConflictText(result.conflict));
    else if (!result.ok)
        m_messages.show(lendingFailureText(result.failedStep, result.error));

    if (request.followUp)
        request.followUp(result.ok);
    return true;
}
