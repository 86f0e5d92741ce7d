#pragma once

#include <string>

namespace halvik {

/// True for an IPv4 address written as four dotted decimal parts and nothing else, as every
/// address argument, field and setting takes it.
bool isDottedIPv4(const std::string& text);

} // namespace halvik
