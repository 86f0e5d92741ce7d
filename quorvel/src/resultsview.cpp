/*
 * Shows the results of a path run in a window. setRows turns path rows into angle rows, draws them
 * in a ResultsPlotWidget, and fills a summary label and two read-only tables from pointingStats.
 * The constructor calls setRows with no rows, so the plot widget holds a plot from the start,
 * which savePicture relies on when it dereferences it. The save button reaches its slot through
 * connectSlotsByName, which needs the object name savePictureButton. Saving picks SVG or PNG by
 * the file's extension.
 */
#include "resultsplotwidget.h"

#include <halvik/quorvel/resultsview.h>
#include <halvik/results/pointingstats.h>

#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

namespace halvik::quorvel {

using namespace paths;
using namespace results;

namespace {

// Every angle in the summary and tables gets four decimals, e.g. 0.012345 is shown as 0.0123.
QString degrees(double value)
{
    return QString::number(value, 'f', 4);
}

// Builds an empty, read-only table with one stretched column per header label; callers set the row
// count before filling rows.
QTableWidget* figureTable(const QStringList& columns, QWidget* parent)
{
    auto* table = new QTableWidget(0, static_cast<int>(columns.size()), parent);
    table->setHorizontalHeaderLabels(columns);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    return table;
}

// Writes one right-aligned item per cell into an existing row; the table takes ownership of each
// item.
void setRow(QTableWidget* table, int row, const QStringList& cells)
{
    for (int c = 0; c < cells.size(); ++c) {
        auto* item = new QTableWidgetItem(cells.at(c));
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(row, c, item);
    }
}

} // namespace

ResultsView::ResultsView(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("Results - Quorvel"));
    plot = new ResultsPlotWidget(this);
    summary = new QLabel(this);
    summary->setObjectName(QStringLiteral("summaryLabel"));
    summary->setWordWrap(true);
    axes = figureTable({tr("Azimuth"), tr("Elevation"), tr("Cross-el.")}, this);
    axes->setObjectName(QStringLiteral("axisTable"));
    axes->setAccessibleName(tr("Pointing errors per axis"));
    // Five fixed rows, filled by setRows at indices 0 to 4: four per-axis statistics and the error
    // sums.
    axes->setRowCount(5);
    axes->setVerticalHeaderLabels({tr("Bias"), tr("Standard deviation"), tr("RMS"),
                                   tr("Max |error|"), tr("Current error sums")});
    targets = figureTable({tr("Azimuth"), tr("Elevation"), tr("Visits"), tr("Repeat. az"),
                           tr("Repeat. el"), tr("Reversal az"), tr("Reversal el")},
                          this);
    targets->setObjectName(QStringLiteral("targetTable"));
    targets->setAccessibleName(tr("Targets visited more than once"));
    auto* save = new QPushButton(tr("Save picture..."), this);
    save->setObjectName(QStringLiteral("savePictureButton"));

    auto* figures = new QVBoxLayout;
    figures->addWidget(summary);
    figures->addWidget(new QLabel(tr("Errors: actual - target, degrees"), this));
    figures->addWidget(axes);
    figures->addWidget(new QLabel(tr("Targets visited more than once (repeatability: 2 x "
                                     "standard deviation; reversal: mean from above - mean "
                                     "from below)"),
                                  this));
    figures->addWidget(targets);
    figures->addWidget(save, 0, Qt::AlignRight);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(plot, 3);
    layout->addLayout(figures, 2);
    // Connects on_savePictureButton_clicked by name.
    QMetaObject::connectSlotsByName(this);
    resize(1200, 600);
    // An empty first fill gives the plot widget a plot before any results arrive.
    setRows({}, QString());
}

void ResultsView::setRows(std::vector<PathRow> rows, const QString& title)
{
    // The stats are taken from the angle rows before those rows are moved into the plot, so this
    // order must stay.
    std::vector<AngleRow> angles = angleRows(rows);
    const PointingStats s = pointingStats(angles);
    plot->setPlot(std::make_unique<ResultsPlot>(std::move(angles), title));

    QString text = tr("Rows read back: %1").arg(s.rowsReadBack);
    // The count of rows without an actual position is only appended when nonzero, e.g. "Rows read
    // back: 12 (2 without an actual position)".
    if (s.rowsWithoutActuals > 0) {
        text += tr(" (%1 without an actual position)").arg(s.rowsWithoutActuals);
    }
    text += tr("\nAngle on the sky: mean %1, RMS %2, 95th percentile %3, max %4")
                .arg(degrees(s.skyMean), degrees(s.skyRms), degrees(s.skyP95), degrees(s.skyMax));
    summary->setText(text);

    // A pointer to member lets one lambda write the same AxisStats field for all three axes, e.g.
    // &AxisStats::rms fills row 2 with the azimuth, elevation and cross-elevation RMS.
    const auto axisRow = [&](int row, double AxisStats::*field) {
        setRow(axes, row,
               {degrees(s.azimuth.*field), degrees(s.elevation.*field),
                degrees(s.crossElevation.*field)});
    };
    axisRow(0, &AxisStats::bias);
    axisRow(1, &AxisStats::standardDeviation);
    axisRow(2, &AxisStats::rms);
    axisRow(3, &AxisStats::maxAbsolute);
    // Error sums exist only for azimuth and elevation, so the cross-elevation cell stays empty.
    setRow(axes, 4, {degrees(s.sums.azimuth), degrees(s.sums.elevation), QString()});

    // A target may have no reversal figure; its cell then shows a dash.
    const auto optional = [](const std::optional<double>& v) {
        return v ? degrees(*v) : QStringLiteral("-");
    };
    // Resizing to the target count also drops rows left from an earlier fill that had more
    // targets.
    targets->setRowCount(static_cast<int>(s.targets.size()));
    for (int i = 0; i < static_cast<int>(s.targets.size()); ++i) {
        const TargetStats& t = s.targets[static_cast<std::size_t>(i)];
        // Target coordinates go through formatNumber, while the repeatability and reversal errors
        // use the four-decimal degrees format.
        setRow(targets, i,
               {formatNumber(t.azimuth), formatNumber(t.elevation), QString::number(t.count),
                degrees(t.repeatabilityAzimuth), degrees(t.repeatabilityElevation),
                optional(t.reversalAzimuth), optional(t.reversalElevation)});
    }
}

bool ResultsView::savePicture(const QString& fileName, QString* errorText) const
{
    const ResultsPlot* picture = plot->plot();
    // The picture is at least 800 by 600 even when the plot on screen is smaller, e.g. a 900 by
    // 500 widget saves at 900 by 600.
    const QSize size = plot->size().expandedTo(QSize(800, 600));
    // The extension is matched case-insensitively, and any name not ending in .svg is written as
    // PNG.
    return fileName.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)
               ? picture->saveSvg(fileName, size, errorText)
               : picture->savePng(fileName, size, errorText);
}

void ResultsView::on_savePictureButton_clicked()
{
#ifdef HALVIK_HAS_SVG
    // SVG is offered only when the build defines HALVIK_HAS_SVG.
    const QString filter = tr("PNG picture (*.png);;SVG picture (*.svg)");
#else
    const QString filter = tr("PNG picture (*.png)");
#endif
    QString fileName = QFileDialog::getSaveFileName(this, tr("Save picture"),
                                                    QStringLiteral("results.png"), filter);
    if (fileName.isEmpty()) {
        return;
    }
    // A name with neither extension gets .png appended, e.g. "run3" becomes "run3.png" and
    // "run3.jpg" becomes "run3.jpg.png".
    if (!fileName.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive) &&
        !fileName.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        fileName += QStringLiteral(".png");
    }
    QString error;
    // A failure shows the error text that savePicture fills in; a cancelled dialog has already
    // returned without a message.
    if (!savePicture(fileName, &error)) {
        QMessageBox::warning(this, tr("Save picture"),
                             tr("Cannot write %1: %2").arg(fileName, error));
    }
}

} // namespace halvik::quorvel
