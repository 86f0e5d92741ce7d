#include <halvik/paths/pathdata.h>
#include <halvik/results/resultsfile.h>
#include <halvik/results/resultsplot.h>
#include <halvik/results/resultsrows.h>

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using halvik::paths::PathRow;
using halvik::results::AngleRow;

namespace {

const std::string header =
    "\"SetPointAz\",\"SetPointEl\",\"SetPointSpeed\",\"SetDwellTime(ms)\",\"ActualAz\","
    "\"ActualEl\"";

std::string manyLines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "\"" + std::to_string(i % 360) + ".25\",\"-" + std::to_string(i % 90) +
                ".5\",\"10\",\"100\",\"" + std::to_string(i % 360) + ".2625\",\"-" +
                std::to_string(i % 90) + ".4875\"\n";
    }
    return text;
}

bool sameRows(const std::vector<AngleRow>& a, const std::vector<AngleRow>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Bit for bit: the statistics must come out the same to the last digit.
        if (a[i].present != b[i].present ||
            std::memcmp(a[i].values.data(), b[i].values.data(), sizeof a[i].values) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

struct ReadCase
{
    const char* name;
    std::string text;
};

class ResultsAngles : public ::testing::TestWithParam<ReadCase>
{};

// The one-pass reader must give what the text reader gives, cell for cell, error for error,
// whether it reads the file itself or hands it over, and from a file or from memory.
TEST_P(ResultsAngles, AgreeWithTheTextReader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("run.csv"));
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GetParam().text.data(), static_cast<qint64>(GetParam().text.size()));
    file.close();

    std::vector<PathRow> text;
    QString textError;
    const bool textRead = halvik::results::readResultsFile(name, text, &textError);
    // Rows already held stay, as readResultsFile keeps them.
    std::vector<AngleRow> angles(1);
    angles[0].present = 5;
    QString error;
    const bool read = halvik::results::readResultsAngles(name, angles, &error);

    ASSERT_EQ(read, textRead);
    EXPECT_EQ(error, textError);
    std::vector<AngleRow> expected(1);
    expected[0].present = 5;
    if (textRead) {
        const std::vector<AngleRow> converted = halvik::results::angleRows(text);
        expected.insert(expected.end(), converted.begin(), converted.end());
    }
    EXPECT_TRUE(sameRows(angles, expected)) << angles.size() << " rows against " << expected.size();

    // From memory the same, line ends included, whatever mode the buffer was opened in.
    const QByteArray bytes = QByteArray::fromStdString(GetParam().text);
    const QIODevice::OpenMode modes[] = {QIODevice::ReadOnly,
                                         QIODevice::ReadOnly | QIODevice::Text};
    for (const QIODevice::OpenMode mode : modes) {
        QBuffer textBuffer;
        textBuffer.setData(bytes);
        textBuffer.open(mode);
        std::vector<PathRow> fromMemory;
        QString memoryError;
        ASSERT_EQ(halvik::results::readResultsFile(textBuffer, fromMemory, &memoryError), textRead);
        EXPECT_EQ(memoryError, textError);
        EXPECT_EQ(textBuffer.isTextModeEnabled(), mode.testFlag(QIODevice::Text));
        EXPECT_TRUE(
            sameRows(halvik::results::angleRows(fromMemory), halvik::results::angleRows(text)));

        QBuffer angleBuffer;
        angleBuffer.setData(bytes);
        angleBuffer.open(mode);
        std::vector<AngleRow> anglesFromMemory(1);
        anglesFromMemory[0].present = 5;
        ASSERT_EQ(halvik::results::readResultsAngles(angleBuffer, anglesFromMemory, &memoryError),
                  read);
        EXPECT_EQ(memoryError, error);
        EXPECT_EQ(angleBuffer.isTextModeEnabled(), mode.testFlag(QIODevice::Text));
        EXPECT_TRUE(sameRows(anglesFromMemory, expected));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ResultsAngles,
    ::testing::Values(
        ReadCase{"Values", header + "\n\"10\",\"5\",\"10\",\"200\",\"10.4\",\"4.8\"\n"
                                    "\"inf\",\"nan\",\"\",\"\",\"1e300\",\"-0\"\n"
                                    "\"700\",\"-400\",\"1\",\"2\",\"655.35\",\"-327.68\"\n"
                                    "\"+5\",\" 7 \",\"x\",\"y\",\"12,5\",\"1\"\"2\"\n"
                                    "\"1,2\",\"3\",\"\",\"\",\"\",\"\"\n"},
        ReadCase{
            "EmptyLinesAndNoFinalLineEnd",
            header +
                "\n\n\"1\",\"2\",\"3\",\"4\",\"5\",\"6\"\n\n\"7\",\"8\",\"\",\"\",\"9\",\"1\""},
        ReadCase{"CrLf", header + "\r\n\"1\",\"2\",\"3\",\"4\",\"5\",\"6\"\r\n"},
        ReadCase{"Bom", "\xef\xbb\xbf" + header + "\n\"1\",\"2\",\"3\",\"4\",\"5\",\"6\"\n"},
        ReadCase{"NotAscii", header + "\n\"12\xc2\xb0\",\"2\",\"3\",\"4\",\"5\",\"6\"\n"},
        ReadCase{"FiveFields", header + "\n\"1\",\"2\",\"3\",\"4\",\"5\",\"6\"\n"
                                        "\"1\",\"2\",\"3\",\"4\",\"5\"\n"},
        ReadCase{"TextAfterQuote", header + "\n\"1\",\"2\",\"3\",\"4\",\"5\",\"6\"x\n"},
        ReadCase{"NoHeader", "\"1\",\"2\",\"3\",\"4\",\"5\",\"6\"\n"}, ReadCase{"Empty", ""},
        ReadCase{"HeaderOnly", header},
        // Lines that straddle the reader's 1 MiB blocks.
        ReadCase{"ManyBlocks", header + "\n" + manyLines(60000)}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(ResultsAngles, MissingFileIsReported)
{
    std::vector<AngleRow> rows;
    QString error;
    EXPECT_FALSE(
        halvik::results::readResultsAngles(QStringLiteral("/nonexistent/run.csv"), rows, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(rows.empty());
}

// Past the rows a picture can show one by one, the extremes must still be in it: the one row
// far off, at a known place among 20000 ordinary ones, both as the outermost dot and as the
// tallest bar.
TEST(ResultsPlotOfManyRows, KeepsTheExtremes)
{
    constexpr int count = 20000;
    constexpr int outlier = 5000; // a quarter of the way along
    std::vector<AngleRow> rows(count);
    for (int i = 0; i < count; ++i) {
        const double az = 100.0 + (i % 10);
        const double el = 10.0;
        // Ordinary errors of 0.5 to 1 degree, so that every bar is some pixels tall.
        const double error = i == outlier ? 30.0 : 0.5 + 0.5 * ((i * 7) % 11) / 10.0;
        rows[static_cast<std::size_t>(i)].values = {az, el, az + error, el};
        rows[static_cast<std::size_t>(i)].present = 0xf;
    }
    const halvik::results::ResultsPlot plot(std::move(rows), QStringLiteral("many"));
    QImage image(1200, 800, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&image);
        plot.paint(painter, image.size());
    }
    const QRgb actualColor = QColor(255, 127, 14).rgb();
    const QRgb azimuthBar = QColor(31, 119, 180).rgb();
    // Only inside the plot areas: legends and titles fall where the machine's fonts put them.
    const auto areas = plot.areas(&image, image.size());
    const QRect positions = areas.positions.toAlignedRect() & image.rect();
    const QRect errors = areas.errors.toAlignedRect() & image.rect();

    // Upper panel: the outlier's azimuth (130) is the largest, at the right.
    int rightmostDot = -1;
    for (int y = positions.top(); y <= positions.bottom(); ++y) {
        for (int x = positions.left(); x <= positions.right(); ++x) {
            if (image.pixel(x, y) == actualColor) {
                rightmostDot = std::max(rightmostDot, x);
            }
        }
    }
    EXPECT_GT(rightmostDot, positions.left() + 0.85 * positions.width());

    // Lower panel: the bars span the plot area, the tallest stands where the outlier row is.
    int left = image.width();
    int right = -1;
    int tallestX = -1;
    int tallestY = image.height();
    for (int x = errors.left(); x <= errors.right(); ++x) {
        for (int y = errors.top(); y <= errors.bottom(); ++y) {
            if (image.pixel(x, y) == azimuthBar) {
                left = std::min(left, x);
                right = std::max(right, x);
                if (y < tallestY) {
                    tallestY = y;
                    tallestX = x;
                }
                break;
            }
        }
    }
    ASSERT_GT(right, left);
    const double place = static_cast<double>(tallestX - left) / (right - left);
    EXPECT_NEAR(place, static_cast<double>(outlier) / count, 0.01);
}
