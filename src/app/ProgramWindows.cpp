#include "ProgramWindows.h"

#include "BookNumberDesk.h"
#include "BooksTab.h"
#include "IsbnDirectSearch.h"
#include "IsbnFetch.h"
#include "LabelCommands.h"
#include "MaintenanceWindows.h"
#include "Messages.h"
#include "PersonDesk.h"
#include "PersonsTab.h"
#include "ReminderCommands.h"
#include "ReportsTab.h"
#include "TLesarieForm.h"
#include "TbuecherAnzahlTageForm.h"
#include "TdlgImportMAB.h"
#include "TfrmFremdkontingent.h"
#include "TfrmGenreEdit.h"
#include "TfrmLesarieISBN.h"
#include "TfrmLesarieUpdate.h"

ProgramWindows::ProgramWindows(TLesarieForm& form)
{
    // The working areas.
    auto* persons = new PersonsTab(form);
    books = new BooksTab(form);
    // Labels and reader cards for the rows the two tabs show.
    BooksTab* booksTab = books;
    books->addListCommand(
        LabelCommands::bookLabels(form,
                                  {[booksTab] { return booksTab->selectedBookKeys(); },
                                   [booksTab] { return booksTab->shownBookKeys(); }},
                                  books));
    persons->addListCommand(
        LabelCommands::readerCards(form,
                                   {[persons] { return persons->selectedPersonKeys(); },
                                    [persons] { return persons->shownPersonKeys(); }},
                                   persons));
    auto* personDesk = new PersonDesk(form);
    new BookNumberDesk(form);
    auto* reports = new ReportsTab(form);
    // Reminders for the overdue list and for the person at the desk.
    reports->addOverdueCommand(ReminderCommands::forOverdueList(
        form, [reports] { return reports->overdueDay(); }, [reports] { return reports->days(); },
        reports));
    personDesk->addPersonCommand(ReminderCommands::forPerson(
        form, [personDesk] { return personDesk->currentPersonId(); }, personDesk));

    // The dialogs and hidden windows, in the order of the program's start;
    // they are children of the main window and shown only when asked for.
    Messages& messages = form.services().messages;
    reports->setOverdueDialog(new TbuecherAnzahlTageForm(messages, &form));
    MaintenanceWindows::createBackupDialog(form);
    MaintenanceWindows::createVersionWindow(form);
    MaintenanceWindows::createServerTransferDialog(form);
    new TdlgImportMAB(form);
    reports->setContingentWindow(new TfrmFremdkontingent(messages, &form));
    genreEditor = new TfrmGenreEdit(form);
    new IsbnDirectSearch(form);

    // The hidden update window enables "Holen" when it is created and again
    // after a successful reachability test, so the lookup also works on a
    // machine without a network. Its first request is queued, so the
    // connection made here receives it.
    TfrmLesarieUpdate* update = MaintenanceWindows::createUpdateWindow(form);
    QObject::connect(update, &TfrmLesarieUpdate::holenEnableRequested, books,
                     &BooksTab::enableHolen);

    // Last, the hidden ISBN lookup window.
    isbnLookup = new TfrmLesarieISBN(form.services(), &form);
    new IsbnFetch(form, *books, *isbnLookup);
    isbnLookup->prepareOffScreen();
}

ProgramWindows::~ProgramWindows() = default;
