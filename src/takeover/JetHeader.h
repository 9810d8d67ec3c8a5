#pragma once

// What the first bytes of a file say about it when it is a database of
// Microsoft's Jet or ACE engine: the library file of the Windows program is
// one ("Standard Jet DB" at byte 4, the engine's version at byte 0x14).
// Header only and without libraries of its own, so that every place that
// opens a library file can recognise one.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace JetHeader {

enum class Kind {
    None, // not a Jet or ACE file
    Jet3, // Access 97
    Jet4, // Access 2000 to 2003 (the Windows program's files)
    Ace,  // Access 2007 and later (.accdb)
};

struct Info
{
    Kind kind = Kind::None;
    int version = -1; // the byte at 0x14
};

inline Info fromBytes(const QByteArray& head)
{
    Info info;
    if (head.size() < 0x15)
        return info;
    const QByteArray name = head.mid(4, 15);
    const int v = static_cast<unsigned char>(head.at(0x14));
    if (name == QByteArrayLiteral("Standard Jet DB"))
        info.kind = v == 0 ? Kind::Jet3 : Kind::Jet4;
    else if (name == QByteArrayLiteral("Standard ACE DB"))
        info.kind = Kind::Ace;
    else
        return info;
    info.version = v;
    return info;
}

inline Info ofFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return fromBytes(f.read(0x20));
}

inline bool isJetOrAce(const QString& path)
{
    return ofFile(path).kind != Kind::None;
}

// "eine Datenbank von Microsoft Access 2000–2003 (Jet 4)", for messages.
inline QString describe(const Info& info)
{
    switch (info.kind) {
    case Kind::Jet3:
        return QStringLiteral("eine Datenbank von Microsoft Access 97 (Jet 3)");
    case Kind::Jet4:
        return QStringLiteral("eine Datenbank von Microsoft Access 2000–2003 (Jet 4)");
    case Kind::Ace:
        return QStringLiteral("eine Datenbank von Microsoft Access 2007 oder neuer (ACE, .accdb)");
    case Kind::None:
        break;
    }
    return {};
}

} // namespace JetHeader
