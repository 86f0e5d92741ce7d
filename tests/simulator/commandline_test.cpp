#include "commandline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using halvik::sim::CommandLine;

namespace {

struct DynamicsArguments
{
    std::vector<std::string> args;
    bool accepted;
    double lagMs;
    double naturalHz;
    double damping;
};

void PrintTo(const DynamicsArguments& a, std::ostream* os)
{
    for (const std::string& arg : a.args) {
        *os << arg << ' ';
    }
}

} // namespace

class DynamicsOptions : public ::testing::TestWithParam<DynamicsArguments>
{};

TEST_P(DynamicsOptions, AreTakenOrRefusedByName)
{
    const DynamicsArguments& a = GetParam();
    const CommandLine cl = CommandLine::parse(a.args);
    if (!a.accepted) {
        const std::string& first = a.args.front();
        EXPECT_NE(cl.error.find("bad value for " + first.substr(0, first.find('='))),
                  std::string::npos)
            << cl.error;
        return;
    }
    ASSERT_EQ(cl.error, "");
    EXPECT_EQ(cl.simulator.lagMs, a.lagMs);
    EXPECT_EQ(cl.simulator.servo.naturalHz, a.naturalHz);
    EXPECT_EQ(cl.simulator.servo.damping, a.damping);
}

INSTANTIATE_TEST_SUITE_P(Values, DynamicsOptions,
                         ::testing::Values(
                             // Defaults: no lag, no servo.
                             DynamicsArguments{{}, true, 0.0, 0.0, 1.0},
                             DynamicsArguments{{"--lag-ms", "200"}, true, 200.0, 0.0, 1.0},
                             DynamicsArguments{{"--lag-ms=0"}, true, 0.0, 0.0, 1.0},
                             DynamicsArguments{{"--lag-ms", "10000"}, true, 10000.0, 0.0, 1.0},
                             DynamicsArguments{
                                 {"--lag-ms", "12.5", "--servo", "5,0.3"}, true, 12.5, 5.0, 0.3},
                             DynamicsArguments{{"--servo=0.1,0.05"}, true, 0.0, 0.1, 0.05},
                             DynamicsArguments{{"--servo", "1000,10"}, true, 0.0, 1000.0, 10.0},
                             DynamicsArguments{{"--lag-ms", "-1"}, false, 0, 0, 0},
                             DynamicsArguments{{"--lag-ms", "10000.5"}, false, 0, 0, 0},
                             DynamicsArguments{{"--lag-ms", "2,5"}, false, 0, 0, 0},
                             DynamicsArguments{{"--lag-ms", "nan"}, false, 0, 0, 0},
                             DynamicsArguments{{"--lag-ms", "200ms"}, false, 0, 0, 0},
                             DynamicsArguments{{"--lag-ms", ""}, false, 0, 0, 0},
                             DynamicsArguments{{"--servo", "0,1"}, false, 0, 0, 0},
                             DynamicsArguments{{"--servo", "0.09,1"}, false, 0, 0, 0},
                             DynamicsArguments{{"--servo", "1001,1"}, false, 0, 0, 0},
                             DynamicsArguments{{"--servo", "5,0.04"}, false, 0, 0, 0},
                             DynamicsArguments{{"--servo", "5,10.1"}, false, 0, 0, 0},
                             DynamicsArguments{{"--servo", "5"}, false, 0, 0, 0},
                             DynamicsArguments{{"--servo", "5,"}, false, 0, 0, 0},
                             DynamicsArguments{{"--servo", ",0.3"}, false, 0, 0, 0},
                             DynamicsArguments{{"--servo", "5;0.3"}, false, 0, 0, 0},
                             // A decimal comma leaves three numbers.
                             DynamicsArguments{{"--servo", "5,0,3"}, false, 0, 0, 0},
                             DynamicsArguments{{"--servo", "5,inf"}, false, 0, 0, 0}));
