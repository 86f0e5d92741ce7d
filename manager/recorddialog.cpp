/*
 * Collects the record location in a line edit prefilled with the given text, with a Browse button
 * that fills it from a file dialog and OK/Cancel wired to accept and reject. The caller reads
 * location() once the dialog is accepted.
 */
#include "recorddialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

RecordDialog::RecordDialog(const QString& location, QWidget* parent)
    : QDialog(parent)
    , edit(new QLineEdit(location, this))
{
    setWindowTitle(tr("Record - Vantor Manager"));
    auto* label = new QLabel(tr("&Record of the runs: a SQLite file, or "
                                "postgresql://USER@HOST:PORT/DBNAME\n(empty: the one "
                                "vantorctl test uses)"),
                             this);
    // The buddy lets the label's &R shortcut move focus to the edit.
    label->setBuddy(edit);
    edit->setMinimumWidth(420);
    auto* browseButton = new QPushButton(tr("&Browse..."), this);
    browseButton->setToolTip(tr("Choose or name a SQLite file"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* row = new QHBoxLayout;
    row->addWidget(edit, 1);
    row->addWidget(browseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addLayout(row);
    layout->addWidget(buttons);
    connect(browseButton, &QPushButton::clicked, this, &RecordDialog::browse);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString RecordDialog::location() const
{
    return edit->text().trimmed();
}

void RecordDialog::browse()
{
    const QString current = location();
    // Text containing :// is a PostgreSQL address with no folder to open in; otherwise the dialog
    // starts in the typed file's folder, C:/data for C:/data/runs.sqlite.
    const QString start =
        current.contains(QStringLiteral("://")) ? QString() : QFileInfo(current).absolutePath();
    // A new file is a new record: it may be named here, and is made when first used.
    const QString file = QFileDialog::getSaveFileName(
        this, tr("SQLite record"), start, tr("SQLite records (*.sqlite *.db);;All files (*)"),
        nullptr, QFileDialog::DontConfirmOverwrite);
    // A cancelled dialog returns empty text, which leaves what was typed.
    if (!file.isEmpty()) {
        edit->setText(QDir::toNativeSeparators(file));
    }
}
