// The duplicates view over a node whose engine reports its groups: each row's status, the
// first differing output column within the selected contradiction group, the selection's
// range, the service columns hidden at first, and the run that needs a referenced node.
#include "views/duplicates/duplicates_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "views/views_module.h"

namespace qz {
namespace {

using testing::ErrorOf;

// A node's engine with a fixed output and groups per output row.
class TGroupsEngine : public TQZImplements<TQZModelViewEngine, IQZDuplicatesViewProvider> {
  QZ_CLASS(TGroupsEngine, TQZModelViewEngine)

 public:
  using TQZImplements::TQZImplements;
  Ref<IQZDataSource> Output;
  std::vector<int64_t> Duplicates, Contradictions;

  Ref<IQZDataSource> GetOutputDataSource() override { return Output; }
  std::string GetDuplicateColumnName() override { return "Dup"; }
  std::string GetDuplicateIndexColumnName() override { return "DupIndex"; }
  std::string GetContradictionColumnName() override { return "Con"; }
  std::string GetContradictionIndexColumnName() override { return "ConIndex"; }
  std::vector<std::string> GetInputColumnNames() override { return {"Key"}; }
  std::vector<std::string> GetOutputColumnNames() override { return {"Value", "Other", "Gone"}; }
  std::function<void(int64_t)> Hook;  // called with the row asked, before it is answered
  int64_t GetContradictionGroupIndex(int64_t row) override {
    if (Hook) Hook(row);
    return Contradictions.at(static_cast<size_t>(row));
  }
  int64_t GetDuplicateGroupIndex(int64_t row) override {
    return Duplicates.at(static_cast<size_t>(row));
  }
};

class TGroupsVendor : public TQZViewEngineVendorOf<IQZModelViewEngineVendor, TGroupsEngine,
                                                   TQZModelViewEngineVendor> {
  QZ_CLASS(TGroupsVendor, TQZModelViewEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelViewEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelViewVendor>();
  }
  std::string GetCaption() override { return "Groups"; }
};

// Rows: Key, Value, Other, then the four service columns; the groups as the node reports them.
struct TRow {
  Variant Value;
  double Other;
  int64_t Duplicate;
  int64_t Contradiction;
};
const TRow kRows[] = {
    {Variant(std::string("a")), 1.0, 1, 0},  // 0 duplicate
    {Variant(std::string("a")), 1.0, 1, 0},  // 1 duplicate
    {Variant(std::string("x")), 1.0, 0, 5},  // 2 contradiction 5
    {Variant(std::string("x")), 2.0, 0, 5},  // 3 contradiction 5, Other differs
    {Variant(std::string("y")), 1.0, 2, 5},  // 4 both, Value differs
    {Variant(std::string("z")), 1.0, 0, 7},  // 5 contradiction 7
    {Variant(std::string("q")), 3.0, 0, 0},  // 6 neither
    {Variant::Null(), 1.0, 0, 5},            // 7 contradiction 5, a null Value
};
constexpr int32_t kValueColumn = 1;
constexpr int32_t kOtherColumn = 2;

class DuplicatesViews : public testing::DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    RegisterViewsModule();
    fVendor = Make<TQZDuplicatesViewEngineVendor>();
    fRoot->Place(fVendor->Scope()->AsScope());
    fGroupsVendor = Make<TGroupsVendor>();
    fRoot->Place(fGroupsVendor->Scope()->AsScope());
  }
  void TearDown() override {
    DataSetEngineFixture::TearDown();
    fVendor->Dispose();
    fGroupsVendor->Dispose();
  }
  Ref<IQZModelComponent> NewView() {
    return NewComponent(static_cast<IQZDuplicatesViewEngineVendor*>(fVendor.get()));
  }
  // The node with kRows (copies times over), and a view referring to it, run.
  TQZDuplicatesView* RunView(int copies = 1) {
    std::vector<TRow> rows;
    for (int copy = 0; copy < copies; ++copy)
      rows.insert(rows.end(), std::begin(kRows), std::end(kRows));
    return RunRows(dtString, rows);
  }
  // The node with rows, whose Value column is of valueType, and a view referring to it, run.
  TQZDuplicatesView* RunRows(TQZDataType valueType, const std::vector<TRow>& rows) {
    Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
    t->AddDef(dtInteger, "Key");
    t->AddDef(valueType, "Value");
    t->AddDef(dtFloat, "Other");
    for (const char* name : {"Dup", "DupIndex", "Con", "ConIndex"}) t->AddDef(dtInteger, name);
    Ref<IQZModelComponent> node =
        NewComponent(static_cast<IQZModelViewEngineVendor*>(fGroupsVendor.get()));
    auto* engine = EngineOf<TGroupsEngine>(node.get());
    fLastEngine = engine;
    fNodes.push_back(node);
    int64_t key = 0;
    for (const TRow& r : rows) {
      t->Rows.push_back({Variant(key++), r.Value, Variant(r.Other), Variant(r.Duplicate),
                         Variant(int64_t{1}), Variant(r.Contradiction), Variant(int64_t{1})});
      engine->Duplicates.push_back(r.Duplicate);
      engine->Contradictions.push_back(r.Contradiction);
    }
    t->UpdateConfigState(false);
    t->Open();
    engine->Output = Ref<IQZDataSource>(testing::AsSource(t.get()));
    fTables.push_back(std::move(t));
    Ref<IQZModelComponent> c = NewView();
    LinkInput(c.get(), "Component", node.get());
    auto* view = EngineOf<TQZDuplicatesView>(c.get());
    view->ExecuteEx(nullptr);
    return view;
  }
  static std::vector<TQZDuplicatesRowStatus> Statuses(const std::vector<TQZDuplicatesRowInfo>& l) {
    std::vector<TQZDuplicatesRowStatus> s;
    for (const TQZDuplicatesRowInfo& i : l) s.push_back(i.Status);
    return s;
  }
  static std::vector<int32_t> Columns(const std::vector<TQZDuplicatesRowInfo>& l) {
    std::vector<int32_t> s;
    for (const TQZDuplicatesRowInfo& i : l) s.push_back(i.ContradictionColIndex);
    return s;
  }

  Ref<TQZDuplicatesViewEngineVendor> fVendor;
  Ref<TGroupsVendor> fGroupsVendor;
  TGroupsEngine* fLastEngine = nullptr;  // the node of the last RunView
  std::vector<Ref<IQZModelComponent>> fNodes;
};

TEST_F(DuplicatesViews, TheKindIsAViewOfTheDefaultGroupWithAComponentInput) {
  EXPECT_EQ(fVendor->GetCaption(), "Duplicates and Contradictions");
  EXPECT_EQ(fVendor->GetDescription(), "Show duplicates and contradictions in table");
  std::vector<const TQZTypeInfo*> groups;
  fVendor->GetGroupTypes(groups);
  EXPECT_EQ(groups,
            (std::vector<const TQZTypeInfo*>{TypeInfoOf<IQZModelViewVendorDefaultGroup>()}));
  EXPECT_EQ(IQZDuplicatesView::IID, Guid("{0CC8EEB4-C27E-438D-80C8-CD73DF4797B2}"));
  EXPECT_EQ(IQZDuplicatesViewProvider::IID, Guid("{3DF4AADD-BDE9-4809-80BE-6C8F14A64A76}"));
  EXPECT_EQ(IQZDuplicatesViewVendor::IID, Guid("{C9865E25-9C19-452A-9F80-583DF20308F7}"));
  Ref<IQZModelComponent> c = NewView();
  ASSERT_EQ(c->get_InputSockets()->get_Count(), 1);
  EXPECT_EQ(c->get_InputSockets()->SocketItemAt(0)->get_Name(), "Component");
  // An unlinked view has no provider: empty names, and the run needs a referenced node.
  auto* view = EngineOf<TQZDuplicatesView>(c.get());
  ASSERT_TRUE(view);
  EXPECT_EQ(view->get_DuplicateColumnName(), "");
  EXPECT_TRUE(view->get_OutputColumnNames().empty());
  EXPECT_EQ(ErrorOf([&] { view->ExecuteEx(nullptr); }), "Undefined Duplicates Detection component");
}

class TPlainVendor : public TQZViewEngineVendorOf<IQZModelViewEngineVendor, TQZModelViewEngine,
                                                  TQZModelViewEngineVendor> {
  QZ_CLASS(TPlainVendor, TQZModelViewEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelViewEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelViewVendor>();
  }
  std::string GetCaption() override { return "Plain"; }
};

// A referenced node whose engine reports no groups: the run passes and the view has no input
// data set; the names are empty, its table stays closed, and the statuses fail with the
// closed table's error before any node is asked.
TEST_F(DuplicatesViews, ANodeWithoutGroupsLeavesTheViewWithoutInput) {
  Ref<TPlainVendor> plain = Make<TPlainVendor>();
  fRoot->Place(plain->Scope()->AsScope());
  Ref<IQZModelComponent> node = NewComponent(static_cast<IQZModelViewEngineVendor*>(plain.get()));
  Ref<IQZModelComponent> c = NewView();
  LinkInput(c.get(), "Component", node.get());
  auto* view = EngineOf<TQZDuplicatesView>(c.get());
  EXPECT_EQ(ErrorOf([&] { view->ExecuteEx(nullptr); }), testing::kNoError);
  EXPECT_EQ(view->get_DuplicateColumnName(), "");
  EXPECT_EQ(view->get_ContradictionIndexColumnName(), "");
  EXPECT_TRUE(view->get_InputColumnNames().empty());
  EXPECT_TRUE(view->get_OutputColumnNames().empty());
  EXPECT_FALSE(view->ViewDataSource()->Active());
  EXPECT_EQ(view->get_ViewDataSource()->get_ViewRowCount(), 0);
  EXPECT_EQ(view->get_ViewColumns()->get_Count(), 0);
  EXPECT_EQ(ErrorOf([&] { view->GetDuplicatesStatusRange(0, 3); }),
            "Data set is not in the opened state");
  view->SelectRow(-1);  // no provider: nothing else happens
  plain->Dispose();
}

// Stored sort and grouping keys over a node that has no output yet: the sort reads the view's
// own table, closed. The run passes with the error in the node's log, the view shows no rows
// with its data invalid, and a client's PrepareViewData raises the closed table's error.
TEST_F(DuplicatesViews, StoredKeysOverANodeWithoutOutputSortNothing) {
  Ref<TPlainVendor> plain = Make<TPlainVendor>();
  fRoot->Place(plain->Scope()->AsScope());
  Ref<IQZModelComponent> node = NewComponent(static_cast<IQZModelViewEngineVendor*>(plain.get()));
  for (const bool grouping : {false, true}) {
    Ref<IQZModelComponent> c = NewView();
    LinkInput(c.get(), "Component", node.get());
    auto* view = EngineOf<TQZDuplicatesView>(c.get());
    if (grouping) {
      view->Grouping()->Columns()->AddSortItem()->SetName("Key");
      view->Grouping()->set_Enabled(true);
    } else {
      view->Sorting()->Columns()->AddSortItem()->SetName("Key");
      view->Sorting()->set_Enabled(true);
    }
    EXPECT_EQ(ErrorOf([&] { view->ExecuteEx(nullptr); }), testing::kNoError) << grouping;
    EXPECT_EQ(view->get_ViewDataSource()->get_ViewRowCount(), 0) << grouping;
    EXPECT_TRUE(view->get_ViewDataInvalid()) << grouping;
    EXPECT_EQ(ErrorOf([&] { view->PrepareViewData(); }), "Data set is not in the opened state")
        << grouping;
    EXPECT_EQ(view->get_ViewDataSource()->get_ViewRowCount(), 0) << grouping;
  }
  plain->Dispose();
}

// The view made by its vendor writes its column reconciliation to the installed logger, as
// the table view does: a re-run whose output lost a column and retyped another.
TEST_F(DuplicatesViews, TheReconciliationIsLogged) {
  Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llInfo);
  ScopedLogger scope(log);
  TQZDuplicatesView* view = RunView();
  EXPECT_TRUE(log->Records().empty());
  Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
  t->AddDef(dtInteger, "Key");
  t->AddDef(dtString, "Other");  // was Float; "Value" gone
  for (const char* name : {"Dup", "DupIndex", "Con", "ConIndex"}) t->AddDef(dtInteger, name);
  t->UpdateConfigState(false);
  t->Open();
  fLastEngine->Output = Ref<IQZDataSource>(testing::AsSource(t.get()));
  fTables.push_back(std::move(t));
  view->Deactivate();
  view->ExecuteEx(nullptr);
  std::vector<std::string> lines;
  std::vector<bool> named;
  for (const TQZLogRecord& r : log->Records()) {
    lines.push_back(r.Message);
    // The name travels as the line's COLUMN_NAME.
    const std::string name = r.Message.substr(r.Message.find(' ') + 1,
                                              r.Message.find(" field") - r.Message.find(' ') - 1);
    named.push_back(r.Extra.find("COLUMN_NAME") != std::string::npos &&
                    r.Extra.find("\"" + name + "\"") != std::string::npos);
  }
  const std::string del =
      " field found in the input data set. The field has been deleted from the displayed "
      "fields.";
  const std::string add =
      " field appeared in the input data set. The field has been added to the displayed "
      "fields.";
  EXPECT_EQ(lines,
            (std::vector<std::string>{"No Other" + del, "New Other" + add, "No Value" + del}));
  EXPECT_EQ(named, std::vector<bool>(3, true));
}

// Each row's status by its groups; without a selection no row names a column.
TEST_F(DuplicatesViews, EachRowTellsItsGroups) {
  TQZDuplicatesView* view = RunView();
  ASSERT_EQ(view->get_ViewDataSource()->get_ViewRowCount(), 8);
  std::vector<TQZDuplicatesRowInfo> all = view->GetDuplicatesStatusRange(0, 100);
  EXPECT_EQ(Statuses(all),
            (std::vector<TQZDuplicatesRowStatus>{drsDup, drsDup, drsCon, drsCon, drsDupCon, drsCon,
                                                 drsNone, drsCon}));
  EXPECT_EQ(Columns(all), std::vector<int32_t>(8, -1));
  EXPECT_EQ(Statuses(view->GetDuplicatesStatusRange(3, 4)),
            (std::vector<TQZDuplicatesRowStatus>{drsCon, drsDupCon}));
  EXPECT_TRUE(view->GetDuplicatesStatusRange(8, 20).empty());
  EXPECT_EQ(view->get_ContradictionIndexColumnName(), "ConIndex");
}

// Within the selected contradiction group each row names its first output column that differs
// from the selected row's ("Gone" has no column and is skipped); the selected row itself, rows
// of other groups and rows of no group name none.
TEST_F(DuplicatesViews, TheSelectedGroupsRowsNameTheirFirstDifferingColumn) {
  TQZDuplicatesView* view = RunView();
  struct Case {
    const char* name;
    int64_t selected;
    std::vector<int32_t> columns;
  };
  const Case cases[] = {
      {"row 2 of group 5", 2, {-1, -1, -1, kOtherColumn, kValueColumn, -1, -1, kValueColumn}},
      {"row 3 of group 5", 3, {-1, -1, kOtherColumn, -1, kValueColumn, -1, -1, kValueColumn}},
      {"row 7 (null) of group 5",
       7,
       {-1, -1, kValueColumn, kValueColumn, kValueColumn, -1, -1, -1}},
      {"row 5, alone in group 7", 5, std::vector<int32_t>(8, -1)},
      {"row 0 of no contradiction group", 0, std::vector<int32_t>(8, -1)},
      {"none", -1, std::vector<int32_t>(8, -1)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    view->SelectRow(k.selected);
    EXPECT_EQ(Columns(view->GetDuplicatesStatusRange(0, 7)), k.columns);
  }
}

// Two rows of one contradiction group compare as tuples of the output columns' types under the
// view's format settings: texts by the locale's collation (canonically equivalent forms are
// equal, case is not ignored), reals and date/times by their order (NaN equal to NaN, -0 to 0),
// Variants by their values across kinds; a null equals a null and differs from any value.
TEST_F(DuplicatesViews, TheGroupsRowsCompareByTheirTypesComparison) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    TQZDataType type;
    Variant selected, other;
    double selectedOther, otherOther;
    int32_t column;  // the second row's first differing column
  };
  const Case cases[] = {
      {"equal texts", dtString, Variant("abc"), Variant("abc"), 1, 1, -1},
      {"texts differing by case", dtString, Variant("abc"), Variant("ABC"), 1, 1, kValueColumn},
      {"composed and decomposed e acute", dtString, Variant("\u00e9"), Variant("e\u0301"), 1, 1,
       -1},
      {"different texts", dtString, Variant("a"), Variant("b"), 1, 1, kValueColumn},
      {"NaN and NaN", dtFloat, Variant(nan), Variant(nan), 1, 1, -1},
      {"NaN and a number", dtFloat, Variant(nan), Variant(1.0), 1, 1, kValueColumn},
      {"-0 and 0", dtFloat, Variant(-0.0), Variant(0.0), 1, 1, -1},
      {"equal integers", dtInteger, Variant(int64_t{7}), Variant(int64_t{7}), 1, 1, -1},
      {"different integers", dtInteger, Variant(int64_t{7}), Variant(int64_t{8}), 1, 1,
       kValueColumn},
      {"equal date/times", dtDateTime, Variant::Date(45000.5), Variant::Date(45000.5), 1, 1, -1},
      {"a Variant integer and real of one value", dtVariant, Variant(int64_t{1}), Variant(1.0), 1,
       1, -1},
      {"Variants of different values", dtVariant, Variant(int64_t{1}), Variant(2.0), 1, 1,
       kValueColumn},
      {"null and null", dtString, Variant::Null(), Variant::Null(), 1, 1, -1},
      {"null and a value", dtInteger, Variant::Null(), Variant(int64_t{0}), 1, 1, kValueColumn},
      {"a value and null", dtInteger, Variant(int64_t{0}), Variant::Null(), 1, 1, kValueColumn},
      {"null and the empty text", dtString, Variant::Null(), Variant(""), 1, 1, kValueColumn},
      {"equal values, the second column differs", dtString, Variant("a"), Variant("a"), 1, 2,
       kOtherColumn},
      {"the first differing column wins", dtString, Variant("a"), Variant("b"), 1, 2, kValueColumn},
      {"NaN in the second column", dtString, Variant("a"), Variant("a"), nan, nan, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TQZDuplicatesView* view =
        RunRows(k.type, {{k.selected, k.selectedOther, 0, 5}, {k.other, k.otherOther, 0, 5}});
    view->SelectRow(0);
    EXPECT_EQ(Columns(view->GetDuplicatesStatusRange(0, 1)), (std::vector<int32_t>{-1, k.column}));
    view->SelectRow(1);
    EXPECT_EQ(Columns(view->GetDuplicatesStatusRange(0, 1)), (std::vector<int32_t>{k.column, -1}));
  }
}

// A row past the end raises the range error naming ARowIndex and keeps the selection.
TEST_F(DuplicatesViews, ASelectionOutOfRangeChangesNothing) {
  TQZDuplicatesView* view = RunView();
  view->SelectRow(2);
  for (int64_t bad : {int64_t{8}, int64_t{-2}, int64_t{1} << 40}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(ErrorOf([&] { view->SelectRow(bad); }).find("ARowIndex"), std::string::npos);
    EXPECT_EQ(view->GetDuplicatesStatusRange(3, 3).at(0).ContradictionColIndex, kOtherColumn);
  }
  EXPECT_NE(ErrorOf([&] { view->GetDuplicatesStatusRange(-1, 3); }).find("FirstRow"),
            std::string::npos);
}

// The duplicate and contradiction columns start hidden; the index columns stay shown.
TEST_F(DuplicatesViews, TheGroupColumnsStartHidden) {
  TQZDuplicatesView* view = RunView();
  Ref<IQZBrowseColumnCollection> columns = view->get_ViewColumns();
  std::map<std::string, bool> shown;
  for (int32_t i = 0; i < columns->get_Count(); ++i) {
    Ref<IQZBrowseColumnItem> item = columns->BrowseItemAt(i);
    shown[item->get_Name()] = item->get_InGrid();
  }
  EXPECT_EQ(shown, (std::map<std::string, bool>{{"Key", true},
                                                {"Value", true},
                                                {"Other", true},
                                                {"Dup", false},
                                                {"DupIndex", true},
                                                {"Con", false},
                                                {"ConIndex", true}}));
}

// The statuses read while PrepareViewData replaces the mapping (sorted one way, then the
// other) come from one mapping each time: every answer holds each row's status once (and,
// under the sanitizers, reads no mapping that was freed).
TEST_F(DuplicatesViews, StatusesReadWhileTheRowsAreSortedAgainComeFromOneMapping) {
  TQZDuplicatesView* view = RunView();
  std::multiset<int> expected;
  for (const TRow& r : kRows)
    expected.insert(r.Contradiction < 1 ? (r.Duplicate > 0 ? drsDup : drsNone)
                                        : (r.Duplicate > 0 ? drsDupCon : drsCon));
  TQZSortingColumnItem* key = view->Sorting()->Columns()->AddSortItem();
  key->SetName("Key");
  view->Sorting()->set_Enabled(true);
  std::atomic<bool> done{false};
  std::thread sorter([&] {
    for (int i = 0; i < 200; ++i) {
      key->SetSortDirection(i % 2 ? sdAsc : sdDesc);
      view->PrepareViewData();
    }
    done = true;
  });
  int reads = 0;
  while (!done.load() || reads < 50) {
    std::vector<TQZDuplicatesRowInfo> all = view->GetDuplicatesStatusRange(0, 7);
    ASSERT_EQ(all.size(), 8u);
    std::multiset<int> seen;
    for (const TQZDuplicatesRowInfo& i : all) seen.insert(i.Status);
    ASSERT_EQ(seen, expected);
    ++reads;
  }
  sorter.join();
}

// Statuses whose input closes under the read answer empty, as a page of the view does; a
// failure while the input stays open reaches the caller.
TEST_F(DuplicatesViews, StatusesOvertakenByTheInputsCloseAnswerEmpty) {
  const char* kRefused = "the group cannot be read";
  for (const bool close : {true, false}) {
    SCOPED_TRACE(close ? "closed" : "open");
    TQZDuplicatesView* view = RunView();
    testing::TFixedInputTable* t = fTables.back().get();
    fLastEngine->Hook = [&](int64_t row) {
      if (row != 3) return;
      if (close) t->Close();
      throw std::runtime_error(kRefused);
    };
    std::vector<TQZDuplicatesRowInfo> got;
    EXPECT_EQ(ErrorOf([&] { got = view->GetDuplicatesStatusRange(0, 7); }),
              close ? testing::kNoError : kRefused);
    EXPECT_TRUE(got.empty());
    fLastEngine->Hook = nullptr;
  }
}

// A range above the page cap raises the range error naming LastRow before anything is read;
// one at the cap is answered.
TEST_F(DuplicatesViews, ARangeAboveTheCapIsRefused) {
  TQZDuplicatesView* view = RunView(static_cast<int>(kMaxCellsPerRequest / 8) + 1);
  EXPECT_NE(
      ErrorOf([&] { view->GetDuplicatesStatusRange(0, kMaxCellsPerRequest); }).find("LastRow"),
      std::string::npos);
  EXPECT_EQ(view->GetDuplicatesStatusRange(1, kMaxCellsPerRequest).size(),
            static_cast<size_t>(kMaxCellsPerRequest));
}

// After the results are released the view's table is closed: the statuses raise its error
// before the node is asked.
TEST_F(DuplicatesViews, AReleasedViewAnswersTheClosedTablesError) {
  TQZDuplicatesView* view = RunView();
  view->Deactivate();
  EXPECT_EQ(ErrorOf([&] { view->GetDuplicatesStatusRange(0, 3); }),
            "Data set is not in the opened state");
}

}  // namespace
}  // namespace qz
