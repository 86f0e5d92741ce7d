#pragma once

namespace halvik::records {

/// This process's id.
long long currentProcessId();
/// True while a process with this id runs on this host (or cannot be asked about).
bool processAlive(long long processId);

} // namespace halvik::records
