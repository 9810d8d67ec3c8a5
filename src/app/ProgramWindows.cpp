#include "ProgramWindows.h"

#include "BookNumberDesk.h"
#include "BooksTab.h"
#include "IsbnDirectSearch.h"
#include "IsbnFetch.h"
#include "PersonDesk.h"
#include "PersonsTab.h"
#include "TLesarieForm.h"
#include "TfrmGenreEdit.h"
#include "TfrmLesarieISBN.h"

ProgramWindows::ProgramWindows(TLesarieForm& form)
{
    // The working areas.
    new PersonsTab(form);
    books = new BooksTab(form);
    new PersonDesk(form);
    new BookNumberDesk(form);

    // The dialogs, in the order of the program's start.
    genreEditor = new TfrmGenreEdit(form);
    new IsbnDirectSearch(form);

    // The hidden update window enables "Holen" when it is created, so the
    // lookup also works on a machine without a network.
    books->enableHolen();

    // Last, the hidden ISBN lookup window.
    isbnLookup = new TfrmLesarieISBN(form.services(), &form);
    new IsbnFetch(form, *books, *isbnLookup);
    isbnLookup->prepareOffScreen();
}

ProgramWindows::~ProgramWindows() = default;
