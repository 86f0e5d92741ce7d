/*
 * Converts outcomes, run outcomes and test states to and from their upper-case names through small
 * lookup tables. It also checks a limit set for contradictions and judges a value against it,
 * testing hard limits before marginal ones. failsRun says which verdicts fail a run.
 */
#include <halvik/numbers.h>
#include <halvik/station/verdict.h>

#include <array>
#include <cmath>
#include <utility>

namespace halvik::station {

namespace {

constexpr std::array<std::pair<Outcome, const char*>, 5> outcomeNames{
    {{Outcome::Pass, "PASS"},
     {Outcome::Marginal, "MARGINAL"},
     {Outcome::Fail, "FAIL"},
     {Outcome::Unset, "UNSET"},
     {Outcome::Info, "INFO"}}};

constexpr std::array<std::pair<RunOutcome, const char*>, 5> runOutcomeNames{
    {{RunOutcome::Running, "RUNNING"},
     {RunOutcome::Pass, "PASS"},
     {RunOutcome::Fail, "FAIL"},
     {RunOutcome::Error, "ERROR"},
     {RunOutcome::Aborted, "ABORTED"}}};

constexpr std::array<std::pair<TestState, const char*>, 5> testStateNames{
    {{TestState::NotRun, "NOT_RUN"},
     {TestState::Passed, "PASSED"},
     {TestState::Failed, "FAILED"},
     {TestState::Error, "ERROR"},
     {TestState::Aborted, "ABORTED"}}};

// Linear search; a value missing from the table gives an empty string.
template <typename T, std::size_t N>
const char* nameIn(const std::array<std::pair<T, const char*>, N>& names, T value)
{
    for (const auto& [v, name] : names) {
        if (v == value) {
            return name;
        }
    }
    return "";
}

// Exact, case-sensitive match, so "pass" finds nothing and gives an empty optional.
template <typename T, std::size_t N>
std::optional<T> valueIn(const std::array<std::pair<T, const char*>, N>& names,
                         const std::string& name)
{
    for (const auto& [v, n] : names) {
        if (name == n) {
            return v;
        }
    }
    return std::nullopt;
}

} // namespace

const char* testStateName(TestState state)
{
    return nameIn(testStateNames, state);
}

std::optional<TestState> testStateFromName(const std::string& name)
{
    return valueIn(testStateNames, name);
}

const char* outcomeName(Outcome outcome)
{
    return nameIn(outcomeNames, outcome);
}

std::optional<Outcome> outcomeFromName(const std::string& name)
{
    return valueIn(outcomeNames, name);
}

const char* runOutcomeName(RunOutcome outcome)
{
    return nameIn(runOutcomeNames, outcome);
}

std::optional<RunOutcome> runOutcomeFromName(const std::string& name)
{
    return valueIn(runOutcomeNames, name);
}

bool Limits::any() const
{
    return min || max || marginalMin || marginalMax;
}

// Returns the first contradiction found, or an empty string if there is none. Checks run in order:
// min above max, then marginalMin above marginalMax, then a marginal bound outside the hard
// limits. Equal bounds pass, since the comparisons are strict. For example, min 0, max 10 and
// marginalMax 12 reports marginalMax.
std::string Limits::contradiction() const
{
    const auto text = [](double v) { return numberText(v); };
    if (min && max && *min > *max) {
        return "min " + text(*min) + " is above max " + text(*max);
    }
    if (marginalMin && marginalMax && *marginalMin > *marginalMax) {
        return "marginalMin " + text(*marginalMin) + " is above marginalMax " + text(*marginalMax);
    }
    for (const auto& [name, band] :
         {std::pair{"marginalMin", marginalMin}, std::pair{"marginalMax", marginalMax}}) {
        if (!band) {
            continue;
        }
        if ((min && *band < *min) || (max && *band > *max)) {
            return std::string(name) + " " + text(*band) + " lies outside the limits (min " +
                   (min ? text(*min) : std::string("none")) + ", max " +
                   (max ? text(*max) : std::string("none")) + ")";
        }
    }
    return {};
}

Outcome judge(const std::optional<double>& value, const Limits& limits)
{
    if (!limits.any()) {
        return Outcome::Info;
    }
    if (!value || !std::isfinite(*value)) {
        return Outcome::Unset;
    }
    const double v = *value;
    if ((limits.min && v < *limits.min) || (limits.max && v > *limits.max)) {
        return Outcome::Fail;
    }
    if ((limits.marginalMin && v < *limits.marginalMin) ||
        (limits.marginalMax && v > *limits.marginalMax)) {
        return Outcome::Marginal;
    }
    return Outcome::Pass;
}

// A figure that could not be measured against its limits fails a run just as a failing one does;
// Marginal and Info never do.
bool failsRun(Outcome outcome)
{
    return outcome == Outcome::Fail || outcome == Outcome::Unset;
}

} // namespace halvik::station
