// Zurholer end to end: the built executables run in a throw-away program folder against
// throw-away LOCALAPPDATA and temp folders; the tests read the log and the files left behind.

#include "RescueRun.h"
#include "TZurholer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Database and INI file are the two files the tool moves. Expected logs name the database first
// and the INI file second, so the order of entries in a log list matters.
const QString kDb = QStringLiteral("Lesarie_DB.mdb");
const QString kIni = QStringLiteral("Lesarie.ini");

// The header ends without a blank because the time stamp follows it directly in the log; run()
// builds its pattern from this text plus the stamp.
const QString kHeaderRescue =
    QStringLiteral("------ Rette Dateien aus virtueller Windows-Box ----");
const QString kHeaderPlayBack =
    QStringLiteral("------ Spiele Dateien aus Temp-Ordner in PRG-Verz. zurück ---->");
// The copy texts end in a blank and are followed by "source > target", both as full paths.
const QString kCopyRescue =
    QStringLiteral("Kopiere Quelldatei aus virtuellen Pfad in Temp-Ordner: ");
const QString kCopyPlayBack = QStringLiteral("Kopiere Quelldatei aus TEMP-Ordner in Prg-Pfad: ");
const QString kOk = QStringLiteral("Kopiervorgang erfolgreich");
// This line carries no path. When a database and its journal are both removed it therefore appears
// twice in a row.
const QString kDeleted = QStringLiteral("Quelle gelöscht (VirtuellerContainer)");
// Expected after a successful copy whose source has to stay: one taken from the program folder
// itself, or one that is its own target.
const QString kNotDeleted = QStringLiteral("Löschen im Virtuellen Pfad gescheitert: ");
const QString kMissing = QStringLiteral("Quelle nicht gefunden: ");
// The path that follows is the target, whereas kNotDeleted and kMissing are followed by the
// source.
const QString kFailed = QStringLiteral("Fehler Kopiervorgang nach ");
const QString kLocal = QStringLiteral("LOCALAPPDATA =");
const QString kStoreFound = QStringLiteral("VirtualStore vorhanden");
// SQLite names its rollback journal after the database file plus "-journal", so this must change
// together with kDb.
const QString kJournal = QStringLiteral("Lesarie_DB.mdb-journal");
const QString kStale = QStringLiteral("Veraltete Journaldatei entfernt: ");
const QString kRefusedLink = QStringLiteral("Quelle abgelehnt, sie ist ein symbolischer Verweis: ");
const QString kRefusedOwner =
    QStringLiteral("Quelle abgelehnt, sie gehört einem anderen Benutzer: ");

// Permission bits only; the file type and the set-id and sticky bits are masked off. Links are
// followed. The struct starts zeroed, so a missing file gives 0, which equals none of the modes
// the tests expect.
mode_t modeOf(const QString& path)
{
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

// Held as int so the variant fits a plain int column of the test data;
// windowRunsWorkOnceAndCloses() converts it back to the enum.
constexpr int kRescue = int(ZurholerVariant::Rescue);
constexpr int kPlayBack = int(ZurholerVariant::PlayBack);

// Both names start with "Zurholer-", which state() relies on to leave the tool and its log out of
// the listing. A new name needs the same prefix or a change there.
QString executableName(int variant)
{
    return variant == kRescue ? QStringLiteral("Zurholer-Sichern")
                              : QStringLiteral("Zurholer-Zurueck");
}

// A program folder holding copies of both executables (so log and program-folder files are the
// sandbox's own), plus a LOCALAPPDATA and a temp folder. Paths are canonical, as the tool sees
// its own folder. The program folder name has a blank and an umlaut on purpose.
class Sandbox
{
public:
    // A constructor cannot fail a test, so trouble is kept in m_error and each test that builds a
    // Sandbox checks error() first. The order of the entries matters: "store" is put together from
    // "local" and "prog". With a root of /tmp/x it becomes
    // /tmp/x/local/VirtualStore/tmp/x/Programme/Lesarie Bücherei, the whole absolute program path
    // hung below VirtualStore.
    Sandbox()
    {
        if (!m_root.isValid()) {
            m_error = QStringLiteral("no temporary folder");
            return;
        }
        // Resolving links here keeps the expected paths equal to the logged ones even where the
        // system's temporary folder is reached through a link.
        const QString root = QDir(m_root.path()).canonicalPath();
        m_places[QStringLiteral("root")] = root;
        m_places[QStringLiteral("prog")] = root + QStringLiteral("/Programme/Lesarie Bücherei");
        m_places[QStringLiteral("temp")] = root + QStringLiteral("/temp");
        m_places[QStringLiteral("local")] = root + QStringLiteral("/local");
        // What Windows would show as VirtualStore\Programme\Lesarie Bücherei.
        m_places[QStringLiteral("store")] =
            m_places[QStringLiteral("local")] + QStringLiteral("/VirtualStore") + path("prog");
        // The store folder is left out on purpose: a sandbox starts without a VirtualStore, and
        // tests that need one create it through place().
        for (const char* place : {"prog", "temp", "local"})
            QDir().mkpath(path(place));
        for (const int variant : {kRescue, kPlayBack}) {
            // LESARIE_BIN_DIR has to be a plain string literal, as it is joined with the "/" at
            // compile time.
            const QString built = QStringLiteral(LESARIE_BIN_DIR "/") + executableName(variant);
            // The permissions are carried over explicitly because the copies must be executable
            // for run() to start them.
            if (!QFile::copy(built, executable(variant)) ||
                !QFile::setPermissions(executable(variant), QFile::permissions(built))) {
                m_error = QStringLiteral("cannot copy ") + built;
                return;
            }
        }
    }

    QString error() const { return m_error; }
    // An unknown place gives an empty string, so callers must use one of the keys entered by the
    // constructor: root, prog, temp, local or store.
    QString path(const QString& place) const { return m_places.value(place); }
    QString executable(int variant) const { return path("prog") + '/' + executableName(variant); }
    // The log lies beside the executable and appends to its full name, for example
    // Zurholer-Sichern.txt in the program folder.
    QString logFile(int variant) const { return executable(variant) + QStringLiteral(".txt"); }

    // "{prog}/Lesarie.ini" -> the real path.
    QString expand(QString text) const
    {
        // Each known place is replaced wherever it occurs, so one line can hold several, as in
        // "{store}/Lesarie.ini > {temp}/Lesarie.ini". Text in braces that names no place is left
        // as it is.
        for (auto it = m_places.cbegin(); it != m_places.cend(); ++it)
            text.replace('{' + it.key() + '}', it.value());
        return text;
    }
    // Lets a whole expected log be written with placeholders and resolved once the sandbox exists.
    QStringList expand(const QStringList& lines) const
    {
        QStringList result;
        for (const QString& line : lines)
            result << expand(line);
        return result;
    }

    // Entries "<place>/<name>" become files whose content is the place's name, so the state
    // afterwards shows where each file came from; entries ending in '/' become folders.
    void place(const QStringList& entries) const
    {
        for (const QString& entry : entries) {
            // Only the first slash separates place and name: "local/VirtualStore/" gives the place
            // "local" and the rest "VirtualStore/", so deeper paths work too.
            const QString where = entry.section('/', 0, 0);
            const QString target = path(where) + '/' + entry.section('/', 1);
            // Without the trailing slash the same entry would become a file;
            // missingVirtualStoreTouchesNothing uses that to put a file where the VirtualStore
            // folder belongs.
            if (entry.endsWith('/')) {
                QDir().mkpath(target);
                continue;
            }
            // Missing parents are created, so placing a single "store/" file also brings the
            // VirtualStore folder itself into being.
            QDir().mkpath(QFileInfo(target).absolutePath());
            // Opening for writing truncates, so placing a file again resets its content to the
            // name of its place. Tests use this to tell an overwritten target from an untouched
            // one.
            QFile file(target);
            if (file.open(QIODevice::WriteOnly))
                file.write(where.toUtf8());
        }
    }

    // Everything in the program folder (but the tool itself), the temp folder and the
    // VirtualStore copy of the program folder: "temp/Lesarie.ini=store", "prog/Lesarie_DB.mdb/".
    // Stray temporary files of a failed copy show up here too.
    QStringList state() const
    {
        QStringList result;
        // "root" and "local" are not listed. Files put there, such as the link victim in
        // sharedTempFolder(), have to be checked separately. A folder that does not exist simply
        // adds no entries.
        for (const char* place : {"prog", "store", "temp"}) {
            const QDir dir(path(place));
            // Hidden entries are included so that a left-over temporary file with a leading dot is
            // seen as well.
            const auto entries =
                dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            for (const QFileInfo& info : entries) {
                // Skips both executables and their logs, which differ from run to run or are
                // checked by run().
                if (info.fileName().startsWith(QStringLiteral("Zurholer-")))
                    continue;
                const QString name = QLatin1String(place) + '/' + info.fileName();
                // A folder is recorded by name with a trailing slash and not descended into; that
                // is enough to show that a folder in the way of a copy is still there.
                if (info.isDir()) {
                    result << name + '/';
                } else {
                    QFile file(info.filePath());
                    file.open(QIODevice::ReadOnly);
                    result << name + '=' + QString::fromUtf8(file.readAll());
                }
            }
        }
        // Sorting makes the result independent of directory order, so expected lists must be
        // sorted too. Note that "Lesarie.ini" comes before "Lesarie_DB.mdb", because '.' sorts
        // before '_'.
        result.sort();
        return result;
    }

    // The environment of an installation: LOCALAPPDATA and temp point into the sandbox, nothing
    // else that the tool reads is inherited.
    QProcessEnvironment environment() const
    {
        // Starting from the real environment keeps what the executables need to run at all, such
        // as library paths; only the variables that steer the tool are replaced.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Variable names are case-sensitive here, so "temp" and "TEMP" are two variables and both
        // must go. A value left over from the developer's session would change which folder the
        // tool picks.
        for (const char* name : {"LOCALAPPDATA", "temp", "TEMP", "TMPDIR", "XDG_DATA_HOME"})
            env.remove(QLatin1String(name));
        // Lets the tool open its window on machines without a display. runsWithoutDisplay() takes
        // this out again.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LOCALAPPDATA"), path("local"));
        env.insert(QStringLiteral("temp"), path("temp"));
        return env;
    }

    // Runs one variant to its end and returns the log lines after the header. Anything wrong
    // with the run itself (exit, header, line ends) comes back as a single "<<...>>" line, so
    // the caller's comparison fails with the reason.
    QStringList run(int variant, const QProcessEnvironment& env) const
    {
        // The stamp in the log has whole seconds only. A run started at 12:00:05.700 may write
        // 12:00:05, which lies before its start; one second of slack moves the lower bound to
        // 12:00:04.700. The upper bound needs none, since cutting off the fraction only makes the
        // stamp earlier.
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProgram(executable(variant));
        process.start();
        // The wait also returns false when the program could not be started, so the error text
        // covers both a failed start and a run of more than 60 seconds.
        if (!process.waitForFinished(60000))
            return {QStringLiteral("<<did not finish: ") + process.errorString() + ">>"};
        const QDateTime after = QDateTime::currentDateTime();
        // The exit status is tested as well as the code, because the code means nothing after a
        // crash.
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return {QStringLiteral("<<exit code %1, stderr: %2>>")
                        .arg(process.exitCode())
                        .arg(QString::fromLocal8Bit(process.readAllStandardError()))};

        // Read only after the process has ended, so the log can no longer grow.
        QFile log(logFile(variant));
        if (!log.open(QIODevice::ReadOnly))
            return {QStringLiteral("<<no log>>")};
        const QString text = QString::fromUtf8(log.readAll());
        // Demands a line feed after the last line too and rejects carriage returns. An empty log
        // fails here as well, since it does not end in a line feed.
        if (!text.endsWith('\n') || text.contains('\r'))
            return {QStringLiteral("<<line ends: ") + text + ">>"};
        // The final line feed leaves an empty last element: "a\nb\n" splits into "a", "b" and "".
        // Dropping it makes the list hold exactly the log lines.
        QStringList lines = text.split('\n');
        lines.removeLast();

        const QString header = variant == kRescue ? kHeaderRescue : kHeaderPlayBack;
        // The header is escaped because its dots and other signs would otherwise act as pattern
        // characters. The anchors allow nothing before the header or after the stamp, and the
        // brackets capture the stamp for the time check.
        const QRegularExpression stamp(
            QLatin1Char('^') + QRegularExpression::escape(header) +
            QStringLiteral("(\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d)$"));
        const QRegularExpressionMatch match = stamp.match(lines.value(0));
        // Without a match the captured text is empty and the time invalid; the test below
        // therefore asks for the match before it compares times.
        const QDateTime written =
            QDateTime::fromString(match.captured(1), QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        // The time window proves that the header comes from this run and not from an earlier one.
        if (!match.hasMatch() || written < before || written > after)
            return {QStringLiteral("<<header: ") + lines.value(0) + ">>"};
        // The header is dropped because its stamp changes with each run; the rest can be compared
        // literally.
        return lines.mid(1);
    }

private:
    // Owns the folder on disk. It is deleted with everything in it when the Sandbox goes out of
    // scope, so each data row starts from nothing.
    QTemporaryDir m_root;
    // Place name to absolute path; filled by the constructor and only read afterwards.
    QMap<QString, QString> m_places;
    QString m_error;
};

} // namespace

// Qt Test pairs the slots by name: a slot ending in "_data" supplies the rows for the slot without
// that ending, which then runs once per row. Renaming one of a pair means renaming the other.
class TestRescue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void copies_data();
    void copies();
    void blankLocalAppDataTouchesNothing_data();
    void blankLocalAppDataTouchesNothing();
    void missingVirtualStoreTouchesNothing_data();
    void missingVirtualStoreTouchesNothing();
    void localAppDataFallsBackToXdgData_data();
    void localAppDataFallsBackToXdgData();
    void tempFolderFromEnvironment_data();
    void tempFolderFromEnvironment();
    void playBackTwiceKeepsTemporaryCopies();
    void logHoldsOnlyTheLatestRun_data();
    void logHoldsOnlyTheLatestRun();
    void windowRunsWorkOnceAndCloses_data();
    void windowRunsWorkOnceAndCloses();
    void runsWithoutDisplay_data();
    void runsWithoutDisplay();
    void copiesKeepTheirMode_data();
    void copiesKeepTheirMode();
    void sharedTempFolder_data();
    void sharedTempFolder();
    void journalTravelsWithTheDatabase_data();
    void journalTravelsWithTheDatabase();
};

// One run on prepared folders: the log, and which file ends up where.
void TestRescue::copies_data()
{
    // The column names must match the QFETCH calls in copies(). Rows are built before a sandbox
    // exists, so paths are written as placeholders and resolved later by expand().
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("temp"); // value of $temp; empty: the sandbox's temp folder
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("after");

    // Both variants log these two lines before they touch a file: the folder they use and that its
    // VirtualStore exists.
    const QStringList start = {kLocal + "{local}", kStoreFound};

    // Each file exists in both places with different content. "temp/...=store" afterwards proves
    // that the VirtualStore copy was preferred, and "prog/...=prog" that the real file was not
    // touched.
    QTest::newRow("rescue: VirtualStore copies rescued and removed, real files kept")
        << kRescue << QString()
        << QStringList{"store/" + kDb, "store/" + kIni, "prog/" + kDb, "prog/" + kIni}
        << start + QStringList{kCopyRescue + "{store}/" + kDb + " > {temp}/" + kDb,   kOk, kDeleted,
                               kCopyRescue + "{store}/" + kIni + " > {temp}/" + kIni, kOk, kDeleted}
        << QStringList{"prog/" + kDb + "=prog", "prog/" + kIni + "=prog", "temp/" + kDb + "=store",
                       "temp/" + kIni + "=store"};

    // Only the INI file lies in the VirtualStore, so the database is taken from the program
    // folder. Its copy succeeds but the source is kept, which the log reports with the kNotDeleted
    // line in place of kDeleted.
    QTest::newRow("rescue: fall-through to the program folder keeps the real file")
        << kRescue << QString() << QStringList{"store/" + kIni, "prog/" + kDb, "prog/" + kIni}
        << start + QStringList{kCopyRescue + "{prog}/" + kDb + " > {temp}/" + kDb,
                               kOk,
                               kNotDeleted + "{prog}/" + kDb,
                               kCopyRescue + "{store}/" + kIni + " > {temp}/" + kIni,
                               kOk,
                               kDeleted}
        << QStringList{"prog/" + kDb + "=prog", "prog/" + kIni + "=prog", "temp/" + kDb + "=prog",
                       "temp/" + kIni + "=store"};

    // A file found in neither place costs one line, which names the program folder as the last
    // place looked at, and does not stop the next file.
    QTest::newRow("rescue: only the INI file")
        << kRescue << QString() << QStringList{"store/" + kIni}
        << start + QStringList{kMissing + "{prog}/" + kDb,
                               kCopyRescue + "{store}/" + kIni + " > {temp}/" + kIni, kOk, kDeleted}
        << QStringList{"temp/" + kIni + "=store"};

    // The old targets hold "temp"; ending up with "store" shows that they were replaced.
    QTest::newRow("rescue: older targets overwritten")
        << kRescue << QString()
        << QStringList{"store/" + kDb, "store/" + kIni, "temp/" + kDb, "temp/" + kIni}
        << start + QStringList{kCopyRescue + "{store}/" + kDb + " > {temp}/" + kDb,   kOk, kDeleted,
                               kCopyRescue + "{store}/" + kIni + " > {temp}/" + kIni, kOk, kDeleted}
        << QStringList{"temp/" + kDb + "=store", "temp/" + kIni + "=store"};

    // The VirtualStore folder exists but holds no copy of the program folder. That passes the
    // check for a VirtualStore, and both files are then reported missing one by one.
    QTest::newRow("rescue: empty VirtualStore")
        << kRescue << QString() << QStringList{"local/VirtualStore/"}
        << start + QStringList{kMissing + "{prog}/" + kDb, kMissing + "{prog}/" + kIni}
        << QStringList{};

    // The trailing slash in "temp/" + kDb + "/" puts a folder where the copy should go. After the
    // failure there is neither a success nor a delete line, the source is still in the store, and
    // the INI file is handled as usual.
    QTest::newRow("rescue: target is a folder, the copy fails and the source stays")
        << kRescue << QString() << QStringList{"store/" + kDb, "store/" + kIni, "temp/" + kDb + "/"}
        << start + QStringList{kCopyRescue + "{store}/" + kDb + " > {temp}/" + kDb,
                               kFailed + "{temp}/" + kDb,
                               kCopyRescue + "{store}/" + kIni + " > {temp}/" + kIni, kOk, kDeleted}
        << QStringList{"store/" + kDb + "=store", "temp/" + kDb + "/", "temp/" + kIni + "=store"};

    // The folder {root}/fehlt is never created, and the failed copies show that the tool does not
    // create it either. With no target written, both sources must still be in the store.
    QTest::newRow("rescue: temp folder missing, both copies fail and the sources stay")
        << kRescue << "{root}/fehlt" << QStringList{"store/" + kDb, "store/" + kIni}
        << start + QStringList{kCopyRescue + "{store}/" + kDb + " > {root}/fehlt/" + kDb,
                               kFailed + "{root}/fehlt/" + kDb,
                               kCopyRescue + "{store}/" + kIni + " > {root}/fehlt/" + kIni,
                               kFailed + "{root}/fehlt/" + kIni}
        << QStringList{"store/" + kDb + "=store", "store/" + kIni + "=store"};

    // temp pointing at the VirtualStore copy itself: the copy is its own target and must survive.
    QTest::newRow("rescue: temp is the VirtualStore folder, the only copy stays")
        << kRescue << "{store}" << QStringList{"store/" + kDb}
        << start + QStringList{kCopyRescue + "{store}/" + kDb + " > {store}/" + kDb, kOk,
                               kNotDeleted + "{store}/" + kDb, kMissing + "{prog}/" + kIni}
        << QStringList{"store/" + kDb + "=store"};

    // The play-back reads nothing from the VirtualStore but stops early without one, so its rows
    // have to create the folder.
    const QStringList store = {"local/VirtualStore/"};

    // Unlike the rescue, a successful play-back logs only the copy line, with no success or delete
    // line after it.
    QTest::newRow("play-back: both files, temporary copies stay")
        << kPlayBack << QString() << store + QStringList{"temp/" + kDb, "temp/" + kIni}
        << start + QStringList{kCopyPlayBack + "{temp}/" + kDb + " > {prog}/" + kDb,
                               kCopyPlayBack + "{temp}/" + kIni + " > {prog}/" + kIni}
        << QStringList{"prog/" + kDb + "=temp", "prog/" + kIni + "=temp", "temp/" + kDb + "=temp",
                       "temp/" + kIni + "=temp"};

    QTest::newRow("play-back: only the INI file")
        << kPlayBack << QString() << store + QStringList{"temp/" + kIni}
        << start + QStringList{kMissing + "{temp}/" + kDb,
                               kCopyPlayBack + "{temp}/" + kIni + " > {prog}/" + kIni}
        << QStringList{"prog/" + kIni + "=temp", "temp/" + kIni + "=temp"};

    // Here the old targets hold "prog", so "prog/...=temp" proves the overwriting.
    QTest::newRow("play-back: older targets overwritten")
        << kPlayBack << QString()
        << store + QStringList{"temp/" + kDb, "temp/" + kIni, "prog/" + kDb, "prog/" + kIni}
        << start + QStringList{kCopyPlayBack + "{temp}/" + kDb + " > {prog}/" + kDb,
                               kCopyPlayBack + "{temp}/" + kIni + " > {prog}/" + kIni}
        << QStringList{"prog/" + kDb + "=temp", "prog/" + kIni + "=temp", "temp/" + kDb + "=temp",
                       "temp/" + kIni + "=temp"};

    // Mirrors the rescue row: the folder in the program folder blocks the database only, and both
    // files in temp survive.
    QTest::newRow("play-back: target is a folder, the copy fails and the source stays")
        << kPlayBack << QString()
        << store + QStringList{"temp/" + kDb, "temp/" + kIni, "prog/" + kDb + "/"}
        << start + QStringList{kCopyPlayBack + "{temp}/" + kDb + " > {prog}/" + kDb,
                               kFailed + "{prog}/" + kDb,
                               kCopyPlayBack + "{temp}/" + kIni + " > {prog}/" + kIni}
        << QStringList{"prog/" + kDb + "/", "prog/" + kIni + "=temp", "temp/" + kDb + "=temp",
                       "temp/" + kIni + "=temp"};
}

void TestRescue::copies()
{
    QFETCH(int, variant);
    QFETCH(QString, temp);
    QFETCH(QStringList, before);
    QFETCH(QStringList, log);
    QFETCH(QStringList, after);

    Sandbox box;
    QVERIFY2(box.error().isEmpty(), qPrintable(box.error()));
    box.place(before);
    QProcessEnvironment env = box.environment();
    // An empty column keeps the sandbox's own temp folder; otherwise the value may name any place,
    // even the store.
    if (!temp.isEmpty())
        env.insert(QStringLiteral("temp"), box.expand(temp));

    // run() does its work as this comparison is evaluated, so the state must be read after it.
    QCOMPARE(box.run(variant, env), box.expand(log));
    // The rows list files in a readable order, while state() returns them sorted.
    after.sort();
    QCOMPARE(box.state(), after);
}

// With a blank LOCALAPPDATA the log holds one line besides the header: not even the folder is
// logged. Blanks and tabs count as empty, and the two variants word the message differently.
void TestRescue::blankLocalAppDataTouchesNothing_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("localAppData");
    QTest::addColumn<QString>("message");

    QTest::newRow("rescue, empty") << kRescue << QString() << "Kein LOCALAPPDATA";
    QTest::newRow("rescue, blanks") << kRescue << " \t "
                                    << "Kein LOCALAPPDATA";
    QTest::newRow("play-back, empty") << kPlayBack << QString() << "Kein LOCALAPPDATA - nix zu tun";
    QTest::newRow("play-back, blanks") << kPlayBack << "   "
                                       << "Kein LOCALAPPDATA - nix zu tun";
}

void TestRescue::blankLocalAppDataTouchesNothing()
{
    QFETCH(int, variant);
    QFETCH(QString, localAppData);
    QFETCH(QString, message);

    Sandbox box;
    QVERIFY2(box.error().isEmpty(), qPrintable(box.error()));
    // Every place gets something that either variant could copy or delete, so any action at all
    // would change the state.
    box.place({"store/" + kDb, "store/" + kIni, "prog/" + kDb, "temp/" + kIni});
    const QStringList before = box.state();
    QProcessEnvironment env = box.environment();
    // Inserting an empty value leaves the variable set but empty. That is a different case from a
    // variable that is absent, which makes the tool fall back to the XDG data folder.
    env.insert(QStringLiteral("LOCALAPPDATA"), localAppData);

    QCOMPARE(box.run(variant, env), QStringList{message});
    QCOMPARE(box.state(), before);
}

void TestRescue::missingVirtualStoreTouchesNothing_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("message");

    // No entry lies below "store" or "local", so no VirtualStore comes into being, yet both
    // variants would find files to copy if they went on.
    const QStringList sources = {"prog/" + kDb, "prog/" + kIni, "temp/" + kDb, "temp/" + kIni};
    QTest::newRow("rescue") << kRescue << sources << "Kein VirtualStore";
    // Without a trailing slash this entry becomes a plain file named VirtualStore, which must not
    // pass for the folder.
    QTest::newRow("rescue, VirtualStore is a file")
        << kRescue << sources + QStringList{"local/VirtualStore"} << "Kein VirtualStore";
    QTest::newRow("play-back") << kPlayBack << sources << "Kein VirtualStore - nix zu tun";
}

void TestRescue::missingVirtualStoreTouchesNothing()
{
    QFETCH(int, variant);
    QFETCH(QStringList, before);
    QFETCH(QString, message);

    Sandbox box;
    QVERIFY2(box.error().isEmpty(), qPrintable(box.error()));
    box.place(before);
    const QStringList state = box.state();

    // The folder is logged before the VirtualStore is looked for, hence two lines. The extra
    // brackets keep the macro from splitting the list at its comma.
    QCOMPARE(box.run(variant, box.environment()),
             (QStringList{kLocal + box.path("local"), message}));
    QCOMPARE(box.state(), state);
}

// Without LOCALAPPDATA in the environment at all, the XDG data folder takes its place.
void TestRescue::localAppDataFallsBackToXdgData_data()
{
    QTest::addColumn<QString>("xdgDataHome"); // empty: not set
    QTest::addColumn<QString>("expected");

    QTest::newRow("XDG_DATA_HOME") << "{root}/xdg"
                                   << "{root}/xdg";
    QTest::newRow("default below HOME") << QString() << "{root}/home/.local/share";
    // The XDG base directory rules call for absolute paths and have relative ones ignored, so the
    // result is the same as with the variable unset.
    QTest::newRow("relative XDG_DATA_HOME ignored") << "xdg"
                                                    << "{root}/home/.local/share";
}

void TestRescue::localAppDataFallsBackToXdgData()
{
    QFETCH(QString, xdgDataHome);
    QFETCH(QString, expected);

    Sandbox box;
    QVERIFY2(box.error().isEmpty(), qPrintable(box.error()));
    const QString dataFolder = box.expand(expected);
    // place() works only below the sandbox's named places, so the store copy below the XDG folder
    // is put together by hand in the same way: data folder, VirtualStore, absolute program path,
    // file name.
    const QString storeCopy =
        dataFolder + QStringLiteral("/VirtualStore") + box.path("prog") + '/' + kIni;
    QDir().mkpath(QFileInfo(storeCopy).absolutePath());
    // Opening is enough to create an empty file; the temporary object closes it at the end of the
    // statement.
    QFile(storeCopy).open(QIODevice::WriteOnly);

    QProcessEnvironment env = box.environment();
    env.remove(QStringLiteral("LOCALAPPDATA"));
    // HOME is moved into the sandbox so that the default below it, .local/share, never reaches the
    // real user's data.
    env.insert(QStringLiteral("HOME"), box.expand("{root}/home"));
    if (!xdgDataHome.isEmpty())
        env.insert(QStringLiteral("XDG_DATA_HOME"), box.expand(xdgDataHome));

    // Only the INI file exists, so the database is reported missing and the logged INI source
    // shows which data folder was used.
    QCOMPARE(box.run(kRescue, env),
             (QStringList{kLocal + dataFolder, kStoreFound, kMissing + box.path("prog") + '/' + kDb,
                          kCopyRescue + storeCopy + " > " + box.path("temp") + '/' + kIni, kOk,
                          kDeleted}));
}

// The play-back variant names its source in the temp folder, which shows the folder chosen.
void TestRescue::tempFolderFromEnvironment_data()
{
    // An empty value means the variable is not set. The rows drop one variable after the other to
    // show the order of preference: temp, then TEMP, then TMPDIR, then /tmp.
    QTest::addColumn<QString>("temp");
    QTest::addColumn<QString>("TEMP");
    QTest::addColumn<QString>("TMPDIR");
    QTest::addColumn<QString>("expected");

    QTest::newRow("temp first") << "{root}/a"
                                << "{root}/b"
                                << "{root}/c"
                                << "{root}/a/";
    QTest::newRow("TEMP next") << QString() << "{root}/b"
                               << "{root}/c"
                               << "{root}/b/";
    QTest::newRow("TMPDIR last") << QString() << QString() << "{root}/c"
                                 << "{root}/c/";
    // The file name is appended straight to the expected text, so a doubled slash in the logged
    // path would fail the test.
    QTest::newRow("trailing slash kept single")
        << "{root}/a/" << QString() << QString() << "{root}/a/";
    QTest::newRow("none: /tmp") << QString() << QString() << QString() << "/tmp/";
}

void TestRescue::tempFolderFromEnvironment()
{
    QFETCH(QString, temp);
    QFETCH(QString, TEMP);
    QFETCH(QString, TMPDIR);
    QFETCH(QString, expected);

    Sandbox box;
    QVERIFY2(box.error().isEmpty(), qPrintable(box.error()));
    box.place({"local/VirtualStore/"});
    QProcessEnvironment env = box.environment();
    // environment() has already set this one; it must go before the row's own choice is applied.
    env.remove(QStringLiteral("temp"));
    const QStringList names = {"temp", "TEMP", "TMPDIR"};
    const QStringList values = {temp, TEMP, TMPDIR};
    // The two lists run in parallel, so their order must stay the same. Empty values are skipped
    // rather than inserted, which leaves those variables unset.
    for (int i = 0; i < names.size(); ++i) {
        if (!values[i].isEmpty())
            env.insert(names[i], box.expand(values[i]));
    }

    const QStringList log = box.run(kPlayBack, env);
    // Two opening lines plus one each for database and INI file. The check also guards the access
    // to log[2] below.
    QCOMPARE(log.size(), 4);
    // Whatever a shared /tmp holds, the first source named is the database in that folder.
    const QString source = box.expand(expected) + kDb;
    QVERIFY2(log[2] == kMissing + source || log[2].startsWith(kCopyPlayBack + source + " > "),
             qPrintable(log[2]));
}

void TestRescue::playBackTwiceKeepsTemporaryCopies()
{
    Sandbox box;
    QVERIFY2(box.error().isEmpty(), qPrintable(box.error()));
    box.place({"local/VirtualStore/", "temp/" + kDb, "temp/" + kIni});
    const QStringList log = box.expand(QStringList{
        kLocal + "{local}", kStoreFound, kCopyPlayBack + "{temp}/" + kDb + " > {prog}/" + kDb,
        kCopyPlayBack + "{temp}/" + kIni + " > {prog}/" + kIni});
    // Written out in the order state() sorts to, because this list is not sorted before the
    // comparison.
    const QStringList after = {"prog/" + kIni + "=temp", "prog/" + kDb + "=temp",
                               "temp/" + kIni + "=temp", "temp/" + kDb + "=temp"};

    QCOMPARE(box.run(kPlayBack, box.environment()), log);
    QCOMPARE(box.state(), after);
    // The second run finds the targets of the first and copies over them again.
    box.place({"prog/" + kDb, "prog/" + kIni});
    // The targets were just reset to hold "prog"; finding "temp" in them again proves that the
    // second run really copied.
    QCOMPARE(box.run(kPlayBack, box.environment()), log);
    QCOMPARE(box.state(), after);
}

void TestRescue::logHoldsOnlyTheLatestRun_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("firstRunLines");
    QTest::addColumn<QString>("message");

    // Eight lines are two opening ones plus copy, success and delete for each of two files; the
    // play-back's four are two opening ones plus one copy line per file.
    QTest::newRow("rescue") << kRescue << 8 << "Kein LOCALAPPDATA";
    QTest::newRow("play-back") << kPlayBack << 4 << "Kein LOCALAPPDATA - nix zu tun";
}

void TestRescue::logHoldsOnlyTheLatestRun()
{
    QFETCH(int, variant);
    QFETCH(int, firstRunLines);
    QFETCH(QString, message);

    Sandbox box;
    QVERIFY2(box.error().isEmpty(), qPrintable(box.error()));
    // Serves both variants: the rescue takes the store files and overwrites those in temp, the
    // play-back reads the temp files.
    box.place({"store/" + kDb, "store/" + kIni, "temp/" + kDb, "temp/" + kIni});
    {
        QFile stale(box.logFile(variant));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("Zeile eines alten Laufs\n");
    }
    // A stale first line would break the header check of run().
    QCOMPARE(box.run(variant, box.environment()).size(), firstRunLines);

    QProcessEnvironment env = box.environment();
    env.insert(QStringLiteral("LOCALAPPDATA"), QString());
    // The second run logs far less than the first, so lines left over from a log that was not
    // emptied would show up here.
    QCOMPARE(box.run(variant, env), QStringList{message});
}

void TestRescue::windowRunsWorkOnceAndCloses_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QSize>("size");

    QTest::newRow("rescue") << kRescue << "Sichere Daten aus VirtualStore" << QSize(450, 61);
    QTest::newRow("play-back") << kPlayBack << "Zurückspielen in Programmpfad" << QSize(405, 61);
}

void TestRescue::windowRunsWorkOnceAndCloses()
{
    QFETCH(int, variant);
    QFETCH(QString, label);
    QFETCH(QSize, size);

    int runs = 0;
    bool visibleDuringWork = false;
    // This test uses the window class inside the test process instead of an executable, with a
    // counter as the work. The lambda may refer to the window being constructed, because it runs
    // only once the event loop does.
    TZurholer window(ZurholerVariant(variant), [&] {
        ++runs;
        visibleDuringWork = window.isVisible();
    });
    QCOMPARE(window.windowTitle(), QStringLiteral("Zurholer"));
    const auto* text = window.findChild<QLabel*>();
    QVERIFY(text);
    QCOMPARE(text->text(), label);
    QCOMPARE(text->font().pixelSize(), 27);

    window.show();
    // The size is read after show() and before the event loop has had a chance to run the work and
    // close the window.
    QCOMPARE(window.size(), size);
    QCOMPARE(runs, 0); // the work waits for the event loop
    // Keeps the event loop turning until the window has closed itself, and fails if that takes too
    // long. The run count is read only after that.
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(runs, 1);
    // The flag was taken inside the work, so it shows that the window was still open while the
    // work ran.
    QVERIFY(visibleDuringWork);
}

// An installer may run the tools over ssh or through sudo: without a display, or with one the
// tool cannot reach, the work is done and logged all the same, and the exit code is 0.
void TestRescue::runsWithoutDisplay_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("display"); // empty: none at all

    for (const int variant : {kRescue, kPlayBack}) {
        const char* name = variant == kRescue ? "rescue" : "play-back";
        // Row names are built printf-style, giving for example "rescue, no display".
        QTest::addRow("%s, no display", name) << variant << QString();
        QTest::addRow("%s, display out of reach", name) << variant << ":4711";
    }
}

void TestRescue::runsWithoutDisplay()
{
    QFETCH(int, variant);
    QFETCH(QString, display);

    Sandbox box;
    QVERIFY2(box.error().isEmpty(), qPrintable(box.error()));
    const bool rescue = variant == kRescue;
    if (rescue)
        box.place({"store/" + kDb, "store/" + kIni});
    else
        box.place({"local/VirtualStore/", "temp/" + kDb, "temp/" + kIni});
    QProcessEnvironment env = box.environment();
    // QT_QPA_PLATFORM is removed too, since environment() has set it to offscreen and would hide
    // the very case tested here.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"})
        env.remove(QLatin1String(name));
    if (!display.isEmpty())
        env.insert("DISPLAY", display);

    const QStringList start = {kLocal + "{local}", kStoreFound};
    const QStringList log =
        rescue
            ? start +
                  QStringList{kCopyRescue + "{store}/" + kDb + " > {temp}/" + kDb,   kOk, kDeleted,
                              kCopyRescue + "{store}/" + kIni + " > {temp}/" + kIni, kOk, kDeleted}
            : start + QStringList{kCopyPlayBack + "{temp}/" + kDb + " > {prog}/" + kDb,
                                  kCopyPlayBack + "{temp}/" + kIni + " > {prog}/" + kIni};
    // run() also insists on a normal end and exit code 0, so a tool that gave up for want of a
    // display would fail here with its error output.
    QCOMPARE(box.run(variant, env), box.expand(log));
    // The rescue ends with "temp/...=store", the play-back with "prog/...=temp". Only these
    // targets are looked up, not the whole state.
    const QString copied = rescue ? "temp" : "prog";
    const QString from = rescue ? "store" : "temp";
    QVERIFY(box.state().contains(copied + "/" + kDb + "=" + from));
    QVERIFY(box.state().contains(copied + "/" + kIni + "=" + from));
}

// A copy keeps the mode of its source: a database only its user may read does not turn
// readable for everyone in a shared temp folder.
void TestRescue::copiesKeepTheirMode_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("mode");

    // The modes are octal literals carried in an int column and turned into mode_t where they are
    // used.
    QTest::newRow("rescue, 0600") << kRescue << 0600;
    QTest::newRow("rescue, 0640") << kRescue << 0640;
    QTest::newRow("play-back, 0600") << kPlayBack << 0600;
    QTest::newRow("play-back, 0664") << kPlayBack << 0664;
}

void TestRescue::copiesKeepTheirMode()
{
    QFETCH(int, variant);
    QFETCH(int, mode);

    Sandbox box;
    QVERIFY2(box.error().isEmpty(), qPrintable(box.error()));
    const bool rescue = variant == kRescue;
    const QString from = rescue ? "store" : "temp";
    // The VirtualStore entry is needed for the play-back, whose files lie in temp; for the rescue
    // the store files would create it anyway.
    box.place({"local/VirtualStore/", from + "/" + kDb, from + "/" + kIni});
    // Set explicitly, because the mode a newly placed file gets depends on the umask of the test
    // process.
    for (const QString& name : {kDb, kIni})
        QCOMPARE(::chmod(QFile::encodeName(box.path(from) + "/" + name).constData(), mode_t(mode)),
                 0);
    // An older target of another mode takes the source's too.
    box.place({QString(rescue ? "temp/" : "prog/") + kIni});

    // This test looks only at whether the run itself went well; run() marks trouble with a leading
    // "<<".
    QVERIFY(!box.run(variant, box.environment()).value(0).startsWith("<<"));
    const QString to = box.path(rescue ? "temp" : "prog");
    // The database is a new target and the INI file one that existed before, so both ways of
    // writing are covered. A missing target would give mode 0 and fail.
    QCOMPARE(modeOf(to + "/" + kDb), mode_t(mode));
    QCOMPARE(modeOf(to + "/" + kIni), mode_t(mode));
}

// Anyone may put files into a shared temp folder. The rescue never writes through a link
// planted at a name it writes; the play-back takes neither a link nor a file of another user
// than the one running it (or the one behind sudo).
void TestRescue::sharedTempFolder_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("planted"); // "link" or "foreign" (a file of nobody)
    QTest::addColumn<QString>("sudoUser");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("after");

    const QStringList start = {kLocal + "{local}", kStoreFound};
    // The link at temp/Lesarie_DB.mdb leads to the file "opfer". Afterwards the name holds the
    // rescued data while "opfer" keeps its own content, so the link was replaced and not followed.
    QTest::newRow("rescue: link at the target replaced, not written through")
        << kRescue << "link" << QString()
        << start + QStringList{kCopyRescue + "{store}/" + kDb + " > {temp}/" + kDb, kOk, kDeleted,
                               kMissing + "{prog}/" + kIni}
        << QStringList{"temp/" + kDb + "=store", "root/opfer=opfer"};
    // A refused source is logged with its own message in place of the copy line, and the run goes
    // on to the INI file.
    QTest::newRow("play-back: link refused")
        << kPlayBack << "link" << QString()
        << start + QStringList{kRefusedLink + "{temp}/" + kDb, kMissing + "{temp}/" + kIni}
        << QStringList{"root/opfer=opfer"};
    QTest::newRow("play-back: file of another user refused")
        << kPlayBack << "foreign" << QString()
        << start + QStringList{kRefusedOwner + "{temp}/" + kDb, kMissing + "{temp}/" + kIni}
        << QStringList{};
    // The value equals the user id the file is given below, so the same file that is refused in
    // the row above is accepted here.
    QTest::newRow("play-back: file of the user behind sudo taken")
        << kPlayBack << "foreign"
        << "65534"
        << start + QStringList{kCopyPlayBack + "{temp}/" + kDb + " > {prog}/" + kDb,
                               kMissing + "{temp}/" + kIni}
        << QStringList{"prog/" + kDb + "=temp"};
}

void TestRescue::sharedTempFolder()
{
    QFETCH(int, variant);
    QFETCH(QString, planted);
    QFETCH(QString, sudoUser);
    QFETCH(QStringList, log);
    QFETCH(QStringList, after);
    // Handing a file to another user takes root rights, so these rows are skipped for ordinary
    // users.
    if (planted == "foreign" && ::geteuid() != 0)
        QSKIP("only root gives a file to another user");

    Sandbox box;
    QVERIFY2(box.error().isEmpty(), qPrintable(box.error()));
    // Placed in the root folder, outside the places that state() lists; it is read back with
    // contentOf().
    const QString victim = box.path("root") + "/opfer";
    {
        QFile f(victim);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("opfer");
    }
    const QString name = box.path("temp") + "/" + kDb;
    if (variant == kRescue)
        box.place({"store/" + kDb});
    else
        box.place({"local/VirtualStore/"});
    if (planted == "link") {
        QVERIFY(QFile::link(victim, name));
    } else {
        box.place({"temp/" + kDb});
        // Changing the owner has to follow place(), which creates the file under the test's own
        // user.
        QCOMPARE(::chown(QFile::encodeName(name).constData(), 65534, 65534), 0);
    }
    QProcessEnvironment env = box.environment();
    // The tests themselves may run under sudo. An inherited SUDO_UID would then decide which owner
    // the tool accepts.
    env.remove("SUDO_UID");
    if (!sudoUser.isEmpty())
        env.insert("SUDO_UID", sudoUser);

    QCOMPARE(box.run(variant, env), box.expand(log));
    // Entries are checked one at a time: "prog/Lesarie_DB.mdb=temp" splits into the place "prog",
    // the file name and the expected content "temp". Files not named in the list are not examined
    // by this loop.
    for (const QString& entry : after) {
        const QString where = entry.section('/', 0, 0);
        const QString file = entry.section('/', 1).section('=', 0, 0);
        QCOMPARE(contentOf(box.path(where) + "/" + file), entry.section('=', 1).toUtf8());
    }
    // In the play-back rows that do not expect the database, a refusal must also leave no file
    // behind in the program folder.
    if (variant == kPlayBack && !after.contains("prog/" + kDb + "=temp"))
        QVERIFY(!QFileInfo::exists(box.path("prog") + "/" + kDb));
    // Reading through a link would look the same as reading a real file, so the name itself is
    // tested for being a link.
    if (variant == kRescue)
        QVERIFY(!QFileInfo(name).isSymLink());
}

// SQLite's journal beside the database holds what makes it whole again when a program stopped
// in the middle of a change: it goes with the database, and a stale one never stays beside a
// database it does not belong to.
void TestRescue::journalTravelsWithTheDatabase_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("after");

    const QStringList start = {kLocal + "{local}", kStoreFound};
    // Database and journal count as one unit: both are copied first, a single success line covers
    // the pair, and only then are the two sources deleted, one line each.
    QTest::newRow("rescue: database with its journal")
        << kRescue << QStringList{"store/" + kDb, "store/" + kJournal}
        << start + QStringList{kCopyRescue + "{store}/" + kDb + " > {temp}/" + kDb,
                               kCopyRescue + "{store}/" + kJournal + " > {temp}/" + kJournal,
                               kOk,
                               kDeleted,
                               kDeleted,
                               kMissing + "{prog}/" + kIni}
        << QStringList{"temp/" + kDb + "=store", "temp/" + kJournal + "=store"};
    // The database has no journal of its own, so the one already in temp belongs to an older copy.
    // It is removed after the database is copied and before success is reported.
    QTest::newRow("rescue: stale journal in temp removed")
        << kRescue << QStringList{"store/" + kDb, "temp/" + kJournal}
        << start + QStringList{kCopyRescue + "{store}/" + kDb + " > {temp}/" + kDb,
                               kStale + "{temp}/" + kJournal, kOk, kDeleted,
                               kMissing + "{prog}/" + kIni}
        << QStringList{"temp/" + kDb + "=store"};
    // The journal follows its database directly and before the INI file; as with any play-back,
    // both sources stay in temp.
    QTest::newRow("play-back: database with its journal")
        << kPlayBack << QStringList{"local/VirtualStore/", "temp/" + kDb, "temp/" + kJournal}
        << start + QStringList{kCopyPlayBack + "{temp}/" + kDb + " > {prog}/" + kDb,
                               kCopyPlayBack + "{temp}/" + kJournal + " > {prog}/" + kJournal,
                               kMissing + "{temp}/" + kIni}
        << QStringList{"prog/" + kDb + "=temp", "prog/" + kJournal + "=temp",
                       "temp/" + kDb + "=temp", "temp/" + kJournal + "=temp"};
    // The same cleaning happens in the program folder, where a foreign journal beside the new
    // database could make SQLite roll back the wrong pages.
    QTest::newRow("play-back: stale journal in the program folder removed")
        << kPlayBack << QStringList{"local/VirtualStore/", "temp/" + kDb, "prog/" + kJournal}
        << start + QStringList{kCopyPlayBack + "{temp}/" + kDb + " > {prog}/" + kDb,
                               kStale + "{prog}/" + kJournal, kMissing + "{temp}/" + kIni}
        << QStringList{"prog/" + kDb + "=temp", "temp/" + kDb + "=temp"};
}

void TestRescue::journalTravelsWithTheDatabase()
{
    QFETCH(int, variant);
    QFETCH(QStringList, before);
    QFETCH(QStringList, log);
    QFETCH(QStringList, after);

    Sandbox box;
    QVERIFY2(box.error().isEmpty(), qPrintable(box.error()));
    box.place(before);
    QCOMPARE(box.run(variant, box.environment()), box.expand(log));
    after.sort();
    // Compares the complete listing, so a stale journal that was logged as removed but still
    // exists would fail here.
    QCOMPARE(box.state(), after);
}

// Supplies main() with the application object that the window test needs. The moc file is included
// below it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestRescue)
#include "tst_rescue.moc"
