/*
 * Runs a plan's tests against one device, recording the run through a RunSink, and derives a run's
 * overall outcome from its test results. runPlan asks the device for its serial, opens the record
 * with startRun, and checks the answer against any serial the caller named. It then opens the
 * device link and guards it with CancelOnStop, so a raised stop cancels a transaction in flight.
 * Each test is bracketed by startTest and endTest, and the loop ends at the first test that does
 * not complete. A failed sink write returns at once with recordFailed set; every other return
 * closes the record with finishRun.
 */
#include <halvik/station/devicetest.h>
#include <halvik/station/planrun.h>
#include <halvik/vantor.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace halvik::station {

namespace {

/// How long the device is given to answer the discovery query with its serial.
constexpr unsigned serialTimeoutMs = 1000;
// The status of a run ended because constructing the device link threw.
constexpr int linkFailedStatus = 69;
/// The status of a run ended because the device is not the one the caller named.
constexpr int otherDeviceStatus = 255;

/// Gives the device's client up as soon as `stop` is raised, from a thread of its own: a move
/// that would take minutes ends on the stop, not on its time-out.
class CancelOnStop
{
public:
    CancelOnStop(Vantor& device, const std::atomic<bool>& stop)
        : thread_([this, &device, &stop] {
            std::unique_lock<std::mutex> lock(mutex_);
            // The wait is timed because `stop` is a plain atomic that never signals `wake_`;
            // polling in 20 ms slices bounds how late a stop is noticed.
            while (!ended_ && !stop.load()) {
                wake_.wait_for(lock, std::chrono::milliseconds(20));
            }
            // When the destructor set `ended_` first, Cancel is skipped, so a run that finished
            // normally never cancels its client.
            if (!ended_) {
                device.Cancel();
            }
        })
    {}
    // Sets `ended_` under the mutex before notifying, so the thread cannot miss it between its
    // check and its wait, then joins, so Cancel can no longer touch the device once this object is
    // gone.
    ~CancelOnStop()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    CancelOnStop(const CancelOnStop&) = delete;
    CancelOnStop& operator=(const CancelOnStop&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ended_ = false;
    // Declared last because members are constructed in declaration order: the mutex, condition and
    // flag must exist before the thread starts using them.
    std::thread thread_;
};

} // namespace

// Scans in test order: the first aborted test gives Aborted and the first incomplete one gives
// Error, even if an earlier test failed. Otherwise the result is Fail if any test has failing
// entries, else Pass, and an empty list counts as Pass. For example, [completed with failures,
// aborted] gives Aborted.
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
runPlan(const Plan& plan, const DeviceTarget& target, unsigned short port, RunSink& sink,
        const std::atomic<bool>& stop, const std::string& stopReason,
        const std::function<void(const DeviceRunResult&, const TestResult&)>& progress)
{
    DeviceRunResult result;
    result.address = target.address;
    std::string error;
    // Used when the sink itself fails. The run ends as Error with the sink's message in `error`,
    // and finishRun is not attempted.
    const auto recordFailure = [&](const std::string& what) {
        result.recordFailed = true;
        result.outcome = RunOutcome::Error;
        result.reason = "the record cannot be written (" + what + "): " + error;
        return result;
    };
    const auto endEarly = [&](int status, const std::string& reason) {
        result.outcome = RunOutcome::Error;
        result.status = status;
        result.reason = reason;
        if (!sink.finishRun(result.outcome, result.reason, &error)) {
            return recordFailure("end of the run");
        }
        return result;
    };
    // Asked before the record is opened, so a run whose caller named no serial is recorded under
    // the serial the device answers with. If neither exists, the serial stays empty.
    const std::string answered = askSerial(target.address, port, serialTimeoutMs);
    result.serial = target.serial.empty() ? answered : target.serial;
    if (!sink.startRun(result.serial, target.address, &error)) {
        return recordFailure("start of the run");
    }
    // Checked only when both serials are known; a device that does not answer is still run.
    if (!target.serial.empty() && !answered.empty() && answered != target.serial) {
        return endEarly(otherDeviceStatus, "the device at " + target.address +
                                               " answers with serial " + answered + ", not " +
                                               target.serial);
    }
    std::unique_ptr<Vantor> device;
    try {
        device = std::make_unique<Vantor>(target.address, port);
    } catch (const std::exception& e) {
        return endEarly(linkFailedStatus, std::string("link failure: ") + e.what());
    }
    // Declared after `device` so it is destroyed first: the cancelling thread is joined before the
    // client it cancels goes away.
    const CancelOnStop cancelOnStop(*device, stop);
    for (std::size_t position = 0; position < plan.tests.size(); ++position) {
        // Stop is checked between tests; a test already running is ended through CancelOnStop
        // instead.
        if (stop.load()) {
            break;
        }
        if (!sink.startTest(position, &error)) {
            return recordFailure("test \"" + plan.tests[position].name + "\"");
        }
        result.tests.push_back(runTest(*device, plan.tests[position], stop));
        const TestResult& test = result.tests.back();
        if (!sink.endTest(position, test, &error)) {
            return recordFailure("test \"" + test.test + "\"");
        }
        if (progress) {
            progress(result, test);
        }
        // An aborted test leaves status and reason alone, since the stop reason replaces them
        // below; any other incomplete test passes its status and reason up to the run.
        if (!test.completed) {
            if (!test.aborted) {
                result.status = test.status;
                result.reason = "test \"" + test.test + "\": " + test.reason;
            }
            break;
        }
    }
    result.outcome = runOutcome(result.tests);
    // A stop that came after the last test completed still marks the run Aborted; an Error outcome
    // is kept.
    if (stop.load() && result.outcome != RunOutcome::Error) {
        result.outcome = RunOutcome::Aborted;
    }
    // An aborted run reports the caller's stop reason with status 0, rather than whatever a test
    // left behind.
    if (result.outcome == RunOutcome::Aborted) {
        result.reason = stopReason;
        result.status = 0;
    }
    if (!sink.finishRun(result.outcome, result.reason, &error)) {
        return recordFailure("end of the run");
    }
    return result;
}

} // namespace halvik::station
