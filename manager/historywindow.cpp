#include "historywindow.h"

#include "trendchart.h"

#include <halvik/records/record.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

HistoryWindow::HistoryWindow(halvik::records::Record& record, const QString& serial,
                             QWidget* parent)
    : QWidget(parent, Qt::Window)
    , runs(new QTableWidget(this))
    , measurementLabel(new QLabel(tr("&Measurement:"), this))
    , measurementChoice(new QComboBox(this))
    , chart(new TrendChart(this))
{
    setWindowTitle(tr("History of %1 - Vantor Manager").arg(serial));
    setAttribute(Qt::WA_DeleteOnClose);

    halvik::records::RunFilter filter;
    filter.serial = serial.toStdString();
    const std::vector<halvik::records::RunRow> rows = record.runs(filter);

    runs->setColumnCount(4);
    runs->setHorizontalHeaderLabels(
        {tr("Run"), tr("Started (UTC)"), tr("Outcome"), tr("Failing measurements")});
    runs->setRowCount(static_cast<int>(rows.size()));
    runs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    runs->setSelectionBehavior(QAbstractItemView::SelectRows);
    runs->verticalHeader()->setVisible(false);
    runs->horizontalHeader()->setStretchLastSection(true);
    runs->setAccessibleName(tr("Runs of %1").arg(serial));

    QStringList order;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const halvik::records::RunRow& r = rows[i];
        QStringList failing;
        bool marginal = false;
        for (const halvik::station::Measurement& m : record.measurements(r.id)) {
            const QString name = QString::fromStdString(m.test + "." + m.name);
            if (halvik::station::failsRun(m.outcome)) {
                failing << name;
            }
            marginal = marginal || m.outcome == halvik::station::Outcome::Marginal;
            if (m.limits.any() || m.value) {
                if (!values.count(name)) {
                    order << name;
                }
                values[name].push_back(Value{r.id, m.value, m.limits});
            }
        }
        QString failingText = failing.join(QStringLiteral(", "));
        if (failingText.isEmpty()) {
            failingText = QString::fromStdString(r.reason);
        }
        const int row = static_cast<int>(i);
        runs->setItem(row, 0, new QTableWidgetItem(QString::number(r.id)));
        runs->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(r.startedUtc)));
        // As the device's row showed it: a pass with a figure in its marginal band is MARGINAL.
        const QString outcome = r.outcome == "PASS" && marginal ? QStringLiteral("MARGINAL")
                                                                : QString::fromStdString(r.outcome);
        runs->setItem(row, 2, new QTableWidgetItem(outcome));
        runs->setItem(row, 3, new QTableWidgetItem(failingText));
    }
    // The runs came newest first; the trend reads oldest to newest.
    for (auto& [name, list] : values) {
        std::reverse(list.begin(), list.end());
    }
    runs->resizeColumnsToContents();

    measurementLabel->setBuddy(measurementChoice);
    measurementChoice->setAccessibleName(tr("Measurement"));
    measurementChoice->addItems(order);
    chart->setAccessibleName(tr("Trend of the measurement"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(runs, 1);
    auto* choice = new QHBoxLayout;
    choice->addWidget(measurementLabel);
    choice->addWidget(measurementChoice, 1);
    layout->addLayout(choice);
    layout->addWidget(chart, 1);
    resize(640, 520);

    connect(measurementChoice, &QComboBox::currentTextChanged, this,
            &HistoryWindow::showMeasurement);
    showMeasurement(measurementChoice->currentText());
}

void HistoryWindow::showMeasurement(const QString& name)
{
    const auto it = values.find(name);
    if (it == values.end()) {
        chart->setData(name, {}, {});
        return;
    }
    std::vector<TrendChart::Point> points;
    for (const Value& v : it->second) {
        points.push_back(TrendChart::Point{v.runId, v.value});
    }
    // The newest run's limits: those the device is judged against now.
    chart->setData(name, points, it->second.back().limits);
}
