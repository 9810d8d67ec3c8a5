#include "ProgramWindows.h"

#include "BookNumberDesk.h"
#include "BooksTab.h"
#include "MaintenanceWindows.h"
#include "PersonDesk.h"
#include "PersonsTab.h"
#include "TLesarieForm.h"

ProgramWindows::ProgramWindows(TLesarieForm& form)
{
    // The working areas are children of the main window and live as long as it.
    new PersonsTab(form);
    new BooksTab(form);
    new PersonDesk(form);
    new BookNumberDesk(form);

    // The dialogs and hidden windows, in the order of the program entry.
    MaintenanceWindows::createBackupDialog(form);
    MaintenanceWindows::createVersionWindow(form);
    // The hidden update window; its holenEnableRequested() is for "Holen" of the books tab.
    MaintenanceWindows::createUpdateWindow(form);
}

ProgramWindows::~ProgramWindows() = default;
