/*
 * A facade whose every call forwards to the VantorManagerPrivate held in d, which does the
 * discovery and IP changes.
 */
#include "vantormanagerprivate.h"

#include <halvik/vantormanager.h>

#include <utility>

namespace halvik {

// Uses the system's broadcast-capable interfaces on port 4365; create throws when none of them can
// open a link.
VantorManager::VantorManager()
    : VantorManager(broadcastInterfaces(systemInterfaceAddresses()), 4365)
{}

VantorManager::VantorManager(const std::vector<BroadcastInterface>& interfaces, unsigned short port)
    : d(VantorManagerPrivate::create(interfaces, port))
{}

VantorManager::VantorManager(const std::string& broadcastAddress, unsigned short port)
    : d(std::make_unique<VantorManagerPrivate>(broadcastAddress, port))
{}

// Defaulted here, where VantorManagerPrivate is complete, since the unique_ptr must see the full
// type to delete it.
VantorManager::~VantorManager() = default;

int VantorManager::FindVantors(unsigned int timeoutMs, bool blocking, DiscoveryListener* listener)
{
    return d->FindVantors(timeoutMs, blocking, listener);
}

void VantorManager::ClearVantors()
{
    d->ClearVantors();
}

VantorMap VantorManager::GetVantors()
{
    return d->GetVantors();
}

int VantorManager::SetVantorIP(std::string serial, std::string newAddress)
{
    return d->SetVantorIP(std::move(serial), std::move(newAddress));
}

VantorInterfaces VantorManager::GetVantorInterfaces()
{
    return d->GetVantorInterfaces();
}

std::vector<BroadcastInterface> VantorManager::Interfaces() const
{
    return d->Interfaces();
}

} // namespace halvik
