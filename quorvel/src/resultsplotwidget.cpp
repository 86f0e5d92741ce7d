/*
 * Owns one ResultsPlot at a time; setPlot swaps it in and schedules a repaint, which hands the
 * plot the widget's current size.
 */
#include "resultsplotwidget.h"

#include <QtGui/QPainter>

namespace halvik::quorvel {

using namespace paths;
using namespace results;

ResultsPlotWidget::ResultsPlotWidget(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(480, 360);
}

void ResultsPlotWidget::setPlot(std::unique_ptr<ResultsPlot> plot)
{
    current = std::move(plot);
    update();
}

void ResultsPlotWidget::paintEvent(QPaintEvent*)
{
    // Without a plot the widget is left blank.
    if (!current) {
        return;
    }
    QPainter painter(this);
    current->paint(painter, size());
}

} // namespace halvik::quorvel
