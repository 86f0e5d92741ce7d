#include "scriptedpeer.h"

#include <halvik/statuscode.h>
#include <halvik/vantorbase.h>

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/thread.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using halvik::LinkMessage;
using halvik::test::ScriptedPeer;

namespace {

/// A client that records what the link hands it and can be told to misbehave.
class RecordingLink : public halvik::VantorBase
{
public:
    RecordingLink(const std::string& address, std::uint16_t remotePort, std::uint16_t localPort = 0)
        : VantorBase(address, remotePort, localPort)
    {
        start();
    }
    ~RecordingLink() override { shutdown(); }

    using VantorBase::failEveryReceive;
    using VantorBase::failPendingReceive;
    using VantorBase::receiveFailures;
    using VantorBase::receiveUntil;
    using VantorBase::sendMessage;
    using VantorBase::shutdown;

    std::vector<LinkMessage> messages() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 2000ms) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return received.size() >= count; });
    }

    /// Returns once the receive thread has run everything posted to it before this call.
    void drainPosted()
    {
        std::promise<void> ran;
        boost::asio::post(*ioService, [&ran] { ran.set_value(); });
        ran.get_future().wait();
    }

    /// Receives on the calling thread until count datagrams were handled in all.
    bool receiveCount(std::size_t count, std::chrono::milliseconds timeout = 2000ms)
    {
        return receiveUntil([&] { return messages().size() >= count; },
                            std::chrono::steady_clock::now() + timeout);
    }
    /// Datagrams handled on the thread with the given id.
    std::size_t handledOn(std::thread::id thread) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::size_t(std::count(threads.begin(), threads.end(), thread));
    }

    std::atomic<bool> overlapSeen{false};
    std::atomic<int> holdEachMs{0};
    /// The handler of a datagram with this header throws a std::exception, or with
    /// somethingElse an int.
    void throwOn(const std::string& header, bool somethingElse = false)
    {
        std::lock_guard<std::mutex> lock(mutex);
        throwOnHeader = header;
        throwSomethingElse = somethingElse;
    }
    /// The handler of a datagram with this header waits inside until release().
    void holdOn(const std::string& header)
    {
        std::lock_guard<std::mutex> lock(mutex);
        holdOnHeader = header;
    }
    /// Waits until a handler is held; the thread it is held on.
    std::optional<std::thread::id> waitUntilHeld(std::chrono::milliseconds timeout = 2000ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!cv.wait_for(lock, timeout, [&] { return heldOn.has_value(); })) {
            return std::nullopt;
        }
        return heldOn;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        cv.notify_all();
    }
    /// A held handler has returned from its hold.
    std::atomic<bool> holdEnded{false};
    void shutDownOn(const std::string& header)
    {
        std::lock_guard<std::mutex> lock(mutex);
        shutDownOnHeader = header;
    }

protected:
    void handleMessage(LinkMessage message) override
    {
        if (inside.exchange(true)) {
            overlapSeen = true;
        }
        if (holdEachMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(holdEachMs));
        }
        inside = false;
        bool fail;
        bool somethingElse;
        bool close;
        bool hold;
        {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(message);
            threads.push_back(std::this_thread::get_id());
            fail = !throwOnHeader.empty() && message.header == throwOnHeader;
            somethingElse = throwSomethingElse;
            close = !shutDownOnHeader.empty() && message.header == shutDownOnHeader;
            hold = !holdOnHeader.empty() && message.header == holdOnHeader;
            if (hold) {
                heldOn = std::this_thread::get_id();
            }
        }
        cv.notify_all();
        if (hold) {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return released; });
            holdEnded = true;
        }
        if (fail) {
            if (somethingElse) {
                throw 42;
            }
            throw std::logic_error("handler failed on purpose");
        }
        if (close) {
            shutdown();
        }
    }

private:
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    std::vector<LinkMessage> received;
    std::vector<std::thread::id> threads;
    std::string throwOnHeader;
    bool throwSomethingElse = false;
    std::string shutDownOnHeader;
    std::string holdOnHeader;
    std::optional<std::thread::id> heldOn;
    bool released = false;
    std::atomic<bool> inside{false};
};

/// A link that its own handler destroys.
class SelfDestroyingLink : public halvik::VantorBase
{
public:
    SelfDestroyingLink(const std::string& address, std::uint16_t port, std::atomic<bool>& done)
        : VantorBase(address, port, 0)
        , done(done)
    {
        start();
    }
    ~SelfDestroyingLink() override { shutdown(); }

protected:
    void handleMessage(LinkMessage) override
    {
        std::atomic<bool>& flag = done;
        delete this;
        flag = true;
    }

private:
    std::atomic<bool>& done;
};

struct LinkTest : ::testing::Test
{
    ScriptedPeer peer;
    std::unique_ptr<RecordingLink> link;

    void SetUp() override
    {
        link = std::make_unique<RecordingLink>("127.0.0.1", peer.port());
        ASSERT_TRUE(peer.waitForCount(1));
    }
    void send(const std::string& bytes) { peer.sendToLastSender(bytes); }
};

/// A done() for receiveUntil that has the peer send `datagrams` when the caller surely has the
/// socket (its second call, the first inside the receive loop), then holds once `count`
/// datagrams were handled in all.
std::function<bool()> sendOnceReading(ScriptedPeer& peer, const RecordingLink& link,
                                      std::vector<std::string> datagrams, std::size_t count)
{
    auto calls = std::make_shared<int>(0);
    return [&peer, &link, datagrams = std::move(datagrams), count, calls] {
        if (++*calls == 2) {
            for (const auto& bytes : datagrams) {
                peer.sendToLastSender(bytes);
            }
        }
        return link.messages().size() >= count;
    };
}

} // namespace

TEST_F(LinkTest, GreetingIsFirstDatagramAndGoesToRemoteEndpoint)
{
    const auto got = peer.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, "VNPPPP");
    EXPECT_EQ(got[0].sender.port(), link->localPort());
    link->sendMessage("VNHOME");
    ASSERT_TRUE(peer.waitForCount(2));
    EXPECT_EQ(peer.received()[1].bytes, "VNHOME");
}

TEST_F(LinkTest, DatagramsAreDecodedByLength)
{
    struct Case
    {
        std::string datagram;
        bool dispatched;
        std::string header;
        std::size_t payloadLength;
    };
    const std::string zeros("ERGEAA\0\0\x01\0", 10);
    const Case cases[] = {
        {"EAHOME", true, "EAHOME", 0},
        {"EAHOM", false, "", 0},
        {zeros, true, "ERGEAA", 4},
        {"ER" + std::string("GEAA") + std::string(1017, 'x'), true, "ERGEAA", 1017},
        {"", false, "", 0},
    };
    std::size_t expected = 0;
    for (const auto& c : cases) {
        send(c.datagram);
        if (c.dispatched) {
            ++expected;
            ASSERT_TRUE(link->waitFor(expected)) << "datagram of " << c.datagram.size();
            const auto m = link->messages().back();
            EXPECT_EQ(m.header, c.header);
            EXPECT_EQ(m.payload.size(), c.payloadLength);
            EXPECT_EQ(m.payload, c.datagram.substr(6));
            EXPECT_EQ(m.senderAddress, "127.0.0.1");
        }
    }
    // The short datagrams were dropped while the link kept receiving.
    send("EEHOME\x04");
    ASSERT_TRUE(link->waitFor(expected + 1));
    EXPECT_EQ(link->messages().size(), expected + 1);
    EXPECT_EQ(link->messages().back().payload, "\x04");
}

TEST_F(LinkTest, LongDatagramIsCutAt1023Bytes)
{
    send("ERGEAA" + std::string(1494, 'y'));
    ASSERT_TRUE(link->waitFor(1));
    EXPECT_EQ(link->messages()[0].payload.size(), 1017u);
}

TEST_F(LinkTest, DatagramsSentTogetherAreHandledOneAfterTheOther)
{
    link->holdEachMs = 20;
    for (int i = 0; i < 5; ++i) {
        send("ERGEAA" + std::to_string(i));
    }
    ASSERT_TRUE(link->waitFor(5));
    EXPECT_FALSE(link->overlapSeen);
    const auto got = link->messages();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i].payload, std::to_string(i));
    }
}

namespace {

struct HandlerFailureCase
{
    const char* name;
    /// The handler throws an int, not a std::exception.
    bool somethingElse;
    /// A caller in receiveUntil reads (else the receive thread).
    bool callerReads;
    const char* reported;
};

void PrintTo(const HandlerFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class HandlerFailure : public LinkTest, public ::testing::WithParamInterface<HandlerFailureCase>
{};

} // namespace

// Whatever a handler throws, on whichever thread it runs, is reported once and the link goes on
// receiving there; afterwards the receive thread reads again (a caller that left by an exception
// kept it standing aside for ever, and a shutdown from another thread waiting).
TEST_P(HandlerFailure, IsReportedAndTheLinkKeepsReceiving)
{
    const HandlerFailureCase& c = GetParam();
    link->throwOn("EEBOOM", c.somethingElse);
    testing::internal::CaptureStderr();
    if (c.callerReads) {
        bool received = false;
        EXPECT_NO_THROW(
            received = link->receiveUntil(sendOnceReading(peer, *link, {"EEBOOM", "EAHOME"}, 2),
                                          std::chrono::steady_clock::now() + 2000ms));
        EXPECT_TRUE(received);
        EXPECT_EQ(link->handledOn(std::this_thread::get_id()), 2u);
    } else {
        send("EEBOOM");
        send("EAHOME");
        ASSERT_TRUE(link->waitFor(2));
    }
    send("EAGEAA");
    const bool threadReads = link->waitFor(3);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(threadReads) << "the receive thread no longer reads";
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(c.reported), std::string::npos) << err;
    const auto got = link->messages();
    EXPECT_EQ(got[1].header, "EAHOME");
    EXPECT_EQ(got[2].header, "EAGEAA");
}

INSTANTIATE_TEST_SUITE_P(
    Link, HandlerFailure,
    ::testing::Values(
        HandlerFailureCase{"StdExceptionOnTheReceiveThread", false, false, "on purpose"},
        HandlerFailureCase{"OtherExceptionOnTheReceiveThread", true, false, "unknown exception"},
        HandlerFailureCase{"StdExceptionOnACaller", false, true, "on purpose"},
        HandlerFailureCase{"OtherExceptionOnACaller", true, true, "unknown exception"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, ReceiveFailureIsReportedAndReceiveIsArmedAgain)
{
    testing::internal::CaptureStderr();
    link->failPendingReceive();
    // The armed receive is cancelled once this returns, so the datagram below can only reach
    // the receive armed again after the failure was reported.
    link->drainPosted();
    send("EAHOME");
    ASSERT_TRUE(link->waitFor(1));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("VantorBase: Socket recieve error. Socket error code "), std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(Link, DatagramsToAClosedPortDoNotFailTheReceive)
{
    // The device is switched off: its port is closed, so each datagram brings back an ICMP
    // port-unreachable. Winsock reports it as a failed receive unless SIO_UDP_CONNRESET is
    // switched off: this is the guard of that code, under Wine. Linux reports it only on a
    // connected socket, so here the test guards that the link never connects its socket (which
    // would also deafen it to replies from any other address).
    std::uint16_t closedPort;
    {
        ScriptedPeer probe;
        closedPort = probe.port();
    }
    testing::internal::CaptureStderr();
    RecordingLink link("127.0.0.1", closedPort);
    for (int i = 0; i < 5; ++i) {
        link.sendMessage("VNGEAA");
    }
    std::this_thread::sleep_for(200ms);
    ScriptedPeer answering;
    answering.sendTo("EAGEAA", {boost::asio::ip::make_address_v4("127.0.0.1"), link.localPort()});
    ASSERT_TRUE(link.waitFor(1));
    EXPECT_EQ(link.messages()[0].header, "EAGEAA");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("recieve error"), std::string::npos) << err;
}

TEST(Link, BadAddressThrowsBeforeAnythingIsSent)
{
    ScriptedPeer peer;
    for (const char* text : {"", "127.0.0.", "localhost", "127.0.0.1.5", "1.2.3.256"}) {
        EXPECT_THROW(RecordingLink(text, peer.port()), boost::system::system_error) << text;
    }
    EXPECT_FALSE(peer.waitForCount(1, 100ms));
}

TEST(Link, NonZeroLocalPortIsBoundBeforeGreeting)
{
    ScriptedPeer peer;
    // Borrow a free port from the system, then hand it to the link.
    std::uint16_t wanted;
    {
        ScriptedPeer probe;
        wanted = probe.port();
    }
    RecordingLink link("127.0.0.1", peer.port(), wanted);
    ASSERT_TRUE(peer.waitForCount(1));
    EXPECT_EQ(peer.received()[0].sender.port(), wanted);
    EXPECT_EQ(link.localPort(), wanted);
}

TEST(Link, BindToPortInUseThrows)
{
    ScriptedPeer peer;
    ScriptedPeer occupant("0.0.0.0");
    EXPECT_THROW(RecordingLink("127.0.0.1", peer.port(), occupant.port()),
                 boost::system::system_error);
}

TEST(Link, LoopbackBroadcastReachesPeerOnAnyAddress)
{
    ScriptedPeer peer("0.0.0.0");
    RecordingLink link("127.255.255.255", peer.port());
    ASSERT_TRUE(peer.waitForCount(1));
    EXPECT_EQ(peer.received()[0].bytes, "VNPPPP");
    peer.sendToLastSender("ERCQRE123");
    ASSERT_TRUE(link.waitFor(1));
    EXPECT_EQ(link.messages()[0].senderAddress, "127.0.0.1");
}

TEST(Link, CreatedAndDestroyedManyTimes)
{
    ScriptedPeer peer;
    for (int i = 0; i < 200; ++i) {
        RecordingLink link("127.0.0.1", peer.port());
        if (i % 50 == 0) {
            // A reply that may still be in flight while the link goes away.
            peer.sendTo("EAHOME", {boost::asio::ip::address_v4::loopback(), link.localPort()});
        }
    }
    // Greetings may be dropped by a busy loopback; what matters is no crash, leak or hang.
    EXPECT_TRUE(peer.waitForCount(1));
}

TEST(Link, DestroyedFromItsOwnReceiveThread)
{
    ScriptedPeer peer;
    std::atomic<bool> done{false};
    new SelfDestroyingLink("127.0.0.1", peer.port(), done);
    ASSERT_TRUE(peer.waitForCount(1));
    peer.sendToLastSender("EAHOME");
    for (int i = 0; i < 200 && !done; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(done);
    std::this_thread::sleep_for(50ms); // let the detached thread finish before the test ends
}

TEST(StatusCodeText, RendersEveryCode)
{
    const std::pair<int, const char*> cases[] = {
        {0, "Error 0x00: No Error."},
        {1, "Error 0x01: Invalid Argument Length"},
        {2, "Error 0x02: Argument Out Of Range"},
        {3, "Error 0x03: Not Ready"},
        {4, "Error 0x04: Not Homed"},
        {5, "Error 0x05: Invalid Argument"},
        {6, "Error 0x06: Unknown Command"},
        {7, "Error 0x07: Invalid Command"},
        {8, "Error 0x08: Scan Too Sparse"},
        {9, "Error 0x09: Unknown Error Code"},
        {100, "Error 0x64: Unknown Error Code"},
        {251, "Error 0xfb: Unknown Error Code"},
        {252, "Error 0xfc: Invalid Callback"},
        {253, "Error 0xfd: Vantor driver busy"},
        {254, "Error 0xfe: Timeout when attempting to communicate with vantor."},
        {255, "Error 0xff: Other Error"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(halvik::statusCodeText(code), text) << code;
    }
}

// A socket that stays broken fails every receive at once. The link reports that once and tries
// again after a pause, on the receive thread as on a caller receiving itself; it used to spin,
// printing each failure.
class LinkReceiveFailure : public ::testing::TestWithParam<bool>
{};

TEST_P(LinkReceiveFailure, ThatPersistsIsReportedOnceAndRetriedWithAPause)
{
    const bool callerReceives = GetParam();
    ScriptedPeer peer;
    RecordingLink link("127.0.0.1", peer.port());
    ASSERT_TRUE(peer.waitForCount(1));
    testing::internal::CaptureStderr();
    link.failEveryReceive(true);
    if (callerReceives) {
        EXPECT_FALSE(
            link.receiveUntil([] { return false; }, std::chrono::steady_clock::now() + 1s));
    } else {
        std::this_thread::sleep_for(1s);
    }
    link.failEveryReceive(false);
    const std::uint64_t failures = link.receiveFailures();
    // Once the socket works again, so does the link.
    peer.sendToLastSender("EAHOME");
    const bool received = link.waitFor(1, 5000ms);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(received);
    EXPECT_GE(failures, 2u) << "the failed receive is tried again";
    // A pause of 100 ms gives about ten tries in the second; spinning gives tens of thousands.
    EXPECT_LE(failures, 40u);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("Socket recieve error"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Link, LinkReceiveFailure, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "CallerReceiving" : "ReceiveThreadReceiving");
});

// The io context passes between the receive thread and a caller in receiveUntil; what goes
// through the link must not notice. Each round: three datagrams sent while a caller waits in
// receiveUntil (sent a moment after it started, so that it, not the receive thread, is reading),
// one while no caller receives (so the receive thread has to take it), each after a short one
// that is dropped.
TEST_F(LinkTest, HandOverBetweenCallerAndReceiveThreadLosesAndRepeatsNothing)
{
    const int rounds = 50;
    std::size_t expected = 0;
    const auto sendPair = [this](std::size_t n) {
        send("EAHOM");
        send("ERGEAA" + std::to_string(n));
    };
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 4; ++i) {
            if (i < 3) {
                std::thread later([&sendPair, n = expected] {
                    std::this_thread::sleep_for(1ms);
                    sendPair(n);
                });
                ++expected;
                const bool received = link->receiveCount(expected);
                later.join();
                ASSERT_TRUE(received) << expected;
            } else {
                sendPair(expected);
                ++expected;
                ASSERT_TRUE(link->waitFor(expected)) << expected;
            }
        }
    }
    const auto got = link->messages();
    ASSERT_EQ(got.size(), expected);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].payload, std::to_string(i));
    }
    EXPECT_FALSE(link->overlapSeen);
    // A caller that transacts again at once finds the socket its own: the reply comes to it.
    EXPECT_GE(link->handledOn(std::this_thread::get_id()), 1u);
    EXPECT_GE(expected - link->handledOn(std::this_thread::get_id()), std::size_t(rounds));
}

namespace {

struct ShutdownCase
{
    const char* name;
    /// Shut down by the caller's own handler (else by another thread while that handler runs).
    bool fromHandler;
};

void PrintTo(const ShutdownCase& c, std::ostream* os)
{
    *os << c.name;
}

class LinkShutdownWhileCallerReceives : public ::testing::TestWithParam<ShutdownCase>
{};

} // namespace

// A caller receiving without a time limit returns when the link shuts down, whoever shuts it
// down, and takes nothing from the socket after: a reply that arrives meanwhile would make its
// wait succeed. A shutdown on another thread returns only once the caller is off the socket,
// here held inside a handler on the caller's thread.
TEST_P(LinkShutdownWhileCallerReceives, EndsTheReceiveWithoutAHang)
{
    const bool fromHandler = GetParam().fromHandler;
    ScriptedPeer peer;
    RecordingLink link("127.0.0.1", peer.port());
    ASSERT_TRUE(peer.waitForCount(1));
    link.shutDownOn("EEQUIT");
    link.holdOn("EAHOLD");
    const std::string first = fromHandler ? "EEQUIT" : "EAHOLD";
    auto receiving = std::async(std::launch::async, [&] {
        const bool received = link.receiveUntil(sendOnceReading(peer, link, {first, "EAREPL"}, 2),
                                                std::chrono::steady_clock::time_point::max());
        return std::make_pair(received, std::this_thread::get_id());
    });
    if (!fromHandler) {
        const auto heldOn = link.waitUntilHeld();
        if (!heldOn) {
            link.shutdown(); // ends the caller's wait, which has no limit
            FAIL() << "the caller's handler was not reached";
        }
        auto closing = std::async(std::launch::async, [&] {
            link.shutdown();
            return link.holdEnded.load();
        });
        EXPECT_NE(closing.wait_for(200ms), std::future_status::ready)
            << "the shutdown returned while the caller was inside a handler";
        link.release();
        EXPECT_TRUE(closing.get()) << "the shutdown returned before the caller was off the socket";
        const auto [received, callerThread] = receiving.get();
        EXPECT_EQ(*heldOn, callerThread);
        EXPECT_FALSE(received);
    } else {
        EXPECT_FALSE(receiving.get().first);
    }
    link.shutdown();
    EXPECT_EQ(link.messages().size(), 1u) << "handled a datagram after the shutdown";
    // A link that is shut down receives nothing more, on any thread.
    EXPECT_FALSE(link.receiveCount(5, 10ms));
}

INSTANTIATE_TEST_SUITE_P(Link, LinkShutdownWhileCallerReceives,
                         ::testing::Values(ShutdownCase{"FromAnotherThread", false},
                                           ShutdownCase{"FromTheCallersHandler", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The receive thread is inside a long handler when a caller wants the socket: the caller waits
// for it no longer than its own deadline, and the link works as before afterwards.
TEST_F(LinkTest, CallerWaitsForABusyReceiveThreadOnlyUntilItsDeadline)
{
    link->holdOn("EAHOLD");
    send("EAHOLD");
    ASSERT_TRUE(link->waitUntilHeld().has_value());
    auto receiving = std::async(std::launch::async, [&] {
        const auto start = std::chrono::steady_clock::now();
        const bool received = link->receiveCount(5, 200ms);
        return std::make_pair(received, std::chrono::steady_clock::now() - start);
    });
    const auto status = receiving.wait_for(200ms + 5s);
    link->release();
    ASSERT_EQ(status, std::future_status::ready) << "the caller waited past its deadline";
    const auto [received, waited] = receiving.get();
    EXPECT_FALSE(received);
    EXPECT_GE(waited, 200ms);

    send("EAHOME");
    ASSERT_TRUE(link->waitFor(2)) << "the receive thread no longer reads";
    EXPECT_TRUE(link->receiveUntil(sendOnceReading(peer, *link, {"EAREPL"}, 3),
                                   std::chrono::steady_clock::now() + 2000ms));
    EXPECT_EQ(link->messages().back().header, "EAREPL");
}

// Two threads shut the link down at once while its receive thread is inside a handler: neither
// returns before the thread is joined and the socket closed, so that what a caller tears down
// after its call is no longer in use.
TEST_F(LinkTest, ConcurrentShutdownsBothReturnOnlyOnceTheLinkIsDown)
{
    link->holdOn("EAHOLD");
    send("EAHOLD");
    ASSERT_TRUE(link->waitUntilHeld().has_value());
    std::promise<void> go;
    const std::shared_future<void> ready = go.get_future().share();
    const auto shutDown = [&] {
        ready.wait();
        link->shutdown();
        return link->holdEnded.load();
    };
    auto first = std::async(std::launch::async, shutDown);
    auto second = std::async(std::launch::async, shutDown);
    go.set_value();
    // Long enough for both calls to be under way; neither can end while the handler is held.
    const bool firstEnded = first.wait_for(300ms) == std::future_status::ready;
    const bool secondEnded = second.wait_for(0ms) == std::future_status::ready;
    EXPECT_FALSE(firstEnded || secondEnded) << "a shutdown returned while the link was still up";
    link->release();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
}
