/*
 * Runs a step or tracking test on a device as a state machine that the caller drives by calling
 * advance until it returns false. Starting sets the acceleration when one is given, reads the
 * position to fix the other axis and points the test axis at the start. Settling reads until both
 * axes have stayed within the band for holdMs, or times out. Running sends the step or the ramp's
 * commands and reads. Each reading feeds the step or track figure state, whose verdict decides
 * whether the bounded trace pins it.
 */
#include "dynamicrunprivate.h"

#include <halvik/movetimeout.h>
#include <halvik/numbers.h>
#include <halvik/vantor.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace halvik::dynamics {

namespace {
// The status a settling timeout reports; no device call returned it.
constexpr int timeOutStatus = 254;
/// A step read until settled goes on this long after settling, or a quarter of the time it
/// took if more, so that a late excursion is seen.
constexpr double settledMarginMs = 250.0;
constexpr double settledMarginFraction = 0.25;

// Axis 0 is azimuth, as in the per-axis arrays of the settling readings.
const char* axisWord(int axis)
{
    return axis == 0 ? "azimuth" : "elevation";
}
} // namespace

// Both figure states are built, but keep feeds only the one of the run's kind. Without an
// acceleration, starting skips SetAcceleration.
DynamicRunPrivate::DynamicRunPrivate(Vantor& device_, Kind kind_, const DynamicSettings& s)
    : device(device_)
    , kind(kind_)
    , settings(s)
    , trace(s.axis, DynamicRun::maxKeptReadings)
    , stepState(StepPlan{s.axis, s.from, s.to, s.tolerance})
    , trackState(RampPlan{s.axis, s.from, s.to, s.rate})
{
    if (!settings.acceleration) {
        start = Start::ReadPosition;
    }
}

double DynamicRunPrivate::msSince(Clock::time_point from, Clock::time_point to) const
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// For example, a tolerance of 0.05 deg at 0.5 deg/s gives 200 ms, unless settleHoldMs is longer.
double DynamicRunPrivate::holdMs() const
{
    // An axis still moving at the run's speed leaves the band within twice the time it takes to
    // cross it, so a slow move is not taken for a steady start.
    return std::max(DynamicRun::settleHoldMs, 2000.0 * settings.tolerance / settings.speed);
}

double DynamicRunPrivate::elapsedMs() const
{
    // Once the run has ended, the end time is used, so a rate derived from it stops falling
    // afterwards.
    return endedMs ? *endedMs : msSince(zero, Clock::now());
}

bool DynamicRunPrivate::failed(const char* operation, int result)
{
    // 0 is success. Any other status ends the run in Failed, with the operation and the device's
    // status text.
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

std::uint32_t DynamicRunPrivate::moveTimeoutMs(double distance) const
{
    return halvik::moveTimeoutMs(distance, settings.speed, settings.acceleration);
}

// Only a step with `set` uses SetApertureAngles, with its timeout sized for the whole step. Every
// other command goes through TrackApertureAngles.
bool DynamicRunPrivate::point(double angle, bool set)
{
    const bool azimuthAxis = settings.axis == Axis::Azimuth;
    const double azimuth = azimuthAxis ? angle : otherAxis;
    const double elevation = azimuthAxis ? otherAxis : angle;
    if (set) {
        const double distance = std::fabs(settings.to - settings.from);
        return !failed(
            "SetApertureAngles",
            device.SetApertureAngles(azimuth, elevation, settings.speed, moveTimeoutMs(distance)));
    }
    return !failed("TrackApertureAngles",
                   device.TrackApertureAngles(azimuth, elevation, settings.speed));
}

void DynamicRunPrivate::starting()
{
    // One device call per advance. A failing call leaves `start` as it was, but failed has already
    // moved the run to Failed.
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
            // The other axis is held at the given angle, otherwise where it was just read.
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

// Keeps a sliding window of readings over which both axes stayed within the band. Per axis,
// monotonic queues give the window's largest and smallest value without rescanning it.
void DynamicRunPrivate::settling()
{
    double azimuth = 0.0;
    double elevation = 0.0;
    double ignored = 0.0;
    if (!read(azimuth, elevation, ignored)) {
        return;
    }
    const Clock::time_point now = Clock::now();
    const double tolerance = settings.tolerance;
    const bool azimuthAxis = settings.axis == Axis::Azimuth;
    // Settling readings carry time 0 and the start as their target.
    latest = TraceSample{0.0, azimuth, elevation, azimuthAxis ? settings.from : otherAxis,
                         azimuthAxis ? otherAxis : settings.from};
    ++latestCount;
    Reading reading{now, readingsTaken++, azimuth, elevation, {azimuth, elevation}};
    if (!steady.empty()) {
        // Azimuth is continued from the previous reading in the window, so a move across 0/360 is
        // not a jump of nearly 360.
        reading.continuous[0] =
            continuousAngle(Axis::Azimuth, azimuth, steady.back().continuous[0]);
    }
    steady.push_back(reading);
    for (int a = 0; a < 2; ++a) {
        const double v = reading.continuous[static_cast<std::size_t>(a)];
        auto& high = highest[static_cast<std::size_t>(a)];
        auto& low = lowest[static_cast<std::size_t>(a)];
        // Values at or below the new one can never again be the maximum. With 1.00, 1.03, 1.01 the
        // high queue holds 1.03, 1.01 and the low queue 1.00, 1.01, a range of 0.03.
        while (!high.empty() && high.back().second <= v) {
            high.pop_back();
        }
        high.emplace_back(reading.number, v);
        while (!low.empty() && low.back().second >= v) {
            low.pop_back();
        }
        low.emplace_back(reading.number, v);
        auto& last = recent[static_cast<std::size_t>(a)];
        // The last three raw readings of each axis, oldest first, kept for the timeout message.
        last = {last[1], last[2], a == 0 ? azimuth : elevation};
    }
    // The stretch starts after the last reading that leaves either axis's band.
    const auto range = [&](int a) {
        return highest[static_cast<std::size_t>(a)].front().second -
               lowest[static_cast<std::size_t>(a)].front().second;
    };
    // Drops the oldest readings until both ranges fit the band. The loop ends at the latest when
    // only the newest reading is left, whose range is 0. Azimuth is blamed when both axes are
    // outside the band.
    while (range(0) > tolerance || range(1) > tolerance) {
        unsteadyAxis = range(0) > tolerance ? 0 : 1;
        steady.pop_front();
        const std::uint64_t first = steady.front().number;
        for (std::size_t a = 0; a < 2; ++a) {
            while (highest[a].front().first < first) {
                highest[a].pop_front();
            }
            while (lowest[a].front().first < first) {
                lowest[a].pop_front();
            }
        }
    }
    // The hold runs from the oldest reading of the window to now.
    if (msSince(steady.front().when, now) >= holdMs()) {
        beginTest();
        return;
    }
    const double timeoutMs = settings.settleTimeoutMs.value_or(DynamicRun::settleTimeoutMs);
    if (msSince(settleStarted, now) > timeoutMs) {
        const int axis =
            unsteadyAxis >= 0 ? unsteadyAxis : (settings.axis == Axis::Azimuth ? 0 : 1);
        const auto& last = recent[static_cast<std::size_t>(axis)];
        // Fewer than three readings leave zeros at the front of `recent`; only the ones actually
        // taken are shown.
        const std::size_t shown = std::min<std::size_t>(3, static_cast<std::size_t>(readingsTaken));
        std::string readings;
        for (std::size_t i = 3 - shown; i < 3; ++i) {
            readings += (readings.empty() ? "" : ", ") + numberText(last[i]);
        }
        status = timeOutStatus;
        failure = std::string("the ") + axisWord(axis) + " axis did not become steady in " +
                  std::to_string(static_cast<int>(timeoutMs / 1000.0)) +
                  " s: its readings kept moving by more than the " +
                  fixedText(settings.tolerance, 3) + " deg band within " +
                  std::to_string(static_cast<int>(holdMs())) + " ms (last readings " + readings +
                  ")";
        phase = Phase::Failed;
    }
}

void DynamicRunPrivate::keep(const TraceSample& sample)
{
    // The figure state reports whether the reading crossed a level or set an extreme; that decides
    // whether the trace pins it.
    const bool notable = kind == Kind::Step ? stepState.add(sample) : trackState.add(sample);
    trace.add(sample, notable);
}

void DynamicRunPrivate::beginTest()
{
    // Time 0 is set just before the command. The window's readings become negative times, and only
    // those within keptBeforeMs of it are kept, with the start as their target.
    zero = Clock::now();
    const bool azimuthAxis = settings.axis == Axis::Azimuth;
    for (const Reading& reading : steady) {
        const double ms = msSince(zero, reading.when);
        if (ms >= -DynamicRun::keptBeforeMs) {
            TraceSample sample{ms, reading.azimuth, reading.elevation, 0.0, 0.0};
            sample.targetAzimuth = azimuthAxis ? settings.from : otherAxis;
            sample.targetElevation = azimuthAxis ? otherAxis : settings.from;
            keep(sample);
        }
    }
    steady.clear();
    for (std::size_t a = 0; a < 2; ++a) {
        highest[a].clear();
        lowest[a].clear();
    }
    phase = Phase::Running;
    if (kind == Kind::Step) {
        // The result is not checked here: on an error, failed has already set the phase, and
        // advance stops.
        point(settings.to, settings.set);
    } else {
        // The ramp starts with its first command.
        point(settings.from, false);
        commandsSent = 1;
        readSinceCommand = false;
        // The second command is due one slot after the first.
        nextCommandMs = 1000.0 / settings.commandsPerSecond;
    }
}

void DynamicRunPrivate::running()
{
    const bool azimuthAxis = settings.axis == Axis::Azimuth;
    const RampPlan ramp{settings.axis, settings.from, settings.to, settings.rate};
    if (kind == Kind::Track) {
        const double endMs = ramp.durationSeconds() * 1000.0;
        const double nowMs = msSince(zero, Clock::now());
        // The end is checked before anything else, so no command or reading is taken past the
        // ramp's duration.
        if (nowMs >= endMs) {
            endedMs = nowMs;
            phase = Phase::Done;
            return;
        }
        // A command waits for at least one reading since the previous one, so that reads and
        // commands alternate even on a slow link.
        if (readSinceCommand && nowMs >= nextCommandMs) {
            // The point of the ramp now, not at the scheduled moment: a late command is not also
            // behind. The next goes to the first slot after now, so that a link slower than the
            // rate does not leave a backlog of commands and no time to read.
            point(ramp.rampAt(nowMs), false);
            ++commandsSent;
            readSinceCommand = false;
            const double slot = 1000.0 / settings.commandsPerSecond;
            // At 20 commands per second the slot is 50 ms; at nowMs 137 the next command is due at
            // 150.
            nextCommandMs = (std::floor(nowMs / slot) + 1.0) * slot;
            return;
        }
    }
    TraceSample sample;
    if (!read(sample.azimuth, sample.elevation, sample.timeMs)) {
        return;
    }
    readSinceCommand = true;
    const double target = kind == Kind::Track ? ramp.rampAt(sample.timeMs) : settings.to;
    sample.targetAzimuth = azimuthAxis ? target : otherAxis;
    sample.targetElevation = azimuthAxis ? otherAxis : target;
    keep(sample);
    latest = sample;
    ++latestCount;
    if (kind == Kind::Track) {
        return;
    }

    const double t = sample.timeMs;
    // A fixed duration replaces the settling rule.
    if (settings.durationMs) {
        if (t >= *settings.durationMs) {
            endedMs = t;
            phase = Phase::Done;
        }
        return;
    }
    // Within the band, measured on the continuous angle; leaving the band resets the settled time.
    if (std::fabs(continuousAngle(settings.axis, sample.angle(settings.axis), settings.to) -
                  settings.to) <= settings.tolerance) {
        if (!settledSinceMs) {
            settledSinceMs = t;
        }
        // The margin grows with time. Settled since 1600 ms, the run ends at 2140 ms, since 540 ≥
        // max(250, 535).
        if (t - *settledSinceMs >= std::max(settledMarginMs, settledMarginFraction * t)) {
            endedMs = t;
            phase = Phase::Done;
        }
    } else {
        settledSinceMs.reset();
    }
    // A step that never settles still ends at maxStepMs.
    if (t >= DynamicRun::maxStepMs) {
        endedMs = t;
        phase = Phase::Done;
    }
}

bool DynamicRunPrivate::advance()
{
    // Returns whether to call again. An exception from a device call is recorded as a link failure
    // rather than passed on.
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
    const bool goesOn = phase != Phase::Done && phase != Phase::Failed;
    if (!goesOn) {
        // The last waiting reading is written to the trace once the run ends.
        trace.flush();
    }
    return goesOn;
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
    // The bounded, decimated readings, not every reading taken.
    return d->trace.samples();
}

std::optional<TraceSample> DynamicRun::latestReading() const
{
    return d->latest;
}

std::uint64_t DynamicRun::readingCount() const
{
    return d->latestCount;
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
    return d->stepState.figures();
}

TrackFigures DynamicRun::trackFigures() const
{
    TrackFigures f = d->trackState.figures();
    // Commands per second over the elapsed time, e.g. 200 commands in 10000 ms give 20 Hz. While
    // the run goes on, the elapsed time is taken up to now.
    if (d->commandsSent > 0) {
        const double elapsed = d->elapsedMs();
        if (elapsed > 0.0) {
            f.commandRateHz = static_cast<double>(d->commandsSent) * 1000.0 / elapsed;
        }
    }
    return f;
}

} // namespace halvik::dynamics
