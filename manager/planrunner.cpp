#include "planrunner.h"

#include <halvik/records/record.h>
#include <halvik/station/planrun.h>

#include <QCoreApplication>
#include <QSysInfo>
#include <QThread>

#include <exception>
#include <string>

namespace {

using halvik::station::DeviceRunResult;
using halvik::station::RunOutcome;
using halvik::station::TestResult;

/// The reason an ABORTED run gets when Stop or closing the window ended it.
const char* const stoppedReason = "stopped in Vantor Manager";

/// A device's run kept in the record as `vantorctl test` keeps it, on the run's own connection.
class RecordSink : public halvik::station::RunSink
{
public:
    RecordSink(halvik::records::Record& record, const halvik::station::Plan& plan,
               const std::atomic<bool>& stop)
        : record(record)
        , plan(plan)
        , stop(stop)
    {}

    bool startRun(const std::string& serial, const std::string& address,
                  std::string* error) override
    {
        halvik::records::RunRow row;
        row.serial = serial;
        row.address = address;
        row.station = QSysInfo::machineHostName().toStdString();
        row.planName = plan.name;
        row.planVersion = plan.version;
        row.planSha256 = plan.sha256;
        row.softwareVersion = QCoreApplication::applicationVersion().toStdString();
        row.startedUtc = halvik::records::utcNow();
        const std::optional<long long> id = record.startRun(row, error);
        runId = id.value_or(0);
        return id.has_value();
    }
    bool addTest(const TestResult& test, std::string* error) override
    {
        return record.addTest(runId, test, error);
    }
    bool finishRun(RunOutcome outcome, const std::string& reason, std::string* error) override
    {
        // The station names the signals that interrupt a command-line run; here it was Stop.
        const bool stopped = outcome == RunOutcome::Aborted && stop.load();
        return record.finishRun(runId, outcome, stopped ? stoppedReason : reason, error);
    }

    long long runId = 0;

private:
    halvik::records::Record& record;
    const halvik::station::Plan& plan;
    const std::atomic<bool>& stop;
};

/// PASS, MARGINAL, FAIL, ERROR or ABORTED: a passed run with a figure in its marginal band shows
/// MARGINAL.
QString outcomeText(const DeviceRunResult& result)
{
    if (result.outcome == RunOutcome::Pass) {
        for (const TestResult& test : result.tests) {
            for (const auto& m : test.measurements) {
                if (m.outcome == halvik::station::Outcome::Marginal) {
                    return QStringLiteral("MARGINAL");
                }
            }
        }
    }
    return QString::fromLatin1(halvik::station::runOutcomeName(result.outcome));
}

} // namespace

PlanRunner::PlanRunner(QObject* parent)
    : QObject(parent)
{}

PlanRunner::~PlanRunner()
{
    stopAndWait();
}

bool PlanRunner::isRunning() const
{
    return running.load() > 0;
}

void PlanRunner::joinFinished()
{
    for (QThread* thread : threads) {
        thread->wait();
        delete thread;
    }
    threads.clear();
}

bool PlanRunner::start(const halvik::station::Plan& p, const std::vector<PlanDevice>& devices,
                       quint16 devicePort, const QString& target)
{
    if (isRunning()) {
        return false;
    }
    joinFinished();
    plan = p;
    port = devicePort;
    recordTarget = target;
    stopRequested.store(false);
    running.store(static_cast<int>(devices.size()));
    for (const PlanDevice& device : devices) {
        QThread* thread = QThread::create([this, device] { runDevice(device); });
        threads.push_back(thread);
    }
    for (QThread* thread : threads) {
        thread->start();
    }
    return true;
}

void PlanRunner::stop()
{
    stopRequested.store(true);
}

void PlanRunner::stopAndWait()
{
    stop();
    joinFinished();
}

void PlanRunner::runDevice(const PlanDevice& device)
{
    QString outcome = QStringLiteral("ERROR");
    QString reason;
    qint64 runId = 0;
    try {
        halvik::records::Record record;
        std::string error;
        if (!record.open(recordTarget.toStdString(), &error)) {
            reason = QStringLiteral("the record cannot be opened: %1")
                         .arg(QString::fromStdString(error));
        } else {
            RecordSink sink(record, plan, stopRequested);
            const int count = static_cast<int>(plan.tests.size());
            const DeviceRunResult result = halvik::station::runPlan(
                plan, device.address.toStdString(), port, sink, stopRequested,
                [&](const DeviceRunResult& run, const TestResult&) {
                    const int done = static_cast<int>(run.tests.size());
                    const QString next =
                        done < count ? QString::fromStdString(plan.tests[done].name) : QString();
                    emit testEnded(device.serial, done, count, next);
                });
            runId = sink.runId;
            outcome = outcomeText(result);
            reason = QString::fromStdString(result.reason);
            if (result.outcome == RunOutcome::Aborted && stopRequested.load()) {
                reason = QString::fromLatin1(stoppedReason);
            }
        }
    } catch (const std::exception& e) {
        reason = QString::fromLocal8Bit(e.what());
    } catch (...) {
        reason = QStringLiteral("unknown failure");
    }
    emit deviceFinished(device.serial, outcome, runId, reason);
    if (running.fetch_sub(1) == 1) {
        emit allFinished();
    }
}
