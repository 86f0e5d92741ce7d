#pragma once

#include <halvik/records/recordaddress.h>
#include <halvik/station/plan.h>
#include <halvik/station/stationrun.h>

#include <chrono>
#include <memory>
#include <string>

namespace halvik::records {

/// Who and what a run is recorded under.
struct RunIdentity
{
    std::string station;
    std::string operatorName;
    /// "vantorctl 1.2.0", "vantor_manager 1.2.0".
    std::string softwareVersion;
};

/// What waits in the spool after a station run.
struct SpoolState
{
    long long writes = 0;
    long long tests = 0;
    std::string file;
};

/// The record's side of a station run: each device's run written as it goes (its row when it
/// starts, every test's state as it begins and ends), a lease renewed while it runs, and every
/// write the record cannot take kept in this PC's spool and forwarded once it can. The runs go
/// on when the record goes away; only a spool that cannot be written either stops them.
class StationRecord
{
public:
    StationRecord(RecordAddress address, station::Plan plan, RunIdentity identity);
    ~StationRecord();
    StationRecord(const StationRecord&) = delete;
    StationRecord& operator=(const StationRecord&) = delete;

    /// The sinks of runStation, one per device.
    station::SinkFactory sinks();
    /// Forwards what the runs left in the spool, waiting up to `wait` for the record; what still
    /// waits then.
    SpoolState settle(std::chrono::milliseconds wait);
    /// The UUID of device i's run; empty when none started.
    std::string runUuid(std::size_t device) const;
    /// The id the record gave device i's run, on a connection of the calling thread; 0 while it
    /// is not in the record.
    long long runId(std::size_t device);

private:
    class StationRecordPrivate;
    std::unique_ptr<StationRecordPrivate> d;
};

} // namespace halvik::records
