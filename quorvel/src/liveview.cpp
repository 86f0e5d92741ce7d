#include "liveplotwidget.h"

#include <halvik/paths/pathdata.h>
#include <halvik/quorvel/liveview.h>
#include <halvik/statuscode.h>
#include <halvik/vantor.h>

#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include <exception>

namespace halvik::quorvel {

namespace {

constexpr int targetColumn = 0;
constexpr int readBackColumn = 1;
constexpr int errorColumn = 2;

QString cellText(const std::optional<LiveAngles>& angles, int axis)
{
    if (!angles) {
        return QStringLiteral("-");
    }
    return paths::formatNumber(axis == 0 ? angles->azimuth : angles->elevation);
}

} // namespace

LiveView::LiveView(std::function<int(double&, double&)> readIn,
                   std::function<bool()> othersReadingIn, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , read(std::move(readIn))
    , othersReading(std::move(othersReadingIn))
{
    setWindowTitle(tr("Live - Quorvel"));
    clock.start();
    plot = new LivePlotWidget(data, this);
    plot->setObjectName(QStringLiteral("livePlot"));
    cells = new QTableWidget(2, 3, this);
    cells->setObjectName(QStringLiteral("liveTable"));
    cells->setAccessibleName(tr("Target, read-back and error per axis"));
    cells->setHorizontalHeaderLabels({tr("Target"), tr("Read-back"), tr("Error")});
    cells->setVerticalHeaderLabels({tr("Azimuth"), tr("Elevation")});
    cells->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cells->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            auto* item = new QTableWidgetItem(QStringLiteral("-"));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            cells->setItem(row, column, item);
        }
    }
    tolerance = new QDoubleSpinBox(this);
    tolerance->setObjectName(QStringLiteral("toleranceDoubleSpinBox"));
    tolerance->setDecimals(3);
    tolerance->setRange(0.001, 90.0);
    tolerance->setSingleStep(0.01);
    tolerance->setValue(data.tolerance());
    connect(tolerance, &QDoubleSpinBox::valueChanged, this, [this](double degrees) {
        data.setTolerance(degrees);
        dirty = true;
    });
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("liveStatusLabel"));

    auto* form = new QFormLayout;
    auto* toleranceLabel = new QLabel(tr("Tolerance (deg):"), this);
    toleranceLabel->setBuddy(tolerance);
    form->addRow(toleranceLabel, tolerance);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(plot, 1);
    layout->addWidget(cells);
    layout->addLayout(form);
    layout->addWidget(statusLabel);
    const int rowsHeight = cells->horizontalHeader()->sizeHint().height() +
                           2 * cells->verticalHeader()->defaultSectionSize() +
                           2 * cells->frameWidth();
    cells->setFixedHeight(rowsHeight);

    readTimer = new QTimer(this);
    readTimer->setObjectName(QStringLiteral("liveReadTimer"));
    readTimer->setTimerType(Qt::PreciseTimer);
    readTimer->setInterval(1000 / readsPerSecond);
    connect(readTimer, &QTimer::timeout, this, &LiveView::readOnce);
    drawTimer = new QTimer(this);
    drawTimer->setObjectName(QStringLiteral("liveDrawTimer"));
    drawTimer->setInterval(drawIntervalMs);
    connect(drawTimer, &QTimer::timeout, this, [this] {
        if (dirty) {
            redraw();
        }
    });
}

LiveView::~LiveView()
{
    readTimer->stop();
    drawTimer->stop();
}

void LiveView::start()
{
    if (!read) {
        statusLabel->setText(tr("No device"));
    } else {
        readTimer->setInterval(1000 / readsPerSecond);
        readTimer->start();
    }
    drawTimer->start();
    redraw();
}

void LiveView::stop()
{
    readTimer->stop();
    drawTimer->stop();
    redraw();
}

bool LiveView::reading() const
{
    return readTimer->isActive();
}

void LiveView::setTarget(double azimuth, double elevation)
{
    data.setTarget({azimuth, elevation}, now());
    dirty = true;
}

void LiveView::addReading(double azimuth, double elevation)
{
    data.add({azimuth, elevation}, now());
    dirty = true;
}

void LiveView::closeEvent(QCloseEvent* event)
{
    stop();
    QWidget::closeEvent(event);
    emit closed();
}

void LiveView::readOnce()
{
    // The window's path run or step test reads meanwhile; their readings come in instead.
    if (othersReading && othersReading()) {
        return;
    }
    double azimuth = 0.0;
    double elevation = 0.0;
    int result = status::NoError;
    ++reads;
    try {
        result = read(azimuth, elevation);
    } catch (const std::exception& e) {
        // The window's call reports the link's exceptions itself; anything left ends here.
        result = status::OtherError;
        statusLabel->setText(QString::fromLocal8Bit(e.what()));
    }
    if (result != status::NoError) {
        ++failures;
        statusLabel->setText(tr("Reading failed: %1; retrying every %2 s")
                                 .arg(QString::fromStdString(Vantor::StatusText(result)))
                                 .arg(retryIntervalMs / 1000));
        readTimer->setInterval(retryIntervalMs);
        return;
    }
    if (readTimer->interval() != 1000 / readsPerSecond) {
        readTimer->setInterval(1000 / readsPerSecond);
        statusLabel->clear();
    }
    addReading(azimuth, elevation);
}

void LiveView::redraw()
{
    dirty = false;
    const auto target = data.target();
    const auto readBack = data.lastReadBack();
    const auto error = data.lastError();
    for (int axis = 0; axis < 2; ++axis) {
        cells->item(axis, targetColumn)->setText(cellText(target, axis));
        cells->item(axis, readBackColumn)->setText(cellText(readBack, axis));
        cells->item(axis, errorColumn)->setText(cellText(error, axis));
        cells->item(axis, targetColumn)
            ->setBackground(data.onTarget(axis) ? QBrush(QColor(120, 200, 120)) : QBrush());
    }
    plot->update();
}

double LiveView::now() const
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

} // namespace halvik::quorvel
