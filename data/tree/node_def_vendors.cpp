#include "data/tree/node_def_vendors.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/threads/atomics.h"
#include "core/values/enum_registry.h"
#include "data/tree/node_extensions.h"

namespace qz {

TQZUsageTypes ContextToUsageTypes(TQZContextUsageTypes contextUsageTypes) noexcept {
  return TQZUsageTypes::FromBits(ContextUsageTypesToUsageTypes(contextUsageTypes.Bits()));
}

// ---------------------------------------------------------------------------------------
// TQZDataTreeNodeInfosVendor

Ref<IQZExtensionVendors> TQZDataTreeNodeInfosVendor::get_ExtensionVendors() {
  if (IQZExtensionVendors* v = fExtensionVendors.load(std::memory_order_acquire)) return Ref(v);
  std::vector<Ref<IQZExtensionVendor>> list;
  GetExtensionVendorList(list);
  Ref<IQZExtensionVendors> made(Make<TQZInterfacedExtensionVendors>(std::move(list)).get());
  PublishOnce(fExtensionVendors, made.detach(), [](IQZExtensionVendors* x) { x->Release(); });
  return Ref(fExtensionVendors.load(std::memory_order_acquire));
}

void TQZDataTreeNodeInfosVendor::GetExtensionVendorList(
    std::vector<Ref<IQZExtensionVendor>>& vendors) {
  GetNodeInfoExtensionVendors(vendors);
}

void TQZDataTreeNodeInfosVendor::DoDispose() {
  if (IQZExtensionVendors* v = fExtensionVendors.exchange(nullptr)) v->Release();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZDataTreeNodeDefsVendor

TQZUsageTypes TQZDataTreeNodeDefsVendor::GetValidUsageTypes() {
  return {utUnspecified, utActive, utPredicted, utGroup, utValue, utTransaction, utItem};
}

void TQZDataTreeNodeDefsVendor::GetNodeConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes,
                                                   TQZDataKinds& dataKinds) {
  if (usageType == utUnspecified) {
    dataTypes = {dtNone, dtBoolean, dtDateTime, dtFloat, dtInteger, dtString, dtVariant};
    dataKinds = {dkUndefined, dkContinuous, dkDiscrete};
  } else {
    dataTypes = {dtBoolean, dtDateTime, dtFloat, dtInteger, dtString};
    dataKinds = {dkContinuous, dkDiscrete};
  }
}

// ---------------------------------------------------------------------------------------
// TQZTuneDataTreeNodeDefsVendor

void TQZTuneDataTreeNodeDefsVendor::DoVerify(IQZDataTreeNodeDef* nodeDef) {
  Ref<IQZTuneDataTreeNodeDef> tune =
      QueryInterfaceOrRaise<IQZTuneDataTreeNodeDef>(static_cast<IUnknown*>(nodeDef));
  VerifyTuneNodeDef(tune.get());
}

void TQZTuneDataTreeNodeDefsVendor::VerifyTuneNodeDef(IQZTuneDataTreeNodeDef* nodeDef) {
  if (!nodeDef) return;
  VerifyOne(nodeDef, GetValidUsageTypes(), GetUsageTypeConfigurable());
}

void TQZTuneDataTreeNodeDefsVendor::VerifyOne(IQZDataTreeNodeDef* nodeDef, TQZUsageTypes valid,
                                              bool configurable) {
  const TQZUsageType usage = nodeDef->get_UsageType();
  bool failed = !valid.Contains(usage);
  if (!failed && configurable) {
    TQZDataTypes dataTypes;
    TQZDataKinds dataKinds;
    GetNodeConstraints(usage, dataTypes, dataKinds);
    failed = !dataTypes.Contains(nodeDef->get_DataType()) ||
             !dataKinds.Contains(nodeDef->get_DataKind());
  }
  if (failed)
    CreateSenderErrorFmt(this, SUsageTypeNotValidForNode,
                         {GetEnumValueCaption(usage), nodeDef->get_DisplayName()})
        ->Raise();
  Ref<IQZDataTreeNodeDefs> subs = nodeDef->GetSubNodeDefs();
  for (int32_t i = 0, n = subs ? subs->get_Count() : 0; i < n; ++i)
    VerifyOne(subs->NodeDefAt(i).get(), valid, configurable);
}

TQZUsageTypes TQZTuneDataTreeNodeDefsVendor::GetValidUsageTypes() {
  return ContextToUsageTypes(GetValidContextUsageTypes());
}

Ref<IQZTuneDataTreeNodeDefExtensionVendor> TQZTuneDataTreeNodeDefsVendor::GetExtensionVendor() {
  return GetNullTuneDataTreeNodeDefExtensionVendor();
}

void TQZTuneDataTreeNodeDefsVendor::GetNodeDefExtensionVendors(
    std::vector<Ref<IQZExtensionVendor>>& vendors) {
  TQZDataTreeNodeDefsVendor::GetNodeDefExtensionVendors(vendors);
  if (Ref<IQZTuneDataTreeNodeDefExtensionVendor> v = get_ExtensionVendor())
    vendors.push_back(Ref<IQZExtensionVendor>(v.get()));
}

// ---------------------------------------------------------------------------------------
// Shared common tuned vendors

namespace {

std::mutex gCommonLock;
std::unordered_map<uint32_t, IQZCommonTuneDataTreeNodeDefsVendor*>* gCommonVendors = nullptr;

}  // namespace

Ref<IQZCommonTuneDataTreeNodeDefsVendor> GetCommonTuneDataTreeNodeDefsVendor(
    TQZContextUsageTypes validContextUsageTypes, bool usageTypeConfigurable) {
  const uint32_t key = static_cast<uint32_t>(validContextUsageTypes.Bits()) |
                       (usageTypeConfigurable ? 0x10000u : 0u);
  std::lock_guard lock(gCommonLock);
  if (!gCommonVendors)
    gCommonVendors = new std::unordered_map<uint32_t, IQZCommonTuneDataTreeNodeDefsVendor*>();
  auto it = gCommonVendors->find(key);
  if (it != gCommonVendors->end()) return Ref(it->second);
  Ref<IQZCommonTuneDataTreeNodeDefsVendor> made(static_cast<IQZCommonTuneDataTreeNodeDefsVendor*>(
      Make<TQZCommonTuneDataTreeNodeDefsVendor>(validContextUsageTypes, usageTypeConfigurable)
          .get()));
  gCommonVendors->emplace(key, Ref(made).detach());
  return made;
}

// ---------------------------------------------------------------------------------------
// Wrappers

HRESULT TQZDataTreeNodeDefsVendorWrapper::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK || !fWrapped) return hr;
  if (iid != IQZInterfaceInfo::IID && iid != IQZVendorInfo::IID &&
      iid != IQZDataTreeNodeInfosVendor::IID)
    return hr;
  return fWrapped->QueryInterface(iid, obj);
}

void TQZDataTreeNodeDefsVendorWrapper::DoDispose() {
  fWrapped = nullptr;
  TQZImplements::DoDispose();
}

TQZTuneDataTreeNodeDefsVendorWrapper::TQZTuneDataTreeNodeDefsVendorWrapper(
    Ref<IQZTuneDataTreeNodeDefsVendor> wrapped)
    : TQZImplements(wrapped ? Ref<IQZDataTreeNodeDefsVendor>(wrapped.get()) : nullptr),
      fWrappedTune(std::move(wrapped)) {}

void TQZTuneDataTreeNodeDefsVendorWrapper::DoDispose() {
  fWrappedTune = nullptr;
  TQZImplements::DoDispose();
}

namespace {

Ref<IQZTuneDataTreeNodeDefsVendor> VendorOrCommon(Ref<IQZTuneDataTreeNodeDefsVendor> vendor) {
  if (vendor) return vendor;
  Ref<IQZCommonTuneDataTreeNodeDefsVendor> common =
      GetCommonTuneDataTreeNodeDefsVendor(kCommonContextUsageTypes, false);
  return Ref<IQZTuneDataTreeNodeDefsVendor>(common.get());
}

}  // namespace

TQZTuneDataTreeNodeDefsControllerVendor::TQZTuneDataTreeNodeDefsControllerVendor(
    TQZObject* controller, Ref<IQZTuneDataTreeNodeDefsVendor> vendor)
    : TQZTuneDataTreeNodeDefsVendorWrapper(VendorOrCommon(std::move(vendor))),
      fControllerReference(controller ? FindOrCreateReference(controller) : nullptr),
      fController(controller) {}

void TQZTuneDataTreeNodeDefsControllerVendor::GetController(Ref<IUnknown>& controller,
                                                            TQZObject*& object) {
  controller = fControllerReference ? fControllerReference->get_Target() : nullptr;
  object = controller ? fController : nullptr;
}

void FinalizeDataTreeNodeDefsVendors() noexcept {
  std::unordered_map<uint32_t, IQZCommonTuneDataTreeNodeDefsVendor*>* vendors;
  {
    std::lock_guard lock(gCommonLock);
    vendors = gCommonVendors;
    gCommonVendors = nullptr;
  }
  if (!vendors) return;
  for (auto& [key, vendor] : *vendors) vendor->Release();
  delete vendors;
}

}  // namespace qz
