/*
 * Sums each CPU idle state's usage counter from sysfs into polls for states named POLL and into
 * halts for all others; no match leaves both zero, and an unreadable file adds zero.
 */
#include "idlecounts.h"

#include <fstream>
#include <glob.h>
#include <string>

namespace halvik::bench {

IdleCounts idleCounts()
{
    IdleCounts counts;
    glob_t found{};
    if (::glob("/sys/devices/system/cpu/cpu[0-9]*/cpuidle/state[0-9]*", 0, nullptr, &found) != 0) {
        return counts;
    }
    for (std::size_t i = 0; i < found.gl_pathc; ++i) {
        const std::string state = found.gl_pathv[i];
        std::string name;
        double usage = 0.0;
        std::ifstream(state + "/name") >> name;
        std::ifstream(state + "/usage") >> usage;
        (name == "POLL" ? counts.polls : counts.halts) += usage;
    }
    ::globfree(&found);
    return counts;
}

} // namespace halvik::bench
