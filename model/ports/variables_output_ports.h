// Variables output ports: the ports through which a node hands variables to the nodes
// downstream (a linked variables input port takes them as the source of its tuned variables).
//
// Every kind owns one variables object (created with the port, contained in it: a reference to
// the variables keeps the port alive) and publishes it as its get_Output; the port's status
// follows the variables' configuration, its brackets drive them, and every change of theirs is
// a change of the port:
//
//   kind                     variables              get_Output               definition adds
//   plain                    TQZVariables           IQZVariables             vendor, flag
//   editable                 TQZVariables           IQZEditableVariables     (plain's)
//   derived                  TQZDerivedVariables    IQZDerivedVariables      produce type
//   workflow variables       TQZModelVariables      IQZVariables             variables kind
//   "Variables" of a boundary TQZReferencedVariables IQZReferencedVariables  nothing
//
//     Ref<IQZDerivedVariablesOutputSocketDefVendor> v;  // output definition vendors locator
//     auto def = v->GetDerivedVariablesOutputSocketDefFactory()
//                    ->CreateDerivedVariablesOutputSocketDef();
//     def->set_ValidUsageTypes(utAdjustable);  // the shared output vendor of that set
//     ... the port items create the port through the mapping locator and Initialize it ...
//     port.As<IQZModelComponentSocketCouplerSlot>()->set_Input(tuned);  // the input variables
//
// A definition that was given no usage types answers the vendor of its kind for utAdjustable,
// which it does not store: the one shared plain vendor for the editable and workflow-variables
// kinds (whatever usage types they are given), the shared output vendor of the set for the
// derived kind.
//
// The abstract bases (TQZCustomVariablesOutputSocketDef, TQZVariablesOutputSocketDef and their
// vendors, the custom port vendor) are never registered; the plain port vendor is, serving the
// abstract definition vendor. RegisterVariablesOutputSockets registers the kinds' definition
// vendors and port vendors and the configuration types of the persisted kinds.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "core/threads/atomics.h"
#include "data/variables/derived_variables.h"
#include "data/variables/model_variables.h"
#include "data/variables/referenced_variables.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"
#include "model/ports/output_socket_types.h"
#include "model/ports/port_defs.h"
#include "model/ports/port_families.h"
#include "model/ports/ports.h"

namespace qz {

// What a user may edit of output variables: 415 when the vendor allows exactly
// utUnspecified, else 447 (with fpDefaultUsageType).
inline constexpr TQZFieldProperties kEditableUnspecifiedVariableProperties{
    fpName, fpDisplayName, fpDataType, fpDataKind, fpSize, fpIndex, fpID};
inline constexpr TQZFieldProperties kEditableOutputVariableProperties{
    fpName, fpDisplayName, fpDataType, fpDataKind, fpSize, fpDefaultUsageType, fpIndex, fpID};
static_assert(kEditableUnspecifiedVariableProperties.Bits() == 415);
static_assert(kEditableOutputVariableProperties.Bits() == 447);

// ---------------------------------------------------------------------------------------
// Definitions.

class TQZCustomVariablesOutputSocketDef
    : public TQZImplementsForwarding<TQZModelOutputSocketDef,
                                     TQZForwards<IQZModelOutputSocketDefBuilder>,
                                     IQZCustomVariablesOutputSocketDefBuilder> {
  QZ_CLASS(TQZCustomVariablesOutputSocketDef, TQZModelOutputSocketDef)

 public:
  using TQZForward::TQZForward;
};

// A definition whose ports' variables take their rules from a variables vendor.
class TQZVariablesOutputSocketDef
    : public TQZImplementsForwarding<TQZCustomVariablesOutputSocketDef,
                                     TQZForwards<IQZCustomVariablesOutputSocketDefBuilder>,
                                     IQZVariablesOutputSocketDefBuilder> {
  QZ_CLASS(TQZVariablesOutputSocketDef, TQZCustomVariablesOutputSocketDef)

 public:
  using TQZForward::TQZForward;

  bool get_DefaultUsageTypeConfigurable() override { return fDefaultUsageTypeConfigurable.load(); }
  void set_DefaultUsageTypeConfigurable(bool Value) override {
    fDefaultUsageTypeConfigurable.store(Value);
  }
  // The vendor set_ValidUsageTypes stored; without one CreateVariablesVendor of
  // DefaultValidUsageTypes, which is not stored.
  Ref<IQZVariablesVendor> get_VariablesVendor() override;
  TQZUsageTypes get_ValidUsageTypes() override;
  // Stores CreateVariablesVendor of the set.
  void set_ValidUsageTypes(TQZUsageTypes Value) override;
  // The inherited parameters (once), then the valid usage types of the source, an
  // IQZVariablesOutputSocketDef (else the interface-cast error). DefaultUsageTypeConfigurable
  // is not copied.
  void Initialize(IUnknown* AObject) override;

  // The usage types of a definition that was given none: utAdjustable (985).
  virtual TQZUsageTypes DefaultValidUsageTypes() const { return utAdjustable; }
  // The kind's vendor of a set of usage types.
  virtual Ref<IQZVariablesVendor> CreateVariablesVendor(TQZUsageTypes usageTypes) = 0;

 protected:
  void DoDispose() override;

 private:
  std::mutex fLock;
  Ref<IQZVariablesVendor> fVariablesVendor;  // under fLock
  std::atomic<bool> fDefaultUsageTypeConfigurable{false};
};

class TQZEditableVariablesOutputSocketDef
    : public TQZImplementsForwarding<TQZVariablesOutputSocketDef,
                                     TQZForwards<IQZVariablesOutputSocketDefBuilder>,
                                     IQZEditableVariablesOutputSocketDefBuilder> {
  QZ_CLASS(TQZEditableVariablesOutputSocketDef, TQZVariablesOutputSocketDef)

 public:
  using TQZForward::TQZForward;
  // The shared plain vendor, whatever the set.
  Ref<IQZVariablesVendor> CreateVariablesVendor(TQZUsageTypes usageTypes) override;
};

class TQZDerivedVariablesOutputSocketDef
    : public TQZImplementsForwarding<TQZEditableVariablesOutputSocketDef,
                                     TQZForwards<IQZVariablesOutputSocketDefBuilder,
                                                 IQZEditableVariablesOutputSocketDefBuilder>,
                                     IQZDerivedVariablesOutputSocketDefBuilder> {
  QZ_CLASS(TQZDerivedVariablesOutputSocketDef, TQZEditableVariablesOutputSocketDef)

 public:
  using TQZForward::TQZForward;

  TQZDerivedProxyProduceType get_DefaultProduceType() override {
    return fDefaultProduceType.load();
  }
  bool get_GenerateThroughVariables() override { return fGenerateThroughVariables.load(); }
  void set_DefaultProduceType(TQZDerivedProxyProduceType Value) override {
    fDefaultProduceType.store(Value);
  }
  void set_GenerateThroughVariables(bool Value) override { fGenerateThroughVariables.store(Value); }
  // The inherited initialisation, then the produce type and GenerateThroughVariables of the
  // source (an IQZDerivedVariablesOutputSocketDef, else the interface-cast error).
  void Initialize(IUnknown* AObject) override;
  // The shared output vendor of the set, its default usage type not configurable.
  Ref<IQZVariablesVendor> CreateVariablesVendor(TQZUsageTypes usageTypes) override;

 private:
  std::atomic<TQZDerivedProxyProduceType> fDefaultProduceType{dptDefault};
  std::atomic<bool> fGenerateThroughVariables{true};
};

class TQZModelVariablesOutputSocketDef
    : public TQZImplementsForwarding<TQZVariablesOutputSocketDef,
                                     TQZForwards<IQZVariablesOutputSocketDefBuilder>,
                                     IQZModelVariablesOutputSocketDefBuilder> {
  QZ_CLASS(TQZModelVariablesOutputSocketDef, TQZVariablesOutputSocketDef)

 public:
  using TQZForward::TQZForward;
  TQZModelVariablesKind get_ModelVariablesKind() override { return fKind.load(); }
  void set_ModelVariablesKind(TQZModelVariablesKind Value) override { fKind.store(Value); }
  // The shared plain vendor, whatever the set.
  Ref<IQZVariablesVendor> CreateVariablesVendor(TQZUsageTypes usageTypes) override;

 private:
  std::atomic<TQZModelVariablesKind> fKind{mvkSystem};
};

class TQZOutputVariablesSocketDef
    : public TQZImplementsForwarding<TQZCustomVariablesOutputSocketDef,
                                     TQZForwards<IQZCustomVariablesOutputSocketDefBuilder>,
                                     IQZOutputVariablesSocketDefBuilder> {
  QZ_CLASS(TQZOutputVariablesSocketDef, TQZCustomVariablesOutputSocketDef)

 public:
  using TQZForward::TQZForward;
};

// ---------------------------------------------------------------------------------------
// Definition vendors. Each level answers its factory and vendor interfaces; the class factory
// of a kind is its own factory interface, whose creation method answers the kind's builder.

class TQZCustomVariablesOutputSocketDefVendor
    : public TQZSocketDefVendorOf<TQZCustomVariablesOutputSocketDef, TQZModelOutputSocketDefVendor,
                                  IQZCustomVariablesOutputSocketDefBuilder,
                                  IQZCustomVariablesOutputSocketDefFactory,
                                  IQZCustomVariablesOutputSocketDefVendor> {
  QZ_CLASS(TQZCustomVariablesOutputSocketDefVendor, TQZModelOutputSocketDefVendor)

 public:
  Ref<IQZCustomVariablesOutputSocketDefFactory> GetCustomVariablesOutputSocketDefFactory()
      override {
    return OwnFactory();
  }
  Ref<IQZCustomVariablesOutputSocketDefBuilder> CreateCustomVariablesOutputSocketDef() override {
    return NewBuilder();
  }
};

// Abstract: only its subclasses create definitions.
class TQZVariablesOutputSocketDefVendor
    : public TQZSocketDefVendorLevel<
          TQZCustomVariablesOutputSocketDefVendor, IQZVariablesOutputSocketDefBuilder,
          IQZVariablesOutputSocketDefFactory, IQZVariablesOutputSocketDefVendor> {
  QZ_CLASS(TQZVariablesOutputSocketDefVendor, TQZCustomVariablesOutputSocketDefVendor)

 public:
  Ref<IQZVariablesOutputSocketDefFactory> GetVariablesOutputSocketDefFactory() override {
    return OwnFactory();
  }
  Ref<IQZVariablesOutputSocketDefBuilder> CreateVariablesOutputSocketDef() override {
    return NewBuilder();
  }
  // The abstract-call error: the plain definition class has no vendor of its own.
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

class TQZEditableVariablesOutputSocketDefVendor
    : public TQZSocketDefVendorOf<
          TQZEditableVariablesOutputSocketDef, TQZVariablesOutputSocketDefVendor,
          IQZEditableVariablesOutputSocketDefBuilder, IQZEditableVariablesOutputSocketDefFactory,
          IQZEditableVariablesOutputSocketDefVendor> {
  QZ_CLASS(TQZEditableVariablesOutputSocketDefVendor, TQZVariablesOutputSocketDefVendor)

 public:
  Ref<IQZEditableVariablesOutputSocketDefFactory> GetEditableVariablesOutputSocketDefFactory()
      override {
    return OwnFactory();
  }
  Ref<IQZEditableVariablesOutputSocketDefBuilder> CreateEditableVariablesOutputSocketDef()
      override {
    return NewBuilder();
  }
};

class TQZDerivedVariablesOutputSocketDefVendor
    : public TQZSocketDefVendorOf<
          TQZDerivedVariablesOutputSocketDef, TQZEditableVariablesOutputSocketDefVendor,
          IQZDerivedVariablesOutputSocketDefBuilder, IQZDerivedVariablesOutputSocketDefFactory,
          IQZDerivedVariablesOutputSocketDefVendor> {
  QZ_CLASS(TQZDerivedVariablesOutputSocketDefVendor, TQZEditableVariablesOutputSocketDefVendor)

 public:
  Ref<IQZDerivedVariablesOutputSocketDefFactory> GetDerivedVariablesOutputSocketDefFactory()
      override {
    return OwnFactory();
  }
  Ref<IQZDerivedVariablesOutputSocketDefBuilder> CreateDerivedVariablesOutputSocketDef() override {
    return NewBuilder();
  }
};

class TQZModelVariablesOutputSocketDefVendor
    : public TQZSocketDefVendorOf<
          TQZModelVariablesOutputSocketDef, TQZVariablesOutputSocketDefVendor,
          IQZModelVariablesOutputSocketDefBuilder, IQZModelVariablesOutputSocketDefFactory,
          IQZModelVariablesOutputSocketDefVendor> {
  QZ_CLASS(TQZModelVariablesOutputSocketDefVendor, TQZVariablesOutputSocketDefVendor)

 public:
  Ref<IQZModelVariablesOutputSocketDefFactory> GetModelVariablesOutputSocketDefFactory() override {
    return OwnFactory();
  }
  Ref<IQZModelVariablesOutputSocketDefBuilder> CreateModelVariablesOutputSocketDef() override {
    return NewBuilder();
  }
};

// The inner "Variables" port of a nested workflow's boundary: caption "Variables", {spInside,
// spOutside} (48), paired inside and outside with the boundary's outer "Variables" input
// (IQZInputVariablesSocketDefVendor).
class TQZOutputVariablesSocketDefVendor
    : public TQZSocketDefVendorOf<
          TQZOutputVariablesSocketDef, TQZCustomVariablesOutputSocketDefVendor,
          IQZOutputVariablesSocketDefBuilder, IQZOutputVariablesSocketDefFactory,
          IQZOutputVariablesSocketDefVendor> {
  QZ_CLASS(TQZOutputVariablesSocketDefVendor, TQZCustomVariablesOutputSocketDefVendor)

 public:
  Ref<IQZOutputVariablesSocketDefFactory> GetOutputVariablesSocketDefFactory() override {
    return OwnFactory();
  }
  Ref<IQZOutputVariablesSocketDefBuilder> CreateOutputVariablesSocketDef() override {
    return NewBuilder();
  }
  std::string GetCaption() override { return "Variables"; }
  TQZSocketParameters GetSocketParameters() const override {
    return TQZSocketParameters{spInside, spOutside};
  }
  const TQZTypeInfo* InsideCounterpartType() const override {
    return TypeInfoOf<IQZInputVariablesSocketDefVendor>();
  }
  const TQZTypeInfo* OutsideCounterpartType() const override {
    return TypeInfoOf<IQZInputVariablesSocketDefVendor>();
  }
};

// ---------------------------------------------------------------------------------------
// Ports.

// What the variables output ports own: variables, published as their IQZVariables; their
// change event reaches the port.
struct TQZVariablesOutputTraits {
  using TObject = TQZCustomVariables;
  static constexpr bool kFollowsItemCount = false;
  static IUnknown* MainInterface(TObject* variables) {
    return static_cast<IQZVariables*>(variables);
  }
  static auto ChangeEvent(TObject* variables) { return variables->OnChange(); }
};

// The base of the variables output ports: owns the variables, publishes them and forwards the
// port's hooks to them (the owned port); the kinds override IsMarked, DoVerify and
// DoInvalidate.
class TQZCustomVariablesOutputSocket
    : public TQZOwnedOutputSocket<TQZVariablesOutputTraits, IQZCustomVariablesOutputSocket,
                                  IQZOutputSocketHint> {
  QZ_CLASS(TQZCustomVariablesOutputSocket, TQZModelOutputSocket)

 public:
  using TCreateVariables = TCreateObject;

  // The variables are made by create, their changes reach the port, and their scope becomes a
  // child of the port's.
  TQZCustomVariablesOutputSocket(IQZModelOutputSocketVendor* vendor, TCreateVariables create)
      : TQZOwnedOutputSocket(vendor, create) {}

  // IQZCustomVariablesOutputSocket
  Ref<IQZVariables> get_Variables() override;
  // 415 when the vendor of the variables allows exactly utUnspecified, else (no vendor too)
  // 447.
  TQZFieldProperties get_EditableVariableProperties() override;

  // IQZOutputSocketHint: the number of variables, one entry ("Variables", that number), known
  // at once.
  int64_t get_ItemCount() override;
  std::vector<TQZOutputSocketHintParameter> get_HintInfo() override;
  bool get_InstantItemCount() override { return true; }

  // The owned variables (nil once disposed).
  TQZCustomVariables* VariablesObject() const noexcept { return OwnedObject(); }

 protected:
  // The variables' verification (with their vendor's).
  void DoVerify() override;

  // The variables' configurable state.
  TQZModelSocketConfigState GetConfigState() override;
  // The variables' execute step (their preparation).
  void DoExecute(IUnknown* context) override;
  void DoActivationBegin() override;
  void DoActivationEnd(bool failed) override;
  // The variables close (with full, their state is computed again); variables being edited are
  // left to the bracket that edits them.
  void DoReset(bool full) override;
};

// The ports whose variables are a TQZVariables (plain, editable, derived, workflow): the
// definition's vendor becomes the variables' at initialisation; the variables are configured
// inside the port's configuration bracket and stored as the child "Variables".
class TQZVariablesOutputSocket
    : public TQZImplementsForwarding<TQZCustomVariablesOutputSocket,
                                     TQZForwards<IQZCustomVariablesOutputSocket>,
                                     IQZVariablesOutputSocket> {
  QZ_CLASS(TQZVariablesOutputSocket, TQZCustomVariablesOutputSocket)
  QZ_PUBLISHED(TQZVariablesOutputSocket)

 public:
  explicit TQZVariablesOutputSocket(IQZModelOutputSocketVendor* vendor);
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZVariablesOutputSocket>();
  }

  TQZVariables* OwnedVariables() const noexcept {
    return static_cast<TQZVariables*>(VariablesObject());
  }
  // The child "Variables": required when loading; saved with the variables' own scheme type.
  virtual void LoadVariables(IQZConfigReaderElement* parent);
  virtual void SaveVariables(IQZConfigWriterElement* parent);
  void LoadVariablesChild(IQZConfigReaderElement* parent) { LoadVariables(parent); }
  void SaveVariablesChild(IQZConfigWriterElement* parent) { SaveVariables(parent); }

 protected:
  TQZVariablesOutputSocket(IQZModelOutputSocketVendor* vendor, TCreateVariables create)
      : TQZForward(vendor, create) {}
  // The definition (an IQZVariablesOutputSocketDef, else the interface-cast error) gives its
  // vendor to the variables.
  void AfterInitialize() override;
  // The locale format settings of the surroundings, then the editing bracket of the variables.
  void DoOperationBegin() override;
  void DoOperationEnd(bool failed) override;
};

class TQZEditableVariablesOutputSocket
    : public TQZImplementsForwarding<TQZVariablesOutputSocket,
                                     TQZForwards<IQZCustomVariablesOutputSocket>,
                                     IQZEditableVariablesOutputSocket> {
  QZ_CLASS(TQZEditableVariablesOutputSocket, TQZVariablesOutputSocket)

 public:
  explicit TQZEditableVariablesOutputSocket(IQZModelOutputSocketVendor* vendor)
      : TQZForward(vendor) {}
  Ref<IQZEditableVariables> GetEditableVariables() override;
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZEditableVariablesOutputSocket>();
  }

 protected:
  TQZEditableVariablesOutputSocket(IQZModelOutputSocketVendor* vendor, TCreateVariables create)
      : TQZForward(vendor, create) {}
  Ref<IUnknown> OutputOf(TQZCustomVariables* variables) override;
};

class TQZDerivedVariablesOutputSocket
    : public TQZImplementsForwarding<
          TQZEditableVariablesOutputSocket, TQZForwards<IQZEditableVariablesOutputSocket>,
          IQZDerivedVariablesOutputSocket, IQZModelComponentSocketCouplerSlot,
          IQZModelSocketAutoMappingInfo> {
  QZ_CLASS(TQZDerivedVariablesOutputSocket, TQZEditableVariablesOutputSocket)
  QZ_PUBLISHED(TQZDerivedVariablesOutputSocket)

 public:
  // dptDefault and GenerateThroughVariables True are handed to the derived variables.
  explicit TQZDerivedVariablesOutputSocket(IQZModelOutputSocketVendor* vendor);

  Ref<IQZDerivedVariables> GetDerivedVariables() override;
  // The user's choice (persisted); dptDefault leaves the definition's.
  TQZDerivedProxyProduceType get_DefaultProduceType() override {
    return fDefaultProduceType.load();
  }
  // Nothing when unchanged; otherwise stored, the effective produce type handed to the
  // variables and the change announced.
  void set_DefaultProduceType(TQZDerivedProxyProduceType Value) override;
  // True when the definition names a produce type other than dptDefault.
  bool get_DefaultProduceTypeSpecified() override {
    return fDefinitionProduceType.load() != dptDefault;
  }
  bool get_GenerateThroughVariables() override { return fGenerateThroughVariables.load(); }
  // The variables' SyncThroughVariables (True once disposed).
  bool get_AutoMapping() override;
  // The coupler slot: the object (an IQZVariables, else the interface-cast error; nil
  // disconnects) becomes the input of the derived variables.
  void set_Input(IUnknown* AInput) override;
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZDerivedVariablesOutputSocket>();
  }

  // DefaultProduceType unless dptDefault, else the definition's.
  TQZDerivedProxyProduceType EffectiveProduceType() const noexcept;
  TQZDerivedProxyProduceType DefinitionProduceType() const noexcept {
    return fDefinitionProduceType.load();
  }
  TQZDerivedVariables* DerivedVariables() const noexcept {
    return static_cast<TQZDerivedVariables*>(VariablesObject());
  }

 protected:
  // The vendor, then the definition's produce type and GenerateThroughVariables (an
  // IQZDerivedVariablesOutputSocketDef, else the interface-cast error), handed to the
  // variables.
  void AfterInitialize() override;
  // The description of the derived variables is invalidated (announced as a change).
  void DoInvalidate() override;
  Ref<IUnknown> OutputOf(TQZCustomVariables* variables) override;

 private:
  void HandProduceType();

  std::atomic<TQZDerivedProxyProduceType> fDefinitionProduceType{dptDefault};
  std::atomic<TQZDerivedProxyProduceType> fDefaultProduceType{dptDefault};
  std::atomic<bool> fGenerateThroughVariables{true};
};

// The variables of the system, the session, the package or the user that the workflow offers.
class TQZModelVariablesOutputSocket
    : public TQZImplementsForwarding<TQZVariablesOutputSocket,
                                     TQZForwards<IQZCustomVariablesOutputSocket>,
                                     IQZModelVariablesOutputSocket> {
  QZ_CLASS(TQZModelVariablesOutputSocket, TQZVariablesOutputSocket)

 public:
  explicit TQZModelVariablesOutputSocket(IQZModelOutputSocketVendor* vendor);
  void RefreshPackageCustomVariables() override;
  void SetUserVariables(IQZVariables* AVariables) override;
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZModelVariablesOutputSocket>();
  }

  TQZModelVariables* ModelVariables() const noexcept {
    return static_cast<TQZModelVariables*>(VariablesObject());
  }
  // Workflow variables come from their sources and are never stored: the child "Variables" is
  // required when loading but nothing is read from it, and it is saved empty.
  void LoadVariables(IQZConfigReaderElement* parent) override;
  void SaveVariables(IQZConfigWriterElement* parent) override;

 protected:
  // The vendor, then the definition's kind (an IQZModelVariablesOutputSocketDef, else the
  // interface-cast error) becomes the variables' kind.
  void AfterInitialize() override;
  // The plain step, then the workflow variables attach the sources their kind needs (a missing
  // one raises "Failed to initialize %s variables"); a failure leaves them not editing.
  void DoOperationBegin() override;
};

// The inner "Variables" port of a nested workflow's boundary: its variables present the set
// that the component's socket coupler hands over (the boundary's outer input's tuned
// variables).
class TQZOutputVariablesSocket
    : public TQZImplementsForwarding<TQZCustomVariablesOutputSocket,
                                     TQZForwards<IQZCustomVariablesOutputSocket>,
                                     IQZOutputVariablesSocket, IQZModelComponentSocketCouplerSlot,
                                     IQZModelSocketAutoMappingInfo> {
  QZ_CLASS(TQZOutputVariablesSocket, TQZCustomVariablesOutputSocket)

 public:
  explicit TQZOutputVariablesSocket(IQZModelOutputSocketVendor* vendor);

  Ref<IQZReferencedVariables> GetReferencedVariables() override;
  // The source's SyncThroughVariables when it is tuned variables, else True.
  bool get_AutoMapping() override;
  // The coupler slot: the cached input port is forgotten, then the object (an
  // IQZEditableVariables, else the interface-cast error; nil disconnects) becomes the
  // referenced variables' source.
  void set_Input(IUnknown* AInput) override;
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZOutputVariablesSocket>();
  }

  // The input port that owns the referenced variables' source: the cached reference; else the
  // IQZModelInputSocket of the source's scope chain, whose weak reference is published once (of
  // threads looking it up at once all get the one kept, the others' are released). Nil
  // without a source, a scope or such a port.
  Ref<IQZModelInputSocketReference> InputSocketReference();
  TQZReferencedVariables* ReferencedVariables() const noexcept {
    return static_cast<TQZReferencedVariables*>(VariablesObject());
  }

 protected:
  // The port's own flag, else the input port's get_Marked (False without one).
  bool IsMarked() override;
  // The referenced variables compute their state again without an event (only while they are
  // closed: open ones keep theirs), then the inherited state.
  TQZModelSocketConfigState GetConfigState() override;
  Ref<IUnknown> OutputOf(TQZCustomVariables* variables) override;
  void DoDispose() override;

 private:
  void ClearInputSocketReference() noexcept { fInputSocket.Clear(); }

  TQZBoundaryInputSocketCache fInputSocket;
};

// ---------------------------------------------------------------------------------------
// Port vendors.

// Not registered: the kinds' vendors derive from it.
class TQZCustomVariablesOutputSocketVendor
    : public TQZOutputSocketVendorLevel<
          TQZModelOutputSocketVendor, IQZCustomVariablesOutputSocketVendor,
          IQZCustomVariablesOutputSocketDefVendor, IQZCustomVariablesOutputSocket> {
  QZ_CLASS(TQZCustomVariablesOutputSocketVendor, TQZModelOutputSocketVendor)
};

// Serves the abstract IQZVariablesOutputSocketDefVendor, which is not registered.
class TQZVariablesOutputSocketVendor
    : public TQZOutputSocketVendorOf<
          TQZCustomVariablesOutputSocketVendor, IQZVariablesOutputSocketVendor,
          IQZVariablesOutputSocketDefVendor, IQZVariablesOutputSocket, TQZVariablesOutputSocket> {
  QZ_CLASS(TQZVariablesOutputSocketVendor, TQZCustomVariablesOutputSocketVendor)
};

class TQZEditableVariablesOutputSocketVendor
    : public TQZOutputSocketVendorOf<
          TQZVariablesOutputSocketVendor, IQZEditableVariablesOutputSocketVendor,
          IQZEditableVariablesOutputSocketDefVendor, IQZEditableVariablesOutputSocket,
          TQZEditableVariablesOutputSocket> {
  QZ_CLASS(TQZEditableVariablesOutputSocketVendor, TQZVariablesOutputSocketVendor)
};

class TQZDerivedVariablesOutputSocketVendor
    : public TQZOutputSocketVendorOf<
          TQZEditableVariablesOutputSocketVendor, IQZDerivedVariablesOutputSocketVendor,
          IQZDerivedVariablesOutputSocketDefVendor, IQZDerivedVariablesOutputSocket,
          TQZDerivedVariablesOutputSocket> {
  QZ_CLASS(TQZDerivedVariablesOutputSocketVendor, TQZEditableVariablesOutputSocketVendor)
};

class TQZModelVariablesOutputSocketVendor
    : public TQZOutputSocketVendorOf<TQZVariablesOutputSocketVendor,
                                     IQZModelVariablesOutputSocketVendor,
                                     IQZModelVariablesOutputSocketDefVendor,
                                     IQZModelVariablesOutputSocket, TQZModelVariablesOutputSocket> {
  QZ_CLASS(TQZModelVariablesOutputSocketVendor, TQZVariablesOutputSocketVendor)
};

class TQZOutputVariablesSocketVendor
    : public TQZOutputSocketVendorOf<
          TQZCustomVariablesOutputSocketVendor, IQZOutputVariablesSocketVendor,
          IQZOutputVariablesSocketDefVendor, IQZOutputVariablesSocket, TQZOutputVariablesSocket> {
  QZ_CLASS(TQZOutputVariablesSocketVendor, TQZCustomVariablesOutputSocketVendor)
};

// Module initialisation: the definition vendors of the four concrete kinds, the five port
// vendors and the configuration types of the persisted kinds. Finalisation withdraws them.
void RegisterVariablesOutputSockets();
void FinalizeVariablesOutputSockets() noexcept;

}  // namespace qz
