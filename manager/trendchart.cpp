#include "trendchart.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

TrendChart::TrendChart(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(320, 180);
}

void TrendChart::setData(const QString& title, const std::vector<Point>& points,
                         const halvik::station::Limits& limits)
{
    heading = title;
    data = points;
    figureLimits = limits;
    update();
}

QSize TrendChart::sizeHint() const
{
    return QSize(520, 240);
}

void TrendChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette().base());
    const QFontMetrics fm = painter.fontMetrics();
    const QRectF plot =
        QRectF(rect()).adjusted(fm.horizontalAdvance(QStringLiteral("-000.0000")) + 8,
                                fm.height() + 8, -12, -fm.height() - 8);
    painter.setPen(palette().text().color());
    painter.drawText(QRectF(0, 2, width(), fm.height() + 4), Qt::AlignHCenter, heading);

    std::vector<double> values;
    for (const Point& p : data) {
        if (p.value) {
            values.push_back(*p.value);
        }
    }
    for (const auto& limit :
         {figureLimits.min, figureLimits.max, figureLimits.marginalMin, figureLimits.marginalMax}) {
        if (limit) {
            values.push_back(*limit);
        }
    }
    painter.drawRect(plot);
    if (values.empty() || data.empty()) {
        painter.drawText(plot, Qt::AlignCenter, tr("No values"));
        return;
    }
    double low = *std::min_element(values.begin(), values.end());
    double high = *std::max_element(values.begin(), values.end());
    const double margin = high > low ? (high - low) * 0.1 : std::max(1e-6, std::abs(high) * 0.1);
    low -= margin;
    high += margin;
    const auto y = [&](double v) {
        return plot.bottom() - (v - low) / (high - low) * plot.height();
    };
    const auto x = [&](std::size_t i) {
        return data.size() < 2 ? plot.center().x()
                               : plot.left() + plot.width() * static_cast<double>(i) /
                                                   static_cast<double>(data.size() - 1);
    };
    painter.drawText(QRectF(0, plot.top() - fm.height() / 2.0, plot.left() - 4, fm.height()),
                     Qt::AlignRight, QString::number(high, 'g', 4));
    painter.drawText(QRectF(0, plot.bottom() - fm.height() / 2.0, plot.left() - 4, fm.height()),
                     Qt::AlignRight, QString::number(low, 'g', 4));
    const auto limitLine = [&](const std::optional<double>& v, const QColor& colour) {
        if (v) {
            painter.setPen(QPen(colour, 1.5, Qt::DashLine));
            painter.drawLine(QPointF(plot.left(), y(*v)), QPointF(plot.right(), y(*v)));
        }
    };
    limitLine(figureLimits.min, QColor(200, 0, 0));
    limitLine(figureLimits.max, QColor(200, 0, 0));
    limitLine(figureLimits.marginalMin, QColor(220, 150, 0));
    limitLine(figureLimits.marginalMax, QColor(220, 150, 0));

    QPainterPath path;
    bool drawing = false;
    painter.setPen(QPen(QColor(30, 90, 200), 2));
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (!data[i].value) {
            drawing = false;
            continue;
        }
        const QPointF at(x(i), y(*data[i].value));
        if (drawing) {
            path.lineTo(at);
        } else {
            path.moveTo(at);
            drawing = true;
        }
        painter.drawEllipse(at, 3, 3);
    }
    painter.drawPath(path);
    painter.setPen(palette().text().color());
    painter.drawText(QRectF(plot.left(), plot.bottom() + 2, plot.width(), fm.height() + 4),
                     Qt::AlignLeft, tr("run %1").arg(data.front().runId));
    painter.drawText(QRectF(plot.left(), plot.bottom() + 2, plot.width(), fm.height() + 4),
                     Qt::AlignRight, tr("run %1").arg(data.back().runId));
}
