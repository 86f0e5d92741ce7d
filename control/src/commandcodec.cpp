/*
 * Builds the device's command datagrams and decodes its angle replies. Each command is a
 * six-character name followed by big-endian fields, whose values are scaled, truncated toward zero
 * with saturation and cut to their low 16 or 32 bits.
 */
#include "commandcodec.h"

#include <cmath>
#include <limits>

namespace halvik {

namespace {

// Products beyond the integer range (far outside what the window allows) saturate instead of
// being undefined; NaN reads as 0.
template <typename Int> Int truncateSaturating(double value)
{
    // NaN would make the casts below undefined, so it becomes 0; the limits are compared as
    // doubles before any cast.
    if (std::isnan(value)) {
        return 0;
    }
    const double t = std::trunc(value);
    if (t <= static_cast<double>(std::numeric_limits<Int>::min())) {
        return std::numeric_limits<Int>::min();
    }
    if (t >= static_cast<double>(std::numeric_limits<Int>::max())) {
        return std::numeric_limits<Int>::max();
    }
    return static_cast<Int>(t);
}

std::string makePointingCommand(const char* prefix, double azimuth, double elevation, double speed)
{
    std::string text(prefix);
    appendUInt16(text, scaledField16(azimuth, 100.0));
    appendUInt16(text, scaledField16(elevation, 100.0));
    // Twelve bytes in all: the six-character prefix, then azimuth and elevation in hundredths of a
    // degree and speed times 360 (2.5 deg/s gives 900).
    appendUInt16(text, scaledField16(speed, 360.0));
    return text;
}

/// Bytes at..at+1 of text, big-endian; text holds them.
std::uint16_t readUInt16(const std::string& text, std::size_t at)
{
    // Going through unsigned char keeps a byte of 0x80 or more from sign-extending into the high
    // bits.
    const auto high = static_cast<unsigned char>(text[at]);
    const auto low = static_cast<unsigned char>(text[at + 1]);
    return static_cast<std::uint16_t>((high << 8) | low);
}

} // namespace

void appendUInt16(std::string& text, std::uint16_t value)
{
    text.push_back(static_cast<char>((value >> 8) & 0xff));
    text.push_back(static_cast<char>(value & 0xff));
}

void appendUInt32(std::string& text, std::uint32_t value)
{
    text.push_back(static_cast<char>((value >> 24) & 0xff));
    text.push_back(static_cast<char>((value >> 16) & 0xff));
    text.push_back(static_cast<char>((value >> 8) & 0xff));
    text.push_back(static_cast<char>(value & 0xff));
}

std::uint16_t scaledField16(double value, double scale)
{
    // Only the low 16 bits survive, so 700 degrees times 100 = 70000 wraps to 4464, and -500 keeps
    // its two's-complement bits for a signed reader.
    const auto n = truncateSaturating<std::int32_t>(value * scale);
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(n) & 0xffffu);
}

std::uint32_t truncatedField32(double value)
{
    const auto n = truncateSaturating<std::int64_t>(value);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(n) & 0xffffffffu);
}

std::string makeHomeCommand()
{
    return "VNHOME";
}

std::string makeGetApertureAnglesCommand()
{
    return "VNGEAA";
}

std::string makeSetApertureAnglesCommand(double azimuth, double elevation, double speed)
{
    return makePointingCommand("VNSEAA", azimuth, elevation, speed);
}

std::string makeTrackApertureAnglesCommand(double azimuth, double elevation, double speed)
{
    return makePointingCommand("VNTRAA", azimuth, elevation, speed);
}

std::string makeSetAccelerationCommand(double acceleration)
{
    std::string text("VNSEAC");
    appendUInt32(text, truncatedField32(acceleration));
    return text;
}

bool decodeApertureAngles(const std::string& payload, double& azimuth, double& elevation)
{
    if (payload.size() < 4) {
        return false;
    }
    const auto rawAzimuth = readUInt16(payload, 0);
    // Azimuth is read unsigned and elevation signed, matching how scaledField16 wrote them.
    const auto rawElevation = static_cast<std::int16_t>(readUInt16(payload, 2));
    azimuth = rawAzimuth / 100.0;
    elevation = rawElevation / 100.0;
    return true;
}

} // namespace halvik
