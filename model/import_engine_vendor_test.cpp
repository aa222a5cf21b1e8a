// The import engine vendor base: the node's port definitions, its palette group, its engines.
#include "model/import_engine_vendor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/interfaces.h"
#include "model/connection_ports.h"
#include "model/testing/socket_fixtures.h"

namespace qz {
namespace {

class TFileImportEngine : public TQZImportModelComponentEngine {
  QZ_CLASS(TFileImportEngine, TQZImportModelComponentEngine)

 public:
  using TQZImportModelComponentEngine::TQZImportModelComponentEngine;

 protected:
  // Reports the end at once, so this engine has no record to deliver; the test below creates and
  // disposes it but doesn't run an import.
  bool Eof(TQZImportContext&) override { return true; }
};

// Strict is fixed at compile time and comes back through StrictDataTypes, so one template yields
// the two vendor classes whose output definitions are compared.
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
  const TQZTypeInfo* GetConnectionInterfaceType() const override {
    return TypeInfoOf<IQZFileConnectionInputSocketDefVendor>();
  }
  bool StrictDataTypes() const override { return Strict; }
  // Hands back a new engine instance, not a class: each call makes one, constructed with this
  // vendor as its engine vendor.
  Ref<TQZImportModelComponentEngine> ImportEngineClass() override {
    return Make<TFileImportEngine>(AsEngineVendor());
  }
};

class ImportEngineVendors : public testing::SocketItemsFixture {};

template <class V>
void CheckDefinitions(testing::TModelRootScope& root, bool strict) {
  Ref<V> vendor = Make<V>();
  root.Place(vendor->get_Scope().get());
  Ref<IQZModelInputSocketDefItems> inputs = vendor->get_InputSocketDefs();
  // A failed ASSERT returns from this helper only, before item 0 is read from an empty list; the
  // caller still goes on to its next vendor class.
  ASSERT_EQ(inputs->get_Count(), 1);  // "ControlVariables" joins with its engine vendor base
  EXPECT_EQ(inputs->InputSocketDefItemAt(0)->get_Name(), "Connection");
  EXPECT_EQ(inputs->InputSocketDefItemAt(0)->get_DisplayName(), "Connection");
  // The vendor names a definition vendor type in GetConnectionInterfaceType; what the socket item
  // holds is the definition itself, hence the different interface here.
  EXPECT_TRUE(Supports(inputs->InputSocketDefItemAt(0)->GetInputSocketDef().get(),
                       IQZFileConnectionInputSocketDef::IID));
  Ref<IQZModelOutputSocketDefItems> outputs = vendor->get_OutputSocketDefs();
  ASSERT_EQ(outputs->get_Count(), 1);
  EXPECT_EQ(outputs->OutputSocketDefItemAt(0)->get_Name(), "DataSet");
  EXPECT_EQ(outputs->OutputSocketDefItemAt(0)->get_DisplayName(), "Data set");
  Ref<IQZDataSetOutputSocketDef> def = QueryInterfaceOrRaise<IQZDataSetOutputSocketDef>(
      outputs->OutputSocketDefItemAt(0)->GetOutputSocketDef());
  EXPECT_TRUE(def->get_DefaultUsageTypeConfigurable());
  // 985 is binary 1111011001: bits 0, 3, 4, 6, 7, 8 and 9 are set, bits 1, 2 and 5 are clear.
  EXPECT_EQ(def->get_ValidUsageTypes().Bits(), 985u);
  EXPECT_EQ(def->get_StrictDataTypes(), strict);

  std::vector<const TQZTypeInfo*> groups;
  vendor->GetGroupTypes(groups);
  EXPECT_EQ(groups,
            std::vector<const TQZTypeInfo*>{TypeInfoOf<IQZImportModelComponentVendorGroup>()});
  Ref<IQZModelComponentEngine> engine = vendor->CreateEngine();
  ASSERT_TRUE(engine);
  EXPECT_TRUE(Supports(engine.get(), IQZImportModelComponentEngine::IID));
  // The engine was constructed with the vendor, so it is disposed first and the vendor after it.
  DisposeObject(engine.get(), false);
  vendor->Dispose();
}

TEST_F(ImportEngineVendors, PortDefinitionsGroupAndEngines) {
  CheckDefinitions<TFileImportEngineVendor<false>>(*fRoot, false);
  CheckDefinitions<TFileImportEngineVendor<true>>(*fRoot, true);
}

}  // namespace
}  // namespace qz
