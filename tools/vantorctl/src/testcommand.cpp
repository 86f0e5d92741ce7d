/*
 * Runs the test command. It parses options, loads a TOML plan, opens and checks the record before
 * anything is sent, takes or discovers device addresses, then runs the plan on the devices
 * together through station::runStation with the record's sinks. SIGINT and SIGTERM raise a shared
 * atomic flag that the runs read to end as ABORTED. Afterwards the record gets time to take
 * spooled writes. A summary then goes to standard error, optional HTML and JUnit reports are
 * written, and optional JSON goes to standard output. The exit status comes from exitStatusOf and
 * is raised to 73 only by failing reports.
 */
#include "stationcommon.h"

#include <halvik/dottedaddress.h>
#include <halvik/numbers.h>
#include <halvik/records/record.h>
#include <halvik/records/spool.h>
#include <halvik/records/stationrecord.h>
#include <halvik/reports/htmlreport.h>
#include <halvik/reports/junitreport.h>
#include <halvik/station/stationrun.h>
#include <halvik/vantorctl/exitstatus.h>
#include <halvik/vantorctl/testcommand.h>
#include <halvik/vantormanager.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSysInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <ostream>

namespace halvik::vantorctl {

namespace {

using station::DeviceRunResult;
using station::Measurement;
using station::RunOutcome;
using station::TestResult;

/// Raised by SIGINT and SIGTERM; every device's run looks at it between transactions.
std::atomic<bool> interrupted{false};
// The handler only stores to this flag, so the assertion ensures that store needs no lock a signal
// could interrupt halfway.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void onInterrupt(int)
{
    interrupted.store(true);
}

/// Ctrl+C and SIGTERM end the runs as ABORTED while this lives; the handlers before come back.
class InterruptHandlers
{
public:
    // std::signal returns the handler it replaces, and both are kept for the destructor. The flag
    // is cleared so an interrupt left from an earlier run in the same process does not abort this
    // one.
    InterruptHandlers()
        : int_(std::signal(SIGINT, onInterrupt))
        , term_(std::signal(SIGTERM, onInterrupt))
    {
        interrupted.store(false);
    }
    // Restoring the earlier handlers means a Ctrl+C after the command returns reaches whatever
    // handled it before.
    ~InterruptHandlers()
    {
        std::signal(SIGINT, int_);
        std::signal(SIGTERM, term_);
    }
    // Copying is deleted so the saved handlers are put back exactly once.
    InterruptHandlers(const InterruptHandlers&) = delete;
    InterruptHandlers& operator=(const InterruptHandlers&) = delete;

private:
    void (*int_)(int);
    void (*term_)(int);
};

struct Options
{
    std::string planFile;
    std::vector<std::string> addresses;
    bool all = false;
    std::string broadcast;
    unsigned short port = 4365;
    std::string db;
    std::string reportDir;
    std::string junitFile;
    std::string operatorName;
    std::string station;
    bool json = false;
    // Seconds that settle waits for the record at the end; --record-wait is checked to lie between
    // 0 and 86400.
    int recordWaitSeconds = 30;
};

/// One device's run as the summary, JSON and reports see it.
struct DeviceRun
{
    DeviceRunResult result;
    // The id the record gave the run. The summary prints "-" for ids not above 0, and writeReports
    // builds the report from the result when the id is 0.
    long long runId = 0;
};

// Empty serials show as "(no serial)" so progress lines and the summary never have a blank column.
std::string serialText(const std::string& serial)
{
    return serial.empty() ? std::string("(no serial)") : serial;
}

std::string measurementText(const Measurement& m)
{
    return m.test + "." + m.name + " " + station::valueText(m) + " (" +
           station::limitsText(m.limits) + ")";
}

/// "[VNT0001 10.1.0.2] azimuth accuracy: FAIL (reversal 0.2012 deg; max 0.1)": the test's
/// outcome and the figure that decided it.
std::string progressLine(const DeviceRunResult& run, const TestResult& test)
{
    // The checks run aborted, then not completed, then pass or fail. So a test that was aborted
    // shows ABORTED even if it also did not complete.
    std::string line = "[" + serialText(run.serial) + " " + run.address + "] " + test.test + ": ";
    if (test.aborted) {
        return line + "ABORTED";
    }
    if (!test.completed) {
        return line + "ERROR (" + test.reason + ")";
    }
    line += test.failing().empty() ? "PASS" : "FAIL";
    const Measurement* deciding = test.deciding();
    if (!deciding) {
        return line + " (no figure has limits)";
    }
    // Marginal and Unset are named after PASS or FAIL, since that word alone does not show them.
    if (deciding->outcome == station::Outcome::Marginal ||
        deciding->outcome == station::Outcome::Unset) {
        line += std::string(", ") + station::outcomeName(deciding->outcome);
    }
    return line + " (" + deciding->name + " " + station::valueText(*deciding) + "; " +
           station::limitsText(deciding->limits) + ")";
}

QJsonValue jsonNumber(const std::optional<double>& v)
{
    // A missing value or limit becomes JSON null rather than 0, so readers can tell absent from
    // zero.
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QJsonObject deviceJson(const DeviceRun& d)
{
    QJsonArray tests;
    for (const TestResult& t : d.result.tests) {
        QJsonArray measurements;
        for (const Measurement& m : t.measurements) {
            measurements.append(QJsonObject{
                {QStringLiteral("name"), QString::fromStdString(m.name)},
                {QStringLiteral("value"), jsonNumber(m.value)},
                {QStringLiteral("unit"), QString::fromStdString(m.unit)},
                {QStringLiteral("min"), jsonNumber(m.limits.min)},
                {QStringLiteral("max"), jsonNumber(m.limits.max)},
                {QStringLiteral("marginalMin"), jsonNumber(m.limits.marginalMin)},
                {QStringLiteral("marginalMax"), jsonNumber(m.limits.marginalMax)},
                {QStringLiteral("outcome"), QString::fromLatin1(outcomeName(m.outcome))}});
        }
        tests.append(QJsonObject{{QStringLiteral("name"), QString::fromStdString(t.test)},
                                 {QStringLiteral("kind"), QString::fromStdString(t.kind)},
                                 {QStringLiteral("completed"), t.completed},
                                 {QStringLiteral("reason"), QString::fromStdString(t.reason)},
                                 {QStringLiteral("measurements"), measurements}});
    }
    // One object per device holds the run id, serial, address, outcome and reason, then each test
    // with every measurement's value, unit, limits and outcome.
    return QJsonObject{
        {QStringLiteral("runId"), static_cast<qint64>(d.runId)},
        {QStringLiteral("serial"), QString::fromStdString(d.result.serial)},
        {QStringLiteral("address"), QString::fromStdString(d.result.address)},
        {QStringLiteral("outcome"), QString::fromLatin1(runOutcomeName(d.result.outcome))},
        {QStringLiteral("reason"), QString::fromStdString(d.result.reason)},
        {QStringLiteral("tests"), tests}};
}

void printSummary(const std::vector<DeviceRun>& runs, std::ostream& err)
{
    // Start widths are the header words' lengths (SERIAL is 6, ADDRESS is 7), then grow to the
    // longest value so rows line up under the headers.
    std::size_t serialWidth = 6;
    std::size_t addressWidth = 7;
    for (const DeviceRun& d : runs) {
        serialWidth = std::max(serialWidth, serialText(d.result.serial).size());
        addressWidth = std::max(addressWidth, d.result.address.size());
    }
    // pad fills to width + 2 but always leaves at least one space. For width 6, "SERIAL" gets 6 +
    // 2 - 6 = 2 spaces. A 10-character text gets 8 - min(7, 10) = 1 space.
    const auto pad = [](const std::string& text, std::size_t width) {
        return text + std::string(width + 2 - std::min(width + 1, text.size()), ' ');
    };
    err << "\n"
        << pad("SERIAL", serialWidth) << pad("ADDRESS", addressWidth) << pad("OUTCOME", 7)
        << pad("RUN", 6) << "FAILING\n";
    for (const DeviceRun& d : runs) {
        std::vector<std::string> failing;
        for (const TestResult& t : d.result.tests) {
            for (const Measurement* m : t.failing()) {
                failing.push_back(measurementText(*m));
            }
        }
        // Errors and aborts add the run's reason after any failing measurements, so every row that
        // did not pass says why.
        if (d.result.outcome == RunOutcome::Error || d.result.outcome == RunOutcome::Aborted) {
            failing.push_back(d.result.reason);
        }
        err << pad(serialText(d.result.serial), serialWidth) << pad(d.result.address, addressWidth)
            << pad(runOutcomeName(d.result.outcome), 7)
            << pad(d.runId > 0 ? std::to_string(d.runId) : std::string("-"), 6)
            << (failing.empty() ? std::string("-") : failing.front()) << "\n";
        // Later items go on their own lines, indented past the four padded columns.
        // (serialWidth+2) + (addressWidth+2) + (7+2) + (6+2) equals the sum written here.
        for (std::size_t i = 1; i < failing.size(); ++i) {
            err << std::string(serialWidth + addressWidth + 7 + 6 + 8, ' ') << failing[i] << "\n";
        }
    }
    err.flush();
}

/// 73 when a record failed; else the first device's error status; 130 when interrupted; 80 when
/// a measurement failed; 0.
int exitStatusOf(const std::vector<DeviceRun>& runs)
{
    // Separate loops keep the priority across devices. A record failure on any device wins over an
    // error on an earlier one, and an error anywhere wins over an abort.
    for (const DeviceRun& d : runs) {
        if (d.result.recordFailed) {
            return exitstatus::OutputFile;
        }
    }
    for (const DeviceRun& d : runs) {
        if (d.result.outcome == RunOutcome::Error) {
            // An error carrying status 0 must not read as success, so it becomes 255.
            return d.result.status != 0 ? d.result.status : 255;
        }
    }
    bool failed = false;
    for (const DeviceRun& d : runs) {
        if (d.result.outcome == RunOutcome::Aborted) {
            return exitstatus::Interrupted;
        }
        failed = failed || d.result.outcome == RunOutcome::Fail;
    }
    return failed ? exitstatus::MeasurementFailed : 0;
}

bool writeFile(const std::string& name, const std::string& content, std::ostream& err)
{
    QFile file(QString::fromLocal8Bit(name.c_str()));
    // The open, a write of every byte, and the flush must all succeed. A short write counts as
    // failure, and the message takes QFile's error text.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(QByteArray::fromStdString(content)) != static_cast<qint64>(content.size()) ||
        !file.flush()) {
        err << "vantorctl: test: cannot write " << name << ": " << file.errorString().toStdString()
            << std::endl;
        return false;
    }
    return true;
}

/// The HTML reports and the JUnit file, made from the record alone as `report` makes them; a
/// run whose writes still wait in the spool from what the run holds, so that no report leaves
/// it out.
bool writeReports(const Options& o, const station::Plan& plan, const std::vector<DeviceRun>& runs,
                  std::ostream& err)
{
    records::Record record;
    // A record that does not open is not fatal here. openRecord has already printed why, and each
    // run falls back to a report built from its result.
    const bool opened =
        !openRecord(record, o.db, "test", records::Record::Access::Existing, err).has_value();
    // mkpath also succeeds when the folder exists, so --report may name an existing folder.
    if (!o.reportDir.empty() && !QDir().mkpath(QString::fromLocal8Bit(o.reportDir.c_str()))) {
        err << "vantorctl: test: cannot make the folder " << o.reportDir << std::endl;
        return false;
    }
    bool written = true;
    std::vector<reports::ReportRun> reportRuns;
    for (const DeviceRun& d : runs) {
        std::optional<reports::ReportRun> r;
        // A run with id 0 has no row in the record, and reportFromRecord may return nothing, for
        // example while the run's writes still wait in the spool. Either way, the row below is
        // filled from the options and the plan.
        if (opened && d.runId != 0) {
            r = reports::reportFromRecord(record, d.runId);
        }
        if (!r) {
            records::RunRow row;
            row.serial = d.result.serial;
            row.address = d.result.address;
            row.station = o.station;
            row.operatorName = o.operatorName;
            row.planName = plan.name;
            row.planVersion = plan.version;
            row.planSha256 = plan.sha256;
            row.softwareVersion = std::string("vantorctl ") + HALVIK_VERSION;
            r = reports::reportFromResult(row, plan, d.result);
        }
        if (!o.reportDir.empty()) {
            const std::string name =
                QDir(QString::fromLocal8Bit(o.reportDir.c_str()))
                    .filePath(QString::fromStdString(reports::reportFileName(*r)))
                    .toStdString();
            // writeFile comes first in the && so every file is still attempted after one fails,
            // while written keeps any earlier failure.
            written = writeFile(name, reports::htmlReport(*r), err) && written;
        }
        // Runs are collected even without --report, so the JUnit file covers every device.
        reportRuns.push_back(*r);
    }
    if (!o.junitFile.empty()) {
        written = writeFile(o.junitFile, reports::junitXml(reportRuns), err) && written;
    }
    return written;
}

/// Every device that answers the discovery, through every interface or to one broadcast address.
int discoverAll(Options& o, std::ostream& err)
{
    // Without --broadcast, discovery goes out through each system interface's broadcast address;
    // with it, only to that address. Both use o.port.
    std::unique_ptr<VantorManager> manager =
        o.broadcast.empty() ? std::make_unique<VantorManager>(
                                  broadcastInterfaces(systemInterfaceAddresses()), o.port)
                            : std::make_unique<VantorManager>(o.broadcast, o.port);
    manager->FindVantors(1500, true, nullptr);
    for (const auto& [serial, address] : manager->GetVantors()) {
        // An address that answers more than once is added only once, so the duplicate check that
        // follows does not reject discovered devices.
        if (std::find(o.addresses.begin(), o.addresses.end(), address) == o.addresses.end()) {
            o.addresses.push_back(address);
        }
    }
    // With no device found, the command stops before any run.
    if (o.addresses.empty()) {
        err << "vantorctl: test: no Vantor answered the discovery" << std::endl;
        return exitstatus::NoDevice;
    }
    return 0;
}

int runTestCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    // Held until the command returns; it is null when an application already exists.
    const std::unique_ptr<QCoreApplication> application = coreApplication();
    Options o;
    // Set before parsing so that --station replaces the host name.
    o.station = QSysInfo::machineHostName().toStdString();
    CLI::App app("Run a test plan on devices at once and keep the record.", "test");
    app.add_option("PLAN", o.planFile, "the test plan (TOML)")->required()->type_name("PLAN.toml");
    app.add_option("ADDR", o.addresses, "device addresses")->type_name("ADDR...");
    app.add_flag("--all", o.all,
                 "every device that answers the discovery, through every interface");
    app.add_option("--broadcast", o.broadcast,
                   "with --all: discover on this broadcast address only")
        ->type_name("ADDR");
    app.add_option("--port", o.port, "UDP port of the devices (default 4365)")->type_name("P");
    app.add_option("--db", o.db,
                   "the record: a SQLite file, or postgresql://USER@HOST:PORT/DBNAME (password "
                   "from PGPASSWORD or ~/.pgpass); default " +
                       records::Record::defaultLocation())
        ->type_name("FILE|URL");
    app.add_option("--operator", o.operatorName, "who runs the plan")->type_name("NAME");
    app.add_option("--station", o.station, "this station's name (default: the host name)")
        ->type_name("NAME");
    app.add_option("--report", o.reportDir,
                   "write a self-contained HTML report per device into DIR (made when missing)")
        ->type_name("DIR");
    app.add_option("--junit", o.junitFile, "write JUnit XML: a testsuite per device")
        ->type_name("FILE");
    app.add_flag("--json", o.json, "the whole result as one JSON document on standard output");
    app.add_option("--record-wait", o.recordWaitSeconds,
                   "at the end, wait this long for a record that went away to take what waits "
                   "in the spool (default 30)")
        ->check(CLI::Range(0, 86400))
        ->type_name("SECONDS");
    app.footer(
        "Progress on standard error: a line per test per device as it ends, then a summary.\n"
        "Exit status: 0 every device passed; 80 a measurement failed and every test\n"
        "completed; the status of the first error otherwise (254 time-out, 69 link, 1-8 the\n"
        "device's); 66 a plan that is refused (file, line and key named); 73 the record\n"
        "cannot be opened or written; 130 interrupted (Ctrl+C, SIGTERM: the runs end ABORTED);\n"
        "64 bad arguments (a record address that cannot be read, a device given twice).\n"
        "Once the record has been opened, a write it cannot take (its server away) is kept\n"
        "in this PC's spool, one SQLite file per record address in\n" +
        records::Spool::folder() +
        "\nand forwarded, in order and once, when the record answers again: during the run, at\n"
        "its end (--record-wait), or at the next test, history or report on that record, in\n"
        "Vantor Manager, or by vantorctl record sync. The exit status stays the verdict's.");
    if (const std::optional<int> exit = parseCommand(app, args, out, err)) {
        return *exit;
    }
    // True when both addresses and --all were given, or neither.
    if (o.all == !o.addresses.empty()) {
        err << "vantorctl: test: give device addresses or --all, not both or neither" << std::endl;
        return exitstatus::Usage;
    }
    for (const std::string& a : o.addresses) {
        if (!isDottedIPv4(a)) {
            err << "vantorctl: test: ADDR must be a dotted IPv4 address, not \"" << a << "\""
                << std::endl;
            return exitstatus::Usage;
        }
    }

    station::Plan plan;
    station::PlanError planError;
    // A refused plan stops the command before the record is touched.
    if (!station::loadPlan(o.planFile, plan, planError)) {
        err << "vantorctl: test: plan refused: " << planError.text() << std::endl;
        return exitstatus::InputFile;
    }
    // The record is opened (and its schema made) before anything is sent.
    records::RecordAddress address;
    {
        // This Record lives only in this block. Create access plus checkWritable stop the command
        // before any device is contacted, and only the address is kept for the StationRecord.
        records::Record record;
        std::string error;
        if (const std::optional<int> exit =
                openRecord(record, o.db, "test", records::Record::Access::Create, err)) {
            return *exit;
        }
        if (!record.checkWritable(&error)) {
            err << "vantorctl: test: the record " << record.description()
                << " cannot be written: " << error << std::endl;
            return exitstatus::OutputFile;
        }
        address = record.address();
        // Filling in the default makes the JSON "record" field name the location actually used.
        if (o.db.empty()) {
            o.db = records::Record::defaultLocation();
        }
    }
    if (o.all) {
        if (const int status = discoverAll(o, err)) {
            return status;
        }
    }
    std::vector<station::DeviceTarget> targets;
    for (const std::string& a : o.addresses) {
        targets.push_back({a, {}});
    }
    // Catches an address given twice on the command line, which is a usage error.
    if (const std::optional<std::string> twice = station::duplicateDevice(targets)) {
        err << "vantorctl: test: " << *twice << ": one run per device at a time" << std::endl;
        return exitstatus::Usage;
    }

    // From here until the command returns, Ctrl+C and SIGTERM only raise the flag instead of using
    // the earlier handlers.
    const InterruptHandlers handlers;
    records::StationRecord stationRecord(
        address, plan, {o.station, o.operatorName, std::string("vantorctl ") + HALVIK_VERSION});
    // The devices run together, so the lock keeps each progress line whole when tests end at once.
    std::mutex printing;
    station::StationEvents events;
    events.testEnded = [&](std::size_t, const DeviceRunResult& device, const TestResult& test) {
        const std::lock_guard<std::mutex> lock(printing);
        err << progressLine(device, test) << std::endl;
    };
    const std::vector<DeviceRunResult> results =
        station::runStation(plan, targets, o.port, stationRecord.sinks(), interrupted,
                            "interrupted (Ctrl+C or SIGTERM)", events);
    // Waits up to --record-wait seconds for the record to take what the run spooled. What remains
    // is reported but does not change the exit status.
    const records::SpoolState spooled =
        stationRecord.settle(std::chrono::seconds(o.recordWaitSeconds));
    std::vector<DeviceRun> runs;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Results and the StationRecord's run ids are paired by the same index i.
        runs.push_back({results[i], stationRecord.runId(i)});
    }
    if (spooled.writes > 0) {
        err << "vantorctl: test: the record " << address.description() << " did not take "
            << spooled.writes << " writes (" << spooled.tests
            << " tests) in time; they wait in the spool " << spooled.file
            << " and go to the record at the next vantorctl test, history or report on it, or "
               "with vantorctl record sync"
            << std::endl;
    }

    printSummary(runs, err);
    int exit = exitStatusOf(runs);
    // Failing reports turn a pass (0) or a measurement failure (80) into 73. They never replace an
    // error, abort or record-failure status.
    if ((!o.reportDir.empty() || !o.junitFile.empty()) && !writeReports(o, plan, runs, err) &&
        (exit == 0 || exit == exitstatus::MeasurementFailed)) {
        exit = exitstatus::OutputFile;
    }
    if (o.json) {
        QJsonArray devices;
        for (const DeviceRun& d : runs) {
            devices.append(deviceJson(d));
        }
        const QJsonObject root{
            {QStringLiteral("plan"),
             QJsonObject{{QStringLiteral("name"), QString::fromStdString(plan.name)},
                         {QStringLiteral("version"), QString::fromStdString(plan.version)},
                         {QStringLiteral("sha256"), QString::fromStdString(plan.sha256)}}},
            {QStringLiteral("station"), QString::fromStdString(o.station)},
            {QStringLiteral("operator"), QString::fromStdString(o.operatorName)},
            {QStringLiteral("record"), QString::fromStdString(o.db)},
            {QStringLiteral("devices"), devices},
            {QStringLiteral("exitStatus"), exit}};
        // The exitStatus written here is the final one, after any report failure.
        out << QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString() << std::flush;
    }
    return exit;
}

} // namespace

// Registers the command as test, with its usage lines, help text, and runTestCommand as the
// handler.
CommandModule testCommand()
{
    return {"test",
            "test PLAN.toml ADDR... | --all [--broadcast ADDR] [--db FILE|URL]\n"
            "       [--report DIR] [--junit FILE] [--operator NAME] [--station NAME]\n"
            "       [--json]",
            R"(Run a test plan (TOML: tests with limits) on every device given, or on
every device found (--all), at the same time, each on its own client. The
serial is asked of each device. Each measurement gets a verdict (PASS,
MARGINAL, FAIL, UNSET, INFO); each device's run is kept in the record (--db,
SQLite by default) as it goes. vantorctl test --help lists the options.)",
            runTestCommand};
}

} // namespace halvik::vantorctl
