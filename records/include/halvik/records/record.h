#pragma once

#include <halvik/records/recordaddress.h>
#include <halvik/station/measurement.h>
#include <halvik/station/verdict.h>

#include <QtCore/QDateTime>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvik::records {

/// The version of the schema this library makes and reads (docs/RECORDS.md). Records of version
/// 1 are upgraded in place when opened.
constexpr int schemaVersion = 2;

/// A running process renews its runs' lease at least this often...
constexpr int heartbeatIntervalSeconds = 5;
/// ...and a reader takes a RUNNING run whose lease is older than this for ABORTED.
constexpr int leaseGraceSeconds = 30;

/// One row of `runs`: one device's run of a plan.
struct RunRow
{
    long long id = 0;
    /// Names the run wherever it is written (the record, the local spool).
    std::string uuid;
    std::string serial;
    std::string address;
    std::string station;
    std::string operatorName;
    std::string planName;
    std::string planVersion;
    std::string planSha256;
    std::string softwareVersion;
    /// ISO 8601 UTC with milliseconds ("2026-12-13T11:26:21.123Z").
    std::string startedUtc;
    /// Empty while running, and for a run whose process died.
    std::string endedUtc;
    /// The last time the running process renewed its lease; empty when it never did.
    std::string heartbeatUtc;
    /// RUNNING, PASS, FAIL, ERROR or ABORTED. A reader shows a RUNNING run whose lease ran out
    /// as ABORTED, with the reason "no word from station S since T" (the row keeps RUNNING).
    std::string outcome;
    std::string reason;
    /// True when the run is known only from this PC's local spool: not yet in the record.
    bool spooled = false;
};

/// One row of `tests`: a test of a run's plan, listed when the run starts.
struct TestRow
{
    /// The plan's order, from 0.
    int position = 0;
    std::string name;
    /// accuracy, pointing, step, track.
    std::string kind;
    station::TestState state = station::TestState::NotRun;
    std::string reason;
    /// Empty until the test began.
    std::string startedUtc;
    /// Empty until the test ended.
    std::string endedUtc;
};

/// One row of `attachments`.
struct AttachmentRow
{
    station::Attachment attachment;
    std::string sha256;
};

/// Which runs to list.
struct RunFilter
{
    std::string serial;
    std::string planName;
    /// 0: all.
    int limit = 0;
};

/// What `history --measurement` shows of one figure across runs.
struct FigureStatistics
{
    long long count = 0;
    std::optional<double> mean;
    std::optional<double> standardDeviation;
    std::optional<double> min;
    std::optional<double> max;
    /// The limits of the newest run that measured it.
    station::Limits limits;
    std::string unit;
    /// Equal-width bins from min to max.
    std::vector<long long> histogram;
};

/// "the current time" as the record writes it.
std::string utcNow();

/// The outcome a reader shows at `now`: a RUNNING run whose lease is older than the grace reads
/// ABORTED with "no word from station S since T"; any other row as it is.
RunRow asSeenAt(RunRow run, const QDateTime& now);

/// The record of a test station: runs, their tests, measurements and attachments in SQLite (one
/// file) or PostgreSQL (shared by several stations), through Qt SQL. The only code that speaks
/// SQL.
///
/// One Record is one connection and belongs to the thread that opened it; every thread that
/// writes opens its own. The writes name a run by its UUID and a test by its position, and each
/// lands once however often it is repeated (a write forwarded again from the spool). Writing
/// methods return false with the reason in `error`.
class Record
{
public:
    /// How open treats a record that is not there.
    enum class Access
    {
        /// Makes the file (and its folder) or the schema when missing: the runs' writers.
        Create,
        /// A missing file, or a database without the schema, is an error: the readers.
        Existing
    };
    /// Why open failed.
    enum class OpenFailure
    {
        None,
        /// The address cannot be read (usage error).
        Address,
        /// Access::Existing and no record there.
        Missing,
        /// The record is there (or could be made) but cannot be used: the server does not
        /// answer, the file cannot be read, a newer schema.
        Unusable
    };

    Record();
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    /// The default SQLite file, shared by every program of the tool set: records.sqlite in
    /// vantorctl's per-user data location (on Linux ~/.local/share/Halvik/vantorctl), whichever
    /// program asks.
    static std::string defaultLocation();
    /// Where the tool set keeps its per-user data (the default record, the spool).
    static std::string dataFolder();

    /// Opens a SQLite file or postgresql://USER@HOST:PORT/DBNAME (the password only from
    /// PGPASSWORD or a password file), upgrades a record of version 1 and, with Access::Create,
    /// makes the schema on first use. False, with the reason and openFailure().
    bool open(const std::string& target, std::string* error, Access access = Access::Create);
    bool open(const RecordAddress& address, std::string* error, Access access = Access::Create);
    OpenFailure openFailure() const;
    /// Opens the same record again (after its server went away and came back).
    bool reopen(std::string* error);
    /// Writes a row and takes it back: false, with the reason, when the record can be read but
    /// not written (a read-only file, a database user without the right to insert).
    bool checkWritable(std::string* error);
    /// "SQLite FILE" or "PostgreSQL USER@HOST:PORT/DBNAME".
    std::string description() const;
    const RecordAddress& address() const;

    /// Inserts the run (outcome RUNNING, its lease renewed now) and its tests, NOT_RUN.
    bool startRun(const RunRow& run, const std::vector<TestRow>& tests, std::string* error);
    /// The test at `position` began.
    bool startTest(const std::string& runUuid, int position, const std::string& utc,
                   std::string* error);
    /// The test's state, and its measurements and attachments, in one transaction; a test that
    /// has already ended is left as it is.
    bool endTest(const std::string& runUuid, int position, const station::TestResult& test,
                 const std::string& utc, std::string* error);
    /// The run's outcome, reason and end time; a run that has already ended is left as it is.
    bool finishRun(const std::string& runUuid, station::RunOutcome outcome,
                   const std::string& reason, const std::string& utc, std::string* error);
    /// Renews the lease of these runs while they are RUNNING.
    bool renewLeases(const std::vector<std::string>& runUuids, const std::string& utc,
                     std::string* error);
    /// The id the record gave the run; nothing when it is not (yet) there.
    std::optional<long long> runId(const std::string& runUuid);

    /// Readers; they never write. Runs as asSeenAt the reader's clock.
    std::optional<RunRow> run(long long id);
    /// Newest first.
    std::vector<RunRow> runs(const RunFilter& filter);
    /// The run's tests in the plan's order.
    std::vector<TestRow> tests(long long runId);
    /// In the order they were written.
    std::vector<station::Measurement> measurements(long long runId);
    std::vector<AttachmentRow> attachments(long long runId);
    /// Count, mean, standard deviation (n - 1), min, max and a histogram of one figure over every
    /// run (of one plan when planName is not empty).
    FigureStatistics figureStatistics(const std::string& test, const std::string& figure,
                                      const std::string& planName, int bins);

    /// The last error of a reader.
    const std::string& lastError() const;

private:
    class RecordPrivate;
    std::unique_ptr<RecordPrivate> d;
};

} // namespace halvik::records
