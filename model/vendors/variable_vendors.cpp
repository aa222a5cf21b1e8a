/*
 * Decides which usage types and data types the variables of a list may have, which extension
 * vendors they get and whether the list passes verification. Extension vendors are gathered
 * through a chain of virtual hooks, where an override calls the inherited hook before adding its
 * own, and the result is cached per vendor. Vendors defined by a few plain values are shared
 * through two keyed tables and one atomic pointer, all filled on demand. Wrappers forward to a
 * given vendor or fall back to a shared one, and finalization releases what the tables and the
 * pointer hold.
 */
#include "model/vendors/variable_vendors.h"

#include <tuple>

#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/errors/except_utils.h"
#include "core/registry/shared_vendors.h"
#include "core/threads/atomics.h"
#include "core/values/enum_registry.h"
#include "data/variables/tune_variables.h"
#include "model/vendors/variable_def_extensions.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Plain vendors

Ref<IQZExtensionVendors> TQZVariableInfosVendor::get_ExtensionVendors() {
  // For variables vendors the collection runs from CollectExtensionVendors through
  // GetVariableInfoExtensionVendors to GetVariableExtensionVendors, so the last of these is the
  // one tune and mapping vendors override.
  return fExtensionVendors.Get(
      [this](std::vector<Ref<IQZExtensionVendor>>& vendors) { CollectExtensionVendors(vendors); });
}

void TQZVariableInfosVendor::DoDispose() {
  fExtensionVendors.Clear();
  TQZImplements::DoDispose();
}

TQZUsageTypes TQZVariablesVendor::get_ValidUsageTypes() { return utAdjustable; }

void TQZVariablesVendor::GetVariableConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes) {
  // The helper also fills in data kinds, which this interface does not report, so they are dropped
  // here.
  TQZDataKinds dataKinds;
  PlainUsageConstraints(usageType, dataTypes, dataKinds);
}

// ---------------------------------------------------------------------------------------
// Tune vendors

TQZUsageTypes TQZTuneVariablesVendor::get_ValidUsageTypes() {
  // Derived from the virtual context answer, so a subclass that overrides only
  // get_ValidContextUsageTypes also changes what VerifyTuneVariables accepts.
  return ContextToUsageTypes(get_ValidContextUsageTypes());
}

Ref<IQZExtensionVendor> TQZTuneVariablesVendor::get_ExtensionVendor() {
  return NullTuneVariableExtensionVendor();
}

bool TQZTuneVariablesVendor::GetVariableRequired(IQZVariable* variable) {
  if (!variable) return false;
  return QueryInterfaceOrRaise<IQZTuneVariable>(static_cast<IUnknown*>(variable))->get_Required();
}

void TQZTuneVariablesVendor::Verify(IQZVariableItems* items) {
  Ref<IQZTuneVariableItems> tune =
      QueryInterfaceOrRaise<IQZTuneVariableItems>(static_cast<IUnknown*>(items));
  VerifyTuneVariables(tune.get());
}

void TQZTuneVariablesVendor::VerifyTuneVariables(IQZTuneVariableItems* items) {
  if (!items) return;
  // Both answers are read once, so the whole list is judged by the same rules.
  const TQZUsageTypes valid = get_ValidUsageTypes();
  const bool configurable = get_UsageTypeConfigurable();
  for (int32_t i = 0, n = items->get_Count(); i < n; ++i) {
    Ref<IQZTuneVariable> variable = items->TuneVariableItemAt(i);
    const TQZUsageType usage = variable->get_UsageType();
    bool failed = !valid.Contains(usage);
    // The data type matters only when the usage type is valid and configurable. With a valid usage
    // type other than utUnspecified, a data type outside dtCommon fails if configurable is true
    // and passes if it is false.
    if (!failed && configurable) {
      TQZDataTypes dataTypes;
      GetVariableConstraints(usage, dataTypes);
      failed = !dataTypes.Contains(variable->get_DataType());
    }
    // Both kinds of failure share this message, so it names the usage type even when the data type
    // was refused.
    if (failed)
      CreateSenderErrorFmt(this, SInvalidTuneUsageType,
                           {GetEnumValueCaption(usage), variable->get_DisplayName()})
          ->Raise();
  }
}

void TQZTuneVariablesVendor::GetVariableExtensionVendors(
    std::vector<Ref<IQZExtensionVendor>>& vendors) {
  TQZVariablesVendor::GetVariableExtensionVendors(vendors);
  // The inherited vendors stay in front. A subclass whose get_ExtensionVendor answers nil adds no
  // entry.
  if (Ref<IQZExtensionVendor> v = get_ExtensionVendor()) vendors.push_back(std::move(v));
}

// ---------------------------------------------------------------------------------------
// Mapping vendors

void TQZCustomVariablesMappingVendor::GetVariableExtensionVendors(
    std::vector<Ref<IQZExtensionVendor>>& vendors) {
  TQZVariablesVendor::GetVariableExtensionVendors(vendors);
  if (Ref<IQZExtensionVendor> v = GetMappingExtensionVendor()) vendors.push_back(std::move(v));
}

Ref<IQZExtensionVendor> TQZOutputVariablesVendor::GetMappingExtensionVendor() {
  return OutputVariableMappingExtensionVendor();
}

// ---------------------------------------------------------------------------------------
// Shared instances

namespace {

// Owns one counted reference once set; FinalizeVariableVendors gives it back.
std::atomic<IQZVariablesVendor*> gDefaultVendor{nullptr};

using TTuneKey = std::tuple<const TClassInfo*, uint16_t, bool>;
using TOutputKey = std::tuple<uint16_t, bool>;

// A function-local static is built on the first call, and the language makes that thread-safe, so
// no initialization order between source files matters.
TQZSharedVendors<IQZCommonTuneVariablesVendor, TTuneKey>& TuneVendors() {
  static TQZSharedVendors<IQZCommonTuneVariablesVendor, TTuneKey> table;
  return table;
}

TQZSharedVendors<IQZOutputVariablesVendor, TOutputKey>& OutputVendors() {
  static TQZSharedVendors<IQZOutputVariablesVendor, TOutputKey> table;
  return table;
}

Ref<IQZCommonTuneVariablesVendor> MakeCommonTuneVendor(TQZContextUsageTypes contextUsageTypes,
                                                       bool configurable) {
  // The new Ref takes its own count before the temporary returned by Make is destroyed at the end
  // of the statement.
  return Ref<IQZCommonTuneVariablesVendor>(static_cast<IQZCommonTuneVariablesVendor*>(
      Make<TQZCommonTuneVariablesVendor>(contextUsageTypes, configurable).get()));
}

}  // namespace

Ref<IQZVariablesVendor> DefaultVariablesVendor() {
  if (IQZVariablesVendor* v = gDefaultVendor.load(std::memory_order_acquire)) return Ref(v);
  Ref<IQZVariablesVendor> made(static_cast<IQZVariablesVendor*>(Make<TQZVariablesVendor>().get()));
  // Threads racing on first use may each make a vendor. One is published and the callback releases
  // a loser, so the result is read back from the pointer; made is empty after detach.
  PublishOnce(gDefaultVendor, made.detach(), [](IQZVariablesVendor* x) { x->Release(); });
  return Ref(gDefaultVendor.load(std::memory_order_acquire));
}

Ref<IQZCommonTuneVariablesVendor> FindTuneVariablesVendor(
    const TClassInfo* cls, TQZCommonTuneVariablesVendorFactory factory,
    TQZContextUsageTypes validContextUsageTypes, bool usageTypeConfigurable) {
  // The factory is not part of the key: the first one to run for a class and pair decides the
  // instance that later callers get. The pairs (cutCommon, false) and (cutCommon, true) are
  // separate entries, and so is either pair under another class.
  return TuneVendors().Get(TTuneKey{cls, validContextUsageTypes.Bits(), usageTypeConfigurable},
                           [&] { return factory(validContextUsageTypes, usageTypeConfigurable); });
}

Ref<IQZCommonTuneVariablesVendor> FindTuneVariablesVendor(
    TQZContextUsageTypes validContextUsageTypes, bool usageTypeConfigurable) {
  return FindTuneVariablesVendor(TQZCommonTuneVariablesVendor::StaticClass(), &MakeCommonTuneVendor,
                                 validContextUsageTypes, usageTypeConfigurable);
}

Ref<IQZOutputVariablesVendor> FindOutputVariablesVendor(TQZUsageTypes validUsageTypes,
                                                        bool defaultUsageTypeConfigurable) {
  return OutputVendors().Get(TOutputKey{validUsageTypes.Bits(), defaultUsageTypeConfigurable}, [&] {
    return Ref<IQZOutputVariablesVendor>(static_cast<IQZOutputVariablesVendor*>(
        Make<TQZOutputVariablesVendor>(validUsageTypes, defaultUsageTypeConfigurable).get()));
  });
}

// ---------------------------------------------------------------------------------------
// Wrappers and controllers

TQZVariablesVendorWrapper::TQZVariablesVendorWrapper(Ref<IQZVariablesVendor> vendor)
    : fVendor(std::move(vendor)) {}

Ref<IQZVariablesVendor> TQZVariablesVendorWrapper::WrappedVendor() {
  // The default is looked up on each call and never stored, so a wrapper whose fVendor was cleared
  // by DoDispose answers from the default vendor.
  return fVendor ? fVendor : DefaultVariablesVendor();
}

HRESULT TQZVariablesVendorWrapper::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // The wrapper's own interfaces are queried first. The callback goes through the virtual
  // WrappedVendor, so a subclass's choice of vendor is respected here too.
  return QueryWrappedVendorInfo(TQZImplements::DoQueryInterface(iid, obj), iid, obj,
                                [this] { return WrappedVendor(); });
}

void TQZVariablesVendorWrapper::DoDispose() {
  fVendor = nullptr;
  TQZImplements::DoDispose();
}

TQZTuneVariablesVendorWrapper::TQZTuneVariablesVendorWrapper(Ref<IQZTuneVariablesVendor> vendor)
    : TQZForward(vendor ? Ref<IQZVariablesVendor>(vendor.get()) : nullptr) {
  // detach hands over the parameter's own count, so it must come after the base constructor has
  // taken its reference from vendor.get().
  if (vendor) fTuneVendor.store(vendor.detach(), std::memory_order_release);
}

TQZTuneVariablesVendorWrapper::~TQZTuneVariablesVendorWrapper() {
  // Still needed after DoDispose, because a later question can publish a vendor again. The
  // exchange keeps the same count from being released twice.
  if (IQZTuneVariablesVendor* v = fTuneVendor.exchange(nullptr)) v->Release();
}

Ref<IQZTuneVariablesVendor> TQZTuneVariablesVendorWrapper::WrappedTuneVendor() {
  if (IQZTuneVariablesVendor* v = fTuneVendor.load(std::memory_order_acquire)) return Ref(v);
  // Asked here and not in the constructor, where a virtual call would not reach a subclass's
  // override. Concurrent first calls may each ask, so an override must tolerate repeated calls.
  Ref<IQZTuneVariablesVendor> made = GetVariablesVendor();
  // Raised before anything is published, so the next call asks GetVariablesVendor again.
  if (!made) CreatePropertyNotInitializedError(this, "Vendor")->Raise();
  PublishOnce(fTuneVendor, made.detach(), [](IQZTuneVariablesVendor* x) { x->Release(); });
  return Ref(fTuneVendor.load(std::memory_order_acquire));
}

Ref<IQZVariablesVendor> TQZTuneVariablesVendorWrapper::WrappedVendor() {
  // Replaces the base lookup, so the inherited forwards, Verify included, reach the tune vendor.
  // That vendor then consults its own methods, not answers overridden in a wrapper subclass.
  return Ref<IQZVariablesVendor>(WrappedTuneVendor().get());
}

Ref<IQZTuneVariablesVendor> TQZTuneVariablesVendorWrapper::GetVariablesVendor() {
  Ref<IQZCommonTuneVariablesVendor> common = FindTuneVariablesVendor(cutCommon, false);
  return Ref<IQZTuneVariablesVendor>(common.get());
}

void TQZTuneVariablesVendorWrapper::DoDispose() {
  if (IQZTuneVariablesVendor* v = fTuneVendor.exchange(nullptr, std::memory_order_acq_rel))
    v->Release();
  TQZImplements::DoDispose();
}

TQZTuneVariablesControllerVendor::TQZTuneVariablesControllerVendor(
    TQZObject* engine, Ref<IQZTuneVariablesVendor> vendor)
    : TQZTuneVariablesVendorWrapper(std::move(vendor)), fEngine(engine) {}

void TQZTuneVariablesControllerVendor::GetEngine(Ref<IUnknown>& engine, TQZObject*& object) {
  fEngine.Get(engine, object);
}

void TQZTuneVariablesControllerVendor::DoDispose() {
  // The engine link goes first, then the inherited disposal releases the wrapped vendor.
  fEngine.Clear();
  TQZTuneVariablesVendorWrapper::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Module

void FinalizeVariableVendors() noexcept {
  OutputVendors().Clear();
  TuneVendors().Clear();
  // The exchange leaves nil behind, so a repeated call releases nothing more. Wrappers with their
  // own reference keep the vendor alive.
  if (IQZVariablesVendor* v = gDefaultVendor.exchange(nullptr, std::memory_order_acq_rel))
    v->Release();
}

}  // namespace qz
