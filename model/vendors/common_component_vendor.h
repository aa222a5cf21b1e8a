// Component vendors made from engine vendors. Most node kinds register only an engine vendor;
// at start-up the processing server walks the engine vendors and registers, for each one whose
// component vendor interface inherits IQZModelBaseComponentVendor (and whose beta switch lets it
// through), a common component vendor in the component vendors locator:
//
//     TQZVendorsLocator* components = ModelComponentVendors().GetLocator();
//     EnumerateCommonComponentVendors(ModelComponentEngineVendors().GetLocator(),
//         [&](const TGUID& guid, IUnknown* v) { RegisterVendorInLocator(components, guid, v); },
//         betaService);
#pragma once

#include <atomic>
#include <functional>

#include "core/core_intf_forward.h"
#include "model/model_intf_forward.h"
#include "model/vendors/model_vendors.h"

namespace qz {

// The component vendor of an engine vendor. Its GUID and vendor information are those of the
// engine vendor's component vendor interface; its palette groups, caption and description are
// the engine vendor's; its definitions are forwarded to the engine vendor.
class TQZModelCommonComponentVendor
    : public TQZForwarding<
          TQZImplements<TQZModelComponentVendor, IQZModelComponentActivateMetadata,
                        IQZModelCommonComponentFactory, IQZModelCommonComponentVendor>,
          TQZForwardTo<TQZModelComponentVendor, IQZModelComponentFactory>,
          TQZForwardTo<TQZClassVendor, IQZClassFactory>,
          TQZForwardTo<TQZModelComponentVendor, IQZModelComponentVendor>> {
  QZ_CLASS(TQZModelCommonComponentVendor, TQZModelComponentVendor)

 public:
  explicit TQZModelCommonComponentVendor(IQZModelComponentEngineVendor* engineVendor);

  // IQZModelCommonComponentVendor
  Ref<IQZModelCommonComponentFactory> GetCommonComponentFactory() override {
    return Ref<IQZModelCommonComponentFactory>(static_cast<IQZModelCommonComponentFactory*>(this));
  }
  Ref<IQZModelComponentEngineVendor> get_EngineVendor() override { return fEngineVendor; }
  // IQZModelCommonComponentFactory
  Ref<IQZModelComponent> CreateCommonComponent() override { return CreateComponent(); }
  // IQZModelComponentActivateMetadata: the engine vendor's answer (asked once); false for an
  // engine vendor without IQZModelComponentEngineActivateMetadata. The same for every component.
  bool QueryActivateFlag(IQZModelComponent* Component) override;

  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZModelCommonComponentFactory*>(this));
  }
  const TQZTypeInfo* VendorInterfaceType() const override { return nullptr; }
  // The engine vendor's component vendor information.
  bool GetCustomInfo(Ref<IQZVendorInfo>& info) override;
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelComponent>();
  }
  // A new TQZModelCommonComponent of this vendor.
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;

  Ref<IQZModelInputSocketDefItems> GetInputSocketDefs() override;
  Ref<IQZModelOutputSocketDefItems> GetOutputSocketDefs() override;
  Ref<IQZModelElementCouplerDefItems> GetCouplerDefs() override;
  Ref<IQZModelComponentSocketCouplerDefItems> GetSocketCouplerDefs() override;

  // The engine vendor's component vendor information; nil without an engine vendor.
  Ref<IQZModelComponentVendorInfo> GetComponentVendorInfo();
  const TGUID& ComponentVendorGuid() const noexcept { return fComponentVendorGuid; }

 protected:
  // After the inherited answers: the component vendor GUID as IQZModelCommonComponentVendor;
  // IQZVendorGroupsMember, IQZCaptionInfo and IQZDescriptionInfo from the engine vendor.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  Ref<IQZModelComponentEngineVendor> fEngineVendor;
  TGUID fComponentVendorGuid;
  std::atomic<int> fActivateFlag{0};  // 0 unknown, 1 yes, 2 no
};

using TQZVendorCallback = std::function<void(const TGUID& guid, IUnknown* vendor)>;

// For every engine vendor the enumeration yields, in its order: skipped unless its component
// vendor information inherits IQZModelBaseComponentVendor and its beta switch lists it
// (IsBetaComponentListed with betaService); otherwise a new common component vendor is handed
// to callback with its component vendor GUID.
void EnumerateCommonComponentVendors(IQZEnumerable* engineVendors,
                                     const TQZVendorCallback& callback,
                                     IQZBetaTestingService* betaService);

}  // namespace qz
