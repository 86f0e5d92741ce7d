#pragma once

#include <QColor>
#include <QHash>
#include <QIdentityProxyModel>
#include <QString>
#include <QStringList>

/// The device table as the window shows it: the device model's columns (serial, IP) as they are,
/// and one more, "Test", with each device's progress or verdict, coloured. The verdict belongs to
/// the serial in its row, so scrolling, sorting and selecting can never show it beside another
/// device. The device model itself keeps its two columns.
class VerdictModel : public QIdentityProxyModel
{
    Q_OBJECT

public:
    explicit VerdictModel(QObject* parent = nullptr);

    /// The column that shows the verdicts: the one after the device model's own.
    int verdictColumn() const;

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& idx) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    /// Shows text in the serial's row; outcome (PASS, MARGINAL, FAIL, ERROR, ABORTED or empty
    /// while running) chooses the colour; reason and the failing measurements go to its tooltip
    /// and the details.
    void setStatus(const QString& serial, const QString& text, const QString& outcome,
                   const QString& reason = QString(), const QStringList& failing = QStringList());
    /// What the serial's row shows; empty when nothing was run on it.
    QString statusText(const QString& serial) const;
    QString outcomeOf(const QString& serial) const;
    /// The row's text with why: the reason and every failing measurement, a line each.
    QString details(const QString& serial) const;
    /// The background of an outcome; invalid for none.
    static QColor outcomeColour(const QString& outcome);

private:
    struct Status
    {
        QString text;
        QString outcome;
        QString reason;
        QStringList failing;
    };
    QString serialAt(int row) const;

    QHash<QString, Status> statuses;
};
