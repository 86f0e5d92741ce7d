#include "liveplotwidget.h"

#include <halvik/paths/pathdata.h>
#include <halvik/quorvel/livetrack.h>

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>

namespace halvik::quorvel {

namespace {

/// The elevation the sky plot shows, the pointing form's range.
constexpr double lowestDeg = -35.0;
constexpr double highestDeg = 35.0;
constexpr double pi = 3.14159265358979323846;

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

} // namespace

LivePlotWidget::LivePlotWidget(const LiveTrack& trackIn, QWidget* parent)
    : QWidget(parent)
    , track(trackIn)
{
    setMinimumSize(480, 240);
}

void LivePlotWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette().base());
    const QRectF all = QRectF(rect()).adjusted(8, 8, -8, -8);
    const double side = std::min(all.height(), all.width() / 2.0);
    // Room around the circle for the azimuth labels.
    drawSky(painter, QRectF(all.left(), all.top(), side, side).adjusted(24, 16, -24, -16));
    const QRectF strips(all.left() + side + 16, all.top(), all.width() - side - 16, all.height());
    const double h = (strips.height() - 8) / 2.0;
    drawErrors(painter, QRectF(strips.left(), strips.top(), strips.width(), h), 0);
    drawErrors(painter, QRectF(strips.left(), strips.top() + h + 8, strips.width(), h), 1);
}

void LivePlotWidget::drawSky(QPainter& painter, const QRectF& area) const
{
    const QColor text = palette().color(QPalette::Text);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.setBrush(Qt::NoBrush);
    for (double elevation : {lowestDeg, -15.0, 0.0, 15.0}) {
        const double r = QLineF(area.center(), skyPoint(area, 0.0, elevation)).length();
        painter.drawEllipse(area.center(), r, r);
    }
    for (int azimuth = 0; azimuth < 360; azimuth += 45) {
        painter.drawLine(area.center(), skyPoint(area, azimuth, lowestDeg));
    }
    painter.setPen(text);
    for (int azimuth = 0; azimuth < 360; azimuth += 90) {
        const QPointF at = skyPoint(area, azimuth, lowestDeg);
        painter.drawText(QRectF(at.x() - 20, at.y() - (azimuth == 180 ? 16 : 0), 40, 16),
                         Qt::AlignCenter, QString::number(azimuth));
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
    painter.setPen(QPen(QColor(70, 130, 180), 1.5));
    painter.drawPath(path);
    if (const auto target = track.target()) {
        const QPointF at = skyPoint(area, target->azimuth, target->elevation);
        painter.setPen(QPen(QColor(200, 40, 40), 2));
        painter.drawLine(at + QPointF(-7, 0), at + QPointF(7, 0));
        painter.drawLine(at + QPointF(0, -7), at + QPointF(0, 7));
    }
    if (const auto readBack = track.lastReadBack()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(track.current() ? QColor(30, 90, 160) : staleColor());
        painter.drawEllipse(skyPoint(area, readBack->azimuth, readBack->elevation), 4, 4);
    }
}

void LivePlotWidget::drawErrors(QPainter& painter, const QRectF& area, int axis) const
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
    const double now = track.latestSeconds();
    const auto x = [&](double seconds) {
        return area.left() + area.width() * (1.0 - (now - seconds) / LiveTrack::errorWindowS);
    };
    const auto y = [&](double error) {
        return area.center().y() - area.height() / 2.0 * std::clamp(error / extent, -1.0, 1.0);
    };
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.setBrush(QColor(60, 170, 80, 50));
    painter.drawRect(
        QRectF(QPointF(area.left(), y(tolerance)), QPointF(area.right(), y(-tolerance))));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(area.adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignTop,
                     tr("%1 error (deg), last %2 s; band +/-%3")
                         .arg(axis == 0 ? tr("Azimuth") : tr("Elevation"))
                         .arg(LiveTrack::errorWindowS)
                         .arg(paths::formatNumber(tolerance)));
    painter.drawText(area.adjusted(4, 2, -4, -2), Qt::AlignRight | Qt::AlignTop,
                     QStringLiteral("+") + paths::formatNumber(extent));
    painter.drawText(area.adjusted(4, 2, -4, -2), Qt::AlignRight | Qt::AlignBottom,
                     QStringLiteral("-") + paths::formatNumber(extent));
    painter.drawText(area.adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignBottom,
                     tr("-%1 s").arg(LiveTrack::errorWindowS));

    QPainterPath path;
    bool first = true;
    for (const LivePoint& point : track.points()) {
        if (!point.error) {
            first = true;
            continue;
        }
        const QPointF at(x(point.seconds),
                         y(axis == 0 ? point.error->azimuth : point.error->elevation));
        if (first) {
            path.moveTo(at);
            first = false;
        } else {
            path.lineTo(at);
        }
    }
    painter.save();
    painter.setClipRect(area);
    painter.setPen(QPen(QColor(30, 90, 160), 1.5));
    painter.drawPath(path);
    painter.restore();
}

} // namespace halvik::quorvel
