// A results file from any bytes, as Quorvel's results view, `vantorctl stats` and `vantorctl plot`
// read one. Refused with the line at fault named and the rows given in untouched; or rows whose
// numbers are finite and whose usable values fit their fields. The fast angle reader agrees with
// the text reader on every row and every error; the statistics are finite figures in valid JSON;
// and the error panel's columns keep every row's error under its column's peak, each peak one of
// its rows' errors, and the largest error of all.
#include <halvik/paths/pathdata.h>
#include <halvik/results/errorcolumns.h>
#include <halvik/results/pointingstats.h>
#include <halvik/results/resultsfile.h>
#include <halvik/results/resultsrows.h>

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QJsonDocument>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace halvik;
using namespace halvik::results;

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void checkAxis(const AxisStats& axis)
{
    for (const double v : {axis.bias, axis.standardDeviation, axis.rms, axis.maxAbsolute}) {
        check(std::isfinite(v));
    }
}

void checkStats(const std::vector<AngleRow>& rows)
{
    const PointingStats stats = pointingStats(rows);
    check(stats.rowsReadBack >= 0 && stats.rowsWithoutActuals >= 0 &&
          static_cast<std::size_t>(stats.rowsReadBack + stats.rowsWithoutActuals) == rows.size());
    checkAxis(stats.azimuth);
    checkAxis(stats.elevation);
    checkAxis(stats.crossElevation);
    for (const double v : {stats.sums.azimuth, stats.sums.elevation, stats.skyMean, stats.skyRms,
                           stats.skyP95, stats.skyMax}) {
        check(std::isfinite(v));
    }
    for (const TargetStats& t : stats.targets) {
        check(t.count >= 2);
        for (const double v :
             {t.azimuth, t.elevation, t.repeatabilityAzimuth, t.repeatabilityElevation,
              t.reversalAzimuth.value_or(0.0), t.reversalElevation.value_or(0.0)}) {
            check(std::isfinite(v));
        }
    }
    QJsonParseError error;
    QJsonDocument::fromJson(QByteArray::fromStdString(pointingStatsJson(stats)), &error);
    check(error.error == QJsonParseError::NoError);
}

void checkColumns(const std::vector<AngleRow>& rows, double width)
{
    const std::vector<ErrorColumn> columns = errorColumns(rows, width);
    check(!columns.empty());
    // Per column the largest error of its rows, recomputed row by row.
    std::vector<ErrorColumn> expected(columns.size());
    double largest = -1.0;
    int previous = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int c = errorColumnOf(i, rows.size(), width);
        check(c >= previous && static_cast<std::size_t>(c) < columns.size());
        previous = c;
        ErrorColumn& e = expected[static_cast<std::size_t>(c)];
        if (const auto az = axisError(rows[i], TargetAzimuth, ActualAzimuth)) {
            check(std::isfinite(*az) && *az >= 0.0);
            e.azimuth = std::max(e.azimuth, *az);
            largest = std::max(largest, *az);
        }
        if (const auto el = axisError(rows[i], TargetElevation, ActualElevation)) {
            check(std::isfinite(*el) && *el >= 0.0);
            e.elevation = std::max(e.elevation, *el);
            largest = std::max(largest, *el);
        }
    }
    double peak = -1.0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        check(sameBits(columns[c].azimuth, expected[c].azimuth) &&
              sameBits(columns[c].elevation, expected[c].elevation));
        peak = std::max({peak, columns[c].azimuth, columns[c].elevation});
    }
    check(sameBits(peak, largest));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    std::vector<paths::PathRow> rows(1); // a row already held
    rows[0].set(paths::SetPointAz, QStringLiteral("kept"));
    QString error;
    QBuffer text;
    text.setData(bytes);
    text.open(QIODevice::ReadOnly);
    const bool read = readResultsFile(text, rows, &error);

    std::vector<AngleRow> angles(1);
    QString angleError;
    QBuffer plain;
    plain.setData(bytes);
    plain.open(QIODevice::ReadOnly);
    check(readResultsAngles(plain, angles, &angleError) == read);
    check(rows.size() == angles.size() && rows[0].cells[paths::SetPointAz].text == "kept");

    if (!read) {
        check(rows.size() == 1 && error == angleError);
        check(error.contains(QStringLiteral("line")));
        return 0;
    }
    rows.erase(rows.begin());
    angles.erase(angles.begin());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (int column = 0; column < paths::PathColumnCount; ++column) {
            if (const auto value = rows[i].number(column)) {
                check(std::isfinite(*value));
            }
            if (const auto value = rows[i].usable(column)) {
                check(paths::columnRange(column).contains(*value));
            }
        }
        const AngleRow fromText = AngleRow::from(rows[i]);
        check(fromText.present == angles[i].present);
        for (int a = 0; a < AngleColumnCount; ++a) {
            check(sameBits(fromText.values[static_cast<std::size_t>(a)],
                           angles[i].values[static_cast<std::size_t>(a)]));
        }
    }
    const paths::ErrorTotals textTotals = paths::errorTotals(rows);
    const paths::ErrorTotals totals = errorTotals(angles);
    check(std::isfinite(totals.sum()) && sameBits(totals.azimuth, textTotals.azimuth) &&
          sameBits(totals.elevation, textTotals.elevation));

    checkStats(angles);
    // One column, a few, and more columns than most inputs have rows.
    for (const double width : {1.0, 7.5, 317.25}) {
        checkColumns(angles, width);
    }
    return 0;
}
