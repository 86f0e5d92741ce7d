/*
 * Runs a step test on one axis of a Vantor device in its own window and shows it live. start
 * checks the form and builds a DynamicRun. A zero-interval timer then drives advanceRun, which
 * advances the run and emits new readings, while a slower timer redraws the trace plot and figures
 * table only when the reading count has changed. Every stop, failure and completion goes through
 * finishRun, which stops both timers, restores the form and shows a message. The active flag,
 * emittedCount, shownReadings and shownPhase are shared between these methods to skip repeated
 * work and duplicate signals.
 */
#include "traceplotwidget.h"

#include <halvik/dynamics/stepfigures.h>
#include <halvik/dynamics/traceplot.h>
#include <halvik/numbers.h>
#include <halvik/quorvel/steptestview.h>

#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtCore/QVariant>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <exception>
#include <optional>

// In our namespace like the main window's form; every header the generated code includes is
// included above.
namespace halvik::quorvel {
#include "ui_steptestview.h"
} // namespace halvik::quorvel

namespace halvik::quorvel {

using dynamics::DynamicRun;

namespace {

/// Fast enough to watch the step happen, slow enough that drawing a long trace does not take
/// the time of the readings.
constexpr int refreshIntervalMs = 50;

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

StepTestView::StepTestView(boost::shared_ptr<Vantor> deviceIn, std::function<bool()> pathRunningIn,
                           double speed, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , ui(new Ui_StepTestView)
    , device(std::move(deviceIn))
    , pathRunning(std::move(pathRunningIn))
{
    ui->setupUi(this);
    QHeaderView* columns = ui->figuresTable->horizontalHeader();
    columns->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    columns->setSectionResizeMode(1, QHeaderView::Stretch);
    ui->figuresTable->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Called once here so the from/to ranges match the axis selected at start; the signal only
    // fires on later changes.
    on_axisComboBox_currentIndexChanged(ui->axisComboBox->currentIndex());
    ui->speedDoubleSpinBox->setRange(speedField.low, speedField.high);
    ui->speedDoubleSpinBox->setValue(speed);

    stepTimer = new QTimer(this);
    stepTimer->setObjectName(QStringLiteral("stepTimer"));
    // A zero interval: one transaction per pass of the event loop, everything else in between.
    stepTimer->setInterval(0);
    connect(stepTimer, &QTimer::timeout, this, &StepTestView::advanceRun);
    refreshTimer = new QTimer(this);
    refreshTimer->setObjectName(QStringLiteral("refreshTimer"));
    refreshTimer->setInterval(refreshIntervalMs);
    connect(refreshTimer, &QTimer::timeout, this, [this] {
        // Skips the redraw when no reading has arrived since the last refresh, which records
        // shownReadings.
        if (trace().size() == shownReadings) {
            return;
        }
        // An exception from refresh ends the run here instead of escaping the timer slot.
        try {
            refresh();
        } catch (const std::exception& e) {
            finishRun(tr("Failed: %1").arg(QString::fromLocal8Bit(e.what())));
        }
    });
}

StepTestView::~StepTestView()
{
    stepTimer->stop();
    refreshTimer->stop();
    delete ui;
}

const dynamics::Trace& StepTestView::trace() const
{
    // Before the first start there is no run, so an empty static trace is returned and callers can
    // always use size() or empty().
    static const dynamics::Trace none;
    return run ? run->trace() : none;
}

void StepTestView::stop()
{
    // Does nothing without an active run, so closeEvent and the Run button can call it at any
    // time.
    if (!active) {
        return;
    }
    finishRun(tr("Stopped: %1 readings kept").arg(trace().size()));
}

bool StepTestView::saveTrace(const QString& fileName, QString* errorText) const
{
    std::string error;
    dynamics::TraceInfo info;
    // Without a run the trace is empty and the tolerance keeps TraceInfo's default.
    if (run) {
        info.toleranceDeg = run->stepPlan().tolerance;
    }
    // The path as the system names it: a folder such as C:\Users\José opens on Windows too.
    if (dynamics::writeTraceFile(QFileInfo(fileName).filesystemFilePath(), trace(), &error, info)) {
        return true;
    }
    // errorText may be null; the failure is then reported only by the return value.
    if (errorText) {
        *errorText = text(error);
    }
    return false;
}

void StepTestView::closeEvent(QCloseEvent* event)
{
    // Ends an active run so it does not keep advancing once the window is closed.
    stop();
    QWidget::closeEvent(event);
}

void StepTestView::on_runButton_clicked()
{
    // The same button starts and stops a run; while a run is active its text is Stop.
    if (active) {
        stop();
        return;
    }
    try {
        start();
    } catch (const std::exception& e) {
        // Only allocation can throw here: the run's first transaction is made by the timer.
        finishRun(tr("Failed: %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

void StepTestView::on_saveTraceButton_clicked()
{
    QString fileName = QFileDialog::getSaveFileName(
        this, tr("Save trace"), QStringLiteral("step.csv"), tr("Trace file (*.csv)"));
    if (fileName.isEmpty()) {
        return;
    }
    // A missing .csv is appended, e.g. "step1" becomes "step1.csv".
    if (!fileName.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) {
        fileName += QStringLiteral(".csv");
    }
    QString error;
    if (saveTrace(fileName, &error)) {
        setStatus(tr("Trace saved to %1").arg(fileName));
    } else {
        setStatus(tr("Cannot write %1: %2").arg(fileName, error));
    }
}

void StepTestView::on_axisComboBox_currentIndexChanged(int index)
{
    // Index 1 means elevation and any other index azimuth, the same mapping start uses.
    const NumberRange field = index == 1 ? elevationField : azimuthField;
    ui->fromDoubleSpinBox->setRange(field.low, field.high);
    ui->toDoubleSpinBox->setRange(field.low, field.high);
}

void StepTestView::start()
{
    // Each refusal only sets a status message and creates no run, so the form stays enabled.
    if (!device) {
        setStatus(tr("No device"));
        return;
    }
    // pathRunning may be empty, and then no path run is checked for.
    if (pathRunning && pathRunning()) {
        setStatus(tr("A path run is in progress; run the step test after it"));
        return;
    }
    dynamics::DynamicSettings settings;
    settings.axis =
        ui->axisComboBox->currentIndex() == 1 ? dynamics::Axis::Elevation : dynamics::Axis::Azimuth;
    settings.from = ui->fromDoubleSpinBox->value();
    settings.to = ui->toDoubleSpinBox->value();
    settings.tolerance = ui->toleranceDoubleSpinBox->value();
    settings.speed = ui->speedDoubleSpinBox->value();
    settings.set = false;
    if (!dynamics::StepPlan{settings.axis, settings.from, settings.to, settings.tolerance}
             .largerThanTolerance()) {
        setStatus(tr("The step must be larger than the tolerance (%1 deg); nothing sent")
                      .arg(ui->toleranceDoubleSpinBox->cleanText()));
        return;
    }

    // Replacing run discards the previous run and its trace; the save button stays disabled until
    // this run ends.
    run = std::make_unique<DynamicRun>(*device, DynamicRun::Kind::Step, settings);
    title = tr("Step %1 %2 to %3")
                .arg(QLatin1String(dynamics::axisName(settings.axis)),
                     text(numberText(settings.from)), text(numberText(settings.to)));
    active = true;
    // Reset so advanceRun emits from the first reading of this run.
    emittedCount = 0;
    ui->stepGroupBox->setEnabled(false);
    ui->saveTraceButton->setEnabled(false);
    ui->runButton->setText(tr("Stop"));
    // Drawn once now so the previous run's plot and figures are replaced before the timers start.
    refresh();
    showPhase();
    stepTimer->start();
    refreshTimer->start();
    emit runningChanged(true);
}

void StepTestView::advanceRun()
{
    if (!active) {
        return;
    }
    try {
        const bool more = run->advance();
        // Every reading of the run, the start's settling included, with its target.
        if (run->readingCount() != emittedCount) {
            emittedCount = run->readingCount();
            // Only the newest reading is emitted, so when one advance adds several readings the
            // earlier ones are not signalled.
            if (const auto newest = run->latestReading()) {
                emit reading(newest->azimuth, newest->elevation, newest->targetAzimuth,
                             newest->targetElevation);
            }
        }
        if (more) {
            // The status is rewritten only when the phase changes, not on every pass.
            if (run->phase() != shownPhase) {
                showPhase();
            }
            return;
        }
        // With nothing left to advance, a Failed run reports its failure text; otherwise the
        // settling time is shown if there is one, e.g. "Done: settled in 312.5 ms".
        if (run->phase() == DynamicRun::Phase::Failed) {
            finishRun(tr("Failed: %1").arg(text(run->failure())));
            return;
        }
        const std::optional<double> settled = run->stepFigures().settlingTimeMs;
        finishRun(settled ? tr("Done: settled in %1 ms").arg(*settled, 0, 'f', 1)
                          : tr("Done: not settled"));
    } catch (const std::exception& e) {
        // The run catches the link's exceptions; what is left (allocation) still ends it here
        // rather than leaving the event loop.
        finishRun(tr("Failed: %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

void StepTestView::finishRun(const QString& message)
{
    // The timers stop first so neither advanceRun nor refresh runs during the teardown below.
    stepTimer->stop();
    refreshTimer->stop();
    // runningChanged(false) is sent only when active was set, so a second finishRun sends nothing.
    const bool wasActive = active;
    active = false;
    if (wasActive) {
        emit runningChanged(false);
    }
    ui->stepGroupBox->setEnabled(true);
    ui->runButton->setText(tr("Run"));
    try {
        refresh();
    } catch (const std::exception&) {
        // The readings are kept and can still be saved; only their picture is missing.
        ui->plotWidget->setPlot(nullptr);
    }
    // Saving is offered only when readings exist; a run stopped before its first reading leaves
    // the button disabled.
    ui->saveTraceButton->setEnabled(!trace().empty());
    setStatus(message);
}

void StepTestView::refresh()
{
    const dynamics::Trace& readings = trace();
    shownReadings = readings.size();
    QTableWidget* table = ui->figuresTable;
    // An empty trace clears both views. run may be null only in this case, so the code below can
    // dereference it.
    if (readings.empty()) {
        ui->plotWidget->setPlot(nullptr);
        table->setRowCount(0);
        return;
    }
    // A new plot is built from the whole trace on each refresh, using the run's tolerance and the
    // title set in start.
    auto picture =
        std::make_unique<dynamics::TracePlot>(readings, run->stepPlan().tolerance, title);
    // The table beside it holds the figures.
    picture->setFiguresShown(false);
    ui->plotWidget->setPlot(std::move(picture));
    // The run keeps its figures up to date reading by reading: nothing is recomputed here.
    const auto rows = dynamics::stepFigureLabels(run->stepFigures());
    table->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < table->rowCount(); ++i) {
        const auto& [key, value] = rows[static_cast<std::size_t>(i)];
        table->setItem(i, 0, new QTableWidgetItem(text(key)));
        auto* item = new QTableWidgetItem(text(value));
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(i, 1, item);
    }
}

void StepTestView::showPhase()
{
    // Recorded so that advanceRun calls this again only when the phase differs.
    shownPhase = run->phase();
    switch (shownPhase) {
    case DynamicRun::Phase::Starting:
        setStatus(tr("Moving to the start…"));
        break;
    case DynamicRun::Phase::Settling:
        setStatus(tr("Settling at the start…"));
        break;
    case DynamicRun::Phase::Running:
        setStatus(tr("Stepping…"));
        break;
    // Done and Failed leave the label to the message from finishRun.
    case DynamicRun::Phase::Done:
    case DynamicRun::Phase::Failed:
        break;
    }
}

void StepTestView::setStatus(const QString& message)
{
    ui->statusLabel->setText(message);
}

} // namespace halvik::quorvel
