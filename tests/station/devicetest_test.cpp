/*
 * Runs planned tests through runTest against a SimulatedDevice reached by a Vantor client, then
 * checks the measured figures, their outcomes and units, the attached files, and how time-outs,
 * cancellation and a raised stop end a test. In each test the simulator is built first, then a
 * client on the same address, then runTest is called with a stop flag. deviceOn gives each test
 * its own loopback address and serial so that simulators do not answer for one another.
 * plannedTest wraps a test body in a minimal plan and parses it, and figure looks up one
 * measurement by name.
 */
#include <halvik/simulateddevice.h>
#include <halvik/station/devicetest.h>
#include <halvik/vantor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace halvik::station;
using halvik::sim::DeviceOptions;
using halvik::sim::SimulatedDevice;

namespace {

/// 127.32.1.n:4365, each test on its own n.
DeviceOptions deviceOn(int n)
{
    DeviceOptions options;
    // The address and serial both carry n, so each simulator is told apart by the address it is
    // asked on.
    options.address = "127.32.1." + std::to_string(n);
    options.port = 4365;
    options.serial = "STN" + std::to_string(n);
    return options;
}

// Prefixes the plan name, version and a test named "t" to the given keys. A parse error becomes a
// test failure with the parser's text, and an empty PlannedTest is returned so the caller still
// gets a value.
PlannedTest plannedTest(const std::string& body)
{
    Plan plan;
    PlanError error;
    const std::string text = "name = \"p\"\nversion = \"1\"\n[[test]]\nname = \"t\"\n" + body;
    EXPECT_TRUE(parsePlan(text, "p.toml", plan, error)) << error.text();
    return plan.tests.empty() ? PlannedTest() : plan.tests.front();
}

const Measurement& figure(const TestResult& r, const std::string& name)
{
    for (const Measurement& m : r.measurements) {
        if (m.name == name) {
            return m;
        }
    }
    // A missing figure records a failure and returns a reference to a shared default-built
    // Measurement.
    static const Measurement none;
    ADD_FAILURE() << "no figure " << name;
    return none;
}

// Three azimuth targets, three cycles, overshoot 2 and hold 10 on the other axis. Callers append
// their own limits line.
const std::string accuracyTest = R"(kind = "accuracy"
axis = "az"
targets = [40, 80, 120]
cycles = 3
overshoot = 2
hold = 10
speed = 30
dwellMs = 20
)";

} // namespace

TEST(DeviceTest, OffsetAndBacklashShowAsBiasAndReversalAndDecideTheVerdict)
{
    DeviceOptions options = deviceOn(1);
    // Offsets azimuth by 0.3, and the backlash of 0.2 makes the read-back depend on the direction
    // of approach.
    options.offset = {0.3, 0.0};
    options.backlash = 0.2;
    SimulatedDevice device(options);
    halvik::Vantor client(options.address);
    std::atomic<bool> stop{false};

    // The read-back lags 0.1 behind each approach: -0.1 from below, +0.1 from above, plus 0.3.
    const TestResult strict =
        runTest(client, plannedTest(accuracyTest + "limits.reversal = { max = 0.1 }\n"), stop);
    ASSERT_TRUE(strict.completed) << strict.reason;
    // Allowance for simulated read-back noise. The reversal is a difference of two noisy means, so
    // it gets twice this.
    const double noise = 0.02;
    EXPECT_NEAR(*figure(strict, "reversal").value, 0.2, 2 * noise);
    EXPECT_NEAR(*figure(strict, "bias").value, 0.3, noise);
    // 0.2 exceeds max 0.1, so reversal fails. Bias has no limits, so it is only reported as Info.
    EXPECT_EQ(figure(strict, "reversal").outcome, Outcome::Fail);
    EXPECT_EQ(figure(strict, "reversal").unit, "deg");
    EXPECT_EQ(figure(strict, "bias").outcome, Outcome::Info);
    ASSERT_EQ(strict.failing().size(), 1u);
    // With a single failing figure, that figure is the one that decides the result.
    EXPECT_EQ(strict.deciding()->name, "reversal");

    // The same client runs again with max 0.3, which the 0.2 reversal meets.
    const TestResult loose =
        runTest(client, plannedTest(accuracyTest + "limits.reversal = { max = 0.3 }\n"), stop);
    ASSERT_TRUE(loose.completed) << loose.reason;
    EXPECT_EQ(figure(loose, "reversal").outcome, Outcome::Pass);
    EXPECT_TRUE(loose.failing().empty());
    // 3 targets, 3 cycles, both ways; the readings are kept as the test's file.
    ASSERT_EQ(loose.attachments.size(), 1u);
    EXPECT_EQ(loose.attachments[0].name, "accuracy.csv");
    // One header line plus 3 targets x 3 cycles x 2 directions = 18 reading lines.
    EXPECT_EQ(
        std::count(loose.attachments[0].content.begin(), loose.attachments[0].content.end(), '\n'),
        1 + 18);
}

TEST(DeviceTest, PointingGivesTheStatisticsFiguresOfItsTargets)
{
    DeviceOptions options = deviceOn(2);
    options.offset = {0.3, -0.2};
    // With no noise, the read-back offset equals the set offset to 1e-9.
    options.readbackNoise = 0.0;
    SimulatedDevice device(options);
    halvik::Vantor client(options.address);
    std::atomic<bool> stop{false};
    const TestResult r = runTest(client,
                                 plannedTest("kind = \"pointing\"\ntargets = [[100, 10], [120, "
                                             "-10], [140, 20]]\ndwellMs = 10\n"
                                             "limits.skyMax = { max = 0.2 }\n"),
                                 stop);
    ASSERT_TRUE(r.completed) << r.reason;
    EXPECT_NEAR(*figure(r, "azimuthBias").value, 0.3, 1e-9);
    EXPECT_NEAR(*figure(r, "elevationBias").value, -0.2, 1e-9);
    EXPECT_EQ(*figure(r, "rowsReadBack").value, 3.0);
    EXPECT_EQ(figure(r, "rowsReadBack").unit, "");
    // The 0.3 and -0.2 offsets put skyMax above its 0.2 maximum.
    EXPECT_EQ(figure(r, "skyMax").outcome, Outcome::Fail);
    ASSERT_EQ(r.attachments.size(), 1u);
    EXPECT_EQ(r.attachments[0].name, "a10000_s10_d10ms.csv");
}

TEST(DeviceTest, ALaggingDeviceFailsTheSettlingLimitThatAPromptOnePasses)
{
    // 10 deg at 50 deg/s: 205 ms from the command to arrival; 80 ms of lag makes it 285 ms.
    const PlannedTest step = plannedTest("kind = \"step\"\naxis = \"el\"\nfrom = 0\nto = 10\n"
                                         "speed = 0.5\nlimits.settlingTimeMs = { max = 250 }\n");
    DeviceOptions prompt = deviceOn(3);
    DeviceOptions lagging = deviceOn(4);
    // Adds 80 ms to the device's reply, turning the 205 ms arrival into 285 ms, which is over the
    // 250 ms limit.
    lagging.lagMs = 80;
    SimulatedDevice promptDevice(prompt);
    SimulatedDevice laggingDevice(lagging);
    halvik::Vantor promptClient(prompt.address);
    halvik::Vantor laggingClient(lagging.address);
    std::atomic<bool> stop{false};

    // 205 ms is within 250 ms, so the prompt device passes.
    const TestResult fast = runTest(promptClient, step, stop);
    ASSERT_TRUE(fast.completed) << fast.reason;
    EXPECT_EQ(figure(fast, "settlingTimeMs").outcome, Outcome::Pass);
    EXPECT_EQ(figure(fast, "settlingTimeMs").unit, "ms");
    const TestResult slow = runTest(laggingClient, step, stop);
    ASSERT_TRUE(slow.completed) << slow.reason;
    EXPECT_EQ(figure(slow, "settlingTimeMs").outcome, Outcome::Fail);
    EXPECT_GT(*figure(slow, "settlingTimeMs").value, 250.0);
    ASSERT_EQ(slow.attachments.size(), 1u);
    // rfind(..., 0) == 0 is a starts-with test: the attachment begins with its time_ms header.
    EXPECT_EQ(slow.attachments[0].content.rfind("time_ms", 0), 0u);
}

TEST(DeviceTest, ASilentDeviceEndsTheTestIncompleteWithTheTimeOut)
{
    DeviceOptions options = deviceOn(5);
    // The simulator accepts requests but never answers them.
    options.faults.silent = true;
    SimulatedDevice device(options);
    halvik::Vantor client(options.address);
    std::atomic<bool> stop{false};
    const TestResult r = runTest(client, plannedTest(accuracyTest), stop);
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(r.status, 254);
    // The first transaction reads where the device is, to size the first move's wait.
    EXPECT_NE(r.reason.find("GetApertureAngles"), std::string::npos) << r.reason;
    // A test that never completed reports no figures at all.
    EXPECT_TRUE(r.measurements.empty());
    // A silent device answers the serial query with nothing.
    EXPECT_EQ(askSerial(options.address, 4365, 300), "");
}

TEST(DeviceTest, MovesLongerThanTheClientsOwnTimeOutAreWaitedFor)
{
    // Speed 0.05 is 5 deg/s on the simulator: each 30-degree move takes 6 s, where the client's
    // own wait for a move ends after 2.5 s.
    SimulatedDevice device(deviceOn(9));
    halvik::Vantor client("127.32.1.9");
    std::atomic<bool> stop{false};
    // With target 30 and overshoot 30, the approach points are 0 and 60, so each move is 30
    // degrees at 5 deg/s, far longer than the client's own wait.
    const TestResult r = runTest(client, plannedTest(R"(kind = "accuracy"
axis = "az"
targets = [30]
cycles = 1
overshoot = 30
hold = 0
speed = 0.05
dwellMs = 10
limits.reversal = { max = 0.1 }
)"),
                                 stop);
    EXPECT_TRUE(r.completed) << r.reason;
    EXPECT_EQ(figure(r, "reversal").outcome, Outcome::Pass);
    // A pointing move at the same slow speed must also be waited out.
    const TestResult sky = runTest(client, plannedTest(R"(kind = "pointing"
targets = [[0, 0]]
speed = 0.05
dwellMs = 10
)"),
                                   stop);
    EXPECT_TRUE(sky.completed) << sky.reason;
}

TEST(DeviceTest, CancelEndsAWaitingMoveAtOnceAndEveryLaterTransaction)
{
    DeviceOptions options = deviceOn(10);
    options.faults.silent = true;
    SimulatedDevice device(options);
    halvik::Vantor client("127.32.1.10");
    std::atomic<int> status{-1};
    // Ten minutes' wait for an answer that never comes, ended by the cancel.
    std::thread mover([&] { status = client.SetApertureAngles(100, 0, 1, 600000); });
    // Waits until the simulator has received the move request, so the cancel lands while the call
    // is blocked, not before it is sent.
    ASSERT_TRUE(device.waitForRequests("SEAA", 1, std::chrono::seconds(10)));
    client.Cancel();
    mover.join();
    // The blocked move returns with status 255 once cancelled.
    EXPECT_EQ(status.load(), 255);
    double az = 1.5;
    double el = 2.5;
    // Once cancelled, the client refuses later calls with the same status and leaves the output
    // arguments untouched, as the 1.5 check shows.
    EXPECT_EQ(client.GetApertureAngles(az, el), 255);
    EXPECT_EQ(az, 1.5);
    EXPECT_TRUE(device.requests("GEAA").empty()) << "a cancelled client sends nothing";
}

TEST(DeviceTest, TheSerialIsAskedOfTheDeviceAtItsAddress)
{
    // Two devices answer discovery; only the one asked is heard.
    SimulatedDevice first(deviceOn(6));
    // Both simulators run at once on neighbouring addresses.
    SimulatedDevice second(deviceOn(7));
    EXPECT_EQ(askSerial("127.32.1.7", 4365, 300), "STN7");
    EXPECT_EQ(askSerial("127.32.1.6", 4365, 300), "STN6");
}

TEST(DeviceTest, ARaisedStopEndsTheTestAbortedWithoutFigures)
{
    SimulatedDevice device(deviceOn(8));
    halvik::Vantor client("127.32.1.8");
    // Stop is raised before the run starts, so the test ends aborted before any move request
    // reaches the device.
    std::atomic<bool> stop{true};
    const TestResult r = runTest(client, plannedTest(accuracyTest), stop);
    EXPECT_FALSE(r.completed);
    EXPECT_TRUE(r.aborted);
    EXPECT_TRUE(r.measurements.empty());
    EXPECT_TRUE(device.requests("SEAA").empty());
}
