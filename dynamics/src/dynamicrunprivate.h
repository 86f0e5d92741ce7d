#pragma once

#include <halvik/dynamics/dynamicrun.h>

#include <chrono>

namespace halvik::dynamics {

class DynamicRunPrivate
{
public:
    using Clock = std::chrono::steady_clock;
    using Kind = DynamicRun::Kind;
    using Phase = DynamicRun::Phase;

    DynamicRunPrivate(Vantor& device, Kind kind, const DynamicSettings& settings);

    bool advance();

    Vantor& device;
    const Kind kind;
    const DynamicSettings settings;
    Phase phase = Phase::Starting;
    Trace trace;
    int status = 0;
    bool linkFailed = false;
    std::string failure;
    /// The step's command or the first track command.
    Clock::time_point zero;

private:
    enum class Start
    {
        Acceleration,
        ReadPosition,
        PointAtStart
    };

    void starting();
    void settling();
    void running();
    /// Reads the angles; false (run failed) on an error status.
    bool read(double& azimuth, double& elevation, double& timeMs);
    /// Sends the test axis to `angle`, the other axis where it was; false (run failed) on an error.
    bool point(double angle, bool set);
    void beginTest();
    bool failed(const char* operation, int result);
    double msSince(Clock::time_point from, Clock::time_point to) const;

    Start start = Start::Acceleration;
    /// The other axis stays where it was found.
    double otherAxis = 0.0;
    Clock::time_point settleStarted;
    /// Settling: since when every reading has been within the tolerance of the start.
    std::optional<Clock::time_point> inBandSince;
    /// Settling: the readings of the current run within the band, stamped on the clock.
    std::vector<std::pair<Clock::time_point, TraceSample>> settledReadings;
    /// Step: the time since which the readings are within the tolerance of the target.
    std::optional<double> settledSinceMs;
    /// Track: commands sent so far.
    long commandsSent = 0;
};

} // namespace halvik::dynamics
