/*
 * Gives the items of a coupler collection their runtime couplers and finds items by a coupled end.
 * A coupler is either made on the first read, by the default vendor in the list's scope, or made
 * by AddCoupler for a definition, through the mapping from definition vendors to coupler vendors.
 * Both ways end in one atomic field per item that owns a single reference and keeps the first
 * coupler published. Searches look only at couplers already there, so they create none.
 */
#include "model/couplers/coupler_items.h"

#include <utility>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/registry/locators.h"
#include "core/registry/service_wrappers.h"
#include "core/threads/atomics.h"
#include "core/threads/execution_context.h"

namespace qz {

namespace {

template <Interface I>
Ref<I> CouplerAs(const Ref<IQZModelElementCoupler>& coupler) {
  return coupler ? coupler.As<I>() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Items

std::string TQZModelElementCouplerItem::GetDisplayName() const {
  std::string name = TQZCollectionItem::GetDisplayName();
  return name.empty() ? std::string(kCouplerItemDisplayName) : name;
}

// Returns a new counted reference and leaves the field's own in place; nil when no coupler has
// been published yet.
Ref<IQZModelElementCoupler> TQZModelElementCouplerItem::HeldCoupler() const {
  return Ref<IQZModelElementCoupler>(fCoupler.load(std::memory_order_acquire));
}

Ref<IQZModelElementCoupler> TQZModelElementCouplerItem::get_Coupler() {
  if (Ref<IQZModelElementCoupler> held = HeldCoupler()) return held;
  // A disposed item makes no new coupler. An item outside a coupler list goes on with a nil scope,
  // which CreateDefaultCoupler reports as an error.
  if (IsDisposed()) return nullptr;
  TQZModelElementCouplerItems* list = CouplerItems();
  return PublishCoupler(
      CreateDefaultCoupler(list ? list->Owner() : nullptr, list ? list->Scope().get() : nullptr));
}

Ref<IQZModelElementCoupler> TQZModelElementCouplerItem::PublishCoupler(
    Ref<IQZModelElementCoupler> coupler) {
  if (coupler) {
    // The field takes over the detached reference. If two first reads each made a coupler, the
    // later one is released here, and returning the held coupler gives both callers the same
    // object.
    PublishOnce(fCoupler, coupler.detach(), [](IQZModelElementCoupler* lost) { lost->Release(); });
  }
  return HeldCoupler();
}

Ref<IQZModelElementCoupler> TQZModelElementCouplerItem::CreateDefaultCoupler(
    TQZObject* /*owner*/, IQZInterfacesScope* scope) {
  if (!scope) {
    TQZModelElementCouplerItems* list = CouplerItems();
    // The error names the list whose scope is missing, or the item itself when it is in no coupler
    // list.
    CreateFieldNotInitializedError(list ? static_cast<TQZObject*>(list) : this, "Scope")->Raise();
  }
  Ref<IQZModelElementCouplerVendorsLocator> vendors =
      LocatorGetObject<IQZModelElementCouplerVendorsLocator>(scope);
  Ref<IQZModelElementCouplerVendor> vendor;
  vendors->GetObject(DefaultCouplerVendorGuid(), vendor);
  return vendor->GetCouplerFactory()->CreateCoupler();
}

TQZModelElementCouplerItems* TQZModelElementCouplerItem::CouplerItems() const noexcept {
  // Nil when the item has no collection or sits in one of another type, so callers check the
  // result.
  return dynamic_cast<TQZModelElementCouplerItems*>(Collection());
}

void TQZModelElementCouplerItem::DoDispose() {
  // Emptying the field in one exchange means the reference is released once, though the destructor
  // repeats this step.
  ExchangeClear(fCoupler, [](IQZModelElementCoupler* c) { c->Release(); });
  TQZImplements::DoDispose();
}

// A first read racing the disposal may still have published a coupler.
TQZModelElementCouplerItem::~TQZModelElementCouplerItem() {
  ExchangeClear(fCoupler, [](IQZModelElementCoupler* c) { c->Release(); });
}

// Reading this creates the default coupler when there is none yet.
Ref<IQZModelSocketCoupler> TQZModelSocketCouplerItem::GetSocketCoupler() {
  return CouplerAs<IQZModelSocketCoupler>(get_Coupler());
}

Ref<IQZModelComponentSocketCoupler>
TQZModelComponentSocketCouplerItem::GetComponentSocketCoupler() {
  return CouplerAs<IQZModelComponentSocketCoupler>(get_Coupler());
}

// ---------------------------------------------------------------------------------------
// Collections

TQZModelElementCouplerItem* TQZModelElementCouplerItems::AddCoupler(
    IQZModelElementCouplerDef* couplerDef) {
  if (!couplerDef) CreateSenderParamNotInitializedError(this, "CouplerDef", "AddCoupler")->Raise();
  if (!fScope) CreateSenderParamNotInitializedError(this, "Scope", "AddCoupler")->Raise();
  // Everything that can fail comes before the item is added, so a failure leaves no item
  // without its coupler behind.
  Ref<IQZModelElementCouplerMappingVendorsLocator> mapping =
      LocatorGetObject<IQZModelElementCouplerMappingVendorsLocator>(fScope.get());
  Ref<IQZModelElementCouplerVendor> vendor;
  // The coupler vendor serving the definition's class vendor.
  mapping->GetObject(GetVendorGuid(couplerDef), vendor);
  Ref<IQZModelElementCoupler> coupler = vendor->GetCouplerFactory()->CreateCoupler();
  coupler->Initialize(couplerDef);
  auto* item = static_cast<TQZModelElementCouplerItem*>(Add());
  // Published before the item is returned: had get_Coupler run first, the default coupler would
  // hold the field and this one would be dropped.
  item->PublishCoupler(std::move(coupler));
  return item;
}

// Tries the hinted index first, then the others in ascending order. With 4 items and hint 2 the
// order is 2, 0, 1, 3; a hint of -1 or 7 is ignored and gives 0, 1, 2, 3. If several items share
// the end, the hinted one wins, else the lowest index. A nil end matches nothing, not even a
// coupler without that end.
TQZModelElementCouplerItem* TQZModelElementCouplerItems::FindItemByEnd(IUnknown* end,
                                                                       int32_t hintIndex,
                                                                       bool source) const {
  if (!end) return nullptr;
  auto matches = [&](int32_t index) {
    Ref<IQZModelElementCoupler> coupler = CouplerItem(index)->HeldCoupler();
    if (!coupler) return false;
    Ref<IUnknown> held = source ? coupler->get_Source() : coupler->get_Dest();
    // Compared by object identity, as the same end may arrive through different interfaces.
    return held && SameInterfaceInstance(held.get(), end);
  };
  const int32_t count = GetCount();
  const bool hinted = hintIndex >= 0 && hintIndex < count;
  if (hinted && matches(hintIndex)) return CouplerItem(hintIndex);
  for (int32_t k = 0; k < count; ++k) {
    if ((!hinted || k != hintIndex) && matches(k)) return CouplerItem(k);
  }
  return nullptr;
}

TQZModelElementCouplerItem* TQZModelElementCouplerItems::FindItemByDest(IUnknown* dest,
                                                                        int32_t hintIndex) const {
  return FindItemByEnd(dest, hintIndex, false);
}

Ref<IQZModelElementCouplerItem> TQZModelElementCouplerItems::ElementCouplerItemAt(int32_t Index) {
  return QueryItemInterface<IQZModelElementCouplerItem>(CouplerItem(Index));
}

void TQZModelElementCouplerItems::DoDispose() {
  TQZImplements::DoDispose();
  // Released after the base has disposed; from then on AddCoupler fails its Scope check.
  fScope.reset();
}

Ref<IQZModelSocketCouplerItem> TQZModelSocketCouplerItems::SocketCouplerItemAt(int32_t Index) {
  return QueryItemInterface<IQZModelSocketCouplerItem>(SocketCouplerItem(Index));
}

TQZModelComponentSocketCouplerItem* TQZModelComponentSocketCouplerItems::FindItemBySource(
    IQZModelInputSocket* source, int32_t hintIndex) const {
  // The cast relies on this collection holding only component socket items.
  return static_cast<TQZModelComponentSocketCouplerItem*>(FindItemByEnd(source, hintIndex, true));
}

TQZModelComponentSocketCouplerItem* TQZModelComponentSocketCouplerItems::FindItemByDest(
    IQZModelOutputSocket* dest, int32_t hintIndex) const {
  return static_cast<TQZModelComponentSocketCouplerItem*>(FindItemByEnd(dest, hintIndex, false));
}

Ref<IQZModelComponentSocketCouplerItem>
TQZModelComponentSocketCouplerItems::ComponentSocketCouplerItemAt(int32_t Index) {
  return QueryItemInterface<IQZModelComponentSocketCouplerItem>(ComponentSocketCouplerItem(Index));
}

}  // namespace qz
