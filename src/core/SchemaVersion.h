#pragma once

#include <QString>

class Database;
class Messages;

// The schema version stored in "Info"."Version" against the version of the
// running program, and the steps that bring an older file up to date.
namespace SchemaVersion {

// Shown in the two messages that end the program.
inline constexpr char ProductWebSite[] = "https://www.lesarie.de";

enum class Outcome {
    Continue,     // the file is current (or was brought up to date)
    EndProgram,   // the program must end; the file is unchanged by this step
    StartupEnded, // an error box was shown; the window stays open without lists
};

// "1.6.3.2" -> "1632"
QString programVersionNumber(const QString& fileVersion);

// Compared as character strings, as the stored versions always were.
int compareVersions(const QString& a, const QString& b);

// The two messages that end the program: no version stored, and a file of
// a newer program.
QString unknownVersionText();
QString newerVersionText();

Outcome checkAndUpgrade(Database& db, const QString& programVersionNumber, Messages& messages);

// Changes the declared type of one column, converting every value: on a
// file by rebuilding its table (SQLite has no ALTER COLUMN), with its
// indexes; on a server in place. Throws DbError when a value cannot be
// converted; the table is then unchanged.
void changeColumnType(Database& db, const QString& table, const QString& column,
                      const QString& newType);

} // namespace SchemaVersion
