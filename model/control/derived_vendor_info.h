// The vendor information of a derived vendor: a type named after its parent (the information
// of the vendor it derives from), "_" and its own GUID, which inherits from its parent's chain.
//
//     auto info = Make<TQZDerivedModelComponentVendorInfo>(derivedGuid, baseVendorGuid, resolve);
//     info->get_Name();            // "TQZFooVendor_0A1B...F9"
//     info->InheritsFromGuid(g);   // g is derivedGuid or in the parent's chain
//
// The parent is given, or looked up by the base vendor's GUID through resolve (the component
// vendors locator of the vendor's scope) on first need and kept once found.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "core/base/object.h"
#include "model/control/control_intf.h"
#include "model/model_intf.h"

namespace qz {

class TQZDerivedModelComponentVendorInfo
    : public TQZImplements<TQZCustomInterfacedObject, IQZModelComponentVendorInfo,
                           IQZDerivedModelComponentVendorInfo> {
  QZ_CLASS(TQZDerivedModelComponentVendorInfo, TQZCustomInterfacedObject)

 public:
  // The information of the vendor with a GUID; nil when there is none.
  using TResolve = std::function<Ref<IQZInterfaceInfo>(const TGUID& vendorGuid)>;

  TQZDerivedModelComponentVendorInfo(const TGUID& derivedGuid, Ref<IQZInterfaceInfo> parent);
  TQZDerivedModelComponentVendorInfo(const TGUID& derivedGuid, const TGUID& baseVendorGuid,
                                     TResolve resolve);
  ~TQZDerivedModelComponentVendorInfo() override;

  std::string get_Name() override;
  std::string get_Namespace() override;
  TGUID get_Guid() override { return fDerivedGuid; }
  Ref<IQZInterfaceInfo> get_Parent() override;
  bool EqualTo(IQZInterfaceInfo* Other) override { return Other && EqualToGuid(Other->get_Guid()); }
  bool EqualToGuid(const TGUID& Guid) override { return Guid == fDerivedGuid; }
  bool InheritsFrom(IQZInterfaceInfo* Other) override {
    return Other && InheritsFromGuid(Other->get_Guid());
  }
  bool InheritsFromGuid(const TGUID& Guid) override;

 private:
  TGUID fDerivedGuid;
  TGUID fBaseVendorGuid{};
  TResolve fResolve;
  std::atomic<IQZInterfaceInfo*> fParent{nullptr};  // published once, holds a reference
};

// The GUID of the first vendor of a chain: info's, or that of the first parent, following
// get_Parent, that is not the information of a derived vendor.
TGUID OriginalVendorGuidOf(IQZInterfaceInfo* info);

}  // namespace qz
