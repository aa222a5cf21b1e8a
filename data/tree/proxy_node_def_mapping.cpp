/*
 * Ties a tree's output definitions to the proxy nodes it publishes, using two facts from a
 * definition's mapping extension: the live link and the recorded name. Lookup goes from proxy node
 * to definition through a table indexed by node token, which is dropped before and after a
 * synchronisation. Reviving turns recorded names back into links from the root down, because a sub
 * definition is searched for below the node its parent was bound to. Verification and the
 * configured state change no mapping; they look at the link first and fall back on the name.
 */
#include "data/tree/proxy_node_def_mapping.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "data/extensions/extensions.h"
#include "data/tree/node_def_mappings.h"
#include "data/tree/node_defs_sync.h"

namespace qz {

namespace {

IQZDataTreeNodeInfo* InfoOf(TQZDataTreeNodeDef* def) noexcept {
  return static_cast<IQZDataTreeNodeDef*>(def);
}

// A null node gives a null interface, so the synchronising methods can hand on a missing proxy
// root as it is.
IQZDataTreeNodeInfo* InfoOf(TQZProxyDataTreeNodeInfo* node) noexcept {
  return node ? node->ProxyIntf() : nullptr;
}

// The display name of a node; its name when it has none.
std::string DisplayNameOf(IQZDataTreeNodeInfo* node) {
  std::string name = node->get_DisplayName();
  return name.empty() ? node->get_Name() : name;
}

// The sub node of parent named name (exactly); nil for a nil parent or none of that name.
TQZProxyDataTreeNodeInfo* ProxySubNamed(TQZProxyDataTreeNodeInfo* parent, const std::string& name) {
  TQZProxyDataTreeNodeInfos* subs = parent ? parent->ProxySubNodeInfos() : nullptr;
  if (!subs || name.empty()) return nullptr;
  // If two sub nodes share the name, the first in list order is taken.
  for (int32_t i = 0, n = subs->GetCount(); i < n; ++i)
    if (TQZProxyDataTreeNodeInfo* node = subs->ProxyAt(i); node->Name() == name) return node;
  return nullptr;
}

// Null also when the node sits in a tree of another class; ProxyNodeOfTree then answers null for
// whatever node it is asked about.
TQZProxyDataTreeNodeInfoTree* ProxyTreeOf(TQZProxyDataTreeNodeInfo* node) noexcept {
  return node ? dynamic_cast<TQZProxyDataTreeNodeInfoTree*>(node->InfoTree()) : nullptr;
}

// The node found for a definition: the root's by its recorded path, a sub definition's by its
// recorded name among the sub nodes of its parent's node.
TQZProxyDataTreeNodeInfo* NodeNamed(TQZProxyDataTreeNodeInfo* proxyRoot,
                                    TQZProxyDataTreeNodeInfo* parentNode, bool isRoot,
                                    const std::string& name) {
  if (name.empty()) return nullptr;
  if (!isRoot) return ProxySubNamed(parentNode, name);
  if (!proxyRoot) return nullptr;
  // The reference in found ends with this function, so the answered pointer carries no ownership
  // and relies on the proxy tree keeping the node.
  Ref<IQZDataTreeNodeInfo> found = FindDataTreeNodeByPath(InfoOf(proxyRoot), name);
  return ProxyNodeOfTree(ProxyTreeOf(proxyRoot), found.get());
}

// ----- Reviving -----

// Links def again to found (by its recorded name); answers the node it is linked to now.
TQZProxyDataTreeNodeInfo* ReviveDef(const TQZObject* sender, TQZDataTreeNodeDef* def,
                                    TQZProxyDataTreeNodeInfo* found, const std::string& name,
                                    TQZReviveOptions options, bool& changed) {
  // Fetched before found is looked at, so a definition without the extension fails here even when
  // there is no node to link it to.
  Ref<IQZOutputDataTreeNodeDefMapping> mapping =
      GetNodeExtension<IQZOutputDataTreeNodeDefMappingExtension>(def)->GetOutputMapping();
  // A node that exists but is not compatible takes the same failure path as a missing one; only
  // the message differs.
  if (found && IsNodeInfoCompatible(InfoOf(found), InfoOf(def))) {
    mapping->SetSourceEx(InfoOf(found), ecqmRevive);
    return found;
  }
  // Clearing comes before raising, so with both options set the mapping is already empty when the
  // exception leaves. The error text still has the old name because name is the caller's own copy.
  if (options.Contains(roKillUnrestored)) mapping->SetSource(nullptr, nullptr);
  if (options.Contains(roCanRaiseError)) {
    if (found)
      CreateSenderErrorFmt(sender, SNodeTypeNotCompatible, {def->Name(), found->Name()})->Raise();
    CreateSenderErrorFmt(sender, SSourceNodeNotFound, {name, def->Name()})->Raise();
  }
  // Set here and not reset anywhere in the revival, so one flag gathers the result of the whole
  // walk. It is reached only without roCanRaiseError.
  changed = true;
  return nullptr;
}

// Depth first: a definition is bound before its sub definitions, which are searched below the node
// it got. A null parentNode does not stop the walk. The named definitions below are then not found
// and go through the same options, so with roKillUnrestored one lost parent clears the named
// definitions under it as well.
void ReviveSubDefs(const TQZObject* sender, TQZDataTreeNodeDef* parent,
                   TQZProxyDataTreeNodeInfo* parentNode, TQZReviveOptions options, bool& changed) {
  TQZDataTreeNodeDefs* defs = parent->SubNodeDefs();
  for (int32_t i = 0, n = defs ? defs->GetCount() : 0; i < n; ++i) {
    TQZDataTreeNodeDef* def = defs->NodeDefAtIndex(i);
    const std::string name = NodeDefMappingOf(def)->get_SourceName();
    // Skips the whole branch: sub definitions of an unnamed definition are not revived even if
    // they record names themselves.
    if (name.empty()) continue;
    TQZProxyDataTreeNodeInfo* bound =
        ReviveDef(sender, def, ProxySubNamed(parentNode, name), name, options, changed);
    ReviveSubDefs(sender, def, bound, options, changed);
  }
}

// ----- Verification -----

struct TMappingCheck {
  const TQZObject* sender;
  TQZProxyDataTreeNodeInfo* proxyRoot;
  // The tree of proxyRoot. When it is null, NodeOf accepts no link and goes by recorded names.
  TQZProxyDataTreeNodeInfoTree* proxies;
  // Applies to nodes found by name; a node that is already linked is not tested for compatibility
  // again.
  bool strict;
  // Filled by NodeOf and read by CheckRequired, so the definitions must be walked before the
  // required nodes are checked.
  std::unordered_set<TQZProxyDataTreeNodeInfo*> linked;

  // The proxy node of a definition: the linked one (noted), else the one it names; reports a
  // definition that has neither.
  TQZProxyDataTreeNodeInfo* NodeOf(TQZDataTreeNodeDef* def, TQZProxyDataTreeNodeInfo* parentNode,
                                   bool isRoot) {
    Ref<IQZDataTreeNodeDefMappingExtension> ext =
        FindNodeExtension<IQZDataTreeNodeDefMappingExtension>(def);
    Ref<IQZDataTreeNodeInfo> source = ext ? ext->get_Source() : nullptr;
    if (TQZProxyDataTreeNodeInfo* node = ProxyNodeOfTree(proxies, source.get())) {
      linked.insert(node);
      return node;
    }
    const std::string name = ext ? ext->get_Mapping()->get_SourceName() : std::string();
    TQZProxyDataTreeNodeInfo* found = NodeNamed(proxyRoot, parentNode, isRoot, name);
    // Dropping the node here reports an incompatible name with the same message as a missing
    // mapping.
    if (found && strict && !IsNodeInfoCompatible(InfoOf(found), InfoOf(def))) found = nullptr;
    // Inside a queued-exception block this returns, and the null answer tells the caller not to
    // descend.
    if (!found)
      QueueOrRaise(
          *CreateSenderErrorFmt(sender, SOutputNodeNotMapped, {DisplayNameOf(InfoOf(def))}), true);
    return found;
  }
  // Goes no deeper below a definition without a node, so an unmapped parent is reported once
  // instead of once more for each sub definition.
  void CheckDefs(TQZDataTreeNodeDef* parent, TQZProxyDataTreeNodeInfo* parentNode) {
    TQZDataTreeNodeDefs* defs = parent->SubNodeDefs();
    for (int32_t i = 0, n = defs ? defs->GetCount() : 0; i < n; ++i) {
      TQZDataTreeNodeDef* def = defs->NodeDefAtIndex(i);
      if (TQZProxyDataTreeNodeInfo* node = NodeOf(def, parentNode, false)) CheckDefs(def, node);
    }
  }
  // An optional node ends its branch: a required B below an optional A is not demanded, whether or
  // not A is linked.
  void CheckRequired(TQZProxyDataTreeNodeInfo* node) {
    if (!node->Required()) return;
    if (!linked.contains(node))
      QueueOrRaise(
          *CreateSenderErrorFmt(sender, SRequiredInputNodeNotMapped, {DisplayNameOf(InfoOf(node))}),
          true);
    // Descends even when node itself was just reported, so a required parent and its required
    // child can both appear in the queue.
    TQZProxyDataTreeNodeInfos* subs = node->ProxySubNodeInfos();
    for (int32_t i = 0, n = subs ? subs->GetCount() : 0; i < n; ++i)
      CheckRequired(subs->ProxyAt(i));
  }
};

// ----- Configured state -----

// cosNotConfigured at the first definition neither linked nor naming a node; deferred is set
// by one that only names a node.
bool DefsResolved(TQZDataTreeNodeDef* def, bool& deferred) {
  Ref<IQZDataTreeNodeDefMappingExtension> ext =
      FindNodeExtension<IQZDataTreeNodeDefMappingExtension>(def);
  // A link settles the definition and its name is not read. Without an extension there is neither
  // link nor name, hence the test for ext before get_Mapping.
  if (!ext || !ext->get_Source()) {
    if (!ext || ext->get_Mapping()->get_SourceName().empty()) return false;
    // The walk goes on, since a definition further down with no mapping at all still outweighs a
    // deferred one. When the answer is false, deferred may already be set and has no meaning.
    deferred = true;
  }
  TQZDataTreeNodeDefs* defs = def->SubNodeDefs();
  for (int32_t i = 0, n = defs ? defs->GetCount() : 0; i < n; ++i)
    if (!DefsResolved(defs->NodeDefAtIndex(i), deferred)) return false;
  return true;
}

}  // namespace

TQZProxyDataTreeNodeInfo* ProxyNodeOfTree(TQZProxyDataTreeNodeInfoTree* proxies, IUnknown* node) {
  if (!proxies || !node) return nullptr;
  // A link may lead to a node of another tree or to one that is no proxy node; both count here as
  // not linked.
  auto* proxy = dynamic_cast<TQZProxyDataTreeNodeInfo*>(DataTreeNodeObjectOf(node));
  return proxy && proxy->InfoTree() == proxies ? proxy : nullptr;
}

// ---------------------------------------------------------------------------------------
// TQZProxyNodeDefMapping

Ref<IQZDataTreeNodeDef> TQZProxyNodeDefMapping::FindNodeDef(TQZProxyDataTreeNodeInfoTree* proxies,
                                                            TQZDataTreeNodeDef* rootDef,
                                                            IQZProxyDataTreeNodeInfo* node) {
  if (!rootDef) return nullptr;
  TQZDataTreeNodeDef* def = Resolve(proxies, rootDef, ProxyNodeOfTree(proxies, node));
  return def ? Ref<IQZDataTreeNodeDef>(static_cast<IQZDataTreeNodeDef*>(def)) : nullptr;
}

// Reads the node's entry and turns it into a definition by resolving the proxy parent first.
// Example: the root has token 0, and the second sub definition links the node with token 3 out of
// 4. The table is then -2, -1, -1, 1; token 3 gives index 1, the parent resolves through -2 to
// rootDef, and NodeDefAtIndex(1) is the answer.
TQZDataTreeNodeDef* TQZProxyNodeDefMapping::Resolve(TQZProxyDataTreeNodeInfoTree* proxies,
                                                    TQZDataTreeNodeDef* rootDef,
                                                    TQZProxyDataTreeNodeInfo* node) {
  if (!node) return nullptr;
  // The table depends on proxies and rootDef but is not keyed by them, so a change in either needs
  // a Discard before the next lookup.
  const int32_t entry = fIndexes.Lookup(node->NodeToken(), [proxies, rootDef] {
    // -1 marks a node without a definition and -2 the root definition; neither can collide with a
    // sibling index, which starts at 0.
    std::vector<int32_t> entries(static_cast<size_t>(proxies->NodeCount()), -1);
    // A lambda cannot call itself by name, so it receives itself as the first argument.
    auto walk = [&](auto& self, TQZDataTreeNodeDef* def, int32_t index) -> void {
      Ref<IQZDataTreeNodeDefMappingExtension> ext =
          FindNodeExtension<IQZDataTreeNodeDefMappingExtension>(def);
      Ref<IQZDataTreeNodeInfo> source = ext ? ext->get_Source() : nullptr;
      TQZProxyDataTreeNodeInfo* linked = ProxyNodeOfTree(proxies, source.get());
      if (!linked) return;
      const int32_t token = linked->NodeToken();
      // If several definitions link the same node, the one walked last keeps the entry.
      if (token >= 0 && static_cast<size_t>(token) < entries.size())
        entries[static_cast<size_t>(token)] = index;
      TQZDataTreeNodeDefs* defs = def->SubNodeDefs();
      for (int32_t i = 0, n = defs ? defs->GetCount() : 0; i < n; ++i)
        self(self, defs->NodeDefAtIndex(i), i);
    };
    walk(walk, rootDef, -2);
    return entries;
  });
  TQZDataTreeNodeDef* def = nullptr;
  if (entry == -2) {
    def = rootDef;
  } else if (entry >= 0) {
    // The recursion climbs one proxy parent at a time and ends at the root definition, at a node
    // without an entry or above the top node.
    TQZDataTreeNodeDef* parent = Resolve(proxies, rootDef, node->ProxyParent());
    TQZDataTreeNodeDefs* subs = parent ? parent->SubNodeDefs() : nullptr;
    // The index was recorded under the definition's own parent, while this parent comes from the
    // proxy side and may be another definition. An index of 2 can then meet a parent with a single
    // sub definition, hence the bound.
    if (subs && entry < subs->GetCount()) def = subs->NodeDefAtIndex(entry);
  }
  if (!def) return nullptr;
  // Only a definition that links this very node (a definition linked below a parent that
  // another definition links is not found through its parent).
  Ref<IQZDataTreeNodeDefMappingExtension> ext =
      FindNodeExtension<IQZDataTreeNodeDefMappingExtension>(def);
  Ref<IQZDataTreeNodeInfo> source = ext ? ext->get_Source() : nullptr;
  return ProxyNodeOfTree(proxies, source.get()) == node ? def : nullptr;
}

void TQZProxyNodeDefMapping::ReviveLinks(const TQZObject* sender,
                                         TQZProxyDataTreeNodeInfo* proxyRoot,
                                         TQZDataTreeNodeDef* rootDef, TQZReviveOptions options,
                                         bool& changed) {
  if (!rootDef) return;
  const std::string name = NodeDefMappingOf(rootDef)->get_SourceName();
  // A root without a recorded name leaves the links of the whole definition tree as they are.
  if (name.empty()) return;
  TQZProxyDataTreeNodeInfo* found = NodeNamed(proxyRoot, nullptr, true, name);
  TQZProxyDataTreeNodeInfo* bound = ReviveDef(sender, rootDef, found, name, options, changed);
  ReviveSubDefs(sender, rootDef, bound, options, changed);
}

void TQZProxyNodeDefMapping::CheckMappings(const TQZObject* sender,
                                           TQZProxyDataTreeNodeInfo* proxyRoot,
                                           TQZDataTreeNodeDef* rootDef, bool strict) {
  TMappingCheck check{sender, proxyRoot, ProxyTreeOf(proxyRoot), strict, {}};
  if (rootDef) {
    if (TQZProxyDataTreeNodeInfo* node = check.NodeOf(rootDef, nullptr, true))
      check.CheckDefs(rootDef, node);
  }
  // Must follow the walk above, which fills linked. Without a root definition the set is empty, so
  // a required proxy root is reported.
  if (proxyRoot) check.CheckRequired(proxyRoot);
}

TQZConfigurableObjectState TQZProxyNodeDefMapping::ConfigurableState(
    TQZProxyDataTreeNodeInfo* proxyRoot, TQZDataTreeNodeDef* rootDef, bool syncTreeNodes) {
  if (!rootDef || !rootDef->HasSubNodes()) return syncTreeNodes ? cosDeferred : cosNotConfigured;
  bool deferred = false;
  if (!DefsResolved(rootDef, deferred)) return cosNotConfigured;
  if (deferred) return cosDeferred;
  // All definitions are linked at this point; Satisfied looks from the other side, at whether the
  // required proxy nodes have a definition.
  return proxyRoot && proxyRoot->HasSubNodes() && proxyRoot->Satisfied() ? cosConfigured
                                                                         : cosDeferred;
}

void TQZProxyNodeDefMapping::SyncNodeDefs(TQZCustomDataTree* tree, TQZDataTreeNodeDef* rootDef,
                                          TQZProxyDataTreeNodeInfo* proxyRoot,
                                          TQZReviveOptions options, bool resetUsageType,
                                          bool syncTreeNodes, bool& changed) {
  // Dropped first so that a lookup made during the synchronisation does not read positions from
  // before it.
  Discard();
  if (!rootDef) return;
  if (!syncTreeNodes) ReviveLinks(tree, proxyRoot, rootDef, options, changed);
  // The qz:: prefix is needed: unqualified, the name would find this member function instead of
  // the free one.
  qz::SyncNodeDefs(tree, rootDef, InfoOf(proxyRoot), resetUsageType, syncTreeNodes, {}, {});
  // Dropped again because a lookup during the synchronisation may have built a table from
  // half-changed definitions.
  Discard();
}

// Unlike SyncNodeDefs, this does not revive links from recorded names first, even when fullSync is
// false.
void TQZProxyNodeDefMapping::SynchronizeSource(TQZCustomDataTree* tree, TQZDataTreeNodeDef* rootDef,
                                               TQZProxyDataTreeNodeInfo* proxyRoot,
                                               bool resetUsageType, bool fullSync) {
  Discard();
  if (!rootDef) return;
  qz::SyncNodeDefs(tree, rootDef, InfoOf(proxyRoot), resetUsageType, fullSync, {}, {});
  Discard();
}

// ---------------------------------------------------------------------------------------
// TQZProxyMappedNodeDef, TQZProxyMappedNodeDefTree

TQZProxyMappedNodeDefTree::TQZProxyMappedNodeDefTree(TQZIntfComponent* owner)
    : TQZOutputDataTreeNodeDefTree(owner),
      fMappingOwner(dynamic_cast<IQZCustomDerivedDataTree*>(owner)) {}

// The setting is read from the owner at each call, so a switch takes effect without rebuilding the
// definition tree.
bool TQZProxyMappedNodeDefTree::OwnerSyncsTreeNodes() const {
  return !fMappingOwner || fMappingOwner->get_SyncTreeNodes();
}

bool TQZProxyMappedNodeDef::StoreItem() const {
  // Null when the definition sits in a tree of another class; the inherited rule then decides.
  auto* tree = dynamic_cast<TQZProxyMappedNodeDefTree*>(DefTree());
  if (tree && !tree->OwnerSyncsTreeNodes()) return true;
  return TQZOutputDataTreeNodeDef::StoreItem();
}

}  // namespace qz
