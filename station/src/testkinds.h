#pragma once

#include <halvik/station/measurement.h>
#include <halvik/station/plan.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvik {
class Vantor;
}

namespace halvik::station {

/// A figure's name and value as a kind of test gives it.
using FigureValues = std::vector<std::pair<std::string, std::optional<double>>>;

/// Why a test could not complete.
struct TestFailure
{
    int status = 0;
    std::string reason;
};

/// What a kind of test measured: its figures and files, or why it stopped.
struct KindOutcome
{
    FigureValues figures;
    std::vector<Attachment> attachments;
    std::optional<TestFailure> failure;
    bool aborted = false;
};

std::vector<std::string> pointingFigureNames();
std::vector<std::string> stepFigureNames();
std::vector<std::string> trackFigureNames();

/// The runs of each kind; `stop` is looked at between transactions.
KindOutcome runAccuracy(Vantor& device, const PlannedTest& test, const std::atomic<bool>& stop);
KindOutcome runPointing(Vantor& device, const PlannedTest& test, const std::atomic<bool>& stop);
/// The one place the step and tracking runs of the dynamics library are used.
KindOutcome runDynamic(Vantor& device, const PlannedTest& test, const std::atomic<bool>& stop);

/// Moves a test makes with SetApertureAngles, each given the time-out its distance needs. The
/// position is read once before the first move (a move's length is measured from where the
/// device is); later moves start where the last one arrived.
class ArrivingMoves
{
public:
    ArrivingMoves(Vantor& device, const PlannedTest& test);
    /// 0, or the failing status with `failure` set.
    int moveTo(double azimuth, double elevation, std::optional<TestFailure>& failure);

private:
    Vantor& device_;
    double speed_;
    std::optional<double> acceleration_;
    std::optional<std::pair<double, double>> at_;
};

/// Sleeps on the steady clock in short slices; false when `stop` was raised meanwhile.
bool pause(double ms, const std::atomic<bool>& stop);
/// "SetApertureAngles: Error 0xFE: ..." for a failed transaction.
TestFailure transactionFailure(const char* operation, int status);

} // namespace halvik::station
