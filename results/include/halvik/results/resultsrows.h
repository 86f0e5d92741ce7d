#pragma once

#include <halvik/paths/pathdata.h>

#include <QtCore/QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class QIODevice;

namespace halvik::results {

/// The angle columns of a row, in the order AngleRow keeps them.
enum AngleColumn : int
{
    TargetAzimuth = 0,
    TargetElevation = 1,
    ActualAzimuth = 2,
    ActualElevation = 3,
    AngleColumnCount = 4
};

/// What statistics and the picture need of one row: its four angles as numbers, each only where
/// PathRow::usable has it, and which angle cells held anything. 40 bytes where a PathRow of text
/// cells takes several hundred, so that a results file of a million rows fits in memory.
struct AngleRow
{
    /// NaN where the cell is not usable (no usable value is NaN).
    std::array<double, AngleColumnCount> values{};
    /// Bit c set: the angle cell c had an item.
    std::uint8_t present = 0;

    /// The angle when the cell is usable.
    std::optional<double> usable(int angle) const;
    /// True when the cell had an item, usable or not.
    bool has(int angle) const { return (present >> angle) & 1U; }

    /// The angle cells of a table row.
    static AngleRow from(const paths::PathRow& row);
};

/// The rows' angle cells.
std::vector<AngleRow> angleRows(const std::vector<paths::PathRow>& rows);

/// Reads a results file as readResultsFile does, keeping only the angle cells: same rows, same
/// usable values, same errors. A file as Quorvel and vantorctl write it (ASCII, '\n' line ends)
/// is read in one pass over its bytes; anything else goes through readResultsFile.
bool readResultsAngles(const QString& fileName, std::vector<AngleRow>& rows,
                       QString* errorText = nullptr);
/// The same from a device open for reading (a QBuffer over the file's bytes, say), from where it
/// stands to its end, whatever the device's text mode.
bool readResultsAngles(QIODevice& device, std::vector<AngleRow>& rows,
                       QString* errorText = nullptr);

/// errorTotals of the rows these angles came from, to the last bit.
paths::ErrorTotals errorTotals(const std::vector<AngleRow>& rows);

} // namespace halvik::results
