/*
 * Computes pointing statistics from angle rows in two passes. The first pass counts rows and adds
 * each read-back row's signed errors into running Accumulators for azimuth, elevation,
 * cross-elevation and sky angle. It also groups rows by target and notes the direction of
 * approach. The second pass adds squared deviations from the means, which are known only then.
 * stats() then turns the sums into AxisStats and TargetStats. formatPointingStats and
 * pointingStatsJson render the same struct as a text table and as JSON.
 */
#include <halvik/numbers.h>
#include <halvik/percentile.h>
#include <halvik/results/pointingstats.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

namespace halvik::results {

using namespace paths;

namespace {

constexpr double pi = 3.14159265358979323846;

double radians(double degrees)
{
    return degrees * pi / 180.0;
}

/// Sums of one axis's signed errors, added in row order as the figures have always been, so
/// that they come out the same to the last bit. The standard deviation needs the mean first:
/// a second pass adds the squared deviations, again in row order.
struct Accumulator
{
    std::size_t count = 0;
    double sum = 0.0;
    double squares = 0.0;
    double maxAbsolute = 0.0;
    double deviations = 0.0;

    // maxAbsolute starts at 0 and takes absolute values, so it is never negative.
    void add(double v)
    {
        ++count;
        sum += v;
        squares += v * v;
        maxAbsolute = std::max(maxAbsolute, std::fabs(v));
    }
    double mean() const { return count == 0 ? 0.0 : sum / static_cast<double>(count); }
    /// Second pass.
    void addDeviation(double v) { deviations += (v - mean()) * (v - mean()); }
    double standardDeviation() const
    {
        // Worked example: errors 1 and 3 have mean 2 and squared deviations 1 + 1 = 2, so the
        // deviation is sqrt(2 / 1), about 1.414.
        return count < 2 ? 0.0 : std::sqrt(deviations / static_cast<double>(count - 1));
    }

    AxisStats stats() const
    {
        AxisStats s;
        if (count == 0) {
            return s;
        }
        const double n = static_cast<double>(count);
        s.bias = sum / n;
        // RMS divides by n rather than n - 1. For errors 1 and 3 it is sqrt(10 / 2), about 2.236,
        // with bias 2.
        s.rms = std::sqrt(squares / n);
        s.maxAbsolute = maxAbsolute;
        s.standardDeviation = standardDeviation();
        return s;
    }
};

/// Great-circle angle between two directions given as azimuth and elevation, degrees.
double skyAngle(double az1, double el1, double az2, double el2)
{
    // Each direction becomes a unit vector with z up and x toward azimuth 0 on the horizon. Two
    // directions at one azimuth with elevations 10 and 11 come out 1 degree apart; azimuths 0 and
    // 90 on the horizon come out 90 apart.
    const double a1 = radians(az1);
    const double e1 = radians(el1);
    const double a2 = radians(az2);
    const double e2 = radians(el2);
    const double x1 = std::cos(e1) * std::cos(a1);
    const double y1 = std::cos(e1) * std::sin(a1);
    const double z1 = std::sin(e1);
    const double x2 = std::cos(e2) * std::cos(a2);
    const double y2 = std::cos(e2) * std::sin(a2);
    const double z2 = std::sin(e2);
    // atan2 of the cross and dot products stays exact for small angles, where acos does not.
    const double cx = y1 * z2 - z1 * y2;
    const double cy = z1 * x2 - x1 * z2;
    const double cz = x1 * y2 - y1 * x2;
    const double cross = std::sqrt(cx * cx + cy * cy + cz * cz);
    const double dot = x1 * x2 + y1 * y2 + z1 * z2;
    return std::atan2(cross, dot) * 180.0 / pi;
}

struct TargetAccumulator
{
    double azimuth;
    double elevation;
    Accumulator az;
    Accumulator el;
    Accumulator azFromAbove;
    Accumulator azFromBelow;
    Accumulator elFromAbove;
    Accumulator elFromBelow;
};

// Targets are grouped by micro-degrees. 10.0000001 and 10.0000004 both give 10000000 and share a
// group, whose stored angles are those of its first row.
long long key(double degrees)
{
    return std::llround(degrees * 1e6);
}

// Never truncates: a longer text pushes the later columns to the right.
std::string padded(std::string text, std::size_t width)
{
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

} // namespace

PointingStats pointingStats(const std::vector<PathRow>& rows)
{
    return pointingStats(angleRows(rows));
}

PointingStats pointingStats(const std::vector<AngleRow>& rows)
{
    PointingStats stats;
    // The sums come from every row through errorTotals, not only from the rows read back here.
    stats.sums = errorTotals(rows);
    Accumulator az;
    Accumulator el;
    Accumulator cross;
    Accumulator skyAngles;
    // Kept whole only for the percentile; everything else is a running sum.
    std::vector<double> sky;
    std::vector<TargetAccumulator> targets;
    std::map<std::pair<long long, long long>, std::uint32_t> targetIndex;
    // The target of each row read back, for the second pass.
    std::vector<std::uint32_t> rowTarget;
    // The previous target is updated from any row with both target cells usable, even a row left
    // out for want of actuals. A move through such a row therefore still sets the direction.
    std::optional<std::pair<double, double>> previousTarget;

    // Only numbers the device's fields hold count: anything else (inf, nan, 1e300, text) was
    // never sent or read back, and would make every figure inf or nan.
    const auto errors = [](const AngleRow& row, double& dAz, double& dEl) {
        // remainder by 360 gives the shortest signed difference, within -180..180. Actual 359.9
        // against target 0.1 is 359.8, which becomes -0.2. Elevation is a plain difference.
        dAz = std::remainder(row.values[ActualAzimuth] - row.values[TargetAzimuth], 360.0);
        dEl = row.values[ActualElevation] - row.values[TargetElevation];
    };
    const auto readBack = [](const AngleRow& row) {
        return row.usable(TargetAzimuth) && row.usable(TargetElevation) &&
               row.usable(ActualAzimuth) && row.usable(ActualElevation);
    };
    for (const AngleRow& row : rows) {
        const bool hasTarget = row.usable(TargetAzimuth) && row.usable(TargetElevation);
        // This copy is taken before the update, so the comparisons below see the prior row's
        // target, not this row's.
        const auto previous = previousTarget;
        if (hasTarget) {
            previousTarget = std::make_pair(row.values[TargetAzimuth], row.values[TargetElevation]);
        }
        if (!readBack(row)) {
            ++stats.rowsWithoutActuals;
            continue;
        }
        ++stats.rowsReadBack;
        const double targetAz = row.values[TargetAzimuth];
        const double targetEl = row.values[TargetElevation];
        double dAz = 0.0;
        double dEl = 0.0;
        errors(row, dAz, dEl);
        az.add(dAz);
        el.add(dEl);
        // The cosine scales azimuth error to its size on the sky: at elevation 60 an azimuth error
        // of 0.2 counts as 0.1.
        cross.add(dAz * std::cos(radians(targetEl)));
        sky.push_back(
            skyAngle(targetAz, targetEl, row.values[ActualAzimuth], row.values[ActualElevation]));
        skyAngles.add(sky.back());

        const auto k = std::make_pair(key(targetAz), key(targetEl));
        auto found = targetIndex.find(k);
        if (found == targetIndex.end()) {
            // A new target gets index targets.size(), so targets stays in first-visit order, which
            // the reported list follows.
            found = targetIndex.emplace(k, static_cast<std::uint32_t>(targets.size())).first;
            targets.push_back(TargetAccumulator{targetAz, targetEl, {}, {}, {}, {}, {}, {}});
        }
        // rowTarget records each read-back row's group, so the second pass needs no map lookup.
        // That pass must skip exactly the rows skipped here, through the same readBack test, or
        // next falls out of step.
        rowTarget.push_back(found->second);
        TargetAccumulator& t = targets[found->second];
        t.az.add(dAz);
        t.el.add(dEl);
        // Targets are compared as plain numbers, without wrapping. A previous azimuth of 10 before
        // a target of 20 counts as from below, a move from 350 to 10 counts as from above, and an
        // unchanged axis gives no direction.
        if (previous) {
            if (previous->first > targetAz) {
                t.azFromAbove.add(dAz);
            } else if (previous->first < targetAz) {
                t.azFromBelow.add(dAz);
            }
            if (previous->second > targetEl) {
                t.elFromAbove.add(dEl);
            } else if (previous->second < targetEl) {
                t.elFromBelow.add(dEl);
            }
        }
    }
    // Second pass: the means are now final, so the squared deviations come out in the same row
    // order as the sums.
    std::size_t next = 0;
    for (const AngleRow& row : rows) {
        if (!readBack(row)) {
            continue;
        }
        double dAz = 0.0;
        double dEl = 0.0;
        errors(row, dAz, dEl);
        az.addDeviation(dAz);
        el.addDeviation(dEl);
        cross.addDeviation(dAz * std::cos(radians(row.values[TargetElevation])));
        TargetAccumulator& t = targets[rowTarget[next++]];
        t.az.addDeviation(dAz);
        t.el.addDeviation(dEl);
    }

    stats.azimuth = az.stats();
    stats.elevation = el.stats();
    stats.crossElevation = cross.stats();
    // With no row read back, the sky figures stay 0 and percentile is never called, since its
    // result is dereferenced.
    if (!sky.empty()) {
        const AxisStats s = skyAngles.stats();
        stats.skyMean = s.bias;
        stats.skyRms = s.rms;
        stats.skyMax = s.maxAbsolute;
        stats.skyP95 = *percentile(std::move(sky), 0.95);
    }
    for (const TargetAccumulator& t : targets) {
        // Azimuth and elevation are always added together, so the azimuth count is the visit
        // count. Targets with a single read-back row are dropped.
        if (t.az.count < 2) {
            continue;
        }
        TargetStats s;
        s.azimuth = t.azimuth;
        s.elevation = t.elevation;
        s.count = static_cast<int>(t.az.count);
        // Worked example: errors 0.01 and 0.03 at a target have a deviation of about 0.0141, so
        // the repeatability is about 0.0283.
        s.repeatabilityAzimuth = 2.0 * t.az.standardDeviation();
        s.repeatabilityElevation = 2.0 * t.el.standardDeviation();
        if (t.azFromAbove.count > 0 && t.azFromBelow.count > 0) {
            // Worked example: a mean of 0.05 from above and -0.01 from below give a reversal of
            // 0.06.
            s.reversalAzimuth = t.azFromAbove.mean() - t.azFromBelow.mean();
        }
        if (t.elFromAbove.count > 0 && t.elFromBelow.count > 0) {
            s.reversalElevation = t.elFromAbove.mean() - t.elFromBelow.mean();
        }
        stats.targets.push_back(s);
    }
    return stats;
}

std::string formatPointingStats(const PointingStats& s)
{
    std::string text = "Rows read back: " + std::to_string(s.rowsReadBack);
    if (s.rowsWithoutActuals > 0) {
        text += " (" + std::to_string(s.rowsWithoutActuals) +
                " without a target or an actual position, left out)";
    }
    text += "\nErrors are actual - target in degrees; azimuth the short way round the circle.\n\n";
    const auto row = [&](const std::string& label, const std::string& a, const std::string& b,
                         const std::string& c) {
        // Label, azimuth and elevation columns are 22, 12 and 12 characters wide. The last column
        // is left unpadded.
        text += padded(label, 22) + padded(a, 12) + padded(b, 12) + c + "\n";
    };
    row("", "Azimuth", "Elevation", "Cross-el.");
    // The pointer to member lets one lambda print the same AxisStats field for all three axes.
    const auto axes = [&](const std::string& label, double AxisStats::*field) {
        row(label, fixedText(s.azimuth.*field, 4), fixedText(s.elevation.*field, 4),
            fixedText(s.crossElevation.*field, 4));
    };
    axes("Bias", &AxisStats::bias);
    axes("Standard deviation", &AxisStats::standardDeviation);
    axes("RMS", &AxisStats::rms);
    axes("Max |error|", &AxisStats::maxAbsolute);
    row("Current error sums", fixedText(s.sums.azimuth, 4), fixedText(s.sums.elevation, 4),
        "(|abs(actual) - abs(target)|, as the results line adds them)");
    text += "\nAngle on the sky: mean " + fixedText(s.skyMean, 4) + ", RMS " +
            fixedText(s.skyRms, 4) + ", 95th percentile " + fixedText(s.skyP95, 4) + ", max " +
            fixedText(s.skyMax, 4) + "\n";
    if (s.targets.empty()) {
        text += "\nNo target was visited twice: no repeatability or reversal error.\n";
        return text;
    }
    text += "\nRepeated targets (repeatability: 2 x standard deviation; reversal: mean from "
            "above - mean from below):\n";
    const auto targetRow = [&](const std::vector<std::string>& cells) {
        std::string line;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // The last cell is not padded, so lines carry no trailing spaces.
            line += i + 1 < cells.size() ? padded(cells[i], 12) : cells[i];
        }
        text += line + "\n";
    };
    targetRow({"Azimuth", "Elevation", "Visits", "Repeat. az", "Repeat. el", "Reversal az",
               "Reversal el"});
    const auto optional = [](const std::optional<double>& v) {
        return v ? fixedText(*v, 4) : std::string("-");
    };
    for (const TargetStats& t : s.targets) {
        targetRow({fixedText(t.azimuth, 4), fixedText(t.elevation, 4), std::to_string(t.count),
                   fixedText(t.repeatabilityAzimuth, 4), fixedText(t.repeatabilityElevation, 4),
                   optional(t.reversalAzimuth), optional(t.reversalElevation)});
    }
    return text;
}

std::string pointingStatsJson(const PointingStats& s)
{
    const auto axis = [](const AxisStats& a) {
        return QJsonObject{{QStringLiteral("bias"), a.bias},
                           {QStringLiteral("standardDeviation"), a.standardDeviation},
                           {QStringLiteral("rms"), a.rms},
                           {QStringLiteral("maxAbsolute"), a.maxAbsolute}};
    };
    const auto optional = [](const std::optional<double>& value) {
        // A reversal that was never measured is written as null, so every target object has the
        // same keys.
        return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
    };
    QJsonObject azimuth = axis(s.azimuth);
    // Only the azimuth and elevation objects get the results file's sum; crossElevation has none.
    azimuth.insert(QStringLiteral("sum"), s.sums.azimuth);
    QJsonObject elevation = axis(s.elevation);
    elevation.insert(QStringLiteral("sum"), s.sums.elevation);
    QJsonArray targets;
    for (const TargetStats& t : s.targets) {
        targets.append(
            QJsonObject{{QStringLiteral("azimuth"), t.azimuth},
                        {QStringLiteral("elevation"), t.elevation},
                        {QStringLiteral("count"), t.count},
                        {QStringLiteral("repeatabilityAzimuth"), t.repeatabilityAzimuth},
                        {QStringLiteral("repeatabilityElevation"), t.repeatabilityElevation},
                        {QStringLiteral("reversalAzimuth"), optional(t.reversalAzimuth)},
                        {QStringLiteral("reversalElevation"), optional(t.reversalElevation)}});
    }
    const QJsonObject root{{QStringLiteral("rowsReadBack"), s.rowsReadBack},
                           {QStringLiteral("rowsWithoutActuals"), s.rowsWithoutActuals},
                           {QStringLiteral("azimuth"), azimuth},
                           {QStringLiteral("elevation"), elevation},
                           {QStringLiteral("crossElevation"), axis(s.crossElevation)},
                           {QStringLiteral("sky"), QJsonObject{{QStringLiteral("mean"), s.skyMean},
                                                               {QStringLiteral("rms"), s.skyRms},
                                                               {QStringLiteral("p95"), s.skyP95},
                                                               {QStringLiteral("max"), s.skyMax}}},
                           {QStringLiteral("targets"), targets}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

} // namespace halvik::results
