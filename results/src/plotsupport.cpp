/*
 * Helpers that the plots share. niceAxis picks rounded bounds and a step, ticks lists the values,
 * and drawAxes draws grid, frame, tick labels and titles through a Frame's data-to-pixel mapping.
 * drawMarker and drawLegend size their symbols from the painter's font metrics. savePng and
 * saveSvg run a Painter callback into an in-memory image or SVG generator, then writeBytes puts
 * the whole result into the file in one write.
 */
#include <halvik/results/plotsupport.h>

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#ifdef HALVIK_HAS_SVG
#include <QtSvg/QSvgGenerator>
#endif

#include <cmath>

namespace halvik::plot {

const QColor gridColor(228, 228, 228);
const QColor inkColor(40, 40, 40);

std::vector<double> PlotAxis::ticks() const
{
    std::vector<double> values;
    // Bounded whatever the numbers: a step lost in the bounds' rounding must not loop.
    for (int k = 0; k < 1000; ++k) {
        // Each tick is lo + k * step rather than a running sum. The 1e-9 step slack keeps hi
        // itself when the product lands a hair above it.
        const double v = lo + k * step;
        if (v > hi + step * 1e-9) {
            break;
        }
        values.push_back(v);
    }
    return values;
}

PlotAxis niceAxis(double lo, double hi, int ticks, double minimumStep)
{
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
        lo = 0.0;
        hi = 1.0;
    }
    // Equal bounds would give a zero range and a zero step. 0..0 is padded to -1..1, and 50..50 to
    // 45..55.
    if (!(hi > lo)) {
        const double pad = lo == 0.0 ? 1.0 : std::fabs(lo) * 0.1;
        lo -= pad;
        hi += pad;
    }
    // Worked example: lo 0, hi 37 and 5 ticks give raw 7.4, magnitude 1 and f 7.4. That rounds up
    // to 10, so the axis runs 0..40 in steps of 10.
    const double raw = (hi - lo) / ticks;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / magnitude;
    const double nice = f <= 1.0 ? 1.0 : f <= 2.0 ? 2.0 : f <= 5.0 ? 5.0 : 10.0;
    // minimumStep is a floor, so the caller can refuse steps finer than it.
    const double step = std::max(nice * magnitude, minimumStep);
    // The 1e-9 nudges stop a bound already on a multiple of step from moving out by a whole step
    // through rounding in the division.
    return {std::floor(lo / step + 1e-9) * step, std::ceil(hi / step - 1e-9) * step, step};
}

QString tickLabel(double value, double step)
{
    // Sums of steps leave dust such as 1e-17 where zero is meant.
    return QString::number(std::fabs(value) < step * 1e-6 ? 0.0 : value, 'g', 6);
}

// save and restore keep the pen and brush set here from reaching the caller's painting. Every
// shape scales with size, which the legend sets to the font's line height.
void drawMarker(QPainter& p, Marker marker, const QColor& color, QPointF at, double size)
{
    p.save();
    switch (marker) {
    case Marker::Circle:
        p.setPen(QPen(color, size * 0.18));
        p.setBrush(Qt::white);
        p.drawEllipse(at, size * 0.4, size * 0.4);
        break;
    case Marker::Dot:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(at, size * 0.3, size * 0.3);
        break;
    case Marker::Line:
    case Marker::Dashes:
        p.setPen(QPen(color, size * 0.15, marker == Marker::Line ? Qt::SolidLine : Qt::DashLine));
        p.drawLine(at - QPointF(size * 0.6, 0), at + QPointF(size * 0.6, 0));
        break;
    case Marker::Bar:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRect(QRectF(at - QPointF(size * 0.4, size * 0.4), QSizeF(size * 0.8, size * 0.8)));
        break;
    }
    p.restore();
}

// The first pass adds up each item's width: a 1.6-line marker cell, the text and a gap. The layout
// starts at right - width + gap, so after the last item x is right + gap, and the last text ends
// exactly at right.
void drawLegend(QPainter& p, const std::vector<LegendItem>& items, double right, double y)
{
    const QFontMetricsF metrics(p.font(), p.device());
    const double size = metrics.height();
    const double gap = size * 1.2;
    double width = 0.0;
    for (const LegendItem& item : items) {
        width += size * 1.6 + metrics.horizontalAdvance(item.text) + gap;
    }
    double x = right - width + gap;
    for (const LegendItem& item : items) {
        drawMarker(p, item.marker, item.color, QPointF(x + size * 0.7, y), size);
        x += size * 1.6;
        const double w = metrics.horizontalAdvance(item.text);
        // The rectangle is one line taller and wider than the text, so the text is not clipped. It
        // is centred vertically on y.
        p.drawText(QRectF(x, y - size, w + size, 2 * size), Qt::AlignLeft | Qt::AlignVCenter,
                   item.text);
        x += w + gap;
    }
}

void drawAxes(QPainter& p, const Frame& f, const std::vector<double>& xTicks, const QString& xTitle,
              const QString& yTitle)
{
    const QFontMetricsF metrics(p.font(), p.device());
    const double line = metrics.height();
    p.save();
    p.setPen(QPen(gridColor, 1.0));
    // The grid is drawn first, so the frame, ticks and labels are inked over it. The x ticks come
    // from the caller, while the y ticks always come from f.y.
    for (const double v : xTicks) {
        const double x = f.map(v, f.y.lo).x();
        p.drawLine(QPointF(x, f.area.top()), QPointF(x, f.area.bottom()));
    }
    for (const double v : f.y.ticks()) {
        const double y = f.map(f.x.lo, v).y();
        p.drawLine(QPointF(f.area.left(), y), QPointF(f.area.right(), y));
    }
    p.setPen(QPen(inkColor, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(f.area);
    for (const double v : xTicks) {
        const double x = f.map(v, f.y.lo).x();
        p.drawLine(QPointF(x, f.area.bottom()), QPointF(x, f.area.bottom() + line * 0.3));
        p.drawText(QRectF(x - 4 * line, f.area.bottom() + line * 0.35, 8 * line, line),
                   Qt::AlignHCenter | Qt::AlignTop, tickLabel(v, f.x.step));
    }
    for (const double v : f.y.ticks()) {
        const double y = f.map(f.x.lo, v).y();
        p.drawLine(QPointF(f.area.left() - line * 0.3, y), QPointF(f.area.left(), y));
        // Each label is right-aligned in a box 8 lines wide that ends 0.4 line left of the area,
        // just past the tick mark.
        p.drawText(QRectF(f.area.left() - 8.4 * line, y - line, 8 * line, 2 * line),
                   Qt::AlignRight | Qt::AlignVCenter, tickLabel(v, f.y.step));
    }
    p.drawText(QRectF(f.area.left(), f.area.bottom() + line * 1.4, f.area.width(), line * 1.2),
               Qt::AlignHCenter | Qt::AlignTop, xTitle);
    // The origin moves to 4.6 lines left of the area's vertical centre. After rotating by -90 the
    // title reads bottom to top, centred on that point, with its baseline toward the axis.
    p.translate(f.area.left() - line * 4.6, f.area.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-f.area.height() / 2, -line * 1.2, f.area.height(), line * 1.2),
               Qt::AlignHCenter | Qt::AlignBottom, yTitle);
    p.restore();
}
namespace {

// The write succeeds only when the open, the full-length write and the flush all succeed.
// Otherwise QFile's error string is reported.
bool writeBytes(const QString& fileName, const QByteArray& bytes, QString* errorText)
{
    QFile file(fileName);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                         file.write(bytes) == bytes.size() && file.flush();
    if (!written && errorText) {
        *errorText = file.errorString();
    }
    return written;
}

} // namespace

bool savePng(const Painter& paint, const QString& fileName, QSize size, QString* errorText)
{
    // QImage leaves its pixels uninitialised, so the image is filled white before the callback
    // paints.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        paint(painter, size);
    }
    // The image is encoded into memory first, so a failed encode never opens or truncates the
    // file.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        if (errorText) {
            *errorText = QStringLiteral("PNG encoding failed");
        }
        return false;
    }
    return writeBytes(fileName, bytes, errorText);
}

bool saveSvg(const Painter& paint, const QString& fileName, QSize size, const QString& title,
             const QString& description, QString* errorText)
{
#ifndef HALVIK_HAS_SVG
    Q_UNUSED(paint)
    Q_UNUSED(fileName)
    Q_UNUSED(size)
    Q_UNUSED(title)
    Q_UNUSED(description)
    if (errorText) {
        *errorText = QStringLiteral("this build draws PNG only (no Qt SVG): use -o FILE.png");
    }
    return false;
#else
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(size);
    generator.setViewBox(QRect(QPoint(0, 0), size));
    // At 96 dpi a user unit is one CSS pixel, so viewers show it at the PNG's size.
    generator.setResolution(96);
    generator.setTitle(title);
    generator.setDescription(description);
    {
        QPainter painter(&generator);
        paint(painter, size);
    }
    return writeBytes(fileName, bytes, errorText);
#endif
}

} // namespace halvik::plot
