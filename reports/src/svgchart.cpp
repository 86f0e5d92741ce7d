/*
 * Builds small SVG charts. Callers add marks (lines, points, error bars, columns and horizontal or
 * vertical rules), and each mark widens a running data range. svg() then maps that range onto a
 * fixed viewBox with padding, grid ticks, axis labels, and a legend at the top left. Marks render
 * in the order they were added, so later marks sit on top. The range only grows, so nothing added
 * earlier falls out of view. The file also provides escaped for text placed in XML or HTML, and
 * coordinate for two-decimal numbers.
 */
#include "svgchart.h"

#include <halvik/numbers.h>

#include <algorithm>
#include <cmath>

namespace halvik::reports {

namespace {

// These are the viewBox size and the margins around the plot area, in SVG user units. They leave a
// plot area of 560 by 228.
constexpr double width = 640;
constexpr double height = 300;
constexpr double left = 64;
constexpr double right = 16;
constexpr double top = 28;
constexpr double bottom = 44;

/// A tick step of 1, 2 or 5 times a power of ten giving about five ticks.
double tickStep(double span)
{
    // The span must be positive, which svg() ensures. For example, span 37 gives raw 7.4 and power
    // 1; 1, 2 and 5 all fall short, so the step is 10. Span 23 gives raw 4.6 and a step of 5.
    const double raw = span / 5.0;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0}) {
        if (m * power >= raw) {
            return m * power;
        }
    }
    return 10.0 * power;
}

std::string tickText(double value, double step)
{
    // Decimals follow the step. For step 0.05, floor(log10) is -2, so two decimals, while steps of
    // 1 or more give none. A value within a millionth of a step of zero prints as 0 so drift
    // cannot show as -0.00.
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    return fixedText(std::fabs(value) < step * 1e-6 ? 0.0 : value, decimals);
}

} // namespace

// Escapes the four characters that matter in text and in double-quoted attributes. Apostrophes
// pass through unchanged, so attribute values must use double quotes.
std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            // Control characters (a serial is bytes) have no place in XML text.
            out += static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' ? '?' : c;
        }
    }
    return out;
}

// Formats numbers for positions and sizes in the markup with two decimals.
std::string coordinate(double value)
{
    return fixedText(value, 2);
}

SvgChart::SvgChart(std::string title, std::string xLabel, std::string yLabel)
    : title_(std::move(title))
    , xLabel_(std::move(xLabel))
    , yLabel_(std::move(yLabel))
{}

// Non-finite values are ignored, so a NaN reading cannot break the scale. The first finite point
// sets all four bounds.
void SvgChart::include(double x, double y)
{
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return;
    }
    if (empty_) {
        xMin_ = xMax_ = x;
        yMin_ = yMax_ = y;
        empty_ = false;
        return;
    }
    xMin_ = std::min(xMin_, x);
    xMax_ = std::max(xMax_, x);
    yMin_ = std::min(yMin_, y);
    yMax_ = std::max(yMax_, y);
}

// w is the stroke width, kept in the mark's size field.
void SvgChart::line(const std::vector<std::pair<double, double>>& points, const std::string& colour,
                    double w, bool dashed)
{
    for (const auto& [x, y] : points) {
        include(x, y);
    }
    marks_.push_back({Mark::Line, points, colour, w, dashed, {}});
}

void SvgChart::point(double x, double y, const std::string& colour, double radius)
{
    include(x, y);
    marks_.push_back({Mark::Point, {{x, y}}, colour, radius, false, {}});
}

void SvgChart::errorBar(double x, double low, double high, const std::string& colour)
{
    include(x, low);
    include(x, high);
    marks_.push_back({Mark::Bar, {{x, low}, {x, high}}, colour, 1.5, false, {}});
}

// Widens only the y range: it includes the current left edge, or x 0 on an empty chart. The line
// itself always spans the full plot width.
void SvgChart::horizontal(double y, const std::string& colour, const std::string& label)
{
    if (!empty_) {
        include(xMin_, y);
    } else {
        include(0, y);
    }
    marks_.push_back({Mark::Horizontal, {{0, y}}, colour, 1.0, true, label});
}

// Widens only the x range, using the current bottom, or y 0 on an empty chart. The line always
// spans the full plot height.
void SvgChart::vertical(double x, const std::string& colour, const std::string& label)
{
    include(x, empty_ ? 0.0 : yMin_);
    marks_.push_back({Mark::Vertical, {{x, 0}}, colour, 1.0, true, label});
}

// Including y 0 makes every column rise from a baseline that stays in view.
void SvgChart::column(double x0, double x1, double y, const std::string& colour)
{
    include(x0, 0.0);
    include(x1, y);
    marks_.push_back({Mark::Column, {{x0, 0.0}, {x1, y}}, colour, 1.0, false, {}});
}

void SvgChart::legend(const std::string& text, const std::string& colour)
{
    legend_.emplace_back(text, colour);
}

std::string SvgChart::svg() const
{
    double x0 = xMin_, x1 = xMax_, y0 = yMin_, y1 = yMax_;
    // A zero-width x range is widened by 1 each way, so all x at 5 gives 4 to 6. A flat y range
    // grows each way by 10% of its magnitude, at least 0.001.
    if (x1 - x0 <= 0) {
        x0 -= 1;
        x1 += 1;
    }
    if (y1 - y0 <= 0) {
        y0 -= std::max(1e-3, std::fabs(y0) * 0.1);
        y1 += std::max(1e-3, std::fabs(y1) * 0.1);
    }
    // 8% padding at the top and bottom keeps marks off the frame.
    const double yPad = (y1 - y0) * 0.08;
    y0 -= yPad;
    y1 += yPad;
    const double plotW = width - left - right;
    const double plotH = height - top - bottom;
    const auto px = [&](double x) { return left + (x - x0) / (x1 - x0) * plotW; };
    // SVG y grows downward, so y1 maps to top and y0 to top plus plotH.
    const auto py = [&](double y) { return top + (y1 - y) / (y1 - y0) * plotH; };

    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + coordinate(width) +
                    " " + coordinate(height) + "\" role=\"img\" aria-label=\"" + escaped(title_) +
                    "\" class=\"chart\">\n";
    s += "<rect x=\"" + coordinate(left) + "\" y=\"" + coordinate(top) + "\" width=\"" +
         coordinate(plotW) + "\" height=\"" + coordinate(plotH) +
         "\" fill=\"#ffffff\" stroke=\"#888888\"/>\n";
    s += "<text x=\"" + coordinate(left) + "\" y=\"18\" class=\"title\">" + escaped(title_) +
         "</text>\n";
    const double xs = tickStep(x1 - x0);
    // Ticks start at the first multiple of the step that is not below x0. The small tolerance
    // keeps a tick that lands on x1 despite rounding.
    for (double t = std::ceil(x0 / xs) * xs; t <= x1 + xs * 1e-9; t += xs) {
        s += "<line x1=\"" + coordinate(px(t)) + "\" y1=\"" + coordinate(top + plotH) + "\" x2=\"" +
             coordinate(px(t)) + "\" y2=\"" + coordinate(top) +
             "\" stroke=\"#eeeeee\"/>\n<text x=\"" + coordinate(px(t)) + "\" y=\"" +
             coordinate(top + plotH + 14) + "\" text-anchor=\"middle\">" + tickText(t, xs) +
             "</text>\n";
    }
    const double ys = tickStep(y1 - y0);
    for (double t = std::ceil(y0 / ys) * ys; t <= y1 + ys * 1e-9; t += ys) {
        s += "<line x1=\"" + coordinate(left) + "\" y1=\"" + coordinate(py(t)) + "\" x2=\"" +
             coordinate(left + plotW) + "\" y2=\"" + coordinate(py(t)) +
             "\" stroke=\"#eeeeee\"/>\n<text x=\"" + coordinate(left - 4) + "\" y=\"" +
             coordinate(py(t) + 4) + "\" text-anchor=\"end\">" + tickText(t, ys) + "</text>\n";
    }
    s += "<text x=\"" + coordinate(left + plotW / 2) + "\" y=\"" + coordinate(height - 6) +
         "\" text-anchor=\"middle\">" + escaped(xLabel_) + "</text>\n";
    s += "<text transform=\"translate(14 " + coordinate(top + plotH / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">" + escaped(yLabel_) + "</text>\n";

    for (const Mark& m : marks_) {
        const std::string colour = escaped(m.colour);
        switch (m.kind) {
        case Mark::Line: {
            std::string points;
            for (const auto& [x, y] : m.points) {
                points += (points.empty() ? "" : " ") + coordinate(px(x)) + "," + coordinate(py(y));
            }
            s += "<polyline fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" +
                 coordinate(m.size) + "\"" + (m.dashed ? " stroke-dasharray=\"4 3\"" : "") +
                 " points=\"" + points + "\"/>\n";
            break;
        }
        case Mark::Point:
            s += "<circle cx=\"" + coordinate(px(m.points[0].first)) + "\" cy=\"" +
                 coordinate(py(m.points[0].second)) + "\" r=\"" + coordinate(m.size) +
                 "\" fill=\"" + colour + "\"/>\n";
            break;
        case Mark::Bar: {
            const std::string x = coordinate(px(m.points[0].first));
            const std::string a = coordinate(py(m.points[0].second));
            const std::string b = coordinate(py(m.points[1].second));
            s += "<path d=\"M" + x + " " + a + "V" + b + "M" +
                 coordinate(px(m.points[0].first) - 4) + " " + a + "h8M" +
                 coordinate(px(m.points[0].first) - 4) + " " + b + "h8\" stroke=\"" + colour +
                 "\" stroke-width=\"1.5\" fill=\"none\"/>\n";
            break;
        }
        case Mark::Vertical: {
            const std::string x = coordinate(px(m.points[0].first));
            s += "<line x1=\"" + x + "\" y1=\"" + coordinate(top) + "\" x2=\"" + x + "\" y2=\"" +
                 coordinate(top + plotH) + "\" stroke=\"" + colour +
                 "\" stroke-width=\"1.5\" stroke-dasharray=\"6 3\"/>\n<text x=\"" + x + "\" y=\"" +
                 coordinate(top - 3) + "\" text-anchor=\"middle\" fill=\"" + colour + "\">" +
                 escaped(m.label) + "</text>\n";
            break;
        }
        case Mark::Column: {
            const double a = px(m.points[0].first);
            const double b = px(m.points[1].first);
            const double y = py(m.points[1].second);
            // Each column is one unit narrower than its bin to leave a gap, but never below 0.5.
            // Its height runs down to py(0) and is clamped at 0 when y is below zero.
            s += "<rect x=\"" + coordinate(a) + "\" y=\"" + coordinate(y) + "\" width=\"" +
                 coordinate(std::max(0.5, b - a - 1)) + "\" height=\"" +
                 coordinate(std::max(0.0, py(0.0) - y)) + "\" fill=\"" + colour + "\"/>\n";
            break;
        }
        case Mark::Horizontal: {
            const std::string y = coordinate(py(m.points[0].second));
            s += "<line x1=\"" + coordinate(left) + "\" y1=\"" + y + "\" x2=\"" +
                 coordinate(left + plotW) + "\" y2=\"" + y + "\" stroke=\"" + colour +
                 "\" stroke-dasharray=\"6 3\"/>\n<text x=\"" + coordinate(left + plotW - 4) +
                 "\" y=\"" + coordinate(py(m.points[0].second) - 3) +
                 "\" text-anchor=\"end\" fill=\"" + colour + "\">" + escaped(m.label) + "</text>\n";
            break;
        }
        }
    }
    // Legend entries stack 15 units apart from the top-left corner of the plot, in the order
    // added.
    double ly = top + 14;
    for (const auto& [text, colour] : legend_) {
        s += "<rect x=\"" + coordinate(left + 8) + "\" y=\"" + coordinate(ly - 8) +
             "\" width=\"10\" height=\"10\" fill=\"" + escaped(colour) + "\"/>\n<text x=\"" +
             coordinate(left + 22) + "\" y=\"" + coordinate(ly + 1) + "\">" + escaped(text) +
             "</text>\n";
        ly += 15;
    }
    return s + "</svg>\n";
}

} // namespace halvik::reports
