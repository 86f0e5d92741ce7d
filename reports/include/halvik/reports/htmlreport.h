#pragma once

#include <halvik/reports/reportrun.h>

#include <string>

namespace halvik::reports {

/// A self-contained HTML page (no script, no file beside it, pictures as inline SVG) of one
/// device's run: identity and conditions, every measurement with its limits and verdict, the
/// pictures of its tests; it prints on A4 and parses as XML.
std::string htmlReport(const ReportRun& run);

/// "report-SERIAL-RUNID.html" (the address for a device without a serial).
std::string reportFileName(const ReportRun& run);

} // namespace halvik::reports
