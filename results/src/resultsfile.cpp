/*
 * Reads the results text format, a header line of quoted labels followed by lines of six quoted,
 * comma-separated fields, into PathRow values. splitResultsLine parses one line and turns each
 * doubled quote into one. The device reader checks the first line against pathHeaderLabels, skips
 * empty lines and sets only the cells that hold text. Rows reach the caller only when the whole
 * input reads; otherwise errorText, when given, gets the reason.
 */
#include <halvik/paths/textmode.h>
#include <halvik/results/resultsfile.h>

#include <QtCore/QFile>
#include <QtCore/QTextStream>

namespace halvik::results {

using namespace paths;

// Returns nullopt unless the whole line is quoted fields separated by single commas: `"a""b",""`
// gives {a"b, empty}, while an empty line, a trailing comma or text after a closing quote fails.
std::optional<QStringList> splitResultsLine(const QString& line)
{
    QStringList fields;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (true) {
        if (i >= n || line[i] != QLatin1Char('"')) {
            return std::nullopt;
        }
        ++i;
        QString field;
        while (true) {
            // Whole runs between quotes: a character at a time would grow the field as often.
            const qsizetype quote = line.indexOf(QLatin1Char('"'), i);
            if (quote < 0) {
                return std::nullopt;
            }
            field += QStringView(line).mid(i, quote - i);
            // A quote followed by a second quote is one literal quote inside the field; any other
            // quote closes the field.
            if (quote + 1 < n && line[quote + 1] == QLatin1Char('"')) {
                field += QLatin1Char('"');
                i = quote + 2;
                continue;
            }
            i = quote + 1;
            break;
        }
        fields << std::move(field);
        if (i == n) {
            return fields;
        }
        if (line[i] != QLatin1Char(',')) {
            return std::nullopt;
        }
        ++i;
    }
}

bool readResultsFile(const QString& fileName, std::vector<paths::PathRow>& rows, QString* errorText)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (errorText) {
            *errorText = file.errorString();
        }
        return false;
    }
    return readResultsFile(file, rows, errorText);
}

bool readResultsFile(QIODevice& device, std::vector<paths::PathRow>& rows, QString* errorText)
{
    const auto fail = [&](const QString& text) {
        if (errorText) {
            *errorText = text;
        }
        return false;
    };
    const paths::TextMode textMode(device);
    QTextStream stream(&device);
    QString line;
    if (!stream.readLineInto(&line) || splitResultsLine(line) != paths::pathHeaderLabels()) {
        return fail(QStringLiteral("not a results file: the first line is not the header"));
    }
    std::vector<paths::PathRow> read;
    for (int number = 2; stream.readLineInto(&line); ++number) {
        if (line.isEmpty()) {
            continue;
        }
        const auto fields = splitResultsLine(line);
        if (!fields || fields->size() != paths::PathColumnCount) {
            return fail(
                QStringLiteral("not a results file: line %1 is not six quoted fields").arg(number));
        }
        paths::PathRow row;
        for (int c = 0; c < paths::PathColumnCount; ++c) {
            // The writer gives a cell without an item and one with empty text the same "".
            if (!fields->at(c).isEmpty()) {
                row.set(c, fields->at(c));
            }
        }
        read.push_back(row);
    }
    // Rows are gathered apart and appended only after every line parsed, so a failure leaves the
    // caller's vector as it was.
    rows.insert(rows.end(), read.begin(), read.end());
    return true;
}

} // namespace halvik::results
