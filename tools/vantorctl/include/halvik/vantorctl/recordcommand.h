#pragma once

#include <halvik/vantorctl/commandmodule.h>

namespace halvik::vantorctl {

/// vantorctl record sync: forwards what this PC's spool holds for a record.
CommandModule recordCommand();

} // namespace halvik::vantorctl
