#pragma once

// Timing for the benchmarks: a step against its floor, on a machine that others load too.

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace vantrel::bench {

inline double seconds(const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Medians of a floor and of a step, run by turns, so that both meet the same load.
inline std::pair<double, double> byTurns(int rounds, const std::function<void()>& floor,
                                         const std::function<void()>& step) {
  std::vector<double> floors, steps;
  for (int i = 0; i < rounds; ++i) {
    floors.push_back(seconds(floor));
    steps.push_back(seconds(step));
  }
  return {median(floors), median(steps)};
}

}  // namespace vantrel::bench
