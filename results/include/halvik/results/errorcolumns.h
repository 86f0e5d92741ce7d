#pragma once

#include <halvik/results/resultsrows.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace halvik::results {

/// The largest error on each axis of the rows that land in one pixel column; -1 where none of
/// them has an error on that axis.
struct ErrorColumn
{
    double azimuth = -1.0;
    double elevation = -1.0;
};

/// A row's error on one axis as the error totals count it, | |actual| - |target| |, when both
/// cells are usable.
std::optional<double> axisError(const AngleRow& row, int targetAngle, int actualAngle);

/// The pixel column of a panel `width` pixels wide (at least one column) that row `index` of
/// `count` lands in: rows sit on whole numbers with half a row free on each side.
int errorColumnOf(std::size_t index, std::size_t count, double width);

/// The error panel of more rows than it has pixels: per pixel column the largest error of its
/// rows on each axis, so that every peak shows. Columns: max(1, ceil(width)).
std::vector<ErrorColumn> errorColumns(const std::vector<AngleRow>& rows, double width);

} // namespace halvik::results
