#pragma once

#include <map>
#include <string>
#include <vector>

namespace halvik {

/// One address of a network interface, as the system lists it.
struct InterfaceAddress
{
    /// The name a user knows the interface by ("eth0", "Ethernet 2").
    std::string name;
    bool up = false;
    bool loopback = false;
    bool pointToPoint = false;
    bool canBroadcast = false;
    /// The address as text: dotted IPv4, or another protocol's form.
    std::string address;
    /// Length of the network prefix; -1 when unknown.
    int prefixLength = -1;
};

/// An IPv4 address of an interface that a discovery broadcasts through.
struct BroadcastInterface
{
    std::string name;
    /// The interface's own address, dotted; the link is bound to it.
    std::string address;
    int prefixLength = 0;
    /// The subnet's directed broadcast, dotted: used where the limited one is refused.
    std::string broadcast;

    /// Where the link sends: 255.255.255.255, then the directed broadcast where the limited one
    /// is refused; a loopback address only ever the directed one, since a limited broadcast
    /// from it would not stay on this machine.
    std::vector<std::string> targets() const;
    /// True when address (dotted IPv4) lies in this interface's subnet.
    bool contains(const std::string& ipv4) const;
    /// "eth0 10.1.0.1/24".
    std::string text() const;
};

/// Same name, address, prefix and broadcast: a link opened for one serves the other.
bool operator==(const BroadcastInterface& a, const BroadcastInterface& b);
bool operator!=(const BroadcastInterface& a, const BroadcastInterface& b);

/// The links a discovery without a broadcast address opens: one per IPv4 address of every
/// interface that is up, can broadcast and is not loopback or point-to-point, /31 and /32
/// addresses left out (they have no subnet to broadcast to), and further addresses of a subnet
/// already served on the same interface left out; in the order listed.
std::vector<BroadcastInterface> broadcastInterfaces(const std::vector<InterfaceAddress>& addresses);

/// This machine's interface addresses, as the system lists them now.
std::vector<InterfaceAddress> systemInterfaceAddresses();

/// Where each device answered: serial to the interface whose link heard it.
using VantorInterfaces = std::map<std::string, BroadcastInterface>;

} // namespace halvik
