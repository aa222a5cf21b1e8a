// Vendors of the node model: every node kind has an engine vendor (its port definitions and
// its engine) and a component vendor (the node's component); connection kinds have connection
// vendors. Each family has a registration list whose locator is built on first use and keeps
// the order of registration:
//
//     void RegisterFooNode() {
//       static TQZRegisteredSingletonRegistration reg;
//       RegisterVendorClass<TFooEngineVendor>(ModelComponentEngineVendors(), reg);
//     }
//     Ref<IQZClassVendor> v;
//     ModelComponentEngineVendorsLocator()->GetObject(IQZFooEngineVendor::IID, v);
//
// A registration made after the locator was built goes into it at once. A second vendor under
// a known GUID raises "%s already exists in %s identifier list" (the first one stays), a miss
// of GetObject "%s does not exist in %s identifier list" with the list's name ("component",
// "component engine vendor", "connection vendor"); FindObject answers nil.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/core_intf_forward.h"
#include "core/registry/class_factory.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Locators that keep the order of registration.

// A class-vendor locator whose enumeration walks the vendors in the order they were
// registered (a palette, the generation of component vendors and "first vendor wins" rely on
// it). Registration lists note their keys through NoteRegistered; Add registers and notes.
class TQZOrderedClassVendorsLocator : public TQZClassVendorsLocator {
  QZ_CLASS(TQZOrderedClassVendorsLocator, TQZClassVendorsLocator)

 public:
  using TQZClassVendorsLocator::TQZClassVendorsLocator;

  // Registers strictly and remembers the position.
  void Add(const TGUID& guid, IUnknown* vendor);
  // Records guid as the next position (a key already listed keeps its place).
  void NoteRegistered(const TGUID& guid);
  // Forgets the position of guid (its vendor is being unregistered).
  void NoteUnregistered(const TGUID& guid);
  // The registered objects in registration order (keys no longer registered are skipped).
  std::vector<Ref<IUnknown>> OrderedObjects();
  Ref<IQZEnumerator> GetEnumerator() override;

 private:
  std::mutex fOrderLock;
  std::vector<TGUID> fOrder;
};

// A class-vendor locator answering Intf (a descendant of IQZClassVendorsLocator whose typed
// FindObject and GetObject answer Vendor) with the given identifier-list name.
template <Interface Intf, Interface Vendor>
class TQZOrderedClassVendorsLocatorOf
    : public TQZImplementsForwarding<TQZOrderedClassVendorsLocator,
                                     TQZForwards<IQZClassVendorsLocator>, Intf> {
  QZ_CLASS(TQZOrderedClassVendorsLocatorOf, TQZOrderedClassVendorsLocator)
  using Inherited = TQZImplementsForwarding<TQZOrderedClassVendorsLocator,
                                            TQZForwards<IQZClassVendorsLocator>, Intf>;

 public:
  explicit TQZOrderedClassVendorsLocatorOf(std::string_view name, bool initContexts)
      : Inherited(initContexts), fName(name) {}
  std::string_view ItemKindName() const override { return fName; }

  using Inherited::FindObject;
  using Inherited::GetObject;
  // False and nil for an unknown GUID (or a vendor that is no Vendor).
  bool FindObject(const TGUID& guid, Ref<Vendor>& vendor) override {
    vendor.reset();
    Ref<IUnknown> obj;
    if (!this->FindEntry(guid, obj)) return false;
    vendor = obj.template As<Vendor>();
    return static_cast<bool>(vendor);
  }
  // "%s does not exist in %s identifier list" for an unknown GUID.
  void GetObject(const TGUID& guid, Ref<Vendor>& vendor) override {
    Ref<IUnknown> obj;
    TQZClassObjectsLocator::GetObject(guid, obj);
    vendor = QueryInterfaceOrRaise<Vendor>(obj);
  }

 private:
  std::string_view fName;
};

// A registered class-vendor list whose locator (answering Intf) keeps registration order.
class TQZOrderedClassVendorsList : public TQZRegisteredVendorsList {
 protected:
  void AfterRegister(TQZVendorsLocator* locator, TQZRegiseredSingleton* inst) override;
  void BeforeUnregister(TQZVendorsLocator* locator, TQZRegiseredSingleton* inst) override;
};

template <Interface Intf, Interface Vendor>
class TQZOrderedClassVendorsListOf : public TQZOrderedClassVendorsList {
 public:
  explicit TQZOrderedClassVendorsListOf(std::string_view name) noexcept : fName(name) {}
  // The locator as Intf (built on the first call).
  Ref<Intf> Locator() {
    TQZVendorsLocator* l = GetLocator();
    return l ? Ref<IUnknown>(l->GetUnknownEntry()).template As<Intf>() : nullptr;
  }

 protected:
  Ref<TQZVendorsLocator> CreateLocator(bool initContexts) override {
    return Make<TQZOrderedClassVendorsLocatorOf<Intf, Vendor>>(fName, initContexts);
  }

 private:
  std::string_view fName;
};

// ---------------------------------------------------------------------------------------
// Component vendors.

// Creates components through its IQZModelComponentFactory; a request for
// IQZModelComponentVendorInfo answers the vendor information.
class TQZModelComponentVendor
    : public TQZImplementsForwarding<TQZClassVendor, TQZForwards<IQZClassFactory>,
                                     IQZModelComponentFactory, IQZModelComponentVendor> {
  QZ_CLASS(TQZModelComponentVendor, TQZClassVendor)

 public:
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZModelComponentFactory*>(this));
  }
  Ref<IQZClassFactory> get_ClassFactory() override { return GetClassFactory(); }
  Ref<IQZModelComponentFactory> GetComponentFactory() override {
    return Ref<IQZModelComponentFactory>(static_cast<IQZModelComponentFactory*>(this));
  }
  Ref<IQZModelComponent> CreateComponent() override {
    return CreateInstanceOf<IQZModelComponent>();
  }
  Ref<IQZModelInputSocketDefItems> get_InputSocketDefs() override { return GetInputSocketDefs(); }
  Ref<IQZModelOutputSocketDefItems> get_OutputSocketDefs() override {
    return GetOutputSocketDefs();
  }
  Ref<IQZModelElementCouplerDefItems> get_CouplerDefs() override { return GetCouplerDefs(); }
  Ref<IQZModelComponentSocketCouplerDefItems> get_SocketCouplerDefs() override {
    return GetSocketCouplerDefs();
  }

  // The definition collections of the node kind.
  virtual Ref<IQZModelInputSocketDefItems> GetInputSocketDefs() = 0;
  virtual Ref<IQZModelOutputSocketDefItems> GetOutputSocketDefs() = 0;
  virtual Ref<IQZModelElementCouplerDefItems> GetCouplerDefs() = 0;
  virtual Ref<IQZModelComponentSocketCouplerDefItems> GetSocketCouplerDefs() = 0;

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
};

// A component vendor of the vendor interface Intf (a descendant of IQZModelComponentVendor
// adding no members) on Base: its GUID is Intf's.
//     class TFooVendor : public TQZModelComponentVendorOf<TQZGroupedLabeledModelComponentVendor,
//                                                         IQZFooComponentVendor> { ... };
template <class Base, Interface Intf>
class TQZModelComponentVendorOf
    : public TQZImplementsForwarding<Base, TQZForwards<IQZModelComponentVendor>, Intf> {
  using Inherited = TQZImplementsForwarding<Base, TQZForwards<IQZModelComponentVendor>, Intf>;

 public:
  using Inherited::Inherited;
  const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<Intf>(); }
};

// A component vendor with palette groups: by type (here the default group) and by GUID (none
// here), built on the first get_Groups through the vendor's groups locator and cached; a
// group the locator lacks raises on every call, nothing is cached then.
class TQZGroupedModelComponentVendor
    : public TQZImplements<TQZModelComponentVendor, IQZVendorGroupsMember> {
  QZ_CLASS(TQZGroupedModelComponentVendor, TQZModelComponentVendor)

 public:
  Ref<IQZVendorGroupList> get_Groups() override;
  virtual void GetGroupTypes(std::vector<const TQZTypeInfo*>& types);
  virtual void GetGroupGuids(std::vector<TGUID>& /*guids*/) {}

 protected:
  void DoDispose() override;

 private:
  TQZVendorGroupsMemberHelper fGroups;
};

class TQZGroupedLabeledModelComponentVendor : public TQZLabeled<TQZGroupedModelComponentVendor> {
  QZ_CLASS(TQZGroupedLabeledModelComponentVendor, TQZGroupedModelComponentVendor)
};

// The vendors of service components: the service group.
class TQZServiceModelComponentVendor : public TQZGroupedLabeledModelComponentVendor {
  QZ_CLASS(TQZServiceModelComponentVendor, TQZGroupedLabeledModelComponentVendor)

 public:
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
};

// ---------------------------------------------------------------------------------------
// Engine vendors.

class TQZModelInputSocketDefItems;
class TQZModelOutputSocketDefItems;
class TQZModelElementCouplerDefItems;
class TQZModelComponentSocketCouplerDefItems;

// The definition collections of an engine vendor (model/ports/socket_def_items.h,
// model/couplers/coupler_def_items.h), owned by the vendor.
struct TQZModelEngineDefinitions {
  TQZModelInputSocketDefItems* InputSocketDefs = nullptr;
  TQZModelOutputSocketDefItems* OutputSocketDefs = nullptr;
  TQZModelElementCouplerDefItems* CouplerDefs = nullptr;
  TQZModelComponentSocketCouplerDefItems* SocketCouplerDefs = nullptr;
  // Frees the four collections.
  void Free() noexcept;
};

// Knows the component vendor it serves (ComponentVendorType) and creates engines. A request
// for IQZModelComponentVendorInfo answers get_ComponentVendorInfo, one for
// IQZModelComponentEngineVendorInfo the vendor's own information.
class TQZCustomModelComponentEngineVendor
    : public TQZForwarding<
          TQZImplements<TQZGroupedLabeledClassVendor, IQZModelComponentEngineFactory,
                        IQZModelComponentEngineVendor>,
          TQZForwardTo<TQZClassVendor, IQZClassFactory>> {
  QZ_CLASS(TQZCustomModelComponentEngineVendor, TQZGroupedLabeledClassVendor)

 public:
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZModelComponentEngineFactory*>(this));
  }
  Ref<IQZClassFactory> get_ClassFactory() override { return GetClassFactory(); }
  Ref<IQZModelComponentEngineFactory> GetEngineFactory() override {
    return Ref<IQZModelComponentEngineFactory>(static_cast<IQZModelComponentEngineFactory*>(this));
  }
  Ref<IQZModelComponentEngine> CreateEngine() override {
    return CreateInstanceOf<IQZModelComponentEngine>();
  }
  // The interface information of ComponentVendorType (fetched once).
  Ref<IQZModelComponentVendorInfo> get_ComponentVendorInfo() override;
  Ref<IQZModelInputSocketDefItems> get_InputSocketDefs() override { return GetInputSocketDefs(); }
  Ref<IQZModelOutputSocketDefItems> get_OutputSocketDefs() override {
    return GetOutputSocketDefs();
  }
  Ref<IQZModelElementCouplerDefItems> get_CouplerDefs() override { return GetCouplerDefs(); }
  Ref<IQZModelComponentSocketCouplerDefItems> get_SocketCouplerDefs() override {
    return GetSocketCouplerDefs();
  }
  virtual Ref<IQZModelInputSocketDefItems> GetInputSocketDefs() = 0;
  virtual Ref<IQZModelOutputSocketDefItems> GetOutputSocketDefs() = 0;
  virtual Ref<IQZModelElementCouplerDefItems> GetCouplerDefs() = 0;
  virtual Ref<IQZModelComponentSocketCouplerDefItems> GetSocketCouplerDefs() = 0;

  // The default group.
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  // The component vendor interface this engine vendor serves.
  virtual const TQZTypeInfo* ComponentVendorType() const = 0;

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  std::atomic<IQZModelComponentVendorInfo*> fComponentVendorInfo{nullptr};  // counted cache
};

// An engine vendor of the vendor interface Intf (a descendant of IQZModelComponentEngineVendor
// adding no members) on Base: its GUID is Intf's.
template <class Base, Interface Intf>
class TQZModelComponentEngineVendorOf
    : public TQZImplementsForwarding<Base, TQZForwards<IQZModelComponentEngineVendor>, Intf> {
  using Inherited = TQZImplementsForwarding<Base, TQZForwards<IQZModelComponentEngineVendor>, Intf>;

 public:
  using Inherited::Inherited;
  const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<Intf>(); }
};

// Builds its four definition collections once, on the first request of any of them, under its
// own lock: it creates them (contained in the vendor, with the vendor's scope), hands a builder
// over each to BuildDefinitions and keeps them. A build that raises keeps nothing, so the next
// request builds again; reads after the build take no lock. A request made by the build itself
// (on the building thread) answers the collections being built.
//
//     void TFooEngineVendor::BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
//                                            IQZModelOutputSocketDefItemsBuilder* outputs,
//                                            IQZModelComponentSocketCouplerDefItemsBuilder*) {
//       Ref<IQZModelInputSocketDefItemBuilder> in = inputs->get_Add();
//       in->set_Name("DataSource");
//       in->set_SocketDef(NewDataSourceInputDef().get());
//       ...
//     }
class TQZModelComponentEngineVendor : public TQZCustomModelComponentEngineVendor {
  QZ_CLASS(TQZModelComponentEngineVendor, TQZCustomModelComponentEngineVendor)

 public:
  ~TQZModelComponentEngineVendor() override;

  Ref<IQZModelInputSocketDefItems> GetInputSocketDefs() override;
  Ref<IQZModelOutputSocketDefItems> GetOutputSocketDefs() override;
  Ref<IQZModelElementCouplerDefItems> GetCouplerDefs() override;
  Ref<IQZModelComponentSocketCouplerDefItems> GetSocketCouplerDefs() override;

 protected:
  // The kind's definitions; this one lets BuildSocketDefs fill all but the element coupler
  // definitions, which stay empty.
  virtual void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                                IQZModelOutputSocketDefItemsBuilder* outputs,
                                IQZModelElementCouplerDefItemsBuilder* couplers,
                                IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers);
  virtual void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                               IQZModelOutputSocketDefItemsBuilder* outputs,
                               IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) = 0;

 private:
  const TQZModelEngineDefinitions& Definitions();

  std::mutex fDefsLock;
  std::atomic<bool> fDefsBuilt{false};
  std::atomic<std::thread::id> fBuildingThread{};
  TQZModelEngineDefinitions fDefs;
  TQZModelEngineDefinitions fBuilding;  // while the building thread fills them
};

// ---------------------------------------------------------------------------------------
// Connection vendors.

// Creates connections through its IQZConnectionFactory. A connection kind names its groups
// (GetGroupTypes) and may name another component vendor or output definition vendor type.
class TQZConnectionVendor
    : public TQZForwarding<
          TQZImplements<TQZGroupedLabeledClassVendor, IQZConnectionFactory, IQZConnectionVendor>,
          TQZForwardTo<TQZClassVendor, IQZClassFactory>> {
  QZ_CLASS(TQZConnectionVendor, TQZGroupedLabeledClassVendor)

 public:
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZConnectionFactory*>(this));
  }
  Ref<IQZClassFactory> get_ClassFactory() override { return GetClassFactory(); }
  Ref<IQZConnectionFactory> GetConnectionFactory() override {
    return Ref<IQZConnectionFactory>(static_cast<IQZConnectionFactory*>(this));
  }
  Ref<IQZConnection> CreateConnection() override { return CreateInstanceOf<IQZConnection>(); }
  bool SupportExport() override { return false; }
  // The interface information of ModelComponentVendorType.
  Ref<IQZModelComponentVendorInfo> get_ModelComponentVendorInfo() override;
  // The interface information of OutputSocketDefVendorType; nil without one.
  Ref<IQZInterfaceInfo> get_ModelOutputSocketDefVendorInfo() override;

  // IQZModelConnectionComponentVendor here.
  virtual const TQZTypeInfo* ModelComponentVendorType() const;
  // The output-definition vendor interface of the connection's output port (the key of its
  // output port definition and port vendors); IQZConnectionOutputSocketDefVendor here.
  virtual const TQZTypeInfo* OutputSocketDefVendorType() const;

 protected:
  // Also answers IQZConnectionVendorInfo (the vendor information).
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
};

// A connection vendor of the vendor interface Intf (a descendant of IQZConnectionVendor adding
// no members) on Base: its GUID is Intf's.
template <class Base, Interface Intf>
class TQZConnectionVendorOf
    : public TQZImplementsForwarding<Base, TQZForwards<IQZConnectionVendor>, Intf> {
  using Inherited = TQZImplementsForwarding<Base, TQZForwards<IQZConnectionVendor>, Intf>;

 public:
  using Inherited::Inherited;
  const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<Intf>(); }
};

// ---------------------------------------------------------------------------------------
// The registration lists and their locators.

using TQZModelComponentVendorsList =
    TQZOrderedClassVendorsListOf<IQZModelComponentVendorsLocator, IQZModelComponentVendor>;
using TQZModelComponentEngineVendorsList =
    TQZOrderedClassVendorsListOf<IQZModelComponentEngineVendorsLocator,
                                 IQZModelComponentEngineVendor>;
using TQZConnectionVendorsList =
    TQZOrderedClassVendorsListOf<IQZConnectionVendorsLocator, IQZConnectionVendor>;

TQZModelComponentVendorsList& ModelComponentVendors();
TQZModelComponentEngineVendorsList& ModelComponentEngineVendors();
TQZConnectionVendorsList& ConnectionVendors();

// The locators (built on the first call).
Ref<IQZModelComponentVendorsLocator> ModelComponentVendorsLocator();
Ref<IQZModelComponentEngineVendorsLocator> ModelComponentEngineVendorsLocator();
Ref<IQZConnectionVendorsLocator> ConnectionVendorsLocator();

// Adds a generated vendor to a locator of this module exactly as a registration does (its
// context linked to the locator, a known GUID raising); its enumeration position is the next.
void RegisterVendorInLocator(TQZVendorsLocator* locator, const TGUID& guid, IUnknown* vendor);

// Mapping output ports: update kind 0 → (1, false), 1 → (2, false), 2 → (1, true),
// 3 → (0, false), true; any other kind answers false and leaves both outputs.
bool DecodeMappingUpdateKind(uint8_t kind, int32_t& level, bool& flag) noexcept;

// Module initialisation: the information interfaces of the vendor interfaces; finalisation
// releases the locators.
void RegisterModelVendors();
void FinalizeModelVendors() noexcept;

}  // namespace qz
