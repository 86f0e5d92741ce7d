#include "ctlfixture.h"

#include <halvik/dynamics/dynamicrun.h>
#include <halvik/simulateddevice.h>
#include <halvik/vantor.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <regex>
#include <vector>

using namespace halvik::dynamics;
using halvik::sim::SimulatedDevice;
using halvik::vantorctl::test::addressOf;
using halvik::vantorctl::test::CtlTest;
using halvik::vantorctl::test::deviceOn;

namespace {

constexpr double pi = 3.14159265358979323846;
/// The device's default acceleration, deg/s^2, and its speed per unit of the speed field.
constexpr double defaultAcceleration = 10000.0;
constexpr double degreesPerSecondPerSpeed = 100.0;
/// Readings are hundredths of a degree: half of one either way.
constexpr double quantum = 0.005;

using Position = std::function<double(double ms)>;

/// A device on 127.0.7.n that keeps every request of a run among its readings.
halvik::sim::DeviceOptions keepingDevice(int n)
{
    halvik::sim::DeviceOptions options = deviceOn(n);
    options.keptRequests = 1000000;
    return options;
}

/// The trapezoidal profile of a move of `distance` from rest: accelerate, cruise at `speed`,
/// brake, with `acceleration`, starting at `startMs`.
Position trapezoid(double from, double distance, double speed, double acceleration, double startMs)
{
    const double d = std::fabs(distance);
    const double direction = distance >= 0.0 ? 1.0 : -1.0;
    const double peak = std::min(speed, std::sqrt(acceleration * d));
    const double ramp = peak / acceleration;
    const double cruise = (d - peak * ramp) / peak;
    const double total = 2.0 * ramp + cruise;
    return [=](double ms) {
        const double t = std::clamp((ms - startMs) / 1000.0, 0.0, total);
        double travelled = 0.0;
        if (t < ramp) {
            travelled = acceleration * t * t / 2.0;
        } else if (t < ramp + cruise) {
            travelled = peak * ramp / 2.0 + peak * (t - ramp);
        } else {
            const double left = total - t;
            travelled = d - acceleration * left * left / 2.0;
        }
        return from + direction * travelled;
    };
}

/// y'' + 2 zeta w y' + w^2 y = w^2 r(t) from rest on r, by RK4 at 1 us, sampled every us.
std::vector<double> secondOrderResponse(const Position& r, double hz, double zeta, double endMs)
{
    const double w = 2.0 * pi * hz;
    const double h = 1e-6;
    double y = r(0.0);
    double v = 0.0;
    std::vector<double> out;
    const auto f = [&](double t, double yy, double vv) {
        return w * w * (r(t * 1000.0) - yy) - 2.0 * zeta * w * vv;
    };
    for (double t = 0.0; t <= endMs / 1000.0; t += h) {
        out.push_back(y);
        const double k1y = v;
        const double k1v = f(t, y, v);
        const double k2y = v + h / 2 * k1v;
        const double k2v = f(t + h / 2, y + h / 2 * k1y, v + h / 2 * k1v);
        const double k3y = v + h / 2 * k2v;
        const double k3v = f(t + h / 2, y + h / 2 * k2y, v + h / 2 * k2v);
        const double k4y = v + h * k3v;
        const double k4v = f(t + h, y + h * k3y, v + h * k3v);
        y += h / 6 * (k1y + 2 * k2y + 2 * k3y + k4y);
        v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
    }
    return out;
}

/// The figures a step of `plan` has when the axis follows `position` exactly, by a 1 us scan:
/// what the readings should give back.
struct Expected
{
    double deadTimeMs = -1.0;
    double riseTimeMs = -1.0;
    double settlingTimeMs = -1.0;
    double overshootDeg = 0.0;
    /// Degrees per millisecond at each of those moments, for the quantum's share of the tolerance.
    double deadSpeed = 0.0;
    double settleSpeed = 0.0;
};

Expected scan(const Position& position, const StepPlan& plan, double endMs)
{
    Expected e;
    const double step = plan.to - plan.from;
    double t10 = -1.0;
    double t90 = -1.0;
    const auto speedAt = [&](double t) {
        return std::fabs(position(t + 0.001) - position(t - 0.001)) / 0.002;
    };
    for (double t = 0.0; t <= endMs; t += 0.001) {
        const double p = position(t);
        if (e.deadTimeMs < 0.0 && std::fabs(p - plan.from) > plan.tolerance) {
            e.deadTimeMs = t;
            e.deadSpeed = speedAt(t);
        }
        if (t10 < 0.0 && (p - plan.from) / step >= 0.1) {
            t10 = t;
        }
        if (t90 < 0.0 && (p - plan.from) / step >= 0.9) {
            t90 = t;
        }
        if (std::fabs(p - plan.to) > plan.tolerance) {
            e.settlingTimeMs = t;
            e.settleSpeed = speedAt(t);
        }
        e.overshootDeg = std::max(e.overshootDeg, (step > 0 ? 1 : -1) * (p - plan.to));
    }
    e.riseTimeMs = t90 - t10;
    return e;
}

/// How far a time taken from the readings may be from the exact one: the readings around it are
/// `gap` apart (interpolation; each is stamped in the middle of its transaction), and a reading is
/// off by up to half a hundredth of a degree, which at `speed` deg/ms is a time too.
double timeTolerance(const Trace& trace, double atMs, double speed)
{
    double gap = 0.0;
    for (std::size_t i = 1; i < trace.size(); ++i) {
        if (trace[i].timeMs >= atMs - 1.0 && trace[i - 1].timeMs <= atMs + 1.0) {
            gap = std::max(gap, trace[i].timeMs - trace[i - 1].timeMs);
        }
    }
    return 2.0 * gap + (speed > 0.0 ? quantum / speed : 0.0);
}

struct Measured
{
    Trace trace;
    StepFigures figures;
    /// When the device received the step, in the trace's time.
    double arrivalMs = 0.0;
};

Measured runStep(const SimulatedDevice& simulated, const DynamicSettings& settings)
{
    halvik::Vantor device(simulated.address());
    DynamicRun run(device, DynamicRun::Kind::Step, settings);
    while (run.advance()) {
    }
    EXPECT_EQ(run.phase(), DynamicRun::Phase::Done) << run.failure();
    const auto commands = simulated.requests("TRAA");
    if (commands.empty()) {
        ADD_FAILURE() << "the device kept no TRAA";
        return {run.trace(), run.stepFigures(), 0.0};
    }
    return {
        run.trace(), run.stepFigures(),
        std::chrono::duration<double, std::milli>(commands.back().when - run.startTime()).count()};
}

} // namespace

// A device whose axis starts to follow a command 80 ms late and then moves on the trapezoid of
// its speed and acceleration: the dead time is the lag plus the time to pass the tolerance, the
// settling time the lag plus the profile's time less its last tolerance's worth, and nothing
// overshoots.
TEST(StepResponse, RecoversTheLagAndTheTrapezoid)
{
    halvik::sim::DeviceOptions options = keepingDevice(60);
    options.lagMs = 80.0;
    SimulatedDevice simulated(options);
    DynamicSettings settings;
    settings.axis = Axis::Azimuth;
    settings.from = 10.0;
    settings.to = 20.0;
    settings.speed = 10.0;
    const Measured m = runStep(simulated, settings);

    const StepPlan plan{Axis::Azimuth, 10.0, 20.0, settings.tolerance};
    const Position profile = trapezoid(10.0, 10.0, settings.speed * degreesPerSecondPerSpeed,
                                       defaultAcceleration, m.arrivalMs + options.lagMs);
    const Expected e = scan(profile, plan, 400.0);
    // By hand: 10 deg at 10000 deg/s^2 never reaches 1000 deg/s, so it is a triangle of
    // 2 sqrt(10 / 10000) s; the band is entered sqrt(2 x 0.05 / 10000) s before its end.
    const double start = m.arrivalMs + 80.0;
    EXPECT_NEAR(e.settlingTimeMs, start + 1000.0 * (2.0 * std::sqrt(1e-3) - std::sqrt(1e-5)), 0.01);
    EXPECT_NEAR(e.deadTimeMs, start + 1000.0 * std::sqrt(1e-5), 0.01);

    const StepFigures& f = m.figures;
    ASSERT_TRUE(f.deadTimeMs && f.riseTimeMs && f.settlingTimeMs);
    EXPECT_NEAR(*f.deadTimeMs, e.deadTimeMs, timeTolerance(m.trace, e.deadTimeMs, e.deadSpeed));
    EXPECT_NEAR(*f.riseTimeMs, e.riseTimeMs,
                2.0 * timeTolerance(m.trace, e.deadTimeMs + e.riseTimeMs, 0.0));
    EXPECT_NEAR(*f.settlingTimeMs, e.settlingTimeMs,
                timeTolerance(m.trace, e.settlingTimeMs, e.settleSpeed));
    EXPECT_EQ(f.overshootDeg, 0.0);
    EXPECT_EQ(f.finalErrorDeg, 0.0);
    // The peak speed of the triangle, sqrt(a d), fitted over windows of at least 5 ms (a little
    // less than the peak), with the readings' stamps off by up to half their transaction: the
    // gap to the next reading at most, which moves a window's slope by up to twice its share of
    // the window (on a loaded machine, or under Wine, a transaction can take a millisecond).
    double movingGap = 0.0;
    for (std::size_t i = 1; i < m.trace.size(); ++i) {
        if (m.trace[i - 1].timeMs >= e.deadTimeMs && m.trace[i].timeMs <= e.settlingTimeMs) {
            movingGap = std::max(movingGap, m.trace[i].timeMs - m.trace[i - 1].timeMs);
        }
    }
    const double peak = std::sqrt(defaultAcceleration * 10.0);
    EXPECT_NEAR(f.peakSpeedDegPerS, peak, peak * std::max(0.1, 2.0 * movingGap / 5.0))
        << "largest gap between readings while moving: " << movingGap << " ms";
    EXPECT_GT(f.samples, 100u);
}

// A servo of 10 Hz and damping 0.3 behind a nearly instant profile: the overshoot and the
// settling time are those of the second-order model driven by the same profile, integrated here.
TEST(StepResponse, RecoversTheServosOvershootAndSettling)
{
    halvik::sim::DeviceOptions options = keepingDevice(61);
    options.servo.naturalHz = 10.0;
    options.servo.damping = 0.3;
    SimulatedDevice simulated(options);
    DynamicSettings settings;
    settings.axis = Axis::Elevation;
    settings.from = 0.0;
    settings.to = 10.0;
    settings.speed = 182.04;
    settings.acceleration = 5000000.0;
    const Measured m = runStep(simulated, settings);

    const StepPlan plan{Axis::Elevation, 0.0, 10.0, settings.tolerance};
    const Position profile = trapezoid(0.0, 10.0, settings.speed * degreesPerSecondPerSpeed,
                                       *settings.acceleration, m.arrivalMs);
    const std::vector<double> model = secondOrderResponse(profile, 10.0, 0.3, 800.0);
    const Position servo = [&model](double ms) {
        const auto i =
            static_cast<std::size_t>(std::clamp(ms * 1000.0, 0.0, 1.0 * model.size() - 1));
        return model[i];
    };
    const Expected e = scan(servo, plan, 799.0);
    // The model's own: exp(-pi zeta / sqrt(1 - zeta^2)) of the step, a little less for the profile.
    EXPECT_NEAR(e.overshootDeg, 10.0 * std::exp(-pi * 0.3 / std::sqrt(1.0 - 0.09)), 0.05);

    const StepFigures& f = m.figures;
    ASSERT_TRUE(f.settlingTimeMs.has_value());
    // The peak is flat: the readings next to it are within their quantum and the curvature over
    // their gap of it.
    EXPECT_NEAR(f.overshootDeg, e.overshootDeg, 2.0 * quantum + 0.01);
    EXPECT_NEAR(*f.settlingTimeMs, e.settlingTimeMs,
                timeTolerance(m.trace, e.settlingTimeMs, e.settleSpeed));
    EXPECT_NEAR(*f.deadTimeMs, e.deadTimeMs, timeTolerance(m.trace, e.deadTimeMs, e.deadSpeed));
}

// Tracking a 10 deg/s ramp at 20 commands a second against a device 150 ms late. The readings
// lag the ramp by the device's lag, plus half a command interval (each command holds the ramp's
// point until the next), plus half the time each small trapezoid takes (it is symmetric, so it is
// half-way on average half-way through), plus each command's way to the device: the lag found
// must be exactly that sum.
TEST(TrackResponse, RecoversTheDevicesLag)
{
    halvik::sim::DeviceOptions options = keepingDevice(62);
    options.lagMs = 150.0;
    SimulatedDevice simulated(options);
    DynamicSettings settings;
    settings.axis = Axis::Azimuth;
    settings.from = 10.0;
    settings.to = 40.0;
    settings.rate = 10.0;
    settings.commandsPerSecond = 20.0;
    halvik::Vantor device(addressOf(62));
    DynamicRun run(device, DynamicRun::Kind::Track, settings);
    while (run.advance()) {
    }
    ASSERT_EQ(run.phase(), DynamicRun::Phase::Done) << run.failure();
    const TrackFigures f = run.trackFigures();
    ASSERT_TRUE(f.lagMs.has_value());

    // The commands as the device received them: the intervals between them, as it timed them.
    const auto commands = simulated.requests("TRAA");
    std::vector<double> intervals;
    for (std::size_t i = 2; i < commands.size(); ++i) {
        intervals.push_back(
            std::chrono::duration<double, std::milli>(commands[i].when - commands[i - 1].when)
                .count());
    }
    ASSERT_GT(intervals.size(), 50u);
    double sum = 0.0;
    double squares = 0.0;
    double halfMoves = 0.0;
    for (const double interval : intervals) {
        sum += interval;
        squares += interval * interval;
        const double step = settings.rate * interval / 1000.0;
        halfMoves += 1000.0 * std::sqrt(step / defaultAcceleration) * interval;
    }
    // Each command carries the ramp's point at the moment it was sent; the device follows it from
    // its arrival, a delivery later, and from a point truncated to a hundredth of a degree: both
    // show as lag, by the delay between the ramp reaching that point and the command arriving.
    double delivery = 0.0;
    for (std::size_t i = 1; i < commands.size(); ++i) {
        const std::string& bytes = commands[i].bytes;
        ASSERT_GE(bytes.size(), 8u);
        const double target =
            ((static_cast<unsigned char>(bytes[6]) << 8) | static_cast<unsigned char>(bytes[7])) /
            100.0;
        const double arrivalMs =
            std::chrono::duration<double, std::milli>(commands[i].when - run.startTime()).count();
        delivery += arrivalMs - (target - settings.from) / settings.rate * 1000.0;
    }
    delivery /= static_cast<double>(commands.size() - 1);
    const double expected = options.lagMs + squares / (2.0 * sum) + halfMoves / sum + delivery;
    // Within the share of one command interval cut at each end of the measured stretch.
    const double edge = 2.0 * 50.0 * 50.0 / (2.0 * (3000.0 - 1000.0));
    EXPECT_NEAR(*f.lagMs, expected, edge + 0.5);
    EXPECT_NEAR(*f.meanErrorDeg, -settings.rate * *f.lagMs / 1000.0, 1e-9);
}

namespace {

/// A device that does not rest where it is sent, stepped on one axis.
struct RestCase
{
    const char* name;
    int device;
    Axis axis;
    double from;
    double to;
    halvik::sim::Angles offset;
    double backlash;
    /// The other axis's angle during the run.
    std::optional<double> hold;
    /// Worked out by hand from the offset and half the backlash.
    double startError;
    double finalError;
    /// Settles within the tolerance: the settling time of the triangle of a 10 deg move.
    bool settles;
};

class RestingOff : public ::testing::TestWithParam<RestCase>
{};

} // namespace

// The start needs only be steady, wherever the axis came to rest: an offset or the backlash of
// the move to the start is the start error, and the one of the step the final error ("not
// settled" when larger than the tolerance). On the other axis neither matters, even an azimuth
// that reads 359.99 against a target of 0.
TEST_P(RestingOff, StartsAndReportsWhereTheAxisRests)
{
    const RestCase& c = GetParam();
    halvik::sim::DeviceOptions options = keepingDevice(c.device);
    options.offset = c.offset;
    options.backlash = c.backlash;
    options.azimuthTurnsOver = true;
    SimulatedDevice simulated(options);
    DynamicSettings settings;
    settings.axis = c.axis;
    settings.from = c.from;
    settings.to = c.to;
    settings.hold = c.hold;
    settings.speed = 10.0;
    settings.settleTimeoutMs = 5000.0;
    if (!c.settles) {
        // Read on past the move; it never settles, so it would read the longest time otherwise.
        settings.durationMs = 300.0;
    }
    const Measured m = runStep(simulated, settings);
    const StepFigures& f = m.figures;
    ASSERT_TRUE(f.startErrorDeg.has_value());
    EXPECT_NEAR(*f.startErrorDeg, c.startError, quantum + 1e-9);
    EXPECT_NEAR(f.finalErrorDeg, c.finalError, quantum + 1e-9);
    if (!c.settles) {
        EXPECT_FALSE(f.settlingTimeMs.has_value());
        return;
    }
    // 10 deg at 10000 deg/s^2 is a triangle of 2 sqrt(10 / 10000) s, in the band for its last
    // sqrt(2 x 0.05 / 10000) s, from the command's arrival.
    const double settles = m.arrivalMs + 1000.0 * (2.0 * std::sqrt(1e-3) - std::sqrt(1e-5));
    ASSERT_TRUE(f.settlingTimeMs.has_value());
    EXPECT_NEAR(*f.settlingTimeMs, settles, timeTolerance(m.trace, settles, 0.0316));
    ASSERT_TRUE(f.riseTimeMs.has_value());
    ASSERT_TRUE(f.deadTimeMs.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, RestingOff,
    ::testing::Values(
        // The device starts at 0, 0.
        RestCase{
            "OffsetOnTheSteppedAxis", 80, Axis::Azimuth, 10, 20, {0.2, 0}, 0, {}, 0.2, 0.2, false},
        RestCase{"OffsetOnTheOtherAxis", 81, Axis::Elevation, 0, 10, {0.2, 0}, 0, {}, 0, 0, true},
        // Moved up to the start and up again: both read half the backlash short.
        RestCase{"BacklashSameWay", 82, Axis::Azimuth, 10, 20, {}, 0.3, {}, -0.15, -0.15, false},
        // Moved up to the start, stepped down: short of the start, beyond the target's side.
        RestCase{"BacklashReversed", 83, Axis::Elevation, 10, 0, {}, 0.3, {}, -0.15, 0.15, false},
        RestCase{"OtherAxisReads35999ForItsTarget0",
                 84,
                 Axis::Elevation,
                 0,
                 10,
                 {-0.01, 0},
                 0,
                 0.0,
                 0,
                 0,
                 true}),
    [](const ::testing::TestParamInfo<RestCase>& info) { return std::string(info.param.name); });

// A reply slower than the command interval: the schedule moves on to the next slot after now, a
// reading is taken between every two commands, the figures measure the ramp and the rate
// achieved says how far below the asked one the link allowed.
TEST(TrackResponse, SlowLinkStillReadsBetweenCommands)
{
    halvik::sim::DeviceOptions options = keepingDevice(85);
    options.faults.delayMs = 3;
    SimulatedDevice simulated(options);
    DynamicSettings settings;
    settings.axis = Axis::Azimuth;
    settings.from = 10.0;
    settings.to = 20.0;
    settings.rate = 5.0;
    settings.commandsPerSecond = 500.0;
    halvik::Vantor device(addressOf(85));
    DynamicRun run(device, DynamicRun::Kind::Track, settings);
    while (run.advance()) {
    }
    ASSERT_EQ(run.phase(), DynamicRun::Phase::Done) << run.failure();
    const TrackFigures f = run.trackFigures();
    EXPECT_GT(f.measuredSamples, 100u);
    ASSERT_TRUE(f.commandRateHz.has_value());
    // Each transaction takes at least the 3 ms delay, a command and a reading twice that.
    EXPECT_LT(*f.commandRateHz, 1000.0 / 6.0);
    EXPECT_GT(*f.commandRateHz, 20.0);

    bool commanded = false;
    int commandsInARow = 0;
    for (const auto& request : simulated.requests()) {
        const std::string code = request.bytes.substr(2, 4);
        if (code == "TRAA") {
            commandsInARow = commanded ? commandsInARow + 1 : 1;
            commanded = true;
            EXPECT_LE(commandsInARow, 1) << "two commands without a reading between them";
        } else if (code == "GEAA") {
            commanded = false;
        }
    }
}

// SetApertureAngles is answered on arrival: a 30 deg step at 10 deg/s takes 3 s, longer than
// the client's usual 2.5 s wait, and still ends with the device there.
TEST(StepResponse, SetWaitsForALongMove)
{
    halvik::sim::DeviceOptions options = keepingDevice(86);
    options.initialAzimuth = 10.0;
    SimulatedDevice simulated(options);
    DynamicSettings settings;
    settings.axis = Axis::Azimuth;
    settings.from = 10.0;
    settings.to = 40.0;
    settings.speed = 10.0 / degreesPerSecondPerSpeed;
    settings.set = true;
    halvik::Vantor device(addressOf(86));
    DynamicRun run(device, DynamicRun::Kind::Step, settings);
    while (run.advance()) {
    }
    ASSERT_EQ(run.phase(), DynamicRun::Phase::Done) << run.failure();
    const StepFigures f = run.stepFigures();
    ASSERT_TRUE(f.settlingTimeMs.has_value());
    EXPECT_GE(*f.settlingTimeMs, 3000.0);
    EXPECT_EQ(f.finalErrorDeg, 0.0);
}

// Settling at a start that never comes to rest fails after the time-out naming the axis, its
// last readings and the band; a device reading noise wider than the band on both axes is such a
// start (either axis may be the one named).
TEST(StepResponse, AStartThatNeverSettlesNamesTheAxisAndItsReadings)
{
    halvik::sim::DeviceOptions options = keepingDevice(87);
    options.readbackNoise = 0.5;
    SimulatedDevice simulated(options);
    DynamicSettings settings;
    settings.axis = Axis::Azimuth;
    settings.from = 0.0;
    settings.to = 10.0;
    settings.settleTimeoutMs = 1000.0;
    halvik::Vantor device(addressOf(87));
    DynamicRun run(device, DynamicRun::Kind::Step, settings);
    while (run.advance()) {
    }
    ASSERT_EQ(run.phase(), DynamicRun::Phase::Failed);
    EXPECT_EQ(run.status(), 254);
    // std::regex: gtest's own regular expressions are the simple kind on Windows.
    EXPECT_TRUE(std::regex_match(
        run.failure(), std::regex("the (azimuth|elevation) axis did not become steady in 1 s: its "
                                  "readings kept moving by more than the 0\\.050 deg band within "
                                  "200 ms \\(last readings -?[0-9.]+, -?[0-9.]+, -?[0-9.]+\\)")))
        << run.failure();
    EXPECT_TRUE(run.trace().empty());
}

namespace {

QString quoted(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

class DynamicPrograms : public CtlTest
{};

// vantor_sim and vantorctl as a user runs them: the dead time of the simulator's lag comes back
// in the JSON, the trace file holds the readings it came from, and plot draws it.
TEST_F(DynamicPrograms, StepThroughTheRealPrograms)
{
    const std::string address = addressOf(63);
    QProcess simulator;
    simulator.start(
        QStringLiteral(VANTOR_SIM_BINARY),
        {"--first-address", quoted(address), "--no-broadcast", "--noise", "0", "--lag-ms", "80"});
    ASSERT_TRUE(simulator.waitForStarted(10000));
    QByteArray banner;
    while (!banner.contains("ready") && simulator.waitForReadyRead(10000)) {
        banner += simulator.readAllStandardOutput();
    }
    ASSERT_TRUE(banner.contains("ready")) << banner.toStdString();

    const std::string traceFile = inWorkDir("step.csv");
    QProcess ctl;
    ctl.start(QStringLiteral(VANTORCTL_BINARY),
              {"step", quoted(address), "--axis", "el", "--from", "5", "--to", "-5", "--json", "-o",
               quoted(traceFile)});
    ASSERT_TRUE(ctl.waitForFinished(60000));
    EXPECT_EQ(ctl.exitCode(), 0) << ctl.readAllStandardError().toStdString();
    const QJsonObject figures = QJsonDocument::fromJson(ctl.readAllStandardOutput()).object();
    for (const char* key :
         {"deadTimeMs", "riseTimeMs", "settlingTimeMs", "overshootDeg", "peakSpeedDegPerS",
          "finalErrorDeg", "samples", "sampleIntervalMsMedian"}) {
        EXPECT_TRUE(figures.value(key).isDouble()) << key;
    }

    Trace trace;
    std::string error;
    ASSERT_TRUE(readTraceFile(traceFile, trace, &error)) << error;
    const auto firstAfter = std::find_if(trace.begin(), trace.end(),
                                         [](const TraceSample& s) { return s.timeMs >= 0; });
    ASSERT_TRUE(firstAfter != trace.begin() && firstAfter != trace.end());
    // The device cannot move before the lag has run from the command's arrival, after time 0;
    // it may start later when its process handles the command late, which a separate process
    // does not tell: bounded by the readings' gap before the step.
    const double commandMs = firstAfter->timeMs - (firstAfter - 1)->timeMs;
    const double earliest = 80.0 + 1000.0 * std::sqrt(2.0 * 0.05 / defaultAcceleration);
    const double tolerance = timeTolerance(trace, earliest, 0.0316);
    const double dead = figures.value("deadTimeMs").toDouble();
    EXPECT_GE(dead, earliest - tolerance);
    EXPECT_LE(dead, earliest + tolerance + commandMs + 2.0);
    // 10 deg at 10000 deg/s^2 is a triangle of 2 sqrt(10 / 10000) s, in the band for its last
    // sqrt(2 x 0.05 / 10000) s; nothing overshoots a trapezoid.
    const double settles = 80.0 + 1000.0 * (2.0 * std::sqrt(1e-3) - std::sqrt(1e-5));
    const double settling = figures.value("settlingTimeMs").toDouble();
    const double settleTolerance = timeTolerance(trace, settles, 0.0316);
    EXPECT_GE(settling, settles - settleTolerance);
    EXPECT_LE(settling, settles + settleTolerance + commandMs + 2.0);
    EXPECT_EQ(figures.value("overshootDeg").toDouble(), 0.0);
    // The trace file holds the readings the figures came from: every one while they fit in the
    // trace, evenly thinned out to its bound beyond.
    const double samples = figures.value("samples").toDouble();
    const auto kept = static_cast<double>(trace.end() - firstAfter);
    EXPECT_LE(trace.size(), DynamicRun::maxKeptReadings);
    EXPECT_LE(kept, samples);
    // With the 100 ms before the command (at most 10 000 readings even at 10 us each), a quarter
    // of the bound is never thinned out.
    if (samples < DynamicRun::maxKeptReadings / 4.0) {
        EXPECT_EQ(samples, kept);
    }
    EXPECT_DOUBLE_EQ(figures.value("finalErrorDeg").toDouble(), 0.0);

    ctl.start(QStringLiteral(VANTORCTL_BINARY),
              {"plot", quoted(traceFile), "-o", quoted(inWorkDir("step.png"))});
    ASSERT_TRUE(ctl.waitForFinished(60000));
    EXPECT_EQ(ctl.exitCode(), 0) << ctl.readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(quoted(inWorkDir("step.png"))));

    // Killed, not asked: a console program on Windows gets no close request, and a simulator
    // left behind would answer the next test's requests on the shared port under Wine.
    simulator.kill();
    simulator.waitForFinished(10000);
}
