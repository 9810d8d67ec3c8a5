// The main window through its real widgets: start-up with its stages and
// settings, the booking-mode switch, the status counters, the column layouts
// and the shutdown.

#include "AccessibleTabBar.h"
#include "AppState.h"
#include "DataSet.h"
#include "FormRun.h"
#include "IniKeys.h"
#include "LibraryLists.h"
#include "OtherUser.h"
#include "ProbeProcess.h"
#include "ScriptedServices.h"
#include "SettingsTab.h"
#include "TLesarieForm.h"
#include "TestLibrary.h"
#include "ValueLabel.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QRegularExpression>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTcpServer>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// One program run on a test library, with the frame alone.
using Run = FormRun;

// Loads the file anew at each call, so a check made while the window is still open sees what the
// program has stored up to that moment.
IniDocument ini(const TestLibrary& lib)
{
    return IniDocument::load(lib.iniPath());
}

// What assistive technology was told about the page control's tab bar: the
// event and the child it names, as the accessibility bus would get them.
struct TabEvent
{
    // Focus or Selection in the test that reads the list; hiddenDeskTabIsNoPageTab sends one of
    // each kind for every tab it tells of.
    QAccessible::Event type;
    // The child as the event carries it when it reaches the recorder. The test passes it straight
    // to QAccessibleInterface::child(), so it must count the tabs as the interface counts them,
    // without the hidden desk.
    int child;
};
// Global because Qt takes a plain function as update handler, which cannot carry a pointer to the
// test object. Events of earlier tests stay in it, so a test has to clear it before it counts.
QList<TabEvent> g_tabEvents;

// Keeps events whose object is a tab bar and drops the others. It does not look at which tab is
// named, so leaving out a hidden tab or renumbering the children has to happen in a handler in
// front of this one.
void recordAccessibility(QAccessibleEvent* event)
{
    if (qobject_cast<QTabBar*>(event->object()))
        g_tabEvents.append({event->type(), event->child()});
}

// Asks the accessible interface, not the widget, so the result is what a screen reader would list.
// The role is checked because a tab bar's interface may also have children that are no tabs, such
// as its scroll buttons; a null child is passed over too.
QStringList pageTabNames(QTabBar* bar)
{
    QStringList names;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(bar);
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* tab = iface->child(i);
        if (tab && tab->role() == QAccessible::PageTab)
            names << tab->text(QAccessible::Name);
    }
    return names;
}

} // namespace

// The tests that use both declare the TestLibrary before the Run. C++ destroys locals in reverse
// order, so the window and its connection go before the library they work on; keep that order in
// new tests. Failing QCOMPARE and QVERIFY return from the function at once, so global state such
// as the settings path or the restart flag is put back before the checks that follow.
class TstMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void startWithDefaults();
    void bookingModeFromFile_data();
    void bookingModeFromFile();
    void bookingModeSwitchSurvivesRestart();
    void missingDatabaseFile();
    void newerDatabaseEndsProgram();
    void serverLibraryUnavailable_data();
    void serverLibraryUnavailable();
    void compactionRequestedAtStart_data();
    void compactionRequestedAtStart();
    void compactionRequestNotStored_data();
    void compactionRequestNotStored();
    void unreadableSettings();
    void readOnlyLibrary_data();
    void readOnlyLibrary();
    void valueLabelsReadTheirValue_data();
    void valueLabelsReadTheirValue();
    void accessibleBeforeMarking();
    void hiddenDeskTabIsNoPageTab_data();
    void hiddenDeskTabIsNoPageTab();
    void sortStateAtStart();
    void statusCounters();
    void dataStatePane();
    void columnLayoutSurvivesRestart();
    void gridColumnsShowTitlesAndValues_data();
    void gridColumnsShowTitlesAndValues();
    void settingsWrites();
    void shutdown_data();
    void shutdown();
};

// Qt Test calls this once before the first test function. The recorder is therefore in place
// before any window is built, and a handler that the window's parts install later can pass its
// events on to it.
void TstMainWindow::initTestCase()
{
    // Events for assistive technology go to the recorder instead of the
    // accessibility bus (the offscreen platform has none).
    QAccessible::installUpdateHandler(recordAccessibility);
}

// The reference run for the other tests: no settings beyond what writeIni puts in by itself, no
// message, no early end. Values seen here, such as book-number length 6 and booking mode 1, are
// the defaults by which missingDatabaseFile recognises settings that were not read.
void TstMainWindow::startWithDefaults()
{
    TestLibrary lib;
    writeIni(lib, {});
    Run run;
    run.start();
    QCOMPARE(run.form->startupResult(), TLesarieForm::StartupResult::Complete);
    // The whole list is compared, so a stage that is missing, added or out of order fails, as does
    // a changed text.
    QCOMPARE(run.splashTexts, (QStringList{"Applikations-Daten bereit stellen",
                                           "Datenbank wird initialisiert",
                                           QString::fromLatin1("Datenbank wird ge\xf6" "ffnet")}));
    QCOMPARE(run.splashHidden, 1);
    QVERIFY(run.messages.shown().isEmpty());
    QVERIFY(run.endedWith.isEmpty());
    QCOMPARE(AppState::iniFilePath(), lib.iniPath());

    // 800 x 600 lie below the window's minimum size.
    QCOMPARE(run.form->pos(), QPoint(20, 20));
    QCOMPARE(run.form->size(), QSize(845, 700));
    QVERIFY(run.form->windowTitle().startsWith("Die Lesarie"));
    // The book-number desk, written back as 1.
    QVERIFY(!run.pages()->isTabVisible(TLesarieForm::PageAusleihen));
    QVERIFY(run.pages()->isTabVisible(TLesarieForm::PageAusleihen2));
    QCOMPARE(run.pages()->currentIndex(), int(TLesarieForm::PageAusleihen2));
    QCOMPARE(readKey(ini(lib), IniKeys::Buchungsmodus), 1);
    QVERIFY(run.find<QAction>("actDoUpdate")->isChecked());
    QCOMPARE(run.find<QSpinBox>("SpinEdtAutoBuchnummerLaenge")->value(), 6);
    QVERIFY(!run.find<QCheckBox>("cbDatensicherungErfragen")->isChecked());
    // Every list of start-up is open, sorted by its first column.
    LibraryLists& lists = run.form->lists();
    for (DataSet* ds : {lists.ADODataSet_Objekte, lists.ADODataSet_Genre, lists.ADODataSet_Buchtyp,
                        lists.ADODataSet_Ausleihtyp, lists.ADODataSet_Personen,
                        lists.ADODataSet_PersonenAnzeige, lists.ADODataSet_ObjekteAnzeigen,
                        lists.ADODataSet_AutoPersonenAnzeigen})
        QVERIFY2(ds->isOpen(), qPrintable(ds->objectName()));
    // This list is not among those opened at start-up, so it must still be closed here.
    QVERIFY(!lists.ADODataSet_ObjekteRueck->isOpen());
    // On a server Null goes first, as in a file, and numbers take no collation.
    QVERIFY(lists.ADODataSet_Objekte->statement().endsWith(
        lib.onServer() ? " ORDER BY Buchnummer COLLATE NOCASE_DE NULLS FIRST, ObjektID;"
                       : " ORDER BY Buchnummer COLLATE NOCASE_DE, ObjektID;"));
    // No second sort key follows here. The other lists add their ID column so that rows with equal
    // values keep a fixed order; this list is sorted by PersonenID, the very column the desk's
    // person list uses for that purpose.
    QVERIFY(lists.ADODataSet_Personen->statement().endsWith(
        lib.onServer() ? " ORDER BY PersonenID NULLS FIRST;"
                       : " ORDER BY PersonenID COLLATE NOCASE_DE;"));
    // The host pane names this computer.
    QVERIFY(run.find<QLabel>("RzStatusPane1")->text().startsWith("Rechnername: "));
    QVERIFY(run.find<QLabel>("RzStatusPane1")->text().contains("   IP: "));
}

// The column "desk" is the page that must come to the front, "written" the value the file must
// hold after the start. Only "0" leads to the person-first desk; "7" and "x" both fall back to the
// book-number desk and are replaced by 1 in the file.
void TstMainWindow::bookingModeFromFile_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("desk");
    QTest::addColumn<int>("written");
    QTest::newRow("person-first") << "0" << int(TLesarieForm::PageAusleihen) << 0;
    QTest::newRow("book-number") << "1" << int(TLesarieForm::PageAusleihen2) << 1;
    QTest::newRow("any other value") << "7" << int(TLesarieForm::PageAusleihen2) << 1;
    QTest::newRow("not a number") << "x" << int(TLesarieForm::PageAusleihen2) << 1;
}

void TstMainWindow::bookingModeFromFile()
{
    QFETCH(QString, stored);
    QFETCH(int, desk);
    QFETCH(int, written);
    TestLibrary lib;
    writeIni(lib, "[Einstellungen]\nBuchungsmodus=" + stored + "\n");
    Run run;
    run.start();
    QCOMPARE(run.pages()->currentIndex(), desk);
    QVERIFY(run.pages()->isTabVisible(desk));
    // Takes the two desks to be pages 0 and 1: for desk 0 the hidden page is 1, for desk 1 it is
    // 0. A page put in before them would break this line.
    QVERIFY(!run.pages()->isTabVisible(desk == 0 ? 1 : 0));
    QCOMPARE(readKey(ini(lib), IniKeys::Buchungsmodus), written);
    // The choice shown on the settings page has to agree with the desk on offer, also where the
    // stored value was replaced.
    QCOMPARE(run.form->settingsTab()->bookingModeIndex(), written);
}

void TstMainWindow::bookingModeSwitchSurvivesRestart()
{
    TestLibrary lib;
    writeIni(lib, {});
    {
        // The inner block destroys the first window before the second is built, so the second run
        // can know the choice from the file alone.
        Run run;
        run.start();
        // The settings page has to be the current one before the click, since a radio button on a
        // page that is not shown cannot take a mouse click.
        run.pages()->setCurrentIndex(TLesarieForm::PageEinstellungen);
        QTest::mouseClick(run.find<QRadioButton>("RzGB_Einstellungen_Buchungsmodus_0"),
                          Qt::LeftButton);
        // The chosen desk comes up at once.
        QCOMPARE(run.pages()->currentIndex(), int(TLesarieForm::PageAusleihen));
        QVERIFY(!run.pages()->isTabVisible(TLesarieForm::PageAusleihen2));
        // Checked before the window closes: the mode is stored at the switch itself and does not
        // wait for the shutdown.
        QCOMPARE(readKey(ini(lib), IniKeys::Buchungsmodus), 0);
        run.form->close();
    }
    Run again;
    again.start();
    QCOMPARE(again.pages()->currentIndex(), int(TLesarieForm::PageAusleihen));
    QVERIFY(again.find<QRadioButton>("RzGB_Einstellungen_Buchungsmodus_0")->isChecked());
}

void TstMainWindow::missingDatabaseFile()
{
    // A folder written without its trailing separator names a file that does
    // not exist: the rest of the settings is not read, and the connection
    // cannot be opened.
    TestLibrary lib;
    // The settings are written by hand here, because the test needs a folder line that differs
    // from the library's real folder.
    QDir().mkpath(QFileInfo(lib.iniPath()).absolutePath());
    QFile f(lib.iniPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    QString folder = lib.folder();
    // The folder and the file name are joined as they stand: "/x/lib/" gives a file inside lib,
    // while "/x/lib" gives a name beginning with "lib" in /x, which is not there.
    folder.chop(1);
    f.write(("[Datenbank]\nPfad=" + folder + "\n[Einstellungen]\nDatensicherungErfragen=1\n"
             "Buchungsmodus=0\nAutoBuchnummerLaenge=4\n")
                .toUtf8());
    // Closing writes out the buffered text; the program reads the file through a handle of its own
    // and would otherwise find it empty or incomplete.
    f.close();

    Run run;
    run.start();
    QCOMPARE(run.form->startupResult(), TLesarieForm::StartupResult::CutShort);
    QVERIFY(run.endedWith.isEmpty());
    QCOMPARE(run.messages.shown().size(), 1);
    QVERIFY2(run.messages.shown().first().text.startsWith("Datenbankfehler :\r\r"),
             qPrintable(run.messages.shown().first().text));
    // At least once, where a complete start hides it exactly once: the error path may hide the
    // splash window again.
    QVERIFY(run.splashHidden >= 1);
    // The file asks for 1, length 4 and mode 0. An unchecked box, length 6 and mode 1 are the
    // defaults, which shows that none of the three was taken from the file.
    QVERIFY(!run.find<QCheckBox>("cbDatensicherungErfragen")->isChecked());
    QCOMPARE(run.find<QSpinBox>("SpinEdtAutoBuchnummerLaenge")->value(), 6);
    QCOMPARE(run.form->bookingMode(), 1);
    QVERIFY(!run.form->lists().ADODataSet_Objekte->isOpen());
    // The window stays open and usable for closing.
    QVERIFY(run.form->isVisible());
    QVERIFY(run.form->close());
}

void TstMainWindow::newerDatabaseEndsProgram()
{
    TestLibrary lib;
    // The version is raised through the test's own connection before the window exists, so
    // start-up meets it as the state of the library.
    lib.database().exec("UPDATE Info SET Version = '1633';");
    writeIni(lib, {});
    Run run;
    run.start();
    QCOMPARE(run.form->startupResult(), TLesarieForm::StartupResult::ProgramEnded);
    // One entry with exit code 0: the program asked once to end, and as an ordinary end, not as a
    // failure. The request is only recorded, so the test goes on and can look at the message.
    QCOMPARE(run.endedWith, QList<int>{0});
    QCOMPARE(run.messages.shown().size(), 1);
    QVERIFY(run.messages.shown().first().text.startsWith("Wichtiger Hinweis:"));
    // The higher version must still stand there: a start that ends this way must not write its own
    // version over it.
    QCOMPARE(lib.database().scalar("SELECT Version FROM Info;").toString(), QStringLiteral("1633"));
}

// Both rows end in the same kind of box and differ in the reason. The text stops at the part the
// program controls; for the unreachable server the cause follows after the colon and is not
// compared.
void TstMainWindow::serverLibraryUnavailable_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("reason"); // %1: the database as messages name it
    QTest::newRow("database without a library")
        << true << "Die %1 enthält keine Bibliothek der Lesarie.";
    QTest::newRow("server not reachable")
        << false << "Die Verbindung zum Datenbankserver konnte nicht hergestellt werden (%1):";
}

// A server library that cannot be had ends the start-up with the database
// error box and the server's reason; no file is looked for, the window stays.
void TstMainWindow::serverLibraryUnavailable()
{
    QFETCH(bool, reachable);
    QFETCH(QString, reason);
    // Without a test server there is neither a host to name nor a place to create the database, so
    // the file run skips both rows.
    if (!TestLibrary::serverRun())
        QSKIP("about a library on a server");
    TestLibrary lib;
    ServerSettings server = lib.server();
    // A name of its own keeps the test away from the library that TestLibrary made. In the first
    // row a database of this name is created and left without tables; in the second none is
    // needed, as the connection itself fails.
    server.name += QStringLiteral("_leer");
    server.host = QStringLiteral("127.0.0.1");
    if (reachable) {
        execOnTestServer(QStringLiteral("CREATE DATABASE %1;").arg(server.name));
    } else {
        QTcpServer probe; // a port of 127.0.0.1 just given up, where nothing listens
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        // The port was free a moment ago, since the system handed it to the probe. After the close
        // below, a connection to it is refused at once instead of running into a timeout.
        server.port = probe.serverPort();
        probe.close();
    }
    QDir().mkpath(QFileInfo(lib.iniPath()).absolutePath());
    {
        QFile f(lib.iniPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The name and the user go into one arg() call, which fills %3 and %4 in a single pass, so
        // a percent sign within the name is not taken for the next placeholder. The surrounding
        // block closes the file before the program reads it.
        f.write(QStringLiteral("[Datenbank]\nArt=PostgreSQL\nServer=%1\nPort=%2\nName=%3\n"
                               "Benutzer=%4\n[Update]\nSteuerdatei=http://127.0.0.1:9/x.ini\n")
                    .arg(server.host)
                    .arg(server.port)
                    .arg(server.name, server.user)
                    .toUtf8());
    }
    Run run;
    run.start();
    QCOMPARE(run.form->startupResult(), TLesarieForm::StartupResult::CutShort);
    QCOMPARE(run.messages.shown().size(), 1);
    const QString text = run.messages.shown().first().text;
    QVERIFY2(text.startsWith("Datenbankfehler :\r\r" + reason.arg(server.describe())),
             qPrintable(text));
    QVERIFY(!run.form->lists().ADODataSet_Objekte->isOpen());
    QVERIFY(run.form->isVisible());
    QVERIFY(run.form->close());
    // The test created this database itself, so it also drops it. FORCE ends sessions that are
    // still connected, which would otherwise make the server refuse the drop; the Run still exists
    // at this point.
    if (reachable)
        execOnTestServer(QStringLiteral("DROP DATABASE %1 WITH (FORCE);").arg(server.name));
}

void TstMainWindow::compactionRequestedAtStart_data()
{
    QTest::addColumn<bool>("otherCopy");
    QTest::newRow("the only copy") << false;
    QTest::newRow("another copy has the library open") << true;
}

void TstMainWindow::compactionRequestedAtStart()
{
    QFETCH(bool, otherCopy);
    if (otherCopy && TestLibrary::serverRun())
        QSKIP("about the library's file");
    TestLibrary lib;
    lib.database().exec("INSERT INTO Personen (PersonenNr, Nachname) VALUES (1, 'Weiß');");
    // The test's own connection has to be gone first, otherwise the row "the only copy" would have
    // a second user of the file after all.
    lib.database().close();
    writeIni(lib, "[Einstellungen]\nDBcompress=1\n");
    std::unique_ptr<OtherCopy> other;
    if (otherCopy) {
        // Waiting for the answer "open" makes sure that the other copy really has the library
        // before the program starts. It is declared before the Run and so stays alive through the
        // whole of the program's life.
        other = std::make_unique<OtherCopy>(PROBE_FILE, lib.folder());
        QCOMPARE(other->answer(), QStringLiteral("open"));
    }
    // Taken before the start and compared only in the refused case, where the file must not have
    // been replaced by a compacted one.
    const qint64 size = QFileInfo(lib.dbPath()).size();
    Run run;
    run.start();
    QCOMPARE(run.form->startupResult(), TLesarieForm::StartupResult::Complete);
    if (otherCopy) {
        // Refused with the box of a failed compaction; start-up goes on with
        // the file as it was, and the other copy with it.
        QCOMPARE(run.messages.shown().size(), 1);
        QCOMPARE(run.messages.shown().first().caption,
                 QStringLiteral("Die Lesarie - Datenbank komprimieren"));
        QVERIFY(run.messages.shown().first().text.startsWith("Fehler: Die Datenbank '"));
        QCOMPARE(QFileInfo(lib.dbPath()).size(), size);
        QCOMPARE(other->write(), QStringLiteral("ok"));
    } else {
        QVERIFY(run.messages.shown().isEmpty());
    }
    // The request is used up whether the compaction worked or was refused, so the next start does
    // not try it again by itself.
    QCOMPARE(readKey(ini(lib), IniKeys::DBcompress), false);
    // The compacted copy is written under this name in the library's folder; none may be left
    // over, neither after success nor after a refusal.
    QVERIFY(!QFileInfo::exists(lib.path("temp.mdb")));
    QCOMPARE(run.form->lists().ADODataSet_Personen->recordCount(), 1);
}

// "Datenbank komprimieren" says the request is stored only when it is.
void TstMainWindow::compactionRequestNotStored_data()
{
    // The second column gives the beginning of the message, with "@" for the settings file's path.
    // In the row "INI folder gone" it ends before the system's own reason, whose wording is not
    // compared.
    QTest::addColumn<QString>("ini"); // "file", "gone" (its folder), "folder" (in its place)
    QTest::addColumn<QString>("message");

    QTest::newRow("stored") << "file"
                            << "Die Datenbank wird beim nächsten Programmstart zur Komprimierung "
                               "vorgemerkt";
    QTest::newRow("INI folder gone")
        << "gone"
        << "Die Datenbank kann nicht zur Komprimierung vorgemerkt werden.\r\nDie "
           "Einstellungsdatei '@' kann nicht geschrieben werden: ";
    QTest::newRow("a folder in the INI file's place")
        << "folder"
        << "Die Datenbank kann nicht zur Komprimierung vorgemerkt werden.\r\nDie "
           "Einstellungsdatei '@' kann nicht gelesen werden: Sie ist ein Ordner.";
}

void TstMainWindow::compactionRequestNotStored()
{
    QFETCH(QString, ini);
    QFETCH(QString, message);
    TestLibrary lib;
    writeIni(lib, {});
    Run run;
    // The start comes first, with a good file. Only then is the path or the file spoiled, so the
    // failure hits the storing of the request and not the reading of the settings.
    run.start();
    QString path = lib.iniPath();
    if (ini == "gone") {
        path = lib.path("fehlt/Lesarie.ini");
        AppState::setIniFilePath(path);
    } else if (ini == "folder") {
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path));
    }
    run.pages()->setCurrentIndex(TLesarieForm::PageEinstellungen);
    QTest::mouseClick(run.find<QPushButton>("btnEinstellungenDBReorg"), Qt::LeftButton);
    // Put back before the first check, because a failing check leaves the function at once and
    // would leave the global path pointing into the missing folder for the tests that follow.
    AppState::setIniFilePath(lib.iniPath());

    QCOMPARE(run.messages.shown().size(), 1);
    const QString shown = run.messages.shown().first().text;
    QVERIFY2(shown.startsWith(message.replace("@", QDir::toNativeSeparators(path))),
             qPrintable(shown));
    // In the failing rows no file may have appeared: for "gone" the path must still be absent, for
    // "folder" it must still be a folder. isFile() is false for both.
    if (ini == "file")
        QCOMPARE(readKey(IniDocument::load(path), IniKeys::DBcompress), true);
    else
        QVERIFY(!QFileInfo(path).isFile());
}

// Settings the user may not read are said so; the run works with the
// defaults and leaves the file as it is.
void TstMainWindow::unreadableSettings()
{
    if (!OtherUser::available())
        QSKIP("needs root and setpriv to run the program as another user");
    QTemporaryDir dir;
    const QString appData = dir.filePath("appdata");
    const QString iniFile = appData + "/DieLesarie/lesarie-probe.ini";
    QDir().mkpath(QFileInfo(iniFile).absolutePath());
    const QByteArray settings = "[Einstellungen]\nBuchungsmodus=0\n";
    {
        QFile f(iniFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(settings);
    }
    // The file stays root's with mode 0600 and is left out of the chown below, while both folders
    // go to the other user. He can reach the file and see that it is there, but not read it.
    QCOMPARE(::chmod(QFile::encodeName(iniFile).constData(), 0600), 0);
    for (const QString& p : QStringList{appData, appData + "/DieLesarie"})
        QCOMPARE(::chown(QFile::encodeName(p).constData(), OtherUser::Uid, OtherUser::Gid), 0);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The program run by the probe gets its settings path from these variables, which is why the
    // file lies under appdata/DieLesarie. The offscreen platform lets it build its window without
    // a display.
    env.insert("APPDATA", appData);
    env.insert("HOME", appData);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const OtherUser::Result r = OtherUser::run(PROBE_FILE, {"start"}, env, dir.filePath("bin"));
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.err));
    const QString first = r.out.section('\n', 0, 0);
    QVERIFY2(first.startsWith("message: Die Einstellungsdatei '" + iniFile +
                              "' kann nicht gelesen werden: "),
             qPrintable(r.out));
    // Backslashes are doubled because the probe prints line breaks as the characters \r\n. A
    // message therefore takes one line of output, and the first line holds all of it.
    QVERIFY2(first.endsWith("\\r\\nDas Programm arbeitet mit den Grundeinstellungen und "
                            "verändert die Datei nicht."),
             qPrintable(first));
    // The test itself runs as root, so it can read the file back in spite of its mode, and
    // compares every byte.
    QFile f(iniFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), settings);
}

// A library the user may not change opens for reading, and says so once.
void TstMainWindow::readOnlyLibrary_data()
{
    // The library belongs to root, so the last digit of each mode counts for the other user. 0644
    // denies him writing the file. 0666 in a folder of 0755 lets him write the file but not create
    // one beside it, which SQLite needs for its journal, so this counts as read-only too.
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<QString>("reason"); // "file", "folder" or "" (writable)

    QTest::newRow("file the user may not write") << 0644 << 0777 << "file";
    QTest::newRow("folder the user may not write") << 0666 << 0755 << "folder";
    QTest::newRow("writable") << 0666 << 0777 << "";
}

void TstMainWindow::readOnlyLibrary()
{
    QFETCH(int, fileMode);
    QFETCH(int, folderMode);
    QFETCH(QString, reason);
    if (!OtherUser::available())
        QSKIP("needs root and setpriv to run the program as another user");
    if (TestLibrary::serverRun())
        QSKIP("about the rights on the library's file");

    // The library is root's; the program runs as another user, with settings
    // of his own.
    TestLibrary lib;
    QTemporaryDir dir;
    const QString appData = dir.filePath("appdata");
    const QString iniFile = appData + "/DieLesarie/lesarie-probe.ini";
    QDir().mkpath(QFileInfo(iniFile).absolutePath());
    {
        QFile f(iniFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(("[Datenbank]\nPfad=" + lib.folder() + "\n").toUtf8());
    }
    // Unlike in unreadableSettings the settings file changes hands as well: here the user must be
    // able to read and write it, so that only the library is in question.
    for (const QString& p : QStringList{appData, appData + "/DieLesarie", iniFile})
        QCOMPARE(::chown(QFile::encodeName(p).constData(), OtherUser::Uid, OtherUser::Gid), 0);
    OtherUser::openUpTo(lib.dbPath());
    // The row's modes are set after openUpTo, so they are what holds for the file and its folder
    // when the program starts.
    QCOMPARE(::chmod(QFile::encodeName(lib.dbPath()).constData(), mode_t(fileMode)), 0);
    QCOMPARE(::chmod(QFile::encodeName(lib.folder()).constData(), mode_t(folderMode)), 0);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", appData);
    env.insert("HOME", appData);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const OtherUser::Result r = OtherUser::run(PROBE_FILE, {"start"}, env, dir.filePath("bin"));
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.err));

    QStringList expected;
    if (!reason.isEmpty()) {
        const QString what =
            reason == "file"
                ? QString("Die Datei '" + lib.dbPath() + "' darf nicht beschrieben werden.")
                : QString("Der Ordner '" + QFileInfo(lib.dbPath()).absolutePath() +
                          "' darf nicht beschrieben werden.");
        expected << "message: Die Datenbank ist schreibgeschützt und wird nur zum Lesen "
                    "geöffnet:\\r\\n" +
                        what +
                        "\\r\\n\\r\\nBücher und Personen können angesehen und gesucht "
                        "werden. Ausleihen, Rückgaben, Verlängerungen und jede Änderung sind erst "
                        "möglich, wenn die Datenbank beschrieben werden darf.";
    }
    expected << "startup: 1" << QStringLiteral("modifiable: %1").arg(reason.isEmpty() ? 1 : 0);
    // The whole output is compared, not just searched. That proves the message comes exactly once
    // where the library is read-only and not at all where it is writable, where just the lines
    // "startup: 1" and "modifiable: 1" remain.
    QCOMPARE(r.out.trimmed().split('\n'), expected);
}

// A label that shows a value is read as its caption and the value.
void TstMainWindow::valueLabelsReadTheirValue_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("name"); // "@" stands for the label's text

    const int reports = TLesarieForm::PageAuswertungen;
    QTest::newRow("books") << reports << "lblAuswertungenStatusAnzahl_Inhalt"
                           << "Anzahl Bücher: 2";
    QTest::newRow("persons") << reports << "lblAuswertungenStatusPersonenzahl_Inhalt"
                             << "Anzahl Personen: 1";
    QTest::newRow("lent") << reports << "lblAuswertungenStatusAusleihzahl_Inhalt"
                          << "Bücher ausgeliehen: 1";
    QTest::newRow("lent today") << reports << "lblAuswertungenStatusAusleihzahlHeute_Inhalt"
                                << "Heute ausgeliehen: 1";
    QTest::newRow("data state") << int(TLesarieForm::PageBuecher) << "RzDBStateStatus1"
                                << "Datenzustand: Anzeigen";
    // The text of this pane depends on the computer, so the expected name is taken from the label
    // itself during the test.
    QTest::newRow("host") << reports << "RzStatusPane1"
                          << "@";
}

void TstMainWindow::valueLabelsReadTheirValue()
{
    QFETCH(int, page);
    QFETCH(QString, label);
    QFETCH(QString, name);
    TestLibrary lib;
    // Gives the numbers in the rows: two books, of which the second has Ausleihstatus 1, then one
    // person and one loan dated today. The loan refers to the second book by ObjektID 2.
    lib.database().exec("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand, Ausleihstatus) "
                        "VALUES ('1', 'a', 1, 1, 0), ('2', 'b', 1, 1, 1);");
    lib.database().exec("INSERT INTO Personen (PersonenNr, Nachname) VALUES (1, 'Jäger');");
    lib.database().exec("INSERT INTO Transaktionen (ObjektID, PersonenID, TransaktDatum) VALUES "
                        "(2, 1, ?);",
                        {QDate::currentDate()});
    writeIni(lib, {});
    Run run;
    run.start();
    // The counters are filled when the reports page is visited, so the page has to be chosen
    // before the label is read.
    run.pages()->setCurrentIndex(page);
    auto* shown = run.find<QLabel>(label.toLatin1().constData());
    // The pane sets its parts apart with several spaces, as in "   IP: ". simplified() reduces
    // each run to one space, the form the accessible name must have.
    if (name == "@")
        name = shown->text().simplified();
    QVERIFY(!name.isEmpty());
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(shown);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), name);
}

// Only the desk that is offered is a page tab for assistive technology, and
// what it is told about the tabs names them as it counts them.
// A screen reader that runs from the start asks for the labels and the tab
// bar while the window is built, before they are marked.
void TstMainWindow::accessibleBeforeMarking()
{
    // Qt keeps the interface it made for an object and returns it at the next query. Asking before
    // mark() therefore puts an ordinary one in place, and marking has to take effect all the same.
    QLabel label(QStringLiteral("12"));
    QVERIFY(QAccessible::queryAccessibleInterface(&label));
    // The caption is given as it stands on the form, with its dots. The name read out drops the
    // dots and the space before them and puts a colon there: "Anzahl Bücher ......" with the text
    // "12" becomes "Anzahl Bücher: 12".
    ValueLabel::mark(&label, QStringLiteral("Anzahl Bücher ......"));
    QCOMPARE(QAccessible::queryAccessibleInterface(&label)->text(QAccessible::Name),
             QStringLiteral("Anzahl Bücher: 12"));

    QTabWidget pages;
    for (const char* caption : {"A", "B", "C"})
        pages.addTab(new QWidget, QString::fromLatin1(caption));
    pages.setTabVisible(0, false);
    // The same order for the tab bar: its interface exists before install(). Afterwards only B and
    // C may be listed, as A was hidden.
    QVERIFY(QAccessible::queryAccessibleInterface(pages.tabBar()));
    AccessibleTabBar::install(pages.tabBar());
    QCOMPARE(pageTabNames(pages.tabBar()), (QStringList{"B", "C"}));
}

void TstMainWindow::hiddenDeskTabIsNoPageTab_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("Referenz über Person") << 0;
    QTest::newRow("Referenz über Buch-Nr.") << 1;
}

void TstMainWindow::hiddenDeskTabIsNoPageTab()
{
    QFETCH(int, mode);
    TestLibrary lib;
    writeIni(lib, QStringLiteral("[Einstellungen]\nBuchungsmodus=%1\n").arg(mode));
    Run run;
    run.start();
    QTabBar* bar = run.pages()->tabBar();
    // Five names for both modes, though the page control holds one more: both desks carry the same
    // caption, and just one of them is shown.
    const QStringList tabs = {"Ausleihen + Rückgabe", "Personen", "Bücher", "Auswertungen",
                              "Einstellungen"};
    QCOMPARE(pageTabNames(bar), tabs);

    // Choosing "Personen": Qt tells of the tab by its index among all tabs
    // (the offscreen platform sends nothing, so the test hands the events
    // over as Qt would); assistive technology hears of the shown tab.
    run.pages()->setCurrentIndex(TLesarieForm::PageLeser);
    // installUpdateHandler returns the handler in force, so setting null and putting the result
    // back is the way to get hold of it. The recorder does not sort out hidden tabs, so the checks
    // below can hold only if this handler stands in front of it and passes the events on.
    const QAccessible::UpdateHandler handler = QAccessible::installUpdateHandler(nullptr);
    QAccessible::installUpdateHandler(handler);
    g_tabEvents.clear();
    for (QAccessible::Event type : {QAccessible::Focus, QAccessible::Selection}) {
        QAccessibleEvent event(bar, type);
        // The number counts the hidden desk too. As that tab stands before "Personen", the child
        // that assistive technology is told must be one lower.
        event.setChild(TLesarieForm::PageLeser);
        handler(&event);
        QAccessibleEvent hidden(bar, type);
        // The desk not on offer in this mode. An event about it has no shown tab to name and must
        // not reach the recorder.
        hidden.setChild(mode == 0 ? TLesarieForm::PageAusleihen2 : TLesarieForm::PageAusleihen);
        handler(&hidden);
    }
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(bar);
    // Four events went in, two kinds for each of two tabs; the two about "Personen" come through.
    QCOMPARE(g_tabEvents.size(), 2); // none about the hidden tab
    for (const TabEvent& e : std::as_const(g_tabEvents))
        QCOMPARE(iface->child(e.child)->text(QAccessible::Name), QStringLiteral("Personen"));
    QVERIFY(iface->child(1)->state().selected);

    // The page tab's own action chooses its page; the other desk is shown.
    auto* books = iface->child(2)->actionInterface();
    QVERIFY(books);
    books->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(run.pages()->currentIndex(), int(TLesarieForm::PageBuecher));
    // 1 - mode turns 0 into 1 and 1 into 0. The other desk takes the place of the hidden one and
    // comes to the front, so the names stay the same and child 0 is now the selected tab.
    run.form->settingsTab()->setBookingModeIndex(1 - mode);
    QCOMPARE(pageTabNames(bar), tabs);
    QCOMPARE(run.pages()->currentIndex(),
             mode == 0 ? int(TLesarieForm::PageAusleihen2) : int(TLesarieForm::PageAusleihen));
    QVERIFY(iface->child(0)->state().selected);
}

void TstMainWindow::sortStateAtStart()
{
    TestLibrary lib;
    lib.database().exec("INSERT INTO Objekte (Buchnummer, Untertitel, Genre, Zustand) VALUES "
                        "('1', 'Apfel', 1, 1), ('2', NULL, 1, 1), ('3', 'birne', 1, 1), "
                        "('4', 'Äpfel', 1, 1), ('5', 'Zwiebel', 1, 1);");
    // Three cases in one file: a valid column in descending order, a column number the grid does
    // not have, and a valid column without a stored direction, which must come out ascending.
    writeIni(lib, "[DBGridBuecherSort]\nSortColumn=3\nSortOrderDes=1\n"
                  "[DBGridPersonenSort]\nSortColumn=99\n"
                  "[DBGridAutoPersonen]\nSortColumn=3\n");
    Run run;
    run.start();
    LibraryLists& lists = run.form->lists();
    // SQLite takes Null as smaller than any value, so it comes last in descending order by itself.
    // PostgreSQL would put it first there, hence the explicit NULLS LAST for the server.
    QVERIFY(lists.ADODataSet_Objekte->statement().endsWith(
        lib.onServer() ? " ORDER BY Untertitel COLLATE NOCASE_DE DESC NULLS LAST, ObjektID;"
                       : " ORDER BY Untertitel COLLATE NOCASE_DE DESC, ObjektID;"));
    // Umlauts beside their base letters, case aside, Null last: alike on both.
    QStringList subtitles;
    DataSet* books = lists.ADODataSet_Objekte;
    for (int row = 0; row < books->recordCount(); ++row)
        subtitles << books->displayText(row, books->fieldIndex("Untertitel"));
    // The books 5, 3, 4, 1, 2. "birne" stands between Z and A although it is written small, and
    // "Äpfel" comes before "Apfel" because the umlaut decides only where the base letters are
    // equal, and then sorts after the plain letter, here reversed. The book without a subtitle
    // ends the list as empty text.
    QCOMPARE(subtitles, (QStringList{"Zwiebel", "birne", "Äpfel", "Apfel", ""}));
    // A column the grid does not have: the design-time statement, unsorted.
    QVERIFY(lists.ADODataSet_Personen->statement().endsWith("from PERSONEN;"));
    // The state falls back to column 1 although the statement has no ORDER BY, so the 99 from the
    // file does not live on in the program.
    QCOMPARE(lists.sortable(lists.ADODataSet_Personen).state.column, 1);
    QVERIFY(lists.ADODataSet_AutoPersonenAnzeigen->statement().endsWith(
        lib.onServer() ? " ORDER BY Nachname COLLATE NOCASE_DE NULLS FIRST, PersonenID;"
                       : " ORDER BY Nachname COLLATE NOCASE_DE, PersonenID;"));
}

void TstMainWindow::statusCounters()
{
    TestLibrary lib;
    Database& db = lib.database();
    // Genre 77 has no row of its own, so book 3 drops out of the list but not out of the count: 3
    // on the label against 2 in the list.
    db.exec("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand, Ausleihstatus) VALUES "
            "('1', 'a', 1, 1, 0), ('2', 'b', 1, 1, 1), ('3', 'c', 77, 1, 0);");
    db.exec("INSERT INTO Personen (PersonenNr, Nachname) VALUES (1, 'Jäger'), (2, 'Roth');");
    // Book 2 is lent today and has Ausleihstatus 1; book 1 was lent three days ago and has status
    // 0. The number lent is therefore 1, though there are two loans, and only one of them is from
    // today.
    db.exec("INSERT INTO Transaktionen (ObjektID, PersonenID, TransaktDatum) VALUES "
            "(2, 1, ?), (1, 2, ?);",
            {QDate::currentDate(), QDate::currentDate().addDays(-3)});
    writeIni(lib, {});
    Run run;
    run.start();
    // Looks the label up and reads it at each call, so the same name can be asked again after the
    // data or the page has changed.
    auto value = [&](const char* name) { return run.find<QLabel>(name)->text(); };
    // Still "0" although the library has books: the counting waits until the reports page is
    // opened.
    QCOMPARE(value("lblAuswertungenStatusAnzahl_Inhalt"), QStringLiteral("0"));
    run.pages()->setCurrentIndex(TLesarieForm::PageAuswertungen);
    // A book without its genre row is counted though no list shows it.
    QCOMPARE(value("lblAuswertungenStatusAnzahl_Inhalt"), QStringLiteral("3"));
    QCOMPARE(value("lblAuswertungenStatusPersonenzahl_Inhalt"), QStringLiteral("2"));
    QCOMPARE(value("lblAuswertungenStatusAusleihzahl_Inhalt"), QStringLiteral("1"));
    QCOMPARE(value("lblAuswertungenStatusAusleihzahlHeute_Inhalt"), QStringLiteral("1"));
    QCOMPARE(run.form->lists().ADODataSet_Objekte->recordCount(), 2);

    // A loan booked in between counts on the next visit.
    db.exec("UPDATE Objekte SET Ausleihstatus = 1 WHERE Buchnummer = '1';");
    db.exec("INSERT INTO Transaktionen (ObjektID, PersonenID, TransaktDatum) VALUES (1, 2, ?);",
            {QDate::currentDate()});
    // The page is left and chosen again, because choosing the page that is already current would
    // cause no change and so no new count. Now books 1 and 2 are lent and two loans carry today's
    // date.
    run.pages()->setCurrentIndex(TLesarieForm::PageBuecher);
    run.pages()->setCurrentIndex(TLesarieForm::PageAuswertungen);
    QCOMPARE(value("lblAuswertungenStatusAusleihzahl_Inhalt"), QStringLiteral("2"));
    QCOMPARE(value("lblAuswertungenStatusAusleihzahlHeute_Inhalt"), QStringLiteral("2"));
    QVERIFY(run.messages.shown().isEmpty());
}

void TstMainWindow::dataStatePane()
{
    TestLibrary lib;
    writeIni(lib, {});
    Run run;
    run.start();
    auto* pane = run.find<QLabel>("RzDBStateStatus1");
    run.pages()->setCurrentIndex(TLesarieForm::PageBuecher);
    // isVisibleTo() asks whether the pane would be seen if the window were shown, so the answer
    // does not depend on the state of the window itself.
    QVERIFY(pane->isVisibleTo(run.form.get()));
    QCOMPARE(pane->text(), QStringLiteral("Anzeigen"));
    run.form->lists().ADODataSet_Objekte->append();
    QCOMPARE(pane->text(), QStringLiteral("Einfügen"));
    // The insert is cancelled before the page changes, so no unfinished record takes part in the
    // steps that follow.
    run.form->lists().ADODataSet_Objekte->cancel();
    QCOMPARE(pane->text(), QStringLiteral("Anzeigen"));
    run.pages()->setCurrentIndex(TLesarieForm::PageAuswertungen);
    QVERIFY(!pane->isVisibleTo(run.form.get()));
    run.pages()->setCurrentIndex(TLesarieForm::PageLeser);
    QVERIFY(pane->isVisibleTo(run.form.get()));
    // On the persons page the pane follows the persons list. Closing that list must show there at
    // once, though the books list is still open.
    run.form->lists().ADODataSet_Personen->close();
    QCOMPARE(pane->text(), QStringLiteral("Inaktive Datenverbindung"));
}

void TstMainWindow::columnLayoutSurvivesRestart()
{
    TestLibrary lib;
    writeIni(lib, {});
    // Kept outside the block, because the second run compares its first column with the one the
    // first run moved there.
    int movedLogical = -1;
    {
        Run run;
        run.start();
        auto* grid = run.find<QTableView>("DBGridBuecher");
        QHeaderView* h = grid->horizontalHeader();
        h->resizeSection(2, 231);
        // Moves by place on the screen, from the fifth place to the first, whereas resizeSection
        // above goes by the column's own number. logicalIndex(0) then tells which column now
        // stands first.
        h->moveSection(4, 0);
        movedLogical = h->logicalIndex(0);
        run.form->move(44, 55);
        run.form->resize(1000, 800);
        // The layout is written at closing, so the file is read only after this.
        run.form->close();
    }
    const IniDocument saved = ini(lib);
    // The keys for widths count from 1: column 2 of the header is Col3. The keys for places start
    // at 0, as Pos0 shows.
    QCOMPARE(saved.readInteger("ObjSpalten", "Col3", -1), 231);
    QVERIFY(saved.hasKey("ObjSpalten", "Pos0"));
    QCOMPARE(readKey(saved, IniKeys::Xpos), 44);
    QCOMPARE(readKey(saved, IniKeys::Breite), 1000);

    Run again;
    again.start();
    auto* grid = again.find<QTableView>("DBGridBuecher");
    QCOMPARE(grid->horizontalHeader()->sectionSize(2), 231);
    QCOMPARE(grid->horizontalHeader()->logicalIndex(0), movedLogical);
    QCOMPARE(again.form->pos(), QPoint(44, 55));
    QCOMPARE(again.form->size(), QSize(1000, 800));
    // A reopened list keeps the layout.
    again.form->lists().ADODataSet_Objekte->refresh();
    QCOMPARE(grid->horizontalHeader()->sectionSize(2), 231);
}

// Without a stored layout every column shows its title (with the room of the
// sort indicator) and its dates and book numbers uncut, measured in the
// grid's own font; a stored width still wins, even a narrow one.
void TstMainWindow::gridColumnsShowTitlesAndValues_data()
{
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QString>("stored");   // INI lines of the run
    // Counts from 0, while the INI key counts from 1: Col1 belongs to view column 0. The value -1
    // matches no column, so in those rows each column is measured.
    QTest::addColumn<int>("storedColumn"); // view column with a stored width, or -1
    QTest::newRow("books") << "DBGridBuecher"
                           << "" << -1;
    QTest::newRow("books, stored narrow width") << "DBGridBuecher"
                                                << "[ObjSpalten]\nCol1=30\n"
                                                << 0;
    QTest::newRow("persons") << "DbGridPersonen"
                             << "" << -1;
    QTest::newRow("desk persons") << "dbgridBetriebPersonen"
                                  << "" << -1;
    QTest::newRow("desk books") << "dbgridBetriebAusleihen"
                                << "" << -1;
    QTest::newRow("book-number desk persons") << "dbGridAutoPersonen"
                                              << "" << -1;
}

void TstMainWindow::gridColumnsShowTitlesAndValues()
{
    QFETCH(QString, grid);
    QFETCH(QString, stored);
    QFETCH(int, storedColumn);
    TestLibrary lib;
    Database& db = lib.database();
    // Long book numbers and full dates, so that a column sized by its title alone might be too
    // narrow. The dates are stored as 2026-12-01 and shown as 01.12.2026.
    db.exec("INSERT INTO Objekte (Buchnummer, Titel, Verfasser, Genre, Zustand, Ausleihstatus, "
            "Erfassungsdatum) VALUES ('2019001234', 'Sommer', 'Ost, Ida', 1, 1, 0, '2026-12-01'), "
            "('K-2021-017', 'Winter', 'Roth, Max', 1, 1, 0, '2026-11-28');");
    db.exec("INSERT INTO Personen (PersonenNr, Vorname, Nachname, Aenderungsdatum) "
            "VALUES (1, 'Ida', 'Ost', '2026-12-01');");
    writeIni(lib, stored);
    Run run;
    run.start();
    auto* view = run.find<QTableView>(qPrintable(grid));
    const QHeaderView* h = view->horizontalHeader();
    const QAbstractItemModel* m = view->model();
    // Without columns or rows the loops below would check nothing and the test would pass.
    QVERIFY(m->columnCount() > 0 && m->rowCount() > 0);
    const QRegularExpression date(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4}$"));
    // The text margins of a cell, as the grid's style lays them out.
    const int margins =
        2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    for (int c = 0; c < m->columnCount(); ++c) {
        const QString title = m->headerData(c, Qt::Horizontal).toString();
        const int width = h->sectionSize(c);
        if (c == storedColumn) {
            // Exactly 30, although the title needs more: the automatic width must not widen a
            // column whose width is stored.
            QCOMPARE(width, 30);
            continue;
        }
        QVERIFY2(width >= h->sectionSizeHint(c), qPrintable(title));
        for (int r = 0; r < m->rowCount(); ++r) {
            const QString cell = m->index(r, c).data().toString();
            // Other texts, such as titles of books, may be cut and are not measured. Dates are
            // recognised by their form, so this works for each grid whatever its date columns are
            // called.
            if (!date.match(cell).hasMatch() && title != QLatin1String("Buchnummer"))
                continue;
            QVERIFY2(view->fontMetrics().horizontalAdvance(cell) + margins <= width,
                     qPrintable(title + ": " + cell));
        }
    }
}

void TstMainWindow::settingsWrites()
{
    TestLibrary lib;
    writeIni(lib, {});
    Run run;
    run.start();
    run.pages()->setCurrentIndex(TLesarieForm::PageEinstellungen);
    auto* box = run.find<QCheckBox>("cbDatensicherungErfragen");
    // Passing over the box changes nothing; a change is stored.
    box->setFocus();
    // The key itself must be absent, not merely false, since a stored default would also read as
    // false.
    QVERIFY(!ini(lib).hasKey("Einstellungen", "DatensicherungErfragen"));
    QTest::keyClick(box, Qt::Key_Space);
    // The space key checks the box and the click below clears it again, so both values are seen in
    // the file.
    QCOMPARE(readKey(ini(lib), IniKeys::DatensicherungErfragen), true);
    // On the box itself, not on the empty width of its row.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    QCOMPARE(readKey(ini(lib), IniKeys::DatensicherungErfragen), false);

    // A length typed into its box is stored once it is confirmed.
    auto* length = run.find<QSpinBox>("SpinEdtAutoBuchnummerLaenge");
    length->setFocus();
    // With the old 6 selected the typed 5 replaces it; otherwise the digits would stand side by
    // side.
    length->selectAll();
    typeText(length, "5");
    // Nothing is stored while typing, so a half-typed number never gets into the file. Return
    // confirms it.
    QVERIFY(!ini(lib).hasKey("Einstellungen", "AutoBuchnummerLaenge"));
    QTest::keyClick(length, Qt::Key_Return);
    QCOMPARE(readKey(ini(lib), IniKeys::AutoBuchnummerLaenge), 5);

    auto* reorg = run.find<QPushButton>("btnEinstellungenDBReorg");
    QTest::mouseClick(reorg, Qt::LeftButton);
    // A second click neither withdraws the request nor stays silent: the key remains true and the
    // same message comes again, which gives the two equal texts.
    QTest::mouseClick(reorg, Qt::LeftButton);
    QCOMPARE(readKey(ini(lib), IniKeys::DBcompress), true);
    QCOMPARE(run.messages.texts(),
             QStringList(2, "Die Datenbank wird beim nächsten Programmstart zur Komprimierung vorgemerkt"));
    // A server library has no file to compact: the hint says what the button
    // does there.
    QVERIFY(reorg->toolTip().startsWith(lib.onServer()
                                            ? "Die Bibliothek liegt auf einem Datenbankserver.\n"
                                            : "Sollte die Lesarie-Datenbank (Lesarie_DB.mdb)\neinmal"));
}

void TstMainWindow::shutdown_data()
{
    QTest::addColumn<bool>("restart");
    QTest::addColumn<bool>("startWorks");
    QTest::addColumn<bool>("backupBox");
    // Counts attempts, not successes, which is why the row "restart fails" also expects 1.
    QTest::addColumn<int>("started");
    QTest::addColumn<int>("backupOffered");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("plain") << false << true << false << 0 << 0 << QStringList{};
    QTest::newRow("backup offered") << false << true << true << 0 << 1 << QStringList{};
    // The backup box is checked here as well, yet no backup is offered: a requested restart takes
    // precedence over the question.
    QTest::newRow("restart, no backup") << true << true << true << 1 << 0 << QStringList{};
    QTest::newRow("restart fails")
        << true << false << false << 1 << 0
        << QStringList{"Lesarieprogramm kann wegen Fehler nicht automatisch neu gestartet werden. "
                       "Bitte selber neu aufrufen"};
}

void TstMainWindow::shutdown()
{
    QFETCH(bool, restart);
    QFETCH(bool, startWorks);
    QFETCH(bool, backupBox);
    QFETCH(int, started);
    QFETCH(int, backupOffered);
    QFETCH(QStringList, messages);
    TestLibrary lib;
    writeIni(lib, backupBox ? "[Einstellungen]\nDatensicherungErfragen=1\n" : "");
    Run run;
    run.start();
    int offered = 0;
    // The signal stands for the offer of a backup. It is counted during close() below, so it has
    // to be connected before.
    connect(run.form.get(), &TLesarieForm::backupRequested, this, [&] { ++offered; });
    run.shell.startSucceeds = startWorks;
    // A flag shared by the whole program. It is set only for this close() and cleared right after
    // it, before the checks, so a failure in one row cannot make the next one restart.
    AppState::setRestartRequested(restart);
    QVERIFY(run.form->close());
    AppState::setRestartRequested(false);
    QCOMPARE(run.shell.started.size(), started);
    if (started)
        QVERIFY(run.shell.started.first().startsWith(QCoreApplication::applicationFilePath()));
    QCOMPARE(offered, backupOffered);
    QCOMPARE(run.messages.texts(), messages);
    // The layout is written in every case.
    QVERIFY(ini(lib).hasKey("HauptfensterX", "Xpos"));
}

// Supplies main() with the application object that widgets need and runs the private slots in the
// order in which the class declares them.
QTEST_MAIN(TstMainWindow)
#include "tst_mainwindow.moc"
