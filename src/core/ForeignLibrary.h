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

// Where a library file is given to work on (the restore of a backup, the
// move to a server), a file of the other format is turned into a library
// file first. `recognise` tells such a file; `convert` writes the library
// file into `workFolder` and returns its path, or returns empty with `error`
// set (a German sentence naming the file). The program entry sets both;
// without them such a file meets the usual checks of a library file.
using Recognise = std::function<bool(const QString& file)>;
using Convert =
    std::function<QString(const QString& source, const QString& workFolder, QString* error)>;
void setConverter(Recognise recognise, Convert convert);

// Whether `file` is such a file and a converter is set.
bool needsConversion(const QString& file);

// Runs the converter; see above.
QString convert(const QString& source, const QString& workFolder, QString* error);

} // namespace ForeignLibrary
