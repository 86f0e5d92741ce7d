/*
 * Turns a list of interface addresses into the links that discovery broadcasts on.
 * broadcastInterfaces keeps each address that is up, can broadcast and is not loopback or
 * point-to-point, with a prefix of 1 to 30, keeping one per subnet per interface name. It also
 * works out each kept address's subnet broadcast. Addresses are handled as 32-bit numbers parsed
 * by ipv4 and compared under mask.
 */
#include <halvik/dottedaddress.h>
#include <halvik/networkinterfaces.h>

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace halvik {

namespace {

// Empty for any text isDottedIPv4 rejects, so make_address_v4 only sees checked text; the number
// is in host order, first octet in the top byte.
std::optional<std::uint32_t> ipv4(const std::string& text)
{
    if (!isDottedIPv4(text)) {
        return std::nullopt;
    }
    return boost::asio::ip::make_address_v4(text).to_uint();
}

std::uint32_t mask(int prefixLength)
{
    // Prefix 24 gives 0xFFFFFF00; a prefix of 0 or less gives 0 rather than shifting by 32, which
    // C++ leaves undefined.
    return prefixLength <= 0 ? 0u : ~std::uint32_t{0} << (32 - prefixLength);
}

} // namespace

std::vector<std::string> BroadcastInterface::targets() const
{
    const auto own = ipv4(address);
    // An address in 127.x.x.x gets only its subnet broadcast; any other lists the limited
    // broadcast first, which callers try before the subnet's.
    if (own && (*own >> 24) == 127) {
        return {broadcast};
    }
    return {"255.255.255.255", broadcast};
}

bool BroadcastInterface::contains(const std::string& text) const
{
    const auto own = ipv4(address);
    const auto other = ipv4(text);
    return own && other && ((*own ^ *other) & mask(prefixLength)) == 0;
}

std::string BroadcastInterface::text() const
{
    return name + " " + address + "/" + std::to_string(prefixLength);
}

bool operator==(const BroadcastInterface& a, const BroadcastInterface& b)
{
    return a.name == b.name && a.address == b.address && a.prefixLength == b.prefixLength &&
           a.broadcast == b.broadcast;
}

bool operator!=(const BroadcastInterface& a, const BroadcastInterface& b)
{
    return !(a == b);
}

std::vector<BroadcastInterface> broadcastInterfaces(const std::vector<InterfaceAddress>& addresses)
{
    std::vector<BroadcastInterface> links;
    for (const InterfaceAddress& a : addresses) {
        const auto address = ipv4(a.address);
        if (!a.up || a.loopback || a.pointToPoint || !a.canBroadcast || !address ||
            a.prefixLength < 1 || a.prefixLength > 30) {
            continue;
        }
        // A second address of the same subnet on the same interface reaches the same devices:
        // a link of its own would only ask them twice.
        const bool listed = std::any_of(links.begin(), links.end(), [&](const auto& link) {
            return link.name == a.name && link.prefixLength == a.prefixLength &&
                   link.contains(a.address);
        });
        if (listed) {
            continue;
        }
        const std::uint32_t broadcast = *address | ~mask(a.prefixLength);
        links.push_back(BroadcastInterface{a.name, a.address, a.prefixLength,
                                           boost::asio::ip::address_v4(broadcast).to_string()});
    }
    return links;
}

} // namespace halvik
