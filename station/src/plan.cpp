/*
 * Reads a test plan from TOML into a Plan, checking every key so that a bad plan is refused with a
 * line, a key path and a message. Each table is read through a TableReader, which records every
 * key it is asked for and, in finish, refuses any key it was never asked for. A refusal is thrown
 * as Refusal and caught once in parsePlan, which turns it into the PlanError. readTest reads a
 * test's name and kind, hands the table to that kind's reader, then checks its limits against the
 * kind's figure names.
 */
#include "testkinds.h"
#include "toml.h"

#include <halvik/numbers.h>
#include <halvik/station/accuracyfigures.h>
#include <halvik/station/plan.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace halvik::station {

namespace {

// Allowed ranges of plan settings, checked with NumberRange::contains. maxCycles and maxTargets
// cap the loop sizes a plan can ask for.
constexpr NumberRange overshootRange{0.0, 90.0};
constexpr NumberRange dwellRange{0.0, 600000.0};
constexpr NumberRange toleranceRange{0.001, 90.0};
constexpr NumberRange durationRange{1.0, 600000.0};
constexpr NumberRange rateRange{0.001, 100000.0};
constexpr NumberRange commandRateRange{0.1, 1000.0};
constexpr int maxCycles = 1000;
constexpr int maxTargets = 10000;

/// Thrown inside the reader; becomes the PlanError.
struct Refusal
{
    // The node's line, or the table's line when the key is missing; key is the full dotted path
    // used in the message.
    int line;
    std::string key;
    std::string message;
};

// The line where the node starts, as the TOML parser records it.
int lineOf(const toml::node& node)
{
    return static_cast<int>(node.source().begin.line);
}

// Names a node's type for messages. Every type not listed falls to the last case.
std::string typeName(const toml::node& node)
{
    switch (node.type()) {
    case toml::node_type::string:
        return "a string";
    case toml::node_type::integer:
        return "an integer";
    case toml::node_type::floating_point:
        return "a number";
    case toml::node_type::boolean:
        return "a boolean";
    case toml::node_type::array:
        return "an array";
    case toml::node_type::table:
        return "a table";
    default:
        return "a date or time";
    }
}

/// The keys of one table, each taken at most once; whatever is left is unknown.
class TableReader
{
public:
    // prefix is put before every key in messages, so "test[2]." and the key speed give
    // "test[2].speed". The line is used for refusals of missing keys, which have no node of their
    // own.
    TableReader(const toml::table& table, std::string prefix, int line)
        : table_(table)
        , prefix_(std::move(prefix))
        , line_(line)
    {}

    std::string path(const std::string& key) const { return prefix_ + key; }

    // Every read goes through here. The key is marked as taken even when it is absent, so finish
    // never refuses a key that was asked for.
    const toml::node* find(const std::string& key)
    {
        taken_.insert(key);
        return table_.get(key);
    }

    [[noreturn]] void refuse(const toml::node& node, const std::string& key,
                             const std::string& message) const
    {
        throw Refusal{lineOf(node), path(key), message};
    }
    [[noreturn]] void refuseMissing(const std::string& key, const std::string& message) const
    {
        throw Refusal{line_, path(key), message};
    }

    std::optional<std::string> text(const std::string& key)
    {
        const toml::node* node = find(key);
        if (!node) {
            return std::nullopt;
        }
        if (!node->is_string()) {
            refuse(*node, key, "must be a string, not " + typeName(*node));
        }
        return node->value<std::string>();
    }

    // A key that is present but not a string is refused inside text before the missing check is
    // reached.
    std::string requiredText(const std::string& key)
    {
        const std::optional<std::string> value = text(key);
        if (!value) {
            refuseMissing(key, "is required");
        }
        return *value;
    }

    // Integers and floats are both read as doubles, and infinities and NaN are refused. The method
    // is static so callers can check array elements, which are not keys of the table.
    static double numberOf(const TableReader& reader, const toml::node& node,
                           const std::string& key)
    {
        if (!node.is_integer() && !node.is_floating_point()) {
            reader.refuse(node, key, "must be a number, not " + typeName(node));
        }
        const double value = *node.value<double>();
        if (!std::isfinite(value)) {
            reader.refuse(node, key, "must be a finite number");
        }
        return value;
    }

    std::optional<double> number(const std::string& key, NumberRange range)
    {
        const toml::node* node = find(key);
        if (!node) {
            return std::nullopt;
        }
        const double value = numberOf(*this, *node, key);
        // Range limits are checked after the type, so a string gives the type message rather than
        // a range message.
        if (!range.contains(value)) {
            refuse(*node, key, "must be from " + rangeText(range) + ", not " + numberText(value));
        }
        return value;
    }

    std::optional<double> anyNumber(const std::string& key)
    {
        const toml::node* node = find(key);
        return node ? std::optional<double>(numberOf(*this, *node, key)) : std::nullopt;
    }

    // Only TOML integers are accepted: 5.0 for a whole number is refused as "a number".
    std::optional<long long> whole(const std::string& key, long long low, long long high)
    {
        const toml::node* node = find(key);
        if (!node) {
            return std::nullopt;
        }
        if (!node->is_integer()) {
            refuse(*node, key, "must be a whole number, not " + typeName(*node));
        }
        const long long value = *node->value<long long>();
        if (value < low || value > high) {
            refuse(*node, key,
                   "must be from " + std::to_string(low) + " to " + std::to_string(high) +
                       ", not " + std::to_string(value));
        }
        return value;
    }

    std::optional<bool> boolean(const std::string& key)
    {
        const toml::node* node = find(key);
        if (!node) {
            return std::nullopt;
        }
        if (!node->is_boolean()) {
            refuse(*node, key, "must be true or false, not " + typeName(*node));
        }
        return node->value<bool>();
    }

    /// Refuses the first key that was not taken.
    void finish() const
    {
        // Only the first untaken key, in the table's order, is refused.
        for (const auto& [key, node] : table_) {
            const std::string name(key.str());
            if (taken_.count(name) == 0) {
                refuse(node, name, "unknown key");
            }
        }
    }

    int line() const { return line_; }

private:
    const toml::table& table_;
    std::string prefix_;
    int line_;
    // Holds every key asked for, present or not.
    std::set<std::string> taken_;
};

Axis readAxis(TableReader& r)
{
    const toml::node* node = r.find("axis");
    if (!node) {
        r.refuseMissing("axis", "is required (\"az\" or \"el\")");
    }
    const std::optional<std::string> text = node->value<std::string>();
    // is_string is tested first, so text is not dereferenced when the node is not a string.
    if (!node->is_string() || (*text != "az" && *text != "el")) {
        r.refuse(*node, "axis", "must be \"az\" or \"el\"");
    }
    return *text == "az" ? Axis::Azimuth : Axis::Elevation;
}

// The field of the tested axis; otherField gives the field of the held axis, against which hold is
// checked.
NumberRange fieldOf(Axis axis)
{
    return axis == Axis::Azimuth ? azimuthField : elevationField;
}

NumberRange otherField(Axis axis)
{
    return axis == Axis::Azimuth ? elevationField : azimuthField;
}

const char* fieldName(Axis axis)
{
    return axis == Axis::Azimuth ? "azimuth" : "elevation";
}

/// An angle of the axis the device's field can hold.
void checkAngle(const TableReader& r, const toml::node& node, const std::string& key, Axis axis,
                double value)
{
    const NumberRange field = fieldOf(axis);
    if (!field.contains(value)) {
        r.refuse(node, key,
                 numberText(value) + " is outside the " + fieldName(axis) + " field (" +
                     rangeText(field) + ")");
    }
}

// A plan without limits for a figure leaves it with empty Limits, so judge gives it INFO. Each
// figure's table may hold only min, max, marginalMin and marginalMax, and limits that contradict
// each other are refused.
void readLimits(TableReader& r, PlannedTest& test)
{
    const toml::node* node = r.find("limits");
    if (!node) {
        return;
    }
    const toml::table* table = node->as_table();
    if (!table) {
        r.refuse(*node, "limits", "must be a table of figures, not " + typeName(*node));
    }
    const std::vector<std::string> known = figureNames(test.kind);
    for (const auto& [key, value] : *table) {
        const std::string figure(key.str());
        const std::string path = "limits." + figure;
        // A figure the kind does not produce is refused, and the message lists every figure the
        // kind knows.
        if (std::find(known.begin(), known.end(), figure) == known.end()) {
            std::string list;
            for (const std::string& k : known) {
                list += (list.empty() ? "" : ", ") + k;
            }
            throw Refusal{lineOf(value), r.path(path),
                          std::string("unknown figure of ") +
                              (test.kind == TestKind::Accuracy ? "an " : "a ") +
                              kindName(test.kind) + " test (known: " + list + ")"};
        }
        const toml::table* limitTable = value.as_table();
        if (!limitTable) {
            throw Refusal{lineOf(value), r.path(path),
                          "must be a table such as { max = 0.1 }, not " + typeName(value)};
        }
        // Limit errors are reported under the figure's path, such as test "x".limits.reversal.max.
        TableReader lr(*limitTable, r.path(path + "."), lineOf(value));
        Limits limits;
        limits.min = lr.anyNumber("min");
        limits.max = lr.anyNumber("max");
        limits.marginalMin = lr.anyNumber("marginalMin");
        limits.marginalMax = lr.anyNumber("marginalMax");
        lr.finish();
        const std::string contradiction = limits.contradiction();
        if (!contradiction.empty()) {
            throw Refusal{lineOf(value), r.path(path), contradiction};
        }
        // Figures keep the TOML table's order; limitsOf returns the first one that matches.
        test.limits.emplace_back(figure, limits);
    }
}

// Targets come either as an explicit list or as count evenly spaced points from from to to. In
// both forms they are sorted and must differ from each other.
void readAccuracy(TableReader& r, PlannedTest& t)
{
    t.axis = readAxis(r);
    const toml::node* targets = r.find("targets");
    // Both keys are looked up, and so taken, before deciding which form the test uses.
    const toml::node* fromNode = r.find("from");
    if (targets && fromNode) {
        r.refuse(*fromNode, "from", "give targets or from/to/count, not both");
    }
    if (targets) {
        const toml::array* list = targets->as_array();
        if (!list || list->empty()) {
            r.refuse(*targets, "targets", "must be a non-empty array of angles");
        }
        for (const toml::node& n : *list) {
            const double value = TableReader::numberOf(r, n, "targets");
            checkAngle(r, n, "targets", t.axis, value);
            t.targets.push_back(value);
        }
    } else {
        const std::optional<double> from = r.anyNumber("from");
        const std::optional<double> to = r.anyNumber("to");
        const std::optional<long long> count = r.whole("count", 2, maxTargets);
        if (!from || !to || !count) {
            // Names the first of from, to and count that is missing.
            r.refuseMissing(from ? (to ? "count" : "to") : "from",
                            "targets, or from, to and count, are required");
        }
        // Example: from 0, to 10 and count 3 give 0, 5 and 10. count is at least 2, so the divisor
        // is never zero.
        for (long long i = 0; i < *count; ++i) {
            t.targets.push_back(*from + (*to - *from) * static_cast<double>(i) /
                                            static_cast<double>(*count - 1));
        }
        // Generated targets are checked against the field, and a failure points at the from key,
        // which is present here because a missing from was refused above.
        for (const double target : t.targets) {
            checkAngle(r, *fromNode, "from", t.axis, target);
        }
    }
    // Sorting makes equal targets adjacent, so adjacent_find catches any duplicate.
    std::sort(t.targets.begin(), t.targets.end());
    if (std::adjacent_find(t.targets.begin(), t.targets.end()) != t.targets.end()) {
        r.refuse(targets ? *targets : *fromNode, targets ? "targets" : "from",
                 "targets must differ from each other");
    }
    // cycles defaults to 5 when absent.
    t.cycles = static_cast<int>(r.whole("cycles", 1, maxCycles).value_or(5));
    if (const toml::node* n = r.find("overshoot")) {
        t.overshoot = TableReader::numberOf(r, *n, "overshoot");
        // The approach points, target − overshoot and target + overshoot, must also lie in the
        // field, because the test moves through them.
        if (!overshootRange.contains(t.overshoot)) {
            r.refuse(*n, "overshoot", "must be from " + rangeText(overshootRange));
        }
        for (const double target : t.targets) {
            for (const double point : {target - t.overshoot, target + t.overshoot}) {
                if (!fieldOf(t.axis).contains(point)) {
                    r.refuse(*n, "overshoot",
                             "the approach point " + numberText(point) + " of target " +
                                 numberText(target) + " is outside the " + fieldName(t.axis) +
                                 " field (" + rangeText(fieldOf(t.axis)) + ")");
                }
            }
        }
    } else {
        // Without the key, overshoot keeps its PlannedTest default, and the same field check is
        // made against that value.
        for (const double target : t.targets) {
            if (!fieldOf(t.axis).contains(target - t.overshoot) ||
                !fieldOf(t.axis).contains(target + t.overshoot)) {
                r.refuseMissing("overshoot", "the default overshoot of 1 takes target " +
                                                 numberText(target) + " outside the " +
                                                 fieldName(t.axis) + " field");
            }
        }
    }
    // hold is an angle of the other axis and defaults to 0 here. speed and dwellMs keep
    // PlannedTest's defaults when absent, and accel stays unset.
    t.hold = r.number("hold", otherField(t.axis)).value_or(0.0);
    t.speed = r.number("speed", speedField).value_or(t.speed);
    t.dwellMs = r.number("dwellMs", dwellRange).value_or(t.dwellMs);
    t.acceleration = r.number("accel", accelerationField);
}

/// [from, to, step] of one axis of a grid.
std::vector<double> gridAxis(TableReader& r, const std::string& key, NumberRange field)
{
    const toml::node* node = r.find(key);
    if (!node) {
        r.refuseMissing(key, "is required: [FROM, TO, STEP]");
    }
    const toml::array* a = node->as_array();
    if (!a || a->size() != 3) {
        r.refuse(*node, key, "must be [FROM, TO, STEP]");
    }
    const double from = TableReader::numberOf(r, *a->get(0), key);
    const double to = TableReader::numberOf(r, *a->get(1), key);
    const double step = TableReader::numberOf(r, *a->get(2), key);
    // (to − from) / step caps the number of points: [0, 10, 2.5] gives 0, 2.5, 5, 7.5 and 10.
    if (from > to || step <= 0.0 || (to - from) / step > maxTargets) {
        r.refuse(*node, key,
                 "must be [FROM, TO, STEP] with FROM <= TO, a step above 0 and at most " +
                     std::to_string(maxTargets) + " points");
    }
    std::vector<double> values;
    // Each value is computed from from and the count so far rather than summed, so rounding does
    // not accumulate. The slack of step × 1e-9 keeps a last point that rounding puts just past to.
    for (double v = from; v <= to + step * 1e-9;
         v = from + step * static_cast<double>(values.size())) {
        if (!field.contains(v)) {
            r.refuse(*node, key,
                     numberText(v) + " is outside the field (" + rangeText(field) + ")");
        }
        values.push_back(v);
    }
    return values;
}

void readPointing(TableReader& r, PlannedTest& t)
{
    const toml::node* targets = r.find("targets");
    const toml::node* grid = r.find("grid");
    if (targets && grid) {
        r.refuse(*grid, "grid", "give targets or grid, not both");
    }
    if (targets) {
        // Each target is an [AZ, EL] pair, and both angles are checked against their own axis's
        // field.
        const toml::array* list = targets->as_array();
        if (!list || list->empty()) {
            r.refuse(*targets, "targets", "must be a non-empty array of [AZ, EL] pairs");
        }
        for (const toml::node& n : *list) {
            const toml::array* pair = n.as_array();
            if (!pair || pair->size() != 2) {
                r.refuse(n, "targets", "each target must be [AZ, EL]");
            }
            const double az = TableReader::numberOf(r, *pair->get(0), "targets");
            const double el = TableReader::numberOf(r, *pair->get(1), "targets");
            checkAngle(r, n, "targets", Axis::Azimuth, az);
            checkAngle(r, n, "targets", Axis::Elevation, el);
            t.skyTargets.emplace_back(az, el);
        }
    } else if (grid) {
        const toml::table* table = grid->as_table();
        if (!table) {
            r.refuse(*grid, "grid", "must be a table { az = [FROM, TO, STEP], el = [...] }");
        }
        // The grid table has its own reader, so a key other than az and el inside it is refused as
        // unknown.
        TableReader g(*table, r.path("grid."), lineOf(*grid));
        const std::vector<double> azimuths = gridAxis(g, "az", azimuthField);
        const std::vector<double> elevations = gridAxis(g, "el", elevationField);
        g.finish();
        // Checked after each axis passes its own cap, because the product can still exceed it.
        if (azimuths.size() * elevations.size() > static_cast<std::size_t>(maxTargets)) {
            r.refuse(*grid, "grid", "more than " + std::to_string(maxTargets) + " targets");
        }
        // Serpentine, as make-path grid visits them: azimuth back and forth, elevation stepping.
        for (std::size_t line = 0; line < elevations.size(); ++line) {
            for (std::size_t i = 0; i < azimuths.size(); ++i) {
                // Example: azimuths 0, 10, 20 and elevations 5, 15 give (0,5), (10,5), (20,5),
                // (20,15), (10,15), (0,15).
                const std::size_t column = line % 2 == 0 ? i : azimuths.size() - 1 - i;
                t.skyTargets.emplace_back(azimuths[column], elevations[line]);
            }
        }
    } else {
        // The test needs one of targets and grid; the message points at targets with the test's
        // line.
        r.refuseMissing("targets", "targets or grid is required");
    }
    t.speed = r.number("speed", speedField).value_or(t.speed);
    t.dwellMs = r.number("dwellMs", dwellRange).value_or(t.dwellMs);
    t.acceleration = r.number("accel", accelerationField);
}

// from and to are required angles of the tested axis, and the move between them must exceed the
// tolerance.
void readDynamic(TableReader& r, PlannedTest& t)
{
    t.axis = readAxis(r);
    for (const auto& [key, target] : {std::pair{"from", &t.from}, std::pair{"to", &t.to}}) {
        const toml::node* node = r.find(key);
        if (!node) {
            r.refuseMissing(key, "is required");
        }
        *target = TableReader::numberOf(r, *node, key);
        checkAngle(r, *node, key, t.axis, *target);
    }
    t.tolerance = r.number("tolerance", toleranceRange).value_or(t.tolerance);
    // A move equal to the tolerance is refused as well as a smaller one; tolerance is read first
    // so its own default applies here.
    if (!(std::fabs(t.to - t.from) > t.tolerance)) {
        r.refuseMissing("to", "the move from `from` to `to` must be larger than the tolerance (" +
                                  numberText(t.tolerance) + ")");
    }
    // Unlike accuracy, hold stays unset when absent.
    t.hold = r.number("hold", otherField(t.axis));
    t.speed = r.number("speed", speedField).value_or(t.speed);
    t.acceleration = r.number("accel", accelerationField);
    // A step test reads set and durationMs, while a track test needs rate and may give hz.
    if (t.kind == TestKind::Step) {
        t.set = r.boolean("set").value_or(false);
        t.durationMs = r.number("durationMs", durationRange);
    } else {
        const toml::node* rate = r.find("rate");
        if (!rate) {
            r.refuseMissing("rate", "is required (degrees per second)");
        }
        t.rate = TableReader::numberOf(r, *rate, "rate");
        if (!rateRange.contains(t.rate)) {
            r.refuse(*rate, "rate", "must be from " + rangeText(rateRange));
        }
        // Example: from 0 to 30 at rate 30 lasts exactly 1 s and is refused, while rate 20 lasts
        // 1.5 s and is accepted.
        if (std::fabs(t.to - t.from) / t.rate <= 1.0) {
            r.refuse(*rate, "rate",
                     "the ramp must last more than 1 s: the error is measured from its first "
                     "second on");
        }
        t.commandsPerSecond = r.number("hz", commandRateRange).value_or(t.commandsPerSecond);
    }
}

// Until the name is known, errors use the position "test[N]." counting from 1; after that they
// name the test. names collects every test name of the plan, so each name can be used only once.
PlannedTest readTest(const toml::table& table, std::size_t index, std::set<std::string>& names)
{
    const std::string prefix = "test[" + std::to_string(index + 1) + "].";
    TableReader r(table, prefix, lineOf(table));
    PlannedTest t;
    t.line = r.line();
    t.name = r.requiredText("name");
    // An empty name is refused at the name node, which is present because requiredText returned.
    if (t.name.empty()) {
        r.refuse(*table.get("name"), "name", "must not be empty");
    }
    if (!names.insert(t.name).second) {
        r.refuse(*table.get("name"), "name", "\"" + t.name + "\" names another test already");
    }
    // Errors from here on name the test.
    TableReader named(table, "test \"" + t.name + "\".", r.line());
    // The second reader has its own set of taken keys, so name is taken again here or finish would
    // refuse it.
    named.find("name");
    const toml::node* kind = named.find("kind");
    if (!kind) {
        named.refuseMissing("kind", "is required (accuracy, pointing, step or track)");
    }
    // A kind that is not a string reads as empty and is refused as an unknown kind.
    const std::string kindText = kind->value<std::string>().value_or("");
    if (kindText == "accuracy") {
        t.kind = TestKind::Accuracy;
    } else if (kindText == "pointing") {
        t.kind = TestKind::Pointing;
    } else if (kindText == "step") {
        t.kind = TestKind::Step;
    } else if (kindText == "track") {
        t.kind = TestKind::Track;
    } else {
        named.refuse(*kind, "kind", "unknown kind (accuracy, pointing, step or track)");
    }
    switch (t.kind) {
    case TestKind::Accuracy:
        readAccuracy(named, t);
        break;
    case TestKind::Pointing:
        readPointing(named, t);
        break;
    default:
        readDynamic(named, t);
        break;
    }
    // readLimits needs t.kind, set above, to know which figures are allowed.
    readLimits(named, t);
    // Runs last, after the kind's reader and readLimits have taken their keys.
    named.finish();
    return t;
}

} // namespace

const char* kindName(TestKind kind)
{
    switch (kind) {
    case TestKind::Accuracy:
        return "accuracy";
    case TestKind::Pointing:
        return "pointing";
    case TestKind::Step:
        return "step";
    default:
        return "track";
    }
}

const char* axisName(Axis axis)
{
    return axis == Axis::Azimuth ? "az" : "el";
}

// Each kind's names come from that kind's own figure list, so limits accept exactly the figures
// the kind produces.
std::vector<std::string> figureNames(TestKind kind)
{
    switch (kind) {
    case TestKind::Accuracy:
        return accuracyFigureNames();
    case TestKind::Pointing:
        return pointingFigureNames();
    case TestKind::Step:
        return stepFigureNames();
    default:
        return trackFigureNames();
    }
}

// A figure with no limits gets empty Limits, which judge turns into INFO.
Limits PlannedTest::limitsOf(const std::string& figure) const
{
    for (const auto& [name, l] : limits) {
        if (name == figure) {
            return l;
        }
    }
    return {};
}

std::string PlanError::text() const
{
    std::string t = file;
    if (line > 0) {
        t += ":" + std::to_string(line);
    }
    t += ": ";
    if (!key.empty()) {
        t += key + ": ";
    }
    return t + message;
}

// plan is replaced only on success. On failure, error holds the file and, when known, the line,
// key and message.
bool parsePlan(std::string_view text, const std::string& fileName, Plan& plan, PlanError& error)
{
    error = PlanError{fileName, 0, {}, {}};
    Plan result;
    result.fileName = fileName;
    const toml::parse_result parsed = toml::parse(text, fileName);
    // TOML syntax errors are reported before any key is checked, with the parser's own
    // description.
    if (!parsed) {
        error.line = static_cast<int>(parsed.error().source().begin.line);
        error.message = "not TOML: " + std::string(parsed.error().description());
        return false;
    }
    try {
        const toml::table& root = parsed.table();
        TableReader r(root, "", 1);
        result.name = r.requiredText("name");
        result.version = r.requiredText("version");
        const toml::node* tests = r.find("test");
        if (!tests) {
            r.refuseMissing("test", "a plan needs at least one [[test]]");
        }
        const toml::array* list = tests->as_array();
        // Every element must be a table, so the as_table call in the loop below is never null.
        if (!list || list->empty() || !list->is_array_of_tables()) {
            r.refuse(*tests, "test", "must be an array of tables ([[test]])");
        }
        std::set<std::string> names;
        for (std::size_t i = 0; i < list->size(); ++i) {
            // Tests keep the order they have in the file.
            result.tests.push_back(readTest(*list->get(i)->as_table(), i, names));
        }
        // The root is finished last, so an unknown top-level key is reported only after every test
        // has been read.
        r.finish();
    } catch (const Refusal& refusal) {
        error.line = refusal.line;
        error.key = refusal.key;
        error.message = refusal.message;
        return false;
    }
    // The hash is taken from the exact text given, as lowercase hex, and only once the plan has
    // read cleanly.
    result.sha256 = QCryptographicHash::hash(
                        QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())),
                        QCryptographicHash::Sha256)
                        .toHex()
                        .toStdString();
    plan = std::move(result);
    return true;
}

bool loadPlan(const std::string& fileName, Plan& plan, PlanError& error)
{
    // The file name is treated as local 8-bit text.
    QFile file(QString::fromLocal8Bit(fileName.c_str()));
    if (!file.open(QIODevice::ReadOnly)) {
        // A read failure carries no line or key, so text() gives "file: cannot read: ...".
        error = PlanError{fileName, 0, {}, "cannot read: " + file.errorString().toStdString()};
        return false;
    }
    const QByteArray bytes = file.readAll();
    return parsePlan(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                     fileName, plan, error);
}

} // namespace halvik::station
