#include <halvik/dynamics/trace.h>
#include <halvik/numbers.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>

namespace halvik::dynamics {

const char* const traceHeader = "time_ms,azimuth,elevation,target_azimuth,target_elevation";

const char* axisName(Axis axis)
{
    return axis == Axis::Azimuth ? "az" : "el";
}

namespace {

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

/// The whole multiple of 360 that brings value nearest to reference.
double nearestTurn(double value, double reference)
{
    return value + 360.0 * std::round((reference - value) / 360.0);
}

} // namespace

bool writeTraceFile(const std::string& fileName, const Trace& trace, std::string* error)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "wb"));
    if (!file) {
        if (error) {
            *error = "cannot open it for writing";
        }
        return false;
    }
    std::string text = std::string(traceHeader) + "\n";
    for (const TraceSample& s : trace) {
        text += numberText(s.timeMs) + ',' + numberText(s.azimuth) + ',' + numberText(s.elevation) +
                ',' + numberText(s.targetAzimuth) + ',' + numberText(s.targetElevation) + '\n';
        if (text.size() > (1 << 16)) {
            std::fwrite(text.data(), 1, text.size(), file.get());
            text.clear();
        }
    }
    std::fwrite(text.data(), 1, text.size(), file.get());
    // Written data is only known to be on disk once the close succeeded.
    const bool written = std::ferror(file.get()) == 0 && std::fclose(file.release()) == 0;
    if (!written && error) {
        *error = "writing it failed";
    }
    return written;
}

bool readTraceFile(const std::string& fileName, Trace& trace, std::string* error)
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
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (line != traceHeader) {
        return fail(std::string("not a trace file: the first line is not \"") + traceHeader + "\"");
    }
    trace.clear();
    int lineNumber = 1;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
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

bool looksLikeTraceFile(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line == traceHeader;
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
