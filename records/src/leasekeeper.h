#pragma once

#include <halvik/records/recordaddress.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace halvik::records {

/// Renews the lease of this process's running runs in the record every few seconds, on a thread
/// and connection of its own (a run's thread may wait on a device for a long move), and
/// forwards the spool as soon as the record answers again.
class LeaseKeeper
{
public:
    explicit LeaseKeeper(RecordAddress address);
    /// Stops the thread and waits for it.
    ~LeaseKeeper();
    LeaseKeeper(const LeaseKeeper&) = delete;
    LeaseKeeper& operator=(const LeaseKeeper&) = delete;

    void add(const std::string& runUuid);
    void remove(const std::string& runUuid);

private:
    void run();

    RecordAddress address_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::set<std::string> runs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace halvik::records
