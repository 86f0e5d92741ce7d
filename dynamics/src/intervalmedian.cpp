/*
 * Keeps every interval exactly until more than exactLimit have come, then moves them into a fixed
 * logarithmic histogram and only counts bins from then on; median() selects from the exact copy or
 * walks the histogram's running counts.
 */
#include "intervalmedian.h"

#include <algorithm>
#include <cmath>

namespace halvik::dynamics {

namespace {
constexpr double lowestMs = 1e-4;
} // namespace

int IntervalMedian::bin(double intervalMs)
{
    // Bin 0 holds what is at or below the lowest, the last bin what is above the highest.
    if (!(intervalMs > lowestMs)) {
        return 0;
    }
    // Example: 1 ms gives log10(1e4) × 2000 = 8000, so bin 8001, whose binValue is about 1.0006
    // ms; NaN never gets here and goes to bin 0.
    const double position = std::log10(intervalMs / lowestMs) * binsPerDecade;
    return std::clamp(static_cast<int>(position) + 1, 1, binCount - 1);
}

double IntervalMedian::binValue(int index)
{
    if (index == 0) {
        return 0.0;
    }
    return lowestMs * std::pow(10.0, (index - 0.5) / binsPerDecade);
}

void IntervalMedian::add(double intervalMs)
{
    ++total;
    if (!bins) {
        exact.push_back(intervalMs);
        if (exact.size() <= exactLimit) {
            return;
        }
        // Reached on the 4097th interval; bins stays allocated, so the exact branch is never taken
        // again.
        bins = std::make_unique<std::array<std::uint32_t, binCount>>();
        bins->fill(0);
        for (const double value : exact) {
            ++(*bins)[static_cast<std::size_t>(bin(value))];
        }
        exact.clear();
        exact.shrink_to_fit();
        return;
    }
    ++(*bins)[static_cast<std::size_t>(bin(intervalMs))];
}

double IntervalMedian::median() const
{
    if (total == 0) {
        return 0.0;
    }
    if (!bins) {
        std::vector<double> sorted = exact;
        const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
        std::nth_element(sorted.begin(), middle, sorted.end());
        return *middle;
    }
    const std::size_t wanted = total / 2;
    std::size_t seen = 0;
    for (int i = 0; i < binCount; ++i) {
        seen += (*bins)[static_cast<std::size_t>(i)];
        // The first bin whose running count passes count / 2 holds the upper median, as the exact
        // branch does.
        if (seen > wanted) {
            return binValue(i);
        }
    }
    return binValue(binCount - 1);
}

} // namespace halvik::dynamics
