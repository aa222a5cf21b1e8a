// The loop node in a module: Towns (three towns: Id, Town) → Next (Id + 1) is the source node,
// and the loop L runs Next's kind on its own input, Towns → L, appending what each iteration
// gives to its own output. Counted loops, group loops, the status port of ignored errors, the
// progress of the iterations, cancellation, teaching and the module's stored form.
#include "model/control/loop_component.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/load_config_context.h"
#include "core/errors/queued_exceptions.h"
#include "core/testing/error_of.h"
#include "core/threads/progress_tracker.h"
#include "model/control/control_module.h"
#include "model/control/derived_vendor.h"
#include "model/engines/testing/engine_bases_module.h"
#include "model/workflow/model_node.h"
#include "model/workflow/module_vendors.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using testing::ErrorOf;
using TRow = std::vector<std::string>;

Ref<IQZModelComponentVendor> RegisteredKind(const TGUID& iid) {
  Ref<IQZModelComponentVendor> vendor;
  ModelComponentVendorsLocator()->GetObject(iid, vendor);
  return vendor;
}

// Every row of a table as texts ("" for null), the column names first.
std::vector<TRow> RowsOf(IQZDataSource* table) {
  std::vector<TRow> rows;
  if (!table) return rows;
  Ref<IQZColumnInfos> defs = table->get_ColumnDefs();
  TRow names;
  for (int32_t c = 0; c < defs->get_Count(); ++c)
    names.push_back(defs->ColumnInfoAt(c)->get_Name());
  rows.push_back(names);
  for (int64_t r = 0; r < table->get_RowCount(); ++r) {
    TRow row;
    for (int32_t c = 0; c < defs->get_Count(); ++c) {
      Variant v = table->AsVariant(r, c);
      row.push_back(v.IsNullOrEmpty() ? std::string() : VarToStr(v));
    }
    rows.push_back(row);
  }
  return rows;
}

class LoopNodes : public testing::EngineBasesModuleFixture {
 protected:
  static void SetUpTestSuite() { RegisterModelControlModule(); }
  void SetUp() override {
    EngineBasesModuleFixture::SetUp();
    fVendors->Vendors[kLoopComponentVendorGuid] = RegisteredKind(IQZLoopComponentVendor::IID);
    fVendors->Vendors[kExecNodeComponentVendorGuid] =
        RegisteredKind(IQZExecNodeComponentVendor::IID);
    fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
    fUnit = NewUnit();
  }
  void TearDown() override {
    fOwnerScope->Remove(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
    EngineBasesModuleFixture::TearDown();
  }

  // Towns → Next, Towns → Loop (running Next's kind).
  void Build() {
    TQZModelWorkFlow* flow = fUnit->WorkFlow();
    fTowns = AddNode(flow, "Towns", testing::kTownsKind);
    fNext = AddNode(flow, "Next", testing::kNextIdKind);
    Link(flow, fTowns, fNext, "DataSource");
    TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, fNext, mvPublic, false);
    ASSERT_TRUE(item);
    DerivedVendorOf(item)->set_Targets(3);
    fLoopNode = AddNode(flow, "Loop", kLoopComponentVendorGuid);
    Loop()->set_ReferencedVendor(item->Vendor().get());
    ASSERT_EQ(fLoopNode->ModelInputPorts()->GetCount(), 1);
    ASSERT_EQ(fLoopNode->ModelOutputPorts()->GetCount(), 1);
    Link(flow, fTowns, fLoopNode, "DataSource");
  }
  Ref<IQZLoopComponent> Loop(TQZModelUnit* unit = nullptr) {
    TQZModelNode* node = unit ? NodeNamed(unit, "Loop") : fLoopNode;
    return node->GetComponent().As<IQZLoopComponent>();
  }
  TQZLoopComponent* LoopObject(TQZModelUnit* unit = nullptr) {
    return dynamic_cast<TQZLoopComponent*>(Loop(unit).get());
  }
  // Every node runs again; the rows of the loop's output port.
  std::vector<TRow> Run(TQZModelUnit* unit = nullptr, int32_t port = 0) {
    if (!unit) unit = fUnit;
    Ref<IQZWorkItem> off = unit->WorkFlow()->DeactivateNode(
        static_cast<IQZModelNode*>(NodeNamed(unit, "Towns")), namSynchronous);
    if (off) off->WaitForAndRaise(kWaitInfinite);
    unit->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
    return Output(unit, port);
  }
  std::vector<TRow> Output(TQZModelUnit* unit, int32_t port) {
    Ref<IQZModelOutputSocketItems> outputs = Loop(unit)->get_OutputSockets();
    if (port >= outputs->get_Count()) return {};
    Ref<IUnknown> output = outputs->OutputSocketItemAt(port)->GetOutputSocket()->get_Output();
    return RowsOf(output.As<IQZDataSource>().get());
  }
  // The rows of n iterations over the three towns, with their identifiers.
  static std::vector<TRow> Expected(int64_t n) {
    std::vector<TRow> rows{{"Next", "Id", "Town", "IterationId"}};
    for (int64_t i = 0; i < n; ++i) {
      rows.push_back({"2", "1", "Oslo", std::to_string(i)});
      rows.push_back({"3", "2", "", std::to_string(i)});
      rows.push_back({"4", "3", "Riga", std::to_string(i)});
    }
    return rows;
  }
  Ref<IQZProgressTrackerProcess> LastRunProcess() {
    std::vector<Ref<TQZProgressTrackerProcess>> all = fTracker->ListProcesses(kAllStatuses, 100);
    return all.empty() ? nullptr : Ref<IQZProgressTrackerProcess>(all.back().get());
  }
  static void Find(IQZProgressTrackerProcess* process, const std::string& caption,
                   std::vector<Ref<IQZProgressTrackerProcess>>& found) {
    std::vector<Ref<IQZProgressTrackerProcess>> children;
    process->GetChildProcesses(children);
    for (auto& child : children) {
      if (child->get_Caption() == caption) found.push_back(child);
      Find(child.get(), caption, found);
    }
  }
  // The captions of the children of the loop node's process.
  std::vector<std::string> IterationCaptions() {
    std::vector<Ref<IQZProgressTrackerProcess>> own;
    Find(LastRunProcess().get(), "Loop", own);
    std::vector<std::string> captions;
    if (own.empty()) return captions;
    std::vector<Ref<IQZProgressTrackerProcess>> children;
    own.back()->GetChildProcesses(children);
    for (auto& child : children) captions.push_back(child->get_Caption());
    return captions;
  }

  Ref<TQZDerivedModelComponentVendorFactory> fFactory =
      Make<TQZDerivedModelComponentVendorFactory>();
  TQZModelUnit* fUnit = nullptr;
  TQZModelNode *fTowns = nullptr, *fNext = nullptr, *fLoopNode = nullptr;
};

TEST_F(LoopNodes, TheKindAnswersItsIdentity) {
  Ref<IQZModelComponentVendor> kind = RegisteredKind(IQZLoopComponentVendor::IID);
  ASSERT_TRUE(kind);
  EXPECT_EQ(GetCaption(kind.get()), "Loop");
  EXPECT_EQ(kind.As<IQZModelComponentVendorInfo>()->get_Guid(),
            Guid("{9875BC6A-17A2-465F-B37A-7B300AC52324}"));
  EXPECT_TRUE(kind.As<IQZModelComponentVendorMetadata>()->get_IsSealedVendor());
  Ref<IQZLoopComponent> made =
      kind.As<IQZLoopComponentVendor>()->GetLoopComponentFactory()->CreateLoopComponent();
  ASSERT_TRUE(made);
  EXPECT_EQ(made.As<IQZInterfaceInfo>()->get_Guid(), IQZLoopComponent::IID);
  EXPECT_TRUE(made.As<IQZExecNodeComponent>());
  EXPECT_EQ(made->get_LoopKind(), lkFor);
  EXPECT_EQ(made->get_IterationCount(), 10);
  EXPECT_EQ(made->get_MaxThreadCount(), -1);
  TGUID target{};
  EXPECT_TRUE(TargetVendorGuid(cteLoop, target));
  EXPECT_EQ(target, kLoopComponentVendorGuid);
  DisposeObject(made.get(), false);
}

TEST_F(LoopNodes, ACountLoopAppendsEveryIterationWithItsIdentifier) {
  Build();
  Loop()->set_IterationCount(3);
  Loop()->set_AppendIterationIdentifiers(true);
  EXPECT_EQ(Run(), Expected(3));
  EXPECT_EQ(fLoopNode->Status(), mnsActive);
  EXPECT_EQ(IterationCaptions(),
            (std::vector<std::string>{"Iteration #0", "Iteration #1", "Iteration #2"}));
}

}  // namespace
}  // namespace qz
