#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// A Windows profile file ("[Section]" lines and "Key=Value" lines) held in
// memory. Section and key names compare without regard to case; the order of
// sections, keys and comment lines is kept when the file is written back.
// Booleans are "1"/"0"; a boolean reads true when the value is an integer
// other than 0. A missing key, or a number key that holds no number, reads as
// its default.
class IniDocument
{
public:
    // Reads the file; a missing file gives an empty document. Files written
    // on Windows (Windows-1252, CR LF) are read as well as UTF-8 ones.
    static IniDocument load(const QString& path, bool* existed = nullptr);
    // Like load(), but tells a missing file (an empty document, true) from
    // one that exists and cannot be read (false, with a German `error`).
    static bool read(const QString& path, IniDocument* doc, QString* error = nullptr);
    static IniDocument parse(const QByteArray& bytes);
    // Writes the whole document through a temporary file and a rename, so a
    // crash never leaves half a settings file.
    bool save(const QString& path, QString* error = nullptr) const;
    QByteArray toBytes() const;

    bool hasSection(const QString& section) const;
    bool hasKey(const QString& section, const QString& key) const;
    QString readString(const QString& section, const QString& key, const QString& def = {}) const;
    int readInteger(const QString& section, const QString& key, int def) const;
    bool readBool(const QString& section, const QString& key, bool def) const;

    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);
    void writeBool(const QString& section, const QString& key, bool value);
    void eraseSection(const QString& section);

private:
    struct Line
    {
        QString key; // empty for comments and blank lines
        QString value;
        QString raw; // the line as read, for comments
    };
    struct Section
    {
        QString name;
        QVector<Line> lines;
    };
    const Line* find(const QString& section, const QString& key) const;
    Section& sectionFor(const QString& section);

    QVector<Line> m_preamble;
    QVector<Section> m_sections;
};

// The INI file at one path. Every call opens the file, reads or writes one
// value, and closes it again: nothing is cached, so two windows (or two
// program instances) never overwrite each other's settings with stale copies.
// Write calls return whether the file could be written. A write is always
// based on the whole file as it is: a file that exists but cannot be read is
// left alone, never replaced by the one value being written.
class IniFile
{
public:
    explicit IniFile(QString path) : m_path(std::move(path)) {}
    const QString& path() const { return m_path; }
    bool exists() const;

    IniDocument read() const { return IniDocument::load(m_path); }

    QString readString(const QString& section, const QString& key, const QString& def = {}) const;
    int readInteger(const QString& section, const QString& key, int def) const;
    bool readBool(const QString& section, const QString& key, bool def) const;

    bool writeString(const QString& section, const QString& key, const QString& value) const;
    bool writeInteger(const QString& section, const QString& key, int value) const;
    bool writeBool(const QString& section, const QString& key, bool value) const;
    // Several values in one opening of the file. `error` says in German
    // what failed.
    template <typename Fn> bool update(Fn&& change, QString* error = nullptr) const
    {
        IniDocument doc;
        if (!IniDocument::read(m_path, &doc, error))
            return false;
        change(doc);
        return doc.save(m_path, error);
    }

private:
    QString m_path;
};
