#pragma once

#include <halvik/records/record.h>
#include <halvik/station/measurement.h>
#include <halvik/station/plan.h>
#include <halvik/station/planrun.h>

#include <optional>
#include <string>
#include <vector>

namespace halvik::reports {

/// One test of a run as the reports show it.
struct ReportTest
{
    enum class State
    {
        Completed,
        Error,
        Aborted,
        /// In the plan, not run: an earlier test could not complete.
        NotRun
    };

    std::string name;
    /// accuracy, pointing, step, track; empty for a test of an upgraded old run that left no
    /// figure to tell.
    std::string kind;
    State state = State::Completed;
    std::string reason;
    std::vector<station::Measurement> measurements;
    std::vector<records::AttachmentRow> attachments;

    /// Limited figures outside their limits or not measured.
    std::vector<const station::Measurement*> failing() const;
};

/// A device's run with its tests: what the HTML report and JUnit file are made from.
struct ReportRun
{
    records::RunRow run;
    std::vector<ReportTest> tests;
};

/// The run as the record holds it, every test of its plan with the state the record keeps for
/// it; nothing when there is no such run.
std::optional<ReportRun> reportFromRecord(records::Record& record, long long runId);

/// The same run from what the runner holds in memory, for a run the record has not taken yet
/// (its writes wait in the spool): `run` gives its identity.
ReportRun reportFromResult(const records::RunRow& run, const station::Plan& plan,
                           const station::DeviceRunResult& result);

} // namespace halvik::reports
