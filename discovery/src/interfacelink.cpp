/*
 * Binds a broadcast link to one local address, any free port, and hands each received message to
 * the owner's receiver on the link's receive thread.
 */
#include "interfacelink.h"

#include <utility>

namespace halvik {

InterfaceLink::InterfaceLink(const std::string& remoteAddress, std::uint16_t port,
                             const std::string& localAddress, Receiver receiverIn)
    : VantorBase(remoteAddress, port, localAddress, 0)
    , receiver(std::move(receiverIn))
{
    // Started last, once receiver is set, so no datagram reaches handleMessage early.
    start();
}

InterfaceLink::~InterfaceLink()
{
    // Stops receiving before receiver is destroyed.
    shutdown();
}

void InterfaceLink::send(const std::string& text)
{
    sendMessage(text);
}

void InterfaceLink::handleMessage(LinkMessage message)
{
    receiver(std::move(message));
}

} // namespace halvik
