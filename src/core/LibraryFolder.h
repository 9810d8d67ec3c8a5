#pragma once

#include <QString>

class IniDocument;
class Messages;

// Where the library database lives when the settings name no folder.
//
// By default the library lies in the program folder, beside the program. An
// installed program folder is different: it belongs to the package manager or
// to an administrator, the user usually cannot write it, and the next update
// replaces its Lesarie_DB.mdb, which is only the template for a new library.
// So when the program folder cannot hold the library, the first start copies
// the template into the user's data folder ("DieLesarie" in the XDG data
// folder), writes that folder as "[Datenbank] Pfad" and says once where the
// library now lives. From then on "Pfad" names the folder, as if the user had
// set it. A library already in the data folder is used and never replaced.
namespace LibraryFolder {

// The installation puts this file into the program folder. Its presence
// says that the program folder is an installed one (see above), also for a
// user who could write it, such as root.
inline constexpr char InstalledMarker[] = "Installation.txt";

// The folder below the user's data folder that holds the library.
inline constexpr char UserFolderName[] = "DieLesarie";

// Whether the library may live in `programFolder`: the folder can be written
// and is not an installed one.
bool programFolderHoldsLibrary(const QString& programFolder);

// The database folder of this run, ending in "/": "[Datenbank] Pfad" as
// written when the key is there; otherwise the program folder when it can
// hold the library; otherwise the library folder in `userDataFolder`, which
// gets a copy of the template first (see above). `ini` is the opened INI
// file, `iniPath` its path, for writing "Pfad". Every trouble is said in a
// message; nothing that exists is replaced.
QString databaseFolder(const IniDocument& ini, const QString& iniPath, const QString& programFolder,
                       const QString& userDataFolder, Messages& messages);

} // namespace LibraryFolder
