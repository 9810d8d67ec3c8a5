/*
 * Replaces the library in use with a backup the librarian picks. run() is the way in: it handles a
 * library file itself and hands a library on a server to runOnServer(). Both find the backup in
 * the chosen folder, convert it if needed, inspect it, ask, keep the present state and only then
 * restore. Up to the kept copy, every return leaves the library's data as it was. Failures arrive
 * as results or DbError and end in a message, shown after the wait cursor is gone.
 */
#include "BackupRestore.h"

#include "AppEnvironment.h"
#include "Database.h"
#include "ForeignLibrary.h"
#include "IniKeys.h"
#include "LibraryBackup.h"
#include "LibraryTransfer.h"
#include "Messages.h"
#include "SchemaVersion.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QTemporaryDir>

#include <optional>

namespace BackupRestore {
namespace {

// Used both to name a kept copy and to find unfinished ones, so the two places can't drift apart.
constexpr char KeptPrefix[] = "Lesarie_DB_vor_Ruecksicherung_";
constexpr char KeptDateFormat[] = "yyyy-MM-dd_HH-mm-ss";
constexpr char ShownDateFormat[] = "dd.MM.yyyy HH:mm";

constexpr char TextNotOpen[] =
    "Die Datenbank ist nicht geöffnet; eine Datensicherung kann erst zurückgespielt werden, "
    "wenn die Lesarie mit ihrer Datenbank arbeitet.";
constexpr char TextSameFile[] =
    "Dieser Ordner enthält die Datenbank, mit der die Lesarie gerade arbeitet. Bitte den "
    "Ordner der Datensicherung wählen.";
// %1 to %4 describe the backup, %5 to %7 the present library, %8 is the kept copy's path;
// restoreQuestion() passes its arguments in exactly this order.
constexpr char TextQuestion[] =
    "Die Datensicherung vom %1\r(%2 Bücher, %3 Personen, %4 Ausleihen)\r"
    "ersetzt den jetzigen Datenbestand\r(%5 Bücher, %6 Personen, %7 Ausleihen).\r\r"
    "Der jetzige Datenbestand wird vorher als\r%8\raufbewahrt. Danach startet die Lesarie neu.\r\r"
    "Datensicherung jetzt zurückspielen?";
constexpr char TextKeepFailed[] = "Der jetzige Datenbestand konnte nicht aufbewahrt werden:\r%1\r\r"
                                  "Es wurde nichts zurückgespielt.";
constexpr char TextRestoreFailed[] =
    "Die Datensicherung konnte nicht zurückgespielt werden:\r%1\r\r"
    "Der Datenbestand ist unverändert.";
// Shown when the pages are already replaced, so it names the kept copy as the way back instead of
// saying that nothing changed.
constexpr char TextCheckFailed[] =
    "Die zurückgespielte Datenbank meldet Fehler (%1).\r\r"
    "Der vorherige Datenbestand liegt als\r%2\rbereit.\r\rDie Lesarie startet jetzt neu.";
constexpr char TextDone[] =
    "Die Datensicherung wurde zurückgespielt. Der vorherige Datenbestand liegt als\r%1\r"
    "bereit.\r\rDie Lesarie startet jetzt neu.";

// The wait cursor while a check or copy of a whole library runs (seconds on
// a large one).
class Busy
{
public:
    Busy() { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~Busy() { QGuiApplication::restoreOverrideCursor(); }
    // A copy would restore the cursor a second time and take an entry off Qt's cursor stack that
    // it never put there.
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
};

// Whether the backup `found` is to replace the library now holding
// `current`, which is kept as `keptPath` first.
QString restoreQuestion(const LibraryBackup::Inspection& found,
                        const LibraryBackup::Counts& current, const QString& keptPath)
{
    // Groups digits the German way whatever the system's locale is: 12345 is shown as 12.345.
    const QLocale german(QLocale::German, QLocale::Germany);
    // One arg() call with all eight texts: a path that itself contains something like "%1" is not
    // filled in again, as it could be with chained calls.
    return QString::fromUtf8(TextQuestion)
        .arg(found.modified.toString(QLatin1String(ShownDateFormat)), german.toString(found.books),
             german.toString(found.persons), german.toString(found.loans),
             german.toString(current.books), german.toString(current.persons),
             german.toString(current.loans), keptPath);
}

QString withSlash(const QString& folder)
{
    // "/media/usb" becomes "/media/usb/", while "/" stays as it is. An empty folder would become
    // the root, so callers return on an empty choice first.
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Counts of the library in use on a server.
constexpr char SqlCountBooks[] = "SELECT count(*) FROM Objekte;";
constexpr char SqlCountPersons[] = "SELECT count(*) FROM Personen;";
constexpr char SqlCountLoans[] = "SELECT count(*) FROM Transaktionen;";

// The restore of a library on a server: the backup file's rows replace the
// server library's in one transaction (LibraryTransfer), after the present
// state was kept as a backup file of its own beside the chosen backup.
bool runOnServer(Messages& messages, Database& live, const QString& iniPath,
                 const QString& caption);

} // namespace

QString keptCopyName(const QDateTime& when)
{
    // 5 March 2024, 14:07:09 gives "Lesarie_DB_vor_Ruecksicherung_2024-03-05_14-07-09.mdb"; with
    // the year first, the names sort by time.
    return QLatin1String(KeptPrefix) + when.toString(QLatin1String(KeptDateFormat)) +
           QStringLiteral(".mdb");
}

namespace {

// The unfinished kept copies an interrupted restore left beside the
// library (one per attempt, each as large as the library). No other restore
// runs meanwhile: it needs the library to itself.
void removeUnfinishedKeptCopies(const QString& folder)
{
    const QDir dir(folder);
    // The pattern ends in ".mdb.unfertig", so finished kept copies, which end in ".mdb", never
    // match and stay.
    const QString pattern =
        LibraryBackup::unfinishedName(QLatin1String(KeptPrefix) + QStringLiteral("*.mdb"));
    for (const QString& name : dir.entryList({pattern}, QDir::Files | QDir::System))
        QFile::remove(dir.filePath(name));
}

} // namespace

namespace {

// The Windows program's library file chosen as the backup: taken over into
// a library file in `work` first, which is then restored; the chosen file
// stays as it is.
bool takeOverForeignBackup(Messages& messages, const QString& caption, const QTemporaryDir& work,
                           QString* backup)
{
    if (!ForeignLibrary::needsConversion(*backup))
        return true;
    QString error;
    QString converted;
    {
        // The inner block ends the wait cursor before a message can appear.
        const Busy busy;
        // Without a temporary folder the conversion is skipped and `error` stays empty, which
        // selects the message about missing space below.
        if (work.isValid())
            converted = ForeignLibrary::convert(*backup, work.path(), &error);
    }
    if (converted.isEmpty()) {
        messages.error(error.isEmpty() ? QStringLiteral("Kein Platz für die Übernahme der Datei "
                                                        "'%1'.")
                                             .arg(QDir::toNativeSeparators(*backup))
                                       : error,
                       caption);
        return false;
    }
    *backup = converted;
    return true;
}

} // namespace

bool run(Messages& messages, Database& live, const QString& iniPath)
{
    const QString caption = QString::fromUtf8(Caption);
    // Asked first because the checks below need a file path, and a server library has no file to
    // copy.
    if (live.onServer())
        return runOnServer(messages, live, iniPath, caption);
    const QString livePath = live.filePath();
    if (!live.isOpen() || livePath.isEmpty()) {
        messages.error(QString::fromUtf8(TextNotOpen), caption);
        return false;
    }
    const QString remembered =
        iniPath.isEmpty() ? QString() : readKey(IniFile(iniPath), IniKeys::SicherungPfad);
    const QString folder = messages.folderName(QString::fromUtf8(TitleFolderDialog), remembered);
    if (folder.isEmpty())
        return false;
    QString backup = withSlash(folder) + QLatin1String(Database::FileName);

    // Canonical paths resolve links and "..", so the same file reached another way is recognised.
    // A missing backup gives an empty path, passes here and is reported by inspect(). This must
    // come before the conversion, which can change `backup`.
    if (QFileInfo(backup).canonicalFilePath() == QFileInfo(livePath).canonicalFilePath()) {
        messages.error(QString::fromUtf8(TextSameFile), caption);
        return false;
    }
    // Must live until the restore is done: a converted backup lies in this folder, which is
    // deleted with the object.
    QTemporaryDir work;
    if (!takeOverForeignBackup(messages, caption, work, &backup))
        return false;
    // The lambda limits the wait cursor to the inspection and still lets `found` be const.
    const LibraryBackup::Inspection found = [&] {
        const Busy busy;
        return LibraryBackup::inspect(
            backup, SchemaVersion::programVersionNumber(AppEnvironment::programFileVersion()));
    }();
    if (!found.result.ok) {
        messages.error(found.result.reason, caption);
        return false;
    }

    // Taken once, before the question, so the name the librarian confirms is the name used,
    // however long the answer takes.
    const QDateTime now = QDateTime::currentDateTime();
    const QString keptPath =
        QFileInfo(livePath).absolutePath() + QLatin1Char('/') + keptCopyName(now);
    const LibraryBackup::Counts current = LibraryBackup::countsOf(live);
    if (!messages.askYesNo(restoreQuestion(found, current, keptPath), caption))
        return false;

    // Optional, so that one wait cursor spans several steps and can still be ended before a
    // message.
    std::optional<Busy> busy(std::in_place);
    // Only after the yes, so a refusal deletes nothing, and before the snapshot, which can then
    // use the freed space.
    removeUnfinishedKeptCopies(QFileInfo(livePath).absolutePath());
    // The snapshot is checked under its unfinished name and renamed last, so success means a
    // complete copy at `keptPath`.
    const LibraryBackup::Result kept = LibraryBackup::snapshotDatabase(live, keptPath);
    if (!kept.ok) {
        busy.reset();
        messages.error(QString::fromUtf8(TextKeepFailed).arg(kept.reason), caption);
        return false;
    }
    const LibraryBackup::Result restored = LibraryBackup::restoreInto(live, backup);
    // After a failed restore the empty result is never read, as the function returns before
    // looking at it.
    const LibraryBackup::Result checked =
        restored.ok ? LibraryBackup::quickCheck(live) : LibraryBackup::Result();
    busy.reset();
    if (!restored.ok) {
        messages.error(QString::fromUtf8(TextRestoreFailed).arg(restored.reason), caption);
        return false;
    }
    // A failed check still leads to true: the data has been replaced, and the caller has to
    // restart either way.
    if (!checked.ok)
        messages.error(QString::fromUtf8(TextCheckFailed).arg(checked.reason, keptPath), caption);
    else
        messages.information(QString::fromUtf8(TextDone).arg(keptPath), caption);
    return true;
}

namespace {

bool runOnServer(Messages& messages, Database& live, const QString& iniPath, const QString& caption)
{
    const QString version =
        SchemaVersion::programVersionNumber(AppEnvironment::programFileVersion());
    LibraryBackup::Counts current;
    try {
        // Thrown so that a closed database and a failed count share one message and one way out.
        if (!live.isOpen())
            throw DbError(QString::fromUtf8(TextNotOpen));
        // Unlike countsOf(), which leaves 0 where counting fails, an error here ends the restore
        // before the librarian is asked.
        current.books = live.scalar(QLatin1String(SqlCountBooks)).toInt();
        current.persons = live.scalar(QLatin1String(SqlCountPersons)).toInt();
        current.loans = live.scalar(QLatin1String(SqlCountLoans)).toInt();
    } catch (const DbError& e) {
        messages.error(e.message(), caption);
        return false;
    }
    const QString remembered =
        iniPath.isEmpty() ? QString() : readKey(IniFile(iniPath), IniKeys::SicherungPfad);
    const QString folder = messages.folderName(QString::fromUtf8(TitleFolderDialog), remembered);
    if (folder.isEmpty())
        return false;
    QString backup = withSlash(folder) + QLatin1String(Database::FileName);
    QTemporaryDir work;
    if (!takeOverForeignBackup(messages, caption, work, &backup))
        return false;
    const LibraryBackup::Inspection found = [&] {
        const Busy busy;
        return LibraryBackup::inspect(backup, version);
    }();
    if (!found.result.ok) {
        messages.error(found.result.reason, caption);
        return false;
    }

    // Built from the chosen folder, not from `backup`, which may by now point into the temporary
    // folder.
    const QString keptPath = withSlash(folder) + keptCopyName(QDateTime::currentDateTime());
    if (!messages.askYesNo(restoreQuestion(found, current, keptPath), caption))
        return false;

    std::optional<Busy> busy(std::in_place);
    const LibraryTransfer::Result kept =
        LibraryTransfer::backupServerToFile(live.server(), keptPath);
    // Without a kept copy the server's rows are not touched.
    if (!kept.ok) {
        busy.reset();
        messages.error(QString::fromUtf8(TextKeepFailed).arg(kept.reason), caption);
        return false;
    }
    const LibraryTransfer::Result restored =
        LibraryTransfer::restoreFileToServer(backup, live.server(), version);
    busy.reset();
    if (!restored.ok) {
        messages.error(QString::fromUtf8(TextRestoreFailed).arg(restored.reason), caption);
        return false;
    }
    messages.information(QString::fromUtf8(TextDone).arg(keptPath), caption);
    return true;
}

} // namespace

} // namespace BackupRestore
