#pragma once

// The reminders' settings in the INI file (section "Mahnungen").

#include "ReminderTemplates.h"

#include <QString>

#include <algorithm>
#include <array>

class IniFile;

struct ReminderSettings
{
    enum class Security { StartTls, Tls, None };

    ReminderTemplates::Library library;
    std::array<QString, 3> texts; // levels 1 to 3
    QString subject;
    QString sender; // the library's address, "From"
    QString smtpHost;
    int smtpPort = 587;
    Security security = Security::StartTls;
    QString smtpUser;

    // Missing texts are the program's own.
    static ReminderSettings read(const IniFile& ini);
    bool write(const IniFile& ini, QString* error = nullptr) const;

    const QString& text(int level) const { return texts[std::clamp(level, 1, 3) - 1]; }

    // How a text with line breaks is kept on one line of the INI file.
    static QString encodeLines(const QString& text);
    static QString decodeLines(const QString& value);
    static QString securityName(Security s);
    static Security securityOf(const QString& name);
};
