// The lag node on real components: the shifted columns with their names and captions, the
// three ways with incomplete rows, negative settings and the overflowing map.
#include "nodes/transform/lag/lag_engine.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "nodes/transform/transform_module.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TTestRows;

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
    fTables.push_back(std::move(t));
    OpenInput(c.get(), "DataSource");
    return c;
  }
  static TQZSlidingWindowEngine* Engine(IQZModelComponent* c) {
    return EngineOf<TQZSlidingWindowEngine>(c);
  }
  static TQZSlidingWindowColumnDefExtension* Lag(IQZModelComponent* c, const char* name) {
    return LagExtensionOf(Engine(c)->get_ColumnDefs()->FindColumnDef(name).get());
  }
  // Rows as "a b c" of the named columns ("-" for null).
  std::vector<std::string> Run(IQZModelComponent* c, std::vector<std::string> columns) {
    OpenInput(c, "DataSource");
    auto* e = Engine(c);
    e->BroadcastPortState(2);
    e->ExecuteEx(NewProcess().get());
    IQZDataSource* out = testing::AsSource(OpenOutput(c, 0));
    std::vector<std::string> rows;
    for (int64_t r = 0; r < out->get_RowCount(); ++r) {
      std::string line;
      for (const std::string& name : columns) {
        const int32_t k = testing::ColumnIndex(out, name);
        if (!line.empty()) line += ' ';
        line += k < 0 ? "?" : (out->IsNull(r, k) ? "-" : VarToStr(out->AsVariant(r, k)));
      }
      rows.push_back(line);
    }
    return rows;
  }

  std::vector<Ref<IUnknown>> fVendors;
};

TEST_F(LagNode, IncompleteRowsUnderTheThreeWays) {
  struct Case {
    TQZSlidingWindowIncompleteRecordsProcessing mode;
    std::vector<std::string> rows;
  };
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
  EXPECT_EQ(captions, (std::vector<std::string>{"X[-2]", "X[-1]", "X", "X[+1]", "y"}));
}

TEST_F(LagNode, NegativeSettingsEmptyOutputAndOverflow) {
  Ref<IQZModelComponent> c = Node(3);
  TQZSlidingWindowColumnDefExtension* x = Lag(c.get(), "x");
  x->SetHistory(-3);
  EXPECT_EQ(x->GetHistory(), 0);
  x->SetHistory(2);
  x->SetForecast(1);
  EXPECT_EQ(Run(c.get(), {"x"}).size(), 0u);  // H + F >= N under irpCutAll
  x->SetHistory(std::numeric_limits<int32_t>::max());
  EXPECT_EQ(ErrorOf([&] { Run(c.get(), {"x"}); }),
            "Too high values are specified for Depth period and/or Forecast horizon");
}

}  // namespace
}  // namespace qz
