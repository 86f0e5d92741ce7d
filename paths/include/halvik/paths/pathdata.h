#pragma once

#include <halvik/numbers.h>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>
#include <optional>
#include <string>
#include <vector>

class QIODevice;

namespace halvik::paths {

/// Columns of the path table, in order.
enum PathColumn : int
{
    SetPointAz = 0,
    SetPointEl = 1,
    SetPointSpeed = 2,
    SetDwellTime = 3,
    ActualAz = 4,
    ActualEl = 5,
    PathColumnCount = 6
};

/// One cell of the path table. A cell without an item differs from an item with empty text:
/// execution falls back to the spin boxes only for a missing item.
struct PathCell
{
    /// The table has an item in this cell.
    bool present = false;
    /// The item's text; empty when there is no item.
    QString text;
    /// The path file's text where it was not a number: the cell shows 0, as loading has always
    /// written it, but that 0 was never typed, so no run sends it.
    std::optional<QString> fileText;
};

/// One row of the path table, independent of any widget.
struct PathRow
{
    std::array<PathCell, PathColumnCount> cells;

    /// True when the cell has an item.
    bool has(int column) const { return cells[column].present; }
    /// The cell's number: nothing when there is no item or its text is not a finite number.
    std::optional<double> number(int column) const;
    /// The cell's number when it also fits the column's field (columnRange); nothing otherwise.
    std::optional<double> usable(int column) const;
    /// Why the cell's value cannot be sent or counted ("azimuth 700 is outside 0 to 655.35",
    /// "speed \"12,5\" is not a number"); empty when usable() has it.
    std::string problem(int column) const;
    /// The cell's text as a base-10 int; 0 when there is no item or the text does not convert.
    int integer(int column) const;
    /// Gives the cell an item with this text.
    void set(int column, const QString& text);
};

/// The field a column's numbers must fit to be sent or counted: azimuth for SetPointAz and
/// ActualAz, elevation for SetPointEl and ActualEl, speed for SetPointSpeed.
NumberRange columnRange(int column);

/// "SetPointAz", "SetPointEl", "SetPointSpeed", "SetDwellTime(ms)", "ActualAz", "ActualEl".
QStringList pathHeaderLabels();

/// A number as the table and the results file write it: 'g' format, 6 significant digits.
QString formatNumber(double value);

/// What a cell typed by hand stores: the number in the C form the files use (a decimal comma
/// becomes a point), a whole number of milliseconds in the dwell column; nothing for text that
/// is not such a number.
std::optional<QString> typedCellText(const QString& typed, int column);

/// One line of a path file, line end removed: azimuth, elevation, speed, dwell time separated by
/// commas; an angle or speed that is not a number reads as 0 and keeps its text in fileText.
/// Returns nothing for a line of fewer than two fields; a line of two or three fields leaves the
/// missing speed and dwell cells without items; fields after the fourth are ignored.
std::optional<PathRow> parsePathLine(const QString& line);

/// Reads every row of a path file (text, line by line). False, with the reason in errorText,
/// when the file cannot be opened or is not text (holds a zero character); rows is then
/// unchanged. lineNumbers, when given, gets the file's line number (from 1) of each row added.
bool readPathFile(const QString& fileName, std::vector<PathRow>& rows, QString* errorText = nullptr,
                  std::vector<int>* lineNumbers = nullptr);
/// The same from a device open for reading (a QBuffer over the file's bytes, say), from where it
/// stands to its end; lines end as in a file opened in text mode, whatever the device's mode.
bool readPathFile(QIODevice& device, std::vector<PathRow>& rows, QString* errorText = nullptr,
                  std::vector<int>* lineNumbers = nullptr);

/// "a<acceleration>_s<speed>_d<delay>ms.csv", each number in 'g' format with 6 digits.
QString resultsFileName(double acceleration, double speed, double delay);

/// One field of the results file: the text in double quotes, inner double quotes doubled.
QString resultsField(const QString& text);
/// The results file's first line, without line end.
QString resultsHeaderLine();
/// The results file's line for one row, without line end; cells without items give "".
QString resultsLine(const PathRow& row);

/// Summed pointing errors of a path.
struct ErrorTotals
{
    /// Sum of | |ActualAz| - |SetPointAz| | over the rows whose two cells are usable.
    double azimuth = 0.0;
    /// Sum of | |ActualEl| - |SetPointEl| | over the rows whose two cells are usable.
    double elevation = 0.0;

    /// azimuth + elevation.
    double sum() const { return azimuth + elevation; }
};

/// Error totals of the rows; a row adds a term only when the target and the actual cell of that
/// axis are both usable, so rows that were never executed, or that hold what no device could
/// have been sent or report (inf, nan, 1e300), do not count and the totals stay finite.
ErrorTotals errorTotals(const std::vector<PathRow>& rows);

/// One row's term of an axis's total: | |actual| - |target| |, or 0 when either is missing.
double errorTerm(std::optional<double> target, std::optional<double> actual);

/// Writes the results file (text mode, header line, one line per row), replacing any file of
/// that name. False, with the reason in errorText, when it cannot be created or written.
bool writeResultsFile(const QString& fileName, const std::vector<PathRow>& rows,
                      QString* errorText = nullptr);

} // namespace halvik::paths
