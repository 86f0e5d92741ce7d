#include "axisdynamics.h"

#include <cmath>
#include <stdexcept>

namespace halvik::sim {

namespace {

constexpr double pi = 3.14159265358979323846;

struct Motion
{
    double position;
    double velocity;
};

// e'' + 2 zeta omega e' + omega^2 e = 0 from (e0, v0), tau seconds later. Written as
// e = c e0 + s (v0 + sigma e0) and e' = c v0 - s (sigma v0 + omega^2 e0), with c and s carrying
// the decay, so one expression serves all three dampings.
Motion freeResponse(double e0, double v0, double omega, double zeta, double tau)
{
    const double sigma = zeta * omega;
    const double q = 1.0 - zeta * zeta;
    double c = 0.0;
    double s = 0.0;
    if (q > 0.0) {
        const double wd = omega * std::sqrt(q);
        const double decay = std::exp(-sigma * tau);
        c = decay * std::cos(wd * tau);
        s = decay * std::sin(wd * tau) / wd;
    } else if (q < 0.0) {
        // exp(-sigma tau) cosh(x) overflows in cosh long before the product does: both are
        // taken on the slow root, and 1 - exp(-2x) through expm1 keeps its precision near
        // critical damping.
        const double root = std::sqrt(-q);
        const double wh = omega * root;
        const double slow = -omega / (zeta + root);
        const double decay = std::exp(slow * tau);
        const double x = wh * tau;
        c = decay * 0.5 * (1.0 + std::exp(-2.0 * x));
        s = decay * -std::expm1(-2.0 * x) / (2.0 * wh);
    } else {
        const double decay = std::exp(-omega * tau);
        c = decay;
        s = decay * tau;
    }
    return {c * e0 + s * (v0 + sigma * e0), c * v0 - s * (sigma * v0 + omega * omega * e0)};
}

int directionOf(double from, double to, int previous)
{
    return to > from ? 1 : to < from ? -1 : previous;
}

} // namespace

AxisDynamics::AxisDynamics(double position, Clock::time_point now, Clock::duration lag,
                           ServoOptions servoOptions)
    : lagTime(lag)
    , servoOn(servoOptions.naturalHz > 0.0)
    , omega(2.0 * pi * servoOptions.naturalHz)
    , zeta(servoOptions.damping)
    , current{now, AxisMotion(position, now), 0}
    , servo{now, position, 0.0}
{
    if (lag < Clock::duration::zero()) {
        throw std::invalid_argument("AxisDynamics: negative lag");
    }
    if (!std::isfinite(servoOptions.naturalHz) || servoOptions.naturalHz < 0.0) {
        throw std::invalid_argument("AxisDynamics: servo frequency must be finite and >= 0");
    }
    if (servoOn && !(std::isfinite(zeta) && zeta > 0.0)) {
        throw std::invalid_argument("AxisDynamics: servo damping must be finite and > 0");
    }
}

AxisDynamics::Clock::duration AxisDynamics::lagOf(double milliseconds)
{
    if (!std::isfinite(milliseconds) || milliseconds < 0.0) {
        throw std::invalid_argument("AxisDynamics: lag must be finite and >= 0 ms");
    }
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(milliseconds));
}

void AxisDynamics::moveTo(double target, double maxSpeed, double acceleration,
                          Clock::time_point now)
{
    catchUp(now);
    if (lagTime == Clock::duration::zero()) {
        advanceServo(now);
        current.direction = directionOf(current.motion.position(now), target, current.direction);
        current.motion.moveTo(target, maxSpeed, acceleration, now);
        current.from = now;
        return;
    }
    // Commands arrive in order and share one lag, so each takes effect after those before it
    // and its move starts from where their motion has brought the axis by then.
    const Clock::time_point from = now + lagTime;
    Stage next = newest();
    next.from = from;
    next.direction = directionOf(next.motion.position(from), target, next.direction);
    next.motion.moveTo(target, maxSpeed, acceleration, from);
    pending.push_back(std::move(next));
}

void AxisDynamics::halt(Clock::time_point now)
{
    catchUp(now);
    advanceServo(now);
    pending.clear();
    current.motion.halt(now);
    current.from = now;
}

const AxisDynamics::Stage& AxisDynamics::inForce(Clock::time_point now) const
{
    const Stage* stage = &current;
    for (const Stage& next : pending) {
        if (next.from > now) {
            break;
        }
        stage = &next;
    }
    return *stage;
}

double AxisDynamics::position(Clock::time_point now) const
{
    return inForce(now).motion.position(now);
}

int AxisDynamics::lastDirection(Clock::time_point now) const
{
    return inForce(now).direction;
}

double AxisDynamics::readBack(Clock::time_point now)
{
    catchUp(now);
    if (!servoOn) {
        return current.motion.position(now);
    }
    advanceServo(now);
    return servo.position;
}

void AxisDynamics::catchUp(Clock::time_point now)
{
    while (!pending.empty() && pending.front().from <= now) {
        advanceServo(pending.front().from);
        current = std::move(pending.front());
        pending.pop_front();
    }
}

void AxisDynamics::advanceServo(Clock::time_point to)
{
    if (!servoOn || to <= servo.time) {
        return;
    }
    // With r quadratic on a piece, y_p = r - (2 zeta / omega) r' + ((4 zeta^2 - 1) / omega^2) r''
    // solves the equation; what is left of y is the free response.
    const double k1 = 2.0 * zeta / omega;
    const double k2 = (4.0 * zeta * zeta - 1.0) / (omega * omega);
    for (const AxisMotion::Piece& piece : current.motion.pieces(servo.time, to)) {
        const double a = piece.acceleration;
        const auto particular = [&](double tau) {
            const double r = piece.position + piece.velocity * tau + 0.5 * a * tau * tau;
            const double rv = piece.velocity + a * tau;
            return Motion{r - k1 * rv + k2 * a, rv - k1 * a};
        };
        const Motion start = particular(0.0);
        const Motion end = particular(piece.duration);
        const Motion e = freeResponse(servo.position - start.position,
                                      servo.velocity - start.velocity, omega, zeta, piece.duration);
        servo.position = end.position + e.position;
        servo.velocity = end.velocity + e.velocity;
    }
    servo.time = to;
}

} // namespace halvik::sim
