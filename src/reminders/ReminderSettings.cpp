/*
 * Loads and saves the reminder settings through an IniDocument. Free texts go through encodeLines
 * on the way out and decodeLines on the way back, so that a text of several lines fits into one
 * INI value. Address, server and user are trimmed instead, and the encryption mode is stored as a
 * name. Reading puts defaults in place of missing texts and an unusable port, so a new file still
 * gives complete reminder texts.
 */
#include "ReminderSettings.h"

#include "IniFile.h"
#include "IniKeys.h"

#include <algorithm>

namespace {

// Goes by the presence of the key, not by its value: a text stored as empty stays empty and does
// not fall back to `def`. Only the stored value is decoded, since `def` is already plain text.
QString readText(const IniDocument& d, const IniKeys::TextKey& k, const QString& def)
{
    if (!d.hasKey(QLatin1String(k.section), QLatin1String(k.key)))
        return def;
    return ReminderSettings::decodeLines(readKey(d, k));
}

} // namespace

QString ReminderSettings::encodeLines(const QString& text)
{
    QString out;
    out.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Doubled so that it cannot pass for the start of an escape: "C:\neu" is stored as
        // "C:\\neu" and comes back whole, while a single backslash before the n would be decoded
        // as a line break.
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\r')) {
            // CR LF, a lone CR and a lone LF each become one "\n" escape, so after a round trip
            // line breaks are plain LF.
            out += QStringLiteral("\\n");
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

QString ReminderSettings::decodeLines(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar n = value.at(i + 1);
            if (n == QLatin1Char('n')) {
                out += QLatin1Char('\n');
                ++i;
                continue;
            }
            if (n == QLatin1Char('\\')) {
                out += QLatin1Char('\\');
                ++i;
                continue;
            }
        }
        // A pair that is no escape, such as "\t", and a backslash at the very end are kept as they
        // stand, so values typed by hand lose no characters.
        out += c;
    }
    return out;
}

QString ReminderSettings::securityName(Security s)
{
    switch (s) {
    case Security::Tls:
        return QStringLiteral("TLS");
    case Security::None:
        return QStringLiteral("keine");
    case Security::StartTls:
        break;
    }
    return QStringLiteral("STARTTLS");
}

// Ignores case. An empty or misspelt name gives StartTls, so only the exact word "keine" turns
// encryption off.
ReminderSettings::Security ReminderSettings::securityOf(const QString& name)
{
    if (name.compare(QLatin1String("TLS"), Qt::CaseInsensitive) == 0)
        return Security::Tls;
    if (name.compare(QLatin1String("keine"), Qt::CaseInsensitive) == 0)
        return Security::None;
    return Security::StartTls;
}

ReminderSettings ReminderSettings::read(const IniFile& ini)
{
    const IniDocument d = ini.read();
    ReminderSettings s;
    // Until the reminders have a name of their own, the one the labels print.
    s.library.name =
        readText(d, IniKeys::MahnungenBibliothek, readKey(d, IniKeys::Bibliotheksname));
    s.library.address = readText(d, IniKeys::MahnungenAnschrift, {});
    s.library.signature = readText(d, IniKeys::MahnungenUnterschrift, {});
    s.texts[0] = readText(d, IniKeys::MahnungenText1, ReminderTemplates::defaultText(1));
    s.texts[1] = readText(d, IniKeys::MahnungenText2, ReminderTemplates::defaultText(2));
    s.texts[2] = readText(d, IniKeys::MahnungenText3, ReminderTemplates::defaultText(3));
    s.subject = readText(d, IniKeys::MahnungenBetreff, ReminderTemplates::defaultSubject());
    s.sender = readKey(d, IniKeys::MahnungenAbsender).trimmed();
    s.smtpHost = readKey(d, IniKeys::MahnungenSmtpServer).trimmed();
    s.smtpPort = readKey(d, IniKeys::MahnungenSmtpPort);
    // 0, -1 or 70000 gives the key's default port, so the port is in range here if that default
    // is.
    if (s.smtpPort <= 0 || s.smtpPort > 65535)
        s.smtpPort = IniKeys::MahnungenSmtpPort.def;
    s.security = securityOf(readKey(d, IniKeys::MahnungenSmtpSicherheit));
    s.smtpUser = readKey(d, IniKeys::MahnungenSmtpBenutzer).trimmed();
    return s;
}

bool ReminderSettings::write(const IniFile& ini, QString* error) const
{
    return ini.update(
        [this](IniDocument& d) {
            writeKey(d, IniKeys::MahnungenBibliothek, encodeLines(library.name));
            writeKey(d, IniKeys::MahnungenAnschrift, encodeLines(library.address));
            writeKey(d, IniKeys::MahnungenUnterschrift, encodeLines(library.signature));
            writeKey(d, IniKeys::MahnungenText1, encodeLines(texts[0]));
            writeKey(d, IniKeys::MahnungenText2, encodeLines(texts[1]));
            writeKey(d, IniKeys::MahnungenText3, encodeLines(texts[2]));
            writeKey(d, IniKeys::MahnungenBetreff, encodeLines(subject));
            writeKey(d, IniKeys::MahnungenAbsender, sender.trimmed());
            writeKey(d, IniKeys::MahnungenSmtpServer, smtpHost.trimmed());
            writeKey(d, IniKeys::MahnungenSmtpPort, smtpPort);
            writeKey(d, IniKeys::MahnungenSmtpSicherheit, securityName(security));
            writeKey(d, IniKeys::MahnungenSmtpBenutzer, smtpUser.trimmed());
        },
        error);
}
