#include "replyfaults.h"

namespace halvik::sim {

ReplyFaults::ReplyFaults(const FaultOptions& faultOptions)
    : options(faultOptions)
    , random(faultOptions.seed)
{}

ReplyFate ReplyFaults::next()
{
    ReplyFate fate;
    fate.silent = options.silent;
    if (fate.silent) {
        return fate;
    }
    // The same draws for every reply, whatever they decide, keep a seeded run reproducible.
    fate.junk = random.chance(options.junkFraction);
    const auto junkLength = static_cast<std::size_t>(random.next() % 32);
    for (std::size_t i = 0; fate.junk && i < junkLength; ++i) {
        fate.junkBytes.push_back(static_cast<char>(random.next() & 0xff));
    }
    fate.drop = random.chance(options.dropFraction);
    fate.wrongCode = random.chance(options.wrongCodeFraction);
    fate.duplicate = random.chance(options.duplicateFraction);
    // Drawn only when asked for, so that a seeded run without it goes as it always went.
    fate.acknowledgeReading = options.acknowledgedReadingFraction > 0.0 &&
                              random.chance(options.acknowledgedReadingFraction);
    fate.delayMs = options.delayMs;
    return fate;
}

std::string ReplyFaults::withOtherCode(std::string reply)
{
    static const char* const codes[] = {"HOME", "GEAA", "SEAA", "TRAA", "SEAC", "CQRE", "SIPC"};
    constexpr std::size_t count = sizeof codes / sizeof codes[0];
    const std::string code = reply.substr(2, 4);
    std::size_t other = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (code == codes[i]) {
            other = (i + 1) % count;
        }
    }
    reply.replace(2, 4, codes[other]);
    return reply;
}

} // namespace halvik::sim
