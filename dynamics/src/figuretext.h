#pragma once

#include <halvik/numbers.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvik::dynamics {

inline std::string optionalText(std::optional<double> value, int decimals, const char* missing)
{
    return value ? fixedText(*value, decimals) : missing;
}

/// Rounded as the table shows it: digits beyond the readings' resolution are noise.
inline std::string jsonNumber(std::optional<double> value, int decimals)
{
    return value ? numberText(*parseNumber(fixedText(*value, decimals))) : "null";
}

/// {"key": value, ...} on one line, in the order given; values are JSON already.
inline std::string jsonObject(const std::vector<std::pair<std::string, std::string>>& members)
{
    std::string text = "{";
    for (const auto& [key, value] : members) {
        text += (text.size() > 1 ? ", \"" : "\"") + key + "\": " + value;
    }
    return text + "}";
}

} // namespace halvik::dynamics
