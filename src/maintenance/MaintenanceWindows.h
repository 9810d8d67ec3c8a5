#pragma once

// The maintenance windows as the program entry creates them, each wired to
// the main window's signals and menu items. Each lives as long as the main
// window. The program entry calls these in its order of windows.

class TLesarieForm;
class TLesarieDatensicherungDlg;
class TdlgAufServer;
class TfrmLesarieUpdate;
class TfrmLesarieVersionsinfo;

namespace MaintenanceWindows {

// The backup dialog, shown when closing offers the backup; also the group
// "Datensicherung" on the tab "Einstellungen" (backup at any time, restore;
// a restore ends in a restart of the program).
TLesarieDatensicherungDlg* createBackupDialog(TLesarieForm& form);

// The version window, shown by "&Version" of the "Info" menu.
TfrmLesarieVersionsinfo* createVersionWindow(TLesarieForm& form);

// The hidden update window with the update timer, the reachability test and
// the two update items of the "Info" menu. Its holenEnableRequested() is
// for the books tab's "Holen".
TfrmLesarieUpdate* createUpdateWindow(TLesarieForm& form);

// The dialog of "Bibliothek auf den Server übertragen …" ("Datei" menu).
// A library on a server already gets a message instead. After a move that
// switched the settings to the server, the program starts anew on it.
TdlgAufServer* createServerTransferDialog(TLesarieForm& form);

} // namespace MaintenanceWindows
