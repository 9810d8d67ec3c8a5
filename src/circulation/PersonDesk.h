#pragma once

#include "LendingOperations.h"

#include <QObject>
#include <QString>

class BoundDisplay;
class QAction;
class QVBoxLayout;
class DataSet;
class GradientPanel;
class GridSort;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class SearchGroup;
class TLesarieForm;

// The lending desk of the booking mode "Referenz über Person": the librarian
// finds the borrower, chooses loan, return or extension, picks the book in
// the list below and books.
//
// Three lists: all persons (ADODataSet_PersonenAnzeige), the books that can
// be lent (ADODataSet_ObjekteAnzeigen) and the open loans of the current
// person (ADODataSet_ObjekteRueck, rebuilt whenever the person or the action
// changes). With return or extension chosen, the loans list always belongs to
// the person shown above it; without a current person it is empty and the
// booking button does nothing.
class PersonDesk : public QObject
{
    Q_OBJECT
public:
    enum class Action { Loan, Return, Extension };

    explicit PersonDesk(TLesarieForm& form);

    Action action() const { return m_action; }

    // The three action choices (buttons, Ctrl+A / Ctrl+R / Ctrl+G).
    void loanChoice();
    void returnChoice();
    void extensionChoice();
    // The booking button.
    void book();

    bool eventFilter(QObject* watched, QEvent* event) override;

    // The key of the person shown, 0 without one.
    qint64 currentPersonId() const;
    // A command for the person shown (the reminders): a button below the
    // person's search fields.
    void addPersonCommand(QAction* action);

Q_SIGNALS:
    // The trace pane of the status bar got this text.
    void traced(const QString& text);

private:
    void buildSheet(QWidget* sheet);
    QWidget* buildPersonGroup(QWidget* sheet);
    QWidget* buildActionGroup(QWidget* sheet);
    QGroupBox* buildBookBlock(QWidget* sheet, bool loans);
    void setTabOrder();

    // The designed state: loan chosen, available books shown (start-up).
    void showLoanAction();
    void markAction(Action action);
    void otherChoice(Action action);
    void rebuildLoansList();
    void personChanged();
    void switchToBookNumberDesk();
    void trace(const QString& text);
    void bookingFollowUp(Action action, bool succeeded);
    void reportDbError(const QString& message);

    TLesarieForm& m_form;
    QVBoxLayout* m_personCommands = nullptr;
    BookingFrame m_frame;
    Action m_action = Action::Loan;

    DataSet* m_persons;
    DataSet* m_available;
    DataSet* m_loans;

    QTableView* m_personGrid;
    QTableView* m_availableGrid;
    QTableView* m_loansGrid;

    QGroupBox* m_personGroup = nullptr;
    QLineEdit* m_personName = nullptr;
    QLineEdit* m_personStreet = nullptr;
    QPushButton* m_personClear = nullptr;

    QPushButton* m_btnLoan = nullptr;
    QPushButton* m_btnReturn = nullptr;
    QPushButton* m_btnExtend = nullptr;
    QPushButton* m_btnBook = nullptr;

    QGroupBox* m_availableBlock = nullptr;
    QLineEdit* m_availableNumber = nullptr;
    QLineEdit* m_availableTitle = nullptr;
    QLineEdit* m_availableAuthor = nullptr;
    QPushButton* m_availableClear = nullptr;

    QGroupBox* m_loansBlock = nullptr;
    GradientPanel* m_loansPanel = nullptr;
    QLineEdit* m_loansNumber = nullptr;
    QLineEdit* m_loansTitle = nullptr;
    QLineEdit* m_loansAuthor = nullptr;
    QPushButton* m_loansClear = nullptr;

    SearchGroup* m_personSearch = nullptr;
    SearchGroup* m_availableSearch = nullptr;
    SearchGroup* m_loansSearch = nullptr;
    QLabel* m_tracePane = nullptr;
};
