#include "vantormanagerprivate.h"

#include "interfacelink.h"
#include "setiprequest.h"

#include <halvik/dottedaddress.h>
#include <halvik/statuscode.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace halvik {

namespace {
const std::string queryRequest = "VNCQRE";
const std::string queryAnswerHeader = "ERCQRE";
const std::string setIpCode = "SIPC";
constexpr std::uint16_t devicePort = 4365;
const std::string limitedBroadcast = "255.255.255.255";
} // namespace

VantorManagerPrivate::VantorManagerPrivate()
    : VantorManagerPrivate("255.255.255.255", devicePort)
{}

VantorManagerPrivate::VantorManagerPrivate(const std::string& broadcastAddress, std::uint16_t port)
    : VantorBase(broadcastAddress, port, 0)
    , operationTimer(boost::make_shared<boost::asio::steady_timer>(*ioService))
    , requeryTimer(boost::make_shared<boost::asio::steady_timer>(*ioService))
{
    // Complete now: datagrams may reach handleMessage from here on.
    start();
}

VantorManagerPrivate::VantorManagerPrivate(const std::vector<BroadcastInterface>& interfaces,
                                           std::size_t first, const std::string& remoteAddress,
                                           std::uint16_t port)
    : VantorBase(remoteAddress, port, interfaces.at(first).address, 0)
    , operationTimer(boost::make_shared<boost::asio::steady_timer>(*ioService))
    , requeryTimer(boost::make_shared<boost::asio::steady_timer>(*ioService))
{
    linkInterfaces.reserve(interfaces.size() - first);
    linkInterfaces.push_back(interfaces[first]);
    for (std::size_t i = first + 1; i < interfaces.size(); ++i) {
        const BroadcastInterface& interface = interfaces[i];
        // Index fixed now: the link's thread may hand over a datagram before the next push.
        const std::size_t index = linkInterfaces.size();
        const auto receive = [this, index](LinkMessage message) {
            handleLinkMessage(std::move(message), index);
        };
        std::string failure;
        for (const std::string& remote : interface.targets()) {
            try {
                extraLinks.push_back(
                    std::make_unique<InterfaceLink>(remote, port, interface.address, receive));
                linkInterfaces.push_back(interface);
                failure.clear();
                break;
            } catch (const std::exception& e) {
                // Some systems refuse the limited broadcast; the subnet's own one then serves.
                failure = e.what();
            }
        }
        if (!failure.empty()) {
            std::cerr << "VantorManager: cannot broadcast through " << interface.text() << ": "
                      << failure << std::endl;
        }
    }
    // Complete now: datagrams may reach handleMessage from here on.
    start();
}

std::unique_ptr<VantorManagerPrivate>
VantorManagerPrivate::create(const std::vector<BroadcastInterface>& interfaces, std::uint16_t port)
{
    if (interfaces.empty()) {
        return std::make_unique<VantorManagerPrivate>(limitedBroadcast, port);
    }
    std::string failures;
    for (std::size_t first = 0; first < interfaces.size(); ++first) {
        for (const std::string& remote : interfaces[first].targets()) {
            try {
                return std::make_unique<VantorManagerPrivate>(interfaces, first, remote, port);
            } catch (const std::exception& e) {
                failures += (failures.empty() ? "" : "; ") + interfaces[first].text() + " to " +
                            remote + ": " + e.what();
            }
        }
    }
    throw std::runtime_error("no interface can broadcast: " + failures);
}

VantorManagerPrivate::~VantorManagerPrivate()
{
    {
        const std::lock_guard<std::mutex> lock(stateMutex);
        operationPending = false;
        continuousDiscovery = false;
        listener = nullptr;
        ++operationGeneration;
        operationTimer->cancel();
        requeryTimer->cancel();
    }
    // Every receive thread runs handlers on this object: each has to end before any member goes.
    // This link's thread first: a repeat tick running there sends through the other links.
    shutdown();
    extraLinks.clear();
}

int VantorManagerPrivate::FindVantors(unsigned int timeoutMs, bool blocking,
                                      DiscoveryListener* newListener)
{
    if (timeoutMs == 0 && blocking) {
        return status::InvalidArgument;
    }
    Lock lock(stateMutex, std::try_to_lock);
    if (!lock.owns_lock() || operationPending) {
        return status::Busy;
    }
    // Sent before the state changes: a send that throws leaves the client idle.
    sendOnLinks(queryRequest);

    const std::uint64_t generation = ++operationGeneration;
    operationPending = true;
    // Always replaced, null included, so that a listener of an earlier discovery is never called.
    listener = newListener;
    continuousDiscovery = timeoutMs == 0;
    if (!continuousDiscovery) {
        operationTimer->expires_after(std::chrono::milliseconds(timeoutMs));
        operationTimer->async_wait([this, generation](const boost::system::error_code& error) {
            onOperationTimeout(error, generation);
        });
    }
    armRequery(generation);

    if (!blocking) {
        return status::NoError;
    }
    // The lock stays held until the wait releases it, so the operation cannot end unseen.
    return waitForOperation(lock, generation, timeoutMs);
}

void VantorManagerPrivate::ClearVantors()
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    vantors.clear();
}

VantorMap VantorManagerPrivate::GetVantors()
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    return vantors;
}

int VantorManagerPrivate::SetVantorIP(std::string serial, std::string newAddress)
{
    Lock lock(stateMutex, std::try_to_lock);
    if (!lock.owns_lock() || operationPending) {
        return status::Busy;
    }
    if (!isValidAddress(newAddress)) {
        return status::InvalidArgument;
    }
    // Through the link that last heard this device, which reaches it wherever its address lies;
    // through every link when none has.
    const auto heard = answeredOn.find(serial);
    sendOnLinks(makeSetIpRequest(serial, boost::asio::ip::make_address_v4(newAddress)),
                heard == answeredOn.end() ? std::nullopt
                                          : std::optional<std::size_t>(heard->second));

    const std::uint64_t generation = ++operationGeneration;
    operationPending = true;
    continuousDiscovery = false;
    listener = nullptr;
    operationTimer->expires_after(std::chrono::milliseconds(setIpTimeoutMs));
    operationTimer->async_wait([this, generation](const boost::system::error_code& error) {
        onOperationTimeout(error, generation);
    });

    const int result = waitForOperation(lock, generation, setIpTimeoutMs);
    if (result == status::NoError) {
        vantors.insert_or_assign(std::move(serial), std::move(newAddress));
    }
    return result;
}

VantorInterfaces VantorManagerPrivate::GetVantorInterfaces()
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    VantorInterfaces heard;
    if (linkInterfaces.empty()) {
        return heard;
    }
    for (const auto& [serial, link] : answeredOn) {
        if (vantors.count(serial) != 0) {
            heard.emplace(serial, linkInterfaces.at(link));
        }
    }
    return heard;
}

bool VantorManagerPrivate::isValidAddress(const std::string& text)
{
    return isDottedIPv4(text);
}

void VantorManagerPrivate::beginOperationForTest()
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    ++operationGeneration;
    operationPending = true;
    continuousDiscovery = false;
    listener = nullptr;
}

bool VantorManagerPrivate::operationStateForTest(int& status)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    status = operationStatus;
    return operationPending;
}

void VantorManagerPrivate::handleMessage(LinkMessage message)
{
    handleLinkMessage(std::move(message), 0);
}

void VantorManagerPrivate::handleLinkMessage(LinkMessage message, std::size_t link)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    if (message.header == queryAnswerHeader) {
        // Recorded whether or not a discovery is pending; a later answer replaces the address,
        // and the interface it came through.
        answeredOn.insert_or_assign(message.payload, link);
        vantors.insert_or_assign(std::move(message.payload), std::move(message.senderAddress));
        return;
    }
    if (message.header.compare(2, setIpCode.size(), setIpCode) != 0 || !operationPending) {
        return;
    }
    // Any deciding SIPC answer ends whatever operation is pending, a discovery included.
    switch (message.header[1]) {
    case 'E':
        endOperation(message.payload.empty() ? 0 : static_cast<unsigned char>(message.payload[0]));
        break;
    case 'R':
        endOperation(status::NoError);
        break;
    default:
        break; // an acknowledgement decides nothing: the wait goes on
    }
}

void VantorManagerPrivate::onRequeryTick(const boost::system::error_code& error,
                                         std::uint64_t generation)
{
    {
        const std::lock_guard<std::mutex> lock(stateMutex);
        if (error || !isCurrent(generation)) {
            return;
        }
    }
    if (beforeRepeatForTest) {
        beforeRepeatForTest();
    }
    // Sent without the lock, so that a caller is not turned away as busy meanwhile.
    try {
        sendOnLinks(queryRequest);
    } catch (const std::exception& e) {
        // One lost query is not the end of the discovery: the next tick tries again.
        std::cerr << "VantorManager: cannot repeat the query: " << e.what() << std::endl;
    }
    const std::lock_guard<std::mutex> lock(stateMutex);
    // The discovery may have ended, and another begun, while the lock was free.
    if (!isCurrent(generation)) {
        return;
    }
    if (continuousDiscovery) {
        notifyListener();
    }
    armRequery(generation);
}

void VantorManagerPrivate::onOperationTimeout(const boost::system::error_code& error,
                                              std::uint64_t generation)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    if (error || !isCurrent(generation)) {
        return;
    }
    // The listener gets the final map; endOperation forgets it afterwards.
    notifyListener();
    endOperation(status::Timeout);
}

int VantorManagerPrivate::waitForOperation(Lock& lock, std::uint64_t generation,
                                           unsigned int timeoutMs)
{
    if (!isCurrent(generation)) {
        return operationStatus;
    }
    if (continuousDiscovery) {
        return status::Busy; // it never ends by itself
    }
    // The time-out's handler runs on the link's thread; a caller never waits for ever on it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs + lateTimerGraceMs);
    if (!operationDone.wait_until(lock, deadline, [&] { return !isCurrent(generation); })) {
        notifyListener();
        endOperation(status::Timeout);
    }
    return operationStatus;
}

bool VantorManagerPrivate::isCurrent(std::uint64_t generation) const
{
    return operationPending && generation == operationGeneration;
}

void VantorManagerPrivate::armRequery(std::uint64_t generation)
{
    // Setting the expiry cancels a wait still outstanding from an earlier discovery.
    requeryTimer->expires_after(std::chrono::milliseconds(requeryIntervalMs));
    requeryTimer->async_wait([this, generation](const boost::system::error_code& error) {
        onRequeryTick(error, generation);
    });
}

void VantorManagerPrivate::sendOnLinks(const std::string& text, std::optional<std::size_t> only)
{
    std::exception_ptr firstFailure;
    bool sent = false;
    for (std::size_t link = 0; link <= extraLinks.size(); ++link) {
        if (only && *only != link) {
            continue;
        }
        try {
            if (link == 0) {
                sendMessage(text);
            } else {
                extraLinks[link - 1]->send(text);
            }
            sent = true;
        } catch (const std::exception& e) {
            // One interface going down must not silence the others.
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
            if (!extraLinks.empty()) {
                std::cerr << "VantorManager: cannot send through " << linkInterfaces.at(link).text()
                          << ": " << e.what() << std::endl;
            }
        }
    }
    if (!sent && firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}

void VantorManagerPrivate::endOperation(int status)
{
    operationStatus = status;
    operationPending = false;
    continuousDiscovery = false;
    listener = nullptr;
    operationTimer->cancel();
    requeryTimer->cancel();
    operationDone.notify_all();
}

void VantorManagerPrivate::notifyListener()
{
    if (listener == nullptr) {
        return;
    }
    try {
        listener->vantorsFound(vantors);
    } catch (const std::exception& e) {
        // The owner's fault must not stop the discovery's timers.
        std::cerr << "VantorManager: discovery listener failed: " << e.what() << std::endl;
    }
}

} // namespace halvik
