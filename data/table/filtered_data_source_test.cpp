// The filtered table over a fixed input table.
#include "data/table/filtered_data_source.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "data/table/column_readers.h"
#include "data/table/testing/test_tables.h"

namespace qz {
namespace {

using testing::AsSource;
using testing::ErrorOf;
using testing::MakeInputTable;
using testing::TEventRecorder;
using testing::TFixedInputTable;
using Log = std::vector<std::string>;

// Each call makes a new list object, so two calls with equal rows are different lists to
// SetRowIndexes.
Ref<TQZBaseIntCachedArray> Rows(std::initializer_list<int64_t> rows) {
  Ref<TQZBaseIntCachedArray> list = Make<TQZBaseIntCachedArray>();
  for (int64_t r : rows) list->Add(r);
  return list;
}

// The Name column of every row of an open table.
std::vector<std::string> Names(TQZCustomDataSource* t) {
  std::vector<std::string> names;
  for (int64_t r = 0; r < t->get_RowCount(); ++r) names.push_back(t->AsString(r, 1));
  return names;
}

// The input is opened but the filtered table is left closed, so a test can set its list before or
// after the open. Members are destroyed in reverse order, so the filtered table goes before the
// input it reads.
struct Fixture {
  Owned<TFixedInputTable> input = MakeInputTable(4);
  Owned<TQZFilteredDataSource> filtered = NewOwned<TQZFilteredDataSource>();
  Fixture() {
    input->Open();
    filtered->SetSource(AsSource(input.get()));
  }
};

TEST(FilteredDataSource, RowsComeThroughTheList) {
  struct Case {
    const char* name;
    Ref<TQZBaseIntCachedArray> list;
    std::vector<std::string> names;
    // Differs from the number of names for the nil list: four rows are shown, yet there are no
    // indexes.
    int64_t indexCount;
  };
  const Case cases[] = {
      {"nil list: every input row", nullptr, {"row 0", "row 1", "row 2", "row 3"}, 0},
      {"empty list: no row", Rows({}), {}, 0},
      {"reordered and repeated", Rows({3, 0, 3}), {"row 3", "row 0", "row 3"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Set before the open, so these cases read through the readers made at the open, not those
    // made by SetRowIndexes.
    f.filtered->SetRowIndexes(c.list.get());
    f.filtered->Open();
    EXPECT_EQ(f.filtered->get_RowCount(), static_cast<int64_t>(c.names.size()));
    EXPECT_EQ(f.filtered->GetRowIndexCount(), c.indexCount);
    EXPECT_EQ(Names(f.filtered.get()), c.names);
    // The columns and the typed reads map the rows the same way.
    for (int64_t r = 0; r < f.filtered->get_RowCount(); ++r) {
      // GetSourceRow raises for every row without a list, so the row itself is the expected source
      // then.
      const int64_t source = c.list ? f.filtered->GetSourceRow(r) : r;
      // Id equals the input's row number, so the value tells which row was read: under {3, 0, 3},
      // shown row 1 must give 0.
      EXPECT_EQ(f.filtered->AsInteger(r, 0), source);
      EXPECT_EQ(f.filtered->get_Columns()->ColumnAt(0)->AsString(r), std::to_string(source));
    }
  }
}

TEST(FilteredDataSource, ReadersMapTheInputReadersThroughTheList) {
  Fixture f;
  Ref<TQZBaseIntCachedArray> list = Rows({2, 1});
  f.filtered->SetRowIndexes(list.get());
  f.filtered->Open();
  Ref<IQZValuesReader> reader, inputReader;
  f.filtered->GetColumnReader(1, reader);
  f.input->GetColumnReader(1, inputReader);
  auto* mapped = dynamic_cast<TQZDirectRowsColumnReader*>(reader.get());
  ASSERT_NE(mapped, nullptr);
  // Compared by address: the mapped reader wraps the very reader the input hands out, with no
  // layer between.
  EXPECT_EQ(mapped->Reader(), inputReader.get());
  EXPECT_EQ(mapped->RowMap(), list.get());
  // Without a list the input's reader itself.
  f.filtered->SetRowIndexes(nullptr);
  // This drops the reader that mapped points to, so mapped must not be used from here on.
  f.filtered->GetColumnReader(1, reader);
  EXPECT_EQ(reader.get(), inputReader.get());
}

TEST(FilteredDataSource, ReplacingTheListOfAnOpenTableTakesEffectAtOnce) {
  Fixture f;
  // Opened without a list, so every list below goes through the path that builds readers for an
  // open table.
  f.filtered->Open();
  // Attached after the open, so the log holds only what the list changes report.
  TEventRecorder events(f.filtered.get());
  Ref<TQZBaseIntCachedArray> list = Rows({1});
  f.filtered->SetRowIndexes(list.get());
  EXPECT_EQ(events.Take(), (Log{"DataChange dssActive"}));
  EXPECT_EQ(f.filtered->get_RowCount(), 1);
  EXPECT_EQ(Names(f.filtered.get()), (std::vector<std::string>{"row 1"}));
  // The same list: nothing.
  f.filtered->SetRowIndexes(list.get());
  EXPECT_EQ(events.Take(), Log{});
  // The list is a temporary; the table's own reference keeps it alive after this statement.
  f.filtered->SetRowIndexes(Rows({}).get());
  EXPECT_EQ(f.filtered->get_RowCount(), 0);
  EXPECT_EQ(events.Take(), (Log{"DataChange dssActive"}));
  f.filtered->SetRowIndexes(nullptr);
  EXPECT_EQ(f.filtered->get_RowCount(), 4);
  EXPECT_EQ(events.Take(), (Log{"DataChange dssActive"}));
  // Inside an update bracket the change is reported once at its end, as OnChange.
  Ref<IQZUpdateCookie> cookie;
  f.filtered->BeginUpdate(cookie);
  f.filtered->SetRowIndexes(Rows({0, 1}).get());
  f.filtered->SetRowIndexes(Rows({3, 2, 1}).get());
  EXPECT_EQ(events.Take(), Log{});
  // Only the notification waits for the end of the bracket; reads inside it already see the latest
  // list.
  EXPECT_EQ(Names(f.filtered.get()), (std::vector<std::string>{"row 3", "row 2", "row 1"}));
  f.filtered->EndUpdate(cookie, true);
  // Two replacements give one event, and it is Change where a replacement outside a bracket gives
  // DataChange.
  EXPECT_EQ(events.Take(), (Log{"Change dssActive"}));
}

TEST(FilteredDataSource, AListSetOnAClosedTableCountsAtOpen) {
  Owned<TFixedInputTable> input = MakeInputTable(3);  // closed
  Owned<TQZFilteredDataSource> filtered = NewOwned<TQZFilteredDataSource>();
  filtered->SetSource(AsSource(input.get()));
  // Brings the closed table to the configured state, which the events below name.
  filtered->UpdateConfigState(false);
  TEventRecorder events(filtered.get());
  filtered->SetRowIndexes(Rows({0}).get());
  filtered->SetRowIndexes(nullptr);  // the closed input is not asked
  // Both calls are reported although the table is closed: the first replaces no list with {0}, the
  // second replaces {0} with none.
  EXPECT_EQ(events.Take(), (Log{"DataChange dssConfigured", "DataChange dssConfigured"}));
  // Opening over the closed input fails with its error and leaves the table closed.
  EXPECT_EQ(ErrorOf([&] { filtered->Open(); }), "Data set is not in the opened state");
  EXPECT_FALSE(filtered->get_Active());
  // The failed open leaves nothing that blocks a later one: the same table opens once its input is
  // open, and the nil list then shows all three rows.
  input->Open();
  filtered->Open();
  EXPECT_EQ(filtered->get_RowCount(), 3);
}

TEST(FilteredDataSource, GetSourceRowChecksTheListRange) {
  struct Case {
    Ref<TQZBaseIntCachedArray> list;
    int64_t row;
    const char* expected;  // the source row as text, or the error
  };
  const Case cases[] = {
      {nullptr, 0, "Row number 0 is out of [0; -1] range"},
      {Rows({}), 0, "Row number 0 is out of [0; -1] range"},
      {Rows({7, 5}), 1, "5"},
      {Rows({7, 5}), 2, "Row number 2 is out of [0; 1] range"},
      {Rows({7, 5}), -1, "Row number -1 is out of [0; 1] range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // No input and no open are needed, as GetSourceRow uses the list alone; 7 and 5 need not be
    // rows of anything.
    Owned<TQZFilteredDataSource> filtered = NewOwned<TQZFilteredDataSource>();
    filtered->SetRowIndexes(c.list.get());
    std::string got;
    const std::string error = ErrorOf([&] { got = std::to_string(filtered->GetSourceRow(c.row)); });
    // got stays empty when the call raises, so the error text is compared; without an error the
    // source row is.
    EXPECT_EQ(error == testing::kNoError ? got : error, c.expected);
  }
}

TEST(FilteredDataSource, ReadsCheckTheRowAgainstTheList) {
  Fixture f;
  f.filtered->SetRowIndexes(Rows({1, 3}).get());
  f.filtered->Open();
  // Shown row 1 is the list's second entry, input row 3.
  EXPECT_EQ(f.filtered->AsString(1, 1), "row 3");
  // Row 2 exists in the four-row input but not in the two-entry list, so this fails if the check
  // is made against the input.
  EXPECT_EQ(ErrorOf([&] { f.filtered->AsString(2, 1); }), "Row number 2 is out of [0; 1] range");
  // A read through the column object meets the same range check as a read on the table.
  EXPECT_EQ(ErrorOf([&] { f.filtered->get_Columns()->ColumnAt(0)->AsInteger(-1); }),
            "Row number -1 is out of [0; 1] range");
  // A column beyond the input's columns.
  EXPECT_EQ(ErrorOf([&] { f.filtered->AsString(0, 2); }), "Column number 2 is out of [0; 1] range");
}

TEST(FilteredDataSource, ConfigurationAndColumnsAreTheInputs) {
  Owned<TFixedInputTable> input = MakeInputTable(1);
  Owned<TQZFilteredDataSource> filtered = NewOwned<TQZFilteredDataSource>();
  EXPECT_EQ(filtered->GetConfigurableState(), cosNotConfigured);
  EXPECT_EQ(ErrorOf([&] { filtered->Open(); }), "Column definitions not initialized");
  EXPECT_TRUE(filtered->SetSource(AsSource(input.get())));
  // A second connection is refused even for the input already connected.
  EXPECT_FALSE(filtered->SetSource(AsSource(input.get())));
  EXPECT_EQ(filtered->GetConfigurableState(), cosConfigured);
  // The same object, not a copy, so a change to the input's definitions is seen here too.
  EXPECT_EQ(filtered->get_ColumnDefs().get(), input->get_ColumnDefs().get());
  input->Open();
  filtered->Open();
  EXPECT_EQ(filtered->ColumnDataTypes(), (std::vector<TQZDataType>{dtInteger, dtString}));
  EXPECT_EQ(filtered->get_Columns()->ColumnAt(0)->get_Name(), "Id");
}

TEST(FilteredDataSource, FreeingItGivesTheInputAndTheListBack) {
  Owned<TFixedInputTable> input = MakeInputTable(2);
  Ref<TQZBaseIntCachedArray> list = Rows({1});
  // AddRef followed by Release leaves the count as it was, and Release returns it.
  auto count = [](auto* object) {
    object->AddRef();
    return object->Release();
  };
  // The counts before the table exists are the baseline, so the test does not assume that either
  // object starts at one reference.
  const int32_t inputAlone = count(input.get());
  const int32_t listAlone = count(list.get());
  Owned<TQZFilteredDataSource> filtered = NewOwned<TQZFilteredDataSource>();
  filtered->SetSource(AsSource(input.get()));
  filtered->SetRowIndexes(list.get());
  input->Open();
  filtered->Open();
  // Freed while still open, so destruction alone has to give back the references held by the
  // acceptor, the readers and the mapping.
  filtered.reset();
  EXPECT_EQ(count(input.get()), inputAlone);
  EXPECT_EQ(count(list.get()), listAlone);
}

}  // namespace
}  // namespace qz
