/*
 * Implements a workflow that adds service nodes, service links and annotations to the node and
 * link graph of its base class. AfterConstruction makes these collections and the connection
 * points, and DoDispose takes them down in a fixed order, so their fields can be null outside that
 * span. Look-ups, link restoring and downstream walks run the base version first and then cover
 * the service side. Clear, LoadConfig and SaveConfig each hold a workflow lock of their own kind
 * while they work. One internal service node, made on demand, carries the user variables. Vendor
 * and connection calls are passed on to a unit access reference.
 */
#include "model/workflow/model_workflow.h"

#include <atomic>
#include <utility>
#include <vector>

#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "model/components/reference_node.h"
#include "model/workflow/module.h"
#include "model/workflow/module_vendors.h"
#include "model/workflow/package_intf.h"

namespace qz {

namespace {

// These names are part of the stored form. If one were changed, data stored under the old name
// would no longer be found: LoadServiceNodesChild, for one, would simply return and leave the
// present nodes in place.
constexpr std::string_view kNodesElement = "Nodes";
constexpr std::string_view kLinksElement = "Links";
constexpr std::string_view kServiceNodesElement = "ServiceNodes";
constexpr std::string_view kServiceLinksElement = "ServiceLinks";
constexpr std::string_view kAnnotationsElement = "Annotations";
// The name is the node's identity here: EnsureVariablesNode assigns it and VariablesNode searches
// by it. A node that lost this name would no longer be found, and the next EnsureVariablesNode
// would make a second one.
constexpr std::string_view kVariablesNodeName = "VariablesNode";
constexpr std::string_view kUserVariablesSocketName = "UserVariables";

// The owner is handed over as its IQZModelWorkFlow interface, so the constructor of each point
// type receives the interface pointer and not the class pointer.
template <class T>
T* NewPoint(TQZModelWorkFlow* owner) {
  return New<T>(static_cast<IQZModelWorkFlow*>(owner));
}

// A null point gives an empty Ref, so the getters can be called before the points are made and
// after they are freed.
template <class I, class T>
Ref<I> PointRef(T* point) {
  return point ? Ref<I>(static_cast<I*>(point)) : Ref<I>();
}

// The field becomes null before Free runs, so code reached from Free finds no point instead of one
// being torn down. A second call on the same field does nothing.
template <class T>
void FreePoint(T*& point) noexcept {
  if (T* p = std::exchange(point, nullptr)) p->Free();
}

// Gives null both for a null node and for a graph node that is not a TQZModelNode, so callers need
// only one test.
IQZModelNode* NodeIntf(TQZWorkFlowNode* node) {
  auto* model = dynamic_cast<TQZModelNode*>(node);
  return model ? static_cast<IQZModelNode*>(model) : nullptr;
}

}  // namespace

TQZModelWorkFlow::TQZModelWorkFlow(TQZIntfComponent* owner) : TQZForward(owner) { CreateLocks(); }

// The method is noexcept, so an exception from one of these allocations ends the program; no
// workflow goes on with only some of its points made.
void TQZModelWorkFlow::AfterConstruction() noexcept {
  TQZImplements::AfterConstruction();
  fOnChangeModelNode = NewPoint<TQZModelNodeNotifyDelegateConnectionPoint>(this);
  fOnNodeStatusChange = NewPoint<TQZModelNodeNotifyDelegateConnectionPoint>(this);
  fOnNodeBeginActivate = NewPoint<TQZModelNodeNotifyDelegateConnectionPoint>(this);
  fOnNodePortsChange = NewPoint<TQZModelNodeNotifyDelegateConnectionPoint>(this);
  fOnDeleteModelNode = NewPoint<TQZModelNodeNotifyDelegateConnectionPoint>(this);
  fOnCreateModelNode = NewPoint<TQZModelNodeNotifyDelegateConnectionPoint>(this);
  fOnConnectModelNodeLink = NewPoint<TQZModelNodeLinkNotifyDelegateConnectionPoint>(this);
  fOnFindModelNode = NewPoint<TQZFindModelNodeNotifyDelegateConnectionPoint>(this);
  fOnSynchronize = NewPoint<TQZSynchronizeItemsDelegateConnectionPoint>(this);
  fOnSynchronizeNode = NewPoint<TQZModelNodePortTypesNotifyDelegateConnectionPoint>(this);
  fOnSocketStatusChange = NewPoint<TQZModelNodePortNotifyDelegateConnectionPoint>(this);
  fOnSocketItemCountChange = NewPoint<TQZModelNodePortNotifyDelegateConnectionPoint>(this);
  fOnChangeVendorModified = NewPoint<TQZModelNodeNotifyDelegateConnectionPoint>(this);
  fOnBackupModelNode = NewPoint<TQZBackupModelNodeNotifyDelegateConnectionPoint>(this);
  fOnChangeModelAnnotation = NewPoint<TQZModelAnnotationChangeDelegateConnectionPoint>(this);
  // Made once the object is complete, so that the collections find their workflow.
  fServiceNodes = New<TQZModelServiceNodes>(this);
  fServiceLinks = New<TQZModelNodeServiceLinks>(this);
  fAnnotations = New<TQZModelAnnotations>(this);
}

// Visits what the base class finds, then the targets of the node's service output links. Nothing
// here removes duplicates: with two service links to the same node, visit is called twice for it,
// so the callback has to cope with repeats.
void TQZModelWorkFlow::ForEachDownstreamNode(TQZWorkFlowNode* node,
                                             const std::function<void(TQZWorkFlowNode*)>& visit) {
  TQZWorkFlow::ForEachDownstreamNode(node, visit);
  auto* model = dynamic_cast<TQZModelNode*>(node);
  TQZModelNodeServiceOutputPorts* outputs = model ? model->ServiceOutputPorts() : nullptr;
  for (int32_t i = 0; outputs && i < outputs->GetCount(); ++i) {
    TQZWorkFlowLinkArray* links = outputs->OutputPortObjectAt(i)->OutputLinks();
    for (int32_t k = 0; links && k < links->Count(); ++k) {
      IQZWorkFlowLink* link = links->GetItemRaw(k);
      if (IsLinkExcluded(link)) continue;
      Ref<IQZWorkFlowInputPort> target = link->get_TargetPort();
      if (target) visit(GetPortNode(target.get()));
    }
  }
}

// Only a link that offers IQZModelNodeLink can be excluded, and only when its behaviors lack
// lbActivatable. A link without that interface is therefore followed like an activatable one.
bool TQZModelWorkFlow::IsLinkExcluded(IQZWorkFlowLink* link) {
  Ref<IQZModelNodeLink> model;
  return Supports(link, model) && !model->get_Behaviors().Contains(lbActivatable);
}

void TQZModelWorkFlow::NodePortsChanged(TQZWorkFlowNode* node) {
  if (IQZModelNode* intf = NodeIntf(node); intf && fOnNodePortsChange)
    fOnNodePortsChange->Notify(intf);
}

// The graph's own nodes take precedence: if a graph node and a service node share a name, the
// graph node is returned.
TQZWorkFlowNode* TQZModelWorkFlow::FindNodeByName(std::string_view name) const {
  if (TQZWorkFlowNode* node = TQZWorkFlow::FindNodeByName(name)) return node;
  return fServiceNodes ? static_cast<TQZWorkFlowNode*>(fServiceNodes->FindItemByNameInternal(name))
                       : nullptr;
}

// Searches the graph, then the service nodes, and only then asks FindNodeCallback, so the callback
// is never consulted for a guid that this workflow holds itself.
TQZWorkFlowNode* TQZModelWorkFlow::FindNodeByGuid(const TGUID& guid) const {
  if (TQZWorkFlowNode* node = TQZWorkFlow::FindNodeByGuid(guid)) return node;
  if (fServiceNodes)
    if (auto* node = static_cast<TQZWorkFlowNode*>(fServiceNodes->FindItemByGuidInternal(guid)))
      return node;
  return FindNodeCallback ? FindNodeCallback(guid) : nullptr;
}

bool TQZModelWorkFlow::RestoreLinks(bool final) {
  // The variables node has to exist before links are resolved, or a link that joins it would find
  // no end to attach to.
  EnsureVariablesNode();
  bool result = false;
  {
    // The pass holds the workflow as its load did, so the sides it sets need no walk
    // downstream each.
    TQZModelLockGuard pass = LockRestorePass();
    result = TQZWorkFlow::RestoreLinks(final);
    // The call stands to the left of &&, so the service links are restored even when the base pass
    // returned false. With false from the base and true from here, the result is false, yet both
    // passes have run.
    if (fServiceLinks) result = fServiceLinks->RestoreLinks(final) && result;
  }
  // Sent after the block above has closed, so subscribers run outside the restore pass. An
  // incomplete pass that is not the final one sends nothing; the final one notifies even when some
  // links stayed unresolved.
  if ((final || result) && fOnSynchronize)
    fOnSynchronize->Notify(TQZItemSyncTypes{istChange, istDelete});
  return result;
}

// Restores the links of one node on the given sides, in both link collections. Unlike
// RestoreLinks, it notifies whatever the outcome: first the general synchronize point, then the
// point that names the node and sides, which is skipped for a node that is not a model node.
void TQZModelWorkFlow::RestoreNodeLinks(IQZWorkFlowNode* node, TQZPortTypes sides) {
  EnsureVariablesNode();
  TQZWorkFlow::RestoreNodeLinks(node, sides);
  if (fServiceLinks) fServiceLinks->RestoreNodeLinks(node, sides);
  if (fOnSynchronize) fOnSynchronize->Notify(TQZItemSyncTypes{istChange, istDelete});
  if (!fOnSynchronizeNode) return;
  if (IQZModelNode* intf = NodeIntf(dynamic_cast<TQZWorkFlowNode*>(node)))
    fOnSynchronizeNode->Notify(intf, sides);
}

bool TQZModelWorkFlow::ConfigLoaded(bool final) {
  if (ConfigLoadedHandler) ConfigLoadedHandler();
  bool result = false;
  // ConfigLoadedAfterHandler runs once whether the base call returns or throws, so work begun in
  // ConfigLoadedHandler can be ended there. If ConfigLoadedHandler itself throws, the after
  // handler is not run, because that call stands outside the try.
  try {
    result = TQZWorkFlow::ConfigLoaded(final);
  } catch (...) {
    if (ConfigLoadedAfterHandler) ConfigLoadedAfterHandler();
    throw;
  }
  if (ConfigLoadedAfterHandler) ConfigLoadedAfterHandler();
  return result;
}

// A subscriber to fOnSynchronize counts as a link even when both collections are empty. Such
// subscribers are notified from RestoreLinks and RestoreNodeLinks, so a caller that skipped
// restoring for lack of links would pass them over.
bool TQZModelWorkFlow::HasLinks() const {
  return TQZWorkFlow::HasLinks() || (fServiceLinks && fServiceLinks->GetCount() > 0) ||
         (fOnSynchronize && fOnSynchronize->HasSubscribers());
}

// ChangeHandler is called even for a null node, which reports a change of the workflow as a whole;
// the connection point is notified only when there is a node to name.
void TQZModelWorkFlow::NodeChanged(TQZModelNode* node) {
  if (ChangeHandler) ChangeHandler(this);
  if (node && fOnChangeModelNode) fOnChangeModelNode->Notify(static_cast<IQZModelNode*>(node));
}

// Reports to the status point only; ChangeHandler is left alone, so a change of status does not
// count as a change of the model.
void TQZModelWorkFlow::NodeStatusChanged(TQZModelNode* node) {
  if (node && fOnNodeStatusChange) fOnNodeStatusChange->Notify(static_cast<IQZModelNode*>(node));
}

// Maps an interface to the node object behind it, first by the node's own collection and otherwise
// through subscribers of fOnFindModelNode, who put their answer in found. The result is a borrowed
// pointer: found gives up its reference on return, so something else has to keep the node alive.
TQZModelNode* TQZModelWorkFlow::FindModelNode(IQZModelNode* node) {
  if (!node) return nullptr;
  // A node of the collection knows its place there: no search (the locks ask for every node
  // they take).
  TQZModelNodes* nodes = ModelNodes();
  // A non-negative index means the node sits in some collection, and comparing that collection
  // with the two lists shows whether it is one of this workflow's. A node of another collection
  // falls through to the subscribers.
  if (auto* model = dynamic_cast<TQZModelNode*>(node); model && model->GetIndex() >= 0)
    for (TQZModelNodes* list : {nodes, static_cast<TQZModelNodes*>(fServiceNodes)})
      if (list && model->Collection() == list) return model;
  if (!fOnFindModelNode || !fOnFindModelNode->HasSubscribers()) return nullptr;
  Ref<IQZModelNode> found;
  fOnFindModelNode->Notify(node, found);
  return found ? dynamic_cast<TQZModelNode*>(found.get()) : nullptr;
}

// Empties the graph from the links inwards: both link collections, then links owned elsewhere,
// then the nodes, and last the user variables. The service nodes themselves stay, the variables
// node among them.
void TQZModelWorkFlow::Clear() {
  Ref<IQZModelLockCookie> cookie;
  // LockWorkFlow fills the cookie and the guard takes it over, so the lock lasts to the end of the
  // method, also when a step below throws.
  LockWorkFlow(cookie, lkDelete);
  TQZModelLockGuard lock(this, std::move(cookie));
  if (TQZWorkFlowLinks* links = LinksObject()) links->Clear();
  if (fServiceLinks) fServiceLinks->Clear();
  // Links of other collections that go with the nodes they join (reference links, say).
  TQZModelNodes* nodes = ModelNodes();
  // The nodes are gathered before any link is deleted, so the node collections are not being
  // walked while deletions go on.
  std::vector<TQZModelNode*> all;
  for (TQZModelNodes* list : {nodes, static_cast<TQZModelNodes*>(fServiceNodes)})
    for (int32_t i = 0; list && i < list->GetCount(); ++i) all.push_back(list->ModelNodeAt(i));
  for (TQZModelNode* node : all) {
    auto sweep = [](TQZWorkFlowLinkArray* array) {
      // Walks backwards because deleting a link shortens the array. One deletion may also take
      // other entries with it, which is why k is tested again: if deleting entry 4 of five leaves
      // two entries, k = 3 and k = 2 are skipped and k = 1 is read next.
      for (int32_t k = array ? array->Count() - 1 : -1; k >= 0; --k) {
        if (k >= array->Count()) continue;
        Ref<IQZModelNodeLink> link;
        if (!Supports(array->GetItemRaw(k), link) || !link->get_Behaviors().Contains(lbAutoDelete))
          continue;
        // The link is deleted through the collection that owns it, which need not belong to this
        // workflow. The Ref in link keeps it alive during that call, and a link without an owner
        // is left in place.
        if (Ref<IQZWorkFlowLinks> owner = link->GetWorkFlowLinks())
          owner->DeleteWorkFlowLink(link.get());
      }
    };
    // On the input side only ports of the multi-input kind are swept, as their InputLinks array is
    // what the sweep needs. On the output side any TQZWorkFlowOutputPort will do.
    for (TQZWorkFlowPorts* ports : {static_cast<TQZWorkFlowPorts*>(node->InputPortsObject()),
                                    static_cast<TQZWorkFlowPorts*>(node->ServiceInputPorts())})
      for (int32_t p = 0; ports && p < ports->GetCount(); ++p)
        if (auto* multi = dynamic_cast<TQZModelNodeMultiInputPort*>(ports->GetItem(p)))
          sweep(multi->InputLinks());
    for (TQZWorkFlowPorts* ports : {static_cast<TQZWorkFlowPorts*>(node->OutputPortsObject()),
                                    static_cast<TQZWorkFlowPorts*>(node->ServiceOutputPorts())})
      for (int32_t p = 0; ports && p < ports->GetCount(); ++p)
        if (auto* out = dynamic_cast<TQZWorkFlowOutputPort*>(ports->GetItem(p)))
          sweep(out->OutputLinks());
  }
  if (nodes) nodes->Clear();
  ClearUserVariables();
}

void TQZModelWorkFlow::LoadConfig(IQZConfigReaderElement* reader) {
  Ref<IQZModelLockCookie> cookie;
  LockWorkFlow(cookie, lkLoad);
  TQZModelLockGuard lock(this, std::move(cookie));
  TQZImplements::LoadConfig(reader);
}

void TQZModelWorkFlow::SaveConfig(IQZConfigWriterElement* writer) {
  Ref<IQZModelLockCookie> cookie;
  LockWorkFlow(cookie, lkSave);
  TQZModelLockGuard lock(this, std::move(cookie));
  TQZImplements::SaveConfig(writer);
}

void TQZModelWorkFlow::LoadServiceNodesChild(IQZConfigReaderElement* parent) {
  // Without a stored element the present service nodes and their user variables are left
  // untouched, so this test has to come before the clearing below.
  if (!fServiceNodes || !parent->GetReaderElements()->FindReader(kServiceNodesElement)) return;
  // The stored service nodes replace the present ones: the user variables of the present
  // variables node go first, so that whoever holds them sees them emptied.
  EnsureVariablesNode();
  // ClearUserVariables only looks for the variables node and never makes it, hence the
  // EnsureVariablesNode call before it.
  ClearUserVariables();
  TryLoadObject(parent, static_cast<IQZConfigPersist*>(fServiceNodes), kServiceNodesElement);
}

void TQZModelWorkFlow::SaveServiceNodesChild(IQZConfigWriterElement* parent) {
  // Makes the variables node part of what is stored even if nobody has asked for it so far. If it
  // cannot be made and there are no other service nodes, no element is written.
  EnsureVariablesNode();
  if (fServiceNodes && fServiceNodes->GetCount() > 0)
    SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(fServiceNodes), kServiceNodesElement);
}

void TQZModelWorkFlow::LoadServiceLinksChild(IQZConfigReaderElement* parent) {
  if (fServiceLinks)
    TryLoadObject(parent, static_cast<IQZConfigPersist*>(fServiceLinks), kServiceLinksElement);
}

void TQZModelWorkFlow::SaveServiceLinksChild(IQZConfigWriterElement* parent) {
  if (fServiceLinks && StoreServiceLinks())
    SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(fServiceLinks), kServiceLinksElement);
}

void TQZModelWorkFlow::LoadAnnotationsChild(IQZConfigReaderElement* parent) {
  if (fAnnotations)
    TryLoadObject(parent, static_cast<IQZConfigPersist*>(fAnnotations), kAnnotationsElement);
}

void TQZModelWorkFlow::SaveAnnotationsChild(IQZConfigWriterElement* parent) {
  if (fAnnotations && StoreAnnotations())
    SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(fAnnotations), kAnnotationsElement);
}

// The service is cached through a weak link, so the workflow does not keep it alive, and a call
// after it has gone looks it up again. The lock guards only the cached field and is not held
// during the scope look-up. Two threads may thus both look the service up, and the later one's
// link stays.
Ref<IQZConfigBackupService> TQZModelWorkFlow::GetConfigBackupService() {
  Ref<IQZConfigBackupService> service;
  {
    std::lock_guard guard(fBackupServiceLock);
    Ref<IUnknown> cached;
    TQZObject* object = nullptr;
    fBackupService.Get(cached, object);
    if (cached && Supports(cached.get(), service)) return service;
  }
  ScopeGetObject(GetScope(), service);
  TQZObject* object = nullptr;
  // Only a service with an object behind its interface can be cached; for any other, each call
  // goes to the scope again.
  if (TryGetInterfaceObject(service.get(), object)) {
    std::lock_guard guard(fBackupServiceLock);
    fBackupService = TQZWeakObjectLink(object);
  }
  return service;
}

// Caches as GetConfigBackupService does, but treats absence as an ordinary answer: without a scope
// or a package the result is null. Null is not remembered, so a package that appears later is
// found by the next call.
Ref<IQZModelPackage> TQZModelWorkFlow::GetModelPackage() {
  Ref<IQZModelPackage> package;
  {
    std::lock_guard guard(fPackageLock);
    Ref<IUnknown> cached;
    TQZObject* object = nullptr;
    fPackage.Get(cached, object);
    if (cached && Supports(cached.get(), package)) return package;
  }
  TQZInterfacesScope* scope = GetScope();
  if (!scope || !ScopeFindObject(scope, package) || !package) return nullptr;
  TQZObject* object = nullptr;
  if (TryGetInterfaceObject(package.get(), object)) {
    std::lock_guard guard(fPackageLock);
    fPackage = TQZWeakObjectLink(object);
  }
  return package;
}

void TQZModelWorkFlow::AnnotationChanged(IQZModelAnnotation* Annotation, uint8_t SyncType) {
  // SyncType arrives as a byte and has to hold a TQZItemSyncType value, since the cast passes it
  // on as it is.
  if (fOnChangeModelAnnotation)
    fOnChangeModelAnnotation->Notify(Annotation, static_cast<TQZItemSyncType>(SyncType));
}

Ref<IQZModelNodes> TQZModelWorkFlow::GetModelNodes() {
  TQZModelNodes* nodes = ModelNodes();
  return nodes ? Ref<IQZModelNodes>(static_cast<IQZModelNodes*>(nodes)) : nullptr;
}

// Only looks the node up. Code that must not bring the node into being uses this, and the rest
// goes through EnsureVariablesNode.
TQZModelNode* TQZModelWorkFlow::VariablesNode() const {
  return fServiceNodes
             ? static_cast<TQZModelNode*>(fServiceNodes->FindItemByNameInternal(kVariablesNodeName))
             : nullptr;
}

// Returns the variables node, making it if need be, or null when it cannot be made now. A null
// result is not remembered, so a later call tries again, for example once a vendor has become
// available.
TQZModelNode* TQZModelWorkFlow::EnsureVariablesNode() {
  // Concurrent first uses make one node: the look-up and the making share one lock. A call
  // that the making itself causes on this thread finds none yet and makes none.
  std::lock_guard guard(fVariablesNodeLock);
  if (TQZModelNode* node = VariablesNode()) return node;
  // The flag stops a nested call made before the new node has its name, when the look-up above
  // cannot find it yet and a second node would be added. Such a call comes back on the same
  // thread, so the lock has to allow re-entry.
  if (fMakingVariablesNode || !fServiceNodes || IsDisposed() || !CanCreateVariablesNode())
    return nullptr;
  Ref<IQZModelComponentVendorsLocator> locator;
  Ref<IQZModelComponentVendor> vendor;
  // These returns come before the flag is set and the node is added, so there is nothing to undo.
  if (!ScopeFindObject(GetScope(), locator) ||
      !locator->FindObject(IQZModelVariablesComponentVendor::IID, vendor) || !vendor)
    return nullptr;
  fMakingVariablesNode = true;
  // Declared outside the try so that the handler can remove a node that was added but not
  // finished.
  TQZModelNode* node = nullptr;
  try {
    node = fServiceNodes->AddModelNode();
    node->SetVisibility(mvInternal);
    node->SetName(kVariablesNodeName);
    // The node is handed out only once made: the getters wait for the lock above.
    node->InitializeUnshared(vendor.get());
  } catch (...) {
    fMakingVariablesNode = false;
    // A half-made node must not stay, or the next call would find it by name and hand it out
    // uninitialized. The IsDisposed test avoids deleting a node that the failure has already
    // disposed of.
    if (node && !node->IsDisposed()) fServiceNodes->DeleteNodeObject(node);
    throw;
  }
  fMakingVariablesNode = false;
  return node;
}

Ref<IQZModelNode> TQZModelWorkFlow::get_VariablesNode() {
  TQZModelNode* node = EnsureVariablesNode();
  return node ? Ref<IQZModelNode>(static_cast<IQZModelNode*>(node)) : nullptr;
}

namespace {
// The "UserVariables" output port of the variables node (nil without one).
TQZModelNodeOutputPort* UserVariablesPortOf(TQZModelNode* node) {
  TQZModelNodeOutputPorts* ports = node ? node->ModelOutputPorts() : nullptr;
  return ports ? static_cast<TQZModelNodeOutputPort*>(
                     ports->FindItemByNameInternal(kUserVariablesSocketName))
               : nullptr;
}

// Null at any stage, be it the port, its socket or the socket's interface, gives null, so callers
// can chain the look-ups without testing between them.
Ref<IQZEditableVariables> UserVariablesOf(TQZModelNodeOutputPort* port) {
  Ref<IQZEditableVariablesOutputSocket> socket =
      port && port->Socket() ? port->Socket().As<IQZEditableVariablesOutputSocket>() : nullptr;
  return socket ? socket->GetEditableVariables() : nullptr;
}
}  // namespace

// Reading the user variables makes the variables node when it is not there yet, unlike
// ClearUserVariables.
Ref<IQZEditableVariables> TQZModelWorkFlow::get_UserVariables() {
  return UserVariablesOf(UserVariablesPortOf(EnsureVariablesNode()));
}

void TQZModelWorkFlow::ClearUserVariables() {
  TQZModelNode* node = VariablesNode();
  // With no node, or one whose status is not usable, there is nothing to clear, and the node's
  // ports are not touched.
  if (!node || !IsNodeStatusUsable(node->Status())) return;
  TQZModelNodeOutputPort* port = UserVariablesPortOf(node);
  Ref<IQZEditableVariables> variables = UserVariablesOf(port);
  // Past this line port and its socket are known to be non-null, since variables was reached
  // through them, so they are used below without a test. Returning on an empty set also avoids a
  // configuring operation that would change nothing.
  if (!variables || variables->get_Count() == 0) return;
  // Inside the socket's configuring bracket, which applies the change when it closes.
  Ref<IQZOperationBracketsEx> assist =
      node->GetSocketConfigureAssist(port->Socket().As<IQZModelSocket>().get());
  Ref<IQZOperationBracketsExCookie> cookie;
  assist->BeginOperationEx(cookie);
  try {
    variables->GetEditableElements()->Clear();
  } catch (...) {
    // The bracket is closed on both paths, with true only when the clearing threw. The exception
    // then goes on to the caller.
    assist->EndOperationEx(cookie, true);
    throw;
  }
  assist->EndOperationEx(cookie, false);
}

// The count includes the variables node: a workflow without other service nodes reports 1 once
// that node can be made, and 0 otherwise.
int32_t TQZModelWorkFlow::get_ServiceNodeCount() {
  EnsureVariablesNode();
  return fServiceNodes ? fServiceNodes->GetCount() : 0;
}

Ref<IQZModelNodes> TQZModelWorkFlow::get_ServiceNodes() {
  EnsureVariablesNode();
  return fServiceNodes ? Ref<IQZModelNodes>(static_cast<IQZModelNodes*>(fServiceNodes)) : nullptr;
}

Ref<IQZModelNodeServiceLinks> TQZModelWorkFlow::get_ServiceLinks() {
  return fServiceLinks
             ? Ref<IQZModelNodeServiceLinks>(static_cast<IQZModelNodeServiceLinks*>(fServiceLinks))
             : nullptr;
}

Ref<IQZModelNodeLinks> TQZModelWorkFlow::GetModelLinks() {
  TQZModelNodeLinks* links = ModelLinks();
  return links ? Ref<IQZModelNodeLinks>(static_cast<IQZModelNodeLinks*>(links)) : nullptr;
}

Ref<IQZModelAnnotations> TQZModelWorkFlow::get_Annotations() {
  return fAnnotations ? Ref<IQZModelAnnotations>(static_cast<IQZModelAnnotations*>(fAnnotations))
                      : nullptr;
}

// Goes through FindNodeByGuid, so service nodes and nodes supplied by FindNodeCallback are found
// as well. A node that is not a model node gives null.
Ref<IQZModelNode> TQZModelWorkFlow::FindModelNodeByGuid(const TGUID& Guid) {
  IQZModelNode* node = NodeIntf(FindNodeByGuid(Guid));
  return node ? Ref<IQZModelNode>(node) : nullptr;
}

// Searches the ordinary links only; the service links are not consulted, so the guid of a service
// link is not resolved through them.
Ref<IQZModelNodeLink> TQZModelWorkFlow::FindLinkByGuid(const TGUID& Guid) {
  TQZWorkFlowLinks* links = LinksObject();
  auto* link =
      links ? dynamic_cast<TQZModelNodeLink*>(links->FindItemByGuidInternal(Guid)) : nullptr;
  return link ? Ref<IQZModelNodeLink>(static_cast<IQZModelNodeLink*>(link)) : nullptr;
}

Ref<IQZModelAnnotation> TQZModelWorkFlow::FindAnnotationByGuid(const TGUID& Guid) {
  auto* item = fAnnotations
                   ? dynamic_cast<TQZModelAnnotation*>(fAnnotations->FindItemByGuidInternal(Guid))
                   : nullptr;
  return item ? Ref<IQZModelAnnotation>(static_cast<IQZModelAnnotation*>(item)) : nullptr;
}

namespace {
// Holds a pointer and no copy, so the hook table has to outlive its use. Being atomic, the pointer
// can be replaced while other threads read it; passing null to SetModelControlHooks removes the
// hooks.
std::atomic<const TQZModelControlHooks*> gControlHooks{nullptr};
}  // namespace

void SetModelControlHooks(const TQZModelControlHooks* hooks) noexcept { gControlHooks = hooks; }

const TQZModelControlHooks* ModelControlHooks() noexcept { return gControlHooks.load(); }

Ref<IQZModelItemsCopyUtils> TQZModelWorkFlow::GetModelItemsCopyUtils(
    IQZModelWorkFlow* SourceWorkFlow) {
  const TQZModelControlHooks* hooks = ModelControlHooks();
  TQZModelItemsCopyUtilsMaker maker = hooks ? hooks->CopyUtils : nullptr;
  // Raise has to throw here, because maker is called below without another test.
  if (!maker) CreateAbstractError(this, "GetModelItemsCopyUtils")->Raise();
  auto* source = SourceWorkFlow ? dynamic_cast<TQZModelWorkFlow*>(SourceWorkFlow) : nullptr;
  // A null source, one of another class or one already disposed of leaves sourceUnit null, and the
  // maker is called all the same, so it has to accept a null source unit.
  Ref<IQZModelUnit> sourceUnit = source && !source->IsDisposed() ? source->GetModelUnit() : nullptr;
  return maker(sourceUnit.get(), GetModelUnit().get());
}

// A reference set through SetUnitReference wins; otherwise the model unit supplies its own, and
// without such a unit the result is null. The Ref is copied under the lock, so it stays valid for
// the caller if another thread replaces the field. GetModelUnit runs outside the lock.
Ref<IQZModelUnitAccessReference> TQZModelWorkFlow::UnitReference() {
  {
    std::lock_guard guard(fUnitReferenceLock);
    if (fUnitReference) return fUnitReference;
  }
  auto* unit = dynamic_cast<TQZModelUnit*>(GetModelUnit().get());
  return unit ? unit->GetAccessReference() : nullptr;
}

void TQZModelWorkFlow::SetUnitReference(Ref<IQZModelUnitAccessReference> reference) {
  std::lock_guard guard(fUnitReferenceLock);
  fUnitReference = std::move(reference);
}

Ref<IQZCookie> TQZModelWorkFlow::RegisterInnerVendors(
    IUnknown* locator, IQZNotifyDelegateConnectionPoint* changePoint) {
  Ref<IQZModelUnitAccessReference> unit = UnitReference();
  // A null cookie means that nothing was registered, as there was no unit reference to register
  // with.
  return unit ? unit->RegisterInnerVendors(locator, changePoint) : nullptr;
}

void TQZModelWorkFlow::UnregisterInnerVendors(Ref<IQZCookie>& cookie) {
  if (Ref<IQZModelUnitAccessReference> unit = UnitReference()) unit->UnregisterInnerVendors(cookie);
  // Cleared even when no unit reference was found, so the caller is not left with a cookie that
  // looks registered.
  cookie = nullptr;
}

Ref<IQZCookie> TQZModelWorkFlow::RegisterInnerConnections(
    IQZNotifyDelegateConnectionPoint* changePoint) {
  Ref<IQZModelUnitAccessReference> unit = UnitReference();
  return unit ? unit->RegisterInnerConnections(changePoint) : nullptr;
}

void TQZModelWorkFlow::UnregisterInnerConnections(Ref<IQZCookie>& cookie) {
  if (Ref<IQZModelUnitAccessReference> unit = UnitReference())
    unit->UnregisterInnerConnections(cookie);
  cookie = nullptr;
}

bool TQZModelWorkFlow::ContainsVendor(const TGUID& vendorGuid) {
  Ref<IQZModelUnitAccessReference> unit = UnitReference();
  return unit && unit->ContainsVendor(vendorGuid);
}

void TQZModelWorkFlow::DeleteReferringVendorOf(const TGUID& vendorGuid, bool deleteNodes,
                                               bool backup) {
  Ref<IQZModelUnitAccessReference> reference = UnitReference();
  if (!reference) return;
  // Asking the reference first means that the unit itself is fetched only when it has an item for
  // this vendor.
  if (!reference->FindVendorItemByVendorGuid(vendorGuid)) return;
  // held keeps the unit alive for the rest of the method, as unit and item are plain pointers into
  // it.
  Ref<IQZModelUnit> held = reference->GetModelUnit();
  auto* unit = dynamic_cast<TQZModelUnit*>(held.get());
  if (TQZModelComponentVendorItem* item = unit ? unit->FindItemByVendorGuid(vendorGuid) : nullptr)
    DeleteReferringVendor(unit, item, deleteNodes, backup);
}

// Each getter wraps its field through PointRef. A new point that is offered to callers needs an
// entry here besides its lines in AfterConstruction and FreePoints.
#define QZ_POINT_GETTER(Getter, Intf, Field) \
  Ref<Intf> TQZModelWorkFlow::Getter() { return PointRef<Intf>(Field); }
QZ_POINT_GETTER(get_OnChangeModelNode, IQZModelNodeNotifyDelegateConnectionPoint,
                fOnChangeModelNode)
QZ_POINT_GETTER(get_OnNodeStatusChange, IQZModelNodeNotifyDelegateConnectionPoint,
                fOnNodeStatusChange)
QZ_POINT_GETTER(get_OnNodeBeginActivate, IQZModelNodeNotifyDelegateConnectionPoint,
                fOnNodeBeginActivate)
QZ_POINT_GETTER(get_OnNodePortsChange, IQZModelNodeNotifyDelegateConnectionPoint,
                fOnNodePortsChange)
QZ_POINT_GETTER(get_OnDeleteModelNode, IQZModelNodeNotifyDelegateConnectionPoint,
                fOnDeleteModelNode)
QZ_POINT_GETTER(get_OnCreateModelNode, IQZModelNodeNotifyDelegateConnectionPoint,
                fOnCreateModelNode)
QZ_POINT_GETTER(get_OnConnectModelNodeLink, IQZModelNodeLinkNotifyDelegateConnectionPoint,
                fOnConnectModelNodeLink)
QZ_POINT_GETTER(get_OnSynchronize, IQZSynchronizeItemsDelegateConnectionPoint, fOnSynchronize)
QZ_POINT_GETTER(get_OnSynchronizeNode, IQZModelNodePortTypesNotifyDelegateConnectionPoint,
                fOnSynchronizeNode)
QZ_POINT_GETTER(get_OnSocketStatusChange, IQZModelNodePortNotifyDelegateConnectionPoint,
                fOnSocketStatusChange)
QZ_POINT_GETTER(get_OnSocketItemCountChange, IQZModelNodePortNotifyDelegateConnectionPoint,
                fOnSocketItemCountChange)
QZ_POINT_GETTER(get_OnChangeVendorModified, IQZModelNodeNotifyDelegateConnectionPoint,
                fOnChangeVendorModified)
QZ_POINT_GETTER(get_OnChangeModelAnnotation, IQZModelAnnotationChangeDelegateConnectionPoint,
                fOnChangeModelAnnotation)
QZ_POINT_GETTER(get_OnBackupModelNode, IQZBackupModelNodeNotifyDelegateConnectionPoint,
                fOnBackupModelNode)
#undef QZ_POINT_GETTER

void TQZModelWorkFlow::FreePoints() noexcept {
  // The fields are plain pointers, so each point made in AfterConstruction has to be listed here
  // or it would leak.
  FreePoint(fOnChangeModelNode);
  FreePoint(fOnNodeStatusChange);
  FreePoint(fOnNodeBeginActivate);
  FreePoint(fOnNodePortsChange);
  FreePoint(fOnDeleteModelNode);
  FreePoint(fOnCreateModelNode);
  FreePoint(fOnConnectModelNodeLink);
  FreePoint(fOnFindModelNode);
  FreePoint(fOnSynchronize);
  FreePoint(fOnSynchronizeNode);
  FreePoint(fOnSocketStatusChange);
  FreePoint(fOnSocketItemCountChange);
  FreePoint(fOnChangeVendorModified);
  FreePoint(fOnBackupModelNode);
  FreePoint(fOnChangeModelAnnotation);
}

void TQZModelWorkFlow::DoDispose() {
  // The locks still held are given back first; the service links go while the ports they
  // join still exist; then the links and nodes (their ports still report to the workflow),
  // the service nodes, the annotations and the points.
  DetachLocks();
  // exchange empties the field before the collection is freed, so methods called back during the
  // teardown, such as HasLinks or FindNodeByName, see null and skip the collection.
  if (TQZModelNodeServiceLinks* links = std::exchange(fServiceLinks, nullptr)) links->Free();
  TQZImplements::DoDispose();
  if (TQZModelServiceNodes* nodes = std::exchange(fServiceNodes, nullptr)) nodes->Free();
  if (TQZModelAnnotations* annotations = std::exchange(fAnnotations, nullptr)) annotations->Free();
  FreePoints();
  // The atomic exchange lets only one caller obtain the pointer, so the workflow's reference is
  // released once.
  if (TQZLocaleSettingsRefCacher* cacher = fLocaleCacher.exchange(nullptr)) cacher->Release();
}

// The result is borrowed: the field holds the reference until DoDispose releases it. After the
// first use the acquire load answers alone; before that GetOnce works on the atomic field itself,
// with a null parent when there is no scope.
TQZLocaleSettingsRefCacher* TQZModelWorkFlow::LocaleSettingsCacher() {
  if (TQZLocaleSettingsRefCacher* cacher = fLocaleCacher.load(std::memory_order_acquire))
    return cacher;
  TQZInterfacesScope* scope = GetScope();
  return TQZParentLocaleSettingsRefCacher::GetOnce(fLocaleCacher,
                                                   scope ? scope->GetUnknownEntry() : nullptr);
}

// ---------------------------------------------------------------------------------------
// Stored form

namespace {

// This function and the two after it are passed to the table below by address, so the scheme types
// are not requested while the table's entries are being written down, only when the function is
// called.
Ref<IQZConfigSchemeType> ServiceNodesSchemeType() {
  return TQZModelServiceNodes::PublishedSchemeType();
}

Ref<IQZConfigSchemeType> ServiceLinksSchemeType() {
  return TQZModelNodeServiceLinks::PublishedSchemeType();
}

Ref<IQZConfigSchemeType> AnnotationsSchemeType() {
  return TQZModelAnnotations::PublishedSchemeType();
}

// "Nodes" and "Links" are declared again with the model collections' types, so that the
// graph's lines write them without an explicit type.
void DefineModelWorkFlow(IQZPublishedConfigSchemeTypeBuilder* builder) {
  Ref<IQZConfigSchemeElementsBuilder> elements = builder->get_Elements();
  elements->AddElement(kNodesElement, TQZModelNodes::PublishedSchemeType().get(), true, "Узлы");
  elements->AddElement(kLinksElement, TQZModelNodeLinks::PublishedSchemeType().get(), true,
                       "Связи");
}

}  // namespace

// Each entry ties a load and a save method to an element name. The methods use the same name
// constants inside, so an entry and its methods have to change together.
QZ_PUBLISHED_PROPERTIES_EX(
    TQZModelWorkFlow, &DefineModelWorkFlow,
    ChildElement<&TQZModelWorkFlow::LoadServiceNodesChild,
                 &TQZModelWorkFlow::SaveServiceNodesChild>(kServiceNodesElement,
                                                           &ServiceNodesSchemeType, false, true)
        .Caption("Сервисные узлы"),
    ChildElement<&TQZModelWorkFlow::LoadServiceLinksChild,
                 &TQZModelWorkFlow::SaveServiceLinksChild>(kServiceLinksElement,
                                                           &ServiceLinksSchemeType, false, true)
        .Caption("Служебные связи"),
    ChildElement<&TQZModelWorkFlow::LoadAnnotationsChild, &TQZModelWorkFlow::SaveAnnotationsChild>(
        kAnnotationsElement, &AnnotationsSchemeType, false, true)
        .Caption("Заметки"))

void RegisterModelWorkFlow() { RegisterPublishedClasses<TQZModelWorkFlow>(); }

void FinalizeModelWorkFlow() noexcept { ReleasePublishedClassTypes<TQZModelWorkFlow>(); }

}  // namespace qz
