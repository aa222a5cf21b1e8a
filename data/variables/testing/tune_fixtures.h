// Test fixtures of tuned variables: a tune-variables vendor whose answers a test sets (valid
// usage types, allowed data types per usage type, whether the usage type is configurable, the
// names it keeps, a usage type it forces, whether it refuses to prepare a variable) and that
// logs its preparation calls, and a tune extension with its vendor. Real vendors of node kinds
// reach tuned variables through the same interfaces.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/errors/except_utils.h"
#include "data/extensions/extensions.h"
#include "data/variables/variable_extensions.h"

namespace qz::testing {

class TTestTuneVariablesVendor : public TQZImplements<TQZInterfacedObject, IQZTuneVariablesVendor> {
  QZ_CLASS(TTestTuneVariablesVendor, TQZInterfacedObject)

 public:
  explicit TTestTuneVariablesVendor(std::vector<Ref<IQZExtensionVendor>> vendors = {})
      : fVendors(std::move(vendors)) {}

  Ref<IQZExtensionVendors> get_ExtensionVendors() override {
    return Make<TQZInterfacedExtensionVendors>(fVendors);
  }
  TQZUsageTypes get_ValidUsageTypes() override { return ValidUsageTypes; }
  void GetVariableConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes) override {
    auto it = DataTypes.find(usageType);
    dataTypes = it != DataTypes.end() ? it->second : TQZDataTypes::FromBits(0x7F);
  }
  void Verify(IQZVariableItems* /*items*/) override { Calls.push_back("Verify"); }
  Ref<IQZExtensionVendor> get_ExtensionVendor() override {
    return fVendors.empty() ? nullptr : fVendors.front();
  }
  TQZContextUsageTypes get_ValidContextUsageTypes() override { return {}; }
  bool get_UsageTypeConfigurable() override { return UsageTypeConfigurable; }
  void AdjustUsageType(IQZVariable* /*variable*/, TQZUsageType& usageType) override {
    if (ForcedUsage) usageType = *ForcedUsage;
  }
  void PrepareVariableDefaults(IQZVariable* variable) override {
    Calls.push_back("PrepareVariable " + variable->get_Name());
    if (RefuseDefaults) CreateError("Defaults refused")->Raise();
  }
  void PrepareVariablesDefaults(IQZVariableItems* items) override {
    Calls.push_back("PrepareVariables " + std::to_string(items->get_Count()));
  }
  bool GetVariableRequired(IQZVariable* variable) override {
    return Kept.contains(variable->get_Name());
  }
  void VerifyTuneVariables(IQZTuneVariableItems* /*items*/) override {
    Calls.push_back("VerifyTune");
  }

  TQZUsageTypes ValidUsageTypes = TQZUsageTypes::FromBits((1u << (utItem + 1)) - 1);
  std::map<TQZUsageType, TQZDataTypes> DataTypes;
  bool UsageTypeConfigurable = true;
  std::optional<TQZUsageType> ForcedUsage;
  std::set<std::string> Kept;
  // PrepareVariableDefaults raises "Defaults refused".
  bool RefuseDefaults = false;
  std::vector<std::string> Calls;

 private:
  std::vector<Ref<IQZExtensionVendor>> fVendors;
};

struct IQZTestTuneExtensionVendor : IQZVariableExtensionVendor {
  QZ_INTERFACE(IQZTestTuneExtensionVendor, IQZVariableExtensionVendor,
               "{7C5E2B19-4D3A-4E8F-A6B1-92D0F3C4E5A7}", "QZ_Test")
};

class TTestTuneExtension;

// The access reference the test tune extension hands its list: it runs the extension's
// preparation.
class TTestTuneExtensionAccess
    : public TImplements<TQZCustomReference, IQZTuneVariableExtensionAccessReference> {
  QZ_CLASS(TTestTuneExtensionAccess, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZExtension> GetExtensionTarget() override { return TryGetTarget().As<IQZExtension>(); }
  Ref<IQZVariableInfoExtension> GetVariableInfoExtension() override {
    return TryGetTarget().As<IQZVariableInfoExtension>();
  }
  Ref<IQZTuneVariableExtension> GetTuneVariableExtension() override {
    return TryGetTarget().As<IQZTuneVariableExtension>();
  }
  void OwnerChanged() override {
    if (Ref<IQZTuneVariableExtension> e = GetTuneVariableExtension()) e->PrepareDefaults();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZTuneVariableExtensionAccessReference*>(this));
  }
};

// A tune extension that makes every usage type it reads utActive when ForceActive holds and
// counts its preparations.
class TTestTuneExtension
    : public TQZImplementsForwarding<TQZVariableExtension, TQZForwards<IQZVariableExtension>,
                                     IQZTuneVariableExtension> {
  QZ_CLASS(TTestTuneExtension, TQZVariableExtension)

 public:
  Ref<IQZExtensionAccessReference> Initialize(IUnknown* parent) override {
    TQZVariableExtension::Initialize(parent);
    Ref<IQZReference> r = FindOrCreateReference<TTestTuneExtensionAccess>(this);
    return Ref<IQZExtensionAccessReference>(
        static_cast<IQZTuneVariableExtensionAccessReference*>(r.get()));
  }
  void AdjustUsageType(TQZUsageType& usageType) override {
    if (ForceActive) usageType = utActive;
  }
  void PrepareDefaults() override { ++Prepared; }
  Ref<IQZTuneVariable> GetTuneVariableValue() override { return OwnerAs<IQZTuneVariable>(); }
  uint8_t GetTuneState() override { return 0; }

  bool ForceActive = false;
  int Prepared = 0;
};

using TTestTuneExtensionVendor =
    TQZExtensionVendorOf<IQZTestTuneExtensionVendor, IQZTuneVariableExtension, TTestTuneExtension>;

inline Ref<IQZExtensionVendor> MakeTestTuneExtensionVendor() {
  return Ref<IQZExtensionVendor>(
      static_cast<IQZTestTuneExtensionVendor*>(Make<TTestTuneExtensionVendor>().get()));
}

// The test tune extension of a tuned variable; nil when it carries none.
inline TTestTuneExtension* TestTuneExtensionOf(IQZTuneVariable* variable) {
  Ref<IQZTuneVariableExtension> e = variable->get_Extension();
  return e ? dynamic_cast<TTestTuneExtension*>(e.get()) : nullptr;
}

}  // namespace qz::testing
