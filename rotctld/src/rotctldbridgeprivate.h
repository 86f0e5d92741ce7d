#pragma once

#include "rotctlprotocol.h"

#include <halvik/rotctld/rotctldbridge.h>
#include <halvik/vantor.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace halvik::rotctld {

class RotctldSession;

/// The accept loop and the signals run on the thread in run(); each connection is served on a
/// thread of its own (RotctldSession), which calls the device itself under deviceMutex, so a
/// request crosses no thread but its connection's.
class RotctldBridgePrivate
{
public:
    RotctldBridgePrivate(const RotctldSettings& settings, std::ostream& log);
    ~RotctldBridgePrivate();

    /// The reply to a request of `peer`, on the calling connection's thread: at once when it
    /// needs no device, otherwise after the device command in progress.
    std::string answer(const protocol::Request& request, const std::string& peer);
    /// Any thread.
    void log(const std::string& line);

    void run();
    void stop();
    void stopOnSignals();

    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor;
    std::uint16_t listeningPort = 0;
    /// Requests between their arrival at the device and their turn.
    std::atomic<std::size_t> waiting{0};

private:
    struct Target
    {
        double azimuth;
        double elevation;
    };

    void runReportingErrors();
    void accept();
    void shutdownOnNetworkThread();
    /// Closes every connection and waits for their threads.
    void endSessions();
    /// Under deviceMutex.
    std::string deviceCommand(const protocol::Request& request, double azimuth,
                              const std::string& peer);
    void logFailure(const std::string& peer, const protocol::Request& request,
                    const std::string& what);

    const RotctldSettings settings;
    std::ostream& logStream;
    std::mutex logMutex;

    boost::asio::steady_timer acceptRetry;
    std::optional<boost::asio::signal_set> signals;
    std::vector<std::shared_ptr<RotctldSession>> sessions; // network thread only
    bool stopped = false;                                  // network thread only

    // One device command at a time, whichever connection sends it.
    std::mutex deviceMutex;
    Vantor device;
    std::optional<Target> lastTarget; // under deviceMutex
    /// Set when the bridge stops: commands still waiting for the device are not sent.
    std::atomic<bool> stopping{false};
};

} // namespace halvik::rotctld
