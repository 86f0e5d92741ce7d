/*
 * Implements the report command. It reads a run id and an output path, opens the existing record
 * and rebuilds the run with reportFromRecord. It then renders that run to HTML and writes the
 * file. The command returns InputFile when the record has no such run, OutputFile when the file
 * cannot be written in full, and 0 otherwise, besides the statuses of parseCommand and openRecord.
 */
#include "stationcommon.h"

#include <halvik/reports/htmlreport.h>
#include <halvik/vantorctl/exitstatus.h>
#include <halvik/vantorctl/reportcommand.h>

#include <QtCore/QFile>

#include <ostream>

namespace halvik::vantorctl {

namespace {

int runReportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    // Created before anything else, so it outlives the record and the QFile below.
    const std::unique_ptr<QCoreApplication> application = coreApplication();
    long long runId = 0;
    std::string output;
    std::string db;
    CLI::App app("Write the HTML report of a run from the record alone.", "report");
    // RUN_ID and -o are both required; a missing one ends the command in parseCommand.
    app.add_option("RUN_ID", runId, "the run's id (vantorctl history lists them)")
        ->required()
        ->type_name("RUN_ID");
    app.add_option("-o,--output", output, "the HTML file")->required()->type_name("FILE.html");
    app.add_option("--db", db, "the record (default " + records::Record::defaultLocation() + ")")
        ->type_name("FILE|URL");
    if (const std::optional<int> exit = parseCommand(app, args, out, err)) {
        return *exit;
    }
    records::Record record;
    if (const std::optional<int> exit =
            openRecord(record, db, "report", records::Record::Access::Existing, err)) {
        return *exit;
    }
    const std::optional<reports::ReportRun> run = reports::reportFromRecord(record, runId);
    // An unknown id is reported as bad input, naming the record that was searched.
    if (!run) {
        err << "vantorctl: report: the record " << record.description() << " has no run " << runId
            << std::endl;
        return exitstatus::InputFile;
    }
    const std::string html = reports::htmlReport(*run);
    QFile file(QString::fromLocal8Bit(output.c_str()));
    // Fails if the open fails, if fewer bytes than the HTML are written, or if the flush fails;
    // the file is truncated first, so an earlier report is replaced.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(QByteArray::fromStdString(html)) != static_cast<qint64>(html.size()) ||
        !file.flush()) {
        err << "vantorctl: report: cannot write " << output << ": "
            << file.errorString().toStdString() << std::endl;
        return exitstatus::OutputFile;
    }
    return 0;
}

} // namespace

CommandModule reportCommand()
{
    return {"report", "report RUN_ID -o FILE.html [--db FILE|URL]",
            R"(The self-contained HTML report of a run of test (identity, conditions,
every measurement with its limits and verdict, pictures as inline SVG;
prints on A4), made from the record alone.)",
            runReportCommand};
}

} // namespace halvik::vantorctl
