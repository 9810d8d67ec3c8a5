#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>

class DataSet;
class QAbstractButton;
class QAction;
class QMenu;
class QTableView;
class QWidget;

// The record commands of a tab that edits one list ("Bücher", "Personen"):
// the toolbar "Listenanfang", "Zurück", "Nächster", "Listenende", a gap,
// "Verändern", "Speichern", "Verwerfen", a gap, the tab's own "Neu ..." and
// "... entfernen"; the grid's popup menu with the five commands that change
// data; the action that runs the enabling rules; and the rules themselves,
// for the buttons, the grid, the search box and the editor box.
//
// The rules run on every state change, data change and move of the list and
// whenever the window is enabled or disabled. A list that is closed only to
// be opened again (a new sort order, a refresh after a save or a deletion)
// leaves the grid and the search box as they are: disabling them for that
// moment would throw the keyboard focus out of them, and a focus that lands
// in a search field resets the search. The editor box is set first, so that
// a focus leaving the grid for an edit can land in it.
//
// The four moves run on the list itself; the other five commands are the
// tab's (set with onCommand()). A click on a command button leaves the focus
// where it is (the buttons take it only by Tab), so that saving sees the
// editor the librarian is in. A popup item runs its button's command, and
// only while that button is enabled.
class RecordCommands : public QObject
{
    Q_OBJECT
public:
    enum Command { First, Prior, Next, Last, Edit, Post, Cancel, Insert, Delete };
    static constexpr int CommandCount = 9;

    // How the tab shows its toolbar.
    enum class ButtonKind { Tool, Push };
    struct Look
    {
        ButtonKind kind = ButtonKind::Push;
        int spacing = -1; // between buttons; -1: the style's
        int gap = 8;      // before "Verändern" and before the tab's "Neu ..."
    };
    struct Names
    {
        const char* toolbar;
        const char* toolbarAccessibleName; // nullptr: none
        std::array<const char*, CommandCount> buttons;
        const char* insertCaption; // "Neues Buch", "Neue Person"
        const char* deleteCaption; // "Buch entfernen", "Person entfernen"
        const char* popupMenu;     // nullptr: unnamed
        // Popup items for Edit, Post, Cancel, Insert, Delete.
        std::array<const char*, 5> popupItems;
        const char* checkAction; // actCheck...Buttons
        const char* checkCaption;
        // Popup items are enabled as their buttons are (else always enabled).
        bool popupFollowsButtons;
    };

    // Builds the toolbar as a child of `toolbarParent`, the popup menu on
    // `grid`, and watches `list` and `window`.
    RecordCommands(DataSet* list, QTableView* grid, QWidget* window, const Names& names,
                   const Look& look, QWidget* toolbarParent, QObject* parent);

    QWidget* toolbar() const { return m_toolbar; }
    QAbstractButton* button(Command c) const { return m_buttons[std::size_t(c)]; }
    QMenu* popup() const { return m_popup; }
    QAction* checkAction() const { return m_check; }

    void onCommand(Command c, std::function<void()> run);
    // The boxes the rules enable: usable while browsing, and while editing.
    void setBoxes(QWidget* searchBox, QWidget* editorBox);
    // A command on the list as it is shown (printing its rows, say): a
    // button at the end of the search box, usable exactly while the search is.
    void addListCommand(QAction* action);

    // The enabling rules.
    void checkButtons();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<DataSet> m_list;
    QTableView* m_grid;
    QWidget* m_window;
    bool m_popupFollowsButtons;
    QWidget* m_toolbar = nullptr;
    std::array<QAbstractButton*, CommandCount> m_buttons{};
    std::array<std::function<void()>, CommandCount> m_commands;
    QMenu* m_popup = nullptr;
    QList<QPair<QAction*, Command>> m_popupItems;
    QAction* m_check = nullptr;
    QWidget* m_searchBox = nullptr;
    QWidget* m_editorBox = nullptr;
};
