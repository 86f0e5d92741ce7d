#include <halvik/paths/randompaths.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <utility>

namespace halvik::paths {

namespace {

constexpr int generatedRows = 100;

// A generator seeded with one of only 1000 millisecond values. With std::minstd_rand, whose first
// output is 48271 x seed, seeds a few milliseconds apart would draw azimuths in arithmetic
// progression and step signs that follow the seed's parity; seed_seq spreads the seed over the
// whole state.
std::mt19937 seededGenerator(unsigned seed)
{
    std::seed_seq sequence{seed};
    return std::mt19937(sequence);
}

} // namespace

std::vector<PathRow> randomPath(const SeedSource& seed, const QString& speed, const QString& dwell)
{
    std::vector<PathRow> rows;
    rows.reserve(generatedRows);
    for (int i = 0; i < generatedRows; ++i) {
        // Seed, sleep, draw: the sleep makes the next row's seed differ.
        std::mt19937 generator = seededGenerator(seed());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int azimuth = static_cast<int>(generator() % 361);
        const int elevation = static_cast<int>(generator() % 71) - 35;
        PathRow row;
        row.set(SetPointAz, formatNumber(azimuth));
        row.set(SetPointEl, formatNumber(elevation));
        row.set(SetPointSpeed, speed);
        row.set(SetDwellTime, dwell);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<PathRow> randomTrajectory(const SeedSource& seed, double azimuth, double elevation)
{
    const auto draw = [&seed](unsigned count) {
        std::mt19937 generator = seededGenerator(seed());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::mt19937::result_type first = generator();
        std::mt19937::result_type second = count > 1 ? generator() : 0;
        return std::make_pair(first, second);
    };
    // The walk is kept in whole hundredths (the wire's unit, and that of every step): summed as
    // doubles, steps such as 0.07 + 0.1 - 0.17 leave noise that the table would show as
    // 8.88178e-16.
    long long azimuthAt = std::llround(azimuth * 100.0);
    long long elevationAt = std::llround(elevation * 100.0);
    const auto step = [&draw](unsigned degreeSpan) {
        const auto [hundredths, degrees] = draw(2);
        long long value = static_cast<long long>(hundredths % 100) +
                          100LL * static_cast<long long>(degrees % degreeSpan);
        if (draw(1).first % 2 == 1) {
            value = -value;
        }
        return value;
    };
    std::vector<PathRow> rows;
    rows.reserve(generatedRows);
    for (int i = 0; i < generatedRows; ++i) {
        const long long azimuthStep = step(6);
        const long long elevationStep = step(3);
        azimuthAt = std::clamp(azimuthAt + azimuthStep, 0LL, 36000LL);
        elevationAt = std::clamp(elevationAt + elevationStep, -3500LL, 3500LL);
        PathRow row;
        row.set(SetPointAz, formatNumber(static_cast<double>(azimuthAt) / 100.0));
        row.set(SetPointEl, formatNumber(static_cast<double>(elevationAt) / 100.0));
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace halvik::paths
