// Path and limit timed in pairs: each repetition runs both, alternating
// which goes first, so that neither always runs on a warmer (or busier)
// machine. The summary gives min, median and max of each and of their ratio
// (limit time / path time).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tk::bench {

struct Samples {
  std::vector<double> path, limit;  // seconds
  bool path_first = true;
};

// Runs path and limit once each, in the order the samples' turn gives, and
// flips the order for the next pair. False on a failure (nothing recorded).
template <class Path, class Limit>
bool Pair(Samples& into, Path path, Limit limit) {
  double path_seconds = 0, limit_seconds = 0;
  for (int turn = 0; turn < 2; ++turn) {
    const bool do_path = (turn == 0) == into.path_first;
    double seconds = 0;
    if (!(do_path ? path(seconds) : limit(seconds))) return false;
    (do_path ? path_seconds : limit_seconds) = seconds;
  }
  into.path.push_back(path_seconds);
  into.limit.push_back(limit_seconds);
  into.path_first = !into.path_first;
  return true;
}

// Times body(); its result is passed on.
template <class Body>
bool Timed(double& seconds, Body body) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = body();
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ok;
}

inline void PrintRow(const char* what, std::vector<double> values, double scale) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  std::printf("  %-22s %10.3f %10.3f %10.3f\n", what, values.front() * scale, values[values.size() / 2] * scale,
              values.back() * scale);
}

// Every figure with its limit and ratio; times in milliseconds unless a
// unit and its scale (per second) are given.
inline void PrintSummary(const std::map<std::string, Samples>& samples, const char* unit = "(ms)",
                         double scale = 1e3) {
  std::printf("\n  %-22s %10s %10s %10s\n", unit, "min", "median", "max");
  for (const auto& [what, figures] : samples) {
    if (figures.path.empty()) continue;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < figures.path.size(); ++i) ratios.push_back(figures.limit[i] / figures.path[i]);
    std::printf("%s\n", what.c_str());
    PrintRow("path", figures.path, scale);
    PrintRow("limit", figures.limit, scale);
    PrintRow("ratio limit/path", ratios, 1.0);
  }
}

}  // namespace tk::bench
