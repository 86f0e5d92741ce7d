#pragma once

#include <deque>
#include <optional>

namespace halvik::quorvel {

/// Azimuth and elevation in degrees.
struct LiveAngles
{
    double azimuth = 0.0;
    double elevation = 0.0;
};

/// One kept reading: when it was taken (seconds on the view's clock), where the device was and,
/// once a target is known, its error (read-back - target; azimuth taken across 0/360).
struct LivePoint
{
    double seconds = 0.0;
    LiveAngles readBack;
    std::optional<LiveAngles> error;
};

/// What the live view shows, kept apart from its drawing: the target, the last read-back and
/// the readings of the last errorWindowS seconds. Memory is bounded by time and by keeping at
/// most one reading per minSpacingS (a step test reads far faster than anyone can watch); the
/// last read-back is always the newest reading.
class LiveTrack
{
public:
    /// How far back the error series reaches.
    static constexpr double errorWindowS = 60.0;
    /// How far back the sky plot draws the track.
    static constexpr double trackWindowS = 10.0;
    /// How long the error must stay inside the tolerance before the axis counts as on target.
    static constexpr double holdS = 0.5;
    /// Kept readings are at least this far apart.
    static constexpr double minSpacingS = 0.01;

    /// Where the device was sent; errors are taken against it from now on.
    void setTarget(LiveAngles target, double seconds);
    /// A reading taken at `seconds` (never earlier than the previous one).
    void add(LiveAngles readBack, double seconds);
    /// A reading failed: the last read-back is no longer where the device is, and no axis is on
    /// target until a reading succeeds again (and has stayed inside for holdS from then).
    void fail();
    /// Forgets readings and target.
    void clear();

    void setTolerance(double degrees) { toleranceDeg = degrees; }
    double tolerance() const { return toleranceDeg; }

    std::optional<LiveAngles> target() const { return targetAngles; }
    std::optional<LiveAngles> lastReadBack() const { return last; }
    /// False since a reading failed, until one succeeds.
    bool current() const { return fresh; }
    /// Error of the last reading; empty without a target.
    std::optional<LiveAngles> lastError() const;
    /// The kept readings of the last errorWindowS seconds, oldest first.
    const std::deque<LivePoint>& points() const { return kept; }
    /// Time of the newest reading; 0 before the first.
    double latestSeconds() const { return latest; }

    /// True once every reading of an axis (0 azimuth, 1 elevation) has been inside the tolerance
    /// for holdS against the current target, and no reading failed since.
    bool onTarget(int axis) const;

private:
    double toleranceDeg = 0.05;
    std::optional<LiveAngles> targetAngles;
    std::optional<LiveAngles> last;
    bool fresh = true;
    std::deque<LivePoint> kept;
    double latest = 0.0;
    /// Per axis: since when the error has been inside the tolerance.
    std::optional<double> insideSince[2];
};

} // namespace halvik::quorvel
