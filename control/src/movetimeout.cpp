/*
 * Derives how long to wait for a move's answer from its distance, speed and acceleration.
 */
#include <halvik/movetimeout.h>

#include <algorithm>
#include <cmath>

namespace halvik {

namespace {
constexpr double moveTimeFactor = 1.5;
constexpr double moveTimeSpareMs = 1000.0;
constexpr double shortestMoveTimeoutMs = 2500.0;
constexpr double longestMoveTimeoutMs = 3600.0 * 1000.0;
} // namespace

unsigned moveTimeoutMs(double distanceDeg, double speedDegPerS,
                       std::optional<double> accelerationDegPerS2)
{
    const double acceleration = accelerationDegPerS2.value_or(assumedAccelerationDegPerS2);
    const double distance = std::abs(distanceDeg);
    // Written as !(x > 0) so that NaN also falls to the 2500 ms floor, as do zero or negative
    // values and an infinite distance.
    if (!(speedDegPerS > 0.0) || !(acceleration > 0.0) || !std::isfinite(distance)) {
        return static_cast<unsigned>(shortestMoveTimeoutMs);
    }
    // For example, 90 deg at 10 deg/s with 100 deg/s^2 gives 9.1 s = 9100 ms; times 1.5 plus 1000
    // this is a 14650 ms wait.
    const double moveMs = (distance / speedDegPerS + speedDegPerS / acceleration) * 1000.0;
    const double wait = std::max(shortestMoveTimeoutMs, moveMs * moveTimeFactor + moveTimeSpareMs);
    return static_cast<unsigned>(std::min(wait, longestMoveTimeoutMs));
}

} // namespace halvik
