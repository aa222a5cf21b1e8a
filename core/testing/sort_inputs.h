// Inputs that defeat a quicksort, shared by the sorting tests and benchmarks.
#pragma once

#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace qz::testing {

// An input against a middle-pivot partition: each step finds the largest remaining value in
// the middle, so it leaves all but one element in the left part.
inline std::vector<int64_t> AgainstMiddlePivot(int64_t n) {
  std::vector<int64_t> slot(n);
  std::iota(slot.begin(), slot.end(), 0);
  std::vector<int64_t> value(n);
  for (int64_t hi = n - 1; hi >= 0; --hi) {
    const int64_t m = hi / 2;
    value[slot[m]] = hi;
    std::swap(slot[m], slot[hi]);
  }
  return value;
}

}  // namespace qz::testing
