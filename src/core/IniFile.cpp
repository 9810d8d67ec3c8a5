/*
 * Reads, edits and writes INI files while keeping comments, blank lines and order. parse() turns
 * bytes into a preamble and a list of sections made of lines; find() and sectionFor() search
 * these, and toBytes() puts them together again. IniFile holds only a path: its reads parse the
 * file anew, and its writes go through update(), which reads, changes and saves the whole
 * document. Text is accepted as UTF-8 or Windows-1252 and written as UTF-8 with plain line feeds.
 */
#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Windows' profile functions read "12abc" as 12 and "abc" as the default;
// we keep the stricter rule that only a whole number counts, hex included.
bool toInteger(const QString& text, int* out)
{
    // "0x1F" gives 31; "12abc", a bare "0x" and numbers too large for an int fail and leave *out
    // as it was.
    const QString t = text.trimmed();
    bool ok = false;
    int v = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toInt(&ok, 16);
    else
        v = t.toInt(&ok, 10);
    if (ok)
        *out = v;
    return ok;
}

} // namespace

bool IniDocument::read(const QString& path, IniDocument* doc, QString* error)
{
    *doc = {};
    const QFileInfo info(path);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // Nothing there (a dangling link is something): an empty document.
        if (!info.exists() && !info.isSymLink())
            return true;
    } else if (!info.isDir()) {
        const QByteArray bytes = f.readAll();
        // readAll() returns what it got before an error, so only this check tells a partial read
        // from a whole file. Without it, update() could save a shortened document over the full
        // one.
        if (f.error() == QFileDevice::NoError) {
            *doc = parse(bytes);
            return true;
        }
    }
    if (error)
        *error = QStringLiteral("Die Einstellungsdatei '%1' kann nicht gelesen werden: %2")
                     .arg(QDir::toNativeSeparators(path),
                          info.isDir() ? QStringLiteral("Sie ist ein Ordner.") : f.errorString());
    return false;
}

IniDocument IniDocument::load(const QString& path, bool* existed)
{
    // Any failure to open, not just a missing file, gives an empty document here. Code that will
    // write the document back needs read(), which tells the two apart.
    QFile f(path);
    const bool ok = f.open(QIODevice::ReadOnly);
    if (existed)
        *existed = ok;
    if (!ok)
        return {};
    return parse(f.readAll());
}

IniDocument IniDocument::parse(const QByteArray& bytes)
{
    QString text;
    {
        // Stateless makes a sequence cut off at the end of the data count as an error instead of
        // waiting for more bytes.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = utf8(bytes);
        // One invalid sequence makes the whole file Windows-1252: an "ü" stored as the single byte
        // FC is not valid UTF-8. Pure ASCII reads the same either way.
        if (utf8.hasError()) {
            QStringDecoder ansi("windows-1252");
            text = ansi.isValid() ? ansi(bytes) : QString::fromLatin1(bytes);
        }
    }
    // The byte-order mark, as often as an editor put it there: before the
    // first line it is no text of the file, and a kept one would be taken
    // for the file's mark the next time it is read.
    while (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    IniDocument doc;
    QVector<Line>* target = &doc.m_preamble;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString raw = lines.at(i);
        // Every carriage return before the line feed belongs to the line's
        // end: kept, each save would cut one more of them off.
        while (raw.endsWith(QLatin1Char('\r')))
            raw.chop(1);
        // Splitting "a\n" gives "a" and an empty string. Kept as a line, that empty string would
        // add a blank line at every save.
        if (i == lines.size() - 1 && raw.isEmpty())
            break; // the final line end
        const QString t = raw.trimmed();
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            doc.m_sections.push_back({t.mid(1, t.size() - 2).trimmed(), {}});
            // Taken anew after each push_back(), which may move the sections and leave an older
            // pointer dangling.
            target = &doc.m_sections.back().lines;
            continue;
        }
        const int eq = raw.indexOf(QLatin1Char('='));
        // The first "=" divides the line, so "Key=a=b" has the value "a=b". Comments, lines
        // starting with "=" and lines before the first section have no key: lookups pass over
        // them, and they are written back as read.
        if (eq > 0 && !t.startsWith(QLatin1Char(';')) && target != &doc.m_preamble)
            target->push_back({raw.left(eq).trimmed(), raw.mid(eq + 1).trimmed(), raw});
        else
            target->push_back({{}, {}, raw});
    }
    return doc;
}

QByteArray IniDocument::toBytes() const
{
    QString out;
    for (const Line& l : m_preamble)
        out += l.raw + QLatin1Char('\n');
    for (const Section& s : m_sections) {
        out += QLatin1Char('[') + s.name + QLatin1String("]\n");
        // Lines with a key are rebuilt from key and value, so "Key = 5" is saved as "Key=5", and
        // writeString() need not update raw.
        for (const Line& l : s.lines)
            out += (l.key.isEmpty() ? l.raw : l.key + QLatin1Char('=') + l.value) +
                   QLatin1Char('\n');
    }
    return out.toUtf8();
}

bool IniDocument::save(const QString& path, QString* error) const
{
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(toBytes());
        // commit() also fails if the write before it failed, so that result needs no check of its
        // own. Without a successful commit the old file stays in place.
        if (f.commit())
            return true;
    }
    if (error)
        *error = QStringLiteral("Die Einstellungsdatei '%1' kann nicht geschrieben werden: %2")
                     .arg(QDir::toNativeSeparators(path), f.errorString());
    return false;
}

// If the first section of the name lacks the key, later sections of the same name are searched
// too. The pointer leads into the document and holds only until the document is next changed.
const IniDocument::Line* IniDocument::find(const QString& section, const QString& key) const
{
    // The first section and key of a name win, as with Windows' profile API.
    for (const Section& s : m_sections) {
        if (!sameName(s.name, section))
            continue;
        for (const Line& l : s.lines)
            if (!l.key.isEmpty() && sameName(l.key, key))
                return &l;
    }
    return nullptr;
}

// Creates the section at the end if there is none. The reference holds only until a section is
// added or removed.
IniDocument::Section& IniDocument::sectionFor(const QString& section)
{
    for (Section& s : m_sections)
        if (sameName(s.name, section))
            return s;
    m_sections.push_back({section, {}});
    return m_sections.back();
}

bool IniDocument::hasSection(const QString& section) const
{
    for (const Section& s : m_sections)
        if (sameName(s.name, section))
            return true;
    return false;
}

bool IniDocument::hasKey(const QString& section, const QString& key) const
{
    return find(section, key) != nullptr;
}

QString IniDocument::readString(const QString& section, const QString& key,
                                const QString& def) const
{
    const Line* l = find(section, key);
    return l ? l->value : def;
}

int IniDocument::readInteger(const QString& section, const QString& key, int def) const
{
    const Line* l = find(section, key);
    int v = def;
    if (l && toInteger(l->value, &v))
        return v;
    return def;
}

bool IniDocument::readBool(const QString& section, const QString& key, bool def) const
{
    return readInteger(section, key, def ? 1 : 0) != 0;
}

void IniDocument::writeString(const QString& section, const QString& key, const QString& value)
{
    // Line breaks would split the entry; a value is one line.
    QString v = value;
    v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // This is the first section of the name. A key present only in a later duplicate is added
    // here, where find() meets it first, so the new value is the one read back.
    Section& s = sectionFor(section);
    for (Line& l : s.lines) {
        if (!l.key.isEmpty() && sameName(l.key, key)) {
            l.value = v;
            return;
        }
    }
    // Keep blank lines at the end of a section after its keys.
    int at = s.lines.size();
    // With two keys and two blank lines, `at` goes from 4 to 2 and the new key becomes the third
    // line. A comment at the end stops the walk, so the key goes below it.
    while (at > 0 && s.lines.at(at - 1).key.isEmpty() && s.lines.at(at - 1).raw.trimmed().isEmpty())
        --at;
    s.lines.insert(at, {key, v, {}});
}

void IniDocument::writeInteger(const QString& section, const QString& key, int value)
{
    writeString(section, key, QString::number(value));
}

void IniDocument::writeBool(const QString& section, const QString& key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniDocument::eraseSection(const QString& section)
{
    // Removes every section of the name, comments included; otherwise a later duplicate would come
    // into effect in place of the first.
    m_sections.removeIf([&](const Section& s) { return sameName(s.name, section); });
}

bool IniFile::exists() const
{
    // False for a folder of that name as well.
    return QFileInfo(m_path).isFile();
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const
{
    // Opens and parses the file for this one value. To get several values from the same state of
    // the file, call read() once and query the document.
    return read().readString(section, key, def);
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const
{
    return read().readInteger(section, key, def);
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const
{
    return read().readBool(section, key, def);
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value) const
{
    // False when the existing file cannot be read or the new one cannot be saved; either way the
    // file keeps its content.
    return update([&](IniDocument& d) { d.writeString(section, key, value); });
}

bool IniFile::writeInteger(const QString& section, const QString& key, int value) const
{
    return update([&](IniDocument& d) { d.writeInteger(section, key, value); });
}

bool IniFile::writeBool(const QString& section, const QString& key, bool value) const
{
    return update([&](IniDocument& d) { d.writeBool(section, key, value); });
}
