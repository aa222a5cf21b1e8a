// Variables input ports: the ports through which a node takes the variables of the nodes
// upstream, and the two vendor couplers through which an engine hands its own tune-variables
// vendor to such a port.
//
//   kind                         definition adds                      port holds
//   tune variables               tune vendor, AutoSyncVariables        tuned variables
//   control variables            IsService (spService)                 tuned variables
//   "Variables" of a boundary    the shared TQZInputVariablesVendor    tuned variables
//   component input reference    EngineGuid                            the linked engine
//
// The three tune kinds own a TQZTuneVariables (the node's own list of expected variables, each
// matched by name to a variable of the linked port). The port's status follows their
// configuration, its brackets drive them, and every change of theirs is a change of the port:
//
//     Ref<IQZTuneVariablesSocketDefVendor> v;   // from the input definition vendors locator
//     auto def = v->GetTuneVariablesSocketDefFactory()->CreateTuneVariablesSocketDef();
//     def->set_AutoSyncVariables(false);
//     ... the port items create the port through the mapping locator and Initialize it ...
//     port->set_Input(upstream.get());          // never configured: takes over every variable
//     Ref<IQZTuneVariables> tuned = port.As<IQZTuneVariablesSocket>()->get_Variables();
//
// A definition that was given no vendor answers the process-wide shared vendor of its kind's
// default context usage types and configurability (FindTuneVariablesVendor), which it does not
// store. Optional and Minor are tied: a minor port is always optional.
//
// The vendor couplers (engine to port) hand the plug's IQZTuneVariablesVendor to the port's
// slot, which makes it the vendor of the tuned variables. A port's slot is an object of its own
// (made on first request, published once), because the slot's set_Input is not the port's.
//
// RegisterVariablesSockets registers the four definition vendors, the four port vendors (each
// serving the definition vendor of its kind), the two coupler definition vendors and the two
// coupler vendors; FinalizeVariablesSockets withdraws them.
#pragma once

#include <atomic>
#include <mutex>

#include "data/table/column_types.h"
#include "data/variables/tune_variables.h"
#include "model/couplers/coupler_defs.h"
#include "model/couplers/couplers.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"
#include "model/ports/output_socket_types.h"
#include "model/ports/port_defs.h"
#include "model/ports/port_families.h"
#include "model/ports/ports.h"
#include "model/vendors/variable_vendors.h"

namespace qz {

class TQZTuneVariablesSocket;

// What a user may edit of the variables of a tune-variables port: 415, with fpUsageType 479
// when the vendor lets the usage type be configured.
inline constexpr TQZFieldProperties kEditableTuneVariableProperties{
    fpName, fpDisplayName, fpDataType, fpDataKind, fpSize, fpIndex, fpID};
inline constexpr TQZFieldProperties kEditableConfigurableTuneVariableProperties{
    fpName, fpDisplayName, fpDataType, fpDataKind, fpSize, fpUsageType, fpIndex, fpID};
static_assert(kEditableTuneVariableProperties.Bits() == 415);
static_assert(kEditableConfigurableTuneVariableProperties.Bits() == 479);

// The default context usage types of the tune-variables definition: every context usage type
// but cutUnspecified, cutUseless, cutExcluded and cutUsed (65512).
inline constexpr TQZContextUsageTypes kTuneVariablesContextUsageTypes =
    TQZContextUsageTypes::FromBits(65512);

// ---------------------------------------------------------------------------------------
// The vendor of the boundary's "Variables" input: a common tune vendor whose restricted usage
// types admit Variant too.

class TQZInputVariablesVendor : public TQZCommonTuneVariablesVendor {
  QZ_CLASS(TQZInputVariablesVendor, TQZCommonTuneVariablesVendor)

 public:
  using TQZCommonTuneVariablesVendor::TQZCommonTuneVariablesVendor;
  // Every data type for utUnspecified; dtValid (126) for every other usage type.
  void GetVariableConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes) override;
};

// ---------------------------------------------------------------------------------------
// Definitions.

class TQZTuneVariablesSocketDef
    : public TQZImplementsForwarding<TQZModelInputSocketDef,
                                     TQZForwards<IQZModelInputSocketDefBuilder>,
                                     IQZTuneVariablesSocketDefBuilder> {
  QZ_CLASS(TQZTuneVariablesSocketDef, TQZModelInputSocketDef)

 public:
  using TQZForward::TQZForward;

  // The stored vendor; without one the shared common tune vendor of DefaultValidContext-
  // UsageTypes and DefaultUsageTypeConfigurable, which is not stored.
  Ref<IQZTuneVariablesVendor> get_VariablesVendor() override;
  bool get_AutoSyncVariables() override { return fAutoSyncVariables.load(); }
  void set_AutoSyncVariables(bool Value) override { fAutoSyncVariables.store(Value); }
  void set_VariablesVendor(IQZTuneVariablesVendor* Value) override;
  // False removes spMinor too; True adds spOptional. Through every builder interface.
  void set_Optional(bool Value) override;
  bool get_Minor() override { return get_SocketParameters().Contains(spMinor); }
  // True adds spOptional too; False removes spMinor only.
  void set_Minor(bool Value) override;
  // The inherited parameters (once), then the vendor (a source without a stored vendor passes
  // on its shared default, which this definition then stores) and AutoSyncVariables of the
  // source, an IQZTuneVariablesSocketDef (else the interface-cast error).
  void Initialize(IUnknown* AObject) override;

  const TQZTypeInfo* InputIntfType() const override { return TypeInfoOf<IQZVariables>(); }
  // The key of the shared vendor a definition without one answers.
  virtual TQZContextUsageTypes DefaultValidContextUsageTypes() const {
    return kTuneVariablesContextUsageTypes;
  }
  virtual bool DefaultUsageTypeConfigurable() const { return true; }

 protected:
  // The shared vendor of the kind's key.
  virtual Ref<IQZTuneVariablesVendor> SharedVariablesVendor();
  // "InterfaceConstraint", then "TuneVariablesConstraint" and
  // "TuneVariablesStatisticsConstraint", made by the vendors of the constraint definition
  // vendors locator that Context's chain holds.
  void CreateDefaultConstraintDefs(IQZModelSocketConstraintDefItems* items) override;
  void DoDispose() override;

 private:
  std::mutex fLock;
  Ref<IQZTuneVariablesVendor> fVariablesVendor;  // under fLock
  std::atomic<bool> fAutoSyncVariables{true};
};

// The definition of a node's "ControlVariables" input: the shared vendor of {cutUnspecified,
// cutUsed}, usage types not configurable; IsService is the spService bit.
class TQZControlVariablesInputSocketDef
    : public TQZImplementsForwarding<
          TQZTuneVariablesSocketDef, TQZForwards<IQZTuneVariablesSocketDefBuilder>,
          IQZControlVariablesInputSocketDef, IQZControlVariablesInputSocketDefBuilder> {
  QZ_CLASS(TQZControlVariablesInputSocketDef, TQZTuneVariablesSocketDef)

 public:
  using TQZForward::TQZForward;
  bool get_IsService() override { return get_SocketParameters().Contains(spService); }
  void set_IsService(bool Value) override { SetParameter(spService, Value); }
  TQZContextUsageTypes DefaultValidContextUsageTypes() const override { return cutCommon; }
  bool DefaultUsageTypeConfigurable() const override { return false; }
};

// The definition of the outer "Variables" port of a nested workflow's boundary: it stores the
// shared TQZInputVariablesVendor of {cutUnspecified, cutUsed}, usage types configurable, when
// it is made.
class TQZInputVariablesSocketDef
    : public TQZImplementsForwarding<
          TQZTuneVariablesSocketDef, TQZForwards<IQZTuneVariablesSocketDefBuilder>,
          IQZInputVariablesSocketDef, IQZInputVariablesSocketDefBuilder> {
  QZ_CLASS(TQZInputVariablesSocketDef, TQZTuneVariablesSocketDef)

 public:
  TQZInputVariablesSocketDef(IQZModelInputSocketDefVendor* vendor, IQZInterfacesScope* context);
  TQZContextUsageTypes DefaultValidContextUsageTypes() const override { return cutCommon; }
  bool DefaultUsageTypeConfigurable() const override { return true; }
};

// The definition of an input that takes a linked node's component: it declares no interface;
// its one constraint ("ComponentInputConstraint") asks the linked component's engine for
// EngineGuid.
class TQZComponentInputReferenceSocketDef
    : public TQZImplementsForwarding<TQZModelInputSocketDef,
                                     TQZForwards<IQZModelInputSocketDefBuilder>,
                                     IQZComponentInputReferenceSocketDefBuilder> {
  QZ_CLASS(TQZComponentInputReferenceSocketDef, TQZModelInputSocketDef)

 public:
  using TQZForward::TQZForward;
  TGUID get_EngineGuid() override;
  void set_EngineGuid(const TGUID& Value) override;
  // No interface type: the interface asked for is EngineGuid.
  const TQZTypeInfo* InputIntfType() const override { return nullptr; }
  TGUID InputIntfGuid() const override;

 protected:
  // Only "ComponentInputConstraint", initialised with the definition and EngineGuid.
  void CreateDefaultConstraintDefs(IQZModelSocketConstraintDefItems* items) override;

 private:
  mutable std::mutex fLock;
  TGUID fEngineGuid{};  // under fLock
};

// ---------------------------------------------------------------------------------------
// Definition vendors. The class factory of a kind is its own factory interface, whose creation
// method answers the kind's builder; the factory getters of the parent vendor interfaces answer
// the same object.

// The default parameters of the tune-variables and component reference kinds.
inline constexpr TQZSocketParameters kOptionalMinorParameters{spOptional, spMinor};

class TQZTuneVariablesSocketDefVendor
    : public TQZSocketDefVendorOf<
          TQZTuneVariablesSocketDef, TQZModelInputSocketDefVendor, IQZTuneVariablesSocketDefBuilder,
          IQZTuneVariablesSocketDefFactory, IQZTuneVariablesSocketDefVendor> {
  QZ_CLASS(TQZTuneVariablesSocketDefVendor, TQZModelInputSocketDefVendor)

 public:
  Ref<IQZTuneVariablesSocketDefFactory> GetTuneVariablesSocketDefFactory() override {
    return OwnFactory();
  }
  Ref<IQZTuneVariablesSocketDefBuilder> CreateTuneVariablesSocketDef() override {
    return NewBuilder();
  }
  TQZSocketParameters GetSocketParameters() const override { return kOptionalMinorParameters; }
};

// Caption "Control Variables"; {spOptional, spMinor, spService} (131).
class TQZControlVariablesInputSocketDefVendor
    : public TQZSocketDefVendorOf<
          TQZControlVariablesInputSocketDef, TQZTuneVariablesSocketDefVendor,
          IQZControlVariablesInputSocketDefBuilder, IQZControlVariablesInputSocketDefFactory,
          IQZControlVariablesInputSocketDefVendor> {
  QZ_CLASS(TQZControlVariablesInputSocketDefVendor, TQZTuneVariablesSocketDefVendor)

 public:
  Ref<IQZControlVariablesInputSocketDefFactory> GetControlVariablesInputSocketDefFactory()
      override {
    return OwnFactory();
  }
  Ref<IQZControlVariablesInputSocketDefBuilder> CreateControlVariablesInputSocketDef() override {
    return NewBuilder();
  }
  std::string GetCaption() override { return "Control Variables"; }
  TQZSocketParameters GetSocketParameters() const override {
    return TQZSocketParameters{spOptional, spMinor, spService};
  }
};

// Caption "Variables"; {spOptional, spMinor, spInside, spOutside} (51), paired inside and
// outside with the boundary's inner "Variables" output (IQZOutputVariablesSocketDefVendor).
class TQZInputVariablesSocketDefVendor
    : public TQZSocketDefVendorOf<TQZInputVariablesSocketDef, TQZTuneVariablesSocketDefVendor,
                                  IQZInputVariablesSocketDefBuilder,
                                  IQZInputVariablesSocketDefFactory,
                                  IQZInputVariablesSocketDefVendor> {
  QZ_CLASS(TQZInputVariablesSocketDefVendor, TQZTuneVariablesSocketDefVendor)

 public:
  Ref<IQZInputVariablesSocketDefFactory> GetInputVariablesSocketDefFactory() override {
    return OwnFactory();
  }
  Ref<IQZInputVariablesSocketDefBuilder> CreateInputVariablesSocketDef() override {
    return NewBuilder();
  }
  std::string GetCaption() override { return "Variables"; }
  TQZSocketParameters GetSocketParameters() const override {
    return TQZSocketParameters{spOptional, spMinor, spInside, spOutside};
  }
  const TQZTypeInfo* InsideCounterpartType() const override {
    return TypeInfoOf<IQZOutputVariablesSocketDefVendor>();
  }
  const TQZTypeInfo* OutsideCounterpartType() const override {
    return TypeInfoOf<IQZOutputVariablesSocketDefVendor>();
  }
};

class TQZComponentInputReferenceSocketDefVendor
    : public TQZSocketDefVendorOf<TQZComponentInputReferenceSocketDef, TQZModelInputSocketDefVendor,
                                  IQZComponentInputReferenceSocketDefBuilder,
                                  IQZComponentInputReferenceSocketDefFactory,
                                  IQZComponentInputReferenceSocketDefVendor> {
  QZ_CLASS(TQZComponentInputReferenceSocketDefVendor, TQZModelInputSocketDefVendor)

 public:
  Ref<IQZComponentInputReferenceSocketDefFactory> GetComponentInputReferenceSocketDefFactory()
      override {
    return OwnFactory();
  }
  Ref<IQZComponentInputReferenceSocketDefBuilder> CreateComponentInputReferenceSocketDef()
      override {
    return NewBuilder();
  }
  TQZSocketParameters GetSocketParameters() const override { return kOptionalMinorParameters; }
};

// ---------------------------------------------------------------------------------------
// Ports.

// The vendor-coupler slot of a tune-variables port: an object of its own, contained in the
// port (a reference to it keeps the port alive), that holds the port weakly. It answers the
// slot interfaces the port takes (its kind's) and hands every other query to the port.
class TQZTuneVariablesVendorSlot
    : public TQZImplements<TQZContainedObject, IQZTuneVariablesVendorCouplerSlot,
                           IQZControlVariablesVendorCouplerSlot> {
  QZ_CLASS(TQZTuneVariablesVendorSlot, TQZContainedObject)

 public:
  explicit TQZTuneVariablesVendorSlot(TQZTuneVariablesSocket* port);
  // The object (an IQZTuneVariablesVendor, else the interface-cast error; nil clears it)
  // becomes the vendor of the port's tuned variables; nothing once the port is gone.
  void set_Input(IUnknown* AInput) override;

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  Ref<IQZReference> fPort;  // weak
};

// The tune-variables input port: owns its tuned variables (made with the port, without an
// owner, in the port's scope) and drives them through the port's brackets.
class TQZTuneVariablesSocket
    : public TQZImplementsForwarding<TQZModelInputSocket, TQZForwards<IQZModelInputSocket>,
                                     IQZTuneVariablesSocket, IQZModelComponentSocketCouplerPlug,
                                     IQZModelSocketAutoMappingInfo> {
  QZ_CLASS(TQZTuneVariablesSocket, TQZModelInputSocket)
  QZ_PUBLISHED(TQZTuneVariablesSocket)

 public:
  explicit TQZTuneVariablesSocket(IQZModelInputSocketVendor* vendor);
  ~TQZTuneVariablesSocket() override;

  // The tuned variables' Verify.
  void Verify() override;

  // IQZTuneVariablesSocket
  Ref<IQZTuneVariablesVendor> get_VariablesVendor() override;
  Ref<IQZTuneVariables> get_Variables() override;
  // 415, or 479 when the vendor answers get_UsageTypeConfigurable True.
  TQZFieldProperties get_EditableVariableProperties() override;
  // The plug of the component's socket coupler: the tuned variables as IQZVariables.
  Ref<IUnknown> get_Output() override;
  // The tuned variables' SyncThroughVariables (True once disposed).
  bool get_AutoMapping() override;
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZTuneVariablesSocket>();
  }

  // The owned tuned variables; nil once disposed.
  TQZTuneVariables* TuneVariables() const noexcept { return fTune; }
  // The vendor-coupler slot's input: the object as IQZTuneVariablesVendor (the interface-cast
  // error otherwise) becomes the tuned variables' vendor.
  void SetVendorInput(IUnknown* AInput);
  // Whether the port's vendor slot answers a slot interface: the tune-variables slot here.
  virtual bool TakesVendorSlot(const TGUID& iid) const noexcept {
    return iid == IQZTuneVariablesVendorCouplerSlot::IID;
  }
  // The kind's slots and the slot interfaces they derive from (through which the couplers
  // hand the product over).
  bool AnswersWithVendorSlot(const TGUID& iid) const noexcept;
  // The slot, made on first request and published once (threads asking at once all get the
  // one kept; the others' are released); nil once disposed.
  Ref<IUnknown> VendorSlot();

  // The child "Variables": required when loading.
  void LoadVariables(IQZConfigReaderElement* parent);
  void SaveVariables(IQZConfigWriterElement* parent);

 protected:
  // The constraints, then from the definition (an IQZTuneVariablesSocketDef, else the
  // interface-cast error) the tuned variables' vendor and SyncThroughVariables (stored without
  // synchronising).
  void AfterInitialize() override;
  // The object as IQZVariables (nil stays nil; else the interface-cast error) becomes the
  // source of the tuned variables. Given variables in place of others (directly, or after the
  // port was unlinked from some since its load) a configured port's variables first follow the
  // new source's (FollowReplacedSource). A port never configured then takes over the source's
  // whole structure, a configured one synchronises (SyncWithSource).
  void SetInputInternal(IUnknown* AInput) override;
  // No source and no variables.
  bool IsConfigEmpty() override;
  // The tuned variables' configurable state.
  TQZModelSocketConfigState GetConfigState() override;
  // With spAllowInactiveInput, a source that is there but not active leaves the tuned
  // variables alone at activation.
  bool CanUseVariables();
  void DoExecute(IUnknown* context) override;
  void DoActivationBegin() override;
  void DoActivationEnd(bool failed) override;
  void DoActivationPrepare() override;
  void DoOperationBegin() override;
  void DoOperationEnd(bool failed) override;
  // The tuned variables close (with full, their state is computed again); variables being
  // edited are left to the bracket that edits them.
  void DoReset(bool full) override;
  // Also answers the vendor slot interfaces (AnswersWithVendorSlot) with the vendor slot.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  void TuneChanged() { Changed(); }
  void ReleaseTune() noexcept;

  TQZTuneVariables* fTune = nullptr;  // owned
  Ref<IQZDelegateConnectionCookie> fChangeSubscription;
  std::atomic<TQZTuneVariablesVendorSlot*> fSlot{nullptr};  // owned, made on first request
  // Unlinked from a source since the load: the next source linked replaces it.
  std::atomic<bool> fUnlinked{false};
};

// The "ControlVariables" input: a tune port that also takes the control-variables engine's
// vendor through the control coupler.
class TQZControlVariablesSocket : public TQZTuneVariablesSocket {
  QZ_CLASS(TQZControlVariablesSocket, TQZTuneVariablesSocket)

 public:
  using TQZTuneVariablesSocket::TQZTuneVariablesSocket;
  bool TakesVendorSlot(const TGUID& iid) const noexcept override {
    return iid == IQZControlVariablesVendorCouplerSlot::IID ||
           TQZTuneVariablesSocket::TakesVendorSlot(iid);
  }
};

// The outer "Variables" port of a nested workflow's boundary.
class TQZInputVariablesSocket
    : public TQZImplementsForwarding<TQZTuneVariablesSocket, TQZForwards<IQZTuneVariablesSocket>,
                                     IQZInputVariablesSocket> {
  QZ_CLASS(TQZInputVariablesSocket, TQZTuneVariablesSocket)

 public:
  using TQZForward::TQZForward;
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZInputVariablesSocket>();
  }
};

// Takes a linked node's component and holds its engine; always configured.
class TQZComponentInputReferenceSocket
    : public TQZImplementsForwarding<TQZModelInputSocket, TQZForwards<IQZModelInputSocket>,
                                     IQZComponentInputReferenceSocket> {
  QZ_CLASS(TQZComponentInputReferenceSocket, TQZModelInputSocket)

 public:
  using TQZForward::TQZForward;
  // The engine of the component linked last; nil without a link.
  Ref<IQZModelComponentEngine> get_ModelComponentEngine() override;
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZComponentInputReferenceSocket>();
  }

 protected:
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
  // Nil clears the engine; otherwise the object as IQZModelComponent (the interface-cast
  // error, the engine kept, when it is none) gives its engine.
  void SetInputInternal(IUnknown* AInput) override;
  void DoDispose() override;

 private:
  std::mutex fLock;
  Ref<IQZModelComponentEngine> fEngine;  // under fLock
};

// ---------------------------------------------------------------------------------------
// Port vendors.

template <Interface VendorIntf, Interface DefVendorIntf, Interface PortIntf, class Port>
class TQZVariablesInputSocketVendorOf
    : public TQZModelInputSocketVendorOf<VendorIntf, DefVendorIntf, Port> {
  QZ_CLASS(TQZVariablesInputSocketVendorOf, TQZModelInputSocketVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<PortIntf>(); }
};

class TQZTuneVariablesSocketVendor
    : public TQZVariablesInputSocketVendorOf<IQZTuneVariablesSocketVendor,
                                             IQZTuneVariablesSocketDefVendor,
                                             IQZTuneVariablesSocket, TQZTuneVariablesSocket> {
  QZ_CLASS(TQZTuneVariablesSocketVendor, TQZModelInputSocketVendor)
};

class TQZControlVariablesInputSocketVendor
    : public TQZVariablesInputSocketVendorOf<IQZControlVariablesInputSocketVendor,
                                             IQZControlVariablesInputSocketDefVendor,
                                             IQZTuneVariablesSocket, TQZControlVariablesSocket> {
  QZ_CLASS(TQZControlVariablesInputSocketVendor, TQZModelInputSocketVendor)
};

class TQZInputVariablesSocketVendor
    : public TQZVariablesInputSocketVendorOf<IQZInputVariablesSocketVendor,
                                             IQZInputVariablesSocketDefVendor,
                                             IQZInputVariablesSocket, TQZInputVariablesSocket> {
  QZ_CLASS(TQZInputVariablesSocketVendor, TQZModelInputSocketVendor)
};

class TQZComponentInputReferenceSocketVendor
    : public TQZVariablesInputSocketVendorOf<
          IQZComponentInputReferenceSocketVendor, IQZComponentInputReferenceSocketDefVendor,
          IQZComponentInputReferenceSocket, TQZComponentInputReferenceSocket> {
  QZ_CLASS(TQZComponentInputReferenceSocketVendor, TQZModelInputSocketVendor)
};

// ---------------------------------------------------------------------------------------
// Vendor couplers (engine to port): the engine's plug puts out its tune-variables vendor, the
// port's slot takes it.

class TQZTuneVariablesVendorCouplerDefVendor
    : public TQZModelEngineToSocketUniversalCouplerDefVendorOf<
          IQZTuneVariablesVendorCouplerDefVendor, IQZTuneVariablesVendorCouplerDef> {
  QZ_CLASS(TQZTuneVariablesVendorCouplerDefVendor, TQZModelEngineToSocketUniversalCouplerDefVendor)
};

class TQZTuneVariablesVendorCouplerVendor
    : public TQZModelEngineToSocketUniversalCouplerVendorOf<
          IQZTuneVariablesVendorCouplerVendor, IQZTuneVariablesVendorCoupler,
          IQZTuneVariablesVendorCouplerDefVendor, IQZTuneVariablesVendorCouplerPlug,
          IQZTuneVariablesVendorCouplerSlot> {
  QZ_CLASS(TQZTuneVariablesVendorCouplerVendor, TQZModelEngineToSocketUniversalCouplerVendor)
};

class TQZControlVariablesVendorCouplerDefVendor
    : public TQZModelEngineToSocketUniversalCouplerDefVendorOf<
          IQZControlVariablesVendorCouplerDefVendor, IQZControlVariablesVendorCouplerDef> {
  QZ_CLASS(TQZControlVariablesVendorCouplerDefVendor,
           TQZModelEngineToSocketUniversalCouplerDefVendor)
};

class TQZControlVariablesVendorCouplerVendor
    : public TQZModelEngineToSocketUniversalCouplerVendorOf<
          IQZControlVariablesVendorCouplerVendor, IQZControlVariablesVendorCoupler,
          IQZControlVariablesVendorCouplerDefVendor, IQZControlVariablesVendorCouplerPlug,
          IQZControlVariablesVendorCouplerSlot> {
  QZ_CLASS(TQZControlVariablesVendorCouplerVendor, TQZModelEngineToSocketUniversalCouplerVendor)
};

// ---------------------------------------------------------------------------------------
// Module initialisation: the vendors above and the configuration type of the tune port.
// Finalisation withdraws them.
void RegisterVariablesSockets();
void FinalizeVariablesSockets() noexcept;

}  // namespace qz
