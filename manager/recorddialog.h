#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

/// Where the runs are recorded: a SQLite file (typed, or chosen with Browse...) or a PostgreSQL
/// address typed as postgresql://USER@HOST:PORT/DBNAME. Only collects it: the window keeps it
/// once it opens.
class RecordDialog : public QDialog
{
    Q_OBJECT

public:
    RecordDialog(const QString& location, QWidget* parent = nullptr);

    /// What was typed or chosen, trimmed; empty: vantorctl test's default record.
    QString location() const;

private:
    void browse();

    QLineEdit* edit;
};
