#include "data/table/cached_rows.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/platform/process_utils.h"
#include "core/text/strutils.h"
#include "core/threads/execution_context.h"
#include "core/threads/thread_pool.h"
#include "core/values/batch_read.h"
#include "core/values/null_float.h"
#include "data/table/column_cells_view.h"
#include "data/table/column_readers.h"
#include "data/table/unaligned.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// The row array.

void TQZRowArray::Release() noexcept {
  if (fRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) std::free(this);
}

TQZRowArray* TQZRowArray::Allocate(TQZRowArray* old, int64_t length) {
  constexpr int64_t kMax = (std::numeric_limits<int64_t>::max() - 16) / 8;
  if (length < 0 || length > kMax) OutOfMemoryError();
  const auto bytes = static_cast<size_t>(16 + 8 * length);
  // A new block is all zeros: a large one comes as fresh pages of zeros, untouched until the
  // rows are written in (no pass of zeros over it on the writing thread).
  void* p = old ? std::realloc(old, bytes) : std::calloc(1, bytes);
  if (!p) OutOfMemoryError();
  if (old) return static_cast<TQZRowArray*>(p);
  return new (p) TQZRowArray();
}

void TQZRowArray::SetLength(Ref<TQZRowArray>& a, int64_t length) {
  const int64_t old = a ? a->Length() : 0;
  if (length == old) return;
  if (length <= 0) {
    a = nullptr;
    return;
  }
  TQZRowArray* p;
  // A new block's entries are nil already; a block grown in place has its new ones cleared.
  bool zeroed = false;
  if (a && a->RefCount() == 1) {
    p = Allocate(a.get(), length);  // in place; the old block is gone once this succeeded
    (void)a.detach();
  } else {
    p = Allocate(nullptr, length);
    zeroed = true;
    if (old > 0)
      std::memcpy(p->Items(), a->Items(), static_cast<size_t>(std::min(old, length)) * 8);
    a = nullptr;
    p->AddRef();
  }
  if (length > old && !zeroed)
    std::memset(p->Items() + old, 0, static_cast<size_t>(length - old) * 8);
  p->fLength = length;
  a = Ref<TQZRowArray>::Adopt(p);
}

// ---------------------------------------------------------------------------------------
// The engine.

namespace {

const char* LoadPtr(const void* slot) noexcept {
  const char* p;
  std::memcpy(&p, slot, sizeof p);
  return p;
}
void StorePtr(void* slot, const char* p) noexcept { std::memcpy(slot, &p, sizeof p); }

bool Aligned16(const void* p) noexcept { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// Asks for the count of a counted string (nil: nothing), in the 16-byte header before its
// data, to be brought in for a change a little later.
void PrefetchCount(const char* data) noexcept {
  if (data) __builtin_prefetch(data - 16, 1);
}

bool NullAt(const uint8_t* data, int32_t nullsOffset, int32_t column) noexcept {
  return (data[nullsOffset + (column >> 3)] >> (column & 7)) & 1;
}

const uint8_t* AccessorGetRow(void* context, int64_t row) {
  return static_cast<const TQZCachedRows*>(context)->GetRow(row);
}

bool FinderFind(void* context, const void* value, int32_t column, int64_t& row) {
  const auto* f = static_cast<const TQZCachedRowsFinder*>(context);
  return f->Rows->FindSharedValue(value, column, f->Row, row);
}

}  // namespace

TQZSharedValueFinder TQZCachedRowsFinder::Finder() const noexcept {
  return TQZSharedValueFinder{&FinderFind, const_cast<TQZCachedRowsFinder*>(this)};
}

TQZCachedRows::~TQZCachedRows() { Clear(); }

void TQZCachedRows::SetColumns(std::span<const TQZDataType> types,
                               const TQZLocaleSettings* localeSettings) {
  fColumnTypes.assign(types.begin(), types.end());
  fLocaleSettings = localeSettings;
}

void TQZCachedRows::SetUp() {
  if (fRowLayout) return;
  if (!fHeap) {
    if (!fSharedHeap) fOwnHeap = std::make_unique<TQZLinearHeap>();
    fHeap = fSharedHeap ? fSharedHeap : fOwnHeap.get();
  }
  fColumnCount = static_cast<int32_t>(fColumnTypes.size());
  fRowLayout = std::make_unique<TQZTupleMetaData>(std::span<const TQZDataType>(fColumnTypes),
                                                  fLocaleSettings, fHeap);
  fCells.clear();
  for (int32_t i = 0; i < fColumnCount; ++i)
    fCells.push_back(TQZCellLayout{fRowLayout->Offset(i), fRowLayout->DataType(i)});
  fNullsOffset = fRowLayout->NullsOffset();
  fTupleSize = fRowLayout->TupleSize();
  // The linear heap puts a tuple of 8 bytes or more on the next 8-byte boundary after the last.
  fRunStride = fTupleSize >= 8 ? (fTupleSize + 7) & ~int64_t{7} : 0;
  fBounds.Reset(fRowLayout.get());
  fCopies = std::make_unique<TColumnCopySlot[]>(static_cast<size_t>(fColumnCount));
  if (fSharedStringCache) {
    fStringCache = fSharedStringCache;
  } else if (fCacheStrings && fStringCacheMaxSize > 0) {
    fOwnStringCache =
        std::make_unique<TQZStringCache>(fStringCacheMaxSize, 4, 0.7, fStringCacheWeakRefs);
    fStringCache = fOwnStringCache.get();
  }
  // Readers made before the set-up already belong to the generation that starts here.
  if (!fGeneration) fGeneration = Ref<TQZRowsGeneration>(new TQZRowsGeneration());
}

// ---------------------------------------------------------------------------------------
// Column copies.

// A column's cells one after another (TQZCachedRows::ColumnCopyFor): rows [0, Rows) in blocks of
// kBlockRows, each empty, being filled by one read, or filled (its cells and null flags written,
// and its null count, before its state turns filled). A cell is 8 bytes as the column's batch
// reads hold it: an Integer, a Float, or a String's data pointer (nil for a null cell or "").
constexpr size_t kCopyCellSize = 8;

struct TQZColumnCopy {
  static constexpr int64_t kBlockRows = 16384;
  enum : uint8_t { kEmpty, kFilling, kFilled };
  struct TFree {
    void operator()(void* p) const noexcept { std::free(p); }
  };
  int64_t Rows = 0;
  std::unique_ptr<std::byte, TFree> Cells;  // 8 bytes a row, untouched until a block is filled
  std::unique_ptr<uint8_t, TFree> Nulls;
  std::unique_ptr<std::atomic<uint8_t>[]> States;
  std::unique_ptr<int64_t[]> BlockNulls;
  // Whose copy it is, and what it takes from the budget.
  const TQZCachedRows* Owner = nullptr;
  int32_t Column = 0;
  size_t Bytes = 0;
  // The budget's clock when the copy was last held (TQZColumnCopyBudget).
  std::atomic<uint64_t> LastUse{0};

  static int64_t BlockCount(int64_t rows) noexcept { return (rows + kBlockRows - 1) / kBlockRows; }
  // Whether block b may be read from the copy: filled, or claimed now by this read, which fills it
  // (fill(first, count), answering its null count) before it answers.
  template <class Fill>
  bool Ready(int64_t b, Fill&& fill) {
    std::atomic<uint8_t>& state = States[static_cast<size_t>(b)];
    if (state.load(std::memory_order_acquire) == kFilled) return true;
    uint8_t empty = kEmpty;
    if (!state.compare_exchange_strong(empty, kFilling, std::memory_order_acq_rel)) return false;
    const int64_t first = b * kBlockRows;
    BlockNulls[static_cast<size_t>(b)] = fill(first, std::min(kBlockRows, Rows - first));
    state.store(kFilled, std::memory_order_release);
    return true;
  }
};

// The one budget of every engine's column copies: the copies made, the bytes they take, and a
// clock for their last use. The clock moves on when a column reader is made (a read of the
// column begins); a copy made or held at a later tick than its last use takes the tick now (a
// plain load and, once a tick, a store: the batch reads of many threads meet on no written
// line). So the least recently used copy is the one whose readers were made least recently;
// copies held since the same reader was made are alike, the one made first the older.
class TQZColumnCopyBudget {
 public:
  // Never destroyed: an engine may drop its copies while the process ends.
  static TQZColumnCopyBudget& Process() noexcept {
    static TQZColumnCopyBudget* const budget = new TQZColumnCopyBudget();
    return *budget;
  }

  size_t Limit() const noexcept {
    const size_t forTests = fLimitForTests.load(std::memory_order_relaxed);
    return forTests ? forTests : fDefaultLimit;
  }
  void SetLimitForTests(size_t bytes) noexcept {
    fLimitForTests.store(bytes, std::memory_order_relaxed);
  }
  size_t Used() noexcept {
    const std::lock_guard<std::mutex> lock(fLock);
    return fUsed;
  }

  void Tick() noexcept { fClock.fetch_add(1, std::memory_order_relaxed); }
  void Touch(TQZColumnCopy& copy) noexcept {
    const uint64_t now = fClock.load(std::memory_order_relaxed);
    if (copy.LastUse.load(std::memory_order_relaxed) != now)
      copy.LastUse.store(now, std::memory_order_relaxed);
  }

  // The copy of the engine's column: the one there, a new one, or nil (no room, none possible).
  TQZColumnCopy* Make(const TQZCachedRows& engine, int32_t column) noexcept {
    TQZCachedRows::TColumnCopySlot& slot = engine.fCopies[static_cast<size_t>(column)];
    const std::lock_guard<std::mutex> lock(fLock);
    if (TQZColumnCopy* copy = slot.Copy.load(std::memory_order_acquire)) return copy;
    if (slot.Refused.load(std::memory_order_relaxed)) return nullptr;
    const int64_t rows = engine.fStoredRowCount;
    const size_t bytes = TQZCachedRows::ColumnCopyBytes(rows);
    const size_t limit = Limit();
    if (bytes > limit) {
      slot.Refused.store(true, std::memory_order_relaxed);
      return nullptr;
    }
    while (fUsed + bytes > limit) {
      if (!DropLeastUsed()) {
        // Tried again once the column's reads have gone over its rows once more.
        slot.RowsRead.store(0, std::memory_order_relaxed);
        return nullptr;
      }
    }
    try {
      auto copy = std::make_unique<TQZColumnCopy>();
      const auto blocks = static_cast<size_t>(TQZColumnCopy::BlockCount(rows));
      copy->Rows = rows;
      copy->Cells.reset(
          static_cast<std::byte*>(std::malloc(static_cast<size_t>(rows) * kCopyCellSize)));
      copy->Nulls.reset(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(rows))));
      if (!copy->Cells || !copy->Nulls) throw std::bad_alloc();
      copy->States = std::make_unique<std::atomic<uint8_t>[]>(blocks);
      copy->BlockNulls = std::make_unique<int64_t[]>(blocks);
      copy->Owner = &engine;
      copy->Column = column;
      copy->Bytes = bytes;
      Touch(*copy);
      fCopies.push_back(copy.get());
      fUsed += bytes;
      slot.Copy.store(copy.release(), std::memory_order_release);
    } catch (const std::bad_alloc&) {
      slot.Refused.store(true, std::memory_order_relaxed);
    }
    return slot.Copy.load(std::memory_order_acquire);
  }

  // Frees every copy of the engine (no reads of it may run meanwhile).
  void DropAll(const TQZCachedRows& engine) noexcept {
    const std::lock_guard<std::mutex> lock(fLock);
    for (int32_t c = 0; c < engine.fColumnCount; ++c) {
      TQZCachedRows::TColumnCopySlot& slot = engine.fCopies[static_cast<size_t>(c)];
      if (TQZColumnCopy* copy = slot.Copy.exchange(nullptr, std::memory_order_acq_rel))
        Forget(copy);
      slot.RowsRead.store(0, std::memory_order_relaxed);
      slot.Refused.store(false, std::memory_order_relaxed);
    }
  }

 private:
  TQZColumnCopyBudget() noexcept {
    uint64_t physical = 0, commit = 0;
    fDefaultLimit = GetPhysicalMemory(physical, commit) && physical > 0
                        ? static_cast<size_t>(physical / 8)
                        : size_t{256} << 20;
  }

  // Drops the least recently used copy that no read holds; false when every copy is held.
  bool DropLeastUsed() noexcept {
    std::vector<TQZColumnCopy*> order(fCopies);
    std::stable_sort(order.begin(), order.end(), [](TQZColumnCopy* a, TQZColumnCopy* b) {
      return a->LastUse.load(std::memory_order_relaxed) <
             b->LastUse.load(std::memory_order_relaxed);
    });
    for (TQZColumnCopy* copy : order) {
      TQZCachedRows::TColumnCopySlot& slot =
          copy->Owner->fCopies[static_cast<size_t>(copy->Column)];
      if (slot.Readers.load(std::memory_order_seq_cst) != 0) continue;
      // A read counted after this finds the slot empty; one counted before may hold the copy.
      slot.Copy.exchange(nullptr, std::memory_order_seq_cst);
      if (slot.Readers.load(std::memory_order_seq_cst) != 0) {
        slot.Copy.store(copy, std::memory_order_seq_cst);
        continue;
      }
      slot.RowsRead.store(0, std::memory_order_relaxed);
      Forget(copy);
      return true;
    }
    return false;
  }

  void Forget(TQZColumnCopy* copy) noexcept {
    fCopies.erase(std::find(fCopies.begin(), fCopies.end(), copy));
    fUsed -= copy->Bytes;
    delete copy;
  }

  std::mutex fLock;
  std::vector<TQZColumnCopy*> fCopies;  // every engine's, in the order made
  size_t fUsed = 0;
  size_t fDefaultLimit = 0;
  std::atomic<size_t> fLimitForTests{0};
  std::atomic<uint64_t> fClock{1};
};

namespace {
std::atomic<int64_t> gColumnCopyMinRows{TQZCachedRows::kDefaultColumnCopyMinRows};
}  // namespace

int64_t TQZCachedRows::ColumnCopyMinRows() noexcept {
  return gColumnCopyMinRows.load(std::memory_order_relaxed);
}

void TQZCachedRows::SetColumnCopyMinRowsForTesting(int64_t rows) noexcept {
  gColumnCopyMinRows.store(rows, std::memory_order_relaxed);
}

size_t TQZCachedRows::ColumnCopyBudget() noexcept { return TQZColumnCopyBudget::Process().Limit(); }

size_t TQZCachedRows::ColumnCopyBytesInUse() noexcept {
  return TQZColumnCopyBudget::Process().Used();
}

size_t TQZCachedRows::ColumnCopyBytes(int64_t rows) noexcept {
  // The cells and null flags, and a state and null count a block.
  const auto blocks = static_cast<size_t>(TQZColumnCopy::BlockCount(rows));
  return sizeof(TQZColumnCopy) + static_cast<size_t>(rows) * (kCopyCellSize + 1) +
         blocks * (sizeof(std::atomic<uint8_t>) + sizeof(int64_t));
}

void TQZCachedRows::SetColumnCopyBudgetForTesting(size_t bytes) noexcept {
  TQZColumnCopyBudget::Process().SetLimitForTests(bytes);
}

TQZColumnCopyHold TQZCachedRows::ColumnCopyFor(int32_t column, const TQZRowArray* view,
                                               int64_t n) const noexcept {
  if (!fCopies || !view || view != fRows.get() || fStoredRowCount < ColumnCopyMinRows() ||
      static_cast<uint32_t>(column) >= static_cast<uint32_t>(fColumnCount))
    return {};
  TColumnCopySlot& slot = fCopies[static_cast<size_t>(column)];
  // A copy pays once the column is read again: the reads before this one went over its rows.
  if (!slot.Copy.load(std::memory_order_relaxed) &&
      (slot.RowsRead.fetch_add(n, std::memory_order_relaxed) < fStoredRowCount ||
       slot.Refused.load(std::memory_order_relaxed)))
    return {};
  // Counted as a reader before the copy is looked at (TColumnCopySlot).
  slot.Readers.fetch_add(1, std::memory_order_seq_cst);
  TQZColumnCopy* copy = slot.Copy.load(std::memory_order_seq_cst);
  if (!copy) copy = MakeColumnCopy(column);
  if (!copy) {
    slot.Readers.fetch_sub(1, std::memory_order_seq_cst);
    return {};
  }
  TQZColumnCopyBudget::Process().Touch(*copy);
  return TQZColumnCopyHold(slot.Readers, copy);
}

TQZColumnCopy* TQZCachedRows::MakeColumnCopy(int32_t column) const noexcept {
  return TQZColumnCopyBudget::Process().Make(*this, column);
}

void TQZCachedRows::DropColumnCopies() noexcept {
  if (fCopies) TQZColumnCopyBudget::Process().DropAll(*this);
}

bool TQZCachedRows::HasColumnCopy(int32_t column) const noexcept {
  return fCopies && static_cast<uint32_t>(column) < static_cast<uint32_t>(fColumnCount) &&
         fCopies[static_cast<size_t>(column)].Copy.load(std::memory_order_acquire) != nullptr;
}

// ---------------------------------------------------------------------------------------
// The runs of rows laid one after another.

bool TQZRowRuns::Find(int64_t row, int64_t& end) const noexcept {
  if (Open.First <= row && row < Open.End) {
    end = Open.End;
    return true;
  }
  const TQZRowRun* last = Closed + ClosedCount;
  const TQZRowRun* at = std::upper_bound(
      Closed, last, row, [](int64_t r, const TQZRowRun& run) { return r < run.End; });
  if (at != last && at->First <= row) {
    end = at->End;
    return true;
  }
  if (at != last)
    end = at->First;
  else
    end = row < Open.First && Open.First < Open.End ? Open.First : kMaxRow;
  return false;
}

void TQZCachedRows::NoteRunAt(int64_t r) noexcept {
  uint8_t* const* items = fRows->Items();
  if (r == fOpenRun ||
      reinterpret_cast<uintptr_t>(items[r]) ==
          reinterpret_cast<uintptr_t>(items[r - 1]) + static_cast<uintptr_t>(fRunStride))
    return;
  if (r - fOpenRun >= kMinRowRun) {
    try {
      fRuns.push_back({fOpenRun, r});
    } catch (const std::bad_alloc&) {
      // The run's rows are read through their slots.
    }
  }
  fOpenRun = r;
}

void TQZCachedRows::NoteRuns() noexcept {
  if (fRunStride == 0 || !fRows) return;
  for (int64_t r = fRunsEnd; r < fStoredRowCount; ++r) NoteRunAt(r);
  fRunsEnd = fStoredRowCount;
}

void TQZCachedRows::CutRuns(int64_t count) noexcept {
  if (count <= 0) {
    fRuns = {};
    fOpenRun = fRunsEnd = 0;
    return;
  }
  if (fRunsEnd <= count) return;
  if (fOpenRun >= count) {
    // The run holding row count - 1 is the open one again (rows posted later may go on with it).
    while (!fRuns.empty() && fRuns.back().First >= count) fRuns.pop_back();
    if (!fRuns.empty() && fRuns.back().End >= count) {
      fOpenRun = fRuns.back().First;
      fRuns.pop_back();
    } else {
      fOpenRun = count;
    }
  }
  fRunsEnd = count;
}

TQZRowRuns TQZCachedRows::RowRuns(const TQZRowArray* view) const noexcept {
  TQZRowRuns runs;
  if (!view || view != fRows.get() || fRunStride == 0) return runs;
  runs.Closed = fRuns.data();
  runs.ClosedCount = fRuns.size();
  runs.Open = {fOpenRun, fRunsEnd};
  runs.Stride = fRunStride;
  return runs;
}

// ---------------------------------------------------------------------------------------
// The bounds of the numeric columns.

void TQZRowsBounds::Reset(const TQZTupleMetaData* layout) {
  Clear();
  if (!layout) return;
  fNullsOffset = layout->NullsOffset();
  for (int32_t c = 0; c < layout->ColumnCount(); ++c) {
    const TQZDataType type = layout->DataType(c);
    if (type != dtFloat && type != dtDateTime && type != dtInteger) continue;
    TCell& cell = fCells.emplace_back(TCell{c, layout->Offset(c), type, {}});
    TQZColumnValueBounds& b = cell.Bounds;
    b.DataType = type;
    b.MinReal = std::numeric_limits<double>::infinity();
    b.MaxReal = -std::numeric_limits<double>::infinity();
    b.MinInteger = std::numeric_limits<int64_t>::max();
    b.MaxInteger = std::numeric_limits<int64_t>::min();
  }
}

void TQZRowsBounds::Note(const uint8_t* row) noexcept {
  ++fRows;
  for (TCell& cell : fCells) {
    TQZColumnValueBounds& b = cell.Bounds;
    if (row[fNullsOffset + (cell.Column >> 3)] & (1u << (cell.Column & 7))) {
      ++b.Nulls;
    } else if (cell.Type == dtInteger) {
      int64_t v;
      std::memcpy(&v, row + cell.Offset, sizeof v);
      b.MinInteger = std::min(b.MinInteger, v);
      b.MaxInteger = std::max(b.MaxInteger, v);
      if (cell.HasValue) {
        b.Rising = b.Rising && cell.LastInteger <= v;
        b.Falling = b.Falling && cell.LastInteger >= v;
      } else {
        cell.FirstInteger = v;
        cell.HasValue = true;
      }
      cell.LastInteger = v;
    } else {
      double v;
      std::memcpy(&v, row + cell.Offset, sizeof v);
      if (std::isnan(v)) {
        ++b.NaNs;
      } else {
        b.MinReal = std::min(b.MinReal, v);
        b.MaxReal = std::max(b.MaxReal, v);
        if (cell.HasValue) {
          b.Rising = b.Rising && cell.LastReal <= v;
          b.Falling = b.Falling && cell.LastReal >= v;
        } else {
          cell.FirstReal = v;
          cell.HasValue = true;
        }
        cell.LastReal = v;
      }
    }
  }
}

namespace {

// The values of one cell's column in rows[0, count) after those it holds already, in registers
// (T: int64_t for an Integer column, double for the others, whose NaNs are counted apart).
template <class T, class Cell, class Bounds>
void NoteColumn(Cell& cell, Bounds& b, T& minValue, T& maxValue, T& firstValue, T& lastValue,
                uint8_t* const* rows, int64_t count, int32_t nullsOffset) noexcept {
  const int32_t nullByte = nullsOffset + (cell.Column >> 3);
  const auto nullBit = static_cast<uint8_t>(1u << (cell.Column & 7));
  const int32_t offset = cell.Offset;
  T lo = minValue, hi = maxValue, last = lastValue;
  bool rising = b.Rising, falling = b.Falling, has = cell.HasValue;
  int64_t nulls = 0, nans = 0;
  // The value of row i, false for a null or NaN (counted).
  auto value = [&](int64_t i, T & v) __attribute__((always_inline)) {
    const uint8_t* row = rows[i];
    if (row[nullByte] & nullBit) {
      ++nulls;
      return false;
    }
    std::memcpy(&v, row + offset, sizeof v);
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(v)) {
        ++nans;
        return false;
      }
    }
    return true;
  };
  int64_t i = 0;
  // Up to the first value, when none was met before; then every value has one before it.
  for (T v; !has && i < count; ++i) {
    if (!value(i, v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    firstValue = v;
    has = true;
    last = v;
  }
  for (T v; i < count; ++i) {
    if (!value(i, v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    rising = rising && last <= v;
    falling = falling && last >= v;
    last = v;
  }
  minValue = lo;
  maxValue = hi;
  lastValue = last;
  b.Rising = rising;
  b.Falling = falling;
  b.Nulls += nulls;
  b.NaNs += nans;
  cell.HasValue = has;
}

}  // namespace

void TQZRowsBounds::Note(uint8_t* const* rows, int64_t count) noexcept {
  fRows += count;
  for (TCell& cell : fCells) {
    TQZColumnValueBounds& b = cell.Bounds;
    if (cell.Type == dtInteger)
      NoteColumn(cell, b, b.MinInteger, b.MaxInteger, cell.FirstInteger, cell.LastInteger, rows,
                 count, fNullsOffset);
    else
      NoteColumn(cell, b, b.MinReal, b.MaxReal, cell.FirstReal, cell.LastReal, rows, count,
                 fNullsOffset);
  }
}

void TQZRowsBounds::Fold(const TQZRowsBounds& next) noexcept {
  fRows += next.fRows;
  for (size_t i = 0; i < fCells.size() && i < next.fCells.size(); ++i) {
    TCell& cell = fCells[i];
    const TCell& n = next.fCells[i];
    TQZColumnValueBounds& b = cell.Bounds;
    const TQZColumnValueBounds& nb = n.Bounds;
    b.Nulls += nb.Nulls;
    b.NaNs += nb.NaNs;
    // As the rows' values one by one: an equal one (-0 after +0) leaves the one met first.
    b.MinInteger = std::min(b.MinInteger, nb.MinInteger);
    b.MaxInteger = std::max(b.MaxInteger, nb.MaxInteger);
    b.MinReal = std::min(b.MinReal, nb.MinReal);
    b.MaxReal = std::max(b.MaxReal, nb.MaxReal);
    if (!n.HasValue) continue;
    // The step from this run's last value to the next one's first.
    const bool integral = cell.Type == dtInteger;
    const bool up = !cell.HasValue ||
                    (integral ? cell.LastInteger <= n.FirstInteger : cell.LastReal <= n.FirstReal);
    const bool down = !cell.HasValue || (integral ? cell.LastInteger >= n.FirstInteger
                                                  : cell.LastReal >= n.FirstReal);
    b.Rising = b.Rising && nb.Rising && up;
    b.Falling = b.Falling && nb.Falling && down;
    if (!cell.HasValue) {
      cell.FirstInteger = n.FirstInteger;
      cell.FirstReal = n.FirstReal;
      cell.HasValue = true;
    }
    cell.LastInteger = n.LastInteger;
    cell.LastReal = n.LastReal;
  }
}

void TQZRowsBounds::SetNumbered(int32_t column, int64_t first) noexcept {
  for (TCell& cell : fCells) {
    if (cell.Column != column || cell.Type != dtInteger) continue;
    TQZColumnValueBounds& b = cell.Bounds;
    b.Nulls = 0;
    b.NaNs = 0;
    b.Rising = true;
    b.Falling = fRows < 2;
    cell.HasValue = fRows > 0;
    if (!cell.HasValue) {
      b.MinInteger = std::numeric_limits<int64_t>::max();
      b.MaxInteger = std::numeric_limits<int64_t>::min();
      return;
    }
    b.MinInteger = cell.FirstInteger = first;
    b.MaxInteger = cell.LastInteger = first + (fRows - 1);
    return;
  }
}

bool TQZRowsBounds::Column(int32_t column, TQZColumnValueBounds& bounds) const noexcept {
  for (const TCell& cell : fCells)
    if (cell.Column == column) {
      bounds = cell.Bounds;
      bounds.Rows = fRows;
      return true;
    }
  return false;
}

bool TQZCachedRows::ColumnValueBounds(int32_t column, TQZColumnValueBounds& bounds) const noexcept {
  return !fEditRow && fBounds.Column(column, bounds);
}

void TQZCachedRows::GetRowLayout(TQZNativeRowLayout& layout) const {
  layout = {};
  if (!fRowLayout) return;
  layout.Offsets = fRowLayout->Offsets();
  fRowLayout->GetDataTypes(layout.Types);
  layout.NullsOffset = fRowLayout->NullsOffset();
  layout.TupleSize = fRowLayout->TupleSize();
  layout.NullsSize = fRowLayout->NullsSize();
}

int64_t TQZCachedRows::GrowRowCapacity(int64_t length, int64_t stored, const TQZObject* sender) {
  if (length <= 8) return stored + 4;
  if (length <= 64) return stored + 16;
  int64_t step = length / 4;
  const int64_t room = std::numeric_limits<int64_t>::max() - stored;
  if (room < step) {
    if (room > 0)
      step = room;
    else
      CreateSenderError(sender, SMaxRowCountReached.Text())->Raise();
  }
  return stored + step;
}

void TQZCachedRows::GrowRows() {
  TQZRowArray::SetLength(fRows, GrowRowCapacity(RowCapacity(), fStoredRowCount, fSender));
}

void TQZCachedRows::BeginRow() {
  EnsureSetUp();
  if (fEditRow) {
    fRowLayout->ClearTuple(fEditRow);
    return;
  }
  if (fStoredRowCount >= RowCapacity()) GrowRows();
  uint8_t* row;
  if (fTupleSize > 0) {
    // The layout's empty tuple, from the linear heap without the general routines.
    row = static_cast<uint8_t*>(fHeap->GetMem(fTupleSize));
    if (!row) OutOfMemoryError();
    std::memset(row, 0, static_cast<size_t>(fNullsOffset));
    std::memset(row + fNullsOffset, 0xFF, static_cast<size_t>(fTupleSize - fNullsOffset));
  } else {
    // A row of no columns has no bytes, but it still has to be a row.
    row = static_cast<uint8_t*>(HeapAllocZeroed(fHeap, 1));
  }
  fRows->Items()[fStoredRowCount] = row;
  fEditRow = row;
}

void TQZCachedRows::RaiseNotEdited() const {
  CreateSenderError(fSender, SCachedRowsNotEdited.Text())->Raise();
}

void TQZCachedRows::CancelRow() {
  if (!fEditRow) return;
  fRows->Items()[fStoredRowCount] = nullptr;
  fRowLayout->FreeTuple(fEditRow, fHeap);
}

void TQZCachedRows::TruncateRows(int64_t count) {
  CancelRow();
  if (count < 0) count = 0;
  if (!fRows || count >= fStoredRowCount) return;
  uint8_t** items = fRows->Items();
  for (int64_t i = fStoredRowCount - 1; i >= count; --i) fRowLayout->FreeTuple(items[i], fHeap);
  fStoredRowCount = count;
  CutRuns(count);
  DropBulkTexts();
  DropColumnCopies();
}

uint8_t* TQZCachedRows::CheckedEditRow(int32_t column) const {
  if (!fEditRow) RaiseNotEdited();
  // As the row layout checks it, before the column's type or offset is looked at.
  if (column < 0 || column >= fColumnCount)
    CreateIndexError(nullptr, "Values", column, 0, fColumnCount - 1)->Raise();
  return fEditRow;
}

void TQZCachedRows::ClearNullBit(uint8_t* data, int32_t column) const noexcept {
  data[fRowLayout->NullsOffset() + (column >> 3)] &= static_cast<uint8_t>(~(1u << (column & 7)));
}

void TQZCachedRows::WriteBoolean(int32_t column, bool value) {
  uint8_t* row = CheckedEditRow(column);
  fRowLayout->SetAsBoolean(row, column, value);
}

void TQZCachedRows::WriteDateTime(int32_t column, double value) {
  uint8_t* row = CheckedEditRow(column);
  fRowLayout->SetAsDateTime(row, column, value);
}

void TQZCachedRows::WriteFloatCell(int32_t column, double value) {
  uint8_t* row = CheckedEditRow(column);
  fRowLayout->SetAsFloat(row, column, value);
}

void TQZCachedRows::WriteIntegerCell(int32_t column, int64_t value) {
  uint8_t* row = CheckedEditRow(column);
  fRowLayout->SetAsInteger(row, column, value);
}

void TQZCachedRows::ClearValue(int32_t column) {
  uint8_t* row = CheckedEditRow(column);
  fRowLayout->SetNull(row, column);
}

// Stores value (a counted reference) into the String cell of the begun row.
void TQZCachedRows::StoreSharedString(int32_t column, const TQZStringRef& value) {
  uint8_t* slot = fEditRow + fRowLayout->Offset(column);
  const char* p = value.Data();
  if (LoadPtr(slot) != p) {
    TQZStringRef::AddRefData(p);
    TQZStringRef::ReleaseData(LoadPtr(slot));
    StorePtr(slot, p);
  }
  ClearNullBit(fEditRow, column);
}

// Moves value (a counted reference the caller gives up) into the String cell of the begun row.
void TQZCachedRows::StoreOwnedString(int32_t column, TQZStringRef&& value) {
  uint8_t* slot = fEditRow + fRowLayout->Offset(column);
  TQZStringRef::ReleaseData(LoadPtr(slot));
  StorePtr(slot, value.Detach());
  ClearNullBit(fEditRow, column);
}

void TQZCachedRows::WriteString(int32_t column, std::string_view value) {
  uint8_t* row = CheckedEditRow(column);
  const TQZCellLayout cell = fCells[static_cast<size_t>(column)];
  if (cell.Type != dtString) {
    fRowLayout->SetAsString(row, column, value);
    return;
  }
  if (fStringCache) {
    // Text of the caller's buffer, wherever it lies: the cache interns a counted copy of its
    // own (16-byte aligned), so its alignment does not matter.
    StoreOwnedString(column, value.empty() ? TQZStringRef() : fStringCache->Intern(value));
    return;
  }
  if (fStoredRowCount > 0) {
    const uint8_t* last = fRows->Items()[fStoredRowCount - 1];
    if (!NullAt(last, fNullsOffset, column)) {
      const char* p = LoadPtr(last + cell.Offset);
      if (TQZStringRef::TextIs(p, value)) {
        TQZStringRef::AddRefData(p);
        StoreOwnedString(column, TQZStringRef::Adopt(p));
        return;
      }
    }
  }
  StoreOwnedString(column, TQZStringRef(value));
}

void TQZCachedRows::WriteStringCell(int32_t column, const TQZStringRef& value) {
  uint8_t* row = CheckedEditRow(column);
  if (fRowLayout->DataType(column) != dtString) {
    fRowLayout->SetAsString(row, column, value.View());
    return;
  }
  if (fStringCache) {
    if (value.IsEmpty() || !Aligned16(value.Data())) {
      StoreSharedString(column, value);
      return;
    }
    StoreOwnedString(column, fStringCache->Intern(value));
    return;
  }
  if (fStoredRowCount > 0) {
    const uint8_t* last = fRows->Items()[fStoredRowCount - 1];
    if (!NullAt(last, fRowLayout->NullsOffset(), column)) {
      const char* p = LoadPtr(last + fRowLayout->Offset(column));
      if (p != value.Data() && TQZStringRef::ViewOf(p) == value.View()) {
        TQZStringRef::AddRefData(p);
        StoreOwnedString(column, TQZStringRef::Adopt(p));
        return;
      }
    }
  }
  StoreSharedString(column, value);
}

void TQZCachedRows::WriteVariant(int32_t column, const Variant& value) {
  uint8_t* row = CheckedEditRow(column);
  if (fRowLayout->DataType(column) != dtVariant || value.IsNullOrEmpty()) {
    fRowLayout->SetAsVariant(row, column, value);
    return;
  }
  uint8_t* slot = row + fRowLayout->Offset(column);
  if (fStringCache) {
    const Variant& v = value.Deref();
    if (IsStringVarType(v.VarType())) {
      // As an 8-bit (UTF-8) string, interned as WriteString interns.
      const std::string& text = v.RawString();
      TQZStringRef s = text.empty() ? TQZStringRef() : fStringCache->Intern(text);
      TupleVariantClear(slot);
      TQZTupleVariantSlot stored{};
      stored.VType = varString;
      stored.Payload = reinterpret_cast<uint64_t>(s.Detach());
      std::memcpy(slot, &stored, sizeof stored);
      ClearNullBit(row, column);
      return;
    }
  } else if (fStoredRowCount > 0) {
    const uint8_t* last = fRows->Items()[fStoredRowCount - 1];
    if (fRowLayout->StoredVariantEquals(value, last, column)) {
      TupleVariantCopy(slot, last + fRowLayout->Offset(column));
      ClearNullBit(row, column);
      return;
    }
  }
  fRowLayout->SetAsVariant(row, column, value);
}

namespace {

// Faults in the pages of the slots [from, to) of a row array, new and nil.
void TouchNewRowSlots(TQZRowArray* rows, int64_t from, int64_t to) noexcept {
  // A large new stretch of the array is fresh pages of zeros, each faulted in by the kernel at
  // its first write: one by one on the thread that appends the rows (a third of its time when it
  // appends batches made on the pool). Written once a page here instead (a nil over a nil), in
  // slices on the pool at once, started past its busy limit: it is short and waited for.
  constexpr int64_t kPageSlots = 4096 / sizeof(uint8_t*);
  constexpr int64_t kSliceSlots = int64_t{1} << 18;  // 2 MiB
  if (!rows || to - from < 2 * kSliceSlots) return;
  uint8_t** items = rows->Items();
  const int64_t slices = (to - from + kSliceSlots - 1) / kSliceSlots;
  try {
    RunPoolTasks(
        slices, 16,
        [items, from, to](int64_t s) {
          const int64_t first = from + s * kSliceSlots, last = std::min(to, first + kSliceSlots);
          for (int64_t i = first; i < last; i += kPageSlots) items[i] = nullptr;
        },
        true, qmStart);
  } catch (const std::exception&) {
    // No worker to be had: the pages are faulted in where the rows are written.
  }
}

}  // namespace

void TQZCachedRows::PrepareRowsCapacity(int64_t count) {
  const int64_t old = RowCapacity();
  if (count <= old) return;
  EnsureSetUp();
  TQZRowArray::SetLength(fRows, count);
  TouchNewRowSlots(fRows.get(), old, count);
}

void TQZCachedRows::Finish() {
  const int64_t keep = fStoredRowCount + (fEditRow ? 1 : 0);
  if (RowCapacity() != keep) TQZRowArray::SetLength(fRows, keep);
  fStringCache = nullptr;
  fOwnStringCache.reset();
  DropBulkTexts();
}

void TQZCachedRows::Clear() noexcept {
  // A shared heap is released by its owner (in a release scope of its own): the tuples are
  // freed one by one and the heap is left alone.
  TQZLinearHeap* heap = fHeap;
  const bool ownHeap = heap && heap == fOwnHeap.get();
  if (ownHeap) heap->BeginScope();
  if (fRowLayout) {
    fStringCache = nullptr;
    fOwnStringCache.reset();
    // Inside the release scope a free only counts; tuples without references need no pass.
    if (fRows && fRowLayout->ManagedCount() > 0) {
      uint8_t** items = fRows->Items();
      for (int64_t i = fStoredRowCount - 1; i >= 0; --i) fRowLayout->FreeTuple(items[i], heap);
    }
    if (fEditRow) {
      if (fRows) fRows->Items()[fStoredRowCount] = nullptr;
      fRowLayout->FreeTuple(fEditRow, heap);
    }
    fRowLayout.reset();
    fCells.clear();
    fRows = nullptr;
    fStoredRowCount = 0;
    fBounds.Clear();
  }
  CutRuns(0);
  fRunStride = 0;
  DropColumnCopies();
  fCopies.reset();
  if (ownHeap) {
    heap->ReleaseAll();
    fOwnHeap.reset();
  }
  fHeap = nullptr;
  fColumnCount = 0;
  fRawReadContext = TQZTupleWriteState();
  DropBulkTexts();
  if (fGeneration) {
    fGeneration->End();
    fGeneration = nullptr;
  }
}

void TQZCachedRows::RaiseRowRange(int64_t row, int64_t count) const {
  CreateSenderErrorFmt(fSender, SCachedRowOutOfRange, {row, int64_t{0}, count - 1})->Raise();
}

const uint8_t* TQZCachedRows::GetRow(int64_t index) const {
  if (index >= 0 && index < fStoredRowCount) return fRows->Items()[index];
  if (index == fStoredRowCount && fEditRow) return fEditRow;
  RaiseRowRange(index, fStoredRowCount);
}

TQZRowDataProvider TQZCachedRows::RowAccessor() noexcept {
  return TQZRowDataProvider{&AccessorGetRow, this, fAccessorRow};
}

bool TQZCachedRows::FindSharedValue(const void* value, int32_t column, int64_t row,
                                    int64_t& found) const {
  found = -1;
  if (!fRowLayout || row < 1 || row > fStoredRowCount) return false;
  const uint8_t* prev = fRows->Items()[row - 1];
  if (NullAt(prev, fRowLayout->NullsOffset(), column)) return false;
  const uint8_t* slot = prev + fRowLayout->Offset(column);
  bool same = false;
  if (fRowLayout->DataType(column) == dtString) {
    const char* a = LoadPtr(value);
    const char* b = LoadPtr(slot);
    same = a == b || TQZStringRef::ViewOf(a) == TQZStringRef::ViewOf(b);
  } else if (fRowLayout->DataType(column) == dtVariant) {
    TQZTupleVariantSlot a, b;
    std::memcpy(&a, value, sizeof a);
    std::memcpy(&b, slot, sizeof b);
    same = a.VType == b.VType && IsStringVarType(a.VType) &&
           (a.Payload == b.Payload ||
            TQZStringRef::ViewOf(reinterpret_cast<const char*>(a.Payload)) ==
                TQZStringRef::ViewOf(reinterpret_cast<const char*>(b.Payload)));
  }
  if (same) found = row - 1;
  return same;
}

int64_t TQZCachedRows::ReadRawWith(int64_t row, std::vector<uint8_t>& buffer,
                                   TQZTupleWriteState& state, const TQZSharedValueFinder& finder,
                                   bool canonical) const {
  if (row < 0 || row >= fStoredRowCount) RaiseRowRange(row, fStoredRowCount);
  const uint8_t* data = fRows->Items()[row];
  return canonical ? fRowLayout->WriteTupleCanonical(data, row, buffer, state, &finder)
                   : fRowLayout->WriteTuple(data, row, buffer, state, &finder);
}

int64_t TQZCachedRows::ReadRaw(int64_t row, std::vector<uint8_t>& buffer, bool canonical) {
  if (row < 0 || row >= fStoredRowCount) RaiseRowRange(row, fStoredRowCount);
  const TQZCachedRowsFinder finder{this, row};
  TQZTupleWriteState* state = fRawReadContextSlot.exchange(nullptr, std::memory_order_acq_rel);
  if (!state) {
    // Another reader holds the table's write state: work with a private one.
    TQZTupleWriteState own;
    return ReadRawWith(row, buffer, own, finder.Finder(), canonical);
  }
  struct GiveBack {
    std::atomic<TQZTupleWriteState*>& Slot;
    TQZTupleWriteState* State;
    ~GiveBack() { Slot.store(State, std::memory_order_release); }
  } giveBack{fRawReadContextSlot, state};
  return ReadRawWith(row, buffer, *state, finder.Finder(), canonical);
}

int64_t TQZCachedRows::ReadRawRow(int64_t row, std::vector<uint8_t>& buffer) {
  return ReadRaw(row, buffer, false);
}

int64_t TQZCachedRows::ReadRawRowCanonical(int64_t row, std::vector<uint8_t>& buffer) {
  return ReadRaw(row, buffer, true);
}

int64_t TQZCachedRows::ReadRawRowWith(int64_t row, std::vector<uint8_t>& buffer,
                                      TQZTupleWriteState& state,
                                      const TQZSharedValueFinder& finder) const {
  return ReadRawWith(row, buffer, state, finder, false);
}

int64_t TQZCachedRows::ReadRawRowCanonicalWith(int64_t row, std::vector<uint8_t>& buffer,
                                               TQZTupleWriteState& state,
                                               const TQZSharedValueFinder& finder) const {
  return ReadRawWith(row, buffer, state, finder, true);
}

void TQZCachedRows::ReadStringCells(int64_t first, int64_t count,
                                    std::span<TQZStringCell> cells) const {
  if (count <= 0) return;
  if (first < 0 || first >= fStoredRowCount) RaiseRowRange(first, fStoredRowCount);
  if (count > fStoredRowCount - first) RaiseRowRange(first + count - 1, fStoredRowCount);
  const std::vector<int32_t>& columns = fRowLayout->StringColumns();
  const auto s = static_cast<int64_t>(columns.size());
  if (static_cast<int64_t>(cells.size()) / std::max<int64_t>(s, 1) < count)
    CreateIndexError(nullptr, "Cells", count * s - 1, 0, static_cast<int64_t>(cells.size()) - 1)
        ->Raise();
  const uint8_t* const* rows = fRows->Items() + first;
  TQZStringCell* out = cells.data();
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* data = rows[i];
    for (const int32_t c : columns) {
      TQZStringCell& cell = *out++;
      cell.Null = (data[fNullsOffset + (c >> 3)] >> (c & 7)) & 1;
      cell.Data = cell.Null ? nullptr : LoadUnaligned<const char*>(data + fRowLayout->Offset(c));
    }
  }
}

void TQZCachedRows::AppendRawRow(std::span<const uint8_t> image) {
  if (fEditRow) WriteRow();
  EnsureSetUp();
  if (fStoredRowCount >= RowCapacity()) GrowRows();
  fAccessorRow = fStoredRowCount;
  uint8_t* data = nullptr;
  try {
    fRowLayout->ReadTuple(data, image.data(), static_cast<int64_t>(image.size()), RowAccessor());
  } catch (...) {
    fRowLayout->FreeTuple(data, fHeap);
    throw;
  }
  if (!data) data = static_cast<uint8_t*>(HeapAllocZeroed(fHeap, 1));
  fRows->Items()[fStoredRowCount] = data;
  fBounds.Note(data);
  ++fStoredRowCount;
  NoteRuns();
}

void TQZCachedRows::AppendRawRows(std::span<const uint8_t> images, std::span<const int64_t> ends) {
  const auto count = static_cast<int64_t>(ends.size());
  for (int64_t i = 0, start = 0; i < count; start = ends[static_cast<size_t>(i++)])
    if (ends[static_cast<size_t>(i)] < start ||
        ends[static_cast<size_t>(i)] > static_cast<int64_t>(images.size()))
      CreateIndexError(nullptr, "Ends", i, 0, count - 1)->Raise();
  auto image = [&](int64_t i) {
    const int64_t start = i > 0 ? ends[static_cast<size_t>(i - 1)] : 0;
    return images.subspan(static_cast<size_t>(start),
                          static_cast<size_t>(ends[static_cast<size_t>(i)] - start));
  };
  if (fEditRow) WriteRow();
  EnsureSetUp();
  // Up to 16 threads read the batch in up to BulkPartsPerThread parts each: the threads that
  // start first take the parts of those that start late (a pool worker woken late, a core taken
  // by other work) instead of leaving one large part to end the read.
  const int64_t threads = std::min<int64_t>(
      {std::max<int64_t>(1, std::thread::hardware_concurrency()), 16, count / BulkRowsPerPart});
  // Every thread as many of them (of at least BulkRowsPerPart rows), so that the parts share out
  // evenly: the rows of 18 parts on 16 threads are read as 16 larger parts, not as 18 of which
  // two threads read two each (the read's time twice a part's instead of 1.125 times).
  const int64_t parts =
      threads * std::clamp<int64_t>(count / (BulkRowsPerPart * std::max<int64_t>(threads, 1)), 1,
                                    BulkPartsPerThread);
  if (threads < 2 || fTupleSize == 0) {
    for (int64_t i = 0; i < count; ++i) AppendRawRow(image(i));
    return;
  }
  if (fStoredRowCount + count > RowCapacity())
    TQZRowArray::SetLength(fRows,
                           std::max(fStoredRowCount + count,
                                    GrowRowCapacity(RowCapacity(), fStoredRowCount, fSender)));
  const int64_t first = fStoredRowCount;
  uint8_t** items = fRows->Items();
  // Each part makes its new texts in a slab of its own: side by side in storage blocks, which a
  // freed table's texts give back for the next, instead of a block of the C library's each.
  std::vector<TQZBulkReadPart> part(static_cast<size_t>(parts));
  std::vector<std::unique_ptr<TQZLinearHeap>> heaps(static_cast<size_t>(parts));
  std::vector<int64_t> read(static_cast<size_t>(parts), 0);  // tuples made, by part
  auto partStart = [&](int64_t k) { return count * k / parts; };
  // The bounds of the rows read, by part.
  std::vector<TQZRowsBounds> bounds(static_cast<size_t>(parts));
  // The farthest reference of each part's String slots to a row before the texts held.
  std::vector<int64_t> partFar(static_cast<size_t>(parts), 0);
  // The String columns' texts by row: kept from the last bulk append when no other change came
  // between, else started at this read's first row (rows before it resolve from their tuples).
  // The table holds at least this read's rows.
  const std::vector<int32_t>& stringColumns = fRowLayout->StringColumns();
  const auto texts = static_cast<int64_t>(stringColumns.size());
  if (fBulkTextsEnd != first || fBulkTexts.size() != stringColumns.size()) {
    fBulkTexts.clear();
    fBulkTexts.resize(stringColumns.size());
    fBulkTextsSize = 0;
    fBulkTextsFirst = first;
    fBulkTextsFarthest = 0;
  }
  fBulkTextsEnd = -1;  // until the read is complete
  const int64_t end = first + count;
  size_t size = 0;
  if (texts > 0) {
    // Sized by need: this read's rows and as many before them (the last read's, when reads
    // come in batches of one size), or as far back as the last read's references reached
    // past the rows held; never shrunk while the texts are kept.
    const auto need = static_cast<size_t>(std::max(2 * count, fBulkTextsFarthest + count));
    size = std::max(std::min(fBulkTextsMaxRows, std::bit_ceil(need)),
                    std::bit_ceil(static_cast<size_t>(count)));
    if (fBulkTextsSize < size) {
      // Grown: the rows held move to their places in the larger table (a column a task).
      const auto old = static_cast<int64_t>(fBulkTextsSize);
      const int64_t from = std::max(fBulkTextsFirst, first - old);
      RunPoolTasks(texts, texts, [&](int64_t j) {
        TLargeBuffer<uint64_t>& t = fBulkTexts[static_cast<size_t>(j)];
        TLargeBuffer<uint64_t> grown = NewLargeBuffer<uint64_t>(size);
        for (int64_t r = from; r < first; ++r)
          grown[static_cast<size_t>(r) & (size - 1)] = t[static_cast<size_t>(r) & (old - 1)];
        t = std::move(grown);
      });
      fBulkTextsFirst = from;
      fBulkTextsSize = size;
    }
    size = fBulkTextsSize;
  }
  const size_t mask = size - 1;
  // Rows before the read that the table still holds once it holds the read's rows.
  const int64_t heldFrom = std::max(fBulkTextsFirst, end - static_cast<int64_t>(size));
  // The text of row target's slot at offset (a String column's texts by row: held): asked for
  // ahead, and taken into v (far: the farthest reach to a row before the texts held, from row r).
  auto askForText = [&](const uint64_t* held, int32_t offset, int64_t target) {
    if (target >= heldFrom)
      __builtin_prefetch(&held[static_cast<size_t>(target) & mask]);
    else
      __builtin_prefetch(items[target] + offset);
  };
  auto takeText = [&](const uint64_t* held, int32_t offset, int64_t r, int64_t target, uint64_t& v,
                      int64_t& far) {
    if (target >= heldFrom) {
      v = held[static_cast<size_t>(target) & mask];
    } else {
      far = std::max(far, r - target);
      v = LoadUnaligned<uint64_t>(items[target] + offset);
    }
  };
  // A text shared by many rows is counted once a task with all of its task's references (the
  // tasks would otherwise contend for its count, one increment a row): an open table of the
  // texts met, handed over when it is half full and at the end. (A table that gave a text's
  // counts over whenever another one took its place made the texts of two columns, or of one
  // with many values, take turns, and every turn an increment the tasks contended for.)
  struct TCounts {
    struct TCount {
      const char* Data = nullptr;
      int32_t Count = 0;
    };
    const size_t kSize = 4096;
    std::vector<TCount> Counts = std::vector<TCount>(kSize);
    // The entries in use, in the order they were taken.
    std::vector<uint16_t> Order = std::vector<uint16_t>(kSize / 2);
    size_t Used = 0;
    void Add(const char* data) {
      if (!data) return;
      size_t i = ((reinterpret_cast<uintptr_t>(data) >> 4) * 0x9E3779B97F4A7C15ull) >> (64 - 12);
      while (Counts[i].Data && Counts[i].Data != data) i = (i + 1) & (kSize - 1);
      TCount& c = Counts[i];
      if (!c.Data) {
        if (Used == kSize / 2) {
          Flush();
          Add(data);
          return;
        }
        c.Data = data;
        Order[Used++] = static_cast<uint16_t>(i);
      } else if (c.Count == std::numeric_limits<int32_t>::max()) {
        TQZStringRef::AddRefData(c.Data, c.Count);
        c.Count = 0;
      }
      ++c.Count;
    }
    void Flush() noexcept {
      // The texts' counts lie anywhere in memory: each is asked for some texts ahead of its
      // change (a locked change waits for its line, and the one after it for that change).
      constexpr size_t kAhead = 24;
      for (size_t k = 0; k < std::min(Used, kAhead); ++k) PrefetchCount(Counts[Order[k]].Data);
      for (size_t k = 0; k < Used; ++k) {
        if (k + kAhead < Used) PrefetchCount(Counts[Order[k + kAhead]].Data);
        TCount& c = Counts[Order[k]];
        TQZStringRef::AddRefData(c.Data, c.Count);
        c = {};
      }
      Used = 0;
    }
    ~TCounts() { Flush(); }
  };
  // What each part settles of its String slots: the slots whose texts it knows by the end of its
  // read (of rows before the read or of its own) take them as their rows are read, still in the
  // core's caches, and gain their counts in the table of the thread reading it. The others are
  // left to the settling once the parts before are read, their kept entries naming rows: a root
  // names a row of an earlier part; a follower names the root of this part whose text it shares
  // (so that the names of rows of earlier parts the part holds are its roots' alone, and a text
  // known for a root is known for its followers at once).
  // The counts a thread a table (flushed once a pass ends, not once a part ends: the parts would
  // contend for the counts of the texts they all share) and each part's.
  std::vector<std::unique_ptr<TCounts>> threadCounts(static_cast<size_t>(threads));
  std::vector<TCounts*> partCounts(static_cast<size_t>(parts));
  // The rows whose entries each part left naming rows, by String column and kind (list 2 * j
  // holds the roots of column j, the next one its followers; room for every row of the part in
  // each), in row order, as offsets from the part's first row: the settling walks these alone.
  struct TLeft {
    std::unique_ptr<int32_t[]> Rows;
    std::vector<int64_t> Count;  // by list
    int64_t Room = 0;            // rows a list
  };
  std::vector<TLeft> partLeft(static_cast<size_t>(parts));
  // The rows of each part that may start a run of rows laid one after another (its first row,
  // and each whose tuple does not follow the one before it), for the runs taken in once the read
  // is complete: walked by the parts, not row by row after them. A part whose list could not
  // grow has its rows walked then.
  std::vector<std::vector<int64_t>> partBreaks(static_cast<size_t>(parts));
  std::vector<uint8_t> partBreaksLost(static_cast<size_t>(parts), 0);
  // The part's read: its rows, their bounds and what it settles of its texts.
  auto readPart = [&](int64_t k) {
    TQZBulkReadPart& p = part[static_cast<size_t>(k)];
    auto& heap = heaps[static_cast<size_t>(k)];
    heap = std::make_unique<TQZLinearHeap>();
    TCounts* counts = partCounts[static_cast<size_t>(k)];
    p.Rows = items;
    p.First = first;
    p.PartFirst = first + partStart(k);
    p.Heap = heap.get();
    // The part counts its tuples on its own: the parts' counters share a cache line.
    int64_t made = 0;
    // Its bounds, too, in a record of its own, noted a column at a time over each few rows
    // just read (still in the core's nearest cache; read again once the part is done, every
    // column's pass had fetched them anew).
    TQZRowsBounds partBounds;
    partBounds.Reset(fRowLayout.get());
    constexpr int64_t kBoundsRows = 64;
    int64_t noted = 0;
    // The String slots naming rows before the read take those rows' texts (final by now) here,
    // the same few rows at a time, their texts asked for together, and then those naming rows
    // of this part what those rows hold (in row order); the names of rows of earlier parts are
    // left to the counting pass (their texts held near, in the texts by row).
    int64_t far = 0;
    TLeft& left = partLeft[static_cast<size_t>(k)];
    left.Room = partStart(k + 1) - partStart(k);
    left.Rows =
        std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(2 * texts * left.Room));
    left.Count.assign(static_cast<size_t>(2 * texts), 0);
    auto takeEarlier = [&](int64_t from, int64_t to) {
      for (size_t j = 0; j < stringColumns.size(); ++j) {
        uint64_t* held = fBulkTexts[j].get();
        int32_t* roots = left.Rows.get() + 2 * static_cast<int64_t>(j) * left.Room;
        int32_t* followers = roots + left.Room;
        int64_t& rootCount = left.Count[2 * j];
        int64_t& followerCount = left.Count[2 * j + 1];
        const int32_t offset = fRowLayout->Offset(stringColumns[j]);
        auto earlier = [&](int64_t r, int64_t& target) {
          const uint64_t v = held[static_cast<size_t>(r) & mask];
          target = static_cast<int64_t>(v >> 1);
          return (v & 1) && target < first;
        };
        int64_t target = 0;
        for (int64_t r = first + from; r < first + to; ++r)
          if (earlier(r, target)) askForText(held, offset, target);
        for (int64_t r = first + from; r < first + to; ++r)
          if (earlier(r, target))
            takeText(held, offset, r, target, held[static_cast<size_t>(r) & mask], far);
        // A slot naming a row of this part takes what that row holds by now (rows in order):
        // its text, or, when it is a root, its name, else the root it follows. A text known so
        // is the row's, counted; a name is left.
        for (int64_t r = first + from; r < first + to; ++r) {
          uint64_t& v = held[static_cast<size_t>(r) & mask];
          if ((v & 1) && static_cast<int64_t>(v >> 1) >= p.PartFirst) {
            const uint64_t named = held[static_cast<size_t>(v >> 1) & mask];
            if (!(named & 1) || static_cast<int64_t>(named >> 1) >= p.PartFirst) v = named;
          }
          uint8_t* slot = items[r] + offset;
          // Noted in both lists, counted in the one it belongs to (no branch on the kind).
          const auto offsetInPart = static_cast<int32_t>(r - p.PartFirst);
          roots[rootCount] = offsetInPart;
          followers[followerCount] = offsetInPart;
          const bool root = static_cast<int64_t>(v >> 1) < p.PartFirst;
          rootCount += static_cast<int64_t>(v & 1) & root;
          followerCount += static_cast<int64_t>(v & 1) & !root;
          if (!(v & 1) && (LoadUnaligned<uint64_t>(slot) & 1)) {
            StoreUnaligned<uint64_t>(slot, v);
            counts->Add(reinterpret_cast<const char*>(v));
          }
        }
      }
    };
    // What the row's String slots hold, as the read hands it out: the slots themselves, just
    // written by wide stores to lines not fetched yet, would be read back only once those
    // stores are done.
    std::vector<uint64_t> rowTexts(stringColumns.size());
    // The rows [from, to) of the part, read: those that may start a run.
    auto noteBreaks = [&](int64_t from, int64_t to) {
      if (fRunStride == 0) return;
      const auto stride = static_cast<uintptr_t>(fRunStride);
      std::vector<int64_t>& breaks = partBreaks[static_cast<size_t>(k)];
      for (int64_t r = first + from; r < first + to; ++r) {
        if (r > first + partStart(k) && reinterpret_cast<uintptr_t>(items[r]) ==
                                            reinterpret_cast<uintptr_t>(items[r - 1]) + stride)
          continue;
        try {
          breaks.push_back(r);
        } catch (const std::bad_alloc&) {
          partBreaksLost[static_cast<size_t>(k)] = 1;
        }
      }
    };
    for (int64_t i = partStart(k), end = partStart(k + 1); i < end; ++i) {
      const std::span<const uint8_t> im = image(i);
      uint8_t*& data = items[first + i];
      data = nullptr;
      try {
        fRowLayout->ReadTupleBulk(data, im.data(), static_cast<int64_t>(im.size()), first + i, p,
                                  rowTexts.data());
      } catch (...) {
        read[static_cast<size_t>(k)] = made + (data ? 1 : 0);
        throw;
      }
      for (size_t j = 0; j < stringColumns.size(); ++j)
        fBulkTexts[j][static_cast<size_t>(first + i) & mask] = rowTexts[j];
      if (++made - noted == kBoundsRows) {
        partBounds.Note(items + first + partStart(k) + noted, made - noted);
        noteBreaks(partStart(k) + noted, partStart(k) + made);
        takeEarlier(partStart(k) + noted, partStart(k) + made);
        noted = made;
      }
    }
    read[static_cast<size_t>(k)] = made;
    partBounds.Note(items + first + partStart(k) + noted, made - noted);
    noteBreaks(partStart(k) + noted, partStart(k) + made);
    takeEarlier(partStart(k) + noted, partStart(k) + made);
    partFar[static_cast<size_t>(k)] = far;
    bounds[static_cast<size_t>(k)] = std::move(partBounds);
  };
  // A part's String slots left naming rows take their texts, and gain their counts, once the parts
  // before it are read. A root follows the names to a text: each step goes to an earlier part (a
  // root's row lies in one, where it holds its text or is a root or a follower there, and a
  // follower names a root of its own part), and that part's task may be settling that very entry,
  // so these entries are read and written whole (relaxed: an entry holds either the name or the
  // text it leads to, and both lead to the same text). A follower's root then holds its text,
  // settled by this task.
  auto entry = [](uint64_t& e) { return std::atomic_ref<uint64_t>(e); };
  auto settleTexts = [&](int64_t k) {
    TCounts& counts = *partCounts[static_cast<size_t>(k)];
    const int64_t from = first + partStart(k);
    // The part's entries left (partLeft) in row order, a String column at a time: the roots
    // first, whose walks end at their texts (the entries those name asked for a few entries
    // ahead), then the followers, a step each to their roots. An entry left names a row until it
    // is settled here (the part's other entries hold texts), so the rows are not read.
    constexpr size_t kNamedAhead = 8;
    for (const size_t kind : {0, 1})
      for (size_t j = 0; j < stringColumns.size(); ++j) {
        uint64_t* held = fBulkTexts[j].get();
        const int32_t offset = fRowLayout->Offset(stringColumns[j]);
        const TLeft& kept = partLeft[static_cast<size_t>(k)];
        const int32_t* left = kept.Rows.get() + static_cast<int64_t>(2 * j + kind) * kept.Room;
        const auto size = static_cast<size_t>(kept.Count[2 * j + kind]);
        auto named = [&](size_t i, int64_t& r) {
          r = from + left[i];
          return entry(held[static_cast<size_t>(r) & mask]).load(std::memory_order_relaxed);
        };
        for (size_t i = 0; i < size; ++i) {
          int64_t r = 0;
          if (i + kNamedAhead < size) {
            const uint64_t ahead = named(i + kNamedAhead, r);
            __builtin_prefetch(&held[static_cast<size_t>(ahead >> 1) & mask]);
            __builtin_prefetch(items[r] + offset);
          }
          uint64_t v = named(i, r);
          do v = entry(held[static_cast<size_t>(v >> 1) & mask]).load(std::memory_order_relaxed);
          while (v & 1);
          entry(held[static_cast<size_t>(r) & mask]).store(v, std::memory_order_relaxed);
          StoreUnaligned<uint64_t>(items[r] + offset, v);
          counts.Add(reinterpret_cast<const char*>(v));
        }
      }
  };
  // One pass, a task a thread: each takes the next part no thread has taken yet and reads it,
  // and settles the texts of the parts it read, in their order, as soon as the parts before them
  // are read (their entries are what its walks follow), on the core that read them; once no part
  // is left it waits for the parts before its own and settles the rest. Parts are taken in their
  // order and a read waits for nothing, so every part a thread waits for is being read. A thread
  // starting late takes fewer parts (none when the others took them all). A part refused lets
  // the parts after it end unsettled (the refusal below undoes them); those before it settle and
  // count theirs, as their tuples then hold.
  enum : int32_t { kReading, kRead, kRefused };
  std::vector<std::atomic<int32_t>> partState(static_cast<size_t>(parts));
  struct TPartDone {
    std::atomic<int32_t>& State;
    int32_t Value = kRefused;
    ~TPartDone() {
      State.store(Value, std::memory_order_release);
      State.notify_all();
    }
  };
  // The state of parts 0..k together: kRead when every one is read, kRefused when one is refused
  // (waiting for those being read, or, without wait, kReading at the first being read).
  auto partsRead = [&](int64_t k, bool wait) {
    for (int64_t j = 0; j <= k; ++j) {
      std::atomic<int32_t>& state = partState[static_cast<size_t>(j)];
      int32_t s;
      while ((s = state.load(std::memory_order_acquire)) == kReading) {
        if (!wait) return s;
        state.wait(kReading, std::memory_order_acquire);
      }
      if (s == kRefused) return s;
    }
    return static_cast<int32_t>(kRead);
  };
  std::atomic<int64_t> nextPart{0};
  bool failed = false;
  try {
    RunPoolTasks(
        threads, threads,
        [&](int64_t thread) {
          auto& counts = threadCounts[static_cast<size_t>(thread)];
          counts = std::make_unique<TCounts>();
          std::vector<int64_t> mine;  // the parts this thread read, in order
          size_t settled = 0;         // of which the first are settled
          auto settleMine = [&](bool wait) {
            while (settled < mine.size()) {
              const int32_t s = partsRead(mine[settled], wait);
              if (s == kReading) return;
              if (s == kRefused) {
                settled = mine.size();
                return;
              }
              settleTexts(mine[settled++]);
            }
          };
          for (int64_t k; (k = nextPart.fetch_add(1, std::memory_order_relaxed)) < parts;) {
            partCounts[static_cast<size_t>(k)] = counts.get();
            {
              TPartDone done{partState[static_cast<size_t>(k)]};
              readPart(k);
              done.Value = kRead;
            }
            mine.push_back(k);
            settleMine(false);
          }
          settleMine(true);
          counts->Flush();
        },
        true);
  } catch (...) {
    failed = true;
  }
  if (failed) {
    // The texts settled hold their counts, so that the tuples let go of them as of their own.
    for (auto& c : threadCounts)
      if (c) c->Flush();
    // The borrowed and pending slots are let go of, the tuples freed with their own strings;
    // the row-by-row read then appends the good rows and raises the error of the refused one.
    for (int64_t k = 0; k < parts; ++k) {
      TQZBulkReadPart& p = part[static_cast<size_t>(k)];
      for (auto* list : {&p.Taken, &p.Roots, &p.Pending})
        for (const TQZBulkSlot& e : *list)
          std::memset(e.Slot, 0, e.Variant ? sizeof(TQZTupleVariantSlot) : sizeof(void*));
      TQZLinearHeap* heap = heaps[static_cast<size_t>(k)].get();
      if (!heap) continue;
      heap->BeginScope();
      for (int64_t i = partStart(k), n = read[static_cast<size_t>(k)]; n > 0; ++i, --n) {
        for (int32_t c : fRowLayout->StringColumns()) {
          uint8_t* slot = items[first + i] + fRowLayout->Offset(c);
          if (LoadUnaligned<uint64_t>(slot) & 1) StoreUnaligned<uint64_t>(slot, 0);
        }
        fRowLayout->FreeTuple(items[first + i], heap);
      }
      heap->ReleaseAll();
    }
    for (int64_t i = 0; i < count; ++i) items[first + i] = nullptr;
    for (int64_t i = 0; i < count; ++i) AppendRawRow(image(i));
    return;
  }
  // The Variant slots borrowed or left pending, once every part is read and its texts settled.
  bool variants = false;
  for (const TQZBulkReadPart& p : part)
    variants = variants || !p.Taken.empty() || !p.Roots.empty() || !p.Pending.empty();
  if (variants) {
    // The roots take the values of their rows, part by part: a root's row lies in an earlier part,
    // where it holds a value, a root resolved by then, or a follower naming such a root (a pending
    // slot always names an earlier row).
    auto resolve = [&](const TQZBulkSlot& e) {
      TQZTupleVariantSlot v;
      std::memcpy(&v, e.Slot, sizeof v);
      do std::memcpy(&v, items[static_cast<int64_t>(v.Payload)] + e.Offset, sizeof v);
      while (v.VType == kBulkPendingVType);
      std::memcpy(e.Slot, &v, sizeof v);
    };
    for (int64_t k = 1; k < parts; ++k) {
      const TQZBulkReadPart& p = part[static_cast<size_t>(k)];
      for (const TQZBulkSlot& e : p.Roots) resolve(e);
    }
    // Each part: its Variant followers (their roots resolved) take their values; then every
    // borrowed value gains its reference.
    RunPoolTasks(parts, threads, [&](int64_t k) {
      TCounts counts;
      const TQZBulkReadPart& p = part[static_cast<size_t>(k)];
      auto counted = [&](const TQZBulkSlot& e) {
        TQZTupleVariantSlot v;
        std::memcpy(&v, e.Slot, sizeof v);
        if (IsStringVarType(v.VType)) counts.Add(reinterpret_cast<const char*>(v.Payload));
      };
      for (const auto* list : {&p.Taken, &p.Roots})
        for (const TQZBulkSlot& e : *list) counted(e);
      for (const TQZBulkSlot& e : p.Pending) {
        resolve(e);
        counted(e);
      }
      counts.Flush();
    });
  }
  fBulkTextsEnd = end;
  fBulkTextsFarthest = *std::max_element(partFar.begin(), partFar.end());
  for (auto& heap : heaps) fHeap->Adopt(*heap);
  for (const TQZRowsBounds& b : bounds) fBounds.Fold(b);
  fStoredRowCount += count;
  fAccessorRow = fStoredRowCount;
  if (fRunStride != 0) {
    // As NoteRuns, over the rows that may start a run alone.
    for (int64_t r = fRunsEnd; r < first; ++r) NoteRunAt(r);
    for (int64_t k = 0; k < parts; ++k) {
      if (partBreaksLost[static_cast<size_t>(k)]) {
        for (int64_t r = first + partStart(k); r < first + partStart(k + 1); ++r) NoteRunAt(r);
      } else {
        for (const int64_t r : partBreaks[static_cast<size_t>(k)]) NoteRunAt(r);
      }
    }
    fRunsEnd = fStoredRowCount;
  }
}

void TQZRowBatch::Free() noexcept {
  if (Layout && Heap) {
    Heap->BeginScope();
    for (uint8_t*& row : Rows) Layout->FreeTuple(row, Heap.get());
    Heap->ReleaseAll();
  }
  Rows.clear();
  Heap.reset();
  Layout = nullptr;
  Bounds.Clear();
}

void TQZCachedRows::ReadRawRowsApart(std::span<const uint8_t> images, std::span<const int64_t> ends,
                                     TQZRowBatch& batch) const {
  batch.Free();
  if (!fRowLayout) CreateSenderError(fSender, SCachedRowsNotEdited.Text())->Raise();
  const auto count = static_cast<int64_t>(ends.size());
  for (int64_t i = 0, start = 0; i < count; start = ends[static_cast<size_t>(i++)])
    if (ends[static_cast<size_t>(i)] < start ||
        ends[static_cast<size_t>(i)] > static_cast<int64_t>(images.size()))
      CreateIndexError(nullptr, "Ends", i, 0, count - 1)->Raise();
  batch.Layout = fRowLayout.get();
  batch.Heap = std::make_unique<TQZLinearHeap>();
  batch.Rows.reserve(static_cast<size_t>(count));
  batch.Bounds.Reset(batch.Layout);
  // Back-references are resolved against the batch's own rows.
  TQZRowDataProvider provider;
  provider.Context = &batch;
  provider.GetRow = [](void* context, int64_t row) -> const uint8_t* {
    const auto& rows = static_cast<TQZRowBatch*>(context)->Rows;
    return row >= 0 && row < static_cast<int64_t>(rows.size()) ? rows[static_cast<size_t>(row)]
                                                               : nullptr;
  };
  try {
    for (int64_t i = 0, start = 0; i < count; start = ends[static_cast<size_t>(i++)]) {
      provider.CurrentRow = i;
      uint8_t* data = nullptr;
      try {
        fRowLayout->ReadTuple(data, images.data() + start, ends[static_cast<size_t>(i)] - start,
                              provider, batch.Heap.get());
      } catch (...) {
        fRowLayout->FreeTuple(data, batch.Heap.get());
        throw;
      }
      if (!data) data = static_cast<uint8_t*>(HeapAllocZeroed(batch.Heap.get(), 1));
      batch.Rows.push_back(data);
      batch.Bounds.Note(data);
    }
  } catch (...) {
    batch.Free();
    throw;
  }
}

TQZRowBatchWriter::TQZRowBatchWriter(TQZRowBatch& batch, const TQZTupleMetaData& layout)
    : fBatch(batch), fLayout(layout), fTexts(static_cast<size_t>(layout.ColumnCount())) {
  batch.Free();
  batch.Layout = &layout;
  batch.Heap = std::make_unique<TQZLinearHeap>(kBatchHeapBlock);
  batch.Bounds.Reset(&layout);
  fNullBits.assign(static_cast<size_t>(std::max(layout.NullsSize(), 8)), 0xFF);
  fNulls = fNullBits.data();
}

namespace {

// The batch's bounds take its complete rows in runs of this many, a column at a time while
// the run is still in the cache (noted one by one, a row's numeric columns cost a tenth of
// the text import's time), and the rest when the writer ends.
constexpr size_t kNotedRows = 64;

// The batch's rows from those its bounds hold (only the writer notes them) to to.
void NoteBatchRows(TQZRowBatch& batch, size_t to) noexcept {
  const auto noted = static_cast<size_t>(batch.Bounds.Rows());
  if (to > noted) batch.Bounds.Note(batch.Rows.data() + noted, static_cast<int64_t>(to - noted));
}

}  // namespace

TQZRowBatchWriter::~TQZRowBatchWriter() {
  Flush();
  // The last rows are complete now; those before them were at a Begin.
  NoteBatchRows(fBatch, fBatch.Rows.size());
}

void TQZRowBatchWriter::Begin() {
  PutNulls();
  const int32_t size = fLayout.TupleSize();
  // A row of no columns has no bytes, but it still has to be a row.
  // The batch's own heap, a linear one, called straight (inline).
  auto* row = static_cast<uint8_t*>(size > 0 ? fBatch.Heap->GetMem(size)
                                             : HeapAllocZeroed(fBatch.Heap.get(), 1));
  if (!row) OutOfMemoryError();
  if (size > 0) std::memset(row, 0, static_cast<size_t>(fLayout.ValuesSize()));
  if (fLayout.NullsSize() <= 8)
    std::memset(fNulls, 0xFF, 8);
  else
    std::memset(fNulls, 0xFF, static_cast<size_t>(fLayout.NullsSize()));
  // The rows so far are complete now (the last one's nulls put above).
  if (fBatch.Rows.size() - static_cast<size_t>(fBatch.Bounds.Rows()) >= kNotedRows)
    NoteBatchRows(fBatch, fBatch.Rows.size());
  fRow = row;
  fBatch.Rows.push_back(row);
}

void TQZRowBatchWriter::Flush() noexcept {
  PutNulls();
  for (auto& texts : fTexts)
    if (texts)
      for (TSeen& seen : texts->Seen) FlushSeen(seen);
}

TQZRowBatchWriter::TColumnTexts* TQZRowBatchWriter::NewTexts(int32_t column) {
  auto& texts = fTexts[static_cast<size_t>(column)];
  texts = std::make_unique<TColumnTexts>();
  return texts.get();
}

const char* TQZRowBatchWriter::LongText(TColumnTexts& texts, std::string_view value) {
  const uint64_t hash = HashBytes(value.data(), value.size());
  TSeen* place = Place(texts, hash);
  ++texts.Looks;
  auto equal = [&](const TSeen& seen) {
    return seen.Length == kShortText + 1 && seen.A == hash &&
           TQZStringRef::TextIs(seen.Data, value);
  };
  if (equal(place[0])) return Shared(texts, place[0]);
  if (equal(place[1])) return Shared(texts, Promoted(place));
  return Remembered(texts, Vacated(place), value, hash, 0);
}

const char* TQZRowBatchWriter::Remembered(TColumnTexts& texts, TSeen& seen, std::string_view value,
                                          uint64_t a, uint64_t b) {
  // A column of texts that seldom repeat is no longer looked up in this batch.
  if (texts.Looks == kTrialLooks && texts.Hits * 4 < texts.Looks) texts.Looking = false;
  const char* data = fSlab.NewData(value);
  FlushSeen(seen);
  seen.Data = data;
  seen.A = a;
  seen.B = b;
  seen.Length = static_cast<uint32_t>(std::min(value.size(), kShortText + 1));
  return data;
}

TQZRowsBounds TQZCachedRows::BatchBounds(TQZRowBatch& batch, int64_t count, int32_t keyColumn,
                                         int64_t firstKey) const {
  TQZRowsBounds bounds;
  if (count <= 0) return bounds;
  // The batch's own when they are of the rows taken (all of them, the writer ended), else the
  // rows taken noted here.
  if (batch.Bounds.Rows() == count) {
    bounds = std::move(batch.Bounds);
    batch.Bounds.Clear();
  } else {
    bounds.Reset(fRowLayout.get());
    bounds.Note(batch.Rows.data(), count);
  }
  if (keyColumn >= 0) bounds.SetNumbered(keyColumn, firstKey);
  return bounds;
}

void TQZCachedRows::AppendRowBatch(TQZRowBatch& batch, int64_t count, int32_t keyColumn,
                                   int64_t firstKey) {
  if (fEditRow) WriteRow();
  EnsureSetUp();
  if (batch.Layout != fRowLayout.get() && !batch.Rows.empty())
    CreateSenderError(fSender, SCachedRowsNotEdited.Text())->Raise();
  count = std::clamp<int64_t>(count, 0, batch.Count());
  if (keyColumn >= 0 && (keyColumn >= fColumnCount || fCells[keyColumn].Type != dtInteger))
    CreateIndexError(nullptr, "KeyColumn", keyColumn, 0, fColumnCount - 1)->Raise();
  const TQZRowsBounds bounds = BatchBounds(batch, count, keyColumn, firstKey);
  if (fStoredRowCount + count > RowCapacity())
    TQZRowArray::SetLength(fRows,
                           std::max(fStoredRowCount + count,
                                    GrowRowCapacity(RowCapacity(), fStoredRowCount, fSender)));
  // The rows beyond count are freed first, one by one (their blocks hold kept rows as well),
  // in their own heap before it is adopted.
  if (batch.Heap)
    for (size_t i = static_cast<size_t>(count); i < batch.Rows.size(); ++i)
      fRowLayout->FreeTuple(batch.Rows[i], batch.Heap.get());
  // (No row array yet when nothing is taken into a table of no rows.)
  uint8_t** items = count > 0 ? fRows->Items() + fStoredRowCount : nullptr;
  for (int64_t i = 0; i < count; ++i) {
    uint8_t* row = batch.Rows[static_cast<size_t>(i)];
    if (keyColumn >= 0) {
      StoreUnaligned<int64_t>(row + fCells[keyColumn].Offset, firstKey + i);
      ClearNullBit(row, keyColumn);
    }
    items[i] = row;
  }
  if (batch.Heap) fHeap->Adopt(*batch.Heap);
  batch.Rows.clear();
  batch.Heap.reset();
  batch.Layout = nullptr;
  fBounds.Fold(bounds);
  fStoredRowCount += count;
  fAccessorRow = fStoredRowCount;
  NoteRuns();
}

// ---------------------------------------------------------------------------------------
// Column readers.

class TQZCachedColumnReaderBase
    : public TQZImplements<TQZInterfacedObject, IQZValuesReader, IQZValuesBatchReader>,
      public IColumnValuesGather,
      public IColumnDateTimeBooleanBlocks,
      public IColumnCellsView {
  QZ_CLASS(TQZCachedColumnReaderBase, TQZInterfacedObject)

 public:
  // Before the set-up the reader has no layout yet: a plain one never sees a row, a raw one
  // takes the layout of the engine at its first read of a row.
  TQZCachedColumnReaderBase(TQZCachedRows& rows, int32_t column, TQZDataType dataType, bool raw)
      : fGeneration(rows.Generation()),
        fOwner(&rows),
        fColumn(column),
        fDataType(dataType),
        fNullMask(static_cast<uint8_t>(1u << (column & 7))) {
    if (rows.RowLayout()) Bind(rows.RowLayout());
    if (raw)
      fEngine = &rows;
    else
      fRows = rows.Rows();
  }

  // Lets go of the rows (or the engine) for good: every later read raises.
  void Detach() noexcept {
    fDetached.store(true, std::memory_order_release);
    fRows = nullptr;
    fEngine = nullptr;
  }

  int64_t get_Count() override { CreateAbstractError(this, "GetCount")->Raise(); }
  TQZDataType get_DataType() override { return fDataType; }

  // The engine's bounds of the column while this reader may read it.
  bool ValueBounds(TQZColumnValueBounds& bounds) const noexcept {
    if (fDetached.load(std::memory_order_acquire) || !fGeneration->Alive()) return false;
    return fOwner->ColumnValueBounds(fColumn, bounds);
  }

  bool GetValueAsBoolean(int64_t index, bool& value) override {
    const uint8_t* r = Row(index);
    value = false;
    if (Null(r)) return false;
    if (fDataType == dtBoolean) {
      value = r[fOffset] != 0;
      return true;
    }
    return fLayout->TryGetAsBoolean(r, fColumn, value);
  }
  bool GetValueAsDateTime(int64_t index, double& value) override {
    const uint8_t* r = Row(index);
    if (Null(r)) {
      value = kNullFloat;
      return false;
    }
    if (fDataType == dtDateTime) {
      std::memcpy(&value, r + fOffset, 8);
      return true;
    }
    return fLayout->TryGetAsDateTime(r, fColumn, value);
  }
  bool GetValueAsFloat(int64_t index, double& value) override {
    const uint8_t* r = Row(index);
    if (Null(r)) {
      value = kNullFloat;
      return false;
    }
    return Float(r, value);
  }
  bool GetValueAsInteger(int64_t index, int64_t& value) override {
    const uint8_t* r = Row(index);
    if (Null(r)) {
      value = 0;
      return false;
    }
    return Integer(r, value);
  }
  bool GetValueAsString(int64_t index, std::string& value) override {
    value.clear();
    const uint8_t* r = Row(index);
    if (Null(r)) return false;
    if (fDataType == dtString) {
      value.assign(TQZStringRef::ViewOf(LoadPtr(r + fOffset)));
      return true;
    }
    return fLayout->TryGetAsString(r, fColumn, value);
  }
  Variant AsVariant(int64_t index) override {
    const uint8_t* r = Row(index);
    return fLayout->GetAsVariant(r, fColumn);
  }
  bool IsNull(int64_t index) override { return Null(Row(index)); }

  // ---- IQZValuesBatchReader ----
  int64_t ReadFloats(int64_t start, TQZFloatBatch values, TQZNullsBatch nulls) override {
    if (fDataType == dtFloat) return PlainBatch(start, values, nulls);
    return Batch(start, values, nulls, kNullFloat,
                 [this](const uint8_t* r, double& v) { return Float(r, v); });
  }
  int64_t ReadIntegers(int64_t start, TQZIntegerBatch values, TQZNullsBatch nulls) override {
    if (fDataType == dtInteger) return PlainBatch(start, values, nulls);
    return Batch(start, values, nulls, int64_t{0},
                 [this](const uint8_t* r, int64_t& v) { return Integer(r, v); });
  }
  // A String column's text as it is stored (a view of the row's own text).
  auto OwnText() const {
    return [this](const uint8_t* r, std::string_view& v) {
      v = TQZStringRef::ViewOf(LoadPtr(r + fOffset));
      return true;
    };
  }
  // Another type's cell as text, kept in store for the batch's life ("" viewed as empty).
  auto TextIn(TQZStringBatchStore& store) const {
    return [this, &store](const uint8_t* r, std::string_view& v) {
      std::string text;
      if (!fLayout->TryGetAsString(r, fColumn, text)) return false;
      v = text.empty() ? std::string_view() : std::string_view(store.emplace_back(std::move(text)));
      return true;
    };
  }
  int64_t ReadStrings(int64_t start, TQZStringBatch values, TQZNullsBatch nulls,
                      TQZStringBatchStore& store) override {
    if (fDataType == dtString) return OwnTexts(start, values, nulls);
    return Batch(start, values, nulls, std::string_view(), TextIn(store));
  }
  // A String column's texts as stored: the rows of a run laid one after another (TQZRowRuns)
  // from the run's first slot on, a tuple's step at a time, without their own slots (a null
  // cell's text is never looked at); the rest through their slots.
  int64_t OwnTexts(int64_t start, TQZStringBatch values, TQZNullsBatch nulls) const {
    CheckNullsBatch(values.size(), nulls.size());
    const auto n = static_cast<int64_t>(values.size());
    if (n == 0) return 0;
    if (const TQZColumnCopyHold hold = Copy(start, n)) {
      TQZColumnCopy* copy = hold.Get();
      std::string_view* out = values.data();
      return ThroughCopy<const char*>(
          *copy, start, n, nulls,
          [&](int64_t from, int64_t to, TQZNullsBatch part) {
            return OwnTextsOfRows(
                start + from,
                values.subspan(static_cast<size_t>(from), static_cast<size_t>(to - from)), part);
          },
          [&](const std::byte* cells, int64_t from, int64_t to) {
            for (int64_t i = from; i < to; ++i, cells += kCopyCellSize)
              out[i] = TQZStringRef::ViewOf(LoadPtr(cells));
          });
    }
    return OwnTextsOfRows(start, values, nulls);
  }
  // OwnTexts straight from the rows.
  int64_t OwnTextsOfRows(int64_t start, TQZStringBatch values, TQZNullsBatch nulls) const {
    const auto n = static_cast<int64_t>(values.size());
    if (n == 0) return 0;
    int64_t count;
    uint8_t* const* rows = BatchRows(start, n, count);
    const TQZRowRuns runs = fOwner->RowRuns(ViewArray());
    // In locals: the flags written may alias the reader's own fields.
    const int32_t offset = fOffset, nullByte = fNullByte;
    const uint8_t nullMask = fNullMask;
    int64_t nullCount = 0;
    for (int64_t i = 0; i < n;) {
      int64_t end;
      const bool run = runs.Find(start + i, end);
      const int64_t to = end - start < n ? end - start : n;
      const auto part = static_cast<size_t>(to - i);
      const TQZNullsBatch partNulls =
          nulls.empty() ? nulls : nulls.subspan(static_cast<size_t>(i), part);
      if (!run) {
        nullCount += Batch(start + i, values.subspan(static_cast<size_t>(i), part), partNulls,
                           std::string_view(), OwnText());
        i = to;
        continue;
      }
      const uint8_t* r = rows[i];
      const int64_t stride = runs.Stride;
      std::string_view* out = values.data() + i;
      for (size_t k = 0; k < part; ++k, r += stride) {
        const bool isNull = (r[nullByte] & nullMask) != 0;
        if (isNull)
          out[k] = std::string_view();
        else
          out[k] = TQZStringRef::ViewOf(LoadPtr(r + offset));
        nullCount += isNull;
        if (!partNulls.empty()) partNulls[k] = isNull;
      }
      i = to;
    }
    return nullCount;
  }

  // ---- IColumnValuesGather ----
  int64_t GatherFloats(TQZRowsBatch rows, TQZFloatBatch values, TQZNullsBatch nulls) override {
    if (fDataType == dtFloat)
      return Gather(rows, values, nulls, kNullFloat, [this](const uint8_t* r, double& v) {
        std::memcpy(&v, r + fOffset, sizeof v);
        return true;
      });
    return Gather(rows, values, nulls, kNullFloat,
                  [this](const uint8_t* r, double& v) { return Float(r, v); });
  }
  int64_t GatherIntegers(TQZRowsBatch rows, TQZIntegerBatch values, TQZNullsBatch nulls) override {
    return Gather(rows, values, nulls, int64_t{0},
                  [this](const uint8_t* r, int64_t& v) { return Integer(r, v); });
  }
  int64_t GatherStrings(TQZRowsBatch rows, TQZStringBatch values, TQZNullsBatch nulls,
                        TQZStringBatchStore& store) override {
    if (fDataType == dtString) return Gather(rows, values, nulls, std::string_view(), OwnText());
    return Gather(rows, values, nulls, std::string_view(), TextIn(store));
  }

  // A cell that is not null read as GetValueAsDateTime and GetValueAsBoolean (1 or 0) read it.
  auto DateTimeCell() const {
    return [this](const uint8_t* r, double& v) {
      if (fDataType == dtDateTime) {
        std::memcpy(&v, r + fOffset, sizeof v);
        return true;
      }
      return fLayout->TryGetAsDateTime(r, fColumn, v);
    };
  }
  auto BooleanCell() const {
    return [this](const uint8_t* r, int64_t& v) {
      bool b = false;
      const bool has = fDataType == dtBoolean ? (b = r[fOffset] != 0, true)
                                              : fLayout->TryGetAsBoolean(r, fColumn, b);
      v = has && b ? 1 : 0;
      return has;
    };
  }

  // ---- IColumnDateTimeBooleanBlocks: the cells as GetValueAsDateTime and GetValueAsBoolean
  // read them ----
  int64_t ReadDateTimes(int64_t start, TQZFloatBatch values, TQZNullsBatch nulls) override {
    return Batch(start, values, nulls, kNullFloat, DateTimeCell());
  }
  int64_t GatherDateTimes(TQZRowsBatch rows, TQZFloatBatch values, TQZNullsBatch nulls) override {
    return Gather(rows, values, nulls, kNullFloat, DateTimeCell());
  }
  int64_t ReadBooleans(int64_t start, TQZIntegerBatch values, TQZNullsBatch nulls) override {
    return Batch(start, values, nulls, int64_t{0}, BooleanCell());
  }
  int64_t GatherBooleans(TQZRowsBatch rows, TQZIntegerBatch values, TQZNullsBatch nulls) override {
    return Gather(rows, values, nulls, int64_t{0}, BooleanCell());
  }

 private:
  bool Null(const uint8_t* r) const noexcept { return (r[fNullByte] & fNullMask) != 0; }

  bool Float(const uint8_t* r, double& value) const {
    if (fDataType == dtFloat || fDataType == dtDateTime) {
      std::memcpy(&value, r + fOffset, 8);
      return true;
    }
    if (fDataType == dtInteger) {
      int64_t i;
      std::memcpy(&i, r + fOffset, 8);
      value = static_cast<double>(i);
      return true;
    }
    return fLayout->TryGetAsFloat(r, fColumn, value);
  }
  bool Integer(const uint8_t* r, int64_t& value) const {
    if (fDataType == dtInteger) {
      std::memcpy(&value, r + fOffset, 8);
      return true;
    }
    return fLayout->TryGetAsInteger(r, fColumn, value);
  }

  void CheckAlive() const {
    if (fDetached.load(std::memory_order_acquire) || !fGeneration->Alive())
      CreateError(SCachedRowsNotOpened.Text())->Raise();
  }

  void Bind(const TQZTupleMetaData* layout) noexcept {
    fLayout = layout;
    fOffset = layout->Offset(fColumn);
    fNullByte = layout->NullsOffset() + (fColumn >> 3);
  }

  // A raw reader made before the set-up binds to the layout once its engine holds rows (the
  // layout of a generation never changes).
  void EnsureBound() const {
    if (fBound.load(std::memory_order_acquire)) return;
    std::call_once(fBindOnce, [this] {
      auto* self = const_cast<TQZCachedColumnReaderBase*>(this);
      if (!fLayout) self->Bind(fEngine->RowLayout());
      fBound.store(true, std::memory_order_release);
    });
  }

  // The rows this reader sees: its own array, or the engine's current one with the begun row
  // while the engine shows it.
  void View(uint8_t* const*& items, int64_t& count) const {
    if (fEngine) {
      const Ref<TQZRowArray>& rows = fEngine->Rows();
      items = rows ? rows->Items() : nullptr;
      count = fEngine->RowCount();
    } else {
      items = fRows ? fRows->Items() : nullptr;
      count = fRows ? fRows->Length() : 0;
    }
  }

  // The range named is that of the posted rows (a begun row shown is not one of them).
  [[noreturn]] void RaiseRow(int64_t row, int64_t count) const {
    if (fEngine) count = fEngine->StoredRowCount();
    CreateErrorFmt(SCachedRowOutOfRange, {row, int64_t{0}, count - 1})->Raise();
  }

  const uint8_t* Row(int64_t index) const {
    CheckAlive();
    uint8_t* const* items;
    int64_t count;
    View(items, count);
    if (static_cast<uint64_t>(index) >= static_cast<uint64_t>(count) || !items[index])
      RaiseRow(index, count);
    EnsureBound();
    return items[index];
  }

  // The rows [start, start + n) of the reader's view, checked.
  uint8_t* const* BatchRows(int64_t start, int64_t n, int64_t& count) const {
    CheckAlive();
    uint8_t* const* items;
    View(items, count);
    if (start < 0 || start > count || n > count - start)
      RaiseRow(start < 0 || start >= count ? start : count, count);
    EnsureBound();
    return items + start;
  }

  // A column whose slots hold T itself (Float as double, Integer as int64_t), without the null
  // flags where no row of the generation holds a null in the column (the engine's bounds; rows
  // never change once posted). The rows of a run laid one after another (TQZRowRuns) are read
  // from the run's first slot on, a tuple's step at a time, without their own slots; the rest
  // four rows at a time (their slots and cells asked for together), and the row that raises,
  // one at a time.
  template <class T>
  int64_t PlainBatch(int64_t start, std::span<T> values, TQZNullsBatch nulls) const {
    CheckNullsBatch(values.size(), nulls.size());
    const auto n = static_cast<int64_t>(values.size());
    if (n == 0) return 0;
    if (const TQZColumnCopyHold hold = Copy(start, n)) {
      TQZColumnCopy* copy = hold.Get();
      T* out = values.data();
      return ThroughCopy<T>(
          *copy, start, n, nulls,
          [&](int64_t from, int64_t to, TQZNullsBatch part) {
            return PlainRows(
                start + from,
                values.subspan(static_cast<size_t>(from), static_cast<size_t>(to - from)), part);
          },
          [&](const std::byte* cells, int64_t from, int64_t to) {
            std::memcpy(out + from, cells, static_cast<size_t>(to - from) * sizeof(T));
          });
    }
    return PlainRows(start, values, nulls);
  }

  // ---- IColumnCellsView ----
  int64_t ViewIntegers(int64_t start, std::span<int64_t> buffer, TQZNullsBatch nulls,
                       TQZCellsView& view) override {
    return fDataType == dtInteger ? ViewCells(start, buffer, nulls, view) : NoView(view);
  }
  int64_t ViewFloats(int64_t start, std::span<double> buffer, TQZNullsBatch nulls,
                     TQZCellsView& view) override {
    return fDataType == dtFloat ? ViewCells(start, buffer, nulls, view) : NoView(view);
  }
  int64_t ViewTextData(int64_t start, std::span<const char*> buffer, TQZNullsBatch nulls,
                       TQZCellsView& view) override {
    return fDataType == dtString ? ViewCells(start, buffer, nulls, view) : NoView(view);
  }
  static int64_t NoView(TQZCellsView& view) noexcept {
    view = TQZCellsView();
    return -1;
  }
  // The cells of rows [start, start + n) in the column's copy when one filled block of it holds
  // them all (the block filled now by this read when no other is filling it), else PlainBatch's
  // read into buffer and nulls.
  template <class T>
  int64_t ViewCells(int64_t start, std::span<T> buffer, TQZNullsBatch nulls, TQZCellsView& view) {
    if (nulls.size() != buffer.size())
      CreateErrorFmt("Nulls must hold %d items", {static_cast<int64_t>(buffer.size())})->Raise();
    view = TQZCellsView();
    const auto n = static_cast<int64_t>(buffer.size());
    if (n > 0) {
      if (TQZColumnCopyHold hold = Copy(start, n)) {
        TQZColumnCopy& copy = *hold.Get();
        const int64_t b = start / TQZColumnCopy::kBlockRows;
        std::byte* cells = copy.Cells.get();
        uint8_t* flags = copy.Nulls.get();
        const auto fill = [&](int64_t first, int64_t count) {
          T* to = reinterpret_cast<T*>(cells + static_cast<size_t>(first) * kCopyCellSize);
          return PlainRows(first, std::span<T>(to, static_cast<size_t>(count)),
                           TQZNullsBatch(flags + first, static_cast<size_t>(count)));
        };
        if (start + n <= copy.Rows && (start + n - 1) / TQZColumnCopy::kBlockRows == b &&
            copy.Ready(b, fill)) {
          view.Cells = cells + static_cast<size_t>(start) * kCopyCellSize;
          view.Nulls = flags + start;
          int64_t nullCount = 0;
          if (copy.BlockNulls[static_cast<size_t>(b)] != 0)
            for (int64_t i = 0; i < n; ++i) nullCount += view.Nulls[i];
          view.Hold = std::move(hold);
          return nullCount;
        }
      }
    }
    view.Cells = buffer.data();
    view.Nulls = nulls.data();
    return PlainBatch(start, buffer, nulls);
  }

  // The copy of the column for a batch read of n rows from start (the reader's view checked
  // first, as every batch read checks it), held for the read, or none.
  TQZColumnCopyHold Copy(int64_t start, int64_t n) const {
    int64_t count;
    BatchRows(start, n, count);
    return fOwner->ColumnCopyFor(fColumn, ViewArray(), n);
  }

  // A batch read of rows [start, start + n) through the column's copy: each block of the copy it
  // meets filled first where no other read is filling it (from the rows as PlainRows<T> reads
  // them: T an Integer's, a Float's or a text's data pointer), then its cells handed to
  // take(cells, from, to) for batch items [from, to) and its null flags copied; the items of a
  // block being filled, and past the copy's rows, read by byRows(from, to, nulls of the items).
  // Answers the null cells.
  template <class T, class ByRows, class Take>
  int64_t ThroughCopy(TQZColumnCopy& copy, int64_t start, int64_t n, TQZNullsBatch nulls,
                      ByRows&& byRows, Take&& take) const {
    static_assert(sizeof(T) == kCopyCellSize);
    std::byte* cells = copy.Cells.get();
    uint8_t* flags = copy.Nulls.get();
    auto fill = [&](int64_t first, int64_t count) {
      // The block's cells begin their life as T here.
      T* to = reinterpret_cast<T*>(cells + static_cast<size_t>(first) * kCopyCellSize);
      return PlainRows(first, std::span<T>(to, static_cast<size_t>(count)),
                       TQZNullsBatch(flags + first, static_cast<size_t>(count)));
    };
    auto part = [&](int64_t from, int64_t to) {
      return nulls.empty()
                 ? nulls
                 : nulls.subspan(static_cast<size_t>(from), static_cast<size_t>(to - from));
    };
    int64_t nullCount = 0;
    for (int64_t i = 0; i < n;) {
      const int64_t row = start + i;
      if (row >= copy.Rows) {
        nullCount += byRows(i, n, part(i, n));
        break;
      }
      const int64_t b = row / TQZColumnCopy::kBlockRows;
      const int64_t to =
          std::min(n, std::min(copy.Rows, (b + 1) * TQZColumnCopy::kBlockRows) - start);
      if (!copy.Ready(b, fill)) {
        nullCount += byRows(i, to, part(i, to));
        i = to;
        continue;
      }
      take(cells + static_cast<size_t>(row) * kCopyCellSize, i, to);
      const auto m = static_cast<size_t>(to - i);
      if (copy.BlockNulls[static_cast<size_t>(b)] == 0) {
        if (!nulls.empty()) std::memset(nulls.data() + i, 0, m);
      } else {
        const uint8_t* f = flags + row;
        int64_t c = 0;
        for (size_t k = 0; k < m; ++k) c += f[k];
        nullCount += c;
        if (!nulls.empty()) std::memcpy(nulls.data() + i, f, m);
      }
      i = to;
    }
    return nullCount;
  }

  // PlainBatch straight from the rows (for a String column: its data pointers, nil for null).
  template <class T>
  int64_t PlainRows(int64_t start, std::span<T> values, TQZNullsBatch nulls) const {
    const auto n = static_cast<int64_t>(values.size());
    if (n == 0) return 0;
    TQZColumnValueBounds bounds;
    const bool noNulls = ValueBounds(bounds) && bounds.Nulls == 0;
    int64_t count;
    uint8_t* const* rows = BatchRows(start, n, count);
    const TQZRowRuns runs = fOwner->RowRuns(ViewArray());
    // In locals: the flags written may alias the reader's own fields.
    const TPlainCells cells{fOffset, fNullByte, fNullMask, noNulls};
    T* out = values.data();
    uint8_t* flags = nulls.empty() ? nullptr : nulls.data();
    int64_t nullCount = 0;
    for (int64_t i = 0; i < n;) {
      int64_t end;
      const bool run = runs.Find(start + i, end);
      const int64_t to = end - start < n ? end - start : n;
      uint8_t* const* at = rows + i;
      T* part = out + i;
      uint8_t* partFlags = flags ? flags + i : nullptr;
      nullCount += run ? cells.Strided(*at, runs.Stride, to - i, part, partFlags)
                       : cells.Slots(at, to - i, part, partFlags,
                                     [&](int64_t k) { RaiseRow(start + i + k, count); });
      i = to;
    }
    return nullCount;
  }

  // The cells of one column of rows into out (nil flags: none written), the null cells as T's
  // null value; answers the null cells.
  struct TPlainCells {
    int32_t Offset;
    int32_t NullByte;
    uint8_t NullMask;
    bool NoNulls;  // no row holds a null in the column

    template <class T>
    static T NullValue() noexcept {
      if constexpr (std::is_floating_point_v<T>) {
        return T(kNullFloat);
      } else {
        return T{};
      }
    }
    // Rows whose tuples lie stride bytes apart from first's.
    template <class T>
    int64_t Strided(const uint8_t* first, int64_t stride, int64_t n, T* out,
                    uint8_t* flags) const noexcept {
      const uint8_t* cell = first + Offset;
      if (NoNulls) {
        for (int64_t i = 0; i < n; ++i) std::memcpy(out + i, cell + i * stride, sizeof(T));
        if (flags) std::memset(flags, 0, static_cast<size_t>(n));
        return 0;
      }
      const uint8_t* null = first + NullByte;
      const uint8_t nullMask = NullMask;
      const T nullValue = NullValue<T>();
      int64_t nullCount = 0;
      for (int64_t i = 0; i < n; ++i) {
        const bool isNull = (null[i * stride] & nullMask) != 0;
        T v;  // a null cell's slot is read and not used
        std::memcpy(&v, cell + i * stride, sizeof(T));
        out[i] = isNull ? nullValue : v;
        nullCount += isNull;
        if (flags) flags[i] = isNull;
      }
      return nullCount;
    }
    // Rows through their slots; raise(k) for a nil slot k (it does not return).
    template <class T, class Raise>
    int64_t Slots(uint8_t* const* rows, int64_t n, T* out, uint8_t* flags, Raise&& raise) const {
      // The slots of rows i .. i + 3 into four; false where one is nil (raised one row at a
      // time).
      const uint8_t* four[4];
      auto slots = [rows, &four](int64_t i) {
        for (int k = 0; k < 4; ++k) four[k] = rows[i + k];
        return four[0] && four[1] && four[2] && four[3];
      };
      const int32_t offset = Offset;
      int64_t i = 0;
      if (NoNulls) {
        for (; i + 4 <= n && slots(i); i += 4)
          for (int k = 0; k < 4; ++k) std::memcpy(out + i + k, four[k] + offset, sizeof(T));
        for (; i < n; ++i) {
          if (!rows[i]) raise(i);
          std::memcpy(out + i, rows[i] + offset, sizeof(T));
        }
        if (flags) std::memset(flags, 0, static_cast<size_t>(n));
        return 0;
      }
      const int32_t nullByte = NullByte;
      const uint8_t nullMask = NullMask;
      const T nullValue = NullValue<T>();
      int64_t nullCount = 0;
      for (; i + 4 <= n && slots(i); i += 4) {
        bool null[4];
        T v[4];  // a null cell's slot is read and not used
        for (int k = 0; k < 4; ++k) {
          null[k] = (four[k][nullByte] & nullMask) != 0;
          std::memcpy(&v[k], four[k] + offset, sizeof(T));
        }
        for (int k = 0; k < 4; ++k) {
          out[i + k] = null[k] ? nullValue : v[k];
          nullCount += null[k];
        }
        if (flags)
          for (int k = 0; k < 4; ++k) flags[i + k] = null[k];
      }
      for (; i < n; ++i) {
        const uint8_t* r = rows[i];
        if (!r) raise(i);
        const bool isNull = (r[nullByte] & nullMask) != 0;
        if (isNull)
          out[i] = nullValue;
        else
          std::memcpy(out + i, r + offset, sizeof(T));
        nullCount += isNull;
        if (flags) flags[i] = isNull;
      }
      return nullCount;
    }
  };

  // The row array of the reader's view (nil before any).
  const TQZRowArray* ViewArray() const noexcept {
    return fEngine ? fEngine->Rows().get() : fRows.get();
  }

  template <class T, class Get>
  int64_t Batch(int64_t start, std::span<T> values, TQZNullsBatch nulls, T nullValue,
                Get&& get) const {
    CheckNullsBatch(values.size(), nulls.size());
    const auto n = static_cast<int64_t>(values.size());
    if (n == 0) return 0;
    int64_t count;
    uint8_t* const* rows = BatchRows(start, n, count);
    int64_t nullCount = 0;
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t* r = rows[i];
      if (!r) RaiseRow(start + i, count);
      bool has = !Null(r) && get(r, values[i]);
      if (!has) {
        values[i] = nullValue;
        ++nullCount;
      }
      if (!nulls.empty()) nulls[i] = has ? 0 : 1;
    }
    return nullCount;
  }

  // Rows[i] into values[i]: the row slots some rows ahead and then their cells are asked for
  // before they are read, so that the random reads of a row mapping overlap (far enough ahead
  // for a read from memory: a cell asked for 8 rows ahead arrived too late in a sorted read-out).
  template <class T, class Get>
  int64_t Gather(TQZRowsBatch rows, std::span<T> values, TQZNullsBatch nulls, T nullValue,
                 Get&& get) const {
    CheckGatherBatch(rows.size(), values.size(), nulls.size());
    const auto n = static_cast<int64_t>(rows.size());
    if (n == 0) return 0;
    CheckAlive();
    uint8_t* const* items;
    int64_t count;
    View(items, count);
    // An empty store may have no layout yet: every row asked for is out of range.
    if (count == 0) RaiseRow(rows[0], count);
    EnsureBound();
    constexpr int64_t kSlotsAhead = 48, kCellsAhead = 24;
    const auto inside = [count](int64_t row) {
      return static_cast<uint64_t>(row) < static_cast<uint64_t>(count);
    };
    int64_t nullCount = 0;
    for (int64_t i = 0; i < n; ++i) {
      if (i + kSlotsAhead < n && inside(rows[i + kSlotsAhead]))
        __builtin_prefetch(items + rows[i + kSlotsAhead]);
      if (i + kCellsAhead < n && inside(rows[i + kCellsAhead]))
        if (const uint8_t* ahead = items[rows[i + kCellsAhead]]) {
          __builtin_prefetch(ahead + fOffset);
          __builtin_prefetch(ahead + fNullByte);
        }
      const int64_t row = rows[i];
      if (!inside(row) || !items[row]) RaiseRow(row, count);
      const uint8_t* r = items[row];
      const bool has = !Null(r) && get(r, values[i]);
      if (!has) {
        values[i] = nullValue;
        ++nullCount;
      }
      if (!nulls.empty()) nulls[i] = has ? 0 : 1;
    }
    return nullCount;
  }

  Ref<TQZRowsGeneration> fGeneration;
  const TQZCachedRows* fOwner;  // alive while the generation is (the engine ends it)
  Ref<TQZRowArray> fRows;
  TQZCachedRows* fEngine = nullptr;
  const TQZTupleMetaData* fLayout = nullptr;
  int32_t fColumn;
  TQZDataType fDataType;
  int32_t fOffset = 0;
  int32_t fNullByte = 0;
  uint8_t fNullMask;
  std::atomic<bool> fDetached{false};
  mutable std::atomic<bool> fBound{false};
  mutable std::once_flag fBindOnce;
};

// Keeps its own reference to the row array it was made with.
class TQZVariantCachedColumnReader final : public TQZCachedColumnReaderBase {
  QZ_CLASS(TQZVariantCachedColumnReader, TQZCachedColumnReaderBase)

 public:
  TQZVariantCachedColumnReader(TQZCachedRows& rows, int32_t column, TQZDataType dataType)
      : TQZCachedColumnReaderBase(rows, column, dataType, false) {}
};

// Reads the engine's current row array on every call.
class TQZVariantCachedRawColumnReader final : public TQZCachedColumnReaderBase {
  QZ_CLASS(TQZVariantCachedRawColumnReader, TQZCachedColumnReaderBase)

 public:
  TQZVariantCachedRawColumnReader(TQZCachedRows& rows, int32_t column, TQZDataType dataType)
      : TQZCachedColumnReaderBase(rows, column, dataType, true) {}
};

Ref<IQZValuesReader> TQZCachedRows::CreateColumnReader(int32_t column, bool raw) {
  const int32_t count = fRowLayout ? fColumnCount : static_cast<int32_t>(fColumnTypes.size());
  if (column < 0 || column >= count)
    CreateIndexError(fSender, "Column", column, 0, count - 1)->Raise();
  const TQZDataType type =
      fRowLayout ? fRowLayout->DataType(column) : fColumnTypes[static_cast<size_t>(column)];
  // Readers made before the set-up belong to the generation the set-up will start.
  if (!fGeneration) fGeneration = Ref<TQZRowsGeneration>(new TQZRowsGeneration());
  TQZColumnCopyBudget::Process().Tick();
  if (raw) return Make<TQZVariantCachedRawColumnReader>(*this, column, type);
  return Make<TQZVariantCachedColumnReader>(*this, column, type);
}

void TQZCachedRows::DetachColumnReader(IQZValuesReader* reader) noexcept {
  try {
    if (auto* own = dynamic_cast<TQZCachedColumnReaderBase*>(InterfaceToObject(reader)))
      own->Detach();
  } catch (...) {
    // An interface without an object behind it is no reader of the engine.
  }
}

bool TQZCachedRows::ReaderValueBounds(IQZValuesReader* reader,
                                      TQZColumnValueBounds& bounds) noexcept {
  try {
    if (auto* own = dynamic_cast<TQZCachedColumnReaderBase*>(InterfaceToObject(reader)))
      return own->ValueBounds(bounds);
  } catch (...) {
    // An interface without an object behind it is no reader of the engine.
  }
  return false;
}

}  // namespace qz
