// The lag node on real components: the shifted columns with their names and captions, the
// three ways with incomplete rows, negative settings and the overflowing map, the stored form and
// the kind's caption.
#include "nodes/transform/lag/lag_engine.h"

#include <gtest/gtest.h>

#include <limits>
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

// Each test builds a component with Node, sets lags through Lag or Engine, and lets Run execute it
// and print the output rows as text. Node makes a new vendor per call, so one test can hold
// several independent components.
class LagNode : public testing::DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    RegisterNodesTransformModule();
  }
  void TearDown() override {
    DataSetEngineFixture::TearDown();
    fVendors.clear();
  }
  // Integer "x" 0..n-1 (and "y" = 10 x).
  Ref<IQZModelComponent> Node(int n) {
    Ref<TQZSlidingWindowEngineVendor> v = Make<TQZSlidingWindowEngineVendor>();
    fRoot->Place(v->Scope()->AsScope());
    IQZModelComponentEngineVendor* intf = static_cast<IQZSlidingWindowEngineVendor*>(v.get());
    fVendors.push_back(Ref<IUnknown>(intf));
    Ref<IQZModelComponent> c = NewComponent(intf);
    Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
    t->AddDef(dtInteger, "x")->set_DisplayName("X");
    t->AddDef(dtInteger, "y");
    for (int i = 0; i < n; ++i) t->Rows.push_back({Variant(int64_t{i}), Variant(int64_t{10 * i})});
    t->UpdateConfigState(false);
    t->Open();
    LinkInput(c.get(), "DataSource", testing::AsSource(t.get()));
    // The link was made from a raw pointer; the table is parked in fTables so that it outlives
    // this function.
    fTables.push_back(std::move(t));
    // Opened here already, because the tests reach the column settings through Lag before they
    // call Run.
    OpenInput(c.get(), "DataSource");
    return c;
  }
  static TQZSlidingWindowEngine* Engine(IQZModelComponent* c) {
    return EngineOf<TQZSlidingWindowEngine>(c);
  }
  // Takes the name of an input column, such as x, not of a derived one such as x_H_1: the settings
  // belong to the definitions that BuildMap walks.
  static TQZSlidingWindowColumnDefExtension* Lag(IQZModelComponent* c, const char* name) {
    return LagExtensionOf(Engine(c)->get_ColumnDefs()->FindColumnDef(name).get());
  }
  // Rows as "a b c" of the named columns ("-" for null).
  std::vector<std::string> Run(IQZModelComponent* c, std::vector<std::string> columns) {
    OpenInput(c, "DataSource");
    auto* e = Engine(c);
    e->BroadcastPortState(2);
    // The output is opened after this call: the engine fixes the row count and shift here, and
    // reading earlier would find no map.
    e->ExecuteEx(NewProcess().get());
    IQZDataSource* out = testing::AsSource(OpenOutput(c, 0));
    std::vector<std::string> rows;
    for (int64_t r = 0; r < out->get_RowCount(); ++r) {
      std::string line;
      for (const std::string& name : columns) {
        const int32_t k = testing::ColumnIndex(out, name);
        if (!line.empty()) line += ' ';
        // A missing column prints ? and a null prints -, so a wrong name is not mistaken for an
        // empty cell.
        line += k < 0 ? "?" : (out->IsNull(r, k) ? "-" : VarToStr(out->AsVariant(r, k)));
      }
      rows.push_back(line);
    }
    return rows;
  }

  static bool Usable(IQZModelComponent* c, const char* name) {
    return Engine(c)->get_ColumnDefs()->FindColumnDef(name)->get_Usable();
  }

  std::vector<Ref<IUnknown>> fVendors;
};

TEST_F(LagNode, KindCaptionDescriptionAndGroup) {
  Ref<IQZModelComponent> c = Node(1);
  auto* vendor = static_cast<IQZModelComponentEngineVendor*>(
      Ref<IUnknown>(fVendors.back()).As<IQZModelComponentEngineVendor>().get());
  EXPECT_EQ(QueryInterfaceOrRaise<IQZCaptionInfo>(vendor)->get_Caption(), "Lag");
  EXPECT_EQ(QueryInterfaceOrRaise<IQZDescriptionInfo>(vendor)->get_Description(),
            "Transpose one or several data columns using lag");
  // GetGroupTypes appends to the list it gets; starting from an empty one shows that the vendor
  // adds exactly one group.
  std::vector<const TQZTypeInfo*> groups;
  dynamic_cast<TQZSlidingWindowEngineVendor*>(testing::EngineObjectOf<TQZObject>(vendor))
      ->GetGroupTypes(groups);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0], TypeInfoOf<IQZReformModelComponentVendorGroup>());
}

// With no lag on any column every way gives the input itself.
TEST_F(LagNode, WithoutLagsTheOutputIsTheInput) {
  // Depth and horizon are 0 throughout, so top and bottom are 0 in each mode and all 4 rows stay
  // in place.
  const std::vector<std::string> input = {"0 0", "1 10", "2 20", "3 30"};
  for (TQZSlidingWindowIncompleteRecordsProcessing mode : {irpLeave, irpCutPadded, irpCutAll}) {
    SCOPED_TRACE(int{mode});
    Ref<IQZModelComponent> c = Node(4);
    Engine(c.get())->SetIncompleteRecordsProcessing(mode);
    EXPECT_EQ(Run(c.get(), {"x", "y"}), input);
    Ref<IQZColumnInfos> defs = testing::AsSource(OpenOutput(c.get(), 0))->get_ColumnDefs();
    EXPECT_EQ(defs->get_Count(), 2);
  }
}

// A negative depth is stored as 0; without a forecast the column is then not used.
TEST_F(LagNode, NegativeHistoryLeavesTheColumnUnusable) {
  Ref<IQZModelComponent> c = Node(3);
  TQZSlidingWindowColumnDefExtension* x = Lag(c.get(), "x");
  x->SetHistory(2);
  EXPECT_TRUE(Usable(c.get(), "x"));
  // Set stores max(-3, 0) = 0; with the forecast also 0, both settings are empty and the column
  // drops out of use.
  x->SetHistory(-3);
  EXPECT_EQ(x->GetHistory(), 0);
  EXPECT_FALSE(Usable(c.get(), "x"));
  // With a forecast the column stays in use.
  x->SetForecast(1);
  // The history is 0 already, but -3 differs from 0, so Set does not return early: it stores 0
  // again and finds the forecast of 1, which keeps the column usable.
  x->SetHistory(-3);
  EXPECT_EQ(x->GetHistory(), 0);
  EXPECT_TRUE(Usable(c.get(), "x"));
  x->SetForecast(-1);
  EXPECT_EQ(x->GetForecast(), 0);
  EXPECT_FALSE(Usable(c.get(), "x"));
}

// The way with incomplete rows ("IncompleteRecordsProcessing", default 2: written only when
// another) and every column's depth and horizon.
TEST_F(LagNode, StoredForm) {
  Ref<IQZModelComponent> c = Node(5);
  TQZSlidingWindowEngine* e = Engine(c.get());
  EXPECT_EQ(e->GetIncompleteRecordsProcessing(), irpCutAll);
  // A fresh engine still holds the default, so its key must be missing from the stored text; a
  // published default differing from the initial value would show up here.
  const std::string fresh = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(e), false);
  EXPECT_EQ(fresh.find("IncompleteRecordsProcessing"), std::string::npos) << fresh;
  e->SetIncompleteRecordsProcessing(irpLeave);
  Lag(c.get(), "x")->SetHistory(2);
  Lag(c.get(), "x")->SetForecast(1);
  Lag(c.get(), "y")->SetForecast(3);
  const std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(e), false);
  EXPECT_NE(xml.find("IncompleteRecordsProcessing=\"irpLeave\""), std::string::npos) << xml;
  // The column settings go with the input's.
  TQZTuneDataSource* input = OpenInput(c.get(), "DataSource");
  const std::string columns =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(input), false);
  for (const char* key : {"History=\"2\"", "Forecast=\"1\"", "Forecast=\"3\""})
    EXPECT_NE(columns.find(key), std::string::npos) << key << "\n" << columns;

  Ref<IQZModelComponent> d = Node(5);
  TQZSlidingWindowEngine* copy = Engine(d.get());
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                           TQZSlidingWindowEngine::PublishedSchemeType().get(), xml, false);
  TQZTuneDataSource* to = OpenInput(d.get(), "DataSource");
  to->Close();
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(to),
                           TQZTuneDataSource::PublishedSchemeType().get(), columns, false);
  EXPECT_EQ(copy->GetIncompleteRecordsProcessing(), irpLeave);
  EXPECT_EQ(Lag(d.get(), "x")->GetHistory(), 2);
  EXPECT_EQ(Lag(d.get(), "x")->GetForecast(), 1);
  // The depth of y was never set, so it must come back as 0 next to a stored horizon.
  EXPECT_EQ(Lag(d.get(), "y")->GetHistory(), 0);
  EXPECT_EQ(Lag(d.get(), "y")->GetForecast(), 3);
  // Both nodes hold the same 5 rows, and with irpLeave the largest horizon 3 and depth 2 give
  // 5+3+2 = 10 rows to compare, nulls at the edges included.
  EXPECT_EQ(Run(d.get(), {"x_H_2", "x_H_1", "x", "x_F_1", "y_F_3"}),
            Run(c.get(), {"x_H_2", "x_H_1", "x", "x_F_1", "y_F_3"}));
}

TEST_F(LagNode, IncompleteRowsUnderTheThreeWays) {
  struct Case {
    TQZSlidingWindowIncompleteRecordsProcessing mode;
    std::vector<std::string> rows;
  };
  // Five rows with depth 1 and horizon 1. Output row 0 reads the input at rows -2, -1, 0 under
  // irpLeave (shift 1), at -1, 0, 1 under irpCutPadded (shift 0) and at 0, 1, 2 under irpCutAll
  // (shift -1); rows below 0 print as nulls.
  const std::vector<Case> cases = {
      {irpLeave, {"- - 0", "- 0 1", "0 1 2", "1 2 3", "2 3 4", "3 4 -", "4 - -"}},
      {irpCutPadded, {"- 0 1", "0 1 2", "1 2 3", "2 3 4", "3 4 -"}},
      {irpCutAll, {"0 1 2", "1 2 3", "2 3 4"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(int{k.mode});
    Ref<IQZModelComponent> c = Node(5);
    Lag(c.get(), "x")->SetHistory(1);
    Lag(c.get(), "x")->SetForecast(1);
    Engine(c.get())->SetIncompleteRecordsProcessing(k.mode);
    EXPECT_EQ(Run(c.get(), {"x_H_1", "x", "x_F_1"}), k.rows);
  }
}

TEST_F(LagNode, NamesCaptionsOrderAndUnlaggedColumnsShift) {
  Ref<IQZModelComponent> c = Node(6);
  // Depth 2 and horizon 1 cut 2 rows on top and 1 below, so 3 of 6 remain. The cut is the same for
  // all columns, which is why y starts at 20.
  Lag(c.get(), "x")->SetHistory(2);
  Lag(c.get(), "x")->SetForecast(1);
  // y has no lag: passed through, shifted with the others (first output row: input row 2).
  EXPECT_EQ(Run(c.get(), {"x_H_2", "x_H_1", "x", "x_F_1", "y"}),
            (std::vector<std::string>{"0 1 2 3 20", "1 2 3 4 30", "2 3 4 5 40"}));
  Ref<IQZColumnInfos> defs = testing::AsSource(OpenOutput(c.get(), 0))->get_ColumnDefs();
  std::vector<std::string> names, captions;
  for (int32_t i = 0; i < defs->get_Count(); ++i) {
    names.push_back(defs->ColumnInfoAt(i)->get_Name());
    captions.push_back(defs->ColumnInfoAt(i)->get_DisplayName());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"x_H_2", "x_H_1", "x", "x_F_1", "y"}));
  // Node gives y no display name, so its caption is its name; the shift suffix joins the display
  // name X without a space.
  EXPECT_EQ(captions, (std::vector<std::string>{"X[-2]", "X[-1]", "X", "X[+1]", "y"}));
}

TEST_F(LagNode, NegativeSettingsEmptyOutputAndOverflow) {
  Ref<IQZModelComponent> c = Node(3);
  TQZSlidingWindowColumnDefExtension* x = Lag(c.get(), "x");
  x->SetHistory(-3);
  EXPECT_EQ(x->GetHistory(), 0);
  x->SetHistory(2);
  x->SetForecast(1);
  // Here 3-2-1 = 0, the exact boundary, reached without the clamp.
  EXPECT_EQ(Run(c.get(), {"x"}).size(), 0u);  // H + F >= N under irpCutAll
  // The count for x becomes 2147483647+1+1 = 2147483649, above the int32 limit, and BuildMap
  // raises before it adds an entry.
  x->SetHistory(std::numeric_limits<int32_t>::max());
  EXPECT_EQ(ErrorOf([&] { Run(c.get(), {"x"}); }),
            "Too high values are specified for Depth period and/or Forecast horizon");
}

}  // namespace
}  // namespace qz
