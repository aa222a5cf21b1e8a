// Node-definition vendors: the policy behind a tree of node definitions. A vendor lists the
// extension vendors every node gets, the usage types allowed, the data types and kinds a usage
// type admits, and verifies definitions. The tuned vendors (trees a node expects on an input
// port) derive their usage types from context usage types and check every definition against
// them; wrappers let a node kind replace single answers of another vendor.
//
//     Ref<IQZCommonTuneDataTreeNodeDefsVendor> v =
//         GetCommonTuneDataTreeNodeDefsVendor(cutCommon, false);  // shared per pair
//     tree->SetVendor(v.get());
//     v->VerifyTuneNodeDef(tuneRootDef);
#pragma once

#include <atomic>
#include <vector>

#include "core/base/reference.h"
#include "core/registry/vendors.h"
#include "core/text/format.h"
#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/extensions/extensions.h"
#include "data/tree/node_infos.h"

namespace qz {

inline constexpr TQZMessage<2> SUsageTypeNotValidForNode =
    "Usage type \"%s\" is not valid for the configurable node \"%s\"";

class TQZDataTreeNodeInfosVendor
    : public TQZImplements<TQZBaseInterfacedVendor, IQZDataTreeNodeInfosVendor> {
  QZ_CLASS(TQZDataTreeNodeInfosVendor, TQZBaseInterfacedVendor)

 public:
  // Built from GetExtensionVendorList on the first call and fixed from then on.
  Ref<IQZExtensionVendors> get_ExtensionVendors() override;

 protected:
  // Appends what GetNodeInfoExtensionVendors gives.
  virtual void GetExtensionVendorList(std::vector<Ref<IQZExtensionVendor>>& vendors);
  virtual void GetNodeInfoExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& /*vendors*/) {}
  void DoDispose() override;

 private:
  TQZExtensionVendorsCache fExtensionVendors;
};

class TQZDataTreeNodeDefsVendor
    : public TQZImplementsForwarding<TQZDataTreeNodeInfosVendor,
                                     TQZForwards<IQZDataTreeNodeInfosVendor>,
                                     IQZDataTreeNodeDefsVendor> {
  QZ_CLASS(TQZDataTreeNodeDefsVendor, TQZDataTreeNodeInfosVendor)

 public:
  TQZUsageTypes get_ValidUsageTypes() override { return GetValidUsageTypes(); }
  void GetNodeConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes,
                          TQZDataKinds& dataKinds) override;
  void Verify(IQZDataTreeNodeDef* nodeDef) override { DoVerify(nodeDef); }

  // utAdjustable.
  virtual TQZUsageTypes GetValidUsageTypes() { return utAdjustable; }

 protected:
  void GetNodeInfoExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override {
    GetNodeDefExtensionVendors(vendors);
  }
  virtual void GetNodeDefExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& /*vendors*/) {}
  // Nothing here.
  virtual void DoVerify(IQZDataTreeNodeDef* /*nodeDef*/) {}
};

class TQZTuneDataTreeNodeDefsVendor
    : public TQZImplementsForwarding<TQZDataTreeNodeDefsVendor,
                                     TQZForwards<IQZDataTreeNodeDefsVendor>,
                                     IQZTuneDataTreeNodeDefsVendor> {
  QZ_CLASS(TQZTuneDataTreeNodeDefsVendor, TQZDataTreeNodeDefsVendor)

 public:
  Ref<IQZTuneDataTreeNodeDefExtensionVendor> get_ExtensionVendor() override {
    return GetExtensionVendor();
  }
  TQZContextUsageTypes get_ValidContextUsageTypes() override { return GetValidContextUsageTypes(); }
  bool get_UsageTypeConfigurable() override { return GetUsageTypeConfigurable(); }
  void AdjustUsageType(IQZTuneDataTreeNodeDef* /*nodeDef*/, TQZUsageType& /*usage*/) override {}
  void PrepareNodeDefaults(IQZTuneDataTreeNodeDef* nodeDef) override {
    DoPrepareNodeDefaults(nodeDef);
  }
  void PrepareNodesDefaults(IQZTuneDataTreeNodeDef* nodeDef) override {
    DoPrepareNodesDefaults(nodeDef);
  }
  bool GetNodeDefRequired(IQZTuneDataTreeNodeDef* nodeDef) override {
    return nodeDef && nodeDef->get_Required();
  }
  // Every definition of the subtree, in pre-order: its usage type must be valid and, when
  // usage types are configurable, its data type and kind must suit it. Raises "Usage type
  // "%s" is not valid for the configurable node "%s"" on the first that fails.
  void VerifyTuneNodeDef(IQZTuneDataTreeNodeDef* nodeDef) override;

  // The image of the context usage types.
  TQZUsageTypes GetValidUsageTypes() override;
  // The shared empty tuned extension vendor.
  virtual Ref<IQZTuneDataTreeNodeDefExtensionVendor> GetExtensionVendor();
  virtual TQZContextUsageTypes GetValidContextUsageTypes() = 0;
  virtual bool GetUsageTypeConfigurable() = 0;

 protected:
  // The definition as an expected definition (the interface-cast error otherwise), then the
  // tuned verification.
  void DoVerify(IQZDataTreeNodeDef* nodeDef) override;
  // Appends the tuned extension vendor.
  void GetNodeDefExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override;
  virtual void DoPrepareNodeDefaults(IQZTuneDataTreeNodeDef* /*nodeDef*/) {}
  virtual void DoPrepareNodesDefaults(IQZTuneDataTreeNodeDef* /*nodeDef*/) {}
  void VerifyOne(IQZDataTreeNodeDef* nodeDef, TQZUsageTypes valid, bool configurable);
};

class TQZCommonTuneDataTreeNodeDefsVendor
    : public TQZImplementsForwarding<TQZTuneDataTreeNodeDefsVendor,
                                     TQZForwards<IQZTuneDataTreeNodeDefsVendor>,
                                     IQZCommonTuneDataTreeNodeDefsVendor> {
  QZ_CLASS(TQZCommonTuneDataTreeNodeDefsVendor, TQZTuneDataTreeNodeDefsVendor)

 public:
  TQZCommonTuneDataTreeNodeDefsVendor(TQZContextUsageTypes validContextUsageTypes,
                                      bool usageTypeConfigurable) noexcept
      : fValidContextUsageTypes(validContextUsageTypes),
        fUsageTypeConfigurable(usageTypeConfigurable) {}
  TQZContextUsageTypes GetValidContextUsageTypes() override { return fValidContextUsageTypes; }
  bool GetUsageTypeConfigurable() override { return fUsageTypeConfigurable; }

 private:
  TQZContextUsageTypes fValidContextUsageTypes;
  bool fUsageTypeConfigurable;
};

// The shared common tuned vendor of the pair, created on the first request.
Ref<IQZCommonTuneDataTreeNodeDefsVendor> GetCommonTuneDataTreeNodeDefsVendor(
    TQZContextUsageTypes validContextUsageTypes, bool usageTypeConfigurable);

// Passes every answer to the wrapped vendor (each through a virtual, so a subclass may replace
// one). Queries for the vendor and interface information go to the wrapped vendor too.
class TQZDataTreeNodeDefsVendorWrapper
    : public TQZImplements<TQZCustomInterfacedObject, IQZDataTreeNodeDefsVendor> {
  QZ_CLASS(TQZDataTreeNodeDefsVendorWrapper, TQZCustomInterfacedObject)

 public:
  explicit TQZDataTreeNodeDefsVendorWrapper(Ref<IQZDataTreeNodeDefsVendor> wrapped)
      : fWrapped(std::move(wrapped)) {}
  IQZDataTreeNodeDefsVendor* Wrapped() const noexcept { return fWrapped.get(); }

  Ref<IQZExtensionVendors> get_ExtensionVendors() override { return GetExtensionVendors(); }
  TQZUsageTypes get_ValidUsageTypes() override { return GetValidUsageTypes(); }
  void GetNodeConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes,
                          TQZDataKinds& dataKinds) override {
    DoGetNodeConstraints(usageType, dataTypes, dataKinds);
  }
  void Verify(IQZDataTreeNodeDef* nodeDef) override { DoVerify(nodeDef); }

 protected:
  virtual Ref<IQZExtensionVendors> GetExtensionVendors() {
    return fWrapped->get_ExtensionVendors();
  }
  virtual TQZUsageTypes GetValidUsageTypes() { return fWrapped->get_ValidUsageTypes(); }
  virtual void DoGetNodeConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes,
                                    TQZDataKinds& dataKinds) {
    fWrapped->GetNodeConstraints(usageType, dataTypes, dataKinds);
  }
  virtual void DoVerify(IQZDataTreeNodeDef* nodeDef) { fWrapped->Verify(nodeDef); }
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  Ref<IQZDataTreeNodeDefsVendor> fWrapped;
};

class TQZTuneDataTreeNodeDefsVendorWrapper
    : public TQZImplementsForwarding<TQZDataTreeNodeDefsVendorWrapper,
                                     TQZForwards<IQZDataTreeNodeDefsVendor>,
                                     IQZTuneDataTreeNodeDefsVendor> {
  QZ_CLASS(TQZTuneDataTreeNodeDefsVendorWrapper, TQZDataTreeNodeDefsVendorWrapper)

 public:
  explicit TQZTuneDataTreeNodeDefsVendorWrapper(Ref<IQZTuneDataTreeNodeDefsVendor> wrapped);
  IQZTuneDataTreeNodeDefsVendor* WrappedTune() const noexcept { return fWrappedTune.get(); }

  Ref<IQZTuneDataTreeNodeDefExtensionVendor> get_ExtensionVendor() override {
    return GetTuneExtensionVendor();
  }
  TQZContextUsageTypes get_ValidContextUsageTypes() override { return GetValidContextUsageTypes(); }
  bool get_UsageTypeConfigurable() override { return GetUsageTypeConfigurable(); }
  void AdjustUsageType(IQZTuneDataTreeNodeDef* d, TQZUsageType& u) override {
    DoAdjustUsageType(d, u);
  }
  void PrepareNodeDefaults(IQZTuneDataTreeNodeDef* d) override { DoPrepareNodeDefaults(d); }
  void PrepareNodesDefaults(IQZTuneDataTreeNodeDef* d) override { DoPrepareNodesDefaults(d); }
  bool GetNodeDefRequired(IQZTuneDataTreeNodeDef* d) override { return DoGetNodeDefRequired(d); }
  void VerifyTuneNodeDef(IQZTuneDataTreeNodeDef* d) override { DoVerifyTuneNodeDef(d); }

 protected:
  virtual Ref<IQZTuneDataTreeNodeDefExtensionVendor> GetTuneExtensionVendor() {
    return fWrappedTune->get_ExtensionVendor();
  }
  virtual TQZContextUsageTypes GetValidContextUsageTypes() {
    return fWrappedTune->get_ValidContextUsageTypes();
  }
  virtual bool GetUsageTypeConfigurable() { return fWrappedTune->get_UsageTypeConfigurable(); }
  virtual void DoAdjustUsageType(IQZTuneDataTreeNodeDef* d, TQZUsageType& u) {
    fWrappedTune->AdjustUsageType(d, u);
  }
  virtual void DoPrepareNodeDefaults(IQZTuneDataTreeNodeDef* d) {
    fWrappedTune->PrepareNodeDefaults(d);
  }
  virtual void DoPrepareNodesDefaults(IQZTuneDataTreeNodeDef* d) {
    fWrappedTune->PrepareNodesDefaults(d);
  }
  virtual bool DoGetNodeDefRequired(IQZTuneDataTreeNodeDef* d) {
    return fWrappedTune->GetNodeDefRequired(d);
  }
  virtual void DoVerifyTuneNodeDef(IQZTuneDataTreeNodeDef* d) {
    fWrappedTune->VerifyTuneNodeDef(d);
  }
  void DoDispose() override;

 private:
  Ref<IQZTuneDataTreeNodeDefsVendor> fWrappedTune;
};

// A tuned vendor that belongs to a controller (a node), held weakly. Without a vendor the
// common vendor of cutCommon, usage types not configurable.
class TQZTuneDataTreeNodeDefsControllerVendor : public TQZTuneDataTreeNodeDefsVendorWrapper {
  QZ_CLASS(TQZTuneDataTreeNodeDefsControllerVendor, TQZTuneDataTreeNodeDefsVendorWrapper)

 public:
  TQZTuneDataTreeNodeDefsControllerVendor(TQZObject* controller,
                                          Ref<IQZTuneDataTreeNodeDefsVendor> vendor);
  // The controller while it lives; both nil once it is gone.
  void GetController(Ref<IUnknown>& controller, TQZObject*& object);

 private:
  TQZWeakObjectLink fController;
};

// Module finalisation: releases the shared common vendors.
void FinalizeDataTreeNodeDefsVendors() noexcept;

}  // namespace qz
