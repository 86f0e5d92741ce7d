/*
 * Tests CommandLine::parse, CommandLine::usage and runSimulatorProgram. Two parameterised suites
 * feed argument vectors to parse: one checks the lag and servo values it fills in or that it
 * refuses a value, the other pins the exact error text. A further test checks the defaults, and
 * shows that a later repeat of an option replaces an earlier one. The help test collapses all
 * whitespace in usage() before searching, so line wrapping cannot hide an entry, and it also
 * limits the width of every line. The program test checks that --help wins over bad arguments, and
 * checks the exit codes and the streams used.
 */
#include "commandline.h"
#include "program.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using halvik::sim::CommandLine;

namespace {

// One case of the dynamics suite: the arguments for parse, whether they must be accepted, and the
// lag and servo values expected if so. For refused cases the three numbers are never read.
struct DynamicsArguments
{
    std::vector<std::string> args;
    bool accepted;
    double lagMs;
    double naturalHz;
    double damping;
};

// gtest calls this to name a failing parameter, so the case shows as its command line, e.g.
// "--servo 5,0.3 ", instead of raw struct bytes.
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
        // The option name comes from the first argument up to any '=': "--servo=0.1,0.05" gives
        // "--servo", and "--lag-ms" (no '=', find returns npos) is kept whole. Only that prefix of
        // the error is checked. Every refused case must therefore have a non-empty args whose
        // front is the option.
        const std::string& first = a.args.front();
        EXPECT_NE(cl.error.find("bad value for " + first.substr(0, first.find('='))),
                  std::string::npos)
            << cl.error;
        return;
    }
    // ASSERT stops the test here, so no value checks run on a parse that failed.
    ASSERT_EQ(cl.error, "");
    // Exact equality on doubles: the parsed value must be the literal itself, e.g. 12.5 from
    // "12.5".
    EXPECT_EQ(cl.simulator.lagMs, a.lagMs);
    EXPECT_EQ(cl.simulator.servo.naturalHz, a.naturalHz);
    EXPECT_EQ(cl.simulator.servo.damping, a.damping);
}

// The accepted cases mark the inclusive bounds: lag 0 to 10000 ms, servo frequency 0.1 to 1000 and
// damping 0.05 to 10. The refused cases sit just outside a bound (-1, 10000.5, 0.09, 1001, 0.04,
// 10.1) or are malformed: nan or inf, a unit suffix, an empty value, a wrong separator, or a
// missing or extra servo part. With no arguments, naturalHz is 0 and damping is 1.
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

namespace {

// One refusal: the arguments and the whole error string parse must return for them.
struct Refusal
{
    std::vector<std::string> args;
    std::string error;
};

void PrintTo(const Refusal& r, std::ostream* os)
{
    for (const std::string& arg : r.args) {
        *os << arg << ' ';
    }
}

} // namespace

class Refusals : public ::testing::TestWithParam<Refusal>
{};

TEST_P(Refusals, NameTheProblem)
{
    // The whole string is compared, so any change in wording or option naming breaks these cases.
    EXPECT_EQ(CommandLine::parse(GetParam().args).error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, Refusals,
    ::testing::Values(Refusal{{"--devices", "zero"}, "bad value for --devices: zero"},
                      Refusal{{"--devices", "251"}, "bad value for --devices: 251"},
                      Refusal{{"--devices=0"}, "bad value for --devices: 0"},
                      Refusal{{"--port", "65536"}, "bad value for --port: 65536"},
                      Refusal{{"--first-address", "127.0.0"},
                              "bad value for --first-address: 127.0.0"},
                      Refusal{{"--serial-prefix", ""}, "bad value for --serial-prefix: "},
                      Refusal{{"--delay-ms", "-1"}, "bad value for --delay-ms: -1"},
                      Refusal{{"--seed", "1.5"}, "bad value for --seed: 1.5"},
                      Refusal{{"--duplicate", "2"}, "bad value for --duplicate: 2"},
                      Refusal{{"--frobnicate", "3"}, "unknown option --frobnicate"},
                      Refusal{{"--devices", "2", "extra"}, "unknown option extra"},
                      Refusal{{"--port"}, "--port needs a value"},
                      Refusal{{"--verbose=yes"}, "--verbose takes no value"},
                      Refusal{{"--first-address", "255.255.255.250", "--devices", "6"},
                              "too many devices after 255.255.255.250"}));

TEST(CommandLineValues, DefaultsAndLaterValuesWin)
{
    const CommandLine defaults = CommandLine::parse({});
    ASSERT_EQ(defaults.error, "");
    EXPECT_EQ(defaults.simulator.devices, 1);
    EXPECT_EQ(defaults.simulator.port, 4365);
    EXPECT_EQ(defaults.simulator.firstAddress, "127.0.0.2");
    EXPECT_TRUE(defaults.simulator.listenBroadcast);
    EXPECT_EQ(defaults.simulator.readbackNoise, 0.02);
    EXPECT_FALSE(defaults.verbose || defaults.help || defaults.version);

    // Mixes "--opt=value" and "--opt value" forms. --devices is given twice (3, then 5), and the
    // later value must win. "-0.5,0.25" follows --offset and must be taken as its value, not as an
    // option. --port 0 is accepted.
    const CommandLine cl = CommandLine::parse({"--devices=3",
                                               "--port",
                                               "0",
                                               "--offset",
                                               "-0.5,0.25",
                                               "--no-broadcast",
                                               "--silent",
                                               "--seed",
                                               "7",
                                               "--devices",
                                               "5",
                                               "--serial-prefix",
                                               "LAB",
                                               "--noise=0",
                                               "--verbose",
                                               "--drop",
                                               "0.25",
                                               "--delay-ms",
                                               "300",
                                               "--require-home",
                                               "--backlash",
                                               "0.3",
                                               "--ack-readings",
                                               "0.5"});
    ASSERT_EQ(cl.error, "");
    EXPECT_EQ(cl.simulator.devices, 5);
    EXPECT_EQ(cl.simulator.port, 0);
    EXPECT_EQ(cl.simulator.offset.azimuth, -0.5);
    EXPECT_EQ(cl.simulator.offset.elevation, 0.25);
    EXPECT_FALSE(cl.simulator.listenBroadcast);
    EXPECT_TRUE(cl.simulator.faults.silent);
    // The seed is compared as unsigned, hence 7u.
    EXPECT_EQ(cl.simulator.faults.seed, 7u);
    EXPECT_EQ(cl.simulator.serialPrefix, "LAB");
    EXPECT_EQ(cl.simulator.readbackNoise, 0.0);
    EXPECT_TRUE(cl.verbose);
    EXPECT_EQ(cl.simulator.faults.dropFraction, 0.25);
    EXPECT_EQ(cl.simulator.faults.delayMs, 300u);
    EXPECT_TRUE(cl.simulator.requireHome);
    EXPECT_EQ(cl.simulator.backlash, 0.3);
    EXPECT_EQ(cl.simulator.faults.acknowledgedReadingFraction, 0.5);
}

// The help is generated from the declarations: each option with its value's name and its
// default, read from the value the option replaces, wrapped within 80 columns.
TEST(CommandLineHelp, ListsEveryOptionWithItsDefault)
{
    const std::string help = CommandLine::usage();
    // rfind with position 0 can only match at the start, so this checks that usage begins with the
    // usage line.
    EXPECT_EQ(help.rfind("Usage: vantor_sim [options]\n", 0), 0u) << help;
    // Rejoining the words with single spaces removes both the column padding and the line breaks,
    // so each entry below matches wherever the wrapping fell.
    std::string words;
    std::istringstream in(help);
    for (std::string word; in >> word;) {
        words += word + ' ';
    }
    // The servo entry is only the wrapped tail of its description, matched across a line break.
    // The seed entry is split into two adjacent literals, which the compiler joins into one.
    for (const char* entry :
         {"--devices N number of devices, 1 to 250 (default 1) ",
          "--port P UDP port of every device; 0 picks a free one (default 4365) ",
          "--noise DEG peak read-back noise in degrees (default 0.02) ",
          "--offset AZ,EL fixed pointing offset added to the read-back (default 0,0) ",
          "answers still wait for the profile only (default no servo) ", "--silent answer nothing ",
          "--seed N seed of the faults and noise; device i uses N+i "
          "(default 1) ",
          "--help, -h this text "}) {
        EXPECT_NE(words.find(entry), std::string::npos) << entry << "\nnot in\n" << help;
    }
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        // Checked on the raw text, since the joined words no longer show the lines.
        EXPECT_LE(line.size(), 80u) << line;
    }
}

TEST(CommandLineProgram, HelpWinsAndBadArgumentsExitWith2)
{
    std::ostringstream out;
    std::ostringstream err;
    // "--devices zero" alone is refused, but --help anywhere in the arguments still wins: exit 0,
    // usage on out, nothing on err.
    EXPECT_EQ(halvik::sim::runSimulatorProgram({"--devices", "zero", "--help"}, out, err), 0);
    EXPECT_EQ(out.str(), CommandLine::usage());
    EXPECT_EQ(err.str(), "");

    // out is cleared, and err is still empty from the first call.
    out.str("");
    // Bad arguments exit with 2, print nothing on out, and print one line on err, prefixed with
    // the program name and ending with the --help hint.
    EXPECT_EQ(halvik::sim::runSimulatorProgram({"--devices", "zero"}, out, err), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "vantor_sim: bad value for --devices: zero (see --help)\n");

    // out is left as is, but it was checked empty after the previous call, so the prefix check
    // below sees only the version output.
    err.str("");
    EXPECT_EQ(halvik::sim::runSimulatorProgram({"--version"}, out, err), 0);
    EXPECT_EQ(out.str().rfind("vantor_sim ", 0), 0u) << out.str();
}
