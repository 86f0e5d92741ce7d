#pragma once

#include <halvik/vantorctl/commandmodule.h>

namespace halvik::vantorctl {

/// vantorctl test PLAN.toml ADDR... | --all: runs a plan on devices at once, keeps the record,
/// writes the reports.
CommandModule testCommand();

} // namespace halvik::vantorctl
