/*
 * Runs one planned test on one device and turns the result into judged measurements, and holds the
 * helpers the test kinds share. runTest sends the test's acceleration, hands the test to its
 * kind's runner, turns a thrown exception into a link failure, and then chooses between failure,
 * abort and completion. Only a completed test has its figures judged by judgeFigures against the
 * plan's limits. The kind runners use pause and ArrivingMoves to wait and to move. askSerial finds
 * a device's serial through a discovery aimed at that device's address.
 */
#include "testkinds.h"

#include <halvik/movetimeout.h>
#include <halvik/station/devicetest.h>
#include <halvik/vantor.h>
#include <halvik/vantormanager.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

namespace halvik::station {

namespace {

/// The link could not be used: the status vantorctl gives a link failure.
constexpr int linkFailedStatus = 69;

// Pointing figures whose names start with "rows" get no unit, and the other pointing figures and
// all accuracy figures are in degrees. The remaining kinds take the unit from the figure's name
// suffix.
std::string unitOf(TestKind kind, const std::string& figure)
{
    switch (kind) {
    case TestKind::Accuracy:
        return "deg";
    case TestKind::Pointing:
        return figure.rfind("rows", 0) == 0 ? "" : "deg";
    default:
        return unitFromName(figure);
    }
}

} // namespace

// Waits in slices of at most 20 ms, so a raised stop is seen within one slice. Returns true when
// the time has passed and false when stop ended the wait. Zero or negative ms returns true at once
// unless stop is already set.
bool pause(double ms, const std::atomic<bool>& stop)
{
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::microseconds(static_cast<long long>(ms * 1000.0));
    while (!stop.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            return true;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - now, std::chrono::milliseconds(20)));
    }
    return false;
}

TestFailure transactionFailure(const char* operation, int status)
{
    return {status, std::string(operation) + ": " + Vantor::StatusText(status)};
}

ArrivingMoves::ArrivingMoves(Vantor& device, const PlannedTest& test)
    : device_(device)
    , speed_(test.speed)
    , acceleration_(test.acceleration)
{}

// The first move, and the first after a failed one, reads the current angles so the timeout can be
// sized from the distance. The distance is the larger of the two axis differences: from (10, 5) to
// (40, 20) it is 30. Returns 0, or the device's status with failure set.
int ArrivingMoves::moveTo(double azimuth, double elevation, std::optional<TestFailure>& failure)
{
    if (!at_) {
        double az = 0.0;
        double el = 0.0;
        const int status = device_.GetApertureAngles(az, el);
        if (status != 0) {
            failure = transactionFailure("GetApertureAngles", status);
            return status;
        }
        at_.emplace(az, el);
    }
    const double distance =
        std::max(std::abs(azimuth - at_->first), std::abs(elevation - at_->second));
    const int status = device_.SetApertureAngles(azimuth, elevation, speed_,
                                                 moveTimeoutMs(distance, speed_, acceleration_));
    if (status != 0) {
        failure = transactionFailure("SetApertureAngles", status);
        // Where a failed move left the device is not known.
        at_.reset();
        return status;
    }
    // A successful move records the commanded angles as the position, so later moves do not read
    // them again.
    at_.emplace(azimuth, elevation);
    return 0;
}

std::vector<Measurement>
judgeFigures(const PlannedTest& test,
             const std::vector<std::pair<std::string, std::optional<double>>>& figures)
{
    std::vector<Measurement> list;
    for (const auto& [name, value] : figures) {
        Measurement m;
        m.test = test.name;
        m.name = name;
        m.value = value;
        m.unit = unitOf(test.kind, name);
        m.limits = test.limitsOf(name);
        m.outcome = judge(value, m.limits);
        list.push_back(m);
    }
    return list;
}

TestResult runTest(Vantor& device, const PlannedTest& test, const std::atomic<bool>& stop)
{
    TestResult result;
    result.test = test.name;
    result.kind = kindName(test.kind);
    KindOutcome outcome;
    try {
        // The acceleration is sent before the kind runs. When sending it fails, the kind is not
        // run and the test ends with that failure.
        if (test.acceleration) {
            const int status = device.SetAcceleration(*test.acceleration);
            if (status != 0) {
                outcome.failure = transactionFailure("SetAcceleration", status);
            }
        }
        if (!outcome.failure) {
            switch (test.kind) {
            case TestKind::Accuracy:
                outcome = runAccuracy(device, test, stop);
                break;
            case TestKind::Pointing:
                outcome = runPointing(device, test, stop);
                break;
            default:
                outcome = runDynamic(device, test, stop);
                break;
            }
        }
    } catch (const std::exception& e) {
        outcome.failure = TestFailure{linkFailedStatus, std::string("link failure: ") + e.what()};
    }
    // A stop raised at any time marks the test aborted, even when the kind itself reached its end.
    result.aborted = outcome.aborted || stop.load();
    result.attachments = std::move(outcome.attachments);
    // Attachments are kept however the test ended, and each is stamped with this test's name.
    for (Attachment& a : result.attachments) {
        a.test = test.name;
    }
    // A failure takes precedence over an abort. Neither gets measurements, and completed stays
    // false for both, which is what TestResult::state reads.
    if (outcome.failure) {
        result.status = outcome.failure->status;
        result.reason = outcome.failure->reason;
        return result;
    }
    if (result.aborted) {
        result.reason = "interrupted";
        return result;
    }
    result.completed = true;
    result.measurements = judgeFigures(test, outcome.figures);
    return result;
}

// Returns an empty serial when the link cannot be opened or when no device answered from this
// address.
std::string askSerial(const std::string& address, unsigned short port, unsigned timeoutMs)
{
    try {
        // A discovery link whose "broadcast" address is the device's own: only it answers.
        VantorManager manager(address, port);
        // A timed discovery ends with 254 by design.
        manager.FindVantors(timeoutMs, true, nullptr);
        for (const auto& [serial, from] : manager.GetVantors()) {
            if (from == address) {
                return serial;
            }
        }
    } catch (const std::exception&) {
        // The link could not be opened: the device gives no serial; its first test says why.
    }
    return {};
}

} // namespace halvik::station
