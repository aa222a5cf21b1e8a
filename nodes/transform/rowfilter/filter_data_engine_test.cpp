// The row filter node on real components: its two outputs and their mappings, the edge cases
// of passing rows, the preview's limits and texts, the inactive input and the stored form.
#include "nodes/transform/rowfilter/filter_data_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/errors/queued_exceptions.h"
#include "core/testing/error_of.h"
#include "core/text/date_periods.h"
#include "data/table/testing/fake_stat_info.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "nodes/transform/testing/counting_table.h"
#include "nodes/transform/transform_module.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TTestRows;

class FilterDataNode : public testing::DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    RegisterNodesTransformModule();
  }
  void TearDown() override {
    DataSetEngineFixture::TearDown();
    fVendors.clear();
  }
  Ref<IQZModelComponent> Node() {
    Ref<TQZFilterDataEngineVendor> v = Make<TQZFilterDataEngineVendor>();
    fRoot->Place(v->Scope()->AsScope());
    IQZModelComponentEngineVendor* intf = static_cast<IQZFilterDataEngineVendor*>(v.get());
    fVendors.push_back(Ref<IUnknown>(intf));
    return NewComponent(intf);
  }
  // Integer "V" of the values (null for a null Variant) and String "S".
  template <class TTable = testing::TFixedInputTable>
  TTable* Values(std::vector<Variant> values) {
    Owned<TTable> t = NewOwned<TTable>();
    t->AddDef(dtInteger, "V");
    t->AddDef(dtString, "S");
    for (size_t i = 0; i < values.size(); ++i)
      t->Rows.push_back({values[i], Variant("s" + std::to_string(i))});
    t->UpdateConfigState(false);
    t->Open();
    TTable* out = t.get();
    fTables.push_back(std::move(t));
    return out;
  }
  // A node over source with the conditions fill adds, scanning slice rows at a time.
  template <class F>
  Ref<IQZModelComponent> SlicedNode(IQZDataSource* source, F fill, int64_t slice) {
    Ref<IQZModelComponent> c = Node();
    LinkInput(c.get(), "DataSource", source);
    fill(Engine(c.get())->Filter());
    Engine(c.get())->SetScanSliceRows(slice);
    return c;
  }
  // What the node's column-vendor coupler does in a workflow: the input port takes the
  // engine plug's controller as its column settings' vendor.
  static void CoupleColumnVendor(IQZModelComponent* c) {
    Ref<IQZTuneColumnDefsVendorCouplerPlug> plug;
    ASSERT_TRUE(Supports(static_cast<IQZFilterDataEngine*>(Engine(c)), plug));
    Ref<IQZModelSocket> port = c->get_InputSockets()->SocketItemByName("DataSource")->get_Socket();
    Ref<IQZTuneColumnDefsVendorCouplerSlot> slot = port.As<IQZTuneColumnDefsVendorCouplerSlot>();
    ASSERT_TRUE(slot);
    slot->set_Input(plug->get_Output().get());
  }
  // A node over source whose one condition is "D" in the last month counted from the data.
  Ref<IQZModelComponent> LastMonthFromTheData(IQZDataSource* source) {
    Ref<IQZModelComponent> c = Node();
    LinkInput(c.get(), "DataSource", source);
    TQZFilterColumnItem* item =
        Engine(c.get())->Filter()->AddCondition("D", dtDateTime, frtLastPeriod, Variant());
    item->set_CompareValuePeriodType(dptMonth);
    item->set_CompareValuePeriodDateSourceType(dstData);
    return c;
  }
  static TQZFilterDataEngine* Engine(IQZModelComponent* c) {
    return EngineOf<TQZFilterDataEngine>(c);
  }
  void Run(IQZModelComponent* c) {
    OpenInput(c, "DataSource");
    auto* e = Engine(c);
    e->BroadcastPortState(2);
    e->ExecuteEx(NewProcess().get());
  }
  // A run of c over the counting table t that cancels its process at t's read cancelAt (-1:
  // none), t's reads counted afresh: the run's process.
  Ref<IQZProgressTrackerProcess> RunCancelledAtRead(IQZModelComponent* c,
                                                    testing::TCountingTable* t, int64_t cancelAt) {
    OpenInput(c, "DataSource");
    Engine(c)->BroadcastPortState(2);
    Ref<IQZProgressTrackerProcess> p = NewProcess();
    t->Reads = 0;
    t->CancelAt = cancelAt;
    t->ToCancel = p.As<IQZProgressTrackerProcessControl>().get();
    Engine(c)->ExecuteEx(p.get());
    t->ToCancel = nullptr;
    return p;
  }
  static std::vector<std::string> Texts(TQZCustomDataSource* view, int32_t column) {
    IQZDataSource* table = testing::AsSource(view);
    std::vector<std::string> out;
    for (int64_t r = 0; r < table->get_RowCount(); ++r)
      out.push_back(table->IsNull(r, column) ? "<null>" : VarToStr(table->AsVariant(r, column)));
    return out;
  }
  std::vector<std::string> Output(IQZModelComponent* c, int32_t index) {
    return Texts(OpenOutput(c, index), 1);
  }

  std::vector<Ref<IUnknown>> fVendors;
};

TEST_F(FilterDataNode, PortsAndCaptions) {
  Ref<IQZModelComponent> c = Node();
  Ref<IQZModelSocketItems> outs = c->get_OutputSockets();
  ASSERT_EQ(outs->get_Count(), 2);
  EXPECT_EQ(outs->SocketItemAt(0)->get_Name(), "DataSource");
  EXPECT_EQ(outs->SocketItemAt(0)->get_DisplayName(), "Filtered");
  EXPECT_EQ(outs->SocketItemAt(1)->get_Name(), "DataSourceElse");
  EXPECT_EQ(outs->SocketItemAt(1)->get_DisplayName(), "Filtered Out");
}

// The outputs for the cases that matter: no conditions, all pass, none pass, the first fails,
// an empty input.
TEST_F(FilterDataNode, OutputsOfTheEdgeCases) {
  const Variant n = Variant::Null();
  struct Case {
    const char* name;
    std::vector<Variant> values;
    bool condition;  // V > 0
    std::vector<std::string> passed, failed;
  };
  const std::vector<Case> cases = {
      {"no conditions", {Variant(int64_t{-1}), n}, false, {"s0", "s1"}, {}},
      {"all pass", {Variant(int64_t{1}), Variant(int64_t{2})}, true, {"s0", "s1"}, {}},
      {"none pass", {Variant(int64_t{-1}), n}, true, {}, {"s0", "s1"}},
      {"first fails",
       {Variant(int64_t{0}), Variant(int64_t{3}), Variant(int64_t{4}), Variant(int64_t{5})},
       true,
       {"s1", "s2", "s3"},
       {"s0"}},
      {"mixed",
       {Variant(int64_t{1}), n, Variant(int64_t{2}), Variant(int64_t{-2})},
       true,
       {"s0", "s2"},
       {"s1", "s3"}},
      {"empty", {}, true, {}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Ref<IQZModelComponent> c = Node();
    LinkInput(c.get(), "DataSource", testing::AsSource(Values(k.values)));
    if (k.condition)
      Engine(c.get())->Filter()->AddCondition("V", dtInteger, frtGreater, Variant(int64_t{0}));
    Run(c.get());
    EXPECT_EQ(Output(c.get(), 0), k.passed);
    EXPECT_EQ(Output(c.get(), 1), k.failed);
    EXPECT_EQ(Engine(c.get())->PassingCount(), static_cast<int64_t>(k.passed.size()));
  }
}

// Random filters give the rows that the filter evaluated row by row passes, on both outputs, in
// one slice of the scan or in many (every row passing in some slices and not in others).
TEST_F(FilterDataNode, OutputsAreTheRowsTheFilterPassesRowByRow) {
  std::mt19937_64 gen(67);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  std::vector<Variant> values;
  for (int r = 0; r < 700; ++r)
    values.push_back(pick(0, 9) == 0 ? Variant::Null()
                                     : Variant(int64_t{r < 300 ? pick(10, 20) : pick(-20, 20)}));
  testing::TFixedInputTable* input = Values(values);
  IQZDataSource* source = testing::AsSource(input);
  const TQZFilterRelationType relations[] = {frtLess,    frtGreaterOrEqual, frtEqual,
                                             frtBetween, frtIsNull,         frtIsNotNull};
  struct Condition {
    TQZFilterRelationType Relation;
    int64_t Value, Lower, Upper;
    TQZConcatenationType Join;
  };
  for (int n = 0; n < 30; ++n) {
    std::vector<Condition> conditions;
    for (int k = pick(1, 3); k > 0; --k)
      conditions.push_back({relations[pick(0, 5)], pick(-25, 25), pick(-25, 15), pick(5, 25),
                            pick(0, 2) == 0 ? ctOr : ctAnd});
    const bool text = n % 5 == 0;
    auto fill = [&](TQZFilterColumnCollection* f) {
      for (const Condition& k : conditions) {
        TQZFilterColumnItem* item =
            f->AddCondition("V", dtInteger, k.Relation, Variant(k.Value), k.Join);
        item->set_CompareValueLowerBound(Variant(k.Lower));
        item->set_CompareValueUpperBound(Variant(k.Upper));
      }
      if (text) f->AddCondition("S", dtString, frtLike, Variant("9"), ctAnd);
    };
    Owned<TQZFilterColumnCollection> f = NewOwned<TQZFilterColumnCollection>();
    f->SetColumnInfos(source->get_ColumnDefs().get());
    fill(f.get());
    f->Verify();
    f->Prepare(source);
    const std::vector<int64_t> plain = f->SelectRows({.Plain = true});
    f->Unprepare();
    std::vector<std::string> passed, failed;
    for (int64_t r = 0, k = 0; r < static_cast<int64_t>(values.size()); ++r) {
      const bool in = k < static_cast<int64_t>(plain.size()) && plain[static_cast<size_t>(k)] == r;
      (in ? passed : failed).push_back("s" + std::to_string(r));
      k += in ? 1 : 0;
    }
    for (int64_t slice : {int64_t{1} << 20, int64_t{100}, int64_t{7}}) {
      SCOPED_TRACE(::testing::Message() << "filter " << n << " slice " << slice);
      Ref<IQZModelComponent> c = SlicedNode(source, fill, slice);
      Run(c.get());
      EXPECT_EQ(Output(c.get(), 0), passed);
      EXPECT_EQ(Output(c.get(), 1), failed);
      EXPECT_EQ(Engine(c.get())->PassingCount(), static_cast<int64_t>(passed.size()));
    }
  }
}

// A run of more rows than a block of the scan: the blocks of a slice on the scan's threads,
// slices of many blocks, of one, and ending inside a block, give the rows the filter passes row
// by row; a cancel that comes while a slice is read stops the run at that slice's progress step:
// the later slices unread, the run cancelled, the outputs as they were.
TEST_F(FilterDataNode, SlicesOfManyBlocksAndACancelBetweenThem) {
  constexpr int kRows = 40'000;
  std::vector<Variant> values;
  auto value = [](int r) { return int64_t{(r * 7919) % 101}; };
  for (int r = 0; r < kRows; ++r)
    values.push_back(r % 13 == 0 ? Variant::Null() : Variant(value(r)));
  auto* input = Values<testing::TCountingTable>(values);
  IQZDataSource* source = testing::AsSource(input);
  auto fill = [](TQZFilterColumnCollection* f) {
    f->AddCondition("V", dtInteger, frtLess, Variant(int64_t{40}));
    f->AddCondition("V", dtInteger, frtIsNull, Variant(), ctOr);
  };
  std::vector<std::string> passed;
  for (int r = 0; r < kRows; ++r)
    if (r % 13 == 0 || value(r) < 40) passed.push_back("s" + std::to_string(r));
  ASSERT_GT(passed.size(), 4'096u);
  for (int64_t slice : {int64_t{1} << 20, int64_t{4'096}, int64_t{4'096 * 3 + 17}}) {
    SCOPED_TRACE(slice);
    Ref<IQZModelComponent> c = SlicedNode(source, fill, slice);
    Run(c.get());
    EXPECT_EQ(Output(c.get(), 0), passed);
    EXPECT_EQ(Engine(c.get())->PassingCount(), static_cast<int64_t>(passed.size()));
  }

  constexpr int64_t kSlice = 10'000;
  Ref<IQZModelComponent> c = SlicedNode(source, fill, kSlice);
  auto* e = Engine(c.get());
  Run(c.get());  // the outputs of a finished run, then a run of other conditions cancelled
  e->Filter()->Clear();
  e->Filter()->AddCondition("V", dtInteger, frtGreater, Variant(int64_t{90}));
  OpenInput(c.get(), "DataSource");
  e->BroadcastPortState(2);
  Ref<IQZProgressTrackerProcess> p = NewProcess();
  Ref<IQZProgressTrackerProcessControl> control = p.As<IQZProgressTrackerProcessControl>();
  ASSERT_TRUE(control);
  input->Reads = 0;
  input->ToCancel = control.get();
  input->CancelAt = kSlice + 10;  // inside the second slice
  e->ExecuteEx(p.get());
  input->ToCancel = nullptr;
  EXPECT_EQ(p->GetStatus(), ptpsExplicitCanceled);
  EXPECT_GE(input->Reads, kSlice + 10);
  EXPECT_LE(input->Reads, 2 * kSlice);  // the third and fourth slices never read
  EXPECT_EQ(e->PassingCount(), static_cast<int64_t>(passed.size()));  // nothing published
  EXPECT_EQ(Output(c.get(), 0), passed);
}

TEST_F(FilterDataNode, PreviewLimitsTextsAndInactiveInput) {
  Ref<IQZModelComponent> c = Node();
  // 2000 rows; every 100th passes (V = 0 there).
  std::vector<Variant> values;
  for (int i = 0; i < 2000; ++i) values.push_back(Variant(int64_t(i % 100)));
  testing::TFixedInputTable* t = Values(values);
  t->Rows[0][1] = Variant(std::string(6000, 'x'));
  LinkInput(c.get(), "DataSource", testing::AsSource(t));
  TQZFilterDataEngine* e = Engine(c.get());
  e->Filter()->AddCondition("V", dtInteger, frtEqual, Variant(int64_t{0}));
  EXPECT_EQ(ErrorOf([&] { e->Preview(25, 1000); }), "Failed to apply filter, input not activated");
  e->BroadcastPortState(2);
  OpenInput(c.get(), "DataSource");
  ASSERT_TRUE(e->get_TuneDataSource());
  ASSERT_TRUE(e->get_TuneDataSource()->get_Active());
  // The scan limit comes first: the rows found so far with the limit's message, collected
  // by an open block, raised without one.
  Variant rows;
  {
    TQZQueuedExceptionsBlock block;
    rows = e->Preview(25, 1000);
    block.End(qeaIgnore);
  }
  EXPECT_EQ(ErrorOf([&] { e->Preview(25, 1000); }), "Maximum scanned row count reached: 1000");
  ASSERT_TRUE(rows.IsArray());
  ASSERT_EQ(rows.ArrayData()->Elements.size(), 10u);
  const Variant& first = rows.ArrayData()->Elements[0];
  const std::string text = VarToStr(first.ArrayData()->Elements[1]);
  const std::string ellipsis = "\u2026";
  EXPECT_EQ(text.size(), 4999u + ellipsis.size());  // 5000 characters, the last one "…"
  EXPECT_EQ(text.substr(text.size() - ellipsis.size()), ellipsis);
  // 25 matches before the limit: no message.
  EXPECT_EQ(e->Preview(5, 1000).ArrayData()->Elements.size(), 5u);
  // A negative limit is no limit: all 20 matches of the 2000 rows, no message.
  EXPECT_EQ(e->Preview(25, -1).ArrayData()->Elements.size(), 20u);
  // No conditions: the first 25 rows.
  e->Filter()->Clear();
  OpenInput(c.get(), "DataSource");  // a settings change closed the tuned input
  EXPECT_EQ(e->Preview(25, 1000).ArrayData()->Elements.size(), 25u);
}

// The preview walks only the rows the row-number conditions leave: the rows they exclude are
// neither tested nor counted against the scan limit.
TEST_F(FilterDataNode, PreviewScansOnlyTheRowsTheRowNumbersLeave) {
  Ref<IQZModelComponent> c = Node();
  std::vector<Variant> values;
  for (int i = 0; i < 3000; ++i) values.push_back(Variant(int64_t(i)));
  LinkInput(c.get(), "DataSource", testing::AsSource(Values(values)));
  TQZFilterDataEngine* e = Engine(c.get());
  TQZFilterColumnItem* item = e->Filter()->AddCondition();
  item->set_RowNumberer(rnRowNumber);
  item->set_RelationType(frtGreater);
  item->set_CompareValue(Variant(int64_t{2000}));
  e->BroadcastPortState(2);
  OpenInput(c.get(), "DataSource");
  Variant rows;
  EXPECT_EQ(ErrorOf([&] { rows = e->Preview(25, 1000); }), testing::kNoError);
  ASSERT_TRUE(rows.IsArray());
  ASSERT_EQ(rows.ArrayData()->Elements.size(), 25u);
  EXPECT_EQ(VarToStr(rows.ArrayData()->Elements[0].ArrayData()->Elements[1]), "s2000");
  EXPECT_EQ(VarToStr(rows.ArrayData()->Elements[24].ArrayData()->Elements[1]), "s2024");
  // The limit counts only the rows the ranges hold: the 1000 of them fit a limit of 1000.
  EXPECT_EQ(e->Preview(5000, 1000).ArrayData()->Elements.size(), 1000u);
  EXPECT_EQ(ErrorOf([&] { e->Preview(5000, 999); }), "Maximum scanned row count reached: 999");
}

// A client reads what the last preview found (its asynchronous form has no result): the rows
// also when the scan limit raised its message, which it keeps; a preview that fails before
// scanning leaves nothing of an earlier one.
TEST_F(FilterDataNode, LastPreviewKeepsTheRowsTheScanLimitRaisedOver) {
  Ref<IQZModelComponent> c = Node();
  std::vector<Variant> values;
  for (int i = 0; i < 300; ++i) values.push_back(Variant(int64_t(i % 100)));
  testing::TFixedInputTable* t = Values(values);
  LinkInput(c.get(), "DataSource", testing::AsSource(t));
  TQZFilterDataEngine* e = Engine(c.get());
  e->Filter()->AddCondition("V", dtInteger, frtEqual, Variant(int64_t{0}));
  e->BroadcastPortState(2);
  TQZTuneDataSource* input = OpenInput(c.get(), "DataSource");
  struct Case {
    int32_t maxRows;
    int64_t maxScanned;
    std::vector<std::string> texts;  // "S" of the rows found
    std::string message;
  };
  for (const Case& k : std::vector<Case>{
           {25, 150, {"s0", "s100"}, "Maximum scanned row count reached: 150"},
           {25, 1000, {"s0", "s100", "s200"}, ""},
           {2, 1000, {"s0", "s100"}, ""},
           {25, -1, {"s0", "s100", "s200"}, ""},
           {25, 0, {}, "Maximum scanned row count reached: 0"},
       }) {
    SCOPED_TRACE(k.maxScanned);
    const std::string error = ErrorOf([&] { e->Preview(k.maxRows, k.maxScanned); });
    EXPECT_EQ(error, k.message.empty() ? std::string(testing::kNoError) : k.message);
    TQZFilterDataPreview last = e->get_LastPreview();
    EXPECT_EQ(last.Columns, (std::vector<std::string>{"V", "S"}));
    ASSERT_EQ(last.Data.size(), 2 * k.texts.size());
    for (size_t r = 0; r < k.texts.size(); ++r) {
      EXPECT_EQ(last.Data[2 * r].RawInt64(), 0);
      EXPECT_EQ(VarToStr(last.Data[2 * r + 1]), k.texts[r]);
    }
    EXPECT_EQ(last.Message, k.message);
  }
  // An input no longer active: the next preview fails before scanning.
  input->Close();
  EXPECT_EQ(ErrorOf([&] { e->Preview(25, 1000); }), "Failed to apply filter, input not activated");
  TQZFilterDataPreview none = e->get_LastPreview();
  EXPECT_TRUE(none.Columns.empty());
  EXPECT_TRUE(none.Data.empty());
  EXPECT_EQ(none.Message, "");
}

// Periods counted from the data: "last" from the date column's maximum, "first" from its
// minimum (neither the first nor the last row, a null among them), which the tuned input
// computes for them as it opens; the input's column settings ask statistics of that column
// only.
TEST_F(FilterDataNode, PeriodsFromTheDataCountFromTheColumnsMinimumAndMaximum) {
  auto at = [](int m, int d, int h) { return Variant::Date(EncodeDate(2024, m, d) + h / 24.0); };
  Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
  t->AddDef(dtDateTime, "D");
  t->AddDef(dtString, "S");
  const std::vector<Variant> dates = {at(3, 15, 0), at(6, 30, 12), at(1, 31, 23), Variant::Null(),
                                      at(1, 10, 8), at(6, 1, 0),   at(2, 1, 0)};
  for (size_t i = 0; i < dates.size(); ++i)
    t->Rows.push_back({dates[i], Variant("s" + std::to_string(i))});
  t->UpdateConfigState(false);
  t->Open();
  struct Condition {
    TQZFilterRelationType Relation;
    int32_t Count;
    TQZConcatenationType Join = ctAnd;
  };
  struct Case {
    const char* name;
    std::vector<Condition> conditions;
    std::vector<std::string> passed;
  };
  const std::vector<Case> cases = {
      {"last month", {{frtLastPeriod, 1}}, {"s1", "s5"}},
      {"first month", {{frtFirstPeriod, 1}}, {"s2", "s4"}},
      {"first 2 months", {{frtFirstPeriod, 2}}, {"s2", "s4", "s6"}},
      {"not last month", {{frtNotLastPeriod, 1}}, {"s0", "s2", "s4", "s6"}},
      {"not first month", {{frtNotFirstPeriod, 1}}, {"s0", "s1", "s5", "s6"}},
      {"first or last month",
       {{frtFirstPeriod, 1}, {frtLastPeriod, 1, ctOr}},
       {"s1", "s2", "s4", "s5"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Ref<IQZModelComponent> c = Node();
    LinkInput(c.get(), "DataSource", testing::AsSource(t.get()));
    CoupleColumnVendor(c.get());
    TQZFilterDataEngine* e = Engine(c.get());
    for (const Condition& p : k.conditions) {
      TQZFilterColumnItem* item =
          e->Filter()->AddCondition("D", dtDateTime, p.Relation, Variant(), p.Join);
      item->set_CompareValuePeriodType(dptMonth);
      item->set_CompareValuePeriodCount(p.Count);
      item->set_CompareValuePeriodDateSourceType(dstData);
    }
    Run(c.get());
    EXPECT_EQ(Output(c.get(), 0), k.passed);
    Ref<IQZTuneColumnDefs> defs = e->get_ColumnDefs();
    ASSERT_TRUE(defs);
    EXPECT_TRUE(e->ComputeStatisticsOf(defs->TuneColumnDefAt(0).get()));
    EXPECT_FALSE(e->ComputeStatisticsOf(defs->TuneColumnDefAt(1).get()));
    EXPECT_EQ(e->StatContainerOptions(), (TQZStatContainerOptions{scoAutoCreate, scoAutoCompute}));
  }
  // Counted from the current date the same condition finds none of these rows (nor asks for
  // statistics); from the data of a column without a date it cannot be placed.
  Ref<IQZModelComponent> c = Node();
  LinkInput(c.get(), "DataSource", testing::AsSource(t.get()));
  CoupleColumnVendor(c.get());
  TQZFilterDataEngine* e = Engine(c.get());
  TQZFilterColumnItem* item = e->Filter()->AddCondition("D", dtDateTime, frtLastPeriod, Variant());
  EXPECT_EQ(e->StatContainerOptions(), TQZStatContainerOptions{});
  Run(c.get());
  EXPECT_EQ(Output(c.get(), 0), std::vector<std::string>{});
  Ref<IQZTuneColumnDefs> defs = e->get_ColumnDefs();
  EXPECT_FALSE(e->ComputeStatisticsOf(defs->TuneColumnDefAt(0).get()));
  item->set_CompareValuePeriodDateSourceType(dstData);
  for (auto& row : t->Rows) row[0] = Variant::Null();
  OpenInput(c.get(), "DataSource");
  e->BroadcastPortState(2);
  EXPECT_EQ(ErrorOf([&] { e->ExecuteEx(NewProcess().get()); }), "Failed to define time span");
}

// The column the node editor asks statistics for: taken only while a change is pending (the
// editor is open), and asked for (names folded) only while it still is.
TEST_F(FilterDataNode, TheRequestedStatisticsColumnCountsOnlyWhileAChangeIsPending) {
  Ref<IQZModelComponent> c = Node();
  LinkInput(c.get(), "DataSource",
            testing::AsSource(Values({Variant(int64_t{1}), Variant(int64_t{2})})));
  CoupleColumnVendor(c.get());
  TQZFilterDataEngine* e = Engine(c.get());
  Run(c.get());
  Ref<IQZTuneColumnDefs> defs = e->get_ColumnDefs();
  ASSERT_TRUE(defs);
  IQZTuneColumnDef* v = defs->TuneColumnDefAt(0).get();
  IQZTuneColumnDef* s = defs->TuneColumnDefAt(1).get();
  const TQZStatContainerOptions none{}, computed{scoAutoCreate, scoAutoCompute};
  e->set_StatRequestColName("S");
  EXPECT_EQ(e->get_StatRequestColName(), "");
  EXPECT_FALSE(e->ComputeStatisticsOf(s));
  EXPECT_EQ(e->StatContainerOptions(), none);

  Ref<IQZOperationBrackets> brackets = e->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> op;
  brackets->BeginOperation(op);
  e->set_StatRequestColName("s");
  EXPECT_EQ(e->get_StatRequestColName(), "s");
  EXPECT_TRUE(e->ComputeStatisticsOf(s));
  EXPECT_FALSE(e->ComputeStatisticsOf(v));
  EXPECT_EQ(e->StatContainerOptions(), computed);
  brackets->EndOperation(op, false);

  // Closed: the name stays but asks for nothing, and another is not taken.
  EXPECT_EQ(e->get_StatRequestColName(), "s");
  EXPECT_FALSE(e->ComputeStatisticsOf(s));
  EXPECT_EQ(e->StatContainerOptions(), none);
  e->set_StatRequestColName("V");
  EXPECT_EQ(e->get_StatRequestColName(), "s");
}

// A period counted from the data of an input without statistics reads the column's dates in
// blocks under the run's progress, a child "Dates from data set" of the run: a cancel while
// they are read ends the run cancelled at the block's step, the rows unfiltered and the outputs
// as they were.
TEST_F(FilterDataNode, APeriodsDatesReadUnderTheRunsProgressAndCancel) {
  constexpr int kRows = 140'000;
  Owned<testing::TCountingTable> t = NewOwned<testing::TCountingTable>();
  t->AddDef(dtDateTime, "D");
  for (int r = 0; r < kRows; ++r)
    t->Rows.push_back(
        {r % 9 == 0 ? Variant::Null() : Variant::Date(EncodeDate(2024, 1, 1) + (r * 37) % 366)});
  t->UpdateConfigState(false);
  t->Open();
  Ref<IQZModelComponent> c = LastMonthFromTheData(testing::AsSource(t.get()));
  TQZFilterDataEngine* e = Engine(c.get());
  int64_t december = 0;
  for (int r = 0; r < kRows; ++r)
    december += r % 9 != 0 && (r * 37) % 366 >= 335 ? 1 : 0;  // 2024 is a leap year
  auto run = [&](int64_t cancelAt) { return RunCancelledAtRead(c.get(), t.get(), cancelAt); };
  Ref<IQZProgressTrackerProcess> done = run(-1);
  EXPECT_EQ(done->GetStatus(), ptpsCompleted);
  EXPECT_EQ(e->PassingCount(), december);
  std::vector<std::string> captions;
  std::vector<Ref<IQZProgressTrackerProcess>> children;
  done->GetChildProcesses(children);
  for (const Ref<IQZProgressTrackerProcess>& child : children) {
    captions.push_back(child->get_Caption());
    EXPECT_EQ(child->GetStatus(), ptpsCompleted) << captions.back();
  }
  EXPECT_NE(std::find(captions.begin(), captions.end(), "Dates from data set"), captions.end());
  // Cancelled inside the second block of dates: the third block and the rows never read.
  Ref<IQZProgressTrackerProcess> cancelled = run(70'000);
  EXPECT_EQ(cancelled->GetStatus(), ptpsExplicitCanceled);
  // None of the run's steps is left started: the dates' step ends cancelled.
  children.clear();
  cancelled->GetChildProcesses(children);
  bool dates = false;
  for (const Ref<IQZProgressTrackerProcess>& child : children) {
    EXPECT_TRUE(IsTerminalStatus(child->GetStatus())) << child->get_Caption();
    if (child->get_Caption() != "Dates from data set") continue;
    dates = true;
    EXPECT_TRUE(child->GetStatus() == ptpsExplicitCanceled ||
                child->GetStatus() == ptpsParentCanceled);
  }
  EXPECT_TRUE(dates);
  EXPECT_LE(t->Reads, 2 * 65'536);
  EXPECT_EQ(e->PassingCount(), december);
}

// The same on an input large enough for the dates to be read on threads (a round of blocks at
// a time): the cancel inside the first round ends the run cancelled after that round, the rows
// never read, no step left started and the outputs as they were.
TEST_F(FilterDataNode, APeriodsDatesReadOnThreadsAndCancel) {
  constexpr int kRows = 300'000;
  Owned<testing::TCountingTable> t = NewOwned<testing::TCountingTable>();
  t->AddDef(dtDateTime, "D");
  for (int r = 0; r < kRows; ++r)
    t->Rows.push_back({Variant::Date(EncodeDate(2024, 1, 1) + (r * 37) % 366)});
  t->UpdateConfigState(false);
  t->Open();
  Ref<IQZModelComponent> c = LastMonthFromTheData(testing::AsSource(t.get()));
  TQZFilterDataEngine* e = Engine(c.get());
  auto run = [&](int64_t cancelAt) { return RunCancelledAtRead(c.get(), t.get(), cancelAt); };
  EXPECT_EQ(run(-1)->GetStatus(), ptpsCompleted);
  const int64_t passing = e->PassingCount();
  EXPECT_GT(passing, 0);
  Ref<IQZProgressTrackerProcess> cancelled = run(70'000);
  EXPECT_EQ(cancelled->GetStatus(), ptpsExplicitCanceled);
  EXPECT_LE(t->Reads, kRows);  // the dates at most, once
  EXPECT_EQ(e->PassingCount(), passing);
  std::vector<Ref<IQZProgressTrackerProcess>> children;
  cancelled->GetChildProcesses(children);
  for (const Ref<IQZProgressTrackerProcess>& child : children)
    EXPECT_TRUE(IsTerminalStatus(child->GetStatus())) << child->get_Caption();
}

// An abort raised by a read of the input that no cancel of the run caused (the source giving
// up on its own) is a failure of the run with the abort's message, not a cancel: while a
// period's dates are read (on one thread and on the pool's), while the rows are scanned, and in
// the preview. A real cancel at the same read still ends the run cancelled.
TEST_F(FilterDataNode, AnAbortNoCancelCausedFailsTheRunWithItsMessage) {
  struct TCase {
    const char* Name;
    int Rows;
    bool Dates;  // a period from the data (its dates read first), else a condition on the rows
    int64_t At;  // the read that aborts
  };
  const TCase cases[] = {
      {"dates on one thread", 140'000, true, 70'000},
      {"dates on the pool's threads", 300'000, true, 70'000},
      {"rows scanned", 40'000, false, 25'000},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    Owned<testing::TCountingTable> t = NewOwned<testing::TCountingTable>();
    t->AddDef(dtDateTime, "D");
    for (int r = 0; r < k.Rows; ++r)
      t->Rows.push_back({Variant::Date(EncodeDate(2024, 1, 1) + (r * 37) % 366)});
    t->UpdateConfigState(false);
    t->Open();
    Ref<IQZModelComponent> c;
    if (k.Dates) {
      c = LastMonthFromTheData(testing::AsSource(t.get()));
    } else {
      c = SlicedNode(
          testing::AsSource(t.get()),
          [](TQZFilterColumnCollection* f) {
            f->AddCondition("D", dtDateTime, frtLess, Variant::Date(EncodeDate(2024, 2, 1)));
          },
          10'000);
    }
    TQZFilterDataEngine* e = Engine(c.get());
    ASSERT_EQ(RunCancelledAtRead(c.get(), t.get(), -1)->GetStatus(), ptpsCompleted);
    ASSERT_GT(e->PassingCount(), 0);

    t->AtCancel = [] { throw EAbort("The source went away"); };
    OpenInput(c.get(), "DataSource");
    e->BroadcastPortState(2);
    Ref<IQZProgressTrackerProcess> p = NewProcess();
    t->Reads = 0;
    t->CancelAt = k.At;
    t->ToCancel = nullptr;
    // A failure (not the abort itself), the abort its inner exception.
    EXPECT_EQ(testing::ErrorChainOf([&] { e->ExecuteEx(p.get()); }),
              "The source went away | The source went away");
    EXPECT_NE(p->GetStatus(), ptpsExplicitCanceled);
    EXPECT_NE(p->GetStatus(), ptpsParentCanceled);
    std::vector<Ref<IQZProgressTrackerProcess>> children;
    p->GetChildProcesses(children);
    for (const Ref<IQZProgressTrackerProcess>& child : children) {
      if (child->get_Caption() == "Dates from data set") {
        EXPECT_EQ(child->GetStatus(), ptpsCompleted);
      }
    }
    // The preview too fails with it.
    t->Reads = 0;
    EXPECT_EQ(testing::ClassAndErrorOf([&] { e->Preview(-1, -1); }),
              "EQZException: The source went away");

    // A cancel of the run at that read (which aborts the read as well) is a cancel.
    t->AtCancel = [] { throw EAbort(); };
    Ref<IQZProgressTrackerProcess> cancelled;
    EXPECT_EQ(testing::ErrorOf([&] { cancelled = RunCancelledAtRead(c.get(), t.get(), k.At); }),
              testing::kNoError);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->GetStatus(), ptpsExplicitCanceled);
    t->AtCancel = nullptr;
  }
}

// The statistics are ready once every column a period counted from the data reads has its
// least value computed, not as soon as the input has statistics of some column.
TEST_F(FilterDataNode, StatisticsAreReadyOnceThePeriodsColumnsAreComputed) {
  Ref<IQZModelComponent> c = Node();
  TQZFilterDataEngine* e = Engine(c.get());
  EXPECT_TRUE(e->get_StatReady());  // no conditions
  TQZFilterColumnItem* item = e->Filter()->AddCondition("D", dtDateTime, frtLastPeriod, Variant());
  EXPECT_TRUE(e->get_StatReady());  // counted from the current date
  item->set_CompareValuePeriodDateSourceType(dstData);
  EXPECT_FALSE(e->get_StatReady());  // no input, no statistics
  Ref<testing::TFakeColumnStatistics> statistics = Make<testing::TFakeColumnStatistics>();
  e->Filter()->OnGetStatistics = [&](TQZFilterColumnCollection*) {
    return Ref<IQZStatistics>(static_cast<IQZStatistics*>(statistics.get()));
  };
  struct Case {
    const char* name;
    std::function<void()> fill;
    bool ready;
  };
  const std::vector<Case> cases = {
      {"statistics without entries", [&] { statistics->Infos = false; }, false},
      {"of another column only",
       [&] {
         statistics->Add("E", {sitMin, sitMax}, 1, 2);
       },
       false},
      {"its entry not yet computed", [&] { statistics->Add("D", {}, 0, 0); }, false},
      {"its least value computed",
       [&] {
         statistics->Add("D", {sitMin, sitMax}, 1, 2);
       },
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    statistics->Entries.clear();
    statistics->Infos = true;
    k.fill();
    EXPECT_EQ(e->get_StatReady(), k.ready);
  }
  // A second period on "E" waits for that column too.
  TQZFilterColumnItem* other =
      e->Filter()->AddCondition("E", dtDateTime, frtFirstPeriod, Variant(), ctOr);
  other->set_CompareValuePeriodDateSourceType(dstData);
  EXPECT_FALSE(e->get_StatReady());
  statistics->Add("E", {sitMin, sitMax}, 1, 2);
  EXPECT_TRUE(e->get_StatReady());
  e->Filter()->OnGetStatistics = nullptr;
}

// The preview places a period counted from the data as a run does, by the whole column's dates,
// also those of the rows beyond the ones it scans: "last month" from the greatest date, in
// row 1,500, finds none of the first 1,000 rows dated a year before it but the one row dated in
// that month.
TEST_F(FilterDataNode, ThePreviewsPeriodsFromTheDataCountFromTheWholeColumn) {
  Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
  t->AddDef(dtDateTime, "D");
  t->AddDef(dtString, "S");
  for (int r = 0; r < 2'000; ++r) {
    const double day = r == 1'500 ? EncodeDate(2025, 6, 20)
                       : r == 7   ? EncodeDate(2025, 6, 2)
                                  : EncodeDate(2024, 6, 1) + r % 20;
    t->Rows.push_back({Variant::Date(day), Variant("s" + std::to_string(r))});
  }
  t->UpdateConfigState(false);
  t->Open();
  Ref<IQZModelComponent> c = LastMonthFromTheData(testing::AsSource(t.get()));
  TQZFilterDataEngine* e = Engine(c.get());
  e->BroadcastPortState(2);
  OpenInput(c.get(), "DataSource");
  Variant rows;
  {
    TQZQueuedExceptionsBlock block;
    rows = e->Preview(25, 1'000);
    block.End(qeaIgnore);
  }
  ASSERT_TRUE(rows.IsArray());
  ASSERT_EQ(rows.ArrayData()->Elements.size(), 1u);
  EXPECT_EQ(VarToStr(rows.ArrayData()->Elements[0].ArrayData()->Elements[1]), "s7");
}

// A cancel of the preview while a period's dates are read ends it with no rows, its process
// cancelled.
TEST_F(FilterDataNode, APreviewCancelledWhileThePeriodsDatesAreReadFindsNoRows) {
  Owned<testing::TCountingTable> t = NewOwned<testing::TCountingTable>();
  t->AddDef(dtDateTime, "D");
  for (int r = 0; r < 140'000; ++r) t->Rows.push_back({Variant::Date(45'000 + r % 40)});
  t->UpdateConfigState(false);
  t->Open();
  Ref<IQZModelComponent> c = LastMonthFromTheData(testing::AsSource(t.get()));
  TQZFilterDataEngine* e = Engine(c.get());
  TQZProgressTrackerOptions options;
  options.ManualNotifier = true;
  Owned<TQZProgressTracker> tracker = NewOwned<TQZProgressTracker>(options);
  e->GetScope()->Add(static_cast<IQZProgressTracker*>(tracker.get()));
  e->BroadcastPortState(2);
  OpenInput(c.get(), "DataSource");
  TQZProgressTrackerProcessStatus status = ptpsNotStarted;
  Ref<IQZProgressTrackerProcessControl> preview;
  t->CancelAt = 70'000;
  t->AtCancel = [&] {
    Ref<IQZProgressTrackerProcessControlList> active = tracker->GetActiveProcessControlList();
    ASSERT_EQ(active->get_Count(), 1);
    preview = active->getItem(0);
    preview->Cancel();
  };
  Variant rows;
  EXPECT_EQ(ErrorOf([&] { rows = e->Preview(25, 1'000); }), testing::kNoError);
  t->AtCancel = nullptr;
  ASSERT_TRUE(preview);
  status = preview->GetStatus();
  EXPECT_EQ(status, ptpsExplicitCanceled);
  EXPECT_EQ(preview->get_Caption(), "Data filtering preview");
  ASSERT_TRUE(rows.IsArray());
  EXPECT_TRUE(rows.ArrayData()->Elements.empty());
  EXPECT_LE(t->Reads, 2 * 65'536);
  EXPECT_EQ(e->get_LastPreview().Columns, std::vector<std::string>{"D"});
}

TEST_F(FilterDataNode, StoredFormOfTheConditions) {
  Ref<IQZModelComponent> c = Node();
  TQZFilterDataEngine* e = Engine(c.get());
  e->Filter()->AddCondition("V", dtInteger, frtGreater, Variant(int64_t{5}));
  const std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(e), false);
  EXPECT_NE(xml.find("Filter"), std::string::npos) << xml;
  Ref<IQZModelComponent> d = Node();
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(Engine(d.get())),
                           TQZFilterDataEngine::PublishedSchemeType().get(), xml, false);
  ASSERT_EQ(Engine(d.get())->Filter()->GetCount(), 1);
  EXPECT_EQ(Engine(d.get())->Filter()->Condition(0)->get_RelationType(), frtGreater);
}

}  // namespace
}  // namespace qz
