#pragma once

#include <halvik/paths/pathdata.h>
#include <halvik/results/resultsrows.h>

#include <QtCore/QRectF>
#include <QtCore/QSize>
#include <QtCore/QString>

#include <vector>

class QFont;
class QPaintDevice;
class QPainter;

namespace halvik::results {

/// The picture of a path run: targets and actual positions on an azimuth/elevation chart with
/// each row's error drawn between them, and the per-row errors below, with axes, units and
/// legends. Beyond a few thousand rows, more than the picture has pixels for, it draws what the
/// pixels can show: each marker, error line and path step once per place it lands, and per
/// pixel column the largest error of the rows there. Painting needs a QGuiApplication (the
/// offscreen platform will do), no display.
class ResultsPlot
{
public:
    /// rows as a results file holds them; title heads the picture.
    ResultsPlot(const std::vector<paths::PathRow>& rows, QString title);
    /// The same from the rows' angles alone.
    ResultsPlot(std::vector<AngleRow> rows, QString title);

    /// The two plot areas (inside the axes, without titles and legends).
    struct Areas
    {
        /// The azimuth/elevation chart of targets and actual positions.
        QRectF positions;
        /// The per-row error bars.
        QRectF errors;
    };

    /// Paints the whole picture into (0, 0, size) of the painter.
    void paint(QPainter& painter, QSize size) const;
    /// Where paint() puts the plot areas on this device at this size.
    Areas areas(QPaintDevice* device, QSize size) const;

    /// Writes the picture as PNG; false, with the reason in errorText, when it cannot be
    /// written.
    bool savePng(const QString& fileName, QSize size, QString* errorText = nullptr) const;
    /// Writes the picture as SVG; false, with the reason in errorText, when it cannot be
    /// written.
    bool saveSvg(const QString& fileName, QSize size, QString* errorText = nullptr) const;

private:
    struct Geometry;
    static Geometry geometry(const QFont& base, QPaintDevice* device, QSize size);

    std::vector<AngleRow> rows;
    QString title;
};

} // namespace halvik::results
