/*
 * Draws one figure's trend: setData stores the title, points, limits and unit and asks for a
 * repaint, and paintEvent draws everything from those members with the shared plot helpers. The y
 * range covers both the measured values and every limit, and the x range spans the first to the
 * last point's run id. Limit lines, the value line and markers are clipped to the plot area, and
 * the legend lists only the kinds of line present.
 */
#include "trendchart.h"

#include <halvik/results/plotsupport.h>

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

const QColor valueColour(30, 90, 200);
const QColor limitColour(200, 0, 0);
const QColor marginalColour(220, 150, 0);

QString number(double v)
{
    // Six significant digits keep limit labels short: 0.123456789 shows as 0.123457.
    return QString::number(v, 'g', 6);
}

} // namespace

TrendChart::TrendChart(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(360, 220);
}

void TrendChart::setData(const QString& title, const std::vector<Point>& points,
                         const halvik::station::Limits& limits, const QString& unit)
{
    heading = title;
    data = points;
    figureLimits = limits;
    unitText = unit;
    update();
}

QSize TrendChart::sizeHint() const
{
    return QSize(560, 280);
}

void TrendChart::paintEvent(QPaintEvent*)
{
    namespace plot = halvik::plot;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Light like the other plots, whatever the palette: their colours are chosen on white.
    painter.fillRect(rect(), Qt::white);
    painter.setPen(plot::inkColor);
    const QFontMetricsF fm(painter.font(), painter.device());
    const double line = fm.height();
    painter.drawText(QRectF(0, 2, width(), line * 1.2), Qt::AlignHCenter, heading);

    std::vector<double> values;
    double first = 0.0;
    double last = 0.0;
    for (const Point& p : data) {
        if (p.value) {
            values.push_back(*p.value);
        }
    }
    // The x range comes from the first and last points, measured or not, relying on points being
    // ordered oldest first.
    if (!data.empty()) {
        first = static_cast<double>(data.front().runId);
        last = static_cast<double>(data.back().runId);
    }
    std::vector<std::pair<double, QString>> limitLines;
    // Limits join the values, so the y axis reaches every limit line even when all values lie well
    // inside them.
    const auto addLimit = [&](const std::optional<double>& v, const QString& name) {
        if (v) {
            values.push_back(*v);
            limitLines.emplace_back(*v, name);
        }
    };
    addLimit(figureLimits.min, tr("min"));
    addLimit(figureLimits.max, tr("max"));
    addLimit(figureLimits.marginalMin, tr("marginal min"));
    addLimit(figureLimits.marginalMax, tr("marginal max"));

    plot::Frame frame;
    // Room for tick labels and the titles on the left and below, the legend above.
    frame.area = QRectF(rect()).adjusted(line * 6.2, line * 2.8, -line * 0.8, -line * 2.9);
    // When every point is unmeasured but a limit is set, values is not empty and the chart still
    // draws, showing only the limit lines.
    if (values.empty() || data.empty() || frame.area.width() < 10 || frame.area.height() < 10) {
        painter.drawRect(frame.area);
        painter.drawText(frame.area, Qt::AlignCenter, tr("No values"));
        return;
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const double spread = *high - *low;
    // Values from 10 to 20 give a pad of 0.8 and an axis asked for 9.2 to 20.8; a lone value of 5
    // gets 0.5, and a lone 0 the floor of 1e-6, so the range never has zero height.
    const double pad = spread > 0.0 ? spread * 0.08 : std::max(1e-6, std::abs(*high) * 0.1);
    frame.y = plot::niceAxis(*low - pad, *high + pad, 5);
    // Half a run of room on either side, so that the end points are not cut by the frame.
    frame.x = plot::niceAxis(first - 0.5, last + 0.5, 6, 1.0);
    const QString yTitle =
        unitText.isEmpty() ? heading : QStringLiteral("%1 (%2)").arg(heading, unitText);
    plot::drawAxes(painter, frame, frame.x.ticks(), tr("run"), yTitle);

    painter.save();
    painter.setClipRect(frame.area);
    for (const auto& [v, name] : limitLines) {
        // Marginal lines are told apart by their translated name, so the translations of marginal
        // min and max must begin with that of marginal.
        const bool marginal = name.startsWith(tr("marginal"));
        // Only the y of the mapping is used; any x would do.
        const double y = frame.map(frame.x.lo, v).y();
        painter.setPen(QPen(marginal ? marginalColour : limitColour, 1.5, Qt::DashLine));
        painter.drawLine(QPointF(frame.area.left(), y), QPointF(frame.area.right(), y));
        // The line says what it is and where it stands.
        painter.setPen(marginal ? marginalColour.darker(140) : limitColour);
        painter.drawText(
            QRectF(frame.area.left() + 4, y - line * 1.05, frame.area.width() - 8, line),
            Qt::AlignRight | Qt::AlignBottom, name + QLatin1Char(' ') + number(v));
    }
    QPainterPath path;
    bool drawing = false;
    painter.setPen(QPen(valueColour, 2));
    // An unmeasured run breaks the line instead of joining its neighbours across the gap.
    for (const Point& p : data) {
        if (!p.value) {
            drawing = false;
            continue;
        }
        const QPointF at = frame.map(static_cast<double>(p.runId), *p.value);
        if (drawing) {
            path.lineTo(at);
        } else {
            path.moveTo(at);
            drawing = true;
        }
    }
    painter.drawPath(path);
    // Markers come in a separate pass, so a measured run between two gaps, which adds no segment,
    // still shows.
    for (const Point& p : data) {
        if (p.value) {
            plot::drawMarker(painter, plot::Marker::Circle, valueColour,
                             frame.map(static_cast<double>(p.runId), *p.value), line * 0.45);
        }
    }
    painter.restore();

    std::vector<plot::LegendItem> legend{{plot::Marker::Circle, valueColour, tr("value")}};
    if (figureLimits.min || figureLimits.max) {
        legend.push_back({plot::Marker::Dashes, limitColour, tr("limit")});
    }
    if (figureLimits.marginalMin || figureLimits.marginalMax) {
        legend.push_back({plot::Marker::Dashes, marginalColour, tr("marginal band")});
    }
    plot::drawLegend(painter, legend, frame.area.right(), line * 1.9);
}
