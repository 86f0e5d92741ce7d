/*
 * Keeps a trace of one axis within a fixed number of readings. Notable readings are pinned
 * together with the reading before them. The rest are merged in groups, each kept as its reading
 * farthest from its target. When the readings outgrow the limit, thinOut halves the unpinned ones
 * and doubles the group size.
 */
#include <halvik/dynamics/boundedtrace.h>

#include <algorithm>
#include <cmath>

namespace halvik::dynamics {

BoundedTrace::BoundedTrace(Axis axis_, std::size_t capacity)
    : axis(axis_)
    , limit(std::max<std::size_t>(capacity, 16))
{
    kept.reserve(limit + 2);
    pins.reserve(limit + 2);
}

double BoundedTrace::distance(const TraceSample& sample) const
{
    const double target = sample.target(axis);
    // Azimuth is taken the multiple of 360 nearest the target, so 359.9 against a target of 0.1 is
    // 0.2 away, not 359.8.
    return std::fabs(continuousAngle(axis, sample.angle(axis), target) - target);
}

void BoundedTrace::push(const TraceSample& sample, bool pinned)
{
    // At most half the limit may be pinned, so thinning always has unpinned readings to merge; a
    // refused pin is kept as an ordinary reading.
    const bool pin = pinned && pinnedCount < limit / 2;
    kept.push_back(sample);
    pins.push_back(pin);
    pinnedCount += pin ? 1 : 0;
    if (kept.size() > limit) {
        thinOut();
    }
}

void BoundedTrace::flush()
{
    if (waiting) {
        // Notes whether the flushed reading is the newest, so that a pinned reading right after it
        // does not push it twice.
        const bool isLast = last && waiting->timeMs == last->timeMs;
        push(*waiting, false);
        lastKept = lastKept || isLast;
        waiting.reset();
        waitingSeen = 0;
    }
}

void BoundedTrace::add(const TraceSample& sample, bool pinned)
{
    if (pinned) {
        // The crossing lies between the previous reading and this one: both are kept.
        const bool previousWaits = last && !lastKept;
        const bool previousIsWaiting = previousWaits && waiting && waiting->timeMs == last->timeMs;
        flush();
        if (previousWaits && !previousIsWaiting) {
            push(*last, true);
        } else if (previousIsWaiting && !pins.empty()) {
            if (!pins.back() && pinnedCount < limit / 2) {
                pins.back() = true;
                ++pinnedCount;
            }
        }
        push(sample, true);
        last = sample;
        lastKept = true;
        return;
    }
    // The group's reading farthest from its target waits to be kept; the group is flushed after
    // `every` readings.
    if (!waiting || distance(sample) > distance(*waiting)) {
        waiting = sample;
    }
    ++waitingSeen;
    last = sample;
    lastKept = false;
    if (waitingSeen >= every) {
        flush();
    }
}

void BoundedTrace::thinOut()
{
    Trace thinned;
    std::vector<bool> thinnedPins;
    thinned.reserve(limit + 2);
    thinnedPins.reserve(limit + 2);
    std::optional<std::size_t> pending;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (pins[i]) {
            if (pending) {
                thinned.push_back(kept[*pending]);
                thinnedPins.push_back(false);
                pending.reset();
            }
            thinned.push_back(kept[i]);
            thinnedPins.push_back(true);
            continue;
        }
        if (!pending) {
            pending = i;
            continue;
        }
        // Two neighbouring unpinned readings become the one farther from its target; an unpinned
        // reading just before a pin is kept alone.
        thinned.push_back(distance(kept[i]) > distance(kept[*pending]) ? kept[i] : kept[*pending]);
        thinnedPins.push_back(false);
        pending.reset();
    }
    if (pending) {
        thinned.push_back(kept[*pending]);
        thinnedPins.push_back(false);
    }
    kept = std::move(thinned);
    pins = std::move(thinnedPins);
    every *= 2;
    // The last reading may have gone with its pair.
    lastKept = last && !kept.empty() && kept.back().timeMs == last->timeMs;
}

} // namespace halvik::dynamics
