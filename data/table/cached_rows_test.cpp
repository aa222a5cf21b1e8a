#include "data/table/cached_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/testing/error_of.h"
#include "core/text/strutils.h"
#include "core/threads/thread_pool.h"
#include "core/values/batch_read.h"
#include "data/table/column_cells_view.h"
#include "data/table/testing/value_bounds.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::ExpectSameBounds;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// An engine set up with the given columns (and settings applied before).
struct Rows {
  explicit Rows(std::vector<TQZDataType> types, bool cache = false, int64_t cacheMax = 1 << 21) {
    Engine.SetColumns(types, nullptr);
    Engine.SetCacheStrings(cache);
    Engine.SetStringCacheMaxSize(cacheMax);
  }
  const char* StringData(int64_t row, int32_t column) {
    const uint8_t* r = Engine.GetRow(row);
    return Engine.RowLayout()->GetStringView(r, column).data();
  }
  TQZCachedRows Engine;
};

// Text whose character data starts one byte past a 16-byte boundary.
struct Unaligned {
  explicit Unaligned(std::string_view s) {
    char* p = Buffer;
    while ((reinterpret_cast<uintptr_t>(p) & 15) != 1) ++p;
    std::memcpy(p, s.data(), s.size());
    View = std::string_view(p, s.size());
  }
  alignas(16) char Buffer[64] = {};
  std::string_view View;
};

TEST(CachedRowsGrowth, AppendingOneByOneGivesTheCapacitySequence) {
  Rows t({dtInteger});
  std::vector<int64_t> capacities;
  for (int i = 0; i < 228; ++i) {
    t.Engine.BeginRow();
    t.Engine.WriteInteger(0, i);
    t.Engine.WriteRow();
    if (capacities.empty() || capacities.back() != t.Engine.RowCapacity())
      capacities.push_back(t.Engine.RowCapacity());
  }
  EXPECT_EQ(capacities, (std::vector<int64_t>{4, 8, 12, 28, 44, 60, 76, 95, 118, 147, 183, 228}));
  int64_t v = 0;
  EXPECT_TRUE(t.Engine.RowLayout()->TryGetAsInteger(t.Engine.GetRow(227), 0, v));
  EXPECT_EQ(v, 227);
}

TEST(CachedRowsGrowth, RuleAndLimit) {
  struct Case {
    int64_t Length, Stored, Expected;
  };
  const Case cases[] = {
      {0, 0, 4},
      {8, 8, 12},
      {9, 9, 25},
      {64, 64, 80},
      {65, 65, 81},
      {400, 400, 500},
      {400, 10, 110},
      {kMax, kMax - 5, kMax},
      {kMax, kMax - 1, kMax},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TQZCachedRows::GrowRowCapacity(c.Length, c.Stored, nullptr), c.Expected)
        << c.Length << " " << c.Stored;
  EXPECT_EQ(ErrorOf([] { TQZCachedRows::GrowRowCapacity(kMax, kMax, nullptr); }),
            "Maximum row count limit reached");
}

TEST(CachedRowsGrowth, PrepareRowsCapacitySetsUpAndNeverShrinks) {
  Rows t({dtInteger, dtString});
  EXPECT_FALSE(t.Engine.IsSetUp());
  t.Engine.PrepareRowsCapacity(0);
  EXPECT_FALSE(t.Engine.IsSetUp());
  t.Engine.PrepareRowsCapacity(100);
  EXPECT_TRUE(t.Engine.IsSetUp());
  EXPECT_EQ(t.Engine.RowCapacity(), 100);
  t.Engine.PrepareRowsCapacity(10);
  EXPECT_EQ(t.Engine.RowCapacity(), 100);
  for (int i = 0; i < 101; ++i) {
    t.Engine.BeginRow();
    t.Engine.WriteRow();
  }
  EXPECT_EQ(t.Engine.RowCapacity(), 125);  // full at 100: a quarter more
  t.Engine.Finish();
  EXPECT_EQ(t.Engine.RowCapacity(), 101);
  // A capacity that no memory holds is refused and changes nothing.
  EXPECT_EQ(ErrorOf([&] { t.Engine.PrepareRowsCapacity(kMax); }), "Out of memory");
  EXPECT_EQ(t.Engine.RowCapacity(), 101);
}

TEST(CachedRowsGrowth, RowsOfNoColumnsAreRowsStill) {
  Rows t({});
  for (int i = 0; i < 3; ++i) {
    t.Engine.BeginRow();
    t.Engine.WriteRow();
  }
  t.Engine.BeginRow();
  t.Engine.CancelRow();
  EXPECT_EQ(t.Engine.StoredRowCount(), 3);
  EXPECT_NE(t.Engine.GetRow(2), nullptr);
  std::vector<uint8_t> image;
  EXPECT_EQ(t.Engine.ReadRawRow(2, image), 0);
  t.Engine.AppendRawRow(std::span<const uint8_t>());
  EXPECT_EQ(t.Engine.StoredRowCount(), 4);
}

TEST(CachedRowsSetUp, LayoutHeapAndCacheFollowTheSettings) {
  Rows t({dtInteger, dtString, dtFloat});
  TQZNativeRowLayout layout;
  layout.TupleSize = 7;
  t.Engine.GetRowLayout(layout);
  EXPECT_TRUE(layout.Offsets.empty());
  EXPECT_EQ(layout.NullsOffset + layout.TupleSize + layout.NullsSize, 0);
  EXPECT_EQ(t.Engine.RowLayout(), nullptr);

  t.Engine.BeginRow();
  t.Engine.GetRowLayout(layout);
  EXPECT_EQ(layout.Offsets, (std::vector<int32_t>{16, 0, 8}));
  EXPECT_EQ(layout.NullsOffset, 24);
  EXPECT_EQ(layout.TupleSize, 25);
  EXPECT_EQ(layout.NullsSize, 1);
  EXPECT_EQ(t.Engine.Heap()->BlockCount(), 1);
  EXPECT_EQ(t.Engine.StringCache(), nullptr);  // cache off

  // Settings and columns take effect at the next set-up, after a clear.
  t.Engine.Clear();
  EXPECT_EQ(t.Engine.Heap(), nullptr);
  EXPECT_EQ(t.Engine.ColumnCount(), 0);
  const std::vector<TQZDataType> other{dtBoolean};
  t.Engine.SetColumns(other, nullptr);
  t.Engine.SetCacheStrings(true);
  t.Engine.BeginRow();
  EXPECT_EQ(t.Engine.ColumnCount(), 1);
  EXPECT_EQ(t.Engine.RowLayout()->TupleSize(), 2);
  ASSERT_NE(t.Engine.StringCache(), nullptr);
  EXPECT_EQ(t.Engine.StringCache()->MaxSize(), int64_t{1} << 21);
  EXPECT_TRUE(t.Engine.StringCache()->WeakRefs());
  t.Engine.Finish();
  EXPECT_EQ(t.Engine.StringCache(), nullptr);

  // A cache of maximum size 0 is no cache.
  Rows none({dtString}, true, 0);
  none.Engine.BeginRow();
  EXPECT_EQ(none.Engine.StringCache(), nullptr);
}

TEST(CachedRowsWrite, CellsOfTheBegunRowAndTheirNullBits) {
  Rows t({dtBoolean, dtDateTime, dtFloat, dtInteger, dtString, dtVariant});
  EXPECT_EQ(ErrorOf([&] { t.Engine.WriteInteger(3, 1); }), "Data set is not in the edited state");
  EXPECT_EQ(ErrorOf([&] { t.Engine.WriteRow(); }), "Data set is not in the edited state");
  t.Engine.BeginRow();
  const TQZTupleMetaData& m = *t.Engine.RowLayout();
  for (int32_t c = 0; c < 6; ++c) EXPECT_TRUE(m.IsNull(t.Engine.EditRow(), c));
  t.Engine.WriteBoolean(0, true);
  t.Engine.WriteDateTime(1, 45000.5);
  t.Engine.WriteFloat(2, 2.5);
  t.Engine.WriteInteger(3, -7);
  t.Engine.WriteString(4, "text");
  t.Engine.WriteVariant(5, Variant(int64_t{9}));
  for (int32_t c = 0; c < 6; ++c) EXPECT_FALSE(m.IsNull(t.Engine.EditRow(), c)) << c;
  // Values of another type are converted; an empty string is a value, not null.
  t.Engine.WriteString(3, "12");
  t.Engine.WriteInteger(4, 5);
  EXPECT_EQ(m.GetAsVariant(t.Engine.EditRow(), 3), Variant(int64_t{12}));
  EXPECT_EQ(m.GetAsVariant(t.Engine.EditRow(), 4), Variant("5"));
  t.Engine.ClearValue(2);
  t.Engine.WriteVariant(5, Variant::Null());
  EXPECT_TRUE(m.IsNull(t.Engine.EditRow(), 2));
  EXPECT_TRUE(m.IsNull(t.Engine.EditRow(), 5));
  t.Engine.WriteString(4, "");
  EXPECT_FALSE(m.IsNull(t.Engine.EditRow(), 4));
  EXPECT_EQ(ErrorOf([&] { t.Engine.WriteFloat(6, 1); }),
            "Index value 6 of \"Values\" parameter is out of [0; 5] range");
  t.Engine.WriteRow();
  EXPECT_EQ(t.Engine.StoredRowCount(), 1);
  EXPECT_FALSE(t.Engine.Editing());

  // A row begun twice starts again empty; a cancelled row leaves nothing.
  t.Engine.BeginRow();
  t.Engine.WriteString(4, "dropped");
  t.Engine.BeginRow();
  EXPECT_TRUE(m.IsNull(t.Engine.EditRow(), 4));
  t.Engine.WriteString(4, "dropped again");
  t.Engine.CancelRow();
  EXPECT_FALSE(t.Engine.Editing());
  EXPECT_EQ(t.Engine.StoredRowCount(), 1);
  EXPECT_EQ(t.Engine.Rows()->Items()[1], nullptr);
}

TEST(CachedRowsWrite, FinishKeepsABegunRowWritable) {
  Rows t({dtInteger});
  for (int i = 0; i < 5; ++i) {
    t.Engine.BeginRow();
    t.Engine.WriteInteger(0, i);
    if (i < 4) t.Engine.WriteRow();
  }
  t.Engine.Finish();
  EXPECT_EQ(t.Engine.RowCapacity(), 5);  // the posted rows and the begun one
  t.Engine.WriteRow();
  EXPECT_EQ(t.Engine.StoredRowCount(), 5);
  int64_t v = 0;
  EXPECT_TRUE(t.Engine.RowLayout()->TryGetAsInteger(t.Engine.GetRow(4), 0, v));
  EXPECT_EQ(v, 4);
  t.Engine.BeginRow();  // grows again from a full array
  t.Engine.WriteRow();
  EXPECT_EQ(t.Engine.RowCapacity(), 9);
}

// Writes one String cell per row.
void AppendStrings(TQZCachedRows& e, std::initializer_list<std::string_view> values) {
  for (std::string_view v : values) {
    e.BeginRow();
    e.WriteString(0, v);
    e.WriteRow();
  }
}

TEST(CachedRowsStrings, WithoutCacheOnlyThePreviousRowIsShared) {
  Rows t({dtString});
  AppendStrings(t.Engine, {"abc", "abc", "xyz", "abc"});
  EXPECT_EQ(t.StringData(0, 0), t.StringData(1, 0));
  EXPECT_NE(t.StringData(2, 0), t.StringData(1, 0));
  EXPECT_NE(t.StringData(3, 0), t.StringData(1, 0));  // equal two rows apart: separate
  EXPECT_EQ(std::string(t.StringData(3, 0), 3), "abc");
  EXPECT_EQ(t.Engine.RowLayout()->GetStringRef(t.Engine.GetRow(0), 0).RefCount(), 3);

  // The counted overload shares the caller's instance, or the previous row's when equal.
  Rows r({dtString});
  const TQZStringRef a("abc"), b("abc");
  r.Engine.BeginRow();
  r.Engine.WriteString(0, a);
  r.Engine.WriteRow();
  r.Engine.BeginRow();
  r.Engine.WriteString(0, b);
  r.Engine.WriteRow();
  EXPECT_EQ(r.StringData(0, 0), a.Data());
  EXPECT_EQ(r.StringData(1, 0), a.Data());
  EXPECT_EQ(a.RefCount(), 3);
  EXPECT_EQ(b.RefCount(), 1);
}

TEST(CachedRowsStrings, WithoutCacheThePreviousRowIsSharedExactlyWhenItsTextIsEqual) {
  // nullopt: the row leaves the cell null.
  const std::vector<std::optional<std::string>> texts = {"",
                                                         "",
                                                         "id001",
                                                         "id001",
                                                         "id002",
                                                         "id0000000001",
                                                         "id0000000001",
                                                         "id0000000002",
                                                         std::nullopt,
                                                         "id0000000002",
                                                         "abcdefghijklmnopqrst",
                                                         "abcdefghijklmnopqrst",
                                                         "abcdefghijklmnopqrsT",
                                                         "a",
                                                         "a",
                                                         "b",
                                                         "ab",
                                                         "abc",
                                                         "abc",
                                                         std::nullopt,
                                                         std::nullopt,
                                                         "x"};
  Rows t({dtString});
  for (const auto& text : texts) {
    t.Engine.BeginRow();
    if (text) t.Engine.WriteString(0, std::string_view(*text));
    t.Engine.WriteRow();
  }
  const TQZTupleMetaData& m = *t.Engine.RowLayout();
  for (size_t i = 0; i < texts.size(); ++i) {
    const uint8_t* r = t.Engine.GetRow(static_cast<int64_t>(i));
    ASSERT_EQ(m.IsNull(r, 0), !texts[i]) << i;
    if (!texts[i]) continue;
    EXPECT_EQ(m.GetStringView(r, 0), *texts[i]) << i;
    if (texts[i]->empty()) continue;
    // A run of equal rows holds one instance (counted once more by GetStringRef).
    size_t first = i, last = i;
    while (first > 0 && texts[first - 1] == texts[i]) --first;
    while (last + 1 < texts.size() && texts[last + 1] == texts[i]) ++last;
    EXPECT_EQ(m.GetStringRef(r, 0).RefCount(), static_cast<int32_t>(last - first + 2)) << i;
    if (i > first) {
      EXPECT_EQ(t.StringData(static_cast<int64_t>(i), 0),
                t.StringData(static_cast<int64_t>(i - 1), 0))
          << i;
    }
  }
}

TEST(CachedRowsStrings, WithCacheEveryTextIsInternedWhereverItLies) {
  Rows t({dtString}, true);
  // Counted strings always start on a 16-byte boundary.
  const std::string first = "category-one";
  const std::string second = "category-two";
  const TQZStringRef firstRef(first), againRef(first);
  t.Engine.BeginRow();
  t.Engine.WriteString(0, firstRef);
  t.Engine.WriteRow();
  t.Engine.BeginRow();
  t.Engine.WriteString(0, TQZStringRef(second));
  t.Engine.WriteRow();
  t.Engine.BeginRow();
  t.Engine.WriteString(0, againRef);  // equal two rows apart: the cached instance
  t.Engine.WriteRow();
  EXPECT_EQ(t.StringData(0, 0), firstRef.Data());
  EXPECT_EQ(t.StringData(2, 0), firstRef.Data());
  EXPECT_EQ(againRef.RefCount(), 1);

  // Text of a caller's buffer, aligned or not, is interned as a copy the cache makes.
  const Unaligned odd("category-one");
  const Unaligned other("category-three");
  for (const std::string_view text : {odd.View, other.View, other.View}) {
    t.Engine.BeginRow();
    t.Engine.WriteString(0, text);
    t.Engine.WriteRow();
  }
  EXPECT_EQ(t.StringData(3, 0), firstRef.Data());
  EXPECT_EQ(t.StringData(5, 0), t.StringData(4, 0));
  EXPECT_EQ(std::string_view(t.StringData(4, 0), 14), "category-three");
  EXPECT_EQ(t.Engine.StringCache()->Count(), 3);

  // Interned strings stay shared by the rows once the cache is gone.
  t.Engine.Finish();
  EXPECT_EQ(t.StringData(2, 0), firstRef.Data());
  EXPECT_EQ(firstRef.RefCount(), 4);
}

// The engine's own writes of Integer, Float and interned String cells against the plain way:
// the row layout's typed setters for the values and null bits, interning by text for the
// strings; counts exact once the cache is gone, in exact and lossy caches.
TEST(CachedRowsStrings, ASharedCacheInternsAcrossEnginesUntilTheyLetGo) {
  TQZStringCache shared(64);
  // The first engine would make no cache of its own, the second a cache of its own: both
  // take the shared one.
  Rows a({dtString, dtVariant}), b({dtInteger, dtString}, true);
  a.Engine.SetSharedStringCache(&shared);
  b.Engine.SetSharedStringCache(&shared);
  a.Engine.BeginRow();
  b.Engine.BeginRow();
  EXPECT_EQ(a.Engine.StringCache(), &shared);
  EXPECT_EQ(b.Engine.StringCache(), &shared);
  a.Engine.WriteString(0, "text");
  a.Engine.WriteVariant(1, Variant(std::string("text")));
  b.Engine.WriteString(1, "first");
  b.Engine.WriteString(1, "text");  // the first string is released, the cache keeps its own
  a.Engine.WriteRow();
  b.Engine.WriteRow();
  EXPECT_EQ(a.StringData(0, 0), b.StringData(0, 1));
  EXPECT_EQ(shared.Count(), 2);
  // Finish and Clear let go of the shared cache and leave it alone.
  a.Engine.Finish();
  EXPECT_EQ(a.Engine.StringCache(), nullptr);
  b.Engine.Clear();
  EXPECT_EQ(b.Engine.StringCache(), nullptr);
  EXPECT_EQ(shared.Intern(std::string_view("text")).Data(), a.StringData(0, 0));
  // Without the shared cache the engine's own settings apply again.
  b.Engine.SetSharedStringCache(nullptr);
  b.Engine.BeginRow();
  ASSERT_NE(b.Engine.StringCache(), nullptr);
  EXPECT_NE(b.Engine.StringCache(), &shared);
}

TEST(CachedRowsSetUp, ASharedHeapHoldsTheRowsOfSeveralEnginesAndOutlivesTheirClear) {
  TQZLinearHeap heap;
  Rows a({dtString, dtInteger}), b({dtInteger});
  a.Engine.SetSharedHeap(&heap);
  b.Engine.SetSharedHeap(&heap);
  for (int64_t i = 0; i < 3; ++i) {
    a.Engine.BeginRow();
    a.Engine.WriteString(0, "row " + std::to_string(i));
    a.Engine.WriteRow();
    b.Engine.BeginRow();
    b.Engine.WriteInteger(0, i);
    b.Engine.WriteRow();
  }
  EXPECT_EQ(a.Engine.Heap(), &heap);
  EXPECT_EQ(b.Engine.Heap(), &heap);
  EXPECT_EQ(heap.BlockCount(), 1);  // one block for both engines' rows
  // Clearing one engine leaves the heap and the other engine's rows alone.
  a.Engine.Clear();
  EXPECT_EQ(a.Engine.Heap(), nullptr);
  EXPECT_EQ(heap.BlockCount(), 1);
  int64_t v = -1;
  EXPECT_TRUE(b.Engine.RowLayout()->TryGetAsInteger(b.Engine.GetRow(2), 0, v));
  EXPECT_EQ(v, 2);
  // The owner's release: a scope over the remaining clears, then every block at once.
  heap.BeginScope();
  b.Engine.Clear();
  heap.ReleaseAll();
  EXPECT_EQ(heap.BlockCount(), 0);
  // Without the shared heap the next set-up makes an own one.
  a.Engine.SetSharedHeap(nullptr);
  a.Engine.BeginRow();
  ASSERT_NE(a.Engine.Heap(), nullptr);
  EXPECT_NE(a.Engine.Heap(), &heap);
}

TEST(CachedRowsWrite, OwnTypeWritesEqualTheLayoutAndInterningByText) {
  const std::vector<TQZDataType> types = {dtString,  dtInteger, dtString, dtFloat,
                                          dtInteger, dtFloat,   dtString};
  for (int64_t cacheMax : {int64_t{1} << 21, int64_t{64}}) {
    // Two instances of every text: the second set is never the first one interned.
    std::vector<TQZStringRef> dictionary[2];
    for (int k = 0; k < 50; ++k)
      for (auto& d : dictionary) d.emplace_back("v" + std::to_string(k));
    Rows byInstance(types, true, cacheMax), byText(types, true, cacheMax);
    TQZLinearHeap heap;
    std::vector<uint8_t*> expected;
    const TQZTupleMetaData* layout = nullptr;
    for (int i = 0; i < 3000; ++i) {
      const size_t k0 = static_cast<size_t>(i * 7919 % 50), k2 = static_cast<size_t>(i % 37);
      const TQZStringRef& s0 = dictionary[i % 3 == 0][k0];
      const TQZStringRef& s2 = dictionary[1][k2];
      const TQZStringRef& first = dictionary[0][(k0 + 1) % 50];
      for (Rows* t : {&byInstance, &byText}) {
        const bool text = t == &byText;
        TQZCachedRows& e = t->Engine;
        e.BeginRow();
        if (i % 11 != 0) {
          // A cell written twice keeps the second value only.
          if (text) {
            e.WriteString(0, first.View());
            e.WriteString(0, s0.View());
          } else {
            e.WriteString(0, first);
            e.WriteString(0, s0);
          }
        }
        if (i % 13 != 0) e.WriteInteger(1, int64_t{i} * 1000003 - 77);
        if (text)
          e.WriteString(2, s2.View());
        else
          e.WriteString(2, s2);
        e.WriteFloat(3, i * 0.25 - 3);
        e.WriteFloat(4, i + 0.5);  // converted
        e.WriteInteger(5, -i);     // converted
        e.WriteInteger(6, i % 5);  // converted to text
        e.WriteRow();
      }
      layout = byInstance.Engine.RowLayout();
      uint8_t* row = nullptr;
      layout->AllocTuple(row, &heap);
      if (i % 13 != 0) layout->SetAsInteger(row, 1, int64_t{i} * 1000003 - 77);
      layout->SetAsFloat(row, 3, i * 0.25 - 3);
      layout->SetAsFloat(row, 4, i + 0.5);
      layout->SetAsInteger(row, 5, -i);
      layout->SetAsInteger(row, 6, i % 5);
      expected.push_back(row);
    }
    for (size_t i = 0; i < expected.size(); ++i) {
      const uint8_t* a = byInstance.Engine.GetRow(static_cast<int64_t>(i));
      const uint8_t* b = byText.Engine.GetRow(static_cast<int64_t>(i));
      // The plain values as one block, the null bits of the plain columns.
      const auto plain = static_cast<size_t>(layout->NullsOffset() - layout->PlainOffset());
      for (const uint8_t* r : {a, b}) {
        ASSERT_EQ(
            std::memcmp(r + layout->PlainOffset(), expected[i] + layout->PlainOffset(), plain), 0)
            << cacheMax << " row " << i;
        for (int32_t c : {1, 3, 4, 5, 6})
          ASSERT_EQ(layout->IsNull(r, c), layout->IsNull(expected[i], c)) << i << " " << c;
      }
      for (int32_t c : {0, 2, 6}) {
        ASSERT_EQ(layout->IsNull(a, c), layout->IsNull(b, c)) << i;
        ASSERT_EQ(layout->GetStringView(a, c), layout->GetStringView(b, c)) << i << " " << c;
      }
      ASSERT_EQ(layout->GetStringView(expected[i], 6), layout->GetStringView(a, 6));
    }
    if (cacheMax > 1000) {
      // Exact: equal texts share one instance in both tables, the first instance given.
      std::map<std::string_view, const char*> sharedA, sharedB;
      for (int64_t i = 0; i < byInstance.Engine.StoredRowCount(); ++i)
        for (int32_t c : {0, 2}) {
          if (layout->IsNull(byInstance.Engine.GetRow(i), c)) continue;
          const char* a = byInstance.StringData(i, c);
          const char* b = byText.StringData(i, c);
          const std::string_view v = layout->GetStringView(byInstance.Engine.GetRow(i), c);
          EXPECT_EQ(sharedA.try_emplace(v, a).first->second, a) << i;
          EXPECT_EQ(sharedB.try_emplace(v, b).first->second, b) << i;
        }
    }
    // Once the cache is gone, an instance is counted by itself and by its cells only.
    byInstance.Engine.Finish();
    std::map<const char*, int32_t> cells;
    for (int64_t i = 0; i < byInstance.Engine.StoredRowCount(); ++i)
      for (int32_t c : {0, 2})
        if (!layout->IsNull(byInstance.Engine.GetRow(i), c)) ++cells[byInstance.StringData(i, c)];
    for (const auto& d : dictionary)
      for (const TQZStringRef& s : d) EXPECT_EQ(s.RefCount(), 1 + cells[s.Data()]) << cacheMax;
    for (uint8_t*& row : expected) layout->FreeTuple(row, &heap);
  }
}

TEST(CachedRowsWrite, AColumnOutOfRangeIsRefusedBeforeItsTypeIsLookedAt) {
  Rows t({dtString, dtInteger}, true);
  const TQZStringRef s("abc");
  t.Engine.BeginRow();
  const std::string message = "Index value 2 of \"Values\" parameter is out of [0; 1] range";
  EXPECT_EQ(ErrorOf([&] { t.Engine.WriteString(2, s); }), message);
  EXPECT_EQ(ErrorOf([&] { t.Engine.WriteString(2, std::string_view("abc")); }), message);
  EXPECT_EQ(ErrorOf([&] { t.Engine.WriteVariant(2, Variant("abc")); }), message);
  EXPECT_EQ(ErrorOf([&] { t.Engine.WriteInteger(2, 1); }), message);
  EXPECT_EQ(ErrorOf([&] { t.Engine.WriteFloat(-1, 1); }),
            "Index value -1 of \"Values\" parameter is out of [0; 1] range");
  EXPECT_EQ(s.RefCount(), 1);
}

TEST(CachedRowsVariants, StringVariantsShareThePreviousRowOrTheCache) {
  Rows t({dtVariant});
  const TQZTupleMetaData* m = nullptr;
  auto payload = [&](int64_t row) {
    TQZTupleVariantSlot s;
    std::memcpy(&s, t.Engine.GetRow(row) + m->Offset(0), sizeof s);
    return s.Payload;
  };
  const Variant values[] = {Variant("v"), Variant("v"), Variant(int64_t{1}), Variant("v"),
                            Variant("v")};
  for (const Variant& v : values) {
    t.Engine.BeginRow();
    m = t.Engine.RowLayout();
    t.Engine.WriteVariant(0, v);
    t.Engine.WriteRow();
  }
  EXPECT_EQ(payload(0), payload(1));
  EXPECT_NE(payload(3), payload(1));
  EXPECT_EQ(payload(3), payload(4));
  EXPECT_EQ(m->GetAsVariant(t.Engine.GetRow(4), 0), Variant("v"));
  EXPECT_EQ(m->GetAsVariant(t.Engine.GetRow(2), 0), Variant(int64_t{1}));

  // Arrays and by-reference Variants are refused by the previous-row comparison.
  Variant target("v");
  t.Engine.BeginRow();
  EXPECT_EQ(ErrorOf([&] { t.Engine.WriteVariant(0, Variant::ByRef(&target)); }),
            "Unsupported Variant byRef type");
  EXPECT_EQ(
      ErrorOf([&] { t.Engine.WriteVariant(0, Variant::Array(varInteger, {Variant(int32_t{1})})); }),
      "Unsupported arrays in Variant variables");
  t.Engine.CancelRow();

  Rows c({dtVariant}, true);
  for (const char* s : {"one", "two", "one"}) {
    c.Engine.BeginRow();
    c.Engine.WriteVariant(0, Variant(std::string(s) + std::string(20, '.')));
    c.Engine.WriteRow();
  }
  m = c.Engine.RowLayout();
  TQZTupleVariantSlot s0, s2;
  std::memcpy(&s0, c.Engine.GetRow(0) + m->Offset(0), sizeof s0);
  std::memcpy(&s2, c.Engine.GetRow(2) + m->Offset(0), sizeof s2);
  EXPECT_EQ(s0.VType, varString);
  EXPECT_EQ(s0.Payload, s2.Payload);
  EXPECT_EQ(m->GetAsVariant(c.Engine.GetRow(2), 0), Variant("one" + std::string(20, '.')));
}

TEST(CachedRowsRead, GetRowRangeAndTheBegunRow) {
  Rows t({dtInteger});
  for (int i = 0; i < 3; ++i) {
    t.Engine.BeginRow();
    t.Engine.WriteRow();
  }
  EXPECT_EQ(ErrorOf([&] { t.Engine.GetRow(3); }), "Row number 3 is out of [0; 2] range");
  EXPECT_EQ(ErrorOf([&] { t.Engine.GetRow(-1); }), "Row number -1 is out of [0; 2] range");
  t.Engine.BeginRow();
  EXPECT_EQ(t.Engine.GetRow(3), t.Engine.EditRow());
  EXPECT_EQ(ErrorOf([&] { t.Engine.GetRow(4); }), "Row number 4 is out of [0; 2] range");

  // The begun row counts only while it is shown.
  EXPECT_EQ(t.Engine.PendingRows(), 0);
  EXPECT_EQ(t.Engine.RowCount(), 3);
  t.Engine.SetShowAppendedRow(true);
  EXPECT_EQ(t.Engine.PendingRows(), 1);
  EXPECT_EQ(t.Engine.RowCount(), 4);
  t.Engine.WriteRow();
  EXPECT_EQ(t.Engine.PendingRows(), 0);
  EXPECT_EQ(t.Engine.RowCount(), 4);
}

// Rows of every type with nulls: value = row for non-null cells, null every third row.
void FillMixed(TQZCachedRows& e, int rows) {
  for (int i = 0; i < rows; ++i) {
    e.BeginRow();
    if (i % 3 != 1) {
      e.WriteBoolean(0, i % 2 == 0);
      e.WriteDateTime(1, 40000 + i);
      e.WriteFloat(2, i + 0.25);
      e.WriteInteger(3, i * 10);
      e.WriteString(4, std::to_string(i * 2));
      e.WriteVariant(5, i % 2 ? Variant(std::to_string(i)) : Variant(int64_t{i}));
    }
    e.WriteRow();
  }
}

const std::vector<TQZDataType> kMixed{dtBoolean, dtDateTime, dtFloat,
                                      dtInteger, dtString,   dtVariant};

TEST(CachedRowsReaders, TypedReadsNullsAndConversions) {
  Rows t(kMixed);
  FillMixed(t.Engine, 7);
  t.Engine.Finish();
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw);
    std::vector<Ref<IQZValuesReader>> r;
    for (int32_t c = 0; c < 6; ++c) r.push_back(t.Engine.CreateColumnReader(c, raw));
    EXPECT_EQ(r[2]->get_DataType(), dtFloat);
    double d = 0;
    int64_t n = -1;
    bool b = true;
    std::string s = "old";
    // Row 1 is null everywhere: false and the null values.
    EXPECT_FALSE(r[0]->GetValueAsBoolean(1, b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(r[1]->GetValueAsDateTime(1, d));
    EXPECT_EQ(std::bit_cast<uint64_t>(d), 0xFFF8000000000000u);  // the null real
    EXPECT_FALSE(r[2]->GetValueAsFloat(1, d));
    EXPECT_EQ(std::bit_cast<uint64_t>(d), 0xFFF8000000000000u);
    for (int32_t c : {3, 4, 5}) {
      d = 0;
      EXPECT_FALSE(r[c]->GetValueAsFloat(1, d));
      EXPECT_EQ(std::bit_cast<uint64_t>(d), 0xFFF8000000000000u) << c;
      d = 0;
      EXPECT_FALSE(r[c]->GetValueAsDateTime(1, d));
      EXPECT_EQ(std::bit_cast<uint64_t>(d), 0xFFF8000000000000u) << c;
    }
    EXPECT_FALSE(r[3]->GetValueAsInteger(1, n));
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(r[4]->GetValueAsString(1, s));
    EXPECT_EQ(s, "");
    EXPECT_TRUE(r[5]->IsNull(1));
    EXPECT_TRUE(r[5]->AsVariant(1).IsNull());
    // Own types and conversions.
    EXPECT_TRUE(r[0]->GetValueAsBoolean(2, b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(r[1]->GetValueAsDateTime(2, d));
    EXPECT_EQ(d, 40002);
    EXPECT_TRUE(r[2]->GetValueAsFloat(5, d));
    EXPECT_EQ(d, 5.25);
    EXPECT_TRUE(r[3]->GetValueAsFloat(5, d));
    EXPECT_EQ(d, 50);
    EXPECT_TRUE(r[4]->GetValueAsInteger(3, n));
    EXPECT_EQ(n, 6);
    EXPECT_TRUE(r[3]->GetValueAsString(3, s));
    EXPECT_EQ(s, "30");
    EXPECT_TRUE(r[5]->GetValueAsInteger(3, n));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(r[5]->AsVariant(6), Variant(int64_t{6}));
    EXPECT_FALSE(r[4]->IsNull(0));
    EXPECT_EQ(ErrorOf([&] { r[2]->GetValueAsFloat(7, d); }), "Row number 7 is out of [0; 6] range");
    EXPECT_EQ(ErrorOf([&] { r[0]->get_Count(); }),
              raw ? "Abstract method calling TQZVariantCachedRawColumnReader.GetCount"
                  : "Abstract method calling TQZVariantCachedColumnReader.GetCount");
  }
  EXPECT_EQ(ErrorOf([&] { t.Engine.CreateColumnReader(6); }),
            "Index value 6 of \"Column\" parameter is out of [0; 5] range");
}

// A row array's new entries are nil however it is made: a first array (small from the heap,
// large mapped afresh, also in memory an earlier array of the size left dirty), one grown or
// cut in place, and a copy made because a reader shares the old one (which stays as it was).
TEST(CachedRowsArray, NewEntriesAreNilAndKeptOnesStay) {
  struct Case {
    int64_t From;  // 0: no array yet
    int64_t To;
    bool Shared;
  };
  constexpr int64_t kLarge = int64_t{1} << 20;  // 8 MiB of entries
  const Case cases[] = {{0, 4, false},
                        {0, kLarge, false},
                        {4, 16, false},
                        {16, 4, false},
                        {4, 16, true},
                        {16, 4, true},
                        {kLarge, kLarge + 9, false},
                        {kLarge, kLarge + 9, true},
                        {1000, 2 * kLarge, true}};
  auto mark = [](int64_t i) { return reinterpret_cast<uint8_t*>((i + 1) * 16); };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.From << " -> " << c.To << (c.Shared ? " shared" : ""));
    // An array of the new length filled and dropped first: its memory may serve the next one.
    {
      Ref<TQZRowArray> dirty;
      TQZRowArray::SetLength(dirty, c.To);
      std::fill_n(dirty->Items(), c.To, mark(7));
    }
    Ref<TQZRowArray> a;
    TQZRowArray::SetLength(a, c.From);
    for (int64_t i = 0; i < c.From; ++i) a->Items()[i] = mark(i);
    Ref<TQZRowArray> reader;
    if (c.Shared) reader = a;
    TQZRowArray::SetLength(a, c.To);
    ASSERT_EQ(a->Length(), c.To);
    const int64_t kept = std::min(c.From, c.To);
    int64_t wrong = 0;
    for (int64_t i = 0; i < c.To; ++i)
      if (a->Items()[i] != (i < kept ? mark(i) : nullptr)) ++wrong;
    EXPECT_EQ(wrong, 0);
    if (c.Shared) {
      EXPECT_NE(reader.get(), a.get());
      ASSERT_EQ(reader->Length(), c.From);
      for (int64_t i = 0; i < c.From; ++i) wrong += reader->Items()[i] != mark(i);
      EXPECT_EQ(wrong, 0);
    }
  }
}

// Room made for many rows at once has its new slots' pages faulted in on the pool: every slot
// past the rows stays nil, the rows before keep theirs, and rows appended after go in as ever,
// also while every busy slot of the pool is taken (the faulting does not wait for a slot).
TEST(CachedRowsArray, RoomForManyRowsKeepsTheRowsAndLeavesNewSlotsNil) {
  struct Case {
    int64_t Rows;      // appended first, one by one
    int64_t Capacity;  // then made room for
    bool PoolBusy;
  };
  constexpr int64_t kMany = int64_t{3} << 20;  // 24 MiB of slots
  const Case cases[] = {{0, kMany, false},       {0, 1000, false},        {3000, kMany, false},
                        {3000, kMany + 7, true}, {600000, 700000, false}, {0, 2 * kMany, true}};
  TQZThreadPool* pool = TQZThreadPool::GetGlobal();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Rows << " rows, room for " << c.Capacity
                                      << (c.PoolBusy ? ", pool busy" : ""));
    Rows t({dtInteger});
    auto append = [&](int64_t from, int64_t to) {
      for (int64_t i = from; i < to; ++i) {
        t.Engine.BeginRow();
        t.Engine.WriteInteger(0, i * 3);
        t.Engine.WriteRow();
      }
    };
    append(0, c.Rows);
    // Tasks that hold every busy slot until the room is made.
    std::atomic<bool> release{false};
    std::atomic<int64_t> holding{0};
    std::vector<Ref<IQZWorkItem>> holders;
    if (c.PoolBusy) {
      for (int64_t k = 0; k < pool->Threads(); ++k)
        holders.push_back(pool->QueueExecutable([&] {
          holding.fetch_add(1);
          while (!release.load()) std::this_thread::yield();
        }));
      while (holding.load() < pool->Threads()) std::this_thread::yield();
    }
    t.Engine.PrepareRowsCapacity(c.Capacity);
    release.store(true);
    for (const Ref<IQZWorkItem>& h : holders) h->WaitFor(kWaitInfinite);
    ASSERT_GE(t.Engine.RowCapacity(), c.Capacity);
    uint8_t* const* items = t.Engine.Rows()->Items();
    int64_t wrong = 0;
    for (int64_t i = c.Rows; i < t.Engine.RowCapacity(); ++i) wrong += items[i] != nullptr;
    EXPECT_EQ(wrong, 0);
    append(c.Rows, c.Rows + 5);
    for (int64_t i = 0; i < c.Rows + 5; ++i) {
      int64_t v = -1;
      wrong += !t.Engine.RowLayout()->TryGetAsInteger(t.Engine.GetRow(i), 0, v) || v != i * 3;
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(CachedRowsReaders, PlainReaderKeepsItsArrayRawReaderFollowsTheTable) {
  Rows t({dtInteger});
  for (int i = 0; i < 4; ++i) {
    t.Engine.BeginRow();
    t.Engine.WriteInteger(0, i);
    t.Engine.WriteRow();
  }
  Ref<IQZValuesReader> plain = t.Engine.CreateColumnReader(0);
  Ref<IQZValuesReader> raw = t.Engine.CreateColumnReader(0, true);
  const TQZRowArray* before = t.Engine.Rows().get();
  EXPECT_EQ(before->RefCount(), 2);
  for (int i = 4; i < 40; ++i) {
    t.Engine.BeginRow();
    t.Engine.WriteInteger(0, i);
    t.Engine.WriteRow();
  }
  EXPECT_NE(t.Engine.Rows().get(), before);  // growth made a new array; the reader kept its own
  int64_t v = -1;
  EXPECT_TRUE(plain->GetValueAsInteger(3, v));
  EXPECT_EQ(v, 3);
  EXPECT_EQ(ErrorOf([&] { plain->GetValueAsInteger(4, v); }),
            "Row number 4 is out of [0; 3] range");
  EXPECT_TRUE(raw->GetValueAsInteger(39, v));
  EXPECT_EQ(v, 39);
  EXPECT_EQ(ErrorOf([&] { raw->GetValueAsInteger(40, v); }),
            "Row number 40 is out of [0; 39] range");

  // The raw reader sees the begun row only while it is shown.
  t.Engine.BeginRow();
  t.Engine.WriteInteger(0, 40);
  EXPECT_EQ(ErrorOf([&] { raw->GetValueAsInteger(40, v); }),
            "Row number 40 is out of [0; 39] range");
  t.Engine.SetShowAppendedRow(true);
  EXPECT_TRUE(raw->GetValueAsInteger(40, v));
  EXPECT_EQ(v, 40);
  // Past the shown row the range named is still that of the posted rows, as the table names it.
  EXPECT_EQ(ErrorOf([&] { raw->GetValueAsInteger(41, v); }),
            "Row number 41 is out of [0; 39] range");
}

TEST(CachedRowsReaders, ReadersOfClearedOrRewrittenDataRefuse) {
  Rows t({dtString, dtFloat});
  for (int i = 0; i < 10; ++i) {
    t.Engine.BeginRow();
    t.Engine.WriteString(0, "value " + std::to_string(i));
    t.Engine.WriteFloat(1, i);
    t.Engine.WriteRow();
  }
  t.Engine.Finish();
  Ref<IQZValuesReader> plain = t.Engine.CreateColumnReader(0);
  Ref<IQZValuesReader> raw = t.Engine.CreateColumnReader(1, true);
  std::string s;
  ASSERT_TRUE(plain->GetValueAsString(9, s));
  EXPECT_EQ(s, "value 9");

  const std::string closed = "Data set is not in the opened state";
  t.Engine.Clear();
  double d = 0;
  double buffer[4];
  EXPECT_EQ(ErrorOf([&] { plain->GetValueAsString(9, s); }), closed);
  EXPECT_EQ(ErrorOf([&] { plain->IsNull(0); }), closed);
  EXPECT_EQ(ErrorOf([&] { raw->GetValueAsFloat(0, d); }), closed);
  EXPECT_EQ(ErrorOf([&] { ReadFloatBatch(*raw, 0, buffer); }), closed);

  // Written again: the old readers stay refused, new ones read the new rows.
  t.Engine.BeginRow();
  t.Engine.WriteString(0, "new");
  t.Engine.WriteRow();
  t.Engine.Finish();
  EXPECT_EQ(ErrorOf([&] { plain->GetValueAsString(0, s); }), closed);
  EXPECT_EQ(ErrorOf([&] { raw->AsVariant(0); }), closed);
  ASSERT_TRUE(t.Engine.CreateColumnReader(0)->GetValueAsString(0, s));
  EXPECT_EQ(s, "new");

  // A reader outliving the engine itself.
  Ref<IQZValuesReader> orphan;
  {
    Rows gone({dtInteger});
    gone.Engine.BeginRow();
    gone.Engine.WriteRow();
    orphan = gone.Engine.CreateColumnReader(0, true);
  }
  EXPECT_EQ(ErrorOf([&] { orphan->IsNull(0); }), closed);
  EXPECT_EQ(ErrorOf([&] { TQZCachedRows().CreateColumnReader(0); }),
            "Index value 0 of \"Column\" parameter is out of [0; -1] range");

  // Readers made before the set-up set nothing up and read no row; the set-up takes them
  // into its generation and the Clear ends it for them too.
  Rows early({dtInteger, dtString});
  Ref<IQZValuesReader> before = early.Engine.CreateColumnReader(1);
  Ref<IQZValuesReader> beforeRaw = early.Engine.CreateColumnReader(1, true);
  Ref<IQZValuesReader> beforeBatch = early.Engine.CreateColumnReader(0, true);
  EXPECT_FALSE(early.Engine.IsSetUp());
  EXPECT_EQ(before->get_DataType(), dtString);
  EXPECT_EQ(ErrorOf([&] { beforeRaw->IsNull(0); }), "Row number 0 is out of [0; -1] range");
  early.Engine.BeginRow();
  early.Engine.WriteString(1, "late");
  early.Engine.WriteRow();
  EXPECT_EQ(ErrorOf([&] { before->IsNull(0); }), "Row number 0 is out of [0; -1] range");
  int64_t ids[1];
  EXPECT_EQ(ReadIntegerBatch(*beforeBatch, 0, ids), 1);  // binds through the batch path
  ASSERT_TRUE(beforeRaw->GetValueAsString(0, s));
  EXPECT_EQ(s, "late");
  early.Engine.Clear();
  EXPECT_EQ(ErrorOf([&] { before->IsNull(0); }), closed);
  EXPECT_EQ(ErrorOf([&] { beforeRaw->IsNull(0); }), closed);
}

// Hides the batch interface of a reader, so the helpers take the cell-by-cell path.
class TSingleReads : public TQZImplements<TQZInterfacedObject, IQZValuesReader> {
  QZ_CLASS(TSingleReads, TQZInterfacedObject)

 public:
  explicit TSingleReads(Ref<IQZValuesReader> r) : fR(std::move(r)) {}
  int64_t get_Count() override { return fR->get_Count(); }
  TQZDataType get_DataType() override { return fR->get_DataType(); }
  bool GetValueAsBoolean(int64_t i, bool& v) override { return fR->GetValueAsBoolean(i, v); }
  bool GetValueAsDateTime(int64_t i, double& v) override { return fR->GetValueAsDateTime(i, v); }
  bool GetValueAsFloat(int64_t i, double& v) override { return fR->GetValueAsFloat(i, v); }
  bool GetValueAsInteger(int64_t i, int64_t& v) override { return fR->GetValueAsInteger(i, v); }
  bool GetValueAsString(int64_t i, std::string& v) override { return fR->GetValueAsString(i, v); }
  Variant AsVariant(int64_t i) override { return fR->AsVariant(i); }
  bool IsNull(int64_t i) override { return fR->IsNull(i); }

 private:
  Ref<IQZValuesReader> fR;
};

TEST(CachedRowsBatch, BatchReadsEqualSingleReads) {
  Rows t(kMixed);
  FillMixed(t.Engine, 50);
  t.Engine.Finish();
  for (bool raw : {false, true}) {
    for (int32_t c : {2, 3, 4, 5}) {  // numeric and text columns of every kind
      SCOPED_TRACE(::testing::Message() << "raw " << raw << " column " << c);
      Ref<IQZValuesReader> batch = t.Engine.CreateColumnReader(c, raw);
      ASSERT_TRUE(batch.As<IQZValuesBatchReader>());
      Ref<IQZValuesReader> single = Make<TSingleReads>(batch);
      for (int64_t start : {0, 7}) {
        const size_t n = 43;
        std::vector<double> f1(n), f2(n);
        std::vector<int64_t> i1(n), i2(n);
        std::vector<std::string_view> s1(n), s2(n);
        std::vector<uint8_t> n1(n), n2(n);
        TQZStringBatchStore store1, store2;
        int64_t nulls = ReadFloatBatch(*batch, start, f1, n1);
        EXPECT_EQ(nulls, ReadFloatBatch(*single, start, f2, n2));
        EXPECT_EQ(n1, n2);
        for (size_t k = 0; k < n; ++k) {
          EXPECT_TRUE(f1[k] == f2[k] || (std::isnan(f1[k]) && std::isnan(f2[k]))) << k;
          // A null reads as the null real, in the column's own type and converted alike.
          if (n1[k]) {
            EXPECT_EQ(std::bit_cast<uint64_t>(f1[k]), 0xFFF8000000000000u) << k;
            EXPECT_EQ(std::bit_cast<uint64_t>(f2[k]), 0xFFF8000000000000u) << k;
          }
        }
        if (c != 2) {  // "0.25"-like floats do not read as integers
          EXPECT_EQ(ReadIntegerBatch(*batch, start, i1, n1), nulls);
          EXPECT_EQ(ReadIntegerBatch(*single, start, i2, n2), nulls);
          EXPECT_EQ(i1, i2);
          EXPECT_EQ(n1, n2);
        }
        EXPECT_EQ(ReadStringBatch(*batch, start, s1, store1, n1), nulls);
        EXPECT_EQ(ReadStringBatch(*single, start, s2, store2), nulls);
        EXPECT_EQ(s1, s2);
        int64_t expected = 0;
        for (int64_t row = start; row < start + static_cast<int64_t>(n); ++row)
          expected += row % 3 == 1;
        EXPECT_EQ(nulls, expected);
      }
    }
  }
  // String views of a String column point into the rows themselves.
  Ref<IQZValuesReader> text = t.Engine.CreateColumnReader(4);
  std::string_view views[1];
  TQZStringBatchStore store;
  ReadStringBatch(*text, 3, views, store);
  EXPECT_EQ(views[0], "6");
  EXPECT_EQ(views[0].data(), t.StringData(3, 4));
  EXPECT_TRUE(store.empty());

  // Ranges and buffers are checked.
  double two[2];
  uint8_t one[1];
  EXPECT_EQ(ErrorOf([&] { ReadFloatBatch(*text, 49, two); }),
            "Row number 50 is out of [0; 49] range");
  EXPECT_EQ(ErrorOf([&] { ReadFloatBatch(*text, -1, two); }),
            "Row number -1 is out of [0; 49] range");
  EXPECT_EQ(ErrorOf([&] { ReadFloatBatch(*text, 0, two, one); }),
            "Nulls must be empty or hold 2 items");
  EXPECT_EQ(ErrorOf([&] { ReadFloatBatch(*Make<TSingleReads>(text), 0, two, one); }),
            "Nulls must be empty or hold 2 items");
  EXPECT_EQ(ReadFloatBatch(*text, 50, std::span<double>()), 0);
}

// Float and Integer blocks of random columns, with nulls and without (the blocks then read no
// null flags: no row of the generation holds one), with NaN, signed zeros, infinities and the
// integer extremes, from every start and of every length around the four rows read at a time:
// each value, null flag and null count as the single reads give them, through the plain and the
// raw reader, also with a begun row shown (null in every column, the bounds not yet knowing it)
// and after rows are truncated and others written in their place.
TEST(CachedRowsBatch, PlainBlocksOfRandomColumnsReadAsTheCells) {
  const std::vector<TQZDataType> types{dtFloat, dtFloat, dtInteger, dtInteger};
  const bool withNulls[] = {true, false, true, false};
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                             -0.0,
                             0.0,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::denorm_min()};
  const int64_t extremes[] = {std::numeric_limits<int64_t>::min(),
                              std::numeric_limits<int64_t>::max(), 0, -1};
  std::mt19937_64 random(97);
  Rows t(types);
  auto write = [&](int rows) {
    for (int i = 0; i < rows; ++i) {
      t.Engine.BeginRow();
      for (int32_t c = 0; c < 4; ++c) {
        if (withNulls[c] && random() % 5 == 0) continue;
        if (types[static_cast<size_t>(c)] == dtFloat) {
          t.Engine.WriteFloat(c, random() % 4 == 0
                                     ? specials[random() % std::size(specials)]
                                     : static_cast<double>(random() % 2001) / 8 - 125);
        } else {
          t.Engine.WriteInteger(c, random() % 4 == 0
                                       ? extremes[random() % std::size(extremes)]
                                       : static_cast<int64_t>(random() % 2001) - 1000);
        }
      }
      t.Engine.WriteRow();
    }
  };
  auto compare = [&](const char* stage) {
    SCOPED_TRACE(stage);
    const int64_t count = t.Engine.RowCount();
    for (const bool raw : {false, true}) {
      for (int32_t c = 0; c < 4; ++c) {
        SCOPED_TRACE(::testing::Message() << "raw " << raw << " column " << c);
        Ref<IQZValuesReader> batch = t.Engine.CreateColumnReader(c, raw);
        Ref<IQZValuesReader> single = Make<TSingleReads>(batch);
        // A plain reader sees the posted rows alone.
        const int64_t rows = raw ? count : t.Engine.StoredRowCount();
        for (int64_t start = 0; start <= rows; start += 1 + start / 3) {
          std::vector<int64_t> lengths{rows - start};  // to the end, and short ones
          for (int64_t n = 0; n <= 9 && n < rows - start; ++n) lengths.push_back(n);
          for (const int64_t length : lengths) {
            const auto m = static_cast<size_t>(length);
            std::vector<double> f1(m), f2(m);
            std::vector<int64_t> i1(m), i2(m);
            std::vector<uint8_t> n1(m, 7), n2(m, 7);
            if (types[static_cast<size_t>(c)] == dtFloat) {
              EXPECT_EQ(ReadFloatBatch(*batch, start, f1, n1),
                        ReadFloatBatch(*single, start, f2, n2));
              EXPECT_EQ(ReadFloatBatch(*batch, start, f1), ReadFloatBatch(*single, start, f2));
              for (size_t k = 0; k < m; ++k)
                EXPECT_EQ(std::bit_cast<uint64_t>(f1[k]), std::bit_cast<uint64_t>(f2[k]))
                    << start << "+" << k;
            } else {
              EXPECT_EQ(ReadIntegerBatch(*batch, start, i1, n1),
                        ReadIntegerBatch(*single, start, i2, n2));
              EXPECT_EQ(i1, i2) << start;
            }
            EXPECT_EQ(n1, n2) << start;
          }
        }
        // A block past the rows (the array's free entries of a plain reader while the table is
        // written, or past its end) raises as the single read of its first missing row does.
        std::vector<double> f(8);
        std::vector<int64_t> i(8);
        auto past = [&](IQZValuesReader& r) {
          return ErrorOf([&] {
            if (types[static_cast<size_t>(c)] == dtFloat) {
              ReadFloatBatch(r, rows - 5, f);
            } else {
              ReadIntegerBatch(r, rows - 5, i);
            }
          });
        };
        EXPECT_NE(past(*batch), testing::kNoError);
        EXPECT_EQ(past(*batch), past(*single));
      }
    }
  };
  write(203);
  compare("written");
  t.Engine.SetShowAppendedRow(true);
  t.Engine.BeginRow();
  compare("a begun row shown");
  t.Engine.WriteRow();
  t.Engine.SetShowAppendedRow(false);
  t.Engine.TruncateRows(101);
  write(30);
  compare("truncated and written again");
}

TEST(CachedRowsRaw, ImagesRoundTripWithSharedValues) {
  Rows t({dtString, dtInteger, dtVariant});
  for (int i = 0; i < 4; ++i) {
    t.Engine.BeginRow();
    t.Engine.WriteString(0, i < 3 ? "same" : "other");
    t.Engine.WriteInteger(1, i);
    t.Engine.WriteVariant(2, Variant("v"));
    t.Engine.WriteRow();
  }
  EXPECT_EQ(ErrorOf([&] {
              std::vector<uint8_t> b;
              t.Engine.ReadRawRow(4, b);
            }),
            "Row number 4 is out of [0; 3] range");

  Rows copy({dtString, dtInteger, dtVariant});
  std::vector<uint8_t> image, canonical;
  std::vector<int64_t> sizes;
  for (int64_t r = 0; r < 4; ++r) {
    sizes.push_back(t.Engine.ReadRawRow(r, image));
    EXPECT_FALSE(t.Engine.RawReadStateTaken());
    EXPECT_EQ(t.Engine.ReadRawRowCanonical(r, canonical), sizes.back());
    copy.Engine.AppendRawRow(std::span<const uint8_t>(image.data(), sizes.back()));
  }
  EXPECT_LT(sizes[1], sizes[0]);  // row 1 refers back to row 0
  EXPECT_EQ(copy.Engine.StoredRowCount(), 4);
  const TQZTupleMetaData& m = *copy.Engine.RowLayout();
  for (int64_t r = 0; r < 4; ++r) {
    EXPECT_TRUE(m.SameTuples(copy.Engine.GetRow(r), t.Engine.GetRow(r))) << r;
  }
  EXPECT_EQ(copy.StringData(1, 0), copy.StringData(0, 0));  // the back-reference shares

  // The caller's state and finder; without a finder every value is written out.
  TQZTupleWriteState state;
  TQZCachedRowsFinder finder{&t.Engine, 1};
  EXPECT_EQ(t.Engine.ReadRawRowWith(1, image, state, finder.Finder()), sizes[1]);
  EXPECT_EQ(t.Engine.ReadRawRowWith(1, image, state, TQZSharedValueFinder{}), sizes[0]);

  // A begun row is posted before a raw append; a refused image adds nothing.
  copy.Engine.BeginRow();
  copy.Engine.WriteInteger(1, 99);
  const int64_t size0 = t.Engine.ReadRawRow(0, image);
  EXPECT_NE(ErrorOf([&] { copy.Engine.AppendRawRow(std::span<const uint8_t>(image.data(), 4)); }),
            testing::kNoError);
  EXPECT_EQ(copy.Engine.StoredRowCount(), 5);
  EXPECT_EQ(copy.Engine.Rows()->Items()[5], nullptr);
  copy.Engine.AppendRawRow(std::span<const uint8_t>(image.data(), size0));
  EXPECT_EQ(copy.Engine.StoredRowCount(), 6);
}

TEST(CachedRowsRaw, ConcurrentRawReadsGiveTheSameImages) {
  Rows t({dtString, dtVariant, dtFloat});
  for (int i = 0; i < 64; ++i) {
    t.Engine.BeginRow();
    t.Engine.WriteString(0, "text " + std::to_string(i / 2));
    t.Engine.WriteVariant(1, Variant(std::to_string(i / 3)));
    t.Engine.WriteFloat(2, i);
    t.Engine.WriteRow();
  }
  t.Engine.Finish();
  std::vector<std::vector<uint8_t>> expected(64);
  for (int64_t r = 0; r < 64; ++r) expected[r].resize(t.Engine.ReadRawRow(r, expected[r]));
  // Readers that find the table's write state lent out work with their own.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int k = 0; k < 4; ++k)
    readers.emplace_back([&] {
      std::vector<uint8_t> image;
      for (int pass = 0; pass < 20; ++pass)
        for (int64_t r = 0; r < 64; ++r) {
          image.resize(t.Engine.ReadRawRow(r, image));
          if (image != expected[r]) ++mismatches;
        }
    });
  for (std::thread& th : readers) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_FALSE(t.Engine.RawReadStateTaken());
}

TEST(CachedRowsRaw, FinderFindsOnlyTheRowBefore) {
  Rows t({dtString, dtVariant, dtInteger});
  const Variant values[][2] = {{Variant("a"), Variant("a")},
                               {Variant("a"), Variant("a")},
                               {Variant::Null(), Variant(int64_t{1})},
                               {Variant("a"), Variant(int64_t{1})}};
  for (const auto& v : values) {
    t.Engine.BeginRow();
    t.Engine.RowLayout()->SetAsVariant(t.Engine.EditRow(), 0, v[0]);
    t.Engine.WriteVariant(1, v[1]);
    t.Engine.WriteRow();
  }
  const TQZTupleMetaData& m = *t.Engine.RowLayout();
  auto find = [&](int64_t row, int32_t column) {
    int64_t found = 7;
    const bool ok =
        t.Engine.FindSharedValue(t.Engine.GetRow(row) + m.Offset(column), column, row, found);
    EXPECT_EQ(ok, found >= 0);
    return found;
  };
  EXPECT_EQ(find(0, 0), -1);
  EXPECT_EQ(find(1, 0), 0);
  EXPECT_EQ(find(1, 1), 0);
  EXPECT_EQ(find(3, 0), -1);  // the row before is null
  EXPECT_EQ(find(3, 1), -1);  // integers are never shared
  EXPECT_EQ(find(1, 2), -1);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Shares a text with the row that last held it, however far back (as the native data files'
// writer does), so images refer across the parts of a bulk read and to rows before it.
struct TLastSeenFinder {
  std::map<std::pair<int32_t, std::string>, int64_t> Last;
  int64_t Row = 0;
  static bool Find(void* context, const void* value, int32_t column, int64_t& row) {
    auto* f = static_cast<TLastSeenFinder*>(context);
    const auto* slot = static_cast<const uint8_t*>(value);
    const char* data;
    if (column == 1) {
      TQZTupleVariantSlot v;
      std::memcpy(&v, slot, sizeof v);
      if (v.VType != varString) return false;
      data = reinterpret_cast<const char*>(v.Payload);
    } else {
      std::memcpy(&data, slot, sizeof data);
    }
    const std::string text(TQZStringRef::ViewOf(data));
    if (text.empty()) return false;
    auto [it, added] = f->Last.try_emplace({column, text}, f->Row);
    row = it->second;
    it->second = f->Row;
    return !added;
  }
  TQZSharedValueFinder Finder() { return {&Find, this}; }
};

struct TBatch {
  std::vector<uint8_t> Images;
  std::vector<int64_t> Ends;
};

const std::vector<TQZDataType> kBulkTypes = {dtString, dtVariant, dtInteger, dtBoolean, dtFloat};

// Rows of every kind: texts repeating near and far, nulls, "" and plain Variant values.
void FillBulkSource(TQZCachedRows& t, int64_t rows) {
  for (int64_t i = 0; i < rows; ++i) {
    t.BeginRow();
    if (i % 13 != 5) t.WriteString(0, i % 17 == 3 ? "" : "s" + std::to_string(i * 7919 % 250));
    if (i % 5 == 0)
      t.WriteVariant(1, Variant(i));
    else if (i % 11 != 1)
      t.WriteVariant(1, Variant("v" + std::to_string(i % 997)));
    t.WriteInteger(2, i);
    if (i % 3) t.WriteBoolean(3, i % 2 == 0);
    t.WriteFloat(4, i * 0.5);
    t.WriteRow();
  }
}

TBatch BulkImages(TQZCachedRows& source, int64_t from, int64_t to, TLastSeenFinder& finder) {
  TBatch b;
  std::vector<uint8_t> image;
  TQZTupleWriteState state;
  for (int64_t r = from; r < to; ++r) {
    finder.Row = r;
    const int64_t n = source.ReadRawRowWith(r, image, state, finder.Finder());
    b.Images.insert(b.Images.end(), image.begin(), image.begin() + n);
    b.Ends.push_back(static_cast<int64_t>(b.Images.size()));
  }
  return b;
}

void AppendOneByOne(TQZCachedRows& t, const TBatch& b) {
  for (size_t i = 0; i < b.Ends.size(); ++i) {
    const int64_t start = i ? b.Ends[i - 1] : 0;
    t.AppendRawRow(
        std::span<const uint8_t>(b.Images.data() + start, static_cast<size_t>(b.Ends[i] - start)));
  }
}

// The source's first `before` rows appended one by one to two new tables, then its next `rows`
// rows and the `rows` after them, each as one batch of images (texts shared as TLastSeenFinder
// shares them): row by row to the first table, by AppendRawRows to the second.
std::pair<std::unique_ptr<Rows>, std::unique_ptr<Rows>> AppendTwoBatchesBothWays(
    Rows& source, const std::vector<TQZDataType>& types, int64_t before, int64_t rows) {
  TLastSeenFinder finder;
  const TBatch head = BulkImages(source.Engine, 0, before, finder);
  const TBatch first = BulkImages(source.Engine, before, before + rows, finder);
  const TBatch second = BulkImages(source.Engine, before + rows, before + 2 * rows, finder);
  auto plain = std::make_unique<Rows>(types);
  auto bulk = std::make_unique<Rows>(types);
  for (TQZCachedRows* t : {&plain->Engine, &bulk->Engine}) AppendOneByOne(*t, head);
  for (const TBatch* b : {&first, &second}) {
    AppendOneByOne(plain->Engine, *b);
    bulk->Engine.AppendRawRows(b->Images, b->Ends);
  }
  return {std::move(plain), std::move(bulk)};
}

TEST(CachedRowsBulk, ManyStringColumnsGiveTheRowsAndSharingOfOneByOne) {
  // More String columns than the pool has threads, each repeating its texts at its own rate
  // (back-references to the row before, to rows of earlier parts and to rows before the batch,
  // chains of them), in two batches one after the other.
  constexpr int32_t kColumns = 21;
  std::vector<TQZDataType> types(kColumns, dtString);
  types[1] = dtVariant;  // the finder's Variant column
  const int64_t before = 500, rows = 4 * TQZCachedRows::BulkRowsPerPart + 5;
  Rows source(types);
  for (int64_t i = 0; i < before + 2 * rows; ++i) {
    source.Engine.BeginRow();
    for (int32_t c = 0; c < kColumns; ++c) {
      if ((i + c) % 23 == 7) continue;  // null
      const int64_t distinct = c % 4 == 0 ? 3 : c % 4 == 1 ? 200 : c % 4 == 2 ? 40000 : i + 1;
      const std::string text = (c % 5 == 4 ? std::string(40, 'x') : std::string("t")) +
                               std::to_string((i * (2 * c + 1) + i / 97) % distinct);
      if (c == 1)
        source.Engine.WriteVariant(1, Variant(text));
      else
        source.Engine.WriteString(c, text);
    }
    source.Engine.WriteRow();
  }
  auto [plain, bulkRows] = AppendTwoBatchesBothWays(source, types, before, rows);
  Rows& bulk = *bulkRows;
  const int64_t total = before + 2 * rows;
  ASSERT_EQ(bulk.Engine.StoredRowCount(), total);
  const TQZTupleMetaData& m = *bulk.Engine.RowLayout();
  for (int64_t r = 0; r < total; ++r) {
    ASSERT_TRUE(m.SameTuples(bulk.Engine.GetRow(r), plain->Engine.GetRow(r))) << r;
    ASSERT_TRUE(m.SameTuples(bulk.Engine.GetRow(r), source.Engine.GetRow(r))) << r;
  }
  // The same instances are shared as the row-by-row read shares them, in every String column.
  int64_t shared = 0;
  for (int32_t c = 0; c < kColumns; ++c) {
    if (c == 1) continue;
    SCOPED_TRACE(c);
    std::map<std::string, int64_t> last;
    for (int64_t r = 0; r < total; ++r) {
      const std::string text(m.GetStringView(plain->Engine.GetRow(r), c));
      if (text.empty()) continue;
      auto [it, added] = last.try_emplace(text, r);
      if (added) continue;
      const int64_t q = std::exchange(it->second, r);
      const bool same = plain->StringData(r, c) == plain->StringData(q, c);
      ASSERT_EQ(bulk.StringData(r, c) == bulk.StringData(q, c), same) << r;
      shared += same;
    }
  }
  EXPECT_GT(shared, 0);
  // The bulk table's texts hold their own references (the sanitizers check the counts).
  plain.reset();
  for (int64_t r = 0; r < total; r += 977) {
    for (int32_t c = 0; c < kColumns; ++c) {
      if (c == 1) continue;
      EXPECT_EQ(m.GetStringView(bulk.Engine.GetRow(r), c),
                m.GetStringView(source.Engine.GetRow(r), c));
    }
  }
}

// The threads a bulk append of many rows is read on.
int64_t BulkThreads() {
  return std::min<int64_t>(std::max<int64_t>(1, std::thread::hardware_concurrency()), 16);
}

TEST(CachedRowsBulk, TextsNamingRowsOfEarlierPartsGiveTheRowsAndSharingOfOneByOne) {
  // Each column a way of naming rows of earlier parts: chains that step one or two parts back
  // through every part to the rows before the read, texts that repeat inside a part after a first
  // row naming an earlier part (its followers), some of each at random, and a few texts a block
  // of rows (new in the block, repeated inside it); in two reads one after the other.
  const int64_t part = TQZCachedRows::BulkRowsPerPart;
  std::mt19937_64 random(65);
  std::vector<int64_t> draws(static_cast<size_t>((20 + 4 * BulkThreads()) * part));
  for (int64_t& d : draws) d = static_cast<int64_t>(random() % 600);
  const std::vector<std::function<std::optional<int64_t>(int64_t)>> kinds = {
      [&](int64_t i) { return i % part; },            // one part back
      [&](int64_t i) { return i % (2 * part + 1); },  // two parts back, drifting
      [&](int64_t i) { return (i / 64) % 50; },       // runs: roots and followers
      [&](int64_t i) -> std::optional<int64_t> {      // random, with nulls
        const int64_t d = draws[static_cast<size_t>(i)];
        if (d < 60) return std::nullopt;
        return d;
      },
      [&](int64_t i) { return i % 7 + (i / part) * 7; },  // a block's own texts
  };
  const auto columns = static_cast<int32_t>(kinds.size());
  const std::vector<TQZDataType> types(static_cast<size_t>(columns), dtString);
  // Parts of BulkRowsPerPart rows; one and a half parts' rows a thread (a larger part each).
  for (const int64_t rows : {9 * part + 17, BulkThreads() * part * 3 / 2 + 17}) {
    SCOPED_TRACE(rows);
    const int64_t before = part + 3;
    Rows source(types);
    for (int64_t i = 0; i < before + 2 * rows; ++i) {
      source.Engine.BeginRow();
      for (int32_t c = 0; c < columns; ++c) {
        if (const auto v = kinds[static_cast<size_t>(c)](i))
          source.Engine.WriteString(c, "t" + std::to_string(*v));
      }
      source.Engine.WriteRow();
    }
    auto [plain, bulkRows] = AppendTwoBatchesBothWays(source, types, before, rows);
    Rows& bulk = *bulkRows;
    const int64_t total = before + 2 * rows;
    ASSERT_EQ(bulk.Engine.StoredRowCount(), total);
    const TQZTupleMetaData& m = *bulk.Engine.RowLayout();
    for (int64_t r = 0; r < total; ++r)
      ASSERT_TRUE(m.SameTuples(bulk.Engine.GetRow(r), plain->Engine.GetRow(r))) << r;
    // Every text instance of the bulk read is shared by the rows that share it row by row.
    for (int32_t c = 0; c < columns; ++c) {
      SCOPED_TRACE(c);
      std::map<const char*, const char*> bulkOf;  // the row-by-row instance -> the bulk one
      std::set<const char*> bulkSeen;
      for (int64_t r = 0; r < total; ++r) {
        const char* a = plain->StringData(r, c);
        const char* b = bulk.StringData(r, c);
        if (m.GetStringView(plain->Engine.GetRow(r), c).empty()) continue;
        const auto [it, added] = bulkOf.try_emplace(a, b);
        ASSERT_EQ(it->second, b) << r;
        if (added) {
          ASSERT_TRUE(bulkSeen.insert(b).second) << r;
        }
      }
    }
    // The bulk table's texts hold their own references (the sanitizers check the counts).
    plain.reset();
    for (int64_t r = 0; r < total; r += 331)
      for (int32_t c = 0; c < columns; ++c)
        EXPECT_EQ(m.GetStringView(bulk.Engine.GetRow(r), c),
                  m.GetStringView(source.Engine.GetRow(r), c));
  }
}

TEST(CachedRowsBulk, BatchGivesTheRowsAndSharingOfOneByOne) {
  // Sizes around the parallel threshold: one part (row by row), several parts, more parts than
  // threads, and one and a half parts' rows a thread (a larger part each).
  for (const int64_t rows :
       {int64_t{100}, 2 * TQZCachedRows::BulkRowsPerPart - 1,
        5 * TQZCachedRows::BulkRowsPerPart + 77, 33 * TQZCachedRows::BulkRowsPerPart + 5,
        BulkThreads() * TQZCachedRows::BulkRowsPerPart * 3 / 2 + 5}) {
    SCOPED_TRACE(rows);
    const int64_t before = 300;  // rows appended first, which the batch refers back to
    Rows source(kBulkTypes);
    FillBulkSource(source.Engine, before + rows);
    TLastSeenFinder finder;
    const TBatch head = BulkImages(source.Engine, 0, before, finder);
    const TBatch batch = BulkImages(source.Engine, before, before + rows, finder);

    auto plain = std::make_unique<Rows>(kBulkTypes);
    Rows bulk(kBulkTypes);
    for (TQZCachedRows* t : {&plain->Engine, &bulk.Engine}) AppendOneByOne(*t, head);
    AppendOneByOne(plain->Engine, batch);
    bulk.Engine.AppendRawRows(batch.Images, batch.Ends);

    ASSERT_EQ(bulk.Engine.StoredRowCount(), before + rows);
    const TQZTupleMetaData& m = *bulk.Engine.RowLayout();
    int64_t shared = 0;
    std::map<std::string, int64_t> last;  // text: the last row holding it
    for (int64_t r = 0; r < before + rows; ++r) {
      ASSERT_TRUE(m.SameTuples(bulk.Engine.GetRow(r), plain->Engine.GetRow(r))) << r;
      ASSERT_TRUE(m.SameTuples(bulk.Engine.GetRow(r), source.Engine.GetRow(r))) << r;
      // The same instances are shared as the row-by-row read shares them.
      const std::string text(m.GetStringView(plain->Engine.GetRow(r), 0));
      if (text.empty()) continue;
      auto [it, added] = last.try_emplace(text, r);
      if (!added) {
        const int64_t q = std::exchange(it->second, r);
        const bool same = plain->StringData(r, 0) == plain->StringData(q, 0);
        ASSERT_EQ(bulk.StringData(r, 0) == bulk.StringData(q, 0), same) << r;
        shared += same;
      }
    }
    EXPECT_GT(shared, 0);
    // The bulk table's texts hold their own references (the sanitizers check the counts).
    plain.reset();
    EXPECT_EQ(m.GetStringView(bulk.Engine.GetRow(before + rows - 1), 0),
              source.Engine.RowLayout()->GetStringView(source.Engine.GetRow(before + rows - 1), 0));
    // Tuples of the adopted heaps are freed one by one as well.
    bulk.Engine.TruncateRows(before + rows / 2);
    EXPECT_EQ(bulk.Engine.StoredRowCount(), before + rows / 2);
  }
}

// Back-references to the last earlier row of the same text, in any String or Variant column.
struct TLastSeenOfColumns {
  const TQZTupleMetaData* Layout = nullptr;
  std::map<std::pair<int32_t, std::string>, int64_t> Last;
  int64_t Row = 0;
  static bool Find(void* context, const void* value, int32_t column, int64_t& row) {
    auto* f = static_cast<TLastSeenOfColumns*>(context);
    const char* data;
    if (f->Layout->DataType(column) == dtVariant) {
      TQZTupleVariantSlot v;
      std::memcpy(&v, value, sizeof v);
      if (!IsStringVarType(v.VType)) return false;
      data = reinterpret_cast<const char*>(v.Payload);
    } else {
      std::memcpy(&data, value, sizeof data);
    }
    const std::string text(TQZStringRef::ViewOf(data));
    if (text.empty()) return false;
    auto [it, added] = f->Last.try_emplace({column, text}, f->Row);
    row = it->second;
    it->second = f->Row;
    return !added;
  }
};

TEST(CachedRowsBulk, EveryColumnTypeReadInPartsIsTheRowByRowRead) {
  // Texts of few values refer back a few rows (chains through every part), texts of many values
  // to rows long before (before the batch, or parts before); Variant texts of three kinds beside
  // plain Variant values; nulls and "" in every column.
  const std::vector<TQZDataType> types = {dtString, dtVariant, dtString,  dtInteger,
                                          dtFloat,  dtVariant, dtBoolean, dtDateTime};
  const int64_t before = 20000, rows = 9 * TQZCachedRows::BulkRowsPerPart + 333;
  Rows source(types);
  const TVarType kinds[] = {varString, varOleStr, varUString};
  for (int64_t i = 0; i < before + rows; ++i) {
    TQZCachedRows& t = source.Engine;
    t.BeginRow();
    if (i % 29 != 7) t.WriteString(0, i % 31 == 4 ? "" : "few" + std::to_string(i * 7 % 13));
    if (i % 7 == 0)
      t.WriteVariant(1, Variant(i * 0.25));
    else if (i % 19 != 2)
      t.WriteVariant(1, Variant::String("v" + std::to_string(i % 5), kinds[i % 3]));
    if (i % 23 != 11) t.WriteString(2, "many" + std::to_string(i * 7919 % 25013));
    if (i % 6) t.WriteInteger(3, i * 1000003 - 7);
    if (i % 8) t.WriteFloat(4, i / 3.0);
    if (i % 4 == 1)
      t.WriteVariant(5, Variant(i));
    else if (i % 4 == 2)
      t.WriteVariant(5, Variant::String("w" + std::to_string(i % 30011), kinds[i % 3]));
    else if (i % 4 == 3)
      t.WriteVariant(5, Variant::Date(i / 7.0));
    if (i % 3) t.WriteBoolean(6, i % 5 == 0);
    if (i % 9) t.WriteDateTime(7, 40000 + i / 86400.0);
    t.WriteRow();
  }
  TLastSeenOfColumns finder;
  finder.Layout = source.Engine.RowLayout();
  const TQZSharedValueFinder find{&TLastSeenOfColumns::Find, &finder};
  auto images = [&](int64_t from, int64_t to) {
    TBatch b;
    std::vector<uint8_t> image;
    TQZTupleWriteState state;
    for (int64_t r = from; r < to; ++r) {
      finder.Row = r;
      const int64_t n = source.Engine.ReadRawRowWith(r, image, state, find);
      b.Images.insert(b.Images.end(), image.begin(), image.begin() + n);
      b.Ends.push_back(static_cast<int64_t>(b.Images.size()));
    }
    return b;
  };
  const TBatch head = images(0, before);
  const TBatch batch = images(before, before + rows);

  auto plain = std::make_unique<Rows>(types);
  Rows bulk(types);
  for (TQZCachedRows* t : {&plain->Engine, &bulk.Engine}) AppendOneByOne(*t, head);
  AppendOneByOne(plain->Engine, batch);
  bulk.Engine.AppendRawRows(batch.Images, batch.Ends);
  ASSERT_EQ(bulk.Engine.StoredRowCount(), before + rows);

  const TQZTupleMetaData& m = *bulk.Engine.RowLayout();
  // A text slot's instance: its string data pointer (nil for none).
  auto instance = [&](const uint8_t* row, int32_t c) -> uintptr_t {
    uint64_t v;
    std::memcpy(&v, row + m.Offset(c) + (m.DataType(c) == dtVariant ? 8 : 0), sizeof v);
    TVarType t;
    std::memcpy(&t, row + m.Offset(c), sizeof t);
    return m.DataType(c) == dtVariant && !IsStringVarType(t) ? 0 : v;
  };
  std::map<std::pair<int32_t, uintptr_t>, int64_t> plainFirst, bulkFirst;  // instance: first row
  for (int64_t r = 0; r < before + rows; ++r) {
    const uint8_t* a = bulk.Engine.GetRow(r);
    const uint8_t* b = plain->Engine.GetRow(r);
    ASSERT_TRUE(m.SameTuplesBytewise(a, b)) << r;
    // Every byte but the text instances is the same: the plain block, the Variant slots' types
    // and plain payloads.
    ASSERT_EQ(std::memcmp(a + m.PlainOffset(), b + m.PlainOffset(), m.PlainSize()), 0) << r;
    for (int32_t c = 0; c < m.ColumnCount(); ++c) {
      if (m.DataType(c) != dtString && m.DataType(c) != dtVariant) continue;
      const uintptr_t x = instance(a, c), y = instance(b, c);
      if (m.DataType(c) == dtVariant) {
        ASSERT_EQ(std::memcmp(a + m.Offset(c), b + m.Offset(c), 8), 0) << r << " " << c;
        if (!x) {
          ASSERT_EQ(std::memcmp(a + m.Offset(c), b + m.Offset(c), 24), 0) << r << " " << c;
        }
      }
      ASSERT_EQ(x == 0, y == 0) << r << " " << c;
      if (!x) continue;
      // The rows share instances as the row-by-row read shares them.
      const int64_t fx = bulkFirst.try_emplace({c, x}, r).first->second;
      const int64_t fy = plainFirst.try_emplace({c, y}, r).first->second;
      ASSERT_EQ(fx, fy) << r << " " << c;
    }
  }
  // The bulk table's texts hold their own references (the sanitizers check the counts).
  plain.reset();
  for (int64_t r = before + rows - 50; r < before + rows; ++r)
    for (int32_t c : {0, 2})
      EXPECT_EQ(m.GetStringView(bulk.Engine.GetRow(r), c),
                source.Engine.RowLayout()->GetStringView(source.Engine.GetRow(r), c));
  bulk.Engine.TruncateRows(before + 1);
  EXPECT_EQ(bulk.Engine.StoredRowCount(), before + 1);
}

TEST(CachedRowsBulk, SuccessiveBatchesShareTextsOfEarlierRowsAsTheRowByRowRead) {
  // Texts of earlier batches are taken from the texts the table keeps by row, those of rows
  // before them (appended one by one), past the rows kept, or after a truncation from the rows
  // themselves: every road gives the row-by-row read's values and instances.
  const std::vector<TQZDataType> types = {dtString, dtInteger, dtString, dtVariant, dtString};
  const int64_t part = TQZCachedRows::BulkRowsPerPart;
  const int64_t total = 300 + 2 * part + 3 * part + 5 + 10 + 9 * part + 333 + 5 * part;
  Rows source(types);
  for (int64_t i = 0; i < total; ++i) {
    TQZCachedRows& t = source.Engine;
    t.BeginRow();
    if (i % 29 != 7) t.WriteString(0, i % 31 == 4 ? "" : "few" + std::to_string(i * 7 % 13));
    t.WriteInteger(1, i);
    if (i % 23 != 11) t.WriteString(2, "many" + std::to_string(i * 7919 % 30011));
    if (i % 3) t.WriteVariant(3, Variant::String("v" + std::to_string(i % 7)));
    if (i % 5 != 2) t.WriteString(4, "far" + std::to_string(i * 104729 % 9001));
    t.WriteRow();
  }
  // The images of rows [from, to) as a writer of every row from the first would make them.
  auto images = [&](int64_t from, int64_t to) {
    TLastSeenOfColumns finder;
    finder.Layout = source.Engine.RowLayout();
    const TQZSharedValueFinder find{&TLastSeenOfColumns::Find, &finder};
    TBatch b;
    std::vector<uint8_t> image;
    TQZTupleWriteState state;
    for (int64_t r = 0; r < to; ++r) {
      finder.Row = r;
      const int64_t n = source.Engine.ReadRawRowWith(r, image, state, find);
      if (r < from) continue;
      b.Images.insert(b.Images.end(), image.begin(), image.begin() + n);
      b.Ends.push_back(static_cast<int64_t>(b.Images.size()));
    }
    return b;
  };
  for (const size_t kept : {size_t{1} << 20, size_t{4096}}) {
    SCOPED_TRACE(kept);
    Rows plain(types), bulk(types);
    bulk.Engine.SetBulkTextsMaxRows(kept);
    auto oneByOne = [&](int64_t from, int64_t to) {
      const TBatch b = images(from, to);
      for (TQZCachedRows* t : {&plain.Engine, &bulk.Engine}) AppendOneByOne(*t, b);
    };
    auto batch = [&](int64_t from, int64_t to) {
      const TBatch b = images(from, to);
      AppendOneByOne(plain.Engine, b);
      bulk.Engine.AppendRawRows(b.Images, b.Ends);
    };
    int64_t at = 300;
    oneByOne(0, at);
    auto next = [&](int64_t n) {
      const int64_t from = at;
      at += n;
      return std::pair{from, at};
    };
    for (const int64_t n : {2 * part, 3 * part + 5}) std::apply(batch, next(n));
    std::apply(oneByOne, next(10));
    std::apply(batch, next(9 * part + 333));
    // Rows truncated and appended again one by one: the kept texts of the truncated rows are
    // not the new rows' (their instances were freed with them).
    const int64_t cut = at - 4 * part;
    for (TQZCachedRows* t : {&plain.Engine, &bulk.Engine}) t->TruncateRows(cut);
    oneByOne(cut, at);
    std::apply(batch, next(5 * part));
    ASSERT_EQ(at, total);
    ASSERT_EQ(bulk.Engine.StoredRowCount(), total);

    const TQZTupleMetaData& m = *bulk.Engine.RowLayout();
    std::map<std::pair<int32_t, const void*>, int64_t> plainFirst, bulkFirst;
    for (int64_t r = 0; r < total; ++r) {
      const uint8_t* a = bulk.Engine.GetRow(r);
      const uint8_t* b = plain.Engine.GetRow(r);
      ASSERT_TRUE(m.SameTuplesBytewise(a, b)) << r;
      ASSERT_TRUE(m.SameTuplesBytewise(a, source.Engine.GetRow(r))) << r;
      for (int32_t c : {0, 2, 4}) {
        const void* x = bulk.StringData(r, c);
        const void* y = plain.StringData(r, c);
        ASSERT_EQ(m.GetStringView(a, c).empty(), m.GetStringView(b, c).empty()) << r;
        if (m.GetStringView(a, c).empty()) continue;
        // The rows share instances as the row-by-row read shares them.
        ASSERT_EQ(bulkFirst.try_emplace({c, x}, r).first->second,
                  plainFirst.try_emplace({c, y}, r).first->second)
            << r << " " << c;
      }
    }
  }
}

TEST(CachedRowsBulk, TextsKeptByRowAreSizedByTheReadsNotByTheRoomPrepared) {
  // A table prepared for millions of rows keeps the texts of a few batches' rows; references
  // that reach past them make the next batch keep more, and every row reads as row by row.
  const std::vector<TQZDataType> types = {dtString, dtInteger};
  const int64_t part = TQZCachedRows::BulkRowsPerPart;
  const int64_t batchRows = 2 * part, batches = 12, far = 7 * part;
  const int64_t total = batchRows * batches;
  Rows source(types);
  for (int64_t i = 0; i < total; ++i) {
    source.Engine.BeginRow();
    // Texts of few values, a text of its own every seventh row; in the sixth to ninth batches,
    // every 35th row repeats the own text of the row `far` rows back.
    const bool back = i >= 5 * batchRows && i % 35 == 0 && i - far < 5 * batchRows;
    source.Engine.WriteString(0, back    ? "u" + std::to_string(i - far)
                                 : i % 7 ? "t" + std::to_string(i % 37)
                                         : "u" + std::to_string(i));
    source.Engine.WriteInteger(1, i);
    source.Engine.WriteRow();
  }
  TLastSeenOfColumns finder;
  finder.Layout = source.Engine.RowLayout();
  const TQZSharedValueFinder find{&TLastSeenOfColumns::Find, &finder};
  std::vector<uint8_t> image;
  TQZTupleWriteState state;
  Rows plain(types), bulk(types);
  bulk.Engine.PrepareRowsCapacity(int64_t{1} << 22);
  std::vector<size_t> kept;
  for (int64_t b = 0; b < batches; ++b) {
    TBatch batch;
    for (int64_t r = b * batchRows; r < (b + 1) * batchRows; ++r) {
      finder.Row = r;
      const int64_t n = source.Engine.ReadRawRowWith(r, image, state, find);
      batch.Images.insert(batch.Images.end(), image.begin(), image.begin() + n);
      batch.Ends.push_back(static_cast<int64_t>(batch.Images.size()));
    }
    AppendOneByOne(plain.Engine, batch);
    bulk.Engine.AppendRawRows(batch.Images, batch.Ends);
    kept.push_back(bulk.Engine.BulkTextsRows());
  }
  // Two batches' rows, until the far references are met; then as far back as they reach (the
  // table side by side only: on one processor the rows go in one by one).
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor";
  EXPECT_EQ(kept[0], static_cast<size_t>(2 * batchRows));
  EXPECT_EQ(kept[4], static_cast<size_t>(2 * batchRows));
  EXPECT_GE(kept.back(), static_cast<size_t>(far + batchRows));
  EXPECT_LT(kept.back(), static_cast<size_t>(4 * (far + batchRows)));
  const TQZTupleMetaData& m = *bulk.Engine.RowLayout();
  std::map<const void*, int64_t> plainFirst, bulkFirst;
  for (int64_t r = 0; r < total; ++r) {
    ASSERT_TRUE(m.SameTuplesBytewise(bulk.Engine.GetRow(r), plain.Engine.GetRow(r))) << r;
    // The rows share instances as the row-by-row read shares them.
    ASSERT_EQ(bulkFirst.try_emplace(bulk.StringData(r, 0), r).first->second,
              plainFirst.try_emplace(plain.StringData(r, 0), r).first->second)
        << r;
  }
}

TEST(CachedRowsBulk, ATableReadAgainKeepsNoTextsOfItsLastRead) {
  // A table cleared (an import run again) and a new one after it take the texts they keep by row
  // where the last read kept its own; the rows they name before the read are their own rows,
  // whose texts the row-by-row read gives, never what the last read left there.
  const std::vector<TQZDataType> types = {dtString, dtInteger, dtString};
  const int64_t part = TQZCachedRows::BulkRowsPerPart;
  const int64_t batchRows = 4 * part, batches = 5, total = batchRows * batches;
  auto source = [&](const std::string& prefix) {
    auto rows = std::make_unique<Rows>(types);
    for (int64_t i = 0; i < total; ++i) {
      rows->Engine.BeginRow();
      if (i % 19 != 3) rows->Engine.WriteString(0, prefix + std::to_string(i * 7 % 11));
      rows->Engine.WriteInteger(1, i);
      rows->Engine.WriteString(2, prefix + std::to_string(i * 7919 % 20011));
      rows->Engine.WriteRow();
    }
    return rows;
  };
  // The batches' images, texts referring back to the last row of the same text.
  auto batchesOf = [&](Rows& rows) {
    TLastSeenOfColumns finder;
    finder.Layout = rows.Engine.RowLayout();
    const TQZSharedValueFinder find{&TLastSeenOfColumns::Find, &finder};
    std::vector<TBatch> out(static_cast<size_t>(batches));
    std::vector<uint8_t> image;
    TQZTupleWriteState state;
    for (int64_t r = 0; r < total; ++r) {
      finder.Row = r;
      const int64_t n = rows.Engine.ReadRawRowWith(r, image, state, find);
      TBatch& b = out[static_cast<size_t>(r / batchRows)];
      b.Images.insert(b.Images.end(), image.begin(), image.begin() + n);
      b.Ends.push_back(static_cast<int64_t>(b.Images.size()));
    }
    return out;
  };
  const auto first = source("a"), second = source("b");
  const std::vector<TBatch> firstBatches = batchesOf(*first), secondBatches = batchesOf(*second);
  Rows plain(types);
  for (const TBatch& b : secondBatches) AppendOneByOne(plain.Engine, b);
  auto expectSecond = [&](Rows& bulk) {
    ASSERT_EQ(bulk.Engine.StoredRowCount(), total);
    const TQZTupleMetaData& m = *bulk.Engine.RowLayout();
    std::map<std::pair<int32_t, const void*>, int64_t> plainFirst, bulkFirst;
    for (int64_t r = 0; r < total; ++r) {
      ASSERT_TRUE(m.SameTuplesBytewise(bulk.Engine.GetRow(r), plain.Engine.GetRow(r))) << r;
      for (int32_t c : {0, 2}) {
        if (m.GetStringView(bulk.Engine.GetRow(r), c).empty()) continue;
        ASSERT_EQ(bulkFirst.try_emplace({c, bulk.StringData(r, c)}, r).first->second,
                  plainFirst.try_emplace({c, plain.StringData(r, c)}, r).first->second)
            << r << " " << c;
      }
    }
  };
  auto again = std::make_unique<Rows>(types);
  for (const TBatch& b : firstBatches) again->Engine.AppendRawRows(b.Images, b.Ends);
  again->Engine.Clear();
  for (const TBatch& b : secondBatches) again->Engine.AppendRawRows(b.Images, b.Ends);
  expectSecond(*again);
  for (const TBatch& b : firstBatches) again->Engine.AppendRawRows(b.Images, b.Ends);
  again.reset();
  Rows next(types);
  for (const TBatch& b : secondBatches) next.Engine.AppendRawRows(b.Images, b.Ends);
  expectSecond(next);
}

TEST(CachedRowsBulk, RefusedImageLeavesTheRowsBeforeItAndTheSameError) {
  const int64_t rows = 4 * TQZCachedRows::BulkRowsPerPart;
  Rows source(kBulkTypes);
  FillBulkSource(source.Engine, rows);
  TLastSeenFinder finder;
  TBatch batch = BulkImages(source.Engine, 0, rows, finder);
  // Image `bad` (in a late part) points its text past its end; the ends stay as they are.
  for (const int64_t bad : {int64_t{3}, rows - 5}) {
    SCOPED_TRACE(bad);
    TBatch broken = batch;
    int64_t at = bad;
    const TQZTupleMetaData& m = *source.Engine.RowLayout();
    while (m.IsNull(source.Engine.GetRow(at), 0) ||
           m.GetStringView(source.Engine.GetRow(at), 0).empty())
      ++at;
    const int64_t start = broken.Ends[static_cast<size_t>(at - 1)];
    const int64_t offset = m.Offset(0);
    int64_t v;
    std::memcpy(&v, broken.Images.data() + start + offset, 8);
    v = v < 0 ? -(at + 1) : 1 << 20;  // before the first row, or past the image
    std::memcpy(broken.Images.data() + start + offset, &v, 8);

    Rows plain(kBulkTypes), bulk(kBulkTypes);
    const std::string expected = ErrorOf([&] { AppendOneByOne(plain.Engine, broken); });
    ASSERT_NE(expected, testing::kNoError);
    EXPECT_EQ(ErrorOf([&] { bulk.Engine.AppendRawRows(broken.Images, broken.Ends); }), expected);
    ASSERT_EQ(bulk.Engine.StoredRowCount(), at);
    ASSERT_EQ(plain.Engine.StoredRowCount(), at);
    for (int64_t r = 0; r < at; ++r)
      ASSERT_TRUE(m.SameTuples(bulk.Engine.GetRow(r), plain.Engine.GetRow(r))) << r;
  }
  // Ends that decrease or pass the images are refused before anything is appended.
  Rows t(kBulkTypes);
  std::vector<int64_t> ends = batch.Ends;
  ends[7] = ends[5];
  EXPECT_NE(ErrorOf([&] { t.Engine.AppendRawRows(batch.Images, ends); }), testing::kNoError);
  ends = batch.Ends;
  ends.back() += 1;
  EXPECT_NE(ErrorOf([&] { t.Engine.AppendRawRows(batch.Images, ends); }), testing::kNoError);
  EXPECT_EQ(t.Engine.StoredRowCount(), 0);
}

// A read in parts makes its texts in slabs of the parts' own: they outlive the table that made
// them, a table read after it was freed (into the blocks it gave back) holds its own texts beside
// them, and a read refused in a late part frees the texts it made and leaves the kept ones alone.
TEST(CachedRowsBulk, TextsOfAReadInPartsOutliveTheirTableBesideTheNextReads) {
  const std::vector<TQZDataType> types = {dtString, dtVariant, dtInteger};
  const int64_t rows = 6 * TQZCachedRows::BulkRowsPerPart + 11;
  // Mostly new texts (over several of a slab's blocks a part), some repeated, some longer than a
  // slab's texts, "" and nulls.
  auto text = [](int64_t r, int32_t c) -> std::string {
    if (r % 1001 == 17) return std::string(5000 + r % 7, static_cast<char>('a' + c));
    if (r % 19 == 4) return "";
    return (c ? "v" : "s") + std::to_string(r % 3 == 0 ? r % 40 : r * 7919) +
           std::string(static_cast<size_t>(r % 29), '-');
  };
  Rows source(types);
  for (int64_t r = 0; r < rows; ++r) {
    source.Engine.BeginRow();
    if (r % 23 != 9) source.Engine.WriteString(0, text(r, 0));
    if (r % 31 != 2) source.Engine.WriteVariant(1, Variant(text(r, 1)));
    source.Engine.WriteInteger(2, r);
    source.Engine.WriteRow();
  }
  TLastSeenFinder finder;
  const TBatch batch = BulkImages(source.Engine, 0, rows, finder);
  const TQZTupleMetaData& m = *source.Engine.RowLayout();
  auto variantText = [&](const uint8_t* row) {
    TQZTupleVariantSlot v;
    std::memcpy(&v, row + m.Offset(1), sizeof v);
    return reinterpret_cast<const char*>(v.Payload);
  };
  auto readAndCompare = [&](Rows& t) {
    t.Engine.AppendRawRows(batch.Images, batch.Ends);
    ASSERT_EQ(t.Engine.StoredRowCount(), rows);
    for (int64_t r = 0; r < rows; ++r)
      ASSERT_TRUE(m.SameTuples(t.Engine.GetRow(r), source.Engine.GetRow(r))) << r;
  };
  std::vector<std::tuple<int64_t, int32_t, TQZStringRef>> kept;
  auto keep = [&](Rows& t, int64_t step) {
    for (int64_t r = 0; r < rows; r += step) {
      const uint8_t* row = t.Engine.GetRow(r);
      const char* texts[] = {m.IsNull(row, 0) ? nullptr : t.StringData(r, 0),
                             m.IsNull(row, 1) ? nullptr : variantText(row)};
      for (int32_t c = 0; c < 2; ++c) {
        if (!texts[c]) continue;
        TQZStringRef::AddRefData(texts[c]);
        kept.emplace_back(r, c, TQZStringRef::Adopt(texts[c]));
      }
    }
  };
  auto checkKept = [&] {
    for (const auto& [r, c, ref] : kept) ASSERT_EQ(ref.View(), text(r, c)) << r << " " << c;
  };
  {
    auto first = std::make_unique<Rows>(types);
    readAndCompare(*first);
    keep(*first, 7);
  }
  checkKept();
  {
    auto second = std::make_unique<Rows>(types);
    readAndCompare(*second);
    checkKept();
    keep(*second, 11);
  }
  checkKept();
  // Refused in the last part: the texts made up to there are freed with their rows.
  TBatch broken = batch;
  int64_t at = rows - 40;
  while (m.IsNull(source.Engine.GetRow(at), 0) || text(at, 0).empty()) ++at;
  const int64_t start = broken.Ends[static_cast<size_t>(at - 1)];
  const int64_t past = 1 << 20;
  std::memcpy(broken.Images.data() + start + m.Offset(0), &past, 8);
  {
    Rows refused(types);
    EXPECT_NE(ErrorOf([&] { refused.Engine.AppendRawRows(broken.Images, broken.Ends); }),
              testing::kNoError);
    ASSERT_EQ(refused.Engine.StoredRowCount(), at);
    for (int64_t r = 0; r < at; r += 13)
      ASSERT_TRUE(m.SameTuples(refused.Engine.GetRow(r), source.Engine.GetRow(r))) << r;
  }
  checkKept();
  // Released in an order of their own (the sanitizers check the counts and the blocks).
  std::reverse(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(kept.size() / 2));
  while (!kept.empty()) kept.pop_back();
}

// Every text of the bulk reads holds exactly the references of the rows that hold it, as the
// row-by-row read's texts do: texts repeating in every row (named across every part), often,
// rarely (mostly from rows of earlier parts and of earlier reads) or never, over reads of two
// to many parts, with few rows' texts kept, and after a read refused in its last, a middle or its
// first part (the parts before the refused one have settled their texts, those after it not).
TEST(CachedRowsBulk, TextsHoldTheReferencesOfTheirRowsAsRowByRow) {
  struct Case {
    int64_t Rows;     // of each batch
    int64_t Batches;  // read in parts, after `before` rows appended one by one
    size_t Kept;      // the rows whose texts the bulk reads keep
    // The last batch's image refused from this row on (the first one whose last column holds a
    // text), in its last, a middle or its first part; -1: none.
    int64_t Refused;
    uint64_t Seed;
  };
  const int64_t part = TQZCachedRows::BulkRowsPerPart;
  const Case cases[] = {
      {2 * part, 2, size_t{1} << 20, -1, 1},
      {5 * part + 77, 3, size_t{1} << 20, -1, 2},
      {16 * part + 3, 2, size_t{1} << 20, -1, 3},
      {5 * part + 77, 3, 4096, -1, 4},
      {7 * part + 5, 2, size_t{1} << 20, 7 * part + 5 - 40, 5},
      {7 * part + 5, 2, size_t{1} << 20, 3 * part + 100, 6},
      {7 * part + 5, 2, 4096, 10, 7},
      // More parts than threads: a thread reads parts beside parts it has not settled yet.
      {20 * part + 9, 2, size_t{1} << 20, -1, 8},
      {20 * part + 9, 1, size_t{1} << 20, 13 * part + 3, 9},
      {20 * part + 9, 1, 4096, 18 * part + 50, 10},
  };
  const std::vector<TQZDataType> types = {dtString, dtString,  dtVariant,
                                          dtString, dtInteger, dtString};
  const int64_t distinct[] = {3, 200, 0, 40000, 0, -1};  // by column; -1: a text of its own
  const int64_t before = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Seed);
    std::mt19937_64 random(c.Seed);
    const int64_t total = before + c.Rows * c.Batches;
    Rows source(types);
    for (int64_t r = 0; r < total; ++r) {
      TQZCachedRows& t = source.Engine;
      t.BeginRow();
      for (int32_t col : {0, 1, 3, 5}) {
        const uint64_t pick = random();
        if (pick % 37 == 0) continue;  // null
        if (pick % 41 == 1) {
          t.WriteString(col, "");
          continue;
        }
        const int64_t n = distinct[col];
        t.WriteString(col, "t" + std::to_string(col) + "-" +
                               std::to_string(n < 0 ? r : static_cast<int64_t>(pick >> 8) % n));
      }
      if (random() % 3) t.WriteVariant(2, Variant("v" + std::to_string(random() % 50)));
      t.WriteInteger(4, r);
      t.WriteRow();
    }
    // The images of every row, as a writer of every row from the first makes them.
    TLastSeenOfColumns finder;
    finder.Layout = source.Engine.RowLayout();
    const TQZSharedValueFinder find{&TLastSeenOfColumns::Find, &finder};
    std::vector<TBatch> batches(static_cast<size_t>(c.Batches) + 1);
    std::vector<uint8_t> image;
    TQZTupleWriteState state;
    for (int64_t r = 0; r < total; ++r) {
      finder.Row = r;
      const int64_t n = source.Engine.ReadRawRowWith(r, image, state, find);
      TBatch& b = batches[static_cast<size_t>(r < before ? 0 : 1 + (r - before) / c.Rows)];
      b.Images.insert(b.Images.end(), image.begin(), image.begin() + n);
      b.Ends.push_back(static_cast<int64_t>(b.Images.size()));
    }
    const TQZTupleMetaData& m = *source.Engine.RowLayout();
    int64_t expectedRows = total;
    if (c.Refused >= 0) {
      // A text of the last batch points past its image.
      TBatch& b = batches.back();
      int64_t at = c.Refused;
      while (m.IsNull(source.Engine.GetRow(total - c.Rows + at), 5)) ++at;
      const int64_t past = 1 << 20;
      std::memcpy(b.Images.data() + b.Ends[static_cast<size_t>(at - 1)] + m.Offset(5), &past, 8);
      expectedRows = total - c.Rows + at;
    }
    Rows plain(types), bulk(types);
    bulk.Engine.SetBulkTextsMaxRows(c.Kept);
    for (TQZCachedRows* t : {&plain.Engine, &bulk.Engine}) AppendOneByOne(*t, batches[0]);
    for (size_t i = 1; i < batches.size(); ++i) {
      const std::string plainError = ErrorOf([&] { AppendOneByOne(plain.Engine, batches[i]); });
      EXPECT_EQ(ErrorOf([&] { bulk.Engine.AppendRawRows(batches[i].Images, batches[i].Ends); }),
                plainError);
      EXPECT_EQ(plainError == testing::kNoError, c.Refused < 0 || i + 1 < batches.size());
    }
    ASSERT_EQ(bulk.Engine.StoredRowCount(), expectedRows);
    ASSERT_EQ(plain.Engine.StoredRowCount(), expectedRows);
    // The references each text's rows hold, and its count (less the one taken to read it).
    auto references = [&](Rows& t) {
      std::map<const char*, int32_t> held;
      for (int64_t r = 0; r < expectedRows; ++r) {
        const uint8_t* row = t.Engine.GetRow(r);
        for (int32_t col = 0; col < m.ColumnCount(); ++col) {
          if (m.IsNull(row, col)) continue;
          const char* data = nullptr;
          if (m.DataType(col) == dtString) {
            data = t.StringData(r, col);
          } else if (m.DataType(col) == dtVariant) {
            TQZTupleVariantSlot v;
            std::memcpy(&v, row + m.Offset(col), sizeof v);
            if (IsStringVarType(v.VType)) data = reinterpret_cast<const char*>(v.Payload);
          }
          if (data) ++held[data];
        }
      }
      return held;
    };
    for (Rows* t : {&plain, &bulk}) {
      SCOPED_TRACE(t == &bulk ? "bulk" : "row by row");
      for (const auto& [data, count] : references(*t)) {
        TQZStringRef::AddRefData(data);
        EXPECT_EQ(TQZStringRef::Adopt(data).RefCount(), count + 1) << TQZStringRef::ViewOf(data);
      }
    }
    for (int64_t r = 0; r < expectedRows; ++r)
      ASSERT_TRUE(m.SameTuplesBytewise(bulk.Engine.GetRow(r), plain.Engine.GetRow(r))) << r;
  }
}

// The key column numbered into images as the batch's rows would be numbered.
TBatch WithKeys(TBatch b, const TQZTupleMetaData& m, int32_t column, int64_t firstKey) {
  for (size_t i = 0; i < b.Ends.size(); ++i) {
    const int64_t key = firstKey + static_cast<int64_t>(i);
    std::memcpy(b.Images.data() + (i ? b.Ends[i - 1] : 0) + m.Offset(column), &key, 8);
  }
  return b;
}

TEST(CachedRowsBulk, BatchesReadApartGiveTheRowsAndSharingOfOneByOne) {
  struct Case {
    int64_t Rows;   // of each of the two batches
    int64_t Taken;  // rows of the second batch appended (-1: all)
    int32_t Key;    // the numbered column (-1: none)
  };
  const Case cases[] = {{1, -1, -1}, {100, -1, -1}, {5000, -1, 2}, {5000, 1234, -1},
                        {300, 0, 2}, {300, 299, 2}, {0, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Rows << " " << c.Taken << " " << c.Key);
    const int64_t before = 50;  // rows appended first, which no batch refers back to
    Rows source(kBulkTypes);
    FillBulkSource(source.Engine, before + 2 * c.Rows);
    // Each batch's back-references stay inside it.
    TLastSeenFinder f0, f1, f2;
    const TBatch head = BulkImages(source.Engine, 0, before, f0);
    const TBatch first = BulkImages(source.Engine, before, before + c.Rows, f1);
    const TBatch second = BulkImages(source.Engine, before + c.Rows, before + 2 * c.Rows, f2);
    const int64_t taken = c.Taken < 0 ? c.Rows : c.Taken;
    const TQZTupleMetaData& sm = *source.Engine.RowLayout();

    auto plain = std::make_unique<Rows>(kBulkTypes);
    Rows apart(kBulkTypes);
    AppendOneByOne(plain->Engine, head);
    AppendOneByOne(plain->Engine, c.Key >= 0 ? WithKeys(first, sm, c.Key, 7) : first);
    TBatch cut = c.Key >= 0 ? WithKeys(second, sm, c.Key, 7 + c.Rows) : second;
    cut.Ends.resize(static_cast<size_t>(taken));
    AppendOneByOne(plain->Engine, cut);

    AppendOneByOne(apart.Engine, head);
    // Both batches are read on threads of their own while the table is written.
    TQZRowBatch b1, b2;
    std::thread t1([&] { apart.Engine.ReadRawRowsApart(first.Images, first.Ends, b1); });
    std::thread t2([&] { apart.Engine.ReadRawRowsApart(second.Images, second.Ends, b2); });
    t1.join();
    t2.join();
    ASSERT_EQ(b1.Count(), c.Rows);
    ASSERT_EQ(b2.Count(), c.Rows);
    apart.Engine.AppendRowBatch(b1, b1.Count(), c.Key, 7);
    apart.Engine.AppendRowBatch(b2, taken, c.Key, 7 + c.Rows);
    EXPECT_EQ(b1.Count(), 0);
    EXPECT_EQ(b2.Count(), 0);

    ASSERT_EQ(apart.Engine.StoredRowCount(), before + c.Rows + taken);
    ASSERT_EQ(plain->Engine.StoredRowCount(), before + c.Rows + taken);
    const TQZTupleMetaData& m = *apart.Engine.RowLayout();
    std::map<std::string, int64_t> last;  // text: the last row holding it
    for (int64_t r = 0; r < before + c.Rows + taken; ++r) {
      ASSERT_TRUE(m.SameTuples(apart.Engine.GetRow(r), plain->Engine.GetRow(r))) << r;
      const std::string text(m.GetStringView(plain->Engine.GetRow(r), 0));
      if (text.empty()) continue;
      auto [it, added] = last.try_emplace(text, r);
      if (!added) {
        const int64_t q = std::exchange(it->second, r);
        ASSERT_EQ(apart.StringData(r, 0) == apart.StringData(q, 0),
                  plain->StringData(r, 0) == plain->StringData(q, 0))
            << r;
      }
    }
    // The texts hold their own references (the sanitizers check the counts), and the tuples
    // of the adopted heaps are freed one by one.
    plain.reset();
    apart.Engine.TruncateRows(before + c.Rows / 2);
    EXPECT_EQ(apart.Engine.StoredRowCount(), before + c.Rows / 2);
  }
}

TEST(CachedRowsBulk, BatchesReadApartRefuseAsTheRowByRowRead) {
  const int64_t rows = 600;
  Rows source(kBulkTypes);
  FillBulkSource(source.Engine, rows);
  TLastSeenFinder finder;
  const TBatch batch = BulkImages(source.Engine, 0, rows, finder);
  const TQZTupleMetaData& m = *source.Engine.RowLayout();
  // Before the set-up nothing can be read apart.
  {
    Rows t(kBulkTypes);
    TQZRowBatch b;
    EXPECT_EQ(ErrorOf([&] { t.Engine.ReadRawRowsApart(batch.Images, batch.Ends, b); }),
              "Data set is not in the edited state");
  }
  // A broken text (before the batch's first row, or past its image) gives the row-by-row
  // error and an empty batch; a kept batch is freed when it is read again.
  for (const int64_t bad : {int64_t{3}, rows - 5}) {
    SCOPED_TRACE(bad);
    TBatch broken = batch;
    int64_t at = bad;
    while (m.IsNull(source.Engine.GetRow(at), 0) ||
           m.GetStringView(source.Engine.GetRow(at), 0).empty())
      ++at;
    const int64_t start = broken.Ends[static_cast<size_t>(at - 1)];
    int64_t v;
    std::memcpy(&v, broken.Images.data() + start + m.Offset(0), 8);
    v = v < 0 ? -(at + 1) : 1 << 20;
    std::memcpy(broken.Images.data() + start + m.Offset(0), &v, 8);
    Rows plain(kBulkTypes), apart(kBulkTypes);
    const std::string expected = ErrorOf([&] { AppendOneByOne(plain.Engine, broken); });
    ASSERT_NE(expected, testing::kNoError);
    apart.Engine.AppendRawRows({}, {});
    TQZRowBatch b;
    apart.Engine.ReadRawRowsApart(batch.Images, batch.Ends, b);
    ASSERT_EQ(b.Count(), rows);
    EXPECT_EQ(ErrorOf([&] { apart.Engine.ReadRawRowsApart(broken.Images, broken.Ends, b); }),
              expected);
    EXPECT_EQ(b.Count(), 0);
    EXPECT_EQ(apart.Engine.StoredRowCount(), 0);
  }
  // Ends that decrease or pass the images are refused.
  Rows t(kBulkTypes), other(kBulkTypes);
  t.Engine.AppendRawRows({}, {});
  TQZRowBatch b;  // dropped before the tables' rows
  std::vector<int64_t> ends = batch.Ends;
  ends[7] = ends[5];
  EXPECT_NE(ErrorOf([&] { t.Engine.ReadRawRowsApart(batch.Images, ends, b); }), testing::kNoError);
  ends = batch.Ends;
  ends.back() += 1;
  EXPECT_NE(ErrorOf([&] { t.Engine.ReadRawRowsApart(batch.Images, ends, b); }), testing::kNoError);
  // A batch read for another table's layout is refused and kept; a column that is no Integer
  // column is no key column; a batch dropped unappended frees its rows.
  other.Engine.AppendRawRows({}, {});
  other.Engine.ReadRawRowsApart(batch.Images, batch.Ends, b);
  EXPECT_EQ(ErrorOf([&] { t.Engine.AppendRowBatch(b, b.Count()); }),
            "Data set is not in the edited state");
  EXPECT_EQ(b.Count(), rows);
  EXPECT_NE(ErrorOf([&] { other.Engine.AppendRowBatch(b, b.Count(), 0, 1); }), testing::kNoError);
  EXPECT_EQ(b.Count(), rows);
  EXPECT_EQ(t.Engine.StoredRowCount(), 0);
  EXPECT_EQ(other.Engine.StoredRowCount(), 0);
}

// Rows written into a batch value by value on threads of their own: the table holds the values
// written (nulls where none was), and the texts of a batch are shared down a column as the rule
// says: a column of three texts holds three instances a batch, a column of a text a row one
// instance a row, a column that repeats only at first shares there and no more, and an
// instance counts every row that holds it. A batch taken only in part, or dropped, frees the
// rest.
// The bounds a reader answers are those of every posted row of its column, worked out here
// from the values read back.
void ExpectBoundsOfTheRows(TQZCachedRows& engine, int32_t column, int64_t rows) {
  SCOPED_TRACE(::testing::Message() << "column " << column);
  Ref<IQZValuesReader> reader = engine.CreateColumnReader(column);
  TQZColumnValueBounds b;
  ASSERT_TRUE(TQZCachedRows::ReaderValueBounds(reader.get(), b));
  EXPECT_EQ(b.Rows, rows);
  EXPECT_EQ(b.DataType, reader->get_DataType());
  int64_t nulls = 0, nans = 0;
  double lo = INFINITY, hi = -INFINITY;
  int64_t ilo = kMax, ihi = std::numeric_limits<int64_t>::min();
  // The values neither null nor NaN in row order, for their order.
  std::vector<int64_t> ints;
  std::vector<double> reals;
  for (int64_t r = 0; r < rows; ++r) {
    if (reader->IsNull(r)) {
      ++nulls;
    } else if (b.DataType == dtInteger) {
      int64_t v = 0;
      reader->GetValueAsInteger(r, v);
      ilo = std::min(ilo, v);
      ihi = std::max(ihi, v);
      ints.push_back(v);
    } else {
      double v = 0;
      reader->GetValueAsFloat(r, v);
      if (std::isnan(v)) {
        ++nans;
      } else {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        reals.push_back(v);
      }
    }
  }
  if (b.DataType == dtInteger) {
    EXPECT_EQ(b.Rising, std::is_sorted(ints.begin(), ints.end()));
    EXPECT_EQ(b.Falling, std::is_sorted(ints.rbegin(), ints.rend()));
  } else {
    EXPECT_EQ(b.Rising, std::is_sorted(reals.begin(), reals.end()));
    EXPECT_EQ(b.Falling, std::is_sorted(reals.rbegin(), reals.rend()));
  }
  EXPECT_EQ(b.Nulls, nulls);
  EXPECT_EQ(b.NaNs, nans);
  EXPECT_EQ(b.Values(), rows - nulls - nans);
  if (b.DataType == dtInteger) {
    EXPECT_EQ(b.MinInteger, ilo);
    EXPECT_EQ(b.MaxInteger, ihi);
  } else {
    EXPECT_EQ(b.MinReal, lo);
    EXPECT_EQ(b.MaxReal, hi);
  }
}

TEST(CachedRowsBounds, PostedRowsKeepTheNullsNaNsAndSpanOfEachNumericColumn) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Rows t({dtInteger, dtFloat, dtDateTime, dtString, dtFloat, dtBoolean});
  Ref<IQZValuesReader> early = t.Engine.CreateColumnReader(0);
  TQZColumnValueBounds b;
  EXPECT_FALSE(TQZCachedRows::ReaderValueBounds(early.get(), b));  // nothing set up
  // Per row: the integer, the float, the date (nullopt: null); column 4 is never written.
  struct Row {
    std::optional<int64_t> I;
    std::optional<double> F, D;
  };
  const Row rows[] = {{5, 1.5, 45000.25},      {-3, nan, std::nullopt}, {std::nullopt, -inf, 45001},
                      {kMax, std::nullopt, 0}, {12, -0.0, -1.5},        {-3, inf, 45000.25}};
  for (const Row& row : rows) {
    t.Engine.BeginRow();
    if (row.I) t.Engine.WriteInteger(0, *row.I);
    if (row.F) t.Engine.WriteFloat(1, *row.F);
    if (row.D) t.Engine.WriteDateTime(2, *row.D);
    t.Engine.WriteString(3, "x");
    t.Engine.WriteBoolean(5, true);
    t.Engine.WriteRow();
  }
  for (int32_t c : {0, 1, 2, 4}) ExpectBoundsOfTheRows(t.Engine, c, 6);
  ASSERT_TRUE(TQZCachedRows::ReaderValueBounds(early.get(), b));  // set up since
  EXPECT_EQ(b.MinInteger, -3);
  EXPECT_EQ(b.MaxInteger, kMax);
  ASSERT_TRUE(t.Engine.ColumnValueBounds(4, b));
  EXPECT_EQ(b.Nulls, 6);
  EXPECT_EQ(b.Values(), 0);
  // Texts and Booleans keep none; no reader of the engine, none.
  EXPECT_FALSE(TQZCachedRows::ReaderValueBounds(t.Engine.CreateColumnReader(3).get(), b));
  EXPECT_FALSE(TQZCachedRows::ReaderValueBounds(t.Engine.CreateColumnReader(5).get(), b));
  Ref<IQZValuesReader> wrapped = Make<TSingleReads>(t.Engine.CreateColumnReader(0));
  EXPECT_FALSE(TQZCachedRows::ReaderValueBounds(wrapped.get(), b));

  // A begun row (which a reader may see) is in no bounds: none while it stands.
  t.Engine.BeginRow();
  t.Engine.WriteInteger(0, -100);
  EXPECT_FALSE(TQZCachedRows::ReaderValueBounds(early.get(), b));
  t.Engine.CancelRow();
  ExpectBoundsOfTheRows(t.Engine, 0, 6);
  // A row appended from an image joins them.
  std::vector<uint8_t> image;
  t.Engine.BeginRow();
  t.Engine.WriteInteger(0, -7);
  t.Engine.WriteFloat(1, 99);
  t.Engine.WriteRow();
  t.Engine.ReadRawRow(6, image);
  t.Engine.AppendRawRow(image);
  for (int32_t c : {0, 1, 2, 4}) ExpectBoundsOfTheRows(t.Engine, c, 8);
  // Dropped rows leave the bounds of every row posted, which still hold of the rest.
  t.Engine.TruncateRows(2);
  ASSERT_TRUE(TQZCachedRows::ReaderValueBounds(early.get(), b));
  EXPECT_EQ(b.Rows, 8);
  EXPECT_EQ(b.MinInteger, -7);

  // A detached reader and the readers of a cleared engine have none; a new generation starts
  // anew.
  Ref<IQZValuesReader> detached = t.Engine.CreateColumnReader(0);
  TQZCachedRows::DetachColumnReader(detached.get());
  EXPECT_FALSE(TQZCachedRows::ReaderValueBounds(detached.get(), b));
  t.Engine.Clear();
  EXPECT_FALSE(TQZCachedRows::ReaderValueBounds(early.get(), b));
  t.Engine.BeginRow();
  t.Engine.WriteInteger(0, 40);
  t.Engine.WriteRow();
  ExpectBoundsOfTheRows(t.Engine, 0, 1);

  // Rows appended in a batch join them too; a cleared engine starts anew.
  TQZRowBatch batch;
  t.Engine.ReadRawRowsApart({}, {}, batch);
  {
    TQZRowBatchWriter w(batch, *batch.Layout);
    w.Begin();
    w.SetInteger(0, -1000);
  }
  t.Engine.AppendRowBatch(batch, 1);
  ExpectBoundsOfTheRows(t.Engine, 0, 2);
  ASSERT_TRUE(t.Engine.ColumnValueBounds(0, b));
  EXPECT_EQ(b.MinInteger, -1000);
  t.Engine.Clear();
  t.Engine.BeginRow();
  t.Engine.WriteRow();
  ExpectBoundsOfTheRows(t.Engine, 0, 1);
}

// The order of a column's values that are neither null nor NaN: rising through ties (the two
// zeros equal), nulls and NaNs between them, falling, one step out of order at either end, no
// value, one or one repeated; each as Float, as Date/time and (the integral ones) as Integer.
TEST(CachedRowsBounds, PostedRowsKeepWhetherTheValuesRiseOrFall) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::optional<double> null;
  const std::vector<std::vector<std::optional<double>>> cases = {{1, 2, 2, null, 3, nan, 3, 7},
                                                                 {-inf, -0.0, 0.0, -0.0, 1, inf},
                                                                 {9, null, 9, 4, nan, -2, -2},
                                                                 {5, 1, 2, 3},
                                                                 {1, 2, 3, 0},
                                                                 {3, 2, 1, 4},
                                                                 {null, nan, null},
                                                                 {nan, 8, nan},
                                                                 {6},
                                                                 {4, 4, 4}};
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(::testing::Message() << "case " << k);
    Rows t({dtFloat, dtDateTime, dtInteger});
    bool integral = true;
    for (const std::optional<double>& v : cases[k]) {
      t.Engine.BeginRow();
      if (v) {
        t.Engine.WriteFloat(0, *v);
        t.Engine.WriteDateTime(1, *v);
        integral = integral && std::isfinite(*v);
        if (std::isfinite(*v)) t.Engine.WriteInteger(2, static_cast<int64_t>(*v));
      }
      t.Engine.WriteRow();
    }
    const auto rows = static_cast<int64_t>(cases[k].size());
    ExpectBoundsOfTheRows(t.Engine, 0, rows);
    ExpectBoundsOfTheRows(t.Engine, 1, rows);
    if (integral) ExpectBoundsOfTheRows(t.Engine, 2, rows);
  }
}

// The rows a bulk append reads on the pool part by part, the rows of batches read apart and of
// batches written value by value keep the bounds of posting the same rows one by one: a table of
// column shapes (rising, falling, one value, one null, one NaN, +0 and -0 in either order, all
// null, all NaN, a step against the order exactly where a part or a batch begins, a part without
// values between values out of order, values only in the middle, none in the first quarter) as
// Float, Date/time and Integer columns, in one append, in several (a one-row one between), in
// batches taken whole and in part, with a numbered column; a row posted after them continues
// them. Texts, Variants and Booleans keep none; no rows keep empty bounds.
TEST(CachedRowsBounds, BulkAppendsKeepTheBoundsOfPostingTheRowsOneByOne) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int64_t n = 5 * TQZCachedRows::BulkRowsPerPart + 3;
  // The appends: all rows at once; or in these runs (one of a single row).
  const std::vector<std::pair<int64_t, int64_t>> runs = {{0, 9000}, {9000, 9001}, {9001, n}};
  // Where the engine's parts (and the batches) begin, for steps there.
  std::set<int64_t> starts = {1, n - 1};
  auto addParts = [&](int64_t first, int64_t count) {
    const int64_t threads = std::max<int64_t>(1, std::thread::hardware_concurrency());
    const int64_t parts = std::min<int64_t>({threads, 16, count / TQZCachedRows::BulkRowsPerPart});
    for (int64_t k = 0; k < parts; ++k) starts.insert(first + count * k / parts);
  };
  addParts(0, n);
  for (const auto& [from, to] : runs) addParts(from, to - from);
  starts.erase(0);

  using TValue = std::function<std::optional<double>(int64_t)>;
  std::vector<TValue> shapes = {
      [](int64_t i) { return static_cast<double>(i / 3); },
      [](int64_t i) { return -static_cast<double>(i / 5); },
      [](int64_t) { return 7.0; },
      [&](int64_t i) -> std::optional<double> {
        if (i == n / 2) return std::nullopt;
        return static_cast<double>(i);
      },
      [&](int64_t i) { return i == n / 3 ? nan : static_cast<double>(i); },
      [](int64_t i) { return i % 3 ? 0.0 : -0.0; },
      [](int64_t i) { return i % 3 == 1 ? -0.0 : 0.0; },
      [](int64_t) -> std::optional<double> { return std::nullopt; },
      [&](int64_t) { return nan; },
      [&](int64_t i) -> std::optional<double> {
        if (i < n / 5) return static_cast<double>(i);
        if (i < 3 * n / 5) return std::nullopt;
        return static_cast<double>(i - n);
      },
      [&](int64_t i) -> std::optional<double> {
        if (i < n / 5 || i >= 3 * n / 5) return std::nullopt;
        return static_cast<double>(i);
      },
      [&](int64_t i) -> std::optional<double> {
        if (i < n / 4) return std::nullopt;
        return -static_cast<double>(i);
      }};
  for (const int64_t p : starts) {
    shapes.push_back([p](int64_t i) { return static_cast<double>(i < p ? i : i - 100); });
    shapes.push_back([p](int64_t i) { return static_cast<double>(i < p ? -i : 100 - i); });
  }
  // Columns: a text, a Variant, a Boolean, the numbered column, then each shape as Float,
  // Date/time and Integer (NaN there: null).
  std::vector<TQZDataType> types = {dtString, dtVariant, dtBoolean, dtInteger};
  for (size_t k = 0; k < shapes.size(); ++k)
    types.insert(types.end(), {dtFloat, dtDateTime, dtInteger});
  const int32_t key = 3;
  auto valueOf = [&](int32_t c, int64_t i) -> std::optional<double> {
    const std::optional<double> v = shapes[static_cast<size_t>(c - 4) / 3](i);
    if (types[static_cast<size_t>(c)] == dtInteger && v && std::isnan(*v)) return std::nullopt;
    return v;
  };
  // Row i as posted one by one; the numbered column holds i + 1.
  auto post = [&](TQZCachedRows& e, int64_t i) {
    e.BeginRow();
    e.WriteString(0, "s" + std::to_string(i % 7));
    e.WriteVariant(1, Variant(i));
    e.WriteBoolean(2, i % 2 == 0);
    e.WriteInteger(key, i + 1);
    for (int32_t c = 4; c < static_cast<int32_t>(types.size()); ++c)
      if (const std::optional<double> v = valueOf(c, i)) {
        if (types[static_cast<size_t>(c)] == dtInteger)
          e.WriteInteger(c, static_cast<int64_t>(*v));
        else
          e.WriteFloat(c, *v);
      }
    e.WriteRow();
  };
  Rows plain(types);
  for (int64_t i = 0; i < n; ++i) post(plain.Engine, i);
  std::vector<TBatch> images;  // of each run
  for (const auto& [from, to] : runs) {
    TLastSeenFinder finder;
    images.push_back(BulkImages(plain.Engine, from, to, finder));
  }
  TLastSeenFinder all;
  const TBatch whole = BulkImages(plain.Engine, 0, n, all);
  // A row after the others, against their order: posted one by one onto each table.
  auto postLast = [&](TQZCachedRows& e) {
    e.BeginRow();
    for (int32_t c = 4; c < static_cast<int32_t>(types.size()); ++c)
      if (types[static_cast<size_t>(c)] == dtInteger)
        e.WriteInteger(c, int64_t{-5});
      else
        e.WriteFloat(c, c % 2 ? 0.0 : -0.0);
    e.WriteRow();
  };

  enum TMode { mOneAppend, mAppends, mBatchesReadApart, mBatchesWritten };
  for (const TMode mode : {mOneAppend, mAppends, mBatchesReadApart, mBatchesWritten}) {
    SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode));
    Rows t(types);
    if (mode == mOneAppend) t.Engine.AppendRawRows(whole.Images, whole.Ends);
    if (mode == mAppends)
      for (const TBatch& b : images) t.Engine.AppendRawRows(b.Images, b.Ends);
    if (mode == mBatchesReadApart) {
      t.Engine.AppendRawRows({}, {});
      for (size_t k = 0; k < runs.size(); ++k) {
        TQZRowBatch batch;
        t.Engine.ReadRawRowsApart(images[k].Images, images[k].Ends, batch);
        t.Engine.AppendRowBatch(batch, batch.Count(), key, runs[k].first + 1);
      }
    }
    if (mode == mBatchesWritten) {
      t.Engine.AppendRawRows({}, {});
      const TQZTupleMetaData& layout = *t.Engine.RowLayout();
      for (const auto& [from, to] : runs) {
        // Each batch on a thread of its own; the first with rows past those taken that would
        // change every column's bounds.
        TQZRowBatch batch;
        const int64_t past = from == 0 ? 3 : 0;
        std::thread writer([&] {
          TQZRowBatchWriter w(batch, layout);
          for (int64_t i = from; i < to + past; ++i) {
            w.Begin();
            w.SetString(0, "s" + std::to_string(i % 7));
            w.SetBoolean(2, i % 2 == 0);
            w.Present(key);
            for (int32_t c = 4; c < static_cast<int32_t>(types.size()); ++c) {
              const std::optional<double> v = i < to ? valueOf(c, i) : -1e15;
              if (!v) continue;
              if (types[static_cast<size_t>(c)] == dtInteger)
                w.SetInteger(c, static_cast<int64_t>(*v));
              else
                w.SetReal(c, *v);
            }
          }
        });
        writer.join();
        t.Engine.AppendRowBatch(batch, to - from, key, from + 1);
      }
    }
    ASSERT_EQ(t.Engine.StoredRowCount(), n);
    ExpectSameBounds(t.Engine, plain.Engine);
    for (int32_t c : {0, 1, 2}) {
      TQZColumnValueBounds b;
      EXPECT_FALSE(TQZCachedRows::ReaderValueBounds(t.Engine.CreateColumnReader(c).get(), b));
    }
    Rows last(types);
    for (int64_t i = 0; i < n; ++i) post(last.Engine, i);
    postLast(last.Engine);
    postLast(t.Engine);
    ExpectSameBounds(t.Engine, last.Engine);
  }

  // No rows: the bounds of none, from an empty append, an empty batch or one taken not at all.
  Rows none(types);
  none.Engine.PrepareRowsCapacity(1);
  for (int k = 0; k < 3; ++k) {
    Rows e(types);
    e.Engine.AppendRawRows({}, {});
    TQZRowBatch batch;
    if (k == 1) e.Engine.ReadRawRowsApart({}, {}, batch);
    if (k == 2) {
      TQZRowBatchWriter w(batch, *e.Engine.RowLayout());
      w.Begin();
      w.SetInteger(4 + 2, 9);
    }
    e.Engine.AppendRowBatch(batch, 0, key, 1);
    ExpectSameBounds(e.Engine, none.Engine);
    TQZColumnValueBounds b;
    ASSERT_TRUE(e.Engine.ColumnValueBounds(key, b));
    EXPECT_EQ(b.Rows, 0);
    EXPECT_EQ(b.Values(), 0);
  }
}

TEST(CachedRowsBulk, RowsWrittenApartHoldTheValuesAndShareTheirTexts) {
  const std::vector<TQZDataType> types = {dtString, dtString,  dtString,   dtInteger,
                                          dtFloat,  dtBoolean, dtDateTime, dtInteger};
  struct Case {
    int64_t Rows;   // of each of the two batches
    int64_t Taken;  // rows of the second batch appended (-1: all)
    int32_t Key;    // the numbered column (-1: none)
  };
  const Case cases[] = {{1, -1, -1}, {3, -1, 7}, {9000, -1, 7}, {9000, 4000, -1}, {500, 0, 7}};
  auto kind = [](int64_t r) {
    return std::string(r % 3 == 0 ? "north" : r % 3 == 1 ? "south" : "east");
  };
  auto phase = [](int64_t r) {
    return r < 2000 ? "early" + std::to_string(r % 2) : "late" + std::to_string(r);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Rows << " " << c.Taken << " " << c.Key);
    Rows t(types), plain(types);
    t.Engine.AppendRawRows({}, {});
    TQZRowBatch probe;
    t.Engine.ReadRawRowsApart({}, {}, probe);
    ASSERT_EQ(probe.Layout, t.Engine.RowLayout());
    ASSERT_EQ(probe.Count(), 0);
    const TQZTupleMetaData& layout = *probe.Layout;
    // Row r of the batch starting at first: every ninth value null, an empty text now and then.
    auto write = [&](TQZRowBatch& batch, int64_t first) {
      TQZRowBatchWriter w(batch, layout);
      for (int64_t r = 0; r < c.Rows; ++r) {
        const int64_t g = first + r;
        w.Begin();
        if (g % 9 != 1) w.SetString(0, g % 7 == 3 ? std::string() : kind(g));
        if (g % 9 != 2) w.SetString(1, "id" + std::to_string(g));
        if (g % 9 != 3) w.SetString(2, phase(r));
        if (g % 9 != 4) w.SetInteger(3, g * 31 - 5000);
        if (g % 9 != 5) w.SetReal(4, static_cast<double>(g) / 4);
        if (g % 9 != 6) w.SetBoolean(5, g % 2 == 0);
        if (g % 9 != 7) w.SetReal(6, 40000.5 + static_cast<double>(g));
        if (c.Key >= 0) w.Present(c.Key);
      }
    };
    TQZRowBatch b1, b2;
    std::thread t1([&] { write(b1, 0); });
    std::thread t2([&] { write(b2, c.Rows); });
    t1.join();
    t2.join();
    ASSERT_EQ(b1.Count(), c.Rows);
    ASSERT_EQ(b2.Count(), c.Rows);
    const int64_t taken = c.Taken < 0 ? c.Rows : c.Taken;
    t.Engine.AppendRowBatch(b1, b1.Count(), c.Key, 7);
    t.Engine.AppendRowBatch(b2, taken, c.Key, 7 + c.Rows);
    const int64_t total = c.Rows + taken;
    ASSERT_EQ(t.Engine.StoredRowCount(), total);
    // The same values written cell by cell.
    for (int64_t g = 0; g < total; ++g) {
      const int64_t r = g < c.Rows ? g : g - c.Rows;
      plain.Engine.BeginRow();
      uint8_t* row = plain.Engine.EditRow();
      const TQZTupleMetaData& pm = *plain.Engine.RowLayout();
      if (g % 9 != 1) pm.SetAsString(row, 0, g % 7 == 3 ? std::string() : kind(g));
      if (g % 9 != 2) pm.SetAsString(row, 1, "id" + std::to_string(g));
      if (g % 9 != 3) pm.SetAsString(row, 2, phase(r));
      if (g % 9 != 4) pm.SetAsInteger(row, 3, g * 31 - 5000);
      if (g % 9 != 5) pm.SetAsFloat(row, 4, static_cast<double>(g) / 4);
      if (g % 9 != 6) pm.SetAsBoolean(row, 5, g % 2 == 0);
      if (g % 9 != 7) pm.SetAsDateTime(row, 6, 40000.5 + static_cast<double>(g));
      if (c.Key >= 0) pm.SetAsInteger(row, c.Key, 7 + g);
      plain.Engine.WriteRow();
    }
    std::map<const char*, int64_t> holders;
    std::set<const char*> instances[3][2];  // by column and batch
    for (int64_t g = 0; g < total; ++g) {
      ASSERT_TRUE(layout.SameTuples(t.Engine.GetRow(g), plain.Engine.GetRow(g))) << g;
      for (int32_t k = 0; k < 3; ++k)
        if (const char* data = t.StringData(g, k); data && !layout.IsNull(t.Engine.GetRow(g), k)) {
          ++holders[data];
          instances[k][g < c.Rows ? 0 : 1].insert(data);
        }
    }
    for (const auto& [data, count] : holders) {
      TQZStringRef ref = TQZStringRef::Adopt(data);
      const int32_t counted = ref.RefCount();
      ref.Detach();
      ASSERT_EQ(counted, count) << data;
    }
    if (c.Rows == 9000) {
      EXPECT_EQ(instances[0][0].size(), 3u);
      EXPECT_EQ(instances[1][0].size(), static_cast<size_t>(c.Rows - c.Rows / 9));
      // "early0" and "early1" shared; the late texts one a row once the column is given up,
      // which happens after the look-ups of the trial: some of them are new ones.
      EXPECT_LE(instances[2][0].size(), static_cast<size_t>(2 + (c.Rows - 2000)));
      EXPECT_GE(instances[2][0].size(), static_cast<size_t>(c.Rows - 2000 - c.Rows / 9));
    }
    // Half of the table is freed again row by row, and a batch dropped unappended frees its
    // own rows.
    t.Engine.TruncateRows(total / 2);
    TQZRowBatch dropped;
    write(dropped, 0);
  }
}

// Rows written apart in layouts of every width of null bits (1 to 3 bytes, 4 to 8, more), the
// first row all null, the last with every value, the others a random choice: each row holds the
// null bits and values of the same row written cell by cell.
TEST(CachedRowsBulk, RowsWrittenApartHoldTheirNullBitsAtEveryWidth) {
  std::mt19937 rng(20270104);
  for (const int32_t width : {1, 7, 8, 9, 17, 24, 25, 31, 33, 57, 64, 65, 100}) {
    SCOPED_TRACE(::testing::Message() << width << " columns");
    std::vector<TQZDataType> types;
    for (int32_t c = 0; c < width; ++c) types.push_back(c % 3 == 2 ? dtString : dtInteger);
    Rows t(types), plain(types);
    t.Engine.AppendRawRows({}, {});
    TQZRowBatch batch;
    t.Engine.ReadRawRowsApart({}, {}, batch);
    const TQZTupleMetaData& layout = *batch.Layout;
    constexpr int64_t kRows = 40;
    std::vector<std::vector<int32_t>> present(kRows);
    for (int64_t r = 0; r < kRows; ++r)
      for (int32_t c = 0; c < width; ++c)
        if (r == kRows - 1 || (r > 0 && rng() % 3 != 0))
          present[static_cast<size_t>(r)].push_back(c);
    auto text = [](int64_t r, int32_t c) { return "t" + std::to_string((r + c) % 5); };
    {
      TQZRowBatchWriter w(batch, layout);
      for (int64_t r = 0; r < kRows; ++r) {
        w.Begin();
        for (const int32_t c : present[static_cast<size_t>(r)]) {
          if (types[static_cast<size_t>(c)] == dtString)
            w.SetString(c, text(r, c));
          else
            w.SetInteger(c, r * 1000 + c);
        }
      }
    }
    t.Engine.AppendRowBatch(batch, kRows);
    for (int64_t r = 0; r < kRows; ++r) {
      plain.Engine.BeginRow();
      uint8_t* row = plain.Engine.EditRow();
      const TQZTupleMetaData& pm = *plain.Engine.RowLayout();
      for (const int32_t c : present[static_cast<size_t>(r)]) {
        if (types[static_cast<size_t>(c)] == dtString)
          pm.SetAsString(row, c, text(r, c));
        else
          pm.SetAsInteger(row, c, r * 1000 + c);
      }
      plain.Engine.WriteRow();
    }
    for (int64_t r = 0; r < kRows; ++r) {
      const std::vector<int32_t>& p = present[static_cast<size_t>(r)];
      for (int32_t c = 0; c < width; ++c)
        ASSERT_EQ(layout.IsNull(t.Engine.GetRow(r), c), std::find(p.begin(), p.end(), c) == p.end())
            << r << " " << c;
      ASSERT_TRUE(layout.SameTuples(t.Engine.GetRow(r), plain.Engine.GetRow(r))) << r;
    }
  }
}

// A row begins with its values zeroed, also in blocks of an earlier batch whose rows held values
// in every byte: rows of values of one byte to well past a hundred (a multiple of eight and
// not), every other column left null; the null ones read zero bytes, the others their values.
TEST(CachedRowsBulk, RowsBegunInReusedBlocksHoldZerosWhereTheyAreNull) {
  std::vector<std::vector<TQZDataType>> shapes = {
      {dtBoolean},
      {dtInteger},
      {dtInteger, dtBoolean},
      {dtBoolean, dtBoolean, dtBoolean, dtFloat},
      {dtString, dtString, dtString, dtInteger, dtInteger, dtInteger, dtInteger, dtInteger,
       dtFloat},
      {dtInteger, dtInteger, dtFloat, dtFloat, dtDateTime, dtBoolean, dtString, dtString, dtString,
       dtString},
  };
  for (const size_t n : {15, 16, 17}) shapes.emplace_back(n, dtInteger);
  shapes.push_back(std::vector<TQZDataType>(16, dtInteger));
  shapes.back().push_back(dtBoolean);
  constexpr int64_t kRows = 40000;  // rows over several of the writer's blocks
  for (const std::vector<TQZDataType>& types : shapes) {
    SCOPED_TRACE(::testing::Message() << types.size() << " columns");
    const auto count = static_cast<int32_t>(types.size());
    Rows t(types);
    t.Engine.AppendRawRows({}, {});
    TQZRowBatch probe;
    t.Engine.ReadRawRowsApart({}, {}, probe);
    const TQZTupleMetaData& layout = *probe.Layout;
    auto width = [&](int32_t c) { return types[static_cast<size_t>(c)] == dtBoolean ? 1 : 8; };
    auto write = [&](TQZRowBatchWriter& w, int32_t c, int64_t r) {
      switch (types[static_cast<size_t>(c)]) {
        case dtBoolean:
          w.SetBoolean(c, true);
          break;
        case dtInteger:
          w.SetInteger(c, -1 - r);
          break;
        case dtString:
          w.SetString(c, "text " + std::to_string(r % 5));
          break;
        default:
          w.SetReal(c, -1.5 - static_cast<double>(r));
          break;
      }
    };
    for (int pass = 0; pass < 2; ++pass) {
      TQZRowBatch batch;
      {
        TQZRowBatchWriter w(batch, layout);
        for (int64_t r = 0; r < kRows; ++r) {
          w.Begin();
          for (int32_t c = 0; c < count; ++c)
            if (pass == 0 || (r + c) % 2 == 0) write(w, c, r);
        }
      }
      if (pass == 0) continue;  // its blocks go back for the next batch
      for (int64_t r = 0; r < kRows; ++r) {
        const uint8_t* row = batch.Rows[static_cast<size_t>(r)];
        for (int32_t c = 0; c < count; ++c) {
          const bool null = (r + c) % 2 != 0;
          ASSERT_EQ(layout.IsNull(row, c), null) << "row " << r << " column " << c;
          if (!null) continue;
          const uint8_t* value = row + layout.Offset(c);
          ASSERT_EQ(std::count(value, value + width(c), 0), width(c))
              << "row " << r << " column " << c;
        }
      }
    }
  }
}

// A batch's texts outlive the writer that made them, the rows that held them and the table:
// texts kept by references of their own read the same after the table is gone, whichever of
// the rows (appended, freed unappended, truncated) let go of them first.
TEST(CachedRowsBulk, TextsOfABatchOutliveTheirRowsAndTable) {
  constexpr int64_t kRows = 60000;  // texts over several of the writer's blocks
  auto text = [](int64_t r) {
    return "text" + std::to_string(r * 7919) + std::string(r % 23, '+');
  };
  std::vector<std::pair<int64_t, TQZStringRef>> kept;
  {
    Rows t({dtString, dtInteger});
    t.Engine.AppendRawRows({}, {});
    TQZRowBatch batch;
    t.Engine.ReadRawRowsApart({}, {}, batch);
    const TQZTupleMetaData& layout = *batch.Layout;
    {
      TQZRowBatchWriter w(batch, layout);
      for (int64_t r = 0; r < kRows; ++r) {
        w.Begin();
        w.SetString(0, text(r));
        w.SetInteger(1, r);
      }
    }
    // Two thirds appended, the rest freed with the batch; then half of the table truncated.
    t.Engine.AppendRowBatch(batch, kRows * 2 / 3);
    for (int64_t r = 0; r < kRows * 2 / 3; r += 7) {
      const char* data = t.StringData(r, 0);
      TQZStringRef::AddRefData(data);
      kept.emplace_back(r, TQZStringRef::Adopt(data));
    }
    t.Engine.TruncateRows(kRows / 3);
  }
  for (const auto& [r, ref] : kept) ASSERT_EQ(ref.View(), text(r)) << r;
  // Released from the last to the first.
  while (!kept.empty()) kept.pop_back();
}

// A column of rows texts drawn from texts, every other row repeating the row before it (so that
// the column is looked up throughout), written into t's one text column through a row batch
// writer; answers the column.
std::vector<std::string> WriteRepeatedTexts(Rows& t, const std::vector<std::string>& texts,
                                            int64_t rows, std::mt19937& rng) {
  std::vector<std::string> column;
  for (int64_t r = 0; r < rows; ++r)
    column.push_back(r > 0 && rng() % 2 == 0 ? column.back() : texts[rng() % texts.size()]);
  t.Engine.AppendRawRows({}, {});
  TQZRowBatch batch;
  t.Engine.ReadRawRowsApart({}, {}, batch);
  const TQZTupleMetaData& layout = *batch.Layout;
  {
    TQZRowBatchWriter w(batch, layout);
    for (const std::string& text : column) {
      w.Begin();
      w.SetString(0, text);
    }
  }
  t.Engine.AppendRowBatch(batch, rows);
  return column;
}

// Texts of every length around the longest that a look-up tells apart by its hash's two words,
// many of the same length that differ in one byte only (at any place up to 17 bytes, else at the
// start, the middle or the end), from a few letters so that they repeat and share the look-up
// slots: every row holds its own text, a text is shared only with an equal one and always with
// the row before when that holds it, and each shared text is counted once a row.
TEST(CachedRowsBulk, TextsAroundTheComparedCopysLengthShareOnlyWithEqualTexts) {
  std::mt19937 rng(20270102);
  std::vector<std::string> texts;
  for (size_t n = 1; n <= 40; ++n) {
    const std::string base(n, 'a');
    texts.push_back(base);
    std::vector<size_t> places = {0, n / 2, n - 1};
    if (n <= 17)
      for (size_t at = 1; at + 1 < n; ++at)
        if (at != n / 2) places.push_back(at);
    for (const size_t at : places) {
      std::string other = base;
      other[at] = 'b';
      texts.push_back(other);
    }
  }
  for (int i = 0; i < 400; ++i) {
    std::string t(1 + rng() % 24, 'x');
    for (char& ch : t) ch = static_cast<char>('p' + rng() % 3);
    texts.push_back(t);
  }
  constexpr int64_t kRows = 30000;
  Rows t({dtString});
  const std::vector<std::string> column = WriteRepeatedTexts(t, texts, kRows, rng);
  std::map<const char*, int64_t> holders;
  std::map<const char*, std::string> heldText;
  for (int64_t r = 0; r < kRows; ++r) {
    const char* data = t.StringData(r, 0);
    ASSERT_EQ(TQZStringRef::ViewOf(data), column[static_cast<size_t>(r)]) << r;
    ++holders[data];
    heldText.emplace(data, column[static_cast<size_t>(r)]);
  }
  // A text the row before holds is the last one remembered in its slot: shared.
  for (int64_t r = 1; r < kRows; ++r) {
    const auto i = static_cast<size_t>(r);
    if (column[i] == column[i - 1]) {
      ASSERT_EQ(t.StringData(r, 0), t.StringData(r - 1, 0)) << r << " " << column[i];
    }
  }
  for (const auto& [data, count] : holders) {
    TQZStringRef ref = TQZStringRef::Adopt(data);
    const int32_t counted = ref.RefCount();
    ref.Detach();
    ASSERT_EQ(counted, count) << heldText[data];
  }
}

// Texts whose hashes are all equal (the hash is 0 for each, so they meet in one look-up slot):
// of 8 to 15 bytes that share their first 8 and differ after them, of 16 bytes that share bytes
// 0-3 and 8-11 and differ in the others, of 17 and 24 bytes (compared where they lie, not with a
// copy) that differ behind their first 8 or 16. Only the bytes (and beside them the lengths) tell
// them apart: every row holds its own text, and a text is shared only with an equal one.
TEST(CachedRowsBulk, TextsOfOneHashAreToldApartByTheirBytes) {
  const std::string lead8("\xdb\x28\xb4\xa0\xd1\x7e\x03\xe7", 8);  // for 17 and 24 bytes
  const std::string half0("\xd1\x7e\x03\xe7", 4);
  const std::string half1("\xdb\x28\xb4\xa0", 4);
  const std::string lead8Short = half0 + half1;  // for 8 to 15 bytes
  std::vector<std::string> texts;
  for (size_t n = 8; n <= 15; ++n)
    for (const char tail : {'a', 'b', 'c'}) {
      std::string t = lead8Short + std::string(n - 8, 'q');
      if (n > 8) t[n - 1] = tail;
      if (n > 9) t[8] = static_cast<char>(tail + 3);
      if (n > 8 || tail == 'a') texts.push_back(t);
    }
  for (const char* free : {"wxyz", "wxyZ", "Wxyz"})
    for (const char* other : {"pqrs", "pqrS"}) texts.push_back(half0 + free + half1 + other);
  for (const char at8 : {'a', 'b'}) texts.push_back(lead8 + at8 + std::string(8, '\0'));
  for (const char* tail : {"12345678", "12345679", "02345678"})
    texts.push_back(lead8 + lead8 + tail);
  for (const std::string& t : texts) ASSERT_EQ(HashBytes(t.data(), t.size()), 0u) << t.size();
  ASSERT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), texts.size());

  std::mt19937 rng(20270103);
  constexpr int64_t kRows = 20000;
  Rows t({dtString});
  const std::vector<std::string> column = WriteRepeatedTexts(t, texts, kRows, rng);
  std::map<const char*, std::string> heldText;
  int64_t shared = 0;
  for (int64_t r = 0; r < kRows; ++r) {
    const auto i = static_cast<size_t>(r);
    const char* data = t.StringData(r, 0);
    ASSERT_EQ(TQZStringRef::ViewOf(data), column[i]) << r;
    const auto [held, added] = heldText.emplace(data, column[i]);
    ASSERT_EQ(held->second, column[i]) << r;
    if (r > 0 && column[i] == column[i - 1]) {
      ASSERT_EQ(data, t.StringData(r - 1, 0)) << r;
      ++shared;
    }
  }
  ASSERT_GT(shared, kRows / 4);  // looked up throughout
}

// The null flags set.
int64_t NullCount(const std::vector<uint8_t>& nulls) {
  int64_t n = 0;
  for (const uint8_t f : nulls) n += f;
  return n;
}

// The runs of rows a bulk append notes from what its parts saw are those of a walk over every
// new row's slot, from the runs the table held before: reads of several parts (each part's rows
// in blocks of its own heap, so runs end inside parts and between them), of one part, and rows
// one by one between them.
TEST(CachedRowsBulk, ReadsInPartsNoteTheRunsOfAWalkOverEveryRow) {
  struct TRuns {
    std::vector<TQZRowRun> Closed;
    TQZRowRun Open;
  };
  auto runsOf = [](TQZCachedRows& e) {
    const TQZRowRuns runs = e.RowRuns(e.Rows().get());
    return TRuns{std::vector<TQZRowRun>(runs.Closed, runs.Closed + runs.ClosedCount), runs.Open};
  };
  // The walk: every row from the end of the runs held on.
  auto walked = [](TRuns held, TQZCachedRows& e) {
    uint8_t* const* items = e.Rows()->Items();
    const TQZRowRuns runs = e.RowRuns(e.Rows().get());
    for (int64_t r = held.Open.End; r < e.StoredRowCount(); ++r) {
      if (r == held.Open.First ||
          reinterpret_cast<uintptr_t>(items[r]) ==
              reinterpret_cast<uintptr_t>(items[r - 1]) + static_cast<uintptr_t>(runs.Stride))
        continue;
      if (r - held.Open.First >= 64) held.Closed.push_back({held.Open.First, r});
      held.Open.First = r;
    }
    held.Open.End = e.StoredRowCount();
    return held;
  };
  const int64_t part = TQZCachedRows::BulkRowsPerPart;
  Rows source(kBulkTypes);
  const int64_t ends[] = {20 * part + 77, 20 * part + 177, 21 * part, 21 * part + 50,
                          40 * part + 1};
  FillBulkSource(source.Engine, ends[std::size(ends) - 1]);
  TLastSeenFinder finder;
  Rows t(kBulkTypes);
  int64_t from = 0;
  size_t closed = 0;
  for (size_t k = 0; k < std::size(ends); ++k) {
    SCOPED_TRACE(::testing::Message() << "rows " << from << " to " << ends[k]);
    const TBatch b = BulkImages(source.Engine, from, ends[k], finder);
    const TRuns before = runsOf(t.Engine);
    if (k == 1)
      AppendOneByOne(t.Engine, b);
    else
      t.Engine.AppendRawRows(b.Images, b.Ends);
    const TRuns expected = walked(before, t.Engine), got = runsOf(t.Engine);
    ASSERT_EQ(got.Closed.size(), expected.Closed.size());
    for (size_t i = 0; i < got.Closed.size(); ++i) {
      EXPECT_EQ(got.Closed[i].First, expected.Closed[i].First) << i;
      EXPECT_EQ(got.Closed[i].End, expected.Closed[i].End) << i;
    }
    EXPECT_EQ(got.Open.First, expected.Open.First);
    EXPECT_EQ(got.Open.End, expected.Open.End);
    closed = got.Closed.size();
    from = ends[k];
  }
  // Many runs: more than one a part (blocks end inside parts).
  EXPECT_GT(closed, static_cast<size_t>(2 * 40));
}

// The block reads of a Float, Integer or String column go through the runs of rows laid one
// after another (TQZRowRuns) from a run's first slot on; every way of writing rows, with the runs
// it leaves (long, short, cut, broken by another table's rows in a shared heap or by bulk parts),
// reads what the cells read, bit for bit (texts with their nulls, "" apart from null), over
// blocks across the runs' ends; so do the cells handed out where they lie (IColumnCellsView: in
// a copy's block, or read into the buffers), a text as its data pointer.

TEST(CachedRowsBatch, BlocksAcrossTheRunsOfRowsReadAsTheCells) {
  const std::vector<TQZDataType> mixed{dtFloat, dtString, dtInteger, dtFloat, dtInteger};
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(), -0.0, 0.0,
                             std::numeric_limits<double>::infinity(), 1e-310};
  // Columns 0 and 2 hold nulls, 3 and 4 none; 1 a text.
  auto fill = [&](TQZCachedRows& e, int64_t rows, std::mt19937_64& random) {
    for (int64_t i = 0; i < rows; ++i) {
      e.BeginRow();
      if (random() % 4)
        e.WriteFloat(0, random() % 3 ? static_cast<double>(random() % 999) / 4
                                     : specials[random() % std::size(specials)]);
      if (random() % 3) e.WriteString(1, random() % 9 ? "t" + std::to_string(random() % 50) : "");
      if (random() % 5) e.WriteInteger(2, static_cast<int64_t>(random() % 2001) - 1000);
      e.WriteFloat(3, random() % 7 ? -static_cast<double>(i) : specials[random() % 2]);
      e.WriteInteger(4, i % 11 ? i : std::numeric_limits<int64_t>::min());
      e.WriteRow();
    }
  };
  struct Case {
    const char* Name;
    bool Bulk;   // the bulk source's columns, else mixed
    int InRuns;  // 1: every posted row lies in a run, 0: some do and some do not, -1: either
    std::function<void(TQZCachedRows&, std::mt19937_64&)> Write;
  };
  TQZLinearHeap shared;
  Rows other(mixed);
  other.Engine.SetSharedHeap(&shared);
  const Case cases[] = {
      {"one by one", false, 1, [&](TQZCachedRows& e, auto& r) { fill(e, 5000, r); }},
      {"bursts beside another table in a shared heap", false, 0,
       [&](TQZCachedRows& e, auto& r) {
         e.SetSharedHeap(&shared);
         const int64_t bursts[] = {100, 5, 64, 63, 1, 200, 65};
         for (int k = 0; k < 40; ++k) {
           fill(e, bursts[k % std::size(bursts)], r);
           fill(other.Engine, 1 + k % 3, r);
         }
       }},
      {"begun and cancelled rows between", false, -1,
       [&](TQZCachedRows& e, auto& r) {
         for (int k = 0; k < 60; ++k) {
           fill(e, 37 + k % 50, r);
           e.BeginRow();
           e.WriteInteger(2, 5);
           e.CancelRow();
         }
       }},
      {"truncated inside a run, at a run's end, to none, and written again", false, -1,
       [&](TQZCachedRows& e, auto& r) {
         // Another table's rows after each truncation: the rows written again lie elsewhere.
         e.SetSharedHeap(&shared);
         auto truncate = [&](int64_t count) {
           e.TruncateRows(count);
           fill(other.Engine, 2, r);
         };
         fill(e, 3000, r);
         truncate(1500);
         fill(e, 700, r);
         const TQZRowRuns runs = e.RowRuns(e.Rows().get());
         ASSERT_GT(runs.ClosedCount, 0u);
         truncate(runs.Closed[0].End);
         fill(e, 100, r);
         truncate(0);
         fill(e, 2500, r);
         truncate(2499);
         fill(e, 1, r);
       }},
      {"bulk appends in parts, batches read apart and rows one by one", true, -1,
       [&](TQZCachedRows& e, auto&) {
         Rows source(kBulkTypes);
         FillBulkSource(source.Engine, 21000);
         TLastSeenFinder f0, f1, f2;
         const TBatch a = BulkImages(source.Engine, 0, 10000, f0);
         const TBatch b = BulkImages(source.Engine, 10000, 19000, f1);
         const TBatch c = BulkImages(source.Engine, 19000, 21000, f2);
         e.AppendRawRows(a.Images, a.Ends);
         TQZRowBatch batch;
         e.ReadRawRowsApart(b.Images, b.Ends, batch);
         e.AppendRowBatch(batch, batch.Count());
         AppendOneByOne(e, c);
         e.TruncateRows(20500);
       }},
  };
  std::mt19937_64 random(2027);
  // Without and with the column copies (every column read is copied once read through).
  const auto check = [&](const Case& c, bool copies) {
    SCOPED_TRACE(::testing::Message() << c.Name << (copies ? ", through column copies" : ""));
    Rows t(c.Bulk ? kBulkTypes : mixed);
    TQZCachedRows::SetColumnCopyMinRowsForTesting(copies ? 1 : int64_t{1} << 40);
    c.Write(t.Engine, random);
    const int64_t rows = t.Engine.StoredRowCount();
    const TQZRowRuns runs = t.Engine.RowRuns(t.Engine.Rows().get());
    // Blocks from each run's ends and from rows between, short and long.
    std::vector<int64_t> starts{0, rows - 1};
    int64_t inRuns = runs.Open.End - runs.Open.First;
    for (size_t k = 0; k < runs.ClosedCount; ++k) {
      inRuns += runs.Closed[k].End - runs.Closed[k].First;
      for (const int64_t at : {runs.Closed[k].First, runs.Closed[k].End})
        for (int64_t d = -2; d <= 1; ++d) starts.push_back(at + d);
    }
    starts.push_back(runs.Open.First - 1);
    starts.push_back(runs.Open.First);
    for (int64_t s = 0; s < rows; s += 997) starts.push_back(s);
    EXPECT_GT(inRuns, 0);
    if (c.InRuns == 1) {
      EXPECT_EQ(inRuns, rows);
    } else if (c.InRuns == 0) {
      EXPECT_LT(inRuns, rows);
    }
    for (int32_t col = 0; col < t.Engine.ColumnCount(); ++col) {
      const TQZDataType type = t.Engine.RowLayout()->DataType(col);
      if (type != dtFloat && type != dtInteger && type != dtString) continue;
      for (const bool raw : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "column " << col << " raw " << raw);
        Ref<IQZValuesReader> batch = t.Engine.CreateColumnReader(col, raw);
        Ref<IQZValuesReader> single = Make<TSingleReads>(batch);
        auto* cells = dynamic_cast<IColumnCellsView*>(batch.get());
        ASSERT_NE(cells, nullptr);
        TQZCellsView view;
        for (const int64_t start : starts) {
          if (start < 0 || start >= rows) continue;
          for (const int64_t length : {int64_t{1}, int64_t{3}, int64_t{70}, int64_t{2000}}) {
            const auto m = static_cast<size_t>(std::min(length, rows - start));
            std::vector<double> f1(m), f2(m);
            std::vector<int64_t> i1(m), i2(m);
            std::vector<uint8_t> n1(m, 7), n2(m, 7);
            if (type == dtString) {
              std::vector<std::string_view> s1(m), s2(m);
              TQZStringBatchStore store1, store2;
              ASSERT_EQ(ReadStringBatch(*batch, start, s1, store1, n1),
                        ReadStringBatch(*single, start, s2, store2, n2));
              ASSERT_EQ(s1, s2) << start;
              ASSERT_TRUE(store1.empty());  // views of the rows' own texts
              // Handed out where they lie: the texts' data pointers (nil for ""), the flags.
              std::vector<const char*> d(m);
              std::vector<uint8_t> n3(m, 7);
              ASSERT_EQ(cells->ViewTextData(start, d, n3, view), NullCount(n2));
              for (size_t k = 0; k < m; ++k) {
                ASSERT_EQ(view.Nulls[k], n2[k]) << start << "+" << k;
                if (!n2[k]) {
                  ASSERT_EQ(TQZStringRef::ViewOf(view.As<const char*>()[k]), s2[k])
                      << start << "+" << k;
                }
              }
              ASSERT_EQ(cells->ViewIntegers(start, i1, n3, view), -1);
              ASSERT_EQ(view.Cells, nullptr);
            } else if (type == dtFloat) {
              ASSERT_EQ(ReadFloatBatch(*batch, start, f1, n1),
                        ReadFloatBatch(*single, start, f2, n2));
              for (size_t k = 0; k < m; ++k)
                ASSERT_EQ(std::bit_cast<uint64_t>(f1[k]), std::bit_cast<uint64_t>(f2[k]))
                    << start << "+" << k;
              std::vector<uint8_t> n3(m, 7);
              ASSERT_EQ(cells->ViewFloats(start, f1, n3, view), NullCount(n2));
              for (size_t k = 0; k < m; ++k) {
                ASSERT_EQ(view.Nulls[k], n2[k]) << start << "+" << k;
                ASSERT_EQ(std::bit_cast<uint64_t>(view.As<double>()[k]),
                          std::bit_cast<uint64_t>(f2[k]))
                    << start << "+" << k;
              }
              ASSERT_EQ(cells->ViewIntegers(start, i1, n3, view), -1);
              ASSERT_EQ(ReadFloatBatch(*batch, start, f1), ReadFloatBatch(*single, start, f2));
            } else {
              ASSERT_EQ(ReadIntegerBatch(*batch, start, i1, n1),
                        ReadIntegerBatch(*single, start, i2, n2));
              ASSERT_EQ(i1, i2) << start;
              std::vector<uint8_t> n3(m, 7);
              ASSERT_EQ(cells->ViewIntegers(start, i1, n3, view), NullCount(n2));
              for (size_t k = 0; k < m; ++k) {
                ASSERT_EQ(view.Nulls[k], n2[k]) << start << "+" << k;
                ASSERT_EQ(view.As<int64_t>()[k], i2[k]) << start << "+" << k;
              }
              ASSERT_EQ(cells->ViewFloats(start, f1, n3, view), -1);
              ASSERT_EQ(ReadIntegerBatch(*batch, start, i1), ReadIntegerBatch(*single, start, i2));
            }
            ASSERT_EQ(n1, n2) << start;
          }
        }
        EXPECT_EQ(t.Engine.HasColumnCopy(col), copies);
      }
    }
    t.Engine.Clear();
  };
  for (const bool copies : {false, true})
    for (const Case& c : cases) check(c, copies);
  TQZCachedRows::SetColumnCopyMinRowsForTesting(TQZCachedRows::kDefaultColumnCopyMinRows);
  other.Engine.Clear();
}

// Readers on several threads at once through the column copies, from random rows and lengths
// (blocks of the copy filled by one read while others wait for none of them), read as the
// cells; a truncation drops the copies, and the rows written after it are read as they are.
TEST(CachedRowsBatch, ColumnCopiesReadOnManyThreadsAsTheCellsAndGoWithATruncation) {
  const std::vector<TQZDataType> types{dtFloat, dtString, dtInteger};
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(), -0.0, 0.0, 1e-310};
  std::mt19937_64 random(31);
  Rows t(types);
  TQZCachedRows::SetColumnCopyMinRowsForTesting(1000);
  auto fill = [&](int64_t rows, int seed) {
    for (int64_t i = 0; i < rows; ++i) {
      t.Engine.BeginRow();
      if (random() % 4)
        t.Engine.WriteFloat(0, random() % 3 ? static_cast<double>(random() % 999) / 4 + seed
                                            : specials[random() % std::size(specials)]);
      if (random() % 3)
        t.Engine.WriteString(1, random() % 9 ? "t" + std::to_string(seed + random() % 50) : "");
      // Column 2 without nulls in the first rows, with some after the truncation.
      if (seed == 0 || random() % 5)
        t.Engine.WriteInteger(2, static_cast<int64_t>(random()) + seed);
      t.Engine.WriteRow();
    }
  };
  auto compare = [&](const char* stage) {
    SCOPED_TRACE(stage);
    const int64_t rows = t.Engine.StoredRowCount();
    for (int32_t col = 0; col < 3; ++col) {
      SCOPED_TRACE(::testing::Message() << "column " << col);
      Ref<IQZValuesReader> single = Make<TSingleReads>(t.Engine.CreateColumnReader(col));
      // The cells one by one, as the batches must give them.
      std::vector<std::string> texts(static_cast<size_t>(rows));
      std::vector<uint64_t> words(static_cast<size_t>(rows));
      std::vector<uint8_t> nulls(static_cast<size_t>(rows));
      for (int64_t r = 0; r < rows; ++r) {
        const auto k = static_cast<size_t>(r);
        double f = 0;
        int64_t i = 0;
        nulls[k] = col == 0   ? !single->GetValueAsFloat(r, f)
                   : col == 1 ? !single->GetValueAsString(r, texts[k])
                              : !single->GetValueAsInteger(r, i);
        words[k] = col == 0 ? std::bit_cast<uint64_t>(f) : static_cast<uint64_t>(i);
      }
      std::atomic<int> faults{0};
      std::vector<std::thread> threads;
      for (int th = 0; th < 6; ++th)
        threads.emplace_back([&, th] {
          Ref<IQZValuesReader> reader = t.Engine.CreateColumnReader(col, th % 2 == 1);
          std::mt19937_64 own(static_cast<uint64_t>(th) * 7 + 1);
          for (int pass = 0; pass < 300; ++pass) {
            const int64_t start = static_cast<int64_t>(own() % static_cast<uint64_t>(rows));
            const auto m = static_cast<size_t>(
                std::min<int64_t>(rows - start, static_cast<int64_t>(own() % 40000)));
            std::vector<uint8_t> n(m, 7);
            std::vector<double> f(m);
            std::vector<int64_t> i(m);
            std::vector<std::string_view> v(m);
            TQZStringBatchStore store;
            const int64_t count = col == 0   ? ReadFloatBatch(*reader, start, f, n)
                                  : col == 1 ? ReadStringBatch(*reader, start, v, store, n)
                                             : ReadIntegerBatch(*reader, start, i, n);
            int64_t expected = 0;
            for (size_t k = 0; k < m; ++k) {
              const auto r = static_cast<size_t>(start) + k;
              expected += nulls[r];
              const bool same =
                  n[k] == nulls[r] && (col == 0   ? std::bit_cast<uint64_t>(f[k]) == words[r]
                                       : col == 1 ? v[k] == texts[r]
                                                  : static_cast<uint64_t>(i[k]) == words[r]);
              if (!same) faults.fetch_add(1);
            }
            if (count != expected) faults.fetch_add(1);
          }
        });
      for (std::thread& th : threads) th.join();
      EXPECT_EQ(faults.load(), 0);
      EXPECT_TRUE(t.Engine.HasColumnCopy(col));
    }
  };
  fill(50000, 0);
  compare("written");
  t.Engine.TruncateRows(20000);
  for (int32_t col = 0; col < 3; ++col) EXPECT_FALSE(t.Engine.HasColumnCopy(col));
  fill(30000, 1000);
  compare("truncated and written again");
  TQZCachedRows::SetColumnCopyMinRowsForTesting(TQZCachedRows::kDefaultColumnCopyMinRows);
}

// Engines of one Integer column (row r holds r * 3 + seed, every seventh row null) for the
// column copies' budget: each Pass reads the column in batches over all its rows and checks
// what it reads, so the second pass of an engine asks for its copy.
struct CopiedColumn {
  CopiedColumn(int64_t rows, int64_t seed) : Table({dtInteger}), Seed(seed) {
    for (int64_t r = 0; r < rows; ++r) {
      Table.Engine.BeginRow();
      if (r % 7 != 3) Table.Engine.WriteInteger(0, r * 3 + seed);
      Table.Engine.WriteRow();
    }
  }
  // Faults of one pass: values or null flags other than the rows'.
  int64_t Pass(int64_t batch = 1000) {
    Ref<IQZValuesReader> reader = Table.Engine.CreateColumnReader(0);
    const int64_t rows = Table.Engine.StoredRowCount();
    std::vector<int64_t> values(static_cast<size_t>(batch));
    std::vector<uint8_t> nulls(static_cast<size_t>(batch));
    int64_t faults = 0;
    for (int64_t start = 0; start < rows; start += batch) {
      const auto m = static_cast<size_t>(std::min(batch, rows - start));
      const int64_t nullCount =
          ReadIntegerBatch(*reader, start, std::span(values).first(m), std::span(nulls).first(m));
      int64_t expected = 0;
      for (size_t k = 0; k < m; ++k) {
        const int64_t r = start + static_cast<int64_t>(k);
        const bool null = r % 7 == 3;
        expected += null;
        faults += nulls[k] != null || (!null && values[k] != r * 3 + Seed);
      }
      faults += nullCount != expected;
    }
    return faults;
  }
  bool Copied() const { return Table.Engine.HasColumnCopy(0); }
  TQZColumnCopyHold Hold() const {
    return Table.Engine.ColumnCopyFor(0, Table.Engine.Rows().get(), 0);
  }
  Rows Table;
  int64_t Seed;
};

// Sets the copies' least rows and budget for a test and puts the defaults back after it.
struct CopyBudgetForTest {
  CopyBudgetForTest(int64_t minRows, size_t bytes) {
    TQZCachedRows::SetColumnCopyMinRowsForTesting(minRows);
    TQZCachedRows::SetColumnCopyBudgetForTesting(bytes);
  }
  ~CopyBudgetForTest() {
    TQZCachedRows::SetColumnCopyMinRowsForTesting(TQZCachedRows::kDefaultColumnCopyMinRows);
    TQZCachedRows::SetColumnCopyBudgetForTesting(0);
  }
};

// A block of cells viewed inside one filled block of a column's copy points into the copy; one
// across two of its blocks (the second not filled yet) is read into the buffers, as the cells.
TEST(CachedRowsColumnCopies, CellsViewedAcrossTheCopysBlocksAreTheCells) {
  TQZCachedRows::SetColumnCopyMinRowsForTesting(1);
  Rows t({dtInteger});
  constexpr int64_t kRows = 40000;
  for (int64_t r = 0; r < kRows; ++r) {
    t.Engine.BeginRow();
    t.Engine.WriteInteger(0, r * 3 + 1);
    t.Engine.WriteRow();
  }
  Ref<IQZValuesReader> reader = t.Engine.CreateColumnReader(0, false);
  std::vector<int64_t> all(kRows);
  ReadIntegerBatch(*reader, 0, all);  // the rows read once: the next read makes the copy
  auto* cells = dynamic_cast<IColumnCellsView*>(reader.get());
  ASSERT_NE(cells, nullptr);
  struct Case {
    int64_t Start, Count;
    bool InCopy;
  };
  const Case cases[] = {{16384 - 8, 16, false}, {100, 50, true},    {16384 - 8, 8, true},
                        {16384 - 1, 2, false},  {16384, 300, true}, {kRows - 5, 5, true}};
  TQZCellsView view;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Start << "+" << c.Count);
    std::vector<int64_t> buffer(static_cast<size_t>(c.Count));
    std::vector<uint8_t> nulls(buffer.size(), 7);
    ASSERT_EQ(cells->ViewIntegers(c.Start, buffer, nulls, view), 0);
    EXPECT_EQ(view.Cells != buffer.data(), c.InCopy);
    for (int64_t k = 0; k < c.Count; ++k) {
      ASSERT_EQ(view.As<int64_t>()[k], (c.Start + k) * 3 + 1) << k;
      ASSERT_EQ(view.Nulls[k], 0) << k;
    }
  }
  EXPECT_TRUE(t.Engine.HasColumnCopy(0));
  std::vector<int64_t> one(1);
  std::vector<uint8_t> none;
  EXPECT_EQ(ErrorOf([&] { cells->ViewIntegers(0, one, none, view); }), "Nulls must hold 1 items");
  view = TQZCellsView();  // the copy let go of before the rows go
  TQZCachedRows::SetColumnCopyMinRowsForTesting(TQZCachedRows::kDefaultColumnCopyMinRows);
}

TEST(CachedRowsColumnCopies, KeepToOneBudgetDroppingTheLeastRecentlyUsedThatNoReaderHolds) {
  constexpr int64_t kRows = 5000;
  const size_t bytes = TQZCachedRows::ColumnCopyBytes(kRows);
  ASSERT_EQ(TQZCachedRows::ColumnCopyBytesInUse(), 0u);
  CopyBudgetForTest budget(1000, bytes * 2 + bytes / 2);  // room for two copies
  EXPECT_EQ(TQZCachedRows::ColumnCopyBudget(), bytes * 2 + bytes / 2);
  CopiedColumn a(kRows, 1), b(kRows, 2), c(kRows, 3), d(kRows, 4), e(kRows, 5);
  // Every pass reads the rows' values, with or without a copy.
  const auto twice = [](CopiedColumn& column) {
    EXPECT_EQ(column.Pass(), 0);
    EXPECT_EQ(column.Pass(), 0);
  };
  twice(a);
  twice(b);
  EXPECT_TRUE(a.Copied());
  EXPECT_TRUE(b.Copied());
  EXPECT_EQ(TQZCachedRows::ColumnCopyBytesInUse(), bytes * 2);
  // a read after b was made: b is the least recently used, and goes for c.
  EXPECT_EQ(a.Pass(), 0);
  twice(c);
  EXPECT_TRUE(a.Copied());
  EXPECT_FALSE(b.Copied());
  EXPECT_TRUE(c.Copied());
  EXPECT_EQ(TQZCachedRows::ColumnCopyBytesInUse(), bytes * 2);
  EXPECT_EQ(b.Pass(), 0);

  // Both copies held by readers: none is dropped, d is read from its rows.
  {
    TQZColumnCopyHold holdA = a.Hold(), holdC = c.Hold();
    ASSERT_TRUE(holdA);
    ASSERT_TRUE(holdC);
    twice(d);
    EXPECT_FALSE(d.Copied());
    EXPECT_TRUE(a.Copied());
    EXPECT_TRUE(c.Copied());
    // One let go: that one goes, once d's reads have gone over its rows again.
    holdA.Release();
    EXPECT_EQ(d.Pass(), 0);
    EXPECT_TRUE(d.Copied());
    EXPECT_FALSE(a.Copied());
    EXPECT_TRUE(c.Copied());
    EXPECT_EQ(c.Pass(), 0);
  }
  EXPECT_EQ(TQZCachedRows::ColumnCopyBytesInUse(), bytes * 2);

  // A copy larger than the whole budget is never made, and drops none for its room.
  TQZCachedRows::SetColumnCopyBudgetForTesting(bytes - 1);
  for (int pass = 0; pass < 4; ++pass) EXPECT_EQ(e.Pass(), 0);
  EXPECT_FALSE(e.Copied());
  EXPECT_TRUE(c.Copied());
  EXPECT_TRUE(d.Copied());

  // A truncation or Clear gives the copy's bytes back.
  c.Table.Engine.TruncateRows(kRows / 2);
  EXPECT_EQ(TQZCachedRows::ColumnCopyBytesInUse(), bytes);
  d.Table.Engine.Clear();
  EXPECT_EQ(TQZCachedRows::ColumnCopyBytesInUse(), 0u);
}

// Readers of several engines on several threads while the budget holds about one copy and a
// half: copies are made and dropped under the reads, and every read gives the rows' values (a
// copy freed under a reader holding it would be read after it is freed).
TEST(CachedRowsColumnCopies, DroppedForRoomOnlyWhereNoReaderHoldsThem) {
  constexpr int64_t kRows = 20000;
  const size_t bytes = TQZCachedRows::ColumnCopyBytes(kRows);
  CopyBudgetForTest budget(1000, bytes + bytes / 2);
  std::vector<std::unique_ptr<CopiedColumn>> columns;
  for (int64_t k = 0; k < 3; ++k) columns.push_back(std::make_unique<CopiedColumn>(kRows, k));
  std::atomic<int64_t> faults{0};
  std::vector<std::thread> threads;
  for (int th = 0; th < 6; ++th)
    threads.emplace_back([&, th] {
      std::mt19937_64 random(static_cast<uint64_t>(th) + 11);
      for (int pass = 0; pass < 40; ++pass)
        faults +=
            columns[random() % columns.size()]->Pass(1 + static_cast<int64_t>(random() % 5000));
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_LE(TQZCachedRows::ColumnCopyBytesInUse(), bytes + bytes / 2);
  columns.clear();
  EXPECT_EQ(TQZCachedRows::ColumnCopyBytesInUse(), 0u);
}

}  // namespace
}  // namespace qz
