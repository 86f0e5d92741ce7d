#pragma once

#include <halvik/station/verdict.h>

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

/// One figure's value over a device's runs, oldest left, against its limits (dashed red) and
/// marginal band (dashed amber): drift shows before a failure.
class TrendChart : public QWidget
{
    Q_OBJECT

public:
    struct Point
    {
        qint64 runId = 0;
        /// Nothing when the run did not measure it.
        std::optional<double> value;
    };

    explicit TrendChart(QWidget* parent = nullptr);

    /// Oldest first.
    void setData(const QString& title, const std::vector<Point>& points,
                 const halvik::station::Limits& limits);
    const std::vector<Point>& points() const { return data; }
    const halvik::station::Limits& limits() const { return figureLimits; }
    QString title() const { return heading; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString heading;
    std::vector<Point> data;
    halvik::station::Limits figureLimits;
};
