// The only file of the station that uses the step and tracking runs of the dynamics library and
// their figures; the figures are taken by name from their JSON object, so figures added there
// become figures of the plan's step and track tests.
#include "testkinds.h"

#include <halvik/dynamics/dynamicrun.h>
#include <halvik/vantor.h>

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>

namespace halvik::station {

namespace {

/// The figures in the order of their table, with the values of their JSON object (null: none).
FigureValues figuresOf(const std::vector<std::pair<std::string, std::string>>& rows,
                       const std::string& json)
{
    const QJsonObject values = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    FigureValues figures;
    for (const auto& [key, text] : rows) {
        const QJsonValue value = values.value(QString::fromStdString(key));
        figures.emplace_back(key, value.isDouble() ? std::optional<double>(value.toDouble())
                                                   : std::nullopt);
    }
    return figures;
}

std::vector<std::string> namesOf(const FigureValues& figures)
{
    std::vector<std::string> names;
    for (const auto& [name, value] : figures) {
        names.push_back(name);
    }
    return names;
}

/// The trace file's bytes, as vantorctl step -o writes it.
std::string traceText(const dynamics::Trace& trace)
{
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("trace.csv")).toStdString();
    std::string error;
    if (!dir.isValid() || !dynamics::writeTraceFile(file, trace, &error)) {
        return {};
    }
    QFile in(QString::fromStdString(file));
    return in.open(QIODevice::ReadOnly) ? in.readAll().toStdString() : std::string();
}

} // namespace

std::vector<std::string> stepFigureNames()
{
    const dynamics::StepFigures none;
    return namesOf(figuresOf(dynamics::stepFigureRows(none), dynamics::stepFiguresJson(none)));
}

std::vector<std::string> trackFigureNames()
{
    const dynamics::TrackFigures none;
    return namesOf(figuresOf(dynamics::trackFigureRows(none), dynamics::trackFiguresJson(none)));
}

KindOutcome runDynamic(Vantor& device, const PlannedTest& test, const std::atomic<bool>& stop)
{
    const bool step = test.kind == TestKind::Step;
    dynamics::DynamicSettings settings;
    settings.axis =
        test.axis == Axis::Azimuth ? dynamics::Axis::Azimuth : dynamics::Axis::Elevation;
    settings.from = test.from;
    settings.to = test.to;
    settings.hold = test.hold;
    settings.tolerance = test.tolerance;
    settings.speed = test.speed;
    // The acceleration was sent before the test.
    settings.set = test.set;
    settings.durationMs = test.durationMs;
    settings.rate = test.rate;
    settings.commandsPerSecond = test.commandsPerSecond;
    dynamics::DynamicRun run(
        device, step ? dynamics::DynamicRun::Kind::Step : dynamics::DynamicRun::Kind::Track,
        settings);
    while (!stop.load() && run.advance()) {
    }

    KindOutcome outcome;
    outcome.attachments.push_back({{}, "trace.csv", "text/csv", traceText(run.trace())});
    if (run.phase() == dynamics::DynamicRun::Phase::Failed) {
        outcome.failure = TestFailure{run.linkFailed() ? 69 : run.status(), run.failure()};
    } else if (run.phase() != dynamics::DynamicRun::Phase::Done) {
        outcome.aborted = true;
    } else {
        outcome.figures = step ? figuresOf(dynamics::stepFigureRows(run.stepFigures()),
                                           dynamics::stepFiguresJson(run.stepFigures()))
                               : figuresOf(dynamics::trackFigureRows(run.trackFigures()),
                                           dynamics::trackFiguresJson(run.trackFigures()));
    }
    return outcome;
}

} // namespace halvik::station
