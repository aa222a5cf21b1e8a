/*
 * Keeps a node's socket definitions as collection items, one family for inputs and one for
 * outputs. An item holds a single typed definition and, when that is set, ties the definition's
 * own scope to the collection's scope and to the item. The shared collection code searches by
 * definition or by parameter set, using that tie as a shortcut in larger collections. The typed
 * collections convert found items to their input or output interface, and the builders pass
 * lookups to their target collection and wrap its items for editing. An item must already be in a
 * collection when its definition is set, or the tie is not made.
 */
#include "model/socket_def_items.h"

#include <string>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/registry/locators.h"
#include "core/registry/scopes.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Items

TQZModelSocketDefItems* TQZModelSocketDefItem::SocketDefItems() const noexcept {
  // The cast gives null when the item has no collection or sits in one of another kind, so callers
  // have to test the result.
  return dynamic_cast<TQZModelSocketDefItems*>(Collection());
}

// Links a definition's scope to its place in the collection: the collection's scope becomes the
// parent and this item's reference the owner. It is optional by design of the early returns:
// without a collection scope, a definition, or a scope of the definition's own, it leaves silently
// and the definition is still stored by the caller.
void TQZModelSocketDefItem::InitializeDefContext(IUnknown* def) {
  TQZModelSocketDefItems* items = SocketDefItems();
  IQZInterfacesScope* scope = items ? items->Scope() : nullptr;
  if (!def || !scope) return;
  Ref<IQZInterfacesScopeContainer> container;
  if (!Supports(def, container)) return;
  Ref<IQZInterfacesScope> context = container->get_Scope();
  if (!context) return;
  // Unlike the checks above, this step raises when the collection's scope can't act as a parent
  // reference.
  Ref<IQZInterfacesScopeReference> parent =
      QueryInterfaceOrRaise<IQZInterfacesScopeReference>(static_cast<IUnknown*>(scope));
  Ref<IQZItemReference> self = GetItemReference();
  context->InitializeInstance(parent.get(), self.get());
}

Ref<IQZModelSocketDef> TQZModelInputSocketDefItem::GetSocketDef() const {
  return fSocketDef ? Ref<IQZModelSocketDef>(fSocketDef.get()) : nullptr;
}

// Narrows the definition to the input interface before storing it. Passing null clears the item
// and skips the context step.
void TQZModelInputSocketDefItem::SetSocketDef(IQZModelSocketDef* def) {
  Ref<IQZModelInputSocketDef> typed =
      def ? Ref<IQZModelSocketDef>(def).As<IQZModelInputSocketDef>() : nullptr;
  // The context comes before the assignment, so if initialising it raises, the item still holds
  // its previous definition.
  if (typed) InitializeDefContext(typed.get());
  fSocketDef = std::move(typed);
}

// The definition is released before the base class disposes of the rest of the item; GetSocketDef
// answers null from then on.
void TQZModelInputSocketDefItem::DoDispose() {
  fSocketDef.reset();
  TQZImplements::DoDispose();
}

Ref<IQZModelSocketDef> TQZModelOutputSocketDefItem::GetSocketDef() const {
  return fSocketDef ? Ref<IQZModelSocketDef>(fSocketDef.get()) : nullptr;
}

// Works as the input item's setter does, but narrows to the output interface, so the two have to
// be kept in step.
void TQZModelOutputSocketDefItem::SetSocketDef(IQZModelSocketDef* def) {
  Ref<IQZModelOutputSocketDef> typed =
      def ? Ref<IQZModelSocketDef>(def).As<IQZModelOutputSocketDef>() : nullptr;
  if (typed) InitializeDefContext(typed.get());
  fSocketDef = std::move(typed);
}

void TQZModelOutputSocketDefItem::DoDispose() {
  fSocketDef.reset();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Collections

namespace {

// Above this many items a definition's own context names its item.
constexpr int32_t kLinearSearchLimit = 5;

}  // namespace

// Finds the item holding def, or null when def is null or not held here. With 5 items or fewer it
// goes straight to the scan; from 6 on it first asks the definition's scope for the item reference
// that InitializeDefContext handed over.
TQZModelSocketDefItem* TQZModelSocketDefItems::FindDefItem(IQZModelSocketDef* def) const {
  if (!def) return nullptr;
  const int32_t count = GetCount();
  if (count > kLinearSearchLimit) {
    Ref<IQZItemReference> reference;
    if (ScopeTryGetObject(def, reference)) {
      Ref<IQZItem> target = reference->GetItemTarget();
      // The referenced item may belong to another collection, so it is accepted only if this
      // collection recognises it; otherwise the scan below still decides.
      if (auto* item = dynamic_cast<TQZModelSocketDefItem*>(TryGetCollectionItem(target.get())))
        return item;
    }
  }
  for (int32_t k = 0; k < count; ++k) {
    TQZModelSocketDefItem* item = DefItemAt(k);
    Ref<IQZModelSocketDef> held = item->GetSocketDef();
    // An item can be without a definition, hence the null test. SameInstance compares objects,
    // since two interface pointers to one object need not be equal.
    if (held && SameInstance(held.get(), def)) return item;
  }
  return nullptr;
}

// The raising form of FindDefItem: a null definition ends in the same not-found error as an
// unknown one.
TQZModelSocketDefItem* TQZModelSocketDefItems::GetDefItem(IQZModelSocketDef* def) const {
  TQZModelSocketDefItem* item = FindDefItem(def);
  if (!item) CreateSenderError(this, SSocketDefNotFound)->Raise();
  return item;
}

// Collects, in ascending order, the positions of items whose definition has at least the
// parameters asked for. Here <= is set inclusion: asking for {spIndependent} matches a definition
// that has it among others, and an empty set matches every item that holds a definition. Items
// without one are skipped.
std::vector<int32_t> TQZModelSocketDefItems::IndexesByParams(TQZSocketParameters params) const {
  std::vector<int32_t> indexes;
  const int32_t count = GetCount();
  for (int32_t k = 0; k < count; ++k) {
    Ref<IQZModelSocketDef> def = DefItemAt(k)->GetSocketDef();
    if (def && params <= def->get_SocketParameters()) indexes.push_back(k);
  }
  return indexes;
}

// Applies the same test as IndexesByParams but stops at the first match, so it is true exactly
// when that list would not be empty.
bool TQZModelSocketDefItems::ExistsDefs(TQZSocketParameters params) const {
  const int32_t count = GetCount();
  for (int32_t k = 0; k < count; ++k) {
    Ref<IQZModelSocketDef> def = DefItemAt(k)->GetSocketDef();
    if (def && params <= def->get_SocketParameters()) return true;
  }
  return false;
}

// Adds a named item whose GUID is derived from the name, so the same name in the same namespace
// gives the same GUID again. A null def is allowed and leaves an item without a definition.
TQZModelInputSocketDefItem* TQZModelInputSocketDefItems::AddSocketDef(std::string_view name,
                                                                      std::string_view displayName,
                                                                      IQZModelSocketDef* def,
                                                                      bool useParameters) {
  // The independent namespace needs both the flag and the parameter. For example, an independent
  // definition added with useParameters false still gets its GUID from the ordinary input
  // namespace, and so a different one than with true.
  const bool independent =
      useParameters && def && def->get_SocketParameters().Contains(spIndependent);
  const TGUID guid =
      NameGuid(name, coIdentifiers,
               independent ? kIndependentSocketDefNamespace : kInputSocketItemNamespace);
  auto* item = static_cast<TQZModelInputSocketDefItem*>(AddItemWithGuidAndName(guid, name));
  item->SetDisplayName(displayName);
  // Set only after the item has joined the collection, because the context step reaches the parent
  // scope through it.
  item->SetSocketDef(def);
  return item;
}

Ref<IQZModelInputSocketDefItem> TQZModelInputSocketDefItems::InputSocketDefItemAt(int32_t Index) {
  return QueryItemInterface<IQZModelInputSocketDefItem>(DefItemAt(Index));
}

Ref<IQZModelInputSocketDefItem> TQZModelInputSocketDefItems::FindInputSocketDefItemByName(
    std::string_view Name) {
  return QueryItemInterface<IQZModelInputSocketDefItem>(FindItemByNameInternal(Name));
}

Ref<IQZModelInputSocketDefItem> TQZModelInputSocketDefItems::InputSocketDefItemByName(
    std::string_view Name) {
  return QueryItemInterface<IQZModelInputSocketDefItem>(GetItemByName(Name));
}

Ref<IQZModelInputSocketDefItem> TQZModelInputSocketDefItems::FindInputSocketDefItemByGuid(
    const TGUID& Guid) {
  return QueryItemInterface<IQZModelInputSocketDefItem>(FindItemByGuidInternal(Guid));
}

Ref<IQZModelInputSocketDefItem> TQZModelInputSocketDefItems::InputSocketDefItemByGuid(
    const TGUID& Guid) {
  return QueryItemInterface<IQZModelInputSocketDefItem>(GetItemByGuid(Guid));
}

// A null or unknown definition makes FindDefItem answer null, and that null is what gets
// converted.
Ref<IQZModelInputSocketDefItem> TQZModelInputSocketDefItems::FindInputSocketDefItem(
    IQZModelSocketDef* SocketDef) {
  return QueryItemInterface<IQZModelInputSocketDefItem>(FindDefItem(SocketDef));
}

// A missing definition raises inside GetDefItem, before any conversion.
Ref<IQZModelInputSocketDefItem> TQZModelInputSocketDefItems::GetInputSocketDefItem(
    IQZModelSocketDef* SocketDef) {
  return QueryItemInterface<IQZModelInputSocketDefItem>(GetDefItem(SocketDef));
}

Ref<IQZModelOutputSocketDefItem> TQZModelOutputSocketDefItems::OutputSocketDefItemAt(
    int32_t Index) {
  return QueryItemInterface<IQZModelOutputSocketDefItem>(DefItemAt(Index));
}

Ref<IQZModelOutputSocketDefItem> TQZModelOutputSocketDefItems::FindOutputSocketDefItemByName(
    std::string_view Name) {
  return QueryItemInterface<IQZModelOutputSocketDefItem>(FindItemByNameInternal(Name));
}

Ref<IQZModelOutputSocketDefItem> TQZModelOutputSocketDefItems::OutputSocketDefItemByName(
    std::string_view Name) {
  return QueryItemInterface<IQZModelOutputSocketDefItem>(GetItemByName(Name));
}

Ref<IQZModelOutputSocketDefItem> TQZModelOutputSocketDefItems::FindOutputSocketDefItemByGuid(
    const TGUID& Guid) {
  return QueryItemInterface<IQZModelOutputSocketDefItem>(FindItemByGuidInternal(Guid));
}

Ref<IQZModelOutputSocketDefItem> TQZModelOutputSocketDefItems::OutputSocketDefItemByGuid(
    const TGUID& Guid) {
  return QueryItemInterface<IQZModelOutputSocketDefItem>(GetItemByGuid(Guid));
}

// The output lookups share FindDefItem and GetDefItem with the input side, so a change to the
// search rule affects both directions.
Ref<IQZModelOutputSocketDefItem> TQZModelOutputSocketDefItems::FindOutputSocketDefItem(
    IQZModelSocketDef* SocketDef) {
  return QueryItemInterface<IQZModelOutputSocketDefItem>(FindDefItem(SocketDef));
}

Ref<IQZModelOutputSocketDefItem> TQZModelOutputSocketDefItems::GetOutputSocketDefItem(
    IQZModelSocketDef* SocketDef) {
  return QueryItemInterface<IQZModelOutputSocketDefItem>(GetDefItem(SocketDef));
}

// ---------------------------------------------------------------------------------------
// Builders

Ref<IQZModelInputSocketDefItem> TQZModelInputSocketDefItemsBuilder::InputSocketDefItemAt(
    int32_t Index) {
  return Target()->InputSocketDefItemAt(Index);
}

Ref<IQZModelInputSocketDefItem> TQZModelInputSocketDefItemsBuilder::FindInputSocketDefItemByName(
    std::string_view Name) {
  return Target()->FindInputSocketDefItemByName(Name);
}

Ref<IQZModelInputSocketDefItem> TQZModelInputSocketDefItemsBuilder::InputSocketDefItemByName(
    std::string_view Name) {
  return Target()->InputSocketDefItemByName(Name);
}

Ref<IQZModelInputSocketDefItem> TQZModelInputSocketDefItemsBuilder::FindInputSocketDefItemByGuid(
    const TGUID& Guid) {
  return Target()->FindInputSocketDefItemByGuid(Guid);
}

Ref<IQZModelInputSocketDefItem> TQZModelInputSocketDefItemsBuilder::InputSocketDefItemByGuid(
    const TGUID& Guid) {
  return Target()->InputSocketDefItemByGuid(Guid);
}

Ref<IQZModelInputSocketDefItem> TQZModelInputSocketDefItemsBuilder::FindInputSocketDefItem(
    IQZModelSocketDef* SocketDef) {
  return Target()->FindInputSocketDefItem(SocketDef);
}

Ref<IQZModelInputSocketDefItem> TQZModelInputSocketDefItemsBuilder::GetInputSocketDefItem(
    IQZModelSocketDef* SocketDef) {
  return Target()->GetInputSocketDefItem(SocketDef);
}

// Goes through the typed method, so general and typed callers get the same kind of builder over a
// newly created item.
Ref<IQZModelSocketDefItemBuilder> TQZModelInputSocketDefItemsBuilder::AddSocketDefItem() {
  return AddInputSocketDefItem().As<IQZModelSocketDefItemBuilder>();
}

Ref<IQZModelSocketDefItemBuilder> TQZModelInputSocketDefItemsBuilder::SocketDefItemBuilderAt(
    int32_t Index) {
  return InputSocketDefItemBuilderAt(Index).As<IQZModelSocketDefItemBuilder>();
}

// The new item gets no name or definition here; the caller supplies them through the returned
// builder. The static cast relies on the target collection creating input items.
Ref<IQZModelInputSocketDefItemBuilder> TQZModelInputSocketDefItemsBuilder::AddInputSocketDefItem() {
  auto* item = static_cast<TQZModelInputSocketDefItem*>(Target()->CreateItem());
  return Make<TQZModelInputSocketDefItemBuilder>(item).As<IQZModelInputSocketDefItemBuilder>();
}

// Each call makes a new builder over the existing item, so two calls with one index give two
// builders that edit the same item.
Ref<IQZModelInputSocketDefItemBuilder>
TQZModelInputSocketDefItemsBuilder::InputSocketDefItemBuilderAt(int32_t Index) {
  return Make<TQZModelInputSocketDefItemBuilder>(Target()->InputDefItemAt(Index))
      .As<IQZModelInputSocketDefItemBuilder>();
}

Ref<IQZModelOutputSocketDefItem> TQZModelOutputSocketDefItemsBuilder::OutputSocketDefItemAt(
    int32_t Index) {
  return Target()->OutputSocketDefItemAt(Index);
}

Ref<IQZModelOutputSocketDefItem> TQZModelOutputSocketDefItemsBuilder::FindOutputSocketDefItemByName(
    std::string_view Name) {
  return Target()->FindOutputSocketDefItemByName(Name);
}

Ref<IQZModelOutputSocketDefItem> TQZModelOutputSocketDefItemsBuilder::OutputSocketDefItemByName(
    std::string_view Name) {
  return Target()->OutputSocketDefItemByName(Name);
}

Ref<IQZModelOutputSocketDefItem> TQZModelOutputSocketDefItemsBuilder::FindOutputSocketDefItemByGuid(
    const TGUID& Guid) {
  return Target()->FindOutputSocketDefItemByGuid(Guid);
}

Ref<IQZModelOutputSocketDefItem> TQZModelOutputSocketDefItemsBuilder::OutputSocketDefItemByGuid(
    const TGUID& Guid) {
  return Target()->OutputSocketDefItemByGuid(Guid);
}

Ref<IQZModelOutputSocketDefItem> TQZModelOutputSocketDefItemsBuilder::FindOutputSocketDefItem(
    IQZModelSocketDef* SocketDef) {
  return Target()->FindOutputSocketDefItem(SocketDef);
}

Ref<IQZModelOutputSocketDefItem> TQZModelOutputSocketDefItemsBuilder::GetOutputSocketDefItem(
    IQZModelSocketDef* SocketDef) {
  return Target()->GetOutputSocketDefItem(SocketDef);
}

Ref<IQZModelSocketDefItemBuilder> TQZModelOutputSocketDefItemsBuilder::AddSocketDefItem() {
  return AddOutputSocketDefItem().As<IQZModelSocketDefItemBuilder>();
}

Ref<IQZModelSocketDefItemBuilder> TQZModelOutputSocketDefItemsBuilder::SocketDefItemBuilderAt(
    int32_t Index) {
  return OutputSocketDefItemBuilderAt(Index).As<IQZModelSocketDefItemBuilder>();
}

// The output counterpart of AddInputSocketDefItem; its cast relies on the target creating output
// items.
Ref<IQZModelOutputSocketDefItemBuilder>
TQZModelOutputSocketDefItemsBuilder::AddOutputSocketDefItem() {
  auto* item = static_cast<TQZModelOutputSocketDefItem*>(Target()->CreateItem());
  return Make<TQZModelOutputSocketDefItemBuilder>(item).As<IQZModelOutputSocketDefItemBuilder>();
}

// Wraps the item already at Index and adds nothing to the collection.
Ref<IQZModelOutputSocketDefItemBuilder>
TQZModelOutputSocketDefItemsBuilder::OutputSocketDefItemBuilderAt(int32_t Index) {
  return Make<TQZModelOutputSocketDefItemBuilder>(Target()->OutputDefItemAt(Index))
      .As<IQZModelOutputSocketDefItemBuilder>();
}

}  // namespace qz
