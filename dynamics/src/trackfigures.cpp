/*
 * Measures how closely an axis follows a constant-rate ramp. Each reading is unwrapped to a
 * continuous angle; readings before the command give the start error, and readings from 1 s after
 * the command to the ramp's end are compared with the ideal ramp position. From the running sums
 * of those errors figures() derives mean, RMS and largest error and a lag, and the rows, labels
 * and JSON all come from one list of figures.
 */
#include "figuretext.h"
#include "intervalmedian.h"

#include <halvik/dynamics/stepfigures.h>
#include <halvik/dynamics/trackfigures.h>

#include <algorithm>
#include <cmath>

namespace halvik::dynamics {

namespace {
/// The readings of the first second are the axis catching up with the ramp, not tracking it.
constexpr double catchUpMs = 1000.0;
} // namespace

double RampPlan::durationSeconds() const
{
    // Example: from 10 to 20 deg at 2 deg/s gives 5 s.
    return std::fabs(to - from) / rate;
}

double RampPlan::rampAt(double ms) const
{
    const double direction = to >= from ? 1.0 : -1.0;
    // Held at 0 before the command and at the full travel after the end: at 2 deg/s, 1500 ms gives
    // 3 deg.
    const double travelled = std::clamp(rate * ms / 1000.0, 0.0, std::fabs(to - from));
    return from + direction * travelled;
}

class TrackFigureStatePrivate
{
public:
    explicit TrackFigureStatePrivate(const RampPlan& plan_)
        : plan(plan_)
        , continuous(plan_.from)
        , endMs(plan_.durationSeconds() * 1000.0)
    {}

    bool add(const TraceSample& sample);
    TrackFigures figures() const;

    const RampPlan plan;
    double continuous;
    const double endMs;
    double beforeSum = 0.0;
    std::size_t beforeCount = 0;
    std::size_t samples = 0;
    std::size_t measured = 0;
    std::optional<double> previousTime;
    IntervalMedian intervals;
    double sum = 0.0;
    double squares = 0.0;
    double largest = 0.0;
};

bool TrackFigureStatePrivate::add(const TraceSample& sample)
{
    const double p = continuousAngle(plan.axis, sample.angle(plan.axis), continuous);
    continuous = p;
    const double t = sample.timeMs;
    // Only readings ahead of the first one at or after the command count toward the start; a
    // negative time after that is handled as a commanded reading.
    if (t < 0.0 && samples == 0) {
        beforeSum += p;
        ++beforeCount;
        return false;
    }
    // previousTime is only set by commanded readings, so the gap across the command is not an
    // interval.
    if (previousTime) {
        intervals.add(t - *previousTime);
    }
    previousTime = t;
    ++samples;
    // Readings in the catch-up second or past the ramp's end count in samples but not in the error
    // sums.
    if (t < catchUpMs || t > endMs) {
        return false;
    }
    const double error = p - plan.rampAt(t);
    sum += error;
    squares += error * error;
    ++measured;
    if (std::fabs(error) > largest) {
        largest = std::fabs(error);
        // Notable only when the largest error grows.
        return true;
    }
    return false;
}

TrackFigures TrackFigureStatePrivate::figures() const
{
    TrackFigures f;
    f.samples = samples;
    f.measuredSamples = measured;
    f.sampleIntervalMsMedian = intervals.median();
    if (beforeCount > 0) {
        f.startErrorDeg = beforeSum / static_cast<double>(beforeCount) - plan.from;
    }
    // Without measured readings the error figures and lag are not set here.
    if (measured == 0) {
        return f;
    }
    const double count = static_cast<double>(measured);
    f.meanErrorDeg = sum / count;
    f.rmsErrorDeg = std::sqrt(squares / count);
    f.maxErrorDeg = largest;
    // Reading = ramp(t - lag) fits best where the mean of reading - ramp(t) equals -rate x lag in
    // the ramp's direction.
    const double direction = plan.to >= plan.from ? 1.0 : -1.0;
    // Example: a ramp rising at 2 deg/s read 0.1 deg behind on average gives mean error -0.1 and
    // lag 0.1 / 2 × 1000 = 50 ms; readings ahead of the ramp give a negative lag.
    f.lagMs = -*f.meanErrorDeg * direction / plan.rate * 1000.0;
    return f;
}

TrackFigureState::TrackFigureState(const RampPlan& plan)
    : d(std::make_unique<TrackFigureStatePrivate>(plan))
{}

TrackFigureState::~TrackFigureState() = default;
TrackFigureState::TrackFigureState(TrackFigureState&&) noexcept = default;
TrackFigureState& TrackFigureState::operator=(TrackFigureState&&) noexcept = default;

bool TrackFigureState::add(const TraceSample& sample)
{
    return d->add(sample);
}

TrackFigures TrackFigureState::figures() const
{
    return d->figures();
}

TrackFigures trackFigures(const Trace& trace, const RampPlan& plan)
{
    TrackFigureState state(plan);
    for (const TraceSample& sample : trace) {
        state.add(sample);
    }
    return state.figures();
}

namespace {

Figures figures(const TrackFigures& f)
{
    return {
        {"meanErrorDeg", "Mean error", "deg", f.meanErrorDeg, 4, "no readings"},
        {"rmsErrorDeg", "RMS error", "deg", f.rmsErrorDeg, 4, "no readings"},
        {"maxErrorDeg", "Largest error", "deg", f.maxErrorDeg, 4, "no readings"},
        {"lagMs", "Lag", "ms", f.lagMs, 3, "no readings"},
        {"startErrorDeg", "Start error", "deg", f.startErrorDeg, 4, "not read"},
        {"commandRateHz", "Command rate", "Hz", f.commandRateHz, 1, "not known"},
        {"measuredSamples", "Readings measured", "", static_cast<double>(f.measuredSamples), 0},
        {"samples", "Readings", "", static_cast<double>(f.samples), 0},
        {"sampleIntervalMsMedian", "Reading interval (median)", "ms", f.sampleIntervalMsMedian, 4}};
}

} // namespace

std::vector<std::pair<std::string, std::string>> trackFigureRows(const TrackFigures& f)
{
    return figureRows(figures(f));
}

std::vector<std::pair<std::string, std::string>> trackFigureLabels(const TrackFigures& f)
{
    return figureLabels(figures(f));
}

std::string trackFiguresJson(const TrackFigures& f)
{
    return figuresJson(figures(f));
}

} // namespace halvik::dynamics
