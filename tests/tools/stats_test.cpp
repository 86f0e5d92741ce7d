/*
 * Tests the vantorctl program's stats and make-path commands by running it through the fixture's
 * vantorctl helper and checking its exit status, standard output and standard error. Stats tests
 * write a results CSV into the work directory, run "stats --json", parse the reply with statsJson
 * and look up each figure by dotted path with at(); the table form is checked by substrings of the
 * same run. Pattern tests compare make-path output with exact text, then feed it back through
 * readPathFile so the reader must reproduce it cell for cell. One test starts the simulator as a
 * process and chains make-path, run-path and stats, each step reading the file the previous one
 * wrote.
 */
#include "ctlfixture.h"

#include <halvik/paths/pathdata.h>
#include <halvik/vantorctl/exitstatus.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using halvik::vantorctl::test::addressOf;
using halvik::vantorctl::test::CtlTest;
using halvik::vantorctl::test::vantorctl;
using ::testing::HasSubstr;

namespace {

// Binary mode writes "\n" as is, with no CRLF on Windows, and replaces any earlier file of that
// name; a failed write goes unreported.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

/// A JSON value by a dotted path such as "azimuth.bias" or "targets.0.count".
QJsonValue at(const QJsonObject& root, const std::string& path)
{
    QJsonValue value = root;
    // A part that parses as an integer is an array index, any other part an object key:
    // "targets.0.count" takes member "targets", element 0, then member "count". A missing step
    // yields an undefined value rather than failing here.
    for (const QString& part : QString::fromStdString(path).split('.')) {
        bool index = false;
        const int i = part.toInt(&index);
        value = index ? value.toArray().at(i) : value.toObject().value(part);
    }
    return value;
}

// Uses EXPECT rather than ASSERT, so a failed run or bad JSON still returns, with an empty object,
// and every later lookup fails on its own path.
QJsonObject statsJson(const std::string& results)
{
    const auto r = vantorctl({"stats", results, "--json"});
    EXPECT_EQ(r.exit, 0) << r.err;
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out;
    return document.object();
}

} // namespace

class Statistics : public CtlTest
{};

// Targets and actual positions chosen so that every figure can be worked out by hand: a row
// across 0/360, a row never read back, and the target 10,0 approached from below once and
// from above twice.
TEST_F(Statistics, OfAHandWorkedResultsFile)
{
    const std::string file = inWorkDir("run.csv");
    // Seven data rows; only the sixth, "20,0" with empty actuals, is left out, giving 6 read back
    // and 1 without actuals. The fifth row's 359.9 against 0.1 counts as an azimuth error of -0.2
    // in bias and RMS.
    writeText(file, "\"SetPointAz\",\"SetPointEl\",\"SetPointSpeed\",\"SetDwellTime(ms)\","
                    "\"ActualAz\",\"ActualEl\"\n"
                    "\"5\",\"-1\",\"\",\"\",\"5\",\"-1\"\n"
                    "\"10\",\"0\",\"\",\"\",\"10.2\",\"0.1\"\n"
                    "\"20\",\"0\",\"\",\"\",\"20.1\",\"-0.1\"\n"
                    "\"10\",\"0\",\"\",\"\",\"9.9\",\"0.1\"\n"
                    "\"0.1\",\"5\",\"\",\"\",\"359.9\",\"5.2\"\n"
                    "\"20\",\"0\",\"\",\"\",\"\",\"\"\n"
                    "\"10\",\"0\",\"\",\"\",\"10.1\",\"0\"\n");
    const QJsonObject json = statsJson(file);
    // Worked: azimuth bias is 0.1 / 6 = 0.016667; elevation errors 0, 0.1, -0.1, 0.1, 0.2, 0 give
    // bias 0.3 / 6 = 0.05 and sum 0.5. Repeatability at 10,0 is twice the sample deviation:
    // azimuth readings 10.2, 9.9 and 10.1 give 2 × 0.15275 = 0.3055.
    const std::vector<std::pair<const char*, double>> expected = {
        {"rowsReadBack", 6},
        {"rowsWithoutActuals", 1},
        // Azimuth errors 0, 0.2, 0.1, -0.1, -0.2 (359.9 for 0.1), 0.1.
        {"azimuth.bias", 0.016666667},
        {"azimuth.standardDeviation", 0.147196014},
        {"azimuth.rms", 0.135400640},
        {"azimuth.maxAbsolute", 0.2},
        {"azimuth.sum", 360.3}, // the results line's | |actual| - |target| | keeps 359.8
        {"elevation.bias", 0.05},
        {"elevation.standardDeviation", 0.104880885},
        {"elevation.rms", 0.108012345},
        {"elevation.maxAbsolute", 0.2},
        {"elevation.sum", 0.5},
        {"crossElevation.bias", 0.016793510},
        {"crossElevation.standardDeviation", 0.146972122},
        {"sky.mean", 0.148122111},
        {"sky.rms", 0.173052887},
        {"sky.p95", 0.282283316},
        {"sky.max", 0.282283316},
        // Only 10,0 was read back more than once.
        {"targets.0.azimuth", 10},
        {"targets.0.elevation", 0},
        {"targets.0.count", 3},
        {"targets.0.repeatabilityAzimuth", 0.305505046},
        {"targets.0.repeatabilityElevation", 0.115470054},
        {"targets.0.reversalAzimuth", -0.2}, // mean(-0.1, 0.1) - 0.2
    };
    for (const auto& [path, value] : expected) {
        // The default of -1e9 makes a missing or non-numeric figure fail the comparison instead of
        // reading as 0.
        EXPECT_NEAR(at(json, path).toDouble(-1e9), value, 1e-6) << path;
    }
    // 20,0 was read back once, since its second row had no actuals, so 10,0 is the only target
    // listed.
    EXPECT_EQ(json.value("targets").toArray().size(), 1);
    // Elevation never moved into 10,0 from above.
    EXPECT_TRUE(at(json, "targets.0.reversalElevation").isNull());

    const auto table = vantorctl({"stats", file});
    EXPECT_EQ(table.exit, 0);
    EXPECT_THAT(table.out, HasSubstr("Rows read back: 6 (1 without a target or an actual "
                                     "position, left out)"));
    // The table prints azimuth, elevation and cross-elevation to four decimals.
    EXPECT_THAT(table.out, HasSubstr("Bias                  0.0167      0.0500      0.0168"));
    EXPECT_THAT(table.out, HasSubstr("Current error sums    360.3000    0.5000"));
    // A target row ends with "-" where its reversal figure is null in the JSON.
    EXPECT_THAT(table.out, HasSubstr("10.0000     0.0000      3           0.3055      0.1155      "
                                     "-0.2000     -\n"));

    // A results file that does not exist must give the input-file exit status, not a usage error.
    const auto missing = vantorctl({"stats", inWorkDir("none.csv")});
    EXPECT_EQ(missing.exit, halvik::vantorctl::exitstatus::InputFile);
}

// name is both the generated test name and what PrintTo shows; path is the exact expected standard
// output of args.
struct PatternCase
{
    const char* name;
    std::vector<std::string> args;
    std::string path;
};

// gtest calls this to print a failing parameter, so a failure shows the case name instead of the
// struct's bytes.
void PrintTo(const PatternCase& c, std::ostream* os)
{
    *os << c.name;
}

class Patterns : public CtlTest, public ::testing::WithParamInterface<PatternCase>
{};

// Each pattern as Load Path reads it: the rows, the optional columns, the held last point.
TEST_P(Patterns, LoadThroughQuorvelsReader)
{
    const auto r = vantorctl(GetParam().args);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, GetParam().path);

    const QString file = workDir.filePath("path.csv");
    writeText(file.toStdString(), r.out);
    std::vector<halvik::paths::PathRow> rows;
    ASSERT_TRUE(halvik::paths::readPathFile(file, rows));
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        // Set-point azimuth and elevation are always written, while speed and dwell appear only
        // when the row has them. The rebuilt text must match the generator's byte for byte, so the
        // reader has to keep each cell's text as written.
        std::string line = row.cells[0].text.toStdString() + "," + row.cells[1].text.toStdString();
        for (int c = halvik::paths::SetPointSpeed; c <= halvik::paths::SetDwellTime; ++c) {
            if (row.has(c)) {
                line += "," + row.cells[c].text.toStdString();
            }
        }
        lines.push_back(line + "\n");
    }
    std::string reread;
    for (const auto& line : lines) {
        reread += line;
    }
    EXPECT_EQ(reread, GetParam().path);
}

// The grid ranges read start:end:step: "10:10.2:0.1" gives 10, 10.1 and 10.2, and the second
// elevation row runs back the other way. Every case ends by repeating its last point.
INSTANTIATE_TEST_SUITE_P(
    Cases, Patterns,
    ::testing::Values(
        PatternCase{"GridSerpentine",
                    {"make-path", "grid", "--az", "10:10.2:0.1", "--el", "-1:0:1"},
                    "10,-1\n10.1,-1\n10.2,-1\n10.2,0\n10.1,0\n10,0\n10,0\n"},
        PatternCase{"GridWithSpeedAndDwell",
                    {"make-path", "grid", "--az", "0:1:1", "--el", "5:5:1", "--speed", "2.5",
                     "--dwell", "40"},
                    "0,5,2.5,40\n1,5,2.5,40\n1,5,2.5,40\n"},
        // The first overshoot lies away from where the previous target was, on each axis.
        PatternCase{"RepeatBidirectional",
                    {"make-path", "repeat", "--targets", "10,5;8,6", "--passes", "1",
                     "--bidirectional", "--overshoot", "0.5"},
                    "10.5,5.5\n10,5\n9.5,4.5\n10,5\n7.5,6.5\n8,6\n8.5,5.5\n8,6\n8,6\n"},
        PatternCase{
            "RepeatPasses",
            {"make-path", "repeat", "--targets", "1,2;3,4", "--passes", "2", "--speed", "1"},
            "1,2,1\n3,4,1\n1,2,1\n3,4,1\n3,4,1\n"},
        PatternCase{"Steps",
                    {"make-path", "steps", "--center", "100,0", "--sizes", "0.5"},
                    "100,0\n100.5,0\n100,0\n99.5,0\n100,0\n100,0.5\n100,0\n100,-0.5\n100,0\n"
                    "100,0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each argument list must be rejected as a usage error before anything reaches standard output;
// grid ranges with end below start or a zero step are among them.
TEST(PatternErrors, AreUsageErrors)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"make-path", "spiral"},
             {"make-path", "grid", "--az", "10:0:1", "--el", "0:1:1"},
             {"make-path", "grid", "--az", "0:10:0", "--el", "0:1:1"},
             {"make-path", "repeat", "--targets", "1,2;3"},
             {"make-path", "repeat", "--targets", "0,0", "--bidirectional"},
             {"make-path", "steps", "--center", "1,1", "--sizes", "0.1,-1"},
             {"make-path", "grid", "--az", "0:1:1", "--el", "0:1:1", "--dwell", "40"},
             {"make-path", "grid", "--az", "0:1:1", "--el", "0:1:1", "--speed", "1", "--dwell",
              "2.5"},
             {"make-path", "grid", "--az", "0:1000:0.001", "--el", "0:10:1"}}) {
        const auto r = vantorctl(args);
        // args[1] names the pattern, so a failure shows which case slipped through.
        EXPECT_EQ(r.exit, halvik::vantorctl::exitstatus::Usage) << args[1] << " " << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, HasSubstr("make-path: "));
    }
}

// A simulated device with a known offset and backlash, a bidirectional pattern through
// run-path, and the statistics find both again within the read-back noise (0.02 deg).
TEST_F(Statistics, RecoverTheSimulatorsOffsetAndBacklash)
{
    // Port 4365 and address 67 must match what run-path is given below.
    QProcess simulator;
    simulator.start(QStringLiteral(VANTOR_SIM_BINARY),
                    {"--first-address", QString::fromStdString(addressOf(67)), "--port", "4365",
                     "--no-broadcast", "--backlash", "0.3", "--offset", "0.5,-0.2"});
    ASSERT_TRUE(simulator.waitForStarted(10000));
    QByteArray banner;
    // Output can arrive in pieces, so it is collected until "ready" appears or a 10 s wait for
    // more times out.
    while (!banner.contains("ready") && simulator.waitForReadyRead(10000)) {
        banner += simulator.readAllStandardOutput();
    }
    ASSERT_TRUE(banner.contains("ready")) << banner.toStdString();

    auto r = vantorctl({"make-path", "repeat", "--targets", "100,10;120,-10;140,20", "--passes",
                        "3", "--bidirectional", "--overshoot", "2"});
    ASSERT_EQ(r.exit, 0) << r.err;
    writeText(inWorkDir("pattern.csv"), r.out);
    // run-path names its results file after the acceleration, speed and delay
    // (a100000_s30_d120ms.csv), so changing these arguments changes the file stats must read.
    r = vantorctl({"run-path", addressOf(67), inWorkDir("pattern.csv"), "--accel", "100000",
                   "--speed", "30", "--delay", "120", "--delay2", "5"});
    // Killed before the exit status is asserted, so a failing run does not leave the simulator
    // bound to the port.
    simulator.kill();
    simulator.waitForFinished(10000);
    ASSERT_EQ(r.exit, 0) << r.err;

    const QJsonObject json = statsJson(inWorkDir("a100000_s30_d120ms.csv"));
    EXPECT_EQ(at(json, "rowsReadBack").toInt(), 37);
    EXPECT_NEAR(at(json, "azimuth.bias").toDouble(), 0.5, 0.02);
    EXPECT_NEAR(at(json, "elevation.bias").toDouble(), -0.2, 0.02);
    int bidirectional = 0;
    for (const QJsonValue target : json.value("targets").toArray()) {
        const QJsonObject t = target.toObject();
        // Each of the three real targets is approached from both sides and should show the
        // simulator's 0.3 backlash on both axes; overshoot points are skipped.
        if (t.value("reversalAzimuth").isNull()) {
            continue; // an overshoot point: approached from one side only
        }
        ++bidirectional;
        EXPECT_NEAR(t.value("reversalAzimuth").toDouble(), 0.3, 0.03)
            << t.value("azimuth").toDouble();
        EXPECT_NEAR(t.value("reversalElevation").toDouble(), 0.3, 0.03);
    }
    EXPECT_EQ(bidirectional, 3);
}

// Values no device could have been sent or read back: the figures leave their rows out and stay
// numbers, and the JSON stays JSON.
TEST_F(Statistics, RowsWithInfNanOrHugeValuesAreLeftOut)
{
    const std::string file = inWorkDir("hostile.csv");
    // Rows with inf, nan, 1e300 or 1e200 are dropped and counted among the 4 without actuals,
    // leaving 10,5 read as 10.4,4.8 and 60,-20 read as 57.5,-18.
    writeText(file, "\"SetPointAz\",\"SetPointEl\",\"SetPointSpeed\",\"SetDwellTime(ms)\","
                    "\"ActualAz\",\"ActualEl\"\n"
                    "\"10\",\"5\",\"\",\"\",\"10.4\",\"4.8\"\n"
                    "\"inf\",\"5\",\"\",\"\",\"10\",\"5\"\n"
                    "\"20\",\"nan\",\"\",\"\",\"20\",\"5\"\n"
                    "\"30\",\"5\",\"\",\"\",\"1e300\",\"-1e300\"\n"
                    "\"1e200\",\"1e200\",\"\",\"\",\"-1e200\",\"1e200\"\n"
                    "\"60\",\"-20\",\"\",\"\",\"57.5\",\"-18\"\n");
    const QJsonObject json = statsJson(file);
    EXPECT_EQ(at(json, "rowsReadBack").toInt(), 2);
    EXPECT_EQ(at(json, "rowsWithoutActuals").toInt(), 4);
    // Errors 0.4 and -2.5 in azimuth, -0.2 and 2 in elevation; sums 2.9 and 2.2.
    const std::pair<const char*, double> figures[] = {
        {"azimuth.bias", -1.05},    {"elevation.bias", 0.9},     {"azimuth.maxAbsolute", 2.5},
        {"azimuth.sum", 2.9},       {"elevation.sum", 2.2},      {"elevation.maxAbsolute", 2.0},
        {"azimuth.rms", 1.7902514}, {"elevation.rms", 1.4212670}};
    for (const auto& [path, value] : figures) {
        EXPECT_NEAR(at(json, path).toDouble(-1e9), value, 1e-6) << path;
    }

    const auto table = vantorctl({"stats", file});
    EXPECT_EQ(table.exit, 0) << table.err;
    EXPECT_THAT(table.out, HasSubstr("Rows read back: 2 (4 without a target"));
    // Both the table and the JSON output must be free of the words inf and nan, not just hold
    // finite figures.
    for (const std::string& output : {table.out, vantorctl({"stats", file, "--json"}).out}) {
        EXPECT_THAT(output, ::testing::Not(HasSubstr("inf"))) << output;
        EXPECT_THAT(output, ::testing::Not(HasSubstr("nan"))) << output;
    }
}
