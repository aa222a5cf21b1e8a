// The derived data tree: the output of a node that transforms a data tree. It stores no data.
// Its nodes are described by derive-proxy node infos made from the input tree: input nodes
// passed through (pdtOriginal), input nodes with derived children (pdtParent), nodes derived
// from an input node (pdtChild) and new nodes (pdtNewborn). Its output node definitions are
// mapped onto those proxy nodes as the writable tree's are (TQZProxyNodeDefMapping).
// Readers read the nodes that pass an input node through from a reader of the input tree, and
// ask the node's data events (DataEvents) for the values of computed nodes, converted to the
// type asked for by the node data converters. The row structure (arrays, foreign keys, row
// ranges) always comes from the input tree.
//
// The output port that owns the tree hands it the input and drives it in this order:
//
//     tree->SetInputDataTree(input);
//     tree->GenerateProxyNodeInfos(gpmGenerate, changed);   // copy, derive, prune, names
//     tree->SyncNodeDefs({roCanRaiseError}, false, changed);  // the definitions follow
//     tree->Verify(nullptr, nullptr, false);                 // strict mapping check
//     tree->Open();                                          // the source arrays
//     Ref<IQZDataTreeReader> r = tree->DataTreeIntf()->GetReader({defTotal, defQty});
//
// A generation starts from a copy of the input tree (every input node an optional original,
// in input order, Token -1), then OnBeforeBuildNodeInfos, OnDeriveProxyNodesBorn (the node
// derives and adds nodes through the root builder), OnAfterBuildNodeInfos; without
// GenerateThroughNodes the originals and parents without sub nodes are removed bottom-up; then
// the names are made final.
//
// Stored settings: "SyncTreeNodes" (default true) and "SkipRootNodeInPublishInfo" (default
// false), after the definition tree; GenerateThroughNodes is the port's and not stored. While
// SyncTreeNodes is off the definitions are the user's and are all stored.
//
// Readers carry the tree's data generation: once the tree is closed or opened anew they raise
// "Data tree is not in the opened state". A reader may be used from several threads: the
// converters of its computed nodes are created on first use and published once, everything
// else is fixed when it is made.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/table/data_generation.h"
#include "data/tree/cached_tree_metadata.h"
#include "data/tree/data_tree.h"
#include "data/tree/data_tree_acceptor.h"
#include "data/tree/data_tree_delegates.h"
#include "data/tree/derive_proxy_node_infos.h"
#include "data/tree/node_data_converters.h"
#include "data/tree/proxy_node_def_mapping.h"

namespace qz {

class TQZDerivedDataTree
    : public TQZImplementsForwarding<TQZDataTree, TQZForwards<IQZDataTree>,
                                     IQZCustomDerivedDataTree, IQZDerivedDataTree,
                                     IQZProxyNodeDefLocator>,
      public IQZNodeDataConverterTree {
  QZ_CLASS(TQZDerivedDataTree, TQZDataTree)
  QZ_PUBLISHED(TQZDerivedDataTree)

 public:
  explicit TQZDerivedDataTree(TQZIntfComponent* owner = nullptr);
  // Contained in controller (a port that owns the tree).
  TQZDerivedDataTree(IUnknown* controller, TQZIntfComponent* owner);

  // The derive-proxy node infos (nil once disposed) and their root.
  TQZDeriveProxyDataTreeNodeInfoTree* ProxyNodeInfoTree() const noexcept { return fProxyTree; }
  TQZDeriveProxyDataTreeNodeInfo* ProxyRoot() const noexcept {
    return fProxyTree ? fProxyTree->DeriveRoot() : nullptr;
  }
  TQZDerivedDataTreeDataEventsConnectionPoint* DataEvents() const noexcept { return fDataEvents; }
  TQZDeriveProxyDataTreeNodesBornConnectionPoint* OnDeriveProxyNodesBorn() const noexcept {
    return fBorn;
  }
  TQZProxyMappedNodeDefTree* OutputNodeDefTree() {
    return dynamic_cast<TQZProxyMappedNodeDefTree*>(NodeDefTree());
  }

  // The input tree (held strongly by the acceptor): false when it is connected already;
  // otherwise OnChange fires. A change of the input's description fires OnChange too.
  bool SetInputDataTree(IQZDataTree* tree);
  IQZDataTree* InputTree() const noexcept { return fAcceptor ? fAcceptor->Tree() : nullptr; }
  TQZDataTreeAcceptor* Acceptor() const noexcept { return fAcceptor.get(); }

  bool GenerateThroughNodes() const noexcept { return fGenerateThroughNodes; }
  bool GetSyncTreeNodes() const noexcept { return fSyncTreeNodes; }
  // Nothing when unchanged; otherwise, inside an update bracket of the tree, stores value and
  // on true synchronises in full (SynchronizeSource(true, true)).
  void SetSyncTreeNodes(bool value);
  // Stores the setting without synchronising (loading the configuration).
  void StoreSyncTreeNodes(bool value) noexcept { fSyncTreeNodes = value; }
  bool GetSkipRootNodeInPublishInfo() const noexcept { return fSkipRootNodeInPublishInfo; }
  // Nothing when unchanged; otherwise stores value and reports the change (Changed).
  void SetSkipRootNodeInPublishInfo(bool value);
  void StoreSkipRootNodeInPublishInfo(bool value) noexcept { fSkipRootNodeInPublishInfo = value; }
  // Drops the proxy node infos (the proxy root keeps no sub nodes until the next generation)
  // and, with notify, reports the change (OnChange); a closed tree computes its state again.
  // Nothing once disposed.
  // A tree that is not open and announced its lost node set already, with nothing made of it
  // since (no generation, synchronisation, open, close, new input or other change), does not
  // announce it again: its listeners know, and neither this nor a change of its input gives
  // them anything new. So one change at the head of a chain of trees reaches each tree below a
  // bounded number of times.
  void InvalidateProxyNodeInfos(bool notify);
  // Whether the tree announced its lost node set and nothing was made of it since.
  bool InvalidAnnounced() const noexcept {
    return fInvalidAnnounced.load(std::memory_order_acquire);
  }

  // ---- the source arrays of the open (by NodeToken of an output definition) ----
  // The NodeToken of the input node the definition passes through; -1 otherwise (and for a
  // definition made after the open).
  int32_t SourceToken(int32_t nodeToken) const noexcept;
  // The original or parent proxy node mapped onto the definition; nil otherwise.
  IQZDeriveProxyDataTreeNodeInfo* SourceProxy(int32_t nodeToken) const noexcept;
  // The child or newborn proxy node mapped onto the definition; nil otherwise.
  IQZDeriveProxyDataTreeNodeInfo* ComputedProxy(int32_t nodeToken) const noexcept;
  // Whether PrepareOpen built the arrays (until the close).
  bool SourceArraysBuilt() const noexcept { return fSourceArraysBuilt; }

  // IQZCustomDerivedDataTree, IQZDerivedDataTree
  Ref<IQZProxyDataTreeNodeInfo> get_ProxyRootNodeInfo() override;
  Ref<IQZDeriveProxyDataTreeNodeInfo> GetDeriveProxyRootNodeInfo() override;
  Ref<IQZDataTree> get_InputDataTree() override;
  Ref<IQZDerivedDataTreeDataEventsConnectionPoint> get_DataEvents() override;
  bool get_GenerateThroughNodes() override { return fGenerateThroughNodes; }
  // A change stores value and empties the proxy root's sub nodes (until the next generation).
  void SetGenerateThroughNodes(bool value) override;
  bool get_SyncTreeNodes() override { return fSyncTreeNodes; }
  void set_SyncTreeNodes(bool value) override { SetSyncTreeNodes(value); }
  bool get_SkipRootNodeInPublishInfo() override { return fSkipRootNodeInPublishInfo; }
  void set_SkipRootNodeInPublishInfo(bool value) override { SetSkipRootNodeInPublishInfo(value); }
  Ref<IQZDeriveProxyDataTreeNodesBornConnectionPoint> get_OnDeriveProxyNodesBorn() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnBeforeBuildNodeInfos() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnAfterBuildNodeInfos() override;
  // Inside an update bracket of the proxy tree, changed false first: the proxy root's sub nodes
  // emptied; with an input tree the root set up from the input root (an original, Token -1,
  // prtDefault) and every input node copied as an optional original (Token -1) in input order,
  // without one the root keeps no input node; the root builder over (input root or nil, proxy
  // root); OnBeforeBuildNodeInfos, the born delegate (when one is connected) with builder, mode
  // and changed, OnAfterBuildNodeInfos; without GenerateThroughNodes every original or parent
  // without sub nodes removed, bottom-up; the names made final on every level.
  void GenerateProxyNodeInfos(TQZGenerateProxyMode mode, bool& changed) override;
  // As the writable tree's (TQZProxyNodeDefMapping::SyncNodeDefs).
  void SyncNodeDefs(TQZReviveOptions options, bool resetUsageType, bool& changed) override;
  void SynchronizeSource(bool resetUsageType, bool fullSync) override;
  // VerifyInternal.
  void Verify(IUnknown* context, IUnknown* owner, bool deep) override;

  // The strict mapping check: see TQZProxyNodeDefMapping::CheckMappings.
  void VerifyInternal(IUnknown* context, IUnknown* owner, bool deep) override;

  // IQZProxyNodeDefLocator: the output definition mapped onto a proxy node of this tree.
  Ref<IQZDataTreeNodeDef> FindNodeDef(IQZProxyDataTreeNodeInfo* proxyNode) override;

  // IQZNodeDataConverterTree: the data events and the locale settings taken at the open.
  TQZDerivedDataTreeDataEventsConnectionPoint& GetNodeDataEvents() override;
  const TQZLocaleSettings* GetNodeDataLocaleSettings() override;

 protected:
  // Fires OnDeriveProxyNodesBorn with the builder, mode and changed when a delegate is
  // connected; nothing otherwise.
  virtual void DoGenerateProxyNodeInfos(IQZDeriveProxyDataTreeRootNodeInfoBuilder* builder,
                                        TQZGenerateProxyMode mode, bool& changed);

  // A TQZProxyMappedNodeDefTree (output definitions, all stored while SyncTreeNodes is off).
  TQZDataTreeNodeDefTree* CreateNodeDefTree() override;
  // The source arrays: for every proxy node with a target (definition D), an original or a
  // parent gives SourceToken[D] (its source's NodeToken) and SourceProxy[D], a child or a
  // newborn ComputedProxy[D].
  void PrepareOpen() override;
  // Clears the source arrays and the index map, then the base.
  void InternalClose() override;
  // The reader over output definitions (rootNode may be nil): a pass-through node is
  // read from the input tree's reader over the sources of the pass-through nodes (rooted at the
  // source of rootNode when rootNode passes one through), a computed node from the data
  // events. A node mapped onto no proxy node raises "Invalid node description: %s" (its name);
  // a pass-through node without an input tree "Data tree is not in the opened state". Made
  // while the arrays are not built (configuring), the reader reads nothing.
  Ref<IQZDataTreeReader> DoGetReader(const TQZDataTreeNodeList& nodes,
                                     IQZDataTreeNodeInfo* rootNode) override;
  // See TQZProxyNodeDefMapping::ConfigurableState.
  TQZConfigurableObjectState GetConfigurableStateInternal() override;
  // The base's notification, then the index map is discarded.
  void Changed() override;
  // Frees the acceptor, the proxy tree and the connection points, then the base.
  void DoDispose() override;

 private:
  TQZDataTreeNodeDef* RootDef();
  // A change of the input: announced unless the tree's lost node set is announced already.
  void InputChanged();
  // The announcement of a change without touching the invalid mark.
  void NotifyChanged();
  // The tree is made again or changed otherwise: its next invalidation is announced.
  void ClearInvalidAnnounced() noexcept {
    fInvalidAnnounced.store(false, std::memory_order_release);
  }
  // The lost node set is announced already and the tree is not open.
  bool InvalidAlreadyAnnounced() const noexcept;
  // Empties the proxy root's sub nodes inside an update bracket of the proxy tree.
  void ClearProxyNodeInfos();
  // Copies the input root and its nodes into the proxy tree (nothing below the root without
  // an input).
  void CopyInput(IQZDataTreeNodeInfo* inputRoot);
  void ClearSourceArrays() noexcept;

  std::unique_ptr<TQZDataTreeAcceptor> fAcceptor;
  TQZDeriveProxyDataTreeNodeInfoTree* fProxyTree = nullptr;
  TQZDerivedDataTreeDataEventsConnectionPoint* fDataEvents = nullptr;
  TQZDeriveProxyDataTreeNodesBornConnectionPoint* fBorn = nullptr;
  TQZNotifyDelegateConnectionPoint* fBeforeBuild = nullptr;
  TQZNotifyDelegateConnectionPoint* fAfterBuild = nullptr;
  bool fGenerateThroughNodes = true;
  bool fSyncTreeNodes = true;
  bool fSkipRootNodeInPublishInfo = false;
  bool fSourceArraysBuilt = false;
  std::vector<int32_t> fSourceTokens;
  std::vector<Ref<IQZDeriveProxyDataTreeNodeInfo>> fSourceProxies;
  std::vector<Ref<IQZDeriveProxyDataTreeNodeInfo>> fComputedProxies;
  TQZProxyNodeDefMapping fMapping;
  std::atomic<bool> fInvalidAnnounced{false};
};

// The reader of a derived tree. Node identifiers are positions in the list given to GetReader;
// a pass-through node's rows are the input reader's, a computed node's the rows the reader is
// asked for, handed to the data events.
class TQZDerivedDataTreeReader
    : public TQZImplements<TQZInterfacedObject, IQZDataTreeReader, IQZDataTreeReaderNodesMetadata> {
  QZ_CLASS(TQZDerivedDataTreeReader, TQZInterfacedObject)

 public:
  // By reader node: the node's identifier in the source reader (-1 for a computed node), the
  // NodeToken of the requested definition, a computed node's Token and data type, and what
  // GetNodesMetadata tells of it.
  struct TNode {
    int32_t SourceId = -1;
    int32_t NodeToken = -1;
    int32_t ProxyToken = -1;
    TQZDataType DataType = dtNone;
    TQZDataTreeReaderNodeMetadata Metadata;
  };
  TQZDerivedDataTreeReader(TQZDerivedDataTree* tree, Ref<IQZDataTreeReader> sourceReader,
                           std::vector<TNode> nodes);

  const std::vector<TNode>& Nodes() const noexcept { return fNodes; }
  // The input tree's reader; nil when no node passes one through.
  IQZDataTreeReader* SourceReader() const noexcept { return fSourceReader.get(); }
  // The converter of a computed node once it was made (nil before, and for other nodes).
  TQZDerivedProxyNodeDataConverter* ConverterOf(int32_t id) const noexcept;

  // IQZDataTreeReader. Every call checks the identifier ("Invalid node identifier: %d"), then
  // the tree's data generation ("Data tree is not in the opened state"). A pass-through node
  // asks the input reader; a computed node the data events: its own type directly, another one
  // through its converter. Without a value the typed getters put the null value of their type
  // (false, NaN, NaN, 0, empty).
  bool GetValueAsBoolean(int32_t id, int64_t row, bool& value) override;
  bool GetValueAsDateTime(int32_t id, int64_t row, double& value) override;
  bool GetValueAsFloat(int32_t id, int64_t row, double& value) override;
  bool GetValueAsInteger(int32_t id, int64_t row, int64_t& value) override;
  bool GetValueAsString(int32_t id, int64_t row, std::string& value) override;
  // A computed dtVariant node asks the data events, another one its converter.
  Variant AsVariant(int32_t id, int64_t row) override;
  bool IsNull(int32_t id, int64_t row) override;
  bool AsBoolean(int32_t id, int64_t row) override;
  // NaN (the quiet NaN FFF8000000000000) without a value.
  double AsDateTime(int32_t id, int64_t row) override;
  double AsFloat(int32_t id, int64_t row) override;
  int64_t AsInteger(int32_t id, int64_t row) override;
  std::string AsString(int32_t id, int64_t row) override;
  // Pass-through nodes only; a computed node raises "Failed to get the foreign key / the row
  // count / the row range for the node with identifier %d: the node is not an array".
  int64_t GetForeignKey(int32_t id, int64_t row) override;
  int64_t GetRowCount(int32_t id) override;
  void GetRowRange(int32_t id, int64_t parentRow, int64_t& first, int64_t& count) override;
  bool GetContainerExists(int32_t id, int64_t row) override;

  // IQZDataTreeReaderNodesMetadata
  void GetNodesMetadata(std::vector<TQZDataTreeReaderNodeMetadata>& metadata) override;

 private:
  // The node after the identifier and generation checks.
  const TNode& Checked(int32_t id) const;
  TQZDerivedProxyNodeDataConverter& Converter(int32_t id, const TNode& node);
  TQZDerivedDataTreeDataEventsConnectionPoint& Events() const;
  // The pass-through node's source identifier; message (with id) for a computed node.
  int32_t SourceIdOf(int32_t id, const TQZMessage<1>& message) const;

  TQZDerivedDataTree* fTree;
  Ref<IQZDataTree> fTreeRef;
  Ref<TQZDataGeneration> fGeneration;
  Ref<IQZDataTreeReader> fSourceReader;
  std::vector<TNode> fNodes;
  std::unique_ptr<TQZNodeDataConverterSlot[]> fConverters;
};

// Module initialisation: the configuration scheme of the derived tree (once).
void RegisterDerivedDataTrees();

}  // namespace qz
