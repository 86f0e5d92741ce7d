#pragma once

#include <halvik/station/verdict.h>

#include <optional>
#include <string>
#include <vector>

namespace halvik::station {

/// One figure of a test with its limits and verdict, as it is recorded.
struct Measurement
{
    /// The test's name in the plan.
    std::string test;
    /// The figure's name, as in the commands' JSON ("reversal", "settlingTimeMs").
    std::string name;
    /// Nothing when it was not measured.
    std::optional<double> value;
    /// "deg", "ms", "deg/s", "Hz" or empty for a count.
    std::string unit;
    Limits limits;
    Outcome outcome = Outcome::Info;
};

/// A file a test made, kept byte for byte with the run.
struct Attachment
{
    std::string test;
    /// The file's name ("accuracy.csv", "trace.csv", "a10000_s10_d100ms.csv").
    std::string name;
    std::string mediaType;
    std::string content;
};

/// What one test of a plan gave on one device.
struct TestResult
{
    std::string test;
    /// The test's kind ("accuracy", "pointing", "step", "track").
    std::string kind;
    /// False when the test could not complete; then status and reason say why.
    bool completed = false;
    /// The status of the failed transaction (as the device commands exit with), 69 for a link
    /// failure, 0 otherwise.
    int status = 0;
    std::string reason;
    /// True when the run was interrupted during this test.
    bool aborted = false;
    std::vector<Measurement> measurements;
    std::vector<Attachment> attachments;

    /// The measurements that keep the device from passing.
    std::vector<const Measurement*> failing() const;
    /// ABORTED, ERROR, FAILED or PASSED: how the test ended.
    TestState state() const;
    /// The measurement that decided the test: the first failing, else the first marginal, else the
    /// first limited one; nothing when no figure is limited.
    const Measurement* deciding() const;
};

/// The unit of a figure from its name's ending (…Ms: ms, …Deg: deg, …DegPerS: deg/s, …Hz: Hz),
/// for the figures of the step and track commands.
std::string unitFromName(const std::string& name);

/// "0.1234 deg" / "not measured": a value as progress lines and reports show it.
std::string valueText(const Measurement& m);
/// "min 0, max 0.1 (marginal max 0.08)" or "no limits".
std::string limitsText(const Limits& limits);

} // namespace halvik::station
