#pragma once

// Copies of the library database and of the settings file, and the way back.
//
// A backup goes to a folder the librarian picks, often a USB stick or a
// network folder, which may fill up or vanish in the middle of a copy. So
// every file is written under a temporary name beside its target (see
// unfinishedName()), checked, flushed to the medium and only then renamed to
// its final name: a file under the final name is always complete, and an
// older backup stays as it was until a good new one replaces it.
//
// The database is never copied as raw bytes: the program holds it open, and a
// raw copy could catch it half-written. It is copied page by page through
// SQLite's online backup on the program's own connection (a consistent
// snapshot), and the copy is checked with PRAGMA integrity_check before it
// counts as a backup.
//
// Every failure comes back as a reason in words for the librarian (German,
// as the rest of the program), never as a bare error code.

#include <QDateTime>
#include <QString>

#include <functional>

struct sqlite3;
class Database;

namespace LibraryBackup {

struct Result
{
    bool ok = true;
    QString reason; // empty when ok
    static Result success() { return {}; }
    static Result failure(const QString& why) { return {false, why}; }
};

// The name a file has while it is being written: `target` + ".unfertig".
QString unfinishedName(const QString& target);

// Creates `folder` with any missing parents; the reason names what failed.
Result makeFolder(const QString& folder);

// Copies `source` to `target`, replacing an existing target only once the
// copy is complete and on the medium.
Result copyFileSafely(const QString& source, const QString& target);

// done/total in database pages, called while the copy runs; 0/0 while the
// copy is checked (no measure of progress, but a sign of life every 50 ms).
using Progress = std::function<void(int done, int total)>;

// Writes a checked, consistent snapshot of the open library file `source`
// to `target` (replaced if present), through the program's connection.
Result snapshotDatabase(Database& source, const QString& target, const Progress& progress = {});
// The same from an SQLite connection of the caller's own (the move of a
// library between a file and a server, the takeover of a Jet file).
Result snapshotDatabase(sqlite3* source, const QString& target, const Progress& progress = {});

// The same for a database file that the program does not hold open; the
// file is opened read-only.
Result snapshotFile(const QString& sourceFile, const QString& target,
                    const Progress& progress = {});

// What a backup file holds, as far as a restore needs to know.
struct Inspection
{
    Result result;
    QString schemaVersion; // "Info"."Version"; empty in files older than that table
    int books = 0;
    int persons = 0;
    int loans = 0;
    QDateTime modified;
};

// Checks that `file` is an intact library database that this program
// (schema version `programVersionNumber`, e.g. "1632") can work with.
Inspection inspect(const QString& file, const QString& programVersionNumber);

// Replaces the whole content of the open library file `live` with the
// database in `backupFile`. Runs as one write transaction on `live`: when it
// fails, the database is unchanged.
Result restoreInto(Database& live, const QString& backupFile);

// SQLite's quick check of the open library file.
Result quickCheck(Database& db);

// Books, persons and loans of an open database, for the librarian's question.
struct Counts
{
    int books = 0;
    int persons = 0;
    int loans = 0;
};
Counts countsOf(Database& db);

} // namespace LibraryBackup
