#pragma once

namespace halvik::bench {

/// Entries into the idle loop's polling state and into real idle states, summed over CPUs.
struct IdleCounts
{
    double polls = 0.0;
    double halts = 0.0;
};

/// The counts so far, from /sys/devices/system/cpu/cpu*/cpuidle; zeros where there is none.
IdleCounts idleCounts();

} // namespace halvik::bench
