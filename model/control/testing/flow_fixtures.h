// The fixture of the control nodes' workflow tests: a workflow in a scope of its own that
// holds the test's component vendors (the registered kinds the test names and every kind made
// by Kind) and a progress tracker with a manual notifier; an input table of one Integer
// column "a"; nodes added by name and linked by port index. SetUpScope makes the scope, the
// tracker and the table without the workflow, for tests that place models of their own in it.
//
//     void SetUp() override {
//       RegisterModelControlModule();
//       ComponentFixture::SetUp();
//       SetUpFlow({IQZConditionComponentVendor::IID});
//     }
//     void TearDown() override {
//       TearDownFlow();
//       ComponentFixture::TearDown();
//     }
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/threads/progress_tracker.h"
#include "data/table/testing/test_tables.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/model_node.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz::testing {

class FlowFixture : public ComponentFixture {
 protected:
  // The component vendor registered for iid (nil: none).
  static Ref<IQZModelComponentVendor> RegisteredKind(const TGUID& iid) {
    Ref<IQZModelComponentVendor> vendor;
    ModelComponentVendorsLocator()->GetObject(iid, vendor);
    return vendor;
  }

  // SetUpScope, and the workflow in a scope below the owner scope.
  void SetUpFlow(std::initializer_list<TGUID> kinds,
                 const std::function<void(TQZInterfacesScope*)>& more = {}) {
    SetUpScope(kinds, more);
    fFlow = NewOwned<TQZModelWorkFlow>();
    InitializeChildScope(fOwnerScope->AsScope(), fFlow->GetScope()->AsScope());
  }
  // The vendors locator with the registered kinds of kinds, the tracker, the owner scope (more
  // adds the test's own kinds and services to it), and the table with the rows 1, 2, 3.
  void SetUpScope(std::initializer_list<TGUID> kinds,
                  const std::function<void(TQZInterfacesScope*)>& more = {}) {
    fVendors = Make<TTestComponentVendors>();
    for (const TGUID& iid : kinds) fVendors->Vendors[iid] = RegisteredKind(iid);
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    fTracker = NewOwned<TQZProgressTracker>(options);
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fOwnerScope->Add(static_cast<IQZProgressTracker*>(fTracker.get()));
    if (more) more(fOwnerScope.get());
    fTable = NewOwned<TFixedInputTable>();
    fTable->AddDef(dtInteger, "a");
    SetRows({1, 2, 3});
  }
  // Frees the workflow (if any), the scope and the tracker, then lets the kinds and the table
  // go.
  void TearDownFlow() {
    fFlow.reset();
    fOwnerScope.reset();
    fTracker.reset();
    fKinds.clear();
    fVendors = nullptr;
    fTable.reset();
  }

  // The table's rows, one value of "a" each; the table is open again afterwards.
  void SetRows(const std::vector<int64_t>& values) {
    if (fTable->Active()) fTable->Close();
    fTable->Rows.clear();
    for (int64_t v : values) fTable->Rows.push_back({Variant(v)});
    fTable->UpdateConfigState(false);
    fTable->Open();
  }

  // A common component kind over engineVendor, found again by its GUID when a stored workflow
  // loads.
  IQZModelComponentVendor* Kind(IQZModelComponentEngineVendor* engineVendor) {
    Ref<TQZModelCommonComponentVendor> vendor = Make<TQZModelCommonComponentVendor>(engineVendor);
    fKinds.push_back(vendor);
    Ref<IQZModelComponentVendor> intf(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
    if (Ref<IQZModelComponentVendorInfo> info = intf.As<IQZModelComponentVendorInfo>())
      fVendors->Vendors[info->get_Guid()] = intf;
    return intf.get();
  }
  static TQZModelNode* AddNode(TQZModelWorkFlow* flow, std::string_view name,
                               IQZModelComponentVendor* vendor) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(vendor);
    node->SetDisplayName(name);
    return node;
  }
  // Links output out of from to input in of to.
  static TQZWorkFlowLink* Link(TQZModelWorkFlow* flow, TQZModelNode* from, int32_t out,
                               TQZModelNode* to, int32_t in) {
    TQZWorkFlowLink* link = flow->LinksObject()->AddLink();
    link->SetSourcePort(from->ModelOutputPorts()->ModelPortAt(out));
    link->SetTargetPort(to->ModelInputPorts()->ModelPortAt(in));
    return link;
  }

  Ref<TTestComponentVendors> fVendors;
  std::vector<Ref<TQZModelCommonComponentVendor>> fKinds;
  Owned<TQZProgressTracker> fTracker;
  Owned<TQZInterfacesScope> fOwnerScope;
  Owned<TQZModelWorkFlow> fFlow;
  Owned<TFixedInputTable> fTable;
};

}  // namespace qz::testing
