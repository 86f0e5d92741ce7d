/*
 * Draws a pointing-test trace as position and target angle against time. traceShape decides from
 * the targets alone whether the trace is a step, whose target only takes its first and last
 * values, or a ramp with a rate, and paint then adds the tolerance band, settling marker and step
 * figures, or the tracking figures, in a panel to the right. Positions are unwrapped into one
 * continuous angle, and both lines are decimated per pixel column; savePng and saveSvg draw
 * through paint.
 */
#include <halvik/dynamics/stepfigures.h>
#include <halvik/dynamics/traceplot.h>
#include <halvik/dynamics/trackfigures.h>
#include <halvik/results/plotsupport.h>

#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPolygonF>

#include <algorithm>
#include <cmath>
#include <optional>

namespace halvik::dynamics {

using namespace halvik::plot;

namespace {

const QColor positionColor(255, 127, 14);
const QColor targetColor(31, 119, 180);
const QColor bandColor(44, 160, 44, 50);
const QColor settledColor(44, 160, 44);

/// The line through the points, at most four points per pixel column of the frame: the first,
/// lowest, highest and last value that lands there.
QPolygonF decimated(const Frame& f, const std::vector<double>& t, const std::vector<double>& v)
{
    QPolygonF line;
    int column = -1;
    double first = 0.0;
    double low = 0.0;
    double high = 0.0;
    double last = 0.0;
    double x = 0.0;
    const auto flush = [&] {
        if (column < 0) {
            return;
        }
        // All four points share the x of the column's first reading, so the column becomes a
        // vertical stroke through first, low, high and last; y is mapped at time 0 because only
        // the vertical mapping matters.
        for (const double y : {first, low, high, last}) {
            line << QPointF(x, f.map(0.0, y).y());
        }
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
        const QPointF at = f.map(t[i], v[i]);
        // Readings with the same floor of mapped x merge into one column; an empty input gives an
        // empty polygon, since flush does nothing while column is -1.
        const int c = static_cast<int>(std::floor(at.x()));
        if (c != column) {
            flush();
            column = c;
            x = at.x();
            first = low = high = v[i];
        }
        low = std::min(low, v[i]);
        high = std::max(high, v[i]);
        last = v[i];
    }
    flush();
    return line;
}

} // namespace

TraceShape traceShape(const Trace& trace)
{
    TraceShape shape;
    if (trace.empty()) {
        return shape;
    }
    const TraceSample& first = trace.front();
    const TraceSample& last = trace.back();
    // Elevation only when the azimuth target stayed put while the elevation target changed; any
    // other trace, including one where both or neither changed, is taken as azimuth.
    shape.axis =
        first.targetAzimuth == last.targetAzimuth && first.targetElevation != last.targetElevation
            ? Axis::Elevation
            : Axis::Azimuth;
    shape.from = first.target(shape.axis);
    shape.to = last.target(shape.axis);
    // A step's target holds two values, the start and then the end; a ramp's moves on.
    const TraceSample* rampStart = nullptr;
    const TraceSample* rampEnd = nullptr;
    for (const TraceSample& s : trace) {
        const double target = s.target(shape.axis);
        if (target != shape.from && target != shape.to) {
            shape.step = false;
        }
        if (target != shape.to) {
            rampEnd = &s;
        }
        if (!rampStart && s.timeMs >= 0.0) {
            rampStart = &s;
        }
    }
    // rampEnd is set whenever the trace is not a step, since some target then differs from to.
    // Example: a target moving 10 to 20 deg between 0 and 5000 ms gives 10 / 5000 × 1000 = 2
    // deg/s.
    if (!shape.step && rampStart && rampEnd->timeMs > rampStart->timeMs) {
        shape.rate = std::fabs(rampEnd->target(shape.axis) - rampStart->target(shape.axis)) /
                     (rampEnd->timeMs - rampStart->timeMs) * 1000.0;
    }
    return shape;
}

TracePlot::TracePlot(Trace trace_, double tolerance_, QString title_)
    : trace(std::move(trace_))
    , shape(traceShape(trace))
    , tolerance(tolerance_)
    , title(std::move(title_))
{}

void TracePlot::paint(QPainter& p, QSize size) const
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    QFont font = p.font();
    // A 1100 px smaller side gives 20 px text; below 605 px it stays at 11 px.
    font.setPixelSize(std::max(11, std::min(size.width(), size.height()) / 55));
    p.setFont(font);
    const QFontMetricsF metrics(font, p.device());
    const double line = metrics.height();

    std::optional<StepFigures> step;
    if (shape.step) {
        // Recomputed from the whole trace on every paint, with the shape's axis and endpoints and
        // the plot's tolerance as the plan.
        step = stepFigures(trace, {shape.axis, shape.from, shape.to, tolerance});
    }
    std::vector<std::pair<std::string, std::string>> rows;
    if (figuresShown && step) {
        rows = stepFigureRows(*step);
    } else if (figuresShown && shape.rate > 0.0) {
        rows = trackFigureRows(trackFigures(trace, {shape.axis, shape.from, shape.to, shape.rate}));
    }
    double panelWidth = 0.0;
    for (const auto& [key, value] : rows) {
        panelWidth = std::max(
            panelWidth, metrics.horizontalAdvance(QString::fromStdString(key + "  " + value)));
    }

    std::vector<double> t;
    // Unwrapped from the start value, so an azimuth crossing 0/360 stays one line; the vertical
    // range covers both endpoints with their tolerance and every position, but not the targets.
    std::vector<double> position = continuousAngles(trace, shape.axis, shape.from);
    std::vector<double> target;
    t.reserve(trace.size());
    target.reserve(trace.size());
    double lo = std::min(shape.from, shape.to) - tolerance;
    double hi = std::max(shape.from, shape.to) + tolerance;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        t.push_back(trace[i].timeMs);
        target.push_back(trace[i].target(shape.axis));
        lo = std::min(lo, position[i]);
        hi = std::max(hi, position[i]);
    }
    const double pad = (hi - lo) * 0.05;
    // The time axis always includes 0, the command, and spans at least 1 ms, so an empty or
    // single-reading trace still has a range.
    const double tStart = t.empty() ? 0.0 : std::min(0.0, t.front());
    const double tEnd = t.empty() ? 1.0 : std::max(t.back(), tStart + 1.0);

    // The panel's widest row plus two line heights comes off the plot's width; without rows the
    // plot keeps the full width.
    const double panel = rows.empty() ? 0.0 : line * 2.0 + panelWidth;
    const QRectF area(line * 6.5, line * 3.6, size.width() - line * 7.5 - panel,
                      size.height() - line * 7.0);
    const Frame f{area, niceAxis(tStart, tEnd, 8), niceAxis(lo - pad, hi + pad, 8)};

    p.setPen(inkColor);
    QFont titleFont = font;
    titleFont.setBold(true);
    p.setFont(titleFont);
    p.drawText(QRectF(0, line * 0.3, size.width(), line * 1.4), Qt::AlignHCenter, title);
    p.setFont(font);
    const QString axisTitle =
        shape.axis == Axis::Azimuth ? QStringLiteral("Azimuth") : QStringLiteral("Elevation");
    drawAxes(p, f, f.x.ticks(), QStringLiteral("Time since the command (ms)"),
             axisTitle + QStringLiteral(" (deg)"));

    p.save();
    p.setClipRect(area);
    std::optional<double> settled;
    if (step) {
        // The band runs from the command to the end of the time axis; the clip keeps it inside the
        // area.
        const QPointF bandTop = f.map(0.0, shape.to + tolerance);
        const QPointF bandBottom = f.map(f.x.hi, shape.to - tolerance);
        p.fillRect(QRectF(bandTop, bandBottom), bandColor);
        settled = step->settlingTimeMs;
    }
    p.setPen(QPen(targetColor, 1.5, Qt::DashLine));
    p.drawPolyline(decimated(f, t, target));
    p.setPen(QPen(positionColor, 1.5));
    p.drawPolyline(decimated(f, t, position));
    if (settled) {
        const double x = f.map(*settled, 0.0).x();
        p.setPen(QPen(settledColor, 1.5));
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        p.drawText(QRectF(x + line * 0.3, area.top() + line * 0.2, line * 12, line), Qt::AlignLeft,
                   QStringLiteral("settled %1 ms").arg(*settled, 0, 'f', 1));
    }
    if (trace.empty()) {
        p.setPen(inkColor);
        p.drawText(area, Qt::AlignCenter, QStringLiteral("No readings"));
    }
    p.restore();

    std::vector<LegendItem> legend{{Marker::Line, positionColor, QStringLiteral("Position")},
                                   {Marker::Dashes, targetColor, QStringLiteral("Target")}};
    if (shape.step) {
        legend.push_back(
            {Marker::Bar, bandColor, QStringLiteral("Tolerance ±%1°").arg(tolerance, 0, 'g', 4)});
    }
    p.setPen(inkColor);
    drawLegend(p, legend, area.right(), line * 2.5);

    // Key and value go into the same rectangle, left and right aligned, so values line up at the
    // panel's right edge.
    double y = area.top();
    for (const auto& [key, value] : rows) {
        p.drawText(QRectF(area.right() + line, y, panelWidth + line, line), Qt::AlignLeft,
                   QString::fromStdString(key));
        p.drawText(QRectF(area.right() + line, y, panelWidth + line, line), Qt::AlignRight,
                   QString::fromStdString(value));
        y += line * 1.2;
    }
    p.restore();
}

bool TracePlot::savePng(const QString& fileName, QSize size, QString* errorText) const
{
    // PNG and SVG both draw through paint, so they show the same drawing.
    return plot::savePng([this](QPainter& p, QSize s) { paint(p, s); }, fileName, size, errorText);
}

bool TracePlot::saveSvg(const QString& fileName, QSize size, QString* errorText) const
{
    return plot::saveSvg([this](QPainter& p, QSize s) { paint(p, s); }, fileName, size, title,
                         QStringLiteral("Position and target of a pointing test against time"),
                         errorText);
}

} // namespace halvik::dynamics
