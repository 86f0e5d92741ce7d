#pragma once

#include <string>

namespace halvik::paths {

class PathRunHost;
struct PathRow;

/// Outcome of one tick of a path run.
enum class PathTick
{
    /// One row was run; the next tick runs the next row.
    Iterated,
    /// Every row has run and the last one's position is recorded: write the results.
    Complete,
    /// A wait told the run to stop; the row was left unfinished.
    Stopped
};

/// Where a path run stands between two ticks.
struct PathRunState
{
    /// The row the next tick runs.
    int index = 0;
    /// The previous row's target was refused, so no reading belongs to that row.
    bool previousRefused = false;
};

/// One tick of a path run at row state.index: either runs that row (first wait, read the
/// position into the previous row, second wait, command the row's target, then index + 1) or,
/// past the last row, reads the final position into the last row. A row whose target or speed
/// the device's fields cannot hold is not sent: the host is told why and its actual cells stay
/// empty. Logs the timing lines to the host.
PathTick runPathTick(PathRunHost& host, PathRunState& state);

/// "<stamp> ms: <event>", the stamp being a millisecond field of the time of day.
std::string timingLine(int stamp, const char* event);
/// Why a row's target cannot be sent, with fallbackSpeed for a row without a speed cell: a
/// target or speed that is not a number the device's fields hold. Empty when it can be sent.
std::string targetProblem(const PathRow& row, double fallbackSpeed);

/// "Row <row> not sent: <reason>", row counted from 1.
std::string refusedRowText(int row, const std::string& reason);
/// "<stamp> ms: Iteration finished (<durationMs>ms)".
std::string iterationFinishedLine(int stamp, long long durationMs);
/// "Current error: <error>", with the stream's default formatting of the classic locale.
std::string currentErrorLine(double error);

} // namespace halvik::paths
