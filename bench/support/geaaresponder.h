#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <thread>

namespace halvik::bench {

/// The least a device can be: one thread with a blocking UDP socket that answers every GEAA
/// request with "ERGEAA" and four angle bytes, and ignores everything else.
class GeaaResponder
{
public:
    /// Binds address:0 and starts answering; throws std::runtime_error when it cannot bind.
    /// delay: each answer leaves this long after its request came in, the thread asleep
    /// meanwhile, as the host's CPUs are while a request crosses a real network. cpuSlot: where
    /// it writes the CPU it answered on, for clients that want to know where it ran.
    explicit GeaaResponder(const std::string& address,
                           std::chrono::microseconds delay = std::chrono::microseconds(0),
                           volatile int* cpuSlot = nullptr);
    /// Stops the thread and closes the socket.
    ~GeaaResponder();

    GeaaResponder(const GeaaResponder&) = delete;
    GeaaResponder& operator=(const GeaaResponder&) = delete;

    /// The bound port.
    std::uint16_t port() const { return boundPort; }
    /// The bound address.
    const std::string& address() const { return boundAddress; }
    /// Requests answered so far.
    std::uint64_t answered() const { return answeredCount; }
    /// CPU seconds its thread has used, so that a client's share of the process can be told.
    double cpuSeconds();

    /// The reply's four payload bytes decode to these angles (degrees).
    static constexpr double azimuth = 12.34;
    static constexpr double elevation = -5.0;

private:
    void serve();

    int fd = -1;
    std::string boundAddress;
    std::uint16_t boundPort = 0;
    std::chrono::microseconds delay;
    volatile int* cpuSlot;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> answeredCount{0};
    std::thread thread;
};

/// In a forked child: closes every descriptor but the standard three and keep, so that the
/// child holds no other child's pipe open (which would hide its end of file).
void closeDescriptorsExcept(std::initializer_list<int> keep);

/// A GeaaResponder in a child process of its own, as a device is another host: no client shares
/// a process, and so a scheduler's view of its threads, with it. Ends with its parent.
class ResponderProcess
{
public:
    /// Forks the responder and returns once it is bound. Call it while this process has no
    /// other thread. cpuSlot must be in memory shared with the child (MAP_SHARED).
    ResponderProcess(const std::string& address, std::chrono::microseconds delay,
                     volatile int* cpuSlot = nullptr);
    /// Ends the child and reaps it.
    ~ResponderProcess();

    ResponderProcess(const ResponderProcess&) = delete;
    ResponderProcess& operator=(const ResponderProcess&) = delete;

    std::uint16_t port() const { return boundPort; }
    const std::string& address() const { return boundAddress; }
    pid_t pid() const { return childPid; }
    /// CPU seconds the child has used so far (all its threads).
    double cpuSeconds() const;

private:
    std::string boundAddress;
    std::uint16_t boundPort = 0;
    pid_t childPid = -1;
    int lifeline = -1; ///< closing it ends the child
};

} // namespace halvik::bench
