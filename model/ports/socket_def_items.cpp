/*
 * Ties port definitions to the items that hold them and searches a collection by definition or by
 * parameters. Storing a definition links its context to the collection's scope together with a
 * reference to its item. FindDefItem later uses that reference as a shortcut in larger
 * collections. Adding an input item also chooses the namespace of its GUID.
 */
#include "model/ports/socket_def_items.h"

#include <string>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/registry/locators.h"
#include "core/registry/scopes.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Items

TQZModelSocketDefItems* TQZModelSocketDefItem::SocketDefItems() const noexcept {
  return dynamic_cast<TQZModelSocketDefItems*>(Collection());
}

void TQZModelSocketDefItem::InitializeDefContext(IUnknown* def) {
  TQZModelSocketDefItems* items = SocketDefItems();
  // An item outside such a collection passes a null scope.
  InitializeItemInstanceContext(this, items ? items->Scope() : nullptr, def);
}

// ---------------------------------------------------------------------------------------
// Collections

namespace {

// Above this many items a definition's own context names its item.
constexpr int32_t kLinearSearchLimit = 5;

}  // namespace

TQZModelSocketDefItem* TQZModelSocketDefItems::FindDefItem(IQZModelSocketDef* def) const {
  if (!def) return nullptr;
  const int32_t count = GetCount();
  // With 5 items the scan runs at once; with 6 the context is asked first, and the scan remains
  // the fallback.
  if (count > kLinearSearchLimit) {
    Ref<IQZItemReference> reference;
    if (ScopeTryGetObject(def, reference)) {
      Ref<IQZItem> target = reference->GetItemTarget();
      if (auto* item = dynamic_cast<TQZModelSocketDefItem*>(TryGetCollectionItem(target.get())))
        return item;
    }
  }
  for (int32_t k = 0; k < count; ++k) {
    TQZModelSocketDefItem* item = DefItemAt(k);
    Ref<IQZModelSocketDef> held = item->GetSocketDef();
    if (held && SameInstance(held.get(), def)) return item;
  }
  return nullptr;
}

TQZModelSocketDefItem* TQZModelSocketDefItems::GetDefItem(IQZModelSocketDef* def) const {
  TQZModelSocketDefItem* item = FindDefItem(def);
  if (!item) CreateSenderError(this, SSocketDefNotFound)->Raise();
  return item;
}

std::vector<int32_t> TQZModelSocketDefItems::IndexesByParams(TQZSocketParameters params) const {
  std::vector<int32_t> indexes;
  const int32_t count = GetCount();
  for (int32_t k = 0; k < count; ++k) {
    Ref<IQZModelSocketDef> def = DefItemAt(k)->GetSocketDef();
    // A subset test: 3 matches a definition with 195 but not one with 192. Empty params match
    // every item that has a definition.
    if (def && params <= def->get_SocketParameters()) indexes.push_back(k);
  }
  return indexes;
}

bool TQZModelSocketDefItems::ExistsDefs(TQZSocketParameters params) const {
  const int32_t count = GetCount();
  for (int32_t k = 0; k < count; ++k) {
    Ref<IQZModelSocketDef> def = DefItemAt(k)->GetSocketDef();
    if (def && params <= def->get_SocketParameters()) return true;
  }
  return false;
}

TQZModelInputSocketDefItem* TQZModelInputSocketDefItems::AddSocketDef(std::string_view name,
                                                                      std::string_view displayName,
                                                                      IQZModelSocketDef* def,
                                                                      bool useParameters) {
  // A null def counts as not independent, even with useParameters set.
  const bool independent =
      useParameters && def && def->get_SocketParameters().Contains(spIndependent);
  const TGUID guid =
      NameGuid(name, {coIdentifiers},
               independent ? kIndependentSocketDefNamespace : kInputSocketItemNamespace);
  // The cast relies on the constructor fixing the item class.
  auto* item = static_cast<TQZModelInputSocketDefItem*>(AddItemWithGuidAndName(guid, name));
  item->SetDisplayName(displayName);
  // Set only after the item is in the collection, because linking the definition's context reads
  // the collection's scope.
  item->SetSocketDef(def);
  return item;
}

}  // namespace qz
