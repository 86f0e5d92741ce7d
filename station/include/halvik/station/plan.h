#pragma once

#include <halvik/station/verdict.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvik::station {

enum class TestKind
{
    Accuracy,
    Pointing,
    Step,
    Track
};

/// "accuracy", "pointing", "step", "track".
const char* kindName(TestKind kind);

enum class Axis
{
    Azimuth,
    Elevation
};

/// "az" or "el".
const char* axisName(Axis axis);

/// The figures a kind of test gives, in the order they are reported; the names its limits take.
std::vector<std::string> figureNames(TestKind kind);

/// One test of a plan, with the settings of its kind (the others keep their defaults).
struct PlannedTest
{
    std::string name;
    TestKind kind = TestKind::Accuracy;
    /// Line of the test's table in the plan.
    int line = 0;
    /// Limits by figure, in the plan's order.
    std::vector<std::pair<std::string, Limits>> limits;

    /// accuracy, step, track: the axis tested.
    Axis axis = Axis::Azimuth;
    /// accuracy: the targets along the axis, in ascending order.
    std::vector<double> targets;
    /// accuracy: approaches of each target from each direction.
    int cycles = 5;
    /// accuracy: how far beyond a target each approach starts, degrees.
    double overshoot = 1.0;
    /// accuracy, step, track: the other axis's angle; unset: 0 for accuracy, where it reads for
    /// step and track.
    std::optional<double> hold;
    /// Speed of every pointing command.
    double speed = 10.0;
    /// accuracy, pointing: wait before each reading, ms.
    double dwellMs = 100.0;
    /// Sent once before the test when set.
    std::optional<double> acceleration;
    /// pointing: the sky targets (azimuth, elevation), in the order visited.
    std::vector<std::pair<double, double>> skyTargets;
    /// step, track.
    double from = 0.0;
    double to = 0.0;
    double tolerance = 0.05;
    /// step: SetApertureAngles instead of TrackApertureAngles.
    bool set = false;
    /// step: how long to read after the command; unset: until settled plus a margin.
    std::optional<double> durationMs;
    /// track: degrees per second, and commands per second.
    double rate = 1.0;
    double commandsPerSecond = 10.0;

    /// The limits of a figure; none set when the plan names none.
    Limits limitsOf(const std::string& figure) const;
};

/// A test plan as read from its file.
struct Plan
{
    std::string name;
    std::string version;
    /// SHA-256 of the file's bytes, lower-case hex.
    std::string sha256;
    std::string fileName;
    std::vector<PlannedTest> tests;
};

/// Why a plan was refused: where, which key, what is wrong.
struct PlanError
{
    std::string file;
    /// 0 when the problem has no line (an unreadable file).
    int line = 0;
    /// The key as a dotted path from the test ("limits.reversal.max"), or the top-level key.
    std::string key;
    std::string message;

    /// "FILE:LINE: KEY: MESSAGE".
    std::string text() const;
};

/// Reads and checks a plan; false, with the reason in error, for anything the station would
/// refuse before sending a command: TOML syntax, an unknown key, a wrong type, an unknown kind
/// or figure, contradicting limits, a value the device's fields cannot hold.
bool loadPlan(const std::string& fileName, Plan& plan, PlanError& error);
/// The same from the plan's bytes in memory; fileName only names it in errors.
bool parsePlan(std::string_view text, const std::string& fileName, Plan& plan, PlanError& error);

} // namespace halvik::station
