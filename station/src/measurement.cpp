/*
 * Derives a test's state and its deciding measurement from the judged measurements, and formats
 * units, values and limits as text for reports.
 */
#include <halvik/numbers.h>
#include <halvik/station/measurement.h>

namespace halvik::station {

namespace {

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

// Lists the measurements that keep the device from passing, FAIL and UNSET, as failsRun decides.
std::vector<const Measurement*> TestResult::failing() const
{
    std::vector<const Measurement*> list;
    for (const Measurement& m : measurements) {
        if (failsRun(m.outcome)) {
            list.push_back(&m);
        }
    }
    return list;
}

// An abort is reported before an error, and an error (not completed) before any measurement. A
// completed test with no failing measurement, including one with none at all, is Passed.
TestState TestResult::state() const
{
    if (aborted) {
        return TestState::Aborted;
    }
    if (!completed) {
        return TestState::Error;
    }
    return failing().empty() ? TestState::Passed : TestState::Failed;
}

// Picks the first measurement with the worst outcome, searching Fail, then Unset, Marginal and
// Pass. Info measurements never decide, so a test whose measurements are all Info gives null.
const Measurement* TestResult::deciding() const
{
    for (const Outcome wanted : {Outcome::Fail, Outcome::Unset, Outcome::Marginal, Outcome::Pass}) {
        for (const Measurement& m : measurements) {
            if (m.outcome == wanted) {
                return &m;
            }
        }
    }
    return nullptr;
}

std::string unitFromName(const std::string& name)
{
    if (endsWith(name, "DegPerS")) {
        return "deg/s";
    }
    if (endsWith(name, "Deg")) {
        return "deg";
    }
    if (endsWith(name, "Ms") || endsWith(name, "MsMedian")) {
        return "ms";
    }
    if (endsWith(name, "Hz")) {
        return "Hz";
    }
    // A name with none of these endings gets an empty unit.
    return {};
}

std::string valueText(const Measurement& m)
{
    if (!m.value) {
        return "not measured";
    }
    // Four decimals, followed by the unit after a space when there is one.
    return fixedText(*m.value, 4) + (m.unit.empty() ? "" : " " + m.unit);
}

std::string limitsText(const Limits& l)
{
    std::string text;
    const auto add = [&text](const char* name, const std::optional<double>& v) {
        if (v) {
            text += (text.empty() ? "" : ", ") + std::string(name) + " " + numberText(*v);
        }
    };
    add("min", l.min);
    add("max", l.max);
    add("marginal min", l.marginalMin);
    add("marginal max", l.marginalMax);
    // Lists only the limits that are set, in a fixed order, for example "min 0, marginal max 0.2".
    return text.empty() ? "no limits" : text;
}

} // namespace halvik::station
