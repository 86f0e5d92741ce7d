#pragma once

#include <halvik/dynamics/dynamicrun.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace halvik::dynamics {

class DynamicRunPrivate
{
public:
    using Clock = std::chrono::steady_clock;
    using Kind = DynamicRun::Kind;
    using Phase = DynamicRun::Phase;

    DynamicRunPrivate(Vantor& device, Kind kind, const DynamicSettings& settings);

    bool advance();
    double elapsedMs() const;
    /// How long both axes must stay within the band for a steady start.
    double holdMs() const;

    Vantor& device;
    const Kind kind;
    const DynamicSettings settings;
    Phase phase = Phase::Starting;
    BoundedTrace trace;
    /// The newest reading with its target, the start's settling included, and how many there
    /// have been.
    std::optional<TraceSample> latest;
    std::uint64_t latestCount = 0;
    StepFigureState stepState;
    TrackFigureState trackState;
    int status = 0;
    bool linkFailed = false;
    std::string failure;
    /// The step's command or the first track command.
    Clock::time_point zero;
    /// Track: commands sent so far.
    long commandsSent = 0;
    /// When the run ended, ms from zero.
    std::optional<double> endedMs;

private:
    enum class Start
    {
        Acceleration,
        ReadPosition,
        PointAtStart
    };

    /// A reading while waiting for the start to become steady.
    struct Reading
    {
        Clock::time_point when;
        std::uint64_t number;
        double azimuth;
        double elevation;
        /// The two axes, azimuth as one continuous angle across 0/360.
        std::array<double, 2> continuous;
    };

    void starting();
    void settling();
    void running();
    /// Reads the angles; false (run failed) on an error status.
    bool read(double& azimuth, double& elevation, double& timeMs);
    /// Sends the test axis to `angle`, the other axis where it was; false (run failed) on an error.
    bool point(double angle, bool set);
    void beginTest();
    void keep(const TraceSample& sample);
    bool failed(const char* operation, int result);
    double msSince(Clock::time_point from, Clock::time_point to) const;
    /// How long SetApertureAngles may take to answer a move of `distance` degrees.
    std::uint32_t moveTimeoutMs(double distance) const;

    Start start = Start::Acceleration;
    /// The other axis stays where it was found.
    double otherAxis = 0.0;
    Clock::time_point settleStarted;
    /// Settling: the readings of the current steady stretch, oldest first, and per axis the
    /// candidates for its largest and smallest reading (monotonic queues of (number, angle)).
    std::deque<Reading> steady;
    std::array<std::deque<std::pair<std::uint64_t, double>>, 2> highest;
    std::array<std::deque<std::pair<std::uint64_t, double>>, 2> lowest;
    std::uint64_t readingsTaken = 0;
    /// The axis whose readings last moved by more than the band, and its last readings.
    int unsteadyAxis = -1;
    std::array<std::array<double, 3>, 2> recent{};
    /// Step: the time since which the readings are within the tolerance of the target.
    std::optional<double> settledSinceMs;
    /// Track: a reading has been taken since the last command.
    bool readSinceCommand = false;
    /// Track: no command before this, ms from zero.
    double nextCommandMs = 0.0;
};

} // namespace halvik::dynamics
