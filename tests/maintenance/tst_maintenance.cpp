// Maintenance: backup and restore of the library, the update check, the
// version window, and how the program's windows reach them.

#include "AppState.h"
#include "BackupRestore.h"
#include "BackupSettingsGroup.h"
#include "Database.h"
#include "FormRun.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "LibraryBackup.h"
#include "LibraryTransfer.h"
#include "LoopbackHttpServer.h"
#include "MaintenanceWindows.h"
#include "ProgramWindows.h"
#include "Reachability.h"
#include "TLesarieDatensicherungDlg.h"
#include "TestLibrary.h"
#include "TfrmLesarieUpdate.h"
#include "TfrmLesarieVersionsinfo.h"
#include "UpdateControl.h"
#include "ValueLabel.h"
#include "VersionBlock.h"
#include "WebUpdate.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// main() compares argv[1] with this before it builds a QApplication, and
// backupIntoUnwritableFolder() passes it to a copy of this program. Both ends use the one
// constant, so a changed spelling cannot make the child run the whole test suite instead of one
// backup.
constexpr char ChildOption[] = "--backup-child";
constexpr char TextCopyDone[] = "Kopiervorgang beendet - Meldungen kontrollieren";
// Holds an umlaut in UTF-8, so it has to reach a QString through fromUtf8(); QLatin1String would
// turn the two bytes of "ü" into two characters and the comparison would fail.
constexpr char TextUpdateDone[] = "Die Updateprüfung ist abgeschlossen!";
// The blank at the end belongs to the expected text: updateCheck() compares with startsWith(), so
// a message without it does not match.
constexpr char TextDeclined[] = "Neue Version wurde vom Benutzer abgelehnt. ";
// Used twice, as a route of the loopback server and inside the address updateSection() writes to
// the INI file. The two must agree or the server answers the check with 404.
constexpr char ControlPath[] = "/update/lesarie-update.ini";

// ---------------------------------------------------------------- helpers

QStringList logLines(TLesarieDatensicherungDlg* dlg)
{
    // Splitting an empty text gives a list with one empty string, so the result has at least one
    // entry. The checks on the log address its lines by fixed index.
    return dlg->memoDatensicherung()->toPlainText().split(QLatin1Char('\n'));
}

// The titles of the library in use, on its file or its server.
QStringList titlesOf(Database& db)
{
    QStringList out;
    // Goes through the Database object, so it works for a library file and for a server alike;
    // titlesIn() reads files only. The sort by ObjektID gives a fixed order, which the comparisons
    // with literal lists need.
    QSqlQuery q = db.query(QStringLiteral("SELECT Titel FROM Objekte ORDER BY ObjektID;"));
    while (q.next())
        out << q.value(0).toString();
    return out;
}

// A backup of the library in use as the backup dialog writes it: a snapshot
// of the file, or of the server's tables in a library file.
bool backUp(Database& live, const QString& target)
{
    // The two kinds of library need different calls, but both hand back a result with an ok flag,
    // and only that flag is passed on. Tests that use this helper need a good backup as their
    // starting point and stop if it is false.
    if (live.onServer())
        return LibraryTransfer::backupServerToFile(live.server(), target).ok;
    return LibraryBackup::snapshotDatabase(live, target).ok;
}

// Reads a backup with plain SQLite instead of the program's own Database class, so the check does
// not lean on the code under test. A missing file, a file without the table and an empty table all
// give an empty list, which is why the callers look for a particular title and never for
// emptiness.
QStringList titlesIn(const QString& dbPath)
{
    QStringList out;
    sqlite3* db = nullptr;
    // Opened read-only so that a wrong path fails; the default open mode would create an empty
    // database there and leave a stray file in the backup folder.
    if (sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT Titel FROM Objekte ORDER BY ObjektID;", -1, &st,
                               nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        // If the statement could not be prepared, st is still null, and sqlite3_finalize() does
        // nothing with a null pointer. It has to run before the close, because sqlite3_close()
        // refuses while a statement is open.
        sqlite3_finalize(st);
    }
    // Reached after a failed open too: SQLite usually hands out a handle even then, and it must be
    // released. Closing a null handle does nothing.
    sqlite3_close(db);
    return out;
}

// Sets just these two columns and binds them as parameters, so a title may contain quotes. The
// remaining columns are left to the table's defaults.
void addBook(Database& db, const QString& number, const QString& title)
{
    db.exec(QStringLiteral("INSERT INTO Objekte (Buchnummer, Titel) VALUES (?, ?);"),
            {number, title});
}

// A file that cannot be opened reads as empty, just like a file without content. backupFaults()
// relies on empty bytes to mean that a case has no older backup.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first, then replaces the file whole. The file is closed when f goes
// out of scope on return, so callers can read the bytes back at once.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Files whose names end in ".unfertig" anywhere below `folder`.
QStringList unfinishedFiles(const QString& folder)
{
    QStringList out;
    // entryInfoList() does not descend, so only files directly in the folder are looked at.
    // QDir::Hidden is needed to see names that begin with a dot. The mark may stand anywhere in
    // the name, which also finds names with something after it.
    const QFileInfoList all = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo& fi : all)
        if (fi.fileName().contains(QLatin1String(".unfertig")))
            out << fi.fileName();
    return out;
}

// Zeroes the root page of an index, as a failing disk might: the file still
// opens, but its integrity check fails.
bool damageIndex(const QString& dbPath)
{
    // Works in two steps: SQLite tells where the root page of the index Objekte_Titel lies and how
    // large a page is, then the file is changed directly at that place. Since the table's own
    // pages stay intact, opening and reading the books still works and only an integrity check
    // notices.
    sqlite3* db = nullptr;
    int root = 0;
    int pageSize = 0;
    if (sqlite3_open(QFile::encodeName(dbPath).constData(), &db) != SQLITE_OK)
        return false;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'Objekte_Titel';", -1,
                       &st, nullptr);
    // Without such an index there is no row and root stays 0, which the range check further down
    // turns into a false return.
    if (sqlite3_step(st) == SQLITE_ROW)
        root = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "PRAGMA page_size;", -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW)
        pageSize = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    // The connection has to be gone before the file is changed behind SQLite's back.
    sqlite3_close(db);
    // Page 1 holds the file header and the schema. Zeroing it would leave a file that is no
    // database at all, which is a different case from a damaged one, so only roots from 2 upwards
    // are accepted.
    if (root < 2 || pageSize <= 0)
        return false;
    QFile f(dbPath);
    // Pages are counted from 1: with pages of 4096 bytes, root page 5 begins at 4 * 4096 = 16384.
    // ReadWrite is needed because WriteOnly alone would truncate the file on opening.
    if (!f.open(QIODevice::ReadWrite) || !f.seek(qint64(root - 1) * pageSize))
        return false;
    return f.write(QByteArray(pageSize, '\0')) == pageSize;
}

// A host behind a firewall that drops packets: a listening socket on
// 127.0.0.1 whose accept queue is full, so the kernel drops further
// connection attempts and a connect neither succeeds nor fails.
class DroppingHost
{
public:
    // Sets up the full queue in the constructor, so a test can use port() right away. If binding
    // or listening fails, the port stays 0 and no fillers are opened.
    DroppingHost()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The address was zeroed, so its port is 0 and the kernel picks a free one. getsockname()
        // writes the chosen port back into the same structure, where the fillers below use it as
        // their destination.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        // Linux lets one connection more than the backlog wait, so with a backlog of 0 a single
        // one fits and three attempts are more than enough to fill the queue. Nothing here ever
        // calls accept(), so no place becomes free again.
        for (int i = 0; i < 3; ++i) {
            // Non-blocking, because an attempt that finds the queue full would otherwise hold up
            // the constructor until the kernel gives up on it.
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            // Kept open for the life of the object and closed by the destructor, which owns these
            // descriptors together with the listening socket.
            m_fillers.push_back(c);
        }
        QTest::qWait(50); // let the kernel complete the handshakes that fit
    }
    ~DroppingHost()
    {
        for (int c : m_fillers)
            ::close(c);
        ::close(m_fd);
    }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
};

// A file-size limit for this process while it lives; writing beyond it fails
// with EFBIG instead of ending the process.
class FileSizeLimit
{
public:
    // The limit counts for the whole process, including anything the test framework writes to a
    // file. Keep the object's life as short as possible, as backupFaults() does around one click.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        // The default action of SIGXFSZ ends the process. It must be ignored before the limit is
        // lowered, so that a write past the limit returns an error the backup can report.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Starts from the old values so that the hard limit stays as it was. An unprivileged
        // process may raise its soft limit up to the hard one but cannot raise a lowered hard
        // limit again, and the destructor has to undo the change.
        rlimit r = m_old;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit()
    {
        // Undone in the opposite order of the constructor: first the limit, then the signal. The
        // other way round there would be a moment in which a large write could end the process.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// A small tmpfs, so the medium fills up for real. Needs the right to mount.
class SmallDisk
{
public:
    // Creates the mount point if needed and mounts over it. The size is given in the notation of
    // the tmpfs option, for example "64k" for 65536 bytes.
    explicit SmallDisk(const QString& where, const char* size) : m_where(where)
    {
        QDir().mkpath(where);
        const QByteArray options = QByteArray("size=") + size;
        // Mounting needs a privilege that an ordinary user lacks. Failure is only recorded here;
        // the caller must ask mounted() and skip, since otherwise it would write to the normal
        // disk, which does not fill up.
        m_mounted = ::mount("tmpfs", QFile::encodeName(where).constData(), "tmpfs", 0,
                            options.constData()) == 0;
    }
    ~SmallDisk()
    {
        // MNT_DETACH takes the mount out of the tree even if a file on it is still open, so the
        // folder around it can be removed afterwards. Without a successful mount there is nothing
        // to undo.
        if (m_mounted)
            ::umount2(QFile::encodeName(m_where).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    QString m_where;
    bool m_mounted = false;
};

// One run of the main window with the maintenance windows, pointed at the
// loopback server (or at a port on which nothing listens).
struct MaintenanceRun : FormRun
{
    TLesarieDatensicherungDlg* backup = nullptr;
    TfrmLesarieVersionsinfo* version = nullptr;
    TfrmLesarieUpdate* update = nullptr;

    // The base class has already built the form when this runs. The windows are created but
    // start() is left to the test, so it can attach signal spies or shorten time-outs before
    // start-up begins. The INI file has to be written before that.
    MaintenanceRun()
    {
        backup = MaintenanceWindows::createBackupDialog(*form);
        version = MaintenanceWindows::createVersionWindow(*form);
        update = MaintenanceWindows::createUpdateWindow(*form);
    }
};

// Fills in only the type and the body; the other fields keep their defaults. Tests that need a
// failing server set hang or truncate on the returned object before they register it as a route.
LoopbackHttpServer::Response answer(const QByteArray& contentType, const QByteArray& body)
{
    LoopbackHttpServer::Response r;
    r.contentType = contentType;
    r.body = body;
    return r;
}

// The hidden update window alone, with the two menu items it serves, on the
// INI file of a test library; for checks that need no main window.
struct UpdateDesk
{
    // These four members are declared before the window on purpose: members are destroyed in
    // reverse order, so the window, which was built with the messages, the shell and the addresses
    // of both actions, goes first.
    ScriptedMessages messages;
    ScriptedShell shell;
    QAction automatic;
    QAction now;
    std::unique_ptr<TfrmLesarieUpdate> window;

    explicit UpdateDesk(const TestLibrary& lib)
    {
        // The path is state of the whole process, not of this object. It is set before the window
        // is built, so a look at the path during construction already finds the test library's
        // file.
        AppState::setIniFilePath(lib.iniPath());
        automatic.setCheckable(true);
        automatic.setChecked(false);
        window = std::make_unique<TfrmLesarieUpdate>(Services{messages, shell}, &automatic, &now);
    }
};

// The [Update] section that points the update check at 127.0.0.1.
QString updateSection(quint16 port, bool automatic = false, const QString& host = {})
{
    return QStringLiteral("[Update]\nAutomatischepruefung=%1\nSteuerdatei=http://127.0.0.1:%2%3\n"
                          "Server=%4\n")
        .arg(automatic ? 1 : 0)
        .arg(port)
        .arg(QLatin1String(ControlPath))
        .arg(host.isEmpty() ? QStringLiteral("127.0.0.1:%1").arg(port) : host);
}

// The child of backupIntoUnwritableFolder(): one backup of `db` into `folder`
// as the user it was started as. Exit code 0 for a good backup, 3 otherwise;
// the reason goes to standard output.
int backupChild(int argc, char** argv)
{
    // Expects exactly program, option, database and folder. A 2 means the child could not even
    // begin; the parent counts it as an answer of the child, so it fails the test there and does
    // not lead to a skip.
    if (argc != 4)
        return 2;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[2], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[3]);
    // The folder comes first. If it cannot be made, r keeps that failure and the snapshot is not
    // tried, so the text printed is the reason about the folder; the second child run in
    // backupIntoUnwritableFolder() expects just this.
    LibraryBackup::Result r = LibraryBackup::makeFolder(folder);
    if (r.ok)
        r = LibraryBackup::snapshotDatabase(db, folder + QStringLiteral("/Lesarie_DB.mdb"));
    sqlite3_close(db);
    // Printed without a line break, because the parent compares the whole output with the expected
    // sentence. On success the exit code alone counts.
    std::fputs(r.reason.toUtf8().constData(), stdout);
    return r.ok ? 0 : 3;
}

} // namespace

class tst_Maintenance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Backup dialog.
    void backupDialogFirstShow();
    void backupCopiesLibraryInUse();
    // QtTest pairs a slot ending in _data with the slot of the same name without it: the first
    // builds a table, and the second is called once for each row, with fresh local objects every
    // time. The names must therefore be changed together.
    void backupFaults_data();
    void backupFaults();
    void backupIntoUnwritableFolder();
    void backupOfDamagedLibraryIsNotGood();
    void copiesKeepTheSourceMode_data();
    void copiesKeepTheSourceMode();
    // Restore.
    void restoreRoundTrip();
    void restoreRefuses_data();
    void restoreRefuses();
    void restoreDeclinedChangesNothing();
    // Update check.
    void controlFile_data();
    void controlFile();
    void versionOrder_data();
    void versionOrder();
    void updateCheck_data();
    void updateCheck();
    void updateTimerFollowsMenu();
    void reachability_data();
    void reachability();
    // Version window and the program's wiring.
    void versionWindow_data();
    void versionWindow();
    void programMenusAndClosing();
};

// ------------------------------------------------------------ backup dialog

void tst_Maintenance::backupDialogFirstShow()
{
    // The same order is used in the tests below: the library, its INI file, then the windows. The
    // library is declared first so that it is destroyed last, after the windows that use it.
    TestLibrary lib;
    writeIni(lib);
    MaintenanceRun run;
    QVERIFY(run.start());
    TLesarieDatensicherungDlg* dlg = run.backup;
    dlg->show();
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Datensicherung"));
    QCOMPARE(dlg->height(), 250);
    // No backup folder is stored yet, so the field is empty and copying is disabled. Typing and
    // clearing below show that the button follows the field's content.
    QCOMPARE(dlg->btnEdtDatensicherungsPfad()->text(), QString());
    QCOMPARE(dlg->OKBtn()->text(), QStringLiteral("Kopieren"));
    QVERIFY(!dlg->OKBtn()->isEnabled());
    QCOMPARE(dlg->btnEdtDatensicherungsPfad()->accessibleName(), QStringLiteral("Zielpfad"));

    // Only typed to enable the button. "Kopieren" is not clicked in this test, so nothing is
    // written to this path.
    typeText(dlg->btnEdtDatensicherungsPfad(), QStringLiteral("/tmp/x"));
    QVERIFY(dlg->OKBtn()->isEnabled());
    dlg->btnEdtDatensicherungsPfad()->clear();
    QVERIFY(!dlg->OKBtn()->isEnabled());

    // The folder button offers the folder dialog; a chosen folder fills the field.
    run.messages.answerFile(QStringLiteral("/media/stick"));
    QTest::mouseClick(dlg->findChild<QWidget*>(QStringLiteral("btnEdtDatensicherungsPfadOrdner")),
                      Qt::LeftButton);
    QCOMPARE(run.messages.shown().last().text,
             QStringLiteral("Bitte Pfad für Datensicherung auswählen"));
    QCOMPARE(dlg->btnEdtDatensicherungsPfad()->text(), QStringLiteral("/media/stick"));
    QVERIFY(dlg->OKBtn()->isEnabled());

    // Cancelling hides the dialog without a copy, although a folder was chosen and the button was
    // enabled.
    QTest::mouseClick(dlg->CancelBtn(), Qt::LeftButton);
    QVERIFY(!dlg->isVisible());
    QVERIFY(!QFileInfo::exists(QStringLiteral("/media/stick/Lesarie_DB.mdb")));
}

void tst_Maintenance::backupCopiesLibraryInUse()
{
    TestLibrary lib;
    writeIni(lib);
    MaintenanceRun run;
    QVERIFY(run.start());
    // The library lives in its own folder, not in the program folder.
    QVERIFY(QFileInfo(lib.dbPath()).absolutePath() !=
            QFileInfo(QCoreApplication::applicationDirPath()).absoluteFilePath());
    // A mark that exists only in the library in use. Finding this title in the copy later shows
    // which database was the source.
    addBook(run.form->database(), QStringLiteral("9001"), QStringLiteral("Erste Sicherung"));

    QTemporaryDir media;
    // Neither "Stick" nor "Sicherung" exists yet, so the backup has to create both levels. The
    // path is given without a trailing separator to check that one is added when it is stored.
    const QString target = media.path() + QStringLiteral("/Stick/Sicherung");
    TLesarieDatensicherungDlg* dlg = run.backup;
    dlg->show();
    typeText(dlg->btnEdtDatensicherungsPfad(), target);
    QTest::mouseClick(dlg->OKBtn(), Qt::LeftButton);

    const QString ini = AppState::iniFilePath();
    const QString iniName = QFileInfo(ini).fileName();
    // A good run writes five lines: the start, then for the database and for the INI file one line
    // with source and target and one with the outcome. The same list is used again to check that a
    // second run leaves these lines alone.
    const QStringList first = {
        QStringLiteral("Datensicherung beginnt"),
        QStringLiteral("Kopiere Lesarie_DB.mdb ==> ") + target + QStringLiteral("/Lesarie_DB.mdb"),
        QStringLiteral("==> Erfolgreich"),
        QStringLiteral("Kopiere ") + ini + QStringLiteral(" ==> ") + target + QLatin1Char('/') +
            iniName,
        QStringLiteral("==> Erfolgreich"),
    };
    QCOMPARE(logLines(dlg), first);
    QCOMPARE(run.messages.texts(), QStringList{QString::fromUtf8(TextCopyDone)});
    QVERIFY(!dlg->isVisible());
    // The folder is remembered with its trailing separator.
    QCOMPARE(readKey(IniFile(ini), IniKeys::SicherungPfad), target + QLatin1Char('/'));
    // The copy is the library in use, not the empty database of the program folder.
    QVERIFY(titlesIn(target + QStringLiteral("/Lesarie_DB.mdb"))
                .contains(QStringLiteral("Erste Sicherung")));
    // The INI file now holds the remembered folder, so equal bytes also fix an order: the folder
    // is stored before the INI file is copied. Storing it afterwards would make the two files
    // differ.
    QCOMPARE(fileBytes(target + QLatin1Char('/') + iniName), fileBytes(ini));
    QVERIFY(unfinishedFiles(target).isEmpty());

    // A second backup in the same run: the stored folder is offered, the log
    // keeps the first run's lines, and the older backup is replaced without a question.
    addBook(run.form->database(), QStringLiteral("9002"), QStringLiteral("Zweite Sicherung"));
    // Drops the first run's messages, so the later check on texts() sees only what the second run
    // showed.
    run.messages.clear();
    dlg->show();
    QCOMPARE(dlg->btnEdtDatensicherungsPfad()->text(), target + QLatin1Char('/'));
    QTest::mouseClick(dlg->OKBtn(), Qt::LeftButton);
    const QStringList lines = logLines(dlg);
    // Five lines from each run. Indexes 0 to 4 are the first run, 5 is the second start line, 6
    // the copy of the database and 7 its outcome.
    QCOMPARE(lines.size(), 10);
    QCOMPARE(lines.mid(0, 5), first);
    // The offered folder now ends in a separator, yet the logged path must be the same as in the
    // first run, with a single one before the file name.
    QCOMPARE(lines.at(6), QStringLiteral("Kopiere Lesarie_DB.mdb ==> ") + target +
                              QStringLiteral("/Lesarie_DB.mdb"));
    QCOMPARE(lines.at(7), QStringLiteral("==> Erfolgreich"));
    QCOMPARE(run.messages.texts(), QStringList{QString::fromUtf8(TextCopyDone)});
    QVERIFY(titlesIn(target + QStringLiteral("/Lesarie_DB.mdb"))
                .contains(QStringLiteral("Zweite Sicherung")));
}

void tst_Maintenance::backupFaults_data()
{
    // The fault selects how the target is prepared; the two flags tell which of the two copies is
    // expected to succeed, and the reason is a fragment that must appear in the log and in the
    // closing box.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("databaseSaved");
    QTest::addColumn<bool>("iniSaved");
    QTest::addColumn<QString>("reason");

    // A plain file stands where the folder should be, so neither copy has a place to go and both
    // fail with the same reason.
    QTest::newRow("target is a file") << "file" << false << false << "Der Zielpfad ist kein Ordner";
    // Neither file goes into the library's own folder.
    QTest::newRow("the database's own folder")
        << "own folder" << false << false << "Das Ziel ist der Ordner der Datenbank selbst";
    // The database does not fit, the small settings file does.
    QTest::newRow("file-size limit")
        << "size limit" << false << true << "Die Datei ist zu groß für den Datenträger";
    QTest::newRow("full disk") << "tmpfs" << false << true << "Kein Platz mehr auf dem Datenträger";
}

void tst_Maintenance::backupFaults()
{
    QFETCH(QString, fault);
    QFETCH(bool, databaseSaved);
    QFETCH(bool, iniSaved);
    QFETCH(QString, reason);

    TestLibrary lib;
    if (fault == QLatin1String("own folder") && lib.onServer())
        QSKIP("a library on a server has no folder of its own");
    writeIni(lib);
    MaintenanceRun run;
    QVERIFY(run.start());
    // Enough books that the database is clearly larger than the settings file.
    {
        // One transaction around all 400 inserts spares a commit for each book. The block ends
        // right after the commit, so no transaction is open when the backup reads the library.
        Database::Transaction t(run.form->database());
        for (int i = 0; i < 400; ++i)
            addBook(run.form->database(), QString::number(10000 + i),
                    QStringLiteral("Ein Buch mit einem recht langen Titel Nummer %1").arg(i));
        t.commit();
    }

    QTemporaryDir media;
    QString target = media.path() + QStringLiteral("/Sicherung");
    // Declared after the temporary folder and therefore destroyed before it: the small disk must
    // be unmounted before the folder that holds its mount point is removed.
    std::unique_ptr<SmallDisk> disk;
    std::unique_ptr<FileSizeLimit> limit;
    QByteArray older; // an older backup that must survive a failed one
    if (fault == QLatin1String("file")) {
        QVERIFY(writeFile(target, "kein Ordner"));
    } else if (fault == QLatin1String("own folder")) {
        target = lib.folder();
    } else if (fault == QLatin1String("tmpfs")) {
        // The target folder itself becomes the small disk. The older backup is written after the
        // mounting, because a file written before would be hidden beneath it.
        disk = std::make_unique<SmallDisk>(target, "64k");
        if (!disk->mounted())
            QSKIP("no right to mount a tmpfs here");
        QVERIFY(writeFile(target + QStringLiteral("/Lesarie_DB.mdb"), "ältere Sicherung"));
        older = fileBytes(target + QStringLiteral("/Lesarie_DB.mdb"));
    } else {
        // The remaining case is the size limit. The older backup is written before the limit is
        // set, so the preparation is not affected by it.
        QVERIFY(writeFile(target + QStringLiteral("/Lesarie_DB.mdb"), "ältere Sicherung"));
        older = fileBytes(target + QStringLiteral("/Lesarie_DB.mdb"));
    }
    // Taken after the books were added, so any later difference could only come from the backup
    // itself.
    const QByteArray liveBefore = fileBytes(lib.dbPath());

    TLesarieDatensicherungDlg* dlg = run.backup;
    dlg->show();
    dlg->btnEdtDatensicherungsPfad()->setText(target);
    // Set at the last moment and lifted right after the click, so that it covers the backup and
    // nothing else. The limit is 49152 bytes: the database with 400 books exceeds it, the settings
    // file does not.
    if (fault == QLatin1String("size limit"))
        limit = std::make_unique<FileSizeLimit>(48 * 1024);
    QTest::mouseClick(dlg->OKBtn(), Qt::LeftButton);
    limit.reset();

    const QStringList lines = logLines(dlg);
    const QString failure = QStringLiteral("==> F e h l e r");
    const QString success = QStringLiteral("==> Erfolgreich");
    // A failed copy adds a line with its reason. As the database fails in every row, the log runs:
    // 0 start, 1 database, 2 failure, 3 reason, 4 INI file, 5 its outcome and, if that failed too,
    // 6 its reason.
    QCOMPARE(lines.at(2), databaseSaved ? success : failure);
    QVERIFY2(lines.at(3).contains(reason), qPrintable(lines.at(3)));
    QCOMPARE(lines.at(5), iniSaved ? success : failure);
    if (!iniSaved)
        QVERIFY2(lines.at(6).contains(reason), qPrintable(lines.at(6)));
    // The run ends with a box that says the backup failed and why, not with
    // the closing message of a good one; the dialog stays open with its log.
    QCOMPARE(run.messages.shown().size(), 1);
    const auto& box = run.messages.shown().first();
    QCOMPARE(box.kind, QStringLiteral("error"));
    QCOMPARE(box.caption, QStringLiteral("Datensicherung fehlgeschlagen"));
    QVERIFY2(box.text.startsWith(QStringLiteral("Die Datensicherung ist fehlgeschlagen:\r\n\r\n"
                                                "Lesarie_DB.mdb: ")) &&
                 box.text.contains(reason),
             qPrintable(box.text));
    // The box names a file only if its copy failed, so the INI file's name has to be there exactly
    // when iniSaved is false.
    QCOMPARE(
        box.text.contains(QFileInfo(AppState::iniFilePath()).fileName() + QStringLiteral(": ")),
        !iniSaved);
    QVERIFY(dlg->isVisible());
    // The user can correct the path and try again in the same dialog, without opening it anew.
    QVERIFY(dlg->OKBtn()->isEnabled());
    // Nothing half-written stays, an older backup stays as it was, and the
    // library itself is untouched.
    if (QFileInfo(target).isDir())
        QVERIFY(unfinishedFiles(target).isEmpty());
    // Only the cases with a full disk or a size limit prepared an older backup; in the others
    // older is empty and there is nothing to compare.
    if (!older.isEmpty())
        QCOMPARE(fileBytes(target + QStringLiteral("/Lesarie_DB.mdb")), older);
    QCOMPARE(fileBytes(lib.dbPath()), liveBefore);
    if (fault == QLatin1String("own folder"))
        QVERIFY(!QFileInfo::exists(target + QLatin1Char('/') +
                                   QFileInfo(AppState::iniFilePath()).fileName()));
    QVERIFY(run.form->database().isOpen());
}

void tst_Maintenance::backupIntoUnwritableFolder()
{
    // Changing to another user id needs root. It also matters for the check itself: root may write
    // to any folder, so a backup made by this process would not be refused.
    if (::geteuid() != 0)
        QSKIP("needs root to run the backup as another user");
    // A folder everybody may read, with the library and a copy of this test
    // program; the target inside it belongs to root and is closed to others.
    QTemporaryDir dir;
    // QTemporaryDir creates its folder for the owner alone. The other user needs read and execute
    // rights on it to reach the database and the program inside.
    QVERIFY(QFile::setPermissions(
        dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                        QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    TestLibrary lib;
    const QString db = dir.path() + QStringLiteral("/Lesarie_DB.mdb");
    QVERIFY(QFile::copy(lib.dbPath(), db));
    QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                                  QFile::ReadGroup);
    // The copy is needed because the folder the tests were built in may be closed to the other
    // user, who could then not start the program there.
    const QString program = dir.path() + QStringLiteral("/backup-child");
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
    const QString target = dir.path() + QStringLiteral("/Sicherung");
    QVERIFY(QDir().mkpath(target));

    QProcess child;
    // setpriv changes the user and group id and then runs the program in its place, so the exit
    // code seen here is the child's own. Clearing the groups takes away rights the child would
    // otherwise inherit from root's supplementary groups.
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"), program, QLatin1String(ChildOption), db,
                 target});
    QVERIFY(child.waitForFinished(30000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    // 0, 2 and 3 are the child's own answers; anything else is setpriv's
    // (no right to change the user here).
    if (child.exitCode() != 0 && child.exitCode() != 2 && child.exitCode() != 3)
        QSKIP(qPrintable(QStringLiteral("cannot run a process as another user here: ") +
                         QString::fromLocal8Bit(child.readAllStandardError())));
    // 3 means the backup was tried and refused. A 2 would mean the child did not get that far, for
    // example because it could not open the database.
    QCOMPARE(child.exitCode(), 3);
    QCOMPARE(out, QStringLiteral("Keine Berechtigung zum Schreiben in diesen Ordner"));
    // No file at all may be left, not even an unfinished or hidden one.
    QVERIFY(QDir(target).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // A missing folder in a place the user may not write names that folder.
    QProcess again;
    // This time makeFolder() itself fails, before any copying. Its message therefore wraps the
    // same reason in a sentence that names the folder.
    again.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"), program, QLatin1String(ChildOption), db,
                 target + QStringLiteral("/Neu")});
    QVERIFY(again.waitForFinished(30000));
    QCOMPARE(again.exitCode(), 3);
    QCOMPARE(QString::fromUtf8(again.readAllStandardOutput()),
             QStringLiteral("Der Ordner %1/Neu kann nicht angelegt werden: Keine Berechtigung zum "
                            "Schreiben in diesen Ordner")
                 .arg(target));
}

void tst_Maintenance::backupOfDamagedLibraryIsNotGood()
{
    TestLibrary lib;
    writeIni(lib);
    // Damaged before the Database below opens it, so no connection holds an intact copy of the
    // page in its cache.
    QVERIFY(damageIndex(lib.dbPath()));
    AppState::setIniFilePath(lib.iniPath());
    Database db(QStringLiteral("damaged"));
    db.setConnectionString(Database::connectionString(lib.folder()));
    db.open();
    ScriptedMessages messages;
    ScriptedShell shell;
    // Built without the main window, directly on the damaged library. It is declared after the
    // database, the messages and the shell it was given, so it is destroyed before them.
    TLesarieDatensicherungDlg dlg(Services{messages, shell}, db);

    QTemporaryDir media;
    const QString older = media.path() + QStringLiteral("/Lesarie_DB.mdb");
    // Any bytes will do for the older backup: it is never opened as a database, only compared
    // afterwards.
    QVERIFY(writeFile(older, "gute ältere Sicherung"));
    dlg.show();
    dlg.btnEdtDatensicherungsPfad()->setText(media.path());
    QTest::mouseClick(dlg.OKBtn(), Qt::LeftButton);

    const QStringList lines = logLines(&dlg);
    // Copying a database with a damaged index succeeds as such, so the failure has to come from
    // the check of the finished copy. The line after it carries the reason, as in backupFaults().
    QCOMPARE(lines.at(2), QStringLiteral("==> F e h l e r"));
    QVERIFY2(lines.at(3).startsWith(QStringLiteral(
                 "    Grund: Die Kopie ist fehlerhaft und wurde entfernt (Prüfung: ")),
             qPrintable(lines.at(3)));
    // The older backup still has its bytes, which means that the new copy is checked before it
    // takes the old one's place.
    QCOMPARE(fileBytes(older), QByteArray("gute ältere Sicherung"));
    QVERIFY(unfinishedFiles(media.path()).isEmpty());
}

// ------------------------------------------------------------------ restore

void tst_Maintenance::restoreRoundTrip()
{
    TestLibrary lib;
    writeIni(lib);
    MaintenanceRun run;
    QVERIFY(run.start());
    Database& live = run.form->database();
    // This book goes into the backup, and a different one replaces it in the library afterwards.
    // Both sides then hold exactly one book, so the counts in the question are equal and only the
    // titles tell which data is in place.
    addBook(live, QStringLiteral("1"), QStringLiteral("Aus der Sicherung"));
    QTemporaryDir media;
    QVERIFY(backUp(live, media.path() + QStringLiteral("/Lesarie_DB.mdb")));
    live.exec(QStringLiteral("DELETE FROM Objekte;"));
    addBook(live, QStringLiteral("2"), QStringLiteral("Nach der Sicherung"));

    // Both answers must be waiting before the click, because the whole restore runs inside it:
    // first the folder, then yes to the question. allAnswersUsed() afterwards shows that both were
    // really asked for.
    run.messages.answerFile(media.path());
    run.messages.answer(true);
    QTest::mouseClick(run.find<QPushButton>("btnDatensicherungZurueckspielen"), Qt::LeftButton);

    QVERIFY(run.messages.allAnswersUsed());
    const auto& shown = run.messages.shown();
    QCOMPARE(shown.size(), 3);
    QCOMPARE(shown.at(0).kind, QStringLiteral("folder"));
    QCOMPARE(shown.at(1).kind, QStringLiteral("yesno"));
    QCOMPARE(shown.at(1).caption, QStringLiteral("Datensicherung zurückspielen"));
    QVERIFY2(shown.at(1).text.contains(QStringLiteral("(1 Bücher, 0 Personen, 0 Ausleihen)\r"
                                                      "ersetzt den jetzigen Datenbestand\r"
                                                      "(1 Bücher, 0 Personen, 0 Ausleihen)")),
             qPrintable(shown.at(1).text));
    QCOMPARE(shown.at(2).kind, QStringLiteral("information"));
    QVERIFY(
        shown.at(2).text.startsWith(QStringLiteral("Die Datensicherung wurde zurückgespielt.")));

    // The backup is in place, the data it replaced is kept beside it, and
    // the program starts anew on it.
    QCOMPARE(titlesOf(lib.database()), QStringList{QStringLiteral("Aus der Sicherung")});
    // On a server, the data it replaced is kept beside the backup.
    const QString keptFolder = lib.onServer() ? media.path() + QLatin1Char('/') : lib.folder();
    // The part of the name after the last underscore varies, so the file is found by a pattern.
    // keptFolder has to end in a separator, since the found name is appended to it directly
    // further down.
    const QStringList kept =
        QDir(keptFolder).entryList({QStringLiteral("Lesarie_DB_vor_Ruecksicherung_*.mdb")});
    QCOMPARE(kept.size(), 1);
    QVERIFY(shown.at(2).text.contains(kept.first()));
    QCOMPARE(titlesIn(keptFolder + kept.first()),
             QStringList{QStringLiteral("Nach der Sicherung")});
    QVERIFY(AppState::restartRequested());
    // The scripted shell only records what should be started, so the restart can be checked
    // without a second program running.
    QCOMPARE(run.shell.started.size(), 1);
    QVERIFY(!run.form->isVisible());
    // The request is state of the whole process. Left set, it would make the check in
    // restoreDeclinedChangesNothing() fail, which expects no restart.
    AppState::setRestartRequested(false);
}

void tst_Maintenance::restoreRefuses_data()
{
    // The first column selects how restoreRefuses() prepares the folder, the second is a part of
    // the refusal shown. For "none" no branch there applies, so the folder simply stays empty.
    QTest::addColumn<QString>("backup");
    QTest::addColumn<QString>("message");

    QTest::newRow("no backup in the folder") << "none"
                                             << "In diesem Ordner liegt keine Datensicherung";
    QTest::newRow("not a database") << "text"
                                    << "ist keine Lesarie-Datenbank.";
    QTest::newRow("another program's database")
        << "foreign"
        << "ist keine Lesarie-Datenbank (ihr fehlt die Tabelle \"Objekte\").";
    QTest::newRow("damaged backup") << "damaged"
                                    << "ist beschädigt (Prüfung: ";
    QTest::newRow("a column missing") << "column"
                                      << "ihr fehlt die Spalte: Personen.Bemerkungen";
    QTest::newRow("from a newer program") << "newer"
                                          << "stammt von einer neueren Programmversion";
    QTest::newRow("the database in use") << "live"
                                         << "Dieser Ordner enthält die Datenbank, mit der";
}

void tst_Maintenance::restoreRefuses()
{
    QFETCH(QString, backup);
    QFETCH(QString, message);

    // The restore on the library's connection alone; the button's wiring is
    // the round trip's business.
    TestLibrary lib;
    writeIni(lib);
    Database& live = lib.database();
    // Something to lose: the last check of the test finds this single title unchanged.
    addBook(live, QStringLiteral("7"), QStringLiteral("Bleibt"));
    ScriptedMessages messages;

    QTemporaryDir media;
    QString folder = media.path();
    const QString file = folder + QStringLiteral("/Lesarie_DB.mdb");
    QString error;
    if (backup == QLatin1String("text")) {
        QVERIFY(writeFile(file, "Dies ist eine Textdatei, keine Datenbank.\n"));
    } else if (backup == QLatin1String("foreign")) {
        QVERIFY2(writeDatabase(file, QStringLiteral("CREATE TABLE Kunden (Name TEXT);"), &error),
                 qPrintable(error));
    } else if (backup == QLatin1String("damaged")) {
        // A real copy of the library with one page zeroed. It has all the tables that are asked
        // for, so the refusal must come from the integrity check and not from a missing table.
        QVERIFY(QFile::copy(lib.dbPath(), file));
        QVERIFY(damageIndex(file));
    } else if (backup == QLatin1String("column")) {
        QVERIFY(QFile::copy(lib.dbPath(), file));
        // Tables alone are not enough: with this single column gone, the refusal must name it
        // together with its table.
        QVERIFY2(writeDatabase(
                     file, QStringLiteral("ALTER TABLE Personen DROP COLUMN Bemerkungen;"), &error),
                 qPrintable(error));
    } else if (backup == QLatin1String("newer")) {
        QVERIFY(QFile::copy(lib.dbPath(), file));
        // Tables and columns are those of the library in use; only the stored version is raised,
        // so nothing but the version comparison can refuse this backup.
        QVERIFY(writeDatabase(file, QStringLiteral("UPDATE Info SET Version = '9999';"), &error));
    } else if (backup == QLatin1String("live")) {
        if (lib.onServer())
            QSKIP("a library on a server is no file in a folder");
        folder = lib.folder();
    }
    // Read after the preparation, so that only the attempted restore lies between this and the
    // comparison at the end.
    const QByteArray liveBefore = fileBytes(lib.dbPath());

    messages.answerFile(folder);
    // run() returns false when nothing was restored. Only the folder is answered in advance and no
    // yes or no is prepared, since a refused backup must not get as far as the question.
    QVERIFY(!BackupRestore::run(messages, live, lib.iniPath()));

    const auto& shown = messages.shown();
    QCOMPARE(shown.size(), 2); // the folder dialog, then the refusal
    QCOMPARE(shown.at(1).kind, QStringLiteral("error"));
    QCOMPARE(shown.at(1).caption, QStringLiteral("Datensicherung zurückspielen"));
    QVERIFY2(shown.at(1).text.contains(message), qPrintable(shown.at(1).text));
    QCOMPARE(fileBytes(lib.dbPath()), liveBefore);
    // The copy of the present data is made only for a restore that goes ahead; a refusal must come
    // before that step and leave no such file.
    QVERIFY(QDir(lib.folder()).entryList({QStringLiteral("Lesarie_DB_vor_*")}).isEmpty());
    QCOMPARE(titlesOf(live), QStringList{QStringLiteral("Bleibt")});
}

void tst_Maintenance::restoreDeclinedChangesNothing()
{
    TestLibrary lib;
    writeIni(lib);
    MaintenanceRun run;
    QVERIFY(run.start());
    QTemporaryDir media;
    QVERIFY(backUp(run.form->database(), media.path() + QStringLiteral("/Lesarie_DB.mdb")));
    // Added after the backup, so the library and the backup differ. A restore that ran in spite of
    // the "no" would be visible.
    addBook(run.form->database(), QStringLiteral("3"), QStringLiteral("Nach der Sicherung"));
    const QByteArray liveBefore = fileBytes(lib.dbPath());

    run.messages.answerFile(media.path());
    run.messages.answer(false);
    QTest::mouseClick(run.find<QPushButton>("btnDatensicherungZurueckspielen"), Qt::LeftButton);
    // The folder dialog and the question, and no message after the "no".
    QCOMPARE(run.messages.shown().size(), 2);
    QCOMPARE(fileBytes(lib.dbPath()), liveBefore);
    QVERIFY(QDir(lib.folder()).entryList({QStringLiteral("Lesarie_DB_vor_*")}).isEmpty());
    QVERIFY(!AppState::restartRequested());

    // Cancelling the folder dialog asks nothing further.
    run.messages.clear();
    // An empty path stands for a cancelled folder dialog. The count of 1 is the dialog itself.
    run.messages.answerFile(QString());
    QTest::mouseClick(run.find<QPushButton>("btnDatensicherungZurueckspielen"), Qt::LeftButton);
    QCOMPARE(run.messages.shown().size(), 1);
}

// ------------------------------------------------------------- update check

void tst_Maintenance::controlFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error"); // part of the error, empty for a good file
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("archive");

    // A SHA-256 checksum is written as 64 hexadecimal digits. Nothing is downloaded in this test,
    // so any text of that form will do.
    const QByteArray sha(64, 'a');
    // Written as a Windows editor would save it: a byte order mark at the start, a comment line, a
    // section and CR LF line ends. None of these may keep the keys from being found.
    QTest::newRow("version, relative url, checksum")
        << QByteArray(
               "\xEF\xBB\xBF; Lesarie\r\n[Lesarie]\r\nVersion=1.6.4.0\r\nurl=Lesarie-1.6.4.0.zip"
               "\r\nSHA256=" +
               sha + "\r\n")
        << ""
        << "1.6.4.0"
        << "Lesarie-1.6.4.0.zip";
    // There is no section header here, the keys are in mixed case, and the archive name is what
    // follows the last separator, whether that is a slash or a backslash.
    QTest::newRow("by date, backslash path, names in any case")
        << QByteArray("DATUM=15.03.2013\nURL=Lesarie\\Lesarie_164.zip\nsha256=" + sha + "\n") << ""
        << "15.03.2013"
        << "Lesarie_164.zip";
    QTest::newRow("first url counts")
        << QByteArray("Version=2\nurl=a.zip\nurl=b.zip\nSHA256=" + sha + "\n") << ""
        << "2"
        << "a.zip";
    // Host, folder and query are cut off and leave "A.ZIP". The ending is accepted in capitals
    // too.
    QTest::newRow("absolute address")
        << QByteArray("Version=2\nurl=https://cdn.example/x/A.ZIP?t=1\nSHA256=" + sha + "\n") << ""
        << "2"
        << "A.ZIP";
    // A maintenance page sent in place of the control file has no "url" key, so it is reported as
    // a faulty control file.
    QTest::newRow("html page") << QByteArray("<html><body>Wartung</body></html>")
                               << "fehlt die Angabe \"url\""
                               << ""
                               << "";
    QTest::newRow("no version, no date") << QByteArray("url=a.zip\n") << "fehlen Version und Datum"
                                         << ""
                                         << "";
    QTest::newRow("version not a number")
        << QByteArray("Version=neu\nurl=a.zip\n") << "Versionsangabe"
        << ""
        << "";
    // The form is right but February has no 31st day, so the date has to be checked against the
    // calendar and not only by its pattern.
    QTest::newRow("date not a date")
        << QByteArray("Datum=31.02.2013\nurl=a.zip\n") << "Datumsangabe"
        << ""
        << "";
    // A download that cannot be checked is not offered.
    QTest::newRow("no checksum") << QByteArray("Version=2\nurl=a.zip\n")
                                 << "fehlt die Prüfsumme (SHA256)"
                                 << ""
                                 << "";
    // Present but only 4 digits long instead of 64. A malformed checksum is an error just like a
    // missing one.
    QTest::newRow("bad checksum") << QByteArray("Version=2\nurl=a.zip\nSHA256=1234\n")
                                  << "Prüfsumme"
                                  << ""
                                  << "";
    // The name from the control file decides where on the desktop the download is put, so a path
    // that climbs out of the folder must not yield a name. This row has no checksum either, yet
    // the error must be about the name.
    QTest::newRow("path out of the desktop")
        << QByteArray("Version=2\nurl=../../.bashrc\n") << "keinen gültigen ZIP-Dateinamen"
        << ""
        << "";
    QTest::newRow("something to run")
        << QByteArray("Version=2\nurl=setup.exe\n") << "keinen gültigen ZIP-Dateinamen"
        << ""
        << "";
    QTest::newRow("hidden file") << QByteArray("Version=2\nurl=.x.zip\n")
                                 << "keinen gültigen ZIP-Dateinamen"
                                 << ""
                                 << "";
    // One byte above the limit, the smallest size that has to be refused.
    QTest::newRow("too large") << QByteArray(UpdateControl::MaxControlFileBytes + 1, 'x')
                               << "zu groß"
                               << ""
                               << "";
}

void tst_Maintenance::controlFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QFETCH(QString, offered);
    QFETCH(QString, archive);
    const UpdateControl::ControlFile c = UpdateControl::parse(text);
    // Rows with an error leave offered and archive empty, and these are not compared; for such
    // rows only the fragment of the error counts.
    if (error.isEmpty()) {
        QVERIFY2(c.isValid(), qPrintable(c.error));
        QCOMPARE(UpdateControl::offeredText(c), offered);
        QCOMPARE(UpdateControl::archiveName(c.url), archive);
    } else {
        QVERIFY2(c.error.contains(error), qPrintable(c.error));
    }
}

void tst_Maintenance::versionOrder_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("offeredDate");
    QTest::addColumn<bool>("newer");

    // The running program: 1.6.3.2 of 20.10.2012.
    QTest::newRow("next build") << "1.6.3.3"
                                << "" << true;
    QTest::newRow("numbers, not text") << "1.6.10"
                                       << "" << true;
    QTest::newRow("same") << "1.6.3.2"
                          << "" << false;
    QTest::newRow("trailing zero is the same") << "1.6.3.2.0"
                                               << "" << false;
    QTest::newRow("older") << "1.6.3"
                           << "" << false;
    // The second part decides, 5 against 6; the large numbers after it no longer matter.
    QTest::newRow("older though longer text") << "1.5.99.99"
                                              << "" << false;
    QTest::newRow("later date") << ""
                                << "21.10.2012" << true;
    QTest::newRow("same date") << ""
                               << "20.10.2012" << false;
    // If the control file gives a version, the date is not used. The versions are equal, so
    // nothing newer is offered although the date lies years ahead.
    QTest::newRow("version wins over date") << "1.6.3.2"
                                            << "01.01.2030" << false;
}

void tst_Maintenance::versionOrder()
{
    QFETCH(QString, offered);
    QFETCH(QString, offeredDate);
    QFETCH(bool, newer);
    // Address and checksum are only here because parse() rejects a control file without them; the
    // comparison looks at version and date.
    QByteArray text = "url=a.zip\nSHA256=" + QByteArray(64, 'a') + '\n';
    if (!offered.isEmpty())
        text += "Version=" + offered.toLatin1() + '\n';
    if (!offeredDate.isEmpty())
        text += "Datum=" + offeredDate.toLatin1() + '\n';
    const UpdateControl::ControlFile c = UpdateControl::parse(text);
    QVERIFY2(c.isValid(), qPrintable(c.error));
    QCOMPARE(UpdateControl::offersNewer(c, QStringLiteral("1.6.3.2"), QDate(2012, 10, 20)), newer);
}

void tst_Maintenance::updateCheck_data()
{
    QTest::addColumn<QByteArray>("control");   // empty: no control file on the server
    QTest::addColumn<QByteArray>("archive");   // the archive the server sends
    QTest::addColumn<QString>("serve");        // "ok", "cut", "404", "silent", "absent"
    QTest::addColumn<bool>("manual");          // asked for from the menu
    QTest::addColumn<int>("download");         // answer to the question: 1 yes, 0 no, -1 none asked
    QTest::addColumn<QStringList>("expected"); // "kind|text start" of every message
    QTest::addColumn<bool>("onDesktop");       // the new archive replaces the old one

    // The content is never unpacked; it only has to be long enough to be cut off midway. The
    // checksum below is computed from the same bytes, so an archive that arrives whole matches the
    // control file.
    const QByteArray zip = QByteArray("PK\x03\x04 Lesarie-Setup ") + QByteArray(20000, 'z');
    const QByteArray sha = QCryptographicHash::hash(zip, QCryptographicHash::Sha256).toHex();
    const QByteArray newer =
        "[Lesarie]\nVersion=1.6.4.0\nDatum=15.03.2013\nurl=Lesarie-1.6.4.0.zip\n"
        "SHA256=" +
        sha + "\n";
    const QByteArray same =
        "[Lesarie]\nVersion=1.6.3.2\nurl=Lesarie-1.6.4.0.zip\nSHA256=" + sha + "\n";
    // Messages are compared by their beginning, so a row may give a whole text, as here, or only
    // the part it is about.
    const QString found = QStringLiteral(
        "information|ACHTUNG: Es liegt eine neue Programmversion vor:   1.6.4.0\r\r"
        "Sie können den ZIP-File gleich herunterladen. Er wird auf ihrem Desktop abgelegt!\r"
        "Den ZIP-File entpacken und die Setup-Datei starten.");
    const QString ask = QStringLiteral("yesno|Soll die neue Version jetzt heruntergeladen werden?");
    const QString done = QStringLiteral("show|") + QString::fromUtf8(TextUpdateDone);

    QTest::newRow("newer version, downloaded")
        << newer << zip << "ok" << false << 1 << QStringList{found, ask, done} << true;
    QTest::newRow("newer version, declined")
        << newer << zip << "ok" << false << 0
        << QStringList{found, ask, QStringLiteral("show|") + QString::fromUtf8(TextDeclined), done}
        << false;
    QTest::newRow("newer by date")
        << QByteArray("Datum=15.03.2013\nurl=Lesarie-1.6.4.0.zip\nSHA256=" + sha + "\n") << zip
        << "ok" << false << 1
        << QStringList{QStringLiteral(
                           "information|ACHTUNG: Es liegt eine neue Programmversion vor:   "
                           "15.03.2013\r\r"),
                       ask, done}
        << true;
    // The automatic check keeps quiet when there is nothing new; the next row is the same
    // situation asked for from the menu, which has to be answered.
    QTest::newRow("same version") << same << zip << "ok" << false << -1 << QStringList{} << false;
    QTest::newRow("same version, asked for")
        << same << zip << "ok" << true << -1
        << QStringList{QStringLiteral("information|Es liegt keine neue Programmversion vor.\r\r"
                                      "Installiert: 1.6.3.2\rAuf dem Update-Server: 1.6.3.2")}
        << false;
    // 64 zeros are a well-formed checksum, so the control file passes and the version is offered.
    // The mismatch can only show once the archive has been downloaded.
    QTest::newRow("checksum mismatch")
        << QByteArray(newer).replace(sha, QByteArray(64, '0')) << zip << "ok" << false << 1
        << QStringList{found, ask,
                       QStringLiteral(
                           "error|Die heruntergeladene Datei Lesarie-1.6.4.0.zip ist "
                           "beschädigt oder verfälscht: Ihre Prüfsumme (SHA-256) stimmt "
                           "nicht mit der Steuerdatei überein. Die Datei wurde gelöscht.")}
        << false;
    // Told before anything is fetched: the download could not be checked.
    QTest::newRow("newer version without checksum")
        << QByteArray(newer).replace(QByteArray(QByteArray("SHA256=") + sha + '\n'), "") << zip
        << "ok" << false << -1
        << QStringList{QStringLiteral(
               "error|Die Steuerdatei der Updateprüfung ist fehlerhaft: In der Steuerdatei fehlt "
               "die Prüfsumme (SHA256) der neuen Version. Ohne sie lässt sich die "
               "heruntergeladene Datei nicht prüfen; die neue Version wird daher nicht "
               "angeboten.")}
        << false;
    // Only the beginning of the message is given here, since the rest describes the cause of the
    // broken transfer.
    QTest::newRow("download cut off")
        << newer << zip << "cut" << false << 1
        << QStringList{found, ask,
                       QStringLiteral(
                           "error|Der Download der neuen Version (Lesarie-1.6.4.0.zip) ist ")}
        << false;
    QTest::newRow("archive missing on the server")
        << newer << zip << "404" << false << 1
        << QStringList{found, ask,
                       QStringLiteral(
                           "error|Der Download der neuen Version (Lesarie-1.6.4.0.zip) ist "
                           "fehlgeschlagen: Der Update-Server meldet den Fehler 404")}
        << false;
    QTest::newRow("garbage control file")
        << QByteArray("<html><body>Wartungsarbeiten</body></html>") << zip << "ok" << false << -1
        << QStringList{QStringLiteral(
               "error|Die Steuerdatei der Updateprüfung ist fehlerhaft: In der "
               "Steuerdatei fehlt die Angabe \"url\".")}
        << false;
    // The empty control file makes updateCheck() leave out the route, so the server answers the
    // request for it with 404.
    QTest::newRow("no control file on the server")
        << QByteArray() << zip << "ok" << false << -1
        << QStringList{QStringLiteral("error|Der Update-Server meldet den Fehler 404")} << false;
    // A desk without a network is not disturbed by the automatic check; a
    // check the librarian asked for always answers.
    QTest::newRow("server absent")
        << newer << zip << "absent" << false << -1 << QStringList{} << false;
    QTest::newRow("server absent, asked for")
        << newer << zip << "absent" << true << -1
        << QStringList{QStringLiteral("error|Der Update-Server nimmt keine Verbindung an.")}
        << false;
    QTest::newRow("server silent, asked for")
        << newer << zip << "silent" << true << -1
        << QStringList{QStringLiteral("error|Der Update-Server antwortet nicht.")} << false;
}

void tst_Maintenance::updateCheck()
{
    QFETCH(QByteArray, control);
    QFETCH(QByteArray, archive);
    QFETCH(QString, serve);
    QFETCH(bool, manual);
    QFETCH(int, download);
    QFETCH(QStringList, expected);
    QFETCH(bool, onDesktop);

    LoopbackHttpServer server;
    QVERIFY(server.isListening());
    LoopbackHttpServer::Response controlAnswer = answer("text/plain; charset=utf-8", control);
    // A hanging server takes the connection but sends no answer, so only the transfer time-out set
    // below can end the check.
    controlAnswer.hang = serve == QLatin1String("silent");
    if (!control.isEmpty())
        server.setRoute(QLatin1String(ControlPath), controlAnswer);
    LoopbackHttpServer::Response archiveAnswer = answer("application/zip", archive);
    archiveAnswer.truncate = serve == QLatin1String("cut");
    if (serve != QLatin1String("404"))
        server.setRoute(QStringLiteral("/update/Lesarie-1.6.4.0.zip"), archiveAnswer);
    // For an absent server the INI file gets a port on which nothing listens, so the connection is
    // refused at once. The loopback server still runs, but nobody talks to it.
    const quint16 port =
        serve == QLatin1String("absent") ? LoopbackHttpServer::closedPort() : server.port();

    TestLibrary lib;
    writeIni(lib, updateSection(port));
    UpdateDesk run(lib);
    QTemporaryDir home;
    // Desktop and temporary folder both lie inside a folder of this test, so the user's real ones
    // are not touched and their whole content can be checked at the end.
    run.shell.m_desktop = home.path() + QStringLiteral("/Schreibtisch");
    const QString desktopFile = run.shell.m_desktop + QStringLiteral("/Lesarie-1.6.4.0.zip");
    // An older file of the same name. It shows both sides: a good download replaces it, and a
    // failed or declined one must leave it as it was.
    QVERIFY(writeFile(desktopFile, "ältere Version"));
    const QString temp = home.path() + QStringLiteral("/tmp");
    QVERIFY(QDir().mkpath(temp));
    WebUpdate* web = run.window->WebUpdate1();
    web->setTempFolder(temp);
    // Fixed here so that the rows do not depend on the version and date of the program being
    // built.
    web->setRunningVersion(QStringLiteral("1.6.3.2"), QDate(2012, 10, 20));
    // Half a second, far below the 10 seconds the test waits for the end, so the row with the
    // silent server finishes in time.
    web->setTransferTimeout(500);

    // For -1 no answer is prepared, because no question may be asked in that row.
    if (download >= 0)
        run.messages.answer(download == 1);
    // Triggering the menu item marks the check as asked for. The timer's handler is then called
    // directly below, which saves waiting for the timer.
    if (manual)
        run.now.trigger();
    QSignalSpy finished(run.window.get(), &TfrmLesarieUpdate::checkFinished);
    run.window->tmrUpdatepruefungTimer();
    QVERIFY(finished.wait(10000));

    QStringList shown;
    for (const auto& s : run.messages.shown())
        shown << s.kind + QLatin1Char('|') + s.text;
    // The number is compared first; the loop then cannot reach past the end of the shown messages.
    QCOMPARE(shown.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(shown.at(i).startsWith(expected.at(i)),
                 qPrintable(shown.at(i) + QStringLiteral("\n  expected: ") + expected.at(i)));
    QVERIFY(run.messages.allAnswersUsed());
    QCOMPARE(fileBytes(desktopFile), onDesktop ? archive : QByteArray("ältere Version"));
    // Nothing of the check stays in the temporary folder, and nothing else
    // lies on the desktop.
    QVERIFY(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    QCOMPARE(QDir(run.shell.m_desktop).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Lesarie-1.6.4.0.zip")});
    // The archive is fetched only when the librarian said yes.
    bool archiveRequested = false;
    for (const auto& r : server.requests())
        archiveRequested = archiveRequested || r.target.endsWith(".zip");
    // The request counts, not its success: in the rows with a 404, a cut transfer or a wrong
    // checksum the archive was asked for as well, because the answer was yes.
    QCOMPARE(archiveRequested, download == 1);
    // Nothing downloaded is ever started.
    QVERIFY(run.shell.started.isEmpty());
    QVERIFY(!web->isRunning());
}

void tst_Maintenance::updateTimerFollowsMenu()
{
    LoopbackHttpServer server;
    // Offers the version the program already has, so the check ends after the control file and the
    // archive is not requested.
    server.setRoute(QLatin1String(ControlPath),
                    answer("text/plain", "Version=1.6.3.2\nurl=Lesarie-1.6.3.2.zip\nSHA256=" +
                                             QByteArray(64, 'a') + "\n"));
    TestLibrary lib;
    writeIni(lib, updateSection(server.port(), false));
    MaintenanceRun run;
    QVERIFY(run.start());
    QTimer* timer = run.update->tmrUpdatepruefung();
    QAction* automatic = run.form->actDoUpdate();
    QAction* now = run.form->actDoUpdateJetzt();

    // Switched off in the INI file: no check is due.
    QVERIFY(!automatic->isChecked());
    QVERIFY(!timer->isActive());

    // Switching it on stores the tick and leads to one check in 20 seconds.
    automatic->trigger();
    QVERIFY(automatic->isChecked());
    QCOMPARE(readKey(IniFile(AppState::iniFilePath()), IniKeys::Automatischepruefung), true);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 20000);
    // The item is a toggle: the second trigger takes the tick away again, which must be stored and
    // must stop the timer that is already running.
    automatic->trigger();
    QCOMPARE(readKey(IniFile(AppState::iniFilePath()), IniKeys::Automatischepruefung), false);
    QVERIFY(!timer->isActive());

    // Two requests within 2 seconds give one check, 2 seconds after the last.
    QSignalSpy finished(run.update, &TfrmLesarieUpdate::checkFinished);
    // The second request starts the 2 seconds again instead of adding a check. One finished signal
    // and one request at the server confirm it below.
    now->trigger();
    now->trigger();
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 2000);
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(server.requests().size(), 1);
    QVERIFY(!timer->isActive());
    // The check was asked for, so it answers even though nothing is new.
    QCOMPARE(run.messages.shown().size(), 1);
    QVERIFY(run.messages.shown().first().text.startsWith(
        QStringLiteral("Es liegt keine neue Programmversion vor.")));
}

void tst_Maintenance::reachability_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<bool>("automatic");

    // The four rows with a host cover every combination of the two flags, which shows that the
    // timer depends on the INI file alone and not on the answer of the host.
    QTest::newRow("host answers") << "server" << true << true;
    QTest::newRow("host of the control file answers") << "control" << true << false;
    QTest::newRow("host refuses") << "closed" << false << true;
    QTest::newRow("host drops packets") << "dropping" << false << false;
    // Neither a server is set nor does the control file's address contain a host, so there is
    // nothing to connect to and the test must report failure.
    QTest::newRow("no host set") << "" << false << false;
}

void tst_Maintenance::reachability()
{
    QFETCH(QString, host);
    QFETCH(bool, answers);
    QFETCH(bool, automatic);

    LoopbackHttpServer server;
    DroppingHost dropping;
    // Stays empty for "control" and for the row without a host; these two get an INI section of
    // their own below instead of one from updateSection().
    QString address;
    if (host == QLatin1String("server"))
        address = QStringLiteral("127.0.0.1:%1").arg(server.port());
    else if (host == QLatin1String("closed"))
        address = QStringLiteral("127.0.0.1:%1").arg(LoopbackHttpServer::closedPort());
    else if (host == QLatin1String("dropping"))
        address = QStringLiteral("127.0.0.1:%1").arg(dropping.port());
    TestLibrary lib;
    // There is no Server line in this section, so the host to be tested has to come from the
    // address of the control file.
    if (host == QLatin1String("control"))
        writeIni(lib, QStringLiteral("[Update]\nAutomatischepruefung=0\nSteuerdatei=%1\n")
                          .arg(server.url(QLatin1String(ControlPath)).toString()));
    else
        writeIni(lib, host.isEmpty()
                          ? QStringLiteral(
                                "[Update]\nSteuerdatei=file:///nirgends\nAutomatischepruefung=0\n")
                          : updateSection(server.port(), automatic, address));
    MaintenanceRun run;
    // Attached before start(), so that signals sent during start-up are caught too.
    QSignalSpy holen(run.update, &TfrmLesarieUpdate::holenEnableRequested);
    QSignalSpy tested(run.update, &TfrmLesarieUpdate::reachabilityTested);
    // One second, well below the 5 seconds the test waits, so the host that drops packets leads to
    // an answer in time.
    run.update->Ping1()->setTimeout(1000);
    // Records how far start-up had got at the moment the test answered. Exactly one entry is
    // expected, which also shows that the answer came only once.
    QList<TLesarieForm::StartupResult> startupAtAnswer;
    QObject::connect(run.update, &TfrmLesarieUpdate::reachabilityTested, run.form.get(),
                     [&] { startupAtAnswer << run.form->startupResult(); });

    // Start-up does not wait for the test: whatever the host does (even
    // swallowing the connection until the time-out), start-up is complete
    // before the test answers.
    QVERIFY(run.start());
    QTRY_COMPARE_WITH_TIMEOUT(tested.size(), 1, 5000);
    QCOMPARE(tested.first().first().toInt(), answers ? 1 : 0);
    QCOMPARE(startupAtAnswer, QList{TLesarieForm::StartupResult::Complete});

    // "Holen" is enabled at creation, and again when the host answered.
    QCOMPARE(holen.size(), answers ? 2 : 1);
    QCOMPARE(run.form->actDoUpdateJetzt()->isEnabled(), answers);
    // The timer follows the INI file, whatever the test found.
    QCOMPARE(run.update->tmrUpdatepruefung()->isActive(), automatic);
    // A connection test sends nothing: the server saw no request.
    QVERIFY(server.requests().isEmpty());
}

// ------------------------------------------------- version window, wiring

void tst_Maintenance::versionWindow_data()
{
    QTest::addColumn<QString>("fileVersion");
    QTest::addColumn<QString>("datum");
    QTest::addColumn<QString>("note");

    QTest::newRow("release") << "1.6.3.2"
                             << "20.10.2012"
                             << "";
    QTest::newRow("work build") << "1.6.3.3"
                                << "01.12.2012"
                                << "Testfassung";
    QTest::newRow("the program file") << "program"
                                      << ""
                                      << "";
}

void tst_Maintenance::versionWindow()
{
    QFETCH(QString, fileVersion);
    QFETCH(QString, datum);
    QFETCH(QString, note);

    // The last value marks the block as found. For the row "program" the whole structure is
    // replaced by what is read from the built program.
    VersionInfo info{fileVersion, datum, note, true};
    if (fileVersion == QLatin1String("program")) {
        // The block the build embeds in the program, as the splash reads it.
        const QString program = QStringLiteral(LESARIE_BIN_DIR "/Lesarie");
        // The tests can be built without the program itself; then there is no block to read.
        if (!QFileInfo::exists(program))
            QSKIP("the program is not built");
        info = readVersionBlock(program);
        QVERIFY(info.found);
        QCOMPARE(info.fileVersion, QStringLiteral("1.6.3.2"));
        // "Datum" is the day of the build: the day the program file was
        // written (or the day before, for a build across midnight), or the
        // day of SOURCE_DATE_EPOCH when the build had one.
        const QDate datum = QDate::fromString(info.datum, QStringLiteral("dd.MM.yyyy"));
        QVERIFY2(datum.isValid(), qPrintable(info.datum));
        // An unset variable reads as an empty text, the conversion fails and fixed stays false, so
        // the file's own time is used. Both ways give the day in UTC, so the time zone of the
        // machine plays no part.
        bool fixed = false;
        const qint64 epoch = qEnvironmentVariable("SOURCE_DATE_EPOCH").toLongLong(&fixed);
        const QDate built = fixed ? QDateTime::fromSecsSinceEpoch(epoch, Qt::UTC).date()
                                  : QFileInfo(program).lastModified().toUTC().date();
        QVERIFY2(datum == built || datum == built.addDays(-1),
                 qPrintable(info.datum + QStringLiteral(" / ") + built.toString()));
    }

    QWidget owner;
    owner.setGeometry(100, 100, 900, 700);
    owner.show();
    TfrmLesarieVersionsinfo window(&owner, info);
    // exec() does not return until the window is closed, so the click has to be queued beforehand.
    // The timer of 0 ms fires as soon as the window's own event loop runs.
    QTimer::singleShot(0, &window, [&window] {
        QVERIFY(window.isVisible());
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("btnVersionsinfo")),
                          Qt::LeftButton);
    });
    QCOMPARE(window.exec(), int(QDialog::Accepted));

    // The labels are read after the window was closed; the object still exists, only its event
    // loop has ended.
    QCOMPARE(window.windowTitle(), QStringLiteral("Die Lesarie - Versionsinfo"));
    QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(window.size(), QSize(296, 330));
    QCOMPARE(window.lblVersionNr()->text(), info.fileVersion);
    QCOMPARE(window.lblVersionDatum()->text(), info.datum);
    // A release shows an empty note line.
    QCOMPARE(window.lblVersionHinweis()->text(), info.arbeitsfassung);
    // The label shows just the number; the spoken text puts the caption in front, so that a screen
    // reader says what the number means.
    QCOMPARE(ValueLabel::accessibleText(window.lblVersionNr()),
             QStringLiteral("Version: ") + info.fileVersion);
    QCOMPARE(window.lblVersionNr()->pos(), QPoint(144, 184));
    QCOMPARE(window.lblVersionHinweis()->geometry().topLeft(), QPoint(80, 240));
    QCOMPARE(window.lblVersionHinweis()->width(), 89);
}

void tst_Maintenance::programMenusAndClosing()
{
    // The program's own wiring: every window as the program entry builds it.
    LoopbackHttpServer server;
    TestLibrary lib;
    // The second section can be appended directly because the text of updateSection() ends with a
    // line break.
    writeIni(lib, updateSection(server.port()) +
                      QStringLiteral("[Einstellungen]\nDatensicherungErfragen=1\n"));
    FormRun run;
    // Created after the form and before start(), so the windows are already there when start-up
    // runs.
    ProgramWindows windows(*run.form);
    QVERIFY(run.start());
    QVERIFY(run.form->findChild<TfrmLesarieUpdate*>());
    QVERIFY(!run.form->findChild<TfrmLesarieUpdate*>()->isVisible());

    // "&Version" of the "Info" menu shows the version window modally.
    QString shownWindow;
    // trigger() blocks while the modal window is open, so this runs inside that window's event
    // loop. It notes the window's name and then closes it; if none has come up, the name stays
    // empty and the comparison fails.
    QTimer::singleShot(0, [&shownWindow] {
        QWidget* modal = QApplication::activeModalWidget();
        shownWindow = modal ? modal->objectName() : QString();
        if (modal)
            QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("btnVersionsinfo")),
                              Qt::LeftButton);
    });
    run.find<QAction>("HelpOnHelp1")->trigger();
    QCOMPARE(shownWindow, QStringLiteral("TfrmLesarieVersionsinfo"));

    // With the backup box ticked, closing offers the backup dialog; cancelling
    // it still ends the program.
    shownWindow.clear();
    // The same technique for the dialog that close() opens. The name was cleared before, so the
    // first window's name cannot satisfy the second comparison.
    QTimer::singleShot(0, [&shownWindow] {
        QWidget* modal = QApplication::activeModalWidget();
        shownWindow = modal ? modal->objectName() : QString();
        if (modal)
            QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("CancelBtn")),
                              Qt::LeftButton);
    });
    run.form->close();
    QCOMPARE(shownWindow, QStringLiteral("TLesarieDatensicherungDlg"));
    QVERIFY(!run.form->isVisible());
    // Neither the start, the version window nor the cancelled backup may show a message.
    QVERIFY(run.messages.shown().isEmpty());
}

void tst_Maintenance::copiesKeepTheSourceMode_data()
{
    // Permission bits, written in octal: the mode given to the sources and the mode both copies
    // must end up with.
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("copyMode");
    QTest::newRow("owner only") << 0600 << 0600;
    QTest::newRow("group too") << 0640 << 0640;
    // Nobody else reads a copy, whatever the source allows.
    QTest::newRow("everybody") << 0644 << 0640;
}

// A backup of the library and of the settings file are no more readable
// than their sources.
void tst_Maintenance::copiesKeepTheSourceMode()
{
    QFETCH(int, mode);
    QFETCH(int, copyMode);
    if (TestLibrary::serverRun())
        QSKIP("about the library's file");
    TestLibrary lib;
    Database& db = lib.database();
    QTemporaryDir out;
    QFile ini(lib.path("Lesarie.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Datenbank]\n");
    ini.close();
    // Both sources get the mode after they were written, so the creation mask of the process does
    // not influence it.
    QCOMPARE(::chmod(QFile::encodeName(lib.dbPath()).constData(), mode_t(mode)), 0);
    QCOMPARE(::chmod(QFile::encodeName(ini.fileName()).constData(), mode_t(mode)), 0);
    const auto modeOf = [](const QString& path) {
        struct stat st{};
        // Keeps the permission bits and drops the file type. A missing file gives -1, which equals
        // none of the expected modes.
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777)
                                                                     : -1;
    };
    QVERIFY(LibraryBackup::snapshotDatabase(db, out.filePath("Lesarie_DB.mdb")).ok);
    QVERIFY(LibraryBackup::copyFileSafely(ini.fileName(), out.filePath("Lesarie.ini")).ok);
    QCOMPARE(modeOf(out.filePath("Lesarie_DB.mdb")), copyMode);
    QCOMPARE(modeOf(out.filePath("Lesarie.ini")), copyMode);
    // A copy over an older one with other permissions.
    QCOMPARE(::chmod(QFile::encodeName(out.filePath("Lesarie.ini")).constData(), 0666), 0);
    QVERIFY(LibraryBackup::copyFileSafely(ini.fileName(), out.filePath("Lesarie.ini")).ok);
    QCOMPARE(modeOf(out.filePath("Lesarie.ini")), copyMode);
}

int main(int argc, char** argv)
{
    // Decided before anything of Qt's application is created: the child runs as another user and
    // only copies a database, so it must not depend on a display. QtTest would also not know this
    // option.
    if (argc >= 2 && qstrcmp(argv[1], ChildOption) == 0)
        return backupChild(argc, argv);
    // A QApplication and not a plain core application, since the tests show real windows and click
    // in them.
    QApplication app(argc, argv);
    tst_Maintenance t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "tst_maintenance.moc"
