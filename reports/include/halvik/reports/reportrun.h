#pragma once

#include <halvik/records/record.h>
#include <halvik/station/measurement.h>
#include <halvik/station/plan.h>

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
    /// accuracy, pointing, step, track; empty when nothing shows it.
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

/// The run as the record holds it; nothing when there is no such run. With the plan, its tests
/// that did not run are listed too.
std::optional<ReportRun> reportFromRecord(records::Record& record, long long runId,
                                          const station::Plan* plan = nullptr);

} // namespace halvik::reports
