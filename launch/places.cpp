/*
 * Translates between the written form of places and core addresses. ParsePlaces cuts the text at
 * its commas and each piece at its dot, has ParseField read both halves as ranges, and lists every
 * core they span. -1 stands for an ARM core, or for the central part in the cluster's position.
 */
#include "places.h"

#include <charconv>

#include "tk40912/board_map.h"

namespace tk::launch {
namespace {

// One field: "N", "-1" or "N-M" (N, M >= 0; or -1 alone).
bool ParseField(const std::string& text, int highest, int& low, int& high, std::string& error) {
  auto number = [&](const char* begin, const char* end, int& value) {
    const auto [stop, failed] = std::from_chars(begin, end, value);
    // The number must fill the whole field, so "3x" is refused, as is a number too large for an
    // int.
    return failed == std::errc() && stop == end;
  };
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (text == "-1") {
    low = high = -1;
    return true;
  }
  // The search skips the first character so that a leading minus is not taken for a range: "-2" is
  // read as one number and refused as below 0.
  const std::size_t dash = text.find('-', 1);
  if (dash == std::string::npos) {
    if (!number(begin, end, low) || low < 0 || low > highest) {
      error = "'" + text + "' is not -1 or 0.." + std::to_string(highest);
      return false;
    }
    high = low;
    return true;
  }
  // Only two bounds are tested here; with the order checked next, both ends lie within 0 and the
  // highest.
  if (!number(begin, begin + dash, low) || !number(begin + dash + 1, end, high) || low < 0 || high > highest) {
    error = "'" + text + "' is no range within 0.." + std::to_string(highest);
    return false;
  }
  if (low > high) {
    error = "the range '" + text + "' runs backwards";
    return false;
  }
  return true;
}

}  // namespace

std::string PlaceText(const CoreAddr& core) { return std::to_string(core.cluster) + "." + std::to_string(core.core); }

CoreKind KindOf(const CoreAddr& core) {
  // The cluster is tested first because the central core also has core number -1.
  if (core.cluster < 0) return CoreKind::Central;
  return core.core < 0 ? CoreKind::ClusterArm : CoreKind::Vx;
}

std::optional<std::vector<CoreAddr>> ParsePlaces(const std::string& text, std::string& error) {
  std::vector<CoreAddr> cores;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = text.find(',', at);
    const std::string place = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    // The dot between the two fields: the first one after a leading digit or sign.
    const std::size_t dot = place.find('.');
    if (place.empty() || dot == std::string::npos || dot == 0 || dot + 1 == place.size()) {
      error = "'" + place + "' is no place (cluster.core, as 0.-1 or 0-3.0-3)";
      return std::nullopt;
    }
    int cluster_low = 0, cluster_high = 0, core_low = 0, core_high = 0;
    if (!ParseField(place.substr(0, dot), TK_CLUSTERS - 1, cluster_low, cluster_high, error) ||
        !ParseField(place.substr(dot + 1), TK_VX_CORES_PER_CLUSTER - 1, core_low, core_high, error)) {
      error = "in '" + place + "': " + error;
      return std::nullopt;
    }
    // A negative cluster can only be -1 standing alone, so testing the low end covers the range.
    if (cluster_low < 0 && core_low >= 0) {
      error = "'" + place + "' does not exist: the central part has only its ARM core (-1.-1)";
      return std::nullopt;
    }
    // Cores are listed cluster by cluster: "0-1.2-3" gives 0.2, 0.3, 1.2, 1.3. The order matters,
    // as the first core named reads standard input by default.
    for (int cluster = cluster_low; cluster <= cluster_high; ++cluster) {
      for (int core = core_low; core <= core_high; ++core) {
        CoreAddr named;
        named.cluster = cluster;
        named.core = core;
        // Catches overlaps between pieces, such as 0.2 in "0.0-3,0.2".
        for (const CoreAddr& earlier : cores) {
          if (earlier.cluster == cluster && earlier.core == core) {
            error = "core " + PlaceText(named) + " is named twice in '" + text + "'";
            return std::nullopt;
          }
        }
        cores.push_back(named);
      }
    }
    // A comma at the end leads to one more pass with an empty place, which is refused.
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return cores;
}

}  // namespace tk::launch
