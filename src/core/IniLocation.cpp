/*
 * Settles which INI file the program uses. With an application-data folder it tries places in a
 * fixed order: the file already there, then one beside the program, then a fresh copy of the
 * template. The first hit wins, so once a copy there has succeeded, later starts find that file
 * and copy nothing. Failures are shown through Messages as they happen, and a failed copy falls
 * back to the program's folder before the search gives up.
 */
#include "IniLocation.h"

#include "AppEnvironment.h"
#include "Messages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The program's path with its extension changed to ".ini" (a program
// without extension gets ".ini" appended).
QString besideProgram(const QString& programPath)
{
    const QFileInfo fi(programPath);
    const QString base = fi.suffix().isEmpty() ? fi.fileName() : fi.completeBaseName();
    return fi.absolutePath() + QLatin1Char('/') + base + QStringLiteral(".ini");
}

} // namespace

QString locateIniFile(const QString& programPath, const QString& appDataFolder, Messages& messages)
{
    if (appDataFolder.isEmpty())
        return besideProgram(programPath);

    QString folder = appDataFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    folder += QStringLiteral("DieLesarie");
    QString name = QFileInfo(programPath).fileName();
    // The test ignores case: "Lesarie.exe" loses its extension and "Lesarie" has none to lose, so
    // both give "Lesarie.ini".
    if (name.toUpper().contains(QLatin1String(".EXE")))
        name = QFileInfo(name).completeBaseName() + QStringLiteral(".ini");
    else
        name += QStringLiteral(".ini");
    QString path = folder + QLatin1Char('/') + name;

    // mkdir makes a single level, so appDataFolder itself must already exist.
    if (!QFileInfo(folder).isDir() && !QDir().mkdir(folder)) {
        messages.show(QStringLiteral("Das Zielverzeichnis kann nicht angelegt werden. Programm muss "
                                     "gestoppt werden\r\n") +
                      QDir::toNativeSeparators(folder));
        return {};
    }
    if (QFileInfo(path).isFile())
        return path;

    const QString oldIni = besideProgram(programPath);
    if (QFileInfo(oldIni).isFile()) {
        if (copyFile(oldIni, path)) {
            // The old file goes only after the copy succeeded; a failed copy leaves the settings
            // where they were.
            QFile::remove(oldIni);
            return path;
        }
        messages.show(QStringLiteral("Fehler beim Kopieren der INI-Datei nach APPDATA-Pfad. Datei "
                                     "bleibt im Programm-Pfad"));
        return oldIni;
    }

    const QString vorlage = QFileInfo(programPath).absolutePath() + QStringLiteral("/Vorlage.ini");
    if (copyFile(vorlage, path))
        return path;
    messages.show(QStringLiteral("Fehler beim Kopieren der Vorlage.INI-Datei nach APPDATA-Pfad. "
                                 "Datei bleibt im Programm-Pfad"));
    // Second try: the template is copied beside the program, where no INI file was found above.
    path = oldIni;
    if (copyFile(vorlage, path))
        return path;
    messages.show(QStringLiteral("Fehler beim Erstellen der INI-Datei anhand der Vorlage.INI. "
                                 "Programm muss gestoppt werden!"));
    return {};
}
