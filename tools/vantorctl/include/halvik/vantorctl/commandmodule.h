#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace halvik::vantorctl {

/// A command that lives in a file of its own: it declares and checks its own options and runs
/// them. commandline.cpp registers it; vantorctl hands it the words after its name.
struct CommandModule
{
    const char* name;
    /// "test PLAN.toml ADDR... | --all [...]": the synopsis line of vantorctl --help.
    const char* synopsis;
    /// What it does, for vantorctl --help.
    const char* description;
    /// Runs the command with the words after its name; returns the exit status.
    int (*run)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
};

/// The registered commands, in the order --help lists them.
const std::vector<CommandModule>& commandModules();

/// Exit status when a measurement failed and every test completed.
namespace exitstatus {
constexpr int MeasurementFailed = 80;
/// The run was interrupted (Ctrl+C, SIGTERM): 128 + SIGINT, as a shell reports it.
constexpr int Interrupted = 130;
} // namespace exitstatus

} // namespace halvik::vantorctl
