#pragma once

#include <halvik/station/planrun.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvik::station {

/// What a station run tells as it goes; each is called from the device's own thread.
struct StationEvents
{
    /// A device's test ended.
    std::function<void(std::size_t device, const DeviceRunResult& run, const TestResult& test)>
        testEnded;
    /// A device's run ended.
    std::function<void(std::size_t device, const DeviceRunResult& run)> deviceFinished;
};

/// Makes the sink of one device's run, on that device's thread (a record connection belongs to
/// the thread that opened it). Nothing, with the reason, when it cannot be made.
using SinkFactory = std::function<std::unique_ptr<RunSink>(std::size_t device, std::string* error)>;

/// Why these devices cannot be tested together: an address, or a serial, given twice. Nothing
/// when they can.
std::optional<std::string> duplicateDevice(const std::vector<DeviceTarget>& devices);

/// Runs the plan on every device at once, each on a thread of its own with its own client and
/// its own sink, and returns when every run has ended, in the order of `devices`. `stop` ends
/// every run ABORTED with `stopReason`. Never throws: a failure on a device's thread ends that
/// device's run in ERROR.
std::vector<DeviceRunResult> runStation(const Plan& plan, const std::vector<DeviceTarget>& devices,
                                        unsigned short port, const SinkFactory& sinks,
                                        const std::atomic<bool>& stop,
                                        const std::string& stopReason, const StationEvents& events);

} // namespace halvik::station
