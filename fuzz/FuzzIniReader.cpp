// The reader of the settings file under libFuzzer: any bytes as "Lesarie.ini".
//
// Nothing may crash, hang or leak, and:
//   - a document written back reads as the same document: once read and
//     written, reading and writing again gives the same bytes;
//   - every key of the program reads as an integer or its default without
//     failing, whatever the file holds;
//   - a value the program writes reads back as written (line breaks become
//     blanks), and the write keeps every other key of the file as it was.
// A broken invariant aborts, so libFuzzer keeps the input.

#include "FuzzInvariant.h"
#include "IniFile.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Sections and keys the program reads, plus names a fuzzed file is likely to hold.
const char* const Sections[] = {
    "Datenbank", "Einstellungen", "HauptfensterX", "Update", "ISBNAbfrage", "ObjSpalten", "a", ""};
const char* const Keys[] = {"Pfad", "DBcompress", "Buchungsmodus", "Xpos", "Col 0", "Pos 1", "a",
                            ""};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const IniDocument doc = IniDocument::parse(bytes);

    const QByteArray once = doc.toBytes();
    const QByteArray twice = IniDocument::parse(once).toBytes();
    if (twice != once)
        broken("the written document does not read back as itself", bytes,
               QString::fromUtf8(once.toPercentEncoding()) + QStringLiteral("\nagainst\n") +
                   QString::fromUtf8(twice.toPercentEncoding()));

    for (const char* s : Sections)
        for (const char* k : Keys) {
            const QString section = QString::fromLatin1(s), key = QString::fromLatin1(k);
            (void)doc.readInteger(section, key, 7);
            (void)doc.readBool(section, key, true);
            const QString value = doc.readString(section, key);
            if (!doc.hasKey(section, key) && !value.isEmpty())
                broken("a missing key has a value", bytes, section + QLatin1Char('/') + key);
        }

    // A write of the program's kind: one value, then the file as it would be saved.
    const QString written = QStringLiteral("C:\\Bücher\\Lesarie\\\r\nx");
    IniDocument changed = doc;
    changed.writeString(QStringLiteral("Sicherung"), QStringLiteral("Pfad"), written);
    const IniDocument reread = IniDocument::parse(changed.toBytes());
    const IniDocument normal = IniDocument::parse(once);
    const QString back = reread.readString(QStringLiteral("Sicherung"), QStringLiteral("Pfad"));
    if (back != QStringLiteral("C:\\Bücher\\Lesarie\\  x"))
        broken("a written value reads back changed", bytes, back);
    for (const char* s : Sections)
        for (const char* k : Keys) {
            const QString section = QString::fromLatin1(s), key = QString::fromLatin1(k);
            const QString before = normal.readString(section, key, QStringLiteral("\x01"));
            if (reread.readString(section, key, QStringLiteral("\x01")) != before)
                broken("writing one value changed another", bytes,
                       section + QLatin1Char('/') + key);
        }
    return 0;
}
