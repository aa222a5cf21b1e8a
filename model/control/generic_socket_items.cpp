/*
 * Implements input and output port items whose kind is a socket definition made by a chosen
 * vendor, the collections that hold them, and the message listing ports without a type or name. An
 * item works from its own fSocketDef when that is set and otherwise from the definition of its
 * existing port; the vendor, GUID and optionality getters all go through that one lookup. Edits
 * change the item and call Changed, while ApplyPortKind builds the socket from the result. Loading
 * runs from a stored vendor GUID through the collection's scope to a fresh definition and socket.
 * For inputs the GUID has to be loaded before the Optional value, which completes the work.
 */
#include "model/control/generic_socket_items.h"

#include <string>
#include <utility>
#include <vector>

#include "config/persist_helpers.h"
#include "config/scheme_service.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/registry/locators.h"
#include "core/registry/service_wrappers.h"

namespace qz {

namespace {

// Inside an update of the item's collection (none without one).
template <class F>
void InCollectionUpdate(TQZNamedGuidedCollection* c, F&& body) {
  // An item may live outside a collection; the body then runs without any update bracket.
  if (!c) {
    body();
    return;
  }
  c->BeginUpdate();
  try {
    body();
  } catch (...) {
    // EndUpdate has to match BeginUpdate on the failure path too, or the collection would stay in
    // its updating state. The normal EndUpdate sits outside the try block, so an exception from it
    // cannot cause a second call.
    c->EndUpdate();
    throw;
  }
  c->EndUpdate();
}

// The renaming rule of both item kinds.
template <class Item>
void RenameGenericItem(Item* item, bool& emptyName, std::string_view name) {
  // Setting the same name again is a no-op: no update bracket and no Changed call.
  if (name == item->Name()) return;
  InCollectionUpdate(item->NamedGuidedCollection(), [&] {
    item->SetNameEx(name, true);
    // A real name clears the "no name" flag, but an empty one does not set it; that takes
    // SetGenericEmptyName. The flag is touched after SetNameEx, so a rename that throws leaves it
    // as it was.
    if (!name.empty()) emptyName = false;
    item->Changed(false);
  });
}

// The flag and the name move together one way: setting the flag blanks the name, while clearing it
// leaves the name as it is until a rename. emptyName refers to the item's own field, so the
// assignment changes the item directly.
template <class Item>
void SetGenericEmptyName(Item* item, bool& emptyName, bool value) {
  if (value == emptyName) return;
  InCollectionUpdate(item->NamedGuidedCollection(), [&] {
    emptyName = value;
    if (value) item->SetNameEx("", true);
    item->Changed(false);
  });
}

// The GUID of the class vendor of def (zero when it has none).
TGUID DefVendorGuid(IUnknown* def) {
  TGUID guid{};
  if (def) TryGetVendorGuid(def, guid);
  return guid;
}

// The vendor of that GUID in the locator L of the scope (the scope's and the locator's
// not-found errors).
template <class Locator, class Vendor>
Ref<Vendor> ScopeDefVendor(IQZInterfacesScope* scope, const TGUID& guid) {
  // The loaders pass a null scope when the item has no collection, so a non-zero GUID on such an
  // item raises here.
  if (!scope) EAccessViolation("Null object reference").Raise();
  Ref<IUnknown> found;
  scope->GetObject(Locator::IID, found);
  Ref<Locator> locator = found.As<Locator>();
  // The scope returns a plain IUnknown; an object that does not offer the locator interface is
  // reported as a cast error before it is used.
  if (!locator) EIntfCastError().Raise();
  Ref<Vendor> vendor;
  locator->GetObject(guid, vendor);
  return vendor;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Input items

const TGUID& TQZModelGenericInputSocketItem::NameNamespace() const {
  // Names of ports seen from inside swap sides: with an inner owner, inputs take the output
  // namespace. An item outside a generic input collection fails the cast and gets the ordinary
  // input namespace.
  auto* items = dynamic_cast<TQZModelGenericInputSocketItems*>(SocketItems());
  return items && items->OwnerIsInner() ? kOutputSocketItemNamespace : kInputSocketItemNamespace;
}

void TQZModelGenericInputSocketItem::SetItemName(std::string_view name) {
  RenameGenericItem(this, fEmptyName, name);
}

void TQZModelGenericInputSocketItem::SetEmptyName(bool value) {
  SetGenericEmptyName(this, fEmptyName, value);
}

// Definition in force for this item: its own fSocketDef first, then the one held by its port, then
// null. Since a null fSocketDef means "use the port's", code that needs the actual kind should
// call this and not read the field.
Ref<IQZModelInputSocketDef> TQZModelGenericInputSocketItem::EffectiveSocketDef() const {
  if (fSocketDef) return Ref<IQZModelInputSocketDef>(fSocketDef.get());
  // The qualified name calls the base class version directly, bypassing any override; the
  // const_cast is there because that getter is not const.
  Ref<IQZModelInputSocket> socket =
      const_cast<TQZModelGenericInputSocketItem*>(this)->TQZModelInputSocketItem::GetInputSocket();
  if (!socket) return nullptr;
  Ref<IQZModelSocketDef> def = socket->get_SocketDef();
  return def ? def.As<IQZModelInputSocketDef>() : nullptr;
}

Ref<IQZModelInputSocketDefVendor> TQZModelGenericInputSocketItem::SocketDefVendor() const {
  Ref<IQZModelInputSocketDef> def = EffectiveSocketDef();
  return def ? def->GetInputSocketDefVendor() : nullptr;
}

// Choosing another vendor replaces the whole definition with a new builder, so settings made on
// the old one, such as optionality, go with it. Choosing the vendor already in force keeps the
// definition and reports no change. CreateSocket is not called here; ApplyPortKind does that.
void TQZModelGenericInputSocketItem::SetSocketDefVendor(IQZModelInputSocketDefVendor* vendor) {
  Ref<IQZModelInputSocketDefVendor> current = SocketDefVendor();
  if (SameInstance(current.get(), vendor)) return;
  fSocketDef = vendor ? vendor->GetInputSocketDefFactory()->CreateBuilder() : nullptr;
  Changed(false);
}

bool TQZModelGenericInputSocketItem::Optional() const {
  Ref<IQZModelInputSocketDef> def = EffectiveSocketDef();
  return def && def->get_SocketParameters().Contains(spOptional);
}

// Optionality can be edited just for vendors that also implement
// IQZInputDataSourceSocketDefVendor; an item without a vendor gives false.
bool TQZModelGenericInputSocketItem::AllowChangeOptional() const {
  Ref<IQZModelInputSocketDefVendor> vendor = SocketDefVendor();
  return vendor && vendor.As<IQZInputDataSourceSocketDefVendor>();
}

// A value equal to the current one returns before the permission check, so it neither raises nor
// marks optionality as defined. For example, setting false on a port that is already required
// leaves GetStoredOptional at sioDefault.
void TQZModelGenericInputSocketItem::SetOptional(bool value) {
  if (value == Optional()) return;
  if (!AllowChangeOptional()) CreateSenderError(this, SOptionalityNotSupported)->Raise();
  // The item may still be relying on its port's definition, so it gets a builder of its own to
  // hold the value. AllowChangeOptional has just proved that a vendor exists, so the result can be
  // dereferenced.
  if (!fSocketDef) fSocketDef = SocketDefVendor()->GetInputSocketDefFactory()->CreateBuilder();
  fSocketDef->set_Optional(value);
  // The port's working definition follows.
  if (Ref<IQZModelInputSocket> socket = TQZModelInputSocketItem::GetInputSocket()) {
    Ref<IQZModelSocketDef> working = socket->get_SocketDef();
    Ref<IQZModelInputSocketDefBuilder> builder =
        working ? working.As<IQZModelInputSocketDefBuilder>() : nullptr;
    // The port may hold the very builder that was just changed; the instance test avoids setting
    // it twice. A definition that is not a builder is left alone.
    if (builder && !SameInstance(builder.get(), fSocketDef.get())) builder->set_Optional(value);
  }
  fOptionalDefined = true;
  Changed(false);
}

// Builds the port from the definition in force, using the caller's mapping locator; an item with
// no kind is skipped.
void TQZModelGenericInputSocketItem::ApplyPortKind(
    IQZModelInputSocketMappingVendorsLocator* locator) {
  Ref<IQZModelInputSocketDef> def = EffectiveSocketDef();
  if (def) CreateSocket(def.get(), locator, false);
}

TGUID TQZModelGenericInputSocketItem::GetSocketDefVendorGuid() const {
  return DefVendorGuid(EffectiveSocketDef().get());
}

// A zero GUID stands for "no vendor" and is not worth storing; the loader reads zero the same way.
bool TQZModelGenericInputSocketItem::IsSocketDefVendorGuidStored() const {
  return !GetSocketDefVendorGuid().IsEmpty();
}

// Separates "never set" from an explicit choice. An optional port gives sioTrue if
// fOptionalDefined is set and sioDefault if not, which matches the published default of the
// Optional property.
TQZModelGenericInputSocketItemOptional TQZModelGenericInputSocketItem::GetStoredOptional() const {
  if (!fOptionalDefined || !EffectiveSocketDef()) return sioDefault;
  return Optional() ? sioTrue : sioFalse;
}

Ref<IQZModelSocketDefVendor> TQZModelGenericInputSocketItem::get_SocketDefVendor() {
  Ref<IQZModelInputSocketDefVendor> vendor = SocketDefVendor();
  return vendor ? Ref<IQZModelSocketDefVendor>(vendor.get()) : nullptr;
}

void TQZModelGenericInputSocketItem::set_SocketDefVendor(IQZModelSocketDefVendor* Value) {
  Ref<IQZModelInputSocketDefVendor> typed =
      Value ? Ref<IQZModelSocketDefVendor>(Value).As<IQZModelInputSocketDefVendor>() : nullptr;
  // Null is a valid value and clears the item's own definition. An object of the wrong kind must
  // raise, because typed is null in that case too and would otherwise pass for a request to clear.
  if (Value && !typed) EIntfCastError().Raise();
  UserEdit(this, [&] { SetSocketDefVendor(typed.get()); });
}

// First half of loading an input's kind: it resolves the vendor and creates the builder, but
// leaves Changed and CreateSocket to LoadOptional, so that the socket is created once with its
// optionality already set. fKindLoaded tells LoadOptional that there is work to finish.
void TQZModelGenericInputSocketItem::LoadSocketDefVendorGuid(const TGUID& vendorGuid) {
  // Reset before anything can fail, so a raised lookup error or an unchanged vendor does not leave
  // an earlier load pending.
  fKindLoaded = false;
  Ref<IQZModelInputSocketDefVendor> vendor;
  if (!vendorGuid.IsEmpty()) {
    TQZModelSocketItems* items = SocketItems();
    vendor = ScopeDefVendor<IQZModelInputSocketDefVendorsLocator, IQZModelInputSocketDefVendor>(
        items ? items->Scope() : nullptr, vendorGuid);
  }
  // With the vendor already in force, the present definition and port are kept and LoadOptional
  // will do nothing.
  if (SameInstance(vendor.get(), SocketDefVendor().get())) return;
  fSocketDef = vendor ? vendor->GetInputSocketDefFactory()->CreateBuilder() : nullptr;
  fKindLoaded = true;
}

void TQZModelGenericInputSocketItem::LoadOptional(TQZModelGenericInputSocketItemOptional stored) {
  // Reading the flag also clears it, so each loaded kind is completed once.
  if (!std::exchange(fKindLoaded, false)) return;
  if (fSocketDef) {
    // sioDefault leaves the new builder's own value untouched. sioFalse counts as defined and
    // writes false, so the explicit choice survives another save.
    fOptionalDefined = stored != sioDefault;
    if (fOptionalDefined) fSocketDef->set_Optional(stored == sioTrue);
  }
  Changed(false);
  // The mapping locator comes from the collection, so an item outside an input collection keeps
  // its definition but gets no socket here.
  auto* inputs = dynamic_cast<TQZModelInputSocketItems*>(SocketItems());
  Ref<IQZModelInputSocketDef> effective = EffectiveSocketDef();
  if (inputs && effective) CreateSocket(effective.get(), inputs->MappingLocator().get(), false);
}

void TQZModelGenericInputSocketItem::DoDispose() {
  TQZImplements::DoDispose();
  fSocketDef.reset();
}

// SocketDefVendorGuid has to reach its loader before Optional does: LoadOptional returns at once
// unless a GUID load has just changed the kind.
QZ_PUBLISHED_PROPERTIES(
    TQZModelGenericInputSocketItem,
    Prop<&TQZModelGenericInputSocketItem::GetSocketDefVendorGuid,
         &TQZModelGenericInputSocketItem::LoadSocketDefVendorGuid>("SocketDefVendorGuid")
        .Caption("GUID вендора входа/выхода")
        .StoredIf<&TQZModelGenericInputSocketItem::IsSocketDefVendorGuidStored>()
        .AbsentMeansDefault(),
    Prop<&TQZModelGenericInputSocketItem::GetStoredOptional,
         &TQZModelGenericInputSocketItem::LoadOptional>("Optional")
        .Default(sioDefault)
        .Caption("Необязательный"),
    Prop<&TQZModelGenericInputSocketItem::GetEmptyNameValue,
         &TQZModelGenericInputSocketItem::LoadEmptyName>("EmptyName")
        .Default(false)
        .Caption("Имя не задано"))

// ---------------------------------------------------------------------------------------
// Output items

const TGUID& TQZModelGenericOutputSocketItem::NameNamespace() const {
  // Mirror of the input rule: an inner owner's outputs take the input namespace.
  auto* items = dynamic_cast<TQZModelGenericOutputSocketItems*>(SocketItems());
  return items && items->OwnerIsInner() ? kInputSocketItemNamespace : kOutputSocketItemNamespace;
}

void TQZModelGenericOutputSocketItem::SetItemName(std::string_view name) {
  RenameGenericItem(this, fEmptyName, name);
}

void TQZModelGenericOutputSocketItem::SetEmptyName(bool value) {
  SetGenericEmptyName(this, fEmptyName, value);
}

// Same order as for inputs: own definition, then the port's, then null.
Ref<IQZModelOutputSocketDef> TQZModelGenericOutputSocketItem::EffectiveSocketDef() const {
  if (fSocketDef) return fSocketDef;
  Ref<IQZModelOutputSocket> socket = const_cast<TQZModelGenericOutputSocketItem*>(this)
                                         ->TQZModelOutputSocketItem::GetOutputSocket();
  if (!socket) return nullptr;
  Ref<IQZModelSocketDef> def = socket->get_SocketDef();
  return def ? def.As<IQZModelOutputSocketDef>() : nullptr;
}

Ref<IQZModelOutputSocketDefVendor> TQZModelGenericOutputSocketItem::SocketDefVendor() const {
  Ref<IQZModelOutputSocketDef> def = EffectiveSocketDef();
  return def ? def->GetOutputSocketDefVendor() : nullptr;
}

// Outputs get a finished definition from the factory, not a builder, as there is no optionality to
// set on them afterwards.
void TQZModelGenericOutputSocketItem::SetSocketDefVendor(IQZModelOutputSocketDefVendor* vendor) {
  Ref<IQZModelOutputSocketDefVendor> current = SocketDefVendor();
  if (SameInstance(current.get(), vendor)) return;
  fSocketDef = vendor ? vendor->GetOutputSocketDefFactory()->CreateOutputSocketDef() : nullptr;
  Changed(false);
}

void TQZModelGenericOutputSocketItem::ApplyPortKind(
    IQZModelOutputSocketMappingVendorsLocator* locator) {
  Ref<IQZModelOutputSocketDef> def = EffectiveSocketDef();
  if (def) CreateSocket(def.get(), locator, false);
}

TGUID TQZModelGenericOutputSocketItem::GetSocketDefVendorGuid() const {
  return DefVendorGuid(EffectiveSocketDef().get());
}

bool TQZModelGenericOutputSocketItem::IsSocketDefVendorGuidStored() const {
  return !GetSocketDefVendorGuid().IsEmpty();
}

Ref<IQZModelSocketDefVendor> TQZModelGenericOutputSocketItem::get_SocketDefVendor() {
  Ref<IQZModelOutputSocketDefVendor> vendor = SocketDefVendor();
  return vendor ? Ref<IQZModelSocketDefVendor>(vendor.get()) : nullptr;
}

void TQZModelGenericOutputSocketItem::set_SocketDefVendor(IQZModelSocketDefVendor* Value) {
  Ref<IQZModelOutputSocketDefVendor> typed =
      Value ? Ref<IQZModelSocketDefVendor>(Value).As<IQZModelOutputSocketDefVendor>() : nullptr;
  // Keeps a wrong interface from being taken for null, which would clear the kind.
  if (Value && !typed) EIntfCastError().Raise();
  UserEdit(this, [&] { SetSocketDefVendor(typed.get()); });
}

// Does in one step what inputs split over two loaders, since no second property has to be applied
// before the socket is created. A zero GUID skips the scope lookup and means no vendor.
void TQZModelGenericOutputSocketItem::LoadSocketDefVendorGuid(const TGUID& vendorGuid) {
  Ref<IQZModelOutputSocketDefVendor> vendor;
  if (!vendorGuid.IsEmpty()) {
    TQZModelSocketItems* items = SocketItems();
    vendor = ScopeDefVendor<IQZModelOutputSocketDefVendorsLocator, IQZModelOutputSocketDefVendor>(
        items ? items->Scope() : nullptr, vendorGuid);
  }
  if (SameInstance(vendor.get(), SocketDefVendor().get())) return;
  fSocketDef = vendor ? vendor->GetOutputSocketDefFactory()->CreateOutputSocketDef() : nullptr;
  Changed(false);
  auto* outputs = dynamic_cast<TQZModelOutputSocketItems*>(SocketItems());
  Ref<IQZModelOutputSocketDef> effective = EffectiveSocketDef();
  if (outputs && effective) CreateSocket(effective.get(), outputs->MappingLocator().get(), false);
}

void TQZModelGenericOutputSocketItem::DoDispose() {
  TQZImplements::DoDispose();
  fSocketDef.reset();
}

QZ_PUBLISHED_PROPERTIES(
    TQZModelGenericOutputSocketItem,
    Prop<&TQZModelGenericOutputSocketItem::GetSocketDefVendorGuid,
         &TQZModelGenericOutputSocketItem::LoadSocketDefVendorGuid>("SocketDefVendorGuid")
        .Caption("GUID вендора входа/выхода")
        .StoredIf<&TQZModelGenericOutputSocketItem::IsSocketDefVendorGuidStored>()
        .AbsentMeansDefault(),
    Prop<&TQZModelGenericOutputSocketItem::GetEmptyNameValue,
         &TQZModelGenericOutputSocketItem::LoadEmptyName>("EmptyName")
        .Default(false)
        .Caption("Имя не задано"))

// ---------------------------------------------------------------------------------------
// Collections

TQZModelGenericInputSocketItems::TQZModelGenericInputSocketItems(TQZObject* owner,
                                                                 IQZInterfacesScope* scope,
                                                                 bool ownerIsInner) noexcept
    : TQZModelGenericInputSocketItems(owner, ItemClassOf<TQZModelGenericInputSocketItem>(), scope,
                                      ownerIsInner) {}

// Lets the caller supply the item class; the shorter constructor delegates here with the generic
// input item.
TQZModelGenericInputSocketItems::TQZModelGenericInputSocketItems(TQZObject* owner,
                                                                 TQZItemClass itemClass,
                                                                 IQZInterfacesScope* scope,
                                                                 bool ownerIsInner) noexcept
    : TQZModelGenericSocketItemsOf(ownerIsInner, owner, itemClass, scope, false, false, nullptr) {}

TQZModelGenericOutputSocketItems::TQZModelGenericOutputSocketItems(TQZObject* owner,
                                                                   IQZInterfacesScope* scope,
                                                                   bool ownerIsInner) noexcept
    : TQZModelGenericOutputSocketItems(owner, ItemClassOf<TQZModelGenericOutputSocketItem>(), scope,
                                       ownerIsInner) {}

// Output counterpart, likewise the target of the shorter constructor.
TQZModelGenericOutputSocketItems::TQZModelGenericOutputSocketItems(TQZObject* owner,
                                                                   TQZItemClass itemClass,
                                                                   IQZInterfacesScope* scope,
                                                                   bool ownerIsInner) noexcept
    : TQZModelGenericSocketItemsOf(ownerIsInner, owner, itemClass, scope, false, false) {}

// ---------------------------------------------------------------------------------------
// The check

namespace {
// Builds one comma-separated list for either check. With two ports, A typed but unnamed and B
// named but untyped, unnamed = true gives "A" and unnamed = false gives "B". A single unnamed port
// is never listed, because a name is required from two ports up.
std::string JoinNames(const std::vector<TQZGenericPortInfo>& ports, bool unnamed) {
  std::string list;
  for (const TQZGenericPortInfo& p : ports) {
    if (unnamed ? !(p.Unnamed && ports.size() >= 2) : p.Typed) continue;
    if (!list.empty()) list += ", ";
    list += p.DisplayName;
  }
  return list;
}

// Takes a snapshot in collection order; a null collection gives an empty list. A port counts as
// typed when a vendor is found, even through its port's definition, and as unnamed by its
// EmptyName flag, not by its text.
template <class Items>
std::vector<TQZGenericPortInfo> InfosOf(Items* items) {
  std::vector<TQZGenericPortInfo> infos;
  const int32_t count = items ? items->GetCount() : 0;
  for (int32_t k = 0; k < count; ++k) {
    auto* item = items->GenericItemAt(k);
    infos.push_back(
        {item->GetDisplayName(), item->SocketDefVendor() != nullptr, item->EmptyName()});
  }
  return infos;
}
}  // namespace

// Returns an empty string when nothing is missing, so callers can test for that. Inputs and
// outputs are counted apart: one unnamed input beside one unnamed output is accepted.
std::string GenericPortsCheckMessage(const std::vector<TQZGenericPortInfo>& inputs,
                                     const std::vector<TQZGenericPortInfo>& outputs) {
  const std::string lists[] = {JoinNames(inputs, false), JoinNames(outputs, false),
                               JoinNames(inputs, true), JoinNames(outputs, true)};
  // The labels pair with lists by index, so both arrays must keep the same order; the closing hint
  // also relies on the name lists being at 2 and 3.
  static constexpr const char* kLabels[] = {"The following input types are not specified: ",
                                            "The following output types are not specified: ",
                                            "No name of the following inputs specified: ",
                                            "No name of the following outputs specified: "};
  std::string message;
  for (size_t k = 0; k < 4; ++k) {
    if (lists[k].empty()) continue;
    // The break goes before every line but the first. With untyped input X and two typed outputs,
    // of which Y is unnamed, the text is the input type line, the output name line and the hint,
    // with no break at the end.
    if (!message.empty()) message += "\r\n";
    message += kLabels[k];
    message += lists[k];
  }
  if (!lists[2].empty() || !lists[3].empty()) {
    message += "\r\n";
    message += "Port name can be unspecified only if the port is single";
  }
  return message;
}

std::vector<TQZGenericPortInfo> GenericPortInfos(TQZModelGenericInputSocketItems* items) {
  return InfosOf(items);
}

std::vector<TQZGenericPortInfo> GenericPortInfos(TQZModelGenericOutputSocketItems* items) {
  return InfosOf(items);
}

// ---------------------------------------------------------------------------------------
// Scheme classes

namespace {
// Ties the collection's scheme type to its item class; passed as a callback to the collection's
// published class.
void DefineGenericInputSocketItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZModelGenericInputSocketItem::StaticClass());
}
void DefineGenericOutputSocketItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZModelGenericOutputSocketItem::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZModelGenericInputSocketItems::PublishedClass() {
  // Built on the first call and shared afterwards; initialisation of a function-local static is
  // thread-safe in C++.
  static const TQZPublishedClass cls(&TQZModelGenericInputSocketItems::StaticClass, {},
                                     &DefineGenericInputSocketItems);
  return cls;
}

const TQZPublishedClass& TQZModelGenericOutputSocketItems::PublishedClass() {
  static const TQZPublishedClass cls(&TQZModelGenericOutputSocketItems::StaticClass, {},
                                     &DefineGenericOutputSocketItems);
  return cls;
}

void RegisterGenericSocketItems() {
  RegisterPublishedClasses<TQZModelGenericInputSocketItem, TQZModelGenericOutputSocketItem,
                           TQZModelGenericInputSocketItems, TQZModelGenericOutputSocketItems>();
}

void FinalizeGenericSocketItems() noexcept {
  // Names the same four classes as RegisterGenericSocketItems; a class added to one list belongs
  // in the other too.
  ReleasePublishedClassTypes<TQZModelGenericInputSocketItem, TQZModelGenericOutputSocketItem,
                             TQZModelGenericInputSocketItems, TQZModelGenericOutputSocketItems>();
}

}  // namespace qz
