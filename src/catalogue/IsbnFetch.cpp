/*
 * Fills the book being edited from its ISBN. Holen checks the number, offers the data of another
 * book in the own catalogue, and then asks the online services one after another until one
 * delivers a title. Each request goes through ask, which waits for the lookup window and reports
 * an answer, no answer or a stopped lookup; after a stop nothing more may be written. m_running
 * bars a second lookup, m_interrupted remembers that the book's state changed meanwhile, and
 * m_failures collects the reasons for noAnswerText. The event filter adds the ways in by keyboard
 * and discards an invalid number when the ISBN field is left.
 */
#include "IsbnFetch.h"

#include "AppState.h"
#include "BooksTab.h"
#include "DataSet.h"
#include "Database.h"
#include "IdentifierChecks.h"
#include "IniFile.h"
#include "IsbnSources.h"
#include "LibraryLists.h"
#include "ListStatements.h"
#include "Messages.h"
#include "TLesarieForm.h"
#include "TfrmLesarieISBN.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSqlQuery>
#include <QStringList>

#include <functional>

namespace {

// Another book with the ISBN: the list's columns of the first one by key.
// Both spellings of the check character are bound, so the index on ISBNnr
// serves the search.
constexpr char SqlOwnIsbnCondition[] =
    " WHERE o.ISBNnr IN (?, ?) AND o.ObjektID IS DISTINCT FROM ? ORDER BY o.ObjektID LIMIT 1;";

constexpr char TextLengthInvalid[] = "Ungültige ISBN-Nummer";
constexpr char TextCheckDigitInvalid[] = "Ungültige Prüfziffer in ISBN-Nummer";
constexpr char TextEnterInvalid[] = "Ungültige ISBN-Nr gefunden (Prüfziffer falsch)";
constexpr char TextOwnFound[] =
    "ISBN DATEN IN EIGENER DATENBANK GEFUNDEN!\r\n\r\n"
    "Es gibt schon ein Buch mit dieser ISBN-Nummer in der Bücherliste! \r\n"
    "Folgende Daten können übernommen werden von Buch-Nr.: %1\r\n\r\n"
    "Titel: %2\r\nUntertitel: %3\r\nAutor: %4\r\nVerlag: %5\r\n\r\n"
    "Sollen die Daten übernommen werden?";
constexpr char CaptionConfirm[] = "Bestätigung";
// The 4 seconds here and in TextNoAnswerWithin are plain text, so both have to be kept in step
// with the time waitForAnswer really allows.
constexpr char TextTimeout[] =
    "Zeitüberschreitung - ISBN-Server hat nach 4 Sekunden nicht geantwortet";
constexpr char TextNoAnswer[] = "Keine Daten geholt: kein ISBN-Server hat geantwortet.";
constexpr char TextNoAnswerWithin[] = "keine Antwort nach 4 Sekunden";
// Shown beside "Holen" while a service is asked.
constexpr char TextAsking[] = "ISBN-Daten werden geholt: %1 …";
constexpr char TextNothingFound[] = "Keine Daten für ISBN-Nr. %1 gefunden!";
constexpr char TextDatabaseError[] = "Datenbankfehler :\r\r";

// Log lines of the hidden memo.
constexpr char LogAnswerIn[] = "Antwort in %1 ms";
constexpr char LogNoVolumeId[] = "myISBNRecord.isbnGoogleBookID ist leer";
constexpr char LogVolumeId[] = "Google-Book-ID: ";
constexpr char LogAskAgain[] = "Suche erneut mit URL: ";
constexpr char LogStopped[] = "Abfrage beendet: das Buch wird nicht mehr bearbeitet";
constexpr int LogLinesKept = 500;

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The name of a service as the librarian knows it.
QString serviceName(const char* mode)
{
    // Both Google modes end in the last return, and so would a mode that is not listed here.
    const QLatin1String m(mode);
    if (m == QLatin1String(IsbnAnswers::ModeDnb))
        return QStringLiteral("Deutsche Nationalbibliothek");
    if (m == QLatin1String(IsbnAnswers::ModeOpenLibrary))
        return QStringLiteral("Open Library");
    if (m == QLatin1String(IsbnAnswers::ModeIsbnDb))
        return QStringLiteral("ISBNdb");
    return QStringLiteral("Google Books");
}

QString timeoutText(const char* mode)
{
    return QStringLiteral("Searchmode ") + QString::fromLatin1(mode) + QStringLiteral(": timeout");
}

} // namespace

bool LookupOwnISBN(Database& db, const QString& isbn, IsbnRecord& out,
                   const QVariant& exceptObjektId)
{
    // The condition brings its own WHERE and uses the alias o, so the list statement has to define
    // that alias and end before any WHERE. For "080442957x" the two spellings bound are
    // "080442957X" and "080442957x". With a null key, IS DISTINCT FROM holds for every stored
    // book, so none is left out.
    QSqlQuery q = db.query(QString::fromUtf8(ListStatements::Objekte) +
                               QString::fromLatin1(SqlOwnIsbnCondition),
                           {isbn.toUpper(), isbn.toLower(), exceptObjektId});
    if (!q.next())
        return false;
    const auto field = [&](const char* name) {
        // Columns are read by name, so their order in the list statement does not matter; a
        // database NULL becomes an empty text.
        return q.value(QString::fromUtf8(name)).toString();
    };
    out.isbnTitel = field("Titel");
    out.isbnUntertitel = field("Untertitel");
    out.isbnAutor = field("Verfasser");
    out.isbnVerlag = field("Verlag");
    out.isbnBuchnummer = field("Buchnummer");
    return true;
}

IsbnFetch::IsbnFetch(TLesarieForm& form, BooksTab& books, TfrmLesarieISBN& lookup)
    : QObject(&books), m_form(form), m_books(form.lists().ADODataSet_Objekte), m_lookup(lookup),
      m_isbn(books.isbnEditor()), m_fetch(books.fetchButton())
{
    setObjectName(QStringLiteral("IsbnFetch"));
    // The log of the lookups: kept for whoever looks into the program, never shown.
    m_log = new QPlainTextEdit(m_isbn->parentWidget());
    m_log->setObjectName(QStringLiteral("Memo1"));
    m_log->setReadOnly(true);
    m_log->setMaximumBlockCount(LogLinesKept);
    m_log->hide();

    // What "Holen" is doing while it waits: beside the button, and in the
    // accessibility tree through the label's name.
    m_busy = new QLabel(m_fetch->parentWidget());
    m_busy->setObjectName(QStringLiteral("lblISBNAbfrage"));
    m_busy->hide();
    placeBeside(m_fetch, m_busy);

    connect(m_fetch, &QPushButton::clicked, this, &IsbnFetch::Holen);
    m_isbn->installEventFilter(this);
    m_fetch->installEventFilter(this);
    // Saving or discarding the book ends a lookup that is waiting.
    connect(m_books, &DataSet::stateChanged, this, [this] {
        if (!m_running)
            return;
        // Set before the lookup is stopped, so that ask finds the flag when its wait ends. It
        // stays set until the next Holen, even if another book is opened for editing in the
        // meantime.
        m_interrupted = true;
        m_lookup.stopLookup();
    });
}

void IsbnFetch::placeBeside(QWidget* anchor, QWidget* widget)
{
    // The layout that holds the anchor, found from the top of its parent.
    std::function<bool(QLayout*)> insert = [&](QLayout* layout) {
        // Items that are widgets or spacers have no layout and arrive here as null, as does a
        // parent without a layout.
        if (!layout)
            return false;
        const int at = layout->indexOf(anchor);
        // The widget goes directly behind the anchor, but only in a box layout. If the anchor sits
        // in another kind, the search runs on, and without a match the widget gets no place in a
        // layout.
        if (auto* box = qobject_cast<QBoxLayout*>(layout); box && at >= 0) {
            box->insertWidget(at + 1, widget);
            return true;
        }
        for (int i = 0; i < layout->count(); ++i)
            if (insert(layout->itemAt(i)->layout()))
                return true;
        return false;
    };
    insert(anchor->parentWidget()->layout());
}

void IsbnFetch::showBusy(const QString& what)
{
    m_busy->setText(what);
    m_busy->setAccessibleName(what);
    m_busy->setVisible(!what.isEmpty());
}

QString IsbnFetch::noAnswerText() const
{
    // An empty reason stands for a service that ran out of time. The first pass looks only for
    // other reasons; if there is one, the second pass lists all services. With an empty reason for
    // the first service and "X" for the second, the message names the first with
    // TextNoAnswerWithin and the second with "X".
    QStringList lines;
    for (const auto& [service, reason] : m_failures)
        if (!reason.isEmpty())
            lines << service + QStringLiteral(": ") + reason;
    // Every service ran out of time: the old message says just that.
    if (lines.isEmpty())
        return text(TextTimeout);
    lines.clear();
    for (const auto& [service, reason] : m_failures)
        lines << service + QStringLiteral(": ") +
                     (reason.isEmpty() ? text(TextNoAnswerWithin) : reason);
    return text(TextNoAnswer) + QStringLiteral("\r\n") + lines.join(QStringLiteral("\r\n"));
}

bool IsbnFetch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_isbn) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                isbnEntered();
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            // A message box or menu taking the focus for a while is no leaving.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                isbnLeft();
        }
    } else if (watched == m_fetch && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The mask drops modifiers such as the keypad's, so the comparison demands Shift and Ctrl
        // and rules out Alt.
        const Qt::KeyboardModifiers mods =
            key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        if (key->key() == Qt::Key_T && mods == (Qt::ShiftModifier | Qt::ControlModifier)) {
            m_lookup.setVisible(!m_lookup.isVisible());
            return true;
        }
    }
    return false;
}

void IsbnFetch::isbnEntered()
{
    const QString typed = m_isbn->text();
    if (typed.trimmed().isEmpty())
        return;
    if (!CheckISBN(typed.trimmed())) {
        m_form.services().messages.show(text(TextEnterInvalid));
        return;
    }
    // Holen reads the number from the data set, not from the editor, so what was typed has to be
    // stored first. An unchanged number is not written again.
    if (m_books->isEditing() && m_books->fieldText(QStringLiteral("ISBNnr")) != typed) {
        try {
            m_books->setFieldValue(QStringLiteral("ISBNnr"), typed);
        } catch (const DbError& e) {
            m_form.services().messages.show(text(TextDatabaseError) + e.message());
            return;
        }
    }
    if (m_fetch->isEnabled())
        Holen();
}

void IsbnFetch::isbnLeft()
{
    const QString typed = m_isbn->text().trimmed();
    if (typed.isEmpty() || CheckISBN(typed))
        return;
    // Cleared before a message can appear: if that takes the focus once more, isbnLeft finds an
    // empty editor and returns. While a book is edited, its field is emptied too, or it would keep
    // the rejected number.
    m_isbn->clear();
    if (!m_books->isEditing())
        return;
    try {
        m_books->setFieldValue(QStringLiteral("ISBNnr"), QString());
    } catch (const DbError& e) {
        m_form.services().messages.show(text(TextDatabaseError) + e.message());
    }
}

void IsbnFetch::log(const QString& line)
{
    m_log->appendPlainText(line);
}

bool IsbnFetch::stillEditing() const
{
    // isEditing alone is not enough: the book may have been saved and another one opened during
    // the wait, and its fields must not receive this answer.
    return !m_interrupted && m_books->isEditing();
}

void IsbnFetch::writeFields(const QString& title, const QString& subtitle, const QString& author,
                            const QString& publisher)
{
    // Values found by the tag searches get their cleaning and length limit here. All four fields
    // are overwritten, also with empty values. If one write throws, those before it stay and those
    // after it are not made.
    try {
        m_books->setFieldValue(QStringLiteral("Titel"), IsbnAnswers::valueForBook(title));
        m_books->setFieldValue(QStringLiteral("Untertitel"), IsbnAnswers::valueForBook(subtitle));
        m_books->setFieldValue(QStringLiteral("Verfasser"), IsbnAnswers::valueForBook(author));
        m_books->setFieldValue(QStringLiteral("Verlag"), IsbnAnswers::valueForBook(publisher));
    } catch (const DbError& e) {
        m_form.services().messages.show(text(TextDatabaseError) + e.message());
    }
}

void IsbnFetch::takeRecord(const IsbnRecord& r)
{
    writeFields(r.isbnTitel, r.isbnUntertitel, r.isbnAutor, r.isbnVerlag);
}

IsbnFetch::Answer IsbnFetch::ask(const char* mode, const QUrl& address)
{
    // Mode first, then the request, so that the window already knows the mode when an answer comes
    // in.
    m_lookup.SetSearchmode(QString::fromLatin1(mode));
    m_lookup.StartLookup(address);
    showBusy(text(TextAsking).arg(serviceName(mode)));
    const bool answered = m_lookup.waitForAnswer();
    showBusy(QString());
    // Tested before the result of the wait: even an answer that did arrive is dropped when its
    // book is no longer being edited, and a stopped lookup is not listed as a failure of the
    // service.
    if (!stillEditing()) {
        m_lookup.stopLookup();
        log(text(LogStopped));
        return Answer::Stopped;
    }
    if (!answered) {
        m_failures.append({serviceName(mode), m_lookup.failureReason()});
        return Answer::NoAnswer;
    }
    log(text(LogAnswerIn).arg(m_lookup.elapsedMs()));
    return Answer::Answered;
}

void IsbnFetch::Holen()
{
    // The window keeps reacting while ask waits, so a second press can arrive during a lookup. It
    // is ignored; the rollback below frees the flag again on every way out, exceptions included.
    if (m_running || !m_books->isEditing())
        return;
    QScopedValueRollback<bool> running(m_running, true);
    m_interrupted = false;
    m_failures.clear();
    Messages& messages = m_form.services().messages;

    const QString isbn = m_books->fieldText(QStringLiteral("ISBNnr")).trimmed();
    // Counts the characters as stored, hyphens included: "978-3-16-148410-0" has 17 and is turned
    // away here, before the check digit is looked at.
    if (isbn.size() != 13 && isbn.size() != 10) {
        messages.show(text(TextLengthInvalid));
        return;
    }
    if (!CheckISBN(isbn)) {
        messages.show(text(TextCheckDigitInvalid));
        return;
    }

    // 1. The own catalogue. The book being edited does not count: its own
    //    data is no news.
    try {
        IsbnRecord own;
        // Only a book in the Edit state has its stored key excluded; in another editing state,
        // such as a new book, the null value excludes nothing.
        const QVariant self = m_books->state() == DataSet::State::Edit
                                  ? m_books->fieldValue(QStringLiteral("ObjektID"))
                                  : QVariant();
        if (LookupOwnISBN(m_form.database(), isbn, own, self)) {
            // One call with all five values replaces the placeholders in a single pass. With
            // chained calls, a title containing "%3" would be taken for a placeholder.
            const QString question = text(TextOwnFound)
                                         .arg(own.isbnBuchnummer, own.isbnTitel, own.isbnUntertitel,
                                              own.isbnAutor, own.isbnVerlag);
            // Consent ends the lookup without asking a service, even if the book is no longer
            // being edited and nothing is taken over. Otherwise the online services follow,
            // provided the same book is still open.
            if (messages.askYesNoCancel(question, text(CaptionConfirm))) {
                if (m_books->isEditing())
                    takeRecord(own);
                return;
            }
            if (!stillEditing())
                return;
        }
    } catch (const DbError& e) {
        // The online services can still help.
        messages.show(text(TextDatabaseError) + e.message());
    }

    // Read anew for each lookup, so a changed setting counts from the next press on.
    const IsbnSources sources = IsbnSources::read(IniFile(AppState::iniFilePath()).read());
    // Together with anyAnswer this selects the closing message: services were asked and all stayed
    // silent, or the book was not found. Without a usable service `asked` stays false and the
    // message is that nothing was found.
    bool asked = false;
    bool anyAnswer = false;

    // 2. The services that answer without a key.
    m_lookup.setOpenLibraryKey(IsbnSources::openLibraryKey(isbn));
    // The order of the entries is the order of asking, and the first title wins. The entries refer
    // to `sources`, which therefore has to outlive the loop.
    const struct
    {
        const IsbnSources::Source& source;
        const char* mode;
        QUrl address;
    } keyless[] = {
        {sources.dnb, IsbnAnswers::ModeDnb, IsbnSources::dnbQuery(sources.dnb.base, isbn)},
        {sources.openLibrary, IsbnAnswers::ModeOpenLibrary,
         IsbnSources::openLibraryQuery(sources.openLibrary.base, isbn)},
    };
    for (const auto& s : keyless) {
        if (!s.source.usable())
            continue;
        asked = true;
        const Answer a = ask(s.mode, s.address);
        if (a == Answer::Stopped)
            return;
        // Only logged and kept in m_failures; a timeout of the Google feed, by contrast, is shown
        // at once.
        if (a == Answer::NoAnswer) {
            log(timeoutText(s.mode));
            continue;
        }
        anyAnswer = true;
        IsbnRecord found;
        m_lookup.GetISBNRecord(found);
        // An answer without a title moves on to the next service. It has already set anyAnswer, so
        // the lookup cannot end with the message that no service answered.
        if (!found.isbnTitel.isEmpty()) {
            takeRecord(found);
            return;
        }
    }

    // 3. The Google Books volume feed: the volume first, then its data.
    IsbnRecord myISBNRecord;
    if (sources.google.usable()) {
        asked = true;
        const Answer first =
            ask(IsbnAnswers::ModeGoogle1, IsbnSources::googleFirstQuery(sources.google.base, isbn));
        if (first == Answer::Stopped)
            return;
        if (first == Answer::NoAnswer) {
            messages.show(timeoutText(IsbnAnswers::ModeGoogle1));
        } else {
            anyAnswer = true;
            m_lookup.GetISBNRecord(myISBNRecord);
            // Without a volume identifier there is nothing to make the second query with, and
            // ISBNdb is next.
            if (myISBNRecord.isbnGoogleBookID.isEmpty()) {
                log(text(LogNoVolumeId));
            } else {
                log(text(LogVolumeId) + myISBNRecord.isbnGoogleBookID);
                const QUrl second = IsbnSources::googleSecondQuery(sources.google.base,
                                                                   myISBNRecord.isbnGoogleBookID);
                log(text(LogAskAgain) + second.toString());
                const Answer a = ask(IsbnAnswers::ModeGoogle2, second);
                if (a == Answer::Stopped)
                    return;
                if (a == Answer::NoAnswer) {
                    messages.show(timeoutText(IsbnAnswers::ModeGoogle2));
                } else {
                    m_lookup.GetISBNRecord(myISBNRecord);
                    if (!myISBNRecord.isbnTitel.isEmpty())
                        takeRecord(myISBNRecord);
                }
            }
        }
    }
    // The first Google answer yields only the volume identifier, so a title here comes from the
    // second one and has already been written to the book.
    if (!myISBNRecord.isbnTitel.isEmpty())
        return;

    // 4. ISBNdb, the last service.
    if (sources.isbndb.usable()) {
        // `asked` and anyAnswer are not updated for ISBNdb, because each outcome below returns
        // before they are evaluated.
        const Answer a =
            ask(IsbnAnswers::ModeIsbnDb,
                IsbnSources::isbndbQuery(sources.isbndb.base, sources.isbndbKey, isbn));
        if (a == Answer::Stopped)
            return;
        // ask has just appended the failure, so the list is not empty and its last entry is
        // ISBNdb's. noAnswerText then gives the plain timeout message, or the reason if there is
        // one.
        if (a == Answer::NoAnswer) {
            // Only ISBNdb's own failure: the services before it may have
            // answered without the book.
            m_failures = {m_failures.back()};
            messages.show(noAnswerText());
            return;
        }
        m_lookup.GetISBNRecord(myISBNRecord);
        if (!myISBNRecord.isbnTitel.isEmpty()) {
            takeRecord(myISBNRecord);
        } else {
            // Empties title, subtitle, author and publisher of the book, whatever they held,
            // before the message appears.
            writeFields({}, {}, {}, {});
            messages.show(text(TextNothingFound).arg(isbn));
        }
        return;
    }

    // Without ISBNdb the lookup ends with its final word all the same: no
    // service answered at all, or none knew the book.
    if (asked && !anyAnswer)
        messages.show(noAnswerText());
    else
        messages.show(text(TextNothingFound).arg(isbn));
}
