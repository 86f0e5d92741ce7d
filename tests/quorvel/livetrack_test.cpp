#include <halvik/quorvel/livetrack.h>

#include <gtest/gtest.h>

using halvik::quorvel::LiveTrack;

// On target only once every reading of the axis has stayed inside the tolerance for the hold
// time; a reading outside, a failed reading or a new target starts the hold again.
TEST(LiveTrack, OnTargetNeedsTheHoldTimeInsideTheToleranceAndStartsAgainAfterALeave)
{
    LiveTrack track;
    track.setTolerance(0.1);
    track.setTarget({10.0, 5.0}, 0.0);
    // A power of two, so that the times add up exactly; the hold is `hold` steps.
    const double step = 1.0 / 16;
    const int hold = static_cast<int>(LiveTrack::holdS / step);
    int i = 0;
    auto read = [&](int count, double elevationError) {
        for (const int end = i + count; i < end; ++i) {
            track.add({10.0, 5.0 + elevationError}, i * step);
        }
    };
    read(hold, 0.05);
    EXPECT_FALSE(track.onTarget(1)) << "not yet held long enough";
    read(1, 0.05);
    EXPECT_TRUE(track.onTarget(1));
    EXPECT_TRUE(track.onTarget(0));
    read(1, 0.2);
    EXPECT_FALSE(track.onTarget(1)) << "one reading outside";
    EXPECT_TRUE(track.onTarget(0)) << "the other axis stays";
    read(hold + 1, -0.1);
    EXPECT_TRUE(track.onTarget(1)) << "the band's edge is inside";
    EXPECT_TRUE(track.current());
    track.fail();
    EXPECT_FALSE(track.current());
    EXPECT_FALSE(track.onTarget(0)) << "a failed reading says nothing of where the device is";
    EXPECT_FALSE(track.onTarget(1));
    read(hold, 0.0);
    EXPECT_TRUE(track.current());
    EXPECT_FALSE(track.onTarget(0)) << "held again from the first reading after the failure";
    read(1, 0.0);
    EXPECT_TRUE(track.onTarget(0));
    track.setTarget({10.0, 5.0}, i * step);
    EXPECT_FALSE(track.onTarget(1)) << "a new target is held from its own start";
}

// The series keeps the last minute only, one reading per minSpacingS at most, and the newest
// reading is always the last read-back.
TEST(LiveTrack, KeepsTheLastMinuteSparselyWithTheNewestReadingLast)
{
    LiveTrack track;
    track.setTarget({359.9, 0.0}, 0.0);
    const double step = LiveTrack::minSpacingS / 4;
    int n = 0;
    for (double t = 0.0; t < 2 * LiveTrack::errorWindowS; t += step, ++n) {
        track.add({n % 2 ? 0.1 : 359.8, 0.0}, t);
    }
    const auto& points = track.points();
    ASSERT_FALSE(points.empty());
    EXPECT_GE(points.front().seconds, track.latestSeconds() - LiveTrack::errorWindowS);
    EXPECT_LE(points.size(),
              static_cast<std::size_t>(LiveTrack::errorWindowS / LiveTrack::minSpacingS) + 2);
    // A kept reading is followed by the first one at least minSpacingS later.
    EXPECT_GE(points.size(),
              static_cast<std::size_t>(LiveTrack::errorWindowS / (LiveTrack::minSpacingS + step)) -
                  2);
    // Azimuth across 0/360: 0.1 against 359.9 is 0.2 off, 359.8 is -0.1.
    const double lastAzimuth = (n - 1) % 2 ? 0.1 : 359.8;
    EXPECT_EQ(track.lastReadBack()->azimuth, lastAzimuth);
    EXPECT_EQ(points.back().readBack.azimuth, lastAzimuth);
    EXPECT_NEAR(track.lastError()->azimuth, lastAzimuth < 1 ? 0.2 : -0.1, 1e-9);
    EXPECT_NEAR(points.back().error->azimuth, track.lastError()->azimuth, 1e-12);
}
