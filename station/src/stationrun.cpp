/*
 * Checks a station's device list for repeats and runs one plan on every device at once, each on
 * its own thread with its own sink. Each thread writes only its own slot of a results vector sized
 * up front, so the slots need no lock. runStation returns after joining every thread, with results
 * in the order the devices were given. The testEnded and deviceFinished events are called from the
 * device threads, so listeners for different devices may be called concurrently.
 */
#include <halvik/station/stationrun.h>

#include <set>
#include <thread>

namespace halvik::station {

// Returns a message for the first repeat found, or nothing. Empty serials are skipped, so several
// devices without a named serial are allowed, but two devices at the same address are not.
std::optional<std::string> duplicateDevice(const std::vector<DeviceTarget>& devices)
{
    std::set<std::string> addresses;
    std::set<std::string> serials;
    for (const DeviceTarget& d : devices) {
        if (!addresses.insert(d.address).second) {
            return "the address " + d.address + " is given twice";
        }
        if (!d.serial.empty() && !serials.insert(d.serial).second) {
            return "the serial " + d.serial + " is given twice";
        }
    }
    return std::nullopt;
}

std::vector<DeviceRunResult> runStation(const Plan& plan, const std::vector<DeviceTarget>& devices,
                                        unsigned short port, const SinkFactory& sinks,
                                        const std::atomic<bool>& stop,
                                        const std::string& stopReason, const StationEvents& events)
{
    // Sized before any thread starts, so `runs[i]` never moves while threads write to it.
    std::vector<DeviceRunResult> runs(devices.size());
    std::vector<std::thread> threads;
    threads.reserve(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        threads.emplace_back([&, i] {
            DeviceRunResult& run = runs[i];
            // Resets the slot and keeps only the device's address and the serial it was given,
            // with status 255, so nothing from an interrupted run is left in it.
            const auto fail = [&](const std::string& reason) {
                run = DeviceRunResult();
                run.address = devices[i].address;
                run.serial = devices[i].serial;
                run.outcome = RunOutcome::Error;
                run.status = 255;
                run.reason = reason;
            };
            try {
                std::string error;
                const std::unique_ptr<RunSink> sink = sinks(i, &error);
                if (!sink) {
                    fail("the record cannot be opened: " + error);
                    // Set after `fail`, which would otherwise clear it.
                    run.recordFailed = true;
                } else {
                    run = runPlan(plan, devices[i], port, *sink, stop, stopReason,
                                  [&](const DeviceRunResult& device, const TestResult& test) {
                                      if (events.testEnded) {
                                          events.testEnded(i, device, test);
                                      }
                                  });
                }
            } catch (const std::exception& e) {
                // Catching here keeps an exception from the sink factory or runPlan inside its
                // thread, where an uncaught one would call std::terminate; it becomes an Error
                // result instead.
                fail(e.what());
            } catch (...) {
                fail("unknown failure");
            }
            // Called on every path, including failed runs, and any exception from the listener is
            // swallowed for the same reason.
            if (events.deviceFinished) {
                try {
                    events.deviceFinished(i, run);
                } catch (...) {
                    // What the listener does with the news is its own affair.
                }
            }
        });
    }
    // Every thread captures locals by reference, so all must be joined before `runs` is returned.
    for (std::thread& t : threads) {
        t.join();
    }
    return runs;
}

} // namespace halvik::station
