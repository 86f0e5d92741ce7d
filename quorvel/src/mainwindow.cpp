#include "pathcelldelegate.h"

#include <halvik/numbers.h>
#include <halvik/paths/pathdata.h>
#include <halvik/paths/pathrun.h>
#include <halvik/paths/pathrunhost.h>
#include <halvik/paths/randompaths.h>
#include <halvik/quorvel/linkgate.h>
#include <halvik/quorvel/liveview.h>
#include <halvik/quorvel/mainwindow.h>
#include <halvik/quorvel/resultsview.h>
#include <halvik/quorvel/steptestview.h>
#include <halvik/quorvel/trackermapping.h>
#include <halvik/resources.h>
#include <halvik/statuscode.h>
#include <halvik/vantor.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtCore/QVariant>
#include <QtGui/QCloseEvent>
#include <QtGui/QIcon>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <chrono>
#include <iostream>

// The form class goes into our namespace, so that a binary linking another program's window
// (whose form is also called Ui_MainWindow) keeps both. Every header the generated code includes
// is included above, so its own includes add nothing inside the namespace.
namespace halvik::quorvel {
#include "ui_mainwindow.h"
} // namespace halvik::quorvel

namespace halvik::quorvel {

using namespace paths;

namespace {

constexpr int statusTimeoutMs = 5000;
/// Where a cell keeps the path file's text that was not a number.
constexpr int fileTextRole = PathCellDelegate::fileTextRole;

// The random generators' seeds: the millisecond field of the window's time of day.
SeedSource millisecondSeeds(const Clock& clock)
{
    return [&clock] { return static_cast<unsigned>(clock.timeOfDay().msec()); };
}

} // namespace

MainWindow::MainWindow(QStringList arguments, QWidget* parent)
    : MainWindow(std::move(arguments), Clock::system(), parent)
{}

MainWindow::MainWindow(QStringList arguments, Clock clockIn, QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui_MainWindow)
    , clock(std::move(clockIn))
    , gate(std::make_shared<LinkGate>())
{
    const Clock system = Clock::system();
    if (!clock.timeOfDay) {
        clock.timeOfDay = system.timeOfDay;
    }
    if (!clock.monotonicNow) {
        clock.monotonicNow = system.monotonicNow;
    }
    initResources();
    ui->setupUi(this);

    QTableWidget* table = ui->positionsTableWidget;
    table->setColumnCount(PathColumnCount);
    table->setHorizontalHeaderLabels(pathHeaderLabels());
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setItemDelegate(new PathCellDelegate(table));
    // A run reads its rows by index, so removing any of them (Clear, a generator, both possible
    // inside a run's wait) ends it rather than letting it read rows that moved or went away.
    connect(table->model(), &QAbstractItemModel::rowsRemoved, this, [this] {
        if (running) {
            endRun(tr("Path run ended: rows were removed"));
        }
    });
    QAbstractItemModel* cells = table->model();
    connect(cells, &QAbstractItemModel::rowsRemoved, this, &MainWindow::scheduleResultsRefresh);
    connect(cells, &QAbstractItemModel::rowsInserted, this, &MainWindow::scheduleResultsRefresh);
    connect(cells, &QAbstractItemModel::modelReset, this, &MainWindow::scheduleResultsRefresh);
    connect(cells, &QAbstractItemModel::dataChanged, this, &MainWindow::scheduleResultsRefresh);
    QAction* resultsAction = ui->mainToolBar->addAction(tr("Results"));
    resultsAction->setObjectName(QStringLiteral("resultsAction"));
    resultsAction->setToolTip(tr("The picture and pointing statistics of the path in the table"));
    connect(resultsAction, &QAction::triggered, this, &MainWindow::showResults);
    QAction* stepTestAction = ui->mainToolBar->addAction(tr("Step test"));
    stepTestAction->setObjectName(QStringLiteral("stepTestAction"));
    stepTestAction->setToolTip(tr("The step response of one axis: its trace and figures"));
    connect(stepTestAction, &QAction::triggered, this, &MainWindow::showStepTest);
    liveAction = ui->mainToolBar->addAction(tr("Live"));
    liveAction->setObjectName(QStringLiteral("liveAction"));
    liveAction->setCheckable(true);
    liveAction->setToolTip(tr("Where the device is against where it was sent, read continuously"));
    connect(liveAction, &QAction::toggled, this, [this](bool on) {
        if (on) {
            showLive();
        } else if (live) {
            // Stopped here, not by the close event: a window that is already hidden, or a
            // platform that sends none, would keep it reading.
            live->stop();
            live->hide();
        }
    });

    if (arguments.size() <= 1) {
        return;
    }
    deviceAddress = arguments.at(1).toLocal8Bit().toStdString();
    const QString address = QString::fromLocal8Bit(deviceAddress.c_str());
    setWindowTitle(address + QStringLiteral(" - Quorvel"));
    try {
        vantor.reset(new Vantor(deviceAddress));
    } catch (const std::exception& e) {
        const QString message =
            tr("Cannot open the link to %1: %2").arg(address, QString::fromLocal8Bit(e.what()));
        std::cerr << "Quorvel: " << message.toLocal8Bit().constData() << std::endl;
        statusBar()->showMessage(message);
        return;
    }
    callDevice("SetAcceleration", [this](Vantor& device) {
        return device.SetAcceleration(ui->accelerationDoubleSpinBox->value());
    });
    statusBar()->showMessage(tr("Ready"));
    ui->mouseTrackerLabel->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    // Its reading thread ends here, while the window it reads for is whole.
    delete live;
    live = nullptr;
    // The table outlives this part of the window and reports its rows going away.
    ui->positionsTableWidget->model()->disconnect(this);
    delete ui;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseMove || watched != ui->mouseTrackerLabel) {
        return QMainWindow::eventFilter(watched, event);
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (!(mouse->buttons() & Qt::LeftButton)) {
        return true;
    }
    const double x = mouse->position().x();
    const double y = mouse->position().y();
    const double w = ui->mouseTrackerLabel->width();
    const double h = ui->mouseTrackerLabel->height();
    if (x < 0 || x >= w || y < 0 || y >= h) {
        return true;
    }
    trackMouse(x / w, y / h);
    return true;
}

void MainWindow::trackMouse(double xFraction, double yFraction)
{
    if (stepTestRunning()) {
        return;
    }
    const TrackerAngles target = trackerAngles(
        xFraction, yFraction, ui->invertXCheckBox->isChecked(), ui->invertYCheckBox->isChecked());
    const double speed = ui->speedDoubleSpinBox->value();
    if (!vantor) {
        return;
    }
    reportStatus(point(target.azimuth, target.elevation, speed));
}

bool MainWindow::loadPathFile(const QString& fileName)
{
    if (fileName.isEmpty()) {
        return false;
    }
    std::vector<PathRow> rows;
    QString error;
    if (!readPathFile(fileName, rows, &error)) {
        statusBar()->showMessage(tr("Cannot open %1: %2").arg(fileName, error), statusTimeoutMs);
        return false;
    }
    for (const PathRow& row : rows) {
        appendRow(row);
    }
    return true;
}

// --- Slots, in declaration order -------------------------------------------------------------

void MainWindow::on_addCurrentPositionPushButton_clicked()
{
    if (!requireDevice()) {
        return;
    }
    double azimuth = 0.0;
    double elevation = 0.0;
    const int status = readAngles(azimuth, elevation);
    reportStatus(status);
    // Without a reading the row gets no target items: executing it sends no command, and the
    // user can type the target in.
    PathRow row;
    if (status == status::NoError) {
        row.set(SetPointAz, formatNumber(azimuth));
        row.set(SetPointEl, formatNumber(elevation));
    }
    appendRow(row);
}

void MainWindow::on_executePathPushButton_clicked()
{
    if (!requireDevice()) {
        return;
    }
    // Both would command the same device at once.
    if (stepTestRunning()) {
        statusBar()->showMessage(tr("A step test is running; execute the path after it"),
                                 statusTimeoutMs);
        return;
    }
    pathIndex = 0;
    previousRowRefused = false;
    ++runGeneration;
    running = true;
    if (!pathTimer) {
        pathTimer = new QTimer(this);
        pathTimer->setObjectName(QStringLiteral("pathTimer"));
        pathTimer->setInterval(1);
        connect(pathTimer, &QTimer::timeout, this, &MainWindow::updatePosition);
    }
    // Pressed inside a tick's wait: that tick sees the new generation, returns, and restarts the
    // timer itself, so the new run never starts inside the old tick.
    if (!inTick) {
        pathTimer->start();
    }
}

void MainWindow::on_clearAllPositionsPushButton_clicked()
{
    clearRows();
}

void MainWindow::on_accelerationDoubleSpinBox_valueChanged(double arg1)
{
    if (!requireDevice()) {
        return;
    }
    reportStatus(callDevice("SetAcceleration",
                            [arg1](Vantor& device) { return device.SetAcceleration(arg1); }));
}

void MainWindow::on_getApertureAnglesPushButton_clicked()
{
    if (!requireDevice()) {
        return;
    }
    double azimuth = 0.0;
    double elevation = 0.0;
    const int status = readAngles(azimuth, elevation);
    // A failed reading delivers no angles; the labels keep the last good ones.
    if (status == status::NoError) {
        ui->currentAzLabel->setText(formatNumber(azimuth));
        ui->currentElLabel->setText(formatNumber(elevation));
    }
    reportStatus(status);
}

void MainWindow::on_movePushButton_clicked()
{
    if (!requireDevice()) {
        return;
    }
    const double speed = ui->speedDoubleSpinBox->value();
    const double azimuth = ui->azimuthDoubleSpinBox->value();
    const double elevation = ui->elevationDoubleSpinBox->value();
    reportStatus(point(azimuth, elevation, speed));
}

void MainWindow::on_generateRandomPathPushButton_clicked()
{
    clearRows();
    const QString speed = formatNumber(ui->speedDoubleSpinBox->value());
    const QString dwell = QString::number(static_cast<int>(ui->delayDoubleSpinBox->value()));
    for (const PathRow& row : randomPath(millisecondSeeds(clock), speed, dwell)) {
        appendRow(row);
    }
}

void MainWindow::updatePosition()
{
    if (inTick || !running) {
        return;
    }
    inTick = true;
    // No tick falls due while this one waits; the next starts about 1 ms after it returned.
    pathTimer->stop();
    const QPointer<MainWindow> self(this);
    runTick();
    if (!self) {
        return;
    }
    inTick = false;
    if (running) {
        pathTimer->start();
    }
}

void MainWindow::on_randomTrajectoryPushButton_clicked()
{
    if (!requireDevice()) {
        return;
    }
    double azimuth = 0.0;
    double elevation = 0.0;
    const int status = readAngles(azimuth, elevation);
    lastStatus = status;
    if (status != status::NoError) {
        // A walk needs a start; without a reading the table is left as it was.
        reportStatus(status);
        return;
    }
    clearRows();
    for (const PathRow& row : randomTrajectory(millisecondSeeds(clock), azimuth, elevation)) {
        appendRow(row);
    }
}

void MainWindow::on_homePushButton_clicked()
{
    if (!requireDevice()) {
        return;
    }
    if (callDevice("Home", [](Vantor& device) { return device.Home(); }) == status::NoError) {
        targetSent(0.0, 0.0);
    }
}

void MainWindow::on_pushButton_clicked()
{
    QString selectedFilter = QStringLiteral("*.csv");
    const QString fileName = QFileDialog::getOpenFileName(
        this, tr("Load CSV file"),
        QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
        tr("CSV Path Data (*.csv)"), &selectedFilter);
    loadPathFile(fileName);
}

// --- Path execution --------------------------------------------------------------------------

class MainWindow::RunHost final : public PathRunHost
{
public:
    RunHost(MainWindow& window, int generation)
        : window(window)
        , generation(generation)
    {}

    int rowCount() const override { return window.ui->positionsTableWidget->rowCount(); }
    PathRow row(int i) const override { return window.rowAt(i); }
    void setActual(int i, double azimuth, double elevation) override
    {
        window.setActual(i, azimuth, elevation);
    }
    void refuseRow(int i, const std::string& reason) override
    {
        window.refuseRow(i, QString::fromStdString(reason));
    }
    double fallbackSpeed() const override { return window.ui->speedDoubleSpinBox->value(); }
    int fallbackFirstWaitMs() const override
    {
        return static_cast<int>(window.ui->delayDoubleSpinBox->value());
    }
    int fallbackSecondWaitMs() const override
    {
        return static_cast<int>(window.ui->delay2DoubleSpinBox->value());
    }
    bool wait(int ms) override { return window.waitInRun(ms, generation); }
    int readAngles(double& azimuth, double& elevation) override
    {
        return window.readAngles(azimuth, elevation);
    }
    int point(double azimuth, double elevation, double speed) override
    {
        window.lastStatus = window.point(azimuth, elevation, speed);
        return window.lastStatus;
    }
    QTime timeOfDay() const override { return window.clock.timeOfDay(); }
    std::chrono::steady_clock::time_point monotonicNow() const override
    {
        return window.clock.monotonicNow();
    }
    void log(const std::string& line) override { std::cout << line << std::endl; }

private:
    MainWindow& window;
    /// The run this tick belongs to; a wait ends early once another run has started.
    const int generation;
};

void MainWindow::runTick()
{
    RunHost host(*this, runGeneration);
    PathRunState state{pathIndex, previousRowRefused};
    const PathTick tick = runPathTick(host, state);
    pathIndex = state.index;
    previousRowRefused = state.previousRefused;
    if (tick == PathTick::Complete) {
        running = false;
        pathTimer->stop();
        writePathResults();
    }
}

bool MainWindow::waitInRun(int ms, int generation)
{
    using namespace std::chrono;
    const QPointer<MainWindow> self(this);
    const auto stillCurrent = [&] { return self && running && runGeneration == generation; };
    if (ms <= 0) {
        return stillCurrent();
    }
    const auto deadline = clock.monotonicNow() + milliseconds(ms);
    for (auto now = clock.monotonicNow(); now < deadline; now = clock.monotonicNow()) {
        // The window's other slots run inside this loop; the precise timer ends it without
        // polling and never early.
        const auto remaining = ceil<milliseconds>(deadline - now);
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        bool expired = false;
        connect(&timer, &QTimer::timeout, &loop, [&] {
            expired = true;
            loop.quit();
        });
        timer.start(static_cast<int>(remaining.count()));
        loop.exec();
        if (!stillCurrent()) {
            return false;
        }
        if (!expired) {
            // Only QCoreApplication::exit ends the loop otherwise: the program is closing.
            running = false;
            return false;
        }
    }
    return stillCurrent();
}

void MainWindow::endRun(const QString& message)
{
    running = false;
    ++runGeneration;
    if (pathTimer) {
        pathTimer->stop();
    }
    statusBar()->showMessage(message, statusTimeoutMs);
}

void MainWindow::writePathResults()
{
    const QString fileName =
        resultsFileName(ui->accelerationDoubleSpinBox->value(), ui->speedDoubleSpinBox->value(),
                        ui->delayDoubleSpinBox->value());
    std::vector<PathRow> rows;
    const int n = ui->positionsTableWidget->rowCount();
    rows.reserve(static_cast<std::size_t>(n));
    for (int row = 0; row < n; ++row) {
        rows.push_back(rowAt(row));
    }
    QString error;
    if (!writeResultsFile(fileName, rows, &error)) {
        const QString message = tr("Cannot write %1: %2").arg(fileName, error);
        std::cerr << "Quorvel: " << message.toLocal8Bit().constData() << std::endl;
        statusBar()->showMessage(message, statusTimeoutMs);
    }
    // The totals are shown and logged even without a file, so the run is not lost entirely.
    const ErrorTotals totals = errorTotals(rows);
    ui->elErrorValue->setText(formatNumber(totals.elevation));
    ui->azErrorValue->setText(formatNumber(totals.azimuth));
    QCoreApplication::processEvents();
    std::cout << currentErrorLine(totals.sum()) << std::endl;
}

// --- Helpers ---------------------------------------------------------------------------------

bool MainWindow::requireDevice()
{
    if (vantor) {
        return true;
    }
    statusBar()->showMessage(tr("No device connected"), statusTimeoutMs);
    return false;
}

int MainWindow::callDevice(const char* operation, const std::function<int(Vantor&)>& call)
{
    failureShown = false;
    // The client turns a second caller away as busy: a live reading on its thread must not.
    struct Hold
    {
        explicit Hold(LinkGate& gate)
            : gate(gate)
        {
            gate.hold();
        }
        ~Hold() { gate.release(); }
        LinkGate& gate;
    } hold(*gate);
    try {
        return call(*vantor);
    } catch (const std::exception& e) {
        const QString message =
            tr("%1 failed: %2").arg(QLatin1String(operation), QString::fromLocal8Bit(e.what()));
        std::cerr << "Quorvel: " << message.toLocal8Bit().constData() << std::endl;
        statusBar()->showMessage(message, statusTimeoutMs);
        failureShown = true;
        return status::OtherError;
    }
}

int MainWindow::point(double azimuth, double elevation, double speed)
{
    // The form's ranges keep these inside the fields; this holds for every caller all the same.
    const std::string problem = pointingProblem(azimuth, elevation, speed);
    if (!problem.empty()) {
        statusBar()->showMessage(tr("Not sent: %1").arg(QString::fromStdString(problem)),
                                 statusTimeoutMs);
        failureShown = true;
        return status::OtherError;
    }
    const int result =
        ui->trackApertureAnglesRadioButton->isChecked()
            ? callDevice("TrackApertureAngles",
                         [&](Vantor& device) {
                             return device.TrackApertureAngles(azimuth, elevation, speed);
                         })
            : callDevice("SetApertureAngles", [&](Vantor& device) {
                  return device.SetApertureAngles(azimuth, elevation, speed);
              });
    if (result == status::NoError) {
        targetSent(azimuth, elevation);
    }
    return result;
}

int MainWindow::readAngles(double& azimuth, double& elevation)
{
    const int result = callDevice("GetApertureAngles", [&](Vantor& device) {
        return device.GetApertureAngles(azimuth, elevation);
    });
    if (live && live->reading()) {
        if (result == status::NoError) {
            live->addReading(azimuth, elevation);
        } else {
            live->addFailedReading();
        }
    }
    return result;
}

void MainWindow::targetSent(double azimuth, double elevation)
{
    lastTarget = LiveAngles{azimuth, elevation};
    // Even a closed view takes the target, so that it knows it when opened again.
    if (live) {
        live->setTarget(azimuth, elevation);
    }
}

void MainWindow::reportStatus(int status)
{
    lastStatus = status;
    if (failureShown) {
        // The failure's own message is more telling than "Other Error"; leave it showing.
        failureShown = false;
        return;
    }
    statusBar()->showMessage(QString::fromStdString(Vantor::StatusText(status)), statusTimeoutMs);
}

PathRow MainWindow::rowAt(int row) const
{
    PathRow result;
    for (int column = 0; column < PathColumnCount; ++column) {
        if (const QTableWidgetItem* item = ui->positionsTableWidget->item(row, column)) {
            result.set(column, item->text());
            if (const QVariant fileText = item->data(fileTextRole); fileText.isValid()) {
                result.cells[column].fileText = fileText.toString();
            }
        }
    }
    return result;
}

void MainWindow::appendRow(const PathRow& row)
{
    QTableWidget* table = ui->positionsTableWidget;
    const int index = table->rowCount();
    table->insertRow(index);
    for (int column = 0; column < PathColumnCount; ++column) {
        if (row.has(column)) {
            auto* item = new QTableWidgetItem(row.cells[column].text);
            if (const auto& fileText = row.cells[column].fileText) {
                item->setData(fileTextRole, *fileText);
                item->setToolTip(tr("\"%1\" in the path file is not a number: read as 0, not sent")
                                     .arg(*fileText));
            }
            table->setItem(index, column, item);
        }
    }
}

void MainWindow::clearRows()
{
    QTableWidget* table = ui->positionsTableWidget;
    for (int n = table->rowCount(); n > 0; --n) {
        table->removeRow(0);
    }
}

void MainWindow::setActual(int row, double azimuth, double elevation)
{
    QTableWidget* table = ui->positionsTableWidget;
    table->setItem(row, ActualAz, new QTableWidgetItem(formatNumber(azimuth)));
    table->setItem(row, ActualEl, new QTableWidgetItem(formatNumber(elevation)));
}

void MainWindow::refuseRow(int row, const QString& reason)
{
    QTableWidget* table = ui->positionsTableWidget;
    delete table->takeItem(row, ActualAz);
    delete table->takeItem(row, ActualEl);
    statusBar()->showMessage(tr("Row %1 not sent: %2").arg(row + 1).arg(reason), statusTimeoutMs);
}

void MainWindow::showResults()
{
    if (!results) {
        // A child window: it closes with Quorvel's.
        results = new ResultsView(this);
    }
    results->show();
    results->raise();
    scheduleResultsRefresh();
}

void MainWindow::showStepTest()
{
    if (!stepTest) {
        // A child window like the results view; the device client is shared, and the path run
        // is asked about before a step starts.
        stepTest = new StepTestView(
            vantor, [this] { return running; }, ui->speedDoubleSpinBox->value(), this);
        // Its readings and targets are what the live view shows while it runs.
        connect(
            stepTest, &StepTestView::reading, this,
            [this](double azimuth, double elevation, double targetAzimuth, double targetElevation) {
                if (!lastTarget || lastTarget->azimuth != targetAzimuth ||
                    lastTarget->elevation != targetElevation) {
                    targetSent(targetAzimuth, targetElevation);
                }
                if (live && live->reading()) {
                    live->addReading(azimuth, elevation);
                }
            });
        // A step's readings are its measurement: nothing else moves the device meanwhile.
        connect(stepTest, &StepTestView::runningChanged, this, [this](bool stepping) {
            // The step's transactions are made by its own run, past callDevice: the gate is
            // held for the whole step, so that no live reading meets one of them.
            if (stepping != stepHoldsGate) {
                stepHoldsGate = stepping;
                if (stepping) {
                    gate->hold();
                } else {
                    gate->release();
                }
            }
            for (QWidget* control : {static_cast<QWidget*>(ui->movePushButton),
                                     static_cast<QWidget*>(ui->homePushButton),
                                     static_cast<QWidget*>(ui->mouseTrackerLabel)}) {
                control->setEnabled(!stepping);
            }
        });
    }
    stepTest->show();
    stepTest->raise();
}

void MainWindow::showLive()
{
    if (!live) {
        // Its readings are made on its own thread, through the gate, and only while neither a
        // path run nor a step test reads (their readings are passed on instead). The client
        // goes with the call, so that it outlives a reading under way.
        std::function<int(double&, double&)> read;
        if (vantor) {
            read = [device = vantor](double& azimuth, double& elevation) {
                return device->GetApertureAngles(azimuth, elevation);
            };
        }
        live = new LiveView(
            read, gate, [this] { return running || stepTestRunning(); }, this);
        connect(live, &LiveView::closed, this, [this] { liveAction->setChecked(false); });
        if (lastTarget) {
            live->setTarget(lastTarget->azimuth, lastTarget->elevation);
        }
    }
    live->show();
    live->raise();
    if (!live->reading()) {
        live->start();
    }
    liveAction->setChecked(true);
}

bool MainWindow::stepTestRunning() const
{
    return stepTest && stepTest->running();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (stepTest) {
        stepTest->stop();
        stepTest->close();
    }
    if (live) {
        live->close();
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::scheduleResultsRefresh()
{
    // setActual changes two cells per row; one redraw covers a burst of changes.
    if (!results || !results->isVisible() || resultsRefreshPending) {
        return;
    }
    resultsRefreshPending = true;
    QTimer::singleShot(0, this, [this] {
        resultsRefreshPending = false;
        std::vector<PathRow> rows;
        for (int i = 0; i < ui->positionsTableWidget->rowCount(); ++i) {
            rows.push_back(rowAt(i));
        }
        results->setRows(
            std::move(rows),
            deviceAddress.empty()
                ? tr("Path table")
                : tr("Path run on %1").arg(QString::fromLocal8Bit(deviceAddress.c_str())));
    });
}

} // namespace halvik::quorvel
