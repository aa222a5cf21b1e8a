// Couplers: a source and a destination, held as weak references and joined once.
//
// Coupling turns each end into its weak reference (GetSourceReference / GetDestReference), stores
// it when the coupler holds none yet ("Already coupled" otherwise; the first coupling stays) and
// then, when the source answers a plug and the destination a slot, hands the plug's output to the
// slot. An end without a plug or a slot is kept and nothing is transferred. Recouple replaces the
// ends unless they are the ones held already. A kind overrides the reference, plug and slot
// operations to ask for its own interfaces:
//
//     class TFooCoupler : public TQZCoupler {
//       bool GetDestSlot(Ref<IQZCouplerSlot>& slot) override { ... IQZFooSlot ... }
//     };
#pragma once

#include <atomic>
#include <cstdint>

#include "core/base/object.h"
#include "core/core_intf_forward.h"
#include "core/registry/class_factory.h"
#include "core/text/format.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"
#include "model/ports/port_defs.h"

namespace qz {

inline constexpr TQZMessage<0> SAlreadyCoupled = "Already coupled";
inline constexpr TQZMessage<0> SCouplerAlreadyInitialized = "Coupler already initialized";

class TQZCoupler : public TQZImplements<TQZInterfacedObject, IQZCoupler> {
  QZ_CLASS(TQZCoupler, TQZInterfacedObject)

 public:
  // IQZLink: the live targets of the references; nil when empty or gone.
  Ref<IUnknown> get_Source() override;
  Ref<IUnknown> get_Dest() override;
  // IQZCoupler: couples without forcing.
  void Couple(IUnknown* ASource, IUnknown* ADest) override;
  // Couples again, dropping the old ends, unless both given ends are the ones held.
  void Recouple(IUnknown* ASource, IUnknown* ADest);

 protected:
  // When true every coupling starts by clearing both ends.
  virtual bool AlwaysRecouple() const { return false; }
  virtual bool AllowNilSource() const { return false; }
  virtual bool AllowNilDest() const { return false; }
  // The weak reference of an end (nil for a nil end or one that gives none): the end's
  // reference of the interface SourceReferenceType (DestReferenceType).
  virtual Ref<IQZReference> GetSourceReference(IUnknown* source);
  virtual Ref<IQZReference> GetDestReference(IUnknown* dest);
  virtual const TQZTypeInfo* SourceReferenceType() const { return TypeInfoOf<IQZReference>(); }
  virtual const TQZTypeInfo* DestReferenceType() const { return TypeInfoOf<IQZReference>(); }
  // The plug of the source (slot of the destination) when it answers PlugType (SlotType).
  virtual bool GetSourcePlug(Ref<IQZCouplerPlug>& plug);
  virtual bool GetDestSlot(Ref<IQZCouplerSlot>& slot);
  virtual const TQZTypeInfo* PlugType() const { return TypeInfoOf<IQZCouplerPlug>(); }
  virtual const TQZTypeInfo* SlotType() const { return TypeInfoOf<IQZCouplerSlot>(); }
  // Transfers through plug and slot when both are there.
  virtual void Coupled();
  virtual void Transfer(IQZCouplerPlug* plug, IQZCouplerSlot* slot);
  void DoCouple(IUnknown* ASource, IUnknown* ADest, bool force);

 private:
  Ref<IQZReference> SourceReference();
  Ref<IQZReference> DestReference();

  std::atomic<int32_t> fLock{0};
  Ref<IQZReference> fSourceReference;
  Ref<IQZReference> fDestReference;
};

// A coupler that can be stored and restored by the GUIDs of its ends.
class TQZGuidedCoupler
    : public TQZImplementsForwarding<TQZCoupler, TQZForwards<IQZCoupler>, IQZGuidedCoupler> {
  QZ_CLASS(TQZGuidedCoupler, TQZCoupler)

 public:
  virtual Ref<IUnknown> GetSourceByGuid(const TGUID& guid) = 0;
  virtual Ref<IUnknown> GetDestByGuid(const TGUID& guid) = 0;
  virtual TGUID SourceGuid() = 0;
  virtual TGUID DestGuid() = 0;
};

// ---------------------------------------------------------------------------------------
// Runtime couplers of a component: created by a coupler vendor, initialised once with the
// coupler definition they come from.

class TQZModelElementCoupler
    : public TQZImplementsForwarding<TQZCoupler, TQZForwards<IQZCoupler>, IQZClassVendorObject,
                                     IQZModelElementCoupler> {
  QZ_CLASS(TQZModelElementCoupler, TQZCoupler)

 public:
  explicit TQZModelElementCoupler(IQZModelElementCouplerVendor* vendor) noexcept
      : fVendor(vendor) {}

  Ref<IQZModelElementCouplerDef> get_CouplerDef() override;
  // Once: nil raises the argument error, a second call "Coupler already initialized" (the
  // first definition stays).
  void Initialize(IQZModelElementCouplerDef* ACouplerDef) override;
  // IQZClassVendorObject: the coupler vendor that created it (nil for a coupler made without
  // one).
  Ref<IQZClassVendor> get_Vendor() override {
    return fVendor ? Ref<IQZClassVendor>(fVendor.get()) : nullptr;
  }
  Ref<IQZModelElementCouplerVendor> GetVendor() const { return fVendor; }

 protected:
  const TQZTypeInfo* PlugType() const override { return TypeInfoOf<IQZModelElementCouplerPlug>(); }
  const TQZTypeInfo* SlotType() const override { return TypeInfoOf<IQZModelElementCouplerSlot>(); }
  void DoDispose() override;

 private:
  Ref<IQZModelElementCouplerVendor> fVendor;
  std::atomic<int32_t> fDefLock{0};
  Ref<IQZModelElementCouplerDef> fCouplerDef;
};

// Joins an input port (source) with an output port (destination) of one component.
class TQZModelComponentSocketCoupler
    : public TQZImplementsForwarding<TQZModelElementCoupler, TQZForwards<IQZModelElementCoupler>,
                                     IQZModelComponentSocketCoupler> {
  QZ_CLASS(TQZModelComponentSocketCoupler, TQZModelElementCoupler)

 public:
  using TQZForward::TQZForward;

  Ref<IQZModelSocketCouplerDef> GetSocketCouplerDef() override;
  Ref<IQZModelInputSocket> GetSocketCouplerSource() override;
  Ref<IQZModelOutputSocket> GetSocketCouplerDest() override;
  void CoupleSockets(IQZModelInputSocket* ASource, IQZModelOutputSocket* ADest) override;
  Ref<IQZModelComponentSocketCouplerDef> GetComponentSocketCouplerDef() override;
  Ref<IQZModelInputSocket> GetComponentSocketCouplerSource() override {
    return GetSocketCouplerSource();
  }
  Ref<IQZModelOutputSocket> GetComponentSocketCouplerDest() override {
    return GetSocketCouplerDest();
  }
  void InitializeComponentSocketCoupler(IQZModelElementCouplerDef* ACouplerDef) override;
  void CoupleComponentSockets(IQZModelInputSocket* ASource, IQZModelOutputSocket* ADest) override {
    CoupleSockets(ASource, ADest);
  }
  void Recouple(IQZModelInputSocket* ASource, IQZModelOutputSocket* ADest) override;
  // The definition must be a component-socket coupler definition (else the interface error).
  void Initialize(IQZModelElementCouplerDef* ACouplerDef) override {
    InitializeComponentSocketCoupler(ACouplerDef);
  }

 protected:
  const TQZTypeInfo* SourceReferenceType() const override {
    return TypeInfoOf<IQZModelInputSocketReference>();
  }
  const TQZTypeInfo* DestReferenceType() const override {
    return TypeInfoOf<IQZModelOutputSocketReference>();
  }
  const TQZTypeInfo* PlugType() const override {
    return TypeInfoOf<IQZModelComponentSocketCouplerPlug>();
  }
  const TQZTypeInfo* SlotType() const override {
    return TypeInfoOf<IQZModelComponentSocketCouplerSlot>();
  }
};

// Joins the node's engine (source) with one of its ports (destination).
class TQZModelEngineToSocketCoupler
    : public TQZImplementsForwarding<TQZModelElementCoupler, TQZForwards<IQZModelElementCoupler>,
                                     IQZModelEngineToSocketCoupler> {
  QZ_CLASS(TQZModelEngineToSocketCoupler, TQZModelElementCoupler)

 public:
  using TQZForward::TQZForward;

  Ref<IQZModelEngineToSocketCouplerDef> GetEngineToSocketCouplerDef() override;
  Ref<IQZModelComponentEngine> GetEngineSource() override;
  Ref<IQZModelSocket> GetSocketDest() override;
  void InitializeEngineToSocketCoupler(IQZModelElementCouplerDef* ACouplerDef) override;
  void CoupleEngineToSocket(IQZModelComponentEngine* ASource, IQZModelSocket* ADest) override;
  // The definition must be an engine-to-socket coupler definition (else the interface error).
  void Initialize(IQZModelElementCouplerDef* ACouplerDef) override {
    InitializeEngineToSocketCoupler(ACouplerDef);
  }

 protected:
  const TQZTypeInfo* DestReferenceType() const override {
    return TypeInfoOf<IQZModelSocketReference>();
  }
  const TQZTypeInfo* PlugType() const override {
    return TypeInfoOf<IQZModelEngineToSocketCouplerPlug>();
  }
  const TQZTypeInfo* SlotType() const override {
    return TypeInfoOf<IQZModelEngineToSocketCouplerSlot>();
  }
};

// An engine-to-socket coupler of a port kind: it asks for the kind's plug and slot and also
// answers the kind's product interface (with its IQZModelEngineToSocketCoupler).
class TQZModelEngineToSocketUniversalCoupler : public TQZModelEngineToSocketCoupler {
  QZ_CLASS(TQZModelEngineToSocketUniversalCoupler, TQZModelEngineToSocketCoupler)

 public:
  TQZModelEngineToSocketUniversalCoupler(IQZModelElementCouplerVendor* vendor,
                                         const TQZTypeInfo* extraIntfType,
                                         const TQZTypeInfo* plugType,
                                         const TQZTypeInfo* slotType) noexcept
      : TQZModelEngineToSocketCoupler(vendor),
        fExtraIntfType(extraIntfType),
        fPlugType(plugType),
        fSlotType(slotType) {}

 protected:
  const TQZTypeInfo* PlugType() const override { return fPlugType; }
  const TQZTypeInfo* SlotType() const override { return fSlotType; }
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 private:
  const TQZTypeInfo* fExtraIntfType;
  const TQZTypeInfo* fPlugType;
  const TQZTypeInfo* fSlotType;
};

// ---------------------------------------------------------------------------------------
// Coupler vendors. A coupler vendor serves the definitions of one coupler-definition vendor
// (CouplerDefVendorType) and is found for them in ModelElementCouplerMappingVendorsLocator().

class TQZModelElementCouplerVendor
    : public TQZImplementsForwarding<TQZClassVendor, TQZForwards<IQZClassFactory>,
                                     IQZModelElementCouplerFactory, IQZModelElementCouplerVendor> {
  QZ_CLASS(TQZModelElementCouplerVendor, TQZClassVendor)

 public:
  Ref<IQZClassFactory> get_ClassFactory() override { return GetClassFactory(); }
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZModelElementCouplerFactory*>(this));
  }
  Ref<IQZModelElementCouplerFactory> GetCouplerFactory() override {
    return Ref<IQZModelElementCouplerFactory>(static_cast<IQZModelElementCouplerFactory*>(this));
  }
  Ref<IQZModelElementCoupler> CreateCoupler() override {
    return CreateInstanceOf<IQZModelElementCoupler>();
  }
  // The interface of the coupler-definition vendor whose definitions it serves (nil: none).
  virtual const TQZTypeInfo* CouplerDefVendorType() const { return nullptr; }
  IQZModelElementCouplerVendor* SelfVendor() noexcept { return this; }
};

// Creates plain element couplers; serves IQZModelElementCouplerDefVendor.
class TQZModelElementCouplerInstanceVendor : public TQZModelElementCouplerVendor {
  QZ_CLASS(TQZModelElementCouplerInstanceVendor, TQZModelElementCouplerVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZModelElementCouplerVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelElementCoupler>();
  }
  const TQZTypeInfo* CouplerDefVendorType() const override {
    return TypeInfoOf<IQZModelElementCouplerDefVendor>();
  }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// Creates component-socket couplers; serves IQZModelComponentSocketCouplerDefVendor.
class TQZModelComponentSocketCouplerVendor
    : public TQZImplementsForwarding<TQZModelElementCouplerVendor,
                                     TQZForwards<IQZModelElementCouplerVendor>,
                                     IQZModelComponentSocketCouplerVendor> {
  QZ_CLASS(TQZModelComponentSocketCouplerVendor, TQZModelElementCouplerVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZModelComponentSocketCouplerVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelComponentSocketCoupler>();
  }
  const TQZTypeInfo* CouplerDefVendorType() const override {
    return TypeInfoOf<IQZModelComponentSocketCouplerDefVendor>();
  }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// The base of the port kinds' vendor-coupler vendors: creates universal couplers with the
// vendor's product interface, plug and slot.
class TQZModelEngineToSocketUniversalCouplerVendor : public TQZModelElementCouplerVendor {
  QZ_CLASS(TQZModelEngineToSocketUniversalCouplerVendor, TQZModelElementCouplerVendor)

 public:
  virtual const TQZTypeInfo* PlugType() const {
    return TypeInfoOf<IQZModelEngineToSocketCouplerPlug>();
  }
  virtual const TQZTypeInfo* SlotType() const {
    return TypeInfoOf<IQZModelEngineToSocketCouplerSlot>();
  }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// A port kind's vendor-coupler vendor: VendorIntf its vendor interface, Product the product
// interface of its couplers, DefVendorIntf the coupler-definition vendor it serves, Plug and
// Slot the interfaces its couplers ask of their ends.
template <Interface VendorIntf, Interface Product, Interface DefVendorIntf,
          Interface Plug = IQZModelEngineToSocketCouplerPlug,
          Interface Slot = IQZModelEngineToSocketCouplerSlot>
class TQZModelEngineToSocketUniversalCouplerVendorOf
    : public TQZImplementsForwarding<TQZModelEngineToSocketUniversalCouplerVendor,
                                     TQZForwards<IQZModelElementCouplerVendor>, VendorIntf> {
  QZ_CLASS(TQZModelEngineToSocketUniversalCouplerVendorOf,
           TQZModelEngineToSocketUniversalCouplerVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<VendorIntf>(); }
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<Product>(); }
  const TQZTypeInfo* CouplerDefVendorType() const override { return TypeInfoOf<DefVendorIntf>(); }
  const TQZTypeInfo* PlugType() const override { return TypeInfoOf<Plug>(); }
  const TQZTypeInfo* SlotType() const override { return TypeInfoOf<Slot>(); }
};

// ---------------------------------------------------------------------------------------
// Locators and registration.

// A class-vendor locator answering Intf, whose typed lookups answer Vendor.
template <Interface Intf, Interface Vendor>
class TQZModelCouplerVendorsLocatorOf
    : public TQZImplementsForwarding<TQZClassVendorsLocator, TQZForwards<IQZClassVendorsLocator>,
                                     Intf> {
  QZ_CLASS(TQZModelCouplerVendorsLocatorOf, TQZClassVendorsLocator)
  using Inherited =
      TQZImplementsForwarding<TQZClassVendorsLocator, TQZForwards<IQZClassVendorsLocator>, Intf>;

 public:
  TQZModelCouplerVendorsLocatorOf(std::string_view name, bool initContexts)
      : Inherited(initContexts), fName(name) {}
  std::string_view ItemKindName() const override { return fName; }

  using Inherited::FindObject;
  using Inherited::GetObject;
  bool FindObject(const TGUID& guid, Ref<Vendor>& vendor) override {
    vendor.reset();
    Ref<IUnknown> obj;
    if (!this->FindEntry(guid, obj)) return false;
    vendor = obj.template As<Vendor>();
    return static_cast<bool>(vendor);
  }
  void GetObject(const TGUID& guid, Ref<Vendor>& vendor) override {
    Ref<IUnknown> obj;
    TQZClassObjectsLocator::GetObject(guid, obj);
    vendor = QueryInterfaceOrRaise<Vendor>(obj);
  }

 private:
  std::string_view fName;
};

using TQZModelElementCouplerVendorsLocator =
    TQZModelCouplerVendorsLocatorOf<IQZModelElementCouplerVendorsLocator,
                                    IQZModelElementCouplerVendor>;
using TQZModelElementCouplerMappingVendorsLocator =
    TQZModelCouplerVendorsLocatorOf<IQZModelElementCouplerMappingVendorsLocator,
                                    IQZModelElementCouplerVendor>;

// The registration list of coupler vendors ("coupler vendor"); registering a vendor also
// registers it in the mapping locator ("coupler mapping vendor") under the GUID of the
// coupler-definition vendor it serves, where a second vendor for one definition vendor raises
// "%s already exists in %s identifier list" and the first stays.
TQZRegisteredVendorsList& ModelElementCouplerVendors();
Ref<IQZModelElementCouplerVendorsLocator> ModelElementCouplerVendorsLocator();
Ref<IQZModelElementCouplerMappingVendorsLocator> ModelElementCouplerMappingVendorsLocator();

// Module initialisation (registers the element and component-socket coupler vendors) and
// finalisation.
void RegisterModelCouplers();
void FinalizeModelCouplers() noexcept;

}  // namespace qz
