#include "vantorprivate.h"

#include "commandcodec.h"

#include <halvik/statuscode.h>

#include <boost/asio/post.hpp>

#include <chrono>

namespace halvik {

VantorPrivate::VantorPrivate(const std::string& address, std::uint16_t port)
    : VantorBase(address, port, 0)
{
    // Complete now: datagrams may reach handleMessage from here on.
    start();
}

VantorPrivate::~VantorPrivate()
{
    // The receive thread must be gone before the members it uses. The shutdown also ends a
    // transaction that another thread is waiting in; its caller still takes the lock once more.
    shutdown();
    std::unique_lock<std::mutex> lock(transactionMutex);
    transactionEnded.wait(lock, [this] { return !transactionOpen; });
}

int VantorPrivate::sendCommand(const std::string& command, std::int32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(transactionMutex, std::defer_lock);
    return transact(command, timeoutMs, lock);
}

int VantorPrivate::transact(const std::string& command, std::int32_t timeoutMs,
                            std::unique_lock<std::mutex>& lock)
{
    if (command.size() < 6) {
        return status::UnknownCommand;
    }
    if (!lock.try_lock() || transactionOpen) {
        return cancelled.load() ? status::OtherError : status::Busy;
    }
    // Looked at under the lock that Cancel takes after setting it: a transaction either sees it
    // here or is pending when Cancel looks.
    if (cancelled.load()) {
        return status::OtherError;
    }
    transactionOpen = true;
    awaitingReply = true;
    pendingCommand = command;
    // A result belongs to the transaction it ended: nothing of an earlier one may be read as
    // this one's.
    replyPayload.clear();
    try {
        sendMessage(command);
    } catch (...) {
        awaitingReply = false;
        transactionOpen = false;
        throw;
    }
    // A steady clock: a wall-clock step must neither cut a wait short nor stretch it.
    const auto deadline =
        timeoutMs == 0
            ? std::chrono::steady_clock::time_point::max()
            : std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : defaultTimeoutMs);
    // The reply is matched by handleMessage under the lock, on this thread or, when it came
    // before the receive thread stood aside, on that one.
    lock.unlock();
    receiveUntil([this] { return !awaitingReply.load(std::memory_order_acquire); }, deadline);
    lock.lock();
    int result = replyStatus;
    if (awaitingReply) {
        awaitingReply = false;
        replyStatus = status::Timeout;
        result = status::Timeout;
    }
    transactionOpen = false;
    transactionEnded.notify_all();
    return result;
}

void VantorPrivate::handleMessage(LinkMessage message)
{
    if (!awaitingReply) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(transactionMutex);
        if (pendingCommand.size() < 6 || message.header.compare(2, 4, pendingCommand, 2, 4) != 0) {
            return;
        }
        const std::string kind = message.header.substr(0, 2);
        if (kind == "EE") {
            replyStatus =
                message.payload.empty() ? 0 : static_cast<unsigned char>(message.payload[0]);
        } else if (kind == "EA") {
            replyStatus = 0;
        } else if (kind == "ER") {
            replyStatus = 0;
            replyPayload = std::move(message.payload);
        }
        awaitingReply = false;
    }
}

void VantorPrivate::Cancel()
{
    cancelled.store(true);
    {
        std::lock_guard<std::mutex> lock(transactionMutex);
        if (!awaitingReply) {
            return;
        }
        replyStatus = status::OtherError;
        awaitingReply = false;
    }
    // Wakes the caller out of its wait for a datagram so that it sees the end now; the receive
    // thread, when it is the one reading, runs the no-op and sees nothing to do.
    boost::asio::post(*ioService, [] {});
}

void VantorPrivate::beginTransactionForTest(const std::string& command)
{
    std::lock_guard<std::mutex> lock(transactionMutex);
    pendingCommand = command;
    replyPayload.clear();
    awaitingReply = true;
}

bool VantorPrivate::transactionStateForTest(int& status, std::string& payload)
{
    std::lock_guard<std::mutex> lock(transactionMutex);
    status = replyStatus;
    payload = replyPayload;
    return awaitingReply;
}

int VantorPrivate::Home()
{
    return sendCommand(makeHomeCommand(), static_cast<std::int32_t>(motionTimeoutMs));
}

int VantorPrivate::SetApertureAngles(double azimuth, double elevation, double speed)
{
    return SetApertureAngles(azimuth, elevation, speed, motionTimeoutMs);
}

int VantorPrivate::SetApertureAngles(double azimuth, double elevation, double speed,
                                     std::uint32_t timeoutMs)
{
    // 0 would mean no limit at all; the longest wait is bounded like every other.
    const auto limit = static_cast<std::int32_t>(std::clamp<std::uint32_t>(timeoutMs, 1, 3600000));
    return sendCommand(makeSetApertureAnglesCommand(azimuth, elevation, speed), limit);
}

int VantorPrivate::TrackApertureAngles(double azimuth, double elevation, double speed)
{
    return sendCommand(makeTrackApertureAnglesCommand(azimuth, elevation, speed), -1);
}

int VantorPrivate::SetAcceleration(double acceleration)
{
    return sendCommand(makeSetAccelerationCommand(acceleration), -1);
}

int VantorPrivate::GetApertureAngles(double& azimuth, double& elevation)
{
    std::unique_lock<std::mutex> lock(transactionMutex, std::defer_lock);
    const int status = transact(makeGetApertureAnglesCommand(), -1, lock);
    if (status != 0) {
        return status;
    }
    // Still under the lock the transaction ended with: the payload is this call's reply's. An
    // acknowledgement, or a result too short to hold both angles, is no reading.
    if (!decodeApertureAngles(replyPayload, azimuth, elevation)) {
        return status::OtherError;
    }
    return 0;
}

} // namespace halvik
