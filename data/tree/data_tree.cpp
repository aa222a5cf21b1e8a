/*
 * Moves a data tree between closed, opening, editable and active states and tells subscribers of
 * each move. An open arrives as bracket calls, which the base class turns into virtual steps that
 * storages and the writable tree fill in. Three pieces of state tie the layers together: an atomic
 * state word that decides which calls are accepted, a nesting word whose pending mark defers
 * change events, and a generation object that is ended before data is released. The definition
 * tree reports its edits through the same nesting word. While a tree is open for writing, a table
 * indexed by node token checks that records are appended and posted in proper nesting.
 */
#include "data/tree/data_tree.h"

#include <mutex>
#include <utility>

#include "config/persist_helpers.h"
#include "core/errors/except_utils.h"
#include "data/table/data_states.h"

namespace qz {

namespace {

// The initialisers are positional: the members read below as Inactive and through ForConfigurable
// and ConfigurableOf depend on this order.
constexpr TQZConfiguredStates<TQZDataTreeState> kTreeStates{dtsInactive, dtsConfigured,
                                                            dtsPartlyConfigured, dtsActive};

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZCustomDataTree

TQZCustomDataTree::TQZCustomDataTree(TQZIntfComponent* owner) : TQZImplements(owner) {
  CreatePoints();
}

TQZCustomDataTree::TQZCustomDataTree(IUnknown* controller, TQZIntfComponent* owner)
    : TQZImplements(controller, owner) {
  CreatePoints();
}

TQZCustomDataTree::~TQZCustomDataTree() = default;

// Each constructor has to call this. From then until disposal the event getters have a point to
// hand out; afterwards Point answers nil and NotifyPoint does nothing.
void TQZCustomDataTree::CreatePoints() {
  IUnknown* self = GetUnknownEntry();
  fAfterOpen = New<TQZNotifyDelegateConnectionPoint>(self);
  fBeforeClose = New<TQZNotifyDelegateConnectionPoint>(self);
  fOnStateChange = New<TQZNotifyDelegateConnectionPoint>(self);
  fOnDataChange = New<TQZNotifyDelegateConnectionPoint>(self);
  fOnChange = New<TQZNotifyDelegateConnectionPoint>(self);
}

void TQZCustomDataTree::DoDispose() {
  // An open tree closes without notification first: its subscribers hear the close
  // (OnStateChange, BeforeClose) and the storage lets go of its data.
  try {
    // Close does nothing here when a derived DoDispose has already closed the tree, because that
    // left the state at dtsClosing, which Active does not count as open.
    Close(false);
  } catch (...) {
    // Disposal goes on: the events and brackets are released below regardless.
  }
  for (TQZNotifyDelegateConnectionPoint** p :
       {&fAfterOpen, &fBeforeClose, &fOnStateChange, &fOnDataChange, &fOnChange}) {
    // The field is emptied before the point is freed, so a getter or NotifyPoint reached during
    // Free finds nil instead of a dying object.
    if (*p) std::exchange(*p, nullptr)->Free();
  }
  // Close has normally ended the generation already. This covers a tree disposed in a state that
  // Close ignores, such as dtsOpening.
  EndDataGeneration();
  if (auto* b = fBrackets.exchange(nullptr)) b->Free();
  fLocaleSettings = nullptr;
  if (auto* lc = fLocaleCacher.exchange(nullptr)) lc->Release();
  TQZImplements::DoDispose();
}

HRESULT TQZCustomDataTree::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  // The base answers first. After disposal its failure stands, since the brackets must not be
  // created again.
  if (hr == S_OK || IsDisposed()) return hr;
  if (iid == IQZBracketedActivatable::IID || iid == IQZActivatable::IID ||
      iid == IQZOperationBrackets::IID) {
    // Creating the brackets may raise, and an exception leaving this noexcept method would
    // terminate the process, so it becomes an error code.
    try {
      Ref<IQZBracketedActivatable> b = GetOperationBrackets();
      return b ? b->QueryInterface(iid, obj) : E_NOINTERFACE;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  return hr;
}

Ref<IQZNotifyDelegateConnectionPoint> TQZCustomDataTree::Point(
    TQZNotifyDelegateConnectionPoint* p) {
  return p ? Ref<IQZNotifyDelegateConnectionPoint>(
                 static_cast<IQZNotifyDelegateConnectionPoint*>(p))
           : nullptr;
}

void TQZCustomDataTree::NotifyPoint(TQZNotifyDelegateConnectionPoint* point) {
  if (point) point->Notify();
}

Ref<IQZBracketedActivatable> TQZCustomDataTree::GetOperationBrackets() {
  if (IsDisposed()) return nullptr;
  auto* a = CreateBracketsAssist(fBrackets, GetUnknownEntry(),
                                 static_cast<IQZBracketedActivatableController*>(this));
  return Ref<IQZBracketedActivatable>(static_cast<IQZBracketedActivatable*>(a));
}

TQZLocaleSettingsRefCacher* TQZCustomDataTree::LocaleSettingsCacher() {
  // The acquire load is the fast path once a cacher is published; GetOnce handles the first use,
  // with the scope's entry as the place to look for settings.
  if (TQZLocaleSettingsRefCacher* c = fLocaleCacher.load(std::memory_order_acquire)) return c;
  TQZInterfacesScope* scope = GetScope();
  return TQZParentLocaleSettingsRefCacher::GetOnce(fLocaleCacher,
                                                   scope ? scope->GetUnknownEntry() : nullptr);
}

TQZInterfacesScope* TQZCustomDataTree::CreateScope() {
  return TQZInterfacesScope::CreateWithOwnerQuery(&fScopeOwner);
}

void TQZCustomDataTree::EnsureLocaleSettings() {
  // The settings are fetched once and kept until disposal, so a later open or configuration of the
  // same tree reuses them.
  if (fLocaleSettings) return;
  fLocaleSettings = LocaleSettingsCacher()->GetLocaleSettings();
}

const TQZLocaleSettings& TQZCustomDataTree::GetLocaleSettings() {
  EnsureLocaleSettings();
  return fLocaleSettings->Settings;
}

void TQZCustomDataTree::EndDataGeneration() noexcept {
  if (fDataGeneration) {
    fDataGeneration->End();
    fDataGeneration = nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// Open and close

void TQZCustomDataTree::Open() {
  if (!IsClosedDataTreeState(State())) RaiseErrorFmt(SDataTreeNotClosed, {});
  Ref<IQZBracketedActivatable> brackets = GetOperationBrackets();
  if (!brackets) RaiseErrorFmt(SDataTreeNotClosed, {});  // a disposed tree
  Ref<IQZOperationBracketsCookie> cookie;
  // A raise before EndOperation drops the cookie, which ends the operation as failed.
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  brackets->EndOperation(cookie, false);
}

void TQZCustomDataTree::BeginOpen() {
  // Data written anew is another generation, also when the tree was not closed first.
  EndDataGeneration();
  fDataGeneration = Ref<TQZDataGeneration>(new TQZDataGeneration());
  // The state is stored before subscribers are told, so a handler that asks State() sees
  // dtsOpening. The other transitions keep the same order.
  SetState(dtsOpening);
  NotifyStateChange();
  EnsureLocaleSettings();
  (void)GetNodeDefTree();
  PrepareOpen();
}

void TQZCustomDataTree::EndOpen(bool failed) {
  // A tree whose end of open fails is left closed, as one whose open work failed.
  if (!FinishOpenOrFail(
          failed, [this] { FailOpen(); }, [this] { FinishOpen(); }))
    return;
  SetState(dtsActive);
  NotifyStateChange();
  NotifyPoint(fAfterOpen);
}

void TQZCustomDataTree::FailOpen() noexcept {
  // Runs from the release of a dropped cookie as well: nothing may escape.
  EndDataGeneration();
  // The steps run one by one even when an earlier one raises; otherwise a failing InternalClose
  // would leave the update level held and the state stuck short of closed.
  RunEachQuietly([this] { InternalClose(); }, [this] { AbortOpen(); },
                 [this] { UpdateConfigState(true); });
}

void TQZCustomDataTree::Close(bool notify) {
  // Opening, closing and configuring trees also return here, so a handler that calls Close again
  // during a close does not start a second one.
  if (!Active()) return;
  SetState(dtsClosing);
  NotifyStateChange();
  // BeforeClose fires while the data and its generation are still alive, so subscribers can make a
  // last use of them. Ending the generation must stay ahead of InternalClose.
  NotifyPoint(fBeforeClose);
  EndDataGeneration();
  InternalClose();
  if (notify && !IsDisposed()) UpdateConfigState(true);
}

void TQZCustomDataTree::UpdateConfigState(bool notify) {
  // The store is unconditional, whatever the state was. RefreshClosedState is the variant that
  // leaves a tree that is not closed alone.
  SetState(IsDisposed() ? kTreeStates.Inactive
                        : kTreeStates.ForConfigurable(GetConfigurableStateInternal()));
  if (notify) NotifyStateChange();
}

bool TQZCustomDataTree::RefreshClosedState() {
  TQZDataTreeState current = State();
  while (IsClosedDataTreeState(current)) {
    const TQZDataTreeState next = IsDisposed()
                                      ? kTreeStates.Inactive
                                      : kTreeStates.ForConfigurable(GetConfigurableStateInternal());
    // A failed exchange reloads current, and the loop tests it again. If another thread moved the
    // tree from dtsConfigured to dtsOpening meanwhile, the loop ends with false and dtsOpening
    // survives. True means stored, even when the new value equals the old one.
    if (fState.compare_exchange_weak(current, next, std::memory_order_acq_rel)) return true;
  }
  return false;
}

TQZConfigurableObjectState TQZCustomDataTree::GetConfigurableStateInternal() {
  Ref<IQZDataTreeNodeDef> root = GetRootNodeDef();
  if (!root) return cosNotConfigured;
  Ref<IQZDataTreeNodeInfos> subNodes = root->get_SubNodes();
  // A root alone does not count: with 0 sub nodes the tree is not configured, with 1 it is.
  return subNodes && subNodes->get_Count() > 0 ? cosConfigured : cosNotConfigured;
}

TQZConfigurableObjectState TQZCustomDataTree::GetConfigurableState() {
  if (IsDisposed()) return cosNotConfigured;
  return GetConfigurableStateInternal();
}

// ---------------------------------------------------------------------------------------
// Configuration and update brackets

void TQZCustomDataTree::BeginConfigure() {
  if (Active()) Close(true);
  SetState(dtsConfiguring);
  NotifyStateChange();
  EnsureLocaleSettings();
  // The bracket holds one update level however often it is begun: the one EndConfigure ends.
  if (!fConfiguring) {
    BeginUpdateNesting();
    fConfiguring = true;
  }
}

void TQZCustomDataTree::BeginConfigureChecked() {
  // dtsConfiguring is not a closed state, so a second checked begin inside the bracket raises,
  // while BeginConfigure accepts it.
  if (!IsClosedDataTreeState(State())) RaiseErrorFmt(SDataTreeNotClosed, {});
  BeginConfigure();
}

void TQZCustomDataTree::EndConfigure(bool silent) {
  if (fConfiguring) {
    // The flag falls before the level ends, because OnChange handlers run inside EndUpdateLevel
    // and may begin a new configuration. Silent suppresses that OnChange only; OnStateChange still
    // follows.
    fConfiguring = false;
    EndUpdateLevel(!silent);
  }
  if (!IsDisposed()) UpdateConfigState(true);
}

bool TQZCustomDataTree::EndUpdateNesting() { return EndNestingPending(fUpdateNesting); }

void TQZCustomDataTree::EndUpdateLevel(bool notify) {
  bool pending = false;
  // The result 2 means that no level was open, 1 that the outermost level has just ended. Any
  // other result leaves the pending mark to the outer bracket.
  const int32_t state = EndNestingState(fUpdateNesting, pending);
  if (state == 2) RaiseErrorFmt(SDataTreeEndUpdateWithoutBegin, {});
  if (state == 1 && pending && notify) NotifyPoint(fOnChange);
}

void TQZCustomDataTree::BeginUpdate() { BeginUpdateNesting(); }

void TQZCustomDataTree::EndUpdate(bool notify) { EndUpdateLevel(notify); }

void TQZCustomDataTree::Changed() {
  if (!IsDisposed()) NotifyChanged();
}

void TQZCustomDataTree::NotifyChanged() {
  if (MarkPendingIfNested(fUpdateNesting)) NotifyPoint(fOnChange);
}

void TQZCustomDataTree::DataChanged() {
  // Inside a bracket this leaves the same pending mark as NotifyChanged, so the kind of change is
  // not kept. Whoever ends the last level picks the event: EndUpdateLevel fires OnChange,
  // FinishOpen of the writable tree calls DataChanged.
  if (MarkPendingIfNested(fUpdateNesting)) NotifyPoint(fOnDataChange);
}

// ---------------------------------------------------------------------------------------
// Readers

void TQZCustomDataTree::CheckOwnNodeInfo(IQZDataTreeNodeInfo* nodeInfo) {
  if (!nodeInfo)
    CreateSenderParamNotInitializedError(this, "ANodeInfo", "CheckOwnNodeInfo", false)->Raise();
  Ref<IQZDataTreeNodeInfo> nodeRoot = nodeInfo->get_Root();
  Ref<IQZDataTreeNodeDef> ownRoot = GetRootNodeDef();
  // Ownership is decided by the identity of the root instance, not by name. A missing root on
  // either side counts as foreign.
  if (!nodeRoot || !ownRoot || !SameInstance(nodeRoot.get(), ownRoot.get())) {
    const std::string name = nodeInfo->get_DisplayName();
    RaiseErrorFmt(SNodeNotOfCurrentTree, {name});
  }
}

void TQZCustomDataTree::CheckAncestorNode(IQZDataTreeNodeInfo* rootNode,
                                          IQZDataTreeNodeInfo* node) {
  // The walk starts at the node itself, so a node passes as its own ancestor.
  for (Ref<IQZDataTreeNodeInfo> n(node); n; n = n->get_ParentNode())
    if (SameInstance(n.get(), rootNode)) return;
  const std::string rootName = rootNode ? rootNode->get_DisplayName() : std::string();
  const std::string nodeName = node ? node->get_DisplayName() : std::string();
  RaiseErrorFmt(SNodeNotAncestor, {rootName, nodeName});
}

Ref<IQZDataTreeReader> TQZCustomDataTree::GetReaderEx(const TQZDataTreeNodeList& nodes,
                                                      IQZDataTreeNodeInfo* rootNode) {
  // Only the closed states are refused, so a tree in dtsEdit gets a reader as well as one in
  // dtsActive.
  if (IsClosedDataTreeState(State())) RaiseErrorFmt(SDataTreeNotOpened, {});
  for (const Ref<IQZDataTreeNodeInfo>& node : nodes) CheckOwnNodeInfo(node.get());
  if (rootNode) {
    // Ownership is checked before ancestry, so a foreign root is reported as foreign rather than
    // as not being an ancestor.
    CheckOwnNodeInfo(rootNode);
    for (const Ref<IQZDataTreeNodeInfo>& node : nodes) CheckAncestorNode(rootNode, node.get());
  }
  return DoGetReader(nodes, rootNode);
}

// ---------------------------------------------------------------------------------------
// Module routines

TQZConfigurableObjectState GetDataTreeConfigurableState(TQZCustomDataTree* tree) {
  // States with a fixed answer skip the look at the definitions; the rest, such as dtsOpening, ask
  // the tree.
  if (const auto known = kTreeStates.ConfigurableOf(tree->State())) return *known;
  return tree->GetConfigurableState();
}

void VerifyDataTree(TQZCustomDataTree* tree, IUnknown* context, IUnknown* owner, bool deep) {
  tree->VerifyInternal(context, owner, deep);
}

// ---------------------------------------------------------------------------------------
// TQZDataTree

TQZDataTreeNodeDefTree* TQZDataTree::NodeDefTree() {
  if (TQZDataTreeNodeDefTree* t = fNodeDefTree.load(std::memory_order_acquire)) return t;
  if (IsDisposed()) return nullptr;
  TQZDataTreeNodeDefTree* created = CreateNodeDefTree();
  // The handlers are attached before publication, so no thread can obtain a definition tree whose
  // edits go unreported. They capture a bare this and must be cleared before the data tree goes
  // away.
  created->OnChange = [this](TQZObject*, TQZObject*) { Changed(); };
  created->OnNodeNotify = [this](TQZTreeNode*, TQZTreeNodeAction) { Changed(); };
  auto release = [](TQZDataTreeNodeDefTree* x) {
    x->OnChange = nullptr;
    x->OnNodeNotify = nullptr;
    x->Free();
  };
  // When two threads create a tree at once, one is published and the other released. The reload
  // below returns the published one to both callers.
  PublishOnce(fNodeDefTree, created, release);
  return fNodeDefTree.load(std::memory_order_acquire);
}

TQZDataTreeNodeDefTree* TQZDataTree::CreateNodeDefTree() {
  return New<TQZDataTreeNodeDefTree>(this);
}

Ref<IQZDataTreeNodeDef> TQZDataTree::GetRootNodeDef() {
  TQZDataTreeNodeDefTree* tree = NodeDefTree();
  TQZDataTreeNodeDef* root = tree ? tree->RootDef() : nullptr;
  return root ? Ref<IQZDataTreeNodeDef>(static_cast<IQZDataTreeNodeDef*>(root)) : nullptr;
}

void TQZDataTree::DoDispose() {
  try {
    // The close comes before the definitions are freed, as InternalClose of a storage may still
    // need them. It also has to run at this level because the base disposes after the definition
    // tree is gone.
    Close(false);
  } catch (...) {
    // Disposal goes on: the definitions are released below regardless.
  }
  if (TQZDataTreeNodeDefTree* t = fNodeDefTree.exchange(nullptr)) {
    // Clearing the handlers first keeps notifications sent during Free from reaching Changed on a
    // tree under disposal.
    t->OnChange = nullptr;
    t->OnNodeNotify = nullptr;
    t->Free();
  }
  TQZCustomDataTree::DoDispose();
}

void TQZDataTree::LoadNodeDefTree(IQZConfigReaderElement* parent) {
  LoadObject(parent, static_cast<IQZConfigPersist*>(NodeDefTree()), "NodeDefTree");
}

void TQZDataTree::SaveNodeDefTree(IQZConfigWriterElement* parent) {
  SaveObject(parent, static_cast<IQZConfigPersist*>(NodeDefTree()), "NodeDefTree");
}

// The element name here must match the one used by LoadNodeDefTree and SaveNodeDefTree.
QZ_PUBLISHED_PROPERTIES(TQZDataTree,
                        ChildElement<&TQZDataTree::LoadNodeDefTree, &TQZDataTree::SaveNodeDefTree>(
                            "NodeDefTree", &TQZDataTreeNodeDefTree::PublishedSchemeType)
                            .Caption("Дерево описаний узлов"))

void RegisterDataTrees() {
  static std::once_flag once;
  // Repeated or concurrent calls register the class once.
  std::call_once(once, [] { RegisterPublishedClass<TQZDataTree>(); });
}

// ---------------------------------------------------------------------------------------
// TQZCustomWritableDataTree

void TQZCustomWritableDataTree::PrepareOpen() {
  // Subscribers thus hear two state changes during the open of a writable tree: dtsOpening, then
  // dtsEdit.
  SetState(dtsEdit);
  fWriting = false;
  NotifyStateChange();
  BeginUpdateNesting();
  fEditBracketOpen = true;
  TQZDataTreeNodeDefTree* tree = GetNodeDefTree();
  // One slot per definition node, indexed by node token and sized once per open. With 3 nodes the
  // tokens 0 to 2 are known; a node added later gets no slot and AppendStateOf refuses it.
  fAppendStates.assign(static_cast<size_t>(tree ? tree->NodeCount() : 0), TAppendState{});
}

void TQZCustomWritableDataTree::FinishOpen() {
  // The flag guards against ending a level this tree does not hold. If a caller's BeginUpdate is
  // still open, this is not the last exit: pending is false and the change is reported when that
  // bracket ends.
  const bool pending = fEditBracketOpen && EndUpdateNesting();
  fEditBracketOpen = false;
  fWriting = false;
  fAppendStates.clear();
  fAppendStates.shrink_to_fit();
  // The level is already released, so the event can fire at once. EndOpen has not stored dtsActive
  // yet, so handlers still see dtsEdit.
  if (pending) DataChanged();
}

void TQZCustomWritableDataTree::AbortOpen() {
  fWriting = false;
  if (fEditBracketOpen) {
    fEditBracketOpen = false;
    // The result is dropped on purpose: changes recorded during a failed open are not announced as
    // data changes.
    EndUpdateNesting();
  }
  fAppendStates.clear();
  fAppendStates.shrink_to_fit();
}

void TQZCustomWritableDataTree::CheckWriting() {
  if (!fWriting) RaiseErrorFmt(SDataTreeNotEdited, {});
}

TQZCustomWritableDataTree::TAppendState& TQZCustomWritableDataTree::AppendStateOf(
    IQZDataTreeNodeInfo* node) {
  const int32_t token = node->get_NodeToken();
  // The definitions changed since the open: a node the bookkeeping does not know.
  if (token < 0 || static_cast<size_t>(token) >= fAppendStates.size())
    RaiseErrorFmt(SNodeNotOfCurrentTree, {node->get_DisplayName()});
  // The reference stays valid while the table keeps its size, which lets Append hold the slots of
  // a node and its parent together.
  return fAppendStates[static_cast<size_t>(token)];
}

void TQZCustomWritableDataTree::SetAsBoolean(IQZDataTreeNodeInfo* node, bool value) {
  CheckWriting();
  DoSetAsBoolean(node, value);
}

void TQZCustomWritableDataTree::SetAsDateTime(IQZDataTreeNodeInfo* node, double value) {
  CheckWriting();
  DoSetAsDateTime(node, value);
}

void TQZCustomWritableDataTree::SetAsFloat(IQZDataTreeNodeInfo* node, double value) {
  CheckWriting();
  DoSetAsFloat(node, value);
}

void TQZCustomWritableDataTree::SetAsInteger(IQZDataTreeNodeInfo* node, int64_t value) {
  CheckWriting();
  DoSetAsInteger(node, value);
}

void TQZCustomWritableDataTree::SetAsString(IQZDataTreeNodeInfo* node, std::string_view value) {
  CheckWriting();
  DoSetAsString(node, value);
}

void TQZCustomWritableDataTree::SetAsVariant(IQZDataTreeNodeInfo* node, const Variant& value) {
  CheckWriting();
  // Deref serves the test only. A reference to Null is cleared, but any other value is passed on
  // as it came, so DoSetAsVariant may receive a reference.
  if (value.Deref().IsNullOrEmpty())
    DoClearValue(node);
  else
    DoSetAsVariant(node, value);
}

void TQZCustomWritableDataTree::ClearValue(IQZDataTreeNodeInfo* node) {
  CheckWriting();
  DoClearValue(node);
}

void TQZCustomWritableDataTree::Append(IQZDataTreeNodeInfo* node) {
  // The state is tested instead of fWriting, because the first Append of the root is what starts
  // the writing.
  if (State() != dtsEdit) RaiseErrorFmt(SDataTreeNotEdited, {});
  CheckOwnNodeInfo(node);
  if (!node->get_IsContainer() && !node->get_IsArray())
    RaiseErrorFmt(SAppendNotContainer, {node->get_Name()});
  TAppendState& own = AppendStateOf(node);
  // All checks come before the first change, so a refused Append leaves the table as it was.
  // Append(root) then Append(item) gives root one open child; Post(item) takes it back to 0, and
  // item may then be appended again as the next record.
  if (Ref<IQZDataTreeNodeInfo> parent = node->get_ParentNode()) {
    TAppendState& p = AppendStateOf(parent.get());
    if (!p.Appended) RaiseErrorFmt(SAppendBeforeParent, {node->get_Name()});
    if (own.Appended) RaiseErrorFmt(SRepeatedAppend, {node->get_Name()});
    ++p.OpenChildren;
  } else if (own.Appended) {
    RaiseErrorFmt(SRepeatedAppend, {node->get_Name()});
  }
  own.Appended = true;
  fWriting = true;
  DoAppend(node);
}

void TQZCustomWritableDataTree::Post(IQZDataTreeNodeInfo* node) {
  if (State() != dtsEdit || !fWriting) RaiseErrorFmt(SDataTreeNotEdited, {});
  CheckOwnNodeInfo(node);
  // Slot 0 is the root's. Posting the root with no open children ends the writing before DoPost,
  // so Writing() is already false there. With a child still open fWriting stays true and the check
  // below raises.
  if (!fAppendStates.empty() && fAppendStates[0].OpenChildren == 0 && node->get_IsRoot())
    fWriting = false;
  DoPost(node);
  TAppendState& own = AppendStateOf(node);
  if (!own.Appended) RaiseErrorFmt(SPostWithoutAppend, {node->get_Name()});
  if (own.OpenChildren != 0) RaiseErrorFmt(SPostBeforeChildren, {node->get_Name()});
  // The count of the parent cannot drop below 0, since a slot marked Appended has added exactly
  // one to it.
  own.Appended = false;
  if (Ref<IQZDataTreeNodeInfo> parent = node->get_ParentNode())
    --AppendStateOf(parent.get()).OpenChildren;
  if (!fEditBracketOpen) DataChanged();
}

}  // namespace qz
