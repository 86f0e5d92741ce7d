#include "axisdynamics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using halvik::sim::AxisDynamics;
using halvik::sim::AxisMotion;
using halvik::sim::ServoOptions;
using Clock = AxisDynamics::Clock;

namespace {

constexpr double pi = 3.14159265358979323846;

// An explicit origin, so every time point of a test is exact in nanoseconds.
const Clock::time_point origin = Clock::time_point(std::chrono::hours(24));

Clock::time_point at(double seconds)
{
    return origin + std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

Clock::duration lagSeconds(double seconds)
{
    return std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

struct Command
{
    double time; // seconds after the origin
    double target;
    double speed;
    double acceleration;
};

// Gives the commands that arrived by `now`, in order, from `next` on.
template <typename Axis>
void deliver(Axis& axis, const std::vector<Command>& commands, std::size_t& next,
             Clock::time_point now)
{
    for (; next < commands.size() && at(commands[next].time) <= now; ++next) {
        const Command& c = commands[next];
        axis.moveTo(c.target, c.speed, c.acceleration, at(c.time));
    }
}

} // namespace

TEST(AxisLag, BeforeTheLagTheAxisKeepsItsOldMotion)
{
    AxisDynamics axis(10.0, at(0), lagSeconds(0.2));
    axis.moveTo(110.0, 1000.0, 10000.0, at(0.0));
    EXPECT_DOUBLE_EQ(axis.target(), 110.0) << "the target is the command's from its arrival";
    EXPECT_EQ(axis.position(at(0.2) - std::chrono::nanoseconds(1)), 10.0);
    // Rest to rest over 100 deg: 0.1 s up to 1000 deg/s, 0.1 s down.
    EXPECT_NEAR(axis.position(at(0.25)), 10.0 + 12.5, 1e-9);
    EXPECT_NEAR(axis.position(at(0.35)), 10.0 + 87.5, 1e-9);
    EXPECT_LE(std::chrono::abs(axis.endTime() - at(0.4)), std::chrono::nanoseconds(1));

    // A second command inside the first one's window: the first still runs until 0.25 + 0.2.
    AxisDynamics retarget(10.0, at(0), lagSeconds(0.2));
    retarget.moveTo(110.0, 1000.0, 10000.0, at(0.0));
    retarget.moveTo(0.0, 1000.0, 10000.0, at(0.05));
    EXPECT_NEAR(retarget.position(at(0.25) - std::chrono::microseconds(1)), 10.0 + 12.5, 1e-3);
    EXPECT_EQ(retarget.position(at(0.2) - std::chrono::nanoseconds(1)), 10.0);
    EXPECT_GT(retarget.position(at(0.3)), retarget.position(at(0.25)))
        << "it carries its speed on into the second move and brakes first";
    EXPECT_NEAR(retarget.position(retarget.endTime()), 0.0, 1e-9);
}

// A lagged axis does what an axis without lag does, later by the lag: each command takes effect
// at its own arrival plus the lag, starting from where the commands before it have brought the
// axis. The reference is an axis without lag given the same commands.
struct LagCase
{
    const char* name;
    double lag;
    ServoOptions servo;
    std::vector<Command> commands;
};

void PrintTo(const LagCase& c, std::ostream* os)
{
    *os << c.name;
}

class AxisLagShift : public ::testing::TestWithParam<LagCase>
{};

TEST_P(AxisLagShift, EveryCommandTakesEffectAtItsArrivalPlusTheLag)
{
    const LagCase& c = GetParam();
    AxisDynamics lagged(5.0, at(0), lagSeconds(c.lag), c.servo);
    AxisDynamics reference(5.0, at(0), Clock::duration::zero(), c.servo);
    std::vector<double> samples;
    for (double s = 0.0; s < 1.5; s += 0.005) {
        samples.push_back(s);
    }
    // Either side of each switch, where an early or late one shows.
    for (const Command& command : c.commands) {
        samples.push_back(command.time - 1e-6);
        samples.push_back(command.time);
        samples.push_back(command.time + 1e-6);
    }
    std::sort(samples.begin(), samples.end());

    const Clock::duration lag = lagSeconds(c.lag);
    std::size_t nextLagged = 0;
    std::size_t nextReference = 0;
    std::vector<std::pair<double, double>> readings; // seconds, reference read-back
    for (double s : samples) {
        if (s < 0.0) {
            continue;
        }
        deliver(lagged, c.commands, nextLagged, at(s) + lag);
        deliver(reference, c.commands, nextReference, at(s));
        SCOPED_TRACE("at " + std::to_string(s) + " s + lag");
        ASSERT_NEAR(lagged.position(at(s) + lag), reference.position(at(s)), 1e-9);
        const double y = reference.readBack(at(s));
        ASSERT_NEAR(lagged.readBack(at(s) + lag), y, 1e-9);
        EXPECT_EQ(lagged.lastDirection(at(s) + lag), reference.lastDirection(at(s)));
        readings.push_back({s, y});
    }
    EXPECT_EQ(lagged.target(), reference.target());
    EXPECT_EQ(lagged.endTime(), reference.endTime() + lag);

    // Read seldom, so that several commands take effect between two reads: the servo must be
    // carried through each of them.
    AxisDynamics seldom(5.0, at(0), lag, c.servo);
    std::size_t nextSeldom = 0;
    for (std::size_t i = 36; i < readings.size(); i += 37) {
        const auto [s, y] = readings[i];
        deliver(seldom, c.commands, nextSeldom, at(s) + lag);
        ASSERT_NEAR(seldom.readBack(at(s) + lag), y, 1e-9) << "at " << s << " s + lag";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, AxisLagShift,
    ::testing::Values(
        LagCase{"OneMove", 0.2, {}, {{0.0, 100.0, 1000.0, 10000.0}}},
        LagCase{"SecondInsideTheWindow",
                0.2,
                {},
                {{0.0, 100.0, 1000.0, 10000.0}, {0.05, -20.0, 500.0, 10000.0}}},
        // 10 Hz tracking against 200 ms: two commands always wait while a third moves the axis.
        LagCase{"TrackingStream",
                0.2,
                {},
                {{0.0, 10.0, 200.0, 2000.0},
                 {0.1, 14.0, 200.0, 2000.0},
                 {0.2, 18.0, 200.0, 2000.0},
                 {0.3, 22.0, 200.0, 2000.0},
                 {0.4, 21.0, 200.0, 2000.0},
                 {0.5, 19.0, 200.0, 2000.0},
                 {0.6, 19.0, 200.0, 2000.0}}},
        LagCase{"TrackingStreamThroughAServo",
                0.2,
                {5.0, 0.3},
                {{0.0, 10.0, 200.0, 2000.0},
                 {0.1, 14.0, 200.0, 2000.0},
                 {0.2, 18.0, 200.0, 2000.0},
                 {0.3, 12.0, 200.0, 2000.0}}},
        LagCase{"LagLongerThanTheMove",
                1.0,
                {2.0, 0.7},
                {{0.0, 30.0, 1000.0, 10000.0}, {0.3, 0.0, 1000.0, 10000.0}}}),
    [](const ::testing::TestParamInfo<LagCase>& info) { return std::string(info.param.name); });

// Against a reference that is as good as a step (its profile lasts well under 1 % of the
// period), the read-back shows the textbook step response.
struct StepCase
{
    double hz;
    double damping;
};

class ServoStep : public ::testing::TestWithParam<StepCase>
{};

TEST_P(ServoStep, OvershootsAndPeaksAsTheSecondOrderSystem)
{
    const StepCase c = GetParam();
    const double step = 10.0;
    const double acceleration = 1e10;
    const double omega = 2.0 * pi * c.hz;
    // A triangle profile: the time the reference takes to get there.
    const double profile = 2.0 * std::sqrt(step / acceleration);
    ASSERT_LT(profile, 0.01 / c.hz);
    const double h = 1e-5;

    AxisDynamics axis(0.0, at(0), {}, {c.hz, c.damping});
    axis.moveTo(step, 1e9, acceleration, at(0));

    if (c.damping < 1.0) {
        const double root = std::sqrt(1.0 - c.damping * c.damping);
        const double peakTime = pi / (omega * root);
        const double overshoot = step * std::exp(-pi * c.damping / root);
        double peak = -1.0;
        double peakAt = 0.0;
        for (double t = 0.0; t < 1.5 * peakTime; t += h) {
            const double y = axis.readBack(at(t));
            if (y > peak) {
                peak = y;
                peakAt = t;
            }
        }
        // The smeared step averages the step response over the profile's duration, and the
        // samples miss the peak by at most h: |y''| <= step omega^2 / root bounds both.
        const double valueTolerance =
            step * omega * omega * (profile * profile + h * h) / root + 1e-9;
        EXPECT_NEAR(peak - step, overshoot, valueTolerance);
        EXPECT_NEAR(peakAt, peakTime, profile + h);
    } else {
        // No overshoot: a non-negative impulse response turns a rising reference into a rising
        // read-back.
        double previous = 0.0;
        for (double t = 0.0; t < 10.0 / c.hz; t += 1e-4) {
            const double y = axis.readBack(at(t));
            ASSERT_GE(y, previous - 1e-12) << "at " << t << " s";
            ASSERT_LE(y, step + 1e-12) << "at " << t << " s";
            previous = y;
        }
        EXPECT_GT(previous, 0.99 * step);
    }
}

INSTANTIATE_TEST_SUITE_P(Dampings, ServoStep,
                         ::testing::Values(StepCase{2.0, 0.1}, StepCase{5.0, 0.3},
                                           StepCase{1.0, 0.7}, StepCase{20.0, 0.05},
                                           StepCase{5.0, 1.0}, StepCase{5.0, 3.0}),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                             return "Damping" +
                                    std::to_string(std::lround(info.param.damping * 100));
                         });

// The closed form against an independent fine-step integration of
// y'' + 2 zeta omega y' + omega^2 y = omega^2 r(t), r from a plain AxisMotion given the same
// commands.
struct ServoCase
{
    const char* name;
    ServoOptions servo;
    std::vector<Command> commands;
    double duration;
};

void PrintTo(const ServoCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServoAgainstIntegration : public ::testing::TestWithParam<ServoCase>
{};

TEST_P(ServoAgainstIntegration, MatchesRungeKuttaAtOneMicrosecond)
{
    const ServoCase& c = GetParam();
    const double omega = 2.0 * pi * c.servo.naturalHz;
    const double zeta = c.servo.damping;
    constexpr long long stepsPerMs = 1000;
    constexpr double h = 1e-6;

    AxisDynamics axis(0.0, at(0), {}, c.servo);
    // Read only at the end: stepping through many reads and one long jump must agree.
    AxisDynamics readOnce(0.0, at(0), {}, c.servo);
    AxisMotion reference(0.0, at(0));
    std::size_t nextAxis = 0;
    std::size_t nextOnce = 0;
    std::size_t nextReference = 0;
    deliver(readOnce, c.commands, nextOnce, at(c.duration));

    double y = 0.0;
    double v = 0.0;
    const auto r = [&](double t) { return reference.position(at(t)); };
    const long long totalMs = std::llround(c.duration * 1000.0);
    for (long long ms = 0; ms <= totalMs; ++ms) {
        const double now = ms * 1e-3;
        deliver(axis, c.commands, nextAxis, at(now));
        if (ms % 10 == 0) {
            ASSERT_NEAR(axis.readBack(at(now)), y, 1e-6) << "at " << now << " s";
        }
        if (ms == totalMs) {
            EXPECT_NEAR(readOnce.readBack(at(now)), axis.readBack(at(now)), 1e-9);
            break;
        }
        for (long long i = 0; i < stepsPerMs; ++i) {
            const double t = (ms * stepsPerMs + i) * h;
            deliver(reference, c.commands, nextReference, at(t));
            const auto accel = [&](double tt, double yy, double vv) {
                return omega * omega * (r(tt) - yy) - 2.0 * zeta * omega * vv;
            };
            const double k1y = v;
            const double k1v = accel(t, y, v);
            const double k2y = v + 0.5 * h * k1v;
            const double k2v = accel(t + 0.5 * h, y + 0.5 * h * k1y, v + 0.5 * h * k1v);
            const double k3y = v + 0.5 * h * k2v;
            const double k3v = accel(t + 0.5 * h, y + 0.5 * h * k2y, v + 0.5 * h * k2v);
            const double k4y = v + h * k3v;
            const double k4v = accel(t + h, y + h * k3y, v + h * k3v);
            y += h / 6.0 * (k1y + 2.0 * k2y + 2.0 * k3y + k4y);
            v += h / 6.0 * (k1v + 2.0 * k2v + 2.0 * k3v + k4v);
        }
    }
}

const std::vector<Command> trapezoid = {{0.0, 60.0, 200.0, 1000.0}};

INSTANTIATE_TEST_SUITE_P(
    Dampings, ServoAgainstIntegration,
    ::testing::Values(ServoCase{"Underdamped", {5.0, 0.3}, trapezoid, 0.8},
                      ServoCase{"LightlyDampedAndFast", {50.0, 0.05}, trapezoid, 0.6},
                      ServoCase{"JustUnderCritical", {4.0, 0.999}, trapezoid, 0.8},
                      ServoCase{"Critical", {4.0, 1.0}, trapezoid, 0.8},
                      ServoCase{"JustOverCritical", {4.0, 1.001}, trapezoid, 0.8},
                      ServoCase{"Overdamped", {10.0, 3.0}, trapezoid, 0.8},
                      // A new command while moving: y and y' carry on through the change.
                      ServoCase{"RetargetWhileMoving",
                                {5.0, 0.5},
                                {{0.0, 60.0, 200.0, 1000.0}, {0.15, 20.0, 300.0, 2000.0}},
                                0.8}),
    [](const ::testing::TestParamInfo<ServoCase>& info) { return std::string(info.param.name); });

TEST(ServoIdle, AnHourLaterTheReadBackIsOnTheTargetAndStaysThere)
{
    for (const double damping : {0.3, 1.0, 3.0}) {
        SCOPED_TRACE("damping " + std::to_string(damping));
        AxisDynamics axis(0.0, at(0), {}, {5.0, damping});
        axis.moveTo(42.0, 1000.0, 10000.0, at(0));
        const double early = axis.readBack(at(0.05));
        EXPECT_GT(early, 0.0);
        EXPECT_LT(early, 42.0);
        EXPECT_EQ(axis.readBack(at(3600.0)), 42.0);
        EXPECT_EQ(axis.readBack(at(0.06)), 42.0) << "an earlier read returns the last state";
        EXPECT_EQ(axis.readBack(at(7200.0)), 42.0);
    }
}

TEST(AxisDynamicsOptions, RefusesWhatHasNoMeaning)
{
    EXPECT_THROW(AxisDynamics::lagOf(-1.0), std::invalid_argument);
    EXPECT_THROW(AxisDynamics::lagOf(std::nan("")), std::invalid_argument);
    EXPECT_EQ(AxisDynamics::lagOf(200.0), std::chrono::milliseconds(200));
    EXPECT_THROW(AxisDynamics(0.0, at(0), lagSeconds(-0.001)), std::invalid_argument);
    EXPECT_THROW(AxisDynamics(0.0, at(0), {}, {-1.0, 1.0}), std::invalid_argument);
    EXPECT_THROW(AxisDynamics(0.0, at(0), {}, {std::nan(""), 1.0}), std::invalid_argument);
    EXPECT_THROW(AxisDynamics(0.0, at(0), {}, {5.0, 0.0}), std::invalid_argument);
    EXPECT_NO_THROW(AxisDynamics(0.0, at(0), {}, {0.0, 0.0})) << "damping means nothing when off";
}
