#pragma once

#include <halvik/linkmessage.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/shared_ptr.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace boost {
class thread;
}

namespace halvik {

/// UDP link to one remote endpoint; base of every device client.
///
/// Sends from the caller's thread and hands every received datagram of 6 bytes or more to
/// handleMessage, one at a time: on its own receive thread, or on a caller's thread while that
/// caller waits in receiveUntil. The constructor sends the greeting and arms the first receive;
/// start() then starts the receive thread.
class VantorBase
{
public:
    /// Opens the link: may throw boost::system::system_error ("open", "set_option", "bind",
    /// "send_to") or an invalid-argument error for an address that is not dotted IPv4.
    VantorBase(const std::string& address, std::uint16_t remotePort, std::uint16_t localPort);
    /// Same, with the socket bound to localAddress (dotted IPv4; empty: any), so that its
    /// datagrams leave through that address's interface, a limited broadcast included.
    VantorBase(const std::string& address, std::uint16_t remotePort,
               const std::string& localAddress, std::uint16_t localPort);
    virtual ~VantorBase();

    VantorBase(const VantorBase&) = delete;
    VantorBase& operator=(const VantorBase&) = delete;

    /// Local UDP port of the link's socket (for tests and diagnostics).
    std::uint16_t localPort() const;

protected:
    /// Starts the receive thread; the most-derived client calls it at the end of its
    /// constructor, so that no datagram reaches handleMessage of a half-built object.
    /// Calls after the first do nothing.
    void start();

    /// Sends text as one datagram to the remote endpoint; throws system_error "send_to".
    void sendMessage(const std::string& text);

    /// Called once per datagram of 6 bytes or more, on the receive thread or on the thread in
    /// receiveUntil. On the receive thread it may destroy the client; in receiveUntil it may
    /// call shutdown() but not destroy the client, whose member function is still running.
    virtual void handleMessage(LinkMessage message) = 0;

    /// Receives on the calling thread until done() is true, the deadline passes or the link
    /// shuts down; returns done(). Every datagram meanwhile goes to handleMessage on this thread,
    /// so a caller takes its reply from the socket without waking another thread; the receive
    /// thread stands aside while a caller receives and for a moment after. One caller at a time.
    /// The deadline holds also while the receive thread is still inside a handler: the caller
    /// then returns without having received. Whatever handleMessage throws is reported, as on
    /// the receive thread, and the caller goes on receiving.
    bool receiveUntil(const std::function<bool()>& done,
                      std::chrono::steady_clock::time_point deadline);

    /// Stops the receive thread, ends a receiveUntil on any thread and closes the socket. Safe
    /// to call more than once and from any thread; a call while another is under way returns
    /// once that one has finished (on the link's own threads, from a handler, at once). Every
    /// derived client calls it in its destructor before its own members go.
    void shutdown();

    /// Test seam: makes the armed receive complete with an error (operation aborted).
    void failPendingReceive();
    /// Test seam: while on, every receive fails at once, as on a socket that stays broken.
    void failEveryReceive(bool on);
    /// Receives that completed with an error so far; any thread may read it.
    std::uint64_t receiveFailures() const
    {
        return receiveFailureCount.load(std::memory_order_relaxed);
    }

    /// Datagrams received so far, of any length or content; any thread may read it.
    std::uint64_t datagramsReceived() const
    {
        return receivedCount.load(std::memory_order_relaxed);
    }

    /// The event loop of the link; clients may run their own timers on it (their handlers run
    /// where handleMessage does).
    boost::shared_ptr<boost::asio::io_context> ioService;

private:
    // State that the receive thread may still read after the link object is gone (when a
    // client is destroyed from its own handleMessage).
    struct Shared
    {
        std::atomic<bool> closing{false};
        /// Guards the hand-over of the io context between the receive thread and a caller.
        std::mutex mutex;
        std::condition_variable changed;
        /// The receive thread is running the io context.
        bool threadReading = false;
        /// A caller is in receiveUntil: the receive thread stays out of the io context.
        bool callerReading = false;
        std::thread::id callerId;
        /// When the last caller left receiveUntil.
        std::chrono::steady_clock::time_point callerLeft;
        /// The first shutdown() has begun; has finished (the thread joined, the socket closed).
        bool shutdownBegun = false;
        bool shutdownFinished = false;
    };

    void startReceive();
    /// Arms the receive again after a failure: at once after a single one, after a pause when
    /// receives keep failing, so that a socket that stays broken cannot spin the thread.
    void rearmReceive();
    void handleReceive(const boost::system::error_code& error, std::size_t byteCount);
    static void runIoService(VantorBase* link, boost::shared_ptr<boost::asio::io_context> io,
                             std::shared_ptr<Shared> shared);
    /// After a receive failed or a handler threw on the reading thread: reports the first of a
    /// run and arms the receive again. False when the link cannot receive any more.
    bool recoverReceive(const char* what);
    /// True on the receive thread and on a caller's thread inside receiveUntil, the threads a
    /// shutdown waits for. Expects Shared::mutex to be held.
    bool onLinkThread() const;

    boost::shared_ptr<boost::asio::ip::udp::socket> socket;
    boost::shared_ptr<boost::thread> ioThread;
    boost::asio::ip::udp::endpoint remoteEndpoint;
    boost::asio::ip::udp::endpoint senderEndpoint;
    std::array<char, 1024> receiveBuffer{};
    std::shared_ptr<Shared> shared;
    std::atomic<std::uint64_t> receivedCount{0};
    boost::shared_ptr<boost::asio::steady_timer> retryTimer;
    std::atomic<std::uint64_t> receiveFailureCount{0};
    /// Touched only by the thread that runs the io context (the receive thread or a caller in
    /// receiveUntil, handed over under Shared::mutex), and in the constructor before that.
    bool receiveArmed = false;
    /// Receives that failed in a row; only the first of a run is reported.
    unsigned failedInARow = 0;
    bool failEveryReceiveForTest = false;
    std::atomic<bool> shutDown{false};
    /// Held by start() until ioThread is set, so the thread never sees it half-written.
    std::mutex startMutex;
    /// Held while sending and while closing the socket.
    std::mutex sendMutex;
};

} // namespace halvik
