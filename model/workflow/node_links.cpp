/*
 * Ties the ports and links of a workflow graph to model sockets and carries an output's value into
 * the input at the other end. An input port follows its link to the source port, reads the output
 * there and hands it to its own socket; a missing step hands over null. Changing an end of a link
 * checks the nodes, holds a model lock during the change and announces a completed link after the
 * lock is released. Service links add identification of nodes by global id and remapping of those
 * ids during cloning. The collections create ports under guids, find them by socket and add or
 * delete links with backup points, and the last part publishes the classes for the stored form.
 */
#include "model/workflow/node_links.h"

#include <utility>

#include "config/published_props.h"
#include "core/base/remembered_cast.h"
#include "core/registry/scopes.h"
#include "core/threads/execution_context.h"
#include "model/constraints/constraint_types.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/node_locking.h"

namespace qz {

namespace {

template <class T>
T* ObjectOf(IUnknown* intf) {
  return RememberedCast<T>(intf);
}

// Gives null both for a port without a node and for a node outside a workflow, so callers need one
// test.
TQZWorkFlow* WorkFlowOfPort(const TQZWorkFlowPort* port) {
  TQZWorkFlowNode* node = port->Node();
  return node ? node->WorkFlow() : nullptr;
}

// A port of cls (an item class of collection) keyed before it joins.
template <class Port>
Port* AddKeyedPort(TQZNamedGuidedCollection* collection, TQZItemClass cls, const TGUID& guid,
                   std::string_view name) {
  // An empty name passes, so a port may be unnamed. The check precedes construction, so a bad name
  // leaves nothing to free.
  if (!name.empty() && !TQZCollection::IsValidName(name))
    CreateSenderErrorFmt(collection, SInvalidIdentifier, {name})->Raise();
  TQZBaseCollectionItem* created = (cls ? cls : collection->ItemClass()).Construct();
  auto* port = dynamic_cast<Port*>(created);
  // The item class comes from the caller or the collection and may not derive from Port. Such an
  // object is freed here, before the error is raised, because no owner holds it yet.
  if (!port) {
    created->Free();
    CreateSenderError(collection, SInvalidItemClass)->Raise();
  }
  // Owns the port while SetGuidAndName and AfterCreate may throw. detach() then hands it to
  // JoinNewItem, and the raw pointer remains for the return value.
  Owned<Port> owned(port);
  port->SetGuidAndName(guid, name);
  static_cast<TQZBaseCollectionItem*>(port)->AfterCreate();
  JoinNewItem(owned.detach(), collection);
  return port;
}

// Tries the position given by hint first and then scans the rest in order. With 5 ports and hint 3
// the order is 3, 0, 1, 2, 4; a hint of -1 or 5 is out of range and gives a plain scan from 0 to
// 4. The hint thus affects speed, and also which port wins if several share one socket. A null
// socket finds nothing, not even a port that has no socket.
template <class Port, class Ports>
Port* FindBySocket(const Ports* ports, IUnknown* socket, int32_t hint) {
  if (!socket) return nullptr;
  const int32_t count = ports->GetCount();
  auto bound = [&](int32_t i) {
    Port* port = ports->ModelPortAt(i);
    // Identity is tested with SameInstance because two COM interface pointers to one object may
    // have different addresses.
    return port->Socket() && SameInstance(port->Socket().get(), socket) ? port : nullptr;
  };
  if (hint >= 0 && hint < count)
    if (Port* port = bound(hint)) return port;
  for (int32_t i = 0; i < count; ++i)
    if (i != hint)
      if (Port* port = bound(i)) return port;
  return nullptr;
}

// The guid is computed from the name and the namespace, so a changed name also changes the guid.
// Both are set in one call to keep them in step.
template <class Port>
void SetIdentity(Port* port, std::string_view name, const TGUID& nameSpace) {
  port->SetGuidAndName(NameGuid(name, {coIdentifiers}, nameSpace), name);
}

}  // namespace

// Translates four socket flags to their port counterparts and drops the others. For example,
// {spService, spHidden} becomes {ppService, ppHidden}.
TQZModelNodePortParameters PortParametersOf(TQZSocketParameters socket) noexcept {
  TQZModelNodePortParameters result;
  if (socket.Contains(spService)) result.Include(ppService);
  if (socket.Contains(spHidden)) result.Include(ppHidden);
  if (socket.Contains(spLinkReadOnly)) result.Include(ppLinkReadOnly);
  if (socket.Contains(spDependenceLink)) result.Include(ppDependenceLink);
  return result;
}

Ref<IQZModelNodeLink> TQZModelNodeLinkArray::ModelNodeLinkAt(int32_t Index) {
  return Ref<IQZWorkFlowLink>(GetItemRaw(Index)).As<IQZModelNodeLink>();
}

// ---------------------------------------------------------------------------------------
// Input ports

TGUID TQZModelNodeInputPort::GuidFromKey(std::string_view key) const {
  // Uses the same namespace and options as SetPortIdentity with service false, so a key equal to
  // the port's name gives the same guid.
  return NameGuid(key, {coIdentifiers}, kNodeInputPortNamespace);
}

// A port that reaches no workflow gives false, so a detached port still refreshes its input.
bool TQZModelNodeInputPort::WorkFlowDestroying() const {
  TQZWorkFlow* flow = WorkFlowOfPort(this);
  return flow && flow->IsDisposed();
}

// Distinguishes three cases: nothing new returns at once, a new access reference for the same
// socket is stored silently, and a new socket also replaces the parameters and calls Changed.
// Swapping the second early return with the access assignment would lose the new access reference.
void TQZModelNodeInputPort::AttachSocket(IQZModelInputSocket* socket,
                                         IQZModelInputSocketAccessReference* access) {
  if (socket == fSocket.get() && access == fSocketAccess.get()) return;
  fSocketAccess = Ref<IQZModelInputSocketAccessReference>(access);
  if (socket == fSocket.get()) return;
  fSocket = Ref<IQZModelInputSocket>(socket);
  // Detaching with a null socket leaves the parameters of the last socket in place.
  if (fSocket) fParameters = PortParametersOf(fSocket->get_SocketParameters());
  Changed(false);
}

// Follows link, source port and output, and sends the result to the socket. Without a link, a
// source port or a model output port it sends null, which replaces the earlier value.
void TQZModelNodeInputPort::DoRefreshInput() {
  if (WorkFlowDestroying()) return;
  Ref<IQZWorkFlowLink> link = get_InputLink();
  Ref<IQZWorkFlowOutputPort> source = link ? link->get_SourcePort() : nullptr;
  Ref<IQZModelNodeOutputPort> output = source ? source.As<IQZModelNodeOutputPort>() : nullptr;
  // The temporary reference returned by get_Output lives until the end of this full expression, so
  // the raw pointer stays valid during the set_Input call.
  set_Input(output ? output->get_Output().get() : nullptr);
}

// Records the link first and then refreshes, since DoRefreshInput reads the value back through
// get_InputLink. If the socket throws, both steps are undone. Setting the link already held does
// nothing, so it does not push the value again.
void TQZModelNodeInputPort::set_InputLink(IQZWorkFlowLink* Link) {
  if (IsDisposed() || SameInstance(Link, fInputLink.get())) return;
  // Holds a reference to the old link, which the inherited setter may otherwise release before a
  // rollback needs it.
  Ref<IQZWorkFlowLink> previous = fInputLink;
  TQZWorkFlowInputPort::set_InputLink(Link);
  if (WorkFlowDestroying()) return;
  try {
    DoRefreshInput();
  } catch (...) {
    // The socket refused what the link brings: the port keeps the link it had (the refused
    // link is not attached), so that it stays free for another one.
    TQZWorkFlowInputPort::set_InputLink(previous.get());
    try {
      // The link is the previous one again, so this gives the socket back the value it had before
      // the refused change.
      DoRefreshInput();
    } catch (...) {
      // The refusal above is the error the caller is told.
    }
    // The inner handler has ended by now, so this rethrows the socket's first refusal and not an
    // error from the second refresh.
    throw;
  }
}

Ref<IQZModelSocket> TQZModelNodeInputPort::GetNodeSocket() {
  return fSocket ? Ref<IQZModelSocket>(fSocket.get()) : nullptr;
}

Ref<IQZModelNodePorts> TQZModelNodeInputPort::GetModelNodePorts() {
  auto* ports = dynamic_cast<TQZModelNodeInputPorts*>(Collection());
  return ports ? Ref<IQZModelNodePorts>(ports) : nullptr;
}

Ref<IQZModelNodeLink> TQZModelNodeInputPort::GetModelInputLink() {
  Ref<IQZWorkFlowLink> link = get_InputLink();
  return link ? link.As<IQZModelNodeLink>() : nullptr;
}

void TQZModelNodeInputPort::SetModelInputLink(IQZModelNodeLink* Link) { set_InputLink(Link); }

void TQZModelNodeInputPort::set_Input(IUnknown* Data) {
  // Without a socket the value is dropped. AttachSocket does not refresh by itself, so a socket
  // attached later does not receive it from there.
  if (fSocket) fSocket->set_Input(Data);
}

void TQZModelNodeInputPort::DoDispose() {
  // The socket references are released after this call so that they are still present while the
  // port disconnects.
  TQZImplements::DoDispose();  // disconnects first
  fSocket = nullptr;
  fSocketAccess = nullptr;
}

void TQZModelNodeMultiInputPort::AfterCreate() {
  TQZImplements::AfterCreate();
  // A second call keeps the existing array and the links in it.
  if (fInputLinks) return;
  fInputLinks = New<TQZModelNodeLinkArray>(this);
  // The callback captures the raw this pointer, which is why DoDispose clears it before freeing
  // the array.
  fInputLinks->OnChange = [this] { DoRefreshInput(); };
}

// Detaches the links from last to first, because detaching a link can shrink the array. The count
// is read again on each pass in case more than one link goes: with 3 links, if detaching index 2
// leaves one, index 1 is skipped and index 0 is still handled.
void TQZModelNodeMultiInputPort::Disconnect() {
  TQZImplements::Disconnect();
  if (!fInputLinks) return;
  for (int32_t i = fInputLinks->Count() - 1; i >= 0; --i) {
    if (i >= fInputLinks->Count()) continue;
    // Keeps the link alive even if the array drops its own reference during the detach.
    Ref<IQZWorkFlowLink> link(fInputLinks->GetItemRaw(i));
    if (auto* object = ObjectOf<TQZWorkFlowLink>(link.get()))
      object->SetTargetPort(nullptr, true);
    else
      link->set_TargetPort(nullptr);
  }
}

// With several links there is no single value to pass on, so a change in the array sends null to
// the socket instead of an output.
void TQZModelNodeMultiInputPort::DoRefreshInput() { set_Input(nullptr); }

// Code that knows a single link sees the first one. The result is null for an empty array, and
// also before AfterCreate and after DoDispose.
Ref<IQZWorkFlowLink> TQZModelNodeMultiInputPort::get_InputLink() {
  return fInputLinks && fInputLinks->Count() > 0 ? Ref<IQZWorkFlowLink>(fInputLinks->GetItemRaw(0))
                                                 : nullptr;
}

// Replaces the whole set: with three links present, setting one leaves just that one, and null
// leaves none. To add a link beside the others, go through the array from get_InputLinks.
void TQZModelNodeMultiInputPort::set_InputLink(IQZWorkFlowLink* Link) {
  if (!fInputLinks) return;
  fInputLinks->Clear();
  if (Link) fInputLinks->Add(Link);
}

void TQZModelNodeMultiInputPort::SetModelInputLink(IQZModelNodeLink* Link) { set_InputLink(Link); }

Ref<IQZWorkFlowLinkArray> TQZModelNodeMultiInputPort::get_InputLinks() {
  return fInputLinks ? Ref<IQZWorkFlowLinkArray>(static_cast<TQZWorkFlowLinkArray*>(fInputLinks))
                     : nullptr;
}

Ref<IQZModelNodeLinkArray> TQZModelNodeMultiInputPort::GetModelInputLinks() {
  return fInputLinks ? Ref<IQZModelNodeLinkArray>(fInputLinks) : nullptr;
}

void TQZModelNodeMultiInputPort::DoDispose() {
  TQZImplements::DoDispose();  // the inherited disconnection detaches the links
  // The field is emptied before the array is freed, so calls that come back to the port meanwhile
  // see no array. This must follow the inherited disposal, because Disconnect walks fInputLinks.
  if (auto* links = std::exchange(fInputLinks, nullptr)) {
    // Stops changes made while the array is freed from calling DoRefreshInput on a port being
    // disposed.
    links->OnChange = nullptr;
    links->Free();
  }
}

// ---------------------------------------------------------------------------------------
// Output ports

TGUID TQZModelNodeOutputPort::GuidFromKey(std::string_view key) const {
  return NameGuid(key, {coIdentifiers}, kNodeOutputPortNamespace);
}

// Follows the same three cases as the input port's AttachSocket, including keeping the old
// parameters when the socket becomes null.
void TQZModelNodeOutputPort::AttachSocket(IQZModelOutputSocket* socket,
                                          IQZModelOutputSocketAccessReference* access) {
  if (socket == fSocket.get() && access == fSocketAccess.get()) return;
  fSocketAccess = Ref<IQZModelOutputSocketAccessReference>(access);
  if (socket == fSocket.get()) return;
  fSocket = Ref<IQZModelOutputSocket>(socket);
  if (fSocket) fParameters = PortParametersOf(fSocket->get_SocketParameters());
  Changed(false);
}

Ref<IQZModelSocket> TQZModelNodeOutputPort::GetNodeSocket() {
  return fSocket ? Ref<IQZModelSocket>(fSocket.get()) : nullptr;
}

Ref<IQZModelNodePorts> TQZModelNodeOutputPort::GetModelNodePorts() {
  auto* ports = dynamic_cast<TQZModelNodeOutputPorts*>(Collection());
  return ports ? Ref<IQZModelNodePorts>(ports) : nullptr;
}

Ref<IQZModelNodeLinkArray> TQZModelNodeOutputPort::GetModelOutputLinks() {
  auto* links = dynamic_cast<TQZModelNodeLinkArray*>(OutputLinks());
  // Null if the inherited port holds a link array of another class.
  return links ? Ref<IQZModelNodeLinkArray>(links) : nullptr;
}

void TQZModelNodeOutputPort::DoDispose() {
  TQZImplements::DoDispose();
  fSocket = nullptr;
  fSocketAccess = nullptr;
}

// ---------------------------------------------------------------------------------------
// Port collections

TQZModelNodeInputPort* TQZModelNodeInputPorts::AddPort(const TGUID& guid, std::string_view name,
                                                       TQZItemClass cls) {
  return AddKeyedPort<TQZModelNodeInputPort>(this, cls, guid, name);
}

TQZModelNodeInputPort* TQZModelNodeInputPorts::FindPortBySocket(IUnknown* socket,
                                                                int32_t hint) const {
  return FindBySocket<TQZModelNodeInputPort>(this, socket, hint);
}

// The service flag selects the namespace for the guid, so the same flag must be used each time one
// port is named, or its guid is computed from another base.
void TQZModelNodeInputPorts::SetPortIdentity(TQZModelNodeInputPort* port, std::string_view name,
                                             bool service) {
  SetIdentity(port, name, service ? kNodeServiceInputPortNamespace : kNodeInputPortNamespace);
}

Ref<IQZModelNode> TQZModelNodeInputPorts::GetModelParentNode() {
  return QueryItemInterface<IQZModelNode>(ParentNode());
}

Ref<IQZModelNodeInputPort> TQZModelNodeInputPorts::ModelInputPortAt(int32_t Index) {
  return QueryItemInterface<IQZModelNodeInputPort>(GetItem(Index));
}

Ref<IQZModelNodeInputPort> TQZModelNodeInputPorts::ModelInputPortByName(std::string_view Name) {
  return QueryItemInterface<IQZModelNodeInputPort>(GetItemByName(Name));
}

TQZModelNodeOutputPort* TQZModelNodeOutputPorts::AddPort(const TGUID& guid, std::string_view name) {
  // The empty class makes AddKeyedPort use the collection's own item class.
  return AddKeyedPort<TQZModelNodeOutputPort>(this, {}, guid, name);
}

TQZModelNodeOutputPort* TQZModelNodeOutputPorts::FindPortBySocket(IUnknown* socket,
                                                                  int32_t hint) const {
  return FindBySocket<TQZModelNodeOutputPort>(this, socket, hint);
}

void TQZModelNodeOutputPorts::SetPortIdentity(TQZModelNodeOutputPort* port, std::string_view name,
                                              bool service) {
  SetIdentity(port, name, service ? kNodeServiceOutputPortNamespace : kNodeOutputPortNamespace);
}

Ref<IQZModelNode> TQZModelNodeOutputPorts::GetModelParentNode() {
  return QueryItemInterface<IQZModelNode>(ParentNode());
}

Ref<IQZModelNodeOutputPort> TQZModelNodeOutputPorts::ModelOutputPortAt(int32_t Index) {
  return QueryItemInterface<IQZModelNodeOutputPort>(GetItem(Index));
}

Ref<IQZModelNodeOutputPort> TQZModelNodeOutputPorts::ModelOutputPortByName(std::string_view Name) {
  return QueryItemInterface<IQZModelNodeOutputPort>(GetItemByName(Name));
}

// Adds ppService to the ports after loading, so the flag does not depend on what was stored. The
// other parameters are copied and kept.
void TQZModelNodeServiceInputPorts::LoadItemsEx(IQZConfigReaderElement* reader, uint8_t mode) {
  TQZModelNodeInputPorts::LoadItemsEx(reader, mode);
  for (int32_t i = 0; i < GetCount(); ++i) {
    TQZModelNodeInputPort* port = ModelPortAt(i);
    TQZModelNodePortParameters parameters = port->Parameters();
    parameters.Include(ppService);
    port->SetParameters(parameters);
  }
}

// Marks output ports in the same way, after the inherited load has filled the collection.
void TQZModelNodeServiceOutputPorts::LoadItemsEx(IQZConfigReaderElement* reader, uint8_t mode) {
  TQZModelNodeOutputPorts::LoadItemsEx(reader, mode);
  for (int32_t i = 0; i < GetCount(); ++i) {
    TQZModelNodeOutputPort* port = ModelPortAt(i);
    TQZModelNodePortParameters parameters = port->Parameters();
    parameters.Include(ppService);
    port->SetParameters(parameters);
  }
}

// ---------------------------------------------------------------------------------------
// Links

void TQZModelNodeLink::CheckPortNodeReady(IUnknown* port) {
  // A null port passes, so callers can hand over an end that is not connected yet.
  if (port) GetPortNode(port)->CheckComponentReady();
}

// Judges a candidate source against the constraints of the input socket at the other end. The
// inherited check comes first and its refusal is final.
bool TQZModelNodeLink::CanAcceptSourcePort(IQZWorkFlowOutputPort* port) {
  if (!TQZWorkFlowLink::CanAcceptSourcePort(port)) return false;
  Ref<IQZModelNodeOutputPort> source =
      port ? Ref<IQZWorkFlowOutputPort>(port).As<IQZModelNodeOutputPort>() : nullptr;
  Ref<IQZModelNodeInputPort> target =
      TargetPort() ? TargetPort().As<IQZModelNodeInputPort>() : nullptr;
  // Constraints need both ends. A link with no target yet accepts the source here, and the pair is
  // judged when CanAcceptTargetPort is asked about the target.
  if (!source || !target) return true;
  Ref<IQZModelInputSocket> socket = target->GetInputSocket();
  Ref<IQZModelSocketConstraintItems> constraints = socket ? socket->get_Constraints() : nullptr;
  return !constraints ||
         constraints->VerifySocket(source->GetOutputSocket().get(), mscmConnectLink, false);
}

// Mirror of CanAcceptSourcePort. The constraints still come from the input socket and the output
// socket is the one verified, so the order in which the ends are connected does not change the
// rule.
bool TQZModelNodeLink::CanAcceptTargetPort(IQZWorkFlowInputPort* port) {
  if (!TQZWorkFlowLink::CanAcceptTargetPort(port)) return false;
  Ref<IQZModelNodeInputPort> target =
      port ? Ref<IQZWorkFlowInputPort>(port).As<IQZModelNodeInputPort>() : nullptr;
  Ref<IQZModelNodeOutputPort> source =
      SourcePort() ? SourcePort().As<IQZModelNodeOutputPort>() : nullptr;
  if (!source || !target) return true;
  Ref<IQZModelInputSocket> socket = target->GetInputSocket();
  Ref<IQZModelSocketConstraintItems> constraints = socket ? socket->get_Constraints() : nullptr;
  // An input port without a socket, or a socket without constraints, accepts any source that
  // passed the inherited check.
  return !constraints ||
         constraints->VerifySocket(source->GetOutputSocket().get(), mscmConnectLink, false);
}

namespace {

// Null when the flow is null or is not a model workflow.
Ref<IQZModelWorkFlow> ModelWorkFlowOf(TQZWorkFlow* flow) {
  auto* model = dynamic_cast<TQZModelWorkFlow*>(flow);
  return model ? Ref<IQZModelWorkFlow>(static_cast<IQZModelWorkFlow*>(model)) : nullptr;
}

}  // namespace

Ref<IQZModelWorkFlow> TQZModelNodeLink::GetModelWorkFlow() { return ModelWorkFlowOf(WorkFlow()); }

// Creates the scope on first use. A disposed link returns null, so no new scope can appear after
// DoDispose has freed the old one.
TQZInterfacesScope* TQZModelNodeLink::Scope() {
  if (IsDisposed()) return nullptr;
  TQZInterfacesScope* scope = TQZInterfacesScope::GetOrCreate(fScope, GetUnknownEntry());
  // A link may be asked for its scope before it belongs to a workflow. The parent is therefore
  // looked for on each call until one has been set.
  if (!scope->get_Parent())
    if (TQZWorkFlow* flow = WorkFlow())
      if (TQZInterfacesScope* parent = flow->GetScope())
        InitializeChildScope(parent, scope->AsScope());
  return scope;
}

Ref<IQZInterfacesScope> TQZModelNodeLink::get_Scope() {
  TQZInterfacesScope* scope = Scope();
  return scope ? Ref<IQZInterfacesScope>(scope->AsScope()) : nullptr;
}

void TQZModelNodeLink::DoDispose() {
  // Takes the pointer out of the field before freeing, so a repeated disposal finds null and does
  // not free the scope twice.
  if (TQZInterfacesScope* scope = fScope.exchange(nullptr)) scope->Free();
  TQZWorkFlowLink::DoDispose();
}

void TQZModelNodeLink::NotifyConnected() {
  auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow());
  if (TQZModelNodeLinkNotifyDelegateConnectionPoint* point =
          flow ? flow->OnConnectModelNodeLink() : nullptr)
    point->Notify(static_cast<IQZModelNodeLink*>(this));
}

// Changes the source end in a fixed order: check the nodes, lock, change, refresh the target,
// unlock, notify.
void TQZModelNodeLink::DoSetSourcePort(IQZWorkFlowOutputPort* port, bool queueErrors,
                                       bool skipChecks, bool& failed) {
  // Must be computed before the change, while SourcePort() is still the old one. With a target set
  // and no source, a new port gives true; replacing source A with B gives false, so a rerouted
  // link is not announced as newly connected.
  const bool completes = !skipChecks && port && !SourcePort() && TargetPort();
  const bool check = ChecksNodeComponents(queueErrors, skipChecks);
  if (check) {
    // Both present ends and the new port are checked before the lock is taken, so a node that is
    // not ready stops the call with the link unchanged.
    CheckPortNodeReady(SourcePort().get());
    CheckPortNodeReady(TargetPort().get());
    CheckPortNodeReady(port);
  }
  TQZModelLockGuard lock = LockLinkSideChange(this, port, nullptr);
  TQZWorkFlowLink::DoSetSourcePort(port, queueErrors, skipChecks, failed);
  // The target port keeps the same link object when its source changes, so its set_InputLink would
  // see nothing new. It has to be told to read the value again.
  if (Ref<IQZModelNodeInputPort> target =
          TargetPort() ? TargetPort().As<IQZModelNodeInputPort>() : nullptr)
    target->RefreshInput();
  // Released before NotifyConnected so that subscribers do not run under this lock.
  lock.Release();
  // The ends are tested again because the change can fail, or leave an end empty, without
  // throwing.
  if (completes && !failed && SourcePort() && TargetPort()) NotifyConnected();
}

// Same order as for the source end, but with no refresh call: an input port refreshes itself when
// its set_InputLink receives a different link.
void TQZModelNodeLink::DoSetTargetPort(IQZWorkFlowInputPort* port, bool queueErrors,
                                       bool skipChecks, bool& failed) {
  const bool completes = !skipChecks && port && !TargetPort() && SourcePort();
  if (ChecksNodeComponents(queueErrors, skipChecks)) {
    CheckPortNodeReady(SourcePort().get());
    CheckPortNodeReady(TargetPort().get());
    CheckPortNodeReady(port);
  }
  TQZModelLockGuard lock = LockLinkSideChange(this, nullptr, port);
  TQZWorkFlowLink::DoSetTargetPort(port, queueErrors, skipChecks, failed);
  lock.Release();
  if (completes && !failed && SourcePort() && TargetPort()) NotifyConnected();
}

Ref<IQZModelNodeOutputPort> TQZModelNodeLink::GetModelSourcePort() {
  return SourcePort() ? SourcePort().As<IQZModelNodeOutputPort>() : nullptr;
}

Ref<IQZModelNodeInputPort> TQZModelNodeLink::GetModelTargetPort() {
  return TargetPort() ? TargetPort().As<IQZModelNodeInputPort>() : nullptr;
}

TQZModelNodeLink* TQZModelNodeLinks::AddLinkWithGuid(const TGUID& guid) {
  // An empty guid means the caller has none to impose, so the link is added the ordinary way.
  if (guid == TGUID{}) return static_cast<TQZModelNodeLink*>(AddLink());
  return static_cast<TQZModelNodeLink*>(AddItemWithGuid(guid));
}

Ref<IQZModelNodeLink> TQZModelNodeLinks::AddModelNodeLinkItem() {
  return QueryItemInterface<IQZModelNodeLink>(AddLink());
}

Ref<IQZModelNodeLink> TQZModelNodeLinks::AddWithGuid(const TGUID& Guid) {
  return QueryItemInterface<IQZModelNodeLink>(AddLinkWithGuid(Guid));
}

Ref<IQZModelNodeLink> TQZModelNodeLinks::ModelNodeLinkAt(int32_t Index) {
  return QueryItemInterface<IQZModelNodeLink>(GetItem(Index));
}

Ref<IQZModelWorkFlow> TQZModelNodeLinks::GetModelWorkFlow() { return ModelWorkFlowOf(WorkFlow()); }

void TQZModelNodeLinks::DeleteModelNodeLinkBackup(IQZModelNodeLink* Link, bool WithBackup) {
  // Keeps the link alive through the backup and the deletion, even if the collection held the last
  // other reference.
  Ref<IQZModelNodeLink> keep(Link);
  if (WithBackup) {
    GetCollectionItem(Link);  // a foreign link leaves no backup point behind
    auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow());
    if (!flow) CreateParamNotInitializedError("WorkFlow", "DeleteModelNodeLinkBackup")->Raise();
    // The backup point is made while the link is still in the collection, and an error here leaves
    // the link undeleted.
    flow->GetConfigBackupService()->CreateBackupPoint(Link, IQZDeleteLinkBackupManager::IID);
  }
  DeleteModelNodeLink(Link);
}

Ref<IQZModelNodeLink> TQZModelNodeLinks::AddModelNodeLinkBackup(
    Ref<IQZBackupPointCookie>& BackupCookie) {
  auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow());
  if (!flow) CreateParamNotInitializedError("WorkFlow", "AddModelNodeLink")->Raise();
  // The workflow and its service are obtained before the link is added, so a failure up to here
  // leaves the collection untouched.
  Ref<IQZConfigBackupService> service = flow->GetConfigBackupService();
  Ref<IQZModelNodeLink> link = AddModelNodeLinkItem();
  try {
    service->CreateBackupPointUpdateCookie(link.get(), IQZAddLinkBackupManager::IID, BackupCookie);
  } catch (...) {
    // A link without its backup point must not remain, so it is deleted before the error goes on
    // to the caller.
    DeleteModelNodeLink(link.get());
    throw;
  }
  return link;
}

// lbAutoDelete is present in each result and the two fields add to it. With Activatable true and
// CreateOnInitNode false, the published defaults, the result is {lbAutoDelete, lbActivatable}.
TQZModelNodeLinkBehaviors TQZModelNodeServiceLink::GetBehaviors() const {
  TQZModelNodeLinkBehaviors behaviors{lbAutoDelete};
  if (fActivatable) behaviors.Include(lbActivatable);
  if (fCreateOnInitNode) behaviors.Include(lbCreateOnInitNode);
  return behaviors;
}

// Identifies a model node by its global id, the kind of guid FindNodeByGuid looks up. The two must
// change together, or stored links no longer find their nodes.
TGUID TQZModelNodeServiceLink::GetNodeGuid(IQZWorkFlowNode* node) {
  Ref<IQZModelNode> model = node ? Ref<IQZWorkFlowNode>(node).As<IQZModelNode>() : nullptr;
  return model ? model->get_GlobalNodeID() : TQZModelNodeLink::GetNodeGuid(node);
}

// Looks the node up through the model unit found in the link's scope. Null means that the unit has
// no available node with this guid.
IQZWorkFlowNode* TQZModelNodeServiceLink::FindNodeByGuid(const TGUID& guid) {
  Ref<IQZModelUnit> unit;
  ScopeGetObject(Scope(), unit);
  Ref<IQZModelNode> node = unit->FindAvailableNode(guid);
  if (!node) return nullptr;
  Ref<IQZWorkFlowNode> graph = node.As<IQZWorkFlowNode>();
  return graph.get();  // the node is held by its workflow
}

// Leaves guid as it is when no cloning context is active or the context has no mapping for it. The
// separate variable keeps a failed lookup from overwriting the caller's value.
void TQZModelNodeServiceLink::MapCloneNodeGuid(TGUID& guid) {
  Ref<IQZCloneComponentInitializeContext> context;
  if (!TryGetContextValue(context)) return;
  TGUID mapped{};
  if (context->TryGetMappedGuid(guid, mapped, true)) guid = mapped;
}

TQZWorkFlowLinkRestoreResult TQZModelNodeServiceLink::RestoreSourcePort(IQZWorkFlowNode* node) {
  TGUID guid = SourceNodeGuid();
  MapCloneNodeGuid(guid);
  // The mapped guid is stored before the inherited restore runs, so a cloned link is restored with
  // the guid of the cloned node, not the original's.
  SetSourceNodeGuid(guid);
  return TQZModelNodeLink::RestoreSourcePort(node);
}

TQZWorkFlowLinkRestoreResult TQZModelNodeServiceLink::RestoreTargetPort(IQZWorkFlowNode* node) {
  TGUID guid = TargetNodeGuid();
  MapCloneNodeGuid(guid);
  // The target end is remapped by itself. If just one of the two nodes was cloned, the other end
  // keeps its guid.
  SetTargetNodeGuid(guid);
  return TQZModelNodeLink::RestoreTargetPort(node);
}

Ref<IQZModelNodeServiceLink> TQZModelNodeServiceLinks::AddServiceLinkItem() {
  return QueryItemInterface<IQZModelNodeServiceLink>(AddLink());
}

Ref<IQZModelNodeServiceLink> TQZModelNodeServiceLinks::ServiceLinkAt(int32_t Index) {
  return QueryItemInterface<IQZModelNodeServiceLink>(GetItem(Index));
}

// ---------------------------------------------------------------------------------------
// Stored form

namespace {
// This and the next three functions tell the scheme builder which item class a collection stores.
// PublishedClass of each collection passes its own one on.
void DefineModelInputPorts(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZModelNodeInputPort::StaticClass());
}
void DefineModelOutputPorts(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZModelNodeOutputPort::StaticClass());
}
void DefineModelLinks(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZModelNodeLink::StaticClass());
}
void DefineServiceLinks(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZModelNodeServiceLink::StaticClass());
}
}  // namespace

// The captions are Russian text. The first says that the link defines the activation order of the
// connected nodes, the second that the link is created automatically when the node it is connected
// to is initialized.
QZ_PUBLISHED_PROPERTIES(TQZModelNodeServiceLink,
                        QZ_PROP(Activatable)
                            .Default(true)
                            .Caption("Флаг, указывающий, что линк определяет порядок "
                                     "активизации подсоединенных узлов"),
                        QZ_PROP(CreateOnInitNode)
                            .Default(false)
                            .Caption("Флаг, указывающий, что линк автоматически создаётся при "
                                     "инициализации узла, к которому он подключен"))

const TQZPublishedClass& TQZModelNodeServiceLinks::PublishedClass() {
  // Built on the first call and shared afterwards; C++ makes this initialization of a local static
  // thread-safe. The other PublishedClass methods below work the same way.
  static const TQZPublishedClass cls(&TQZModelNodeServiceLinks::StaticClass, {},
                                     &DefineServiceLinks);
  return cls;
}

const TQZPublishedClass& TQZModelNodeInputPorts::PublishedClass() {
  static const TQZPublishedClass cls(&TQZModelNodeInputPorts::StaticClass, {},
                                     &DefineModelInputPorts);
  return cls;
}

const TQZPublishedClass& TQZModelNodeOutputPorts::PublishedClass() {
  static const TQZPublishedClass cls(&TQZModelNodeOutputPorts::StaticClass, {},
                                     &DefineModelOutputPorts);
  return cls;
}

const TQZPublishedClass& TQZModelNodeLinks::PublishedClass() {
  static const TQZPublishedClass cls(&TQZModelNodeLinks::StaticClass, {}, &DefineModelLinks);
  return cls;
}

// The class list must stay equal to the one in FinalizeNodeLinks, so that each type registered
// here is also released there.
void RegisterNodeLinks() {
  RegisterPublishedClasses<TQZModelNodeInputPorts, TQZModelNodeOutputPorts, TQZModelNodeLinks,
                           TQZModelNodeServiceLink, TQZModelNodeServiceLinks>();
}

void FinalizeNodeLinks() noexcept {
  ReleasePublishedClassTypes<TQZModelNodeInputPorts, TQZModelNodeOutputPorts, TQZModelNodeLinks,
                             TQZModelNodeServiceLink, TQZModelNodeServiceLinks>();
}

}  // namespace qz
