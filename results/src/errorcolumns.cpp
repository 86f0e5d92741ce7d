/*
 * Reduces per-row errors to one value per pixel column for an error panel. errorColumnOf maps a
 * row index to its column, axisError measures one row's error on one axis, and errorColumns keeps
 * the largest of these per column and axis. A column stays at -1 on an axis where none of its rows
 * has both cells usable.
 */
#include <halvik/results/errorcolumns.h>

#include <algorithm>
#include <cmath>

namespace halvik::results {

namespace {

int columnCount(double width)
{
    // Compared before converting: a width that is not a number, or absurdly large, has no
    // whole number of columns to convert to.
    return width > 1.0 && width < 1e6 ? static_cast<int>(std::ceil(width)) : 1;
}

} // namespace

std::optional<double> axisError(const AngleRow& row, int targetAngle, int actualAngle)
{
    const auto target = row.usable(targetAngle);
    const auto actual = row.usable(actualAngle);
    if (!target || !actual) {
        return std::nullopt;
    }
    return std::fabs(std::fabs(*actual) - std::fabs(*target));
}

int errorColumnOf(std::size_t index, std::size_t count, double width)
{
    const int columns = columnCount(width);
    const double rows = static_cast<double>(std::max<std::size_t>(count, 1));
    // Each row is placed at its centre, index + 0.5, scaled to the panel width. With 4 rows and
    // width 2.0 there are 2 columns: row 0 gives 0.5 / 4 * 2 = 0.25, so column 0, and row 3 gives
    // 1.75, so column 1. At one column every x is below 1.
    const double x = (static_cast<double>(index) + 0.5) / rows * (columns > 1 ? width : 1.0);
    return x >= columns ? columns - 1 : std::max(0, static_cast<int>(x));
}

std::vector<ErrorColumn> errorColumns(const std::vector<AngleRow>& rows, double width)
{
    std::vector<ErrorColumn> columns(static_cast<std::size_t>(columnCount(width)));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ErrorColumn& column =
            columns[static_cast<std::size_t>(errorColumnOf(i, rows.size(), width))];
        if (const auto e = axisError(rows[i], TargetAzimuth, ActualAzimuth)) {
            column.azimuth = std::max(column.azimuth, *e);
        }
        if (const auto e = axisError(rows[i], TargetElevation, ActualElevation)) {
            column.elevation = std::max(column.elevation, *e);
        }
    }
    return columns;
}

} // namespace halvik::results
