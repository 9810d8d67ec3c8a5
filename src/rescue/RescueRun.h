#pragma once

#include <QString>

// Zurholer is built twice from one source; the variant decides the direction of the copies.
enum class ZurholerVariant {
    Rescue,   // VirtualStore (or program folder) -> temporary folder, VirtualStore copy removed
    PlayBack, // temporary folder -> program folder, temporary copies kept
};

// Everything one run depends on, read once at start so a run can be driven on any folders.
// Folder paths end with '/'.
struct RescueFolders
{
    QString programFolder;
    QString tempFolder;
    // The value of LOCALAPPDATA as read, not trimmed: it is logged that way. Blank means that
    // there is nothing to do.
    QString localAppData;
    QString logFilePath;
};

// Appends one line to the log file and closes the file again, so that the log is complete up to
// the last line even if the tool is killed. A log that cannot be opened drops the line silently:
// the log is the only place where the tool reports anything.
void WriteLogLine(const QString& logFilePath, const QString& line);

class RescueRun
{
public:
    RescueRun(ZurholerVariant variant, RescueFolders folders);

    // The folders as an installation sees them, for the tool at executablePath.
    static RescueFolders foldersFromEnvironment(const QString& executablePath);

    // $LOCALAPPDATA when the variable is set at all (even blank, which then means "none");
    // otherwise the XDG data folder: $XDG_DATA_HOME when it is an absolute path, else
    // ~/.local/share.
    static QString localAppDataFromEnvironment();

    // The first non-empty one of $temp, $TEMP, $TMPDIR; else /tmp. Ends with '/'.
    static QString tempFolderFromEnvironment();

    // The executable's path with ".txt" appended (executables carry no extension on Linux).
    static QString logFilePathFor(const QString& executablePath);

    // The whole work of the tool: deletes the old log, then writes the new one step by step.
    void run() const;

private:
    void log(const QString& line) const;
    void clearLog() const;
    void handleFile(const QString& fileName) const;
    QString virtualStoreFolder() const;
    QString virtualStoreCopyOf(const QString& fileName) const;

    ZurholerVariant m_variant;
    RescueFolders m_folders;
};
