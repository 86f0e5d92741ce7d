#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>
#include <functional>
#include <memory>

namespace halvik::quorvel {

class LinkGate;

/// The live view's readings, made on a thread of their own so that a device that does not
/// answer holds no window in its time-outs. Lives on that thread; read() is queued to it.
class LiveReader : public QObject
{
    Q_OBJECT

public:
    /// One GetApertureAngles; returns its status.
    using Read = std::function<int(double& azimuth, double& elevation)>;

    /// Reads through the gate, so that the window's own operations go first.
    LiveReader(Read read, std::shared_ptr<LinkGate> gate);

    /// Readings made so far, counted as they start; read from any thread.
    int made() const { return count.load(); }

    /// Makes one reading, unless the gate is held, and answers with finished(). On the reader's
    /// thread.
    void read(int generation);

signals:
    /// A reading ended: made or not (the gate was held), its status, the angles (status 0) and,
    /// for an exception of the link, its text.
    void finished(int generation, bool made, int status, double azimuth, double elevation,
                  const QString& problem);

private:
    Read readAngles;
    std::shared_ptr<LinkGate> gate;
    std::atomic<int> count{0};
};

} // namespace halvik::quorvel
