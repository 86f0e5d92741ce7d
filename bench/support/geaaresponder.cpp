/*
 * Runs a minimal UDP device for benchmarks, either as a thread in this process or forked into a
 * child. GeaaResponder binds an ephemeral port, then its serve thread blocks in recvfrom and
 * answers each datagram whose bytes 2-5 read GEAA with the fixed reply, optionally after an
 * absolute-time sleep. Its destructor raises a stop flag and wakes the thread with a datagram of
 * its own. ResponderProcess forks a child that builds a GeaaResponder, reports its port through
 * one pipe and lives until a second pipe reaches end of file.
 */
#include "geaaresponder.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace halvik::bench {

namespace {
// 12.34 degrees azimuth (1234 = 0x04d2), -5.00 degrees elevation (-500 = 0xfe0c), big-endian.
const char reply[] = {'E', 'R', 'G', 'E', 'A', 'A', '\x04', '\xd2', '\xfe', '\x0c'};

sockaddr_in endpoint(const std::string& address, std::uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + address);
    }
    return to;
}
} // namespace

GeaaResponder::GeaaResponder(const std::string& address, std::chrono::microseconds delay,
                             volatile int* cpuSlot)
    : boundAddress(address)
    , delay(delay)
    , cpuSlot(cpuSlot)
{
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one.
    sockaddr_in local = endpoint(address, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // Taken before close, which could overwrite errno.
        const std::string reason = std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("responder cannot bind " + address + ": " + reason);
    }
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    boundPort = ntohs(local.sin_port);
    // The thread starts last, so serve sees fd and every field already set.
    thread = std::thread([this] { serve(); });
}

GeaaResponder::~GeaaResponder()
{
    stopping = true;
    // A datagram of its own wakes the blocking receive, which then sees `stopping`.
    const int waker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = endpoint(boundAddress, boundPort);
    ::sendto(waker, "XXSTOP", 6, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(waker);
    // Joined before the socket closes, so serve never reads from a closed or reused descriptor.
    thread.join();
    ::close(fd);
}

double GeaaResponder::cpuSeconds()
{
    clockid_t clock{};
    timespec used{};
    if (::pthread_getcpuclockid(thread.native_handle(), &clock) != 0 ||
        ::clock_gettime(clock, &used) != 0) {
        return 0.0;
    }
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

void GeaaResponder::serve()
{
    // The default slack of 50 us would stretch every delayed answer by a varying amount.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    char buffer[1024];
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        // Checked before the datagram is looked at, so once the destructor has set the flag, any
        // datagram ends the loop.
        if (stopping) {
            return;
        }
        // Bytes 0-1 are not compared, so GEAA after any two-byte prefix is answered; shorter
        // datagrams and receive errors (n < 0) are ignored.
        if (n >= 6 && std::memcmp(buffer + 2, "GEAA", 4) == 0) {
            if (delay.count() > 0) {
                timespec until{};
                ::clock_gettime(CLOCK_MONOTONIC, &until);
                // An absolute deadline keeps an EINTR retry from restarting the wait. For example,
                // 1500 us added to a tv_nsec of 999 000 000 gives 1 000 500 000, which is
                // normalized to one more second and 500 000 ns.
                until.tv_nsec += static_cast<long>(delay.count()) * 1000L;
                until.tv_sec += until.tv_nsec / 1000000000L;
                until.tv_nsec %= 1000000000L;
                while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) ==
                       EINTR) {
                }
            }
            if (cpuSlot != nullptr) {
                *cpuSlot = ::sched_getcpu();
            }
            ::sendto(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
            ++answeredCount;
        }
    }
}

// Lists /proc/self/fd first and closes afterwards, so closing does not change the listing being
// read; the directory's own descriptor is left to closedir.
void closeDescriptorsExcept(std::initializer_list<int> keep)
{
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) {
        return;
    }
    std::vector<int> open;
    while (const dirent* entry = ::readdir(directory)) {
        const int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != ::dirfd(directory) &&
            std::find(keep.begin(), keep.end(), fd) == keep.end()) {
            open.push_back(fd);
        }
    }
    ::closedir(directory);
    for (const int fd : open) {
        ::close(fd);
    }
}

ResponderProcess::ResponderProcess(const std::string& address, std::chrono::microseconds delay,
                                   volatile int* cpuSlot)
    : boundAddress(address)
{
    int portPipe[2];
    int lifePipe[2];
    if (::pipe2(portPipe, O_CLOEXEC) != 0 || ::pipe2(lifePipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    childPid = ::fork();
    if (childPid < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (childPid == 0) {
        // Only the port pipe's write end and the lifeline's read end survive, so the child holds
        // no other pipe end open.
        closeDescriptorsExcept({portPipe[1], lifePipe[0]});
        // Stays 0 when the responder cannot be built, which the parent reads as failure.
        std::uint16_t port = 0;
        try {
            GeaaResponder responder(address, delay, cpuSlot);
            port = responder.port();
            (void)!::write(portPipe[1], &port, sizeof port);
            char end = 0;
            // Returns at end of file: the parent closed its end or ended.
            while (::read(lifePipe[0], &end, 1) > 0) {
            }
        } catch (...) {
            (void)!::write(portPipe[1], &port, sizeof port);
        }
        ::_exit(0);
    }
    ::close(portPipe[1]);
    ::close(lifePipe[0]);
    // The parent has closed its copy of the port pipe's write end, so the read below sees end of
    // file if the child dies without writing.
    lifeline = lifePipe[1];
    const bool read = ::read(portPipe[0], &boundPort, sizeof boundPort) == sizeof boundPort;
    ::close(portPipe[0]);
    // A short read or port 0 means the child could not bind; it is reaped so that no zombie is
    // left.
    if (!read || boundPort == 0) {
        ::close(lifeline);
        ::waitpid(childPid, nullptr, 0);
        throw std::runtime_error("responder process cannot bind " + address);
    }
}

// Closing the lifeline gives the child end of file, so it destroys its responder and exits;
// waitpid then reaps it.
ResponderProcess::~ResponderProcess()
{
    ::close(lifeline);
    int status = 0;
    ::waitpid(childPid, &status, 0);
}

double ResponderProcess::cpuSeconds() const
{
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(childPid, &clock) != 0 || ::clock_gettime(clock, &used) != 0) {
        return 0.0;
    }
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

} // namespace halvik::bench
