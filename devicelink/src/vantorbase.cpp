#include <halvik/vantorbase.h>

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>

#include <iostream>
#include <optional>
#include <stdexcept>

#ifdef _WIN32
#include <mswsock.h>
#endif

namespace halvik {

namespace {

#ifdef _WIN32
// Winsock reports an ICMP port-unreachable for an earlier datagram (a switched-off device, a
// closed port) as a failed receive on a UDP socket, WSAECONNRESET. This command switches that
// report off, so that the link's receive never fails for what a send left behind.
class ReportConnectionReset
{
public:
    explicit ReportConnectionReset(bool on)
        : value(on ? 1 : 0)
    {}
    int name() const { return static_cast<int>(SIO_UDP_CONNRESET); }
    void* data() { return &value; }

private:
    unsigned long value;
};
#endif

constexpr std::size_t maxDatagram = 1023;
constexpr std::size_t headerLength = 6;
// A burst of discovery answers overflows the default buffer (about 256 small datagrams).
constexpr int wantedReceiveBufferBytes = 1 << 20;
// How long the receive thread stays out of the io context after a caller left receiveUntil. A
// caller that transacts again within it finds the socket free; without it, each transaction
// would stop the receive thread before and wake it after, the hand-off this design avoids.
// Datagrams in between wait in the socket's buffer for the next reader.
constexpr std::chrono::milliseconds standAside(2);
} // namespace

VantorBase::VantorBase(const std::string& address, std::uint16_t remotePort,
                       std::uint16_t localPort)
    : VantorBase(address, remotePort, std::string(), localPort)
{}

VantorBase::VantorBase(const std::string& address, std::uint16_t remotePort,
                       const std::string& localAddress, std::uint16_t localPort)
    : shared(std::make_shared<Shared>())
{
    using boost::asio::ip::udp;

    // Throws system_error (invalid argument) before any socket or thread exists.
    const auto remoteAddress = boost::asio::ip::make_address_v4(address);
    remoteEndpoint = udp::endpoint(remoteAddress, remotePort);
    const auto localIp = localAddress.empty() ? boost::asio::ip::address_v4::any()
                                              : boost::asio::ip::make_address_v4(localAddress);

    ioService = boost::make_shared<boost::asio::io_context>();
    socket = boost::make_shared<udp::socket>(*ioService);
    retryTimer = boost::make_shared<boost::asio::steady_timer>(*ioService);
    socket->open(remoteEndpoint.protocol());
    socket->set_option(boost::asio::socket_base::broadcast(true));
#ifdef _WIN32
    {
        // Without it the re-armed receive still keeps the link alive, one report at a time.
        boost::system::error_code ignored;
        ReportConnectionReset off(false);
        socket->io_control(off, ignored);
    }
#endif
    {
        // A refused size is not an error: the link works with the system's default.
        boost::system::error_code ignored;
        socket->set_option(boost::asio::socket_base::receive_buffer_size(wantedReceiveBufferBytes),
                           ignored);
    }
    if (localPort != 0 || !localAddress.empty()) {
        socket->bind(udp::endpoint(localIp, localPort));
    }
    // The greeting goes out before the first receive is armed, and the receive is armed before
    // the thread starts (in start(), once the derived client is complete).
    static const char greeting[] = "VNPPPP";
    socket->send_to(boost::asio::buffer(greeting, headerLength), remoteEndpoint);
    startReceive();
}

void VantorBase::start()
{
    if (ioThread || shutDown) {
        return;
    }
    const std::lock_guard<std::mutex> lock(startMutex);
    ioThread =
        boost::make_shared<boost::thread>(&VantorBase::runIoService, this, ioService, shared);
}

VantorBase::~VantorBase()
{
    shutdown();
    ioThread.reset();
    retryTimer.reset();
    socket.reset();
    ioService.reset();
}

std::uint16_t VantorBase::localPort() const
{
    boost::system::error_code ec;
    const auto endpoint = socket->local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

void VantorBase::sendMessage(const std::string& text)
{
    // A shutdown on another thread closes the socket under the same lock, never during a send.
    const std::lock_guard<std::mutex> lock(sendMutex);
    socket->send_to(boost::asio::buffer(text), remoteEndpoint);
}

bool VantorBase::onLinkThread() const
{
    if (shared->callerReading && shared->callerId == std::this_thread::get_id()) {
        return true;
    }
    return ioThread && ioThread->get_id() == boost::this_thread::get_id();
}

void VantorBase::shutdown()
{
    // The Shared state outlives this object: a later call may still be waiting in it when a
    // client destroyed from its own handler is gone.
    const std::shared_ptr<Shared> keep = shared;
    {
        std::unique_lock<std::mutex> lock(keep->mutex);
        if (keep->shutdownBegun) {
            // A caller's teardown goes on once this returns, so it waits for the first call to
            // finish; not so on the threads that the first call itself waits for.
            if (!onLinkThread()) {
                keep->changed.wait(lock, [&keep] { return keep->shutdownFinished; });
            }
            return;
        }
        keep->shutdownBegun = true;
    }
    shutDown = true;
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->closing = true;
        if (ioService) {
            ioService->stop();
        }
        shared->changed.notify_all();
        // A caller in receiveUntil on another thread uses the socket until it sees `closing`.
        // On its own thread (from its handleMessage) it is past the socket once this returns.
        while (shared->callerReading && shared->callerId != std::this_thread::get_id()) {
            shared->changed.wait(lock);
        }
    }
    if (ioThread) {
        if (ioThread->get_id() == boost::this_thread::get_id()) {
            // Destroyed from its own handleMessage: the thread cannot join itself. It touches
            // nothing of this object once it sees `closing`, and keeps the io context alive.
            ioThread->detach();
        } else {
            ioThread->join();
        }
    }
    if (socket) {
        // Closing can only fail for a socket that is already unusable; teardown goes on.
        const std::lock_guard<std::mutex> lock(sendMutex);
        boost::system::error_code ignored;
        socket->close(ignored);
    }
    {
        const std::lock_guard<std::mutex> lock(keep->mutex);
        keep->shutdownFinished = true;
    }
    keep->changed.notify_all();
}

bool VantorBase::receiveUntil(const std::function<bool()>& done,
                              std::chrono::steady_clock::time_point deadline)
{
    if (done()) {
        return true;
    }
    const std::shared_ptr<Shared> keep = shared;
    const bool noLimit = deadline == std::chrono::steady_clock::time_point::max();
    // Leaves on every way out, an exception from done() included: a caller that stayed marked
    // as reading would keep the receive thread aside, and a shutdown waiting, for ever.
    class Leave
    {
    public:
        explicit Leave(Shared& s)
            : shared(s)
        {}
        ~Leave()
        {
            const std::lock_guard<std::mutex> lock(shared.mutex);
            shared.callerReading = false;
            shared.callerLeft = std::chrono::steady_clock::now();
            if (shared.closing) {
                shared.changed.notify_all(); // a shutdown on another thread waits for this
            }
        }
        Leave(const Leave&) = delete;
        Leave& operator=(const Leave&) = delete;

    private:
        Shared& shared;
    };
    std::optional<Leave> leave;
    {
        std::unique_lock<std::mutex> lock(keep->mutex);
        if (keep->closing) {
            return done();
        }
        keep->callerReading = true;
        keep->callerId = std::this_thread::get_id();
        leave.emplace(*keep);
        if (keep->threadReading) {
            // The receive thread may still handle a datagram, this caller's reply included,
            // before it sees the stop; whatever it has read and not handled stays queued. It may
            // also be inside a long handler: the caller waits for it until its own deadline.
            ioService->stop();
            const auto handedOver = [&keep] { return !keep->threadReading || keep->closing; };
            if (noLimit) {
                keep->changed.wait(lock, handedOver);
            } else if (!keep->changed.wait_until(lock, deadline, handedOver)) {
                lock.unlock();
                leave.reset();
                return done();
            }
        }
        // Under the lock: a shutdown stops the io context under it too, after `closing`, so its
        // stop is either seen below or comes after this restart.
        if (!keep->closing && ioService->stopped()) {
            ioService->restart();
        }
    }
    while (!keep->closing && !done() && (noLimit || std::chrono::steady_clock::now() < deadline)) {
        bool failed = true;
        std::string failure;
        try {
            if (noLimit) {
                ioService->run_one();
            } else {
                ioService->run_one_until(deadline);
            }
            failed = false;
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "VantorBase: unknown exception while receiving";
        }
        if (failed) {
            if (keep->closing) {
                break; // the client may have shut down from its handler
            }
            if (!recoverReceive(failure.c_str())) {
                // Nothing left to receive with: wait out the deadline as a silent device would.
                leave.reset();
                std::unique_lock<std::mutex> lock(keep->mutex);
                const auto closing = [&keep] { return keep->closing.load(); };
                if (noLimit) {
                    keep->changed.wait(lock, closing);
                } else {
                    keep->changed.wait_until(lock, deadline, closing);
                }
                return false;
            }
        }
        // Stopped only by a shutdown (seen at the top of the loop) or for want of work, after
        // a failure that recoverReceive has armed the receive again for.
        if (!keep->closing && ioService->stopped()) {
            ioService->restart();
        }
    }
    const bool closed = keep->closing;
    leave.reset();
    return !closed && done();
}

bool VantorBase::recoverReceive(const char* what)
{
    // A socket that stays broken fails every receive: its first failure is reported, the rest
    // of the run only counted.
    if (failedInARow <= 1) {
        std::cerr << what << std::endl;
    }
    if (!receiveArmed) {
        try {
            rearmReceive();
        } catch (const std::exception& e) {
            std::cerr << "VantorBase: cannot receive any more: " << e.what() << std::endl;
            return false;
        }
    }
    return true;
}

void VantorBase::failPendingReceive()
{
    boost::asio::post(*ioService, [this] {
        boost::system::error_code ignored;
        socket->cancel(ignored);
    });
}

void VantorBase::failEveryReceive(bool on)
{
    boost::asio::post(*ioService, [this, on] {
        failEveryReceiveForTest = on;
        if (on) {
            boost::system::error_code ignored;
            socket->cancel(ignored);
        }
    });
}

void VantorBase::startReceive()
{
    receiveArmed = true;
    if (failEveryReceiveForTest) {
        boost::asio::post(*ioService,
                          [this] { handleReceive(boost::asio::error::operation_aborted, 0); });
        return;
    }
    socket->async_receive_from(boost::asio::buffer(receiveBuffer.data(), maxDatagram),
                               senderEndpoint, 0,
                               [this](const boost::system::error_code& error,
                                      std::size_t byteCount) { handleReceive(error, byteCount); });
}

void VantorBase::handleReceive(const boost::system::error_code& error, std::size_t byteCount)
{
    receiveArmed = false;
    if (shared->closing) {
        return;
    }
    if (error) {
        ++failedInARow;
        receiveFailureCount.fetch_add(1, std::memory_order_relaxed);
        throw std::runtime_error("VantorBase: Socket recieve error. Socket error code " +
                                 std::to_string(error.value()));
    }
    failedInARow = 0;
    receivedCount.fetch_add(1, std::memory_order_relaxed);
    receiveBuffer[byteCount] = 0;
    LinkMessage message;
    if (decodeLinkMessage(receiveBuffer.data(), byteCount, senderEndpoint.address().to_string(),
                          message)) {
        const std::shared_ptr<Shared> keep = shared;
        handleMessage(std::move(message));
        if (keep->closing) {
            return; // the client may have been destroyed inside handleMessage
        }
    }
    startReceive();
}

void VantorBase::rearmReceive()
{
    if (failedInARow <= 1) {
        startReceive();
        return;
    }
    receiveArmed = true;
    retryTimer->expires_after(std::chrono::milliseconds(100));
    retryTimer->async_wait([this, keep = shared](const boost::system::error_code& error) {
        // The link may be gone (destroyed from its own handler): look at `closing` first.
        if (keep->closing || error) {
            return;
        }
        receiveArmed = false;
        startReceive();
    });
}

void VantorBase::runIoService(VantorBase* link, boost::shared_ptr<boost::asio::io_context> io,
                              std::shared_ptr<Shared> shared)
{
    {
        // Wait until start() has stored ioThread: shutdown() on this thread reads it.
        const std::lock_guard<std::mutex> lock(link->startMutex);
    }
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        // Out of the way while a caller receives, and for a moment after it left.
        while (!shared->closing) {
            if (shared->callerReading) {
                shared->changed.wait_for(lock, standAside);
            } else if (std::chrono::steady_clock::now() < shared->callerLeft + standAside) {
                shared->changed.wait_until(lock, shared->callerLeft + standAside);
            } else {
                break;
            }
        }
        if (shared->closing) {
            return;
        }
        // Restarted under the lock: a caller's or a shutdown's stop cannot be lost to it.
        if (io->stopped()) {
            io->restart();
        }
        shared->threadReading = true;
        lock.unlock();
        bool canReceive = true;
        try {
            // Returns when stopped: by a caller that receives itself, or by a shutdown.
            io->run();
            if (!shared->closing && !link->receiveArmed) {
                // Out of work, as no handler armed the receive again: arm it here rather than
                // run an empty loop again and again.
                link->startReceive();
            }
        } catch (const std::exception& e) {
            // A failed receive or a throwing handler must not end the process or deafen the
            // link. The client may be gone (destroyed from its handler): look at `closing` first.
            canReceive = !shared->closing && link->recoverReceive(e.what());
        } catch (...) {
            canReceive =
                !shared->closing &&
                link->recoverReceive("VantorBase: unknown exception on the receive thread");
        }
        lock.lock();
        shared->threadReading = false;
        shared->changed.notify_all();
        if (!canReceive) {
            return;
        }
    }
}

} // namespace halvik
