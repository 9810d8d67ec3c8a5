#include "CsvFormat.h"

#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

namespace CsvFormat {
namespace {

constexpr char Windows1252[] = "windows-1252";
constexpr char Utf8Bom[] = "\xEF\xBB\xBF";

const QLatin1Char Quote('"');
const QLatin1Char Comma(',');

} // namespace

QString quoteField(const QString& text)
{
    QString t = text;
    t.replace(Quote, QLatin1String("\"\""));
    const bool comma = t.contains(Comma);
    if (t.contains(Quote) && !comma)
        return Quote + t + Quote;
    if (t.isEmpty())
        return QStringLiteral("\"\"");
    if (comma) {
        t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        return Quote + t + Quote;
    }
    if (t.contains(QLatin1Char('\n')) || t.contains(QLatin1Char('\r')))
        return Quote + t + Quote;
    return t;
}

QString write(const QList<QStringList>& rows)
{
    QString out;
    for (const QStringList& row : rows) {
        for (int c = 0; c < row.size(); ++c) {
            if (c > 0)
                out += Comma;
            out += quoteField(row.at(c));
        }
        out += QLatin1String("\r\n");
    }
    return out;
}

QList<QStringList> read(const QString& text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;   // inside a quoted field
    bool lineOpen = false; // something of the current line was read
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == Quote) {
                if (i + 1 < n && text.at(i + 1) == Quote) {
                    field += Quote;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == Quote) {
            quoted = true;
            lineOpen = true;
        } else if (c == Comma) {
            row << field;
            field.clear();
            lineOpen = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            row << field;
            field.clear();
            rows << row;
            row.clear();
            lineOpen = false;
        } else {
            field += c;
            lineOpen = true;
        }
    }
    if (lineOpen || !field.isEmpty()) {
        row << field;
        rows << row;
    }
    return rows;
}

QByteArray encodeForFile(const QString& text)
{
    QStringEncoder encoder(Windows1252);
    const QByteArray bytes = encoder.encode(text);
    // The converter substitutes what it cannot map; a text that does not come
    // back unchanged needs another encoding.
    QStringDecoder decoder(Windows1252);
    if (!encoder.hasError() && QString(decoder.decode(bytes)) == text)
        return bytes;
    return QByteArray(Utf8Bom) + text.toUtf8();
}

QString decodeFile(const QByteArray& bytes)
{
    if (bytes.startsWith(Utf8Bom))
        return QString::fromUtf8(bytes.mid(3));
    QStringDecoder decoder(Windows1252);
    return decoder.decode(bytes);
}

QString withDefaultSuffix(const QString& fileName, bool firstFilterSelected, const QString& suffix)
{
    if (fileName.isEmpty() || !firstFilterSelected)
        return fileName;
    if (!QFileInfo(fileName).suffix().isEmpty())
        return fileName;
    return fileName + suffix;
}

} // namespace CsvFormat
