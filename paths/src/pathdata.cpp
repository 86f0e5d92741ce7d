/*
 * Path table rows held apart from any widget, with their file reading, results writing and error
 * sums. A path file flows device, then TextMode, then QTextStream lines, then parsePathLine, then
 * rows; results go rows, then quoted fields, then a text file. usable() decides what is sent or
 * summed: the cell must be present, must not come from unparsable file text, must parse as a
 * finite number and must lie inside columnRange.
 */
#include <halvik/paths/pathdata.h>
#include <halvik/paths/textmode.h>

#include <QtCore/QFile>
#include <QtCore/QTextStream>

#include <cmath>

namespace halvik::paths {

std::optional<double> PathRow::number(int column) const
{
    // A missing item gives nothing here, as does an item whose text is empty; problem() tells the
    // two apart.
    if (!cells[column].present) {
        return std::nullopt;
    }
    return parseNumber(cells[column].text.toStdString());
}

std::optional<double> PathRow::usable(int column) const
{
    // Checked before the number because loading wrote "0" into such a cell, which would parse and
    // fit every range; without this a 0 nobody typed would be sent.
    if (cells[column].fileText) {
        return std::nullopt;
    }
    const std::optional<double> value = number(column);
    if (!value || !columnRange(column).contains(*value)) {
        return std::nullopt;
    }
    return value;
}

std::string PathRow::problem(int column) const
{
    // Indexed by PathColumn, so column must be 0 to 5.
    static const char* const names[PathColumnCount] = {
        "azimuth", "elevation", "speed", "dwell time", "actual azimuth", "actual elevation"};
    const char* name = names[column];
    if (!cells[column].present) {
        return std::string(name) + " is missing";
    }
    if (cells[column].fileText) {
        return std::string(name) + " \"" + cells[column].fileText->toStdString() +
               "\" in the path file is not a number";
    }
    const std::optional<double> value = number(column);
    if (!value) {
        return std::string(name) + " \"" + cells[column].text.toStdString() + "\" is not a number";
    }
    // Reached only for a present, parsed cell; in range, rangeProblem gives the empty string.
    return rangeProblem(name, *value, columnRange(column));
}

int PathRow::integer(int column) const
{
    // Anything that is not a plain integer gives 0: "12.5" and "1.5e+06" both do.
    return cells[column].present ? cells[column].text.toInt(nullptr, 10) : 0;
}

void PathRow::set(int column, const QString& text)
{
    cells[column].present = true;
    cells[column].text = text;
}

NumberRange columnRange(int column)
{
    switch (column) {
    case SetPointAz:
    case ActualAz:
        return azimuthField;
    case SetPointEl:
    case ActualEl:
        return elevationField;
    case SetPointSpeed:
        return speedField;
    default:
        // The dwell column, and any other index: 0 to 3600000 ms.
        return {0.0, 3600000.0};
    }
}

QStringList pathHeaderLabels()
{
    return {QStringLiteral("SetPointAz"),    QStringLiteral("SetPointEl"),
            QStringLiteral("SetPointSpeed"), QStringLiteral("SetDwellTime(ms)"),
            QStringLiteral("ActualAz"),      QStringLiteral("ActualEl")};
}

QString formatNumber(double value)
{
    // 123.456789 becomes "123.457" and 1500000 becomes "1.5e+06".
    return QString::number(value, 'g', 6);
}

std::optional<QString> typedCellText(const QString& typed, int column)
{
    const QString text = typed.trimmed();
    if (column == SetDwellTime) {
        // Execution reads the dwell as a base-10 integer: anything else would wait 0 ms.
        bool ok = false;
        const int ms = text.toInt(&ok, 10);
        // "  250 " is stored as "250"; "-5", "1,5" and "2.5" are refused.
        return ok && ms >= 0 ? std::optional<QString>(text) : std::nullopt;
    }
    if (!parseTypedNumber(text.toStdString())) {
        return std::nullopt;
    }
    // The stored text keeps its written form with the comma swapped: "12,5" becomes "12.5", "1e2"
    // stays "1e2".
    QString stored = text;
    stored.replace(QLatin1Char(','), QLatin1Char('.'));
    return stored;
}

std::optional<PathRow> parsePathLine(const QString& line)
{
    // No quoting and no trimming: a quoted field keeps its quotes and so reads as 0.
    // Views into the line: a copy of every field would cost more than reading it.
    const QList<QStringView> parts = QStringView(line).split(u',', Qt::KeepEmptyParts);
    // A line without a comma, an empty one included, gives one part and no row; "10," gives two
    // parts, the second empty.
    if (parts.size() < 2) {
        return std::nullopt;
    }
    PathRow row;
    const auto number = [&](int column) {
        bool ok = false;
        row.set(column, formatNumber(parts[column].toDouble(&ok)));
        if (!ok) {
            row.cells[column].fileText = parts[column].toString();
        }
    };
    number(SetPointAz);
    number(SetPointEl);
    if (parts.size() > 2) {
        number(SetPointSpeed);
    }
    if (parts.size() > 3) {
        // Written in 'g' form like every number cell, so a dwell of 1500000 becomes 1.5e+06 and
        // then reads as 0 when the row runs.
        row.set(SetDwellTime, formatNumber(static_cast<double>(parts[3].toInt(nullptr, 10))));
    }
    return row;
}

bool readPathFile(const QString& fileName, std::vector<PathRow>& rows, QString* errorText,
                  std::vector<int>* lineNumbers)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (errorText) {
            *errorText = file.errorString();
        }
        return false;
    }
    return readPathFile(file, rows, errorText, lineNumbers);
}

bool readPathFile(QIODevice& device, std::vector<PathRow>& rows, QString* errorText,
                  std::vector<int>* lineNumbers)
{
    // TextMode gives the device its own mode back on every return, the failing ones included.
    const TextMode textMode(device);
    QTextStream stream(&device);
    QString line;
    // Only what this call adds is dropped on failure, so rows and line numbers already present
    // stay.
    const std::size_t before = rows.size();
    const std::size_t numbersBefore = lineNumbers ? lineNumbers->size() : 0;
    // number counts every line read, skipped ones too, so each recorded number points at the
    // file's own line.
    for (int number = 1; stream.readLineInto(&line); ++number) {
        // No text file holds a zero character: this is a binary file chosen by mistake, and its
        // lines would only add rows of zeros to the path.
        if (line.contains(QChar(u'\0'))) {
            rows.resize(before);
            if (lineNumbers) {
                lineNumbers->resize(numbersBefore);
            }
            if (errorText) {
                *errorText = QStringLiteral("not a text file");
            }
            return false;
        }
        // Lines parsePathLine refuses are skipped without an error.
        if (auto row = parsePathLine(line)) {
            rows.push_back(std::move(*row));
            if (lineNumbers) {
                lineNumbers->push_back(number);
            }
        }
    }
    return true;
}

QString resultsFileName(double acceleration, double speed, double delay)
{
    return QStringLiteral("a") + formatNumber(acceleration) + QStringLiteral("_s") +
           formatNumber(speed) + QStringLiteral("_d") + formatNumber(delay) +
           QStringLiteral("ms.csv");
}

QString resultsField(const QString& text)
{
    QString quoted = text;
    // a"b is written as "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString resultsHeaderLine()
{
    QStringList fields;
    for (const QString& label : pathHeaderLabels()) {
        fields << resultsField(label);
    }
    return fields.join(QLatin1Char(','));
}

QString resultsLine(const PathRow& row)
{
    QStringList fields;
    for (const PathCell& cell : row.cells) {
        // A missing cell and an item with empty text both write "".
        fields << resultsField(cell.present ? cell.text : QString());
    }
    return fields.join(QLatin1Char(','));
}

ErrorTotals errorTotals(const std::vector<PathRow>& rows)
{
    ErrorTotals totals;
    for (const PathRow& row : rows) {
        totals.azimuth += errorTerm(row.usable(SetPointAz), row.usable(ActualAz));
        totals.elevation += errorTerm(row.usable(SetPointEl), row.usable(ActualEl));
    }
    return totals;
}

double errorTerm(std::optional<double> target, std::optional<double> actual)
{
    // Magnitudes are compared, so target -10 with actual 10 adds 0, and target 350 with actual 10
    // adds 340.
    return target && actual ? std::fabs(std::fabs(*actual) - std::fabs(*target)) : 0.0;
}

bool writeResultsFile(const QString& fileName, const std::vector<PathRow>& rows, QString* errorText)
{
    QFile file(fileName);
    // Truncate replaces an existing file's contents rather than appending.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (errorText) {
            *errorText = file.errorString();
        }
        return false;
    }
    QTextStream stream(&file);
    stream << resultsHeaderLine() << '\n';
    for (const PathRow& row : rows) {
        stream << resultsLine(row) << '\n';
    }
    stream.flush();
    // A full disk shows up only when the buffered data goes out.
    const bool written =
        stream.status() == QTextStream::Ok && file.flush() && file.error() == QFileDevice::NoError;
    if (!written && errorText) {
        *errorText = file.errorString();
    }
    file.close();
    return written;
}

} // namespace halvik::paths
