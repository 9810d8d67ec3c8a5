/*
 * Runs the lending desk that works by book number: a scanned or typed book number or ISBN leads to
 * the book, its latest loan and the bookings its status allows. search() drives it: an ISBN is
 * first turned into a book number by lookUpIsbn(), showBook() fills the display and sets
 * m_foundStatus, and that status decides which panels and buttons appear. The bookings go through
 * book(), which hands the keys remembered by showBook() and showHistory() to the booking frame;
 * followUp() then clears the desk for the next book. The borrower list is kept current by
 * readBorrowers(), which rereads just the changed persons where it can. showBook() has to run
 * before showHistory() and before a booking, because both take the book from the hidden m_bookKey.
 */
#include "BookNumberDesk.h"

#include "AppState.h"
#include "BoundDisplay.h"
#include "DataSet.h"
#include "DataSetModel.h"
#include "Database.h"
#include "DeskStyle.h"
#include "FoldSpellings.h"
#include "FormFields.h"
#include "GridSort.h"
#include "IdentifierChecks.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "LendingOperations.h"
#include "LibraryLists.h"
#include "ListStatements.h"
#include "Messages.h"
#include "PersonChanges.h"
#include "SearchGroup.h"
#include "SettingsTab.h"
#include "Shell.h"
#include "TLesarieForm.h"
#include "ValueLabel.h"

#include <QDate>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QSqlQuery>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The catalogue's books with their genre, condition and status, restricted to
// one ISBN or one book number (equal without regard to case, as the
// librarians type them). The inner query reads only the index of the column.
// Two rows are enough to tell one book from several. `column` is one of the
// program's own names.
QString booksWith(const Database& db, const char* column, const QString& value, QVariantList& binds)
{
    // The binds belong to the condition built below, so leftovers from an earlier statement would
    // shift the values against their placeholders. The value travels as a bind, while the column
    // name becomes part of the SQL text itself.
    binds.clear();
    return QString::fromUtf8(ListStatements::Objekte) +
           QStringLiteral(" WHERE o.ObjektID IN (SELECT ObjektID FROM Objekte WHERE ") +
           FoldSpellings::equalCondition(db, QString::fromLatin1(column), value, binds) +
           QStringLiteral(") LIMIT 2;");
}

// The latest loan row of a book with its borrower. Composed values are Null
// when one of their parts is. Among rows of the same latest day an open loan
// comes first, then the newest row, so a lent book shows its borrower. A row
// without a loan day comes last (the server puts Null first when it sorts
// downwards, the file last). An anonymised loan (returned, its person no
// longer linked) names "anonymisiert" as its borrower, so the desk never
// shows an older borrower as the last one.
constexpr char SqlLatestLoan[] =
    "SELECT o.Buchnummer, T.TransaktID, T.TransaktDatum, T.RueckgabeDatum, T.PersonenID, "
    "P.PersonenNr, CASE WHEN T.PersonenID IS NULL THEN 'anonymisiert' "
    "ELSE P.Nachname || ', ' || P.Vorname END AS Name, "
    "P.Postleitzahl || ' ' || P.Ort || ', ' || P.Strasse || ' ' || P.HausNr AS OrtStr, "
    "'(' || P.TelefonVorwahl || ') ' || P.TelefonNachwahl AS Telefon "
    "FROM Transaktionen AS T "
    "INNER JOIN Objekte AS o ON o.ObjektID = T.ObjektID "
    "LEFT JOIN Personen AS P ON P.PersonenID = T.PersonenID "
    "WHERE T.ObjektID = ? AND (T.PersonenID IS NULL OR P.PersonenID IS NOT NULL) "
    "ORDER BY T.TransaktDatum DESC NULLS LAST, (T.RueckgabeDatum Is Null) DESC, "
    "T.TransaktID DESC LIMIT 1;";

// The binds follow the order of the placeholders: first the ISBN, then the ObjektID.
constexpr char SqlSetIsbn[] = "UPDATE Objekte SET ISBNnr = ? WHERE ObjektID = ?;";

constexpr char CaptionSearchError[] = "FEHLER btnAutoBuchnrSuchenClick";
// Stands in the status label from the start of a search until showBook() replaces it with the
// book's status or "Nicht im Katalog".
constexpr char TextSearching[] = "???";
constexpr char TextNotInCatalogue[] = "Nicht im Katalog";
constexpr char CaptionLent[] = "Ausgeliehen an";
constexpr char CaptionPrevious[] = "Vorbesitzer war";
constexpr char CaptionShowPrevious[] = "Vorbesitzer einblenden";
constexpr char CaptionHidePrevious[] = "Vorbesitzer ausblenden";

constexpr char HintIsbnAdd[] =
    "ISBN-Nr nacherfassen?\nKlick hier um ISBN-Feld für Schnell-\nspeicherung zu öffnen.";
constexpr char HintIsbnEdit[] = "Gefüllt? Dann Return drücken\nESC-Taste für Abbruch";
constexpr char TextIsbnInvalid[] = "Keine gültige ISBN-Nr - Prüfsumme stimmt nicht";
constexpr char TextIsbnDbError[] = "Datenbankfehler beim Setzen der ISBN-Nr.: \r\n";

// Milliseconds for which lookUpIsbn() leaves its notice in the entry before the entry is cleared.
constexpr int NothingFoundMs = 700;
// Changed persons beyond this many: the borrower list is read whole (the
// list itself reloads beyond as many).
constexpr int MaxBorrowersChanged = 48;
// Milliseconds between closing the ISBN field and rereading the book's row in the book list.
constexpr int IsbnStoredPauseMs = 500;

// Values of the column Ausleihstatus that the desk tells apart. NotFound is not read from the
// library: showBook() sets it until exactly one book has been found.
constexpr int StatusLent = 1;
constexpr int StatusAvailable = 0;
constexpr int NotFound = -1;

// The captions hold umlauts as UTF-8 bytes, so they have to be decoded as UTF-8; read as Latin-1,
// "ü" would turn into two characters.
QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// A stored date ('yyyy-mm-dd') as the desk shows it; Null as empty text.
QString shownDate(const QVariant& v)
{
    if (v.isNull())
        return {};
    // The first ten characters are the day, so a time behind it is ignored: "2024-03-05 00:00:00"
    // becomes "05.03.2024". Text that is no such date is shown as it is stored instead of
    // vanishing.
    const QString s = v.toString();
    const QDate d = QDate::fromString(s.left(10), QStringLiteral("yyyy-MM-dd"));
    return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : s;
}

QString shownText(const QVariant& v)
{
    return v.isNull() ? QString() : v.toString();
}

QPushButton* makeButton(const QString& caption, const char* objectName, QWidget* parent)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(objectName));
    DeskStyle::setCaption(b, caption);
    // A focused button takes Enter: a second Enter after the search books.
    b->setAutoDefault(true);
    return b;
}

} // namespace

// The sheet is built first because the later steps and the connected handlers use its widgets:
// applySettings() switches m_previousGroup and reset() touches nearly the whole desk. The grid and
// its data set come from the form and are used here, not created.
BookNumberDesk::BookNumberDesk(TLesarieForm& form)
    : QObject(&form), m_form(form), m_frame(form.database(), form.services().messages),
      m_borrowers(form.lists().ADODataSet_AutoPersonenAnzeigen),
      m_borrowerGrid(form.grid("dbGridAutoPersonen"))
{
    setObjectName(QStringLiteral("BookNumberDesk"));
    buildSheet(form.takeSheet(TLesarieForm::PageAusleihen2));

    LibraryLists& lists = form.lists();
    new GridSort(m_borrowerGrid, lists.DataSource_AutoPersonenAnzeigen, lists.sortable(m_borrowers),
                 form.services().messages, this);

    // The list read by another hand (a sort, a reload, another library): from
    // when, the desk does not know, so its next search reads it whole.
    for (auto signal : {&DataSet::afterOpen, &DataSet::afterClose})
        connect(m_borrowers, signal, this, [this] {
            // The desk's own reading raises the same signals. m_readingBorrowers tells the two
            // apart, so an open started by readBorrowers() is not taken for one by another hand.
            if (!m_readingBorrowers)
                m_borrowersMarked = false;
        });
    connect(&form, &TLesarieForm::settingsRead, this, &BookNumberDesk::applySettings);
    // The file check at start-up passed: the desk books again.
    connect(&form, &TLesarieForm::fileCheckEnded, this, [this] {
        for (QPushButton* b : {m_btnLoanBook, m_btnReturnBook, m_btnExtendBook, m_btnIsbnAdd})
            b->setEnabled(!m_form.database().isReadOnly());
    });
    // Entering the page starts with an empty desk, so a book left there earlier is not booked by
    // mistake.
    connect(&form, &TLesarieForm::pageEntered, this, [this](int index) {
        if (index == TLesarieForm::PageAusleihen2)
            reset();
    });
    reset();
}

void BookNumberDesk::buildSheet(QWidget* page)
{
    // A small window scrolls the desk rather than squeezing its fields.
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Keeps the scroll area itself out of the focus order, so Tab goes from field to field.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto* sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("pnlAutoBuchnummerDesk"));
    scroll->setWidget(sheet);

    auto* v = new QVBoxLayout(sheet);
    v->addWidget(buildEntryGroup(sheet));
    m_btnToggle = makeButton(text(CaptionShowPrevious), "btnVorbesitzereinblenden", sheet);
    v->addWidget(m_btnToggle, 0, Qt::AlignLeft);
    v->addWidget(buildPreviousGroup(sheet));
    v->addWidget(buildPersonPanel(sheet), 1);
    v->addStretch(0);
    connect(m_btnToggle, &QPushButton::clicked, this, &BookNumberDesk::togglePreviousBorrower);
    // Has to come after the groups are built, since the chain names widgets from all of them.
    setTabOrder();
}

// Builds the entry with its search button and status on the left and the fields of the found book
// on the right. The ISBN button and the ISBN field share the row of the book number and are shown
// or hidden by the search and by toggleIsbnCapture().
QWidget* BookNumberDesk::buildEntryGroup(QWidget* sheet)
{
    auto* g = new QGroupBox(QStringLiteral("Buchnummern-Modus"), sheet);
    g->setObjectName(QStringLiteral("RzGb_AutoBuchnummerinput"));
    g->setAccessibleName(g->title());
    auto* h = new QHBoxLayout(g);

    auto* left = new QVBoxLayout;
    auto* entryLabel = new QLabel(QStringLiteral("Buch-Nr eingeben"), g);
    m_entry = new QLineEdit(g);
    m_entry->setObjectName(QStringLiteral("edtAutoBuchNrEingeben"));
    m_entry->setAccessibleName(entryLabel->text());
    entryLabel->setBuddy(m_entry);
    m_btnSearch = makeButton(QStringLiteral("Suchen"), "btnAutoBuchnrSuchen", g);
    auto* statusCaption = new QLabel(QStringLiteral("Ausleihstatus"), g);
    m_status = new QLabel(g);
    m_status->setObjectName(QStringLiteral("lblShowAusleihstatus"));
    // Read as "Ausleihstatus: vorhanden", not as the caption alone.
    ValueLabel::mark(m_status, statusCaption->text());
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setFrameShape(QFrame::StyledPanel);
    QFont big = m_status->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.4);
    m_status->setFont(big);
    // Reserves the height of one line in the enlarged font, so the layout does not jump between an
    // empty status and a filled one.
    m_status->setMinimumHeight(m_status->fontMetrics().height() + 12);
    left->addWidget(entryLabel);
    auto* entryRow = new QHBoxLayout;
    entryRow->addWidget(m_entry, 1);
    entryRow->addWidget(m_btnSearch);
    left->addLayout(entryRow);
    left->addSpacing(8);
    left->addWidget(statusCaption);
    left->addWidget(m_status);
    left->addStretch();

    auto* form = new QFormLayout;
    m_bookNumber = new QLineEdit(g);
    m_bookNumber->setObjectName(QStringLiteral("edtShowBuch_Nr"));
    m_bookNumber->setReadOnly(true);
    // The number can be clicked, for instance to copy it, but Tab passes it by.
    m_bookNumber->setFocusPolicy(Qt::ClickFocus);
    m_bookNumber->setAccessibleName(QStringLiteral("Buch-Nr"));
    auto* numberLabel = new QLabel(QStringLiteral("Buch-Nr"), g);
    numberLabel->setBuddy(m_bookNumber);
    m_btnIsbnAdd = makeButton(QStringLiteral("ISBN-Nr nacherfassen"), "btnAutoBuchnrISBNadd", g);
    m_btnIsbnAdd->setToolTip(text(HintIsbnAdd));
    m_isbnEdit = new QLineEdit(g);
    m_isbnEdit->setObjectName(QStringLiteral("edtShowBuch_ISBN"));
    m_isbnEdit->setAccessibleName(QStringLiteral("ISBN-Nr"));
    m_isbnEdit->setToolTip(text(HintIsbnEdit));
    // Leaves room for an ISBN-13 with its four hyphens, which takes 17 characters.
    m_isbnEdit->setMaxLength(20);
    auto* numberRow = new QHBoxLayout;
    numberRow->addWidget(m_bookNumber, 1);
    numberRow->addWidget(m_btnIsbnAdd);
    numberRow->addWidget(m_isbnEdit, 1);
    form->addRow(numberLabel, numberRow);
    m_bookTitle =
        FormFields::addDisplayField(form, QStringLiteral("Titel"), "edtShowBuch_Titel", g);
    m_bookSubtitle = FormFields::addDisplayField(form, QStringLiteral("Untertitel"),
                                                 "edtShowBuch_Untertitel", g);
    m_bookAuthor =
        FormFields::addDisplayField(form, QStringLiteral("Verfasser"), "edtShowBuch_Verfasser", g);
    m_bookCondition =
        FormFields::addDisplayField(form, QStringLiteral("Zustand"), "edtShowBuch_Zustand", g);
    m_bookGenre =
        FormFields::addDisplayField(form, QStringLiteral("Genre"), "edtShowBuch_Genre", g);
    // Not shown: it carries the ObjektID of the found book from showBook() to showHistory(),
    // book() and storeIsbn(). It is empty when the last search by number found no single book.
    m_bookKey = new QLineEdit(g);
    m_bookKey->setObjectName(QStringLiteral("edtShowBuch_ObjektID"));
    m_bookKey->setReadOnly(true);
    m_bookKey->hide();

    h->addLayout(left, 2);
    h->addLayout(form, 5);

    // Enter and Ctrl+W are the desk's own; the book-number filter after them
    // drops every other character that is no part of a book number.
    new BookNumberKeyFilter(m_entry, false);
    // Qt asks the filter installed last first. This line must therefore stay behind the creation
    // of the key filter, or Enter and Ctrl+W would reach that one before the desk.
    m_entry->installEventFilter(this);
    m_isbnEdit->installEventFilter(this);
    connect(m_btnSearch, &QPushButton::clicked, this, &BookNumberDesk::search);
    connect(m_btnIsbnAdd, &QPushButton::clicked, this, &BookNumberDesk::toggleIsbnCapture);
    return g;
}

// The group serves two purposes with the same fields: for a lent book it shows the present
// borrower, otherwise the last one. search() changes its title to match.
QWidget* BookNumberDesk::buildPreviousGroup(QWidget* sheet)
{
    m_previousGroup = new QGroupBox(text(CaptionPrevious), sheet);
    m_previousGroup->setObjectName(QStringLiteral("RzGb_AutoVorbesitzer"));
    m_previousGroup->setAccessibleName(m_previousGroup->title());
    auto* h = new QHBoxLayout(m_previousGroup);
    // Two columns, so the desk keeps room for the borrower list below.
    auto* person = new QFormLayout;
    auto* loan = new QFormLayout;
    QWidget* g = m_previousGroup;
    m_prevNumber = FormFields::addDisplayField(person, QStringLiteral("PersonenNr"),
                                               "edtShowVorbesitzer_PersonenNr", g);
    m_prevName =
        FormFields::addDisplayField(person, QStringLiteral("Name"), "edtShowVorbesitzer_Name", g);
    m_prevPlace =
        FormFields::addDisplayField(person, text("Ort/Straße"), "edtShowVorbesitzer_OrtStr", g);
    m_prevPhone = FormFields::addDisplayField(loan, QStringLiteral("Telefon"),
                                              "edtShowVorbesitzer_Telefon", g);
    m_prevFrom = FormFields::addDisplayField(loan, QStringLiteral("Ausgeliehen"),
                                             "edtShowVorbesitzer_Von", g);
    m_prevUntil =
        FormFields::addDisplayField(loan, text("Rückgabe am"), "edtShowVorbesitzer_Bis", g);
    // Not shown: it holds the PersonenID of the displayed loan, which book() passes on for an
    // extension. It stays empty for an anonymised loan.
    m_prevKey = new QLineEdit(g);
    m_prevKey->setObjectName(QStringLiteral("edtShowVorbesitzer_PersonenID"));
    m_prevKey->setReadOnly(true);
    m_prevKey->hide();

    auto* buttons = new QVBoxLayout;
    m_btnReturnBook = makeButton(text("Rückgabe buchen"), "btnAutoAktionRueckgabeBuchen", g);
    m_btnExtendBook =
        makeButton(text("Verlängerung buchen"), "btnAutoAktionVerlaengerungBuchen", g);
    buttons->addWidget(m_btnReturnBook);
    buttons->addWidget(m_btnExtendBook);
    buttons->addStretch();
    h->addLayout(person, 3);
    h->addLayout(loan, 2);
    h->addLayout(buttons, 1);
    connect(m_btnReturnBook, &QPushButton::clicked, this, &BookNumberDesk::bookReturn);
    connect(m_btnExtendBook, &QPushButton::clicked, this, &BookNumberDesk::bookExtension);
    return m_previousGroup;
}

// Builds the panel that search() shows for an available book: the current person's data, the
// search by name and street, the borrower grid and the loan button. The loan button lies inside
// the panel, so hiding the panel hides it too.
QWidget* BookNumberDesk::buildPersonPanel(QWidget* sheet)
{
    Messages& messages = m_form.services().messages;
    auto* panel = new QFrame(sheet);
    m_personPanel = panel;
    panel->setObjectName(QStringLiteral("pnlAutoPersonenbestimmung"));
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QLabel(text("Wer möchte dieses Buch ausleihen?"), panel);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    panel->setAccessibleName(heading->text());
    v->addWidget(heading);

    auto* g = new QGroupBox(QStringLiteral("Person identifizieren"), panel);
    g->setObjectName(QStringLiteral("RzGb_AutoPersonen"));
    g->setAccessibleName(g->title());
    auto* h = new QHBoxLayout(g);
    auto* left = new QVBoxLayout;
    auto* shown = new QFormLayout;
    // The display is bound to the same data set as the grid, so it shows the person whom a loan
    // would be booked for.
    DeskStyle::addPersonFields(shown, new BoundDisplay(m_borrowers, this), "DBEditAutoPerson", g);
    left->addLayout(shown);
    auto* line = new QFrame(g);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    left->addWidget(line);
    auto* search = new QFormLayout;
    m_personName = FormFields::addInputField(search, QStringLiteral("Nachname"),
                                             "edtAutoPersonenSucheName", g);
    m_personStreet =
        FormFields::addInputField(search, text("Straße"), "edtAutoPersonenSucheStr", g);
    left->addLayout(search);
    m_personClear = makeButton(QStringLiteral("Leeren"), "btnAutoPersonenSuchfelderLeeren", g);
    left->addWidget(m_personClear, 0, Qt::AlignLeft);
    left->addStretch();
    h->addLayout(left, 2);
    // Adding the grid to this layout also makes it a child of the group, although it was obtained
    // from the form.
    h->addWidget(m_borrowerGrid, 5);
    DeskStyle::colourGrid(m_borrowerGrid);
    v->addWidget(g, 1);

    m_btnLoanBook =
        makeButton(QStringLiteral("Ausleihe buchen"), "btnAutoAktionAusleiheBuchen", panel);
    v->addWidget(m_btnLoanBook, 0, Qt::AlignLeft);
    connect(m_btnLoanBook, &QPushButton::clicked, this, &BookNumberDesk::bookLoan);

    // "Leeren" resets the search; the focus stays.
    m_personSearch =
        new SearchGroup("actAutoPersonSucheReset", QStringLiteral("Auto Personen Suchfelder reset"),
                        messages, this);
    m_personSearch->addEdit(m_personName, m_borrowers, QStringLiteral("Name"),
                            DataSet::FilterKind::Contains);
    m_personSearch->addEdit(m_personStreet, m_borrowers, QStringLiteral("StrasseUndNr"),
                            DataSet::FilterKind::Contains);
    m_personSearch->addClearButton(m_personClear);
    return panel;
}

void BookNumberDesk::setTabOrder()
{
    // Follows the order of work: find the book, return or extend it, or find a person and lend it.
    // Qt passes over hidden and disabled widgets, so one chain serves lent and available books
    // alike.
    const QList<QWidget*> chain = {m_entry,        m_btnSearch,     m_btnIsbnAdd,    m_isbnEdit,
                                   m_btnToggle,    m_btnReturnBook, m_btnExtendBook, m_personName,
                                   m_personStreet, m_personClear,   m_borrowerGrid,  m_btnLoanBook};
    for (int i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void BookNumberDesk::applySettings(const IniDocument& ini)
{
    setPreviousShown(readKey(ini, IniKeys::VorbesitzerAnzeigen));
}

// Keeps the wish, the group and the caption of the button in step. The wish is stored apart from
// the group's visibility because search() also shows or hides the group for reasons of its own.
void BookNumberDesk::setPreviousShown(bool shown)
{
    m_showPrevious = shown;
    m_previousGroup->setVisible(shown);
    DeskStyle::setCaption(m_btnToggle, text(shown ? CaptionHidePrevious : CaptionShowPrevious));
}

void BookNumberDesk::togglePreviousBorrower()
{
    // Asks isHidden() rather than isVisible(): the latter is also false while a parent is hidden,
    // which would make the answer depend on the page being on screen.
    setPreviousShown(m_previousGroup->isHidden());
    const QString path = AppState::iniFilePath();
    if (!path.isEmpty())
        writeKey(IniFile(path), IniKeys::VorbesitzerAnzeigen, !m_previousGroup->isHidden());
}

void BookNumberDesk::clearBookDisplay()
{
    for (QLineEdit* e :
         {m_bookNumber, m_bookTitle, m_bookSubtitle, m_bookAuthor, m_bookCondition, m_bookGenre})
        e->clear();
}

void BookNumberDesk::clearPreviousDisplay()
{
    for (QLineEdit* e :
         {m_prevNumber, m_prevName, m_prevPlace, m_prevPhone, m_prevFrom, m_prevUntil, m_prevKey})
        e->clear();
    // The loan key goes together with the fields that show it; otherwise a return could name a
    // loan that is no longer on display.
    m_shownLoan.clear();
}

// Brings the desk back to the state before any search. It also forgets the book's key and status,
// so nothing of the last book is left to act on.
void BookNumberDesk::reset()
{
    m_entry->clear();
    clearBookDisplay();
    m_bookKey->clear();
    ValueLabel::setValue(m_status, QString());
    clearPreviousDisplay();
    m_foundStatus = NotFound;
    m_btnLoanBook->setVisible(true);
    m_btnReturnBook->setVisible(false);
    m_btnExtendBook->setVisible(false);
    m_previousGroup->setVisible(false);
    m_personPanel->setVisible(false);
    m_btnIsbnAdd->setVisible(false);
    m_isbnEdit->setVisible(false);
}

// Takes the entry from input to a complete desk. The old display is cleared before anything is
// read, so a search that fails halfway does not leave the last book's data beside the new number.
// The database errors of its helpers are caught here and shown in one place.
void BookNumberDesk::search()
{
    // A library that can only be read books nothing (the start said so).
    for (QPushButton* b : {m_btnLoanBook, m_btnReturnBook, m_btnExtendBook, m_btnIsbnAdd})
        b->setEnabled(!m_form.database().isReadOnly());
    Messages& messages = m_form.services().messages;
    clearBookDisplay();
    clearPreviousDisplay();
    ValueLabel::setValue(m_status, text(TextSearching));
    m_btnReturnBook->setVisible(false);
    m_btnExtendBook->setVisible(false);
    m_btnIsbnAdd->setVisible(false);
    m_isbnEdit->setVisible(false);

    // Blanks around the input are dropped in the entry itself, since the later steps read the
    // entry again. Input of blanks alone therefore counts as empty and ends the search without a
    // query.
    m_entry->setText(m_entry->text().trimmed());
    if (m_entry->text().isEmpty()) {
        m_previousGroup->setVisible(false);
        m_personPanel->setVisible(false);
        return;
    }

    try {
        m_form.database().checkServerConnection();
        // An ISBN is replaced in the entry by the book number found for it, which is why the next
        // step reads the entry anew instead of keeping the text from here. Input that passes
        // CheckISBN is not tried as a book number.
        if (CheckISBN(m_entry->text()) && !lookUpIsbn(m_entry->text()))
            return;
        showBook(m_entry->text());

        if (m_foundStatus == NotFound) {
            m_previousGroup->setVisible(false);
            m_btnToggle->setVisible(false);
            m_personPanel->setVisible(false);
            readyForNextScan();
            return;
        }
        // A lent book shows its borrower whatever m_showPrevious says. The toggle is hidden
        // meanwhile, so this forced display cannot be switched and stored as the user's wish.
        if (m_foundStatus == StatusLent) {
            m_previousGroup->setTitle(text(CaptionLent));
            m_previousGroup->setVisible(true);
            m_btnToggle->setVisible(false);
            m_btnReturnBook->setVisible(true);
            m_btnExtendBook->setVisible(true);
            // With the focus here, the next Enter presses this button: scan, Enter, Enter finds
            // the book and starts its return.
            m_btnReturnBook->setFocus();
        } else {
            m_previousGroup->setTitle(text(CaptionPrevious));
            m_previousGroup->setVisible(m_showPrevious);
            m_btnToggle->setVisible(true);
        }
        // The title has just changed with the status, and the accessible name has to follow it.
        m_previousGroup->setAccessibleName(m_previousGroup->title());
        showHistory();

        // The name and street typed for the last book are dropped before the list is read, so they
        // do not narrow the choice for this one.
        m_personSearch->reset();
        if (m_foundStatus == StatusAvailable) {
            // Read anew with the first person current: the borrower of the
            // last book is not offered for this one.
            readBorrowers();
            m_personPanel->setVisible(true);
            m_personName->setFocus();
        } else {
            // A status other than 0 offers no loan. A book with status 2, for example, shows its
            // previous borrower but neither the person panel nor the return buttons.
            m_personPanel->setVisible(false);
        }
    } catch (const DbError& e) {
        messages.error(e.message(), text(CaptionSearchError));
    }
    // Also reached after an error, so the number that failed is selected and can be scanned over.
    readyForNextScan();
}

// Brings the borrower list up to date at the least cost. If a mark from the last reading is still
// valid, the persons changed since then are reread; otherwise the list is closed and opened again.
// Either way a new mark is kept for the next search, provided the library records changes.
void BookNumberDesk::readBorrowers()
{
    Database& db = m_form.database();
    if (m_borrowersMarked && m_borrowers->isOpen() && !m_borrowers->isEditing()) {
        // The persons changed since the list was read are read again, each
        // put where the list's order places it; the others are as they were.
        bool recorded = false;
        QVariant now;
        QVariantList changed;
        try {
            recorded = PersonChanges::recording(db);
            if (recorded) {
                // The new mark is taken before the changes are asked for. A person changed between
                // the two calls is then read once more next time; in the reverse order that change
                // would be missed.
                now = PersonChanges::mark(db);
                changed = PersonChanges::changes(db, m_borrowersMark, MaxBorrowersChanged);
            }
        } catch (const DbError& e) {
            // A lost connection goes up to search(), which reports it. Another database error just
            // gives up the short way, and the whole list is read below.
            if (e.connectionLost())
                throw;
            recorded = false;
        }
        if (recorded) {
            // Should the reading fail halfway, the next search reads the list whole.
            m_borrowersMarked = false;
            // Put back when the scope is left, by an exception too. If it stayed set, a later
            // reload by another hand would no longer invalidate the mark.
            const QScopedValueRollback reading(m_readingBorrowers, true);
            m_borrowers->refreshRows(changed, DataSet::CurrentAfter::FirstRow);
            m_borrowersMark = now;
            m_borrowersMarked = true;
            return;
        }
    }
    // The whole list, and from the moment before it the changes to come.
    m_borrowersMarked = false;
    QVariant now;
    bool recorded = false;
    try {
        // Where the library refused the record once, the desk does not ask
        // again in this session; another desk may still have made it.
        recorded = m_changesRefused ? PersonChanges::recording(db) : PersonChanges::ensure(db);
        // The refusal of a library that is read-only at the moment is not remembered, because that
        // state can end during the session, as it does when the file check passes.
        if (!recorded && !db.isReadOnly())
            m_changesRefused = true;
        if (recorded)
            now = PersonChanges::mark(db);
    } catch (const DbError& e) {
        if (e.connectionLost())
            throw;
        recorded = false;
    }
    const QScopedValueRollback reading(m_readingBorrowers, true);
    m_borrowers->close();
    m_borrowers->open();
    m_borrowersMark = now;
    // Set last: if opening throws, the mark stays invalid and the next search reads the whole list
    // again. Without a record of changes it stays false too.
    m_borrowersMarked = recorded;
}

// Without the selection, scanning 456 after 123 would search for 123456. When search() has moved
// the focus to the return button or the name field, the entry is left alone.
void BookNumberDesk::readyForNextScan()
{
    // Where the focus stays in the entry, its text stays visible but is
    // selected: the next scan replaces it instead of being appended to it.
    if (m_entry->hasFocus())
        m_entry->selectAll();
}

// The ISBN path of the search: answers whether the search goes on.
bool BookNumberDesk::lookUpIsbn(const QString& isbn)
{
    QStringList numbers;
    QVariantList binds;
    const QString sql = booksWith(m_form.database(), "ISBNnr", isbn, binds);
    QSqlQuery q = m_form.database().query(sql, binds);
    while (q.next())
        numbers << q.value(QStringLiteral("Buchnummer")).toString();
    // Releases the result before further statements run on the connection.
    q.finish();
    // One hit goes on as its book number, and showBook() then reads the book by that number. A
    // number shared with another book is thus turned down there even though the ISBN was unique.
    if (numbers.size() == 1) {
        m_entry->setText(numbers.first());
        return true;
    }
    if (numbers.size() > 1) {
        m_form.services().messages.show(text(TextIsbnAmbiguous));
        m_entry->clear();
        m_previousGroup->setVisible(false);
        m_personPanel->setVisible(false);
        return false;
    }
    // Shown for a moment, then the search goes on with the empty entry and
    // ends in "Nicht im Katalog".
    m_entry->setText(text(TextNothingFound));
    // Paints the notice at once instead of waiting for the event loop.
    m_entry->repaint();
    m_form.services().shell.pumpFor(NothingFoundMs);
    m_entry->clear();
    return true;
}

// Reads the book into the display and sets m_foundStatus and m_bookKey, on which the rest of the
// desk relies. The status starts as NotFound, so an empty number, no hit, two hits or an exception
// from the query all leave it there.
void BookNumberDesk::showBook(const QString& number)
{
    m_foundStatus = NotFound;
    QVariantList row;
    QStringList names;
    int rows = 0;
    if (!number.isEmpty()) {
        QVariantList binds;
        const QString sql = booksWith(m_form.database(), "Buchnummer", number, binds);
        QSqlQuery q = m_form.database().query(sql, binds);
        while (q.next()) {
            if (++rows == 1) {
                // The order of these names fixes the indexes used below: row[0] is ObjektID,
                // row[7] the status text, row[8] the status number and row[9] the ISBN. A new
                // field belongs at the end. A second hit is counted but not read.
                for (const char* f :
                     {"ObjektID", "Buchnummer", "Titel", "Untertitel", "Verfasser", "Buchqualität",
                      "GenreText", "Ausleihbezeichnung", "Ausleihstatus", "ISBNnr"})
                    row << q.value(QString::fromUtf8(f));
            }
        }
        q.finish();
    }
    // A book number that two books share finds neither.
    if (rows != 1) {
        ValueLabel::setValue(m_status, text(TextNotInCatalogue));
        m_bookKey->clear();
        return;
    }
    m_bookKey->setText(shownText(row[0]));
    m_bookNumber->setText(shownText(row[1]));
    m_bookTitle->setText(shownText(row[2]));
    m_bookSubtitle->setText(shownText(row[3]));
    m_bookAuthor->setText(shownText(row[4]));
    m_bookCondition->setText(shownText(row[5]));
    m_bookGenre->setText(shownText(row[6]));
    ValueLabel::setValue(m_status, shownText(row[7]));
    m_foundStatus = row[8].toInt();
    // After setText() the cursor stands at the end, and a long title would show its tail. Position
    // 0 brings its beginning into view.
    for (QLineEdit* e :
         {m_bookNumber, m_bookTitle, m_bookSubtitle, m_bookAuthor, m_bookCondition, m_bookGenre})
        e->setCursorPosition(0);
    // Adding an ISBN is offered just for a book that has none; an ISBN of blanks counts as none.
    m_btnIsbnAdd->setVisible(shownText(row[9]).trimmed().isEmpty());
}

// Fills the group with the latest loan of the book in m_bookKey. A book that was never lent leaves
// the fields empty, as search() has cleared them before.
void BookNumberDesk::showHistory()
{
    m_shownLoan.clear();
    // The statement passes over loans whose PersonenID matches no person; a loan without a
    // PersonenID is kept as anonymised.
    QSqlQuery q = m_form.database().query(QString::fromUtf8(SqlLatestLoan), {m_bookKey->text()});
    if (!q.next())
        return;
    m_prevNumber->setText(shownText(q.value(QStringLiteral("PersonenNr"))));
    m_prevName->setText(shownText(q.value(QStringLiteral("Name"))));
    m_prevPlace->setText(shownText(q.value(QStringLiteral("OrtStr"))));
    m_prevPhone->setText(shownText(q.value(QStringLiteral("Telefon"))));
    m_prevFrom->setText(shownDate(q.value(QStringLiteral("TransaktDatum"))));
    m_prevUntil->setText(shownDate(q.value(QStringLiteral("RueckgabeDatum"))));
    m_prevKey->setText(shownText(q.value(QStringLiteral("PersonenID"))));
    // Remembers the loan only while it is open. For a returned one the key stays empty, so a past
    // loan is shown but not offered to a booking.
    m_shownLoan = q.value(QStringLiteral("RueckgabeDatum")).isNull()
                      ? shownText(q.value(QStringLiteral("TransaktID")))
                      : QString();
    q.finish();
    for (QLineEdit* e : {m_prevNumber, m_prevName, m_prevPlace, m_prevPhone})
        e->setCursorPosition(0);
}

void BookNumberDesk::bookLoan()
{
    book(LendingOperation::Loan, m_btnLoanBook);
}

void BookNumberDesk::bookReturn()
{
    book(LendingOperation::Return, m_btnReturnBook);
}

void BookNumberDesk::bookExtension()
{
    book(LendingOperation::Extension, m_btnExtendBook);
}

// The one path for all three bookings. The frame gets functions instead of values, so the keys are
// read from the desk when the frame asks for them, not when the request is put together.
void BookNumberDesk::book(LendingOperation op, QPushButton* button)
{
    BookingFrame::Request r;
    r.operation = op;
    r.button = button;
    r.readKeys = [this, op] {
        BookingFrame::Keys k;
        k.book = m_bookKey->text();
        if (op == LendingOperation::Loan) {
            // Without a current row, such as when the search matches nobody, the person key stays
            // as it was created.
            if (m_borrowers->isOpen() && m_borrowers->currentRow() >= 0) {
                const QVariant v = m_borrowers->fieldValue(QStringLiteral("PersonenID"));
                k.person = PersonKey::fromValue(v);
            }
        } else if (op == LendingOperation::Extension) {
            k.person = m_prevKey->text();
        }
        // A return or an extension names the very loan on display; a loan has none yet.
        if (op != LendingOperation::Loan)
            k.loan = m_shownLoan;
        return k;
    };
    r.followUp = [this, op](bool ok) { followUp(op, ok); };
    m_frame.run(r);
}

void BookNumberDesk::followUp(LendingOperation op, bool succeeded)
{
    Messages& messages = m_form.services().messages;
    if (m_frame.connectionDown()) {
        // Nothing can be read now: the desk starts afresh with the next scan.
        reset();
        m_entry->setFocus();
        return;
    }
    reopenAfterBooking(m_form.lists().ADODataSet_Objekte, messages, m_frame.lastKeys().book);
    m_entry->clear();
    // The entry has just been cleared, so this takes the short way through search(): it empties
    // the display and hides the panels without a query.
    search();
    // The message comes after the desk has been cleared, so the booked book is no longer on
    // display behind it.
    if (succeeded)
        messages.show(lendingSuccessText(op));
    m_entry->setFocus();
}

void BookNumberDesk::toggleIsbnCapture()
{
    // The same button opens and closes the field; closing it this way stores nothing.
    const bool open = m_isbnEdit->isHidden();
    m_isbnEdit->setVisible(open);
    if (open) {
        m_isbnEdit->setEnabled(true);
        m_isbnEdit->clear();
        m_isbnEdit->setFocus();
    }
}

void BookNumberDesk::closeIsbnCapture()
{
    m_isbnEdit->setVisible(false);
    m_isbnEdit->clear();
}

// Stores the typed ISBN for the book on display. Input that fails the check leaves the field open
// with its text, so it can be corrected; the later exits close it.
void BookNumberDesk::storeIsbn()
{
    Messages& messages = m_form.services().messages;
    const QString isbn = m_isbnEdit->text();
    if (!CheckISBN(isbn)) {
        messages.show(text(TextIsbnInvalid));
        return;
    }
    bool numeric = false;
    // An empty or non-numeric key means that no book is on display, and the field closes without
    // storing. The key is kept in a local variable because window messages run during the pause
    // below, and a new search then could change m_bookKey.
    const qlonglong key = m_bookKey->text().toLongLong(&numeric);
    if (!numeric) {
        closeIsbnCapture();
        return;
    }
    try {
        m_form.database().exec(QString::fromUtf8(SqlSetIsbn), {isbn, key});
    } catch (const DbError& e) {
        messages.show(text(TextIsbnDbError) + e.message());
        closeIsbnCapture();
        return;
    }
    closeIsbnCapture();
    // The book now has an ISBN, so the offer to add one goes, as showBook() would decide on the
    // next search.
    m_btnIsbnAdd->setVisible(false);
    DataSet* books = m_form.lists().ADODataSet_Objekte;
    // The book list shows the new ISBN; one that the books tab is editing
    // keeps the user's input and shows it when it is next opened.
    if (books->isEditing())
        return;
    m_form.services().shell.pumpFor(IsbnStoredPauseMs);
    try {
        books->refreshRows({key}, DataSet::CurrentAfter::FirstRow);
    } catch (const DbError& e) {
        messages.show(QStringLiteral("Datenbankfehler :\r\r") + e.message());
    }
}

// Handles the keys of the entry and of the ISBN field. True swallows a key; false passes it on, so
// ordinary characters still reach the book-number filter and the field itself.
bool BookNumberDesk::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return false;
    auto* k = static_cast<QKeyEvent*>(event);
    const bool enter = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
    // Ctrl together with Alt is left out because AltGr arrives as that pair on Windows and types
    // characters.
    const bool ctrlW = k->key() == Qt::Key_W && (k->modifiers() & Qt::ControlModifier) &&
                       !(k->modifiers() & (Qt::AltModifier | Qt::MetaModifier));
    if (type == QEvent::ShortcutOverride) {
        // Ctrl+W in the entry is the desk's, whatever window shortcut uses it.
        if (watched == m_entry && ctrlW) {
            // Accepting the override makes Qt deliver the combination as an ordinary key press,
            // which then comes back to this filter and is handled below.
            event->accept();
            return true;
        }
        return false;
    }
    if (watched == m_entry) {
        if (enter) {
            search();
            return true;
        }
        if (ctrlW) {
            // Back to "Referenz über Person"; the switch stores the mode.
            m_form.settingsTab()->setBookingModeIndex(0);
            return true;
        }
        return false;
    }
    if (watched == m_isbnEdit) {
        if (enter) {
            storeIsbn();
            return true;
        }
        // Escape drops the typed ISBN without storing it and is swallowed here, so it does not act
        // on the window as well.
        if (k->key() == Qt::Key_Escape) {
            closeIsbnCapture();
            return true;
        }
    }
    return false;
}
