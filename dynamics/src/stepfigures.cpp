#include "figuretext.h"

#include <halvik/dynamics/stepfigures.h>

#include <algorithm>
#include <cmath>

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

StepFigures stepFigures(const Trace& trace, const StepPlan& plan)
{
    StepFigures f;
    const std::vector<double> angle = continuousAngles(trace, plan.axis, plan.from);
    // The last settled reading before the command is where the step started from; without one,
    // the start as given, at the command.
    std::size_t first = 0;
    while (first < trace.size() && trace[first].timeMs < 0.0) {
        ++first;
    }
    std::vector<double> t{0.0};
    std::vector<double> p{first > 0 ? angle[first - 1] : plan.from};
    for (std::size_t i = first; i < trace.size(); ++i) {
        t.push_back(trace[i].timeMs);
        p.push_back(angle[i]);
    }
    f.samples = trace.size() - first;
    f.sampleIntervalMsMedian = medianSampleInterval(trace);
    if (f.samples == 0) {
        return f;
    }

    const double step = plan.to - plan.from;
    const double direction = step >= 0.0 ? 1.0 : -1.0;
    const double tolerance = plan.tolerance;
    const std::size_t n = t.size();

    // A crossing between the start and the first reading after the command was not seen (the
    // device was not read while it moved, as behind SetApertureAngles): those times are unknown.
    for (std::size_t i = 1; i < n; ++i) {
        const double moved = std::fabs(p[i] - plan.from);
        if (moved > tolerance) {
            if (i > 1) {
                f.deadTimeMs =
                    crossing(t[i - 1], std::fabs(p[i - 1] - plan.from), t[i], moved, tolerance);
            }
            break;
        }
    }

    std::optional<double> t10;
    std::optional<double> t90;
    for (std::size_t i = 1; i < n && !t90; ++i) {
        const double before = (p[i - 1] - plan.from) / step;
        const double progress = (p[i] - plan.from) / step;
        if (!t10 && progress >= 0.1) {
            t10 = crossing(t[i - 1], before, t[i], progress, 0.1);
        }
        if (progress >= 0.9) {
            t90 = crossing(t[i - 1], before, t[i], progress, 0.9);
        }
    }
    if (t10 && t90 && f.deadTimeMs) {
        f.riseTimeMs = *t90 - *t10;
    }

    // The last reading outside the band; settled from where the trace crossed into it after that.
    std::size_t lastOutside = n;
    for (std::size_t i = n; i-- > 0;) {
        if (std::fabs(p[i] - plan.to) > tolerance) {
            lastOutside = i;
            break;
        }
    }
    if (lastOutside == 0) {
        // Within the band from the first reading on: settled by then, exactly when is not known.
        f.settlingTimeMs = t[1];
    } else if (lastOutside + 1 < n) {
        const std::size_t i = lastOutside;
        f.settlingTimeMs = crossing(t[i], std::fabs(p[i] - plan.to), t[i + 1],
                                    std::fabs(p[i + 1] - plan.to), tolerance);
    }

    for (std::size_t i = 1; i < n; ++i) {
        f.overshootDeg = std::max(f.overshootDeg, direction * (p[i] - plan.to));
    }

    // The slope of a straight line fitted to each window's readings: a reading stamped off by a
    // slow transaction moves it by its share only, not by the whole of its error over the window.
    const double window = std::max(speedWindowMs, speedWindowReadings * f.sampleIntervalMsMedian);
    for (std::size_t i = 1, j = 1; i < n;) {
        j = std::max(j, i);
        while (j < n && t[j] - t[i] < window) {
            ++j;
        }
        if (j == n) {
            break;
        }
        double st = 0.0;
        double sp = 0.0;
        double stt = 0.0;
        double stp = 0.0;
        for (std::size_t k = i; k <= j; ++k) {
            const double x = t[k] - t[i];
            const double y = p[k] - p[i];
            st += x;
            sp += y;
            stt += x * x;
            stp += x * y;
        }
        const double count = static_cast<double>(j - i + 1);
        const double spread = count * stt - st * st;
        if (spread > 0.0) {
            f.peakSpeedDegPerS =
                std::max(f.peakSpeedDegPerS, std::fabs(count * stp - st * sp) / spread * 1000.0);
        }
        // Windows overlapping by three quarters: no peak falls between two.
        i += std::max<std::size_t>(1, (j - i) / 4);
    }

    const double tailStart = t.back() * 0.9;
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = n; i-- > 1 && (t[i] >= tailStart || count == 0);) {
        sum += p[i] - plan.to;
        ++count;
    }
    f.finalErrorDeg = sum / static_cast<double>(count);
    return f;
}

namespace {

Figures figures(const StepFigures& f)
{
    return {{"deadTimeMs", f.deadTimeMs, 3, "not reached"},
            {"riseTimeMs", f.riseTimeMs, 3, "not reached"},
            {"settlingTimeMs", f.settlingTimeMs, 3, "not settled"},
            {"overshootDeg", f.overshootDeg, 4},
            {"peakSpeedDegPerS", f.peakSpeedDegPerS, 1},
            {"finalErrorDeg", f.finalErrorDeg, 4},
            {"samples", static_cast<double>(f.samples), 0},
            {"sampleIntervalMsMedian", f.sampleIntervalMsMedian, 4}};
}

} // namespace

std::vector<std::pair<std::string, std::string>> stepFigureRows(const StepFigures& f)
{
    return figureRows(figures(f));
}

std::string stepFiguresJson(const StepFigures& f)
{
    return figuresJson(figures(f));
}

} // namespace halvik::dynamics
