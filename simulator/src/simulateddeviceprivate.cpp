/*
 * Simulates one pointing device over UDP. Datagrams reach handleDatagram from the device's own
 * socket or from a broadcast listener; under the mutex it records each one and lets serve pick a
 * handler by the four-byte command code, and the handler returns the replies to send. send then
 * draws a ReplyFaults fate for each reply and hands it to transmit. Moves go through startMove and
 * armRestTimer, and onRest answers the queued waiters once both axes are at rest, but only if no
 * newer move or restart came in between. The mutex guards the state that the engine thread shares
 * with the accessors such as requests, waitForRequests and currentAngles.
 */
#include "simulateddeviceprivate.h"

#include "engine.h"
#include "wire.h"

#include <halvik/numbers.h>

#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace halvik::sim {

namespace {

// Two kind bytes, then the four-byte command code; anything after these six bytes is payload.
constexpr std::size_t headerLength = 6;
// Speed field = speed x 360; read as field / 3.6 degrees per second.
constexpr double speedFieldPerDegreePerSecond = 3.6;
// Angles travel in hundredths of a degree: 36000 is 360.00 degrees and 3500 is 35.00 degrees.
constexpr int maxAzimuthHundredths = 36000;
constexpr int maxElevationHundredths = 3500;

// One raw byte holding the status, so status 6 goes out as the byte 0x06 after the EE header.
std::string statusByte(int status)
{
    return std::string(1, static_cast<char>(status));
}

std::string endpointText(const boost::asio::ip::udp::endpoint& e)
{
    return e.address().to_string() + ":" + std::to_string(e.port());
}

std::string angleText(double azimuth, double elevation)
{
    return "az " + fixedText(azimuth, 2) + " el " + fixedText(elevation, 2);
}

} // namespace

// Both axes start at rest at their initial angles. The device counts as homed from the start when
// homing is not required. The noise generator's seed is the fault seed XORed with a constant, so
// it differs from the seed the faults use.
SimulatedDevicePrivate::SimulatedDevicePrivate(DeviceOptions opts, std::shared_ptr<Engine> eng)
    : options(std::move(opts))
    , engine(std::move(eng))
    , restTimer(engine->io())
    , azimuthAxis(options.initialAzimuth, Clock::now(), AxisDynamics::lagOf(options.lagMs),
                  options.servo)
    , elevationAxis(options.initialElevation, Clock::now(), AxisDynamics::lagOf(options.lagMs),
                    options.servo)
    , isHomed(!options.requireHome)
    , faults(options.faults)
    , noiseRandom(options.faults.seed ^ 0x6a09e667f3bcc909ULL)
{
    auto& io = engine->io();
    const auto address = boost::asio::ip::make_address_v4(options.address);
    std::shared_ptr<UdpSocket> wildcard;
    std::uint16_t port = options.port;
    // Port 0 means any free port. The wildcard socket reserved here supplies the number, and the
    // device socket then binds to that same port.
    if (port == 0) {
        wildcard = reserveFreePort(io);
        port = wildcard->local_endpoint().port();
    }
    receiver = std::make_shared<Receiver>();
    receiver->socket = bindShared(io, address, port);
    boundPort = port;
    currentAddress = address.to_string();
    if (options.listenBroadcast) {
        if (!wildcard) {
            wildcard = bindShared(io, boost::asio::ip::address_v4::any(), port);
        }
        listener = std::make_unique<BroadcastListener>(
            wildcard, [this](const std::string& bytes, const Endpoint& from) {
                handleDatagram(bytes, from, true);
            });
    } else if (wildcard) {
        // The port is held by the device's own socket from now on.
        boost::system::error_code ignored;
        wildcard->close(ignored);
    }
}

SimulatedDevicePrivate::~SimulatedDevicePrivate()
{
    // The engine is stopped before the listener and socket go away, so no handler runs on them
    // during teardown.
    engine->stop();
    listener.reset();
    // Closing fails only for a socket that is already unusable; teardown goes on regardless.
    boost::system::error_code ignored;
    receiver->socket->close(ignored);
}

// Arms the first receive on the device socket and, if there is one, on the listener. Running the
// engine is left to startEngine.
void SimulatedDevicePrivate::start()
{
    receive(receiver);
    if (listener) {
        listener->start();
    }
}

void SimulatedDevicePrivate::startEngine()
{
    engine->start();
}

void SimulatedDevicePrivate::receive(std::shared_ptr<Receiver> r)
{
    // The Receiver captured in the handler keeps its buffer and sender endpoint alive while the
    // receive is pending. Comparing it with the member receiver tells whether this socket is still
    // the device's socket.
    Receiver& ref = *r;
    ref.socket->async_receive_from(
        boost::asio::buffer(ref.buffer), ref.from,
        [this, r = std::move(r)](const boost::system::error_code& error, std::size_t n) {
            // After an IP change the old socket's receive ends here and is not armed again.
            if (error == boost::asio::error::operation_aborted || r != receiver) {
                return;
            }
            // Receive errors other than cancellation drop that datagram, but the socket is armed
            // again.
            if (!error) {
                handleDatagram(std::string(r->buffer.data(), n), r->from, false);
            }
            // An IP change inside handleDatagram retires this socket: it is not armed again.
            if (r == receiver) {
                receive(r);
            }
        });
}

void SimulatedDevicePrivate::handleDatagram(const std::string& bytes, const Endpoint& from,
                                            bool viaBroadcast)
{
    std::string action;
    std::vector<Reply> replies;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The history keeps at most keptRequests entries, oldest first out: with a limit of 3 and
        // a fourth arrival, the first one goes.
        received.push_back(ReceivedRequest{bytes, from.address().to_string(), from.port(),
                                           viaBroadcast, Clock::now()});
        while (received.size() > options.keptRequests) {
            received.pop_front();
        }
        // Handlers change the axes, the waiters and the receiver, so they run under the same lock
        // as the accessors.
        replies = serve(bytes, from, viaBroadcast, action);
    }
    // Notified after the lock is released; waitForRequests then sees the new entry.
    requestArrived.notify_all();
    if (options.log) {
        log(wire::timeOfDay(std::chrono::system_clock::now()) + " " + deviceName() + " <- " +
            endpointText(from) + " " +
            (bytes.size() >= headerLength ? wire::printableHeader(bytes) : std::string("-")) + " " +
            wire::hex(bytes.size() > headerLength ? bytes.substr(headerLength) : std::string()) +
            (viaBroadcast ? " (broadcast) " : " ") + action);
    }
    // Called outside the lock, because send takes the same non-recursive mutex for each reply.
    send(std::move(replies));
    // Only changeAddress sets retiredSocket. Cancelling it ends its pending receive with
    // operation_aborted, and that handler then returns without arming again.
    if (retiredSocket) {
        // Its answer has gone (or holds the socket until it goes); stop listening on it.
        boost::system::error_code ignored;
        retiredSocket->cancel(ignored);
        retiredSocket.reset();
    }
}

// The checks run in this order: loopback isolation, length, the VN marker, then the route. Each
// early exit writes its reason into action for the log.
std::vector<SimulatedDevicePrivate::Reply> SimulatedDevicePrivate::serve(const std::string& bytes,
                                                                         const Endpoint& from,
                                                                         bool viaBroadcast,
                                                                         std::string& action)
{
    // A device on loopback never talks to the network outside, whatever its broadcast
    // listener on 0.0.0.0 hears from there.
    if (boost::asio::ip::make_address_v4(currentAddress).is_loopback() &&
        !from.address().is_loopback()) {
        action = "ignored: sender outside loopback";
        return {};
    }
    if (bytes.size() < headerLength) {
        action = "ignored: shorter than a header";
        return {};
    }
    if (bytes[0] != 'V' || bytes[1] != 'N') {
        action = "ignored: not a request";
        return {};
    }
    // Discovery and IP change are answered through the broadcast listener too; every other
    // command only at the device's own address.
    struct Route
    {
        Handler handler;
        bool viaBroadcast;
    };
    // One table is shared by every device; each entry holds a member-function pointer that is
    // called on this.
    static const std::map<std::string, Route> routes = {
        {"PPPP", {&SimulatedDevicePrivate::greet, true}},
        {"CQRE", {&SimulatedDevicePrivate::answerDiscovery, true}},
        {"SIPC", {&SimulatedDevicePrivate::changeAddress, true}},
        {"HOME", {&SimulatedDevicePrivate::home, false}},
        {"SEAA", {&SimulatedDevicePrivate::pointAt, false}},
        {"TRAA", {&SimulatedDevicePrivate::pointAt, false}},
        {"SEAC", {&SimulatedDevicePrivate::setAcceleration, false}},
        {"GEAA", {&SimulatedDevicePrivate::readAngles, false}},
    };
    // action is bound into the Request, so handlers that receive a const Request still write the
    // log text back into the caller's string.
    const Request request{bytes.substr(2, 4), bytes.substr(headerLength), from, Clock::now(),
                          action};
    const auto route = routes.find(request.code);
    // An unknown code heard through the broadcast listener is ignored without a reply. The same
    // code sent to the device's own address gets an EE refusal with status 6.
    if (viaBroadcast && (route == routes.end() || !route->second.viaBroadcast)) {
        action = "ignored: commands other than discovery and IP change need the device's address";
        return {};
    }
    if (route == routes.end()) {
        return refuse(request, 6, "unknown command");
    }
    return (this->*route->second.handler)(request);
}

std::vector<SimulatedDevicePrivate::Reply>
SimulatedDevicePrivate::reply(const Request& request, const char* kind,
                              const std::string& data) const
{
    // Replies always leave from the current socket. Their bytes are the kind, the request's code,
    // then the data, for example "ER" + "GEAA" + 4 angle bytes.
    return {Reply{kind + request.code + data, request.from, receiver->socket}};
}

std::vector<SimulatedDevicePrivate::Reply>
SimulatedDevicePrivate::refuse(const Request& request, int status, const std::string& why) const
{
    // For example, a refusal with status 1 to a HOME request goes out as "EEHOME" followed by the
    // byte 0x01.
    request.action = "refused: " + why + " (status " + std::to_string(status) + ")";
    return reply(request, "EE", statusByte(status));
}

std::vector<SimulatedDevicePrivate::Reply> SimulatedDevicePrivate::greet(const Request& request)
{
    // PPPP is accepted and logged, but nothing goes back.
    request.action = "greeting, not answered";
    return {};
}

std::vector<SimulatedDevicePrivate::Reply>
SimulatedDevicePrivate::answerDiscovery(const Request& request)
{
    request.action = "discovery, answered with serial " + options.serial;
    return reply(request, "ER", options.serial);
}

// Homing moves both axes to 0,0 at homingSpeed and answers nothing now. The waiter queued here
// receives "EAHOME" from onRest, which also sets isHomed.
std::vector<SimulatedDevicePrivate::Reply> SimulatedDevicePrivate::home(const Request& request)
{
    if (!request.payload.empty()) {
        return refuse(request, 1, "HOME takes no payload");
    }
    startMove(0.0, 0.0, homingSpeed, request.now);
    homing = true;
    waiters.push_back({request.code, request.from});
    armRestTimer();
    request.action = "homing at " + fixedText(homingSpeed, 1) + " deg/s" + lagNote("after");
    return {};
}

std::vector<SimulatedDevicePrivate::Reply> SimulatedDevicePrivate::pointAt(const Request& request)
{
    const std::string& payload = request.payload;
    // Checks run in this order: payload length (status 1), homed (status 4), range and speed
    // (status 2).
    if (payload.size() != 6) {
        return refuse(request, 1, request.code + " takes 6 payload bytes");
    }
    if (!isHomed) {
        return refuse(request, 4, "not homed yet");
    }
    const int azimuth = wire::readUInt16(payload, 0);
    // Elevation is a signed 16-bit field, so the bytes 0xFC18 read as -1000, which is -10.00
    // degrees.
    const int elevation = static_cast<std::int16_t>(wire::readUInt16(payload, 2));
    const int speedField = wire::readUInt16(payload, 4);
    // Azimuth is read unsigned, so only its upper bound needs a check.
    if (azimuth > maxAzimuthHundredths || elevation < -maxElevationHundredths ||
        elevation > maxElevationHundredths) {
        return refuse(request, 2,
                      "target " + angleText(azimuth / 100.0, elevation / 100.0) +
                          " outside az 0..360, el -35..35");
    }
    if (speedField == 0) {
        return refuse(request, 2, "speed 0 never arrives");
    }
    // For example, az 18000, el -1000 and a speed field of 36 give a move to 180.00 / -10.00 at 10
    // degrees per second.
    const double speed = speedField / speedFieldPerDegreePerSecond;
    startMove(azimuth / 100.0, elevation / 100.0, speed, request.now);
    // Waiters already queued stay in the list. They are answered when this later move comes to
    // rest.
    homing = false;
    armRestTimer();
    // The duration runs to whichever axis arrives last, and the logged text never shows less than
    // 0 ms.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(azimuthAxis.endTime(), elevationAxis.endTime()) - request.now);
    request.action = "move to " + angleText(azimuth / 100.0, elevation / 100.0) + " at " +
                     fixedText(speed, 1) + " deg/s, " +
                     std::to_string(std::max<long long>(0, ms.count())) + " ms" +
                     lagNote("including");
    // SetApertureAngles is answered on arrival, TrackApertureAngles at once.
    if (request.code == "SEAA") {
        // The SEAA waiter gets "EASEAA" from onRest; TRAA gets "EATRAA" straight away below.
        waiters.push_back({request.code, request.from});
        return {};
    }
    return reply(request, "EA", std::string());
}

std::vector<SimulatedDevicePrivate::Reply>
SimulatedDevicePrivate::setAcceleration(const Request& request)
{
    if (request.payload.size() != 4) {
        return refuse(request, 1, "SEAC takes 4 payload bytes");
    }
    // The four bytes are reinterpreted as signed, so 0xFFFFFFFF becomes -1 and is refused.
    const auto value = static_cast<std::int32_t>(wire::readUInt32(request.payload, 0));
    if (value <= 0) {
        return refuse(request, 2, "acceleration " + std::to_string(value) + " is not positive");
    }
    // The new value is used only by later moves, through startMove; a move already under way keeps
    // its profile.
    currentAcceleration = value;
    request.action = "acceleration " + std::to_string(value) + " deg/s^2";
    return reply(request, "EA", std::string());
}

std::vector<SimulatedDevicePrivate::Reply>
SimulatedDevicePrivate::readAngles(const Request& request)
{
    if (!request.payload.empty()) {
        return refuse(request, 1, "GEAA takes no payload");
    }
    const double noise = options.readbackNoise;
    const double play = options.backlash / 2.0;
    // The reading is the axis readback plus the offset, minus half the backlash in the direction
    // of the last motion, plus noise scaled by 2u-1. For example, readback 10, offset 0.5,
    // direction +1, backlash 0.2 and noise 0 give 10.4.
    const double az = azimuthAxis.readBack(request.now) + options.offset.azimuth -
                      azimuthAxis.lastDirection(request.now) * play +
                      noise * (2.0 * noiseRandom.uniform() - 1.0);
    const double el = elevationAxis.readBack(request.now) + options.offset.elevation -
                      elevationAxis.lastDirection(request.now) * play +
                      noise * (2.0 * noiseRandom.uniform() - 1.0);
    // A turning axis reports an azimuth just below 0 (an offset or backlash at home) as just
    // below 360.
    const bool turnsOver = options.azimuthTurnsOver && az < 0.0;
    // With turning over, -0.05 becomes fmod(-0.05, 360) + 360 = 359.95, which is sent as 35995.
    // Without it, a negative azimuth clamps to 0, and anything above 655.35 clamps to 65535.
    const long azimuth = std::clamp(
        std::lround((turnsOver ? std::fmod(az, 360.0) + 360.0 : az) * 100.0), 0L, 65535L);
    const long elevation = std::clamp(std::lround(el * 100.0), -32768L, 32767L);
    std::string data;
    wire::appendUInt16(data, static_cast<std::uint16_t>(azimuth));
    // Sent in two's complement, so -1000 goes out as 0xFC18.
    wire::appendUInt16(data, static_cast<std::uint16_t>(elevation & 0xffff));
    // The log shows the clamped, rounded values that are actually sent.
    request.action = "angles " + angleText(azimuth / 100.0, elevation / 100.0);
    return reply(request, "ER", data);
}

std::vector<SimulatedDevicePrivate::Reply>
SimulatedDevicePrivate::changeAddress(const Request& request)
{
    // The payload is the serial followed by four address bytes. A payload of exactly four bytes
    // gives an empty serial, which is then compared with options.serial.
    const std::string& payload = request.payload;
    std::string& action = request.action;
    if (payload.size() < 4) {
        return refuse(request, 1, "IP change needs a serial and 4 address bytes");
    }
    const std::string serial = payload.substr(0, payload.size() - 4);
    // A request naming another serial gets no reply at all, unlike a refusal.
    if (serial != options.serial) {
        action = "ignored: IP change for serial " + wire::hex(serial);
        return {};
    }
    boost::asio::ip::address_v4::bytes_type raw;
    std::copy(payload.end() - 4, payload.end(), raw.begin());
    const boost::asio::ip::address_v4 address(raw);
    if (address.is_unspecified() || address.is_multicast() ||
        address == boost::asio::ip::address_v4::broadcast() ||
        address == boost::asio::ip::make_address_v4("127.255.255.255")) {
        return refuse(request, 5, address.to_string() + " is no unicast address");
    }
    // The address the device already has is answered with ER and no rebinding.
    if (address.to_string() == currentAddress) {
        action = "IP change to the address it has";
        return reply(request, "ER", std::string());
    }
    std::shared_ptr<UdpSocket> socket;
    try {
        // The new socket is bound at the same port before anything is switched. If binding fails,
        // the device stays exactly as it was at its old address.
        socket = bindShared(engine->io(), address, boundPort);
    } catch (const boost::system::system_error& e) {
        return refuse(request, 5, "cannot take " + address.to_string() + ": " + e.code().message());
    }
    // The answer leaves from the old address; everything after it is served at the new one.
    std::vector<Reply> replies = reply(request, "ER", std::string());
    action = "IP change from " + currentAddress + " to " + address.to_string();
    // The old socket stays in retiredSocket until handleDatagram has sent this answer from it. The
    // old receive loop stops because its Receiver is no longer the member, and the new one is
    // armed at once.
    retiredSocket = receiver->socket;
    receiver = std::make_shared<Receiver>();
    receiver->socket = std::move(socket);
    currentAddress = address.to_string();
    receive(receiver);
    return replies;
}

// Both axes get the same speed and the current acceleration. Bumping motionGeneration turns any
// rest wait already pending into a stale one.
void SimulatedDevicePrivate::startMove(double azimuth, double elevation, double speed,
                                       Clock::time_point now)
{
    azimuthAxis.moveTo(azimuth, speed, currentAcceleration, now);
    elevationAxis.moveTo(elevation, speed, currentAcceleration, now);
    ++motionGeneration;
}

void SimulatedDevicePrivate::armRestTimer()
{
    const std::uint64_t generation = motionGeneration;
    // Re-arming cancels a wait still pending; that wait ends with an error and does nothing.
    restTimer.expires_at(std::max(azimuthAxis.endTime(), elevationAxis.endTime()));
    restTimer.async_wait([this, generation](const boost::system::error_code& error) {
        // A wait that had already expired runs with success after being re-armed; the
        // generation tells it apart from the current one.
        if (!error) {
            onRest(generation);
        }
    });
}

// A stale generation returns at once. Otherwise the move completes homing if it was one, and each
// waiter gets "EA" plus its own code from the current socket. The log line is written only when
// someone was answered.
void SimulatedDevicePrivate::onRest(std::uint64_t generation)
{
    std::vector<Reply> replies;
    Angles at;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (generation != motionGeneration) {
            return;
        }
        if (homing) {
            isHomed = true;
            homing = false;
        }
        for (const Waiter& w : waiters) {
            replies.push_back(Reply{"EA" + w.code, w.to, receiver->socket});
        }
        waiters.clear();
        const auto now = Clock::now();
        at = {azimuthAxis.position(now), elevationAxis.position(now)};
    }
    if (options.log && !replies.empty()) {
        log(wire::timeOfDay(std::chrono::system_clock::now()) + " " + deviceName() + " at rest, " +
            angleText(at.azimuth, at.elevation));
    }
    send(std::move(replies));
}

// For each reply, the fate is drawn under the lock and applied in this order: silent, junk, drop,
// bare acknowledgement, wrong code, duplicate, delay. Silent and dropped replies still pass
// through transmit with no socket, so they get logged.
void SimulatedDevicePrivate::send(std::vector<Reply> replies)
{
    for (Reply& reply : replies) {
        ReplyFate fate;
        std::uint64_t cycle = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            fate = faults.next();
            // The power cycle is captured now, so a delayed send can tell whether a restart
            // happened before its timer fired.
            cycle = powerCycle;
        }
        if (fate.silent) {
            transmit(Reply{reply.bytes, reply.to, nullptr}, "not sent: silent");
            continue;
        }
        if (fate.junk) {
            // Junk goes out even when the real reply is then dropped.
            transmit(Reply{fate.junkBytes, reply.to, reply.socket}, "junk");
        }
        if (fate.drop) {
            transmit(Reply{reply.bytes, reply.to, nullptr}, "not sent: dropped");
            continue;
        }
        std::string note = "reply";
        // Only angle readings (ERGEAA) become a bare EAGEAA, and their data is discarded.
        if (fate.acknowledgeReading && reply.bytes.compare(0, 6, "ERGEAA") == 0) {
            reply.bytes = "EAGEAA";
            note += ", acknowledged without angles";
        }
        if (fate.wrongCode) {
            reply.bytes = ReplyFaults::withOtherCode(std::move(reply.bytes));
            note += ", wrong code";
        }
        const bool duplicate = fate.duplicate;
        const unsigned delayMs = fate.delayMs;
        const int copies = duplicate ? 2 : 1;
        if (duplicate) {
            note += ", duplicated";
        }
        if (delayMs == 0) {
            for (int i = 0; i < copies; ++i) {
                transmit(reply, note);
            }
            continue;
        }
        note += ", delayed " + std::to_string(delayMs) + " ms";
        // The lambda holds the timer and a copy of the reply, which keeps both alive until the
        // timer fires or is cancelled.
        auto timer = std::make_shared<boost::asio::steady_timer>(
            engine->io(), std::chrono::milliseconds(delayMs));
        timer->async_wait(
            [this, timer, reply, note, copies, cycle](const boost::system::error_code& error) {
                if (error) {
                    return;
                }
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    // Silence is checked again at send time, so goSilent also stops replies that
                    // are already waiting out their delay.
                    if (cycle != powerCycle || faults.silent()) {
                        return; // a restart or silence came in between: the reply is lost
                    }
                }
                for (int i = 0; i < copies; ++i) {
                    transmit(reply, note);
                }
            });
    }
}

void SimulatedDevicePrivate::transmit(const Reply& reply, const std::string& note)
{
    std::string outcome = note;
    // With no socket, transmit only logs. send_to is synchronous, and a failure is written into
    // the log note instead of being thrown.
    if (reply.socket) {
        boost::system::error_code error;
        reply.socket->send_to(boost::asio::buffer(reply.bytes), reply.to, 0, error);
        if (error) {
            outcome += ", send failed: " + error.message();
        }
    }
    if (options.log) {
        // Frames shorter than a header, such as short junk, are logged as "-" followed by all of
        // their bytes in hex.
        const bool framed = reply.bytes.size() >= headerLength;
        log(wire::timeOfDay(std::chrono::system_clock::now()) + " " + deviceName() + " -> " +
            endpointText(reply.to) + " " +
            (framed ? wire::printableHeader(reply.bytes) : std::string("-")) + " " +
            wire::hex(framed ? reply.bytes.substr(headerLength) : reply.bytes) + " " + outcome);
    }
}

void SimulatedDevicePrivate::log(const std::string& line) const
{
    options.log(line);
}

std::string SimulatedDevicePrivate::lagNote(const char* relation) const
{
    if (options.lagMs <= 0.0) {
        return std::string();
    }
    return std::string(" ") + relation + " a lag of " + fixedText(options.lagMs, 1) + " ms";
}

std::string SimulatedDevicePrivate::deviceName() const
{
    // Written only on this (the engine) thread, so reading it here needs no lock.
    return currentAddress + ":" + std::to_string(boundPort);
}

// Takes the lock because other threads read the address while changeAddress may replace it on the
// engine thread.
std::string SimulatedDevicePrivate::address() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return currentAddress;
}

Angles SimulatedDevicePrivate::currentAngles() const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto now = Clock::now();
    return {azimuthAxis.position(now), elevationAxis.position(now)};
}

Angles SimulatedDevicePrivate::targetAngles() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return {azimuthAxis.target(), elevationAxis.target()};
}

bool SimulatedDevicePrivate::moving() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // True until the axis that arrives last reaches its end time.
    return Clock::now() < std::max(azimuthAxis.endTime(), elevationAxis.endTime());
}

bool SimulatedDevicePrivate::homed() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return isHomed;
}

double SimulatedDevicePrivate::acceleration() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return currentAcceleration;
}

std::vector<ReceivedRequest> SimulatedDevicePrivate::requests(const std::string& code) const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<ReceivedRequest> out;
    for (const ReceivedRequest& r : received) {
        // An empty code matches every kept request.
        if (code.empty() || r.code() == code) {
            out.push_back(r);
        }
    }
    return out;
}

bool SimulatedDevicePrivate::waitForRequests(const std::string& code, std::size_t count,
                                             std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex);
    // Counts only requests still in the history, so a count above keptRequests is never reached.
    // Returns false when the timeout passes first.
    return requestArrived.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(
                   std::count_if(received.begin(), received.end(), [&](const ReceivedRequest& r) {
                       return code.empty() || r.code() == code;
                   })) >= count;
    });
}

void SimulatedDevicePrivate::clearRequests()
{
    std::lock_guard<std::mutex> lock(mutex);
    received.clear();
}

void SimulatedDevicePrivate::setFaults(const FaultOptions& f)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A new ReplyFaults restarts the draws from f.seed and takes its silence from f.silent.
    faults = ReplyFaults(f);
}

void SimulatedDevicePrivate::goSilent()
{
    std::lock_guard<std::mutex> lock(mutex);
    // While the device is silent, next() returns before drawing anything, so silence does not
    // advance the seeded sequence.
    faults.setSilent(true);
}

void SimulatedDevicePrivate::restart()
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto now = Clock::now();
    // The new power cycle discards delayed replies. The new motion generation makes the pending
    // rest wait stale, and the cleared waiters are never answered. The axes stop where they are,
    // and acceleration, homing and silence go back to their starting values. The request history
    // and the fault generator's position are kept.
    ++powerCycle;
    ++motionGeneration;
    waiters.clear();
    azimuthAxis.halt(now);
    elevationAxis.halt(now);
    currentAcceleration = defaultAcceleration;
    isHomed = !options.requireHome;
    homing = false;
    faults.setSilent(false);
}

} // namespace halvik::sim
