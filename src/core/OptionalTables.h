#pragma once

// The tables the program adds to a library beyond its shipped schema, for
// features that keep data of their own (the reminders' history, ...).
//
// Such a table is created the first time its feature needs it, in a
// transaction of its own, and never changes the schema version in "Info":
// an older program opens the library as before and simply does not see it.
// Everything that copies a whole library (the move to a server, the backup
// of a server library, the restore into one) carries every table of this
// list that the source holds, so the list here is the one place to add one.

#include <QString>
#include <QStringList>

#include <span>

class Database;

namespace OptionalTables {

enum class Kind { Integer, Text, Date };

struct Column
{
    const char* name; // as the file's form spells it
    Kind kind;
};

struct Table
{
    const char* name;
    std::span<const Column> columns; // the integer key first
    const char* sqliteCreate;
    const char* serverCreate;
};

// The reminders sent for overdue loans: one row per loan and reminder, with
// its level (1, 2, 3), the day and how it went out ('Brief' or 'E-Mail').
// The person is the loan's (Transaktionen.PersonenID).
inline constexpr char Mahnungen[] = "Mahnungen";

// The books taken out of the stock: one row per deleted book, with what it
// was (key, number, title, author, genre, recording day) and the day it went
// (BookRemovals). No person is named.
inline constexpr char Abgaenge[] = "Abgaenge";

// Every optional table, in the order a copy carries them.
std::span<const Table> all();

// The entry of `name` (compared without regard to case), or null.
const Table* find(const QString& name);

// Whether the open library holds the table. Throws DbError.
bool exists(Database& db, const char* name);

// Creates the table in the open library unless it is there already, in one
// transaction. Throws DbError (a read-only library, a server that refuses).
void ensureTable(Database& db, const char* name);

} // namespace OptionalTables
