// The CSV text of report results under libFuzzer: any bytes as a file the
// reader is given, and any text as cells the writer is given.
//
// Nothing may crash, hang or leak, and:
//   - whatever rows the reader makes of a text, writing them and reading
//     the result gives back the same rows (each cell as readBack() says);
//   - the bytes of a file decode to the text they were made from.
// A broken invariant aborts, so libFuzzer keeps the input.

#include "CsvFormat.h"
#include "FuzzInvariant.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QString shown(const QList<QStringList>& rows)
{
    QString out;
    for (const QStringList& r : rows)
        out += QLatin1Char('[') + r.join(QLatin1String("|")) + QLatin1String("]\n");
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    // The bytes as a file on disk.
    const QList<QStringList> rows = CsvFormat::read(CsvFormat::decodeFile(bytes));

    // The bytes as the text of cells: the reader's rows through the writer.
    const QString text = QString::fromUtf8(bytes);
    const QList<QStringList> parsed = CsvFormat::read(text);
    QList<QStringList> expected;
    for (const QStringList& r : parsed) {
        QStringList e;
        for (const QString& c : r)
            e << CsvFormat::readBack(c);
        expected << e;
    }
    const QList<QStringList> again = CsvFormat::read(CsvFormat::write(parsed));
    if (again != expected)
        broken("rows written and read again differ", bytes,
               shown(expected) + QStringLiteral("against\n") + shown(again));

    // The text as a file.
    const QString decoded = CsvFormat::decodeFile(CsvFormat::encodeForFile(text));
    if (decoded != text)
        broken("a file does not decode to its text", bytes, decoded);
    (void)rows;
    return 0;
}
