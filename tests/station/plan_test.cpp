/*
 * Tests parsePlan and loadPlan: a realistic acceptance plan loads with every field, target ranges
 * and pointing grids expand into lists, and bad plans are refused with the file, line, key and a
 * telling word of the message. Further tests cover an unreadable file and characters that TOML
 * does not allow outside strings and comments. oneTest builds single-test plans with a fixed line
 * layout, so every expected error line can be counted from the case text.
 */
#include <halvik/station/plan.h>

#include <gtest/gtest.h>

using namespace halvik::station;

namespace {

/// The plan a new user writes first; it must load as written.
const char* const acceptancePlan = R"(name = "Vantor acceptance"
version = "1.0"

[[test]]
name = "azimuth accuracy"
kind = "accuracy"
axis = "az"
targets = [30, 90, 150, 210, 270, 330]
cycles = 5
overshoot = 2.0
hold = 10.0            # the other axis, degrees
speed = 30
dwellMs = 150
limits.reversal = { max = 0.1, marginalMax = 0.08 }
limits.repeatability = { max = 0.25 }
limits.accuracy = { max = 0.6 }

[[test]]
name = "elevation step"
kind = "step"
axis = "el"
from = 0.0
to = 10.0
tolerance = 0.05
speed = 0.5
limits.settlingTimeMs = { max = 400 }
limits.overshootDeg = { max = 0.2 }
)";

/// A plan of one test named "t" whose table starts on line 4 and holds these lines from line 5.
std::string oneTest(const std::string& lines)
{
    return "name = \"p\"\nversion = \"1\"\n\n[[test]]\nname = \"t\"\n" + lines;
}

// One refused plan: a label for messages, the plan text, and the line, key and message word the
// error must carry.
struct BadPlan
{
    const char* what;
    std::string text;
    int line;
    const char* key;
    /// A word of the message.
    const char* says;
};

} // namespace

TEST(Plan, TheAcceptancePlanLoadsAsWritten)
{
    Plan plan;
    PlanError error;
    ASSERT_TRUE(parsePlan(acceptancePlan, "acceptance.toml", plan, error)) << error.text();
    EXPECT_EQ(plan.name, "Vantor acceptance");
    EXPECT_EQ(plan.version, "1.0");
    // 64 characters, the length of a SHA-256 digest written in hex.
    EXPECT_EQ(plan.sha256.size(), 64u);
    ASSERT_EQ(plan.tests.size(), 2u);
    const PlannedTest& accuracy = plan.tests[0];
    EXPECT_EQ(accuracy.kind, TestKind::Accuracy);
    EXPECT_EQ(accuracy.targets, (std::vector<double>{30, 90, 150, 210, 270, 330}));
    EXPECT_EQ(accuracy.cycles, 5);
    EXPECT_EQ(accuracy.overshoot, 2.0);
    // hold is optional, and here it is set from the plan.
    EXPECT_EQ(*accuracy.hold, 10.0);
    EXPECT_EQ(accuracy.speed, 30.0);
    EXPECT_EQ(accuracy.dwellMs, 150.0);
    // The inline table's marginalMax lands in the limits of the named figure.
    EXPECT_EQ(*accuracy.limitsOf("reversal").marginalMax, 0.08);
    // A figure with no limits in the plan gives a Limits whose any() is false.
    EXPECT_FALSE(accuracy.limitsOf("bias").any());
    const PlannedTest& step = plan.tests[1];
    EXPECT_EQ(step.kind, TestKind::Step);
    EXPECT_EQ(step.axis, Axis::Elevation);
    EXPECT_EQ(step.to, 10.0);
    EXPECT_EQ(*step.limitsOf("settlingTimeMs").max, 400.0);
}

TEST(Plan, TargetsFromToCountAndAPointingGridAsMakePathMakesIt)
{
    Plan plan;
    PlanError error;
    // From -20 to 20 with count 5 is a step of 10. The grid is az 100 to 120 and el 0 to 10, each
    // in steps of 10.
    ASSERT_TRUE(parsePlan(oneTest("kind = \"accuracy\"\naxis = \"el\"\nfrom = -20\nto = 20\n"
                                  "count = 5\n[[test]]\nname = \"sky\"\nkind = \"pointing\"\n"
                                  "grid = { az = [100, 120, 10], el = [0, 10, 10] }\n"),
                          "p.toml", plan, error))
        << error.text();
    EXPECT_EQ(plan.tests[0].targets, (std::vector<double>{-20, -10, 0, 10, 20}));
    // The grid is walked as a serpentine: the second elevation row runs its azimuths backwards, so
    // each move stays short.
    const std::vector<std::pair<double, double>> serpentine{{100, 0},  {110, 0},  {120, 0},
                                                            {120, 10}, {110, 10}, {100, 10}};
    EXPECT_EQ(plan.tests[1].skyTargets, serpentine);
}

TEST(Plan, BadPlansAreRefusedNamingFileLineAndKey)
{
    const std::string accuracy = "kind = \"accuracy\"\naxis = \"az\"\ntargets = [30, 90]\n";
    const std::string step = "kind = \"step\"\naxis = \"el\"\nfrom = 0\nto = 10\n";
    const BadPlan cases[] = {
        {"unknown top-level key",
         "name = \"p\"\nversion = \"1\"\ncolour = \"red\"\n" +
             oneTest("kind = \"step\"\naxis = \"az\"\nfrom = 0\nto = 1\n").substr(25),
         3, "colour", "unknown key"},
        {"no tests", "name = \"p\"\nversion = \"1\"\n", 1, "test", "[[test]]"},
        {"version not a string", "name = \"p\"\nversion = 1.0\n", 2, "version", "string"},
        {"TOML syntax", "name = \"p\"\nversion = \"1\"\n[[test]\n", 3, "", "TOML"},
        {"unknown key of a test", oneTest(accuracy + "cylces = 5\n"), 9, "test \"t\".cylces",
         "unknown key"},
        {"wrong type", oneTest(accuracy + "cycles = \"five\"\n"), 9, "test \"t\".cycles",
         "whole number"},
        {"no kind", oneTest("axis = \"az\"\n"), 4, "test \"t\".kind", "required"},
        {"unknown kind", oneTest("kind = \"wobble\"\n"), 6, "test \"t\".kind", "unknown kind"},
        {"unknown axis", oneTest("kind = \"step\"\naxis = \"x\"\nfrom = 0\nto = 1\n"), 7,
         "test \"t\".axis", "\"az\" or \"el\""},
        {"unknown figure", oneTest(accuracy + "limits.wobble = { max = 1 }\n"), 9,
         "test \"t\".limits.wobble", "unknown figure"},
        {"a step figure on an accuracy test",
         oneTest(accuracy + "limits.overshootDeg = { max = 1 }\n"), 9,
         "test \"t\".limits.overshootDeg", "unknown figure"},
        {"unknown limit key", oneTest(accuracy + "limits.reversal = { maximum = 1 }\n"), 9,
         "test \"t\".limits.reversal.maximum", "unknown key"},
        {"limit not a number", oneTest(accuracy + "limits.reversal = { max = \"0.1\" }\n"), 9,
         "test \"t\".limits.reversal.max", "number"},
        {"min above max", oneTest(accuracy + "limits.reversal = { min = 0.2, max = 0.1 }\n"), 9,
         "test \"t\".limits.reversal", "above max"},
        {"band outside the limits",
         oneTest(accuracy + "limits.reversal = { max = 0.1, marginalMax = 0.2 }\n"), 9,
         "test \"t\".limits.reversal", "outside the limits"},
        {"band reversed",
         oneTest(accuracy + "limits.bias = { marginalMin = 0.2, marginalMax = 0.1 }\n"), 9,
         "test \"t\".limits.bias", "above marginalMax"},
        {"target the azimuth field cannot hold",
         oneTest("kind = \"accuracy\"\naxis = \"az\"\n"
                 "targets = [30, 700]\n"),
         8, "test \"t\".targets", "azimuth field"},
        {"approach point below the field",
         oneTest("kind = \"accuracy\"\naxis = \"az\"\ntargets = [1, 90]\novershoot = 2\n"), 9,
         "test \"t\".overshoot", "approach point -1"},
        {"hold the elevation field cannot hold", oneTest(accuracy + "hold = 400\n"), 9,
         "test \"t\".hold", "-327.68 to 327.67"},
        {"speed beyond the field", oneTest(accuracy + "speed = 500\n"), 9, "test \"t\".speed",
         "0.01 to 182.04"},
        {"step target beyond the field",
         oneTest("kind = \"step\"\naxis = \"el\"\nfrom = 0\n"
                 "to = 400\n"),
         9, "test \"t\".to", "elevation field"},
        {"step no larger than the tolerance", oneTest(step + "tolerance = 20\n"), 4,
         "test \"t\".to", "larger than the tolerance"},
        {"track without a rate", oneTest("kind = \"track\"\naxis = \"az\"\nfrom = 0\nto = 10\n"), 4,
         "test \"t\".rate", "required"},
        {"track ramp of one second",
         oneTest("kind = \"track\"\naxis = \"az\"\nfrom = 0\nto = 10\n"
                 "rate = 10\n"),
         10, "test \"t\".rate", "more than 1 s"},
        {"duplicate test name", oneTest(step + "[[test]]\nname = \"t\"\n" + step), 11,
         "test[2].name", "another test"},
    };
    // Each case must be refused with the expected file, line, key and message word, and its text
    // must start with "file:line: ".
    for (const BadPlan& c : cases) {
        Plan plan;
        PlanError error;
        ASSERT_FALSE(parsePlan(c.text, "bad.toml", plan, error)) << c.what;
        EXPECT_EQ(error.file, "bad.toml") << c.what;
        EXPECT_EQ(error.line, c.line) << c.what << ": " << error.text();
        EXPECT_EQ(error.key, c.key) << c.what << ": " << error.text();
        EXPECT_NE(error.message.find(c.says), std::string::npos) << c.what << ": " << error.text();
        EXPECT_EQ(error.text().rfind("bad.toml:" + std::to_string(c.line) + ": ", 0), 0u)
            << error.text();
    }
}

TEST(Plan, AnUnreadableFileIsRefusedWithItsName)
{
    Plan plan;
    PlanError error;
    // The path is kept as the error's file even when nothing could be read.
    EXPECT_FALSE(loadPlan("/nonexistent/plan.toml", plan, error));
    EXPECT_EQ(error.file, "/nonexistent/plan.toml");
    EXPECT_NE(error.text().find("cannot read"), std::string::npos);
}

TEST(Plan, ACharacterOutsideTomlIsRefusedOnItsLine)
{
    // Code points that are not TOML whitespace but reach its whitespace test: a degree sign
    // typed after a number, a letter of Latin Extended in a key, a Glagolitic letter after a
    // value. Text in strings and comments keeps any character.
    const struct
    {
        const char* what;
        std::string text;
        int line;
    } cases[] = {
        {"degree sign after a number", oneTest("kind = \"step\"\nhold = 10\u00b0\n"), 7},
        {"U+0299 in a key", "name = \"p\"\ntest\u0299ersion = \"1\"\n", 2},
        {"U+2C00 after a value", "name = \"p\" \u2c00\n", 1},
    };
    for (const auto& c : cases) {
        Plan plan;
        PlanError error;
        ASSERT_FALSE(parsePlan(c.text, "bad.toml", plan, error)) << c.what;
        EXPECT_EQ(error.line, c.line) << c.what << ": " << error.text();
        EXPECT_EQ(error.message.rfind("not TOML: ", 0), 0u) << c.what << ": " << error.text();
    }
    Plan plan;
    PlanError error;
    // The same characters inside a string or after # are accepted, and the string keeps them
    // unchanged.
    ASSERT_TRUE(parsePlan("name = \"pr\u00e9cision \u00b1 0.1\u00b0\"  # \u00b0 \u0299 \u2c00\n"
                          "version = \"1\"\n[[test]]\nname = \"\u2c00\"\nkind = \"step\"\n"
                          "axis = \"az\"\nfrom = 0\nto = 10\n",
                          "ok.toml", plan, error))
        << error.text();
    EXPECT_EQ(plan.name, "pr\u00e9cision \u00b1 0.1\u00b0");
}
