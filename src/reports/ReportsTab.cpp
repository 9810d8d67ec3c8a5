#include "ReportsTab.h"

#include "AppEnvironment.h"
#include "Contingents.h"
#include "CountStatement.h"
#include "CsvFormat.h"
#include "DataSet.h"
#include "DataSetModel.h"
#include "Database.h"
#include "FormFields.h"
#include "GridColumnWidths.h"
#include "GridPrinter.h"
#include "LesarieApplication.h"
#include "LibraryLists.h"
#include "ListStatements.h"
#include "Messages.h"
#include "OptionalTables.h"
#include "PrintTarget.h"
#include "ResultGrid.h"
#include "SearchGroup.h"
#include "SqlDialect.h"
#include "TLesarieForm.h"
#include "TbuecherAnzahlTageForm.h"
#include "TextCompare.h"
#include "TfrmFremdkontingent.h"

#include <QAction>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSaveFile>
#include <QTableView>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <array>

namespace {

// ---- Statements ---------------------------------------------------------------
// They hold fixed text, integer keys read from the database, and the day the
// overdue list counts from, built from its numbers. Titles are bound.
//
// One text serves both backends: the file sorts Null before every value,
// the server after them unless told otherwise, so the orders say where Null
// goes; the server names a result column in lower case unless its name is
// quoted. Where the two really differ, SqlDialect says how.

// Item 1: the books to choose from, and the loans of one book, latest first.
// An anonymised loan (no person) is listed with "anonymisiert" for its name;
// a loan whose person is gone otherwise stays out, as with an inner join.
// The books to choose from, by book number; the book list's sort name for
// the column and its key as tie-breaker (sortedStatement).
constexpr char SqlBookList[] = "SELECT ObjektID, Buchnummer, Titel, Verfasser FROM Objekte AS o";
constexpr SortState BookListOrder{1, false};
constexpr char SqlBookHistory[] =
    "SELECT Transaktionen.TransaktDatum as \"Ausgabe am\", "
    "Transaktionen.RueckgabeDatum as \"Rückgabe am\", "
    "CASE WHEN Transaktionen.PersonenID IS NULL THEN 'anonymisiert' "
    "ELSE Personen.Nachname || ', ' || Personen.Vorname END as \"Name\", Personen.PersonenNr "
    "FROM Objekte "
    "INNER JOIN Transaktionen ON Objekte.ObjektID = Transaktionen.ObjektID "
    "LEFT JOIN Personen ON Personen.PersonenID = Transaktionen.PersonenID "
    "WHERE (Transaktionen.ObjektID=?) "
    "AND (Transaktionen.PersonenID IS NULL OR Personen.PersonenID IS NOT NULL) "
    "ORDER BY Transaktionen.TransaktDatum DESC NULLS LAST, Transaktionen.TransaktID DESC;";

// Item 2: open loans dated before the first day that is not yet overdue.
// On the file the unary plus keeps the date's index out: it would visit
// every loan ever made before that day, where the index of the open loans
// visits only those. The server's planner weighs the two itself.
// The statement holds the day as a bound value only.
QString overdueStatement(const SqlDialect& d)
{
    const QString date = d.withoutIndex(QStringLiteral("T.TransaktDatum"));
    return QStringLiteral("SELECT O.Buchnummer AS \"BuchNr\", O.Titel, O.Verfasser, "
                          "P.Nachname || ', ' || P.Vorname AS \"Name\", P.Strasse, "
                          "P.Postleitzahl, P.Ort, T.TransaktDatum AS \"Ausgabe am\" "
                          "FROM Personen AS P "
                          "INNER JOIN Transaktionen AS T ON P.PersonenID = T.PersonenID "
                          "INNER JOIN Objekte AS O ON O.ObjektID = T.ObjektID WHERE ((") +
           date + QStringLiteral(" < ?) AND (T.RueckgabeDatum Is Null)) ORDER BY ") + date +
           QStringLiteral(" DESC;");
}

// Items 3 and 4 count with a statement each, on a connection of their own
// (CountStatement.h).

// Item 5: the persons to choose from, and the loans of one person.
// The persons to choose from, as the desk lists them, by surname.
constexpr SortState PersonListOrder{3, false};
constexpr char SqlPersonHistory[] =
    "SELECT Objekte.Buchnummer, Objekte.Titel, Objekte.Untertitel, Objekte.Verfasser, "
    "Transaktionen.TransaktDatum, Transaktionen.RueckgabeDatum "
    "FROM Personen "
    "INNER JOIN Transaktionen ON Personen.PersonenID = Transaktionen.PersonenID "
    "INNER JOIN Objekte ON Transaktionen.ObjektID = Objekte.ObjektID "
    "WHERE (Personen.PersonenId=?) "
    "ORDER BY Transaktionen.TransaktDatum DESC NULLS LAST, Transaktionen.TransaktID DESC;";

// The same with the reminders of each loan, once the library keeps them
// (OptionalTables): "1. Mahnung 05.01.2027 (Brief); 2. Mahnung ...".
constexpr Database::Dialect SqlPersonHistoryWithReminders{
    "SELECT Objekte.Buchnummer, Objekte.Titel, Objekte.Untertitel, Objekte.Verfasser, "
    "Transaktionen.TransaktDatum, Transaktionen.RueckgabeDatum, "
    "(SELECT group_concat(M.Stufe || '. Mahnung ' || strftime('%d.%m.%Y', M.Mahndatum) || "
    "' (' || M.Versandart || ')', '; ') FROM Mahnungen AS M "
    "WHERE M.TransaktID = Transaktionen.TransaktID) AS Mahnungen "
    "FROM Personen "
    "INNER JOIN Transaktionen ON Personen.PersonenID = Transaktionen.PersonenID "
    "INNER JOIN Objekte ON Transaktionen.ObjektID = Objekte.ObjektID "
    "WHERE (Personen.PersonenId=?) "
    "ORDER BY Transaktionen.TransaktDatum DESC, Transaktionen.TransaktID DESC;",
    "SELECT Objekte.Buchnummer, Objekte.Titel, Objekte.Untertitel, Objekte.Verfasser, "
    "Transaktionen.TransaktDatum, Transaktionen.RueckgabeDatum, "
    "(SELECT string_agg(M.Stufe || '. Mahnung ' || to_char(M.Mahndatum, 'DD.MM.YYYY') || "
    "' (' || M.Versandart || ')', '; ' ORDER BY M.Mahndatum, M.MahnungID) FROM Mahnungen AS M "
    "WHERE M.TransaktID = Transaktionen.TransaktID) AS \"Mahnungen\" "
    "FROM Personen "
    "INNER JOIN Transaktionen ON Personen.PersonenID = Transaktionen.PersonenID "
    "INNER JOIN Objekte ON Transaktionen.ObjektID = Objekte.ObjektID "
    "WHERE (Personen.PersonenId=?) "
    "ORDER BY Transaktionen.TransaktDatum DESC NULLS LAST, Transaktionen.TransaktID DESC;"};

// One round trip that reads nothing.
// ---- Texts ---------------------------------------------------------------------

constexpr const char* ItemTexts[] = {
    "Historie für ein Buch",
    "Bücherliste: Ausleihzeiten überschritten",
    "Bücherliste: Wie oft ausgeliehen (dauert länger)",
    "Bücherliste: Mehr als einmal vorhanden (dauert länger)",
    "Historie zur Person",
    "Fremdkontingente",
};

constexpr char TitleBookHistory[] = " Historie für ein Buch ";
constexpr char TitleTimesLent[] = "Wie of ausgeliehen";
constexpr char TitleSeveralCopies[] = " Mehr als einmal vorhanden ";
constexpr char TitlePersonHistory[] = "Historie zur Person";
constexpr char TitleContingents[] = " Asimilierte Fremdkontingente ";

constexpr char TextCancelled[] = "Abfrage wurde durch Benutzer abgebrochen";
constexpr char TextNoData[] = "Es liegen noch keine Daten vor für diese Auswertung";
constexpr char TextCountLoansFailed[] = "Exception: Auswertung - Anzahl Transaktionen pro Buch ";
constexpr char TextLentBooksFailed[] =
    "Exception: Auswertung - Buchliste für Transaktionen pro Buch";
constexpr char TextCountTitlesFailed[] = "Exception: Auswertung - Doppelte Bücher feststellen";
constexpr char TextTitlesFailed[] = "Exception: Auswertung - Doppelte Bücher laden";
constexpr char TextDbError[] = "\r\rDatenbankfehler :\r";

constexpr char TextIsbnAmbiguousHere[] =
    "ISBN-Nr ist nicht eindeutig. Gehen Sie über die Buchnummer";

constexpr char CaptionError[] = "FEHLER";
constexpr char CaptionRemove[] = "Fremdkontingente austragen?";
constexpr char CaptionLentOut[] = "Achtung Aussenstände!";
constexpr char TextRemoveCancelled[] = "Vorgang wurde abgebrochen";
constexpr char TextNothingRemoved[] = "Es wurde nichts gelöscht.";
constexpr char TextRemovalUncertain[] =
    "Ob das Kontingent gelöscht ist, ließ sich nicht feststellen. Bitte lassen Sie die "
    "Fremdkontingente erneut anzeigen, sobald die Verbindung wieder besteht.";

constexpr char PrintJob[] = "Lesarie - Auswertungsliste";
constexpr char TitleSaveCsv[] = "Ergebnis als CSV speichern";
constexpr char FilterCsv[] = "Textdateien (*.csv *.CSV);;Alle Dateien (*)";
constexpr char TextCannotCreate[] = "Cannot Create file ";

// The font size of the tab's grids, on the screen and on paper: the widths
// of their columns are made for it.
constexpr qreal GridPoints = 8.0;

// Results of at least this many rows are freed on another thread.
constexpr qsizetype ResultFreedAside = 2000;

// The progress bar follows a counting report this often.
constexpr int ProgressIntervalMs = 40;

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

QString dbFailure(const char* what, const QString& error)
{
    return text(what) + text(TextDbError) + error;
}

// A day as the statements compare it, built from its numbers.
QString dayText(const QDate& d)
{
    return QString::asprintf("%04d-%02d-%02d", d.year(), d.month(), d.day());
}

struct BusyCursor
{
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// The crosses of the contingent list: red while the contingent can be
// deleted, grey once it is.
QPixmap crossPicture(bool enabled)
{
    QPixmap pm(14, 14);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(enabled ? QColor(200, 30, 30) : QColor(170, 170, 170));
    pen.setWidth(3);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(3, 3, 11, 11);
    p.drawLine(11, 3, 3, 11);
    return pm;
}

// A label and its read-only field that shows a column of a list's current
// row. The field is left out of the Tab order; its label is its name.
struct ShownField
{
    QLineEdit* edit;
    QString field;
};

void fillShownFields(DataSet* list, const QList<ShownField>& fields)
{
    const bool current = list->isOpen() && list->currentRow() >= 0;
    for (const ShownField& f : fields)
        f.edit->setText(current ? list->fieldText(f.field) : QString());
}

QTableView* makeSelectionGrid(QWidget* parent, const char* name, const QString& label,
                              DataSetModel* model)
{
    auto* grid = new QTableView(parent);
    grid->setObjectName(QString::fromLatin1(name));
    grid->setAccessibleName(label);
    QFont small = grid->font();
    small.setPointSizeF(GridPoints);
    grid->setFont(small);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setTabKeyNavigation(false);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->verticalHeader()->setFixedWidth(12);
    grid->horizontalHeader()->setMinimumSectionSize(1);
    model->bindSelection(grid);
    return grid;
}

// Where a selection box shows or searches a column of its list.
struct FieldPlace
{
    const char* label;
    const char* name;
    const char* field;
};

// "Buch auswählen" and "Person identifizieren": the current row's fields,
// the search fields with their "Leeren" button, and the list to choose from.
struct SelectionBoxLayout
{
    QString title;
    const char* boxName;
    QList<FieldPlace> shown;
    QList<FieldPlace> search;
    const char* clearName;
    const char* gridName;
    QString gridLabel;
};

struct SelectionBox
{
    QGroupBox* box = nullptr;
    QTableView* grid = nullptr;
    QPushButton* clear = nullptr;
    QList<QLineEdit*> searchEdits;
    QStringList searchFields;
};

SelectionBox buildSelectionBox(QWidget* sheet, const SelectionBoxLayout& layout, DataSet* list,
                               DataSetModel* source, QObject* owner)
{
    SelectionBox parts;
    parts.box = new QGroupBox(layout.title, sheet);
    parts.box->setObjectName(QString::fromLatin1(layout.boxName));
    parts.box->setAccessibleName(layout.title);
    auto* h = new QHBoxLayout(parts.box);
    auto* left = new QWidget(parts.box);
    auto* lv = new QVBoxLayout(left);
    lv->setContentsMargins(0, 0, 0, 0);

    auto* shown = new QFormLayout;
    QList<ShownField> fields;
    for (const FieldPlace& f : layout.shown)
        fields.append(
            {FormFields::addDisplayField(shown, text(f.label), f.name, left), text(f.field)});
    lv->addLayout(shown);
    lv->addStretch();

    // The search fields stand in one row above the list they narrow, so the
    // box needs no more height than its shown fields.
    auto* right = new QWidget(parts.box);
    auto* rv = new QVBoxLayout(right);
    rv->setContentsMargins(0, 0, 0, 0);
    auto* search = new QHBoxLayout;
    for (const FieldPlace& f : layout.search) {
        auto* edit = new QLineEdit(right);
        edit->setObjectName(QString::fromLatin1(f.name));
        edit->setAccessibleName(text(f.label));
        auto* label = new QLabel(text(f.label), right);
        label->setBuddy(edit);
        search->addWidget(label);
        search->addWidget(edit, 1);
        parts.searchEdits << edit;
        parts.searchFields << text(f.field);
    }
    parts.clear = new QPushButton(QStringLiteral("Leeren"), right);
    parts.clear->setObjectName(QString::fromLatin1(layout.clearName));
    parts.clear->setAccessibleName(parts.clear->text());
    search->addWidget(parts.clear);
    rv->addLayout(search);

    parts.grid = makeSelectionGrid(right, layout.gridName, layout.gridLabel, source);
    rv->addWidget(parts.grid, 1);
    h->addWidget(left, 2);
    h->addWidget(right, 5);

    auto refresh = [list, fields] { fillShownFields(list, fields); };
    QObject::connect(list, &DataSet::currentRowChanged, owner, refresh);
    QObject::connect(list, &DataSet::afterClose, owner, refresh);
    return parts;
}

// Adds a box's search fields to the tab's search group: the first filters
// as `firstKind` says, the others find their text anywhere.
void addToSearch(SearchGroup* search, const SelectionBox& parts, DataSet* list,
                 DataSet::FilterKind firstKind)
{
    for (int i = 0; i < parts.searchEdits.size(); ++i)
        search->addEdit(parts.searchEdits[i], list, parts.searchFields[i],
                        i == 0 ? firstKind : DataSet::FilterKind::Contains);
    search->addClearButton(parts.clear);
}

void setWidths(QTableView* grid, DataSetModel* model,
               std::initializer_list<std::pair<const char*, int>> widths)
{
    for (const auto& [name, width] : widths) {
        const int column = model->columnForField(QString::fromUtf8(name));
        if (column >= 0)
            grid->setColumnWidth(column, GridColumnWidths::atLeastFitting(grid, column, width));
    }
}

} // namespace

ReportsTab::ReportsTab(TLesarieForm& form)
    : QObject(&form), m_form(form), m_db(form.database()), m_messages(form.services().messages),
      m_results(new DataSet(m_db, QStringLiteral("ADODataSet_Transaktionen"), this)),
      m_books(new DataSet(m_db, QStringLiteral("ADODataSet_AWObjekte"), this)),
      m_persons(new DataSet(m_db, QStringLiteral("ADODataSet_AWPersonen"), this)),
      m_resultSource(new DataSetModel(m_results, this)),
      m_bookSource(new DataSetModel(m_books, this)),
      m_personSource(new DataSetModel(m_persons, this)),
      m_print(std::make_unique<PrintTarget>(form.services().messages)),
      m_clock([] { return QDateTime::currentDateTime(); })
{
    setObjectName(QStringLiteral("ReportsTab"));
    m_resultSource->setObjectName(QStringLiteral("DataSource_Ergebnis"));
    m_bookSource->setObjectName(QStringLiteral("DataSource_AWObjekte"));
    m_personSource->setObjectName(QStringLiteral("DataSource_AWPersonen"));
    // The key columns are what the histories look up, not what the librarian reads.
    m_bookSource->setHiddenFields({QStringLiteral("ObjektID")});
    m_personSource->setHiddenFields({QStringLiteral("PersonenID")});

    buildSheet(form.takeSheet(TLesarieForm::PageAuswertungen));

    connect(&form, &TLesarieForm::pageEntered, this, [this](int index) {
        if (index == TLesarieForm::PageAuswertungen)
            enterTab();
    });
    // The lists to choose a book or a person from grow with the catalogue
    // and the register: they hold what is looked at.
    m_books->setWindowed(true);
    m_persons->setWindowed(true);
    connect(m_books, &DataSet::currentRowChanged, this, [this] {
        if (m_follow == Follow::Book)
            showBookHistory();
    });
    connect(m_persons, &DataSet::currentRowChanged, this, [this] {
        if (m_follow == Follow::Person)
            showPersonHistory();
    });
    // A history that gets its columns for the first time gets its widths.
    connect(m_result, &ResultGrid::boundListReset, this, [this] {
        if (m_follow != Follow::Nothing && m_result->isBound())
            applyHistoryLayout();
    });
}

ReportsTab::~ReportsTab() = default;

void ReportsTab::setContingentWindow(TfrmFremdkontingent* window)
{
    m_contingentWindow = window;
    if (window)
        window->setPrintTarget(m_print.get());
}

// ---- Layout --------------------------------------------------------------------

void ReportsTab::buildSheet(QWidget* sheet)
{
    // The frame built the status box and the progress bar on this sheet.
    auto* status = sheet->findChild<QGroupBox*>(QStringLiteral("RzGb_AuswertungenStatus"));
    m_progress = sheet->findChild<QProgressBar*>(QStringLiteral("RzProgressBar"));
    m_progress->setFormat(QStringLiteral("%p%"));
    m_progress->setTextVisible(true);

    auto* v = new QVBoxLayout(sheet);
    m_topRow = new QHBoxLayout;
    m_topRow->addWidget(buildChoice(sheet), 1);
    m_statusBox = status;
    v->addLayout(m_topRow);

    m_runRow = new QHBoxLayout;
    m_start = new QPushButton(QStringLiteral("Abfrage starten"), sheet);
    m_start->setObjectName(QStringLiteral("RzBitBtn1"));
    m_start->setAccessibleName(m_start->text());
    m_start->setAutoDefault(true);
    connect(m_start, &QPushButton::clicked, this, &ReportsTab::startQuery);
    m_runRow->addWidget(m_start, 0, Qt::AlignTop);
    m_runRow->addWidget(m_progress, 1, Qt::AlignTop);
    m_cancel = new QPushButton(QStringLiteral("Abbruch"), sheet);
    m_cancel->setObjectName(QStringLiteral("btnAbfrageAbbruch"));
    m_cancel->setAccessibleName(m_cancel->text());
    m_cancel->setEnabled(false);
    connect(m_cancel, &QPushButton::clicked, this, &ReportsTab::cancelRun);
    m_runRow->addWidget(m_cancel, 0, Qt::AlignTop);
    v->addLayout(m_runRow);
    if (status) {
        // The counters of the status box, label and value, in their order.
        if (auto* g = qobject_cast<QGridLayout*>(status->layout())) {
            for (int i = 0; i < g->rowCount(); ++i) {
                QLayoutItem* label = g->itemAtPosition(i, 0);
                QLayoutItem* value = g->itemAtPosition(i, 1);
                if (label && value && label->widget() && value->widget())
                    m_counters.append(Counter{label->widget(), value->widget()});
            }
        }
        m_topRow->addWidget(status);
        // The choice texts are never cut: where the sheet is too narrow for
        // the choice and the status side by side, the status goes beside the
        // start button, its counters in two pairs, so that the lists below
        // keep their room.
        sheet->installEventFilter(this);
    }

    m_bookBox = buildBookBox(sheet);
    m_personBox = buildPersonBox(sheet);
    // A selection box and the result share the room below, the result the larger part.
    v->addWidget(m_bookBox, 2);
    v->addWidget(m_personBox, 2);
    m_spacer = new QFrame(sheet);
    m_spacer->setObjectName(QStringLiteral("pnlAbfragePlatzhalter1"));
    m_spacer->setFixedHeight(6);
    v->addWidget(m_spacer);
    v->addWidget(buildResultBox(sheet), 3);
    hideSelection();
}

bool ReportsTab::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && m_statusBox && watched == m_choiceBox->parentWidget())
        fitTopRow(static_cast<QResizeEvent*>(event)->size().width());
    return QObject::eventFilter(watched, event);
}

void ReportsTab::fitTopRow(int sheetWidth)
{
    const QMargins m = m_choiceBox->parentWidget()->layout()->contentsMargins();
    const int sideBySide = m.left() + m_choiceBox->minimumSizeHint().width() + m_topRow->spacing() +
                           statusWidth(false) + m.right();
    const bool beside = sheetWidth >= sideBySide;
    if (m_statusBeside == beside && m_statusPlaced)
        return;
    m_statusPlaced = true;
    m_statusBeside = beside;
    m_topRow->removeWidget(m_statusBox);
    m_runRow->removeWidget(m_statusBox);
    placeCounters(!beside);
    if (beside)
        m_topRow->addWidget(m_statusBox);
    else
        m_runRow->addWidget(m_statusBox);
}

// The width of the status box with its counters one below the other, or in
// two pairs side by side.
int ReportsTab::statusWidth(bool pairs) const
{
    int label = 0, value = 0;
    for (const Counter& c : m_counters) {
        label = std::max(label, c.label->sizeHint().width());
        value = std::max(value, c.value->sizeHint().width());
    }
    const QMargins m = m_statusBox->layout()->contentsMargins();
    const int spacing = std::max(0, m_statusBox->layout()->spacing());
    const int pair = label + spacing + value;
    return m.left() + (pairs ? 2 * pair + 3 * spacing : pair) + m.right() +
           std::max(0, m_statusBox->sizeHint().width() - m_statusBox->layout()->sizeHint().width());
}

void ReportsTab::placeCounters(bool pairs)
{
    auto* g = qobject_cast<QGridLayout*>(m_statusBox->layout());
    if (!g)
        return;
    for (const Counter& c : m_counters) {
        g->removeWidget(c.label);
        g->removeWidget(c.value);
    }
    for (int i = 0; i < int(m_counters.size()); ++i) {
        const int row = pairs ? i % 2 : i;
        const int column = pairs ? (i / 2) * 3 : 0;
        g->addWidget(m_counters[i].label, row, column);
        g->addWidget(m_counters[i].value, row, column + 1);
    }
    // Room between the two pairs; whatever is left stays at the right.
    for (int c = 0; c < g->columnCount(); ++c) {
        g->setColumnStretch(c, 0);
        g->setColumnMinimumWidth(c, 0);
    }
    if (pairs)
        g->setColumnMinimumWidth(2, 16);
    g->setColumnStretch(pairs ? 5 : 2, 1);
}

QGroupBox* ReportsTab::buildChoice(QWidget* sheet)
{
    m_choiceBox = new QGroupBox(QStringLiteral("Wählen Sie"), sheet);
    m_choiceBox->setObjectName(QStringLiteral("radioGrpAuswertungen"));
    m_choiceBox->setAccessibleName(m_choiceBox->title());
    auto* g = new QGridLayout(m_choiceBox);
    m_choice = new QButtonGroup(m_choiceBox);
    m_choice->setExclusive(true);
    // Two columns, filled top to bottom, the first column first.
    const int perColumn = (int(std::size(ItemTexts)) + 1) / 2;
    for (int i = 0; i < int(std::size(ItemTexts)); ++i) {
        auto* b = new QRadioButton(text(ItemTexts[i]), m_choiceBox);
        b->setObjectName(QStringLiteral("radioGrpAuswertungen_%1").arg(i));
        m_choice->addButton(b, i);
        g->addWidget(b, i % perColumn, i / perColumn);
    }
    return m_choiceBox;
}

QGroupBox* ReportsTab::buildBookBox(QWidget* sheet)
{
    const SelectionBox parts =
        buildSelectionBox(sheet,
                          {QStringLiteral("Buch auswählen"),
                           "RzGb_AuswertungenBuch",
                           {{"Buch-Nr", "DBEditAWBuchBuchnummer", "Buchnummer"},
                            {"Titel", "DBEditAWBuchTitel", "Titel"},
                            {"Verfasser", "DBEditAWBuchVerfasser", "Verfasser"}},
                           {{"Buch-Nr", "edtAWBuchauswahlSucheBuchnr", "Buchnummer"},
                            {"Titel", "edtAWBuchauswahlSucheTitel", "Titel"},
                            {"Verfasser", "edtAWBuchauswahlSucheVerfasser", "Verfasser"}},
                           "btnAWBuchauswahlSuchfelderLeeren",
                           "dbgridAWObjekte",
                           QStringLiteral("Bücher")},
                          m_books, m_bookSource, this);
    m_bookGrid = parts.grid;

    // One search group for both boxes: entering any of their five fields
    // empties all five and shows both lists whole. The book number is found
    // exactly, the other fields anywhere in the text.
    m_search =
        new SearchGroup("actAWPersonSuchFelderReset",
                        QStringLiteral("Auswertung Personen SuchFelder leeren"), m_messages, this);
    addToSearch(m_search, parts, m_books, DataSet::FilterKind::Equals);
    new IsbnBookNumberSearch(parts.searchEdits.first(), m_db, m_messages, m_form.services().shell,
                             text(TextIsbnAmbiguousHere));
    return parts.box;
}

QGroupBox* ReportsTab::buildPersonBox(QWidget* sheet)
{
    const SelectionBox parts =
        buildSelectionBox(sheet,
                          {QStringLiteral("Person identifizieren"),
                           "RzGb_AuswertungenPerson",
                           {{"Name", "DBEditAWPersonName", "Name"},
                            {"Straße + Nr.", "DBEditAWPersonStrasse", "StrasseUndNr"},
                            {"PLZ + Ort", "DBEditAWPersonOrt", "Wohnort"},
                            {"Telefon", "DBEditAWPersonTelefon", "Telefon"},
                            {"Email", "DBEditAWPersonEmail", "Email"}},
                           {{"Nachname", "edtAWPersonenSucheName", "Name"},
                            {"Straße", "edtAWPersonenSucheStr", "StrasseUndNr"}},
                           "btnAWPersonenSuchfelderLeeren",
                           "dbgridAWPersonen",
                           QStringLiteral("Personen")},
                          m_persons, m_personSource, this);
    m_personGrid = parts.grid;
    addToSearch(m_search, parts, m_persons, DataSet::FilterKind::Contains);
    return parts.box;
}

QGroupBox* ReportsTab::buildResultBox(QWidget* sheet)
{
    auto* box = new QGroupBox(QStringLiteral("Ergebnis der Auswertung"), sheet);
    box->setObjectName(QStringLiteral("RzGb_AuswertungenErgebnis"));
    box->setAccessibleName(box->title());
    auto* v = new QVBoxLayout(box);
    m_resultLayout = v;
    m_resultGrid = new QTableView(box);
    m_resultGrid->setObjectName(QStringLiteral("dbgridAWErgebnis"));
    m_resultGrid->setAccessibleName(box->title());
    QFont small = m_resultGrid->font();
    small.setPointSizeF(GridPoints);
    m_resultGrid->setFont(small);
    v->addWidget(m_resultGrid);
    m_historyNote = new QLabel(box);
    m_historyNote->setObjectName(QStringLiteral("lblAWHistorieHinweis"));
    m_historyNote->setWordWrap(true);
    m_historyNote->hide();
    v->addWidget(m_historyNote);
    m_result = new ResultGrid(m_resultGrid, this);
    connect(m_result, &ResultGrid::cellChosen, this, &ReportsTab::cellChosen);

    m_actPrint = new QAction(QStringLiteral("Ergebnis drucken"), this);
    m_actPrint->setObjectName(QStringLiteral("actAuswertungDrucken"));
    connect(m_actPrint, &QAction::triggered, this, &ReportsTab::printResult);
    m_actSave = new QAction(QStringLiteral("Ergebnis als CSV Speichern"), this);
    m_actSave->setObjectName(QStringLiteral("actAuswertungSpeichern"));
    connect(m_actSave, &QAction::triggered, this, &ReportsTab::saveResult);

    m_popup = new QMenu(m_resultGrid);
    m_popup->setObjectName(QStringLiteral("PopupMenuAuswertungsergebnis"));
    QAction* printItem = m_popup->addAction(m_actPrint->text());
    printItem->setObjectName(QStringLiteral("mnuPrintErgebnis"));
    connect(printItem, &QAction::triggered, m_actPrint, &QAction::trigger);
    QAction* saveItem = m_popup->addAction(m_actSave->text());
    saveItem->setObjectName(QStringLiteral("ErgebnisalsCSVSpeichern1"));
    connect(saveItem, &QAction::triggered, m_actSave, &QAction::trigger);
    connect(m_actPrint, &QAction::enabledChanged, printItem, &QAction::setEnabled);
    connect(m_actSave, &QAction::enabledChanged, saveItem, &QAction::setEnabled);
    m_resultGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_resultGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        m_popup->popup(m_resultGrid->viewport()->mapToGlobal(at));
    });
    return box;
}

// ---- Tab and run -----------------------------------------------------------------

void ReportsTab::addReportCommand(QAction* action)
{
    auto* button = new QPushButton(action->text(), m_start->parentWidget());
    button->setObjectName(action->objectName());
    button->setAccessibleName(action->text());
    button->setEnabled(action->isEnabled());
    connect(button, &QPushButton::clicked, action, &QAction::trigger);
    connect(action, &QAction::enabledChanged, button, &QPushButton::setEnabled);
    m_runRow->addWidget(button, 0, Qt::AlignTop);
}

void ReportsTab::hideSelection()
{
    m_historyNote->hide();
    m_bookBox->hide();
    m_personBox->hide();
    m_spacer->hide();
}

void ReportsTab::enterTab()
{
    // A run under way owns the tab; it ends with its own result.
    if (m_running)
        return;
    hideSelection();
    m_follow = Follow::Nothing;
    m_contingentsShown = false;
    setOverdueShown(false);
    m_results->close();
    clearResult();
}

void ReportsTab::clearResult()
{
    // The rows of a counting report over a large catalogue (and their texts,
    // once printed or saved) would hold the window up while they are freed:
    // they go on another thread.
    auto* contents = new PlainGridModel::Contents(m_result->plain()->takeContents());
    m_result->clear();
    if (contents->size() < ResultFreedAside) {
        delete contents;
        return;
    }
    QThreadPool::globalInstance()->start([contents] { delete contents; });
}

void ReportsTab::addOverdueCommand(QAction* action)
{
    auto* button = new QPushButton(action->text(), m_resultGrid->parentWidget());
    button->setObjectName(
        action->objectName().isEmpty() ? QString() : QStringLiteral("btn") + action->objectName());
    button->setAccessibleName(action->text());
    button->setEnabled(m_overdueShown);
    connect(button, &QPushButton::clicked, action, &QAction::trigger);
    m_resultLayout->addWidget(button, 0, Qt::AlignLeft);
    m_overdueCommands.append(button);
}

void ReportsTab::setOverdueShown(bool shown)
{
    m_overdueShown = shown;
    for (QPushButton* b : m_overdueCommands)
        b->setEnabled(shown);
}

ReportsTab::Item ReportsTab::chosenItem() const
{
    return Item(m_choice->checkedId());
}

void ReportsTab::choose(Item item)
{
    // The choice stays as it is while a run is under way, as on the screen.
    if (m_running)
        return;
    if (QAbstractButton* b = m_choice->button(int(item)))
        b->setChecked(true);
}

QDateTime ReportsTab::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

void ReportsTab::setRunning(bool running)
{
    m_running = running;
    m_start->setEnabled(!running);
    m_choiceBox->setEnabled(!running);
    m_actPrint->setEnabled(!running);
    m_actSave->setEnabled(!running);
    m_result->setTitleSortingEnabled(!running);
}

void ReportsTab::reportDbError(const QString& message)
{
    const QString shown = QStringLiteral("Datenbankfehler :\r\r") + message;
    if (auto* app = qobject_cast<LesarieApplication*>(QCoreApplication::instance()))
        app->reportUnhandled(shown);
    else
        m_messages.show(shown);
}

void ReportsTab::startQuery()
{
    if (m_running)
        return;
    const bool hadFocus = m_start->hasFocus();
    setRunning(true);

    m_follow = Follow::Nothing;
    m_contingentsShown = false;
    setOverdueShown(false);
    m_results->close();
    hideSelection();
    clearResult();
    startProgress(0);

    try {
        // A connection the server ended while the tab waited is opened anew
        // before the report's first statement.
        m_db.checkServerConnection();
        switch (chosenItem()) {
        case BookHistory:
            runBookHistory();
            break;
        case Overdue:
            runOverdue();
            break;
        case TimesLent:
            runCounting(CountStatement::Report::TimesLent);
            break;
        case SeveralCopies:
            runCounting(CountStatement::Report::SeveralCopies);
            break;
        case PersonHistory:
            runPersonHistory();
            break;
        case ExternalContingents:
            runContingents();
            break;
        case NoItem:
            break;
        }
    } catch (const DbError& e) {
        // The histories and the overdue list have no handler of their own.
        reportDbError(e.message());
    }

    setRunning(false);
    if (hadFocus)
        m_start->setFocus();
}

bool ReportsTab::openResult(const QString& sql, const QVariantList& binds)
{
    m_results->close();
    m_results->setStatement(sql, binds);
    m_results->open();
    return m_results->fieldCount() > 0;
}

// ---- Item 1: the history of a book -------------------------------------------

void ReportsTab::runBookHistory()
{
    m_title = text(TitleBookHistory);
    m_result->bind(m_resultSource);
    m_books->close();
    m_books->setStatement(sortedStatement(text(SqlBookList), ListStatements::SortObjekte,
                                          BookListOrder, m_db.onServer()));
    if (const auto order =
            keyOrderOf(text(SqlBookList), ListStatements::SortObjekte, BookListOrder))
        m_books->setKeyOrder(*order);
    m_books->open();
    setWidths(m_bookGrid, m_bookSource, {{"Buchnummer", 80}, {"Titel", 170}, {"Verfasser", 170}});
    m_bookSource->setSortIndicator(m_bookSource->columnForField(QStringLiteral("Buchnummer")),
                                   Qt::AscendingOrder);
    m_follow = Follow::Book;
    showBookHistory();
    applyHistoryLayout();
    m_bookBox->show();
    m_spacer->show();
}

void ReportsTab::showBookHistory()
{
    m_results->close();
    if (!m_books->isOpen() || m_books->currentRow() < 0)
        return;
    const QVariant key = m_books->fieldValue(QStringLiteral("ObjektID"));
    if (key.isNull() || !key.isValid())
        return;
    try {
        openResult(text(SqlBookHistory), {key.toLongLong()});
    } catch (const DbError& e) {
        reportDbError(e.message());
    }
}

void ReportsTab::applyHistoryLayout()
{
    if (!m_results->isOpen())
        return;
    if (m_follow == Follow::Book) {
        m_result->setColumnWidths({12, 90, 84, 150, 75});
        m_result->showSortIndicator(1, Qt::DescendingOrder);
    } else if (m_follow == Follow::Person) {
        m_result->setColumnWidths({12, 62, 185, 185, 185, 85, 85});
        m_result->showSortIndicator(5, Qt::DescendingOrder);
    }
}

// ---- Item 5: the history of a person -----------------------------------------

void ReportsTab::runPersonHistory()
{
    m_title = text(TitlePersonHistory);
    m_result->bind(m_resultSource);
    m_persons->close();
    const QString persons = QString::fromUtf8(ListStatements::PersonenAnzeige);
    m_persons->setStatement(sortedStatement(persons, ListStatements::SortPersonenAnzeige,
                                            PersonListOrder, m_db.onServer()));
    if (const auto order =
            keyOrderOf(persons, ListStatements::SortPersonenAnzeige, PersonListOrder))
        m_persons->setKeyOrder(*order);
    m_persons->open();
    setWidths(m_personGrid, m_personSource,
              {{"PersonenNr", 50},
               {"Name", 120},
               {"StrasseUndNr", 150},
               {"Wohnort", 100},
               {"Telefon", 90},
               {"Email", 100},
               {"Aenderungsdatum", 65},
               {"Bemerkungen", 100}});
    m_personSource->setSortIndicator(m_personSource->columnForField(QStringLiteral("Name")),
                                     Qt::AscendingOrder);
    m_follow = Follow::Person;
    showPersonHistory();
    applyHistoryLayout();
    m_bookBox->hide();
    m_personBox->show();
    m_spacer->show();
}

void ReportsTab::showPersonHistory()
{
    m_historyNote->hide();
    m_results->close();
    if (!m_persons->isOpen() || m_persons->currentRow() < 0)
        return;
    const QVariant key = m_persons->fieldValue(QStringLiteral("PersonenID"));
    if (key.isNull() || !key.isValid())
        return;
    try {
        const bool reminders = OptionalTables::exists(m_db, OptionalTables::Mahnungen);
        openResult(reminders ? m_db.sql(SqlPersonHistoryWithReminders) : text(SqlPersonHistory),
                   {key.toLongLong()});
        const QString note = m_personHistoryNote ? m_personHistoryNote() : QString();
        m_historyNote->setText(note);
        m_historyNote->setAccessibleName(note);
        m_historyNote->setVisible(!note.isEmpty());
    } catch (const DbError& e) {
        reportDbError(e.message());
    }
}

// ---- Item 2: overdue books -----------------------------------------------------

namespace {

QDate overdueCutoff(const QDateTime& now, int days)
{
    // A loan is overdue when its day lies more than `days` days before the
    // present moment. Loan days carry no time of day, so they count from
    // midnight: the day that lies exactly `days` days back is overdue unless
    // the moment is midnight itself. The answer is the first day not listed.
    const QDateTime limit = now.addDays(-qint64(days));
    return limit.time() == QTime(0, 0) ? limit.date() : limit.date().addDays(1);
}

} // namespace

void ReportsTab::runOverdue()
{
    std::optional<int> days;
    if (m_overdueDialog)
        days = m_overdueDialog->ask();
    if (!days) {
        m_messages.show(text(TextCancelled));
        return;
    }
    m_days = *days;
    const QDateTime moment = now();
    m_title = QStringLiteral("Ausleihzeiten überschritten (Grenze: ") + QString::number(m_days) +
              QStringLiteral(" am ") + moment.date().toString(QStringLiteral("dd.MM.yyyy")) +
              QLatin1Char(')');
    m_result->bind(m_resultSource);
    openResult(overdueStatement(SqlDialect::of(m_db)), {dayText(overdueCutoff(moment, m_days))});
    m_result->setColumnWidths({12, 60, 210, 160, 150, 150, 40, 150, 75});
    m_result->copyIntoPlainMode();
    m_results->close();
    m_result->plain()->sortRows(2, Qt::AscendingOrder);
    m_result->showSortIndicator(2, Qt::AscendingOrder);
    m_overdueDay = moment.date();
    setOverdueShown(true);
}

// ---- Progress ------------------------------------------------------------------

void ReportsTab::startProgress(int total)
{
    m_progressTotal = std::max(1, total);
    m_progress->setRange(0, m_progressTotal);
    m_progress->setValue(0);
    m_progress->show();
}

void ReportsTab::setProgress(int done)
{
    // Entering the tab again while a report counts empties the bar; the
    // count goes on and so does the bar.
    if (m_progress->maximum() != m_progressTotal)
        m_progress->setRange(0, m_progressTotal);
    m_progress->show();
    m_progress->setValue(std::min(done, m_progressTotal));
}

void ReportsTab::fillProgress()
{
    setProgress(m_progressTotal);
}

// ---- Items 3 and 4: how often each book was lent, titles held more than once ----

qlonglong ReportsTab::countConnectionPid() const
{
    return m_run ? m_run->serverPid() : 0;
}

void ReportsTab::cancelRun()
{
    if (!m_run || !m_waiting)
        return;
    m_cancelRequested = true;
    m_run->cancel(m_db);
    m_waiting->quit();
}

void ReportsTab::runCounting(CountStatement::Report report)
{
    using CountStatement::Report;
    const bool timesLent = report == Report::TimesLent;
    BusyCursor busy;
    m_title = text(timesLent ? TitleTimesLent : TitleSeveralCopies);
    startProgress(0);

    // The run goes on by itself when it is called off; it ends its
    // statement on its own thread and is gone then.
    auto* run = new CountRun(m_db, report);
    connect(run, &CountRun::finished, run, &QObject::deleteLater);
    m_run = run;
    QEventLoop waiting;
    m_waiting = &waiting;
    bool finished = false;
    CountRun::Outcome outcome;
    connect(run, &CountRun::finished, &waiting, [&] {
        finished = true;
        outcome = run->takeOutcome();
        waiting.quit();
    });
    if (m_whileCounting) {
        run->holdBeforeStatement(m_whileCountingMidWay);
        connect(run, &CountRun::underWay, run, [this, run] {
            if (m_whileCounting)
                m_whileCounting();
            run->proceed();
        });
    }
    QTimer progress;
    progress.setInterval(ProgressIntervalMs);
    connect(&progress, &QTimer::timeout, this, [this, run] {
        if (run->total() <= 0) {
            // Counting before the first row: the bar shows that it works.
            m_progress->setRange(0, 0);
            return;
        }
        m_progressTotal = run->total();
        setProgress(run->done());
    });
    m_cancel->setEnabled(true);
    m_cancelRequested = false;
    run->start();
    progress.start();
    waiting.exec();
    progress.stop();
    m_waiting = nullptr;
    m_run = nullptr;
    m_cancel->setEnabled(false);

    if (!finished) {
        // "Abbruch": the result stays empty. Without it the program ends
        // (its event loops are told to); the run goes by itself.
        startProgress(0);
        if (m_cancelRequested)
            m_messages.show(text(TextCancelled));
        else
            run->cancel(m_db);
        return;
    }
    if (!outcome.error.isEmpty() && outcome.failedAtStart) {
        m_messages.show(
            dbFailure(timesLent ? TextLentBooksFailed : TextTitlesFailed, outcome.error));
        return;
    }
    PlainGridModel* grid = m_result->plain();
    grid->setRows(std::move(outcome.titles), std::move(outcome.rows));
    const int countColumn = CountStatement::countColumn(report);
    grid->setRightAligned(countColumn);
    if (timesLent) {
        m_result->setColumnWidths({12, 5, 62, 250, 250, 150});
        m_result->setColumnWidth(6, 93);
        // At the window's smallest size the titles give up room for the counts.
        m_result->fitColumnsToView({3, 4}, 120);
        if (outcome.empty && outcome.error.isEmpty()) {
            m_messages.show(text(TextNoData));
            return;
        }
    } else {
        m_result->setColumnWidths({12, 185, 185});
        m_result->setColumnWidth(3, 60);
    }
    startProgress(grid->gridRowCount());
    fillProgress();
    if (!outcome.error.isEmpty())
        m_messages.show(
            dbFailure(timesLent ? TextCountLoansFailed : TextCountTitlesFailed, outcome.error));
    if (!outcome.empty)
        m_result->showSortIndicator(countColumn, Qt::DescendingOrder);
}

// ---- Item 6: external contingents -----------------------------------------------

void ReportsTab::runContingents()
{
    m_title = text(TitleContingents);
    QString error;
    const QList<Contingents::Entry> entries = Contingents::list(m_db, &error);

    QList<QStringList> cells{{QString(), QStringLiteral("Hinzugefügt am"),
                              QStringLiteral("Anzahl Bücher"), QStringLiteral("Aussenstände"),
                              QStringLiteral("Löschen")}};
    for (const Contingents::Entry& e : entries)
        cells << QStringList{QString(), Contingents::shownDay(e.day), QString::number(e.books),
                             QString::number(e.lentOut), QString()};
    PlainGridModel* grid = m_result->plain();
    grid->setCells(cells);
    for (int r = 1; r <= int(entries.size()); ++r)
        grid->setPicture(4, r, crossPicture(true), QStringLiteral("Löschen"));
    grid->setRightAligned(2);
    grid->setRightAligned(3);
    m_result->setColumnWidth(1, 200);
    m_result->setColumnWidth(2, 60);
    m_result->setColumnWidth(3, 80);
    m_result->setColumnWidth(4, 50);
    m_contingentsShown = true;
    if (!error.isEmpty())
        m_messages.error(error, text(CaptionError));
}

void ReportsTab::cellChosen(int column, int row)
{
    if (m_running || !m_contingentsShown || m_result->isBound() ||
        chosenItem() != ExternalContingents)
        return;
    if (row < 1 || row >= m_result->rowCount())
        return;
    if (column == 4)
        deleteContingent(row);
    else if (column == 3)
        showOutstanding(row);
}

void ReportsTab::deleteContingent(int row)
{
    PlainGridModel* grid = m_result->plain();
    const QString books = grid->cell(2, row);
    if (books.isEmpty() || books == QLatin1String("0"))
        return;
    const QString shown = grid->cell(1, row);
    const QString lentOut = grid->cell(3, row);
    const QString ask = QStringLiteral("Sie möchten das Fremdkontingent aus der Datenbank "
                                       "löschen,\r\nwelches am ") +
                        shown +
                        QStringLiteral(" aufgenommen wurde.\r\nMöchten Sie den Vorgang "
                                       "fortsetzen?");
    if (!m_messages.askYesNo(ask, text(CaptionRemove))) {
        m_messages.show(text(TextRemoveCancelled));
        return;
    }
    if (lentOut != QLatin1String("0")) {
        const QString warn =
            QStringLiteral("Sie möchten das Fremdkontingent aus der Datenbank löschen,\r\n"
                           "aber es gibt noch ") +
            lentOut +
            QStringLiteral(" Aussenstände.\r\n"
                           "Wenn Sie jetzt Fortsetzen, werden diese mit aufgelöst.\r\n"
                           "Es ist dann nicht mehr feststellbar wer diese Bücher besitzt.\r\n\r\n"
                           "Wählen Sie \"Nein\" und klicken Sie auf das Feld mit der Zahl der "
                           "Aussenstände,\r\n"
                           "um eine Liste der Bücher zu erhalten!\r\n\r\n"
                           "Möchten Sie dieses Kontingent trotzdem löschen?");
        if (!m_messages.askYesNo(warn, text(CaptionLentOut)))
            return;
    }
    const Contingents::Removal removal = Contingents::remove(m_db, Contingents::storedDay(shown));
    if (!removal.ok) {
        m_messages.error(removal.error + QStringLiteral("\r\n\r\n") + removal.step +
                             QStringLiteral("\r\n") +
                             text(removal.uncertain ? TextRemovalUncertain : TextNothingRemoved),
                         text(CaptionError));
        return;
    }
    grid->setCell(2, row, QStringLiteral("0"));
    grid->setCell(3, row, QStringLiteral("0"));
    grid->setPicture(4, row, crossPicture(false), QStringLiteral("gelöscht"));
    refreshCatalogueLists();
    m_messages.show(QStringLiteral("Das Kontingent vom ") + shown +
                    QStringLiteral(" wurde mit allen Transkationen erfolgreich gelöscht!"));
}

// The catalogue's lists and the desks' lists still hold the deleted books;
// a book that stays in them could be lent or edited after it is gone.
void ReportsTab::refreshCatalogueLists()
{
    LibraryLists& lists = m_form.lists();
    for (DataSet* list : {lists.ADODataSet_Objekte, lists.ADODataSet_ObjekteAnzeigen,
                          lists.ADODataSet_ObjekteRueck}) {
        if (!list->isOpen() || list->isEditing())
            continue;
        try {
            list->refresh();
        } catch (const DbError& e) {
            reportDbError(e.message());
        }
    }
}

void ReportsTab::showOutstanding(int row)
{
    PlainGridModel* grid = m_result->plain();
    const QString lentOut = grid->cell(3, row);
    if (lentOut.isEmpty() || lentOut == QLatin1String("0"))
        return;
    QStringList lines;
    try {
        lines = Contingents::outstandingLines(m_db, Contingents::storedDay(grid->cell(1, row)));
    } catch (const DbError& e) {
        m_messages.error(e.message(), text(CaptionError));
        return;
    }
    if (m_contingentWindow)
        m_contingentWindow->showLines(lines);
}

// ---- Print and CSV -------------------------------------------------------------

void ReportsTab::printResult()
{
    if (m_running)
        return;
    std::unique_ptr<QPrinter> printer = m_print->open(text(PrintJob));
    if (!printer)
        return;
    GridPrinter::Grid g;
    g.cells = m_result->cells();
    for (int c = 0; c < m_result->columnCount(); ++c)
        g.widths << m_result->columnWidth(c);
    g.picture = [this](int c, int r) { return m_result->picture(c, r); };
    g.font = m_resultGrid->font();
    g.subject = historySubject();
    if (!GridPrinter::print(*printer, g, m_title, now().date()))
        m_print->reportFailure(*printer);
}

// The book or person whose history the grid shows, in one line for the
// head of the printed pages; empty for the lists.
QString ReportsTab::historySubject() const
{
    auto field = [](const DataSet* list, const char* name) {
        return list->fieldText(QString::fromLatin1(name)).trimmed();
    };
    auto joined = [](const QStringList& parts, const QString& glue) {
        QStringList kept;
        for (const QString& part : parts)
            if (!part.isEmpty())
                kept << part;
        return kept.join(glue);
    };
    if (m_follow == Follow::Book && m_books->isOpen() && m_books->currentRow() >= 0)
        return QStringLiteral("Buch-Nr ") + field(m_books, "Buchnummer") + QStringLiteral(": ") +
               joined({field(m_books, "Titel"), field(m_books, "Verfasser")},
                      QStringLiteral(" – "));
    if (m_follow == Follow::Person && m_persons->isOpen() && m_persons->currentRow() >= 0)
        return joined({field(m_persons, "Name"),
                       QStringLiteral("Personen-Nr ") + field(m_persons, "PersonenNr"),
                       field(m_persons, "StrasseUndNr"), field(m_persons, "Wohnort"),
                       m_historyNote->isHidden() ? QString() : m_historyNote->text()},
                      QStringLiteral(" – "));
    return {};
}

void ReportsTab::saveResult()
{
    if (m_running || m_result->rowCount() <= 1 || m_result->columnCount() <= 1)
        return;
    bool firstFilter = true;
    QString file = m_messages.saveFileNameAndFilter(text(TitleSaveCsv), PrintTarget::startFolder(),
                                                    text(FilterCsv), &firstFilter);
    if (file.isEmpty())
        return;
    file = CsvFormat::withDefaultSuffix(file, firstFilter, QStringLiteral(".csv"));
    // Written beside the target and put in its place at the end, so a failed
    // save leaves an earlier file as it was.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(CsvFormat::encodeForFile(CsvFormat::write(m_result->cells()))) < 0 ||
        !out.commit()) {
        m_messages.error(text(TextCannotCreate) + file, text(CaptionError));
    }
}
