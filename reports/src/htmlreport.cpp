/*
 * Renders one run as a single self-contained HTML page. The page has a table of run facts, then
 * one section per test holding its measurement table, any charts drawn from its attachments and a
 * list of the kept files. Charts are built with SvgChart from attachment CSV text. The accuracy
 * reader parses the text in memory, while the trace and results readers take a file name and read
 * it through a temporary copy. Record text goes through escaped before entering the markup, and
 * optional numbers go through numberCell.
 */
#include "svgchart.h"

#include <halvik/dynamics/trace.h>
#include <halvik/numbers.h>
#include <halvik/reports/htmlreport.h>
#include <halvik/results/resultsrows.h>
#include <halvik/station/accuracyfigures.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cmath>

namespace halvik::reports {

namespace {

// Turns the elevation in degrees into radians for std::cos in pointingPicture.
constexpr double degreesPerRadian = 57.29577951308232;
/// Readings drawn of a trace at most: a step read at the device's pace has tens of thousands.
constexpr std::size_t maxTracePoints = 1500;

// The style is embedded in every page so the file stands alone. Class names such as PASS or NOTRUN
// are matched against the verdict and state strings written into class attributes, so a string
// with no rule here gets no background.
const char* const style = R"(
@page { size: A4; margin: 14mm; }
body { font-family: "DejaVu Sans", Arial, sans-serif; font-size: 10pt; color: #111111;
       max-width: 182mm; margin: 0 auto; }
h1 { font-size: 16pt; margin: 0 0 4mm 0; }
h2 { font-size: 12pt; margin: 6mm 0 2mm 0; }
table { border-collapse: collapse; margin-bottom: 3mm; }
th, td { border: 1px solid #bbbbbb; padding: 1px 6px; text-align: left; vertical-align: top; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
.PASS { background: #c6efce; } .MARGINAL { background: #ffeb9c; } .FAIL { background: #ffc7ce; }
.UNSET { background: #e4d3f5; } .INFO { background: #eeeeee; } .ERROR { background: #ffc7ce; }
.ABORTED { background: #ffeb9c; } .RUNNING { background: #dde8f5; } .NOTRUN { background: #eeeeee; }
.verdict { font-weight: bold; }
section.test { page-break-inside: avoid; break-inside: avoid; }
svg.chart { width: 100%; height: auto; font-size: 10px; }
svg.chart .title { font-size: 12px; font-weight: bold; }
.note { color: #555555; font-size: 9pt; }
@media print { body { max-width: none; } }
)";

// Writes an empty cell when the value is absent, so every row keeps all its columns aligned. Four
// decimals by default.
std::string numberCell(const std::optional<double>& v, int decimals = 4)
{
    return "<td class=\"number\">" + (v ? fixedText(*v, decimals) : std::string()) + "</td>";
}

/// The attachment written to a temporary file, for the readers that take a file name.
class TemporaryCopy
{
public:
    // If the directory is invalid, path_ stays empty. If the open fails, the file is left
    // unwritten. In both cases the reader then fails on it. QTemporaryDir removes the directory
    // when the object dies, so the copy must outlive the read.
    explicit TemporaryCopy(const std::string& content)
    {
        if (dir_.isValid()) {
            path_ = dir_.filePath(QStringLiteral("copy.csv"));
            QFile f(path_);
            if (f.open(QIODevice::WriteOnly)) {
                f.write(QByteArray::fromStdString(content));
            }
        }
    }
    QString path() const { return path_; }

private:
    QTemporaryDir dir_;
    QString path_;
};

// Returns an empty string when the CSV does not parse or holds no readings, so the caller adds
// nothing. Otherwise it plots the up and down mean deviations as two lines, each point with a bar
// reaching two standard deviations either way.
std::string accuracyPicture(const std::string& csv)
{
    std::vector<station::AccuracyReading> readings;
    if (!station::parseAccuracyReadingsCsv(csv, readings) || readings.empty()) {
        return {};
    }
    const station::AccuracyFigures f = station::accuracyFigures(readings);
    SvgChart chart("Deviation at each target, mean and \u00b12s each way", "target (deg)",
                   "deviation (deg)");
    std::vector<std::pair<double, double>> up, down;
    double span = 1.0;
    if (f.targets.size() > 1) {
        span = f.targets.back().target - f.targets.front().target;
    }
    // Up points sit just left of each target and down points just right, so their bars do not
    // overlap. For example, targets 0 to 90 give span 90 and a shift of 0.54 deg. With a single
    // target the span stays 1.
    const double shift = span * 0.006;
    for (const station::TargetAccuracy& t : f.targets) {
        if (t.up.mean) {
            up.emplace_back(t.target - shift, *t.up.mean);
            if (t.up.standardDeviation) {
                chart.errorBar(t.target - shift, *t.up.mean - 2 * *t.up.standardDeviation,
                               *t.up.mean + 2 * *t.up.standardDeviation, "#1f5fbf");
            }
        }
        if (t.down.mean) {
            down.emplace_back(t.target + shift, *t.down.mean);
            if (t.down.standardDeviation) {
                chart.errorBar(t.target + shift, *t.down.mean - 2 * *t.down.standardDeviation,
                               *t.down.mean + 2 * *t.down.standardDeviation, "#c0392b");
            }
        }
    }
    // Lines go in before points because marks render in the order added, so the dots are drawn
    // over the lines.
    chart.line(up, "#1f5fbf");
    chart.line(down, "#c0392b");
    for (const auto& [x, y] : up) {
        chart.point(x, y, "#1f5fbf");
    }
    for (const auto& [x, y] : down) {
        chart.point(x, y, "#c0392b");
    }
    // Besides drawing the reference, this widens the y range to include zero when all deviations
    // share a sign.
    chart.horizontal(0.0, "#555555", "0");
    chart.legend("approached from below (up)", "#1f5fbf");
    chart.legend("approached from above (down)", "#c0392b");
    return chart.svg();
}

// Returns an empty string when the copy cannot be read or when no row has all four angles usable.
std::string pointingPicture(const std::string& csv)
{
    TemporaryCopy copy(csv);
    std::vector<results::AngleRow> rows;
    if (!results::readResultsAngles(copy.path(), rows, nullptr)) {
        return {};
    }
    SvgChart chart("Pointing errors on the sky", "cross-elevation error (deg)",
                   "elevation error (deg)");
    bool any = false;
    for (const results::AngleRow& r : rows) {
        const auto az = r.usable(results::TargetAzimuth);
        const auto el = r.usable(results::TargetElevation);
        const auto actualAz = r.usable(results::ActualAzimuth);
        const auto actualEl = r.usable(results::ActualElevation);
        if (!az || !el || !actualAz || !actualEl) {
            continue;
        }
        double dAz = *actualAz - *az;
        // Wraps the azimuth difference into the range -180 to 180. For example, 359.8 - 0.1 =
        // 359.7 becomes -0.3.
        dAz -= 360.0 * std::round(dAz / 360.0);
        // Scales the azimuth error by cos(elevation) to give it as an angle across the sky. For
        // example, 0.2 deg at 60 deg elevation plots as 0.1.
        chart.point(dAz * std::cos(*el / degreesPerRadian), *actualEl - *el, "#1f5fbf");
        any = true;
    }
    if (!any) {
        return {};
    }
    // Keeps the origin in view so the spread is judged against zero error.
    chart.include(0, 0);
    chart.horizontal(0.0, "#555555", "");
    return chart.svg();
}

std::string tracePicture(const std::string& csv, const std::string& kind)
{
    TemporaryCopy copy(csv);
    dynamics::Trace trace;
    if (!dynamics::readTraceFile(copy.path().toStdString(), trace, nullptr) || trace.empty()) {
        return {};
    }
    // The axis tested is the one whose target moves.
    const auto span = [&](dynamics::Axis axis) {
        // Returns the range the target angle covers over the whole trace for one axis.
        double low = trace.front().target(axis), high = low;
        for (const dynamics::TraceSample& s : trace) {
            low = std::min(low, s.target(axis));
            high = std::max(high, s.target(axis));
        }
        return high - low;
    };
    // On equal spans, azimuth is chosen.
    const dynamics::Axis axis = span(dynamics::Axis::Azimuth) >= span(dynamics::Axis::Elevation)
                                    ? dynamics::Axis::Azimuth
                                    : dynamics::Axis::Elevation;
    const std::vector<double> angles =
        dynamics::continuousAngles(trace, axis, trace.front().target(axis));
    // Keeps roughly maxTracePoints readings. For example, 45000 samples give stride 30 and 1500
    // points, and anything under 3000 samples gives stride 1.
    const std::size_t stride = std::max<std::size_t>(1, trace.size() / maxTracePoints);
    std::vector<std::pair<double, double>> position, target;
    for (std::size_t i = 0; i < trace.size(); i += stride) {
        position.emplace_back(trace[i].timeMs, angles[i]);
        target.emplace_back(trace[i].timeMs, trace[i].target(axis));
    }
    // The last sample is appended every time so the plot reaches the end of the trace even when
    // the stride skipped it. It may repeat the last strided point.
    position.emplace_back(trace.back().timeMs, angles.back());
    target.emplace_back(trace.back().timeMs, trace.back().target(axis));
    SvgChart chart((kind.empty() ? std::string("Trace") : kind) + " of the " +
                       (axis == dynamics::Axis::Azimuth ? "azimuth" : "elevation") + " axis",
                   "time since the command (ms)", "angle (deg)");
    // The target is dashed grey and added first, so the read-back line is drawn on top of it.
    chart.line(target, "#888888", 1.2, true);
    chart.line(position, "#1f5fbf");
    chart.legend("read-back", "#1f5fbf");
    chart.legend("target", "#888888");
    return chart.svg();
}

// The upper-case names double as CSS class names in style. testSection calls this only for states
// other than Completed.
std::string stateName(ReportTest::State state)
{
    switch (state) {
    case ReportTest::State::Completed:
        return "COMPLETED";
    case ReportTest::State::Error:
        return "ERROR";
    case ReportTest::State::Aborted:
        return "ABORTED";
    default:
        return "NOTRUN";
    }
}

std::string testSection(const ReportTest& t)
{
    std::string s = "<section class=\"test\">\n<h2>" + escaped(t.name) +
                    (t.kind.empty() ? std::string()
                                    : " <span class=\"note\">(" + escaped(t.kind) + ")</span>") +
                    "</h2>\n";
    // A completed test gets no state line, since its verdicts are in the measurement table.
    if (t.state != ReportTest::State::Completed) {
        const std::string state = stateName(t.state);
        // NotRun shows as NOT RUN, while its class attribute stays NOTRUN because a class name
        // cannot hold a space.
        s += "<p class=\"" + state + "\"><span class=\"verdict\">" +
             (t.state == ReportTest::State::NotRun ? std::string("NOT RUN") : state) +
             "</span>: " + escaped(t.reason) + "</p>\n";
    }
    if (!t.measurements.empty()) {
        s += "<table>\n<tr><th>Figure</th><th>Value</th><th>Unit</th><th>Min</th><th>Max</th>"
             "<th>Marginal min</th><th>Marginal max</th><th>Verdict</th></tr>\n";
        for (const station::Measurement& m : t.measurements) {
            const std::string verdict = station::outcomeName(m.outcome);
            s += "<tr><td>" + escaped(m.name) + "</td>" + numberCell(m.value) + "<td>" +
                 escaped(m.unit) + "</td>" + numberCell(m.limits.min) + numberCell(m.limits.max) +
                 numberCell(m.limits.marginalMin) + numberCell(m.limits.marginalMax) +
                 "<td class=\"verdict " + verdict + "\">" + verdict + "</td></tr>\n";
        }
        s += "</table>\n";
    }
    // The reader is chosen by attachment name: accuracy.csv and trace.csv by name, and any other
    // attachment is tried as a results angles file. A trace is titled Track for a test of kind
    // track and Step otherwise. A picture that cannot be drawn is an empty string, which adds
    // nothing.
    for (const records::AttachmentRow& a : t.attachments) {
        std::string picture;
        if (a.attachment.name == "accuracy.csv") {
            picture = accuracyPicture(a.attachment.content);
        } else if (a.attachment.name == "trace.csv") {
            picture = tracePicture(a.attachment.content, t.kind == "track" ? "Track" : "Step");
        } else {
            picture = pointingPicture(a.attachment.content);
        }
        s += picture;
    }
    // Lists every attachment, drawn or not, with its size in bytes and its stored digest.
    if (!t.attachments.empty()) {
        s += "<p class=\"note\">Files kept in the record:";
        for (const records::AttachmentRow& a : t.attachments) {
            s += " " + escaped(a.attachment.name) + " (" +
                 std::to_string(a.attachment.content.size()) + " bytes, SHA-256 " + a.sha256 + ")";
        }
        s += "</p>\n";
    }
    return s + "</section>\n";
}

} // namespace

// Uses the serial, or the address when there is none. Every character other than a letter, digit,
// '-' or '.' becomes '_' so the result works as a file name. For example, serial AB 12/3 in run 7
// gives report-AB_12_3-7.html.
std::string reportFileName(const ReportRun& r)
{
    std::string who = r.run.serial.empty() ? r.run.address : r.run.serial;
    for (char& c : who) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') {
            c = '_';
        }
    }
    return "report-" + who + "-" + std::to_string(r.run.id) + ".html";
}

// Writes the head with the embedded style, then the facts table, then one section per test in the
// order of r.tests.
std::string htmlReport(const ReportRun& r)
{
    const records::RunRow& run = r.run;
    const std::string who = run.serial.empty() ? run.address : run.serial;
    std::string s = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
                    "<title>Test report " +
                    escaped(who) + " run " + std::to_string(run.id) + "</title>\n<style>" + style +
                    "</style>\n</head>\n<body>\n";
    s += "<h1>Test report: " + escaped(who) + " <span class=\"verdict " + escaped(run.outcome) +
         "\">" + escaped(run.outcome) + "</span></h1>\n";
    // The key is written as it stands, and the value must already be markup. Each caller escapes
    // its own text fields before passing them in.
    const auto row = [](const std::string& key, const std::string& value) {
        return "<tr><th>" + key + "</th><td>" + value + "</td></tr>\n";
    };
    s += "<table>\n";
    s += row("Serial", run.serial.empty()
                           ? std::string("none: the device gave no serial; recorded by its address")
                           : escaped(run.serial));
    s += row("Address", escaped(run.address));
    s += row("Run", std::to_string(run.id));
    s += row("Outcome", "<span class=\"verdict " + escaped(run.outcome) + "\">" +
                            escaped(run.outcome) + "</span>" +
                            (run.reason.empty() ? std::string() : ": " + escaped(run.reason)));
    s += row("Station", escaped(run.station));
    s += row("Operator", escaped(run.operatorName));
    s += row("Started (UTC)", escaped(run.startedUtc));
    s += row("Ended (UTC)", run.endedUtc.empty() ? std::string("-") : escaped(run.endedUtc));
    s += row("Software", "vantorctl " + escaped(run.softwareVersion));
    s += row("Plan", escaped(run.planName) + ", version " + escaped(run.planVersion));
    s += row("Plan SHA-256", "<code>" + escaped(run.planSha256) + "</code>");
    s += row("Reference", "the device's own read-back (GetApertureAngles), not an external "
                          "instrument");
    s += "</table>\n";
    for (const ReportTest& t : r.tests) {
        s += testSection(t);
    }
    return s + "</body>\n</html>\n";
}

} // namespace halvik::reports
