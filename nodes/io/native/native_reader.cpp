/*
 * Opens a native data file, reads its column definitions at once and its row layout and row count
 * on first demand, then hands out rows in file order. Parsing goes through ReadExact, which draws
 * on the file itself or on a decompressor over it and counts the bytes taken. That count, set
 * against the file size when it is known, bounds the lengths the file declares. Rows fetched ahead
 * by a background task come before further rows from the body, so the task is joined before its
 * results are touched.
 */
#include "nodes/io/native/native_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/text/collation.h"
#include "core/text/strutils.h"
#include "data/table/row_image.h"
#include "data/table/unaligned.h"
#include "nodes/io/native/compression_streams.h"

namespace qz {

namespace {

// Rounds up to a multiple of 4: 21 gives 24, 24 stays 24.
constexpr int64_t Round4(int64_t n) noexcept { return (n + 3) & ~int64_t{3}; }

[[noreturn]] void Raise(const TQZMessage<0>& msg) { CreateError(msg)->Raise(); }

// A stream may return less than asked, so this repeats until count is reached or a read yields
// nothing. A short result is no error here; callers compare it with what they need.
int32_t ReadSomeFrom(TQZPlainStream& s, uint8_t* p, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    const int32_t n = s.Read(p + done, count - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// The bytes are copied into a char16_t buffer instead of being cast, which keeps alignment valid.
// Units are taken in the machine's byte order.
std::string Utf16BytesToUtf8(const std::string& bytes) {
  std::u16string w(bytes.size() / 2, u'\0');
  std::memcpy(w.data(), bytes.data(), w.size() * 2);
  return Utf16ToUtf8(w);
}

// Pure ASCII needs no conversion and is returned as it is. Otherwise one UTF-16 unit is reserved
// per input byte and cut to the count produced; when the conversion yields nothing, the raw bytes
// come back.
std::string CodePageToUtf8(uint16_t codePage, const std::string& raw) {
  bool ascii = true;
  for (char c : raw) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii || raw.empty()) return raw;
  std::u16string w(raw.size(), u'\0');
  const int32_t n = CodePageToUtf16(codePage, w.data(), static_cast<int32_t>(w.size()), raw.data(),
                                    static_cast<int32_t>(raw.size()));
  if (n <= 0) return raw;
  w.resize(static_cast<size_t>(n));
  return Utf16ToUtf8(w);
}

// The usage codes of version 1.
constexpr TQZUsageType kVersion1Usage[] = {utUnspecified, utActive,    utUseless,     utKey,
                                           utActive,      utPredicted, utUnspecified, utGroup,
                                           utUnspecified, utValue,     utTransaction, utItem};

}  // namespace

// Asks for at least twice the old size, so repeated small growth does not copy each time: with 100
// bytes held and 150 needed, it asks for 200. Only the first keep bytes survive, and fSize is
// taken from the new block's deleter.
void TQZBatchBytes::Regrow(size_t need, size_t keep) {
  TQZStreamBytes grown = NewStreamBytes(std::max(need, 2 * fSize));
  if (keep > 0 && fBytes) std::memcpy(grown.get(), fBytes.get(), std::min(keep, fSize));
  fBytes = std::move(grown);
  fSize = fBytes.get_deleter().Bytes;
}

// A positive setting wins. Otherwise the size follows the last file: unknown gives 1 MiB, a file
// under 4 MiB its own size, 10 MiB gives 4 MiB, 20 MiB gives 8 MiB and 40 MiB gives 16 MiB.
int32_t NativeReadBufferSize(int32_t setting, int64_t lastFileSize) noexcept {
  if (setting > 0) return setting;
  if (lastFileSize <= 0) return 1048576;
  if (lastFileSize < 4194304) return static_cast<int32_t>(lastFileSize);
  if (lastFileSize < 16777216) return 4194304;
  if (lastFileSize <= 33554431) return 8388608;
  return 16777216;
}

// The order is fixed by the stream: header, then decoder, then columns, each starting where the
// previous one stopped. The layout block stays unread until ReadStructure.
std::unique_ptr<TQZNativeFileReader> TQZNativeFileReader::Open(
    TQZStreamHold file, const TQZNativeOpenOptions& options) {
  std::unique_ptr<TQZNativeFileReader> r(new TQZNativeFileReader());
  bool owns = false;
  r->fFile = file.Release(owns);
  // The reader deletes the stream only when the hold owned it; fFile is used in either case.
  if (owns) r->fOwnedFile.reset(r->fFile);
  try {
    TQZPlainStream& f = *r->fFile;
    uint8_t h[NativeFileHeaderSize] = {};
    uint16_t version = 0;
    // A short read or a wrong signature leaves version at 0, so both end in the same version error
    // below.
    if (ReadSomeFrom(f, h, 8) == 8 && std::memcmp(h, NativeFileSignature, 6) == 0)
      version = LoadUnaligned<uint16_t>(h + 6);
    if (version < 1 || version > 3) Raise(SInvalidVersion);
    TQZOXDHeaderInformation& info = r->fHeader;
    info.Version = version;
    r->fConsumed = 8;
    if (version == 1) {
      info.System = dsX32;
      r->fFormat = TQZNativeRowFormat::Version1;
      r->fCodePage = options.Version1CodePage ? options.Version1CodePage : Version1CodePage();
    } else {
      if (ReadSomeFrom(f, h + 8, 8) < 8) Raise(SHeaderReadingError);
      r->fConsumed = NativeFileHeaderSize;
      // An unknown system byte is kept as dsUndefined. In version 2 that selects the 32-bit
      // layout; in version 3 the byte has no influence on the format.
      info.System = h[8] <= dsX64 ? static_cast<TQZOXDSystem>(h[8]) : dsUndefined;
      info.Compression = CompressionOfByte(h[10]);
      if (version == 3)
        r->fFormat = TQZNativeRowFormat::Version3;
      else if (info.System == dsX64)
        r->fFormat = TQZNativeRowFormat::Version2x64;
      else
        r->fFormat = TQZNativeRowFormat::Version2x32;
    }
    // The decoder is created only now because the file must stand just past the 16 header bytes,
    // where the compressed body begins.
    if (info.Compression == dcLZO) {
      r->fDecoder = std::make_unique<TQZLZODecompressStream>(f, 0);
    } else if (info.Compression == dcLZ4) {
      auto lz4 = std::make_unique<TQZLZ4DecompressStream>(f, 0, options.VerifyChecksum);
      info.Checksum = lz4->HasContentChecksum() ? wcsCompressedAndContent
                      : lz4->HasBlockChecksum() ? wcsCompressedOnly
                                                : wcsNo;
      r->fDecoder = std::move(lz4);
    }
    if (r->fDecoder) {
      r->fBody = r->fDecoder.get();
    } else {
      r->fBody = &f;
      try {
        // The size serves only as a bound, so a stream that cannot tell it still opens; -1 makes
        // BytesLeft unlimited.
        r->fFileSize = f.GetSize();
      } catch (...) {
        r->fFileSize = -1;
      }
    }
    if (r->fFormat == TQZNativeRowFormat::Version2x32 && options.Hint)
      options.Hint(std::string(SCompatibilityMode.Text()));
    if (version == 1)
      r->ReadVersion1Columns();
    else
      r->ReadColumnBlock();
  } catch (...) {
    // Every failure above, including one in the column definitions, surfaces as this one warning
    // with the actual cause as its inner error.
    CreateInnerError(SNotTavreloFile.Text(), CurrentException(), etWarning)->Raise();
  }
  return r;
}

// Stop is set before the wait so the task can see it, and the wait ends before the members are
// destroyed.
TQZNativeFileReader::~TQZNativeFileReader() {
  fAhead.Stop.store(true, std::memory_order_relaxed);
  JoinAhead();
}

// Rows of a batch not yet handed out precede the stream position. Reading single rows past them
// would break file order, so it is refused.
void TQZNativeFileReader::RefuseHeldBatch() const {
  if (fBatchNext < fEnds.size()) Raise(SMetadataMismatch);
}

// The exchange clears the stored error before it is thrown, so it is raised once.
void TQZNativeFileReader::RaisePendingBatchError() {
  if (fBatchError) std::rethrow_exception(std::exchange(fBatchError, nullptr));
}

// Does nothing without a task, so it may be called repeatedly. An exception from the wait is
// dropped here; a failure of the reading itself is kept in fAhead.Error, which TakeAheadRow
// raises.
void TQZNativeFileReader::JoinAhead() noexcept {
  if (!fAhead.Task) return;
  try {
    fAhead.Task->WaitFor(kWaitInfinite);
  } catch (...) {
  }
  fAhead.Task = nullptr;
}

// Moves the next read-ahead row into fRow and returns its length, or -1 when none is left and the
// caller must read the body. Rows that arrived before a failure are delivered first, and only then
// is the error raised.
int64_t TQZNativeFileReader::TakeAheadRow() {
  JoinAhead();
  if (fAhead.Next < fAhead.Ends.size()) {
    // Ends holds running end positions in Images. With ends 40 and 100, the second row starts at
    // 40 and is 60 bytes long.
    const int64_t start = fAhead.Next > 0 ? fAhead.Ends[fAhead.Next - 1] : 0;
    const int64_t length = fAhead.Ends[fAhead.Next++] - start;
    if (static_cast<int64_t>(fRow.size()) < length) fRow.resize(static_cast<size_t>(length));
    std::memcpy(fRow.data(), fAhead.Images.data() + start, static_cast<size_t>(length));
    return length;
  }
  if (fAhead.Error) std::rethrow_exception(std::exchange(fAhead.Error, nullptr));
  return -1;
}

std::vector<TQZDataType> TQZNativeFileReader::ColumnTypes() const {
  std::vector<TQZDataType> t;
  for (const auto& c : fColumns) t.push_back(c.DataType);
  return t;
}

// INT64_MAX stands for an unknown size, so checks against it pass and the stream's own end
// decides.
int64_t TQZNativeFileReader::BytesLeft() const noexcept {
  return fFileSize < 0 ? INT64_MAX : std::max<int64_t>(0, fFileSize - fConsumed);
}

// Bytes held in fCarry come before those still in the body, and one request may span both. With 10
// carried and 16 asked, 6 come from fBody. fConsumed grows by the whole count, and only after the
// read succeeded.
void TQZNativeFileReader::ReadExact(void* data, int64_t count) {
  if (fCarryPos < fCarry.size() && count > 0) {
    const auto take = static_cast<size_t>(
        std::min<int64_t>(count, static_cast<int64_t>(fCarry.size() - fCarryPos)));
    std::memcpy(data, fCarry.data() + fCarryPos, take);
    fCarryPos += take;
    if (fCarryPos == fCarry.size()) {
      fCarry.clear();
      fCarryPos = 0;
    }
    if (static_cast<int64_t>(take) < count)
      ReadStreamExact(*fBody, static_cast<uint8_t*>(data) + take,
                      count - static_cast<int64_t>(take));
  } else {
    ReadStreamExact(*fBody, data, count);
  }
  fConsumed += count;
}

template <class T>
T TQZNativeFileReader::ReadValue() {
  uint8_t b[sizeof(T)];
  ReadExact(b, sizeof(T));
  return LoadUnaligned<T>(b);
}

// The buffer grows as bytes arrive, so a false length in a file of unknown size does not allocate
// it all up front. 200000 bytes are read as 65536, 65536 and 68928.
void TQZNativeFileReader::ReadText(std::string& text, int64_t bytes) {
  text.clear();
  if (bytes > BytesLeft()) RaiseStreamReadError();
  int64_t have = 0;
  while (have < bytes) {
    const int64_t chunk = std::min(bytes - have, std::max<int64_t>(65536, have));
    text.resize(static_cast<size_t>(have + chunk));
    ReadExact(text.data() + have, chunk);
    have += chunk;
  }
}

// Keeps used in step with each byte read and compares it with fBlockSize before every variable
// part. One column "id" without its own display name takes 8 + 4 + 2 + 4 + 3 = 21 bytes.
void TQZNativeFileReader::ReadColumnBlock() {
  const bool utf16 = fFormat != TQZNativeRowFormat::Version3;
  fBlockSize = ReadValue<uint32_t>();
  const uint32_t count = ReadValue<uint32_t>();
  if (count == 0) Raise(SNoColumns);
  // 11 is the least a column takes: two lengths and three type bytes. The 64-bit product cannot
  // wrap for a huge count.
  if (8 + 11 * static_cast<uint64_t>(count) > fBlockSize ||
      static_cast<int64_t>(fBlockSize) - 8 > BytesLeft())
    Raise(SInvalidColumnBlock);
  int64_t used = 8;
  std::string raw;
  for (uint32_t i = 0; i < count; ++i) {
    TQZOXDColumnInfo c;
    // A length, then its bytes; -1 (allowed for the display name) gives fallback.
    auto text = [&](std::string& out, const std::string* fallback) {
      const int32_t n = ReadValue<int32_t>();
      used += 4;
      if (n == -1 && fallback) {
        out = *fallback;
        return;
      }
      if (n < 0) Raise(SInvalidColumnBlock);
      // For UTF-16 the length counts units, not bytes.
      const int64_t bytes = utf16 ? 2 * static_cast<int64_t>(n) : n;
      // The 3 reserves room for the kind, usage and type bytes that still follow this text.
      if (used + bytes + 3 > fBlockSize) Raise(SInvalidColumnBlock);
      ReadText(raw, bytes);
      used += bytes;
      out = utf16 ? Utf16BytesToUtf8(raw) : raw;
    };
    text(c.Name, nullptr);
    if (used + 4 + 3 > fBlockSize) Raise(SInvalidColumnBlock);
    text(c.DisplayName, &c.Name);
    uint8_t b[3];
    ReadExact(b, 3);
    used += 3;
    // The ranges are checked before the casts, so no value outside the enumerations reaches a
    // column.
    if (b[0] > dkDiscrete || b[1] > utItem || b[2] > dtVariant) Raise(SInvalidColumnBlock);
    c.DataKind = static_cast<TQZDataKind>(b[0]);
    c.DefaultUsageType = static_cast<TQZUsageType>(b[1]);
    c.DataType = static_cast<TQZDataType>(b[2]);
    fColumns.push_back(std::move(c));
  }
  // A block that declares more than its columns use is refused too, since the layout block is
  // located by this size.
  if (used != fBlockSize) Raise(SInvalidColumnBlock);
  // A block of 21 bytes is followed by 3 bytes of padding, one of 24 by none. They are consumed
  // but not examined.
  const int64_t pad = Round4(fBlockSize) - fBlockSize;
  uint8_t zero[4];
  ReadExact(zero, pad);
}

// Reads the version 1 definitions, which carry no block size to check against. The leading uint16
// and the first int32 of each column are read only to move past them.
void TQZNativeFileReader::ReadVersion1Columns() {
  ReadValue<uint16_t>();
  const int32_t count = ReadValue<int32_t>();
  if (count <= 0) Raise(SNoColumns);
  // A column takes at least 15 bytes: three int32 values and three type bytes.
  if (static_cast<int64_t>(count) * 15 > BytesLeft()) Raise(SInvalidColumnBlock);
  std::string raw;
  for (int32_t i = 0; i < count; ++i) {
    TQZOXDColumnInfo c;
    ReadValue<int32_t>();
    int32_t n = ReadValue<int32_t>();
    if (n < 0) Raise(SInvalidColumnBlock);
    ReadText(raw, n);
    c.Name = CodePageToUtf8(fCodePage, raw);
    n = ReadValue<int32_t>();
    if (n == -1) {
      c.DisplayName = c.Name;
    } else {
      if (n < 0) Raise(SInvalidColumnBlock);
      ReadText(raw, n);
      c.DisplayName = CodePageToUtf8(fCodePage, raw);
    }
    uint8_t b[3];
    ReadExact(b, 3);
    if (b[2] > dtString) Raise(SInvalidColumnBlock);
    // An unknown kind or usage code falls back to a neutral value, while an unknown data type is
    // refused, because the row layout depends on it.
    c.DataKind = b[0] <= dkDiscrete ? static_cast<TQZDataKind>(b[0]) : dkUndefined;
    c.DefaultUsageType = b[1] < std::size(kVersion1Usage) ? kVersion1Usage[b[1]] : utUnspecified;
    c.DataType = static_cast<TQZDataType>(b[2]);
    fColumns.push_back(std::move(c));
  }
}

// Runs once, after the columns, because the layout is checked against their number and types.
// fStructureRead is set last, when the row count has been accepted.
void TQZNativeFileReader::ReadStructure() {
  if (fStructureRead) return;
  const auto count = static_cast<int64_t>(fColumns.size());
  if (fFormat == TQZNativeRowFormat::Version1) {
    const int32_t n = ReadValue<int32_t>();
    // Version 1 repeats the column count and types here, and both must match the definitions.
    if (n != count) Raise(SInvalidLayoutBlock);
    fOffsetCount = count;
    for (int64_t i = 0; i < count; ++i)
      if (ReadValue<uint8_t>() != fColumns[static_cast<size_t>(i)].DataType)
        Raise(SInvalidLayoutBlock);
    fLayout = Version1FileLayout(ColumnTypes());
  } else {
    // An offset count other than the column count opens (its rows are refused when they are
    // read, as metadata that does not comply): the offsets beyond the columns are passed over
    // as they arrive, nothing is kept of them.
    const uint32_t n = ReadValue<uint32_t>();
    fOffsetCount = n;
    std::vector<int32_t> offsets;
    for (int64_t i = 0; i < std::min<int64_t>(n, count); ++i) {
      const int32_t o = ReadValue<int32_t>();
      if (o < 0 || o > 24 * count) Raise(SInvalidLayoutBlock);
      offsets.push_back(o);
    }
    // The product is negative or zero unless there are surplus offsets. With 5 offsets for 3
    // columns, 8 bytes are passed over.
    for (int64_t left = 4 * (static_cast<int64_t>(n) - count); left > 0;) {
      uint8_t skipped[4096];
      const int64_t k = std::min<int64_t>(left, sizeof skipped);
      ReadExact(skipped, k);
      left -= k;
    }
    // fLayout is filled only when the counts agree, so RefuseOtherOffsetCount must run before rows
    // are decoded with it.
    if (n == count) {
      fLayout = NativeFileLayout(fFormat, ColumnTypes(), std::move(offsets));
      // Every slot lies before the null bitmap.
      for (int64_t i = 0; i < count; ++i)
        if (fLayout.Offsets[static_cast<size_t>(i)] +
                NativeSlotSize(fFormat, fLayout.Types[static_cast<size_t>(i)]) >
            fLayout.NullsOffset)
          Raise(SInvalidLayoutBlock);
    }
  }
  const int64_t rows = ReadValue<int64_t>();
  if (rows < 0) CreateErrorFmt(SInvalidRowsCount, {rows})->Raise();
  fRowCount = rows;
  fStructureRead = true;
}

int64_t TQZNativeFileReader::RowCount() {
  ReadStructure();
  return fRowCount;
}

const TQZNativeFileLayout& TQZNativeFileReader::FileLayout() {
  ReadStructure();
  return fLayout;
}

void TQZNativeFileReader::RefuseOtherOffsetCount() {
  ReadStructure();
  if (fOffsetCount != static_cast<int64_t>(fColumns.size())) Raise(SMetadataMismatch);
}

// Limits the declared row count by what the remaining bytes could hold, so a false count does not
// cause a huge reservation. With a fixed size of 17 plus a length prefix, a row takes at least 21
// bytes: 2100 bytes left allow 100 rows, whatever the header declares.
int64_t TQZNativeFileReader::CapacityHint() {
  ReadStructure();
  // The task must be finished before the read-ahead rows are counted.
  JoinAhead();
  const int64_t left = fRowCount - fRowIndex;
  if (fFileSize < 0) return std::min(left, NativeCompressedCapacityBound);
  const int64_t minRow = std::max<int64_t>(1, fLayout.FixedSize + (fLayout.Variable ? 4 : 0));
  // Fetched rows have already left the byte count, so they are added separately.
  const auto held = static_cast<int64_t>(fAhead.Ends.size() - fAhead.Next) +
                    static_cast<int64_t>(fEnds.size() - fBatchNext);
  return std::min(left, held + BytesLeft() / minRow);
}

// Only layouts with variable parts store a length before each row; others use the fixed size.
int64_t TQZNativeFileReader::ReadRowLength() {
  const int64_t length = fLayout.Variable ? ReadValue<uint32_t>() : fLayout.FixedSize;
  if (length > BytesLeft()) RaiseStreamReadError();
  return length;
}

void TQZNativeFileReader::ReadRowBody(int64_t length) {
  // fRow does not shrink between rows, so its size says nothing about the current row; callers
  // carry the length along.
  if (length <= static_cast<int64_t>(fRow.size())) {
    ReadExact(fRow.data(), length);
    return;
  }
  // A long row grows the buffer as its bytes arrive.
  int64_t have = 0;
  while (have < length) {
    // From an empty buffer, a row of 300000 bytes is read up to 65536, 131072, 262144 and 300000.
    int64_t cap =
        std::min(length, std::max<int64_t>({static_cast<int64_t>(fRow.size()), 65536, 2 * have}));
    if (static_cast<int64_t>(fRow.size()) < cap) fRow.resize(static_cast<size_t>(cap));
    ReadExact(fRow.data() + have, cap - have);
    have = cap;
  }
}

// After the last row no further read would bring out an error the asynchronous stream has
// deferred, so it is asked for it here. The caller must have advanced fRowIndex first.
void TQZNativeFileReader::CheckBodyEnd() {
  if (fRowIndex < RowCount()) return;
  if (auto* ahead = dynamic_cast<TQZAsyncInputStream*>(fBody)) ahead->RaiseDeferred();
}

// The order matters: a stored batch error first, then rows fetched ahead, and the body last, since
// its position lies beyond those rows.
int64_t TQZNativeFileReader::ReadRowBytes() {
  RaisePendingBatchError();
  if (const int64_t held = TakeAheadRow(); held >= 0) return held;
  const int64_t length = ReadRowLength();
  ReadRowBody(length);
  return length;
}

// Returns false with empty values at the end. Version 3 rows are decoded straight from the file
// image; older ones are first converted to the in-memory layout and then decoded the same way.
// resolve supplies values that refer back to earlier rows.
bool TQZNativeFileReader::ReadRowValues(std::vector<Variant>& values,
                                        const TQZBackReferenceResolver& resolve) {
  RefuseHeldBatch();
  if (fRowIndex >= RowCount()) {
    values.clear();
    return false;
  }
  RefuseOtherOffsetCount();
  const int64_t length = ReadRowBytes();
  // Advanced before decoding, because the bytes are already consumed: a row that fails to decode
  // is still passed.
  ++fRowIndex;
  CheckBodyEnd();
  const std::vector<TQZDataType> types = ColumnTypes();
  if (fFormat == TQZNativeRowFormat::Version3) {
    TQZNativeRowLayout l;
    l.Offsets = fLayout.Offsets;
    l.NullsOffset = fLayout.NullsOffset;
    l.NullsSize = fLayout.NullsSize;
    l.TupleSize = fLayout.FixedSize;
    DecodeNativeRow(fRow.data(), length, types, l, values, resolve);
    return true;
  }
  // Built at the first older-format row and kept for the rest. The identity map sends each file
  // column to the same position, for example 0, 1, 2 for three columns.
  if (!fPreviewConverter) {
    fPreviewLayout = TupleRowLayout(types);
    std::vector<int32_t> identity(types.size());
    for (size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<int32_t>(i);
    fPreviewConverter =
        std::make_unique<TQZNativeRowConverter>(fLayout, fPreviewLayout, identity, fCodePage);
  }
  const auto out = fPreviewConverter->ConvertRow(fRow.data(), length);
  DecodeNativeRow(out.data(), static_cast<int64_t>(out.size()), types, fPreviewLayout, values,
                  resolve);
  return true;
}

// Replaces rows with up to maxCount further rows, fewer at the end of the file. An exception
// leaves the rows decoded so far in place.
void TQZNativeFileReader::ReadRows(std::vector<std::vector<Variant>>& rows, int64_t maxCount) {
  RefuseHeldBatch();
  rows.clear();
  const int64_t n = std::min(maxCount, RowCount() - fRowIndex);
  for (int64_t r = 0; r < n; ++r) {
    std::vector<Variant> values;
    ReadRowValues(values, [&](int32_t column, int64_t back) -> Variant {
      // back is relative to the row being decoded: at r = 5, -2 means row 3. Only rows of this
      // call can be reached, so a reference before its first row, to the current row or beyond is
      // refused, with a message that depends on the column type.
      const int64_t k = r + back;
      if (k < 0 || k >= r) {
        if (fColumns[static_cast<size_t>(column)].DataType == dtVariant) Raise(SInvalidVariantData);
        Raise(SInvalidStringData);
      }
      return rows[static_cast<size_t>(k)][static_cast<size_t>(column)];
    });
    rows.push_back(std::move(values));
  }
}

}  // namespace qz
