/*
 * Implements the history command, which prints either the record's runs or the statistics of one
 * figure. runHistoryCommand parses the arguments, creates the Qt application object, opens the
 * existing record and then picks one of two paths. Without --measurement, listRuns merges the
 * record's runs with runs still waiting in this PC's spool, then prints them as an aligned table
 * or as a JSON array. With --measurement, figureHistory splits TEST.FIGURE and asks the record for
 * that figure's statistics and histogram. It prints them and, with -o, writes the histogram as
 * SVG, or rasterises it to PNG in builds that have SVG support.
 */
#include "stationcommon.h"

#include <halvik/numbers.h>
#include <halvik/records/spool.h>
#include <halvik/reports/historypicture.h>
#include <halvik/vantorctl/exitstatus.h>
#include <halvik/vantorctl/historycommand.h>

#include <QtCore/QFile>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#ifdef HALVIK_HAS_SVG
#include <QtSvg/QSvgRenderer>
#endif
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>
#include <ostream>

namespace halvik::vantorctl {

namespace {

// Bin count passed to figureStatistics for every --measurement query.
constexpr int histogramBins = 20;

// An absent statistic becomes JSON null rather than 0, so a reader can tell "no data" (for
// example, the mean of zero runs) from a real zero.
QJsonValue jsonNumber(const std::optional<double>& v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// Table cell for an optional statistic: fixedText with 4 as its precision, or "-" when there is
// none, the same mark listRuns uses for empty cells.
std::string text(const std::optional<double>& v)
{
    return v ? fixedText(*v, 4) : std::string("-");
}

// Lists the runs that match serial and plan, where an empty string matches any. JSON and table
// rows are built in one pass and only one of them is printed. Returns 0 in every case.
int listRuns(records::Record& record, const std::string& serial, const std::string& plan, bool json,
             std::ostream& out)
{
    records::RunFilter filter;
    filter.serial = serial;
    filter.planName = plan;
    std::vector<records::RunRow> runs = record.runs(filter);
    // Runs this PC still holds in its spool (the record was away when they ran) are listed too,
    // marked, so that a run is never missing from its device's history.
    records::Spool spool(records::Spool::locationFor(record.address()));
    // A spooled run is added only if it passes the same serial and plan test and the record does
    // not know its uuid yet, so a run that was already forwarded is not listed twice. Each match
    // goes to the front, ahead of the record's rows, so with several matches the last one from
    // spool.runs() ends up first.
    for (const records::RunRow& r : spool.runs()) {
        if ((serial.empty() || r.serial == serial) && (plan.empty() || r.planName == plan) &&
            !record.runId(r.uuid)) {
            runs.insert(runs.begin(), r);
        }
    }
    QJsonArray list;
    std::vector<std::vector<std::string>> rows;
    for (const records::RunRow& r : runs) {
        // failing holds TEST.NAME labels for the table; failingJson holds the same measurements
        // with their value and outcome.
        std::vector<std::string> failing;
        QJsonArray failingJson;
        for (const station::Measurement& m : record.measurements(r.id)) {
            if (station::failsRun(m.outcome)) {
                failing.push_back(m.test + "." + m.name);
                failingJson.append(QJsonObject{
                    {QStringLiteral("test"), QString::fromStdString(m.test)},
                    {QStringLiteral("name"), QString::fromStdString(m.name)},
                    {QStringLiteral("value"), jsonNumber(m.value)},
                    {QStringLiteral("outcome"), QString::fromLatin1(outcomeName(m.outcome))}});
            }
        }
        std::string failingText;
        for (const std::string& f : failing) {
            // Joins with ", ", for example "a.x" and "b.y" give "a.x, b.y". The empty check keeps
            // the separator off the front.
            failingText += (failingText.empty() ? "" : ", ") + f;
        }
        // With no failing measurement, the run's reason, if it has one, fills the FAILING column
        // instead.
        if (failingText.empty() && !r.reason.empty()) {
            failingText = r.reason;
        }
        list.append(
            QJsonObject{{QStringLiteral("id"), static_cast<qint64>(r.id)},
                        {QStringLiteral("startedUtc"), QString::fromStdString(r.startedUtc)},
                        {QStringLiteral("serial"), QString::fromStdString(r.serial)},
                        {QStringLiteral("address"), QString::fromStdString(r.address)},
                        {QStringLiteral("plan"), QString::fromStdString(r.planName)},
                        {QStringLiteral("planVersion"), QString::fromStdString(r.planVersion)},
                        {QStringLiteral("outcome"), QString::fromStdString(r.outcome)},
                        {QStringLiteral("reason"), QString::fromStdString(r.reason)},
                        {QStringLiteral("uuid"), QString::fromStdString(r.uuid)},
                        {QStringLiteral("spooled"), r.spooled},
                        {QStringLiteral("failing"), failingJson}});
        // Cells must stay in header order, because widths and print index by column. A spooled run
        // shows "-" as its id, SPOOLED as its outcome and the spool file where failures would go.
        // A run without a serial shows its address in parentheses.
        rows.push_back({r.spooled ? std::string("-") : std::to_string(r.id), r.startedUtc,
                        r.serial.empty() ? "(" + r.address + ")" : r.serial, r.planName,
                        r.spooled ? "SPOOLED" : r.outcome,
                        r.spooled ? "only in this PC's spool " + spool.file() + " so far"
                        : failingText.empty() ? "-"
                                              : failingText});
    }
    // JSON mode prints the whole array indented and skips the table; the spooled field marks runs
    // that exist only in the spool.
    if (json) {
        out << QJsonDocument(list).toJson(QJsonDocument::Indented).toStdString() << std::flush;
        return 0;
    }
    const std::vector<std::string> header{"ID",   "STARTED (UTC)", "SERIAL",
                                          "PLAN", "OUTCOME",       "FAILING"};
    // Each column is as wide as its longest cell, header included.
    std::vector<std::size_t> widths(header.size());
    for (std::size_t c = 0; c < header.size(); ++c) {
        widths[c] = header[c].size();
        for (const auto& row : rows) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    const auto print = [&](const std::vector<std::string>& row) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            out << row[c];
            if (c + 1 < row.size()) {
                // Pads to width + 2, so columns are at least two spaces apart; for example, width
                // 5 and cell "12" give 5 spaces. The last column is never padded, so lines carry
                // no trailing blanks.
                out << std::string(widths[c] + 2 - row[c].size(), ' ');
            }
        }
        out << '\n';
    };
    print(header);
    for (const auto& row : rows) {
        print(row);
    }
    out.flush();
    return 0;
}

// Returns Usage for a malformed name and OutputFile when the picture cannot be written. Otherwise
// it returns 0, even when no run measured the figure, which is only reported on err.
int figureHistory(records::Record& record, const std::string& measurement, const std::string& plan,
                  bool json, const std::string& output, std::ostream& out, std::ostream& err)
{
    // Splits at the last dot, so a test name may hold dots: "rx.gain.peak" gives test "rx.gain"
    // and figure "peak". A missing dot, or a dot at either end, would leave an empty part and is
    // refused.
    const std::size_t dot = measurement.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == measurement.size()) {
        err << "vantorctl: history: --measurement must be TEST.FIGURE, not \"" << measurement
            << "\"" << std::endl;
        return exitstatus::Usage;
    }
    const std::string test = measurement.substr(0, dot);
    const std::string figure = measurement.substr(dot + 1);
    const records::FigureStatistics f = record.figureStatistics(test, figure, plan, histogramBins);
    // Cpk may be absent; it then prints as null or "-" like the other statistics.
    const std::optional<double> cpk = reports::cpk(f);
    if (json) {
        QJsonArray histogram;
        for (const long long n : f.histogram) {
            histogram.append(static_cast<qint64>(n));
        }
        const QJsonObject root{
            {QStringLiteral("test"), QString::fromStdString(test)},
            {QStringLiteral("figure"), QString::fromStdString(figure)},
            {QStringLiteral("unit"), QString::fromStdString(f.unit)},
            {QStringLiteral("count"), static_cast<qint64>(f.count)},
            {QStringLiteral("mean"), jsonNumber(f.mean)},
            {QStringLiteral("standardDeviation"), jsonNumber(f.standardDeviation)},
            {QStringLiteral("min"), jsonNumber(f.min)},
            {QStringLiteral("max"), jsonNumber(f.max)},
            {QStringLiteral("lowLimit"), jsonNumber(f.limits.min)},
            {QStringLiteral("highLimit"), jsonNumber(f.limits.max)},
            {QStringLiteral("cpk"), jsonNumber(cpk)},
            {QStringLiteral("histogram"), histogram}};
        out << QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString() << std::flush;
    } else {
        out << test << "." << figure << (f.unit.empty() ? "" : " (" + f.unit + ")") << "\n"
            << "count   " << f.count << "\n"
            << "mean    " << text(f.mean) << "\n"
            << "sd      " << text(f.standardDeviation) << "\n"
            << "min     " << text(f.min) << "\n"
            << "max     " << text(f.max) << "\n"
            << "limits  " << station::limitsText(f.limits) << "\n"
            << "Cpk     " << text(cpk) << std::endl;
    }
    // Zero runs still prints the empty statistics and still writes a picture if -o was given. The
    // warning goes to err so that out stays valid JSON.
    if (f.count == 0) {
        err << "vantorctl: history: no run measured " << test << "." << figure << std::endl;
    }
    // Only a name ending in .png, in any case, is rasterised; any other name gets the SVG text,
    // whatever its extension.
    if (!output.empty()) {
        const std::string svg = reports::histogramSvg(f, test + "." + figure + ": " +
                                                             std::to_string(f.count) + " runs");
        // fromLocal8Bit, so a path with non-ASCII characters in the local encoding reaches QFile
        // intact.
        const QString name = QString::fromLocal8Bit(output.c_str());
        if (name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) {
#ifdef HALVIK_HAS_SVG
            QSvgRenderer renderer(QByteArray::fromStdString(svg));
            // The canvas is a fixed 1280x600. It is filled white first because a new QImage's
            // pixels are not initialised, and the renderer stretches the SVG over the whole image.
            QImage image(1280, 600, QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            renderer.render(&painter);
            // Ends the painting before save, so the image is complete when it is written.
            painter.end();
            if (!image.save(name, "PNG")) {
                err << "vantorctl: history: cannot write " << output << std::endl;
                return exitstatus::OutputFile;
            }
            return 0;
#else
            // Asking for PNG without SVG support is a usage error, not a write error.
            err << "vantorctl: history: this build draws SVG only (-o FILE.svg)" << std::endl;
            return exitstatus::Usage;
#endif
        }
        // Writing fails if the open fails, if fewer bytes than the SVG are written, or if the
        // flush fails; each case returns OutputFile with Qt's error text.
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(QByteArray::fromStdString(svg)) != static_cast<qint64>(svg.size()) ||
            !file.flush()) {
            err << "vantorctl: history: cannot write " << output << ": "
                << file.errorString().toStdString() << std::endl;
            return exitstatus::OutputFile;
        }
    }
    return 0;
}

/// A PNG picture is painted, which takes a QGuiApplication (offscreen: no display needed).
std::unique_ptr<QCoreApplication> applicationFor(const std::string& output)
{
    // If a Qt application already exists, or the output is not PNG, the result of
    // coreApplication() is used; only a PNG output creates a QGuiApplication.
    if (QCoreApplication::instance() ||
        !QString::fromStdString(output).endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) {
        return coreApplication();
    }
    // Static, because Qt keeps references to argc and argv for the application's whole life.
    // "-platform offscreen" selects the offscreen plugin, and argv ends with nullptr after its 3
    // entries.
    static int argc = 3;
    static char name[] = "vantorctl";
    static char platformOption[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = {name, platformOption, platform, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
}

int runHistoryCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    std::string serial, plan, measurement, output, db;
    bool json = false;
    CLI::App app("The record's runs, newest first, or one figure across devices.", "history");
    app.add_option("SERIAL", serial, "only this device's runs")->type_name("SERIAL");
    app.add_option("--plan", plan, "only runs of this plan")->type_name("NAME");
    app.add_option("--measurement", measurement,
                   "count, mean, standard deviation, min, max and Cpk of one figure")
        ->type_name("TEST.FIGURE");
    app.add_option("-o,--output", output, "with --measurement: the histogram and limits")
        ->type_name("FILE.svg|FILE.png");
    app.add_option("--db", db, "the record (default " + records::Record::defaultLocation() + ")")
        ->type_name("FILE|URL");
    app.add_flag("--json", json, "JSON instead of a table");
    // A value from parseCommand ends the command with that exit status, before any Qt object or
    // record exists.
    if (const std::optional<int> exit = parseCommand(app, args, out, err)) {
        return *exit;
    }
    // Declared before record, so the application is destroyed after it and outlives every Qt
    // object used below.
    const std::unique_ptr<QCoreApplication> application = applicationFor(output);
    records::Record record;
    if (const std::optional<int> exit =
            openRecord(record, db, "history", records::Record::Access::Existing, err)) {
        return *exit;
    }
    // --measurement takes precedence: SERIAL is ignored there, while --plan still filters. Without
    // it, -o has no effect.
    if (!measurement.empty()) {
        return figureHistory(record, measurement, plan, json, output, out, err);
    }
    return listRuns(record, serial, plan, json, out);
}

} // namespace

// Registers the command's name, its two usage forms, its help text and its entry point.
CommandModule historyCommand()
{
    return {"history",
            "history [SERIAL] [--plan NAME] [--json] [--db FILE|URL]\n"
            "  history --measurement TEST.FIGURE [--plan NAME] [-o FILE.svg|png] [--json]",
            R"(The runs of the record, newest first: id, UTC start, serial, plan,
outcome and failing measurements. With --measurement, one figure across
every device: count, mean, standard deviation, min, max and Cpk against its
limits, and with -o a histogram with the limits drawn.)",
            runHistoryCommand};
}

} // namespace halvik::vantorctl
