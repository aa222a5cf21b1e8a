// Test fixtures of variable mappings: a mapping extension that answers both the plain and the
// output mapping (the linked source held until it is gone, a recorded source name that nil
// clears, a log of the calls), its vendor, a vendor of output variables, and the lookup of a
// variable's mapping. Real vendors of node kinds reach variables through the same interfaces.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/threads/execution_context.h"
#include "data/extensions/extensions.h"
#include "data/variables/output_variables.h"
#include "data/variables/variable_extensions.h"
#include "data/variables/variable_infos.h"

namespace qz::testing {

struct IQZTestVariableMappingVendor : IQZVariableExtensionVendor {
  QZ_INTERFACE(IQZTestVariableMappingVendor, IQZVariableExtensionVendor,
               "{3E0B8C71-5A4D-4F2E-9B16-7C2D8E5A9F41}", "QZ_Test")
};

struct IQZTestVariablePlainVendor : IQZVariableExtensionVendor {
  QZ_INTERFACE(IQZTestVariablePlainVendor, IQZVariableExtensionVendor,
               "{9A41D6E2-0C7B-4B58-8E3F-61F5A2C0D7B3}", "QZ_Test")
};

class TTestVariableMapping
    : public TQZImplementsForwarding<TQZVariableExtension, TQZForwards<IQZVariableExtension>,
                                     IQZOutputVariableMappingExtension, IQZOutputVariableMapping> {
  QZ_CLASS(TTestVariableMapping, TQZVariableExtension)

 public:
  // Nil once the source is gone.
  Ref<IQZVariableInfo> get_Source() override {
    if (fSource && InterfaceToObject(fSource.get())->IsDisposed()) fSource = nullptr;
    return fSource;
  }
  int32_t get_SourceIndex() override {
    Ref<IQZVariableInfo> s = get_Source();
    return s ? s->get_Index() : -1;
  }
  Ref<IQZVariableInfoMappingTarget> get_Mapping() override {
    return Ref<IQZVariableInfoMappingTarget>(static_cast<IQZOutputVariableMapping*>(this));
  }
  Ref<IQZOutputVariableMapping> GetOutputMapping() override {
    return Ref<IQZOutputVariableMapping>(static_cast<IQZOutputVariableMapping*>(this));
  }
  std::string get_SourceName() override {
    Ref<IQZVariableInfo> s = get_Source();
    return s ? s->get_Name() : SourceName;
  }
  Ref<IQZVariableInfo> get_Target() override { return GetVariableInfoValue(); }
  void SetSource(IQZVariableInfo* source, uint8_t mode) override {
    Calls.push_back("SetSource " + NameOf(source) + " " + std::to_string(mode));
    Link(source);
  }
  void SetSourceEx(IQZVariableInfo* source, uint8_t mode) override {
    Calls.push_back("SetSourceEx " + NameOf(source) + " " + std::to_string(mode));
    Link(source);
  }
  void set_Target(IQZVariableInfo* /*value*/) override {}
  // Links the source and lets the owner variable take its properties, through the access
  // reference the variable handed its extensions.
  void Init(IQZVariableInfo* source, bool assignUsage) override {
    Calls.push_back("Init " + NameOf(source) + (assignUsage ? " usage" : ""));
    Link(source);
    if (Ref<IQZEditableVariableAccessReference> access =
            OwnerReference().As<IQZEditableVariableAccessReference>())
      access->AssignVariableInfo(source, assignUsage);
  }

  std::string SourceName;
  std::vector<std::string> Calls;

 private:
  static std::string NameOf(IQZVariableInfo* v) { return v ? v->get_Name() : "nil"; }
  // As the node model's mappings: nil clears the link and the recorded name.
  void Link(IQZVariableInfo* source) {
    fSource = Ref<IQZVariableInfo>(source);
    SourceName = source ? source->get_Name() : std::string();
  }

  Ref<IQZVariableInfo> fSource;
};

using TTestVariableMappingVendor =
    TQZExtensionVendorOf<IQZTestVariableMappingVendor, IQZExtension, TTestVariableMapping>;
// A vendor of plain variable extensions (something a variable carries beside its mapping).
using TTestVariablePlainVendor =
    TQZExtensionVendorOf<IQZTestVariablePlainVendor, IQZExtension, TQZVariableExtension>;

inline Ref<IQZExtensionVendor> MakeTestVariableMappingVendor() {
  return Ref<IQZExtensionVendor>(
      static_cast<IQZTestVariableMappingVendor*>(Make<TTestVariableMappingVendor>().get()));
}
inline Ref<IQZExtensionVendor> MakeTestVariablePlainVendor() {
  return Ref<IQZExtensionVendor>(
      static_cast<IQZTestVariablePlainVendor*>(Make<TTestVariablePlainVendor>().get()));
}

// A vendor of variables: the extension vendors it lists, every usage and data type valid, and
// nothing to verify.
template <class VendorIntf>
class TTestVariablesVendorOf : public TQZImplements<TQZInterfacedObject, VendorIntf> {
  QZ_CLASS(TTestVariablesVendorOf, TQZInterfacedObject)

 public:
  explicit TTestVariablesVendorOf(std::vector<Ref<IQZExtensionVendor>> vendors)
      : fVendors(std::move(vendors)) {}
  Ref<IQZExtensionVendors> get_ExtensionVendors() override {
    return Make<TQZInterfacedExtensionVendors>(fVendors);
  }
  TQZUsageTypes get_ValidUsageTypes() override {
    return TQZUsageTypes::FromBits((1u << (utItem + 1)) - 1);
  }
  void GetVariableConstraints(TQZUsageType /*usageType*/, TQZDataTypes& dataTypes) override {
    dataTypes = TQZDataTypes::FromBits((1u << (dtVariant + 1)) - 1);
  }
  void Verify(IQZVariableItems* /*items*/) override {}

 private:
  std::vector<Ref<IQZExtensionVendor>> fVendors;
};

class TTestVariablesVendor : public TTestVariablesVendorOf<IQZVariablesVendor> {
  QZ_CLASS(TTestVariablesVendor, TQZInterfacedObject)

 public:
  using TTestVariablesVendorOf::TTestVariablesVendorOf;
};

// A vendor of output variables that also says whether the default usage type is configurable.
class TTestOutputVariablesVendor : public TTestVariablesVendorOf<IQZOutputVariablesVendor> {
  QZ_CLASS(TTestOutputVariablesVendor, TQZInterfacedObject)

 public:
  TTestOutputVariablesVendor(bool configurable, std::vector<Ref<IQZExtensionVendor>> vendors)
      : TTestVariablesVendorOf(std::move(vendors)), fConfigurable(configurable) {}
  bool get_DefaultUsageTypeConfigurable() override { return fConfigurable; }

 private:
  bool fConfigurable;
};

// Variables vendors as the lists take them.
inline Ref<IQZVariablesVendor> MakeTestVariablesVendor(std::vector<Ref<IQZExtensionVendor>> v) {
  return Ref<IQZVariablesVendor>(Make<TTestVariablesVendor>(std::move(v)).get());
}
inline Ref<IQZOutputVariablesVendor> MakeTestOutputVariablesVendor(
    bool configurable, std::vector<Ref<IQZExtensionVendor>> v) {
  return Ref<IQZOutputVariablesVendor>(
      Make<TTestOutputVariablesVendor>(configurable, std::move(v)).get());
}

// The test mapping of a variable; nil when it carries none.
inline TTestVariableMapping* VariableTestMappingOf(IQZVariableInfo* variable) {
  Ref<IQZExtensions> list = variable->get_Extensions();
  Ref<IQZVariableMappingExtension> e = FindExtensionAs<IQZVariableMappingExtension>(list.get());
  return e ? dynamic_cast<TTestVariableMapping*>(e.get()) : nullptr;
}

// A kind of output mapping under test: the vendor of output variables whose variables carry
// it. The tests of output and derived variables that speak to mappings only through their
// interfaces run once per kind: with the test mapping here, and in the node model with its own
// mapping extensions.
struct TOutputMappingKind {
  const char* Name;
  Ref<IQZOutputVariablesVendor> (*Vendor)(bool defaultUsageTypeConfigurable);
};
inline TOutputMappingKind TestOutputMappingKind() {
  return {"TestMapping", [](bool configurable) {
            return MakeTestOutputVariablesVendor(configurable, {MakeTestVariableMappingVendor()});
          }};
}
inline void PrintTo(const TOutputMappingKind& kind, std::ostream* os) { *os << kind.Name; }
inline std::string OutputMappingKindName(const ::testing::TestParamInfo<TOutputMappingKind>& info) {
  return info.param.Name;
}

// Makes the output mapping of variable record name without a live source: it is linked (without
// a check) to a source of that name that is gone at once. An empty name records nothing.
inline void RecordSourceName(IQZVariableInfo* variable, const std::string& name) {
  if (name.empty()) return;
  Owned<TQZVariableInfos> gone = NewOwned<TQZVariableInfos>();
  auto* source = static_cast<TQZVariableInfo*>(gone->Add());
  source->SetName(name);
  source->SetDataType(variable->get_DataType());
  Ref<IQZOutputVariableMappingExtension> e = OutputVariableMappingExtensionOf(variable);
  e->GetOutputMapping()->SetSourceEx(static_cast<IQZVariableInfo*>(source), 0);
}

// Output variables that count their change notifications.
class TCountedOutputItems : public TQZOutputVariableItems {
  QZ_CLASS(TCountedOutputItems, TQZOutputVariableItems)

 public:
  void Update(TQZBaseCollectionItem* item) override {
    ++Updates;
    TQZOutputVariableItems::Update(item);
  }
  int Updates = 0;
};

// The two lists of an output-mapping test: counted output variables and plain source infos.
class TOutputVariablesFixture {
 protected:
  TQZOutputVariable* Add(const std::string& name, TQZDataType type) {
    auto* v = static_cast<TQZOutputVariable*>(fItems->Add());
    v->SetName(name);
    v->SetDataType(type);
    return v;
  }
  TQZVariableInfo* AddSource(const std::string& name, TQZDataType type) {
    auto* v = static_cast<TQZVariableInfo*>(fSources->Add());
    v->SetName(name);
    v->SetDataType(type);
    return v;
  }
  IQZVariableInfos* Sources() { return static_cast<IQZVariableInfos*>(fSources.get()); }
  static IQZVariableInfo* Intf(TQZVariableInfo* v) { return static_cast<IQZVariableInfo*>(v); }

  Owned<TCountedOutputItems> fItems = NewOwned<TCountedOutputItems>();
  Owned<TQZVariableInfos> fSources = NewOwned<TQZVariableInfos>();
};

}  // namespace qz::testing
