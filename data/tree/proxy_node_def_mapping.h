// The mapping of a tree's output node definitions onto the proxy node infos it publishes,
// shared by the trees that publish proxy nodes (the writable tree, the derived tree): the
// lookup of the definition mapped onto a proxy node (NodeDefIndexMap), the reviving of the
// links after the proxy tree was generated again, the verification of the mapping and the
// configured state.
//
//     mapping.SyncNodeDefs(tree, rootDef, proxyRoot, {roCanRaiseError}, false, sync, changed);
//     mapping.FindNodeDef(proxyTree, rootDef, proxyNode);   // the definition, or nil
//     TQZProxyNodeDefMapping::CheckMappings(tree, proxyRoot, rootDef, false);
//
// A definition's mapping is its mapping extension (the output vendor gives every definition
// one): a link to a proxy node and the recorded name of that node (a path from the proxy root
// for the root definition). The index map is built on first use and discarded by every change
// of the definitions, by a generation of the proxy tree, by a close and by a synchronisation.
#pragma once

#include "data/data_intf.h"
#include "data/proxy_items.h"
#include "data/table/derived_types.h"
#include "data/tree/data_tree.h"
#include "data/tree/output_node_defs.h"
#include "data/tree/proxy_node_infos.h"

namespace qz {

inline constexpr TQZMessage<2> SSourceNodeNotFound =
    "Failed to find source %s node for output %s node";
inline constexpr TQZMessage<1> SOutputNodeNotMapped =
    "The output node %s has not been mapped to the input node";
inline constexpr TQZMessage<1> SRequiredInputNodeNotMapped =
    "The required input node %s has not been mapped to the output node";

// The captions of the stored settings of the trees that map their definitions onto proxy nodes.
inline constexpr const char* kSyncTreeNodesCaption =
    "Автоматическая синхронизации узлов дерева данных";
inline constexpr const char* kSkipRootNodeInPublishInfoCaption = "Исключить корневой узел";

class TQZProxyNodeDefMapping {
 public:
  TQZProxyNodeDefMapping() = default;
  TQZProxyNodeDefMapping(const TQZProxyNodeDefMapping&) = delete;
  TQZProxyNodeDefMapping& operator=(const TQZProxyNodeDefMapping&) = delete;

  // The output definition (below rootDef) mapped onto node; nil when none or when node is not
  // a node of proxies. The index map is built on first use: for each definition whose mapping
  // links a node of proxies, the entry of that node's token is the definition's index among
  // its siblings (-2 for the root definition); the walk descends only below such definitions.
  // A node resolves through its parent's definition, and only to a definition whose mapping
  // links that very node.
  Ref<IQZDataTreeNodeDef> FindNodeDef(TQZProxyDataTreeNodeInfoTree* proxies,
                                      TQZDataTreeNodeDef* rootDef, IQZProxyDataTreeNodeInfo* node);
  // Drops the index map; the next lookup builds it again.
  void Discard() { fIndexes.Discard(); }

  // Restores the links of the definitions from their recorded names after the proxy tree was
  // generated again (nothing when the root definition records no name): the root by its name
  // read as a path from proxyRoot, every sub definition that records a name by that name
  // among the sub nodes of the node its parent was linked to. A compatible node is linked
  // (the chained extensions relink to it); otherwise, with roKillUnrestored the mapping is
  // cleared, with roCanRaiseError "%s node type is not compatible with %s source node type"
  // (definition, node) or "Failed to find source %s node for output %s node" (recorded name,
  // definition) is raised with sender, else changed is set. Below a definition that was not
  // linked again nothing is found. A definition without an output mapping extension raises
  // "No extension for %s base identifier found".
  static void ReviveLinks(const TQZObject* sender, TQZProxyDataTreeNodeInfo* proxyRoot,
                          TQZDataTreeNodeDef* rootDef, TQZReviveOptions options, bool& changed);
  // The verification: every definition below a definition that has a proxy node must be
  // linked to a node of the proxy tree or name one ("The output node %s has not been mapped to
  // the input node"; with strict the named node must be compatible), and every required proxy
  // node below required ancestors (the root included) must be linked by a definition ("The
  // required input node %s has not been mapped to the output node"). A node only named by a
  // definition does not count as linked. Each problem goes through QueueOrRaise: collected
  // inside a queued-exception block, the first one raised outside one.
  static void CheckMappings(const TQZObject* sender, TQZProxyDataTreeNodeInfo* proxyRoot,
                            TQZDataTreeNodeDef* rootDef, bool strict);
  // The configured state: a root definition without sub definitions is deferred with
  // syncTreeNodes and not configured without; otherwise a definition neither linked nor naming
  // a node makes it not configured, one only naming a node deferred; all linked, it is
  // configured when the proxy root has sub nodes and is satisfied, else deferred.
  static TQZConfigurableObjectState ConfigurableState(TQZProxyDataTreeNodeInfo* proxyRoot,
                                                      TQZDataTreeNodeDef* rootDef,
                                                      bool syncTreeNodes);

  // SyncNodeDefs of a tree that publishes proxyRoot: the index map discarded; unless
  // syncTreeNodes the links are revived first (ReviveLinks with options); then the definitions
  // follow the proxy tree (in full with syncTreeNodes; qz::SyncNodeDefs).
  void SyncNodeDefs(TQZCustomDataTree* tree, TQZDataTreeNodeDef* rootDef,
                    TQZProxyDataTreeNodeInfo* proxyRoot, TQZReviveOptions options,
                    bool resetUsageType, bool syncTreeNodes, bool& changed);
  // SynchronizeSource: the index map discarded, then the definitions follow the proxy tree (in
  // full with fullSync).
  void SynchronizeSource(TQZCustomDataTree* tree, TQZDataTreeNodeDef* rootDef,
                         TQZProxyDataTreeNodeInfo* proxyRoot, bool resetUsageType, bool fullSync);

 private:
  TQZDataTreeNodeDef* Resolve(TQZProxyDataTreeNodeInfoTree* proxies, TQZDataTreeNodeDef* rootDef,
                              TQZProxyDataTreeNodeInfo* node);

  TQZProxyTargetIndexes fIndexes;
};

// The proxy node of proxies behind node (any interface of it); nil when node is none of its.
TQZProxyDataTreeNodeInfo* ProxyNodeOfTree(TQZProxyDataTreeNodeInfoTree* proxies, IUnknown* node);

// Output definitions of a tree that maps them onto its proxy nodes (the materialised and the
// derived tree): stored whenever the owning tree does not keep them in step with its proxy
// nodes (SyncTreeNodes false: the user's definitions are all there is, nothing would rebuild
// them); otherwise by the output rule.
class TQZProxyMappedNodeDef : public TQZOutputDataTreeNodeDef {
  QZ_CLASS(TQZProxyMappedNodeDef, TQZOutputDataTreeNodeDef)

 public:
  bool StoreItem() const override;
};

class TQZProxyMappedNodeDefs : public TQZOutputDataTreeNodeDefs {
  QZ_CLASS(TQZProxyMappedNodeDefs, TQZOutputDataTreeNodeDefs)

 public:
  explicit TQZProxyMappedNodeDefs(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept
      : TQZOutputDataTreeNodeDefs(owner, itemClass) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZProxyMappedNodeDef>(); }
};

class TQZProxyMappedNodeDefTree : public TQZOutputDataTreeNodeDefTree {
  QZ_CLASS(TQZProxyMappedNodeDefTree, TQZOutputDataTreeNodeDefTree)

 public:
  // Keeps the owner as the tree that maps the definitions (nil when it is no such tree).
  explicit TQZProxyMappedNodeDefTree(TQZIntfComponent* owner = nullptr);
  TQZItemClass GetNodeClass() const override { return ItemClassOf<TQZProxyMappedNodeDef>(); }
  TQZTreeNodesClass GetNodesClass() const override {
    return NodesClassOf<TQZProxyMappedNodeDefs>();
  }
  // The owner's SyncTreeNodes; true without an owner that maps the definitions.
  bool OwnerSyncsTreeNodes() const;

 private:
  IQZCustomDerivedDataTree* fMappingOwner;  // the owner
};

}  // namespace qz
