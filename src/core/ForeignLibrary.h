#pragma once

// A library file of another format in the library folder (the Windows
// program's Jet file): start-up asks whoever can take such a file over
// before it opens the library. The program entry sets the takeover; without
// one start-up opens the file as it is.

#include <QString>

#include <functional>

namespace ForeignLibrary {

enum class Outcome {
    NotForeign,   // the file is no such file: start-up goes on with it
    TakenOver,    // a library file of this program now lies in its place
    EndProgram,   // the librarian declined, or the file may not be taken over
    StartupEnded, // a message said what is wrong; the window stays without lists
};

// Called with the library file before it is opened; `beforeAsking` runs
// before the first question or message (it hides the splash window).
using Takeover =
    std::function<Outcome(const QString& libraryFile, const std::function<void()>& beforeAsking)>;

} // namespace ForeignLibrary
