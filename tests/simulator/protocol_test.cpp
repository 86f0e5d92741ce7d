/*
 * Checks simulated devices over raw UDP, sending datagrams with ScriptedPeer and comparing the
 * replies byte for byte. It covers error codes for malformed, out-of-range, unhomed and unknown
 * requests, and datagrams that get no reply. It also checks the bounded history of recorded
 * requests and the exact behaviour of a three-device Simulator: broadcast discovery, broadcast
 * pointing ignored, and IP change. Port choice, fault injection counts, reply delay and seed
 * reproducibility are tested too. Many tests wait for a known count and then sleep briefly, so a
 * reply that should not come would still be caught.
 */
#include "scriptedpeer.h"

#include <halvik/simulateddevice.h>
#include <halvik/simulator.h>
#include <halvik/vantor.h>

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using boost::asio::ip::make_address_v4;
using boost::asio::ip::udp;
using halvik::sim::DeviceOptions;
using halvik::sim::FaultOptions;
using halvik::sim::SimulatedDevice;
using halvik::sim::Simulator;
using halvik::sim::SimulatorOptions;
using halvik::test::ScriptedPeer;

namespace {

// Builds a request: "VN", the four-letter code, then each payload int cast to one byte, so 0xff
// becomes the byte 0xff and 0 stays an embedded zero.
std::string request(const std::string& code, std::initializer_list<int> payload = {})
{
    std::string bytes = "VN" + code;
    for (int b : payload) {
        bytes.push_back(static_cast<char>(b));
    }
    return bytes;
}

// Bytes from ints with no prefix, for payloads and replies holding zero bytes, which a C string
// literal would end at.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int b : values) {
        out.push_back(static_cast<char>(b));
    }
    return out;
}

// A device with serial VNT0001, the serial the discovery and SIPC cases expect, and no read-back
// noise.
DeviceOptions quietDevice(bool requireHome = false)
{
    DeviceOptions o;
    o.address = "127.0.0.2";
    o.port = 0;
    o.serial = "VNT0001";
    o.readbackNoise = 0.0;
    o.requireHome = requireHome;
    return o;
}

udp::endpoint endpointOf(const SimulatedDevice& device)
{
    return udp::endpoint(make_address_v4(device.address()), device.port());
}

// Maps each sender address to its datagram. A second datagram from the same address replaces the
// first, so the counts are checked separately with waitForCount and receivedCount.
std::map<std::string, std::string> bySender(const std::vector<halvik::test::Datagram>& datagrams)
{
    std::map<std::string, std::string> out;
    for (const auto& d : datagrams) {
        out[d.sender.address().to_string()] = d.bytes;
    }
    return out;
}

} // namespace

struct Exchange
{
    const char* name;
    bool requireHome;
    std::string request;
    std::string reply;
};

void PrintTo(const Exchange& e, std::ostream* os)
{
    *os << e.name;
}

class DeviceAnswers : public ::testing::TestWithParam<Exchange>
{};

// Only the first datagram is checked. It must be the exact reply and come from the device's own
// address and port.
TEST_P(DeviceAnswers, WithTheRightReply)
{
    const Exchange e = GetParam();
    SimulatedDevice device(quietDevice(e.requireHome));
    ScriptedPeer peer;
    peer.sendTo(e.request, endpointOf(device));
    ASSERT_TRUE(peer.waitForCount(1, 3000ms));
    const auto received = peer.received();
    EXPECT_EQ(received[0].bytes, e.reply);
    EXPECT_EQ(received[0].sender, endpointOf(device));
}

// Replies for errors are "EE", the code and a status byte. "EA" and the code is a bare
// acknowledgement, and "ER" and the code carry data. Unknown codes are echoed as sent, case
// included. Discovery appends the serial.
INSTANTIATE_TEST_SUITE_P(
    Requests, DeviceAnswers,
    ::testing::Values(
        // Wrong payload length: 1.
        Exchange{"SeaaShort", false, request("SEAA", {0, 1, 0, 1, 0}), "EESEAA\x01"},
        Exchange{"TraaLong", false, request("TRAA", {0, 1, 0, 1, 0, 1, 0}), "EETRAA\x01"},
        Exchange{"SeacShort", false, request("SEAC", {0, 0, 0x27}), "EESEAC\x01"},
        Exchange{"GeaaWithPayload", false, request("GEAA", {1}), "EEGEAA\x01"},
        Exchange{"HomeWithPayload", false, request("HOME", {1}), "EEHOME\x01"},
        Exchange{"SipcWithoutAddress", false, request("SIPC", {127, 0, 0}), "EESIPC\x01"},
        // Out of range: 2.
        Exchange{"AzimuthAbove360", false, request("SEAA", {0x8c, 0xa1, 0, 0, 0x0e, 0x10}),
                 "EESEAA\x02"},
        Exchange{"NegativeAzimuth", false, request("TRAA", {0xff, 0xff, 0, 0, 0x0e, 0x10}),
                 "EETRAA\x02"},
        Exchange{"ElevationAbove35", false, request("SEAA", {0, 0, 0x0d, 0xad, 0x0e, 0x10}),
                 "EESEAA\x02"},
        Exchange{"ElevationBelowMinus35", false, request("TRAA", {0, 0, 0xf2, 0x53, 0x0e, 0x10}),
                 "EETRAA\x02"},
        Exchange{"ZeroSpeed", false, request("TRAA", {0, 100, 0, 0, 0, 0}), "EETRAA\x02"},
        Exchange{"ZeroAcceleration", false, request("SEAC", {0, 0, 0, 0}), "EESEAC\x02"},
        Exchange{"NegativeAcceleration", false, request("SEAC", {0xff, 0xff, 0xff, 0xff}),
                 "EESEAC\x02"},
        Exchange{"RangeEdgesAccepted", false, request("SEAA", {0x8c, 0xa0, 0xf2, 0x54, 0x0e, 0x10}),
                 "EASEAA"},
        // Not homed: 4, only for pointing.
        Exchange{"SeaaBeforeHome", true, request("SEAA", {0, 100, 0, 100, 0x0e, 0x10}),
                 "EESEAA\x04"},
        Exchange{"TraaBeforeHome", true, request("TRAA", {0, 100, 0, 100, 0x0e, 0x10}),
                 "EETRAA\x04"},
        Exchange{"GeaaBeforeHome", true, request("GEAA"),
                 bytes({'E', 'R', 'G', 'E', 'A', 'A', 0, 0, 0, 0})},
        Exchange{"SeacBeforeHome", true, request("SEAC", {0, 0, 0x27, 0x10}), "EASEAC"},
        // Unknown command: 6.
        Exchange{"UnknownCode", false, request("ABCD"), "EEABCD\x06"},
        Exchange{"LowerCaseCode", false, request("home"), "EEhome\x06"},
        // An IP change to an address no device can take: 5.
        Exchange{"SipcToUnspecified", false,
                 request("SIPC", {'V', 'N', 'T', '0', '0', '0', '1', 0, 0, 0, 0}), "EESIPC\x05"},
        Exchange{"SipcToBroadcast", false,
                 request("SIPC", {'V', 'N', 'T', '0', '0', '0', '1', 255, 255, 255, 255}),
                 "EESIPC\x05"},
        Exchange{"Discovery", false, request("CQRE"), "ERCQRE" + std::string("VNT0001")}),
    [](const ::testing::TestParamInfo<Exchange>& info) { return std::string(info.param.name); });

TEST(DeviceSilence, GreetingShortDatagramsAndOtherKindsGetNoAnswer)
{
    SimulatedDevice device(quietDevice());
    ScriptedPeer peer;
    // A greeting, a five-byte datagram, an empty one, and datagrams beginning "EA" or "ER" instead
    // of "VN" all go unanswered.
    for (const char* datagram : {"VNPPPP", "VNHOM", "", "EAHOME", "ERCQRE"}) {
        peer.sendTo(datagram, endpointOf(device));
    }
    // A request sent last is answered: everything before it has been handled by then.
    peer.sendTo("VNGEAA", endpointOf(device));
    ASSERT_TRUE(peer.waitForCount(1));
    // The sleep gives any wrong late reply time to arrive before the count is checked.
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(peer.receivedCount(), 1u);
    EXPECT_EQ(peer.received()[0].bytes.substr(0, 6), "ERGEAA");
    // Six: the five unanswered datagrams, the empty one included, plus the GEAA.
    EXPECT_EQ(device.requests().size(), 6u) << "every datagram is recorded";
}

TEST(DeviceMemory, KeepsOnlyTheNewestRequests)
{
    DeviceOptions options = quietDevice();
    options.keptRequests = 3;
    SimulatedDevice device(options);
    ScriptedPeer peer;
    // Accelerations 1 to 5, each answered before the next goes, so arrival follows the order.
    for (char n = 1; n <= 5; ++n) {
        // The explicit length 9 keeps the three zero bytes after "VNSEAC". Appending n gives a
        // four-byte payload whose last byte is n.
        peer.sendTo(std::string("VNSEAC\0\0\0", 9) + n, endpointOf(device));
        ASSERT_TRUE(peer.waitForCount(static_cast<std::size_t>(n)));
    }
    const auto kept = device.requests();
    ASSERT_EQ(kept.size(), 3u);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // With room for three, requests 1 and 2 were dropped, and the rest stay oldest first: 3,
        // 4, 5.
        EXPECT_EQ(kept[i].bytes.back(), static_cast<char>(3 + i));
    }
}

class DeviceNetwork : public ::testing::Test
{
protected:
    DeviceNetwork()
    {
        SimulatorOptions o;
        o.devices = 3;
        o.port = 0;
        o.readbackNoise = 0.0;
        simulator = std::make_unique<Simulator>(o);
    }

    udp::endpoint broadcast() const
    {
        // The broadcast address of the loopback network, on the devices' shared port.
        return udp::endpoint(make_address_v4("127.255.255.255"), simulator->port());
    }
    udp::endpoint at(const std::string& address) const
    {
        return udp::endpoint(make_address_v4(address), simulator->port());
    }

    std::unique_ptr<Simulator> simulator;
};

// Each device answers with its own serial, numbered 1 to 3 in address order, and records the
// request as arriving by broadcast.
TEST_F(DeviceNetwork, BroadcastDiscoveryIsAnsweredByEveryDeviceFromItsOwnAddress)
{
    ScriptedPeer peer;
    peer.sendTo("VNCQRE", broadcast());
    ASSERT_TRUE(peer.waitForCount(3));
    const std::map<std::string, std::string> expected = {{"127.0.0.2", "ERCQREVNT0001"},
                                                         {"127.0.0.3", "ERCQREVNT0002"},
                                                         {"127.0.0.4", "ERCQREVNT0003"}};
    EXPECT_EQ(bySender(peer.received()), expected);
    for (std::size_t i = 0; i < simulator->size(); ++i) {
        const auto requests = simulator->device(i).requests("CQRE");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(requests[0].viaBroadcast);
    }

    peer.clear();
    // Sent to one address, only that device answers. The sleep gives the others time to show up if
    // they wrongly answered too.
    peer.sendTo("VNCQRE", at("127.0.0.3"));
    ASSERT_TRUE(peer.waitForCount(1));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(bySender(peer.received()),
              (std::map<std::string, std::string>{{"127.0.0.3", "ERCQREVNT0002"}}));
}

TEST_F(DeviceNetwork, PointingCommandsByBroadcastAreIgnored)
{
    ScriptedPeer peer;
    peer.sendTo("VNGEAA", broadcast());
    peer.sendTo("VNCQRE", broadcast());
    // Three answers are expected, all to the discovery. None of the devices answers the broadcast
    // GEAA.
    ASSERT_TRUE(peer.waitForCount(3));
    std::this_thread::sleep_for(100ms);
    for (const auto& d : peer.received()) {
        EXPECT_EQ(d.bytes.substr(0, 6), "ERCQRE");
    }
}

class IpChange : public DeviceNetwork, public ::testing::WithParamInterface<bool>
{};

TEST_P(IpChange, MovesTheDeviceToItsNewAddress)
{
    const udp::endpoint to = GetParam() ? broadcast() : at("127.0.0.2");
    ScriptedPeer peer;
    // The unknown serial VNT0999 must get no answer from any device.
    peer.sendTo("VNSIPCVNT0999" + bytes({127, 0, 0, 9}), to);
    // The answer for the right serial comes last; none may come for an unknown serial.
    peer.sendTo("VNSIPCVNT0001" + bytes({127, 0, 0, 9}), to);
    ASSERT_TRUE(peer.waitForCount(1));
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(peer.receivedCount(), 1u);
    EXPECT_EQ(peer.received()[0].bytes, "ERSIPC");
    // The device answers from its old address, and then takes the new one.
    EXPECT_EQ(peer.received()[0].sender, at("127.0.0.2")) << "answered from the old address";
    EXPECT_EQ(simulator->device(0).address(), "127.0.0.9");

    halvik::Vantor moved("127.0.0.9", simulator->port());
    double az = -1;
    double el = -1;
    EXPECT_EQ(moved.SetApertureAngles(20, 10, 10), 0);
    EXPECT_EQ(moved.GetApertureAngles(az, el), 0);
    EXPECT_DOUBLE_EQ(az, 20.0);

    halvik::Vantor old("127.0.0.2", simulator->port());
    // Nothing answers at the old address any more, so the client returns 254.
    EXPECT_EQ(old.GetApertureAngles(az, el), 254);
    // The old socket is closed: what comes to the old address falls to the shared listener.
    EXPECT_TRUE(simulator->device(1).waitForRequests("GEAA", 1, 2000ms));

    peer.clear();
    peer.sendTo("VNCQRE", broadcast());
    ASSERT_TRUE(peer.waitForCount(3));
    const auto found = bySender(peer.received());
    EXPECT_EQ(found.count("127.0.0.2"), 0u);
    EXPECT_EQ(found.at("127.0.0.9"), "ERCQREVNT0001");
}

INSTANTIATE_TEST_SUITE_P(Requests, IpChange, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ByBroadcast" : "ToItsAddress");
                         });

TEST(DevicePorts, PortZeroTakesAPortNoOtherSocketHolds)
{
    SimulatorOptions o;
    o.devices = 2;
    o.port = 0;
    Simulator first(o);
    Simulator second(o);
    // Two Simulators given port 0 must not share a port.
    EXPECT_NE(first.port(), second.port());
    // The second device shares the Simulator's port, takes the next address, and gets a serial of
    // its own.
    EXPECT_EQ(first.device(1).port(), first.port());
    EXPECT_EQ(first.device(1).address(), "127.0.0.3");
    EXPECT_NE(first.device(0).serial(), first.device(1).serial());
}

// ---- Faults ----------------------------------------------------------------------------------

struct FaultCase
{
    const char* name;
    FaultOptions faults;
    std::size_t datagramsPerRequest; // what reaches the client for each GEAA
    std::size_t answersPerRequest;   // of those, well-formed "ERGEAA" answers
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

// Default FaultOptions with one field changed. The lambdas below capture nothing, so they convert
// to this function pointer.
FaultOptions with(void (*set)(FaultOptions&))
{
    FaultOptions f;
    set(f);
    return f;
}

class DeviceFaults : public ::testing::TestWithParam<FaultCase>
{};

TEST_P(DeviceFaults, ShowOnTheWire)
{
    const FaultCase c = GetParam();
    DeviceOptions o = quietDevice();
    o.faults = c.faults;
    SimulatedDevice device(o);
    ScriptedPeer peer;
    constexpr std::size_t requests = 5;
    for (std::size_t i = 0; i < requests; ++i) {
        peer.sendTo("VNGEAA", endpointOf(device));
    }
    // Waiting on the device first lets the cases that send nothing pass without waiting on the
    // peer.
    ASSERT_TRUE(device.waitForRequests("GEAA", requests, 2000ms));
    const std::size_t expected = requests * c.datagramsPerRequest;
    if (expected > 0) {
        ASSERT_TRUE(peer.waitForCount(expected));
    }
    // The extra 150 ms catches datagrams beyond the expected count.
    std::this_thread::sleep_for(150ms);
    const auto received = peer.received();
    ASSERT_EQ(received.size(), expected);
    std::size_t geaa = 0;
    for (const auto& d : received) {
        // A well-formed reading is exactly 10 bytes: the six-byte "ERGEAA" header and a four-byte
        // payload.
        geaa += d.bytes.size() == 10 && d.bytes.substr(0, 6) == "ERGEAA";
    }
    EXPECT_EQ(geaa, requests * c.answersPerRequest);
}

// Each fraction is set to 1, so every reply is affected. Duplicate sends two good answers and Junk
// adds one stray datagram beside the answer. WrongCode and AcknowledgedReading each send one
// datagram that is not a reading, while Drop and Silent send nothing.
INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceFaults,
    ::testing::Values(
        FaultCase{"None", {}, 1, 1},
        FaultCase{"Drop", with([](FaultOptions& f) { f.dropFraction = 1; }), 0, 0},
        FaultCase{"Duplicate", with([](FaultOptions& f) { f.duplicateFraction = 1; }), 2, 2},
        FaultCase{"WrongCode", with([](FaultOptions& f) { f.wrongCodeFraction = 1; }), 1, 0},
        FaultCase{"Junk", with([](FaultOptions& f) { f.junkFraction = 1; }), 2, 1},
        FaultCase{"AcknowledgedReading",
                  with([](FaultOptions& f) { f.acknowledgedReadingFraction = 1; }), 1, 0},
        FaultCase{"Silent", with([](FaultOptions& f) { f.silent = true; }), 0, 0}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(DeviceFaultTiming, DelayedRepliesAreNeverEarly)
{
    DeviceOptions o = quietDevice();
    o.faults.delayMs = 300;
    SimulatedDevice device(o);
    ScriptedPeer peer;
    const auto sent = std::chrono::steady_clock::now();
    peer.sendTo("VNGEAA", endpointOf(device));
    ASSERT_TRUE(peer.waitForCount(1, 5000ms));
    // Timed from just before sending to the peer's arrival stamp, so the delay must hold in full.
    EXPECT_GE(peer.received()[0].when - sent, 300ms);
}

TEST(DeviceFaultTiming, SeededFaultsRepeatAndADifferentSeedDiffers)
{
    // The device's own account of each reply: header, payload and what the faults made of it.
    auto run = [](std::uint64_t seed) {
        // The log callback is called from the device and outlives this scope inside its options.
        // Shared ownership keeps the mutex and vector alive, and the lock guards each push.
        auto mutex = std::make_shared<std::mutex>();
        auto outcomes = std::make_shared<std::vector<std::string>>();
        DeviceOptions o = quietDevice();
        o.faults.dropFraction = 0.4;
        o.faults.duplicateFraction = 0.3;
        o.faults.wrongCodeFraction = 0.2;
        o.faults.seed = seed;
        o.log = [mutex, outcomes](const std::string& line) {
            // Only lines with " -> " are kept, and the text after the token that follows the arrow
            // is taken.
            const auto arrow = line.find(" -> ");
            if (arrow != std::string::npos) {
                const auto afterPeer = line.find(' ', arrow + 4);
                std::lock_guard<std::mutex> lock(*mutex);
                outcomes->push_back(line.substr(afterPeer + 1));
            }
        };
        SimulatedDevice device(o);
        ScriptedPeer peer;
        for (int i = 0; i < 40; ++i) {
            peer.sendTo(request("SEAC", {0, 0, 0x27, 0x10}), endpointOf(device));
        }
        // Requests are served one after another: once the greeting after them is being
        // handled, every reply before it has been decided and logged.
        EXPECT_TRUE(device.waitForRequests("SEAC", 40, 5000ms));
        // The greeting goes after the 40 requests and works as a barrier: once it is recorded,
        // every earlier reply has been logged.
        peer.sendTo("VNPPPP", endpointOf(device));
        EXPECT_TRUE(device.waitForRequests("PPPP", 1, 5000ms));
        std::lock_guard<std::mutex> lock(*mutex);
        return *outcomes;
    };
    const auto first = run(42);
    // At least 40 lines, one per request, since a duplicate adds a second line.
    ASSERT_GE(first.size(), 40u); // a duplicate is two lines
    // The same seed must give the same outcomes, and seed 43 must give different ones.
    EXPECT_EQ(run(42), first);
    EXPECT_NE(run(43), first);
    std::size_t sent = 0;
    for (const auto& outcome : first) {
        // Lines without "not sent" count as replies sent. With a drop fraction of 0.4, more than 5
        // and fewer than 40 are expected.
        sent += outcome.find("not sent") == std::string::npos;
    }
    EXPECT_GT(sent, 5u);
    EXPECT_LT(sent, 40u);
}
