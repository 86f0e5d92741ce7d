#pragma once

#include <halvik/station/measurement.h>
#include <halvik/station/plan.h>
#include <halvik/station/verdict.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace halvik::station {

/// Where a run of a plan on one device is kept as it goes (the record). Each method returns
/// false, with the reason in error, when it cannot be kept at all.
class RunSink
{
public:
    virtual ~RunSink() = default;
    /// Before the first command to the device's pointing axes; the run's every test is listed,
    /// none of them run yet.
    virtual bool startRun(const std::string& serial, const std::string& address,
                          std::string* error) = 0;
    /// The test at `position` (the plan's order, from 0) begins.
    virtual bool startTest(std::size_t position, std::string* error) = 0;
    /// The test at `position` ended, completed or not, with what it measured.
    virtual bool endTest(std::size_t position, const TestResult& test, std::string* error) = 0;
    virtual bool finishRun(RunOutcome outcome, const std::string& reason, std::string* error) = 0;
};

/// One device a plan runs on.
struct DeviceTarget
{
    std::string address;
    /// The serial the caller knows the device by (a table row); empty when it knows none. The
    /// device is asked all the same: an answer that differs ends the run in ERROR.
    std::string serial;
};

/// How a plan's run on one device ended.
struct DeviceRunResult
{
    std::string address;
    /// The serial the run is recorded under: the caller's, else the device's answer; empty when
    /// neither gave one.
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

/// Runs every test of the plan on one device, one after the other: asks its serial, starts the
/// run in the sink, keeps each test as it begins and ends, ends the run. A test that cannot
/// complete ends the device's run (ERROR); `stop` ends it ABORTED with `stopReason`. `progress`
/// is called after each test, from the calling thread. Never throws.
DeviceRunResult
runPlan(const Plan& plan, const DeviceTarget& device, unsigned short port, RunSink& sink,
        const std::atomic<bool>& stop, const std::string& stopReason,
        const std::function<void(const DeviceRunResult&, const TestResult&)>& progress);

} // namespace halvik::station
