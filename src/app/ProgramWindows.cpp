#include "ProgramWindows.h"

#include "BookNumberDesk.h"
#include "BooksTab.h"
#include "Messages.h"
#include "PersonDesk.h"
#include "PersonsTab.h"
#include "ReportsTab.h"
#include "TLesarieForm.h"
#include "TbuecherAnzahlTageForm.h"
#include "TfrmFremdkontingent.h"

ProgramWindows::ProgramWindows(TLesarieForm& form)
{
    // The working areas are children of the main window and live as long as it.
    new PersonsTab(form);
    new BooksTab(form);
    new PersonDesk(form);
    new BookNumberDesk(form);
    auto* reports = new ReportsTab(form);

    // The dialogs, in the order the program has always created them; they
    // are children of the main window and shown only when asked for.
    Messages& messages = form.services().messages;
    reports->setOverdueDialog(new TbuecherAnzahlTageForm(messages, &form));
    reports->setContingentWindow(new TfrmFremdkontingent(messages, &form));
}

ProgramWindows::~ProgramWindows() = default;
