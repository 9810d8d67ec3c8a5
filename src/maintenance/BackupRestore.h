#pragma once

#include <QDateTime>
#include <QString>

class Database;
class Messages;

// Puts a backup made by the backup dialog back in place of the library
// database in use.
//
// The librarian picks the backup folder; the file "Lesarie_DB.mdb" in it is
// checked (a library database, intact, not from a newer program version, not
// the database in use itself) and the librarian confirms with the counts of
// both sides in view. The database in use is first kept as a dated, checked
// copy beside itself ("Lesarie_DB_vor_Ruecksicherung_<yyyy-MM-dd_HH-mm-ss>.mdb");
// only then is the backup copied into it, as one transaction on the program's
// own connection, so that no other open handle ever sees half a file. The
// program then starts anew on the restored data. The settings file is left
// as it is: it belongs to this desk, not to the backup.
namespace BackupRestore {

inline constexpr char Caption[] = "Datensicherung zurückspielen";
inline constexpr char TitleFolderDialog[] = "Bitte den Ordner der Datensicherung auswählen";

// The file name of the copy the database in use is kept as.
QString keptCopyName(const QDateTime& when);

// Runs the whole restore with its questions and messages. True when the
// backup is in place; the caller then starts the program anew.
bool run(Messages& messages, Database& live, const QString& iniPath);

} // namespace BackupRestore
