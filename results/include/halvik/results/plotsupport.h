#pragma once

#include <QtCore/QRectF>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QColor>

#include <functional>
#include <vector>

class QPainter;

/// What the pictures of this tool set share: round axes, plot frames, markers, legends and
/// writing a picture as PNG or SVG.
namespace halvik::plot {

extern const QColor gridColor;
extern const QColor inkColor;

/// An axis from lo to hi with ticks every step, all round numbers.
struct PlotAxis
{
    double lo;
    double hi;
    double step;

    std::vector<double> ticks() const;
};

/// Round bounds around [lo, hi] with about `ticks` steps of 1, 2 or 5 times a power of ten.
PlotAxis niceAxis(double lo, double hi, int ticks, double minimumStep = 0.0);

QString tickLabel(double value, double step);

/// A plot area and its two axes.
struct Frame
{
    QRectF area;
    PlotAxis x;
    PlotAxis y;

    QPointF map(double vx, double vy) const
    {
        return {area.left() + (vx - x.lo) / (x.hi - x.lo) * area.width(),
                area.bottom() - (vy - y.lo) / (y.hi - y.lo) * area.height()};
    }
};

enum class Marker
{
    Circle,
    Dot,
    Line,
    Dashes,
    Bar
};

struct LegendItem
{
    Marker marker;
    QColor color;
    QString text;
};

void drawMarker(QPainter& p, Marker marker, const QColor& color, QPointF at, double size);
/// Draws the items right-aligned so that they end at right, on the text line centred at y.
void drawLegend(QPainter& p, const std::vector<LegendItem>& items, double right, double y);
void drawAxes(QPainter& p, const Frame& f, const std::vector<double>& xTicks, const QString& xTitle,
              const QString& yTitle);

using Painter = std::function<void(QPainter& painter, QSize size)>;
/// Paints a picture of `size` on white and writes it as PNG; false, with the reason in
/// errorText, when it cannot be written.
bool savePng(const Painter& paint, const QString& fileName, QSize size, QString* errorText);
/// The same as SVG (false with a reason in a build without Qt SVG).
bool saveSvg(const Painter& paint, const QString& fileName, QSize size, const QString& title,
             const QString& description, QString* errorText);

} // namespace halvik::plot
