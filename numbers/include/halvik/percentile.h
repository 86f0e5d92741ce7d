#pragma once

#include <optional>
#include <vector>

namespace halvik {

/// The nearest-rank percentile: the smallest value that at least `fraction` (0 to 1) of the
/// values do not exceed, so always one of the values; nothing for no values.
std::optional<double> percentile(std::vector<double> values, double fraction);

} // namespace halvik
