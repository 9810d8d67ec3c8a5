#pragma once

#include "LendingOperations.h"

#include <QObject>
#include <QString>
#include <QVariant>

class DataSet;
class IniDocument;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QWidget;
class SearchGroup;
class TLesarieForm;

// The lending desk of the booking mode "Referenz über Buch-Nr.": the
// librarian scans or types a book number or an ISBN and presses Enter; the
// desk shows the book, its status and its last borrower, and offers what
// fits: return and extension for a lent book, the borrower list and the loan
// for an available one. After every booking the desk is empty again with the
// focus in the entry field, ready for the next book.
//
// What the search leaves visible (the desk's state):
//   empty          entry empty: no groups, the toggle button unchanged
//   not found      status -1: no groups, no toggle button
//   lent           status 1: "Ausgeliehen an" with return and extension
//   available      status 0: the previous borrower as set, the borrower list
//   other status   the previous borrower as set, nothing to book
class BookNumberDesk : public QObject
{
    Q_OBJECT
public:
    explicit BookNumberDesk(TLesarieForm& form);

    // The found book's Ausleihstatus, -1 when the last search found none.
    int foundStatus() const { return m_foundStatus; }

    // "Suchen" or Enter in the entry field.
    void search();
    // Run each time the desk's tab becomes the active page.
    void reset();
    // The toggle button of the previous-borrower display.
    void togglePreviousBorrower();

    void bookLoan();
    void bookReturn();
    void bookExtension();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Selects the entry's text where the focus stayed in it.
    void readyForNextScan();
    void buildSheet(QWidget* page);
    QWidget* buildEntryGroup(QWidget* sheet);
    QWidget* buildPreviousGroup(QWidget* sheet);
    QWidget* buildPersonPanel(QWidget* sheet);
    void setTabOrder();

    void applySettings(const IniDocument& ini);
    void setPreviousShown(bool shown);
    void clearBookDisplay();
    void clearPreviousDisplay();
    bool lookUpIsbn(const QString& isbn);
    void showBook(const QString& number);
    void showHistory();
    // The borrower list as the database holds it now, the first person current.
    void readBorrowers();
    void book(LendingOperation op, QPushButton* button);
    void followUp(LendingOperation op, bool succeeded);
    void toggleIsbnCapture();
    void storeIsbn();
    void closeIsbnCapture();

    TLesarieForm& m_form;
    BookingFrame m_frame;
    DataSet* m_borrowers;
    QTableView* m_borrowerGrid;
    // The moment the borrower list was read at (PersonChanges::mark), valid
    // while m_borrowersMarked: the list has every change up to it.
    QVariant m_borrowersMark;
    bool m_borrowersMarked = false;
    bool m_readingBorrowers = false;
    bool m_changesRefused = false;
    int m_foundStatus = -1;
    bool m_showPrevious = false;

    QLineEdit* m_entry = nullptr;
    QPushButton* m_btnSearch = nullptr;
    QLabel* m_status = nullptr;
    QLineEdit* m_bookNumber = nullptr;
    QLineEdit* m_bookTitle = nullptr;
    QLineEdit* m_bookSubtitle = nullptr;
    QLineEdit* m_bookAuthor = nullptr;
    QLineEdit* m_bookCondition = nullptr;
    QLineEdit* m_bookGenre = nullptr;
    QLineEdit* m_bookKey = nullptr;
    QPushButton* m_btnIsbnAdd = nullptr;
    QLineEdit* m_isbnEdit = nullptr;

    QPushButton* m_btnToggle = nullptr;
    QGroupBox* m_previousGroup = nullptr;
    QLineEdit* m_prevNumber = nullptr;
    QLineEdit* m_prevName = nullptr;
    QLineEdit* m_prevPlace = nullptr;
    QLineEdit* m_prevPhone = nullptr;
    QLineEdit* m_prevFrom = nullptr;
    QLineEdit* m_prevUntil = nullptr;
    QLineEdit* m_prevKey = nullptr;
    // The key of the open loan row shown, which a return or an extension
    // books; empty while the latest row shown is closed.
    QString m_shownLoan;
    QPushButton* m_btnReturnBook = nullptr;
    QPushButton* m_btnExtendBook = nullptr;

    QWidget* m_personPanel = nullptr;
    QLineEdit* m_personName = nullptr;
    QLineEdit* m_personStreet = nullptr;
    QPushButton* m_personClear = nullptr;
    QPushButton* m_btnLoanBook = nullptr;
    SearchGroup* m_personSearch = nullptr;
};
