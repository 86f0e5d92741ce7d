#pragma once

#include "historywindow.h"
#include "managersettings.h"

#include <QMainWindow>
#include <QModelIndex>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace halvik::records {
class Record;
}

class PlanRunner;
class Ui_MainWindow;
class VantorModel;
class VerdictModel;

/// Vantor Manager's window: the device table, Refresh, the test station (a plan run on the
/// selected devices, their verdicts, reports and history) and the application launcher.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    explicit MainWindow(const ManagerSettings& settings, QWidget* parent = nullptr);
    ~MainWindow() override;

    /// Refreshes the model, shows the count in the status bar and returns it.
    int searchVantors();

    /// The form, for tests.
    Ui_MainWindow* form() const { return ui; }
    VantorModel* deviceModel() const { return model; }
    /// Process id of the last program that Launch started; 0 when none started.
    qint64 lastLaunchedPid() const { return launchedPid; }
    /// Program path of the last Launch, started or not.
    QString lastLaunchProgram() const { return launchProgram; }

    /// The plan Test runs without asking for one; empty: Test asks with a file dialog.
    void setPlanFile(const QString& file) { planFile = file; }
    /// Where the runs are recorded: the settings' location, else `vantorctl test`'s default.
    QString recordLocation() const;
    /// Opens the reports (default: QDesktopServices::openUrl).
    void setUrlOpener(std::function<bool(const QUrl&)> opener) { urlOpener = std::move(opener); }
    /// The serials selected in the table, in the table's order.
    QStringList selectedSerials() const;
    /// The table's model: the device model's columns and the verdict column.
    VerdictModel* verdictModel() const { return verdicts; }
    PlanRunner* planRunner() const { return runner; }
    /// The report file Report wrote last; empty when none.
    QString lastReportFile() const { return reportFile; }
    /// Records the runs in this location (empty: vantorctl test's default) from now on, when it
    /// opens and takes a row; false, said in the window, when it cannot, and the record in use
    /// stays. What Record... does with the location chosen.
    bool useRecord(const QString& location);
    /// The history window History opened last, while it is open.
    HistoryWindow* historyWindow() const { return history; }

signals:
    /// Every device's run ended and its row shows its outcome (on the window's thread).
    void runsFinished();

protected:
    /// Stops the runs and waits for them before the window closes.
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_searchVantorsPushButton_clicked();
    void on_LaunchPushButton_clicked();
    void on_vantorsTableView_clicked(QModelIndex index);
    void on_testPushButton_clicked();
    void on_stopPushButton_clicked();
    void on_reportPushButton_clicked();
    void on_historyPushButton_clicked();
    void on_recordPushButton_clicked();

private:
    void fillApplicationList();
    QString applicationDirectory() const;
    void setupStation();
    void testEnded(const QString& serial, int done, int count, const QString& next);
    void deviceFinished(const QString& serial, const QString& outcome, qint64 runId,
                        const QString& reason, const QStringList& failing);
    /// The record in use, under the buttons.
    void showRecord();
    /// A message that must not be lost: the status bar and the details pane.
    void showProblem(const QString& message);
    /// The chosen device's last run (or the last problem) in the details pane.
    void showDetails();
    void allFinished();
    /// The serial Report and History are for: the current row's; empty with a message when none.
    QString chosenSerial();
    /// Opens the chosen record; false, said in the status bar, when it cannot be.
    bool openRecord(halvik::records::Record& record);

    Ui_MainWindow* ui;
    VantorModel* model;
    ManagerSettings settings;
    qint64 launchedPid = 0;
    QString launchProgram;

    VerdictModel* verdicts = nullptr;
    PlanRunner* runner = nullptr;
    QString planFile;
    std::function<bool(const QUrl&)> urlOpener;
    QString reportFile;
    QPointer<HistoryWindow> history;
    QString problem;
};
