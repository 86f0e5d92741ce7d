// Angle decoding of a GEAA result payload of any length.
#include "commandcodec.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string payload(reinterpret_cast<const char*>(data), size);
    double azimuth = -1;
    double elevation = -1;
    const bool decoded = halvik::decodeApertureAngles(payload, azimuth, elevation);
    if (decoded != (size >= 4)) {
        std::abort();
    }
    if (!decoded) {
        // A short payload leaves the outputs as they were.
        if (azimuth != -1 || elevation != -1) {
            std::abort();
        }
        return 0;
    }
    if (azimuth < 0 || azimuth > 655.35 || elevation < -327.68 || elevation > 327.67) {
        std::abort();
    }
    return 0;
}
