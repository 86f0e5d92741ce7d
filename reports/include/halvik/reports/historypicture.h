#pragma once

#include <halvik/records/record.h>

#include <optional>
#include <string>

namespace halvik::reports {

/// Cpk of a figure against its limits: the distance from the mean to the nearer limit in units of
/// 3 standard deviations (one-sided with one limit); nothing without limits or spread.
std::optional<double> cpk(const records::FigureStatistics& statistics);

/// The histogram of a figure across runs with its limits (and marginal band) drawn, as an SVG
/// document.
std::string histogramSvg(const records::FigureStatistics& statistics, const std::string& title);

} // namespace halvik::reports
