#include "dynamicrunprivate.h"

#include <halvik/numbers.h>
#include <halvik/vantor.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace halvik::dynamics {

namespace {
constexpr int timeOutStatus = 254;
/// A step read until settled goes on this long after settling, or a quarter of the time it
/// took if more, so that a late excursion is seen.
constexpr double settledMarginMs = 250.0;
constexpr double settledMarginFraction = 0.25;
} // namespace

DynamicRunPrivate::DynamicRunPrivate(Vantor& device_, Kind kind_, const DynamicSettings& s)
    : device(device_)
    , kind(kind_)
    , settings(s)
{
    if (!settings.acceleration) {
        start = Start::ReadPosition;
    }
    // Sized for a typical run, so that readings seldom allocate.
    trace.reserve(1 << 16);
}

double DynamicRunPrivate::msSince(Clock::time_point from, Clock::time_point to) const
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

bool DynamicRunPrivate::failed(const char* operation, int result)
{
    if (result == 0) {
        return false;
    }
    status = result;
    failure = std::string(operation) + ": " + Vantor::StatusText(result);
    phase = Phase::Failed;
    return true;
}

bool DynamicRunPrivate::read(double& azimuth, double& elevation, double& timeMs)
{
    const Clock::time_point before = Clock::now();
    const int result = device.GetApertureAngles(azimuth, elevation);
    const Clock::time_point after = Clock::now();
    // The device took the reading somewhere in between; the middle is the best guess.
    timeMs = msSince(zero, before) + msSince(before, after) / 2.0;
    return !failed("GetApertureAngles", result);
}

bool DynamicRunPrivate::point(double angle, bool set)
{
    const bool azimuthAxis = settings.axis == Axis::Azimuth;
    const double azimuth = azimuthAxis ? angle : otherAxis;
    const double elevation = azimuthAxis ? otherAxis : angle;
    if (set) {
        return !failed("SetApertureAngles",
                       device.SetApertureAngles(azimuth, elevation, settings.speed));
    }
    return !failed("TrackApertureAngles",
                   device.TrackApertureAngles(azimuth, elevation, settings.speed));
}

void DynamicRunPrivate::starting()
{
    switch (start) {
    case Start::Acceleration:
        if (!failed("SetAcceleration", device.SetAcceleration(*settings.acceleration))) {
            start = Start::ReadPosition;
        }
        return;
    case Start::ReadPosition: {
        double azimuth = 0.0;
        double elevation = 0.0;
        double ignored = 0.0;
        if (read(azimuth, elevation, ignored)) {
            otherAxis = settings.hold                    ? *settings.hold
                        : settings.axis == Axis::Azimuth ? elevation
                                                         : azimuth;
            start = Start::PointAtStart;
        }
        return;
    }
    case Start::PointAtStart:
        if (point(settings.from, false)) {
            phase = Phase::Settling;
            settleStarted = Clock::now();
        }
        return;
    }
}

void DynamicRunPrivate::settling()
{
    double azimuth = 0.0;
    double elevation = 0.0;
    double ignored = 0.0;
    if (!read(azimuth, elevation, ignored)) {
        return;
    }
    const Clock::time_point now = Clock::now();
    const bool azimuthAxis = settings.axis == Axis::Azimuth;
    const double tested =
        continuousAngle(settings.axis, azimuthAxis ? azimuth : elevation, settings.from);
    const double other = azimuthAxis ? elevation : azimuth;
    const double tolerance = settings.tolerance;
    if (std::fabs(tested - settings.from) <= tolerance &&
        std::fabs(other - otherAxis) <= tolerance) {
        if (!inBandSince) {
            inBandSince = now;
            settledReadings.clear();
        }
        TraceSample sample{0.0, azimuth, elevation, 0.0, 0.0};
        settledReadings.emplace_back(now, sample);
        if (msSince(*inBandSince, now) >= DynamicRun::settleHoldMs) {
            beginTest();
        }
        return;
    }
    inBandSince.reset();
    if (msSince(settleStarted, now) > DynamicRun::settleTimeoutMs) {
        status = timeOutStatus;
        failure = std::string("the ") + (azimuthAxis ? "azimuth" : "elevation") +
                  " axis did not settle within " + fixedText(settings.tolerance, 3) + " of " +
                  numberText(settings.from) + " in " +
                  std::to_string(static_cast<int>(DynamicRun::settleTimeoutMs / 1000.0)) +
                  " s (last reading " + numberText(tested) + ")";
        phase = Phase::Failed;
    }
}

void DynamicRunPrivate::beginTest()
{
    zero = Clock::now();
    const bool azimuthAxis = settings.axis == Axis::Azimuth;
    for (const auto& [when, reading] : settledReadings) {
        const double ms = msSince(zero, when);
        if (ms >= -DynamicRun::keptBeforeMs) {
            TraceSample sample = reading;
            sample.timeMs = ms;
            sample.targetAzimuth = azimuthAxis ? settings.from : otherAxis;
            sample.targetElevation = azimuthAxis ? otherAxis : settings.from;
            trace.push_back(sample);
        }
    }
    settledReadings.clear();
    phase = Phase::Running;
    if (kind == Kind::Step) {
        point(settings.to, settings.set);
    } else {
        // The ramp starts with its first command.
        point(settings.from, false);
        commandsSent = 1;
    }
}

void DynamicRunPrivate::running()
{
    const bool azimuthAxis = settings.axis == Axis::Azimuth;
    const RampPlan ramp{settings.axis, settings.from, settings.to, settings.rate};
    if (kind == Kind::Track) {
        const double endMs = ramp.durationSeconds() * 1000.0;
        const double nowMs = msSince(zero, Clock::now());
        if (nowMs >= endMs) {
            phase = Phase::Done;
            return;
        }
        if (nowMs >= commandsSent * 1000.0 / settings.commandsPerSecond) {
            // The point of the ramp now, not at the scheduled moment: a late command is not also
            // behind.
            point(ramp.rampAt(nowMs), false);
            ++commandsSent;
            return;
        }
    }
    TraceSample sample;
    if (!read(sample.azimuth, sample.elevation, sample.timeMs)) {
        return;
    }
    const double target = kind == Kind::Track ? ramp.rampAt(sample.timeMs) : settings.to;
    sample.targetAzimuth = azimuthAxis ? target : otherAxis;
    sample.targetElevation = azimuthAxis ? otherAxis : target;
    trace.push_back(sample);
    if (kind == Kind::Track) {
        return;
    }

    const double t = sample.timeMs;
    if (settings.durationMs) {
        if (t >= *settings.durationMs) {
            phase = Phase::Done;
        }
        return;
    }
    if (std::fabs(continuousAngle(settings.axis, sample.angle(settings.axis), settings.to) -
                  settings.to) <= settings.tolerance) {
        if (!settledSinceMs) {
            settledSinceMs = t;
        }
        if (t - *settledSinceMs >= std::max(settledMarginMs, settledMarginFraction * t)) {
            phase = Phase::Done;
        }
    } else {
        settledSinceMs.reset();
    }
    if (t >= DynamicRun::maxStepMs) {
        phase = Phase::Done;
    }
}

bool DynamicRunPrivate::advance()
{
    try {
        switch (phase) {
        case Phase::Starting:
            starting();
            break;
        case Phase::Settling:
            settling();
            break;
        case Phase::Running:
            running();
            break;
        case Phase::Done:
        case Phase::Failed:
            return false;
        }
    } catch (const std::exception& e) {
        linkFailed = true;
        failure = std::string("link failure: ") + e.what();
        phase = Phase::Failed;
    }
    return phase != Phase::Done && phase != Phase::Failed;
}

DynamicRun::DynamicRun(Vantor& device, Kind kind, const DynamicSettings& settings)
    : d(std::make_unique<DynamicRunPrivate>(device, kind, settings))
{}

DynamicRun::~DynamicRun() = default;

bool DynamicRun::advance()
{
    return d->advance();
}

DynamicRun::Kind DynamicRun::kind() const
{
    return d->kind;
}

DynamicRun::Phase DynamicRun::phase() const
{
    return d->phase;
}

const Trace& DynamicRun::trace() const
{
    return d->trace;
}

int DynamicRun::status() const
{
    return d->status;
}

bool DynamicRun::linkFailed() const
{
    return d->linkFailed;
}

const std::string& DynamicRun::failure() const
{
    return d->failure;
}

std::chrono::steady_clock::time_point DynamicRun::startTime() const
{
    return d->zero;
}

StepPlan DynamicRun::stepPlan() const
{
    return {d->settings.axis, d->settings.from, d->settings.to, d->settings.tolerance};
}

RampPlan DynamicRun::rampPlan() const
{
    return {d->settings.axis, d->settings.from, d->settings.to, d->settings.rate};
}

StepFigures DynamicRun::stepFigures() const
{
    return dynamics::stepFigures(d->trace, stepPlan());
}

TrackFigures DynamicRun::trackFigures() const
{
    return dynamics::trackFigures(d->trace, rampPlan());
}

} // namespace halvik::dynamics
