#include "leasekeeper.h"

#include <halvik/records/record.h>
#include <halvik/records/spool.h>

#include <chrono>
#include <vector>

namespace halvik::records {

LeaseKeeper::LeaseKeeper(RecordAddress address)
    : address_(std::move(address))
    , thread_([this] { run(); })
{}

LeaseKeeper::~LeaseKeeper()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void LeaseKeeper::add(const std::string& runUuid)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    runs_.insert(runUuid);
}

void LeaseKeeper::remove(const std::string& runUuid)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    runs_.erase(runUuid);
}

void LeaseKeeper::run()
{
    try {
        Record record;
        bool opened = false;
        Spool spool(Spool::locationFor(address_));
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait_for(lock, std::chrono::seconds(heartbeatIntervalSeconds),
                           [this] { return stopping_; });
            if (stopping_) {
                return;
            }
            const std::vector<std::string> uuids(runs_.begin(), runs_.end());
            lock.unlock();
            if (!opened) {
                opened = record.open(address_, nullptr);
            }
            if (opened) {
                if (!uuids.empty() && !record.renewLeases(uuids, utcNow(), nullptr)) {
                    // The server went away: a new connection once it is back.
                    opened = record.reopen(nullptr) && record.renewLeases(uuids, utcNow(), nullptr);
                }
                if (opened) {
                    forwardSpool(spool, record);
                }
            }
            lock.lock();
        }
    } catch (...) {
        // The runs go on without a lease: readers will call them ABORTED after the grace,
        // which is what a station that can no longer say it lives should read as.
    }
}

} // namespace halvik::records
