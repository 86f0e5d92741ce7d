// A test plan from any bytes. Refused with the file, a line and either the key at fault or the
// TOML error, the plan given in untouched; or accepted, and then every value is finite, every
// angle, speed and acceleration fits the device's field, and every figure's limits are ones
// the verdicts can use (named by the kind, finite, not contradicting each other).
#include <halvik/numbers.h>
#include <halvik/station/plan.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

using namespace halvik;
using namespace halvik::station;

namespace {

// The name handed to parsePlan. A refusal must return it in error.file and at the head of
// error.text(), and an accepted plan in plan.fileName.
const std::string fileName = "fuzz.toml";

// Aborting is how a broken property is reported: the fuzzer records the input as a crash.
void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool finite(double value)
{
    return std::isfinite(value);
}

// The moving axis's field bounds targets, from and to, and the other axis's field bounds hold. For
// Azimuth, targets are checked against azimuthField and hold against elevationField.
NumberRange fieldOf(Axis axis)
{
    return axis == Axis::Azimuth ? azimuthField : elevationField;
}

NumberRange otherField(Axis axis)
{
    return axis == Axis::Azimuth ? elevationField : azimuthField;
}

// Each figure's limits must name a figure known for the test's kind, appear once, and have finite
// bounds where set, and contradiction() must find nothing.
void checkLimits(const PlannedTest& test)
{
    const std::vector<std::string> known = figureNames(test.kind);
    std::set<std::string> seen;
    for (const auto& [figure, limits] : test.limits) {
        check(std::find(known.begin(), known.end(), figure) != known.end());
        check(seen.insert(figure).second);
        for (const auto& bound : {limits.min, limits.max, limits.marginalMin, limits.marginalMax}) {
            check(!bound || finite(*bound));
        }
        check(limits.contradiction().empty());
    }
}

void checkTest(const PlannedTest& t)
{
    check(t.line >= 1 && !t.name.empty());
    check(speedField.contains(t.speed));
    check(!t.acceleration || accelerationField.contains(*t.acceleration));
    switch (t.kind) {
    case TestKind::Accuracy:
        check(!t.targets.empty() && t.cycles >= 1 && finite(t.overshoot) && t.overshoot >= 0.0);
        // The check finds the first pair that is not strictly increasing, so targets must rise
        // with no repeats. {10, 10} aborts, and so does any NaN, since its comparisons are false.
        check(std::adjacent_find(t.targets.begin(), t.targets.end(),
                                 [](double a, double b) { return !(a < b); }) == t.targets.end());
        for (const double target : t.targets) {
            // Both overshoot ends must fit. Target 5 with overshoot 2 checks 3 and 7.
            check(fieldOf(t.axis).contains(target - t.overshoot) &&
                  fieldOf(t.axis).contains(target + t.overshoot));
        }
        // For Accuracy, hold is required; Step and Track may leave it out.
        check(t.hold && otherField(t.axis).contains(*t.hold));
        check(finite(t.dwellMs) && t.dwellMs >= 0.0);
        break;
    case TestKind::Pointing:
        check(!t.skyTargets.empty());
        for (const auto& [az, el] : t.skyTargets) {
            check(azimuthField.contains(az) && elevationField.contains(el));
        }
        check(finite(t.dwellMs) && t.dwellMs >= 0.0);
        break;
    case TestKind::Step:
    case TestKind::Track:
        check(fieldOf(t.axis).contains(t.from) && fieldOf(t.axis).contains(t.to));
        check(!t.hold || otherField(t.axis).contains(*t.hold));
        // The travel must exceed the tolerance. From 0 to 10 passes with tolerance 0.5, but
        // tolerance 10 aborts.
        check(finite(t.tolerance) && t.tolerance > 0.0 && std::fabs(t.to - t.from) > t.tolerance);
        if (t.kind == TestKind::Step) {
            check(!t.durationMs || (finite(*t.durationMs) && *t.durationMs > 0.0));
        } else {
            // The travel divided by the rate must be above 1. From 0 to 10 at rate 5 gives 2 and
            // passes; rate 10 gives exactly 1 and aborts.
            check(finite(t.rate) && t.rate > 0.0 && std::fabs(t.to - t.from) / t.rate > 1.0);
            check(finite(t.commandsPerSecond) && t.commandsPerSecond > 0.0);
        }
        break;
    }
    checkLimits(t);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Plan plan;
    // This preset name shows whether a refusal left the given plan untouched.
    plan.name = "kept";
    PlanError error;
    if (!parsePlan(text, fileName, plan, error)) {
        check(plan.name == "kept" && plan.tests.empty());
        check(error.file == fileName && error.line >= 1 && !error.message.empty());
        // An error with no key at fault must be a TOML syntax error, whose message starts with
        // "not TOML: ".
        check(!error.key.empty() || error.message.rfind("not TOML: ", 0) == 0);
        // rfind at position 0 is a prefix test, so the text must begin "fuzz.toml:<line>: ".
        check(error.text().rfind(fileName + ":" + std::to_string(error.line) + ": ", 0) == 0);
        return 0;
    }
    // 64 characters is the length of a SHA-256 digest written in hex.
    check(plan.fileName == fileName && plan.sha256.size() == 64 && !plan.tests.empty());
    std::set<std::string> names;
    for (const PlannedTest& test : plan.tests) {
        // Test names must be unique across the whole plan; insert's second is false on a repeat.
        check(names.insert(test.name).second);
        checkTest(test);
    }
    return 0;
}
