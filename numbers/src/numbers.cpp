/*
 * Reads and writes numbers without the locale. Reading trims blanks, strips a lone plus sign and
 * requires std::from_chars to consume the rest and give a finite value; parseTypedNumber first
 * turns a single decimal comma into a point. Writing uses std::to_chars: the shortest form that
 * reads back for values in messages, the fixed form for range limits and for a requested count of
 * decimals. rangeProblem and pointingProblem build their messages from these.
 */
#include <halvik/numbers.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace halvik {

namespace {

// Only space, tab, CR and LF count as blanks; any other character at either end stays and makes
// the parse fail.
std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

std::optional<double> parseNumber(std::string_view text)
{
    text = trimmed(text);
    // from_chars takes no plus sign, and would read "inf" and "nan": both are refused here.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // After the plus is gone, from_chars would read "+-5" as -5, so a sign following the plus
        // is refused here.
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    // Catches blank text and a lone "+".
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value, std::chars_format::general);
    // "1e400" fails with result_out_of_range, "12x" stops short of end, and "inf" or "nan" read
    // fine but are not finite.
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseTypedNumber(std::string_view text)
{
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
        return parseNumber(text);
    }
    // One comma and no point: the decimal separator of the typist's locale, never a thousands
    // separator, which would make "1,234" a thousand times larger than "1,234" means elsewhere.
    if (text.find(',', comma + 1) != std::string_view::npos ||
        text.find('.') != std::string_view::npos) {
        return std::nullopt;
    }
    // The view is read-only, so the comma is swapped in a copy: "12,5" becomes "12.5".
    std::string point(text);
    point[comma] = '.';
    return parseNumber(point);
}

std::string numberText(double value)
{
    char buffer[64];
    // The shortest round-trip form of any double fits well within 64 characters.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string fixedText(double value, int decimals)
{
    // Room for the largest double written out in full.
    std::string text(std::numeric_limits<double>::max_exponent10 + 3 + std::max(decimals, 0), '\0');
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value,
                                      std::chars_format::fixed, decimals);
    text.resize(static_cast<std::size_t>(result.ptr - text.data()));
    return text;
}

std::string rangeText(NumberRange range)
{
    // Written out in full: a limit reads "3600000", not "3.6e+06".
    const auto text = [](double value) {
        char buffer[400];
        // Fixed form without a precision gives the fewest digits that read back, so 0.01 stays
        // "0.01" and 5000000 stays "5000000".
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        return std::string(buffer, result.ptr);
    };
    return text(range.low) + " to " + text(range.high);
}

std::string rangeProblem(const char* what, double value, NumberRange range)
{
    // NaN fails every comparison in contains, so it falls through to the finiteness check with the
    // infinities.
    if (range.contains(value)) {
        return {};
    }
    const std::string name(what);
    if (!std::isfinite(value)) {
        return name + " is not a finite number";
    }
    return name + " " + numberText(value) + " is outside " + rangeText(range);
}

std::string pointingProblem(double azimuth, double elevation, double speed)
{
    // All three messages are built before the loop; the first non-empty one wins, in the order
    // azimuth, elevation, speed.
    for (std::string problem : {rangeProblem("azimuth", azimuth, azimuthField),
                                rangeProblem("elevation", elevation, elevationField),
                                rangeProblem("speed", speed, speedField)}) {
        if (!problem.empty()) {
            return problem;
        }
    }
    return {};
}

} // namespace halvik
