#include "ProgramWindows.h"

#include "BookNumberDesk.h"
#include "BooksTab.h"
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
}

ProgramWindows::~ProgramWindows() = default;
