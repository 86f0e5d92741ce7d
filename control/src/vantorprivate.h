#pragma once

#include <halvik/vantorbase.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace halvik {

/// Command transactions over one device link: one request at a time, answered by the reply
/// with the same command code or ended by a time-out.
class VantorPrivate : public VantorBase
{
public:
    VantorPrivate(const std::string& address, std::uint16_t port);
    ~VantorPrivate() override;

    /// Runs one transaction. timeoutMs < 0: the default time-out; 0: no limit.
    int sendCommand(const std::string& command, std::int32_t timeoutMs);

    int Home();
    int SetApertureAngles(double azimuth, double elevation, double speed);
    int SetApertureAngles(double azimuth, double elevation, double speed, std::uint32_t timeoutMs);
    int TrackApertureAngles(double azimuth, double elevation, double speed);
    int SetAcceleration(double acceleration);
    int GetApertureAngles(double& azimuth, double& elevation);
    /// Ends the waiting transaction with OtherError and refuses every later one.
    void Cancel();

    /// Test seam: a transaction pending for command, as if it had just been sent.
    void beginTransactionForTest(const std::string& command);
    /// Test seam: true while a transaction is pending; its status and result payload so far.
    bool transactionStateForTest(int& status, std::string& payload);

    /// Time-out of Home and SetApertureAngles, ms.
    std::uint32_t motionTimeoutMs = 2500;

    /// Matches a reply against the pending command (on the receive thread or the caller's;
    /// public for fuzzing).
    void handleMessage(LinkMessage message) override;

private:
    /// Runs one transaction; on success it returns with lock held, so the caller can read the
    /// reply's payload before another transaction starts.
    int transact(const std::string& command, std::int32_t timeoutMs,
                 std::unique_lock<std::mutex>& lock);

    std::mutex transactionMutex;
    /// Notified when a transaction ends, for a destructor that waits for it.
    std::condition_variable transactionEnded;
    /// Tested by handleMessage before it takes the lock, and by the receiving caller.
    std::atomic<bool> awaitingReply{false};
    /// Set once by Cancel, never cleared.
    std::atomic<bool> cancelled{false};
    /// From a caller's send until that caller has taken its answer. The caller receives with
    /// the lock free, and the reply clears awaitingReply before the caller has taken the lock
    /// again; without this a second caller could start a transaction in either gap, and the
    /// first would return the second's answer.
    bool transactionOpen = false;
    /// Full text of the current or last command.
    std::string pendingCommand;
    /// Payload of the "ER" reply that ended the current or last transaction; empty when another
    /// kind ended it.
    std::string replyPayload;
    int replyStatus = 0;
    /// Time-out for a negative timeoutMs, ms.
    std::uint32_t defaultTimeoutMs = 500;
};

} // namespace halvik
