// Where the library lives when the settings name no folder: the program
// folder, or the user's data folder with a copy of the template.

#include "AppEnvironment.h"
#include "IniFile.h"
#include "LibraryFolder.h"
#include "ScriptedServices.h"
#include "ShippedDatabase.h"
#include "TestLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace {

// The surname of the one person in a library file, or what went wrong.
QString personIn(const QString& path)
{
    // Checked first because a read-only open also fails on a missing file, and the rows must tell
    // an absent library from one that cannot be opened.
    if (!QFileInfo(path).isFile())
        return QStringLiteral("(no file)");
    sqlite3* db = nullptr;
    QString result = QStringLiteral("(no person)");
    // Read-only and without the create flag, so looking at the library never makes or changes a
    // file that the test is about to judge.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT Nachname FROM Personen", -1, &st, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        // The surname has been copied into the QString by now; SQLite's text pointer ends with the
        // statement. The statement must go before the close, which refuses while one is still
        // open.
        sqlite3_finalize(st);
    } else {
        result = QStringLiteral("(not a database)");
    }
    // Also reached after a failed open, since SQLite usually hands out a handle even then.
    sqlite3_close(db);
    return result;
}

// Builds a library from the data folder and marks it with one person, whose surname later tells
// which file a copy came from. The name is pasted into the SQL as it is, so it must not contain a
// single quote. A failed check leaves only this helper; the calling test runs on, already marked
// as failed.
void makeLibrary(const QString& path, const QString& person)
{
    QString error;
    QVERIFY2(createLibraryDatabase(path, QStringLiteral(LESARIE_DATA_DIR), &error),
             qPrintable(error));
    QVERIFY(writeDatabase(
        path, QStringLiteral("INSERT INTO Personen (PersonenNr, Nachname) VALUES (1, '%1');")
                  .arg(person)));
}

// Replaces whatever the file held. The folder must exist already, because QFile creates none.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A program folder, a user data folder and a settings folder in one temporary folder.
struct Folders
{
    // Must stay the first member: the paths below are initialised from it in the order of
    // declaration. Its destructor removes the whole tree, so each test starts from nothing.
    QTemporaryDir dir;
    // Ends in a slash because the tests append file names directly; userData has none, and library
    // adds its own.
    QString program = dir.filePath(QStringLiteral("prog")) + QLatin1Char('/');
    QString userData = dir.filePath(QStringLiteral("home/.local/share"));
    QString library = userData + QStringLiteral("/DieLesarie/");
    QString ini = dir.filePath(QStringLiteral("config/DieLesarie/Lesarie.ini"));
    QString elsewhere = dir.filePath(QStringLiteral("elsewhere")) + QLatin1Char('/');

    // Makes only the program and settings folders. The data folder stays absent, so a first start
    // has to create the whole path to the library itself.
    Folders()
    {
        QDir().mkpath(program);
        QDir().mkpath(QFileInfo(ini).absolutePath());
    }
};

} // namespace

class TstLibraryFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void databaseFolder_data();
    void databaseFolder();
    void saidOnce();
    void userDataFolder_data();
    void userDataFolder();
};

// The temporary paths are not known yet when the rows are built, so the rows hold keywords that
// the test swaps for real folders. Only "expected" and "pfadAfter" are read that way: "library"
// there means a path, while "libraryHolds" is compared literally with what personIn answers.
void TstLibraryFolder::databaseFolder_data()
{
    QTest::addColumn<QString>("ini");          // content of the settings file before the start
    QTest::addColumn<bool>("installed");       // the program folder carries the installation's file
    QTest::addColumn<QString>("templateFile"); // "library", "garbage" or "none"
    QTest::addColumn<bool>("ownLibrary");      // the data folder holds a library already
    QTest::addColumn<bool>("folderBlocked");   // a file stands where the library folder belongs
    QTest::addColumn<bool>("iniWritable");
    QTest::addColumn<QString>("expected");     // "program", "library", "elsewhere" or a text
    QTest::addColumn<QStringList>("messages"); // @LIB@ = library folder, @INI@ = settings file
    QTest::addColumn<QString>("libraryHolds"); // person in the data folder's library afterwards
    QTest::addColumn<QString>("pfadAfter");    // "Pfad" in the settings file afterwards

    const QString created = QStringLiteral(
        "Die Bibliothek liegt nicht im Programmordner. Sie wurde in Ihrem Datenordner angelegt:\r\n"
        "@LIB@");
    const QString found =
        QStringLiteral("Die Bibliothek liegt nicht im Programmordner. Die vorhandene Bibliothek in "
                       "Ihrem Datenordner wird verwendet:\r\n@LIB@");
    const QString pfadElsewhere = QStringLiteral("[Datenbank]\nPfad=@ELSEWHERE@\n");

    QTest::newRow("Pfad set: used as written, also when installed")
        << pfadElsewhere << true << "library" << false << false << true << "elsewhere"
        << QStringList{} << "(no file)"
        << "elsewhere";
    // The key is there with an empty value, so the answer is the empty text and neither folder is
    // chosen. A missing key would read back as "(none)".
    QTest::newRow("blank Pfad is a setting too")
        << "[Datenbank]\nPfad=\n"
        << true << "library" << false << false << true << "" << QStringList{} << "(no file)"
        << "";
    QTest::newRow("program folder of a build holds the library")
        << "[Einstellungen]\nBuchungsmodus=0\n"
        << false << "library" << false << false << true << "program" << QStringList{} << "(no file)"
        << "(none)";
    QTest::newRow("first start of an installation: template copied")
        << "" << true << "library" << false << false << true << "library" << QStringList{created}
        << "Vorlage"
        << "library";
    // The two libraries carry different surnames, so a template copied over the existing one would
    // show up as "Vorlage" instead of "Eigene".
    QTest::newRow("library in the data folder is kept")
        << "" << true << "library" << true << false << true << "library" << QStringList{found}
        << "Eigene"
        << "library";
    // The copy still succeeds and its folder is still returned; the failed entry is added to the
    // same message, not sent as a second one.
    QTest::newRow("settings file cannot be written: said with the file")
        << "" << true << "library" << false << false << false << "library"
        << QStringList{created +
                       "\r\n\r\nDer Ordner konnte nicht in die Einstellungsdatei eingetragen "
                       "werden:\r\n@INI@"}
        << "Vorlage"
        << "(none)";
    // The library folder is returned although it could not be made, but "Pfad" is not entered. The
    // same holds for the two rows below, where no library comes about either.
    QTest::newRow("library folder cannot be made")
        << "" << true << "library" << false << true << true << "library"
        << QStringList{"Der Datenordner für die Bibliothek kann nicht angelegt werden:\r\n@LIB@"}
        << "(no file)"
        << "(none)";
    QTest::newRow("template is not a database")
        << "" << true << "garbage" << false << false << true << "library"
        << QStringList{"Die Vorlage der Bibliothek kann nicht in den Datenordner kopiert "
                       "werden:\r\n@LIB@\r\nfile is not a database"}
        << "(no file)"
        << "(none)";
    QTest::newRow("no template: nothing to copy, nothing said")
        << "" << true << "none" << false << false << true << "library" << QStringList{}
        << "(no file)"
        << "(none)";
}

void TstLibraryFolder::databaseFolder()
{
    QFETCH(QString, ini);
    QFETCH(bool, installed);
    QFETCH(QString, templateFile);
    QFETCH(bool, ownLibrary);
    QFETCH(bool, folderBlocked);
    QFETCH(bool, iniWritable);
    QFETCH(QString, expected);
    QFETCH(QStringList, messages);
    QFETCH(QString, libraryHolds);
    QFETCH(QString, pfadAfter);

    Folders f;
    const QString templatePath = f.program + "Lesarie_DB.mdb";
    if (templateFile == "library")
        makeLibrary(templatePath, "Vorlage");
    else if (templateFile == "garbage")
        writeFile(templatePath, QByteArray(4096, 'x'));
    if (installed)
        writeFile(f.program + "Installation.txt", "installiert\n");
    if (ownLibrary) {
        QDir().mkpath(f.library);
        makeLibrary(f.library + "Lesarie_DB.mdb", "Eigene");
    }
    // The file takes the very name the library folder needs, so no folder can be made there. A row
    // cannot combine this with ownLibrary, which needs that name as a folder.
    if (folderBlocked) {
        QDir().mkpath(f.userData);
        writeFile(f.userData + "/DieLesarie", "kein Ordner");
    }
    ini.replace("@ELSEWHERE@", f.elsewhere);
    // The folder "missing" is never created, so writing the settings there fails. Such a row needs
    // an empty "ini", or the writeFile below would fail first.
    const QString iniPath = iniWritable ? f.ini : f.dir.filePath("missing/Lesarie.ini");
    if (!ini.isEmpty())
        writeFile(iniPath, ini.toUtf8());
    // Without a template this is an empty array, and the comparison at the end then expects an
    // empty one again.
    const QByteArray templateBefore = [&] {
        QFile t(templatePath);
        return t.open(QIODevice::ReadOnly) ? t.readAll() : QByteArray();
    }();

    ScriptedMessages msgs;
    const QString result = LibraryFolder::databaseFolder(IniDocument::load(iniPath), iniPath,
                                                         f.program, f.userData, msgs);

    const QMap<QString, QString> folders{
        {"program", f.program}, {"library", f.library}, {"elsewhere", f.elsewhere}};
    // The map's fallback is the key itself: "library" becomes the temporary path, while "" passes
    // through unchanged. "(none)" in "pfadAfter" works the same way below.
    QCOMPARE(result, folders.value(expected, expected));
    messages.replaceInStrings("@LIB@", QDir::toNativeSeparators(f.library));
    messages.replaceInStrings("@INI@", QDir::toNativeSeparators(iniPath));
    // Compares the whole list, so an extra message fails the row and an empty list demands
    // silence.
    QCOMPARE(msgs.texts(), messages);
    QCOMPARE(personIn(f.library + "Lesarie_DB.mdb"), libraryHolds);
    // Read afresh from disk, because what counts is the entry the next start will find.
    const QString pfad = IniFile(iniPath).readString("Datenbank", "Pfad", "(none)");
    QCOMPARE(pfad, folders.value(pfadAfter, pfadAfter));

    // The template stays as it was, and a failed copy leaves no half file behind.
    QFile t(templatePath);
    QCOMPARE(t.open(QIODevice::ReadOnly) ? t.readAll() : QByteArray(), templateBefore);
    // Skipped where no folder came about, as in the blocked row. The library itself is taken off
    // the list because personIn has judged it above; anything else is a leftover of the copy.
    if (QFileInfo(f.library).isDir()) {
        QStringList left = QDir(f.library).entryList(QDir::Files);
        left.removeAll("Lesarie_DB.mdb");
        QCOMPARE(left, QStringList{});
    }
    // The settings file keeps what it had besides "Pfad".
    if (ini.contains("Buchungsmodus"))
        QCOMPARE(IniFile(iniPath).readInteger("Einstellungen", "Buchungsmodus", 1), 0);
}

// Runs two starts on the same folders. The first copies the template, reports it and enters
// "Pfad"; the second must follow that entry, say nothing and leave the library alone.
void TstLibraryFolder::saidOnce()
{
    Folders f;
    makeLibrary(f.program + "Lesarie_DB.mdb", "Vorlage");
    writeFile(f.program + "Installation.txt", "installiert\n");
    writeFile(f.ini, "[Einstellungen]\nAutoBuchnummerLaenge=4\n");

    ScriptedMessages first;
    QCOMPARE(LibraryFolder::databaseFolder(IniDocument::load(f.ini), f.ini, f.program, f.userData,
                                           first),
             f.library);
    QCOMPARE(first.texts().size(), 1);
    // The fallback 6 differs from the 4 written above, so a settings file that lost the key while
    // "Pfad" was entered would be noticed.
    QCOMPARE(IniFile(f.ini).readInteger("Einstellungen", "AutoBuchnummerLaenge", 6), 4);

    // The librarian works in the library; an update brings a new template.
    QVERIFY(
        writeDatabase(f.library + "Lesarie_DB.mdb", "UPDATE Personen SET Nachname = 'Geändert';"));
    QFile::remove(f.program + "Lesarie_DB.mdb");
    makeLibrary(f.program + "Lesarie_DB.mdb", "Neue Vorlage");

    ScriptedMessages second;
    // The settings are loaded again here, since the entry made by the first call is only in the
    // file.
    QCOMPARE(LibraryFolder::databaseFolder(IniDocument::load(f.ini), f.ini, f.program, f.userData,
                                           second),
             f.library);
    QCOMPARE(second.texts(), QStringList{});
    // Three surnames are in play: "Vorlage" would mean the edit was lost, "Neue Vorlage" that the
    // new template had replaced the library.
    QCOMPARE(personIn(f.library + "Lesarie_DB.mdb"), QStringLiteral("Geändert"));
}

// Whether the variable is set and what it holds are separate columns, because unset and empty are
// different states that must give the same folder.
void TstLibraryFolder::userDataFolder_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected"); // @HOME@ = the home folder

    QTest::newRow("unset") << false << ""
                           << "@HOME@/.local/share";
    QTest::newRow("empty") << true << ""
                           << "@HOME@/.local/share";
    QTest::newRow("relative is ignored") << true << "daten"
                                         << "@HOME@/.local/share";
    // The trailing slash is dropped, which matches the form of userData in Folders, where the next
    // part brings its own slash.
    QTest::newRow("absolute") << true << "/srv/daten/"
                              << "/srv/daten";
}

void TstLibraryFolder::userDataFolder()
{
    QFETCH(bool, set);
    QFETCH(QString, value);
    QFETCH(QString, expected);

    const QByteArray oldHome = qgetenv("HOME");
    // Asked separately because qgetenv returns an empty array both for an unset and for an empty
    // variable.
    const bool hadXdg = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", "/home/bibliothek");
    if (set)
        qputenv("XDG_DATA_HOME", value.toUtf8());
    else
        qunsetenv("XDG_DATA_HOME");

    // The answer is kept and the environment put back before comparing: a failing QCOMPARE returns
    // at once, and later rows would then run with the changed variables.
    const QString folder = AppEnvironment::userDataFolder();

    qputenv("HOME", oldHome);
    if (hadXdg)
        qputenv("XDG_DATA_HOME", oldXdg);
    else
        qunsetenv("XDG_DATA_HOME");
    QCOMPARE(folder, QString(expected).replace("@HOME@", "/home/bibliothek"));
}

// No window system is needed, as the messages go to ScriptedMessages.
QTEST_GUILESS_MAIN(TstLibraryFolder)
#include "tst_libraryfolder.moc"
