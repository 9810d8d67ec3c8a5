#pragma once

// The record of the books taken out of the stock (the optional table
// "Abgaenge"), so the annual statistics can count them and the stock of past
// years stays right after a deletion.
//
// A deletion records its books inside its own transaction, just before it
// deletes them: a deletion that fails or breaks off records nothing, and a
// recorded removal always happened.

#include <QDate>
#include <QString>
#include <QVariantList>

class Database;

namespace BookRemovals {

// Records, as removed on `day`, the books of "Objekte" that `condition`
// selects: the text after WHERE, a fixed text of the program with `binds`
// for its placeholders. Must run inside the deletion's transaction, before
// the books are deleted; the table is made there the first time, so it
// comes and goes with the deletion. Returns the rows recorded. Throws DbError.
int record(Database& db, const char* condition, const QVariantList& binds, const QDate& day);

} // namespace BookRemovals
