#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <vector>

class DataSet;
class Database;
class GridSort;
class Messages;
class QAction;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QWidget;
class RecordCommands;
class RecordEditors;
class SearchGroup;
class TLesarieForm;

// The tab "Personen": the register of borrowers.
//
// From top to bottom: the grid of every person (DbGridPersonen, sortable by a
// click on a column title), the search box, the editor box with one editor
// per column of the person record, and the toolbar with the record commands;
// the commands that change data are also on the grid's popup menu.
//
// All reading and writing goes through the list ADODataSet_Personen of the
// main window. The editors show its current row; while a person is edited
// or inserted, what the user types goes straight into the list's edit
// buffer, and post() writes it. The grid and the search box can only be used
// while browsing, the editor box only while editing, so the list never moves
// under an open edit.
//
// The object belongs to the main window; create it before the window is
// shown, so that it sees the opening of the lists at start-up.
class PersonsTab : public QObject
{
    Q_OBJECT
public:
    explicit PersonsTab(TLesarieForm& form);
    ~PersonsTab() override;

    // The commands of the toolbar; each popup item runs the one with its caption.
    void recordFirst();       // "Listenanfang"
    void recordPrior();       // "Zurück"
    void recordNext();        // "Nächster"
    void recordLast();        // "Listenende"
    void editPerson();        // "Verändern"
    void savePerson();        // "Speichern"
    void discardPerson();     // "Verwerfen"
    void newPerson();         // "Neue Person"
    void deletePerson();      // "Person entfernen"
    void proposeFreeNumber(); // "Freie Personen-Nr."
    void putToday();          // "Heute"

    // actCheckPersonButtons: the enabling rules of the commands and boxes.
    void checkButtons();

    // The number the number editor held when editing began or when it last
    // got the focus; emptied after a successful save.
    const QString& rememberedNumber() const { return m_rememberedNumber; }

    bool eventFilter(QObject* watched, QEvent* event) override;

    // A command of another area for the listed persons: a button beside the
    // search box. The keys ("PersonenID") of the selected persons and of
    // every person the search shows, in the list's order.
    void addListCommand(QAction* action);
    QList<qlonglong> selectedPersonKeys() const;
    QList<qlonglong> shownPersonKeys() const;

private:
    void buildSearchBox(QWidget* sheet);
    void buildEditorBox(QWidget* sheet);
    void buildToolbar(QWidget* sheet);
    void setTabOrder();
    void connectList();

    // Sets a field from the program's side and shows it in its editor.
    void setField(const QString& field, const QVariant& value);

    void refillDropDowns(); // when the editors open after AfterOpen
    void reopenPersonLists(const QVariant& person, bool dropDowns = true);
    void numberEditorLeft();
    bool handleShortcut(QEvent* event); // TastenCheck_Personen
    void showDbError(const QString& message);

    TLesarieForm& m_form;
    Database& m_db;
    Messages& m_messages;
    // Guarded: the main window's lists may go before this object when the
    // window is torn down, while its editors still see focus changes.
    QPointer<DataSet> m_list;

    QTableView* m_grid = nullptr;
    GridSort* m_sort = nullptr;
    SearchGroup* m_search = nullptr;
    RecordCommands* m_commands = nullptr;

    QGroupBox* m_searchBox = nullptr;
    QLineEdit* m_searchSurname = nullptr;
    QLineEdit* m_searchStreet = nullptr;
    QPushButton* m_searchClear = nullptr;

    QGroupBox* m_editorBox = nullptr;
    QLineEdit* m_number = nullptr;
    QPushButton* m_freeNumber = nullptr;
    QLineEdit* m_firstName = nullptr;
    QLineEdit* m_surname = nullptr;
    QComboBox* m_street = nullptr;
    QLineEdit* m_houseNumber = nullptr;
    QComboBox* m_postalCode = nullptr;
    QComboBox* m_town = nullptr;
    QPlainTextEdit* m_remarks = nullptr;
    QComboBox* m_diallingCode = nullptr;
    QLineEdit* m_phone = nullptr;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_changeDate = nullptr;
    QPushButton* m_today = nullptr;

    QWidget* m_toolbar = nullptr;
    QPushButton* m_btnFirst = nullptr;
    QPushButton* m_btnPrior = nullptr;
    QPushButton* m_btnNext = nullptr;
    QPushButton* m_btnLast = nullptr;
    QPushButton* m_btnEdit = nullptr;
    QPushButton* m_btnPost = nullptr;
    QPushButton* m_btnCancel = nullptr;
    QPushButton* m_btnInsert = nullptr;
    QPushButton* m_btnDelete = nullptr;

    // The editors <-> the list's current row or edit buffer.
    RecordEditors* m_editors = nullptr;
    QString m_rememberedNumber;
    // The post under way adds a person or changes a value the drop-down
    // lists offer.
    bool m_dropDownsTouched = true;
    // The drop-down lists are read again when the editors next open.
    bool m_dropDownsStale = false;
};
