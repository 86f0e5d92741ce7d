#pragma once

#include <QtWidgets/QWidget>

namespace halvik::quorvel {

class LiveTrack;

/// Draws a live track: on the left the sky plot (azimuth round, 0 up and clockwise; elevation
/// radial, the highest at the centre) with the target, the read-back and the last seconds of
/// track; on the right one strip per axis with the error over the last minute against the
/// tolerance band. It draws when asked (update()), from the track it was given.
class LivePlotWidget : public QWidget
{
    Q_OBJECT

public:
    /// The track must outlive the widget.
    explicit LivePlotWidget(const LiveTrack& track, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {720, 360}; }

    /// The ink of a read-back that is no longer current (a reading failed since).
    static QColor staleColor() { return {160, 160, 160}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawSky(QPainter& painter, const QRectF& area) const;
    void drawErrors(QPainter& painter, const QRectF& area, int axis) const;

    const LiveTrack& track;
};

} // namespace halvik::quorvel
