#pragma once

#include <QString>

// Name and address of this computer, for the status bar.
struct HostInfo
{
    QString hostName;  // empty when it cannot be read
    QString ipAddress; // the first IPv4 address that is not loopback; empty when none
};

HostInfo readHostInfo();

// "Rechnername: <name>   IP: <address> ", with "(unbekannt)" for what is missing.
QString hostPaneText(const HostInfo& info);
