#include "testkinds.h"

#include <halvik/station/accuracyfigures.h>
#include <halvik/vantor.h>

#include <cmath>

namespace halvik::station {

namespace {

/// reading - target; azimuth the short way round the circle.
double deviationOf(Axis axis, double reading, double target)
{
    const double d = reading - target;
    if (axis == Axis::Elevation) {
        return d;
    }
    return d - 360.0 * std::round(d / 360.0);
}

} // namespace

KindOutcome runAccuracy(Vantor& device, const PlannedTest& test, const std::atomic<bool>& stop)
{
    KindOutcome outcome;
    std::vector<AccuracyReading> readings;
    const double hold = test.hold.value_or(0.0);
    const bool azimuth = test.axis == Axis::Azimuth;
    // Moves to an angle of the tested axis, the other held; answered on arrival.
    ArrivingMoves moves(device, test);
    const auto moveTo = [&](double angle) {
        return (azimuth ? moves.moveTo(angle, hold, outcome.failure)
                        : moves.moveTo(hold, angle, outcome.failure)) == 0;
    };
    // Through the approach point to the target, the dwell, the reading.
    const auto approach = [&](double target, Approach side, int cycle) {
        const double through =
            side == Approach::Up ? target - test.overshoot : target + test.overshoot;
        if (stop.load() || !moveTo(through) || stop.load() || !moveTo(target) ||
            !pause(test.dwellMs, stop)) {
            return false;
        }
        double az = 0.0;
        double el = 0.0;
        const int status = device.GetApertureAngles(az, el);
        if (status != 0) {
            outcome.failure = transactionFailure("GetApertureAngles", status);
            return false;
        }
        readings.push_back(
            {target, side, cycle, deviationOf(test.axis, azimuth ? az : el, target)});
        return true;
    };

    bool going = true;
    for (int cycle = 1; going && cycle <= test.cycles; ++cycle) {
        for (auto t = test.targets.begin(); going && t != test.targets.end(); ++t) {
            going = approach(*t, Approach::Up, cycle);
        }
        for (auto t = test.targets.rbegin(); going && t != test.targets.rend(); ++t) {
            going = approach(*t, Approach::Down, cycle);
        }
    }
    outcome.aborted = !going && !outcome.failure;
    // What was read is kept even when the test stopped part way.
    outcome.attachments.push_back({{}, "accuracy.csv", "text/csv", accuracyReadingsCsv(readings)});
    if (going) {
        outcome.figures = accuracyFigures(readings).named();
    }
    return outcome;
}

} // namespace halvik::station
