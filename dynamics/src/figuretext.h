#pragma once

#include <halvik/numbers.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvik::dynamics {

/// One reported figure, for the table and the JSON object alike.
struct Figure
{
    const char* key;
    /// What people call it, and its unit ("" for a count).
    const char* label;
    const char* unit;
    std::optional<double> value;
    int decimals;
    /// The table's text when there is no value (JSON has null).
    const char* missing = "";
};

using Figures = std::vector<Figure>;

inline std::vector<std::pair<std::string, std::string>> figureRows(const Figures& figures)
{
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Figure& f : figures) {
        rows.emplace_back(f.key, f.value ? fixedText(*f.value, f.decimals) : f.missing);
    }
    return rows;
}

inline std::vector<std::pair<std::string, std::string>> figureLabels(const Figures& figures)
{
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Figure& f : figures) {
        std::string value = f.missing;
        if (f.value) {
            value = fixedText(*f.value, f.decimals);
            if (*f.unit != '\0') {
                value += std::string(" ") + f.unit;
            }
        }
        rows.emplace_back(f.label, value);
    }
    return rows;
}

/// {"key": value, ...} on one line, in the order given, each number rounded as the table shows it:
/// digits beyond the readings' resolution are noise.
inline std::string figuresJson(const Figures& figures)
{
    std::string text = "{";
    for (const Figure& f : figures) {
        text += std::string(text.size() > 1 ? ", \"" : "\"") + f.key + "\": " +
                (f.value ? numberText(*parseNumber(fixedText(*f.value, f.decimals))) : "null");
    }
    return text + "}";
}

} // namespace halvik::dynamics
