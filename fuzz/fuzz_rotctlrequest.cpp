// A rotctld request line of any bytes (the bridge hands over each line without its '\n'), parsed
// and answered as the bridge answers it. A set-position request taken has finite angles, and every
// reply keeps the protocol's framing whatever the request held: it ends a line and has exactly
// the lines its form has, so that no request can make the bridge's reply read as two.
#include "rotctlprotocol.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace halvik::rotctld::protocol;

namespace {

std::size_t lineCount(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string line(reinterpret_cast<const char*>(data), size);
    line = line.substr(0, line.find('\n'));
    const Request request = parseRequest(line);
    if (request.verb == Verb::SetPosition && !request.badArguments &&
        !(std::isfinite(request.azimuth) && std::isfinite(request.elevation))) {
        std::abort();
    }
    if (request.verb == Verb::None) {
        return 0;
    }
    const bool extended = request.separator != 0;
    const bool lines = request.separator == '\n';
    if (request.verb == Verb::DumpState && !request.badArguments) {
        const std::string reply = dumpStateReply(request, {-180.0, 360.0, -35.0, 35.0});
        if (lineCount(reply) != (!extended ? 9u : lines ? 11u : 1u) || !endsWith(reply, "\n")) {
            std::abort();
        }
        return 0;
    }
    // Values come with the gets only, as the bridge gives them.
    const bool get = request.verb == Verb::GetPosition || request.verb == Verb::GetInfo;
    std::vector<std::pair<std::string, std::string>> values;
    if (get) {
        values = {{"Azimuth", "1.00"}, {"Elevation", "2.00"}};
    }
    for (const int error : {hamlib::Ok, hamlib::InvalidArgument, hamlib::NotImplemented}) {
        const std::string reply = formatReply(request, error, values);
        std::size_t expected = 1;
        if (!extended && get && error == hamlib::Ok) {
            expected = 2;
        } else if (lines) {
            expected = 2 + (get && error == hamlib::Ok ? 2 : 0);
        }
        if (lineCount(reply) != expected || !endsWith(reply, "\n") ||
            (error != hamlib::Ok && !endsWith(reply, "RPRT -" + std::to_string(error) + "\n"))) {
            std::abort();
        }
    }
    return 0;
}
