#pragma once

// Moving a library between its SQLite file and a database on a PostgreSQL
// server.
//
// The move copies every table of the library's schema from the file into an
// empty server database, in one server transaction: the schema is installed,
// the rows are streamed in (COPY), the keys the server hands out next are set
// past the highest key the file ever gave, and then the copy is checked
// before it is committed: the rows of every table are counted on both sides,
// and the rules of the lending records (one open loan per lent book, a
// book's status matching its loans, no loan returned before it was made, no
// loan of a book or a person that does not exist) are checked on the server
// as on the file. Whatever fails, the transaction is rolled back and the
// server database stays empty. The file is opened read-only and never
// changed.
//
// A file may break the lending rules already (a status set by hand while a
// loan was open): the move copies it as it is and says so. The copy must
// break no rule the file does not break.
//
// The same copy, the other way round, makes a backup of a server library: a
// consistent snapshot of the server (one read-only transaction) written into
// a new library file of the program's own format, which the file's restore
// reads back. And a backup file can be put back into a server library, in
// one transaction, checked as the move is.
//
// The tables the program adds beside the schema (OptionalTables, such as the
// reminders' history) go with the library: each one the source holds is
// made in the target, copied, counted and checked like the others.
//
// Every outcome comes back as a German text for the librarian.

#include "DatabaseServer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct sqlite3;
struct pg_conn;

namespace LibraryTransfer {

// Rows of one table on both sides of a copy.
struct TableCount
{
    QString table;
    qint64 source = 0;
    qint64 target = 0;
};

// One lending rule and how many rows break it.
struct Finding
{
    QString rule; // German, e.g. "Bücher mit mehr als einer offenen Ausleihe"
    qint64 rows = 0;
};

struct Result
{
    bool ok = false;
    QString message; // German, for the librarian, also when ok
    QString reason;  // on failure: what went wrong, without the opening sentence
    QList<TableCount> counts;
    // Rules the source breaks already (copied as they are).
    QList<Finding> findings;
};

// done/total in rows; `step` names what is being done. Returning false
// cancels: the target is left as it was.
using Progress = std::function<bool(const QString& step, qint64 done, qint64 total)>;

// The tables of the library's schema, in the order they are copied (the
// optional tables the source holds follow them).
QStringList tables();

// Copies the library in `sourceFile` into the empty database `server`
// names. `programVersionNumber` ("1632") is the schema version the file
// must have: an older file is brought up to date by opening it once with
// the program; a newer one is refused.
Result moveToServer(const QString& sourceFile, const ServerSettings& server,
                    const QString& programVersionNumber, const Progress& progress = {});

// The same for this program's schema version.
Result moveToServer(const QString& sourceFile, const ServerSettings& server,
                    const Progress& progress = {});

// Writes a consistent snapshot of the server library `server` names into
// the new library file `targetFile` (which must not exist; it appears only
// when complete and checked).
Result backupServerToFile(const ServerSettings& server, const QString& targetFile,
                          const Progress& progress = {});

// Replaces the whole content of the server library `server` names with the
// library in `backupFile`, in one transaction that also takes the library's
// write lock, so no desk writes in between. On failure the server library is
// unchanged.
Result restoreFileToServer(const QString& backupFile, const ServerSettings& server,
                           const QString& programVersionNumber, const Progress& progress = {});

// The lending rules on an open file or server connection (same statements).
// Throws DbError.
QList<Finding> lendingFindings(sqlite3* db);
QList<Finding> lendingFindings(pg_conn* db);

// "3 Bücher mit …; 1 Ausleihe …" for messages; empty when nothing is found.
QString describeFindings(const QList<Finding>& findings);

} // namespace LibraryTransfer
