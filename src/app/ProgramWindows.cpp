#include "ProgramWindows.h"

#include "AppState.h"
#include "BookNumberDesk.h"
#include "BooksTab.h"
#include "DataProtection.h"
#include "DataSet.h"
#include "DbError.h"
#include "IniFile.h"
#include "IsbnDirectSearch.h"
#include "IsbnFetch.h"
#include "LabelCommands.h"
#include "LibraryLists.h"
#include "MaintenanceWindows.h"
#include "Messages.h"
#include "PersonDesk.h"
#include "PersonsTab.h"
#include "ReminderCommands.h"
#include "ReportsTab.h"
#include "TLesarieForm.h"
#include "TbuecherAnzahlTageForm.h"
#include "TdlgDatenschutz.h"
#include "TdlgImportMAB.h"
#include "TdlgJahresstatistik.h"
#include "TfrmFremdkontingent.h"
#include "TfrmGenreEdit.h"
#include "TfrmLesarieISBN.h"
#include "TfrmLesarieUpdate.h"

#include <QAction>
#include <QPointer>

namespace {

// "Datenschutz …" on the persons tab. The persons lists are opened again
// after persons were deleted.
QAction* dataProtectionCommand(TLesarieForm& form, PersonsTab* persons)
{
    auto* action = new QAction(QStringLiteral("Datenschutz …"), persons);
    action->setObjectName(QStringLiteral("actDatenschutz"));
    QObject::connect(action, &QAction::triggered, persons, [&form, persons] {
        auto* dialog = new TdlgDatenschutz(
            form.database(), form.services().messages, AppState::iniFilePath(),
            [persons] { return persons->selectedPersonKeys().value(0); }, &form);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setModal(true);
        QObject::connect(dialog, &TdlgDatenschutz::libraryChanged, &form, [&form] {
            LibraryLists& lists = form.lists();
            for (DataSet* list : {lists.ADODataSet_Personen, lists.ADODataSet_PersonenAnzeige,
                                  lists.ADODataSet_AutoPersonenAnzeigen}) {
                if (!list->isOpen() || list->isEditing())
                    continue;
                try {
                    list->refresh();
                } catch (const DbError& e) {
                    form.services().messages.error(e.message(), QStringLiteral("FEHLER"));
                }
            }
        });
        dialog->show();
    });
    return action;
}

// "Jahresstatistik …" on the reports tab.
QAction* annualStatisticsCommand(TLesarieForm& form, ReportsTab* reports)
{
    auto* action = new QAction(QStringLiteral("Jahresstatistik …"), reports);
    action->setObjectName(QStringLiteral("btnJahresstatistik"));
    QObject::connect(action, &QAction::triggered, reports, [&form, reports] {
        auto* dialog =
            new TdlgJahresstatistik(form.database(), form.services().messages,
                                    reports->printTarget(), AppState::iniFilePath(), &form);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setModal(true);
        dialog->show();
    });
    return action;
}

} // namespace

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
    persons->addListCommand(dataProtectionCommand(form, persons));
    auto* personDesk = new PersonDesk(form);
    new BookNumberDesk(form);
    auto* reports = new ReportsTab(form);
    reports->addReportCommand(annualStatisticsCommand(form, reports));
    // The person history says where older loans were anonymised.
    reports->setPersonHistoryNote([&form] {
        return DataProtection::historyNote(
            form.database(), DataProtection::readSettings(IniFile(AppState::iniFilePath())));
    });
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
