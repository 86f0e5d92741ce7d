#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvik::station {

/// The direction a target was approached from.
enum class Approach
{
    /// From below (through target - overshoot).
    Up,
    /// From above (through target + overshoot).
    Down
};

/// One reading of a positioning accuracy test: the deviation (reading - target, degrees) at a
/// target approached from one side.
struct AccuracyReading
{
    double target = 0.0;
    Approach approach = Approach::Up;
    int cycle = 0;
    double deviation = 0.0;
};

/// One direction's readings at one target: their mean deviation and sample standard deviation
/// (n - 1), the latter only from two readings on.
struct DirectionStats
{
    int count = 0;
    std::optional<double> mean;
    std::optional<double> standardDeviation;
};

/// The statistics of one target.
struct TargetAccuracy
{
    double target = 0.0;
    DirectionStats up;
    DirectionStats down;
    /// B_i = mean up - mean down, with readings both ways.
    std::optional<double> reversal;
    /// (mean up + mean down) / 2, with readings both ways.
    std::optional<double> bidirectionalMean;
    /// R_i = max(2 s_up + 2 s_down + |B_i|, 4 s_up, 4 s_down), with a spread both ways.
    std::optional<double> repeatability;
};

/// Positioning accuracy in the manner of ISO 230-2, in degrees, from the device's own read-back.
/// A figure is missing when no target gives what it needs.
struct AccuracyFigures
{
    std::vector<TargetAccuracy> targets;
    /// B = max |B_i|.
    std::optional<double> reversal;
    /// max 4 s_up, max 4 s_down.
    std::optional<double> repeatabilityUp;
    std::optional<double> repeatabilityDown;
    /// R = max R_i.
    std::optional<double> repeatability;
    /// Span of the means up, of the means down, and of both together (E).
    std::optional<double> systematicUp;
    std::optional<double> systematicDown;
    std::optional<double> systematic;
    /// M: span of the bidirectional means.
    std::optional<double> meanSpan;
    /// A = max(mean + 2 s) - min(mean - 2 s) over both directions.
    std::optional<double> accuracy;
    /// Mean of every deviation: a fixed offset, which the spans leave out.
    std::optional<double> bias;
    int readings = 0;

    /// (name, value) in the order they are reported; names as the plan's limits use them.
    std::vector<std::pair<std::string, std::optional<double>>> named() const;
};

/// The figures of the readings, targets in ascending order. A pure function: no device involved.
AccuracyFigures accuracyFigures(const std::vector<AccuracyReading>& readings);

/// The figure names of accuracyFigures, in order.
std::vector<std::string> accuracyFigureNames();

/// The readings as CSV ("target,approach,cycle,deviation", approach "up" or "down"), numbers with
/// a decimal point whatever the locale; the attachment a test keeps.
std::string accuracyReadingsCsv(const std::vector<AccuracyReading>& readings);
/// Reads what accuracyReadingsCsv wrote; false for anything else.
bool parseAccuracyReadingsCsv(const std::string& text, std::vector<AccuracyReading>& readings);

} // namespace halvik::station
