#pragma once

#include <QString>

class Messages;

// Compacts the closed database file `folder` + `fileName` through the
// temporary file `folder` + "temp.mdb". The database file is replaced by one
// atomic rename, so the folder always holds a complete database under its
// name: on any failure the old file stays in place and the message says what
// happened. Reports its own errors and returns normally in every case;
// returns whether the file was compacted.
bool CompactLibraryDatabase(const QString& folder, const QString& fileName, Messages& messages);

// Writes a compacted, consistent copy of the database at `source` to
// `target` (which must not exist). Throws DbError.
void compactInto(const QString& source, const QString& target);
