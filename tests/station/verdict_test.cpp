/*
 * Tests judge on a table of values against limits, covering inclusive bounds, the marginal band,
 * and unusable values. Further tests cover which outcomes make a run fail, and the round trip of
 * Outcome and RunOutcome names.
 */
#include <halvik/station/verdict.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace halvik::station;

namespace {

// One judging case: a label, the value, the limits and the expected outcome.
struct VerdictCase
{
    const char* what;
    std::optional<double> value;
    Limits limits;
    Outcome expected;
};

// An empty optional, used for an unmeasured value and for an unset bound.
const std::optional<double> none;

} // namespace

TEST(Verdict, JudgesEveryBoundInclusiveAndTheBandInside)
{
    // Fields in order are min, max, marginalMin and marginalMax, so this limits only from above
    // with a band up to 0.08.
    const Limits upper{none, 0.1, none, 0.08};
    const Limits both{-1.0, 1.0, -0.5, 0.5};
    // A bound reached exactly stays on its inner side: 0.08 passes and 0.1 is marginal. NaN,
    // infinity or no value under any limit gives Unset, while a value with no limits is only Info.
    const VerdictCase cases[] = {
        {"no limits", 5.0, {}, Outcome::Info},
        {"no limits, no value", none, {}, Outcome::Info},
        {"limited, not measured", none, upper, Outcome::Unset},
        {"limited, nan", std::nan(""), upper, Outcome::Unset},
        {"limited, inf", std::numeric_limits<double>::infinity(), upper, Outcome::Unset},
        {"inside the band", 0.05, upper, Outcome::Pass},
        {"on the band", 0.08, upper, Outcome::Pass},
        {"between band and max", 0.09, upper, Outcome::Marginal},
        {"on max", 0.1, upper, Outcome::Marginal},
        {"above max", 0.1000001, upper, Outcome::Fail},
        {"below min", -1.5, both, Outcome::Fail},
        {"on min", -1.0, both, Outcome::Marginal},
        {"below the band", -0.7, both, Outcome::Marginal},
        {"min only, above", 3.0, {2.0, none, none, none}, Outcome::Pass},
        {"min only, below", 1.0, {2.0, none, none, none}, Outcome::Fail},
        {"band only, outside", 3.0, {none, none, none, 2.0}, Outcome::Marginal},
    };
    for (const VerdictCase& c : cases) {
        EXPECT_EQ(judge(c.value, c.limits), c.expected) << c.what;
    }
}

TEST(Verdict, UnsetAndFailKeepADeviceFromPassingMarginalDoesNot)
{
    // An unmeasured limited figure counts against the run just as a failure does.
    EXPECT_TRUE(failsRun(Outcome::Fail));
    EXPECT_TRUE(failsRun(Outcome::Unset));
    EXPECT_FALSE(failsRun(Outcome::Marginal));
    EXPECT_FALSE(failsRun(Outcome::Info));
    EXPECT_FALSE(failsRun(Outcome::Pass));
}

TEST(Verdict, NamesReadBack)
{
    for (const Outcome o :
         {Outcome::Pass, Outcome::Marginal, Outcome::Fail, Outcome::Unset, Outcome::Info}) {
        EXPECT_EQ(outcomeFromName(outcomeName(o)), o);
    }
    for (const RunOutcome o : {RunOutcome::Running, RunOutcome::Pass, RunOutcome::Fail,
                               RunOutcome::Error, RunOutcome::Aborted}) {
        EXPECT_EQ(runOutcomeFromName(runOutcomeName(o)), o);
    }
    // Names are matched exactly, so a lower-case "pass" gives no outcome.
    EXPECT_FALSE(outcomeFromName("pass"));
}
