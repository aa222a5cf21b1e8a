/*
 * Implements the definitions and ports through which a node offers variables. A definition holds
 * the settings, among them a variables vendor kept under a lock; on initialisation a port reads
 * them in AfterInitialize and hands vendor, produce type or kind to the variables object it owns.
 * From then on the port's hooks drive that object: the operation pair brackets editing, the
 * activation pair brackets opening, and a reset closes. Once a port is disposed the object is
 * gone, so the methods test the pointer before they forward. Registration and finalisation at the
 * end add and withdraw the vendors that create all this.
 */
#include "model/ports/variables_output_ports.h"

#include <utility>

#include "config/persist_helpers.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/registry/registries.h"
#include "core/registry/vendors.h"
#include "core/threads/atomics.h"
#include "model/vendors/variable_vendors.h"

namespace qz {

namespace {

// Variables of the class contained in the port (the controller), without an owner.
template <class T>
TQZCustomVariables* CreateContainedVariables(IUnknown* controller) {
  return New<T>(controller, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZVariablesOutputSocketDef

Ref<IQZVariablesVendor> TQZVariablesOutputSocketDef::get_VariablesVendor() {
  {
    // The lock covers only the look at the stored vendor. The block ends before
    // CreateVariablesVendor, a virtual call into the kind, so that call never runs with fLock
    // held.
    std::lock_guard guard(fLock);
    if (fVariablesVendor) return fVariablesVendor;
  }
  return CreateVariablesVendor(DefaultValidUsageTypes());
}

// Answers what the vendor allows, not the set that was given. An editable definition set to
// {utUnspecified} still reports the shared plain vendor's usage types, because its
// CreateVariablesVendor ignores the set. Without a vendor the answer is the empty set.
TQZUsageTypes TQZVariablesOutputSocketDef::get_ValidUsageTypes() {
  Ref<IQZVariablesVendor> vendor = get_VariablesVendor();
  return vendor ? vendor->get_ValidUsageTypes() : TQZUsageTypes{};
}

void TQZVariablesOutputSocketDef::set_ValidUsageTypes(TQZUsageTypes Value) {
  // Created before the lock is taken: fLock is not held during the virtual call, and if the call
  // raises, the vendor stored earlier stays in place.
  Ref<IQZVariablesVendor> vendor = CreateVariablesVendor(Value);
  std::lock_guard guard(fLock);
  fVariablesVendor = std::move(vendor);
}

void TQZVariablesOutputSocketDef::Initialize(IUnknown* AObject) {
  TQZCustomVariablesOutputSocketDef::Initialize(AObject);
  Ref<IQZVariablesOutputSocketDef> source =
      QueryInterfaceOrRaise<IQZVariablesOutputSocketDef>(AObject);
  // Only the usage types are taken from the source; the vendor comes from this kind's own
  // CreateVariablesVendor. The result is stored even when the source had been given no types,
  // since the source then answers for its default vendor.
  set_ValidUsageTypes(source->get_ValidUsageTypes());
}

void TQZVariablesOutputSocketDef::DoDispose() {
  // Declared outside the locked block so that the reference is let go when the function returns,
  // after fLock is free and the inherited disposal has run. A vendor destroyed by this release
  // cannot run its destructor under the lock.
  Ref<IQZVariablesVendor> vendor;
  {
    std::lock_guard guard(fLock);
    vendor = std::move(fVariablesVendor);
  }
  TQZImplements::DoDispose();
}

Ref<IQZVariablesVendor> TQZEditableVariablesOutputSocketDef::CreateVariablesVendor(
    TQZUsageTypes /*usageTypes*/) {
  return DefaultVariablesVendor();
}

void TQZDerivedVariablesOutputSocketDef::Initialize(IUnknown* AObject) {
  TQZEditableVariablesOutputSocketDef::Initialize(AObject);
  Ref<IQZDerivedVariablesOutputSocketDef> source =
      QueryInterfaceOrRaise<IQZDerivedVariablesOutputSocketDef>(AObject);
  set_DefaultProduceType(source->get_DefaultProduceType());
  set_GenerateThroughVariables(source->get_GenerateThroughVariables());
}

Ref<IQZVariablesVendor> TQZDerivedVariablesOutputSocketDef::CreateVariablesVendor(
    TQZUsageTypes usageTypes) {
  return FindOutputVariablesVendor(usageTypes, false);
}

Ref<IQZVariablesVendor> TQZModelVariablesOutputSocketDef::CreateVariablesVendor(
    TQZUsageTypes /*usageTypes*/) {
  return DefaultVariablesVendor();
}

Ref<IUnknown> TQZVariablesOutputSocketDefVendor::DoCreateInstance(const TGUID& /*iid*/) {
  // Control has to leave through Raise, since no value is returned after it.
  CreateAbstractError(this, "DoCreateInstance")->Raise();
}

// ---------------------------------------------------------------------------------------
// TQZCustomVariablesOutputSocket

Ref<IQZVariables> TQZCustomVariablesOutputSocket::get_Variables() {
  // Null once the port is disposed. The pointer is fetched once per call, so the test and the use
  // see the same value; the methods below follow the same pattern and answer 0, NotConfigured or
  // nothing at all.
  TQZCustomVariables* variables = VariablesObject();
  return variables ? Ref<IQZVariables>(static_cast<IQZVariables*>(variables)) : nullptr;
}

TQZFieldProperties TQZCustomVariablesOutputSocket::get_EditableVariableProperties() {
  TQZCustomVariables* variables = VariablesObject();
  Ref<IQZVariableItems> elements = variables ? variables->get_Elements() : nullptr;
  Ref<IQZVariablesVendor> vendor = elements ? elements->GetVariablesVendor() : nullptr;
  // Equality, not membership: a vendor that allows utUnspecified together with another usage type
  // gets the wider set. The two sets differ only in fpDefaultUsageType, which accounts for 447 -
  // 415 = 32.
  if (vendor && vendor->get_ValidUsageTypes() == TQZUsageTypes{utUnspecified}) {
    return kEditableUnspecifiedVariableProperties;
  }
  return kEditableOutputVariableProperties;
}

int64_t TQZCustomVariablesOutputSocket::get_ItemCount() {
  TQZCustomVariables* variables = VariablesObject();
  return variables ? variables->get_Count() : 0;
}

std::vector<TQZOutputSocketHintParameter> TQZCustomVariablesOutputSocket::get_HintInfo() {
  return {TQZOutputSocketHintParameter{"Variables", get_ItemCount()}};
}

void TQZCustomVariablesOutputSocket::DoVerify() {
  if (TQZCustomVariables* variables = VariablesObject()) variables->Verify(nullptr, nullptr, false);
}

TQZModelSocketConfigState TQZCustomVariablesOutputSocket::GetConfigState() {
  TQZCustomVariables* variables = VariablesObject();
  return variables ? ConfigStateOf(variables->GetConfigurableState())
                   : TQZModelSocketConfigState::NotConfigured;
}

void TQZCustomVariablesOutputSocket::DoExecute(IUnknown* /*context*/) {
  if (TQZCustomVariables* variables = VariablesObject()) variables->Prepare();
}

// Opens the variables for the activation; DoActivationEnd completes the pair and passes on whether
// the activation failed.
void TQZCustomVariablesOutputSocket::DoActivationBegin() {
  if (TQZCustomVariables* variables = VariablesObject()) variables->Open();
}

void TQZCustomVariablesOutputSocket::DoActivationEnd(bool failed) {
  if (TQZCustomVariables* variables = VariablesObject()) variables->FinishOpen(failed);
}

void TQZCustomVariablesOutputSocket::DoReset(bool full) {
  TQZCustomVariables* variables = VariablesObject();
  // DoOperationEnd posts only variables it still finds in vsEdit, so a reset that arrives during
  // an operation must leave that state alone.
  if (!variables || variables->State() == vsEdit) return;
  variables->Close(full);
  // Without the full recomputation a closed set would stay vsClosing.
  if (variables->State() == vsClosing) variables->UpdateState(false);
}

// ---------------------------------------------------------------------------------------
// TQZVariablesOutputSocket

TQZVariablesOutputSocket::TQZVariablesOutputSocket(IQZModelOutputSocketVendor* vendor)
    : TQZForward(vendor, &CreateContainedVariables<TQZVariables>) {}

// The vendor is read at this moment. A later set_ValidUsageTypes on the definition notifies no
// port, so it does not reach variables already set up. The cast comes before the disposal test, so
// a definition of the wrong kind raises even on a disposed port.
void TQZVariablesOutputSocket::AfterInitialize() {
  TQZCustomVariablesOutputSocket::AfterInitialize();
  Ref<IQZVariablesOutputSocketDef> def =
      QueryInterfaceOrRaise<IQZVariablesOutputSocketDef>(get_SocketDef());
  TQZVariables* vars = OwnedVariables();
  if (!vars) return;
  Ref<IQZVariablesVendor> vendor = def->get_VariablesVendor();
  vars->Items()->SetVariablesVendor(vendor.get());
}

// The qualified call runs exactly TQZVariables' Prepare, even if the owned object is of a subclass
// with an override. DoExecute makes the unqualified call instead. The editing begun here lasts
// until DoOperationEnd.
void TQZVariablesOutputSocket::DoOperationBegin() {
  TQZVariables* vars = OwnedVariables();
  if (!vars) return;
  // The locale format settings of the surroundings (the plain variables' preparation).
  vars->TQZVariables::Prepare();
  vars->Edit();
}

void TQZVariablesOutputSocket::DoOperationEnd(bool failed) {
  TQZVariables* vars = OwnedVariables();
  // The flag is inverted: a failed operation calls Post(false). The state test makes the end
  // harmless when no editing is under way, for example after the workflow kind has already left it
  // because its sources were missing.
  if (vars && vars->State() == vsEdit) vars->Post(!failed);
}

void TQZVariablesOutputSocket::LoadVariables(IQZConfigReaderElement* parent) {
  TQZVariables* vars = OwnedVariables();
  if (!vars) return;  // disposed
  LoadObject(parent, static_cast<IQZConfigPersist*>(vars), "Variables");
}

void TQZVariablesOutputSocket::SaveVariables(IQZConfigWriterElement* parent) {
  if (TQZVariables* vars = OwnedVariables()) {
    SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(vars), "Variables");
  }
}

namespace {

// Passed to the table below as a function, so the scheme type is asked for by the table's reader
// and not while the table is being written.
Ref<IQZConfigSchemeType> VariablesElementType() { return TQZVariables::PublishedSchemeType(); }

}  // namespace

// The two Child methods are not virtual but call the virtual LoadVariables and SaveVariables. A
// subclass such as the workflow kind can therefore change how the child is stored without a table
// of its own.
QZ_PUBLISHED_PROPERTIES(
    TQZVariablesOutputSocket,
    ChildElement<&TQZVariablesOutputSocket::LoadVariablesChild,
                 &TQZVariablesOutputSocket::SaveVariablesChild>("Variables", &VariablesElementType)
        .Caption("Переменные"))

// ---------------------------------------------------------------------------------------
// TQZEditableVariablesOutputSocket

Ref<IQZEditableVariables> TQZEditableVariablesOutputSocket::GetEditableVariables() {
  TQZCustomVariables* vars = VariablesObject();
  return vars ? QueryInterfaceOrRaise<IQZEditableVariables>(static_cast<IQZVariables*>(vars))
              : nullptr;
}

// The step down to TQZVariables is needed because the base type does not give
// IQZEditableVariables. The cast is unchecked and relies on the constructors, which put a
// TQZVariables or a subclass into this kind of port.
Ref<IUnknown> TQZEditableVariablesOutputSocket::OutputOf(TQZCustomVariables* variables) {
  return Ref<IUnknown>(static_cast<IQZEditableVariables*>(static_cast<TQZVariables*>(variables)));
}

// ---------------------------------------------------------------------------------------
// TQZDerivedVariablesOutputSocket

TQZDerivedVariablesOutputSocket::TQZDerivedVariablesOutputSocket(IQZModelOutputSocketVendor* vendor)
    : TQZForward(vendor, &CreateContainedVariables<TQZDerivedVariables>) {
  // These values match the initial values of the port's own fields. They must be handed over here
  // because AfterInitialize passes the produce type on only when it differs from the field: a
  // definition that says dptDefault would otherwise never reach the variables.
  if (TQZDerivedVariables* vars = DerivedVariables()) {
    vars->SetDefaultProduceType(dptDefault);
    vars->SetGenerateThroughVariables(true);
  }
}

Ref<IQZDerivedVariables> TQZDerivedVariablesOutputSocket::GetDerivedVariables() {
  TQZDerivedVariables* vars = DerivedVariables();
  return vars ? Ref<IQZDerivedVariables>(static_cast<IQZDerivedVariables*>(vars)) : nullptr;
}

// The port's own choice wins and dptDefault means no choice. With dptDefault here and a type X in
// the definition the result is X; with Y here it is Y whatever the definition says; with
// dptDefault in both it stays dptDefault.
TQZDerivedProxyProduceType TQZDerivedVariablesOutputSocket::EffectiveProduceType() const noexcept {
  const TQZDerivedProxyProduceType own = fDefaultProduceType.load();
  return own != dptDefault ? own : fDefinitionProduceType.load();
}

void TQZDerivedVariablesOutputSocket::HandProduceType() {
  if (TQZDerivedVariables* vars = DerivedVariables()) {
    vars->SetDefaultProduceType(EffectiveProduceType());
  }
}

void TQZDerivedVariablesOutputSocket::set_DefaultProduceType(TQZDerivedProxyProduceType Value) {
  // The exchange stores and compares in one step, so of two threads setting the same new value
  // only one goes on to announce it. The store must come before HandProduceType, which reads the
  // field again through EffectiveProduceType.
  if (fDefaultProduceType.exchange(Value) == Value) return;
  HandProduceType();
  Changed();
}

bool TQZDerivedVariablesOutputSocket::get_AutoMapping() {
  TQZDerivedVariables* vars = DerivedVariables();
  return vars ? vars->GetSyncThroughVariables() : true;
}

void TQZDerivedVariablesOutputSocket::set_Input(IUnknown* AInput) {
  Ref<IQZVariables> input;
  // Cast before anything is connected: an object of another kind raises and the former input
  // stays.
  if (AInput) input = QueryInterfaceOrRaise<IQZVariables>(AInput);
  if (TQZDerivedVariables* vars = DerivedVariables()) vars->SetInputVariables(input.get());
}

void TQZDerivedVariablesOutputSocket::AfterInitialize() {
  TQZEditableVariablesOutputSocket::AfterInitialize();
  Ref<IQZDerivedVariablesOutputSocketDef> def =
      QueryInterfaceOrRaise<IQZDerivedVariablesOutputSocketDef>(get_SocketDef());
  // Stored first, because HandProduceType works out the effective type from this field. If the
  // user has chosen a type, the same choice is handed over again and the definition's value only
  // waits behind it.
  if (fDefinitionProduceType.exchange(def->get_DefaultProduceType()) !=
      def->get_DefaultProduceType()) {
    HandProduceType();
  }
  const bool through = def->get_GenerateThroughVariables();
  fGenerateThroughVariables.store(through);
  if (TQZDerivedVariables* vars = DerivedVariables()) vars->SetGenerateThroughVariables(through);
}

void TQZDerivedVariablesOutputSocket::DoInvalidate() {
  if (TQZDerivedVariables* vars = DerivedVariables()) vars->InvalidateProxyVariableInfos(true);
}

Ref<IUnknown> TQZDerivedVariablesOutputSocket::OutputOf(TQZCustomVariables* variables) {
  return Ref<IUnknown>(
      static_cast<IQZDerivedVariables*>(static_cast<TQZDerivedVariables*>(variables)));
}

// The declared default must stay equal to the initial value of fDefaultProduceType, where
// dptDefault means that the definition decides.
QZ_PUBLISHED_PROPERTIES(TQZDerivedVariablesOutputSocket,
                        QZ_PROP_INTF(DefaultProduceType)
                            .Default(dptDefault)
                            .Caption("Тип создания производных переменных"))

// ---------------------------------------------------------------------------------------
// TQZModelVariablesOutputSocket

TQZModelVariablesOutputSocket::TQZModelVariablesOutputSocket(IQZModelOutputSocketVendor* vendor)
    : TQZForward(vendor, &CreateContainedVariables<TQZModelVariables>) {}

void TQZModelVariablesOutputSocket::RefreshPackageCustomVariables() {
  if (TQZModelVariables* vars = ModelVariables()) vars->RefreshPackageCustomVariables();
}

void TQZModelVariablesOutputSocket::SetUserVariables(IQZVariables* AVariables) {
  if (TQZModelVariables* vars = ModelVariables()) vars->SetUserVariables(AVariables);
}

// The kind has to be in place before the first DoOperationBegin, whose InitSources attaches
// sources according to it.
void TQZModelVariablesOutputSocket::AfterInitialize() {
  TQZVariablesOutputSocket::AfterInitialize();
  Ref<IQZModelVariablesOutputSocketDef> def =
      QueryInterfaceOrRaise<IQZModelVariablesOutputSocketDef>(get_SocketDef());
  if (TQZModelVariables* vars = ModelVariables()) vars->SetKind(def->get_ModelVariablesKind());
}

void TQZModelVariablesOutputSocket::DoOperationBegin() {
  TQZVariablesOutputSocket::DoOperationBegin();
  TQZModelVariables* vars = ModelVariables();
  if (!vars) return;
  // The inherited step has already put the variables into editing, so a failure from here on has
  // to undo that before it leaves.
  try {
    vars->InitSources(true, true);
  } catch (...) {
    // The port's bracket does not open: the variables leave the editing it began, so that the
    // next bracket can edit them again.
    try {
      vars->Post(false);
    } catch (...) {
      // The missing source is the error reported.
    }
    // Rethrows the exception of InitSources. The inner handler has ended by now, so a failure of
    // Post does not take its place.
    throw;
  }
}

void TQZModelVariablesOutputSocket::LoadVariables(IQZConfigReaderElement* parent) {
  if (!ModelVariables()) return;  // disposed
  LoadObject(parent, GetDummyConfigPersist().get(), "Variables");
}

void TQZModelVariablesOutputSocket::SaveVariables(IQZConfigWriterElement* parent) {
  if (ModelVariables()) SaveObject(parent, GetDummyConfigPersist().get(), "Variables");
}

// ---------------------------------------------------------------------------------------
// TQZOutputVariablesSocket

TQZOutputVariablesSocket::TQZOutputVariablesSocket(IQZModelOutputSocketVendor* vendor)
    : TQZForward(vendor, &CreateContainedVariables<TQZReferencedVariables>) {}

void TQZOutputVariablesSocket::DoDispose() {
  ClearInputSocketReference();
  TQZImplements::DoDispose();
}

Ref<IQZReferencedVariables> TQZOutputVariablesSocket::GetReferencedVariables() {
  TQZReferencedVariables* vars = ReferencedVariables();
  return vars ? Ref<IQZReferencedVariables>(static_cast<IQZReferencedVariables*>(vars)) : nullptr;
}

bool TQZOutputVariablesSocket::get_AutoMapping() {
  TQZReferencedVariables* vars = ReferencedVariables();
  Ref<IQZEditableVariables> source = vars ? vars->get_InputVariables() : nullptr;
  Ref<IQZTuneVariables> tuned = source.As<IQZTuneVariables>();
  return tuned ? tuned->get_SyncThroughVariables() : true;
}

void TQZOutputVariablesSocket::set_Input(IUnknown* AInput) {
  // Cleared before the cast, so an object of another kind raises with the old source still
  // connected, and the next lookup simply finds that source's port again.
  ClearInputSocketReference();
  Ref<IQZEditableVariables> source;
  if (AInput) source = QueryInterfaceOrRaise<IQZEditableVariables>(AInput);
  if (TQZReferencedVariables* vars = ReferencedVariables()) vars->SetInputVariables(source.get());
  // Again once the new input is in place: a lookup that read the old input in between is
  // refused, and the next one finds the new input's port.
  ClearInputSocketReference();
}

Ref<IQZModelInputSocketReference> TQZOutputVariablesSocket::InputSocketReference() {
  // The cache gets a function rather than the source itself, so the input is read at the time of
  // the lookup. After disposal it yields nil.
  return fInputSocket.Find([this] {
    TQZReferencedVariables* vars = ReferencedVariables();
    return vars ? vars->get_InputVariables() : nullptr;
  });
}

bool TQZOutputVariablesSocket::IsMarked() {
  // The port's own flag is tested first; when it is set, the input port is not looked up at all.
  return TQZImplements::IsMarked() || TQZBoundaryInputSocketCache::Marked(InputSocketReference());
}

TQZModelSocketConfigState TQZOutputVariablesSocket::GetConfigState() {
  // Open variables keep their state: only closed ones compute it again.
  if (TQZReferencedVariables* vars = ReferencedVariables()) {
    // The comparison depends on the order of the states: those up to vsPartlyConfigured count as
    // closed, so a state added to the enumeration must fall on the right side. No event is wanted,
    // since the variables' changes reach the port and a mere query would announce one.
    if (vars->State() <= vsPartlyConfigured) vars->UpdateState(false);
  }
  return TQZImplements::GetConfigState();
}

Ref<IUnknown> TQZOutputVariablesSocket::OutputOf(TQZCustomVariables* variables) {
  return Ref<IUnknown>(
      static_cast<IQZReferencedVariables*>(static_cast<TQZReferencedVariables*>(variables)));
}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

// Each vendor keeps a fixed slot, and finalisation walks both arrays whole. A new vendor needs a
// larger array and an index of its own. The lists are later asked to remove these objects by
// address, so they live at namespace scope.
TQZRegisteredSingletonRegistration gDefVendorRegs[4];
TQZRegisteredSingletonRegistration gPortVendorRegs[5];

}  // namespace

void RegisterVariablesOutputSockets() {
  RegisterPublishedClasses<TQZVariablesOutputSocket, TQZDerivedVariablesOutputSocket>();
  TQZRegisteredVendorsList& defs = ModelOutputSocketDefVendors();
  RegisterVendorClass<TQZEditableVariablesOutputSocketDefVendor>(defs, gDefVendorRegs[0]);
  RegisterVendorClass<TQZDerivedVariablesOutputSocketDefVendor>(defs, gDefVendorRegs[1]);
  RegisterVendorClass<TQZModelVariablesOutputSocketDefVendor>(defs, gDefVendorRegs[2]);
  RegisterVendorClass<TQZOutputVariablesSocketDefVendor>(defs, gDefVendorRegs[3]);
  TQZRegisteredVendorsList& ports = ModelOutputSocketVendors();
  RegisterVendorClass<TQZVariablesOutputSocketVendor>(ports, gPortVendorRegs[0]);
  RegisterVendorClass<TQZEditableVariablesOutputSocketVendor>(ports, gPortVendorRegs[1]);
  RegisterVendorClass<TQZDerivedVariablesOutputSocketVendor>(ports, gPortVendorRegs[2]);
  RegisterVendorClass<TQZModelVariablesOutputSocketVendor>(ports, gPortVendorRegs[3]);
  RegisterVendorClass<TQZOutputVariablesSocketVendor>(ports, gPortVendorRegs[4]);
}

void FinalizeVariablesOutputSockets() noexcept {
  // Port vendors first (out of the mapping locator too), then the definition vendors (out of
  // the boundary mapping locators too).
  auto withdraw = [](TQZRegisteredVendorsList& list, TQZRegisteredSingletonRegistration& reg) {
    // An exception is swallowed for each registration separately, so one failed removal neither
    // escapes this noexcept function nor keeps the remaining vendors registered. Finalize follows
    // whether or not the removal worked.
    try {
      list.RemoveRegistration(&reg);
    } catch (...) {
    }
    reg.Finalize();
  };
  for (TQZRegisteredSingletonRegistration& reg : gPortVendorRegs) {
    withdraw(ModelOutputSocketVendors(), reg);
  }
  for (TQZRegisteredSingletonRegistration& reg : gDefVendorRegs) {
    withdraw(ModelOutputSocketDefVendors(), reg);
  }
  // Released last, once the vendors that create these ports have been withdrawn, which reverses
  // the order of registration.
  ReleasePublishedClassTypes<TQZVariablesOutputSocket, TQZDerivedVariablesOutputSocket>();
}

}  // namespace qz
