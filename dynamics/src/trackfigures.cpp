#include "figuretext.h"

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
    return std::fabs(to - from) / rate;
}

double RampPlan::rampAt(double ms) const
{
    const double direction = to >= from ? 1.0 : -1.0;
    const double travelled = std::clamp(rate * ms / 1000.0, 0.0, std::fabs(to - from));
    return from + direction * travelled;
}

TrackFigures trackFigures(const Trace& trace, const RampPlan& plan)
{
    TrackFigures f;
    f.sampleIntervalMsMedian = medianSampleInterval(trace);
    const std::vector<double> angle = continuousAngles(trace, plan.axis, plan.from);
    const double endMs = plan.durationSeconds() * 1000.0;
    double sum = 0.0;
    double squares = 0.0;
    double largest = 0.0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const double t = trace[i].timeMs;
        if (t < 0.0) {
            continue;
        }
        ++f.samples;
        if (t < catchUpMs || t > endMs) {
            continue;
        }
        const double error = angle[i] - plan.rampAt(t);
        sum += error;
        squares += error * error;
        largest = std::max(largest, std::fabs(error));
        ++f.measuredSamples;
    }
    if (f.measuredSamples == 0) {
        return f;
    }
    const double count = static_cast<double>(f.measuredSamples);
    f.meanErrorDeg = sum / count;
    f.rmsErrorDeg = std::sqrt(squares / count);
    f.maxErrorDeg = largest;
    // Reading = ramp(t - lag) fits best where the mean of reading - ramp(t) equals -rate x lag in
    // the ramp's direction.
    const double direction = plan.to >= plan.from ? 1.0 : -1.0;
    f.lagMs = -*f.meanErrorDeg * direction / plan.rate * 1000.0;
    return f;
}

namespace {

Figures figures(const TrackFigures& f)
{
    return {{"meanErrorDeg", f.meanErrorDeg, 4, "no readings"},
            {"rmsErrorDeg", f.rmsErrorDeg, 4, "no readings"},
            {"maxErrorDeg", f.maxErrorDeg, 4, "no readings"},
            {"lagMs", f.lagMs, 3, "no readings"},
            {"measuredSamples", static_cast<double>(f.measuredSamples), 0},
            {"samples", static_cast<double>(f.samples), 0},
            {"sampleIntervalMsMedian", f.sampleIntervalMsMedian, 4}};
}

} // namespace

std::vector<std::pair<std::string, std::string>> trackFigureRows(const TrackFigures& f)
{
    return figureRows(figures(f));
}

std::string trackFiguresJson(const TrackFigures& f)
{
    return figuresJson(figures(f));
}

} // namespace halvik::dynamics
