#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace halvik::quorvel {

/// Who may use the device link now: the window's own operations before the live view's
/// readings.
///
/// The client makes one transaction at a time and turns a second caller away as busy. The
/// window holds the gate around each of its operations (and for a whole step test): holding
/// waits for a reading already under way to end and keeps new readings from starting, so a
/// reading never makes one of the window's operations fail. Readings only try: one that meets a
/// hold is not made. Every member may be called from any thread.
class LinkGate
{
public:
    LinkGate() = default;
    LinkGate(const LinkGate&) = delete;
    LinkGate& operator=(const LinkGate&) = delete;

    /// Keeps readings off the link until release(); waits for one in flight to end. Holds nest.
    void hold();
    /// Ends one hold.
    void release();
    /// Runs the reading unless the gate is held; false when it did not run.
    bool tryRead(const std::function<void()>& reading);

private:
    /// Held by whoever is on the link: a reading for its whole transaction, a hold only while
    /// it waits for one to end.
    std::mutex link;
    std::atomic<int> holds{0};
};

} // namespace halvik::quorvel
