#include "pathcelldelegate.h"

#include <halvik/paths/pathdata.h>

#include <QtGui/QValidator>
#include <QtWidgets/QLineEdit>

namespace halvik::quorvel {

namespace {

/// Lets through what can still become a number of the column, and takes only a whole one.
class CellValidator : public QValidator
{
public:
    CellValidator(int column, QObject* parent)
        : QValidator(parent)
        , column(column)
    {}

    State validate(QString& input, int& /*position*/) const override
    {
        if (paths::typedCellText(input, column)) {
            return Acceptable;
        }
        static const QString partial = QStringLiteral("0123456789+-.,eE ");
        for (const QChar c : input) {
            if (!partial.contains(c)) {
                return Invalid;
            }
        }
        return Intermediate;
    }

private:
    const int column;
};

} // namespace

PathCellDelegate::PathCellDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{}

QWidget* PathCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const
{
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setValidator(new CellValidator(index.column(), line));
    }
    return editor;
}

void PathCellDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                    const QModelIndex& index) const
{
    const auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    // A cell left with text that is no number keeps what it held before the edit.
    if (const std::optional<QString> text = paths::typedCellText(line->text(), index.column())) {
        model->setData(index, *text, Qt::EditRole);
        model->setData(index, QVariant(), fileTextRole);
        model->setData(index, QVariant(), Qt::ToolTipRole);
    }
}

} // namespace halvik::quorvel
