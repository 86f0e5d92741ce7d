#pragma once

#include <halvik/quorvel/livetrack.h>

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QDoubleSpinBox;
class QLabel;
class QTableWidget;
class QThread;
class QTimer;

namespace halvik::quorvel {

class LinkGate;
class LivePlotWidget;
class LiveReader;

/// Quorvel's live view: where the device is against where it was sent, read back continuously.
/// A window of its own.
///
/// While it is shown it reads at most readsPerSecond times a second through the function it was
/// given, on a thread of its own, so that no reading holds the window while the device is slow
/// to answer or silent. Each reading passes the window's link gate: one that meets an operation
/// of the window is not made, and an operation of the window waits for a reading under way to
/// end, so a reading never turns the window's own transactions away. While someone else reads
/// (a path run, a step test: othersReading() is true) it reads nothing and shows their readings
/// (addReading). A failed reading greys the read-back, clears on-target and slows the readings
/// to one a second until one succeeds. Drawn at most every drawIntervalMs.
class LiveView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int readsPerSecond = 20;
    static constexpr int drawIntervalMs = 50;
    static constexpr int retryIntervalMs = 1000;

    /// read makes one GetApertureAngles and returns its status; it is called on the view's
    /// reading thread, inside the gate. othersReading tells when the window's own operations
    /// read instead. read or gate may be empty: the view then reads nothing.
    LiveView(std::function<int(double&, double&)> read, std::shared_ptr<LinkGate> gate,
             std::function<bool()> othersReading, QWidget* parent = nullptr);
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
    /// A reading made by someone else failed.
    void addFailedReading();

    /// What the view shows.
    const LiveTrack& track() const { return data; }
    /// The table of target, read-back and error per axis; a target's cell is green on target.
    QTableWidget* table() const { return cells; }
    /// Readings the view made itself (counted as they start), and how many of them failed.
    int readsMade() const;
    int readsFailed() const { return failures; }
    /// True from asking the reading thread for a reading until its answer arrived.
    bool readPending() const { return pending; }

signals:
    /// The view stopped because it was closed.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void readOnce();
    void readDone(int generation, bool made, int status, double azimuth, double elevation,
                  const QString& problem);
    void redraw();
    double now() const;

    std::function<bool()> othersReading;
    QThread* readThread = nullptr;
    /// Lives on readThread; deleted once it has ended.
    LiveReader* reader = nullptr;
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
    int failures = 0;
    /// A reading was asked for and has not answered yet.
    bool pending = false;
    /// Counts stops, so that the answer of a reading asked for before one is not shown.
    int generation = 0;
};

} // namespace halvik::quorvel
