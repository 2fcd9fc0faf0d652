// The places of a job: cores named as tk40912run numbers them,
// "cluster.core" with -1 for an ARM core, with ranges and lists
// ("-1.-1", "0-3.-1", "0.0-3", "0-3.0-3", "1.-1,2.-1").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tk40912load.h"

namespace tk::launch {

// "0.-1", as every line of the system names a core.
std::string PlaceText(const CoreAddr& core);

// The cores `text` names, in the order written (a range from low to high),
// or nothing with `error` saying why: a place that does not exist, a range
// the wrong way round, a core named twice in `text`.
std::optional<std::vector<CoreAddr>> ParsePlaces(const std::string& text, std::string& error);

// What kind of program a core runs.
enum class CoreKind { Central, ClusterArm, Vx };
CoreKind KindOf(const CoreAddr& core);

}  // namespace tk::launch
