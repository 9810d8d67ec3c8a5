#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class BookNameLists;
class DataSet;
class GridSort;
class QAbstractButton;
class QAction;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class RecordCommands;
class RecordEditors;
class QStringListModel;
class QTableView;
class QWidget;
class SearchGroup;
class TLesarieForm;

// The tab "Bücher": the book grid, the search box, the editor box with one
// editor per column of the book record, and the toolbar with the record
// commands (also on the grid's popup menu).
//
// The editors show the current row of ADODataSet_Objekte; while a book is
// being edited or inserted, every change in an editor goes straight into the
// list's edit buffer, and saving writes the buffer to the database after the
// checks of the save command. The rules that need no widget live in
// BookRecords.h and BookNumbers.h.
class BooksTab : public QObject
{
    Q_OBJECT
public:
    // Lays out the tab's sheet of `form`; lives as long as the sheet.
    explicit BooksTab(TLesarieForm& form);

    // The ISBN editor and the button "Holen" beside it, for the online
    // lookup (IsbnFetch).
    QLineEdit* isbnEditor() const { return m_isbn; }
    QPushButton* fetchButton() const { return m_fetch; }
    // The book number the record had when editing began (empty for a new book).
    const QString& rememberedBookNumber() const { return m_remembered; }

    // The record commands, as the toolbar buttons and popup items run them.
    void editBook();
    void saveBook();
    void cancelBook();
    void newBook();
    void deleteBook();
    void putToday();
    void proposeFreeNumber();
    // actCheckObjButtons: the enabling rules of the tab.
    void checkButtons();

    bool eventFilter(QObject* watched, QEvent* event) override;

    // A command of another area for the listed books: a button beside the
    // search box. The keys ("ObjektID") of the selected books and of every
    // book the search shows, in the list's order.
    void addListCommand(QAction* action);
    QList<qlonglong> selectedBookKeys() const;
    QList<qlonglong> shownBookKeys() const;

public Q_SLOTS:
    // "Holen" starts disabled; the update check enables it when its window
    // is created. It sits in the editor box, so it can only be used while a
    // book is edited or inserted.
    void enableHolen();

private:
    void buildSearchBox(QWidget* sheet);
    void buildEditorBox(QWidget* sheet);
    void buildToolbar(QWidget* sheet);
    QLineEdit* addLineEditor(QWidget* box, const char* name, const QString& field);
    QComboBox* addNameList(QWidget* box, const char* name, const QString& field);
    QComboBox* addLookup(QWidget* box, const char* name, const QString& field, DataSet* list,
                         const QString& key, const QString& text);

    void refillNameLists();

    void beforeInsert();
    void afterInsert();
    void beforeEdit();
    void afterPost();
    void refreshBookLists(const QVariant& book);
    void bookNumberLeft();
    void showDatabaseError(const QString& message);

    TLesarieForm& m_form;
    DataSet* m_books;

    QTableView* m_grid = nullptr;
    GridSort* m_sort = nullptr;
    QGroupBox* m_searchBox = nullptr;
    SearchGroup* m_search = nullptr;
    QGroupBox* m_editorBox = nullptr;

    QLineEdit* m_number = nullptr;
    QLineEdit* m_title = nullptr;
    QLineEdit* m_isbn = nullptr;
    QLineEdit* m_date = nullptr;
    QComboBox* m_author = nullptr;
    QComboBox* m_publisher = nullptr;
    QStringListModel* m_authorItems = nullptr;
    QStringListModel* m_publisherItems = nullptr;
    QPlainTextEdit* m_memo = nullptr;
    QPushButton* m_freeNumber = nullptr;
    QPushButton* m_today = nullptr;
    QPushButton* m_fetch = nullptr;
    // The editors <-> the list's current row or edit buffer.
    RecordEditors* m_editors = nullptr;
    RecordCommands* m_commands = nullptr;

    QString m_remembered;
    // The author and publisher lists, and which of their states the two
    // drop-down lists show.
    BookNameLists* m_names = nullptr;
    quint64 m_namesShown = ~quint64(0);
    // The stored names of the book being edited, as editing began.
    QString m_authorBefore, m_publisherBefore;
    bool m_inserting = false;
};
