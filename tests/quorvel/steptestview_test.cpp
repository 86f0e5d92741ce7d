#include "windowfixture.h"

#include <halvik/dynamics/stepfigures.h>
#include <halvik/dynamics/trace.h>
#include <halvik/numbers.h>
#include <halvik/quorvel/steptestview.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QAction>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>

using halvik::quorvel::StepTestView;
using halvik::quorvel::test::field16;
using halvik::quorvel::test::StreamCapture;
using halvik::quorvel::test::WindowTest;
namespace dynamics = halvik::dynamics;

namespace {

/// A step as the window's fields take it.
struct Step
{
    dynamics::Axis axis = dynamics::Axis::Azimuth;
    double from = 20.0;
    double to = 30.0;
    double tolerance = 0.05;
    double speed = 2.0;
};

/// A pointing command as the device received it.
struct Command
{
    double azimuth;
    double elevation;
    int speedField;
};

Command decode(const std::string& bytes)
{
    return {static_cast<std::uint16_t>(field16(bytes, 6)) / 100.0, field16(bytes, 8) / 100.0,
            field16(bytes, 10)};
}

/// Runs the event loop until done() holds, looking after every pass. QTest::qWaitFor looks only
/// when no event is pending, which the run's zero timer never allows.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 60000)
{
    // Wakes a pass that would otherwise wait for an event that never comes.
    QTimer wake;
    wake.start(20);
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace

/// The main window against a simulated device standing at the step's start, and its step test
/// window opened from the tool bar.
class StepTest : public WindowTest
{
protected:
    /// A device on 127.0.3.n at (azimuth, elevation) that keeps every request of a run.
    void startAt(int n, double azimuth, double elevation)
    {
        auto options = deviceOn(n);
        options.initialAzimuth = azimuth;
        options.initialElevation = elevation;
        options.keptRequests = 1000000;
        start(options);
    }

    StepTestView* open()
    {
        auto* action = window->findChild<QAction*>(QStringLiteral("stepTestAction"));
        EXPECT_NE(action, nullptr);
        if (action) {
            action->trigger();
        }
        view = window->stepTestView();
        EXPECT_NE(view, nullptr);
        EXPECT_TRUE(view && view->isVisible());
        return view;
    }

    template <typename T> T* part(const char* name) const
    {
        T* found = view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    void enter(const Step& s)
    {
        part<QComboBox>("axisComboBox")->setCurrentIndex(s.axis == dynamics::Axis::Azimuth ? 0 : 1);
        part<QDoubleSpinBox>("fromDoubleSpinBox")->setValue(s.from);
        part<QDoubleSpinBox>("toDoubleSpinBox")->setValue(s.to);
        part<QDoubleSpinBox>("toleranceDoubleSpinBox")->setValue(s.tolerance);
        part<QDoubleSpinBox>("speedDoubleSpinBox")->setValue(s.speed);
    }

    void clickRun() { part<QPushButton>("runButton")->click(); }
    std::string stepStatus() const { return part<QLabel>("statusLabel")->text().toStdString(); }
    std::string buttonText(const char* name) const
    {
        return part<QPushButton>(name)->text().toStdString();
    }

    std::vector<std::pair<std::string, std::string>> shownFigures() const
    {
        const QTableWidget* table = part<QTableWidget>("figuresTable");
        std::vector<std::pair<std::string, std::string>> rows;
        for (int r = 0; r < table->rowCount(); ++r) {
            rows.emplace_back(table->item(r, 0)->text().toStdString(),
                              table->item(r, 1)->text().toStdString());
        }
        return rows;
    }

    std::vector<Command> pointingCommands() const
    {
        std::vector<Command> commands;
        for (const auto& request : device->requests("TRAA")) {
            commands.push_back(decode(request.bytes));
        }
        return commands;
    }

    StepTestView* view = nullptr;
};

// --- The form --------------------------------------------------------------------------------

// From and To take what the chosen axis's field holds; the speed starts as the main window's, and
// the tool bar raises the one window rather than opening another.
TEST_F(StepTest, FieldsFollowTheAxisAndTheMainWindow)
{
    startWithout();
    widget<QDoubleSpinBox>("speedDoubleSpinBox")->setValue(3.5);
    StepTestView* first = open();
    EXPECT_DOUBLE_EQ(part<QDoubleSpinBox>("speedDoubleSpinBox")->value(), 3.5);
    EXPECT_DOUBLE_EQ(part<QDoubleSpinBox>("toleranceDoubleSpinBox")->value(), 0.05);
    struct Range
    {
        int axis;
        halvik::NumberRange field;
    };
    for (const Range& r : {Range{1, halvik::elevationField}, Range{0, halvik::azimuthField}}) {
        SCOPED_TRACE(r.axis);
        part<QComboBox>("axisComboBox")->setCurrentIndex(r.axis);
        for (const char* name : {"fromDoubleSpinBox", "toDoubleSpinBox"}) {
            const auto* box = part<QDoubleSpinBox>(name);
            EXPECT_DOUBLE_EQ(box->minimum(), r.field.low) << name;
            EXPECT_DOUBLE_EQ(box->maximum(), r.field.high) << name;
            EXPECT_EQ(box->decimals(), 2);
        }
    }
    view->close();
    EXPECT_EQ(open(), first);
}

// --- A whole step ----------------------------------------------------------------------------

struct WholeStep
{
    const char* name;
    int address;
    Step step;
    /// Where the device stands, and so where the other axis is held.
    double azimuth;
    double elevation;
};

void PrintTo(const WholeStep& c, std::ostream* os)
{
    *os << c.name;
}

class WholeStepTest : public StepTest, public ::testing::WithParamInterface<WholeStep>
{};

// Run through the event loop to the end: the figures shown are those of the trace the window
// holds, the status says when it settled, and the device got the start, then the step, the other
// axis held where it stood.
TEST_P(WholeStepTest, RunsToTheEndAndShowsTheFiguresOfItsTrace)
{
    const WholeStep& c = GetParam();
    startAt(c.address, c.azimuth, c.elevation);
    open();
    enter(c.step);
    clickRun();
    EXPECT_TRUE(view->running());
    EXPECT_TRUE(window->stepTestRunning());
    ASSERT_TRUE(spinUntil([&] { return !view->running(); }));

    const dynamics::Trace& trace = view->trace();
    ASSERT_FALSE(trace.empty());
    const dynamics::StepPlan plan{c.step.axis, c.step.from, c.step.to, c.step.tolerance};
    const dynamics::StepFigures figures = dynamics::stepFigures(trace, plan);
    EXPECT_EQ(shownFigures(), dynamics::stepFigureLabels(figures));
    ASSERT_TRUE(figures.settlingTimeMs.has_value());
    EXPECT_GT(*figures.settlingTimeMs, 0.0);
    EXPECT_EQ(
        stepStatus(),
        QString("Done: settled in %1 ms").arg(*figures.settlingTimeMs, 0, 'f', 1).toStdString());
    EXPECT_NEAR(trace.back().angle(c.step.axis), c.step.to, c.step.tolerance);
    EXPECT_LT(trace.front().timeMs, 0.0) << "the settled start is kept";

    const bool azimuth = c.step.axis == dynamics::Axis::Azimuth;
    const auto commands = pointingCommands();
    ASSERT_EQ(commands.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const double tested = i == 0 ? c.step.from : c.step.to;
        EXPECT_DOUBLE_EQ(commands[i].azimuth, azimuth ? tested : c.azimuth);
        EXPECT_DOUBLE_EQ(commands[i].elevation, azimuth ? c.elevation : tested);
        EXPECT_EQ(commands[i].speedField, static_cast<int>(c.step.speed * 360));
    }
    EXPECT_EQ(device->requests("SEAA").size(), 0u);

    EXPECT_EQ(buttonText("runButton"), "Run");
    ASSERT_TRUE(part<QPushButton>("saveTraceButton")->isEnabled());
    // A folder named as people name theirs (C:\\Users\\José on Windows).
    ASSERT_TRUE(QDir(workDir.path()).mkpath(QStringLiteral("Jos\u00e9 \u00c5ngstr\u00f6m")));
    const QString file = workDir.filePath(QStringLiteral("Jos\u00e9 \u00c5ngstr\u00f6m/step.csv"));
    QString error;
    ASSERT_TRUE(view->saveTrace(file, &error)) << error.toStdString();
    ASSERT_TRUE(QFileInfo::exists(file));
    dynamics::Trace saved;
    dynamics::TraceInfo info;
    std::string readError;
    ASSERT_TRUE(
        dynamics::readTraceFile(QFileInfo(file).filesystemFilePath(), saved, &readError, &info))
        << readError;
    EXPECT_EQ(saved.size(), trace.size());
    // The run's tolerance goes with it, for the plot's band.
    EXPECT_EQ(info.toleranceDeg, c.step.tolerance);
    EXPECT_FALSE(view->saveTrace(workDir.filePath("no/such/dir/step.csv"), &error));
    EXPECT_FALSE(error.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Axes, WholeStepTest,
    ::testing::Values(
        WholeStep{"AzimuthUp", 60, {dynamics::Axis::Azimuth, 20, 30, 0.05, 2}, 20, 12.5},
        WholeStep{"ElevationDown", 61, {dynamics::Axis::Elevation, 5, -5, 0.1, 3}, 100, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The event loop during a run -------------------------------------------------------------

// Posted events are handled between the readings: a chain of zero-time single shots keeps pace
// with the run's timer and sees the trace grow step by step and every phase of the run, which a
// run reading in a loop of its own would not allow.
TEST_F(StepTest, EventsAreHandledBetweenReadings)
{
    startAt(62, 20, 0);
    open();
    enter({dynamics::Axis::Azimuth, 20, 30, 0.05, 0.5});

    int timerPasses = 0;
    QObject::connect(part<QTimer>("stepTimer"), &QTimer::timeout, view, [&] { ++timerPasses; });
    int chainPasses = 0;
    std::set<std::size_t> traceSizesSeen;
    std::vector<std::string> statusesSeen;
    std::function<void()> link = [&] {
        if (!view->running()) {
            return;
        }
        ++chainPasses;
        traceSizesSeen.insert(view->trace().size());
        if (statusesSeen.empty() || statusesSeen.back() != stepStatus()) {
            statusesSeen.push_back(stepStatus());
        }
        QTimer::singleShot(0, view, link);
    };
    clickRun();
    QTimer::singleShot(0, view, link);
    ASSERT_TRUE(spinUntil([&] { return !view->running(); }));

    ASSERT_GT(view->trace().size(), 20u);
    EXPECT_GT(traceSizesSeen.size(), 20u);
    EXPECT_EQ(statusesSeen, (std::vector<std::string>{"Moving to the start…",
                                                      "Settling at the start…", "Stepping…"}));
    EXPECT_GE(chainPasses, timerPasses / 4)
        << chainPasses << " chain passes, " << timerPasses << " timer passes";
}

// --- Refusals --------------------------------------------------------------------------------

struct Refusal
{
    const char* name;
    int address;
    /// The window has a device client.
    bool withDevice;
    Step step;
    /// A path run is going when Run is pressed.
    bool pathRunning;
    const char* message;
};

void PrintTo(const Refusal& c, std::ostream* os)
{
    *os << c.name;
}

class RefusalTest : public StepTest, public ::testing::WithParamInterface<Refusal>
{};

// Each refusal is said in the window and sends nothing; the path run, when there is one, goes on
// undisturbed.
TEST_P(RefusalTest, SaysWhyAndSendsNothing)
{
    const Refusal& c = GetParam();
    if (c.withDevice) {
        startAt(c.address, c.step.from, 0);
    } else {
        device = std::make_unique<halvik::sim::SimulatedDevice>(deviceOn(c.address));
        startWithout();
    }
    open();
    enter(c.step);
    // The path run's timing log.
    StreamCapture out(std::cout);
    if (c.pathRunning) {
        addRow({QString("10"), QString("0"), QString("10"), QString("300")});
        click("executePathPushButton");
        ASSERT_TRUE(window->pathRunning());
    }
    device->clearRequests();
    clickRun();
    EXPECT_FALSE(view->running());
    EXPECT_FALSE(window->stepTestRunning());
    EXPECT_EQ(stepStatus().rfind(c.message, 0), 0u) << stepStatus();
    EXPECT_EQ(buttonText("runButton"), "Run");
    EXPECT_FALSE(part<QPushButton>("saveTraceButton")->isEnabled());

    ASSERT_TRUE(QTest::qWaitFor([this] { return !window->pathRunning(); }, 30000));
    QTest::qWait(100);
    // Only the path's own row was commanded.
    const auto commands = pointingCommands();
    ASSERT_EQ(commands.size(), c.pathRunning ? 1u : 0u);
    if (c.pathRunning) {
        EXPECT_DOUBLE_EQ(commands[0].azimuth, 10.0);
    } else {
        EXPECT_EQ(device->requests().size(), 0u);
    }
    EXPECT_TRUE(view->trace().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalTest,
                         ::testing::Values(Refusal{"NoDevice", 63, false, {}, false, "No device"},
                                           Refusal{"StepOfTheTolerance",
                                                   64,
                                                   true,
                                                   {dynamics::Axis::Azimuth, 10, 10.05, 0.05, 2},
                                                   false,
                                                   "The step must be larger than the tolerance"},
                                           Refusal{"DownwardStepOfTheTolerance",
                                                   65,
                                                   true,
                                                   {dynamics::Axis::Elevation, 1, 0.9, 0.1, 2},
                                                   false,
                                                   "The step must be larger than the tolerance"},
                                           Refusal{"NoStep",
                                                   66,
                                                   true,
                                                   {dynamics::Axis::Azimuth, 10, 10, 0.001, 2},
                                                   false,
                                                   "The step must be larger than the tolerance"},
                                           Refusal{"WhileAPathRuns",
                                                   67,
                                                   true,
                                                   {dynamics::Axis::Azimuth, 77, 87, 0.05, 2},
                                                   true,
                                                   "A path run is in progress"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Ending a run early ----------------------------------------------------------------------

enum class Ending
{
    StopButton,
    CloseTheWindow,
    CloseTheMainWindow,
    DestroyTheMainWindow,
    DeviceFallsSilent
};

struct EarlyEnd
{
    const char* name;
    int address;
    Ending ending;
    /// The step test window's status once the run has ended; nothing when the window is gone.
    const char* status;
};

void PrintTo(const EarlyEnd& c, std::ostream* os)
{
    *os << c.name;
}

class EarlyEndTest : public StepTest, public ::testing::WithParamInterface<EarlyEnd>
{
protected:
    /// The close event the window system sends when the user closes the window. (QWidget::close()
    /// of an offscreen window returns without one under Wine.)
    static void closeAsTheUserDoes(QWidget* widget)
    {
        ASSERT_NE(widget->windowHandle(), nullptr);
        QCloseEvent event;
        QCoreApplication::sendEvent(widget->windowHandle(), &event);
        EXPECT_FALSE(widget->isVisible());
    }

    void end(Ending ending)
    {
        switch (ending) {
        case Ending::StopButton:
            clickRun();
            break;
        case Ending::CloseTheWindow:
            closeAsTheUserDoes(view);
            break;
        case Ending::CloseTheMainWindow:
            closeAsTheUserDoes(window.get());
            break;
        case Ending::DestroyTheMainWindow:
            window.reset();
            view = nullptr;
            break;
        case Ending::DeviceFallsSilent:
            device->goSilent();
            break;
        }
    }
};

// However the run ends part way, no transaction follows, and what was read stays in the window.
// While it runs, Execute Path refuses.
TEST_P(EarlyEndTest, KeepsTheReadingsAndSendsNothingMore)
{
    const EarlyEnd& c = GetParam();
    startAt(c.address, 20, 0);
    open();
    // 10 degrees at 10 degrees a second: still stepping when the run is ended.
    enter({dynamics::Axis::Azimuth, 20, 30, 0.05, 0.1});
    clickRun();
    ASSERT_TRUE(spinUntil([&] { return view->trace().size() >= 5; }));
    EXPECT_EQ(stepStatus(), "Stepping…");
    EXPECT_EQ(buttonText("runButton"), "Stop");

    click("executePathPushButton");
    EXPECT_FALSE(window->pathRunning());
    EXPECT_EQ(status().toStdString(), "A step test is running; execute the path after it");
    // Nothing else of the window moves the device during the measurement: Move and Home are off,
    // and a drag over the tracker sends nothing.
    const std::size_t commandsBefore = device->requests("TRAA").size();
    for (const char* name : {"movePushButton", "homePushButton", "mouseTrackerLabel"}) {
        EXPECT_FALSE(widget<QWidget>(name)->isEnabled()) << name;
    }
    click("movePushButton");
    click("homePushButton");
    QTest::mouseMove(widget<QWidget>("mouseTrackerLabel"), QPoint(10, 10));
    EXPECT_EQ(device->requests("TRAA").size(), commandsBefore);
    EXPECT_EQ(device->requests("HOME").size(), 0u);

    end(c.ending);
    if (view) {
        ASSERT_TRUE(spinUntil([&] { return !view->running(); }));
    }
    const std::size_t requests = device->requests().size();
    const std::size_t readings = view ? view->trace().size() : 0;
    QTest::qWait(300);
    EXPECT_EQ(device->requests().size(), requests);
    EXPECT_EQ(device->requests("TRAA").size(), 2u);
    if (!view) {
        return;
    }
    EXPECT_FALSE(window->stepTestRunning());
    for (const char* name : {"movePushButton", "homePushButton", "mouseTrackerLabel"}) {
        EXPECT_TRUE(widget<QWidget>(name)->isEnabled()) << name;
    }
    EXPECT_EQ(stepStatus().rfind(c.status, 0), 0u) << stepStatus();
    EXPECT_EQ(view->trace().size(), readings);
    EXPECT_GE(readings, 5u);
    EXPECT_TRUE(part<QPushButton>("saveTraceButton")->isEnabled());
    EXPECT_EQ(buttonText("runButton"), "Run");
    EXPECT_EQ(shownFigures(), dynamics::stepFigureLabels(dynamics::stepFigures(
                                  view->trace(), {dynamics::Axis::Azimuth, 20, 30, 0.05})));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EarlyEndTest,
    ::testing::Values(EarlyEnd{"StopButton", 68, Ending::StopButton, "Stopped: "},
                      EarlyEnd{"CloseTheWindow", 69, Ending::CloseTheWindow, "Stopped: "},
                      EarlyEnd{"CloseTheMainWindow", 70, Ending::CloseTheMainWindow, "Stopped: "},
                      EarlyEnd{"DestroyTheMainWindow", 71, Ending::DestroyTheMainWindow, ""},
                      EarlyEnd{"DeviceFallsSilent", 72, Ending::DeviceFallsSilent,
                               "Failed: GetApertureAngles: Error 0xfe"}),
    [](const auto& info) { return std::string(info.param.name); });
