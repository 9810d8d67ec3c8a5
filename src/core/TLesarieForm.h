#pragma once

#include "AppState.h"
#include "Database.h"
#include "ForeignLibrary.h"
#include "IniFile.h"
#include "Shell.h"

#include <QMainWindow>

#include <array>

class QAction;
class QLabel;
class QProgressBar;
class QTabWidget;
class QTableView;
class GridLayoutStore;
class LibraryLists;
class SettingsTab;
class DataSetModel;

// The main window: menu, the page control with one tab per working area,
// and the status bar. All start-up work runs in FormShow() when the window is
// first shown; closing it writes the layout back (FormCloseQuery).
class QThread;

class TLesarieForm : public QMainWindow
{
    Q_OBJECT
public:
    enum Page {
        PageAusleihen = 0,  // person-first desk
        PageAusleihen2 = 1, // book-number desk
        PageLeser = 2,
        PageBuecher = 3,
        PageAuswertungen = 4,
        PageEinstellungen = 5,
    };
    enum class StartupResult { NotRun, Complete, CutShort, ProgramEnded };

    TLesarieForm(Services services, SplashHooks splash, QWidget* parent = nullptr);
    ~TLesarieForm() override;

    // Offered the library file before start-up opens it (the takeover of the
    // Windows program's file).
    void setForeignLibraryTakeover(ForeignLibrary::Takeover takeover)
    {
        m_foreignTakeover = std::move(takeover);
    }

    // The start-up routine; runs once, when the window is first shown.
    void FormShow();
    StartupResult startupResult() const { return m_startup; }
    // Writes column layouts and window geometry to the INI file.
    void SaveIniWerte();

    Database& database() { return m_db; }
    LibraryLists& lists() { return *m_lists; }
    Services services() const { return m_services; }
    QTabWidget* pageControl() const { return m_pages; }
    SettingsTab* settingsTab() const { return m_settings; }
    QWidget* tabSheet(Page p) const;
    // One of the six grids whose layout the INI file keeps ("DBGridBuecher" ...).
    QTableView* grid(const char* objectName) const;
    // For the working area that lays out a tab: removes the plain
    // arrangement of the tab's grids and returns the empty sheet; the grids
    // stay and are put into the area's own layout.
    QWidget* takeSheet(Page p);
    // The booking mode start-up read (1 until read).
    int bookingMode() const { return m_bookingMode; }
    // The update items of the "Info" menu: "&Updateprüfung automatisch" (a
    // check item) and "&Neue Version manuell prüfen".
    QAction* actDoUpdate() const { return m_actDoUpdate; }
    QAction* actDoUpdateJetzt() const { return m_actDoUpdateJetzt; }

    // How the program ends when start-up says it must; the program entry
    // leaves it as QCoreApplication::exit, tests record it.
    void setEndProgram(std::function<void(int)> end) { m_endProgram = std::move(end); }

    // The check of every page of the library file, which reads the whole
    // file, runs at start-up beside the program's connection on a thread of
    // its own: the lists are shown meanwhile and the library can be looked
    // at, but nothing is changed until it has passed (Database::holdWrites).
    // A file the version check would change is checked before, as a whole.
    // A test puts a check of its own in its place (a slow one, say).
    void setFileCheck(std::function<QString(const QString& path)> check)
    {
        m_fileCheck = std::move(check);
    }
    bool fileCheckRunning() const { return m_fileCheckThread && !m_fileCheckEnded; }

Q_SIGNALS:
    // After the frame's own work for a newly entered page.
    void pageEntered(int index);
    // Start-up's settings block has reached the settings of the working areas
    // (the previous-borrower display, the desk's loan action); `ini` is the
    // opened INI file.
    void settingsRead(const IniDocument& ini);
    // The booking-mode switch showed the desk of `index` (0 person-first,
    // 1 book-number), before the focus goes into its first field.
    void bookingModeApplied(int index);
    // The closing offers the backup (the box "Datensicherung bei Programmende erfragen").
    void backupRequested();
    void versionWindowRequested();
    // "Bibliothek auf den Server übertragen …" of the "Datei" menu.
    void serverTransferRequested();
    // The file check at start-up has ended: `problem` is empty when it
    // passed and the library may be changed from now on.
    void fileCheckEnded(const QString& problem);

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void buildMenu();
    void buildPages();
    void buildStatusBar();
    QTableView* makeGrid(QWidget* parent, const char* name, DataSetModel* source,
                         const char* layoutSection, const QString& label);
    bool stageIniFile();
    void stageSettings();
    void settingsBlock();
    void stageDatabase();
    void startFileCheck(const QString& path);
    void fileCheckDone(const QString& problem);
    void closeLists();
    void endProgram(int code);

    void pageChanged(int index); // btnAutoAktionBuchenChange
    void bookingModeSwitch(int index);
    void runStatusCounters();
    void showDataState(DataSetModel* source);
    void updateDataStatePane();
    void focusIfPresent(const char* objectName);

    Services m_services;
    SplashHooks m_splash;
    Database m_db;
    LibraryLists* m_lists = nullptr;
    StartupResult m_startup = StartupResult::NotRun;
    std::function<void(int)> m_endProgram;
    QString m_databaseFolder;
    ForeignLibrary::Takeover m_foreignTakeover;
    int m_bookingMode = 1;
    std::function<QString(const QString&)> m_fileCheck;
    QThread* m_fileCheckThread = nullptr;
    bool m_fileCheckEnded = false;

    QTabWidget* m_pages = nullptr;
    std::array<QWidget*, 6> m_sheets{};
    std::array<QList<QWidget*>, 6> m_placeholders;
    SettingsTab* m_settings = nullptr;
    QLabel* m_hostPane = nullptr;
    QLabel* m_statePane = nullptr;
    QLabel* m_tracePane = nullptr;
    // What a booking waits for, while it waits for another desk.
    QLabel* m_waitPane = nullptr;
    DataSetModel* m_stateSource = nullptr;
    QAction* m_actDoUpdate = nullptr;
    QAction* m_actDoUpdateJetzt = nullptr;
    QProgressBar* m_progress = nullptr;
    std::array<QLabel*, 4> m_counterValues{};
    std::vector<GridLayoutStore*> m_layouts; // in the order of the INI key table
};
