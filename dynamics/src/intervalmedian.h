#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace halvik::dynamics {

/// The median of a stream of intervals (ms) in bounded memory: exact while a few thousand have
/// come, then from a histogram of 0.12 % wide logarithmic bins (1e-4 ms to 1e5 ms), which is
/// finer than any clock the intervals come from resolves at that length.
class IntervalMedian
{
public:
    void add(double intervalMs);
    /// The upper median (the element at count / 2 of the sorted intervals); 0 when empty.
    double median() const;
    std::size_t count() const { return total; }

private:
    static constexpr std::size_t exactLimit = 4096;
    static constexpr int binsPerDecade = 2000;
    static constexpr int decades = 9;
    static constexpr int binCount = binsPerDecade * decades + 2;

    static int bin(double intervalMs);
    static double binValue(int bin);

    std::size_t total = 0;
    std::vector<double> exact;
    /// Allocated once the exact values are given up.
    std::unique_ptr<std::array<std::uint32_t, binCount>> bins;
};

} // namespace halvik::dynamics
