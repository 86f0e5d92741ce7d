/*
 * Connects the station's runner to the record. Each device's run gets a RecordRunSink, which
 * writes its four run events straight to the record when it can and to the address's spool when it
 * cannot. Once a run has anything waiting in the spool, its later writes queue behind it there,
 * and each spooled write is tried forward at once. StationRecord hands out sinks through a
 * factory, remembers each device's latest run uuid under a mutex, and settle drains the spool
 * within a time limit. A run's uuid is added to the LeaseKeeper at its start and removed at its
 * finish or when its sink is destroyed.
 */
#include "leasekeeper.h"
#include "runwrites.h"

#include <halvik/records/record.h>
#include <halvik/records/spool.h>
#include <halvik/records/stationrecord.h>

#include <QtCore/QThread>
#include <QtCore/QUuid>

#include <functional>
#include <map>
#include <mutex>

namespace halvik::records {

namespace {

/// One device's run in the record, on the device's thread with its own connection.
class RecordRunSink : public station::RunSink
{
public:
    // Each sink gets a fresh uuid and a Record of its own. plan_, identity_ and lease_ refer into
    // StationRecordPrivate, which must outlive the sink.
    RecordRunSink(const RecordAddress& address, const station::Plan& plan,
                  const RunIdentity& identity, LeaseKeeper& lease)
        : address_(address)
        , plan_(plan)
        , identity_(identity)
        , lease_(lease)
        , spool_(Spool::locationFor(address))
        , uuid_(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString())
    {}

    // Removing the uuid here too lets the lease go for a run whose finishRun never came.
    ~RecordRunSink() override { lease_.remove(uuid_); }

    const std::string& uuid() const { return uuid_; }

    bool startRun(const std::string& serial, const std::string& address,
                  std::string* error) override
    {
        RunRow row;
        row.uuid = uuid_;
        row.serial = serial;
        row.address = address;
        row.station = identity_.station;
        row.operatorName = identity_.operatorName;
        row.planName = plan_.name;
        row.planVersion = plan_.version;
        row.planSha256 = plan_.sha256;
        row.softwareVersion = identity_.softwareVersion;
        row.startedUtc = utcNow();
        std::vector<TestRow> tests;
        // Positions are 0-based plan indexes, the same numbers startTest and endTest pass later.
        for (std::size_t i = 0; i < plan_.tests.size(); ++i) {
            TestRow t;
            t.position = static_cast<int>(i);
            t.name = plan_.tests[i].name;
            t.kind = station::kindName(plan_.tests[i].kind);
            tests.push_back(t);
        }
        // Added before the write, so the lease holds the run whether its start reaches the record
        // or only the spool.
        lease_.add(uuid_);
        return write(
            "start_run", startRunBody(row, tests),
            [&](Record& r, std::string* e) { return r.startRun(row, tests, e); }, error);
    }

    bool startTest(std::size_t position, std::string* error) override
    {
        const std::string utc = utcNow();
        const int p = static_cast<int>(position);
        return write(
            "start_test", startTestBody(p, utc),
            [&](Record& r, std::string* e) { return r.startTest(uuid_, p, utc, e); }, error);
    }

    bool endTest(std::size_t position, const station::TestResult& test, std::string* error) override
    {
        const std::string utc = utcNow();
        const int p = static_cast<int>(position);
        return write(
            "end_test", endTestBody(p, test, utc),
            [&](Record& r, std::string* e) { return r.endTest(uuid_, p, test, utc, e); }, error);
    }

    bool finishRun(station::RunOutcome outcome, const std::string& reason,
                   std::string* error) override
    {
        const std::string utc = utcNow();
        const bool written = write(
            "finish_run", finishRunBody(outcome, reason, utc),
            [&](Record& r, std::string* e) { return r.finishRun(uuid_, outcome, reason, utc, e); },
            error);
        // The lease lets the run go whatever write returned.
        lease_.remove(uuid_);
        return written;
    }

private:
    /// The write made in the record, or kept in the spool: behind a write of this run that
    /// waits there, or when the record cannot take it (tried again on a new connection, as the
    /// server may have come back since the last write).
    bool write(const char* kind, const std::string& body,
               const std::function<bool(Record&, std::string*)>& direct, std::string* error)
    {
        std::string reason;
        // If any write of this run waits in the spool, this one must go behind it, so the direct
        // attempt is skipped.
        if (!spool_.hasEntriesFor(uuid_)) {
            // The first write opens the record. If that open fails, opened_ stays false and the
            // next write tries to open again; a failed first direct write gets no reopen.
            if (!opened_) {
                opened_ = record_.open(address_, &reason);
                if (opened_ && direct(record_, &reason)) {
                    return true;
                }
            } else if (direct(record_, &reason) ||
                       (record_.reopen(&reason) && direct(record_, &reason))) {
                return true;
            }
        }
        std::string spoolError;
        // At this point reason holds the failure of the direct attempt, or is empty when that
        // attempt was skipped.
        if (!spool_.append(uuid_, kind, body, &spoolError)) {
            // With both failing, the message reads "<direct reason>; <spool reason>".
            if (error) {
                *error = reason.empty() ? spoolError : reason + "; " + spoolError;
            }
            return false;
        }
        // opened_ is assigned only when it was false. A forward is tried at once so spooled writes
        // can reach the record now; its result is ignored because this write is already kept.
        if (opened_ || (opened_ = record_.open(address_, nullptr))) {
            forwardSpool(spool_, record_);
        }
        // A spooled write counts as written.
        return true;
    }

    RecordAddress address_;
    const station::Plan& plan_;
    const RunIdentity& identity_;
    LeaseKeeper& lease_;
    Record record_;
    bool opened_ = false;
    Spool spool_;
    std::string uuid_;
};

} // namespace

class StationRecord::StationRecordPrivate
{
public:
    StationRecordPrivate(RecordAddress a, station::Plan p, RunIdentity i)
        : address(std::move(a))
        , plan(std::move(p))
        , identity(std::move(i))
        , lease(address)
    {}

    RecordAddress address;
    station::Plan plan;
    RunIdentity identity;
    LeaseKeeper lease;
    mutable std::mutex mutex;
    // Latest run uuid for each device index; a later sink for the same device replaces it.
    std::map<std::size_t, std::string> uuids;
};

StationRecord::StationRecord(RecordAddress address, station::Plan plan, RunIdentity identity)
    : d(std::make_unique<StationRecordPrivate>(std::move(address), std::move(plan),
                                               std::move(identity)))
{}

StationRecord::~StationRecord() = default;

station::SinkFactory StationRecord::sinks()
{
    // The factory captures this, so the StationRecord must outlive every factory and sink it hands
    // out.
    return [this](std::size_t device, std::string*) -> std::unique_ptr<station::RunSink> {
        auto sink = std::make_unique<RecordRunSink>(d->address, d->plan, d->identity, d->lease);
        // Sinks run on their own device threads, so the uuid map is guarded by the mutex.
        const std::lock_guard<std::mutex> lock(d->mutex);
        d->uuids[device] = sink->uuid();
        return sink;
    };
}

// Tries a forward every 500 ms until nothing waits or wait has passed, and tries at least once
// even when wait is zero. For example, with 2 s it makes at most five attempts, at about 0, 0.5,
// 1, 1.5 and 2 s. It returns what still waits.
SpoolState StationRecord::settle(std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    Spool spool(Spool::locationFor(d->address));
    // A connection of its own, apart from those of the sinks.
    Record record;
    bool opened = false;
    for (;;) {
        if (spool.count() == 0) {
            break;
        }
        if (!opened) {
            opened = record.open(d->address, nullptr);
        }
        if (opened && forwardSpool(spool, record).waiting == 0) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        QThread::msleep(500);
    }
    return {spool.count(), spool.testsWaiting(), spool.file()};
}

std::string StationRecord::runUuid(std::size_t device) const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    const auto found = d->uuids.find(device);
    return found == d->uuids.end() ? std::string() : found->second;
}

// Returns 0 for no run: no sink was made for the device, the record cannot be opened as an
// existing one, or the record does not know the uuid, as while its start still waits in the spool.
long long StationRecord::runId(std::size_t device)
{
    const std::string uuid = runUuid(device);
    if (uuid.empty()) {
        return 0;
    }
    Record record;
    if (!record.open(d->address, nullptr, Record::Access::Existing)) {
        return 0;
    }
    return record.runId(uuid).value_or(0);
}

} // namespace halvik::records
