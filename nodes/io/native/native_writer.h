// The writer of native data files (version 3, 64-bit layout): the header, the column block, the
// layout block and the rows, either taken serialized from a table that hands out row images
// (IQZNativeDataSource) or read value by value from any data source; both paths write the same
// bytes.
//
//     TQZNativeFileWriter w(stream, dcLZ4, 131072);  // stream: the compressing stream, if any
//     w.WriteHeader();
//     if (TQZNativeFileWriter::ColumnTypesMatch(...)) { w.PrepareNative(native, mapping); ... }
//     else { w.Prepare(source); w.WriteStructureFor(source, rows); for (r...) w.WriteRow(r); }
//
// The writer writes to the stream it is given and commits nothing: the export completes the
// stream chain (Commit) only after the last row, and aborts it on failure or cancellation, so
// the previous file stays until a complete one replaces it.
//
// String cache: with StringCacheMaxSize above 0, each of the s String and Variant columns gets
// min(rows, StringCacheMaxSize div s) entries raised to a power of two; a non-empty string (in a
// Variant column: a type-256 string) whose entry holds the same text is written as a
// back-reference to the row the entry names; either way the entry then names the current row.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/containers/large_buffer.h"
#include "core/threads/work_item.h"
#include "core/values/variant.h"
#include "data/data_intf.h"
#include "data/table/tuple.h"
#include "nodes/io/native/native_format.h"
#include "nodes/io/native/native_rows.h"
#include "nodes/io/native/streams.h"
#include "storage/plain_stream.h"

namespace qz {

// The rows a progress step stands for: a step follows each row whose index is a multiple.
inline constexpr int64_t NativeStepRows = 128;

inline constexpr TQZMessage<0> SNoColumnsToWrite = "A table without columns cannot be written";

// The stream chain an export writes through: for dcLZO and dcLZ4 a compressing stream over
// target (16 header bytes passed through; LZ4 block checksums for wcsCompressedOnly and
// wcsCompressedAndContent, the content checksum for the latter) inside a write-behind stream of
// 65,536 bytes, so that compression runs beside the row production; for dcNone target itself.
// Commit on the result completes every stream and commits target; Abort (or freeing it without
// Commit) keeps the previous file.
std::unique_ptr<TQZCustomStreamAdapter> CreateNativeFileOutput(TQZStreamHold target,
                                                               TQZOXDCompression compression,
                                                               TQZOXDChecksum checksum);

namespace detail {
// A text the string cache was asked about while a row was imaged: its column and data.
struct TNativeAskedText {
  int32_t Column = -1;
  bool Decided = false;  // a non-empty text the cache decides (else it is passed over)
  const char* Data = nullptr;
  uint64_t Hash = 0;
};
}  // namespace detail

class TQZNativeFileWriter {
 public:
  TQZNativeFileWriter(TQZPlainStream& stream, TQZOXDCompression compression,
                      int64_t stringCacheMaxSize = 131072);
  ~TQZNativeFileWriter();
  TQZNativeFileWriter(const TQZNativeFileWriter&) = delete;
  TQZNativeFileWriter& operator=(const TQZNativeFileWriter&) = delete;

  TQZOXDCompression Compression() const noexcept { return fCompression; }
  // The 16 header bytes (version 3, system 2, the compression byte).
  void WriteHeader();

  // The layout and the string caches of columns of these types (a table without columns is
  // refused), for rowCount rows.
  void Prepare(std::span<const TQZDataType> types, int64_t rowCount);
  // The column and layout blocks.
  void WriteStructure(std::span<const TQZOXDColumnInfo> columns, int64_t rowCount);

  // Value path: rows read value by value from the source.
  void Prepare(IQZDataSource* source);
  void WriteStructureFor(IQZDataSource* source, int64_t rowCount);
  void WriteRow(int64_t row);
  // A row from one value per column (Empty and Null are null).
  void WriteValues(std::span<const Variant> values);

  // Serialized path. mapping[j]: the source column written as column j.
  static bool ColumnTypesMatch(std::span<const TQZDataType> sourceTypes,
                               std::span<const TQZDataType> targetTypes,
                               std::span<const int32_t> mapping) noexcept;
  // The source's rows are written with the written columns' layout (converted when the order
  // differs); the structure is then written with WriteStructure. The source's rows stay
  // unchanged until the last WriteNativeRow (the string caches point at its texts).
  void PrepareNative(IQZNativeDataSource* source, std::span<const TQZDataType> sourceTypes,
                     std::span<const int32_t> mapping, int64_t rowCount);
  void WriteNativeRow(int64_t row);
  // Rows first to first + count - 1 in order: the bytes WriteNativeRow writes for each. Without a
  // converter and Variant columns a long run is imaged on the process pool in parts, three steps
  // side by side: a part's texts are gathered, each column's cache decides its texts in row order
  // (the columns side by side, a part once it is gathered), and a part is imaged with those
  // decisions once every column decided it. The images of such a run go to the stream on the
  // pool, each part once it is imaged and the parts before it are written, while the rest of the
  // run and the next run are made: the stream is the writer's until Finish (or the writer's end)
  // has waited for them; a failure of that output is raised by the writer's next call. A run
  // that fails after some of its parts went to the stream refuses every later write.
  //
  // With a process, a step of 1 follows each row whose index in the file (from 0) is a multiple
  // of 128 (NativeStepRows); when a step answers that the process is cancelled, the rows end
  // there and the answer is false: no row after the stepped one is written (on the pool, every
  // part stops at its next such row, and the rows written are those before the first part that
  // stopped and that part's up to its stop), and the writer refuses every later write.
  bool WriteNativeRows(int64_t first, int64_t count, IQZProgressTrackerProcess* process = nullptr);

  // Writes a row image of the written layout: its uint32 length when the layout has String or
  // Variant columns, then the bytes.
  void WriteRowData(const uint8_t* data, int64_t length);
  // Waits for the rows still going to the stream (raising their failure).
  void Finish() { WaitOutput(); }

  // Entries of each String or Variant column's cache: for s such columns, min(rows, maxSize div s)
  // (at least 1) raised to a power of two; 0 when maxSize is 0 or less, s is 0 or there are no
  // rows. The export's editor shows 16 bytes an entry (rows: INT64_MAX).
  static int64_t StringCacheEntries(int64_t maxSize, int64_t rows, int64_t columns) noexcept;

  bool NeedsConverter() const noexcept { return fConverter != nullptr; }
  const std::vector<int64_t>& StringCacheSizes() const noexcept { return fCacheSizes; }
  int64_t RowsWritten() const noexcept { return fRowIndex; }
  const TQZNativeRowLayout& RowLayout() const noexcept { return fLayout; }

 private:
  struct TCacheEntry {
    const char* Data = nullptr;  // a counted string's data
    uint64_t Hash = 0;
    int64_t Row = -1;
  };
  static bool FindShared(void* context, const void* value, int32_t column, int64_t& row);
  // The cache of the column decides the text data, asked for source row cacheRow written as row
  // rowIndex.
  bool FindSharedText(int32_t column, const char* data, int64_t cacheRow, int64_t rowIndex,
                      int64_t& row);
  // The entry the hash h of the text data names decides it (and then names rowIndex).
  bool DecideShared(std::vector<TCacheEntry>& cache, const char* data, uint64_t h, int64_t cacheRow,
                    int64_t rowIndex, int64_t& row);
  bool WriteNativeRun(int64_t first, int64_t count, IQZProgressTrackerProcess* process);
  // WriteNativeRow for rows from to end - 1, with their steps.
  bool WriteNativeRowsOneByOne(int64_t from, int64_t end, IQZProgressTrackerProcess* process);
  // The step after the row of index row (none unless a multiple of NativeStepRows); false when
  // the process is cancelled. Steps taken on the pool are taken one at a time.
  bool StepAfter(int64_t row, IQZProgressTrackerProcess* process);
  // The rows end at a cancelled step: every later write is refused.
  bool Stopped();
  void Out(const void* data, int64_t size);
  void WaitOutput();
  void CheckVariants(const uint8_t* image) const;
  int64_t ImageEnd(int64_t size) const noexcept { return ImageEnd(size, fState); }
  int64_t ImageEnd(int64_t size, const TQZTupleWriteState& state) const noexcept;
  void ClearCaches() noexcept;

  TQZPlainStream& fStream;
  TQZOXDCompression fCompression;
  int64_t fStringCacheMaxSize;
  std::vector<TQZDataType> fTypes;
  std::unique_ptr<TQZTupleMetaData> fMeta;
  TQZNativeRowLayout fLayout;
  bool fVariable = false;
  TQZTuple fTuple;
  TQZTupleWriteState fState;
  std::vector<uint8_t> fBuffer;
  IQZDataSource* fSource = nullptr;
  IQZNativeDataSource* fNative = nullptr;
  std::vector<int32_t> fMapping;
  std::unique_ptr<TQZNativeRowConverter> fConverter;
  // The caches by column (-1: none), their entries and sizes.
  std::vector<int32_t> fCacheOf;
  std::vector<TQZDataType> fCacheTypes;  // the types of the columns the finder is asked for
  std::vector<std::vector<TCacheEntry>> fCaches;
  std::vector<int64_t> fCacheSizes;
  // The entries hold references; not on the serialized path, whose entries are the source's own
  // texts, which stay as they are while its rows are written.
  bool fCacheCounts = true;
  int64_t fCacheRow = 0;  // the row the finder is asked for
  int64_t fRowIndex = 0;
  // The images of a run, one part a pool task (the part's row lengths and images); two sets in
  // turn: one goes to the stream while the next run fills the other.
  struct TRunPart {
    std::vector<uint8_t> Bytes;
    int64_t Rows = 0;
    std::exception_ptr Failure;
  };
  std::vector<TRunPart> fRunParts[2];
  // Each part's state for the run's output, which writes the parts in order as they are
  // imaged (at most 16 parts a run).
  std::array<std::atomic<int8_t>, 16> fPartStates[2];
  // A run's texts (one slot a text column a row), the texts each row asked about and the
  // caches' answers (kept for the next run; unwritten until a run's parts clear their rows):
  // fTextSlots slots, fTextRows rows.
  TLargeBuffer<detail::TNativeAskedText> fTexts;
  TLargeBuffer<int32_t> fTextCounts;
  TLargeBuffer<int64_t> fAnswers;
  size_t fTextSlots = 0;
  size_t fTextRows = 0;
  int fRunSide = 0;
  Ref<IQZWorkItem> fOutput;        // the run going to the stream
  Ref<IQZWorkItem> fOutputBefore;  // the run before it (its output ends before that one's)
  std::exception_ptr fFailed;      // a failed write: every later write raises it again
  std::mutex fStepLock;            // the steps of the parts imaged on the pool
};

}  // namespace qz
