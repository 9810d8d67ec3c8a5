#pragma once

// The raw handles of the program's connection (Database), for the backends
// (SqlBackend) and for the move of a library to a server, which really
// speaks both databases' own interfaces. Every other file goes through the
// backend.

#include "Database.h"
#include "SqlBackend.h"

struct sqlite3;
struct sqlite3_stmt;
struct pg_conn;

class DatabaseHandles
{
public:
    // SQLite's handle on a file, else null.
    static sqlite3* file(const Database& db);
    // libpq's handle on a server, else null.
    static pg_conn* server(const Database& db);
    // The server connection, opened again first when it broke between two
    // statements, as Database::query() does. Throws DbError.
    static pg_conn* serverConnection(Database& db);
};

// Registers the program's text collation on an SQLite connection.
void registerCollation(sqlite3* db);

// The file backend on an SQLite connection that stays the caller's
// (FileConnection).
std::unique_ptr<SqlBackend> sqliteBackendOn(sqlite3* db);
// The online copy of every page of `from` into `to`, waiting a while for locks.
SqlBackend::FileCopy sqliteCopyPages(sqlite3* to, sqlite3* from, int pagesPerStep,
                                     const SqlBackend::PageProgress& progress);
// Binds `binds` to `st` by position, from 1, as the file backend binds them.
void sqliteBindAll(sqlite3_stmt* st, const QVariantList& binds);
// What a call on `db` that answered `rc` failed on, in the terms of a copy.
SqlBackend::FileCopy sqliteFailure(sqlite3* db, int rc);
