#pragma once

#include <cstdint>
#include <string>

namespace halvik {

/// Appends bits 15-8, then 7-0.
void appendUInt16(std::string& text, std::uint16_t value);
/// Appends bits 31-24, 23-16, 15-8, then 7-0.
void appendUInt32(std::string& text, std::uint32_t value);

/// Low 16 bits of value * scale truncated toward zero to a signed 32-bit integer.
std::uint16_t scaledField16(double value, double scale);
/// Low 32 bits of value truncated toward zero to a signed 64-bit integer.
std::uint32_t truncatedField32(double value);

std::string makeHomeCommand();
std::string makeGetApertureAnglesCommand();
std::string makeSetApertureAnglesCommand(double azimuth, double elevation, double speed);
std::string makeTrackApertureAnglesCommand(double azimuth, double elevation, double speed);
std::string makeSetAccelerationCommand(double acceleration);

/// Decodes the first four bytes of an angles payload (unsigned azimuth, signed elevation,
/// hundredths of a degree); bytes after them are ignored. False, and the outputs untouched, for
/// a payload shorter than four bytes: a reading is never made up from missing bytes.
bool decodeApertureAngles(const std::string& payload, double& azimuth, double& elevation);

} // namespace halvik
