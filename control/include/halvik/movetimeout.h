#pragma once

#include <optional>

namespace halvik {

/// The acceleration (deg/s^2) assumed for a move's ramps when none was set.
constexpr double assumedAccelerationDegPerS2 = 100.0;

/// How long a SetApertureAngles over `distanceDeg` at `speedDegPerS` may take to be answered:
/// the move's time (distance over speed plus the two acceleration ramps) x 1.5 + 1 s, never
/// less than the client's own 2.5 s nor more than an hour. Every caller that waits for a move
/// to arrive takes its time-out from here.
unsigned moveTimeoutMs(double distanceDeg, double speedDegPerS,
                       std::optional<double> accelerationDegPerS2 = std::nullopt);

} // namespace halvik
