/*
 * Tests of the path helpers: how one line of a path file becomes a table row, how whole files and
 * buffers are read, how results files are named and written, how error totals are added up, which
 * target values a run refuses, and how text is converted to numbers. Rows are checked through
 * cellsOf, which compares only cell texts and whether each cell has an item. The line-parsing,
 * error-term and sending tests are parameterized, and each case name describes the rule it checks.
 */
#include <halvik/paths/pathdata.h>
#include <halvik/paths/pathrun.h>

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace halvik::paths;

namespace {

/// Expected cells of one row; std::nullopt for a cell without an item.
using Cells = std::array<std::optional<QString>, PathColumnCount>;

// Copies the text of each cell that has an item and leaves nullopt for the rest, so a cell with no
// item can be told apart from one with empty text.
Cells cellsOf(const PathRow& row)
{
    Cells cells;
    for (int c = 0; c < PathColumnCount; ++c) {
        if (row.has(c)) {
            cells[c] = row.cells[c].text;
        }
    }
    return cells;
}

// A named nullopt keeps the brace lists of expected cells short.
const std::nullopt_t none = std::nullopt;

// Uses EXPECT rather than ASSERT because a fatal gtest assertion cannot be used in a function that
// returns a value; the path is returned even if the open failed.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

} // namespace

// --- One line of a path file -----------------------------------------------------------------

struct LineCase
{
    const char* name;
    QString line;
    // std::nullopt here means the line is skipped and gives no row at all.
    std::optional<Cells> expected;
};

class PathLine : public ::testing::TestWithParam<LineCase>
{};

TEST_P(PathLine, GivesTheRowOfTheLoadRules)
{
    const LineCase& c = GetParam();
    const std::optional<PathRow> row = parsePathLine(c.line);
    ASSERT_EQ(row.has_value(), c.expected.has_value());
    if (row) {
        EXPECT_EQ(cellsOf(*row), *c.expected);
    }
}

// These cases cover the load rules: only the first four fields are read, text and quoted fields
// become 0, a dwell value that is not a whole number becomes 0, numbers are rewritten with six
// significant digits, and a line needs at least one comma to give a row.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathLine,
    ::testing::Values(
        LineCase{"FourFields", "120.5,-10,25,500", Cells{"120.5", "-10", "25", "500", none, none}},
        LineCase{"HeaderWordsReadAsZero", "SetPointAz,SetPointEl,SetPointSpeed,SetDwellTime(ms)",
                 Cells{"0", "0", "0", "0", none, none}},
        LineCase{"QuotedFieldsReadAsZero", "\"10\",\"20\",\"5\",\"100\",\"9\",\"8\"",
                 Cells{"0", "0", "0", "0", none, none}},
        LineCase{"EmptyLineIsSkipped", "", std::nullopt},
        LineCase{"LineWithoutCommaIsSkipped", "120.5", std::nullopt},
        LineCase{"FieldsAfterTheFourthAreIgnored", "1,2,3,4,5,6,7",
                 Cells{"1", "2", "3", "4", none, none}},
        LineCase{"DecimalDwellReadsAsZero", "1,2,3,1.5", Cells{"1", "2", "3", "0", none, none}},
        LineCase{"LargeDwellIsWrittenInExponentForm", "1,2,3,1500000",
                 Cells{"1", "2", "3", "1.5e+06", none, none}},
        LineCase{"NumbersAreRewrittenWithSixDigits", "123.456789,1234567,0.10,0100",
                 Cells{"123.457", "1.23457e+06", "0.1", "100", none, none}},
        LineCase{"SpacesAroundNumbersAreAccepted", " 12 , -3 ,4,5",
                 Cells{"12", "-3", "4", "5", none, none}},
        LineCase{"TwoFieldsLeaveSpeedAndDwellWithoutItems", "10,20",
                 Cells{"10", "20", none, none, none, none}},
        LineCase{"ThreeFieldsLeaveDwellWithoutItem", "10,20,30",
                 Cells{"10", "20", "30", none, none, none}},
        LineCase{"EmptyFieldsReadAsZero", ",,,", Cells{"0", "0", "0", "0", none, none}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A whole path file -----------------------------------------------------------------------

TEST(PathFile, ReadsEveryLineInOrderWhateverTheLineEnds)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "path.csv",
                                   "SetPointAz,SetPointEl,SetPointSpeed,SetDwellTime(ms)\r\n"
                                   "10,20,5,100\r\n"
                                   "\n"
                                   "no comma here\n"
                                   "30,-5,7,250,extra\n"
                                   "45.5,1.25"); // no final line end
    std::vector<PathRow> rows;
    ASSERT_TRUE(readPathFile(path, rows));
    // Four rows come out: the header line as zeros, the two data lines and the last line without a
    // line end; the empty line and the line with no comma are skipped.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(cellsOf(rows[0]), (Cells{"0", "0", "0", "0", none, none}));
    EXPECT_EQ(cellsOf(rows[1]), (Cells{"10", "20", "5", "100", none, none}));
    EXPECT_EQ(cellsOf(rows[2]), (Cells{"30", "-5", "7", "250", none, none}));
    EXPECT_EQ(cellsOf(rows[3]), (Cells{"45.5", "1.25", none, none, none, none}));
}

TEST(PathFile, FromMemoryAsFromTheFileWhateverTheBuffersMode)
{
    const char binaryBytes[] = "10,20,5,100\r\n\x00\n30,-5\n";
    // Subtracting one drops only the literal's terminating NUL, so the embedded NUL byte stays in
    // the data and marks it as not text.
    const QByteArray bytes(binaryBytes, sizeof binaryBytes - 1);
    const QByteArray text("10,20,5,100\r\nno comma\r30,-5\n");
    const QIODevice::OpenMode modes[] = {QIODevice::ReadOnly,
                                         QIODevice::ReadOnly | QIODevice::Text};
    for (const QIODevice::OpenMode mode : modes) {
        QBuffer binary;
        binary.setData(bytes);
        binary.open(mode);
        // The vector starts with one row, so the tests can show that a failed read leaves it
        // untouched and a successful read appends after it.
        std::vector<PathRow> rows(1);
        QString error;
        EXPECT_FALSE(readPathFile(binary, rows, &error));
        EXPECT_EQ(error, QStringLiteral("not a text file"));
        EXPECT_EQ(rows.size(), 1u);

        QBuffer buffer;
        buffer.setData(text);
        buffer.open(mode);
        std::vector<int> lines;
        // The same rows vector is reused, so the two rows read from the text buffer come after the
        // original one, giving three.
        ASSERT_TRUE(readPathFile(buffer, rows, &error, &lines));
        // The reader leaves the buffer's text mode as it was opened.
        EXPECT_EQ(buffer.isTextModeEnabled(), mode.testFlag(QIODevice::Text));
        // A lone CR is dropped as a file in text mode drops it: "no comma30" and "-5" are one
        // line of two fields.
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(cellsOf(rows[1]), (Cells{"10", "20", "5", "100", none, none}));
        EXPECT_EQ(cellsOf(rows[2]), (Cells{"0", "-5", none, none, none, none}));
        // fileText keeps the text as it was in the file, while the displayed text of that cell is
        // 0.
        EXPECT_EQ(rows[2].cells[SetPointAz].fileText, QStringLiteral("no comma30"));
        // lines receives one entry for each row that was read.
        EXPECT_EQ(lines, (std::vector<int>{1, 2}));
    }
}

TEST(PathFile, ResultsFileLoadsAsRowsOfZeros)
{
    QTemporaryDir dir;
    const QString results = dir.filePath("results.csv");
    PathRow row;
    for (int c = 0; c < PathColumnCount; ++c) {
        row.set(c, QString::number(c + 1));
    }
    // Every field of a results file is quoted, and quoted fields read as 0, so writing and then
    // loading the file gives rows of zeros.
    ASSERT_TRUE(writeResultsFile(results, {row, row}));

    std::vector<PathRow> rows;
    ASSERT_TRUE(readPathFile(results, rows));
    ASSERT_EQ(rows.size(), 3u); // the header line is data too
    for (const PathRow& loaded : rows) {
        EXPECT_EQ(cellsOf(loaded), (Cells{"0", "0", "0", "0", none, none}));
    }
}

TEST(PathFile, MissingFileIsReportedAndAddsNothing)
{
    QTemporaryDir dir;
    std::vector<PathRow> rows(1);
    QString error;
    EXPECT_FALSE(readPathFile(dir.filePath("absent.csv"), rows, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(rows.size(), 1u);
}

// --- Results file ----------------------------------------------------------------------------

TEST(ResultsFileName, UsesSixSignificantDigits)
{
    EXPECT_EQ(resultsFileName(10000, 10, 100), "a10000_s10_d100ms.csv");
    // Values are formatted with six significant digits, so 5000000 is written as 5e+06, as in the
    // table cells.
    EXPECT_EQ(resultsFileName(5000000, 10, 100), "a5e+06_s10_d100ms.csv");
    EXPECT_EQ(resultsFileName(0.01, 12.34, 150.7), "a0.01_s12.34_d150.7ms.csv");
}

TEST(ResultsFile, QuotesEveryFieldAndDoublesInnerQuotes)
{
    PathRow row;
    row.set(SetPointAz, "12.5");
    row.set(SetPointEl, "say \"hi\"");
    row.set(SetDwellTime, ""); // an item with empty text looks like a missing one
    row.set(ActualAz, "a,b");
    // Every field is quoted and inner quotes are doubled; a cell with no item and a cell with
    // empty text are both written as an empty quoted field.
    EXPECT_EQ(resultsLine(row), R"("12.5","say ""hi""","","","a,b","")");
    EXPECT_EQ(resultsHeaderLine(), R"x("SetPointAz","SetPointEl","SetPointSpeed",)x"
                                   R"x("SetDwellTime(ms)","ActualAz","ActualEl")x");
}

TEST(ResultsFile, HoldsTheHeaderAndOneLinePerRow)
{
    QTemporaryDir dir;
    PathRow first;
    first.set(SetPointAz, "10");
    first.set(SetPointEl, "-5");
    first.set(ActualAz, "10.01");
    first.set(ActualEl, "-4.99");
    PathRow second;
    second.set(SetPointAz, "20");
    second.set(SetPointEl, "5");
    second.set(SetPointSpeed, "3");
    second.set(SetDwellTime, "250");

    const QString path = dir.filePath("out.csv");
    ASSERT_TRUE(writeResultsFile(path, {first, second}));
    // Lines end in CRLF on Windows and in LF elsewhere; the directory separator is used here to
    // tell the platforms apart.
    const QByteArray eol = QDir::separator() == '\\' ? "\r\n" : "\n";
    EXPECT_EQ(readAll(path), "\"SetPointAz\",\"SetPointEl\",\"SetPointSpeed\",\"SetDwellTime(ms)\","
                             "\"ActualAz\",\"ActualEl\"" +
                                 eol + "\"10\",\"-5\",\"\",\"\",\"10.01\",\"-4.99\"" + eol +
                                 "\"20\",\"5\",\"3\",\"250\",\"\",\"\"" + eol);

    // A second run with the same name replaces the file.
    ASSERT_TRUE(writeResultsFile(path, {}));
    // Writing an empty row list leaves only the header line, so the earlier contents are gone.
    EXPECT_EQ(readAll(path), "\"SetPointAz\",\"SetPointEl\",\"SetPointSpeed\",\"SetDwellTime(ms)\","
                             "\"ActualAz\",\"ActualEl\"" +
                                 eol);
}

TEST(ResultsFile, UnwritablePathIsReported)
{
    QTemporaryDir dir;
    QString error;
    // A directory in the way fails for every user, root included.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.csv"));
    EXPECT_FALSE(writeResultsFile(dir.filePath("taken.csv"), {}, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(ResultsFile, FullDiskIsReported)
{
    // On systems that have /dev/full, the device accepts an open but fails every write with no
    // space left, which stands in for a full disk.
    if (!QFile::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    PathRow row;
    // A large cell makes the data bigger than any write buffer, so the failure appears while
    // writing and not only when the file is closed.
    row.set(SetPointAz, QString(100000, 'x'));
    QString error;
    EXPECT_FALSE(writeResultsFile("/dev/full", {row}, &error));
    EXPECT_FALSE(error.isEmpty());
}

// --- Error totals ----------------------------------------------------------------------------

struct TotalsCase
{
    const char* name;
    QString target;
    QString actual;
    // Expected total on the elevation axis; the same target and actual texts are used on both
    // axes.
    double expectedElevation;
    /// The azimuth field holds no negative value, nor does any other field text or inf: such a
    /// term is left out.
    double expectedAzimuth;
};

class ErrorTerm : public ::testing::TestWithParam<TotalsCase>
{};

TEST_P(ErrorTerm, ComparesAbsoluteValuesOnBothAxes)
{
    const TotalsCase& c = GetParam();
    PathRow row;
    row.set(SetPointAz, c.target);
    row.set(ActualAz, c.actual);
    row.set(SetPointEl, c.target);
    row.set(ActualEl, c.actual);
    // Each axis adds the difference between the absolute values of target and actual: 12.5 and 10
    // give 2.5, and 20 and -20 give 0.
    const ErrorTotals totals = errorTotals({row});
    EXPECT_DOUBLE_EQ(totals.azimuth, c.expectedAzimuth);
    EXPECT_DOUBLE_EQ(totals.elevation, c.expectedElevation);
    EXPECT_DOUBLE_EQ(totals.sum(), c.expectedAzimuth + c.expectedElevation);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorTerm,
    ::testing::Values(TotalsCase{"MirroredSignIsNoError", "20", "-20", 0.0, 0.0},
                      TotalsCase{"ShortOfTarget", "12.5", "10", 2.5, 2.5},
                      TotalsCase{"BeyondTarget", "10", "12.5", 2.5, 2.5},
                      TotalsCase{"NegativeBoth", "-12.5", "-10", 2.5, 0.0},
                      TotalsCase{"NegativeTargetPositiveActual", "-3", "5", 2.0, 0.0},
                      TotalsCase{"TextIsLeftOut", "abc", "4", 0.0, 0.0},
                      TotalsCase{"InfinityIsLeftOut", "inf", "4", 0.0, 0.0},
                      TotalsCase{"BeyondTheFieldIsLeftOut", "10", "1e300", 0.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorTotals, SumOverRowsAndSkipRowsWithoutReading)
{
    PathRow measured;
    measured.set(SetPointAz, "10");
    measured.set(SetPointEl, "5");
    measured.set(ActualAz, "11");
    measured.set(ActualEl, "4.5");
    // Both texts are needed: a row with only a target or only an actual adds nothing.
    PathRow neverRun; // a target without actual items adds nothing
    neverRun.set(SetPointAz, "100");
    neverRun.set(SetPointEl, "30");
    PathRow noTarget; // an actual without a target adds nothing either
    noTarget.set(ActualAz, "50");
    noTarget.set(ActualEl, "20");

    // The measured row counts twice: |10-11|=1 twice gives 2 on azimuth, and |5-4.5|=0.5 twice
    // gives 1 on elevation.
    const ErrorTotals totals = errorTotals({measured, neverRun, noTarget, measured});
    EXPECT_DOUBLE_EQ(totals.azimuth, 2.0);
    EXPECT_DOUBLE_EQ(totals.elevation, 1.0);
    EXPECT_DOUBLE_EQ(errorTotals({}).sum(), 0.0);
}

// --- Values a run may send -------------------------------------------------------------------

struct SendCase
{
    const char* name;
    // Cells are given in column order starting at SetPointAz, and a nullopt entry leaves that cell
    // without an item.
    std::vector<std::optional<QString>> cells; // azimuth, elevation and optionally speed
    std::string problem;
};

class RowSending : public ::testing::TestWithParam<SendCase>
{};

// The run's one check before a target goes out: what the 16-bit fields cannot hold is refused
// with a reason, never wrapped (700 would go out as 44.64), saturated or read as 0.
TEST_P(RowSending, RefusesWhatTheFieldsCannotHold)
{
    PathRow row;
    for (std::size_t c = 0; c < GetParam().cells.size(); ++c) {
        if (GetParam().cells[c]) {
            row.set(static_cast<int>(c), *GetParam().cells[c]);
        }
    }
    // The second argument is the fallback speed used when the row has no speed cell; targetProblem
    // returns an empty string when the row can be sent.
    EXPECT_EQ(halvik::paths::targetProblem(row, 10.0), GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowSending,
    ::testing::Values(
        SendCase{"Plain", {"120.5", "-10", "25"}, ""},
        SendCase{"FieldEdges", {"655.35", "-327.68", "182.04"}, ""},
        SendCase{"OtherEdges", {"0", "327.67", "0.01"}, ""},
        SendCase{"NoSpeedCellUsesTheFallback", {"10", "5"}, ""},
        SendCase{"AzimuthWraps", {"700", "0"}, "azimuth 700 is outside 0 to 655.35"},
        SendCase{"NegativeAzimuth", {"-10", "0"}, "azimuth -10 is outside 0 to 655.35"},
        SendCase{"ElevationBelow",
                 {"10", "-327.69"},
                 "elevation -327.69 is outside -327.68 to "
                 "327.67"},
        SendCase{"Infinity", {"20", "inf"}, "elevation \"inf\" is not a number"},
        SendCase{"NaN", {"nan", "4"}, "azimuth \"nan\" is not a number"},
        SendCase{"Huge", {"1e300", "4"}, "azimuth 1e+300 is outside 0 to 655.35"},
        SendCase{"SpeedZero", {"10", "5", "0"}, "speed 0 is outside 0.01 to 182.04"},
        SendCase{"SpeedWraps", {"10", "5", "200"}, "speed 200 is outside 0.01 to 182.04"},
        SendCase{"DecimalComma", {"12,5", "4"}, "azimuth \"12,5\" is not a number"},
        SendCase{"EmptyCell", {"", "4"}, "azimuth \"\" is not a number"},
        SendCase{"Words", {"SetPointAz", "SetPointEl"}, "azimuth \"SetPointAz\" is not a number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RowSending, FallbackSpeedIsCheckedToo)
{
    PathRow row;
    row.set(SetPointAz, "10");
    row.set(SetPointEl, "5");
    // The fallback speed is checked against the same range as a speed cell, so 999.9 is refused.
    EXPECT_EQ(halvik::paths::targetProblem(row, 999.9), "speed 999.9 is outside 0.01 to 182.04");
}

struct NumberCase
{
    const char* text;
    std::optional<double> number;
    std::optional<double> typed;
};

TEST(NumberConversion, IsStrictFiniteAndLocaleFree)
{
    // parseNumber accepts only plain decimal text with optional surrounding spaces and a sign.
    // parseTypedNumber also takes a single decimal comma such as 12,5 but refuses a comma used as
    // a thousands separator. Both refuse infinity, NaN, overflow, hex and trailing characters.
    const NumberCase cases[] = {
        {"12.5", 12.5, 12.5}, {" -3 ", -3.0, -3.0}, {"+7", 7.0, 7.0},  {"1e3", 1000.0, 1000.0},
        {"12,5", {}, 12.5},   {"1,234.5", {}, {}},  {"1,2,3", {}, {}}, {"", {}, {}},
        {"inf", {}, {}},      {"-inf", {}, {}},     {"nan", {}, {}},   {"1e400", {}, {}},
        {"0x10", {}, {}},     {"12abc", {}, {}},    {"+-5", {}, {}},   {"-", {}, {}},
    };
    for (const NumberCase& c : cases) {
        EXPECT_EQ(halvik::parseNumber(c.text), c.number) << '"' << c.text << '"';
        EXPECT_EQ(halvik::parseTypedNumber(c.text), c.typed) << '"' << c.text << '"';
    }
}
