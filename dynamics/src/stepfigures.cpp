#include "figuretext.h"
#include "intervalmedian.h"

#include <halvik/dynamics/stepfigures.h>

#include <algorithm>
#include <cmath>
#include <deque>

namespace halvik::dynamics {

namespace {

/// Readings closer together than this are not used for a speed: noise over a short interval
/// would pass for speed.
constexpr double speedWindowMs = 5.0;
constexpr std::size_t speedWindowReadings = 4;

/// The time between readings a and b at which value(t) crosses level, linearly interpolated.
double crossing(double ta, double va, double tb, double vb, double level)
{
    if (vb == va) {
        return tb;
    }
    return ta + (level - va) / (vb - va) * (tb - ta);
}

} // namespace

bool StepPlan::largerThanTolerance() const
{
    constexpr double roundingSlack = 1e-9;
    return std::fabs(to - from) > tolerance + roundingSlack;
}

double medianSampleInterval(const Trace& trace)
{
    std::vector<double> intervals;
    for (std::size_t i = 1; i < trace.size(); ++i) {
        if (trace[i - 1].timeMs >= 0.0) {
            intervals.push_back(trace[i].timeMs - trace[i - 1].timeMs);
        }
    }
    if (intervals.empty()) {
        return 0.0;
    }
    const auto middle = intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2);
    std::nth_element(intervals.begin(), middle, intervals.end());
    return *middle;
}

/// The readings of a step as they come, reduced to what the figures need.
class StepFigureStatePrivate
{
public:
    explicit StepFigureStatePrivate(const StepPlan& plan);

    bool add(const TraceSample& sample);
    StepFigures figures() const;

private:
    struct Checkpoint
    {
        double timeMs;
        double errorSum;
        std::size_t count;
    };

    void fitWindows();
    void checkpoint(double timeMs);

    const StepPlan plan;
    const double direction;
    /// The previous reading as one continuous angle (azimuth across 0/360).
    double continuous;
    bool anyReading = false;

    double beforeSum = 0.0;
    std::size_t beforeCount = 0;
    /// The last reading before the command: where the step starts from.
    std::optional<double> anchor;

    bool commanded = false;
    /// Where the step started from, fixed at the first reading after the command.
    double start = 0.0;
    double previousTime = 0.0;
    double previousAngle = 0.0;
    bool previousInside = false;
    std::size_t samples = 0;
    IntervalMedian intervals;

    std::optional<double> deadTimeMs;
    bool deadTimeDone = false;
    std::optional<double> t10;
    bool t10Seen = false;
    std::optional<double> t90;
    bool t90Seen = false;
    std::optional<double> settlingTimeMs;
    double overshootDeg = 0.0;
    double peakSpeed = 0.0;
    /// The readings of the current speed window (time, angle).
    std::deque<std::pair<double, double>> window;

    /// Sums of the error before each reading, at a spacing that doubles whenever there are too
    /// many: the mean of the last tenth of the trace from two of them.
    std::vector<Checkpoint> checkpoints;
    std::size_t checkpointStride = 1;
    std::size_t sinceCheckpoint = 0;
    double errorSum = 0.0;
    double lastTime = 0.0;
    double lastError = 0.0;
};

namespace {
constexpr std::size_t maxCheckpoints = 4096;
} // namespace

StepFigureStatePrivate::StepFigureStatePrivate(const StepPlan& plan_)
    : plan(plan_)
    , direction(plan_.to - plan_.from >= 0.0 ? 1.0 : -1.0)
    , continuous(plan_.from)
{}

bool StepFigureStatePrivate::add(const TraceSample& sample)
{
    const double p = continuousAngle(plan.axis, sample.angle(plan.axis), continuous);
    continuous = p;
    anyReading = true;
    const double t = sample.timeMs;
    const double tolerance = plan.tolerance;
    if (t < 0.0 && !commanded) {
        beforeSum += p;
        ++beforeCount;
        anchor = p;
        return false;
    }

    bool notable = false;
    if (!commanded) {
        commanded = true;
        start = anchor.value_or(plan.from);
        previousTime = 0.0;
        previousAngle = start;
        previousInside = std::fabs(start - plan.to) <= tolerance;
    } else {
        intervals.add(t - previousTime);
    }
    ++samples;
    const bool first = samples == 1;

    // A crossing between the start and the first reading after the command was not seen (the
    // device was not read while it moved, as behind SetApertureAngles): its time is unknown.
    if (!deadTimeDone) {
        const double moved = std::fabs(p - start);
        if (moved > tolerance) {
            deadTimeDone = true;
            notable = true;
            if (!first) {
                deadTimeMs =
                    crossing(previousTime, std::fabs(previousAngle - start), t, moved, tolerance);
            }
        }
    }
    const double step = plan.to - start;
    if (step != 0.0) {
        const double before = (previousAngle - start) / step;
        const double progress = (p - start) / step;
        if (!t10Seen && progress >= 0.1) {
            t10Seen = true;
            notable = true;
            if (!first) {
                t10 = crossing(previousTime, before, t, progress, 0.1);
            }
        }
        if (!t90Seen && progress >= 0.9) {
            t90Seen = true;
            notable = true;
            if (!first) {
                t90 = crossing(previousTime, before, t, progress, 0.9);
            }
        }
    }

    // Settled from where the trace last crossed into the band; unsettled while outside it.
    const bool inside = std::fabs(p - plan.to) <= tolerance;
    if (!inside) {
        settlingTimeMs.reset();
        notable = notable || previousInside;
    } else if (!previousInside) {
        notable = true;
        // Within the band from the first reading on: settled by then, exactly when is not known.
        settlingTimeMs = first ? t
                               : crossing(previousTime, std::fabs(previousAngle - plan.to), t,
                                          std::fabs(p - plan.to), tolerance);
    }
    previousInside = inside;

    const double beyond = direction * (p - plan.to);
    if (beyond > overshootDeg) {
        overshootDeg = beyond;
        notable = true;
    }

    window.emplace_back(t, p);
    fitWindows();

    checkpoint(t);
    errorSum += p - plan.to;
    lastTime = t;
    lastError = p - plan.to;

    previousTime = t;
    previousAngle = p;
    return notable;
}

void StepFigureStatePrivate::fitWindows()
{
    // The slope of a straight line fitted to each window's readings: a reading stamped off by a
    // slow transaction moves it by its share only, not by the whole of its error over the window.
    const double span = std::max(speedWindowMs, speedWindowReadings * intervals.median());
    while (window.size() > 1 && window.back().first - window.front().first >= span) {
        const double t0 = window.front().first;
        const double p0 = window.front().second;
        double st = 0.0;
        double sp = 0.0;
        double stt = 0.0;
        double stp = 0.0;
        for (const auto& [tk, pk] : window) {
            const double x = tk - t0;
            const double y = pk - p0;
            st += x;
            sp += y;
            stt += x * x;
            stp += x * y;
        }
        const double count = static_cast<double>(window.size());
        const double spread = count * stt - st * st;
        if (spread > 0.0) {
            peakSpeed = std::max(peakSpeed, std::fabs(count * stp - st * sp) / spread * 1000.0);
        }
        // Windows overlapping by three quarters: no peak falls between two.
        const std::size_t drop = std::max<std::size_t>(1, (window.size() - 1) / 4);
        window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(drop));
    }
}

void StepFigureStatePrivate::checkpoint(double timeMs)
{
    if (sinceCheckpoint++ % checkpointStride != 0) {
        return;
    }
    checkpoints.push_back({timeMs, errorSum, samples - 1});
    if (checkpoints.size() >= maxCheckpoints) {
        std::vector<Checkpoint> kept;
        kept.reserve(maxCheckpoints);
        for (std::size_t i = 0; i < checkpoints.size(); i += 2) {
            kept.push_back(checkpoints[i]);
        }
        checkpoints = std::move(kept);
        checkpointStride *= 2;
    }
}

StepFigures StepFigureStatePrivate::figures() const
{
    StepFigures f;
    if (beforeCount > 0) {
        f.startErrorDeg = beforeSum / static_cast<double>(beforeCount) - plan.from;
    }
    f.samples = samples;
    f.sampleIntervalMsMedian = intervals.median();
    if (samples == 0) {
        return f;
    }
    f.deadTimeMs = deadTimeMs;
    if (t10 && t90) {
        f.riseTimeMs = *t90 - *t10;
    }
    f.settlingTimeMs = settlingTimeMs;
    f.overshootDeg = overshootDeg;
    f.peakSpeedDegPerS = peakSpeed;
    // The mean error of the readings from the last tenth of the trace's time on (at least the
    // last reading).
    const double tailStart = lastTime * 0.9;
    const auto from =
        std::lower_bound(checkpoints.begin(), checkpoints.end(), tailStart,
                         [](const Checkpoint& c, double time) { return c.timeMs < time; });
    if (from == checkpoints.end() || from->count >= samples) {
        f.finalErrorDeg = lastError;
    } else {
        f.finalErrorDeg = (errorSum - from->errorSum) / static_cast<double>(samples - from->count);
    }
    return f;
}

StepFigureState::StepFigureState(const StepPlan& plan)
    : d(std::make_unique<StepFigureStatePrivate>(plan))
{}

StepFigureState::~StepFigureState() = default;
StepFigureState::StepFigureState(StepFigureState&&) noexcept = default;
StepFigureState& StepFigureState::operator=(StepFigureState&&) noexcept = default;

bool StepFigureState::add(const TraceSample& sample)
{
    return d->add(sample);
}

StepFigures StepFigureState::figures() const
{
    return d->figures();
}

StepFigures stepFigures(const Trace& trace, const StepPlan& plan)
{
    StepFigureState state(plan);
    for (const TraceSample& sample : trace) {
        state.add(sample);
    }
    return state.figures();
}

namespace {

Figures figures(const StepFigures& f)
{
    return {
        {"deadTimeMs", "Dead time", "ms", f.deadTimeMs, 3, "not reached"},
        {"riseTimeMs", "Rise time (10-90 %)", "ms", f.riseTimeMs, 3, "not reached"},
        {"settlingTimeMs", "Settling time", "ms", f.settlingTimeMs, 3, "not settled"},
        {"overshootDeg", "Overshoot", "deg", f.overshootDeg, 4},
        {"peakSpeedDegPerS", "Peak speed", "deg/s", f.peakSpeedDegPerS, 1},
        {"finalErrorDeg", "Final error", "deg", f.finalErrorDeg, 4},
        {"startErrorDeg", "Start error", "deg", f.startErrorDeg, 4, "not read"},
        {"samples", "Readings", "", static_cast<double>(f.samples), 0},
        {"sampleIntervalMsMedian", "Reading interval (median)", "ms", f.sampleIntervalMsMedian, 4}};
}

} // namespace

std::vector<std::pair<std::string, std::string>> stepFigureRows(const StepFigures& f)
{
    return figureRows(figures(f));
}

std::vector<std::pair<std::string, std::string>> stepFigureLabels(const StepFigures& f)
{
    return figureLabels(figures(f));
}

std::string stepFiguresJson(const StepFigures& f)
{
    return figuresJson(figures(f));
}

} // namespace halvik::dynamics
