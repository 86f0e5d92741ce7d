#include "processalive.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QLockFile>
#include <QtCore/QString>

#include <memory>
#include <mutex>

namespace halvik::records {

namespace {

/// Qt's lock files know, on every system, whether the process that holds one still runs (and is
/// the program that took it, not another that got its id since).
QString markFile(long long processId)
{
    return QDir(QDir::tempPath())
        .filePath(QStringLiteral("halvik-vantor-run-%1.lock").arg(processId));
}

} // namespace

long long currentProcessId()
{
    const long long id = QCoreApplication::applicationPid();
    static std::once_flag marked;
    static std::unique_ptr<QLockFile> mark;
    std::call_once(marked, [id] {
        mark = std::make_unique<QLockFile>(markFile(id));
        // Held for the whole life of the process, so never stale by age.
        mark->setStaleLockTime(0);
        // A file left by an earlier process with the same id is stale and taken over; without
        // a mark this process reads as alive anyway (processAlive below).
        mark->tryLock(0);
    });
    return id;
}

bool processAlive(long long processId)
{
    QLockFile probe(markFile(processId));
    probe.setStaleLockTime(0);
    if (probe.tryLock(0)) {
        // Nobody held it: the process ended, or never marked itself.
        probe.unlock();
        return false;
    }
    // Held by a running process; any other error leaves it undecided, so alive.
    return true;
}

} // namespace halvik::records
