// The pieces shared by the collections of described items (column infos, variable infos): the
// update bracket of an item's collection, the interfaces scope of a collection's owner, the
// move of a collection vendor between scopes, and the build of an item's extension list.
#pragma once

#include <atomic>
#include <vector>

#include "config/named_collection.h"
#include "data/data_intf.h"

namespace qz {

// An update bracket of an item's collection (none without one); closed with notification also
// when the work inside raises.
class TQZCollectionUpdateBracket {
 public:
  explicit TQZCollectionUpdateBracket(TQZCollection* collection) : fCollection(collection) {
    if (fCollection) fCollection->BeginUpdate();
  }
  ~TQZCollectionUpdateBracket() noexcept(false) {
    if (fCollection) fCollection->EndUpdate();
  }
  TQZCollectionUpdateBracket(const TQZCollectionUpdateBracket&) = delete;
  TQZCollectionUpdateBracket& operator=(const TQZCollectionUpdateBracket&) = delete;

 private:
  TQZCollection* fCollection;
};

// The interfaces scope of the collection's owner; nil without a collection, an owner that is a
// scope container, or a scope.
Ref<IQZInterfacesScope> CollectionOwnerScope(TQZCollection* collection);

// Replaces a collection's vendor: the old one leaves and the new one joins the interfaces
// scope of the collection's owner when that scope takes registrations.
void MoveVendorInOwnerScope(TQZObject* owner, IUnknown* oldVendor, IUnknown* newVendor);

// Builds an item's extension list into slot (a counted slot, published once) from the
// collection vendor's extension vendors (nil for none) followed by the item class's own;
// extensions get access as their owner. True when this call stored the list.
bool BuildItemExtensions(IQZExtensionVendors* collectionVendors,
                         const std::vector<Ref<IQZExtensionVendor>>& classVendors,
                         Ref<IUnknown> access, std::atomic<IQZExtensions*>& slot);

}  // namespace qz
