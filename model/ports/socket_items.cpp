/*
 * Builds, extends, trims and reloads the input and output ports of a model component. A collection
 * takes definition items from its owner and a mapping locator from its scope; the locator gives
 * the vendor whose factory makes the port, and the item holds the port with its access reference.
 * The scope must therefore be set before a port is made. A synchronised load removes the dynamic
 * multiple ports and merges the stored ones, and the list of removed ports, filled by the
 * collection and read by its items, tells which definition each returning port had.
 */
#include "model/ports/socket_items.h"

#include <string>

#include "config/item_refs.h"
#include "config/persist_helpers.h"
#include "config/scheme_service.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/registry/locators.h"
#include "core/registry/service_wrappers.h"
#include "core/threads/execution_context.h"

namespace qz {

namespace {

// Above this many items a port's own context names its item.
constexpr int32_t kLinearSearchLimit = 5;

// The multiple-definition face of a definition with spMultiple; nil for any other.
Ref<IQZModelMultipleSocketDef> MultipleDef(IQZModelSocketDef* def) {
  // The parameter set decides, not the interface: a definition that implements the multiple
  // interface without spMultiple counts as a single port.
  if (!def || !def->get_SocketParameters().Contains(spMultiple)) return nullptr;
  return Ref<IQZModelSocketDef>(def).As<IQZModelMultipleSocketDef>();
}

// Tells which ports may come and go after the build. It decides what DeleteSocket accepts, what a
// synchronised load removes and which items store a definition item GUID, and these must stay in
// agreement.
bool HasDynamicMultiple(TQZSocketParameters params) {
  return params.Contains(spDynamic) && params.Contains(spMultiple);
}

// Ends the update a routine began, also when it raises.
template <class Collection, class Fn>
void InUpdate(Collection* c, Fn&& fn) {
  // BeginUpdate and the final EndUpdate stand outside the try block. A failing BeginUpdate is thus
  // not answered with an EndUpdate, and an error raised by the last EndUpdate does not cause a
  // second one.
  c->BeginUpdate();
  try {
    fn();
  } catch (...) {
    c->EndUpdate();
    throw;
  }
  c->EndUpdate();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Items

TQZModelSocketItems* TQZModelSocketItem::SocketItems() const noexcept {
  // Null for an item outside a collection, or inside one of another kind. The callers in this file
  // test for it.
  return dynamic_cast<TQZModelSocketItems*>(Collection());
}

// An item without a port answers the empty set, so it never counts as dynamic or multiple.
TQZSocketParameters TQZModelSocketItem::SocketParameters() const {
  Ref<IQZModelSocket> socket = GetSocket();
  return socket ? socket->get_SocketParameters() : TQZSocketParameters{};
}

Ref<IQZModelSocketDef> TQZModelSocketItem::SocketDef() const {
  Ref<IQZModelSocket> socket = GetSocket();
  return socket ? socket->get_SocketDef() : nullptr;
}

// Works the GUID out at each call from port to definition to the owner's definition item, and
// keeps no copy in the item. A missing link on this way gives the empty GUID, which is then not
// stored.
TGUID TQZModelSocketItem::GetSocketDefItemGuid() const {
  // Every port a synchronised load removes names its definition: a port added at run time,
  // and on a customizable side (where every port is dynamic) a built one too, which would
  // otherwise come back without a port.
  if (!HasDynamicMultiple(SocketParameters())) return TGUID{};
  Ref<IQZModelSocketDef> def = SocketDef();
  TQZModelSocketItems* items = SocketItems();
  if (!def || !items) return TGUID{};
  Ref<IQZModelSocketDefItem> defItem = items->FindSocketDefItem(def.get());
  return defItem ? defItem->get_Guid() : TGUID{};
}

// Fixed ports have an empty GUID here and store no attribute. LoadSocketDef likewise leaves an
// item alone when the GUID it gets is empty.
bool TQZModelSocketItem::IsSocketDefItemGuidStored() const {
  return !GetSocketDefItemGuid().IsEmpty();
}

// Reads settings into a port that exists and makes none. For an item created by the load, the port
// has to come from LoadKey or from the stored definition item GUID.
void TQZModelSocketItem::LoadSocket(IQZConfigReaderElement* parent) {
  Ref<IQZModelSocket> socket = GetSocket();
  if (socket) TryLoadObject(parent, socket.get(), "Socket");
}

void TQZModelSocketItem::SaveSocket(IQZConfigWriterElement* parent) {
  Ref<IQZModelSocket> socket = GetSocket();
  if (socket) SaveObjectEx(parent, socket.get(), "Socket");
}

// Gives an item its port back as soon as its key is known. A port already held is kept. Otherwise
// the list of removed ports is tried first, then a definition item with the same GUID as the item.
void TQZModelSocketItem::LoadKey(IQZConfigReaderElement* reader, const TGUID& guid) {
  // The base class goes first because the lookups below ask for Guid(), which this call sets.
  TQZNamedGuidedCollectionItem::LoadKey(reader, guid);
  if (GetSocket()) return;
  TQZModelSocketItems* items = SocketItems();
  const TQZModelSocketItems::TRemovedPort* removed =
      items ? items->FindRemovedPort(Guid()) : nullptr;
  // The entry holds the definition itself, so the port returns even when its stored form names no
  // definition item. Its former flag returns as well: a built port of a customizable side does not
  // turn into one added at run time.
  if (removed) {
    SetDynamicPort(removed->Dynamic);
    RestoreSocket(removed->Def.get(), removed->Dynamic);
    return;
  }
  // The first port a build once made of a multiple definition bears its definition item's
  // GUID and stores no "SocketDefItemGuid"; a definition that builds no port now (minimum 0)
  // gets it back as a port added at run time, under the stored GUID.
  if (items && items->FindSocketDefItemByGuid(Guid())) LoadSocketDef(Guid());
}

// Links the port to its item and to the collection's scope. FindSocketItemObject later reads this
// link to get from a port to its item without a search.
void TQZModelSocketItem::InitializeSocketContext(IUnknown* socket) {
  TQZModelSocketItems* items = SocketItems();
  InitializeItemInstanceContext(this, items ? items->Scope() : nullptr, socket);
}

void TQZModelSocketItem::ReplaceSocketAccess(Ref<IQZModelSocketAccessReference> access) {
  // The new reference is in place before the old one is asked to dispose, so code that runs during
  // the disposal does not meet the outgoing one in this item.
  Ref<IQZModelSocketAccessReference> previous = std::exchange(fSocketAccess, std::move(access));
  // A port no item holds any more belongs to no component: it goes.
  if (previous) previous->RequestDispose();
  Changed(false);
}

// The creation steps shared by inputs and outputs. The directions differ in the types and in the
// create callback, which picks the factory. The order matters: vendor, port, context, Initialize,
// and only then the change of what the item holds.
template <Interface Vendor, class Socket, class Def, class Locator, class Create>
void TQZModelSocketItem::CreateSocketWith(Ref<Socket>& held, Def* def, Locator* locator,
                                          bool dynamic, Create&& create) {
  // A port of the same definition is kept, which makes repeated calls harmless. During a load
  // LoadKey may restore the port first and the stored definition item GUID then ask for it again.
  if (held && SameInstance(held->get_SocketDef().get(), def)) return;
  // A null definition leaves the item as it is and does not clear it. A missing locator is an
  // error only once a port really has to be made.
  if (!def) return;
  if (!locator) CreateSenderParamNotInitializedError(this, "Locator", "CreateSocket")->Raise();
  Ref<Vendor> vendor;
  // The port vendor serving the definition's vendor (its class vendor GUID).
  locator->GetObject(GetVendorGuid(def), vendor);
  Ref<Socket> socket = create(vendor.get());
  // The context comes before Initialize, so the port can already reach its item and the scope
  // while it is being set up.
  InitializeSocketContext(socket.get());
  TQZModelSocketItems* items = SocketItems();
  // On a customizable side a built port is initialised as dynamic too. The item's own DynamicPort
  // flag is not touched here and keeps telling built ports from added ones.
  const bool customizable = items && items->Customizable();
  auto access = socket->Initialize(def, dynamic || customizable);
  // Reached only when everything above succeeded. If the vendor lookup, the factory or Initialize
  // raises, the item still has its former port and access reference.
  held = std::move(socket);
  ReplaceSocketAccess(access ? Ref<IQZModelSocketAccessReference>(access.get()) : nullptr);
}

void TQZModelSocketItem::DoDispose() {
  // The exchange empties the field first, so a repeated disposal finds nothing left to request.
  if (Ref<IQZModelSocketAccessReference> access = std::exchange(fSocketAccess, nullptr))
    access->RequestDispose();
  TQZNamedGuidedCollectionItem::DoDispose();
}

// Publishes the port as the child element "Socket" and the definition item GUID as a property with
// a condition. A stored item without that property is either a fixed port or one whose definition
// item was not found when it was saved.
QZ_PUBLISHED_PROPERTIES(
    TQZModelSocketItem,
    ChildElement<&TQZModelSocketItem::LoadSocket, &TQZModelSocketItem::SaveSocket>(
        "Socket", &TQZAnyConfigSchemeType::SchemeType, false, true)
        .Caption("Port"),
    Prop<&TQZModelSocketItem::GetSocketDefItemGuid, &TQZModelSocketItem::LoadSocketDefItemGuid>(
        "SocketDefItemGuid")
        .Caption("GUID вендора сокета")
        .StoredIf<&TQZModelSocketItem::IsSocketDefItemGuidStored>())

// Input items

Ref<IQZModelSocket> TQZModelInputSocketItem::GetSocket() const {
  return fSocket ? Ref<IQZModelSocket>(fSocket.get()) : nullptr;
}

// Hands the shared routine the input vendor type and the input factory. The replacement rules are
// those of CreateSocketWith.
void TQZModelInputSocketItem::CreateSocket(IQZModelInputSocketDef* def,
                                           IQZModelInputSocketMappingVendorsLocator* locator,
                                           bool dynamic) {
  CreateSocketWith<IQZModelInputSocketVendor>(fSocket, def, locator, dynamic, [](auto* vendor) {
    return vendor->GetInputSocketFactory()->CreateInputSocket();
  });
}

// Gives the item a port from the owner's definition item of this GUID, counted as added at run
// time. Raises nothing when the definition is unknown; it then leaves the item without a port.
void TQZModelInputSocketItem::LoadSocketDef(const TGUID& defItemGuid) {
  if (defItemGuid.IsEmpty()) return;
  // Set before the lookups on purpose. If the definition item is not found the item stays dynamic
  // and without a port, and by just that pair LoadItemsEx recognises and deletes it.
  SetDynamicPort(true);
  TQZModelSocketItems* items = SocketItems();
  auto* inputs = dynamic_cast<TQZModelInputSocketItems*>(items);
  if (!inputs) return;
  Ref<IQZModelSocketDefItem> defItem = inputs->FindSocketDefItemByGuid(defItemGuid);
  Ref<IQZModelInputSocketDefItem> inputItem =
      defItem ? defItem.As<IQZModelInputSocketDefItem>() : nullptr;
  Ref<IQZModelInputSocketDef> def = inputItem ? inputItem->GetInputSocketDef() : nullptr;
  // MappingLocator raises without a scope, so it is asked only when there is a definition to build
  // from.
  if (def) CreateSocket(def.get(), inputs->MappingLocator().get(), true);
}

// Takes the definition object and not a GUID, so it does not depend on the owner still listing a
// definition item for it.
void TQZModelInputSocketItem::RestoreSocket(IQZModelSocketDef* def, bool dynamic) {
  auto* inputs = dynamic_cast<TQZModelInputSocketItems*>(SocketItems());
  Ref<IQZModelInputSocketDef> typed =
      def ? Ref<IQZModelSocketDef>(def).As<IQZModelInputSocketDef>() : nullptr;
  if (inputs && typed) CreateSocket(typed.get(), inputs->MappingLocator().get(), dynamic);
}

void TQZModelInputSocketItem::DoDispose() {
  TQZImplements::DoDispose();  // the port's disposal is requested first
  // The item's own reference is dropped last, so the port is still held while its disposal is
  // requested above.
  fSocket.reset();
}

// Output items

Ref<IQZModelSocket> TQZModelOutputSocketItem::GetSocket() const {
  return fSocket ? Ref<IQZModelSocket>(fSocket.get()) : nullptr;
}

void TQZModelOutputSocketItem::CreateSocket(IQZModelOutputSocketDef* def,
                                            IQZModelOutputSocketMappingVendorsLocator* locator,
                                            bool dynamic) {
  CreateSocketWith<IQZModelOutputSocketVendor>(fSocket, def, locator, dynamic, [](auto* vendor) {
    return vendor->GetOutputSocketFactory()->CreateOutputSocket();
  });
}

// Takes the port away but leaves the item in the collection. Without a port it does nothing, so it
// can be called again.
void TQZModelOutputSocketItem::ReleaseSocket() {
  if (!fSocket) return;
  Ref<IQZModelOutputSocket> held = std::move(fSocket);  // alive until it is disposed
  ReplaceSocketAccess(nullptr);
}

// The output counterpart of the input routine: a definition that is no output definition, or an
// item outside an output collection, leaves the item without a port.
void TQZModelOutputSocketItem::RestoreSocket(IQZModelSocketDef* def, bool dynamic) {
  auto* outputs = dynamic_cast<TQZModelOutputSocketItems*>(SocketItems());
  Ref<IQZModelOutputSocketDef> typed =
      def ? Ref<IQZModelSocketDef>(def).As<IQZModelOutputSocketDef>() : nullptr;
  if (outputs && typed) CreateSocket(typed.get(), outputs->MappingLocator().get(), dynamic);
}

void TQZModelOutputSocketItem::DoDispose() {
  TQZImplements::DoDispose();
  fSocket.reset();
}

// ---------------------------------------------------------------------------------------
// Collections

TQZModelSocketItem* TQZModelSocketItems::FindSocketItemObject(IQZModelSocket* socket) const {
  if (!socket) return nullptr;
  const int32_t count = GetCount();
  // Up to five items are compared one by one. From six on the port's context is asked first, which
  // saves the search.
  if (count > kLinearSearchLimit) {
    Ref<IQZItemReference> reference;
    if (ScopeTryGetObject(socket, reference)) {
      Ref<IQZItem> target = reference->GetItemTarget();
      if (auto* item = dynamic_cast<TQZModelSocketItem*>(TryGetCollectionItem(target.get()))) {
        Ref<IQZModelSocket> held = item->GetSocket();
        // The context may name an item that has since been given another port, so the item is
        // answered only if it still holds this one.
        return held && SameInstance(held.get(), socket) ? item : nullptr;
      }
    }
  }
  // Larger collections come here too when the port's context names no port item.
  for (int32_t k = 0; k < count; ++k) {
    TQZModelSocketItem* item = SocketItemObjectAt(k);
    Ref<IQZModelSocket> held = item->GetSocket();
    if (held && SameInstance(held.get(), socket)) return item;
  }
  return nullptr;
}

// For callers to whom a missing port is an error: the same lookup, but it raises where
// FindSocketItemObject answers null.
TQZModelSocketItem* TQZModelSocketItems::GetSocketItemObject(IQZModelSocket* socket) const {
  TQZModelSocketItem* item = FindSocketItemObject(socket);
  if (!item) CreateSenderError(this, SPortNotFound)->Raise();
  return item;
}

// True when some port has all the parameters asked for. The empty set is matched by any item with
// a port, but not by items without one.
bool TQZModelSocketItems::ExistsSocketsWith(TQZSocketParameters params) const {
  const int32_t count = GetCount();
  for (int32_t k = 0; k < count; ++k) {
    Ref<IQZModelSocket> socket = SocketItemObjectAt(k)->GetSocket();
    if (socket && params <= socket->get_SocketParameters()) return true;
  }
  return false;
}

// Counts the multiple ports of one definition and reports the index of the last, or -1 if there is
// none. With two such ports at indexes 2 and 3 it returns 2 and sets last to 3, and AddSocket then
// inserts at 4.
int32_t TQZModelSocketItems::CountSocketsOf(IQZModelSocketDef* def, int32_t& last) const {
  int32_t n = 0;
  last = -1;
  const int32_t count = GetCount();
  for (int32_t k = 0; k < count; ++k) {
    Ref<IQZModelSocket> socket = SocketItemObjectAt(k)->GetSocket();
    if (!socket || !socket->get_SocketParameters().Contains(spMultiple)) continue;
    if (!SameInstance(socket->get_SocketDef().get(), def)) continue;
    ++n;
    last = k;
  }
  return n;
}

// The one place with the rules for adding a port: AllowAdd asks quietly, AddSocket lets it raise.
// The addition is filled step by step, so its fields are complete only when the result is true.
bool TQZModelSocketItems::CheckAddSocket(IQZModelSocketDef* def, bool raise,
                                         TAddition& addition) const {
  auto refuse = [&](const TQZMessage<0>& message) {
    if (raise) CreateSenderError(this, message)->Raise();
    return false;
  };
  addition.Multiple = MultipleDef(def);
  if (!addition.Multiple) return refuse(SFailedAddNonMultiplePort);
  // A negative maximum means no limit and zero means that no port may be added. Zero is refused
  // before the lookups, as their results could not change the answer.
  const int32_t maxOccurs = addition.Multiple->get_MaxOccurs();
  if (maxOccurs == 0) return refuse(SMaxMultiplePortCount);
  // The owner must know the definition on this side. A multiple definition of the other direction
  // has no definition item here and is refused with the same message as a single one.
  addition.DefItem = FindSocketDefItem(def);
  if (!addition.DefItem) return refuse(SFailedAddNonMultiplePort);
  addition.Count = CountSocketsOf(def, addition.Last);
  // With a maximum of 3 a third port is accepted at a count of 2 and a fourth refused at 3. With
  // -1 the first condition fails and the count does not matter.
  if (maxOccurs >= 0 && addition.Count >= maxOccurs) return refuse(SMaxMultiplePortCount);
  return true;
}

bool TQZModelSocketItems::AllowAdd(IQZModelSocketDef* def) const {
  TAddition addition;
  return CheckAddSocket(def, false, addition);
}

void TQZModelSocketItems::DeleteDynamicSockets() {
  // Runs from the end, because a deletion shifts the items behind it and a forward loop would skip
  // the one that moves up.
  for (int32_t k = GetCount() - 1; k >= 0; --k) {
    if (HasDynamicMultiple(SocketItemObjectAt(k)->SocketParameters())) Delete(k);
  }
}

Ref<IUnknown> TQZModelSocketItems::ScopeLocator(const TGUID& iid) const {
  // Without a scope no vendor can be found, so the missing field is named at once and not left to
  // fail later as a null pointer.
  if (!fScope) CreateFieldNotInitializedError(this, "Scope")->Raise();
  Ref<IUnknown> found;
  fScope->GetObject(iid, found);
  return found;
}

// Sorts the ports into the order of their definitions and keeps ports of one definition in their
// present order. For definitions A, M (multiple), B and ports A, B, M1, M2 it moves M1 to 1 and M2
// to 2, giving A, M1, M2, B. Ports that match no definition end up last.
void TQZModelSocketItems::PutInDefinitionOrder() {
  Ref<IQZModelSocketDefItems> defs = GetSocketDefItems();
  if (!defs) return;
  int32_t position = 0;
  const int32_t defCount = defs->get_Count();
  for (int32_t d = 0; d < defCount; ++d) {
    Ref<IQZModelSocketDef> def = defs->SocketDefItemAt(d)->get_SocketDef();
    if (!def) continue;
    // A multiple definition with a maximum of 1 has one port at most, so it is treated as a single
    // one and the search stops at the first match.
    bool multiple = def->get_SocketParameters().Contains(spMultiple);
    if (Ref<IQZModelMultipleSocketDef> m = def.As<IQZModelMultipleSocketDef>();
        m && m->get_MaxOccurs() == 1)
      multiple = false;
    for (int32_t k = position; k < GetCount(); ++k) {
      if (!SameInstance(SocketItemObjectAt(k)->SocketDef().get(), def.get())) continue;
      // Moving an item forward shifts only items between the two places, which this pass has
      // already compared. The next k is therefore still the first one not yet seen.
      if (k != position) Move(k, position);
      ++position;
      if (!multiple) break;
    }
  }
}

// A replacing load takes one of two ways. Either the set of ports stays and only its settings are
// read, or the dynamic multiple ports are removed and made again from the stored items. Other
// modes go straight to the base class.
void TQZModelSocketItems::LoadItemsEx(IQZConfigReaderElement* reader, uint8_t mode) {
  if (mode != clmReplace) {
    TQZNamedGuidedCollection::LoadItemsEx(reader, mode);
    return;
  }
  // A collection that is not dynamic has a fixed set of ports, so replacing must not add or remove
  // any.
  bool synchronise = fDynamic;
  Ref<IQZLoadModelSocketsConfigurationContext> context;
  if (synchronise && TryGetContextValue(context)) {
    // The caller of a load can forbid the exchange of ports for one collection through the
    // context. The comparison with this collection keeps the ban from reaching others loaded under
    // the same context.
    Ref<IQZModelSocketItems> sockets = context->get_Sockets();
    if (sockets && dynamic_cast<TQZModelSocketItems*>(sockets.get()) == this &&
        !context->get_AllowRecreate())
      synchronise = false;
  }
  if (!synchronise) {
    // Match-only mode leads to the branch of LoadItemByKey that loads into existing items. Stored
    // items without a counterpart are skipped.
    TQZNamedGuidedCollection::LoadItemsEx(reader, clmMatchOnly);
    return;
  }
  InUpdate(this, [&] {
    // The ports about to go, by their items' GUIDs: a stored item of such a GUID gets a port of
    // the same definition again, also when its stored form names no definition item (built
    // ports of a customizable side were once stored so).
    for (int32_t k = 0; k < GetCount(); ++k) {
      // The entries are taken before the deletion and hold references to the definitions, because
      // afterwards neither item nor port is there to ask.
      TQZModelSocketItem* item = SocketItemObjectAt(k);
      if (HasDynamicMultiple(item->SocketParameters()))
        fRemovedPorts.push_back({item->Guid(), item->SocketDef(), item->DynamicPort()});
    }
    try {
      DeleteDynamicSockets();
      // Merging keeps the fixed ports that are still there and loads into them, while stored items
      // of the deleted ports are created anew and get their ports in LoadKey.
      TQZNamedGuidedCollection::LoadItemsEx(reader, clmMerge);
      // A stored run-time port whose definition item the owner does not know got no port: it
      // could be neither used nor deleted, nor stored again, so it goes.
      for (int32_t k = GetCount() - 1; k >= 0; --k) {
        TQZModelSocketItem* item = SocketItemObjectAt(k);
        // Both conditions are needed: a fixed item without a port is not dynamic and stays. The
        // loop runs backwards because it deletes.
        if (item->DynamicPort() && !item->GetSocket()) Delete(k);
      }
    } catch (...) {
      // The list must not survive a failed load, or a later one could restore ports from entries
      // that no longer apply.
      fRemovedPorts.clear();
      throw;
    }
    fRemovedPorts.clear();
    // Runs after the merge, since ports made again need not stand where their definitions put
    // them. It is still inside the update, so the moves belong to the same change.
    PutInDefinitionOrder();
  });
}

// In match-only mode finds an existing item for a stored one and creates nothing. The GUID decides
// first; position and name together are the fallback.
TQZCustomCollectionItem* TQZModelSocketItems::LoadItemByKey(IQZConfigReaderElement* element,
                                                            bool matchOnly, int32_t position,
                                                            bool& created) {
  if (!matchOnly)
    return TQZNamedGuidedCollection::LoadItemByKey(element, matchOnly, position, created);
  created = false;
  TQZGuidedCollectionItem* item = FindItemByGuidInternal(element->ReadGuid("Guid"));
  if (!item && position >= 0 && position < GetCount()) {
    // The fallback needs the same position and exactly the same name. A stored third item "Output"
    // with an unknown GUID is loaded into item 2 only if that one is called "Output" too.
    TQZModelSocketItem* at = SocketItemObjectAt(position);
    if (at->Name() == element->ReadString("Name")) item = at;
  }
  if (!item) return nullptr;
  item->LoadConfig(element);
  return item;
}

const TQZModelSocketItems::TRemovedPort* TQZModelSocketItems::FindRemovedPort(
    const TGUID& guid) const {
  // The pointer answered refers into the list and is good only until the list changes or is
  // cleared, so callers use it at once. Outside a synchronised load the list is empty and the
  // answer null.
  for (const TRemovedPort& port : fRemovedPorts)
    if (port.Guid == guid) return &port;
  return nullptr;
}

// Input collection

Ref<IQZModelInputSocketMappingVendorsLocator> TQZModelInputSocketItems::MappingLocator() const {
  return QueryInterfaceOrRaise<IQZModelInputSocketMappingVendorsLocator>(
      ScopeLocator(IQZModelInputSocketMappingVendorsLocator::IID));
}

Ref<IQZModelSocketDefItem> TQZModelInputSocketItems::FindSocketDefItem(
    IQZModelSocketDef* def) const {
  IQZModelSocketItemsOwner* owner = Callback();
  // A definition that is not an input one is answered with null before the owner is asked.
  // CheckAddSocket turns that into a refusal.
  if (!owner || !def || !Ref<IQZModelSocketDef>(def).As<IQZModelInputSocketDef>()) return nullptr;
  Ref<IQZModelInputSocketDefItem> item = owner->FindSocketDefItem(def);
  return item ? Ref<IQZModelSocketDefItem>(item.get()) : nullptr;
}

Ref<IQZModelSocketDefItem> TQZModelInputSocketItems::FindSocketDefItemByGuid(
    const TGUID& guid) const {
  // A collection without an owner knows no definition items, so a stored run-time port finds no
  // definition through it.
  IQZModelSocketItemsOwner* owner = Callback();
  Ref<IQZModelInputSocketDefItem> item = owner ? owner->FindSocketDefItemByGuid(guid) : nullptr;
  return item ? Ref<IQZModelSocketDefItem>(item.get()) : nullptr;
}

Ref<IQZModelSocketDefItems> TQZModelInputSocketItems::GetSocketDefItems() const {
  IQZModelSocketItemsOwner* owner = Callback();
  Ref<IQZModelInputSocketDefItems> items = owner ? owner->GetSocketDefItems() : nullptr;
  return items ? Ref<IQZModelSocketDefItems>(items.get()) : nullptr;
}

// Replaces all ports by those the definitions require: one for a single definition, the minimum
// number for a multiple one. None of them counts as added at run time.
void TQZModelInputSocketItems::BuildSockets(IQZModelInputSocketDefItems* defs) {
  InUpdate(this, [&] {
    Clear();
    const int32_t count = defs ? defs->get_Count() : 0;
    // The former ports are gone already, so null or empty definitions leave an empty collection.
    // Returning before the locator is fetched means that this case needs no scope.
    if (count == 0) return;
    Ref<IQZModelInputSocketMappingVendorsLocator> locator = MappingLocator();
    for (int32_t k = 0; k < count; ++k) {
      Ref<IQZModelInputSocketDefItem> defItem = defs->InputSocketDefItemAt(k);
      Ref<IQZModelInputSocketDef> def = defItem->GetInputSocketDef();
      Ref<IQZModelMultipleSocketDef> multiple = MultipleDef(def.get());
      // An item without a definition counts as single as well: it gets an item here, but
      // CreateSocket leaves that without a port.
      const int32_t minOccurs = multiple ? multiple->get_MinOccurs() : 1;
      const int32_t maxOccurs = multiple ? multiple->get_MaxOccurs() : 1;
      if (minOccurs < 1) continue;
      // The first port bears the GUID and name of its definition item, so a stored configuration
      // finds it again after each build. LoadKey relies on this equality too.
      auto* item = static_cast<TQZModelInputSocketItem*>(
          AddItemWithGuidAndName(defItem->get_Guid(), defItem->get_Name()));
      item->SetDisplayName(defItem->get_DisplayName());
      item->CreateSocket(def.get(), locator.get(), false);
      if (!multiple) continue;
      // Makes the ports beyond the first. With a minimum of 3 the loop passes 1 and 2, which
      // CreateSocketItem turns into the numbers 2 and 3.
      for (int32_t i = 1; i < minOccurs; ++i)
        CreateSocketItem(def.get(), defItem.get(), GetCount(), i, maxOccurs, false);
    }
  });
}

// Makes one port of a multiple definition, for the build and for AddSocket. The number passed is
// how many ports the definition already has; the new port takes the next one unless its name is in
// use.
TQZModelInputSocketItem* TQZModelInputSocketItems::CreateSocketItem(
    IQZModelInputSocketDef* def, IQZModelSocketDefItem* defItem, int32_t position, int32_t number,
    int32_t maxOccurs, bool dynamic) {
  TQZModelInputSocketItem* item = nullptr;
  InUpdate(this, [&] {
    // A position of 0 means that the caller found no place, so the item is appended, as it is for
    // positions at or beyond the end.
    item = static_cast<TQZModelInputSocketItem*>(
        position < 1 || position >= GetCount() ? CreateItem() : Insert(position));
    if (defItem) {
      int32_t n = WrapAddInt32(number, 1);
      const std::string name = defItem->get_Name();
      const std::string proposed = maxOccurs == 1 ? name : AppendNumber(name + "_", n);
      const std::string unique = MakeUniqueItemName(item, proposed);
      int32_t trailing = 0;
      // When the proposed name is taken, the number follows the unique name. With ports 1 and 3
      // left the count of 2 proposes 3, which is in use; if the unique name ends in 4, the display
      // name gets 4 too.
      if (unique != proposed && HasTrailingNumber(unique, trailing)) n = trailing;
      if (maxOccurs == 1) {
        // The only port that such a definition can have gets the GUID of the definition item, just
        // as the first built port does.
        item->SetGuidAndName(defItem->get_Guid(), unique);
        item->SetDisplayName(defItem->get_DisplayName());
      } else {
        // A further port that every build makes again gets the same GUID each time (from its
        // definition item's and its number), so a stored configuration finds it again; a
        // port added at run time keeps its random GUID, which its configuration stores.
        if (!dynamic) {
          const std::string key = GuidToString(defItem->get_Guid()) + " " + std::to_string(n);
          item->SetGuid(NameGuid(key, {coIdentifiers}, kInputSocketItemNamespace));
        }
        item->SetDisplayName(defItem->get_DisplayName() + " " + std::to_string(n));
      }
    }
    // The flag is set before the port is made, as in LoadSocketDef, and tells an added port from a
    // built one even where both are dynamic.
    item->SetDynamicPort(dynamic);
    item->CreateSocket(def, MappingLocator().get(), dynamic);
  });
  return item;
}

// Adds a port at run time: checks the rules, finds a place next to related ports, creates the port
// and then tells the owner.
TQZModelInputSocketItem* TQZModelInputSocketItems::AddSocket(IQZModelSocketDef* ASocketDef) {
  if (!ASocketDef) CreateSenderParamNotInitializedError(this, "ASocketDef", "AddSocket")->Raise();
  TAddition addition;
  // Raises on refusal, so below this line the multiple interface and the definition item are both
  // set.
  CheckAddSocket(ASocketDef, true, addition);
  // Only an input definition has a definition item here.
  Ref<IQZModelInputSocketDef> def = Ref<IQZModelSocketDef>(ASocketDef).As<IQZModelInputSocketDef>();
  const Ref<IQZModelSocketDefItem>& defItem = addition.DefItem;
  const int32_t count = addition.Count;
  const int32_t maxOccurs = addition.Multiple->get_MaxOccurs();
  int32_t position = 0;
  // Ports of one definition stay together: the new one goes right behind the last of them.
  if (addition.Last >= 0) {
    position = addition.Last + 1;
  } else if (addition.Multiple->get_MinOccurs() != 0) {
    position = GetCount();
  } else if (Ref<IQZModelSocketDefItems> defs = GetSocketDefItems()) {
    // After the ports of the nearest earlier definition that has any.
    for (int32_t d = defItem->get_Index() - 1; d >= 0 && position == 0; --d) {
      // Walks back through the earlier definitions. With definitions A, B, M and ports A, B, the
      // first port of M finds B at 1 and gets position 2. If no earlier definition has a port the
      // position stays 0 and the port is appended.
      Ref<IQZModelSocketDef> earlier = defs->SocketDefItemAt(d)->get_SocketDef();
      if (!earlier) continue;
      for (int32_t k = GetCount() - 1; k >= 0; --k) {
        if (SameInstance(SocketItemObjectAt(k)->SocketDef().get(), earlier.get())) {
          // At least 1, so the loop over the definitions, which runs while the position is 0, ends
          // with this match.
          position = k + 1;
          break;
        }
      }
    }
  }
  TQZModelInputSocketItem* item =
      CreateSocketItem(def.get(), defItem.get(), position, count, maxOccurs, true);
  // The owner is told after CreateSocketItem has ended its update, so it sees the collection with
  // the finished port in it.
  if (IQZModelSocketItemsOwner* owner = Callback())
    owner->SocketAdded(QueryItemInterface<IQZModelSocketItem>(item).get());
  return item;
}

void TQZModelInputSocketItems::DeleteSocket(IUnknown* socketItem) {
  auto* item = static_cast<TQZModelSocketItem*>(GetCollectionItem(socketItem));
  // Refuses fixed ports, and multiple ports of a side where they are not dynamic. Only what
  // HasDynamicMultiple accepts may go.
  if (!HasDynamicMultiple(item->SocketParameters()))
    CreateSenderError(this, SFailedDeleteNonDynamicPort)->Raise();
  // The index is read first because the item must not be used after Delete. The owner is told the
  // place where the port used to be.
  const int32_t index = item->GetIndex();
  Delete(index);
  if (IQZModelSocketItemsOwner* owner = Callback())
    owner->SocketDeleted(static_cast<IQZModelSocketItems*>(this), index);
}

// Output collection

Ref<IQZModelOutputSocketMappingVendorsLocator> TQZModelOutputSocketItems::MappingLocator() const {
  return QueryInterfaceOrRaise<IQZModelOutputSocketMappingVendorsLocator>(
      ScopeLocator(IQZModelOutputSocketMappingVendorsLocator::IID));
}

// Makes exactly one port for each definition item. Unlike the input side it does not look at
// minimum or maximum counts.
void TQZModelOutputSocketItems::BuildSockets(IQZModelOutputSocketDefItems* defs) {
  InUpdate(this, [&] {
    Clear();
    const int32_t count = defs ? defs->get_Count() : 0;
    // As on the input side, empty definitions clear the ports and need neither scope nor locator.
    if (count == 0) return;
    Ref<IQZModelOutputSocketMappingVendorsLocator> locator = MappingLocator();
    for (int32_t k = 0; k < count; ++k) {
      Ref<IQZModelOutputSocketDefItem> defItem = defs->OutputSocketDefItemAt(k);
      auto* item = static_cast<TQZModelOutputSocketItem*>(
          AddItemWithGuidAndName(defItem->get_Guid(), defItem->get_Name()));
      item->SetDisplayName(defItem->get_DisplayName());
      item->CreateSocket(defItem->GetOutputSocketDef().get(), locator.get(), false);
    }
  });
}

// ---------------------------------------------------------------------------------------
// Scheme classes

namespace {
// The scheme of a collection is described by the class of its items, so each direction names its
// own item class.
void DefineInputSocketItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZModelInputSocketItem::StaticClass());
}
void DefineOutputSocketItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZModelOutputSocketItem::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZModelInputSocketItems::PublishedClass() {
  // Made on the first call and kept for the life of the program, so the reference returned stays
  // valid.
  static const TQZPublishedClass cls(&TQZModelInputSocketItems::StaticClass, {},
                                     &DefineInputSocketItems);
  return cls;
}

const TQZPublishedClass& TQZModelOutputSocketItems::PublishedClass() {
  static const TQZPublishedClass cls(&TQZModelOutputSocketItems::StaticClass, {},
                                     &DefineOutputSocketItems);
  return cls;
}

void RegisterModelSocketItems() {
  // The common item class is registered once for both directions, as it publishes the properties
  // they share.
  RegisterPublishedClasses<TQZModelSocketItem, TQZModelInputSocketItems,
                           TQZModelOutputSocketItems>();
}

void FinalizeModelSocketItems() noexcept {
  // Must name the same classes as the registration above, so that a class added there is also
  // released here.
  ReleasePublishedClassTypes<TQZModelSocketItem, TQZModelInputSocketItems,
                             TQZModelOutputSocketItems>();
}

}  // namespace qz
