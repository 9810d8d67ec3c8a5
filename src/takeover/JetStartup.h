#pragma once

// The takeover of the Windows program's library file where the program
// meets it: at start-up in the library folder (a question, then a progress
// bar with "Abbruch"), and on the command line
// ("Lesarie --uebernehmen <Jet-Datei> [--ziel <Ordner>]").

#include "ForeignLibrary.h"

#include <QString>
#include <QStringList>

#include <functional>

class Messages;
class QTextStream;
class QWidget;

namespace JetStartup {

inline constexpr char Option[] = "--uebernehmen";

// The start-up question for the library file `libraryFile`: a file that is
// no Jet file is left to start-up (NotForeign). For a Jet file: one that
// cannot be taken over is named with its fault; one of a newer program or
// without a readable version gets the version check's own messages and
// stays as it is; otherwise the librarian is asked ("Bestätigung",
// OK/Abbrechen) and, on OK, the library is taken over with a progress bar
// over `window` (null: none).
ForeignLibrary::Outcome offerTakeover(const QString& libraryFile, const QString& programVersion,
                                      Messages& messages, QWidget* window,
                                      const std::function<void()>& beforeAsking = {});

// The question's text.
QString questionText(const QString& libraryFile, const QString& version, bool hasInfo);

bool requested(const QStringList& arguments);
QString usage();

// "--uebernehmen <Jet-Datei> [--ziel <Ordner>]": the new library file goes
// into the folder (default: the Jet file's own). Exit codes as the move to
// a server: 0 taken over, 1 not taken over, 2 wrong options.
int run(const QStringList& arguments, QTextStream& out, QTextStream& err);

// A Jet file given to the restore of a backup or the move to a server:
// taken over into `workFolder` first (the new file keeps the Jet file's time
// of change, which the restore shows). Returns the new library file, or
// empty with `error` set.
QString convertForServer(const QString& jetFile, const QString& workFolder, QString* error);

} // namespace JetStartup
