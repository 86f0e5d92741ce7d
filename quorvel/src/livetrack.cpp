/*
 * Keeps the live view's state: the target, the last read-back, whether it is still current, and a
 * time-ordered list of read-backs with their errors, trimmed to the last errorWindowS seconds.
 * add() also starts or keeps each axis's time of entering the tolerance, which onTarget() measures
 * against holdS. setTarget(), fail() and clear() reset those times, so settling is timed again
 * from the next reading inside the band.
 */
#include <halvik/dynamics/trace.h>
#include <halvik/quorvel/livetrack.h>

#include <cmath>

namespace halvik::quorvel {

namespace {

LiveAngles errorOf(LiveAngles readBack, LiveAngles target)
{
    using dynamics::Axis;
    // 359.9 read against a target of 0.1 is 0.2 degrees off, not 359.8.
    return {dynamics::continuousAngle(Axis::Azimuth, readBack.azimuth, target.azimuth) -
                target.azimuth,
            readBack.elevation - target.elevation};
}

} // namespace

void LiveTrack::setTarget(LiveAngles target, double seconds)
{
    targetAngles = target;
    // latest only grows, so the trimming and the hold time never run backwards when an earlier
    // time is passed in.
    latest = std::max(latest, seconds);
    insideSince[0].reset();
    insideSince[1].reset();
}

void LiveTrack::add(LiveAngles readBack, double seconds)
{
    last = readBack;
    fresh = true;
    latest = std::max(latest, seconds);
    std::optional<LiveAngles> error;
    if (targetAngles) {
        error = errorOf(readBack, *targetAngles);
        const double axes[2] = {error->azimuth, error->elevation};
        for (int a = 0; a < 2; ++a) {
            // One reading outside the band restarts that axis's hold; inside it the first in-band
            // time is kept, not moved forward.
            if (std::abs(axes[a]) > toleranceDeg) {
                insideSince[a].reset();
            } else if (!insideSince[a]) {
                insideSince[a] = latest;
            }
        }
    }
    // Closer readings overwrite the last point but keep its time, so a burst still gives points at
    // least minSpacingS apart.
    if (!kept.empty() && latest - kept.back().seconds < minSpacingS) {
        // The newest reading stands for the ones too close before it.
        kept.back() = {kept.back().seconds, readBack, error};
    } else {
        // Stored at latest, not seconds, so the list stays ordered even if seconds is older.
        kept.push_back({latest, readBack, error});
    }
    while (!kept.empty() && kept.front().seconds < latest - errorWindowS) {
        kept.pop_front();
    }
}

void LiveTrack::fail()
{
    fresh = false;
    insideSince[0].reset();
    insideSince[1].reset();
}

void LiveTrack::clear()
{
    // An empty track counts as current, so nothing is drawn stale; latest is kept.
    fresh = true;
    targetAngles.reset();
    last.reset();
    kept.clear();
    insideSince[0].reset();
    insideSince[1].reset();
}

std::optional<LiveAngles> LiveTrack::lastError() const
{
    if (!targetAngles || !last) {
        return std::nullopt;
    }
    return errorOf(*last, *targetAngles);
}

bool LiveTrack::onTarget(int axis) const
{
    const std::optional<double>& since = insideSince[axis == 0 ? 0 : 1];
    // A failed reading since (fresh false) is never on target, however long the axis was inside.
    return fresh && since && latest - *since >= holdS;
}

} // namespace halvik::quorvel
