#include "liveplotwidget.h"

#include <halvik/paths/pathdata.h>
#include <halvik/quorvel/livetrack.h>
#include <halvik/results/plotsupport.h>

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>

namespace halvik::quorvel {

using plot::Frame;
using plot::inkColor;
using plot::LegendItem;
using plot::Marker;
using plot::PlotAxis;

namespace {

/// The elevation the sky plot shows, the pointing form's range.
constexpr double lowestDeg = -35.0;
constexpr double highestDeg = 35.0;
constexpr double pi = 3.14159265358979323846;

const QColor targetColor(200, 40, 40);
const QColor readBackColor(0, 70, 200);
const QColor trackColor(70, 130, 180);
const QColor errorColor(30, 90, 160);
const QColor bandColor(60, 170, 80, 50);
const QColor toleranceColor(40, 130, 60);
const QColor ringTextColor(110, 110, 110);

/// Where a direction lies on the sky plot: the highest elevation at the centre, the lowest on
/// the rim.
QPointF skyPoint(const QRectF& area, double azimuth, double elevation)
{
    const double radius = std::min(area.width(), area.height()) / 2.0;
    const double span = highestDeg - lowestDeg;
    const double r = radius * std::clamp((highestDeg - elevation) / span, 0.0, 1.0);
    const double a = azimuth * pi / 180.0;
    return area.center() + QPointF(r * std::sin(a), -r * std::cos(a));
}

QString degrees(double value)
{
    return paths::formatNumber(value) + QChar(0x00B0);
}

} // namespace

LivePlotWidget::LivePlotWidget(const LiveTrack& trackIn, QWidget* parent)
    : QWidget(parent)
    , track(trackIn)
{
    setMinimumSize(480, 260);
}

void LivePlotWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // White like every other picture of the tool set, whose helpers draw in their own colours.
    painter.fillRect(rect(), Qt::white);
    painter.setPen(inkColor);
    const double line = QFontMetricsF(painter.font(), painter.device()).height();
    const QRectF all = QRectF(rect()).adjusted(line * 0.5, line * 0.3, -line * 0.5, -line * 0.3);

    // Left: the legend over the sky plot, with room round the circle for the azimuths.
    const double side = std::min(all.height() - line * 1.5, all.width() / 2.0);
    plot::drawLegend(
        painter,
        {{Marker::Line, targetColor, tr("Target")},
         {Marker::Dot, track.current() ? readBackColor : staleColor(), tr("Read-back")},
         {Marker::Line, trackColor, tr("Last %1 s").arg(LiveTrack::trackWindowS)}},
        all.left() + side, all.top() + line * 0.6);
    const QRectF sky(all.left(), all.top() + line * 1.5, side, side);
    drawSky(painter, sky.adjusted(line * 2.0, line * 1.2, -line * 2.0, -line * 1.2));

    // Right: a strip per axis, each a title line, its frame and its time ticks; the time's title
    // under the lower one only.
    const double left = all.left() + side + line * 5.5;
    const QRectF strips(left, all.top(), all.right() - left, all.height());
    const double titles = line * 1.4;
    const double ticks = line * 1.5;
    const double frames = (strips.height() - 2 * titles - 2 * ticks - line * 1.3) / 2.0;
    double top = strips.top();
    for (int axis = 0; axis < 2; ++axis) {
        drawErrors(painter, QRectF(strips.left(), top + titles, strips.width(), frames), axis,
                   axis == 1);
        top += titles + frames + ticks;
    }
}

void LivePlotWidget::drawSky(QPainter& painter, const QRectF& area) const
{
    painter.save();
    const QPointF centre = area.center();
    painter.setPen(QPen(plot::gridColor, 1.0));
    painter.setBrush(Qt::NoBrush);
    for (int azimuth = 0; azimuth < 360; azimuth += 45) {
        painter.drawLine(centre, skyPoint(area, azimuth, lowestDeg));
    }
    const double rings[] = {lowestDeg, -15.0, 0.0, 15.0};
    for (const double elevation : rings) {
        const double r = QLineF(centre, skyPoint(area, 0.0, elevation)).length();
        painter.setPen(QPen(elevation == lowestDeg ? inkColor : plot::gridColor,
                            elevation == lowestDeg ? 1.2 : 1.0));
        painter.drawEllipse(centre, r, r);
    }
    // The rings' elevations, along the spoke half-way between 0 and 45 where no azimuth label
    // and little track is in the way.
    QFont small = painter.font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    painter.setFont(small);
    const double smallLine = QFontMetricsF(small, painter.device()).height();
    painter.setPen(ringTextColor);
    for (const double elevation : {lowestDeg, -15.0, 0.0, 15.0, highestDeg}) {
        const QPointF at = skyPoint(area, 22.5, elevation);
        painter.drawText(QRectF(at.x() + 2, at.y(), smallLine * 4, smallLine),
                         Qt::AlignLeft | Qt::AlignTop, degrees(elevation));
    }
    painter.setFont(font());
    painter.setPen(inkColor);
    const double line = QFontMetricsF(painter.font(), painter.device()).height();
    for (int azimuth = 0; azimuth < 360; azimuth += 90) {
        const QPointF at = skyPoint(area, azimuth, lowestDeg);
        const QPointF out = at + (at - centre) / std::max(1.0, QLineF(centre, at).length()) *
                                     (azimuth % 180 == 0 ? line * 0.6 : line * 1.2);
        painter.drawText(QRectF(out.x() - line * 2, out.y() - line / 2, line * 4, line),
                         Qt::AlignCenter, degrees(azimuth));
    }

    // The read-backs of the last trackWindowS seconds, as one line.
    QPainterPath path;
    bool first = true;
    for (const LivePoint& point : track.points()) {
        if (point.seconds < track.latestSeconds() - LiveTrack::trackWindowS) {
            continue;
        }
        const QPointF at = skyPoint(area, point.readBack.azimuth, point.readBack.elevation);
        if (first) {
            path.moveTo(at);
            first = false;
        } else {
            path.lineTo(at);
        }
    }
    painter.setPen(QPen(trackColor, 1.5));
    painter.drawPath(path);
    if (const auto target = track.target()) {
        const QPointF at = skyPoint(area, target->azimuth, target->elevation);
        painter.setPen(QPen(targetColor, 2));
        painter.drawLine(at + QPointF(-7, 0), at + QPointF(7, 0));
        painter.drawLine(at + QPointF(0, -7), at + QPointF(0, 7));
    }
    if (const auto readBack = track.lastReadBack()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(track.current() ? readBackColor : staleColor());
        painter.drawEllipse(skyPoint(area, readBack->azimuth, readBack->elevation), 4.5, 4.5);
    }
    painter.restore();
}

void LivePlotWidget::drawErrors(QPainter& painter, const QRectF& area, int axis,
                                bool timeTitle) const
{
    const double tolerance = track.tolerance();
    // The scale fits the largest error of the minute, at least twice the band and at most
    // maxBands times it: the settling against the band stays readable after a long move, whose
    // larger errors are drawn at the edge.
    constexpr double maxBands = 20.0;
    double extent = 2.0 * tolerance;
    for (const LivePoint& point : track.points()) {
        if (point.error) {
            const double e = axis == 0 ? point.error->azimuth : point.error->elevation;
            extent = std::max(extent, std::abs(e));
        }
    }
    extent = std::min(extent, maxBands * tolerance);
    const PlotAxis errors = plot::niceAxis(-extent, extent, 4);
    const Frame f{area, PlotAxis{-LiveTrack::errorWindowS, 0.0, 10.0}, errors};
    const double now = track.latestSeconds();
    const double line = QFontMetricsF(painter.font(), painter.device()).height();

    painter.save();
    painter.setPen(inkColor);
    painter.drawText(
        QRectF(area.left(), area.top() - line * 1.35, area.width(), line * 1.3),
        Qt::AlignLeft | Qt::AlignVCenter,
        tr("%1 error (read-back - target)").arg(axis == 0 ? tr("Azimuth") : tr("Elevation")));
    plot::drawAxes(painter, f, f.x.ticks(), timeTitle ? tr("Time (s)") : QString(),
                   tr("Error (deg)"));

    // Everything in the frame stays in it: an error beyond the scale is drawn on its edge.
    painter.setClipRect(area);
    const QPointF bandTop = f.map(f.x.lo, tolerance);
    const QPointF bandBottom = f.map(f.x.hi, -tolerance);
    painter.fillRect(QRectF(bandTop, bandBottom), bandColor);
    painter.setPen(QPen(toleranceColor, 1.0, Qt::DashLine));
    painter.drawLine(QPointF(area.left(), bandTop.y()), QPointF(area.right(), bandTop.y()));
    painter.drawLine(QPointF(area.left(), bandBottom.y()), QPointF(area.right(), bandBottom.y()));
    painter.setPen(toleranceColor);
    painter.drawText(
        QRectF(area.left() + line * 0.3, bandTop.y() - line * 1.05, area.width() * 0.6, line),
        Qt::AlignLeft | Qt::AlignBottom, tr("tolerance +%1").arg(degrees(tolerance)));
    painter.drawText(
        QRectF(area.left() + line * 0.3, bandBottom.y() + line * 0.05, area.width() * 0.6, line),
        Qt::AlignLeft | Qt::AlignTop, tr("tolerance -%1").arg(degrees(tolerance)));

    QPainterPath path;
    bool first = true;
    for (const LivePoint& point : track.points()) {
        if (!point.error) {
            first = true;
            continue;
        }
        const double e = axis == 0 ? point.error->azimuth : point.error->elevation;
        const QPointF at = f.map(point.seconds - now, std::clamp(e, f.y.lo, f.y.hi));
        if (first) {
            path.moveTo(at);
            first = false;
        } else {
            path.lineTo(at);
        }
    }
    painter.setPen(QPen(errorColor, 1.5));
    painter.drawPath(path);
    painter.restore();
}

} // namespace halvik::quorvel
