/*
 * Turns the readings of an accuracy test into summary figures, and writes and reads those readings
 * as CSV. accuracyFigures groups deviations by target and by approach side, reduces each group
 * with directionStats, and folds the per-target results into the Largest and Span accumulators,
 * whose results become the test-wide figures. named gives the figures in a fixed order with their
 * names, and accuracyFigureNames takes the names from that same list on a default object, so the
 * names live in one place. accuracyReadingsCsv and parseAccuracyReadingsCsv share one header line
 * and one column order.
 */
#include <halvik/numbers.h>
#include <halvik/station/accuracyfigures.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

namespace halvik::station {

namespace {

// Count, mean and sample standard deviation (dividing by n − 1) of one side's deviations at one
// target. The mean stays unset when there are no readings, and the deviation stays unset when
// there are fewer than two. Example: {1, 3} gives mean 2 and sqrt(((1−2)² + (3−2)²) / 1) ≈ 1.414.
DirectionStats directionStats(const std::vector<double>& deviations)
{
    DirectionStats s;
    s.count = static_cast<int>(deviations.size());
    if (deviations.empty()) {
        return s;
    }
    double sum = 0.0;
    for (const double d : deviations) {
        sum += d;
    }
    const double mean = sum / static_cast<double>(deviations.size());
    s.mean = mean;
    if (deviations.size() >= 2) {
        double squares = 0.0;
        for (const double d : deviations) {
            squares += (d - mean) * (d - mean);
        }
        s.standardDeviation = std::sqrt(squares / static_cast<double>(deviations.size() - 1));
    }
    return s;
}

/// Largest and smallest of the values seen, for the spans.
struct Span
{
    std::optional<double> low;
    std::optional<double> high;

    void add(const std::optional<double>& value)
    {
        if (!value) {
            return;
        }
        // The first value sets both ends; after that each end can only widen.
        low = low ? std::min(*low, *value) : *value;
        high = high ? std::max(*high, *value) : *value;
    }
    std::optional<double> span() const
    {
        // add sets low and high together, so checking low alone is enough; with no values seen
        // there is no span.
        return low ? std::optional<double>(*high - *low) : std::nullopt;
    }
};

/// The largest of the values seen.
struct Largest
{
    std::optional<double> value;
    void add(const std::optional<double>& v)
    {
        if (v) {
            value = value ? std::max(*value, *v) : *v;
        }
    }
};

// Scales an optional value and keeps it unset when it is unset.
std::optional<double> times(double factor, const std::optional<double>& v)
{
    return v ? std::optional<double>(factor * *v) : std::nullopt;
}

} // namespace

// Readings may come in any order. Only target, side and deviation are used here; cycle plays no
// part in the figures.
AccuracyFigures accuracyFigures(const std::vector<AccuracyReading>& readings)
{
    // Keyed by target, so the per-target results come out in ascending target order. The first
    // vector of each pair holds the Up deviations and the second holds the Down ones.
    std::map<double, std::pair<std::vector<double>, std::vector<double>>> byTarget;
    // The bias is the mean of every reading, whatever its target or side.
    double sum = 0.0;
    for (const AccuracyReading& r : readings) {
        auto& [up, down] = byTarget[r.target];
        (r.approach == Approach::Up ? up : down).push_back(r.deviation);
        sum += r.deviation;
    }
    AccuracyFigures f;
    f.readings = static_cast<int>(readings.size());
    if (!readings.empty()) {
        f.bias = sum / static_cast<double>(readings.size());
    }
    Largest reversal, repeatabilityUp, repeatabilityDown, repeatability;
    Span meansUp, meansDown, means, bidirectional, extent;
    for (const auto& [target, deviations] : byTarget) {
        TargetAccuracy t;
        t.target = target;
        t.up = directionStats(deviations.first);
        t.down = directionStats(deviations.second);
        // Reversal and bidirectional mean need both sides measured at this target. Example: up
        // mean 0.02 and down mean −0.01 give reversal 0.03 and bidirectional mean 0.005.
        if (t.up.mean && t.down.mean) {
            t.reversal = *t.up.mean - *t.down.mean;
            t.bidirectionalMean = (*t.up.mean + *t.down.mean) / 2.0;
            reversal.add(std::fabs(*t.reversal));
            if (t.up.standardDeviation && t.down.standardDeviation) {
                const double su = *t.up.standardDeviation;
                const double sd = *t.down.standardDeviation;
                // The larger of the combined two-sided spread and four times either side's
                // deviation. Example: su 0.01, sd 0.02 and reversal 0.03 give max(0.09, 0.04,
                // 0.08) = 0.09.
                t.repeatability =
                    std::max({2.0 * su + 2.0 * sd + std::fabs(*t.reversal), 4.0 * su, 4.0 * sd});
                repeatability.add(t.repeatability);
            }
        }
        repeatabilityUp.add(times(4.0, t.up.standardDeviation));
        repeatabilityDown.add(times(4.0, t.down.standardDeviation));
        meansUp.add(t.up.mean);
        meansDown.add(t.down.mean);
        // systematic spans the means of both sides together, while systematicUp and systematicDown
        // span each side alone.
        means.add(t.up.mean);
        means.add(t.down.mean);
        bidirectional.add(t.bidirectionalMean);
        // accuracy spans mean ± 2 standard deviations of every side that has both, across all
        // targets.
        for (const DirectionStats* s : {&t.up, &t.down}) {
            if (s->mean && s->standardDeviation) {
                extent.add(*s->mean + 2.0 * *s->standardDeviation);
                extent.add(*s->mean - 2.0 * *s->standardDeviation);
            }
        }
        f.targets.push_back(t);
    }
    // Each figure stays unset when no target supplied a value for it, for example reversal when no
    // target was approached from both sides.
    f.reversal = reversal.value;
    f.repeatabilityUp = repeatabilityUp.value;
    f.repeatabilityDown = repeatabilityDown.value;
    f.repeatability = repeatability.value;
    f.systematicUp = meansUp.span();
    f.systematicDown = meansDown.span();
    f.systematic = means.span();
    f.meanSpan = bidirectional.span();
    f.accuracy = extent.span();
    return f;
}

std::vector<std::pair<std::string, std::optional<double>>> AccuracyFigures::named() const
{
    // accuracyFigureNames and the limits a plan may set follow this list and its order.
    return {{"reversal", reversal},
            {"repeatabilityUp", repeatabilityUp},
            {"repeatabilityDown", repeatabilityDown},
            {"repeatability", repeatability},
            {"systematicUp", systematicUp},
            {"systematicDown", systematicDown},
            {"systematic", systematic},
            {"meanSpan", meanSpan},
            {"accuracy", accuracy},
            {"bias", bias}};
}

std::vector<std::string> accuracyFigureNames()
{
    std::vector<std::string> names;
    // Only the names are wanted, so a default object whose values are all unset is enough.
    for (const auto& [name, value] : AccuracyFigures().named()) {
        names.push_back(name);
    }
    return names;
}

std::string accuracyReadingsCsv(const std::vector<AccuracyReading>& readings)
{
    // parseAccuracyReadingsCsv accepts only text that starts with exactly this header line.
    std::string text = "target,approach,cycle,deviation\n";
    for (const AccuracyReading& r : readings) {
        text += numberText(r.target) + (r.approach == Approach::Up ? ",up," : ",down,") +
                std::to_string(r.cycle) + "," + numberText(r.deviation) + "\n";
    }
    return text;
}

bool parseAccuracyReadingsCsv(const std::string& text, std::vector<AccuracyReading>& readings)
{
    std::istringstream in(text);
    std::string line;
    // Text whose first line is not the header is refused before readings is touched.
    if (!std::getline(in, line) || line != "target,approach,cycle,deviation") {
        return false;
    }
    // readings is cleared only after the header matches, so a later bad line leaves it holding the
    // rows read before that line.
    readings.clear();
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        std::vector<std::string> cells;
        std::istringstream parts(line);
        for (std::string cell; std::getline(parts, cell, ',');) {
            cells.push_back(cell);
        }
        // Each row needs exactly four cells, and the approach must be spelt as the writer spells
        // it.
        if (cells.size() != 4 || (cells[1] != "up" && cells[1] != "down")) {
            return false;
        }
        const auto target = parseNumber(cells[0]);
        const auto cycle = parseWholeNumber<int>(cells[2]);
        const auto deviation = parseNumber(cells[3]);
        // Any cell that does not parse refuses the whole text.
        if (!target || !cycle || !deviation) {
            return false;
        }
        readings.push_back(
            {*target, cells[1] == "up" ? Approach::Up : Approach::Down, *cycle, *deviation});
    }
    return true;
}

} // namespace halvik::station
