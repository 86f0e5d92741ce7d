#pragma once

#include "axismotion.h"

#include <halvik/simulatoroptions.h>

#include <chrono>
#include <deque>

namespace halvik::sim {

/// One axis with known dynamics: commands take effect a fixed lag after they arrive, the axis
/// then follows a trapezoidal AxisMotion, and the read-back follows that profile through an
/// optional second-order servo.
///
/// The servo is solved in closed form piece by piece of the profile, from the state of the last
/// read-back, so a read costs the same after a second or after a day. Times passed in must not
/// go back; a read-back earlier than the last one returns the last one.
class AxisDynamics
{
public:
    using Clock = AxisMotion::Clock;

    /// At rest at `position` from `now` on; throws std::invalid_argument for a negative or
    /// non-finite lag, a negative or non-finite frequency, or a servo without positive damping.
    AxisDynamics(double position, Clock::time_point now, Clock::duration lag = {},
                 ServoOptions servo = {});

    /// Converts milliseconds to the lag the constructor takes.
    static Clock::duration lagOf(double milliseconds);

    /// A move to target as AxisMotion::moveTo, taking effect at now + lag.
    void moveTo(double target, double maxSpeed, double acceleration, Clock::time_point now);
    /// Stops the profile dead at `now`, dropping the commands that have not taken effect (power
    /// loss); the servo settles onto where it stopped.
    void halt(Clock::time_point now);

    /// The profile's position: where the commands in effect at `now` have brought the axis.
    double position(Clock::time_point now) const;
    /// The position the read-back shows (the servo's output, or the profile without servo).
    double readBack(Clock::time_point now);
    /// Direction (-1, 0, +1) of the last move in effect at `now`, for the backlash.
    int lastDirection(Clock::time_point now) const;
    /// Where the last command given makes the axis come to rest.
    double target() const { return newest().motion.target(); }
    /// When the profile of the last command given comes to rest.
    Clock::time_point endTime() const { return newest().motion.endTime(); }
    Clock::duration lag() const { return lagTime; }

private:
    /// A motion and the time it takes effect.
    struct Stage
    {
        Clock::time_point from;
        AxisMotion motion;
        int direction;
    };
    struct ServoState
    {
        Clock::time_point time;
        double position;
        double velocity;
    };

    const Stage& newest() const { return pending.empty() ? current : pending.back(); }
    const Stage& inForce(Clock::time_point now) const;
    /// Makes the commands due by `now` current, carrying the servo through each change.
    void catchUp(Clock::time_point now);
    void advanceServo(Clock::time_point to);

    Clock::duration lagTime;
    bool servoOn;
    double omega;
    double zeta;
    Stage current;
    /// Commands given and not yet in effect, oldest first.
    std::deque<Stage> pending;
    ServoState servo;
};

} // namespace halvik::sim
