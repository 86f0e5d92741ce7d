/*
 * Turns a pattern description (grid, repeat or steps) into path text, one row per point. Each row
 * holds azimuth and elevation followed by the optional speed and dwell columns, every number
 * rounded to hundredths. makePathText builds the point list for the chosen pattern and repeats the
 * last point once. It then checks each point against the range the wire carries while writing its
 * row. A failure leaves a message in error and returns false. text is cleared only once the
 * options are accepted; a point out of range stops the loop with text holding the rows before it.
 */
#include <halvik/numbers.h>
#include <halvik/paths/pathdata.h>
#include <halvik/vantorctl/pathpatterns.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace halvik::vantorctl {

namespace {

// What the wire carries (see the command line's limits) and a size no path needs to pass.
constexpr double minAzimuth = 0.0;
constexpr double maxAzimuth = 655.35;
constexpr double minElevation = -327.68;
constexpr double maxElevation = 327.67;
// Caps the length of each range, the product of a grid and the row estimate for repeat.
constexpr std::size_t maxRows = 100000;

struct Point
{
    double azimuth;
    double elevation;
};

// value is left unchanged when the text is not a number.
bool parseDouble(const std::string& text, double& value)
{
    const std::optional<double> parsed = parseNumber(text);
    if (parsed) {
        value = *parsed;
    }
    return parsed.has_value();
}

// Always returns at least one part: "" gives one empty part, and "a,,b" gives "a", "", "b". On the
// last piece found is npos, and substr clamps the length to the rest of the text.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto found = text.find(separator, start);
        parts.push_back(text.substr(start, found - start));
        if (found == std::string::npos) {
            return parts;
        }
        start = found + 1;
    }
}

// Needs exactly two numbers: "1,2,3" and "5" both fail. point may be partly written when parsing
// fails.
bool parsePoint(const std::string& text, Point& point)
{
    const auto parts = split(text, ',');
    return parts.size() == 2 && parseDouble(parts[0], point.azimuth) &&
           parseDouble(parts[1], point.elevation);
}

/// FROM:TO:STEP as the list of values, FROM + i * STEP up to TO.
bool parseRange(const std::string& text, std::vector<double>& values)
{
    const auto parts = split(text, ':');
    double from = 0.0;
    double to = 0.0;
    double step = 0.0;
    // A step of zero or below, or TO below FROM, is refused. FROM equal to TO gives a single
    // value.
    if (parts.size() != 3 || !parseDouble(parts[0], from) || !parseDouble(parts[1], to) ||
        !parseDouble(parts[2], step) || step <= 0.0 || to < from) {
        return false;
    }
    // The 1e-9 slack keeps an exact end from being lost to rounding. For 0:0.3:0.1 the quotient is
    // 2.9999999999999996, which would floor to 2 and give 3 values; with the slack it gives 4: 0,
    // 0.1, 0.2 and 0.3.
    const double count = std::floor((to - from) / step + 1e-9) + 1.0;
    // Checked before the loop, so a huge range is refused without filling memory.
    if (count > static_cast<double>(maxRows)) {
        return false;
    }
    for (int i = 0; i < static_cast<int>(count); ++i) {
        // Each value is computed as FROM + i * STEP rather than summed, so error does not build
        // up. For example, 0.30000000000000004 at i = 3 prints as 0.3 through number().
        values.push_back(from + i * step);
    }
    return true;
}

// std::round rounds halves away from zero, so 0.125 becomes 12.5, then 13, then 0.13, before
// paths::formatNumber formats it.
std::string number(double value)
{
    // Rounded to the wire's hundredths, so that FROM + i * STEP prints as the user meant it.
    return paths::formatNumber(std::round(value * 100.0) / 100.0).toStdString();
}

} // namespace

bool makePathText(const PatternOptions& o, std::string& text, std::string& error)
{
    std::vector<Point> points;
    // Grid lines alternate direction: even elevation lines take the azimuths ascending and odd
    // lines descending, so the device never sweeps back across a whole line. For example, az 0:2:1
    // and el 0:1:1 give (0,0), (1,0), (2,0), (2,1), (1,1), (0,1).
    if (o.pattern == "grid") {
        std::vector<double> azimuths;
        std::vector<double> elevations;
        if (!parseRange(o.azimuthRange, azimuths) || !parseRange(o.elevationRange, elevations)) {
            error = "grid needs --az FROM:TO:STEP and --el FROM:TO:STEP with FROM <= TO, a step "
                    "above 0 and at most " +
                    std::to_string(maxRows) + " rows";
            return false;
        }
        // Checked apart from the ranges, because each range alone may be within maxRows while
        // their product is not.
        if (azimuths.size() * elevations.size() > maxRows) {
            error = "grid: more than " + std::to_string(maxRows) + " rows";
            return false;
        }
        for (std::size_t line = 0; line < elevations.size(); ++line) {
            for (std::size_t i = 0; i < azimuths.size(); ++i) {
                const std::size_t column = line % 2 == 0 ? i : azimuths.size() - 1 - i;
                points.push_back({azimuths[column], elevations[line]});
            }
        }
    } else if (o.pattern == "repeat") {
        std::vector<Point> targets;
        // An empty --targets splits into one empty part, which fails parsePoint, so at least one
        // target is needed; a trailing ";" fails the same way.
        for (const std::string& part : split(o.targets, ';')) {
            Point p{};
            if (!parsePoint(part, p)) {
                error = "repeat needs --targets AZ,EL;AZ,EL;... with a decimal point, not \"" +
                        o.targets + "\"";
                return false;
            }
            targets.push_back(p);
        }
        // Counts 4 rows per target per pass, the most the bidirectional form pushes. The cast to
        // size_t comes before the multiplication.
        if (static_cast<std::size_t>(o.passes) * targets.size() * 4 > maxRows) {
            error = "repeat: more than " + std::to_string(maxRows) + " rows";
            return false;
        }
        // Each axis first overshoots on the side away from the previous point, so that its four
        // moves (out, back, through, back) go twice each way whatever came before: backlash
        // then weighs equally on both sides of the bias.
        std::optional<Point> previous;
        for (int pass = 0; pass < o.passes; ++pass) {
            for (const Point& t : targets) {
                if (o.bidirectional) {
                    // The sign is +1 when there is no previous point or the previous one is not
                    // beyond the target on that axis. With previous az 10 and target 5, az is -1,
                    // so the rows go to 5 - overshoot, 5, 5 + overshoot and 5.
                    const double az = previous && previous->azimuth > t.azimuth ? -1.0 : 1.0;
                    const double el = previous && previous->elevation > t.elevation ? -1.0 : 1.0;
                    points.push_back(
                        {t.azimuth + az * o.overshoot, t.elevation + el * o.overshoot});
                    points.push_back(t);
                    points.push_back(
                        {t.azimuth - az * o.overshoot, t.elevation - el * o.overshoot});
                }
                points.push_back(t);
                // Updated in both modes and carried across passes, so the first target of a pass
                // is compared with the last target of the pass before it.
                previous = t;
            }
        }
    } else if (o.pattern == "steps") {
        Point c{};
        std::vector<double> sizes;
        for (const std::string& part : split(o.sizes, ',')) {
            double s = 0.0;
            // Any bad or non-positive size empties the list, so the single check below reports a
            // bad center and bad sizes with the same message.
            if (!parseDouble(part, s) || s <= 0.0) {
                sizes.clear();
                break;
            }
            sizes.push_back(s);
        }
        if (!parsePoint(o.center, c) || sizes.empty()) {
            error = "steps needs --center AZ,EL and --sizes S1,S2,... (each above 0)";
            return false;
        }
        // For each size the path leaves from the center and returns to it four times (+az, -az,
        // +el, -el), then ends at the center. Sizes 1,2 give 17 points before the repeat of the
        // last one.
        for (const double s : sizes) {
            for (const Point& away :
                 {Point{c.azimuth + s, c.elevation}, Point{c.azimuth - s, c.elevation},
                  Point{c.azimuth, c.elevation + s}, Point{c.azimuth, c.elevation - s}}) {
                points.push_back(c);
                points.push_back(away);
            }
        }
        points.push_back(c);
    } else {
        error = "PATTERN must be grid, repeat or steps, not \"" + o.pattern + "\"";
        return false;
    }
    // A run reads the last row's position at once after its command; holding the last point
    // one row longer makes that reading a settled one like the others.
    points.push_back(points.back());
    // The columns are positional: dwell is the column after speed, so it cannot stand alone.
    if (o.dwellMs && !o.speed) {
        error = "--dwell needs --speed: the dwell time is the column after the speed";
        return false;
    }

    std::string columns;
    // Built once and appended to every row.
    if (o.speed) {
        columns += "," + number(*o.speed);
    }
    if (o.dwellMs) {
        columns += "," + number(*o.dwellMs);
    }
    text.clear();
    for (const Point& p : points) {
        // A single point out of range refuses the whole pattern, naming the first such point.
        if (p.azimuth < minAzimuth - 1e-9 || p.azimuth > maxAzimuth + 1e-9 ||
            p.elevation < minElevation - 1e-9 || p.elevation > maxElevation + 1e-9) {
            error = "the pattern reaches az " + number(p.azimuth) + ", el " + number(p.elevation) +
                    ", beyond what a device takes (az 0 to 655.35, el -327.68 to 327.67)";
            return false;
        }
        text += number(p.azimuth) + "," + number(p.elevation) + columns + "\n";
    }
    return true;
}

} // namespace halvik::vantorctl
