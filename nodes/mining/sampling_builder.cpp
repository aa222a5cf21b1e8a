/*
 * Turns a requested sample size into lists of row numbers, by random, grouped, stratified,
 * sequential or biased choice. The builders append to output without clearing it. Apart from the
 * biased one, they get their size from CountToTake. The random choices draw positions within the
 * source or one group and then map them to source rows; the stratified and biased builders split
 * the source by group, draw in each group and merge the results back into row order. Nothing is
 * kept between calls, so a result depends on the arguments and the state of the generator, and
 * changing the order of draws changes the sample for a given seed.
 */
#include "nodes/mining/sampling_builder.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <queue>

#include "core/errors/except_utils.h"

namespace qz {

// NaN and infinities become 0, so a size that cannot be computed asks for no rows. 2.5 gives 2 and
// 3.5 gives 4.
int64_t SamplingRound(double value) noexcept {
  if (!std::isfinite(value)) return 0;
  return static_cast<int64_t>(std::nearbyint(value));  // the default mode: halves to even
}

// Row numbers 0 to n - 1; a negative n gives an empty list.
TQZRowList AllRows(int64_t n) {
  TQZRowList rows(static_cast<size_t>(std::max<int64_t>(n, 0)));
  std::iota(rows.begin(), rows.end(), int64_t{0});
  return rows;
}

namespace QZ_SamplingBuilder {

namespace {

// The most rows a row list can hold.
const double kMostRows = static_cast<double>(TQZRowList().max_size());

// Writes the first row of each bin and then the last row of all, so binCount bins give binCount +
// 1 entries. A null list means the caller wants no boundaries.
void AppendBins(int64_t binCount, int64_t binWidth, int64_t rowCount, TQZRowList* boundaries) {
  if (!boundaries) return;
  for (int64_t k = 0; k < binCount; ++k) boundaries->push_back(k * binWidth);
  boundaries->push_back(rowCount - 1);
}

// The bins of the random and sequence builders.
void AppendLogBins(int64_t rowCount, TQZRowList* boundaries) {
  if (!boundaries || rowCount <= 0) return;
  // For 100 rows: 2 * 3.32 + 1 = 7.64 gives 8 bins, and 100 / 8 = 12.5 rounds to a width of 12.
  // The boundaries are 0, 12, ... 84 and then 99, so the last bin takes up the rounding.
  const int64_t count = SamplingRound(std::log10(static_cast<double>(rowCount)) * 3.32 + 1);
  const int64_t width =
      count > 0 ? SamplingRound(static_cast<double>(rowCount) / static_cast<double>(count)) : 0;
  AppendBins(count, width, rowCount, boundaries);
}

// Merges per-group ascending lists (in the order given) into output: the smallest next row
// first, the earlier group on a tie.
void MergeGroups(const std::vector<TQZRowList>& kept, TQZRowList& output) {
  using TItem = std::pair<int64_t, size_t>;  // row, group
  // priority_queue puts the greatest item on top, so the comparison is reversed to bring out the
  // smallest row.
  auto later = [](const TItem& a, const TItem& b) {
    return a.first != b.first ? a.first > b.first : a.second > b.second;
  };
  std::priority_queue<TItem, std::vector<TItem>, decltype(later)> heap(later);
  std::vector<size_t> next(kept.size(), 0);
  size_t total = 0;
  for (size_t g = 0; g < kept.size(); ++g) {
    total += kept[g].size();
    // The heap holds at most one item per list, its next unread row. That is enough only because
    // each list is ascending.
    if (!kept[g].empty()) heap.emplace(kept[g][0], g);
  }
  output.reserve(output.size() + total);
  while (!heap.empty()) {
    // The item is copied, not bound by reference, since pop destroys it.
    const auto [row, g] = heap.top();
    heap.pop();
    output.push_back(row);
    if (++next[g] < kept[g].size()) heap.emplace(kept[g][next[g]], g);
  }
}

// The rows of each group in source order, and the groups' order.
std::vector<TQZRowList> SplitGroups(const std::vector<int64_t>& rowGroups,
                                    const std::vector<int64_t>& groupSizes,
                                    const TQZRowList& source) {
  // The number of groups comes from groupSizes, but its values only reserve space. The real size
  // of a group is the number of rows found for it.
  std::vector<TQZRowList> groups(groupSizes.size());
  for (size_t g = 0; g < groupSizes.size(); ++g)
    groups[g].reserve(static_cast<size_t>(std::max<int64_t>(groupSizes[g], 0)));
  // Entry p of rowGroups is the group of source[p], not of row number p. Entries without a
  // partner, and group numbers out of range, are skipped.
  const size_t n = std::min(rowGroups.size(), source.size());
  for (size_t p = 0; p < n; ++p) {
    const int64_t g = rowGroups[p];
    if (g >= 0 && static_cast<size_t>(g) < groups.size())
      groups[static_cast<size_t>(g)].push_back(source[p]);
  }
  return groups;
}

}  // namespace

// An absolute value ignores rowCount. A relative one is a percentage: 25 % of 10 rows is 2.5,
// which rounds to 2. The result is not limited to the rows available and may be negative, so
// callers check it.
int64_t CountToTake(TQZSamplingType type, double value, int64_t rowCount) noexcept {
  switch (type) {
    case stAbsolute:
      return SamplingRound(value);
    case stRelative:
      return SamplingRound(static_cast<double>(rowCount) * value / 100.0);
  }
  return 0;
}

// Appends n of the positions 0 to count - 1, ascending and without repeats, in one pass. When n
// exceeds count, every position is taken.
void SelectWithoutReplacement(int64_t n, int64_t count, TQZRowList& positions, IQZRandom* random) {
  if (n <= 0 || count <= 0) return;
  if (n == count) {
    positions.reserve(positions.size() + static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) positions.push_back(i);
    return;
  }
  positions.reserve(positions.size() + static_cast<size_t>(std::min(n, count)));
  for (int64_t i = 0; i < count; ++i) {
    const double u = random->NextDouble();
    // Takes position i with the chance: rows still wanted over positions still left. For 2 of 4
    // the first limit is 2/4; if the first two are passed over it reaches 2/2, so draws below 1
    // always complete the sample.
    if (u < static_cast<double>(n) / static_cast<double>(count - i)) {
      positions.push_back(i);
      if (n == 1) return;
      --n;
    }
  }
}

// Draws n positions independently, so one may occur several times. Unlike
// SelectWithoutReplacement, it replaces the contents of positions.
void SelectWithReplacement(int64_t n, int64_t count, TQZRowList& positions, IQZRandom* random) {
  positions.clear();
  if (n <= 0 || count <= 0) return;
  if (n == count) {
    positions = AllRows(count);
    return;
  }
  positions.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i)
    positions.push_back(static_cast<int64_t>(random->NextBelow(static_cast<uint64_t>(count))));
  // The draws come in no order; MergeGroups needs ascending lists.
  std::stable_sort(positions.begin(), positions.end());
}

void BuildRandomSampling(TQZSamplingType type, double value, int64_t rowCount,
                         const TQZRowList& source, TQZRowList& output, TQZRowList* boundaries,
                         IQZRandom* random) {
  // The size is worked out from rowCount, but the rows come from source, which may be shorter. A
  // request beyond its length yields the whole source.
  const int64_t k = CountToTake(type, value, rowCount);
  const int64_t count = static_cast<int64_t>(source.size());
  if (k > 0) {
    output.reserve(output.size() + static_cast<size_t>(std::min(k, count)));
    if (k == count) {
      output.insert(output.end(), source.begin(), source.end());
    } else {
      TQZRowList positions;
      SelectWithoutReplacement(k, count, positions, random);
      for (int64_t p : positions) output.push_back(source[static_cast<size_t>(p)]);
    }
  }
  AppendLogBins(rowCount, boundaries);
}

// Cuts the rows into consecutive groups of equal size, the last one possibly shorter, and draws a
// proportional share from each, so the sample is spread evenly over the table.
void BuildRandomUniformSampling(TQZSamplingType type, double value, int64_t rowCount,
                                double groupSize, TQZSamplingType groupType, int64_t availableRows,
                                const TQZRowList& source, TQZRowList& output,
                                TQZRowList* boundaries, IQZRandom* random) {
  const int64_t take = CountToTake(type, value, rowCount);
  const int64_t sourceCount = static_cast<int64_t>(source.size());
  // Prepare
  int64_t rowsPerGroup =
      groupType == stAbsolute
          ? SamplingRound(groupSize)
          : SamplingRound(static_cast<double>(availableRows) * groupSize / 100.0);
  if (rowsPerGroup < 0) rowsPerGroup = 0;
  int64_t groupCount = 0, remainder = 0;
  if (rowsPerGroup > 0) {
    groupCount = availableRows / rowsPerGroup;
    remainder = availableRows % rowsPerGroup;
    if (remainder > 0) ++groupCount;
  }
  auto quotaOfSize = [&](int64_t size) -> int64_t {
    if (sourceCount <= 0) return 0;
    int64_t quota = 0;
    if (type == stAbsolute) {
      quota = SamplingRound(static_cast<double>(size) * static_cast<double>(take) /
                            static_cast<double>(sourceCount));
    } else {
      const double f = static_cast<double>(take) / static_cast<double>(sourceCount) * 100.0;
      quota = SamplingRound(static_cast<double>(size) * f / 100.0);
    }
    // Each group starts with at least one row. If that makes too many, the surplus below turns
    // negative and takes rows back.
    return quota == 0 ? 1 : quota;
  };
  auto sizeOf = [&](int64_t g) {
    return remainder > 0 && g == groupCount - 1 ? remainder : rowsPerGroup;
  };
  if (take > 0 && groupCount > 0) {
    const int64_t fullQuota = quotaOfSize(rowsPerGroup);
    // The requested size minus the sum of the rounded quotas. With 10 rows in groups of 4, 4 and 2
    // and 4 to take, the quotas are 2, 2 and 1, so surplus is -1.
    int64_t surplus = remainder > 0 ? take - (quotaOfSize(remainder) + fullQuota * (groupCount - 1))
                                    : take - fullQuota * groupCount;
    output.reserve(output.size() + static_cast<size_t>(take));
    TQZRowList positions;
    for (int64_t g = 0; g < groupCount; ++g) {
      const int64_t size = sizeOf(g);
      int64_t q = quotaOfSize(size);
      // Each group gives or takes at most one row, from the first group on, until the surplus is
      // used up. In the example the quotas become 1, 2 and 1, which is 4.
      if (surplus > 0 && q < size) {
        ++q;
        --surplus;
      } else if (surplus < 0 && q > 0) {
        --q;
        ++surplus;
      }
      if (q <= 0) continue;
      positions.clear();
      SelectWithoutReplacement(q, size, positions, random);
      for (int64_t k : positions) {
        // k counts within the group, so the group's first position is added. Positions beyond the
        // end of source are dropped.
        const int64_t p = k + g * rowsPerGroup;
        if (p < sourceCount) output.push_back(source[static_cast<size_t>(p)]);
      }
    }
  }
  AppendBins(groupCount, rowsPerGroup, rowCount, boundaries);
}

// Draws from each group in proportion to its size, so the sample keeps the group shares of the
// source. With 90 and 10 rows and an absolute 20, the quotas are 18 and 2.
void BuildStratifiedSampling(TQZSamplingType type, double value, int64_t rowCount,
                             bool keepEveryGroup, const std::vector<int64_t>& rowGroups,
                             const std::vector<int64_t>& groupSizes, const TQZRowList& source,
                             TQZRowList& output, IQZRandom* random) {
  const int64_t take = CountToTake(type, value, rowCount);
  if (source.empty() || groupSizes.empty()) return;
  std::vector<TQZRowList> groups = SplitGroups(rowGroups, groupSizes, source);
  // Largest first; of equal sizes the higher group number first.
  std::vector<size_t> order(groups.size());
  // Filled in descending order because the stable sort keeps it among groups of equal size.
  for (size_t i = 0; i < order.size(); ++i) order[i] = order.size() - 1 - i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return groupSizes[a] > groupSizes[b]; });
  auto quotaOf = [&](int64_t size) -> int64_t {
    if (size <= 0) return 0;
    int64_t q = 0;
    if (type == stAbsolute)
      q = rowCount != 0
              ? SamplingRound(static_cast<double>(size) * value / static_cast<double>(rowCount))
              : 0;
    else if (type == stRelative)
      q = SamplingRound(static_cast<double>(size) * value / 100.0);
    // A small group whose share rounds to 0 still gets a row. The extra row lowers the surplus,
    // and the largest groups are the first to give one up.
    if (q == 0 && keepEveryGroup) q = 1;
    return q;
  };
  int64_t surplus = take;
  // Must be complete before the first draw, as it uses the quotas of all groups.
  for (size_t g : order) surplus -= quotaOf(static_cast<int64_t>(groups[g].size()));
  std::vector<TQZRowList> kept;
  kept.reserve(groups.size());
  TQZRowList positions;
  for (size_t g : order) {
    const int64_t size = static_cast<int64_t>(groups[g].size());
    int64_t q = quotaOf(size);
    if (surplus > 0 && q < size) {
      ++q;
      --surplus;
    } else if (surplus < 0 && q > 0) {
      --q;
      ++surplus;
    }
    if (q <= 0) continue;
    positions.clear();
    SelectWithoutReplacement(q, size, positions, random);
    TQZRowList rows;
    rows.reserve(positions.size());
    for (int64_t k : positions) rows.push_back(groups[g][static_cast<size_t>(k)]);
    // Positions are ascending, so the list is too if source is, as MergeGroups requires.
    kept.push_back(std::move(rows));
  }
  MergeGroups(kept, output);
}

// Appends consecutive row numbers from start on; no source list and no generator are involved.
void BuildSequenceSampling(TQZSamplingType type, double value, int64_t rowCount, int64_t start,
                           TQZRowList& output, TQZRowList* boundaries) {
  int64_t k = CountToTake(type, value, rowCount);
  // Never past the rows that exist.
  k = std::min(k, rowCount - start);
  if (k > 0) {
    output.reserve(output.size() + static_cast<size_t>(k));
    for (int64_t i = 0; i < k; ++i) output.push_back(start + i);
  }
  AppendLogBins(rowCount, boundaries);
}

// The size of each group's sample is its own size times its factor, so the total follows from the
// factors and not from a requested size.
void BuildBiasedSampling(TQZSamplingType type, double value, int64_t rowCount,
                         const std::vector<int64_t>& rowGroups,
                         const std::vector<int64_t>& groupSizes, const TQZRowList& source,
                         TQZRowList& output, TQZRowList* boundaries,
                         const std::vector<double>& factors, IQZRandom* random) {
  (void)type;
  (void)value;
  (void)rowCount;
  (void)boundaries;  // a biased sample has no bins of its own
  if (source.empty() || groupSizes.empty()) return;
  std::vector<TQZRowList> groups = SplitGroups(rowGroups, groupSizes, source);
  std::vector<TQZRowList> kept;
  kept.reserve(groups.size());
  TQZRowList positions;
  for (size_t g = 0; g < groups.size(); ++g) {
    const int64_t size = static_cast<int64_t>(groups[g].size());
    // A group without a factor counts as 1 and is taken whole.
    const double factor = g < factors.size() ? factors[g] : 1.0;
    // Any real: a negative or zero product (or one that is no number) takes no row; one past
    // what a row list can hold asks for more rows than memory holds (nothing is appended yet).
    const double demand = std::ceil(factor * static_cast<double>(size));
    // Tested before the conversion below, since converting a double too large for int64_t is
    // undefined.
    if (demand >= kMostRows) OutOfMemoryError();
    const int64_t q = demand > 0 ? static_cast<int64_t>(demand) : 0;
    if (q <= 0 || size <= 0) continue;
    positions.clear();
    // A factor above 1 asks for more rows than the group has, so rows must repeat: 1.5 on 10 rows
    // makes 15 draws. A factor of 0.25 rounds 2.5 up to 3 different rows.
    if (q > size)
      SelectWithReplacement(q, size, positions, random);
    else
      SelectWithoutReplacement(q, size, positions, random);
    TQZRowList rows;
    rows.reserve(positions.size());
    for (int64_t k : positions) rows.push_back(groups[g][static_cast<size_t>(k)]);
    kept.push_back(std::move(rows));
  }
  // Repeated rows of a group stay next to each other in the merged list.
  MergeGroups(kept, output);
}

}  // namespace QZ_SamplingBuilder

}  // namespace qz
