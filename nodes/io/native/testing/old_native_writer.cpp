/*
 * Builds the old native data files in memory, one function per version, and returns their bytes.
 * Each function puts the header, the column descriptions and the row count straight into one
 * buffer, then assembles every row in a buffer of its own and appends it. Strings lie behind a
 * row's fixed fields, which hold offsets counted from the row's start, so a row can be built
 * without knowing where it will land in the file. Cells are read by position, so each row must
 * have at least as many cells as there are columns.
 */
#include "nodes/io/native/testing/old_native_writer.h"

#include <cstring>
#include <stdexcept>

#include "core/text/collation.h"
#include "core/text/strutils.h"

namespace qz::testing {

namespace {

// Byte buffer in which T alone decides how much is written: Put<uint16_t>(2) appends two bytes,
// while a bare Put(2) would append the four of an int. Values keep the processor's own byte order,
// with no padding between them.
struct TBytes {
  std::vector<uint8_t> v;
  void U8(uint8_t x) { v.push_back(x); }
  template <class T>
  void Put(T x) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &x, sizeof(T));
    v.insert(v.end(), b, b + sizeof(T));
  }
  // Overwrites bytes that already exist and never grows v, so at + sizeof(T) must not pass the
  // current size. Callers keep offsets rather than pointers because a later append may move the
  // storage.
  template <class T>
  void PutAt(size_t at, T x) {
    std::memcpy(v.data() + at, &x, sizeof(T));
  }
  void Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    v.insert(v.end(), b, b + n);
  }
  // Pads relative to the start of this buffer: 39 bytes become 40, and 40 stay 40.
  void Align4() {
    while (v.size() % 4) v.push_back(0);
  }
};

std::u16string Wide(const std::string& s) { return Utf8ToUtf16(s); }

// The buffer allows four bytes for each UTF-16 unit plus four, so it has room even for an empty
// text. A result of 0 is an error only if there was something to convert; an empty text comes back
// empty.
std::string Narrow(const std::string& utf8, uint16_t codePage) {
  const std::u16string w = Utf8ToUtf16(utf8);
  std::string out(w.size() * 4 + 4, '\0');
  const int32_t n = CodePageFromUtf16(codePage, out.data(), static_cast<int32_t>(out.size()),
                                      w.data(), static_cast<int32_t>(w.size()));
  if (n < 0 || (n == 0 && !w.empty())) throw std::runtime_error("no such code page");
  out.resize(static_cast<size_t>(n));
  return out;
}

// Bytes a column takes in the fixed part of a version 2 row. A String counts only with its offset,
// so it has the integer's width. A Variant has its type code at 0 and its value or offset at 8,
// hence 16 bytes even in the 32-bit layout.
int32_t SlotSize(TQZDataType t, bool x64) {
  switch (t) {
    case dtNone:
      return 0;
    case dtBoolean:
      return 1;
    case dtDateTime:
    case dtFloat:
      return 8;
    case dtInteger:
    case dtString:
      return x64 ? 8 : 4;
    default:
      return x64 ? 24 : 16;
  }
}

bool IsNullCell(const Variant& v) { return v.IsNullOrEmpty(); }

}  // namespace

std::vector<uint8_t> WriteVersion2File(const std::vector<TOldColumn>& columns,
                                       const std::vector<std::vector<Variant>>& rows, bool x64,
                                       bool repeats, int64_t declaredRows) {
  TBytes f;
  f.Raw("QZDATA", 6);
  f.Put<uint16_t>(2);
  f.U8(x64 ? 2 : 1);
  f.U8(0);
  f.U8(0);
  for (int i = 0; i < 5; ++i) f.U8(0);
  // Column block: names in UTF-16, lengths in code units, the block size in bytes.
  const size_t blockStart = f.v.size();
  // Placeholder, filled in once the columns are written. The size counts its own four bytes but
  // not the padding after the block: one column named "ab" with an equal display name gives 4 + 4
  // + 4 + 4 + 4 + 3 = 23.
  f.Put<uint32_t>(0);
  f.Put<uint32_t>(static_cast<uint32_t>(columns.size()));
  for (const auto& c : columns) {
    const std::u16string n = Wide(c.Name);
    f.Put<int32_t>(static_cast<int32_t>(n.size()));
    f.Raw(n.data(), n.size() * 2);
    if (c.DisplayName == c.Name) {
      f.Put<int32_t>(-1);
    } else {
      const std::u16string d = Wide(c.DisplayName);
      f.Put<int32_t>(static_cast<int32_t>(d.size()));
      f.Raw(d.data(), d.size() * 2);
    }
    f.U8(c.Kind);
    f.U8(c.Usage);
    f.U8(static_cast<uint8_t>(c.Type));
  }
  f.PutAt<uint32_t>(blockStart, static_cast<uint32_t>(f.v.size() - blockStart));
  f.Align4();
  // Layout: by type (Variant, String, Float, DateTime, Integer, Boolean, None), aligned.
  std::vector<int32_t> offsets(columns.size());
  int32_t o = 0;
  // Slots are placed by type, but offsets stays indexed by column. Integer, Float, Boolean in the
  // 32-bit layout give the Float 0, the Integer 8 and the Boolean 12, so offsets is {8, 0, 12},
  // the bitmap starts at 13 and fixed is 14.
  for (TQZDataType t : {dtVariant, dtString, dtFloat, dtDateTime, dtInteger, dtBoolean, dtNone}) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].Type != t) continue;
      const int32_t s = SlotSize(t, x64);
      // A multiple of 8 suits every slot size, so only other offsets need rounding up.
      if (o % 8 != 0) {
        if (s >= 8)
          o = (o + 7) & ~7;
        else if (s > 3)
          o = (o + 3) & ~3;
        else if (s > 1)
          o = (o + 1) & ~1;
      }
      offsets[i] = o;
      o += s;
    }
  }
  const int32_t nullsOffset = o;
  const int32_t fixed = o + static_cast<int32_t>((columns.size() + 7) / 8);
  f.Put<uint32_t>(static_cast<uint32_t>(columns.size()));
  for (int32_t off : offsets) f.Put<int32_t>(off);
  // A declared count of 0 or more replaces only this number; the rows written below stay the same.
  f.Put<int64_t>(declaredRows >= 0 ? declaredRows : static_cast<int64_t>(rows.size()));
  bool variable = false;
  for (const auto& c : columns) variable = variable || c.Type == dtString || c.Type == dtVariant;
  for (size_t r = 0; r < rows.size(); ++r) {
    TBytes row;
    row.v.assign(static_cast<size_t>(fixed), 0);
    if (variable) row.Align4();
    // Appends an item and returns its offset in the row. Items start behind the fixed part, so
    // none has offset 0, and a slot left at 0 can stand for an empty text.
    auto item = [&](const void* p, size_t n) {
      row.Align4();
      const size_t at = row.v.size();
      row.Raw(p, n);
      return static_cast<int64_t>(at);
    };
    auto slot = [&](int64_t value, int32_t at) {
      if (x64)
        row.PutAt<int64_t>(static_cast<size_t>(at), value);
      else
        row.PutAt<int32_t>(static_cast<size_t>(at), static_cast<int32_t>(value));
    };
    // Items: the strings of Variant columns, then String columns, each in column order.
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < columns.size(); ++i) {
        const TQZDataType t = columns[i].Type;
        const Variant& v = rows[r][i];
        // Pass 0 takes only the Variant columns and pass 1 only the String columns.
        if ((pass == 0) != (t == dtVariant) || (t != dtVariant && t != dtString)) continue;
        if (IsNullCell(v)) continue;
        const int32_t at = offsets[i];
        if (t == dtString) {
          const std::string s = v.RawString();
          if (s.empty()) continue;
          // The comparison uses the cells, not what was written for them: three equal texts in a
          // row give one item, then -1 twice. Empty texts were skipped above and keep offset 0.
          if (repeats && r > 0 && !IsNullCell(rows[r - 1][i]) && rows[r - 1][i].RawString() == s) {
            slot(-1, at);
            continue;
          }
          const std::u16string w = Wide(s);
          TBytes it;
          it.Put<int32_t>(static_cast<int32_t>(w.size()));
          it.Raw(w.data(), w.size() * 2);
          slot(item(it.v.data(), it.v.size()), at);
          continue;
        }
        const TVarType vt = v.VarType();
        // Stored before the test for an empty text, so an empty string Variant still has its type
        // code, with offset 0.
        row.PutAt<uint16_t>(static_cast<size_t>(at), vt);
        if (vt == varOleStr || vt == varUString || vt == varString) {
          const std::string s = v.RawString();
          if (s.empty()) continue;
          TBytes it;
          // A varString item counts bytes and names its code page, 65001 for UTF-8; the other
          // string items count UTF-16 units and hold no code page.
          if (vt == varString) {
            it.Put<int32_t>(static_cast<int32_t>(s.size()));
            it.Put<uint16_t>(65001);
            it.Put<uint16_t>(0);
            it.Raw(s.data(), s.size());
          } else {
            const std::u16string w = Wide(s);
            it.Put<int32_t>(static_cast<int32_t>(w.size()));
            it.Raw(w.data(), w.size() * 2);
          }
          const int64_t pos = item(it.v.data(), it.v.size());
          if (x64)
            row.PutAt<int64_t>(static_cast<size_t>(at) + 8, pos);
          else
            row.PutAt<int32_t>(static_cast<size_t>(at) + 8, static_cast<int32_t>(pos));
        } else {
          uint64_t u = v.RawUInt64();
          if (vt == varDouble || vt == varDate) {
            const double d = v.RawDouble();
            std::memcpy(&u, &d, 8);
          } else if (vt == varSingle) {
            const float fl = static_cast<float>(v.RawDouble());
            u = 0;
            std::memcpy(&u, &fl, 4);
          } else if (vt == varBoolean) {
            u = v.RawBoolean() ? 0xFFFF : 0;
          }
          int width = 8;
          if (vt == varShortInt || vt == varByte) width = 1;
          if (vt == varSmallint || vt == varWord || vt == varBoolean) width = 2;
          if (vt == varInteger || vt == varLongWord || vt == varSingle) width = 4;
          // Clears the bytes above the value's width: at width 2, 0xFFFFFFFFFFFFFFFE becomes
          // 0xFFFE. Width 8 is left out because a shift by 64 bits is undefined.
          if (width < 8) u &= (uint64_t{1} << (8 * width)) - 1;
          row.PutAt<uint64_t>(static_cast<size_t>(at) + 8, u);
        }
      }
    }
    // The fixed values and the null bitmap.
    for (size_t i = 0; i < columns.size(); ++i) {
      const Variant& v = rows[r][i];
      if (IsNullCell(v)) {
        // A set bit means null: column 10 is bit 2 of the bitmap's second byte. The slot of a null
        // cell keeps its zeros.
        row.v[static_cast<size_t>(nullsOffset) + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        continue;
      }
      const size_t at = static_cast<size_t>(offsets[i]);
      switch (columns[i].Type) {
        case dtBoolean:
          row.v[at] = v.RawBoolean() ? 1 : 0;
          break;
        case dtDateTime:
        case dtFloat:
          row.PutAt<double>(at, v.RawDouble());
          break;
        case dtInteger:
          if (x64)
            row.PutAt<int64_t>(at, v.RawInt64());
          else
            row.PutAt<int32_t>(at, static_cast<int32_t>(v.RawInt64()));
          break;
        default:
          break;
      }
    }
    // Only rows that can hold strings vary in length and need it written in front. The number
    // leaves out its own four bytes.
    if (variable) f.Put<uint32_t>(static_cast<uint32_t>(row.v.size()));
    f.Raw(row.v.data(), row.v.size());
  }
  return f.v;
}

std::vector<uint8_t> WriteVersion1File(const std::vector<TOldColumn>& columns,
                                       const std::vector<std::vector<Variant>>& rows,
                                       uint16_t codePage) {
  TBytes f;
  f.Raw("QZDATA", 6);
  f.Put<uint16_t>(1);
  f.Put<uint16_t>(0);
  f.Put<int32_t>(static_cast<int32_t>(columns.size()));
  for (const auto& c : columns) {
    f.Put<int32_t>(0);
    const std::string n = Narrow(c.Name, codePage), d = Narrow(c.DisplayName, codePage);
    f.Put<int32_t>(static_cast<int32_t>(n.size()));
    f.Raw(n.data(), n.size());
    f.Put<int32_t>(static_cast<int32_t>(d.size()));
    f.Raw(d.data(), d.size());
    f.U8(c.Kind);
    f.U8(c.Usage);
    f.U8(static_cast<uint8_t>(c.Type));
  }
  f.Put<int32_t>(static_cast<int32_t>(columns.size()));
  bool strings = false;
  for (const auto& c : columns) {
    f.U8(static_cast<uint8_t>(c.Type));
    strings = strings || c.Type == dtString;
  }
  f.Put<int64_t>(static_cast<int64_t>(rows.size()));
  for (const auto& cells : rows) {
    TBytes row;
    // Position of the offset field and the converted text, kept until all fields are written,
    // because the texts follow the last field.
    std::vector<std::pair<size_t, std::string>> texts;
    for (size_t i = 0; i < columns.size(); ++i) {
      const Variant& v = cells[i];
      const bool null = IsNullCell(v);
      // The flag is 1 for a value, the reverse of the version 2 bitmap. A null cell still writes
      // its field, filled with zeros, so field positions do not depend on the data.
      row.U8(null ? 0 : 1);
      switch (columns[i].Type) {
        case dtNone:
          break;
        case dtBoolean:
          row.U8(!null && v.RawBoolean() ? 1 : 0);
          break;
        case dtDateTime:
        case dtFloat:
          row.Put<double>(null ? 0.0 : v.RawDouble());
          break;
        case dtInteger:
          row.Put<int32_t>(null ? 0 : static_cast<int32_t>(v.RawInt64()));
          break;
        case dtString:
          if (!null && !v.RawString().empty())
            texts.emplace_back(row.v.size(), Narrow(v.RawString(), codePage));
          row.Put<int32_t>(0);
          break;
        default:
          throw std::runtime_error("no such version-1 type");
      }
    }
    for (const auto& [at, text] : texts) {
      row.Put<int32_t>(static_cast<int32_t>(text.size()));
      // The offset points past the length, at the first character. A lone String column with "abc"
      // has its flag at 0, its offset field at 1, the length at 5 and the text at 9, so 9 is
      // stored.
      row.PutAt<int32_t>(at, static_cast<int32_t>(row.v.size()));
      row.Raw(text.data(), text.size());
    }
    if (strings) f.Put<uint32_t>(static_cast<uint32_t>(row.v.size()));
    f.Raw(row.v.data(), row.v.size());
  }
  return f.v;
}

}  // namespace qz::testing
