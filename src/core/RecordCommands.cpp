/*
 * Builds the buttons, popup menu and check action over one list and keeps their enabled state in
 * step with the list and the window. A toolbar click looks up its callable in m_commands; a popup
 * item gets there by clicking the matching button. The list's signals and the window's enable
 * events lead to checkButtons(), which reads the current state afresh each time. The moves work
 * from construction on, while the other commands do nothing until onCommand() supplies them.
 * setBoxes() has to run before addListCommand(), which puts its button into the search box.
 */
#include "RecordCommands.h"

#include "DataSet.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

namespace {

// Indexed by Command, so the order must match the enum. The two null entries are Insert and
// Delete, whose captions come from Names.
const char* const Captions[RecordCommands::CommandCount] = {
    "Listenanfang", "Zurück",    "Nächster", "Listenende", "Verändern",
    "Speichern",    "Verwerfen", nullptr,    nullptr,
};

} // namespace

RecordCommands::RecordCommands(DataSet* list, QTableView* grid, QWidget* window, const Names& names,
                               const Look& look, QWidget* toolbarParent, QObject* parent)
    : QObject(parent), m_list(list), m_grid(grid), m_window(window),
      m_popupFollowsButtons(names.popupFollowsButtons)
{
    m_toolbar = new QWidget(toolbarParent);
    m_toolbar->setObjectName(QString::fromLatin1(names.toolbar));
    if (names.toolbarAccessibleName)
        m_toolbar->setAccessibleName(QString::fromUtf8(names.toolbarAccessibleName));
    auto* row = new QHBoxLayout(m_toolbar);
    row->setContentsMargins(0, 0, 0, 0);
    if (look.spacing >= 0)
        row->setSpacing(look.spacing);

    m_commands[First] = [this] { m_list->first(); };
    m_commands[Prior] = [this] { m_list->prior(); };
    m_commands[Next] = [this] { m_list->next(); };
    m_commands[Last] = [this] { m_list->last(); };
    for (int c = 0; c < CommandCount; ++c) {
        // The gaps split the nine buttons into groups of four, three and two.
        if (c == Edit || c == Insert)
            row->addSpacing(look.gap);
        const QString caption = QString::fromUtf8(c == Insert   ? names.insertCaption
                                                  : c == Delete ? names.deleteCaption
                                                                : Captions[c]);
        QAbstractButton* b = nullptr;
        if (look.kind == ButtonKind::Tool) {
            auto* tool = new QToolButton(m_toolbar);
            tool->setToolButtonStyle(Qt::ToolButtonTextOnly);
            b = tool;
        } else {
            auto* push = new QPushButton(m_toolbar);
            // Inside a QDialog, Enter could otherwise press one of these buttons.
            push->setAutoDefault(false);
            b = push;
        }
        b->setObjectName(QString::fromLatin1(names.buttons[std::size_t(c)]));
        b->setText(caption);
        b->setAccessibleName(caption);
        // Reached with Tab, but a click leaves the focus where it is.
        b->setFocusPolicy(Qt::TabFocus);
        row->addWidget(b);
        // The callable is looked up at click time, so one set later by onCommand() takes effect. A
        // command without one, or a list already destroyed, makes the click do nothing.
        connect(b, &QAbstractButton::clicked, this, [this, c] {
            if (m_list && m_commands[std::size_t(c)])
                m_commands[std::size_t(c)]();
        });
        m_buttons[std::size_t(c)] = b;
    }
    row->addStretch(1);

    // The grid's popup menu runs the five commands that change data.
    m_popup = new QMenu(grid);
    if (names.popupMenu)
        m_popup->setObjectName(QString::fromLatin1(names.popupMenu));
    // Must keep the order of names.popupItems, which is read with the same index: i = 3 is Insert
    // in both.
    const Command items[] = {Edit, Post, Cancel, Insert, Delete};
    for (std::size_t i = 0; i < std::size(items); ++i) {
        if (items[i] == Insert)
            m_popup->addSeparator();
        QAbstractButton* b = button(items[i]);
        QAction* a = m_popup->addAction(b->text());
        a->setObjectName(QString::fromLatin1(names.popupItems[i]));
        // click() does nothing on a disabled button, so an item that stays enabled still obeys the
        // rules in checkButtons().
        connect(a, &QAction::triggered, b, &QAbstractButton::click);
        m_popupItems.append({a, items[i]});
    }
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // A table view reports this position relative to its viewport, so the viewport maps it;
    // mapping from the grid would be off by the headers.
    connect(grid, &QWidget::customContextMenuRequested, m_popup,
            [this](const QPoint& pos) { m_popup->popup(m_grid->viewport()->mapToGlobal(pos)); });

    m_check = new QAction(QString::fromUtf8(names.checkCaption), this);
    m_check->setObjectName(QString::fromLatin1(names.checkAction));
    connect(m_check, &QAction::triggered, this, &RecordCommands::checkButtons);

    // Connected only after the loop has filled m_buttons, because checkButtons() dereferences
    // every button.
    connect(list, &DataSet::stateChanged, this, &RecordCommands::checkButtons);
    connect(list, &DataSet::dataChanged, this, &RecordCommands::checkButtons);
    connect(list, &DataSet::currentRowChanged, this, &RecordCommands::checkButtons);
    // "Window enabled" is part of the rules of the commands that change data.
    window->installEventFilter(this);
}

// Replaces what the command ran before, so a move's default can be overridden too.
void RecordCommands::onCommand(Command c, std::function<void()> run)
{
    m_commands[std::size_t(c)] = std::move(run);
}

void RecordCommands::setBoxes(QWidget* searchBox, QWidget* editorBox)
{
    m_searchBox = searchBox;
    m_editorBox = editorBox;
    // Until the list is opened at start-up nothing can be used but the tab itself.
    if (m_list && !m_list->isOpen()) {
        // checkButtons() leaves the grid and the search box alone while the state is Inactive, so
        // their first disabling has to happen here.
        m_grid->setEnabled(false);
        m_searchBox->setEnabled(false);
    }
    checkButtons();
}

// Needs the search box from setBoxes(), with a layout on it. The button follows the action's text
// and enabled state, but the accessible name is copied once and does not follow later changes.
void RecordCommands::addListCommand(QAction* action)
{
    auto* button = new QToolButton(m_searchBox);
    button->setDefaultAction(action);
    button->setAccessibleName(action->text());
    m_searchBox->layout()->addWidget(button);
}

void RecordCommands::checkButtons()
{
    if (!m_list)
        return;
    DataSet* l = m_list.data();
    const bool open = l->isOpen();
    const DataSet::State state = l->state();
    const bool editing = l->isEditing();
    const bool modifiable = l->canModify();
    const bool window = m_window->isEnabled();

    if (m_editorBox)
        m_editorBox->setEnabled(editing);
    // Example with an open, modifiable list, an enabled window and state Edit with editing true:
    // the moves, Delete, Insert and Edit are off, Post and Cancel are on.
    button(First)->setEnabled(open && !l->bof() && !editing);
    button(Prior)->setEnabled(open && !l->bof() && !editing);
    button(Next)->setEnabled(open && !l->eof() && !editing);
    button(Last)->setEnabled(open && !l->eof() && !editing);
    button(Delete)->setEnabled(open && modifiable && !l->isEmpty() && !editing);
    button(Insert)->setEnabled(window && open && modifiable && !editing);
    // Stays enabled while a new record is inserted, where it does nothing.
    button(Edit)->setEnabled(window && open && modifiable && state != DataSet::State::Edit);
    button(Post)->setEnabled(window && open && modifiable && editing);
    button(Cancel)->setEnabled(window && open && modifiable && editing);
    // Runs after the buttons are set, since it copies their result. isEnabled() is also false when
    // a parent of the button is disabled, and the item then follows that too.
    if (m_popupFollowsButtons) {
        for (const auto& [item, command] : std::as_const(m_popupItems))
            item->setEnabled(button(command)->isEnabled());
    }
    if (state != DataSet::State::Inactive) {
        // Any active state other than Browse locks the grid, so the user cannot pick another row
        // in it during an edit.
        const bool browsing = state == DataSet::State::Browse;
        m_grid->setEnabled(browsing);
        if (m_searchBox)
            m_searchBox->setEnabled(browsing);
    }
}

bool RecordCommands::eventFilter(QObject* watched, QEvent* event)
{
    // Qt sends EnabledChange after the switch, so checkButtons() already reads the window's new
    // state.
    if (watched == m_window && event->type() == QEvent::EnabledChange)
        checkButtons();
    // False lets the event travel on to the window.
    return false;
}
