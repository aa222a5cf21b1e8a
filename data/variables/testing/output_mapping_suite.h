// Tests of output variables that reach their mappings only through the mapping interfaces, run
// once per kind of mapping (TOutputMappingKind). A test program includes this header in one
// source file and instantiates the suite with its kinds:
//
//     INSTANTIATE_TEST_SUITE_P(Kinds, OutputMappingSuite,
//                              ::testing::Values(testing::TestOutputMappingKind()),
//                              testing::OutputMappingKindName);
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_file.h"
#include "core/testing/error_of.h"
#include "core/testing/file_text.h"
#include "data/variables/output_variables.h"
#include "data/variables/testing/mapping_fixtures.h"
#include "data/variables/variables.h"

namespace qz::testing {

class OutputMappingSuite : public ::testing::TestWithParam<TOutputMappingKind>,
                           public TOutputVariablesFixture {
 protected:
  void SetUp() override { fItems->SetVariablesVendor(Vendor().get()); }
  static Ref<IQZOutputVariablesVendor> Vendor(bool configurable = false) {
    return GetParam().Vendor(configurable);
  }
  static Ref<IQZOutputVariableMapping> MappingOf(TQZVariableInfo* v) {
    return OutputVariableMappingExtensionOf(Intf(v))->GetOutputMapping();
  }
};

// A set of output variables.
class TOutputMappingSuiteVariables : public TQZVariables {
  QZ_CLASS(TOutputMappingSuiteVariables, TQZVariables)

 public:
  using TQZVariables::TQZVariables;
  TQZVariableItemsClass ItemsClass() const override {
    return VariableItemsClassOf<TQZOutputVariableItems>();
  }
};

// ---------------------------------------------------------------------------------------
// Restoring a stored mapping by name: what the mapping holds afterwards.

TEST_P(OutputMappingSuite, RestoringRecordedMappingsFollowsTheOptions) {
  struct Case {
    const char* Label;
    const char* SourceName;  // recorded by the mapping ("" for none)
    TQZDataType VariableType;
    TQZReviveOptions Options;
    bool Linked;
    bool Failed;
    const char* Error;        // kNoError for none
    const char* SourceAfter;  // the name the mapping records afterwards
  };
  const TQZReviveOptions none{}, raise{roCanRaiseError}, kill{roKillUnrestored},
      both{roCanRaiseError, roKillUnrestored};
  const char* const incompatible =
      "Out variable type is not compatible with F source variable type";
  const char* const missing =
      "Failed to find the source variable Gone for the configurable variable Out";
  const Case cases[] = {
      {"no recorded name", "", dtFloat, both, false, false, kNoError, ""},
      {"equal types", "F", dtFloat, both, true, false, kNoError, "F"},
      {"float from integer", "I", dtFloat, raise, true, false, kNoError, "I"},
      {"variant source", "V", dtString, none, true, false, kNoError, "V"},
      {"variant target", "I", dtVariant, none, true, false, kNoError, "I"},
      {"integer refuses float", "F", dtInteger, none, false, true, kNoError, "F"},
      // Killing an unrestored mapping clears what it records.
      {"variant refuses none", "N", dtVariant, kill, false, true, kNoError, ""},
      {"incompatible raises", "F", dtInteger, raise, false, false, incompatible, "F"},
      {"incompatible cleared, then raises", "F", dtInteger, both, false, false, incompatible, ""},
      {"missing fails", "Gone", dtFloat, none, false, true, kNoError, "Gone"},
      {"missing cleared", "Gone", dtFloat, kill, false, true, kNoError, ""},
      {"missing cleared, then raises", "Gone", dtFloat, both, false, false, missing, ""},
      {"names compare exactly", "f", dtFloat, raise, false, false,
       "Failed to find the source variable f for the configurable variable Out", "f"},
  };
  AddSource("I", dtInteger);
  AddSource("F", dtFloat);
  AddSource("V", dtVariant);
  AddSource("N", dtNone);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TQZOutputVariable* v = Add("Out", c.VariableType);
    RecordSourceName(Intf(v), c.SourceName);
    bool failed = false;
    EXPECT_EQ(ErrorOf([&] {
                ResolveOutputMappingSource(fItems.get(), Sources(), Intf(v), c.Options, failed);
              }),
              c.Error);
    EXPECT_EQ(failed, c.Failed);
    Ref<IQZVariableInfo> source = MappingOf(v)->get_Source();
    EXPECT_EQ(source != nullptr, c.Linked);
    if (source) {
      EXPECT_EQ(source->get_Name(), c.SourceName);
    }
    EXPECT_EQ(MappingOf(v)->get_SourceName(), c.SourceAfter);
    fItems->Delete(v->GetIndex());
  }
}

// The output variable's own copy runs whichever way the copy arrives: directly, through the
// access reference its extensions hold, and through its mapping's Init.
TEST_P(OutputMappingSuite, EveryWayOfCopyingReachesTheOutputVariable) {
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
      {"mapping",
       [](TQZOutputVariable* v, IQZVariableInfo* s) { VariableMappingOf(Intf(v))->Init(s, true); }},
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

// Saving a set writes the variables of the user's own and those that carry more than their
// mapping; loading it back gives just those.
TEST_P(OutputMappingSuite, ASetSavesOnlyWhatIsItsOwn) {
  const auto makeSet = [] {
    Owned<TOutputMappingSuiteVariables> vars = NewOwned<TOutputMappingSuiteVariables>();
    vars->Items()->SetVariablesVendor(Vendor().get());
    return vars;
  };
  Owned<TOutputMappingSuiteVariables> vars = makeSet();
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

  Owned<TOutputMappingSuiteVariables> loaded = makeSet();
  loaded->LoadConfig(root.As<IQZConfigReaderElement>().get());
  ASSERT_EQ(loaded->Count(), 1);
  TQZVariable* mine = loaded->Items()->VariableAt(0);
  EXPECT_EQ(mine->Name(), "Mine");
  EXPECT_EQ(mine->OriginType(), iotCustom);
  EXPECT_EQ(mine->Container().GetValueAsInteger(), 7);
}

// What a set of output variables saves comes back from its file as it was, in the output
// variable class with its mapping, and saves again to the same text.
TEST_P(OutputMappingSuite, ASavedSetRoundTripsThroughAFile) {
  const auto makeSet = [] {
    Owned<TOutputMappingSuiteVariables> vars = NewOwned<TOutputMappingSuiteVariables>();
    vars->Items()->SetVariablesVendor(Vendor().get());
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
  Owned<TOutputMappingSuiteVariables> vars = makeSet();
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

  const std::string prefix = ::testing::TempDir() + "output_mapping_suite_" + GetParam().Name;
  const auto save = [](TOutputMappingSuiteVariables* set, const std::string& path) {
    EXPECT_TRUE(SaveConfigFileDefault(
        path, [&](IQZConfigWriterElement* w) { set->SaveConfig(w); },
        TQZVariables::PublishedSchemeType().get(), "Variables", false));
    return ReadFileText(path);
  };
  const std::string first = save(vars.get(), prefix + "_1.cfg");
  Owned<TOutputMappingSuiteVariables> loaded = makeSet();
  ASSERT_EQ(LoadConfigFileDefault(
                prefix + "_1.cfg", [&](IQZConfigReaderElement* r) { loaded->LoadConfig(r); },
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
  }
  // Saved as loaded (an extension list is written only once it was built, so the variables'
  // mappings are looked at afterwards).
  EXPECT_EQ(save(loaded.get(), prefix + "_2.cfg"), first);
  for (int32_t i = 0; i < 3; ++i)
    EXPECT_TRUE(OutputVariableMappingExtensionOf(Intf(loaded->Items()->VariableAt(i)))) << i;
  std::filesystem::remove(prefix + "_1.cfg");
  std::filesystem::remove(prefix + "_2.cfg");
}

}  // namespace qz::testing
