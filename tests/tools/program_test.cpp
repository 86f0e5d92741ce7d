/*
 * Runs the built vantorctl binary as a child process, the way a script would, and checks its exit
 * status, standard output and standard error. program() starts the binary with the display
 * variables removed, waits for it to finish and turns CRLF into LF so that expected strings use
 * plain line ends. The one test covers reading a position from a simulated device, a refused
 * argument, plotting a results file to a PNG of a chosen size, and the help text.
 */
#include "ctlfixture.h"

#include <halvik/paths/pathdata.h>

#include <QtCore/QProcess>
#include <QtGui/QImage>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using halvik::sim::SimulatedDevice;
using halvik::vantorctl::test::addressOf;
using halvik::vantorctl::test::CtlTest;
using halvik::vantorctl::test::deviceOn;
using ::testing::HasSubstr;

namespace {

// The result of one run of the binary; exit stays -1 when the process did not end normally, as
// program() maps it.
struct ProgramRun
{
    int exit = -1;
    std::string out;
    std::string err;
};

ProgramRun program(const QStringList& args)
{
    // EXPECT rather than ASSERT: gtest's fatal assertions return from the function and so only
    // work in void functions, and this one returns the run so the caller's checks still see its
    // output.
    QProcess process;
    // Plotting must not need a display: no platform is chosen for the program.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VANTORCTL_BINARY), args);
    EXPECT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    EXPECT_TRUE(process.waitForFinished(30000));
    // A console program's text output has the platform's line ends.
    const auto text = [](QByteArray bytes) { return bytes.replace("\r\n", "\n").toStdString(); };
    // The exit code means something only after a normal exit; a crash or kill gives -1.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            text(process.readAllStandardOutput()), text(process.readAllStandardError())};
}

} // namespace

class Program : public CtlTest
{};

// The real program, as a script would run it.
TEST_F(Program, DrivesADeviceAndPlotsWithoutADisplay)
{
    SimulatedDevice device(deviceOn(40));
    auto r = program({"get", QString::fromStdString(addressOf(40))});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "Error 0x00: No Error.\n0 0\n");

    r = program({"move", QString::fromStdString(addressOf(40)), "1", "-400"});
    EXPECT_EQ(r.exit, 64);
    EXPECT_THAT(r.err, HasSubstr("EL must be a number"));

    // A file written from an empty row list must still plot to an image of exactly the requested
    // 400x300 size.
    ASSERT_TRUE(halvik::paths::writeResultsFile(workDir.filePath("run.csv"), {}));
    r = program({"plot", workDir.filePath("run.csv"), "-o", workDir.filePath("run.png"), "--size",
                 "400x300"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(QImage(workDir.filePath("run.png")).size(), QSize(400, 300));

    r = program({"--help"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_THAT(r.out, HasSubstr("Exit status:"));
}
