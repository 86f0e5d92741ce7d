/*
 * Tests the results CSV and the plot command that draws it. A row helper and sampleRun build
 * PathRow lists, which the Plot fixture writes as run.csv into its own temporary working directory
 * before each test. The ResultsLine table checks how splitResultsLine splits one quoted line, or
 * rejects it. The other tests run vantorctl plot on written files and inspect the SVG text, the
 * PNG pixels and the exit statuses. The SVG checks are compiled only when HALVIK_HAS_SVG is
 * defined, and without it an .svg output is expected to fail.
 */
#include "ctlfixture.h"

#include <halvik/paths/pathdata.h>
#include <halvik/results/resultsfile.h>
#include <halvik/results/resultsplot.h>
#include <halvik/vantorctl/exitstatus.h>

#include <QtCore/QXmlStreamReader>
#include <QtGui/QImage>
#ifdef HALVIK_HAS_SVG
#include <QtSvg/QSvgRenderer>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

using halvik::paths::PathRow;
using halvik::results::readResultsFile;
using halvik::results::splitResultsLine;
using halvik::vantorctl::test::CtlTest;
using halvik::vantorctl::test::readFile;
using halvik::vantorctl::test::vantorctl;
using ::testing::HasSubstr;
namespace exitstatus = halvik::vantorctl::exitstatus;

namespace {

// Each cell's index becomes its column, and a nullopt cell is skipped, so that column is never set
// on the row.
PathRow row(std::vector<std::optional<QString>> cells)
{
    PathRow r;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (cells[c]) {
            r.set(static_cast<int>(c), *cells[c]);
        }
    }
    return r;
}

/// A run of three rows, one of them never read back.
std::vector<PathRow> sampleRun()
{
    // The second row leaves columns 2 and 3 unset, and the third stops after four cells. The SVG
    // summary for this run reads "3 rows, 2 read back".
    return {row({"10", "5", "10", "200", "10.4", "4.8"}),
            row({"60", "-20", std::nullopt, std::nullopt, "57.5", "-18"}),
            row({"120.5", "30", "2", "0"})};
}

} // namespace

// fields holds the expected split. nullopt means splitResultsLine must reject the line.
struct LineCase
{
    const char* name;
    QString line;
    std::optional<QStringList> fields;
};

class ResultsLine : public ::testing::TestWithParam<LineCase>
{};

TEST_P(ResultsLine, SplitsIntoQuotedFields)
{
    EXPECT_EQ(splitResultsLine(GetParam().line), GetParam().fields);
}

// Every field must be quoted. Doubled quotes stand for one quote, and commas inside quotes do not
// split. Unquoted, unterminated, trailing-text and trailing-comma lines are rejected.
INSTANTIATE_TEST_SUITE_P(Cases, ResultsLine,
                         ::testing::Values(LineCase{"Plain", "\"a\",\"b\"", QStringList{"a", "b"}},
                                           LineCase{"Empty", "\"\",\"\"", QStringList{"", ""}},
                                           LineCase{"DoubledQuote", "\"say \"\"hi\"\"\",\"x\"",
                                                    QStringList{"say \"hi\"", "x"}},
                                           LineCase{"CommaInside", "\"1,5\"", QStringList{"1,5"}},
                                           LineCase{"Unquoted", "a,b", std::nullopt},
                                           LineCase{"Unterminated", "\"a", std::nullopt},
                                           LineCase{"TextAfterQuote", "\"a\"x", std::nullopt},
                                           LineCase{"TrailingComma", "\"a\",", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// The base SetUp runs first, so run.csv is written into the temporary directory that is the
// working directory.
class Plot : public CtlTest
{
protected:
    void SetUp() override
    {
        CtlTest::SetUp();
        ASSERT_TRUE(halvik::paths::writeResultsFile(workDir.filePath("run.csv"), sampleRun()));
    }
};

TEST_F(Plot, ResultsFileReadsBackAsWritten)
{
    auto rows = sampleRun();
    // This extra row carries embedded quotes, so the writer's escaping and the reader's unescaping
    // are both exercised.
    rows.push_back(row({"1", "2", "say \"hi\""}));
    ASSERT_TRUE(halvik::paths::writeResultsFile(workDir.filePath("quoted.csv"), rows));
    std::vector<PathRow> read;
    ASSERT_TRUE(readResultsFile(workDir.filePath("quoted.csv"), read));
    ASSERT_EQ(read.size(), rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Both present and text are compared for every column, so unset cells must read back as
        // unset, not as empty text.
        for (int c = 0; c < halvik::paths::PathColumnCount; ++c) {
            EXPECT_EQ(read[r].cells[c].present, rows[r].cells[c].present) << r << ',' << c;
            EXPECT_EQ(read[r].cells[c].text, rows[r].cells[c].text) << r << ',' << c;
        }
    }
}

#ifdef HALVIK_HAS_SVG
TEST_F(Plot, WritesAValidSvgOfTheRequestedSize)
{
    const auto r = vantorctl({"plot", inWorkDir("run.csv"), "-o", inWorkDir("run.svg")});
    EXPECT_EQ(r.exit, 0) << r.err;

    const QByteArray svg = readFile(workDir.filePath("run.svg"));
    QXmlStreamReader xml(svg);
    ASSERT_TRUE(xml.readNextStartElement()) << xml.errorString().toStdString();
    EXPECT_EQ(xml.name(), QStringLiteral("svg"));
    // 1200 900 matches the default PNG size checked in the next test.
    EXPECT_EQ(xml.attributes().value("viewBox"), QStringLiteral("0 0 1200 900"));
    QStringList texts;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::Characters && !xml.isWhitespace()) {
            // Only non-blank text nodes are kept, and each is trimmed, so the labels can be
            // matched whole.
            texts << xml.text().toString().trimmed();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // Axes with units, both legends, and the summary of the run.
    for (const char* text :
         {"Azimuth (\u00b0)", "Elevation (\u00b0)", "Error (\u00b0)", "Row", "Target", "Actual",
          "Error", "Path order", "Azimuth error", "Elevation error"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    }
    // Joining the nodes lets the summary be found wherever it sits among them.
    EXPECT_THAT(texts.join('|').toStdString(), HasSubstr("3 rows, 2 read back"));
    EXPECT_TRUE(QSvgRenderer(svg).isValid());
}
#endif

TEST_F(Plot, WritesAPngOfTheRequestedSizeWithTheMarkers)
{
    auto r = vantorctl({"plot", inWorkDir("run.csv"), "-o", inWorkDir("run.png")});
    EXPECT_EQ(r.exit, 0) << r.err;
    QImage image(workDir.filePath("run.png"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(1200, 900));
    // The target circles and actual dots are drawn in their own colours, inside the chart (the
    // legend, which shows both colours too, lies outside it).
    std::vector<PathRow> rows;
    ASSERT_TRUE(readResultsFile(workDir.filePath("run.csv"), rows));
    // The chart area comes from the same ResultsPlot layout for this image size. toAlignedRect
    // rounds it outward to whole pixels for the scan below.
    const QRect chart = halvik::results::ResultsPlot(rows, QString())
                            .areas(&image, image.size())
                            .positions.toAlignedRect();
    bool target = false;
    bool actual = false;
    for (int y = chart.top(); y <= chart.bottom(); ++y) {
        for (int x = chart.left(); x <= chart.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Only an exact pixel match counts. Scanning only inside the chart keeps the legend's
            // swatches from satisfying the check.
            target = target || p == qRgb(31, 119, 180);
            actual = actual || p == qRgb(255, 127, 14);
        }
    }
    EXPECT_TRUE(target);
    EXPECT_TRUE(actual);

    // --size overrides the 1200x900 default, and an upper-case .PNG extension is accepted.
    r = vantorctl({"plot", inWorkDir("run.csv"), "--size", "640x480", "-o", inWorkDir("s.PNG")});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(QImage(workDir.filePath("s.PNG")).size(), QSize(640, 480));
}

TEST_F(Plot, FileErrorsHaveTheirExitStatuses)
{
    auto r = vantorctl({"plot", inWorkDir("nosuch.csv"), "-o", inWorkDir("a.png")});
    EXPECT_EQ(r.exit, exitstatus::InputFile);

    // A path file is not a results file.
    QFile path(workDir.filePath("path.csv"));
    ASSERT_TRUE(path.open(QIODevice::WriteOnly));
    // An unquoted line, which the reader refuses as shown by the Unquoted case of ResultsLine.
    path.write("10,5,10,200\n");
    path.close();
    r = vantorctl({"plot", inWorkDir("path.csv"), "-o", inWorkDir("a.png")});
    EXPECT_EQ(r.exit, exitstatus::InputFile);
    EXPECT_THAT(r.err, HasSubstr("not a results file"));

    r = vantorctl({"plot", inWorkDir("run.csv"), "-o", inWorkDir("missing/dir/b.png")});
    EXPECT_EQ(r.exit, exitstatus::OutputFile);
    // None of the failed runs may leave an output file behind.
    EXPECT_FALSE(QFile::exists(workDir.filePath("a.png")));
}

// inf and nan once made the axis bounds NaN and the tick loop endless; 1e300 swamps the chart.
TEST_F(Plot, ValuesNoDeviceHoldsAreLeftOutAndCounted)
{
    std::vector<PathRow> rows = sampleRun();
    // The added rows hold five non-finite or huge angle values: inf, nan, -inf, 1e300 and -1e300.
    // These give the "5 angle values left out" checked below, and the empty cells are not among
    // them.
    rows.push_back(row({"inf", "5", "", "", "10", "nan"}));
    rows.push_back(row({"20", "-inf", "", "", "1e300", "-1e300"}));
    ASSERT_TRUE(halvik::paths::writeResultsFile(workDir.filePath("hostile.csv"), rows));
    for (const char* name : {"hostile.png", "hostile.svg"}) {
        const auto r = vantorctl({"plot", inWorkDir("hostile.csv"), "-o", inWorkDir(name)});
#ifndef HALVIK_HAS_SVG
        // Without SVG support, an .svg output is an output-file error rather than a crash.
        if (QString(name).endsWith(".svg")) {
            EXPECT_EQ(r.exit, exitstatus::OutputFile);
            continue;
        }
#endif
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_TRUE(QFile::exists(workDir.filePath(name))) << name;
    }
#ifdef HALVIK_HAS_SVG
    const QByteArray svg = readFile(workDir.filePath("hostile.svg"));
    EXPECT_THAT(svg.toStdString(), HasSubstr("5 rows, 2 read back"));
    EXPECT_THAT(svg.toStdString(), HasSubstr("5 angle values left out"));
    // No text content of the SVG may show inf or nan, so the left-out values do not reach any
    // label.
    EXPECT_THAT(svg.toStdString(), ::testing::Not(::testing::ContainsRegex(">[^<]*(inf|nan)")));
#endif
}
