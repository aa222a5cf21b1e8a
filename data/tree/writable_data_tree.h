// The writable data tree with proxy node infos: a tree that a node writes and whose output node
// definitions follow a description of the nodes it will write. The node publishes that
// description as a tree of proxy node infos (ProxyNodeInfoTree), filled through the born
// delegate; the definitions are kept identical to it (SyncTreeNodes) or maintained by the user
// and linked to proxy nodes through their mappings. The storage is a subclass's (the
// materialised tree).
//
// A node's engine drives it in this order:
//
//     tree->GenerateProxyNodeInfos(gpmGenerate, changed);   // the born delegate describes
//     tree->SyncNodeDefs({roCanRaiseError}, false, changed);  // the definitions follow
//     tree->Verify(nullptr, nullptr, false);                 // the unmapped ones reported
//     ... open the tree through its activation brackets and write it ...
//
// Stored settings: "SyncTreeNodes" (default true) and "SkipRootNodeInPublishInfo" (default
// false), after the definition tree.
#pragma once

#include <cstdint>

#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/tree/data_tree.h"
#include "data/tree/output_node_defs.h"
#include "data/tree/proxy_node_def_mapping.h"
#include "data/tree/proxy_node_infos.h"

namespace qz {

class TQZWritableDataTree
    : public TQZImplementsForwarding<
          TQZCustomWritableDataTree, TQZForwards<IQZCustomWritableDataTree>,
          IQZCustomDerivedDataTree, IQZWritableDataTree, IQZProxyNodeDefLocator> {
  QZ_CLASS(TQZWritableDataTree, TQZCustomWritableDataTree)
  QZ_PUBLISHED(TQZWritableDataTree)

 public:
  explicit TQZWritableDataTree(TQZIntfComponent* owner = nullptr);
  // Contained in controller (a port that owns the tree).
  TQZWritableDataTree(IUnknown* controller, TQZIntfComponent* owner);

  // The proxy node infos the producing node publishes (nil once disposed).
  TQZProxyDataTreeNodeInfoTree* ProxyNodeInfoTree() const noexcept { return fProxyTree; }
  TQZProxyDataTreeNodeInfo* ProxyRoot() const noexcept {
    return fProxyTree ? fProxyTree->ProxyRoot() : nullptr;
  }
  TQZProxyDataTreeNodesBornConnectionPoint* OnProxyNodesBorn() const noexcept { return fBorn; }
  TQZOutputDataTreeNodeDefTree* OutputNodeDefTree() {
    return dynamic_cast<TQZOutputDataTreeNodeDefTree*>(NodeDefTree());
  }

  bool GetSyncTreeNodes() const noexcept { return fSyncTreeNodes; }
  // Nothing when unchanged; otherwise, inside an update bracket of the tree, stores value and
  // on true synchronises in full (SynchronizeSource(true, true)).
  void SetSyncTreeNodes(bool value);
  // Stores the setting without synchronising (loading the configuration).
  void StoreSyncTreeNodes(bool value) noexcept { fSyncTreeNodes = value; }
  // Whether the root node is left out when the tree's structure is published outside it; the
  // tree only stores it.
  bool GetSkipRootNodeInPublishInfo() const noexcept { return fSkipRootNodeInPublishInfo; }
  // Nothing when unchanged; otherwise stores value and reports the change (Changed).
  void SetSkipRootNodeInPublishInfo(bool value);
  void StoreSkipRootNodeInPublishInfo(bool value) noexcept { fSkipRootNodeInPublishInfo = value; }
  // Drops the description of the nodes to be written (the proxy root keeps no sub nodes until
  // the next generation) and, with notify, reports the change (OnChange); a closed tree computes
  // its state again. Nothing once disposed.
  void InvalidateProxyNodeInfos(bool notify);

  // IQZCustomDerivedDataTree, IQZWritableDataTree
  Ref<IQZProxyDataTreeNodeInfo> get_ProxyRootNodeInfo() override;
  Ref<IQZProxyDataTreeNodesBornConnectionPoint> get_OnProxyNodesBorn() override;
  bool get_SyncTreeNodes() override { return fSyncTreeNodes; }
  void set_SyncTreeNodes(bool value) override { SetSyncTreeNodes(value); }
  bool get_SkipRootNodeInPublishInfo() override { return fSkipRootNodeInPublishInfo; }
  void set_SkipRootNodeInPublishInfo(bool value) override { SetSkipRootNodeInPublishInfo(value); }
  // Empties the proxy root's sub nodes inside an update bracket of the proxy tree, fires the
  // born delegate (when one is connected) with the definition builder of the proxy root, mode
  // and changed (false first), then makes the names final on every level.
  void GenerateProxyNodeInfos(TQZGenerateProxyMode mode, bool& changed) override;
  // The index map discarded; unless SyncTreeNodes the links are revived from the recorded
  // names with options; then the definitions follow the proxy tree (in full with
  // SyncTreeNodes).
  void SyncNodeDefs(TQZReviveOptions options, bool resetUsageType, bool& changed) override;
  // The index map discarded; the definitions follow the proxy tree (in full with fullSync).
  void SynchronizeSource(bool resetUsageType, bool fullSync) override;
  // VerifyInternal.
  void Verify(IUnknown* context, IUnknown* owner, bool deep) override;

  // The mapping check (not strict): see TQZProxyNodeDefMapping::CheckMappings.
  void VerifyInternal(IUnknown* context, IUnknown* owner, bool deep) override;

  // IQZProxyNodeDefLocator: the output definition mapped onto a proxy node of this tree.
  Ref<IQZDataTreeNodeDef> FindNodeDef(IQZProxyDataTreeNodeInfo* proxyNode) override;

 protected:
  // Fires OnProxyNodesBorn with the builder, mode and changed when a delegate is connected;
  // nothing otherwise.
  virtual void DoGenerateProxyNodeInfos(IQZProxyDataTreeNodeDefBuilder* builder,
                                        TQZGenerateProxyMode mode, bool& changed);

  // An output definition tree (TQZOutputDataTreeNodeDefTree).
  TQZDataTreeNodeDefTree* CreateNodeDefTree() override;
  // See TQZProxyNodeDefMapping::ConfigurableState.
  TQZConfigurableObjectState GetConfigurableStateInternal() override;
  // The base's notification, then the index map is discarded.
  void Changed() override;
  // Discards the index map, then the base.
  void InternalClose() override;
  // Releases the proxy tree and the born point, then the base.
  void DoDispose() override;

  TQZProxyNodeDefMapping& NodeDefMapping() noexcept { return fMapping; }

 private:
  TQZDataTreeNodeDef* RootDef();

  TQZProxyDataTreeNodeInfoTree* fProxyTree = nullptr;
  TQZProxyDataTreeNodesBornConnectionPoint* fBorn = nullptr;
  bool fSyncTreeNodes = true;
  bool fSkipRootNodeInPublishInfo = false;
  TQZProxyNodeDefMapping fMapping;
};

// Module initialisation: the configuration scheme of the writable tree (once).
void RegisterWritableDataTrees();

}  // namespace qz
