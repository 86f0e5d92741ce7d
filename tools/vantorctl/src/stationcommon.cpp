#include "stationcommon.h"

#include <halvik/vantorctl/exitstatus.h>

#include <algorithm>
#include <ostream>

namespace halvik::vantorctl {

std::unique_ptr<QCoreApplication> coreApplication()
{
    if (QCoreApplication::instance()) {
        return nullptr;
    }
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

bool openRecord(records::Record& record, const std::string& db, const char* command,
                std::ostream& err)
{
    std::string error;
    if (!record.open(db.empty() ? records::Record::defaultLocation() : db, &error)) {
        err << "vantorctl: " << command << ": the record: " << error << std::endl;
        return false;
    }
    return true;
}

} // namespace halvik::vantorctl
