#pragma once

#include <halvik/discoverylistener.h>
#include <halvik/networkinterfaces.h>
#include <halvik/vantorbase.h>
#include <halvik/vantormap.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/shared_ptr.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvik {

class InterfaceLink;

namespace detail {
/// What the receive thread shares with callers. A base constructed before the link, so that it
/// is complete before the link's receive thread starts and can hand over a datagram.
struct DiscoveryState
{
    std::mutex stateMutex;
    std::condition_variable operationDone;
    VantorMap vantors;
    /// Serial to the index of the link that heard its last answer.
    std::map<std::string, std::size_t> answeredOn;
    bool operationPending = false;
    bool continuousDiscovery = false;
    int operationStatus = 0;
    /// Not owned; null whenever no discovery is pending.
    DiscoveryListener* listener = nullptr;
    /// Number of the pending (or last) operation. A timer handler acts only for the operation
    /// that armed it: cancel() cannot stop a handler whose timer had already expired.
    std::uint64_t operationGeneration = 0;
};
} // namespace detail

/// Discovery and IP change over one broadcast link, or one per network interface (the first
/// this object's own, the others InterfaceLinks); every link hands its answers to the same
/// state, and the timers run on the first link's thread. At most one operation (timed discovery,
/// continuous discovery or IP change) is pending at a time:
///
///            FindVantors(t > 0)                 FindVantors(0, non-blocking)
///   Timed <---------------------- Idle ----------------------------> Continuous
///     |   time-out or SIPC answer ^  ^ ^         SIPC answer            |
///     +---------------------------+  | +--------------------------------+
///                                    | answer or time-out
///                      SetVantorIP   v
///                                IP change
///
/// Every field of the state and both timers are guarded by stateMutex. FindVantors and SetVantorIP
/// only try the lock and answer busy, so a caller never queues behind the receive thread; the
/// other calls and the receive thread's handlers wait for it.
class VantorManagerPrivate : private detail::DiscoveryState, public VantorBase
{
public:
    /// Opens the link to 255.255.255.255:4365.
    VantorManagerPrivate();
    /// Opens the link to another broadcast address and port.
    VantorManagerPrivate(const std::string& broadcastAddress, std::uint16_t port);
    /// Opens its own link from interfaces[first] to remoteAddress:port, then one link for each
    /// later interface (to the limited broadcast, or to the subnet's where that is refused);
    /// a later interface whose link cannot be opened is reported and left out.
    VantorManagerPrivate(const std::vector<BroadcastInterface>& interfaces, std::size_t first,
                         const std::string& remoteAddress, std::uint16_t port);
    ~VantorManagerPrivate() override;

    /// One link per interface, from the first whose link opens; with no interface, the single
    /// link to 255.255.255.255:port. Throws when no interface's link opens.
    static std::unique_ptr<VantorManagerPrivate>
    create(const std::vector<BroadcastInterface>& interfaces, std::uint16_t port);

    /// Starts a discovery; see VantorManager::FindVantors.
    int FindVantors(unsigned int timeoutMs, bool blocking, DiscoveryListener* listener);
    /// Forgets every device heard so far.
    void ClearVantors();
    /// A copy of the devices heard so far.
    VantorMap GetVantors();
    /// Asks the device with this serial to take newAddress; see VantorManager::SetVantorIP.
    int SetVantorIP(std::string serial, std::string newAddress);
    /// Where each device heard so far answered; empty for a single broadcast link.
    VantorInterfaces GetVantorInterfaces();
    /// The interfaces whose links are open; empty for a single broadcast link.
    std::vector<BroadcastInterface> Interfaces() const { return linkInterfaces; }

    /// True for four-part dotted IPv4 text that the platform converts.
    static bool isValidAddress(const std::string& text);

    /// Length of the IP change's wait for a deciding answer.
    static constexpr unsigned int setIpTimeoutMs = 1000;
    /// Interval of the repeated query while a discovery is pending.
    static constexpr unsigned int requeryIntervalMs = 1000;
    /// How long past its time-out a blocking call waits for the link's own timer before it ends
    /// the operation itself (the link's thread held by a handler, or gone).
    static constexpr unsigned int lateTimerGraceMs = 2000;

    /// Test seam: an IP change pending, as if its request had just gone out (no timer armed).
    void beginOperationForTest();
    /// Test seam: true while an operation is pending; status the last one ended with.
    bool operationStateForTest(int& status);
    /// Test seam: runs on the link's thread in each repeat tick of a pending discovery, before
    /// the query goes out. Set before the discovery starts.
    std::function<void()> beforeRepeatForTest;

protected:
    void handleMessage(LinkMessage message) override;
    /// handleMessage of the datagrams of link `link` (0: this object's own).
    void handleLinkMessage(LinkMessage message, std::size_t link);

private:
    using Lock = std::unique_lock<std::mutex>;

    void onRequeryTick(const boost::system::error_code& error, std::uint64_t generation);
    void onOperationTimeout(const boost::system::error_code& error, std::uint64_t generation);
    /// Waits, with the lock held by the caller, until operation `generation` has ended, at most
    /// timeoutMs + lateTimerGraceMs; then it ends the operation with a time-out itself.
    int waitForOperation(Lock& lock, std::uint64_t generation, unsigned int timeoutMs);

    // The helpers below expect stateMutex to be held.
    bool isCurrent(std::uint64_t generation) const;
    void armRequery(std::uint64_t generation);
    /// Sends on link `only`, or on every link; throws the first failure only when no link
    /// took the datagram.
    void sendOnLinks(const std::string& text, std::optional<std::size_t> only = std::nullopt);
    void endOperation(int status);
    void notifyListener();

    boost::shared_ptr<boost::asio::steady_timer> operationTimer;
    boost::shared_ptr<boost::asio::steady_timer> requeryTimer;
    /// Fixed once constructed: index i + 1 is extraLinks[i], 0 this object's own link.
    std::vector<BroadcastInterface> linkInterfaces;
    std::vector<std::unique_ptr<InterfaceLink>> extraLinks;
};

} // namespace halvik
