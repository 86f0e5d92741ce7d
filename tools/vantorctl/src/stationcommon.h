#pragma once

#include <halvik/records/record.h>

#include <QtCore/QCoreApplication>

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvik::vantorctl {

/// Qt SQL loads its drivers through a QCoreApplication; one is made when the process has none.
std::unique_ptr<QCoreApplication> coreApplication();

/// Parses the words after a command's name; an exit status when the command should not go on
/// (64 with the message for bad words, 0 after printing --help).
std::optional<int> parseCommand(CLI::App& app, const std::vector<std::string>& args,
                                std::ostream& out, std::ostream& err);

/// Opens the record of --db (or the default) and forwards what waits in this PC's spool for it.
/// Nothing when it opened; otherwise the exit status, after printing why: 64 an address that
/// cannot be read, 66 no record there (Access::Existing) or one that cannot be read, 73 one
/// that cannot be opened to write (Access::Create).
std::optional<int> openRecord(records::Record& record, const std::string& db, const char* command,
                              records::Record::Access access, std::ostream& err);

} // namespace halvik::vantorctl
