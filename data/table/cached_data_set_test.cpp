// The materialised table: writing through the table drives its row store (growth, set-up,
// string sharing, the appended row), closing frees it, readers outlive nothing, and row images
// move rows between tables unchanged.
#include "data/table/cached_data_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "config/config_tree.h"
#include "core/errors/queued_exceptions.h"
#include "core/testing/error_of.h"
#include "core/values/batch_read.h"
#include "data/data_module.h"
#include "data/table/testing/derived_fixtures.h"
#include "data/table/testing/test_tables.h"
#include "data/table/unaligned.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TEventRecorder;
using Log = std::vector<std::string>;
using Columns = std::vector<std::pair<std::string, TQZDataType>>;

// Existing definitions are cleared first, so the same call sets up a new table or gives a closed
// one other columns, as the lifetime tests do after Close. Column numbers follow the order of the
// list: the first pair becomes column 0.
void SetColumns(TQZVariantCachedDataSet* t, const Columns& columns) {
  TQZColumnDefs* defs = t->ColumnDefs();
  defs->Clear();
  for (const auto& [name, type] : columns) {
    auto* def = static_cast<TQZColumnDef*>(defs->Add());
    def->set_Name(name);
    def->set_DataType(type);
  }
}

// The data module is registered before the table is constructed, and again for each further table,
// so RegisterDataModule has to tolerate repeated calls. The returned table has its columns defined
// but no rows and no row layout; those come with the first write.
Owned<TQZVariantCachedDataSet> MakeTable(const Columns& columns) {
  RegisterDataModule();
  Owned<TQZVariantCachedDataSet> t = NewOwned<TQZVariantCachedDataSet>();
  SetColumns(t.get(), columns);
  return t;
}

// The write bracket around fill (the begin, the open work, the rows, the end).
template <class F>
void Write(TQZVariantCachedDataSet* t, F fill) {
  // If fill throws, EndOperation is skipped and only the release of these two references runs on
  // the way out. FailedWriteLeavesNothingBehind depends on that path closing the table and freeing
  // its rows, so do not catch the exception here.
  Ref<IQZBracketedActivatable> brackets = t->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  fill();
  // Ending the bracket does more than close the edit: it posts a row still begun, cuts the row
  // capacity down to the row count and drops the string cache. Tests that leave out the last Post,
  // or that compare capacities after Write, rely on this.
  brackets->EndOperation(cookie);
}

// The character data of a String cell.
const char* StringData(TQZVariantCachedDataSet* t, int64_t row, int32_t column) {
  // The tests compare these addresses, not the texts: equal addresses mean that two cells share
  // one string instance. The row must be stored already, because RowLayout is null before the
  // first row is set up, and the pointer is good only while the table keeps its rows.
  const TQZCachedRows& rows = t->Rows();
  return rows.RowLayout()->GetStringView(rows.GetRow(row), column).data();
}

// Each value becomes one posted row with the text in column 0, so the caller must be inside a
// write bracket and column 0 must take strings. Row numbers follow the order of the list, which
// the sharing tests use to pick cells.
void AppendStrings(TQZVariantCachedDataSet* t, const std::vector<std::string>& values) {
  for (const std::string& s : values) {
    t->Append();
    t->SetAsString(0, s);
    t->Post();
  }
}

TEST(CachedDataSetRows, AppendingOneByOneGrowsInStepsAndTheEndCompacts) {
  Owned<TQZVariantCachedDataSet> t = MakeTable({{"Id", dtInteger}});
  // Only changes of capacity are recorded, so the list shows each growth step once however many
  // rows fitted into it.
  std::vector<int64_t> capacities;
  Write(t.get(), [&] {
    for (int64_t i = 0; i < 228; ++i) {
      t->Append();
      t->SetAsInteger(0, i);
      t->Post();
      if (capacities.empty() || capacities.back() != t->Rows().RowCapacity())
        capacities.push_back(t->Rows().RowCapacity());
    }
    // Rows 0 to 227 fill the capacity of 228 exactly. Beginning one more row is enough to make the
    // store grow, before anything is posted.
    t->Append();  // begun, posted by the end of the bracket
    t->SetAsInteger(0, 228);
    EXPECT_EQ(t->Rows().RowCapacity(), 285);  // 228 + 228 / 4
  });
  // The steps are +4 up to 12, then +16 up to 76, then a quarter of the capacity rounded down: 76
  // + 19 = 95, 95 + 23 = 118, and so on to 183 + 45 = 228. A change to the growth rule shows up
  // here as a different list.
  EXPECT_EQ(capacities, (std::vector<int64_t>{4, 8, 12, 28, 44, 60, 76, 95, 118, 147, 183, 228}));
  // The spare room of 285 is gone after the bracket: 228 posted rows plus the one posted by its
  // end leave a capacity of exactly 229.
  EXPECT_EQ(t->Rows().RowCapacity(), 229);
  EXPECT_EQ(t->get_RowCount(), 229);
  EXPECT_EQ(t->AsInteger(228, 0), 228);
  EXPECT_EQ(t->AsInteger(100, 0), 100);
}

TEST(CachedDataSetRows, EmptyTableAndLayoutBeforeSetUp) {
  Owned<TQZVariantCachedDataSet> t = MakeTable({{"A", dtInteger}, {"B", dtString}});
  TQZNativeRowLayout layout;
  // Stale values are put in on purpose. GetRowLayout must overwrite every field of the caller's
  // structure, also when the table has no layout to give, or a reused structure would keep the 7s
  // and the old offsets.
  layout.NullsOffset = layout.TupleSize = layout.NullsSize = 7;
  layout.Offsets = {1};
  layout.Types = {dtFloat};
  t->GetRowLayout(layout);
  EXPECT_TRUE(layout.Offsets.empty());
  EXPECT_TRUE(layout.Types.empty());
  EXPECT_EQ(layout.NullsOffset, 0);
  EXPECT_EQ(layout.TupleSize, 0);
  EXPECT_EQ(layout.NullsSize, 0);

  Write(t.get(), [] {});
  EXPECT_EQ(t->Rows().Rows(), nullptr);  // no row array at all
  EXPECT_EQ(t->Rows().RowCapacity(), 0);
  EXPECT_EQ(t->get_RowCount(), 0);
  // The readers exist and read no row.
  Ref<IQZValuesReader> reader;
  t->GetColumnReader(1, reader);
  std::string s;
  // The upper bound in the message is the row count minus one, so an empty table reports [0; -1].
  // The reader and the table's own accessor below have to refuse with the same text.
  EXPECT_EQ(ErrorOf([&] { reader->GetValueAsString(0, s); }),
            "Row number 0 is out of [0; -1] range");
  EXPECT_EQ(ErrorOf([&] { t->AsString(0, 1); }), "Row number 0 is out of [0; -1] range");
  // Opened without a row, the table is still before set-up.
  layout.Offsets = {1};
  // The structure is filled with stale values again, because opening and ending a write without
  // rows must leave the table answering exactly as it did before the write.
  layout.NullsOffset = layout.TupleSize = layout.NullsSize = 7;
  t->GetRowLayout(layout);
  EXPECT_TRUE(layout.Offsets.empty());
  EXPECT_EQ(layout.NullsOffset, 0);
  EXPECT_EQ(layout.TupleSize, 0);
  EXPECT_EQ(layout.NullsSize, 0);
  EXPECT_EQ(t->Rows().RowLayout(), nullptr);
  EXPECT_EQ(t->Rows().Heap(), nullptr);
  EXPECT_EQ(t->Rows().StringCache(), nullptr);
  // Raw readers of it read no row either.
  t->BeginRawRead();
  t->GetColumnReader(0, reader);
  int64_t v = 0;
  EXPECT_EQ(ErrorOf([&] { reader->GetValueAsInteger(0, v); }),
            "Row number 0 is out of [0; -1] range");
  // Making raw readers, and a refused read through one, must not create the layout as a side
  // effect. Set-up belongs to the first row, since it fixes settings such as the string cache.
  EXPECT_EQ(t->Rows().RowLayout(), nullptr);
}

TEST(CachedDataSetRows, RawReadersMadeBeforeTheFirstRowSetNothingUp) {
  // The settings of the first row count, not those of the moment the readers were made.
  Owned<TQZVariantCachedDataSet> t = MakeTable({{"S", dtString}});
  // The order inside this bracket is the point: raw readers first, then the cache setting, then
  // the rows. If BeginRawRead set the store up, set_CacheStrings would come too late and rows 0
  // and 2 would hold separate instances of "abc".
  Write(t.get(), [&] {
    t->BeginRawRead();
    EXPECT_EQ(t->Rows().RowLayout(), nullptr);
    t->set_CacheStrings(true);
    AppendStrings(t.get(), {"abc", "xyz", "abc"});
    EXPECT_NE(t->Rows().StringCache(), nullptr);
    // The raw reader made before the rows reads them.
    EXPECT_EQ(t->AsString(2, 0), "abc");
  });
  EXPECT_EQ(StringData(t.get(), 0, 0), StringData(t.get(), 2, 0));  // shared through the cache
  // The row between the two shared ones keeps its own text, so sharing has not mixed up the cells.
  EXPECT_EQ(t->AsString(1, 0), "xyz");
}

TEST(CachedDataSetRows, PrepareRowsCapacityOnlyGrows) {
  Owned<TQZVariantCachedDataSet> t = MakeTable({{"Id", dtInteger}});
  Write(t.get(), [&] {
    // A request for 0 rows is accepted but does not set up the store, whereas the request for 100
    // creates the layout and takes exactly 100, without the rounding of the growth steps.
    t->PrepareRowsCapacity(0);  // nothing to make room for: not even set up
    EXPECT_EQ(t->Rows().RowLayout(), nullptr);
    t->PrepareRowsCapacity(100);
    EXPECT_NE(t->Rows().RowLayout(), nullptr);
    EXPECT_EQ(t->Rows().RowCapacity(), 100);
    t->PrepareRowsCapacity(10);
    EXPECT_EQ(t->Rows().RowCapacity(), 100);
    // Each Append posts the row begun before it, so one Post after the loop completes the last of
    // the 101 rows. Row 101 does not fit into 100, and the capacity grows to 100 + 100 / 4 = 125.
    for (int64_t i = 0; i < 101; ++i) {
      t->Append();
      t->SetAsInteger(0, i);
    }
    t->Post();
    EXPECT_EQ(t->Rows().RowCapacity(), 125);  // a quarter beyond 100
  });
  EXPECT_EQ(t->Rows().RowCapacity(), 101);
  // Outside a write bracket the request is refused, even though the table is open and has rows.
  EXPECT_EQ(ErrorOf([&] { t->PrepareRowsCapacity(500); }), "Data set is not in the edited state");
}

TEST(CachedDataSetStrings, SharingFollowsTheCacheSettings) {
  // The cache exists only if it is switched on and its maximum size is above 0, so the second case
  // behaves like the first. The expectations are kept per case because the cache decides only
  // about equal strings in rows that are apart.
  struct Case {
    bool Cache;
    int64_t MaxSize;
    bool CacheExists;  // while writing
    bool ApartShared;  // rows 0 and 3 ("abc" with other rows between)
  } cases[] = {
      {false, 1 << 21, false, false},
      {true, 0, false, false},
      {true, 16, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Cache << " " << c.MaxSize);
    Owned<TQZVariantCachedDataSet> t = MakeTable({{"S", dtString}});
    t->set_CacheStrings(c.Cache);
    t->set_StringCacheMaxSize(c.MaxSize);
    Write(t.get(), [&] {
      // Rows 0 and 1 are equal neighbours, while row 3 has "xyz" before it. Sharing with the
      // previous row covers the first pair without a cache; only a cache can find "abc" again for
      // row 3.
      AppendStrings(t.get(), {"abc", "abc", "xyz", "abc"});
      EXPECT_EQ(t->Rows().StringCache() != nullptr, c.CacheExists);
    });
    // The cache serves writing only. The strings it shared stay in the rows, so the addresses
    // compared below are still equal after it has gone.
    EXPECT_EQ(t->Rows().StringCache(), nullptr);  // dropped at the end of writing
    EXPECT_EQ(StringData(t.get(), 0, 0), StringData(t.get(), 1, 0));
    EXPECT_EQ(StringData(t.get(), 0, 0) == StringData(t.get(), 3, 0), c.ApartShared);
    EXPECT_EQ(t->AsString(3, 0), "abc");
    EXPECT_EQ(t->AsString(2, 0), "xyz");
  }
}

// A dictionary's one instance per value, handed for every row, ends up in the rows: the
// instance itself without the cache, the cache's (the same text) with it; other columns take
// the text converted, and the setter's checks hold.
TEST(CachedDataSetStrings, CountedStringsOfADictionaryAreSharedAsTheyCome) {
  // These instances live longer than both tables of the loop, so the address comparison with red
  // further down looks at a string that still exists.
  const TQZStringRef red("red"), green("green"), number("42");
  for (const bool cache : {false, true}) {
    SCOPED_TRACE(cache ? "cache on" : "cache off");
    Owned<TQZVariantCachedDataSet> t = MakeTable({{"Colour", dtString}, {"Count", dtInteger}});
    t->set_CacheStrings(cache);
    // The edit state is checked before the value is looked at, as with the other setters; the
    // table has not been opened yet.
    EXPECT_EQ(ErrorOf([&] { t->SetAsCountedString(0, red); }),
              "Data set is not in the edited state");
    Write(t.get(), [&] {
      // The order puts "green" between two uses of "red". Row 2 therefore cannot get its instance
      // from the previous row, while row 3 repeats its neighbour; both must end up with the
      // instance of row 0.
      for (const TQZStringRef* v : {&red, &green, &red, &red}) {
        t->Append();
        t->SetAsCountedString(0, *v);
        // The Integer column cannot hold a string instance, so "42" goes through conversion and is
        // read back as the number 42 below.
        t->SetAsCountedString(1, number);
        t->Post();
      }
      t->Append();
      // The refused column leaves the row begun and usable: the next call writes column 0 of that
      // same row, which then becomes row 4.
      EXPECT_EQ(ErrorOf([&] { t->SetAsCountedString(2, red); }),
                "Column number 2 is out of [0; 1] range");
      t->SetAsCountedString(0, TQZStringRef());
      t->Post();
    });
    const char* first = StringData(t.get(), 0, 0);
    EXPECT_EQ(std::string_view(first, 3), "red");
    EXPECT_EQ(StringData(t.get(), 2, 0), first);
    EXPECT_EQ(StringData(t.get(), 3, 0), first);
    // Only without the cache is the dictionary's own instance required in the row. With the cache
    // the cell may hold another instance of the same text, so just the sharing among rows 0, 2 and
    // 3 is checked.
    if (!cache) {
      EXPECT_EQ(first, red.Data());
    }
    EXPECT_EQ(t->AsInteger(1, 1), 42);
    EXPECT_EQ(t->AsString(1, 0), "green");
    EXPECT_EQ(t->AsString(4, 0), "");
  }
}

TEST(CachedDataSetStrings, SettingsDefaultsAndInterface) {
  Owned<TQZVariantCachedDataSet> t = MakeTable({{"S", dtString}});
  Ref<IQZStringCacheSettings> settings =
      Ref<IUnknown>(static_cast<IQZDataSet*>(t.get())).As<IQZStringCacheSettings>();
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->get_CacheStrings());
  EXPECT_EQ(settings->get_StringCacheMaxSize(), 2097152);
  EXPECT_TRUE(settings->get_StringCacheWeakRefs());
  // The settings are changed through the interface and read back from the table after the write,
  // which shows that both work on the same state and that a write does not reset it.
  settings->set_StringCacheWeakRefs(false);
  settings->set_CacheStrings(true);
  Write(t.get(), [&] {
    AppendStrings(t.get(), {"a"});
    ASSERT_NE(t->Rows().StringCache(), nullptr);
  });
  EXPECT_FALSE(t->get_StringCacheWeakRefs());
  for (const TGUID& iid :
       {IQZAppendedRowAccess::IID, IQZRawReadableDataSet::IID, IQZNativeDataSource::IID,
        IQZNativeDataSet::IID, IQZDataSet::IID, IQZCustomDataSet::IID}) {
    Ref<IUnknown> found;
    EXPECT_EQ(static_cast<IQZDataSet*>(t.get())->QueryInterface(iid, found.put_void()), S_OK);
  }
}

TEST(CachedDataSetWriting, AppendedRowCountsAndReadsOnlyWhileShown) {
  for (const bool show : {false, true}) {
    SCOPED_TRACE(show);
    Owned<TQZVariantCachedDataSet> t = MakeTable({{"Id", dtInteger}});
    t->set_ShowAppendedRow(show);
    Write(t.get(), [&] {
      t->Append();
      t->SetAsInteger(0, 1);
      t->Post();
      // A raw reader made during the write is what allows AsInteger to reach the rows before the
      // bracket has ended.
      t->BeginRawRead();  // raw readers read the current rows while writing
      t->Append();
      t->SetAsInteger(0, 2);
      // One row is posted and one is begun. The begun row is counted, reported by PendingRows and
      // readable as row 1 only while it is shown; hidden, the count stays 1 and row 1 is out of
      // range.
      EXPECT_EQ(t->get_RowCount(), show ? 2 : 1);
      EXPECT_EQ(t->PendingRows(), show ? 1 : 0);
      if (show)
        EXPECT_EQ(t->AsInteger(1, 0), 2);
      else
        EXPECT_EQ(ErrorOf([&] { t->AsInteger(1, 0); }), "Row number 1 is out of [0; 0] range");
      // A change counts (or stops counting) the begun row at once.
      t->set_ShowAppendedRow(!show);
      // The expected counts are swapped here because the setting has just been reversed: the begun
      // row itself is unchanged, only whether it counts. The setting is restored before Post,
      // after which the row counts as row 1 either way.
      EXPECT_EQ(t->get_RowCount(), show ? 1 : 2);
      t->set_ShowAppendedRow(show);
      t->Post();
      EXPECT_EQ(t->get_RowCount(), 2);
      EXPECT_EQ(t->PendingRows(), 0);
    });
    EXPECT_EQ(t->get_RowCount(), 2);
    EXPECT_EQ(t->AsInteger(1, 0), 2);
  }
}

// The writer of the materialised table refuses as every writer does, in the same order (no
// begun row before a bad column), and values of another type than the column's are converted.
TEST(CachedDataSetWriting, SettersRefuseInOrderAndConvertForeignValues) {
  Owned<TQZVariantCachedDataSet> t =
      MakeTable({{"Name", dtString}, {"Count", dtInteger}, {"Value", dtFloat}});
  const std::string notEdited = "Data set is not in the edited state";
  const std::string outOfRange3 = "Column number 3 is out of [0; 2] range";
  const std::string outOfRangeNeg = "Column number -1 is out of [0; 2] range";
  const TQZStringRef text("7");
  // Each setter with a column of its own type, a column of another type and bad columns.
  const std::vector<std::function<void(int32_t)>> setters = {
      [&](int32_t c) { t->SetAsString(c, "7"); },
      [&](int32_t c) { t->SetAsCountedString(c, text); },
      [&](int32_t c) { t->SetAsInteger(c, 7); },
      [&](int32_t c) { t->SetAsFloat(c, 7); },
  };
  EXPECT_EQ(ErrorOf([&] { t->Append(); }), notEdited);
  EXPECT_EQ(ErrorOf([&] { t->Post(); }), notEdited);
  // Column 3 is out of range as well, yet the message is about the edit state: that check comes
  // first, so the bad column is not reported while no row can be written.
  for (const auto& set : setters) EXPECT_EQ(ErrorOf([&] { set(3); }), notEdited);
  Write(t.get(), [&] {
    // Being inside the bracket is not enough for Post or the setters. They need a row begun by
    // Append, and after Post that row is no longer writable.
    EXPECT_EQ(ErrorOf([&] { t->Post(); }), notEdited);
    for (size_t i = 0; i < setters.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(ErrorOf([&] { setters[i](0); }), notEdited);
      EXPECT_EQ(ErrorOf([&] { setters[i](3); }), notEdited);
      t->Append();
      EXPECT_EQ(ErrorOf([&] { setters[i](3); }), outOfRange3);
      EXPECT_EQ(ErrorOf([&] { setters[i](-1); }), outOfRangeNeg);
      // The refused columns before this have not ended the row, so all three cells can still be
      // filled and posted as one row.
      for (int32_t c = 0; c < 3; ++c) setters[i](c);
      t->Post();
      EXPECT_EQ(ErrorOf([&] { t->Post(); }), notEdited);
    }
  });
  EXPECT_EQ(ErrorOf([&] { t->Append(); }), notEdited);
  // One row per setter: the four refused rounds outside a begun row added nothing.
  ASSERT_EQ(t->get_RowCount(), 4);
  for (int64_t r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(t->AsString(r, 0), "7");
    EXPECT_EQ(t->AsInteger(r, 1), 7);
    EXPECT_EQ(t->AsFloat(r, 2), 7.0);
  }
}

TEST(CachedDataSetWriting, EventsOfTheWriteBracketAndOfRawAppends) {
  Owned<TQZVariantCachedDataSet> source = MakeTable({{"Id", dtInteger}});
  Write(source.get(), [&] {
    for (int64_t i = 0; i < 3; ++i) {
      source->Append();
      source->SetAsInteger(0, i);
    }
  });
  Owned<TQZVariantCachedDataSet> t = MakeTable({{"Id", dtInteger}});
  // The recorder is attached before the write, so the log has to hold the complete opening and
  // closing sequence and nothing for the six rows in between.
  TEventRecorder events(t.get());
  std::vector<uint8_t> image;
  Write(t.get(), [&] {
    EXPECT_EQ(t->State(), dssEdit);
    for (int64_t i = 0; i < 3; ++i) {
      t->Append();
      t->SetAsInteger(0, i);
      t->Post();
      const int64_t size = source->ReadRawRow(i, image);
      // The image buffer keeps its own length, so the span is cut to the size ReadRawRow returned.
      // AppendRawRow stores its row at once, without an Append or Post around it.
      t->AppendRawRow(TQZConstByteSpan(image.data(), static_cast<size_t>(size)));
    }
  });
  // No OnDataChange per row inside the bracket.
  EXPECT_EQ(events.Take(), (Log{"StateChange dssOpening", "StateChange dssEdit",
                                "StateChange dssActive", "AfterOpen dssActive"}));
  EXPECT_EQ(t->get_RowCount(), 6);
  // Each pass adds value i twice, once through the setters and once as an image, giving 0, 0, 1,
  // 1, 2, 2. Integer division of the row number by 2 yields just that, for example row 5 gives 2.
  for (int64_t r = 0; r < 6; ++r) EXPECT_EQ(t->AsInteger(r, 0), r / 2);
}

// The row metadata read as a property through either native face is the layout of the moment:
// empty before set-up and after a close, the current columns' layout (with the slots' types)
// after a write.
TEST(CachedDataSetLifetime, RowMetaDataFollowsTheLayout) {
  Owned<TQZVariantCachedDataSet> t = MakeTable({{"Id", dtInteger}, {"Name", dtString}});
  Ref<IQZNativeDataSource> source(static_cast<IQZNativeDataSource*>(t.get()));
  Ref<IQZNativeDataSet> set(static_cast<IQZNativeDataSet*>(t.get()));
  // The helper compares both interfaces with GetRowLayout at the moment of the call and returns
  // that layout, so that the caller can add checks of the expected content. Comparing alone would
  // also pass if all three were wrongly empty.
  const auto expectLayout = [&](const char* when) {
    SCOPED_TRACE(when);
    TQZNativeRowLayout layout;
    t->GetRowLayout(layout);
    for (const TQZNativeRowLayout& m : {source->get_RowMetaData(), set->get_RowMetaData()}) {
      EXPECT_EQ(m.Offsets, layout.Offsets);
      EXPECT_EQ(m.Types, layout.Types);
      EXPECT_EQ(m.NullsOffset, layout.NullsOffset);
      EXPECT_EQ(m.TupleSize, layout.TupleSize);
      EXPECT_EQ(m.NullsSize, layout.NullsSize);
    }
    return layout;
  };
  EXPECT_TRUE(expectLayout("before set-up").Offsets.empty());
  Write(t.get(), [&] {
    t->Append();
    t->SetAsInteger(0, 1);
  });
  const TQZNativeRowLayout two = expectLayout("two columns");
  EXPECT_EQ(two.Offsets.size(), 2u);
  EXPECT_EQ(two.Types, (std::vector<TQZDataType>{dtInteger, dtString}));
  EXPECT_GT(two.TupleSize, 0);
  t->Close();
  EXPECT_EQ(expectLayout("closed").TupleSize, 0);
  // The columns are replaced only after Close has freed the old layout. The next write must build
  // the layout from the new definitions, with one offset and the Boolean type, and not bring back
  // the earlier two columns.
  SetColumns(t.get(), {{"Flag", dtBoolean}});
  Write(t.get(), [&] { t->Append(); });
  const TQZNativeRowLayout one = expectLayout("one column");
  EXPECT_EQ(one.Offsets.size(), 1u);
  EXPECT_EQ(one.Types, std::vector<TQZDataType>{dtBoolean});
}

TEST(CachedDataSetLifetime, CloseFreesEverythingAndTheNextWriteSetsUpAgain) {
  Owned<TQZVariantCachedDataSet> t = MakeTable({{"Id", dtInteger}});
  Write(t.get(), [&] {
    for (int64_t i = 0; i < 5; ++i) {
      t->Append();
      t->SetAsInteger(0, i);
    }
  });
  TQZNativeRowLayout first;
  t->GetRowLayout(first);
  EXPECT_EQ(first.Offsets.size(), 1u);
  t->Close();
  EXPECT_EQ(t->Rows().Heap(), nullptr);
  EXPECT_EQ(t->Rows().RowLayout(), nullptr);
  // The row count, heap and layout go together: rows point into the heap and are read through the
  // layout, so none may be left without the others.
  EXPECT_EQ(t->Rows().StoredRowCount(), 0);
  TQZNativeRowLayout closed;
  t->GetRowLayout(closed);
  EXPECT_TRUE(closed.Offsets.empty());
  EXPECT_EQ(closed.TupleSize, 0);

  // Three columns of other types make a leftover of the first layout visible: the column count,
  // the number of offsets and the tuple size all have to differ from the single Integer column.
  SetColumns(t.get(), {{"Name", dtString}, {"Value", dtFloat}, {"Flag", dtBoolean}});
  Write(t.get(), [&] {
    t->Append();
    t->SetAsString(0, "x");
    t->SetAsFloat(1, 2.5);
    t->SetAsBoolean(2, true);
  });
  EXPECT_NE(t->Rows().Heap(), nullptr);
  EXPECT_EQ(t->Rows().ColumnCount(), 3);
  TQZNativeRowLayout second;
  t->GetRowLayout(second);
  EXPECT_EQ(second.Offsets.size(), 3u);
  EXPECT_NE(second.TupleSize, first.TupleSize);
  EXPECT_EQ(t->get_RowCount(), 1);
  EXPECT_EQ(t->AsString(0, 0), "x");
  EXPECT_EQ(t->AsFloat(0, 1), 2.5);
  EXPECT_TRUE(t->AsBoolean(0, 2));
}

TEST(CachedDataSetLifetime, FailedWriteLeavesNothingBehind) {
  Owned<TQZVariantCachedDataSet> t = MakeTable({{"Id", dtInteger}});
  t->set_ShowAppendedRow(true);
  // The failure is not caught inside the bracket here, unlike in the tests of refused setters. It
  // leaves through Write, so the whole write is given up, including the row that had already been
  // posted.
  EXPECT_EQ(ErrorOf([&] {
              Write(t.get(), [&] {
                t->Append();
                t->SetAsInteger(0, 1);
                t->Post();
                t->Append();
                EXPECT_EQ(t->PendingRows(), 1);
                t->SetAsString(0, "not a number");
              });
            }),
            "\"not a number\" is an invalid integer");
  EXPECT_FALSE(t->Active());
  EXPECT_FALSE(t->Editing());
  // The begun row was shown and counted as pending when the write failed. It has to be taken out
  // of that count again, or later row counts would include a row that no longer exists.
  EXPECT_EQ(t->PendingRows(), 0);
  EXPECT_EQ(t->Rows().Heap(), nullptr);
  EXPECT_EQ(t->Rows().StoredRowCount(), 0);
  // The failed write must not block the next one. The single row with value 5 also shows that the
  // posted 1 of the failed write has not survived.
  Write(t.get(), [&] {
    t->Append();
    t->SetAsInteger(0, 5);
  });
  EXPECT_EQ(t->get_RowCount(), 1);
  EXPECT_EQ(t->AsInteger(0, 0), 5);
}

TEST(CachedDataSetLifetime, ReadersKeptPastACloseRefuse) {
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw);
    Owned<TQZVariantCachedDataSet> t = MakeTable({{"Id", dtInteger}, {"Name", dtString}});
    auto fill = [&] {
      Write(t.get(), [&] {
        t->Append();
        t->SetAsInteger(0, 7);
        t->SetAsString(1, "seven");
      });
      if (raw) t->BeginRawRead();
    };
    fill();
    // These references keep the reader objects alive past the table itself, so the objects must
    // know for themselves that their table has let them go.
    Ref<IQZValuesReader> ids, names;
    t->GetColumnReader(0, ids);
    t->GetColumnReader(1, names);
    int64_t v = 0;
    std::string s;
    EXPECT_TRUE(ids->GetValueAsInteger(0, v));
    EXPECT_EQ(v, 7);
    t->Close();
    EXPECT_EQ(ErrorOf([&] { ids->GetValueAsInteger(0, v); }),
              "Data set is not in the opened state");
    EXPECT_EQ(ErrorOf([&] { names->GetValueAsString(0, s); }),
              "Data set is not in the opened state");
    // A second write makes new readers. Reconnecting the old ones would let them read rows, and
    // perhaps columns, other than those they were made for.
    fill();  // written again: the old readers still refuse
    EXPECT_EQ(ErrorOf([&] { names->IsNull(0); }), "Data set is not in the opened state");
    t.reset();  // and so once the table is gone
    EXPECT_EQ(ErrorOf([&] { ids->AsVariant(0); }), "Data set is not in the opened state");
  }
}

TEST(CachedDataSetReaders, PlainReadersUntilBeginRawReadAndNoneAfterEndRawRead) {
  Owned<TQZVariantCachedDataSet> t = MakeTable({{"Id", dtInteger}});
  Write(t.get(), [&] {
    t->Append();
    t->SetAsInteger(0, 1);
  });
  Ref<IQZValuesReader> reader;
  t->GetColumnReader(0, reader);
  // get_Count is not implemented by either kind of reader, and its error names the class. The test
  // uses that message to tell which kind the table hands out.
  EXPECT_EQ(ErrorOf([&] { reader->get_Count(); }),
            "Abstract method calling TQZVariantCachedColumnReader.GetCount");
  t->BeginRawRead();
  // RawReadersMode is on only while BeginRawRead makes the readers. Afterwards it is off again
  // although the raw readers stay in use, so it cannot serve to ask which kind is current.
  EXPECT_FALSE(t->RawReadersMode());
  t->GetColumnReader(0, reader);
  EXPECT_EQ(ErrorOf([&] { reader->get_Count(); }),
            "Abstract method calling TQZVariantCachedRawColumnReader.GetCount");
  EXPECT_EQ(t->AsInteger(0, 0), 1);
  t->EndRawRead();
  // EndRawRead does not go back to plain readers: the table has none afterwards, and asking for
  // one is refused as if it were not open.
  EXPECT_EQ(ErrorOf([&] { t->GetColumnReader(0, reader); }), "Data set is not in the opened state");
}

TEST(CachedDataSetReaders, FinalisedReadersLetGo) {
  struct Case {
    const char* Name;
    bool Raw;  // the reader kept is a raw one (made after BeginRawRead)
    void (*Then)(TQZVariantCachedDataSet*);
  } cases[] = {
      {"EndRawRead", true, [](TQZVariantCachedDataSet* t) { t->EndRawRead(); }},
      {"raw readers made again", true, [](TQZVariantCachedDataSet* t) { t->BeginRawRead(); }},
      {"raw readers instead", false, [](TQZVariantCachedDataSet* t) { t->BeginRawRead(); }},
      {"close", false, [](TQZVariantCachedDataSet* t) { t->Close(); }},
      {"close in raw mode", true, [](TQZVariantCachedDataSet* t) { t->Close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Owned<TQZVariantCachedDataSet> t = MakeTable({{"Id", dtInteger}});
    Write(t.get(), [&] {
      t->Append();
      t->SetAsInteger(0, 7);
    });
    if (c.Raw) t->BeginRawRead();
    Ref<IQZValuesReader> kept;
    t->GetColumnReader(0, kept);
    int64_t v = 0;
    // The successful read before the action shows that the reader was connected, so the refusal
    // afterwards is due to the action and not to the set-up.
    ASSERT_TRUE(kept->GetValueAsInteger(0, v));
    c.Then(t.get());
    EXPECT_EQ(ErrorOf([&] { kept->GetValueAsInteger(0, v); }),
              "Data set is not in the opened state");
    int64_t values[1];
    // Batch reading takes another path than the single value getters and needs the same check,
    // otherwise it could reach rows the reader no longer has.
    EXPECT_EQ(ErrorOf([&] { ReadIntegerBatch(*kept, 0, values); }),
              "Data set is not in the opened state");
  }
}

TEST(CachedDataSetRaw, ErrorsOfRawAppendsAndReads) {
  Owned<TQZVariantCachedDataSet> t = MakeTable({{"Id", dtInteger}});
  // An array needs at least one element in C++, so the empty image is a valid pointer with length
  // 0. The state error shows that the edit state is checked before the image.
  const uint8_t none[1] = {0};
  EXPECT_EQ(ErrorOf([&] { t->AppendRawRow(TQZConstByteSpan(none, 0)); }),
            "Data set is not in the edited state");
  std::vector<uint8_t> buffer;
  Write(t.get(), [&] {
    for (int64_t i = 0; i < 3; ++i) {
      t->Append();
      t->SetAsInteger(0, i);
    }
    // Row 2 is still only begun after the loop. It has to be posted before its image can be read
    // by number.
    t->Post();
    // A refused image adds no row.
    const int64_t size = t->ReadRawRow(2, buffer);
    EXPECT_NE(ErrorOf([&] {
                t->AppendRawRow(TQZConstByteSpan(buffer.data(), static_cast<size_t>(size) - 1));
              }),
              testing::kNoError);
    EXPECT_EQ(t->get_RowCount(), 3);
  });
  EXPECT_EQ(t->get_RowCount(), 3);
  EXPECT_EQ(ErrorOf([&] { t->AppendRawRow(TQZConstByteSpan(none, 0)); }),
            "Data set is not in the edited state");
  // One row past the end and one before the start: both image readers must check both bounds and
  // name the row that was asked for.
  for (int64_t row : {int64_t{3}, int64_t{-1}}) {
    EXPECT_EQ(ErrorOf([&] { t->ReadRawRow(row, buffer); }),
              "Row number " + std::to_string(row) + " is out of [0; 2] range");
    EXPECT_EQ(ErrorOf([&] { t->ReadRawRowCanonical(row, buffer); }),
              "Row number " + std::to_string(row) + " is out of [0; 2] range");
  }
  EXPECT_GT(t->ReadRawRow(2, buffer), 0);
}

// Refused writes through the table: the exact message, and the rows stay as they were.
TEST(CachedDataSetErrors, RefusedWritesChangeNothing) {
  std::vector<uint8_t> image;
  Owned<TQZVariantCachedDataSet> source = MakeTable({{"Id", dtInteger}});
  Write(source.get(), [&] {
    source->Append();
    source->SetAsInteger(0, 12345);
  });
  // The image is 9 bytes long, so the first case passes 8 and gets the message that names both
  // numbers. The case refers to image and size by reference, and both stay unchanged while the
  // cases run.
  const int64_t size = source->ReadRawRow(0, image);
  struct Case {
    const char* Name;
    Columns Table;
    // After one row posted ("v" in a Variant column, 1 in an Integer one, else empty).
    std::function<void(TQZVariantCachedDataSet*)> Refused;
    std::string Message;
    // A refused image begins no row, so one row remains. In the setter cases Append has succeeded
    // before the refusal, the begun row stays, and the end of the bracket makes it a second, empty
    // row.
    int64_t RowsAfter;  // a row begun by the case is posted by the end of the write, empty
  } cases[] = {
      {"a cut-short image",
       {{"Id", dtInteger}},
       [&](TQZVariantCachedDataSet* t) {
         t->AppendRawRow(TQZConstByteSpan(image.data(), static_cast<size_t>(size) - 1));
       },
       "Value 8 of \"ARowSize\" parameter must be more than or equal to 9",
       1},
      {"an array offered for sharing with the previous row",
       {{"V", dtVariant}},
       [](TQZVariantCachedDataSet* t) {
         t->Append();
         t->SetAsVariant(0, Variant::Array(varInteger, {Variant(int32_t{1})}));
       },
       "Unsupported arrays in Variant variables",
       2},
      {"a string into a column without a type",
       {{"N", dtNone}},
       [](TQZVariantCachedDataSet* t) {
         t->Append();
         t->SetAsString(0, "x");
       },
       "Could not convert variant of type (String) into type (Null)",
       2},
      {"an integer into a column without a type",
       {{"N", dtNone}},
       [](TQZVariantCachedDataSet* t) {
         t->Append();
         t->SetAsInteger(0, 1);
       },
       "Could not convert variant of type (Int64) into type (Null)",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Owned<TQZVariantCachedDataSet> t = MakeTable(c.Table);
    Write(t.get(), [&] {
      t->Append();
      // Only typed columns get a value. A column without a type refuses values, so its first row
      // is posted empty, which is why IsNull is expected for it below.
      if (c.Table[0].second == dtVariant) t->SetAsVariant(0, Variant("v"));
      if (c.Table[0].second == dtInteger) t->SetAsInteger(0, 1);
      t->Post();
      EXPECT_EQ(ErrorOf([&] { c.Refused(t.get()); }), c.Message);
      // StoredRowCount leaves out the begun row, so it is 1 in every case at this point, also in
      // those that end with two rows.
      EXPECT_EQ(t->Rows().StoredRowCount(), 1);
    });
    ASSERT_EQ(t->get_RowCount(), c.RowsAfter);
    EXPECT_EQ(t->IsNull(0, 0), c.Table[0].second == dtNone);  // the row posted before
    if (c.RowsAfter == 2) {
      EXPECT_TRUE(t->IsNull(1, 0));
    }
  }
}

// No room for another row: the table is the sender of the error, and it keeps its rows.
TEST(CachedDataSetErrors, MaximumRowCount) {
  Owned<TQZVariantCachedDataSet> t = MakeTable({{"Id", dtInteger}});
  Write(t.get(), [&] {
    t->Append();
    t->SetAsInteger(0, 1);
  });
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const TQZObject* sender = nullptr;
  std::string message;
  try {
    // The limit is tested by calling the growth function directly with the largest 64-bit count,
    // since no table could be filled that far. The table is passed only as the sender of the error
    // and none of its rows are involved.
    TQZCachedRows::GrowRowCapacity(kMax, kMax, t.get());
  } catch (const EQZException& e) {
    // The pointer is kept only for comparing identities after the handler; the table it should
    // equal is still held by t.
    sender = e.Sender().get();
    message = e.Message();
  }
  EXPECT_EQ(message, "Maximum row count limit reached");
  EXPECT_EQ(sender, t.get());
  EXPECT_EQ(t->get_RowCount(), 1);
  EXPECT_EQ(t->Rows().RowCapacity(), 1);
  EXPECT_EQ(t->AsInteger(0, 0), 1);
}

TEST(CachedDataSetRaw, BeginRawReadFailingLeavesPlainReaders) {
  // Making the second column's raw reader fails once.
  class TFailingRaw : public TQZVariantCachedDataSet {
    QZ_CLASS(TFailingRaw, TQZVariantCachedDataSet)

   public:
    using TQZVariantCachedDataSet::TQZVariantCachedDataSet;
    bool Fail = true;

   protected:
    Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType dataType) override {
      // Column 0 gets its raw reader before the failure, so BeginRawRead is interrupted halfway.
      // Plain readers are made with RawReadersMode off and pass, which lets the write before it
      // succeed.
      if (Fail && column == 1 && RawReadersMode()) {
        // The flag is cleared before Raise because Raise throws and nothing after it runs. The
        // second BeginRawRead can then succeed on the same table.
        Fail = false;
        CreateError("no raw reader")->Raise();
      }
      return TQZVariantCachedDataSet::CreateColumnReader(column, dataType);
    }
  };
  RegisterDataModule();
  Owned<TFailingRaw> t = NewOwned<TFailingRaw>();
  SetColumns(t.get(), {{"A", dtInteger}, {"B", dtInteger}});
  Write(t.get(), [&] {
    t->Append();
    t->SetAsInteger(0, 1);
  });
  EXPECT_EQ(ErrorOf([&] { t->BeginRawRead(); }), "no raw reader");
  // The mode must be switched off on the failing path too. Left on, it would make later readers
  // raw ones, whoever asked for them.
  EXPECT_FALSE(t->RawReadersMode());
  t->BeginRawRead();
  EXPECT_FALSE(t->RawReadersMode());
  Ref<IQZValuesReader> reader;
  t->GetColumnReader(1, reader);
  EXPECT_EQ(ErrorOf([&] { reader->get_Count(); }),
            "Abstract method calling TQZVariantCachedRawColumnReader.GetCount");
  // Only column 0 was written, so the null read through the new raw reader of column 1 is a real
  // answer from the row.
  EXPECT_TRUE(reader->IsNull(0));
}

TEST(CachedDataSetRaw, RawReadsWithTheCallersStateAndFinder) {
  Owned<TQZVariantCachedDataSet> t = MakeTable({{"S", dtString}});
  Write(t.get(), [&] { AppendStrings(t.get(), {"same", "same"}); });
  std::vector<uint8_t> full, shared, image;
  // Both rows hold the same text, but row 1's image can refer to row 0 for it and comes out
  // shorter. That difference in size is what the comparisons below use to tell the two forms
  // apart.
  const int64_t fullSize = t->ReadRawRowCanonical(0, full);
  const int64_t sharedSize = t->ReadRawRowCanonical(1, shared);
  ASSERT_LT(sharedSize, fullSize);  // row 1 refers back to row 0
  TQZTupleWriteState state;
  TQZCachedRowsFinder finder{&t->Rows(), 1};
  EXPECT_EQ(t->ReadRawRowCanonicalWith(1, image, state, finder.Finder()), sharedSize);
  // Only the returned number of bytes belongs to the image, as the buffer is reused between calls;
  // the comparison stops there.
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + sharedSize, shared.begin()));
  // Without a finder every value is written out.
  EXPECT_EQ(t->ReadRawRowCanonicalWith(1, image, state, TQZSharedValueFinder{}), fullSize);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + fullSize, full.begin()));
  EXPECT_EQ(ErrorOf([&] { t->ReadRawRowCanonicalWith(2, image, state, finder.Finder()); }),
            "Row number 2 is out of [0; 1] range");
}

TEST(CachedDataSetRaw, StringCellsAreWhatTheImagesAskTheFinderAbout) {
  // Nulls, empty texts, repeated and other texts in two String columns around an Integer one:
  // the cells of each row are the String cells its image names to the finder, in that order.
  Owned<TQZVariantCachedDataSet> t =
      MakeTable({{"S", dtString}, {"I", dtInteger}, {"T", dtString}});
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"a", "x"}, {nullptr, ""}, {"", nullptr}, {"a", "a"}, {nullptr, nullptr}, {"long text", "x"}};
  Write(t.get(), [&] {
    for (const auto& [s, u] : rows) {
      t->Append();
      if (s) t->SetAsString(0, s);
      t->SetAsInteger(1, 7);
      if (u) t->SetAsString(2, u);
      t->Post();
    }
  });
  struct TAsked {
    std::vector<std::pair<int32_t, const char*>> Cells;
    // The finder records what it is asked and answers that nothing was found, so the image code
    // goes on to the next cell with no reference made. The value passed is the address of the
    // slot, which may be unaligned; the string pointer is loaded from it.
    static bool Find(void* context, const void* value, int32_t column, int64_t& row) {
      static_cast<TAsked*>(context)->Cells.emplace_back(
          column, LoadUnaligned<const char*>(static_cast<const uint8_t*>(value)));
      row = -1;
      return false;
    }
  };
  const int64_t n = static_cast<int64_t>(rows.size());
  // Two String columns for rows 1 to 5 give 10 cells, stored row by row. Row 3's second text, for
  // example, is at 2 * (3 - 1) + 1 = 5.
  std::vector<TQZStringCell> cells(static_cast<size_t>(2 * (n - 1)));
  t->ReadStringCells(1, n - 1, cells);
  std::vector<uint8_t> image;
  TQZTupleWriteState state;
  for (int64_t r = 1; r < n; ++r) {
    SCOPED_TRACE(r);
    TAsked asked;
    t->ReadRawRowCanonicalWith(r, image, state, TQZSharedValueFinder{&TAsked::Find, &asked});
    std::vector<std::pair<int32_t, const char*>> named;
    for (int32_t k = 0; k < 2; ++k) {
      const TQZStringCell& c = cells[static_cast<size_t>(2 * (r - 1) + k)];
      // The cells count String columns only, so the second cell of a row belongs to table column
      // 2; the Integer column between them has none.
      const int32_t column = k == 0 ? 0 : 2;
      EXPECT_EQ(c.Null, t->IsNull(r, column));
      // Null cells are left out because the image does not ask about them. Row 4, with two nulls,
      // must therefore give an empty list on both sides.
      if (c.Null) continue;
      named.emplace_back(column, c.Data);
      EXPECT_EQ(TQZStringRef::ViewOf(c.Data), t->AsString(r, column));
    }
    // The pairs compare the character pointers, not the texts, so the cells must name the very
    // instances in the rows, in the same column order.
    EXPECT_EQ(named, asked.Cells);
  }
  // The range starts at the last row, 5, and asks for two. The message names 6, the first row that
  // does not exist, rather than the start of the range.
  EXPECT_EQ(ErrorOf([&] { t->ReadStringCells(n - 1, 2, cells); }),
            "Row number 6 is out of [0; 5] range");
  EXPECT_EQ(ErrorOf([&] { t->ReadStringCells(-1, 1, cells); }),
            "Row number -1 is out of [0; 5] range");
  std::vector<TQZStringCell> few(3);
  // Two rows of two String columns need 4 cells and only 3 are offered, so the call is refused
  // instead of filling a part.
  EXPECT_NE(ErrorOf([&] { t->ReadStringCells(0, 2, few); }), "(no error)");
  t->ReadStringCells(0, 0, few);  // no rows: nothing to read
}

TEST(CachedDataSetRaw, RoundTripKeepsEveryValue) {
  const Columns columns = {{"B", dtBoolean}, {"D", dtDateTime}, {"F", dtFloat},
                           {"I", dtInteger}, {"S", dtString},   {"V", dtVariant}};
  Owned<TQZVariantCachedDataSet> a = MakeTable(columns);
  const std::vector<std::vector<Variant>> rows = {
      {Variant(true), Variant::Date(45000.25), Variant(1.5), Variant(int64_t{-7}), Variant("same"),
       Variant("text")},
      {Variant(false), Variant::Null(), Variant(-0.0), Variant(INT64_MAX), Variant("same"),
       Variant("text")},
      {Variant::Null(), Variant::Date(0.0), Variant::Null(), Variant::Null(), Variant::Null(),
       Variant(int64_t{3})},
      {Variant(true), Variant::Date(-1.5), Variant(1e300), Variant(int64_t{0}), Variant("same"),
       Variant::Null()},
  };
  auto fill = [&](TQZVariantCachedDataSet* t) {
    for (const auto& row : rows) {
      t->Append();
      // Nulls are written explicitly through the same setter, and each Append posts the row before
      // it; the last row is left to the end of the bracket.
      for (size_t c = 0; c < row.size(); ++c) t->SetAsVariant(static_cast<int32_t>(c), row[c]);
    }
  };
  Write(a.get(), [&] { fill(a.get()); });

  Owned<TQZVariantCachedDataSet> b = MakeTable(columns);
  std::vector<uint8_t> image;
  Write(b.get(), [&] {
    b->Append();  // a begun row is posted before the first image
    b->SetAsInteger(3, 42);
    for (int64_t r = 0; r < a->get_RowCount(); ++r) {
      // Even rows go through the plain image and odd rows through the canonical one, so
      // AppendRawRow has to accept both forms mixed in one table.
      const int64_t size = (r % 2 ? a->ReadRawRowCanonical(r, image) : a->ReadRawRow(r, image));
      b->AppendRawRow(TQZConstByteSpan(image.data(), static_cast<size_t>(size)));
    }
  });
  ASSERT_EQ(b->get_RowCount(), 5);
  EXPECT_EQ(b->AsInteger(0, 3), 42);
  // The extra row at the start of b moves every copied row down by one: row r of a is row r + 1 of
  // b.
  for (int64_t r = 0; r < 4; ++r) {
    for (int32_t c = 0; c < 6; ++c) {
      SCOPED_TRACE(::testing::Message() << r << "," << c);
      EXPECT_EQ(b->IsNull(r + 1, c), a->IsNull(r, c));
      const Variant x = a->AsVariant(r, c), y = b->AsVariant(r + 1, c);
      // The variant types are compared as well as the texts, since a number and its text form
      // would otherwise look the same in the Variant column.
      EXPECT_EQ(x.VarType(), y.VarType());
      EXPECT_EQ(VarToStr(x), VarToStr(y));
    }
  }
  // -0.0 and 0.0 compare equal, so the sign bit is needed to see that the value from row 1 kept
  // its sign. The same row carries the largest 64-bit integer, which would lose digits if it
  // passed through a double.
  EXPECT_TRUE(std::signbit(b->AsFloat(2, 2)));
  EXPECT_EQ(b->AsInteger(2, 3), INT64_MAX);
  // The back-reference of row 1's string is the copy's row 0 instance.
  EXPECT_EQ(StringData(b.get(), 2, 4), StringData(b.get(), 1, 4));
}

TEST(CachedDataSetColumnDefs, StoredWhileColumnsAreNotSynchronised) {
  Owned<TQZVariantCachedDataSet> t = MakeTable({{"Id", dtInteger}});
  auto* defs = dynamic_cast<TQZCachedColumnDefs*>(t->ColumnDefs());
  // The casts check the classes of the collection and its items, since only the cached ones know
  // the table they belong to and can ask it about synchronisation.
  ASSERT_NE(defs, nullptr);
  EXPECT_EQ(defs->CachedDataSet(), t.get());
  auto* def = dynamic_cast<TQZCachedColumnDef*>(defs->ColumnDefAtIndex(0));
  ASSERT_NE(def, nullptr);
  Owned<TQZOutputColumnDefs> plain = NewOwned<TQZOutputColumnDefs>();
  auto* other = static_cast<TQZOutputColumnDef*>(plain->Add());
  other->set_Name("Id");
  other->set_DataType(dtInteger);
  ASSERT_TRUE(t->GetSyncThroughColumns());
  // While the columns are synchronised the definition gives the same answer as an equal one in a
  // plain output collection. Switching synchronisation off makes it stored, because nothing else
  // would then restore it on loading.
  EXPECT_EQ(def->StoreItem(), other->StoreItem());  // the output definitions' rule
  EXPECT_FALSE(def->StoreItem());
  t->StoreSyncThroughColumns(false);
  EXPECT_TRUE(def->StoreItem());

  // Definitions owned by another object know no table and follow the output rule.
  Owned<TQZCachedColumnDefs> loose = NewOwned<TQZCachedColumnDefs>();
  EXPECT_EQ(loose->CachedDataSet(), nullptr);
  EXPECT_FALSE(static_cast<TQZOutputColumnDef*>(loose->Add())->StoreItem());

  // Saved and loaded with the table's configuration as definitions of the table's class.
  auto save = [](TQZVariantCachedDataSet* table, std::vector<Ref<IQZConfig>>& docs) {
    Ref<IQZConfig> doc =
        CreateConfig(CreateScheme("Table", table->GetConfigSchemeType().get()).get());
    // The returned element is used after the lambda's own reference to the document has gone, so
    // docs keeps every saved document alive until the end of the test.
    docs.push_back(doc);
    Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("Table", nullptr);
    table->SaveConfig(root.get());
    return root.As<IQZConfigReaderElement>();
  };
  std::vector<Ref<IQZConfig>> docs;
  Owned<TQZVariantCachedDataSet> loaded = NewOwned<TQZVariantCachedDataSet>();
  loaded->LoadConfig(save(t.get(), docs).get());
  // The switched-off synchronisation is saved with the definitions. Without it the loaded table
  // would fall back to synchronising, although it has its own stored column.
  EXPECT_FALSE(loaded->GetSyncThroughColumns());
  ASSERT_EQ(loaded->ColumnDefs()->GetCount(), 1);
  EXPECT_EQ(loaded->ColumnDefs()->ColumnDefAt(0)->get_Name(), "Id");
  EXPECT_NE(dynamic_cast<TQZCachedColumnDef*>(loaded->ColumnDefs()->ColumnDefAtIndex(0)), nullptr);
  t->StoreSyncThroughColumns(true);  // synchronised definitions are not saved
  Owned<TQZVariantCachedDataSet> empty = NewOwned<TQZVariantCachedDataSet>();
  empty->LoadConfig(save(t.get(), docs).get());
  EXPECT_EQ(empty->ColumnDefs()->GetCount(), 0);

  EXPECT_FALSE(t->NativeSource());
  t->SetNativeSource();
  EXPECT_TRUE(t->NativeSource());
}

// A materialised table over the test output vendor, so that its definitions carry mappings.
class TMappedCachedDataSet : public TQZVariantCachedDataSet {
  QZ_CLASS(TMappedCachedDataSet, TQZVariantCachedDataSet)

 public:
  using TQZVariantCachedDataSet::TQZVariantCachedDataSet;

 protected:
  // The base class still creates the collection, so the definitions keep the class the table
  // expects. The vendor is set before the collection is returned, so definitions added later
  // already find it.
  TQZColumnDefs* CreateColumnDefs() override {
    TQZColumnDefs* defs = TQZVariantCachedDataSet::CreateColumnDefs();
    testing::UseTestOutputVendor(defs);
    return defs;
  }
};

// The born delegate: one required Integer column "Id".
class TIdBorn : public TQZImplements<TQZInterfacedObject, IQZProxyColumnsBornDelegate> {
  QZ_CLASS(TIdBorn, TQZInterfacedObject)

 public:
  void Invoke(IQZProxyColumnInfosBuilder* builder, TQZGenerateProxyMode, bool& changed) override {
    builder->AddColumnType(1, "Id", "", dtInteger, prtRequired);
    // The builder alone is not enough: changed tells the generation that this delegate has
    // contributed columns.
    changed = true;
  }
};

TEST(CachedDataSetColumnDefs, NativeSourceMakesTheVerificationCompareTypes) {
  RegisterDataModule();
  Owned<TMappedCachedDataSet> t = NewOwned<TMappedCachedDataSet>();
  Ref<TIdBorn> born = Make<TIdBorn>();
  // The delegate must be connected before GenerateProxyColumnInfos, which calls it to obtain the
  // Id column that the verification compares with.
  Ref<IQZDelegateConnectionCookie> cookie =
      t->get_OnProxyColumnsBorn()->Advise(static_cast<IQZProxyColumnsBornDelegate*>(born.get()));
  bool changed = false;
  t->GenerateProxyColumnInfos(gpmGenerate, changed);
  t->SetSyncThroughColumns(false);
  testing::AddMappedDef(t->ColumnDefs(), "ById", dtString, "Id");  // by name, another type

  EXPECT_EQ(testing::VerifyMessages(t.get()),
            (std::vector<std::string>{
                "The required input column Id has not been mapped to the output column"}));
  // Only this flag changes between the two verifications. With it the String definition no longer
  // matches the Integer column it names, so ById is reported too, ahead of the message about Id.
  t->SetNativeSource();
  EXPECT_EQ(testing::VerifyMessages(t.get()),
            (std::vector<std::string>{
                "The required output column ById has not been mapped to the input column",
                "The required input column Id has not been mapped to the output column"}));
  // The subscription is ended while the table and the delegate both still exist, before their
  // references are released at the end of the test.
  UnadviseCookie(cookie, true);
}

}  // namespace
}  // namespace qz
