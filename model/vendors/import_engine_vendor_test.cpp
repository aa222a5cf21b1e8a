// The import engine vendor base: the node's port definitions, its palette group, its engines.
#include "model/vendors/import_engine_vendor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/interfaces.h"
#include "model/couplers/coupler_def_items.h"
#include "model/ports/connection_ports.h"
#include "model/ports/socket_def_items.h"
#include "model/testing/socket_fixtures.h"
#include "model/vendors/common_component_vendor.h"

namespace qz {
namespace {

// The smallest concrete import engine the tests can create; they build engines and look at their
// interfaces but read no rows.
class TFileImportEngine : public TQZImportModelComponentEngine {
  QZ_CLASS(TFileImportEngine, TQZImportModelComponentEngine)

 public:
  using TQZImportModelComponentEngine::TQZImportModelComponentEngine;

 protected:
  // Reports the end of input at once, so an import on this engine would find nothing to read.
  bool Eof(TQZImportContext&) override { return true; }
};

// Strict becomes the answer of StrictDataTypes, so one set of checks can run against both values
// and show that the flag reaches the output definition.
template <bool Strict>
class TFileImportEngineVendor : public TQZImportModelComponentEngineVendor {
  QZ_CLASS(TFileImportEngineVendor, TQZImportModelComponentEngineVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZModelComponentEngineVendor>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelComponentVendor>();
  }
  // This type decides which definition lands on the "Connection" input; CheckDefinitions expects
  // it to support IQZFileConnectionInputSocketDef.
  const TQZTypeInfo* GetConnectionInterfaceType() const override {
    return TypeInfoOf<IQZFileConnectionInputSocketDefVendor>();
  }
  bool StrictDataTypes() const override { return Strict; }
  // Makes a new engine on each call and ties it to this vendor through AsEngineVendor.
  Ref<TQZImportModelComponentEngine> ImportEngineClass() override {
    return Make<TFileImportEngine>(AsEngineVendor());
  }
};

// A kind whose engine vendor a common component vendor can stand over.
class TNodeImportEngineVendor : public TFileImportEngineVendor<false> {
  QZ_CLASS(TNodeImportEngineVendor, TFileImportEngineVendor<false>)

 public:
  // Replaces the served interface of the base template, which names IQZModelComponentVendor; the
  // second test puts a common component vendor over this kind.
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};

class ImportEngineVendors : public testing::SocketItemsFixture {};

template <class V>
void CheckDefinitions(testing::TModelRootScope& root, bool strict) {
  Ref<V> vendor = Make<V>();
  // The vendor joins the root scope before its first definitions are requested, so what it looks
  // up through its scope is resolved under the root.
  root.Place(vendor->get_Scope().get());
  Ref<IQZModelInputSocketDefItems> inputs = vendor->get_InputSocketDefs();
  // A failed ASSERT leaves only this helper, before the indexed reads below go past the end; the
  // calling test carries on with its next call.
  ASSERT_EQ(inputs->get_Count(), 2);
  EXPECT_EQ(inputs->InputSocketDefItemAt(0)->get_Name(), "Connection");
  EXPECT_EQ(inputs->InputSocketDefItemAt(0)->get_DisplayName(), "Connection");
  EXPECT_TRUE(Supports(inputs->InputSocketDefItemAt(0)->GetInputSocketDef().get(),
                       IQZFileConnectionInputSocketDef::IID));
  EXPECT_EQ(inputs->InputSocketDefItemAt(1)->get_Name(), "ControlVariables");
  EXPECT_EQ(inputs->InputSocketDefItemAt(1)->get_DisplayName(), "Control variables");
  Ref<IQZModelOutputSocketDefItems> outputs = vendor->get_OutputSocketDefs();
  ASSERT_EQ(outputs->get_Count(), 1);
  EXPECT_EQ(outputs->OutputSocketDefItemAt(0)->get_Name(), "DataSet");
  EXPECT_EQ(outputs->OutputSocketDefItemAt(0)->get_DisplayName(), "Data set");
  Ref<IQZDataSetOutputSocketDef> def = QueryInterfaceOrRaise<IQZDataSetOutputSocketDef>(
      outputs->OutputSocketDefItemAt(0)->GetOutputSocketDef());
  EXPECT_TRUE(def->get_DefaultUsageTypeConfigurable());
  // 985 is binary 1111011001, so bits 0, 3, 4, 6, 7, 8 and 9 must be set and bits 1, 2 and 5
  // clear.
  EXPECT_EQ(def->get_ValidUsageTypes().Bits(), 985u);
  EXPECT_EQ(def->get_StrictDataTypes(), strict);

  std::vector<const TQZTypeInfo*> groups;
  vendor->GetGroupTypes(groups);
  // The whole list is compared, so a default group left in beside the import group would fail too.
  EXPECT_EQ(groups,
            std::vector<const TQZTypeInfo*>{TypeInfoOf<IQZImportModelComponentVendorGroup>()});
  Ref<IQZModelComponentEngine> engine = vendor->CreateEngine();
  ASSERT_TRUE(engine);
  EXPECT_TRUE(Supports(engine.get(), IQZImportModelComponentEngine::IID));
  // The engine was made on the vendor, so it is disposed first.
  DisposeObject(engine.get(), false);
  vendor->Dispose();
}

// Each call makes and disposes its own vendor, so the strict run shares only the root scope with
// the one before it.
TEST_F(ImportEngineVendors, PortDefinitionsGroupAndEngines) {
  CheckDefinitions<TFileImportEngineVendor<false>>(*fRoot, false);
  CheckDefinitions<TFileImportEngineVendor<true>>(*fRoot, true);
}

// An import node takes its control variables on an ordinary input, coupled to the engine, which
// hands the coupler the vendor of its variables.
TEST_F(ImportEngineVendors, TheNodeHasAnOrdinaryControlVariablesInputCoupledToItsEngine) {
  Ref<TNodeImportEngineVendor> engineVendor = Make<TNodeImportEngineVendor>();
  fRoot->Place(engineVendor->get_Scope().get());
  EXPECT_EQ(engineVendor->ControlVariablesMode(), 2);
  // The item is found by name, so this part doesn't depend on the order of the inputs.
  Ref<IQZModelInputSocketDefItem> item =
      engineVendor->get_InputSocketDefs()->FindInputSocketDefItemByName("ControlVariables");
  ASSERT_TRUE(item);
  Ref<IQZControlVariablesInputSocketDef> def =
      item->get_SocketDef().As<IQZControlVariablesInputSocketDef>();
  ASSERT_TRUE(def);
  EXPECT_FALSE(def->get_IsService());
  Ref<IQZModelElementCouplerDefItems> couplers = engineVendor->get_CouplerDefs();
  ASSERT_EQ(couplers->get_Count(), 1);
  Ref<IQZModelEngineToSocketCouplerDef> coupler =
      couplers->CouplerDefItemAt(0)->get_CouplerDef().As<IQZModelEngineToSocketCouplerDef>();
  ASSERT_TRUE(coupler);
  EXPECT_TRUE(coupler.As<IQZControlVariablesVendorCouplerDef>());
  // Compares identity: the coupler must lead to the very definition held by the input item, not to
  // another one of the same kind.
  EXPECT_TRUE(SameInterfaceInstance(coupler->GetSocketDefDest().get(), def.get()));

  Ref<TQZModelCommonComponentVendor> vendor =
      Make<TQZModelCommonComponentVendor>(engineVendor->AsEngineVendor());
  Ref<IQZModelComponent> component = vendor->CreateComponent();
  // The component gets its place in the scope tree before its sockets and engine are requested.
  fRoot->Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(component)->get_Scope().get());
  Ref<IQZModelInputSocketItems> inputs = component->get_InputSockets();
  // The component's sockets must mirror the two input definitions, in the same order.
  ASSERT_EQ(inputs->get_Count(), 2);
  EXPECT_EQ(inputs->InputSocketItemAt(0)->get_Name(), "Connection");
  EXPECT_EQ(inputs->InputSocketItemAt(1)->get_Name(), "ControlVariables");
  EXPECT_TRUE(
      Supports(inputs->InputSocketItemAt(1)->GetInputSocket().get(), IQZTuneVariablesSocket::IID));
  Ref<IQZModelComponentEngine> engine = component->get_Engine();
  EXPECT_EQ(engine->get_InputPorts()->get_Count(), 2);
  // The engine must offer the plug interface that belongs to the coupler definition checked above.
  EXPECT_TRUE(Supports(engine.get(), IQZControlVariablesVendorCouplerPlug::IID));

  // Teardown runs from the user to the used: the component, then the vendor that made it, then the
  // engine vendor beneath both.
  DisposeObject(component.get(), false);
  vendor->Dispose();
  engineVendor->Dispose();
}

}  // namespace
}  // namespace qz
