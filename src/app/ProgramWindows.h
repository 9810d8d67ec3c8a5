#pragma once

class TLesarieForm;

// The windows of the program besides the main window, created in the order
// the program entry needs: the working areas first (they lay out their tabs
// before start-up opens the lists), then the dialogs and the hidden windows.
// The program entry and the start-up benchmark both build the program here,
// so the benchmark measures what the librarian starts.
struct ProgramWindows
{
    explicit ProgramWindows(TLesarieForm& form);
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;
};
