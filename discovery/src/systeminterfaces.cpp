/*
 * Lists every IPv4 address of every interface Qt reports, one InterfaceAddress per address entry,
 * copying the interface's name and flags and the entry's prefix length; no filtering beyond IPv4
 * happens here, broadcastInterfaces does that.
 */
#include <halvik/networkinterfaces.h>

#include <QtNetwork/QNetworkInterface>

namespace halvik {

std::vector<InterfaceAddress> systemInterfaceAddresses()
{
    std::vector<InterfaceAddress> addresses;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            // IPv6 entries are skipped; an interface with several IPv4 entries yields one record
            // for each, all with its flags.
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol) {
                continue;
            }
            InterfaceAddress a;
            // Windows' own names are GUID-like; people know the adapter by its display name.
            a.name = interface.humanReadableName().toStdString();
            a.up = flags.testFlag(QNetworkInterface::IsUp);
            a.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
            a.pointToPoint = flags.testFlag(QNetworkInterface::IsPointToPoint);
            a.canBroadcast = flags.testFlag(QNetworkInterface::CanBroadcast);
            a.address = entry.ip().toString().toStdString();
            a.prefixLength = entry.prefixLength();
            addresses.push_back(a);
        }
    }
    return addresses;
}

} // namespace halvik
