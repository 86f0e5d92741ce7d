/*
 * Formats benchmark output as Markdown table rows and grouped counts.
 */
#include "table.h"

#include <halvik/numbers.h>

#include <cmath>
#include <iostream>

namespace halvik::bench {

void printRow(const std::string& measure, const std::string& value, const std::string& target,
              const std::string& result)
{
    std::cout << "| " << measure << " | " << value << " | " << (target.empty() ? "-" : target)
              << " | " << (result.empty() ? "-" : result) << " |" << std::endl;
}

std::string verdict(bool met)
{
    return met ? "met" : "missed";
}

std::string grouped(double value)
{
    std::string digits = halvik::fixedText(std::round(value), 0);
    const std::size_t start = digits[0] == '-' ? 1 : 0;
    // Rounds first, then inserts a space every three digits from the right, past any minus sign:
    // 1234567 becomes 1 234 567, and -1234 becomes -1 234.
    for (std::size_t i = digits.size(); i > start + 3; i -= 3) {
        digits.insert(i - 3, " ");
    }
    return digits;
}

} // namespace halvik::bench
