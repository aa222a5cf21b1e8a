// The exact median of one group's column, computed from a few walks over the group's non-null
// values: up to 1,000 values are gathered whole and selected; above that a histogram of 130
// bins over a window narrows down, in at most three counting passes, to the one bin that holds
// the median, and only that bin's values are gathered and selected.
//
// The caller keeps a TQZMedianStats per group and median column while it reads rows (Add per
// non-null value) and later hands it to TQZGroupMedian::Calculate with a walk: a callable that
// feeds every non-null value of the group's column to the sink it is given, in any order, and
// answers false to stop (a progress callback that asked to stop). Every walk must feed the same
// values (a null is skipped, not fed). A NaN that is fed is a value: it orders before every
// number and all NaNs are equal, so a median whose lower middle value is a NaN is NaN.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace qz {

// What the grouping pass keeps per group and median column: the count, minimum and maximum of
// the non-null values and the sums of the numbers' offsets from the first number and of their
// squares. Mean and M2 (the sum of squared deviations) place the first histogram window at
// mean -/+ deviation; taken from offsets, they keep the spread of large values without the
// cancellation of a plain sum of squares, and Add needs no division (the grouping pass adds a
// group's values one after another, so a division per value would bound a large group). A NaN
// is counted and, ordering first, becomes the minimum; it leaves the other fields alone.
struct TQZMedianStats {
  int64_t Count = 0;
  double Shift = 0;  // the first number
  double Minimum = 0;
  double Maximum = 0;
  double Sum = 0;      // of the numbers' offsets from Shift
  double Squares = 0;  // of the squares of those offsets

  void Add(double v) noexcept {
    if (v != v) {
      if (Count++ == 0) Maximum = v;
      Minimum = v;
      return;
    }
    if (Count == 0 || Maximum != Maximum) {
      // The first number: a NaN before it stays the minimum.
      if (Count == 0) Minimum = v;
      ++Count;
      Shift = Maximum = v;
      return;
    }
    ++Count;
    const double d = v - Shift;
    Sum += d;
    Squares += d * d;
    if (v < Minimum) Minimum = v;
    if (v > Maximum) Maximum = v;
  }
  double Mean() const noexcept {
    return Count > 0 ? Shift + Sum / static_cast<double>(Count) : Shift;
  }
  double M2() const noexcept {
    return Count > 0 ? Squares - Sum * (Sum / static_cast<double>(Count)) : 0;
  }
};

// 0: no value (no non-null values), 1: Value holds the median, 2: a walk was stopped.
enum TQZMedianState : uint8_t { msNull = 0, msValue = 1, msStopped = 2 };

struct TQZMedianResult {
  TQZMedianState State = msNull;
  double Value = 0;
};

// Groups with at most this many values are selected whole.
inline constexpr int64_t MedianSelectionLimit = 1000;
// Bins of the histogram: 0 below the window, 1..128 across it, 129 above it.
inline constexpr int32_t MedianBinCount = 130;
// Counting passes of the histogram at most; a bin with more values than MedianSelectionLimit is
// narrowed into until then.
inline constexpr int32_t MedianCountingPasses = 3;
// A counting walk keeps the values of its window when there are at most this many (all values
// of a group that small, or the values of a bin narrowed into); the later counting passes and
// the gathering then read the kept values instead of walking again.
inline constexpr int64_t MedianKeptLimit = 8 * MedianSelectionLimit;

// Receives the values of one walk. Add is inline so that the caller's row loop keeps it.
class TQZMedianSink {
 public:
  void Add(double v) {
    switch (Mode) {
      case smGatherAll:
        if (v == v)
          Values.push_back(v);
        else
          ++NaNs;
        break;
      case smGatherRange:
        if (v >= GatherLo && v <= GatherHi) Values.push_back(v);
        break;
      case smCount:
        Count(v);
        break;
      case smCountKeep:
        Count(v);
        if (v >= KeepLo && v <= KeepHi) Kept.push_back(v);
        break;
    }
  }
  void operator()(double v) { Add(v); }

  // Bin of v in the current window: 0 below it, 129 above it, else
  // min(floor((v - lo) * 128 / (hi - lo)) + 1, 128) (hi in bin 128; lo = hi gives bin 1).
  int32_t BinOf(double v) const noexcept {
    if (!(v >= Lo)) return 0;
    if (v > Hi) return MedianBinCount - 1;
    const double q = (v * Scale - ScaledLo) * 128 / ScaledWidth;
    return q >= 128 ? 128 : static_cast<int32_t>(q) + 1;
  }

 private:
  friend class TQZGroupMedian;
  enum TMode : uint8_t { smGatherAll, smGatherRange, smCount, smCountKeep };

  void Count(double v) noexcept {
    if (v != v) {
      ++NaNs;
      return;
    }
    const int32_t b = BinOf(v);
    ++Counts[b];
    if (v < Mins[b]) Mins[b] = v;
    if (v > Maxs[b]) Maxs[b] = v;
  }
  // Sets the window [lo, hi] (finite, lo <= hi) and clears the bins.
  void StartCounting(double lo, double hi) noexcept;

  TMode Mode = smGatherAll;
  int64_t NaNs = 0;
  double GatherLo = 0;
  double GatherHi = 0;
  double KeepLo = 0;
  double KeepHi = 0;
  double Lo = 0;
  double Hi = 0;
  double Scale = 1;
  double ScaledLo = 0;
  double ScaledWidth = 1;
  std::vector<double> Values;
  std::vector<double> Kept;
  std::array<int64_t, MedianBinCount> Counts{};
  std::array<double, MedianBinCount> Mins{};
  std::array<double, MedianBinCount> Maxs{};
};

// Computes medians; keeps its working storage between calls (one per thread).
class TQZGroupMedian {
 public:
  // The median of the values the walk feeds, whose statistics are stats: msNull when there are
  // none, msStopped when the walk answered false, else the exact median (for an even count the
  // average of the two middle values). walk is called as walk(TQZMedianSink&) -> bool, once per
  // pass: once for up to 1,000 values, at most four times above (once up to MedianKeptLimit).
  template <class Walk>
  TQZMedianResult Calculate(const TQZMedianStats& stats, Walk&& walk) {
    using W = std::remove_reference_t<Walk>;
    return CalculateWith(
        stats, [](void* w, TQZMedianSink& sink) -> bool { return (*static_cast<W*>(w))(sink); },
        const_cast<void*>(static_cast<const void*>(&walk)));
  }

  // Walks and largest number of gathered values of the last calculation.
  int32_t LastWalks() const noexcept { return Walks; }
  int64_t LastGathered() const noexcept { return Gathered; }

 private:
  using WalkFunction = bool (*)(void*, TQZMedianSink&);
  TQZMedianResult CalculateWith(const TQZMedianStats& stats, WalkFunction walk, void* context);
  bool Walk(WalkFunction walk, void* context);
  // The k-th smallest gathered value and, when upper is given, the smallest after it.
  double SelectGathered(int64_t k, double* upper);

  TQZMedianSink Sink;
  int32_t Walks = 0;
  int64_t Gathered = 0;
};

// One calculation with storage of its own.
template <class Walk>
TQZMedianResult CalculateGroupMedian(const TQZMedianStats& stats, Walk&& walk) {
  TQZGroupMedian median;
  return median.Calculate(stats, std::forward<Walk>(walk));
}

// The average of a and b without overflowing for huge values of one sign.
double MedianAverage(double a, double b) noexcept;

}  // namespace qz
