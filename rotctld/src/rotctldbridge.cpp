#include "rotctldbridgeprivate.h"
#include "rotctldsession.h"

#include <halvik/numbers.h>
#include <halvik/rotctld/rotctldbridge.h>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>

namespace halvik::rotctld {

namespace {

constexpr int noError = 0;

} // namespace

RotctldBridgePrivate::RotctldBridgePrivate(const RotctldSettings& settings_, std::ostream& logTo)
    : acceptor(io)
    , settings(settings_)
    , logStream(logTo)
    , acceptRetry(io)
    , device(settings_.deviceAddress, settings_.devicePort)
{
    using boost::asio::ip::tcp;
    const tcp::endpoint endpoint(boost::asio::ip::make_address_v4(settings.listenHost),
                                 settings.listenPort);
    acceptor.open(endpoint.protocol());
    // A restarted bridge must not wait for the last one's connections to time out; on Windows
    // the same option would let two bridges share the port, and there a closed port is free at
    // once anyway.
#ifndef _WIN32
    acceptor.set_option(tcp::acceptor::reuse_address(true));
#endif
    acceptor.bind(endpoint);
    acceptor.listen();
    listeningPort = acceptor.local_endpoint().port();
}

RotctldBridgePrivate::~RotctldBridgePrivate()
{
    // The connections' threads use the device and the log: they end before either goes.
    endSessions();
}

void RotctldBridgePrivate::runReportingErrors()
{
    // A handler that throws is reported; the thread goes on accepting.
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception& e) {
            log(std::string("internal error on the network thread: ") + e.what());
        } catch (...) {
            log("internal error on the network thread");
        }
    }
}

void RotctldBridgePrivate::endSessions()
{
    stopping = true;
    for (const auto& session : sessions) {
        session->close();
    }
    // Each destructor joins its thread, after the device command in progress: a transaction is
    // never cut short.
    sessions.clear();
}

void RotctldBridgePrivate::log(const std::string& line)
{
    const std::lock_guard<std::mutex> lock(logMutex);
    logStream << settings.logPrefix << line << std::endl;
}

void RotctldBridgePrivate::run()
{
    log("listening on " + settings.listenHost + ':' + std::to_string(listeningPort) +
        " for the Vantor at " + settings.deviceAddress + ':' + std::to_string(settings.devicePort));
    accept();
    runReportingErrors();
    endSessions();
}

void RotctldBridgePrivate::stop()
{
    boost::asio::post(io, [this] { shutdownOnNetworkThread(); });
}

void RotctldBridgePrivate::stopOnSignals()
{
    signals.emplace(io, SIGINT, SIGTERM);
    signals->async_wait([this](const boost::system::error_code& error, int) {
        if (!error) {
            log("stopping");
            shutdownOnNetworkThread();
        }
    });
}

void RotctldBridgePrivate::shutdownOnNetworkThread()
{
    if (stopped) {
        return;
    }
    stopped = true;
    stopping = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
    if (signals) {
        signals->cancel(ignored);
    }
    for (const auto& session : sessions) {
        session->close();
    }
    io.stop();
}

void RotctldBridgePrivate::accept()
{
    auto session = std::make_shared<RotctldSession>(*this);
    acceptor.async_accept(
        session->socket(), [this, session](const boost::system::error_code& error) {
            if (stopped || error == boost::asio::error::operation_aborted) {
                return;
            }
            if (error) {
                // Out of descriptors, or a connection reset before it was taken: try again shortly
                // rather than spin.
                log("accepting a connection failed: " + error.message());
                acceptRetry.expires_after(std::chrono::milliseconds(100));
                acceptRetry.async_wait([this](const boost::system::error_code& e) {
                    if (!e && !stopped) {
                        accept();
                    }
                });
                return;
            }
            // Threads of connections that ended are joined here, without waiting.
            sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                          [](const auto& s) { return s->finished(); }),
                           sessions.end());
            try {
                session->start();
                sessions.push_back(session);
            } catch (const std::exception& e) {
                // No thread to be had: this client is turned away, the others are served.
                log("serving a connection failed: " + std::string(e.what()));
            }
            accept();
        });
}

std::string RotctldBridgePrivate::answer(const protocol::Request& request, const std::string& peer)
{
    using protocol::Verb;
    namespace hamlib = protocol::hamlib;
    if (request.verb == Verb::Unknown) {
        return protocol::formatReply(request, hamlib::NotImplemented);
    }
    if (request.badArguments) {
        return protocol::formatReply(request, hamlib::InvalidArgument);
    }
    if (request.verb == Verb::DumpState) {
        // Hamlib's client checks positions against these before it sends them; the mapping of
        // -180..0 lets through what the device frame takes.
        return protocol::dumpStateReply(
            request, {settings.maxAzimuth > 180.0 ? -180.0 : settings.minAzimuth,
                      settings.maxAzimuth, settings.minElevation, settings.maxElevation});
    }
    if (request.verb == Verb::GetInfo) {
        return protocol::formatReply(request, noError,
                                     {{"Info", "Vantor " + settings.deviceAddress + ':' +
                                                   std::to_string(settings.devicePort)}});
    }
    double azimuth = request.azimuth;
    if (request.verb == Verb::SetPosition) {
        // Clients count azimuth from -180 to 180 or from 0 to 360; the device from 0 to 360.
        if (azimuth >= -180.0 && azimuth < 0.0) {
            azimuth += 360.0;
        }
        if (!(azimuth >= settings.minAzimuth && azimuth <= settings.maxAzimuth &&
              request.elevation >= settings.minElevation &&
              request.elevation <= settings.maxElevation)) {
            return protocol::formatReply(request, hamlib::InvalidArgument);
        }
    }
    ++waiting;
    const std::lock_guard<std::mutex> lock(deviceMutex);
    --waiting;
    if (stopping) {
        // The connection is being closed: nobody reads this reply.
        return protocol::formatReply(request, hamlib::Io);
    }
    try {
        return deviceCommand(request, azimuth, peer);
    } catch (const std::exception& e) {
        // The link itself failed (a send refused); the next request tries again.
        lastTarget.reset();
        logFailure(peer, request, std::string("link failure: ") + e.what());
        return protocol::formatReply(request, hamlib::Io);
    }
}

std::string RotctldBridgePrivate::deviceCommand(const protocol::Request& request, double azimuth,
                                                const std::string& peer)
{
    using protocol::Verb;
    const auto answer = [&](int status, const char* operation,
                            const std::vector<std::pair<std::string, std::string>>& values = {}) {
        if (status != noError) {
            logFailure(peer, request, std::string(operation) + ": " + Vantor::StatusText(status));
        }
        return protocol::formatReply(request, protocol::hamlibError(status), values);
    };
    switch (request.verb) {
    case Verb::GetPosition: {
        double az = 0.0;
        double el = 0.0;
        const int status = device.GetApertureAngles(az, el);
        return answer(status, "GetApertureAngles",
                      {{"Azimuth", fixedText(az, 2)}, {"Elevation", fixedText(el, 2)}});
    }
    case Verb::SetPosition: {
        // Trackers repeat their target every cycle; within the deadband the device keeps going.
        if (settings.deadband > 0.0 && lastTarget &&
            std::fabs(azimuth - lastTarget->azimuth) < settings.deadband &&
            std::fabs(request.elevation - lastTarget->elevation) < settings.deadband) {
            return protocol::formatReply(request, noError);
        }
        const int status =
            settings.set ? device.SetApertureAngles(azimuth, request.elevation, settings.speed)
                         : device.TrackApertureAngles(azimuth, request.elevation, settings.speed);
        if (status == noError) {
            lastTarget = Target{azimuth, request.elevation};
        } else {
            lastTarget.reset();
        }
        return answer(status, settings.set ? "SetApertureAngles" : "TrackApertureAngles");
    }
    case Verb::Stop: {
        lastTarget.reset();
        double az = 0.0;
        double el = 0.0;
        int status = device.GetApertureAngles(az, el);
        if (status != noError) {
            return answer(status, "GetApertureAngles");
        }
        status = device.TrackApertureAngles(az, el, settings.speed);
        return answer(status, "TrackApertureAngles");
    }
    case Verb::Park:
        lastTarget.reset();
        return answer(device.Home(), "Home");
    default:
        return protocol::formatReply(request, protocol::hamlib::NotImplemented);
    }
}

void RotctldBridgePrivate::logFailure(const std::string& peer, const protocol::Request& request,
                                      const std::string& what)
{
    std::string command = request.name;
    for (const std::string& argument : request.arguments) {
        command += ' ' + argument;
    }
    log(peer + ": " + command + ": " + what);
}

RotctldBridge::RotctldBridge(const RotctldSettings& settings, std::ostream& log)
    : d(std::make_unique<RotctldBridgePrivate>(settings, log))
{}

RotctldBridge::~RotctldBridge() = default;

std::uint16_t RotctldBridge::port() const
{
    return d->listeningPort;
}

std::size_t RotctldBridge::waitingForDevice() const
{
    return d->waiting;
}

void RotctldBridge::run()
{
    d->run();
}

void RotctldBridge::stop()
{
    d->stop();
}

void RotctldBridge::stopOnSignals()
{
    d->stopOnSignals();
}

} // namespace halvik::rotctld
