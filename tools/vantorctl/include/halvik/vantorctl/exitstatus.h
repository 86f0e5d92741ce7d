#pragma once

namespace halvik::vantorctl {

/// Exit statuses of vantorctl besides 0 and the status codes that pass through unchanged (the
/// device's codes 1-8, busy 253, time-out 254, other error 255). None of these is a device code.
namespace exitstatus {
/// Bad arguments: unknown command or option, wrong count, a number or address that is not one.
constexpr int Usage = 64;
/// A path run left out rows whose values the device's fields cannot hold; the rest ran.
constexpr int RowsRefused = 65;
/// An input file cannot be read, or is not a results file.
constexpr int InputFile = 66;
/// No device answered a discovery, or the link failed (socket cannot be opened, send fails).
constexpr int NoDevice = 69;
/// An output file (results file, picture) cannot be written.
constexpr int OutputFile = 73;
/// Writes still wait in the spool for a record that did not take them; try again later.
constexpr int TemporaryFailure = 75;
} // namespace exitstatus

} // namespace halvik::vantorctl
