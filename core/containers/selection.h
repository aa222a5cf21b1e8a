// Order-statistic selection of reals without sorting: a plain quickselect and an adaptive
// quickselect whose pivot comes from a sample chosen by where k lies in the range, with an
// optional companion array rearranged together with the values; and Sturges' bin count.
#pragma once

#include <cstdint>

namespace qz {

// The value that would stand at index k if values[lo..hi] were sorted ascending; afterwards
// it does stand at k, with no greater value before it and no smaller value after it within
// [lo, hi]. hi < lo raises "The left bound %d has been set higher than the right one %d in
// QuickSelect function"; k outside [lo, hi] raises the index error for "k".
double QuickSelect(double* values, int64_t lo, int64_t hi, int64_t k);

// Pivot strategies of QuickSelectAdaptive.
enum TQZSelectStrategy : uint8_t {
  ssMiddle = 0,
  ssMedianOfThree = 1,
  ssNinthers = 2,
  ssAdaptive = 3,
  ssLeftMinima = 4,
  ssLeftTriples = 5,
  ssRightTriples = 6,
  ssRightMaxima = 7,
};

// As QuickSelect; every exchange of two values exchanges the companion entries (when given)
// at the same indexes.
double QuickSelectAdaptive(double* values, int64_t lo, int64_t hi, int64_t k, int64_t* companion,
                           uint8_t strategy);

// 1 for n <= 0, else the nearest integer to 3.2 * log10(n) + 1, ties to even.
int64_t SturgesBinCount(int64_t n);

}  // namespace qz
