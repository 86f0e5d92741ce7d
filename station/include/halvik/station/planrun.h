#pragma once

#include <halvik/station/measurement.h>
#include <halvik/station/plan.h>
#include <halvik/station/verdict.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace halvik::station {

/// Where a run of a plan on one device is kept as it goes (the record). Each method returns
/// false, with the reason in error, when it cannot be written.
class RunSink
{
public:
    virtual ~RunSink() = default;
    /// Before the first command to the device's pointing axes.
    virtual bool startRun(const std::string& serial, const std::string& address,
                          std::string* error) = 0;
    /// When a test ends, completed or not, with what it measured.
    virtual bool addTest(const TestResult& test, std::string* error) = 0;
    virtual bool finishRun(RunOutcome outcome, const std::string& reason, std::string* error) = 0;
};

/// How a plan's run on one device ended.
struct DeviceRunResult
{
    std::string address;
    /// Asked of the device; empty when it gave none.
    std::string serial;
    RunOutcome outcome = RunOutcome::Running;
    /// Why ERROR or ABORTED.
    std::string reason;
    /// ERROR: the status of the failure (as the device commands exit with); 0 otherwise.
    int status = 0;
    /// The record could not be written; the run stopped there.
    bool recordFailed = false;
    /// The tests that ran, in the plan's order.
    std::vector<TestResult> tests;
};

/// The outcome of a run from its tests: ERROR when one could not complete, ABORTED when one was
/// interrupted, FAIL when a limited figure failed or was not measured, otherwise PASS.
RunOutcome runOutcome(const std::vector<TestResult>& tests);

/// Runs every test of the plan on the device at address:port, one after the other: asks its
/// serial, starts the run in the sink, keeps each test as it ends, ends the run. A test that
/// cannot complete ends the device's run (ERROR); `stop` ends it ABORTED. `progress` is called
/// after each test, from the calling thread. Never throws.
DeviceRunResult
runPlan(const Plan& plan, const std::string& address, unsigned short port, RunSink& sink,
        const std::atomic<bool>& stop,
        const std::function<void(const DeviceRunResult&, const TestResult&)>& progress);

} // namespace halvik::station
