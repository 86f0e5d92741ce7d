#pragma once

#include <string>
#include <utility>
#include <vector>

namespace halvik::reports {

/// A chart drawn as inline SVG text: axes with ticks, lines, points, error bars and bands in data
/// coordinates. Numbers are written without the locale; text is escaped.
class SvgChart
{
public:
    SvgChart(std::string title, std::string xLabel, std::string yLabel);

    /// Widens the ranges to hold the point.
    void include(double x, double y);
    void line(const std::vector<std::pair<double, double>>& points, const std::string& colour,
              double width = 1.5, bool dashed = false);
    void point(double x, double y, const std::string& colour, double radius = 3.0);
    /// A vertical bar from low to high at x, with caps.
    void errorBar(double x, double low, double high, const std::string& colour);
    /// A horizontal line across the chart, labelled at its right end.
    void horizontal(double y, const std::string& colour, const std::string& label);
    /// A vertical line across the chart, labelled at its top.
    void vertical(double x, const std::string& colour, const std::string& label);
    /// A filled column from 0 to y over [x0, x1] (a histogram's bin).
    void column(double x0, double x1, double y, const std::string& colour);
    /// A legend entry, top right.
    void legend(const std::string& text, const std::string& colour);

    /// The <svg> element, width 100 % of its container.
    std::string svg() const;

private:
    struct Mark
    {
        enum Kind
        {
            Line,
            Point,
            Bar,
            Horizontal,
            Vertical,
            Column
        } kind;
        std::vector<std::pair<double, double>> points;
        std::string colour;
        double size;
        bool dashed;
        std::string label;
    };

    std::string title_;
    std::string xLabel_;
    std::string yLabel_;
    bool empty_ = true;
    double xMin_ = 0, xMax_ = 1, yMin_ = 0, yMax_ = 1;
    std::vector<Mark> marks_;
    std::vector<std::pair<std::string, std::string>> legend_;
};

/// Text for HTML and SVG: & < > " escaped.
std::string escaped(const std::string& text);
/// A number for an SVG attribute: fixed, 2 decimals, no locale.
std::string coordinate(double value);

} // namespace halvik::reports
