/*
 * Finds and updates the interfaces scope of a collection's owner, and builds, loads and saves the
 * extension list that an item keeps in an atomic slot. Building gathers vendors and hands them to
 * BuildExtensions with the slot; loading and saving read that slot with acquire order, so a list
 * stored by another thread is seen whole. The type check at the end is independent of the rest and
 * decides which source types an item may map.
 */
#include "data/table/item_infos.h"

#include "core/base/interfaces.h"
#include "core/threads/execution_context.h"
#include "data/extensions/extensions.h"

namespace qz {

Ref<IQZInterfacesScope> CollectionOwnerScope(TQZCollection* collection) {
  if (!collection) return nullptr;
  Ref<IQZInterfacesScopeContainer> container;
  if (!SupportsObject(collection->Owner(), IQZInterfacesScopeContainer::IID, container.put_void()))
    return nullptr;
  return container->get_Scope();
}

void MoveVendorInOwnerScope(TQZObject* owner, IUnknown* oldVendor, IUnknown* newVendor) {
  Ref<IQZInterfacesScopeContainer> container;
  Ref<IQZInterfacesScopeEx> scope;
  if (SupportsObject(owner, IQZInterfacesScopeContainer::IID, container.put_void())) {
    // A scope that lacks IQZInterfacesScopeEx leaves this nil, and then neither vendor is moved.
    if (Ref<IQZInterfacesScope> s = container->get_Scope()) scope = s.As<IQZInterfacesScopeEx>();
  }
  if (!scope) return;
  if (oldVendor) scope->Remove(oldVendor);
  if (newVendor) scope->Add(newVendor);
}

bool BuildItemExtensions(IQZExtensionVendors* collectionVendors,
                         const std::vector<Ref<IQZExtensionVendor>>& classVendors,
                         Ref<IUnknown> access, std::atomic<IQZExtensions*>& slot,
                         TQZExtensionListScheme* scheme) {
  // Owns a reference to each vendor while the raw pointers collected below are in use, so it must
  // outlive the BuildExtensions call. Collection vendors come first, and nil entries are dropped
  // only when the raw list is made.
  std::vector<Ref<IQZExtensionVendor>> held;
  if (collectionVendors) {
    for (int32_t i = 0, n = collectionVendors->get_Count(); i < n; ++i)
      held.push_back(collectionVendors->VendorAt(i));
  }
  held.insert(held.end(), classVendors.begin(), classVendors.end());
  std::vector<IQZExtensionVendor*> vendors;
  for (const auto& v : held)
    if (v) vendors.push_back(v.get());
  return BuildExtensions(
      true, [access]() -> Ref<IUnknown> { return access; }, vendors, nullptr, slot, scheme);
}

void LoadItemExtensions(std::atomic<IQZExtensions*>& slot,
                        const std::function<Ref<IQZExtensions>()>& list, Ref<IUnknown> access,
                        IQZConfigReaderElement* parent) {
  // The locator callback captures the slot by reference and reads it when called, so it sees a
  // list stored after this function was entered. A list that is not a TQZCustomExtensionsEx, or an
  // empty slot, falls back to the general ExtensionVendorsLocator.
  LoadExtensionsElement(
      slot, list,
      [&slot]() -> Ref<IQZExtensionVendorsLocator> {
        IQZExtensions* current = slot.load(std::memory_order_acquire);
        if (auto* ex = current ? dynamic_cast<TQZCustomExtensionsEx*>(InterfaceToObject(current))
                               : nullptr)
          return ex->GetVendorsLocator();
        return ExtensionVendorsLocator();
      },
      [access]() -> Ref<IUnknown> { return access; }, parent, "Extensions");
}

void SaveItemExtensions(std::atomic<IQZExtensions*>& slot, IQZConfigWriterElement* parent) {
  IQZExtensions* list = slot.load(std::memory_order_acquire);
  SaveExtensionsElement(list, parent, "Extensions");
}

// The Float rule works one way: def Float accepts info Integer, but def Integer refuses info
// Float. Variant against None fails in both directions, while None against None passes as equal,
// even with strict.
bool DerivedTypesPass(TQZDataType def, TQZDataType info, bool strict) noexcept {
  if (def == info) return true;
  if (strict) return false;
  return (def == dtFloat && info == dtInteger) || (def == dtVariant && info != dtNone) ||
         (info == dtVariant && def != dtNone);
}

}  // namespace qz
