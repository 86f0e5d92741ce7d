#pragma once

#include <optional>
#include <string>

namespace halvik::station {

/// A measurement's verdict against its limits.
enum class Outcome
{
    /// Within the limits and the marginal band.
    Pass,
    /// Within the limits, outside the marginal band.
    Marginal,
    /// Outside the limits.
    Fail,
    /// Limited but not measured: a time-out, no readings, not settled.
    Unset,
    /// Recorded without limits; never changes a verdict.
    Info
};

/// "PASS", "MARGINAL", "FAIL", "UNSET", "INFO".
const char* outcomeName(Outcome outcome);
/// The outcome a name stands for; nothing for any other text.
std::optional<Outcome> outcomeFromName(const std::string& name);

/// The limits of one figure; any of them may be missing. The marginal band lies inside the limits.
struct Limits
{
    std::optional<double> min;
    std::optional<double> max;
    std::optional<double> marginalMin;
    std::optional<double> marginalMax;

    /// True when any limit or band is set: the figure then has a verdict other than INFO.
    bool any() const;
    /// Why these limits contradict each other (min above max, a band outside its limits or
    /// reversed); empty when they do not.
    std::string contradiction() const;
};

/// The one place verdicts are computed: INFO without limits, UNSET without a value, FAIL outside
/// [min, max], MARGINAL outside [marginalMin, marginalMax], otherwise PASS. Bounds are inclusive.
Outcome judge(const std::optional<double>& value, const Limits& limits);

/// Whether a measurement with this outcome keeps a device from passing: FAIL, and UNSET (a limited
/// figure that was not measured cannot be shown to be within its limits).
bool failsRun(Outcome outcome);

/// The outcome of one device's run of a plan.
enum class RunOutcome
{
    Running,
    Pass,
    Fail,
    Error,
    Aborted
};

/// "RUNNING", "PASS", "FAIL", "ERROR", "ABORTED".
const char* runOutcomeName(RunOutcome outcome);
std::optional<RunOutcome> runOutcomeFromName(const std::string& name);

/// The state of one test of a run, as the record keeps it.
enum class TestState
{
    /// Not started, or started and not ended (the run's end says why).
    NotRun,
    /// Completed with no figure keeping the device from passing.
    Passed,
    /// Completed with a limited figure outside its limits or not measured.
    Failed,
    /// Could not complete (a transaction failed).
    Error,
    /// Interrupted (Ctrl+C, SIGTERM, Stop).
    Aborted
};

/// "NOT_RUN", "PASSED", "FAILED", "ERROR", "ABORTED".
const char* testStateName(TestState state);
std::optional<TestState> testStateFromName(const std::string& name);

} // namespace halvik::station
