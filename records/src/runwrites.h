#pragma once

#include <halvik/records/record.h>
#include <halvik/station/measurement.h>
#include <halvik/station/verdict.h>

#include <string>
#include <vector>

namespace halvik::records {

/// The bodies of the spool's writes: JSON that holds everything the write gives the record.
std::string startRunBody(const RunRow& run, const std::vector<TestRow>& tests);
std::string startTestBody(int position, const std::string& utc);
std::string endTestBody(int position, const station::TestResult& test, const std::string& utc);
std::string finishRunBody(station::RunOutcome outcome, const std::string& reason,
                          const std::string& utc);
/// The run a start_run body starts, as a reader shows a run known only from the spool.
RunRow spooledRun(const std::string& body);

} // namespace halvik::records
