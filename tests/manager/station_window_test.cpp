#include "historywindow.h"
#include "mainwindow.h"
#include "planrunner.h"
#include "trendchart.h"
#include "ui_mainwindow.h"
#include "vantormodel.h"
#include "verdictmodel.h"

#include <halvik/records/record.h>
#include <halvik/simulateddevice.h>
#include <halvik/simulator.h>
#include <halvik/station/planrun.h>

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

using halvik::sim::DeviceOptions;
using halvik::sim::SimulatedDevice;
using halvik::sim::Simulator;

namespace {

/// Simulated devices on 127.0.41.first and the next addresses, one port: a points true, b reads
/// back 0.3 deg off in azimuth, and with withMarginal c 0.15 deg. Their serials hold `first`:
/// the tests run at once in processes of their own, and a discovery may hear another's devices.
struct TwoDevices
{
    std::unique_ptr<SimulatedDevice> good;
    std::unique_ptr<SimulatedDevice> off;
    std::unique_ptr<SimulatedDevice> marginal;
    QString a;
    QString b;
    QString c;

    explicit TwoDevices(int first, bool withMarginal = false)
        : a(QStringLiteral("S%1-A").arg(first))
        , b(QStringLiteral("S%1-B").arg(first))
        , c(QStringLiteral("S%1-C").arg(first))
    {
        DeviceOptions o;
        o.address = "127.0.41." + std::to_string(first);
        o.serial = a.toStdString();
        o.listenBroadcast = true;
        o.readbackNoise = 0.0;
        // A port of their own: under Wine every loopback address shares a port, and other
        // tests' devices listen on 4365 meanwhile.
        o.port = 0;
        good = std::make_unique<SimulatedDevice>(o);
        o.address = "127.0.41." + std::to_string(first + 1);
        o.port = good->port();
        o.serial = b.toStdString();
        o.offset = {0.3, 0.0};
        off = std::make_unique<SimulatedDevice>(o);
        if (withMarginal) {
            o.address = "127.0.41." + std::to_string(first + 2);
            o.serial = c.toStdString();
            o.offset = {0.15, 0.0};
            marginal = std::make_unique<SimulatedDevice>(o);
        }
    }
    std::uint16_t port() const { return good->port(); }
};

const char* const header = "name = \"desk\"\nversion = \"1\"\n";
/// Two sky targets: a fraction of a second on a simulated device.
const char* const shortTest = "\n[[test]]\nname = \"sky\"\nkind = \"pointing\"\n"
                              "targets = [[100, 10], [120, -10]]\ndwellMs = 10\n"
                              "limits.skyMax = { max = 0.2, marginalMax = 0.1 }\n";

class StationWindow : public ::testing::Test
{
protected:
    QTemporaryDir dir;

    ManagerSettings settings(std::uint16_t port) const
    {
        ManagerSettings s;
        s.broadcastAddress = QStringLiteral("127.255.255.255");
        s.port = port;
        s.applicationDirectory = dir.path();
        s.recordLocation = dir.filePath(QStringLiteral("record.sqlite"));
        return s;
    }
    QString writePlan(const QString& name, const std::string& text) const
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(text));
        return file.fileName();
    }
    /// Selects the test's devices (a device of another test may answer the discovery too, and
    /// stays unselected).
    static void selectAll(MainWindow& window, const TwoDevices& devices)
    {
        auto* table = window.form()->vantorsTableView;
        const VantorModel* model = window.deviceModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString serial = model->index(row, 0).data().toString();
            if (serial == devices.a || serial == devices.b ||
                (devices.marginal && serial == devices.c)) {
                table->selectionModel()->select(window.verdictModel()->index(row, 0),
                                                QItemSelectionModel::Select |
                                                    QItemSelectionModel::Rows);
            }
        }
    }
    /// Clicks Test and waits until every run ended.
    static bool runAndWait(MainWindow& window, int timeoutMs)
    {
        QSignalSpy finished(&window, &MainWindow::runsFinished);
        QTest::mouseClick(window.form()->testPushButton, Qt::LeftButton);
        return finished.wait(timeoutMs) || finished.count() > 0;
    }
    std::vector<halvik::records::RunRow> recordedRuns() const
    {
        halvik::records::Record record;
        std::string error;
        EXPECT_TRUE(
            record.open(dir.filePath(QStringLiteral("record.sqlite")).toStdString(), &error))
            << error;
        return record.runs({});
    }
};

} // namespace

TEST_F(StationWindow, APlanRunsOnTheSelectedDevicesAndTheirRowsShowTheOutcomes)
{
    TwoDevices devices(20, true);
    MainWindow window(settings(devices.port()));
    // The device table keeps its two columns; the verdicts stand beside it.
    EXPECT_EQ(window.deviceModel()->columnCount(), 2);
    EXPECT_EQ(window.form()->vantorsTableView->selectionMode(),
              QAbstractItemView::ExtendedSelection);
    selectAll(window, devices);
    ASSERT_EQ(window.selectedSerials(), (QStringList{devices.a, devices.b, devices.c}));
    window.setPlanFile(writePlan("short.toml", std::string(header) + shortTest));
    window.form()->operatorLineEdit->setText(QStringLiteral("Grace"));

    ASSERT_TRUE(runAndWait(window, 30000));
    const VerdictModel* verdicts = window.verdictModel();
    EXPECT_EQ(verdicts->outcomeOf(devices.a), "PASS");
    EXPECT_EQ(verdicts->outcomeOf(devices.b), "FAIL");
    // The record keeps PASS for a run with a figure in its marginal band; its row says MARGINAL.
    EXPECT_EQ(verdicts->outcomeOf(devices.c), "MARGINAL");
    EXPECT_TRUE(verdicts->statusText(devices.b).startsWith("FAIL (run "))
        << verdicts->statusText(devices.b).toStdString();
    const int failRow = window.form()->vantorsComboBox->findText(devices.b);
    const QModelIndex failCell = verdicts->index(failRow, verdicts->verdictColumn());
    EXPECT_EQ(verdicts->data(failCell, Qt::BackgroundRole).value<QBrush>().color(),
              VerdictModel::outcomeColour("FAIL"));
    EXPECT_EQ(verdicts->data(failCell).toString(), verdicts->statusText(devices.b));
    // Why it failed is on screen: the cell's tooltip, and the details of the chosen row.
    EXPECT_NE(verdicts->data(failCell, Qt::ToolTipRole).toString().indexOf("sky"), -1)
        << verdicts->data(failCell, Qt::ToolTipRole).toString().toStdString();
    EXPECT_TRUE(verdicts->data(failCell, Qt::AccessibleTextRole)
                    .toString()
                    .startsWith(devices.b + ": FAIL (run "));

    const auto runs = recordedRuns();
    ASSERT_EQ(runs.size(), 3u);
    std::map<std::string, std::string> outcomes;
    for (const auto& r : runs) {
        outcomes[r.serial] = r.outcome;
        EXPECT_EQ(r.planName, "desk");
        EXPECT_EQ(r.operatorName, "Grace");
        EXPECT_EQ(r.softwareVersion.rfind("vantor_manager ", 0), 0u) << r.softwareVersion;
    }
    EXPECT_EQ(outcomes, (std::map<std::string, std::string>{{devices.a.toStdString(), "PASS"},
                                                            {devices.b.toStdString(), "FAIL"},
                                                            {devices.c.toStdString(), "PASS"}}));

    // Report: the chosen device's last run, written from the record and handed to the opener.
    QUrl opened;
    window.setUrlOpener([&opened](const QUrl& url) {
        opened = url;
        return true;
    });
    window.form()->vantorsTableView->setCurrentIndex(window.verdictModel()->index(failRow, 0));
    EXPECT_TRUE(window.form()->detailsTextEdit->toPlainText().startsWith(devices.b + ": FAIL"))
        << window.form()->detailsTextEdit->toPlainText().toStdString();
    QTest::mouseClick(window.form()->reportPushButton, Qt::LeftButton);
    ASSERT_FALSE(window.lastReportFile().isEmpty())
        << window.form()->statusBar->currentMessage().toStdString();
    EXPECT_EQ(opened, QUrl::fromLocalFile(window.lastReportFile()));
    QFile report(window.lastReportFile());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(report.readAll());
    EXPECT_TRUE(html.contains(devices.b));
    EXPECT_FALSE(html.contains(devices.a));
    EXPECT_TRUE(html.contains("skyMax"));
}

TEST_F(StationWindow, AVerdictNeverStandsBesideAnotherDevice)
{
    halvik::sim::SimulatorOptions options;
    options.devices = 30;
    options.firstAddress = "127.0.43.2";
    options.port = 0;
    options.serialPrefix = "ROW";
    Simulator simulator(options);
    MainWindow window(settings(simulator.port()));
    window.resize(460, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    VerdictModel* verdicts = window.verdictModel();
    QTableView* table = window.form()->vantorsTableView;
    ASSERT_EQ(verdicts->rowCount(), 30);
    const int column = verdicts->verdictColumn();
    // Every device its own verdict, naming it.
    const auto expected = [](const QString& serial) {
        return (serial.endsWith('3') ? QStringLiteral("FAIL ") : QStringLiteral("PASS ")) + serial;
    };
    for (int row = 0; row < verdicts->rowCount(); ++row) {
        const QString serial = verdicts->index(row, 0).data().toString();
        verdicts->setStatus(serial, expected(serial), expected(serial).left(4));
    }
    // What the eye sees: at every height of the viewport, the verdict cell and the serial cell
    // are of one device.
    const auto checkShown = [&](const char* when) {
        const int serialX = table->columnViewportPosition(0) + 5;
        const int verdictX = table->columnViewportPosition(column) + 5;
        int rows = 0;
        for (int y = 2; y < table->viewport()->height(); y += 7) {
            const QModelIndex serialCell = table->indexAt(QPoint(serialX, y));
            const QModelIndex verdictCell = table->indexAt(QPoint(verdictX, y));
            if (!serialCell.isValid()) {
                continue;
            }
            ++rows;
            ASSERT_TRUE(verdictCell.isValid()) << when;
            EXPECT_EQ(verdictCell.data().toString(), expected(serialCell.data().toString()))
                << when << " at y " << y;
        }
        EXPECT_GT(rows, 3) << when;
    };
    checkShown("at the top");
    // The wheel over the verdict column scrolls the one table.
    const QPoint overVerdicts(table->columnViewportPosition(column) + 5, 20);
    for (int step = 0; step < 3; ++step) {
        QWheelEvent wheel(overVerdicts, table->viewport()->mapToGlobal(overVerdicts), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(table->viewport(), &wheel);
        checkShown("after a wheel step");
    }
    EXPECT_GT(table->verticalScrollBar()->value(), 0);
    // A verdict cell takes the keyboard's focus and selects its device's row.
    const QModelIndex cell = verdicts->index(12, column);
    table->setCurrentIndex(cell);
    table->selectionModel()->select(cell, QItemSelectionModel::ClearAndSelect |
                                              QItemSelectionModel::Rows);
    EXPECT_EQ(window.selectedSerials(), QStringList{verdicts->index(12, 0).data().toString()});
    EXPECT_TRUE(cell.data(Qt::AccessibleTextRole)
                    .toString()
                    .startsWith(verdicts->index(12, 0).data().toString() + ": "));
    // Devices gone from the network: Refresh lists fewer rows, and the verdicts move with them.
    simulator.device(0).goSilent();
    simulator.device(5).goSilent();
    window.searchVantors();
    ASSERT_EQ(verdicts->rowCount(), 28);
    for (int row = 0; row < verdicts->rowCount(); ++row) {
        const QString serial = verdicts->index(row, 0).data().toString();
        EXPECT_EQ(verdicts->index(row, column).data().toString(), expected(serial)) << row;
    }
    table->scrollToTop();
    checkShown("after Refresh");
}

TEST_F(StationWindow, StopAbortsEveryRunWhileTheWindowKeepsAnswering)
{
    TwoDevices devices(4);
    MainWindow window(settings(devices.port()));
    selectAll(window, devices);
    std::string targets;
    for (int i = 0; i < 40; ++i) {
        targets += std::string(i ? ", " : "") + "[" + std::to_string(100 + 5 * (i % 2)) + ", 10]";
    }
    window.setPlanFile(
        writePlan("long.toml", std::string(header) +
                                   "\n[[test]]\nname = \"long\"\nkind = \"pointing\"\n"
                                   "targets = [" +
                                   targets + "]\ndwellMs = 400\n" + shortTest));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    QSignalSpy finished(&window, &MainWindow::runsFinished);
    QTest::mouseClick(window.form()->testPushButton, Qt::LeftButton);
    // The click came back while the runs go on, and the window goes on with its events.
    EXPECT_TRUE(window.planRunner()->isRunning());
    EXPECT_EQ(window.verdictModel()->statusText(devices.a), "test 1 of 2: long");
    EXPECT_TRUE(window.form()->stopPushButton->isEnabled());
    QTest::qWait(500);
    EXPECT_GE(ticks, 10);
    EXPECT_TRUE(window.planRunner()->isRunning());
    EXPECT_EQ(finished.count(), 0);

    QTest::mouseClick(window.form()->stopPushButton, Qt::LeftButton);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(window.verdictModel()->outcomeOf(devices.a), "ABORTED");
    EXPECT_EQ(window.verdictModel()->outcomeOf(devices.b), "ABORTED");
    EXPECT_FALSE(window.form()->stopPushButton->isEnabled());
    const auto runs = recordedRuns();
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& r : runs) {
        EXPECT_EQ(r.outcome, "ABORTED") << r.serial;
        EXPECT_EQ(r.reason, "stopped in Vantor Manager") << r.serial;
        EXPECT_FALSE(r.endedUtc.empty());
    }
}

TEST_F(StationWindow, ClosingTheWindowStopsTheRunsFirst)
{
    TwoDevices devices(6);
    auto window = std::make_unique<MainWindow>(settings(devices.port()));
    selectAll(*window, devices);
    window->setPlanFile(writePlan("long.toml", std::string(header) +
                                                   "\n[[test]]\nname = \"long\"\nkind = "
                                                   "\"pointing\"\ntargets = [[100, 10], [110, 10], "
                                                   "[100, 10], [110, 10]]\ndwellMs = 2000\n"));
    QTest::mouseClick(window->form()->testPushButton, Qt::LeftButton);
    ASSERT_TRUE(window->planRunner()->isRunning());
    QTest::qWait(200);
    window->close();
    EXPECT_FALSE(window->planRunner()->isRunning());
    window.reset();
    const auto runs = recordedRuns();
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& r : runs) {
        EXPECT_EQ(r.outcome, "ABORTED") << r.serial;
    }
}

TEST_F(StationWindow, ClosingInTheMiddleOfALongMoveEndsItsWaitAtOnce)
{
    TwoDevices devices(12);
    auto window = std::make_unique<MainWindow>(settings(devices.port()));
    selectAll(*window, devices);
    // Speed 0.05 is 5 deg/s on the simulator: the move to 100 deg takes 20 s, and its wait
    // (the time the distance needs, with room to spare) far longer.
    window->setPlanFile(writePlan("slow.toml", std::string(header) +
                                                   "\n[[test]]\nname = \"slow\"\nkind = "
                                                   "\"pointing\"\ntargets = [[100, 10]]\n"
                                                   "speed = 0.05\ndwellMs = 10\n"));
    QTest::mouseClick(window->form()->testPushButton, Qt::LeftButton);
    ASSERT_TRUE(window->planRunner()->isRunning());
    ASSERT_TRUE(devices.good->waitForRequests("SEAA", 1, std::chrono::seconds(10)));
    ASSERT_TRUE(devices.off->waitForRequests("SEAA", 1, std::chrono::seconds(10)));
    window->close();
    EXPECT_FALSE(window->planRunner()->isRunning());
    // The window did not wait for the devices to arrive: they are still on their way.
    EXPECT_TRUE(devices.good->moving());
    EXPECT_TRUE(devices.off->moving());
    window.reset();
    const auto runs = recordedRuns();
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& r : runs) {
        EXPECT_EQ(r.outcome, "ABORTED") << r.serial;
        EXPECT_EQ(r.reason, "stopped in Vantor Manager");
    }
}

TEST_F(StationWindow, ADeviceSilentAtTheStartIsRecordedUnderItsRowsSerialAndItsReasonShown)
{
    TwoDevices devices(14);
    MainWindow window(settings(devices.port()));
    selectAll(window, devices);
    // Listed, then gone quiet before the plan starts: it cannot tell its serial any more.
    devices.off->goSilent();
    window.setPlanFile(writePlan("short.toml", std::string(header) + shortTest));
    ASSERT_TRUE(runAndWait(window, 30000));
    VerdictModel* verdicts = window.verdictModel();
    EXPECT_EQ(verdicts->outcomeOf(devices.b), "ERROR");
    EXPECT_EQ(verdicts->outcomeOf(devices.a), "PASS");
    std::map<std::string, halvik::records::RunRow> bySerial;
    for (const auto& r : recordedRuns()) {
        bySerial[r.serial] = r;
    }
    ASSERT_EQ(bySerial.size(), 2u) << "the silent device's run has the row's serial";
    EXPECT_EQ(bySerial[devices.b.toStdString()].outcome, "ERROR");
    EXPECT_TRUE(verdicts->statusText(devices.b).endsWith(
        QStringLiteral("(run %1)").arg(bySerial[devices.b.toStdString()].id)));

    // Its reason is on screen: the cell's accessible text and the details of its row.
    int row = 0;
    while (row < verdicts->rowCount() && verdicts->index(row, 0).data() != devices.b) {
        ++row;
    }
    const QModelIndex cell = verdicts->index(row, verdicts->verdictColumn());
    EXPECT_NE(cell.data(Qt::AccessibleTextRole).toString().indexOf("Error 0xfe"), -1)
        << cell.data(Qt::AccessibleTextRole).toString().toStdString();
    window.form()->vantorsTableView->setCurrentIndex(cell);
    EXPECT_NE(window.form()->detailsTextEdit->toPlainText().indexOf("Error 0xfe"), -1)
        << window.form()->detailsTextEdit->toPlainText().toStdString();

    // Report and History open that run.
    window.setUrlOpener([](const QUrl&) { return true; });
    QTest::mouseClick(window.form()->reportPushButton, Qt::LeftButton);
    EXPECT_TRUE(window.lastReportFile().endsWith(
        QStringLiteral("-%1.html").arg(bySerial[devices.b.toStdString()].id)))
        << window.lastReportFile().toStdString();
    QTest::mouseClick(window.form()->historyPushButton, Qt::LeftButton);
    ASSERT_TRUE(window.historyWindow());
    ASSERT_EQ(window.historyWindow()->runsTable()->rowCount(), 1);
    EXPECT_EQ(window.historyWindow()->runsTable()->item(0, 0)->text().toLongLong(),
              bySerial[devices.b.toStdString()].id);
    window.historyWindow()->close();
}

TEST_F(StationWindow, ARecordIsKeptOnlyOnceItOpensAndTheOneInUseIsShown)
{
    MainWindow window(settings(Simulator::freeUdpPort()));
    EXPECT_NE(window.form()->recordLabel->text().indexOf(
                  QDir::toNativeSeparators(dir.filePath("record.sqlite"))),
              -1)
        << window.form()->recordLabel->text().toStdString();
    const QString before = window.recordLocation();
    for (const char* bad : {"mysql://ada@db.lab/station", "postgresql://ada:s3cret@db.lab/x"}) {
        EXPECT_FALSE(window.useRecord(QString::fromLatin1(bad))) << bad;
        EXPECT_EQ(window.recordLocation(), before);
        EXPECT_EQ(window.form()->detailsTextEdit->toPlainText().indexOf("s3cret"), -1);
        EXPECT_NE(window.form()->detailsTextEdit->toPlainText().indexOf("cannot be used"), -1);
    }
    const QString other = dir.filePath("other/station.sqlite");
    ASSERT_TRUE(window.useRecord(other));
    EXPECT_EQ(QDir::cleanPath(window.recordLocation()), QDir::cleanPath(other));
    EXPECT_NE(window.form()->recordLabel->text().indexOf(QStringLiteral("station.sqlite")), -1);
    EXPECT_TRUE(QFile::exists(other));
    window.useRecord(QString());
}

TEST_F(StationWindow, ADeviceThatAnswersWithAnotherSerialIsAnErrorNamingBoth)
{
    TwoDevices devices(16);
    MainWindow window(settings(devices.port()));
    selectAll(window, devices);
    // Another unit put at the first one's address since the table was filled.
    DeviceOptions o;
    o.address = "127.0.41.16";
    o.port = devices.port();
    o.serial = "SWAPPED1";
    o.listenBroadcast = true;
    devices.good.reset();
    SimulatedDevice swapped(o);
    window.setPlanFile(writePlan("short.toml", std::string(header) + shortTest));
    ASSERT_TRUE(runAndWait(window, 30000));
    VerdictModel* verdicts = window.verdictModel();
    EXPECT_EQ(verdicts->outcomeOf(devices.a), "ERROR");
    EXPECT_NE(
        verdicts->details(devices.a).indexOf("answers with serial SWAPPED1, not " + devices.a), -1)
        << verdicts->details(devices.a).toStdString();
    EXPECT_TRUE(swapped.requests("SEAA").empty()) << "nothing moved the wrong unit";
}

TEST_F(StationWindow, NothingRunsWhenTheRecordCannotBeOpenedOrThePlanIsRefused)
{
    TwoDevices devices(8);
    struct Case
    {
        const char* name;
        bool blockRecord;
        std::string plan;
        const char* message;
    };
    const Case cases[] = {
        {"record in a folder that is a file", true, std::string(header) + shortTest, "The record "},
        {"plan refused", false,
         std::string(header) + "\n[[test]]\nname = \"x\"\nkind = \"wobble\"\n", "Plan refused: "},
    };
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerSettings s = settings(devices.port());
        if (c.blockRecord) {
            s.recordLocation = dir.filePath("blocker/record.sqlite");
        }
        MainWindow window(s);
        selectAll(window, devices);
        window.setPlanFile(writePlan("plan.toml", c.plan));
        QTest::mouseClick(window.form()->testPushButton, Qt::LeftButton);
        EXPECT_TRUE(window.form()->statusBar->currentMessage().startsWith(c.message))
            << window.form()->statusBar->currentMessage().toStdString();
        // Never only in the status bar, cut at the window's width: the details pane holds it.
        EXPECT_TRUE(window.form()->detailsTextEdit->toPlainText().startsWith(c.message))
            << window.form()->detailsTextEdit->toPlainText().toStdString();
        EXPECT_FALSE(window.planRunner()->isRunning());
        EXPECT_EQ(window.verdictModel()->statusText(devices.a), "");
        EXPECT_TRUE(devices.good->requests("SAAN").empty());
        EXPECT_TRUE(devices.good->requests("GEAA").empty());
    }
}

TEST_F(StationWindow, HistoryListsTheRunsNewestFirstAndTheTrendOfAMeasurement)
{
    // A record made here: three runs of one device, its reversal drifting towards the limit.
    const std::string db = dir.filePath("record.sqlite").toStdString();
    const double reversal[] = {0.05, 0.085, 0.12};
    halvik::station::Limits limits;
    limits.max = 0.1;
    limits.marginalMax = 0.08;
    {
        halvik::records::Record record;
        std::string error;
        ASSERT_TRUE(record.open(db, &error)) << error;
        for (double value : reversal) {
            halvik::records::RunRow row;
            row.serial = "HIS1";
            row.address = "127.0.41.10";
            row.planName = "desk";
            row.startedUtc = halvik::records::utcNow();
            row.uuid = "history-" + std::to_string(value);
            halvik::station::TestResult test;
            test.test = "az";
            test.kind = "accuracy";
            test.completed = true;
            halvik::station::Measurement m;
            m.test = "az";
            // A figure recorded for information comes first in the run, as "samples" does.
            m.name = "samples";
            m.value = 12;
            m.outcome = halvik::station::Outcome::Info;
            test.measurements.push_back(m);
            m.name = "reversal";
            m.value = value;
            m.unit = "deg";
            m.limits = limits;
            m.outcome = halvik::station::judge(value, limits);
            test.measurements.push_back(m);
            ASSERT_TRUE(record.startRun(row, {{0, "az", "accuracy", {}, {}, {}, {}}}, &error))
                << error;
            ASSERT_TRUE(record.endTest(row.uuid, 0, test, row.startedUtc, &error)) << error;
            ASSERT_TRUE(record.finishRun(row.uuid, halvik::station::runOutcome({test}), "",
                                         halvik::records::utcNow(), &error))
                << error;
            QTest::qWait(5); // distinct start times
        }
    }
    halvik::records::Record record;
    std::string error;
    ASSERT_TRUE(record.open(db, &error)) << error;
    HistoryWindow history(record, "HIS1");
    const QTableWidget* runs = history.runsTable();
    ASSERT_EQ(runs->rowCount(), 3);
    EXPECT_EQ(runs->item(0, 2)->text(), "FAIL");
    EXPECT_EQ(runs->item(0, 2)->background().color(), VerdictModel::outcomeColour("FAIL"));
    EXPECT_EQ(runs->item(1, 2)->background().color(), VerdictModel::outcomeColour("MARGINAL"));
    EXPECT_EQ(runs->item(0, 3)->text(), "az.reversal");
    EXPECT_EQ(runs->item(0, 3)->toolTip(), "az.reversal 0.1200 deg (max 0.1, marginal max 0.08)");
    EXPECT_EQ(runs->item(1, 2)->text(), "MARGINAL");
    EXPECT_EQ(runs->item(2, 2)->text(), "PASS");
    EXPECT_EQ(runs->item(2, 3)->text(), "");
    EXPECT_GT(runs->item(0, 0)->text().toLongLong(), runs->item(1, 0)->text().toLongLong());
    EXPECT_TRUE(runs->item(0, 1)->text().endsWith("Z"));

    // Limited figures first, opening on the failing one; those recorded for information after.
    ASSERT_EQ(history.measurementBox()->currentText(), "az.reversal");
    ASSERT_EQ(history.measurementBox()->count(), 2);
    EXPECT_EQ(history.measurementBox()->itemText(1), "az.samples");
    const auto& points = history.trend()->points();
    ASSERT_EQ(points.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(points[i].value);
        EXPECT_DOUBLE_EQ(*points[i].value, reversal[i]);
        EXPECT_EQ(points[i].runId, runs->item(2 - int(i), 0)->text().toLongLong());
    }
    EXPECT_EQ(history.trend()->limits().max, 0.1);
    EXPECT_EQ(history.trend()->limits().marginalMax, 0.08);
    // It paints (offscreen) without tripping over its data.
    EXPECT_FALSE(history.trend()->grab().isNull());

    // The window's History button opens it for the chosen row's serial.
    ManagerSettings s = settings(Simulator::freeUdpPort());
    MainWindow window(s);
    QTest::mouseClick(window.form()->historyPushButton, Qt::LeftButton);
    EXPECT_EQ(window.historyWindow(), nullptr);
    EXPECT_EQ(window.form()->statusBar->currentMessage(), "Choose a Vantor in the table");
}

namespace {

/// The accessible names of every control a user or an automation tool acts on (buttons, boxes,
/// tables), walking the accessibility tree as a screen reader does; tables and boxes are not
/// entered (their cells and lists are named by their content).
void collectControlNames(QAccessibleInterface* node, QStringList& names)
{
    // A hidden control (the empty tool bar's extension button) is not read out.
    if (!node || node->state().invisible) {
        return;
    }
    static const QAccessible::Role controls[] = {
        QAccessible::PushButton, QAccessible::ComboBox,     QAccessible::Table,
        QAccessible::CheckBox,   QAccessible::EditableText, QAccessible::SpinBox,
        QAccessible::Slider,     QAccessible::RadioButton,  QAccessible::List};
    const QAccessible::Role role = node->role();
    if (std::find(std::begin(controls), std::end(controls), role) != std::end(controls)) {
        names << QStringLiteral("%1:%2").arg(int(role)).arg(node->text(QAccessible::Name));
        return;
    }
    for (int i = 0; i < node->childCount(); ++i) {
        collectControlNames(node->child(i), names);
    }
}

void expectNamedControls(QWidget* window, int atLeast)
{
    QStringList names;
    collectControlNames(QAccessible::queryAccessibleInterface(window), names);
    EXPECT_GE(names.size(), atLeast) << names.join(", ").toStdString();
    for (const QString& name : names) {
        EXPECT_FALSE(name.section(':', 1).isEmpty())
            << "unnamed control, role " << name.toStdString();
        EXPECT_EQ(names.count(name), 1) << "name not unique: " << name.toStdString();
    }
}

} // namespace

TEST_F(StationWindow, EveryControlHasAnAccessibleNameOfItsOwn)
{
    MainWindow window(settings(Simulator::freeUdpPort()));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Two tables, two boxes, Refresh, Test, Stop, Report, History, Record, Launch.
    expectNamedControls(&window, 11);

    halvik::records::Record record;
    std::string error;
    ASSERT_TRUE(record.open(dir.filePath("record.sqlite").toStdString(), &error)) << error;
    HistoryWindow history(record, "NONE");
    history.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&history));
    expectNamedControls(&history, 2);
    // Announced as a window of its own.
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(&history);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->role(), QAccessible::Dialog);
}
