// The sort node on real components: its ports and kind, the output seen through the
// permutation, the column settings that follow the keys, the settings' checks and stored form,
// the locale rule and a cancelled run.
#include "nodes/transform/sort/sorting_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "nodes/transform/transform_module.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TTestRows;

// Each test builds a node with Node, links a table from Table to its "DataSource" socket, adds
// keys with Key, then either calls Run or drives the engine itself when it needs to stop between
// the steps.
class SortingNode : public testing::DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    RegisterNodesTransformModule();
  }
  // The base fixture is torn down first, and only then are the references in fVendors dropped, so
  // the vendors outlive whatever the base releases.
  void TearDown() override {
    DataSetEngineFixture::TearDown();
    fVendors.clear();
  }
  // Each call makes a vendor of its own under fRoot, so a test can hold two independent nodes, as
  // the save and load tests do. The local reference ends with the call; the one put in fVendors
  // keeps the vendor for the rest of the test.
  Ref<IQZModelComponent> Node() {
    Ref<TQZSortingEngineVendor> v = Make<TQZSortingEngineVendor>();
    fRoot->Place(v->Scope()->AsScope());
    IQZModelComponentEngineVendor* intf = static_cast<IQZSortingEngineVendor*>(v.get());
    fVendors.push_back(Ref<IUnknown>(intf));
    return NewComponent(intf);
  }
  // Columns are numbered in the order of cols, and each row must give its values in that same
  // order. The table comes back open, as a borrowed pointer: fTables owns it.
  testing::TFixedInputTable* Table(std::initializer_list<std::pair<const char*, TQZDataType>> cols,
                                   TTestRows rows) {
    Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
    for (const auto& [name, type] : cols) t->AddDef(type, name);
    t->Rows = std::move(rows);
    t->UpdateConfigState(false);
    t->Open();
    // The move leaves t empty, so the result has to be taken from fTables.
    fTables.push_back(std::move(t));
    return fTables.back().get();
  }
  static TQZSortingEngine* Engine(IQZModelComponent* c) { return EngineOf<TQZSortingEngine>(c); }
  // The input must be linked before this is called. The order matters: the input is opened, the
  // port state is broadcast, the engine executes, and only then is output 0 opened. A test may
  // call it again on the same node after changing the keys.
  TQZDerivedDataSource* Run(IQZModelComponent* c, Ref<IQZProgressTrackerProcess> p = nullptr) {
    OpenInput(c, "DataSource");
    auto* e = Engine(c);
    e->BroadcastPortState(2);
    // A process made here is a temporary that lives until the end of the whole expression, so the
    // raw pointer holds for the full run.
    e->ExecuteEx((p ? p : NewProcess()).get());
    return OpenOutput(c, 0);
  }
  // Reads one column through the view, row by row, so the result shows the order a consumer of the
  // output would see. A null becomes "<null>" to keep it apart from an empty string.
  static std::vector<std::string> Texts(TQZCustomDataSource* view, int32_t column) {
    IQZDataSource* table = testing::AsSource(view);
    std::vector<std::string> out;
    for (int64_t r = 0; r < table->get_RowCount(); ++r)
      out.push_back(table->IsNull(r, column) ? "<null>" : VarToStr(table->AsVariant(r, column)));
    return out;
  }
  // Keys rank in the order they are added, the first being the main one. The item is returned so
  // that a test can set more on it, such as its case rule.
  TQZSortingColumnItem* Key(IQZModelComponent* c, const char* name, TQZSortDirection d = sdAsc) {
    TQZSortingColumnItem* i = Engine(c)->SortingColumns()->AddSortItem();
    i->SetName(name);
    i->SetSortDirection(d);
    return i;
  }

  std::vector<Ref<IUnknown>> fVendors;
};

TEST_F(SortingNode, KindPortsAndOutputThroughThePermutation) {
  Ref<IQZModelComponent> c = Node();
  EXPECT_EQ(c->get_InputSockets()->SocketItemAt(0)->get_Name(), "DataSource");
  EXPECT_EQ(c->get_InputSockets()->SocketItemAt(0)->get_DisplayName(), "Input data source");
  EXPECT_EQ(c->get_OutputSockets()->SocketItemAt(0)->get_DisplayName(), "Output data set");
  testing::TFixedInputTable* t =
      Table({{"Region", dtString}, {"Sales", dtInteger}}, {{Variant("b"), Variant(int64_t{1})},
                                                           {Variant("a"), Variant(int64_t{5})},
                                                           {Variant("b"), Variant(int64_t{7})},
                                                           {Variant("a"), Variant(int64_t{2})},
                                                           {Variant::Null(), Variant(int64_t{3})}});
  LinkInput(c.get(), "DataSource", testing::AsSource(t));
  // No keys: the input in its own order, without a mapping.
  TQZDerivedDataSource* out = Run(c.get());
  EXPECT_EQ(Texts(out, 1), (std::vector<std::string>{"1", "5", "7", "2", "3"}));
  EXPECT_EQ(Engine(c.get())->Rows(), nullptr);

  Key(c.get(), "Region");
  Key(c.get(), "Sales", sdDesc);
  // The same node runs again, now with two keys. Numbering the input rows from 0, the order is 4,
  // 1, 3, 2, 0: the null region comes first, then both "a" rows with sales 5 before 2, then both
  // "b" rows with 7 before 1.
  out = Run(c.get());
  EXPECT_EQ(Texts(out, 0), (std::vector<std::string>{"<null>", "a", "a", "b", "b"}));
  EXPECT_EQ(Texts(out, 1), (std::vector<std::string>{"3", "5", "2", "7", "1"}));
}

// The column settings follow the keys at once: added, renamed and removed keys.
TEST_F(SortingNode, ColumnUsageFollowsTheKeys) {
  Ref<IQZModelComponent> c = Node();
  // No rows are needed, as the usage settings depend on the column definitions and the keys alone;
  // the engine is never executed here.
  testing::TFixedInputTable* t = Table({{"A", dtInteger}, {"B", dtInteger}}, {});
  LinkInput(c.get(), "DataSource", testing::AsSource(t));
  OpenInput(c.get(), "DataSource");
  Ref<IQZTuneColumnDefs> defs = Engine(c.get())->get_ColumnDefs();
  ASSERT_TRUE(defs);
  // The definition is looked up afresh at each call, so every check sees the usage as it is at
  // that moment.
  auto usage = [&](const char* n) { return defs->FindColumnDef(n)->get_UsageType(); };
  TQZSortingColumnItem* k = Key(c.get(), "A");
  EXPECT_EQ(usage("A"), utActive);
  EXPECT_EQ(usage("B"), utUnspecified);
  k->SetName("B");
  EXPECT_EQ(usage("A"), utUnspecified);
  EXPECT_EQ(usage("B"), utActive);
  Engine(c.get())->SortingColumns()->Clear();
  EXPECT_EQ(usage("B"), utUnspecified);
  // The column-vendor coupler's plug answers the same rule for regenerated settings.
  Key(c.get(), "A");
  Ref<IQZTuneColumnDefsVendorCouplerPlug> plug;
  ASSERT_TRUE(Supports(static_cast<IQZSortingEngine*>(Engine(c.get())), plug));
  Ref<IQZTuneColumnDefsVendor> vendor = plug->get_Output().As<IQZTuneColumnDefsVendor>();
  ASSERT_TRUE(vendor);
  for (auto [name, want] : {std::pair{"A", utActive}, {"B", utUnspecified}}) {
    // The starting value is already the answer wanted for "B", so that case shows the vendor
    // leaves an unused column alone, while "A" passes only if the call changes it.
    TQZUsageType u = utUnspecified;
    vendor->AdjustUsageType(defs->FindColumnDef(name).As<IQZTuneColumnDef>().get(), u);
    EXPECT_EQ(u, want) << name;
  }
}

TEST_F(SortingNode, SettingsChecksAndStoredForm) {
  Ref<IQZModelComponent> c = Node();
  TQZSortingEngine* e = Engine(c.get());
  EXPECT_EQ(e->get_BufferingType(), sbtDefault);
  EXPECT_EQ(e->get_BufferDepth(), 12);
  EXPECT_TRUE(e->get_LocaleAware());
  EXPECT_EQ(ErrorOf([&] { e->set_BufferDepth(-1); }),
            "Value -1 of \"BufferDepth\" parameter must be more than or equal to 0");
  EXPECT_EQ(e->get_BufferDepth(), 12);
  e->set_BufferingType(sbtMinimal);
  e->set_BufferWhole(false);  // already not whole: nothing changes
  EXPECT_EQ(e->get_BufferingType(), sbtMinimal);
  e->set_BufferWhole(true);
  EXPECT_EQ(e->get_BufferingType(), sbtWhole);
  EXPECT_TRUE(e->get_BufferWhole());
  // Switching the whole buffer off leads to sbtDefault; the sbtMinimal set before it was switched
  // on is not restored.
  e->set_BufferWhole(false);
  EXPECT_EQ(e->get_BufferingType(), sbtDefault);

  // Every value set from here on differs from the defaults checked above (sbtDefault, 12, true),
  // so a setting that was not loaded would show up in the copy.
  e->set_BufferingType(sbtUserDefined);
  e->set_BufferDepth(5);
  e->set_LocaleAware(false);
  Key(c.get(), "Sales", sdDesc)->SetCaseSensitive(false);
  Key(c.get(), "Region");
  const std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(e), false);
  for (const char* key : {"SortingColumns", "SortingBufferingType=\"sbtUserDefined\"",
                          "BufferDepth=\"5\"", "LocaleAware=\"false\""})
    EXPECT_NE(xml.find(key), std::string::npos) << key << "\n" << xml;

  Ref<IQZModelComponent> d = Node();
  TQZSortingEngine* copy = Engine(d.get());
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                           TQZSortingEngine::PublishedSchemeType().get(), xml, false);
  EXPECT_EQ(copy->get_BufferingType(), sbtUserDefined);
  EXPECT_EQ(copy->get_BufferDepth(), 5);
  EXPECT_FALSE(copy->get_LocaleAware());
  // This has to stop the test on failure, because the checks below index into the collection.
  ASSERT_EQ(copy->SortingColumns()->GetCount(), 2);
  EXPECT_EQ(copy->SortingColumns()->SortItem(0)->Name(), "Sales");
  EXPECT_EQ(copy->SortingColumns()->SortItem(0)->GetSortDirection(), sdDesc);
  EXPECT_FALSE(copy->SortingColumns()->SortItem(0)->GetCaseSensitive());
  // A negative stored depth is refused with the same message.
  std::string bad = xml;
  // The count 15 is the length of the text BufferDepth="5" with its quotes, so exactly that
  // attribute is replaced.
  bad.replace(bad.find("BufferDepth=\"5\""), 15, "BufferDepth=\"-3\"");
  EXPECT_NE(ErrorOf([&] {
              testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                                       TQZSortingEngine::PublishedSchemeType().get(), bad, false);
            }).find("must be more than or equal to 0"),
            std::string::npos);
}

// A target for the change notifier: each notification bound to Count adds one to N.
class TChangeCounter {
 public:
  void Count() { ++N; }
  int N = 0;
};

// Loading a saved node reports as many changes whatever the keys' directions, cases and the
// locale rule hold: those are read into the settings without a change of their own.
TEST_F(SortingNode, LoadingReportsNoChangeOfTheKeysOrTheLocaleRule) {
  // Both forms hold the same two keys under the same names. Only the direction and case rule of
  // "Sales" and the locale rule differ, so a difference in the number of changes could come only
  // from these.
  auto saved = [&](bool plain) {
    Ref<IQZModelComponent> c = Node();
    TQZSortingEngine* e = Engine(c.get());
    Key(c.get(), "Sales", plain ? sdAsc : sdDesc)->SetCaseSensitive(plain);
    Key(c.get(), "Region");
    e->set_LocaleAware(plain);
    return testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(e), false);
  };
  auto changesOfLoading = [&](const std::string& xml) {
    Ref<IQZModelComponent> d = Node();
    TQZSortingEngine* copy = Engine(d.get());
    // Declared before the cookie, so it is destroyed after it: the connection's cookie goes first
    // even if the loading throws.
    TChangeCounter changes;
    Ref<IQZDelegateConnectionCookie> cookie;
    AdviseMethod(copy->GetChangeNotifier().get(),
                 MakeNotifyMethod<&TChangeCounter::Count>(&changes), cookie);
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                             TQZSortingEngine::PublishedSchemeType().get(), xml, false);
    cookie = nullptr;
    return changes.N;
  };
  const std::string plain = saved(true), other = saved(false);
  // These two checks make sure the second form really holds the other values; without them the
  // comparison could pass on two equal texts.
  ASSERT_NE(other.find("LocaleAware=\"false\""), std::string::npos) << other;
  ASSERT_NE(other.find("sdDesc"), std::string::npos) << other;
  // The counts are compared with each other and not with a fixed number, since loading may report
  // changes for other settings.
  EXPECT_EQ(changesOfLoading(other), changesOfLoading(plain));
}

// With LocaleAware off strings sort by bytes whatever the workflow's locale.
TEST_F(SortingNode, LocaleAwareOffSortsByBytes) {
  Ref<IQZModelComponent> c = Node();
  testing::TFixedInputTable* t =
      Table({{"S", dtString}}, {{Variant("b")}, {Variant("B")}, {Variant("a")}, {Variant("A")}});
  LinkInput(c.get(), "DataSource", testing::AsSource(t));
  Key(c.get(), "S");
  Engine(c.get())->set_LocaleAware(false);
  TQZDerivedDataSource* out = Run(c.get());
  // By bytes every upper-case ASCII letter comes before every lower-case one (A is 65, B 66, a 97,
  // b 98), so the input rows come out as 3, 1, 2, 0.
  EXPECT_EQ(Texts(out, 0), (std::vector<std::string>{"A", "B", "a", "b"}));
}

TEST_F(SortingNode, CancelledRunSetsNoMapping) {
  Ref<IQZModelComponent> c = Node();
  TTestRows rows;
  // The first column falls from 500 to 1, so a completed sort would have to reverse the rows and
  // set a mapping.
  for (int r = 0; r < 500; ++r) rows.push_back({Variant(int64_t(500 - r)), Variant(int64_t(r))});
  testing::TFixedInputTable* t = Table({{"A", dtInteger}, {"B", dtInteger}}, rows);
  LinkInput(c.get(), "DataSource", testing::AsSource(t));
  Key(c.get(), "A");
  // In the kernel a cancelled sort by a single key can end quietly and leave the rows as they
  // were; with two keys the cancel is raised as an error.
  Key(c.get(), "B");
  Ref<IQZProgressTrackerProcess> p = NewProcess();
  p.As<IQZProgressTrackerProcessControl>()->Cancel();
  // The steps of Run are written out because ExecuteEx must be called inside ErrorOf and the
  // output is not opened after the abort.
  OpenInput(c.get(), "DataSource");
  TQZSortingEngine* e = Engine(c.get());
  e->BroadcastPortState(2);
  EXPECT_EQ(ErrorOf([&] { e->ExecuteEx(p.get()); }), "Operation aborted");
  EXPECT_EQ(e->Rows(), nullptr);
}

// The editor's preview: the first rows in the order the settings give, without a run (the
// output keeps no permutation), each row the input's values; cut to the rows asked.
TEST_F(SortingNode, PreviewShowsTheFirstRowsInTheKeysOrder) {
  Ref<IQZModelComponent> c = Node();
  testing::TFixedInputTable* t = Table({{"Region", dtString}, {"Sales", dtInteger}},
                                       {{Variant("b"), Variant(int64_t{1})},
                                        {Variant("a"), Variant(int64_t{5})},
                                        {Variant("c"), Variant(int64_t{7})},
                                        {Variant("a"), Variant(int64_t{2})},
                                        {Variant(std::string(6000, 'z')), Variant(int64_t{3})}});
  LinkInput(c.get(), "DataSource", testing::AsSource(t));
  TQZSortingEngine* e = Engine(c.get());
  // The settings' editor stays the engine's (made for the last interface the class lists).
  TGUID edited{};
  ASSERT_TRUE(e->LastGuidEntry(edited));
  EXPECT_EQ(edited, IQZSortingEngine::IID);
  // This check must come before the input is opened, as the error depends on that.
  EXPECT_EQ(ErrorOf([&] { e->Preview(25); }), "Failed to sort, input not activated");
  OpenInput(c.get(), "DataSource");
  // Turns the preview, an array of row arrays, into one text a row: each value is cut to three
  // characters and joined by "|", so the row with 6000 letters reads "zzz|3".
  auto rowsOf = [&](const Variant& preview) {
    std::vector<std::string> out;
    for (const Variant& row : preview.ArrayData()->Elements) {
      std::string text;
      for (const Variant& v : row.ArrayData()->Elements)
        text += (text.empty() ? "" : "|") + VarToStr(v).substr(0, 3);
      out.push_back(text);
    }
    return out;
  };
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, TQZSortDirection>> keys;
    bool localeAware;
    int32_t rows;
    std::vector<std::string> expected;
  };
  // Descending by region keeps a|5 before a|2, since ties stay in input order. In "the first two",
  // a|2 is the input's fourth row, so the whole input is ordered before the result is cut.
  const Case cases[] = {
      {"no keys: the input's order", {}, true, 25, {"b|1", "a|5", "c|7", "a|2", "zzz|3"}},
      {"by region, then sales descending",
       {{"Region", sdAsc}, {"Sales", sdDesc}},
       true,
       25,
       {"a|5", "a|2", "b|1", "c|7", "zzz|3"}},
      {"by bytes, descending",
       {{"Region", sdDesc}},
       false,
       25,
       {"zzz|3", "c|7", "b|1", "a|5", "a|2"}},
      {"the first two", {{"Sales", sdAsc}}, true, 2, {"b|1", "a|2"}},
      {"none asked", {{"Sales", sdAsc}}, true, 0, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // One engine serves all the cases, so the keys of the case before must go first.
    e->SortingColumns()->Clear();
    for (const auto& [name, direction] : k.keys) Key(c.get(), name, direction);
    e->set_LocaleAware(k.localeAware);
    EXPECT_EQ(rowsOf(e->Preview(k.rows)), k.expected);
    const TQZSortingPreview last = e->get_LastPreview();
    EXPECT_EQ(last.Columns, (std::vector<std::string>{"Region", "Sales"}));
    // Data is flat with two values a row: five rows give 10, and none asked gives 0 while the
    // column names are still there.
    EXPECT_EQ(last.Data.size(), 2 * k.expected.size());
    EXPECT_EQ(e->Rows(), nullptr);
  }
  // A text longer than 5000 characters is cut to 5000 with an ellipsis.
  e->SortingColumns()->Clear();
  Key(c.get(), "Sales", sdDesc);
  // Sales descending run 7, 5, 3, 2, 1, which puts the long text's row third, at index 2. The row
  // is copied because the preview itself is a temporary that ends with this statement.
  const Variant first = e->Preview(25).ArrayData()->Elements[2];
  // The ellipsis counts as one of the 5000 characters, which leaves 4999 letters.
  EXPECT_EQ(VarToStr(first.ArrayData()->Elements[0]), std::string(4999, 'z') + "\u2026");
}

}  // namespace
}  // namespace qz
