#include <halvik/paths/randompaths.h>

#include <chrono>
#include <random>
#include <thread>
#include <tuple>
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
    std::vector<PathRow> rows;
    rows.reserve(generatedRows);
    for (int i = 0; i < generatedRows; ++i) {
        auto [hundredths, degrees] = draw(2);
        double azimuthStep = static_cast<double>(hundredths % 100) / 100.0 + degrees % 6;
        if (draw(1).first % 2 == 1) {
            azimuthStep = -azimuthStep;
        }
        std::tie(hundredths, degrees) = draw(2);
        double elevationStep = static_cast<double>(hundredths % 100) / 100.0 + degrees % 3;
        if (draw(1).first % 2 == 1) {
            elevationStep = -elevationStep;
        }
        azimuth += azimuthStep;
        elevation += elevationStep;
        if (azimuth < 0.0) {
            azimuth = 0.0;
        } else if (azimuth > 360.0) {
            azimuth = 360.0;
        }
        if (elevation < -35.0) {
            elevation = -35.0;
        } else if (elevation > 35.0) {
            elevation = 35.0;
        }
        PathRow row;
        row.set(SetPointAz, formatNumber(azimuth));
        row.set(SetPointEl, formatNumber(elevation));
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace halvik::paths
