/*
 * Implements record sync. It parses the single required subcommand and opens the existing record,
 * and openRecord's own forwarding of the spool happens there. It then counts the writes still
 * waiting in this PC's spool for that record and prints the count. The exit status is 0 when
 * nothing waits and TemporaryFailure otherwise.
 */
#include "stationcommon.h"

#include <halvik/records/spool.h>
#include <halvik/vantorctl/exitstatus.h>
#include <halvik/vantorctl/recordcommand.h>

#include <ostream>

namespace halvik::vantorctl {

namespace {

int runRecordCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    std::string db;
    CLI::App app("The record's upkeep on this PC.", "record");
    // Exactly one subcommand is required, so a bare "record" is a usage error.
    app.require_subcommand(1);
    CLI::App* sync = app.add_subcommand(
        "sync", "forward the writes this PC's spool keeps for the record (runs made while it "
                "was away), in order and each once");
    sync->add_option("--db", db, "the record (default " + records::Record::defaultLocation() + ")")
        ->type_name("FILE|URL");
    // The footer states the exit statuses as numbers, so they must agree with what parseCommand,
    // openRecord and the last line return.
    app.footer("The spools are in " + records::Spool::folder() +
               ".\nExit status: 0 nothing waits any more; 75 writes still wait (the record "
               "did not take them: the reason is printed); 64 bad arguments; 66 no record "
               "there, or it cannot be opened.");
    if (const std::optional<int> exit = parseCommand(app, args, out, err)) {
        return *exit;
    }
    // Created after parsing and before the record, so it outlives the record and the spool.
    const std::unique_ptr<QCoreApplication> application = coreApplication();
    records::Record record;
    if (const std::optional<int> exit =
            openRecord(record, db, "record sync", records::Record::Access::Existing, err)) {
        return *exit;
    }
    // openRecord forwarded what it could; what is left is said there.
    records::Spool spool(records::Spool::locationFor(record.address()));
    const long long waiting = spool.count();
    out << record.description() << ": "
        << (waiting == 0 ? "nothing waits in the spool"
                         : std::to_string(waiting) + " writes wait in the spool " + spool.file())
        << std::endl;
    // Any write still waiting, even one, gives TemporaryFailure; the count and the spool file are
    // printed on out.
    return waiting == 0 ? 0 : exitstatus::TemporaryFailure;
}

} // namespace

CommandModule recordCommand()
{
    return {"record", "record sync [--db FILE|URL]",
            R"(Forward to the record the writes this PC keeps in its spool for it (runs
made while the record's server was away), in order and each once.)",
            runRecordCommand};
}

} // namespace halvik::vantorctl
