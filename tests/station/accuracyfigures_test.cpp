/*
 * Checks accuracyFigures against figures worked out by hand from eight readings, shows that a
 * constant offset moves only the bias, shows that figures lacking a direction or a second reading
 * stay unset, and round-trips readings through the CSV writer and parser. The tests share
 * handMade() as their input and read results through the optional fields of AccuracyFigures.
 */
#include <halvik/station/accuracyfigures.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace halvik::station;

namespace {

// Tolerance for floating-point rounding in the hand-worked sums.
constexpr double eps = 1e-9;
/// The sample standard deviation of two readings 0.04 apart.
const double s = 0.04 / std::sqrt(2.0);

/// Two targets, two cycles each way, worked out by hand:
///   target 10: up 0.10, 0.14 (mean 0.12, s); down -0.10, -0.06 (mean -0.08, s); B = 0.20
///   target 20: up 0.00, 0.00 (mean 0, s 0);  down 0.04, 0.08 (mean 0.06, s);    B = -0.06
std::vector<AccuracyReading> handMade()
{
    // Each brace is target, approach, cycle, deviation. Targets and directions are interleaved, so
    // the figures only come out right if readings are grouped by target and approach rather than
    // taken in order.
    return {{10, Approach::Up, 1, 0.10},   {20, Approach::Up, 1, 0.00},
            {20, Approach::Down, 1, 0.04}, {10, Approach::Down, 1, -0.10},
            {10, Approach::Up, 2, 0.14},   {20, Approach::Up, 2, 0.00},
            {20, Approach::Down, 2, 0.08}, {10, Approach::Down, 2, -0.06}};
}

} // namespace

TEST(AccuracyFigures, HandMadeReadingsGiveTheFiguresWorkedOutByHand)
{
    const AccuracyFigures f = accuracyFigures(handMade());
    ASSERT_EQ(f.targets.size(), 2u);
    EXPECT_NEAR(*f.targets[0].up.mean, 0.12, eps);
    EXPECT_NEAR(*f.targets[0].down.standardDeviation, s, eps);
    EXPECT_NEAR(*f.targets[1].reversal, -0.06, eps);
    // Per-target repeatability is 2s up plus 2s down plus the reversal: target 10 gives 2s + 2s +
    // 0.20; target 20 gives 0 + 2s + 0.06.
    EXPECT_NEAR(*f.targets[0].repeatability, 4 * s + 0.20, eps);
    EXPECT_NEAR(*f.targets[1].repeatability, 2 * s + 0.06, eps);

    EXPECT_NEAR(*f.reversal, 0.20, eps);
    // The largest 4s over targets per direction: up has 4s at target 10 and 0 at target 20, and
    // down has 4s at both.
    EXPECT_NEAR(*f.repeatabilityUp, 4 * s, eps);
    EXPECT_NEAR(*f.repeatabilityDown, 4 * s, eps);
    EXPECT_NEAR(*f.repeatability, 4 * s + 0.20, eps);
    // Span of the direction's means: up runs from 0 to 0.12, down from -0.08 to 0.06 (0.14), and
    // all four means from -0.08 to 0.12 (0.20).
    EXPECT_NEAR(*f.systematicUp, 0.12, eps);
    EXPECT_NEAR(*f.systematicDown, 0.14, eps);
    EXPECT_NEAR(*f.systematic, 0.20, eps);
    // Bidirectional means 0.02 and 0.03.
    EXPECT_NEAR(*f.meanSpan, 0.01, eps);
    // From 0.12 + 2s (target 10 up) down to -0.08 - 2s (target 10 down).
    EXPECT_NEAR(*f.accuracy, 0.20 + 4 * s, eps);
    // All eight deviations sum to 0.20, and 0.20 / 8 = 0.025, which is also the mean of the
    // bidirectional means 0.02 and 0.03.
    EXPECT_NEAR(*f.bias, 0.025, eps);
    EXPECT_EQ(f.readings, 8);
}

TEST(AccuracyFigures, AFixedOffsetShowsInTheBiasOnly)
{
    std::vector<AccuracyReading> shifted = handMade();
    for (AccuracyReading& r : shifted) {
        // Every deviation rises by 0.3. Spreads and differences cancel it, so only a mean-based
        // figure moves.
        r.deviation += 0.3;
    }
    // named() gives name and value pairs in a fixed order, so the two lists line up index by
    // index.
    const auto plain = accuracyFigures(handMade()).named();
    const auto moved = accuracyFigures(shifted).named();
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // Bias alone shifts, from 0.025 to 0.325. Every other figure must match the unshifted run.
        const double expected = plain[i].first == "bias" ? 0.325 : *plain[i].second;
        EXPECT_NEAR(*moved[i].second, expected, eps) << plain[i].first;
    }
}

TEST(AccuracyFigures, MissingDirectionsOrSingleReadingsLeaveWhatNeedsThemUnset)
{
    // With no readings there is nothing to average, so even the bias is unset.
    EXPECT_FALSE(accuracyFigures({}).bias);
    EXPECT_FALSE(accuracyFigures({}).reversal);

    // One reading each way: a reversal, no spread.
    const AccuracyFigures single =
        accuracyFigures({{5, Approach::Up, 1, 0.1}, {5, Approach::Down, 1, -0.1}});
    // Reversal is the up mean minus the down mean: 0.1 - (-0.1) = 0.2. With one reading per group
    // there is no standard deviation, so figures built on s stay unset.
    EXPECT_NEAR(*single.reversal, 0.2, eps);
    EXPECT_FALSE(single.repeatability);
    EXPECT_FALSE(single.accuracy);
    EXPECT_NEAR(*single.systematic, 0.2, eps);

    // One direction only: no reversal and no bidirectional figure.
    const AccuracyFigures up =
        accuracyFigures({{5, Approach::Up, 1, 0.1}, {5, Approach::Up, 2, 0.3}});
    EXPECT_FALSE(up.reversal);
    EXPECT_FALSE(up.meanSpan);
    // Readings 0.1 and 0.3 give a sample s of 0.2 / sqrt(2) = sqrt(0.02), so 4s = 4 * sqrt(0.02).
    EXPECT_NEAR(*up.repeatabilityUp, 4 * std::sqrt(0.02), eps);
}

TEST(AccuracyFigures, ReadingsCsvReadsBackExactly)
{
    std::vector<AccuracyReading> back;
    // Writes the readings as CSV text and parses them back into a fresh vector.
    ASSERT_TRUE(parseAccuracyReadingsCsv(accuracyReadingsCsv(handMade()), back));
    ASSERT_EQ(back.size(), handMade().size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        // Exact equality: the written text must carry enough digits to give back the same double.
        EXPECT_EQ(back[i].deviation, handMade()[i].deviation);
        EXPECT_EQ(back[i].approach, handMade()[i].approach);
        EXPECT_EQ(back[i].cycle, handMade()[i].cycle);
    }
    // An approach word other than the known ones makes the whole parse fail.
    EXPECT_FALSE(
        parseAccuracyReadingsCsv("target,approach,cycle,deviation\n1,sideways,1,0\n", back));
    // A header of another file type is refused.
    EXPECT_FALSE(parseAccuracyReadingsCsv("time_ms,az\n", back));
}
