// Library files in every bad state a desk computer meets: each gets a clear
// message that names the file and what is wrong, at start-up as in the check
// itself, and the file stays exactly as it was.

#include "Compaction.h"
#include "DataSet.h"
#include "Database.h"
#include "FormRun.h"
#include "IniFile.h"
#include "LibraryFileCheck.h"
#include "LibraryLists.h"
#include "ProbeProcess.h"
#include "TLesarieForm.h"
#include "TestLibrary.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

#include <sqlite3.h>

namespace {

// Runs statements on a database file with SQLite alone.
void runSql(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    QCOMPARE(
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    const QString text = QString::fromUtf8(error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(text));
}

int scalarOf(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    int value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        value = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return value;
}

void writeBytes(const QString& path, const QByteArray& bytes, qint64 at = -1)
{
    QFile f(path);
    QVERIFY(f.open(at < 0 ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::ReadWrite));
    if (at >= 0)
        QVERIFY(f.seek(at));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// Overwrites the start of one page of the file (1 is the schema's own page)
// with bytes no page can begin with.
void damagePage(const QString& path, int page)
{
    const int pageSize = scalarOf(path, "PRAGMA page_size;");
    writeBytes(path, QByteArray(64, '\x5a'), qint64(page - 1) * pageSize + (page == 1 ? 100 : 0));
}

// Enough books to spread the table "Objekte" over many pages.
void fillBooks(const QString& path)
{
    runSql(path, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                 "INSERT INTO Objekte (Buchnummer, Titel, Verfasser, Genre, Zustand, "
                 "Ausleihstatus) SELECT i, 'Titel eines Buches Nummer ' || i, 'Verfasser', 1, 1, 0 "
                 "FROM n;");
}

// What lies in the database's place: its bytes, or what stands there instead.
QByteArray stateOf(const QString& path)
{
    const QFileInfo info(path);
    if (!info.absoluteDir().exists())
        return "(no folder)";
    if (info.isDir())
        return "(a folder)";
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "(no file)";
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

} // namespace

class TstLibraryFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void check_data();
    void check();
    void startup_data();
    void startup();
    void lockedByAnotherProgram();
    void goodFilesPass_data();
    void goodFilesPass();
    void slowCheckBesideTheLists();
    void checkFailsBesideTheLists();
    void compactedCopyInAnyFolder_data();
    void compactedCopyInAnyFolder();

private:
    void badFiles(bool alsoCompacting);
    // Turns the test library's database into the bad file of `kind`;
    // answers the path the program will look at.
    QString makeBadFile(TestLibrary& lib, const QString& kind);
};

void TstLibraryFiles::badFiles(bool alsoCompacting)
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("says");  // "@" stands for the file as shown
    QTest::addColumn<bool>("compress"); // a compaction was requested for this start

    const QList<std::pair<const char*, std::pair<QString, QString>>> cases = {
        {"no file", {"missing", "Die Datenbankdatei ist nicht vorhanden:\r\n@"}},
        {"folder gone (a network drive not connected)",
         {"folder gone",
          "Der Ordner der Datenbank ist nicht vorhanden oder nicht erreichbar:\r\n@"}},
        {"zero bytes", {"empty", "Die Datenbankdatei ist leer (0 Byte)"}},
        {"a text file renamed",
         {"text", "Die Datei ist keine Lesarie-Datenbank (und überhaupt keine Datenbank):\r\n@"}},
        {"an Access file (as the Windows program wrote it)",
         {"access", "Die Datei ist eine Datenbank von Microsoft Access (wie die "
                    "Bibliotheksdatei der Lesarie für Windows), keine Bibliotheksdatei dieses "
                    "Programms. Eine Bibliothek der Lesarie für Windows lässt sich übernehmen: "
                    "beim Programmstart, wenn sie als Lesarie_DB.mdb im Ordner der Bibliothek "
                    "liegt, oder mit „Lesarie --uebernehmen <Datei>“.\r\n@"}},
        {"a folder in the file's place",
         {"folder", "An Stelle der Datenbankdatei liegt ein Ordner:\r\n@"}},
        {"SQLite file of another program",
         {"foreign", "Die Datei ist keine Lesarie-Datenbank (ihr fehlen die Tabellen \"Objekte\", "
                     "\"Personen\", \"Transaktionen\", \"Genre\", \"Buchtyp\", "
                     "\"Ausleihtyp\"):\r\n@"}},
        {"damaged page of the books", {"damaged", "Die Datenbankdatei ist beschädigt:\r\n@"}},
        {"damaged page of the schema",
         {"damaged schema", "Die Datenbankdatei ist beschädigt:\r\n@"}},
        {"a column missing",
         {"no column",
          "Die Datenbank ist unvollständig, ihr fehlt die Spalte: Personen.Email\r\n@"}},
        {"older than 1600 with a column missing",
         {"old no column",
          "Die Datenbank ist unvollständig, ihr fehlt die Spalte: Objekte.Verlag\r\n@"}},
        {"1632 without the ISBN column",
         {"no isbn", "Die Datenbank ist unvollständig, ihr fehlt die Spalte: Objekte.ISBNnr\r\n@"}},
    };
    for (const auto& [name, c] : cases) {
        QTest::newRow(name) << c.first << c.second << false;
        if (alsoCompacting)
            QTest::addRow("%s, compaction requested", name) << c.first << c.second << true;
    }
}

QString TstLibraryFiles::makeBadFile(TestLibrary& lib, const QString& kind)
{
    const QString db = lib.dbPath();
    if (kind == "missing") {
        QFile::remove(db);
    } else if (kind == "folder gone") {
        return lib.path("Netzlaufwerk/Bibliothek/") + QLatin1String(Database::FileName);
    } else if (kind == "empty") {
        writeBytes(db, {});
    } else if (kind == "text") {
        writeBytes(db, "Liebe Frau Müller,\r\nanbei die Liste der Bücher.\r\n");
    } else if (kind == "access") {
        // The first page of a Jet 4 file: its engine's name and version.
        QByteArray page(4096, '\0');
        page.replace(0, 20, QByteArray("\0\1\0\0Standard Jet DB\0", 20));
        page[0x14] = 1;
        writeBytes(db, page);
    } else if (kind == "folder") {
        QFile::remove(db);
        QDir().mkpath(db);
    } else if (kind == "foreign") {
        QFile::remove(db);
        sqlite3* h = nullptr;
        sqlite3_open(QFile::encodeName(db).constData(), &h);
        sqlite3_exec(h,
                     "CREATE TABLE Kunden (id INTEGER PRIMARY KEY, name TEXT);"
                     "CREATE TABLE Info (Version TEXT); INSERT INTO Kunden VALUES (1, 'x');",
                     nullptr, nullptr, nullptr);
        sqlite3_close(h);
    } else if (kind == "damaged") {
        fillBooks(db);
        // A page in the middle of the books: the schema still reads.
        damagePage(db, scalarOf(db, "SELECT rootpage FROM sqlite_master WHERE name = 'Objekte';"));
    } else if (kind == "damaged schema") {
        damagePage(db, 1);
    } else if (kind == "no column") {
        runSql(db, "ALTER TABLE Personen DROP COLUMN Email;");
    } else if (kind == "old no column") {
        runSql(db, "DROP TABLE Info; ALTER TABLE Objekte DROP COLUMN Verlag;");
    } else if (kind == "no isbn") {
        runSql(db, "DROP INDEX Objekte_ISBNnr; ALTER TABLE Objekte DROP COLUMN ISBNnr;");
    } else {
        qFatal("unknown kind %s", qPrintable(kind));
    }
    return db;
}

void TstLibraryFiles::check_data()
{
    badFiles(false);
}

// The check alone, as start-up and any other opener use it.
void TstLibraryFiles::check()
{
    QFETCH(QString, kind);
    QFETCH(QString, says);
    TestLibrary lib;
    const QString path = makeBadFile(lib, kind);
    const QByteArray before = stateOf(path);

    QString found = LibraryFileCheck::beforeOpening(path);
    if (found.isEmpty()) {
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                       SQLITE_OPEN_READONLY, nullptr);
        found = rc == SQLITE_OK ? LibraryFileCheck::afterOpening(db, path)
                                : LibraryFileCheck::openingFailed(path, rc, sqlite3_errmsg(db));
        sqlite3_close(db);
    }
    const QString shown =
        QDir::toNativeSeparators(kind == "folder gone" ? QFileInfo(path).absolutePath() : path);
    QVERIFY2(found.contains(QString(says).replace("@", shown)), qPrintable(found));
    QCOMPARE(stateOf(path), before);
}

void TstLibraryFiles::startup_data()
{
    badFiles(true);
}

// The real start-up: the message, the window left open without lists, and
// the file untouched: nothing creates, repairs, compacts, upgrades or
// deletes it.
void TstLibraryFiles::startup()
{
    QFETCH(QString, kind);
    QFETCH(QString, says);
    QFETCH(bool, compress);
    TestLibrary lib;
    const QString path = makeBadFile(lib, kind);
    const QString folder = QFileInfo(path).absolutePath() + QLatin1Char('/');
    writeIni(lib, compress ? QStringLiteral("[Einstellungen]\nDBcompress=1\n") : QString());
    if (kind == "folder gone") {
        QFile ini(lib.iniPath());
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(("[Datenbank]\nPfad=" + folder +
                   "\n[Update]\nSteuerdatei=http://127.0.0.1:9/lesarie-update.ini\n" +
                   (compress ? "[Einstellungen]\nDBcompress=1\n" : ""))
                      .toUtf8());
    }
    const QByteArray before = stateOf(path);

    FormRun run;
    QVERIFY(!run.start());
    QCOMPARE(run.form->startupResult(), TLesarieForm::StartupResult::CutShort);
    QVERIFY(run.endedWith.isEmpty());
    QCOMPARE(run.messages.texts().size(), 1);
    const QString text = run.messages.texts().first();
    const QString shown =
        QDir::toNativeSeparators(kind == "folder gone" ? QFileInfo(path).absolutePath() : path);
    QVERIFY2(text.startsWith(QStringLiteral("Datenbankfehler :\r\r") +
                             QString(says).left(says.indexOf('@')).replace("@", shown)),
             qPrintable(text));
    QVERIFY2(text.contains(QString(says).replace("@", shown)), qPrintable(text));
    QVERIFY(!run.lists().ADODataSet_Objekte->isOpen());
    QVERIFY(run.form->isVisible());
    QVERIFY(run.form->close());
    run.form.reset();

    QCOMPARE(stateOf(path), before);
    QVERIFY(!QFileInfo::exists(path + "-journal"));
    QVERIFY(!QFileInfo::exists(folder + "temp.mdb"));
    // Where the file is there, the request counts as tried, as always; the
    // next start does not try again. Without the file, the settings after
    // the folder are not read and the request stays.
    if (compress && QFileInfo(path).isFile())
        QCOMPARE(IniDocument::load(lib.iniPath()).readBool("Einstellungen", "DBcompress", true),
                 false);
}

// Another program holds the library in an exclusive transaction: start-up
// waits a few seconds for it, then says the file is in use; once the other
// program is done, the next start opens the library as it was.
void TstLibraryFiles::lockedByAnotherProgram()
{
    TestLibrary lib;
    writeIni(lib);
    const QByteArray before = stateOf(lib.dbPath());
    {
        ProbeProcess other(PROBE_FILE, {QStringLiteral("lock"), lib.folder()});
        QCOMPARE(other.answer(), QStringLiteral("locked"));
        FormRun run;
        QVERIFY(!run.start());
        QCOMPARE(run.form->startupResult(), TLesarieForm::StartupResult::CutShort);
        QCOMPARE(
            run.messages.texts(),
            QStringList{QStringLiteral("Datenbankfehler :\r\rDie Datenbank wird gerade von "
                                       "einem anderen Programm benutzt und ist gesperrt:\r\n") +
                        QDir::toNativeSeparators(lib.dbPath()) +
                        QStringLiteral("\r\n\r\nBeenden Sie das andere Programm (oder warten "
                                       "Sie, bis es fertig ist) und starten Sie die Lesarie "
                                       "neu.")});
        QVERIFY(!run.lists().ADODataSet_Objekte->isOpen());
        run.form.reset();
        other.quit();
    }
    QCOMPARE(stateOf(lib.dbPath()), before);
    FormRun again;
    QVERIFY(again.start());
    QVERIFY(again.messages.texts().isEmpty());
    QVERIFY(again.lists().ADODataSet_Objekte->isOpen());
}

void TstLibraryFiles::goodFilesPass_data()
{
    QTest::addColumn<QByteArray>("change");
    QTest::newRow("the shipped library") << QByteArray();
    QTest::newRow("1620: the ISBN column comes with the upgrade")
        << QByteArray("DROP INDEX Objekte_ISBNnr; ALTER TABLE Objekte DROP COLUMN ISBNnr; "
                      "UPDATE Info SET Version = '1620';");
    QTest::newRow("older than 1600 (no version table, no ISBN column)")
        << QByteArray("DROP INDEX Objekte_ISBNnr; ALTER TABLE Objekte DROP COLUMN ISBNnr; "
                      "DROP TABLE Info;");
    QTest::newRow("names in other case, columns of its own")
        << QByteArray("ALTER TABLE Personen RENAME TO P; ALTER TABLE P RENAME TO PERSONEN; "
                      "ALTER TABLE Objekte ADD COLUMN Standort TEXT;");
}

void TstLibraryFiles::goodFilesPass()
{
    QFETCH(QByteArray, change);
    TestLibrary lib;
    if (!change.isEmpty())
        runSql(lib.dbPath(), change.constData());
    QCOMPARE(LibraryFileCheck::beforeOpening(lib.dbPath()), QString());
    Database& db = lib.database();
    QCOMPARE(LibraryFileCheck::afterOpening(db, lib.dbPath()), QString());
}

// The check of every page takes long (a large file): the window is there
// with its lists meanwhile, and every change is refused with the reason
// until the check has passed.
void TstLibraryFiles::slowCheckBesideTheLists()
{
    TestLibrary lib;
    runSql(lib.dbPath(), "INSERT INTO Objekte (ObjektID, Buchnummer, Titel, Genre, Zustand, "
                         "Ausleihstatus) VALUES (1, '1', 'Der Garten', 1, 1, 0);");
    writeIni(lib);
    std::atomic<bool> release{false};
    std::atomic<bool> checked{false};
    FormRun run;
    run.waitForFileCheck = false;
    run.form->setFileCheck([&](const QString& path) {
        while (!release.load())
            QThread::msleep(2);
        checked = true;
        return LibraryFileCheck::pagesOnOwnConnection(path);
    });
    QVERIFY(run.start());
    QVERIFY(run.form->fileCheckRunning());
    DataSet* books = run.lists().ADODataSet_Objekte;
    QVERIFY(books->isOpen());
    QCOMPARE(books->recordCount(), 1);
    QCOMPARE(books->fieldText("Titel"), QStringLiteral("Der Garten"));
    Database& db = run.form->database();
    QVERIFY(db.isReadOnly());
    const QString reason = db.readOnlyReason();
    QVERIFY2(reason.startsWith(QStringLiteral("Die Bibliotheksdatei wird noch geprüft …")),
             qPrintable(reason));
    QVERIFY(!books->canModify());
    try {
        books->edit();
        QFAIL("a change while the file is checked");
    } catch (const DbError& e) {
        QCOMPARE(e.message(), reason);
    }
    QVERIFY(run.messages.texts().isEmpty());

    QSignalSpy ended(run.form.get(), &TLesarieForm::fileCheckEnded);
    release = true;
    QTRY_VERIFY(!run.form->fileCheckRunning());
    QVERIFY(checked);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().first().toString(), QString());
    QVERIFY(!db.isReadOnly());
    QVERIFY(books->canModify());
    QVERIFY(books->edit());
    books->setFieldValue("Titel", QStringLiteral("Der neue Garten"));
    books->post();
    QCOMPARE(
        scalarOf(lib.dbPath(), "SELECT count(*) FROM Objekte WHERE Titel = 'Der neue Garten';"), 1);
    QVERIFY(run.messages.texts().isEmpty());
    QCOMPARE(run.form->startupResult(), TLesarieForm::StartupResult::Complete);
}

// The check beside the lists finds the file damaged: it says so as the
// check before the lists does, the lists close, and the file stays as it is.
void TstLibraryFiles::checkFailsBesideTheLists()
{
    TestLibrary lib;
    writeIni(lib);
    const QByteArray before = stateOf(lib.dbPath());
    const QString problem = LibraryFileCheck::openingFailed(
        lib.dbPath(), SQLITE_CORRUPT, QStringLiteral("*** in database main ***"));
    FormRun run;
    run.form->setFileCheck([&](const QString&) { return problem; });
    run.start();
    QCOMPARE(run.form->startupResult(), TLesarieForm::StartupResult::CutShort);
    QCOMPARE(run.messages.texts(), QStringList{QStringLiteral("Datenbankfehler :\r\r") + problem});
    QVERIFY(
        run.messages.texts().first().contains(QStringLiteral("Die Datenbankdatei ist beschädigt")));
    QVERIFY(!run.lists().ADODataSet_Objekte->isOpen());
    QVERIFY(run.form->isVisible());
    run.form.reset();
    QCOMPARE(stateOf(lib.dbPath()), before);
}

// The compacted copy is written to the file named, whatever the name of the
// library's folder holds; the copy passes the whole check.
void TstLibraryFiles::compactedCopyInAnyFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "Bibliothek";
    QTest::newRow("apostrophe") << "O'Briens Bücher";
    QTest::newRow("quotes and semicolon") << "a\"b';DROP TABLE Objekte;--";
}

void TstLibraryFiles::compactedCopyInAnyFolder()
{
    QFETCH(QString, folder);
    if (TestLibrary::serverRun())
        QSKIP("about the library's file");
    TestLibrary lib;
    fillBooks(lib.dbPath());
    lib.database().close();
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(folder));
    const QString target = QDir(dir.filePath(folder)).filePath("temp.mdb");
    compactInto(lib.dbPath(), target);
    QCOMPARE(LibraryFileCheck::check(target), QString());
    QCOMPARE(scalarOf(target, "SELECT count(*) FROM Objekte;"),
             scalarOf(lib.dbPath(), "SELECT count(*) FROM Objekte;"));
}

QTEST_MAIN(TstLibraryFiles)
#include "tst_libraryfiles.moc"
