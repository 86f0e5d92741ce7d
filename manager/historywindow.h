#pragma once

#include <halvik/station/verdict.h>

#include <QDialog>
#include <QString>

#include <map>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QTableWidget;
class TrendChart;

namespace halvik::records {
class Record;
}

/// A device's runs from the record, newest first (id, UTC start, outcome coloured as in the main
/// window, failing measurements with their values in the tooltip), and one chosen measurement's
/// value over those runs against its limits. A dialog of its own (not modal), so that screen
/// readers announce it as a window.
class HistoryWindow : public QDialog
{
    Q_OBJECT

public:
    /// Reads the serial's runs from the record once; the record may close afterwards.
    HistoryWindow(halvik::records::Record& record, const QString& serial,
                  QWidget* parent = nullptr);

    QTableWidget* runsTable() const { return runs; }
    /// "TEST.FIGURE" entries: the limited ones first, in the order the newest run recorded them,
    /// then those recorded for information; it opens on the newest run's first failing one.
    QComboBox* measurementBox() const { return measurementChoice; }
    TrendChart* trend() const { return chart; }

private:
    void showMeasurement(const QString& name);

    struct Value
    {
        qint64 runId;
        std::optional<double> value;
        halvik::station::Limits limits;
    };

    QTableWidget* runs;
    QLabel* measurementLabel;
    QComboBox* measurementChoice;
    TrendChart* chart;
    /// Each measurement's values, oldest run first.
    std::map<QString, std::vector<Value>> values;
    std::map<QString, QString> units;
};
