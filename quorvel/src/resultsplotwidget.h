/*
 * setPlot takes ownership and destroys any previous plot; plot() returns a non-owning pointer that
 * is null until the first setPlot and invalid after the next one.
 */
#pragma once

#include <halvik/results/resultsplot.h>

#include <QtWidgets/QWidget>

#include <memory>

namespace halvik::quorvel {

/// Paints a ResultsPlot over the whole widget.
class ResultsPlotWidget : public QWidget
{
public:
    explicit ResultsPlotWidget(QWidget* parent = nullptr);

    void setPlot(std::unique_ptr<results::ResultsPlot> plot);
    const results::ResultsPlot* plot() const { return current.get(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<results::ResultsPlot> current;
};

} // namespace halvik::quorvel
