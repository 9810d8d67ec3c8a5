#include "LendingOperations.h"

#include "DataSet.h"
#include "Database.h"
#include "DbError.h"
#include "Messages.h"

#include <QAbstractButton>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>

namespace {

// Keys and dates are bound; the statements hold fixed text only.
constexpr char SqlInsertLoan[] =
    "INSERT INTO Transaktionen ( ObjektID, PersonenID, TransaktDatum ) VALUES (?, ?, ?);";
constexpr char SqlSetStatus[] = "UPDATE Objekte SET Ausleihstatus = ? WHERE Objekte.ObjektID=?;";
constexpr char SqlCloseOpenRows[] =
    "UPDATE Transaktionen SET RueckgabeDatum = ? "
    "WHERE ((Transaktionen.RueckgabeDatum) Is Null) AND ((Transaktionen.ObjektID)=?);";
constexpr char SqlExtend[] = "UPDATE Transaktionen SET TransaktDatum = ? "
                             "WHERE Transaktionen.ObjektID=? AND Transaktionen.PersonenID=? "
                             "AND Transaktionen.RueckgabeDatum Is Null;";

// Step names, as the failure message shows them.
constexpr char StepLoanRow[] = "Transaktion";
constexpr char StepStatus[] = "Ausleihstatus";
constexpr char StepReturnRows[] = "Transaktion-Rückgabe";
constexpr char StepReturnStatus[] = "Ausleihstatus-Rückgabe";
constexpr char StepExtension[] = "Transaktion-Verlängerung";

constexpr int StatusAvailable = 0;
constexpr int StatusLent = 1;

constexpr char TextLoanDone[] = "Buch erfolgreich zur Ausleihe eingetragen";
constexpr char TextReturnDone[] = "Buch erfolgreich zurückgegeben";
constexpr char TextExtensionDone[] = "Verlängerung erfolgreich (Ausleihdatum auf HEUTE gesetzt)";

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

// A key as the desks read it; anything but a whole number is no key.
bool parseKey(const QString& text, qlonglong* key)
{
    bool ok = false;
    *key = text.trimmed().toLongLong(&ok);
    return ok;
}

LendingResult failed(const char* step, const QString& error)
{
    return LendingResult{false, text(step), error};
}

void report(const LendingTrace& trace, const char* caption)
{
    if (trace)
        trace(text(caption));
}

// The statements of a loan or a return: both or neither. The step that
// failed is named; a failed commit counts to the last step.
LendingResult runPair(Database& db, const char* firstStep, const QString& firstSql,
                      const QVariantList& firstBinds, const char* secondStep,
                      const QString& secondSql, const QVariantList& secondBinds)
{
    const char* step = firstStep;
    try {
        Database::Transaction t(db);
        db.exec(firstSql, firstBinds);
        step = secondStep;
        db.exec(secondSql, secondBinds);
        t.commit();
    } catch (const DbError& e) {
        return failed(step, e.message());
    }
    return {};
}

} // namespace

QString lendingDateText(const QDate& day)
{
    // Built from the numbers, so no regional setting can put another
    // separator or order into the stored date.
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}

LendingResult lendBook(Database& db, const QString& bookKey, const QString& personKey,
                       const QDate& day)
{
    qlonglong book = 0, person = 0;
    if (!parseKey(bookKey, &book) || !parseKey(personKey, &person))
        return failed(StepLoanRow, QStringLiteral("Ungültiger Schlüssel"));
    return runPair(db, StepLoanRow, text(SqlInsertLoan), {book, person, lendingDateText(day)},
                   StepStatus, text(SqlSetStatus), {StatusLent, book});
}

LendingResult returnBook(Database& db, const QString& bookKey, const QDate& day)
{
    qlonglong book = 0;
    if (!parseKey(bookKey, &book))
        return failed(StepReturnRows, QStringLiteral("Ungültiger Schlüssel"));
    return runPair(db, StepReturnRows, text(SqlCloseOpenRows), {lendingDateText(day), book},
                   StepReturnStatus, text(SqlSetStatus), {StatusAvailable, book});
}

LendingResult extendLoan(Database& db, const QString& bookKey, const QString& personKey,
                         const QDate& day, const LendingTrace& trace)
{
    qlonglong book = 0, person = 0;
    if (!parseKey(bookKey, &book) || !parseKey(personKey, &person))
        return failed(StepExtension, QStringLiteral("Ungültiger Schlüssel"));
    report(trace, TraceCreate);
    report(trace, TraceConnection);
    report(trace, TraceText);
    LendingResult result;
    try {
        report(trace, TraceExecute);
        db.exec(text(SqlExtend), {lendingDateText(day), book, person});
    } catch (const DbError& e) {
        result = failed(StepExtension, e.message());
    }
    report(trace, TraceFree);
    if (!result.ok)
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

QString lendingFailureText(const QString& step, const QString& error)
{
    // Carriage returns alone, without line feeds.
    return QStringLiteral("Exception: Transaktion \"Buchen\" fehlgeschlagen (") + step +
           QStringLiteral(")\r\rDatenbankfehler :\r") + error;
}

void reopenAfterBooking(DataSet* list, Messages& messages, const QString& bookKey)
{
    if (list->isEditing())
        return;
    try {
        bool numeric = false;
        const qlonglong key = bookKey.toLongLong(&numeric);
        if (numeric)
            list->refreshRecord(key);
        else
            list->refresh();
    } catch (const DbError& e) {
        messages.show(QStringLiteral("Datenbankfehler :\r\r") + e.message());
    }
}

void reopenDeskList(DataSet* list, Messages& messages)
{
    try {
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
    switch (request.operation) {
    case LendingOperation::Loan:
        result = lendBook(m_db, keys.book, keys.person, day);
        break;
    case LendingOperation::Return:
        result = returnBook(m_db, keys.book, day);
        break;
    case LendingOperation::Extension:
        result = extendLoan(m_db, keys.book, keys.person, day, request.trace);
        break;
    }
    if (!result.ok)
        m_messages.show(lendingFailureText(result.failedStep, result.error));

    if (request.followUp)
        request.followUp(result.ok);
    return true;
}
