#include <halvik/reports/reportrun.h>

#include <algorithm>

namespace halvik::reports {

namespace {

/// The kind of test a figure or file belongs to, as far as they show it.
std::string kindFrom(const ReportTest& t)
{
    for (const station::Measurement& m : t.measurements) {
        if (m.name == "reversal") {
            return "accuracy";
        }
        if (m.name == "skyMax") {
            return "pointing";
        }
        if (m.name == "settlingTimeMs") {
            return "step";
        }
        if (m.name == "lagMs") {
            return "track";
        }
    }
    for (const records::AttachmentRow& a : t.attachments) {
        if (a.attachment.name == "accuracy.csv") {
            return "accuracy";
        }
        if (a.attachment.name == "trace.csv") {
            return "step or track";
        }
        if (a.attachment.name.rfind('a', 0) == 0) {
            return "pointing";
        }
    }
    return {};
}

ReportTest& testNamed(std::vector<ReportTest>& tests, const std::string& name)
{
    const auto found = std::find_if(tests.begin(), tests.end(),
                                    [&](const ReportTest& t) { return t.name == name; });
    if (found != tests.end()) {
        return *found;
    }
    tests.push_back({});
    tests.back().name = name;
    return tests.back();
}

} // namespace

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

std::optional<ReportRun> reportFromRecord(records::Record& record, long long runId,
                                          const station::Plan* plan)
{
    std::optional<records::RunRow> row = record.run(runId);
    if (!row) {
        return std::nullopt;
    }
    ReportRun r;
    r.run = *row;
    // Tests in the order their results were written.
    for (station::Measurement& m : record.measurements(runId)) {
        testNamed(r.tests, m.test).measurements.push_back(std::move(m));
    }
    for (records::AttachmentRow& a : record.attachments(runId)) {
        testNamed(r.tests, a.attachment.test).attachments.push_back(std::move(a));
    }
    for (ReportTest& t : r.tests) {
        t.kind = kindFrom(t);
        // A completed test always has its figures; the run's reason says why the other stopped.
        if (t.measurements.empty()) {
            t.state =
                r.run.outcome == "ABORTED" ? ReportTest::State::Aborted : ReportTest::State::Error;
            t.reason = r.run.reason;
        }
    }
    if (plan) {
        for (const station::PlannedTest& planned : plan->tests) {
            const bool ran = std::any_of(r.tests.begin(), r.tests.end(), [&](const ReportTest& t) {
                return t.name == planned.name;
            });
            if (ran) {
                testNamed(r.tests, planned.name).kind = station::kindName(planned.kind);
            } else {
                ReportTest t;
                t.name = planned.name;
                t.kind = station::kindName(planned.kind);
                t.state = ReportTest::State::NotRun;
                t.reason = "not run: an earlier test could not complete";
                r.tests.push_back(t);
            }
        }
    }
    return r;
}

} // namespace halvik::reports
