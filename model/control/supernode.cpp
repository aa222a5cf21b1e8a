/*
 * Keeps a supernode, a component with a whole workflow inside, in step with that workflow. Its
 * ports are mirrored by two inner nodes: the input node repeats the supernode's inputs as outputs,
 * the output node its outputs as inputs, and couplers tie the pairs. Changes travel inwards
 * through SyncSockets and outwards through MirrorFromInner, which ends with SyncSockets to renew
 * the couplers. The engine owns the inner module, runs it by activating the output node, and
 * passes module changes outwards. Locks, configuration brackets and activation cross the border
 * too; flags for the external lock, syncing and an operation's origin stop them from echoing back.
 * Loads leave mirroring to their end, because inner nodes may be replaced meanwhile.
 */
#include "model/control/supernode.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "config/load_config_context.h"
#include "config/persist_helpers.h"
#include "config/scheme_service.h"
#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/registry/scopes.h"
#include "core/registry/service_wrappers.h"
#include "core/threads/progress_process.h"
#include "core/threads/sync.h"
#include "core/threads/thread_pool.h"
#include "model/couplers/couplers.h"
#include "model/engines/generic_engine_ports.h"
#include "model/ports/port_defs.h"
#include "model/workflow/model_node.h"
#include "model/workflow/module_public_nodes.h"
#include "model/workflow/node_activation.h"

namespace qz {

namespace {

// The interface of a port-item list (nil for nil), through the list's own direction (a
// user-defined list reaches IQZModelSocketItems on more than one path).
IQZModelSocketItems* ItemsIntf(TQZModelSocketItems* items) {
  if (auto* inputs = dynamic_cast<TQZModelInputSocketItems*>(items))
    return static_cast<IQZModelInputSocketItems*>(inputs);
  if (auto* outputs = dynamic_cast<TQZModelOutputSocketItems*>(items))
    return static_cast<IQZModelOutputSocketItems*>(outputs);
  return nullptr;
}

// Set while this thread makes an inner node: what the node's set-up asks of the workflow does
// not make the other inner node under the same lock.
thread_local bool tMakingInnerNode = false;

// The vendor that the mapping locator Locator of scope pairs with the vendor of the socket's
// definition (nil when the socket has no definition of a known vendor or the locator pairs it
// with none). A scope without the locator raises its not-found error.
template <class Locator, class Vendor>
Ref<Vendor> PairedVendor(TQZInterfacesScope* scope, IQZModelSocket* socket) {
  Ref<IQZModelSocketDef> def = socket ? socket->get_SocketDef() : nullptr;
  TGUID guid{};  // the GUID of the definition's vendor
  // The locator is keyed by the GUID of the definition's vendor, so the socket's definition has to
  // yield that GUID before there is anything to look up.
  if (!def || !TryGetVendorGuid(def.get(), guid)) return nullptr;
  Ref<Locator> locator;
  ScopeGetObject(scope, locator);
  Ref<Vendor> vendor;
  locator->FindObject(guid, vendor);
  return vendor;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Inner components

TQZModelComponentSocketCouplerItems* TQZModelInnerComponent::SocketCouplers() {
  // Makes the list on first use without a lock. Two threads may each build one, but the exchange
  // below lets a single list in and the loser frees its own.
  if (TQZModelComponentSocketCouplerItems* held = fCouplers.load()) return held;
  auto* made = New<TQZModelComponentSocketCouplerItems>(this, GetScope());
  TQZModelComponentSocketCouplerItems* expected = nullptr;
  if (fCouplers.compare_exchange_strong(expected, made)) return made;
  made->Free();  // another thread published first
  // A failed exchange has written the winning list into expected.
  return expected;
}

// Makes the node's own items and the couplers a position-by-position image of outer. For each
// outer item it tries the coupler already tied to its port, then an item of the same GUID, then a
// new item. Afterwards own item i and coupler i belong to outer item i, which SocketItemEditBegin
// on both sides relies on. A nil outer counts as an empty list and removes what is there.
void TQZModelInnerComponent::SyncSockets(TQZModelSocketItems* outer, bool force) {
  TQZModelSocketItems* own = SideItems();
  TQZModelComponentSocketCouplerItems* couplers = SocketCouplers();
  // What the mirroring changes is not the user's edit.
  const bool syncing = std::exchange(fSyncing, true);
  struct TRestore {
    bool& Flag;
    bool Value;
    ~TRestore() { Flag = Value; }
  } restore{fSyncing, syncing};
  // The ports the component hears now (held, so a new port cannot take a former one's
  // address), to tell afterwards whether the list changed.
  auto ports = [own] {
    std::vector<Ref<IQZModelSocket>> held;
    for (int32_t k = 0; k < own->GetCount(); ++k)
      held.push_back(own->SocketItemObjectAt(k)->GetSocket());
    return held;
  };
  const std::vector<Ref<IQZModelSocket>> before = ports();
  const int32_t count = outer ? outer->GetCount() : 0;
  std::vector<TQZModelSocketItem*> items(static_cast<size_t>(count), nullptr);
  std::vector<TQZModelComponentSocketCouplerItem*> made(static_cast<size_t>(count), nullptr);
  // Keeps one own item from standing for two outer items; entries not filled yet are nil and match
  // nothing.
  auto used = [&](const TQZModelSocketItem* item) {
    return std::find(items.begin(), items.end(), item) != items.end();
  };
  // The couplers' bracket lies inside the items' one, so the items' update ends last, with the
  // couplers already in place.
  InCollectionUpdate(own, [&] {
    InCollectionUpdate(couplers, [&] {
      for (int32_t i = 0; i < count; ++i) {
        TQZModelSocketItem* d = outer->SocketItemObjectAt(i);
        Ref<IQZModelSocket> src = d->GetSocket();
        // The coupler that couples the supernode's port already: at i first, then any.
        TQZModelComponentSocketCouplerItem* c = nullptr;
        // An outer item whose kind is not chosen yet has no port, so no coupler can lead to it; it
        // is matched by GUID further down.
        if (src) {
          auto matches = [&](int32_t k) {
            Ref<IQZModelComponentSocketCoupler> coupler =
                couplers->ComponentSocketCouplerItem(k)->GetComponentSocketCoupler();
            Ref<IQZModelSocket> end = coupler ? OuterEnd(coupler.get()) : nullptr;
            return end && SameInstance(end.get(), src.get());
          };
          // Position i matches when nothing has moved. After a reorder from A, B, C to C, A, B,
          // coupler 0 still leads to A, so the search for C scans on and finds coupler 2.
          if (i < couplers->GetCount() && matches(i)) c = couplers->ComponentSocketCouplerItem(i);
          for (int32_t k = 0; !c && k < couplers->GetCount(); ++k)
            if (matches(k)) c = couplers->ComponentSocketCouplerItem(k);
        }
        TQZModelSocketItem* item = nullptr;
        if (c) {
          Ref<IQZModelComponentSocketCoupler> coupler = c->GetComponentSocketCoupler();
          Ref<IQZModelSocket> inner = InnerEnd(coupler.get());
          // Normally the coupler's inner end names the item. When that end is gone, the item at
          // the coupler's own position is taken, because the last synchronisation left both lists
          // in the same order.
          item = inner ? own->FindSocketItemObject(inner.get()) : nullptr;
          if (!item && c->GetIndex() < own->GetCount())
            item = own->SocketItemObjectAt(c->GetIndex());
          // The item stays and takes over the GUID and name, so renaming an outer port does not
          // replace the inner one.
          if (item && !used(item)) {
            item->SetGuidAndName(d->Guid(), d->Name());
            item->SetDisplayName(d->GetDisplayName());
            if (!inner && item->GetSocket())
              Couple(coupler.get(), src.get(), item->GetSocket().get());
          } else {
            // No item, or one already given to an earlier outer item: both are dropped so that the
            // branch below makes a fresh pair. The old coupler is then left out of made and goes
            // with the surplus.
            item = nullptr;
            c = nullptr;
          }
        }
        if (!c) {
          Ref<IUnknown> kind = src ? PairedKind(src.get()) : nullptr;
          if (!src || force) {
            auto* existing =
                dynamic_cast<TQZModelSocketItem*>(own->FindItemByGuidInternal(d->Guid()));
            if (existing && !used(existing)) {
              // An item of the same GUID is reused when it is in the same state: without a port
              // for an outer item without one, otherwise with a port of the paired kind. If an
              // outer port was changed from variables to a table, the kinds differ and a new item
              // is made.
              const bool reuse = !src ? !existing->GetSocket()
                                      : existing->GetSocket() && kind &&
                                            SameInstance(ItemKind(existing).get(), kind.get());
              if (reuse) item = existing;
            }
          }
          if (!item) {
            // An unfit item of that GUID stays until the surplus goes: a later item of the list
            // may still be coupled to it.
            item =
                static_cast<TQZModelSocketItem*>(own->AddItemWithGuidAndName(d->Guid(), d->Name()));
            // The kind is nil when the outer item has no port or its port has no paired kind; the
            // item is added all the same, to hold the position.
            SetItemKind(item, kind.get());
          }
          item->SetDisplayName(d->GetDisplayName());
          // A coupler is added even when there is nothing to couple yet, so that the couplers keep
          // the same count and positions as the items.
          c = couplers->Add();
          Ref<IQZModelSocket> innerSocket = item->GetSocket();
          if (src && innerSocket)
            Couple(c->GetComponentSocketCoupler().get(), src.get(), innerSocket.get());
        }
        items[static_cast<size_t>(i)] = item;
        made[static_cast<size_t>(i)] = c;
      }
      // The order is set in a second pass because the first one still reads positions: the
      // fallback through c->GetIndex() needs both lists in their former order.
      for (int32_t i = 0; i < count; ++i) {
        // Moving the chosen ones to 0, 1, 2 in turn pushes the rest behind them, which is why the
        // deletions below can simply cut the tail. With X, A, B in the list and A, B chosen, the
        // moves give A, B, X and X is removed.
        items[static_cast<size_t>(i)]->SetIndex(i);
        made[static_cast<size_t>(i)]->SetIndex(i);
      }
      while (own->GetCount() > count) own->Delete(own->GetCount() - 1);
      while (couplers->GetCount() > count) couplers->Delete(couplers->GetCount() - 1);
      // Inside the brackets: who hears the items' change at their end finds the engine's
      // ports in step.
      SyncEnginePorts(force);
    });
  });
  // Compares the ports themselves, position by position: a mere renaming leaves the subscriptions
  // alone, a new, lost or moved port renews them. The argument is false for the node that
  // publishes the supernode's inputs and true for the other.
  if (ports() != before) RenewSocketSubscriptions(!PublishesInputs());
}

void TQZModelInnerComponent::SyncEnginePorts(bool force) {
  Ref<IQZModelComponentEngine> engine = get_Engine();
  // An engine of another class, or none, has no ports to follow the items.
  auto* inner = engine ? dynamic_cast<TQZModelInnerComponentEngine*>(engine.get()) : nullptr;
  if (inner) inner->SyncSocketItems(ItemsIntf(SideItems()), force);
}

void TQZModelInnerComponent::ValidateSide() {
  std::vector<TQZInnerPortInfo> ports;
  TQZModelSocketItems* items = SideItems();
  for (int32_t k = 0; k < items->GetCount(); ++k) {
    TQZModelSocketItem* item = items->SocketItemObjectAt(k);
    auto* core = dynamic_cast<TQZModelGenericSocketItemCore*>(item);
    // An item that is not a TQZModelGenericSocketItemCore cannot report an empty name and counts
    // as named.
    ports.push_back({item->GetDisplayName(), ItemKind(item) != nullptr, core && core->EmptyName()});
  }
  // The inner input node (whose own ports are outputs) speaks of the supernode's inputs.
  ValidateInnerPorts(this, dynamic_cast<TQZModelGenericOutputSocketItems*>(items) != nullptr,
                     ports);
}

// Brings everything that depends on the items in line after an edit: the ports of their kinds
// first, then the subscriptions to those ports, then the engine's ports, and last the supernode,
// which is to mirror the finished state.
void TQZModelInnerComponent::ApplySide() {
  TQZModelSocketItems* items = SideItems();
  for (int32_t k = 0; k < items->GetCount(); ++k) {
    TQZModelSocketItem* item = items->SocketItemObjectAt(k);
    // Setting a kind to itself is not idle: SetItemKind also runs ApplyPortKind, which is the
    // point here.
    SetItemKind(item, ItemKind(item).get());
  }
  RenewSocketSubscriptions(true);
  RenewSocketSubscriptions(false);
  SyncEnginePorts(false);
  PublishSockets(false);
  Changed();
}

void TQZModelInnerComponent::AfterLoadConfig() {
  get_Engine();
  RenewSocketSubscriptions(true);
  RenewSocketSubscriptions(false);
  SyncEnginePorts(true);
  // A node loading with its workflow is a node the workflow's load made (it could not be told
  // beforehand): it skips as well.
  TQZModelGenericWorkFlow* flow = InnerWorkFlow();
  // The exchange comes first in the condition, so the mark is used up even when the workflow is
  // loading, and one mark skips one publication. During a load the supernode sends its own ports
  // inwards at the end; publishing from here would mirror the other way.
  const bool skip = fSkipPublication.exchange(false) || (flow && flow->Loading());
  if (!skip) PublishSockets(true);
  TQZBaseModelComponent::AfterLoadConfig();
}

// Goes by way of the node in the component's scope. Nil while no node holds the component or when
// that node's workflow is not the inside of a supernode.
TQZModelGenericWorkFlow* TQZModelInnerComponent::InnerWorkFlow() {
  Ref<IQZModelNode> node;
  if (!ScopeFindObject(GetScope(), node) || !node) return nullptr;
  auto* model = dynamic_cast<TQZModelNode*>(node.get());
  return model ? dynamic_cast<TQZModelGenericWorkFlow*>(model->WorkFlow()) : nullptr;
}

// Gives the component its way to the supernode. The host is stored after Initialize has returned,
// so when Initialize raises, HasHost stays false and InitializeInnerNode tries again on the next
// request.
Ref<IQZModelInnerComponentAccessReference> TQZModelInnerComponent::InitializeInnerSide(
    IUnknown* a, IQZModelInnerComponentHost* host) {
  Initialize(a);
  {
    std::lock_guard lock(fHostLock);
    fHost = Ref<IQZModelInnerComponentHost>(host);
  }
  return InnerAccessReference();
}

bool TQZModelInnerComponent::HasHost() const {
  std::lock_guard lock(fHostLock);
  return fHost != nullptr;
}

// Finds the host on demand. If none was given yet, asking the workflow for its two inner
// components runs InitializeInnerNode, which reaches InitializeInnerSide on this very object; the
// host is then read again. Nil during a load, after disposal or outside an inner workflow.
Ref<IQZModelInnerComponentHost> TQZModelInnerComponent::Host() {
  {
    std::lock_guard lock(fHostLock);
    if (fHost || IsDisposed()) return fHost;
  }
  // The lock is released by now: InitializeInnerSide takes fHostLock itself on the way back.
  TQZModelGenericWorkFlow* flow = InnerWorkFlow();
  if (flow && !flow->Loading()) {
    flow->InputComponent();
    flow->OutputComponent();
  }
  std::lock_guard lock(fHostLock);
  return fHost;
}

// Resolved anew for each call through the host, so the answer is nil without a host and once the
// supernode is gone.
TQZModelGenericComponent* TQZModelInnerComponent::Supernode() {
  Ref<IQZModelInnerComponentHost> host = Host();
  Ref<IQZModelGenericComponent> supernode = host ? host->GetGenericComponent() : nullptr;
  return dynamic_cast<TQZModelGenericComponent*>(supernode.get());
}

// The supernode's port that an inner port is coupled to, found by comparing inner ends.
// MirrorFromInner uses it to keep an item across edits. It reads fCouplers as it is, since a
// question should not create the list.
Ref<IQZModelSocket> TQZModelInnerComponent::CoupledOuterSocket(IQZModelSocket* innerSocket) {
  TQZModelComponentSocketCouplerItems* couplers = fCouplers.load();
  for (int32_t k = 0; innerSocket && couplers && k < couplers->GetCount(); ++k) {
    Ref<IQZModelComponentSocketCoupler> coupler =
        couplers->ComponentSocketCouplerItem(k)->GetComponentSocketCoupler();
    Ref<IQZModelSocket> end = coupler ? InnerEnd(coupler.get()) : nullptr;
    if (end && SameInstance(end.get(), innerSocket)) return OuterEnd(coupler.get());
  }
  return nullptr;
}

// Sends the node's items outwards: the input node's outputs become the supernode's inputs, the
// output node's inputs its outputs. The call comes back, because MirrorFromInner ends with
// SyncSockets on this component; SyncSockets does not publish, so the round ends there.
void TQZModelInnerComponent::PublishSockets(bool force) {
  Ref<IQZModelInnerComponentHost> host = Host();
  if (!host) return;
  if (PublishesInputs())
    host->MirrorInputSocketItems(ItemsIntf(SideItems()), force);
  else
    host->MirrorOutputSocketItems(ItemsIntf(SideItems()), force);
}

Ref<IQZOperationBrackets> TQZModelInnerComponent::GetSocketConfigureAssist(
    IQZModelSocket* ASocket) {
  TQZModelSocketItem* item = nullptr;
  if (ASocket) {
    get_Engine();
    // A port may lie on either side of the node, so its own type decides which list is searched.
    // An unknown or nil port goes on without an item.
    TQZModelSocketItems* side = ASocket->get_SocketType() == stOutput
                                    ? static_cast<TQZModelSocketItems*>(OutputSocketsObject())
                                    : static_cast<TQZModelSocketItems*>(InputSocketsObject());
    item = side ? side->FindSocketItemObject(ASocket) : nullptr;
  }
  return fConfiguration.GetSocketConfigureAssist(ASocket, item ? item->GetUnknownEntry() : nullptr);
}

// Keeps the cookie in a member until EndItemUpdate, which ends by the cookie and ignores the item
// passed to it.
void TQZModelInnerComponent::BeginItemUpdate(IUnknown* item) {
  fConfiguredItemCookie = BeginSocketItemOperation(dynamic_cast<TQZModelSocketItem*>(item));
}

void TQZModelInnerComponent::EndItemUpdate(IUnknown* /*item*/, bool cancel) {
  EndSocketOperation(fConfiguredItemCookie, cancel);
}

// Opens an operation on the supernode's matching port for the outermost edit of an item. The depth
// is counted before the other tests, so an edit that is skipped because of mirroring or
// configuring still needs its SocketItemEditEnd. For two nested edits the depth goes 0, 1, 2 and
// the operation opens at the first.
void TQZModelInnerComponent::SocketItemEditBegin(TQZModelSocketItem* item) {
  if (fItemEditDepth++ > 0 || fSyncing || Configuring()) return;
  fItemChange = true;
  try {
    // The supernode's port that the item mirrors: its output for the output node's inputs.
    Ref<IQZModelInnerComponentHost> host = Host();
    // The item's index serves as the index of the supernode's port, which holds because both lists
    // are kept in the same order.
    fItemChangeCookie =
        host ? host->BeginSocketOperation(!PublishesInputs(), item->GetIndex()) : nullptr;
  } catch (...) {
    // An edit whose beginning raised gets no end, so flag and depth are taken back here; otherwise
    // the next edit would look nested and open nothing.
    fItemChange = false;
    --fItemEditDepth;
    throw;
  }
}

void TQZModelInnerComponent::SocketItemEditEnd(TQZModelSocketItem* /*item*/, bool changed) {
  // fItemChange is still false when the beginning was skipped, so there is no operation to end.
  if (--fItemEditDepth > 0 || !fItemChange) return;
  fItemChange = false;
  // An edit that raised ends the port's operation cancelled.
  EndSocketOperation(fItemChangeCookie, !changed);
}

void TQZModelInnerComponent::DoDispose() {
  // The exchange takes the list out of the member before it is freed, so CoupledOuterSocket finds
  // no list instead of a freed one.
  if (TQZModelComponentSocketCouplerItems* couplers = fCouplers.exchange(nullptr)) couplers->Free();
  {
    std::lock_guard lock(fHostLock);
    fHost = nullptr;
  }
  TQZBaseModelComponent::DoDispose();
}

// The inner components of both sides.

template <class Side>
Ref<IQZModelInnerComponentAccessReference>
TQZModelInnerSideComponent<Side>::InnerAccessReference() {
  return FindOrCreateReference<typename Side::TAccessReference>(this)
      .template As<IQZModelInnerComponentAccessReference>();
}

template <class Side>
typename Side::TItems* TQZModelInnerSideComponent<Side>::Items() {
  // The interface getter is called for its effect and its result dropped; the object is read after
  // it.
  if constexpr (Side::kPublishesInputs) {
    this->get_OutputSockets();
    return static_cast<typename Side::TItems*>(this->OutputSocketsObject());
  } else {
    this->get_InputSockets();
    return static_cast<typename Side::TItems*>(this->InputSocketsObject());
  }
}

template <class Side>
Ref<IQZModelComponentEngine> TQZModelInnerSideComponent<Side>::CreateEngine() {
  Ref<typename Side::TEngine> engine = Make<typename Side::TEngine>();
  return Ref<IQZModelComponentEngine>(static_cast<typename Side::IEngine*>(engine.get()));
}

// The kind an inner item needs to stand opposite outerSocket. An input port of the supernode, for
// example, is paired with an output kind on the inner input node.
template <class Side>
Ref<IUnknown> TQZModelInnerSideComponent<Side>::PairedKind(IQZModelSocket* outerSocket) {
  Ref<typename Side::IDefVendor> vendor =
      PairedVendor<typename Side::ILocator, typename Side::IDefVendor>(this->GetScope(),
                                                                       outerSocket);
  return vendor ? Ref<IUnknown>(static_cast<IUnknown*>(vendor.get())) : nullptr;
}

// Vendor first, then ApplyPortKind, which works from the vendor just set. A nil kind clears the
// vendor.
template <class Side>
void TQZModelInnerSideComponent<Side>::SetItemKind(TQZModelSocketItem* item, IUnknown* kind) {
  auto* generic = static_cast<typename Side::TItem*>(item);
  Ref<typename Side::IDefVendor> vendor =
      kind ? Ref<IUnknown>(kind).As<typename Side::IDefVendor>() : nullptr;
  generic->SetSocketDefVendor(vendor.get());
  generic->ApplyPortKind(Items()->MappingLocator().get());
}

template <class Side>
Ref<IUnknown> TQZModelInnerSideComponent<Side>::ItemKind(TQZModelSocketItem* item) {
  Ref<typename Side::IDefVendor> vendor =
      static_cast<typename Side::TItem*>(item)->SocketDefVendor();
  return vendor ? Ref<IUnknown>(static_cast<IUnknown*>(vendor.get())) : nullptr;
}

// The coupler's source is the supernode's input port on the input side, the inner node's input
// port on the output side.
template <class Side>
void TQZModelInnerSideComponent<Side>::Couple(IQZModelComponentSocketCoupler* coupler,
                                              IQZModelSocket* outer, IQZModelSocket* inner) {
  IQZModelSocket* sourceEnd = Side::kPublishesInputs ? outer : inner;
  IQZModelSocket* destEnd = Side::kPublishesInputs ? inner : outer;
  Ref<IQZModelInputSocket> source = Ref<IQZModelSocket>(sourceEnd).As<IQZModelInputSocket>();
  Ref<IQZModelOutputSocket> dest = Ref<IQZModelSocket>(destEnd).As<IQZModelOutputSocket>();
  // An end of the wrong direction turns into nil in the conversions above, and the coupler keeps
  // its former ends.
  if (coupler && source && dest) coupler->Recouple(source.get(), dest.get());
}

namespace {
Ref<IQZModelSocket> CouplerSource(IQZModelComponentSocketCoupler* coupler) {
  Ref<IQZModelInputSocket> end = coupler->GetComponentSocketCouplerSource();
  return end ? Ref<IQZModelSocket>(end.get()) : nullptr;
}
Ref<IQZModelSocket> CouplerDest(IQZModelComponentSocketCoupler* coupler) {
  Ref<IQZModelOutputSocket> end = coupler->GetComponentSocketCouplerDest();
  return end ? Ref<IQZModelSocket>(end.get()) : nullptr;
}
}  // namespace

template <class Side>
Ref<IQZModelSocket> TQZModelInnerSideComponent<Side>::OuterEnd(
    IQZModelComponentSocketCoupler* coupler) {
  // The reverse of Couple: the end that Couple filled from outer is the one read here, and
  // InnerEnd reads the other.
  return Side::kPublishesInputs ? CouplerSource(coupler) : CouplerDest(coupler);
}

template <class Side>
Ref<IQZModelSocket> TQZModelInnerSideComponent<Side>::InnerEnd(
    IQZModelComponentSocketCoupler* coupler) {
  return Side::kPublishesInputs ? CouplerDest(coupler) : CouplerSource(coupler);
}

// The member templates are defined in this source file, so these two instantiations are what other
// translation units link against. A new side needs its own line here.
template class TQZModelInnerSideComponent<TQZModelInnerInputSide>;
template class TQZModelInnerSideComponent<TQZModelInnerOutputSide>;

// Input component: output items mirror the supernode's inputs.

TQZModelOutputSocketItems* TQZModelInputComponent::NewOutputSocketItems(IQZInterfacesScope* scope,
                                                                        bool, bool) {
  // The inner lists pass true as the last argument where the supernode's lists pass false.
  return New<TQZModelGenericOutputSocketItems>(this, scope, true);
}

Ref<IQZModelGenericOutputSocketItems> TQZModelInputComponent::GetGenericOutputSockets() {
  return Ref<IQZModelGenericOutputSocketItems>(
      static_cast<IQZModelGenericOutputSocketItems*>(Items()));
}

// Output component: input items mirror the supernode's outputs.

TQZModelInputSocketItems* TQZModelOutputComponent::NewInputSocketItems(IQZInterfacesScope* scope,
                                                                       bool, bool) {
  return New<TQZModelGenericInputSocketItems>(this, scope, true);
}

Ref<IQZModelGenericInputSocketItems> TQZModelOutputComponent::GetGenericInputSockets() {
  return Ref<IQZModelGenericInputSocketItems>(
      static_cast<IQZModelGenericInputSocketItems*>(Items()));
}

// ---------------------------------------------------------------------------------------
// The inner workflow

TQZModelGenericWorkFlow::TQZModelGenericWorkFlow(TQZModelGenericComponent* supernode)
    : fSupernode(supernode), fLockState(this, static_cast<IQZInnerLockOuter*>(this)) {}

TQZModelNode* TQZModelGenericWorkFlow::InputNode() {
  return EnsureInnerNode(fInputNode, IQZModelInputComponentVendor::IID, kInputNodeName);
}

TQZModelNode* TQZModelGenericWorkFlow::OutputNode() {
  return EnsureInnerNode(fOutputNode, IQZModelOutputComponentVendor::IID, kOutputNodeName);
}

TQZModelInnerComponent* TQZModelGenericWorkFlow::InputComponent() {
  // Unlike InputNode, this also gives the component its host, so callers that want to mirror ports
  // come through here.
  return InitializeInnerNode(InputNode());
}

TQZModelInnerComponent* TQZModelGenericWorkFlow::OutputComponent() {
  return InitializeInnerNode(OutputNode());
}

// Connects an inner node's component to the supernode once. While a load runs, or without a
// supernode, the component is returned unconnected; a later call makes up for it.
TQZModelInnerComponent* TQZModelGenericWorkFlow::InitializeInnerNode(TQZModelNode* node) {
  Ref<IQZModelComponent> component = node ? node->GetComponent() : nullptr;
  auto* inner = dynamic_cast<TQZModelInnerComponent*>(component.get());
  if (!inner || !fSupernode || Loading()) return inner;
  // Two threads may ask for the same component; the lock makes the HasHost test and the
  // initialisation one step.
  std::lock_guard lock(fInitLock);
  if (!inner->HasHost() && !inner->IsDisposed()) {
    Ref<IQZModelInnerComponentHost> host =
        FindOrCreateReference<TQZModelInnerComponentHost>(fSupernode)
            .As<IQZModelInnerComponentHost>();
    // The component is given reference objects, not the node and the supernode themselves. The
    // host looks the supernode up for each call and answers nil once it is gone.
    Ref<IQZReference> nodeReference = FindOrCreateReference(node);
    inner->InitializeInnerSide(nodeReference.get(), host.get());
  }
  return inner;
}

// Finds or makes one of the two inner nodes. An existing node is recognised by its name among the
// service nodes, which is how a loaded node is taken over; otherwise a node of the given kind is
// added, named and initialised.
TQZModelNode* TQZModelGenericWorkFlow::EnsureInnerNode(std::atomic<TQZModelNode*>& slot,
                                                       const TGUID& kind, std::string_view name) {
  if (TQZModelNode* node = slot.load()) return node;
  std::lock_guard lock(fNodesLock);
  // Asked again under the lock: another thread may have filled the slot while this one waited.
  if (TQZModelNode* node = slot.load()) return node;
  // A loaded workflow holds the node already. While a load runs the node found may still be
  // replaced: it is not kept.
  TQZModelNodes* services = ServiceNodesObject();
  // The address of the slot tells which of the two nodes is wanted.
  const bool input = &slot == &fInputNode;
  for (int32_t i = 0; services && i < services->GetCount(); ++i) {
    TQZModelNode* node = services->ModelNodeAt(i);
    if (node->Name() == name) {
      FitExecutionOrderPorts(node, input);
      if (!Loading()) slot.store(node);
      return node;
    }
  }
  Ref<IQZModelComponentVendorsLocator> locator;
  if (!ScopeFindObject(GetScope(), locator))
    CreateErrorFmt(SContextObjectNotFound, {GuidToString(IQZModelComponentVendorsLocator::IID)})
        ->Raise();
  Ref<IQZModelComponentVendor> vendor;
  locator->GetObject(kind, vendor);
  TQZModelNode* node = ServiceNodesObject()->AddModelNode();
  const bool outerMaking = std::exchange(tMakingInnerNode, true);
  struct TRestore {
    bool Value;
    ~TRestore() { tMakingInnerNode = Value; }
  } restore{outerMaking};
  try {
    // Name and service ports are settled before Initialize, so a node made here does not start
    // with the ports of an ordinary node, as a loaded one may.
    node->SetName(name);
    node->SetServicePortOptions(ExecutionOrderSides(input));
    node->Initialize(vendor.get());
  } catch (...) {
    // A node that failed to initialise is taken out again. The slot is still empty, so the next
    // request starts over instead of finding half a node.
    if (!node->IsDisposed()) ServiceNodesObject()->DeleteNodeObject(node);
    throw;
  }
  // Stored before the ordering, because OrderServiceNodes reads the nodes from their slots.
  slot.store(node);
  OrderServiceNodes();
  return node;
}

TQZModelNode* TQZModelGenericWorkFlow::EnsureVariablesNode() {
  TQZModelNode* node = TQZModelWorkFlow::EnsureVariablesNode();
  // The service nodes of an inner workflow are the variables node and the two inner nodes: a
  // fresh workflow lists all three. A load brings its own nodes, a node being made is not asked
  // again, and a scope without an inner node's kind (a workflow not placed yet) lacks that node,
  // as it lacks the variables node without its kind.
  Ref<IQZModelComponentVendorsLocator> locator;
  if (!Loading() && !IsDisposed() && !tMakingInnerNode && ScopeFindObject(GetScope(), locator)) {
    Ref<IQZModelComponentVendor> kind;
    if (!fInputNode.load() && locator->FindObject(IQZModelInputComponentVendor::IID, kind) && kind)
      InputNode();
    // Drops the vendor found for the input node; otherwise it could pass for an answer to the
    // second lookup.
    kind.reset();
    if (!fOutputNode.load() && locator->FindObject(IQZModelOutputComponentVendor::IID, kind) &&
        kind)
      OutputNode();
  }
  // The variables node comes first among the service nodes; if it was added after the inner nodes,
  // all are put in order.
  if (node && node->GetIndex() != 0) OrderServiceNodes();
  return node;
}

TQZServicePortOptions TQZModelGenericWorkFlow::ExecutionOrderSides(bool input) noexcept {
  // The inner input node starts the inner order and the inner output node ends it.
  return TQZServicePortOptions{input ? spoSynchronizationOutput : spoSynchronizationInput};
}

// Cuts a node down to the one execution-order port of its side. The inner input node keeps its
// output port and loses the input port, the output node the other way round. A node that already
// has these options is left alone together with its links.
void TQZModelGenericWorkFlow::FitExecutionOrderPorts(TQZModelNode* node, bool input) {
  const TQZServicePortOptions sides = ExecutionOrderSides(input);
  if (node->ServicePortOptions() == sides) return;
  node->SetServicePortOptions(sides);
  // A port made before the node was known as an inner node goes (with any link to it).
  if (!sides.Contains(spoSynchronizationInput))
    if (TQZModelNodeMultiInputPort* port = node->SynchronizationInputPort())
      node->ServiceInputPorts()->Delete(port->GetIndex());
  if (!sides.Contains(spoSynchronizationOutput))
    if (TQZModelNodeOutputPort* port = node->SynchronizationOutputPort())
      node->ServiceOutputPorts()->Delete(port->GetIndex());
}

// Order: variables, input, output, without gaps for missing nodes. Without a variables node, the
// input node gets index 0 and the output node 1. A node already in place is not moved, which
// spares a needless change.
void TQZModelGenericWorkFlow::OrderServiceNodes() {
  int32_t next = 0;
  for (TQZModelNode* node : {VariablesNode(), fInputNode.load(), fOutputNode.load()}) {
    if (!node) continue;
    if (node->GetIndex() != next) node->SetIndex(next);
    ++next;
  }
}

// Loads the workflow while treating the inner nodes as unknown, since the load may keep or replace
// them. The slots are emptied, the nodes now held are told not to publish, and finish puts back
// what survived, whether the load succeeded or raised.
void TQZModelGenericWorkFlow::LoadConfig(IQZConfigReaderElement* reader) {
  std::array<TQZModelNode*, 2> held{};
  {
    // Emptying the slots and raising the depth happen under the lock that EnsureInnerNode takes. A
    // thread making a node there thus sees a load running and does not keep a node that may be
    // replaced.
    std::lock_guard lock(fNodesLock);
    held = {fInputNode.exchange(nullptr), fOutputNode.exchange(nullptr)};
    fLoadDepth.fetch_add(1);
  }
  // Done before the load, while both nodes surely still exist; afterwards their addresses are good
  // for comparing only.
  for (TQZModelNode* node : held) {
    Ref<IQZModelComponent> component = node ? node->GetComponent() : nullptr;
    if (auto* inner = dynamic_cast<TQZModelInnerComponent*>(component.get()))
      inner->SkipNextPublication();
  }
  auto finish = [&] {
    std::lock_guard lock(fNodesLock);
    // The depth is a count, so Loading() stays true until the outermost of nested loads has
    // finished.
    fLoadDepth.fetch_sub(1);
    // A node the load kept is the inner node still; one it replaced is gone (only its address
    // is compared), and the stored form's node is found by name on first use.
    TQZModelNodes* services = ServiceNodesObject();
    // A former node goes back into its slot if it is still in the service list and no other node
    // has taken the slot. One the load replaced is not found, and its slot stays empty until
    // EnsureInnerNode looks by name.
    for (int32_t k = 0; k < 2; ++k) {
      std::atomic<TQZModelNode*>& slot = k == 0 ? fInputNode : fOutputNode;
      for (int32_t i = 0; held[k] && services && i < services->GetCount(); ++i)
        if (services->ModelNodeAt(i) == held[k] && !slot.load()) slot.store(held[k]);
    }
    // The nodes read have the execution-order ports of ordinary nodes until told otherwise.
    for (int32_t i = 0; services && i < services->GetCount(); ++i) {
      TQZModelNode* node = services->ModelNodeAt(i);
      if (node->Name() == kInputNodeName || node->Name() == kOutputNodeName)
        FitExecutionOrderPorts(node, node->Name() == kInputNodeName);
    }
  };
  try {
    TQZModelWorkFlow::LoadConfig(reader);
  } catch (...) {
    // Without this the depth would stay raised after a failed load, and the workflow would count
    // as loading for good.
    finish();
    throw;
  }
  finish();
}

// Tells the lock state which inner nodes a lock concerns. For a lock of an ordinary node and the
// output node, Empty and HasInputNode are false and HasOutputNode is true. Empty keeps a lock that
// names no nodes apart from one that names ordinary nodes.
void TQZModelGenericWorkFlow::NodesLocking(const std::vector<TQZModelNode*>& nodes, int32_t kind) {
  if (IsDisposed()) return;
  TQZInnerLockNodes info;
  info.Empty = nodes.empty();
  // The slots are read as they are; taking a lock does not make an inner node.
  TQZModelNode* input = fInputNode.load();
  TQZModelNode* output = fOutputNode.load();
  for (TQZModelNode* node : nodes) {
    if (input && node == input) info.HasInputNode = true;
    if (output && node == output) info.HasOutputNode = true;
  }
  // The lock period belongs to the operation whose lock context is current (the workflow's
  // lock has made its context current before it calls here).
  Ref<IQZModelLockContext> context;
  TryGetContextValue(context);
  fLockState.BeforeLockNodes(kind, info, context.get());
}

void TQZModelGenericWorkFlow::NodesUnlocked(IUnknown* /*cookie*/) {
  if (IsDisposed()) return;
  fLockState.AfterUnlockNodes();
}

// The node that holds the supernode, together with its workflow. Callers get both or neither, so a
// non-nil result means outerFlow may be used.
TQZModelNode* TQZModelGenericWorkFlow::OuterNode(TQZModelWorkFlow*& outerFlow) const {
  TQZModelNode* outer = fSupernode ? fSupernode->OuterNode() : nullptr;
  outerFlow = outer ? dynamic_cast<TQZModelWorkFlow*>(outer->WorkFlow()) : nullptr;
  return outerFlow ? outer : nullptr;
}

// Fetches outside data when the inner input node is activated from inside: the inputs of the
// supernode's node are activated first and waited for. If they are all active already, nothing
// happens outside.
void TQZModelGenericWorkFlow::NodeActivating(TQZModelNode* node, TQZProcessingMode mode) {
  TQZModelWorkFlow::NodeActivating(node, mode);
  // The external lock flag is set while the supernode itself works on the inner workflow, as in
  // Execute. The outer side is then at work already and must not be asked again from here.
  if (IsDisposed() || node != fInputNode.load() || IsExternallyLocked(this)) return;
  TQZModelWorkFlow* outerFlow = nullptr;
  TQZModelNode* outer = OuterNode(outerFlow);
  TQZModelNodeInputPorts* ports = outer ? outer->ModelInputPorts() : nullptr;
  if (!ports || ports->GetCount() == 0) return;
  bool allActive = true;
  for (int32_t i = 0; i < ports->GetCount(); ++i) {
    TQZModelNodeInputPort* port = ports->ModelPortAt(i);
    // An input without a port counts as not active, so it too sends the request outwards.
    if (!port->Socket() || port->Socket()->get_Status() != ssActive) allActive = false;
  }
  if (allActive) return;
  // The outer work runs under the lock period's context, for the operation that began it.
  TQZInnerLockContextScope scope = fLockState.EnterContext(true);
  // With a running activation the outer work appears as a child step of its progress; without one
  // process stays nil.
  Ref<IQZProgressTrackerProcess> parent = node->RunningActivation();
  Ref<IQZProgressTrackerProcess> process;
  if (parent) parent->CreateChildProcess(process, "External data", 0, nullptr);
  // Just the inputs, not the node itself: running the supernode would execute this inner workflow
  // again.
  Ref<IQZWorkItem> item = outerFlow->ActivateNodeInputs(static_cast<IQZModelNode*>(outer),
                                                        process.get(), namSynchronous);
  // The input node must not go on before its data is there; a failure outside is raised here and
  // stops the inner activation.
  if (item) item->WaitForAndRaise(kWaitInfinite);
}

// Carries a deactivation outwards: once the inner output node has lost its results, those of the
// supernode are stale and its node is deactivated as well. The flag test skips this when the
// supernode caused the deactivation, as DeactivateInnerNodes does.
void TQZModelGenericWorkFlow::NodeDeactivated(TQZModelNode* node) {
  TQZModelWorkFlow::NodeDeactivated(node);
  if (IsDisposed() || node != fOutputNode.load() || IsExternallyLocked(this)) return;
  TQZModelWorkFlow* outerFlow = nullptr;
  TQZModelNode* outer = OuterNode(outerFlow);
  // An output node without inputs gives the supernode nothing to lose.
  if (!outer || !node->ModelInputPorts() || node->ModelInputPorts()->GetCount() == 0) return;
  // One active output is enough; with none active, the supernode's node has nothing left to
  // withdraw.
  bool active = false;
  TQZModelNodeOutputPorts* ports = outer->ModelOutputPorts();
  for (int32_t i = 0; ports && i < ports->GetCount(); ++i) {
    TQZModelNodeOutputPort* port = ports->ModelPortAt(i);
    if (port->Socket() && port->Socket()->get_Status() == ssActive) active = true;
  }
  if (!active) return;
  TQZInnerLockContextScope scope = fLockState.EnterContext(true);
  Ref<IQZWorkItem> item =
      outerFlow->DeactivateNode(static_cast<IQZModelNode*>(outer), namSynchronous);
  if (item) item->WaitForAndRaise(kWaitInfinite);
}

TQZModelGenericWorkFlow::TInnerOperation* TQZModelGenericWorkFlow::OperationOf(
    TQZModelNode* node) noexcept {
  // The slots are nil until the nodes exist, so without this test a nil node would match an empty
  // slot.
  if (!node) return nullptr;
  if (node == fInputNode.load()) return &fInputOperation;
  if (node == fOutputNode.load()) return &fOutputOperation;
  return nullptr;
}

// When the user configures an inner node, the node around the supernode enters configuration too.
// A bracket opened by BeginEngineOperation is recognised by FromEngine and left alone, since there
// the supernode is the one being configured.
void TQZModelGenericWorkFlow::NodeConfigureBegun(TQZModelNode* node) {
  TQZModelWorkFlow::NodeConfigureBegun(node);
  TInnerOperation* op = OperationOf(node);
  if (!op || op->FromEngine.load()) return;
  // Set before the outer bracket opens: opening it can lead back to BeginEngineOperation, which
  // returns at once for an operation that came from inside.
  op->FromInside = true;
  op->OuterAssist = nullptr;
  op->OuterCookie = nullptr;
  if (!fSupernode) return;
  try {
    TQZInnerLockContextScope scope = fLockState.EnterContext(true);
    Ref<IQZOperationBrackets> assist =
        fSupernode->GenericAccessReference()->GetOuterConfigureAssist();
    if (assist) {
      assist->BeginOperation(op->OuterCookie);
      op->OuterAssist = std::move(assist);
    }
  } catch (...) {
    // Back to the idle state: no bracket was opened outside, so the ending must find nothing to
    // close.
    op->OuterCookie = nullptr;
    op->OuterAssist = nullptr;
    op->FromInside = false;
    throw;
  }
}

void TQZModelGenericWorkFlow::NodeConfigureEnding(TQZModelNode* node, bool cancel) {
  TQZModelWorkFlow::NodeConfigureEnding(node, cancel);
  TInnerOperation* op = OperationOf(node);
  if (!op) return;
  // The exchange clears the mark while testing it. A bracket that the engine ends needs nothing
  // done outside.
  if (op->FromEngine.exchange(false)) return;
  struct TIdle {
    TInnerOperation* Op;
    // Runs after the outer bracket has ended, and also if that raises. Until then FromInside has
    // to hold, so that the outer end does not end the inner brackets a second time.
    ~TIdle() { Op->FromInside = false; }
  } idle{op};
  Ref<IQZOperationBrackets> assist = std::move(op->OuterAssist);
  // Dropped unended (a refused check), the cookie still ends the node's bracket.
  Ref<IQZOperationBracketsCookie> cookie = std::move(op->OuterCookie);
  if (!assist || !cookie) return;
  TQZInnerLockContextScope scope = fLockState.EnterContext(true);
  assist->EndOperation(cookie, cancel);
}

// Opens a configuration bracket on both inner nodes when the supernode's engine begins a change,
// making the nodes if need be. If the second node refuses, the outer handler cancels the bracket
// of the first, so the two are open together or not at all.
void TQZModelGenericWorkFlow::BeginEngineOperation() {
  if (OperationFromInside()) return;
  TQZExternalLockFlagGuard flag(this);
  try {
    for (auto [node, op] :
         {std::pair{InputNode(), &fInputOperation}, std::pair{OutputNode(), &fOutputOperation}}) {
      op->EngineCookie = nullptr;
      Ref<IQZOperationBracketsEx> assist = node->GetConfigureAssist();
      // Set just around the call: it tells NodeConfigureBegun, which runs inside it, that the
      // engine is asking.
      op->FromEngine = true;
      try {
        assist->BeginOperationEx(op->EngineCookie);
      } catch (...) {
        op->FromEngine = false;
        op->EngineCookie = nullptr;
        throw;
      }
      // Set again while the engine ends the bracket.
      op->FromEngine = false;
    }
  } catch (...) {
    EndEngineOperation(true);
    throw;
  }
}

// Ends what BeginEngineOperation opened. A side without a cookie is passed over, so the call does
// no harm after a beginning that failed halfway or was skipped.
void TQZModelGenericWorkFlow::EndEngineOperation(bool cancel) {
  if (OperationFromInside()) return;
  TQZExternalLockFlagGuard flag(this);
  // The first error is kept and raised at the end, so a failure at the input node does not leave
  // the output node's bracket open.
  std::exception_ptr failure;
  for (auto [node, op] : {std::pair{fInputNode.load(), &fInputOperation},
                          std::pair{fOutputNode.load(), &fOutputOperation}}) {
    // Taken out of the member before use, so a second call finds no cookie and does not end the
    // bracket twice.
    Ref<IQZOperationBracketsExCookie> cookie = std::move(op->EngineCookie);
    if (!cookie || !node) continue;
    op->FromEngine = true;
    try {
      node->GetConfigureAssist()->EndOperationEx(cookie, cancel);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    op->FromEngine = false;
  }
  if (failure) std::rethrow_exception(failure);
}

void TQZModelGenericWorkFlow::LockOuterNode(uint8_t kind, Ref<IUnknown>& cookie) {
  // A supernode outside a node has nothing to lock.
  if (!fSupernode || !fSupernode->OuterNode()) return;
  Ref<IQZModelLockCookie> lock = fSupernode->GenericAccessReference()->LockOuterNode(kind);
  // The cookie travels through the lock state as a plain IUnknown; UnlockOuterNode turns it back
  // into a lock cookie.
  cookie = lock ? Ref<IUnknown>(static_cast<IUnknown*>(lock.get())) : nullptr;
}

void TQZModelGenericWorkFlow::UnlockOuterNode(IUnknown* cookie) {
  Ref<IQZModelLockCookie> lock = cookie ? Ref<IUnknown>(cookie).As<IQZModelLockCookie>() : nullptr;
  if (lock && fSupernode && fSupernode->OuterNode())
    fSupernode->GenericAccessReference()->UnlockOuterNode(lock);
}

void TQZModelGenericWorkFlow::DoDispose() {
  // The slots are emptied before the base class disposes of the nodes, so a late call compares
  // against nil and not against a node that is gone.
  fInputNode = nullptr;
  fOutputNode = nullptr;
  TQZModelWorkFlow::DoDispose();
}

// ---------------------------------------------------------------------------------------
// The supernode engine

TQZModelGenericUnit* TQZModelGenericComponentEngine::Unit() {
  // Makes the inner module on first use. The quick test needs no lock; the one repeated under
  // fUnitLock keeps two threads from building two modules.
  if (TQZModelGenericUnit* unit = fUnit.load()) return unit;
  std::lock_guard lock(fUnitLock);
  if (TQZModelGenericUnit* unit = fUnit.load()) return unit;
  auto* unit = New<TQZModelGenericUnit>(fComponent);
  // The module's scope becomes a child of the engine's scope, which places the inner workflow
  // within the surroundings of the supernode.
  InitializeChildScope(GetScope(), unit->GetScope()->AsScope());
  // The handlers capture the bare engine pointer. That holds because the engine owns the module
  // and frees it in its own DoDispose.
  unit->NodeChangeHandler = [this](TQZModelWorkFlow*) { InnerModuleChanged(); };
  unit->ViewsNodeChangeHandler = [this](TQZModelWorkFlow*) { InnerModuleChanged(); };
  unit->OnVendorChange = [this] { InnerVendorsChanged(); };
  unit->OnConnectionChange = [this] { InnerConnectionsChanged(); };
  // The links of the module's workflows are restored once the whole load has been read, after
  // the engine's own load: that step is the supernode's own work on its inner workflow too.
  const void* inner = unit->InnerWorkFlow();
  for (TQZModelWorkFlow* flow : {unit->WorkFlow(), unit->Connections(), unit->Views()}) {
    if (!flow) continue;
    flow->ConfigLoadedHandler = [inner] { SetExternalLockFlag(inner); };
    flow->ConfigLoadedAfterHandler = [inner] { ClearExternalLockFlag(inner); };
  }
  // Published last, once scope and handlers are set, because the quick test above and
  // DoQueryInterface read fUnit without the lock.
  fUnit.store(unit);
  return unit;
}

void TQZModelGenericComponentEngine::InnerVendorsChanged() {
  if (fDisposing.load()) return;
  // There is no connection point before the first RegisterInnerItems, and then nobody outside to
  // notify either; the module change is reported in both cases.
  if (fInnerVendorsPoint) fInnerVendorsPoint->Notify();
  InnerModuleChanged();
}

void TQZModelGenericComponentEngine::InnerConnectionsChanged() {
  if (fDisposing.load()) return;
  if (fInnerConnectionsPoint) fInnerConnectionsPoint->Notify();
  InnerModuleChanged();
}

void TQZModelGenericComponentEngine::SyncPorts() {
  TQZModelBaseComponentEngine::SyncPorts();
  RegisterInnerItems();
}

// Makes the inner module's vendors and connections known to the outer module through the node that
// holds the supernode. It runs with each SyncPorts, so a repeated call replaces the former
// registrations rather than adding to them.
void TQZModelGenericComponentEngine::RegisterInnerItems() {
  if (fDisposing.load() || !fComponent) return;
  // Only a supernode held by a node registers (the registrations go through that node).
  if (!fComponent->OuterNode()) return;
  Ref<IQZModelGenericComponentAccessReference> component = fComponent->GenericAccessReference();
  TQZModelGenericUnit* unit = Unit();
  std::lock_guard lock(fRegistrationLock);
  if (!fInnerVendorsPoint) fInnerVendorsPoint = New<TQZNotifyDelegateConnectionPoint>();
  if (!fInnerConnectionsPoint) fInnerConnectionsPoint = New<TQZNotifyDelegateConnectionPoint>();
  // The new registrations first, so the outer module never misses the inner vendors.
  Ref<IQZCookie> vendors = component->RegisterInnerVendors(
      static_cast<IQZOwnModelComponentVendorsLocator*>(unit->OwnLocator()), fInnerVendorsPoint);
  Ref<IQZCookie> connections = component->RegisterInnerConnections(fInnerConnectionsPoint);
  // After the swap the locals hold the former cookies, which are released at the end of the
  // function, when the new registrations already stand. If the outer node isolates inner vendors
  // the new cookies are nil, and this merely withdraws the old ones.
  std::swap(fInnerVendorsCookie, vendors);
  std::swap(fInnerConnectionsCookie, connections);
}

void TQZModelGenericComponentEngine::UnregisterInnerItems() noexcept {
  Ref<IQZCookie> vendors, connections;
  {
    std::lock_guard lock(fRegistrationLock);
    vendors = std::move(fInnerVendorsCookie);
    connections = std::move(fInnerConnectionsCookie);
  }
  // Releasing a cookie withdraws its registration (outside the lock: the module reports it).
  vendors = nullptr;
  connections = nullptr;
}

namespace {

// Bounds the walk over derivations and enclosing supernodes (a cycle refuses).
constexpr int kMaxVendorNesting = 64;

// The supernode component an interfaces scope holds, and the node that holds it.
Ref<IQZModelGenericComponent> ScopeSupernode(IUnknown* holder) {
  // Goes from the holder to its scope and looks there; a holder without a scope, or a scope that
  // knows no supernode, yields nil.
  Ref<IQZInterfacesScopeContainer> container =
      holder ? Ref<IUnknown>(holder).As<IQZInterfacesScopeContainer>() : nullptr;
  Ref<IQZInterfacesScope> scope = container ? container->get_Scope() : nullptr;
  Ref<IUnknown> found;
  if (!scope || !scope->FindObject(IQZModelGenericComponent::IID, found) || !found) return nullptr;
  return found.As<IQZModelGenericComponent>();
}

Ref<IQZModelNode> ScopeNode(IUnknown* holder) {
  Ref<IQZInterfacesScopeContainer> container =
      holder ? Ref<IUnknown>(holder).As<IQZInterfacesScopeContainer>() : nullptr;
  Ref<IQZInterfacesScope> scope = container ? container->get_Scope() : nullptr;
  Ref<IUnknown> found;
  if (!scope || !scope->FindObject(IQZModelNode::IID, found) || !found) return nullptr;
  return found.As<IQZModelNode>();
}

}  // namespace

TQZModelNode* EnclosingSupernodeNode(TQZInterfacesScope* scope) {
  Ref<IQZModelGenericComponent> super;
  if (!scope || !ScopeFindObject(scope, super) || !super) return nullptr;
  // The node is looked up from the supernode and not from scope, which may lie inside and answer
  // with an inner node.
  Ref<IQZModelNode> node = ScopeNode(super.get());
  return dynamic_cast<TQZModelNode*>(node.get());
}

TQZModelUnit* SupernodeInnerModule(IQZModelComponent* component) {
  Ref<IQZModelComponentEngine> engine = component ? component->get_Engine() : nullptr;
  auto* generic = dynamic_cast<TQZModelGenericComponentEngine*>(engine.get());
  // Unit() makes the module if there is none yet, so asking here is not free of effects, unlike
  // the two DoQueryInterface methods below.
  return generic ? generic->Unit() : nullptr;
}

// Decides whether a node of this vendor may be placed inside the supernode. Refused is a vendor
// that leads back to the supernode itself by derivation, directly or by way of the supernodes that
// enclose it; otherwise the supernode would come to contain itself.
bool TQZModelGenericUnit::AcceptVendor(IQZModelComponentVendor* vendor) {
  return AcceptVendorAt(vendor, 0);
}

// Follows a derived vendor to the vendor it is based on, then a vendor offered by some supernode's
// module to the nodes around it. AcceptOwnerChain calls back here for each of those nodes, and
// depth counts across both methods, so a cycle through either path ends in a refusal.
bool TQZModelGenericUnit::AcceptVendorAt(IQZModelComponentVendor* vendor, int depth) {
  if (!vendor) return true;
  // Depths 0 to 64 are looked at; 65 is refused.
  if (depth > kMaxVendorNesting) return false;
  Ref<IQZModelComponentVendor> held(vendor);
  if (Ref<IQZDerivedModelComponentVendor> derived = held.As<IQZDerivedModelComponentVendor>()) {
    Ref<IQZModelComponent> base = derived->get_BaseComponent();
    Ref<IQZModelComponentVendor> next;
    if (base) {
      Ref<IQZModelGenericComponent> super = base.As<IQZModelGenericComponent>();
      // The vendor derives from this very supernode, which is the case the whole walk looks for.
      if (super && fSupernode &&
          SameInstance(super.get(), static_cast<IQZModelGenericComponent*>(fSupernode)))
        return false;
      next = base->GetComponentVendor();
    } else if (Ref<IQZModelComponentVendorInfo> info = held.As<IQZModelComponentVendorInfo>()) {
      // Without its base component: the vendor it derives from, by its parent's GUID.
      Ref<IQZInterfaceInfo> parent = info->get_Parent();
      Ref<IQZModelComponentVendorsLocator> locator;
      Ref<IUnknown> found;
      if (parent && ScopeFindObject(UnitScope(), locator) && locator &&
          locator->FindObject(parent->get_Guid(), found) && found)
        next = found.As<IQZModelComponentVendor>();
    }
    // A vendor that names itself as its base is not followed. If neither route gives a next
    // vendor, the derivation counts as acceptable.
    if (next && next.get() != vendor && !AcceptVendorAt(next.get(), depth + 1)) return false;
  }
  // A vendor of a module inside some supernode: that supernode's node and what encloses it.
  if (Ref<IQZModelGenericComponent> super = ScopeSupernode(vendor))
    if (Ref<IQZModelNode> node = ScopeNode(super.get())) return AcceptOwnerChain(node.get(), depth);
  return true;
}

// Climbs from a node to the node of the supernode around it, testing the vendor of each one's
// component on the way. A nil next node means the outermost workflow has been reached.
bool TQZModelGenericUnit::AcceptOwnerChain(IQZModelNode* node, int depth) {
  while (node) {
    if (depth > kMaxVendorNesting) return false;
    Ref<IQZModelComponent> component = node->get_Component();
    Ref<IQZModelComponentVendor> vendor = component ? component->GetComponentVendor() : nullptr;
    if (!AcceptVendorAt(vendor.get(), depth + 1)) return false;
    // The supernode enclosing the node's workflow (looked up from the workflow, not from the
    // node, whose own component may be a supernode).
    auto* object = dynamic_cast<TQZModelNode*>(node);
    TQZWorkFlow* flow = object ? object->WorkFlow() : nullptr;
    Ref<IQZModelGenericComponent> super;
    if (flow) ScopeFindObject(flow->GetScope(), super);
    Ref<IQZModelNode> next = super ? ScopeNode(super.get()) : nullptr;
    // The lookup answered with the same node again, so there is nothing further out.
    if (next.get() == node) return true;
    node = next.get();
    ++depth;
  }
  return true;
}

namespace {

// The inner module's vendor filter as a delegate, while the module lives (a tree built lazily
// may ask later; a gone module accepts).
class TQZInnerModuleAcceptDelegate
    : public TQZImplements<TQZInterfacedObject, IQZModelComponentVendorAcceptDelegate> {
  QZ_CLASS(TQZInnerModuleAcceptDelegate, TQZInterfacedObject)

 public:
  explicit TQZInnerModuleAcceptDelegate(TQZModelGenericUnit* unit)
      : fUnit(FindOrCreateReference(unit)) {}
  bool AcceptVendor(IQZModelComponentVendor* Vendor) override {
    // target holds the module for the length of the check, so it cannot go away between the lookup
    // and AcceptVendor.
    Ref<IUnknown> target = fUnit ? fUnit->get_Target() : nullptr;
    TQZObject* object = nullptr;
    auto* unit = target && TryGetInterfaceObject(target.get(), object)
                     ? dynamic_cast<TQZModelGenericUnit*>(object)
                     : nullptr;
    return !unit || unit->AcceptVendor(Vendor);
  }

 private:
  Ref<IQZReference> fUnit;
};

}  // namespace

// The module around the supernode, looked up from the supernode's own scope. The answer is nil if
// the lookup comes back with this module, which would otherwise go on asking itself.
Ref<IQZModelUnitPublicNodesHelper> TQZModelGenericUnit::OwnerModule() {
  Ref<IQZModelUnit> found;
  if (!fSupernode || !ScopeFindObject(fSupernode->GetScope(), found) || !found) return nullptr;
  if (SameInstance(found.get(), static_cast<IQZModelUnit*>(static_cast<TQZModelUnit*>(this))))
    return nullptr;
  return found.As<IQZModelUnitPublicNodesHelper>();
}

TQZModelNode* TQZModelGenericUnit::FindOwnerNode(const TGUID& globalNodeID, bool anyVisibility) {
  // The supernode goes along as the starting point, so the outer module can tell for which
  // supernode it is asked.
  Ref<IQZModelUnitPublicNodesHelper> owner = OwnerModule();
  Ref<IQZModelNode> node =
      owner ? owner->FindPublicNodeFrom(
                  globalNodeID, static_cast<IQZModelGenericComponent*>(fSupernode), anyVisibility)
            : nullptr;
  return dynamic_cast<TQZModelNode*>(node.get());
}

void TQZModelGenericUnit::AddOwnerPublicNodes(IQZModelItemTreeBuilder* tree,
                                              TQZModelWorkFlowKinds kinds,
                                              const std::vector<TGUID>& excludeGroups,
                                              TQZModelItemTreeOptions options) {
  if (Ref<IQZModelUnitPublicNodesHelper> owner = OwnerModule())
    owner->AddSupernodePublicNodes(tree, kinds, excludeGroups,
                                   static_cast<IQZModelGenericComponent*>(fSupernode), options);
}

// Adds the outer module's public vendors to an inner tree, filtered so that none is offered which
// would nest the supernode in itself.
void TQZModelGenericUnit::AddOwnerPublicVendors(IQZModelItemTreeBuilder* tree,
                                                const std::vector<TGUID>& excludeGroups,
                                                IQZModelComponentVendorAcceptDelegate* accept,
                                                TQZModelItemTreeOptions options) {
  Ref<IQZModelUnitPublicNodesHelper> nodes = OwnerModule();
  Ref<IQZModelUnitPublicVendorsHelper> owner =
      nodes ? nodes.As<IQZModelUnitPublicVendorsHelper>() : nullptr;
  if (!owner) return;
  // The Ref takes its own hold of the delegate before the temporary made here ends with the
  // statement.
  Ref<IQZModelComponentVendorAcceptDelegate> own(
      static_cast<IQZModelComponentVendorAcceptDelegate*>(
          Make<TQZInnerModuleAcceptDelegate>(this).get()));
  // This module's own check takes part in both cases: alone when the caller gave no filter,
  // otherwise combined with the caller's.
  Ref<IQZModelComponentVendorAcceptDelegate> filter =
      accept ? Ref<IQZModelComponentVendorAcceptDelegate>(
                   static_cast<IQZModelComponentVendorAcceptDelegate*>(
                       Make<TQZModelComponentVendorAcceptCombinedDelegate>(
                           own, Ref<IQZModelComponentVendorAcceptDelegate>(accept))
                           .get()))
             : own;
  owner->AddSupernodePublicVendors(tree, excludeGroups,
                                   static_cast<IQZModelGenericComponent*>(fSupernode), filter.get(),
                                   options);
}

HRESULT TQZModelGenericComponentEngine::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK) return hr;
  // Two interfaces are passed on to the inner module; for others the engine's own refusal stands.
  if (iid != IQZModelUnitPublicNodesHelper::IID && iid != IQZModelUnitPublicVendorsHelper::IID)
    return hr;
  // Never makes the module (a query may come while it is being made).
  TQZModelGenericUnit* unit = fUnit.load();
  if (!unit || fDisposing.load()) return hr;
  return static_cast<IQZModelUnit*>(static_cast<TQZModelUnit*>(unit))->QueryInterface(iid, obj);
}

// Continues the chain component, engine, module: what the component lacks of these two interfaces
// is asked of the engine, which asks its module in turn.
HRESULT TQZModelGenericComponent::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK) return hr;
  if (iid != IQZModelUnitPublicNodesHelper::IID && iid != IQZModelUnitPublicVendorsHelper::IID)
    return hr;
  // The method is noexcept, so an exception from the lookup must not get out; it is reported as a
  // missing interface.
  try {
    // Never makes the engine (a query may come while it is being made); a supernode without
    // one has nothing inside.
    TQZModelGenericComponentEngine* engine = EngineIfAny();
    return engine ? static_cast<IQZModelGenericComponentEngine*>(engine)->QueryInterface(iid, obj)
                  : hr;
  } catch (...) {
    return E_NOINTERFACE;
  }
}

// Reports a change inside as a change of the supernode. While Changed() runs the depth is above
// zero, and Deactivate and ReleaseInnerNodes then leave the inner nodes as they are. An edit
// inside thus resets the supernode's results but not the inner nodes. A count serves here because
// one change may set off another.
void TQZModelGenericComponentEngine::InnerModuleChanged() {
  if (fDisposing.load()) return;
  fChangeDepth.fetch_add(1);
  try {
    Changed();
  } catch (...) {
    fChangeDepth.fetch_sub(1);
    throw;
  }
  fChangeDepth.fetch_sub(1);
}

void TQZModelGenericComponentEngine::LoadModelUnit(IQZConfigReaderElement* parent) {
  TQZModelGenericUnit* unit = Unit();
  // The locks that loading takes inside belong to the supernode's own work and are not passed on
  // to the outer node.
  TQZExternalLockFlagGuard flag(unit->InnerWorkFlow());
  TryLoadObject(parent, static_cast<IQZConfigPersist*>(unit), "ModelUnit");
  // What the inner nodes left pending may settle by the end of the load.
  if (UpdateResolved()) return;
  // Without a load context there is no end of load to wait for, so the unresolved state stands as
  // found.
  if (Ref<IQZLoadConfigContext> context; !TryGetContextValue(context)) return;
  // The handler runs after this method has returned; the reference keeps the engine alive until
  // then.
  Ref<IQZModelGenericComponentEngine> self(static_cast<IQZModelGenericComponentEngine*>(this));
  AddConfigLoadedExHandler(
      [self](bool) {
        auto* engine = dynamic_cast<TQZModelGenericComponentEngine*>(
            static_cast<IQZModelComponentEngine*>(self.get()));
        return !engine || engine->UpdateResolved();
      },
      epPriority1);
}

// Ready means that no inner node reports otherwise; the loop stops at the first that does. The
// state is asked of the node and, failing that, of its component. A node where neither has a state
// counts as ready, and so does an engine without an inner workflow.
bool TQZModelGenericComponentEngine::UpdateResolved() {
  bool resolved = true;
  TQZModelGenericWorkFlow* flow = WorkFlowIfAny();
  TQZModelNodes* nodes = flow ? flow->ModelNodes() : nullptr;
  for (int32_t i = 0; resolved && nodes && i < nodes->GetCount(); ++i) {
    TQZModelNode* node = nodes->ModelNodeAt(i);
    Ref<IQZModelComponentState> state =
        Ref<IUnknown>(static_cast<IQZModelNode*>(node)).As<IQZModelComponentState>();
    if (!state)
      if (Ref<IQZModelComponent> component = node->GetComponent())
        state = component.As<IQZModelComponentState>();
    if (state) resolved = state->IsReady();
  }
  fInnerNodesResolved.store(resolved);
  return resolved;
}

void TQZModelGenericComponentEngine::SaveModelUnit(IQZConfigWriterElement* parent) {
  // Unit() makes the module if it does not exist yet, so there is one to write even for a
  // supernode that was not opened or run.
  TQZModelGenericUnit* unit = Unit();
  TQZExternalLockFlagGuard flag(unit->InnerWorkFlow());
  SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(unit), "ModelUnit");
}

void TQZModelGenericComponentEngine::SyncEnginePorts(IQZModelSocketItems* inputs,
                                                     IQZModelSocketItems* outputs) {
  // A nil list leaves its side untouched, so a caller can bring one side alone into step.
  if (inputs) SyncSide(inputs, InputPortItems(), fInputs, true);
  if (outputs) SyncSide(outputs, OutputPortItems(), fOutputs, false);
}

void TQZModelGenericComponentEngine::SyncSide(IQZModelSocketItems* items,
                                              TQZModelEnginePortItems* portItems, TSide& side,
                                              bool inputs) {
  SyncGenericEnginePorts(GetUnknownEntry(), items, portItems, side.Ports, inputs);
}

// A run of the supernode is a synchronous activation of the inner output node; what that node
// needs is left to the inner workflow. The method returns when the inner run has ended, so the
// supernode's outputs can rely on it.
void TQZModelGenericComponentEngine::Execute() {
  TQZModelGenericWorkFlow* flow = WorkFlow();
  TQZModelNode* output = flow->OutputNode();
  Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
  // The inner locks of this run belong to the outer run, which holds the supernode's node.
  TQZExternalLockFlagGuard flag(flow);
  // A run of the supernode starts the inner nodes afresh: what an earlier run, a failure or a
  // deactivation left active inside read the supernode's former inputs.
  DeactivateInnerNodes(flow);
  TQZNodeActivateRequest request;
  request.Nodes.emplace_back(static_cast<IQZModelNode*>(output));
  // The inner nodes run in the supernode's own processing state: a teach run teaches inside.
  request.ProcessingMode = GetProcessingState(static_cast<IQZInterfacesScopeContainer*>(this));
  // Synchronous, because the flag guard and the outer run that holds the node's lock last just as
  // long as this call.
  request.ActivateMode = namSynchronous;
  request.RunProcess = process;
  // The inner nodes share the pool of the workflow around the supernode.
  TQZModelNode* outer = fComponent ? fComponent->OuterNode() : nullptr;
  if (auto* outerFlow = outer ? dynamic_cast<TQZModelWorkFlow*>(outer->WorkFlow()) : nullptr)
    flow->ActivationPool = outerFlow->ActivationPool;
  TQZNodeActivateRunPtr run = flow->StartActivation(request);
  // A cancelled inner run ends without an error; a failed one raises its node's exception.
  if (run && run->WorkItem) run->WorkItem->WaitForAndRaise(kWaitInfinite);
}

// Resets the inside by deactivating the input node. Without an input node, or without an active
// input on it, there is nothing to do, and none is made for the purpose.
void TQZModelGenericComponentEngine::DeactivateInnerNodes(TQZModelGenericWorkFlow* flow) {
  TQZModelNode* input = flow ? flow->InputNodeIfAny() : nullptr;
  if (!input || !input->HasActiveInput()) return;
  // With the flag set, NodeDeactivated does not carry this deactivation back out to the supernode
  // that started it.
  TQZExternalLockFlagGuard flag(flow);
  Ref<IQZWorkItem> item = flow->DeactivateNode(static_cast<IQZModelNode*>(input), namSynchronous);
  if (item) item->WaitForAndRaise(kWaitInfinite);
}

void TQZModelGenericComponentEngine::ReleaseInnerNodes() {
  if (InnerChangeDelivering()) return;
  DeactivateInnerNodes(WorkFlowIfAny());
}

void TQZModelGenericComponent::NodeOutputsReleased() {
  // Reads fEngine directly: a supernode whose engine was not made has no inner nodes to release.
  if (TQZModelGenericComponentEngine* engine = fEngine.load()) engine->ReleaseInnerNodes();
}

void TQZModelGenericComponentEngine::Deactivate() {
  // A deactivation caused by a change from inside leaves the inner workflow as it is.
  if (InnerChangeDelivering()) return;
  // The supernode's own engine goes first, then the inner nodes it has been reading from.
  TQZModelBaseComponentEngine::Deactivate();
  DeactivateInnerNodes(WorkFlowIfAny());
}

// Just the outermost change opens the brackets on the inner nodes; nested ones run within them.
void TQZModelGenericComponentEngine::BeginChange(bool first) {
  TQZModelBaseComponentEngine::BeginChange(first);
  if (!first || fDisposing.load()) return;
  if (TQZModelGenericWorkFlow* flow = WorkFlowIfAny()) flow->BeginEngineOperation();
}

void TQZModelGenericComponentEngine::EndChange(bool cancel) {
  TQZModelBaseComponentEngine::EndChange(cancel);
  // No test for the outermost change is needed here: EndEngineOperation passes over a side that
  // holds no cookie.
  if (TQZModelGenericWorkFlow* flow = WorkFlowIfAny()) flow->EndEngineOperation(cancel);
}

// The disposing mark comes first, since withdrawing registrations and freeing the module can send
// notices back to this engine, which then ignores them. The registrations go before the connection
// points they were given, and the module before the engine's ports.
void TQZModelGenericComponentEngine::DoDispose() {
  fDisposing.store(true);
  UnregisterInnerItems();
  for (TQZNotifyDelegateConnectionPoint** point : {&fInnerVendorsPoint, &fInnerConnectionsPoint})
    if (TQZNotifyDelegateConnectionPoint* p = std::exchange(*point, nullptr)) p->Free();
  if (TQZModelGenericUnit* unit = fUnit.exchange(nullptr)) unit->Free();
  for (TSide* side : {&fInputs, &fOutputs}) {
    // The list is moved out before its ports are freed, so a look at the side meanwhile finds it
    // empty instead of holding freed ports.
    std::vector<TQZObject*> ports = std::move(side->Ports);
    for (TQZObject* p : ports)
      if (p) p->Free();
  }
  TQZModelBaseComponentEngine::DoDispose();
}

// ---------------------------------------------------------------------------------------
// The supernode component

TQZModelInputSocketItems* TQZModelGenericComponent::NewInputSocketItems(IQZInterfacesScope* scope,
                                                                        bool, bool) {
  return New<TQZModelGenericInputSocketItems>(this, scope, false);
}

TQZModelOutputSocketItems* TQZModelGenericComponent::NewOutputSocketItems(IQZInterfacesScope* scope,
                                                                          bool, bool) {
  return New<TQZModelGenericOutputSocketItems>(this, scope, false);
}

Ref<IQZModelComponentEngine> TQZModelGenericComponent::CreateEngine() {
  Ref<TQZModelGenericComponentEngine> engine = Make<TQZModelGenericComponentEngine>(this);
  // A bare pointer beside the counted reference returned here. It lets EngineIfAny and the edit
  // methods see whether an engine exists without making one.
  fEngine = engine.get();
  return Ref<IQZModelComponentEngine>(static_cast<IQZModelGenericComponentEngine*>(engine.get()));
}

TQZModelGenericInputSocketItems* TQZModelGenericComponent::Inputs() {
  get_InputSockets();
  return static_cast<TQZModelGenericInputSocketItems*>(InputSocketsObject());
}

TQZModelGenericOutputSocketItems* TQZModelGenericComponent::Outputs() {
  get_OutputSockets();
  return static_cast<TQZModelGenericOutputSocketItems*>(OutputSocketsObject());
}

Ref<IQZModelGenericInputSocketItems> TQZModelGenericComponent::GetGenericInputSockets() {
  return Ref<IQZModelGenericInputSocketItems>(
      static_cast<IQZModelGenericInputSocketItems*>(Inputs()));
}

Ref<IQZModelGenericOutputSocketItems> TQZModelGenericComponent::GetGenericOutputSockets() {
  return Ref<IQZModelGenericOutputSocketItems>(
      static_cast<IQZModelGenericOutputSocketItems*>(Outputs()));
}

TQZModelGenericComponentEngine* TQZModelGenericComponent::Engine() {
  // Called for its effect: the first call runs CreateEngine, which fills fEngine.
  get_Engine();
  return fEngine.load();
}

TQZModelGenericWorkFlow* TQZModelGenericComponent::InnerWorkFlow() {
  TQZModelGenericComponentEngine* engine = Engine();
  return engine ? engine->WorkFlow() : nullptr;
}

Ref<IQZModelWorkFlow> TQZModelGenericComponent::GetInnerWorkFlow() {
  TQZModelGenericWorkFlow* flow = InnerWorkFlow();
  return flow ? Ref<IQZModelWorkFlow>(
                    static_cast<IQZModelWorkFlow*>(static_cast<TQZModelWorkFlow*>(flow)))
              : nullptr;
}

// Nil for a supernode that no node holds; callers take that as "nothing outside to lock, activate
// or register with".
TQZModelNode* TQZModelGenericComponent::OuterNode() {
  Ref<IQZModelNode> node;
  if (!ScopeFindObject(GetScope(), node) || !node) return nullptr;
  return dynamic_cast<TQZModelNode*>(node.get());
}

// Puts edited ports into effect from the outside in: the ports of both sides first, then the
// engine's ports that follow them, then the inner nodes that mirror them. The propagation is not
// forced, so existing couplers decide which inner items are kept.
void TQZModelGenericComponent::Apply() {
  TQZModelGenericInputSocketItems* inputs = Inputs();
  TQZModelGenericOutputSocketItems* outputs = Outputs();
  TQZModelGenericWorkFlow* flow = InnerWorkFlow();
  // The component's own edits: the inner locks leave the outer node alone.
  TQZExternalLockFlagGuard flag(flow);
  InCollectionUpdate(inputs, [&] {
    for (int32_t k = 0; k < inputs->GetCount(); ++k)
      inputs->GenericItemAt(k)->ApplyPortKind(inputs->MappingLocator().get());
  });
  InCollectionUpdate(outputs, [&] {
    for (int32_t k = 0; k < outputs->GetCount(); ++k)
      outputs->GenericItemAt(k)->ApplyPortKind(outputs->MappingLocator().get());
  });
  if (TQZModelGenericComponentEngine* engine = Engine())
    engine->SyncEnginePorts(ItemsIntf(inputs), ItemsIntf(outputs));
  PropagatePortsToInnerNodes(false);
}

bool TQZModelGenericComponent::IsOutputsSynchronized() {
  Ref<IQZModelComponentEngine> engine = get_Engine();
  Ref<IQZModelComponentState> state = engine ? engine.As<IQZModelComponentState>() : nullptr;
  // An engine that reports no state counts as synchronised; IsReady treats it the same way.
  return !state || state->IsOutputsSynchronized();
}

bool TQZModelGenericComponent::IsReady() {
  Ref<IQZModelComponentEngine> engine = get_Engine();
  Ref<IQZModelComponentState> state = engine ? engine.As<IQZModelComponentState>() : nullptr;
  return !state || state->IsReady();
}

// Notes which side has no element in the stored form. Absence there means "no ports", so
// AfterLoadConfig has to clear what the component held before. A form with outputs alone, for
// instance, sets fLoadEmptyInputs. Without a reader or elements both marks stay false and nothing
// is cleared.
void TQZModelGenericComponent::LoadConfig(IQZConfigReaderElement* reader) {
  Ref<IQZConfigReaderElements> elements = reader ? reader->get_Elements() : nullptr;
  fLoadEmptyInputs = elements && !elements->FindItem(kInputSocketsElement);
  fLoadEmptyOutputs = elements && !elements->FindItem(kOutputSocketsElement);
  // The marks are meant for the base load below, during which AfterLoadConfig reads them; they are
  // reset even if it raises, so a later load does not inherit them.
  struct TReset {
    TQZModelGenericComponent* Self;
    ~TReset() { Self->fLoadEmptyInputs = Self->fLoadEmptyOutputs = false; }
  } reset{this};
  TQZBaseModelComponent::LoadConfig(reader);
}

void TQZModelGenericComponent::AfterLoadConfig() {
  TQZBaseModelComponent::AfterLoadConfig();
  // Inside the load's brackets of the sides: the node's ports follow once, at their end.
  if (fLoadEmptyInputs && Inputs()->GetCount() > 0) Inputs()->Clear();
  if (fLoadEmptyOutputs && Outputs()->GetCount() > 0) Outputs()->Clear();
  if (TQZModelGenericComponentEngine* engine = Engine())
    engine->SyncEnginePorts(ItemsIntf(Inputs()), ItemsIntf(Outputs()));
  // The inner nodes settle at the end of the load; their couplers are made again then.
  Ref<IQZModelComponent> self(static_cast<IQZModelGenericComponent*>(this));
  auto remirror = [self] {
    auto* s = dynamic_cast<TQZModelGenericComponent*>(self.get());
    TQZExternalLockFlagGuard flag(s->InnerWorkFlow());
    // Forced, because freshly loaded inner items may have no couplers yet: SyncSockets then
    // matches them by GUID and kind and keeps them, where an unforced call would replace them.
    s->PropagatePortsToInnerNodes(true);
  };
  // Within a load the step waits until the inner nodes have settled; a component loaded on its own
  // does it at once.
  if (Ref<IQZLoadConfigContext> context; TryGetContextValue(context))
    AddConfigLoadedHandler(remirror, epPriority7);
  else
    remirror();
}

void TQZModelGenericComponent::PropagatePortsToInnerNodes(bool force) {
  TQZModelGenericWorkFlow* flow = InnerWorkFlow();
  if (!flow) return;
  // Through the inner components' access references.
  TQZModelInnerComponent* input = flow->InputComponent();
  TQZModelInnerComponent* output = flow->OutputComponent();
  if (Ref<IQZModelInputComponentAccessReference> access =
          input ? input->InnerAccessReference().As<IQZModelInputComponentAccessReference>()
                : nullptr)
    access->SyncInputSockets(ItemsIntf(Inputs()), force);
  if (Ref<IQZModelOutputComponentAccessReference> access =
          output ? output->InnerAccessReference().As<IQZModelOutputComponentAccessReference>()
                 : nullptr)
    access->SyncOutputSockets(ItemsIntf(Outputs()), force);
}

// The outward counterpart of SyncSockets: makes one side of the supernode repeat the inner node's
// items. An item is found by its coupler, then by GUID and kind, else made new. Then come the
// ports, the engine's ports and, last, a forced SyncSockets that renews the couplers for the new
// pairs.
void TQZModelGenericComponent::MirrorFromInner(TQZModelSocketItems* from, bool inputs, bool force) {
  TQZModelGenericWorkFlow* flow = InnerWorkFlow();
  TQZModelInnerComponent* inner = !flow    ? nullptr
                                  : inputs ? flow->InputComponent()
                                           : flow->OutputComponent();
  if (!inner || !from) return;
  TQZModelSocketItems* own = inputs ? static_cast<TQZModelSocketItems*>(Inputs())
                                    : static_cast<TQZModelSocketItems*>(Outputs());
  // The supernode's kind paired with an inner port's (nil: none).
  auto pairedKind = [&](IQZModelSocket* socket) -> Ref<IUnknown> {
    if (inputs) {
      Ref<IQZModelInputSocketDefVendor> kind =
          PairedVendor<IQZModelOutsideInputSocketDefMappingVendorsLocator,
                       IQZModelInputSocketDefVendor>(GetScope(), socket);
      return kind ? Ref<IUnknown>(static_cast<IUnknown*>(kind.get())) : nullptr;
    }
    Ref<IQZModelOutputSocketDefVendor> kind =
        PairedVendor<IQZModelOutsideOutputSocketDefMappingVendorsLocator,
                     IQZModelOutputSocketDefVendor>(GetScope(), socket);
    return kind ? Ref<IUnknown>(static_cast<IUnknown*>(kind.get())) : nullptr;
  };
  auto itemKind = [&](TQZModelSocketItem* item) -> Ref<IUnknown> {
    if (inputs) {
      Ref<IQZModelInputSocketDefVendor> kind =
          static_cast<TQZModelGenericInputSocketItem*>(item)->SocketDefVendor();
      return kind ? Ref<IUnknown>(static_cast<IUnknown*>(kind.get())) : nullptr;
    }
    Ref<IQZModelOutputSocketDefVendor> kind =
        static_cast<TQZModelGenericOutputSocketItem*>(item)->SocketDefVendor();
    return kind ? Ref<IUnknown>(static_cast<IUnknown*>(kind.get())) : nullptr;
  };
  // These changes come from the inside, so the locks they cause in the inner workflow must not
  // reach for the outer node.
  TQZExternalLockFlagGuard flag(InnerWorkFlow());
  InCollectionUpdate(own, [&] {
    std::vector<TQZModelSocketItem*> items;
    auto used = [&](const TQZModelSocketItem* item) {
      return std::find(items.begin(), items.end(), item) != items.end();
    };
    for (int32_t i = 0; i < from->GetCount(); ++i) {
      TQZModelSocketItem* d = from->SocketItemObjectAt(i);
      Ref<IQZModelSocket> src = d->GetSocket();
      // The item whose port the inner port is coupled to already.
      TQZModelSocketItem* item = nullptr;
      if (Ref<IQZModelSocket> outer = src ? inner->CoupledOuterSocket(src.get()) : nullptr)
        item = own->FindSocketItemObject(outer.get());
      // An item that already stands for an earlier inner port cannot serve twice; this port goes
      // on to the GUID test or gets a new item.
      if (item && used(item)) item = nullptr;
      if (item) {
        item->SetGuidAndName(d->Guid(), d->Name());
      } else {
        // Else (an inner port without kind, or with force) the item of that GUID when it has
        // the kind paired with the inner port's: a retyped or new inner port gets a new item.
        Ref<IUnknown> kind = src ? pairedKind(src.get()) : nullptr;
        if (!src || force) {
          auto* existing =
              dynamic_cast<TQZModelSocketItem*>(own->FindItemByGuidInternal(d->Guid()));
          if (existing && !used(existing)) {
            // The same rule as in SyncSockets: both without a port, or both with one and of paired
            // kinds.
            const bool reuse = !src ? !existing->GetSocket()
                                    : existing->GetSocket() && kind &&
                                          SameInstance(itemKind(existing).get(), kind.get());
            if (reuse) item = existing;
          }
        }
        if (!item) {
          // An unfit item of that GUID goes with the surplus.
          item =
              static_cast<TQZModelSocketItem*>(own->AddItemWithGuidAndName(d->Guid(), d->Name()));
          // The new item gets its kind here but its port later, in the ApplyPortKind loop after
          // the collection update.
          if (inputs) {
            Ref<IQZModelInputSocketDefVendor> typed =
                kind ? kind.As<IQZModelInputSocketDefVendor>() : nullptr;
            static_cast<TQZModelGenericInputSocketItem*>(item)->SetSocketDefVendor(typed.get());
          } else {
            Ref<IQZModelOutputSocketDefVendor> typed =
                kind ? kind.As<IQZModelOutputSocketDefVendor>() : nullptr;
            static_cast<TQZModelGenericOutputSocketItem*>(item)->SetSocketDefVendor(typed.get());
          }
        }
      }
      item->SetDisplayName(d->GetDisplayName());
      items.push_back(item);
    }
    // With own items O1, O3 and an inner port added between them, the list is O1, O3, N after the
    // first pass; moving O1, N, O3 to 0, 1, 2 gives the inner order. Items not chosen end up
    // behind and are cut off below.
    for (int32_t i = 0; i < static_cast<int32_t>(items.size()); ++i) items[i]->SetIndex(i);
    while (own->GetCount() > from->GetCount()) own->Delete(own->GetCount() - 1);
  });
  // The ports of the kinds, the engine's ports and the couplers to the inner side.
  if (inputs) {
    for (int32_t k = 0; k < Inputs()->GetCount(); ++k)
      Inputs()->GenericItemAt(k)->ApplyPortKind(Inputs()->MappingLocator().get());
  } else {
    for (int32_t k = 0; k < Outputs()->GetCount(); ++k)
      Outputs()->GenericItemAt(k)->ApplyPortKind(Outputs()->MappingLocator().get());
  }
  if (TQZModelGenericComponentEngine* engine = Engine())
    engine->SyncEnginePorts(ItemsIntf(Inputs()), ItemsIntf(Outputs()));
  // Forced, so that inner items are matched to the new supernode items by GUID where no coupler
  // exists yet. SyncSockets sets its syncing flag, so its own edits do not open operations on the
  // supernode again.
  inner->SyncSockets(own, true);
}

// When a port of the supernode is edited, the inner port that mirrors it is put into configuration
// for the same time. The outermost edit does this; nested ones merely raise the depth. Returning
// early for a port not mirrored yet leaves depth and flag set, and SocketItemEditEnd clears both.
void TQZModelGenericComponent::SocketItemEditBegin(TQZModelSocketItem* item) {
  if (fSocketEditDepth++ > 0) return;
  try {
    // Only inner nodes made already mirror anything (an edit makes none).
    TQZModelGenericComponentEngine* engine = fEngine.load();
    TQZModelGenericWorkFlow* flow = engine ? engine->WorkFlowIfAny() : nullptr;
    const bool input = dynamic_cast<TQZModelGenericInputSocketItem*>(item) != nullptr;
    TQZModelNode* node = !flow ? nullptr : input ? flow->InputNodeIfAny() : flow->OutputNodeIfAny();
    TQZModelInnerComponent* inner = !node   ? nullptr
                                    : input ? flow->InputComponent()
                                            : flow->OutputComponent();
    // The edit is the supernode's own work on its inner workflow from the start.
    if (flow) fSocketEditFlag = std::make_unique<TQZExternalLockFlagGuard>(flow);
    TQZModelSocketItems* mirrors = inner ? inner->SideItems() : nullptr;
    const int32_t index = item->GetIndex();
    // The mirrored port is taken by position; the range test covers an item that was added here
    // but has not been sent inwards yet.
    Ref<IQZModelSocket> socket = mirrors && index >= 0 && index < mirrors->GetCount()
                                     ? mirrors->SocketItemObjectAt(index)->GetSocket()
                                     : nullptr;
    if (!socket) return;  // not mirrored yet: nothing to configure inside
    Ref<IQZModelInnerComponentAccessReference> access = inner->InnerAccessReference();
    fSocketEditAssist = access ? access->GetSocketConfigureAssist(socket.get()) : nullptr;
    if (fSocketEditAssist) fSocketEditAssist->BeginOperation(fSocketEditCookie);
  } catch (...) {
    // No end follows an edit whose beginning raised, so everything set so far is undone, the flag
    // guard included.
    fSocketEditAssist = nullptr;
    fSocketEditCookie = nullptr;
    fSocketEditFlag.reset();
    --fSocketEditDepth;
    throw;
  }
}

void TQZModelGenericComponent::SocketItemEditEnd(TQZModelSocketItem* /*item*/, bool changed) {
  if (--fSocketEditDepth > 0) return;
  // Moved out first, so the member is empty even if ending the operation raises.
  Ref<IQZOperationBrackets> assist = std::move(fSocketEditAssist);
  // Lifts the external lock flag at the end of the method, after the inner operation has ended and
  // also when that raises; ending it is still the supernode's own work.
  struct TClearFlag {
    std::unique_ptr<TQZExternalLockFlagGuard>& Flag;
    ~TClearFlag() { Flag.reset(); }
  } clear{fSocketEditFlag};
  // An edit that raised ends the inner port's configuration cancelled.
  if (assist && fSocketEditCookie) assist->EndOperation(fSocketEditCookie, !changed);
  fSocketEditCookie = nullptr;
}

// ---------------------------------------------------------------------------------------
// The supernode's side of its inner components

TQZModelGenericComponent* TQZModelInnerComponentHost::Live(Ref<IUnknown>& hold) {
  // The supernode, or nil once it is gone. hold keeps it alive, so a caller may use the pointer as
  // long as its own hold lasts.
  TQZObject* object = nullptr;
  return TryGetTargetObject(hold, object) ? dynamic_cast<TQZModelGenericComponent*>(object)
                                          : nullptr;
}

Ref<IQZModelGenericComponent> TQZModelInnerComponentHost::GetGenericComponent() {
  Ref<IUnknown> hold;
  TQZModelGenericComponent* c = Live(hold);
  return c ? Ref<IQZModelGenericComponent>(static_cast<IQZModelGenericComponent*>(c)) : nullptr;
}

// Called for the outermost edit of an inner item. A position the supernode does not have, such as
// that of an inner item not published yet, gives a nil cookie and no operation.
Ref<IQZOperationBracketsCookie> TQZModelInnerComponentHost::BeginSocketOperation(bool Output,
                                                                                 int32_t Index) {
  Ref<IUnknown> hold;
  TQZModelGenericComponent* c = Live(hold);
  if (!c || Index < 0) return nullptr;
  TQZModelSocketItems* items = Output ? static_cast<TQZModelSocketItems*>(c->Outputs())
                                      : static_cast<TQZModelSocketItems*>(c->Inputs());
  return Index < items->GetCount() ? BeginSocketItemOperation(items->SocketItemObjectAt(Index))
                                   : nullptr;
}

void TQZModelInnerComponentHost::MirrorInputSocketItems(IQZModelSocketItems* Items, bool Force) {
  Ref<IUnknown> hold;
  // A list of a foreign class becomes nil in the cast, and MirrorFromInner then does nothing.
  if (TQZModelGenericComponent* c = Live(hold))
    c->MirrorFromInner(dynamic_cast<TQZModelSocketItems*>(Items), true, Force);
}

void TQZModelInnerComponentHost::MirrorOutputSocketItems(IQZModelSocketItems* Items, bool Force) {
  Ref<IUnknown> hold;
  if (TQZModelGenericComponent* c = Live(hold))
    c->MirrorFromInner(dynamic_cast<TQZModelSocketItems*>(Items), false, Force);
}

// ---------------------------------------------------------------------------------------
// The supernode component's access reference

TQZModelGenericComponent* TQZModelGenericComponentAccessReference::Live(Ref<IUnknown>& hold) {
  // As in the host, the pointer is good for as long as the caller keeps hold.
  TQZObject* object = nullptr;
  return TryGetTargetObject(hold, object) ? dynamic_cast<TQZModelGenericComponent*>(object)
                                          : nullptr;
}

// Raises where OuterNode answers nil: the calls that use it make no sense outside a node. The
// workflow's LockOuterNode therefore tests OuterNode before it comes here.
TQZModelNode* TQZModelGenericComponentAccessReference::RequireOuterNode(
    TQZModelGenericComponent* component) {
  Ref<IQZModelNode> node;
  ScopeGetObject(component->GetScope(), node);
  auto* model = dynamic_cast<TQZModelNode*>(node.get());
  if (!model) CreateErrorFmt(SContextObjectNotFound, {GuidToString(IQZModelNode::IID)})->Raise();
  return model;
}

bool TQZModelGenericComponentAccessReference::IsolatesInnerVendors(TQZModelNode* node) {
  Ref<IQZModelComponentVendor> vendor = node->Vendor();
  Ref<IQZInnerModelComponentVendorsMetadata> metadata =
      vendor ? vendor.As<IQZInnerModelComponentVendorsMetadata>() : nullptr;
  // A vendor without this metadata does not isolate. If it does, both registrations below return
  // nil and the outer module hears nothing of the inside.
  return metadata && metadata->get_IsolatesInnerVendors();
}

TQZModelUnit* TQZModelGenericComponentAccessReference::OuterModule(
    TQZModelGenericComponent* component) {
  Ref<IQZModelUnit> found;
  if (!ScopeFindObject(component->GetScope(), found) || !found) return nullptr;
  auto* module = dynamic_cast<TQZModelUnit*>(found.get());
  // The inner module answers for itself in its own scope, never for the supernode's.
  TQZModelGenericComponentEngine* engine = component->EngineIfAny();
  // Without an engine there is no inner module the result could be confused with, so it is
  // returned as found.
  return engine && module == static_cast<TQZModelUnit*>(engine->Unit()) ? nullptr : module;
}

void TQZModelGenericComponentAccessReference::LockInnerNodes() {
  Ref<IUnknown> hold;
  if (TQZModelGenericComponent* c = Live(hold)) c->LockInnerNodes();
}

void TQZModelGenericComponentAccessReference::UnlockInnerNodes() {
  Ref<IUnknown> hold;
  if (TQZModelGenericComponent* c = Live(hold)) c->UnlockInnerNodes();
}

Ref<IQZModelGenericComponent> TQZModelGenericComponentAccessReference::GetGenericComponent() {
  Ref<IUnknown> hold;
  TQZModelGenericComponent* c = Live(hold);
  return c ? Ref<IQZModelGenericComponent>(static_cast<IQZModelGenericComponent*>(c)) : nullptr;
}

Ref<IQZOperationBrackets> TQZModelGenericComponentAccessReference::GetOuterConfigureAssist() {
  Ref<IUnknown> hold;
  TQZModelGenericComponent* c = Live(hold);
  Ref<IQZModelNode> node;
  // Nil outside a node: NodeConfigureBegun then opens no bracket, and its ending has none to
  // close.
  if (!c || !ScopeFindObject(c->GetScope(), node) || !node) return nullptr;
  auto* model = dynamic_cast<TQZModelNode*>(node.get());
  Ref<IQZOperationBracketsEx> assist = model ? model->GetConfigureAssist() : nullptr;
  return assist ? Ref<IQZOperationBrackets>(static_cast<IQZOperationBrackets*>(assist.get()))
                : nullptr;
}

void TQZModelGenericComponentAccessReference::MirrorInputSocketItems(IQZModelSocketItems* Items,
                                                                     bool Force) {
  Ref<IUnknown> hold;
  if (TQZModelGenericComponent* c = Live(hold))
    c->MirrorFromInner(dynamic_cast<TQZModelSocketItems*>(Items), true, Force);
}

void TQZModelGenericComponentAccessReference::MirrorOutputSocketItems(IQZModelSocketItems* Items,
                                                                      bool Force) {
  Ref<IUnknown> hold;
  if (TQZModelGenericComponent* c = Live(hold))
    c->MirrorFromInner(dynamic_cast<TQZModelSocketItems*>(Items), false, Force);
}

Ref<IQZModelLockCookie> TQZModelGenericComponentAccessReference::LockOuterNode(uint8_t Kind) {
  Ref<IUnknown> hold;
  TQZModelGenericComponent* c = Live(hold);
  return c ? RequireOuterNode(c)->LockNode(Kind) : nullptr;
}

void TQZModelGenericComponentAccessReference::UnlockOuterNode(Ref<IQZModelLockCookie>& Cookie) {
  Ref<IUnknown> hold;
  if (TQZModelGenericComponent* c = Live(hold)) RequireOuterNode(c)->UnlockNode(Cookie);
}

Ref<IQZCookie> TQZModelGenericComponentAccessReference::RegisterInnerVendors(
    IUnknown* Vendors, IQZNotifyDelegateConnectionPoint* Notifier) {
  Ref<IUnknown> hold;
  TQZModelGenericComponent* c = Live(hold);
  if (!c) return nullptr;
  TQZModelNode* node = RequireOuterNode(c);
  if (IsolatesInnerVendors(node)) return nullptr;
  // Through the node, whose workflow hands the registration to its module.
  return node->RegisterInnerVendors(Vendors, Notifier);
}

void TQZModelGenericComponentAccessReference::UnregisterInnerVendors(Ref<IQZCookie>& Cookie) {
  Ref<IUnknown> hold;
  TQZModelGenericComponent* c = Live(hold);
  // For an isolating node the registration returned nil, so there is nothing to withdraw and the
  // cookie is left as it is.
  if (!c || IsolatesInnerVendors(RequireOuterNode(c))) return;
  // Releasing the cookie withdraws the registration.
  Cookie = nullptr;
}

Ref<IQZCookie> TQZModelGenericComponentAccessReference::RegisterInnerConnections(
    IQZNotifyDelegateConnectionPoint* Notifier) {
  Ref<IUnknown> hold;
  TQZModelGenericComponent* c = Live(hold);
  if (!c) return nullptr;
  TQZModelNode* node = RequireOuterNode(c);
  if (IsolatesInnerVendors(node)) return nullptr;
  return node->RegisterInnerConnections(Notifier);
}

void TQZModelGenericComponentAccessReference::UnregisterInnerConnections(Ref<IQZCookie>& Cookie) {
  Ref<IUnknown> hold;
  TQZModelGenericComponent* c = Live(hold);
  if (!c || IsolatesInnerVendors(RequireOuterNode(c))) return;
  Cookie = nullptr;
}

Ref<IQZModelGenericComponentAccessReference> TQZModelGenericComponent::GenericAccessReference() {
  return FindOrCreateReference<TQZModelGenericComponentAccessReference>(this)
      .As<IQZModelGenericComponentAccessReference>();
}

void TQZModelGenericComponent::Validate() {
  // Both sides are judged together and the check answers with a text; an empty one means the ports
  // are in order, otherwise it is raised with this component as the sender.
  std::string message =
      GenericPortsCheckMessage(GenericPortInfos(Inputs()), GenericPortInfos(Outputs()));
  if (!message.empty()) CreateSenderError(this, message)->Raise();
}

// The element name here has to agree with the one that LoadModelUnit and SaveModelUnit read and
// write.
QZ_PUBLISHED_PROPERTIES(TQZModelGenericComponentEngine,
                        ChildElement<&TQZModelGenericComponentEngine::LoadModelUnit,
                                     &TQZModelGenericComponentEngine::SaveModelUnit>(
                            "ModelUnit", &TQZModelUnit::PublishedSchemeType, false, true)
                            .Caption("Модуль"))

// ---------------------------------------------------------------------------------------
// Node kinds

void TQZModelGenericComponentVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZFlowControlModelComponentVendorGroup>());
}

Ref<IUnknown> TQZModelGenericComponentVendor::DoCreateInstance(const TGUID& /*iid*/) {
  // The requested interface is ignored: the caller gets the component's IUnknown and queries it
  // for what it needs.
  Ref<TQZModelGenericComponent> component = Make<TQZModelGenericComponent>(
      static_cast<IQZModelComponentVendor*>(static_cast<IQZModelGenericComponentVendor*>(this)));
  return Ref<IUnknown>(static_cast<IQZModelGenericComponent*>(component.get()));
}

namespace {
// One handle per node kind, filled on registration and needed again by FinalizeSupernodeKinds to
// remove that very registration.
TQZRegisteredSingletonRegistration gSupernodeReg;
TQZRegisteredSingletonRegistration gInputNodeReg;
TQZRegisteredSingletonRegistration gOutputNodeReg;
}  // namespace

void RegisterSupernodeKinds() {
  // Metadata and the engine's published class are in place before the vendors, since a registered
  // vendor can create components at once.
  RegisterInnerworkflowPropMetadata();
  RegisterPublishedClasses<TQZModelGenericComponentEngine>();
  RegisterVendorClass<TQZModelGenericComponentVendor>(ModelComponentVendors(), gSupernodeReg);
  RegisterVendorClass<TQZModelInputComponentVendor>(ModelComponentVendors(), gInputNodeReg);
  RegisterVendorClass<TQZModelOutputComponentVendor>(ModelComponentVendors(), gOutputNodeReg);
}

void FinalizeSupernodeKinds() noexcept {
  ReleasePublishedClassTypes<TQZModelGenericComponentEngine>();
  // The vendors go in the reverse order of their registration.
  for (TQZRegisteredSingletonRegistration* reg :
       {&gOutputNodeReg, &gInputNodeReg, &gSupernodeReg}) {
    try {
      // The function is noexcept, and a kind that fails to be removed must not keep the others
      // from being removed; its handle is finalised all the same.
      ModelComponentVendors().RemoveRegistration(reg);
    } catch (...) {
    }
    reg->Finalize();
  }
  FinalizeInnerworkflowPropMetadata();
}

}  // namespace qz
