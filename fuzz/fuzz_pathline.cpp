// The path file reader over any bytes, read from memory as Load Path reads a file.
// A file with a zero character is refused whole (table unchanged); otherwise its rows follow the
// rows already held, each from a line of its own in the file's order, with its target cells,
// numbers the table can read back and no readings; and every row a run would send fits the
// command's 16-bit fields without wrapping.
#include <halvik/paths/pathdata.h>
#include <halvik/paths/pathrun.h>

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QTextStream>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace halvik::paths;

namespace {

bool readsAsNumber(const PathCell& cell)
{
    bool ok = false;
    cell.text.toDouble(&ok);
    return ok && !cell.text.isEmpty();
}

/// A row that a run would send: its fields, as the command builder truncates them, fit.
void checkSendable(const PathRow& row)
{
    const double fallbackSpeed = 10.0;
    if (!targetProblem(row, fallbackSpeed).empty()) {
        return;
    }
    const auto field = [](double value, double scale) { return std::trunc(value * scale); };
    const double az = field(*row.number(SetPointAz), 100.0);
    const double el = field(*row.number(SetPointEl), 100.0);
    const double speed =
        field(row.has(SetPointSpeed) ? *row.number(SetPointSpeed) : fallbackSpeed, 360.0);
    if (!(az >= 0 && az <= 65535 && el >= -32768 && el <= 32767 && speed >= 1 && speed <= 65535)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // The whole text decoded once as the reader decodes it (a byte order mark picks UTF-16 or
    // UTF-32, where zero bytes are no zero characters).
    QBuffer decoded;
    decoded.setData(bytes);
    decoded.open(QIODevice::ReadOnly | QIODevice::Text);
    const QString all = QTextStream(&decoded).readAll();
    const bool text = !all.contains(QChar(u'\0'));
    const qsizetype lines = all.count(QLatin1Char('\n')) + 1;

    std::vector<PathRow> rows(1); // a row already in the table
    rows[0].set(SetPointAz, QStringLiteral("kept"));
    QString error;
    QBuffer file;
    file.setData(bytes);
    file.open(QIODevice::ReadOnly);
    std::vector<int> lineNumbers;
    const bool read = readPathFile(file, rows, &error, &lineNumbers);
    if (read != text || (!read && (error.isEmpty() || rows.size() != 1))) {
        std::abort();
    }
    if (!read) {
        return 0;
    }
    if (rows.size() != lineNumbers.size() + 1 ||
        rows[0].cells[SetPointAz].text != QStringLiteral("kept")) {
        std::abort();
    }
    for (std::size_t i = 0; i < lineNumbers.size(); ++i) {
        if (lineNumbers[i] < 1 || lineNumbers[i] > lines ||
            (i > 0 && lineNumbers[i] <= lineNumbers[i - 1])) {
            std::abort();
        }
    }
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const PathRow& row = rows[i];
        if (!row.has(SetPointAz) || !row.has(SetPointEl) || row.has(ActualAz) ||
            row.has(ActualEl) || (row.has(SetDwellTime) && !row.has(SetPointSpeed))) {
            std::abort();
        }
        for (int column = SetPointAz; column <= SetDwellTime; ++column) {
            if (row.has(column) && !readsAsNumber(row.cells[column])) {
                std::abort();
            }
        }
        checkSendable(row);
    }
    return 0;
}
