/*
 * Runs a pointing test. Each sky target is visited in turn with ArrivingMoves; the test waits the
 * dwell time, reads the aperture angles back and keeps one path row per target. The rows become a
 * CSV attachment in run-path's results format whether or not the test finished. Figures are
 * computed by pointingStats only when no failure or stop occurred, and are flattened from its JSON
 * into named values. pointingFigureNames gets its names by flattening default-constructed
 * statistics.
 */
#include "testkinds.h"

#include <halvik/paths/pathdata.h>
#include <halvik/results/pointingstats.h>
#include <halvik/vantor.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace halvik::station {

namespace {

/// The pointing statistics' JSON flattened to camelCase names: "azimuth": {"bias"} becomes
/// azimuthBias, "sky": {"p95"} skyP95; the per-target list is left out.
FigureValues flattened(const results::PointingStats& stats)
{
    // If the text does not parse to a JSON object, `root` is empty and no figures come out.
    const QJsonObject root =
        QJsonDocument::fromJson(QByteArray::fromStdString(results::pointingStatsJson(stats)))
            .object();
    FigureValues figures;
    for (auto it = root.begin(); it != root.end(); ++it) {
        // Top-level numbers keep their own key, nested objects are joined one level deep, and any
        // other top-level value, such as the per-target array, is dropped. A nested value that is
        // not a number is kept as an empty figure.
        if (it.value().isDouble()) {
            figures.emplace_back(it.key().toStdString(), it.value().toDouble());
        } else if (it.value().isObject()) {
            const QJsonObject inner = it.value().toObject();
            for (auto in = inner.begin(); in != inner.end(); ++in) {
                QString name = in.key();
                // Capitalises the inner key so that "sky" and "p95" join to "skyP95".
                name[0] = name[0].toUpper();
                figures.emplace_back((it.key() + name).toStdString(),
                                     in.value().isDouble()
                                         ? std::optional<double>(in.value().toDouble())
                                         : std::nullopt);
            }
        }
    }
    return figures;
}

} // namespace

std::vector<std::string> pointingFigureNames()
{
    std::vector<std::string> names;
    for (const auto& [name, value] : flattened(results::PointingStats())) {
        names.push_back(name);
    }
    return names;
}

KindOutcome runPointing(Vantor& device, const PlannedTest& test, const std::atomic<bool>& stop)
{
    KindOutcome outcome;
    std::vector<paths::PathRow> rows;
    const QString speed = paths::formatNumber(test.speed);
    const QString dwell = QString::number(static_cast<long long>(test.dwellMs));
    bool going = true;
    ArrivingMoves moves(device, test);
    // A stop seen here ends the loop before the next move; the rows gathered so far still go into
    // the attachment.
    for (const auto& [az, el] : test.skyTargets) {
        if (stop.load()) {
            going = false;
            break;
        }
        paths::PathRow row;
        row.set(paths::SetPointAz, paths::formatNumber(az));
        row.set(paths::SetPointEl, paths::formatNumber(el));
        row.set(paths::SetPointSpeed, speed);
        row.set(paths::SetDwellTime, dwell);
        // A failed move leaves the row without actual angles. The row is still kept, so the file
        // shows the target where the test ended.
        if (moves.moveTo(az, el, outcome.failure) != 0) {
            // outcome.failure says why.
        } else if (!pause(test.dwellMs, stop)) {
            going = false;
        } else {
            double actualAz = 0.0;
            double actualEl = 0.0;
            const int status = device.GetApertureAngles(actualAz, actualEl);
            if (status != 0) {
                outcome.failure = transactionFailure("GetApertureAngles", status);
            } else {
                row.set(paths::ActualAz, paths::formatNumber(actualAz));
                row.set(paths::ActualEl, paths::formatNumber(actualEl));
            }
        }
        // Pushed on every path, so each attempted target appears in the file, and the loop ends
        // after the first failure or stop.
        rows.push_back(row);
        if (outcome.failure || !going) {
            break;
        }
    }
    outcome.aborted = !going;
    // The results file as run-path writes it, under the name run-path gives it.
    QString text = paths::resultsHeaderLine() + QLatin1Char('\n');
    for (const paths::PathRow& row : rows) {
        text += paths::resultsLine(row) + QLatin1Char('\n');
    }
    const QString name =
        paths::resultsFileName(test.acceleration.value_or(10000.0), test.speed, test.dwellMs);
    outcome.attachments.push_back({{}, name.toStdString(), "text/csv", text.toStdString()});
    // Statistics over a partial set of rows would mislead, so figures come only from a run that
    // reached every target.
    if (!outcome.failure && going) {
        outcome.figures = flattened(results::pointingStats(rows));
    }
    return outcome;
}

} // namespace halvik::station
