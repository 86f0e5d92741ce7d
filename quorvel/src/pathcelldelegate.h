#pragma once

#include <QtWidgets/QStyledItemDelegate>

namespace halvik::quorvel {

/// Edits path table cells as numbers only: text that is not one is not stored, and a decimal
/// comma is stored as the point that path and results files use.
class PathCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    /// The item data role that keeps a path file's text that was not a number; an edit that
    /// stores a number clears it.
    static constexpr int fileTextRole = Qt::UserRole + 1;

    explicit PathCellDelegate(QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
};

} // namespace halvik::quorvel
