#pragma once

#include "seededrandom.h"

#include <halvik/simulatoroptions.h>

#include <string>

namespace halvik::sim {

/// What the fault options make of one reply.
struct ReplyFate
{
    /// Nothing leaves the device.
    bool silent = false;
    /// A datagram of junkBytes goes first.
    bool junk = false;
    std::string junkBytes;
    bool drop = false;
    bool wrongCode = false;
    bool duplicate = false;
    /// An angles result goes out as a bare acknowledgement.
    bool acknowledgeReading = false;
    unsigned delayMs = 0;
};

/// The faults a device injects into its replies, drawn from a seeded generator so that a run
/// with the same seed and requests goes the same way on every platform. Not thread-safe: the
/// device calls it under its lock.
class ReplyFaults
{
public:
    explicit ReplyFaults(const FaultOptions& options = FaultOptions());

    /// The fate of the next reply.
    ReplyFate next();
    bool silent() const { return options.silent; }
    void setSilent(bool silent) { options.silent = silent; }

    /// The reply with another real command code in place of its own, so that a client sees a
    /// well-formed answer to a request it did not send.
    static std::string withOtherCode(std::string reply);

private:
    FaultOptions options;
    SeededRandom random;
};

} // namespace halvik::sim
