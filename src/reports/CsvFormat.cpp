/*
 * Turns rows of cells into comma-separated text and that text into file bytes, and reverses both
 * steps. Output passes through write() and then encodeForFile(); input passes through decodeFile()
 * and then read(). appendField() and read() have to keep the same quoting rules, because the
 * reader undoes what the writer added. The functions share constants but no changing state.
 */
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

namespace {

bool needsWork(QStringView text)
{
    if (text.isEmpty())
        return true;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '"' || u == ',' || u == '\r' || u == '\n')
            return true;
    }
    return false;
}

void appendField(QString& out, const QString& text)
{
    if (!needsWork(text)) {
        out += text;
        return;
    }
    // Quotes are doubled before the enclosing pair is added, so that pair stays single: a"b
    // becomes "a""b".
    QString t = text;
    t.replace(Quote, QLatin1String("\"\""));
    const bool comma = t.contains(Comma);
    if (t.contains(Quote) && !comma) {
        out += Quote + t + Quote;
    } else if (t.isEmpty()) {
        out += QLatin1String("\"\"");
    } else if (comma) {
        t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        out += Quote + t + Quote;
    } else {
        // A line break without a comma.
        out += Quote + t + Quote;
    }
}

} // namespace

QString quoteField(const QString& text)
{
    QString out;
    appendField(out, text);
    return out;
}

QString write(const QList<QStringList>& rows)
{
    // Three extra characters per cell cover a comma and two enclosing quotes, two per row the line
    // end. Doubled quotes can exceed this estimate; the string then grows by itself.
    qsizetype size = 0;
    for (const QStringList& row : rows)
        for (const QString& cell : row)
            size += cell.size() + 3;
    QString out;
    out.reserve(size + 2 * rows.size());
    for (const QStringList& row : rows) {
        for (int c = 0; c < row.size(); ++c) {
            if (c > 0)
                out += Comma;
            appendField(out, row.at(c));
        }
        out += QLatin1String("\r\n");
    }
    return out;
}

QList<QStringList> read(const QString& text)
{
    QList<QStringList> rows;
    QStringList row;
    const QChar* p = text.constData();
    const qsizetype n = text.size();
    auto isEnd = [](QChar c) {
        const char16_t u = c.unicode();
        return u == ',' || u == '\r' || u == '\n';
    };
    qsizetype i = 0;
    while (i < n) {
        QString field;
        if (p[i] == Quote) {
            // Quoted: everything up to the closing quote; "" is one quote.
            ++i;
            for (;;) {
                qsizetype j = i;
                while (j < n && p[j] != Quote)
                    ++j;
                field += QStringView(p + i, j - i);
                // Without a closing quote, the rest of the text belongs to this field.
                if (j >= n) {
                    i = n;
                    break;
                }
                if (j + 1 < n && p[j + 1] == Quote) {
                    field += Quote;
                    i = j + 2;
                } else {
                    i = j + 1;
                    break;
                }
            }
        }
        // Also runs after a closing quote, so "a"b reads as ab. In a bare field a quote is an
        // ordinary character.
        qsizetype j = i;
        while (j < n && !isEnd(p[j]))
            ++j;
        field += QStringView(p + i, j - i);
        i = j;
        row << field;
        if (i >= n) {
            rows << row;
            break;
        }
        if (p[i] == Comma) {
            ++i;
            // A comma at the very end of the text is followed by one more, empty cell. The loop
            // would stop before adding it, so the cell and its row are stored here: a, gives two
            // cells.
            if (i >= n) {
                row << QString();
                rows << row;
            }
            continue;
        }
        // CR LF is one break; a lone CR or LF ends the row too.
        i += (p[i] == QLatin1Char('\r') && i + 1 < n && p[i + 1] == QLatin1Char('\n')) ? 2 : 1;
        rows << row;
        row.clear();
    }
    return rows;
}

QString readBack(const QString& cell)
{
    // Both conditions count: without a comma, appendField() leaves CR LF as it is.
    if (!cell.contains(Comma) || !cell.contains(QLatin1String("\r\n")))
        return cell;
    QString t = cell;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return t;
}

QByteArray encodeForFile(const QString& text)
{
    QStringEncoder encoder(Windows1252);
    const QByteArray bytes = encoder.encode(text);
    // The converter substitutes what it cannot map; a text that does not come
    // back unchanged needs another encoding.
    QStringDecoder decoder(Windows1252);
    // Windows-1252 bytes that begin like the byte-order mark would be read
    // back as UTF-8: such a text takes the mark too.
    if (!encoder.hasError() && QString(decoder.decode(bytes)) == text && !bytes.startsWith(Utf8Bom))
        return bytes;
    return QByteArray(Utf8Bom) + text.toUtf8();
}

QString decodeFile(const QByteArray& bytes)
{
    if (bytes.startsWith(Utf8Bom)) {
        // Only the file's own mark goes; a second one is a character of the text.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return utf8.decode(QByteArrayView(bytes).sliced(3));
    }
    QStringDecoder decoder(Windows1252);
    return decoder.decode(bytes);
}

QString withDefaultSuffix(const QString& fileName, bool firstFilterSelected, const QString& suffix)
{
    if (fileName.isEmpty() || !firstFilterSelected)
        return fileName;
    // Whatever follows the last dot counts as an extension, so Liste becomes Liste.csv while
    // Liste.2 keeps its name.
    if (!QFileInfo(fileName).suffix().isEmpty())
        return fileName;
    return fileName + suffix;
}

} // namespace CsvFormat
