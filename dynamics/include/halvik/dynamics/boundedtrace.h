#pragma once

#include <halvik/dynamics/trace.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace halvik::dynamics {

/// The readings of a run in memory that does not grow with the run: at most `capacity` readings,
/// evenly thinned out as more come. Each time it is full, neighbouring pairs become one, the
/// reading further from its target kept (so peaks and overshoots stay), and from then on one in
/// twice as many readings is kept, again the furthest. Readings added as pinned (the two around a
/// crossing the figures interpolate at) are never thinned out, up to half the capacity.
class BoundedTrace
{
public:
    BoundedTrace(Axis axis, std::size_t capacity);

    /// The next reading in time order; pinned keeps it and the reading before it.
    void add(const TraceSample& sample, bool pinned);
    /// Takes in what is still waiting for its turn, so that the last reading shows.
    void flush();

    /// The readings kept, in time order.
    const Trace& samples() const { return kept; }
    std::size_t capacity() const { return limit; }
    /// How many readings make one kept reading at most now.
    std::size_t stride() const { return every; }

private:
    double distance(const TraceSample& sample) const;
    void push(const TraceSample& sample, bool pinned);
    void thinOut();

    Axis axis;
    std::size_t limit;
    std::size_t every = 1;
    Trace kept;
    std::vector<bool> pins;
    std::size_t pinnedCount = 0;
    /// The furthest reading of the current group of `every`, and how many the group has seen.
    std::optional<TraceSample> waiting;
    std::size_t waitingSeen = 0;
    /// The reading before the one being added, and whether it was kept or still waits.
    std::optional<TraceSample> last;
    bool lastKept = false;
};

} // namespace halvik::dynamics
