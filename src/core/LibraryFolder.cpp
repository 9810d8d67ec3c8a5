#include "LibraryFolder.h"

#include "Database.h"
#include "FileConnection.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "Messages.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {

constexpr char TextCreated[] = "Die Bibliothek liegt nicht im Programmordner. Sie wurde in Ihrem "
                               "Datenordner angelegt:\r\n";
constexpr char TextFound[] = "Die Bibliothek liegt nicht im Programmordner. Die vorhandene "
                             "Bibliothek in Ihrem Datenordner wird verwendet:\r\n";
constexpr char TextIniNotWritten[] = "\r\n\r\nDer Ordner konnte nicht in die Einstellungsdatei "
                                     "eingetragen werden:\r\n";
constexpr char TextNoFolder[] = "Der Datenordner für die Bibliothek kann nicht angelegt "
                                "werden:\r\n";
constexpr char TextCopyFailed[] = "Die Vorlage der Bibliothek kann nicht in den Datenordner "
                                  "kopiert werden:\r\n";

QString withSlash(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// Copies the database at `source` to `target`, which must not exist. The copy
// is read through SQLite (a consistent snapshot, also if someone writes the
// source meanwhile) into a temporary file beside the target, which is then
// renamed into place; the rename never replaces a file, so a library that
// appeared at `target` in the meantime stays as it is (`*targetAppeared`).
bool copyDatabase(const QString& source, const QString& target, bool* targetAppeared,
                  QString* error)
{
    *targetAppeared = false;
    QTemporaryFile temp(target + QStringLiteral(".XXXXXX"));
    if (!temp.open()) {
        *error = temp.errorString();
        return false;
    }
    temp.close();

    {
        FileConnection from(source, FileConnection::Mode::ReadOnly);
        if (!from.isOpen()) {
            *error = from.errorMessage();
            return false;
        }
        FileConnection to(temp.fileName(), FileConnection::Mode::ReadWrite);
        if (!to.isOpen()) {
            *error = to.errorMessage();
            return false;
        }
        if (const SqlBackend::FileCopy copied = from.copyPagesInto(to, -1, {}); !copied.ok()) {
            *error = copied.message;
            return false;
        }
    }

    // The renamed file is the library now: the temporary file object must
    // not remove it when it goes.
    if (temp.rename(target)) {
        temp.setAutoRemove(false);
        return true;
    }
    if (QFileInfo::exists(target)) {
        *targetAppeared = true;
        return false;
    }
    *error = temp.errorString();
    return false;
}

} // namespace

namespace LibraryFolder {

bool programFolderHoldsLibrary(const QString& programFolder)
{
    const QFileInfo folder(programFolder);
    return folder.isDir() && folder.isWritable() &&
           !QFileInfo::exists(withSlash(programFolder) + QLatin1String(InstalledMarker));
}

QString databaseFolder(const IniDocument& ini, const QString& iniPath, const QString& programFolder,
                       const QString& userDataFolder, Messages& messages)
{
    const IniKeys::TextKey& key = IniKeys::DatenbankPfad;
    if (ini.hasKey(QLatin1String(key.section), QLatin1String(key.key)))
        return readKey(ini, key);
    const QString program = withSlash(programFolder);
    if (programFolderHoldsLibrary(program))
        return program;

    // From here on the program folder is never the library's: a folder that
    // cannot be made or filled leaves the run without a database (the
    // connection says so) rather than working in the template.
    const QString folder = withSlash(
        QDir::cleanPath(userDataFolder + QLatin1Char('/') + QLatin1String(UserFolderName)));
    const QString shown = QDir::toNativeSeparators(folder);
    if (!QDir().mkpath(folder)) {
        messages.show(QString::fromUtf8(TextNoFolder) + shown);
        return folder;
    }

    const QString target = folder + QLatin1String(Database::FileName);
    bool found = QFileInfo::exists(target);
    if (!found) {
        const QString templateFile = program + QLatin1String(Database::FileName);
        if (!QFileInfo(templateFile).isFile())
            return folder; // nothing to copy; the settings block reports the missing file
        QString error;
        if (!copyDatabase(templateFile, target, &found, &error) && !found) {
            messages.show(QString::fromUtf8(TextCopyFailed) + shown + QStringLiteral("\r\n") +
                          error);
            return folder;
        }
    }

    QString text = QString::fromUtf8(found ? TextFound : TextCreated) + shown;
    if (!writeKey(IniFile(iniPath), key, folder))
        text += QString::fromUtf8(TextIniNotWritten) + QDir::toNativeSeparators(iniPath);
    messages.show(text);
    return folder;
}

} // namespace LibraryFolder
