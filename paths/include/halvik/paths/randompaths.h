#pragma once

#include <halvik/paths/pathdata.h>

#include <QtCore/QString>

#include <functional>
#include <vector>

namespace halvik::paths {

/// Where the generators take each seed from: the window passes its clock's millisecond field.
using SeedSource = std::function<unsigned()>;

/// 100 whole-degree targets (azimuth 0 to 360, elevation -35 to 35) with this speed and dwell.
/// Each row takes a fresh seed and then sleeps 5 ms, so the next row's seed differs.
std::vector<PathRow> randomPath(const SeedSource& seed, const QString& speed, const QString& dwell);

/// 100 positions walking from (azimuth, elevation), taken to the hundredth, in steps of whole
/// hundredths under 6 and 3 degrees, held to 0..360 and -35..35. Every draw takes a fresh seed
/// and then sleeps 1 ms.
std::vector<PathRow> randomTrajectory(const SeedSource& seed, double azimuth, double elevation);

} // namespace halvik::paths
