/*
 * Parses the command line into manager settings (broadcast address and UDP port), builds the main
 * window, and then either runs it interactively or performs one scripted action. The window's
 * constructor has already run one discovery, so the scripted path can read the device model at
 * once. It drives the window through its form, the same widgets a user would click, rather than
 * through private slots. The exit status comes from runScripted for scripted actions and from the
 * event loop otherwise.
 */
#include "mainwindow.h"
#include "ui_mainwindow.h"
#include "vantormodel.h"

#include <halvik/resources.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <iostream>

namespace {

// Scripted runs (--list, --launch, --screenshot) act once the first discovery is done.
int runScripted(QApplication& app, MainWindow& window, const QCommandLineParser& parser,
                const QCommandLineOption& list, const QCommandLineOption& launch,
                const QCommandLineOption& device, const QCommandLineOption& screenshot)
{
    // The form exposes the same combo boxes and buttons a user works with, so scripted launches go
    // through the window's own slots.
    Ui_MainWindow* ui = window.form();
    // Only the first option set, in the order list, launch, screenshot, acts; any others given
    // alongside it are ignored.
    if (parser.isSet(list)) {
        const VantorModel* model = window.deviceModel();
        // Column 0 is written as the serial and column 1 as the IP, one device per line, tab
        // separated.
        for (int row = 0; row < model->rowCount(); ++row) {
            std::cout << model->data(model->index(row, 0)).toString().toStdString() << '\t'
                      << model->data(model->index(row, 1)).toString().toStdString() << '\n';
        }
        // Flushed so the whole list reaches standard output before the diagnostic lines below are
        // written to unbuffered standard error.
        std::cout.flush();
        // Where each answered goes to standard error: the list itself stays serial, tab, IP.
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString serial = model->data(model->index(row, 0)).toString();
            // Devices whose whereAnswered text is empty print nothing here.
            if (const QString where = model->whereAnswered(serial); !where.isEmpty()) {
                std::cerr << serial.toStdString() << ": " << where.toStdString() << '\n';
            }
        }
        // The status bar still holds the summary that the constructor's searchVantors wrote, with
        // the count and any link error.
        std::cerr << ui->statusBar->currentMessage().toStdString() << std::endl;
        // Status 1 when the table is empty, as the help text of --list promises.
        return window.deviceModel()->rowCount() > 0 ? 0 : 1;
    }
    if (parser.isSet(launch)) {
        // The name must match one that fillApplicationList added from the manager's directory; an
        // unknown program is a usage error (status 2), unlike an unknown device (status 1).
        const int appIndex = ui->applicationComboBox->findText(parser.value(launch));
        if (appIndex < 0) {
            std::cerr << "vantor_manager: no program \"" << parser.value(launch).toStdString()
                      << "\" beside the manager" << std::endl;
            return 2;
        }
        ui->applicationComboBox->setCurrentIndex(appIndex);
        // Without --device the combo box keeps row 0, which searchVantors selects after every
        // refresh.
        if (parser.isSet(device)) {
            const int deviceIndex = ui->vantorsComboBox->findText(parser.value(device));
            if (deviceIndex < 0) {
                std::cerr << "vantor_manager: no Vantor \"" << parser.value(device).toStdString()
                          << "\" found" << std::endl;
                return 1;
            }
            ui->vantorsComboBox->setCurrentIndex(deviceIndex);
        }
        // click() runs the Launch slot synchronously, so lastLaunchedPid already holds the started
        // pid, or 0 when startDetached failed.
        ui->LaunchPushButton->click();
        if (window.lastLaunchedPid() == 0) {
            std::cerr << "vantor_manager: the program did not start" << std::endl;
            return 1;
        }
        std::cerr << "launched pid " << window.lastLaunchedPid() << std::endl;
        return 0;
    }
    window.show();
    const QString file = parser.value(screenshot);
    int result = 0;
    // The delay gives the event loop time to lay out and paint the shown window before it is
    // grabbed; result is captured by reference and read only after exec returns.
    QTimer::singleShot(500, &app, [&] {
        result = window.grab().save(file) ? 0 : 1;
        if (result != 0) {
            std::cerr << "vantor_manager: cannot write " << file.toStdString() << std::endl;
        }
        app.quit();
    });
    // Returns once the timer's lambda calls quit.
    app.exec();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    halvik::initResources();
    QApplication::setApplicationName(QStringLiteral("Vantor Manager"));
    QApplication::setOrganizationName(QStringLiteral("Halvik Robotics"));
    QApplication::setApplicationVersion(QStringLiteral(HALVIK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Finds Vantors by broadcast, changes their IP addresses and launches a "
                       "companion program (such as quorvel) for the chosen device."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption broadcast(
        QStringLiteral("broadcast"),
        QStringLiteral("Discover on this broadcast address only (default: 255.255.255.255 "
                       "through every network interface; 127.255.255.255 reaches simulated "
                       "devices on this machine)."),
        QStringLiteral("ADDRESS"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("UDP port of the devices (default 4365)."),
                                  QStringLiteral("PORT"), QStringLiteral("4365"));
    const QCommandLineOption list(
        QStringLiteral("list"),
        QStringLiteral("Print the devices found (serial, tab, IP) and exit; exit status 1 "
                       "when none answered."));
    const QCommandLineOption launch(
        QStringLiteral("launch"),
        QStringLiteral("Launch PROGRAM (from the manager's directory) for the device chosen "
                       "with --device (default: the first found), then exit."),
        QStringLiteral("PROGRAM"));
    const QCommandLineOption device(QStringLiteral("device"),
                                    QStringLiteral("Serial of the device for --launch."),
                                    QStringLiteral("SERIAL"));
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("Show the window, save a picture of it to FILE (PNG) and exit."),
        QStringLiteral("FILE"));
    parser.addOptions({broadcast, port, list, launch, device, screenshot});
    // process() exits on its own for --help, --version and unknown options.
    parser.process(app);

    // Fields not set below keep ManagerSettings' defaults.
    ManagerSettings settings;
    if (parser.isSet(broadcast)) {
        settings.broadcastAddress = parser.value(broadcast);
    }
    // toUInt fails on empty or non-numeric text; 0 and values above 65535 are refused too, so the
    // quint16 cast cannot wrap. For example, "70000" parses but exits with status 2.
    bool portOk = false;
    const uint portValue = parser.value(port).toUInt(&portOk);
    if (!portOk || portValue == 0 || portValue > 65535) {
        std::cerr << "vantor_manager: --port needs a number from 1 to 65535" << std::endl;
        return 2;
    }
    settings.port = static_cast<quint16>(portValue);

    MainWindow window(settings);
    // Any scripted option replaces the normal show; runScripted picks which one acts.
    if (parser.isSet(list) || parser.isSet(launch) || parser.isSet(screenshot)) {
        return runScripted(app, window, parser, list, launch, device, screenshot);
    }
    window.show();
    return app.exec();
}
