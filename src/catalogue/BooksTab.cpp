/*
 * Builds the book page: grid, search box, record editors and toolbar around the one book list,
 * m_books. Typing goes through m_editors into the list. Toolbar and menu commands arrive in the
 * methods at the end, which check the input and then call edit, post, insert or delete. The list
 * answers with signals, and the handlers connected in the constructor keep the remembered number,
 * the author and publisher lists and the other book lists in step. m_remembered, m_inserting and
 * the two "before" names carry state from the start of editing or inserting to the save.
 */
#include "BooksTab.h"

#include "BookNameLists.h"
#include "BookNumbers.h"
#include "BookRecords.h"
#include "DataSet.h"
#include "DataSetModel.h"
#include "DbError.h"
#include "GridSort.h"
#include "IdentifierChecks.h"
#include "LibraryLists.h"
#include "Messages.h"
#include "RecordCommands.h"
#include "RecordEditors.h"
#include "SearchGroup.h"
#include "SettingsTab.h"
#include "TLesarieForm.h"

#include <QComboBox>
#include <QDate>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringListModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Captions and messages of the tab.
constexpr char CaptionSearchBox[] = "Suchen / Anzeige einschränken";
constexpr char CaptionEditorBox[] = "Buch bearbeiten  ";
constexpr char CaptionClear[] = "Leeren";
constexpr char CaptionResetSearch[] = "Obj Suchfelder zurücksetzen";
constexpr char CaptionCheckButtons[] = "Prüfe Bücher Buttons enabled";

constexpr char TextNumberMissing[] =
    "Bitte geben sie noch eine Buchnummer ein, oder klicken Sie auf \"Freie Buchnummer\"";
constexpr char TextNumberExistsOnSave[] =
    "Diese Buchnummer gibt es schon, wählen Sie eine andere Nr. aus";
constexpr char TextNumberExistsOnLeave[] =
    "Diese Buchnummer gibt es schon, wählen Sie eine andere aus";
constexpr char TextTitleMissing[] = "Die Eingabe eines TITELS ist Pflicht!";
constexpr char TextAuthorMissing[] = "Die Eingabe des VERFASSERS ist Pflicht!";
constexpr char TextIsbnInvalid[] =
    "Ungültige ISBN-Nr gefunden. Korrigieren oder Feldinhalt leeren.";
// Ends in a heading for the database's own words: saveBook appends the text of the DbError
// directly behind the last \r.
constexpr char TextSaveFailed[] =
    "Bitte füllen Sie zuerst die Felder aus, oder drücken Sie den Abbruch-Knopf (X).\r\r"
    "Original ADO Meldung:\r";

constexpr char TextConfirmDelete[] = "Wirklich löschen?";
constexpr char TextNotAvailable[] =
    "Bevor ein Buch gelöscht werden kann, muß es im Status \"VORHANDEN\" sein";
constexpr char TextHistoryFailed[] = "Löschen aller Transaktionen zu diesem Buch gescheitert";
constexpr char TextDeleted[] = "Datensatz wurde gelöscht";
constexpr char TextMaybeDeleted[] = "Except: Datensatz wurde vielleicht gelöscht";

constexpr char TextHighestInvalid[] = "Ungültige Auskunft bei Abfrage der höchsten Buchnummer";
constexpr char TextFreeNumberFailed[] = "Exception: Freie Buchnummer suchen";
// Every number of the set length up to the highest is taken; the next one
// would have a place more.
constexpr char TextNumbersUsedUp[] =
    "Es gibt keine freie Buchnummer mit höchstens %1 Stellen mehr: die höchste, %2, ist "
    "schon vergeben.";
// Begins with \r because it is appended to TextNumbersUsedUp as a second line. %1 is the smallest
// length that still has room, %2 the number that would be proposed with it.
constexpr char TextRoomWithLength[] =
    "\rMit %1 Stellen wäre die Nummer %2 frei. Die Stellenzahl für die automatische "
    "Buchnummer stellen Sie unter \"Einstellungen\" ein.";
constexpr char TextNoRoomAtAll[] = "\rAuch mit bis zu %1 Stellen ist keine Nummer mehr frei.";
constexpr char TextNameListsFailed[] = "Exception: Suche ob Buch schon existiert";
constexpr char TextDatabaseError[] = "Datenbankfehler :\r\r";

// Limits typing only. The length setting goes up to BookNumbers::MaxLength (30), so a proposed
// number may be longer than this and is written to the list without passing the key filter.
constexpr int BookNumberMaxLength = 20;
constexpr int YearMaxLength = 10;

// Captions and messages hold umlauts as UTF-8 bytes. Reading them with fromLatin1 would turn each
// "ü" into two wrong characters; that call is kept for plain object and field names.
QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The date as text with day and month always in two digits: 3 May 2024 gives "03.05.2024". New
// books and the "Heute" button share it, so both enter the same form.
QString today()
{
    return QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
}

// Ties a caption to its editor twice: as buddy for the keyboard, and as accessible name, since an
// editor has no caption of its own for a screen reader. The caller still has to put both into a
// layout.
QLabel* labelFor(QWidget* box, const char* caption, QWidget* editor)
{
    auto* label = new QLabel(text(caption), box);
    label->setBuddy(editor);
    editor->setAccessibleName(label->text());
    return label;
}

} // namespace

// The order of construction matters: the boxes bind to m_editors and m_commands as they are built,
// and signals are connected only when everything their handlers touch exists. The sheet is the
// QObject parent, so the tab is deleted together with the page it fills.
BooksTab::BooksTab(TLesarieForm& form)
    : QObject(form.takeSheet(TLesarieForm::PageBuecher)), m_form(form),
      m_books(form.lists().ADODataSet_Objekte)
{
    setObjectName(QStringLiteral("BooksTab"));
    // The cast holds because the base constructor has just been given the sheet as parent.
    auto* sheet = static_cast<QWidget*>(parent());
    auto* column = new QVBoxLayout(sheet);

    // From top to bottom: grid, search box, editor box, toolbar.
    m_grid = form.grid("DBGridBuecher");
    column->addWidget(m_grid, 1);
    LibraryLists& lists = form.lists();
    m_sort = new GridSort(m_grid, lists.DataSource_Objekte, lists.sortable(m_books),
                          form.services().messages, this);
    buildSearchBox(sheet);
    column->addWidget(m_searchBox);
    // Every change of an editor is written as it happens; a line editor
    // writes only what is typed, and an emptied editor stores the empty text.
    m_editors = new RecordEditors(
        m_books, {false, [this](const QString& message) { showDatabaseError(message); }}, this);
    // Needs m_editors from the step above: each editor is bound to its field at the moment it is
    // created.
    buildEditorBox(sheet);
    column->addWidget(m_editorBox);
    buildToolbar(sheet);
    column->addWidget(m_commands->toolbar());

    // The list's events; the record commands follow it themselves.
    m_names = new BookNameLists(form.database(), this);
    // The name lists are refilled before the editors, so that the author and publisher boxes
    // already offer their entries when the record's values are put in. Outside editing the refill
    // is left out, and merely looking at books does not wait for a first reading of the names.
    connect(m_books, &DataSet::stateChanged, this, [this] {
        if (m_books->isEditing())
            refillNameLists();
        m_editors->fill();
    });
    connect(m_books, &DataSet::dataChanged, m_editors, &RecordEditors::fill);
    connect(m_books, &DataSet::beforeInsert, this, &BooksTab::beforeInsert);
    connect(m_books, &DataSet::afterInsert, this, &BooksTab::afterInsert);
    connect(m_books, &DataSet::beforeEdit, this, &BooksTab::beforeEdit);
    connect(m_books, &DataSet::afterPost, this, &BooksTab::afterPost);
    // The author and publisher lists follow every opening of the book list
    // and every save and deletion of this tab: the tab's own change at once,
    // and a new reading in slices while the window goes on (a second at a
    // million books) for what else changed.
    connect(m_books, &DataSet::afterOpen, m_names, &BookNameLists::reload);
    // The spin edit sits on the settings page, but its value is used here: proposeFreeNumber reads
    // it on every click, so a changed length counts at once.
    BookNumbers::setUpLengthSetting(form.settingsTab()->SpinEdtAutoBuchnummerLaenge());

    // Only possible now, because m_commands is created last, in buildToolbar.
    m_commands->setBoxes(m_searchBox, m_editorBox);
    // The connections above react to later changes only; this call shows the state the list is in
    // already.
    m_editors->fill();
}

// Creates the three search edits from a table and hands each to m_search together with the list
// field it filters. beforeInsert later resets the whole group through the same object.
void BooksTab::buildSearchBox(QWidget* sheet)
{
    Messages& messages = m_form.services().messages;
    m_searchBox = new QGroupBox(text(CaptionSearchBox), sheet);
    m_searchBox->setObjectName(QStringLiteral("RzGb_ObjSuche"));
    m_searchBox->setAccessibleName(m_searchBox->title());
    auto* row = new QHBoxLayout(m_searchBox);

    m_search =
        new SearchGroup("actObjSucheResetSuchFelder", text(CaptionResetSearch), messages, this);
    // The book number has to stay the first entry: the ISBN search below attaches itself to the
    // first edit of the group. It is also the one compared as a whole, so "12" does not find
    // "112", while title and author match on any part.
    const struct
    {
        const char* name;
        const char* label;
        const char* field;
        DataSet::FilterKind kind;
    } edits[] = {
        {"edtObjSucheBuchnummer", "Buchnummer", "Buchnummer", DataSet::FilterKind::Equals},
        {"edtObjSucheTitel", "Titel", "Titel", DataSet::FilterKind::Contains},
        {"edtObjSucheVerfasser", "Verfasser", "Verfasser", DataSet::FilterKind::Contains},
    };
    for (const auto& e : edits) {
        auto* edit = new QLineEdit(m_searchBox);
        edit->setObjectName(QString::fromLatin1(e.name));
        row->addWidget(labelFor(m_searchBox, e.label, edit));
        row->addWidget(edit, 1);
        m_search->addEdit(edit, m_books, QString::fromLatin1(e.field), e.kind);
    }
    // A scanned ISBN followed by Enter turns into the number of its book.
    new IsbnBookNumberSearch(m_search->edits().first(), m_form.database(), messages,
                             m_form.services().shell, text(TextIsbnAmbiguous));

    auto* clear = new QPushButton(text(CaptionClear), m_searchBox);
    clear->setObjectName(QStringLiteral("btnObjSuchFelderleeren"));
    clear->setAccessibleName(clear->text());
    m_search->addClearButton(clear);
    row->addWidget(clear);
}

void BooksTab::addListCommand(QAction* action)
{
    m_commands->addListCommand(action);
}

// The keys of the selected rows or, with nothing selected, of the current book. The result is
// empty only when there is no current row either, so callers must be ready for an empty list.
QList<qlonglong> BooksTab::selectedBookKeys() const
{
    QList<qlonglong> keys;
    const int key = m_books->fieldIndex(QStringLiteral("ObjektID"));
    // The grid's row number is used directly as the row of the list. This relies on both counting
    // alike; a proxy model that sorts or filters in between would deliver the keys of other books.
    for (const QModelIndex& row : m_grid->selectionModel()->selectedRows())
        keys.append(m_books->value(row.row(), key).toLongLong());
    if (keys.isEmpty() && m_books->currentRow() >= 0)
        keys.append(m_books->fieldValue(key).toLongLong());
    return keys;
}

// Reads by row number instead of moving the current record, so the grid and the editors stay where
// they are. The keys come in the order of the list.
QList<qlonglong> BooksTab::shownBookKeys() const
{
    QList<qlonglong> keys;
    const int key = m_books->fieldIndex(QStringLiteral("ObjektID"));
    for (int row = 0; row < m_books->recordCount(); ++row)
        keys.append(m_books->value(row, key).toLongLong());
    return keys;
}

// Creates a line edit and binds it to a field with the rules shared by the text fields of this
// page. Layout and label are left to the caller. m_editors must exist already.
QLineEdit* BooksTab::addLineEditor(QWidget* box, const char* name, const QString& field)
{
    auto* edit = new QLineEdit(box);
    edit->setObjectName(QString::fromLatin1(name));
    // What was typed is shown as the list keeps it once the editor is left.
    RecordEditors::Field how;
    how.writes = RecordEditors::Writes::Typed;
    how.empty = RecordEditors::Empty::EmptyText;
    how.refillWhenLeft = true;
    m_editors->bind(edit, field, how);
    return edit;
}

// An editable box, because a new book may bring an author or publisher no other book has. It
// starts empty; refillNameLists supplies the entries when editing begins.
QComboBox* BooksTab::addNameList(QWidget* box, const char* name, const QString& field)
{
    auto* combo = new QComboBox(box);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setEditable(true);
    // Without this, Enter in the editable box would add the typed text to the model. The entries
    // come from the catalogue alone and are replaced as a whole, so a typed name appears after its
    // book is saved.
    combo->setInsertPolicy(QComboBox::NoInsert);
    // Thousands of names: rows of one height keep the list fast.
    if (auto* view = qobject_cast<QListView*>(combo->view()))
        view->setUniformItemSizes(true);
    // A string list model of its own lets refillNameLists exchange thousands of names in one call,
    // instead of adding them item by item. It belongs to the box and is deleted with it.
    auto* items = new QStringListModel(combo);
    combo->setModel(items);
    RecordEditors::Field how;
    how.empty = RecordEditors::Empty::EmptyText;
    m_editors->bind(combo, field, how);
    return combo;
}

// For fields that store a key: the box offers the `shown` column of `list`, while the record's
// `field` holds the value of its `key` column. Genre, for example, stores an ID and shows
// GenreText.
QComboBox* BooksTab::addLookup(QWidget* box, const char* name, const QString& field, DataSet* list,
                               const QString& key, const QString& shown)
{
    auto* combo = new QComboBox(box);
    combo->setObjectName(QString::fromLatin1(name));
    m_editors->bindLookup(combo, field, list, key, shown);
    return combo;
}

// Fills a grid of four columns, label and editor twice; long fields span columns 1 to 3. Creating
// a widget earlier or later changes the Tab order, even if its place in the grid stays the same.
void BooksTab::buildEditorBox(QWidget* sheet)
{
    LibraryLists& lists = m_form.lists();
    m_editorBox = new QGroupBox(text(CaptionEditorBox), sheet);
    m_editorBox->setObjectName(QStringLiteral("RzGb_ObjBearbeiten"));
    // The caption ends in blanks, which are cut off here so that they do not become part of the
    // accessible name.
    m_editorBox->setAccessibleName(m_editorBox->title().trimmed());
    auto* g = new QGridLayout(m_editorBox);
    QWidget* box = m_editorBox;

    // Created in reading order, which is also the keyboard order.
    m_number = addLineEditor(box, "DBEditObjEdtBuchnummer", QStringLiteral("Buchnummer"));
    // At most 20 characters are typed; a longer number (an import, a free
    // number of many digits) is shown and checked whole, as it is stored.
    new BookNumberKeyFilter(m_number, true, BookNumberMaxLength);
    // Leads to eventFilter, which notices when the number is left and has it checked for
    // duplicates before the save.
    m_number->installEventFilter(this);
    m_freeNumber = new QPushButton(QStringLiteral("Freie Buchnummer"), box);
    m_freeNumber->setObjectName(QStringLiteral("btnObjBearbeitenFreieBuchnummer"));
    m_freeNumber->setAccessibleName(m_freeNumber->text());
    connect(m_freeNumber, &QPushButton::clicked, this, &BooksTab::proposeFreeNumber);
    // The editor's text, not the signal's: a character the editor refuses
    // is announced as a change after it was taken out again.
    connect(m_number, &QLineEdit::textChanged, this,
            [this] { m_freeNumber->setEnabled(m_number->text().isEmpty()); });
    auto* numberRow = new QHBoxLayout;
    numberRow->addWidget(m_number, 1);
    numberRow->addWidget(m_freeNumber);
    g->addWidget(labelFor(box, "Buchnummer", m_number), 0, 0);
    g->addLayout(numberRow, 0, 1);

    m_isbn = addLineEditor(box, "DBEditObjEdtISBN", QStringLiteral("ISBNnr"));
    m_isbn->setMaxLength(20);
    m_fetch = new QPushButton(QStringLiteral("Holen"), box);
    m_fetch->setObjectName(QStringLiteral("btnObjBearbeitenGetISBNdata"));
    m_fetch->setAccessibleName(m_fetch->text());
    m_fetch->setEnabled(false); // until enableHolen()
    auto* isbnRow = new QHBoxLayout;
    isbnRow->addWidget(m_isbn, 1);
    isbnRow->addWidget(m_fetch);
    g->addWidget(labelFor(box, "ISBN-Nr.", m_isbn), 0, 2);
    g->addLayout(isbnRow, 0, 3);

    m_title = addLineEditor(box, "DBEditObjEdtTitel", QStringLiteral("Titel"));
    g->addWidget(labelFor(box, "Titel", m_title), 1, 0);
    g->addWidget(m_title, 1, 1, 1, 3);
    QLineEdit* subtitle =
        addLineEditor(box, "DBEditObjEdtUntertitel", QStringLiteral("Untertitel"));
    g->addWidget(labelFor(box, "Untertitel", subtitle), 2, 0);
    g->addWidget(subtitle, 2, 1, 1, 3);

    m_author = addNameList(box, "dbcbObjEdtVerfasser", QStringLiteral("Verfasser"));
    // The cast holds because addNameList has just given the box a QStringListModel. The pointer is
    // kept for refillNameLists.
    m_authorItems = static_cast<QStringListModel*>(m_author->model());
    g->addWidget(labelFor(box, "Verfasser", m_author), 3, 0);
    g->addWidget(m_author, 3, 1);
    m_publisher = addNameList(box, "dbcbObjEdtVerlag", QStringLiteral("Verlag"));
    m_publisherItems = static_cast<QStringListModel*>(m_publisher->model());
    g->addWidget(labelFor(box, "Verlag", m_publisher), 3, 2);
    g->addWidget(m_publisher, 3, 3);

    QLineEdit* year =
        addLineEditor(box, "DBEditObjEdtErscheinungsjahr", QStringLiteral("Erscheinungsjahr"));
    // Typed: at most 10 characters; an imported "ca. 1890-1900" is shown whole.
    new TypedInputLimit(year, YearMaxLength);
    g->addWidget(labelFor(box, "Erscheinungsjahr", year), 4, 0);
    g->addWidget(year, 4, 1);
    QLineEdit* edition = addLineEditor(box, "DBEditObjEdtAuflage", QStringLiteral("Auflage"));
    g->addWidget(labelFor(box, "Auflage", edition), 4, 2);
    g->addWidget(edition, 4, 3);

    QComboBox* genre =
        addLookup(box, "RzDBLookupCB_Genre", QStringLiteral("Genre"), lists.ADODataSet_Genre,
                  QStringLiteral("ID"), QStringLiteral("GenreText"));
    g->addWidget(labelFor(box, "Genre", genre), 5, 0);
    g->addWidget(genre, 5, 1);
    QComboBox* condition =
        addLookup(box, "RzDBLookupCB_Buchtyp", QStringLiteral("Zustand"), lists.ADODataSet_Buchtyp,
                  QStringLiteral("BuchTypID"), QStringLiteral("Buchqualität"));
    g->addWidget(labelFor(box, "Zustand", condition), 5, 2);
    g->addWidget(condition, 5, 3);

    m_date = addLineEditor(box, "DBEditObjEdtErfassungsdatum", QStringLiteral("Erfassungsdatum"));
    m_today = new QPushButton(QStringLiteral("Heute"), box);
    m_today->setObjectName(QStringLiteral("btnObjBearbeitenHeuteDatum"));
    m_today->setAccessibleName(m_today->text());
    connect(m_today, &QPushButton::clicked, this, &BooksTab::putToday);
    auto* dateRow = new QHBoxLayout;
    dateRow->addWidget(m_date, 1);
    dateRow->addWidget(m_today);
    g->addWidget(labelFor(box, "Erfassungsdatum", m_date), 6, 0);
    g->addLayout(dateRow, 6, 1);
    QComboBox* status = addLookup(box, "RzDBLookupCB_Ausleihtyp", QStringLiteral("Ausleihstatus"),
                                  lists.ADODataSet_Ausleihtyp, QStringLiteral("AusleihID"),
                                  QStringLiteral("Ausleihbezeichnung"));
    g->addWidget(labelFor(box, "Ausleihstatus", status), 6, 2);
    g->addWidget(status, 6, 3);

    m_memo = new QPlainTextEdit(box);
    m_memo->setObjectName(QStringLiteral("DBMemoObjEdtInhaltskurzinfo"));
    m_memo->setTabChangesFocus(true);
    // Four lines of text plus 12 pixels: with a line spacing of 16 the memo grows to at most 4 *
    // 16 + 12 = 76 pixels, and the grid keeps the remaining height of the page.
    m_memo->setMaximumHeight(m_memo->fontMetrics().lineSpacing() * 4 + 12);
    RecordEditors::Field memoText;
    memoText.empty = RecordEditors::Empty::EmptyText;
    m_editors->bind(m_memo, QStringLiteral("Inhaltskurzinfo"), memoText);
    g->addWidget(labelFor(box, "Inhaltskurzinfo", m_memo), 7, 0, Qt::AlignTop);
    g->addWidget(m_memo, 7, 1, 1, 3);

    // The raw keys behind the three lookups: kept for the record, never shown.
    const struct
    {
        const char* name;
        const char* field;
    } keys[] = {{"DBEditObjEdtGenre", "Genre"},
                {"DBEditObjEdtZustand", "Zustand"},
                {"DBEditObjEdtAusleihstatus", "Ausleihstatus"}};
    // These edits are placed in no layout, so without hide() they would lie over the other
    // controls in the corner of the box. They are bound as fillOnly because the lookups above are
    // the ones that write these fields.
    for (const auto& k : keys) {
        auto* edit = new QLineEdit(box);
        edit->setObjectName(QString::fromLatin1(k.name));
        edit->setAccessibleName(QString::fromLatin1(k.field));
        edit->setEnabled(false);
        edit->hide();
        RecordEditors::Field shownOnly;
        shownOnly.fillOnly = true;
        m_editors->bind(edit, QString::fromLatin1(k.field), shownOnly);
    }
    // Columns 1 and 3 hold the editors and share the spare width equally; the label columns stay
    // as narrow as their texts.
    g->setColumnStretch(1, 1);
    g->setColumnStretch(3, 1);
}

void BooksTab::buildToolbar(QWidget* sheet)
{
    // Filled by position. The nine buttons run first, prior, next, last, edit, post, cancel,
    // insert, delete; the five menu entries edit, post, cancel, insert, delete. Exchanging two
    // names still compiles but gives the controls the wrong names.
    const RecordCommands::Names names{
        "ObjToolbar",
        nullptr,
        {"btnObjRecFirst", "btnObjRecPrior", "btnObjRecNext", "btnObjRecLast", "btnObjRecEdit",
         "btnObjRecPost", "btnObjRecCancel", "btnObjRecInsert", "btnObjRecDelete"},
        "Neues Buch",
        "Buch entfernen",
        nullptr,
        {"PmnuBuecherVeraendern", "PmnuBuecherSpeichern", "PmnuBuecherVerwerfen",
         "PmnuBuecherNeuesBuch", "PmnuBuecherBuchentfernen"},
        "actCheckObjButtons",
        CaptionCheckButtons,
        true,
    };
    m_commands = new RecordCommands(m_books, m_grid, &m_form, names,
                                    {RecordCommands::ButtonKind::Tool, -1, 16}, sheet, this);
    // These five commands go through the tab's own methods, so that the checks, questions and
    // messages there come before the list is changed. The four moves between records get no
    // handler here.
    m_commands->onCommand(RecordCommands::Edit, [this] { editBook(); });
    m_commands->onCommand(RecordCommands::Post, [this] { saveBook(); });
    m_commands->onCommand(RecordCommands::Cancel, [this] { cancelBook(); });
    m_commands->onCommand(RecordCommands::Insert, [this] { newBook(); });
    m_commands->onCommand(RecordCommands::Delete, [this] { deleteBook(); });
}

// ---- Enabling rules ---------------------------------------------------------

void BooksTab::checkButtons()
{
    m_commands->checkButtons();
}

void BooksTab::enableHolen()
{
    m_fetch->setEnabled(true);
}

bool BooksTab::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_number && event->type() == QEvent::FocusOut) {
        // Only a move to another control of the window counts as leaving
        // the editor, not a message box or menu taking the focus for a while.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            bookNumberLeft();
    }
    // False lets the event go on to the editor. Swallowing the focus-out would keep the line edit
    // from noticing that it was left.
    return false;
}

// ---- Editors ----------------------------------------------------------------

void BooksTab::refillNameLists()
{
    // On a failed reading the boxes keep the entries they had, and editing goes on: the names are
    // a help for typing, not a condition for saving.
    try {
        // Read through once before the lists are first offered; after that
        // the lists held are offered while a new reading runs.
        if (!m_names->ready())
            m_names->finish();
    } catch (const DbError&) {
        m_form.services().messages.show(text(TextNameListsFailed));
        m_editors->fill();
        return;
    }
    // The state of the list changes far more often than the names do. The generation number tells
    // whether the boxes already hold the present lists, which saves exchanging thousands of
    // entries each time.
    if (m_names->generation() == m_namesShown)
        return;
    m_namesShown = m_names->generation();
    // setStringList resets the model, and a reset can disturb the text an editable box is showing.
    // Both exchanges therefore run inside changeItems instead of directly.
    m_editors->changeItems([&] {
        m_authorItems->setStringList(m_names->names(NameColumn::Verfasser));
        m_publisherItems->setStringList(m_names->names(NameColumn::Verlag));
    });
}

// ---- List events --------------------------------------------------------------

void BooksTab::beforeInsert()
{
    // A new book starts on the whole, unfiltered list.
    m_search->reset();
}

// Gives a new record its starting values. With m_remembered empty, any number typed counts as
// changed and is checked for duplicates; m_inserting tells afterPost to add the book's names
// instead of replacing old ones.
void BooksTab::afterInsert()
{
    m_remembered.clear();
    m_inserting = true;
    try {
        // A first value only: newBook puts the lowest existing genre in its place once insert()
        // has returned.
        m_books->setFieldValue(QStringLiteral("Genre"), 1);
        m_books->setFieldValue(QStringLiteral("Zustand"), 1);
        m_books->setFieldValue(QStringLiteral("Ausleihstatus"), 0);
        m_books->setFieldValue(QStringLiteral("Erfassungsdatum"), today());
    } catch (const DbError& e) {
        showDatabaseError(e.message());
    }
}

// Keeps what the save has to compare with: the number for the duplicate check, and both names so
// that afterPost can tell the name lists what was replaced.
void BooksTab::beforeEdit()
{
    m_remembered = m_books->fieldText(QStringLiteral("Buchnummer"));
    m_inserting = false;
    // The names as stored, which the save replaces (as listed, should the
    // database not answer now).
    m_authorBefore = m_books->fieldText(QStringLiteral("Verfasser"));
    // The listed names are set first as a fallback. The values read next overwrite them only if
    // storedNames succeeds; its DbError is passed over, since editing can begin without them.
    m_publisherBefore = m_books->fieldText(QStringLiteral("Verlag"));
    try {
        const BookNameLists::Names stored = BookNameLists::storedNames(
            m_form.database(), m_books->fieldValue(QStringLiteral("ObjektID")).toLongLong());
        m_authorBefore = stored.verfasser;
        m_publisherBefore = stored.verlag;
    } catch (const DbError&) {
    }
}

// Runs after a successful save and brings the name lists and the book lists up to date. A failure
// in here is reported as a database error, but the book itself is already stored.
void BooksTab::afterPost()
{
    m_remembered.clear();
    // For a new book, too, the list must hold the key by now: the names and the refreshed rows are
    // both looked up by it.
    const QVariant key = m_books->fieldValue(QStringLiteral("ObjektID"));
    try {
        // Read back from the database instead of taken from the editors, so the name lists get the
        // names as they were really stored.
        const BookNameLists::Names now =
            BookNameLists::storedNames(m_form.database(), key.toLongLong());
        if (m_inserting)
            m_names->bookAdded(key.toLongLong(), now);
        else
            m_names->bookChanged(key.toLongLong(), {m_authorBefore, m_publisherBefore}, now);
        m_inserting = false;
        // What other desks or windows changed since follows in the
        // background, as a reading after a save always brought it.
        m_names->reload();
        refreshBookLists(key);
    } catch (const DbError& e) {
        showDatabaseError(e.message());
    }
}

// The catalogue and the desk's lists of books show the change of this one
// book: its row is read again in each and moves to its place in the sort
// order (or leaves a list that no longer holds it). The saved or
// neighbouring book stays current, and the filter in force stays.
void BooksTab::refreshBookLists(const QVariant& book)
{
    LibraryLists& lists = m_form.lists();
    // Reading one row again avoids reopening the whole catalogue, which would be slow with many
    // books and would lose the current position.
    m_books->refreshRows({book});
    lists.ADODataSet_ObjekteAnzeigen->refreshRows({book});
    // This list is not open at all times, so it is asked first; the two above are refreshed
    // without a test.
    if (lists.ADODataSet_ObjekteRueck->isOpen())
        lists.ADODataSet_ObjekteRueck->refreshRows({book});
}

void BooksTab::showDatabaseError(const QString& message)
{
    m_form.services().messages.show(text(TextDatabaseError) + message);
}

// ---- Commands -----------------------------------------------------------------

void BooksTab::editBook()
{
    try {
        // The number gets the focus only if the list really went into editing. beforeEdit has
        // remembered the stored number by then.
        if (m_books->edit())
            m_number->setFocus();
    } catch (const DbError& e) {
        showDatabaseError(e.message());
    }
}

void BooksTab::cancelBook()
{
    m_books->cancel();
}

void BooksTab::newBook()
{
    // insert() comes first because its events clear the search and set the default values; the
    // genre written afterwards replaces the default 1. With genre IDs 3, 5 and 9 the new book gets
    // 3, and without a usable answer GetMinGenreID gives 0.
    try {
        if (!m_books->insert())
            return;
        m_books->setFieldValue(QStringLiteral("Genre"),
                               GetMinGenreID(m_form.database(), m_form.services().messages));
        m_number->setFocus();
    } catch (const DbError& e) {
        showDatabaseError(e.message());
    }
}

// The early duplicate check, made when the cursor leaves the number. It only warns and leads back
// to the editor; saveBook tests again, because a save need not be preceded by leaving the editor.
void BooksTab::bookNumberLeft()
{
    if (!m_books->isEditing())
        return;
    const QString typed = m_number->text();
    // An empty number is the save's business (and "Freie Buchnummer" is
    // clicked exactly then).
    if (typed.trimmed().isEmpty() || !bookNumberChanged(typed, m_remembered))
        return;
    Messages& messages = m_form.services().messages;
    // The database is asked only for a number that differs from the remembered one. A record that
    // had "7A" may be left with " 7a " without a query, since blanks around it and letter case do
    // not count.
    if (IDExists(m_form.database(), messages, typed, IdExistsBook)) {
        messages.show(text(TextNumberExistsOnLeave));
        // Back into the editor once the focus change is over; the text stays.
        QTimer::singleShot(0, m_number, [this] { m_number->setFocus(); });
    }
}

// Checks in a fixed order, number, title, author, ISBN, and stops at the first objection, so the
// librarian sees one message at a time. Each refusal comes before post(), which leaves the list in
// editing.
void BooksTab::saveBook()
{
    if (!m_books->isEditing())
        return;
    Messages& messages = m_form.services().messages;
    // Shows the message and puts the cursor where the correction is needed. It returns nothing, so
    // "return refuse(...)" reports and leaves saveBook in one step.
    auto refuse = [&](const char* message, QWidget* editor) {
        messages.show(text(message));
        editor->setFocus();
    };
    try {
        const QString number = m_number->text();
        if (number.trimmed().isEmpty())
            return refuse(TextNumberMissing, m_number);
        if (bookNumberChanged(number, m_remembered) &&
            IDExists(m_form.database(), messages, number, IdExistsBook))
            return refuse(TextNumberExistsOnSave, m_number);

        // Has to come before the cleaning: the loop reads the fields of the list, and text still
        // waiting in an editor would be missed.
        m_editors->commit();
        // Cleans the stored text, not just its display: " Grimm's Wörterbuch " becomes "Grimm´s
        // Wörterbuch". The book number is not among these fields; it is compared trimmed but not
        // rewritten here.
        for (const char* field : {"Titel", "Untertitel", "Verfasser", "Verlag"}) {
            const QString name = QString::fromLatin1(field);
            const QString cleaned = cleanedText(m_books->fieldText(name));
            // An empty field that was never filled stays empty (Null).
            if (cleaned != m_books->fieldText(name))
                m_editors->write(name, cleaned);
        }

        // Tested after the cleaning and trimmed again, so a title of blanks alone counts as
        // missing.
        if (m_title->text().trimmed().isEmpty())
            return refuse(TextTitleMissing, m_title);
        if (m_author->currentText().trimmed().isEmpty())
            return refuse(TextAuthorMissing, m_author);
        // The ISBN is optional: an empty field passes, and anything else has to satisfy CheckISBN.
        const QString isbn = m_isbn->text().trimmed();
        if (!isbn.isEmpty() && !CheckISBN(isbn))
            return refuse(TextIsbnInvalid, m_isbn);

        // A successful post also sets off afterPost, which refreshes the lists.
        if (m_books->post())
            m_remembered.clear();
    } catch (const DbError& e) {
        // The list stays in editing with everything typed.
        messages.show(text(TextSaveFailed) + e.message());
    }
}

// Works only on a current record of an open list that is not being edited, and asks before
// anything else happens. The deletion itself is one transaction in deleteAvailableBook.
void BooksTab::deleteBook()
{
    if (!m_books->isOpen() || m_books->isEditing() || m_books->currentRow() < 0)
        return;
    Messages& messages = m_form.services().messages;
    if (!messages.confirm(text(TextConfirmDelete)))
        return;
    // An early answer from the loaded list: a missing status counts as not available, just like
    // any value but 0. The list may be out of date, so deleteAvailableBook tests the status again
    // in the database.
    const QVariant status = m_books->fieldValue(QStringLiteral("Ausleihstatus"));
    if (status.isNull() || status.toLongLong() != 0) {
        messages.show(text(TextNotAvailable));
        return;
    }
    // Key and names are fetched before the deletion, because afterwards there is no row left to
    // read them from; bookDeleted needs them to know which names the book has given up.
    const qlonglong id = m_books->fieldValue(QStringLiteral("ObjektID")).toLongLong();
    BookNameLists::Names names;
    try {
        names = BookNameLists::storedNames(m_form.database(), id);
    } catch (const DbError&) {
        // The deletion below meets the same fault and says so.
    }
    switch (deleteAvailableBook(m_form.database(), id)) {
    case DeleteResult::NotAvailable:
        messages.show(text(TextNotAvailable));
        return;
    case DeleteResult::HistoryFailed:
        // Nothing is deleted: a book without its history is better than
        // loans that point nowhere.
        messages.show(text(TextHistoryFailed));
        return;
    case DeleteResult::BookFailed:
        messages.show(text(TextMaybeDeleted));
        return;
    case DeleteResult::Deleted:
        // The name lists drop this book at once from the names read above; the reload then brings
        // in what else has changed.
        m_names->bookDeleted(id, names);
        m_names->reload();
        break;
    }
    // The deletion is committed at this point. An error from here on concerns only the rows still
    // shown in the lists.
    try {
        refreshBookLists(id);
    } catch (const DbError&) {
        messages.show(text(TextMaybeDeleted));
        return;
    }
    messages.show(text(TextDeleted));
}

void BooksTab::putToday()
{
    m_editors->write(QStringLiteral("Erfassungsdatum"), today());
}

// Puts the next free number into the current record. The button is enabled only while the number
// editor is empty, so no typed number is overwritten by a click.
void BooksTab::proposeFreeNumber()
{
    QSpinBox* length = m_form.settingsTab()->SpinEdtAutoBuchnummerLaenge();
    Messages& messages = m_form.services().messages;
    try {
        // Read once, so the query and the message speak of the same length even if the setting is
        // changed meanwhile.
        const int places = length->value();
        const BookNumbers::FreeNumber f = BookNumbers::freeBookNumber(m_form.database(), places);
        if (f.rows != 1) {
            messages.show(text(TextHighestInvalid));
            return;
        }
        // Example with 4 places: if 9999 is taken, the next value would need a fifth place. If the
        // highest number of up to five digits is 12000, lengthWithRoom is 5 and the message names
        // 12001. Nothing is written to the record; the librarian has to change the setting first.
        if (f.usedUp) {
            QString t = text(TextNumbersUsedUp).arg(places).arg(f.highest);
            t += f.lengthWithRoom > 0
                     ? text(TextRoomWithLength).arg(f.lengthWithRoom).arg(f.proposalWithRoom)
                     : text(TextNoRoomAtAll).arg(BookNumbers::MaxLength);
            messages.show(t);
            return;
        }
        if (f.proposal.isEmpty())
            return; // no book number takes part
        // Starts editing if necessary, and beforeEdit then remembers the old number. If the list
        // refuses, for instance, the proposal is dropped without a message.
        if (!m_books->isEditing() && !m_books->edit())
            return;
        // Written to the field, not typed into the editor, so a proposal longer than 20 digits
        // arrives whole. The number is not reserved: saveBook still checks it for duplicates, in
        // case another desk has used it in the meantime.
        m_books->setFieldValue(QStringLiteral("Buchnummer"), f.proposal);
    } catch (const DbError&) {
        messages.show(text(TextFreeNumberFailed));
    }
}
