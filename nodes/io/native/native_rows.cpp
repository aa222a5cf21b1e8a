/*
 * Computes the slot layouts of native file rows, rewrites such rows into a table's row layout and
 * decodes rows into Variants for previews. A converter is built once from a source layout, a
 * target layout and a column mapping. It then turns rows one at a time into a buffer it reuses, so
 * each result must be used before the next call. For version 1 it also remembers the last text of
 * a String column between rows, which makes the result depend on converting the rows in file
 * order. Decoding and preview truncation keep no state.
 */
#include "nodes/io/native/native_rows.h"

#include <algorithm>
#include <cstring>

#include "core/errors/except_utils.h"
#include "core/text/collation.h"
#include "core/text/strutils.h"
#include "data/table/row_image.h"
#include "data/table/tuple.h"
#include "data/table/unaligned.h"
#include "nodes/io/native/native_format.h"

namespace qz {

namespace {

// Raises n to the next multiple of 4 and leaves multiples alone: 25 gives 28, 28 stays 28.
constexpr int64_t Round4(int64_t n) noexcept { return (n + 3) & ~int64_t{3}; }

[[noreturn]] void InvalidString() { CreateError(SInvalidStringData)->Raise(); }

// Version 1 counts as 32-bit because its integers and its string offsets are 4 bytes wide too.
bool Is32(TQZNativeRowFormat f) noexcept {
  return f == TQZNativeRowFormat::Version2x32 || f == TQZNativeRowFormat::Version1;
}
bool IsUtf16(TQZNativeRowFormat f) noexcept {
  return f == TQZNativeRowFormat::Version2x64 || f == TQZNativeRowFormat::Version2x32;
}

// The sort rank of a column in the conversion plan. Items are appended in plan order, so this rank
// puts the items of Variant columns before those of String columns.
int GroupOf(TQZDataType t) noexcept {
  switch (t) {
    case dtVariant:
      return 0;
    case dtString:
      return 1;
    default:
      return 2;
  }
}

// The units are copied out first because an item may start at an address not aligned for char16_t.
// count is in UTF-16 units, and the caller has to check it against the row beforehand.
std::string Utf16ItemToUtf8(const uint8_t* units, int32_t count) {
  std::u16string w(static_cast<size_t>(count), u'\0');
  std::memcpy(w.data(), units, static_cast<size_t>(count) * 2);
  return Utf16ToUtf8(w);
}

}  // namespace

// In version 1 each size includes the flag byte, so an Integer takes 1 + 4 = 5 bytes and a Float 1
// + 8 = 9. In the other formats a String slot is as wide as an offset.
int32_t NativeSlotSize(TQZNativeRowFormat format, TQZDataType type) noexcept {
  if (format == TQZNativeRowFormat::Version1) {
    switch (type) {
      case dtNone:
        return 1;
      case dtBoolean:
        return 2;
      case dtDateTime:
      case dtFloat:
        return 9;
      case dtInteger:
      case dtString:
        return 5;
      default:
        return 17;
    }
  }
  const bool x32 = format == TQZNativeRowFormat::Version2x32;
  switch (type) {
    case dtNone:
      return 0;
    case dtBoolean:
      return 1;
    case dtDateTime:
    case dtFloat:
      return 8;
    case dtInteger:
    case dtString:
      return x32 ? 4 : 8;
    default:
      return x32 ? 16 : 24;
  }
}

// offsets must hold an entry for each type. Example: Integer at 0 and Boolean at 8 end at 9, so
// the bitmap is the byte at 9 and the fixed size is 10.
TQZNativeFileLayout NativeFileLayout(TQZNativeRowFormat format, std::vector<TQZDataType> types,
                                     std::vector<int32_t> offsets) {
  TQZNativeFileLayout l;
  l.Format = format;
  int32_t highest = -1, end = 0;
  for (size_t i = 0; i < types.size(); ++i) {
    // The strict comparison lets the first of several columns at the same highest offset decide
    // the end, which matters when a dtNone column of size 0 shares its offset with another.
    if (offsets[i] > highest) {
      highest = offsets[i];
      end = offsets[i] + NativeSlotSize(format, types[i]);
    }
    if (types[i] == dtString || types[i] == dtVariant) l.Variable = true;
  }
  l.NullsOffset = types.empty() ? 0 : end;
  // One bit a column, rounded up to whole bytes: 8 columns take 1 byte, 9 take 2.
  l.NullsSize = static_cast<int32_t>((types.size() + 7) / 8);
  l.FixedSize = l.NullsOffset + l.NullsSize;
  l.Types = std::move(types);
  l.Offsets = std::move(offsets);
  return l;
}

// Integer, String, Boolean get the offsets 0, 5 and 10 and a fixed size of 12.
TQZNativeFileLayout Version1FileLayout(std::vector<TQZDataType> types) {
  TQZNativeFileLayout l;
  l.Format = TQZNativeRowFormat::Version1;
  int32_t o = 0;
  for (TQZDataType t : types) {
    l.Offsets.push_back(o);
    o += NativeSlotSize(TQZNativeRowFormat::Version1, t);
    if (t == dtString) l.Variable = true;
  }
  l.FixedSize = o;
  // There is no bitmap in this version; SourceNull reads the field's flag byte instead.
  l.NullsOffset = -1;
  l.Types = std::move(types);
  return l;
}

// The numbers come from the tuple metadata itself, so converted rows agree with the tuples a table
// or the writer makes from the same types.
TQZNativeRowLayout TupleRowLayout(std::span<const TQZDataType> types) {
  TQZTupleMetaData meta(types);
  TQZNativeRowLayout l;
  l.Offsets = meta.Offsets();
  l.Types.assign(types.begin(), types.end());
  l.NullsOffset = meta.NullsOffset();
  l.NullsSize = meta.NullsSize();
  l.TupleSize = meta.TupleSize();
  return l;
}

// ---------------------------------------------------------------------------------------

TQZNativeRowConverter::TQZNativeRowConverter(const TQZNativeFileLayout& source,
                                             const TQZNativeRowLayout& target,
                                             std::span<const int32_t> mapping, uint16_t codePage)
    : fSource(source),
      fTarget(target),
      fMapping(mapping.begin(), mapping.end()),
      fCodePage(codePage) {
  const auto sourceCount = static_cast<int32_t>(fSource.Types.size());
  // Turns the mapping into a plan with both offsets resolved, so that converting a row needs no
  // further lookup. Only mapped columns count towards fTargetVariable; an unmapped String column
  // does not make the target variable.
  for (size_t j = 0; j < fMapping.size(); ++j) {
    const int32_t s = fMapping[j];
    if (s < 0 || s >= sourceCount || j >= fTarget.Offsets.size())
      CreateError(SMetadataMismatch)->Raise();
    const TQZDataType t = fSource.Types[static_cast<size_t>(s)];
    if (t == dtString || t == dtVariant) fTargetVariable = true;
    fPlan.push_back(TEntry{s, static_cast<int32_t>(j), t, fSource.Offsets[static_cast<size_t>(s)],
                           fTarget.Offsets[j]});
  }
  // The order of the plan is the order of the items in the output row, so changing it changes the
  // bytes produced.
  std::stable_sort(fPlan.begin(), fPlan.end(), [](const TEntry& a, const TEntry& b) {
    const int ga = GroupOf(a.Type), gb = GroupOf(b.Type);
    return ga != gb ? ga < gb : a.TargetOffset < b.TargetOffset;
  });
  // Items start at a multiple of 4: a tuple size of 13 puts the first at 16. Without String or
  // Variant columns the row simply ends at the tuple size.
  fVarStart = fTargetVariable ? static_cast<int32_t>(Round4(fTarget.TupleSize)) : fTarget.TupleSize;
  if (fSource.Format == TQZNativeRowFormat::Version1) {
    fRepeats.resize(fSource.Types.size());
  } else if (fSource.Format == TQZNativeRowFormat::Version3) {
    // Copying a row with items whole is possible only if no source column is left out, as the
    // items of a dropped column would come along. Without items just the fixed part is copied, so
    // the column counts may differ.
    bool same = fMapping.size() == fSource.Types.size() || !fTargetVariable;
    for (const TEntry& e : fPlan) same = same && e.SourceOffset == e.TargetOffset;
    fDirect = same && fTarget.NullsOffset == fSource.NullsOffset &&
              fTarget.NullsSize == fSource.NullsSize;
  }
}

// Version 1 marks null by a flag byte of 0. Elsewhere a set bit means null: column 10 is bit 2 of
// byte 1.
bool TQZNativeRowConverter::SourceNull(const uint8_t* data, int32_t column) const noexcept {
  if (fSource.Format == TQZNativeRowFormat::Version1)
    return data[fSource.Offsets[static_cast<size_t>(column)]] == 0;
  return (data[fSource.NullsOffset + (column >> 3)] >> (column & 7)) & 1;
}

// Makes fOut reach at + bytes, at least doubling it when it grows. Growing may move the buffer,
// which invalidates pointers taken earlier. The buffer does not shrink, so bytes may still hold an
// earlier row's data and its size says nothing about the current row's length.
uint8_t* TQZNativeRowConverter::Reserve(int64_t at, int64_t bytes) {
  const int64_t need = at + bytes;
  if (static_cast<int64_t>(fOut.size()) < need)
    fOut.resize(
        static_cast<size_t>(std::max<int64_t>(need, 2 * static_cast<int64_t>(fOut.size()))));
  return fOut.data() + at;
}

std::span<const uint8_t> TQZNativeRowConverter::ConvertRow(const uint8_t* data, int64_t length) {
  const int64_t n = Convert(data, length);
  return {fOut.data(), static_cast<size_t>(n)};
}

// No trimming is needed here, since Convert already returns the end of the last item without the
// padding after it.
std::span<const uint8_t> TQZNativeRowConverter::ConvertRowForWrite(const uint8_t* data,
                                                                   int64_t length) {
  return ConvertRow(data, length);
}

int64_t TQZNativeRowConverter::Convert(const uint8_t* data, int64_t length) {
  // With this check the fixed slots and the bitmap or flag bytes can be read below without further
  // tests; items are checked one by one.
  if (length < fSource.FixedSize)
    CreateMoreOrEqualError64(nullptr, "ARowSize", length, fSource.FixedSize)->Raise();
  if (fDirect) {
    const int64_t n = fTargetVariable ? length : fTarget.TupleSize;
    std::memcpy(Reserve(0, n), data, static_cast<size_t>(n));
    // The bitmap is rebuilt because its bits go by column number: equal offsets do not mean equal
    // numbering. A column that is 0 in the source and 1 in the target moves from bit 0 to bit 1.
    uint8_t* bits = fOut.data() + fTarget.NullsOffset;
    std::memset(bits, 0, static_cast<size_t>(fTarget.NullsSize));
    for (const TEntry& e : fPlan)
      if (SourceNull(data, e.Source))
        bits[e.Target >> 3] |= static_cast<uint8_t>(1u << (e.Target & 7));
    return n;
  }
  // Clears what the previous row left behind. Null cells and empty strings rely on it, as they
  // write nothing to their slot.
  std::memset(Reserve(0, fVarStart), 0, static_cast<size_t>(fVarStart));
  int64_t pos = fVarStart;  // the next item's start
  int64_t end = fVarStart;  // the end of the last item
  const bool v1 = fSource.Format == TQZNativeRowFormat::Version1;
  const bool x32 = Is32(fSource.Format);
  for (const TEntry& e : fPlan) {
    // A version 1 field starts with its flag byte, so the value is one byte further on.
    const uint8_t* src = data + e.SourceOffset + (v1 ? 1 : 0);
    if (SourceNull(data, e.Source)) {
      fOut[static_cast<size_t>(fTarget.NullsOffset + (e.Target >> 3))] |=
          static_cast<uint8_t>(1u << (e.Target & 7));
      // A null row still lies between two equal texts, so the distance grows by one row.
      if (v1 && e.Type == dtString) --fRepeats[static_cast<size_t>(e.Source)].Counter;
      continue;
    }
    // Taken anew for each column, because converting an earlier item may have moved fOut.
    uint8_t* dst = fOut.data() + e.TargetOffset;
    switch (e.Type) {
      case dtNone:
        break;
      case dtBoolean:
        *dst = *src != 0 ? 1 : 0;
        break;
      case dtDateTime:
      case dtFloat:
        std::memcpy(dst, src, 8);
        break;
      case dtInteger:
        // The 32-bit value is widened with its sign, so -1 stays -1.
        if (x32)
          StoreUnaligned<int64_t>(dst, LoadUnaligned<int32_t>(src));
        else
          std::memcpy(dst, src, 8);
        break;
      case dtString:
        ConvertString(e, data, length, pos, end);
        break;
      case dtVariant:
        if (v1) CreateError(SUnknownStringConverterOperation)->Raise();
        ConvertVariant(e, data, length, pos, end);
        break;
      default:
        CreateError(SOperationNotSupported)->Raise();
    }
  }
  // With items the length stops at the last item's end. If no item was written it is fVarStart,
  // the rounded fixed size.
  return fTargetVariable ? end : fTarget.TupleSize;
}

// The slot holds a positive offset of an item, 0 for an empty string or, outside version 1, a
// negative back-reference. pos is where the next item goes and end is where the last one stopped;
// both are carried from column to column.
void TQZNativeRowConverter::ConvertString(const TEntry& e, const uint8_t* data, int64_t length,
                                          int64_t& pos, int64_t& end) {
  const bool v1 = fSource.Format == TQZNativeRowFormat::Version1;
  const uint8_t* src = data + e.SourceOffset + (v1 ? 1 : 0);
  const int64_t v =
      Is32(fSource.Format) ? LoadUnaligned<int32_t>(src) : LoadUnaligned<int64_t>(src);
  // The item's text as UTF-8 (a view into the row for version 3).
  auto put = [&](std::string_view text) {
    uint8_t* q = Reserve(pos, 4 + static_cast<int64_t>(text.size()));
    StoreUnaligned<int32_t>(q, static_cast<int32_t>(text.size()));
    std::memcpy(q + 4, text.data(), text.size());
    StoreUnaligned<int64_t>(fOut.data() + e.TargetOffset, pos);
    end = pos + 4 + static_cast<int64_t>(text.size());
    // Example: 5 bytes of text at pos 16 end at 16 + 4 + 5 = 25, and the next item starts at 28.
    pos = Round4(end);
    // The gap after the item stays zero.
    std::memset(Reserve(end, pos - end), 0, static_cast<size_t>(pos - end));
  };
  if (v1) {
    // Counter is the negative distance in rows to the last row with this column's previous text.
    // Example: "ab" in row 0 sets it to -1, a null in row 1 makes it -2, and "ab" in row 2 stores
    // -2 in the slot and resets it to -1.
    TRepeat& r = fRepeats[static_cast<size_t>(e.Source)];
    if (v < 0) InvalidString();
    if (v == 0) {
      --r.Counter;  // the empty string
      return;
    }
    // In version 1 the offset points at the text and its length lies in the 4 bytes before it, so
    // an offset below 4 would read ahead of the row.
    if (v < 4 || v > length) InvalidString();
    const int32_t n = LoadUnaligned<int32_t>(data + v - 4);
    if (n < 0 || n > length - v) InvalidString();
    if (n == 0) {
      --r.Counter;  // an empty string, stored as an item of no bytes
      return;
    }
    const std::string_view raw(reinterpret_cast<const char*>(data + v), static_cast<size_t>(n));
    // Compared as the file's bytes, before any decoding, so a repeat costs no conversion and adds
    // no item.
    if (r.Has && raw == r.Previous) {
      StoreUnaligned<int64_t>(fOut.data() + e.TargetOffset, r.Counter);
      r.Counter = -1;
      return;
    }
    // A copy is kept because raw points into the caller's row, which may be gone by the next call.
    r.Previous.assign(raw);
    r.Has = true;
    r.Counter = -1;
    bool ascii = true;
    for (char c : raw) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      put(raw);
      return;
    }
    // One UTF-16 unit is reserved for each source byte; the string is then cut to the count the
    // conversion returns.
    std::u16string w(raw.size(), u'\0');
    const int32_t units =
        CodePageToUtf16(fCodePage, w.data(), static_cast<int32_t>(w.size()), raw.data(), n);
    if (units <= 0) {
      put(raw);
      return;
    }
    w.resize(static_cast<size_t>(units));
    put(Utf16ToUtf8(w));
    return;
  }
  // A back-reference is copied as it stands, merely widened to 64 bits for the 32-bit form.
  if (v <= 0) {
    StoreUnaligned<int64_t>(fOut.data() + e.TargetOffset, v);
    return;
  }
  // Leaves room for the 4-byte length that is read next.
  if (v > length - 4) InvalidString();
  const int32_t n = LoadUnaligned<int32_t>(data + v);
  if (n <= 0) return;  // an empty string
  // The length counts UTF-16 units in version 2 and bytes in version 3. The doubling is done in 64
  // bits so that a huge length cannot overflow and pass the check.
  if (IsUtf16(fSource.Format)) {
    if (static_cast<int64_t>(n) * 2 > length - v - 4) InvalidString();
    put(Utf16ItemToUtf8(data + v + 4, n));
  } else {
    if (n > length - v - 4) InvalidString();
    put(std::string_view(reinterpret_cast<const char*>(data + v + 4), static_cast<size_t>(n)));
  }
}

// A slot has its type at 0 and its value at 8 in both the 32-bit and the 64-bit form. For string
// types the value is an item offset or, when not positive, is kept unchanged.
void TQZNativeRowConverter::ConvertVariant(const TEntry& e, const uint8_t* data, int64_t length,
                                           int64_t& pos, int64_t& end) {
  const uint8_t* src = data + e.SourceOffset;
  uint8_t* dst = fOut.data() + e.TargetOffset;
  TVarType t = LoadUnaligned<uint16_t>(src);
  // The by-reference and array flags are tested ahead of the general mask test, so that each
  // raises its own error.
  if (t & varByRef) CreateError(SUnsupportedVariantByRef)->Raise();
  if (t & varArray) CreateError(SUnsupportedVariantArrays)->Raise();
  if (t & ~varTypeMask) CreateError(SUnsupportedVariantTypeMask)->Raise();
  if (!IsStorableVarType(t)) CreateError(SUnsupportedVariantSubtype)->Raise();
  const bool x32 = Is32(fSource.Format);
  if (!IsStringVarType(t)) {
    StoreUnaligned<uint16_t>(dst, t);
    std::memcpy(dst + 8, src + 8, 8);
    return;
  }
  const int64_t off = x32 ? LoadUnaligned<int32_t>(src + 8) : LoadUnaligned<int64_t>(src + 8);
  if (off <= 0) {
    StoreUnaligned<uint16_t>(dst, t);
    StoreUnaligned<int64_t>(dst + 8, off);
    return;
  }
  if (off > length - 4) InvalidString();
  const int32_t n = LoadUnaligned<int32_t>(data + off);
  // Unlike a String column, an item without text is an error here.
  if (n <= 0) InvalidString();
  auto place = [&](int64_t bytes) {
    uint8_t* q = Reserve(pos, bytes);
    dst = fOut.data() + e.TargetOffset;
    StoreUnaligned<int64_t>(dst + 8, pos);
    end = pos + bytes;
    const int64_t next = Round4(end);
    std::memset(Reserve(end, next - end), 0, static_cast<size_t>(next - end));
    pos = next;
    return q;
  };
  // An item of this type has an 8-byte head, the length and the code page, then n bytes of text.
  // It is copied unchanged, code page included.
  if (t == varString) {
    if (off + 8 + static_cast<int64_t>(n) > length) InvalidString();
    StoreUnaligned<uint16_t>(dst, t);
    std::memcpy(place(8 + static_cast<int64_t>(n)), data + off, 8 + static_cast<size_t>(n));
    return;
  }
  // The other string types count UTF-16 units after a 4-byte length: n = 3 takes 4 + 6 = 10 bytes.
  if (off + 4 + 2 * static_cast<int64_t>(n) > length) InvalidString();
  if (t == varUString && IsUtf16(fSource.Format)) {
    // Version 2 Unicode text becomes code-paged UTF-8 text.
    const std::string s = Utf16ItemToUtf8(data + off + 4, n);
    // The type changes together with the item: the length now counts UTF-8 bytes, and code page
    // 65001 marks them as UTF-8.
    StoreUnaligned<uint16_t>(dst, varString);
    uint8_t* q = place(8 + static_cast<int64_t>(s.size()));
    StoreUnaligned<int32_t>(q, static_cast<int32_t>(s.size()));
    StoreUnaligned<uint16_t>(q + 4, 65001);
    StoreUnaligned<uint16_t>(q + 6, 0);
    std::memcpy(q + 8, s.data(), s.size());
    return;
  }
  StoreUnaligned<uint16_t>(dst, t);
  std::memcpy(place(4 + 2 * static_cast<int64_t>(n)), data + off, 4 + 2 * static_cast<size_t>(n));
}

// ---------------------------------------------------------------------------------------

void DecodeNativeRow(const uint8_t* data, int64_t length, std::span<const TQZDataType> types,
                     const TQZNativeRowLayout& layout, std::vector<Variant>& values,
                     const TQZBackReferenceResolver& resolve) {
  const auto count = static_cast<int32_t>(types.size());
  // Drops whatever the caller's vector held, even if the length check below then raises.
  values.assign(types.size(), Variant());
  if (length < layout.TupleSize)
    CreateMoreOrEqualError64(nullptr, "ARowSize", length, layout.TupleSize)->Raise();
  for (int32_t i = 0; i < count; ++i) {
    if ((data[layout.NullsOffset + (i >> 3)] >> (i & 7)) & 1) {
      values[static_cast<size_t>(i)] = Variant::Null();
      continue;
    }
    const uint8_t* slot = data + layout.Offsets[static_cast<size_t>(i)];
    Variant& v = values[static_cast<size_t>(i)];
    switch (types[static_cast<size_t>(i)]) {
      case dtNone:
        v = Variant::Null();
        break;
      case dtBoolean:
        v = Variant(*slot != 0);
        break;
      case dtDateTime:
        v = Variant::Date(LoadUnaligned<double>(slot));
        break;
      case dtFloat:
        v = Variant(LoadUnaligned<double>(slot));
        break;
      case dtInteger:
        v = Variant(LoadUnaligned<int64_t>(slot));
        break;
      case dtString: {
        std::string s;
        // A negative result is a back-reference to be resolved by the caller's function; otherwise
        // s holds the text.
        const int64_t back =
            ReadStringField(s, data, layout.Offsets[static_cast<size_t>(i)], length);
        if (back < 0) {
          if (!resolve) InvalidString();
          v = resolve(i, back);
        } else {
          v = Variant(std::move(s));
        }
        break;
      }
      case dtVariant: {
        // The value is read straight into the cell, and a back-reference then replaces it with
        // what the resolver returns.
        const int64_t back =
            ReadVariantField(v, data, layout.Offsets[static_cast<size_t>(i)], length);
        if (back < 0) {
          if (!resolve) CreateError(SInvalidVariantData)->Raise();
          v = resolve(i, back);
        }
        break;
      }
      default:
        break;
    }
  }
}

void TruncatePreviewTexts(std::vector<std::vector<Variant>>& rows,
                          std::span<const TQZDataType> types) {
  for (auto& row : rows) {
    for (size_t c = 0; c < row.size() && c < types.size(); ++c) {
      if (types[c] != dtString && types[c] != dtVariant) continue;
      const Variant& v = row[c].Deref();
      const TVarType t = v.VarType();
      if (t != varOleStr && t != varString && t != varUString) continue;
      const std::string& s = v.RawString();
      // A character takes at least one byte, so a text with no more bytes than the limit cannot
      // exceed it in characters and needs no count.
      if (s.size() <= static_cast<size_t>(NativePreviewTextLimit)) continue;
      // The byte where character NativePreviewTextLimit + 1 starts (UTF-8 lead bytes counted).
      size_t cut = 0;
      int32_t chars = 0;
      for (; cut < s.size(); ++cut) {
        // Continuation bytes are passed over, so the cut falls on the start of a character and
        // does not split one.
        if ((static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) continue;
        if (chars == NativePreviewTextLimit) break;
        ++chars;
      }
      // Long in bytes but not in characters: 3000 two-byte characters are 6000 bytes and stay
      // whole.
      if (cut >= s.size()) continue;
      // The shortened copy is complete before the cell is assigned, which matters because s may
      // refer to the cell's own text. The string type is kept.
      row[c] = Variant::String(s.substr(0, cut) + "\u2026", t);
    }
  }
}

}  // namespace qz
