/*
 * Builds the main window and carries the program from its first show to its closing. The
 * constructor only creates menu, tabs, grids and status bar; the first show event then runs three
 * stages in order: locate the INI file, apply its settings and choose the database, open and check
 * the database and fill the lists. `m_startup` records how far this came, and a stage that fails
 * leaves it short of Complete. The page check of an up-to-date library file may go on in a thread
 * beside the lists, with writes held until its result is back on the window's thread. Closing the
 * window saves layouts and geometry.
 */
#include "TLesarieForm.h"

#include "AccessibleTabBar.h"
#include "AppEnvironment.h"
#include "Compaction.h"
#include "DataSet.h"
#include "DataSetModel.h"
#include "GridLayoutStore.h"
#include "HostInfo.h"
#include "IniKeys.h"
#include "IniLocation.h"
#include "LesarieApplication.h"
#include "LibraryFileCheck.h"
#include "LibraryFolder.h"
#include "LibraryLists.h"
#include "Messages.h"
#include "QueryCount.h"
#include "RecordCommands.h"
#include "SchemaVersion.h"
#include "SettingsTab.h"
#include "ValueLabel.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>

namespace {

constexpr char StageIni[] = "Applikations-Daten bereit stellen";
constexpr char StageSettings[] = "Datenbank wird initialisiert";
constexpr char StageOpen[] = "Datenbank wird geöffnet";

constexpr char ProductName[] = "Die Lesarie";
constexpr char ErrorDatabaseMissing[] = "Datenbankdatei Lesarie_DB.mdb nicht gefunden";
constexpr char TextRestartFailed[] = "Lesarieprogramm kann wegen Fehler nicht automatisch neu "
                                     "gestartet werden. Bitte selber neu aufrufen";
constexpr char TextSettingsUnreadable[] =
    "\r\nDas Programm arbeitet mit den Grundeinstellungen und verändert die Datei nicht.";
// The compaction asked for at this start did not run.
constexpr char TextNotCompacted[] =
    "Die Datenbank wurde nicht komprimiert, wie beim letzten Mal vorgemerkt:\r\n";
constexpr char CompactionCaption[] = "Die Lesarie - Datenbank komprimieren";
constexpr char TextCheckingFile[] =
    "Die Bibliotheksdatei wird noch geprüft … Bücher und Personen können schon angesehen und "
    "gesucht werden; Ausleihen, Rückgaben und jede Änderung sind in einem Augenblick möglich.";
constexpr char SqlStoredVersion[] = "SELECT Version FROM Info;";
constexpr char TextReadOnlyLibrary[] =
    "Die Datenbank ist schreibgeschützt und wird nur zum Lesen geöffnet:\r\n%1\r\n\r\n"
    "Bücher und Personen können angesehen und gesucht werden. Ausleihen, Rückgaben, "
    "Verlängerungen und jede Änderung sind erst möglich, wenn die Datenbank beschrieben "
    "werden darf.";

// Library status counters on the reports tab.
struct Counter
{
    const char* label;
    // Object name given to the label that shows the number, by which other code can find it.
    const char* valueName;
    const char* sql;
    // The statement's one value is the desk's today ('yyyy-mm-dd').
    bool today = false;
};
// The position in this table is also the grid row and the index into `m_counterValues`. Both loops
// over it count to 4 as a written number, so another entry means changing them too.
constexpr Counter Counters[] = {
    {"Anzahl Bücher .........................",
     "lblAuswertungenStatusAnzahl_Inhalt",
     "SELECT Count(*) as \"Ergebnis\" FROM Objekte;"},
    {"Anzahl Personen .....................",
     "lblAuswertungenStatusPersonenzahl_Inhalt",
     "SELECT Count(*) as \"Ergebnis\" FROM Personen;"},
    {"Bücher ausgeliehen .................",
     "lblAuswertungenStatusAusleihzahl_Inhalt",
     "SELECT Count(*) as \"Ergebnis\" FROM Objekte WHERE Objekte.Ausleihstatus=1;"},
    // Loans dated within the last 24 hours; a loan date has no time of day,
    // so these are today's loans and extensions (the desk's today).
    {"Heute ausgeliehen ..................",
     "lblAuswertungenStatusAusleihzahlHeute_Inhalt",
     "SELECT Count(*) as \"Ergebnis\" FROM Transaktionen WHERE (TransaktDatum>=?)", true},
};

constexpr int MinWidth = 845;
constexpr int MinHeight = 700;

} // namespace

TLesarieForm::TLesarieForm(Services services, SplashHooks splash, QWidget* parent)
    : QMainWindow(parent), m_services(services), m_splash(std::move(splash)),
      m_endProgram([](int code) { QCoreApplication::exit(code); })
{
    setObjectName(QStringLiteral("TLesarieForm"));
    setWindowTitle(QString::fromUtf8(ProductName));
    setMinimumSize(MinWidth, MinHeight);
    // Has to exist before buildPages, which takes the models of all grids from it. No list is
    // opened yet; that happens in stageDatabase.
    m_lists = new LibraryLists(m_db, this);
    buildMenu();
    buildPages();
    buildStatusBar();
}

TLesarieForm::~TLesarieForm()
{
    // The thread's code uses this window, so the window may not go before the thread has ended.
    // Closing during a check of a large file therefore waits for that check. A result still queued
    // for the window is dropped by Qt together with it.
    if (m_fileCheckThread) {
        m_fileCheckThread->wait();
        delete m_fileCheckThread;
    }
}

QWidget* TLesarieForm::tabSheet(Page p) const
{
    return m_sheets.at(p);
}

QTableView* TLesarieForm::grid(const char* objectName) const
{
    return findChild<QTableView*>(QString::fromLatin1(objectName));
}

// Hands a tab page over to a working area that wants to lay it out itself. The placeholder
// captions and the provisional layout are deleted, but the grids stay as children of the page:
// deleting a layout does not delete its widgets. The caller has to place them in a layout of its
// own.
QWidget* TLesarieForm::takeSheet(Page p)
{
    QWidget* sheet = m_sheets.at(p);
    qDeleteAll(m_placeholders[p]);
    // The pointers are dangling after qDeleteAll; without the clear, a second call for the same
    // page would delete the labels again.
    m_placeholders[p].clear();
    delete sheet->layout();
    return sheet;
}

void TLesarieForm::buildMenu()
{
    QMenu* datei = menuBar()->addMenu(QStringLiteral("&Datei"));
    QAction* aufServer =
        datei->addAction(QStringLiteral("Bibliothek auf den &Server übertragen …"));
    aufServer->setObjectName(QStringLiteral("actAufServer"));
    aufServer->setStatusTip(
        QStringLiteral("Die Bibliothek aus ihrer Datei in eine Datenbank auf einem "
                       "PostgreSQL-Server übertragen"));
    aufServer->setToolTip(aufServer->statusTip());
    connect(aufServer, &QAction::triggered, this, &TLesarieForm::serverTransferRequested);
    datei->addSeparator();
    QAction* beenden = datei->addAction(QStringLiteral("&Beenden"));
    beenden->setObjectName(QStringLiteral("actBeenden"));
    beenden->setToolTip(QStringLiteral("Beenden"));
    beenden->setStatusTip(QStringLiteral("Anwendung beenden"));
    // Goes through the window's close, so that closeEvent saves the settings as it does for the
    // title bar button.
    connect(beenden, &QAction::triggered, this, &QWidget::close);

    QMenu* info = menuBar()->addMenu(QStringLiteral("&Info"));
    QAction* version = info->addAction(QStringLiteral("&Version"));
    version->setObjectName(QStringLiteral("HelpOnHelp1"));
    version->setStatusTip(QStringLiteral("Informationen zur Programmversion"));
    version->setToolTip(version->statusTip());
    connect(version, &QAction::triggered, this, &TLesarieForm::versionWindowRequested);

    m_actDoUpdate = info->addAction(QStringLiteral("&Updateprüfung automatisch"));
    m_actDoUpdate->setObjectName(QStringLiteral("actDoUpdate"));
    m_actDoUpdate->setCheckable(true);
    // Shows the default of the key until settingsBlock puts in the stored value.
    m_actDoUpdate->setChecked(IniKeys::Automatischepruefung.def);
    m_actDoUpdateJetzt = info->addAction(QStringLiteral("&Neue Version manuell prüfen"));
    m_actDoUpdateJetzt->setObjectName(QStringLiteral("actDoUpdateJetzt"));
}

// Makes one read-only grid on the model `source` and gives it a layout store for the INI section
// `layoutSection`. The store joins `m_layouts`, through which stageSettings binds it to the INI
// file and SaveIniWerte saves it.
QTableView* TLesarieForm::makeGrid(QWidget* parent, const char* name, DataSetModel* source,
                                   const char* layoutSection, const QString& label)
{
    auto* grid = new QTableView(parent);
    grid->setObjectName(QString::fromLatin1(name));
    grid->setAccessibleName(label);
    grid->setModel(source);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab moves on to the next control instead of walking from cell to cell, so the keyboard can
    // leave the grid.
    grid->setTabKeyNavigation(false);
    grid->horizontalHeader()->setSectionsMovable(true);
    // The row height follows the font: a font 15 pixels high gives rows of 21.
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->verticalHeader()->setFixedWidth(14);
    grid->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    source->bindSelection(grid);

    auto* store = new GridLayoutStore(grid, QString::fromLatin1(layoutSection), this);
    m_layouts.push_back(store);
    // A list that changes state (opened, closed, edited) reloads its layout,
    // since reopening resets the columns.
    connect(source, &QAbstractItemModel::modelReset, store, &GridLayoutStore::load);
    connect(source->dataSet(), &DataSet::stateChanged, store, &GridLayoutStore::load);
    return grid;
}

void TLesarieForm::buildPages()
{
    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("RzPageControl1"));
    m_pages->setAccessibleName(QStringLiteral("Arbeitsbereiche"));
    // Only one desk tab is shown at a time; the other is no page tab for
    // assistive technology either.
    AccessibleTabBar::install(m_pages->tabBar());
    setCentralWidget(m_pages);

    const struct
    {
        const char* name;
        const char* caption;
    } sheets[] = {
        {"TabSheetAusleihen", "Ausleihen + Rückgabe"},
        {"TabSheetAusleihen2", "Ausleihen + Rückgabe"},
        {"TabSheetLeser", "Personen"},
        {"TabSheetBuecher", "Bücher"},
        {"TabSheetUeberfaelligeBuecher", "Auswertungen"},
        {"TabSheetEinstellungen", "Einstellungen"},
    };
    // The index is at once the row in `sheets`, the index into `m_sheets`, the tab position and
    // the Page value that pageChanged switches on. The order of the table therefore has to match
    // the Page enumeration.
    for (int i = 0; i < 6; ++i) {
        QWidget* w = (i == PageEinstellungen) ? nullptr : new QWidget;
        if (i == PageEinstellungen) {
            m_settings = new SettingsTab(m_services.messages);
            auto* scroll = new QScrollArea;
            scroll->setWidget(m_settings);
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            // The scroll area is the tab page and gets the sheet's object name; the settings tab
            // sits inside it and is reached through `m_settings`.
            w = scroll;
        }
        w->setObjectName(QString::fromLatin1(sheets[i].name));
        m_sheets[i] = w;
        m_pages->addTab(w, QString::fromUtf8(sheets[i].caption));
    }

    LibraryLists& l = *m_lists;
    // The grids of the working tabs, in the order of their layout sections.
    // Until a working area lays out its tab, its grids stand there alone.
    const struct
    {
        Page page;
        const char* name;
        DataSetModel* source;
        const char* section;
        const char* label;
    } grids[] = {
        {PageBuecher, "DBGridBuecher", l.DataSource_Objekte, IniKeys::LayoutBuecher, "Bücher"},
        {PageLeser, "DbGridPersonen", l.DataSource_Personen, IniKeys::LayoutPersonen, "Personen"},
        {PageAusleihen, "dbgridBetriebPersonen", l.DataSource_PersonenAnzeige,
         IniKeys::LayoutBetriebPersonen, "Personen"},
        {PageAusleihen, "dbgridBetriebAusleihen", l.DataSource_ObjekteAnzeigen,
         IniKeys::LayoutBetriebAusleihen, "Vorhandene Bücher"},
        {PageAusleihen, "dbgridBetriebRueckgabe", l.DataSource_ObjekteRueck,
         IniKeys::LayoutBetriebRueckgabe, "Ausgeliehene Bücher"},
        {PageAusleihen2, "dbGridAutoPersonen", l.DataSource_AutoPersonenAnzeigen,
         IniKeys::LayoutAutoPersonen, "Personen"},
    };
    for (const auto& g : grids) {
        QWidget* sheet = m_sheets[g.page];
        // The first grid of a page creates the layout, later ones are added to it. PageAusleihen
        // so gets three captions and three grids, one below the other in the order of the table.
        auto* v = qobject_cast<QVBoxLayout*>(sheet->layout());
        if (!v)
            v = new QVBoxLayout(sheet);
        auto* label = new QLabel(QString::fromUtf8(g.label), sheet);
        QTableView* grid = makeGrid(sheet, g.name, g.source, g.section, label->text());
        label->setBuddy(grid);
        v->addWidget(label);
        v->addWidget(grid);
        // Only the caption is a placeholder. takeSheet deletes what is listed here, and the grid
        // has to outlive that.
        m_placeholders[g.page] << label;
    }

    // Reports tab: the library status counters.
    {
        QWidget* page = m_sheets[PageAuswertungen];
        auto* v = new QVBoxLayout(page);
        m_progress = new QProgressBar(page);
        m_progress->setObjectName(QStringLiteral("RzProgressBar"));
        m_progress->setAccessibleName(QStringLiteral("Fortschritt"));
        m_progress->hide();
        auto* status = new QGroupBox(QStringLiteral("Bibliotheks-Status"), page);
        status->setObjectName(QStringLiteral("RzGb_AuswertungenStatus"));
        status->setAccessibleName(status->title());
        auto* g = new QGridLayout(status);
        for (int i = 0; i < 4; ++i) {
            auto* label = new QLabel(QString::fromUtf8(Counters[i].label), status);
            auto* value = new QLabel(QStringLiteral("0"), status);
            value->setObjectName(QString::fromLatin1(Counters[i].valueName));
            // Read as "Anzahl Bücher: 1234", not as the caption alone.
            ValueLabel::mark(value, label->text());
            // Together with the tab focus below, this lets a counter be reached, read out and
            // copied without a mouse.
            value->setTextInteractionFlags(Qt::TextSelectableByKeyboard |
                                           Qt::TextSelectableByMouse);
            value->setFocusPolicy(Qt::TabFocus);
            label->setBuddy(value);
            g->addWidget(label, i, 0);
            g->addWidget(value, i, 1);
            m_counterValues[i] = value;
        }
        // The empty third column takes the spare width, which keeps the numbers next to their
        // captions.
        g->setColumnStretch(2, 1);
        v->addWidget(status);
        v->addWidget(m_progress);
        v->addStretch();
    }

    // Before start-up applies the booking mode, "Bücher" is the active page.
    m_pages->setCurrentIndex(PageBuecher);
    m_pages->setTabVisible(PageAusleihen2, false);
    // Connected only after the first page is set and the second desk is hidden, so that building
    // the window runs no page change. pageChanged may move the focus and query the database, and
    // no database is open at this point.
    connect(m_pages, &QTabWidget::currentChanged, this, &TLesarieForm::pageChanged);
    connect(m_settings, &SettingsTab::bookingModeClicked, this, &TLesarieForm::bookingModeSwitch);
}

void TLesarieForm::buildStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("RzStatusBar1"));
    m_hostPane = new QLabel(bar);
    m_hostPane->setObjectName(QStringLiteral("RzStatusPane1"));
    // The pane's text names what it shows ("Rechnername: ...").
    ValueLabel::mark(m_hostPane, QString());
    m_statePane = new QLabel(bar);
    m_statePane->setObjectName(QStringLiteral("RzDBStateStatus1"));
    ValueLabel::mark(m_statePane, QStringLiteral("Datenzustand"));
    m_statePane->setMinimumWidth(160);
    // Stays hidden until showDataState is given a list to follow.
    m_statePane->hide();
    m_tracePane = new QLabel(bar);
    m_tracePane->setObjectName(QStringLiteral("TraceVerlaengerung"));
    ValueLabel::mark(m_tracePane, QStringLiteral("Verlauf"));
    m_tracePane->setFixedWidth(375);
    m_waitPane = new QLabel(bar);
    m_waitPane->setObjectName(QStringLiteral("RzWartenStatus"));
    ValueLabel::mark(m_waitPane, QStringLiteral("Warten"));
    m_waitPane->hide();
    bar->addWidget(m_hostPane);
    bar->addWidget(m_statePane);
    bar->addWidget(m_tracePane);
    bar->addWidget(m_waitPane);
    // The database reports waiting through this callback. An empty notice means the wait is over
    // and hides the pane again.
    m_db.setWaitNotice([this](const QString& notice) {
        ValueLabel::setValue(m_waitPane, notice);
        m_waitPane->setVisible(!notice.isEmpty());
    });
}

void TLesarieForm::showEvent(QShowEvent* e)
{
    // Start-up hangs on the first show event. Later ones, as after hiding and showing the window
    // again, find `m_startup` changed and do nothing more.
    QMainWindow::showEvent(e);
    if (m_startup == StartupResult::NotRun)
        FormShow();
}

void TLesarieForm::endProgram(int code)
{
    // Records the end and asks for it, but does not stop the code that is running:
    // QCoreApplication::exit only tells the event loop to finish. Each caller therefore has to
    // return by itself straight after this call.
    m_startup = StartupResult::ProgramEnded;
    if (m_endProgram)
        m_endProgram(code);
}

void TLesarieForm::FormShow()
{
    if (m_startup != StartupResult::NotRun)
        return;
    // Set before the first stage, so every early return below leaves the right result without
    // setting it. It also keeps a second show event during start-up, for instance while a message
    // is open, from starting the stages again.
    m_startup = StartupResult::CutShort;
    if (!stageIniFile())
        return;
    // Reports no failure of its own. If the settings break off, the connection has no source, and
    // stageDatabase then fails to open it and tells the user why.
    stageSettings();
    stageDatabase();
}

// Stage 1: the INI file.
bool TLesarieForm::stageIniFile()
{
    ShowSplashText(m_splash, QString::fromUtf8(StageIni));
    const QString path = locateIniFile(AppEnvironment::programPath(),
                                       AppEnvironment::appDataFolder(), m_services.messages);
    // Without a path no setting could be read or kept, so the program ends with code 1 and the
    // later stages do not run.
    if (path.isEmpty()) {
        endProgram(1);
        return false;
    }
    // From here on, the other stages, the booking mode switch and the saving at closing take the
    // path from AppState.
    AppState::setIniFilePath(path);
    // Under an application object of another class the cast gives null, and the error log path is
    // simply not set.
    if (auto* app = qobject_cast<LesarieApplication*>(QCoreApplication::instance()))
        app->setErrorLogPath(errorLogPathFor(path));
    return true;
}

// Stage 2: settings and connection.
void TLesarieForm::stageSettings()
{
    ShowSplashText(m_splash, QString::fromUtf8(StageSettings));
    QCoreApplication::setApplicationName(QStringLiteral("Lesarie"));
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8(ProductName));
    ValueLabel::setValue(m_hostPane, hostPaneText(readHostInfo()));
    // Bound before any list opens: opening resets the models, and each reset makes its store load
    // the layout, for which it needs to know the file.
    for (GridLayoutStore* store : m_layouts)
        store->bind(AppState::iniFilePath());
    try {
        settingsBlock();
    } catch (const DbError&) {
        // The rest of the block is skipped; what was not read keeps its
        // initial value. The connection cannot be opened without its string.
        if (m_splash.hide)
            m_splash.hide();
    }
}

void TLesarieForm::settingsBlock()
{
    // Reads the INI file once and applies it in a fixed order: window, sort states, kind of
    // library, a compaction marked at the last run, then the remaining settings and the source of
    // the connection. A DbError on the way skips all that follows it, while what was applied
    // before stays.
    const IniFile iniFile(AppState::iniFilePath());
    IniDocument ini;
    QString unreadable;
    if (!IniDocument::read(iniFile.path(), &ini, &unreadable)) {
        // Every setting takes its default, and no write of this run replaces the file.
        if (m_splash.hide)
            m_splash.hide();
        m_services.messages.show(unreadable + QString::fromUtf8(TextSettingsUnreadable));
    }

    move(readKey(ini, IniKeys::Xpos), readKey(ini, IniKeys::Ypos));
    // The minimum size from the constructor still holds: a stored 600 by 400 gives a window of 845
    // by 700.
    resize(readKey(ini, IniKeys::Breite), readKey(ini, IniKeys::Hoehe));

    m_lists->readSortStates(ini);

    QString unknownBackend;
    const bool onServer = DatabaseServer::isServerLibrary(ini, &unknownBackend);
    if (!unknownBackend.isEmpty()) {
        if (m_splash.hide)
            m_splash.hide();
        m_services.messages.show(unknownBackend);
    }
    m_settings->setServerLibrary(onServer);
    QString connection;
    if (!onServer) {
        // Set only for a library file. For a server it is not filled here, and stageDatabase tests
        // for an empty folder before it builds a file path from it.
        m_databaseFolder =
            LibraryFolder::databaseFolder(ini, iniFile.path(), AppEnvironment::programFolder(),
                                          AppEnvironment::userDataFolder(), m_services.messages);
        // The text of this error is not shown, since stageSettings catches it silently.
        // stageDatabase builds its own message from the folder, which is already set here. A
        // missing file also skips the compaction, the settingsRead signal and the booking mode.
        if (!QFileInfo(m_databaseFolder + QLatin1String(Database::FileName)).isFile())
            throw DbError(QString::fromUtf8(ErrorDatabaseMissing));
        connection = Database::connectionString(m_databaseFolder);
    }

    if (onServer && readKey(ini, IniKeys::DBcompress)) {
        // A server keeps its tables in order itself; the request is answered
        // there (ServerMaintenance), not by rewriting a file.
        m_db.close();
        // Only for the compaction. The connection is closed again afterwards and gets its settings
        // for the actual run near the end of this method.
        m_db.setServer(DatabaseServer::serverSettings(ini));
        compactServerLibrary(m_db, m_services.messages);
        m_db.close();
        writeKey(iniFile, IniKeys::DBcompress, false);
    } else if (readKey(ini, IniKeys::DBcompress)) {
        m_db.close();
        // Compaction rewrites the file: never one that is no library or a
        // damaged one (stage 3 then says what is wrong with it). A change a
        // crash interrupted is rolled back first; where it cannot be, the
        // compaction says that it did not run.
        const QString file = m_databaseFolder + QLatin1String(Database::FileName);
        // The order matters: first the interrupted change is rolled back, then the file is
        // checked, and only a file without a finding is compacted. A failed rollback is reported
        // here, a finding of the check is not.
        if (const QString problem = LibraryFileCheck::rollBackInterruptedChange(file);
            !problem.isEmpty())
            m_services.messages.error(QString::fromUtf8(TextNotCompacted) + problem,
                                      QLatin1String(CompactionCaption));
        else if (LibraryFileCheck::check(file).isEmpty())
            CompactLibraryDatabase(m_databaseFolder, QLatin1String(Database::FileName),
                                   m_services.messages);
        // Cleared even where the rollback or the check kept the compaction from running. Otherwise
        // every later start would try the same file again.
        writeKey(iniFile, IniKeys::DBcompress, false);
    }

    m_settings->cbDatensicherungErfragen()->setChecked(
        readKey(ini, IniKeys::DatensicherungErfragen));
    m_actDoUpdate->setChecked(readKey(ini, IniKeys::Automatischepruefung));
    // Passes the settings on while the connection has no source for this run yet, so a receiver
    // can rely on the document but not on an open database.
    Q_EMIT settingsRead(ini);
    // Only kept for now. stageDatabase hands it to the settings tab once the lists are open,
    // because applying it changes the visible tabs and the active page.
    m_bookingMode = readKey(ini, IniKeys::Buchungsmodus);
    // The source is changed on a closed connection; stageDatabase opens it later.
    m_db.close();
    if (onServer)
        m_db.setServer(DatabaseServer::serverSettings(ini));
    else
        m_db.setConnectionString(connection);
    {
        // setValue would otherwise emit valueChanged as if the user had changed the number,
        // although it has just come from the file.
        const QSignalBlocker block(m_settings->SpinEdtAutoBuchnummerLaenge());
        m_settings->SpinEdtAutoBuchnummerLaenge()->setValue(
            readKey(ini, IniKeys::AutoBuchnummerLaenge));
    }
}

// Stage 3: database and lists.
void TLesarieForm::stageDatabase()
{
    // Takes the database through its steps in this order: takeover of a foreign file, opening,
    // checks, version upgrade, lists. Nothing may upgrade a file before its structure has been
    // found in order. Every return before the end leaves `m_startup` as it is or as endProgram set
    // it, so only a full pass reaches Complete.
    ShowSplashText(m_splash, QString::fromUtf8(StageOpen));
    // The library file of the Windows program is taken over first, if the
    // librarian wants it; the version check below then meets the new file.
    // Only a library file can be the Windows program's; a server library never is.
    if (m_foreignTakeover && !m_db.onServer() && !m_databaseFolder.isEmpty()) {
        const QString file = m_databaseFolder + QLatin1String(Database::FileName);
        // Handed to the takeover so that it can remove the splash window itself, at the moment it
        // has something to show.
        const auto hideSplash = [this] {
            if (m_splash.hide)
                m_splash.hide();
        };
        switch (m_foreignTakeover(file, hideSplash)) {
        case ForeignLibrary::Outcome::NotForeign:
        case ForeignLibrary::Outcome::TakenOver:
            break;
        // EndProgram quits with code 0. StartupEnded only breaks off start-up: the window stays,
        // with its lists unopened and `m_startup` at CutShort.
        case ForeignLibrary::Outcome::EndProgram:
            endProgram(0);
            return;
        case ForeignLibrary::Outcome::StartupEnded:
            return;
        }
    }
    try {
        m_db.open();
    } catch (const DbError& e) {
        QString why = e.message();
        // Without its file the settings block left the connection without a
        // source: say which file is missing, or that its folder is.
        if (m_db.connectionString().isEmpty() && !m_databaseFolder.isEmpty()) {
            // beforeOpening says what is wrong with the path. If it finds nothing, the message of
            // the failed open stays.
            const QString missing = LibraryFileCheck::beforeOpening(
                m_databaseFolder + QLatin1String(Database::FileName));
            if (!missing.isEmpty())
                why = missing;
        }
        if (m_splash.hide)
            m_splash.hide();
        m_services.messages.show(QStringLiteral("Datenbankfehler :\r\r") + why);
        return;
    }
    const QString programVersion =
        SchemaVersion::programVersionNumber(AppEnvironment::programFileVersion());
    // A file that is no library, or a damaged one, goes no further: the
    // version check would change it. The check of every page reads the whole
    // file; for a file the version check leaves as it is, it runs beside the
    // lists (the hot journal of an interrupted change was rolled back when
    // the connection first read the file, before anything else).
    bool checkAside = false;
    QString problem;
    // The check reads SQLite's pages; a server keeps its own.
    if (!m_db.onServer()) {
        // The structure is always checked here, before anything else works with the file. The
        // longer check of all pages follows at once or in a thread, depending on the stored
        // version.
        problem = LibraryFileCheck::structure(m_db, m_db.filePath());
        if (problem.isEmpty()) {
            QString stored;
            try {
                QSqlQuery q = m_db.query(QLatin1String(SqlStoredVersion));
                // With several rows the last one counts. With none, `stored` stays empty and the
                // pages are checked before going on.
                while (q.next())
                    stored = q.value(0).toString();
            } catch (const DbError&) {
                // No version table: the version check brings it.
            }
            // Equal versions mean that no upgrade has to change the file, so its pages can be
            // checked while the lists are already in use. With a different or absent version the
            // upgrade would write, and the pages have to be checked first.
            checkAside =
                !stored.isEmpty() && SchemaVersion::compareVersions(stored, programVersion) == 0;
            if (!checkAside)
                problem = LibraryFileCheck::pages(m_db, m_db.filePath());
        }
    }
    if (!problem.isEmpty()) {
        // Closed before the message appears, so the file is no longer open while the user reads
        // it.
        m_db.close();
        if (m_splash.hide)
            m_splash.hide();
        m_services.messages.show(QStringLiteral("Datenbankfehler :\r\r") + problem);
        return;
    }
    // Said once, here; the lists then offer no command that would change the library.
    if (m_db.isReadOnly()) {
        if (m_splash.hide)
            m_splash.hide();
        m_services.messages.show(QString::fromUtf8(TextReadOnlyLibrary).arg(m_db.readOnlyReason()));
    }
    // Started before the version check and the lists, so that writes are already held when the
    // first list opens.
    if (checkAside)
        startFileCheck(m_db.filePath());

    switch (SchemaVersion::checkAndUpgrade(m_db, programVersion, m_services.messages)) {
    case SchemaVersion::Outcome::Continue:
        break;
    case SchemaVersion::Outcome::EndProgram:
        endProgram(0);
        return;
    case SchemaVersion::Outcome::StartupEnded:
        return;
    }

    try {
        m_lists->prepareStatements();
        m_lists->ADODataSet_ObjekteRueck->close();
        m_lists->openAll();
    } catch (const DbError& e) {
        // A list that cannot be read may be a damaged page: the file check
        // under way says what is wrong with the file.
        QString why = e.message();
        if (m_fileCheckThread) {
            // The thread posts its result to the window's event queue, which does not run while
            // this method does. Waiting and then sending the posted events runs fileCheckDone
            // right here, so that the test below sees the outcome.
            m_fileCheckThread->wait();
            QCoreApplication::sendPostedEvents(this);
        }
        if (m_fileCheckEnded && m_db.writesHeld())
            return; // the check said what is wrong, and ended start-up
        if (m_splash.hide)
            m_splash.hide();
        // Reached when no check was running or the check found nothing, so the error of the list
        // itself is what the user has to know.
        m_services.messages.show(QStringLiteral("Datenbankfehler :\r\r") + why);
        return;
    }

    if (m_splash.hide)
        m_splash.hide();
    // The page check may still be running at this point. If it finds a problem, fileCheckDone sets
    // the result back to CutShort.
    m_startup = StartupResult::Complete;
    // Any stored value other than 0 selects the second mode, so a 5 in the file counts as 1.
    m_settings->setBookingModeIndex(m_bookingMode == 0 ? 0 : 1);
}

void TLesarieForm::startFileCheck(const QString& path)
{
    // Lets reading go on but holds back changes, with a text that explains why. fileCheckDone
    // lifts this hold or replaces the text with the problem found.
    m_db.holdWrites(QString::fromUtf8(TextCheckingFile));
    m_fileCheckEnded = false;
    // Copied into the thread's function, so the thread does not read the member. An empty
    // `m_fileCheck` means the normal check, which opens a connection of its own because `m_db` is
    // in use on the window's thread.
    std::function<QString(const QString&)> check = m_fileCheck;
    if (!check)
        check = [](const QString& p) { return LibraryFileCheck::pagesOnOwnConnection(p); };
    m_fileCheckThread = QThread::create([this, check, path] {
        const QString problem = check(path);
        // A queued call runs fileCheckDone on the window's thread. It touches lists, messages and
        // the connection, none of which the checking thread should handle.
        QMetaObject::invokeMethod(
            this, [this, problem] { fileCheckDone(problem); }, Qt::QueuedConnection);
    });
    m_fileCheckThread->start();
}

void TLesarieForm::fileCheckDone(const QString& problem)
{
    // One result counts for each check; a later one is dropped. startFileCheck clears the flag for
    // the next check.
    if (m_fileCheckEnded)
        return;
    m_fileCheckEnded = true;
    if (problem.isEmpty()) {
        // An empty text lifts the hold.
        m_db.holdWrites(QString());
    } else {
        // As when the check ran before the lists: the file is not worked
        // with, and stays as it is.
        m_db.holdWrites(problem);
        // The lists are closed before the connection they read from.
        closeLists();
        m_db.close();
        if (m_splash.hide)
            m_splash.hide();
        m_startup = StartupResult::CutShort;
        m_services.messages.show(QStringLiteral("Datenbankfehler :\r\r") + problem);
    }
    // The commands of the lists follow the library's state.
    for (RecordCommands* commands : findChildren<RecordCommands*>())
        commands->checkButtons();
    Q_EMIT fileCheckEnded(problem);
}

// Finds the data sets through the object tree, at any depth below the window. One that is no
// descendant of the window is not closed here.
void TLesarieForm::closeLists()
{
    for (DataSet* ds : findChildren<DataSet*>())
        ds->close();
}

void TLesarieForm::SaveIniWerte()
{
    // Empty when the window closes before stage 1 has found the file; there is then nowhere to
    // save to.
    const QString path = AppState::iniFilePath();
    if (path.isEmpty())
        return;
    // Five grids; the borrower grid of the book-number desk saves its layout
    // only when its columns are sized or moved.
    for (GridLayoutStore* store : m_layouts) {
        if (store->section() == QLatin1String(IniKeys::LayoutAutoPersonen)) {
            store->flush();
            continue;
        }
        store->saveWidths();
        store->saveOrder();
    }
    // Position and size go into the file in one update. pos() includes the window frame and
    // width() and height() do not, which is just how move() and resize() take them at the next
    // start; mixing in geometry() would shift the window by its frame each time.
    IniFile(path).update([&](IniDocument& d) {
        writeKey(d, IniKeys::Xpos, pos().x());
        writeKey(d, IniKeys::Ypos, pos().y());
        writeKey(d, IniKeys::Breite, width());
        writeKey(d, IniKeys::Hoehe, height());
    });
}

// FormCloseQuery: never refuses the closing.
void TLesarieForm::closeEvent(QCloseEvent* e)
{
    // Saved before a new instance is started, so that the new one reads the current values.
    SaveIniWerte();
    // A restart does not ask for a backup. If the new instance cannot be started, the message asks
    // the user to do it, and this window closes all the same.
    if (AppState::restartRequested()) {
        if (!m_services.shell.startProgram(AppEnvironment::programPath(),
                                           AppEnvironment::programFolder()))
            m_services.messages.show(QString::fromUtf8(TextRestartFailed));
    } else if (m_settings->cbDatensicherungErfragen()->isChecked()) {
        Q_EMIT backupRequested();
    }
    e->accept();
}

// The fields belong to the working areas and are looked up by object name. One that is missing or
// disabled is passed over silently, so renaming a field costs it its focus without any error.
void TLesarieForm::focusIfPresent(const char* objectName)
{
    if (auto* w = findChild<QWidget*>(QString::fromLatin1(objectName)))
        if (w->isEnabled())
            w->setFocus();
}

void TLesarieForm::showDataState(DataSetModel* source)
{
    // The previous list is let go first. Otherwise the pane would be updated by both lists, and
    // each return to a page would add one more connection.
    if (m_stateSource)
        disconnect(m_stateSource->dataSet(), &DataSet::stateChanged, this,
                   &TLesarieForm::updateDataStatePane);
    m_stateSource = source;
    if (source) {
        connect(source->dataSet(), &DataSet::stateChanged, this,
                &TLesarieForm::updateDataStatePane);
        m_statePane->show();
    } else {
        m_statePane->hide();
    }
    // Called directly because stateChanged only comes with the next change; until then the pane
    // would show the state of the previous list.
    updateDataStatePane();
}

void TLesarieForm::updateDataStatePane()
{
    ValueLabel::setValue(m_statePane, m_stateSource
                                          ? DataSet::stateText(m_stateSource->dataSet()->state())
                                          : QString());
}

// The user or the code changed the active page.
void TLesarieForm::pageChanged(int index)
{
    switch (index) {
    case PageAusleihen:
        showDataState(nullptr);
        if (m_pages->isTabVisible(PageAusleihen))
            focusIfPresent("edtBetriebPersonenSucheName");
        if (m_pages->isTabVisible(PageAusleihen2))
            focusIfPresent("edtAutoBuchNrEingeben");
        break;
    case PageAusleihen2:
        showDataState(nullptr);
        break;
    case PageLeser:
        showDataState(m_lists->DataSource_Personen);
        focusIfPresent("edtPersonSucheNachname");
        break;
    case PageBuecher: {
        showDataState(m_lists->DataSource_Objekte);
        // The title search is the first choice. When it is missing or disabled, the focus goes to
        // the book number field instead.
        auto* title = findChild<QWidget*>(QStringLiteral("edtObjSucheTitel"));
        if (title && title->isEnabled())
            title->setFocus();
        else
            focusIfPresent("DBEditObjEdtBuchnummer");
        break;
    }
    // The counters are queried afresh each time the page is entered, so they show the library as
    // it is at that moment.
    case PageAuswertungen:
        m_progress->setRange(0, 100);
        m_progress->setValue(0);
        m_progress->show();
        showDataState(nullptr);
        runStatusCounters();
        break;
    default:
        break;
    }
    // Comes last and for every page, also those without a case above. By then the focus is set and
    // the counters are up to date.
    Q_EMIT pageEntered(index);
}

void TLesarieForm::runStatusCounters()
{
    // Today's date goes in as text, where comparing yyyy-MM-dd follows the calendar: for
    // 2030-03-09, a loan of 2030-03-09 counts and one of 2030-03-08 does not. The other statements
    // have no placeholder and get an empty list.
    for (int i = 0; i < 4; ++i)
        ValueLabel::setValue(
            m_counterValues[i],
            QString::number(QueryCount(
                m_db, m_services.messages, QString::fromUtf8(Counters[i].sql),
                Counters[i].today
                    ? QVariantList{QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))}
                    : QVariantList{})));
}

void TLesarieForm::bookingModeSwitch(int index)
{
    // Index 0 is the desk that starts with the person, any other the one that starts with the book
    // number. Exactly one of the two tabs is visible afterwards.
    const bool personFirst = index == 0;
    m_pages->setTabVisible(PageAusleihen, personFirst);
    m_pages->setTabVisible(PageAusleihen2, !personFirst);
    AccessibleTabBar::tabsChanged(m_pages->tabBar());
    // Making the first visible tab active runs the page change for the desk.
    const int first = personFirst ? PageAusleihen : PageAusleihen2;
    if (m_pages->currentIndex() != first)
        m_pages->setCurrentIndex(first);
    Q_EMIT bookingModeApplied(index);
    // Set here as well, because pageChanged does not run when the desk was already active, and
    // sets no focus of its own for PageAusleihen2.
    focusIfPresent(personFirst ? "edtBetriebPersonenSucheName" : "edtAutoBuchNrEingeben");
    // Written at once, not at closing, since SaveIniWerte does not save the booking mode.
    writeKey(IniFile(AppState::iniFilePath()), IniKeys::Buchungsmodus, personFirst ? 0 : 1);
}
