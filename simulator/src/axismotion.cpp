/*
 * Plans and evaluates one axis's motion in closed form. moveTo replaces the plan with
 * constant-acceleration segments that begin at `start` and continue from the state the old plan
 * had reached, then rest at restPosition. stateAt walks those segments to give position and
 * velocity at any time. endTime adds up their durations, and pieces slices them over an interval
 * so a caller can integrate piece by piece.
 */
#include "axismotion.h"

#include <algorithm>
#include <cmath>

namespace halvik::sim {

namespace {
// Tolerance for "already at rest on the target" and for the speed tests, so rounding never plans a
// needless brake or a zero-length move.
constexpr double epsilon = 1e-9;

double seconds(AxisMotion::Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}
} // namespace

AxisMotion::AxisMotion(double position, Clock::time_point startTime)
    : start(startTime)
    , restPosition(position)
{}

void AxisMotion::moveTo(double target, double maxSpeed, double acceleration, Clock::time_point now)
{
    // Taken before the segments are cleared, so the new plan continues from the current position
    // and velocity without a jump.
    State s = stateAt(now);
    start = now;
    segments.clear();
    restPosition = target;
    const double a = acceleration;

    // Appends one segment and advances s to its end; a non-positive duration is skipped, so no
    // zero-length segment is ever stored.
    auto push = [&](double duration, double signedAcceleration, double cruise) {
        if (duration <= 0.0) {
            return;
        }
        segments.push_back({duration, s.position, cruise, signedAcceleration});
        s.position += cruise * duration + 0.5 * signedAcceleration * duration * duration;
        s.velocity = cruise + signedAcceleration * duration;
    };

    // At most: brake a motion away from the target (or past it), then one trapezoid.
    for (int step = 0; step < 3; ++step) {
        const double d = target - s.position;
        if (std::fabs(d) < epsilon && std::fabs(s.velocity) < epsilon) {
            return;
        }
        // On the target but still moving, dir is chosen against the velocity, which makes u
        // negative and sends the move through the brake branch first.
        const double dir = d > 0.0 || (d == 0.0 && s.velocity < 0.0) ? 1.0 : -1.0;
        const double distance = std::fabs(d);
        const double u = s.velocity * dir; // speed toward the target
        // u*u/(2a) is the braking distance. For example, u = 10 and a = 10 need 5 units to stop,
        // so with only 3 left the axis brakes to rest and the next pass plans back toward the
        // target.
        if (u < -epsilon || u * u / (2.0 * a) > distance + epsilon) {
            // Moving away, or too fast to stop in time: brake to rest first, then plan again.
            push(std::fabs(u) / a, u > 0.0 ? -a * dir : a * dir, s.velocity);
            s.velocity = 0.0;
            continue;
        }
        const double u0 = std::max(u, 0.0);
        // A triangle from u0 up to p and down to 0 covers (2p^2 - u0^2)/(2a), so p^2 = a*distance
        // + u0^2/2. For u0 = 0, a = 10 and distance 10, p = 10 with no cruise. Above maxSpeed, it
        // decelerates to maxSpeed instead.
        const double peak =
            u0 > maxSpeed ? maxSpeed : std::min(maxSpeed, std::sqrt(a * distance + u0 * u0 / 2.0));
        const double a1 = peak >= u0 ? a : -a;
        const double t1 = std::fabs(peak - u0) / a;
        const double d1 = (peak * peak - u0 * u0) / (2.0 * a1);
        const double d3 = peak * peak / (2.0 * a);
        // Clamped so rounding can never give a negative cruise.
        const double cruiseDistance = std::max(0.0, distance - d1 - d3);
        push(t1, a1 * dir, u0 * dir);
        push(peak > 0.0 ? cruiseDistance / peak : 0.0, 0.0, peak * dir);
        push(peak / a, -a * dir, peak * dir);
        return;
    }
}

void AxisMotion::halt(Clock::time_point now)
{
    const double p = position(now);
    start = now;
    segments.clear();
    restPosition = p;
}

AxisMotion::State AxisMotion::stateAt(Clock::time_point now) const
{
    double t = seconds(now - start);
    if (t < 0.0) {
        t = 0.0;
    }
    for (const Segment& seg : segments) {
        if (t < seg.duration) {
            return {seg.position + seg.velocity * t + 0.5 * seg.acceleration * t * t,
                    seg.velocity + seg.acceleration * t};
        }
        t -= seg.duration;
    }
    return {restPosition, 0.0};
}

double AxisMotion::position(Clock::time_point now) const
{
    return stateAt(now).position;
}

double AxisMotion::velocity(Clock::time_point now) const
{
    return stateAt(now).velocity;
}

AxisMotion::Clock::time_point AxisMotion::endTime() const
{
    double total = 0.0;
    for (const Segment& seg : segments) {
        total += seg.duration;
    }
    return start +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(total));
}

// Piece states are taken at each slice's own start, at offset u into its segment. For example, a
// slice from 0.5 s into a 1 s segment starts at that segment's position and velocity after 0.5 s.
std::vector<AxisMotion::Piece> AxisMotion::pieces(Clock::time_point from,
                                                  Clock::time_point to) const
{
    std::vector<Piece> out;
    double t = seconds(from - start);
    const double end = seconds(to - start);
    if (t >= end) {
        return out;
    }
    if (t < 0.0) {
        const State first = stateAt(start);
        out.push_back({std::min(end, 0.0) - t, first.position, 0.0, 0.0});
        t = 0.0;
    }
    double segmentStart = 0.0;
    for (const Segment& seg : segments) {
        const double segmentEnd = segmentStart + seg.duration;
        if (t < segmentEnd && t < end) {
            const double u = t - segmentStart;
            const double stop = std::min(segmentEnd, end);
            out.push_back({stop - t,
                           seg.position + seg.velocity * u + 0.5 * seg.acceleration * u * u,
                           seg.velocity + seg.acceleration * u, seg.acceleration});
            t = stop;
        }
        segmentStart = segmentEnd;
    }
    if (t < end) {
        out.push_back({end - t, restPosition, 0.0, 0.0});
    }
    return out;
}

} // namespace halvik::sim
