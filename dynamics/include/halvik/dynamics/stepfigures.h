#pragma once

#include <halvik/dynamics/trace.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvik::dynamics {

/// What a step was: one axis from one angle to another, settled within a tolerance.
struct StepPlan
{
    Axis axis = Axis::Azimuth;
    double from = 0.0;
    double to = 0.0;
    /// Degrees either side of the target that count as there.
    double tolerance = 0.05;

    /// False for a step no larger than the tolerance, which has no figures to measure; a step of
    /// exactly the tolerance stays refused whatever the rounding of the difference.
    bool largerThanTolerance() const;
};

/// How a step was made. Times are milliseconds from the step command, interpolated between the
/// two readings around each crossing; nothing where the trace never got there, or got there
/// before its first reading after the command (a device not read while it moved, as behind
/// SetApertureAngles: its settling time is then that first reading's).
///
/// The start is where the axis came to rest before the command (the last reading before it), not
/// the angle it was sent to: a device with a pointing offset or backlash rests off it.
struct StepFigures
{
    /// To the first reading further than the tolerance from the start; nothing when already the
    /// first reading after the command was.
    std::optional<double> deadTimeMs;
    /// From 10 % to 90 % of the way from the start to the target, when both crossings fell
    /// between two readings after the command.
    std::optional<double> riseTimeMs;
    /// To the moment after which every reading stays within the tolerance of the target; nothing
    /// when the last reading is outside it.
    std::optional<double> settlingTimeMs;
    /// Largest excursion beyond the target, in the step's direction; 0 if none.
    double overshootDeg = 0.0;
    /// Largest slope of a straight line fitted to the readings of a window of at least 5 ms and a
    /// few readings, so that read-back noise between neighbouring readings does not pass for
    /// speed: a little below the true peak where the speed turns within a window.
    double peakSpeedDegPerS = 0.0;
    /// Mean of the readings in the last tenth of the trace, minus the target.
    double finalErrorDeg = 0.0;
    /// Readings from the command on.
    std::size_t samples = 0;
    /// Median time between consecutive readings: the resolution of every time above.
    double sampleIntervalMsMedian = 0.0;
    /// Where the axis rested before the command (the mean of the readings kept from before it)
    /// minus the start it was sent to; nothing without such readings.
    std::optional<double> startErrorDeg;
};

class StepFigureStatePrivate;

/// The step figures kept up to date reading by reading, in memory that does not grow with the
/// readings: what a long run or a window that shows the figures as they come needs.
class StepFigureState
{
public:
    explicit StepFigureState(const StepPlan& plan);
    ~StepFigureState();
    StepFigureState(StepFigureState&&) noexcept;
    StepFigureState& operator=(StepFigureState&&) noexcept;

    /// The next reading, in time order (those before time 0 are the settled start). True when it
    /// crossed one of the levels the figures interpolate at, or set a new extreme: a decimated
    /// trace keeps it and its predecessor.
    bool add(const TraceSample& sample);
    /// The figures of the readings so far.
    StepFigures figures() const;

private:
    std::unique_ptr<StepFigureStatePrivate> d;
};

/// The figures of a step trace (readings before time 0 are the settled start and only anchor the
/// first crossing). Azimuth readings are taken as one continuous angle (continuousAngles).
StepFigures stepFigures(const Trace& trace, const StepPlan& plan);

/// Median of the intervals between consecutive readings from time 0 on; 0 for fewer than two.
double medianSampleInterval(const Trace& trace);

/// The figures as (key, text) pairs in the order they are reported, "not reached" / "not
/// settled" where a time is missing; keys as in the JSON object.
std::vector<std::pair<std::string, std::string>> stepFigureRows(const StepFigures& figures);
/// The same as people read them: ("Dead time", "12.345 ms").
std::vector<std::pair<std::string, std::string>> stepFigureLabels(const StepFigures& figures);
/// One JSON object (missing times are null).
std::string stepFiguresJson(const StepFigures& figures);

} // namespace halvik::dynamics
