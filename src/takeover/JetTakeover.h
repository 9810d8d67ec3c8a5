#pragma once

// Taking over the library file of the Windows program: a Microsoft Jet 4
// database ("Lesarie_DB.mdb") becomes a library file of this program.
//
// The Jet file is read with libmdb, read-only; it is never changed. Every
// table, column, key and value goes into a new SQLite file with the tables
// of this program's schema, as the Jet file has them: a file of an older
// version keeps its older columns (no ISBNnr, numeric book numbers, no
// table Info), so that the upgrade steps at the next start bring it up to
// date as they would any older library. Values are read as Access stored
// them: Null apart from empty text (from the row's null mask), memos of any
// length, numbers as numbers (a person number 100 stays 100, never
// "1e+02"), dates from the stored day count (also before 1900), and the
// auto-number keys as Access gave them, with the next key past the highest
// one Access ever gave.
//
// The new file counts only when it is complete and checked: the rows of
// every table on both sides, the tables and columns of a library, SQLite's
// own check, and the rules of the lending records. What the Jet file breaks
// already (a loan of a deleted book, a lent book with status 0) is carried
// over as it is and listed in the result, never repaired.
//
// Every outcome comes back as a German text for the librarian.

#include "LibraryTransfer.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace JetTakeover {

struct Result
{
    bool ok = false;
    bool cancelled = false;
    QString message; // German, for the librarian, also when ok
    // Rows of each table in the Jet file and in the new file.
    QList<LibraryTransfer::TableCount> counts;
    // Lending rules the Jet file breaks already (carried over as they are).
    QList<LibraryTransfer::Finding> findings;
    // Where the takeover into a folder put things.
    QString libraryFile;  // the new library file
    QString keptOriginal; // the Jet file kept beside it
};

// The version the Jet file's table "Info" holds.
struct StoredVersion
{
    bool readable = false; // the file could be read at all
    bool hasInfo = false;  // it has a table "Info"
    QString version;       // its last row's "Version"; empty when none
};

using Progress = LibraryTransfer::Progress;

// What is wrong with `jetFile` as a library of the Windows program, before
// anything is written: not a Jet file at all, an ACE (.accdb) or Access 97
// file, protected by a password or encrypted, broken off, damaged pages, a
// Jet file of another program (its missing tables named). Empty when the
// file can be taken over.
QString refusal(const QString& jetFile);

StoredVersion storedVersion(const QString& jetFile);

// Writes the library in `jetFile` into the new library file `targetFile`,
// which must not exist. It appears only when it is complete and checked;
// on any failure (and when `progress` cancels) nothing is left behind.
Result convert(const QString& jetFile, const QString& targetFile, const Progress& progress = {});

// The file a kept original gets in `folder`: Lesarie_DB_Windows_<date>_<time>.mdb.
QString keptOriginalName(const QString& folder, const QDateTime& when);

// The takeover in a library folder: the new file becomes `folder`'s
// Lesarie_DB.mdb. When `jetFile` is that file itself, it is renamed to the
// kept original's name first; a Jet file from elsewhere is copied there
// under that name and stays as it is. A library file of this program in the
// folder is never replaced.
Result takeOverInto(const QString& jetFile, const QString& folder,
                    const QDateTime& when = QDateTime::currentDateTime(),
                    const Progress& progress = {});

} // namespace JetTakeover
