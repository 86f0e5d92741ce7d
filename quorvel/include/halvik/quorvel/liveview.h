#pragma once

#include <halvik/quorvel/livetrack.h>

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QWidget>

#include <functional>

class QDoubleSpinBox;
class QLabel;
class QTableWidget;
class QTimer;

namespace halvik::quorvel {

class LivePlotWidget;

/// Quorvel's live view: where the device is against where it was sent, read back continuously.
/// A window of its own.
///
/// While it is shown it reads at most readsPerSecond times a second through the function it was
/// given, which makes the call on the GUI thread like every other operation of the window, so a
/// reading never meets another transaction. While someone else reads (a path run, a step test:
/// othersReading() is true) it reads nothing and shows their readings (addReading). A failed
/// reading is shown and slows the readings to one a second until one succeeds, so a device that
/// does not answer does not hold the window in its time-outs. Drawn at most every drawIntervalMs.
class LiveView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int readsPerSecond = 20;
    static constexpr int drawIntervalMs = 50;
    static constexpr int retryIntervalMs = 1000;

    /// read makes one GetApertureAngles and returns its status; othersReading tells when the
    /// window's own operations read instead. Either may be empty: the view then reads nothing.
    LiveView(std::function<int(double&, double&)> read, std::function<bool()> othersReading,
             QWidget* parent = nullptr);
    ~LiveView() override;

    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    /// Starts reading (showing the window is up to the caller).
    void start();
    /// Stops reading; what was read stays shown.
    void stop();
    /// True while the view reads.
    bool reading() const;

    /// Where the device was sent.
    void setTarget(double azimuth, double elevation);
    /// A reading made by someone else.
    void addReading(double azimuth, double elevation);

    /// What the view shows.
    const LiveTrack& track() const { return data; }
    /// The table of target, read-back and error per axis; a target's cell is green on target.
    QTableWidget* table() const { return cells; }
    /// Readings the view made itself, and how many of them failed.
    int readsMade() const { return reads; }
    int readsFailed() const { return failures; }

signals:
    /// The view stopped because it was closed.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void readOnce();
    void redraw();
    double now() const;

    std::function<int(double&, double&)> read;
    std::function<bool()> othersReading;
    LiveTrack data;
    QElapsedTimer clock;
    LivePlotWidget* plot = nullptr;
    QTableWidget* cells = nullptr;
    QDoubleSpinBox* tolerance = nullptr;
    QLabel* statusLabel = nullptr;
    QTimer* readTimer = nullptr;
    QTimer* drawTimer = nullptr;
    /// Something changed since the last drawing.
    bool dirty = false;
    int reads = 0;
    int failures = 0;
};

} // namespace halvik::quorvel
