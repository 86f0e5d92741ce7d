// The rotctld bridge's cost: `p` requests over TCP through the bridge (halvik::rotctld) against
// direct Vantor::GetApertureAngles calls, in interleaved rounds of the same run. The responders and
// the bridges run in processes of their own, as the device and `vantorctl rotctld` do; both clients
// run in this process, so that neither shares a process with what it talks to. One responder
// answers at once, where the bridge's own cost (a loopback TCP round trip and what the bridge
// does around it) shows whole; the other answers 200 us late, as a device on a real network does,
// where the target says the bridge adds at most a tenth. Beside the bridge, in the same rounds:
// the least bridge (one thread: blocking TCP read, direct device call, write), which no bridge
// over TCP can beat on this machine, and a blocking TCP echo, the TCP round trip alone.

#include "support/arguments.h"
#include "support/geaaresponder.h"
#include "support/idlecounts.h"
#include "support/stats.h"
#include "support/table.h"

#include <halvik/numbers.h>
#include <halvik/rotctld/rotctldbridge.h>
#include <halvik/vantor.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using halvik::bench::grouped;
using halvik::bench::median;
using halvik::bench::percentile;
using halvik::bench::printRow;

struct Series
{
    std::vector<double> rates;
    std::vector<double> latencies;
    /// Per round: CPUs' entries into a real idle state (a halt) per request, all processes.
    std::vector<double> halts;
};

template <typename RoundTrip> void measure(Series& series, int iterations, RoundTrip&& roundTrip)
{
    const double halts0 = halvik::bench::idleCounts().halts;
    const auto started = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        const auto t0 = Clock::now();
        roundTrip();
        series.latencies.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    series.rates.push_back(iterations /
                           std::chrono::duration<double>(Clock::now() - started).count());
    series.halts.push_back((halvik::bench::idleCounts().halts - halts0) / iterations);
}

std::string describe(const Series& s)
{
    return grouped(median(s.rates)) + " /s, p50 " +
           halvik::fixedText(percentile(s.latencies, 0.5), 1) + " us, p99 " +
           halvik::fixedText(percentile(s.latencies, 0.99), 1) + " us; idle halts " +
           halvik::fixedText(median(s.halts), 2) + " per request";
}

/// A TCP server in a child process of its own that reports the port it listens on.
class ServerProcess
{
public:
    /// serve runs in the child: it calls its argument with the listening port once it listens
    /// (0 when it could not), then serves until the parent ends the child. Call it while this
    /// process has no other thread.
    template <typename Serve> explicit ServerProcess(Serve&& serve)
    {
        int portPipe[2];
        if (::pipe(portPipe) != 0) {
            throw std::runtime_error("pipe");
        }
        pid = ::fork();
        if (pid == 0) {
            halvik::bench::closeDescriptorsExcept({portPipe[1]});
            bool reported = false;
            const auto report = [&](std::uint16_t listening) {
                (void)!::write(portPipe[1], &listening, sizeof listening);
                ::close(portPipe[1]);
                reported = true;
            };
            try {
                serve(report);
            } catch (...) {
                if (!reported) {
                    report(0);
                }
            }
            ::_exit(0);
        }
        ::close(portPipe[1]);
        const bool read = ::read(portPipe[0], &listenPort, sizeof listenPort) == sizeof listenPort;
        ::close(portPipe[0]);
        if (!read || listenPort == 0) {
            throw std::runtime_error("a server process could not start");
        }
    }
    ~ServerProcess()
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::uint16_t port() const { return listenPort; }

private:
    pid_t pid = -1;
    std::uint16_t listenPort = 0;
};

/// The bridge to one device, as `vantorctl rotctld` runs it.
template <typename Report>
void serveBridge(const std::string& address, std::uint16_t port, Report&& report)
{
    halvik::rotctld::RotctldSettings settings;
    settings.deviceAddress = address;
    settings.devicePort = port;
    settings.listenPort = 0;
    std::ostringstream log;
    halvik::rotctld::RotctldBridge bridge(settings, log);
    report(bridge.port());
    bridge.run();
}

/// The least a TCP server can be: one thread, one connection at a time, blocking reads and
/// writes. Without a device it answers each line at once with the two lines the bridge answers
/// `p` with; with one, it asks the device on the same thread first, as the least bridge would.
template <typename Report>
void serveLeast(Report&& report, const std::string& deviceAddress = {},
                std::uint16_t devicePort = 0)
{
    using boost::asio::ip::tcp;
    std::optional<halvik::Vantor> device;
    if (!deviceAddress.empty()) {
        device.emplace(deviceAddress, devicePort);
    }
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    report(acceptor.local_endpoint().port());
    for (;;) {
        tcp::socket socket = acceptor.accept();
        socket.set_option(tcp::no_delay(true));
        boost::asio::streambuf input;
        boost::system::error_code error;
        while (!error) {
            const std::size_t n = boost::asio::read_until(socket, input, '\n', error);
            input.consume(n);
            double az = 12.34;
            double el = -5.0;
            std::string reply;
            if (device && device->GetApertureAngles(az, el) != 0) {
                reply = "RPRT -5\n";
            } else {
                reply = halvik::fixedText(az, 2) + '\n' + halvik::fixedText(el, 2) + '\n';
            }
            if (!error) {
                boost::asio::write(socket, boost::asio::buffer(reply), error);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = halvik::bench::argument(argc, argv, "--rounds", 20);
    const int iterations = halvik::bench::argument(argc, argv, "--iterations", 1000);
    const int lateIterations = std::max(50, iterations / 8);

    // Every process is forked here, before this process starts any thread.
    halvik::bench::ResponderProcess quick("127.0.70.2", std::chrono::microseconds(0));
    halvik::bench::ResponderProcess late("127.0.70.2", std::chrono::microseconds(200));
    ServerProcess quickBridge(
        [&](auto report) { serveBridge(quick.address(), quick.port(), report); });
    ServerProcess lateBridge(
        [&](auto report) { serveBridge(late.address(), late.port(), report); });
    ServerProcess echo([](auto report) { serveLeast(report); });
    ServerProcess quickLeast(
        [&](auto report) { serveLeast(report, quick.address(), quick.port()); });
    ServerProcess lateLeast([&](auto report) { serveLeast(report, late.address(), late.port()); });

    halvik::Vantor quickDirect(quick.address(), quick.port());
    halvik::Vantor lateDirect(late.address(), late.port());
    boost::asio::io_context io;
    const auto connect = [&](std::uint16_t port) {
        boost::asio::ip::tcp::socket client(io);
        client.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
        client.set_option(boost::asio::ip::tcp::no_delay(true));
        return client;
    };
    boost::asio::ip::tcp::socket quickClient = connect(quickBridge.port());
    boost::asio::ip::tcp::socket lateClient = connect(lateBridge.port());
    boost::asio::ip::tcp::socket echoClient = connect(echo.port());
    boost::asio::ip::tcp::socket quickLeastClient = connect(quickLeast.port());
    boost::asio::ip::tcp::socket lateLeastClient = connect(lateLeast.port());
    boost::asio::streambuf input;
    int failures = 0;

    Series direct[2];
    Series bridged[2];
    Series least[2];
    Series tcpAlone;
    halvik::Vantor* devices[2] = {&quickDirect, &lateDirect};
    boost::asio::ip::tcp::socket* clients[2] = {&quickClient, &lateClient};
    boost::asio::ip::tcp::socket* leastClients[2] = {&quickLeastClient, &lateLeastClient};
    const auto exchange = [&](boost::asio::ip::tcp::socket& client) {
        boost::asio::write(client, boost::asio::buffer("p\n", 2));
        for (int line = 0; line < 2; ++line) {
            const std::size_t n = boost::asio::read_until(client, input, '\n');
            failures +=
                std::string(static_cast<const char*>(input.data().data()), n).rfind("RPRT", 0) == 0;
            input.consume(n);
        }
    };
    const auto keep = [](Series& to, const Series& from) {
        to.rates.push_back(from.rates.front());
        to.halts.push_back(from.halts.front());
        to.latencies.insert(to.latencies.end(), from.latencies.begin(), from.latencies.end());
    };
    // Round 0 warms up and is not counted.
    for (int round = 0; round <= rounds; ++round) {
        for (int which = 0; which < 2; ++which) {
            Series directRound;
            Series bridgeRound;
            Series leastRound;
            const int count = which == 0 ? iterations : lateIterations;
            measure(directRound, count, [&] {
                double az = 0.0;
                double el = 0.0;
                failures += devices[which]->GetApertureAngles(az, el) != 0;
            });
            measure(bridgeRound, count, [&] { exchange(*clients[which]); });
            measure(leastRound, count, [&] { exchange(*leastClients[which]); });
            if (round > 0) {
                keep(direct[which], directRound);
                keep(bridged[which], bridgeRound);
                keep(least[which], leastRound);
            }
        }
        Series echoRound;
        measure(echoRound, iterations, [&] { exchange(echoClient); });
        if (round > 0) {
            keep(tcpAlone, echoRound);
        }
    }

    // Time per request through a server over time per direct call, less one.
    const auto addedBy = [&](const Series& through) {
        const double added = median(direct[1].rates) / median(through.rates) - 1.0;
        const double addedP50 =
            percentile(through.latencies, 0.5) / percentile(direct[1].latencies, 0.5) - 1.0;
        return std::pair{added, halvik::fixedText(100.0 * added, 1) + " % (p50 " +
                                    halvik::fixedText(100.0 * addedP50, 1) + " %)"};
    };
    const std::string least0 = "rotctld bridge: the least bridge (one thread: blocking TCP read, "
                               "Vantor::GetApertureAngles, write)";
    printRow("rotctld bridge: direct Vantor::GetApertureAngles", describe(direct[0]));
    printRow("rotctld bridge: `p` over TCP through the bridge", describe(bridged[0]));
    printRow(least0, describe(least[0]));
    printRow("rotctld bridge: TCP round trip alone (blocking echo server, its reply to `p`)",
             describe(tcpAlone));
    const double ratio = median(bridged[0].rates) / median(direct[0].rates);
    printRow("rotctld bridge: round trips/s bridge / direct", halvik::fixedText(ratio, 2));
    printRow("rotctld bridge, answer 200 us late: direct Vantor::GetApertureAngles",
             describe(direct[1]));
    printRow("rotctld bridge, answer 200 us late: `p` over TCP through the bridge",
             describe(bridged[1]));
    printRow("rotctld bridge, answer 200 us late: the least bridge", describe(least[1]));
    const auto [added, addedText] = addedBy(bridged[1]);
    printRow("rotctld bridge, answer 200 us late: time the bridge adds per request", addedText,
             "<= 10 %", halvik::bench::verdict(added <= 0.10));
    printRow("rotctld bridge, answer 200 us late: time the least bridge adds per request",
             addedBy(least[1]).second);
    // The round trip alone over the direct call's time: what the TCP hop costs by itself.
    const double floor = median(direct[1].rates) / median(tcpAlone.rates);
    const double floorP50 =
        percentile(tcpAlone.latencies, 0.5) / percentile(direct[1].latencies, 0.5);
    printRow("rotctld bridge, answer 200 us late: what the TCP round trip alone would add",
             halvik::fixedText(100.0 * floor, 1) + " % (p50 " +
                 halvik::fixedText(100.0 * floorP50, 1) + " %)");
    if (failures > 0) {
        printRow("rotctld bridge: failed requests", std::to_string(failures), "0",
                 halvik::bench::verdict(false));
    }
    return 0;
}
