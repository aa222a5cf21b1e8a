#include "data/table/group_median.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/containers/selection.h"

namespace qz {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A window end kept finite: infinite values then fall into the outer bins.
double Finite(double x) noexcept { return std::clamp(x, -kLargest, kLargest); }

}  // namespace

double MedianAverage(double a, double b) noexcept {
  const double s = a + b;
  if (std::isinf(s) && std::isfinite(a) && std::isfinite(b)) return a * 0.5 + b * 0.5;
  return s * 0.5;
}

void TQZMedianSink::StartCounting(double lo, double hi) noexcept {
  Mode = smCount;
  NaNs = 0;
  Lo = lo;
  Hi = hi;
  Counts.fill(0);
  Mins.fill(kInfinity);
  Maxs.fill(-kInfinity);
  const double width = hi - lo;
  if (std::isfinite(width * 128)) {
    Scale = 1;
    ScaledLo = lo;
    ScaledWidth = width;
  } else {
    // A window wider than the largest double / 128: the offsets are taken on scaled values,
    // which keeps the bins in the order of the values.
    Scale = 0x1p-10;
    ScaledLo = lo * Scale;
    ScaledWidth = hi * Scale - ScaledLo;
  }
  // lo = hi: every value of the window is lo and lands in bin 1.
  if (!(ScaledWidth > 0)) ScaledWidth = 1;
}

bool TQZGroupMedian::Walk(WalkFunction walk, void* context) {
  ++Walks;
  return walk(context, Sink);
}

double TQZGroupMedian::SelectGathered(int64_t k, double* upper) {
  std::vector<double>& v = Sink.Values;
  const int64_t last = static_cast<int64_t>(v.size()) - 1;
  const double x = QuickSelect(v.data(), 0, last, k);
  if (upper) {
    // Everything after k is no smaller than the k-th: the next value is the least of them.
    *upper = k < last ? *std::min_element(v.begin() + k + 1, v.end()) : x;
  }
  return x;
}

TQZMedianResult TQZGroupMedian::CalculateWith(const TQZMedianStats& stats, WalkFunction walk,
                                              void* context) {
  Walks = 0;
  Gathered = 0;
  const int64_t n = stats.Count;
  if (n <= 0) return {msNull, 0};
  if (stats.Minimum == stats.Maximum) return {msValue, stats.Minimum};

  if (n <= MedianSelectionLimit) {
    Sink.Mode = TQZMedianSink::smGatherAll;
    Sink.NaNs = 0;
    Sink.Values.clear();
    Sink.Values.reserve(static_cast<size_t>(n));
    if (!Walk(walk, context)) return {msStopped, 0};
    const int64_t numbers = static_cast<int64_t>(Sink.Values.size());
    const int64_t count = numbers + Sink.NaNs;
    Gathered = numbers;
    if (count == 0) return {msNull, 0};
    // NaNs come first: a lower middle value among them makes the median NaN.
    const int64_t k = (count - 1) / 2 - Sink.NaNs;
    if (k < 0) return {msValue, kNaN};
    const bool even = count % 2 == 0;
    double upper = 0;
    const double lower = SelectGathered(k, even ? &upper : nullptr);
    return {msValue, even ? MedianAverage(lower, upper) : lower};
  }

  // The first window: mean -/+ the population deviation when that lies within [min, max] (it
  // holds the median), else [min, max].
  double lo = stats.Minimum;
  double hi = stats.Maximum;
  const double mean = stats.Mean();
  const double deviation = std::sqrt(std::max(0.0, stats.M2() / static_cast<double>(n)));
  if (std::isfinite(mean) && std::isfinite(deviation) && deviation != 0 &&
      mean - deviation >= stats.Minimum && mean + deviation <= stats.Maximum &&
      mean - deviation < mean + deviation) {
    lo = mean - deviation;
    hi = mean + deviation;
  }

  // Kept values: all of a moderate group from the first walk, or later those of a bin narrowed
  // into; the values outside the kept range are summed up as one outer bin on either side.
  struct TOuter {
    int64_t Count = 0;
    double Min = kInfinity;
    double Max = -kInfinity;
  };
  TOuter below, above;
  bool keepNext = n <= MedianKeptLimit;
  bool keepAll = keepNext;
  bool replay = false;
  int64_t keptNaNs = 0;
  double keptLo = -kInfinity;
  double keptHi = kInfinity;

  for (int32_t pass = 1;; ++pass) {
    lo = lo == lo ? Finite(lo) : -kLargest;
    hi = hi == hi ? std::max(lo, Finite(hi)) : kLargest;
    Sink.StartCounting(lo, hi);
    if (replay && lo >= keptLo && hi <= keptHi) {
      for (const double v : Sink.Kept) Sink.Count(v);
      const auto merge = [&](int32_t bin, const TOuter& outer) {
        Sink.Counts[bin] += outer.Count;
        Sink.Mins[bin] = std::min(Sink.Mins[bin], outer.Min);
        Sink.Maxs[bin] = std::max(Sink.Maxs[bin], outer.Max);
      };
      merge(0, below);
      merge(MedianBinCount - 1, above);
      Sink.NaNs = keptNaNs;
    } else {
      replay = false;
      if (keepNext) {
        keptLo = keepAll ? -kInfinity : lo;
        keptHi = keepAll ? kInfinity : hi;
        Sink.Mode = TQZMedianSink::smCountKeep;
        Sink.KeepLo = keptLo;
        Sink.KeepHi = keptHi;
        Sink.Kept.clear();
        if (keepAll) Sink.Kept.reserve(static_cast<size_t>(n));
      }
      if (!Walk(walk, context)) return {msStopped, 0};
      if (keepNext) {
        replay = true;
        keptNaNs = Sink.NaNs;
        below = above = TOuter{};
        if (!keepAll) {
          // The kept range is this walk's window: the outer bins hold everything else.
          below = {Sink.Counts[0], Sink.Mins[0], Sink.Maxs[0]};
          const int32_t last = MedianBinCount - 1;
          above = {Sink.Counts[last], Sink.Mins[last], Sink.Maxs[last]};
        }
        keepNext = keepAll = false;
      }
    }
    int64_t total = Sink.NaNs;
    for (const int64_t c : Sink.Counts) total += c;
    if (total == 0) return {msNull, 0};

    // Rank (from 1, NaNs first) of the lower middle value, the bin that holds it and its index
    // there; a lower middle value among the NaNs makes the median NaN.
    const bool even = total % 2 == 0;
    const int64_t rank = (total + 1) / 2 - Sink.NaNs;
    if (rank <= 0) return {msValue, kNaN};
    int32_t bin = 0;
    int64_t running = 0;
    for (; bin < MedianBinCount; ++bin) {
      running += Sink.Counts[bin];
      if (running >= rank) break;
    }
    const int64_t inBin = Sink.Counts[bin];
    const int64_t k = rank - 1 - (running - inBin);
    const double binMin = Sink.Mins[bin];
    const double binMax = Sink.Maxs[bin];

    // What the bins answer at once: a bin of equal values, the first or last value of a bin,
    // and for an even count the next value when it is the first of a later bin.
    bool haveLower = true;
    double lower = 0;
    if (binMin == binMax || k == 0) {
      lower = binMin;
    } else if (k == inBin - 1) {
      lower = binMax;
    } else {
      haveLower = false;
    }
    bool haveUpper = true;
    double upper = 0;
    if (even) {
      if (k + 1 == inBin) {
        int32_t next = bin + 1;
        while (Sink.Counts[next] == 0) ++next;
        upper = Sink.Mins[next];
      } else if (binMin == binMax) {
        upper = binMin;
      } else if (k + 1 == inBin - 1) {
        upper = binMax;
      } else {
        haveUpper = false;
      }
    }
    if (haveLower && haveUpper) return {msValue, even ? MedianAverage(lower, upper) : lower};

    // Narrow into the bin: its own least and greatest value bound it, so the next walk sees
    // exactly its values inside the window, whatever rounding did to the bin edges.
    if (inBin > MedianSelectionLimit && pass < MedianCountingPasses) {
      lo = binMin;
      hi = binMax;
      keepNext = !replay && inBin <= MedianKeptLimit;
      continue;
    }

    // Gather the bin (exactly the values within its least and greatest) and select.
    Sink.Mode = TQZMedianSink::smGatherRange;
    Sink.GatherLo = binMin;
    Sink.GatherHi = binMax;
    Sink.Values.clear();
    Sink.Values.reserve(static_cast<size_t>(inBin));
    if (replay && binMin >= keptLo && binMax <= keptHi) {
      for (const double v : Sink.Kept) Sink.Add(v);
    } else if (!Walk(walk, context)) {
      return {msStopped, 0};
    }
    Gathered = static_cast<int64_t>(Sink.Values.size());
    const bool needUpper = even && !haveUpper;
    double selectedUpper = 0;
    const double selected = SelectGathered(k, needUpper ? &selectedUpper : nullptr);
    if (!haveLower) lower = selected;
    if (needUpper) upper = selectedUpper;
    return {msValue, even ? MedianAverage(lower, upper) : lower};
  }
}

}  // namespace qz
