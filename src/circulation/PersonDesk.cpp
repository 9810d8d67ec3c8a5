/*
 * Drives the person-first desk: the person list supplies the borrower, the chosen action decides
 * which of two book blocks is visible, and the booking button books that block's current row for
 * that person. The constructor builds the sheet and connects the signals; the choice methods then
 * set the shared m_action, swap the blocks and read the matching list again. book() hands the keys
 * and a follow-up to BookingFrame, which runs the operation and calls back so that the lists are
 * refreshed. The loans list depends on the current person, so outside the loan action a change of
 * person rebuilds it. An event filter on the search fields and the person grid adds the Ctrl keys
 * for choosing an action or leaving for the other desk.
 */
#include "PersonDesk.h"

#include "BoundDisplay.h"
#include "DataSet.h"
#include "DataSetModel.h"
#include "DeskStyle.h"
#include "FormFields.h"
#include "GradientPanel.h"
#include "GridSort.h"
#include "IdentifierChecks.h"
#include "LibraryLists.h"
#include "Messages.h"
#include "SearchGroup.h"
#include "SettingsTab.h"
#include "TLesarieForm.h"
#include "ValueLabel.h"

#include <QAction>
#include <QCoreApplication>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The open loans of one person (the person's key bound).
constexpr char SqlLoansOfPerson[] =
    "SELECT O.ObjektID, O.Buchnummer, O.Titel, O.Untertitel, O.Verfasser, "
    "T.TransaktDatum AS \"Ausgabedatum\", B.\"Buchqualität\", A.Ausleihbezeichnung, "
    "O.Ausleihstatus, T.PersonenID, O.ISBNnr, T.TransaktID "
    "FROM Objekte AS O "
    "INNER JOIN Transaktionen AS T ON O.ObjektID = T.ObjektID "
    "INNER JOIN Buchtyp AS B ON O.Zustand = B.BuchTypID "
    "INNER JOIN Personen AS P ON P.PersonenID = T.PersonenID "
    "INNER JOIN Ausleihtyp AS A ON A.AusleihID = O.Ausleihstatus "
    "WHERE ((T.RueckgabeDatum Is Null) AND (T.PersonenID=?))";
// Without a current person the list is empty but keeps its columns: an open
// loan always has a person (only returned loans are anonymised), so this
// condition holds for none.
constexpr char SqlLoansOfNobody[] =
    "SELECT O.ObjektID, O.Buchnummer, O.Titel, O.Untertitel, O.Verfasser, "
    "T.TransaktDatum AS \"Ausgabedatum\", B.\"Buchqualität\", A.Ausleihbezeichnung, "
    "O.Ausleihstatus, T.PersonenID, O.ISBNnr, T.TransaktID "
    "FROM Objekte AS O "
    "INNER JOIN Transaktionen AS T ON O.ObjektID = T.ObjektID "
    "INNER JOIN Buchtyp AS B ON O.Zustand = B.BuchTypID "
    "INNER JOIN Personen AS P ON P.PersonenID = T.PersonenID "
    "INNER JOIN Ausleihtyp AS A ON A.AusleihID = O.Ausleihstatus "
    "WHERE ((T.RueckgabeDatum Is Null) AND (T.PersonenID Is Null))";

// markAction() puts one of these three on the booking button, so that its text names what a click
// would book.
constexpr char CaptionLoan[] = "Ausleihe buchen";
constexpr char CaptionReturn[] = "Rückgabe buchen";
constexpr char CaptionExtension[] = "Verlängerung buchen";
// Stands on the button only while the sheet is built; the constructor ends in markAction(), which
// replaces it.
constexpr char CaptionDesigned[] = "B U C H E N ";

// An extension shows these in order: started while the keys are read, then the captions
// extendLoan() passes on, then refresh and search reset. TraceDone closes the follow-up of all
// three actions, not just of an extension.
constexpr char TraceStarted[] = "Verlängerung gestartet";
constexpr char TraceRefresh[] = "Fenster aktualisieren";
constexpr char TraceSearchReset[] = "SuchfelderLeeren";
constexpr char TraceDone[] = "-";

// Milliseconds between refreshing the lists and the success box of an extension.
constexpr int ExtensionPauseMs = 500;

// For literals with umlauts: read as Latin-1, the two UTF-8 bytes of "ä" would become two
// characters, and a column name such as "Buchqualität" in the loan statements would no longer
// match.
QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

QFrame* separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QPushButton* makeButton(const QString& caption, const char* objectName, QWidget* parent)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(objectName));
    DeskStyle::setCaption(b, caption);
    // A focused button takes Enter, so the desk can be worked from the keyboard.
    b->setAutoDefault(true);
    return b;
}

// The key of a list's current row, or empty text without one.
QVariant currentValue(DataSet* list, const char* field)
{
    // A closed list and a list without a current row both give an invalid QVariant, which isNull()
    // also reports as null. Callers therefore handle "no row" and "Null in the field" in one
    // check.
    if (!list->isOpen() || list->currentRow() < 0)
        return {};
    return list->fieldValue(QString::fromLatin1(field));
}

// No row and a Null field both become empty text. Converting that to a number fails, which is how
// rebuildLoansList() notices that there is no person.
QString currentKey(DataSet* list, const char* field)
{
    const QVariant v = currentValue(list, field);
    return v.isNull() ? QString() : v.toString();
}

// Alt is excluded because some platforms report AltGr as Ctrl+Alt, and a character typed that way
// must reach the field. Shift is tolerated here, unlike in the test for the action keys on
// release.
bool ctrlHeld(const QKeyEvent* k)
{
    return k->modifiers() & Qt::ControlModifier &&
           !(k->modifiers() & (Qt::AltModifier | Qt::MetaModifier));
}

} // namespace

// The form must already have its lists and grids, as the initialisers fetch them and buildSheet()
// uses them at once. The trace label is looked up by name and may be null. As a child of the form,
// the desk is deleted with it.
PersonDesk::PersonDesk(TLesarieForm& form)
    : QObject(&form), m_form(form), m_frame(form.database(), form.services().messages),
      m_persons(form.lists().ADODataSet_PersonenAnzeige),
      m_available(form.lists().ADODataSet_ObjekteAnzeigen),
      m_loans(form.lists().ADODataSet_ObjekteRueck),
      m_personGrid(form.grid("dbgridBetriebPersonen")),
      m_availableGrid(form.grid("dbgridBetriebAusleihen")),
      m_loansGrid(form.grid("dbgridBetriebRueckgabe")),
      m_tracePane(form.findChild<QLabel*>(QStringLiteral("TraceVerlaengerung")))
{
    setObjectName(QStringLiteral("PersonDesk"));
    // Creates the buttons and blocks that the lambdas below and the closing showLoanAction() use
    // without a null check, so it has to come before them.
    buildSheet(form.takeSheet(TLesarieForm::PageAusleihen));

    LibraryLists& lists = form.lists();
    Messages& messages = form.services().messages;
    // The key of the loan row names the loan a return or an extension was
    // shown; it gets no column.
    lists.DataSource_ObjekteRueck->setHiddenFields({QStringLiteral("TransaktID")});
    new GridSort(m_personGrid, lists.DataSource_PersonenAnzeige, lists.sortable(m_persons),
                 messages, this);
    new GridSort(m_availableGrid, lists.DataSource_ObjekteAnzeigen, lists.sortable(m_available),
                 messages, this);
    // The Sortable handed over here is the one whose base statement and binds rebuildLoansList()
    // replaces for each person.
    new GridSort(m_loansGrid, lists.DataSource_ObjekteRueck, lists.sortable(m_loans), messages,
                 this);

    // Start-up sets the desk to its loan action while it reads the settings;
    // the booking-mode switch runs the loan choice when it shows this desk.
    connect(&form, &TLesarieForm::settingsRead, this,
            [this](const IniDocument&) { showLoanAction(); });
    // The file check at start-up passed: the desk books again.
    connect(&form, &TLesarieForm::fileCheckEnded, this,
            [this] { m_btnBook->setEnabled(!m_form.database().isReadOnly()); });
    // Index 0 is this desk, 1 the one switchToBookNumberDesk() changes to. The button is set for
    // either index, but only 0 runs the loan choice, which reads the list of available books.
    connect(&form, &TLesarieForm::bookingModeApplied, this, [this](int index) {
        m_btnBook->setEnabled(!m_form.database().isReadOnly());
        if (index == 0)
            loanChoice();
    });
    connect(m_persons, &DataSet::currentRowChanged, this, &PersonDesk::personChanged);
    showLoanAction();
}

// Answers 0 when no person is current, since empty text converts to 0; callers have to take 0 as
// "nobody".
qint64 PersonDesk::currentPersonId() const
{
    return currentKey(m_persons, "PersonenID").toLongLong();
}

// Caption and accessible name are copied once, so a later change of the action's text does not
// reach the button. The click goes through the action itself, so whatever is connected to the
// action runs just as it does when triggered elsewhere.
void PersonDesk::addPersonCommand(QAction* action)
{
    auto* b = new QPushButton(m_personGroup);
    b->setObjectName(QStringLiteral("btn") + action->objectName());
    DeskStyle::setCaption(b, action->text());
    b->setAccessibleName(action->text());
    connect(b, &QPushButton::clicked, action, &QAction::trigger);
    // Before the stretch that ends the column.
    m_personCommands->insertWidget(m_personCommands->count() - 1, b, 0, Qt::AlignLeft);
}

void PersonDesk::buildSheet(QWidget* sheet)
{
    auto* v = new QVBoxLayout(sheet);
    v->addWidget(buildPersonGroup(sheet), 3);
    v->addWidget(buildActionGroup(sheet));
    // Both blocks are laid out one below the other with equal stretch, but the desk shows one at a
    // time and a hidden widget takes no room. The visible block and the person group therefore
    // share the spare height 4 to 3.
    m_availableBlock = buildBookBlock(sheet, false);
    m_loansBlock = buildBookBlock(sheet, true);
    v->addWidget(m_availableBlock, 4);
    v->addWidget(m_loansBlock, 4);
    // Has to come last, because the chain names widgets from all the groups built above.
    setTabOrder();
}

QWidget* PersonDesk::buildPersonGroup(QWidget* sheet)
{
    Messages& messages = m_form.services().messages;
    m_personGroup = new QGroupBox(QStringLiteral("Person identifizieren"), sheet);
    m_personGroup->setObjectName(QStringLiteral("RzGb_BetriebPersonen"));
    m_personGroup->setAccessibleName(m_personGroup->title());
    auto* h = new QHBoxLayout(m_personGroup);

    auto* left = new QWidget(m_personGroup);
    auto* lv = new QVBoxLayout(left);
    lv->setContentsMargins(0, 0, 0, 0);
    auto* shown = new QFormLayout;
    DeskStyle::addPersonFields(shown, new BoundDisplay(m_persons, this), "DBEditBetriebPerson",
                               left);
    lv->addLayout(shown);
    lv->addWidget(separator(left));
    auto* search = new QFormLayout;
    m_personName = FormFields::addInputField(search, QStringLiteral("Nachname"),
                                             "edtBetriebPersonenSucheName", left);
    m_personStreet =
        FormFields::addInputField(search, text("Straße"), "edtBetriebPersonenSucheStr", left);
    lv->addLayout(search);
    m_personClear =
        makeButton(QStringLiteral("Leeren"), "btnBetriebPersonenSuchfelderLeeren", left);
    lv->addWidget(m_personClear, 0, Qt::AlignLeft);
    // Kept for addPersonCommand(), which inserts before the last item; the stretch added next must
    // remain the last one.
    m_personCommands = lv;
    lv->addStretch();

    h->addWidget(left, 2);
    h->addWidget(m_personGrid, 5);
    DeskStyle::colourGrid(m_personGrid);

    m_personSearch =
        new SearchGroup("actBetriebPersonSucheReset",
                        QStringLiteral("Betrieb Personen SuchFelder leeren"), messages, this);
    m_personSearch->addEdit(m_personName, m_persons, QStringLiteral("Name"),
                            DataSet::FilterKind::Contains);
    m_personSearch->addEdit(m_personStreet, m_persons, QStringLiteral("StrasseUndNr"),
                            DataSet::FilterKind::Contains);
    m_personSearch->addClearButton(m_personClear);
    // After clearing, the next name can be typed without reaching for the mouse.
    connect(m_personSearch, &SearchGroup::cleared, this, [this] { m_personName->setFocus(); });

    // Desk keys in both fields; the action keys there and in the grid.
    m_personName->installEventFilter(this);
    m_personStreet->installEventFilter(this);
    m_personGrid->installEventFilter(this);
    return m_personGroup;
}

QWidget* PersonDesk::buildActionGroup(QWidget* sheet)
{
    auto* g = new QGroupBox(text("Aktion auswählen"), sheet);
    g->setObjectName(QStringLiteral("RzGb_BetriebAktion"));
    g->setAccessibleName(g->title());
    auto* h = new QHBoxLayout(g);
    m_btnLoan = makeButton(QStringLiteral("Ausleihen"), "btnBetriebAktionAusleihe", g);
    m_btnReturn = makeButton(text("Rückgabe"), "btnBetriebAktionRueckgabe", g);
    m_btnExtend = makeButton(text("Verlängern"), "btnBetriebAktionVerlaengern", g);
    m_btnBook = makeButton(text(CaptionDesigned), "btnBetriebAktionBuchen", g);
    m_btnBook->setMinimumWidth(260);
    h->addWidget(m_btnLoan);
    h->addWidget(m_btnReturn);
    h->addWidget(m_btnExtend);
    h->addSpacing(24);
    h->addWidget(m_btnBook, 1);
    // These three only choose what will be booked; the fourth button alone leads to BookingFrame.
    connect(m_btnLoan, &QPushButton::clicked, this, &PersonDesk::loanChoice);
    connect(m_btnReturn, &QPushButton::clicked, this, &PersonDesk::returnChoice);
    connect(m_btnExtend, &QPushButton::clicked, this, &PersonDesk::extensionChoice);
    connect(m_btnBook, &QPushButton::clicked, this, &PersonDesk::book);
    return g;
}

// Builds either block from the same code; `loans` selects the list, the grid, the object names and
// the members that receive the widgets. A widget that setTabOrder() or a reset needs must be
// stored in both branches at the end, or one block is left with an unset pointer.
QGroupBox* PersonDesk::buildBookBlock(QWidget* sheet, bool loans)
{
    Messages& messages = m_form.services().messages;
    Shell& shell = m_form.services().shell;
    DataSet* list = loans ? m_loans : m_available;
    QTableView* grid = loans ? m_loansGrid : m_availableGrid;

    auto* block = new QGroupBox(sheet);
    block->setObjectName(loans ? QStringLiteral("RzGb_BetriebRueckgabe")
                               : QStringLiteral("RzGb_BetriebAusleihen"));
    block->setAccessibleName(loans ? text("Ausgeliehene Bücher") : text("Vorhandene Bücher"));
    auto* h = new QHBoxLayout(block);

    QWidget* left;
    if (loans) {
        m_loansPanel = new GradientPanel(block);
        m_loansPanel->setObjectName(QStringLiteral("pnlBetriebRueckgabe1"));
        // The labels stand on the coloured gradient.
        QPalette p = m_loansPanel->palette();
        p.setColor(QPalette::WindowText, Qt::white);
        m_loansPanel->setPalette(p);
        left = m_loansPanel;
    } else {
        left = new QWidget(block);
        left->setObjectName(QStringLiteral("pnlBetriebAusleihen1"));
    }
    auto* lv = new QVBoxLayout(left);
    auto* shown = new QFormLayout;
    auto* display = new BoundDisplay(list, this);
    const char* prefix = loans ? "DBEditBetriebRueckgabe" : "DBEditBetriebAusleihen";
    // The object names are put together from prefix and field, for example
    // "DBEditBetriebRueckgabe" + "Buchnr" = "DBEditBetriebRueckgabeBuchnr".
    const QByteArray numberName = QByteArray(prefix) + "Buchnr";
    const QByteArray titleName = QByteArray(prefix) + "Titel";
    const QByteArray authorName = QByteArray(prefix) + "Verfasser";
    display->add(FormFields::addDisplayField(shown, QStringLiteral("Buch-Nr"), numberName, left),
                 QStringLiteral("Buchnummer"));
    display->add(FormFields::addDisplayField(shown, QStringLiteral("Titel"), titleName, left),
                 QStringLiteral("Titel"));
    display->add(FormFields::addDisplayField(shown, QStringLiteral("Verfasser"), authorName, left),
                 QStringLiteral("Verfasser"));
    lv->addLayout(shown);
    lv->addWidget(separator(left));

    auto* search = new QFormLayout;
    const char* edits[3];
    if (loans) {
        edits[0] = "edtBetriebRueckgabeSucheBuchnr";
        edits[1] = "edtBetriebRueckgabeSucheTitel";
        edits[2] = "edtBetriebRueckgabeSucheVerfasser";
    } else {
        edits[0] = "edtBetriebAusleihenSucheBuchnr";
        edits[1] = "edtBetriebAusleihenSucheTitel";
        edits[2] = "edtBetriebAusleihenSucheVerfasser";
    }
    QLineEdit* number =
        FormFields::addInputField(search, QStringLiteral("Buch-Nr"), edits[0], left);
    QLineEdit* title = FormFields::addInputField(search, QStringLiteral("Titel"), edits[1], left);
    QLineEdit* author =
        FormFields::addInputField(search, QStringLiteral("Verfasser"), edits[2], left);
    for (QLineEdit* e : {number, title, author})
        e->setAccessibleDescription(QStringLiteral("Suche"));
    lv->addLayout(search);
    QPushButton* clear = makeButton(QStringLiteral("Leeren"),
                                    loans ? "btnBetriebRueckgabeSuchfelderLeeren"
                                          : "btnBetriebAusleihenSuchfelderLeeren",
                                    left);
    lv->addWidget(clear, 0, Qt::AlignLeft);
    lv->addStretch();

    h->addWidget(left, 2);
    h->addWidget(grid, 5);
    DeskStyle::colourGrid(grid);

    auto* group =
        new SearchGroup(loans ? "actBetriebRueckgabeSucheReset" : "actBetriebAusleihenSucheReset",
                        loans ? text("Betrieb Rückgabe Suchfelder leeren")
                              : text("Betrieb Ausleihen Suchfelder leeren"),
                        messages, this);
    // A book number has to match as a whole, so 12 does not bring up 112 or 120; title and author
    // match on a part of the text.
    group->addEdit(number, list, QStringLiteral("Buchnummer"), DataSet::FilterKind::Equals);
    group->addEdit(title, list, QStringLiteral("Titel"), DataSet::FilterKind::Contains);
    group->addEdit(author, list, QStringLiteral("Verfasser"), DataSet::FilterKind::Contains);
    group->addClearButton(clear);

    // Filters run last to first: the desk's keys come before the book-number
    // character filter, which comes before the ISBN conversion on Enter.
    new IsbnBookNumberSearch(number, m_form.database(), messages, shell, text(TextIsbnAmbiguous));
    new BookNumberKeyFilter(number, true);
    for (QLineEdit* e : {number, title, author})
        e->installEventFilter(this);

    if (loans) {
        m_loansNumber = number;
        m_loansTitle = title;
        m_loansAuthor = author;
        m_loansClear = clear;
        m_loansSearch = group;
    } else {
        m_availableNumber = number;
        m_availableTitle = title;
        m_availableAuthor = author;
        m_availableClear = clear;
        m_availableSearch = group;
        // Only the available books take the focus on clearing, ready for the next number; clearing
        // the loans search leaves it where it is.
        connect(group, &SearchGroup::cleared, this, [this] { m_availableNumber->setFocus(); });
    }
    return block;
}

// QWidget::setTabOrder() places the second widget right after the first, so the pairs must be
// linked from front to back. Tab passes over hidden widgets, which lets one chain serve both
// blocks.
void PersonDesk::setTabOrder()
{
    const QList<QWidget*> chain = {
        m_personName,      m_personStreet,   m_personClear,   m_personGrid,      m_btnLoan,
        m_btnReturn,       m_btnExtend,      m_btnBook,       m_availableNumber, m_availableTitle,
        m_availableAuthor, m_availableClear, m_availableGrid, m_loansNumber,     m_loansTitle,
        m_loansAuthor,     m_loansClear,     m_loansGrid};
    for (int i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// Sets m_action, the highlighted button and the booking caption together, so that the desk never
// announces one action and books another. Which block is visible is left to the caller.
void PersonDesk::markAction(Action action)
{
    m_action = action;
    DeskStyle::colourActionButton(m_btnLoan, action == Action::Loan);
    DeskStyle::colourActionButton(m_btnReturn, action == Action::Return);
    DeskStyle::colourActionButton(m_btnExtend, action == Action::Extension);
    const char* caption = action == Action::Loan     ? CaptionLoan
                          : action == Action::Return ? CaptionReturn
                                                     : CaptionExtension;
    DeskStyle::setCaption(m_btnBook, text(caption));
    // A library that can only be read books nothing (the start said so).
    m_btnBook->setEnabled(!m_form.database().isReadOnly());
}

// Switches the view without reading a list, clearing the search or moving the focus, which makes
// it fit for start-up. loanChoice() is the full form for the user's own choice.
void PersonDesk::showLoanAction()
{
    markAction(Action::Loan);
    m_availableBlock->setVisible(true);
    m_loansBlock->setVisible(false);
}

void PersonDesk::reportDbError(const QString& message)
{
    m_form.services().messages.show(QStringLiteral("Datenbankfehler :\r\r") + message);
}

void PersonDesk::loanChoice()
{
    {
        // While this lives, BookingFrame::busy() is true, so a click on the booking button
        // delivered by the processEvents() calls below is ignored. The braces end it before the
        // search is reset and the focus moved.
        const WaitCursor hourglass;
        QCoreApplication::processEvents();
        markAction(Action::Loan);
        m_availableBlock->setVisible(true);
        m_loansBlock->setVisible(false);
        // Lets the swapped blocks appear before the query holds up the event loop.
        QCoreApplication::processEvents();
        // A fresh query, the first book current.
        try {
            // The loans block is hidden now; rebuildLoansList() opens its list again at the next
            // return or extension choice.
            m_loans->close();
            m_available->close();
            m_available->open();
        } catch (const DbError& e) {
            // If the list is left closed, currentValue() finds no book, and a click on the booking
            // button ends at the missing key without booking.
            reportDbError(e.message());
        }
    }
    m_availableSearch->reset();
    m_availableNumber->setFocus();
}

void PersonDesk::returnChoice()
{
    otherChoice(Action::Return);
}

void PersonDesk::extensionChoice()
{
    otherChoice(Action::Extension);
}

// Return and extension share one block and one list; they differ in the marked button, the caption
// and the panel colour, blue for a return and olive for an extension. The list is rebuilt on each
// choice, so loans booked at another desk meanwhile show up.
void PersonDesk::otherChoice(Action action)
{
    markAction(action);
    if (action == Action::Return)
        m_loansPanel->setColours(QColor(98, 98, 255), QColor(0, 0, 255));
    else
        m_loansPanel->setColours(QColor(183, 183, 0), QColor(128, 128, 0));
    m_availableBlock->setVisible(false);
    m_loansBlock->setVisible(true);
    rebuildLoansList();
    m_loansSearch->reset();
}

void PersonDesk::rebuildLoansList()
{
    LibraryLists::Sortable& s = m_form.lists().sortable(m_loans);
    const QString key = currentKey(m_persons, "PersonenID");
    bool numeric = false;
    const qlonglong person = key.toLongLong(&numeric);
    // Statement and binds must change together: the statement for a person has one placeholder,
    // the one for nobody has none. Key "42" gives SqlLoansOfPerson with the bind 42; empty text
    // fails the conversion and gives SqlLoansOfNobody with no binds.
    s.base = numeric ? text(SqlLoansOfPerson) : text(SqlLoansOfNobody);
    s.binds = numeric ? QVariantList{person} : QVariantList{};
    try {
        // Asked before the list is closed and given its new statement; a DbError from this or a
        // later step ends in the same message box.
        m_form.database().checkServerConnection();
        m_loans->close();
        m_loans->setStatement(LibraryLists::statementFor(s), s.binds);
        m_loans->open();
    } catch (const DbError& e) {
        reportDbError(e.message());
    }
}

// Whenever another person becomes current, the loans list follows; an
// extension falls back to a return.
void PersonDesk::personChanged()
{
    // A loan needs nothing rebuilt: the loans list is hidden, and book() reads the person's key
    // only when the booking starts.
    if (m_action == Action::Loan)
        return;
    // Going through the whole choice also resets the caption, the colour and the search, so no
    // filter typed for the previous person hides loans of the new one.
    returnChoice();
}

// The label is optional, but the signal is emitted either way, so listeners get the texts even on
// a form without the trace pane.
void PersonDesk::trace(const QString& t)
{
    if (m_tracePane)
        ValueLabel::setValue(m_tracePane, t);
    Q_EMIT traced(t);
}

void PersonDesk::book()
{
    // Copied so that the key reading and the follow-up use the action of this click. Events are
    // processed during the follow-up, and a desk key handled then could change m_action.
    const Action action = m_action;
    BookingFrame::Request r;
    r.button = m_btnBook;
    r.operation = action == Action::Loan     ? LendingOperation::Loan
                  : action == Action::Return ? LendingOperation::Return
                                             : LendingOperation::Extension;
    // Runs only once BookingFrame has accepted the request. A click ignored under the hourglass
    // therefore neither wipes the trace nor reads a key.
    r.readKeys = [this, action] {
        trace(QString());
        if (action == Action::Extension)
            trace(text(TraceStarted));
        BookingFrame::Keys k;
        k.person = PersonKey::fromValue(currentValue(m_persons, "PersonenID"));
        if (action == Action::Loan) {
            k.book = BookKey::fromValue(currentValue(m_available, "ObjektID"));
        } else if (!k.person.isEmpty()) {
            // The return needs a current person, though not its key.
            k.book = BookKey::fromValue(currentValue(m_loans, "ObjektID"));
            // Book and loan key come from the same current row, with no event processing in
            // between, so they describe one loan. For a loan booking this key stays empty.
            k.loan = LoanKey::fromValue(currentValue(m_loans, "TransaktID"));
        }
        return k;
    };
    // Takes away the "started" text that readKeys may just have shown for an extension that now
    // does not take place.
    r.keysMissing = [this] { trace(QString()); };
    if (action == Action::Extension)
        r.trace = [this](const QString& t) { trace(t); };
    r.followUp = [this, action](bool ok) { bookingFollowUp(action, ok); };
    m_frame.run(r);
}

// Runs after failures and conflicts too: when another desk has booked the book, reading its row
// again is what brings this desk up to date. Only the success box depends on `succeeded`. Each
// case refreshes first, then announces, then resets the search, so the box appears over lists that
// already show the booking.
void PersonDesk::bookingFollowUp(Action action, bool succeeded)
{
    Messages& messages = m_form.services().messages;
    DataSet* books = m_form.lists().ADODataSet_Objekte;
    // The booking changed this one book of the catalogue's list. Without a
    // connection to the server the lists stay as they are.
    const BookKey booked = m_frame.lastKeys().book;
    // After a lost connection, reading the lists would only fail again and put a second error box
    // on top of the first.
    const bool refresh = !m_frame.connectionDown();
    switch (action) {
    case Action::Loan:
        if (refresh) {
            reopenAfterBooking(books, messages, booked);
            reopenDeskList(m_available, messages, booked);
        }
        if (succeeded)
            messages.show(lendingSuccessText(LendingOperation::Loan));
        // Ready for the next book.
        m_availableSearch->reset();
        m_availableNumber->setFocus();
        break;
    case Action::Return:
        if (refresh) {
            reopenAfterBooking(books, messages, booked);
            reopenDeskList(m_loans, messages, booked);
        }
        if (succeeded)
            messages.show(lendingSuccessText(LendingOperation::Return));
        m_loansSearch->reset();
        break;
    case Action::Extension:
        trace(text(TraceRefresh));
        if (refresh) {
            reopenAfterBooking(books, messages, booked);
            reopenDeskList(m_loans, messages, booked);
        }
        // Paints the refreshed lists before the pause, and again after it before the box opens.
        // BookingFrame has not finished yet and still shows the hourglass, so a booking requested
        // during the pause is ignored.
        QCoreApplication::processEvents();
        m_form.services().shell.pumpFor(ExtensionPauseMs);
        QCoreApplication::processEvents();
        if (succeeded)
            messages.show(lendingSuccessText(LendingOperation::Extension));
        trace(text(TraceSearchReset));
        m_loansSearch->reset();
        break;
    }
    // Reached after failed bookings as well, so the pane does not stay on an intermediate step.
    trace(text(TraceDone));
}

void PersonDesk::switchToBookNumberDesk()
{
    // The other desk comes up with its borrower display and person panel hidden.
    for (const char* name : {"RzGb_AutoVorbesitzer", "pnlAutoPersonenbestimmung"})
        if (auto* w = m_form.findChild<QWidget*>(QString::fromLatin1(name)))
            w->setVisible(false);
    // Coming back to index 0 later runs loanChoice(), so this desk then starts with a freshly read
    // list and not with its old state.
    m_form.settingsTab()->setBookingModeIndex(1);
}

// A key stroke can arrive as three events: the shortcut override claims it, the press is
// swallowed, the release acts. Ctrl+R in "Nachname" is accepted, kept out of the field and runs
// returnChoice() when R is let go. In the search fields of the book blocks, Ctrl+A, G and R are
// swallowed in the same way but start nothing.
bool PersonDesk::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    auto* k = static_cast<QKeyEvent*>(event);
    // The filter is installed on search fields and the person grid only, so whatever is not the
    // grid counts as a field. Installing it on another kind of widget would break this test.
    const bool searchEdit = watched != m_personGrid;
    if (type == QEvent::ShortcutOverride) {
        // The desk keys belong to the desk even if a window shortcut uses
        // them: accepting the override delivers the key press here.
        const bool deskKey =
            ctrlHeld(k) && (k->key() == Qt::Key_A || k->key() == Qt::Key_G ||
                            k->key() == Qt::Key_R || (searchEdit && k->key() == Qt::Key_W));
        if (deskKey)
            event->accept();
        return deskKey;
    }
    if (type == QEvent::KeyPress) {
        // The grid gets its key presses unchanged; for it only the release below matters.
        if (!searchEdit || !ctrlHeld(k))
            return false;
        switch (k->key()) {
        case Qt::Key_W:
            // Unlike the action keys, Ctrl+W acts on the press, and in the search fields of the
            // book blocks too.
            switchToBookNumberDesk();
            return true;
        case Qt::Key_A: // the characters 1, 7 and 18 never reach the field
        case Qt::Key_G:
        case Qt::Key_R:
            return true;
        default:
            return false;
        }
    }

    // Action keys: released in "Nachname", "Straße" or the person grid,
    // with Ctrl as the one modifier.
    const bool actionPlace =
        watched == m_personName || watched == m_personStreet || watched == m_personGrid;
    // A held key sends repeated releases, and each would read a list again; only the final one
    // counts. The modifiers must be exactly Ctrl at the release, so letting go of Ctrl before the
    // letter starts nothing.
    if (!actionPlace || k->isAutoRepeat() || k->modifiers() != Qt::ControlModifier)
        return false;
    switch (k->key()) {
    case Qt::Key_A:
        loanChoice();
        return true;
    case Qt::Key_G:
        extensionChoice();
        return true;
    case Qt::Key_R:
        returnChoice();
        return true;
    default:
        return false;
    }
}
