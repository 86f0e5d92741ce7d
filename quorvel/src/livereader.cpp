#include "livereader.h"

#include <halvik/quorvel/linkgate.h>
#include <halvik/statuscode.h>

#include <exception>

namespace halvik::quorvel {

LiveReader::LiveReader(Read read, std::shared_ptr<LinkGate> gateIn)
    : readAngles(std::move(read))
    , gate(std::move(gateIn))
{}

void LiveReader::read(int generation)
{
    double azimuth = 0.0;
    double elevation = 0.0;
    QString problem;
    int result = status::NoError;
    const bool made = gate->tryRead([&] {
        // Counted before the transaction, while the window still waits for it to end.
        ++count;
        try {
            result = readAngles(azimuth, elevation);
        } catch (const std::exception& e) {
            // Nothing may leave the thread's event loop; the view shows the text instead.
            result = status::OtherError;
            problem = QString::fromLocal8Bit(e.what());
        }
    });
    emit finished(generation, made, result, azimuth, elevation, problem);
}

} // namespace halvik::quorvel
