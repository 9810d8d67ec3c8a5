#include "ProgramWindows.h"

#include "BookNumberDesk.h"
#include "BooksTab.h"
#include "PersonDesk.h"
#include "PersonsTab.h"
#include "TLesarieForm.h"
#include "TdlgImportMAB.h"

ProgramWindows::ProgramWindows(TLesarieForm& form)
{
    // The working areas are children of the main window and live as long as it.
    new PersonsTab(form);
    new BooksTab(form);
    new PersonDesk(form);
    new BookNumberDesk(form);

    // The dialogs, in the order of the program entry. Each is a child of the
    // main window and puts its own controls on the tab "Einstellungen".
    new TdlgImportMAB(form);
}

ProgramWindows::~ProgramWindows() = default;
