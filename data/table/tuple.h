// Tuples: the rows of materialised tables, data trees and grouping results.
//
// A tuple is one contiguous block: the values region, then a null bitmap (bit i of the bitmap
// set = column i null; the bits beyond the last column are set). TQZTupleMetaData is the layout
// of one kind of row, built from the column data types: references first (Variant slots of 24
// bytes, then String slots of 8 bytes), then reals, date/times, integers and Booleans, so that
// the unmanaged values and the bitmap form one block for equality, hashing and copying.
//
// Slots: dtBoolean one byte 0/1, dtDateTime and dtFloat an IEEE double, dtInteger a signed
// 64-bit integer, dtString a TQZStringRef (nil = empty), dtVariant a TQZTupleVariantSlot. A
// null slot always holds its type's zero value (all zero bytes).
//
// Values are read and written through the typed variable managers: the core managers for the
// plain types (their slots are the tuple's), and the tuple's own managers for String and Variant
// slots (TupleStringManager, TupleVariantManager), whose conversions go through
// core/values/value_convert.h like every other manager's.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/values/typed_vars.h"
#include "core/values/variant.h"
#include "data/table/counted_string.h"
#include "data/table/sys_heap.h"

namespace qz {

// Variant types whose value is a string (OLE, ANSI or Unicode).
bool IsStringVarType(TVarType t) noexcept;
// Bytes of a plain Variant payload that carry the value (0 for Empty and Null, 8 for the
// 64-bit kinds and anything wider).
int VariantPayloadWidth(TVarType t) noexcept;

struct TQZLocaleSettings;
struct IQZValue;

// A Variant stored in 24 bytes: the type code, the payload (values shorter than 8 bytes in the
// low bytes, the rest zero; a counted string data pointer for the string types 8, 256, 258, nil
// for the empty string; a counted interface for 9 and 13; for arrays and other types a pointer
// to an owned Variant), and reserved bytes that stay zero. All zero bytes: Empty.
struct TQZTupleVariantSlot {
  uint16_t VType;
  uint8_t Reserved1[6];
  uint64_t Payload;
  uint64_t Reserved2;
};
static_assert(sizeof(TQZTupleVariantSlot) == 24);

// The tuple managers of dtString and dtVariant slots.
TQZTypedVariableManagerClass TupleStringManager() noexcept;
TQZTypedVariableManagerClass TupleVariantManager() noexcept;
// The manager of a tuple column of the data type.
TQZTypedVariableManagerClass TupleManagerClass(TQZDataType dataType) noexcept;

// Variant slot routines (slot: a TQZTupleVariantSlot, possibly unaligned).
Variant TupleVariantGet(const void* slot);
// Stores v (a by-reference Variant is followed; string argument kinds are kept as String).
void TupleVariantSet(void* slot, const Variant& v);
void TupleVariantClear(void* slot) noexcept;
void TupleVariantCopy(void* dest, const void* source) noexcept;
// The plain type codes whose value is held in the payload itself (0-7, 10, 11, 16-21).
bool TupleVariantIsPlainType(TVarType type) noexcept;

class TQZTupleMetaData;

// A value of an earlier row equal to the given one (value: the String slot or the Variant slot
// of column `column`): answers true and the row.
struct TQZSharedValueFinder {
  bool (*Find)(void* context, const void* value, int32_t column, int64_t& row) = nullptr;
  void* Context = nullptr;
};
// A String cell as a row image names it to the shared-value finder: the text's counted data
// (nil for the empty text), or a null cell (IQZNativeDataSource::ReadStringCells).
struct TQZStringCell {
  const char* Data = nullptr;
  bool Null = true;
};
// The tuple data of an earlier row, and the row being read.
struct TQZRowDataProvider {
  const uint8_t* (*GetRow)(void* context, int64_t row) = nullptr;
  void* Context = nullptr;
  int64_t CurrentRow = 0;
};

// Kept by a writer of row images and reused for every row.
struct TQZTupleWriteState {
  struct Payload {
    int64_t Length = 0;  // bytes of the payload; or the back-reference when Offset is 0
    int64_t Offset = 0;  // 0: no payload
  };
  std::vector<Payload> Strings;
  std::vector<Payload> Variants;
  std::vector<std::pair<int64_t, int64_t>> Gaps;  // padding (offset, length) of the last image
  std::vector<std::u16string> Wide;               // UTF-16 payloads of the Variant columns
};

// One part of a read of row images on several threads (TQZCachedRows::AppendRawRows): each part
// reads its rows in order into its own heap. A String slot's back-reference is left for the
// reader: the slot holds BulkPendingString(row) of the row it names (an earlier row); the part
// settles those naming a row before the read or of its own, and once every part before it is
// read it follows the names left (to rows of earlier parts) and counts the references. A Variant
// slot's back-reference to a row before the read or earlier in the part takes that row's value
// without counting a reference (Taken); one to a row of an earlier part, which may not be read yet,
// leaves the slot pending, a root (Roots): the type kBulkPendingVType and the row as its payload. A
// back-reference to a pending slot earlier in the part is pending as well, a follower (Pending),
// and names the row of that slot's root, inside the part. Once every part is read, the reader
// resolves the roots part by part (a root's row holds a value, a root resolved by then, or a
// follower of one), then each part its followers and counts the references of the three lists. The
// part's new texts are made in its own slab (Texts).
struct TQZBulkSlot {
  uint8_t* Slot;
  int32_t Offset;  // of the slot in its tuple
  bool Variant;
};
struct TQZBulkReadPart {
  uint8_t* const* Rows = nullptr;  // the row array: rows before First are complete
  int64_t First = 0;               // the first row of the read
  int64_t PartFirst = 0;           // the first row of this part
  TQZHeap* Heap = nullptr;
  TQZStringSlab Texts;
  std::vector<TQZBulkSlot> Taken;
  std::vector<TQZBulkSlot> Roots;    // pending on a row of an earlier part
  std::vector<TQZBulkSlot> Pending;  // followers: pending on a root of the part
};
inline constexpr uint16_t kBulkPendingVType = 0xFFFF;
constexpr uint64_t BulkPendingString(int64_t row) noexcept {
  return (static_cast<uint64_t>(row) << 1) | 1;
}
// Raised by a bulk read that meets a value only the row-by-row read can take (an interface or
// an array in an earlier row's Variant slot).
struct TQZBulkReadFallback {};

class TQZTupleMetaData {
 public:
  TQZTupleMetaData(std::span<const TQZDataType> dataTypes,
                   const TQZLocaleSettings* formatSettings = nullptr, TQZHeap* heap = nullptr);
  TQZTupleMetaData(std::initializer_list<TQZDataType> dataTypes,
                   const TQZLocaleSettings* formatSettings = nullptr, TQZHeap* heap = nullptr)
      : TQZTupleMetaData(std::span<const TQZDataType>(dataTypes.begin(), dataTypes.size()),
                         formatSettings, heap) {}
  static std::unique_ptr<TQZTupleMetaData> CreateWithHeap(TQZHeap* heap,
                                                          std::span<const TQZDataType> dataTypes);
  // Managers of other classes than the tuple managers of their data types are refused.
  static std::unique_ptr<TQZTupleMetaData> CreateFromManagers(
      std::span<const TQZTypedVariableManagerClass> managers,
      const TQZLocaleSettings* formatSettings = nullptr, TQZHeap* heap = nullptr);

  TQZTupleMetaData(const TQZTupleMetaData&) = delete;
  TQZTupleMetaData& operator=(const TQZTupleMetaData&) = delete;

  // Layout.
  int32_t ColumnCount() const noexcept { return fColumnCount; }
  int32_t TupleSize() const noexcept { return fTupleSize; }
  int32_t ValuesSize() const noexcept { return fValuesSize; }
  int32_t NullsOffset() const noexcept { return fValuesSize; }
  int32_t NullsSize() const noexcept { return fNullsSize; }
  int32_t PlainOffset() const noexcept { return fPlainOffset; }
  int32_t PlainSize() const noexcept { return fTupleSize - fPlainOffset; }
  int32_t Offset(int32_t column) const noexcept { return fOffsets[column]; }
  const std::vector<int32_t>& Offsets() const noexcept { return fOffsets; }
  const std::vector<int32_t>& ManagedColumns() const noexcept { return fManagedColumns; }
  const std::vector<int32_t>& StringColumns() const noexcept { return fStringColumns; }
  const std::vector<int32_t>& VariantColumns() const noexcept { return fVariantColumns; }
  int32_t ManagedCount() const noexcept { return static_cast<int32_t>(fManagedColumns.size()); }
  int32_t StringCount() const noexcept { return static_cast<int32_t>(fStringColumns.size()); }
  int32_t VariantCount() const noexcept { return static_cast<int32_t>(fVariantColumns.size()); }
  bool BlockCopy() const noexcept { return fBlockCopy; }
  TQZDataType DataType(int32_t column) const noexcept { return fTypes[column]; }
  void GetDataTypes(std::vector<TQZDataType>& types) const { types = fTypes; }
  TQZTypedVariableManagerClass Manager(int32_t column) const noexcept { return fManagers[column]; }
  const TQZLocaleSettings* FormatSettings() const noexcept { return fFormatSettings; }
  TQZHeap* Heap() const noexcept { return fHeap; }
  // Tuples already made stay in the heap they were made in.
  void SetHeap(TQZHeap* heap) noexcept { fHeap = heap; }

  // Lifetime of tuple data.
  void AllocTuple(uint8_t*& data, TQZHeap* heap) const;
  void FreeTuple(uint8_t*& data, TQZHeap* heap) const;
  void ClearTuple(uint8_t* data) const;
  void CopyTuple(uint8_t*& target, const uint8_t* source) const;
  void CopyTupleFrom(uint8_t*& target, const uint8_t* source,
                     const TQZTupleMetaData& sourceMetaData) const;

  // Cells. Every access checks the column index ("Values").
  bool IsNull(const uint8_t* data, int32_t index) const;
  void SetNull(uint8_t* data, int32_t index) const;
  bool TryGetAsBoolean(const uint8_t* data, int32_t index, bool& value) const;
  bool TryGetAsDateTime(const uint8_t* data, int32_t index, double& value) const;
  bool TryGetAsFloat(const uint8_t* data, int32_t index, double& value) const;
  bool TryGetAsInteger(const uint8_t* data, int32_t index, int64_t& value) const;
  bool TryGetAsString(const uint8_t* data, int32_t index, std::string& value) const;
  Variant GetAsVariant(const uint8_t* data, int32_t index) const;
  void SetAsBoolean(uint8_t* data, int32_t index, bool value) const;
  void SetAsDateTime(uint8_t* data, int32_t index, double value) const;
  void SetAsFloat(uint8_t* data, int32_t index, double value) const;
  void SetAsInteger(uint8_t* data, int32_t index, int64_t value) const;
  void SetAsString(uint8_t* data, int32_t index, std::string_view value) const;
  // Empty and Null (a by-reference Variant followed first) make the column null.
  void SetAsVariant(uint8_t* data, int32_t index, const Variant& value) const;
  // A Variant column: stores the value as it is, Empty and Null included (the slot's type 0 or 1
  // with the column not null, as a row read from a native file can hold them); other columns
  // raise.
  void SetVariantValue(uint8_t* data, int32_t index, const Variant& value) const;
  // A String column: stores the reference itself (shared with the caller, e.g. interned); other
  // columns convert its text.
  void SetAsStringRef(uint8_t* data, int32_t index, const TQZStringRef& value) const;
  // A String column's stored text without a copy (empty when null); other columns raise.
  std::string_view GetStringView(const uint8_t* data, int32_t index) const;
  TQZStringRef GetStringRef(const uint8_t* data, int32_t index) const;

  void GetValues(const uint8_t* data, std::vector<Variant>& values) const;
  // Element i to column i as SetAsVariant; more elements than columns raise the index error
  // with the highest index of the array.
  void SetVariants(uint8_t* data, std::span<const Variant> values) const;
  // Element i to column i through the manager's ReadValue (a nil element or a value that
  // reports none makes the column null); too many elements raise as SetVariants.
  void SetValues(uint8_t* data, std::span<IQZValue* const> values) const;

  // Comparison and hashing.
  bool SameTuples(const uint8_t* a, const uint8_t* b) const;
  // As SameTuples, but texts are the same only when their bytes are: the equality that agrees
  // with the tuple hash (which hashes the bytes), for hash tables keyed by tuples.
  bool SameTuplesBytewise(const uint8_t* a, const uint8_t* b) const;
  bool SameColumnValue(const uint8_t* a, const uint8_t* b, int32_t index) const;
  // Column by column; a null sorts before any value; column: the first column that differs.
  int32_t CompareTuples(const uint8_t* a, const uint8_t* b, int32_t& column) const;
  int32_t CompareTupleData(const uint8_t* a, const uint8_t* b) const;
  int32_t CompareTupleDataFrom(const uint8_t* a, const uint8_t* b,
                               const TQZTupleMetaData& bMetaData) const;
  uint64_t HashManagedValues(const uint8_t* data, uint64_t seed) const;
  // The full row hash: the plain block, then the managed values.
  uint64_t HashTuple(const uint8_t* data) const;
  // Whether v equals the string-typed Variant stored in the column (writers then store the
  // stored one, sharing its string).
  bool StoredVariantEquals(const Variant& v, const uint8_t* data, int32_t index) const;

  // Row images (row_image.cpp): the tuple bytes with strings moved to a payload area or
  // replaced by back-references to earlier rows.
  int64_t WriteTuple(const uint8_t* data, int64_t row, std::vector<uint8_t>& buffer,
                     TQZTupleWriteState& state, const TQZSharedValueFinder* finder = nullptr) const;
  int64_t WriteTupleCanonical(const uint8_t* data, int64_t row, std::vector<uint8_t>& buffer,
                              TQZTupleWriteState& state,
                              const TQZSharedValueFinder* finder = nullptr) const;
  // data must be nil: the tuple is allocated in the layout's heap. A refused image leaves the
  // partly read tuple (every reference in it counted) for the caller to free.
  void ReadTuple(uint8_t*& data, const uint8_t* image, int64_t imageSize,
                 const TQZRowDataProvider& provider) const;
  // ReadTuple into another heap than the layout's.
  void ReadTuple(uint8_t*& data, const uint8_t* image, int64_t imageSize,
                 const TQZRowDataProvider& provider, TQZHeap* heap) const;
  // ReadTuple for row `row` of a bulk read, in the part's heap (see TQZBulkReadPart). The same
  // images are refused with the same errors; the partly read tuple of a refused image is left
  // in data. strings (one entry a String column, in StringColumns' order) receives what each
  // String slot of the tuple holds, 0 for a null or empty one.
  void ReadTupleBulk(uint8_t*& data, const uint8_t* image, int64_t imageSize, int64_t row,
                     TQZBulkReadPart& part, uint64_t* strings) const;

 private:
  TQZTupleMetaData(std::vector<TQZTypedVariableManagerClass> managers,
                   const TQZLocaleSettings* formatSettings, TQZHeap* heap);
  void Build();
  void CheckIndex(int32_t index) const;
  void ClearNullBit(uint8_t* data, int32_t index) const noexcept {
    data[fValuesSize + (index >> 3)] &= static_cast<uint8_t>(~(1u << (index & 7)));
  }
  bool NullBit(const uint8_t* data, int32_t index) const noexcept {
    return (data[fValuesSize + (index >> 3)] >> (index & 7)) & 1;
  }
  void SetNullBit(uint8_t* data, int32_t index) const noexcept {
    data[fValuesSize + (index >> 3)] |= static_cast<uint8_t>(1u << (index & 7));
  }
  void FillNulls(uint8_t* data) const noexcept;
  int64_t WriteImage(const uint8_t* data, int64_t row, std::vector<uint8_t>& buffer,
                     TQZTupleWriteState& state, const TQZSharedValueFinder* finder,
                     bool canonical) const;
  template <class R>
  void ReadImage(uint8_t* data, const uint8_t* image, int64_t imageSize, const R& resolve,
                 uint64_t* strings) const;

  std::vector<TQZTypedVariableManagerClass> fManagers;
  std::vector<TQZDataType> fTypes;
  std::vector<TQZVariableCompareFunc> fCompareFunctions;
  std::vector<TQZVariableEqualsFunc> fSameFunctions;
  const TQZLocaleSettings* fFormatSettings = nullptr;
  std::vector<int32_t> fManagedColumns;
  std::vector<int32_t> fVariantColumns;
  std::vector<int32_t> fStringColumns;
  std::vector<int32_t> fBooleanColumns;
  std::vector<int32_t> fOffsets;
  std::vector<int32_t> fValueSizes;  // by column
  int32_t fPlainOffset = 0;
  int32_t fNullsSize = 0;
  int32_t fValuesSize = 0;
  int32_t fTupleSize = 0;
  int32_t fColumnCount = 0;
  bool fBlockCopy = false;
  TQZHeap* fHeap = nullptr;
};

// A tuple with its layout: made empty (every column null) in the layout's heap, copied value
// by value, freed with the layout's heap. The layout must outlive it.
class TQZTuple {
 public:
  TQZTuple() noexcept = default;
  explicit TQZTuple(const TQZTupleMetaData* metaData) { Init(metaData, metaData->Heap()); }
  TQZTuple(const TQZTuple& o);
  TQZTuple(TQZTuple&& o) noexcept
      : Data(std::exchange(o.Data, nullptr)), MetaData(std::exchange(o.MetaData, nullptr)) {}
  TQZTuple& operator=(const TQZTuple& o);
  TQZTuple& operator=(TQZTuple&& o) noexcept;
  ~TQZTuple() { Free(); }

  void Init(const TQZTupleMetaData* metaData, TQZHeap* heap);
  void Free() noexcept;
  void Assign(const TQZTuple& source);
  int32_t Compare(const TQZTuple& other) const;
  void SetValues(std::span<IQZValue* const> values) { MetaData->SetValues(Data, values); }

  uint8_t* Data = nullptr;
  const TQZTupleMetaData* MetaData = nullptr;
};

}  // namespace qz
