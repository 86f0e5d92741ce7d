#pragma once

#include <halvik/vantorctl/commandmodule.h>

namespace halvik::vantorctl {

/// vantorctl history [SERIAL] [--plan NAME] | --measurement TEST.FIGURE: the record's runs, or
/// one figure across devices.
CommandModule historyCommand();

} // namespace halvik::vantorctl
