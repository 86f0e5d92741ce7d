#pragma once

#include <halvik/station/verdict.h>

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

/// One figure's value over a device's runs (by run id, oldest left), against its limits (dashed
/// red) and marginal band (dashed amber), each line labelled with its value; axes, ticks and
/// legend as the tool set's other plots draw them. Drift shows before a failure.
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

    /// Oldest first; unit as the record gives it ("deg", "ms", "" for counts).
    void setData(const QString& title, const std::vector<Point>& points,
                 const halvik::station::Limits& limits, const QString& unit = QString());
    const std::vector<Point>& points() const { return data; }
    const halvik::station::Limits& limits() const { return figureLimits; }
    QString title() const { return heading; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString heading;
    QString unitText;
    std::vector<Point> data;
    halvik::station::Limits figureLimits;
};
