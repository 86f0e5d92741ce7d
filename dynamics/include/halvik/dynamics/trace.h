#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvik::dynamics {

enum class Axis
{
    Azimuth,
    Elevation
};

/// "az" or "el".
const char* axisName(Axis axis);

/// One reading of a dynamic test: when it was taken, where the device was and where it was sent.
struct TraceSample
{
    /// Milliseconds since the step or the first track command; negative before it.
    double timeMs = 0.0;
    double azimuth = 0.0;
    double elevation = 0.0;
    /// The target at that moment: the start before a step and its end after it, or the point of a
    /// tracking ramp.
    double targetAzimuth = 0.0;
    double targetElevation = 0.0;

    double angle(Axis axis) const { return axis == Axis::Azimuth ? azimuth : elevation; }
    double target(Axis axis) const
    {
        return axis == Axis::Azimuth ? targetAzimuth : targetElevation;
    }
};

using Trace = std::vector<TraceSample>;

/// The first line of a trace file.
extern const char* const traceHeader;

/// What a trace file holds of its run besides the readings.
struct TraceInfo
{
    /// The tolerance the run settled with (a step's band); unset in files that do not say.
    std::optional<double> toleranceDeg;
};

/// Writes the trace as CSV (the header, a "# tolerance_deg=..." comment line when the info has
/// one, then one line per sample, numbers with a decimal point whatever the locale); false, with
/// the reason in error, when the file cannot be written. Paths are opened as the system names
/// them (wide characters on Windows): build them from a QString with QFileInfo's
/// filesystemFilePath(), or from a narrow command-line argument as it is.
bool writeTraceFile(const std::filesystem::path& fileName, const Trace& trace, std::string* error,
                    const TraceInfo& info = {});
/// Reads a file writeTraceFile wrote (with or without the comment line); false, with the reason
/// (and line) in error, for a file that cannot be read or is not a trace file.
bool readTraceFile(const std::filesystem::path& fileName, Trace& trace, std::string* error,
                   TraceInfo* info = nullptr);
/// The same from the file's bytes in memory.
bool readTraceText(std::string_view text, Trace& trace, std::string* error,
                   TraceInfo* info = nullptr);
/// True when the file starts with the trace header (what else it holds is not checked).
bool looksLikeTraceFile(const std::filesystem::path& fileName);
/// The same of the file's bytes in memory.
bool looksLikeTraceText(std::string_view text);

/// The reading as the continuous angle nearest `reference`: azimuth moved by the multiple of 360
/// that brings it nearest, elevation as it is.
double continuousAngle(Axis axis, double value, double reference);

/// The azimuth readings as one continuous angle, so that a device reporting 359.9 then 0.1
/// moved 0.2 degrees: the first is taken the multiple of 360 nearest `start`, each next one the
/// multiple nearest its predecessor. Elevation is returned as read.
std::vector<double> continuousAngles(const Trace& trace, Axis axis, double start);

} // namespace halvik::dynamics
