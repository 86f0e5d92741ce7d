/*
 * Builds the ReportRun model that htmlReport and junitXml read, either from a stored record or
 * from a live run result and its plan. Both paths map station test states onto the report's
 * Completed, Error, Aborted and NotRun states. Each not-run test gets a reason that names the last
 * test seen before it that errored or was aborted. ReportTest::failing returns pointers into
 * measurements, which stay valid only while that vector is unchanged.
 */
#include <halvik/reports/reportrun.h>

#include <algorithm>

namespace halvik::reports {

std::vector<const station::Measurement*> ReportTest::failing() const
{
    std::vector<const station::Measurement*> list;
    for (const station::Measurement& m : measurements) {
        if (station::failsRun(m.outcome)) {
            list.push_back(&m);
        }
    }
    return list;
}

// Returns nothing when the record has no run with this id. Tests keep the record's order.
// Measurements and attachments are then filed under their test by name.
std::optional<ReportRun> reportFromRecord(records::Record& record, long long runId)
{
    std::optional<records::RunRow> row = record.run(runId);
    if (!row) {
        return std::nullopt;
    }
    ReportRun r;
    r.run = *row;
    // The test that kept the others from running, for their reason.
    std::string stoppedAt;
    for (const records::TestRow& t : record.tests(runId)) {
        ReportTest test;
        test.name = t.name;
        test.kind = t.kind;
        test.reason = t.reason;
        switch (t.state) {
        case station::TestState::Passed:
        case station::TestState::Failed:
            test.state = ReportTest::State::Completed;
            break;
        case station::TestState::Error:
            test.state = ReportTest::State::Error;
            stoppedAt = t.name;
            break;
        case station::TestState::Aborted:
            test.state = ReportTest::State::Aborted;
            stoppedAt = t.name;
            break;
        case station::TestState::NotRun:
            // A start time with no end state means the test was begun. If the run is no longer
            // RUNNING, the test becomes Aborted when the run was aborted and Error otherwise,
            // takes the run's reason, and later tests name it as the cause.
            if (!t.startedUtc.empty() && r.run.outcome != "RUNNING") {
                // Begun and never ended: the run ended under it (its process killed, or the
                // lease ran out).
                test.state = r.run.outcome == "ABORTED" ? ReportTest::State::Aborted
                                                        : ReportTest::State::Error;
                test.reason = r.run.reason;
                stoppedAt = t.name;
            } else if (!t.startedUtc.empty()) {
                test.state = ReportTest::State::NotRun;
                test.reason = "running now";
            } else {
                test.state = ReportTest::State::NotRun;
                // Reasons are chosen in this order: an earlier test that stopped the run, then an
                // aborted run, then an errored run with its reason (or a plain note when it has
                // none), and otherwise the run has not reached the test yet.
                test.reason = !stoppedAt.empty() ? "not run: " + stoppedAt + " could not complete"
                              : r.run.outcome == "ABORTED" ? "not run: the run was aborted"
                              : r.run.outcome == "ERROR"
                                  ? "not run: " + (r.run.reason.empty() ? std::string("the run "
                                                                                      "ended")
                                                                        : r.run.reason)
                                  : "not run yet";
            }
            break;
        }
        r.tests.push_back(std::move(test));
    }
    // Searches by name, and the first match wins when names repeat. push_back may reallocate
    // r.tests, so the returned reference is used once and never kept.
    const auto testNamed = [&](const std::string& name) -> ReportTest& {
        const auto found = std::find_if(r.tests.begin(), r.tests.end(),
                                        [&](const ReportTest& t) { return t.name == name; });
        if (found != r.tests.end()) {
            return *found;
        }
        // A figure of a test the run does not list; shown all the same, never dropped.
        r.tests.push_back({});
        r.tests.back().name = name;
        return r.tests.back();
    };
    // Each measurement is moved into the test it names, in the order the record returns them.
    for (station::Measurement& m : record.measurements(runId)) {
        testNamed(m.test).measurements.push_back(std::move(m));
    }
    for (records::AttachmentRow& a : record.attachments(runId)) {
        testNamed(a.attachment.test).attachments.push_back(std::move(a));
    }
    return r;
}

// Pairs plan tests with result tests by index, and plan tests beyond the result's count are
// NotRun. The outcome and reason come from result and replace those in run. Attachments are
// wrapped with only the attachment filled in.
ReportRun reportFromResult(const records::RunRow& run, const station::Plan& plan,
                           const station::DeviceRunResult& result)
{
    ReportRun r;
    r.run = run;
    r.run.outcome = station::runOutcomeName(result.outcome);
    r.run.reason = result.reason;
    std::string stoppedAt;
    for (std::size_t i = 0; i < plan.tests.size(); ++i) {
        ReportTest test;
        test.name = plan.tests[i].name;
        test.kind = station::kindName(plan.tests[i].kind);
        if (i < result.tests.size()) {
            const station::TestResult& t = result.tests[i];
            test.reason = t.reason;
            test.measurements = t.measurements;
            for (const station::Attachment& a : t.attachments) {
                test.attachments.push_back({a, {}});
            }
            // Any state other than Error or Aborted counts as Completed. Its verdicts then come
            // from the measurements.
            switch (t.state()) {
            case station::TestState::Error:
                test.state = ReportTest::State::Error;
                stoppedAt = t.test;
                break;
            case station::TestState::Aborted:
                test.state = ReportTest::State::Aborted;
                // An aborted test shows the run's reason instead of its own.
                test.reason = result.reason;
                stoppedAt = t.test;
                break;
            default:
                test.state = ReportTest::State::Completed;
                break;
            }
        } else {
            test.state = ReportTest::State::NotRun;
            test.reason = !stoppedAt.empty()      ? "not run: " + stoppedAt + " could not complete"
                          : result.reason.empty() ? std::string("not run")
                                                  : "not run: " + result.reason;
        }
        r.tests.push_back(std::move(test));
    }
    return r;
}

} // namespace halvik::reports
