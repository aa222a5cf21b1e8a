/*
 * Describes a derived vendor as a type whose name, namespace and inheritance come from its
 * parent's information. These methods go through get_Parent, which finds the parent on first need
 * and publishes it in an atomic pointer that owns one reference. Questions therefore climb a chain
 * of derived vendors link by link until a plain vendor answers. OriginalVendorGuidOf walks the
 * same chain to its first vendor.
 */
#include "model/control/derived_vendor_info.h"

#include <utility>

#include "model/control/derived_vendor_settings.h"

namespace qz {

TQZDerivedModelComponentVendorInfo::TQZDerivedModelComponentVendorInfo(const TGUID& derivedGuid,
                                                                       Ref<IQZInterfaceInfo> parent)
    : fDerivedGuid(derivedGuid) {
  // detach hands the reference over to fParent without a new AddRef; the destructor's Release
  // balances it.
  if (parent) fParent.store(parent.detach());
}

TQZDerivedModelComponentVendorInfo::TQZDerivedModelComponentVendorInfo(const TGUID& derivedGuid,
                                                                       const TGUID& baseVendorGuid,
                                                                       TResolve resolve)
    : fDerivedGuid(derivedGuid), fBaseVendorGuid(baseVendorGuid), fResolve(std::move(resolve)) {}

TQZDerivedModelComponentVendorInfo::~TQZDerivedModelComponentVendorInfo() {
  if (IQZInterfaceInfo* parent = fParent.exchange(nullptr)) parent->Release();
}

Ref<IQZInterfaceInfo> TQZDerivedModelComponentVendorInfo::get_Parent() {
  if (IQZInterfaceInfo* parent = fParent.load()) return Ref<IQZInterfaceInfo>(parent);
  // Nothing is locked, so two threads may both run the resolver; the exchange below lets only one
  // result be published. A null result is not stored, so the next call asks again.
  Ref<IQZInterfaceInfo> found = fResolve ? fResolve(fBaseVendorGuid) : nullptr;
  if (!found) return nullptr;
  IQZInterfaceInfo* expected = nullptr;
  if (fParent.compare_exchange_strong(expected, found.get())) {
    // This is fParent's own reference. Until return, found still holds another, so the object
    // stays alive between publishing and this call.
    found->AddRef();
    return found;
  }
  return Ref<IQZInterfaceInfo>(expected);  // another thread published first
}

std::string TQZDerivedModelComponentVendorInfo::get_Name() {
  Ref<IQZInterfaceInfo> parent = get_Parent();
  return DerivedVendorTypeName(parent ? parent->get_Name() : std::string(), fDerivedGuid);
}

std::string TQZDerivedModelComponentVendorInfo::get_Namespace() {
  Ref<IQZInterfaceInfo> parent = get_Parent();
  return parent ? parent->get_Namespace() : std::string();
}

bool TQZDerivedModelComponentVendorInfo::InheritsFromGuid(const TGUID& Guid) {
  // The own GUID is compared first, so that answer needs no parent lookup.
  if (Guid == fDerivedGuid) return true;
  Ref<IQZInterfaceInfo> parent = get_Parent();
  return parent && parent->InheritsFromGuid(Guid);
}

TGUID OriginalVendorGuidOf(IQZInterfaceInfo* info) {
  Ref<IQZInterfaceInfo> current(info);
  // A chain of derived vendors is short; the bound only stops a cycle.
  for (int depth = 0; current && depth < 64; ++depth) {
    if (!Supports(current.get(), IQZDerivedModelComponentVendorInfo::IID))
      return current->get_Guid();
    Ref<IQZInterfaceInfo> parent = current->get_Parent();
    // A derived vendor whose parent can't be found counts as the start of its chain.
    if (!parent) return current->get_Guid();
    current = std::move(parent);
  }
  // Reached with a null info, giving the zero GUID, or after 64 steps, giving the GUID of the
  // vendor arrived at.
  return current ? current->get_Guid() : TGUID{};
}

}  // namespace qz
