#pragma once

#include <halvik/dynamics/trace.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvik::dynamics {

/// A constant-rate ramp of one axis.
struct RampPlan
{
    Axis axis = Axis::Azimuth;
    double from = 0.0;
    double to = 0.0;
    /// Degrees per second, positive.
    double rate = 1.0;

    /// Seconds from the first command to the ramp's end.
    double durationSeconds() const;
    /// Where the ramp is `ms` milliseconds after its start (held at its ends).
    double rampAt(double ms) const;
};

/// How closely the axis followed the ramp: errors are reading minus ramp, in degrees, over the
/// readings from the first second to the ramp's end (the first second is the catching up).
struct TrackFigures
{
    std::optional<double> meanErrorDeg;
    std::optional<double> rmsErrorDeg;
    std::optional<double> maxErrorDeg;
    /// The delay behind the ramp that explains the errors best (least squares): the ramp is
    /// straight, so it is the mean error over the rate, with the sign of lagging behind.
    std::optional<double> lagMs;
    /// Readings the errors were taken over.
    std::size_t measuredSamples = 0;
    /// Readings from the first command on.
    std::size_t samples = 0;
    double sampleIntervalMsMedian = 0.0;
    /// Where the axis rested before the first command minus the ramp's start (see StepFigures).
    std::optional<double> startErrorDeg;
    /// Commands sent per second, as achieved: fewer than asked for when the link is slower than
    /// one command and one reading per interval. Known to the run only, not to a trace file.
    std::optional<double> commandRateHz;
};

class TrackFigureStatePrivate;

/// The track figures kept up to date reading by reading, in memory that does not grow.
class TrackFigureState
{
public:
    explicit TrackFigureState(const RampPlan& plan);
    ~TrackFigureState();
    TrackFigureState(TrackFigureState&&) noexcept;
    TrackFigureState& operator=(TrackFigureState&&) noexcept;

    /// The next reading, in time order. True when it set a new largest error (a decimated trace
    /// keeps it).
    bool add(const TraceSample& sample);
    TrackFigures figures() const;

private:
    std::unique_ptr<TrackFigureStatePrivate> d;
};

TrackFigures trackFigures(const Trace& trace, const RampPlan& plan);

std::vector<std::pair<std::string, std::string>> trackFigureRows(const TrackFigures& figures);
/// The same as people read them: ("Lag", "12.345 ms").
std::vector<std::pair<std::string, std::string>> trackFigureLabels(const TrackFigures& figures);
std::string trackFiguresJson(const TrackFigures& figures);

} // namespace halvik::dynamics
