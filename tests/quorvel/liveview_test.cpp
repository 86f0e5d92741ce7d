#include "windowfixture.h"

#include <halvik/quorvel/livetrack.h>
#include <halvik/quorvel/liveview.h>
#include <halvik/quorvel/mainwindow.h>
#include <halvik/quorvel/steptestview.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtGui/QAction>
#include <QtGui/QCloseEvent>
#include <QtGui/QImage>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include <gtest/gtest.h>

#include <cmath>

using halvik::quorvel::LiveTrack;
using halvik::quorvel::LiveView;
using halvik::quorvel::StepTestView;
using halvik::quorvel::test::StreamCapture;
using halvik::quorvel::test::WindowTest;

namespace {

const QString ok = "Error 0x00: No Error.";
/// The wire carries hundredths of a degree.
constexpr double quantum = 0.01;
/// The sky plot's marker of a current read-back, and the grey of one that is not.
const QColor currentMarker(0, 70, 200);
const QColor staleInk(150, 150, 160);

/// Pixels of exactly this colour in the widget's picture.
int pixelsOf(QWidget* widget, const QColor& color)
{
    const QImage image = widget->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += image.pixelColor(x, y).rgb() == color.rgb() ? 1 : 0;
        }
    }
    return count;
}

} // namespace

class LiveViewTest : public WindowTest
{
protected:
    /// Opens the live view from the tool bar and waits for its first readings.
    LiveView* openLive()
    {
        QAction* action = window->findChild<QAction*>("liveAction");
        EXPECT_NE(action, nullptr);
        action->trigger();
        EXPECT_TRUE(action->isChecked());
        LiveView* live = window->liveView();
        EXPECT_NE(live, nullptr);
        EXPECT_TRUE(live->reading());
        // The readings are made on this thread: the event loop must run for them.
        const std::size_t before = sent("GEAA");
        EXPECT_TRUE(QTest::qWaitFor([&] { return sent("GEAA") >= before + 3; }, 5000));
        return live;
    }
    /// Both axes on target, and the view shows it: the target cells green, the read-back black.
    static bool showsOnTarget(LiveView* live)
    {
        const QTableWidget* cells = live->table();
        for (int axis = 0; axis < 2; ++axis) {
            const QColor target = cells->item(axis, 0)->background().color();
            if (!live->track().onTarget(axis) || cells->item(axis, 0)->background() == QBrush() ||
                target.green() <= target.red() || cells->item(axis, 1)->foreground() != QBrush()) {
                return false;
            }
        }
        return true;
    }
    void moveTo(double azimuth, double elevation)
    {
        widget<QDoubleSpinBox>("azimuthDoubleSpinBox")->setValue(azimuth);
        widget<QDoubleSpinBox>("elevationDoubleSpinBox")->setValue(elevation);
        click("movePushButton");
    }
};

struct OffsetCase
{
    double azimuthOffset;
    double elevationOffset;
    double tolerance;
    bool onTarget;
};

class LiveOffset : public LiveViewTest, public ::testing::WithParamInterface<OffsetCase>
{};

TEST_P(LiveOffset, ReadBackAndErrorAreTheDevicesAndTheTargetCellSaysOnTarget)
{
    const OffsetCase c = GetParam();
    auto options = deviceOn(c.onTarget ? 60 : 61);
    options.offset = {c.azimuthOffset, c.elevationOffset};
    options.azimuthTurnsOver = true;
    start(options);
    LiveView* live = openLive();
    live->findChild<QDoubleSpinBox*>("toleranceDoubleSpinBox")->setValue(c.tolerance);

    // Round 0/360: the error of a read-back past 0 is small, not near 360.
    moveTo(0.0, 12.0);
    EXPECT_EQ(status(), ok);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !device->moving(); }, 5000));
    // The error must have stayed inside the band for the hold time, read after read.
    const LiveTrack& track = live->track();
    const double stopped = track.latestSeconds();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return track.latestSeconds() >= stopped + LiveTrack::holdS + 0.2; }, 10000));

    const auto readBack = track.lastReadBack();
    const auto error = track.lastError();
    ASSERT_TRUE(readBack && error && track.target());
    const auto at = device->currentAngles();
    const double expectedAzimuth = std::fmod(at.azimuth + c.azimuthOffset + 360.0, 360.0);
    EXPECT_NEAR(readBack->azimuth, expectedAzimuth, quantum / 2);
    EXPECT_NEAR(readBack->elevation, at.elevation + c.elevationOffset, quantum / 2);
    EXPECT_NEAR(track.target()->azimuth, 0.0, 1e-12);
    EXPECT_NEAR(track.target()->elevation, 12.0, 1e-12);
    EXPECT_NEAR(error->azimuth, c.azimuthOffset, quantum / 2);
    EXPECT_NEAR(error->elevation, c.elevationOffset, quantum / 2);
    // The error series ends with the same error.
    ASSERT_FALSE(track.points().empty());
    ASSERT_TRUE(track.points().back().error);
    EXPECT_NEAR(track.points().back().error->elevation, c.elevationOffset, quantum / 2);

    EXPECT_EQ(track.onTarget(0) && track.onTarget(1), c.onTarget);
    QTest::qWait(2 * LiveView::drawIntervalMs);
    const QColor cell = live->table()->item(1, 0)->background().color();
    EXPECT_EQ(cell.green() > cell.red() && live->table()->item(1, 0)->background() != QBrush(),
              c.onTarget);
    EXPECT_NEAR(live->table()->item(1, 2)->text().toDouble(), c.elevationOffset, quantum / 2);
    EXPECT_EQ(live->readsFailed(), 0);
}

INSTANTIATE_TEST_SUITE_P(Offsets, LiveOffset,
                         ::testing::Values(OffsetCase{-0.03, 0.02, 0.05, true},
                                           OffsetCase{0.25, -0.5, 0.05, false}));

// With a slow answer, a reading is under way at nearly every Move: the Move waits for it to end
// rather than being turned away busy.
class LiveMoves : public LiveViewTest, public ::testing::WithParamInterface<unsigned>
{};

TEST_P(LiveMoves, MovesDuringLiveReadingsAreSentAndAnswered)
{
    auto options = deviceOn(GetParam() == 0 ? 62 : 75);
    options.faults.delayMs = GetParam();
    start(options);
    LiveView* live = openLive();
    const double targets[] = {10.0, 20.0, 30.0, 40.0, 50.0};
    for (const double azimuth : targets) {
        QTest::qWait(37);
        moveTo(azimuth, -3.0);
        EXPECT_EQ(status(), ok) << azimuth;
        EXPECT_EQ(device->targetAngles().azimuth, azimuth);
    }
    EXPECT_EQ(sent("TRAA"), std::size(targets));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !device->moving(); }, 5000));
    // The view goes on reading after the moves, until it shows where the last one ended.
    const int readsBefore = live->readsMade();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return live->readsMade() > readsBefore &&
                   std::fabs(live->track().lastReadBack()->azimuth - 50.0) < quantum / 2;
        },
        3000))
        << live->track().lastReadBack()->azimuth;
    EXPECT_EQ(live->readsFailed(), 0);
}

INSTANTIATE_TEST_SUITE_P(AnswerDelays, LiveMoves, ::testing::Values(0u, 30u));

// The device falls silent: every reading times out on the view's own thread while the window's
// event loop goes on turning, the read-back greys and on-target clears; when the device answers
// again, so does the view.
TEST_F(LiveViewTest, ASilentDeviceGreysTheReadBackWithoutHoldingTheWindowUntilItAnswersAgain)
{
    start(73);
    LiveView* live = openLive();
    QWidget* plot = live->findChild<QWidget*>("livePlot");
    ASSERT_NE(plot, nullptr);
    moveTo(5.0, 3.0);
    ASSERT_EQ(status(), ok);
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsOnTarget(live); }, 10000));
    EXPECT_GT(pixelsOf(plot, currentMarker), 0);

    halvik::sim::FaultOptions silent;
    silent.silent = true;
    device->setFaults(silent);
    device->clearRequests();
    const int failedBefore = live->readsFailed();
    // Turns counted while a reading the device got has not ended: on the GUI thread there would
    // be none, the loop being held inside the reading.
    int turnsDuringReadings = 0;
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, [&] {
        if (sent("GEAA") > static_cast<std::size_t>(live->readsFailed() - failedBefore)) {
            ++turnsDuringReadings;
        }
    });
    turn.start(0);
    const QDeadlineTimer deadline(30000);
    while (live->readsFailed() < failedBefore + 3 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    turn.stop();
    ASSERT_GE(live->readsFailed(), failedBefore + 3);
    EXPECT_GT(turnsDuringReadings, 10);
    EXPECT_GE(live->readsMade(), 3);

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return live->table()->item(1, 1)->foreground() != QBrush(); }, 5000));
    EXPECT_FALSE(live->track().current());
    for (int axis = 0; axis < 2; ++axis) {
        EXPECT_FALSE(live->track().onTarget(axis)) << axis;
        EXPECT_EQ(live->table()->item(axis, 0)->background(), QBrush()) << "no green target cell";
        EXPECT_EQ(live->table()->item(axis, 1)->foreground().color(), staleInk) << axis;
        EXPECT_EQ(live->table()->item(axis, 2)->foreground().color(), staleInk) << axis;
        EXPECT_EQ(live->table()->item(axis, 1)->text(), QString::number(axis == 0 ? 5 : 3))
            << "the last read-back stays, greyed";
    }
    EXPECT_EQ(pixelsOf(plot, currentMarker), 0);
    EXPECT_GT(pixelsOf(plot, staleInk), 0);
    EXPECT_TRUE(live->findChild<QLabel*>("liveStatusLabel")->text().startsWith("Reading failed"));

    device->setFaults({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsOnTarget(live); }, 10000));
    EXPECT_TRUE(live->track().current());
    EXPECT_EQ(live->table()->item(0, 2)->foreground(), QBrush());
    EXPECT_GT(pixelsOf(plot, currentMarker), 0);
    EXPECT_TRUE(live->findChild<QLabel*>("liveStatusLabel")->text().isEmpty());
}

// A step started while a slow reading is under way waits for it: none of the step's own
// transactions is turned away busy.
TEST_F(LiveViewTest, AStepStartedDuringASlowReadingIsNeverTurnedAwayBusy)
{
    auto options = deviceOn(76);
    options.faults.delayMs = 40;
    start(options);
    LiveView* live = openLive();
    window->showStepTest();
    StepTestView* step = window->stepTestView();
    step->findChild<QDoubleSpinBox*>("fromDoubleSpinBox")->setValue(0.0);
    step->findChild<QDoubleSpinBox*>("toDoubleSpinBox")->setValue(1.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return live->readPending(); }, 5000));
    step->findChild<QPushButton*>("runButton")->click();
    ASSERT_TRUE(step->running());
    QTimer wake;
    wake.start(20);
    const QDeadlineTimer deadline(30000);
    while (step->running() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    ASSERT_FALSE(step->running());
    const QString said = step->findChild<QLabel*>("statusLabel")->text();
    EXPECT_TRUE(said.startsWith("Done")) << said.toStdString();
    EXPECT_EQ(live->readsFailed(), 0);
}

// The window keeps the last target sent, so a view opened after the Move shows it.
TEST_F(LiveViewTest, AMoveBeforeTheViewIsOpenedIsItsTarget)
{
    start(74);
    moveTo(20.0, -4.0);
    ASSERT_EQ(status(), ok);
    LiveView* live = openLive();
    ASSERT_TRUE(live->track().target());
    EXPECT_EQ(live->track().target()->azimuth, 20.0);
    EXPECT_EQ(live->track().target()->elevation, -4.0);
    EXPECT_EQ(live->table()->item(0, 0)->text(), "20");
    EXPECT_EQ(live->table()->item(1, 0)->text(), "-4");
}

TEST_F(LiveViewTest, ClosingTheViewOrUncheckingLiveStopsTheReadings)
{
    start(63);
    QAction* action = window->findChild<QAction*>("liveAction");
    for (const bool byClosing : {true, false}) {
        SCOPED_TRACE(byClosing ? "closing the view" : "unchecking Live");
        LiveView* live = openLive();
        if (byClosing) {
            // The close event the window system sends when the user closes the window
            // (QWidget::close() of an offscreen window returns without one under Wine).
            ASSERT_NE(live->windowHandle(), nullptr);
            QCloseEvent event;
            QCoreApplication::sendEvent(live->windowHandle(), &event);
        } else {
            action->trigger();
        }
        EXPECT_FALSE(action->isChecked());
        EXPECT_FALSE(live->reading());
        EXPECT_FALSE(live->isVisible());
        QTest::qWait(100);
        const std::size_t stopped = sent("GEAA");
        QTest::qWait(500);
        EXPECT_EQ(sent("GEAA"), stopped);
    }
}

TEST_F(LiveViewTest, APathRunsReadingsAreShownAndTheViewReadsNothingMeanwhile)
{
    start(64);
    LiveView* live = openLive();
    widget<QDoubleSpinBox>("delayDoubleSpinBox")->setValue(200);
    widget<QDoubleSpinBox>("delay2DoubleSpinBox")->setValue(200);
    addRow({QString("15"), QString("4")});
    addRow({QString("25"), QString("-6")});
    // What the view holds when the run writes its last reading into the table.
    std::optional<halvik::quorvel::LiveAngles> shownWithLastRow;
    QObject::connect(table()->model(), &QAbstractItemModel::dataChanged, live,
                     [&](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                         if (topLeft.row() <= 1 && bottomRight.row() >= 1 &&
                             bottomRight.column() >= 5 && topLeft.column() <= 5) {
                             shownWithLastRow = live->track().lastReadBack();
                         }
                     });
    StreamCapture out(std::cout);
    const int ownBefore = live->readsMade();
    click("executePathPushButton");
    device->clearRequests();
    int ownDuringRun = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (window->pathRunning()) {
                ownDuringRun = live->readsMade() - ownBefore;
                return false;
            }
            return true;
        },
        10000));
    EXPECT_EQ(ownDuringRun, 0);
    // One reading per row and one after the last are the run's own; the view may already have
    // read once more since the run ended.
    const auto ownSinceRun = static_cast<std::size_t>(live->readsMade() - ownBefore);
    EXPECT_EQ(sent("GEAA") - ownSinceRun, 3u);
    EXPECT_EQ(live->track().target()->azimuth, 25.0);
    EXPECT_EQ(live->track().target()->elevation, -6.0);
    ASSERT_TRUE(shownWithLastRow);
    EXPECT_EQ(QString::number(shownWithLastRow->azimuth), cell(1, 4));
    EXPECT_EQ(QString::number(shownWithLastRow->elevation), cell(1, 5));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sent("GEAA") > 3u + ownSinceRun; }, 2000))
        << "the view reads again after the run";
    EXPECT_EQ(live->readsFailed(), 0);
}

TEST_F(LiveViewTest, AStepTestsReadingsAndTargetAreShownAndTheViewReadsNothingMeanwhile)
{
    auto options = deviceOn(65);
    options.initialAzimuth = 10.0;
    options.initialElevation = 2.0;
    start(options);
    LiveView* live = openLive();
    window->showStepTest();
    StepTestView* step = window->stepTestView();
    step->findChild<QDoubleSpinBox*>("fromDoubleSpinBox")->setValue(10.0);
    step->findChild<QDoubleSpinBox*>("toDoubleSpinBox")->setValue(12.0);
    step->findChild<QDoubleSpinBox*>("speedDoubleSpinBox")->setValue(0.5);
    const int readsBefore = live->readsMade();
    int readsAtTheEnd = -1;
    QObject::connect(step, &StepTestView::runningChanged, live, [&](bool running) {
        if (!running) {
            readsAtTheEnd = live->readsMade();
        }
    });
    // The start's settling is shown too, against the start.
    int startReadings = 0;
    QObject::connect(step, &StepTestView::reading, live,
                     [&](double, double, double targetAzimuth, double targetElevation) {
                         if (targetAzimuth == 10.0 && targetElevation == 2.0) {
                             ++startReadings;
                         }
                     });
    step->findChild<QPushButton*>("runButton")->click();
    ASSERT_TRUE(step->running());
    // The run's zero-interval timer keeps events pending, so QTest::qWaitFor would never look.
    QTimer wake;
    wake.start(20);
    const QDeadlineTimer deadline(30000);
    while (step->running() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    ASSERT_FALSE(step->running());
    EXPECT_EQ(readsAtTheEnd, readsBefore) << "the step's own readings are shown instead";
    EXPECT_GT(startReadings, 3) << "the readings while the start settles";

    const halvik::dynamics::Trace& trace = step->trace();
    ASSERT_FALSE(trace.empty());
    const LiveTrack& track = live->track();
    ASSERT_TRUE(track.target() && track.lastReadBack());
    EXPECT_EQ(track.target()->azimuth, 12.0);
    EXPECT_EQ(track.target()->elevation, 2.0);
    EXPECT_EQ(track.lastReadBack()->azimuth, trace.back().azimuth);
    EXPECT_EQ(track.lastReadBack()->elevation, trace.back().elevation);
    EXPECT_GT(track.points().size(), 10u) << "the step's readings make the track";
    EXPECT_TRUE(QTest::qWaitFor([&] { return live->readsMade() > readsBefore; }, 2000))
        << "the view reads again after the step";
}
