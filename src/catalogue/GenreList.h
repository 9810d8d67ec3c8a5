#pragma once

#include <QList>
#include <QString>

#include <functional>

class Database;

// The table "Genre" as the genre editor changes it: the rows it lists, the
// name check, and adding, renaming and deleting a genre. Names and keys
// reach the statements only as bound values.
namespace GenreList {

struct Genre
{
    qlonglong id = 0;
    QString name;        // trimmed
    qlonglong books = 0; // books of this genre
};

// Every genre with a name (not empty after trimming), in the order of the
// names (without regard to case, umlauts beside their letters), with its
// number of books. Throws DbError.
QList<Genre> load(Database& db);

// Whether `name` is the name of one of `genres`, compared as the librarians
// read names: without regard to case, umlauts included ("ÄRZTE" = "ärzte").
bool nameTaken(const QList<Genre>& genres, const QString& name);

// Keys of new genres are drawn at random from 10 to 32764; a drawn key that
// is taken makes the insert fail, and the next attempt draws again.
inline constexpr int FirstId = 10;
inline constexpr int LastId = 32764;
inline constexpr int InsertAttempts = 21;
// The generator of the program: a fresh random key each call.
int randomId();

struct InsertResult
{
    bool inserted = false;
    qlonglong id = 0;
    int attempts = 0;
    // The database's message of the last failed attempt, a line feed, a
    // carriage return, "SQL-Befehl: " and the statement.
    QString lastFailure;
};
// Adds the genre with a key from `drawId`, up to InsertAttempts times.
InsertResult insert(Database& db, const QString& name,
                    const std::function<int()>& drawId = randomId);

// The statement of insert(), as the error message names it.
inline constexpr char SqlInsert[] = "INSERT INTO Genre (ID, GenreText) VALUES (?, ?);";

// Sets the genre's name; false when no genre has this key. Throws DbError.
bool rename(Database& db, qlonglong id, const QString& name);

enum class DeleteResult {
    Deleted,  // the genre is gone
    HasBooks, // books still belong to it: nothing changed
};
// Deletes the genre unless a book still belongs to it; the test and the
// deletion are one statement, so a book given the genre since the list was
// read keeps it. Throws DbError.
DeleteResult remove(Database& db, qlonglong id);

} // namespace GenreList
