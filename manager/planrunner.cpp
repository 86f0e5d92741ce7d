/*
 * Runs a test plan on a set of devices from one worker thread and reports back through signals.
 * start rejects a second run or a duplicated device, joins the previous run's thread, copies the
 * plan, port and record target into members, and launches runAll on a new QThread. stop only
 * raises the shared stopRequested flag, which runStation reads; stopAndWait also joins the thread.
 * runAll opens the record, turns the station's callbacks into signals, and ends every device as
 * ERROR on any exception.
 */
#include "planrunner.h"

#include <halvik/records/record.h>
#include <halvik/records/stationrecord.h>
#include <halvik/station/stationrun.h>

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

/// PASS, MARGINAL, FAIL, ERROR or ABORTED: a passed run with a figure in its marginal band shows
/// MARGINAL.
QString outcomeText(const DeviceRunResult& result)
{
    // Only a passed run is searched, so FAIL, ERROR and ABORTED keep their own names even when a
    // figure lies in the marginal band.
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
    return running.load();
}

void PlanRunner::setOperatorName(const QString& name)
{
    operatorName = name;
}

// wait() blocks until runAll has returned, so the delete never destroys a running thread; thread
// is then left null, so a second call does nothing.
void PlanRunner::joinFinished()
{
    if (thread) {
        thread->wait();
        delete thread;
        thread = nullptr;
    }
}

bool PlanRunner::start(const halvik::station::Plan& p, const std::vector<PlanDevice>& devices,
                       quint16 devicePort, const QString& target)
{
    if (isRunning()) {
        return false;
    }
    std::vector<halvik::station::DeviceTarget> targets;
    for (const PlanDevice& d : devices) {
        targets.push_back({d.address.toStdString(), d.serial.toStdString()});
    }
    if (halvik::station::duplicateDevice(targets)) {
        return false;
    }
    // The previous thread may still be returning after it cleared running, so it is joined before
    // the members it reads are overwritten.
    joinFinished();
    plan = p;
    port = devicePort;
    recordTarget = target;
    // The flag is reset before the thread starts, so a Stop meant for the previous run cannot end
    // this one at once; running is set here rather than in the thread, so an immediate second
    // start returns false.
    stopRequested.store(false);
    running.store(true);
    // devices is captured by value because the caller's vector may be gone before the thread reads
    // it.
    thread = QThread::create([this, devices] { runAll(devices); });
    thread->start();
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

void PlanRunner::runAll(const std::vector<PlanDevice>& devices)
{
    // Used when no run can take place: each device gets ERROR with run id 0, as the record holds
    // no run for it.
    const auto failAll = [&](const QString& reason) {
        for (const PlanDevice& d : devices) {
            emit deviceFinished(d.serial, QStringLiteral("ERROR"), 0, reason, QStringList());
        }
    };
    try {
        halvik::records::Record record;
        std::string error;
        if (!record.open(recordTarget.toStdString(), &error)) {
            failAll(QStringLiteral("the record cannot be opened: %1")
                        .arg(QString::fromStdString(error)));
        } else {
            halvik::records::StationRecord stationRecord(
                record.address(), plan,
                {QSysInfo::machineHostName().toStdString(), operatorName.toStdString(),
                 "vantor_manager " + QCoreApplication::applicationVersion().toStdString()});
            std::vector<halvik::station::DeviceTarget> targets;
            for (const PlanDevice& d : devices) {
                targets.push_back({d.address.toStdString(), d.serial.toStdString()});
            }
            const int count = static_cast<int>(plan.tests.size());
            halvik::station::StationEvents events;
            // With a plan of three tests, done is 1 after the first ends and next names
            // plan.tests[1]; after the third, done is 3 and next is empty.
            events.testEnded = [&](std::size_t i, const DeviceRunResult& run, const TestResult&) {
                const int done = static_cast<int>(run.tests.size());
                const QString next =
                    done < count ? QString::fromStdString(plan.tests[done].name) : QString();
                emit testEnded(devices[i].serial, done, count, next);
            };
            events.deviceFinished = [&](std::size_t i, const DeviceRunResult& run) {
                QStringList failing;
                for (const TestResult& test : run.tests) {
                    for (const halvik::station::Measurement* m : test.failing()) {
                        failing << QString::fromStdString(
                            m->test + "." + m->name + " " + halvik::station::valueText(*m) + " (" +
                            halvik::station::limitsText(m->limits) + ")");
                    }
                }
                // The index i addresses devices and targets alike, since both are built in the
                // same order.
                emit deviceFinished(devices[i].serial, outcomeText(run), stationRecord.runId(i),
                                    QString::fromStdString(run.reason), failing);
            };
            halvik::station::runStation(plan, targets, port, stationRecord.sinks(), stopRequested,
                                        stoppedReason, events);
            // What the record could not take waits in the spool; a short wait for it, as the
            // next opening of this record forwards it anyway, and none when the window closes.
            stationRecord.settle(stopRequested.load() ? std::chrono::seconds(0)
                                                      : std::chrono::seconds(5));
        }
    } catch (const std::exception& e) {
        failAll(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        failAll(QStringLiteral("unknown failure"));
    }
    // Cleared before allFinished, so a slot for it sees isRunning false and may start the next
    // plan; start then joins this thread.
    running.store(false);
    emit allFinished();
}
