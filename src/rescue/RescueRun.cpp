#include "RescueRun.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QtGlobal>

#include <utility>

namespace {

// The files an older installation kept in its program folder, in the order they are handled.
const QStringList kFiles = {QStringLiteral("Lesarie_DB.mdb"), QStringLiteral("Lesarie.ini")};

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

const QString kDateTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

QString withTrailingSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

bool isFile(const QString& path)
{
    return QFileInfo(path).isFile();
}

// Copies source over target so that target is either the old file or the complete new one:
// the data goes into a temporary file beside the target, which is renamed into place only
// after everything was written. On any failure the temporary file is removed again and the
// source is left as it was.
bool copyReplacing(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(buffer.data(), buffer.size());
        if (got < 0) {
            out.cancelWriting();
            return false;
        }
        if (got == 0)
            break;
        if (out.write(buffer.constData(), got) != got) {
            out.cancelWriting();
            return false;
        }
    }
    return out.commit();
}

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

    if (!isFile(source)) {
        log(kSourceMissing + source);
        return;
    }
    log((rescue ? kCopyingRescue : kCopyingPlayBack) + source + kCopyArrow + target);
    if (!copyReplacing(source, target)) {
        log(kCopyFailed + target);
        return;
    }
    if (!rescue)
        return; // the temporary copies stay for a later play-back

    log(kCopySucceeded);
    // Only the VirtualStore copy is ever removed; the real program-folder file is out of reach
    // of the unelevated process whose view is emulated here. A source that is the target itself
    // (temp pointing into the VirtualStore) is the only copy left and stays as well.
    if (fromVirtualStore && !sameFile(source, target) && QFile::remove(source))
        log(kSourceDeleted);
    else
        log(kSourceNotDeleted + source);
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
