#include "nodes/transform/sort/sorting.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "core/containers/large_buffer.h"
#include "core/errors/except_utils.h"
#include "core/text/collation.h"
#include "core/text/locale_settings.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_types.h"
#include "core/threads/thread_pool.h"
#include "core/values/batch_read.h"
#include "core/values/typed_vars.h"
#include "data/table/cached_rows.h"
#include "nodes/transform/sort/sorting_columns.h"

namespace qz {

namespace {

constexpr int64_t kDefaultBufferSize = 4096;
constexpr int32_t kDefaultBufferDepth = 12;
constexpr int64_t kTypedRowLimit = 65535;
constexpr int32_t kCachingStep = 256;

TQZLocaleId CollationId(const TQZLocaleSettings* settings) noexcept {
  if (!settings) return LocaleIdNone;
  // The invariant settings (root) carry no collation locale: bytes.
  return settings->LocaleId == LocaleIdRoot ? LocaleIdNone : settings->LocaleId;
}

// ---------------------------------------------------------------------------------------
// The merge sort.

// The 100 at the end of an order: the order is complete, so the answer is not asked.
void ReportEnd(const TQZSortProgress* progress) {
  if (progress && *progress) (*progress)(100);
}

template <class Cmp>
class TMergeSorter {
 public:
  TMergeSorter(int64_t* index, int64_t count, Cmp& cmp, const TQZSortProgress* progress)
      : fA(index), fCmp(cmp), fProgress(progress && *progress ? progress : nullptr) {
    fTmp.resize(static_cast<size_t>((count + 1) / 2));
    fR = count > 0 ? (63 - std::countl_zero(static_cast<uint64_t>(count))) / 2 : 0;
  }

  void Sort(int64_t lo, int64_t hi, int32_t depth) {
    if (hi - lo < 8) {
      for (int64_t i = lo + 1; i < hi; ++i) {
        const int64_t x = fA[i];
        int64_t j = i;
        while (j > lo && fCmp(fA[j - 1], x) > 0) {
          fA[j] = fA[j - 1];
          --j;
        }
        fA[j] = x;
      }
      return;
    }
    const int64_t mid = (lo + hi + 1) / 2;
    Sort(lo, mid, depth + 1);
    Sort(mid, hi, depth + 1);
    Merge(lo, mid, hi);
    Report(depth);
  }

 private:
  void Merge(int64_t lo, int64_t mid, int64_t hi) {
    if (fCmp(fA[mid - 1], fA[mid]) <= 0) return;
    if (fCmp(fA[lo], fA[hi - 1]) > 0) {
      // Every left element orders after every right one: the halves change places.
      if (mid - lo == hi - mid)
        std::swap_ranges(fA + lo, fA + mid, fA + mid);
      else
        std::rotate(fA + lo, fA + mid, fA + hi);
      return;
    }
    const int64_t n = mid - lo;
    std::memcpy(fTmp.data(), fA + lo, static_cast<size_t>(n) * sizeof(int64_t));
    int64_t i = 0, j = mid, k = lo;
    while (i < n && j < hi) {
      if (fCmp(fTmp[static_cast<size_t>(i)], fA[j]) <= 0)
        fA[k++] = fTmp[static_cast<size_t>(i++)];
      else
        fA[k++] = fA[j++];
    }
    while (i < n) fA[k++] = fTmp[static_cast<size_t>(i++)];
  }

  void Report(int32_t depth) {
    if (!fProgress || depth > fR) return;
    if (depth == 0) {
      ReportEnd(fProgress);
      return;
    }
    fCounter += int64_t{1} << (fR - depth);
    const int64_t percent = fCounter * 100 / ((int64_t{fR} + 1) << fR);
    if (!(*fProgress)(static_cast<int32_t>(percent))) RaiseAbort();
  }

  int64_t* fA;
  Cmp& fCmp;
  const TQZSortProgress* fProgress;
  std::vector<int64_t> fTmp;
  int32_t fR = 0;
  int64_t fCounter = 0;
};

template <class Cmp>
void MergeSort(int64_t* index, int64_t count, Cmp& cmp, const TQZSortProgress* progress) {
  if (count < 2) {
    if (count > 0) ReportEnd(progress);
    return;
  }
  TMergeSorter<Cmp> sorter(index, count, cmp, progress);
  sorter.Sort(0, count, 0);
}

// The numbers of a column sorted by a radix sort on order-preserving 64-bit keys (below): the
// permutation of the stable merge sort for every order without NaN (which compares equal to
// every number, so it stays on the merge sort).
constexpr int64_t kRadixMinCount = 256;

inline uint64_t OrderedKey(int64_t v) noexcept {
  return static_cast<uint64_t>(v) ^ (uint64_t{1} << 63);
}
inline uint64_t OrderedKey(uint64_t v) noexcept { return v; }  // already an order key
inline uint64_t OrderedKey(double v) noexcept {
  // The two zeros are equal and take one key: a zero's sign bit cleared (by its bits, not by
  // adding +0, whose result is -0 when rounding downwards). Without a branch: the negative
  // numbers' bits all flipped, the others' sign bit set.
  const uint64_t bits = std::bit_cast<uint64_t>(v) & ~(static_cast<uint64_t>(v == 0.0) << 63);
  const auto sign = static_cast<uint64_t>(static_cast<int64_t>(bits) >> 63);
  return bits ^ (sign | (uint64_t{1} << 63));
}

// The radix sort (index holding ascending rows, as both roads leave it, so that the row order of
// equal keys is their index order), on the process pool for large counts: the keys are built in
// chunks, scattered stably into buckets by the highest bits of their distance to the least key
// (per-chunk histograms; 8 to 12 bits, about one bucket for every 16 keys up to 4096 buckets, so
// that a chunk's histogram and the lines its scatter fills stay in its core's cache), and each
// bucket is
// ordered on its own by key and then row (the rows are distinct, so that order is the stable
// one), split again by its own digits, and its rows written back. Keys already in order, or in
// the opposite order, are found in the first pass and take no scatter.
constexpr int64_t kParallelMinCount = int64_t{1} << 17;
constexpr int64_t kRowsPerSortTask = int64_t{1} << 15;
constexpr int kBucketBitsMost = 12;

// A vector whose resize leaves numbers uninitialised (every slot is written before it is read).
template <class T>
struct TUninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TUninitAllocator<U>;
  };
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    if constexpr (sizeof...(A) == 0)
      ::new (static_cast<void*>(p)) U;
    else
      ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
};
template <class T>
using TNumbers = std::vector<T, TUninitAllocator<T>>;

std::atomic<int64_t> gSortWorkersForTesting{0};
std::atomic<bool> gSortWideRowsForTesting{false};

// The workers (and chunks) of the pool passes: the pool's processors, or the tests' count.
int64_t SortWorkers() {
  const int64_t forced = gSortWorkersForTesting.load(std::memory_order_relaxed);
  if (forced > 0) return forced;
  return std::max<int64_t>(1, TQZThreadPool::GetGlobal()->ProcessorCount());
}

// RunPoolTasks, or the tasks on the calling thread when there is one task or one worker.
void RunTasks(int64_t count, int64_t workers, const std::function<void(int64_t)>& task) {
  if (count == 1 || workers <= 1) {
    for (int64_t i = 0; i < count; ++i) task(i);
    return;
  }
  RunPoolTasks(count, workers, task, true);
}

int64_t ChunkStart(int64_t count, int64_t chunks, int64_t c) {
  return static_cast<int64_t>(static_cast<__int128>(count) * c / chunks);
}

// A key and its row; rows below 2^32 in 12 bytes (less scratch to fault in and to move).
struct TRadixItem {
  uint64_t Key;
  int64_t Row;
};
struct [[gnu::packed]] TRadixItem32 {
  uint64_t Key;
  uint32_t Row;
};
static_assert(sizeof(TRadixItem32) == 12);

// items[0, count) in row order (as the stable scatter leaves a bucket) ordered by key, equal keys
// kept in row order: insertion for a few items, else by key and then each run of equal keys by
// row.
template <class Item>
void SortByKeyKeepingRows(Item* items, int64_t count) {
  if (count <= 32) {
    for (int64_t i = 1; i < count; ++i) {
      const Item x = items[i];
      int64_t j = i;
      for (; j > 0 && x.Key < items[j - 1].Key; --j) items[j] = items[j - 1];
      items[j] = x;
    }
    return;
  }
  std::sort(items, items + count, [](const Item& x, const Item& y) { return x.Key < y.Key; });
  for (int64_t i = 0; i < count;) {
    int64_t j = i + 1;
    while (j < count && items[j].Key == items[i].Key) ++j;
    if (j - i > 1)
      std::sort(items + i, items + j, [](const Item& x, const Item& y) { return x.Row < y.Row; });
    i = j;
  }
}

// One bucket (in row order): a stable scatter into tmp by the highest bits of key - least key
// (about one part an item, 4 to 11 bits), each large part ordered the same way with the roles of
// the two buffers swapped, the rest by insertion as the result is copied back; a few items by
// SortByKeyKeepingRows.
constexpr int64_t kInsertionItems = 16;

template <class Item>
void SortBucket(Item* items, Item* tmp, int64_t count) {
  if (count <= kInsertionItems) {
    SortByKeyKeepingRows(items, count);
    return;
  }
  uint64_t low = ~uint64_t{0}, high = 0;
  for (int64_t i = 0; i < count; ++i) {
    low = std::min(low, items[i].Key);
    high = std::max(high, items[i].Key);
  }
  if (low == high) return;  // one key: the rows are in order already
  const int bits =
      std::clamp(static_cast<int>(std::bit_width(static_cast<uint64_t>(count))), 4, 11);
  const int shift = std::max(0, 63 - std::countl_zero(high - low) - (bits - 1));
  auto digit = [&](uint64_t key) { return static_cast<size_t>((key - low) >> shift); };
  const size_t parts = size_t{1} << bits;
  int64_t start[(size_t{1} << 11) + 1];
  std::fill(start, start + parts + 1, 0);
  for (int64_t i = 0; i < count; ++i) ++start[digit(items[i].Key) + 1];
  for (size_t d = 0; d < parts; ++d) start[d + 1] += start[d];
  {
    int64_t next[size_t{1} << 11];
    std::copy(start, start + parts, next);
    for (int64_t i = 0; i < count; ++i) tmp[next[digit(items[i].Key)]++] = items[i];
  }
  // The parts of more than kInsertionItems ordered on their own; then tmp copied back by one
  // insertion pass, which orders the smaller parts (no item passes the start of its part, whose
  // keys all lie below its own) and leaves equal keys in their order.
  for (size_t d = 0; d < parts; ++d)
    if (start[d + 1] - start[d] > kInsertionItems)
      SortBucket(tmp + start[d], items + start[d], start[d + 1] - start[d]);
  items[0] = tmp[0];
  for (int64_t i = 1; i < count; ++i) {
    const Item x = tmp[i];
    int64_t j = i;
    for (; j > 0 && x.Key < items[j - 1].Key; --j) items[j] = items[j - 1];
    items[j] = x;
  }
}

// The least and the greatest order key of the values sorted, when the caller found them while
// reading the values and found them neither in order nor in the opposite order.
struct TKeyBounds {
  uint64_t Low = 0, High = 0;
};

// The radix sort's buckets of count keys between low and high (as ordered): the highest bits of
// key - low, about one bucket for every 16 keys (8 to kBucketBitsMost bits).
struct TBucketDigits {
  uint64_t Low = 0, Span = 0;  // Span: high - low
  int Shift = 0;
  size_t Buckets = 1;

  static TBucketDigits Of(int64_t count, uint64_t low, uint64_t high) noexcept {
    const int bits = std::clamp(static_cast<int>(std::bit_width(static_cast<uint64_t>(count))) - 4,
                                8, kBucketBitsMost);
    TBucketDigits d{low, high - low};
    d.Shift = std::max(0, 63 - std::countl_zero(high - low) - (bits - 1));
    d.Buckets = static_cast<size_t>((high - low) >> d.Shift) + 1;
    return d;
  }
  size_t operator()(uint64_t key) const noexcept {
    return static_cast<size_t>((key - Low) >> Shift);
  }
};

// The buckets' histograms of keys counted as they were read (positions in chunks of ChunkRows,
// Counts[chunk * Buckets + bucket]), so that the radix sort takes them instead of a pass of its
// own.
struct TKeyHistograms {
  TBucketDigits Digits;
  int64_t ChunkRows = 0;
  std::vector<int64_t> Counts;
};

// The rows a radix sort is given: rowLimit bounds them (rows of 32 bits below 2^32); positions:
// index holds 0 .. count - 1, so that the passes take a row for its position unread; counted
// (positions only): the histograms of the keys flipped for the direction.
struct TRadixRows {
  int64_t RowLimit = std::numeric_limits<int64_t>::max();
  bool Positions = false;
  TKeyHistograms* Counted = nullptr;
};

template <class V>
void RadixSortIndexes(int64_t* index, int64_t count, const V& values, bool desc,
                      const TQZSortProgress* progress, const TKeyBounds* unordered = nullptr,
                      TRadixRows given = {}) {
  const int64_t workers = std::clamp<int64_t>(count / kRowsPerSortTask, 1, SortWorkers());
  TKeyHistograms* const counted =
      given.Positions && given.Counted && !given.Counted->Counts.empty() ? given.Counted : nullptr;
  const int64_t chunks = counted ? (count + counted->ChunkRows - 1) / counted->ChunkRows : workers;
  // The positions' chunks: those of the counts, else one a worker.
  auto chunkStart = [&](int64_t c) {
    return counted ? std::min(count, c * counted->ChunkRows) : ChunkStart(count, chunks, c);
  };
  const uint64_t flip = desc ? ~uint64_t{0} : 0;
  const bool positions = given.Positions;
  auto rowAt = [index, positions](int64_t i) { return positions ? i : index[i]; };
  // The keys are computed again in each pass rather than stored.
  auto keyAt = [&](int64_t i) { return OrderedKey(values[static_cast<size_t>(rowAt(i))]) ^ flip; };
  struct TChunkBits {
    uint64_t Low = ~uint64_t{0}, High = 0;
    bool Ordered = true, Reversed = true;
    int64_t FirstRun = 0;  // the first position of the chunk where a run of equal keys starts
  };
  uint64_t low = ~uint64_t{0}, high = 0;
  bool ordered = true, reversed = true;
  std::vector<TChunkBits> bits(static_cast<size_t>(chunks));
  if (counted) {
    low = counted->Digits.Low;
    high = low + counted->Digits.Span;
    ordered = reversed = false;
  } else if (unordered) {
    // The keys' bounds are known (flipped with the keys for a descending order): no first pass.
    low = desc ? ~unordered->High : unordered->Low;
    high = desc ? ~unordered->Low : unordered->High;
    ordered = reversed = false;
  } else {
    RunTasks(chunks, workers, [&](int64_t c) {
      TChunkBits cb;
      uint64_t previous = 0, before = ~uint64_t{0};
      const int64_t start = ChunkStart(count, chunks, c), end = ChunkStart(count, chunks, c + 1);
      cb.FirstRun = end;
      // The key before the chunk, when there is one: a run going on into the chunk.
      bool onRun = start > 0 && start < end;
      uint64_t runKey = onRun ? keyAt(start - 1) : 0;
      for (int64_t i = start; i < end; ++i) {
        const uint64_t key = keyAt(i);
        cb.Low = std::min(cb.Low, key);
        cb.High = std::max(cb.High, key);
        cb.Ordered = cb.Ordered && previous <= key;
        cb.Reversed = cb.Reversed && before >= key;
        previous = before = key;
        if (onRun && key != runKey) onRun = false;
        if (!onRun && cb.FirstRun == end) cb.FirstRun = i;
      }
      bits[static_cast<size_t>(c)] = cb;
    });
    for (int64_t c = 0; c < chunks; ++c) {
      const TChunkBits& cb = bits[static_cast<size_t>(c)];
      low = std::min(low, cb.Low);
      high = std::max(high, cb.High);
      ordered = ordered && cb.Ordered;
      reversed = reversed && cb.Reversed;
      const int64_t start = ChunkStart(count, chunks, c);
      if (c > 0 && start > 0 && start < count) {
        const uint64_t previous = keyAt(start - 1), key = keyAt(start);
        ordered = ordered && previous <= key;
        reversed = reversed && previous >= key;
      }
    }
  }
  // Already in order (a sorted column, or every key equal): the stable permutation is the one
  // given.
  if (ordered) {
    ReportEnd(progress);
    return;
  }
  // In the opposite order (a column sorted the other way): each run of equal keys reversed,
  // then the whole, which puts the runs in ascending order and each back in its given order. A
  // chunk reverses the runs that start in it, up to the next chunk's first run.
  if (reversed) {
    std::vector<int64_t> runsEnd(static_cast<size_t>(chunks) + 1, count);
    for (int64_t c = chunks - 1; c >= 0; --c) {
      const int64_t first = bits[static_cast<size_t>(c)].FirstRun;
      runsEnd[static_cast<size_t>(c)] =
          first < ChunkStart(count, chunks, c + 1) ? first : runsEnd[static_cast<size_t>(c) + 1];
    }
    RunTasks(chunks, workers, [&](int64_t c) {
      const int64_t first = bits[static_cast<size_t>(c)].FirstRun;
      if (first >= ChunkStart(count, chunks, c + 1)) return;  // inside a run of an earlier chunk
      const int64_t end = runsEnd[static_cast<size_t>(c) + 1];
      for (int64_t i = first; i < end;) {
        const uint64_t key = keyAt(i);
        int64_t j = i + 1;
        while (j < end && keyAt(j) == key) ++j;
        if (j - i > 1) std::reverse(index + i, index + j);
        i = j;
      }
    });
    const int64_t half = count / 2;
    RunTasks(chunks, workers, [&](int64_t c) {
      for (int64_t i = ChunkStart(half, chunks, c), end = ChunkStart(half, chunks, c + 1); i < end;
           ++i)
        std::swap(index[i], index[count - 1 - i]);
    });
    ReportEnd(progress);
    return;
  }
  if (progress && *progress && !(*progress)(25)) RaiseAbort();

  // Buckets by the highest bits of key - least key.
  const TBucketDigits digit = counted ? counted->Digits : TBucketDigits::Of(count, low, high);
  const size_t buckets = digit.Buckets;
  std::vector<int64_t> offsets;  // [chunk][bucket]
  if (counted) {
    offsets = std::move(counted->Counts);
  } else {
    offsets.assign(static_cast<size_t>(chunks) * buckets, 0);
    RunTasks(chunks, workers, [&](int64_t c) {
      int64_t* h = offsets.data() + static_cast<size_t>(c) * buckets;
      for (int64_t i = chunkStart(c), end = chunkStart(c + 1); i < end; ++i) ++h[digit(keyAt(i))];
    });
  }
  std::vector<int64_t> bucketStart(buckets + 1, 0);
  int64_t sum = 0;
  for (size_t d = 0; d < buckets; ++d) {
    bucketStart[d] = sum;
    for (int64_t c = 0; c < chunks; ++c) {
      int64_t& o = offsets[static_cast<size_t>(c) * buckets + d];
      const int64_t v = o;
      o = sum;
      sum += v;
    }
  }
  bucketStart[buckets] = sum;
  // Left uninitialised: its pages are first touched by the parallel scatter. Kept for the next
  // sort.
  auto scatterAndOrder = [&]<class Item>() {
    const TLargeBuffer<Item> b = NewLargeBuffer<Item>(static_cast<size_t>(count), kForRepeats);
    RunTasks(chunks, workers, [&](int64_t c) {
      int64_t* o = offsets.data() + static_cast<size_t>(c) * buckets;
      for (int64_t i = chunkStart(c), end = chunkStart(c + 1); i < end; ++i) {
        const uint64_t key = keyAt(i);
        Item& item = b[static_cast<size_t>(o[digit(key)]++)];
        item.Key = key;
        item.Row = static_cast<decltype(item.Row)>(rowAt(i));
      }
    });
    if (progress && *progress && !(*progress)(50)) RaiseAbort();

    // Buckets in groups of about equal item counts, one task a group.
    const int64_t groups = std::min<int64_t>(static_cast<int64_t>(buckets), workers * 8);
    std::vector<size_t> groupStart(static_cast<size_t>(groups) + 1, buckets);
    groupStart[0] = 0;
    for (size_t d = 0, g = 1; d < buckets && g < static_cast<size_t>(groups); ++d)
      while (g < static_cast<size_t>(groups) &&
             bucketStart[d + 1] >= static_cast<int64_t>(static_cast<__int128>(count) *
                                                        static_cast<int64_t>(g) / groups))
        groupStart[g++] = d + 1;
    // In two rounds of groups (the first half of the buckets, then the rest), with a step and
    // its cancel between them.
    auto sortGroups = [&](int64_t from, int64_t to) {
      RunTasks(to - from, workers, [&](int64_t t) {
        const int64_t g = from + t;
        const size_t first = groupStart[static_cast<size_t>(g)],
                     last = groupStart[static_cast<size_t>(g) + 1];
        int64_t largest = 0;
        for (size_t d = first; d < last; ++d)
          largest = std::max(largest, bucketStart[d + 1] - bucketStart[d]);
        const auto scratch = std::make_unique_for_overwrite<Item[]>(static_cast<size_t>(largest));
        for (size_t d = first; d < last; ++d) {
          const int64_t s = bucketStart[d], n = bucketStart[d + 1] - s;
          SortBucket(b.get() + s, scratch.get(), n);
          for (int64_t i = s; i < s + n; ++i) index[i] = b[static_cast<size_t>(i)].Row;
        }
      });
    };
    const int64_t firstRound = (groups + 1) / 2;
    sortGroups(0, firstRound);
    if (progress && *progress && !(*progress)(75)) RaiseAbort();
    sortGroups(firstRound, groups);
  };
  if (given.RowLimit <= (int64_t{1} << 32) &&
      !gSortWideRowsForTesting.load(std::memory_order_relaxed))
    scatterAndOrder.template operator()<TRadixItem32>();
  else
    scatterAndOrder.template operator()<TRadixItem>();
  ReportEnd(progress);
}

template <class V>
bool HasNaN(const V& values, const int64_t* index, int64_t count) {
  if constexpr (std::is_same_v<typename V::value_type, double>) {
    for (int64_t i = 0; i < count; ++i)
      if (std::isnan(values[static_cast<size_t>(index[i])])) return true;
  }
  return false;
}

// Percentages to steps of a process: the increase over the last one; false once the process
// is cancelled.
TQZSortProgress StepProgress(IQZProgressTrackerProcess* p) {
  if (!p) return {};
  auto last = std::make_shared<int32_t>(0);
  return [p, last](int32_t percent) {
    bool go = true;
    if (percent > *last) {
      go = p->Step(percent - *last);
      *last = percent;
    }
    return go && !ProcessCancelled(p);
  };
}

// The order's array, kept warm once released as the keys' and the scatter's scratch are (a
// table is sorted again and again: its view's sorting, a workflow run again).
Ref<TQZBaseIntCachedArray> NewRows(int64_t n) {
  Ref<TQZBaseIntCachedArray> a;
  NewBaseIntArray(a);
  a->SetCapacityForRepeats(n);
  a->set_Count(n);
  return a;
}

// ---------------------------------------------------------------------------------------
// Keyed road: key tuples.

struct TKeyValue {
  bool Null = true;
  int64_t Int = 0;  // Boolean 0/1, Integer
  double Real = 0;  // DateTime, Float
  std::string Text;
  Variant Var;
};

class TKeyReader {
 public:
  TKeyReader(IQZDataSource* source, std::span<const TQZSortKey> keys,
             const TQZLocaleSettings* settings)
      : fSource(source), fKeys(keys) {
    for (const TQZSortKey& k : keys) {
      TQZTypedVariableManagerClass m = nullptr;
      switch (k.DataType) {
        case dtString:
          m = k.CaseSensitive ? StringVariableManager() : CaseInsensitiveStringVariableManager();
          break;
        case dtVariant:
          m = k.CaseSensitive ? VariantVariableManager() : CaseInsensitiveVariantVariableManager();
          break;
        default:
          m = VariableManagerClass(k.DataType);
          break;
      }
      fManagers.push_back(m);
    }
    fCollation.LocaleId = CollationId(settings);
  }

  void Read(int64_t row, std::vector<TKeyValue>& tuple) {
    tuple.resize(fKeys.size());
    for (size_t i = 0; i < fKeys.size(); ++i) {
      TKeyValue& v = tuple[i];
      const int32_t c = fKeys[i].Column;
      switch (fKeys[i].DataType) {
        case dtNone:
          v.Null = true;
          break;
        case dtBoolean: {
          bool b = false;
          v.Null = !fSource->GetValueAsBoolean(row, c, b);
          v.Int = b ? 1 : 0;
          break;
        }
        case dtDateTime:
          v.Null = !fSource->GetValueAsDateTime(row, c, v.Real);
          break;
        case dtFloat:
          v.Null = !fSource->GetValueAsFloat(row, c, v.Real);
          break;
        case dtInteger:
          v.Null = !fSource->GetValueAsInteger(row, c, v.Int);
          break;
        case dtString:
          v.Null = !fSource->GetValueAsString(row, c, v.Text);
          break;
        default:
          v.Var = fSource->AsVariant(row, c);
          v.Null = v.Var.IsNull() || v.Var.IsEmpty();
          break;
      }
    }
  }

  int Compare(const std::vector<TKeyValue>& a, const std::vector<TKeyValue>& b) const {
    for (size_t i = 0; i < fKeys.size(); ++i) {
      const TKeyValue& x = a[i];
      const TKeyValue& y = b[i];
      int r = 0;
      if (x.Null || y.Null) {
        r = x.Null == y.Null ? 0 : (x.Null ? -1 : 1);
      } else {
        switch (fKeys[i].DataType) {
          case dtBoolean:
          case dtInteger:
            r = x.Int < y.Int ? -1 : (x.Int > y.Int ? 1 : 0);
            break;
          case dtDateTime:
          case dtFloat:
            r = fManagers[i]->CompareValues(&x.Real, &y.Real, &fCollation);
            break;
          case dtString:
            r = fManagers[i]->CompareValues(&x.Text, &y.Text, &fCollation);
            break;
          case dtVariant:
            r = fManagers[i]->CompareValues(&x.Var, &y.Var, &fCollation);
            break;
          default:
            break;
        }
      }
      if (r != 0) return fKeys[i].Direction == sdDesc ? -r : r;
    }
    return 0;
  }

 private:
  IQZDataSource* fSource;
  std::span<const TQZSortKey> fKeys;
  std::vector<TQZTypedVariableManagerClass> fManagers;
  TQZLocaleSettings fCollation;  // the collation locale only (none for the invariant settings)
};

// ---------------------------------------------------------------------------------------
// Typed road.

// Rows read in chunks of chunkRows (kChunkRows unless given) on the process pool, four chunks a
// worker in a round: read(c, start, end) for each chunk c, then afterRound(first row, end row) of
// the round, which stops the rounds by answering false. Answers whether every round ran.
constexpr int64_t kChunkRows = int64_t{1} << 16;  // a multiple of the caching step

template <class Read, class AfterRound>
bool ReadInChunkRounds(int64_t n, Read&& read, AfterRound&& afterRound,
                       int64_t chunkRows = kChunkRows) {
  const int64_t workers = SortWorkers();
  const int64_t chunks = (n + chunkRows - 1) / chunkRows;
  const int64_t perRound = workers * 4;
  for (int64_t first = 0; first < chunks; first += perRound) {
    const int64_t tasks = std::min(perRound, chunks - first);
    RunTasks(tasks, workers, [&](int64_t t) {
      const int64_t c = first + t;
      const int64_t start = c * chunkRows;
      read(c, start, std::min(n, start + chunkRows));
    });
    if (!afterRound(first * chunkRows, std::min(n, (first + tasks) * chunkRows))) return false;
  }
  return true;
}

// The numbers of a large column read by batches on the process pool, in rounds of chunks with
// the caching steps (and their cancel) between rounds; the index as the row-by-row read leaves
// it: present rows ascending from the front, null rows descending from the back.
template <class T>
void SortNumbersParallel(IQZDataSource* source, const TQZSortKey& key, int64_t n, int64_t* index,
                         IQZProgressTrackerProcess* caching, bool& stopped, TNumbers<T>& values,
                         int64_t& valueCount) {
  values.resize(static_cast<size_t>(n));
  TNumbers<uint8_t> nulls(static_cast<size_t>(n));
  const int64_t workers = SortWorkers();
  const int64_t chunks = (n + kChunkRows - 1) / kChunkRows;
  std::vector<int64_t> nullCounts(static_cast<size_t>(chunks));
  const bool read = ReadInChunkRounds(
      n,
      [&](int64_t c, int64_t start, int64_t end) {
        Ref<IQZValuesReader> reader;
        source->GetColumnReader(key.Column, reader);
        const auto size = static_cast<size_t>(end - start);
        TQZNullsBatch ns(nulls.data() + start, size);
        if constexpr (std::is_same_v<T, int64_t>)
          nullCounts[static_cast<size_t>(c)] =
              ReadIntegerBatch(*reader, start, TQZIntegerBatch(values.data() + start, size), ns);
        else
          nullCounts[static_cast<size_t>(c)] =
              ReadFloatBatch(*reader, start, TQZFloatBatch(values.data() + start, size), ns);
      },
      [&](int64_t from, int64_t to) {
        const int64_t steps = to / kCachingStep - from / kCachingStep;
        return !caching || steps <= 0 || caching->Step(steps * kCachingStep);
      });
  if (!read) {
    stopped = true;
    return;
  }
  std::vector<int64_t> frontStart(static_cast<size_t>(chunks)),
      nullStart(static_cast<size_t>(chunks));
  int64_t front = 0, back = 0;
  for (int64_t c = 0; c < chunks; ++c) {
    frontStart[static_cast<size_t>(c)] = front;
    nullStart[static_cast<size_t>(c)] = back;
    const int64_t rows = std::min(n, (c + 1) * kChunkRows) - c * kChunkRows;
    back += nullCounts[static_cast<size_t>(c)];
    front += rows - nullCounts[static_cast<size_t>(c)];
  }
  RunTasks(chunks, workers, [&](int64_t c) {
    int64_t f = frontStart[static_cast<size_t>(c)];
    int64_t b = n - 1 - nullStart[static_cast<size_t>(c)];
    for (int64_t r = c * kChunkRows, end = std::min(n, r + kChunkRows); r < end; ++r)
      if (nulls[static_cast<size_t>(r)])
        index[b--] = r;
      else
        index[f++] = r;
  });
  valueCount = front;
}

template <class T>
void SortNumbers(IQZDataSource* source, const TQZSortKey& key, int64_t n, int64_t* index,
                 IQZProgressTrackerProcess* caching, bool& stopped, TNumbers<T>& values,
                 int64_t& valueCount) {
  if (n >= kParallelMinCount && SortWorkers() > 1) {
    SortNumbersParallel(source, key, n, index, caching, stopped, values, valueCount);
    return;
  }
  values.resize(static_cast<size_t>(n));
  int64_t front = 0, back = n;
  for (int64_t r = 0; r < n; ++r) {
    T v{};
    bool present;
    if constexpr (std::is_same_v<T, int64_t>)
      present = source->GetValueAsInteger(r, key.Column, v);
    else
      present = source->GetValueAsFloat(r, key.Column, v);
    if (present) {
      index[front++] = r;
      values[static_cast<size_t>(r)] = v;
    } else {
      index[--back] = r;
    }
    if ((r + 1) % kCachingStep == 0 && caching && !caching->Step(kCachingStep)) {
      stopped = true;
      return;
    }
  }
  valueCount = front;
}

// ---------------------------------------------------------------------------------------
// Keyed road over number keys.
//
// Keys of Boolean, DateTime, Float and Integer columns (and untyped ones, which read null) compare
// as their key tuples do through 64-bit order keys: a null apart (before every value), a NaN below
// every number, -0 equal to +0. That comparison is a total preorder, so the stable order it gives
// is one permutation whatever algorithm finds it: the keys are read once (in batches on the pool
// for a large table) rather than through the row slots, the first key is ordered by the radix
// sorts of the typed road, and each run of rows equal on it by the keys after it.

bool IsNumberKey(TQZDataType type) noexcept {
  return type == dtNone || type == dtBoolean || type == dtDateTime || type == dtFloat ||
         type == dtInteger;
}

// The order of a key's present values in row order, found while they are read: whether they
// never fall (Ordered) or never rise (Reversed); both for a key with one value or none.
struct TKeyOrder {
  bool Any = false;
  uint64_t First = 0, Last = 0;
  bool Ordered = true, Reversed = true;
  TKeyBounds Bounds{~uint64_t{0}, 0};

  void Add(uint64_t key) noexcept {
    Bounds.Low = std::min(Bounds.Low, key);
    Bounds.High = std::max(Bounds.High, key);
    if (Any) {
      Ordered = Ordered && Last <= key;
      Reversed = Reversed && Last >= key;
    } else {
      First = key;
      Any = true;
    }
    Last = key;
  }
  // keys[0, n) in row order, those whose nulls flag is set left out (nullCount of them).
  void AddAll(const uint64_t* keys, const uint8_t* nulls, size_t n, int64_t nullCount) noexcept {
    if (n == 0) return;
    if (nullCount > 0) {
      for (size_t i = 0; i < n; ++i)
        if (!nulls[i]) Add(keys[i]);
      return;
    }
    AddOrderedKeys(n, [keys](size_t i) { return keys[i]; });
  }
  // The n keys key(0), ..., key(n - 1) (n > 0) in row order, each asked for once and in order.
  template <class Key>
  void AddOrderedKeys(size_t n, Key&& key) noexcept {
    bool up = true, down = true;
    uint64_t previous = key(0);
    uint64_t low = previous, high = previous;
    TKeyOrder part;
    part.First = previous;
    for (size_t i = 1; i < n; ++i) {
      const uint64_t k = key(i);
      up &= previous <= k;
      down &= previous >= k;
      low = std::min(low, k);
      high = std::max(high, k);
      previous = k;
    }
    part.Any = true;
    part.Bounds = {low, high};
    part.Last = previous;
    part.Ordered = up;
    part.Reversed = down;
    Append(part);
  }
  // The order of this part followed by next.
  void Append(const TKeyOrder& next) noexcept {
    if (!next.Any) return;
    if (!Any) {
      *this = next;
      return;
    }
    Bounds.Low = std::min(Bounds.Low, next.Bounds.Low);
    Bounds.High = std::max(Bounds.High, next.Bounds.High);
    Ordered = Ordered && next.Ordered && Last <= next.First;
    Reversed = Reversed && next.Reversed && Last >= next.First;
    Last = next.Last;
  }
};

struct TNumberKeys {
  TLargeBuffer<uint64_t> Keys;  // by row; 0 for a null row
  TLargeBuffer<uint8_t> Nulls;  // by row: 1 null
  int64_t NullCount = 0;
  bool Desc = false;
  // Known only for keys read by batches; unknown keys are neither ordered nor reversed.
  TKeyOrder Order{.Ordered = false, .Reversed = false};
};

inline uint64_t RealKey(double v) noexcept {
  const uint64_t key = OrderedKey(v);
  return std::isnan(v) ? 0 : key;
}

void CheckAbort(IQZProgressTrackerProcess* progress) {
  if (ProcessCancelled(progress)) RaiseAbort();
}

// The end of an order of count rows placed without the merge sort's upper levels: a cancel
// asked before aborts as at those levels (there are some from 4 rows on), and the 100 at the
// end is reported with its answer ignored, as at the merge sort's whole range.
void EndOfOrder(IQZProgressTrackerProcess* progress, int64_t count, const TQZSortProgress* step) {
  if (count >= 4) CheckAbort(progress);
  ReportEnd(step);
}

// The rows of a chunk of number keys read by batches: kChunkRows, or for a table of fewer than
// four times kChunkRows rows a worker a quarter of each worker's share (a multiple of 4,096 rows,
// at least the rows of a radix sort's task): a table of 10^5 rows is read by four workers, as
// many as its radix sort takes, instead of two, and one of 10^6 in two chunks a worker, which the
// workers take as they come free, so that a worker the machine runs late holds up the read by
// half its share. (More workers for fewer rows wait longer for their wake-ups on a busy machine
// than they save.)
constexpr int64_t kMinKeyChunkRows = kRowsPerSortTask;

int64_t KeyChunkRows(int64_t n) {
  const int64_t parts = 4 * SortWorkers();
  const int64_t share = (n + parts - 1) / parts;
  return std::clamp<int64_t>((share + 4095) & ~int64_t{4095}, kMinKeyChunkRows, kChunkRows);
}

// identity (when given): each chunk read without a null writes its rows there in row order, so
// that for a key without nulls identity[0, n) ends as 0 .. n - 1 without a pass of its own.
// counts (when given, for a Float or Integer key whose bounds the digits take in): each chunk's
// keys (flipped for a descending order) counted by bucket as they are read; counts is emptied
// when a key falls outside the digits' bounds or a chunk holds a null.
void ReadNumberKeys(IQZDataSource* source, const TQZSortKey& key, int64_t n, TNumberKeys& out,
                    IQZProgressTrackerProcess* progress, int64_t* identity = nullptr,
                    TKeyHistograms* counts = nullptr) {
  out.Desc = key.Direction == sdDesc;
  out.Keys = NewLargeBuffer<uint64_t>(static_cast<size_t>(n), kForRepeats);
  out.Nulls = NewLargeBuffer<uint8_t>(static_cast<size_t>(n), kForRepeats);
  // Float and Integer columns by batch reads (in chunks on the pool for a large table).
  if (key.DataType == dtFloat || key.DataType == dtInteger) {
    const int64_t chunkRows = KeyChunkRows(n);
    const int64_t chunks = (n + chunkRows - 1) / chunkRows;
    std::vector<int64_t> nullCounts(static_cast<size_t>(chunks));
    std::vector<TKeyOrder> orders(static_cast<size_t>(chunks));
    const uint64_t flip = out.Desc ? ~uint64_t{0} : 0;
    std::vector<uint8_t> uncounted(static_cast<size_t>(chunks), 0);
    if (counts) {
      counts->ChunkRows = chunkRows;
      counts->Counts.assign(static_cast<size_t>(chunks) * counts->Digits.Buckets, 0);
    }
    // The keys [0, size) of chunk c counted (none of them null).
    auto count = [&](int64_t c, const uint64_t* keys, size_t size) {
      if (!counts || uncounted[static_cast<size_t>(c)]) return;
      const TBucketDigits d = counts->Digits;
      int64_t* h = counts->Counts.data() + static_cast<size_t>(c) * d.Buckets;
      for (size_t i = 0; i < size; ++i) {
        const uint64_t k = keys[i] ^ flip;
        if (k - d.Low > d.Span) {
          uncounted[static_cast<size_t>(c)] = 1;
          return;
        }
        ++h[d(k)];
      }
    };
    ReadInChunkRounds(
        n,
        [&](int64_t c, int64_t start, int64_t end) {
          const auto size = static_cast<size_t>(end - start);
          Ref<IQZValuesReader> reader;
          source->GetColumnReader(key.Column, reader);
          uint64_t* keys = out.Keys.get() + start;
          const uint8_t* nulls = out.Nulls.get() + start;
          TQZNullsBatch ns(out.Nulls.get() + start, size);
          TKeyOrder order;
          // The values are read into the chunk's keys, each then replaced by its order key.
          if (key.DataType == dtInteger) {
            auto* values = reinterpret_cast<int64_t*>(keys);  // the signed form of the keys
            nullCounts[static_cast<size_t>(c)] =
                ReadIntegerBatch(*reader, start, TQZIntegerBatch(values, size), ns);
            for (size_t i = 0; i < size; ++i) keys[i] = nulls[i] ? 0 : OrderedKey(values[i]);
            order.AddAll(keys, nulls, size, nullCounts[static_cast<size_t>(c)]);
            if (nullCounts[static_cast<size_t>(c)] == 0) count(c, keys, size);
          } else {
            // Read in batches that stay in the core's first cache, each into the keys' storage
            // (a double has a key's size), its values then replaced by their order keys; a
            // batch without a null has its order found in the same pass.
            static_assert(sizeof(double) == sizeof(uint64_t));
            constexpr size_t kBatch = 4096;
            int64_t nullCount = 0;
            for (size_t from = 0; from < size; from += kBatch) {
              const size_t part = std::min(kBatch, size - from);
              uint64_t* partKeys = keys + from;
              TQZNullsBatch partNulls(out.Nulls.get() + start + static_cast<int64_t>(from), part);
              const int64_t partNullCount = ReadFloatBatch(
                  *reader, start + static_cast<int64_t>(from),
                  TQZFloatBatch(reinterpret_cast<double*>(partKeys), part), partNulls);
              nullCount += partNullCount;
              auto keyOf = [partKeys](size_t i) {
                double v;
                std::memcpy(&v, partKeys + i, sizeof v);
                return RealKey(v);
              };
              if (partNullCount > 0) {
                for (size_t i = 0; i < part; ++i) partKeys[i] = nulls[from + i] ? 0 : keyOf(i);
                order.AddAll(partKeys, nulls + from, part, partNullCount);
              } else {
                order.AddOrderedKeys(part, [&](size_t i) { return partKeys[i] = keyOf(i); });
                count(c, partKeys, part);
              }
            }
            nullCounts[static_cast<size_t>(c)] = nullCount;
          }
          orders[static_cast<size_t>(c)] = order;
          if (identity && nullCounts[static_cast<size_t>(c)] == 0)
            for (int64_t r = start; r < end; ++r) identity[r] = r;
        },
        [&](int64_t, int64_t) {
          CheckAbort(progress);
          return true;
        },
        chunkRows);
    for (int64_t c : nullCounts) out.NullCount += c;
    if (counts &&
        (out.NullCount > 0 || std::find(uncounted.begin(), uncounted.end(), 1) != uncounted.end()))
      counts->Counts.clear();
    out.Order = {};
    for (const TKeyOrder& o : orders) out.Order.Append(o);
    return;
  }
  for (int64_t r = 0; r < n; ++r) {
    if (identity) identity[r] = r;
    bool present = false;
    uint64_t k = 0;
    switch (key.DataType) {
      case dtBoolean: {
        bool b = false;
        present = source->GetValueAsBoolean(r, key.Column, b);
        k = OrderedKey(int64_t{b ? 1 : 0});
        break;
      }
      case dtInteger: {
        int64_t v = 0;
        present = source->GetValueAsInteger(r, key.Column, v);
        k = OrderedKey(v);
        break;
      }
      case dtFloat: {
        double v = 0;
        present = source->GetValueAsFloat(r, key.Column, v);
        k = RealKey(v);
        break;
      }
      case dtDateTime: {
        double v = 0;
        present = source->GetValueAsDateTime(r, key.Column, v);
        k = RealKey(v);
        break;
      }
      default:
        break;
    }
    out.Keys[static_cast<size_t>(r)] = present ? k : 0;
    out.Nulls[static_cast<size_t>(r)] = present ? 0 : 1;
    out.NullCount += present ? 0 : 1;
    if ((r + 1) % kChunkRows == 0) CheckAbort(progress);
  }
}

// The comparison of two rows by keys[from, end), as the key tuples compare them.
int CompareNumberKeys(const std::vector<TNumberKeys>& keys, size_t from, int64_t a, int64_t b) {
  for (size_t i = from; i < keys.size(); ++i) {
    const TNumberKeys& k = keys[i];
    const bool na = k.Nulls[static_cast<size_t>(a)] != 0, nb = k.Nulls[static_cast<size_t>(b)] != 0;
    int r;
    if (na || nb) {
      r = na == nb ? 0 : (na ? -1 : 1);
    } else {
      const uint64_t x = k.Keys[static_cast<size_t>(a)], y = k.Keys[static_cast<size_t>(b)];
      r = x < y ? -1 : (x > y ? 1 : 0);
    }
    if (r != 0) return k.Desc ? -r : r;
  }
  return 0;
}

// index[0, n): the rows where keys holds a value in row order and its null rows in row order,
// the null rows first when nullsFirst, else last (in parallel parts for a large table, where the
// index's pages are first touched).
void PartitionNullRows(const TNumberKeys& keys, int64_t n, int64_t* index, bool nullsFirst) {
  const int64_t parts = n >= kParallelMinCount ? SortWorkers() : 1;
  std::vector<int64_t> nulls(static_cast<size_t>(parts), 0);
  if (keys.NullCount > 0)
    RunTasks(parts, parts, [&](int64_t p) {
      int64_t c = 0;
      for (int64_t r = ChunkStart(n, parts, p), end = ChunkStart(n, parts, p + 1); r < end; ++r)
        c += keys.Nulls[static_cast<size_t>(r)];
      nulls[static_cast<size_t>(p)] = c;
    });
  const int64_t presentFrom = nullsFirst ? keys.NullCount : 0;
  const int64_t nullsFrom = nullsFirst ? 0 : n - keys.NullCount;
  RunTasks(parts, parts, [&](int64_t p) {
    const int64_t start = ChunkStart(n, parts, p), end = ChunkStart(n, parts, p + 1);
    if (keys.NullCount == 0) {
      for (int64_t r = start; r < end; ++r) index[r] = r;
      return;
    }
    int64_t before = 0;
    for (int64_t q = 0; q < p; ++q) before += nulls[static_cast<size_t>(q)];
    int64_t f = presentFrom + start - before, b = nullsFrom + before;
    for (int64_t r = start; r < end; ++r) index[keys.Nulls[static_cast<size_t>(r)] ? b++ : f++] = r;
  });
}

// index[0, n): the rows of keys that has no null and whose values come in the opposite of the
// order wanted, in that order with each run of equal keys in row order: the run of rows [s, e)
// lands at n - e. A part writes the runs that start in it (one going on past its end included).
void PlaceReversedRuns(const TNumberKeys& keys, int64_t n, int64_t* index) {
  const int64_t parts = n >= kParallelMinCount ? SortWorkers() : 1;
  const uint64_t* k = keys.Keys.get();
  RunTasks(parts, parts, [&](int64_t p) {
    const int64_t start = ChunkStart(n, parts, p), end = ChunkStart(n, parts, p + 1);
    int64_t s = start;
    while (s > 0 && s < end && k[s] == k[s - 1]) ++s;  // inside a run of an earlier part
    while (s < end) {
      int64_t e = s + 1;
      while (e < n && k[e] == k[s]) ++e;
      for (int64_t r = s, at = n - e; r < e; ++r, ++at) index[at] = r;
      s = e;
    }
  });
}

// index[0, n) = 0 .. n - 1 (in parallel parts for a large table).
void FillRowOrder(int64_t* index, int64_t n) {
  const int64_t parts = n >= kParallelMinCount ? SortWorkers() : 1;
  RunTasks(parts, parts, [&](int64_t p) {
    for (int64_t r = ChunkStart(n, parts, p), end = ChunkStart(n, parts, p + 1); r < end; ++r)
      index[r] = r;
  });
}

// What the row store knows of a number key's column (TQZCachedRows::ReaderValueBounds), when it
// knows it of the table's rows: nothing for a source that is no row store or for rows it does
// not follow.
bool KnownKeyBounds(IQZDataSource* source, const TQZSortKey& key, int64_t n,
                    TQZColumnValueBounds& bounds) {
  if (key.DataType != dtFloat && key.DataType != dtInteger && key.DataType != dtDateTime)
    return false;
  Ref<IQZValuesReader> reader;
  source->GetColumnReader(key.Column, reader);
  return reader && TQZCachedRows::ReaderValueBounds(reader.get(), bounds) && bounds.Rows == n &&
         bounds.DataType == key.DataType;
}

// Every row holds the same key: every one null, every one NaN, or one value and neither.
bool OneKeyInEveryRow(const TQZColumnValueBounds& b) noexcept {
  if (b.Nulls == b.Rows || b.NaNs == b.Rows) return true;
  if (b.Nulls > 0 || b.NaNs > 0) return false;
  return b.DataType == dtInteger ? b.MinInteger == b.MaxInteger : b.MinReal == b.MaxReal;
}

// The rows hold the key in the order wanted without a null or a NaN: the stable order is the row
// order.
bool KeyInOrder(const TQZColumnValueBounds& b, const TQZSortKey& key) noexcept {
  return b.Nulls == 0 && b.NaNs == 0 && (key.Direction == sdDesc ? b.Falling : b.Rising);
}

// The rows hold the key without a null or a NaN in the opposite of the order wanted: the stable
// order is each run of equal keys in row order, the runs from the last to the first.
bool KeyAgainstOrder(const TQZColumnValueBounds& b, const TQZSortKey& key) noexcept {
  return b.Nulls == 0 && b.NaNs == 0 && (key.Direction == sdDesc ? b.Rising : b.Falling);
}

// The order keys of a Float or Integer column without nulls, read by batches from a row on in
// row order (a batch up to the end row given, past it a few rows at a time).
class TColumnKeyCursor {
 public:
  TColumnKeyCursor(IQZDataSource* source, const TQZSortKey& key, int64_t n, int64_t end)
      : fReal(key.DataType == dtFloat), fRows(n), fEnd(end) {
    source->GetColumnReader(key.Column, fReader);
  }

  uint64_t At(int64_t row) {
    if (row < fFrom || row >= fFrom + fCount) Fill(row);
    return fKeys[static_cast<size_t>(row - fFrom)];
  }
  // The keys of row (below the rows) and of the rows after it up to the end of its batch.
  std::span<const uint64_t> From(int64_t row) {
    if (row < fFrom || row >= fFrom + fCount) Fill(row);
    return std::span<const uint64_t>(fKeys.data(), static_cast<size_t>(fCount))
        .subspan(static_cast<size_t>(row - fFrom));
  }

 private:
  static constexpr int64_t kBatch = 4096, kPastEnd = 256;

  void Fill(int64_t row) {
    fFrom = row;
    fCount = std::min(row < fEnd ? fEnd - row : kPastEnd, std::min(kBatch, fRows - row));
    const auto size = static_cast<size_t>(fCount);
    const TQZNullsBatch nulls(fNulls.data(), size);
    static_assert(sizeof(double) == sizeof(uint64_t) && sizeof(int64_t) == sizeof(uint64_t));
    if (fReal) {
      ReadFloatBatch(*fReader, row, TQZFloatBatch(reinterpret_cast<double*>(fKeys.data()), size),
                     nulls);
      for (size_t i = 0; i < size; ++i) {
        double v;
        std::memcpy(&v, &fKeys[i], sizeof v);
        fKeys[i] = RealKey(v);
      }
    } else {
      ReadIntegerBatch(*fReader, row,
                       TQZIntegerBatch(reinterpret_cast<int64_t*>(fKeys.data()), size), nulls);
      for (size_t i = 0; i < size; ++i) fKeys[i] = OrderedKey(static_cast<int64_t>(fKeys[i]));
    }
  }

  Ref<IQZValuesReader> fReader;
  bool fReal;
  int64_t fRows, fEnd;
  int64_t fFrom = 0, fCount = 0;
  std::array<uint64_t, kBatch> fKeys;
  std::array<uint8_t, kBatch> fNulls;
};

// index[0, n): the rows of a Float or Integer key the row store knows to hold no null and no NaN
// in the opposite of the order wanted, as PlaceReversedRuns places them, straight from the column
// (no keys held): a chunk of rows places the runs that start in it, reading on past its end for
// the last; a cancel is looked for between the rounds of chunks. A chunk puts each of its rows
// where it would go alone (row r at n - 1 - r), in one pass over the keys, and turns each run of
// equal keys around as it ends (that placing leaves a run's rows reversed): the positions a run
// turns are those of its own rows, all written by the chunk that places it.
void PlaceReversedColumn(IQZDataSource* source, const TQZSortKey& key, int64_t n, int64_t* index,
                         IQZProgressTrackerProcess* progress) {
  ReadInChunkRounds(
      n,
      [&](int64_t, int64_t start, int64_t end) {
        auto keys = std::make_unique<TColumnKeyCursor>(source, key, n, end);
        int64_t s = start;
        if (s > 0) {
          // Inside a run of an earlier chunk.
          const uint64_t before = keys->At(s - 1);
          while (s < end && keys->At(s) == before) ++s;
        }
        if (s >= end) return;
        // The run [runStart, row) of runKey, turned around once a row holds another key.
        int64_t runStart = s;
        uint64_t runKey = keys->At(s);
        for (int64_t row = s; row < n;) {
          for (const uint64_t k : keys->From(row)) {
            if (k != runKey) {
              if (row - runStart > 1) std::reverse(index + (n - row), index + (n - runStart));
              if (row >= end) return;  // the next run is the next chunk's
              runStart = row;
              runKey = k;
            }
            index[n - 1 - row] = row;
            ++row;
          }
        }
        if (n - runStart > 1) std::reverse(index, index + (n - runStart));
      },
      [&](int64_t, int64_t) {
        CheckAbort(progress);
        return true;
      },
      KeyChunkRows(n));
}

// index[0, n) = 0 .. n - 1 put in the keys' stable order.
void SortByNumberKeys(IQZDataSource* source, std::span<const TQZSortKey> keys, int64_t* index,
                      int64_t n, IQZProgressTrackerProcess* progress, const TQZSortProgress& step) {
  // The keys that order rows: not those of an untyped column (always null) nor those whose
  // column the row store knows to hold one key in every row. When one is left and the row store
  // knows its rows to come in its order already, the order is the rows' own, and no key is read;
  // when it knows them to come in the opposite order, its runs are placed as they are read.
  std::vector<const TQZSortKey*> deciding;
  bool inOrderKnown = false, againstKnown = false;
  TQZColumnValueBounds firstBounds;
  bool firstKnown = false;
  for (const TQZSortKey& key : keys) {
    if (key.DataType == dtNone) continue;
    TQZColumnValueBounds bounds;
    const bool known = KnownKeyBounds(source, key, n, bounds);
    if (known && OneKeyInEveryRow(bounds)) continue;
    inOrderKnown = deciding.empty() && known && KeyInOrder(bounds, key);
    againstKnown = deciding.empty() && known && KeyAgainstOrder(bounds, key) &&
                   (key.DataType == dtFloat || key.DataType == dtInteger);
    if (deciding.empty()) {
      firstBounds = bounds;
      firstKnown = known;
    }
    deciding.push_back(&key);
  }
  if (deciding.empty() || (deciding.size() == 1 && inOrderKnown)) {
    FillRowOrder(index, n);
    EndOfOrder(progress, n, &step);
    return;
  }
  if (deciding.size() == 1 && againstKnown) {
    PlaceReversedColumn(source, *deciding.front(), n, index, progress);
    EndOfOrder(progress, n, &step);
    return;
  }
  // A first Float or Integer key the row store knows to hold neither a null nor a NaN has its
  // buckets counted as it is read, within the bounds the store knows.
  TKeyHistograms counts;
  const TQZSortKey& lead = *deciding.front();
  const bool counting = firstKnown && firstBounds.Nulls == 0 && firstBounds.NaNs == 0 &&
                        n >= kRadixMinCount &&
                        (lead.DataType == dtFloat || lead.DataType == dtInteger);
  if (counting) {
    const bool real = lead.DataType == dtFloat;
    const uint64_t least =
                       real ? OrderedKey(firstBounds.MinReal) : OrderedKey(firstBounds.MinInteger),
                   most =
                       real ? OrderedKey(firstBounds.MaxReal) : OrderedKey(firstBounds.MaxInteger);
    counts.Digits = lead.Direction == sdDesc ? TBucketDigits::Of(n, ~most, ~least)
                                             : TBucketDigits::Of(n, least, most);
  }
  std::vector<TNumberKeys> packed(deciding.size());
  for (size_t k = 0; k < deciding.size(); ++k)
    // The first key's read writes the index's rows where it meets no null.
    ReadNumberKeys(source, *deciding[k], n, packed[k], progress, k == 0 ? index : nullptr,
                   k == 0 && counting ? &counts : nullptr);
  // The first key: its present rows (in row order) ordered by the radix sorts, its null rows in
  // row order before them (ascending) or after them (descending).
  // Present values read already in the key's order (or in the opposite order, without nulls)
  // take the order they give without a sort.
  const TNumberKeys& first = packed.front();
  const int64_t m = n - first.NullCount;
  const bool inOrder = first.Desc ? first.Order.Reversed : first.Order.Ordered;
  const bool against = first.Desc ? first.Order.Ordered : first.Order.Reversed;
  const TQZSortProgress* firstStep = packed.size() == 1 ? &step : nullptr;
  if (against && !inOrder && first.NullCount == 0) {
    PlaceReversedRuns(first, n, index);
    EndOfOrder(progress, n, firstStep);
  } else {
    // Without nulls the read left the index in row order.
    if (first.NullCount > 0) PartitionNullRows(first, n, index, !first.Desc);
    int64_t* present = first.Desc ? index : index + first.NullCount;
    if (inOrder) {
      EndOfOrder(progress, m, firstStep);
    } else if (m >= kRadixMinCount) {
      // Keys read by batches, neither in order nor against it (a reversed key with nulls keeps
      // the radix sort's own finding): their bounds are known.
      // Without nulls the rows are the positions.
      const bool known = first.Order.Any && !against;
      RadixSortIndexes(present, m, first.Keys, first.Desc, firstStep,
                       known ? &first.Order.Bounds : nullptr,
                       {.RowLimit = n, .Positions = first.NullCount == 0, .Counted = &counts});
    } else {
      auto cmp = [&](int64_t a, int64_t b) { return CompareNumberKeys(packed, 0, a, b); };
      MergeSort(present, m, cmp, firstStep);
    }
  }
  if (packed.size() == 1) return;
  if (step && !step(50)) RaiseAbort();

  // Runs of rows equal on the first key, each ordered by the rest (a cancel looked for at the
  // upper levels of each run's merges).
  const TQZSortProgress cancelOnly = [progress](int32_t) { return !ProcessCancelled(progress); };
  auto rest = [&](int64_t a, int64_t b) { return CompareNumberKeys(packed, 1, a, b); };
  auto sameFirst = [&](int64_t a, int64_t b) {
    const auto x = static_cast<size_t>(a), y = static_cast<size_t>(b);
    return first.Nulls[x] == first.Nulls[y] && first.Keys[x] == first.Keys[y];
  };
  for (int64_t s = 0, checked = 0; s < n;) {
    int64_t e = s + 1;
    while (e < n && sameFirst(index[s], index[e])) ++e;
    if (e - s > 1) MergeSort(index + s, e - s, rest, progress ? &cancelOnly : nullptr);
    s = e;
    if (s - checked >= kChunkRows) {
      CheckAbort(progress);
      checked = s;
    }
  }
  ReportEnd(&step);
}

}  // namespace

void SetSortWorkersForTesting(int64_t workers) noexcept {
  gSortWorkersForTesting.store(std::max<int64_t>(0, workers), std::memory_order_relaxed);
}

void SetSortWideRowsForTesting(bool wide) noexcept {
  gSortWideRowsForTesting.store(wide, std::memory_order_relaxed);
}

int CompareSortStrings(std::string_view a, std::string_view b, bool caseSensitive,
                       const TQZLocaleSettings* settings) {
  const TQZLocaleId id = CollationId(settings);
  return caseSensitive ? CompareStringsById(a, b, id) : CompareTextById(a, b, id);
}

void MergeSortIndexes(int64_t* index, int64_t count, const TQZSortIndexCompare& compare,
                      const TQZSortProgress& progress) {
  auto cmp = [&](int64_t a, int64_t b) { return compare(a, b); };
  MergeSort(index, count, cmp, &progress);
}

int64_t GetSortBufferSize(TQZSortingBufferingType type, int32_t& depth, int64_t rowCount) {
  switch (type) {
    case sbtWhole:
      return rowCount - 1;
    case sbtMinimal:
      return 1;
    case sbtUserDefined:
      if (depth <= 0) depth = kDefaultBufferDepth;
      // 2^31 and more rows: the whole table.
      if (depth > 30) return std::max<int64_t>(rowCount - 1, int64_t{1} << 30);
      return int64_t{1} << depth;
    default:
      return kDefaultBufferSize;
  }
}

void SortByColumn(IQZDataSource* source, const TQZSortKey& key, Ref<TQZBaseIntCachedArray>& rows,
                  const TQZLocaleSettings* settings, IQZProgressTrackerProcess* progress) {
  const int64_t n = source->get_RowCount();
  // The order is built in the result's own buffer, handed out only when complete.
  Ref<TQZBaseIntCachedArray> result = NewRows(n);
  const std::span<int64_t> index(result->Data(), static_cast<size_t>(n));
  Ref<IQZProgressTrackerProcess> caching, sorting;
  if (progress) {
    progress->CreateChildProcess(caching, "Caching", 0, nullptr);
    progress->CreateChildProcess(sorting, "Data sorting", 0, nullptr);
    caching->StartProcess(n);
  }
  bool stopped = false;
  const bool desc = key.Direction == sdDesc;
  auto startSorting = [&] {
    if (caching) caching->Complete(kNoStatuses);
    if (sorting) sorting->StartProcess(100);
  };
  const TQZSortProgress stepSorting = StepProgress(sorting.get());

  switch (key.DataType) {
    case dtInteger:
    case dtFloat: {
      int64_t valueCount = 0;
      auto place = [&](auto& values) {
        startSorting();
        auto asc = [&](int64_t a, int64_t b) {
          const auto x = values[static_cast<size_t>(a)], y = values[static_cast<size_t>(b)];
          return x < y ? -1 : (y < x ? 1 : 0);
        };
        auto dsc = [&](int64_t a, int64_t b) { return -asc(a, b); };
        if (valueCount >= kRadixMinCount && !HasNaN(values, index.data(), valueCount))
          RadixSortIndexes(index.data(), valueCount, values, desc, &stepSorting, nullptr,
                           {.RowLimit = n});
        else if (desc)
          MergeSort(index.data(), valueCount, dsc, &stepSorting);
        else
          MergeSort(index.data(), valueCount, asc, &stepSorting);
        // The null rows (stored from the back) in row order; in front when ascending.
        std::reverse(index.begin() + valueCount, index.end());
        if (!desc) std::rotate(index.begin(), index.begin() + valueCount, index.end());
      };
      if (key.DataType == dtInteger) {
        TNumbers<int64_t> values;
        SortNumbers(source, key, n, index.data(), caching.get(), stopped, values, valueCount);
        if (stopped) return;
        place(values);
      } else {
        TNumbers<double> values;
        SortNumbers(source, key, n, index.data(), caching.get(), stopped, values, valueCount);
        if (stopped) return;
        place(values);
      }
      break;
    }
    case dtDateTime: {
      std::vector<double> values(static_cast<size_t>(n));
      for (int64_t r = 0; r < n; ++r) {
        double v = 0;
        values[static_cast<size_t>(r)] = source->GetValueAsDateTime(r, key.Column, v)
                                             ? v
                                             : -std::numeric_limits<double>::infinity();
        index[static_cast<size_t>(r)] = r;
        if ((r + 1) % kCachingStep == 0 && caching && !caching->Step(kCachingStep)) return;
      }
      startSorting();
      auto asc = [&](int64_t a, int64_t b) {
        const double x = values[static_cast<size_t>(a)], y = values[static_cast<size_t>(b)];
        return x < y ? -1 : (y < x ? 1 : 0);
      };
      auto dsc = [&](int64_t a, int64_t b) { return -asc(a, b); };
      if (desc)
        MergeSort(index.data(), n, dsc, &stepSorting);
      else
        MergeSort(index.data(), n, asc, &stepSorting);
      break;
    }
    case dtBoolean: {
      std::vector<uint8_t> state(static_cast<size_t>(n));  // 0 null, 1 False, 2 True
      for (int64_t r = 0; r < n; ++r) {
        bool v = false;
        state[static_cast<size_t>(r)] =
            source->GetValueAsBoolean(r, key.Column, v) ? (v ? 2 : 1) : 0;
        if ((r + 1) % kCachingStep == 0 && caching && !caching->Step(kCachingStep)) return;
      }
      startSorting();
      int64_t k = 0;
      const uint8_t order[3] = {static_cast<uint8_t>(desc ? 2 : 0), 1,
                                static_cast<uint8_t>(desc ? 0 : 2)};
      for (uint8_t s : order)
        for (int64_t r = 0; r < n; ++r)
          if (state[static_cast<size_t>(r)] == s) index[static_cast<size_t>(k++)] = r;
      break;
    }
    case dtString: {
      std::vector<std::string> values(static_cast<size_t>(n));
      std::vector<uint8_t> nulls(static_cast<size_t>(n));
      for (int64_t r = 0; r < n; ++r) {
        nulls[static_cast<size_t>(r)] =
            source->GetValueAsString(r, key.Column, values[static_cast<size_t>(r)]) ? 0 : 1;
        index[static_cast<size_t>(r)] = r;
        if ((r + 1) % kCachingStep == 0 && caching && !caching->Step(kCachingStep)) return;
      }
      startSorting();
      const TQZLocaleId id = CollationId(settings);
      const bool cs = key.CaseSensitive;
      auto asc = [&](int64_t a, int64_t b) {
        const bool na = nulls[static_cast<size_t>(a)] != 0, nb = nulls[static_cast<size_t>(b)] != 0;
        if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
        const std::string& x = values[static_cast<size_t>(a)];
        const std::string& y = values[static_cast<size_t>(b)];
        const int r = cs ? CompareStringsById(x, y, id) : CompareTextById(x, y, id);
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
      };
      auto dsc = [&](int64_t a, int64_t b) { return -asc(a, b); };
      if (desc)
        MergeSort(index.data(), n, dsc, &stepSorting);
      else
        MergeSort(index.data(), n, asc, &stepSorting);
      break;
    }
    default:
      CreateErrorFmt("Unsupported data type %d of a sorting column", {int64_t{key.DataType}})
          ->Raise();
  }
  if (ProcessCancelled(sorting.get())) return;
  if (sorting) sorting->Complete(kNoStatuses);
  rows = result;
}

void SortByKeys(IQZDataSource* source, std::span<const TQZSortKey> keys,
                Ref<TQZBaseIntCachedArray>& rows, const TQZLocaleSettings* settings,
                TQZSortingBufferingType bufferingType, int32_t bufferDepth,
                IQZProgressTrackerProcess* progress) {
  if (std::all_of(keys.begin(), keys.end(),
                  [](const TQZSortKey& k) { return IsNumberKey(k.DataType); })) {
    const int64_t n = source->get_RowCount();
    Ref<TQZBaseIntCachedArray> result = NewRows(n);
    rows = result;
    SortByNumberKeys(source, keys, result->Data(), n, progress, StepProgress(progress));
    return;
  }
  SortByKeyTuples(source, keys, rows, settings, bufferingType, bufferDepth, progress);
}

void SortByKeyTuples(IQZDataSource* source, std::span<const TQZSortKey> keys,
                     Ref<TQZBaseIntCachedArray>& rows, const TQZLocaleSettings* settings,
                     TQZSortingBufferingType bufferingType, int32_t bufferDepth,
                     IQZProgressTrackerProcess* progress) {
  const int64_t n = source->get_RowCount();
  TKeyReader reader(source, keys, settings);
  const int64_t s = GetSortBufferSize(bufferingType, bufferDepth, n);
  Ref<TQZBaseIntCachedArray> result = NewRows(n);
  int64_t* index = result->Data();
  for (int64_t r = 0; r < n; ++r) index[r] = r;
  rows = result;
  const TQZSortProgress step = StepProgress(progress);

  if (s < n - 1) {
    // Bounded buffer: slot r AND (S - 1) for row r, slot S the spare.
    const int64_t slots = s + 1;
    const int64_t mask = s - 1;
    std::vector<std::vector<TKeyValue>> tuples(static_cast<size_t>(slots));
    std::vector<int64_t> held(static_cast<size_t>(slots), -1);
    auto load = [&](int64_t slot, int64_t row) -> const std::vector<TKeyValue>& {
      if (held[static_cast<size_t>(slot)] != row) {
        reader.Read(row, tuples[static_cast<size_t>(slot)]);
        held[static_cast<size_t>(slot)] = row;
      }
      return tuples[static_cast<size_t>(slot)];
    };
    auto cmp = [&](int64_t a, int64_t b) {
      int64_t sa, sb;
      const int64_t own = a & mask, ownB = b & mask;
      if (held[static_cast<size_t>(s)] == a) {
        sa = s;
        sb = ownB;
      } else if (held[static_cast<size_t>(s)] == b) {
        sb = s;
        sa = own;
      } else if (own != ownB) {
        sa = own;
        sb = ownB;
      } else if (held[static_cast<size_t>(own)] == a) {
        sa = own;
        sb = s;
      } else if (held[static_cast<size_t>(own)] == b) {
        sb = own;
        sa = s;
      } else {
        sa = s;
        sb = own;
      }
      const std::vector<TKeyValue>& x = load(sa, a);
      const std::vector<TKeyValue>& y = load(sb, b);
      return reader.Compare(x, y);
    };
    MergeSort(index, n, cmp, &step);
    return;
  }
  // Whole buffer: every row's keys, read in row order as they are first needed.
  std::vector<std::vector<TKeyValue>> tuples(static_cast<size_t>(n));
  int64_t readUpTo = -1;
  auto ensure = [&](int64_t r) {
    while (readUpTo < r) {
      ++readUpTo;
      reader.Read(readUpTo, tuples[static_cast<size_t>(readUpTo)]);
    }
  };
  auto cmp = [&](int64_t a, int64_t b) {
    ensure(std::max(a, b));
    return reader.Compare(tuples[static_cast<size_t>(a)], tuples[static_cast<size_t>(b)]);
  };
  MergeSort(index, n, cmp, &step);
}

void SortDataSourceByKeys(IQZDataSource* source, std::span<const TQZSortKey> keys,
                          Ref<TQZBaseIntCachedArray>& rows, const TQZLocaleSettings* settings,
                          TQZSortingBufferingType bufferingType, int32_t bufferDepth,
                          IQZProgressTrackerProcess* progress) {
  const int64_t n = source->get_RowCount();
  if (n < 1 || keys.empty()) {
    rows = nullptr;
    return;
  }
  if (n == 1) {
    Ref<TQZBaseIntCachedArray> one = NewRows(1);
    one->Data()[0] = 0;
    rows = one;
    return;
  }
  if (keys.size() == 1) {
    const int64_t b = GetSortBufferSize(bufferingType, bufferDepth, n);
    const int64_t t = b >= 65536 ? b : kTypedRowLimit;
    const TQZDataType type = keys[0].DataType;
    const bool plain =
        type == dtDateTime || type == dtFloat || type == dtInteger || type == dtString;
    if (type == dtBoolean || (n - 1 <= t && plain)) {
      SortByColumn(source, keys[0], rows, settings, progress);
      return;
    }
  }
  SortByKeys(source, keys, rows, settings, bufferingType, bufferDepth, progress);
}

void SortDataSource(IQZDataSource* source, TQZSortingColumnCollection* columns,
                    Ref<TQZBaseIntCachedArray>& rows, const TQZLocaleSettings* settings,
                    TQZSortingBufferingType bufferingType, int32_t bufferDepth,
                    IQZProgressTrackerProcess* progress) {
  const int64_t n = source->get_RowCount();
  const int32_t k = columns ? columns->GetCount() : 0;
  if (n < 1 || k < 1) {
    rows = nullptr;
    return;
  }
  if (n == 1) {
    Ref<TQZBaseIntCachedArray> one = NewRows(1);
    one->Data()[0] = 0;
    rows = one;
    return;
  }
  Ref<IQZColumnInfos> defs = source->get_ColumnDefs();
  std::vector<TQZSortKey> keys;
  keys.reserve(static_cast<size_t>(k));
  for (int32_t i = 0; i < k; ++i) {
    TQZSortingColumnItem* item = columns->SortItem(i);
    Ref<IQZColumnInfo> info = defs->ColumnInfoByName(item->Name());
    keys.push_back({info->get_Index(), info->get_DataType(), item->GetSortDirection(),
                    item->GetCaseSensitive()});
  }
  SortDataSourceByKeys(source, keys, rows, settings, bufferingType, bufferDepth, progress);
}

}  // namespace qz
