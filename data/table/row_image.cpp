/*
 * Converts rows between tuples in memory and self-contained byte images. An image starts with a
 * copy of the tuple's fixed part, in which each String slot and string Variant slot holds one
 * signed number: positive for the offset of a payload in the image, negative for the distance to
 * an earlier row holding the same value, zero for an empty text. WriteImage first plans all
 * payload positions in the write state and then fills the buffer. ReadImage does the reverse for
 * single and bulk reads, which differ only in the resolver that handles negative slots. The free
 * read functions decode one field straight from an image and return a negative slot to the caller.
 */
#include "data/table/row_image.h"

#include <climits>
#include <cstring>

#include "core/errors/except_utils.h"
#include "core/text/collation.h"
#include "core/text/strutils.h"
#include "data/table/tuple.h"
#include "data/table/unaligned.h"

namespace qz {

namespace {

// Rounds up to a multiple of 4: 33 gives 36, and 36 stays 36.
constexpr int64_t Round4(int64_t n) noexcept { return (n + 3) & ~int64_t{3}; }

[[noreturn]] void RaiseInvalidStringData() { CreateError(SInvalidStringData)->Raise(); }
// A back-reference that names no row held: the column's kind of data is invalid.
[[noreturn]] void RaiseInvalidReference(bool variant) {
  CreateError(variant ? SInvalidVariantData : SInvalidStringData)->Raise();
}

// Reduces a payload to the bytes its type uses, so that leftovers above them do not reach a value.
// The width is applied before the Boolean test; otherwise a stray high byte could turn false into
// true.
uint64_t MaskPayload(TVarType t, uint64_t u) noexcept {
  const int w = VariantPayloadWidth(t);
  if (w == 0) return 0;
  // A width of 8 needs no mask, and shifting a 64-bit value by 64 would be undefined.
  if (w < 8) u &= (uint64_t{1} << (8 * w)) - 1;
  if (t == varBoolean) u = u ? 0xFFFF : 0;
  return u;
}

// Header + data of a checked payload.
std::string_view PayloadBytesAt(const uint8_t* image, int64_t offset, int64_t header, int64_t unit,
                                int64_t imageSize, int32_t& length) {
  // Offset 0 stands for an empty text and is no payload. Subtracting from imageSize avoids the
  // overflow that offset + header could have, and an image shorter than the header gives a
  // negative limit, which refuses every offset.
  if (offset < 1 || offset > imageSize - header) RaiseInvalidStringData();
  length = LoadUnaligned<int32_t>(image + offset);
  // The length counts units, so it is widened and multiplied before the comparison. With imageSize
  // 40, offset 32, header 4 and unit 2, 4 bytes remain: length 2 passes and length 3 is refused.
  if (length < 0 || static_cast<int64_t>(length) * unit > imageSize - offset - header)
    RaiseInvalidStringData();
  return std::string_view(reinterpret_cast<const char*>(image + offset + header),
                          static_cast<size_t>(static_cast<int64_t>(length) * unit));
}

// The bytes are copied into a string of their own because a payload in the image need not be
// aligned for char16_t.
std::string Utf16BytesToUtf8(std::string_view bytes) {
  std::u16string w(bytes.size() / 2, u'\0');
  std::memcpy(w.data(), bytes.data(), w.size() * 2);
  return Utf16ToUtf8(w);
}

}  // namespace

// Array elements can be strings only as varOleStr; varString and varUString are left to single
// values.
bool IsArrayElementVarType(TVarType t) noexcept {
  return t <= varOleStr || t == varBoolean || (t >= varShortInt && t <= varUInt64);
}

bool IsStorableVarType(TVarType t) noexcept {
  return IsArrayElementVarType(t) || t == varString || t == varUString;
}

void ReadStringPayload(const uint8_t* image, int64_t offset, std::string& value,
                       int64_t imageSize) {
  int32_t n = 0;
  value.assign(PayloadBytesAt(image, offset, 4, 1, imageSize, n));
}

// The length word counts UTF-16 units, not bytes: a length of 5 is followed by 10 bytes of text.
void ReadUnicodeStringPayload(const uint8_t* image, int64_t offset, std::string& value,
                              int64_t imageSize) {
  int32_t n = 0;
  value = Utf16BytesToUtf8(PayloadBytesAt(image, offset, 4, 2, imageSize, n));
}

void ReadWideStringPayload(const uint8_t* image, int64_t offset, std::string& value,
                           int64_t imageSize) {
  ReadUnicodeStringPayload(image, offset, value, imageSize);
}

// The header takes 8 bytes here: the length in bytes, the code page at +4 and two more bytes that
// are not read.
void ReadAnsiStringPayload(const uint8_t* image, int64_t offset, std::string& value,
                           int64_t imageSize) {
  int32_t n = 0;
  const std::string_view bytes = PayloadBytesAt(image, offset, 8, 1, imageSize, n);
  // Read only after PayloadBytesAt has shown that the whole header lies within the image.
  const uint16_t codePage = LoadUnaligned<uint16_t>(image + offset + 4);
  if (codePage == 0 || codePage == 65001 || bytes.empty()) {
    value.assign(bytes);
    return;
  }
  // Text of another code page is held as UTF-8 like every string of the system.
  std::u16string w(bytes.size(), u'\0');
  const int32_t units = CodePageToUtf16(codePage, w.data(), static_cast<int32_t>(w.size()),
                                        bytes.data(), static_cast<int32_t>(bytes.size()));
  // Text that cannot be converted keeps its bytes as they are instead of failing the read.
  if (units <= 0) {
    value.assign(bytes);
    return;
  }
  w.resize(static_cast<size_t>(units));
  value = Utf16ToUtf8(w);
}

// Returns the slot's number, so the caller can tell the cases apart: above 0 the text was read, 0
// means empty, and below 0 value is left empty and the caller has to fetch it from that many rows
// back. The null bit is not looked at here.
int64_t ReadStringField(std::string& value, const uint8_t* image, int64_t slotOffset,
                        int64_t imageSize) {
  if (slotOffset < 0 || slotOffset > imageSize - 8) RaiseInvalidStringData();
  const int64_t v = LoadUnaligned<int64_t>(image + slotOffset);
  value.clear();
  if (v > 0) ReadStringPayload(image, v, value, imageSize);
  return v;
}

namespace {

// The two payload kinds have different headers and units, so the type in the slot must decide:
// only varString has a code page, the other string types are held as UTF-16.
void ReadStringTyped(TVarType t, const uint8_t* image, int64_t offset, std::string& s,
                     int64_t imageSize) {
  if (t == varString)
    ReadAnsiStringPayload(image, offset, s, imageSize);
  else
    ReadUnicodeStringPayload(image, offset, s, imageSize);
}

// Builds a tuple slot on the stack, type at 0 and payload at 8, so that a value from an image is
// decoded by the same routine as one from a tuple.
Variant PlainVariant(TVarType t, uint64_t payload) {
  uint8_t slot[24] = {};
  StoreUnaligned<uint16_t>(slot, t);
  StoreUnaligned<uint64_t>(slot + 8, MaskPayload(t, payload));
  return TupleVariantGet(slot);
}

// The array starts with its number of dimensions, has the element size at +4, and from +8 takes 8
// bytes a dimension, of which the first four are the element count. The elements follow.
Variant ReadArray(TVarType element, const uint8_t* image, int64_t offset, int64_t imageSize) {
  // 16 bytes are the header and one dimension, the least an array can have.
  if (offset > imageSize - 16) CreateError(SInvalidVariantArrayData)->Raise();
  const uint16_t dims = LoadUnaligned<uint16_t>(image + offset);
  if (dims == 0) CreateError(SInvalidVariantArrayData)->Raise();
  const int32_t elementSize = LoadUnaligned<int32_t>(image + offset + 4);
  int64_t pos = offset + 8;
  int64_t count = 1;
  for (uint16_t d = 0; d < dims; ++d) {
    if (pos > imageSize - 8) CreateError(SInvalidVariantArrayData)->Raise();
    const int32_t n = LoadUnaligned<int32_t>(image + pos);
    if (n < 0) CreateError(SInvalidVariantArrayData)->Raise();
    // Dimensions of 2 and 3 give 6 elements in one vector; a dimension of 0 gives an empty array.
    count *= n;
    // Tested after each factor, so that the product is bounded before the next one is multiplied
    // in. It also bounds the memory reserved below.
    if (count > imageSize) CreateError(SInvalidVariantArrayData)->Raise();
    pos += 8;
  }
  // The system's arrays are flat element vectors; dimensions beyond the first are flattened.
  std::vector<Variant> elements;
  elements.reserve(static_cast<size_t>(count));
  if (element == varOleStr) {
    if (pos > imageSize - 8 * count) CreateError(SInvalidVariantArrayData)->Raise();
    for (int64_t k = 0; k < count; ++k) {
      // The slot rules of a row apply to the elements too, except that a negative number counts
      // elements back, not rows.
      const int64_t slot = LoadUnaligned<int64_t>(image + pos + 8 * k);
      if (slot > 0) {
        std::string s;
        ReadUnicodeStringPayload(image, slot, s, imageSize);
        elements.push_back(Variant::String(std::move(s), varOleStr));
      } else if (slot < 0) {
        // Element 3 with slot -2 repeats element 1. A distance beyond the first element is
        // refused; any other names an element already built.
        if (k + slot < 0) CreateError(SInvalidVariantArrayStringData)->Raise();
        elements.push_back(elements[static_cast<size_t>(k + slot)]);
      } else {
        elements.push_back(Variant::String(std::string(), varOleStr));
      }
    }
  } else {
    const int w = VariantPayloadWidth(element);
    // The element size stored in the image must agree with the width of the type, since the loop
    // below steps by that width.
    if (elementSize != w || pos > imageSize - count * w)
      CreateError(SInvalidVariantArrayData)->Raise();
    for (int64_t k = 0; k < count; ++k) {
      // Only w bytes are copied in, so the rest of the word has to be zero beforehand.
      uint64_t u = 0;
      std::memcpy(&u, image + pos + w * k, static_cast<size_t>(w));
      elements.push_back(PlainVariant(element, u));
    }
  }
  return Variant::Array(element, std::move(elements));
}

}  // namespace

// Returns 0 when value is final and a negative distance when the value belongs to an earlier row.
// The number is only a distance for strings and arrays: a plain integer of -1 is a value and
// returns 0. As value is cleared first, a refused image leaves it empty.
int64_t ReadVariantField(Variant& value, const uint8_t* image, int64_t slotOffset,
                         int64_t imageSize) {
  value.Clear();
  if (slotOffset < 0 || slotOffset > imageSize - 24) CreateError(SInvalidStringData)->Raise();
  const TVarType t = LoadUnaligned<uint16_t>(image + slotOffset);
  const int64_t payload = LoadUnaligned<int64_t>(image + slotOffset + 8);
  if (t & varArray) {
    const TVarType element = t & varTypeMask;
    // Nothing but the array flag may accompany the element type, so an array by reference is
    // refused here and not by the test further down.
    if ((t & ~(varArray | varTypeMask)) != 0 || !IsArrayElementVarType(element))
      CreateError(SUnsupportedVariantSubtype)->Raise();
    if (payload < 0) return payload;
    if (payload > 0) value = ReadArray(element, image, payload, imageSize);
    return 0;
  }
  if (t & varByRef) CreateError(SUnsupportedVariantByRef)->Raise();
  if (t & ~varTypeMask) CreateError(SUnsupportedVariantTypeMask)->Raise();
  if (!IsStorableVarType(t)) CreateError(SUnsupportedVariantSubtype)->Raise();
  if (IsStringVarType(t)) {
    if (payload < 0) return payload;
    std::string s;
    if (payload > 0) ReadStringTyped(t, image, payload, s, imageSize);
    value = Variant::String(std::move(s), t);
    return 0;
  }
  value = PlainVariant(t, static_cast<uint64_t>(payload));
  return 0;
}

// ---------------------------------------------------------------------------------------
// Writing.

int64_t TQZTupleMetaData::WriteTuple(const uint8_t* data, int64_t row, std::vector<uint8_t>& buffer,
                                     TQZTupleWriteState& state,
                                     const TQZSharedValueFinder* finder) const {
  return WriteImage(data, row, buffer, state, finder, false);
}

// Same layout as WriteTuple, but bytes that carry no value are zeroed instead of being copied from
// the tuple: null Variant slots, the unused parts of the other Variant slots and the null bits
// beyond the last column.
int64_t TQZTupleMetaData::WriteTupleCanonical(const uint8_t* data, int64_t row,
                                              std::vector<uint8_t>& buffer,
                                              TQZTupleWriteState& state,
                                              const TQZSharedValueFinder* finder) const {
  return WriteImage(data, row, buffer, state, finder, true);
}

// Works in two passes: the plan gives every payload its offset and finds the total size, then the
// buffer is grown once and filled. In the plan, Offset is set for a payload written here;
// otherwise Length holds the negative row distance or 0. The state may be reused from row to row,
// as each column's entry is reset. Returns the image size, or 0 for a nil tuple.
int64_t TQZTupleMetaData::WriteImage(const uint8_t* data, int64_t row, std::vector<uint8_t>& buffer,
                                     TQZTupleWriteState& state, const TQZSharedValueFinder* finder,
                                     bool canonical) const {
  if (!data) return 0;
  const bool refs = !fStringColumns.empty() || !fVariantColumns.empty();
  // Padding is needed only where payloads can follow. A fixed part of 21 bytes then ends at 24,
  // leaving a gap of 3 bytes at 21.
  int64_t size = refs ? Round4(fTupleSize) : fTupleSize;
  if (state.Variants.size() < fVariantColumns.size()) {
    state.Variants.resize(fVariantColumns.size());
    state.Wide.resize(fVariantColumns.size());
  }
  if (state.Strings.size() < fStringColumns.size()) state.Strings.resize(fStringColumns.size());
  state.Gaps.clear();
  if (size > fTupleSize) state.Gaps.emplace_back(fTupleSize, size - fTupleSize);
  // A payload length is an Int32: a longer value cannot be imaged and is refused rather than
  // written with a wrapped length.
  auto checkLength = [](int64_t length) {
    if (length > INT32_MAX) CreateLessOrEqualError64(nullptr, "Length", length, INT32_MAX)->Raise();
  };
  // Gives a payload the current end of the image and moves that end to the next multiple of 4. At
  // size 24, 9 bytes get offset 24, the next payload starts at 36, and 33 to 35 become a gap.
  auto reserve = [&](TQZTupleWriteState::Payload& p, int64_t bytes) {
    p.Offset = size;
    p.Length = bytes;
    const int64_t end = size + bytes;
    size = Round4(end);
    if (size > end) state.Gaps.emplace_back(end, size - end);
  };
  // Accepts only a row before this one: a value of row 10 found in row 7 gives -3. The row itself
  // would give 0, which reads as an empty text.
  auto find = [&](const void* value, int32_t column, int64_t& back) {
    int64_t earlier = 0;
    if (finder && finder->Find && finder->Find(finder->Context, value, column, earlier) &&
        earlier < row) {
      back = earlier - row;
      return true;
    }
    return false;
  };

  // Plan: Variant payloads first, then String payloads, in column order.
  for (size_t k = 0; k < fVariantColumns.size(); ++k) {
    const int32_t i = fVariantColumns[k];
    auto& p = state.Variants[k];
    p = {};
    if (NullBit(data, i)) continue;
    const uint8_t* slot = data + fOffsets[i];
    const TVarType t = LoadUnaligned<uint16_t>(slot);
    if (t & varByRef) CreateError(SUnsupportedVariantByRef)->Raise();
    // Arrays are not written into images, and ReadImage refuses them as well; ReadVariantField
    // does decode them.
    if (t & varArray) CreateError(SUnsupportedVariantArrays)->Raise();
    if (!IsStringVarType(t)) continue;
    int64_t back = 0;
    if (find(slot, i, back)) {
      p.Length = back;
      continue;
    }
    const std::string_view s =
        TQZStringRef::ViewOf(reinterpret_cast<const char*>(LoadUnaligned<uint64_t>(slot + 8)));
    if (s.empty()) continue;
    if (t == varString) {
      checkLength(static_cast<int64_t>(s.size()));
      reserve(p, 8 + static_cast<int64_t>(s.size()));
    } else {
      // The UTF-16 form is needed now to know the payload's size, and is kept in the state for the
      // second pass.
      state.Wide[k] = Utf8ToUtf16(s);
      checkLength(static_cast<int64_t>(state.Wide[k].size()));
      reserve(p, 4 + 2 * static_cast<int64_t>(state.Wide[k].size()));
    }
  }
  for (size_t k = 0; k < fStringColumns.size(); ++k) {
    const int32_t i = fStringColumns[k];
    auto& p = state.Strings[k];
    p = {};
    if (NullBit(data, i)) continue;
    const uint8_t* slot = data + fOffsets[i];
    int64_t back = 0;
    if (find(slot, i, back)) {
      p.Length = back;
      continue;
    }
    const int64_t n =
        TQZStringRef::LengthOf(reinterpret_cast<const char*>(LoadUnaligned<uint64_t>(slot)));
    checkLength(n);
    if (n > 0) reserve(p, 4 + n);
  }

  // The buffer only grows, so after a shorter row it is longer than the image: callers must go by
  // the returned size.
  if (static_cast<int64_t>(buffer.size()) < size) buffer.resize(static_cast<size_t>(size));
  uint8_t* out = buffer.data();
  if (fTupleSize > 0)
    std::memcpy(out, data, static_cast<size_t>(fTupleSize));  // no columns: no bytes
  // A reused buffer still holds bytes of earlier images, and the gaps are not written by anything
  // else.
  for (const auto& [offset, length] : state.Gaps)
    std::memset(out + offset, 0, static_cast<size_t>(length));

  for (size_t k = 0; k < fVariantColumns.size(); ++k) {
    const int32_t i = fVariantColumns[k];
    uint8_t* slot = out + fOffsets[i];
    const auto& p = state.Variants[k];
    const TVarType t = LoadUnaligned<uint16_t>(slot);
    if (NullBit(data, i)) {
      if (canonical) std::memset(slot, 0, 24);
      continue;
    }
    if (IsStringVarType(t)) {
      // Replaces the pointer copied from the tuple: the payload's offset if there is one, else the
      // row distance or 0.
      StoreUnaligned<int64_t>(slot + 8, p.Offset > 0 ? p.Offset : p.Length);
      if (p.Offset > 0) {
        const std::string_view s = TQZStringRef::ViewOf(
            reinterpret_cast<const char*>(LoadUnaligned<uint64_t>(data + fOffsets[i] + 8)));
        uint8_t* q = out + p.Offset;
        if (t == varString) {
          StoreUnaligned<int32_t>(q, static_cast<int32_t>(s.size()));
          StoreUnaligned<uint16_t>(q + 4, 65001);
          StoreUnaligned<uint16_t>(q + 6, 0);
          std::memcpy(q + 8, s.data(), s.size());
        } else {
          const std::u16string& w = state.Wide[k];
          StoreUnaligned<int32_t>(q, static_cast<int32_t>(w.size()));
          std::memcpy(q + 4, w.data(), w.size() * 2);
        }
      }
    } else if (!TupleVariantIsPlainType(t)) {
      // References of this process mean nothing in an image.
      StoreUnaligned<uint64_t>(slot + 8, 0);
    }
    if (canonical) {
      // The type takes bytes 0 and 1 and the payload 8 to 15; the rest of the 24 bytes carries
      // nothing.
      std::memset(slot + 2, 0, 6);
      std::memset(slot + 16, 0, 8);
      if (TupleVariantIsPlainType(t))
        StoreUnaligned<uint64_t>(slot + 8, MaskPayload(t, LoadUnaligned<uint64_t>(slot + 8)));
    }
  }
  for (size_t k = 0; k < fStringColumns.size(); ++k) {
    const int32_t i = fStringColumns[k];
    uint8_t* slot = out + fOffsets[i];
    const auto& p = state.Strings[k];
    StoreUnaligned<int64_t>(slot, p.Offset > 0 ? p.Offset : p.Length);
    if (p.Offset > 0) {
      const std::string_view s = TQZStringRef::ViewOf(
          reinterpret_cast<const char*>(LoadUnaligned<uint64_t>(data + fOffsets[i])));
      StoreUnaligned<int32_t>(out + p.Offset, static_cast<int32_t>(s.size()));
      std::memcpy(out + p.Offset + 4, s.data(), s.size());
    }
  }
  // With 10 columns the last null byte uses two bits, so the mask is 0b11. With 8 or 16 columns
  // there are no spare bits to clear.
  if (canonical && (fColumnCount & 7) != 0)
    out[fValuesSize + fNullsSize - 1] &= static_cast<uint8_t>((1u << (fColumnCount & 7)) - 1);
  return size;
}

// ---------------------------------------------------------------------------------------
// Reading.

namespace {

// Resolves the back-references of ReadTuple: the earlier row of the provider; a shared string
// gains a reference.
struct TPlainResolver {
  const TQZRowDataProvider& Provider;
  // From row 10 a distance of -3 leads to row 7. A target before row 0, or one the provider cannot
  // supply, is refused.
  const uint8_t* Earlier(int64_t back, bool variant) const {
    const int64_t target = Provider.CurrentRow + back;
    if (target < 0 || target >= Provider.CurrentRow || !Provider.GetRow)
      RaiseInvalidReference(variant);
    const uint8_t* r = Provider.GetRow(Provider.Context, target);
    if (!r) RaiseInvalidReference(variant);
    return r;
  }
  // The text is shared, not copied, and the added reference belongs to the new tuple, so either
  // row can be freed first. The slot is taken at the same offset of the earlier row: a reference
  // stays within its column.
  uint64_t String(int64_t back, int32_t offset, uint8_t* slot) const {
    const char* shared = LoadUnaligned<const char*>(Earlier(back, false) + offset);
    TQZStringRef::AddRefData(shared);
    StoreUnaligned<const char*>(slot, shared);
    return reinterpret_cast<uint64_t>(shared);
  }
  void Variant(int64_t back, int32_t offset, uint8_t* slot) const {
    TupleVariantCopy(slot, Earlier(back, true) + offset);
  }
  static const char* NewText(std::string_view s) { return TQZStringRef::NewData(s); }
};

// Resolves the back-references of a bulk read: a String slot names its row for the column's
// pass; a Variant slot of a row of an earlier part stays pending, any other row's value is taken
// without a reference (counted once the read is complete).
struct TBulkResolver {
  TQZBulkReadPart& Part;
  int64_t Row;
  int64_t Target(int64_t back, bool variant) const {
    const int64_t target = Row + back;
    if (target < 0 || target >= Row) RaiseInvalidReference(variant);
    return target;
  }
  // A row that is complete: before the read, or earlier in this part; nil for an earlier part.
  const uint8_t* Ready(int64_t target) const {
    // Rows from First up to PartFirst belong to other parts of the same read and may not be
    // complete. With First 100 and PartFirst 150, row 120 gives nil, while rows 90 and 155 are
    // looked up.
    if (target >= Part.First && target < Part.PartFirst) return nullptr;
    const uint8_t* r = Part.Rows[target];
    if (!r) RaiseInvalidReference(true);
    return r;
  }
  const char* NewText(std::string_view s) const { return Part.Texts.NewData(s); }
  // Left for the reader (see TQZBulkReadPart).
  uint64_t String(int64_t back, int32_t, uint8_t* slot) const {
    // The earlier row is not touched, only its number is checked and stored, so it does not matter
    // whether that row is complete.
    const uint64_t pending = BulkPendingString(Target(back, false));
    StoreUnaligned<uint64_t>(slot, pending);
    return pending;
  }
  void Variant(int64_t back, int32_t offset, uint8_t* slot) const {
    const int64_t target = Target(back, true);
    const uint8_t* r = Ready(target);
    if (!r) {
      // The slot carries the row it waits for in place of a value, and Roots records where it has
      // to be filled in.
      TQZTupleVariantSlot pending{};
      pending.VType = kBulkPendingVType;
      pending.Payload = static_cast<uint64_t>(target);
      std::memcpy(slot, &pending, sizeof pending);
      Part.Roots.push_back({slot, offset, true});
      return;
    }
    TQZTupleVariantSlot v;
    std::memcpy(&v, r + offset, sizeof v);
    // The earlier row is itself waiting. The slot is made to name the root within this part, so
    // that chains stay one step long. With PartFirst 150, row 155 waits for row 120 and is a root;
    // row 160 referring to 155 finds 120 and stores 155 instead; row 170 referring to 160 finds
    // 155 and keeps it.
    if (v.VType == kBulkPendingVType) {
      if (static_cast<int64_t>(v.Payload) < Part.PartFirst)
        v.Payload = static_cast<uint64_t>(target);
      Part.Pending.push_back({slot, offset, true});
    } else if (IsStringVarType(v.VType)) {
      // The pointer is copied without a reference, so the slot is noted for the later count. An
      // empty text has nothing to count.
      if (v.Payload) Part.Taken.push_back({slot, offset, true});
    } else if (!TupleVariantIsPlainType(v.VType)) {
      // A value of this process (an interface, an array) is copied by its own routine, which
      // a worker does not run: the read is made again row by row.
      throw TQZBulkReadFallback{};
    }
    std::memcpy(slot, &v, sizeof v);
  }
};

}  // namespace

// Fills a tuple of fTupleSize bytes; the callers have checked that the image is at least that
// long, so slots in the fixed part are read without further tests. Payload offsets are checked one
// by one. When strings is given, it receives one word for each String column, 0 for null or empty.
template <class R>
void TQZTupleMetaData::ReadImage(uint8_t* data, const uint8_t* image, int64_t imageSize,
                                 const R& resolve, uint64_t* strings) const {
  // The tuple is only written here, never read: its memory (mostly fresh, out of the caches) is
  // not waited for; what the tuple holds is read from the image, whose null bits are the tuple's.
  std::memcpy(data, image, static_cast<size_t>(fTupleSize));
  // No reference of the image survives into the tuple: every managed slot starts empty, so a
  // refused image leaves a tuple that can be freed. (A String slot, the most common, is one
  // word: stored as such, not by a call a slot.)
  for (int32_t i : fManagedColumns) {
    uint8_t* slot = data + fOffsets[i];
    if (fValueSizes[i] == sizeof(uint64_t))
      StoreUnaligned<uint64_t>(slot, 0);
    else
      std::memset(slot, 0, static_cast<size_t>(fValueSizes[i]));
  }
  // The bits beyond the last column are always set; a null slot holds zero; a Boolean 0 or 1.
  if ((fColumnCount & 7) != 0) {
    // With 10 columns, bits 2 to 7 of the last null byte are set (0xFC), whatever the image holds
    // there.
    const int32_t last = fValuesSize + fNullsSize - 1;
    data[last] = static_cast<uint8_t>(image[last] | (0xFF << (fColumnCount & 7)));
  }
  // A row without nulls (most rows) has only its Boolean slots to set.
  uint8_t nulls = 0;
  // The last byte is left out of the loop because its spare bits may be set without any column
  // being null.
  for (int32_t b = 0; b + 1 < fNullsSize; ++b) nulls |= image[fValuesSize + b];
  if (fNullsSize > 0) {
    const int32_t spare = (fColumnCount & 7) != 0 ? 0xFF << (fColumnCount & 7) : 0;
    nulls |= static_cast<uint8_t>(image[fValuesSize + fNullsSize - 1] & ~spare);
  }
  if (nulls == 0) {
    for (int32_t i : fBooleanColumns) data[fOffsets[i]] = image[fOffsets[i]] != 0 ? 1 : 0;
  } else {
    // A null slot is zeroed even if the image has bytes in it, so no leftover value gets into the
    // tuple.
    for (int32_t i = 0; i < fColumnCount; ++i) {
      uint8_t* slot = data + fOffsets[i];
      if (NullBit(image, i)) {
        std::memset(slot, 0, static_cast<size_t>(fValueSizes[i]));
      } else if (fTypes[i] == dtBoolean) {
        *slot = image[fOffsets[i]] != 0 ? 1 : 0;
      }
    }
  }

  // Variant slots: checked, plain values restored, strings after.
  for (int32_t i : fVariantColumns) {
    if (NullBit(image, i)) continue;
    const uint8_t* src = image + fOffsets[i];
    const TVarType t = LoadUnaligned<uint16_t>(src);
    if (t & varByRef) CreateError(SUnsupportedVariantByRef)->Raise();
    if (t & varArray) CreateError(SUnsupportedVariantArrays)->Raise();
    if (t & ~varTypeMask) CreateError(SUnsupportedVariantTypeMask)->Raise();
    if (!IsStorableVarType(t)) CreateError(SUnsupportedVariantSubtype)->Raise();
    if (IsStringVarType(t)) continue;
    uint8_t* slot = data + fOffsets[i];
    // Only the type and the masked payload are taken over; the other bytes of the slot stay zero
    // from the clearing above.
    StoreUnaligned<uint16_t>(slot, t);
    StoreUnaligned<uint64_t>(slot + 8, MaskPayload(t, LoadUnaligned<uint64_t>(src + 8)));
  }
  // Strings (what each slot holds handed out as well, so that no caller reads the slot back
  // before the tuple's wide stores above have reached its line).
  for (size_t k = 0; k < fStringColumns.size(); ++k) {
    const int32_t i = fStringColumns[k];
    uint64_t stored = 0;
    if (!NullBit(image, i)) {
      const int64_t v = LoadUnaligned<int64_t>(image + fOffsets[i]);
      uint8_t* slot = data + fOffsets[i];
      if (v > 0) {
        int32_t n = 0;
        const char* text = resolve.NewText(PayloadBytesAt(image, v, 4, 1, imageSize, n));
        StoreUnaligned<const char*>(slot, text);
        stored = reinterpret_cast<uint64_t>(text);
      } else if (v < 0) {
        stored = resolve.String(v, fOffsets[i], slot);
      }
    }
    if (strings) strings[k] = stored;
  }
  // Variant strings.
  std::string s;
  // Strings come in a pass of their own, after the types of all Variant columns have been checked.
  // The types are read from the image, since the slots in the tuple are still empty.
  for (int32_t i : fVariantColumns) {
    if (NullBit(image, i)) continue;
    const uint8_t* src = image + fOffsets[i];
    const TVarType t = LoadUnaligned<uint16_t>(src);
    if (!IsStringVarType(t)) continue;
    const int64_t v = LoadUnaligned<int64_t>(src + 8);
    uint8_t* slot = data + fOffsets[i];
    // The resolver fills the whole slot, type included, so the type comes from the earlier row and
    // not from this image.
    if (v < 0) {
      resolve.Variant(v, fOffsets[i], slot);
      continue;
    }
    // The buffer is shared by the columns: without clearing it, an empty text would take over the
    // one read before.
    s.clear();
    if (v > 0) ReadStringTyped(t, image, v, s, imageSize);
    StoreUnaligned<uint16_t>(slot, t);
    StoreUnaligned<uint64_t>(slot + 8, reinterpret_cast<uint64_t>(resolve.NewText(s)));
  }
}

void TQZTupleMetaData::ReadTuple(uint8_t*& data, const uint8_t* image, int64_t imageSize,
                                 const TQZRowDataProvider& provider) const {
  ReadTuple(data, image, imageSize, provider, fHeap);
}

void TQZTupleMetaData::ReadTuple(uint8_t*& data, const uint8_t* image, int64_t imageSize,
                                 const TQZRowDataProvider& provider, TQZHeap* heap) const {
  // This is the check ReadImage relies on for copying the fixed part and reading its slots.
  if (imageSize < fTupleSize)
    CreateMoreOrEqualError64(nullptr, "ARowSize", imageSize, fTupleSize)->Raise();
  // data is set before the image is read. If the reading raises, the caller still holds the tuple
  // and has to free it.
  AllocTuple(data, heap);
  if (!data) return;
  ReadImage(data, image, imageSize, TPlainResolver{provider}, nullptr);
}

// Reads one row as a worker of a bulk read. Rows of a part have to be read in ascending order,
// because a Variant reference to an earlier row of the part looks it up in Part.Rows. Slots noted
// in Roots, Pending and Taken, and String slots holding a pending row, are not final when this
// returns.
void TQZTupleMetaData::ReadTupleBulk(uint8_t*& data, const uint8_t* image, int64_t imageSize,
                                     int64_t row, TQZBulkReadPart& part, uint64_t* strings) const {
  if (imageSize < fTupleSize)
    CreateMoreOrEqualError64(nullptr, "ARowSize", imageSize, fTupleSize)->Raise();
  // One byte is allocated so that the row is not nil, which the resolver would take for an invalid
  // reference.
  if (fTupleSize == 0) {
    // A row of no columns has no bytes, but it still has to be a row.
    data = static_cast<uint8_t*>(HeapAllocZeroed(part.Heap, 1));
    return;
  }
  // The memory comes uninitialised; ReadImage overwrites all of it with its first copy.
  data = static_cast<uint8_t*>(HeapGetMem(part.Heap, fTupleSize));
  ReadImage(data, image, imageSize, TBulkResolver{part, row}, strings);
}

}  // namespace qz
