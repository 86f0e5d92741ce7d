#include <halvik/dynamics/trace.h>
#include <halvik/numbers.h>

#include <cmath>
#include <fstream>

namespace halvik::dynamics {

const char* const traceHeader = "time_ms,azimuth,elevation,target_azimuth,target_elevation";

const char* axisName(Axis axis)
{
    return axis == Axis::Azimuth ? "az" : "el";
}

namespace {

/// The comment line that carries the run's tolerance, right after the header.
const std::string toleranceComment = "# tolerance_deg=";

/// The whole multiple of 360 that brings value nearest to reference.
double nearestTurn(double value, double reference)
{
    return value + 360.0 * std::round((reference - value) / 360.0);
}

/// The first line of a file, without a UTF-8 byte-order mark (a spreadsheet saves "CSV UTF-8"
/// with one) and without the CR of a CRLF line end.
std::string headerLine(std::istream& in)
{
    std::string line;
    std::getline(in, line);
    if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        line.erase(0, 3);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

} // namespace

bool writeTraceFile(const std::filesystem::path& fileName, const Trace& trace, std::string* error,
                    const TraceInfo& info)
{
    // A path holds the name as the system does (wide characters on Windows), so a folder such as
    // C:\Users\José opens as it is named.
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    if (!file) {
        if (error) {
            *error = "cannot open it for writing";
        }
        return false;
    }
    std::string text = std::string(traceHeader) + "\n";
    if (info.toleranceDeg) {
        text += toleranceComment + numberText(*info.toleranceDeg) + "\n";
    }
    for (const TraceSample& s : trace) {
        text += numberText(s.timeMs) + ',' + numberText(s.azimuth) + ',' + numberText(s.elevation) +
                ',' + numberText(s.targetAzimuth) + ',' + numberText(s.targetElevation) + '\n';
        if (text.size() > (1 << 16)) {
            file.write(text.data(), static_cast<std::streamsize>(text.size()));
            text.clear();
        }
    }
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Written data is only known to be on disk once the close succeeded.
    file.close();
    const bool written = !file.fail();
    if (!written && error) {
        *error = "writing it failed";
    }
    return written;
}

bool readTraceFile(const std::filesystem::path& fileName, Trace& trace, std::string* error,
                   TraceInfo* info)
{
    std::ifstream in(fileName, std::ios::binary);
    const auto fail = [&](const std::string& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    if (!in) {
        return fail("cannot open it");
    }
    std::string line = headerLine(in);
    if (line != traceHeader) {
        return fail(std::string("not a trace file: the first line is not \"") + traceHeader + "\"");
    }
    trace.clear();
    if (info) {
        *info = TraceInfo{};
    }
    int lineNumber = 1;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        if (line.front() == '#') {
            if (info && line.compare(0, toleranceComment.size(), toleranceComment) == 0) {
                const auto tolerance =
                    parseNumber(std::string_view(line).substr(toleranceComment.size()));
                if (tolerance && *tolerance > 0.0) {
                    info->toleranceDeg = *tolerance;
                }
            }
            continue;
        }
        double values[5];
        std::size_t begin = 0;
        int count = 0;
        for (; count < 5 && begin <= line.size(); ++count) {
            const std::size_t comma = line.find(',', begin);
            const std::size_t end = comma == std::string::npos ? line.size() : comma;
            const std::optional<double> value =
                parseNumber(std::string_view(line).substr(begin, end - begin));
            if (!value) {
                break;
            }
            values[count] = *value;
            begin = end + 1;
        }
        if (count != 5 || begin <= line.size()) {
            return fail("line " + std::to_string(lineNumber) + " is not five numbers");
        }
        if (!trace.empty() && values[0] < trace.back().timeMs) {
            return fail("line " + std::to_string(lineNumber) + " goes back in time");
        }
        trace.push_back({values[0], values[1], values[2], values[3], values[4]});
    }
    return true;
}

bool looksLikeTraceFile(const std::filesystem::path& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    return headerLine(in) == traceHeader;
}

double continuousAngle(Axis axis, double value, double reference)
{
    return axis == Axis::Azimuth ? nearestTurn(value, reference) : value;
}

std::vector<double> continuousAngles(const Trace& trace, Axis axis, double start)
{
    std::vector<double> angles;
    angles.reserve(trace.size());
    double previous = start;
    for (const TraceSample& s : trace) {
        previous = continuousAngle(axis, s.angle(axis), previous);
        angles.push_back(previous);
    }
    return angles;
}

} // namespace halvik::dynamics
