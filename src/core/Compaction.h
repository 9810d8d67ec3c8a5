#pragma once

#include <QString>

class Database;
class Messages;

// Compacts the closed database file `folder` + `fileName` through the
// temporary file `folder` + "temp.mdb". The database file is replaced by one
// atomic rename, so the folder always holds a complete database under its
// name: on any failure the old file stays in place and the message says what
// happened. The compacted file keeps the mode (and, where the system allows,
// the owner and group) of the old one. Refused while another copy of the
// program has the library open (LibraryLock). Reports its own errors and
// returns normally in every case; returns whether the file was compacted.
bool CompactLibraryDatabase(const QString& folder, const QString& fileName, Messages& messages);

// Writes a compacted, consistent copy of the database at `source` to
// `target` (which must not exist, or be an empty file). Throws DbError.
void compactInto(const QString& source, const QString& target);

// The compaction of a library on a server: the server's own maintenance
// (VACUUM ANALYZE of the library's tables) on the connection `db` names,
// which this opens and leaves open. There is no file to rewrite; other desks
// keep working meanwhile. Reports its own errors; returns whether it ran.
bool compactServerLibrary(Database& db, Messages& messages);
