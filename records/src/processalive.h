#pragma once

namespace halvik::records {

/// This process's id. The first call also marks the process as running for processAlive(): a
/// lock file it holds until it ends, however it ends.
long long currentProcessId();
/// True while the process with this id that marked itself (currentProcessId()) runs on this
/// host, or when that cannot be told.
bool processAlive(long long processId);

} // namespace halvik::records
