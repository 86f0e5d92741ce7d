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

double TrackSpec::durationSeconds() const
{
    return std::fabs(to - from) / rate;
}

double TrackSpec::rampAt(double ms) const
{
    const double direction = to >= from ? 1.0 : -1.0;
    const double travelled = std::clamp(rate * ms / 1000.0, 0.0, std::fabs(to - from));
    return from + direction * travelled;
}

TrackFigures trackFigures(const Trace& trace, const TrackSpec& spec)
{
    TrackFigures f;
    f.sampleIntervalMsMedian = medianSampleInterval(trace);
    const std::vector<double> angle = continuousAngles(trace, spec.axis, spec.from);
    const double endMs = spec.durationSeconds() * 1000.0;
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
        const double error = angle[i] - spec.rampAt(t);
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
    const double direction = spec.to >= spec.from ? 1.0 : -1.0;
    f.lagMs = -*f.meanErrorDeg * direction / spec.rate * 1000.0;
    return f;
}

std::vector<std::pair<std::string, std::string>> trackFigureRows(const TrackFigures& f)
{
    return {{"meanErrorDeg", optionalText(f.meanErrorDeg, 4, "no readings")},
            {"rmsErrorDeg", optionalText(f.rmsErrorDeg, 4, "no readings")},
            {"maxErrorDeg", optionalText(f.maxErrorDeg, 4, "no readings")},
            {"lagMs", optionalText(f.lagMs, 3, "no readings")},
            {"measuredSamples", std::to_string(f.measuredSamples)},
            {"samples", std::to_string(f.samples)},
            {"sampleIntervalMsMedian", fixedText(f.sampleIntervalMsMedian, 4)}};
}

std::string trackFiguresJson(const TrackFigures& f)
{
    return jsonObject({{"meanErrorDeg", jsonNumber(f.meanErrorDeg, 4)},
                       {"rmsErrorDeg", jsonNumber(f.rmsErrorDeg, 4)},
                       {"maxErrorDeg", jsonNumber(f.maxErrorDeg, 4)},
                       {"lagMs", jsonNumber(f.lagMs, 3)},
                       {"measuredSamples", std::to_string(f.measuredSamples)},
                       {"samples", std::to_string(f.samples)},
                       {"sampleIntervalMsMedian", jsonNumber(f.sampleIntervalMsMedian, 4)}});
}

} // namespace halvik::dynamics
