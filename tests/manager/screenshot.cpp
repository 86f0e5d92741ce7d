// Saves pictures of Vantor Manager's station: the window after a plan ran on three simulated
// devices (a pass, a marginal pass, a failure) and the failing device's history window.
// Usage: manager_screenshot WINDOW.png HISTORY.png

#include "historywindow.h"
#include "mainwindow.h"
#include "planrunner.h"
#include "ui_mainwindow.h"
#include "vantormodel.h"
#include "verdictmodel.h"

#include <halvik/simulateddevice.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <iostream>
#include <memory>
#include <vector>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::cerr << "usage: manager_screenshot WINDOW.png HISTORY.png" << std::endl;
        return 2;
    }
    QTemporaryDir dir;
    std::vector<std::unique_ptr<halvik::sim::SimulatedDevice>> devices;
    const double offsets[] = {0.0, 0.15, 0.3};
    std::uint16_t port = 0;
    halvik::sim::DeviceOptions o;
    for (int i = 0; i < 3; ++i) {
        o.address = "127.0.41." + std::to_string(40 + i);
        o.port = port;
        o.serial = "VNT000" + std::to_string(i + 1);
        o.listenBroadcast = true;
        o.readbackNoise = 0.01;
        o.offset = {offsets[i], 0.0};
        devices.push_back(std::make_unique<halvik::sim::SimulatedDevice>(o));
        port = devices.back()->port();
    }
    QFile plan(dir.filePath(QStringLiteral("acceptance.toml")));
    if (!plan.open(QIODevice::WriteOnly)) {
        return 1;
    }
    plan.write("name = \"acceptance\"\nversion = \"1\"\n\n[[test]]\nname = \"sky\"\n"
               "kind = \"pointing\"\ntargets = [[100, 10], [120, -10], [140, 20]]\n"
               "dwellMs = 10\nlimits.skyMax = { max = 0.25, marginalMax = 0.1 }\n");
    plan.close();

    ManagerSettings settings;
    settings.broadcastAddress = QStringLiteral("127.255.255.255");
    settings.port = port;
    settings.recordLocation = dir.filePath(QStringLiteral("record.sqlite"));
    // The launcher lists the programs of the build, not the test programs beside this one.
    settings.applicationDirectory =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
    settings.ownExecutableName = QStringLiteral("vantor_manager");
    MainWindow window(settings);
    window.setPlanFile(plan.fileName());
    window.resize(620, 520);
    window.show();
    static_cast<void>(QTest::qWaitForWindowExposed(&window));
    auto* table = window.form()->vantorsTableView;
    for (int run = 0; run < 4; ++run) {
        // The failing device drifts a little further off with each run.
        devices[2].reset();
        o.offset = {0.18 + 0.04 * run, 0.0};
        devices[2] = std::make_unique<halvik::sim::SimulatedDevice>(o);
        table->selectAll();
        QSignalSpy finished(&window, &MainWindow::runsFinished);
        QTest::mouseClick(window.form()->testPushButton, Qt::LeftButton);
        if (!finished.wait(30000)) {
            std::cerr << "the plan did not finish" << std::endl;
            return 1;
        }
        QTest::qWait(100);
    }
    // The failing device chosen: its reason and failing measurements in the details below.
    table->setCurrentIndex(window.verdictModel()->index(2, 0));
    table->selectRow(2);
    QTest::qWait(300);
    if (!window.grab().save(QString::fromLocal8Bit(argv[1]))) {
        return 1;
    }
    QTest::mouseClick(window.form()->historyPushButton, Qt::LeftButton);
    HistoryWindow* history = window.historyWindow();
    if (!history) {
        return 1;
    }
    history->measurementBox()->setCurrentText(QStringLiteral("sky.skyMax"));
    static_cast<void>(QTest::qWaitForWindowExposed(history));
    QTest::qWait(300);
    return history->grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
