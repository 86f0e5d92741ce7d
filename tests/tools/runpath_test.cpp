/*
 * Runs vantorctl's run-path command against simulated devices and checks the results file, the
 * timing log on standard output, the messages on standard error, the exit status and the exact
 * requests each device received. The first test runs one path both from the command line and from
 * Quorvel's main window and requires matching files and logs. The other tests cover rows without
 * cells and dwell times, a missing device, device errors during the run, an unwritable results
 * file, a missing path file and rows whose values do not fit the device's fields. logShape and
 * expectedShape reduce a log to its number-free form, so that runs with different timings compare
 * equal.
 */
#include "ctlfixture.h"

#include <halvik/quorvel/mainwindow.h>
#include <halvik/results/resultsfile.h>
#include <halvik/vantorctl/exitstatus.h>

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDoubleSpinBox>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <regex>

using namespace std::chrono_literals;
using halvik::sim::SimulatedDevice;
using halvik::vantorctl::test::addressOf;
using halvik::vantorctl::test::CtlTest;
using halvik::vantorctl::test::deviceOn;
using halvik::vantorctl::test::readFile;
using halvik::vantorctl::test::vantorctl;
using ::testing::HasSubstr;
namespace exitstatus = halvik::vantorctl::exitstatus;

namespace {

// Adjacent literals: VANTORCTL_FIXTURES has to expand to a string literal for this to compile.
const std::string fixturePath = VANTORCTL_FIXTURES "/path.csv";

// The six log lines of one row, already in the shape logShape gives them; "(Nms)" keeps its ms
// because only the number is replaced.
const char* const iterationLines[] = {
    "N ms: Iteration started",
    "N ms: Before getting position",
    "N ms: After getting position using GetApertureAngles",
    "N ms: Before moving to next target",
    "N ms: After moving to next target",
    "N ms: Iteration finished (Nms)",
};

/// The log with every number replaced by N, so that two runs can be compared line by line.
std::vector<std::string> logShape(const std::vector<std::string>& lines)
{
    // An optional minus, digits, an optional fraction and an exponent with a sign; e.g. "12 ms:
    // Iteration finished (3.5ms)" becomes "N ms: Iteration finished (Nms)".
    static const std::regex number(R"(-?[0-9]+(\.[0-9]+)?(e[-+][0-9]+)?)");
    std::vector<std::string> shape;
    for (const std::string& line : lines) {
        shape.push_back(std::regex_replace(line, number, "N"));
    }
    return shape;
}

// One block of the six iteration lines per row, then the final error line; 5 rows give 31 lines.
std::vector<std::string> expectedShape(std::size_t rows)
{
    std::vector<std::string> shape;
    for (std::size_t i = 0; i < rows; ++i) {
        shape.insert(shape.end(), std::begin(iterationLines), std::end(iterationLines));
    }
    shape.emplace_back("Current error: N");
    return shape;
}

using halvik::test::StreamCapture;

// A failed read fails the test but still returns the vector as readResultsFile left it, so the
// callers' size checks report the rest.
std::vector<halvik::paths::PathRow> readResults(const QString& path)
{
    std::vector<halvik::paths::PathRow> rows;
    QString error;
    EXPECT_TRUE(halvik::results::readResultsFile(path, rows, &error)) << error.toStdString();
    return rows;
}

} // namespace

class RunPath : public CtlTest
{};

TEST_F(RunPath, WritesTheResultsFileAndLogOfQuorvelForTheSamePath)
{
    // The same path, once from the command line and once from Quorvel's window, each against
    // its own device. SetApertureAngles is answered once the device is there, so both record
    // the same positions whatever the waits.
    SimulatedDevice cliDevice(deviceOn(20));
    SimulatedDevice windowDevice(deviceOn(21));
    // Built from --accel 20000, --speed 20 and --delay 20; the other tests' a10000_s10_d1ms.csv
    // has acceleration 10000 and speed 10 with --delay 1.
    const QString resultsName = "a20000_s20_d20ms.csv";

    // The results file lands in the current directory, so each run gets its own directory and the
    // two files of the same name stay apart.
    QDir::setCurrent(workDir.filePath("."));
    ASSERT_TRUE(QDir().mkpath("cli") && QDir().mkpath("window"));
    QDir::setCurrent(workDir.filePath("cli"));
    // --set is the counterpart of the window's setApertureAnglesRadioButton, clicked below.
    const auto cli = vantorctl({"run-path", addressOf(20), fixturePath, "--set", "--speed", "20",
                                "--accel", "20000", "--delay", "20", "--delay2", "10"});
    EXPECT_EQ(cli.exit, 0) << cli.err;
    EXPECT_EQ(cli.err, "");

    QDir::setCurrent(workDir.filePath("window"));
    std::vector<std::string> windowLog;
    {
        // The window lives in this block, and the captured lines are taken before the block ends.
        halvik::quorvel::MainWindow window({"quorvel", QString::fromStdString(addressOf(21))});
        window.show();
        ASSERT_TRUE(window.loadPathFile(QString::fromStdString(fixturePath)));
        // ASSERT_NE in a lambda only leaves the lambda: a missing box fails the test, but the run
        // goes on with that box's default.
        const auto spin = [&](const char* name, double value) {
            auto* box = window.findChild<QDoubleSpinBox*>(name);
            ASSERT_NE(box, nullptr) << name;
            box->setValue(value);
        };
        spin("speedDoubleSpinBox", 20);
        spin("accelerationDoubleSpinBox", 20000);
        spin("delayDoubleSpinBox", 20);
        spin("delay2DoubleSpinBox", 10);
        window.findChild<QAbstractButton*>("setApertureAnglesRadioButton")->click();
        StreamCapture out(std::cout);
        window.findChild<QAbstractButton*>("executePathPushButton")->click();
        // The click returns before the run ends; qWaitFor keeps the event loop going for up to 30
        // s until pathRunning() is false.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.pathRunning(); }, 30000));
        windowLog = out.lines();
    }

    const QString cliFile = workDir.filePath("cli/" + resultsName);
    const QString windowFile = workDir.filePath("window/" + resultsName);
    ASSERT_TRUE(QFile::exists(cliFile));
    ASSERT_TRUE(QFile::exists(windowFile));
    const QList<QByteArray> cliLines = readFile(cliFile).split('\n');
    const QList<QByteArray> windowLines = readFile(windowFile).split('\n');
    // 7 pieces: the header, five rows and the empty piece that follows the last line end.
    ASSERT_EQ(cliLines.size(), 7) << "header, five rows, empty after the last line end";
    ASSERT_EQ(cliLines.size(), windowLines.size());
    EXPECT_EQ(cliLines[0], windowLines[0]);

    const auto cliRows = readResults(cliFile);
    const auto windowRows = readResults(windowFile);
    ASSERT_EQ(cliRows.size(), 5u);
    ASSERT_EQ(cliRows.size(), windowRows.size());
    for (std::size_t r = 0; r < cliRows.size(); ++r) {
        for (int c = 0; c < halvik::paths::PathColumnCount; ++c) {
            const auto& a = cliRows[r].cells[c];
            const auto& b = windowRows[r].cells[c];
            ASSERT_EQ(a.present, b.present) << "row " << r << " column " << c;
            // Columns before ActualAz come from the path file and must match as text; the readings
            // are compared as numbers within 0.02.
            if (c < halvik::paths::ActualAz) {
                EXPECT_EQ(a.text, b.text) << "row " << r << " column " << c;
            } else {
                EXPECT_NEAR(a.text.toDouble(), b.text.toDouble(), 0.02)
                    << "row " << r << " column " << c;
            }
        }
    }
    // The path file's rules: the missing cells of the two-field line, the dwell of 1.5 read
    // as 0, the fields after the fourth dropped.
    EXPECT_EQ(cliLines[2], "\"60\",\"-5\",\"\",\"\",\"60\",\"-5\"");
    EXPECT_EQ(cliLines[4], "\"120.5\",\"-10\",\"20\",\"0\",\"120.5\",\"-10\"");

    const auto cliLog = cli.outLines();
    EXPECT_EQ(logShape(cliLog), expectedShape(5));
    EXPECT_EQ(logShape(cliLog), logShape(windowLog));
    ASSERT_FALSE(cliLog.empty());
    ASSERT_FALSE(windowLog.empty());
    // Both runs must end with no error left.
    EXPECT_EQ(cliLog.back(), "Current error: 0");
    EXPECT_EQ(windowLog.back(), "Current error: 0");
    // The acceleration the device holds is the one given with --accel.
    EXPECT_EQ(cliDevice.acceleration(), 20000.0);
}

TEST_F(RunPath, RowsWithoutCellsUseTheOptionsAndADwellReplacesBothWaits)
{
    SimulatedDevice device(deviceOn(22));
    QFile path(workDir.filePath("path.csv"));
    ASSERT_TRUE(path.open(QIODevice::WriteOnly));
    // The first row has only azimuth and elevation; the second adds speed 10 and a dwell of 150
    // ms.
    path.write("20,5\n40,-5,10,150\n");
    path.close();

    const auto r = vantorctl({"run-path", addressOf(22), path.fileName().toStdString(), "--speed",
                              "5", "--delay", "50", "--delay2", "250", "--stats"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(logShape(r.outLines()), expectedShape(2));

    // Tracking by default; the first row takes --speed (5 x 360 = 0x0708), the second its own.
    const auto seac = device.requests("SEAC");
    const auto geaa = device.requests("GEAA");
    const auto traa = device.requests("TRAA");
    ASSERT_EQ(seac.size(), 1u);
    ASSERT_EQ(geaa.size(), 3u) << "one per row, and the final position";
    ASSERT_EQ(traa.size(), 2u);
    EXPECT_EQ(device.requests("SEAA").size(), 0u);
    // 0x00002710 = 10000, the acceleration used when --accel is not given, as the results file
    // name a10000 also shows.
    EXPECT_EQ(seac[0].bytes, std::string("VNSEAC\x00\x00\x27\x10", 10));
    // Azimuth 0x07d0 = 2000 = 20 x 100, elevation 0x01f4 = 500 = 5 x 100, speed 0x0708 = 1800 = 5
    // x 360.
    EXPECT_EQ(traa[0].bytes, std::string("VNTRAA\x07\xd0\x01\xf4\x07\x08", 12));
    // 0x0fa0 = 4000 = 40 x 100; 0xfe0c is -500 as a signed 16-bit value, so -5 x 100; 0x0e10 =
    // 3600 = the row's own speed 10 x 360.
    EXPECT_EQ(traa[1].bytes, std::string("VNTRAA\x0f\xa0\xfe\x0c\x0e\x10", 12));

    // The waits, seen by the device: --delay before each reading, --delay2 before each command,
    // and a dwell time in place of both.
    EXPECT_GE(geaa[0].when - seac[0].when, 50ms);
    EXPECT_GE(traa[0].when - geaa[0].when, 250ms);
    // For the second row its dwell of 150 ms takes the place of both the 50 ms and the 250 ms
    // waits.
    EXPECT_GE(geaa[1].when - traa[0].when, 150ms);
    EXPECT_GE(traa[1].when - geaa[1].when, 150ms);

    // Default acceleration 10000, --speed 5 and --delay 50 give the file name.
    const QByteArray results = readFile(workDir.filePath("a10000_s5_d50ms.csv"));
    EXPECT_TRUE(results.startsWith("\"SetPointAz\",\"SetPointEl\",\"SetPointSpeed\","
                                   "\"SetDwellTime(ms)\",\"ActualAz\",\"ActualEl\"\n"
                                   "\"20\",\"5\",\"\",\"\",\"20\",\"5\"\n"))
        << results.toStdString();
    // All 6 = 1 SEAC + 3 GEAA + 2 TRAA, the counts asserted above.
    EXPECT_THAT(r.err, ::testing::ContainsRegex(R"(stats: TrackApertureAngles +2 )"));
    EXPECT_THAT(r.err, ::testing::ContainsRegex(R"(stats: all +6 )"));
}

TEST_F(RunPath, NoDeviceStopsBeforeTheRunAndWritesNothing)
{
    const auto r = vantorctl({"run-path", addressOf(23), fixturePath});
    // 254 is 0xfe, the code of the SetAcceleration error, so the failing call's error code becomes
    // the exit status.
    EXPECT_EQ(r.exit, 254);
    EXPECT_EQ(r.out, "") << "no timing log without a run";
    EXPECT_THAT(r.err, HasSubstr("SetAcceleration: Error 0xfe"));
    // The run stops before anything is written, so not even the results file is created.
    EXPECT_TRUE(QDir(workDir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(RunPath, DeviceErrorInTheRunIsTheExitStatusAndTheResultsAreWritten)
{
    auto options = deviceOn(24);
    // With requireHome set the unhomed device refuses the moves with error 0x04, which becomes
    // exit status 4.
    options.requireHome = true;
    SimulatedDevice device(options);
    const auto r =
        vantorctl({"run-path", addressOf(24), fixturePath, "--delay", "1", "--delay2", "1"});
    EXPECT_EQ(r.exit, 4);
    // 12 = 1 SEAC + 5 TRAA + 6 GEAA (one per row and the final reading); the 5 failures are the
    // five moves.
    EXPECT_THAT(r.err, HasSubstr("5 of 12 transactions failed; the first: "
                                 "TrackApertureAngles: Error 0x04: Not Homed"));
    EXPECT_EQ(logShape(r.outLines()), expectedShape(5)) << "failures do not stop the run";
    // Failed moves still leave one results row each.
    EXPECT_EQ(readResults(workDir.filePath("a10000_s10_d1ms.csv")).size(), 5u);
}

TEST_F(RunPath, UnwritableResultsFileIsReportedAndTheErrorStillLogged)
{
    SimulatedDevice device(deviceOn(25));
    // A directory of the results file's name cannot be opened as a file, even by root.
    ASSERT_TRUE(QDir(workDir.path()).mkdir("a10000_s10_d1ms.csv"));
    const auto r = vantorctl({"run-path", addressOf(25), fixturePath, "--delay", "1"});
    EXPECT_EQ(r.exit, exitstatus::OutputFile);
    EXPECT_THAT(r.err, HasSubstr("cannot write a10000_s10_d1ms.csv"));
    ASSERT_FALSE(r.outLines().empty());
    // The timing log still ends with the error line after the write failure.
    EXPECT_THAT(r.outLines().back(), ::testing::StartsWith("Current error: "));
}

TEST_F(RunPath, MissingPathFileIsAnInputError)
{
    const auto r = vantorctl({"run-path", addressOf(26), inWorkDir("nosuch.csv")});
    EXPECT_EQ(r.exit, exitstatus::InputFile);
    EXPECT_THAT(r.err, HasSubstr("cannot read"));
}

TEST_F(RunPath, RowsTheFieldsCannotHoldAreNamedAndNotSentAndTheRestRuns)
{
    SimulatedDevice device(deviceOn(27));
    QFile path(workDir.filePath("path.csv"));
    ASSERT_TRUE(path.open(QIODevice::WriteOnly));
    // Lines 2-5, 8 and 9 would wrap (700 as 44.64), turn into -0.01 (inf), 17.96 (speed 200)
    // or 0 (nan, the header's words, any text): none of them may reach the device.
    path.write("10,5\n700,0\n20,inf\n30,5,200\nnan,4\n\n40,6\n"
               "SetPointAz,SetPointEl,SetPointSpeed,SetDwellTime(ms)\nabc,def\n");
    path.close();

    const auto r = vantorctl({"run-path", addressOf(27), path.fileName().toStdString(), "--delay",
                              "1", "--delay2", "1"});
    EXPECT_EQ(r.exit, exitstatus::RowsRefused) << r.err;
    const std::string file = path.fileName().toStdString();
    EXPECT_EQ(r.err, "vantorctl: run-path: " + file +
                         " line 2: not sent: azimuth 700 is outside 0 to 655.35\n"
                         "vantorctl: run-path: " +
                         file +
                         " line 3: not sent: elevation \"inf\" is not a number\n"
                         "vantorctl: run-path: " +
                         file +
                         " line 4: not sent: speed 200 is outside 0.01 to 182.04\n"
                         "vantorctl: run-path: " +
                         file +
                         " line 5: not sent: azimuth \"nan\" is not a number\n"
                         "vantorctl: run-path: " +
                         file +
                         " line 8: not sent: azimuth \"SetPointAz\" in the path file is not a "
                         "number\n"
                         "vantorctl: run-path: " +
                         file +
                         " line 9: not sent: azimuth \"abc\" in the path file is not a number\n"
                         "vantorctl: run-path: 6 of 8 rows not sent: their values do not fit "
                         "the device's fields\n");

    // The good rows, exactly: 10,5 and 40,6 at the default speed 10 (0x0e10).
    const auto traa = device.requests("TRAA");
    ASSERT_EQ(traa.size(), 2u);
    // 10,5 at speed 10: 0x03e8 = 1000, 0x01f4 = 500, 0x0e10 = 3600.
    EXPECT_EQ(traa[0].bytes, std::string("VNTRAA\x03\xe8\x01\xf4\x0e\x10", 12));
    // 40,6: 0x0fa0 = 4000, 0x0258 = 600.
    EXPECT_EQ(traa[1].bytes, std::string("VNTRAA\x0f\xa0\x02\x58\x0e\x10", 12));
    EXPECT_TRUE(device.requests("SEAA").empty());

    // Refused rows have no readings; a good row's reading is the one after its own command.
    const auto rows = readResults(workDir.filePath("a10000_s10_d1ms.csv"));
    ASSERT_EQ(rows.size(), 8u);
    for (const std::size_t refused : {1, 2, 3, 4, 6, 7}) {
        EXPECT_FALSE(rows[refused].has(halvik::paths::ActualAz)) << "row " << refused + 1;
        EXPECT_FALSE(rows[refused].has(halvik::paths::ActualEl)) << "row " << refused + 1;
    }
    EXPECT_TRUE(rows[0].has(halvik::paths::ActualAz));
    EXPECT_TRUE(rows[5].has(halvik::paths::ActualAz));

    // The timing log names each refused row; the error line is a number.
    const auto lines = r.outLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find(" not sent: ") != l.npos; }),
              6);
    // std::regex: gtest's own regular expressions on Windows have no brackets.
    const std::regex refusal(R"(^[0-9]+ ms: Row 2 not sent: azimuth 700 is outside 0 to 655\.35$)");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return std::regex_match(l, refusal); }));
    ASSERT_FALSE(lines.empty());
    // The error after the run is printed as a number, with whatever digits, sign or exponent it
    // needs.
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(Current error: [0-9.e+-]+)")))
        << lines.back();
}
