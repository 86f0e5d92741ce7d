/*
 * Adds a verdict column after the source model's columns and passes the others through unchanged.
 * Verdicts sit in a hash keyed by serial rather than by row, so they survive a rediscovery that
 * reorders or replaces rows; each lookup reads the serial from column 0 of the source row. The
 * extra column has indexes of its own, which is why index, parent, sibling and mapToSource treat
 * it apart: the source has no cell to map it to. setStatus stores a verdict and signals the rows
 * showing that serial.
 */
#include "verdictmodel.h"

#include <QBrush>

VerdictModel::VerdictModel(QObject* parent)
    : QIdentityProxyModel(parent)
{}

int VerdictModel::verdictColumn() const
{
    // The verdict column's number is the source's column count: column 2 for a two-column source,
    // 0 with no source.
    return sourceModel() ? sourceModel()->columnCount() : 0;
}

int VerdictModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !sourceModel() ? 0 : verdictColumn() + 1;
}

QModelIndex VerdictModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column == verdictColumn() && !parent.isValid() && row >= 0 && row < rowCount()) {
        // A cell of its own: the device model has no such column to map to.
        return createIndex(row, column);
    }
    return QIdentityProxyModel::index(row, column, parent);
}

QModelIndex VerdictModel::parent(const QModelIndex& child) const
{
    if (child.isValid() && child.column() == verdictColumn()) {
        return QModelIndex();
    }
    return QIdentityProxyModel::parent(child);
}

// Routed through index so a sibling in the verdict column gets the proxy's own index rather than a
// mapping through the source.
QModelIndex VerdictModel::sibling(int row, int column, const QModelIndex& idx) const
{
    return index(row, column, parent(idx));
}

QModelIndex VerdictModel::mapToSource(const QModelIndex& proxyIndex) const
{
    // The invalid index keeps base-class calls from reading a source cell for the verdict column.
    if (proxyIndex.isValid() && proxyIndex.column() == verdictColumn()) {
        return QModelIndex();
    }
    return QIdentityProxyModel::mapToSource(proxyIndex);
}

QString VerdictModel::serialAt(int row) const
{
    return sourceModel() ? sourceModel()->index(row, 0).data().toString() : QString();
}

QVariant VerdictModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) {
        return QVariant();
    }
    if (index.column() != verdictColumn()) {
        return QIdentityProxyModel::data(index, role);
    }
    const QString serial = serialAt(index.row());
    const auto it = statuses.constFind(serial);
    // An untested serial shows an empty cell, but a screen reader still hears that it was not
    // tested.
    if (it == statuses.constEnd()) {
        return role == Qt::AccessibleTextRole ? QVariant(tr("%1: not tested").arg(serial))
                                              : QVariant();
    }
    switch (role) {
    case Qt::DisplayRole:
        return it->text;
    case Qt::ToolTipRole:
        return details(serial);
    case Qt::AccessibleTextRole:
        // Read with its row: a screen reader on the cell hears whose verdict it is.
        return tr("%1: %2").arg(serial, details(serial));
    case Qt::BackgroundRole: {
        const QColor colour = outcomeColour(it->outcome);
        return colour.isValid() ? QVariant(QBrush(colour)) : QVariant();
    }
    // Only the five known outcomes have colours; any other outcome keeps the palette's background
    // and text.
    case Qt::ForegroundRole:
        // Dark text on the light verdict colours, whatever the palette.
        return outcomeColour(it->outcome).isValid() ? QVariant(QBrush(Qt::black)) : QVariant();
    default:
        return QVariant();
    }
}

QVariant VerdictModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section == verdictColumn()) {
        return role == Qt::DisplayRole ? QVariant(tr("Test")) : QVariant();
    }
    return QIdentityProxyModel::headerData(section, orientation, role);
}

Qt::ItemFlags VerdictModel::flags(const QModelIndex& index) const
{
    if (index.isValid() && index.column() == verdictColumn()) {
        // Selectable, so that the keyboard reaches it and selects its row.
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }
    return QIdentityProxyModel::flags(index);
}

void VerdictModel::setStatus(const QString& serial, const QString& text, const QString& outcome,
                             const QString& reason, const QStringList& failing)
{
    // Inserting for a serial already present replaces its earlier status.
    statuses.insert(serial, Status{text, outcome, reason, failing});
    for (int row = 0; row < rowCount(); ++row) {
        if (serialAt(row) == serial) {
            const QModelIndex cell = index(row, verdictColumn());
            emit dataChanged(cell, cell);
        }
    }
}

// An unknown serial gives empty text, since value() returns a default Status.
QString VerdictModel::statusText(const QString& serial) const
{
    return statuses.value(serial).text;
}

QString VerdictModel::outcomeOf(const QString& serial) const
{
    return statuses.value(serial).outcome;
}

QString VerdictModel::details(const QString& serial) const
{
    const auto it = statuses.constFind(serial);
    if (it == statuses.constEnd()) {
        return QString();
    }
    // A FAIL with a reason and two failing figures gives four lines: the verdict text, the reason,
    // then each figure; an empty reason is left out.
    QStringList lines{it->text};
    if (!it->reason.isEmpty()) {
        lines << it->reason;
    }
    lines << it->failing;
    return lines.join(QLatin1Char('\n'));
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
