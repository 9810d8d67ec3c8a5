#pragma once

#include <QString>

struct sqlite3;
class Database;
class FileConnection;

// Whether a file is a library database the program can open, and, where it
// is not, what the librarian is told.
//
// A library file meets the program in many states: missing, on a network
// drive that is not connected, emptied to zero bytes by a failed copy, a
// text or an SQLite file of another program renamed, a page damaged by an
// old disk, held by another program. Each gets a German sentence that names
// the file and what is wrong with it. None of the checks writes: SQLite
// turns an empty file into a database at the first change, and the version
// check would change a file that is no library at all, so whatever fails
// here stops the program from going on with the file, and the file stays as
// it is.
//
// Every function answers an empty text when it finds nothing wrong.
namespace LibraryFileCheck {

// The file itself, before SQLite opens it: its folder, its existence, its
// size and its first bytes (an SQLite database begins with its own header).
QString beforeOpening(const QString& path);

// What SQLite's error code when opening or first reading the file means
// for the librarian; `detail` is SQLite's own text.
QString openingFailed(const QString& path, int sqliteCode, const QString& detail);

// The open database: the tables and columns of a library (those the schema
// upgrades add are required only from the version that added them), and
// SQLite's quick check of every page. Reads only.
QString afterOpening(sqlite3* db, const QString& path);
// The same in two parts: the tables and columns, which takes a moment, and
// the quick check of every page, which reads the whole file (the better
// part of a second for a million books).
QString structure(sqlite3* db, const QString& path);
QString pages(sqlite3* db, const QString& path);
// The same on a connection of the caller's own.
QString afterOpening(FileConnection& db, const QString& path);
// The same on the program's open library file (Database), through its
// backend.
QString afterOpening(Database& db, const QString& path);
QString structure(Database& db, const QString& path);
QString pages(Database& db, const QString& path);
// The quick check of every page on a read-only connection of its own, for
// a check beside the program's connection (on another thread): the
// library can be looked at meanwhile.
QString pagesOnOwnConnection(const QString& path, int busyWaitMs = 3000);

// All of it, on a read-only connection of its own that waits up to
// `busyWaitMs` for another program's write to end. For work that must know
// the file is a library before it touches it (the compaction at start-up).
QString check(const QString& path, int busyWaitMs = 3000);

// A change that a crash interrupted leaves its journal beside the file
// ("<file>-journal"). Only a connection that may write the file rolls it
// back; every read-only one refuses the file meanwhile. This opens the file
// read-write once, under the library's lock, so that the journal is rolled
// back, before work that only reads it (the check above, the move to a
// server). Nothing happens without a journal.
QString rollBackInterruptedChange(const QString& path, int busyWaitMs = 3000);

} // namespace LibraryFileCheck
