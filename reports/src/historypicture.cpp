/*
 * Computes a capability index and draws one figure's histogram as a standalone SVG document. The
 * histogram has columns for the bin counts, with vertical lines over them for the limits and the
 * mean.
 */
#include "svgchart.h"

#include <halvik/reports/historypicture.h>

#include <algorithm>
#include <cmath>

namespace halvik::reports {

// Takes the distance from the mean to the nearer given limit and divides it by three standard
// deviations. For example, mean 10, max 13, min 8 and deviation 0.5 give min(3, 2) / 1.5 = 1.33.
// Returns nothing without a mean, without a positive deviation, or with neither limit set.
std::optional<double> cpk(const records::FigureStatistics& f)
{
    if (!f.mean || !f.standardDeviation || !(*f.standardDeviation > 0.0)) {
        return std::nullopt;
    }
    std::optional<double> nearest;
    if (f.limits.max) {
        nearest = *f.limits.max - *f.mean;
    }
    if (f.limits.min) {
        const double below = *f.mean - *f.limits.min;
        nearest = nearest ? std::min(*nearest, below) : below;
    }
    if (!nearest) {
        return std::nullopt;
    }
    return *nearest / (3.0 * *f.standardDeviation);
}

std::string histogramSvg(const records::FigureStatistics& f, const std::string& title)
{
    SvgChart chart(title, f.unit.empty() ? std::string("value") : "value (" + f.unit + ")", "runs");
    if (f.min && f.max && !f.histogram.empty()) {
        // The bins share min to max equally. When every value is equal, the width falls back to 1
        // so the columns still have a size.
        const double width =
            *f.max > *f.min ? (*f.max - *f.min) / static_cast<double>(f.histogram.size()) : 1.0;
        for (std::size_t i = 0; i < f.histogram.size(); ++i) {
            const double x0 = *f.min + width * static_cast<double>(i);
            chart.column(x0, x0 + width, static_cast<double>(f.histogram[i]), "#1f5fbf");
        }
    }
    const auto limit = [&](const std::optional<double>& v, const char* name, const char* colour) {
        if (v) {
            chart.vertical(*v, colour, name);
        }
    };
    limit(f.limits.min, "min", "#c0392b");
    limit(f.limits.max, "max", "#c0392b");
    limit(f.limits.marginalMin, "marginal", "#d4a017");
    limit(f.limits.marginalMax, "marginal", "#d4a017");
    if (f.mean) {
        chart.vertical(*f.mean, "#111111", "mean");
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + chart.svg();
}

} // namespace halvik::reports
