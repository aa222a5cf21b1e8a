/*
 * Keeps the values of one column in memory and moves them to and from the server's Native format.
 * CreateColumn picks a class for a type, and the wrapping types build their inner columns through
 * it again. Reading takes the prefix first and then the data, which is added to the rows already
 * held. Types the bridge cannot represent are read past by SkipPrefix and SkipData, which must
 * consume exactly the bytes of the column, since the next one starts right behind them. Sizes and
 * counts from the wire are checked before they are used, and bad ones throw TConnectionError.
 */
#include "chbridge/columns.h"

#include <limits>

namespace qz::chbridge {
namespace {

constexpr uint64_t LowCardinalityKeysVersion = 1;  // shared dictionaries with additional keys
// These bits sit above the low byte of the flags word, which holds the index width code.
constexpr uint64_t NeedGlobalDictionaryBit = uint64_t{1} << 8;
constexpr uint64_t HasAdditionalKeysBit = uint64_t{1} << 9;

// Divides the limit rather than multiplying the rows, so the check itself cannot overflow. With a
// width of 8, up to MaxWireSize * 8 rows pass.
uint64_t CheckedBytes(uint64_t rows, uint64_t width) {
  if (width != 0 && rows > MaxWireSize * 64 / width) {
    throw TConnectionError("Too many rows in a column: " + std::to_string(rows));
  }
  return rows * width;
}

// LowCardinality(Nullable(T)) sends its keys as plain T with no null map, so they are parsed by
// the inner type. The result refers into the given type and lives no longer than it.
const TType& NonNullable(const TType& type) {
  return type.Code == ETypeCode::Nullable ? *type.Nested[0] : type;
}

// Code c stands for 2^c bytes, so 2 gives 4. The higher flag bits are masked off here and checked
// by the callers.
size_t IndexWidth(uint64_t flags) {
  switch (flags & 0xFF) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 4;
    case 3:
      return 8;
    default:
      throw TConnectionError("Invalid index type of a LowCardinality column: " +
                             std::to_string(flags & 0xFF));
  }
}

uint64_t ReadIndex(TInput& in, size_t width) {
  switch (width) {
    case 1:
      return in.ReadFixed<uint8_t>();
    case 2:
      return in.ReadFixed<uint16_t>();
    case 4:
      return in.ReadFixed<uint32_t>();
    default:
      return in.ReadFixed<uint64_t>();
  }
}

void SkipPrefix(const TType& type, TInput& in);
void SkipData(const TType& type, TInput& in, uint64_t rows);

// Shared by reading and skipping, so both consume the same eight bytes.
void ReadKeysVersion(TInput& in) {
  const uint64_t version = in.ReadFixed<uint64_t>();
  if (version != LowCardinalityKeysVersion) {
    throw TConnectionError("Invalid version of a LowCardinality column: " +
                           std::to_string(version));
  }
}

// Walks the type depth first, in the order the prefixes arrive. A tuple of two LowCardinality
// elements has two version words, 16 bytes, ahead of its data. The walk stops at a LowCardinality,
// whose inner type has no prefix of its own.
void SkipPrefix(const TType& type, TInput& in) {
  if (type.Code == ETypeCode::LowCardinality) {
    ReadKeysVersion(in);
    return;
  }
  for (const auto& nested : type.Nested) SkipPrefix(*nested, in);
}

// Offsets are running totals, so the last one is the number of elements in all rows. Arrays of 2,
// 0 and 3 elements come as 2, 2, 5 and give 5; equal neighbours are empty arrays, and no rows give
// 0.
uint64_t SkipOffsets(TInput& in, uint64_t rows) {
  uint64_t last = 0;
  for (uint64_t i = 0; i < rows; ++i) {
    const uint64_t offset = in.ReadFixed<uint64_t>();
    if (offset < last) throw TConnectionError("Invalid array offsets");
    last = offset;
  }
  return last;
}

void SkipData(const TType& type, TInput& in, uint64_t rows) {
  switch (type.Code) {
    case ETypeCode::String:
      for (uint64_t i = 0; i < rows; ++i) {
        const uint64_t n = in.ReadVarUInt();
        if (n > MaxWireSize) throw TConnectionError("Too large string size: " + std::to_string(n));
        in.Skip(n);
      }
      return;
    case ETypeCode::Nullable:
      // One null byte per row comes first. Null rows still have a nested value, so the row count
      // stays the same below.
      in.Skip(rows);
      SkipData(*type.Nested[0], in, rows);
      return;
    case ETypeCode::Array:
    case ETypeCode::Ring:
    case ETypeCode::Polygon:
    case ETypeCode::MultiPolygon:
      // The offsets are consumed while the argument is evaluated, before any element is skipped,
      // and their total becomes the row count one level down.
      SkipData(*type.Nested[0], in, SkipOffsets(in, rows));
      return;
    case ETypeCode::Map: {
      // Keys and values share one list of offsets: all the keys come first, then as many values.
      const uint64_t total = SkipOffsets(in, rows);
      SkipData(*type.Nested[0], in, total);
      SkipData(*type.Nested[1], in, total);
      return;
    }
    case ETypeCode::Tuple:
    case ETypeCode::Point:
      for (const auto& nested : type.Nested) SkipData(*nested, in, rows);
      return;
    case ETypeCode::LowCardinality: {
      const TType& value = NonNullable(*type.Nested[0]);
      // The rows may come in several parts, each with its own flags, keys and indexes. With no
      // rows nothing is read, not even the flags.
      while (rows > 0) {
        const uint64_t flags = in.ReadFixed<uint64_t>();
        const size_t width = IndexWidth(flags);
        if (flags & NeedGlobalDictionaryBit) {
          throw TConnectionError(
              "LowCardinality columns with a global dictionary are not supported");
        }
        if (flags & HasAdditionalKeysBit) SkipData(value, in, in.ReadFixed<uint64_t>());
        const uint64_t count = in.ReadFixed<uint64_t>();
        // A zero count would never bring the loop nearer its end, and one above rows would wrap
        // the unsigned subtraction below.
        if (count == 0 || count > rows) throw TConnectionError("Invalid LowCardinality row count");
        in.Skip(CheckedBytes(count, width));
        rows -= count;
      }
      return;
    }
    default: {
      const size_t width = type.FixedWidth();
      // Without a width the length of the data is unknown, and the stream's position would be
      // lost.
      if (width == 0) throw TClientError("Unsupported column type: " + type.Name);
      in.Skip(CheckedBytes(rows, width));
      return;
    }
  }
}

}  // namespace

void TColumn::CheckRow(size_t row) const {
  if (row >= Size()) {
    throw TClientError("Row index " + std::to_string(row) + " is out of range: the column has " +
                       std::to_string(Size()) + " rows");
  }
}

// ---- fixed width

TFixedColumn::TFixedColumn(TTypePtr type, size_t width) : TColumn(std::move(type)), fWidth(width) {
  // Makes AsFixed() answer without a cast. FixedString columns leave it null, so code that uses
  // AsFixed() does not see them.
  fFixed = this;
}

TItem TFixedColumn::GetItem(size_t row) const {
  CheckRow(row);
  // The item points into fBytes and is no copy: use it before the column changes.
  return {Type()->Code, fBytes.data() + row * fWidth, fWidth};
}

namespace {
// Kept out of line so that the append path holds only a comparison and a call.
[[noreturn, gnu::noinline, gnu::cold]] void ThrowWidth(size_t size, const TType& type,
                                                       size_t width) {
  throw TClientError("Value of " + std::to_string(size) + " bytes does not fit a column of type " +
                     type.Name + " (" + std::to_string(width) + " bytes)");
}
}  // namespace

// A null becomes zero here, as this column has no null map. Only the size is compared, not the
// type code: AppendRaw copies fWidth bytes, so a shorter item would be read past its end.
void TFixedColumn::AppendItem(const TItem& item) {
  if (item.Code == ETypeCode::Void) {
    AppendDefault();
    return;
  }
  if (item.Size != fWidth) ThrowWidth(item.Size, *Type(), fWidth);
  AppendRaw(item.Data);
}

// Unlike the appends, this does not update fPacked. WritePacked takes from fBytes whatever the
// chunks do not cover.
void TFixedColumn::ReadData(TInput& in, size_t rows) {
  in.ReadAppend(fBytes, static_cast<size_t>(CheckedBytes(rows, fWidth)));
}

void TFixedColumn::WritePacked(TPackedOutput& out) const {
  const size_t covered = fPacked.Covered();
  // AppendChunks first compresses all waiting plain output, even a short piece. Skipping it when
  // there are no chunks lets small columns gather into fuller ones.
  if (covered > 0) out.AppendChunks(fPacked.Chunks());
  out.Plain().Write(fBytes.data() + covered, fBytes.size() - covered);
}

// ---- String

TItem TStringColumn::GetItem(size_t row) const {
  CheckRow(row);
  // fEnds holds where each value ends in fChars. For "ab", "" and "c" the ends are 2, 2, 3, so row
  // 1 spans 2 to 2 and row 2 spans 2 to 3.
  const uint64_t begin = row == 0 ? 0 : fEnds[row - 1];
  return {ETypeCode::String, fChars.data() + begin, static_cast<size_t>(fEnds[row] - begin)};
}

void TStringColumn::Clear() noexcept {
  fEnds.clear();
  fChars.clear();
  fWire.clear();
  fPacked.Reset();
  // A wish made while the column held rows takes effect here, where fWire can start with the first
  // value.
  fWired = fPacked.Wanted();
}

void TStringColumn::WantPacked(bool on) noexcept {
  fPacked.Want(on);
  // The Native form is gathered from the first value on.
  if (fEnds.empty()) {
    // With rows present fWired is left alone: switched on then, fWire would lack the earlier
    // values and WritePacked would send too few.
    fWire.clear();
    fPacked.Reset();
    fWired = on;
  }
}

void TStringColumn::AppendItem(const TItem& item) {
  // A null adds no bytes, so its end repeats the one before and the row reads as an empty string.
  if (item.Code != ETypeCode::Void) fChars.insert(fChars.end(), item.Data, item.Data + item.Size);
  fEnds.push_back(fChars.size());
  if (fWired) AddWire(item.Code != ETypeCode::Void ? item.Data : nullptr, item.Size);
}

void TStringColumn::AppendDefault() {
  fEnds.push_back(fChars.size());
  if (fWired) AddWire(nullptr, 0);
}

// Writes the length seven bits at a time, lowest first, with the top bit set on all but the last
// byte: 300 becomes AC 02. Ten bytes are enough for 64 bits. Failures are swallowed, because the
// row is already stored in fChars and fEnds and only its packed copy is lost.
void TStringColumn::AddWire(const uint8_t* data, size_t size) noexcept {
  try {
    uint8_t length[10];
    size_t n = 0;
    for (uint64_t v = size;; v >>= 7) {
      length[n++] = static_cast<uint8_t>(v >= 0x80 ? (v | 0x80) : v);
      if (v < 0x80) break;
    }
    fWire.insert(fWire.end(), length, length + n);
    if (size > 0) fWire.insert(fWire.end(), data, data + size);
  } catch (...) {
    // Without memory for it the column is sent compressed whole.
    fWired = false;
    fWire = TByteBuffer();
    fPacked = TPackedChunks();
    return;
  }
  if (fWire.size() < MaxChunkInput()) return;
  const size_t packed = fPacked.Pack(fWire.data(), fWire.size());
  // A failed Pack also drops the earlier chunks, whose bytes are gone from fWire. What is left
  // there is not the whole column, so WritePacked must go back to WriteData.
  if (!fPacked.Wanted()) {
    fWired = false;
    fWire = TByteBuffer();
    return;
  }
  // Pack takes whole pieces only and may cut a value in two; the tail stays to begin the next
  // chunk.
  fWire.erase(fWire.begin(), fWire.begin() + static_cast<std::ptrdiff_t>(packed));
}

void TStringColumn::WritePacked(TPackedOutput& out) const {
  if (!fWired) {
    WriteData(out.Plain());
    return;
  }
  // The chunks hold the earlier values and fWire the later ones, so this order keeps the rows in
  // place.
  if (fPacked.Covered() > 0) out.AppendChunks(fPacked.Chunks());
  out.Plain().Write(fWire.data(), fWire.size());
}

void TStringColumn::ReadData(TInput& in, size_t rows) {
  for (size_t i = 0; i < rows; ++i) {
    const uint64_t n = in.ReadVarUInt();
    // Checked before the read, so a damaged length cannot ask for a huge buffer.
    if (n > MaxWireSize) throw TConnectionError("Too large string size: " + std::to_string(n));
    in.ReadAppend(fChars, static_cast<size_t>(n));
    fEnds.push_back(fChars.size());
  }
}

void TStringColumn::WriteData(TOutput& out) const {
  uint64_t begin = 0;
  for (const uint64_t end : fEnds) {
    // Lengths are differences of neighbouring ends: 2, 2, 3 are written as 2, 0, 1.
    out.WriteVarUInt(end - begin);
    out.Write(fChars.data() + begin, end - begin);
    begin = end;
  }
}

// ---- FixedString

TFixedStringColumn::TFixedStringColumn(TTypePtr type)
    : TColumn(std::move(type)), fWidth(static_cast<size_t>(Type()->Size)) {}

TItem TFixedStringColumn::GetItem(size_t row) const {
  CheckRow(row);
  return {ETypeCode::FixedString, fBytes.data() + row * fWidth, fWidth};
}

void TFixedStringColumn::AppendItem(const TItem& item) {
  if (item.Code == ETypeCode::Void) {
    AppendDefault();
    return;
  }
  // Also keeps the padding size below from wrapping.
  if (item.Size > fWidth) {
    throw TClientError("Too large value for " + Type()->Name + ": " + std::to_string(item.Size) +
                       " bytes");
  }
  fBytes.insert(fBytes.end(), item.Data, item.Data + item.Size);
  // In a FixedString(4), "ab" is stored as 61 62 00 00. Rows are found by row * fWidth, so one
  // unpadded value would shift all that follow.
  fBytes.resize(fBytes.size() + (fWidth - item.Size), 0);
}

void TFixedStringColumn::ReadData(TInput& in, size_t rows) {
  in.ReadAppend(fBytes, static_cast<size_t>(CheckedBytes(rows, fWidth)));
}

// ---- Nullable

TNullableColumn::TNullableColumn(TTypePtr type, std::unique_ptr<TColumn> nested)
    : TColumn(std::move(type)), fNested(std::move(nested)) {}

TItem TNullableColumn::GetItem(size_t row) const {
  CheckRow(row);
  if (fNulls[row]) return {};
  return fNested->GetItem(row);
}

bool TNullableColumn::IsNull(size_t row) const {
  CheckRow(row);
  return fNulls[row] != 0;
}

void TNullableColumn::AppendItem(const TItem& item) {
  if (item.Code == ETypeCode::Void) {
    // The nested column gets a placeholder, so row numbers match in both.
    fNested->AppendDefault();
    fNulls.push_back(1);
    return;
  }
  // Goes first because it may throw on a bad size; the null map then has no entry for a value that
  // was refused.
  fNested->AppendItem(item);
  fNulls.push_back(0);
}

// Adds a zero value that is not null, unlike appending a Void item.
void TNullableColumn::AppendDefault() {
  fNested->AppendDefault();
  fNulls.push_back(0);
}

void TNullableColumn::ReadData(TInput& in, size_t rows) {
  in.ReadAppend(fNulls, rows);
  fNested->ReadData(in, rows);
}

void TNullableColumn::WriteData(TOutput& out) const {
  // The map may hold any non-zero byte for a null, as read from the server; it is sent as 1.
  for (const uint8_t n : fNulls) out.WriteByte(n ? 1 : 0);
  fNested->WriteData(out);
}

void TNullableColumn::WritePacked(TPackedOutput& out) const {
  // Only the nested values have ready chunks. The map waits in the plain output, which
  // AppendChunks compresses ahead of them.
  for (const uint8_t n : fNulls) out.Plain().WriteByte(n ? 1 : 0);
  fNested->WritePacked(out);
}

// ---- LowCardinality

TLowCardinalityColumn::TLowCardinalityColumn(TTypePtr type)
    : TColumn(std::move(type)), fNullable(Type()->Nested[0]->Code == ETypeCode::Nullable) {
  Reset();
}

const TType& TLowCardinalityColumn::ValueType() const noexcept {
  return NonNullable(*Type()->Nested[0]);
}

// Sets up the fixed first positions: null at 0 and zero at 1 when nullable, otherwise zero at 0.
// AppendDefault and the null checks rely on these numbers.
void TLowCardinalityColumn::Reset() {
  const TTypePtr& valueType = fNullable ? Type()->Nested[0]->Nested[0] : Type()->Nested[0];
  fDictionary = CreateColumn(valueType);
  fIndex.clear();
  // This placeholder for the null is left out of fIndex, so an empty string in a nullable column
  // finds position 1 and is not taken for a null.
  if (fNullable) fDictionary->AppendDefault();
  fDictionary->AppendDefault();
  // The key is taken from the stored bytes, so for FixedString(3) it is three zero bytes, just as
  // AppendItem pads its keys.
  const TItem zero = fDictionary->GetItem(fDictionary->Size() - 1);
  fIndex.emplace(std::string(reinterpret_cast<const char*>(zero.Data), zero.Size),
                 fDictionary->Size() - 1);
}

void TLowCardinalityColumn::Clear() noexcept {
  fPositions.clear();
  try {
    Reset();
  } catch (...) {
    // The dictionary keeps its values; the column is empty all the same.
  }
}

TItem TLowCardinalityColumn::GetItem(size_t row) const {
  CheckRow(row);
  const uint64_t position = fPositions[row];
  if (fNullable && position == 0) return {};
  return fDictionary->GetItem(position);
}

bool TLowCardinalityColumn::IsNull(size_t row) const {
  CheckRow(row);
  return fNullable && fPositions[row] == 0;
}

void TLowCardinalityColumn::AppendItem(const TItem& item) {
  if (item.Code == ETypeCode::Void) {
    if (!fNullable) throw TClientError("Cannot append a null to a column of type " + Type()->Name);
    fPositions.push_back(0);
    return;
  }
  const TType& value = ValueType();
  std::string key(reinterpret_cast<const char*>(item.Data), item.Size);
  if (value.Code == ETypeCode::FixedString) {
    if (item.Size > static_cast<size_t>(value.Size)) {
      throw TClientError("Too large value for " + value.Name + ": " + std::to_string(item.Size) +
                         " bytes");
    }
    // Padded as the dictionary will store it, so that a short value and the same value with its
    // zero bytes share one entry.
    key.resize(static_cast<size_t>(value.Size), '\0');
  } else if (value.Code != ETypeCode::String && item.Size != value.FixedWidth()) {
    throw TClientError("Value of " + std::to_string(item.Size) +
                       " bytes does not fit a column of type " + Type()->Name + " (" +
                       std::to_string(value.FixedWidth()) + " bytes)");
  }
  const auto found = fIndex.find(key);
  if (found != fIndex.end()) {
    fPositions.push_back(found->second);
    return;
  }
  fDictionary->AppendItem(item);
  const uint64_t position = fDictionary->Size() - 1;
  fIndex.emplace(std::move(key), position);
  fPositions.push_back(position);
}

void TLowCardinalityColumn::AppendDefault() { fPositions.push_back(fNullable ? 1 : 0); }

void TLowCardinalityColumn::ReadPrefix(TInput& in) { ReadKeysVersion(in); }

// Each part numbers its keys afresh, so they are translated to positions in the column's own
// dictionary, and only keys that some row uses are added to it.
void TLowCardinalityColumn::ReadData(TInput& in, size_t rows) {
  const TTypePtr& valueType = fNullable ? Type()->Nested[0]->Nested[0] : Type()->Nested[0];
  while (rows > 0) {
    const uint64_t flags = in.ReadFixed<uint64_t>();
    const size_t width = IndexWidth(flags);
    if (flags & NeedGlobalDictionaryBit) {
      throw TConnectionError("LowCardinality columns with a global dictionary are not supported");
    }
    if (!(flags & HasAdditionalKeysBit)) {
      throw TConnectionError("LowCardinality column without its keys");
    }
    const uint64_t keyCount = in.ReadFixed<uint64_t>();
    if (keyCount > MaxWireSize) throw TConnectionError("Too large LowCardinality dictionary");
    std::unique_ptr<TColumn> keys = CreateColumn(valueType);
    keys->ReadData(in, static_cast<size_t>(keyCount));
    const uint64_t count = in.ReadFixed<uint64_t>();
    if (count == 0 || count > rows) throw TConnectionError("Invalid LowCardinality row count");
    // Where the keys of this part land in the column's dictionary (null: 0).
    std::vector<uint64_t> map(static_cast<size_t>(keyCount), std::numeric_limits<uint64_t>::max());
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t key = ReadIndex(in, width);
      if (key >= keyCount) throw TConnectionError("LowCardinality index out of its dictionary");
      // The largest number marks a key not yet looked up. Say the dictionary is "", "b", the
      // part's keys are "", "a", "b" and its indexes 2, 1, 2: key 2 is found at 1, key 1 is added
      // at 2, and the last row takes 1 from the map.
      uint64_t& position = map[static_cast<size_t>(key)];
      if (position == std::numeric_limits<uint64_t>::max()) {
        // In a nullable column key 0 is the null, whatever bytes it carries.
        if (fNullable && key == 0) {
          position = 0;
        } else {
          const size_t before = fPositions.size();
          // AppendItem finds or adds the value but also appends a row. That row is taken off
          // again, so the push below adds exactly one for new and repeated keys alike.
          AppendItem(keys->GetItem(static_cast<size_t>(key)));
          position = fPositions.back();
          fPositions.resize(before);
        }
      }
      fPositions.push_back(position);
    }
    rows -= static_cast<size_t>(count);
  }
}

void TLowCardinalityColumn::WritePrefix(TOutput& out) const {
  out.WriteFixed<uint64_t>(LowCardinalityKeysVersion);
}

// Sends everything as one part, with the whole dictionary, including its null and zero entries
// even if no row uses them.
void TLowCardinalityColumn::WriteData(TOutput& out) const {
  const size_t keys = fDictionary->Size();
  // The index width follows the dictionary's size: 255 keys take one byte per row, 300 take two.
  // The largest position is keys - 1, so the casts below lose nothing.
  const uint64_t type = keys <= 0xFF ? 0 : keys <= 0xFFFF ? 1 : keys <= 0xFFFFFFFFull ? 2 : 3;
  out.WriteFixed<uint64_t>(type | HasAdditionalKeysBit);
  out.WriteFixed<uint64_t>(keys);
  fDictionary->WriteData(out);
  out.WriteFixed<uint64_t>(fPositions.size());
  for (const uint64_t p : fPositions) {
    switch (type) {
      case 0:
        out.WriteFixed(static_cast<uint8_t>(p));
        break;
      case 1:
        out.WriteFixed(static_cast<uint16_t>(p));
        break;
      case 2:
        out.WriteFixed(static_cast<uint32_t>(p));
        break;
      default:
        out.WriteFixed(p);
        break;
    }
  }
}

// ---- skipped

TItem TSkippedColumn::GetItem(size_t row) const {
  CheckRow(row);
  return {};
}

void TSkippedColumn::AppendItem(const TItem&) {
  throw TClientError("Target column has incompatible type");
}

void TSkippedColumn::AppendDefault() { throw TClientError("Target column has incompatible type"); }

void TSkippedColumn::ReadPrefix(TInput& in) { SkipPrefix(*Type(), in); }

void TSkippedColumn::ReadData(TInput& in, size_t rows) {
  SkipData(*Type(), in, rows);
  // Counted only after the skip succeeded; a failed read adds no rows.
  fRows += rows;
}

void TSkippedColumn::WriteData(TOutput&) const {
  throw TClientError("A column of type " + Type()->Name + " cannot be sent");
}

std::unique_ptr<TColumn> CreateColumn(const TTypePtr& type) {
  switch (type->Code) {
    case ETypeCode::Nullable:
      return std::make_unique<TNullableColumn>(type, CreateColumn(type->Nested[0]));
    case ETypeCode::LowCardinality:
      return std::make_unique<TLowCardinalityColumn>(type);
    case ETypeCode::String:
      return std::make_unique<TStringColumn>(type);
    case ETypeCode::FixedString:
      return std::make_unique<TFixedStringColumn>(type);
    case ETypeCode::Array:
    case ETypeCode::Tuple:
    case ETypeCode::Map:
    case ETypeCode::Point:
    case ETypeCode::Ring:
    case ETypeCode::Polygon:
    case ETypeCode::MultiPolygon:
    case ETypeCode::OtherFixed:
      // Such columns can be read past and counted, but appending to them or sending them throws.
      return std::make_unique<TSkippedColumn>(type);
    default: {
      const size_t width = type->FixedWidth();
      // TFixedColumn divides by its width to get its size, so a zero must not reach it.
      if (width == 0) throw TClientError("Unsupported column type: " + type->Name);
      return std::make_unique<TFixedColumn>(type, width);
    }
  }
}

}  // namespace qz::chbridge
