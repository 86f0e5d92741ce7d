#include <halvik/paths/textmode.h>
#include <halvik/results/resultsfile.h>
#include <halvik/results/resultsrows.h>

#include <QtCore/QBuffer>
#include <QtCore/QFile>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace halvik::results {

using namespace paths;

namespace {

constexpr int pathColumnOf[AngleColumnCount] = {SetPointAz, SetPointEl, ActualAz, ActualEl};
constexpr double notUsable = std::numeric_limits<double>::quiet_NaN();

/// Splits one line of quoted fields into their raw texts (a doubled quote left doubled: it
/// makes no number either way). False when the line is not six such fields.
bool splitRawFields(std::string_view line, std::array<std::string_view, PathColumnCount>& fields)
{
    std::size_t i = 0;
    for (int c = 0; c < PathColumnCount; ++c) {
        if (i >= line.size() || line[i] != '"') {
            return false;
        }
        const std::size_t begin = ++i;
        for (;;) {
            if (i >= line.size()) {
                return false;
            }
            if (line[i] == '"') {
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    i += 2;
                    continue;
                }
                break;
            }
            ++i;
        }
        fields[static_cast<std::size_t>(c)] = line.substr(begin, i - begin);
        ++i;
        if (c + 1 < PathColumnCount) {
            if (i >= line.size() || line[i] != ',') {
                return false;
            }
            ++i;
        }
    }
    return i == line.size();
}

enum class FastRead
{
    Done,
    /// Something only the text reader decides: another encoding or line end, a header or line
    /// that is not what the writer writes (the text reader then names the line).
    NeedsTextReader
};

FastRead readPlain(QIODevice& device, std::vector<AngleRow>& rows)
{
    static const std::string header = resultsHeaderLine().toStdString();
    std::vector<AngleRow> read;
    // Read in blocks so that memory holds one block of text, never the file.
    constexpr qint64 blockSize = 1 << 20;
    std::string buffer;
    bool headerSeen = false;
    bool atEnd = false;
    std::array<std::string_view, PathColumnCount> fields;
    while (!atEnd) {
        // No larger than what is left, give or take: a block is zeroed before it is read into,
        // which would cost a small file more than reading it.
        const qint64 want = std::clamp<qint64>(device.bytesAvailable(), 1 << 12, blockSize);
        const std::size_t kept = buffer.size();
        buffer.resize(kept + static_cast<std::size_t>(want));
        const qint64 n = device.read(buffer.data() + kept, want);
        if (n < 0) {
            return FastRead::NeedsTextReader;
        }
        buffer.resize(kept + static_cast<std::size_t>(n));
        atEnd = n == 0;
        std::size_t start = 0;
        for (;;) {
            std::size_t end = buffer.find('\n', start);
            if (end == std::string::npos) {
                if (!atEnd || start == buffer.size()) {
                    break;
                }
                end = buffer.size(); // the last line has no line end
            }
            const std::string_view line(buffer.data() + start, end - start);
            start = std::min(end + 1, buffer.size());
            for (const char ch : line) {
                if (ch == '\r' || static_cast<unsigned char>(ch) >= 0x80) {
                    return FastRead::NeedsTextReader;
                }
            }
            if (!headerSeen) {
                if (line != header) {
                    return FastRead::NeedsTextReader;
                }
                headerSeen = true;
                continue;
            }
            if (line.empty()) {
                continue;
            }
            if (!splitRawFields(line, fields)) {
                return FastRead::NeedsTextReader;
            }
            AngleRow row;
            for (int a = 0; a < AngleColumnCount; ++a) {
                const int column = pathColumnOf[a];
                const std::string_view text = fields[static_cast<std::size_t>(column)];
                row.values[static_cast<std::size_t>(a)] = notUsable;
                // The writer gives a cell without an item and one with empty text the same "".
                if (text.empty()) {
                    continue;
                }
                row.present |= static_cast<std::uint8_t>(1U << a);
                const std::optional<double> value = parseNumber(text);
                if (value && columnRange(column).contains(*value)) {
                    row.values[static_cast<std::size_t>(a)] = *value;
                }
            }
            read.push_back(row);
            if (start >= buffer.size()) {
                break;
            }
        }
        buffer.erase(0, start);
    }
    if (!headerSeen) {
        return FastRead::NeedsTextReader;
    }
    if (rows.empty()) {
        rows = std::move(read); // no second copy of a large file's rows
    } else {
        rows.insert(rows.end(), read.begin(), read.end());
    }
    return FastRead::Done;
}

} // namespace

std::optional<double> AngleRow::usable(int angle) const
{
    const double value = values[static_cast<std::size_t>(angle)];
    return std::isnan(value) ? std::nullopt : std::optional<double>(value);
}

AngleRow AngleRow::from(const PathRow& row)
{
    AngleRow angles;
    for (int a = 0; a < AngleColumnCount; ++a) {
        const int column = pathColumnOf[a];
        angles.values[static_cast<std::size_t>(a)] = row.usable(column).value_or(notUsable);
        if (row.has(column)) {
            angles.present |= static_cast<std::uint8_t>(1U << a);
        }
    }
    return angles;
}

std::vector<AngleRow> angleRows(const std::vector<PathRow>& rows)
{
    std::vector<AngleRow> angles;
    angles.reserve(rows.size());
    for (const PathRow& row : rows) {
        angles.push_back(AngleRow::from(row));
    }
    return angles;
}

bool readResultsAngles(const QString& fileName, std::vector<AngleRow>& rows, QString* errorText)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (errorText) {
            *errorText = file.errorString();
        }
        return false;
    }
    return readResultsAngles(file, rows, errorText);
}

bool readResultsAngles(QIODevice& device, std::vector<AngleRow>& rows, QString* errorText)
{
    if (device.isSequential()) {
        // The text reader starts again from the beginning when the fast one gives up, so what a
        // stream held is kept where it can be read twice.
        QBuffer copy;
        copy.setData(device.readAll());
        copy.open(QIODevice::ReadOnly);
        return readResultsAngles(copy, rows, errorText);
    }
    const qint64 start = device.pos();
    {
        const TextMode bytes(device, false);
        if (readPlain(device, rows) == FastRead::Done) {
            return true;
        }
    }
    if (!device.seek(start)) {
        if (errorText) {
            *errorText = device.errorString();
        }
        return false;
    }
    std::vector<PathRow> text;
    if (!readResultsFile(device, text, errorText)) {
        return false;
    }
    const std::vector<AngleRow> angles = angleRows(text);
    rows.insert(rows.end(), angles.begin(), angles.end());
    return true;
}

ErrorTotals errorTotals(const std::vector<AngleRow>& rows)
{
    ErrorTotals totals;
    for (const AngleRow& row : rows) {
        totals.azimuth += errorTerm(row.usable(TargetAzimuth), row.usable(ActualAzimuth));
        totals.elevation += errorTerm(row.usable(TargetElevation), row.usable(ActualElevation));
    }
    return totals;
}

} // namespace halvik::results
