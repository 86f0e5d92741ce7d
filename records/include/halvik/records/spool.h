#pragma once

#include <halvik/records/record.h>
#include <halvik/records/recordaddress.h>

#include <memory>
#include <string>
#include <vector>

namespace halvik::records {

/// One write kept in the spool until the record takes it.
struct SpoolEntry
{
    long long sequence = 0;
    std::string runUuid;
    /// start_run, start_test, end_test or finish_run.
    std::string kind;
    /// The write's content as JSON.
    std::string body;
};

/// This PC's store of the record's writes that could not be made when they were due (the server
/// away), in a SQLite file of its own, one per record address: the writes wait there in order
/// and are forwarded once the record answers again. Every write names its run by UUID and its
/// test by position, so forwarding one twice lands it once.
///
/// One Spool is one connection and belongs to the thread that made it. The file is made by the
/// first append, never by a reader.
class Spool
{
public:
    explicit Spool(std::string file);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    /// The spool of a record: spool/<hash of the address>.sqlite in the tool set's per-user
    /// data folder.
    static std::string locationFor(const RecordAddress& address);
    /// The folder that holds every record's spool.
    static std::string folder();

    const std::string& file() const;

    bool append(const std::string& runUuid, const std::string& kind, const std::string& body,
                std::string* error);
    /// True when a write of this run waits (the run's next writes queue behind it).
    bool hasEntriesFor(const std::string& runUuid);
    /// Every waiting write, oldest first.
    std::vector<SpoolEntry> entries();
    bool remove(long long sequence, std::string* error);
    /// How many writes wait, and how many of them end a test.
    long long count();
    long long testsWaiting();
    /// The runs whose start waits here, as a reader shows them (spooled = true).
    std::vector<RunRow> runs();

private:
    class SpoolPrivate;
    std::unique_ptr<SpoolPrivate> d;
};

/// What a forward did.
struct ForwardResult
{
    long long forwarded = 0;
    /// Writes still in the spool.
    long long waiting = 0;
    /// Why a write could not be forwarded; empty when none failed.
    std::string error;
};

/// Forwards the spool's writes to the record in order, each once, and takes each out once the
/// record holds it. A run whose write fails keeps its later writes back; a record that cannot be
/// reached ends the forward. Another forward of the same spool going on (another thread or
/// program) is left to finish the work.
ForwardResult forwardSpool(Spool& spool, Record& record);

/// forwardSpool with the spool of this record's address.
ForwardResult forwardSpoolOf(Record& record);

/// Applies one spooled write to the record.
bool applySpoolEntry(Record& record, const SpoolEntry& entry, std::string* error);

} // namespace halvik::records
