/*
 * Shared steps of the vantorctl commands: making a QCoreApplication when none exists, parsing a
 * command's words with CLI11, and opening a record and then forwarding its spooled writes.
 * parseCommand and openRecord return an exit status only when the command must stop, and an empty
 * optional to go on.
 */
#include "stationcommon.h"

#include <halvik/records/spool.h>
#include <halvik/vantorctl/exitstatus.h>

#include <algorithm>
#include <ostream>

namespace halvik::vantorctl {

std::unique_ptr<QCoreApplication> coreApplication()
{
    // When an application already exists, nothing is made and the caller gets null, so dropping
    // the result never destroys an application it did not make.
    if (QCoreApplication::instance()) {
        return nullptr;
    }
    // These are static because QCoreApplication keeps references to argc and argv, which must
    // outlive it.
    static int argc = 1;
    static char name[] = "vantorctl";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QCoreApplication>(argc, argv);
}

std::optional<int> parseCommand(CLI::App& app, const std::vector<std::string>& args,
                                std::ostream& out, std::ostream& err)
{
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help() << std::flush;
        return 0;
    } catch (const CLI::ParseError& e) {
        err << "vantorctl: " << app.get_name() << ": " << e.what() << "\n"
            << "Usage: vantorctl " << app.get_name() << " --help" << std::endl;
        return exitstatus::Usage;
    }
    return std::nullopt;
}

std::optional<int> openRecord(records::Record& record, const std::string& db, const char* command,
                              records::Record::Access access, std::ostream& err)
{
    std::string error;
    if (!record.open(db.empty() ? records::Record::defaultLocation() : db, &error, access)) {
        err << "vantorctl: " << command << ": the record: " << error << std::endl;
        // The kind of failure picks the status. Any other failure counts against output only when
        // the record was to be created.
        switch (record.openFailure()) {
        case records::Record::OpenFailure::Address:
            return exitstatus::Usage;
        case records::Record::OpenFailure::Missing:
            return exitstatus::InputFile;
        default:
            return access == records::Record::Access::Create ? exitstatus::OutputFile
                                                             : exitstatus::InputFile;
        }
    }
    // Spool counts are only reported, never returned, so an open record lets the command go on
    // even when writes still wait.
    records::Spool spool(records::Spool::locationFor(record.address()));
    const records::ForwardResult forwarded = records::forwardSpool(spool, record);
    if (forwarded.forwarded > 0) {
        err << "vantorctl: " << command << ": " << forwarded.forwarded
            << " writes waiting in the spool were forwarded to the record" << std::endl;
    }
    if (forwarded.waiting > 0) {
        err << "vantorctl: " << command << ": " << forwarded.waiting << " writes ("
            << spool.testsWaiting() << " tests) still wait in the spool " << spool.file()
            << (forwarded.error.empty() ? std::string() : ": " + forwarded.error) << std::endl;
    }
    return std::nullopt;
}

} // namespace halvik::vantorctl
