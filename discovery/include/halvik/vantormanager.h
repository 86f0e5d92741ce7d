#pragma once

#include <halvik/discoverylistener.h>
#include <halvik/networkinterfaces.h>
#include <halvik/vantormap.h>

#include <memory>
#include <string>
#include <vector>

namespace halvik {

class VantorManagerPrivate;

/// Discovery client: finds Vantors by broadcast and changes a device's IP address by serial.
class VantorManager
{
public:
    /// Opens one broadcast link per interface of this machine that can broadcast (see
    /// broadcastInterfaces), port 4365; with no such interface, one link to 255.255.255.255.
    VantorManager();
    /// One link to this broadcast address and port only (the loopback broadcast, a lab subnet).
    VantorManager(const std::string& broadcastAddress, unsigned short port);
    /// One link per interface, each bound to its address and sending to 255.255.255.255 (to the
    /// subnet's broadcast where that is refused); no interface: one link to 255.255.255.255.
    /// Answers of every link go into the one device map.
    VantorManager(const std::vector<BroadcastInterface>& interfaces, unsigned short port);
    ~VantorManager();

    VantorManager(const VantorManager&) = delete;
    VantorManager& operator=(const VantorManager&) = delete;

    /// Starts a discovery: 0 when not blocking, 5 for blocking without time-out, 253 busy,
    /// otherwise the status it ended with (normally 254 at the end of the window). A blocking
    /// call returns by the end of its window plus two seconds whatever happens on the link.
    int FindVantors(unsigned int timeoutMs, bool blocking, DiscoveryListener* listener);
    /// Forgets every device heard so far.
    void ClearVantors();
    /// A copy of the devices heard so far.
    VantorMap GetVantors();
    /// Asks the device with this serial to take newAddress: 0 success (or a refusal without a
    /// status byte), the device's status byte, 5 invalid address, 253 busy, 254 time-out.
    /// The request goes through the link that last heard that serial, or through every link.
    /// Returns within three seconds.
    int SetVantorIP(std::string serial, std::string newAddress);
    /// The interface each device heard so far answered on; empty for a single broadcast link.
    VantorInterfaces GetVantorInterfaces();
    /// The interfaces whose links are open; empty for a single broadcast link.
    std::vector<BroadcastInterface> Interfaces() const;

private:
    std::unique_ptr<VantorManagerPrivate> d;
};

} // namespace halvik
