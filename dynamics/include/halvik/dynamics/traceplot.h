#pragma once

#include <halvik/dynamics/trace.h>

#include <QtCore/QSize>
#include <QtCore/QString>

class QPainter;

namespace halvik::dynamics {

/// What a trace is of, as its targets tell: the axis whose target moves, from where to where,
/// and whether it is a step (one change of target, at time 0) or a ramp.
struct TraceShape
{
    Axis axis = Axis::Azimuth;
    bool step = true;
    double from = 0.0;
    double to = 0.0;
    /// A ramp's rate in degrees per second, from its targets.
    double rate = 0.0;
};

TraceShape traceShape(const Trace& trace);

/// The picture of a step or tracking trace: the test axis's position and target against time,
/// for a step the tolerance band around the target and the settling time marked, and the
/// figures beside the chart. Beyond a few thousand readings it draws, per pixel column, the
/// first, last, lowest and highest reading there, so a long trace draws in the time it takes to
/// read it and keeps its extremes. Painting needs a QGuiApplication, no display.
class TracePlot
{
public:
    TracePlot(Trace trace, double tolerance, QString title);

    /// Leaves the figures out of the picture, for a window that shows them beside it.
    void setFiguresShown(bool shown) { figuresShown = shown; }

    void paint(QPainter& painter, QSize size) const;
    bool savePng(const QString& fileName, QSize size, QString* errorText = nullptr) const;
    bool saveSvg(const QString& fileName, QSize size, QString* errorText = nullptr) const;

private:
    Trace trace;
    TraceShape shape;
    double tolerance;
    QString title;
    bool figuresShown = true;
};

} // namespace halvik::dynamics
