#include "data/tree/writable_data_tree.h"

#include <mutex>
#include <utility>

#include "config/published_props.h"

namespace qz {

TQZWritableDataTree::TQZWritableDataTree(TQZIntfComponent* owner)
    : TQZWritableDataTree(nullptr, owner) {}

TQZWritableDataTree::TQZWritableDataTree(IUnknown* controller, TQZIntfComponent* owner)
    : TQZForward(controller, owner) {
  fProxyTree = New<TQZProxyDataTreeNodeInfoTree>(this);
  fBorn = New<TQZProxyDataTreeNodesBornConnectionPoint>();
}

void TQZWritableDataTree::DoDispose() {
  // The proxy tree is a component the tree owns: released here, before the component base
  // frees what it owns.
  fMapping.Discard();
  if (TQZProxyDataTreeNodeInfoTree* proxies = std::exchange(fProxyTree, nullptr)) proxies->Free();
  if (TQZProxyDataTreeNodesBornConnectionPoint* born = std::exchange(fBorn, nullptr)) born->Free();
  TQZImplements::DoDispose();
}

TQZDataTreeNodeDefTree* TQZWritableDataTree::CreateNodeDefTree() {
  return New<TQZOutputDataTreeNodeDefTree>(this);
}

TQZDataTreeNodeDef* TQZWritableDataTree::RootDef() {
  TQZDataTreeNodeDefTree* tree = NodeDefTree();
  return tree ? tree->RootDef() : nullptr;
}

Ref<IQZProxyDataTreeNodeInfo> TQZWritableDataTree::get_ProxyRootNodeInfo() {
  TQZProxyDataTreeNodeInfo* root = ProxyRoot();
  return root ? Ref(root->ProxyIntf()) : nullptr;
}

Ref<IQZProxyDataTreeNodesBornConnectionPoint> TQZWritableDataTree::get_OnProxyNodesBorn() {
  return fBorn ? Ref<IQZProxyDataTreeNodesBornConnectionPoint>(
                     static_cast<IQZProxyDataTreeNodesBornConnectionPoint*>(fBorn))
               : nullptr;
}

void TQZWritableDataTree::SetSyncTreeNodes(bool value) {
  if (value == fSyncTreeNodes) return;
  BeginUpdate();
  try {
    fSyncTreeNodes = value;
    if (value) SynchronizeSource(true, true);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TQZWritableDataTree::SetSkipRootNodeInPublishInfo(bool value) {
  if (value == fSkipRootNodeInPublishInfo) return;
  fSkipRootNodeInPublishInfo = value;
  Changed();
}

void TQZWritableDataTree::DoGenerateProxyNodeInfos(IQZProxyDataTreeNodeDefBuilder* builder,
                                                   TQZGenerateProxyMode mode, bool& changed) {
  if (fBorn && fBorn->HasSink()) fBorn->Fire(builder, mode, changed);
}

void TQZWritableDataTree::GenerateProxyNodeInfos(TQZGenerateProxyMode mode, bool& changed) {
  changed = false;
  TQZProxyDataTreeNodeInfo* root = ProxyRoot();
  if (!root) return;
  fProxyTree->BeginUpdate();
  try {
    if (TQZProxyDataTreeNodeInfos* subs = root->ProxySubNodeInfos()) subs->Clear();
    fMapping.Discard();
    {
      Ref<TQZProxyDataTreeNodeDefBuilder> builder = Make<TQZProxyDataTreeNodeDefBuilder>(root);
      DoGenerateProxyNodeInfos(builder.get(), mode, changed);
    }
    NormalizeProxyDataTreeNodeNames(root->ProxySubNodeInfos());
  } catch (...) {
    fMapping.Discard();
    fProxyTree->EndUpdate();
    throw;
  }
  // The tokens of the nodes that were there before now name others.
  fMapping.Discard();
  fProxyTree->EndUpdate();
}

void TQZWritableDataTree::InvalidateProxyNodeInfos(bool notify) {
  if (IsDisposed()) return;
  if (TQZProxyDataTreeNodeInfo* root = ProxyRoot()) {
    fProxyTree->BeginUpdate();
    try {
      if (TQZProxyDataTreeNodeInfos* subs = root->ProxySubNodeInfos()) subs->Clear();
    } catch (...) {
      fMapping.Discard();
      fProxyTree->EndUpdate();
      throw;
    }
    fMapping.Discard();
    fProxyTree->EndUpdate();
  }
  if (notify) Changed();
  if (!IsDisposed() && IsClosedDataTreeState(State())) UpdateConfigState(notify);
}

void TQZWritableDataTree::SyncNodeDefs(TQZReviveOptions options, bool resetUsageType,
                                       bool& changed) {
  fMapping.SyncNodeDefs(this, RootDef(), ProxyRoot(), options, resetUsageType, fSyncTreeNodes,
                        changed);
}

void TQZWritableDataTree::SynchronizeSource(bool resetUsageType, bool fullSync) {
  fMapping.SynchronizeSource(this, RootDef(), ProxyRoot(), resetUsageType, fullSync);
}

void TQZWritableDataTree::Verify(IUnknown* context, IUnknown* owner, bool deep) {
  VerifyDataTree(this, context, owner, deep);
}

void TQZWritableDataTree::VerifyInternal(IUnknown* context, IUnknown* owner, bool deep) {
  (void)context, (void)owner, (void)deep;
  TQZProxyNodeDefMapping::CheckMappings(this, ProxyRoot(), RootDef(), false);
}

Ref<IQZDataTreeNodeDef> TQZWritableDataTree::FindNodeDef(IQZProxyDataTreeNodeInfo* proxyNode) {
  if (IsDisposed()) return nullptr;
  return fMapping.FindNodeDef(fProxyTree, RootDef(), proxyNode);
}

TQZConfigurableObjectState TQZWritableDataTree::GetConfigurableStateInternal() {
  return TQZProxyNodeDefMapping::ConfigurableState(ProxyRoot(), RootDef(), fSyncTreeNodes);
}

void TQZWritableDataTree::Changed() {
  TQZCustomWritableDataTree::Changed();
  fMapping.Discard();
}

void TQZWritableDataTree::InternalClose() {
  fMapping.Discard();
  TQZCustomWritableDataTree::InternalClose();
}

QZ_PUBLISHED_PROPERTIES(
    TQZWritableDataTree,
    Prop<&TQZWritableDataTree::GetSyncTreeNodes, &TQZWritableDataTree::StoreSyncTreeNodes>(
        "SyncTreeNodes")
        .Default(true)
        .Caption(kSyncTreeNodesCaption),
    Prop<&TQZWritableDataTree::GetSkipRootNodeInPublishInfo,
         &TQZWritableDataTree::StoreSkipRootNodeInPublishInfo>("SkipRootNodeInPublishInfo")
        .Default(false)
        .Caption(kSkipRootNodeInPublishInfoCaption))

void RegisterWritableDataTrees() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterDataTrees();
    RegisterPublishedClass<TQZWritableDataTree>();
  });
}

}  // namespace qz
