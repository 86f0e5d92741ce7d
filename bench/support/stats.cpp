/*
 * Statistics helpers that return 0.0 for empty input.
 */
#include "stats.h"

#include <halvik/percentile.h>

#include <algorithm>
#include <cstddef>
#include <utility>

namespace halvik::bench {

double percentile(std::vector<double> values, double fraction)
{
    return halvik::percentile(std::move(values), fraction).value_or(0.0);
}

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // Even sizes average the two middle values: {1, 2, 3, 4} gives (2 + 3) / 2 = 2.5.
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

} // namespace halvik::bench
