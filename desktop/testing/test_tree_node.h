// The test-tree node of the program's test build ("Test Tree"): no inputs but the service port
// "ControlVariables", one output "Tree" showing the engine's materialised tree
// Root{Name, Count, Items[]{V, Tag}}: closed until a run writes its records (kTestTreeRecords;
// record r has Name "n<r>", Count r and r + 1 items, item i V = r + i / 10 and Tag "t<r>.<i>"),
// released results close it again. It stands in for the product's tree-making nodes in the
// end-to-end runs. Never part of the product.
//
//     RegisterTestTreeNode();   // after the server's modules; FinalizeTestTreeNode() at the end
#pragma once

#include <cstdint>
#include <string_view>

#include "data/tree/cached_data_tree.h"
#include "model/engines/control_variables_engine.h"
#include "model/engines/engine_ports.h"

namespace qz {

struct IQZTestTreeEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZTestTreeEngineVendor, IQZModelComponentEngineVendor,
               "{5C0D8E31-7A24-4B69-9E1F-2D83B6A4C705}", "QZ_TestTree")
};
struct IQZTestTreeComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZTestTreeComponentVendor, IQZModelBaseComponentVendor,
               "{9A41F6B2-3E58-4C07-B1D9-6F2C8E05A713}", "QZ_TestTree")
};

}  // namespace qz

namespace qz::desktop::testing {

inline constexpr std::string_view kTestTreeCaption = "Test Tree";
inline constexpr std::string_view kTestTreeOutputName = "Tree";
inline constexpr int32_t kTestTreeRecords = 3;

class TTestTreeEngine : public TQZControlVariablesModelComponentEngine {
  QZ_CLASS(TTestTreeEngine, TQZControlVariablesModelComponentEngine)

 public:
  QZ_CONTROL_VARIABLES_MODE(2)
  explicit TTestTreeEngine(IQZModelComponentEngineVendor* vendor = nullptr);
  // The inherited step, then the output shows the tree.
  void SyncPorts() override;

  TQZVariantCachedDataTree* Tree() const { return fTree.get(); }

 protected:
  void Execute() override;
  void ReleaseResults() override;
  void DoDispose() override;

 private:
  void SetOutput(TQZVariantCachedDataTree* tree);

  TQZModelEngineOutputPort* fOutput;  // contained
  Owned<TQZVariantCachedDataTree> fTree;
};

class TTestTreeEngineVendor
    : public TQZControlVariablesEngineVendorOf<IQZTestTreeEngineVendor, TTestTreeEngine> {
  QZ_CLASS(TTestTreeEngineVendor, TQZControlVariablesModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZControlVariablesModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZTestTreeComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kTestTreeCaption); }
  std::string GetDescription() override { return "Generated data tree for tests"; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;

 protected:
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder*, IQZModelOutputSocketDefItemsBuilder*,
                       IQZModelComponentSocketCouplerDefItemsBuilder*) override {}
};

void RegisterTestTreeNode();
void FinalizeTestTreeNode() noexcept;

}  // namespace qz::desktop::testing
