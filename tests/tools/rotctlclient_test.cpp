/*
 * Checks that Hamlib's rotctl client can drive a simulated device through the vantorctl rotctld
 * bridge. The test starts the bridge on port 0 and reads the real port from its startup message.
 * It then runs one rotctl process per command set against that port, checking positions, azimuth
 * wrapping, limits enforced by rotctl, and park and stop, through the requests the device saw.
 * Finally it terminates the bridge, which must exit with status 0 and report that it is stopping.
 */
#include "ctlfixture.h"

#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using halvik::sim::SimulatedDevice;
using halvik::vantorctl::test::addressOf;
using halvik::vantorctl::test::deviceOn;
using ::testing::HasSubstr;

namespace {

// findExecutable gives an empty string when rotctl is not on the PATH, which the test turns into a
// failure.
std::string rotctlProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("rotctl")).toStdString();
}

struct RotctlRun
{
    int exit = -1;
    std::string out;
};

// Each call is a separate rotctl process with its own connection to the bridge; commands follow
// the -m, -r options.
RotctlRun rotctl(std::uint16_t port, const QStringList& commands)
{
    QProcess process;
    process.start(QString::fromStdString(rotctlProgram()),
                  QStringList{"-m", "2", "-r", QStringLiteral("127.0.0.1:%1").arg(port)} +
                      commands);
    EXPECT_TRUE(process.waitForFinished(20000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString()};
}

// Hamlib's own network client drives the device through the vantorctl program.
TEST(RotctlClient, DrivesASimulatedVantorThroughTheProgram)
{
#ifdef _WIN32
    GTEST_SKIP() << "Hamlib's rotctl is a Linux program here";
#endif
    ASSERT_FALSE(rotctlProgram().empty()) << "rotctl not found: scripts/setup installs it";
    SimulatedDevice device(deviceOn(65));

    QProcess bridge;
    // Merged channels let the bridge's stderr messages, including the listening line, be read
    // through readAll.
    bridge.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system pick a free port, so the real one has to be parsed from the bridge's
    // output.
    bridge.start(QStringLiteral(VANTORCTL_BINARY),
                 {"rotctld", QString::fromStdString(addressOf(65)), "--listen", "127.0.0.1:0"});
    ASSERT_TRUE(bridge.waitForStarted(10000));
    QString stderrText;
    const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QRegularExpressionMatch match;
    // Output can come in pieces, so it is gathered until the regular expression matches or 10 s
    // pass without new data.
    while (!(match = listening.match(stderrText)).hasMatch() && bridge.waitForReadyRead(10000)) {
        stderrText += QString::fromLocal8Bit(bridge.readAll());
    }
    ASSERT_TRUE(match.hasMatch()) << stderrText.toStdString();
    const auto port = static_cast<std::uint16_t>(match.captured(1).toUInt());

    auto r = rotctl(port, {"P", "100", "20"});
    EXPECT_EQ(r.exit, 0) << r.out;
    // Waits at most 100 x 20 ms = 2 s for the simulated move to end before the position is read.
    for (int i = 0; i < 100 && device.moving(); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    r = rotctl(port, {"p"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "100.00\n20.00\n");

    // A tracker that counts azimuth from -180.
    r = rotctl(port, {"P", "-90.5", "-10"});
    EXPECT_EQ(r.exit, 0) << r.out;
    // -90.5 + 360 = 269.5: the negative azimuth arrives at the device shifted into its 0-based
    // range.
    EXPECT_NEAR(device.targetAngles().azimuth, 269.5, 0.005);

    // Refused by rotctl itself from the limits the bridge announced: nothing reaches the device.
    device.clearRequests();
    r = rotctl(port, {"P", "10", "50"});
    EXPECT_NE(r.exit, 0);
    EXPECT_TRUE(device.requests("TRAA").empty());

    // Since clearRequests, the counts cover only this pair of commands and the refused move, which
    // sent nothing.
    r = rotctl(port, {"K", "S"});
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_EQ(device.requests("HOME").size(), 1u);
    EXPECT_EQ(device.requests("TRAA").size(), 1u);

    // On Unix QProcess::terminate sends SIGTERM; the bridge must take it as a normal shutdown with
    // status 0.
    bridge.terminate();
    ASSERT_TRUE(bridge.waitForFinished(10000));
    EXPECT_EQ(bridge.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(bridge.exitCode(), 0);
    stderrText += QString::fromLocal8Bit(bridge.readAll());
    EXPECT_THAT(stderrText.toStdString(), HasSubstr("stopping"));
}

} // namespace
