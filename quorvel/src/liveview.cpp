/*
 * A window that shows a LiveTrack as a plot and a two-row table, fed by readings that a LiveReader
 * makes on its own thread or that the owner passes in through addReading() and setTarget(). A
 * precise timer asks for one reading at a time through readOnce(), and the answer comes back
 * queued to readDone(), which updates the track and sets dirty. A slower draw timer redraws only
 * when dirty is set. stop() bumps generation so that answers asked for before it are dropped. A
 * failure slows reading to retryIntervalMs until the next success restores the normal rate.
 */
#include "liveplotwidget.h"
#include "livereader.h"

#include <halvik/paths/pathdata.h>
#include <halvik/quorvel/linkgate.h>
#include <halvik/quorvel/liveview.h>
#include <halvik/statuscode.h>
#include <halvik/vantor.h>

#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

namespace halvik::quorvel {

namespace {

constexpr int targetColumn = 0;
constexpr int readBackColumn = 1;
constexpr int errorColumn = 2;

// A missing value shows as "-"; axis 0 is azimuth, any other elevation.
QString cellText(const std::optional<LiveAngles>& angles, int axis)
{
    if (!angles) {
        return QStringLiteral("-");
    }
    return paths::formatNumber(axis == 0 ? angles->azimuth : angles->elevation);
}

} // namespace

LiveView::LiveView(std::function<int(double&, double&)> read, std::shared_ptr<LinkGate> gate,
                   std::function<bool()> othersReadingIn, QWidget* parent)
    : QWidget(parent, Qt::Window)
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
    // Only marks the view dirty; the next draw tick shows the new band.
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
    // Header, two rows and the frame: the table keeps that height, and the plot, added with
    // stretch 1, takes the rest.
    const int rowsHeight = cells->horizontalHeader()->sizeHint().height() +
                           2 * cells->verticalHeader()->defaultSectionSize() +
                           2 * cells->frameWidth();
    cells->setFixedHeight(rowsHeight);

    readTimer = new QTimer(this);
    readTimer->setObjectName(QStringLiteral("liveReadTimer"));
    readTimer->setTimerType(Qt::PreciseTimer);
    // Integer division: with 4 reads per second the interval would be 250 ms.
    readTimer->setInterval(1000 / readsPerSecond);
    connect(readTimer, &QTimer::timeout, this, &LiveView::readOnce);
    // Without both no thread or reader exists; start() then shows "No device" and only the draw
    // timer runs.
    if (read && gate) {
        readThread = new QThread(this);
        readThread->setObjectName(QStringLiteral("liveReadThread"));
        reader = new LiveReader(std::move(read), std::move(gate));
        // The reader has no parent so that it can move to the thread; the destructor deletes it.
        reader->moveToThread(readThread);
        // Queued: the answer is handled here, on the GUI thread.
        connect(reader, &LiveReader::finished, this, &LiveView::readDone, Qt::QueuedConnection);
        readThread->start();
    }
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
    // The thread is ended and waited for before the reader is deleted, so read() never runs on a
    // deleted object.
    if (readThread) {
        // A reading under way ends within the client's time-out; its answer is dropped with the
        // connection.
        readThread->quit();
        readThread->wait();
        delete reader;
    }
}

void LiveView::start()
{
    if (!reader) {
        statusLabel->setText(tr("No device"));
    } else {
        // A failure before the last stop may have left the retry interval.
        readTimer->setInterval(1000 / readsPerSecond);
        readTimer->start();
    }
    drawTimer->start();
    redraw();
}

void LiveView::stop()
{
    // An answer to a reading already asked for now carries an older generation and is ignored by
    // readDone.
    ++generation;
    readTimer->stop();
    drawTimer->stop();
    redraw();
}

bool LiveView::reading() const
{
    // Only true while a reader exists, since the read timer is started only then.
    return readTimer->isActive();
}

int LiveView::readsMade() const
{
    return reader ? reader->made() : 0;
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

void LiveView::addFailedReading()
{
    data.fail();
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
    // The window's path run or step test reads meanwhile; their readings come in instead. One
    // reading at a time: a silent device answers a second only after the first timed out.
    if (pending || (othersReading && othersReading())) {
        return;
    }
    // Cleared only by readDone, which every read() answers, made or not.
    pending = true;
    const int asked = generation;
    // Queued, so read() runs on the reader's thread and the GUI thread never waits on the device.
    QMetaObject::invokeMethod(
        reader, [reader = reader, asked] { reader->read(asked); }, Qt::QueuedConnection);
}

void LiveView::readDone(int answered, bool made, int result, double azimuth, double elevation,
                        const QString& problem)
{
    // Cleared before the checks, so even a dropped answer lets the next tick ask again.
    pending = false;
    // Not made: the window's own operation had the link; the next tick tries again. An answer
    // to a reading asked for before the view stopped is not shown.
    if (!made || answered != generation) {
        return;
    }
    if (result != status::NoError) {
        ++failures;
        const QString why =
            problem.isEmpty() ? QString::fromStdString(Vantor::StatusText(result)) : problem;
        statusLabel->setText(
            tr("Reading failed: %1; retrying every %2 s").arg(why).arg(retryIntervalMs / 1000));
        readTimer->setInterval(retryIntervalMs);
        addFailedReading();
        return;
    }
    // The interval doubles as the failing flag: the first success after a failure restores the
    // rate and clears the message.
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
    // What the last failed reading leaves is the last known read-back, not where the device is.
    const QBrush readBackInk = data.current() ? QBrush() : QBrush(LivePlotWidget::staleColor());
    const QString readBackTip = data.current() ? QString()
                                               : tr("The last reading failed: this is the last "
                                                    "read-back, not where the device is now");
    for (int axis = 0; axis < 2; ++axis) {
        cells->item(axis, targetColumn)->setText(cellText(target, axis));
        cells->item(axis, readBackColumn)->setText(cellText(readBack, axis));
        cells->item(axis, errorColumn)->setText(cellText(error, axis));
        cells->item(axis, targetColumn)
            ->setBackground(data.onTarget(axis) ? QBrush(QColor(120, 200, 120)) : QBrush());
        for (const int column : {readBackColumn, errorColumn}) {
            cells->item(axis, column)->setForeground(readBackInk);
            cells->item(axis, column)->setToolTip(readBackTip);
        }
    }
    plot->update();
}

double LiveView::now() const
{
    // From the clock started in the constructor: 1 500 000 000 ns gives 1.5 s.
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

} // namespace halvik::quorvel
