/*
 * Checks how output variables decide whether they are saved, which vendor their collection keeps,
 * and how their access reference passes on a source's description and default usage. Most tests
 * take a collection and a list of sources from a shared fixture, give the collection a vendor that
 * offers chosen extensions, add a variable and act on it directly or through its reference. The
 * last part restores mappings from a recorded source name; there a recording mapping shows which
 * setter was called, with which source and mode. Errors are caught as text and compared with the
 * expected message.
 */
#include "data/variables/output_variables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/base/interfaces.h"
#include "core/testing/error_of.h"
#include "core/threads/execution_context.h"
#include "data/data_module.h"
#include "data/extensions/testing/extension_fixtures.h"
#include "data/variables/testing/mapping_fixtures.h"
#include "data/variables/testing/output_mapping_suite.h"

namespace qz {
namespace {

using testing::ErrorOf;
using ::testing::HasSubstr;
using testing::MakeTestOutputVariablesVendor;
using testing::MakeTestVariableMappingVendor;
using testing::MakeTestVariablePlainVendor;
using testing::MakeTestVariablesVendor;
using testing::OutputMappingSuite;
using testing::TestOutputMappingKind;
using testing::TTestOutputVariablesVendor;
using testing::TTestVariableMapping;
using testing::VariableTestMappingOf;
using Vendors = std::vector<Ref<IQZExtensionVendor>>;

// The shared fixture supplies the collection, the sources and the Add helpers; this struct adds
// registration of the data module and shortcuts for the vendor.
struct OutputVariablesTest : ::testing::Test, testing::TOutputVariablesFixture {
  void SetUp() override { RegisterDataModule(); }

  // The vendors passed here decide which extensions a variable carries, so the tests call this
  // before they add one. The flag says whether the vendor declares the default usage type
  // configurable.
  void UseVendor(bool configurable, Vendors vendors) {
    fItems->SetVariablesVendor(
        MakeTestOutputVariablesVendor(configurable, std::move(vendors)).get());
  }
  void UseMappingVendor() { UseVendor(false, Vendors{MakeTestVariableMappingVendor()}); }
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
  // The origin is asked first: a custom variable is stored even without extensions, and a pattern
  // one with the mapping alone. With iotUnspecified the extensions decide: mapping alone gives
  // false, mapping plus plain gives false, mapping plus settings gives true. An empty list gives
  // false and does not raise, unlike a list that has extensions but no mapping.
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
    // Each case gets a new collection, so no vendor or extension carries over from the case
    // before.
    Owned<TQZOutputVariableItems> items = NewOwned<TQZOutputVariableItems>();
    Vendors vendors;
    if (c.Vendors != vNone) vendors.push_back(MakeTestVariableMappingVendor());
    if (c.Vendors == vMappingAndPlain) vendors.push_back(MakeTestVariablePlainVendor());
    // The new Ref takes its count before the temporary returned by Make is released at the end of
    // the statement, so the vendor survives.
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
  // The plain vendor makes the extension list non-empty while the mapping is absent, which is the
  // state in which StoreItem has to look the mapping up and raises.
  UseVendor(false, Vendors{MakeTestVariablePlainVendor()});
  TQZOutputVariable* v = Add("A", dtString);
  EXPECT_THAT(ErrorOf([&] { v->StoreItem(); }), HasSubstr("No extension for"));
  // A custom origin answers the question before the mapping is looked up, so the same variable no
  // longer raises.
  v->SetOriginType(iotCustom);
  EXPECT_TRUE(v->StoreItem());
}

// An output variable saves a chained extension only when it asks to be saved; a plain variable
// saves them all.
TEST_F(OutputVariablesTest, ChainedExtensionsAreSavedOnlyOnRequest) {
  UseMappingVendor();
  TQZOutputVariable* v = Add("A", dtFloat);
  Ref<IQZExtensions> list = v->GetExtensions();
  // StoreAll belongs to the implementing class and not to the IQZExtensions interface, so the test
  // goes back to the object.
  auto* extensions = dynamic_cast<TQZExtensions*>(InterfaceToObject(list.get()));
  ASSERT_NE(extensions, nullptr);
  EXPECT_FALSE(extensions->StoreAll());

  // The plain collection is the control: it shows that the difference comes from the output
  // variable and not from the extension list itself.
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
  // The three setters cover SetVariablesVendor and the two SetVendor overloads, which the casts
  // select. The trace prints the index of the failing one.
  for (size_t i = 0; i < setters.size(); ++i) {
    SCOPED_TRACE(i);
    setters[i](output.get());
    EXPECT_EQ(fItems->OutputVendor(), output.get());
    // The plain vendor follows an output vendor on purpose: the old one must be cleared and not
    // left in place.
    setters[i](plain.get());
    EXPECT_EQ(fItems->OutputVendor(), nullptr);
    // The inherited vendor is nil as well, so a refused vendor does not remain reachable through
    // the base class.
    EXPECT_EQ(fItems->Vendor(), nullptr);
    // The output vendor is set again so that the nil that follows has something to clear.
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
  // Interfaces of one object can have different addresses, so identity is compared with
  // SameInterfaceInstance and not by pointer.
  EXPECT_TRUE(SameInterfaceInstance(mapping->GetVariableInfoValue().get(), Intf(v)));
  EXPECT_TRUE(SameInterfaceInstance(mapping->get_Target().get(), Intf(v)));
  EXPECT_TRUE(SameInterfaceInstance(mapping->GetVariableValue().get(), Intf(v)));
  Ref<IQZVariableInfoAccessReference> access = v->GetVariableInfoAccessReference();
  // The plain reference also answers to the output interface; a caller that holds only the plain
  // one can therefore reach the output operations.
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
  // The variable keeps its own utKey only when the vendor is configurable and the origin is set.
  // If either condition is missing, as in {true, iotUnspecified} or {false, iotCustom}, it takes
  // utActive from the source.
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
    // The variable starts with a value different from the source's, so the result shows which of
    // the two won.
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
  // The count is read after the variable has been added and set up, so that only the two
  // assignments below are measured.
  const int before = fItems->Updates;
  ref->AssignDefaultUsageType(Intf(source), false);
  EXPECT_EQ(v->DefaultUsageType(), utActive);
  EXPECT_EQ(fItems->Updates, before);
  // The source changes to utKey so that the second call again has a different value to assign and
  // to announce.
  source->SetDefaultUsageType(utKey);
  ref->AssignDefaultUsageType(Intf(source), true);
  EXPECT_EQ(v->DefaultUsageType(), utKey);
  EXPECT_EQ(fItems->Updates, before + 1);
}

TEST_F(OutputVariablesTest, AReferenceToAGoneVariableDoesNothing) {
  TQZVariableInfo* source = AddSource("S", dtFloat);
  TQZOutputVariable* v = Add("A", dtFloat);
  // The reference is taken while the variable exists and is held past its deletion, so every call
  // below meets a missing target.
  Ref<IQZOutputVariableAccessReference> ref = v->GetOutputAccessReference();
  fItems->Delete(0);
  EXPECT_EQ(ref->GetVariableInfo(), nullptr);
  EXPECT_EQ(ref->GetScope(), nullptr);
  EXPECT_EQ(ref->GetChainedExtensionHelper(), nullptr);
  EXPECT_EQ(ref->GetEditableVariable(), nullptr);
  EXPECT_EQ(ref->GetOnDataTypeChange(), nullptr);
  // These three return nothing to compare; the test passes if they come back without raising or
  // touching the deleted variable.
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
    // Created directly and not through a collection's Add, the variable has no collection to ask
    // for a vendor. With iotCustom and a configurable vendor it would have kept utKey.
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
  // The variable starts with another name and type, so each value checked below must have come
  // from the copy.
  TQZOutputVariable* v = Add("A", dtString);
  v->AssignVariableInfo(Intf(source), true);
  EXPECT_EQ(v->Name(), "Total");
  EXPECT_EQ(v->GetDisplayName(), "Grand total");
  EXPECT_EQ(v->DataType(), dtInteger);
  // With resetUsage true the usage type comes out as utActive, the default usage type given to the
  // source.
  EXPECT_EQ(v->UsageType(), utActive);
}

// Tests that reach the mapping only through its interfaces run once per kind of mapping (the
// node model runs them with its own mappings).
INSTANTIATE_TEST_SUITE_P(Kinds, OutputMappingSuite, ::testing::Values(TestOutputMappingKind()),
                         testing::OutputMappingKindName);

// ---------------------------------------------------------------------------------------
// Restoring a stored mapping by name

struct ResolveCase {
  // The label becomes part of the test's name, so it may hold only letters, digits and
  // underscores.
  const char* Label;
  const char* SourceName;  // recorded by the mapping ("" for none)
  TQZDataType VariableType;
  TQZReviveOptions Options;
  const char* Calls;  // of the mapping, joined by "; "
  // Stays false when the failure is raised: a caller learns of it through the flag or through the
  // error, not both.
  bool Failed;
  const char* Error;        // "" for none
  const char* SourceAfter;  // the name the mapping names afterwards
};

class ResolveOutputMappingTest : public OutputVariablesTest,
                                 public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(ResolveOutputMappingTest, Resolves) {
  const ResolveCase& c = GetParam();
  // One source of each type that the compatibility cases need; the names are single letters so
  // that the expected calls stay short.
  AddSource("I", dtInteger);
  AddSource("F", dtFloat);
  AddSource("V", dtVariant);
  AddSource("N", dtNone);
  UseMappingVendor();
  TQZOutputVariable* v = Add("Out", c.VariableType);
  TTestVariableMapping* mapping = VariableTestMappingOf(Intf(v));
  // Writing the name directly puts the mapping in the state it has after loading: a recorded name
  // and no linked source.
  mapping->SourceName = c.SourceName;
  bool failed = false;
  const std::string error = ErrorOf(
      [&] { ResolveOutputMappingSource(fItems.get(), Sources(), Intf(v), c.Options, failed); });
  // An empty Error in the table stands for kNoError, the text ErrorOf gives when nothing was
  // raised.
  EXPECT_EQ(error, *c.Error ? c.Error : testing::kNoError);
  std::string calls;
  // The joined text checks the order and the number of calls too; an empty string means that the
  // mapping was left untouched.
  for (const std::string& call : mapping->Calls) calls += (calls.empty() ? "" : "; ") + call;
  EXPECT_EQ(calls, c.Calls);
  EXPECT_EQ(failed, c.Failed);
  EXPECT_EQ(mapping->get_SourceName(), c.SourceAfter);
}

constexpr TQZReviveOptions kNone{};
constexpr TQZReviveOptions kRaise{roCanRaiseError};
constexpr TQZReviveOptions kKill{roKillUnrestored};
constexpr TQZReviveOptions kBoth{roCanRaiseError, roKillUnrestored};

// A float variable accepts an integer source, but an integer variable refuses a float one. Variant
// fits in both directions, yet refuses a dtNone source. On failure the clearing comes before the
// error: "IncompatibleClearedThenRaises" records "SetSource nil 0", raises, and leaves failed
// false and the name empty. With roKillUnrestored alone the same clearing happens and failed is
// true. Without that option the recorded name stays, so "Gone" can be tried again.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveOutputMappingTest,
    ::testing::Values(
        ResolveCase{"NoRecordedName", "", dtFloat, kBoth, "", false, "", ""},
        ResolveCase{"EqualTypes", "F", dtFloat, kBoth, "SetSourceEx F 3", false, "", "F"},
        ResolveCase{"FloatFromInteger", "I", dtFloat, kRaise, "SetSourceEx I 3", false, "", "I"},
        ResolveCase{"VariantSource", "V", dtString, kNone, "SetSourceEx V 3", false, "", "V"},
        ResolveCase{"VariantTarget", "I", dtVariant, kNone, "SetSourceEx I 3", false, "", "I"},
        ResolveCase{"IntegerRefusesFloat", "F", dtInteger, kNone, "", true, "", "F"},
        ResolveCase{"VariantRefusesNone", "N", dtVariant, kKill, "SetSource nil 0", true, "", ""},
        ResolveCase{"IncompatibleRaises", "F", dtInteger, kRaise, "", false,
                    "Out variable type is not compatible with F source variable type", "F"},
        ResolveCase{"IncompatibleClearedThenRaises", "F", dtInteger, kBoth, "SetSource nil 0",
                    false, "Out variable type is not compatible with F source variable type", ""},
        ResolveCase{"MissingFails", "Gone", dtFloat, kNone, "", true, "", "Gone"},
        ResolveCase{"MissingCleared", "Gone", dtFloat, kKill, "SetSource nil 0", true, "", ""},
        ResolveCase{"MissingRaises", "Gone", dtFloat, kBoth, "SetSource nil 0", false,
                    "Failed to find the source variable Gone for the configurable variable Out",
                    ""},
        ResolveCase{"NamesCompareExactly", "f", dtFloat, kRaise, "", false,
                    "Failed to find the source variable f for the configurable variable Out", "f"}),
    [](const ::testing::TestParamInfo<ResolveCase>& info) { return info.param.Label; });

// The missing extension raises before any source is looked at; failed therefore stays false, and
// the error names the extension and not the source variable.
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
