/*
 * Drives simulated devices through the Vantor client to check their motion as the client sees it.
 * It covers homing, moves that answer only when done, status codes before and after homing,
 * read-back sampled while a move runs, a reply lag set through Simulator, and going silent and
 * restarting. travelled and moveTime model a rest-to-rest move with a speed limit and a constant
 * acceleration. Each reading is checked between the profile at the earliest and latest times the
 * move could have reached, plus a read tolerance for noise and the wire's resolution.
 */
#include <halvik/simulateddevice.h>
#include <halvik/simulator.h>
#include <halvik/vantor.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace std::chrono_literals;
using halvik::Vantor;
using halvik::sim::DeviceOptions;
using halvik::sim::SimulatedDevice;
using halvik::sim::Simulator;
using halvik::sim::SimulatorOptions;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d)
{
    // Converts a clock duration to seconds as a double, e.g. 40 ms to 0.04.
    return std::chrono::duration<double>(d).count();
}

// Distance covered t seconds after a rest-to-rest move of `distance` started, with the speed
// limit v and acceleration a: the physics the read-back must follow.
double travelled(double distance, double v, double a, double t)
{
    // It first assumes the speed limit is reached after v/a. If the two ramps together
    // (a*rampTime^2) would cover more than the distance, the profile is a triangle. Triangle
    // profile: distance 100, v 200, a 200 gives 200 > 100, so rampTime is sqrt(0.5), about 0.707
    // s, and peak speed is about 141 deg/s.
    double rampTime = v / a;
    if (a * rampTime * rampTime > distance) {
        rampTime = std::sqrt(distance / a);
        v = a * rampTime;
    }
    const double ramp = 0.5 * a * rampTime * rampTime;
    // Zero for a triangle. For the trapezoid (100, 100, 1000), the ramps cover 5 each, so
    // cruiseTime is (100 - 10) / 100 = 0.9 s.
    const double cruiseTime = (distance - 2.0 * ramp) / v;
    // Zero or negative t means the move has not begun. The lag test relies on this, passing times
    // less the lag.
    if (t <= 0.0) {
        return 0.0;
    }
    if (t < rampTime) {
        return 0.5 * a * t * t;
    }
    if (t < rampTime + cruiseTime) {
        return ramp + v * (t - rampTime);
    }
    // Time spent braking. Past rampTime of braking, the move is over and the position stays at the
    // distance.
    const double braking = t - rampTime - cruiseTime;
    if (braking < rampTime) {
        return ramp + v * cruiseTime + v * braking - 0.5 * a * braking * braking;
    }
    return distance;
}

double moveTime(double distance, double v, double a)
{
    // The smaller ramp time picks the triangle when the speed limit cannot be reached. The two
    // ramps cover peak*rampTime, and the rest is crossed at peak speed. E.g. (360, 1000, 10000):
    // rampTime 0.1, peak 1000, total 0.2 + 260/1000 = 0.46 s.
    const double rampTime = std::min(v / a, std::sqrt(distance / a));
    const double peak = a * rampTime;
    return 2.0 * rampTime + (distance - peak * rampTime) / peak;
}

DeviceOptions deviceOn(double noise, bool requireHome = false)
{
    DeviceOptions o;
    o.address = "127.0.0.2";
    o.port = 0; // a port of its own: tests run in parallel
    o.readbackNoise = noise;
    o.requireHome = requireHome;
    return o;
}

constexpr double noise = 0.02;
// Noise plus the hundredths of the wire plus rounding.
constexpr double readTolerance = noise + 0.011;

} // namespace

TEST(SimulatedPointing, HomeMoveAndReadBackTheTargetWithSmallNonZeroErrors)
{
    SimulatedDevice device(deviceOn(noise));
    Vantor vantor(device.address(), device.port());

    ASSERT_EQ(vantor.Home(), 0);
    // Set returns only once the move is done, so the device has stopped, and its internal angles
    // match exactly, without the read-back noise.
    ASSERT_EQ(vantor.SetApertureAngles(123.45, -20.5, 10), 0);
    EXPECT_FALSE(device.moving());
    EXPECT_NEAR(device.currentAngles().azimuth, 123.45, 1e-9);
    EXPECT_NEAR(device.currentAngles().elevation, -20.5, 1e-9);

    // With 0.02 of noise, at least one of ten readings must be off by more than 0.005 on some
    // axis. Every reading must still stay within readTolerance (0.031).
    bool someError = false;
    for (int i = 0; i < 10; ++i) {
        double az = -1;
        double el = -1;
        ASSERT_EQ(vantor.GetApertureAngles(az, el), 0);
        EXPECT_NEAR(az, 123.45, readTolerance);
        EXPECT_NEAR(el, -20.5, readTolerance);
        someError = someError || std::fabs(az - 123.45) > 0.005 || std::fabs(el + 20.5) > 0.005;
    }
    EXPECT_TRUE(someError) << "a path run needs small, non-zero pointing errors";

    // The client's greeting arrived and was recorded, unanswered.
    EXPECT_TRUE(device.waitForRequests("PPPP", 1, 2s));
    EXPECT_EQ(device.requests("PPPP").front().bytes, "VNPPPP");
}

TEST(SimulatedPointing, SetApertureAnglesAnswersWhenTheMoveIsDone)
{
    SimulatedDevice device(deviceOn(0.0));
    Vantor vantor(device.address(), device.port());

    // Full azimuth and elevation range at the programs' defaults.
    ASSERT_EQ(vantor.SetAcceleration(10000), 0);
    const auto start = Clock::now();
    ASSERT_EQ(vantor.SetApertureAngles(360, 35, 10), 0);
    const double elapsed = seconds(Clock::now() - start);

    // moveTime gives 0.46 s here. The 2 ms slack allows for clock granularity.
    EXPECT_GE(elapsed, moveTime(360, 1000, 10000) - 0.002);
    EXPECT_LT(elapsed, 2.5) << "must finish well within the client's motion time-out";
    EXPECT_FALSE(device.moving());
    double az = 0;
    double el = 0;
    ASSERT_EQ(vantor.GetApertureAngles(az, el), 0);
    // Exact comparison holds because this device has no noise.
    EXPECT_DOUBLE_EQ(az, 360.0);
    EXPECT_DOUBLE_EQ(el, 35.0);
}

TEST(SimulatedPointing, HomeMovesToZeroAndAnswersWhenThere)
{
    // requireHome is set, so the device starts unhomed.
    DeviceOptions o = deviceOn(0.0, true);
    o.initialAzimuth = 200;
    o.initialElevation = 30;
    SimulatedDevice device(o);
    Vantor vantor(device.address(), device.port());
    EXPECT_FALSE(device.homed());

    const auto start = Clock::now();
    ASSERT_EQ(vantor.Home(), 0);
    // Azimuth 200 is the longer axis: 0.2 + 100/1000 = 0.3 s at the default 1000 deg/s and 10000
    // deg/s^2.
    EXPECT_GE(seconds(Clock::now() - start), moveTime(200, 1000, 10000) - 0.002);
    EXPECT_TRUE(device.homed());
    EXPECT_DOUBLE_EQ(device.currentAngles().azimuth, 0.0);
    EXPECT_DOUBLE_EQ(device.currentAngles().elevation, 0.0);
}

TEST(SimulatedPointing, StatusesThroughTheClientBeforeAndAfterHoming)
{
    SimulatedDevice device(deviceOn(noise, true));
    Vantor vantor(device.address(), device.port());

    // Status 4 is returned for both pointing commands before homing. Reading is allowed, as the
    // next call shows.
    EXPECT_EQ(vantor.SetApertureAngles(10, 10, 10), 4);
    EXPECT_EQ(vantor.TrackApertureAngles(10, 10, 10), 4);
    double az = -1;
    double el = -1;
    EXPECT_EQ(vantor.GetApertureAngles(az, el), 0) << "reading needs no homing";
    ASSERT_EQ(vantor.Home(), 0);
    EXPECT_EQ(vantor.SetApertureAngles(10, 10, 10), 0);
    // After homing, status 2 is returned for an azimuth of 400, an elevation of -36 and an
    // acceleration of 0.
    EXPECT_EQ(vantor.SetApertureAngles(400, 0, 10), 2);
    EXPECT_EQ(vantor.TrackApertureAngles(10, -36, 10), 2);
    EXPECT_EQ(vantor.SetAcceleration(0), 2);
    // The refused acceleration leaves the default of 10000 in place.
    EXPECT_DOUBLE_EQ(device.acceleration(), 10000.0);
}

// One motion profile for ReadBackOverTime.
struct Profile
{
    const char* name;
    double acceleration; // deg/s^2
    double speed;        // as the client takes it; the device moves at speed * 100 deg/s
    double distance;     // deg of azimuth
};

void PrintTo(const Profile& p, std::ostream* os)
{
    *os << p.name;
}

class ReadBackOverTime : public ::testing::TestWithParam<Profile>
{};

TEST_P(ReadBackOverTime, FollowsSpeedAndAcceleration)
{
    const Profile p = GetParam();
    SimulatedDevice device(deviceOn(noise));
    Vantor vantor(device.address(), device.port());
    ASSERT_EQ(vantor.SetAcceleration(p.acceleration), 0);

    // Device speed in deg/s.
    const double v = p.speed * 100.0;
    const double total = moveTime(p.distance, v, p.acceleration);
    const auto sent = Clock::now();
    ASSERT_EQ(vantor.TrackApertureAngles(p.distance, 0, p.speed), 0);
    const auto answered = Clock::now();
    // TRAA answers at once: an answer at the end of the move would leave no reading midway.

    // The move began between sending and the answer, and each reading was taken between the
    // call and its return: the reading must lie between the profile at those bounds.
    int midway = 0;
    for (;;) {
        const auto before = Clock::now();
        double az = -1;
        double el = -1;
        ASSERT_EQ(vantor.GetApertureAngles(az, el), 0);
        const auto after = Clock::now();
        // lo assumes the move began at the answer and counts only up to `before`. hi assumes it
        // began at sending and counts up to `after`. The true position at the reading lies between
        // the two.
        const double lo = travelled(p.distance, v, p.acceleration, seconds(before - answered));
        const double hi = travelled(p.distance, v, p.acceleration, seconds(after - sent));
        EXPECT_GE(az, lo - readTolerance) << "at " << seconds(before - sent) << " s";
        EXPECT_LE(az, hi + readTolerance) << "at " << seconds(before - sent) << " s";
        EXPECT_NEAR(el, 0.0, readTolerance);
        // Readings strictly between 10% and 90% of the distance show the move in progress. Two are
        // required, with samples about every 40 ms.
        if (az > 0.1 * p.distance && az < 0.9 * p.distance) {
            ++midway;
        }
        // Stop once 0.2 s past the profile's end. That last reading must be at the target.
        if (seconds(before - sent) > total + 0.2) {
            EXPECT_NEAR(az, p.distance, readTolerance);
            break;
        }
        std::this_thread::sleep_for(40ms);
    }
    EXPECT_GE(midway, 2) << "the read-back must show the move in progress";
    EXPECT_FALSE(device.moving());
}

// Trapezoid: v 100, rampTime 0.1 s, total 1.1 s. Triangle: the limit of 200 is never reached,
// total about 1.41 s. SlowCruise: v 50, rampTime 0.005 s, total 0.01 + 39.75/50, about 0.805 s.
INSTANTIATE_TEST_SUITE_P(Profiles, ReadBackOverTime,
                         ::testing::Values(Profile{"Trapezoid", 1000, 1, 100},
                                           Profile{"Triangle", 200, 2, 100},
                                           Profile{"SlowCruise", 10000, 0.5, 40}),
                         [](const ::testing::TestParamInfo<Profile>& info) {
                             // Test names come from Profile::name, so each name must be a valid
                             // identifier.
                             return std::string(info.param.name);
                         });

TEST(SimulatedPointing, WithALagReadingsShowTheOldPositionUntilTheLagHasPassed)
{
    // Through the Simulator, so that its options reach the device.
    SimulatorOptions o;
    o.devices = 1;
    o.listenBroadcast = false;
    o.readbackNoise = 0.0;
    o.lagMs = 600;
    Simulator simulator(o);
    SimulatedDevice& device = simulator.device(0);
    Vantor vantor(device.address(), device.port());
    ASSERT_EQ(vantor.SetAcceleration(1000), 0);

    // 0.6 s, the same as lagMs 600.
    const double lag = 0.6;
    const double distance = 100;
    const double v = 100;
    // 1.1 s, the same trapezoid as in ReadBackOverTime.
    const double total = moveTime(distance, v, 1000);
    const auto sent = Clock::now();
    ASSERT_EQ(vantor.TrackApertureAngles(distance, 0, 1), 0);
    const auto answered = Clock::now();

    // As in ReadBackOverTime, with the profile starting a lag after the command.
    int early = 0;
    int midway = 0;
    for (;;) {
        const auto before = Clock::now();
        double az = -1;
        double el = -1;
        ASSERT_EQ(vantor.GetApertureAngles(az, el), 0);
        const auto after = Clock::now();
        // Early in the run, both times less the lag are negative, so travelled gives 0 for both
        // bounds.
        const double lo = travelled(distance, v, 1000, seconds(before - answered) - lag);
        const double hi = travelled(distance, v, 1000, seconds(after - sent) - lag);
        // 0.011 covers only the wire's hundredths and rounding, since there is no noise.
        EXPECT_GE(az, lo - 0.011) << "at " << seconds(before - sent) << " s";
        EXPECT_LE(az, hi + 0.011) << "at " << seconds(before - sent) << " s";
        // A reading that returned before the lag had passed must still show the starting azimuth,
        // 0.
        if (seconds(after - sent) < lag) {
            EXPECT_EQ(az, 0.0);
            ++early;
        }
        if (az > 0.1 * distance && az < 0.9 * distance) {
            ++midway;
        }
        // Ends about 1.9 s after sending: lag, profile, then 0.2 s to spare.
        if (seconds(before - sent) > lag + total + 0.2) {
            EXPECT_NEAR(az, distance, 0.011);
            break;
        }
        std::this_thread::sleep_for(40ms);
    }
    EXPECT_GE(early, 1) << "the reading right after the command must show the old position";
    EXPECT_GE(midway, 2) << "the read-back must show the move in progress";

    // A SetApertureAngles to where it stands is answered at rest, the lag included.
    const auto start = Clock::now();
    ASSERT_EQ(vantor.SetApertureAngles(distance, 0, 1), 0);
    // The device is already at the target, so this waits for the lag alone, less 2 ms slack.
    EXPECT_GE(seconds(Clock::now() - start), lag - 0.002);
}

TEST(SimulatedPointing, SilenceAndRestart)
{
    SimulatedDevice device(deviceOn(noise, true));
    Vantor vantor(device.address(), device.port());
    // The device is homed and given a non-default acceleration, so the checks after restart can
    // show that both are lost.
    ASSERT_EQ(vantor.Home(), 0);
    ASSERT_EQ(vantor.SetAcceleration(500), 0);

    device.goSilent();
    double az = 0;
    double el = 0;
    // The silent device sends no answer, and the client's call returns 254.
    EXPECT_EQ(vantor.GetApertureAngles(az, el), 254);
    EXPECT_TRUE(device.waitForRequests("GEAA", 1, 2s)) << "a silent device still listens";

    // After restart, the device answers again, but it is unhomed, and the acceleration is back
    // from 500 to 10000. A move then gets status 4.
    device.restart();
    EXPECT_EQ(vantor.GetApertureAngles(az, el), 0);
    EXPECT_FALSE(device.homed()) << "a power cycle forgets the homing";
    EXPECT_DOUBLE_EQ(device.acceleration(), 10000.0);
    EXPECT_EQ(vantor.SetApertureAngles(5, 5, 10), 4);
}
