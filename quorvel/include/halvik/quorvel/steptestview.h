#pragma once

#include <halvik/dynamics/dynamicrun.h>

#include <QtWidgets/QWidget>

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

namespace halvik {
class Vantor;
}

namespace halvik::quorvel {

class Ui_StepTestView;

/// The step response of one axis of Quorvel's device: the trace drawn as it is read and its
/// figures beside it. A window of its own.
///
/// A run makes one device transaction per pass of the event loop (a zero-interval timer drives
/// the DynamicRun), so the windows stay responsive throughout; the chart and figures are redrawn
/// from a slower timer, not per reading.
class StepTestView : public QWidget
{
    Q_OBJECT

public:
    /// device may be null: Run then says so and sends nothing. pathRunning tells whether the
    /// main window is running a path; Run refuses while it does.
    StepTestView(boost::shared_ptr<Vantor> device, std::function<bool()> pathRunning, double speed,
                 QWidget* parent = nullptr);
    ~StepTestView() override;

    StepTestView(const StepTestView&) = delete;
    StepTestView& operator=(const StepTestView&) = delete;

    /// True from Run until the run is done, failed or stopped.
    bool running() const { return active; }
    /// Readings of the current or last run; empty before the first.
    const dynamics::Trace& trace() const;

    /// Ends a run, keeping what was read; nothing more is sent. Nothing without a run.
    void stop();

    /// Writes the trace file; false, with the reason in errorText, when it cannot be written.
    bool saveTrace(const QString& fileName, QString* errorText = nullptr) const;

signals:
    /// A run started (true) or ended (false): the main window keeps its own commands off the
    /// device meanwhile.
    void runningChanged(bool running);
    /// A reading of the run, the start's settling included: where the device was and where it
    /// was sent.
    void reading(double azimuth, double elevation, double targetAzimuth, double targetElevation);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_runButton_clicked();
    void on_saveTraceButton_clicked();
    void on_axisComboBox_currentIndexChanged(int index);

private:
    void start();
    /// One transaction of the run; the step timer's slot.
    void advanceRun();
    /// Ends the run (the timers stop, the form is editable again) and shows the final picture.
    void finishRun(const QString& message);
    /// Redraws the chart and the figures from the readings so far.
    void refresh();
    void showPhase();
    void setStatus(const QString& text);

    Ui_StepTestView* ui = nullptr;
    boost::shared_ptr<Vantor> device;
    std::function<bool()> pathRunning;
    /// Kept after the run ends: it holds the trace.
    std::unique_ptr<dynamics::DynamicRun> run;
    bool active = false;
    QTimer* stepTimer = nullptr;
    QTimer* refreshTimer = nullptr;
    /// What the window shows, so that a tick changes only what moved on.
    dynamics::DynamicRun::Phase shownPhase = dynamics::DynamicRun::Phase::Starting;
    std::size_t shownReadings = 0;
    /// The run's reading count at the last reading signal.
    std::uint64_t emittedCount = 0;
    QString title;
};

} // namespace halvik::quorvel
