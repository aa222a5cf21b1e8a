// Coupler definitions: at the level of a node kind, which two of its elements belong together
// (an input port definition with an output port definition, or the engine vendor with a port
// definition). When a node is built, each definition gives rise to a runtime coupler
// (model/couplers/couplers.h) made by the coupler vendor that serves the definition's vendor.
//
// A definition is a guided coupler of its two ends: coupled once, ends held weakly. An end that
// lacks the reference interface of its kind raises the interface error; a missing end raises
// the argument error, except the engine vendor of an engine-to-socket definition, which may be
// nil (and is taken as nil when it gives no weak reference).
#pragma once

#include <atomic>

#include "core/core_intf_forward.h"
#include "core/registry/scopes.h"
#include "model/couplers/coupler_types.h"
#include "model/couplers/couplers.h"
#include "model/model_intf_forward.h"

namespace qz {

class TQZCustomModelElementCouplerDef
    : public TQZImplementsForwarding<TQZGuidedCoupler, TQZForwards<IQZCoupler>,
                                     IQZInterfacesScopeContainer, IQZClassVendorObject,
                                     IQZModelElementCouplerDef> {
  QZ_CLASS(TQZCustomModelElementCouplerDef, TQZGuidedCoupler)

 public:
  explicit TQZCustomModelElementCouplerDef(IQZModelElementCouplerDefVendor* vendor) noexcept
      : fVendor(vendor) {}

  // The definition's scope, made on first use; nil once the definition is disposed.
  Ref<IQZInterfacesScope> get_Scope() override;
  // IQZClassVendorObject: the coupler-definition vendor that created it.
  Ref<IQZClassVendor> get_Vendor() override {
    return fVendor ? Ref<IQZClassVendor>(fVendor.get()) : nullptr;
  }
  Ref<IQZModelElementCouplerDefVendor> GetVendor() const { return fVendor; }

 protected:
  void DoDispose() override;
  // The end's reference of the given interface; the interface error when it has none.
  static Ref<IQZReference> RequiredReference(IUnknown* end, const TGUID& iid);
  // The object of the interface iid found in the definition's scope chain (nil: none).
  Ref<IUnknown> FindInScope(const TGUID& iid);
  // The port definition items of the owner (the component vendor found in the scope chain,
  // else the engine vendor), the definition of an item GUID there and the item GUID of a
  // definition there; nil and the zero GUID without an owner, an item or an end.
  Ref<IQZModelInputSocketDefItems> OwnerInputDefs();
  Ref<IQZModelOutputSocketDefItems> OwnerOutputDefs();
  Ref<IUnknown> OwnerInputDefByGuid(const TGUID& guid);
  Ref<IUnknown> OwnerOutputDefByGuid(const TGUID& guid);
  TGUID OwnerInputItemGuid(IQZModelSocketDef* def);
  TGUID OwnerOutputItemGuid(IQZModelSocketDef* def);

 private:
  Ref<IQZModelElementCouplerDefVendor> fVendor;
  std::atomic<TQZInterfacesScope*> fScope{nullptr};
  std::atomic<bool> fDisposed{false};
};

// An input port definition (source) with an output port definition (destination).
class TQZModelComponentSocketCouplerDef
    : public TQZImplementsForwarding<TQZCustomModelElementCouplerDef, TQZForwards<IQZCoupler>,
                                     IQZModelComponentSocketCouplerDef> {
  QZ_CLASS(TQZModelComponentSocketCouplerDef, TQZCustomModelElementCouplerDef)

 public:
  using TQZForward::TQZForward;

  TQZModelElementCouplerItemType get_SourceType() override { return mecSocket; }
  TQZModelElementCouplerItemType get_DestType() override { return mecSocket; }
  Ref<IQZModelInputSocketDef> GetSocketCouplerDefSource() override;
  Ref<IQZModelOutputSocketDef> GetSocketCouplerDefDest() override;
  void CoupleSocketDefs(IQZModelInputSocketDef* ASource, IQZModelOutputSocketDef* ADest) override {
    TQZCoupler::Couple(ASource, ADest);
  }
  Ref<IQZModelInputSocketDef> GetComponentSocketCouplerDefSource() override {
    return GetSocketCouplerDefSource();
  }
  Ref<IQZModelOutputSocketDef> GetComponentSocketCouplerDefDest() override {
    return GetSocketCouplerDefDest();
  }
  void CoupleComponentSocketDefs(IQZModelInputSocketDef* ASource,
                                 IQZModelOutputSocketDef* ADest) override {
    TQZCoupler::Couple(ASource, ADest);
  }

  // Restoring by the GUIDs of the owner's definition items: the input definition of that item
  // GUID, the output one, and the item GUIDs of the two ends; nil (the zero GUID) outside an
  // owner's context.
  Ref<IUnknown> GetSourceByGuid(const TGUID& guid) override;
  Ref<IUnknown> GetDestByGuid(const TGUID& guid) override;
  TGUID SourceGuid() override;
  TGUID DestGuid() override;

 protected:
  Ref<IQZReference> GetSourceReference(IUnknown* source) override {
    return RequiredReference(source, IQZModelInputSocketDefReference::IID);
  }
  Ref<IQZReference> GetDestReference(IUnknown* dest) override {
    return RequiredReference(dest, IQZModelOutputSocketDefReference::IID);
  }
};

// The engine vendor (source, may be nil) with a port definition of either direction.
class TQZModelEngineToSocketCouplerDef
    : public TQZImplementsForwarding<TQZCustomModelElementCouplerDef, TQZForwards<IQZCoupler>,
                                     IQZModelEngineToSocketCouplerDef> {
  QZ_CLASS(TQZModelEngineToSocketCouplerDef, TQZCustomModelElementCouplerDef)

 public:
  using TQZForward::TQZForward;

  TQZModelElementCouplerItemType get_SourceType() override { return mecEngine; }
  TQZModelElementCouplerItemType get_DestType() override { return mecSocket; }
  Ref<IQZModelComponentEngineVendor> GetEngineVendorSource() override;
  Ref<IQZModelSocketDef> GetSocketDefDest() override;
  void CoupleEngineVendorToSocketDef(IQZModelComponentEngineVendor* ASource,
                                     IQZModelSocketDef* ADest) override {
    TQZCoupler::Couple(ASource, ADest);
  }

  // The engine vendor of that GUID in the engine vendors locator of the scope chain.
  Ref<IUnknown> GetSourceByGuid(const TGUID& guid) override;
  // The owner's input definition of that item GUID, else its output one.
  Ref<IUnknown> GetDestByGuid(const TGUID& guid) override;
  // The vendor GUID of the source; the zero GUID when there is none.
  TGUID SourceGuid() override;
  // The owner's item GUID of the destination (output or input by its direction).
  TGUID DestGuid() override;

 protected:
  bool AllowNilSource() const override { return true; }
  // The source as an engine vendor (the interface error otherwise), then its weak reference.
  Ref<IQZReference> GetSourceReference(IUnknown* source) override;
  Ref<IQZReference> GetDestReference(IUnknown* dest) override {
    return RequiredReference(dest, IQZModelSocketDefReference::IID);
  }
};

// A port kind's vendor-coupler definition: also answers its vendor's product interface (with
// its IQZModelEngineToSocketCouplerDef).
class TQZModelEngineToSocketUniversalCouplerDef : public TQZModelEngineToSocketCouplerDef {
  QZ_CLASS(TQZModelEngineToSocketUniversalCouplerDef, TQZModelEngineToSocketCouplerDef)

 public:
  TQZModelEngineToSocketUniversalCouplerDef(IQZModelElementCouplerDefVendor* vendor,
                                            const TQZTypeInfo* extraIntfType) noexcept
      : TQZModelEngineToSocketCouplerDef(vendor), fExtraIntfType(extraIntfType) {}

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 private:
  const TQZTypeInfo* fExtraIntfType;
};

// ---------------------------------------------------------------------------------------
// Coupler-definition vendors.

class TQZModelElementCouplerDefVendor
    : public TQZImplementsForwarding<TQZClassVendor, TQZForwards<IQZClassFactory>,
                                     IQZModelElementCouplerDefFactory,
                                     IQZModelElementCouplerDefVendor> {
  QZ_CLASS(TQZModelElementCouplerDefVendor, TQZClassVendor)

 public:
  Ref<IQZClassFactory> get_ClassFactory() override { return GetClassFactory(); }
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZModelElementCouplerDefFactory*>(this));
  }
  Ref<IQZModelElementCouplerDefFactory> GetCouplerDefFactory() override {
    return Ref<IQZModelElementCouplerDefFactory>(
        static_cast<IQZModelElementCouplerDefFactory*>(this));
  }
  Ref<IQZModelElementCouplerDef> CreateCouplerDef() override {
    return CreateInstanceOf<IQZModelElementCouplerDef>();
  }
  IQZModelElementCouplerDefVendor* SelfVendor() noexcept { return this; }
};

class TQZModelComponentSocketCouplerDefVendor
    : public TQZImplementsForwarding<TQZModelElementCouplerDefVendor,
                                     TQZForwards<IQZModelElementCouplerDefVendor>,
                                     IQZModelComponentSocketCouplerDefVendor> {
  QZ_CLASS(TQZModelComponentSocketCouplerDefVendor, TQZModelElementCouplerDefVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZModelComponentSocketCouplerDefVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelComponentSocketCouplerDef>();
  }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// The base of the port kinds' vendor-coupler definition vendors: creates universal
// definitions that also answer the vendor's product interface.
class TQZModelEngineToSocketUniversalCouplerDefVendor : public TQZModelElementCouplerDefVendor {
  QZ_CLASS(TQZModelEngineToSocketUniversalCouplerDefVendor, TQZModelElementCouplerDefVendor)

 public:
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// A port kind's vendor-coupler definition vendor: VendorIntf its vendor interface, Product the
// product interface of its definitions.
template <Interface VendorIntf, Interface Product>
class TQZModelEngineToSocketUniversalCouplerDefVendorOf
    : public TQZImplementsForwarding<TQZModelEngineToSocketUniversalCouplerDefVendor,
                                     TQZForwards<IQZModelElementCouplerDefVendor>, VendorIntf> {
  QZ_CLASS(TQZModelEngineToSocketUniversalCouplerDefVendorOf,
           TQZModelEngineToSocketUniversalCouplerDefVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<VendorIntf>(); }
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<Product>(); }
};

// ---------------------------------------------------------------------------------------
// Locator and registration ("coupler definition vendor"; no mapping).

using TQZModelElementCouplerDefVendorsLocator =
    TQZModelCouplerVendorsLocatorOf<IQZModelElementCouplerDefVendorsLocator,
                                    IQZModelElementCouplerDefVendor>;

TQZRegisteredVendorsList& ModelElementCouplerDefVendors();
Ref<IQZModelElementCouplerDefVendorsLocator> ModelElementCouplerDefVendorsLocator();

// Module initialisation (registers the component-socket coupler-definition vendor) and
// finalisation.
void RegisterModelCouplerDefs();
void FinalizeModelCouplerDefs() noexcept;

}  // namespace qz
