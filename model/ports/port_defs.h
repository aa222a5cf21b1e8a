// Port definitions: what one port of a node kind is before any node exists (direction, kind,
// parameters, how many ports of it a node carries, and for inputs the constraints a linked
// input must meet), their references, the definition vendors and their registration lists.
//
// A definition kind is a definition class and its vendor; the vendor's GUID (that of its own
// vendor interface) is what ports and packages call the definition vendor GUID:
//
//     void RegisterFooPortDef() {
//       static TQZRegisteredSingletonRegistration reg;
//       RegisterVendorClass<TFooInputSocketDefVendor>(ModelInputSocketDefVendors(), reg);
//     }
//
// A definition vendor whose default parameters hold spInside (spOutside) is also registered in
// the inside (outside) mapping locator of its direction under the GUID of its
// InsideCounterpartType (OutsideCounterpartType): the definition vendor of the other direction
// that a nested workflow pairs with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "core/base/reference.h"
#include "core/core_intf_forward.h"
#include "core/registry/class_factory.h"
#include "core/registry/class_factory_forward.h"
#include "core/registry/scopes.h"
#include "core/text/format.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"

namespace qz {

class TQZModelSocketConstraintDefItems;

inline constexpr TQZMessage<0> SSocketDefAlreadyInitialized =
    "Socket definition already initialized";
// The name of the constraint definition every input port definition carries.
inline constexpr std::string_view kInterfaceConstraintName = "InterfaceConstraint";

// ---------------------------------------------------------------------------------------
// A class-vendor locator answering Intf, whose typed lookups answer MidVendor (the family's
// base vendor interface) and Vendor (the direction's vendor interface).
template <Interface Intf, Interface MidVendor, Interface Vendor>
class TQZModelVendorsLocatorOf
    : public TQZImplementsForwarding<TQZClassVendorsLocator, TQZForwards<IQZClassVendorsLocator>,
                                     Intf> {
  QZ_CLASS(TQZModelVendorsLocatorOf, TQZClassVendorsLocator)
  using Inherited =
      TQZImplementsForwarding<TQZClassVendorsLocator, TQZForwards<IQZClassVendorsLocator>, Intf>;

 public:
  TQZModelVendorsLocatorOf(std::string_view name, bool initContexts)
      : Inherited(initContexts), fName(name) {}
  std::string_view ItemKindName() const override { return fName; }

  using Inherited::FindObject;
  using Inherited::GetObject;
  bool FindObject(const TGUID& guid, Ref<MidVendor>& vendor) override {
    return FindTyped(guid, vendor);
  }
  void GetObject(const TGUID& guid, Ref<MidVendor>& vendor) override { GetTyped(guid, vendor); }
  bool FindObject(const TGUID& guid, Ref<Vendor>& vendor) override {
    return FindTyped(guid, vendor);
  }
  void GetObject(const TGUID& guid, Ref<Vendor>& vendor) override { GetTyped(guid, vendor); }

 private:
  template <class V>
  bool FindTyped(const TGUID& guid, Ref<V>& vendor) {
    vendor.reset();
    Ref<IUnknown> obj;
    if (!this->FindEntry(guid, obj)) return false;
    vendor = obj.template As<V>();
    return static_cast<bool>(vendor);
  }
  template <class V>
  void GetTyped(const TGUID& guid, Ref<V>& vendor) {
    Ref<IUnknown> obj;
    TQZClassObjectsLocator::GetObject(guid, obj);
    vendor = QueryInterfaceOrRaise<V>(obj);
  }

  std::string_view fName;
};

// A process-wide locator made on first use and published by compare-and-swap into its slot
// (which holds one reference); Release empties the slot (module finalisation).
class TQZSharedLocatorSlot {
 public:
  template <class Locator>
  Ref<TQZClassVendorsLocator> Get(std::string_view name) {
    if (TQZClassVendorsLocator* l = fSlot.load(std::memory_order_acquire)) {
      return Ref<TQZClassVendorsLocator>(l);
    }
    Ref<Locator> fresh = Make<Locator>(name, false);
    Publish(fresh.detach());
    return Ref<TQZClassVendorsLocator>(fSlot.load(std::memory_order_acquire));
  }
  // The locator when made, else nil.
  Ref<TQZClassVendorsLocator> Existing() {
    TQZClassVendorsLocator* l = fSlot.load(std::memory_order_acquire);
    return l ? Ref<TQZClassVendorsLocator>(l) : nullptr;
  }
  void Release() noexcept;

 private:
  void Publish(TQZClassVendorsLocator* fresh);
  std::atomic<TQZClassVendorsLocator*> fSlot{nullptr};  // counted
};

// ---------------------------------------------------------------------------------------
// Definitions.

class TQZModelSocketDef
    : public TQZImplements<TQZCustomReferencedInterfacedObject, IQZInterfacesScopeContainer,
                           IQZClassVendorObject, IQZModelSocketDefBuilder,
                           IQZModelMultipleSocketDef, IQZModelMultipleSocketDefBuilder> {
  QZ_CLASS(TQZModelSocketDef, TQZCustomReferencedInterfacedObject)

 public:
  // context: the vendor's scope (not kept alive by the definition).
  TQZModelSocketDef(TQZSocketParameters params, IQZInterfacesScope* context);

  // Each direction answers the port type and its definition vendor; declared here (the
  // abstract-method error) so that a direction's definition forwards this level's builder to
  // it (TQZForwards<IQZModelSocketDefBuilder>).
  TQZModelSocketType get_SocketType() override = 0;
  Ref<IQZModelSocketDefVendor> GetSocketDefVendor() override = 0;
  TQZSocketParameters get_SocketParameters() override { return fParams.load(); }
  bool get_Multiple() override { return get_SocketParameters().Contains(spMultiple); }
  void set_Multiple(bool Value) override { SetParameter(spMultiple, Value); }
  // Once ("Socket definition already initialized", the parameters stay): the parameter set of
  // AObject, a definition or a definition vendor.
  void Initialize(IUnknown* AObject) override;
  int32_t get_MinOccurs() override { return fMinOccurs.load(); }
  int32_t get_MaxOccurs() override { return fMaxOccurs.load(); }
  void set_MinOccurs(int32_t Value) override { fMinOccurs.store(Value); }
  void set_MaxOccurs(int32_t Value) override { fMaxOccurs.store(Value); }
  Ref<IQZInterfacesScope> get_Scope() override;
  // IQZClassVendorObject: the definition vendor that created it.
  Ref<IQZClassVendor> get_Vendor() override;
  // The vendor's scope, where the definition finds the services of its surroundings.
  IQZInterfacesScope* Context() const noexcept { return fContext; }

  virtual Ref<IQZModelSocketDefReference> GetSocketDefReference();
  Ref<IQZReference> GetReference() override;

 protected:
  // Answers IQZModelMultipleSocketDefBuilder only while spMultiple is set, and
  // IQZModelSocketDefReference with the weak reference.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;
  void SetParameter(TQZSocketParameter param, bool on) noexcept;

 private:
  TQZInterfacesScope* fScope = nullptr;  // owned
  IQZInterfacesScope* fContext;          // uncounted
  std::atomic<bool> fInitialized{false};
  std::atomic<int32_t> fMinOccurs{1};
  std::atomic<int32_t> fMaxOccurs{-1};
  std::atomic<TQZSocketParameters> fParams;
};

class TQZModelInputSocketDef
    : public TQZImplementsForwarding<TQZModelSocketDef, TQZForwards<IQZModelSocketDefBuilder>,
                                     IQZModelInputSocketDefBuilder> {
  QZ_CLASS(TQZModelInputSocketDef, TQZModelSocketDef)

 public:
  TQZModelInputSocketDef(IQZModelInputSocketDefVendor* vendor, IQZInterfacesScope* context);

  TQZModelSocketType get_SocketType() override { return stInput; }
  Ref<IQZModelSocketDefVendor> GetSocketDefVendor() override;
  Ref<IQZModelInputSocketDefVendor> GetInputSocketDefVendor() override { return fVendor; }
  // Made on first use: CreateConstraintDefItems, filled by CreateDefaultConstraintDefs and
  // published by compare-and-swap; nil while the kind makes no collection. An error leaves
  // nothing published (the next call tries again).
  Ref<IQZModelSocketConstraintDefItems> get_ConstraintDefs() override;
  bool get_Optional() override { return get_SocketParameters().Contains(spOptional); }
  void set_Optional(bool Value) override { SetParameter(spOptional, Value); }
  bool get_AllowInactiveInput() override {
    return get_SocketParameters().Contains(spAllowInactiveInput);
  }
  void set_AllowInactiveInput(bool Value) override { SetParameter(spAllowInactiveInput, Value); }

  // The interface an input linked to such a port must support.
  virtual const TQZTypeInfo* InputIntfType() const = 0;
  // Its identifier (all zero without one); a kind that names the interface by a GUID of its
  // own settings answers that.
  virtual TGUID InputIntfGuid() const;
  Ref<IQZModelSocketDefReference> GetSocketDefReference() override;
  Ref<IQZModelInputSocketDefReference> GetInputSocketDefReference();

 protected:
  // A new, empty constraint-definition collection, owned by the definition from then on
  // (nil: the kind has none).
  virtual TQZModelSocketConstraintDefItems* CreateConstraintDefItems();
  // Fills a new collection: the item "InterfaceConstraint" (the input must support
  // InputIntfType), made by the interface constraint-definition vendor of the constraint
  // definition vendors locator that Context's chain holds (both lookups raise when absent);
  // kinds add their own constraint definitions after it.
  virtual void CreateDefaultConstraintDefs(IQZModelSocketConstraintDefItems* items);
  void DoDispose() override;

 private:
  Ref<IQZModelInputSocketDefVendor> fVendor;
  std::atomic<TQZModelSocketConstraintDefItems*> fConstraintDefs{nullptr};  // owned
};

class TQZModelOutputSocketDef
    : public TQZImplementsForwarding<TQZModelSocketDef, TQZForwards<IQZModelSocketDefBuilder>,
                                     IQZModelOutputSocketDefBuilder> {
  QZ_CLASS(TQZModelOutputSocketDef, TQZModelSocketDef)

 public:
  TQZModelOutputSocketDef(IQZModelOutputSocketDefVendor* vendor, IQZInterfacesScope* context);

  TQZModelSocketType get_SocketType() override { return stOutput; }
  Ref<IQZModelSocketDefVendor> GetSocketDefVendor() override;
  Ref<IQZModelOutputSocketDefVendor> GetOutputSocketDefVendor() override { return fVendor; }
  Ref<IQZModelSocketDefReference> GetSocketDefReference() override;
  Ref<IQZModelOutputSocketDefReference> GetOutputSocketDefReference();

 protected:
  void DoDispose() override;

 private:
  Ref<IQZModelOutputSocketDefVendor> fVendor;
};

// ---------------------------------------------------------------------------------------
// References.

class TQZModelSocketDefReference
    : public TImplements<TQZCustomReference, IQZModelSocketDefReference> {
  QZ_CLASS(TQZModelSocketDefReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZModelSocketDef> GetSocketDefTarget() override {
    return TryGetTarget().As<IQZModelSocketDef>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZModelSocketDefReference*>(this));
  }
};

class TQZModelInputSocketDefReference
    : public TQZForwarding<TImplements<TQZModelSocketDefReference, IQZModelInputSocketDefReference>,
                           TQZForwardTo<TQZModelSocketDefReference, IQZModelSocketDefReference>> {
  QZ_CLASS(TQZModelInputSocketDefReference, TQZModelSocketDefReference)

 public:
  Ref<IQZModelInputSocketDef> GetInputSocketDefTarget() override {
    return TryGetTarget().As<IQZModelInputSocketDef>();
  }
};

class TQZModelOutputSocketDefReference
    : public TQZForwarding<
          TImplements<TQZModelSocketDefReference, IQZModelOutputSocketDefReference>,
          TQZForwardTo<TQZModelSocketDefReference, IQZModelSocketDefReference>> {
  QZ_CLASS(TQZModelOutputSocketDefReference, TQZModelSocketDefReference)

 public:
  Ref<IQZModelOutputSocketDef> GetOutputSocketDefTarget() override {
    return TryGetTarget().As<IQZModelOutputSocketDef>();
  }
};

// ---------------------------------------------------------------------------------------
// Definition vendors.

class TQZModelSocketDefVendor
    : public TQZClassFactoryForwarding<
          TQZImplements<TQZLabeledClassVendor, IQZModelSocketDefFactory, IQZModelSocketDefVendor>> {
  QZ_CLASS(TQZModelSocketDefVendor, TQZLabeledClassVendor)

 public:
  Ref<IQZClassFactory> get_ClassFactory() override { return GetClassFactory(); }
  Ref<IQZModelSocketDefFactory> GetSocketDefFactory() override {
    return GetClassFactory().As<IQZModelSocketDefFactory>();
  }
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZModelSocketDefFactory*>(this));
  }
  Ref<IQZModelSocketDef> CreateSocketDef() override {
    return CreateInstanceOf<IQZModelSocketDef>();
  }
  // A new definition as its builder (the interface error when it has none).
  Ref<IQZModelSocketDefBuilder> CreateInstanceEx() override {
    return CreateInstanceOf<IQZModelSocketDefBuilder>();
  }
  TQZSocketParameters get_SocketParameters() override { return GetSocketParameters(); }
  // The default parameter set of definitions of this kind (empty here).
  virtual TQZSocketParameters GetSocketParameters() const { return {}; }
};

// The counterpart types of the input and output definition vendors (nil in the bases).
class TQZModelDirectedSocketDefVendor : public TQZModelSocketDefVendor {
  QZ_CLASS(TQZModelDirectedSocketDefVendor, TQZModelSocketDefVendor)

 public:
  // The definition-vendor interface of the opposite direction that a nested workflow pairs
  // with this kind inside (outside) a supernode.
  virtual const TQZTypeInfo* InsideCounterpartType() const { return nullptr; }
  virtual const TQZTypeInfo* OutsideCounterpartType() const { return nullptr; }
};

class TQZModelInputSocketDefVendor
    : public TQZImplementsForwarding<TQZModelDirectedSocketDefVendor,
                                     TQZForwards<IQZModelSocketDefFactory, IQZModelSocketDefVendor>,
                                     IQZModelInputSocketDefFactory, IQZModelInputSocketDefVendor> {
  QZ_CLASS(TQZModelInputSocketDefVendor, TQZModelDirectedSocketDefVendor)

 public:
  // The factory and vendor interfaces of this level, which a level built on it answers as this
  // one does (TQZSocketDefVendorLevel, TQZModelSocketDefVendorOf).
  using TVendorIntfs = TQZForwards<IQZModelInputSocketDefFactory, IQZModelInputSocketDefVendor>;
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZModelInputSocketDefFactory*>(this));
  }
  Ref<IQZModelInputSocketDefFactory> GetInputSocketDefFactory() override {
    return Ref<IQZModelInputSocketDefFactory>(static_cast<IQZModelInputSocketDefFactory*>(this));
  }
  Ref<IQZModelInputSocketDef> CreateInputSocketDef() override {
    return CreateInstanceOf<IQZModelInputSocketDef>();
  }
  Ref<IQZModelInputSocketDefBuilder> CreateBuilder() override {
    return CreateInstanceOf<IQZModelInputSocketDefBuilder>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelInputSocketDef>();
  }
  IQZModelInputSocketDefVendor* SelfVendor() noexcept { return this; }
};

class TQZModelOutputSocketDefVendor
    : public TQZImplementsForwarding<TQZModelDirectedSocketDefVendor,
                                     TQZForwards<IQZModelSocketDefFactory, IQZModelSocketDefVendor>,
                                     IQZModelOutputSocketDefFactory,
                                     IQZModelOutputSocketDefVendor> {
  QZ_CLASS(TQZModelOutputSocketDefVendor, TQZModelDirectedSocketDefVendor)

 public:
  using TVendorIntfs = TQZForwards<IQZModelOutputSocketDefFactory, IQZModelOutputSocketDefVendor>;
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZModelOutputSocketDefFactory*>(this));
  }
  Ref<IQZModelOutputSocketDefFactory> GetOutputSocketDefFactory() override {
    return Ref<IQZModelOutputSocketDefFactory>(static_cast<IQZModelOutputSocketDefFactory*>(this));
  }
  Ref<IQZModelOutputSocketDef> CreateOutputSocketDef() override {
    return CreateInstanceOf<IQZModelOutputSocketDef>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelOutputSocketDef>();
  }
  IQZModelOutputSocketDefVendor* SelfVendor() noexcept { return this; }
};

// A definition-kind vendor: VendorIntf is its vendor interface, Def the definition class
// (constructed with the vendor interface and the vendor's scope). Use the input and output
// forms below.
template <class Base, Interface VendorIntf, class Def>
class TQZModelSocketDefVendorOf
    : public TQZImplementsForwarding<Base, typename Base::TVendorIntfs, VendorIntf> {
  QZ_CLASS(TQZModelSocketDefVendorOf, Base)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<VendorIntf>(); }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    TQZInterfacesScope* scope = this->Scope();
    Ref<IUnknown> r;
    Make<Def>(this->SelfVendor(), scope ? scope->AsScope() : nullptr)
        ->QueryInterface(iid, r.put_void());
    return r;
  }
};

template <Interface VendorIntf, class Def>
class TQZModelInputSocketDefVendorOf
    : public TQZModelSocketDefVendorOf<TQZModelInputSocketDefVendor, VendorIntf, Def> {
  using Inherited = TQZModelSocketDefVendorOf<TQZModelInputSocketDefVendor, VendorIntf, Def>;
  QZ_CLASS(TQZModelInputSocketDefVendorOf, Inherited)
};

template <Interface VendorIntf, class Def>
class TQZModelOutputSocketDefVendorOf
    : public TQZModelSocketDefVendorOf<TQZModelOutputSocketDefVendor, VendorIntf, Def> {
  using Inherited = TQZModelSocketDefVendorOf<TQZModelOutputSocketDefVendor, VendorIntf, Def>;
  QZ_CLASS(TQZModelOutputSocketDefVendorOf, Inherited)
};

// ---------------------------------------------------------------------------------------
// Locators and registration lists.

using TQZModelInputSocketDefVendorsLocator =
    TQZModelVendorsLocatorOf<IQZModelInputSocketDefVendorsLocator, IQZModelSocketDefVendor,
                             IQZModelInputSocketDefVendor>;
using TQZModelOutputSocketDefVendorsLocator =
    TQZModelVendorsLocatorOf<IQZModelOutputSocketDefVendorsLocator, IQZModelSocketDefVendor,
                             IQZModelOutputSocketDefVendor>;
using TQZModelInsideInputSocketDefMappingVendorsLocator =
    TQZModelVendorsLocatorOf<IQZModelInsideInputSocketDefMappingVendorsLocator,
                             IQZModelSocketDefVendor, IQZModelInputSocketDefVendor>;
using TQZModelOutsideInputSocketDefMappingVendorsLocator =
    TQZModelVendorsLocatorOf<IQZModelOutsideInputSocketDefMappingVendorsLocator,
                             IQZModelSocketDefVendor, IQZModelInputSocketDefVendor>;
using TQZModelInsideOutputSocketDefMappingVendorsLocator =
    TQZModelVendorsLocatorOf<IQZModelInsideOutputSocketDefMappingVendorsLocator,
                             IQZModelSocketDefVendor, IQZModelOutputSocketDefVendor>;
using TQZModelOutsideOutputSocketDefMappingVendorsLocator =
    TQZModelVendorsLocatorOf<IQZModelOutsideOutputSocketDefMappingVendorsLocator,
                             IQZModelSocketDefVendor, IQZModelOutputSocketDefVendor>;

TQZRegisteredVendorsList& ModelInputSocketDefVendors();
TQZRegisteredVendorsList& ModelOutputSocketDefVendors();
Ref<IQZModelInputSocketDefVendorsLocator> ModelInputSocketDefVendorsLocator();
Ref<IQZModelOutputSocketDefVendorsLocator> ModelOutputSocketDefVendorsLocator();
// The four mapping locators of nested workflows (made on first use).
Ref<IQZModelInsideInputSocketDefMappingVendorsLocator> ModelInsideInputSocketDefMappingLocator();
Ref<IQZModelOutsideInputSocketDefMappingVendorsLocator> ModelOutsideInputSocketDefMappingLocator();
Ref<IQZModelInsideOutputSocketDefMappingVendorsLocator> ModelInsideOutputSocketDefMappingLocator();
Ref<IQZModelOutsideOutputSocketDefMappingVendorsLocator>
ModelOutsideOutputSocketDefMappingLocator();

// Module finalisation: the locators of the lists above.
void FinalizeModelSocketDefs() noexcept;

}  // namespace qz
