// A registered vendor list with a mapping locator: each vendor that names the vendor it
// serves (a port vendor its definition vendor, a coupler vendor its coupler-definition vendor)
// is also registered in the mapping locator under that vendor's GUID, so the items that hold
// definitions find the vendor that makes objects for them:
//
//     TQZMappedVendorsList<TFooLocator, TFooMappingLocator> list(
//         "foo vendor", mappingSlot, "foo mapping vendor",
//         [](TQZRegiseredSingleton* inst) -> const TQZTypeInfo* { ... served interface ... });
//
// A second vendor for one served vendor raises "%s already exists in %s identifier list" at its
// registration and the first stays; removing a vendor removes only its own mapping entry.
#pragma once

#include <string_view>

#include "core/registry/vendors.h"
#include "model/ports/port_defs.h"

namespace qz {

template <class Locator, class Mapping>
class TQZMappedVendorsList : public TQZRegisteredVendorsList {
 public:
  // The interface of the vendor that the registered instance serves (nil: none).
  using TServedType = const TQZTypeInfo* (*)(TQZRegiseredSingleton* instance);

  TQZMappedVendorsList(std::string_view name, TQZSharedLocatorSlot& mapping,
                       std::string_view mappingName, TServedType servedType) noexcept
      : fName(name), fMapping(mapping), fMappingName(mappingName), fServedType(servedType) {}

  // The mapping locator, made on first use.
  Ref<TQZClassVendorsLocator> MappingOf() { return fMapping.Get<Mapping>(fMappingName); }

 protected:
  Ref<TQZVendorsLocator> CreateLocator(bool initContexts) override {
    return Make<Locator>(fName, initContexts);
  }
  void AfterRegister(TQZVendorsLocator* /*locator*/, TQZRegiseredSingleton* inst) override {
    TGUID key;
    if (!MappingKey(inst, key)) return;
    MappingOf()->Register(key, GetVendor(inst).get());
  }
  void BeforeUnregister(TQZVendorsLocator* /*locator*/, TQZRegiseredSingleton* inst) override {
    TGUID key;
    if (!MappingKey(inst, key)) return;
    Ref<TQZClassVendorsLocator> mapping = fMapping.Existing();
    Ref<IUnknown> held;
    // Only this vendor's own entry goes (a duplicate that was refused keeps the first).
    if (mapping && mapping->FindObject(key, held) && held == GetVendor(inst)) {
      mapping->Unregister(key);
    }
  }

 private:
  bool MappingKey(TQZRegiseredSingleton* inst, TGUID& key) const {
    const TQZTypeInfo* type = fServedType(inst);
    if (!type) return false;
    key = type->Guid;
    return true;
  }

  std::string_view fName;
  TQZSharedLocatorSlot& fMapping;
  std::string_view fMappingName;
  TServedType fServedType;
};

}  // namespace qz
