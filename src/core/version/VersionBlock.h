#pragma once

// The version block: file version, build date ("Datum") and version note
// ("Arbeitsfassung") of a program, embedded in its executable at build time by
// the CMake function lesarie_embed_version_block() and read back from the file.
//
// Byte layout (all text UTF-8, no length fields, no alignment):
//
//     LESARIE_VERSION_BLOCK_V1 NUL
//     FileVersion=<text> NUL
//     Datum=<text> NUL
//     Arbeitsfassung=<text> NUL
//     LESARIE_VERSION_BLOCK_END NUL
//
// - An entry is a key, "=", and a value that runs to the next NUL; the value
//   may be empty and may itself contain "=".
// - Entries may come in any order; unknown keys are skipped, missing keys read
//   as empty text.
// - From the first byte after the begin marker's NUL to the end marker's NUL
//   the block spans at most 4096 bytes.
// - A begin marker that is not followed by well-formed entries and the end
//   marker is no block; the search goes on after it. The first well-formed
//   block in the file counts.
//
// The reading code builds both markers at run time, so a binary that contains
// the reader but no block holds no marker at all and reads as "no block".

#include <QByteArray>
#include <QString>

struct VersionInfo
{
    QString fileVersion;
    QString datum;
    QString arbeitsfassung;
    bool found = false;
};

// Reads the block of the file at executablePath. A missing or unreadable file,
// or a file without a well-formed block, gives found == false and empty texts.
VersionInfo readVersionBlock(const QString& executablePath);

// The block of the file of the running process (the program, also when asked
// from inside a shared library it loaded).
VersionInfo runningProgramVersion();

// The markers and the block bytes of the layout above, as the build embeds
// them; for tools and tests that write or inspect blocks.
QByteArray versionBlockBeginMarker();
QByteArray versionBlockEndMarker();
QByteArray versionBlockBytes(const VersionInfo& info);
