#pragma once

#include <QString>

// Makes a new library database from the scripts in the data folder
// (schema.sql, then seed.sql). The file appears complete or not at all: it is
// written under a temporary name and renamed into place. An existing file at
// `path` is never touched; returns false with `error` set when it exists or
// anything fails.
bool createLibraryDatabase(const QString& path, const QString& dataDir, QString* error);
