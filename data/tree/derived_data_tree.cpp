/*
 * Derives a data tree from an input tree and reads its values. Generation copies the input's nodes
 * into a proxy tree as originals, lets a delegate add or convert nodes through builders, then
 * prunes and normalises names. A mapping links the tree's own definitions to those proxy nodes.
 * Opening turns the links into arrays indexed by definition token, and DoGetReader uses them to
 * send a node either to a reader of the input or to the data events. The mapping must be discarded
 * whenever proxy nodes are replaced, and a reader is good only for the data generation it was made
 * in.
 */
#include "data/tree/derived_data_tree.h"

#include <mutex>
#include <utility>

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/values/null_float.h"
#include "data/tree/cached_data_tree.h"

namespace qz {

namespace {

// Tells nodes whose values come straight from the input from the computed ones, children and
// newborns. Prune and PrepareOpen both decide by it.
bool PassesThrough(TQZProxyDeriveType type) noexcept {
  return type == pdtOriginal || type == pdtParent;
}

// One optional original per input node of inputs, in input order, recursively.
void CopyLevel(TQZDeriveProxyDataTreeNodeInfos* level, IQZDataTreeNodeInfos* inputs) {
  // Either side may be missing, for example with an input root that has no sub nodes; the level
  // then stays as it is.
  if (!level || !inputs) return;
  for (int32_t i = 0, n = inputs->get_Count(); i < n; ++i) {
    Ref<IQZDataTreeNodeInfo> source = inputs->NodeInfoAt(i);
    // The proxy's own token stays -1: a node read from the input is addressed through its source,
    // and DoGetReader takes a proxy token only from computed nodes.
    TQZDeriveProxyDataTreeNodeInfo* node =
        level->AddDeriveNode(-1, pdtOriginal, source.get(), "", "", source->get_IsArray(),
                             source->get_IsContainer(), source->get_DataType(),
                             source->get_DataKind(), source->get_DefaultUsageType(), prtOptional);
    Ref<IQZDataTreeNodeInfos> subs = source->get_SubNodes();
    if (subs && subs->get_Count() > 0) CopyLevel(node->DeriveSubNodeInfos(), subs.get());
  }
}

// Removes, bottom-up, every original or parent that has no sub nodes (after its own sub nodes
// were pruned).
void Prune(TQZDeriveProxyDataTreeNodeInfos* level) {
  if (!level) return;
  // Runs backwards so that Delete(i) shifts only nodes that were already visited.
  for (int32_t i = level->GetCount() - 1; i >= 0; --i) {
    TQZDeriveProxyDataTreeNodeInfo* node = level->DeriveAt(i);
    // The sub nodes go first, so a container emptied by this call is itself removed by the next
    // line. Order{Qty:o,Note:o} disappears entirely, while Order{Qty:p,Qty#:c,Note:o} shrinks to
    // Order{Qty#:c} and stays, because the child needs its container.
    if (node->HasSubNodes()) Prune(node->DeriveSubNodeInfos());
    if (!node->HasSubNodes() && PassesThrough(node->DeriveType())) level->Delete(i);
  }
}

// Visits a node before its sub nodes, starting with the node passed in, so the root is included.
template <class Visit>
void ForEachProxyNode(TQZDeriveProxyDataTreeNodeInfo* node, const Visit& visit) {
  if (!node) return;
  visit(node);
  TQZDeriveProxyDataTreeNodeInfos* subs = node->DeriveSubNodeInfos();
  // The count is taken once per level, so the visitor must not add or remove nodes.
  for (int32_t i = 0, n = subs ? subs->GetCount() : 0; i < n; ++i)
    ForEachProxyNode(subs->DeriveAt(i), visit);
}

// A nil node is allowed and gives an empty name in the message. Since this does not return,
// callers need no branch for what follows.
[[noreturn]] void RaiseInvalidNode(const TQZDerivedDataTree* tree, IQZDataTreeNodeInfo* node) {
  tree->RaiseErrorFmt(SInvalidNodeDescription, {node ? node->get_Name() : std::string()});
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZDerivedDataTree

TQZDerivedDataTree::TQZDerivedDataTree(TQZIntfComponent* owner)
    : TQZDerivedDataTree(nullptr, owner) {}

// The connection points and the proxy tree are held as plain pointers and freed in DoDispose,
// which is also why the getters below test them for null.
TQZDerivedDataTree::TQZDerivedDataTree(IUnknown* controller, TQZIntfComponent* owner)
    : TQZForward(controller, owner) {
  TQZDataTreeAcceptorHandlers handlers;
  handlers.OnChange = MakeNotifyMethod<&TQZDerivedDataTree::InputChanged>(this);
  fAcceptor = std::make_unique<TQZDataTreeAcceptor>(handlers, true);
  fProxyTree = New<TQZDeriveProxyDataTreeNodeInfoTree>(this);
  fDataEvents = New<TQZDerivedDataTreeDataEventsConnectionPoint>();
  fBorn = New<TQZDeriveProxyDataTreeNodesBornConnectionPoint>();
  IUnknown* self = GetUnknownEntry();
  fBeforeBuild = New<TQZNotifyDelegateConnectionPoint>(self);
  fAfterBuild = New<TQZNotifyDelegateConnectionPoint>(self);
}

void TQZDerivedDataTree::DoDispose() {
  // The input's events no longer reach the tree; the proxy tree is a component the tree owns:
  // released before the component base frees what it owns.
  fAcceptor.reset();
  fMapping.Discard();
  ClearSourceArrays();
  // The member is set to null before Free runs, so code reached during the release finds no proxy
  // tree instead of one being taken down.
  if (TQZDeriveProxyDataTreeNodeInfoTree* proxies = std::exchange(fProxyTree, nullptr))
    proxies->Free();
  TQZImplements::DoDispose();
  // The points are freed after the base disposal, so they still exist while the base takes the
  // tree down.
  auto release = [](auto*& p) {
    if (p) std::exchange(p, nullptr)->Free();
  };
  release(fDataEvents);
  release(fBorn);
  release(fBeforeBuild);
  release(fAfterBuild);
}

TQZDataTreeNodeDefTree* TQZDerivedDataTree::CreateNodeDefTree() {
  return New<TQZProxyMappedNodeDefTree>(this);
}

TQZDataTreeNodeDef* TQZDerivedDataTree::RootDef() {
  TQZDataTreeNodeDefTree* tree = NodeDefTree();
  return tree ? tree->RootDef() : nullptr;
}

// The mark is dropped first: InputChanged stays silent while it stands on a closed tree, and a
// change set off by the new input must get through. The result is false once the tree is disposed,
// as the acceptor is gone.
bool TQZDerivedDataTree::SetInputDataTree(IQZDataTree* tree) {
  ClearInvalidAnnounced();
  return fAcceptor && fAcceptor->SetDataTree(tree);
}

Ref<IQZDataTree> TQZDerivedDataTree::get_InputDataTree() {
  return TQZDataTreeAcceptor::GetDataTree(fAcceptor.get());
}

Ref<IQZProxyDataTreeNodeInfo> TQZDerivedDataTree::get_ProxyRootNodeInfo() {
  TQZDeriveProxyDataTreeNodeInfo* root = ProxyRoot();
  return root ? Ref(root->ProxyIntf()) : nullptr;
}

Ref<IQZDeriveProxyDataTreeNodeInfo> TQZDerivedDataTree::GetDeriveProxyRootNodeInfo() {
  TQZDeriveProxyDataTreeNodeInfo* root = ProxyRoot();
  return root ? Ref(root->DeriveIntf()) : nullptr;
}

// Like the other getters of connection points here, this answers nil after disposal, so late
// callers have to check.
Ref<IQZDerivedDataTreeDataEventsConnectionPoint> TQZDerivedDataTree::get_DataEvents() {
  return fDataEvents ? Ref<IQZDerivedDataTreeDataEventsConnectionPoint>(
                           static_cast<IQZDerivedDataTreeDataEventsConnectionPoint*>(fDataEvents))
                     : nullptr;
}

Ref<IQZDeriveProxyDataTreeNodesBornConnectionPoint>
TQZDerivedDataTree::get_OnDeriveProxyNodesBorn() {
  return fBorn ? Ref<IQZDeriveProxyDataTreeNodesBornConnectionPoint>(
                     static_cast<IQZDeriveProxyDataTreeNodesBornConnectionPoint*>(fBorn))
               : nullptr;
}

Ref<IQZNotifyDelegateConnectionPoint> TQZDerivedDataTree::get_OnBeforeBuildNodeInfos() {
  return fBeforeBuild ? Ref<IQZNotifyDelegateConnectionPoint>(
                            static_cast<IQZNotifyDelegateConnectionPoint*>(fBeforeBuild))
                      : nullptr;
}

Ref<IQZNotifyDelegateConnectionPoint> TQZDerivedDataTree::get_OnAfterBuildNodeInfos() {
  return fAfterBuild ? Ref<IQZNotifyDelegateConnectionPoint>(
                           static_cast<IQZNotifyDelegateConnectionPoint*>(fAfterBuild))
                     : nullptr;
}

// The option decides whether Prune runs, so nodes generated under the old value no longer fit.
// They are only cleared here; a later generation makes the new ones.
void TQZDerivedDataTree::SetGenerateThroughNodes(bool value) {
  if (value == fGenerateThroughNodes) return;
  fGenerateThroughNodes = value;
  ClearProxyNodeInfos();
}

// Drops the proxy nodes and announces it at most once while the tree stays closed. A second call
// clears again but sends no further change, which keeps repeated invalidations from flooding the
// listeners.
void TQZDerivedDataTree::InvalidateProxyNodeInfos(bool notify) {
  if (IsDisposed()) return;
  const bool announced = InvalidAlreadyAnnounced();
  ClearProxyNodeInfos();
  if (notify && !announced) {
    // Marked first: what the announcement sets off may make the tree again.
    fInvalidAnnounced.store(true, std::memory_order_release);
    // NotifyChanged and not Changed, because Changed would clear the mark that was just set.
    NotifyChanged();
  }
  // Looked at again because listeners may have disposed or opened the tree during the
  // announcement.
  if (!IsDisposed() && IsClosedDataTreeState(State())) UpdateConfigState(notify);
}

// The mark counts only while the tree is closed. On an open tree a change is passed on even if the
// mark is still set.
bool TQZDerivedDataTree::InvalidAlreadyAnnounced() const noexcept {
  return InvalidAnnounced() && IsClosedDataTreeState(State());
}

// Handles changes of the input. A change that follows an announced invalidation tells the
// listeners nothing new and is dropped.
void TQZDerivedDataTree::InputChanged() {
  if (!InvalidAlreadyAnnounced()) NotifyChanged();
}

// Empties the levels below the proxy root but keeps the root itself, so later generations reuse
// it.
void TQZDerivedDataTree::ClearProxyNodeInfos() {
  TQZDeriveProxyDataTreeNodeInfo* root = ProxyRoot();
  if (!root) return;
  fProxyTree->BeginUpdate();
  try {
    if (TQZDeriveProxyDataTreeNodeInfos* subs = root->DeriveSubNodeInfos()) subs->Clear();
  } catch (...) {
    // The mapping may refer to nodes already freed, so it is discarded before EndUpdate, on this
    // path as on the normal one, and nothing run from EndUpdate can find them.
    fMapping.Discard();
    fProxyTree->EndUpdate();
    throw;
  }
  fMapping.Discard();
  fProxyTree->EndUpdate();
}

void TQZDerivedDataTree::SetSyncTreeNodes(bool value) {
  if (value == fSyncTreeNodes) return;
  BeginUpdate();
  try {
    fSyncTreeNodes = value;
    // Only switching on brings the definitions into line at once; switching off leaves them as
    // they are.
    if (value) SynchronizeSource(true, true);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TQZDerivedDataTree::SetSkipRootNodeInPublishInfo(bool value) {
  if (value == fSkipRootNodeInPublishInfo) return;
  fSkipRootNodeInPublishInfo = value;
  Changed();
}

// Rebuilds the proxy tree as a plain copy of the input: the root takes over the input root's
// description and the levels below are copied as originals. The caller must have checked that
// there is a proxy root.
void TQZDerivedDataTree::CopyInput(IQZDataTreeNodeInfo* inputRoot) {
  TQZDeriveProxyDataTreeNodeInfo* root = ProxyRoot();
  if (TQZDeriveProxyDataTreeNodeInfos* subs = root->DeriveSubNodeInfos()) subs->Clear();
  if (!inputRoot) {
    // No input node to stand for: the root lets go of the one of an earlier input.
    root->StoreDerivation(nullptr, "", "");
    return;
  }
  const std::string name = inputRoot->get_Name();
  // The source is stored without touching the name; the next call then sets name and base name to
  // the same text, so the root carries no "#".
  root->StoreDerivation(inputRoot, "", "");
  root->InitializeNamed(pdtOriginal, name, name, inputRoot->get_DisplayName(),
                        inputRoot->get_IsArray(), inputRoot->get_IsContainer(),
                        inputRoot->get_DataType(), inputRoot->get_DataKind(),
                        inputRoot->get_DefaultUsageType(), -1, prtDefault);
  Ref<IQZDataTreeNodeInfos> subs = inputRoot->get_SubNodes();
  CopyLevel(root->DeriveSubNodeInfos(), subs.get());
}

void TQZDerivedDataTree::DoGenerateProxyNodeInfos(
    IQZDeriveProxyDataTreeRootNodeInfoBuilder* builder, TQZGenerateProxyMode mode, bool& changed) {
  // Firing without a delegate raises an error, hence the test. With no delegate the copy stays as
  // it is and changed stays false, and with pruning on the level ends up empty, since originals
  // alone leave nothing to keep.
  if (fBorn && fBorn->HasSink()) fBorn->Fire(builder, mode, changed);
}

// Runs in a fixed order: forget the mapping, copy the input, let the builders change the copy,
// prune, then normalise names. The update bracket is closed on the error path too, before the
// error goes on.
void TQZDerivedDataTree::GenerateProxyNodeInfos(TQZGenerateProxyMode mode, bool& changed) {
  ClearInvalidAnnounced();
  changed = false;
  TQZDeriveProxyDataTreeNodeInfo* root = ProxyRoot();
  if (!root) return;
  fProxyTree->BeginUpdate();
  try {
    // Comes before CopyInput, which frees the nodes the mapping may still refer to.
    fMapping.Discard();
    IQZDataTree* input = InputTree();
    Ref<IQZDataTreeNodeDef> inputRootDef = input ? input->get_RootNodeDef() : nullptr;
    // A borrowed pointer; inputRootDef holds the reference for as long as it is used.
    IQZDataTreeNodeInfo* inputRoot = inputRootDef.get();
    CopyInput(inputRoot);
    {
      // The inner block limits the builder's life: this reference is gone before nodes are deleted
      // or renamed below.
      Ref<TQZDeriveProxyDataTreeRootNodeInfoBuilder> builder =
          Make<TQZDeriveProxyDataTreeRootNodeInfoBuilder>(root, inputRoot);
      // Listeners to this point already see the copied originals, but none of the delegate's
      // changes.
      NotifyPoint(fBeforeBuild);
      DoGenerateProxyNodeInfos(builder.get(), mode, changed);
      NotifyPoint(fAfterBuild);
    }
    // Pruned before the names are normalised, so that removed nodes no longer occupy a name. A
    // child "Amount#" can then become "Amount", where a remaining parent "Amount" would force it
    // to "Amount_1".
    if (!fGenerateThroughNodes) Prune(root->DeriveSubNodeInfos());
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

void TQZDerivedDataTree::SyncNodeDefs(TQZReviveOptions options, bool resetUsageType,
                                      bool& changed) {
  // Synchronising makes the tree current again, so the next invalidation is news and has to be
  // announced.
  ClearInvalidAnnounced();
  fMapping.SyncNodeDefs(this, RootDef(), ProxyRoot(), options, resetUsageType, fSyncTreeNodes,
                        changed);
}

void TQZDerivedDataTree::SynchronizeSource(bool resetUsageType, bool fullSync) {
  ClearInvalidAnnounced();
  fMapping.SynchronizeSource(this, RootDef(), ProxyRoot(), resetUsageType, fullSync);
}

void TQZDerivedDataTree::Verify(IUnknown* context, IUnknown* owner, bool deep) {
  VerifyDataTree(this, context, owner, deep);
}

void TQZDerivedDataTree::VerifyInternal(IUnknown* context, IUnknown* owner, bool deep) {
  (void)context, (void)owner, (void)deep;
  // Looks just at the links between proxy nodes and definitions, which is why the context, owner
  // and depth go unused.
  TQZProxyNodeDefMapping::CheckMappings(this, ProxyRoot(), RootDef(), true);
}

Ref<IQZDataTreeNodeDef> TQZDerivedDataTree::FindNodeDef(IQZProxyDataTreeNodeInfo* proxyNode) {
  // A disposed tree has no proxy tree to hand to the mapping.
  if (IsDisposed()) return nullptr;
  return fMapping.FindNodeDef(fProxyTree, RootDef(), proxyNode);
}

TQZConfigurableObjectState TQZDerivedDataTree::GetConfigurableStateInternal() {
  return TQZProxyNodeDefMapping::ConfigurableState(ProxyRoot(), RootDef(), fSyncTreeNodes);
}

// The entry for ordinary changes: it clears the mark so that the next invalidation is announced.
// Invalidation itself and InputChanged go to NotifyChanged directly, which leaves the mark alone.
void TQZDerivedDataTree::Changed() {
  ClearInvalidAnnounced();
  NotifyChanged();
}

void TQZDerivedDataTree::NotifyChanged() {
  // The base notifies first and the mapping is discarded afterwards, so whatever a listener made
  // it look up in between is dropped as well.
  TQZDataTree::Changed();
  // A change of the definitions may move the one linked to a proxy node among its siblings.
  fMapping.Discard();
}

TQZDerivedDataTreeDataEventsConnectionPoint& TQZDerivedDataTree::GetNodeDataEvents() {
  if (!fDataEvents) RaiseErrorFmt(SDataTreeNotOpened, {});  // a disposed tree
  return *fDataEvents;
}

const TQZLocaleSettings* TQZDerivedDataTree::GetNodeDataLocaleSettings() {
  return &GetLocaleSettings();
}

// ----- The source arrays -----

int32_t TQZDerivedDataTree::SourceToken(int32_t nodeToken) const noexcept {
  // The answer -1 covers several cases: a token out of range, a definition without a proxy node, a
  // computed node, and a passed node without a source.
  if (nodeToken < 0 || static_cast<size_t>(nodeToken) >= fSourceTokens.size()) return -1;
  return fSourceTokens[static_cast<size_t>(nodeToken)];
}

// The pointer is borrowed from the array and holds only until ClearSourceArrays, which runs on
// opening, closing and disposal.
IQZDeriveProxyDataTreeNodeInfo* TQZDerivedDataTree::SourceProxy(int32_t nodeToken) const noexcept {
  if (nodeToken < 0 || static_cast<size_t>(nodeToken) >= fSourceProxies.size()) return nullptr;
  return fSourceProxies[static_cast<size_t>(nodeToken)].get();
}

IQZDeriveProxyDataTreeNodeInfo* TQZDerivedDataTree::ComputedProxy(
    int32_t nodeToken) const noexcept {
  if (nodeToken < 0 || static_cast<size_t>(nodeToken) >= fComputedProxies.size()) return nullptr;
  return fComputedProxies[static_cast<size_t>(nodeToken)].get();
}

void TQZDerivedDataTree::ClearSourceArrays() noexcept {
  fSourceArraysBuilt = false;
  fSourceTokens.clear();
  fSourceProxies.clear();
  fComputedProxies.clear();
}

// Fills the arrays that translate a definition token into its proxy node. It walks the proxy nodes
// and asks the mapping for the definition of each, so a definition that no proxy node leads to
// keeps the initial -1 and null.
void TQZDerivedDataTree::PrepareOpen() {
  ClearInvalidAnnounced();
  TQZDataTree::PrepareOpen();
  ClearSourceArrays();
  TQZDataTreeNodeDefTree* defs = GetNodeDefTree();
  const auto count = static_cast<size_t>(defs ? defs->NodeCount() : 0);
  fSourceTokens.assign(count, -1);
  fSourceProxies.assign(count, nullptr);
  fComputedProxies.assign(count, nullptr);
  ForEachProxyNode(ProxyRoot(), [&](TQZDeriveProxyDataTreeNodeInfo* node) {
    Ref<IQZDataTreeNodeDef> target = FindNodeDef(node->ProxyIntf());
    // A proxy node without a linked definition is not part of the opened tree and takes no slot.
    if (!target) return;
    const int32_t d = target->get_NodeToken();
    // Tokens index the arrays directly, so one outside 0..count-1 must not get through.
    if (d < 0 || static_cast<size_t>(d) >= count) return;
    const auto slot = static_cast<size_t>(d);
    Ref<IQZDeriveProxyDataTreeNodeInfo> proxy(node->DeriveIntf());
    if (PassesThrough(node->DeriveType())) {
      IQZDataTreeNodeInfo* source = node->Source();
      // If an original with input token 4 is linked to definition token 2, slot 2 holds 4. A node
      // without a source gets -1 while its proxy is still stored, and DoGetReader then raises the
      // invalid node error for it.
      fSourceTokens[slot] = source ? source->get_NodeToken() : -1;
      fSourceProxies[slot] = std::move(proxy);
    } else {
      fComputedProxies[slot] = std::move(proxy);
    }
  });
  // Set last: if the walk throws, the flag is still false from ClearSourceArrays and half-filled
  // arrays are not used.
  fSourceArraysBuilt = true;
}

void TQZDerivedDataTree::InternalClose() {
  ClearInvalidAnnounced();
  ClearSourceArrays();
  fMapping.Discard();
  TQZDataTree::InternalClose();
}

// Describes the requested nodes for the reader, gathers the input nodes among them and opens one
// reader on the input for those. The position in the list is the id that the reader's methods
// take.
Ref<IQZDataTreeReader> TQZDerivedDataTree::DoGetReader(const TQZDataTreeNodeList& nodes,
                                                       IQZDataTreeNodeInfo* rootNode) {
  std::vector<TQZDerivedDataTreeReader::TNode> readerNodes;
  readerNodes.reserve(nodes.size());
  TQZDataTreeNodeList sources;
  for (const Ref<IQZDataTreeNodeInfo>& x : nodes) {
    TQZDerivedDataTreeReader::TNode n;
    const int32_t d = x->get_NodeToken();
    n.NodeToken = d;
    // A container has no value of its own, so it is reported as dtNone whatever type its node
    // states.
    n.Metadata.DataType = x->get_IsContainer() ? dtNone : x->get_DataType();
    n.Metadata.IsArray = x->get_IsArray();
    n.Metadata.IsContainer = x->get_IsContainer();
    Ref<IQZDataTreeNodeInfo> parent = x->get_ParentNode();
    n.Metadata.ParentContainerToken = parent ? parent->get_NodeToken() : -1;
    // Without the arrays (a tree being configured) the reader is made but reads nothing: it
    // carries no live data generation.
    if (fSourceArraysBuilt) {
      if (IQZDeriveProxyDataTreeNodeInfo* proxy = SourceProxy(d)) {
        Ref<IQZDataTreeNodeInfo> source = proxy->get_Source();
        if (!source) RaiseInvalidNode(this, x.get());
        // The id within the input's reader is the position in sources, which skips computed nodes.
        // For Amount (original), Total (newborn) and Flag (original), the source ids are 0, none
        // and 1.
        n.SourceId = static_cast<int32_t>(sources.size());
        sources.push_back(std::move(source));
      } else if (IQZDeriveProxyDataTreeNodeInfo* computed = ComputedProxy(d)) {
        // A computed node is known to the data events by its proxy token, not by the token of its
        // definition.
        n.ProxyToken = computed->get_Token();
        n.DataType = computed->get_IsContainer() ? dtNone : computed->get_DataType();
      } else {
        RaiseInvalidNode(this, x.get());  // mapped onto no proxy node (Verify refuses it)
      }
    }
    readerNodes.push_back(n);
  }
  Ref<IQZDataTreeReader> sourceReader;
  // When no input node is asked for, no input is needed and the source reader stays null; the
  // reader uses it only for nodes with a source id.
  if (!sources.empty()) {
    IQZDataTree* input = InputTree();
    if (!input) RaiseErrorFmt(SDataTreeNotOpened, {});  // nothing to read the sources from
    Ref<IQZDataTreeNodeInfo> sourceRoot;
    // A root node that is computed has no counterpart in the input, so the input's reader then
    // gets a nil root.
    if (rootNode) {
      if (IQZDeriveProxyDataTreeNodeInfo* proxy = SourceProxy(rootNode->get_NodeToken()))
        sourceRoot = proxy->get_Source();
    }
    sourceReader = input->GetReaderEx(sources, sourceRoot.get());
  }
  return Make<TQZDerivedDataTreeReader>(this, std::move(sourceReader), std::move(readerNodes))
      .As<IQZDataTreeReader>();
}

QZ_PUBLISHED_PROPERTIES(
    TQZDerivedDataTree,
    Prop<&TQZDerivedDataTree::GetSyncTreeNodes, &TQZDerivedDataTree::StoreSyncTreeNodes>(
        "SyncTreeNodes")
        .Default(true)
        .Caption(kSyncTreeNodesCaption),
    Prop<&TQZDerivedDataTree::GetSkipRootNodeInPublishInfo,
         &TQZDerivedDataTree::StoreSkipRootNodeInPublishInfo>("SkipRootNodeInPublishInfo")
        .Default(false)
        .Caption(kSkipRootNodeInPublishInfoCaption))

void RegisterDerivedDataTrees() {
  static std::once_flag once;
  // Repeated or concurrent calls register once. The base trees are registered before the class
  // that builds on them.
  std::call_once(once, [] {
    RegisterDataTrees();
    RegisterPublishedClass<TQZDerivedDataTree>();
  });
}

// ---------------------------------------------------------------------------------------
// TQZDerivedDataTreeReader

namespace {

// A computed node's typed read: the data events for its own type, else its converter; the null
// value of the type when there is no value.
template <class T, class Direct, class Convert>
bool ComputedRead(bool native, T& value, const T& null, const Direct& direct,
                  const Convert& convert) {
  const bool ok = native ? direct() : convert();
  // A failed read overwrites whatever the source of the value left behind, so the caller gets the
  // null value and not a stale one.
  if (!ok) value = null;
  return ok;
}

}  // namespace

// Holds a counted reference to the tree beside the plain pointer, so the tree outlives the reader.
// The converter slots take their number from fNodes, since the parameter has been moved from by
// then; fNodes must therefore be declared before them.
TQZDerivedDataTreeReader::TQZDerivedDataTreeReader(TQZDerivedDataTree* tree,
                                                   Ref<IQZDataTreeReader> sourceReader,
                                                   std::vector<TNode> nodes)
    : fTree(tree),
      fTreeRef(tree->DataTreeIntf()),
      // Made while the tree is not open (configuring), the reader reads nothing.
      fGeneration(tree->SourceArraysBuilt() ? tree->DataGeneration() : nullptr),
      fSourceReader(std::move(sourceReader)),
      fNodes(std::move(nodes)),
      fConverters(std::make_unique<TQZNodeDataConverterSlot[]>(fNodes.size())) {}

TQZDerivedProxyNodeDataConverter* TQZDerivedDataTreeReader::ConverterOf(int32_t id) const noexcept {
  if (id < 0 || static_cast<size_t>(id) >= fNodes.size()) return nullptr;
  // Only looks: a converter that has not been needed yet gives null and is not created here.
  return fConverters[static_cast<size_t>(id)].Peek();
}

// The gate in front of the value and row methods. A bad id is reported before the state of the
// tree, and the node returned is a reference into the reader's own list.
const TQZDerivedDataTreeReader::TNode& TQZDerivedDataTreeReader::Checked(int32_t id) const {
  if (id < 0 || static_cast<size_t>(id) >= fNodes.size())
    CreateSenderErrorFmt(this, SInvalidNodeIdentifier, {id})->Raise();
  // The null test comes first because a reader made while configuring has no generation. The last
  // comparison catches a tree that was closed and opened again: it is open, but this reader
  // belongs to the earlier data.
  if (!fGeneration || !fGeneration->Alive() || IsClosedDataTreeState(fTree->State()) ||
      fGeneration != fTree->DataGeneration())
    fTree->RaiseErrorFmt(SDataTreeNotOpened, {});
  return fNodes[static_cast<size_t>(id)];
}

TQZDerivedDataTreeDataEventsConnectionPoint& TQZDerivedDataTreeReader::Events() const {
  return fTree->GetNodeDataEvents();
}

// Does not check the id; callers pass one that Checked has accepted. The slot is asked with the
// type and proxy token of the node.
TQZDerivedProxyNodeDataConverter& TQZDerivedDataTreeReader::Converter(int32_t id,
                                                                      const TNode& node) {
  return fConverters[static_cast<size_t>(id)].Get(node.DataType, fTree, node.ProxyToken);
}

int32_t TQZDerivedDataTreeReader::SourceIdOf(int32_t id, const TQZMessage<1>& message) const {
  const TNode& n = Checked(id);
  // Row counts, ranges and foreign keys come from the input's reader only, so a computed node is
  // refused with the caller's message.
  if (n.SourceId < 0) CreateSenderErrorFmt(this, message, {id})->Raise();
  return n.SourceId;
}

// The typed reads share one pattern: nodes with a source go to the input's reader under their
// source id, computed nodes to the events when the asked type is their own, and otherwise to the
// converter. A computed dtInteger node read as Boolean is thus converted, while GetValueAsInteger
// asks the events directly.
bool TQZDerivedDataTreeReader::GetValueAsBoolean(int32_t id, int64_t row, bool& value) {
  const TNode& n = Checked(id);
  if (n.SourceId >= 0) return fSourceReader->GetValueAsBoolean(n.SourceId, row, value);
  return ComputedRead(
      n.DataType == dtBoolean, value, false,
      [&] { return Events().GetValueAsBoolean(n.ProxyToken, row, value); },
      [&] { return Converter(id, n).GetValueAsBoolean(row, value); });
}

bool TQZDerivedDataTreeReader::GetValueAsDateTime(int32_t id, int64_t row, double& value) {
  const TNode& n = Checked(id);
  if (n.SourceId >= 0) return fSourceReader->GetValueAsDateTime(n.SourceId, row, value);
  return ComputedRead(
      n.DataType == dtDateTime, value, kNullFloat,
      [&] { return Events().GetValueAsDateTime(n.ProxyToken, row, value); },
      [&] { return Converter(id, n).GetValueAsDateTime(row, value); });
}

bool TQZDerivedDataTreeReader::GetValueAsFloat(int32_t id, int64_t row, double& value) {
  const TNode& n = Checked(id);
  if (n.SourceId >= 0) return fSourceReader->GetValueAsFloat(n.SourceId, row, value);
  return ComputedRead(
      n.DataType == dtFloat, value, kNullFloat,
      [&] { return Events().GetValueAsFloat(n.ProxyToken, row, value); },
      [&] { return Converter(id, n).GetValueAsFloat(row, value); });
}

bool TQZDerivedDataTreeReader::GetValueAsInteger(int32_t id, int64_t row, int64_t& value) {
  const TNode& n = Checked(id);
  if (n.SourceId >= 0) return fSourceReader->GetValueAsInteger(n.SourceId, row, value);
  // The null value is a plain 0, so only the returned flag tells a missing value from a real zero.
  return ComputedRead(
      n.DataType == dtInteger, value, int64_t{0},
      [&] { return Events().GetValueAsInteger(n.ProxyToken, row, value); },
      [&] { return Converter(id, n).GetValueAsInteger(row, value); });
}

bool TQZDerivedDataTreeReader::GetValueAsString(int32_t id, int64_t row, std::string& value) {
  const TNode& n = Checked(id);
  if (n.SourceId >= 0) return fSourceReader->GetValueAsString(n.SourceId, row, value);
  return ComputedRead(
      n.DataType == dtString, value, std::string(),
      [&] { return Events().GetValueAsString(n.ProxyToken, row, value); },
      [&] { return Converter(id, n).GetValueAsString(row, value); });
}

Variant TQZDerivedDataTreeReader::AsVariant(int32_t id, int64_t row) {
  const TNode& n = Checked(id);
  if (n.SourceId >= 0) return fSourceReader->AsVariant(n.SourceId, row);
  // Only a variant node may be asked for a variant directly; other types are read in their own
  // type and wrapped by the converter.
  if (n.DataType == dtVariant) return Events().AsVariant(n.ProxyToken, row);
  return Converter(id, n).GetValueAsVariant(row);
}

bool TQZDerivedDataTreeReader::IsNull(int32_t id, int64_t row) {
  const TNode& n = Checked(id);
  if (n.SourceId >= 0) return fSourceReader->IsNull(n.SourceId, row);
  // Whether there is a value does not depend on the type asked for, so no converter is involved.
  return Events().IsNull(n.ProxyToken, row);
}

bool TQZDerivedDataTreeReader::AsBoolean(int32_t id, int64_t row) {
  bool value = false;
  return GetValueAsBoolean(id, row, value) && value;
}

double TQZDerivedDataTreeReader::AsDateTime(int32_t id, int64_t row) {
  double value = kNullFloat;
  // The fallback is repeated here because the path through the input's reader does not pass
  // ComputedRead, and its value after a failed read is not relied on.
  return GetValueAsDateTime(id, row, value) ? value : kNullFloat;
}

double TQZDerivedDataTreeReader::AsFloat(int32_t id, int64_t row) {
  double value = kNullFloat;
  return GetValueAsFloat(id, row, value) ? value : kNullFloat;
}

int64_t TQZDerivedDataTreeReader::AsInteger(int32_t id, int64_t row) {
  int64_t value = 0;
  return GetValueAsInteger(id, row, value) ? value : 0;
}

std::string TQZDerivedDataTreeReader::AsString(int32_t id, int64_t row) {
  std::string value;
  if (!GetValueAsString(id, row, value)) value.clear();
  return value;
}

int64_t TQZDerivedDataTreeReader::GetForeignKey(int32_t id, int64_t row) {
  // Translates this reader's id into the input reader's id and checks the state on the way, so it
  // must come before fSourceReader is touched.
  const int32_t source = SourceIdOf(id, SForeignKeyOfNonArray);
  return fSourceReader->GetForeignKey(source, row);
}

int64_t TQZDerivedDataTreeReader::GetRowCount(int32_t id) {
  const int32_t source = SourceIdOf(id, SRowCountOfNonArray);
  return fSourceReader->GetRowCount(source);
}

void TQZDerivedDataTreeReader::GetRowRange(int32_t id, int64_t parentRow, int64_t& first,
                                           int64_t& count) {
  const int32_t source = SourceIdOf(id, SRowRangeOfNonArray);
  // Row numbers pass through unchanged: nodes with a source keep the input's rows.
  fSourceReader->GetRowRange(source, parentRow, first, count);
}

bool TQZDerivedDataTreeReader::GetContainerExists(int32_t id, int64_t row) {
  const TNode& n = Checked(id);
  if (n.SourceId >= 0) return fSourceReader->GetContainerExists(n.SourceId, row);
  // Unlike the row methods, this accepts computed nodes, because a computed container can be
  // present or missing per row.
  return Events().GetContainerExists(n.ProxyToken, row);
}

// Works without Checked, so the metadata can also be read from a reader made while the tree is
// being configured. Entry i describes the node with id i.
void TQZDerivedDataTreeReader::GetNodesMetadata(
    std::vector<TQZDataTreeReaderNodeMetadata>& metadata) {
  metadata.clear();
  metadata.reserve(fNodes.size());
  for (const TNode& n : fNodes) metadata.push_back(n.Metadata);
}

}  // namespace qz
