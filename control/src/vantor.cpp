/*
 * Forwards each public Vantor call unchanged to the VantorPrivate held in d. The one-address
 * constructor delegates with port 4365, and StatusText needs no instance.
 */
#include "vantorprivate.h"

#include <halvik/statuscode.h>
#include <halvik/vantor.h>

namespace halvik {

namespace {
constexpr unsigned short devicePort = 4365;
}

Vantor::Vantor(const std::string& address)
    : Vantor(address, devicePort)
{}

Vantor::Vantor(const std::string& address, unsigned short port)
    : d(std::make_unique<VantorPrivate>(address, port))
{}

// Defined here, where VantorPrivate is a complete type, because unique_ptr must see the whole type
// to delete it.
Vantor::~Vantor() = default;

int Vantor::Home()
{
    return d->Home();
}

int Vantor::SetApertureAngles(double azimuth, double elevation, double speed)
{
    return d->SetApertureAngles(azimuth, elevation, speed);
}

int Vantor::SetApertureAngles(double azimuth, double elevation, double speed, unsigned timeoutMs)
{
    return d->SetApertureAngles(azimuth, elevation, speed, timeoutMs);
}

int Vantor::TrackApertureAngles(double azimuth, double elevation, double speed)
{
    return d->TrackApertureAngles(azimuth, elevation, speed);
}

int Vantor::SetAcceleration(double acceleration)
{
    return d->SetAcceleration(acceleration);
}

int Vantor::GetApertureAngles(double& azimuth, double& elevation)
{
    return d->GetApertureAngles(azimuth, elevation);
}

void Vantor::Cancel()
{
    d->Cancel();
}

std::string Vantor::StatusText(int status)
{
    return statusCodeText(status);
}

} // namespace halvik
