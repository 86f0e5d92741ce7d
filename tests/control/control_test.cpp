#include "commandcodec.h"
#include "scriptedpeer.h"
#include "vantorprivate.h"

#include <halvik/numbers.h>
#include <halvik/vantor.h>

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using halvik::VantorPrivate;
using halvik::test::ScriptedPeer;
using Clock = std::chrono::steady_clock;

namespace {

std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

/// The table of cases the Python client's tests read too (cases.json, built in as a resource).
QJsonObject sharedCases()
{
    QFile file(":/control/cases.json");
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot open the shared cases";
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

/// "VNSEAA 00 1C": the six-character header, then payload bytes in hex.
std::string datagram(const QJsonValue& value)
{
    const QStringList parts = value.toString().split(' ', Qt::SkipEmptyParts);
    std::string text = parts.value(0).toStdString();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        text.push_back(static_cast<char>(parts[i].toUInt(nullptr, 16)));
    }
    return text;
}

/// A number of the cases: a JSON number, or "nan", "inf", "-inf".
double number(const QJsonValue& value)
{
    if (value.isString()) {
        return std::strtod(value.toString().toStdString().c_str(), nullptr);
    }
    return value.toDouble();
}

} // namespace

TEST(SharedCases, CommandsEncodeToTheirBytesAndValueChecksAgree)
{
    const QJsonArray cases = sharedCases()["commands"].toArray();
    ASSERT_FALSE(cases.isEmpty());
    for (const QJsonValue& value : cases) {
        const QJsonObject c = value.toObject();
        const std::string command = c["command"].toString().toStdString();
        std::vector<double> args;
        for (const QJsonValue& arg : c["args"].toArray()) {
            args.push_back(number(arg));
        }
        std::string built;
        std::string refused;
        using namespace halvik;
        if (command == "home") {
            built = makeHomeCommand();
        } else if (command == "get_angles") {
            built = makeGetApertureAnglesCommand();
        } else if (command == "set_angles" || command == "track_angles") {
            ASSERT_EQ(args.size(), 3u) << command;
            built = command == "set_angles"
                        ? makeSetApertureAnglesCommand(args[0], args[1], args[2])
                        : makeTrackApertureAnglesCommand(args[0], args[1], args[2]);
            refused = pointingProblem(args[0], args[1], args[2]);
        } else if (command == "set_acceleration") {
            ASSERT_EQ(args.size(), 1u) << command;
            built = makeSetAccelerationCommand(args[0]);
            refused = rangeProblem("acceleration", args[0], accelerationField);
        } else {
            FAIL() << "unknown command in the cases: " << command;
        }
        const QString name = QJsonDocument(c).toJson(QJsonDocument::Compact);
        EXPECT_EQ(built, datagram(c["bytes"])) << name.toStdString();
        EXPECT_EQ(refused, c["refused"].toString().toStdString()) << name.toStdString();
    }
}

TEST(SharedCases, StatusTexts)
{
    for (const QJsonValue& value : sharedCases()["status_texts"].toArray()) {
        const QJsonObject c = value.toObject();
        EXPECT_EQ(halvik::Vantor::StatusText(c["code"].toInt()),
                  c["text"].toString().toStdString());
    }
}

TEST(CommandBuilders, OutOfRangeProductsSaturateInsteadOfUndefined)
{
    EXPECT_EQ(halvik::scaledField16(1e12, 100.0), 0xFFFF);  // INT32_MAX, low 16 bits
    EXPECT_EQ(halvik::scaledField16(-1e12, 100.0), 0x0000); // INT32_MIN, low 16 bits
    EXPECT_EQ(halvik::scaledField16(std::nan(""), 100.0), 0);
}

TEST(ByteRoutines, DecodeAnglesTakesFourBytesOrNothing)
{
    struct Case
    {
        std::string payload;
        bool decoded;
        double azimuth;
        double elevation;
    };
    const Case cases[] = {
        {bytes({0x8C, 0xA0, 0xF2, 0x30}), true, 360.0, -35.36},
        {bytes({0x00, 0x64, 0x00, 0x0A, 0x77}), true, 1.0, 0.1},
        {bytes({0xFF, 0xFF, 0x7F, 0xFF}), true, 655.35, 327.67},
        {bytes({0x12, 0x34, 0x56}), false, -1, -1},
        {bytes({0x12}), false, -1, -1},
        {"", false, -1, -1},
    };
    for (const auto& c : cases) {
        double az = -1, el = -1;
        EXPECT_EQ(halvik::decodeApertureAngles(c.payload, az, el), c.decoded);
        EXPECT_DOUBLE_EQ(az, c.azimuth);
        EXPECT_DOUBLE_EQ(el, c.elevation);
    }
}

namespace {

/// A client that counts the datagrams it has handled, so a test can wait for a reply that ends
/// no transaction.
class CountingClient : public VantorPrivate
{
public:
    CountingClient(const std::string& address, std::uint16_t port)
        : VantorPrivate(address, port)
    {
        // The receive thread started in the base: a no-op run there orders this constructor
        // before every handler that follows.
        std::promise<void> ran;
        boost::asio::post(*ioService, [&ran] { ran.set_value(); });
        ran.get_future().wait();
    }
    ~CountingClient() override { shutdown(); }

    void handleMessage(halvik::LinkMessage message) override
    {
        VantorPrivate::handleMessage(std::move(message));
        ++handled;
    }
    /// Waits until count datagrams were handled; false after 5 s.
    bool waitHandled(int count) const
    {
        const auto deadline = Clock::now() + 5s;
        while (handled < count) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::atomic<int> handled{0};
};

/// A client and a peer that answers each request with the replies queued for it.
struct TransactionTest : ::testing::Test
{
    // Declared before the peer, whose thread reads them until the peer is gone.
    std::mutex mutex;
    std::vector<std::vector<std::string>> script; // replies per request, in order
    ScriptedPeer peer;
    std::unique_ptr<CountingClient> client;

    void SetUp() override
    {
        peer.setResponder([this](const std::string& request) -> std::vector<std::string> {
            if (request == "VNPPPP") {
                return {};
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (script.empty()) {
                return {};
            }
            auto replies = script.front();
            script.erase(script.begin());
            return replies;
        });
        client = std::make_unique<CountingClient>("127.0.0.1", peer.port());
        ASSERT_TRUE(peer.waitForCount(1));
    }
    void queue(std::vector<std::string> replies)
    {
        std::lock_guard<std::mutex> lock(mutex);
        script.push_back(std::move(replies));
    }
};

} // namespace

TEST_F(TransactionTest, ReplyKindsEndTheTransaction)
{
    const QJsonArray cases = sharedCases()["replies"].toArray();
    ASSERT_FALSE(cases.isEmpty());
    for (const QJsonValue& value : cases) {
        const QJsonObject c = value.toObject();
        std::vector<std::string> replies;
        for (const QJsonValue& reply : c["replies"].toArray()) {
            replies.push_back(datagram(reply));
        }
        queue(replies);
        const std::string request = datagram(c["request"]);
        EXPECT_EQ(client->sendCommand(request, 2000), c["status"].toInt()) << request;
    }
    EXPECT_EQ(peer.receivedCount(), 1u + static_cast<std::size_t>(cases.size()));
}

TEST_F(TransactionTest, AngleRepliesInTurn)
{
    // One client through every case in turn: what a result leaves behind is read by the next.
    for (const QJsonValue& value : sharedCases()["angle_replies"].toArray()) {
        const QJsonObject c = value.toObject();
        std::vector<std::string> replies;
        for (const QJsonValue& reply : c["replies"].toArray()) {
            replies.push_back(datagram(reply));
        }
        queue(replies);
        double az = -1, el = -1;
        const std::string name = QJsonDocument(c).toJson(QJsonDocument::Compact).toStdString();
        ASSERT_EQ(client->GetApertureAngles(az, el), c["status"].toInt()) << name;
        if (c.contains("azimuth")) {
            EXPECT_DOUBLE_EQ(az, c["azimuth"].toDouble()) << name;
            EXPECT_DOUBLE_EQ(el, c["elevation"].toDouble()) << name;
        } else {
            EXPECT_EQ(az, -1) << name;
        }
    }
}

TEST_F(TransactionTest, NoReadingIsCarriedOverBetweenTransactions)
{
    double az = -1, el = -1;
    queue({"ERGEAA" + bytes({0x8C, 0xA0, 0xF2, 0x30, 0x12, 0x34})});
    ASSERT_EQ(client->GetApertureAngles(az, el), 0);
    EXPECT_DOUBLE_EQ(az, 360.0);
    EXPECT_DOUBLE_EQ(el, -35.36);

    // A reply while idle is no result of the next transaction. The caller may return before the
    // handler has counted the first reply, so the counts are absolute: one reply so far, then
    // the idle one.
    ASSERT_TRUE(client->waitHandled(1));
    peer.sendToLastSender("ERGEAA" + bytes({0x11, 0x11, 0x11, 0x11}));
    ASSERT_TRUE(client->waitHandled(2));

    // Neither the idle result nor what the last one held past its angles is read.
    az = el = -1;
    queue({"EAGEAA"});
    EXPECT_EQ(client->GetApertureAngles(az, el), 255);
    EXPECT_EQ(az, -1);
    EXPECT_EQ(el, -1);
    // Another command's result is no reading either.
    queue({"ERHOME" + bytes({0x00, 0x64, 0x00, 0x0A})});
    EXPECT_EQ(client->sendCommand("VNHOME", 2000), 0);
    queue({"EAGEAA"});
    EXPECT_EQ(client->GetApertureAngles(az, el), 255);
    EXPECT_EQ(az, -1);
}

TEST_F(TransactionTest, ReplyFromAnySenderEndsTransaction)
{
    ScriptedPeer stranger("127.0.0.2");
    auto pending =
        std::async(std::launch::async, [&] { return client->sendCommand("VNGEAA", 2000); });
    ASSERT_TRUE(peer.waitForCount(2));
    stranger.sendTo("ERGEAA" + bytes({0, 100, 0, 10}),
                    {boost::asio::ip::address_v4::loopback(), client->localPort()});
    EXPECT_EQ(pending.get(), 0);
}

TEST_F(TransactionTest, SecondCallerIsTurnedAwayAtOnce)
{
    auto pending = std::async(std::launch::async, [&] { return client->sendCommand("VNGEAA", 0); });
    ASSERT_TRUE(peer.waitForCount(2));
    // Each would wait its own time-out (2500 and 3000 ms) if it were not turned away at once.
    auto start = Clock::now();
    EXPECT_EQ(client->Home(), 253);
    EXPECT_LT(msSince(start), 2000);
    start = Clock::now();
    EXPECT_EQ(client->sendCommand("VNSEAC" + bytes({0, 0, 0, 1}), 3000), 253);
    EXPECT_LT(msSince(start), 2000);
    peer.sendToLastSender("EAGEAA");
    EXPECT_EQ(pending.get(), 0);
    // A refused command sent after all would reach the peer before this one.
    queue({"EEHOME"});
    EXPECT_EQ(client->Home(), 0);
    std::vector<std::string> sent;
    for (const auto& d : peer.received()) {
        sent.push_back(d.bytes);
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"VNPPPP", "VNGEAA", "VNHOME"}))
        << "the refused commands were sent";
}

TEST(Transactions, TwoThreadsEachGetTheirOwnAnswer)
{
    // A reply ends its transaction before its caller is awake again; a second thread calling
    // in that gap must be turned away, not take the transaction over.
    ScriptedPeer peer;
    peer.answer("GEAA", {"ERGEAA" + bytes({0, 100, 0, 10})});
    peer.answer("HOME", {"EEHOME\x05"});
    VantorPrivate client("127.0.0.1", peer.port());
    struct Tally
    {
        int answered = 0;
        int wrong = 0;
    };
    // Each thread calls until it has had its answer 500 times. A busy client is tried again, and
    // so is a time-out: a stalled thread on a loaded machine is no wrong answer, and a lost reply
    // cannot be another caller's.
    const auto calls = [](const std::function<int()>& call, int expected) {
        Tally t;
        int timeouts = 0;
        for (int attempt = 0; t.answered < 500 && attempt < 1000000 && timeouts < 50; ++attempt) {
            const int status = call();
            if (status == expected) {
                ++t.answered;
            } else if (status == 253) {
                std::this_thread::yield();
            } else if (status == 254) {
                ++timeouts;
            } else {
                ++t.wrong;
            }
        }
        return t;
    };
    auto reader = std::async(std::launch::async, [&] {
        return calls(
            [&] {
                double az = -1, el = -1;
                const int status = client.GetApertureAngles(az, el);
                return status == 0 && (std::abs(az - 1.0) > 1e-9 || std::abs(el - 0.1) > 1e-9)
                           ? -1
                           : status;
            },
            0);
    });
    const Tally homed = calls([&] { return client.Home(); }, 5);
    const Tally read = reader.get();
    EXPECT_EQ(read.wrong, 0) << "GetApertureAngles returned another caller's answer";
    EXPECT_EQ(homed.wrong, 0) << "Home returned another caller's answer";
    EXPECT_EQ(read.answered, 500);
    EXPECT_EQ(homed.answered, 500);
}

TEST_F(TransactionTest, ShortCommandIsRefusedAndNotSent)
{
    EXPECT_EQ(client->sendCommand("VNHOM", -1), 6);
    EXPECT_EQ(client->sendCommand("", -1), 6);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(peer.receivedCount(), 1u);
}

TEST_F(TransactionTest, ZeroTimeoutWaitsForTheReply)
{
    auto pending = std::async(std::launch::async, [&] { return client->sendCommand("VNHOME", 0); });
    ASSERT_TRUE(peer.waitForCount(2));
    std::this_thread::sleep_for(700ms); // longer than the default time-out
    ASSERT_EQ(pending.wait_for(0ms), std::future_status::timeout);
    peer.sendToLastSender("EEHOME\x01");
    EXPECT_EQ(pending.get(), 1);
}

TEST_F(TransactionTest, LateReplyEndsTheNextTransactionOfTheSameCode)
{
    double az = -1, el = -1;
    EXPECT_EQ(client->GetApertureAngles(az, el), 254);
    EXPECT_EQ(az, -1);
    auto second = std::async(std::launch::async, [&] { return client->GetApertureAngles(az, el); });
    ASSERT_TRUE(peer.waitForCount(3));
    // The answer to the first request, late: the second transaction takes it.
    peer.sendToLastSender("ERGEAA" + bytes({0, 100, 0, 10}));
    EXPECT_EQ(second.get(), 0);
    EXPECT_DOUBLE_EQ(az, 1.0);
    EXPECT_DOUBLE_EQ(el, 0.1);
}

TEST(Transactions, ClientDestroyedWhileAnotherThreadWaitsForItsReply)
{
    // The waiting caller receives on its own thread: the destructor has to take it off the
    // socket and let it finish before the members it uses go.
    ScriptedPeer silent;
    auto client = std::make_unique<VantorPrivate>("127.0.0.1", silent.port());
    auto pending = std::async(std::launch::async,
                              [raw = client.get()] { return raw->sendCommand("VNHOME", 0); });
    ASSERT_TRUE(silent.waitForCount(2));
    client.reset();
    EXPECT_EQ(pending.get(), 254);
}

TEST_F(TransactionTest, FailedSendPropagatesAndLeavesClientUsable)
{
    // Larger than any UDP datagram: the socket refuses it.
    EXPECT_THROW(client->sendCommand("VNHOME" + std::string(70000, 'x'), -1),
                 boost::system::system_error);
    queue({"EAHOME"});
    EXPECT_EQ(client->Home(), 0);
}

namespace {

struct TimeoutCase
{
    const char* name;
    int (*operation)(VantorPrivate&);
    long long timeoutMs;
};

void PrintTo(const TimeoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class TimeoutTest : public ::testing::TestWithParam<TimeoutCase>
{};

} // namespace

TEST_P(TimeoutTest, NoReplyTimesOutNeverEarly)
{
    ScriptedPeer silent;
    VantorPrivate client("127.0.0.1", silent.port());
    const auto start = Clock::now();
    EXPECT_EQ(GetParam().operation(client), 254);
    const auto elapsed = msSince(start);
    EXPECT_GE(elapsed, GetParam().timeoutMs);
    EXPECT_LT(elapsed, GetParam().timeoutMs + 1500);
    // The client is idle again: the next command goes out.
    EXPECT_EQ(client.sendCommand("VNGEAA", 50), 254);
    EXPECT_TRUE(silent.waitForCount(3));
}

INSTANTIATE_TEST_SUITE_P(
    Operations, TimeoutTest,
    ::testing::Values(
        TimeoutCase{"Home", [](VantorPrivate& v) { return v.Home(); }, 2500},
        TimeoutCase{"SetApertureAngles",
                    [](VantorPrivate& v) { return v.SetApertureAngles(1, 2, 3); }, 2500},
        TimeoutCase{"TrackApertureAngles",
                    [](VantorPrivate& v) { return v.TrackApertureAngles(1, 2, 3); }, 500},
        TimeoutCase{"SetAcceleration", [](VantorPrivate& v) { return v.SetAcceleration(1); }, 500},
        TimeoutCase{"GetApertureAngles",
                    [](VantorPrivate& v) {
                        double a, e;
                        return v.GetApertureAngles(a, e);
                    },
                    500},
        TimeoutCase{"NegativeTimeout", [](VantorPrivate& v) { return v.sendCommand("VNHOME", -7); },
                    500}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VantorFacade, OperationsOverLoopback)
{
    ScriptedPeer peer;
    peer.answer("GEAA", {"ERGEAA" + bytes({0x8C, 0xA0, 0xF2, 0x30})});
    peer.answer("HOME", {"EEHOME\x04"});
    peer.answer("TRAA", {"EATRAA"});
    peer.answer("SEAA", {"EASEAA"});
    peer.answer("SEAC", {"EASEAC"});
    halvik::Vantor vantor("127.0.0.1", peer.port());
    double az = 0, el = 0;
    EXPECT_EQ(vantor.GetApertureAngles(az, el), 0);
    EXPECT_DOUBLE_EQ(az, 360.0);
    EXPECT_DOUBLE_EQ(el, -35.36);
    const int homed = vantor.Home();
    EXPECT_EQ(halvik::Vantor::StatusText(homed), "Error 0x04: Not Homed");
    EXPECT_EQ(vantor.TrackApertureAngles(359.99, 35, 0.01), 0);
    EXPECT_EQ(vantor.SetApertureAngles(0.29, -10.5, 10), 0);
    EXPECT_EQ(vantor.SetAcceleration(50000.7), 0);
    const auto got = peer.received();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].bytes, "VNPPPP");
    EXPECT_EQ(got[3].bytes, "VNTRAA" + bytes({0x8C, 0x9F, 0x0D, 0xAC, 0x00, 0x03}));
    EXPECT_EQ(got[4].bytes, "VNSEAA" + bytes({0x00, 0x1C, 0xFB, 0xE6, 0x0E, 0x10}));
    EXPECT_EQ(got[5].bytes, "VNSEAC" + bytes({0x00, 0x00, 0xC3, 0x50}));
    EXPECT_EQ(halvik::Vantor::StatusText(253), "Error 0xfd: Vantor driver busy");
}

TEST(VantorFacade, BadAddressThrows)
{
    EXPECT_THROW(halvik::Vantor("not an address"), boost::system::system_error);
}

TEST(VantorFacade, CreatedAndDestroyedWithRepliesInFlight)
{
    ScriptedPeer peer;
    peer.answer("GEAA", {"ERGEAA" + bytes({0, 1, 0, 1}), "ERGEAA" + bytes({0, 2, 0, 2})});
    for (int i = 0; i < 100; ++i) {
        halvik::Vantor vantor("127.0.0.1", peer.port());
        if (i % 10 == 0) {
            double az, el;
            EXPECT_EQ(vantor.GetApertureAngles(az, el), 0);
        }
    }
}
