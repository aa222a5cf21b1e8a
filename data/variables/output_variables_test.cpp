#include "data/variables/output_variables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "core/base/interfaces.h"
#include "core/testing/error_of.h"
#include "core/testing/file_text.h"
#include "core/threads/execution_context.h"
#include "data/data_module.h"
#include "data/extensions/testing/extension_fixtures.h"
#include "data/variables/testing/mapping_fixtures.h"

namespace qz {
namespace {

using testing::ErrorOf;
using ::testing::HasSubstr;
using testing::MakeTestOutputVariablesVendor;
using testing::MakeTestVariableMappingVendor;
using testing::MakeTestVariablePlainVendor;
using testing::MakeTestVariablesVendor;
using testing::TTestOutputVariablesVendor;
using testing::TTestVariableMapping;
using testing::VariableTestMappingOf;
using Vendors = std::vector<Ref<IQZExtensionVendor>>;

// Output variables that count their change notifications.
class TCountedItems : public TQZOutputVariableItems {
  QZ_CLASS(TCountedItems, TQZOutputVariableItems)

 public:
  void Update(TQZBaseCollectionItem* item) override {
    ++Updates;
    TQZOutputVariableItems::Update(item);
  }
  int Updates = 0;
};

struct OutputVariablesTest : ::testing::Test {
  void SetUp() override { RegisterDataModule(); }

  void UseVendor(bool configurable, Vendors vendors) {
    fItems->SetVariablesVendor(
        MakeTestOutputVariablesVendor(configurable, std::move(vendors)).get());
  }
  void UseMappingVendor() { UseVendor(false, Vendors{MakeTestVariableMappingVendor()}); }
  TQZOutputVariable* Add(const std::string& name, TQZDataType type) {
    auto* v = static_cast<TQZOutputVariable*>(fItems->Add());
    v->SetName(name);
    v->SetDataType(type);
    return v;
  }
  static IQZVariableInfo* Intf(TQZVariableInfo* v) { return static_cast<IQZVariableInfo*>(v); }
  IQZVariableInfos* Sources() { return static_cast<IQZVariableInfos*>(fSources.get()); }
  TQZVariableInfo* AddSource(const std::string& name, TQZDataType type) {
    auto* v = static_cast<TQZVariableInfo*>(fSources->Add());
    v->SetName(name);
    v->SetDataType(type);
    return v;
  }

  Owned<TCountedItems> fItems = NewOwned<TCountedItems>();
  Owned<TQZVariableInfos> fSources = NewOwned<TQZVariableInfos>();
};

// ---------------------------------------------------------------------------------------

// Beside the mapping only extensions with settings make a variable stored.
TEST_F(OutputVariablesTest, StoredOnlyWithAnOriginOrExtensionsBeyondTheMapping) {
  testing::RegisterTestExtensionClasses();
  enum TVendors { vNone, vMapping, vMappingAndPlain, vMappingAndSettings };
  struct Case {
    TQZItemOriginType Origin;
    TVendors Vendors;
    bool Stored;
  };
  const Case cases[] = {
      {iotCustom, vMapping, true},
      {iotPattern, vMapping, true},
      {iotCustom, vNone, true},
      {iotUnspecified, vMapping, false},
      {iotUnspecified, vMappingAndPlain, false},
      {iotUnspecified, vMappingAndSettings, true},
      {iotUnspecified, vNone, false},
  };
  for (const Case& c : cases) {
    Owned<TQZOutputVariableItems> items = NewOwned<TQZOutputVariableItems>();
    Vendors vendors;
    if (c.Vendors != vNone) vendors.push_back(MakeTestVariableMappingVendor());
    if (c.Vendors == vMappingAndPlain) vendors.push_back(MakeTestVariablePlainVendor());
    if (c.Vendors == vMappingAndSettings)
      vendors.push_back(Ref<IQZExtensionVendor>(static_cast<testing::IQZTestSettingsVendor*>(
          Make<testing::TTestSettingsVendor>().get())));
    items->SetVariablesVendor(MakeTestOutputVariablesVendor(false, vendors).get());
    auto* v = static_cast<TQZOutputVariable*>(items->Add());
    v->SetOriginType(c.Origin);
    EXPECT_EQ(v->StoreItem(), c.Stored) << int(c.Origin) << " " << int(c.Vendors);
  }
}

// A variable that carries extensions but no mapping cannot tell what is its own.
TEST_F(OutputVariablesTest, StoringAMappedVariableWithoutItsMappingRaises) {
  UseVendor(false, Vendors{MakeTestVariablePlainVendor()});
  TQZOutputVariable* v = Add("A", dtString);
  EXPECT_THAT(ErrorOf([&] { v->StoreItem(); }), HasSubstr("No extension for"));
  v->SetOriginType(iotCustom);
  EXPECT_TRUE(v->StoreItem());
}

// An output variable saves a chained extension only when it asks to be saved; a plain variable
// saves them all.
TEST_F(OutputVariablesTest, ChainedExtensionsAreSavedOnlyOnRequest) {
  UseMappingVendor();
  TQZOutputVariable* v = Add("A", dtFloat);
  Ref<IQZExtensions> list = v->GetExtensions();
  auto* extensions = dynamic_cast<TQZExtensions*>(InterfaceToObject(list.get()));
  ASSERT_NE(extensions, nullptr);
  EXPECT_FALSE(extensions->StoreAll());

  Owned<TQZVariableInfos> plain = NewOwned<TQZVariableInfos>();
  auto* info = static_cast<TQZVariableInfo*>(plain->Add());
  Ref<IQZExtensions> plainList = info->GetExtensions();
  auto* plainExtensions = dynamic_cast<TQZExtensions*>(InterfaceToObject(plainList.get()));
  ASSERT_NE(plainExtensions, nullptr);
  EXPECT_TRUE(plainExtensions->StoreAll());
}

TEST_F(OutputVariablesTest, OnlyAnOutputVendorIsKept) {
  Ref<IQZVariablesVendor> plain = MakeTestVariablesVendor(Vendors{});
  Ref<IQZOutputVariablesVendor> output = MakeTestOutputVariablesVendor(true, Vendors{});
  // Every way of setting the vendor keeps only an output vendor.
  const std::vector<std::function<void(IQZVariablesVendor*)>> setters = {
      [&](IQZVariablesVendor* v) { fItems->SetVariablesVendor(v); },
      [&](IQZVariablesVendor* v) { fItems->SetVendor(static_cast<IQZVariableInfosVendor*>(v)); },
      [&](IQZVariablesVendor* v) { fItems->SetVendor(static_cast<IUnknown*>(v)); },
  };
  for (size_t i = 0; i < setters.size(); ++i) {
    SCOPED_TRACE(i);
    setters[i](output.get());
    EXPECT_EQ(fItems->OutputVendor(), output.get());
    setters[i](plain.get());
    EXPECT_EQ(fItems->OutputVendor(), nullptr);
    EXPECT_EQ(fItems->Vendor(), nullptr);
    setters[i](output.get());
    setters[i](nullptr);
    EXPECT_EQ(fItems->OutputVendor(), nullptr);
  }
}

// The extensions of an output variable are owned by its output access reference, which is
// also its plain access reference.
TEST_F(OutputVariablesTest, ExtensionsAreOwnedByTheOutputAccessReference) {
  UseMappingVendor();
  TQZOutputVariable* v = Add("A", dtInteger);
  TTestVariableMapping* mapping = VariableTestMappingOf(Intf(v));
  ASSERT_NE(mapping, nullptr);
  EXPECT_TRUE(SameInterfaceInstance(mapping->GetVariableInfoValue().get(), Intf(v)));
  EXPECT_TRUE(SameInterfaceInstance(mapping->get_Target().get(), Intf(v)));
  EXPECT_TRUE(SameInterfaceInstance(mapping->GetVariableValue().get(), Intf(v)));
  Ref<IQZVariableInfoAccessReference> access = v->GetVariableInfoAccessReference();
  EXPECT_TRUE(access.As<IQZOutputVariableAccessReference>());
  EXPECT_TRUE(SameInterfaceInstance(access->GetVariableInfo().get(), Intf(v)));
  Ref<IQZEditableVariableAccessReference> editable = v->GetEditableAccessReference();
  EXPECT_TRUE(editable.As<IQZOutputVariableAccessReference>());
  EXPECT_TRUE(SameInterfaceInstance(editable->GetEditableVariable().get(), Intf(v)));
  EXPECT_TRUE(SameInterfaceInstance(editable->GetVariable().get(), Intf(v)));
  EXPECT_TRUE(editable->GetOnDataTypeChange());
}

TEST_F(OutputVariablesTest, AssignDefaultUsageTypeKeepsAConfiguredOrigin) {
  struct Case {
    bool Configurable;
    TQZItemOriginType Origin;
    TQZUsageType Expected;
  };
  const Case cases[] = {
      {true, iotCustom, utKey},          {true, iotPattern, utKey},
      {true, iotUnspecified, utActive},  {false, iotCustom, utActive},
      {false, iotUnspecified, utActive},
  };
  TQZVariableInfo* source = AddSource("S", dtFloat);
  source->SetDefaultUsageType(utActive);
  for (const Case& c : cases) {
    Owned<TQZOutputVariableItems> items = NewOwned<TQZOutputVariableItems>();
    items->SetVariablesVendor(MakeTestOutputVariablesVendor(c.Configurable, Vendors{}).get());
    auto* v = static_cast<TQZOutputVariable*>(items->Add());
    v->SetDefaultUsageType(utKey);
    v->SetOriginType(c.Origin);
    v->GetOutputAccessReference()->AssignDefaultUsageType(Intf(source), true);
    EXPECT_EQ(v->DefaultUsageType(), c.Expected) << c.Configurable << " " << int(c.Origin);
  }
}

TEST_F(OutputVariablesTest, AssignDefaultUsageTypeNotifiesOnlyWhenAsked) {
  TQZVariableInfo* source = AddSource("S", dtFloat);
  source->SetDefaultUsageType(utActive);
  TQZOutputVariable* v = Add("A", dtFloat);
  Ref<IQZOutputVariableAccessReference> ref = v->GetOutputAccessReference();
  const int before = fItems->Updates;
  ref->AssignDefaultUsageType(Intf(source), false);
  EXPECT_EQ(v->DefaultUsageType(), utActive);
  EXPECT_EQ(fItems->Updates, before);
  source->SetDefaultUsageType(utKey);
  ref->AssignDefaultUsageType(Intf(source), true);
  EXPECT_EQ(v->DefaultUsageType(), utKey);
  EXPECT_EQ(fItems->Updates, before + 1);
}

TEST_F(OutputVariablesTest, AReferenceToAGoneVariableDoesNothing) {
  TQZVariableInfo* source = AddSource("S", dtFloat);
  TQZOutputVariable* v = Add("A", dtFloat);
  Ref<IQZOutputVariableAccessReference> ref = v->GetOutputAccessReference();
  fItems->Delete(0);
  EXPECT_EQ(ref->GetVariableInfo(), nullptr);
  EXPECT_EQ(ref->GetScope(), nullptr);
  EXPECT_EQ(ref->GetChainedExtensionHelper(), nullptr);
  EXPECT_EQ(ref->GetEditableVariable(), nullptr);
  EXPECT_EQ(ref->GetOnDataTypeChange(), nullptr);
  ref->AssignDefaultUsageType(Intf(source), true);
  ref->AssignVariableInfo(Intf(source), true);
  ref->NotifyChanged();
}

// A variable outside a collection has no vendor to declare its default usage configurable: it
// takes the source's, whatever its origin.
TEST_F(OutputVariablesTest, AVariableOutsideACollectionTakesTheSourceDefaultUsage) {
  TQZVariableInfo* source = AddSource("S", dtFloat);
  source->SetDefaultUsageType(utActive);
  for (TQZItemOriginType origin : {iotUnspecified, iotCustom, iotPattern}) {
    Owned<TQZOutputVariable> loose = NewOwned<TQZOutputVariable>();
    loose->SetDefaultUsageType(utKey);
    loose->SetOriginType(origin);
    loose->GetOutputAccessReference()->AssignDefaultUsageType(Intf(source), true);
    EXPECT_EQ(loose->DefaultUsageType(), utActive) << int(origin);
  }
}

TEST_F(OutputVariablesTest, CopyingASourceTakesItsDescription) {
  TQZVariableInfo* source = AddSource("Total", dtInteger);
  source->SetDisplayName("Grand total");
  source->SetDefaultUsageType(utActive);
  TQZOutputVariable* v = Add("A", dtString);
  v->AssignVariableInfo(Intf(source), true);
  EXPECT_EQ(v->Name(), "Total");
  EXPECT_EQ(v->GetDisplayName(), "Grand total");
  EXPECT_EQ(v->DataType(), dtInteger);
  EXPECT_EQ(v->UsageType(), utActive);
}

// The output variable's own copy runs whichever way the copy arrives: directly, through the
// access reference its extensions hold, and through its mapping's Init.
TEST_F(OutputVariablesTest, EveryWayOfCopyingReachesTheOutputVariable) {
  UseMappingVendor();
  struct Case {
    const char* Way;
    void (*Copy)(TQZOutputVariable*, IQZVariableInfo*);
  } cases[] = {
      {"direct", [](TQZOutputVariable* v, IQZVariableInfo* s) { v->AssignVariableInfo(s, true); }},
      {"access reference",
       [](TQZOutputVariable* v, IQZVariableInfo* s) {
         v->GetVariableInfoAccessReference()
             .As<IQZEditableVariableAccessReference>()
             ->AssignVariableInfo(s, true);
       }},
      {"mapping", [](TQZOutputVariable* v,
                     IQZVariableInfo* s) { VariableTestMappingOf(Intf(v))->Init(s, true); }},
  };
  TQZVariableInfo* source = AddSource("Total", dtInteger);
  source->SetDisplayName("Grand total");
  source->SetDefaultUsageType(utActive);
  for (const Case& c : cases) {
    TQZOutputVariable* v = Add("A", dtString);
    c.Copy(v, Intf(source));
    EXPECT_EQ(v->Name(), "Total") << c.Way;
    EXPECT_EQ(v->GetDisplayName(), "Grand total") << c.Way;
    EXPECT_EQ(v->DataType(), dtInteger) << c.Way;
    EXPECT_EQ(v->UsageType(), utActive) << c.Way;
    fItems->Delete(v->GetIndex());
  }
}

// A set of output variables.
class TOutputVariables : public TQZVariables {
  QZ_CLASS(TOutputVariables, TQZVariables)

 public:
  using TQZVariables::TQZVariables;
  TQZVariableItemsClass ItemsClass() const override {
    return VariableItemsClassOf<TQZOutputVariableItems>();
  }
};

// Saving a set writes the variables of the user's own and those that carry more than their
// mapping; loading it back gives just those.
TEST_F(OutputVariablesTest, ASetSavesOnlyWhatIsItsOwn) {
  const auto makeSet = [] {
    Owned<TOutputVariables> vars = NewOwned<TOutputVariables>();
    vars->Items()->SetVariablesVendor(
        MakeTestOutputVariablesVendor(false, Vendors{MakeTestVariableMappingVendor()}).get());
    return vars;
  };
  Owned<TOutputVariables> vars = makeSet();
  vars->Edit();
  for (const char* name : {"Mapped", "Mine", "AlsoMapped"}) {
    TQZVariable* v = vars->Items()->AddVariable();
    v->SetName(name);
    v->SetDataType(dtInteger);
    v->SetAsInteger(7);
    if (std::string_view(name) == "Mine") v->SetOriginType(iotCustom);
  }
  vars->Post();
  Ref<IQZConfigSchemeType> type = TQZVariables::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig("Variables", type.get());
  Ref<IQZConfigWriterElement> root = config->get_Elements()->Add("Variables", type.get());
  vars->SaveConfig(root.get());

  Owned<TOutputVariables> loaded = makeSet();
  loaded->LoadConfig(root.As<IQZConfigReaderElement>().get());
  ASSERT_EQ(loaded->Count(), 1);
  TQZVariable* mine = loaded->Items()->VariableAt(0);
  EXPECT_EQ(mine->Name(), "Mine");
  EXPECT_EQ(mine->OriginType(), iotCustom);
  EXPECT_EQ(mine->Container().GetValueAsInteger(), 7);
}

// What a set of output variables saves comes back from its file as it was, in the output
// variable class with its mapping, and saves again to the same text.
TEST_F(OutputVariablesTest, ASavedSetRoundTripsThroughAFile) {
  const auto makeSet = [] {
    Owned<TOutputVariables> vars = NewOwned<TOutputVariables>();
    vars->Items()->SetVariablesVendor(
        MakeTestOutputVariablesVendor(false, Vendors{MakeTestVariableMappingVendor()}).get());
    return vars;
  };
  struct Case {
    const char* Name;
    TQZItemOriginType Origin;
    TQZDataType Type;
    Variant Value;
    const char* DisplayName;
    TQZUsageType DefaultUsage, Usage;
  };
  const Case cases[] = {
      {"Mine", iotCustom, dtFloat, Variant(2.5), "My value", utKey, utActive},
      {"Pattern", iotPattern, dtString, Variant::Null(), "", utUnspecified, utPredicted},
      {"Counted", iotCustom, dtInteger, Variant(int64_t{-7}), "Счёт", utActive, utUnspecified},
  };
  Owned<TOutputVariables> vars = makeSet();
  vars->Edit();
  vars->Items()->AddVariable()->SetName("Mapped");  // saved by nobody: no origin, no extras
  for (const Case& c : cases) {
    TQZVariable* v = vars->Items()->AddVariable();
    v->SetName(c.Name);
    v->SetDataType(c.Type);
    v->SetValue(c.Value);
    v->SetDisplayName(c.DisplayName);
    v->SetDefaultUsageType(c.DefaultUsage);
    v->SetUsageType(c.Usage);
    v->SetOriginType(c.Origin);
  }
  vars->Post();

  const auto save = [](TOutputVariables* set, const std::string& path) {
    EXPECT_TRUE(SaveConfigFileDefault(
        path, [&](IQZConfigWriterElement* w) { set->SaveConfig(w); },
        TQZVariables::PublishedSchemeType().get(), "Variables", false));
    return ReadFileText(path);
  };
  const std::string first = save(vars.get(), ::testing::TempDir() + "output_variables_1.cfg");
  Owned<TOutputVariables> loaded = makeSet();
  ASSERT_EQ(LoadConfigFileDefault(
                ::testing::TempDir() + "output_variables_1.cfg",
                [&](IQZConfigReaderElement* r) { loaded->LoadConfig(r); },
                TQZVariables::PublishedSchemeType().get(), "Variables", false, llError),
            cflLoaded);
  ASSERT_EQ(loaded->Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    auto* v = dynamic_cast<TQZOutputVariable*>(loaded->Items()->VariableAt(i));
    ASSERT_NE(v, nullptr) << c.Name;
    EXPECT_EQ(v->Name(), c.Name);
    EXPECT_EQ(v->ID(), vars->Items()->FindVariable(c.Name)->ID()) << c.Name;
    EXPECT_EQ(v->OriginType(), c.Origin) << c.Name;
    EXPECT_EQ(v->DataType(), c.Type) << c.Name;
    EXPECT_EQ(v->Container().GetAsVariant(), c.Value) << c.Name;
    EXPECT_EQ(v->GetDisplayName(), *c.DisplayName ? c.DisplayName : c.Name) << c.Name;
    EXPECT_EQ(v->DefaultUsageType(), c.DefaultUsage) << c.Name;
    EXPECT_EQ(v->UsageType(), c.Usage) << c.Name;
    EXPECT_NE(VariableTestMappingOf(Intf(v)), nullptr) << c.Name;
  }
  EXPECT_EQ(save(loaded.get(), ::testing::TempDir() + "output_variables_2.cfg"), first);
  std::filesystem::remove(::testing::TempDir() + "output_variables_1.cfg");
  std::filesystem::remove(::testing::TempDir() + "output_variables_2.cfg");
}

// ---------------------------------------------------------------------------------------
// Restoring a stored mapping by name

struct ResolveCase {
  const char* Label;
  const char* SourceName;  // recorded by the mapping ("" for none)
  TQZDataType VariableType;
  TQZReviveOptions Options;
  const char* Calls;  // of the mapping, joined by "; "
  bool Failed;
  const char* Error;        // "" for none
  const char* SourceAfter;  // the name the mapping names afterwards
};

class ResolveOutputMappingTest : public OutputVariablesTest,
                                 public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(ResolveOutputMappingTest, Resolves) {
  const ResolveCase& c = GetParam();
  AddSource("I", dtInteger);
  AddSource("F", dtFloat);
  AddSource("V", dtVariant);
  AddSource("N", dtNone);
  UseMappingVendor();
  TQZOutputVariable* v = Add("Out", c.VariableType);
  TTestVariableMapping* mapping = VariableTestMappingOf(Intf(v));
  mapping->SourceName = c.SourceName;
  bool failed = false;
  const std::string error = ErrorOf(
      [&] { ResolveOutputMappingSource(fItems.get(), Sources(), Intf(v), c.Options, failed); });
  EXPECT_EQ(error, *c.Error ? c.Error : testing::kNoError);
  std::string calls;
  for (const std::string& call : mapping->Calls) calls += (calls.empty() ? "" : "; ") + call;
  EXPECT_EQ(calls, c.Calls);
  EXPECT_EQ(failed, c.Failed);
  EXPECT_EQ(mapping->get_SourceName(), c.SourceAfter);
}

constexpr TQZReviveOptions kNone{};
constexpr TQZReviveOptions kRaise{roCanRaiseError};
constexpr TQZReviveOptions kKill{roKillUnrestored};
constexpr TQZReviveOptions kBoth{roCanRaiseError, roKillUnrestored};

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveOutputMappingTest,
    ::testing::Values(
        ResolveCase{"NoRecordedName", "", dtFloat, kBoth, "", false, "", ""},
        ResolveCase{"EqualTypes", "F", dtFloat, kBoth, "SetSourceEx F 3", false, "", "F"},
        ResolveCase{"FloatFromInteger", "I", dtFloat, kRaise, "SetSourceEx I 3", false, "", "I"},
        ResolveCase{"VariantSource", "V", dtString, kNone, "SetSourceEx V 3", false, "", "V"},
        ResolveCase{"VariantTarget", "I", dtVariant, kNone, "SetSourceEx I 3", false, "", "I"},
        ResolveCase{"IntegerRefusesFloat", "F", dtInteger, kNone, "", true, "", "F"},
        ResolveCase{"VariantRefusesNone", "N", dtVariant, kKill, "SetSource nil 0", true, "", "N"},
        ResolveCase{"IncompatibleRaises", "F", dtInteger, kRaise, "", false,
                    "Out variable type is not compatible with F source variable type", "F"},
        ResolveCase{"IncompatibleClearedThenRaises", "F", dtInteger, kBoth, "SetSource nil 0",
                    false, "Out variable type is not compatible with F source variable type", "F"},
        ResolveCase{"MissingFails", "Gone", dtFloat, kNone, "", true, "", "Gone"},
        ResolveCase{"MissingCleared", "Gone", dtFloat, kKill, "SetSource nil 0", true, "", "Gone"},
        ResolveCase{"MissingRaises", "Gone", dtFloat, kBoth, "SetSource nil 0", false,
                    "Failed to find the source variable Gone for the configurable variable Out",
                    "Gone"},
        ResolveCase{"NamesCompareExactly", "f", dtFloat, kRaise, "", false,
                    "Failed to find the source variable f for the configurable variable Out", "f"}),
    [](const ::testing::TestParamInfo<ResolveCase>& info) { return info.param.Label; });

TEST_F(OutputVariablesTest, ResolvingAVariableWithoutAnOutputMappingRaises) {
  UseVendor(false, Vendors{MakeTestVariablePlainVendor()});
  TQZOutputVariable* v = Add("Out", dtFloat);
  bool failed = false;
  EXPECT_THAT(
      ErrorOf([&] { ResolveOutputMappingSource(fItems.get(), Sources(), Intf(v), kBoth, failed); }),
      HasSubstr("No extension for"));
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace qz
