// Port constraints: whether an output port, or the object it publishes, may feed an input
// port. A constraint definition belongs to an input port definition (made once, when the node
// kind builds its definitions); a constraint belongs to one input port, made from its
// definition through the mapping locator when the port is initialised:
//
//     Ref<IQZModelSocketConstraintVendor> v;
//     ModelSocketConstraintMappingVendorsLocator()->GetObject(defVendorGuid, v);
//     Ref<IQZModelSocketConstraint> c = v->GetConstraintFactory()->CreateConstraint();
//     c->Initialize(portReference, def);
//
// A kind is a definition class with its vendor and a constraint class with its vendor; the
// constraint vendor names the definition vendor it serves (the mapping locator's key). The
// interface kind checks that the linked output's object supports an interface.
#pragma once

#include <atomic>
#include <string_view>
#include <type_traits>

#include "config/persist_object.h"
#include "core/core_intf_forward.h"
#include "core/errors/exceptions.h"
#include "core/registry/class_factory.h"
#include "core/registry/scopes.h"
#include "core/text/format.h"
#include "model/constraints/constraint_types.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"

namespace qz {

inline constexpr TQZMessage<0> SSocketConstraintDefAlreadyInitialized =
    "Socket constraint definition already initialized";
inline constexpr TQZMessage<0> SSocketConstraintAlreadyInitialized =
    "Socket constraint already initialized";
inline constexpr TQZMessage<0> SNoReferenceToSocket = "No reference to port specified";
inline constexpr TQZMessage<0> SIncompatibleSockets = "Input and output ports are incompatible";

// A required input port has no linked output.
class EQZModelSocketIsNilException : public EQZException {
  QZ_EXCEPTION(EQZModelSocketIsNilException, EQZException)

 public:
  using EQZException::EQZException;
};

// ---------------------------------------------------------------------------------------
// Definitions.

// Accepts every object. Initialised once with its owning input port definition (a weak
// reference); then only read.
class TQZModelSocketConstraintDef
    : public TQZImplements<TQZCustomInterfacedObject, IQZClassVendorObject,
                           IQZModelSocketConstraintDefBuilder> {
  QZ_CLASS(TQZModelSocketConstraintDef, TQZCustomInterfacedObject)

 public:
  explicit TQZModelSocketConstraintDef(IQZModelSocketConstraintDefVendor* vendor) noexcept
      : fClassVendor(vendor) {}
  ~TQZModelSocketConstraintDef() override;

  Ref<IQZModelSocketConstraintDefVendor> get_ClassVendor() override { return fClassVendor; }
  // IQZClassVendorObject: ClassVendor.
  Ref<IQZClassVendor> get_Vendor() override {
    return fClassVendor ? Ref<IQZClassVendor>(fClassVendor.get()) : nullptr;
  }
  bool Verify(IUnknown* AObject, TQZModelSocketConstraintMode AMode, bool ARaise) override;
  // The linked output's object through Verify; without a link, Verify with nil on an optional
  // port, else False (with ARaise "No reference to port specified").
  bool VerifySocket(IQZModelOutputSocket* ASocket, TQZModelSocketConstraintMode AMode,
                    bool ARaise) override;
  // Once: a second call raises "Socket constraint definition already initialized" and keeps
  // the first owner.
  void Initialize(IQZModelInputSocketDefReference* ASocketDef) override;

  // The owning definition (nil before Initialize or once it is gone).
  Ref<IQZModelInputSocketDef> SocketDef() const;
  // The owning definition's parameters hold spOptional.
  bool SocketOptional() const;

 private:
  Ref<IQZModelSocketConstraintDefVendor> fClassVendor;
  std::atomic<IQZModelInputSocketDefReference*> fSocketDef{nullptr};  // counted
};

// The linked output's object must support the interface Guid (a nil object passes only on an
// optional port).
class TQZModelSocketInterfaceConstraintDef
    : public TQZImplementsForwarding<
          TQZModelSocketConstraintDef, TQZForwards<IQZModelSocketConstraintDefBuilder>,
          IQZModelSocketInterfaceConstraintDef, IQZModelSocketInterfaceConstraintDefBuilder> {
  QZ_CLASS(TQZModelSocketInterfaceConstraintDef, TQZModelSocketConstraintDef)

 public:
  using TQZForward::TQZForward;

  bool Verify(IUnknown* AObject, TQZModelSocketConstraintMode AMode, bool ARaise) override;
  TGUID get_Guid() override;
  void set_Guid(const TGUID& Value) override;
  // The inherited Initialize, then the GUID.
  void InitializeWithGuid(IQZModelInputSocketDefReference* ASocketDef, const TGUID& AGuid) override;

 private:
  TGUID fGuid{};  // written before the checks run
};

// ---------------------------------------------------------------------------------------
// Constraints.

// A constraint of one input port. Owns an interfaces scope; stores its own settings through
// its configuration table (the base declares none).
class TQZModelSocketConstraint
    : public TQZConfigPersistImplements<TQZCustomConfigPersistInterfacedObject,
                                        IQZInterfacesScopeContainer, IQZModelSocketConstraint> {
  QZ_CLASS(TQZModelSocketConstraint, TQZCustomConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZModelSocketConstraint)

 public:
  TQZModelSocketConstraint();
  ~TQZModelSocketConstraint() override;

  Ref<IQZInterfacesScope> get_Scope() override;
  Ref<IQZModelSocketConstraintDef> get_ConstraintDef() override { return fConstraintDef; }
  // Once: nil arguments raise the parameter error; a second call raises "Socket constraint
  // already initialized" and keeps the first port and definition.
  void Initialize(IQZModelInputSocketReference* ASocket,
                  IQZModelSocketConstraintDef* AConstraintDef) override;
  // Abstract here.
  bool Verify(IUnknown* AObject, TQZModelSocketConstraintMode AMode, bool ARaise) override;
  // As the definition's, on the port; the missing link raises EQZModelSocketIsNilException.
  bool VerifySocket(IQZModelOutputSocket* ASocket, TQZModelSocketConstraintMode AMode,
                    bool ARaise) override;

  // The port (nil before Initialize or once it is gone).
  Ref<IQZModelInputSocket> Socket() const;
  TQZInterfacesScope* ScopeObject() const noexcept { return fScope; }

 private:
  TQZInterfacesScope* fScope;                                   // owned
  std::atomic<IQZModelInputSocketReference*> fSocket{nullptr};  // counted
  Ref<IQZModelSocketConstraintDef> fConstraintDef;
};

// Hands every check to its definition; its own Guid is a copy the checks do not consult.
class TQZModelSocketInterfaceConstraint
    : public TQZImplementsForwarding<TQZModelSocketConstraint,
                                     TQZForwards<IQZModelSocketConstraint>,
                                     IQZModelSocketInterfaceConstraint> {
  QZ_CLASS(TQZModelSocketInterfaceConstraint, TQZModelSocketConstraint)
  QZ_PUBLISHED(TQZModelSocketInterfaceConstraint)

 public:
  // The definition must be an interface definition (else the interface-cast error, and the
  // constraint stays fresh); its GUID is copied.
  void Initialize(IQZModelInputSocketReference* ASocket,
                  IQZModelSocketConstraintDef* AConstraintDef) override;
  bool Verify(IUnknown* AObject, TQZModelSocketConstraintMode AMode, bool ARaise) override;
  TGUID get_Guid() override { return fGuid; }
  void set_Guid(const TGUID& Value) override { fGuid = Value; }

 private:
  TGUID fGuid{};  // written before the checks run
};

// ---------------------------------------------------------------------------------------
// Vendors.

class TQZModelSocketConstraintDefVendor
    : public TQZImplementsForwarding<TQZClassVendor, TQZForwards<IQZClassFactory>,
                                     IQZModelSocketConstraintDefFactory,
                                     IQZModelSocketConstraintDefVendor> {
  QZ_CLASS(TQZModelSocketConstraintDefVendor, TQZClassVendor)

 public:
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZModelSocketConstraintDefFactory*>(this));
  }
  Ref<IQZClassFactory> get_ClassFactory() override { return GetClassFactory(); }
  Ref<IQZModelSocketConstraintDefFactory> GetConstraintDefFactory() override {
    return Ref<IQZModelSocketConstraintDefFactory>(
        static_cast<IQZModelSocketConstraintDefFactory*>(this));
  }
  Ref<IQZModelSocketConstraintDefBuilder> CreateConstraintDef() override {
    return CreateInstanceOf<IQZModelSocketConstraintDefBuilder>();
  }
  IQZModelSocketConstraintDefVendor* SelfVendor() noexcept { return this; }
};

class TQZModelSocketConstraintVendor
    : public TQZImplementsForwarding<TQZClassVendor, TQZForwards<IQZClassFactory>,
                                     IQZModelSocketConstraintFactory,
                                     IQZModelSocketConstraintVendor> {
  QZ_CLASS(TQZModelSocketConstraintVendor, TQZClassVendor)

 public:
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZModelSocketConstraintFactory*>(this));
  }
  Ref<IQZClassFactory> get_ClassFactory() override { return GetClassFactory(); }
  Ref<IQZModelSocketConstraintFactory> GetConstraintFactory() override {
    return Ref<IQZModelSocketConstraintFactory>(
        static_cast<IQZModelSocketConstraintFactory*>(this));
  }
  Ref<IQZModelSocketConstraint> CreateConstraint() override {
    return CreateInstanceOf<IQZModelSocketConstraint>();
  }
  // The interface of the definition vendor this vendor serves (the mapping locator's key).
  virtual const TQZTypeInfo* ConstraintDefVendorType() const = 0;
};

// A definition-kind vendor: VendorIntf its vendor interface, ObjectIntf the interface it hands
// out, Def the definition class (constructed with the vendor).
template <Interface VendorIntf, Interface ObjectIntf, class Def>
class TQZModelSocketConstraintDefVendorOf
    : public TQZImplementsForwarding<TQZModelSocketConstraintDefVendor,
                                     TQZForwards<IQZModelSocketConstraintDefVendor>, VendorIntf> {
  QZ_CLASS(TQZModelSocketConstraintDefVendorOf, TQZModelSocketConstraintDefVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<VendorIntf>(); }
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<ObjectIntf>(); }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    Ref<IUnknown> r;
    Make<Def>(this->SelfVendor())->QueryInterface(iid, r.put_void());
    return r;
  }
};

// A constraint-kind vendor: VendorIntf its vendor interface, ObjectIntf the interface it hands
// out, DefVendorIntf the definition vendor it serves, Constraint the constraint class.
template <Interface VendorIntf, Interface ObjectIntf, Interface DefVendorIntf, class Constraint>
class TQZModelSocketConstraintVendorOf
    : public TQZImplementsForwarding<TQZModelSocketConstraintVendor,
                                     TQZForwards<IQZModelSocketConstraintVendor>, VendorIntf> {
  QZ_CLASS(TQZModelSocketConstraintVendorOf, TQZModelSocketConstraintVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<VendorIntf>(); }
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<ObjectIntf>(); }
  const TQZTypeInfo* ConstraintDefVendorType() const override {
    return TypeInfoOf<DefVendorIntf>();
  }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    Ref<IUnknown> r;
    Make<Constraint>()->QueryInterface(iid, r.put_void());
    return r;
  }
};

// The interface kind's vendors.
class TQZModelSocketInterfaceConstraintDefVendor
    : public TQZForwarding<
          TQZImplements<
              TQZModelSocketConstraintDefVendorOf<IQZModelSocketInterfaceConstraintDefVendor,
                                                  IQZModelSocketInterfaceConstraintDefBuilder,
                                                  TQZModelSocketInterfaceConstraintDef>,
              IQZModelSocketInterfaceConstraintDefFactory>,
          TQZForwardTo<TQZModelSocketConstraintDefVendor, IQZModelSocketConstraintDefFactory>,
          TQZForwardTo<TQZClassVendor, IQZClassFactory>> {
  QZ_CLASS(TQZModelSocketInterfaceConstraintDefVendor, TQZModelSocketConstraintDefVendor)

 public:
  Ref<IQZModelSocketInterfaceConstraintDefBuilder> CreateInterfaceConstraintDef() override {
    return CreateInstanceOf<IQZModelSocketInterfaceConstraintDefBuilder>();
  }
};

class TQZModelSocketInterfaceConstraintVendor
    : public TQZForwarding<
          TQZImplements<
              TQZModelSocketConstraintVendorOf<
                  IQZModelSocketInterfaceConstraintVendor, IQZModelSocketInterfaceConstraint,
                  IQZModelSocketInterfaceConstraintDefVendor, TQZModelSocketInterfaceConstraint>,
              IQZModelSocketInterfaceConstraintFactory>,
          TQZForwardTo<TQZModelSocketConstraintVendor, IQZModelSocketConstraintFactory>,
          TQZForwardTo<TQZClassVendor, IQZClassFactory>> {
  QZ_CLASS(TQZModelSocketInterfaceConstraintVendor, TQZModelSocketConstraintVendor)

 public:
  Ref<IQZModelSocketInterfaceConstraint> CreateInterfaceConstraint() override {
    return CreateInstanceOf<IQZModelSocketInterfaceConstraint>();
  }
};

// ---------------------------------------------------------------------------------------
// Locators and registration lists.

// A class-vendor locator answering Intf whose typed lookups answer Vendor.
template <Interface Intf, Interface Vendor>
class TQZModelConstraintVendorsLocatorOf
    : public TQZImplementsForwarding<TQZClassVendorsLocator, TQZForwards<IQZClassVendorsLocator>,
                                     Intf> {
  QZ_CLASS(TQZModelConstraintVendorsLocatorOf, TQZClassVendorsLocator)
  using Inherited =
      TQZImplementsForwarding<TQZClassVendorsLocator, TQZForwards<IQZClassVendorsLocator>, Intf>;

 public:
  TQZModelConstraintVendorsLocatorOf(std::string_view name, bool initContexts)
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

using TQZModelSocketConstraintDefVendorsLocator =
    TQZModelConstraintVendorsLocatorOf<IQZModelSocketConstraintDefVendorsLocator,
                                       IQZModelSocketConstraintDefVendor>;
using TQZModelSocketConstraintVendorsLocator =
    TQZModelConstraintVendorsLocatorOf<IQZModelSocketConstraintVendorsLocator,
                                       IQZModelSocketConstraintVendor>;
using TQZModelSocketConstraintMappingVendorsLocator =
    TQZModelConstraintVendorsLocatorOf<IQZModelSocketConstraintMappingVendorsLocator,
                                       IQZModelSocketConstraintVendor>;

// The registration lists (locators built on first use). Registering a constraint vendor also
// maps it under the definition vendor it serves; unregistering removes both entries.
TQZRegisteredVendorsList& ModelSocketConstraintDefVendors();
TQZRegisteredVendorsList& ModelSocketConstraintVendors();
Ref<IQZModelSocketConstraintDefVendorsLocator> ModelSocketConstraintDefVendorsLocator();
Ref<IQZModelSocketConstraintVendorsLocator> ModelSocketConstraintVendorsLocator();
Ref<IQZModelSocketConstraintMappingVendorsLocator> ModelSocketConstraintMappingVendorsLocator();

// Module initialisation (the interface kind's vendors, the constraint classes' tables) and
// finalisation.
void RegisterModelSocketConstraints();
void FinalizeModelSocketConstraints() noexcept;

}  // namespace qz
