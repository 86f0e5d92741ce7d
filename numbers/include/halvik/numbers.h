#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace halvik {

/// The closed range of values one field holds.
struct NumberRange
{
    double low;
    double high;

    /// True for a finite value inside [low, high].
    bool contains(double value) const { return value >= low && value <= high; }
};

// What the pointing commands carry without wrapping: azimuth travels as unsigned hundredths of a
// degree in 16 bits, elevation as signed ones, speed times 360 in 16 bits; the acceleration
// range is the one Quorvel's form offers.
/// Azimuth in degrees.
inline constexpr NumberRange azimuthField{0.0, 655.35};
/// Elevation in degrees.
inline constexpr NumberRange elevationField{-327.68, 327.67};
/// Speed of a pointing command.
inline constexpr NumberRange speedField{0.01, 182.04};
/// Acceleration.
inline constexpr NumberRange accelerationField{0.01, 5000000.0};

/// The number a text holds, never looking at the locale: an optional sign, digits with an
/// optional decimal point and exponent, blanks around it allowed. Nothing for any other text,
/// and for infinities and NaN.
std::optional<double> parseNumber(std::string_view text);

/// The whole number a text holds in T, decimal digits (and a minus sign for signed T) and nothing
/// else; nothing for any other text and for a value T cannot hold.
template <typename T> std::optional<T> parseWholeNumber(std::string_view text)
{
    T value{};
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

/// As parseNumber, also taking a decimal comma where a person typed one ("12,5").
std::optional<double> parseTypedNumber(std::string_view text);

/// "0 to 655.35": the range as messages show it.
std::string rangeText(NumberRange range);

/// Why the value cannot go into the field, named by what ("azimuth 700 is outside 0 to
/// 655.35"); empty when it can.
std::string rangeProblem(const char* what, double value, NumberRange range);

/// Why a pointing command with these values cannot be sent; empty when it can.
std::string pointingProblem(double azimuth, double elevation, double speed);

/// The value with exactly `decimals` digits after the point ("12.50"), never through the locale;
/// "inf", "-inf" and "nan" as they are.
std::string fixedText(double value, int decimals);

/// The shortest text that reads back as exactly this value, in C form ("12.5", "1e+300").
std::string numberText(double value);

} // namespace halvik
