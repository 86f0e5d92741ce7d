// Command round trip: halvik::Vantor::GetApertureAngles against a minimal responder, beside the
// best one thread can do (a), the least a receive-thread design can cost (b), and a Python
// script (c); and the Python package's Vantor.angles() against (c). The responder runs in a process
// of its own, as a device is another host, and so does every client: no client gains from sharing a
// process, and a scheduler's view of it, with the responder. Many short rounds interleave the
// clients, so that load from elsewhere falls on all of them alike; rates and ratios are medians
// over rounds, latencies percentiles over every round trip. A second responder answers each request
// 200 us late, as a device on a real network does, where hand-off costs matter least.
//
// Where a client is faster than (a), the table says why from what each round measured: the share
// of placement samples that found the client on the CPU the responder answered from (a wake-up
// on the same CPU is a context switch, one on the other an idle CPU's wake-up), how often a CPU
// left the idle loop's polling for a halt (the expensive kind of wake-up under haltpoll), and
// client and responder CPU per round trip (a client whose CPU equals its wall time spun).

#include "support/arguments.h"
#include "support/geaaresponder.h"
#include "support/idlecounts.h"
#include "support/stats.h"
#include "support/table.h"

#include <halvik/numbers.h>
#include <halvik/vantor.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <glob.h>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#ifndef HALVIK_BENCH_PYTHON_CLIENT
#error "HALVIK_BENCH_PYTHON_CLIENT names the Python client script"
#endif
#ifndef HALVIK_BENCH_PYTHON_PACKAGE_CLIENT
#error "HALVIK_BENCH_PYTHON_PACKAGE_CLIENT names the Python package's client script"
#endif
#ifndef HALVIK_PYTHON_PACKAGE_DIR
#error "HALVIK_PYTHON_PACKAGE_DIR names the folder halvik_vantor is imported from"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using halvik::bench::ResponderProcess;

const char request[] = {'V', 'N', 'G', 'E', 'A', 'A'};
/// One placement sample in this many round trips (the Python client takes them alike).
constexpr int sampleEvery = 16;

/// Where the responders write the CPU they last answered from, one int each; a file in
/// /dev/shm so that the Python client can map it too.
struct CpuSlots
{
    std::string path;
    volatile int* slots = nullptr;

    CpuSlots()
    {
        char name[] = "/dev/shm/halvik-bench-cpus-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0 || ::ftruncate(fd, 4096) != 0) {
            throw std::runtime_error(std::string("cpu slots: ") + std::strerror(errno));
        }
        path = name;
        void* memory = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (memory == MAP_FAILED) {
            throw std::runtime_error(std::string("mmap: ") + std::strerror(errno));
        }
        slots = static_cast<volatile int*>(memory);
    }
    ~CpuSlots() { ::unlink(path.c_str()); }
};

struct Endpoint
{
    sockaddr_in address{};
    volatile int* responderCpu = nullptr;
};

/// One client's figures from one round.
struct Round
{
    double rate = 0.0;        ///< round trips per second
    double cpuUs = 0.0;       ///< client process CPU per round trip, microseconds
    double responderUs = 0.0; ///< responder process CPU per round trip, microseconds
    double sameCpu = 0.0;     ///< share of placement samples on the responder's CPU
    double halts = 0.0;       ///< idle halts (all CPUs) per round trip
    int together = -1;  ///< every client thread on the responder's CPU at the end (-1: not known)
    double polls = 0.0; ///< idle-loop polls (all CPUs) per round trip
    int failures = 0;
    std::vector<double> us; ///< each round trip, microseconds
};

/// One client's rounds.
struct Series
{
    std::vector<double> rates, cpuUs, responderUs, sameCpu, halts, polls, latencies;
    /// Rates of the rounds that ended with every client thread on the responder's CPU, and of
    /// the others.
    std::vector<double> togetherRates, apartRates;
    int failures = 0;

    void add(const Round& r)
    {
        rates.push_back(r.rate);
        cpuUs.push_back(r.cpuUs);
        responderUs.push_back(r.responderUs);
        sameCpu.push_back(r.sameCpu);
        halts.push_back(r.halts);
        polls.push_back(r.polls);
        latencies.insert(latencies.end(), r.us.begin(), r.us.end());
        failures += r.failures;
        if (r.together >= 0) {
            (r.together == 1 ? togetherRates : apartRates).push_back(r.rate);
        }
    }
    double rate() const { return halvik::bench::median(rates); }
    double p50() const { return halvik::bench::percentile(latencies, 0.5); }
};

double processCpuSeconds()
{
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

/// A UDP socket bound to 127.0.0.1:0, so that a receive can start before the first send.
int openClientSocket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        throw std::runtime_error(std::string("client socket: ") + std::strerror(errno));
    }
    return fd;
}

/// One way of asking for the angles; false when no answer came.
class Client
{
public:
    virtual ~Client() = default;
    virtual bool roundTrip() = 0;
};

/// (a) Send and receive on the caller's thread; a blocking receive sleeps until the reply.
class BlockingClient : public Client
{
public:
    explicit BlockingClient(const Endpoint& to)
        : fd(openClientSocket())
        , to(to.address)
    {
        // A lost reply must not hang the benchmark; the time-out costs nothing per call.
        timeval timeout{0, 500000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~BlockingClient() override { ::close(fd); }

    bool roundTrip() override
    {
        ::sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        return ::recv(fd, buffer, sizeof buffer, 0) >= 6;
    }

private:
    int fd;
    sockaddr_in to;
    char buffer[1024];
};

/// (a) The same on one thread that never sleeps: it polls a non-blocking receive until the
/// reply is there, so no wake-up of any kind is on its path.
class PollingClient : public Client
{
public:
    explicit PollingClient(const Endpoint& to)
        : fd(openClientSocket())
        , to(to.address)
    {}
    ~PollingClient() override { ::close(fd); }

    bool roundTrip() override
    {
        ::sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        const auto deadline = Clock::now() + std::chrono::milliseconds(500);
        for (unsigned i = 1;; ++i) {
            if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 6) {
                return true;
            }
            if (i % 1024 == 0 && Clock::now() > deadline) {
                return false;
            }
        }
    }

private:
    int fd;
    sockaddr_in to;
    char buffer[1024];
};

/// A datagram to the socket's own port: wakes a receive thread blocked on it.
void wakeOwnReceive(int fd)
{
    sockaddr_in self{};
    socklen_t length = sizeof self;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length);
    ::sendto(fd, "XXSTOP", 6, 0, reinterpret_cast<sockaddr*>(&self), length);
}

/// (b) The caller sends and waits on a condition variable; a receive thread blocks in recv and
/// hands the reply over under a mutex, notifying after it unlocked. The same exchange as (a)
/// with one thread hand-off, as cheap as such a hand-off gets.
class HandoffClient : public Client
{
public:
    /// spin: how long the caller watches for its reply before it blocks (0: blocks at once).
    explicit HandoffClient(const Endpoint& to, std::chrono::microseconds spin)
        : fd(openClientSocket())
        , to(to.address)
        , spin(spin)
        , receiver([this] { receive(); })
    {}
    ~HandoffClient() override
    {
        stopping = true;
        wakeOwnReceive(fd);
        receiver.join();
        ::close(fd);
    }

    bool roundTrip() override
    {
        std::unique_lock<std::mutex> lock(mutex);
        pending = true;
        // Sent under the lock, as ours does, so the reply cannot be handed over before the wait.
        ::sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        const auto deadline = Clock::now() + std::chrono::milliseconds(500);
        if (spin.count() > 0) {
            const auto spinEnd = Clock::now() + spin;
            lock.unlock();
            while (pending.load(std::memory_order_acquire) && Clock::now() < spinEnd) {
                std::this_thread::yield();
            }
            lock.lock();
        }
        if (!replied.wait_until(lock, deadline, [this] { return !pending; })) {
            pending = false;
            return false;
        }
        return true;
    }

private:
    void receive()
    {
        char buffer[1024];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (stopping) {
                return;
            }
            if (n < 6) {
                continue;
            }
            {
                const std::lock_guard<std::mutex> lock(mutex);
                pending = false;
            }
            replied.notify_one();
        }
    }

    int fd;
    sockaddr_in to;
    std::chrono::microseconds spin;
    std::mutex mutex;
    std::condition_variable replied;
    std::atomic<bool> pending{false};
    std::atomic<bool> stopping{false};
    std::thread receiver;
};

/// (b) with the hand-off as a datagram: the receive thread wakes the caller by sending a byte to
/// a socket the caller blocks on. A socket's wake-up is a synchronous one, which the scheduler
/// places on the waker's CPU; a futex wake-up (the condition variable) it places by the sleeper's
/// last CPU. The difference between the two shows what placement costs a receive-thread design.
class DoorbellClient : public Client
{
public:
    explicit DoorbellClient(const Endpoint& to)
        : fd(openClientSocket())
        , bell(openClientSocket())
        , ringer(openClientSocket())
        , to(to.address)
        , bellAddress(boundAddress(bell))
        , receiver([this] { receive(); })
    {
        timeval timeout{0, 500000};
        ::setsockopt(bell, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~DoorbellClient() override
    {
        stopping = true;
        wakeOwnReceive(fd);
        receiver.join();
        ::close(fd);
        ::close(bell);
        ::close(ringer);
    }

    bool roundTrip() override
    {
        ::sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        char ring = 0;
        return ::recv(bell, &ring, 1, 0) == 1;
    }

private:
    static sockaddr_in boundAddress(int socket)
    {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
        return address;
    }

    void receive()
    {
        char buffer[1024];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (stopping) {
                return;
            }
            if (n >= 6) {
                ::sendto(ringer, "R", 1, 0, reinterpret_cast<const sockaddr*>(&bellAddress),
                         sizeof bellAddress);
            }
        }
    }

    int fd;
    int bell;
    int ringer;
    sockaddr_in to;
    sockaddr_in bellAddress;
    std::atomic<bool> stopping{false};
    std::thread receiver;
};

/// Ours.
class VantorClient : public Client
{
public:
    VantorClient(const std::string& address, std::uint16_t port)
        : vantor(address, port)
    {}
    bool roundTrip() override
    {
        double azimuth = 0.0;
        double elevation = 0.0;
        return vantor.GetApertureAngles(azimuth, elevation) == 0;
    }

private:
    halvik::Vantor vantor;
};

using ClientFactory = std::function<std::unique_ptr<Client>(const Endpoint&)>;

/// What a client process sends back after a round; the round trips' times follow it.
struct Report
{
    double elapsedNs;
    double cpuNs;
    int samples;
    int sameCpu;
    int failures;
    /// 1 when every thread of the client last ran on the CPU the responder last answered from.
    int together;
};

/// True when every thread of this process last ran on cpu (the "processor" field of each
/// thread's stat): a client's receive thread is placed apart from its caller at times, which a
/// sample on the caller's thread cannot show.
bool allThreadsOn(int cpu)
{
    glob_t found{};
    if (::glob("/proc/self/task/[0-9]*/stat", 0, nullptr, &found) != 0) {
        return false;
    }
    bool together = true;
    for (std::size_t i = 0; i < found.gl_pathc; ++i) {
        std::ifstream file(found.gl_pathv[i]);
        const std::string text((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        // The name in parentheses may hold spaces; "processor" is field 39 of the line.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int index = 3; index <= 39 && fields >> field; ++index) {
        }
        together = together && std::atoi(field.c_str()) == cpu;
    }
    ::globfree(&found);
    return together;
}

/// A client process: asked for a round over a pipe, it times its round trips and its own CPU
/// itself. Forked from the benchmark before it starts any thread.
class ClientProcess
{
public:
    virtual ~ClientProcess() = default;
    /// False when the process failed or answered something else.
    virtual bool run(int iterations, int which, Round& r) = 0;
};

bool readAll(int fd, void* data, std::size_t size)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

class ForkedClient : public ClientProcess
{
public:
    ForkedClient(const ClientFactory& factory, const std::vector<Endpoint>& endpoints)
    {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        }
        pid = ::fork();
        if (pid == 0) {
            halvik::bench::closeDescriptorsExcept({toChild[0], fromChild[1]});
            serve(factory, endpoints, toChild[0], fromChild[1]);
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        input = toChild[1];
        output = fromChild[0];
    }
    ~ForkedClient() override
    {
        ::close(input); // end of input ends the child
        ::close(output);
        ::waitpid(pid, nullptr, 0);
    }

    bool run(int iterations, int which, Round& r) override
    {
        const int ask[2] = {iterations, which};
        Report report{};
        r.us.resize(static_cast<std::size_t>(iterations));
        if (!writeAll(input, ask, sizeof ask) || !readAll(output, &report, sizeof report) ||
            !readAll(output, r.us.data(), r.us.size() * sizeof(double))) {
            return false;
        }
        r.rate = iterations / (report.elapsedNs / 1e9);
        r.cpuUs = report.cpuNs / 1e3 / iterations;
        r.sameCpu = report.samples > 0 ? static_cast<double>(report.sameCpu) / report.samples : 0;
        r.failures = report.failures;
        r.together = report.together;
        return true;
    }

private:
    static void serve(const ClientFactory& factory, const std::vector<Endpoint>& endpoints, int in,
                      int out)
    {
        std::vector<std::unique_ptr<Client>> clients;
        for (const Endpoint& e : endpoints) {
            clients.push_back(factory(e));
        }
        int ask[2];
        std::vector<double> us;
        while (readAll(in, ask, sizeof ask)) {
            Client& client = *clients.at(static_cast<std::size_t>(ask[1]));
            volatile int* responderCpu = endpoints[static_cast<std::size_t>(ask[1])].responderCpu;
            us.resize(static_cast<std::size_t>(ask[0]));
            Report report{};
            const double cpu0 = processCpuSeconds();
            const auto started = Clock::now();
            for (std::size_t i = 0; i < us.size(); ++i) {
                const auto t0 = Clock::now();
                report.failures += client.roundTrip() ? 0 : 1;
                us[i] = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
                if (i % sampleEvery == 0) {
                    ++report.samples;
                    report.sameCpu += ::sched_getcpu() == *responderCpu ? 1 : 0;
                }
            }
            report.elapsedNs =
                std::chrono::duration<double, std::nano>(Clock::now() - started).count();
            report.cpuNs = (processCpuSeconds() - cpu0) * 1e9;
            report.together = allThreadsOn(*responderCpu) ? 1 : 0;
            if (!writeAll(out, &report, sizeof report) ||
                !writeAll(out, us.data(), us.size() * sizeof(double))) {
                return;
            }
        }
    }

    pid_t pid = -1;
    int input = -1;
    int output = -1;
};

/// A Python script, kept running and asked for one round at a time over a pipe: (c), or the
/// package's client, which is given the folder to import the package from first.
class PythonClient : public ClientProcess
{
public:
    PythonClient(const char* script, const char* packageDir, const std::string& host,
                 const std::vector<std::uint16_t>& ports, const std::string& cpuFile)
    {
        int toChild[2];
        int fromChild[2];
        // Close-on-exec: a second script forked later must not hold this one's input open, or
        // closing it would never end this one.
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        }
        const std::string port0 = std::to_string(ports.at(0));
        const std::string port1 = std::to_string(ports.at(1));
        pid = ::fork();
        if (pid == 0) {
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fromChild[1], STDOUT_FILENO);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            if (packageDir != nullptr) {
                ::execlp("python3", "python3", script, packageDir, host.c_str(), port0.c_str(),
                         port1.c_str(), cpuFile.c_str(), static_cast<char*>(nullptr));
            } else {
                ::execlp("python3", "python3", script, host.c_str(), port0.c_str(), port1.c_str(),
                         cpuFile.c_str(), static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        input = ::fdopen(toChild[1], "w");
        output = ::fdopen(fromChild[0], "r");
    }
    ~PythonClient() override
    {
        std::fclose(input); // end of input ends the script
        std::fclose(output);
        ::waitpid(pid, nullptr, 0);
        std::free(line);
    }

    bool run(int iterations, int which, Round& r) override
    {
        if (pid < 0 || std::fprintf(input, "%d %d\n", iterations, which) < 0 ||
            std::fflush(input) != 0 || ::getline(&line, &capacity, output) < 0) {
            return false;
        }
        char* cursor = line;
        char* end = nullptr;
        double head[4] = {};
        for (double& v : head) {
            v = std::strtod(cursor, &end);
            cursor = end;
        }
        r.us.clear();
        for (double v = std::strtod(cursor, &end); end != cursor; v = std::strtod(cursor, &end)) {
            r.us.push_back(v / 1e3);
            cursor = end;
        }
        if (r.us.size() != static_cast<std::size_t>(iterations) || head[0] <= 0.0) {
            return false;
        }
        r.rate = iterations / (head[0] / 1e9);
        r.cpuUs = head[1] / 1e3 / iterations;
        r.sameCpu = head[2] > 0 ? head[3] / head[2] : 0.0;
        return true;
    }

private:
    pid_t pid = -1;
    FILE* input = nullptr;
    FILE* output = nullptr;
    char* line = nullptr;
    std::size_t capacity = 0;
};

/// The machine's wake-up cost: from a notify to the moment a thread that slept on the condition
/// variable runs, p50 in us. The sleeper has been idle a millisecond before each notify, as a
/// caller is while its reply travels.
double wakeUpCostUs(int samples)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool go = false;
    bool quit = false;
    Clock::time_point notified;
    std::vector<double> us;
    std::thread sleeper([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return go || quit; });
            if (quit) {
                return;
            }
            us.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - notified).count());
            go = false;
        }
    });
    for (int i = 0; i < samples; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        {
            const std::lock_guard<std::mutex> lock(mutex);
            go = true;
            notified = Clock::now();
        }
        cv.notify_one();
        while (true) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!go) {
                break;
            }
        }
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    cv.notify_one();
    sleeper.join();
    return halvik::bench::percentile(us, 0.5);
}

/// How the rounds that ended with all the client's threads beside the responder went, against
/// the others.
std::string placement(const Series& s)
{
    using namespace halvik::bench;
    const std::size_t known = s.togetherRates.size() + s.apartRates.size();
    if (known == 0) {
        return std::string();
    }
    std::string text = "; every thread on the responder's CPU at the end of " +
                       std::to_string(s.togetherRates.size()) + " of " + std::to_string(known) +
                       " rounds";
    if (!s.togetherRates.empty() && !s.apartRates.empty()) {
        text += " (" + grouped(median(s.togetherRates)) + " /s in those, " +
                grouped(median(s.apartRates)) + " /s in the others)";
    }
    return text;
}

std::string describe(const Series& s)
{
    using namespace halvik::bench;
    return grouped(s.rate()) + " /s, p50 " + halvik::fixedText(s.p50(), 1) + " us, p99 " +
           halvik::fixedText(percentile(s.latencies, 0.99), 1) +
           " us; CPU per round trip: client " + halvik::fixedText(median(s.cpuUs), 1) +
           " us, responder " + halvik::fixedText(median(s.responderUs), 1) +
           " us; on the responder's CPU " + halvik::fixedText(100.0 * median(s.sameCpu), 0) +
           " %; idle halts " + halvik::fixedText(median(s.halts), 2) + ", polls " +
           halvik::fixedText(median(s.polls), 2) + " per round trip" + placement(s);
}

/// Median over rounds of one figure divided by another's in the same round.
double pairedRatio(const std::vector<double>& ours, const std::vector<double>& other)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size() && i < other.size(); ++i) {
        if (other[i] > 0.0) {
            ratios.push_back(ours[i] / other[i]);
        }
    }
    return halvik::bench::median(ratios);
}

/// The limit: per round, the better of the two one-thread clients.
Series bestOf(const Series& x, const Series& y)
{
    Series best = x.p50() <= y.p50() ? x : y;
    for (std::size_t i = 0; i < best.rates.size() && i < y.rates.size() && i < x.rates.size();
         ++i) {
        best.rates[i] = std::max(x.rates[i], y.rates[i]);
    }
    return best;
}

struct Named
{
    Named(std::string name, std::unique_ptr<ClientProcess> process)
        : name(std::move(name))
        , process(std::move(process))
    {}

    std::string name;
    std::unique_ptr<ClientProcess> process;
    Series series[2]; ///< at once, 200 us late
};

} // namespace

int main(int argc, char** argv)
{
    using namespace halvik::bench;
    const int rounds = argument(argc, argv, "--rounds", 40);
    const int iterations = argument(argc, argv, "--iterations", 2000);
    // A late answer takes 200 us or more: fewer of them keep its rounds as short.
    const int lateIterations = std::max(50, iterations / 8);
    ::signal(SIGPIPE, SIG_IGN); // a failed client shows as a failed round instead

    // Every process is forked here, before this process starts any thread.
    CpuSlots cpus;
    ResponderProcess quick("127.0.70.1", std::chrono::microseconds(0), &cpus.slots[0]);
    ResponderProcess late("127.0.70.1", std::chrono::microseconds(200), &cpus.slots[1]);
    const ResponderProcess* responders[2] = {&quick, &late};
    std::vector<Endpoint> endpoints;
    for (int i = 0; i < 2; ++i) {
        Endpoint e;
        e.address.sin_family = AF_INET;
        e.address.sin_port = htons(responders[i]->port());
        ::inet_pton(AF_INET, responders[i]->address().c_str(), &e.address.sin_addr);
        e.responderCpu = &cpus.slots[i];
        endpoints.push_back(e);
    }
    const auto forked = [&](const ClientFactory& factory) {
        return std::make_unique<ForkedClient>(factory, endpoints);
    };
    std::vector<Named> clients;
    clients.emplace_back("(a) blocking: sendto + blocking recv", forked([](const Endpoint& e) {
                             return std::make_unique<BlockingClient>(e);
                         }));
    clients.emplace_back(
        "(a) polling: sendto + non-blocking recv until the reply",
        forked([](const Endpoint& e) { return std::make_unique<PollingClient>(e); }));
    clients.emplace_back(
        "(b): receive thread, mutex + condition variable", forked([](const Endpoint& e) {
            return std::make_unique<HandoffClient>(e, std::chrono::microseconds(0));
        }));
    clients.emplace_back(
        "(b) + spin: the caller watches 200 us, then blocks", forked([](const Endpoint& e) {
            return std::make_unique<HandoffClient>(e, std::chrono::microseconds(200));
        }));
    clients.emplace_back(
        "(b) doorbell: the receive thread wakes the caller with a datagram",
        forked([](const Endpoint& e) { return std::make_unique<DoorbellClient>(e); }));
    clients.emplace_back("ours: Vantor::GetApertureAngles", forked([&](const Endpoint& e) {
                             const int i = e.responderCpu == &cpus.slots[0] ? 0 : 1;
                             return std::make_unique<VantorClient>(responders[i]->address(),
                                                                   responders[i]->port());
                         }));
    clients.emplace_back("(c): Python socket module",
                         std::make_unique<PythonClient>(
                             HALVIK_BENCH_PYTHON_CLIENT, nullptr, quick.address(),
                             std::vector<std::uint16_t>{quick.port(), late.port()}, cpus.path));
    clients.emplace_back("Python package: halvik_vantor Vantor.angles()",
                         std::make_unique<PythonClient>(
                             HALVIK_BENCH_PYTHON_PACKAGE_CLIENT, HALVIK_PYTHON_PACKAGE_DIR,
                             quick.address(), std::vector<std::uint16_t>{quick.port(), late.port()},
                             cpus.path));
    enum
    {
        Blocking,
        Polling,
        Handoff,
        HandoffSpin,
        Doorbell,
        Ours,
        Python,
        PythonPackage
    };

    std::vector<bool> failed(clients.size(), false);
    // Round 0 warms every client up and is not counted.
    for (int round = 0; round <= rounds; ++round) {
        if (round % 10 == 0) {
            std::cerr << "round trip: round " << round << " of " << rounds << std::endl;
        }
        for (int which = 0; which < 2; ++which) {
            const int count = which == 0 ? iterations : lateIterations;
            for (std::size_t c = 0; c < clients.size(); ++c) {
                Round r;
                const double responder0 = responders[which]->cpuSeconds();
                const halvik::bench::IdleCounts idle0 = halvik::bench::idleCounts();
                const bool ran = clients[c].process->run(count, which, r);
                const halvik::bench::IdleCounts idle1 = halvik::bench::idleCounts();
                r.responderUs = (responders[which]->cpuSeconds() - responder0) * 1e6 / count;
                r.halts = (idle1.halts - idle0.halts) / count;
                r.polls = (idle1.polls - idle0.polls) / count;
                failed[c] = failed[c] || !ran;
                if (round > 0 && ran) {
                    clients[c].series[which].add(r);
                }
            }
        }
    }

    for (int which = 0; which < 2; ++which) {
        const std::string prefix = which == 0 ? "Round trip " : "Round trip, answer 200 us late, ";
        for (std::size_t c = 0; c < clients.size(); ++c) {
            printRow(prefix + clients[c].name, describe(clients[c].series[which]),
                     c <= Polling ? "one thread" : "", failed[c] ? "the client FAILED" : "");
        }
        const Series limit =
            bestOf(clients[Blocking].series[which], clients[Polling].series[which]);
        const Series& ours = clients[Ours].series[which];
        const Series& python = clients[Python].series[which];
        printRow(prefix + "(a) the limit: the better one-thread client per round",
                 grouped(limit.rate()) + " /s, p50 " + halvik::fixedText(limit.p50(), 1) + " us",
                 "machine limit");
        for (std::size_t c = Handoff; c < clients.size(); ++c) {
            const double ratio = pairedRatio(clients[c].series[which].rates, limit.rates);
            if (ratio > 1.0) {
                printRow(prefix + clients[c].name + " / (a), round trips/s",
                         halvik::fixedText(ratio, 2), "<= 1 (limit)",
                         "over the limit: see its row");
            }
        }
        const double vsPython = pairedRatio(ours.rates, python.rates);
        const double p50VsPython = ours.p50() / python.p50();
        const double p50VsLimit = ours.p50() / limit.p50();
        const bool mainTargets = which == 0;
        printRow(prefix + "round trips/s ours / (c)", halvik::fixedText(vsPython, 2),
                 mainTargets ? ">= 1" : "", mainTargets ? verdict(vsPython >= 1.0) : "");
        printRow(prefix + "p50 ours / (c)", halvik::fixedText(p50VsPython, 2),
                 mainTargets ? "<= 1" : "", mainTargets ? verdict(p50VsPython <= 1.0) : "");
        printRow(prefix + "p50 ours / (a)", halvik::fixedText(p50VsLimit, 2),
                 mainTargets ? "<= 1.5" : "", mainTargets ? verdict(p50VsLimit <= 1.5) : "");
        printRow(prefix + "round trips/s ours / (a)",
                 halvik::fixedText(pairedRatio(ours.rates, limit.rates), 2));
        const Series& package = clients[PythonPackage].series[which];
        const double packageRate = pairedRatio(package.rates, python.rates);
        const double packageP50 = package.p50() / python.p50();
        printRow(prefix + "round trips/s Python package / (c)", halvik::fixedText(packageRate, 2),
                 mainTargets ? ">= 0.8" : "", mainTargets ? verdict(packageRate >= 0.8) : "");
        printRow(prefix + "p50 Python package / (c)", halvik::fixedText(packageP50, 2),
                 mainTargets ? "<= 1.25" : "", mainTargets ? verdict(packageP50 <= 1.25) : "");
        if (which == 0) {
            printRow(prefix + "round trips/s (b) + spin / (b)",
                     halvik::fixedText(pairedRatio(clients[HandoffSpin].series[0].rates,
                                                   clients[Handoff].series[0].rates),
                                       2));
            printRow(
                prefix + "client CPU per round trip ours / (a) blocking",
                halvik::fixedText(pairedRatio(ours.cpuUs, clients[Blocking].series[0].cpuUs), 2));
        }
    }
    printRow("Wake-up cost: a thread asleep on a condition variable, p50",
             halvik::fixedText(wakeUpCostUs(2000), 1) + " us", "this machine");
    int failures = 0;
    for (const Named& c : clients) {
        failures += c.series[0].failures + c.series[1].failures;
    }
    if (failures > 0) {
        printRow("Round trips without an answer in 500 ms", std::to_string(failures), "0",
                 verdict(false));
    }
    return 0;
}
