#pragma once

#include <QVariant>
#include <QVariantList>

class Database;

// The persons changed since a moment, as the library itself records them:
// every insert, change and deletion of a row of "Personen" leaves the
// person's key in the table "Personenaenderungen", written by the database
// (triggers), so the change of any desk and of any program is seen. A desk
// that shows all persons reads only these rows again instead of the whole
// register.
//
// The table and its triggers are made the first time a desk needs them, on a
// library that may be written, in a transaction of their own; they never
// change the schema version, and a library without them works as before.
// Their rows hold only keys. On a server the moment is the server's snapshot
// (a change counts once its transaction has committed, whatever the order of
// the commits); on a file, where one writer at a time commits, it is the
// highest row number.
namespace PersonChanges {

// Whether the library records the changes (the table and all its triggers
// are there). Throws DbError.
bool recording(Database& db);

// Whether the library records the changes now, setting the table and its
// triggers up where they are missing and the library may be written.
// Throws DbError.
bool ensure(Database& db);

// The moment from which changes() counts: taken before the persons are read.
// Throws DbError.
QVariant mark(Database& db);

// The keys of the persons changed (inserted, changed, deleted) after `since`,
// each once; at most `limit` + 1 of them, so that more than `limit` can be
// told. Throws DbError.
QVariantList changes(Database& db, const QVariant& since, int limit);

} // namespace PersonChanges
