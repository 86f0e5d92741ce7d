/*
 * Runs vantorctl in-process through the fixture's vantorctl() and checks its exit status, stdout
 * and stderr against simulated devices. Pointing tests each start a SimulatedDevice on their own
 * 127.0.7.n address from deviceOn(n), then inspect the device's angles, acceleration and recorded
 * requests after each command. Usage errors are table-driven and must leave a listening device
 * without any request. Discovery and set-ip tests start a whole Simulator on a free port and send
 * to the loopback broadcast address instead. The help test pins the command list, the exit
 * statuses and the shape of the --version line.
 */
#include "ctlfixture.h"

#include <halvik/simulator.h>
#include <halvik/vantorctl/exitstatus.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <regex>

using namespace std::chrono_literals;
using halvik::sim::SimulatedDevice;
using halvik::sim::Simulator;
using halvik::sim::SimulatorOptions;
using halvik::vantorctl::test::addressOf;
using halvik::vantorctl::test::deviceOn;
using halvik::vantorctl::test::vantorctl;
using ::testing::HasSubstr;
using SteadyClock = std::chrono::steady_clock;
namespace exitstatus = halvik::vantorctl::exitstatus;

namespace {

// Every successful device command begins stdout with this line, and get prints its angles after
// it.
const std::string noError = "Error 0x00: No Error.\n";
// Has no trailing newline, so the tests that compare a whole stdout add the "\n" themselves.
const std::string timeoutText = "Error 0xfe: Timeout when attempting to communicate with vantor.";

} // namespace

TEST(PointingCommands, MoveGetHomeAndAccelDriveTheDevice)
{
    const std::string address = addressOf(10);
    SimulatedDevice device(deviceOn(10));

    auto r = vantorctl({"move", address, "120.5", "-10", "--set", "--speed", "20"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, noError);
    // deviceOn sets readbackNoise to 0.0, which lets the angles be compared to within 1e-9.
    EXPECT_NEAR(device.currentAngles().azimuth, 120.5, 1e-9) << "--set is answered once there";
    EXPECT_NEAR(device.currentAngles().elevation, -10.0, 1e-9);

    r = vantorctl({"get", address});
    EXPECT_EQ(r.exit, 0) << r.err;
    // The angles are printed without trailing zeros, so -10 appears as "-10" and not "-10.0".
    EXPECT_EQ(r.out, noError + "120.5 -10\n");

    // Without --set a move is a TrackApertureAngles with the speed field times 360.
    r = vantorctl({"move", address, "0.29", "-5", "--speed=10"});
    EXPECT_EQ(r.exit, 0) << r.err;
    // The ASSERT stops the test before [0] is read when no TRAA request arrived.
    ASSERT_EQ(device.requests("TRAA").size(), 1u);
    // The length 12 is passed explicitly because the literal holds a zero byte, and a plain char*
    // constructor would stop there. The whole request is compared byte for byte.
    EXPECT_EQ(device.requests("TRAA")[0].bytes, std::string("VNTRAA\x00\x1c\xfe\x0c\x0e\x10", 12));

    r = vantorctl({"home", address});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, noError);
    EXPECT_EQ(device.requests("HOME").size(), 1u);

    r = vantorctl({"accel", address, "5000"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(device.acceleration(), 5000.0);
}

TEST(PointingCommands, DeviceErrorIsTheExitStatus)
{
    // With requireHome set, the device refuses a move until it has been homed, and none is sent
    // here.
    auto options = deviceOn(12);
    options.requireHome = true;
    SimulatedDevice device(options);
    const auto r = vantorctl({"move", addressOf(12), "10", "10"});
    // The exit status is the device's error code, the 0x04 of the printed line.
    EXPECT_EQ(r.exit, 4);
    EXPECT_EQ(r.out, "Error 0x04: Not Homed\n");
}

TEST(PointingCommands, NoDeviceTimesOutNeverEarly)
{
    // Nothing listens on 127.0.7.11.
    const auto before = SteadyClock::now();
    // --stats may follow the address. The StatsGiveTheRoundTripOfEachOperation test puts it before
    // the command instead.
    const auto r = vantorctl({"get", addressOf(11), "--stats"});
    const auto elapsed = SteadyClock::now() - before;
    // 254 is the 0xfe of timeoutText, consistent with the device-error-as-exit-status rule.
    EXPECT_EQ(r.exit, 254);
    EXPECT_EQ(r.out, timeoutText + "\n");
    // The lower bound checks that the time-out is not cut short. The upper bound only catches a
    // hang, with room for a slow machine.
    EXPECT_GE(elapsed, 500ms);
    EXPECT_LT(elapsed, 10s);
    // The time-out is counted and is not a round trip.
    EXPECT_THAT(r.err, ::testing::ContainsRegex(R"(stats: GetApertureAngles +1 +- +- +- +1 +0)"));
}

TEST(PointingCommands, StatsGiveTheRoundTripOfEachOperation)
{
    SimulatedDevice device(deviceOn(13));
    // Here the global --stats comes before the command. The other stats tests give it after the
    // arguments.
    const auto r = vantorctl({"--stats", "move", addressOf(13), "10", "5", "--set"});
    EXPECT_EQ(r.exit, 0) << r.err;
    // A move of 10 degrees at 1000 deg/s takes tens of milliseconds, all inside the round trip.
    std::smatch m;
    // The three captured fields are round-trip times in ms. The two trailing zeros are the fields
    // that the time-out test at 89 shows as "1 0".
    const std::regex line(R"(stats: SetApertureAngles +1 +([0-9.]+) +([0-9.]+) +([0-9.]+) +0 +0)");
    ASSERT_TRUE(std::regex_search(r.err, m, line)) << r.err;
    // A 10 degree move at 1000 deg/s needs about 10 ms, which stays well above this 5 ms floor.
    EXPECT_GE(std::stod(m[1]), 5.0);
    // The first and third captured fields must be equal, because with a single sample every
    // percentile collapses to that one value.
    EXPECT_EQ(m[1], m[3]) << "one transaction: p50 is the max";
    EXPECT_THAT(r.err, ::testing::ContainsRegex(R"(stats: all +1 )"));
    EXPECT_THAT(r.err, HasSubstr("p50 ms"));
}

// One row of the usage table. message only has to appear somewhere in stderr, not match it whole.
struct UsageCase
{
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

// The TEST_P below runs once for each UsageCase listed in the INSTANTIATE_TEST_SUITE_P.
class UsageErrors : public ::testing::TestWithParam<UsageCase>
{};

TEST_P(UsageErrors, GiveTheUsageStatusAndSendNothing)
{
    // A device that would answer, to show that nothing reached it.
    SimulatedDevice device(deviceOn(14));
    // Clearing the requests first means that the emptiness check at the end can only fail because
    // of this run.
    device.clearRequests();
    const auto r = vantorctl(GetParam().args);
    // A usage error writes nothing to stdout, only the message and the usage text to stderr.
    EXPECT_EQ(r.exit, exitstatus::Usage);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    EXPECT_THAT(r.err, HasSubstr("Usage: vantorctl"));
    EXPECT_TRUE(device.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "no command given"},
        UsageCase{"UnknownCommand", {"point", "127.0.7.14"}, "unknown command point"},
        UsageCase{"BadAddress", {"get", "127.0.7"}, "ADDR must be a dotted IPv4 address"},
        UsageCase{"HostName", {"home", "localhost"}, "ADDR must be a dotted IPv4 address"},
        UsageCase{"MissingAngle", {"move", "127.0.7.14", "10"}, "expects ADDR AZ EL, got 2"},
        UsageCase{"AngleNotANumber", {"move", "127.0.7.14", "1O", "5"}, "AZ must be a number"},
        UsageCase{"DecimalComma", {"move", "127.0.7.14", "10,5", "5"}, "AZ must be a number"},
        // 182.05 would travel as speed field 2 (modulo 65536); 700 degrees would wrap too.
        UsageCase{"SpeedBeyondTheWire",
                  {"move", "127.0.7.14", "1", "1", "--speed", "182.05"},
                  "--speed must be a number from 0.01 to 182.04"},
        UsageCase{"AzimuthBeyondTheWire", {"move", "127.0.7.14", "700", "1"}, "AZ must be"},
        UsageCase{"UnknownOption", {"get", "127.0.7.14", "--speed", "3"}, "unknown option"},
        UsageCase{"OptionWithoutValue",
                  {"move", "127.0.7.14", "1", "1", "--speed"},
                  "--speed needs a value"},
        UsageCase{"StatsOnPlot", {"--stats", "plot", "r.csv", "-o", "r.png"}, "--stats applies"},
        UsageCase{"InvalidNewAddress",
                  {"set-ip", "VNT0001", "127.0.7"},
                  "NEWADDR must be a dotted IPv4 address"},
        UsageCase{"NewAddressWithFiveParts",
                  {"set-ip", "VNT0001", "127.0.7.1.2"},
                  "NEWADDR must be a dotted IPv4 address"},
        UsageCase{"PlotWithoutOutput", {"plot", "r.csv"}, "-o FILE.svg or -o FILE.png"},
        UsageCase{"PlotToPdf", {"plot", "r.csv", "-o", "r.pdf"}, "must end in .svg or .png"},
        UsageCase{"ListenWithoutPort",
                  {"rotctld", "127.0.7.14", "--listen", "127.0.0.1"},
                  "--listen must be HOST:PORT"},
        UsageCase{"ListenOnAHostName",
                  {"rotctld", "127.0.7.14", "--listen", "localhost:4533"},
                  "--listen must be HOST:PORT"},
        UsageCase{"ListenPortBeyondTcp",
                  {"rotctld", "127.0.7.14", "--listen", "127.0.0.1:65536"},
                  "--listen must be HOST:PORT"},
        UsageCase{"AzimuthLimitsCrossed",
                  {"rotctld", "127.0.7.14", "--az-min", "200", "--az-max", "100"},
                  "--az-min must be below --az-max"},
        UsageCase{"ElevationLimitBeyondTheWire",
                  {"rotctld", "127.0.7.14", "--el-min=-400"},
                  "--el-min must be a number from -327.68 to 327.67"},
        UsageCase{"AzimuthLimitBeyondTheCircle",
                  {"rotctld", "127.0.7.14", "--az-max", "450"},
                  "--az-max must be a number from 0 to 360"},
        UsageCase{"StepWithoutAxis",
                  {"step", "127.0.7.14", "--from", "10", "--to", "20"},
                  "--axis az or --axis el is required"},
        UsageCase{"StepOnAThirdAxis",
                  {"step", "127.0.7.14", "--axis", "roll", "--from", "10", "--to", "20"},
                  "--axis must be az or el"},
        UsageCase{"StepWithoutTarget",
                  {"step", "127.0.7.14", "--axis", "az", "--from", "10"},
                  "--to DEG is required"},
        // Within the azimuth field, beyond the elevation's.
        UsageCase{"StepBeyondTheAxisField",
                  {"step", "127.0.7.14", "--axis", "el", "--from", "10", "--to", "400"},
                  "--to must be an elevation from -327.68 to 327.67"},
        UsageCase{
            "HoldBeyondTheOtherField",
            {"step", "127.0.7.14", "--axis", "el", "--from", "1", "--to", "2", "--hold", "-1"},
            "--hold must be an azimuth from 0 to 655.35"},
        UsageCase{"StepWithinTheTolerance",
                  {"step", "127.0.7.14", "--axis", "az", "--from", "10", "--to", "10.04"},
                  "must be larger than the tolerance"},
        UsageCase{
            "StepForNoTime",
            {"step", "127.0.7.14", "--axis", "az", "--from", "1", "--to", "2", "--duration", "0"},
            "--duration must be a number from 1 to 600000"},
        UsageCase{"TrackWithoutRate",
                  {"track", "127.0.7.14", "--axis", "az", "--from", "10", "--to", "20"},
                  "--rate DEG_PER_S is required"},
        UsageCase{
            "TrackShorterThanASecond",
            {"track", "127.0.7.14", "--axis", "az", "--from", "10", "--to", "20", "--rate", "10"},
            "the ramp lasts 1.000 s"},
        UsageCase{"TrackAtNoCommandRate",
                  {"track", "127.0.7.14", "--axis", "az", "--from", "10", "--to", "20", "--rate",
                   "1", "--hz", "0"},
                  "--hz must be a number from 0.1 to 1000"}),
    [](const auto& info) { return std::string(info.param.name); });

// The trailing spaces in "64 " and the other statuses keep a status from matching inside a longer
// number.
TEST(Help, ListsEveryCommandAndTheExitStatuses)
{
    const auto r = vantorctl({"--help"});
    EXPECT_EQ(r.exit, 0);
    for (const char* text : {"discover",
                             "get ADDR",
                             "home ADDR",
                             "move ADDR AZ EL",
                             "accel ADDR A",
                             "set-ip SERIAL NEWADDR",
                             "run-path ADDR FILE.csv",
                             "plot RESULTS.csv",
                             "rotctld ADDR",
                             "stats RESULTS.csv",
                             "make-path PATTERN",
                             "step ADDR",
                             "track ADDR",
                             "--stats",
                             "Exit status:",
                             "64 ",
                             "66 ",
                             "69 ",
                             "73 ",
                             "253 ",
                             "254 "}) {
        EXPECT_THAT(r.out, HasSubstr(text));
    }
    // --help after a command prints the same text as on its own.
    EXPECT_EQ(vantorctl({"move", "--help"}).out, r.out);
    const std::string version = vantorctl({"--version"}).out;
    // rfind with position 0 checks only whether the output starts with "vantorctl ".
    EXPECT_EQ(version.rfind("vantorctl ", 0), 0u) << version;
    // Position 10 is the length of "vantorctl ". Every character from there must be a digit or a
    // dot, and the first one that is not must be the final newline.
    EXPECT_EQ(version.find_first_not_of("0123456789.", 10), version.size() - 1) << version;
    EXPECT_EQ(version.back(), '\n');
}

// --- discover and set-ip, on a free port of the loopback broadcast ---------------------------

class Discovery : public ::testing::Test
{
protected:
    // Port 0 is passed to the Simulator, and the port it actually uses is read back afterwards.
    // Tests pass their own address range so that each starts devices on distinct addresses.
    void startDevices(int count, const std::string& firstAddress)
    {
        SimulatorOptions options;
        options.devices = count;
        options.firstAddress = firstAddress;
        options.port = 0;
        options.readbackNoise = 0.0;
        simulator = std::make_unique<Simulator>(options);
        port = std::to_string(simulator->port());
    }
    // args is taken by value so the caller's list can be extended. The broadcast address and the
    // fixture's port are appended after the command's own arguments.
    std::vector<std::string> broadcast(std::vector<std::string> args) const
    {
        for (const char* a : {"--broadcast", "127.255.255.255", "--port"}) {
            args.emplace_back(a);
        }
        args.push_back(port);
        return args;
    }

    // Stays empty in NoDeviceIsItsOwnExitStatus, which only needs a port with no listener.
    std::unique_ptr<Simulator> simulator;
    std::string port;
};

TEST_F(Discovery, ListsEveryDeviceAsATableOrAsJson)
{
    startDevices(2, "127.0.7.100");
    // The 400 ms window is the time allowed for both simulated devices to answer.
    auto r = vantorctl(broadcast({"discover", "--timeout", "400"}));
    EXPECT_EQ(r.exit, 0) << r.err;
    // Devices are numbered from VNT0001, and their addresses count up from firstAddress, so the
    // second is .101.
    EXPECT_EQ(r.out, "SERIAL   IP\n"
                     "VNT0001  127.0.7.100\n"
                     "VNT0002  127.0.7.101\n");

    r = vantorctl(broadcast({"discover", "--timeout", "400", "--json"}));
    EXPECT_EQ(r.exit, 0) << r.err;
    QJsonParseError error;
    // The parse error is checked before json.array() is used. Otherwise an unparsable output would
    // pass as an empty array and fail later with a less helpful message.
    const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out;
    const QJsonArray devices = json.array();
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0].toObject()["serial"].toString(), "VNT0001");
    EXPECT_EQ(devices[0].toObject()["ip"].toString(), "127.0.7.100");
    EXPECT_EQ(devices[1].toObject()["ip"].toString(), "127.0.7.101");
}

TEST_F(Discovery, NoDeviceIsItsOwnExitStatus)
{
    // A free port with no Simulator started, so the broadcast gets no answer.
    port = std::to_string(Simulator::freeUdpPort());
    const auto before = SteadyClock::now();
    const auto r = vantorctl(broadcast({"discover", "--timeout", "300", "--json"}));
    // With no answer, discover still waits out the full --timeout before it reports.
    EXPECT_GE(SteadyClock::now() - before, 300ms) << "the whole window is waited for";
    EXPECT_EQ(r.exit, exitstatus::NoDevice);
    // Even with no device found, --json prints an empty array on stdout, while the explanation
    // goes to stderr.
    EXPECT_EQ(r.out, "[]\n");
    EXPECT_THAT(r.err, HasSubstr("no Vantor answered on 127.255.255.255:" + port));
}

TEST_F(Discovery, SetIpMovesTheDeviceToItsNewAddress)
{
    startDevices(1, "127.0.7.110");
    const auto r = vantorctl(broadcast({"set-ip", "VNT0001", "127.0.7.111", "--stats"}));
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, noError);
    // The simulator's own record of the device shows the address change took effect, not just that
    // the command printed success.
    EXPECT_EQ(simulator->device(0).address(), "127.0.7.111");
    EXPECT_THAT(r.err, ::testing::ContainsRegex(R"(stats: SetVantorIP +1 )"));
}

TEST_F(Discovery, SetIpOfAnUnknownSerialTimesOut)
{
    startDevices(1, "127.0.7.112");
    const auto r = vantorctl(broadcast({"set-ip", "NOSUCH", "127.0.7.113"}));
    // An unknown serial gets no reply, so set-ip ends in the same timeout status and text as an
    // unreachable device.
    EXPECT_EQ(r.exit, 254);
    EXPECT_EQ(r.out, timeoutText + "\n");
    EXPECT_THAT(r.err, HasSubstr("run discover"));
    // The device keeps its starting address.
    EXPECT_EQ(simulator->device(0).address(), "127.0.7.112");
}
