#include <halvik/dynamics/trace.h>
#include <halvik/numbers.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace halvik::dynamics {

const char* const traceHeader = "time_ms,azimuth,elevation,target_azimuth,target_elevation";

const char* axisName(Axis axis)
{
    return axis == Axis::Azimuth ? "az" : "el";
}

namespace {

/// The comment line that carries the run's tolerance, right after the header.
const std::string toleranceComment = "# tolerance_deg=";

/// The line that starts at `next`, without its '\n' and a '\r' before that, and moves `next` past
/// it; false when the text has no more lines.
bool nextLine(std::string_view text, std::size_t& next, std::string_view& line)
{
    if (next >= text.size()) {
        return false;
    }
    const std::size_t end = std::min(text.find('\n', next), text.size());
    line = text.substr(next, end - next);
    next = end + 1;
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return true;
}

/// The whole multiple of 360 that brings value nearest to reference.
double nearestTurn(double value, double reference)
{
    return value + 360.0 * std::round((reference - value) / 360.0);
}

/// True when the text starts with a UTF-8 byte-order mark.
bool hasByteOrderMark(std::string_view text)
{
    return text.substr(0, 3) == "\xEF\xBB\xBF";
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
    if (!in) {
        if (error) {
            *error = "cannot open it";
        }
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        if (error) {
            *error = "reading it failed";
        }
        return false;
    }
    return readTraceText(text, trace, error, info);
}

bool readTraceText(std::string_view text, Trace& trace, std::string* error, TraceInfo* info)
{
    const auto fail = [&](const std::string& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    // A UTF-8 byte-order mark (a spreadsheet saves "CSV UTF-8" with one) is not part of the
    // header.
    std::size_t next = hasByteOrderMark(text) ? 3 : 0;
    std::string_view line;
    if (!nextLine(text, next, line) || line != traceHeader) {
        return fail(std::string("not a trace file: the first line is not \"") + traceHeader + "\"");
    }
    trace.clear();
    if (info) {
        *info = TraceInfo{};
    }
    for (int lineNumber = 2; nextLine(text, next, line); ++lineNumber) {
        if (line.empty()) {
            continue;
        }
        if (line.front() == '#') {
            if (info && line.substr(0, toleranceComment.size()) == toleranceComment) {
                const auto tolerance = parseNumber(line.substr(toleranceComment.size()));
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
            const std::size_t end = comma == std::string_view::npos ? line.size() : comma;
            const std::optional<double> value = parseNumber(line.substr(begin, end - begin));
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
    std::string line;
    std::getline(in, line);
    return looksLikeTraceText(line);
}

bool looksLikeTraceText(std::string_view text)
{
    std::size_t next = hasByteOrderMark(text) ? 3 : 0;
    std::string_view line;
    return nextLine(text, next, line) && line == traceHeader;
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
