// The table-to-tree node ("Table to Tree", palette group Data tree): a table written into a
// data tree whose shape the user describes as a template of node definitions
// (TargetTreeTemplate). Every template node carries its links (TQZDataToTreeNodeDefExtension):
// a value node takes its value from a source column, an array may take its element identity
// from an index column (its "Global index"). The output tree copies the template when its
// nodes are born; the run writes the rows through the tree's writer (data_to_tree_rows.h). The
// input's columns are used exactly when the template links them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "data/tree/node_def_vendors.h"
#include "data/tree/node_extensions.h"
#include "data/tree/node_infos.h"
#include "model/engines/control_variables_engine.h"
#include "model/engines/dataset_engine_ports.h"
#include "model/engines/datatree_engine_ports.h"
#include "model/engines/derived_outputs.h"
#include "model/engines/engine_ports.h"
#include "nodes/transform/conversion/conversion_intf.h"
#include "nodes/transform/conversion/data_to_tree_links.h"
#include "nodes/transform/usage_plug.h"

namespace qz {

inline constexpr std::string_view kDataToTreeCaption = "Table to Tree";

// The links of one template node, kept by name and by a weak reference to the column (a
// renamed column keeps its link; the saved name follows it).
class TQZDataToTreeNodeDefExtension
    : public TQZImplementsForwarding<TQZDataTreeNodeDefExtension,
                                     TQZForwards<IQZDataTreeNodeDefExtension>,
                                     IQZDataToTreeNodeDefExtension> {
  QZ_CLASS(TQZDataToTreeNodeDefExtension, TQZDataTreeNodeDefExtension)
  QZ_PUBLISHED(TQZDataToTreeNodeDefExtension)

 public:
  // The linked column; nil when it is gone, the node is a container or the types do not suit.
  Ref<IQZColumnInfo> get_Source() override;
  // The name of the linked column (its current one while it lives).
  std::string get_SourceName() override;
  // Refuses a container ("Failed to set the source column for %s node-container") and a column
  // of another type ("%s node type is not compatible with %s source column type"); a refused
  // link leaves the stored one as it was.
  void set_Source(IQZColumnInfo* column) override;
  Ref<IQZColumnInfo> get_IndexColumn() override;
  std::string get_IndexColumnName() override;
  // Refuses a node that is not an array and a column neither Integer nor Variant.
  void set_IndexColumn(IQZColumnInfo* column) override;

  // The links found again by their names among columns (after loading, or when the input
  // changed): a column of the name that the node can take becomes the linked column; a link
  // whose column lives is kept, a name no column has is kept as it is.
  void Relink(IQZColumnInfos* columns);

  // The stored names (the saved keys "Source" and "IndexColumn").
  std::string GetSourceKey() { return get_SourceName(); }
  void SetSourceKey(std::string name);
  std::string GetIndexColumnKey() { return get_IndexColumnName(); }
  void SetIndexColumnKey(std::string name);

 private:
  struct TLink {
    Ref<IQZColumnInfoReference> Reference;
    std::string Name;
  };
  Ref<IQZDataTreeNodeInfo> OwnerNode();
  Ref<IQZColumnInfo> Resolve(TLink& link, bool index);
  void Store(TLink& link, IQZColumnInfo* column);
  void NotifyOwner();

  std::mutex fLock;
  TLink fSource, fIndex;
};

// The links of node (nil when it carries none).
TQZDataToTreeNodeDefExtension* DataToTreeExtensionOf(IQZDataTreeNodeInfo* node);

// The node rules of the template: every node carries its links.
class TQZDataToTreeNodeDefsVendor : public TQZDataTreeNodeDefsVendor {
  QZ_CLASS(TQZDataToTreeNodeDefsVendor, TQZDataTreeNodeDefsVendor)

 protected:
  void GetNodeDefExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override;
};
Ref<IQZDataTreeNodeDefsVendor> GetDataToTreeNodeDefsVendor();

// The engine: input "DataSource" ("Input data source", a tuned table), output "DataTree"
// ("Output data tree", a cached tree the run writes); no control variables.
class TQZDataToTreeEngine
    : public TQZImplementsForwarding<TQZControlVariablesModelComponentEngine,
                                     TQZForwards<IQZModelComponentEngine>, IQZDataToTreeEngine> {
  QZ_CLASS(TQZDataToTreeEngine, TQZControlVariablesModelComponentEngine)
  QZ_PUBLISHED(TQZDataToTreeEngine)

 public:
  QZ_CONTROL_VARIABLES_MODE(0)
  explicit TQZDataToTreeEngine(IQZModelComponentEngineVendor* vendor = nullptr);
  // The inherited step, then the output tree's nodes-born event and the input's change.
  void SyncPorts() override;
  // The template's links resolved with raising; "No columns for processing specified" when no
  // node links a column.
  void Verify() override;

  Ref<IQZTuneColumnDefs> get_ColumnDefs() override;
  Ref<IQZTuneDataSource> get_TuneDataSource() override;
  Ref<IQZDataTreeNodeDef> get_TargetTreeBuilder() override;

  // The template (nil once disposed).
  TQZDataTreeNodeDefTree* Template() const noexcept { return fTemplate; }
  // The used columns: the template's links, by name.
  TQZUsageType ColumnUsage(const std::string& name);
  Ref<IQZTuneColumnDefsVendor> ColumnDefsVendorOfKind();
  // The warning of the last run about rows not written (empty when every row was written).
  std::string LastWarning();

  // Persistence of the template ("TargetTreeTemplate").
  void LoadTemplate(IQZConfigReaderElement* parent);
  void SaveTemplate(IQZConfigWriterElement* parent);

 protected:
  void PrepareExecute() override;
  void Execute() override;
  void FinishExecute() override;
  void ReleaseResults() override;
  void DoDispose() override;
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 private:
  class TNodesBornSink;
  void TemplateChanged();
  void InvalidateOutput();
  void InputChanged() {
    InvalidateOutput();
    RelinkTemplate();
  }
  // Every template node's links found again by name among the input's columns.
  void RelinkTemplate();
  // The output's proxy nodes: a copy of the template below the proxy root.
  void NodesBorn(IQZProxyDataTreeNodeDefBuilder* builder, bool& changed);
  TQZDataToTreeMapping Links(bool raise);
  IQZDataTreeNodeInfo* TemplateRoot() const noexcept;
  void ApplyUsage();
  using TInputChangeSink =
      TQZDetachableNotifySink<TQZDataToTreeEngine, &TQZDataToTreeEngine::InputChanged>;

  TQZTuneDataSourceEngineInputPort* fInputPort = nullptr;
  TQZWritableDataTreeNodesMappingEngineOutputPort* fOutputPort = nullptr;
  TQZDataTreeNodeDefTree* fTemplate = nullptr;  // owned
  Ref<IQZTuneDataSource> fPrepared;
  std::mutex fLock;
  std::string fWarning;
  Ref<TInputChangeSink> fInputChangeSink;
  Ref<IQZDelegateConnectionCookie> fInputChangeCookie;
  Ref<IQZProxyDataTreeNodesBornDelegate> fBornDelegate;
  TNodesBornSink* fBornSink = nullptr;
  Ref<IQZDelegateConnectionCookie> fBornCookie;
  std::atomic<TQZUsageColumnsPlug<TQZDataToTreeEngine>*> fPlug{nullptr};
};

class TQZDataToTreeModelComponentEngineVendor
    : public TQZControlVariablesModelComponentEngineVendor {
  QZ_CLASS(TQZDataToTreeModelComponentEngineVendor, TQZControlVariablesModelComponentEngineVendor)

 public:
  virtual Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() { return nullptr; }
  virtual TQZUsageTypes GetValidUsageTypes() { return TQZUsageTypes{utUnspecified}; }

 protected:
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder* outputs,
                       IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
};

// The node's column settings: unspecified or used (the template decides), every type and kind.
Ref<IQZTuneColumnDefsVendor> GetDataToTreeColumnDefsVendor();

class TQZDataToTreeEngineVendor
    : public TQZControlVariablesEngineVendorOf<IQZDataToTreeEngineVendor, TQZDataToTreeEngine,
                                               TQZDataToTreeModelComponentEngineVendor> {
  QZ_CLASS(TQZDataToTreeEngineVendor, TQZDataToTreeModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataToTreeEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZDataToTreeComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kDataToTreeCaption); }
  std::string GetDescription() override { return "Create data tree from data table"; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() override {
    return GetDataToTreeColumnDefsVendor();
  }
};

void RegisterDataToTreeNode();
void FinalizeDataToTreeNode() noexcept;

}  // namespace qz
