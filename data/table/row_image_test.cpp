/*
 * Builds tuples, turns them into row images with WriteTuple or WriteTupleCanonical, and reads them
 * back through a provider that resolves back-references among the rows read so far. Some tests
 * compare exact bytes or sizes, others patch single fields of an image and expect either a
 * normalised tuple or a particular error text. The last test calls ReadVariantField directly on a
 * hand-built buffer, without a tuple layout. Row numbers matter throughout: an image is read as
 * the row that follows those already in the Read list, so the order of ReadBack calls decides
 * where a negative slot points.
 */
#include "data/table/row_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/testing/error_of.h"
#include "data/table/tuple.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Copies through memcpy because an offset into a byte vector need not be aligned for T. The caller
// must keep offset plus the size of T inside the vector; nothing is checked here.
template <class T>
T At(const std::vector<uint8_t>& b, int64_t offset) {
  T v;
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}
// T decides how many bytes are overwritten, so callers name it: a bare -1 would deduce int and
// change only four bytes of an eight-byte slot.
template <class T>
void Put(std::vector<uint8_t>& b, int64_t offset, T v) {
  std::memcpy(b.data() + offset, &v, sizeof v);
}

// Rows of one layout, written and read back as images.
class Rows {
 public:
  explicit Rows(const TQZTupleMetaData& m) : M(m) {}
  // Frees both lists through M, which is only a reference, so the layout must be declared before
  // the Rows object and outlive it.
  ~Rows() {
    for (auto& r : Data) M.FreeTuple(r, M.Heap());
    for (auto& r : Read) M.FreeTuple(r, M.Heap());
  }
  uint8_t* Add() {
    // The entry exists before the allocation because AllocTuple stores the new tuple through the
    // reference to it.
    Data.push_back(nullptr);
    M.AllocTuple(Data.back(), M.Heap());
    return Data.back();
  }
  // Reads image as row Read.size(), earlier rows from Read.
  uint8_t* ReadBack(const std::vector<uint8_t>& image, int64_t size) {
    TQZRowDataProvider p;
    p.Context = this;
    // Taken before the push_back below, so it equals the index the new row will get. With two rows
    // read it is 2, and a slot of -1 then means row 1.
    p.CurrentRow = static_cast<int64_t>(Read.size());
    // A lambda without captures converts to a plain function pointer; the Rows object therefore
    // travels in Context. The row asked for must already be an index into Read.
    p.GetRow = [](void* c, int64_t row) -> const uint8_t* {
      return static_cast<Rows*>(c)->Read[static_cast<size_t>(row)];
    };
    // The entry stays in the list when ReadTuple raises, so a further ReadBack on the same object
    // would count as one row later.
    Read.push_back(nullptr);
    M.ReadTuple(Read.back(), image.data(), size, p);
    return Read.back();
  }
  const TQZTupleMetaData& M;
  std::vector<uint8_t*> Data, Read;
};

TEST(RowImage, PlainLayoutIsTheTupleItself) {
  const TQZTupleMetaData m{dtInteger, dtInteger};
  Rows rows(m);
  uint8_t* t = rows.Add();
  m.SetAsInteger(t, 0, 42);
  std::vector<uint8_t> buffer;
  TQZTupleWriteState state;
  // Two 8-byte slots and one bitmap byte make 17. Without string columns the image is not padded
  // to 20.
  EXPECT_EQ(m.WriteTuple(t, 0, buffer, state), 17);
  EXPECT_EQ(std::memcmp(buffer.data(), t, 17), 0);
  // A null tuple yields size 0 and must leave the buffer alone, since the first image is read from
  // it just below.
  EXPECT_EQ(m.WriteTuple(nullptr, 0, buffer, state), 0);
  uint8_t* r = rows.ReadBack(buffer, 17);
  EXPECT_TRUE(m.SameTuples(t, r));
}

// Pins the exact bytes: the 9-byte tuple is padded to 12, then come 4 bytes of length, 3 of text
// and 1 of padding, 20 in all.
TEST(RowImage, TheImageOfAbc) {
  const TQZTupleMetaData m{dtString};
  ASSERT_EQ(m.TupleSize(), 9);
  Rows rows(m);
  uint8_t* t = rows.Add();
  m.SetAsString(t, 0, "abc");
  std::vector<uint8_t> buffer;
  TQZTupleWriteState state;
  ASSERT_EQ(m.WriteTupleCanonical(t, 0, buffer, state), 20);
  // Slot 12, bitmap 0 (canonical: the spare bits are zero), padding, length 3, "abc", padding.
  const std::vector<uint8_t> expected = {12, 0, 0, 0, 0, 0, 0,   0,   0,   0,
                                         0,  0, 3, 0, 0, 0, 'a', 'b', 'c', 0};
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 20), expected);
  uint8_t* r = rows.ReadBack(buffer, 20);
  EXPECT_EQ(m.GetStringView(r, 0), "abc");
  EXPECT_FALSE(m.IsNull(r, 0));
}

// Rows 5 and 7 hold equal values in both columns, so row 7 can be written as references alone: 5 -
// 7 gives -2 in each slot.
TEST(RowImage, BackReferenceToAnEarlierRow) {
  const TQZTupleMetaData m{dtString, dtVariant};
  Rows rows(m);
  for (int i = 0; i < 8; ++i) {
    uint8_t* t = rows.Add();
    m.SetAsString(t, 0, i == 5 || i == 7 ? "same" : "row" + std::to_string(i));
    m.SetAsVariant(t, 1, Variant::String(i == 5 || i == 7 ? "wide" : "w", varOleStr));
  }
  // A finder that reports row 5 for row 7's values.
  TQZSharedValueFinder finder;
  // Ignores the value and column it is asked about. That holds only because it is passed for row 7
  // alone, whose two values both occur in row 5.
  finder.Find = [](void*, const void*, int32_t, int64_t& row) {
    row = 5;
    return true;
  };
  std::vector<uint8_t> buffer;
  TQZTupleWriteState state;
  std::vector<std::vector<uint8_t>> images;
  for (int i = 0; i < 8; ++i) {
    const int64_t n = m.WriteTuple(rows.Data[i], i, buffer, state, i == 7 ? &finder : nullptr);
    // The buffer is reused for each row and only its first n bytes belong to this image, hence the
    // copy.
    images.emplace_back(buffer.begin(), buffer.begin() + n);
  }
  EXPECT_EQ(At<int64_t>(images[7], m.Offset(0)), -2);
  // A Variant slot keeps its type at the start and its payload offset or back-reference 8 bytes
  // further on.
  EXPECT_EQ(At<int64_t>(images[7], m.Offset(1) + 8), -2);
  // No payload follows the tuple: 33 bytes padded to 36 is the whole image.
  EXPECT_EQ(static_cast<int64_t>(images[7].size()), (m.TupleSize() + 3) / 4 * 4);
  // Read in row order, because row 7 can be resolved only once row 5 is in Read.
  for (int i = 0; i < 8; ++i) rows.ReadBack(images[i], static_cast<int64_t>(images[i].size()));
  EXPECT_EQ(m.GetStringView(rows.Read[7], 0), "same");
  // Equal addresses, not just equal text: the row read back shares the string of the row it refers
  // to.
  EXPECT_EQ(m.GetStringView(rows.Read[7], 0).data(), m.GetStringView(rows.Read[5], 0).data());
  EXPECT_EQ(m.GetAsVariant(rows.Read[7], 1), Variant::String("wide", varOleStr));
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(m.SameTuples(rows.Data[i], rows.Read[i])) << i;
}

TEST(RowImage, VariantRoundTrip) {
  const TQZTupleMetaData m{dtVariant, dtString, dtVariant, dtBoolean};
  Rows rows(m);
  // Covers the string types with different payload forms, an empty string and plain values. The
  // letter ü makes byte and UTF-16 lengths differ (7 bytes against 6 units for the first), and 1
  // << 63 does not fit a signed 64-bit integer.
  const Variant values[] = {Variant::String("ansi ü", varString),
                            Variant::String("ole ü", varOleStr),
                            Variant::String("uni", varUString),
                            Variant::String("", varString),
                            Variant(int16_t{-2}),
                            Variant(1.5f),
                            Variant(true),
                            Variant(uint64_t{1} << 63),
                            Variant::Date(1.25),
                            Variant(TCurrency{-99})};
  std::vector<uint8_t> buffer, canonical;
  TQZTupleWriteState state;
  for (const Variant& v : values) {
    uint8_t* t = rows.Add();
    m.SetAsVariant(t, 0, v);
    m.SetAsString(t, 1, "s");
    m.SetAsVariant(t, 2, Variant::String("second", varString));
    const int64_t n = m.WriteTuple(t, 0, buffer, state);
    const int64_t c = m.WriteTupleCanonical(t, 0, canonical, state);
    EXPECT_EQ(n, c);
    uint8_t* r = rows.ReadBack(buffer, n);
    EXPECT_TRUE(m.GetAsVariant(r, 0) == v) << VarTypeAsText(v.VarType());
    EXPECT_EQ(m.GetAsVariant(r, 2), Variant::String("second", varString));
    // Column 3 is never set, so its null bit has to survive the trip beside the payloads.
    EXPECT_TRUE(m.IsNull(r, 3));
    // Taking the tuple off the list makes the next image row 0 again. The destructor no longer
    // sees it, so it is freed by hand.
    rows.Read.pop_back();
    m.FreeTuple(r, nullptr);
  }
}

TEST(RowImage, EqualRowsGiveEqualCanonicalImages) {
  const TQZTupleMetaData m{dtVariant, dtString, dtInteger};
  Rows rows(m);
  uint8_t* a = rows.Add();
  uint8_t* b = rows.Add();
  for (uint8_t* t : {a, b}) {
    m.SetAsVariant(t, 0, Variant(int8_t{-1}));
    m.SetAsString(t, 1, "same");
    m.SetAsInteger(t, 2, 4);
  }
  // Different spare bitmap bits must not show.
  b[m.NullsOffset()] = static_cast<uint8_t>(b[m.NullsOffset()] & 0x07);
  std::vector<uint8_t> x, y;
  TQZTupleWriteState state;
  const int64_t nx = m.WriteTupleCanonical(a, 0, x, state);
  const int64_t ny = m.WriteTupleCanonical(b, 0, y, state);
  ASSERT_EQ(nx, ny);
  EXPECT_EQ(std::memcmp(x.data(), y.data(), static_cast<size_t>(nx)), 0);
}

// Each case damages one field of a good image and names the exact message. The tuple takes 33
// bytes, padded to 36, so the String slot holds 36 and the length of "abc" stands there.
TEST(RowImage, RefusedImages) {
  const TQZTupleMetaData m{dtString, dtVariant};
  Rows rows(m);
  uint8_t* t = rows.Add();
  m.SetAsString(t, 0, "abc");
  m.SetAsVariant(t, 1, Variant(1));
  std::vector<uint8_t> good;
  TQZTupleWriteState state;
  const int64_t n = m.WriteTuple(t, 0, good, state);
  good.resize(static_cast<size_t>(n));
  const int64_t s0 = m.Offset(0), v1 = m.Offset(1);
  struct Case {
    const char* Name;
    void (*Change)(std::vector<uint8_t>&, int64_t s0, int64_t v1);
    int64_t Size;  // -1: the whole image
    std::string Error;
  };
  const Case cases[] = {
      {"short", [](std::vector<uint8_t>&, int64_t, int64_t) {}, m.TupleSize() - 1,
       "Value 32 of \"ARowSize\" parameter must be more than or equal to 33"},
      {"byref", [](std::vector<uint8_t>& b, int64_t, int64_t v) { Put<uint16_t>(b, v, 0x4003); },
       -1, "Unsupported Variant byRef type"},
      {"array", [](std::vector<uint8_t>& b, int64_t, int64_t v) { Put<uint16_t>(b, v, 0x2003); },
       -1, "Unsupported arrays in Variant variables"},
      {"mask", [](std::vector<uint8_t>& b, int64_t, int64_t v) { Put<uint16_t>(b, v, 0x1003); }, -1,
       "Unsupported Variant type mask"},
      {"subtype", [](std::vector<uint8_t>& b, int64_t, int64_t v) { Put<uint16_t>(b, v, 13); }, -1,
       "Unsupported Variant subtype"},
      {"back before row 0",
       [](std::vector<uint8_t>& b, int64_t s, int64_t) { Put<int64_t>(b, s, -1); }, -1,
       "Invalid string data"},
      {"payload beyond the image",
       [](std::vector<uint8_t>& b, int64_t s, int64_t) { Put<int64_t>(b, s, 1000); }, -1,
       "Invalid string data"},
      {"length beyond the image",
       [](std::vector<uint8_t>& b, int64_t s, int64_t) {
         Put<int32_t>(b, At<int64_t>(b, s), 1000);
       },
       -1, "Invalid string data"},
      {"negative length",
       [](std::vector<uint8_t>& b, int64_t s, int64_t) { Put<int32_t>(b, At<int64_t>(b, s), -5); },
       -1, "Invalid string data"},
      {"variant back before row 0",
       [](std::vector<uint8_t>& b, int64_t, int64_t v) {
         // The type must become a string type first. Under an integer type the -3 would be an
         // ordinary value and not a back-reference.
         Put<uint16_t>(b, v, 256);
         Put<int64_t>(b, v + 8, -3);
       },
       -1, "Invalid Variant data"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = good;
    c.Change(image, s0, v1);
    const int64_t size = c.Size < 0 ? static_cast<int64_t>(image.size()) : c.Size;
    // A new object per case keeps the row number at 0, so that a reference of -1 points before the
    // first row whatever the earlier cases left behind.
    Rows fresh(m);  // read as row 0
    EXPECT_EQ(ErrorOf([&] { fresh.ReadBack(image, size); }), c.Error) << c.Name;
  }
}

TEST(RowImage, BackReferenceToTheRowItselfOrLaterIsRefused) {
  const TQZTupleMetaData m{dtString};
  Rows rows(m);
  uint8_t* t = rows.Add();
  m.SetAsString(t, 0, "x");
  std::vector<uint8_t> image;
  TQZTupleWriteState state;
  const int64_t n = m.WriteTuple(t, 0, image, state);
  rows.ReadBack(image, n);  // row 0
  // The only column starts at offset 0, so this replaces the payload offset; the payload bytes
  // stay in the image but are no longer referred to.
  Put<int64_t>(image, 0, -1);
  EXPECT_EQ(m.GetStringView(rows.ReadBack(image, n), 0), "x");  // row 1 -> row 0
  // Read as row 2, so -3 leads to row -1, which does not exist.
  Put<int64_t>(image, 0, -3);
  EXPECT_EQ(ErrorOf([&] { rows.ReadBack(image, n); }), "Invalid string data");
}

// Feeds images whose null columns hold leftovers and whose Boolean is 5, and checks that the tuple
// comes out in one normal form, byte by byte.
TEST(RowImage, ReadingNormalisesNullSlotsAndBooleans) {
  const TQZTupleMetaData m{dtInteger, dtBoolean, dtString, dtVariant};
  // The image's null bits (bits 4-7 spare): several nulls, the Boolean alone, none, and none
  // with the spare bits set.
  for (const uint8_t nulls : {uint8_t{0x0D}, uint8_t{0x02}, uint8_t{0x00}, uint8_t{0xF0}}) {
    SCOPED_TRACE(static_cast<int>(nulls));
    auto null = [&](int32_t c) { return ((nulls >> c) & 1) != 0; };
    Rows rows(m);
    std::vector<uint8_t> image(static_cast<size_t>((m.TupleSize() + 3) / 4 * 4), 0);
    Put<int64_t>(image, m.Offset(0), 77);         // a value, also in a null column
    image[static_cast<size_t>(m.Offset(1))] = 5;  // Boolean stored as 5
    // A null String column with a bogus offset, a null Variant column with a refused type
    // (else "" and an empty Variant).
    if (null(2)) Put<int64_t>(image, m.Offset(2), 12345);
    // The same type raises in RefusedImages; here the null bit must keep the reader from looking
    // at it.
    if (null(3)) Put<uint16_t>(image, m.Offset(3), 0x4003);
    image[static_cast<size_t>(m.NullsOffset())] = nulls;
    uint8_t* r = rows.ReadBack(image, static_cast<int64_t>(image.size()));
    // Every slot: zero when null, else its value ("" and an empty Variant: zero as well).
    for (int32_t c = 0; c < 4; ++c) {
      EXPECT_EQ(m.IsNull(r, c), null(c)) << c;
      // Slot widths: 24 bytes for the Variant, 1 for the Boolean, 8 for the Integer and the
      // String.
      const int32_t size = c == 3 ? 24 : c == 1 ? 1 : 8;
      std::vector<uint8_t> expected(static_cast<size_t>(size), 0);
      if (!null(c) && c == 0) expected[0] = 77;
      if (!null(c) && c == 1) expected[0] = 1;
      EXPECT_EQ(std::vector<uint8_t>(r + m.Offset(c), r + m.Offset(c) + size), expected) << c;
    }
    // For example 0x0D comes back as 0xFD: the four column bits are kept and the upper four set.
    EXPECT_EQ(r[m.NullsOffset()], (nulls & 0x0F) | 0xF0);  // spare bits set again
    // The comparison tuple leaves the String and Variant columns unset, thus null, so only a
    // bitmap with both bits set (0x0D) can match it.
    if (!null(2) || !null(3)) continue;
    uint8_t* clean = rows.Add();
    if (!null(0)) m.SetAsInteger(clean, 0, 77);
    if (!null(1)) m.SetAsBoolean(clean, 1, true);
    EXPECT_TRUE(m.SameTuples(clean, r));
  }
}

TEST(RowImage, VariantFieldReader) {
  std::vector<uint8_t> image(200, 0);
  // Slot at 0: a Variant array of 3 strings, the third a back-reference to the first.
  Put<uint16_t>(image, 0, static_cast<uint16_t>(varArray | varOleStr));
  Put<int64_t>(image, 8, 24);
  Put<uint16_t>(image, 24, 1);
  Put<int32_t>(image, 28, 8);
  Put<int32_t>(image, 32, 3);
  Put<int32_t>(image, 36, 0);
  // The three element slots lie at 40, 48 and 56: a payload at 64, the empty string, and -2, which
  // from element 2 leads to element 0. Inside an array the references count elements, not rows.
  Put<int64_t>(image, 40, 64);
  Put<int64_t>(image, 48, 0);
  Put<int64_t>(image, 56, -2);
  Put<int32_t>(image, 64, 2);
  Put<char16_t>(image, 68, u'h');
  Put<char16_t>(image, 70, u'i');
  Variant v;
  EXPECT_EQ(ReadVariantField(v, image.data(), 0, 200), 0);
  ASSERT_TRUE(v.IsArray());
  const auto* a = v.ArrayData();
  ASSERT_EQ(a->Elements.size(), 3u);
  EXPECT_EQ(a->Elements[0].RawString(), "hi");
  EXPECT_EQ(a->Elements[1].RawString(), "");
  EXPECT_EQ(a->Elements[2].RawString(), "hi");
  // Element 0 minus 1 lies before the array. Such a reference is refused by the reader itself and
  // not returned to the caller.
  Put<int64_t>(image, 40, -1);
  EXPECT_EQ(ErrorOf([&] { ReadVariantField(v, image.data(), 0, 200); }),
            "Invalid Variant array string data");
  // From 190 only 10 bytes remain, fewer than the 16 that precede the element slots.
  Put<int64_t>(image, 8, 190);
  EXPECT_EQ(ErrorOf([&] { ReadVariantField(v, image.data(), 0, 200); }),
            "Invalid Variant array data");
  // Plain and string slots; a negative payload goes back to the caller.
  Put<uint16_t>(image, 100, varInteger);
  Put<int64_t>(image, 108, -7);
  // The same -7 is a value under an integer type (result 0) and a back-reference under varString
  // below (result -7); the type alone decides.
  EXPECT_EQ(ReadVariantField(v, image.data(), 100, 200), 0);
  EXPECT_EQ(v, Variant(int32_t{-7}));
  Put<uint16_t>(image, 100, varString);
  EXPECT_EQ(ReadVariantField(v, image.data(), 100, 200), -7);
  Put<uint16_t>(image, 100, varDispatch);
  EXPECT_EQ(ErrorOf([&] { ReadVariantField(v, image.data(), 100, 200); }),
            "Unsupported Variant subtype");
}

}  // namespace
}  // namespace qz
