/*
 * Implements the vantorctl entry point. It parses the arguments, answers help and version, and
 * hands a named module its own arguments. Every other command goes to a helper in the anonymous
 * namespace, which talks to a Vantor device or a VantorManager, reads or writes files, and prints
 * results to out and diagnostics to err. Each helper returns an exit status: noError, a status
 * from the device, or an exitstatus code. run turns any exception into NoDevice and, with --stats,
 * reports the TransactionStats that setIp, runPath and pointingCommand filled, after the command
 * has finished.
 */
#include <halvik/dynamics/dynamicrun.h>
#include <halvik/dynamics/traceplot.h>
#include <halvik/numbers.h>
#include <halvik/paths/pathdata.h>
#include <halvik/paths/pathrun.h>
#include <halvik/results/pointingstats.h>
#include <halvik/results/resultsfile.h>
#include <halvik/results/resultsplot.h>
#include <halvik/results/resultsrows.h>
#include <halvik/rotctld/rotctldbridge.h>
#include <halvik/vantor.h>
#include <halvik/vantorctl/commandline.h>
#include <halvik/vantorctl/commandmodule.h>
#include <halvik/vantorctl/exitstatus.h>
#include <halvik/vantorctl/pathrunner.h>
#include <halvik/vantorctl/transactionstats.h>
#include <halvik/vantorctl/vantorctl.h>
#include <halvik/vantormanager.h>

#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>

namespace halvik::vantorctl {

namespace {

// Success status, also what the helpers return when nothing went wrong.
constexpr int noError = 0;
// Status that discover treats as the one result meaning the discovery did not run at all.
constexpr int busyStatus = 253;
// Status that dynamicTest returns when a track run measured no sample, so that case reads like a
// timeout.
constexpr int timeOutStatus = 254;

// File names from the command line are decoded with the local 8-bit encoding, the inverse of
// local() below, so a path round-trips unchanged into Qt calls.
QString fileArgument(const std::string& text)
{
    return QString::fromLocal8Bit(text.c_str());
}

// Converts Qt text back to the local 8-bit encoding for the std::ostream outputs.
std::string local(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

/// A serial as text: printable ASCII as it is, other bytes as \xHH.
std::string printable(const std::string& bytes)
{
    // Worked example: the bytes 'A', 0x01 and '\\' give "A\x01\x5c". The backslash is escaped too,
    // so a literal backslash can never be mistaken for the start of an escape.
    std::string text;
    for (const unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            text += static_cast<char>(c);
        } else {
            // Five bytes hold a backslash, 'x', two hex digits and the terminating NUL.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            text += escape;
        }
    }
    return text;
}

/// Serials are bytes: each one a character of its own, as Latin-1 reads them.
QString bytesText(const std::string& bytes)
{
    // Latin-1 maps each byte 0..255 to the code point of the same value, so every byte stays one
    // character in the JSON. The explicit size keeps embedded NUL bytes.
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

/// Through every interface, or to the one broadcast address the user gave.
std::unique_ptr<VantorManager> discoveryClient(const CommandLine& cl)
{
    // With no --broadcast, the manager gets the broadcast addresses of all system interfaces.
    // Otherwise it gets only the address given.
    if (cl.broadcast.empty()) {
        return std::make_unique<VantorManager>(broadcastInterfaces(systemInterfaceAddresses()),
                                               cl.port);
    }
    return std::make_unique<VantorManager>(cl.broadcast, cl.port);
}

/// "eth0 10.1.0.1/24, wlan0 192.168.1.20/24", or the broadcast address given.
std::string whereQueried(const CommandLine& cl, const VantorManager& manager)
{
    std::string text;
    // Joins each interface's text with ", ", starting without a separator.
    for (const BroadcastInterface& interface : manager.Interfaces()) {
        text += (text.empty() ? "" : ", ") + interface.text();
    }
    if (text.empty()) {
        text = (cl.broadcast.empty() ? std::string("255.255.255.255") : cl.broadcast) + ":" +
               std::to_string(cl.port);
    }
    return text;
}

// Appended to the INTERFACE column when a device answered with an address outside the subnet of
// the interface that heard it.
const char* const notInSubnet = "not in this interface's subnet: change its IP";

int discover(const CommandLine& cl, std::ostream& out, std::ostream& err)
{
    // The manager is owned here and destroyed when discover returns.
    const std::unique_ptr<VantorManager> client = discoveryClient(cl);
    VantorManager& manager = *client;
    // A timed discovery ends with 254 by design; only busy means it did not run.
    const int status = manager.FindVantors(cl.timeoutMs, true, nullptr);
    // Any other status, including a timeout, falls through so that whatever answered before the
    // timeout is still listed.
    if (status == busyStatus) {
        err << "vantorctl: discover: " << Vantor::StatusText(status) << std::endl;
        return status;
    }
    const VantorMap devices = manager.GetVantors();
    const VantorInterfaces heardOn = manager.GetVantorInterfaces();
    // Returns a pointer into heardOn, valid while heardOn lives, or nullptr for a serial with no
    // recorded interface.
    const auto interfaceOf = [&](const std::string& serial) -> const BroadcastInterface* {
        const auto found = heardOn.find(serial);
        return found == heardOn.end() ? nullptr : &found->second;
    };
    if (cl.json) {
        QJsonArray list;
        for (const auto& [serial, address] : devices) {
            // Both the serial and the IP go through bytesText, so any byte survives into the JSON.
            QJsonObject device{{"serial", bytesText(serial)}, {"ip", bytesText(address)}};
            if (const BroadcastInterface* interface = interfaceOf(serial)) {
                device.insert("interface", QJsonObject{{"name", bytesText(interface->name)},
                                                       {"address", bytesText(interface->address)},
                                                       {"prefixLength", interface->prefixLength}});
                // "interface" and "inSubnet" appear only for devices whose interface is known.
                device.insert("inSubnet", interface->contains(address));
            }
            list.append(device);
        }
        // One line, so that an empty result reads "[]".
        out << QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString() << std::endl;
    } else if (!devices.empty()) {
        // The minimum widths are the lengths of the headers "SERIAL" (6) and "IP" (2), so the
        // headers always fit their columns.
        std::size_t serialWidth = 6;
        std::size_t addressWidth = 2;
        for (const auto& [serial, address] : devices) {
            // The width is measured on the escaped form, because that is what the row prints.
            serialWidth = std::max(serialWidth, printable(serial).size());
            addressWidth = std::max(addressWidth, address.size());
        }
        // The interface column only where there are interfaces: a single broadcast link's table
        // stays as it always was.
        const bool interfaces = !heardOn.empty();
        const auto row = [&](const std::string& serial, const std::string& address,
                             const std::string& interface) {
            // Pads to the widest value plus two spaces. For example, with serialWidth 10 the
            // header "SERIAL" is followed by 10 + 2 - 6 = 6 spaces.
            out << serial << std::string(serialWidth + 2 - serial.size(), ' ') << address;
            if (interfaces) {
                out << std::string(addressWidth + 2 - address.size(), ' ') << interface;
            }
            out << '\n';
        };
        // The header goes through row too, so "INTERFACE" disappears along with the column when no
        // interfaces were recorded.
        row("SERIAL", "IP", "INTERFACE");
        for (const auto& [serial, address] : devices) {
            const BroadcastInterface* interface = interfaceOf(serial);
            std::string where = interface ? interface->text() : std::string();
            if (interface && !interface->contains(address)) {
                where += std::string("  ") + notInSubnet;
            }
            row(printable(serial), address, where);
        }
        out.flush();
    }
    // With nothing found, JSON mode has already printed "[]" and text mode nothing; the message
    // goes to err and the exit is NoDevice.
    if (devices.empty()) {
        err << "vantorctl: discover: no Vantor answered on " << whereQueried(cl, manager)
            << " within " << cl.timeoutMs << " ms" << std::endl;
        return exitstatus::NoDevice;
    }
    return noError;
}

// Sends the new address through a discovery-style manager, timing the call under "SetVantorIP".
// The device's status is both printed and returned as the exit status.
int setIp(const CommandLine& cl, std::ostream& out, std::ostream& err, TransactionStats& stats)
{
    const std::unique_ptr<VantorManager> client = discoveryClient(cl);
    VantorManager& manager = *client;
    const int status =
        stats.measure("SetVantorIP", [&] { return manager.SetVantorIP(cl.serial, cl.newAddress); });
    out << Vantor::StatusText(status) << std::endl;
    // 254 is the timeout status: the device may have switched address before answering, so the
    // hint points to discover.
    if (status == 254) {
        err << "vantorctl: set-ip: no answer; a device that took the new address may answer "
               "from it or not at all: run discover to see where it is"
            << std::endl;
    }
    return status;
}

// One transaction per call, each timed in stats under the name of the device method. The status
// text is always printed before any values.
int pointingCommand(const CommandLine& cl, std::ostream& out, TransactionStats& stats)
{
    Vantor device(cl.address, cl.port);
    double azimuth = 0.0;
    double elevation = 0.0;
    int status = noError;
    switch (cl.command) {
    case Command::Get:
        status = stats.measure("GetApertureAngles",
                               [&] { return device.GetApertureAngles(azimuth, elevation); });
        break;
    case Command::Home:
        status = stats.measure("Home", [&] { return device.Home(); });
        break;
    case Command::Move:
        // cl.set selects SetApertureAngles; otherwise the move is sent as TrackApertureAngles with
        // the same angles and speed.
        status = cl.set ? stats.measure("SetApertureAngles",
                                        [&] {
                                            return device.SetApertureAngles(cl.azimuth,
                                                                            cl.elevation, cl.speed);
                                        })
                        : stats.measure("TrackApertureAngles", [&] {
                              return device.TrackApertureAngles(cl.azimuth, cl.elevation, cl.speed);
                          });
        break;
    // Every command not listed above is sent as SetAcceleration with cl.acceleration.
    default:
        status = stats.measure("SetAcceleration",
                               [&] { return device.SetAcceleration(cl.acceleration); });
        break;
    }
    out << Vantor::StatusText(status) << '\n';
    // The angles are printed only after a successful Get, as "azimuth elevation" on one line.
    if (cl.command == Command::Get && status == noError) {
        out << local(paths::formatNumber(azimuth)) << ' ' << local(paths::formatNumber(elevation))
            << '\n';
    }
    out.flush();
    return status;
}

int runPath(const CommandLine& cl, std::ostream& out, std::ostream& err, TransactionStats& stats)
{
    std::vector<paths::PathRow> rows;
    // Filled by readPathFile with each row's line number in the file, so onRefused can name the
    // file line of a refused row index.
    std::vector<int> lineNumbers;
    QString error;
    if (!paths::readPathFile(fileArgument(cl.inputFile), rows, &error, &lineNumbers)) {
        err << "vantorctl: run-path: cannot read " << cl.inputFile << ": " << local(error)
            << std::endl;
        return exitstatus::InputFile;
    }
    Vantor device(cl.address, cl.port);
    // Quorvel sets the acceleration when it opens the device; a device that does not take it
    // would not run the path either.
    const int status =
        stats.measure("SetAcceleration", [&] { return device.SetAcceleration(cl.acceleration); });
    // A failed SetAcceleration returns the device status before any row is sent, and no results
    // file is written.
    if (status != noError) {
        err << "vantorctl: run-path: SetAcceleration: " << Vantor::StatusText(status)
            << "; the path was not run" << std::endl;
        return status;
    }

    // The rows are moved into the runner; from here on they are read back through runner.rows().
    PathRunner runner(device, std::move(rows),
                      RunSettings{cl.speed, cl.delayMs, cl.delay2Ms, cl.set}, stats, out);
    runner.onRefused([&](int row, const std::string& reason) {
        err << "vantorctl: run-path: " << cl.inputFile << " line "
            << lineNumbers.at(static_cast<std::size_t>(row)) << ": not sent: " << reason
            << std::endl;
    });
    runner.run();

    int exit = noError;
    // The results file name is built from acceleration, speed and delayMs.
    const QString fileName = paths::resultsFileName(cl.acceleration, cl.speed, cl.delayMs);
    if (!paths::writeResultsFile(fileName, runner.rows(), &error)) {
        err << "vantorctl: run-path: cannot write " << local(fileName) << ": " << local(error)
            << std::endl;
        exit = exitstatus::OutputFile;
    }
    // As in Quorvel, the totals are logged even without a file, so the run is not lost.
    out << paths::currentErrorLine(paths::errorTotals(runner.rows()).sum()) << std::endl;
    // Exit precedence: a write failure wins, then the first transaction failure (NoDevice if the
    // link failed, otherwise that failure's status), then RowsRefused. A later problem is reported
    // on err but never replaces an earlier exit.
    if (runner.failures() > 0) {
        err << "vantorctl: run-path: " << runner.failures() << " of " << stats.count()
            << " transactions failed; the first: " << runner.firstFailureText() << std::endl;
        if (exit == noError) {
            exit = runner.linkFailed() ? exitstatus::NoDevice : runner.firstFailure();
        }
    }
    if (runner.refusedRows() > 0) {
        err << "vantorctl: run-path: " << runner.refusedRows() << " of " << runner.rows().size()
            << " rows not sent: their values do not fit the device's fields" << std::endl;
        if (exit == noError) {
            exit = exitstatus::RowsRefused;
        }
    }
    return exit;
}

/// step and track: the run as fast as the device answers, then the figures and the trace file.
int dynamicTest(const CommandLine& cl, std::ostream& out, std::ostream& err)
{
    const bool step = cl.command == Command::Step;
    const char* const name = step ? "step" : "track";
    // Settings are copied field by field. Note that the step-specific acceleration option fills
    // settings.acceleration.
    dynamics::DynamicSettings settings;
    settings.axis = cl.axis;
    settings.from = cl.from;
    settings.to = cl.to;
    settings.hold = cl.hold;
    settings.tolerance = cl.tolerance;
    settings.speed = cl.speed;
    settings.acceleration = cl.stepAcceleration;
    settings.set = cl.set;
    settings.durationMs = cl.durationMs;
    settings.rate = cl.rate;
    settings.commandsPerSecond = cl.commandsPerSecond;
    Vantor device(cl.address, cl.port);
    dynamics::DynamicRun run(
        device, step ? dynamics::DynamicRun::Kind::Step : dynamics::DynamicRun::Kind::Track,
        settings);
    // advance drives the whole run synchronously and returns false once it has finished or failed.
    while (run.advance()) {
    }

    int exit = noError;
    if (run.phase() == dynamics::DynamicRun::Phase::Failed) {
        err << "vantorctl: " << name << ": " << run.failure() << std::endl;
        // A link failure maps to NoDevice; any other failure exits with the run's device status.
        exit = run.linkFailed() ? exitstatus::NoDevice : run.status();
    } else if (!step && run.trackFigures().measuredSamples == 0) {
        // Figures of no reading would pass for a run that measured nothing wrong.
        err << "vantorctl: track: no reading from the ramp's first second to its end (" +
                   std::to_string(run.trackFigures().samples) +
                   " in all): the device answered too slowly to be read between the commands"
            << std::endl;
        exit = timeOutStatus;
    } else {
        if (cl.json) {
            out << (step ? dynamics::stepFiguresJson(run.stepFigures())
                         : dynamics::trackFiguresJson(run.trackFigures()))
                << std::endl;
        } else {
            for (const auto& [key, value] : step ? dynamics::stepFigureRows(run.stepFigures())
                                                 : dynamics::trackFigureRows(run.trackFigures())) {
                // Keys are padded to 24 columns. Capping the key length at 23 leaves at least one
                // space even for long keys; for example, a 9-character key gets 15 spaces.
                out << key << std::string(24 - std::min<std::size_t>(key.size(), 23), ' ') << value
                    << '\n';
            }
            out.flush();
        }
    }
    // What was read is kept even when the run failed part way.
    if (!cl.outputFile.empty()) {
        std::string error;
        if (!dynamics::writeTraceFile(cl.outputFile, run.trace(), &error,
                                      dynamics::TraceInfo{settings.tolerance})) {
            err << "vantorctl: " << name << ": cannot write " << cl.outputFile << ": " << error
                << std::endl;
            if (exit == noError) {
                exit = exitstatus::OutputFile;
            }
        }
    }
    return exit;
}

/// Fonts need a QGuiApplication; the offscreen platform needs no display.
std::unique_ptr<QGuiApplication> paintingApplication()
{
    // If an application object already exists, nullptr is returned and the existing one is used;
    // the caller's unique_ptr stays empty.
    if (QCoreApplication::instance()) {
        return nullptr;
    }
    // These are static because Qt requires argc and argv to stay valid for the whole lifetime of
    // the application object. argc counts the three entries before the terminating nullptr, and
    // "-platform offscreen" selects the offscreen platform.
    static int argc = 3;
    static char name[] = "vantorctl";
    static char platformOption[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = {name, platformOption, platform, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
}

int plotTrace(const CommandLine& cl, std::ostream& err)
{
    // Kept alive until return, so fonts stay available while the picture is painted and saved.
    const std::unique_ptr<QGuiApplication> application = paintingApplication();
    dynamics::Trace trace;
    dynamics::TraceInfo info;
    std::string error;
    if (!dynamics::readTraceFile(cl.inputFile, trace, &error, &info)) {
        err << "vantorctl: plot: cannot read " << cl.inputFile << ": " << error << std::endl;
        return exitstatus::InputFile;
    }
    const dynamics::TraceShape shape = dynamics::traceShape(trace);
    // The title holds the run kind, the axis name, the from and to values, and the input file's
    // name without its directory.
    const QString title = QStringLiteral("%1 %2 %3 to %4, %5")
                              .arg(shape.step ? QStringLiteral("Step") : QStringLiteral("Track"),
                                   QString::fromLatin1(dynamics::axisName(shape.axis)),
                                   QString::fromStdString(halvik::numberText(shape.from)),
                                   QString::fromStdString(halvik::numberText(shape.to)),
                                   QFileInfo(fileArgument(cl.inputFile)).fileName());
    // Precedence: a tolerance given on the command line first, then the one stored in the trace
    // file, then cl.tolerance's default value.
    const double tolerance =
        cl.toleranceGiven ? cl.tolerance : info.toleranceDeg.value_or(cl.tolerance);
    const dynamics::TracePlot picture(std::move(trace), tolerance, title);
    const QString output = fileArgument(cl.outputFile);
    const QSize size(cl.width, cl.height);
    QString problem;
    // A ".svg" suffix in any letter case selects SVG; every other name is written as PNG.
    const bool svg = output.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive);
    if (!(svg ? picture.saveSvg(output, size, &problem)
              : picture.savePng(output, size, &problem))) {
        err << "vantorctl: plot: cannot write " << cl.outputFile << ": " << local(problem)
            << std::endl;
        return exitstatus::OutputFile;
    }
    return noError;
}

int plot(const CommandLine& cl, std::ostream& err)
{
    // Trace files go to plotTrace; anything else is read as a path-run results file.
    if (dynamics::looksLikeTraceFile(cl.inputFile)) {
        return plotTrace(cl, err);
    }
    const std::unique_ptr<QGuiApplication> application = paintingApplication();
    std::vector<results::AngleRow> rows;
    QString error;
    const QString input = fileArgument(cl.inputFile);
    if (!results::readResultsAngles(input, rows, &error)) {
        err << "vantorctl: plot: cannot read " << cl.inputFile << ": " << local(error) << std::endl;
        return exitstatus::InputFile;
    }
    // The title is "Path run " followed by the input file's name without its directory.
    const results::ResultsPlot picture(std::move(rows),
                                       QStringLiteral("Path run ") + QFileInfo(input).fileName());
    const QString output = fileArgument(cl.outputFile);
    const QSize size(cl.width, cl.height);
    const bool svg = output.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive);
    if (!(svg ? picture.saveSvg(output, size, &error) : picture.savePng(output, size, &error))) {
        err << "vantorctl: plot: cannot write " << cl.outputFile << ": " << local(error)
            << std::endl;
        return exitstatus::OutputFile;
    }
    return noError;
}

int pointingStatistics(const CommandLine& cl, std::ostream& out, std::ostream& err)
{
    std::vector<results::AngleRow> rows;
    QString error;
    if (!results::readResultsAngles(fileArgument(cl.inputFile), rows, &error)) {
        err << "vantorctl: stats: cannot read " << cl.inputFile << ": " << local(error)
            << std::endl;
        return exitstatus::InputFile;
    }
    // The figures are computed once and printed either as JSON or as formatted text.
    const results::PointingStats figures = results::pointingStats(rows);
    out << (cl.json ? results::pointingStatsJson(figures) : results::formatPointingStats(figures))
        << std::flush;
    return noError;
}

int makePath(const CommandLine& cl, std::ostream& out)
{
    std::string text;
    std::string error;
    // The command line checked the pattern already.
    makePathText(cl.pattern, text, error);
    out << text << std::flush;
    return noError;
}

int rotctld(const CommandLine& cl, std::ostream& err)
{
    using halvik::rotctld::RotctldBridge;
    halvik::rotctld::RotctldSettings settings;
    settings.deviceAddress = cl.address;
    settings.devicePort = cl.port;
    settings.listenHost = cl.listenHost;
    settings.listenPort = cl.listenPort;
    settings.set = cl.set;
    settings.speed = cl.speed;
    settings.minAzimuth = cl.minAzimuth;
    settings.maxAzimuth = cl.maxAzimuth;
    settings.minElevation = cl.minElevation;
    settings.maxElevation = cl.maxElevation;
    settings.deadband = cl.deadband;
    settings.logPrefix = "vantorctl: rotctld: ";
    // The constructor may throw if it cannot listen or open the device link; the catch below turns
    // that into NoDevice.
    std::unique_ptr<RotctldBridge> bridge;
    try {
        bridge = std::make_unique<RotctldBridge>(settings, err);
    } catch (const std::exception& e) {
        err << "vantorctl: rotctld: cannot listen on " << cl.listenHost << ':' << cl.listenPort
            << " or open the device link: " << e.what() << std::endl;
        return exitstatus::NoDevice;
    }
    // Signal handling is installed before run, which blocks until the bridge stops. Reaching the
    // end of run counts as success.
    bridge->stopOnSignals();
    bridge->run();
    return noError;
}

} // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const CommandLine cl = CommandLine::parse(args);
    // Parse errors are checked first, so --help or --version on an otherwise invalid line still
    // gives the usage error.
    if (!cl.error.empty()) {
        err << "vantorctl: " << cl.error << "\n"
            << "Usage: vantorctl [--stats] COMMAND ARGUMENTS [OPTIONS]; vantorctl --help lists "
               "the commands and exit statuses."
            << std::endl;
        return exitstatus::Usage;
    }
    if (cl.help) {
        out << CommandLine::usage() << std::flush;
        return noError;
    }
    if (cl.version) {
        out << "vantorctl " << HALVIK_VERSION << std::endl;
        return noError;
    }

    // A module whose name matches returns its own status directly. That path skips the exception
    // handling and the --stats report below.
    if (cl.command == Command::Module) {
        for (const CommandModule& m : commandModules()) {
            if (cl.moduleName == m.name) {
                return m.run(cl.moduleArgs, out, err);
            }
        }
    }

    // Shared by setIp, runPath and pointingCommand. The other commands leave it empty.
    TransactionStats stats;
    int exit = noError;
    try {
        switch (cl.command) {
        case Command::Discover:
            exit = discover(cl, out, err);
            break;
        case Command::SetIp:
            exit = setIp(cl, out, err, stats);
            break;
        case Command::RunPath:
            exit = runPath(cl, out, err, stats);
            break;
        case Command::Plot:
            exit = plot(cl, err);
            break;
        case Command::Rotctld:
            exit = rotctld(cl, err);
            break;
        case Command::Stats:
            exit = pointingStatistics(cl, out, err);
            break;
        case Command::MakePath:
            exit = makePath(cl, out);
            break;
        case Command::Step:
        case Command::Track:
            exit = dynamicTest(cl, out, err);
            break;
        default:
            exit = pointingCommand(cl, out, stats);
            break;
        }
    } catch (const std::exception& e) {
        // Only the link throws: its socket cannot be opened or a datagram cannot be sent.
        err << "vantorctl: link failure: " << e.what() << std::endl;
        exit = exitstatus::NoDevice;
    }
    // The report goes to err, after the command's own output and even after an exception.
    if (cl.stats) {
        stats.report(err);
    }
    return exit;
}

} // namespace halvik::vantorctl
