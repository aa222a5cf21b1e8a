/*
 * Finds the value of rank k in values[lo..hi] by repeated partitioning, rearranging the array in
 * place. Both entry points check the bounds, then loop: pick a pivot, partition around it and keep
 * the side holding k, until the pivot lands on k or one element is left. The adaptive path takes
 * its pivot from ChoosePivot, which gathers a small sample inside the range and calls
 * SelectAdaptive on it, so these two are mutually recursive. Exchanges go through Selector, which
 * moves companion entries along with the values.
 */
#include "core/containers/selection.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/errors/except_utils.h"

namespace qz {

namespace {

// Borrows both arrays; with a null companion only the values move. Any new write to v must go
// through Swap, or companion entries stop matching their values.
struct Selector {
  double* v;
  int64_t* companion;

  void Swap(int64_t i, int64_t j) const {
    std::swap(v[i], v[j]);
    if (companion) std::swap(companion[i], companion[j]);
  }
  // Compare-exchange: the smaller value to i.
  void Order(int64_t i, int64_t j) const {
    if (v[j] < v[i]) Swap(i, j);
  }
  void Sort3(int64_t a, int64_t b, int64_t c) const {
    Order(a, b);
    Order(b, c);
    Order(a, b);
  }

  // Partitions [lo, hi] around index t; elements equal to the pivot join the lower side,
  // but never past k. Answers the pivot's final index.
  int64_t Partition(int64_t lo, int64_t hi, int64_t t, int64_t k) const {
    const double pivot = v[t];
    Swap(t, hi);
    int64_t i = lo;
    // Before each step [lo, i) is less than the pivot and [i, j) is not; the pivot itself waits at
    // hi.
    for (int64_t j = lo; j < hi; ++j) {
      if (v[j] < pivot) {
        Swap(j, i);
        ++i;
      }
    }
    while (i < k && v[i] == pivot) ++i;
    // With 4, 4, 4, 4 and k = 2 the scan above stops i at 2, and returning 2 ends the caller's
    // loop after one pass. Without that scan i would stay at lo, and equal data would lose only
    // one element per pass.
    Swap(i, hi);
    return i;
  }

  int64_t MedianOfThree(int64_t lo, int64_t hi) const {
    const int64_t m = lo + (hi - lo) / 2;
    const double a = v[lo];
    const double b = v[m];
    const double c = v[hi];
    if (a < b) {
      if (b < c) return m;
      return a < c ? hi : lo;
    }
    if (a < c) return lo;
    return b < c ? hi : m;
  }
};

void CheckBounds(int64_t lo, int64_t hi, int64_t k) {
  if (hi < lo)
    CreateErrorFmt(
        "The left bound %d has been set higher than the right one %d in QuickSelect function",
        {lo, hi})
        ->Raise();
  if (k < lo || k > hi) CreateIndexError64(nullptr, "k", k, lo, hi)->Raise();
}

// Sample window divisor for n elements and group size g.
int64_t WindowDivisor(int64_t n, int64_t g) {
  if (n < g) return 1;
  if (n < 20 * g) return n / g;
  // The formulas meet near n = 20 * g, where the exponent is about 0 and the result about 50 - 30
  // = 20. Beyond that the divisor climbs towards 50, so the window becomes a smaller share of the
  // range.
  return static_cast<int64_t>(
      std::ceil(50.0 - 30.0 * std::exp(2.0 / 3.0 - static_cast<double>(n) / (30.0 * g))));
}

double SelectAdaptive(const Selector& s, int64_t lo, int64_t hi, int64_t k, uint8_t strategy);

int64_t ChoosePivot(const Selector& s, int64_t lo, int64_t hi, int64_t k, uint8_t strategy) {
  double x = static_cast<double>(k - lo) / static_cast<double>(hi - lo);
  if (x < 0.0 || x > 1.0) x = 0.5;
  // Only the local copy is resolved: the sample is searched with the strategy chosen here, while
  // the caller's loop chooses afresh for each narrowed range. For lo = 0, hi = 99, k = 5, x is
  // about 0.05, giving ssLeftMinima.
  if (strategy == ssAdaptive) {
    if (x <= 1.0 / 12) {
      strategy = ssLeftMinima;
    } else if (x <= 7.0 / 16) {
      strategy = ssLeftTriples;
    } else if (x >= 11.0 / 12) {
      strategy = ssRightMaxima;
    } else if (x >= 9.0 / 16) {
      strategy = ssRightTriples;
    } else {
      strategy = ssNinthers;
    }
  }
  const int64_t n = hi - lo + 1;
  const int64_t mid = lo + (hi - lo) / 2;
  switch (strategy) {
    case ssMedianOfThree:
      return s.MedianOfThree(lo, hi);
    case ssNinthers: {
      const int64_t f = WindowDivisor(n, 9);
      const int64_t c = n / f;
      if (c < 9) return s.MedianOfThree(lo, hi);
      // A full window has to start at lo: for lo = 0, hi = 9 the centred start would be 4 - 5 =
      // -1.
      const int64_t b = f == 1 ? lo : mid - c / 2;
      const int64_t w = c / 9;
      for (int64_t i = b + 3 * w; i <= b + 6 * w - 1; ++i) s.Sort3(i - 3 * w, i, i + 3 * w);
      // The pass above left medians of three in the middle third; this one gathers the medians of
      // those in the middle ninth.
      for (int64_t i = b + 4 * w; i <= b + 5 * w - 1; ++i) s.Sort3(i - w, i, i + w);
      const int64_t sLo = b + 4 * w;
      const int64_t sHi = b + 5 * w - 1;
      // At x = 1 the sum is sLo + w, one past the sample, and SelectAdaptive does not check its k.
      const int64_t target =
          std::min(sHi, sLo + static_cast<int64_t>(std::floor(static_cast<double>(w) * x)));
      SelectAdaptive(s, sLo, sHi, target, strategy);
      return target;
    }
    case ssLeftMinima:
    case ssLeftTriples: {
      const int64_t f = WindowDivisor(n, 12);
      const int64_t c = n / f;
      // The window can fall short of one group even in a longer range: n = 250 gives f = 21 and c
      // = 11.
      if (c < 12) return s.MedianOfThree(lo, hi);
      const int64_t b = f == 1 ? lo : mid - c / 2;
      const int64_t e = c / 4;
      for (int64_t j = b + e; j <= b + 2 * e - 1; ++j) {
        const int64_t p1 = j - e, p2 = j, p3 = j + e, p4 = j + 2 * e;
        // The first three exchanges carry the smallest of the four to p1, the last two the second
        // smallest to p2; p3 and p4 may stay unordered. 4, 3, 2, 1 ends as 1, 2, 4, 3.
        s.Order(p3, p4);
        s.Order(p2, p3);
        s.Order(p1, p2);
        s.Order(p3, p4);
        s.Order(p2, p3);
      }
      const int64_t w = c / 12;
      const int64_t sLo = b + e;
      for (int64_t i = sLo; i <= sLo + w - 1; ++i) {
        if (strategy == ssLeftMinima) {
          if (s.v[i + w] < s.v[i]) s.Swap(i, i + w);
          if (s.v[i + 2 * w] < s.v[i]) s.Swap(i, i + 2 * w);
        } else {
          s.Sort3(i, i + w, i + 2 * w);
        }
      }
      const int64_t sHi = sLo + w - 1;
      const int64_t target =
          std::min(sHi, sLo + static_cast<int64_t>(std::floor(static_cast<double>(w) * x)));
      SelectAdaptive(s, sLo, sHi, target, strategy);
      return target;
    }
    case ssRightTriples:
    case ssRightMaxima: {
      const int64_t f = WindowDivisor(n, 12);
      const int64_t c = n / f;
      if (c < 12) return s.MedianOfThree(lo, hi);
      const int64_t l = f == 1 ? hi : mid + c / 2;
      const int64_t e = c / 4;
      for (int64_t i = l - 2 * e + 1; i <= l - e; ++i) {
        const int64_t p1 = i - 2 * e, p2 = i - e, p3 = i, p4 = i + e;
        // Mirror image of the left case: the second largest ends at p3, so 4, 3, 2, 1 becomes 2,
        // 1, 3, 4.
        s.Order(p1, p2);
        s.Order(p2, p3);
        s.Order(p3, p4);
        s.Order(p1, p2);
        s.Order(p2, p3);
      }
      const int64_t w = c / 12;
      const int64_t sHi = l - e;
      for (int64_t i = sHi; i >= sHi - w + 1; --i) {
        if (strategy == ssRightTriples) {
          s.Sort3(i - 2 * w, i - w, i);
        } else {
          if (s.v[i - w] > s.v[i]) s.Swap(i, i - w);
          if (s.v[i - 2 * w] > s.v[i]) s.Swap(i, i - 2 * w);
        }
      }
      const int64_t sLo = sHi - w + 1;
      const int64_t target =
          std::max(sLo, sHi - static_cast<int64_t>(std::floor(static_cast<double>(w) * (1.0 - x))));
      SelectAdaptive(s, sLo, sHi, target, strategy);
      return target;
    }
    default:
      return mid;
  }
}

double SelectAdaptive(const Selector& s, int64_t lo, int64_t hi, int64_t k, uint8_t strategy) {
  while (lo != hi) {
    const int64_t t = ChoosePivot(s, lo, hi, k, strategy);
    // Both branches below drop the pivot but never k, so lo <= k <= hi holds and the range shrinks
    // on every pass.
    const int64_t p = s.Partition(lo, hi, t, k);
    if (p < k) {
      lo = p + 1;
    } else if (p > k) {
      hi = p - 1;
    } else {
      break;
    }
  }
  return s.v[k];
}

}  // namespace

double QuickSelect(double* values, int64_t lo, int64_t hi, int64_t k) {
  CheckBounds(lo, hi, k);
  const Selector s{values, nullptr};
  while (lo != hi) {
    const int64_t p = s.Partition(lo, hi, lo + (hi - lo) / 2, k);
    if (p < k) {
      lo = p + 1;
    } else if (p > k) {
      hi = p - 1;
    } else {
      break;
    }
  }
  return values[k];
}

double QuickSelectAdaptive(double* values, int64_t lo, int64_t hi, int64_t k, int64_t* companion,
                           uint8_t strategy) {
  CheckBounds(lo, hi, k);
  return SelectAdaptive(Selector{values, companion}, lo, hi, k, strategy);
}

int64_t SturgesBinCount(int64_t n) {
  // The logarithm of zero or a negative count is not finite and could not be converted to an
  // integer.
  if (n <= 0) return 1;
  return static_cast<int64_t>(std::nearbyint(3.2 * std::log10(static_cast<double>(n)) + 1.0));
}

}  // namespace qz
