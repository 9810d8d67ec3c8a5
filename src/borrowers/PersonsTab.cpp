#include "PersonsTab.h"

#include "DataSet.h"
#include "DataSetModel.h"
#include "Database.h"
#include "DbError.h"
#include "GridSort.h"
#include "IdentifierChecks.h"
#include "LibraryLists.h"
#include "Messages.h"
#include "PersonRules.h"
#include "RecordCommands.h"
#include "RecordEditors.h"
#include "SearchGroup.h"
#include "TLesarieForm.h"
#include "TextCompare.h"

#include <QComboBox>
#include <QDate>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The distinct values the four drop-down lists offer. Values that differ
// only in letter case are one value, and the list comes sorted, as the
// librarians know it.
constexpr char SqlStreets[] = "SELECT DISTINCT Strasse COLLATE NOCASE_DE FROM Personen ORDER BY 1;";
constexpr char SqlPostalCodes[] =
    "SELECT DISTINCT Postleitzahl COLLATE NOCASE_DE FROM Personen ORDER BY 1;";
constexpr char SqlTowns[] = "SELECT DISTINCT Ort COLLATE NOCASE_DE FROM Personen ORDER BY 1;";
constexpr char SqlDiallingCodes[] =
    "SELECT DISTINCT TelefonVorwahl COLLATE NOCASE_DE FROM Personen ORDER BY 1;";

constexpr char TextInvalidNumber[] = "Diese Personen-Nr. ist ungültig, wählen Sie eine andere aus"
                                     "\roder klicken Sie auf \"Freie Personen-Nr\"";
constexpr char TextDuplicateNumber[] =
    "Diese Personen-Nr. gibt es schon, wählen Sie eine andere aus"
    "\roder klicken Sie auf \"Freie Personen-Nr\"";
constexpr char TextNumberMissing[] = "Bitte geben sie noch eine Personennummer ein, oder klicken "
                                     "Sie auf \"Freie Personen-Nr.\"";
constexpr char TextSaveFailed[] = "Bitte füllen Sie zuerst die Felder aus, oder drücken Sie den "
                                  "Verwerfen-Knopf (X).\r\rOriginal ADO Meldung:\r";
constexpr char TextFirstNameRequired[] = "Die Eingabe eines VORNAMENS ist Pflicht!";
constexpr char TextSurnameRequired[] = "Die Eingabe des NACHNAMENS ist Pflicht!";
constexpr char TextStreetRequired[] = "Die Eingabe der STRASSE ist Pflicht!";
constexpr char TextPostalCodeRequired[] = "Die Eingabe der POSTLEITZAHL ist Pflicht!";
constexpr char TextTownRequired[] = "Die Eingabe des ORTS ist Pflicht!";
constexpr char TextChangeDateRequired[] = "Die Eingabe des ÄNDERUNGSDATUMS ist Pflicht!";
constexpr char TextMaxAnswerInvalid[] = "Ungültige Auskunft bei Abfrage der höchsten PersonenNr";
constexpr char TextFreeNumberFailed[] = "Exception: Freie PersonenNr suchen";
constexpr char TextDropDownsFailed[] = "Exception: Feldervorbelegung der DB-ComboBoxen";
constexpr char TextConfirmDelete[] = "Wirklich löschen?";
constexpr char TextHoldsBooks[] =
    "Tragen Sie zu dieser Person erst alle Bücher aus! Dann erneut probieren";
constexpr char TextOpenLoanTestFailed[] = "Except: PersonHatBuecherOffen";
constexpr char TextHistoryFailed[] = "Löschen aller Transaktionen zu dieser Person gescheitert";
constexpr char TextDeleted[] = "Datensatz wurde gelöscht";
constexpr char TextNotDeleted[] = "Except: Datensatz wurde nicht gelöscht";
constexpr char TextDatabaseError[] = "Datenbankfehler :\r\r";

// Also the name by which valueForEditor() picks the one field that takes a number instead of text.
const QString FieldNumber = QStringLiteral("PersonenNr");
const QString FieldKey = QStringLiteral("PersonenID");
const QString FieldChangeDate = QStringLiteral("Aenderungsdatum");

// Captions and messages hold umlauts in UTF-8, so they must be read as such. Object names and SQL
// here are plain ASCII and may go through Latin-1.
QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Today as the change-date editor shows and takes it.
QString todayText()
{
    // A fixed pattern, independent of the system's locale: 5 March 2024 becomes "05.03.2024".
    return QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
}

// The caption also becomes the accessible name of the editor. Editors without a label of their own
// get theirs in buildEditorBox().
QLabel* labelFor(const char* caption, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text(caption), parent);
    label->setBuddy(buddy);
    buddy->setAccessibleName(label->text());
    return label;
}

// A maxLength of 0 sets no limit of its own and leaves the default of QLineEdit.
QLineEdit* makeEdit(const char* name, int maxLength, QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    if (maxLength > 0)
        e->setMaxLength(maxLength);
    return e;
}

// An editable drop-down list: it offers values, and a typed value that is
// not in the list is kept exactly as typed (no completion, no insertion).
QComboBox* makeCombo(const char* name, int maxLength, QWidget* parent)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setCompleter(nullptr);
    c->lineEdit()->setMaxLength(maxLength);
    c->setMaxVisibleItems(20);
    // The width follows eight characters, not the longest entry, so a long street name from the
    // database does not widen the window.
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(8);
    return c;
}

QPushButton* makeButton(const char* name, const char* caption, QWidget* parent)
{
    auto* b = new QPushButton(text(caption), parent);
    b->setObjectName(QLatin1String(name));
    b->setAccessibleName(b->text());
    b->setAutoDefault(false);
    return b;
}

bool sameKeyCombination(const QKeyEvent* k)
{
    // The keypad flag is ignored, but Ctrl together with Shift or Alt does not count.
    return (k->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

} // namespace

PersonsTab::PersonsTab(TLesarieForm& form)
    : QObject(&form), m_form(form), m_db(form.database()), m_messages(form.services().messages),
      m_list(form.lists().ADODataSet_Personen)
{
    setObjectName(QStringLiteral("PersonsTab"));
    QWidget* sheet = form.takeSheet(TLesarieForm::PageLeser);
    auto* v = new QVBoxLayout(sheet);

    m_grid = form.grid("DbGridPersonen");
    v->addWidget(m_grid, 1);
    m_sort = new GridSort(m_grid, form.lists().DataSource_Personen,
                          form.lists().sortable(m_list.data()), m_messages, this);

    buildSearchBox(sheet);
    buildEditorBox(sheet);
    buildToolbar(sheet);
    v->addWidget(m_searchBox);
    v->addWidget(m_editorBox);
    v->addWidget(m_toolbar);
    setTabOrder();

    connectList();
    m_commands->setBoxes(m_searchBox, m_editorBox);
    m_editors->fill();
    if (m_list->isOpen())
        m_dropDownsStale = true;
}

PersonsTab::~PersonsTab() = default;

void PersonsTab::addListCommand(QAction* action)
{
    m_commands->addListCommand(action);
}

QList<qlonglong> PersonsTab::selectedPersonKeys() const
{
    QList<qlonglong> keys;
    if (!m_list)
        return keys;
    const int key = m_list->fieldIndex(QStringLiteral("PersonenID"));
    for (const QModelIndex& row : m_grid->selectionModel()->selectedRows())
        keys.append(m_list->value(row.row(), key).toLongLong());
    if (keys.isEmpty() && m_list->currentRow() >= 0)
        keys.append(m_list->fieldValue(key).toLongLong());
    return keys;
}

QList<qlonglong> PersonsTab::shownPersonKeys() const
{
    QList<qlonglong> keys;
    if (!m_list)
        return keys;
    const int key = m_list->fieldIndex(QStringLiteral("PersonenID"));
    for (int row = 0; row < m_list->recordCount(); ++row)
        keys.append(m_list->value(row, key).toLongLong());
    return keys;
}

// ---- Building the tab ---------------------------------------------------------

void PersonsTab::buildSearchBox(QWidget* sheet)
{
    m_searchBox = new QGroupBox(QStringLiteral("Suchen / Anzeige einschränken"), sheet);
    m_searchBox->setObjectName(QStringLiteral("RzGB_PersonenSuche"));
    m_searchBox->setAccessibleName(m_searchBox->title());
    m_searchSurname = makeEdit("edtPersonSucheNachname", 0, m_searchBox);
    m_searchStreet = makeEdit("edtPersonSucheStrasse", 0, m_searchBox);
    m_searchClear = makeButton("btnPersonenSuchFelderleeren", "Leeren", m_searchBox);

    auto* h = new QHBoxLayout(m_searchBox);
    h->addWidget(labelFor("Nachname", m_searchSurname, m_searchBox));
    h->addWidget(m_searchSurname, 1);
    h->addSpacing(12);
    h->addWidget(labelFor("Straße", m_searchStreet, m_searchBox));
    h->addWidget(m_searchStreet, 1);
    h->addSpacing(12);
    h->addWidget(m_searchClear);

    // The search group gets m_list as the target of both fields, each matching text anywhere in
    // its column. connectList() uses the same group to reset the search before a new person is
    // inserted.
    m_search = new SearchGroup("actPersonSucheResetSuchFelder",
                               QStringLiteral("Person Suchfelder zurücksetzen"), m_messages, this);
    m_search->addEdit(m_searchSurname, m_list.data(), QStringLiteral("Nachname"),
                      DataSet::FilterKind::Contains);
    m_search->addEdit(m_searchStreet, m_list.data(), QStringLiteral("Strasse"),
                      DataSet::FilterKind::Contains);
    m_search->addClearButton(m_searchClear);
    // This field alone is watched for the Ctrl shortcuts of handleShortcut(); the street field is
    // not.
    m_searchSurname->installEventFilter(this);
}

void PersonsTab::buildEditorBox(QWidget* sheet)
{
    m_editorBox = new QGroupBox(QStringLiteral("Personen bearbeiten"), sheet);
    m_editorBox->setObjectName(QStringLiteral("RzGB_PersonenFelder"));
    m_editorBox->setAccessibleName(m_editorBox->title());
    QWidget* box = m_editorBox;

    m_number = makeEdit("edtPersonEdtPersonennr", 10, box);
    m_freeNumber = makeButton("btnPersonBearbeitenFreieNr", "Freie Personen-Nr.", box);
    m_firstName = makeEdit("edtPersonEdtVorname", 255, box);
    m_surname = makeEdit("edtPersonEdtNachname", 255, box);
    m_street = makeCombo("dbcbPersonEdtStrasse", 255, box);
    m_houseNumber = makeEdit("edtPersonEdtHausNr", 50, box);
    m_postalCode = makeCombo("dbcbPersonEdtPlz", 50, box);
    m_town = makeCombo("dbcbPersonEdtOrt", 255, box);
    m_remarks = new QPlainTextEdit(box);
    m_remarks->setObjectName(QStringLiteral("DBMemoPersonEdtBemerkungen"));
    m_remarks->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_remarks->setTabChangesFocus(true); // Tab moves on; the memo is no trap for the keyboard
    m_remarks->setFixedHeight(m_remarks->fontMetrics().lineSpacing() * 4 + 12);
    m_diallingCode = makeCombo("dbcbPersonEdtVorwahl", 50, box);
    m_phone = makeEdit("edtPersonEdtNachwahl", 50, box);
    m_email = makeEdit("edtPersonEdtEmail", 255, box);
    m_changeDate = makeEdit("edtPersonEdtAenderungsdatum", 0, box);
    m_today = makeButton("btnPersonBearbeitenHeuteDatum", "Heute", box);

    // Left: who and where; right: how to reach them and when the record changed.
    auto* left = new QGridLayout;
    left->addWidget(labelFor("Personen-Nr.", m_number, box), 0, 0);
    left->addWidget(m_number, 0, 1);
    left->addWidget(m_freeNumber, 0, 2);
    left->addWidget(labelFor("Vorname", m_firstName, box), 1, 0);
    left->addWidget(m_firstName, 1, 1, 1, 2);
    left->addWidget(labelFor("Nachname", m_surname, box), 2, 0);
    left->addWidget(m_surname, 2, 1, 1, 2);
    left->addWidget(labelFor("Straße + Nr.", m_street, box), 3, 0);
    left->addWidget(m_street, 3, 1);
    left->addWidget(m_houseNumber, 3, 2);
    left->addWidget(labelFor("PLZ + Ort", m_postalCode, box), 4, 0);
    left->addWidget(m_postalCode, 4, 1);
    left->addWidget(m_town, 4, 2);
    left->addWidget(labelFor("Bemerkungen", m_remarks, box), 5, 0, Qt::AlignTop);
    left->addWidget(m_remarks, 5, 1, 1, 2);
    left->setColumnStretch(1, 2);
    left->setColumnStretch(2, 1);
    // The editors beside another one have no label of their own.
    m_houseNumber->setAccessibleName(QStringLiteral("Hausnummer"));
    m_town->setAccessibleName(QStringLiteral("Ort"));
    m_phone->setAccessibleName(QStringLiteral("Telefonnummer"));

    auto* right = new QGridLayout;
    right->addWidget(labelFor("Telefon", m_diallingCode, box), 0, 0);
    right->addWidget(m_diallingCode, 0, 1);
    right->addWidget(m_phone, 0, 2);
    right->addWidget(labelFor("Email", m_email, box), 1, 0);
    right->addWidget(m_email, 1, 1, 1, 2);
    right->addWidget(labelFor("Änderungsdatum", m_changeDate, box), 2, 0);
    right->addWidget(m_changeDate, 2, 1);
    right->addWidget(m_today, 2, 2);
    right->setRowStretch(3, 1);
    right->setColumnStretch(1, 1);
    right->setColumnStretch(2, 2);

    auto* h = new QHBoxLayout(box);
    h->addLayout(left, 3);
    h->addSpacing(16);
    h->addLayout(right, 2);

    // Every change of an editor is written, an emptied editor leaves its
    // field Null (as a field nobody filled in), and a filled line editor
    // shows the start of its text.
    m_editors = new RecordEditors(
        m_list.data(), {true, [this](const QString& message) { showDbError(message); }}, this);
    RecordEditors::Field number;
    number.convert = personNumberFieldValue;
    m_editors->bind(m_number, FieldNumber, number);
    m_editors->bind(m_firstName, QStringLiteral("Vorname"));
    m_editors->bind(m_surname, QStringLiteral("Nachname"));
    m_editors->bind(m_street, QStringLiteral("Strasse"));
    m_editors->bind(m_houseNumber, QStringLiteral("HausNr"));
    m_editors->bind(m_postalCode, QStringLiteral("Postleitzahl"));
    m_editors->bind(m_town, QStringLiteral("Ort"));
    m_editors->bind(m_diallingCode, QStringLiteral("TelefonVorwahl"));
    m_editors->bind(m_phone, QStringLiteral("TelefonNachwahl"));
    m_editors->bind(m_email, QStringLiteral("Email"));
    m_editors->bind(m_changeDate, FieldChangeDate);
    m_editors->bind(m_remarks, QStringLiteral("Bemerkungen"));

    // "Freie Personen-Nr." is offered exactly while the number editor is empty,
    // also as the current person changes.
    connect(m_number, &QLineEdit::textChanged, this,
            [this](const QString& t) { m_freeNumber->setEnabled(t.isEmpty()); });
    m_freeNumber->setEnabled(m_number->text().isEmpty());
    m_number->installEventFilter(this);

    connect(m_freeNumber, &QPushButton::clicked, this, &PersonsTab::proposeFreeNumber);
    connect(m_today, &QPushButton::clicked, this, &PersonsTab::putToday);
}

void PersonsTab::buildToolbar(QWidget* sheet)
{
    const RecordCommands::Names names{
        "RzToolbar2",
        "Personen-Befehle",
        {"btnPersonRecFirst", "btnPersonRecPrior", "btnPersonRecNext", "btnPersonRecLast",
         "btnPersonRecEdit", "btnPersonRecPost", "btnPersonRecCancel", "btnPersonRecInsert",
         "btnPersonRecDelete"},
        "Neue Person",
        "Person entfernen",
        "PopupMenuPersonen",
        {"PmnuPersonenVeraendern", "PmnuPersonenSpeichern", "PmnuPersonenVerwerfen",
         "PmnuPersonenNeuePerson", "PmnuPersonenPersonentfernen"},
        "actCheckPersonButtons",
        "Prüfe Personen Buttons enabled",
        false,
    };
    // Nine buttons share the narrowest window: keep them close.
    m_commands = new RecordCommands(m_list.data(), m_grid, &m_form, names,
                                    {RecordCommands::ButtonKind::Push, 4, 8}, sheet, this);
    m_commands->onCommand(RecordCommands::Edit, [this] { editPerson(); });
    m_commands->onCommand(RecordCommands::Post, [this] { savePerson(); });
    m_commands->onCommand(RecordCommands::Cancel, [this] { discardPerson(); });
    m_commands->onCommand(RecordCommands::Insert, [this] { newPerson(); });
    m_commands->onCommand(RecordCommands::Delete, [this] { deletePerson(); });
    m_toolbar = m_commands->toolbar();
    auto push = [this](RecordCommands::Command c) {
        return static_cast<QPushButton*>(m_commands->button(c));
    };
    m_btnFirst = push(RecordCommands::First);
    m_btnPrior = push(RecordCommands::Prior);
    m_btnNext = push(RecordCommands::Next);
    m_btnLast = push(RecordCommands::Last);
    m_btnEdit = push(RecordCommands::Edit);
    m_btnPost = push(RecordCommands::Post);
    m_btnCancel = push(RecordCommands::Cancel);
    m_btnInsert = push(RecordCommands::Insert);
    m_btnDelete = push(RecordCommands::Delete);
}

void PersonsTab::setTabOrder()
{
    QWidget* const order[] = {
        m_grid,      m_searchSurname, m_searchStreet, m_searchClear, m_number,     m_freeNumber,
        m_firstName, m_surname,       m_street,       m_houseNumber, m_postalCode, m_town,
        m_remarks,   m_diallingCode,  m_phone,        m_email,       m_changeDate, m_today,
        m_btnFirst,  m_btnPrior,      m_btnNext,      m_btnLast,     m_btnEdit,    m_btnPost,
        m_btnCancel, m_btnInsert,     m_btnDelete,
    };
    // Each call links one widget to the next, so the chain has to be built from front to back:
    // grid to surname search, surname search to street search, and so on.
    for (std::size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void PersonsTab::connectList()
{
    DataSet* ds = m_list.data();
    connect(ds, &DataSet::stateChanged, this, [this] {
        if (m_list->isEditing() && m_dropDownsStale)
            refillDropDowns();
        m_editors->fill();
        checkButtons();
    });
    connect(ds, &DataSet::currentRowChanged, this, [this] {
        if (!m_list->isEditing())
            m_editors->fill();
    });
    // While editing, only the editors change the buffer, or the program
    // through setField(), which shows the value itself.
    connect(ds, &DataSet::dataChanged, this, [this] {
        if (!m_list->isEditing())
            m_editors->fill();
        checkButtons();
    });
    // The drop-down lists follow every opening of the list, but are only read
    // when the editors that offer them open (the editors are closed while the
    // list is browsed): a register of 100,000 persons takes a good quarter of
    // a second for them, which the start and a re-sort need not wait for.
    connect(ds, &DataSet::afterOpen, this, [this] { m_dropDownsStale = true; });
    // A new person is entered into the whole list, not into a search result.
    connect(ds, &DataSet::beforeInsert, m_search, &SearchGroup::reset);
    connect(ds, &DataSet::afterInsert, this, [this] {
        try {
            setField(FieldChangeDate, todayText());
        } catch (const DbError& e) {
            showDbError(e.message());
        }
    });
    connect(ds, &DataSet::beforeEdit, this, [this] { m_rememberedNumber = m_number->text(); });
    connect(ds, &DataSet::beforePost, this, [this] {
        // The editors write every field on a save (cleaned of spaces): the
        // values tell whether one the drop-down lists offer is another now.
        // A new person's value changes a list only when it is not offered.
        const bool inserting = m_list->state() == DataSet::State::Insert;
        const struct
        {
            const char* name;
            QComboBox* combo;
        } offered[] = {{"Strasse", m_street},
                       {"Postleitzahl", m_postalCode},
                       {"Ort", m_town},
                       {"TelefonVorwahl", m_diallingCode}};
        m_dropDownsTouched = false;
        for (const auto& o : offered) {
            const int f = m_list->fieldIndex(QLatin1String(o.name));
            if (f < 0) {
                m_dropDownsTouched = true;
                continue;
            }
            const QVariant v = m_list->fieldValue(f);
            if (!inserting) {
                m_dropDownsTouched =
                    m_dropDownsTouched || v != m_list->value(m_list->currentRow(), f);
                continue;
            }
            const QString text = v.toString();
            if (v.isNull() || text.isEmpty())
                continue;
            bool known = false;
            for (int i = 0; i < o.combo->count() && !known; ++i)
                known = TextCompare::compare(o.combo->itemText(i), text) == 0;
            m_dropDownsTouched = m_dropDownsTouched || !known;
        }
    });
    connect(ds, &DataSet::afterPost, this, [this] {
        reopenPersonLists(m_list->fieldValue(FieldKey), m_dropDownsTouched);
        m_dropDownsTouched = true;
    });
}

// ---- Binding of the editors ---------------------------------------------------

void PersonsTab::setField(const QString& field, const QVariant& value)
{
    m_editors->setField(field, value);
}

// ---- Lists --------------------------------------------------------------------

void PersonsTab::refillDropDowns()
{
    m_dropDownsStale = false;
    const struct
    {
        const char* sql;
        QComboBox* combo;
    } lists[] = {
        {SqlStreets, m_street},
        {SqlPostalCodes, m_postalCode},
        {SqlTowns, m_town},
        {SqlDiallingCodes, m_diallingCode},
    };
    // Replacing the items moves the edit text; the editors are filled anew.
    try {
        m_editors->changeItems([&] {
            for (const auto& l : lists) {
                QSqlQuery q = m_db.query(QString::fromLatin1(l.sql));
                bool anyRow = false;
                QStringList values;
                while (q.next()) {
                    anyRow = true;
                    const QVariant v = q.value(0);
                    if (!v.isNull() && !v.toString().isEmpty())
                        values << v.toString();
                }
                // An empty answer leaves the list with what it offered before.
                if (anyRow) {
                    l.combo->clear();
                    l.combo->addItems(values);
                }
            }
        });
    } catch (const DbError&) {
        m_messages.show(text(TextDropDownsFailed));
        m_editors->fill();
    }
}

// The person lists show the change of this one person: its row is read
// again in each and takes its place in the sort order; the first row of
// each is current, as after opening the list. The drop-down lists are read
// again unless the change left every value they offer as it was.
void PersonsTab::reopenPersonLists(const QVariant& person, bool dropDowns)
{
    LibraryLists& lists = m_form.lists();
    try {
        for (DataSet* ds : {m_list.data(), lists.ADODataSet_PersonenAnzeige,
                            lists.ADODataSet_AutoPersonenAnzeigen}) {
            if (ds->isOpen())
                ds->refreshRows({person}, DataSet::CurrentAfter::FirstRow);
            else
                ds->open();
        }
        if (dropDowns)
            m_dropDownsStale = true;
    } catch (const DbError& e) {
        showDbError(e.message());
    }
}

void PersonsTab::showDbError(const QString& message)
{
    m_messages.show(text(TextDatabaseError) + message);
}

// ---- Enabling rules -------------------------------------------------------------

void PersonsTab::checkButtons()
{
    m_commands->checkButtons();
}

// ---- Commands -------------------------------------------------------------------

void PersonsTab::recordFirst()
{
    // The four moves only tell the list where to go. Its currentRowChanged signal then refills the
    // editors.
    m_list->first();
}

void PersonsTab::recordPrior()
{
    m_list->prior();
}

void PersonsTab::recordNext()
{
    m_list->next();
}

void PersonsTab::recordLast()
{
    m_list->last();
}

void PersonsTab::editPerson()
{
    bool started = false;
    try {
        started = m_list->edit();
    } catch (const DbError& e) {
        showDbError(e.message());
    }
    // The editor box has been enabled by the state change inside edit(); a disabled editor would
    // not take the focus. Without a started edit the focus stays where it is.
    if (started)
        m_number->setFocus(Qt::OtherFocusReason);
}

void PersonsTab::newPerson()
{
    bool started = false;
    try {
        // insert() brings its own steps through connectList(): the search is reset before, the
        // change date is set after.
        started = m_list->insert();
    } catch (const DbError& e) {
        showDbError(e.message());
    }
    // The focus arriving makes eventFilter() remember the text of the number editor. For a new
    // person it is empty, so a number typed then counts as changed and is tested.
    if (started)
        m_number->setFocus(Qt::OtherFocusReason);
}

void PersonsTab::discardPerson()
{
    if (!m_list->isEditing())
        return;
    // Cancelling comes before moving the focus. Otherwise leaving the number editor would still
    // find an edit going on, and numberEditorLeft() would complain about a number that is being
    // thrown away.
    m_list->cancel();
    m_grid->setFocus(Qt::OtherFocusReason);
}

void PersonsTab::savePerson()
{
    if (!m_list->isEditing())
        return;
    // Focus sent back to the number editor must not make a refused number
    // the remembered one, or the next save would let it through.
    auto backToNumber = [this] {
        const QString remembered = m_rememberedNumber;
        m_number->setFocus(Qt::OtherFocusReason);
        m_rememberedNumber = remembered;
    };
    try {
        const QString number = m_number->text();
        if (number.trimmed().isEmpty()) {
            m_messages.show(text(TextNumberMissing));
            backToNumber();
            return;
        }
        if (number != m_rememberedNumber) {
            // A click on "Speichern" does not leave the number editor, so its
            // own test may not have run: a changed number is tested here too.
            if (!isValidPersonNumber(number)) {
                m_messages.show(text(TextInvalidNumber));
                setField(FieldNumber, QVariant());
                backToNumber();
                return;
            }
            if (IDExists(m_db, m_messages, number, IdExistsPerson)) {
                m_messages.show(text(TextDuplicateNumber));
                backToNumber();
                return;
            }
        }

        for (QWidget* e : {static_cast<QWidget*>(m_firstName), static_cast<QWidget*>(m_surname),
                           static_cast<QWidget*>(m_street), static_cast<QWidget*>(m_town)}) {
            const QString cleaned = cleanPersonText(RecordEditors::editorText(e));
            setField(m_editors->fieldOf(e), cleaned.isEmpty() ? QVariant() : QVariant(cleaned));
        }

        const struct
        {
            QWidget* editor;
            const char* message;
        } required[] = {
            {m_firstName, TextFirstNameRequired}, {m_surname, TextSurnameRequired},
            {m_street, TextStreetRequired},       {m_postalCode, TextPostalCodeRequired},
            {m_town, TextTownRequired},           {m_changeDate, TextChangeDateRequired},
        };
        for (const auto& r : required) {
            if (RecordEditors::editorText(r.editor).trimmed().isEmpty()) {
                m_messages.show(text(r.message));
                r.editor->setFocus(Qt::OtherFocusReason);
                return;
            }
        }

        const int numberField = m_list->fieldIndex(FieldNumber);
        if (m_list->isFieldModified(numberField))
            requirePersonNumberType(m_list->fieldValue(numberField));
        if (!m_list->post())
            return;
        m_rememberedNumber.clear();
    } catch (const DbError& e) {
        m_messages.show(text(TextSaveFailed) + e.message());
        return;
    }
    m_grid->setFocus(Qt::OtherFocusReason);
}

void PersonsTab::deletePerson()
{
    if (m_list->isEditing() || !m_list->isOpen() || m_list->currentRow() < 0)
        return;
    if (!m_messages.confirm(text(TextConfirmDelete)))
        return;
    const qint64 id = m_list->fieldValue(FieldKey).toLongLong();
    try {
        if (PersonHatBuecherOffen(m_db, id)) {
            m_messages.show(text(TextHoldsBooks));
            return;
        }
    } catch (const DbError&) {
        // Without an answer the person may still hold books: they stay.
        m_messages.show(text(TextOpenLoanTestFailed));
        return;
    }
    const PersonDeletion d = deletePersonWithHistory(m_db, id);
    if (d.outcome == PersonDeletion::Outcome::HoldsBooks) {
        // Lent to at another desk since the question above.
        m_messages.show(text(TextHoldsBooks));
        return;
    }
    if (d.outcome == PersonDeletion::Outcome::HistoryFailed)
        m_messages.show(text(TextHistoryFailed));
    if (d.outcome != PersonDeletion::Outcome::Deleted) {
        m_messages.show(text(TextNotDeleted));
        return;
    }
    reopenPersonLists(id);
    m_messages.show(text(TextDeleted));
}

void PersonsTab::proposeFreeNumber()
{
    try {
        const FreePersonNumber free = nextFreePersonNumber(m_db);
        if (free.outcome == FreePersonNumber::Outcome::InvalidAnswer) {
            m_messages.show(text(TextMaxAnswerInvalid));
            return;
        }
        // Without any persons, or without a whole highest number, nothing is proposed and no
        // message appears.
        if (free.outcome != FreePersonNumber::Outcome::Proposed)
            return;
        // In Browse state the button starts an edit of the current person; if edit() refuses, the
        // proposal is dropped.
        if (m_list->state() == DataSet::State::Browse && !m_list->edit())
            return;
        if (!m_list->isEditing())
            return;
        // With 1200 as the highest number, 1201 is entered. It differs from the remembered number,
        // so savePerson() tests it again: another desk may have taken it in the meantime.
        setField(FieldNumber, personNumberFieldValue(QString::number(free.number)));
    } catch (const DbError&) {
        m_messages.show(text(TextFreeNumberFailed));
    }
}

void PersonsTab::putToday()
{
    try {
        // As with the free number, the button starts an edit when none is open and gives up when
        // that fails.
        if (m_list->state() == DataSet::State::Browse && !m_list->edit())
            return;
        if (!m_list->isEditing())
            return;
        setField(FieldChangeDate, todayText());
    } catch (const DbError& e) {
        showDbError(e.message());
    }
}

// ---- The number editor and the keyboard ----------------------------------------

void PersonsTab::numberEditorLeft()
{
    // Discarding a person also takes the focus out of the editor; without an edit there is nothing
    // to test.
    if (!m_list->isEditing())
        return;
    const char* message = nullptr;
    switch (checkPersonNumber(m_db, m_messages, m_number->text(), m_rememberedNumber)) {
    case PersonNumberCheck::Accepted:
        return;
    case PersonNumberCheck::Invalid:
        message = TextInvalidNumber;
        break;
    case PersonNumberCheck::Duplicate:
        message = TextDuplicateNumber;
        break;
    }
    m_messages.show(text(message));
    try {
        // The field is cleared before the focus comes back, so eventFilter() remembers a blank
        // text and not the refused number.
        setField(FieldNumber, QVariant());
    } catch (const DbError& e) {
        showDbError(e.message());
    }
    m_number->setFocus(Qt::OtherFocusReason);
}

// TastenCheck_Personen: Ctrl with one of seven letters in the surname search
// field runs a toolbar command, if its button is enabled at that moment. The
// key is consumed either way, so the edit does not act on it (Ctrl+X would
// cut) and no other shortcut of the window takes it.
bool PersonsTab::handleShortcut(QEvent* event)
{
    // One keystroke arrives as several events: the override question, the press and the release.
    // All of them have to be caught here, or the edit or the window would act on one of them.
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Applies to the release as well: Ctrl must still be down when the letter is let go, or the
    // command does not run.
    if (!sameKeyCombination(key))
        return false;
    QPushButton* button = nullptr;
    void (PersonsTab::*command)() = nullptr;
    switch (key->key()) {
    case Qt::Key_F:
        // Each case pairs the button with the command it is connected to in buildToolbar(); the
        // button only serves to ask whether the command is allowed now.
        button = m_btnFirst, command = &PersonsTab::recordFirst;
        break;
    case Qt::Key_G:
        button = m_btnPrior, command = &PersonsTab::recordPrior;
        break;
    case Qt::Key_X:
        button = m_btnNext, command = &PersonsTab::recordNext;
        break;
    case Qt::Key_E:
        button = m_btnLast, command = &PersonsTab::recordLast;
        break;
    case Qt::Key_N:
        button = m_btnInsert, command = &PersonsTab::newPerson;
        break;
    case Qt::Key_S:
        button = m_btnPost, command = &PersonsTab::savePerson;
        break;
    case Qt::Key_L:
        button = m_btnCancel, command = &PersonsTab::discardPerson;
        break;
    default:
        return false;
    }
    if (type == QEvent::ShortcutOverride) {
        event->accept(); // the edit takes the key, no shortcut of the window
        return true;
    }
    // The command runs when the key is let go, once however long it was held.
    if (type == QEvent::KeyRelease && !key->isAutoRepeat() && button->isEnabled())
        (this->*command)();
    // Reached for the press, for repeats and for a disabled button too. Holding Ctrl+X swallows
    // the presses, and the release moves on by one person.
    return true;
}

bool PersonsTab::eventFilter(QObject* watched, QEvent* event)
{
    // Without the list neither the focus test nor a command can do anything, so the event goes on
    // untouched.
    if (!m_list)
        return false;
    if (watched == m_number &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // Leaving the window for a message box, another window or a menu is
        // no leaving of the editor, and coming back from there no entering:
        // the focus returning after a refused number must not make that
        // number the remembered one, or the next save would store it.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Moving with Tab, with the mouse or by setFocus() counts as entering or leaving.
        const bool meantForEditor = reason != Qt::ActiveWindowFocusReason &&
                                    reason != Qt::PopupFocusReason &&
                                    reason != Qt::MenuBarFocusReason;
        if (meantForEditor && event->type() == QEvent::FocusIn)
            m_rememberedNumber = m_number->text();
        else if (meantForEditor)
            numberEditorLeft();
        // The event is only watched. The line edit still needs it to show or hide its cursor.
        return false;
    }
    if (watched == m_searchSurname)
        return handleShortcut(event);
    return QObject::eventFilter(watched, event);
}
