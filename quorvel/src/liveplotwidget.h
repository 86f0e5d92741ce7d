#pragma once

#include <QtWidgets/QWidget>

namespace halvik::quorvel {

class LiveTrack;

/// Draws a live track with the pictures' shared helpers: on the left the sky plot (azimuth round,
/// 0 up and clockwise; elevation radial, the highest at the centre, each ring labelled) with the
/// target, the read-back (grey once a reading failed) and the last seconds of track; on the
/// right one strip per axis with the error over the last minute against the labelled tolerance
/// lines. It draws when asked (update()), from the track it was given.
class LivePlotWidget : public QWidget
{
    Q_OBJECT

public:
    /// The track must outlive the widget.
    explicit LivePlotWidget(const LiveTrack& track, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {720, 360}; }

    /// The ink of a read-back that is no longer current (a reading failed since).
    static QColor staleColor() { return {150, 150, 160}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawSky(QPainter& painter, const QRectF& area) const;
    /// The error strip of an axis in the frame area; its title goes above it, its ticks below.
    void drawErrors(QPainter& painter, const QRectF& area, int axis, bool timeTitle) const;

    const LiveTrack& track;
};

} // namespace halvik::quorvel
