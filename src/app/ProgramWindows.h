#pragma once

class BooksTab;
class TLesarieForm;
class TfrmGenreEdit;
class TfrmLesarieISBN;

// The windows of the program besides the main window, created in the order
// the program entry needs: the working areas first (they lay out their tabs
// before start-up opens the lists), then the dialogs and the hidden windows.
// The program entry and the start-up benchmark both build the program here,
// so the benchmark measures what the librarian starts.
//
// All of them are children of the main window and live as long as it.
struct ProgramWindows
{
    explicit ProgramWindows(TLesarieForm& form);
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

    BooksTab* books = nullptr;
    TfrmGenreEdit* genreEditor = nullptr;
    // The hidden ISBN lookup window, made ready once without being seen.
    TfrmLesarieISBN* isbnLookup = nullptr;
};
