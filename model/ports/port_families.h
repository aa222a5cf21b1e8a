// The shape the port families share, written once: a family (tables, trees, variables, tuned
// inputs) names its data object and interfaces and writes only what differs.
//
//   TQZOwnedOutputSocket<Traits, Intfs...>   an output port that owns the object it hands
//                                            downstream (made with the port, contained in it)
//   TQZBracketedOutputSocket<Traits, ...>    the same, the object driven by the port's brackets
//   TQZSocketDefVendorLevel<Base, ...>       one level of definition vendors (factory, vendor,
//                                            builder); TQZSocketDefVendorOf<Def, ...> the same
//                                            creating definitions of class Def
//   TQZOutputSocketVendorLevel<Base, ...>    one level of output port vendors;
//                                            TQZOutputSocketVendorOf<..., Port> creating ports
//
// A family's traits for the owned object:
//
//   struct TQZTableOutputTraits {
//     using TObject = TQZCustomDataSource;        // the owned object's class
//     static constexpr bool kFollowsItemCount = true;  // its item-count event reaches the port
//     static IUnknown* MainInterface(TObject* o); // get_Output unless the kind says otherwise
//     static auto ChangeEvent(TObject* o);        // the event whose firing changes the port
//   };
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <utility>

#include "core/events/brackets.h"
#include "core/events/delegates.h"
#include "core/registry/scopes.h"
#include "core/registry/vendors.h"
#include "core/threads/atomics.h"
#include "core/values/enum_registry.h"
#include "data/table/data_source_types.h"
#include "data/variables/variables_types.h"
#include "model/ports/port_defs.h"
#include "model/ports/ports.h"

namespace qz {

// The port's configuration state of a configurable object's.
constexpr TQZModelSocketConfigState ConfigStateOf(TQZConfigurableObjectState state) noexcept {
  switch (state) {
    case cosConfigured:
      return TQZModelSocketConfigState::Configured;
    case cosDeferred:
      return TQZModelSocketConfigState::PartlyConfigured;
    case cosNotConfigured:
      break;
  }
  return TQZModelSocketConfigState::NotConfigured;
}

// The port's configuration state of variables' state.
constexpr TQZModelSocketConfigState ConfigStateOf(TQZVariablesState state) noexcept {
  switch (state) {
    case vsConfigured:
      return TQZModelSocketConfigState::Configured;
    case vsPartlyConfigured:
      return TQZModelSocketConfigState::PartlyConfigured;
    default:
      return TQZModelSocketConfigState::NotConfigured;
  }
}

// Creates a definition of class Def for a definition vendor (in the vendor's scope) as iid.
template <class Def, class Vendor>
Ref<IUnknown> CreateSocketDefOf(Vendor* vendor, const TGUID& iid) {
  TQZInterfacesScope* scope = vendor->Scope();
  Ref<IUnknown> r;
  Make<Def>(vendor->SelfVendor(), scope ? scope->AsScope() : nullptr)
      ->QueryInterface(iid, r.put_void());
  return r;
}

// ---------------------------------------------------------------------------------------
// Output ports that own their object.

// The object is made by the creation function with the port as its controller (a reference to
// the object keeps the port alive), its change event (and with kFollowsItemCount its item-count
// event) reaches the port, and its scope becomes a child of the port's. The members of the
// output port interfaces are answered as the output port base does, but get_Marked goes through
// the virtual IsMarked and get_Output through the virtual OutputOf, which the kinds override.
// The subscriptions are released first, then the object is freed (at disposal or destruction).
template <class Traits, Interface... Intfs>
class TQZOwnedOutputSocket
    : public TQZImplementsForwarding<TQZModelOutputSocket, TQZForwards<IQZModelOutputSocket>,
                                     Intfs...> {
  using Inherited =
      TQZImplementsForwarding<TQZModelOutputSocket, TQZForwards<IQZModelOutputSocket>, Intfs...>;

 public:
  using TObject = typename Traits::TObject;
  // Makes the object of the kind contained in the port (controller: the port; no owner).
  using TCreateObject = TObject* (*)(IUnknown* controller);

  TQZOwnedOutputSocket(IQZModelOutputSocketVendor* vendor, TCreateObject create)
      : Inherited(vendor) {
    fObject = create(this->GetUnknownEntry());
    try {
      AdviseMethod(Traits::ChangeEvent(fObject).get(),
                   MakeNotifyMethod<&TQZOwnedOutputSocket::ObjectChanged>(this),
                   fChangeSubscription);
      if constexpr (Traits::kFollowsItemCount) {
        AdviseMethod(fObject->get_OnItemCountChange().get(),
                     MakeNotifyMethod<&TQZOwnedOutputSocket::ObjectItemCountChanged>(this),
                     fItemCountSubscription);
      }
      if (TQZInterfacesScope* scope = fObject->GetScope()) {
        InitializeChildScope(this->get_Scope().get(), scope->AsScope());
      }
    } catch (...) {
      ReleaseObject();
      throw;
    }
  }
  ~TQZOwnedOutputSocket() override { ReleaseObject(); }

  // IQZModelSocket, IQZModelOutputSocket: answered as the output port base does, but for these.
  bool get_Marked() override { return IsMarked(); }
  // The object's main interface (OutputOf); nil once disposed.
  Ref<IUnknown> get_Output() override { return fObject ? OutputOf(fObject) : nullptr; }

  // The owned object (nil once disposed).
  TObject* OwnedObject() const noexcept { return fObject; }

 protected:
  // The port's own marker flag.
  virtual bool IsMarked() { return TQZModelOutputSocket::get_Marked(); }
  // The object's main interface.
  virtual Ref<IUnknown> OutputOf(TObject* object) {
    return Ref<IUnknown>(Traits::MainInterface(object));
  }
  // The cookie of the object's activation bracket (released with the object).
  Ref<IQZOperationBracketsCookie>& OperationCookie() noexcept { return fOperationCookie; }

  // The subscriptions are released first, then the object is disposed.
  void DoDispose() override {
    ReleaseObject();
    Inherited::DoDispose();
  }

 private:
  void ObjectChanged() { this->Changed(); }
  void ObjectItemCountChanged() { this->ItemCountChanged(); }
  void ReleaseObject() noexcept {
    UnadviseCookie(fChangeSubscription, true);
    UnadviseCookie(fItemCountSubscription, true);
    fOperationCookie.reset();
    if (TObject* object = std::exchange(fObject, nullptr)) object->Free();
  }

  TObject* fObject = nullptr;  // owned, contained in the port
  Ref<IQZDelegateConnectionCookie> fChangeSubscription;
  Ref<IQZDelegateConnectionCookie> fItemCountSubscription;
  Ref<IQZOperationBracketsCookie> fOperationCookie;
};

// An owned object with operation brackets and a configuration bracket (tables, trees): its
// configurable state is the port's; the port's execute step runs the object's with the same
// argument after the base step; the object's activation bracket begins (its cookie kept) and
// ends with the port's; it is configured inside the port's configuration bracket; the port's
// reset closes it (with full its closed state is computed again).
template <class Traits, Interface... Intfs>
class TQZBracketedOutputSocket : public TQZOwnedOutputSocket<Traits, Intfs...> {
  using Inherited = TQZOwnedOutputSocket<Traits, Intfs...>;

 public:
  using Inherited::Inherited;

 protected:
  TQZModelSocketConfigState GetConfigState() override {
    typename Inherited::TObject* object = this->OwnedObject();
    return ConfigStateOf(object ? object->GetConfigurableState() : cosNotConfigured);
  }
  void Execute(IUnknown* context) override {
    Inherited::Execute(context);
    if (auto* object = this->OwnedObject()) object->GetOperationBrackets()->ExecuteEx(context);
  }
  void DoActivationBegin() override {
    auto* object = this->OwnedObject();
    if (!object) return;
    Ref<IQZOperationBracketsCookie> cookie;
    object->GetOperationBrackets()->BeginOperation(cookie);
    this->OperationCookie() = std::move(cookie);
  }
  void DoActivationEnd(bool failed) override {
    Ref<IQZOperationBracketsCookie> cookie = std::move(this->OperationCookie());
    auto* object = this->OwnedObject();
    if (cookie && object) object->GetOperationBrackets()->EndOperation(cookie, failed);
  }
  void DoOperationBegin() override {
    if (auto* object = this->OwnedObject()) object->BeginConfigure();
  }
  void DoOperationEnd(bool failed) override {
    if (auto* object = this->OwnedObject()) object->EndConfigure(failed);
  }
  void DoReset(bool full) override {
    if (auto* object = this->OwnedObject()) object->Close(full);
  }
};

// ---------------------------------------------------------------------------------------
// The inner output port of a nested workflow's boundary.

// The input port whose object a boundary's inner output port shows (the boundary's outer input
// port, found in the scope chain of the object the inner port's referenced object reads).
class TQZBoundaryInputSocketCache {
 public:
  // The cached reference; else the IQZModelInputSocket of the scope chain of input() (the
  // object read, a Ref), whose reference is published once (of threads looking it up at once
  // all get the one kept, the others' are released). Nil without an input, a scope or such a
  // port.
  template <class Input>
  Ref<IQZModelInputSocketReference> Find(Input input) {
    if (IQZModelInputSocketReference* cached = fReference.Take()) {
      return Ref<IQZModelInputSocketReference>::Adopt(cached);
    }
    // A lookup overtaken by a new input does not keep what it found for the old one.
    const uint32_t generation = fReference.Generation();
    Ref<IQZInterfacesScopeContainer> container = input().template As<IQZInterfacesScopeContainer>();
    Ref<IQZInterfacesScope> scope = container ? container->get_Scope() : nullptr;
    if (!scope) return nullptr;
    Ref<IUnknown> found;
    if (!scope->FindObject(IQZModelInputSocket::IID, found) || !found) return nullptr;
    Ref<IQZModelInputSocketReference> fresh = found.As<IQZModelInputSocketReference>();
    if (!fresh) return nullptr;
    return Ref<IQZModelInputSocketReference>::Adopt(fReference.Publish(fresh.detach(), generation));
  }
  // Forgets the cached reference (before and after the input changes: a lookup that read the
  // old input in between is refused, and the next one finds the new input's port).
  void Clear() noexcept { fReference.Clear(); }

  // Whether the port the reference names is marked (false without one).
  static bool Marked(const Ref<IQZModelInputSocketReference>& reference) {
    Ref<IQZModelInputSocket> port = reference ? reference->GetInputSocketTarget() : nullptr;
    return port && port->get_Marked();
  }

 private:
  TQZLockedReferenceCell<IQZModelInputSocketReference> fReference;
};

// The inner output port of a nested workflow's boundary, over a family's port: its referenced
// object shows the one the component's socket coupler hands over (the boundary's outer input).
// The family's traits:
//
//   struct TQZReferencedTableTraits {
//     using TBase = TQZCustomDataSourceOutputSocket;   // the family's owning output port
//     using IBase = IQZCustomDataSourceOutputSocket;   // its interface, answered as it does
//     using IPort = IQZOutputDataSourceSocket;         // the boundary port's interface
//     using TReferenced = TQZReferencedDataSource;     // the owned referenced object
//     using IReferenced = IQZReferencedDataSource;
//     using IInput = IQZDataSource;                    // what the coupler hands over
//     using ITuned = IQZTuneDataSource;                // a tuned input, which says AutoMapping
//     static Ref<IInput> InputOf(TReferenced* r);      // the referenced object's input
//     static void SetInput(TReferenced* r, IInput* input);
//     static bool AutoSync(ITuned* tuned);             // the tuned input's synchronisation
//   };
template <class Traits>
class TQZBoundaryOutputSocket
    : public TQZImplementsForwarding<typename Traits::TBase, TQZForwards<typename Traits::IBase>,
                                     typename Traits::IPort, IQZModelSocketAutoMappingInfo,
                                     IQZModelComponentSocketCouplerSlot> {
  using Inherited =
      TQZImplementsForwarding<typename Traits::TBase, TQZForwards<typename Traits::IBase>,
                              typename Traits::IPort, IQZModelSocketAutoMappingInfo,
                              IQZModelComponentSocketCouplerSlot>;

 public:
  using TReferenced = typename Traits::TReferenced;
  using TObject = typename Traits::TBase::TObject;

  TQZBoundaryOutputSocket(IQZModelOutputSocketVendor* vendor, TObject* (*create)(IUnknown*))
      : Inherited(vendor, create) {}

  // The AutoSync of the referenced object's input when that is tuned (the boundary's outer
  // input port's); true otherwise (no object, no input, another kind).
  bool get_AutoMapping() override {
    TReferenced* referenced = Referenced();
    Ref<typename Traits::IInput> input = referenced ? Traits::InputOf(referenced) : nullptr;
    Ref<typename Traits::ITuned> tuned = input.template As<typename Traits::ITuned>();
    return tuned ? Traits::AutoSync(tuned.get()) : true;
  }
  // The coupler slot: the cached input port is forgotten, then the object (an IInput; nil
  // disconnects) becomes the referenced object's input.
  void set_Input(IUnknown* AInput) override {
    fInputSocket.Clear();
    Ref<typename Traits::IInput> input = QueryInterfaceOrRaise<typename Traits::IInput>(AInput);
    if (TReferenced* referenced = Referenced()) Traits::SetInput(referenced, input.get());
    // Again once the new input is in place: a lookup that read the old input in between is
    // refused, and the next one finds the new input's port.
    fInputSocket.Clear();
  }
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<typename Traits::IPort>();
  }

  // The input port whose object the referenced object shows (TQZBoundaryInputSocketCache).
  Ref<IQZModelInputSocketReference> InputSocketReference() {
    return fInputSocket.Find([this] {
      TReferenced* referenced = Referenced();
      return referenced ? Traits::InputOf(referenced) : nullptr;
    });
  }
  TReferenced* Referenced() const noexcept {
    return static_cast<TReferenced*>(this->OwnedObject());
  }
  // The referenced object as its interface (nil once disposed).
  Ref<typename Traits::IReferenced> ReferencedIntf() {
    TReferenced* referenced = Referenced();
    return referenced ? Ref<typename Traits::IReferenced>(
                            static_cast<typename Traits::IReferenced*>(referenced))
                      : nullptr;
  }

 protected:
  // The port's own flag, else the input port's get_Marked (false without one).
  bool IsMarked() override {
    return Inherited::IsMarked() || TQZBoundaryInputSocketCache::Marked(InputSocketReference());
  }
  // The referenced object computes its closed state again (only while it is closed: an open
  // one keeps its state), then the inherited state.
  TQZModelSocketConfigState GetConfigState() override {
    if (TReferenced* referenced = Referenced()) referenced->RefreshClosedState();
    return Inherited::GetConfigState();
  }
  Ref<IUnknown> OutputOf(TObject* object) override {
    return Ref<IUnknown>(
        static_cast<typename Traits::IReferenced*>(static_cast<TReferenced*>(object)));
  }
  void DoDispose() override {
    fInputSocket.Clear();
    Inherited::DoDispose();
  }

 private:
  TQZBoundaryInputSocketCache fInputSocket;
};

// ---------------------------------------------------------------------------------------
// Registration.

// The vendors a port family registers (at most N), in the order registered; Withdraw takes
// them out of their lists and finalises them in the reverse order, so the port vendors go
// before the definition vendors registered ahead of them. A removal that fails is ignored.
template <size_t N>
class TQZPortVendorRegistrations {
 public:
  template <class Vendor>
  void Register(TQZBaseRegisteredVendorsList& list) {
    static_assert(N > 0);
    if (fCount == N) std::terminate();  // more vendors than the family declared
    RegisterVendorClass<Vendor>(list, fRegs[fCount]);
    fLists[fCount++] = &list;
  }
  void Withdraw() noexcept {
    while (fCount > 0) {
      --fCount;
      try {
        fLists[fCount]->RemoveRegistration(&fRegs[fCount]);
      } catch (...) {
      }
      fRegs[fCount].Finalize();
    }
  }

 private:
  TQZRegisteredSingletonRegistration fRegs[N];
  TQZBaseRegisteredVendorsList* fLists[N] = {};
  size_t fCount = 0;
};

// ---------------------------------------------------------------------------------------
// Derived output definitions.

// A family's derived output definition, over its output definition: the produce type and
// whether the through items are generated (the kind names that member, GenerateThroughColumns
// or GenerateThroughNodes, and answers it with GenerateThrough / SetGenerateThrough). The
// family's traits:
//
//   struct TQZDerivedTableDefTraits {
//     using TBase = TQZDataSourceOutputSocketDef;                // the output definition
//     using IBaseBuilder = IQZDataSourceOutputSocketDefBuilder;  // its builder, answered as it
//     does using IBuilder = IQZDerivedDataSourceOutputSocketDefBuilder; using IDef =
//     IQZDerivedDataSourceOutputSocketDef;          // what Initialize copies from static bool
//     GenerateThroughOf(IDef* def);
//   };
template <class Traits>
class TQZDerivedOutputSocketDef
    : public TQZImplementsForwarding<typename Traits::TBase,
                                     TQZForwards<typename Traits::IBaseBuilder>,
                                     typename Traits::IBuilder> {
  using Inherited =
      TQZImplementsForwarding<typename Traits::TBase, TQZForwards<typename Traits::IBaseBuilder>,
                              typename Traits::IBuilder>;

 public:
  using Inherited::Inherited;

  TQZDerivedProxyProduceType get_DefaultProduceType() override {
    return fDefaultProduceType.load();
  }
  void set_DefaultProduceType(TQZDerivedProxyProduceType Value) override {
    fDefaultProduceType.store(Value);
  }
  // The inherited initialisation, then the produce type and the generation of the through
  // items of source (an IDef).
  void Initialize(IUnknown* AObject) override {
    Traits::TBase::Initialize(AObject);
    Ref<typename Traits::IDef> source = QueryInterfaceOrRaise<typename Traits::IDef>(AObject);
    if (!source) return;
    set_DefaultProduceType(source->get_DefaultProduceType());
    SetGenerateThrough(Traits::GenerateThroughOf(source.get()));
  }

 protected:
  bool GenerateThrough() const noexcept { return fGenerateThrough.load(); }
  void SetGenerateThrough(bool value) noexcept { fGenerateThrough.store(value); }

 private:
  std::atomic<TQZDerivedProxyProduceType> fDefaultProduceType{dptDefault};
  std::atomic<bool> fGenerateThrough{true};
};

// ---------------------------------------------------------------------------------------
// Definition vendors.

// The definition vendor of a port of a nested workflow's boundary, over its kind's (Base): the
// kind's parameters with spInside and spOutside, and Counterpart the definition vendor of the
// port on the boundary's other side, inside and outside alike.
template <class Base, Interface Counterpart>
class TQZBoundarySocketDefVendor : public Base {
 public:
  TQZSocketParameters GetSocketParameters() const override {
    TQZSocketParameters params = Base::GetSocketParameters();
    params.Include(spInside);
    params.Include(spOutside);
    return params;
  }
  const TQZTypeInfo* InsideCounterpartType() const override { return TypeInfoOf<Counterpart>(); }
  const TQZTypeInfo* OutsideCounterpartType() const override { return TypeInfoOf<Counterpart>(); }
};

// One level of a family's definition vendors: it answers FactoryIntf (its class factory) and
// VendorIntf (and More), the interfaces of the level below (Base::TVendorIntfs) as that level
// does, and makes BuilderIntf. The level's named factory and creation methods are one line each
// on OwnFactory and NewBuilder. An abstract level creates no definitions.
template <class Base, Interface BuilderIntf, Interface FactoryIntf, Interface VendorIntf,
          Interface... More>
class TQZSocketDefVendorLevel : public TQZImplementsForwarding<Base, typename Base::TVendorIntfs,
                                                               FactoryIntf, VendorIntf, More...> {
 public:
  using TVendorIntfs = TQZForwards<FactoryIntf, VendorIntf, More...>;
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<FactoryIntf*>(this));
  }
  const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<VendorIntf>(); }
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<BuilderIntf>(); }

 protected:
  Ref<FactoryIntf> OwnFactory() { return Ref<FactoryIntf>(static_cast<FactoryIntf*>(this)); }
  Ref<BuilderIntf> NewBuilder() { return this->template CreateInstanceOf<BuilderIntf>(); }
};

// A level that creates definitions of class Def.
template <class Def, class Base, Interface BuilderIntf, Interface FactoryIntf, Interface VendorIntf,
          Interface... More>
class TQZSocketDefVendorOf
    : public TQZSocketDefVendorLevel<Base, BuilderIntf, FactoryIntf, VendorIntf, More...> {
 public:
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    return CreateSocketDefOf<Def>(this, iid);
  }
};

// ---------------------------------------------------------------------------------------
// Port vendors.

// A level of an output family's port vendors: VendorIntf its vendor interface, DefVendorIntf
// the definition vendor it serves, ObjectIntf the port interface; it answers the interfaces of
// the level below (Base::TVendorIntfs) as that level does. An abstract level creates no ports.
template <class Base, Interface VendorIntf, Interface DefVendorIntf, Interface ObjectIntf>
class TQZOutputSocketVendorLevel
    : public TQZImplementsForwarding<Base, typename Base::TVendorIntfs, VendorIntf> {
 public:
  using TVendorIntfs = TQZForwards<VendorIntf>;
  const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<VendorIntf>(); }
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<ObjectIntf>(); }
  const TQZTypeInfo* SocketDefVendorType() const override { return TypeInfoOf<DefVendorIntf>(); }
};

// An output kind's port vendor: the level, creating ports of class Port.
template <class Base, Interface VendorIntf, Interface DefVendorIntf, Interface ObjectIntf,
          class Port>
class TQZOutputSocketVendorOf
    : public TQZOutputSocketVendorLevel<Base, VendorIntf, DefVendorIntf, ObjectIntf> {
 public:
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    Ref<IUnknown> r;
    Make<Port>(this->SelfVendor())->QueryInterface(iid, r.put_void());
    return r;
  }
};

}  // namespace qz
