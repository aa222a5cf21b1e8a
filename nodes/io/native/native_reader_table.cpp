// The reader's table side: binding a table and appending rows to it.
#include <algorithm>
#include <cstring>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/threads/thread_pool.h"
#include "data/data_intf.h"
#include "nodes/io/native/native_reader.h"

namespace qz {

namespace {
[[noreturn]] void Raise(const TQZMessage<0>& msg) { CreateError(msg)->Raise(); }
}  // namespace

void TQZNativeFileReader::BindTarget(IQZNativeDataSet* target,
                                     std::span<const TQZDataType> targetTypes,
                                     std::span<const int32_t> mapping) {
  ReadStructure();
  (void)target;
  if (mapping.size() != targetTypes.size()) Raise(SMetadataMismatch);
  for (size_t j = 0; j < mapping.size(); ++j) {
    const int32_t s = mapping[j];
    if (s < 0 || s >= ColumnCount())
      CreateIndexError(nullptr, "ProxyColumnIndex", s, 0, ColumnCount() - 1)->Raise();
    if (targetTypes[j] != fColumns[static_cast<size_t>(s)].DataType)
      CreateErrorFmt(SColumnTypeChange, {fColumns[static_cast<size_t>(s)].Name})->Raise();
  }
  TQZNativeRowLayout layout;
  if (target) target->GetRowLayout(layout);
  if (layout.Offsets.size() != targetTypes.size()) layout = TupleRowLayout(targetTypes);
  bool convert = fFormat != TQZNativeRowFormat::Version3 || mapping.size() != fColumns.size();
  for (size_t j = 0; !convert && j < mapping.size(); ++j)
    convert = mapping[j] != static_cast<int32_t>(j);
  if (!convert) {
    if (layout.NullsOffset != fLayout.NullsOffset || layout.NullsSize != fLayout.NullsSize ||
        layout.Offsets.size() != fLayout.Offsets.size())
      Raise(SMetadataMismatch);
    convert = layout.Offsets != fLayout.Offsets;
  }
  fConverter.reset();
  if (convert)
    fConverter = std::make_unique<TQZNativeRowConverter>(fLayout, layout, mapping, fCodePage);
  fBound = true;
}

int64_t TQZNativeFileReader::ReadRow(IQZNativeDataSet* target) {
  if (!fBound) Raise(SMetadataMismatch);
  if (fRowIndex >= RowCount()) return fRowIndex;
  const int64_t length = ReadRowBytes();
  if (fConverter) {
    const auto out = fConverter->ConvertRow(fRow.data(), length);
    target->AppendRawRow(TQZConstByteSpan(out.data(), out.size()));
  } else {
    target->AppendRawRow(TQZConstByteSpan(fRow.data(), static_cast<size_t>(length)));
  }
  return ++fRowIndex;
}

namespace {
// A batch stops growing once its images pass this.
constexpr size_t kBatchBytes = 16777216;
}  // namespace

void TQZNativeFileReader::FillAhead(int64_t count) noexcept {
  std::vector<uint8_t>& images = fAhead.Images;
  fAhead.Ends.clear();
  fAhead.Next = 0;
  size_t used = 0;
  try {
    for (int64_t r = 0; r < count && used < kBatchBytes; ++r) {
      const int64_t length = ReadRowLength();
      const size_t need = used + static_cast<size_t>(length);
      // Grown by doubling and kept: its bytes are zeroed once, not a batch.
      if (images.size() < need) images.resize(std::max(need, 2 * images.size()));
      if (length <= static_cast<int64_t>(fRow.size())) {
        ReadExact(images.data() + used, length);
      } else {
        ReadRowBody(length);
        std::memcpy(images.data() + used, fRow.data(), static_cast<size_t>(length));
      }
      used = need;
      fAhead.Ends.push_back(static_cast<int64_t>(used));
    }
  } catch (...) {
    fAhead.Error = std::current_exception();
  }
}

int64_t TQZNativeFileReader::ReadRows(IQZNativeDataSet* target, int64_t maxCount) {
  if (!fBound) Raise(SMetadataMismatch);
  const int64_t n = std::max<int64_t>(0, std::min(maxCount, RowCount() - fRowIndex));
  if (n == 0) return fRowIndex;
  JoinAhead();
  if (fAhead.Next == fAhead.Ends.size() && !fAhead.Error) FillAhead(n);
  // The batch: the held rows, up to n of them.
  std::exception_ptr error;
  const size_t held = fAhead.Ends.size() - fAhead.Next;
  const size_t take = std::min(held, static_cast<size_t>(n));
  fEnds.clear();
  fBatchUsed = 0;
  if (!fConverter && fAhead.Next == 0 && take == held) {
    // The images are the table's: the buffers change places.
    std::swap(fBatch, fAhead.Images);
    std::swap(fEnds, fAhead.Ends);
    fAhead.Ends.clear();
    fBatchUsed = fEnds.empty() ? 0 : static_cast<size_t>(fEnds.back());
    error = std::exchange(fAhead.Error, nullptr);
  } else {
    try {
      for (size_t i = 0; i < take; ++i) {
        const size_t row = fAhead.Next++;
        const int64_t start = row > 0 ? fAhead.Ends[row - 1] : 0;
        const uint8_t* data = fAhead.Images.data() + start;
        const int64_t length = fAhead.Ends[row] - start;
        const auto out = fConverter ? fConverter->ConvertRow(data, length)
                                    : std::span<const uint8_t>(data, static_cast<size_t>(length));
        if (fBatch.size() < fBatchUsed + out.size())
          fBatch.resize(std::max(fBatchUsed + out.size(), 2 * fBatch.size()));
        if (!out.empty()) std::memcpy(fBatch.data() + fBatchUsed, out.data(), out.size());
        fBatchUsed += out.size();
        fEnds.push_back(static_cast<int64_t>(fBatchUsed));
      }
    } catch (...) {
      error = std::current_exception();
    }
    if (fAhead.Next == fAhead.Ends.size()) {
      fAhead.Ends.clear();
      fAhead.Next = 0;
      if (!error) error = std::exchange(fAhead.Error, nullptr);
    }
  }
  // The next batch is read while this one is appended.
  const int64_t next =
      std::min(maxCount, RowCount() - fRowIndex - static_cast<int64_t>(fEnds.size()));
  if (!error && !fEnds.empty() && fAhead.Ends.empty() && !fAhead.Error && next > 0)
    fAhead.Task = TQZThreadPool::GetGlobal()->QueueExecutable([this, next] { FillAhead(next); });
  // What is handed over counts as read, even when a later image of it is refused.
  if (!fEnds.empty()) {
    fRowIndex += static_cast<int64_t>(fEnds.size());
    target->AppendRawRows(TQZConstByteSpan(fBatch.data(), fBatchUsed), fEnds);
  }
  if (error) std::rethrow_exception(error);
  return fRowIndex;
}

}  // namespace qz
