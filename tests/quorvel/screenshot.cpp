// Saves a picture of the window in use: a simulated device, a generated path after a short run;
// with --step-test, the step test window after a step instead; with --live, the live view after a
// few moves. Run under a real X server (scripts/screenshot-quorvel uses Xvfb):
// quorvel_screenshot [--step-test | --live] OUT.png
#include <halvik/quorvel/liveview.h>
#include <halvik/quorvel/mainwindow.h>
#include <halvik/quorvel/steptestview.h>
#include <halvik/simulateddevice.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include <cstring>
#include <iostream>

namespace {

/// A step of 10 degrees in azimuth from where the device stands, drawn as it was read.
int stepTestPicture(halvik::quorvel::MainWindow& window, const QString& out)
{
    window.showStepTest();
    halvik::quorvel::StepTestView* view = window.stepTestView();
    auto spin = [&](const char* name) { return view->findChild<QDoubleSpinBox*>(name); };
    view->findChild<QComboBox*>("axisComboBox")->setCurrentIndex(0);
    spin("fromDoubleSpinBox")->setValue(120);
    spin("toDoubleSpinBox")->setValue(130);
    spin("speedDoubleSpinBox")->setValue(1);
    view->findChild<QPushButton*>("runButton")->click();
    // qWaitFor would not look until the run's zero timer stops; this looks after every pass.
    QDeadlineTimer deadline(60000);
    while (view->running() && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
    }
    if (view->running() || view->trace().empty()) {
        std::cerr << "the step test did not finish\n";
        return 1;
    }
    QTest::qWait(300);
    if (!view->grab().save(out)) {
        std::cerr << "cannot save " << out.toLocal8Bit().constData() << "\n";
        return 1;
    }
    return 0;
}

/// The live view while the device moves through a few targets, its read-back ringing into them.
int livePicture(halvik::quorvel::MainWindow& window, const QString& out)
{
    window.showLive();
    halvik::quorvel::LiveView* live = window.liveView();
    live->resize(760, 560);
    live->findChild<QDoubleSpinBox*>("toleranceDoubleSpinBox")->setValue(0.1);
    auto spin = [&](const char* name) { return window.findChild<QDoubleSpinBox*>(name); };
    spin("speedDoubleSpinBox")->setValue(0.3);
    const double targets[][2] = {{140.0, 20.0}, {160.0, 5.0}, {150.0, -10.0}};
    for (const auto& target : targets) {
        spin("azimuthDoubleSpinBox")->setValue(target[0]);
        spin("elevationDoubleSpinBox")->setValue(target[1]);
        window.findChild<QPushButton*>("movePushButton")->click();
        QTest::qWait(2500);
    }
    QTest::qWait(300);
    if (!live->grab().save(out)) {
        std::cerr << "cannot save " << out.toLocal8Bit().constData() << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const bool stepTest = argc > 2 && std::strcmp(argv[1], "--step-test") == 0;
    const bool liveView = argc > 2 && std::strcmp(argv[1], "--live") == 0;
    if (argc < 2 || (argc > 2 && !stepTest && !liveView)) {
        std::cerr << "usage: quorvel_screenshot [--step-test | --live] OUT.png\n";
        return 2;
    }
    const QString out = QFileInfo(QString::fromLocal8Bit(argv[argc - 1])).absoluteFilePath();
    // The run's results file goes to a scratch directory, not next to the picture.
    QTemporaryDir scratch;
    QDir::setCurrent(scratch.path());
    halvik::sim::DeviceOptions options;
    options.address = "127.0.3.251";
    options.listenBroadcast = false;
    options.initialAzimuth = 123.45;
    options.initialElevation = 12.5;
    if (liveView) {
        // A device that overshoots and rests a little off its target, as real ones do.
        options.servo.naturalHz = 1.5;
        options.servo.damping = 0.35;
        options.offset = {0.04, -0.03};
    }
    halvik::sim::SimulatedDevice device(options);

    halvik::quorvel::MainWindow window({"quorvel", "127.0.3.251"});
    window.show();
    if (stepTest) {
        return stepTestPicture(window, out);
    }
    if (liveView) {
        return livePicture(window, out);
    }
    auto button = [&](const char* name) { return window.findChild<QPushButton*>(name); };
    auto spin = [&](const char* name) { return window.findChild<QDoubleSpinBox*>(name); };
    button("getApertureAnglesPushButton")->click();
    spin("delayDoubleSpinBox")->setValue(20);
    spin("delay2DoubleSpinBox")->setValue(20);
    button("randomTrajectoryPushButton")->click();
    auto* table = window.findChild<QTableWidget*>("positionsTableWidget");
    while (table->rowCount() > 8) {
        table->removeRow(table->rowCount() - 1);
    }
    button("executePathPushButton")->click();
    if (!QTest::qWaitFor([&] { return !window.pathRunning(); }, 30000)) {
        std::cerr << "the path run did not finish\n";
        return 1;
    }
    QTest::qWait(300);
    if (!window.grab().save(out)) {
        std::cerr << "cannot save " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
