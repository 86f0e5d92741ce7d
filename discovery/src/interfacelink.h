#pragma once

#include <halvik/vantorbase.h>

#include <functional>
#include <string>

namespace halvik {

/// A further broadcast link of a discovery client: bound to one interface's address, it hands
/// what it receives to its owner, on its own receive thread.
class InterfaceLink final : public VantorBase
{
public:
    using Receiver = std::function<void(LinkMessage)>;

    /// Opens the link from localAddress to remoteAddress:port and starts receiving; throws as
    /// VantorBase does.
    InterfaceLink(const std::string& remoteAddress, std::uint16_t port,
                  const std::string& localAddress, Receiver receiver);
    ~InterfaceLink() override;

    /// Sends text as one datagram; throws system_error "send_to".
    void send(const std::string& text);

protected:
    void handleMessage(LinkMessage message) override;

private:
    Receiver receiver;
};

} // namespace halvik
