// Column-definitions vendors: the rule books of column lists. A vendor lists the extension
// vendors every column gets, the usage types allowed, the data types and kinds each usage type
// admits, and verifies a list. Tuned vendors (the columns a node expects on a table input) take
// their usage types from context usage types, may let the user choose a usage type (then the
// type and kind must suit it), prepare new columns and tell the statistics machinery how the
// statistics of the columns behave. Mapping vendors give every column a mapping extension; the
// output vendor's maps an output column onto the input column it takes its definition from.
// Wrappers and controller vendors let a node kind replace single answers of a shared vendor.
//
//     Ref<IQZCommonTuneColumnDefsVendor> v = FindColumnDefsVendor(cutCommon, false);
//     v->VerifyTuneColumnDefs(defs);  // "Usage type "Key" is not valid for the configurable
//                                     // column "Id""
//     Ref<IQZOutputColumnDefsVendor> out = FindOutputColumnDefsVendor(utAdjustable, false);
//     outputDefs->SetVendor(out.get());  // every definition carries the output mapping
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/base/reference.h"
#include "core/registry/vendors.h"
#include "core/text/format.h"
#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/extensions/extensions.h"
#include "data/table/column_types.h"
#include "data/table/stat_types.h"

namespace qz {

inline constexpr TQZMessage<2> SUsageTypeNotValidForColumn =
    "Usage type \"%s\" is not valid for the configurable column \"%s\"";

class TQZColumnInfosVendor : public TQZImplements<TQZBaseInterfacedVendor, IQZColumnInfosVendor> {
  QZ_CLASS(TQZColumnInfosVendor, TQZBaseInterfacedVendor)

 public:
  // Collected on the first call (CollectExtensionVendors) and fixed from then on; of threads
  // that collect at once one list is kept.
  Ref<IQZExtensionVendors> get_ExtensionVendors() override;

 protected:
  // Appends what GetColumnInfoExtensionVendors gives.
  virtual void CollectExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors);
  virtual void GetColumnInfoExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& /*vendors*/) {}
  void DoDispose() override;

 private:
  TQZExtensionVendorsCache fExtensionVendors;
};

// The plain vendor: the adjustable usage types; for utUnspecified every data type and kind, for
// the others dtCommon and dkValid; nothing to verify.
class TQZColumnDefsVendor
    : public TQZImplementsForwarding<TQZColumnInfosVendor, TQZForwards<IQZColumnInfosVendor>,
                                     IQZColumnDefsVendor> {
  QZ_CLASS(TQZColumnDefsVendor, TQZColumnInfosVendor)

 public:
  TQZUsageTypes get_ValidUsageTypes() override { return GetValidUsageTypes(); }
  void GetColumnConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes,
                            TQZDataKinds& dataKinds) override;
  void Verify(IQZColumnDefs* columnDefs) override { DoVerify(columnDefs); }

  virtual TQZUsageTypes GetValidUsageTypes() { return utAdjustable; }

 protected:
  void GetColumnInfoExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override {
    GetColumnDefExtensionVendors(vendors);
  }
  virtual void GetColumnDefExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& /*vendors*/) {}
  virtual void DoVerify(IQZColumnDefs* /*columnDefs*/) {}
};

// The tuned vendor. The offered context usage types and the configurability are left to each
// concrete vendor; the statistics behaviours have their defaults here: no container options,
// nulls count as a value, the plain indicators computed, stored ones as given, rebuilt
// statistics, no unique-values capabilities, no statistics constraints.
class TQZTuneColumnDefsVendor
    : public TQZImplementsForwarding<TQZColumnDefsVendor, TQZForwards<IQZColumnDefsVendor>,
                                     IQZTuneColumnDefsVendor, IQZDataStatContainerBehaviors,
                                     IQZTuneUniqueValuesBehaviors> {
  QZ_CLASS(TQZTuneColumnDefsVendor, TQZColumnDefsVendor)

 public:
  // The shared empty tune extension's vendor.
  Ref<IQZTuneColumnDefExtensionVendor> get_ExtensionVendor() override;
  TQZContextUsageTypes get_ValidContextUsageTypes() override { return GetValidContextUsageTypes(); }
  bool get_UsageTypeConfigurable() override { return GetUsageTypeConfigurable(); }
  void AdjustUsageType(IQZTuneColumnDef* /*columnDef*/, TQZUsageType& /*usageType*/) override {}
  void PrepareColumnDefaults(IQZTuneColumnDef* /*columnDef*/) override {}
  void PrepareColumnsDefaults(IQZTuneColumnDefs* /*columnDefs*/) override {}
  // The column's own Required (False for nil).
  bool GetColumnDefRequired(IQZTuneColumnDef* columnDef) override;
  bool GetComputeStatistics(IQZTuneColumnDef* /*columnDef*/, uint8_t /*selector*/) override {
    return true;
  }
  // Every column in order: its usage type must be valid and, when usage types are configurable,
  // its data type and kind must be among the constraints of its usage type. The first that
  // fails raises "Usage type "%s" is not valid for the configurable column "%s"" (the usage
  // type's caption, the column's display name).
  void VerifyTuneColumnDefs(IQZTuneColumnDefs* columnDefs) override;

  TQZStatContainerOptions get_StatContainerOptions() override { return {}; }
  bool get_NullAsValue() override { return true; }
  TQZStatIndicatorTypes GetStatComputedIndicators(TQZUsageType /*usageType*/,
                                                  uint8_t /*selector*/) override {
    return sitCommon;
  }
  void AdjustStatStoredIndicators(TQZUsageType /*usageType*/,
                                  TQZStatIndicatorTypes& /*indicators*/) override {}
  TQZStatisticsBuilderBehavior GetStatisticsBuilderBehavior(TQZUsageType /*usageType*/,
                                                            uint8_t /*selector*/) override {
    return sbbRebuild;
  }
  uint8_t GetUniqueValuesCapabilities(TQZUsageType /*usageType*/) override { return 0; }
  // MinRowCount 0, NotNull and NotSingular False.
  void GetStatisticsConstraints(TQZUsageType usageType, uint8_t selector,
                                TQZDataStatConstraintParams& params) override;
  // Built once (of threads that build at once one list is kept): the tuned unique-values
  // extension vendor when there is one.
  Ref<IQZExtensionVendors> get_UniqueValuesExtensionVendors() override;
  Ref<IQZExtensionVendor> get_TuneUniqueValuesExtensionVendor() override { return nullptr; }

  // The image of the context usage types.
  TQZUsageTypes GetValidUsageTypes() override;
  virtual TQZContextUsageTypes GetValidContextUsageTypes() = 0;
  virtual bool GetUsageTypeConfigurable() = 0;

 protected:
  // The list as tuned columns (the interface-cast error otherwise), then the tuned Verify.
  void DoVerify(IQZColumnDefs* columnDefs) override;
  // Appends the tune extension vendor.
  void GetColumnDefExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override;
  void DoDispose() override;

 private:
  TQZExtensionVendorsCache fUniqueValuesVendors;
};

// The shared tuned vendor: the context usage types and the configurability fixed at creation.
class TQZCommonTuneColumnDefsVendor
    : public TQZImplementsForwarding<TQZTuneColumnDefsVendor, TQZForwards<IQZTuneColumnDefsVendor>,
                                     IQZCommonTuneColumnDefsVendor> {
  QZ_CLASS(TQZCommonTuneColumnDefsVendor, TQZTuneColumnDefsVendor)

 public:
  TQZCommonTuneColumnDefsVendor(TQZContextUsageTypes validContextUsageTypes,
                                bool usageTypeConfigurable) noexcept
      : fValidContextUsageTypes(validContextUsageTypes),
        fUsageTypeConfigurable(usageTypeConfigurable) {}

  TQZContextUsageTypes GetValidContextUsageTypes() override { return fValidContextUsageTypes; }
  bool GetUsageTypeConfigurable() override { return fUsageTypeConfigurable; }

 private:
  TQZContextUsageTypes fValidContextUsageTypes;
  bool fUsageTypeConfigurable;
};

// The shared tuned vendor of the nodes that take columns of every data type and kind: whatever
// the usage type, the constraints are all seven data types and all three kinds.
class TQZAnyTypeTuneColumnDefsVendor : public TQZCommonTuneColumnDefsVendor {
  QZ_CLASS(TQZAnyTypeTuneColumnDefsVendor, TQZCommonTuneColumnDefsVendor)

 public:
  using TQZCommonTuneColumnDefsVendor::TQZCommonTuneColumnDefsVendor;
  void GetColumnConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes,
                            TQZDataKinds& dataKinds) override;
};

// The shared common tuned vendor of class Vendor (TQZCommonTuneColumnDefsVendor or a subclass
// made from the same two values) for the two values: the same key always answers the same
// instance; another class, other context usage types or another configurability another one.
using TQZCommonTuneColumnDefsVendorMaker =
    Ref<IQZCommonTuneColumnDefsVendor> (*)(TQZContextUsageTypes, bool);
Ref<IQZCommonTuneColumnDefsVendor> FindColumnDefsVendor(const TClassInfo* vendorClass,
                                                        TQZCommonTuneColumnDefsVendorMaker make,
                                                        TQZContextUsageTypes validContextUsageTypes,
                                                        bool usageTypeConfigurable);
template <class Vendor = TQZCommonTuneColumnDefsVendor>
Ref<IQZCommonTuneColumnDefsVendor> FindColumnDefsVendor(TQZContextUsageTypes validContextUsageTypes,
                                                        bool usageTypeConfigurable) {
  static_assert(std::is_base_of_v<TQZCommonTuneColumnDefsVendor, Vendor>);
  return FindColumnDefsVendor(
      Vendor::StaticClass(),
      [](TQZContextUsageTypes c, bool u) {
        return Ref<IQZCommonTuneColumnDefsVendor>(
            static_cast<IQZCommonTuneColumnDefsVendor*>(Make<Vendor>(c, u).get()));
      },
      validContextUsageTypes, usageTypeConfigurable);
}

// The shared common vendor whose columns are unspecified or used, the usage not configurable,
// the plain constraints: the multi-input nodes whose columns are used exactly when a link names
// them (union, join).
Ref<IQZTuneColumnDefsVendor> UnspecifiedOrUsedColumnDefsVendor();
// The same context usage types and configurability, columns of every data type and kind
// (TQZAnyTypeTuneColumnDefsVendor): the row nodes whose columns are used exactly when a setting
// names them (sort keys, filter conditions, the table-to-tree node).
Ref<IQZTuneColumnDefsVendor> AnyTypeUnspecifiedOrUsedColumnDefsVendor();

// ---------------------------------------------------------------------------------------
// Mapping vendors

// Every column carries the mapping extension GetMappingExtensionVendor names.
class TQZCustomColumnDefsMappingVendor
    : public TQZImplementsForwarding<TQZColumnDefsVendor, TQZForwards<IQZColumnDefsVendor>,
                                     IQZColumnDefsMappingVendor> {
  QZ_CLASS(TQZCustomColumnDefsMappingVendor, TQZColumnDefsVendor)

 public:
 protected:
  void GetColumnDefExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override;
  virtual Ref<IQZExtensionVendor> GetMappingExtensionVendor() = 0;
};

// The usage types fixed at creation.
class TQZColumnDefsMappingVendor : public TQZCustomColumnDefsMappingVendor {
  QZ_CLASS(TQZColumnDefsMappingVendor, TQZCustomColumnDefsMappingVendor)

 public:
  explicit TQZColumnDefsMappingVendor(TQZUsageTypes validUsageTypes) noexcept
      : fValidUsageTypes(validUsageTypes) {}
  TQZUsageTypes GetValidUsageTypes() override { return fValidUsageTypes; }

 private:
  TQZUsageTypes fValidUsageTypes;
};

// The vendor of a node's output columns: the output mapping extension on every column.
class TQZOutputColumnDefsVendor
    : public TQZImplementsForwarding<TQZColumnDefsMappingVendor, TQZForwards<IQZColumnDefsVendor>,
                                     IQZOutputColumnDefsVendor> {
  QZ_CLASS(TQZOutputColumnDefsVendor, TQZColumnDefsMappingVendor)

 public:
  TQZOutputColumnDefsVendor(TQZUsageTypes validUsageTypes,
                            bool defaultUsageTypeConfigurable) noexcept
      : TQZForward(validUsageTypes), fDefaultUsageTypeConfigurable(defaultUsageTypeConfigurable) {}
  bool get_DefaultUsageTypeConfigurable() override { return fDefaultUsageTypeConfigurable; }

 protected:
  Ref<IQZExtensionVendor> GetMappingExtensionVendor() override;

 private:
  bool fDefaultUsageTypeConfigurable;
};

// The shared output vendor of the pair; the same pair always answers the same instance.
Ref<IQZOutputColumnDefsVendor> FindOutputColumnDefsVendor(TQZUsageTypes validUsageTypes,
                                                          bool defaultUsageTypeConfigurable);

// ---------------------------------------------------------------------------------------
// Wrappers and controller vendors

// Passes every answer to the wrapped vendor, each through a virtual so that a subclass may
// replace one. Queries for the vendor and interface information go to the wrapped vendor.
class TQZColumnDefsVendorWrapper
    : public TQZImplements<TQZCustomInterfacedObject, IQZColumnDefsVendor> {
  QZ_CLASS(TQZColumnDefsVendorWrapper, TQZCustomInterfacedObject)

 public:
  explicit TQZColumnDefsVendorWrapper(Ref<IQZColumnDefsVendor> wrapped = nullptr);

  Ref<IQZExtensionVendors> get_ExtensionVendors() override { return GetExtensionVendors(); }
  TQZUsageTypes get_ValidUsageTypes() override { return GetValidUsageTypes(); }
  void GetColumnConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes,
                            TQZDataKinds& dataKinds) override {
    DoGetColumnConstraints(usageType, dataTypes, dataKinds);
  }
  void Verify(IQZColumnDefs* columnDefs) override { DoVerify(columnDefs); }

  // The wrapped vendor (nil before a kind without one resolves it).
  virtual Ref<IQZColumnDefsVendor> WrappedDefs();

 protected:
  virtual Ref<IQZExtensionVendors> GetExtensionVendors() {
    return WrappedDefs()->get_ExtensionVendors();
  }
  virtual TQZUsageTypes GetValidUsageTypes() { return WrappedDefs()->get_ValidUsageTypes(); }
  virtual void DoGetColumnConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes,
                                      TQZDataKinds& dataKinds) {
    WrappedDefs()->GetColumnConstraints(usageType, dataTypes, dataKinds);
  }
  virtual void DoVerify(IQZColumnDefs* columnDefs) { WrappedDefs()->Verify(columnDefs); }
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  Ref<IQZColumnDefsVendor> fWrapped;
};

// Wraps a tuned vendor, its statistics behaviours too. Without a vendor at creation the one
// DefaultWrapped gives is taken on first use (one of racing threads' answers is kept).
class TQZTuneColumnDefsVendorWrapper
    : public TQZImplementsForwarding<TQZColumnDefsVendorWrapper, TQZForwards<IQZColumnDefsVendor>,
                                     IQZTuneColumnDefsVendor, IQZDataStatContainerBehaviors,
                                     IQZTuneUniqueValuesBehaviors> {
  QZ_CLASS(TQZTuneColumnDefsVendorWrapper, TQZColumnDefsVendorWrapper)

 public:
  explicit TQZTuneColumnDefsVendorWrapper(Ref<IQZTuneColumnDefsVendor> wrapped = nullptr);
  ~TQZTuneColumnDefsVendorWrapper() override;

  Ref<IQZTuneColumnDefExtensionVendor> get_ExtensionVendor() override {
    return GetTuneExtensionVendor();
  }
  TQZContextUsageTypes get_ValidContextUsageTypes() override { return GetValidContextUsageTypes(); }
  bool get_UsageTypeConfigurable() override { return GetUsageTypeConfigurable(); }
  void AdjustUsageType(IQZTuneColumnDef* d, TQZUsageType& u) override { DoAdjustUsageType(d, u); }
  void PrepareColumnDefaults(IQZTuneColumnDef* d) override { DoPrepareColumnDefaults(d); }
  void PrepareColumnsDefaults(IQZTuneColumnDefs* d) override { DoPrepareColumnsDefaults(d); }
  bool GetColumnDefRequired(IQZTuneColumnDef* d) override { return DoGetColumnDefRequired(d); }
  bool GetComputeStatistics(IQZTuneColumnDef* d, uint8_t s) override {
    return DoGetComputeStatistics(d, s);
  }
  void VerifyTuneColumnDefs(IQZTuneColumnDefs* d) override { DoVerifyTuneColumnDefs(d); }
  TQZStatContainerOptions get_StatContainerOptions() override { return GetStatContainerOptions(); }
  bool get_NullAsValue() override { return GetNullAsValue(); }
  TQZStatIndicatorTypes GetStatComputedIndicators(TQZUsageType t, uint8_t s) override {
    return DoGetStatComputedIndicators(t, s);
  }
  void AdjustStatStoredIndicators(TQZUsageType t, TQZStatIndicatorTypes& i) override {
    DoAdjustStatStoredIndicators(t, i);
  }
  TQZStatisticsBuilderBehavior GetStatisticsBuilderBehavior(TQZUsageType t, uint8_t s) override {
    return DoGetStatisticsBuilderBehavior(t, s);
  }
  uint8_t GetUniqueValuesCapabilities(TQZUsageType t) override {
    return DoGetUniqueValuesCapabilities(t);
  }
  void GetStatisticsConstraints(TQZUsageType t, uint8_t s,
                                TQZDataStatConstraintParams& p) override {
    DoGetStatisticsConstraints(t, s, p);
  }
  Ref<IQZExtensionVendors> get_UniqueValuesExtensionVendors() override {
    return GetUniqueValuesExtensionVendors();
  }
  Ref<IQZExtensionVendor> get_TuneUniqueValuesExtensionVendor() override {
    return GetTuneUniqueValuesExtensionVendor();
  }

  // The wrapped tuned vendor: the one given at creation, else DefaultWrapped's (resolved once).
  Ref<IQZTuneColumnDefsVendor> WrappedTune();
  Ref<IQZColumnDefsVendor> WrappedDefs() override;

 protected:
  // The vendor taken when none was given: nil here.
  virtual Ref<IQZTuneColumnDefsVendor> DefaultWrapped() { return nullptr; }

  virtual Ref<IQZTuneColumnDefExtensionVendor> GetTuneExtensionVendor() {
    return WrappedTune()->get_ExtensionVendor();
  }
  virtual TQZContextUsageTypes GetValidContextUsageTypes() {
    return WrappedTune()->get_ValidContextUsageTypes();
  }
  virtual bool GetUsageTypeConfigurable() { return WrappedTune()->get_UsageTypeConfigurable(); }
  virtual void DoAdjustUsageType(IQZTuneColumnDef* d, TQZUsageType& u) {
    WrappedTune()->AdjustUsageType(d, u);
  }
  virtual void DoPrepareColumnDefaults(IQZTuneColumnDef* d) {
    WrappedTune()->PrepareColumnDefaults(d);
  }
  virtual void DoPrepareColumnsDefaults(IQZTuneColumnDefs* d) {
    WrappedTune()->PrepareColumnsDefaults(d);
  }
  virtual bool DoGetColumnDefRequired(IQZTuneColumnDef* d) {
    return WrappedTune()->GetColumnDefRequired(d);
  }
  virtual bool DoGetComputeStatistics(IQZTuneColumnDef* d, uint8_t s) {
    return WrappedTune()->GetComputeStatistics(d, s);
  }
  virtual void DoVerifyTuneColumnDefs(IQZTuneColumnDefs* d) {
    WrappedTune()->VerifyTuneColumnDefs(d);
  }
  virtual TQZStatContainerOptions GetStatContainerOptions() {
    return WrappedTune()->get_StatContainerOptions();
  }
  virtual bool GetNullAsValue() { return WrappedTune()->get_NullAsValue(); }
  virtual TQZStatIndicatorTypes DoGetStatComputedIndicators(TQZUsageType t, uint8_t s) {
    return WrappedTune()->GetStatComputedIndicators(t, s);
  }
  virtual void DoAdjustStatStoredIndicators(TQZUsageType t, TQZStatIndicatorTypes& i) {
    WrappedTune()->AdjustStatStoredIndicators(t, i);
  }
  virtual TQZStatisticsBuilderBehavior DoGetStatisticsBuilderBehavior(TQZUsageType t, uint8_t s) {
    return WrappedTune()->GetStatisticsBuilderBehavior(t, s);
  }
  virtual uint8_t DoGetUniqueValuesCapabilities(TQZUsageType t) {
    return WrappedTune()->GetUniqueValuesCapabilities(t);
  }
  virtual void DoGetStatisticsConstraints(TQZUsageType t, uint8_t s,
                                          TQZDataStatConstraintParams& p) {
    WrappedTune()->GetStatisticsConstraints(t, s, p);
  }
  virtual Ref<IQZExtensionVendors> GetUniqueValuesExtensionVendors() {
    return WrappedTune()->get_UniqueValuesExtensionVendors();
  }
  virtual Ref<IQZExtensionVendor> GetTuneUniqueValuesExtensionVendor() {
    return WrappedTune()->get_TuneUniqueValuesExtensionVendor();
  }
  void DoDispose() override;

 private:
  std::atomic<IQZTuneColumnDefsVendor*> fWrappedTune{nullptr};  // counted, set once
};

// A tuned vendor that belongs to a node's engine, held weakly. Without a vendor the one
// GetColumnDefsVendor gives (by default the common vendor of cutCommon, usage types not
// configurable); node kinds override single answers and consult their engine through GetEngine.
class TQZTuneColumnDefsControllerVendor : public TQZTuneColumnDefsVendorWrapper {
  QZ_CLASS(TQZTuneColumnDefsControllerVendor, TQZTuneColumnDefsVendorWrapper)

 public:
  TQZTuneColumnDefsControllerVendor(TQZObject* engine, Ref<IQZTuneColumnDefsVendor> vendor);
  // The engine while it lives; both nil once it is gone.
  void GetEngine(Ref<IUnknown>& engine, TQZObject*& object);

 protected:
  virtual Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor();
  Ref<IQZTuneColumnDefsVendor> DefaultWrapped() override { return GetColumnDefsVendor(); }

 private:
  TQZWeakObjectLink fEngine;
};

// Module finalisation: releases the shared vendors.
void FinalizeColumnDefsVendors() noexcept;

}  // namespace qz
