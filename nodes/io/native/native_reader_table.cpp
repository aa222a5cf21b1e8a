// The reader's table side: binding a table and appending rows to it.
#include <algorithm>
#include <cstring>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/threads/thread_pool.h"
#include "data/data_intf.h"
#include "data/table/unaligned.h"
#include "nodes/io/native/native_reader.h"

namespace qz {

namespace {
[[noreturn]] void Raise(const TQZMessage<0>& msg) { CreateError(msg)->Raise(); }
}  // namespace

void TQZNativeFileReader::BindTarget(IQZNativeDataSet* target,
                                     std::span<const TQZDataType> targetTypes,
                                     std::span<const int32_t> mapping) {
  ReadStructure();
  RefuseHeldBatch();
  if (mapping.size() != targetTypes.size()) Raise(SMetadataMismatch);
  for (size_t j = 0; j < mapping.size(); ++j) {
    const int32_t s = mapping[j];
    if (s < 0 || s >= ColumnCount())
      CreateIndexError(nullptr, "ProxyColumnIndex", s, 0, ColumnCount() - 1)->Raise();
    if (targetTypes[j] != fColumns[static_cast<size_t>(s)].DataType)
      CreateErrorFmt(SColumnTypeChange, {fColumns[static_cast<size_t>(s)].Name})->Raise();
  }
  RefuseOtherOffsetCount();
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
  if (fBatchNext < fEnds.size()) {
    // A row of a batch whose hand-over stopped: in the target's form already.
    // (A refused image counts as read, as every row read from the file does; after the last
    // held row the batch's read error stays for the next read.)
    const int64_t start = fBatchBase;
    fBatchBase = fEnds[fBatchNext++];
    ++fRowIndex;
    target->AppendRawRow(
        TQZConstByteSpan(fBatch.data() + start, static_cast<size_t>(fBatchBase - start)));
    if (fBatchNext == fEnds.size()) RaisePendingBatchError();
    CheckBodyEnd();
    return fRowIndex;
  }
  const int64_t length = ReadRowBytes();
  ++fRowIndex;
  if (fConverter) {
    const auto out = fConverter->ConvertRow(fRow.data(), length);
    target->AppendRawRow(TQZConstByteSpan(out.data(), out.size()));
  } else {
    target->AppendRawRow(TQZConstByteSpan(fRow.data(), static_cast<size_t>(length)));
  }
  CheckBodyEnd();
  return fRowIndex;
}

namespace {
// The body is read ahead of the rows in chunks of this.
constexpr size_t kFillChunk = 262144;
}  // namespace

void TQZNativeFileReader::FillAhead(int64_t count) noexcept {
  TQZBatchBytes& images = fAhead.Images;
  fAhead.Ends.clear();
  fAhead.Next = 0;
  size_t used = 0;
  // The body's bytes read ahead, images[raw, rawEnd): a row whole in them moves down to `used`
  // over its length; a row that is not has the next chunk read after it, and one that still is
  // not (the end of the body, a long row, a length beyond the bytes left) is read by the row's
  // own reads, which take the bytes held first and raise the errors of the row.
  size_t raw = 0, rawEnd = 0;
  auto grow = [&](size_t need) {
    // Grown by doubling and kept for the reader's next batches; what is held moves along.
    images.Grow(need, std::max(used, rawEnd));
  };
  auto hold = [&] {
    // The bytes read ahead go back before the stream's position.
    if (raw == rawEnd) return;
    std::vector<uint8_t> rest(images.data() + raw, images.data() + rawEnd);
    rest.insert(rest.end(), fCarry.begin() + static_cast<std::ptrdiff_t>(fCarryPos), fCarry.end());
    fCarry = std::move(rest);
    fCarryPos = 0;
    raw = rawEnd = used;
  };
  const int64_t prefix = fLayout.Variable ? 4 : 0;
  // Whether a row of n bytes joins the batch: its images stay within NativeBatchBytes (a row
  // alone may pass it); full once one does not.
  bool full = false;
  auto fits = [&](int64_t n) {
    return used == 0 || used + static_cast<uint64_t>(n) <= NativeBatchBytes;
  };
  int64_t length = 0;
  // Whether the next row is whole in the bytes held (length: its length once known); a length
  // beyond the bytes left is left to the row's own reads.
  auto whole = [&] {
    const auto avail = static_cast<int64_t>(rawEnd - raw);
    if (avail < prefix) return false;
    length = prefix ? LoadUnaligned<uint32_t>(images.data() + raw) : fLayout.FixedSize;
    return length <= BytesLeft() - prefix && prefix + length <= avail;
  };
  // Whether more bytes may make it whole: its length is not known yet, or fits a chunk.
  auto fetch = [&] {
    return static_cast<int64_t>(rawEnd - raw) < prefix ||
           (length <= BytesLeft() - prefix && prefix + length <= static_cast<int64_t>(kFillChunk));
  };
  // A read-ahead stream's rows that lie whole in its buffer are copied from there (its bytes
  // handed over as the reads hand them over), up to the first row that does not.
  auto* ahead = dynamic_cast<TQZAsyncInputStream*>(fBody);
  auto direct = [&](int64_t& r) {
    const uint8_t* p = ahead->BufferedData();
    const int64_t avail = ahead->Buffered();
    int64_t taken = 0;
    const int64_t left = BytesLeft();
    // The rows taken so far leave the buffer whatever happens next (out of memory included), so
    // that the stream and the rows handed over stay in step.
    auto settle = [&] {
      fConsumed += taken;
      raw = rawEnd = used;
      ahead->Skip(static_cast<int32_t>(taken));
    };
    try {
      for (; r < count && !fAhead.Stop.load(std::memory_order_relaxed); ++r) {
        if (avail - taken < prefix) break;
        const int64_t n = prefix ? LoadUnaligned<uint32_t>(p + taken) : fLayout.FixedSize;
        if (n > left - taken - prefix || prefix + n > avail - taken) break;
        const auto size = static_cast<size_t>(n);
        if (!fits(n)) {
          full = true;
          break;
        }
        grow(used + size);
        if (size) std::memcpy(images.data() + used, p + taken + prefix, size);
        fAhead.Ends.push_back(static_cast<int64_t>(used + size));  // before the row counts
        taken += prefix + n;
        used += size;
      }
    } catch (...) {
      settle();
      throw;
    }
    settle();
  };
  try {
    if (fCarryPos < fCarry.size()) {
      const size_t n = fCarry.size() - fCarryPos;
      grow(n);
      std::memcpy(images.data(), fCarry.data() + fCarryPos, n);
      rawEnd = n;
      fCarry.clear();
      fCarryPos = 0;
    }
    for (int64_t r = 0; r < count && !full && !fAhead.Stop.load(std::memory_order_relaxed); ++r) {
      if (ahead && raw == rawEnd && ahead->Buffered() > 0) {
        direct(r);
        if (r >= count || full) break;
      }
      if (!whole() && fetch()) {
        // The row's bytes move down to `used`, the next chunks are read after them.
        if (raw > used) std::memmove(images.data() + used, images.data() + raw, rawEnd - raw);
        rawEnd = used + (rawEnd - raw);
        raw = used;
        grow(rawEnd + kFillChunk);
        // A read-ahead stream is read no further than its buffer, so that a failed fill is
        // met by a read of no bytes, after every byte before it.
        do {
          int32_t want = static_cast<int32_t>(kFillChunk);
          if (ahead && ahead->Buffered() > 0) {
            // Only the row's missing bytes, so that the rows after it are copied directly.
            const auto have = static_cast<int64_t>(rawEnd - raw);
            const int64_t missing = have < prefix ? prefix - have : prefix + length - have;
            want = static_cast<int32_t>(
                std::min<int64_t>({want, ahead->Buffered(), std::max<int64_t>(missing, 1)}));
          }
          const int32_t n = fBody->Read(images.data() + rawEnd, want);
          if (n <= 0) break;
          rawEnd += static_cast<size_t>(n);
          grow(rawEnd + kFillChunk);
        } while (!whole() && fetch());
      }
      if (whole()) {
        if (!fits(length)) break;  // its bytes are held for the next batch
        std::memmove(images.data() + used, images.data() + raw + prefix,
                     static_cast<size_t>(length));
        raw += static_cast<size_t>(prefix + length);
        fConsumed += prefix + length;
        used += static_cast<size_t>(length);
        fAhead.Ends.push_back(static_cast<int64_t>(used));
        continue;
      }
      hold();
      if (!prefix && !fits(fLayout.FixedSize)) break;
      length = ReadRowLength();
      if (!fits(length)) {
        // The row starts the next batch: its length goes back before the stream's position.
        uint8_t b[4];
        StoreUnaligned<uint32_t>(b, static_cast<uint32_t>(length));
        fCarry.insert(fCarry.begin() + static_cast<std::ptrdiff_t>(fCarryPos), b, b + 4);
        fConsumed -= 4;
        break;
      }
      const size_t need = used + static_cast<size_t>(length);
      if (length <= static_cast<int64_t>(fRow.size())) {
        grow(need);
        ReadExact(images.data() + used, length);
      } else {
        // A long row is read first, growing as its bytes arrive: a declared length beyond the
        // bytes there are (a compressed body does not tell how many are left) allocates nothing
        // large before it fails.
        ReadRowBody(length);
        grow(need);
        std::memcpy(images.data() + used, fRow.data(), static_cast<size_t>(length));
      }
      used = need;
      raw = rawEnd = used;
      fAhead.Ends.push_back(static_cast<int64_t>(used));
    }
    hold();
  } catch (...) {
    fAhead.Error = std::current_exception();
  }
}

bool TQZNativeFileReader::HandOver(IQZNativeDataSet* target, int64_t limit,
                                   const std::function<bool(int64_t)>& progress) {
  const size_t last =
      fBatchNext + static_cast<size_t>(std::min<int64_t>(limit, fEnds.size() - fBatchNext));
  while (fBatchNext < last) {
    const size_t from = fBatchNext;
    const size_t to = std::min(last, from + static_cast<size_t>(NativeHandOverRows));
    const int64_t base = fBatchBase;
    for (size_t i = from; i < to; ++i) fEnds[i] -= base;
    const int64_t bytes = fEnds[to - 1];
    fBatchBase = base + bytes;
    fBatchNext = to;
    // What is handed over counts as read, even when a later image of it is refused.
    fRowIndex += static_cast<int64_t>(to - from);
    try {
      target->AppendRawRows(TQZConstByteSpan(fBatch.data() + base, static_cast<size_t>(bytes)),
                            std::span<const int64_t>(fEnds.data() + from, to - from));
    } catch (...) {
      // The file stays positioned after the batch; its read error is the next read's.
      fRowIndex += static_cast<int64_t>(fEnds.size() - to);
      fBatchNext = fEnds.size();
      throw;
    }
    if (fBatchNext < last && progress && !progress(fRowIndex)) return false;
  }
  return fBatchNext == fEnds.size();
}

int64_t TQZNativeFileReader::ReadRows(IQZNativeDataSet* target, int64_t maxCount,
                                      const std::function<bool(int64_t)>& progress) {
  if (!fBound) Raise(SMetadataMismatch);
  if (fBatchNext < fEnds.size()) {
    // The rest of a batch whose hand-over stopped.
    if (HandOver(target, std::max<int64_t>(maxCount, 0), progress)) FinishBatch();
    return fRowIndex;
  }
  RaisePendingBatchError();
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
        fBatch.Grow(fBatchUsed + out.size(), fBatchUsed);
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
  fBatchNext = 0;
  fBatchBase = 0;
  fBatchError = error;
  if (HandOver(target, n, progress)) FinishBatch();
  return fRowIndex;
}

void TQZNativeFileReader::FinishBatch() {
  std::exception_ptr error = std::exchange(fBatchError, nullptr);
  if (!error) {
    try {
      CheckBodyEnd();
    } catch (...) {
      error = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace qz
