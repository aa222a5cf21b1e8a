// Fixtures of the table engine bases' tests: node components made of an engine vendor (their
// ports, couplers and engine built as a workflow builds them, inside the root scope chain), an
// input table of Integer "a" and String "s", the opening of a node's input and outputs as an
// activation opens them, and the progress processes of runs.
//
//     Ref<IQZModelComponent> c = NewComponent(vendor);        // vendor: an engine vendor
//     Owned<TFixedInputTable> t = NumbersTable({1, 2, Variant::Null()});
//     LinkInput(c.get(), "DataSource", t.get());
//     Run(c.get(), NewProcess());                            // the engine's run
//     TQZDerivedDataSource* out = OpenOutput(c.get(), 0);
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/threads/progress_process.h"
#include "core/threads/progress_tracker.h"
#include "data/table/derived_data_set.h"
#include "data/table/testing/test_tables.h"
#include "model/components/component.h"
#include "model/model_module.h"
#include "model/ports/port_defs.h"
#include "model/ports/tune_data_source.h"
#include "model/testing/model_scope.h"
#include "model/vendors/common_component_vendor.h"

namespace qz::testing {

// The column index of name in a table (-1 when none).
inline int32_t ColumnIndex(IQZDataSource* table, std::string_view name) {
  Ref<IQZColumnInfos> defs = table->get_ColumnDefs();
  for (int32_t i = 0; i < defs->get_Count(); ++i)
    if (defs->ColumnInfoAt(i)->get_Name() == name) return i;
  return -1;
}
inline int32_t ColumnIndex(TQZCustomDataSource* table, std::string_view name) {
  return ColumnIndex(AsSource(table), name);
}

template <class T>
T* EngineObjectOf(IUnknown* intf) {
  TQZObject* obj = nullptr;
  return intf && TryGetInterfaceObject(intf, obj) ? dynamic_cast<T*>(obj) : nullptr;
}

class DataSetEngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterModelModule();
    fRoot = std::make_unique<TModelRootScope>();
    fRoot->Serve(ModelInputSocketDefVendors());
    fRoot->Serve(ModelOutputSocketDefVendors());
    TQZProgressTrackerOptions o;
    o.ManualNotifier = true;
    fTracker = NewOwned<TQZProgressTracker>(o);
  }
  void TearDown() override {
    for (auto& c : fComponents) DisposeObject(c.get(), false);
    fComponents.clear();
    fCommonVendors.clear();
    fTables.clear();
    fRoot.reset();
    fTracker.reset();
  }

  // A component of a common component vendor over engineVendor (built on first use), its
  // scope in the root chain.
  Ref<IQZModelComponent> NewComponent(IQZModelComponentEngineVendor* engineVendor) {
    Ref<TQZModelCommonComponentVendor> vendor = Make<TQZModelCommonComponentVendor>(engineVendor);
    fCommonVendors.push_back(vendor);
    Ref<IQZModelComponent> made = vendor->CreateComponent();
    auto* component = EngineObjectOf<TQZModelCommonComponent>(made.get());
    fRoot->Place(component->GetScope()->AsScope());
    fComponents.push_back(made);
    return made;
  }
  template <class TEngine>
  static TEngine* EngineOf(IQZModelComponent* component) {
    Ref<IQZModelComponentEngine> e = component->get_Engine();
    return EngineObjectOf<TEngine>(e.get());
  }

  // Integer "a" holding values (Null for a null cell) and String "s" ("s<i>"); open.
  TFixedInputTable* NumbersTable(const std::vector<Variant>& values) {
    Owned<TFixedInputTable> t = NewOwned<TFixedInputTable>();
    t->AddDef(dtInteger, "a");
    t->AddDef(dtString, "s");
    for (size_t i = 0; i < values.size(); ++i)
      t->Rows.push_back({values[i], Variant("s" + std::to_string(i))});
    t->UpdateConfigState(false);
    t->Open();
    fTables.push_back(std::move(t));
    return fTables.back().get();
  }
  // Links the input port named name to table.
  static void LinkInput(IQZModelComponent* component, std::string_view name, IUnknown* table) {
    component->get_InputSockets()->InputSocketItemByName(name)->GetInputSocket()->set_Input(table);
  }
  // The tuned source of the input port named name, opened.
  static TQZTuneDataSource* OpenInput(IQZModelComponent* component, std::string_view name) {
    Ref<IQZModelSocket> port = component->get_InputSockets()->SocketItemByName(name)->get_Socket();
    Ref<IQZTuneDataSource> source = port.As<IQZTuneDataSourceSocket>()->get_TuneDataSource();
    auto* tuned = EngineObjectOf<TQZTuneDataSource>(source.get());
    if (!tuned->Active()) tuned->Open();
    return tuned;
  }
  // The derived view of output port index.
  static TQZDerivedDataSource* OutputView(IQZModelComponent* component, int32_t index) {
    Ref<IQZModelSocket> port = component->get_OutputSockets()->SocketItemAt(index)->get_Socket();
    Ref<IQZDerivedDataSource> view =
        port.As<IQZDerivedDataSourceOutputSocket>()->GetDerivedDataSource();
    return EngineObjectOf<TQZDerivedDataSource>(view.get());
  }
  // The view of output index after its columns were described and mapped (port state 2), open.
  static TQZDerivedDataSource* OpenOutput(IQZModelComponent* component, int32_t index) {
    TQZDerivedDataSource* view = OutputView(component, index);
    if (!view->Active()) view->Open();
    return view;
  }

  Ref<IQZProgressTrackerProcess> NewProcess(std::string_view caption = "Run") {
    Ref<IQZProgressTrackerProcess> p;
    fTracker->CreateProcess(p, caption, nullptr);
    return p;
  }

  std::unique_ptr<TModelRootScope> fRoot;
  Owned<TQZProgressTracker> fTracker;
  std::vector<Ref<TQZModelCommonComponentVendor>> fCommonVendors;
  std::vector<Ref<IQZModelComponent>> fComponents;
  std::vector<Owned<TFixedInputTable>> fTables;
};

}  // namespace qz::testing
