#include <halvik/station/devicetest.h>
#include <halvik/station/planrun.h>
#include <halvik/vantor.h>

#include <exception>
#include <memory>

namespace halvik::station {

namespace {

/// How long the device is given to answer the discovery query with its serial.
constexpr unsigned serialTimeoutMs = 1000;
constexpr int linkFailedStatus = 69;

} // namespace

RunOutcome runOutcome(const std::vector<TestResult>& tests)
{
    bool failed = false;
    for (const TestResult& t : tests) {
        if (t.aborted) {
            return RunOutcome::Aborted;
        }
        if (!t.completed) {
            return RunOutcome::Error;
        }
        failed = failed || !t.failing().empty();
    }
    return failed ? RunOutcome::Fail : RunOutcome::Pass;
}

DeviceRunResult
runPlan(const Plan& plan, const std::string& address, unsigned short port, RunSink& sink,
        const std::atomic<bool>& stop,
        const std::function<void(const DeviceRunResult&, const TestResult&)>& progress)
{
    DeviceRunResult result;
    result.address = address;
    std::string error;
    const auto recordFailure = [&](const std::string& what) {
        result.recordFailed = true;
        result.outcome = RunOutcome::Error;
        result.reason = "the record cannot be written (" + what + "): " + error;
        return result;
    };
    result.serial = askSerial(address, port, serialTimeoutMs);
    if (!sink.startRun(result.serial, address, &error)) {
        return recordFailure("start of the run");
    }
    std::unique_ptr<Vantor> device;
    try {
        device = std::make_unique<Vantor>(address, port);
    } catch (const std::exception& e) {
        result.outcome = RunOutcome::Error;
        result.status = linkFailedStatus;
        result.reason = std::string("link failure: ") + e.what();
        sink.finishRun(result.outcome, result.reason, &error);
        return result;
    }
    for (const PlannedTest& planned : plan.tests) {
        if (stop.load()) {
            break;
        }
        result.tests.push_back(runTest(*device, planned, stop));
        const TestResult& test = result.tests.back();
        if (!sink.addTest(test, &error)) {
            return recordFailure("test \"" + test.test + "\"");
        }
        if (progress) {
            progress(result, test);
        }
        if (!test.completed) {
            if (!test.aborted) {
                result.status = test.status;
                result.reason = "test \"" + test.test + "\": " + test.reason;
            }
            break;
        }
    }
    result.outcome = runOutcome(result.tests);
    if (stop.load() && result.outcome != RunOutcome::Error) {
        result.outcome = RunOutcome::Aborted;
    }
    if (result.outcome == RunOutcome::Aborted) {
        result.reason = "interrupted (Ctrl+C or SIGTERM)";
        result.status = 0;
    }
    if (!sink.finishRun(result.outcome, result.reason, &error)) {
        return recordFailure("end of the run");
    }
    return result;
}

} // namespace halvik::station
