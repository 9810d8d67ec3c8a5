#pragma once

// "Lesarie --auf-server": the move of a library from its file to a database
// on a PostgreSQL server, from the command line, without the program's
// windows. Where the options leave something open, the settings file
// answers: the file is "Lesarie_DB.mdb" in the library's folder ([Datenbank]
// Pfad, as the program finds it), the server is [Datenbank] Server, Port,
// Name, Benutzer and Dienst. The password comes from libpq's password or
// service file, never from the command line.

#include "DatabaseServer.h"

#include <QString>
#include <QStringList>

class QTextStream;

namespace ServerTransferCommand {

inline constexpr char Option[] = "--auf-server";

// The program was started for the move (the option is among `arguments`).
bool requested(const QStringList& arguments);

// What the options mean, in German.
QString usage();

// Runs the move as `arguments` (the whole command line) say, with the
// settings file `iniPath`. Messages go to `out` (progress and the result)
// and `err` (failures). Returns the exit code: 0 moved, 1 not moved,
// 2 wrong options.
int run(const QStringList& arguments, const QString& iniPath, const QString& programVersionNumber,
        QTextStream& out, QTextStream& err);

// The same with the settings file the program finds at its start, on
// standard output and standard error.
int runInProgram(const QStringList& arguments, const QString& programVersionNumber);

// Points the settings file at the server library: [Datenbank] Art=PostgreSQL
// and the server's keys, in one write. `error` says what failed.
bool useServerLibrary(const QString& iniPath, const ServerSettings& server, QString* error);

} // namespace ServerTransferCommand
