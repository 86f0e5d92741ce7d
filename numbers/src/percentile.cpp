/*
 * Nearest-rank percentile on a copy: with {5, 1, 9, 3} and fraction 0.5, rank is ceil(2) = 2,
 * index 1, and nth_element puts 3 there.
 */
#include <halvik/percentile.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace halvik {

std::optional<double> percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) {
        return std::nullopt;
    }
    const auto rank =
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    // Fraction 0 gives rank 0, clamped to 1, so the minimum; fractions above 1 give the maximum.
    const std::size_t index = std::clamp<std::size_t>(rank, 1, values.size()) - 1;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index),
                     values.end());
    return values[index];
}

} // namespace halvik
