// The tree-to-table node ("Tree to Table", palette group Data tree): the selected nodes of a
// data tree as the columns of a table, its arrays flattened into rows (tree_to_data_rows.h).
// The user selects nodes of the input's tuned tree (TQZTreeToDataNodeDefExtension): a selected
// value node becomes a column, the selected global index of an array an Integer column holding
// the element's row number in that array's table. The output is a derived table: the engine
// declares its columns, lays the rows out at the run and reads every cell from the input tree
// on request; nothing is copied. A stopped run publishes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/tree/node_def_vendors.h"
#include "data/tree/node_extensions.h"
#include "model/engines/control_variables_engine.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/dataset_engine_ports.h"
#include "model/engines/datatree_engine_ports.h"
#include "model/engines/derived_output_engine.h"
#include "model/engines/derived_outputs.h"
#include "model/engines/engine_ports.h"
#include "model/model_intf_forward.h"
#include "nodes/transform/conversion/conversion_intf.h"
#include "nodes/transform/conversion/conversion_intf_forward.h"
#include "nodes/transform/conversion/tree_to_data_rows.h"

namespace qz {

inline constexpr std::string_view kTreeToDataCaption = "Tree to Table";
inline constexpr TQZMessage<0> SNoDataNodeSelected = "No data node selected";

// Whether a node of the input tree becomes a column: its value (a node that is not a
// container), its global index (an array). Its usage type follows: utActive while either is
// set.
class TQZTreeToDataNodeDefExtension
    : public TQZImplementsForwarding<TQZTuneDataTreeNodeDefExtension,
                                     TQZForwards<IQZTuneDataTreeNodeDefExtension>,
                                     IQZTreeToDataNodeDefExtension> {
  QZ_CLASS(TQZTreeToDataNodeDefExtension, TQZTuneDataTreeNodeDefExtension)
  QZ_PUBLISHED(TQZTreeToDataNodeDefExtension)

 public:
  bool get_Selected() override { return GetSelected(); }
  void set_Selected(bool value) override { SetSelected(value); }
  bool get_SelectedGlobalIndex() override { return GetSelectedGlobalIndex(); }
  void set_SelectedGlobalIndex(bool value) override { SetSelectedGlobalIndex(value); }

  bool GetSelected() const noexcept { return fSelected.load(); }
  bool GetSelectedGlobalIndex() const noexcept { return fSelectedGlobalIndex.load(); }
  // Each reports a change of the extension when the value differs.
  void SetSelected(bool value);
  void SetSelectedGlobalIndex(bool value);
  void AdjustUsageType(TQZUsageType& usage) override;

 private:
  void NotifyOwner();
  std::atomic<bool> fSelected{false};
  std::atomic<bool> fSelectedGlobalIndex{false};
};

// The selection of node (nil when it carries no selection).
TQZTreeToDataNodeDefExtension* TreeToDataExtensionOf(IQZDataTreeNodeInfo* node);

// The node rules of the node's input tree: unspecified or used, not configurable by the user,
// every node carrying the selection.
class TQZTreeToDataNodeDefsVendor : public TQZCommonTuneDataTreeNodeDefsVendor {
  QZ_CLASS(TQZTreeToDataNodeDefsVendor, TQZCommonTuneDataTreeNodeDefsVendor)

 public:
  using TQZCommonTuneDataTreeNodeDefsVendor::TQZCommonTuneDataTreeNodeDefsVendor;
  Ref<IQZTuneDataTreeNodeDefExtensionVendor> GetExtensionVendor() override;
};
Ref<IQZTuneDataTreeNodeDefsVendor> GetTreeToDataNodeDefsVendor();

// One output column of the selection: token 2k the global index of selected node k, 2k + 1 its
// value.
struct TQZTreeToDataColumn {
  int32_t Token;
  std::string Name, DisplayName;
  TQZDataType Type;
  TQZDataKind Kind;
};
struct TQZTreeToDataNaming {
  bool CompositeNames = false;
  bool CompositeDisplayNames = true;
  std::string Separator = ".";
};
// The columns of the selection below root (pre-order, as the row layout walks it).
std::vector<TQZTreeToDataColumn> TreeToDataColumns(IQZDataTreeNodeInfo* root,
                                                   const TQZTreeToDataNaming& naming);
// The pick of the layout: the node's selection.
TQZTreeToDataPick TreeToDataPickOf(IQZDataTreeNodeInfo* node);

// The engine base: input "DataTree" ("Input data tree", a tuned tree), output "DataSource"
// ("Output data set", a derived table).
class TQZTreeToDataModelComponentEngine
    : public TQZDerivedOutputEngineOf<TQZImplementsForwarding<
          TQZControlVariablesModelComponentEngine, TQZForwards<IQZModelComponentEngine>,
          IQZTreeToDataModelComponentEngine>> {
  QZ_CLASS(TQZTreeToDataModelComponentEngine, TQZControlVariablesModelComponentEngine)

 public:
  explicit TQZTreeToDataModelComponentEngine(IQZModelComponentEngineVendor* vendor = nullptr);
  // The inherited step, then the output's events and the input's change are subscribed anew.
  void SyncPorts() override;

  Ref<IQZTuneDataTree> get_TuneDataTree() override;
  TQZDerivedDataSourceMappingEngineOutputPort* OutputPort() const noexcept { return fOutputPort; }

 protected:
  Ref<IQZTuneDataTree> PreparedTree();
  void InvalidateOutput();

  void PrepareExecute() override;
  void FinishExecute() override;
  void ReleaseResults() override;
  void DoDispose() override;

  std::mutex fLock;

 private:
  void InputChanged() { InvalidateOutput(); }
  using TInputChangeSink =
      TQZDetachableNotifySink<TQZTreeToDataModelComponentEngine,
                              &TQZTreeToDataModelComponentEngine::InputChanged>;

  TQZTuneDataTreeEngineInputPort* fInputPort = nullptr;
  TQZDerivedDataSourceMappingEngineOutputPort* fOutputPort = nullptr;
  Ref<IQZTuneDataTree> fPrepared;
  TQZDerivedOutputLink fOutputLink;
  Ref<TInputChangeSink> fInputChangeSink;
  Ref<IQZDelegateConnectionCookie> fInputChangeCookie;
};

class TQZTreeToDataEngine
    : public TQZImplementsForwarding<TQZTreeToDataModelComponentEngine,
                                     TQZForwards<IQZTreeToDataModelComponentEngine>,
                                     IQZTreeToDataEngine> {
  QZ_CLASS(TQZTreeToDataEngine, TQZTreeToDataModelComponentEngine)
  QZ_PUBLISHED(TQZTreeToDataEngine)

 public:
  QZ_CONTROL_VARIABLES_MODE(0)
  using TQZForward::TQZForward;
  // "No data node selected" when no node of the input tree is selected.
  void Verify() override;

  bool get_RepeatParentNodeValues() override { return GetRepeatParentNodeValues(); }
  void set_RepeatParentNodeValues(bool v) override { SetRepeatParentNodeValues(v); }
  bool get_CompositeColumnNames() override { return GetCompositeColumnNames(); }
  void set_CompositeColumnNames(bool v) override { SetCompositeColumnNames(v); }
  bool get_CompositeColumnDisplayNames() override { return GetCompositeColumnDisplayNames(); }
  void set_CompositeColumnDisplayNames(bool v) override { SetCompositeColumnDisplayNames(v); }
  std::string get_CompositeDisplayNameSeparator() override {
    return GetCompositeDisplayNameSeparator();
  }
  void set_CompositeDisplayNameSeparator(std::string_view v) override {
    SetCompositeDisplayNameSeparator(std::string(v));
  }
  bool GetRepeatParentNodeValues();
  bool GetCompositeColumnNames();
  bool GetCompositeColumnDisplayNames();
  std::string GetCompositeDisplayNameSeparator();
  // Each stores a changed value and reports the change (the output's columns follow).
  void SetRepeatParentNodeValues(bool value);
  void SetCompositeColumnNames(bool value);
  void SetCompositeColumnDisplayNames(bool value);
  void SetCompositeDisplayNameSeparator(std::string value);

  // The cells of the run's layout; outside a run's results there are no rows.
  bool GetValueAsBoolean(int64_t row, int32_t token, bool& value) override;
  bool GetValueAsDateTime(int64_t row, int32_t token, double& value) override;
  bool GetValueAsFloat(int64_t row, int32_t token, double& value) override;
  bool GetValueAsInteger(int64_t row, int32_t token, int64_t& value) override;
  bool GetValueAsString(int64_t row, int32_t token, std::string& value) override;
  Variant GetValueAsVariant(int64_t row, int32_t token) override;
  bool IsValueNull(int64_t row, int32_t token) override;

 protected:
  void DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* builder,
                         IProxyColumnInfoListBuilder* list) override;
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader* columns) override;
  void AdjustRowCount(int64_t& rowCount) override;
  void ReleaseResults() override;

 private:
  std::shared_ptr<TQZTreeToDataRows> Rows();
  template <class T>
  void Store(T& field, T value);

  bool fRepeatParentNodeValues = true;
  TQZTreeToDataNaming fNaming;
  std::shared_ptr<TQZTreeToDataRows> fRows;  // of the run's results
};

class TQZTreeToDataModelComponentEngineVendor
    : public TQZControlVariablesModelComponentEngineVendor {
  QZ_CLASS(TQZTreeToDataModelComponentEngineVendor, TQZControlVariablesModelComponentEngineVendor)

 public:
  virtual Ref<IQZTuneDataTreeNodeDefsVendor> GetNodeDefsVendor() { return nullptr; }
  virtual TQZUsageTypes GetValidUsageTypes() { return TQZUsageTypes{utUnspecified}; }
  virtual TQZDerivedProxyProduceType GetDefaultProduceType() { return dptDefault; }
  virtual bool GetGenerateThroughColumns() { return true; }

 protected:
  // The inherited step (BuildSocketDefs), then the tune-tree coupler of "DataTree" and the
  // control-variables coupler.
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder* outputs,
                       IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
};

class TQZTreeToDataEngineVendor
    : public TQZControlVariablesEngineVendorOf<IQZTreeToDataEngineVendor, TQZTreeToDataEngine,
                                               TQZTreeToDataModelComponentEngineVendor> {
  QZ_CLASS(TQZTreeToDataEngineVendor, TQZTreeToDataModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZTreeToDataEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZTreeToDataComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kTreeToDataCaption); }
  std::string GetDescription() override { return "Create data table from data tree"; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  Ref<IQZTuneDataTreeNodeDefsVendor> GetNodeDefsVendor() override {
    return GetTreeToDataNodeDefsVendor();
  }
};

void RegisterTreeToDataNode();
void FinalizeTreeToDataNode() noexcept;

}  // namespace qz
