/*
 * Drives a genre list whose rows, edit line and database calls work as one small state machine. A
 * click on the add button or on a pencil cell sets the mode and shows the name edit; takeOver()
 * checks the name and passes it to the insert or rename helper, while a deletion goes from
 * cellChosen() directly to its helper. After a success FillGenreGrid() reloads the rows and
 * returns to the idle state through cancelChange(). A successful change also sets m_changed, which
 * showEvent() clears for a new session and done() turns into a restart request.
 */
#include "TfrmGenreEdit.h"

#include "AppState.h"
#include "Database.h"
#include "GenreList.h"
#include "Messages.h"
#include "SettingsTab.h"
#include "TLesarieForm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

constexpr char Caption[] = "Pflege der Genre-Typen";
constexpr char CaptionEditorButton[] = "Genre-Typen Editor";
constexpr char ModeAdd[] = "Neuen Genre-Namen eingeben:";
constexpr char ModeRename[] = "Genre-Namen ändern auf:";
// %1 takes the name through QString::arg(); takeOver() passes it in capital letters here and in
// the next text.
constexpr char TextExists[] = "Der Genre-Typ \"%1\" existiert schon. Annahme verweigert!";
constexpr char TextNewExists[] = "Der neue Genre-Typ \"%1\" existiert schon. Annahme verweigert!";
constexpr char TextUnchanged[] =
    "Der Name wurde bis jetzt nicht geändert. Ändern und Übernehmen, oder Abbruch klicken";
constexpr char TextNameMissing[] = "Bitte geben Sie einen Namen für den Genre-Typ ein.";
constexpr char TextAdded[] = "Neuer Eintrag \"%1\" erfolgreich hinzugefügt";
// Ends in a line break because InsertGenre() appends the reason for the failure.
constexpr char TextInsertFailed[] = "Probleme beim Schreiben des Genre-Typs: \n\r";
constexpr char TextRenamed[] = "Eintrag \"%1\" erfolgreich aktualisiert";
constexpr char TextRenameGone[] = "Der Genre-Typ wurde inzwischen gelöscht.";
constexpr char TextDeleted[] = "Eintrag erfolgreich gelöscht";
constexpr char TextStillUsed[] =
    "Zu diesem Genre-Typ gibt es inzwischen Bücher. Er kann nicht gelöscht werden.";
constexpr char TextRestart[] =
    "Sie haben Genre-Einträge geändert. Das Programm wird zur Aktivierung jetzt neu gestartet!";
constexpr char CaptionError[] = "FEHLER";
// QLineEdit applies this limit to typed, pasted and set text alike, so takeOver() has no length
// check of its own.
constexpr int NameMaxLength = 49;

QString text(const char* utf8)
{
    // The literals hold umlauts, which take two bytes each in UTF-8; read as Latin-1, "Ü" would
    // become two wrong characters.
    return QString::fromUtf8(utf8);
}

// The pictures of the columns "Umbenennen" (a pencil) and "Löschen" (a cross).
QPixmap pencilPicture()
{
    QPixmap pm(18, 18);
    // A new QPixmap has undefined content; the transparent fill also lets the colour of a selected
    // row show through.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(QColor(240, 190, 60));
    const QPointF body[] = {{3, 12}, {12, 3}, {15, 6}, {6, 15}};
    p.drawPolygon(body, 4);
    p.setBrush(QColor(60, 60, 60));
    // Shares the corners (3,12) and (6,15) with the body, so the two polygons meet without a gap.
    const QPointF tip[] = {{3, 12}, {6, 15}, {2, 16}};
    p.drawPolygon(tip, 3);
    return pm;
}

QPixmap crossPicture()
{
    QPixmap pm(18, 18);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The round caps add half the pen width: a line from 4 to 14 covers 2.5 to 15.5 and stays
    // inside the 18 pixels.
    p.setPen(QPen(QColor(200, 30, 30), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 4), QPointF(14, 14));
    p.drawLine(QPointF(14, 4), QPointF(4, 14));
    return pm;
}

// Draws the picture of a cell in its middle.
class CentredPicture : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base class fills the option from the model first, so the settings below have the
        // last word.
        QStyledItemDelegate::initStyleOption(option, index);
        option->decorationAlignment = Qt::AlignCenter;
        // Placed above the empty text instead of beside it, the icon can be centred over the width
        // of the cell.
        option->decorationPosition = QStyleOptionViewItem::Top;
        option->displayAlignment = Qt::AlignCenter;
    }
};

// The caption is read as UTF-8, the object name as Latin-1. The parent owns the button, but the
// caller still has to put it into a layout and connect it.
QPushButton* makeButton(const char* caption, const char* name, QWidget* parent)
{
    auto* b = new QPushButton(text(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(b->text());
    // Enter in the name edit is "Übernehmen", never the dialog's default button.
    b->setAutoDefault(false);
    return b;
}

} // namespace

// The form must already have its settings tab, because the constructor puts the opening button
// there. The form is kept as a reference and used by later slots, so it has to live as long as the
// dialog.
TfrmGenreEdit::TfrmGenreEdit(TLesarieForm& form) : QDialog(&form), m_form(form)
{
    setObjectName(QStringLiteral("TfrmGenreEdit"));
    setWindowTitle(text(Caption));
    setModal(true);
    // Default source of new keys; setIdSource() can replace it, and InsertGenre() hands it on to
    // GenreList::insert().
    m_drawId = GenreList::randomId;

    auto* column = new QVBoxLayout(this);
    auto* panel = new QHBoxLayout;
    m_add = makeButton("Hinzufügen", "btnGenreAdd", this);
    m_modeLabel = new QLabel(this);
    m_modeLabel->setObjectName(QStringLiteral("lblGenreEditMode"));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("edtGenreFeld"));
    m_name->setMaxLength(NameMaxLength);
    m_modeLabel->setBuddy(m_name);
    // Sends the key presses of the edit through eventFilter(), which gives Enter and Escape their
    // meaning here.
    m_name->installEventFilter(this);
    m_ok = makeButton("Übernehmen", "btnGenreAddOK", this);
    m_cancel = makeButton("Abbruch", "btnGenreAddCancel", this);
    panel->addWidget(m_add);
    panel->addWidget(m_modeLabel);
    panel->addWidget(m_name, 1);
    panel->addWidget(m_ok);
    panel->addWidget(m_cancel);
    // While the name edit is hidden, this stretch takes the free width and keeps the add button at
    // the left. Once the edit is shown, its factor 1 wins over the 0 of the stretch.
    panel->addStretch();
    column->addLayout(panel);

    m_grid = new QTableWidget(0, ColumnCount, this);
    m_grid->setObjectName(QStringLiteral("dbgridAWErgebnis"));
    m_grid->setAccessibleName(text(Caption));
    m_grid->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("Genre-Name"),
                                       QStringLiteral("Anzahl Bücher"),
                                       QStringLiteral("Umbenennen"), QStringLiteral("Löschen")});
    // Since cells cannot be edited in place, cellChosen() and takeOver() can read id, name and
    // book count back from them as loaded.
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // FillGenreGrid() sets the cells of a row one by one by row number; with sorting on, a row
    // could move between two of these calls.
    m_grid->setSortingEnabled(false);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // "Anzahl Bücher" takes two lines in its narrow column.
    m_grid->horizontalHeader()->setDefaultAlignment(
        Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
    m_grid->horizontalHeader()->setFixedHeight(2 * m_grid->fontMetrics().lineSpacing() + 8);
    // Lowers the allowed minimum first, so that the width of 1 for the ID column lies within it.
    m_grid->horizontalHeader()->setMinimumSectionSize(1);
    m_grid->setColumnWidth(ColId, 1); // kept, but practically invisible
    m_grid->setColumnWidth(ColName, 200);
    m_grid->setColumnWidth(ColBooks, 60);
    m_grid->setColumnWidth(ColRename, 82);
    // The columns add up to 1 + 200 + 60 + 82 + 70 = 413 pixels, with the row header of 14 to 427.
    // The fixed dialog width of 500 leaves 73 for margins, frame and scroll bar.
    m_grid->setColumnWidth(ColDelete, 70);
    // The row indicator in front.
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 8);
    m_grid->verticalHeader()->setFixedWidth(14);
    m_grid->setItemDelegateForColumn(ColRename, new CentredPicture(m_grid));
    m_grid->setItemDelegateForColumn(ColDelete, new CentredPicture(m_grid));
    m_grid->setIconSize(QSize(18, 18));
    // Covers the mouse; eventFilter() brings the keyboard to the same slot.
    connect(m_grid, &QTableWidget::cellClicked, this, &TfrmGenreEdit::cellChosen);
    m_grid->installEventFilter(this);
    column->addWidget(m_grid, 1);

    auto* bar = new QHBoxLayout;
    bar->addStretch();
    m_done = makeButton("Fertig", "btnGenreFertig", this);
    bar->addWidget(m_done);
    column->addLayout(bar);

    connect(m_add, &QPushButton::clicked, this, &TfrmGenreEdit::addClicked);
    connect(m_ok, &QPushButton::clicked, this, &TfrmGenreEdit::takeOver);
    connect(m_cancel, &QPushButton::clicked, this, &TfrmGenreEdit::cancelChange);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(500, 440);
    // Starts in the idle state with just the add button in the panel. It touches the widgets of
    // the panel, so it must come after their creation.
    cancelChange();

    // The button that opens the editor, in its group on the settings tab.
    SettingsTab* settings = form.settingsTab();
    auto* group = new QGroupBox(text(Caption), settings);
    group->setObjectName(QStringLiteral("RzGb_GenreTypen"));
    group->setAccessibleName(group->title());
    auto* row = new QHBoxLayout(group);
    auto* open = new QPushButton(text(CaptionEditorButton), group);
    open->setObjectName(QStringLiteral("btnGenreEdit"));
    open->setAccessibleName(open->text());
    // The button belongs to the settings tab, not to the dialog; Qt drops this connection when
    // either of the two is destroyed.
    connect(open, &QPushButton::clicked, this, &TfrmGenreEdit::openEditor);
    row->addWidget(open);
    row->addStretch();
    settings->groupsLayout()->addWidget(group);
}

void TfrmGenreEdit::openEditor()
{
    m_grid->horizontalHeader()->setSortIndicatorShown(false);
    // Returns at once, without waiting for the dialog to close: loading happens in showEvent() and
    // the follow-up work in done().
    open();
}

void TfrmGenreEdit::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, for example on restoring a minimised
    // window. Resetting m_changed then would lose the restart for changes already made in this
    // session.
    if (event->spontaneous())
        return;
    m_changed = false;
    FillGenreGrid();
}

// Both accept() and reject() lead here, so the "Fertig" button, Escape and the close box of the
// window share this ending.
void TfrmGenreEdit::done(int result)
{
    QDialog::done(result);
    if (!m_changed)
        return;
    // Cleared before the message and the closing of the form, so that a further done() does not
    // ask for the restart again.
    m_changed = false;
    m_form.services().messages.show(text(TextRestart));
    // Must be set before close(), so that code run by the closing already sees the request.
    AppState::setRestartRequested(true);
    m_form.close();
}

void TfrmGenreEdit::FillGenreGrid()
{
    QList<GenreList::Genre> genres;
    try {
        // Loads into a local list before the grid is touched: on a DbError the old rows and a
        // prepared change stay as they were.
        genres = GenreList::load(m_form.database());
    } catch (const DbError& e) {
        m_form.services().messages.error(e.message(), text(CaptionError));
        return;
    }
    // The rows are about to be replaced, so a change prepared for one of them ends here. Callers
    // must not rely on m_mode, m_oldName or m_id after a refill.
    cancelChange();
    m_grid->clearContents();
    m_grid->setRowCount(int(genres.size()));
    // Drawn once per fill; the items share the picture data because QIcon is implicitly shared.
    const QIcon pencil(pencilPicture());
    const QIcon cross(crossPicture());
    for (int r = 0; r < genres.size(); ++r) {
        const GenreList::Genre& g = genres[r];
        auto cell = [&](int column, const QString& shown) {
            auto* item = new QTableWidgetItem(shown);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            // The grid takes ownership of the item; the returned pointer is for further
            // formatting.
            m_grid->setItem(r, column, item);
            return item;
        };
        cell(ColId, QString::number(g.id));
        cell(ColName, g.name);
        cell(ColBooks, QString::number(g.books))
            ->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QTableWidgetItem* rename = cell(ColRename, QString());
        rename->setIcon(pencil);
        rename->setData(Qt::AccessibleTextRole, QStringLiteral("Umbenennen"));
        QTableWidgetItem* remove = cell(ColDelete, QString());
        // The cross appears under the same condition that cellChosen() tests on the text of the
        // count cell; change both together. A genre with 3 books gets no cross, and a click there
        // does nothing.
        if (g.books == 0) {
            remove->setIcon(cross);
            remove->setData(Qt::AccessibleTextRole, QStringLiteral("Löschen"));
        }
        // Without an item of its own the header would show the row number, for which the 14 pixels
        // are too narrow.
        m_grid->setVerticalHeaderItem(r, new QTableWidgetItem(QString()));
    }
}

// Keeps the visible label and the name that screen readers get for the edit in step.
void TfrmGenreEdit::setModeText(const QString& t)
{
    m_modeLabel->setText(t);
    m_name->setAccessibleName(t);
}

// Counterpart of cancelChange(). The caller sets m_mode first, and for a rename also m_oldName and
// m_id; the visible edit then makes cellChosen() ignore further cells.
void TfrmGenreEdit::showNameEdit(const QString& modeText, const QString& name)
{
    m_add->hide();
    m_name->setText(name);
    m_name->show();
    m_ok->show();
    m_cancel->show();
    setModeText(modeText);
    m_modeLabel->show();
    m_name->setFocus();
}

void TfrmGenreEdit::addClicked()
{
    m_mode = Mode::Add;
    showNameEdit(text(ModeAdd), QString());
}

// Serves the "Abbruch" button, Escape, the constructor and each successful reload, so it must also
// work when no change is prepared.
void TfrmGenreEdit::cancelChange()
{
    m_name->hide();
    m_name->clear();
    m_ok->hide();
    m_cancel->hide();
    m_add->show();
    m_modeLabel->hide();
    setModeText(QString());
    m_mode = Mode::None;
    m_oldName.clear();
    m_id = -1;
}

void TfrmGenreEdit::cellChosen(int row, int column)
{
    // One change at a time: while the name edit is open, a click on another row must not replace
    // m_id or start a deletion.
    if (m_name->isVisible() || row < 0 || row >= m_grid->rowCount())
        return;
    const QTableWidgetItem* id = m_grid->item(row, ColId);
    const QTableWidgetItem* name = m_grid->item(row, ColName);
    const QTableWidgetItem* books = m_grid->item(row, ColBooks);
    if (!id || !name || !books)
        return;
    if (column == ColRename) {
        m_mode = Mode::Rename;
        m_oldName = name->text();
        m_id = id->text().toLongLong();
        showNameEdit(text(ModeRename), m_oldName);
    } else if (column == ColDelete && books->text() == QLatin1String("0")) {
        if (DeleteGenre(id->text().toLongLong()))
            FillGenreGrid();
    }
}

void TfrmGenreEdit::takeOver()
{
    Messages& messages = m_form.services().messages;
    const QString name = m_name->text().trimmed();
    // Shows the user exactly the text that is checked; after a refusal it stays in the edit for
    // correction.
    m_name->setText(name);
    // A genre without a name would be left out of this list and could
    // never be renamed or deleted here again.
    if (name.isEmpty() && m_mode != Mode::None) {
        messages.show(text(TextNameMissing));
        return;
    }
    // The names as of the last fill, wrapped as genres for nameTaken(); id and book count are just
    // filled with 0.
    QList<GenreList::Genre> shown;
    for (int r = 0; r < m_grid->rowCount(); ++r)
        if (const QTableWidgetItem* item = m_grid->item(r, ColName))
            shown.append({0, item->text(), 0});

    if (m_mode == Mode::Add) {
        if (GenreList::nameTaken(shown, name)) {
            messages.show(text(TextExists).arg(name.toUpper()));
            return;
        }
        if (InsertGenre(name)) {
            // Clears the edit through cancelChange(); `name` is a copy of its own and is not
            // affected.
            FillGenreGrid();
            // Set even if the reload failed, because the new genre is already stored.
            m_changed = true;
        }
    } else if (m_mode == Mode::Rename) {
        // Must come before the check against the grid, which still holds the old name: "Krimi"
        // left as "Krimi" would otherwise be reported as an existing genre instead of an unchanged
        // one.
        if (GenreList::nameTaken({{0, m_oldName, 0}}, name)) {
            messages.show(text(TextUnchanged));
            return;
        }
        if (GenreList::nameTaken(shown, name)) {
            messages.show(text(TextNewExists).arg(name.toUpper()));
            return;
        }
        // The id goes by value, since a refill inside RenameGenre() resets m_id to -1.
        if (RenameGenre(name, m_id)) {
            FillGenreGrid();
            m_changed = true;
        }
    }
}

// On failure the edit stays open with the typed name. Refilling and setting m_changed are left to
// takeOver().
bool TfrmGenreEdit::InsertGenre(const QString& name)
{
    const GenreList::InsertResult r = GenreList::insert(m_form.database(), name, m_drawId);
    if (!r.inserted) {
        m_form.services().messages.error(text(TextInsertFailed) + r.lastFailure,
                                         text(CaptionError));
        return false;
    }
    m_form.services().messages.show(text(TextAdded).arg(name));
    return true;
}

// A false from GenreList::rename() means the genre is gone, so the grid is refilled and the change
// ends. A DbError leaves grid and edit alone, and the user can try again.
bool TfrmGenreEdit::RenameGenre(const QString& name, qlonglong id)
{
    Messages& messages = m_form.services().messages;
    try {
        if (!GenreList::rename(m_form.database(), id, name)) {
            messages.error(text(TextRenameGone), text(CaptionError));
            FillGenreGrid();
            return false;
        }
    } catch (const DbError& e) {
        messages.error(e.message(), text(CaptionError));
        return false;
    }
    messages.show(text(TextRenamed).arg(name));
    return true;
}

bool TfrmGenreEdit::DeleteGenre(qlonglong id)
{
    Messages& messages = m_form.services().messages;
    try {
        if (GenreList::remove(m_form.database(), id) == GenreList::DeleteResult::HasBooks) {
            // The list was older than the catalogue: show it as it is now.
            messages.show(text(TextStillUsed));
            FillGenreGrid();
            return false;
        }
    } catch (const DbError& e) {
        messages.error(e.message(), text(CaptionError));
        return false;
    }
    messages.show(text(TextDeleted));
    // Set here and not by the caller, unlike after an insert or rename; cellChosen() just refills
    // the grid.
    m_changed = true;
    return true;
}

// Returning true swallows the key, so the dialog does not act on it as well.
bool TfrmGenreEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (watched == m_name && enter) {
        takeOver();
        return true;
    }
    // Escape ends the prepared change, not the dialog.
    if (watched == m_name && key == Qt::Key_Escape) {
        cancelChange();
        // The edit that had the focus is now hidden; the grid takes it, ready for the next choice
        // by keyboard.
        m_grid->setFocus();
        return true;
    }
    // The keyboard reaches the pictures too: Enter or Space on a cell.
    if (watched == m_grid && (enter || key == Qt::Key_Space)) {
        const QModelIndex current = m_grid->currentIndex();
        if (current.isValid())
            cellChosen(current.row(), current.column());
        // Swallowed even without a current cell, so Enter in the grid does not reach the dialog.
        return true;
    }
    return false;
}
