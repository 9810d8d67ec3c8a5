#include "HostInfo.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

HostInfo readHostInfo()
{
    HostInfo info;
    info.hostName = QHostInfo::localHostName().left(100);
    // The resolver gives only 127.0.0.1 for the own name on most Linux
    // systems; the address others reach us by is that of an interface.
    const auto ifaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : ifaces) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& e : iface.addressEntries()) {
            const QHostAddress a = e.ip();
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) {
                info.ipAddress = a.toString();
                return info;
            }
        }
    }
    return info;
}

QString hostPaneText(const HostInfo& info)
{
    const QString unknown = QStringLiteral("(unbekannt)");
    return QStringLiteral("Rechnername: ") +
           (info.hostName.isEmpty() ? unknown : info.hostName) + QStringLiteral("   IP: ") +
           (info.ipAddress.isEmpty() ? unknown : info.ipAddress) + QLatin1Char(' ');
}
