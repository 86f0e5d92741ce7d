#pragma once

#include <halvik/reports/reportrun.h>

#include <string>
#include <vector>

namespace halvik::reports {

/// JUnit XML: a testsuite per device's run, a testcase per test, a failure naming each failing
/// measurement with its value and limits, an error for a test that could not complete, skipped
/// for one not run.
std::string junitXml(const std::vector<ReportRun>& runs);

} // namespace halvik::reports
