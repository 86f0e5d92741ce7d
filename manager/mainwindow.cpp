/*
 * Drives the manager window. Discovery fills a device model that the table shows through a verdict
 * proxy. The test station loads a plan, proves the record writable, and hands the selected devices
 * to a plan runner; the runner's thread signals are queued back to update each row's status.
 * Report and History read runs back from the record, and Launch starts a program from the
 * manager's directory with the chosen device's address. The record location is taken from the
 * settings, then from QSettings, then from the record library's default, and useRecord adopts a
 * new one only after it opens and passes a write check.
 */
#include "mainwindow.h"

#include "historywindow.h"
#include "planrunner.h"
#include "recorddialog.h"
#include "ui_mainwindow.h"
#include "vantormodel.h"
#include "verdictmodel.h"

#include <halvik/records/record.h>
#include <halvik/records/recordaddress.h>
#include <halvik/records/spool.h>
#include <halvik/reports/htmlreport.h>
#include <halvik/reports/reportrun.h>
#include <halvik/station/plan.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <exception>
#include <iostream>

namespace {
// Timeout for transient status messages; messages shown without it stay until they are replaced.
constexpr int messageMs = 5000;
const QString planKey = QStringLiteral("station/lastPlan");
const QString recordKey = QStringLiteral("station/record");
// The operator name is saved on each edit and again on each Test, so a new start restores the last
// one typed.
const QString operatorKey = QStringLiteral("station/operator");

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : MainWindow(ManagerSettings(), parent)
{}

MainWindow::MainWindow(const ManagerSettings& s, QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui_MainWindow)
    , model(nullptr)
    , settings(s)
{
    ui->setupUi(this);
    ui->statusBar->showMessage(tr("Ready"));
    // The model must exist before the verdict proxy and searchVantors, which both read it.
    model = new VantorModel(settings.broadcastAddress, settings.port, this);
    // One table: the device model's serial and IP, and the verdict column beside them.
    verdicts = new VerdictModel(this);
    verdicts->setSourceModel(model);
    ui->vantorsTableView->setModel(verdicts);
    // Serial and IP as wide as they need; the verdict ("test 1 of 3: azimuth accuracy") the rest.
    ui->vantorsTableView->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->vantorsTableView->horizontalHeader()->setStretchLastSection(true);
    ui->vantorsTableView->setWordWrap(false);
    ui->vantorsTableView->setTextElideMode(Qt::ElideMiddle);
    // Discovery runs in the constructor, so the table and combo box are filled before the window
    // is first shown, and the scripted command-line runs rely on that.
    searchVantors();
    // Connected after the first search, so any message the model emits during that search does not
    // reach the status bar; searchVantors shows its own summary instead.
    connect(model, &VantorModel::showMessage, ui->statusBar, &QStatusBar::showMessage);
    fillApplicationList();
    // Needs the proxy and the table's selection model, which exist only after setModel above.
    setupStation();
}

MainWindow::~MainWindow()
{
    // The runs end before the window's parts go away, and nothing that outlives the form (the
    // models, the table's selection as the widgets go) calls back into it.
    runner->stopAndWait();
    disconnect(verdicts, nullptr, this, nullptr);
    disconnect(ui->vantorsTableView->selectionModel(), nullptr, this, nullptr);
    delete ui;
    ui = nullptr;
}

void MainWindow::setupStation()
{
    // The details pane follows both the current row and any verdict change, so a run ending on the
    // shown device updates the pane.
    connect(ui->vantorsTableView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { showDetails(); });
    connect(verdicts, &QAbstractItemModel::dataChanged, this, [this] { showDetails(); });

    runner = new PlanRunner(this);
    // Emitted on the runs' threads: queued into this one.
    connect(runner, &PlanRunner::testEnded, this, &MainWindow::testEnded, Qt::QueuedConnection);
    connect(runner, &PlanRunner::deviceFinished, this, &MainWindow::deviceFinished,
            Qt::QueuedConnection);
    connect(runner, &PlanRunner::allFinished, this, &MainWindow::allFinished, Qt::QueuedConnection);
    // Default opener; tests can replace it through setUrlOpener.
    urlOpener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

    // Names for screen readers and GUI automation, where no label names a control.
    ui->vantorsTableView->setAccessibleName(tr("Detected Vantors"));
    ui->detailsTextEdit->setAccessibleName(tr("Run details"));
    ui->recordLabel->setAccessibleName(tr("Record in use"));
    // Called here so the label shows the record location before any Test or Record choice.
    showRecord();
    ui->vantorsComboBox->setAccessibleName(tr("Vantor"));
    ui->applicationComboBox->setAccessibleName(tr("Application"));
    ui->label->setBuddy(ui->vantorsComboBox);
    ui->label_2->setBuddy(ui->applicationComboBox);
    ui->testPushButton->setToolTip(tr("Run a test plan on the selected Vantors"));
    ui->stopPushButton->setToolTip(tr("Abort every run"));
    ui->reportPushButton->setToolTip(tr("Open the last report of the chosen Vantor"));
    ui->historyPushButton->setToolTip(tr("The chosen Vantor's runs and trends"));
    ui->recordPushButton->setToolTip(tr("Where the runs are recorded"));
    ui->operatorLabel->setBuddy(ui->operatorLineEdit);
    ui->operatorLineEdit->setToolTip(tr("Recorded with every run"));
    // Restored from QSettings; it is saved trimmed when editing finishes.
    ui->operatorLineEdit->setText(QSettings().value(operatorKey).toString());
    connect(ui->operatorLineEdit, &QLineEdit::editingFinished, this,
            [this] { QSettings().setValue(operatorKey, ui->operatorLineEdit->text().trimmed()); });
}

QString MainWindow::recordLocation() const
{
    // An explicit location from the settings or from useRecord wins; the stored choice comes next,
    // and an empty stored value falls back to the library default.
    if (!settings.recordLocation.isEmpty()) {
        return settings.recordLocation;
    }
    const QString chosen = QSettings().value(recordKey).toString();
    // vantorctl test's default record, so that both keep one record.
    return chosen.isEmpty() ? QString::fromStdString(halvik::records::Record::defaultLocation())
                            : chosen;
}

QStringList MainWindow::selectedSerials() const
{
    QStringList serials;
    // selectedRows lists rows in selection order; looping over the model's rows first returns
    // serials in table order, so selecting row 2 and then row 0 yields row 0's serial first.
    const QModelIndexList rows = ui->vantorsTableView->selectionModel()->selectedRows(0);
    for (int row = 0; row < model->rowCount(); ++row) {
        for (const QModelIndex& index : rows) {
            if (index.row() == row) {
                serials << model->data(model->index(row, 0)).toString();
            }
        }
    }
    return serials;
}

void MainWindow::on_testPushButton_clicked()
{
    // Only one plan runs at a time; Stop must end it before another can start.
    if (runner->isRunning()) {
        ui->statusBar->showMessage(tr("A plan is running: Stop it first"), messageMs);
        return;
    }
    const QStringList serials = selectedSerials();
    if (serials.isEmpty()) {
        ui->statusBar->showMessage(tr("Select the Vantors to test in the table"), messageMs);
        return;
    }
    // A plan set with setPlanFile skips the dialog and is not stored; a file picked in the dialog
    // is stored and becomes the dialog's starting point next time.
    QString file = planFile;
    if (file.isEmpty()) {
        QSettings stored;
        file = QFileDialog::getOpenFileName(this, tr("Test plan"), stored.value(planKey).toString(),
                                            tr("Test plans (*.toml);;All files (*)"));
        if (file.isEmpty()) {
            return;
        }
        stored.setValue(planKey, file);
    }
    halvik::station::Plan plan;
    halvik::station::PlanError planError;
    if (!halvik::station::loadPlan(QDir::toNativeSeparators(file).toStdString(), plan, planError)) {
        showProblem(tr("Plan refused: %1").arg(QString::fromStdString(planError.text())));
        return;
    }
    // The record is opened, and shown to take rows, before anything is sent to a device.
    const QString target = recordLocation();
    {
        halvik::records::Record record;
        std::string error;
        // Both opening and the write check must pass. The Record closes at the end of this block,
        // before the runs start; the runner receives only the location.
        if (!record.open(target.toStdString(), &error) || !record.checkWritable(&error)) {
            showProblem(tr("The record %1 cannot be opened: %2")
                            .arg(target, QString::fromStdString(error)));
            return;
        }
        // Runs spooled on this PC are forwarded before the new runs add rows.
        halvik::records::forwardSpoolOf(record);
    }
    std::vector<PlanDevice> devices;
    for (const QString& serial : serials) {
        // Each device goes with the address the model holds for it at this moment.
        devices.push_back(PlanDevice{serial, model->addressOf(serial)});
        // Each row shows its first test before anything starts, e.g. a three-test plan shows "test
        // 1 of 3: " followed by the first test's name.
        verdicts->setStatus(serial,
                            tr("test 1 of %1: %2")
                                .arg(plan.tests.size())
                                .arg(QString::fromStdString(plan.tests.front().name)),
                            QString());
    }
    // Cleared so that showDetails shows the verdicts again instead of an old error.
    problem.clear();
    QSettings().setValue(operatorKey, ui->operatorLineEdit->text().trimmed());
    runner->setOperatorName(ui->operatorLineEdit->text().trimmed());
    // A false return is reported as a device listed twice, and the buttons stay unchanged.
    if (!runner->start(plan, devices, settings.port, target)) {
        showProblem(tr("A Vantor is listed twice: nothing was started"));
        return;
    }
    // The buttons stay swapped until allFinished.
    ui->stopPushButton->setEnabled(true);
    ui->testPushButton->setEnabled(false);
    ui->statusBar->showMessage(tr("Running %1 on %n Vantor(s)", nullptr, int(devices.size()))
                                   .arg(QString::fromStdString(plan.name)));
}

void MainWindow::testEnded(const QString& serial, int done, int count, const QString& next)
{
    // done counts finished tests; while tests remain the row names the next one, e.g. done 1 of
    // count 3 shows "test 2 of 3: " and next. After the last test the row keeps this text until
    // deviceFinished replaces it.
    if (done < count) {
        verdicts->setStatus(serial, tr("test %1 of %2: %3").arg(done + 1).arg(count).arg(next),
                            QString());
    }
}

void MainWindow::deviceFinished(const QString& serial, const QString& outcome, qint64 runId,
                                const QString& reason, const QStringList& failing)
{
    QString text = outcome;
    // A positive run id is appended, e.g. the outcome followed by " (run 42)"; an id of 0 or below
    // adds nothing.
    if (runId > 0) {
        text += tr(" (run %1)").arg(runId);
    }
    verdicts->setStatus(serial, text, outcome, reason, failing);
    // A non-empty reason is also logged to standard error with the serial and outcome.
    if (!reason.isEmpty()) {
        std::cerr << "Vantor Manager: " << serial.toStdString() << ": " << outcome.toStdString()
                  << ": " << reason.toStdString() << std::endl;
    }
}

void MainWindow::allFinished()
{
    ui->stopPushButton->setEnabled(false);
    ui->testPushButton->setEnabled(true);
    ui->statusBar->showMessage(tr("Plan finished"), messageMs);
    // Emitted after the buttons are reset, so listeners see the window ready for another Test.
    emit runsFinished();
}

void MainWindow::on_stopPushButton_clicked()
{
    // stop() does not wait; the buttons change back only when allFinished arrives.
    runner->stop();
    ui->statusBar->showMessage(tr("Stopping the runs..."));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Waits so that no run outlives the window or calls back into it.
    runner->stopAndWait();
    QMainWindow::closeEvent(event);
}

QString MainWindow::chosenSerial()
{
    QString serial;
    // The current row wins; the first selected serial in table order is used only when there is no
    // current index.
    const QModelIndex current = ui->vantorsTableView->currentIndex();
    if (current.isValid()) {
        serial = model->data(model->index(current.row(), 0)).toString();
    } else if (const QStringList selected = selectedSerials(); !selected.isEmpty()) {
        serial = selected.front();
    }
    if (serial.isEmpty()) {
        ui->statusBar->showMessage(tr("Choose a Vantor in the table"), messageMs);
    }
    return serial;
}

bool MainWindow::openRecord(halvik::records::Record& record)
{
    const QString target = recordLocation();
    std::string error;
    // Access::Existing: Report and History only read, so they open an existing record without the
    // write check that Test performs.
    if (!record.open(target.toStdString(), &error, halvik::records::Record::Access::Existing)) {
        showProblem(
            tr("The record %1 cannot be opened: %2").arg(target, QString::fromStdString(error)));
        return false;
    }
    // Runs kept in this PC's spool while the record was away go to it now.
    halvik::records::forwardSpoolOf(record);
    return true;
}

void MainWindow::on_reportPushButton_clicked()
{
    const QString serial = chosenSerial();
    if (serial.isEmpty()) {
        return;
    }
    halvik::records::Record record;
    if (!openRecord(record)) {
        return;
    }
    halvik::records::RunFilter filter;
    filter.serial = serial.toStdString();
    // With limit 1 only the first row that runs() returns for this serial is used.
    filter.limit = 1;
    const std::vector<halvik::records::RunRow> runs = record.runs(filter);
    const std::optional<halvik::reports::ReportRun> run =
        runs.empty() ? std::nullopt : halvik::reports::reportFromRecord(record, runs.front().id);
    if (!run) {
        ui->statusBar->showMessage(tr("No run of %1 in the record").arg(serial), messageMs);
        return;
    }
    // Reports go to a subfolder of the temporary directory; mkpath creates it on first use.
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::TempLocation) +
                      QStringLiteral("/vantor-manager-reports"));
    QFile file(folder.filePath(QString::fromStdString(halvik::reports::reportFileName(*run))));
    const QByteArray html = QByteArray::fromStdString(halvik::reports::htmlReport(*run));
    // Any step failing stops here, including a short write such as 900 of 1000 bytes; Truncate
    // makes a rewritten report of the same run replace the old file.
    if (!QDir().mkpath(folder.path()) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(html) != html.size() || !file.flush()) {
        ui->statusBar->showMessage(
            tr("Cannot write the report %1: %2").arg(file.fileName(), file.errorString()));
        return;
    }
    file.close();
    // Set before the browser is asked, so lastReportFile names the written file even when no
    // browser opens it.
    reportFile = file.fileName();
    if (!urlOpener(QUrl::fromLocalFile(reportFile))) {
        ui->statusBar->showMessage(tr("No browser opened %1").arg(reportFile));
        return;
    }
    ui->statusBar->showMessage(tr("Report of run %1 opened").arg(runs.front().id), messageMs);
}

void MainWindow::on_historyPushButton_clicked()
{
    const QString serial = chosenSerial();
    if (serial.isEmpty()) {
        return;
    }
    halvik::records::Record record;
    if (!openRecord(record)) {
        return;
    }
    // The previous history window is closed; the QPointer becomes null once that window is
    // destroyed.
    if (history) {
        history->close();
    }
    // The window reads the serial's runs in its constructor, so the record may close when this
    // slot returns.
    history = new HistoryWindow(record, serial, this);
    history->show();
}

int MainWindow::searchVantors()
{
    // Any count below 1 is shown as none found.
    const int count = model->refresh();
    QString text;
    if (count < 1) {
        text = QStringLiteral("No Vantors found");
    } else if (count == 1) {
        text = QStringLiteral("1 Vantor found");
    } else {
        text = QString::number(count) + QStringLiteral(" Vantors found");
    }
    if (!model->linkError().isEmpty()) {
        text += QStringLiteral(" - ") + model->linkError();
    }
    ui->statusBar->showMessage(text, messageMs);
    ui->vantorsComboBox->setModel(model);
    ui->vantorsComboBox->setModelColumn(0);
    // QComboBox::setModel chooses the first row only for a model it does not have yet, and the
    // combo box does not follow layoutChanged: every refresh chooses the first device here.
    ui->vantorsComboBox->setCurrentIndex(model->rowCount() > 0 ? 0 : -1);
    // Resized to the new contents, so the longest serial stays readable.
    ui->vantorsComboBox->setMinimumWidth(ui->vantorsComboBox->minimumSizeHint().width());
    return count;
}

QString MainWindow::applicationDirectory() const
{
    // An empty setting means the directory of the running executable.
    return settings.applicationDirectory.isEmpty() ? QCoreApplication::applicationDirPath()
                                                   : settings.applicationDirectory;
}

void MainWindow::fillApplicationList()
{
    ui->applicationComboBox->clear();
    // The manager's own executable is left out, so it never offers to launch itself.
    const QString own = settings.ownExecutableName.isEmpty()
                            ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                            : settings.ownExecutableName;
    const QDir dir(applicationDirectory());
    // Only executable files, sorted by name without regard to case.
    const QStringList names =
        dir.entryList(QDir::Files | QDir::Executable, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : names) {
        if (name != own) {
            ui->applicationComboBox->addItem(name);
        }
    }
}

void MainWindow::on_searchVantorsPushButton_clicked()
{
    searchVantors();
}

void MainWindow::on_vantorsTableView_clicked(QModelIndex index)
{
    // The table row number is used as the combo box row, so Launch targets the device clicked in
    // the table.
    ui->vantorsComboBox->setCurrentIndex(index.row());
}

void MainWindow::on_LaunchPushButton_clicked()
{
    const QString serial = ui->vantorsComboBox->currentText();
    const QString application = ui->applicationComboBox->currentText();
    // The serial and program name are echoed to standard output.
    std::cout << serial.toLocal8Bit().constData() << std::endl;
    std::cout << application.toLocal8Bit().constData() << std::endl;

    const QString program = QDir::toNativeSeparators(QDir(applicationDirectory()).absolutePath() +
                                                     QStringLiteral("/") + application);
    launchProgram = program;
    QStringList arguments;
    // With no devices listed, the program starts with no arguments; otherwise the combo box
    // device's address is its only argument.
    if (model->rowCount() > 0) {
        const QString address = model->addressOf(serial);
        if (address.isEmpty()) {
            // The combo box lags behind the table after an address edit's refresh.
            ui->statusBar->showMessage(
                tr("Vantor \"%1\" is no longer listed: press Refresh").arg(serial), messageMs);
            return;
        }
        arguments << address;
    }
    // Reset before starting, and again on failure, so lastLaunchedPid is 0 whenever this launch
    // did not start.
    launchedPid = 0;
    // The program runs in the manager's current directory, not in its own.
    if (!QProcess::startDetached(program, arguments, QDir::currentPath(), &launchedPid)) {
        launchedPid = 0;
    }
}

void MainWindow::on_recordPushButton_clicked()
{
    // The dialog starts from the stored choice, not from a location set through the settings.
    RecordDialog dialog(QSettings().value(recordKey).toString(), this);
    if (dialog.exec() == QDialog::Accepted) {
        useRecord(dialog.location());
    }
}

bool MainWindow::useRecord(const QString& chosen)
{
    // Kept only once it opens and takes a row: a location that cannot work is said, and the
    // one in use stays.
    const QString target = chosen.trimmed().isEmpty()
                               ? QString::fromStdString(halvik::records::Record::defaultLocation())
                               : chosen.trimmed();
    {
        // Read first: a message about an address that cannot be read never repeats it (it may
        // hold a password).
        halvik::records::RecordAddress address;
        std::string error;
        if (!halvik::records::parseRecordAddress(target.toStdString(), address, &error)) {
            showProblem(tr("That record cannot be used: %1").arg(QString::fromStdString(error)));
            return false;
        }
        halvik::records::Record record;
        if (!record.open(address, &error) || !record.checkWritable(&error)) {
            showProblem(tr("The record %1 cannot be used: %2")
                            .arg(QString::fromStdString(address.description()),
                                 QString::fromStdString(error)));
            return false;
        }
        halvik::records::forwardSpoolOf(record);
    }
    // Kept for this window, and remembered for the next start.
    QSettings().setValue(recordKey, chosen.trimmed());
    settings.recordLocation = target;
    problem.clear();
    showRecord();
    showDetails();
    ui->statusBar->showMessage(tr("Runs are recorded in %1").arg(recordLocation()), messageMs);
    return true;
}

void MainWindow::showRecord()
{
    halvik::records::RecordAddress address;
    const QString target = recordLocation();
    // A parsed address shows its description; text that does not parse is shown as typed.
    ui->recordLabel->setText(
        tr("Record: %1")
            .arg(halvik::records::parseRecordAddress(target.toStdString(), address, nullptr)
                     ? QString::fromStdString(address.description())
                     : target));
}

void MainWindow::showProblem(const QString& message)
{
    ui->statusBar->showMessage(message);
    ui->detailsTextEdit->setPlainText(message);
    // Kept so that showDetails shows it again whenever the current row has no details.
    problem = message;
}

void MainWindow::showDetails()
{
    const QModelIndex current = ui->vantorsTableView->currentIndex();
    const QString serial =
        current.isValid() ? model->data(model->index(current.row(), 0)).toString() : QString();
    // Order of precedence: the current row's details, then the last problem, then an empty pane.
    const QString details = verdicts->details(serial);
    if (!details.isEmpty()) {
        ui->detailsTextEdit->setPlainText(serial + QStringLiteral(": ") + details);
    } else if (!problem.isEmpty()) {
        ui->detailsTextEdit->setPlainText(problem);
    } else {
        ui->detailsTextEdit->clear();
    }
}
