// Every file vantorctl reads, saved with a UTF-8 byte-order mark, as a spreadsheet saves
// "CSV UTF-8" (and some editors any text): the mark is no part of the first field.
#include <halvik/dynamics/trace.h>
#include <halvik/paths/pathdata.h>
#include <halvik/results/resultsfile.h>
#include <halvik/results/resultsrows.h>
#include <halvik/station/plan.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The three bytes of the UTF-8 byte-order mark.
const std::string bom = "\xEF\xBB\xBF";
// A results file with quoted fields and "\r\n" line ends, whose first set-point azimuth is 120.5.
const std::string resultsText =
    "\"SetPointAz\",\"SetPointEl\",\"SetPointSpeed\",\"SetDwellTime(ms)\",\"ActualAz\","
    "\"ActualEl\"\r\n\"120.5\",\"-10\",\"25\",\"300\",\"120.51\",\"-9.99\"\r\n";

/// Reads the file and gives its first value as text, or the reader's complaint.
using Reader = std::function<std::string(const QString& file)>;

// One reader under the mark: a name for the test, the file text, the reader, and the first value
// it must give.
struct BomCase
{
    const char* name;
    std::string text;
    Reader read;
    std::string first;
};

// Lets gtest print a case by its name rather than its bytes.
void PrintTo(const BomCase& c, std::ostream* os)
{
    *os << c.name;
}

// Formats through QString::number, so 120.5 compares as "120.5" against the expected text.
std::string number(double value)
{
    return QString::number(value).toStdString();
}

std::string pathFirst(const QString& file)
{
    std::vector<halvik::paths::PathRow> rows;
    QString error;
    if (!halvik::paths::readPathFile(file, rows, &error)) {
        return error.toStdString();
    }
    // An empty file or an unusable first azimuth gives no value.
    const auto azimuth = rows.empty() ? std::nullopt : rows[0].usable(halvik::paths::SetPointAz);
    return azimuth ? number(*azimuth) : "no azimuth";
}

std::string resultsFirst(const QString& file)
{
    std::vector<halvik::paths::PathRow> rows;
    QString error;
    if (!halvik::results::readResultsFile(file, rows, &error)) {
        return error.toStdString();
    }
    const auto azimuth = rows.empty() ? std::nullopt : rows[0].usable(halvik::paths::SetPointAz);
    return azimuth ? number(*azimuth) : "no azimuth";
}

std::string resultsAnglesFirst(const QString& file)
{
    std::vector<halvik::results::AngleRow> rows;
    QString error;
    if (!halvik::results::readResultsAngles(file, rows, &error)) {
        return error.toStdString();
    }
    return rows.empty() ? "no rows" : number(rows[0].values[halvik::results::TargetAzimuth]);
}

std::string traceFirst(const QString& file)
{
    // The trace is first checked to be recognised as one, so a mark that broke the recognition
    // shows up in its own message.
    if (!halvik::dynamics::looksLikeTraceFile(file.toStdString())) {
        return "not taken for a trace file";
    }
    halvik::dynamics::Trace trace;
    std::string error;
    if (!halvik::dynamics::readTraceFile(file.toStdString(), trace, &error)) {
        return error;
    }
    return trace.empty() ? "no samples" : number(trace[0].timeMs);
}

std::string planName(const QString& file)
{
    halvik::station::Plan plan;
    halvik::station::PlanError error;
    if (!halvik::station::loadPlan(file.toStdString(), plan, error)) {
        return error.message;
    }
    return plan.name;
}

class ByteOrderMark : public ::testing::TestWithParam<BomCase>
{};

} // namespace

TEST_P(ByteOrderMark, IsNoPartOfTheFirstField)
{
    const BomCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("file"));
    // Each case writes the file twice, without and then with the mark, and the first value must be
    // the same both times.
    for (const std::string& mark : {std::string(), bom}) {
        QFile out(file);
        // Truncate makes the second write replace the first rather than append to it.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const std::string text = mark + c.text;
        ASSERT_EQ(out.write(text.data(), static_cast<qint64>(text.size())),
                  static_cast<qint64>(text.size()));
        out.close();
        EXPECT_EQ(c.read(file), c.first) << (mark.empty() ? "without" : "with") << " the mark";
    }
}

// The lambda names each instance after its case, so a failure reads as, for example, TraceFile.
INSTANTIATE_TEST_SUITE_P(
    FilesVantorctlReads, ByteOrderMark,
    ::testing::Values(
        BomCase{"PathFile", "120.5,-10,25,300\r\n121,-10\r\n", pathFirst, "120.5"},
        BomCase{"ResultsFileForPlot", resultsText, resultsFirst, "120.5"},
        BomCase{"ResultsFileForStats", resultsText, resultsAnglesFirst, "120.5"},
        BomCase{"TraceFile",
                "time_ms,azimuth,elevation,target_azimuth,target_elevation\n-5,120.5,-10,"
                "120.5,-10\n",
                traceFirst, "-5"},
        BomCase{"Plan",
                "name = \"bom\"\nversion = \"1\"\n\n[[test]]\nname = \"sky\"\nkind = "
                "\"pointing\"\ntargets = [[100, 10]]\ndwellMs = 10\nlimits.skyMax = { max = 0.2 "
                "}\n",
                planName, "bom"}),
    [](const ::testing::TestParamInfo<BomCase>& info) { return std::string(info.param.name); });
