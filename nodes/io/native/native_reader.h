// The reader of native data files: versions 3, 2 (32-bit and 64-bit row layouts) and 1.
//
//     auto reader = TQZNativeFileReader::Open(std::move(fileStream), options);
//     reader->ColumnInfos();                 // the file's columns (declare the outputs)
//     reader->ReadStructure();               // the layout and the row count
//     table->PrepareRowsCapacity(reader->CapacityHint());
//     reader->BindTarget(table, types, mapping);
//     while (!reader->Eof()) reader->ReadRow(table);
//
// Opening reads the header, puts the decompressing stream over a compressed body and reads the
// column definitions; any failure there raises the warning "Not Tavrelo file" carrying the
// first failure. A version-3 row whose layout agrees with the table's goes into it as it is
// (AppendRawRow); any other row is converted first (native_rows.h). Hostile headers allocate
// nothing large: the column count, name lengths and block size are checked against each other
// and against the bytes left, long names and rows are read in growing steps (a length beyond the
// data is the stream's read error), and the capacity hint never exceeds what the file can hold
// (plain body) or a fixed bound (compressed).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/threads/work_item.h"
#include "core/values/variant.h"
#include "nodes/io/native/native_format.h"
#include "nodes/io/native/native_rows.h"
#include "nodes/io/native/streams.h"

namespace qz {

struct IQZNativeDataSet;

// The bytes of a batch of row images (NewStreamBytes): grown by doubling without zeroing, the
// bytes before keep copied; so the next read's batches (a file imported again, the next file)
// take their pages as they are.
class TQZBatchBytes {
 public:
  uint8_t* data() noexcept { return fBytes.get(); }
  const uint8_t* data() const noexcept { return fBytes.get(); }
  // The bytes held (all of them may be written).
  size_t size() const noexcept { return fSize; }
  // At least need bytes, the first keep of them (at most size()) as they were.
  void Grow(size_t need, size_t keep) {
    if (need > fSize) Regrow(need, keep);
  }

 private:
  void Regrow(size_t need, size_t keep);
  TQZStreamBytes fBytes;
  size_t fSize = 0;
};

struct TQZNativeOpenOptions {
  // LZ4 block and content checksums are compared.
  bool VerifyChecksum = true;
  // The code page of version-1 text; 0: Version1CodePage().
  uint16_t Version1CodePage = 0;
  // Receives "File was opened in compatibility mode" for a 32-bit version-2 file.
  std::function<void(const std::string&)> Hint;
};

// The rows of a batch handed to the table at once (ReadRows' progress comes between them).
inline constexpr int64_t NativeHandOverRows = 131072;
// The most bytes of images in a batch (one longer row makes a batch of its own).
inline constexpr size_t NativeBatchBytes = 16777216;

// The most rows a compressed file's capacity hint gives.
inline constexpr int64_t NativeCompressedCapacityBound = int64_t{1} << 20;

// The read-ahead buffer of an import: the setting when above 0; else by the size of the file at
// its last opening (-1: none held): 1,048,576 without a size, the size itself below 4 MiB,
// 4 MiB below 16 MiB, 8 MiB up to 32 MiB - 1, 16 MiB above.
int32_t NativeReadBufferSize(int32_t setting, int64_t lastFileSize) noexcept;

class TQZNativeFileReader {
 public:
  static std::unique_ptr<TQZNativeFileReader> Open(TQZStreamHold file,
                                                   const TQZNativeOpenOptions& options = {});
  ~TQZNativeFileReader();
  TQZNativeFileReader(const TQZNativeFileReader&) = delete;
  TQZNativeFileReader& operator=(const TQZNativeFileReader&) = delete;

  const TQZOXDHeaderInformation& HeaderInfo() const noexcept { return fHeader; }
  const std::vector<TQZOXDColumnInfo>& ColumnInfos() const noexcept { return fColumns; }
  int32_t ColumnCount() const noexcept { return static_cast<int32_t>(fColumns.size()); }
  std::vector<TQZDataType> ColumnTypes() const;

  // The layout block (once).
  void ReadStructure();
  int64_t RowCount();
  int64_t RowIndex() const noexcept { return fRowIndex; }
  bool Eof() { return fRowIndex >= RowCount(); }
  // The rows to make room for: the row count as far as the file can hold it.
  int64_t CapacityHint();
  const TQZNativeFileLayout& FileLayout();

  // The target: mapping[j] is the file column of target column j, types the target's column
  // types (they must be the file's). Checks the layout and sets a converter up when needed.
  // (These two are in native_reader_table.cpp, the rest builds without the table interfaces.)
  void BindTarget(IQZNativeDataSet* target, std::span<const TQZDataType> targetTypes,
                  std::span<const int32_t> mapping);
  bool NeedsConverter() const noexcept { return fConverter != nullptr; }
  // Appends the next row to the bound target; the rows read so far.
  int64_t ReadRow(IQZNativeDataSet* target);
  // Appends up to maxCount next rows (no more than 16 MiB of images, unless one row alone is
  // larger) to the bound target as one batch, handed over in runs of NativeHandOverRows
  // (IQZNativeDataSet::AppendRawRows); the rows read so far. After each run but the last one of
  // the call (the batch's last, or the last of the maxCount rows of a stopped batch's rest)
  // progress gets the rows read so far; when it answers false the hand-over stops there and the
  // batch's other rows are the next ones ReadRows and ReadRow append (binding a target again or
  // reading values refuses while they are held). A read error appends the rows before it first.
  // A refused image leaves the rows before it appended (the rows it was handed over with count
  // as read, as a refused row of ReadRow does) and the file positioned after the batch; the
  // batch's read error, if any, is raised by the next read. While the batch is appended, the
  // next one (up to maxCount rows) is read on the thread pool (a destroyed reader stops it at
  // its next row); the other reads take its rows first, and its read error is raised once the
  // rows before it are delivered, as though they had been read then.
  int64_t ReadRows(IQZNativeDataSet* target, int64_t maxCount = 262144,
                   const std::function<bool(int64_t rowIndex)>& progress = {});

  // The next row as one Variant per column; false (values cleared) after the last row. (For
  // readers not bound to a table: previews.)
  bool ReadRowValues(std::vector<Variant>& values, const TQZBackReferenceResolver& resolve = {});
  // At most maxCount rows, back-references resolved inside the matrix.
  void ReadRows(std::vector<std::vector<Variant>>& rows, int64_t maxCount);
  // The bytes of the buffers rows are read into (the row's and the batches').
  size_t RowBufferBytes() const noexcept {
    return fRow.size() + fBatch.size() + fAhead.Images.size();
  }

 private:
  TQZNativeFileReader() = default;
  void ReadExact(void* data, int64_t count);
  void ReadText(std::string& text, int64_t bytes);
  template <class T>
  T ReadValue();
  void ReadColumnBlock();
  void ReadVersion1Columns();
  // Reads the next row's bytes into fRow: its length.
  int64_t ReadRowBytes();
  int64_t ReadRowLength();           // checked against the bytes left
  void ReadRowBody(int64_t length);  // into fRow
  int64_t BytesLeft() const noexcept;
  // The read-ahead of the table's batches: FillAhead reads up to count rows' images as the file
  // holds them (a read error is kept after them; the rows whole in a read-ahead stream's buffer
  // are copied straight from it); JoinAhead waits for a running one;
  // TakeAheadRow moves the next held row into fRow (its length), -1 when none is held, and
  // raises the held error once no rows are left before it.
  // After the last row: a failure the body's read-ahead met behind the last row's bytes (a
  // damaged end mark, bytes after the last block) fails the read.
  void CheckBodyEnd();
  // Rows of a layout block whose offset count is not the column count are refused.
  void RefuseOtherOffsetCount();
  void FillAhead(int64_t count) noexcept;
  void JoinAhead() noexcept;
  int64_t TakeAheadRow();
  // Refuses (the metadata mismatch) while the rest of a stopped batch is held: those rows are
  // in the bound target's form already.
  void RefuseHeldBatch() const;
  // A batch error left by a refused image: raised by the next read.
  void RaisePendingBatchError();

  std::unique_ptr<TQZPlainStream> fOwnedFile;
  TQZPlainStream* fFile = nullptr;
  std::unique_ptr<TQZPlainStream> fDecoder;
  TQZPlainStream* fBody = nullptr;
  int64_t fFileSize = -1;  // plain bodies only
  int64_t fConsumed = 0;   // bytes of the body read, plus the header
  // Bytes of the body read from the stream ahead of the rows (FillAhead's chunks): the reads
  // take them first.
  std::vector<uint8_t> fCarry;
  size_t fCarryPos = 0;
  TQZOXDHeaderInformation fHeader;
  TQZNativeRowFormat fFormat = TQZNativeRowFormat::Version3;
  uint16_t fCodePage = 0;
  uint32_t fBlockSize = 0;
  std::vector<TQZOXDColumnInfo> fColumns;
  bool fStructureRead = false;
  int64_t fRowCount = 0;
  int64_t fRowIndex = 0;
  TQZNativeFileLayout fLayout;
  int64_t fOffsetCount = 0;  // the layout block's offset count
  std::vector<uint8_t> fRow;
  TQZBatchBytes fBatch;  // ReadRows: the images and their ends (fBatchUsed bytes)
  size_t fBatchUsed = 0;
  std::vector<int64_t> fEnds;
  // The batch's rows not handed over yet: from fEnds[fBatchNext] on, their images from
  // fBatch[fBatchBase] on (the ends of the rows handed over are made relative to their run);
  // fBatchError follows them.
  size_t fBatchNext = 0;
  int64_t fBatchBase = 0;
  std::exception_ptr fBatchError;
  // Hands up to limit of the batch's next rows over, in runs, until progress answers false:
  // whether the batch's rows are all handed over.
  bool HandOver(IQZNativeDataSet* target, int64_t limit,
                const std::function<bool(int64_t)>& progress);
  // After the batch's last row: its read error, else CheckBodyEnd.
  void FinishBatch();
  // Rows read ahead of the rows delivered: they come before the stream's position.
  struct TAhead {
    TQZBatchBytes Images;  // grown, never shrunk: the ends give the used bytes
    std::vector<int64_t> Ends;
    size_t Next = 0;  // rows taken
    std::exception_ptr Error;
    Ref<IQZWorkItem> Task;
    // Set by the destructor: a running FillAhead stops at its next row.
    std::atomic<bool> Stop{false};
  } fAhead;
  std::unique_ptr<TQZNativeRowConverter> fConverter;
  bool fBound = false;
  // Previews: rows of another form are converted to the tuple layout of the file's types.
  std::unique_ptr<TQZNativeRowConverter> fPreviewConverter;
  TQZNativeRowLayout fPreviewLayout;
};

}  // namespace qz
