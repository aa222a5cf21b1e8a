/*
 * Saves a config tree to a stream in a compact binary form and loads it back. Both directions walk
 * the tree depth first: an element is its name, its type name, its counted attributes and then its
 * counted children. The writer gathers output in a block that must be flushed at the end, while
 * the reader parses from a read-ahead window over the stream. Loading accepts two layouts: one
 * with a signature, a version and a type code per attribute, and an older one that starts with the
 * root count and takes value types from the scheme. Writer and reader must agree field by field,
 * since a skipped or extra byte shifts all that follows.
 */
#include "config/config_binary.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <vector>

#include "config/config_values.h"
#include "config/scheme_model.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/log/log.h"
#include "core/text/strutils.h"
#include "core/values/value_convert.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Packed integers.

int32_t WritePackedInt32(uint8_t* buffer, int32_t value) noexcept {
  // The last byte holds six value bits, the sign in 0x40 and a clear top bit; the bytes before it
  // hold seven value bits with 0x80 set, lowest bits first. So 300 becomes AC 02, -300 becomes AC
  // 42 and -5 is the single byte 45.
  const bool negative = value < 0;
  // Negating in unsigned arithmetic also gives the magnitude of INT32_MIN, 2^31, where negating
  // the signed value would overflow.
  uint32_t m = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  int32_t n = 0;
  // The limit is 64 and not 128 because the last byte gives one bit to the sign: 100 takes two
  // bytes, E4 00.
  while (m >= 64) {
    buffer[n++] = static_cast<uint8_t>((m & 0x7F) | 0x80);
    m >>= 7;
  }
  buffer[n++] = static_cast<uint8_t>(m | (negative ? 0x40 : 0));
  return n;
}

// Uses the same layout as the 32-bit form, so a value that fits both has the same bytes in both.
// The longest case, INT64_MIN, shifts nine times and takes ten bytes, which the caller's buffer
// must hold.
int32_t WritePackedInt64(uint8_t* buffer, int64_t value) noexcept {
  const bool negative = value < 0;
  uint64_t m = negative ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int32_t n = 0;
  while (m >= 64) {
    buffer[n++] = static_cast<uint8_t>((m & 0x7F) | 0x80);
    m >>= 7;
  }
  buffer[n++] = static_cast<uint8_t>(m | (negative ? 0x40 : 0));
  return n;
}

namespace {

// Decodes at most maxBytes bytes; the top byte keeps `topMask` of its value bits.
template <class U>
int32_t DecodePacked(const uint8_t* bytes, int32_t length, int32_t maxBytes, uint8_t topMask,
                     U& magnitude, bool& negative) noexcept {
  // Returns the number of bytes used, or 0 when no last byte turns up within the limit. The
  // outputs are written only on success.
  U m = 0;
  const int32_t limit = std::min(length, maxBytes);
  for (int32_t i = 0; i < limit; ++i) {
    const uint8_t b = bytes[i];
    const int shift = 7 * i;
    // The highest byte allowed has fewer value bits left: a fifth byte of a 32-bit value starts at
    // bit 28, so only four fit and the mask is 0x0F; a tenth byte of a 64-bit value starts at bit
    // 63, so one fits.
    if (i == maxBytes - 1) {
      // A continuation bit here means the number is longer than the target type can take, so it is
      // rejected.
      if (b & 0x80) return 0;
      m |= static_cast<U>(b & topMask) << shift;
      negative = (b & 0x40) != 0;
      magnitude = m;
      return i + 1;
    }
    if (b & 0x80) {
      m |= static_cast<U>(b & 0x7F) << shift;
      continue;
    }
    // A clear top bit marks the last byte, whose bit 0x40 is the sign and must stay out of the
    // value.
    m |= static_cast<U>(b & 0x3F) << shift;
    negative = (b & 0x40) != 0;
    magnitude = m;
    return i + 1;
  }
  return 0;
}

}  // namespace

// Leaves value untouched when it returns 0, so callers have to test the result before using the
// number.
int32_t ReadPackedInt32(const uint8_t* bytes, int32_t length, int32_t& value) noexcept {
  uint32_t m = 0;
  bool negative = false;
  const int32_t n = DecodePacked<uint32_t>(bytes, length, kPackedInt32MaxBytes, 0x0F, m, negative);
  if (n == 0) return 0;
  // The sign is applied while still unsigned, so a magnitude of 2^31 turns into INT32_MIN without
  // signed overflow.
  value = static_cast<int32_t>(negative ? 0u - m : m);
  return n;
}

int32_t ReadPackedInt64(const uint8_t* bytes, int32_t length, int64_t& value) noexcept {
  uint64_t m = 0;
  bool negative = false;
  const int32_t n = DecodePacked<uint64_t>(bytes, length, kPackedInt64MaxBytes, 0x01, m, negative);
  if (n == 0) return 0;
  value = static_cast<int64_t>(negative ? 0u - m : m);
  return n;
}

// Pulls bytes until one has its top bit clear. On failure count tells how many bytes were already
// taken from the source; they are not given back.
bool ReadPackedBytes(const TQZPackedByteSource& source, uint8_t* buffer, int32_t& count) {
  count = 0;
  while (count < kPackedInt64MaxBytes) {
    uint8_t b = 0;
    // Any result other than 1 from the source counts as the end of the data.
    if (source(b) != 1) return false;
    buffer[count++] = b;
    if (b < 0x80) return true;
  }
  return false;
}

bool TryReadPackedInt32(const TQZPackedByteSource& source, int32_t& value) {
  // The buffer has the 64-bit length even for a 32-bit value: an overlong number is first taken
  // whole from the source and then refused by ReadPackedInt32.
  uint8_t buffer[kPackedInt64MaxBytes];
  int32_t count = 0;
  if (!ReadPackedBytes(source, buffer, count)) return false;
  int32_t v = 0;
  if (ReadPackedInt32(buffer, count, v) == 0) return false;
  value = v;
  return true;
}

bool TryReadPackedInt64(const TQZPackedByteSource& source, int64_t& value) {
  uint8_t buffer[kPackedInt64MaxBytes];
  int32_t count = 0;
  if (!ReadPackedBytes(source, buffer, count)) return false;
  int64_t v = 0;
  if (ReadPackedInt64(buffer, count, v) == 0) return false;
  value = v;
  return true;
}

// Tells whether an ordinal or mask fits the items the scheme declares. With three items an
// enumeration may be 0 to 2 and a set 0 to 7; mask 8 shifted right by three leaves 1 and fails.
// Other types, and attributes without items, pass.
bool ConfigItemsValueValid(IQZConfigSchemeAttribute* attribute, TQZSchemeDataType type,
                           int64_t value) noexcept {
  if (type != sdtEnum && type != sdtSet) return true;
  const TQZSchemeAttributeItems items(attribute);
  if (!items) return true;
  const int32_t count = items.get_ItemCount();
  if (type == sdtEnum) return value >= 0 && value < count;
  // Shifting a 64-bit value by 64 or more is undefined, and with 64 items every bit can be in use
  // anyway.
  if (count <= 0 || count >= 64) return true;
  return (static_cast<uint64_t>(value) >> count) == 0;
}

void WarnConfigItemsValue(TQZSchemeDataType type, std::string_view name, int64_t value) {
  const std::string attribute(name);
  if (type == sdtEnum) {
    const TVarRec args[] = {TVarRec(value), TVarRec(attribute)};
    LogWarningFmt(SConfigEnumValueOutOfItems, args);
  } else {
    // The mask is printed as unsigned, so a set with bit 63 in use does not show up as a negative
    // number.
    const TVarRec args[] = {TVarRec(std::to_string(static_cast<uint64_t>(value))),
                            TVarRec(attribute)};
    LogWarningFmt(SConfigSetValueOutOfItems, args);
  }
}

namespace {

// ---------------------------------------------------------------------------------------
// Little-endian fixed fields.

template <class T>
void PutLE(uint8_t* p, T value) noexcept {
  using U = std::make_unsigned_t<T>;
  // Works on values and shifts rather than on memory, so the stored order is the same on a host of
  // either byte order.
  U u = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) {
    p[i] = static_cast<uint8_t>(u & 0xFF);
    u = static_cast<U>(u >> 8);
  }
}

// Starts at the highest byte and shifts down to the first, the reverse of PutLE: bytes 05 01 give
// 0x0105, which is 261.
template <class T>
T GetLE(const uint8_t* p) noexcept {
  using U = std::make_unsigned_t<T>;
  U u = 0;
  for (size_t i = sizeof(T); i-- > 0;) u = static_cast<U>((u << 8) | p[i]);
  return static_cast<T>(u);
}

// The three leading fields are numbers and go out little-endian; the last eight bytes are a plain
// sequence and keep their order. GetGuid must mirror this.
void PutGuid(uint8_t* p, const TGUID& g) noexcept {
  PutLE<uint32_t>(p, g.D1);
  PutLE<uint16_t>(p + 4, g.D2);
  PutLE<uint16_t>(p + 6, g.D3);
  std::memcpy(p + 8, g.D4, 8);
}

TGUID GetGuid(const uint8_t* p) noexcept {
  TGUID g;
  g.D1 = GetLE<uint32_t>(p);
  g.D2 = GetLE<uint16_t>(p + 4);
  g.D3 = GetLE<uint16_t>(p + 6);
  std::memcpy(g.D4, p + 8, 8);
  return g;
}

// Keeps the low bytes and clears the rest, without sign extension: -1 cut to one byte becomes 255.
int64_t CutToSize(int64_t value, int32_t size) noexcept {
  // A size of zero or less means no cut, and eight must stay out because the mask would then need
  // a shift by 64.
  if (size <= 0 || size >= 8) return value;
  const uint64_t mask = (uint64_t{1} << (size * 8)) - 1;
  return static_cast<int64_t>(static_cast<uint64_t>(value) & mask);
}

constexpr uint8_t kReplacementChar[3] = {0xEF, 0xBF, 0xBD};
// Strings longer than this are checked against the bytes left in the stream before any memory
// is taken for them.
constexpr int64_t kUncheckedStringLength = 64 * 1024;

// ---------------------------------------------------------------------------------------
// Writing. The output is gathered in a block and handed to the stream in large pieces.

class TBinaryWriter {
 public:
  explicit TBinaryWriter(IQZStream* stream) : fStream(stream) { fBuffer.resize(kBlock); }

  // Keeps the order of the output: what is already gathered is flushed before a block that does
  // not fit, whether that block is then copied or written directly.
  void Bytes(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    if (fUsed + length > kBlock) {
      Flush();
      // Data larger than the whole block bypasses it, which saves a copy.
      if (length > kBlock) {
        while (length > 0) {
          // The stream takes its count as a 32-bit integer, so very long data goes out in pieces
          // of at most 2^30 bytes.
          const int32_t n = static_cast<int32_t>(std::min<size_t>(length, 1u << 30));
          fStream->WriteBuffer(std::span<const uint8_t>(p, static_cast<size_t>(n)), n, 0);
          p += n;
          length -= static_cast<size_t>(n);
        }
        return;
      }
    }
    std::memcpy(fBuffer.data() + fUsed, p, length);
    fUsed += length;
  }
  void Byte(uint8_t b) {
    if (fUsed == kBlock) Flush();
    fBuffer[fUsed++] = b;
  }
  template <class T>
  void Fixed(T value) {
    uint8_t b[sizeof(T)];
    PutLE<T>(b, value);
    Bytes(b, sizeof(T));
  }
  // Stores the bit pattern of the double, so the value survives exactly, without passing through
  // text.
  void Double(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    Fixed<uint64_t>(bits);
  }
  void Packed32(int32_t value) {
    uint8_t b[kPackedInt32MaxBytes];
    Bytes(b, static_cast<size_t>(WritePackedInt32(b, value)));
  }
  void Packed64(int64_t value) {
    uint8_t b[kPackedInt64MaxBytes];
    Bytes(b, static_cast<size_t>(WritePackedInt64(b, value)));
  }
  // The length counts bytes, not characters, and no terminator follows. An empty string is
  // therefore the single byte 00.
  void String(std::string_view s) {
    Packed64(static_cast<int64_t>(s.size()));
    Bytes(s.data(), s.size());
  }
  void Guid(const TGUID& g) {
    uint8_t b[16];
    PutGuid(b, g);
    Bytes(b, 16);
  }
  // Must be called after the last field, as no destructor does it; otherwise the tail of the
  // output is lost.
  void Flush() {
    if (fUsed == 0) return;
    const int32_t n = static_cast<int32_t>(fUsed);
    // Reset before the write, so that bytes handed to a failing stream are not sent again by a
    // later flush.
    fUsed = 0;
    fStream->WriteBuffer(std::span<const uint8_t>(fBuffer.data(), static_cast<size_t>(n)), n, 0);
  }

  void ElementList(TQZConfigElements* list);

 private:
  static constexpr size_t kBlock = 64 * 1024;

  void Element(TQZConfigElement* element);
  void AttributeList(TQZConfigAttributes* attributes);
  void VariantValue(TQZConfigAttributes* attributes, const TQZConfigAttributeCursor& cursor);

  IQZStream* fStream;
  std::vector<uint8_t> fBuffer;
  size_t fUsed = 0;
};

// A missing list is written like an empty one, as count 0, so the reader needs no special case.
void TBinaryWriter::ElementList(TQZConfigElements* list) {
  const int32_t count = list ? list->Count() : 0;
  Packed32(count);
  for (int32_t i = 0; i < count; ++i) Element(list->ItemAt(i));
}

void TBinaryWriter::Element(TQZConfigElement* element) {
  String(element->Name());
  // The type name is taken from the detached element if there is one, while name, attributes and
  // children come from the element itself.
  TQZConfigElement* content = element->Detached() ? element->Detached() : element;
  // Only an explicitly set type is named. Without one the byte 00 goes out, which the reader takes
  // as an empty type name.
  if (IQZConfigSchemeType* type = content->ExplicitSchemeType())
    String(type->get_Name());
  else
    Byte(0);
  AttributeList(element->AttributesIfAny());
  ElementList(element->Elements());
}

void TBinaryWriter::AttributeList(TQZConfigAttributes* attributes) {
  if (!attributes) {
    Byte(0);
    return;
  }
  const int32_t total = attributes->AttributeCount();
  // The count precedes the entries, so the attributes are walked twice: once to count the assigned
  // ones and once to write them. Both passes must use the same test, or the reader would run out
  // of step.
  TQZConfigAttributeCursor cursor;
  int32_t assigned = 0;
  for (int32_t i = 0; i < total; ++i) {
    attributes->GetAttribute(i, cursor);
    if (cursor.IsAssigned()) ++assigned;
  }
  Packed32(assigned);
  if (assigned == 0) return;
  for (int32_t i = 0; i < total; ++i) {
    attributes->GetAttribute(i, cursor);
    if (!cursor.IsAssigned()) continue;
    String(cursor.Name());
    const TQZSchemeDataType type = cursor.DataType();
    // The type code lets a reader step over the value of an attribute that its scheme does not
    // know or declares differently.
    Byte(static_cast<uint8_t>(type));
    const TQZConfigValue& v = cursor.Value();
    switch (type) {
      case sdtVariant:
        VariantValue(attributes, cursor);
        break;
      case sdtBoolean:
        Byte(std::get<bool>(v) ? 1 : 0);
        break;
      case sdtDateTime:
      case sdtFloat:
        Double(std::get<double>(v));
        break;
      case sdtNativeInt:
        Packed64(std::get<int64_t>(v));
        break;
      case sdtInt32:
        // Ordinals are held as 64-bit values in memory; the field width in the stream follows the
        // attribute type.
        Fixed<int32_t>(static_cast<int32_t>(std::get<int64_t>(v)));
        break;
      case sdtInt64:
        Fixed<int64_t>(std::get<int64_t>(v));
        break;
      case sdtString:
        String(std::get<std::string>(v));
        break;
      case sdtChar: {
        // A single byte of 0x80 or above would not be valid UTF-8 on its own, so the three-byte
        // replacement character stands in for it and the original character is not kept.
        const auto c = static_cast<uint8_t>(std::get<int64_t>(v));
        if (c < 0x80)
          Byte(c);
        else
          Bytes(kReplacementChar, 3);
        break;
      }
      case sdtEnum:
        Packed32(static_cast<int32_t>(std::get<int64_t>(v)));
        break;
      case sdtSet:
        Packed64(std::get<int64_t>(v));
        break;
      case sdtGuid:
        Guid(std::get<TGUID>(v));
        break;
    }
  }
}

// Writes the type code in two bytes and then a payload whose width depends on that code. The
// groups of codes here must match those in TBinaryReader::VariantValue.
void TBinaryWriter::VariantValue(TQZConfigAttributes* attributes,
                                 const TQZConfigAttributeCursor& cursor) {
  const Variant& d = std::get<Variant>(cursor.Value()).Deref();
  const TVarType code = d.VarType();
  const TVarType untyped = ConfigUntypedTextKind();
  if (untyped != 0 && code == untyped) {
    // Text of a value whose type its source did not state: kept as the text it is.
    Fixed<uint16_t>(varString);
    String(attributes->ReadVariant(cursor.Name(), varString).RawString());
    return;
  }
  // This is the code as held, even where the payload is widened: a varByte of 7 is stored as its
  // own code followed by 07 00 00 00.
  Fixed<uint16_t>(code);
  switch (code) {
    case varBoolean:
      Byte(d.RawBoolean() ? 1 : 0);
      break;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
      Fixed<int32_t>(static_cast<int32_t>(d.RawInt64()));
      break;
    case varLongWord:
      Fixed<uint32_t>(static_cast<uint32_t>(d.RawUInt64()));
      break;
    case varInt64:
      Fixed<int64_t>(d.RawInt64());
      break;
    case varUInt64:
      Fixed<uint64_t>(d.RawUInt64());
      break;
    case varSingle:
    case varDouble:
    case varDate:
      Double(d.RawDouble());
      break;
    case varCurrency:
      // Currency travels as a double under its own code, so it loads as a plain double variant.
      Double(VarAsType(d, varDouble).RawDouble());
      break;
    case varOleStr:
    case varStrArg:
    case varUStrArg:
    case varString:
    case varUString:
      String(d.RawString());
      break;
    default:
      break;  // no payload
  }
}

// ---------------------------------------------------------------------------------------
// Reading.

[[noreturn]] void RaiseShortRead(int64_t asked, int64_t done) {
  // The format string picks its arguments by index, so the number asked for comes first in the
  // list although the text names it second.
  CreateErrorFmtOfClass("When reading bytes from the data stream, %1:d was read instead of %0:d",
                        {static_cast<int32_t>(asked), static_cast<int32_t>(done)},
                        ExceptClassOf<EQZInterfacedStreamException>)
      ->Raise();
  std::terminate();  // not reached
}

// Reads the stream ahead in blocks, so that the many small fields of a record cost no call
// (and, on a file, no system call) each. Positions are those of the stream; Restore puts the
// stream where the reading stopped.
class TReadAhead {
 public:
  explicit TReadAhead(IQZStream* stream) : fStream(stream), fStart(stream->get_Position()) {}

  int64_t Position() const noexcept { return fStart + fPos; }
  // The size is asked for once and then remembered, so the stream must not grow or shrink during a
  // load.
  int64_t Size() {
    if (fSize < 0) fSize = fStream->get_Size();
    return fSize;
  }
  // A position inside the window only moves the cursor. With fStart 100 and fLen 50, positions 100
  // to 150 need no seek; the end counts as inside because the stream already stands there. Any
  // other position drops the window.
  void SetPosition(int64_t position) {
    if (position >= fStart && position <= fStart + static_cast<int64_t>(fLen)) {
      fPos = static_cast<size_t>(position - fStart);
      return;
    }
    fStream->set_Position(position);
    fStart = position;
    fPos = fLen = 0;
  }
  // Leaves the stream right after the bytes taken.
  void Restore() {
    // When all buffered bytes are used the stream already stands at the right place, so no seek is
    // asked of it.
    if (fPos != fLen) fStream->set_Position(Position());
    fStart += fPos;
    fPos = fLen = 0;
  }

  bool TryByte(uint8_t& b) {
    if (fPos == fLen && !Fill()) return false;
    b = fBuffer[fPos++];
    return true;
  }
  // Exactly count bytes, else the stream's short-read error.
  void Exact(void* buffer, int32_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
      if (fPos == fLen) {
        // A remainder of at least one block is read straight into the caller's memory. This is
        // done only with an empty window, so no buffered byte is skipped.
        if (count - done >= static_cast<int32_t>(kBlock)) {
          fStart += static_cast<int64_t>(fLen);
          fPos = fLen = 0;
          const int32_t n = fStream->Read(
              std::span<uint8_t>(out + done, static_cast<size_t>(count - done)), count - done);
          // A short read is not yet an error, since the loop asks again; only a read that yields
          // nothing is.
          if (n <= 0) RaiseShortRead(count, done);
          fStart += n;
          done += n;
          continue;
        }
        if (!Fill()) RaiseShortRead(count, done);
      }
      const size_t n = std::min(fLen - fPos, static_cast<size_t>(count - done));
      std::memcpy(out + done, fBuffer.data() + fPos, n);
      fPos += n;
      done += static_cast<int32_t>(n);
    }
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;

  // Call only when the window is used up, because it discards what the window holds. At the end of
  // the data it leaves an empty window with the position unchanged.
  bool Fill() {
    fStart += fLen;
    fPos = fLen = 0;
    if (fBuffer.empty()) fBuffer.resize(kBlock);
    const int32_t n = fStream->Read(std::span<uint8_t>(fBuffer), static_cast<int32_t>(kBlock));
    if (n <= 0) return false;
    fLen = static_cast<size_t>(n);
    return true;
  }

  IQZStream* fStream;
  std::vector<uint8_t> fBuffer;
  int64_t fStart;  // stream position of fBuffer[0]; the stream stands at fStart + fLen
  size_t fPos = 0;
  size_t fLen = 0;
  int64_t fSize = -1;
};

class TBinaryReader {
 public:
  TBinaryReader(TReadAhead& source, bool headerless) : fIn(source), fHeaderless(headerless) {}

  void ElementList(TQZConfigElements* list, int32_t count, int32_t depth);
  // The older layout has four-byte counts, the newer one packed counts. A negative count makes the
  // loops that use it run zero times.
  int32_t Count() {
    if (fHeaderless) return Fixed<int32_t>();
    return Packed32();
  }

 private:
  // Tells what Resync found: the name of a declared attribute, or the first child, meaning that
  // the attribute list is over.
  enum class TResync { Attribute, Child };

  void Exact(void* buffer, int32_t count) { fIn.Exact(buffer, count); }
  uint8_t Byte() {
    uint8_t b;
    Exact(&b, 1);
    return b;
  }
  template <class T>
  T Fixed() {
    uint8_t b[sizeof(T)];
    Exact(b, sizeof(T));
    return GetLE<T>(b);
  }
  double Double() {
    const uint64_t bits = Fixed<uint64_t>();
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  TGUID Guid() {
    uint8_t b[16];
    Exact(b, 16);
    return GetGuid(b);
  }
  // Takes the bytes of a packed integer one at a time; false at the end of the data or after
  // ten bytes without a last one.
  bool PackedBytes(uint8_t* buffer, int32_t& count) {
    count = 0;
    while (count < kPackedInt64MaxBytes) {
      uint8_t b = 0;
      if (!fIn.TryByte(b)) return false;
      buffer[count++] = b;
      if (b < 0x80) return true;
    }
    return false;
  }
  bool TryPacked64(int64_t& value) {
    uint8_t b[kPackedInt64MaxBytes];
    int32_t n = 0;
    return PackedBytes(b, n) && ReadPackedInt64(b, n, value) != 0;
  }
  [[noreturn]] static void RaisePacked() { CreateError(SConfigStreamPackedInt)->Raise(); }
  // Takes up to ten bytes like the 64-bit form, then refuses a number that needs more than five.
  int32_t Packed32() {
    uint8_t b[kPackedInt64MaxBytes];
    int32_t n = 0;
    int32_t v = 0;
    if (!PackedBytes(b, n) || ReadPackedInt32(b, n, v) == 0) RaisePacked();
    return v;
  }
  int64_t Packed64() {
    int64_t v = 0;
    if (!TryPacked64(v)) RaisePacked();
    return v;
  }
  void String(std::string& s);
  int64_t Char();
  Variant VariantValue();
  int64_t RawOrdinal(int32_t size, int32_t slot);
  void Value(TQZSchemeDataType type, int32_t valueSize, TQZConfigValue& value);

  static void Store(TQZConfigAttributeCursor& cursor, const TQZConfigValue& value);
  void Element(TQZConfigElements* list, int32_t depth);
  void TypedAttributes(TQZConfigElement* element, int32_t count);
  void HeaderlessAttributes(TQZConfigElement* element, int32_t count);
  TResync Resync(TQZConfigElement* element, const std::string& name,
                 TQZConfigAttributeCursor& cursor);

  TReadAhead& fIn;
  bool fHeaderless;
  // Scratch strings reused by every record to save allocations. Nested elements overwrite them, so
  // their content must be used before the children are read.
  std::string fName;
  std::string fTypeName;
};

void TBinaryReader::String(std::string& s) {
  const int64_t length = Packed64();
  // The upper limit exists because Exact takes a 32-bit count; the check comes before any resize.
  if (length < 0 || length > INT32_MAX)
    CreateErrorFmt(SConfigStreamInvalidLength, {length})->Raise();
  if (length > kUncheckedStringLength) {
    // A damaged or hostile length must not reserve memory the stream cannot fill.
    const int64_t left = std::max<int64_t>(0, fIn.Size() - fIn.Position());
    if (length > left) RaiseShortRead(length, left);
  }
  s.resize(static_cast<size_t>(length));
  if (length > 0) Exact(s.data(), static_cast<int32_t>(length));
}

// Reads one UTF-8 character but keeps only ASCII. The bytes EF BF BD, which the writer puts for a
// non-ASCII character, decode to 0xFFFD and come back as 0x1A.
int64_t TBinaryReader::Char() {
  const uint8_t lead = Byte();
  uint32_t code;
  if (lead < 0x80) {
    code = lead;
  } else if (lead >= 0xC0 && lead <= 0xDF) {
    code = ((lead & 0x1Fu) << 6) | (Byte() & 0x3Fu);
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    const uint8_t b1 = Byte();
    const uint8_t b2 = Byte();
    code = ((lead & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
  } else {
    // Any other lead byte takes one more byte with it and counts as the replacement character.
    Byte();
    code = 0xFFFD;
  }
  return code >= 0x80 ? 0x1A : static_cast<int64_t>(code);
}

// Mirrors TBinaryWriter::VariantValue. The narrow integer codes all come back as a 32-bit integer,
// and single as a double, so the kind may be wider than the one saved.
Variant TBinaryReader::VariantValue() {
  const auto code = Fixed<uint16_t>();
  switch (code) {
    case varEmpty:
      return Variant();
    case varBoolean:
      return Variant(Byte() != 0);
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
      return Variant(Fixed<int32_t>());
    case varLongWord:
      return Variant(Fixed<uint32_t>());
    case varInt64:
      return Variant(Fixed<int64_t>());
    case varUInt64:
      return Variant(Fixed<uint64_t>());
    case varSingle:
    case varDouble:
    case varCurrency:
      return Variant(Double());
    case varDate:
      return Variant::Date(Double());
    case varOleStr:
    case varStrArg:
    case varUStrArg:
    case varString:
    case varUString: {
      std::string s;
      String(s);
      return Variant(std::move(s));
    }
    // These codes have no payload in the stream, so no byte may be taken for them; the same holds
    // for the default case.
    case varDispatch:
    case varVariant:
    case varUnknown:
      return Variant();
    default:
      return Variant::Null();
  }
}

// The raw little-endian bytes of an enumeration or set value of the declared size, in a
// zeroed slot of `slot` bytes.
int64_t TBinaryReader::RawOrdinal(int32_t size, int32_t slot) {
  // A size that is unknown or does not fit the slot falls back to the full slot.
  if (size <= 0 || size > slot) size = slot;
  uint8_t b[8] = {};
  Exact(b, size);
  // The four-byte slot is widened as unsigned: FF FF FF FF gives 4294967295 and not -1.
  return slot == 4 ? static_cast<int64_t>(GetLE<uint32_t>(b)) : GetLE<int64_t>(b);
}

// Takes exactly the bytes of one value, also when the caller will drop it. The size matters only
// for enumerations and sets; 0 leaves their packed values uncut.
void TBinaryReader::Value(TQZSchemeDataType type, int32_t valueSize, TQZConfigValue& value) {
  switch (type) {
    case sdtVariant:
      value = VariantValue();
      break;
    case sdtBoolean:
      value = Byte() != 0;
      break;
    case sdtDateTime:
    case sdtFloat:
      value = Double();
      break;
    case sdtNativeInt:
      value = Packed64();
      break;
    case sdtInt32:
      value = int64_t{Fixed<int32_t>()};
      break;
    case sdtInt64:
      value = Fixed<int64_t>();
      break;
    case sdtString: {
      std::string s;
      String(s);
      value = std::move(s);
      break;
    }
    case sdtChar:
      value = Char();
      break;
    case sdtEnum:
      // The older layout stores the raw bytes in the declared size, the newer one a packed number
      // that is cut to that size after reading.
      value = CutToSize(fHeaderless ? RawOrdinal(valueSize, 4) : int64_t{Packed32()}, valueSize);
      break;
    case sdtSet:
      value = CutToSize(fHeaderless ? RawOrdinal(valueSize, 8) : Packed64(), valueSize);
      break;
    case sdtGuid:
      value = Guid();
      break;
  }
}

// An enumeration or set value that the scheme no longer names (stored under an older scheme)
// loads as it was stored, with a warning: the stream keeps ordinals and masks, not names.
void TBinaryReader::Store(TQZConfigAttributeCursor& cursor, const TQZConfigValue& value) {
  // The value must already have the cursor's data type, as the ordinal is fetched from it without
  // conversion.
  const TQZSchemeDataType type = cursor.DataType();
  if ((type == sdtEnum || type == sdtSet) &&
      !ConfigItemsValueValid(cursor.Entry().Attribute.get(), type, std::get<int64_t>(value)))
    WarnConfigItemsValue(type, cursor.Name(), std::get<int64_t>(value));
  cursor.SetValue(value);
}

// A null list means skipping: the records are parsed to move the stream forward, but nothing is
// created.
void TBinaryReader::ElementList(TQZConfigElements* list, int32_t count, int32_t depth) {
  for (int32_t i = 0; i < count; ++i) Element(list, depth);
}

void TBinaryReader::Element(TQZConfigElements* list, int32_t depth) {
  // No stored tree nests deeper than the tree itself allows; deeper records are damage, and
  // following them (also through skipped content) would only use up the stack.
  if (depth > kConfigMaxDepth) CreateErrorFmt(SConfigTooDeep, {kConfigMaxDepth})->Raise();
  String(fName);
  String(fTypeName);
  Ref<TQZConfigElement> element;
  if (list) {
    // In the older layout a failed add ends the load, because without the element the types of its
    // values are unknown and its content cannot be stepped over.
    if (fHeaderless) {
      element = Ref<TQZConfigElement>(list->AddByTypeName(fName, fTypeName));
    } else {
      try {
        element = Ref<TQZConfigElement>(list->AddByTypeName(fName, fTypeName));
      } catch (const Exception&) {
        // If this returns, element stays null and the code below reads through the attributes and
        // the whole subtree without storing them.
        QueueOrRaise(std::current_exception(), false);
      }
    }
  }
  const int32_t attributes = Count();
  if (fHeaderless)
    HeaderlessAttributes(element.get(), attributes);
  else
    TypedAttributes(element.get(), attributes);
  const int32_t children = Count();
  // The depth grows by one per level, starting from 1 at the root elements, and skipped subtrees
  // count as well.
  ElementList(element ? element->Elements() : nullptr, children, depth + 1);
}

void TBinaryReader::TypedAttributes(TQZConfigElement* element, int32_t count) {
  TQZConfigAttributes* attributes = element ? element->Attributes() : nullptr;
  TQZConfigAttributeCursor cursor;
  TQZConfigValue value;
  for (int32_t i = 0; i < count; ++i) {
    String(fName);
    const uint8_t code = Byte();
    // sdtGuid is the highest code accepted. For an unknown code the length of the value is unknown
    // too, so reading cannot go on.
    if (code > static_cast<uint8_t>(sdtGuid))
      CreateErrorFmt(SConfigStreamInvalidDataType, {int32_t{code}})->Raise();
    const auto type = static_cast<TQZSchemeDataType>(code);
    bool store = false;
    if (attributes) {
      if (!attributes->TryFindAttribute(fName, cursor)) {
        // An undeclared name or a different type costs only this attribute, provided that
        // QueueOrRaise returns.
        QueueOrRaise(*CreateSenderErrorFmt(element, SConfigAttributeNotExists, {fName}), true);
      } else if (cursor.DataType() != type) {
        QueueOrRaise(*CreateSenderErrorFmt(element, SConfigStreamAttributeMismatch, {fName}), true);
      } else {
        store = true;
      }
    }
    // The value is read whether or not it is stored, to reach the next name. The cursor is
    // consulted only after a match, as it may otherwise hold an earlier attribute or none.
    Value(type, store ? cursor.Entry().ValueSize : 0, value);
    if (store) Store(cursor, value);
  }
}

void TBinaryReader::HeaderlessAttributes(TQZConfigElement* element, int32_t count) {
  TQZConfigAttributes* attributes = element ? element->Attributes() : nullptr;
  TQZConfigAttributeCursor cursor;
  TQZConfigValue value;
  for (int32_t i = 0; i < count; ++i) {
    String(fName);
    if (!attributes || !attributes->TryFindAttribute(fName, cursor)) {
      // The older form names no types: an undeclared name leaves the value's size unknown,
      // so the reader looks for the next name it knows.
      if (Resync(element, fName, cursor) == TResync::Child) {
        // The stream stands at the child count: the attribute list ends here. (Running the
        // remaining count would only rescan the same bytes, as often as a damaged count says.)
        return;
      }
    }
    // After a successful Resync the cursor is at the attribute it found and the stream stands just
    // behind that name, so reading goes on as if the name had been read normally.
    Value(cursor.DataType(), cursor.Entry().ValueSize, value);
    Store(cursor, value);
  }
}

TBinaryReader::TResync TBinaryReader::Resync(TQZConfigElement* element, const std::string& name,
                                             TQZConfigAttributeCursor& cursor) {
  TQZConfigAttributes* attributes = element ? element->Attributes() : nullptr;
  TQZConfigElements* children = element ? element->Elements() : nullptr;
  // This is the first byte of the value of unknown size. If that value takes four bytes at 100 and
  // a name follows, the search steps from 101 up to 104, where it finds the length byte and a
  // declared name.
  const int64_t start = fIn.Position();
  const int64_t size = fIn.Size();
  const std::string original = name;
  std::string candidate;
  // Every position is tried once, and each try reads at most 10 + 127 bytes.
  for (int64_t at = start + 1; at < size; ++at) {
    fIn.SetPosition(at);
    int64_t length = 0;
    // Names are looked for with lengths of 1 to 127 only, which rules out zero bytes and most long
    // runs of binary data early.
    if (!TryPacked64(length) || length < 1 || length > 127) continue;
    // Checked before reading, because Exact would raise at the end of the data and end the search.
    if (fIn.Position() + length > size) continue;
    candidate.resize(static_cast<size_t>(length));
    Exact(candidate.data(), static_cast<int32_t>(length));
    if (!IsAsciiText(candidate.data(), candidate.size())) continue;
    // Attributes are tried before children, so a name declared as both is taken as an attribute.
    if (attributes && attributes->TryFindAttribute(candidate, cursor)) return TResync::Attribute;
    if (children && at >= 4 && children->FindDeclaration(candidate)) {
      // The four bytes before the first child's name are the child count of the older layout;
      // stepping back lets Element read it as usual.
      fIn.SetPosition(at - 4);
      return TResync::Child;
    }
  }
  // Nothing known was found up to the end, so the position goes back to the value before the error
  // is raised.
  fIn.SetPosition(start);
  CreateSenderErrorFmt(element, SConfigAttributeNotExists, {original})->Raise();
  throw;  // not reached
}

// The cast yields null for a null pointer as well as for another implementation of the interface,
// and both raise the same error.
TQZConfig* ConfigOf(IQZConfig* config) {
  auto* c = dynamic_cast<TQZConfig*>(config);
  if (!c) CreateError("Invalid class typecast")->Raise();
  return c;
}

}  // namespace

// ---------------------------------------------------------------------------------------

void WriteConfigStream(TQZConfig* config, IQZStream* stream) {
  // The order is fixed: signature, version, then the root list with its packed count. ReadStream
  // checks the first two before it reads any element.
  TBinaryWriter w(stream);
  w.Bytes(kConfigStreamSignature, 4);
  w.Fixed<int32_t>(kConfigStreamVersion);
  w.ElementList(config->Elements());
  w.Flush();
}

namespace {

// Adds to the elements the config already holds, and those loaded before an error stay in it.
void ReadStream(TQZConfig* config, TReadAhead& in) {
  uint8_t head[4];
  in.Exact(head, 4);
  const auto first = GetLE<int32_t>(head);
  // The first four bytes tell the layouts apart by their sign: 02 00 00 00 is the older form with
  // two root elements, while a negative number has to be the signature.
  if (first >= 0) {
    TBinaryReader r(in, true);
    r.ElementList(config->Elements(), first, 1);
    return;
  }
  const auto signature = GetLE<uint32_t>(kConfigStreamSignature);
  // The top bit is left out of the comparison; the test above has already shown it to be set in
  // the stream.
  if ((static_cast<uint32_t>(first) & 0x7FFFFFFFu) != (signature & 0x7FFFFFFFu))
    CreateError(SConfigStreamUnsupported)->Raise();
  uint8_t v[4];
  in.Exact(v, 4);
  const auto version = GetLE<int32_t>(v);
  // Only the exact version is accepted, neither lower nor higher.
  if (version != kConfigStreamVersion)
    CreateErrorFmt(SConfigStreamUnsupportedVersion, {version})->Raise();
  TBinaryReader r(in, false);
  const int32_t count = r.Count();
  r.ElementList(config->Elements(), count, 1);
}

}  // namespace

// The read-ahead usually takes more from the stream than the config needs, so the position is put
// back on success and on failure, letting the caller read on behind the config.
void ReadConfigStream(TQZConfig* config, IQZStream* stream) {
  TReadAhead in(stream);
  try {
    ReadStream(config, in);
  } catch (...) {
    try {
      in.Restore();
    } catch (...) {
      // A stream that only moves forward stays where the read-ahead left it.
    }
    // The inner handler is finished by now, so this passes on the original load error and not one
    // from Restore.
    throw;
  }
  try {
    in.Restore();
  } catch (const Exception&) {
    // As above: the document is complete, only the stream position is past its end.
  }
}

// The interface overloads only find the implementing object and then call the forms above.
void WriteConfigStream(IQZConfig* config, IQZStream* stream) {
  WriteConfigStream(ConfigOf(config), stream);
}

void ReadConfigStream(IQZConfig* config, IQZStream* stream) {
  ReadConfigStream(ConfigOf(config), stream);
}

}  // namespace qz
