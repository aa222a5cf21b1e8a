/*
 * Keeps coupler definitions as collection items and links each definition's context to the scope
 * of the collection. Element items get their definition at once: AddCouplerDef finds the vendor
 * through the scope, has its factory create the definition and stores it with SetCouplerDef.
 * Component socket items start empty and create theirs on the first request, through the
 * registered vendors. SetScope must therefore have been called before AddCouplerDef. The builders
 * add or look up items in the same collections and wrap them.
 */
#include "model/couplers/coupler_def_items.h"

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/registry/scopes.h"
#include "core/threads/atomics.h"
#include "model/couplers/coupler_defs.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Items

TQZModelCouplerDefItems* TQZModelCouplerDefItem::CouplerDefItems() const noexcept {
  // Gives nil for an item outside a collection or in one of another type; InitializeDefContext
  // then links the context with a nil scope.
  return dynamic_cast<TQZModelCouplerDefItems*>(Collection());
}

void TQZModelCouplerDefItem::InitializeDefContext(IUnknown* def) {
  TQZModelCouplerDefItems* items = CouplerDefItems();
  InitializeItemInstanceContext(this, items ? items->Scope() : nullptr, def);
}

void TQZModelElementCouplerDefItem::SetCouplerDef(Ref<IQZModelElementCouplerDef> def) {
  // Linking comes first, so if it raises, fCouplerDef keeps its former value. A nil definition
  // skips the linking and simply clears the field.
  if (def) InitializeDefContext(def.get());
  fCouplerDef = std::move(def);
}

void TQZModelElementCouplerDefItem::DoDispose() {
  fCouplerDef.reset();
  TQZImplements::DoDispose();
}

TQZModelComponentSocketCouplerDefItem::~TQZModelComponentSocketCouplerDefItem() {
  // The exchange hands the pointer to one caller alone, so the count is released once even though
  // DoDispose does the same. Releasing here as well covers a definition published after DoDispose
  // had emptied the field.
  if (IQZModelComponentSocketCouplerDef* def = fCouplerDef.exchange(nullptr)) def->Release();
}

void TQZModelComponentSocketCouplerDefItem::DoDispose() {
  if (IQZModelComponentSocketCouplerDef* def = fCouplerDef.exchange(nullptr)) def->Release();
  TQZImplements::DoDispose();
}

Ref<IQZModelComponentSocketCouplerDef>
TQZModelComponentSocketCouplerDefItem::GetComponentSocketCouplerDef() {
  if (IQZModelComponentSocketCouplerDef* def = fCouplerDef.load(std::memory_order_acquire))
    return Ref<IQZModelComponentSocketCouplerDef>(def);
  // A disposed item creates no new definition, and callers get nil.
  if (IsDisposed()) return nullptr;
  // A definition of the registered component socket coupler definition vendor.
  Ref<IQZModelElementCouplerDefVendor> vendor;
  // Goes to the registered vendors directly rather than through Scope(), so unlike AddCouplerDef
  // this also works for a collection without a scope.
  ModelElementCouplerDefVendorsLocator()->GetObject(IQZModelComponentSocketCouplerDefVendor::IID,
                                                    vendor);
  Ref<IQZModelComponentSocketCouplerDef> fresh =
      QueryInterfaceOrRaise<IQZModelComponentSocketCouplerDef>(
          vendor->GetCouplerDefFactory()->CreateCouplerDef());
  // Must precede publishing: once the pointer is in fCouplerDef, other threads can use the
  // definition, and they would meet one with an unlinked context.
  InitializeDefContext(fresh.get());
  PublishOnce(fCouplerDef, fresh.detach(),
              [](IQZModelComponentSocketCouplerDef* x) { x->Release(); });
  // Read again instead of returning the fresh one, since another thread may have published first.
  // If threads A and B both create a definition and A publishes, B's is released by the lambda and
  // both return A's.
  return Ref<IQZModelComponentSocketCouplerDef>(fCouplerDef.load(std::memory_order_acquire));
}

Ref<IQZModelSocketCouplerDef> TQZModelComponentSocketCouplerDefItem::GetSocketCouplerDef() {
  Ref<IQZModelComponentSocketCouplerDef> def = GetComponentSocketCouplerDef();
  return def ? Ref<IQZModelSocketCouplerDef>(def.get()) : nullptr;
}

Ref<IQZModelElementCouplerDef> TQZModelComponentSocketCouplerDefItem::GetCouplerDef() {
  Ref<IQZModelComponentSocketCouplerDef> def = GetComponentSocketCouplerDef();
  return def ? Ref<IQZModelElementCouplerDef>(def.get()) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Collections

TQZModelElementCouplerDefItem* TQZModelElementCouplerDefItems::AddCouplerDef(
    const TGUID& vendorGuid) {
  IQZInterfacesScope* scope = Scope();
  if (!scope) CreateFieldNotInitializedError(this, "Scope")->Raise();
  Ref<IUnknown> found;
  scope->GetObject(IQZModelElementCouplerDefVendorsLocator::IID, found);
  Ref<IQZModelElementCouplerDefVendorsLocator> locator =
      QueryInterfaceOrRaise<IQZModelElementCouplerDefVendorsLocator>(found);
  Ref<IQZModelElementCouplerDefVendor> vendor;
  locator->GetObject(vendorGuid, vendor);
  Ref<IQZModelElementCouplerDef> def = vendor->GetCouplerDefFactory()->CreateCouplerDef();
  // The item is created only after the scope, the vendor and the definition have been obtained, so
  // an unknown vendorGuid raises while the collection is still unchanged.
  auto* item = static_cast<TQZModelElementCouplerDefItem*>(CreateItem());
  try {
    item->SetCouplerDef(std::move(def));
  } catch (...) {
    // A failed SetCouplerDef removes the item just appended, so no item without a definition stays
    // behind in the collection, and the caller still sees the original exception.
    DeleteItemObject(item);
    throw;
  }
  return item;
}

Ref<IQZModelElementCouplerDefItem> TQZModelElementCouplerDefItems::CouplerDefItemAt(int32_t Index) {
  return QueryItemInterface<IQZModelElementCouplerDefItem>(ElementItemAt(Index));
}

Ref<IQZModelElementCouplerDefItem> TQZModelComponentSocketCouplerDefItems::CouplerDefItemAt(
    int32_t Index) {
  return QueryItemInterface<IQZModelElementCouplerDefItem>(SocketItemAt(Index));
}

Ref<IQZModelSocketCouplerDefItem> TQZModelComponentSocketCouplerDefItems::SocketCouplerDefItemAt(
    int32_t Index) {
  return QueryItemInterface<IQZModelSocketCouplerDefItem>(SocketItemAt(Index));
}

Ref<IQZModelComponentSocketCouplerDefItem>
TQZModelComponentSocketCouplerDefItems::ComponentSocketCouplerDefItemAt(int32_t Index) {
  return QueryItemInterface<IQZModelComponentSocketCouplerDefItem>(SocketItemAt(Index));
}

// ---------------------------------------------------------------------------------------
// Builders

Ref<IQZModelElementCouplerDefItemBuilder>
TQZModelElementCouplerDefItemsBuilder::CouplerDefItemBuilderAt(int32_t Index) {
  return Make<TQZModelElementCouplerDefItemBuilder>(fItems->ElementItemAt(Index))
      .As<IQZModelElementCouplerDefItemBuilder>();
}

Ref<IQZModelElementCouplerDefItemBuilder> TQZModelElementCouplerDefItemsBuilder::AddCouplerDefItem(
    const TGUID& VendorGuid) {
  return Make<TQZModelElementCouplerDefItemBuilder>(fItems->AddCouplerDef(VendorGuid))
      .As<IQZModelElementCouplerDefItemBuilder>();
}

Ref<IQZModelComponentSocketCouplerDefItemBuilder>
TQZModelComponentSocketCouplerDefItemsBuilder::AddSocketCouplerDefItem() {
  // The cast holds because the collection's constructor fixes its item class to
  // TQZModelComponentSocketCouplerDefItem. No vendor is needed yet; that happens when the
  // definition is first asked for.
  auto* item = static_cast<TQZModelComponentSocketCouplerDefItem*>(fItems->CreateItem());
  return Make<TQZModelComponentSocketCouplerDefItemBuilder>(item)
      .As<IQZModelComponentSocketCouplerDefItemBuilder>();
}

Ref<IQZModelComponentSocketCouplerDefItemBuilder>
TQZModelComponentSocketCouplerDefItemsBuilder::SocketCouplerDefItemBuilderAt(int32_t Index) {
  return Make<TQZModelComponentSocketCouplerDefItemBuilder>(fItems->SocketItemAt(Index))
      .As<IQZModelComponentSocketCouplerDefItemBuilder>();
}

}  // namespace qz
