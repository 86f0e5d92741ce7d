#pragma once

#include <halvik/station/measurement.h>
#include <halvik/station/verdict.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvik::records {

/// The version of the schema this library makes and reads (docs/RECORDS.md).
constexpr int schemaVersion = 1;

/// One row of `runs`: one device's run of a plan.
struct RunRow
{
    long long id = 0;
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
    /// RUNNING, PASS, FAIL, ERROR or ABORTED.
    std::string outcome;
    std::string reason;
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

/// The record of a test station: runs, measurements and attachments in SQLite (one file) or
/// PostgreSQL (shared by several stations), through Qt SQL. The only code that speaks SQL.
///
/// One Record is one connection and belongs to the thread that opened it; every thread that
/// writes opens its own. Writing methods return false with the reason in `error`.
class Record
{
public:
    Record();
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    /// The default SQLite file, shared by every program of the tool set: records.sqlite in
    /// vantorctl's per-user data location (on Linux ~/.local/share/Halvik/vantorctl), whichever
    /// program asks.
    static std::string defaultLocation();

    /// Opens a SQLite file (made with its folder when missing) or
    /// postgresql://USER@HOST:PORT/DBNAME (the password only from PGPASSWORD or ~/.pgpass), and
    /// makes the schema on first use. False, with the reason, when it cannot be opened, written
    /// or holds a newer schema.
    bool open(const std::string& target, std::string* error);
    /// Writes a row and takes it back: false, with the reason, when the record can be read but
    /// not written (a read-only file, a database user without the right to insert).
    bool checkWritable(std::string* error);
    /// "SQLite FILE" or "PostgreSQL USER@HOST:PORT/DBNAME".
    std::string description() const;

    /// Inserts a run with outcome RUNNING and this process as its owner; its id, or nothing.
    std::optional<long long> startRun(const RunRow& run, std::string* error);
    /// The test's measurements and attachments in one transaction.
    bool addTest(long long runId, const station::TestResult& test, std::string* error);
    /// The run's outcome, reason and end time.
    bool finishRun(long long runId, station::RunOutcome outcome, const std::string& reason,
                   std::string* error);

    /// Readers. A run still RUNNING whose process on this host has ended reads as ABORTED (and
    /// is written so).
    std::optional<RunRow> run(long long id);
    /// Newest first.
    std::vector<RunRow> runs(const RunFilter& filter);
    /// In the order they were written.
    std::vector<station::Measurement> measurements(long long runId);
    std::vector<AttachmentRow> attachments(long long runId);
    /// Count, mean, standard deviation, min, max and a histogram of one figure over every run
    /// (of one plan when planName is not empty), computed by the database.
    FigureStatistics figureStatistics(const std::string& test, const std::string& figure,
                                      const std::string& planName, int bins);

    /// The last error of a reader.
    const std::string& lastError() const;

private:
    class RecordPrivate;
    std::unique_ptr<RecordPrivate> d;
};

} // namespace halvik::records
