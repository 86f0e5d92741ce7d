#pragma once

#include <halvik/vantorctl/commandmodule.h>

namespace halvik::vantorctl {

/// vantorctl report RUN_ID -o FILE.html: a run's HTML report from the record alone.
CommandModule reportCommand();

} // namespace halvik::vantorctl
