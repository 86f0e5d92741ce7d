// A trace file from any bytes, as `vantorctl plot` and the reports read one. Refused with a
// reason; or a trace whose samples are in time order with every value finite, a tolerance that
// is finite and above 0 when the file gives one, and a first line that marks it a trace file.
#include <halvik/dynamics/trace.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace halvik::dynamics;

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Trace trace;
    TraceInfo info;
    std::string error;
    if (!readTraceText(text, trace, &error, &info)) {
        check(!error.empty());
        return 0;
    }
    check(looksLikeTraceText(text));
    check(!info.toleranceDeg || (std::isfinite(*info.toleranceDeg) && *info.toleranceDeg > 0.0));
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const TraceSample& s = trace[i];
        for (const double value :
             {s.timeMs, s.azimuth, s.elevation, s.targetAzimuth, s.targetElevation}) {
            check(std::isfinite(value));
        }
        check(i == 0 || trace[i - 1].timeMs <= s.timeMs);
    }
    // Without the info the same samples: the comment line changes nothing else.
    Trace plain;
    check(readTraceText(text, plain, nullptr) && plain.size() == trace.size());
    return 0;
}
