// Class vendors: vendors that are also the class factory of one kind of object. A caller finds
// the vendor in a class-vendor locator by the GUID of its vendor interface, asks it for its
// class factory (the vendor itself) and creates an instance:
//
//     Ref<IQZClassVendor> v;
//     locator->GetObject(IQZFooVendor::IID, v);
//     Ref<IUnknown> obj = v->get_ClassFactory()->CreateInstance();   // an IQZFoo
//
// A concrete vendor names its vendor interface and its product interface and builds objects:
//
//     class TFooVendor : public TQZImplements<TQZClassVendor, IQZFooVendor> {
//       const TQZTypeInfo* VendorInterfaceType() const override { return
//       TypeInfoOf<IQZFooVendor>(); } const TQZTypeInfo* ObjectInterfaceType() const override {
//       return TypeInfoOf<IQZFoo>(); } Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
//       ... }
//     };
#pragma once

#include <string>
#include <vector>

#include "core/core_intf.h"
#include "core/registry/vendors.h"

namespace qz {

// IQZClassFactory, IQZClassVendor, IQZClassVendorInfo and IQZClassVendorsLocator are declared
// by the generated core/core_intf.h (described in core/core.idl).

// ---------------------------------------------------------------------------------------
class TQZCustomClassVendor : public TQZImplements<TQZInterfacedVendor, IQZClassVendor> {
  QZ_CLASS(TQZCustomClassVendor, TQZInterfacedVendor)

 public:
  // Also answers IQZClassVendorInfo (the vendor information).
 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
  Ref<IQZClassFactory> get_ClassFactory() override { return GetClassFactory(); }
  virtual Ref<IQZClassFactory> GetClassFactory() = 0;
};

class TQZClassVendor : public TQZImplements<TQZCustomClassVendor, IQZClassFactory> {
  QZ_CLASS(TQZClassVendor, TQZCustomClassVendor)

 public:
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZClassFactory*>(this));
  }
  Ref<IQZInterfaceInfo> get_ObjectType() override;
  Ref<IUnknown> CreateInstance() override;

  // The same as CreateInstance (the typed factory methods of derived vendors call it).
  Ref<IUnknown> CreateInstanceOfType(const TQZTypeInfo* type);
  // Creates an object and answers it as the requested interface: unchanged when the type is
  // the object interface or one of its ancestors, else converted ("Interface with %s
  // identifier not supported by the object" when it lacks it).
  Ref<IUnknown> CreateInstanceOf(const TQZTypeInfo* type);
  template <Interface I>
  Ref<I> CreateInstanceOf() {
    Ref<IUnknown> r = CreateInstanceOf(TypeInfoOf<I>());
    return Ref<I>::Adopt(static_cast<I*>(r.detach()));
  }

  virtual bool GetCustomObjectType(Ref<IQZInterfaceInfo>& /*info*/) { return false; }
  // The type description of the interface that the created objects implement.
  virtual const TQZTypeInfo* ObjectInterfaceType() const = 0;
  // Creates one object and answers it as the interface iid.
  virtual Ref<IUnknown> DoCreateInstance(const TGUID& iid) = 0;
};

class TQZLabeledClassVendor : public TQZLabeled<TQZClassVendor> {
  QZ_CLASS(TQZLabeledClassVendor, TQZClassVendor)
};

class TQZGroupedClassVendor : public TQZImplements<TQZClassVendor, IQZVendorGroupsMember> {
  QZ_CLASS(TQZGroupedClassVendor, TQZClassVendor)

 public:
  // Built once through the vendor's scope (its groups locator) and cached.
  Ref<IQZVendorGroupList> get_Groups() override;
  // The groups by interface type.
  virtual void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) = 0;
  // Further groups by GUID (none here).
  virtual void GetGroupGuids(std::vector<TGUID>& /*guids*/) {}
  // Called with the finished list.
  virtual void GroupsBuilt(IQZVendorGroupList* /*list*/) {}

 protected:
  void DoDispose() override;

 private:
  TQZVendorGroupsMemberHelper fGroups;
};

class TQZGroupedLabeledClassVendor : public TQZLabeled<TQZGroupedClassVendor> {
  QZ_CLASS(TQZGroupedLabeledClassVendor, TQZGroupedClassVendor)

 public:
  // Defaults for vendors that declare IQZBetaInfo (see TQZBetaVendor).
  virtual TQZBetaEnableType GetBetaEnabled() { return betOptional; }
  // The name of the vendor interface type; empty without vendor information.
  virtual std::string GetBetaName();
};

// Declares IQZBetaInfo on a grouped labeled vendor with its default answers:
//     class TFooVendor : public TQZBetaVendor<TQZGroupedLabeledClassVendor> { ... };
template <class Base>
class TQZBetaVendor : public TQZImplements<Base, IQZBetaInfo> {
 public:
  std::string get_BetaName() override { return this->GetBetaName(); }
  TQZBetaEnableType get_Enabled() override { return this->GetBetaEnabled(); }
};

class TQZClassVendorsLocator : public TQZVendorsLocatorWith<IQZClassVendorsLocator> {
  QZ_CLASS(TQZClassVendorsLocator, TQZVendorsLocator)

 public:
  using TQZVendorsLocatorWith::FindObject;
  using TQZVendorsLocatorWith::GetObject;
  using TQZVendorsLocatorWith::TQZVendorsLocatorWith;

  bool FindObject(const TGUID& guid, Ref<IQZClassVendor>& vendor) override;
  void GetObject(const TGUID& guid, Ref<IQZClassVendor>& vendor) override;
};

// Registers the vendor under guid, strictly (a duplicate raises "%s already exists in %s
// identifier list" and keeps the first); the second form takes the GUID of the vendor's
// information.
void RegisterClassVendor(TQZVendorsLocator* locator, const TGUID& guid, IQZClassVendor* vendor);
void RegisterClassVendor(TQZVendorsLocator* locator, IQZClassVendor* vendor);

// A registered vendor list whose locator is a TQZClassVendorsLocator.
class TQZRegisteredClassVendorsList : public TQZRegisteredVendorsList {
 protected:
  Ref<TQZVendorsLocator> CreateLocator(bool initContexts) override {
    return Make<TQZClassVendorsLocator>(initContexts);
  }
};

// Module initialisation: IQZClassVendor's information interface is IQZClassVendorInfo.
void RegisterClassFactory();
void UnregisterClassFactory() noexcept;

// The initialisation of the locator, vendor and class-factory modules, in that order; the
// finalisation undoes them in reverse order (a later initialisation registers them again).
void RegisterLocatorsAndVendors();
void UnregisterLocatorsAndVendors() noexcept;

}  // namespace qz
