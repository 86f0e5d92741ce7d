#pragma once

#include <halvik/dynamics/boundedtrace.h>
#include <halvik/dynamics/stepfigures.h>
#include <halvik/dynamics/trace.h>
#include <halvik/dynamics/trackfigures.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace halvik {
class Vantor;
}

namespace halvik::dynamics {

class DynamicRunPrivate;

/// What a step or tracking test does.
struct DynamicSettings
{
    Axis axis = Axis::Azimuth;
    double from = 0.0;
    double to = 0.0;
    /// Before the test begins both axes count as steady once their readings have stayed within a
    /// band this wide for settleHoldMs; after a step the axis counts as settled within this of
    /// the target.
    double tolerance = 0.05;
    /// The other axis's angle; unset: where it reads at the start.
    std::optional<double> hold;
    /// Speed of every pointing command.
    double speed = 10.0;
    /// Sent once before anything else when set.
    std::optional<double> acceleration;
    /// Step: SetApertureAngles (answered on arrival, so no readings during the move) instead of
    /// TrackApertureAngles.
    bool set = false;
    /// Step: how long to read after the command; unset: until settled plus a margin, at most
    /// maxStepMs.
    std::optional<double> durationMs;
    /// How long the start may take to become steady; unset: DynamicRun::settleTimeoutMs.
    std::optional<double> settleTimeoutMs;
    /// Track: degrees per second along the ramp, and commands per second.
    double rate = 1.0;
    double commandsPerSecond = 10.0;
};

/// A step or tracking test against one device, one transaction per advance(), so a program can
/// run it in a loop as fast as the link answers (vantorctl) or from its event loop without
/// blocking it for longer than one transaction (Quorvel).
///
/// It reads where the device is, points the test axis at the start (TrackApertureAngles, the
/// other axis where it is) and reads until both axes are steady: their readings (azimuth taken
/// across 0/360) have stayed within a band of the tolerance for settleHoldMs, at most
/// settleTimeoutMs. Where the axis came to rest is not compared with the start it was sent to:
/// a device with an offset or backlash rests off it, and the figures say by how much
/// (startErrorDeg). Then a step sends the target once and reads; a track sends the ramp's point
/// at most commandsPerSecond times a second until the ramp's end, with at least one reading
/// between two commands, and a late command goes to the next slot after now rather than
/// catching up. Every reading is stamped at the middle of its transaction on a steady clock.
///
/// Memory does not grow with the run: the figures are kept up to date reading by reading, and
/// the trace keeps at most maxKeptReadings readings (BoundedTrace).
class DynamicRun
{
public:
    enum class Kind
    {
        Step,
        Track
    };
    enum class Phase
    {
        Starting,
        Settling,
        Running,
        Done,
        Failed
    };

    /// The shortest time the start must stay steady; longer for slow speeds, at which a moving
    /// axis takes longer to leave the band (2 x tolerance / speed).
    static constexpr double settleHoldMs = 200.0;
    static constexpr double settleTimeoutMs = 60000.0;
    /// A step read until settled stops after this at the latest.
    static constexpr double maxStepMs = 20000.0;
    /// Readings before the command kept in the trace, to show the settled start.
    static constexpr double keptBeforeMs = 100.0;
    /// The most readings the trace keeps (40 bytes each).
    static constexpr std::size_t maxKeptReadings = 20000;

    /// The device must outlive the run.
    DynamicRun(Vantor& device, Kind kind, const DynamicSettings& settings);
    ~DynamicRun();

    DynamicRun(const DynamicRun&) = delete;
    DynamicRun& operator=(const DynamicRun&) = delete;

    /// Makes one transaction; false once the run is done or failed. An exception of the link ends
    /// the run as failed with its message (linkFailed()).
    bool advance();

    Kind kind() const;
    Phase phase() const;
    /// Readings so far, thinned out evenly past maxKeptReadings; times from the step (or the
    /// first track command), negative before.
    const Trace& trace() const;
    /// The newest reading and its target, those of the start's settling included (whose time,
    /// before the test begins, is 0); empty before the first. A program showing the run live
    /// takes it each time readingCount() has grown.
    std::optional<TraceSample> latestReading() const;
    std::uint64_t readingCount() const;
    /// The status of the transaction that failed, 0 otherwise.
    int status() const;
    bool linkFailed() const;
    /// What failed, e.g. "GetApertureAngles: Error 0xFE: ..." or "the axis did not settle ...".
    const std::string& failure() const;

    /// The moment time 0 of the trace stands for, taken just before the step command (or the
    /// first track command) was sent.
    std::chrono::steady_clock::time_point startTime() const;

    StepPlan stepPlan() const;
    RampPlan rampPlan() const;
    /// The figures of every reading so far (not only of those the trace kept).
    StepFigures stepFigures() const;
    TrackFigures trackFigures() const;

private:
    std::unique_ptr<DynamicRunPrivate> d;
};

} // namespace halvik::dynamics
