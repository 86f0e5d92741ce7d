#pragma once

#include <QColor>
#include <QHash>
#include <QIdentityProxyModel>
#include <QString>

/// The test column shown beside the device table: one row per row of the device model (whose
/// first column is the serial), one column with that device's progress or verdict, coloured.
/// The device model itself keeps its two columns.
class VerdictModel : public QIdentityProxyModel
{
    Q_OBJECT

public:
    explicit VerdictModel(QObject* parent = nullptr);

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    /// Shows text in the serial's row; outcome (PASS, MARGINAL, FAIL, ERROR, ABORTED or empty
    /// while running) chooses the colour.
    void setStatus(const QString& serial, const QString& text, const QString& outcome);
    /// What the serial's row shows; empty when nothing was run on it.
    QString statusText(const QString& serial) const;
    QString outcomeOf(const QString& serial) const;
    /// The background of an outcome; invalid for none.
    static QColor outcomeColour(const QString& outcome);

private:
    struct Status
    {
        QString text;
        QString outcome;
    };
    QString serialAt(int row) const;

    QHash<QString, Status> statuses;
};
