#pragma once

#include <halvik/station/plan.h>

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class QThread;

/// One device a plan runs on: the serial as the table lists it, and its address.
struct PlanDevice
{
    QString serial;
    QString address;
};

/// Runs a plan on several devices at once, each on a thread of its own with its own device
/// client and its own connection to the record. Its signals are emitted from those threads:
/// connect them queued to reach the window's thread.
class PlanRunner : public QObject
{
    Q_OBJECT

public:
    explicit PlanRunner(QObject* parent = nullptr);
    /// Stops the runs and waits for their threads.
    ~PlanRunner() override;

    /// Starts the runs on a thread of their own (each device then on its own); false when runs
    /// are still going, or a device (address or serial) is given twice.
    bool start(const halvik::station::Plan& plan, const std::vector<PlanDevice>& devices,
               quint16 port, const QString& recordTarget);
    /// Who the runs are recorded under.
    void setOperatorName(const QString& name);
    /// Asks every run to end (each is recorded ABORTED); returns at once.
    void stop();
    /// Asks every run to end and waits until each thread has ended.
    void stopAndWait();
    /// True while a thread runs.
    bool isRunning() const;

signals:
    /// A test ended: `done` of `count` tests have run; `next` names the one running now (empty
    /// after the last).
    void testEnded(const QString& serial, int done, int count, const QString& next);
    /// The device's run ended. outcome: PASS, MARGINAL (passed with a figure in its marginal
    /// band), FAIL, ERROR or ABORTED; runId 0 when the record holds no run (yet); failing: each
    /// measurement that kept it from passing, "test.figure value (limits)".
    void deviceFinished(const QString& serial, const QString& outcome, qint64 runId,
                        const QString& reason, const QStringList& failing);
    /// Every device's run ended.
    void allFinished();

private:
    void runAll(const std::vector<PlanDevice>& devices);
    void joinFinished();

    halvik::station::Plan plan;
    quint16 port = 4365;
    QString recordTarget;
    QString operatorName;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{false};
    QThread* thread = nullptr;
};
