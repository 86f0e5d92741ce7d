#include <halvik/quorvel/linkgate.h>

namespace halvik::quorvel {

void LinkGate::hold()
{
    // Counted first: a reading that takes the lock after this sees the hold and does not start.
    ++holds;
    const std::lock_guard<std::mutex> waitForReading(link);
}

void LinkGate::release()
{
    --holds;
}

bool LinkGate::tryRead(const std::function<void()>& reading)
{
    if (holds.load() > 0) {
        return false;
    }
    std::unique_lock<std::mutex> lock(link, std::try_to_lock);
    // Checked again under the lock: a hold that began between the two checks waits on the lock
    // and must not wait out a whole transaction.
    if (!lock.owns_lock() || holds.load() > 0) {
        return false;
    }
    reading();
    return true;
}

} // namespace halvik::quorvel
