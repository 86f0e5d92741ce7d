/*
 * Holds the TracePlot handed to setPlot, schedules a repaint, and on each paint has the plot draw
 * itself across the widget's current size; with no plot nothing is drawn.
 */
#include "traceplotwidget.h"

#include <QtGui/QPainter>

namespace halvik::quorvel {

TracePlotWidget::TracePlotWidget(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(480, 360);
}

void TracePlotWidget::setPlot(std::unique_ptr<dynamics::TracePlot> plot)
{
    current = std::move(plot);
    update();
}

void TracePlotWidget::paintEvent(QPaintEvent*)
{
    if (!current) {
        return;
    }
    QPainter painter(this);
    current->paint(painter, size());
}

} // namespace halvik::quorvel
