// The fixture of the visualisers' and reports' tests: an observed model workflow with the
// source nodes A and B, and visualisers attached to it; node kinds with one output (sources),
// one input (tables) and two inputs (charts).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/load_config_context.h"
#include "core/threads/progress_tracker.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/model_views.h"
#include "model/workflow/module.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz::testing {

// Given as the last field of each input port spec in SetUp.
inline const TGUID kComponentInputDefVendor = Guid("{AF635C0A-67B1-4432-951C-0FE18B267D8A}");
// The kind GUIDs are the keys under which AddKind stores vendors and AddNode finds them.
inline const TGUID kSourceKind = Guid("{0D3F6C2E-8B1A-4F4D-9E57-2B6A1C9D0E31}");
inline const TGUID kTableKind = Guid("{5B0C7D52-4E61-4C0B-9D0E-6C2A9B7E3F11}");
inline const TGUID kChartKind = Guid("{9A4E2B17-3C5D-4E6F-8A9B-0C1D2E3F4A52}");

// Flows live in fFlows and are reached through raw pointers, which hold only until TearDown.
class ModelViewsFixture : public ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    fVendors = Make<TTestComponentVendors>();
    // The kinds must be in place before the first AddNode, which looks them up.
    AddKind(kSourceKind, {}, {{"Out", "Output"}});
    AddKind(kTableKind, {{"In", "Input", false, 1, -1, kComponentInputDefVendor}}, {});
    AddKind(kChartKind,
            {{"Left", "Left", false, 1, -1, kComponentInputDefVendor},
             {"Right", "Right", false, 1, -1, kComponentInputDefVendor}},
            {});
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    fTracker = NewOwned<TQZProgressTracker>(options);
    // The scope gets the vendors and the tracker before any flow is made, because Own joins each
    // flow's scope to it as a child.
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fOwnerScope->Add(static_cast<IQZProgressTracker*>(fTracker.get()));
    fFlow = Own(New<TQZModelWorkFlow>());
    fA = AddNode(fFlow, "A", kSourceKind);
    fB = AddNode(fFlow, "B", kSourceKind);
    // Made after fFlow, which it observes. fFlows is then {fFlow, fViews}, and TearDown pops
    // fViews first, so no views outlive the flow they watch.
    fViews = NewViews(fFlow);
  }
  void TearDown() override {
    fUnits.clear();
    while (!fFlows.empty()) fFlows.pop_back();  // the last made first
    // The scope goes after the flows, whose scopes are its children, and before the tracker, whose
    // interface was added to it.
    fOwnerScope.reset();
    fTracker.reset();
    fKinds.clear();
    fVendors = nullptr;
    ComponentFixture::TearDown();
  }
  // A second call with the same kind replaces the map entry, while the earlier vendor stays in
  // fKinds until TearDown.
  void AddKind(const TGUID& kind, std::vector<TPortSpec> inputs, std::vector<TPortSpec> outputs) {
    Ref<TScriptedEngineVendor> engine = EngineVendor(std::move(inputs), std::move(outputs));
    auto vendor =
        Make<TQZModelCommonComponentVendor>(static_cast<IQZItemsTestEngineVendor*>(engine.get()));
    fKinds.push_back(vendor);
    fVendors->Vendors[kind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  }
  template <class T>
  T* Own(T* flow) {
    InitializeChildScope(fOwnerScope->AsScope(), flow->GetScope()->AsScope());
    // From here the fixture owns the flow; the caller must not free the returned pointer.
    fFlows.emplace_back(flow);
    return flow;
  }
  TQZModelViews* NewViews(TQZModelWorkFlow* observed) {
    // Own comes before AttachTo, so the views already have their parent scope when they attach.
    auto* views = Own(New<TQZModelViews>());
    views->AttachTo(observed);
    return views;
  }
  TQZModelNode* AddNode(TQZModelWorkFlow* flow, std::string_view name, const TGUID& kind) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    // at() throws std::out_of_range for a kind that AddKind has not registered.
    node->Initialize(fVendors->Vendors.at(kind).get());
    node->SetVendorGuid(kind);
    node->SetDisplayName(name);
    // The node's own GUID serves as its global ID too, so a test can use either to identify the
    // node.
    node->SetGlobalNodeID(node->Guid());
    return node;
  }
  TQZModelViewNode* AddView(TQZModelViews* views, std::string_view name, const TGUID& kind) {
    // The cast is unchecked and relies on the views' collection creating TQZModelViewNode items.
    return static_cast<TQZModelViewNode*>(AddNode(views, name, kind));
  }
  // Links output 0 of from to the numbered input of to. With kChartKind, input 0 is "Left" and 1
  // is "Right"; a table or chart cannot be from, as these kinds have no output.
  static TQZModelViewLink* Feed(TQZModelViews* views, TQZModelNode* from, TQZModelNode* to,
                                int32_t input) {
    TQZModelViewLink* link = views->ViewLinks()->AddViewLink();
    link->SetSourcePort(from->ModelOutputPorts()->ModelPortAt(0));
    link->SetTargetPort(to->ModelInputPorts()->ModelPortAt(input));
    return link;
  }
  static std::string Save(TQZWorkFlow* flow, bool binary) {
    return SaveObjectBytes(static_cast<IQZConfigPersistEx*>(flow), binary);
  }
  // Loads in a load of its own; probe (when given) is a priority-3 handler that runs before
  // the views' restoration in each pass.
  static void LoadInto(TQZModelViews* views, std::string_view bytes, bool binary,
                       std::function<bool(bool)> probe = {}) {
    // The load is opened first, so that the probe and the handlers added while reading have it to
    // belong to. The probe is added before the bytes are read, because the workflow's LoadConfig
    // adds its restoration at the same priority.
    TQZLoadConfigFrame load;
    if (probe) AddConfigLoadedExHandler(std::move(probe), epPriority3);
    LoadObjectBytes(static_cast<IQZConfigPersist*>(views),
                    static_cast<IQZConfigPersistEx*>(views)->get_SchemeType().get(), bytes, binary);
    // Reading leaves the links with GUIDs only; the handlers run by this call attach them.
    load.Finish();
  }
  static TQZModelViewNode* View(TQZModelViews* views, std::string_view name) {
    // Null both when the name is not found and when the node is not a view node.
    return dynamic_cast<TQZModelViewNode*>(views->FindNodeByName(name));
  }

  Ref<TTestComponentVendors> fVendors;
  std::vector<Ref<TQZModelCommonComponentVendor>> fKinds;
  Owned<TQZProgressTracker> fTracker;
  Owned<TQZInterfacesScope> fOwnerScope;
  std::vector<Owned<TQZWorkFlow>> fFlows;
  std::vector<Owned<TQZModelUnit>> fUnits;
  // These four are borrowed: fFlows owns the two flows, and fFlow's collection owns the two nodes.
  TQZModelWorkFlow* fFlow = nullptr;
  TQZModelNode* fA = nullptr;
  TQZModelNode* fB = nullptr;
  TQZModelViews* fViews = nullptr;
};

}  // namespace qz::testing
