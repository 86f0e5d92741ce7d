/*
 * Builds a dialog listing every recorded run of one serial, newest first, with a chart of one
 * measurement's trend across those runs. The constructor asks the record for the runs, fills the
 * table, and gathers each chartable measurement's values, limits and unit into the values and
 * units maps. showMeasurement turns the chosen name's entry into chart points. The choice box
 * drives showMeasurement through its text-changed signal, and the constructor also calls it once
 * to draw the first chart.
 */
#include "historywindow.h"

#include "trendchart.h"
#include "verdictmodel.h"

#include <halvik/records/record.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

HistoryWindow::HistoryWindow(halvik::records::Record& record, const QString& serial,
                             QWidget* parent)
    : QDialog(parent)
    , runs(new QTableWidget(this))
    , measurementLabel(new QLabel(tr("&Measurement:"), this))
    , measurementChoice(new QComboBox(this))
    , chart(new TrendChart(this))
{
    setWindowTitle(tr("History of %1 - Vantor Manager").arg(serial));
    // The dialog deletes itself when closed, so whoever opens it need not keep or free it.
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

    QStringList limited;
    QStringList informative;
    QString firstFailing;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const halvik::records::RunRow& r = rows[i];
        QStringList failing;
        QStringList failingDetails;
        bool marginal = false;
        // Each measurement of the run feeds three things: the failing list for column 3, the
        // marginal flag for the outcome cell, and the value history for the chart.
        for (const halvik::station::Measurement& m : record.measurements(r.id)) {
            const QString name = QString::fromStdString(m.test + "." + m.name);
            if (halvik::station::failsRun(m.outcome)) {
                failing << name;
                failingDetails << QString::fromStdString(
                    m.test + "." + m.name + " " + halvik::station::valueText(m) + " (" +
                    halvik::station::limitsText(m.limits) + ")");
                // Row 0 is the newest run, so the first failing measurement of the newest run
                // becomes the chart shown on opening.
                if (i == 0 && firstFailing.isEmpty()) {
                    firstFailing = name;
                }
            }
            marginal = marginal || m.outcome == halvik::station::Outcome::Marginal;
            // Only measurements with limits or a value are charted. Whether a name is listed as
            // limited or informative, and its unit, are fixed the first time the name is seen,
            // which is in the newest run that has it.
            if (m.limits.any() || m.value) {
                if (!values.count(name)) {
                    (m.limits.any() ? limited : informative) << name;
                    units[name] = QString::fromStdString(m.unit);
                }
                // Lists grow in the runs' order, newest first. Each entry keeps its run id and
                // limits, so a later run's changed limits stay with their own run.
                values[name].push_back(Value{r.id, m.value, m.limits});
            }
        }
        QString failingText = failing.join(QStringLiteral(", "));
        QString failingTip = failingDetails.join(QLatin1Char('\n'));
        // A run with no failing measurement shows its recorded reason, both in the cell and in its
        // tooltip.
        if (failingText.isEmpty()) {
            failingText = QString::fromStdString(r.reason);
            failingTip = failingText;
        }
        const int row = static_cast<int>(i);
        runs->setItem(row, 0, new QTableWidgetItem(QString::number(r.id)));
        runs->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(r.startedUtc)));
        // As the device's row showed it: a pass with a figure in its marginal band is MARGINAL,
        // in the same colours.
        const QString outcome = r.outcome == "PASS" && marginal ? QStringLiteral("MARGINAL")
                                                                : QString::fromStdString(r.outcome);
        auto* outcomeItem = new QTableWidgetItem(outcome);
        // Outcomes that outcomeColour gives no valid colour for keep the table's default colours.
        // Black text keeps the coloured cells readable.
        const QColor colour = VerdictModel::outcomeColour(outcome);
        if (colour.isValid()) {
            outcomeItem->setBackground(colour);
            outcomeItem->setForeground(Qt::black);
        }
        runs->setItem(row, 2, outcomeItem);
        auto* failingItem = new QTableWidgetItem(failingText);
        // Cut off at the window's width, never lost: the whole list with values and limits.
        failingItem->setToolTip(failingTip);
        runs->setItem(row, 3, failingItem);
    }
    // The runs came newest first; the trend reads oldest to newest.
    for (auto& [name, list] : values) {
        std::reverse(list.begin(), list.end());
    }
    runs->resizeColumnsToContents();

    measurementLabel->setBuddy(measurementChoice);
    measurementChoice->setAccessibleName(tr("Measurement"));
    // Names with limits come first, then informative ones, each group in order of first
    // appearance.
    measurementChoice->addItems(limited + informative);
    // If the failing name was never charted, because it had neither limits nor a value, no item
    // matches it and the first item stays selected.
    if (!firstFailing.isEmpty()) {
        measurementChoice->setCurrentText(firstFailing);
    }
    chart->setAccessibleName(tr("Trend of the measurement"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(runs, 1);
    auto* choice = new QHBoxLayout;
    choice->addWidget(measurementLabel);
    choice->addWidget(measurementChoice, 1);
    layout->addLayout(choice);
    layout->addWidget(chart, 1);
    resize(640, 520);

    // The items were added and selected before this connect, so no signal has drawn the chart yet,
    // and the call below does it.
    connect(measurementChoice, &QComboBox::currentTextChanged, this,
            &HistoryWindow::showMeasurement);
    showMeasurement(measurementChoice->currentText());
}

void HistoryWindow::showMeasurement(const QString& name)
{
    // An unknown name clears the chart. This includes the empty text of a box with no items.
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
    chart->setData(name, points, it->second.back().limits, units[name]);
}
