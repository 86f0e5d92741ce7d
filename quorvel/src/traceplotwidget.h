#pragma once

#include <halvik/dynamics/traceplot.h>

#include <QtWidgets/QWidget>

#include <memory>

namespace halvik::quorvel {

/// Paints a TracePlot over the whole widget; the step test window's form promotes its plot area
/// to this class.
class TracePlotWidget : public QWidget
{
public:
    explicit TracePlotWidget(QWidget* parent = nullptr);

    /// Shows this picture; nullptr leaves the widget empty.
    void setPlot(std::unique_ptr<dynamics::TracePlot> plot);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<dynamics::TracePlot> current;
};

} // namespace halvik::quorvel
