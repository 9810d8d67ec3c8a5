#include "RescueRun.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryFile>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The files an older installation kept in its program folder, in the order they are handled.
const QString kDatabase = QStringLiteral("Lesarie_DB.mdb");
const QStringList kFiles = {kDatabase, QStringLiteral("Lesarie.ini")};
// SQLite's rollback journal beside the database: left "hot" by a program that stopped in the
// middle of a change, it holds what makes the database whole again at its next opening. It
// travels with the database, and a journal of another database never stays beside it.
const QString kJournalSuffix = QStringLiteral("-journal");

const QString kHeaderRescue =
    QStringLiteral("------ Rette Dateien aus virtueller Windows-Box ----");
const QString kHeaderPlayBack =
    QStringLiteral("------ Spiele Dateien aus Temp-Ordner in PRG-Verz. zurück ---->");
const QString kNoLocalAppDataRescue = QStringLiteral("Kein LOCALAPPDATA");
const QString kNoLocalAppDataPlayBack = QStringLiteral("Kein LOCALAPPDATA - nix zu tun");
const QString kLocalAppData = QStringLiteral("LOCALAPPDATA =");
const QString kNoVirtualStoreRescue = QStringLiteral("Kein VirtualStore");
const QString kNoVirtualStorePlayBack = QStringLiteral("Kein VirtualStore - nix zu tun");
const QString kVirtualStoreFound = QStringLiteral("VirtualStore vorhanden");
const QString kSourceMissing = QStringLiteral("Quelle nicht gefunden: ");
const QString kCopyingRescue =
    QStringLiteral("Kopiere Quelldatei aus virtuellen Pfad in Temp-Ordner: ");
const QString kCopyingPlayBack = QStringLiteral("Kopiere Quelldatei aus TEMP-Ordner in Prg-Pfad: ");
const QString kCopyArrow = QStringLiteral(" > ");
const QString kCopyFailed = QStringLiteral("Fehler Kopiervorgang nach ");
const QString kCopySucceeded = QStringLiteral("Kopiervorgang erfolgreich");
const QString kSourceDeleted = QStringLiteral("Quelle gelöscht (VirtuellerContainer)");
const QString kSourceNotDeleted = QStringLiteral("Löschen im Virtuellen Pfad gescheitert: ");
const QString kRefusedLink = QStringLiteral("Quelle abgelehnt, sie ist ein symbolischer Verweis: ");
const QString kRefusedOwner =
    QStringLiteral("Quelle abgelehnt, sie gehört einem anderen Benutzer: ");
const QString kStaleJournal = QStringLiteral("Veraltete Journaldatei entfernt: ");

const QString kDateTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

QString withTrailingSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

bool isFile(const QString& path)
{
    return QFileInfo(path).isFile();
}

bool exists(const QString& path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The user whose files the play-back may take from the shared temp folder: the one running
// it, or the one who started it through sudo.
bool ownFile(uid_t owner)
{
    if (owner == ::getuid())
        return true;
    bool ok = false;
    const uint sudoUser = qEnvironmentVariable("SUDO_UID").toUInt(&ok);
    return ok && owner == uid_t(sudoUser);
}

// A source opened for reading, with the mode its copy gets.
struct Source
{
    std::unique_ptr<QFile> file;
    mode_t mode = 0600;
};

enum class Opened { Yes, Missing, Refused };

// Opens a source file. In the shared temp folder (`shared`), where anyone may put files, a
// symbolic link is never followed and a file of another user is not taken; the refusal is
// logged through `log`.
template <typename Log>
Opened openSource(const QString& path, bool shared, Source* out, const Log& log)
{
    const QByteArray name = QFile::encodeName(path);
    int flags = O_RDONLY | O_CLOEXEC;
    if (shared) {
        struct stat link = {};
        if (::lstat(name.constData(), &link) != 0)
            return Opened::Missing;
        if (S_ISLNK(link.st_mode)) {
            log(kRefusedLink + path);
            return Opened::Refused;
        }
        // Not held up by a pipe planted under the name.
        flags |= O_NOFOLLOW | O_NONBLOCK;
    }
    const int fd = ::open(name.constData(), flags);
    if (fd < 0)
        return Opened::Missing;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Opened::Missing;
    }
    if (shared && !ownFile(st.st_uid)) {
        ::close(fd);
        log(kRefusedOwner + path);
        return Opened::Refused;
    }
    out->file = std::make_unique<QFile>();
    if (!out->file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Opened::Missing;
    }
    out->mode = st.st_mode & 0777;
    return Opened::Yes;
}

bool copyData(QFile& in, QIODevice& out)
{
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(buffer.data(), buffer.size());
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (out.write(buffer.constData(), got) != got)
            return false;
    }
}

// One copy that takes its target's name only when commit() is called, so that the target is
// either the old file or the complete new one, and several copies can take their places one
// right after the other. The copy gets the mode of its source.
//
// In the program folder (`throughLinks`) a symbolic link at the target name is written
// through, to the file it names. In the shared temp folder a link there is replaced, never
// written through: anyone may have put it there, pointing anywhere.
class StagedCopy
{
public:
    StagedCopy(QString target, bool throughLinks)
        : m_target(std::move(target)), m_throughLinks(throughLinks)
    {
    }
    ~StagedCopy() { cancel(); }

    bool write(const Source& source)
    {
        if (m_throughLinks) {
            m_save = std::make_unique<QSaveFile>(m_target);
            return m_save->open(QIODevice::WriteOnly) && copyData(*source.file, *m_save) &&
                   ::fchmod(m_save->handle(), source.mode) == 0;
        }
        m_temp = std::make_unique<QTemporaryFile>(m_target + QStringLiteral(".XXXXXX"));
        m_temp->setAutoRemove(false);
        if (!m_temp->open())
            return false;
        m_tempPath = m_temp->fileName();
        return copyData(*source.file, *m_temp) && m_temp->flush() &&
               ::fchmod(m_temp->handle(), source.mode) == 0 && ::fsync(m_temp->handle()) == 0;
    }

    bool commit()
    {
        if (m_save) {
            const bool ok = m_save->commit();
            m_save.reset();
            return ok;
        }
        if (!m_temp)
            return false;
        m_temp->close();
        m_temp.reset();
        // rename() replaces whatever has the name, a link too, and never follows it.
        const bool ok = std::rename(QFile::encodeName(m_tempPath).constData(),
                                    QFile::encodeName(m_target).constData()) == 0;
        if (ok)
            m_tempPath.clear();
        return ok;
    }

    void cancel()
    {
        if (m_save) {
            m_save->cancelWriting();
            m_save.reset();
        }
        m_temp.reset();
        if (!m_tempPath.isEmpty())
            QFile::remove(m_tempPath);
        m_tempPath.clear();
    }

private:
    QString m_target;
    bool m_throughLinks;
    std::unique_ptr<QSaveFile> m_save;
    std::unique_ptr<QTemporaryFile> m_temp;
    QString m_tempPath;
};

bool sameFile(const QString& a, const QString& b)
{
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

} // namespace

void WriteLogLine(const QString& logFilePath, const QString& line)
{
    QFile file(logFilePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(line.toUtf8());
    file.write("\n");
    file.flush();
    file.close();
}

RescueRun::RescueRun(ZurholerVariant variant, RescueFolders folders)
    : m_variant(variant), m_folders(std::move(folders))
{
}

RescueFolders RescueRun::foldersFromEnvironment(const QString& executablePath)
{
    RescueFolders folders;
    folders.programFolder = withTrailingSlash(QFileInfo(executablePath).absolutePath());
    folders.tempFolder = tempFolderFromEnvironment();
    folders.localAppData = localAppDataFromEnvironment();
    folders.logFilePath = logFilePathFor(executablePath);
    return folders;
}

QString RescueRun::localAppDataFromEnvironment()
{
    // A variable that is set but blank is passed on as it is: the run reports it as missing
    // instead of quietly looking somewhere else.
    if (qEnvironmentVariableIsSet("LOCALAPPDATA"))
        return qEnvironmentVariable("LOCALAPPDATA");
    // XDG: an unset, empty or relative XDG_DATA_HOME is ignored in favour of the default.
    const QString xdgDataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdgDataHome.isEmpty() && QDir::isAbsolutePath(xdgDataHome))
        return xdgDataHome;
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.local/share"));
}

QString RescueRun::tempFolderFromEnvironment()
{
    // An empty value would turn the target into a path below "/", so it counts as unset.
    for (const char* name : {"temp", "TEMP", "TMPDIR"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return withTrailingSlash(value);
    }
    return QStringLiteral("/tmp/");
}

QString RescueRun::logFilePathFor(const QString& executablePath)
{
    return executablePath + QStringLiteral(".txt");
}

void RescueRun::run() const
{
    const bool rescue = m_variant == ZurholerVariant::Rescue;

    clearLog();
    log((rescue ? kHeaderRescue : kHeaderPlayBack) +
        QDateTime::currentDateTime().toString(kDateTimeFormat));

    if (m_folders.localAppData.trimmed().isEmpty()) {
        log(rescue ? kNoLocalAppDataRescue : kNoLocalAppDataPlayBack);
        return;
    }
    log(kLocalAppData + m_folders.localAppData);

    if (!QFileInfo(virtualStoreFolder()).isDir()) {
        log(rescue ? kNoVirtualStoreRescue : kNoVirtualStorePlayBack);
        return;
    }
    log(kVirtualStoreFound);

    for (const QString& fileName : kFiles)
        handleFile(fileName);
}

void RescueRun::log(const QString& line) const
{
    WriteLogLine(m_folders.logFilePath, line);
}

void RescueRun::clearLog() const
{
    // Invariant: after this, the log holds no line of an earlier run. Where the file cannot be
    // deleted (its folder is read-only) but can still be written, it is emptied instead, since
    // appending to it would mix the runs.
    if (QFile::remove(m_folders.logFilePath) || !isFile(m_folders.logFilePath))
        return;
    QFile file(m_folders.logFilePath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.close();
}

void RescueRun::handleFile(const QString& fileName) const
{
    const bool rescue = m_variant == ZurholerVariant::Rescue;
    const auto logLine = [this](const QString& line) { log(line); };

    // The rescue variant sees the program folder as an unelevated legacy process on Windows
    // would: a copy in the VirtualStore hides the real file.
    QString source;
    bool fromVirtualStore = false;
    if (rescue) {
        const QString storeCopy = virtualStoreCopyOf(fileName);
        fromVirtualStore = isFile(storeCopy);
        source = fromVirtualStore ? storeCopy : m_folders.programFolder + fileName;
    } else {
        source = m_folders.tempFolder + fileName;
    }
    const QString target = (rescue ? m_folders.tempFolder : m_folders.programFolder) + fileName;
    // The play-back reads from the shared temp folder, the rescue writes there.
    const bool sharedSource = !rescue;
    const bool throughLinks = !rescue;

    Source in;
    switch (openSource(source, sharedSource, &in, logLine)) {
    case Opened::Yes:
        break;
    case Opened::Missing:
        log(kSourceMissing + source);
        return;
    case Opened::Refused:
        return;
    }
    // The database travels with its journal, if it has one.
    const bool database = fileName == kDatabase;
    const QString journalSource = source + kJournalSuffix;
    const QString journalTarget = target + kJournalSuffix;
    Source journal;
    if (database && exists(journalSource)) {
        switch (openSource(journalSource, sharedSource, &journal, logLine)) {
        case Opened::Yes:
            break;
        case Opened::Missing:
            // Gone, or not a file: nothing of the database is in it.
            break;
        case Opened::Refused:
            return;
        }
    }
    const bool withJournal = journal.file != nullptr;

    log((rescue ? kCopyingRescue : kCopyingPlayBack) + source + kCopyArrow + target);
    if (withJournal)
        log((rescue ? kCopyingRescue : kCopyingPlayBack) + journalSource + kCopyArrow +
            journalTarget);
    StagedCopy copy(target, throughLinks);
    StagedCopy journalCopy(journalTarget, throughLinks);
    if (!copy.write(in)) {
        log(kCopyFailed + target);
        return;
    }
    if (withJournal && !journalCopy.write(journal)) {
        log(kCopyFailed + journalTarget);
        return;
    }
    // The journal beside the target is replaced (or a stale one removed) before the database
    // takes its place, so that the new database never meets the journal of another.
    if (withJournal) {
        if (!journalCopy.commit()) {
            log(kCopyFailed + journalTarget);
            return;
        }
    } else if (database && exists(journalTarget)) {
        if (!QFile::remove(journalTarget)) {
            log(kCopyFailed + target);
            return;
        }
        log(kStaleJournal + journalTarget);
    }
    if (!copy.commit()) {
        log(kCopyFailed + target);
        return;
    }
    in.file.reset();
    journal.file.reset();
    if (!rescue)
        return; // the temporary copies stay for a later play-back

    log(kCopySucceeded);
    // Only the VirtualStore copy is ever removed; the real program-folder file is out of reach
    // of the unelevated process whose view is emulated here. A source that is the target itself
    // (temp pointing into the VirtualStore) is the only copy left and stays as well.
    const QStringList sources =
        withJournal ? QStringList{source, journalSource} : QStringList{source};
    for (const QString& done : sources) {
        const QString doneTarget = done == source ? target : journalTarget;
        if (fromVirtualStore && !sameFile(done, doneTarget) && QFile::remove(done))
            log(kSourceDeleted);
        else
            log(kSourceNotDeleted + done);
    }
}

QString RescueRun::virtualStoreFolder() const
{
    return withTrailingSlash(m_folders.localAppData) + QStringLiteral("VirtualStore");
}

QString RescueRun::virtualStoreCopyOf(const QString& fileName) const
{
    // <VirtualStore>/<program folder without its leading '/'>/<file>, as Windows keeps
    // "C:\Program Files\X\f" in "VirtualStore\Program Files\X\f".
    QString relativeProgramFolder = m_folders.programFolder;
    while (relativeProgramFolder.startsWith(QLatin1Char('/')))
        relativeProgramFolder.remove(0, 1);
    return virtualStoreFolder() + QLatin1Char('/') + relativeProgramFolder + fileName;
}
