#include "verdictmodel.h"

#include <QBrush>

VerdictModel::VerdictModel(QObject* parent)
    : QIdentityProxyModel(parent)
{}

int VerdictModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !sourceModel() ? 0 : 1;
}

QString VerdictModel::serialAt(int row) const
{
    return sourceModel() ? sourceModel()->index(row, 0).data().toString() : QString();
}

QVariant VerdictModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() != 0) {
        return QVariant();
    }
    const auto it = statuses.constFind(serialAt(index.row()));
    if (it == statuses.constEnd()) {
        return QVariant();
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return it->text;
    case Qt::BackgroundRole: {
        const QColor colour = outcomeColour(it->outcome);
        return colour.isValid() ? QVariant(QBrush(colour)) : QVariant();
    }
    case Qt::ForegroundRole:
        // Dark text on the light verdict colours, whatever the palette.
        return outcomeColour(it->outcome).isValid() ? QVariant(QBrush(Qt::black)) : QVariant();
    default:
        return QVariant();
    }
}

QVariant VerdictModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole) {
        return tr("Test");
    }
    return QVariant();
}

Qt::ItemFlags VerdictModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void VerdictModel::setStatus(const QString& serial, const QString& text, const QString& outcome)
{
    statuses.insert(serial, Status{text, outcome});
    for (int row = 0; row < rowCount(); ++row) {
        if (serialAt(row) == serial) {
            emit dataChanged(index(row, 0), index(row, 0));
        }
    }
}

QString VerdictModel::statusText(const QString& serial) const
{
    return statuses.value(serial).text;
}

QString VerdictModel::outcomeOf(const QString& serial) const
{
    return statuses.value(serial).outcome;
}

QColor VerdictModel::outcomeColour(const QString& outcome)
{
    if (outcome == QLatin1String("PASS")) {
        return QColor(0xa6, 0xe3, 0xa1);
    }
    if (outcome == QLatin1String("MARGINAL")) {
        return QColor(0xf9, 0xe2, 0x8b);
    }
    if (outcome == QLatin1String("FAIL")) {
        return QColor(0xf3, 0x8b, 0x8b);
    }
    if (outcome == QLatin1String("ERROR")) {
        return QColor(0xe0, 0x9a, 0xf0);
    }
    if (outcome == QLatin1String("ABORTED")) {
        return QColor(0xc8, 0xc8, 0xc8);
    }
    return QColor();
}
