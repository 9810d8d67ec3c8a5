#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class Database;
class DataSet;
class CountRun;
namespace CountStatement {
enum class Report;
}
class DataSetModel;
class Messages;
class PrintTarget;
class QAction;
class QBoxLayout;
class QButtonGroup;
class QEventLoop;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableView;
class QWidget;
class ResultGrid;
class SearchGroup;
class TLesarieForm;
class TbuecherAnzahlTageForm;
class TfrmFremdkontingent;

// The tab "Auswertungen": the report choice, "Abfrage starten" with its
// progress bar, the selection boxes of the two histories and the result grid
// with its popup menu (print, save as CSV).
//
// A run starts from an empty result and ends with the result of the chosen
// report, which stays until the next run or until the tab is entered again.
// The histories (book, person) keep the grid bound to their result and follow
// the current row of their selection list; the lists (overdue, times lent,
// several copies, contingents) leave text in the grid that depends on no list.
//
// The two counting reports read the catalogue on connections and threads of
// their own (CountRun); the window goes on meanwhile, with the progress bar
// and "Abbruch" beside "Abfrage starten", and nothing on the tab can start
// another run, sort the grid or change the choice. Everything else runs on
// the user-interface thread.
class ReportsTab : public QObject
{
    Q_OBJECT
public:
    // The items of the report choice, in their order.
    enum Item {
        NoItem = -1,
        BookHistory = 0,
        Overdue = 1,
        TimesLent = 2,
        SeveralCopies = 3,
        PersonHistory = 4,
        ExternalContingents = 5,
    };

    // Lays out the tab's sheet of `form`.
    explicit ReportsTab(TLesarieForm& form);
    ~ReportsTab() override;

    // The windows of this area that start-up creates after the main window.
    void setOverdueDialog(TbuecherAnzahlTageForm* dialog) { m_overdueDialog = dialog; }
    void setContingentWindow(TfrmFremdkontingent* window);

    // "Abfrage starten": runs the chosen report.
    void startQuery();
    bool isRunning() const { return m_running; }
    Item chosenItem() const;
    void choose(Item item);

    // The title of the last run; the print title.
    const QString& reportTitle() const { return m_title; }
    // The number of days of the overdue list, as the dialog last set it.
    int days() const { return m_days; }
    // The day the overdue list shown counts from; null while the result is
    // not an overdue list.
    QDate overdueDay() const { return m_overdueShown ? m_overdueDay : QDate(); }
    // A command on the overdue list (the reminders): a button beside the
    // result, enabled while the result is an overdue list.
    void addOverdueCommand(QAction* action);

    ResultGrid* result() const { return m_result; }
    PrintTarget& printTarget() { return *m_print; }

    // actAuswertungDrucken / actAuswertungSpeichern.
    void printResult();
    void saveResult();

    // The moment the overdue rule and the print date count from; the clock
    // unless a test sets another.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // "Abbruch": calls off a counting report under way; its result stays empty.
    void cancelRun();
    // Called once while a counting report is under way, its connection open
    // and its statement waiting until the call returns; a test injects
    // database faults, ends the connection or starts again here. `midWay`:
    // called once the first part of the catalogue is read instead.
    void setWhileCounting(std::function<void()> hook, bool midWay = false)
    {
        m_whileCounting = std::move(hook);
        m_whileCountingMidWay = midWay;
    }
    // On a server: the process of the connection of the counting report
    // under way, 0 without one.
    qlonglong countConnectionPid() const;
    // A command of another area on this tab: a button beside the progress bar.
    void addReportCommand(QAction* action);
    // The note shown under the history of a person (loans that are no longer
    // linked to anybody); an empty note shows nothing.
    void setPersonHistoryNote(std::function<QString()> note)
    {
        m_personHistoryNote = std::move(note);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildSheet(QWidget* sheet);
    void fitTopRow(int sheetWidth);
    int statusWidth(bool pairs) const;
    void placeCounters(bool pairs);
    QGroupBox* buildChoice(QWidget* sheet);
    QGroupBox* buildBookBox(QWidget* sheet);
    QGroupBox* buildPersonBox(QWidget* sheet);
    QGroupBox* buildResultBox(QWidget* sheet);
    void enterTab();
    void setRunning(bool running);
    void hideSelection();
    void clearResult();
    void reportDbError(const QString& message);

    void runBookHistory();
    void runOverdue();
    void runCounting(CountStatement::Report report);
    void runPersonHistory();
    void runContingents();

    void showBookHistory();
    void showPersonHistory();
    void applyHistoryLayout();
    bool openResult(const QString& sql, const QVariantList& binds = {});
    void cellChosen(int column, int row);
    void deleteContingent(int row);
    void showOutstanding(int row);
    void refreshCatalogueLists();
    QString historySubject() const;

    // Progress and repainting while a report counts.
    void startProgress(int total);
    void setProgress(int done);
    void fillProgress();

    QDateTime now() const;

    TLesarieForm& m_form;
    Database& m_db;
    Messages& m_messages;

    DataSet* m_results;           // ADODataSet_Transaktionen
    DataSet* m_books;             // ADODataSet_AWObjekte
    DataSet* m_persons;           // ADODataSet_AWPersonen
    DataSetModel* m_resultSource; // DataSource_Ergebnis
    DataSetModel* m_bookSource;   // DataSource_AWObjekte
    DataSetModel* m_personSource; // DataSource_AWPersonen

    QGroupBox* m_choiceBox = nullptr;
    QGroupBox* m_statusBox = nullptr;
    QBoxLayout* m_topRow = nullptr;
    QBoxLayout* m_runRow = nullptr;
    struct Counter
    {
        QWidget* label;
        QWidget* value;
    };
    QList<Counter> m_counters; // of the status box, in their order
    bool m_statusBeside = true;
    bool m_statusPlaced = false;
    QButtonGroup* m_choice = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_cancel = nullptr; // "Abbruch"
    QProgressBar* m_progress = nullptr;
    QGroupBox* m_bookBox = nullptr;
    QGroupBox* m_personBox = nullptr;
    QFrame* m_spacer = nullptr;
    QTableView* m_bookGrid = nullptr;
    QTableView* m_personGrid = nullptr;
    QTableView* m_resultGrid = nullptr;
    ResultGrid* m_result = nullptr;
    QMenu* m_popup = nullptr;
    QAction* m_actPrint = nullptr;
    QAction* m_actSave = nullptr;
    SearchGroup* m_search = nullptr;

    TbuecherAnzahlTageForm* m_overdueDialog = nullptr;
    TfrmFremdkontingent* m_contingentWindow = nullptr;
    std::unique_ptr<PrintTarget> m_print;

    enum class Follow { Nothing, Book, Person };
    Follow m_follow = Follow::Nothing;
    bool m_contingentsShown = false;
    bool m_overdueShown = false;
    QDate m_overdueDay;
    QList<QPushButton*> m_overdueCommands;
    QBoxLayout* m_resultLayout = nullptr;
    void setOverdueShown(bool shown);
    bool m_running = false;
    QString m_title;
    int m_days = 0;
    int m_progressTotal = 1;

    std::function<QDateTime()> m_clock;
    std::function<void()> m_whileCounting;
    bool m_whileCountingMidWay = false;
    CountRun* m_run = nullptr;       // the counting report under way
    QEventLoop* m_waiting = nullptr; // in which startQuery() waits for it
    bool m_cancelRequested = false;  // "Abbruch" ended the wait
    std::function<QString()> m_personHistoryNote;
    QLabel* m_historyNote = nullptr;
};
