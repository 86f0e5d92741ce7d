// The step test's sampling: how often DynamicRun reads the angles during a step, next to a bare
// loop of Vantor::GetApertureAngles against the same simulated device (in a process of its own),
// in interleaved rounds; and how many heap allocations the whole process makes per reading while
// the step is recorded (counted by this program's operator new). The readings' interval is the
// resolution of every time a step reports, so the run's own work should add nothing to the round
// trip.
#include "support/arguments.h"
#include "support/childprocess.h"
#include "support/stats.h"
#include "support/table.h"

#include <halvik/dynamics/dynamicrun.h>
#include <halvik/numbers.h>
#include <halvik/vantor.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<std::uint64_t> allocations{0};

} // namespace

void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace halvik;

/// Median interval, in microseconds, of a bare loop of `count` readings.
double bareLoopUs(Vantor& device, int count)
{
    std::vector<double> intervals;
    intervals.reserve(static_cast<std::size_t>(count));
    double az = 0.0;
    double el = 0.0;
    Clock::time_point previous = Clock::now();
    for (int i = 0; i < count; ++i) {
        device.GetApertureAngles(az, el);
        const Clock::time_point now = Clock::now();
        intervals.push_back(std::chrono::duration<double, std::micro>(now - previous).count());
        previous = now;
    }
    return bench::median(intervals);
}

struct StepRound
{
    double intervalUs = 0.0;
    double allocationsPerReading = 0.0;
    std::size_t readings = 0;
};

/// A step of the azimuth back and forth, read for durationMs.
StepRound stepRound(Vantor& device, bool up, double durationMs)
{
    dynamics::DynamicSettings settings;
    settings.axis = dynamics::Axis::Azimuth;
    settings.from = up ? 10.0 : 20.0;
    settings.to = up ? 20.0 : 10.0;
    settings.hold = 0.0;
    settings.durationMs = durationMs;
    dynamics::DynamicRun run(device, dynamics::DynamicRun::Kind::Step, settings);
    while (run.phase() != dynamics::DynamicRun::Phase::Running && run.advance()) {
    }
    const std::size_t before = run.trace().size();
    const std::uint64_t allocationsBefore = allocations.load();
    while (run.advance()) {
    }
    const std::uint64_t made = allocations.load() - allocationsBefore;
    StepRound round;
    round.readings = run.trace().size() - before;
    round.intervalUs = run.stepFigures().sampleIntervalMsMedian * 1000.0;
    round.allocationsPerReading =
        round.readings > 0 ? static_cast<double>(made) / static_cast<double>(round.readings) : 0.0;
    return round;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = bench::argument(argc, argv, "--rounds", 10);
    sim::DeviceOptions options;
    options.address = "127.0.82.2";
    options.port = 4365;
    options.listenBroadcast = false;
    options.keptRequests = 16;
    // Forked before this process starts a thread.
    const auto simulated = bench::ChildProcess::forkSimulatedDevice(options);
    Vantor device(options.address, options.port);

    std::vector<double> bare;
    std::vector<double> stepped;
    std::vector<double> perReading;
    std::size_t readings = 0;
    for (int round = 0; round < rounds; ++round) {
        bare.push_back(bareLoopUs(device, 5000));
        const StepRound step = stepRound(device, round % 2 == 0, 300.0);
        stepped.push_back(step.intervalUs);
        perReading.push_back(step.allocationsPerReading);
        readings += step.readings;
    }
    const double bareUs = bench::median(bare);
    const double stepUs = bench::median(stepped);
    const double allocationsPerReading = bench::median(perReading);
    const std::string what = "Step loop (" + std::to_string(rounds) + " rounds, " +
                             bench::grouped(static_cast<double>(readings)) + " readings)";
    bench::printRow(what + ": median interval between a step's readings",
                    halvik::fixedText(stepUs, 1) + " us");
    bench::printRow(what + ": median interval of a bare GetApertureAngles loop",
                    halvik::fixedText(bareUs, 1) + " us");
    bench::printRow(what + ": interval step / bare", halvik::fixedText(stepUs / bareUs, 2),
                    "<= 1.1", bench::verdict(stepUs / bareUs <= 1.1));
    bench::printRow(what + ": heap allocations per reading, whole process (median of rounds)",
                    halvik::fixedText(allocationsPerReading, 2), "0",
                    bench::verdict(allocationsPerReading == 0.0));
    return 0;
}
