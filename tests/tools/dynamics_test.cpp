#include <halvik/dynamics/stepfigures.h>
#include <halvik/dynamics/trace.h>
#include <halvik/dynamics/trackfigures.h>

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

using namespace halvik::dynamics;

namespace {

constexpr double pi = 3.14159265358979323846;

/// Readings of position(t) every dt ms from -100 ms to end, the target the start before 0 and
/// the end from 0 on; the other axis reads 5.
Trace sampled(Axis axis, double from, double to, double dt, double end,
              const std::function<double(double)>& position)
{
    Trace trace;
    for (double t = -100.0; t <= end + 1e-9; t += dt) {
        const double p = position(t);
        const double target = t < 0.0 ? from : to;
        trace.push_back(axis == Axis::Azimuth ? TraceSample{t, p, 5.0, target, 5.0}
                                              : TraceSample{t, 5.0, p, 5.0, target});
    }
    return trace;
}

/// From `from` to `to` in a straight line between t0 and t0 + duration ms.
std::function<double(double)> ramp(double from, double to, double t0, double duration)
{
    return [=](double t) {
        const double f = std::clamp((t - t0) / duration, 0.0, 1.0);
        return from + (to - from) * f;
    };
}

/// The step response of y'' + 2 zeta w y' + w^2 y = w^2 step, from rest at `from`.
std::function<double(double)> secondOrder(double from, double to, double hz, double zeta)
{
    return [=](double t) {
        if (t <= 0.0) {
            return from;
        }
        const double w = 2.0 * pi * hz;
        const double wd = w * std::sqrt(1.0 - zeta * zeta);
        const double s = t / 1000.0;
        const double phi = std::acos(zeta);
        const double y =
            1.0 - std::exp(-zeta * w * s) / std::sqrt(1.0 - zeta * zeta) * std::sin(wd * s + phi);
        return from + (to - from) * y;
    };
}

/// The first time (ms) at which |position - level| passes `by` going in, found by a 1 us scan.
double lastTimeOutside(const std::function<double(double)>& position, double level, double band,
                       double end)
{
    double last = 0.0;
    for (double t = 0.0; t <= end; t += 0.001) {
        if (std::fabs(position(t) - level) > band) {
            last = t;
        }
    }
    return last;
}

double firstTimeBeyond(const std::function<double(double)>& position, double from, double band,
                       double end)
{
    for (double t = 0.0; t <= end; t += 0.001) {
        if (std::fabs(position(t) - from) > band) {
            return t;
        }
    }
    return -1.0;
}

/// 10 % to 90 % of a rise from 0, by a 1 us scan.
double scannedRiseTime(const std::function<double(double)>& position, double step)
{
    double t10 = -1.0;
    for (double t = 0.0; t < 10000.0; t += 0.001) {
        const double y = position(t);
        if (t10 < 0.0 && y >= 0.1 * step) {
            t10 = t;
        }
        if (y >= 0.9 * step) {
            return t - t10;
        }
    }
    return -1.0;
}

struct StepCase
{
    const char* name;
    StepPlan plan;
    Trace trace;
    std::optional<double> deadTimeMs;
    std::optional<double> riseTimeMs;
    std::optional<double> settlingTimeMs;
    double overshootDeg;
    /// Unchecked where 0.
    double peakSpeedDegPerS;
    /// Unchecked where unset.
    std::optional<double> finalErrorDeg;
    /// How far the times may be from the exact ones: the sampling's resolution.
    double timeTolerance;
};

void expectTime(std::optional<double> actual, std::optional<double> expected, double tolerance,
                const char* what)
{
    ASSERT_EQ(actual.has_value(), expected.has_value()) << what;
    if (expected) {
        EXPECT_NEAR(*actual, *expected, tolerance) << what;
    }
}

} // namespace

// Traces with answers known from their construction. A straight ramp is exactly what the
// interpolation between readings assumes, so its times are exact; the second-order response's are
// found by a scan 500 times finer than its readings.
TEST(StepFigures, OfHandMadeTraces)
{
    const StepPlan az10to20{Axis::Azimuth, 10.0, 20.0, 0.05};
    const double zeta = 0.3;
    const auto ringing = secondOrder(0.0, 10.0, 10.0, zeta);
    // Up in 20 ms, then swinging 0.2 deg about the target for ever.
    const auto neverSettles = [](double t) {
        return t < 20.0 ? 10.0 + std::max(t, 0.0) / 2.0 : 20.0 + 0.2 * std::sin((t - 20.0) / 10.0);
    };
    const StepCase cases[] = {
        // 10 deg in 20 ms from 10 ms: 500 deg/s.
        {"ideal", az10to20, sampled(Axis::Azimuth, 10, 20, 0.5, 200, ramp(10, 20, 10, 20)), 10.1,
         16.0, 29.9, 0.0, 500.0, 0.0, 1e-9},
        {"lagging", az10to20, sampled(Axis::Azimuth, 10, 20, 0.5, 250, ramp(10, 20, 60, 20)), 60.1,
         16.0, 79.9, 0.0, 500.0, 0.0, 1e-9},
        // The sampled peak is within the curvature over half an interval (5e-4 deg) of the true.
        {"underdamped",
         {Axis::Elevation, 0.0, 10.0, 0.05},
         sampled(Axis::Elevation, 0, 10, 0.5, 1000, ringing),
         firstTimeBeyond(ringing, 0.0, 0.05, 50.0),
         scannedRiseTime(ringing, 10.0),
         lastTimeOutside(ringing, 10.0, 0.05, 1000.0),
         10.0 * std::exp(-pi * zeta / std::sqrt(1.0 - zeta * zeta)),
         0.0,
         0.0,
         0.5},
        // A device that reads azimuth modulo 360, from 359 to 361 through 0.
        {"through 0/360",
         {Axis::Azimuth, 359.0, 361.0, 0.05},
         sampled(Axis::Azimuth, 359, 361, 0.5, 200,
                 [](double t) { return std::fmod(ramp(359, 361, 10, 20)(t), 360.0); }),
         10.5,
         16.0,
         29.5,
         0.0,
         100.0,
         0.0,
         1e-9},
        // Behind SetApertureAngles: no reading until the device is there, 60 ms on.
        {"not read while moving", az10to20,
         [] {
             Trace trace = sampled(Axis::Azimuth, 10, 20, 0.5, 200, ramp(10, 20, 10, 20));
             trace.erase(std::remove_if(trace.begin(), trace.end(),
                                        [](const TraceSample& s) {
                                            return s.timeMs >= 0.0 && s.timeMs < 60.0;
                                        }),
                         trace.end());
             return trace;
         }(),
         std::nullopt, std::nullopt, 60.0, 0.0, 0.0, 0.0, 1e-9},
        {"never settles", az10to20, sampled(Axis::Azimuth, 10, 20, 0.5, 400, neverSettles), 0.1,
         16.0, std::nullopt, 0.2, 500.0, std::nullopt, 1e-9},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        const StepFigures f = stepFigures(c.trace, c.plan);
        expectTime(f.deadTimeMs, c.deadTimeMs, c.timeTolerance, "dead time");
        expectTime(f.riseTimeMs, c.riseTimeMs, c.timeTolerance, "rise time");
        expectTime(f.settlingTimeMs, c.settlingTimeMs, c.timeTolerance, "settling time");
        EXPECT_NEAR(f.overshootDeg, c.overshootDeg, 1e-3);
        if (c.peakSpeedDegPerS > 0.0) {
            EXPECT_NEAR(f.peakSpeedDegPerS, c.peakSpeedDegPerS, 1e-6);
        }
        if (c.finalErrorDeg) {
            EXPECT_NEAR(f.finalErrorDeg, *c.finalErrorDeg, 1e-3);
        }
        EXPECT_DOUBLE_EQ(f.sampleIntervalMsMedian, 0.5);
        EXPECT_EQ(f.samples, static_cast<std::size_t>(std::count_if(
                                 c.trace.begin(), c.trace.end(),
                                 [](const TraceSample& s) { return s.timeMs >= 0.0; })));
    }
}

// Readings that lag a straight ramp by 200 ms, both ways and on both axes: the lag comes back
// whichever way the ramp runs, and the error is the ramp's travel in that time.
TEST(TrackFigures, RecoverTheLagOfAHandMadeTrace)
{
    const RampPlan plans[] = {{Axis::Azimuth, 10.0, 40.0, 5.0},
                              {Axis::Elevation, 30.0, -20.0, 10.0},
                              {Axis::Azimuth, 358.0, 368.0, 2.0}};
    for (const RampPlan& plan : plans) {
        SCOPED_TRACE(plan.to);
        Trace trace;
        const double end = plan.durationSeconds() * 1000.0;
        for (double t = -50.0; t <= end; t += 1.0) {
            const double lagging = plan.rampAt(t - 200.0);
            const double reading = plan.axis == Axis::Azimuth ? std::fmod(lagging, 360.0) : lagging;
            trace.push_back(plan.axis == Axis::Azimuth
                                ? TraceSample{t, reading, 0.0, plan.rampAt(t), 0.0}
                                : TraceSample{t, 0.0, reading, 0.0, plan.rampAt(t)});
        }
        const TrackFigures f = trackFigures(trace, plan);
        const double direction = plan.to > plan.from ? 1.0 : -1.0;
        ASSERT_TRUE(f.lagMs.has_value());
        EXPECT_NEAR(*f.lagMs, 200.0, 1e-6);
        EXPECT_NEAR(*f.meanErrorDeg, -direction * plan.rate * 0.2, 1e-9);
        EXPECT_NEAR(*f.rmsErrorDeg, plan.rate * 0.2, 1e-9);
        EXPECT_NEAR(*f.maxErrorDeg, plan.rate * 0.2, 1e-9);
        // From the first second to the ramp's end, every millisecond.
        EXPECT_EQ(f.measuredSamples, static_cast<std::size_t>(end - 1000.0) + 1);
    }
    // A ramp of one second measures nothing and says so.
    const RampPlan shortRamp{Axis::Azimuth, 10.0, 11.0, 2.0};
    const TrackFigures none =
        trackFigures({{0.0, 10.0, 0.0, 10.0, 0.0}, {400.0, 10.8, 0.0, 10.8, 0.0}}, shortRamp);
    EXPECT_FALSE(none.lagMs.has_value());
    EXPECT_EQ(trackFiguresJson(none).find("\"lagMs\": null") != std::string::npos, true);
}

TEST(TraceFile, KeepsTheReadingsAndRefusesWhatIsNotATrace)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath("trace.csv").toStdString();
    // A reading just before the command stays before it.
    const Trace written{{-0.0003, 359.99, -0.01, 10.0, 0.0}, {0.125, 0.01, 12.5, 20.0, 0.0}};
    ASSERT_TRUE(writeTraceFile(file, written, nullptr));
    Trace read;
    std::string error;
    ASSERT_TRUE(readTraceFile(file, read, &error)) << error;
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].timeMs, written[i].timeMs);
        EXPECT_EQ(read[i].azimuth, written[i].azimuth);
        EXPECT_EQ(read[i].elevation, written[i].elevation);
        EXPECT_EQ(read[i].targetAzimuth, written[i].targetAzimuth);
    }
    // The same bytes from memory, as a spreadsheet saves them (CRLF) and with the tolerance line.
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = 0; (at = bytes.find('\n', at)) != std::string::npos; at += 2) {
        bytes.insert(at, "\r");
    }
    bytes.insert(bytes.find('\n') + 1, "# tolerance_deg=0.15\r\n");
    Trace fromMemory;
    TraceInfo info;
    ASSERT_TRUE(looksLikeTraceText(bytes));
    ASSERT_TRUE(readTraceText(bytes, fromMemory, &error, &info)) << error;
    ASSERT_EQ(fromMemory.size(), written.size());
    EXPECT_EQ(fromMemory.back().targetAzimuth, written.back().targetAzimuth);
    EXPECT_EQ(info.toleranceDeg, 0.15);

    const struct
    {
        const char* text;
        const char* error;
    } bad[] = {
        {"serial,ip\n", "not a trace file"},
        {"time_ms,azimuth,elevation,target_azimuth,target_elevation\n1,2,3,4\n", "line 2"},
        {"time_ms,azimuth,elevation,target_azimuth,target_elevation\n1,2,3,4,5,6\n", "line 2"},
        {"time_ms,azimuth,elevation,target_azimuth,target_elevation\n1,2,3,4,5\n0,x,3,4,5\n",
         "line 3"},
        {"time_ms,azimuth,elevation,target_azimuth,target_elevation\n5,2,3,4,5\n1,2,3,4,5\n",
         "back in time"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << b.text;
        EXPECT_FALSE(readTraceFile(file, read, &error));
        EXPECT_NE(error.find(b.error), std::string::npos) << error;
        std::string memoryError;
        EXPECT_FALSE(readTraceText(b.text, read, &memoryError));
        EXPECT_EQ(memoryError, error);
    }
    EXPECT_FALSE(writeTraceFile(dir.filePath("missing/trace.csv").toStdString(), written, &error));
}
