#include "data/tree/node_def_vendors.h"

#include <cstdint>
#include <tuple>

#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/errors/except_utils.h"
#include "core/registry/shared_vendors.h"
#include "core/values/enum_registry.h"
#include "data/tree/node_extensions.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZDataTreeNodeInfosVendor

Ref<IQZExtensionVendors> TQZDataTreeNodeInfosVendor::get_ExtensionVendors() {
  return fExtensionVendors.Get(
      [this](std::vector<Ref<IQZExtensionVendor>>& vendors) { GetExtensionVendorList(vendors); });
}

void TQZDataTreeNodeInfosVendor::GetExtensionVendorList(
    std::vector<Ref<IQZExtensionVendor>>& vendors) {
  GetNodeInfoExtensionVendors(vendors);
}

void TQZDataTreeNodeInfosVendor::DoDispose() {
  fExtensionVendors.Clear();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZDataTreeNodeDefsVendor

void TQZDataTreeNodeDefsVendor::GetNodeConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes,
                                                   TQZDataKinds& dataKinds) {
  PlainUsageConstraints(usageType, dataTypes, dataKinds);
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

using TCommonKey = std::tuple<uint16_t, bool>;

TQZSharedVendors<IQZCommonTuneDataTreeNodeDefsVendor, TCommonKey>& CommonVendors() {
  static TQZSharedVendors<IQZCommonTuneDataTreeNodeDefsVendor, TCommonKey> vendors;
  return vendors;
}

}  // namespace

Ref<IQZCommonTuneDataTreeNodeDefsVendor> GetCommonTuneDataTreeNodeDefsVendor(
    TQZContextUsageTypes validContextUsageTypes, bool usageTypeConfigurable) {
  return CommonVendors().Get(TCommonKey{validContextUsageTypes.Bits(), usageTypeConfigurable}, [&] {
    return Ref<IQZCommonTuneDataTreeNodeDefsVendor>(
        static_cast<IQZCommonTuneDataTreeNodeDefsVendor*>(
            Make<TQZCommonTuneDataTreeNodeDefsVendor>(validContextUsageTypes, usageTypeConfigurable)
                .get()));
  });
}

// ---------------------------------------------------------------------------------------
// Wrappers

HRESULT TQZDataTreeNodeDefsVendorWrapper::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr != S_OK && fWrapped && iid == IQZDataTreeNodeInfosVendor::IID)
    return fWrapped->QueryInterface(iid, obj);
  return QueryWrappedVendorInfo(hr, iid, obj, [this] { return fWrapped; });
}

void TQZDataTreeNodeDefsVendorWrapper::DoDispose() {
  fWrapped = nullptr;
  TQZImplements::DoDispose();
}

TQZTuneDataTreeNodeDefsVendorWrapper::TQZTuneDataTreeNodeDefsVendorWrapper(
    Ref<IQZTuneDataTreeNodeDefsVendor> wrapped)
    : TQZForward(wrapped ? Ref<IQZDataTreeNodeDefsVendor>(wrapped.get()) : nullptr),
      fWrappedTune(std::move(wrapped)) {}

void TQZTuneDataTreeNodeDefsVendorWrapper::DoDispose() {
  fWrappedTune = nullptr;
  TQZImplements::DoDispose();
}

namespace {

Ref<IQZTuneDataTreeNodeDefsVendor> VendorOrCommon(Ref<IQZTuneDataTreeNodeDefsVendor> vendor) {
  if (vendor) return vendor;
  Ref<IQZCommonTuneDataTreeNodeDefsVendor> common =
      GetCommonTuneDataTreeNodeDefsVendor(cutCommon, false);
  return Ref<IQZTuneDataTreeNodeDefsVendor>(common.get());
}

}  // namespace

TQZTuneDataTreeNodeDefsControllerVendor::TQZTuneDataTreeNodeDefsControllerVendor(
    TQZObject* controller, Ref<IQZTuneDataTreeNodeDefsVendor> vendor)
    : TQZTuneDataTreeNodeDefsVendorWrapper(VendorOrCommon(std::move(vendor))),
      fController(controller) {}

void TQZTuneDataTreeNodeDefsControllerVendor::GetController(Ref<IUnknown>& controller,
                                                            TQZObject*& object) {
  fController.Get(controller, object);
}

void FinalizeDataTreeNodeDefsVendors() noexcept { CommonVendors().Clear(); }

}  // namespace qz
