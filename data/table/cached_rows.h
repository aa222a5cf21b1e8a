// The rows of the materialised table: tuples in a linear heap, a counted row array, string
// sharing while the table is written, raw row images, and the column readers over them.
//
// TQZCachedRows is the engine the materialised table owns and drives; it knows nothing of
// states, events or column definitions. The table gives it the column data types and locale
// settings (SetColumns) and the string-cache settings; the first BeginRow, PrepareRowsCapacity
// or AppendRawRow sets it up from them (a 64 KiB linear heap, the row layout, the string
// cache when CacheStrings is on and StringCacheMaxSize is above 0).
//
// Writing: BeginRow begins an all-null tuple at the entry StoredRowCount of the row array
// (growing it: 4 entries while its length is at most 8, 16 while at most 64, a quarter
// beyond), the typed writes fill it, WriteRow posts it. A string is interned while the cache
// exists (only character data on a 16-byte boundary), else shares the instance of the last
// posted row when equal; a string Variant likewise. Finish shrinks the array to the posted
// rows and drops the cache; Clear frees everything (tuples last to first inside a release
// scope, then all heap blocks at once) and returns the engine to the state before set-up.
//
// Reading: GetRow, raw images (ReadRawRow… with the shared-value finder, AppendRawRow) and
// the column readers. Every set-up starts a new data generation, which Clear ends; readers
// carry the generation they were made in and raise "Data set is not in the opened state"
// once it ended instead of touching freed rows. Readers may be made before the set-up: they
// join the generation the set-up starts (a plain one reads no row, a raw one reads the rows
// written later). A detached reader (DetachColumnReader) raises the same error for good. A
// plain reader keeps its own reference to the row array (later growth makes a new array and
// leaves its snapshot alone); a raw reader reads the engine's current array on every call.
// Both answer IQZValuesBatchReader.
//
// Bounds: for each Float, DateTime and Integer column the engine keeps, over every row posted
// by WriteRow or AppendRawRow in the current generation, the nulls, the NaNs, the least and
// greatest of the other values and whether they come in order (ReaderValueBounds). Rows are never
// changed once posted, so what holds of every posted row holds of any of them (also after
// TruncateRows). The bulk appends keep the same bounds: each part of AppendRawRows notes its rows
// on its thread, a batch its rows as they are read or written (TQZRowBatch::Bounds), and the
// engine folds them in row order when the rows join it (TQZRowsBounds).
//
// Writing is single-threaded; readers and raw reads may run on several threads once written.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/object.h"
#include "core/containers/large_buffer.h"
#include "core/core_intf.h"
#include "core/text/format.h"
#include "core/text/short_text_hash.h"
#include "core/values/variant.h"
#include "data/table/counted_string.h"
#include "data/table/data_generation.h"
#include "data/table/string_cache.h"
#include "data/table/sys_heap.h"
#include "data/table/tuple.h"

namespace qz {

inline constexpr TQZMessage<0> SMaxRowCountReached = "Maximum row count limit reached";
inline constexpr TQZMessage<3> SCachedRowOutOfRange = "Row number %d is out of [%d; %d] range";
inline constexpr TQZMessage<0> SCachedRowsNotOpened = "Data set is not in the opened state";
inline constexpr TQZMessage<0> SCachedRowsNotEdited = "Data set is not in the edited state";

// Rows read from row images apart from the table (TQZCachedRows::ReadRawRowsApart), on any
// thread, into a heap of their own, for AppendRowBatch to append. A batch that is not appended
// frees its rows when it is dropped or read again: drop it while the table's rows stand (before
// the table is cleared or closed).
// What the engine knows of a numeric column's values (TQZCachedRows::ReaderValueBounds): over
// every row posted in the generation, the nulls, the NaNs (Float, DateTime), the least and
// greatest of the other values (Min > Max when there is none) and their order.
struct TQZColumnValueBounds {
  TQZDataType DataType = dtNone;
  int64_t Rows = 0;
  int64_t Nulls = 0;
  int64_t NaNs = 0;
  double MinReal = 0;  // Float, DateTime
  double MaxReal = 0;
  int64_t MinInteger = 0;  // Integer
  int64_t MaxInteger = 0;
  // Whether the values that are neither null nor NaN, in row order, never fall (Rising) and never
  // rise (Falling) from one to the next (both when there are fewer than two).
  bool Rising = true;
  bool Falling = true;
  // The rows holding a value that is neither null nor NaN.
  int64_t Values() const noexcept { return Rows - Nulls - NaNs; }
};

// The bounds (TQZColumnValueBounds) of the Float, DateTime and Integer columns of a layout over a
// run of rows, noted row by row; a run folded into the one before it gives the bounds of both, as
// if its rows had been noted after that one's (the same least and greatest, +0 and -0 alike).
class TQZRowsBounds {
 public:
  // Follows the numeric columns of the layout (none for nil), over no rows yet.
  void Reset(const TQZTupleMetaData* layout);
  // No columns, no rows.
  void Clear() noexcept {
    fCells.clear();
    fRows = 0;
  }
  // Takes in a row of the layout after the rows noted so far.
  void Note(const uint8_t* row) noexcept;
  // Takes in rows[0, count) so (a column at a time).
  void Note(uint8_t* const* rows, int64_t count) noexcept;
  // Takes in the rows of next, a run of the same layout whose rows follow this one's.
  void Fold(const TQZRowsBounds& next) noexcept;
  // Makes the column, if followed, hold first, first + 1, … in the rows noted (a numbered column).
  void SetNumbered(int32_t column, int64_t first) noexcept;
  int64_t Rows() const noexcept { return fRows; }
  // The bounds of a column followed; false else.
  bool Column(int32_t column, TQZColumnValueBounds& bounds) const noexcept;

 private:
  struct TCell {
    int32_t Column;
    int32_t Offset;
    TQZDataType Type;
    TQZColumnValueBounds Bounds;  // its Rows unused
    bool HasValue = false;        // a value met that is neither null nor NaN: the first and last
    int64_t FirstInteger = 0;
    int64_t LastInteger = 0;
    double FirstReal = 0;
    double LastReal = 0;
  };
  std::vector<TCell> fCells;  // in column order
  int32_t fNullsOffset = 0;
  int64_t fRows = 0;
};

struct TQZRowBatch {
  TQZRowBatch() = default;
  TQZRowBatch(const TQZRowBatch&) = delete;
  TQZRowBatch& operator=(const TQZRowBatch&) = delete;
  ~TQZRowBatch() { Free(); }
  // The rows read, in image order.
  int64_t Count() const noexcept { return static_cast<int64_t>(Rows.size()); }
  // Frees the rows that were not appended.
  void Free() noexcept;

  std::vector<uint8_t*> Rows;
  std::unique_ptr<TQZLinearHeap> Heap;
  const TQZTupleMetaData* Layout = nullptr;  // the layout the rows were read in
  // The bounds of the rows read or written (complete once the writer ended).
  TQZRowsBounds Bounds;
};

// Rows made in a batch value by value, on any thread, in the table's layout (the Layout that
// ReadRawRowsApart gives a batch, also for no images): every row begins all null, each set
// value clears its column's null bit. A text that an earlier row of the batch holds in the same
// column is shared with that row, as a back-reference of a row image shares it: 512 texts of
// each column are remembered, two for each of 256 values of their hash (the one met last, and
// the one before it, so that a few texts that meet in one place still share), and a column
// whose first 4096 look-ups found fewer than a quarter again is no longer looked up in the
// batch.
// A row's null bits reach it when the next row begins or the writer flushes, and the shared
// texts gain their counts then: at the latest when the writer ends, which it must before the
// batch is appended; a writer that ends by an error leaves a batch that can be freed.
// The batch's new texts are made side by side in the writer's string slab (TQZStringSlab), its
// rows in a heap of blocks doubling up to kBatchHeapBlock.
//
//     TQZRowBatchWriter w(batch, *layout);
//     w.Begin();
//     w.SetInteger(0, 42);
//     w.SetString(1, "north");
class TQZRowBatchWriter {
 public:
  // Frees the rows batch held and gives it a heap of its own in the layout.
  static constexpr int64_t kBatchHeapBlock = int64_t{1} << 20;
  TQZRowBatchWriter(TQZRowBatch& batch, const TQZTupleMetaData& layout);
  ~TQZRowBatchWriter();
  TQZRowBatchWriter(const TQZRowBatchWriter&) = delete;
  TQZRowBatchWriter& operator=(const TQZRowBatchWriter&) = delete;

  // Appends a row of nulls to the batch; the setters write into it.
  void Begin();
  // A column's place in the row and its null bit, found once for a caller that writes the
  // column row after row (the setters below take the column or its slot).
  struct TSlot {
    int32_t Column = 0;
    int32_t Offset = 0;
    int32_t NullByte = 0;
    uint8_t NullMask = 0xFF;  // every bit but the column's
  };
  TSlot Slot(int32_t column) const noexcept {
    return {column, fLayout.Offset(column), column >> 3,
            static_cast<uint8_t>(~(1u << (column & 7)))};
  }
  // The value of a column of the setter's type (Integer; Float or DateTime; Boolean; String).
  void SetInteger(int32_t column, int64_t value) noexcept { SetInteger(Slot(column), value); }
  void SetReal(int32_t column, double value) noexcept { SetReal(Slot(column), value); }
  void SetBoolean(int32_t column, bool value) noexcept { SetBoolean(Slot(column), value); }
  [[gnu::always_inline]] void SetString(int32_t column, std::string_view value) {
    SetString(Slot(column), value);
  }
  void SetInteger(const TSlot& slot, int64_t value) noexcept { Put(slot, value); }
  void SetReal(const TSlot& slot, double value) noexcept { Put(slot, value); }
  void SetBoolean(const TSlot& slot, bool value) noexcept {
    Present(slot);
    fRow[slot.Offset] = value ? 1 : 0;
  }
  [[gnu::always_inline]] void SetString(const TSlot& slot, std::string_view value) {
    Present(slot);
    if (value.empty()) return;
    TColumnTexts* texts = fTexts[static_cast<size_t>(slot.Column)].get();
    if (!texts) [[unlikely]]
      texts = NewTexts(slot.Column);
    const char* data = !texts->Looking              ? fSlab.NewData(value)
                       : value.size() <= kShortText ? ShortText(*texts, value)
                                                    : LongText(*texts, value);
    std::memcpy(fRow + slot.Offset, &data, sizeof data);
  }
  // Clears the null bit of the column, its value left zero.
  void Present(int32_t column) noexcept { Present(Slot(column)); }
  void Present(const TSlot& slot) noexcept { fNulls[slot.NullByte] &= slot.NullMask; }
  // The rows written so far are whole in the batch, and the shared texts gain their counts.
  void Flush() noexcept;

 private:
  static constexpr size_t kSeen = 512;          // texts remembered per column, two a place
  static constexpr int64_t kTrialLooks = 4096;  // look-ups before a column may be given up
  static constexpr size_t kShortText = 16;      // texts told apart by their hash's two words
  struct TSeen {
    const char* Data = nullptr;  // held by an earlier row of the batch
    // A short text's two words (ShortTextWords); a longer one's hash in A.
    uint64_t A = 0;
    uint64_t B = 0;
    int32_t Shares = 0;   // rows that share Data without their count yet
    uint32_t Length = 0;  // of Data's text; kShortText + 1 for a longer one
  };
  struct TColumnTexts {
    bool Looking = true;
    int64_t Looks = 0;
    int64_t Hits = 0;
    TSeen Seen[kSeen];
  };
  template <class T>
  void Put(const TSlot& slot, T value) noexcept {
    Present(slot);
    std::memcpy(fRow + slot.Offset, &value, sizeof value);
  }
  TColumnTexts* NewTexts(int32_t column);
  // The text of a column looked up: the remembered one when it is equal, else a new one.
  const char* ShortText(TColumnTexts& texts, std::string_view value) {
    const size_t n = value.size();
    const TQZShortTextWords words = ShortTextWords(value.data(), n);
    TSeen* place = Place(texts, HashShortText(words, n));
    ++texts.Looks;
    // The words and the length hold every byte: equal ones are an equal text.
    if (place[0].Length == n && place[0].A == words.A && place[0].B == words.B)
      return Shared(texts, place[0]);
    if (place[1].Length == n && place[1].A == words.A && place[1].B == words.B)
      return Shared(texts, Promoted(place));
    return Remembered(texts, Vacated(place), value, words.A, words.B);
  }
  // The two texts remembered for a hash: the one met last first.
  static TSeen* Place(TColumnTexts& texts, uint64_t hash) noexcept {
    return texts.Seen + ((hash & (kSeen / 2 - 1)) << 1);
  }
  // The place's second text, met again, made its first.
  static TSeen& Promoted(TSeen* place) noexcept {
    std::swap(place[0], place[1]);
    return place[0];
  }
  // The place's first text made its second (the second let go), the first free for a new one.
  static TSeen& Vacated(TSeen* place) noexcept {
    FlushSeen(place[1]);
    place[1] = place[0];
    place[0].Shares = 0;
    return place[0];
  }
  const char* LongText(TColumnTexts& texts, std::string_view value);
  static const char* Shared(TColumnTexts& texts, TSeen& seen) noexcept {
    ++texts.Hits;
    if (seen.Shares == std::numeric_limits<int32_t>::max()) FlushSeen(seen);
    ++seen.Shares;
    return seen.Data;
  }
  // A new text for value, remembered in seen.
  const char* Remembered(TColumnTexts& texts, TSeen& seen, std::string_view value, uint64_t a,
                         uint64_t b);
  static void FlushSeen(TSeen& seen) noexcept {
    if (seen.Shares > 0) TQZStringRef::AddRefData(seen.Data, seen.Shares);
    seen.Shares = 0;
  }

  // The null bits of the row being written go into it when the next row begins or at Flush
  // (set here, beside the writer's other state, not where the row's values are being stored).
  void PutNulls() noexcept {
    const auto n = static_cast<size_t>(fLayout.NullsSize());
    if (!fRow || n == 0) return;
    uint8_t* to = fRow + fLayout.NullsOffset();
    // Up to 8 bytes as two overlapping words or single bytes, without a library call.
    if (n >= 4 && n <= 8) {
      std::memcpy(to, fNulls, 4);
      std::memcpy(to + n - 4, fNulls + n - 4, 4);
    } else if (n < 4) {
      to[0] = fNulls[0];
      to[n >> 1] = fNulls[n >> 1];
      to[n - 1] = fNulls[n - 1];
    } else {
      std::memcpy(to, fNulls, n);
    }
  }

  TQZRowBatch& fBatch;
  const TQZTupleMetaData& fLayout;
  uint8_t* fRow = nullptr;
  std::vector<uint8_t> fNullBits;                     // the row's, NullsSize bytes (at least 8)
  uint8_t* fNulls = nullptr;                          // fNullBits' data
  std::vector<std::unique_ptr<TColumnTexts>> fTexts;  // by column, made at the first text
  TQZStringSlab fSlab;                                // the batch's new texts
};

// The layout of a row as native data files record it; empty before set-up. Types: the data
// type of each slot, the row image's own (a reader may present a column as another type).
struct TQZNativeRowLayout {
  std::vector<int32_t> Offsets;
  std::vector<TQZDataType> Types;
  int32_t NullsOffset = 0;
  int32_t TupleSize = 0;
  int32_t NullsSize = 0;
};

// A counted array of row pointers. Changing the length of a shared array makes a new one.
class TQZRowArray {
 public:
  TQZRowArray(const TQZRowArray&) = delete;
  TQZRowArray& operator=(const TQZRowArray&) = delete;

  int64_t Length() const noexcept { return fLength; }
  uint8_t** Items() noexcept { return reinterpret_cast<uint8_t**>(this + 1); }
  uint8_t* const* Items() const noexcept { return reinterpret_cast<uint8_t* const*>(this + 1); }
  int32_t RefCount() const noexcept { return fRefCount.load(std::memory_order_acquire); }

  void AddRef() noexcept { fRefCount.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept;

  // The array with the new length: nil for 0; new entries are nil. An array only a holds is
  // resized in place (it may move); a shared one is copied and a takes the copy.
  static void SetLength(Ref<TQZRowArray>& a, int64_t length);

 private:
  TQZRowArray() noexcept = default;
  static TQZRowArray* Allocate(TQZRowArray* old, int64_t length);

  std::atomic<int32_t> fRefCount{0};
  int32_t fReserved = 0;
  int64_t fLength = 0;
};
static_assert(sizeof(TQZRowArray) == 16);

// One generation of an engine's data: alive from set-up until Clear.
using TQZRowsGeneration = TQZDataGeneration;

// The runs of an engine's posted rows whose tuples lie one after another in its heap, Stride
// bytes apart (TQZCachedRows::RowRuns): rows First .. End - 1 of a run are at the tuple of row
// First plus Stride for each row after it, so a block read of a column goes from that one slot
// to each cell of the run. Closed runs ascending, then the open one (the last rows posted).
struct TQZRowRun {
  int64_t First = 0;
  int64_t End = 0;  // past the last row
};
struct TQZRowRuns {
  const TQZRowRun* Closed = nullptr;
  size_t ClosedCount = 0;
  TQZRowRun Open;
  int64_t Stride = 0;
  // The stretch of rows from row on that is one run (true) or holds no run (false; to the
  // next run's first row, or to kMaxRow past the last).
  static constexpr int64_t kMaxRow = std::numeric_limits<int64_t>::max();
  bool Find(int64_t row, int64_t& end) const noexcept;
};

class TQZCachedRows;
struct TQZColumnCopy;

// A reader's hold on a column copy (TQZCachedRows::ColumnCopyFor): while it lasts the copy is
// not dropped to make room for another; an empty hold holds none. Let go of it before the rows
// change (a truncation or Clear drops every copy of the engine).
class TQZColumnCopyHold {
 public:
  TQZColumnCopyHold() noexcept = default;
  TQZColumnCopyHold(std::atomic<int32_t>& readers, TQZColumnCopy* copy) noexcept
      : fReaders(&readers), fCopy(copy) {}
  TQZColumnCopyHold(TQZColumnCopyHold&& other) noexcept
      : fReaders(std::exchange(other.fReaders, nullptr)),
        fCopy(std::exchange(other.fCopy, nullptr)) {}
  TQZColumnCopyHold& operator=(TQZColumnCopyHold&& other) noexcept {
    if (this != &other) {
      Release();
      fReaders = std::exchange(other.fReaders, nullptr);
      fCopy = std::exchange(other.fCopy, nullptr);
    }
    return *this;
  }
  ~TQZColumnCopyHold() { Release(); }
  TQZColumnCopy* Get() const noexcept { return fCopy; }
  explicit operator bool() const noexcept { return fCopy != nullptr; }
  void Release() noexcept {
    if (fReaders) fReaders->fetch_sub(1, std::memory_order_seq_cst);
    fReaders = nullptr;
    fCopy = nullptr;
  }

 private:
  std::atomic<int32_t>* fReaders = nullptr;  // the column's readers count, taken by this hold
  TQZColumnCopy* fCopy = nullptr;
};

// The engine's shared-value finder for the image of one row; Finder() points at this record,
// which must outlive its use.
struct TQZCachedRowsFinder {
  const TQZCachedRows* Rows = nullptr;
  int64_t Row = 0;
  TQZSharedValueFinder Finder() const noexcept;
};

class TQZCachedRows {
 public:
  static constexpr int64_t kDefaultStringCacheMaxSize = int64_t{1} << 21;

  // sender: the object errors are raised with (the owning table); may be nil.
  explicit TQZCachedRows(const TQZObject* sender = nullptr) noexcept : fSender(sender) {}
  ~TQZCachedRows();
  TQZCachedRows(const TQZCachedRows&) = delete;
  TQZCachedRows& operator=(const TQZCachedRows&) = delete;

  // ---- settings: take effect at the next set-up ----
  // The data types of the columns, in column order, and the locale settings of conversions
  // (kept by address: they must outlive the data).
  void SetColumns(std::span<const TQZDataType> types, const TQZLocaleSettings* localeSettings);
  bool CacheStrings() const noexcept { return fCacheStrings; }
  void SetCacheStrings(bool value) noexcept { fCacheStrings = value; }
  int64_t StringCacheMaxSize() const noexcept { return fStringCacheMaxSize; }
  void SetStringCacheMaxSize(int64_t value) noexcept { fStringCacheMaxSize = value; }
  bool StringCacheWeakRefs() const noexcept { return fStringCacheWeakRefs; }
  void SetStringCacheWeakRefs(bool value) noexcept { fStringCacheWeakRefs = value; }
  // A string cache owned elsewhere (shared by several engines, e.g. the tables of one data
  // tree), used from the next set-up in place of an own one whatever CacheStrings says; nil
  // goes back to the own cache. It must outlive the writing: Finish and Clear let go of it.
  void SetSharedStringCache(TQZStringCache* cache) noexcept { fSharedStringCache = cache; }
  // A linear heap owned elsewhere (shared by several engines), used from the next set-up in
  // place of an own one; nil goes back to an own heap. Clear then frees the tuples one by one
  // and leaves the heap to its owner, who may open a release scope before clearing the engines
  // and release the heap after them.
  void SetSharedHeap(TQZLinearHeap* heap) noexcept { fSharedHeap = heap; }
  // While a row is being appended it counts as a row and can be read.
  bool ShowAppendedRow() const noexcept { return fShowAppendedRow; }
  void SetShowAppendedRow(bool value) noexcept { fShowAppendedRow = value; }

  // ---- state ----
  bool IsSetUp() const noexcept { return fRowLayout != nullptr; }
  void SetUp();
  int32_t ColumnCount() const noexcept { return fColumnCount; }
  int64_t StoredRowCount() const noexcept { return fStoredRowCount; }
  // The length of the row array.
  int64_t RowCapacity() const noexcept { return fRows ? fRows->Length() : 0; }
  bool Editing() const noexcept { return fEditRow != nullptr; }
  // 1 while a row is begun and ShowAppendedRow is on, else 0.
  int64_t PendingRows() const noexcept { return fShowAppendedRow && fEditRow ? 1 : 0; }
  // The rows a reader sees: StoredRowCount + PendingRows.
  int64_t RowCount() const noexcept { return fStoredRowCount + PendingRows(); }
  const TQZTupleMetaData* RowLayout() const noexcept { return fRowLayout.get(); }
  TQZLinearHeap* Heap() const noexcept { return fHeap; }
  TQZStringCache* StringCache() const noexcept { return fStringCache; }
  uint8_t* EditRow() const noexcept { return fEditRow; }
  void GetRowLayout(TQZNativeRowLayout& layout) const;

  // ---- writing ----
  // Begins a row (setting up when needed): an all-null tuple at the entry StoredRowCount. A
  // row already begun is started again empty.
  void BeginRow();
  // Posts the begun row.
  void WriteRow() {
    if (!fEditRow) RaiseNotEdited();
    fBounds.Note(fEditRow);
    ++fStoredRowCount;
    fEditRow = nullptr;
    NoteRuns();
  }
  // Drops the begun row.
  void CancelRow();
  // Drops the begun row and the posted rows from count on (nothing more when count is not
  // below StoredRowCount).
  void TruncateRows(int64_t count);
  // Cells of the begun row; a value of another type than the column's is converted.
  void WriteBoolean(int32_t column, bool value);
  void WriteDateTime(int32_t column, double value);
  // A cell of the column's own type is stored here; anything else (and every error) takes the
  // general path.
  void WriteFloat(int32_t column, double value) {
    if (uint8_t* slot = OwnTypeSlot(column, dtFloat))
      std::memcpy(slot, &value, sizeof value);
    else
      WriteFloatCell(column, value);
  }
  void WriteInteger(int32_t column, int64_t value) {
    if (uint8_t* slot = OwnTypeSlot(column, dtInteger))
      std::memcpy(slot, &value, sizeof value);
    else
      WriteIntegerCell(column, value);
  }
  void WriteString(int32_t column, std::string_view value);
  // An instance the string cache already holds is stored here.
  void WriteString(int32_t column, const TQZStringRef& value) {
    uint8_t* slot;
    if (fStringCache && !value.IsEmpty() && fStringCache->HoldsExact(value.Data()) &&
        (slot = OwnTypeSlot(column, dtString)) != nullptr) {
      const char* old;
      std::memcpy(&old, slot, sizeof old);
      const char* p = value.Data();
      TQZStringRef::AddRefData(p);
      std::memcpy(slot, &p, sizeof p);
      TQZStringRef::ReleaseData(old);
    } else {
      WriteStringCell(column, value);
    }
  }
  void WriteVariant(int32_t column, const Variant& value);
  void ClearValue(int32_t column);
  // Makes room for count rows (setting up when needed); a smaller count changes nothing.
  void PrepareRowsCapacity(int64_t count);
  // The end of writing: a begun row is left to the caller (post it first); the array is
  // shrunk to the posted rows and the string cache is dropped.
  void Finish();
  // Frees every row and the heap and ends the generation; the next write sets up again.
  void Clear() noexcept;

  // The length of the row array after growth from length with stored rows posted; raises
  // "Maximum row count limit reached" when no row fits any more.
  static int64_t GrowRowCapacity(int64_t length, int64_t stored, const TQZObject* sender);

  // ---- reading ----
  // The tuple of a posted row (or of the begun row at index StoredRowCount); others raise
  // "Row number %d is out of [%d; %d] range".
  const uint8_t* GetRow(int64_t index) const;
  TQZRowDataProvider RowAccessor() noexcept;
  // The shared-value finder for images of row `row`: row - 1 when its cell of the column (a
  // String column, or a Variant column holding a string) equals the value, else false and -1.
  bool FindSharedValue(const void* value, int32_t column, int64_t row, int64_t& found) const;

  // Row images of posted rows. The table's own write state is borrowed by an atomic exchange;
  // a reader that finds it taken works with a private one.
  int64_t ReadRawRow(int64_t row, std::vector<uint8_t>& buffer);
  int64_t ReadRawRowCanonical(int64_t row, std::vector<uint8_t>& buffer);
  int64_t ReadRawRowWith(int64_t row, std::vector<uint8_t>& buffer, TQZTupleWriteState& state,
                         const TQZSharedValueFinder& finder) const;
  int64_t ReadRawRowCanonicalWith(int64_t row, std::vector<uint8_t>& buffer,
                                  TQZTupleWriteState& state,
                                  const TQZSharedValueFinder& finder) const;
  // The String cells of posted rows first to first + count - 1 (cells[i * S + k]: the k-th String
  // column of row first + i; S String columns); a row out of range raises the range error, too
  // few cells the index error.
  void ReadStringCells(int64_t first, int64_t count, std::span<TQZStringCell> cells) const;
  // Appends a row from its image (posting a begun row first); a refused image leaves nothing.
  void AppendRawRow(std::span<const uint8_t> image);
  // AppendRawRow for image i = images[ends[i - 1], ends[i]) (ends[-1] = 0) of a batch, with the
  // same rows, references and errors (the rows before a refused image are appended). A batch of
  // at least 2 × BulkRowsPerPart rows is read on the process pool in parts, each into a heap of
  // its own that the table's heap then adopts; a back-reference across parts is resolved once
  // every part is read. Ends that decrease or pass the images raise the index error.
  void AppendRawRows(std::span<const uint8_t> images, std::span<const int64_t> ends);
  // Reads the images of a batch (as AppendRawRows takes them) into rows apart from the table,
  // with the same values, errors and string sharing as AppendRawRows; a back-reference reaches
  // only an earlier row of the same batch. Needs the set-up and changes nothing of the table,
  // so that batches may be read on several threads while the table is written (the layout
  // stands until the table is cleared). A refused image raises its error and leaves the batch
  // empty. A read of no images leaves the batch empty in the layout: its Layout is the one a
  // TQZRowBatchWriter writes the table's rows in.
  void ReadRawRowsApart(std::span<const uint8_t> images, std::span<const int64_t> ends,
                        TQZRowBatch& batch) const;
  // Appends the first count rows of a batch read for this table's layout (posting a begun row
  // first) and frees the rest; the batch is left empty. A key column (keyColumn >= 0, an
  // Integer column) is numbered on from firstKey, one a row. A batch of another layout raises
  // "Data set is not in the edited state" and stays as it was.
  void AppendRowBatch(TQZRowBatch& batch, int64_t count, int32_t keyColumn = -1,
                      int64_t firstKey = 0);
  static constexpr int64_t BulkRowsPerPart = 4096;
  // The most parts of a bulk append a thread reads (of at least BulkRowsPerPart rows each).
  static constexpr int64_t BulkPartsPerThread = 2;
  // The most rows of which the bulk appends keep the texts (a power of 2; tests).
  void SetBulkTextsMaxRows(size_t rows) noexcept { fBulkTextsMaxRows = rows; }
  // The rows of which the bulk appends keep the texts now (tests).
  size_t BulkTextsRows() const noexcept { return fBulkTexts.empty() ? 0 : fBulkTextsSize; }
  // Whether the shared write state is lent out (tests).
  bool RawReadStateTaken() const noexcept {
    return fRawReadContextSlot.load(std::memory_order_acquire) == nullptr;
  }

  // ---- readers ----
  // A reader of the column: plain (its own reference to the current row array) or raw (reads
  // the engine's current array on every call). Sets nothing up: before the set-up the column
  // types of SetColumns give the columns.
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, bool raw = false);
  // Makes a reader of an engine let go of its row array or engine; its later reads raise
  // "Data set is not in the opened state". Readers of other classes are left alone.
  static void DetachColumnReader(IQZValuesReader* reader) noexcept;
  // The bounds of the column a reader of an engine reads, while its generation lives, no row
  // is begun and the engine keeps them for that column; false else (readers of other classes,
  // columns of other types).
  static bool ReaderValueBounds(IQZValuesReader* reader, TQZColumnValueBounds& bounds) noexcept;
  bool ColumnValueBounds(int32_t column, TQZColumnValueBounds& bounds) const noexcept;
  const Ref<TQZRowArray>& Rows() const noexcept { return fRows; }
  const Ref<TQZRowsGeneration>& Generation() const noexcept { return fGeneration; }
  // The runs of posted rows laid one after another (TQZRowRuns) for the reads of view, the
  // engine's current row array; none for any other array (a reader's older snapshot). Valid
  // until the next write; any thread while none is made.
  TQZRowRuns RowRuns(const TQZRowArray* view) const noexcept;
  // The fewest rows a closed run is kept for (shorter ones are read through their slots).
  static constexpr int64_t kMinRowRun = 64;

  // ---- column copies ----
  // A row's cells lie together, so a read of one column pulls every cell of its rows from
  // memory. A Float, Integer or String column whose batch reads of its own type have gone over
  // as many rows as the engine holds (at least ColumnCopyMinRows of them) is read again through
  // a copy of its cells, one after another (TQZColumnCopy): its posted rows at the time the copy
  // is made, in blocks that the first read to meet each fills from the rows (a block being filled
  // by another thread is read from the rows meanwhile), the values as the batch reads give them
  // with a null flag per row. Rows never change once posted: a copy stands while the rows it
  // holds do, and a truncation or Clear drops every copy. Reads through another row array than
  // the engine's current one (a reader's older snapshot) neither count nor use a copy.
  // The copies of every engine in the process share one budget of bytes (ColumnCopyBudget, an
  // eighth of the machine's memory): a copy that does not fit drops the least recently used
  // copies (by when the readers that held them last were made) that no reader holds
  // (TQZColumnCopyHold) until it fits; when it still does not, it is
  // not made, and the column is read from its rows until its reads have gone over them once more.
  // A copy larger than the whole budget is never made for those rows.
  static constexpr int64_t kDefaultColumnCopyMinRows = int64_t{1} << 17;
  static int64_t ColumnCopyMinRows() noexcept;
  // For every engine (tests).
  static void SetColumnCopyMinRowsForTesting(int64_t rows) noexcept;
  // The bytes that the copies of all engines may take, and that they take now.
  static size_t ColumnCopyBudget() noexcept;
  static size_t ColumnCopyBytesInUse() noexcept;
  // The bytes a copy of a column of so many rows takes from the budget.
  static size_t ColumnCopyBytes(int64_t rows) noexcept;
  // For every engine, from the next copy made on (tests); 0: the default again.
  static void SetColumnCopyBudgetForTesting(size_t bytes) noexcept;
  // The copy of the column for a batch read of n rows through view, counting them, held for the
  // read; empty while none is due (or none could be made).
  TQZColumnCopyHold ColumnCopyFor(int32_t column, const TQZRowArray* view,
                                  int64_t n) const noexcept;
  // Whether the column has a copy (tests).
  bool HasColumnCopy(int32_t column) const noexcept;

 private:
  void EnsureSetUp() {
    if (!fRowLayout) SetUp();
  }
  uint8_t* CheckedEditRow(int32_t column) const;
  [[noreturn]] void RaiseNotEdited() const;
  // The slot of the column in the begun row when the column holds type (its null bit cleared),
  // else nil: no row begun, a column out of range or of another type.
  uint8_t* OwnTypeSlot(int32_t column, TQZDataType type) noexcept {
    if (!fEditRow || static_cast<uint32_t>(column) >= fCells.size()) return nullptr;
    const TQZCellLayout cell = fCells[static_cast<uint32_t>(column)];
    if (cell.Type != type) return nullptr;
    fEditRow[fNullsOffset + (column >> 3)] &= static_cast<uint8_t>(~(1u << (column & 7)));
    return fEditRow + cell.Offset;
  }
  // The bounds of the first count rows of a batch about to be appended.
  TQZRowsBounds BatchBounds(TQZRowBatch& batch, int64_t count, int32_t keyColumn,
                            int64_t firstKey) const;
  void WriteFloatCell(int32_t column, double value);
  void WriteIntegerCell(int32_t column, int64_t value);
  void WriteStringCell(int32_t column, const TQZStringRef& value);
  void GrowRows();
  void ClearNullBit(uint8_t* data, int32_t column) const noexcept;
  void StoreSharedString(int32_t column, const TQZStringRef& value);
  void StoreOwnedString(int32_t column, TQZStringRef&& value);
  int64_t ReadRaw(int64_t row, std::vector<uint8_t>& buffer, bool canonical);
  int64_t ReadRawWith(int64_t row, std::vector<uint8_t>& buffer, TQZTupleWriteState& state,
                      const TQZSharedValueFinder& finder, bool canonical) const;
  [[noreturn]] void RaiseRowRange(int64_t row, int64_t count) const;

  const TQZObject* fSender = nullptr;
  std::vector<TQZDataType> fColumnTypes;
  const TQZLocaleSettings* fLocaleSettings = nullptr;
  bool fCacheStrings = false;
  int64_t fStringCacheMaxSize = kDefaultStringCacheMaxSize;
  bool fStringCacheWeakRefs = true;
  bool fShowAppendedRow = false;

  // The heap in use (the own one or the shared one; nil before set-up).
  TQZLinearHeap* fHeap = nullptr;
  std::unique_ptr<TQZLinearHeap> fOwnHeap;
  TQZLinearHeap* fSharedHeap = nullptr;
  std::unique_ptr<TQZTupleMetaData> fRowLayout;
  int32_t fColumnCount = 0;
  // The row layout's offsets and types, and its nulls offset, for the writes above.
  struct TQZCellLayout {
    int32_t Offset;
    TQZDataType Type;
  };
  std::vector<TQZCellLayout> fCells;
  int32_t fNullsOffset = 0;
  int32_t fTupleSize = 0;
  Ref<TQZRowArray> fRows;
  uint8_t* fEditRow = nullptr;
  int64_t fStoredRowCount = 0;
  int64_t fAccessorRow = 0;
  // The cache in use (the own one or the shared one; nil when none).
  TQZStringCache* fStringCache = nullptr;
  std::unique_ptr<TQZStringCache> fOwnStringCache;
  TQZStringCache* fSharedStringCache = nullptr;
  Ref<TQZRowsGeneration> fGeneration;
  // The bounds of the numeric columns over the rows posted in the generation.
  TQZRowsBounds fBounds;
  TQZTupleWriteState fRawReadContext;
  std::atomic<TQZTupleWriteState*> fRawReadContextSlot{&fRawReadContext};
  // The texts of the rows the bulk appends made, a String column at a time (the layout's
  // StringColumns order): the slot of row r of String column k at fBulkTexts[k][r & (size - 1)]
  // for the rows [max(fBulkTextsFirst, fBulkTextsEnd - size), fBulkTextsEnd), so that a
  // back-reference resolves without touching the row it names. Holds while fBulkTextsEnd is
  // the stored row count (rows are never changed once posted; a truncation or Clear drops it,
  // any other append leaves the count past it). Left unwritten where no row is held (a read
  // again takes the pages of the last one's as they are, without zeroing them first).
  std::vector<TLargeBuffer<uint64_t>> fBulkTexts;
  size_t fBulkTextsSize = 0;  // of each
  int64_t fBulkTextsFirst = 0;
  int64_t fBulkTextsEnd = -1;
  size_t fBulkTextsMaxRows = size_t{1} << 20;
  // The farthest back-reference (rows) of the last bulk append to a row whose text was not
  // held: the texts kept for the next one reach that far.
  int64_t fBulkTextsFarthest = 0;
  void DropBulkTexts() noexcept {
    fBulkTexts.clear();
    fBulkTextsSize = 0;
    fBulkTextsEnd = -1;
  }
  // The runs of the posted rows [0, fRunsEnd) (TQZRowRuns): the closed ones of kMinRowRun rows
  // or more, and the open one from fOpenRun on. Rows never change once posted, so a run stands
  // until a truncation cuts it or Clear. fRunStride: the heap's step from one tuple of the
  // layout to the next (0: no runs are kept).
  std::vector<TQZRowRun> fRuns;
  int64_t fOpenRun = 0;
  int64_t fRunsEnd = 0;
  int64_t fRunStride = 0;
  // Takes the rows posted since the last call into the runs.
  void NoteRuns() noexcept;
  // Takes row r (fRunsEnd <= r, rows taken in order) into the runs: a row that does not lie
  // fRunStride after the one before it starts a run (fRunStride above 0).
  void NoteRunAt(int64_t r) noexcept;
  // The column copies (ColumnCopyFor): per column the copy once made, the rows its batch reads
  // went over before, and the reads that hold it (TQZColumnCopyHold: a read counts itself in
  // Readers before it looks at Copy, and a copy is dropped for room only when, once taken out
  // of Copy, no read is counted); made and dropped under the budget's lock, read by any thread.
  // A line each: the reads of one column count themselves without meeting another's.
  struct alignas(64) TColumnCopySlot {
    std::atomic<TQZColumnCopy*> Copy{nullptr};
    std::atomic<int64_t> RowsRead{0};
    std::atomic<int32_t> Readers{0};
    std::atomic<bool> Refused{false};  // no room for the copy: the rows are read as they lie
  };
  std::unique_ptr<TColumnCopySlot[]> fCopies;  // fColumnCount slots once set up
  friend class TQZColumnCopyBudget;
  TQZColumnCopy* MakeColumnCopy(int32_t column) const noexcept;
  // Frees every copy and starts the counts again (no reads may run meanwhile).
  void DropColumnCopies() noexcept;
  // Forgets the runs past count rows (a truncation to count) or all of them (0).
  void CutRuns(int64_t count) noexcept;
};

}  // namespace qz
