// The data tree view ("Data Tree"): a view of one input data tree, port "DataTree" ("Data
// tree"). It computes nothing, neither while its workflow runs nor on demand: its run only
// checks that a tree is connected ("No input data tree defined") and the engine gives out the
// tuned tree of its input port, which the client reads through the port.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/engines/datatree_engine_ports.h"
#include "views/view_engine.h"

namespace qz {

inline constexpr std::string_view kDataTreeViewCaption = "Data Tree";
inline constexpr std::string_view kDataTreeViewDescription = "Tree data view";
inline constexpr std::string_view kDataTreeViewPortName = "DataTree";
inline constexpr std::string_view kDataTreeViewPortCaption = "Data tree";
inline constexpr TQZMessage<0> SNoInputDataTree = "No input data tree defined";

class TQZDataTreeView
    : public TQZImplementsForwarding<TQZModelViewEngine, TQZForwards<IQZModelComponentEngine>,
                                     IQZDataTreeView> {
  QZ_CLASS(TQZDataTreeView, TQZModelViewEngine)

 public:
  // The input port item "DataTree" ("Data tree").
  explicit TQZDataTreeView(IQZModelComponentEngineVendor* vendor = nullptr);
  // "No input data tree defined" without a tuned tree on the port or one without input.
  void Verify() override;
  Ref<IQZTuneDataTree> get_TuneDataTree() override;
  // A view keeps no class-level option of the plain engines.
  bool EngineClassOption() const override { return false; }

  TQZTuneDataTreeEngineInputPort* InputPort() const noexcept { return fInputPort; }

 private:
  TQZTuneDataTreeEngineInputPort* fInputPort;  // contained
};

class TQZDataTreeViewEngineVendor
    : public TQZViewEngineVendorOf<IQZDataTreeViewEngineVendor, TQZDataTreeView,
                                   TQZModelViewEngineVendor> {
  QZ_CLASS(TQZDataTreeViewEngineVendor, TQZModelViewEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZDataTreeView>(); }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZDataTreeViewVendor>();
  }
  std::string GetCaption() override { return std::string(kDataTreeViewCaption); }
  std::string GetDescription() override { return std::string(kDataTreeViewDescription); }
  // The views' default group only.
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;

 protected:
  // The input "DataTree" ("Data tree"): a tuned tree without node definitions of its own.
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder* outputs,
                       IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
};

void RegisterDataTreeView();
void FinalizeDataTreeView() noexcept;

}  // namespace qz
