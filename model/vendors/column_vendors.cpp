/*
 * Answers what a column list asks of its vendor: which extensions its columns get, which usage,
 * data types and kinds are allowed, and whether a given list obeys them. Extension vendors are
 * gathered through a chain of virtual hooks, each class adding its own after its base, and the
 * result is cached on first use. Common and output vendors are shared through two keyed tables
 * that live until FinalizeColumnDefsVendors. Wrappers forward to another vendor; the tuned wrapper
 * may find that vendor only on first use and publishes it atomically. Disposal drops a class's own
 * references before its base is disposed.
 */
#include "model/vendors/column_vendors.h"

#include <tuple>
#include <utility>

#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/errors/except_utils.h"
#include "core/registry/shared_vendors.h"
#include "core/threads/atomics.h"
#include "core/values/enum_registry.h"
#include "data/extensions/extensions.h"
#include "model/vendors/column_extensions.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZColumnInfosVendor, TQZColumnDefsVendor

Ref<IQZExtensionVendors> TQZColumnInfosVendor::get_ExtensionVendors() {
  // The collector runs through virtual hooks on the first call, after construction, so subclass
  // additions are included. For an output vendor the chain ends in GetMappingExtensionVendor.
  // Later changes in what a hook answers have no effect on the cached list.
  return fExtensionVendors.Get(
      [this](std::vector<Ref<IQZExtensionVendor>>& vendors) { CollectExtensionVendors(vendors); });
}

void TQZColumnInfosVendor::CollectExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) {
  GetColumnInfoExtensionVendors(vendors);
}

void TQZColumnInfosVendor::DoDispose() {
  fExtensionVendors.Clear();
  TQZImplements::DoDispose();
}

void TQZColumnDefsVendor::GetColumnConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes,
                                               TQZDataKinds& dataKinds) {
  PlainUsageConstraints(usageType, dataTypes, dataKinds);
}

// ---------------------------------------------------------------------------------------
// TQZTuneColumnDefsVendor

TQZUsageTypes TQZTuneColumnDefsVendor::GetValidUsageTypes() {
  // Derived from the context usage types, so a concrete tuned vendor defines one set and the two
  // cannot disagree.
  return ContextToUsageTypes(GetValidContextUsageTypes());
}

Ref<IQZTuneColumnDefExtensionVendor> TQZTuneColumnDefsVendor::get_ExtensionVendor() {
  return NullTuneColumnDefExtensionVendor();
}

void TQZTuneColumnDefsVendor::GetColumnDefExtensionVendors(
    std::vector<Ref<IQZExtensionVendor>>& vendors) {
  // The base's vendors go in first and the tune vendor after them. A subclass that replaces
  // get_ExtensionVendor changes this entry too, and one that answers nil adds none.
  TQZColumnDefsVendor::GetColumnDefExtensionVendors(vendors);
  if (Ref<IQZTuneColumnDefExtensionVendor> v = get_ExtensionVendor())
    vendors.push_back(Ref<IQZExtensionVendor>(v.get()));
}

bool TQZTuneColumnDefsVendor::GetColumnDefRequired(IQZTuneColumnDef* columnDef) {
  return columnDef && columnDef->get_Required();
}

void TQZTuneColumnDefsVendor::DoVerify(IQZColumnDefs* columnDefs) {
  Ref<IQZTuneColumnDefs> tuned =
      QueryInterfaceOrRaise<IQZTuneColumnDefs>(static_cast<IUnknown*>(columnDefs));
  VerifyTuneColumnDefs(tuned.get());
}

void TQZTuneColumnDefsVendor::VerifyTuneColumnDefs(IQZTuneColumnDefs* columnDefs) {
  // A nil list counts as valid and raises nothing.
  if (!columnDefs) return;
  // Both answers are read once before the loop, so all columns are judged by the same rules.
  const TQZUsageTypes valid = get_ValidUsageTypes();
  const bool configurable = get_UsageTypeConfigurable();
  for (int32_t i = 0, n = columnDefs->get_Count(); i < n; ++i) {
    Ref<IQZTuneColumnDef> def = columnDefs->TuneColumnDefAt(i);
    const TQZUsageType usage = def->get_UsageType();
    bool failed = !valid.Contains(usage);
    // Type and kind matter only where the user may choose the usage. With
    // FindColumnDefsVendor(cutCommon, false) this block is skipped and the usage type alone
    // decides.
    if (!failed && configurable) {
      TQZDataTypes dataTypes;
      TQZDataKinds dataKinds;
      // Asked again for each column because the admitted sets depend on its usage type. The call
      // is virtual, so a subclass can widen or narrow them.
      GetColumnConstraints(usage, dataTypes, dataKinds);
      failed = !dataTypes.Contains(def->get_DataType()) || !dataKinds.Contains(def->get_DataKind());
    }
    // Raising leaves the loop, so only the first failing column is reported.
    if (failed)
      CreateSenderErrorFmt(this, SUsageTypeNotValidForColumn,
                           {GetEnumValueCaption(usage), def->get_DisplayName()})
          ->Raise();
  }
}

void TQZTuneColumnDefsVendor::GetStatisticsConstraints(TQZUsageType /*usageType*/,
                                                       uint8_t /*selector*/,
                                                       TQZDataStatConstraintParams& params) {
  // Only these three fields are written; anything else in params keeps the caller's value.
  params.MinRowCount = 0;
  params.NotNull = false;
  params.NotSingular = false;
}

Ref<IQZExtensionVendors> TQZTuneColumnDefsVendor::get_UniqueValuesExtensionVendors() {
  // The tuned vendor is nil unless a subclass supplies one, so by default the cached list is
  // empty.
  return fUniqueValuesVendors.Get([this](std::vector<Ref<IQZExtensionVendor>>& vendors) {
    if (Ref<IQZExtensionVendor> tuned = get_TuneUniqueValuesExtensionVendor())
      vendors.push_back(std::move(tuned));
  });
}

void TQZTuneColumnDefsVendor::DoDispose() {
  fUniqueValuesVendors.Clear();
  TQZImplements::DoDispose();
}

void TQZAnyTypeTuneColumnDefsVendor::GetColumnConstraints(TQZUsageType /*usageType*/,
                                                          TQZDataTypes& dataTypes,
                                                          TQZDataKinds& dataKinds) {
  // Both sets are the same for every usage type, so in VerifyTuneColumnDefs the type and kind
  // check no longer depends on the usage chosen.
  dataTypes = dtAll;
  dataKinds = dkAll;
}

// ---------------------------------------------------------------------------------------
// Shared vendors

namespace {

using TCommonKey = std::tuple<const TClassInfo*, uint16_t, bool>;
using TOutputKey = std::tuple<uint16_t, bool>;

TQZSharedVendors<IQZCommonTuneColumnDefsVendor, TCommonKey>& CommonVendors() {
  // A function-local static is built on first use, and the language guarantees one initialisation
  // even when threads arrive together.
  static TQZSharedVendors<IQZCommonTuneColumnDefsVendor, TCommonKey> vendors;
  return vendors;
}

TQZSharedVendors<IQZOutputColumnDefsVendor, TOutputKey>& OutputVendors() {
  static TQZSharedVendors<IQZOutputColumnDefsVendor, TOutputKey> vendors;
  return vendors;
}

}  // namespace

Ref<IQZCommonTuneColumnDefsVendor> FindColumnDefsVendor(const TClassInfo* vendorClass,
                                                        TQZCommonTuneColumnDefsVendorMaker make,
                                                        TQZContextUsageTypes validContextUsageTypes,
                                                        bool usageTypeConfigurable) {
  // The class is part of the key because subclasses take the same two values but answer
  // differently. The caller must pass a make that creates exactly vendorClass, or the entry would
  // hold the wrong kind.
  const TCommonKey key{vendorClass, validContextUsageTypes.Bits(), usageTypeConfigurable};
  return CommonVendors().Get(key,
                             [&] { return make(validContextUsageTypes, usageTypeConfigurable); });
}

namespace {

// Each context usage type is one bit at the position of its enum value, and the set is the union
// of the two.
constexpr TQZContextUsageTypes kUnspecifiedOrUsed =
    TQZContextUsageTypes::FromBits((uint64_t{1} << cutUnspecified) | (uint64_t{1} << cutUsed));

}  // namespace

Ref<IQZTuneColumnDefsVendor> UnspecifiedOrUsedColumnDefsVendor() {
  Ref<IQZCommonTuneColumnDefsVendor> common = FindColumnDefsVendor(kUnspecifiedOrUsed, false);
  return Ref<IQZTuneColumnDefsVendor>(static_cast<IQZTuneColumnDefsVendor*>(common.get()));
}

Ref<IQZTuneColumnDefsVendor> AnyTypeUnspecifiedOrUsedColumnDefsVendor() {
  // The values equal those of UnspecifiedOrUsedColumnDefsVendor, but the other class in the key
  // gives a separate shared instance.
  Ref<IQZCommonTuneColumnDefsVendor> common =
      FindColumnDefsVendor<TQZAnyTypeTuneColumnDefsVendor>(kUnspecifiedOrUsed, false);
  return Ref<IQZTuneColumnDefsVendor>(static_cast<IQZTuneColumnDefsVendor*>(common.get()));
}

Ref<IQZOutputColumnDefsVendor> FindOutputColumnDefsVendor(TQZUsageTypes validUsageTypes,
                                                          bool defaultUsageTypeConfigurable) {
  const TOutputKey key{validUsageTypes.Bits(), defaultUsageTypeConfigurable};
  return OutputVendors().Get(key, [&] {
    return Ref<IQZOutputColumnDefsVendor>(static_cast<IQZOutputColumnDefsVendor*>(
        Make<TQZOutputColumnDefsVendor>(validUsageTypes, defaultUsageTypeConfigurable).get()));
  });
}

void FinalizeColumnDefsVendors() noexcept {
  CommonVendors().Clear();
  OutputVendors().Clear();
}

// ---------------------------------------------------------------------------------------
// Mapping vendors

void TQZCustomColumnDefsMappingVendor::GetColumnDefExtensionVendors(
    std::vector<Ref<IQZExtensionVendor>>& vendors) {
  TQZColumnDefsVendor::GetColumnDefExtensionVendors(vendors);
  if (Ref<IQZExtensionVendor> v = GetMappingExtensionVendor()) vendors.push_back(std::move(v));
}

Ref<IQZExtensionVendor> TQZOutputColumnDefsVendor::GetMappingExtensionVendor() {
  return OutputColumnDefMappingExtensionVendor();
}

// ---------------------------------------------------------------------------------------
// Wrappers

TQZColumnDefsVendorWrapper::TQZColumnDefsVendorWrapper(Ref<IQZColumnDefsVendor> wrapped)
    : fWrapped(std::move(wrapped)) {}

Ref<IQZColumnDefsVendor> TQZColumnDefsVendorWrapper::WrappedDefs() {
  // Without a vendor this raises instead of returning nil, so the forwarding methods can use the
  // result unchecked.
  if (!fWrapped) CreatePropertyNotInitializedError(this, "Vendor")->Raise();
  return fWrapped;
}

HRESULT TQZColumnDefsVendorWrapper::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // The wrapper's own interfaces are queried first, and that result is passed on. The wrapped
  // vendor is given as a function, so it is not resolved here.
  return QueryWrappedVendorInfo(TQZImplements::DoQueryInterface(iid, obj), iid, obj,
                                [this] { return WrappedDefs(); });
}

void TQZColumnDefsVendorWrapper::DoDispose() {
  fWrapped = nullptr;
  TQZImplements::DoDispose();
}

TQZTuneColumnDefsVendorWrapper::TQZTuneColumnDefsVendorWrapper(
    Ref<IQZTuneColumnDefsVendor> wrapped) {
  // detach hands the reference's count to the atomic pointer, which must release it later. The
  // base's own wrapped reference stays nil; WrappedDefs is overridden to make up for that.
  if (wrapped) fWrappedTune.store(wrapped.detach(), std::memory_order_release);
}

TQZTuneColumnDefsVendorWrapper::~TQZTuneColumnDefsVendorWrapper() {
  // After DoDispose the exchange finds nil, so the count is given back once whichever of the two
  // runs first.
  if (IQZTuneColumnDefsVendor* v = fWrappedTune.exchange(nullptr)) v->Release();
}

Ref<IQZTuneColumnDefsVendor> TQZTuneColumnDefsVendorWrapper::WrappedTune() {
  // The usual path needs no lock: the pointer is set once, and the returned reference adds a count
  // of its own.
  if (IQZTuneColumnDefsVendor* v = fWrappedTune.load(std::memory_order_acquire)) return Ref(v);
  // Racing threads may each get here, so DefaultWrapped can be called more than once, and an
  // override must allow for that.
  Ref<IQZTuneColumnDefsVendor> fallback = DefaultWrapped();
  if (!fallback) CreatePropertyNotInitializedError(this, "Vendor")->Raise();
  // The first thread to publish wins. Any other thread's vendor still carries its detached count,
  // which the callback releases.
  PublishOnce(fWrappedTune, fallback.detach(),
              [](IQZTuneColumnDefsVendor* loser) { loser->Release(); });
  // Read again because the vendor kept may be another thread's and not this fallback.
  return Ref(fWrappedTune.load(std::memory_order_acquire));
}

Ref<IQZColumnDefsVendor> TQZTuneColumnDefsVendorWrapper::WrappedDefs() {
  // Sends the base wrapper's forwarding methods to the tuned vendor too, so both halves of the
  // wrapper answer from one object.
  Ref<IQZTuneColumnDefsVendor> tuned = WrappedTune();
  return Ref<IQZColumnDefsVendor>(tuned.get());
}

void TQZTuneColumnDefsVendorWrapper::DoDispose() {
  // Taking the pointer out in one step keeps the destructor from releasing it a second time.
  if (IQZTuneColumnDefsVendor* v = fWrappedTune.exchange(nullptr)) v->Release();
  TQZImplements::DoDispose();
}

TQZTuneColumnDefsControllerVendor::TQZTuneColumnDefsControllerVendor(
    TQZObject* engine, Ref<IQZTuneColumnDefsVendor> vendor)
    : TQZTuneColumnDefsVendorWrapper(std::move(vendor)), fEngine(engine) {}

void TQZTuneColumnDefsControllerVendor::GetEngine(Ref<IUnknown>& engine, TQZObject*& object) {
  fEngine.Get(engine, object);
}

Ref<IQZTuneColumnDefsVendor> TQZTuneColumnDefsControllerVendor::GetColumnDefsVendor() {
  // Reached through DefaultWrapped on first use and not from the constructor, so an override in a
  // node kind takes effect.
  Ref<IQZCommonTuneColumnDefsVendor> common = FindColumnDefsVendor(cutCommon, false);
  return Ref<IQZTuneColumnDefsVendor>(common.get());
}

}  // namespace qz
