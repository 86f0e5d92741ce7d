#pragma once

#include <halvik/station/measurement.h>
#include <halvik/station/plan.h>

#include <atomic>
#include <string>

namespace halvik {
class Vantor;
}

namespace halvik::station {

/// Runs one test of a plan on a device and judges every figure against the test's limits.
/// Looks at `stop` between transactions and returns aborted when it is raised. Never throws: a
/// link failure (socket, send) ends the test incomplete with status 69.
TestResult runTest(Vantor& device, const PlannedTest& test, const std::atomic<bool>& stop);

/// The measurements of a test's figures: each with its unit, the plan's limits and the verdict.
std::vector<Measurement>
judgeFigures(const PlannedTest& test,
             const std::vector<std::pair<std::string, std::optional<double>>>& figures);

/// The device's serial, asked of the device itself: the discovery query sent to its address.
/// Empty when it gives none within timeoutMs (a silent device, or one that does not answer
/// discovery on its own address).
std::string askSerial(const std::string& address, unsigned short port, unsigned timeoutMs);

} // namespace halvik::station
