// Variables vendors: the shared, stateless rule books that lists of variables are bound to.
// A vendor says which usage types its variables may have, which data types each usage type
// admits, which extension vendors every variable gets and how the list is verified.
//
// - Plain vendors (TQZVariablesVendor) for lists whose variables are simply declared.
// - Tune vendors (TQZTuneVariablesVendor) for the variables a node expects at an input: the
//   usage types offered (as context usage types), whether the user may set a usage type freely,
//   the per-variable tune extension and the verification before the node runs.
// - Mapping vendors (TQZOutputVariablesVendor) for output variables that take their definition
//   from a source variable through the mapping extension every variable carries.
//
// Shared instances: one per key for the whole process.
//
//     items->SetVariablesVendor(DefaultVariablesVendor().get());
//     Ref<IQZCommonTuneVariablesVendor> tune = FindTuneVariablesVendor(cutCommon, false);
//     Ref<IQZOutputVariablesVendor> out = FindOutputVariablesVendor(utAdjustable, true);
//     Ref<IQZCommonTuneVariablesVendor> own =
//         FindTuneVariablesVendorOf<TMyTuneVendor>(cutCommon, false);  // per class too
//
// A node kind that decides single questions itself wraps a shared vendor in a controller
// vendor (TQZTuneVariablesControllerVendor) that knows the node's engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/base/reference.h"
#include "core/registry/vendors.h"
#include "core/text/format.h"
#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/extensions/extensions.h"
#include "data/table/column_types.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Plain vendors.

class TQZVariableInfosVendor
    : public TQZImplements<TQZBaseInterfacedVendor, IQZVariableInfosVendor> {
  QZ_CLASS(TQZVariableInfosVendor, TQZBaseInterfacedVendor)

 public:
  // Collected once (CollectExtensionVendors) and fixed from then on.
  Ref<IQZExtensionVendors> get_ExtensionVendors() override;

 protected:
  // Appends what GetVariableInfoExtensionVendors yields.
  virtual void CollectExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) {
    GetVariableInfoExtensionVendors(vendors);
  }
  // None here.
  virtual void GetVariableInfoExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& /*v*/) {}
  void DoDispose() override;

 private:
  TQZExtensionVendorsCache fExtensionVendors;
};

class TQZVariablesVendor
    : public TQZImplementsForwarding<TQZVariableInfosVendor, TQZForwards<IQZVariableInfosVendor>,
                                     IQZVariablesVendor> {
  QZ_CLASS(TQZVariablesVendor, TQZVariableInfosVendor)

 public:
  // utAdjustable.
  TQZUsageTypes get_ValidUsageTypes() override;
  // Every data type for utUnspecified; dtCommon for every other usage type.
  void GetVariableConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes) override;
  // Nothing in the plain vendor.
  void Verify(IQZVariableItems* /*items*/) override {}

 protected:
  void GetVariableInfoExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override {
    GetVariableExtensionVendors(vendors);
  }
  // None here; subclasses contribute their extension vendors.
  virtual void GetVariableExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& /*vendors*/) {}
};

// ---------------------------------------------------------------------------------------
// Tune vendors.

class TQZTuneVariablesVendor
    : public TQZImplementsForwarding<TQZVariablesVendor, TQZForwards<IQZVariablesVendor>,
                                     IQZTuneVariablesVendor> {
  QZ_CLASS(TQZTuneVariablesVendor, TQZVariablesVendor)

 public:
  // The remapped valid context usage types.
  TQZUsageTypes get_ValidUsageTypes() override;
  // The list as tuned variables (the interface-cast error otherwise), then VerifyTuneVariables.
  void Verify(IQZVariableItems* items) override;

  // The shared null tune extension vendor.
  Ref<IQZExtensionVendor> get_ExtensionVendor() override;
  // cutCommon.
  TQZContextUsageTypes get_ValidContextUsageTypes() override { return cutCommon; }
  // False.
  bool get_UsageTypeConfigurable() override { return false; }
  // Hooks: leave the usage type; prepare nothing.
  void AdjustUsageType(IQZVariable* /*variable*/, TQZUsageType& /*usageType*/) override {}
  void PrepareVariableDefaults(IQZVariable* /*variable*/) override {}
  void PrepareVariablesDefaults(IQZVariableItems* /*items*/) override {}
  // The tuned variable's own Required (false for nil; the interface-cast error for a variable
  // that is not tuned).
  bool GetVariableRequired(IQZVariable* variable) override;

  // In order, the first failing variable stops the check with "Usage type "%s" is not valid
  // for the configurable variable "%s"" (usage caption, display name): a usage type outside
  // get_ValidUsageTypes, or, with get_UsageTypeConfigurable, a data type GetVariableConstraints
  // refuses for it.
  void VerifyTuneVariables(IQZTuneVariableItems* items) override;

 protected:
  // Appends get_ExtensionVendor.
  void GetVariableExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override;
};

class TQZCommonTuneVariablesVendor
    : public TQZImplementsForwarding<TQZTuneVariablesVendor, TQZForwards<IQZTuneVariablesVendor>,
                                     IQZCommonTuneVariablesVendor> {
  QZ_CLASS(TQZCommonTuneVariablesVendor, TQZTuneVariablesVendor)

 public:
  TQZCommonTuneVariablesVendor(TQZContextUsageTypes validContextUsageTypes,
                               bool usageTypeConfigurable) noexcept
      : fValidContextUsageTypes(validContextUsageTypes),
        fUsageTypeConfigurable(usageTypeConfigurable) {}
  TQZContextUsageTypes get_ValidContextUsageTypes() override { return fValidContextUsageTypes; }
  bool get_UsageTypeConfigurable() override { return fUsageTypeConfigurable; }

 private:
  const TQZContextUsageTypes fValidContextUsageTypes;
  const bool fUsageTypeConfigurable;
};

// ---------------------------------------------------------------------------------------
// Mapping vendors.

// Every variable carries the mapping extension of GetMappingExtensionVendor.
class TQZCustomVariablesMappingVendor
    : public TQZImplementsForwarding<TQZVariablesVendor, TQZForwards<IQZVariablesVendor>,
                                     IQZVariablesMappingVendor> {
  QZ_CLASS(TQZCustomVariablesMappingVendor, TQZVariablesVendor)

 public:
 protected:
  void GetVariableExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override;
  virtual Ref<IQZExtensionVendor> GetMappingExtensionVendor() = 0;
};

class TQZVariablesMappingVendor : public TQZCustomVariablesMappingVendor {
  QZ_CLASS(TQZVariablesMappingVendor, TQZCustomVariablesMappingVendor)

 public:
  explicit TQZVariablesMappingVendor(TQZUsageTypes validUsageTypes) noexcept
      : fValidUsageTypes(validUsageTypes) {}
  TQZUsageTypes get_ValidUsageTypes() override { return fValidUsageTypes; }

 private:
  const TQZUsageTypes fValidUsageTypes;
};

class TQZOutputVariablesVendor
    : public TQZImplementsForwarding<TQZVariablesMappingVendor, TQZForwards<IQZVariablesVendor>,
                                     IQZOutputVariablesVendor> {
  QZ_CLASS(TQZOutputVariablesVendor, TQZVariablesMappingVendor)

 public:
  TQZOutputVariablesVendor(TQZUsageTypes validUsageTypes,
                           bool defaultUsageTypeConfigurable) noexcept
      : TQZForward(validUsageTypes), fDefaultUsageTypeConfigurable(defaultUsageTypeConfigurable) {}
  bool get_DefaultUsageTypeConfigurable() override { return fDefaultUsageTypeConfigurable; }

 protected:
  // The output variable mapping extension vendor.
  Ref<IQZExtensionVendor> GetMappingExtensionVendor() override;

 private:
  const bool fDefaultUsageTypeConfigurable;
};

// ---------------------------------------------------------------------------------------
// Shared instances.

// The process-wide plain vendor (made once, on first use).
Ref<IQZVariablesVendor> DefaultVariablesVendor();

// The shared common tune vendor of the key: a vendor of the class made with the two values on
// the first request; the same key always answers the same instance.
using TQZCommonTuneVariablesVendorFactory = Ref<IQZCommonTuneVariablesVendor> (*)(
    TQZContextUsageTypes validContextUsageTypes, bool usageTypeConfigurable);
Ref<IQZCommonTuneVariablesVendor> FindTuneVariablesVendor(
    const TClassInfo* cls, TQZCommonTuneVariablesVendorFactory factory,
    TQZContextUsageTypes validContextUsageTypes, bool usageTypeConfigurable);
// The same for the class T (a TQZCommonTuneVariablesVendor made with the two values).
template <class T>
Ref<IQZCommonTuneVariablesVendor> FindTuneVariablesVendorOf(
    TQZContextUsageTypes validContextUsageTypes, bool usageTypeConfigurable) {
  return FindTuneVariablesVendor(
      T::StaticClass(),
      [](TQZContextUsageTypes c, bool u) {
        return Ref<IQZCommonTuneVariablesVendor>(
            static_cast<IQZCommonTuneVariablesVendor*>(Make<T>(c, u).get()));
      },
      validContextUsageTypes, usageTypeConfigurable);
}
// The shared TQZCommonTuneVariablesVendor of the pair.
Ref<IQZCommonTuneVariablesVendor> FindTuneVariablesVendor(
    TQZContextUsageTypes validContextUsageTypes, bool usageTypeConfigurable);
// The shared output vendor of the pair.
Ref<IQZOutputVariablesVendor> FindOutputVariablesVendor(TQZUsageTypes validUsageTypes,
                                                        bool defaultUsageTypeConfigurable);

// ---------------------------------------------------------------------------------------
// Wrappers and controllers.

// Passes every question to the wrapped vendor; each answer is a virtual, so a subclass
// replaces single decisions (calling the inherited answer where it refines it). Queries for the
// vendor's information go to the wrapped vendor too.
class TQZVariablesVendorWrapper
    : public TQZImplements<TQZCustomInterfacedObject, IQZVariablesVendor> {
  QZ_CLASS(TQZVariablesVendorWrapper, TQZCustomInterfacedObject)

 public:
  // Wraps vendor; nil wraps DefaultVariablesVendor.
  explicit TQZVariablesVendorWrapper(Ref<IQZVariablesVendor> vendor = nullptr);

  Ref<IQZExtensionVendors> get_ExtensionVendors() override {
    return WrappedVendor()->get_ExtensionVendors();
  }
  TQZUsageTypes get_ValidUsageTypes() override { return WrappedVendor()->get_ValidUsageTypes(); }
  void GetVariableConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes) override {
    WrappedVendor()->GetVariableConstraints(usageType, dataTypes);
  }
  void Verify(IQZVariableItems* items) override { WrappedVendor()->Verify(items); }

  // The vendor the answers come from.
  virtual Ref<IQZVariablesVendor> WrappedVendor();

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  Ref<IQZVariablesVendor> fVendor;
};

class TQZTuneVariablesVendorWrapper
    : public TQZImplementsForwarding<TQZVariablesVendorWrapper, TQZForwards<IQZVariablesVendor>,
                                     IQZTuneVariablesVendor> {
  QZ_CLASS(TQZTuneVariablesVendorWrapper, TQZVariablesVendorWrapper)

 public:
  // Wraps vendor; nil wraps what GetVariablesVendor answers, asked on first use (a subclass's
  // answer, published once). When that answer is nil too, every question raises "Vendor
  // property must be initialized".
  explicit TQZTuneVariablesVendorWrapper(Ref<IQZTuneVariablesVendor> vendor = nullptr);
  ~TQZTuneVariablesVendorWrapper() override;

  Ref<IQZExtensionVendor> get_ExtensionVendor() override {
    return WrappedTuneVendor()->get_ExtensionVendor();
  }
  TQZContextUsageTypes get_ValidContextUsageTypes() override {
    return WrappedTuneVendor()->get_ValidContextUsageTypes();
  }
  bool get_UsageTypeConfigurable() override {
    return WrappedTuneVendor()->get_UsageTypeConfigurable();
  }
  void AdjustUsageType(IQZVariable* variable, TQZUsageType& usageType) override {
    WrappedTuneVendor()->AdjustUsageType(variable, usageType);
  }
  void PrepareVariableDefaults(IQZVariable* variable) override {
    WrappedTuneVendor()->PrepareVariableDefaults(variable);
  }
  void PrepareVariablesDefaults(IQZVariableItems* items) override {
    WrappedTuneVendor()->PrepareVariablesDefaults(items);
  }
  bool GetVariableRequired(IQZVariable* variable) override {
    return WrappedTuneVendor()->GetVariableRequired(variable);
  }
  void VerifyTuneVariables(IQZTuneVariableItems* items) override {
    WrappedTuneVendor()->VerifyTuneVariables(items);
  }

  Ref<IQZVariablesVendor> WrappedVendor() override;
  Ref<IQZTuneVariablesVendor> WrappedTuneVendor();

 protected:
  // The vendor wrapped when none was given: the shared common tune vendor of cutCommon, usage
  // types not configurable. Node kinds answer another shared vendor.
  virtual Ref<IQZTuneVariablesVendor> GetVariablesVendor();
  void DoDispose() override;

 private:
  std::atomic<IQZTuneVariablesVendor*> fTuneVendor{nullptr};  // counted, set once
};

// The tune vendor of one node's engine: the engine is held weakly, so the controller never
// keeps it alive. Node kinds subclass it and override single answers, consulting the engine
// through GetEngine.
class TQZTuneVariablesControllerVendor : public TQZTuneVariablesVendorWrapper {
  QZ_CLASS(TQZTuneVariablesControllerVendor, TQZTuneVariablesVendorWrapper)

 public:
  explicit TQZTuneVariablesControllerVendor(TQZObject* engine,
                                            Ref<IQZTuneVariablesVendor> vendor = nullptr);
  // The engine while it lives; both nil once it is gone.
  void GetEngine(Ref<IUnknown>& engine, TQZObject*& object);

 protected:
  void DoDispose() override;

 private:
  TQZWeakObjectLink fEngine;
};

// ---------------------------------------------------------------------------------------
// Module finalisation: releases the shared vendors (before the extension vendors they list).
void FinalizeVariableVendors() noexcept;

}  // namespace qz
