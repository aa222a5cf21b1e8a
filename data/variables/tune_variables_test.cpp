#include "data/variables/tune_variables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config_file.h"
#include "core/testing/error_of.h"
#include "core/testing/file_text.h"
#include "core/threads/execution_context.h"
#include "data/data_module.h"
#include "data/extensions/extensions.h"
#include "data/variables/testing/tune_fixtures.h"
#include "data/variables/tune_variable_mapping.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;
using testing::TTestTuneVariablesVendor;

// Incoming variables I (Integer 7), F (Float 2.5), S (String "s") and an empty tuned set.
class TuneVariablesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterDataModule(); }

  void SetUp() override {
    incoming_->Edit();
    AddIncoming("I", dtInteger, Variant(int64_t{7}));
    AddIncoming("F", dtFloat, Variant(2.5));
    AddIncoming("S", dtString, Variant(std::string("s")));
    incoming_->Post();
    Activate(incoming_.get());
  }

  void AddIncoming(std::string_view name, TQZDataType type, const Variant& value) {
    TQZVariable* v = incoming_->Items()->AddVariable();
    v->SetName(name);
    v->SetDataType(type);
    v->SetValue(value);
  }
  static void Activate(TQZVariables* vars) {
    vars->Open();
    vars->FinishOpen(false);
  }
  void UseVendor() {
    tuned_->TuneItems()->SetVariablesVendor(static_cast<IQZTuneVariablesVendor*>(vendor_.get()));
  }
  // A tuned variable added inside Edit..Post, mapped by name when source is given.
  TQZTuneVariable* AddTuned(std::string_view name, TQZDataType type, std::string_view source = {}) {
    tuned_->Edit();
    auto* v = static_cast<TQZTuneVariable*>(tuned_->Items()->AddVariable());
    v->SetName(name);
    v->SetDataType(type);
    v->SetStoredSourceVariableName(std::string(source));
    tuned_->Post();
    return v;
  }
  static IQZTuneVariable* Intf(TQZTuneVariable* v) { return static_cast<IQZTuneVariable*>(v); }
  IQZVariable* Incoming(std::string_view name) {
    return static_cast<IQZEditableVariable*>(incoming_->Items()->FindVariable(name));
  }
  void Connect() {
    tuned_->SetSourceVariables(static_cast<IQZEditableVariables*>(incoming_.get()));
  }
  void OpenTuned() {
    tuned_->Prepare();
    Activate(tuned_.get());
  }

  Owned<TQZVariables> incoming_ = NewOwned<TQZVariables>();
  Owned<TQZTuneVariables> tuned_ = NewOwned<TQZTuneVariables>();
  Ref<TTestTuneVariablesVendor> vendor_ = Make<TTestTuneVariablesVendor>();
};

// The data types a tuned variable takes from a source: equal ones, Float over Integer, and
// Variant with a typed other side; a refused source leaves the link and the name as they were.
TEST_F(TuneVariablesTest, LinkingChecksTheCompatibilityOfTheTypes) {
  struct Case {
    TQZDataType Tuned;
    const char* Source;
    bool Accepted;
  };
  const Case cases[] = {
      {dtFloat, "I", true},     {dtInteger, "F", false}, {dtInteger, "I", true},
      {dtVariant, "S", true},   {dtString, "I", false},  {dtBoolean, "F", false},
      {dtDateTime, "I", false}, {dtFloat, "F", true},
  };
  Connect();
  for (const Case& c : cases) {
    const std::string name = "T" + std::to_string(&c - cases);
    TQZTuneVariable* v = AddTuned(name, c.Tuned, "S");
    SCOPED_TRACE(name + " <- " + c.Source);
    const std::string error = ErrorOf([&] { Intf(v)->SetSourceVariable(Incoming(c.Source), 0); });
    if (c.Accepted) {
      EXPECT_EQ(error, kNoError);
      EXPECT_EQ(v->get_SourceVariableName(), c.Source);
    } else {
      EXPECT_EQ(error, name + " variable type is not compatible with " + c.Source +
                           " source variable type");
      EXPECT_EQ(v->get_SourceVariableName(), "S");
    }
  }
}

// A Float variable reads its Integer source while both sets are active, null while the incoming
// set is not active, and its default value without a source.
TEST_F(TuneVariablesTest, ReadsTheSourceWhileActiveAndTheDefaultWithout) {
  TQZTuneVariable* linked = AddTuned("Sum", dtFloat, "I");
  TQZTuneVariable* plain = AddTuned("Plain", dtInteger);
  tuned_->Edit();
  plain->SetAsInteger(42);
  tuned_->Post();
  Connect();
  OpenTuned();
  EXPECT_EQ(linked->get_AsFloat(), 7.0);
  EXPECT_EQ(plain->get_AsInteger(), 42);
  EXPECT_EQ(Intf(linked)->get_Value()->get_AsInteger(), 7);

  tuned_->Close();
  incoming_->Close();
  OpenTuned();
  EXPECT_TRUE(linked->get_IsNull());
  EXPECT_EQ(plain->get_AsInteger(), 42);
}

// Writing the value of a variable that has a source raises; without a source it writes the
// default value too, and the saved form holds the default value only.
TEST_F(TuneVariablesTest, WritesAreRefusedWithASourceAndGoToTheDefaultWithout) {
  TQZTuneVariable* linked = AddTuned("Sum", dtFloat, "I");
  TQZTuneVariable* plain = AddTuned("Plain", dtString);
  Connect();
  tuned_->Edit();
  EXPECT_EQ(ErrorOf([&] { linked->SetAsFloat(1.5); }),
            "Failed to edit the custom variable value for which the source variable is set");
  EXPECT_EQ(ErrorOf([&] { Intf(linked)->GetEditableValue(); }), kNoError);
  plain->SetAsString("typed");
  tuned_->Post();
  EXPECT_EQ(plain->DefaultValue().GetValueAsString(), "typed");
  EXPECT_TRUE(linked->DefaultValue().IsNull());

  Ref<IQZConfigSchemeType> type = TQZTuneVariables::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig("Variables", type.get());
  Ref<IQZConfigWriterElement> root = config->get_Elements()->Add("Variables", type.get());
  tuned_->SetSyncThroughVariablesSilently(false);
  tuned_->SaveConfig(root.get());
  Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();
  Ref<IQZConfigReaderElement> items = reader->get_Elements()->FindItem("Elements");
  ASSERT_TRUE(items);
  Ref<IQZConfigReaderElement> item = items->get_Elements()->FindItem("Item");
  ASSERT_TRUE(item);
  EXPECT_FALSE(item->get_Elements()->FindItem("Value"));
  EXPECT_TRUE(item->get_Elements()->FindItem("DefaultValue"));
}

// The quiet copies (AssignValue, AssignValueFrom) follow the writers: without a source the value
// becomes the default too, so it outlives the refill of an inactive set; with a source they
// are refused, as the value would be read from the source again.
TEST_F(TuneVariablesTest, QuietAssignmentsKeepTheDefaultInStep) {
  TQZTuneVariable* linked = AddTuned("Sum", dtFloat, "I");
  TQZTuneVariable* plain = AddTuned("Plain", dtInteger);
  Connect();
  struct Case {
    const char* Name;
    std::function<void(TQZTuneVariable*)> Assign;
    bool IsNull;
    int64_t Expected;
  };
  const Case cases[] = {
      {"Variant", [](TQZTuneVariable* v) { v->AssignValue(Variant(int64_t{11})); }, false, 11},
      {"Text", [](TQZTuneVariable* v) { v->AssignValue(Variant(std::string("12"))); }, false, 12},
      {"Value", [this](TQZTuneVariable* v) { v->AssignValue(Incoming("I")->get_Value().get()); },
       false, 7},
      {"Variable", [this](TQZTuneVariable* v) { v->AssignValueFrom(Incoming("I")); }, false, 7},
      {"Null", [](TQZTuneVariable* v) { v->AssignValue(Variant()); }, true, 0},
      {"Nil", [](TQZTuneVariable* v) { v->AssignValue(static_cast<IQZValue*>(nullptr)); }, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    tuned_->Edit();
    plain->SetAsInteger(1);
    tuned_->Post();
    // Not active: the next read refills the value, from the default.
    c.Assign(plain);
    EXPECT_EQ(plain->DefaultValue().IsNull(), c.IsNull);
    if (!c.IsNull) {
      EXPECT_EQ(plain->DefaultValue().GetValueAsString(), std::to_string(c.Expected));
    }
    OpenTuned();
    EXPECT_EQ(plain->get_IsNull(), c.IsNull);
    if (!c.IsNull) {
      EXPECT_EQ(plain->get_AsInteger(), c.Expected);
    }
    tuned_->Close();

    EXPECT_EQ(ErrorOf([&] { c.Assign(linked); }),
              "Failed to edit the custom variable value for which the source variable is set");
    EXPECT_TRUE(linked->DefaultValue().IsNull());
  }
  // The source still fills a linked variable while both sets are active.
  OpenTuned();
  EXPECT_EQ(linked->get_AsFloat(), 7.0);
}

// A tuned set goes through the configuration tree: the source names, the default values, the
// automatic synchronisation switch; the value itself comes back from the default.
TEST_F(TuneVariablesTest, ATunedSetRoundTripsThroughTheConfigTree) {
  TQZTuneVariable* linked = AddTuned("Sum", dtFloat, "I");
  TQZTuneVariable* plain = AddTuned("Plain", dtInteger);
  tuned_->Edit();
  plain->SetAsInteger(-3);
  tuned_->Post();
  Connect();
  Intf(linked)->SetSourceVariable(Incoming("F"), 0);
  tuned_->SetSyncThroughVariablesSilently(false);

  Ref<IQZConfigSchemeType> type = TQZTuneVariables::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig("Variables", type.get());
  Ref<IQZConfigWriterElement> root = config->get_Elements()->Add("Variables", type.get());
  tuned_->SaveConfig(root.get());

  Owned<TQZTuneVariables> loaded = NewOwned<TQZTuneVariables>();
  loaded->LoadConfig(root.As<IQZConfigReaderElement>().get());
  EXPECT_FALSE(loaded->SyncThroughVariables());
  ASSERT_EQ(loaded->Count(), 2);
  TQZTuneVariable* sum = loaded->TuneItems()->FindTuneVariableInternal("Sum");
  TQZTuneVariable* back = loaded->TuneItems()->FindTuneVariableInternal("Plain");
  ASSERT_TRUE(sum && back);
  EXPECT_EQ(sum->get_SourceVariableName(), "F");
  EXPECT_EQ(sum->DataType(), dtFloat);
  EXPECT_EQ(back->DefaultValue().GetValueAsInteger(), -3);
  loaded->SetSourceVariables(static_cast<IQZEditableVariables*>(incoming_.get()));
  loaded->Prepare();
  Activate(loaded.get());
  EXPECT_EQ(sum->get_AsFloat(), 2.5);
  EXPECT_EQ(back->get_AsInteger(), -3);
}

// The same through a file: the items' own attributes are declared by the list's type.
TEST_F(TuneVariablesTest, ATunedSetRoundTripsThroughAFile) {
  TQZTuneVariable* plain = AddTuned("Plain", dtFloat, "I");
  tuned_->SetSyncThroughVariablesSilently(false);
  tuned_->Edit();
  plain->SetAsFloat(0.5);
  tuned_->Post();
  Ref<IQZConfigSchemeType> type = TQZTuneVariables::PublishedSchemeType();
  const std::string path = qz::ProcessTempPath("tune_variables_test.cfg");
  ASSERT_TRUE(SaveConfigFileDefault(
      path, [&](IQZConfigWriterElement* w) { tuned_->SaveConfig(w); }, type.get(), "Variables",
      false));
  Owned<TQZTuneVariables> loaded = NewOwned<TQZTuneVariables>();
  ASSERT_EQ(LoadConfigFileDefault(
                path, [&](IQZConfigReaderElement* r) { loaded->LoadConfig(r); }, type.get(),
                "Variables", false, llError),
            cflLoaded);
  std::filesystem::remove(path);
  TQZTuneVariable* back = loaded->TuneItems()->FindTuneVariableInternal("Plain");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->get_SourceVariableName(), "I");
  EXPECT_EQ(back->DefaultValue().GetValueAsFloat(), 0.5);
  EXPECT_FALSE(loaded->SyncThroughVariables());
}

// The keys and captions the stored form declares.
TEST_F(TuneVariablesTest, TheSchemeDeclaresTheTunedKeys) {
  Ref<IQZConfigSchemeType> set = TQZTuneVariables::PublishedSchemeType();
  Ref<IQZConfigSchemeAttribute> sync = set->FindAttribute("SyncThroughVariables");
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->get_Caption(), "Автоматическая синхронизация неиспользуемых переменных");
  Ref<IQZConfigSchemeType> item = TQZTuneVariable::PublishedSchemeType();
  Ref<IQZConfigSchemeAttribute> source = item->FindAttribute("SourceVariable");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->get_Caption(), "Исходная переменная");
  Ref<IQZConfigSchemeElement> value = item->FindElement("DefaultValue");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->get_Caption(), "Значение по умолчанию");
  EXPECT_TRUE(value->get_SchemeType()->FindAttribute("IsNull"));
  Ref<IQZConfigSchemeElement> items =
      TQZTuneVariableItems::PublishedSchemeType()->FindElement("Item");
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->get_SchemeType()->FindAttribute("SourceVariable"));
}

// The configurable state of the set, case by case.
TEST_F(TuneVariablesTest, TheConfigurableStateFollowsTheMissingSources) {
  struct Case {
    const char* Name;
    bool Connected;
    bool IncomingActive;
    bool Required;
    bool SyncThrough;
    const char* Source;
    TQZVariablesState Expected;
  };
  const Case cases[] = {
      {"no incoming, mapped by name", false, true, false, true, "X", vsPartlyConfigured},
      {"no incoming, nothing mapped", false, true, false, true, "", vsConfigured},
      {"active, required missing", true, true, true, true, "X", vsInactive},
      {"active, optional missing", true, true, false, true, "X", vsPartlyConfigured},
      {"active, optional missing, no sync", true, true, false, false, "X", vsInactive},
      {"inactive, required missing", true, false, true, true, "X", vsPartlyConfigured},
      {"active, source found", true, true, true, true, "I", vsConfigured},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Owned<TQZTuneVariables> tuned = NewOwned<TQZTuneVariables>();
    tuned->SetSyncThroughVariablesSilently(c.SyncThrough);
    tuned->Edit();
    auto* v = static_cast<TQZTuneVariable*>(tuned->Items()->AddVariable());
    v->SetName("V");
    v->SetDataType(dtInteger);
    v->SetUsageType(c.Required ? utActive : utUnspecified);
    v->SetStoredSourceVariableName(c.Source);
    tuned->Post();
    if (!c.IncomingActive) incoming_->Close();
    if (c.Connected) tuned->SetSourceVariables(static_cast<IQZEditableVariables*>(incoming_.get()));
    EXPECT_EQ(tuned->GetConfigurableState(), c.Expected);
    tuned->UpdateState(false);
    EXPECT_EQ(tuned->State(), c.Expected);
    if (!c.IncomingActive) Activate(incoming_.get());
  }
}

// An override value wins over the source until it is reset.
TEST_F(TuneVariablesTest, AnOverrideHidesTheSourceUntilReset) {
  TQZTuneVariable* v = AddTuned("Sum", dtInteger, "I");
  Connect();
  OpenTuned();
  Ref<IQZOverrideValueWriter> writer = Ref<IUnknown>(Intf(v)).As<IQZOverrideValueWriter>();
  ASSERT_TRUE(writer);
  writer->set_AsInteger(100);
  EXPECT_EQ(v->get_AsInteger(), 100);
  writer->Clear();
  EXPECT_TRUE(v->get_IsNull());
  writer->ResetOverride();
  EXPECT_EQ(v->get_AsInteger(), 7);
  // The default value is untouched by the override.
  EXPECT_TRUE(v->DefaultValue().IsNull());
}

// Switching the automatic synchronisation on synchronises and notifies once; switching it on
// again does nothing.
TEST_F(TuneVariablesTest, SyncThroughVariablesSynchronisesOnlyOnAChange) {
  Connect();
  tuned_->SetSyncThroughVariablesSilently(false);
  int changes = 0;
  struct TCounter {
    int* Count;
    void Changed() { ++*Count; }
  } counter{&changes};
  Ref<IQZDelegateConnectionCookie> cookie;
  AdviseMethod(tuned_->OnChange().get(), MakeNotifyMethod<&TCounter::Changed>(&counter), cookie);
  TQZTuneVariable* own = AddTuned("Own", dtString);
  tuned_->Edit();
  own->SetOriginType(iotCustom);
  tuned_->Post();
  changes = 0;
  Ref<IQZTuneVariables> intf(static_cast<IQZTuneVariables*>(tuned_.get()));
  intf->set_SyncThroughVariables(true);
  EXPECT_EQ(tuned_->Count(), 4);
  EXPECT_GE(changes, 1);
  changes = 0;
  intf->set_SyncThroughVariables(true);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(tuned_->Count(), 4);
}

// The first synchronisation adds a variable per incoming one through the mapping extension,
// each prepared by the vendor, then the list once; a later pass keeps what the vendor keeps.
TEST_F(TuneVariablesTest, SynchronisationAddsPreparedVariablesThroughTheVendor) {
  UseVendor();
  Connect();
  tuned_->SyncWithSource();
  ASSERT_EQ(tuned_->Count(), 3);
  EXPECT_EQ(vendor_->Calls, (std::vector<std::string>{"PrepareVariable I", "PrepareVariable F",
                                                      "PrepareVariable S", "PrepareVariables 3"}));
  for (int32_t i = 0; i < 3; ++i) {
    TQZTuneVariable* v = tuned_->TuneItems()->TuneVariableAt(i);
    EXPECT_EQ(v->get_SourceVariableName(), v->Name());
    EXPECT_EQ(VariableMappingExtensionOf(VariableInfoIntf(v))->get_SourceIndex(), i);
  }
  // The incoming F goes: the unlinked tuned F is deleted unless the vendor keeps it.
  vendor_->Kept = {"F"};
  incoming_->Edit();
  incoming_->Items()->Delete(1);
  incoming_->Post();
  tuned_->SyncWithSource();
  EXPECT_TRUE(tuned_->TuneItems()->FindTuneVariableInternal("F"));
  vendor_->Kept.clear();
  tuned_->SyncWithSource();
  EXPECT_FALSE(tuned_->TuneItems()->FindTuneVariableInternal("F"));
  EXPECT_EQ(tuned_->Count(), 2);
}

// The vendor decides the valid usage types and the data types each allows; a refused usage
// type keeps the old one.
TEST_F(TuneVariablesTest, UsageTypesAreCheckedAgainstTheVendor) {
  vendor_->ValidUsageTypes = TQZUsageTypes{utUnspecified, utActive, utKey};
  vendor_->DataTypes[utKey] = TQZDataTypes{dtString};
  UseVendor();
  TQZTuneVariable* v = AddTuned("Num", dtInteger);
  tuned_->Edit();
  EXPECT_EQ(ErrorOf([&] { v->SetUsageType(utActive); }), kNoError);
  EXPECT_EQ(ErrorOf([&] { v->SetUsageType(utItem); }),
            "Usage type \"" + GetEnumValueCaption(utItem) +
                "\" is not valid for the configurable variable \"Num\"");
  EXPECT_EQ(ErrorOf([&] { v->SetUsageType(utKey); }),
            "Usage type \"" + GetEnumValueCaption(utKey) +
                "\" is not valid for the configurable variable \"Num\"");
  tuned_->Post();
  EXPECT_EQ(v->UsageType(), utActive);
  EXPECT_TRUE(Intf(v)->get_Required());
  // The vendor's adjustment is what reads and saves see.
  vendor_->ForcedUsage = utUseless;
  EXPECT_EQ(Intf(v)->get_UsageType(), utUseless);
  EXPECT_FALSE(Intf(v)->get_Required());
}

// A new variable's usage type: the one asked for when configurable and allowed, else
// unspecified when valid, else the lowest valid one.
TEST_F(TuneVariablesTest, DefaultUsageFollowsTheVendor) {
  struct Case {
    bool Configurable;
    TQZUsageTypes Valid;
    TQZUsageType Requested;
    TQZUsageType Expected;
  };
  const Case cases[] = {
      {true, TQZUsageTypes{utUnspecified, utActive}, utActive, utActive},
      {false, TQZUsageTypes{utUnspecified, utActive}, utActive, utUnspecified},
      {true, TQZUsageTypes{utUnspecified, utKey}, utActive, utUnspecified},
      {true, TQZUsageTypes{utKey, utActive}, utItem, utActive},
  };
  UseVendor();
  TQZTuneVariable* v = AddTuned("V", dtString);
  for (const Case& c : cases) {
    vendor_->UsageTypeConfigurable = c.Configurable;
    vendor_->ValidUsageTypes = c.Valid;
    EXPECT_EQ(v->DefaultUsageToUsage(c.Requested), c.Expected);
  }
}

// Resolving by name with raising reports the missing source; AddInited refuses nil.
TEST_F(TuneVariablesTest, PrepareRaisesForAMissingSourceAndAddInitedForNil) {
  AddTuned("Lost", dtInteger, "Nowhere");
  Connect();
  EXPECT_EQ(ErrorOf([&] { tuned_->Prepare(); }),
            "Failed to find the source variable Nowhere for the configurable variable Lost");
  tuned_->Edit();
  EXPECT_EQ(
      ErrorOf([&] { tuned_->TuneItems()->AddInited(nullptr); }),
      "ASourceVariable parameter of TQZTuneVariableItems.AddInited method must be initialized");
  Ref<IQZTuneVariable> added = tuned_->TuneItems()->AddInited(Incoming("F"));
  tuned_->Post();
  EXPECT_EQ(added->get_Name(), "F");
  EXPECT_EQ(added->get_DataType(), dtFloat);
  EXPECT_EQ(added->get_SourceVariableName(), "F");
}

// A variable AddInited cannot set up is not left behind: the list is as it was, and the next
// AddInited of the same source gets the source's name.
TEST_F(TuneVariablesTest, AddInitedLeavesNothingWhenSettingUpFails) {
  UseVendor();
  Ref<TQZVariableInfo> badName = TQZIntfCollectionItem::CreateDetached<TQZVariableInfo>();
  badName->SetName("2 bad");  // no collection: no name rules
  struct Case {
    const char* Name;
    IQZVariableInfo* Source;
    bool RefuseDefaults;
    const char* Error;
  } const cases[] = {
      {"the vendor refuses the defaults", Incoming("F"), true, "Defaults refused"},
      {"the name is no identifier", static_cast<IQZVariableInfo*>(badName.get()), false,
       "\"2 bad\" is not a valid identifier"},
  };
  tuned_->Edit();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    vendor_->RefuseDefaults = c.RefuseDefaults;
    EXPECT_EQ(ErrorOf([&] { tuned_->TuneItems()->AddInited(c.Source); }), c.Error);
    EXPECT_EQ(tuned_->Count(), 0);
  }
  vendor_->RefuseDefaults = false;
  Ref<IQZTuneVariable> added = tuned_->TuneItems()->AddInited(Incoming("F"));
  tuned_->Post();
  EXPECT_EQ(tuned_->Count(), 1);
  EXPECT_EQ(added->get_Name(), "F");
}

// Another incoming set drops every link; the sources are found again by name in the new one.
TEST_F(TuneVariablesTest, AnotherIncomingSetRelinksByName) {
  TQZTuneVariable* v = AddTuned("Sum", dtInteger, "I");
  Connect();
  ASSERT_TRUE(Intf(v)->get_SourceVariable());
  Owned<TQZVariables> other = NewOwned<TQZVariables>();
  other->Edit();
  TQZVariable* i = other->Items()->AddVariable();
  i->SetName("I");
  i->SetDataType(dtInteger);
  i->SetAsInteger(11);
  other->Post();
  Activate(other.get());
  tuned_->SetSourceVariables(static_cast<IQZEditableVariables*>(other.get()));
  Ref<IQZVariable> source = Intf(v)->get_SourceVariable();
  ASSERT_TRUE(source);
  EXPECT_TRUE(SameInterfaceInstance(source.get(), static_cast<IQZEditableVariable*>(i)));
  OpenTuned();
  EXPECT_EQ(v->get_AsInteger(), 11);
}

// The mapping extension every tuned variable carries.
TEST_F(TuneVariablesTest, EveryTunedVariableCarriesItsOwnMappingExtension) {
  TQZTuneVariable* a = AddTuned("A", dtInteger);
  TQZTuneVariable* b = AddTuned("B", dtInteger);
  Ref<IQZVariableMappingExtension> ea = VariableMappingExtensionOf(VariableInfoIntf(a));
  Ref<IQZVariableMappingExtension> eb = VariableMappingExtensionOf(VariableInfoIntf(b));
  ASSERT_TRUE(ea && eb);
  EXPECT_FALSE(SameInterfaceInstance(ea.get(), eb.get()));
  EXPECT_EQ(ea->get_SourceIndex(), -1);
  EXPECT_FALSE(ea->get_Source());
  Ref<IQZVariableInfoMappingTarget> mapping = ea->get_Mapping();
  EXPECT_EQ(ErrorOf([&] { mapping->set_Target(nullptr); }), "Target property is read-only");
  EXPECT_TRUE(SameInterfaceInstance(mapping->get_Target().get(), Intf(a)));
  Ref<IQZTuneVariableMappingExtension> tune = ea.As<IQZTuneVariableMappingExtension>();
  ASSERT_TRUE(tune);
  EXPECT_TRUE(SameInterfaceInstance(tune->GetTuneVariable().get(), Intf(a)));

  Connect();
  EXPECT_EQ(ErrorOf([&] { mapping->SetSource(Incoming("F"), 0); }),
            "A variable type is not compatible with F source variable type");
  mapping->SetSource(Incoming("I"), 0);
  EXPECT_EQ(mapping->get_SourceName(), "I");
  EXPECT_EQ(ea->get_SourceIndex(), 0);
}

// A load that drops the built extension list (no "Extensions" element) leaves no stale tune
// extension behind: the one answered is the rebuilt list's.
TEST_F(TuneVariablesTest, TheTuneExtensionFollowsARebuiltList) {
  vendor_ = Make<TTestTuneVariablesVendor>(
      std::vector<Ref<IQZExtensionVendor>>{testing::MakeTestTuneExtensionVendor()});
  UseVendor();
  TQZTuneVariable* v = AddTuned("V", dtInteger);
  Ref<IQZTuneVariableExtension> before = Intf(v)->get_Extension();
  ASSERT_TRUE(before);
  Ref<IQZConfigSchemeType> type = TQZTuneVariable::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig("Item", type.get());
  Ref<IQZConfigWriterElement> element = config->get_Elements()->Add("Item", type.get());
  static_cast<IQZConfigPersist*>(v)->Save(element.get());
  tuned_->Edit();
  static_cast<IQZConfigPersist*>(v)->Load(element.As<IQZConfigReaderElement>().get());
  tuned_->Post();
  Ref<IQZTuneVariableExtension> after = Intf(v)->get_Extension();
  ASSERT_TRUE(after);
  Ref<IQZExtensions> list = v->get_Extensions();
  EXPECT_TRUE(SameInterfaceInstance(after.get(),
                                    FindExtensionAs<IQZTuneVariableExtension>(list.get()).get()));
  EXPECT_FALSE(SameInterfaceInstance(after.get(), before.get()));
}

// A mapping held beyond its variable answers nothing and does nothing.
TEST_F(TuneVariablesTest, AMappingOutlivingItsVariableAnswersNil) {
  TQZTuneVariable* a = AddTuned("A", dtInteger, "I");
  Connect();
  Ref<IQZVariableMappingExtension> extension = VariableMappingExtensionOf(VariableInfoIntf(a));
  Ref<IQZVariableInfoMappingTarget> mapping = extension->get_Mapping();
  ASSERT_EQ(extension->get_SourceIndex(), 0);
  tuned_->Edit();
  tuned_->Items()->Delete(0);
  tuned_->Post();
  EXPECT_FALSE(extension.As<IQZTuneVariableMappingExtension>()->GetTuneVariable());
  EXPECT_FALSE(extension->get_Source());
  EXPECT_EQ(extension->get_SourceIndex(), -1);
  EXPECT_FALSE(mapping->get_Target());
  EXPECT_EQ(mapping->get_SourceName(), "");
  EXPECT_EQ(ErrorOf([&] { mapping->Init(Incoming("I"), true); }), kNoError);
  EXPECT_EQ(ErrorOf([&] { mapping->SetSource(Incoming("I"), 0); }), kNoError);
  EXPECT_EQ(tuned_->Count(), 0);
}

// The tune extension the vendor lists adjusts the usage type and is prepared with the variable.
TEST_F(TuneVariablesTest, TheTuneExtensionAdjustsAndPrepares) {
  vendor_ = Make<TTestTuneVariablesVendor>(
      std::vector<Ref<IQZExtensionVendor>>{testing::MakeTestTuneExtensionVendor()});
  UseVendor();
  Connect();
  tuned_->Edit();
  Ref<IQZTuneVariable> v = tuned_->TuneItems()->AddInited(Incoming("S"));
  tuned_->Post();
  testing::TTestTuneExtension* extension = testing::TestTuneExtensionOf(v.get());
  ASSERT_TRUE(extension);
  EXPECT_EQ(extension->Prepared, 1);
  EXPECT_FALSE(v->get_Required());
  extension->ForceActive = true;
  EXPECT_EQ(v->get_UsageType(), utActive);
  EXPECT_TRUE(v->get_Required());
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A filled value stays until the set closes; reopening reads the source afresh. Readers on
// several threads of an active set all see the filled value.
TEST_F(TuneVariablesTest, TheValueIsFilledOnceUntilTheSetCloses) {
  TQZTuneVariable* v = AddTuned("Sum", dtInteger, "I");
  Connect();
  OpenTuned();
  EXPECT_FALSE(v->ValueSynced());
  EXPECT_EQ(v->get_AsInteger(), 7);
  EXPECT_TRUE(v->ValueSynced());
  // A change without notice: the filled value stays.
  incoming_->Items()->FindVariable("I")->AssignValue(Variant(int64_t{8}));
  EXPECT_EQ(v->get_AsInteger(), 7);
  tuned_->Close();
  EXPECT_FALSE(v->ValueSynced());
  OpenTuned();
  std::vector<std::thread> readers;
  std::vector<int64_t> seen(8, 0);
  for (size_t t = 0; t < seen.size(); ++t)
    readers.emplace_back([&, t] { seen[t] = Intf(v)->get_Value()->get_AsInteger(); });
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(seen, std::vector<int64_t>(seen.size(), 8));
}

// Which variables the list saves: everything without automatic synchronisation; with it only
// required variables, custom or pattern ones, and those carrying more than the mapping.
TEST_F(TuneVariablesTest, OnlyVariablesOfTheirOwnAreSavedUnderSynchronisation) {
  struct Case {
    const char* Name;
    bool SyncThrough;
    TQZUsageType Usage;
    TQZItemOriginType Origin;
    bool TuneExtension;
    bool Stored;
  };
  const Case cases[] = {
      {"no sync", false, utUnspecified, iotUnspecified, false, true},
      {"plain", true, utUnspecified, iotUnspecified, false, false},
      {"required", true, utActive, iotUnspecified, false, true},
      {"useless", true, utUseless, iotUnspecified, false, false},
      {"custom", true, utUnspecified, iotCustom, false, true},
      {"pattern", true, utUnspecified, iotPattern, false, true},
      {"with a tune extension of no settings", true, utUnspecified, iotUnspecified, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Owned<TQZTuneVariables> tuned = NewOwned<TQZTuneVariables>();
    Ref<TTestTuneVariablesVendor> vendor =
        c.TuneExtension ? Make<TTestTuneVariablesVendor>(std::vector<Ref<IQZExtensionVendor>>{
                              testing::MakeTestTuneExtensionVendor()})
                        : Make<TTestTuneVariablesVendor>();
    tuned->TuneItems()->SetVariablesVendor(static_cast<IQZTuneVariablesVendor*>(vendor.get()));
    tuned->SetSyncThroughVariablesSilently(c.SyncThrough);
    tuned->Edit();
    auto* v = static_cast<TQZTuneVariable*>(tuned->Items()->AddVariable());
    v->SetUsageType(c.Usage);
    v->SetOriginType(c.Origin);
    tuned->Post();
    EXPECT_EQ(v->StoreItem(), c.Stored);
  }
}

// A renamed source keeps its link; posting and saving record the new name.
TEST_F(TuneVariablesTest, PostingRecordsTheNameOfARenamedSource) {
  TQZTuneVariable* v = AddTuned("Sum", dtInteger, "I");
  Connect();
  ASSERT_TRUE(Intf(v)->get_SourceVariable());
  incoming_->Edit();
  incoming_->Items()->FindVariable("I")->SetName("Count");
  incoming_->Post();
  EXPECT_EQ(v->StoredSourceVariableName(), "Count");
  EXPECT_EQ(v->get_SourceVariableName(), "I");
  // Editing resolves every source by name: the renamed one is kept under its new name.
  tuned_->Edit();
  tuned_->Post();
  EXPECT_EQ(v->get_SourceVariableName(), "Count");
  EXPECT_TRUE(Intf(v)->get_SourceVariable());
  tuned_->Prepare();
}

// A change of the incoming variables recomputes the state of the tuned ones, which the port
// opens again.
TEST_F(TuneVariablesTest, AChangeOfTheIncomingSetRecomputesTheState) {
  TQZTuneVariable* v = AddTuned("Sum", dtInteger, "I");
  Connect();
  OpenTuned();
  EXPECT_EQ(v->get_AsInteger(), 7);
  incoming_->Edit();
  incoming_->Items()->FindVariable("I")->SetAsInteger(8);
  incoming_->Post();
  EXPECT_EQ(tuned_->State(), vsConfigured);
  Activate(incoming_.get());
  OpenTuned();
  EXPECT_EQ(v->get_AsInteger(), 8);
  incoming_->Edit();
  incoming_->Items()->Delete(0);
  incoming_->Post();
  Activate(incoming_.get());
  EXPECT_EQ(tuned_->State(), vsPartlyConfigured);
}

// A changed data type converts the default value and the override value too; a source that
// is no longer compatible is no longer the source.
TEST_F(TuneVariablesTest, ChangingTheTypeConvertsEveryValue) {
  TQZTuneVariable* v = AddTuned("N", dtString);
  tuned_->Edit();
  v->SetAsString("12");
  tuned_->Post();
  Ref<IQZOverrideValueWriter> writer = Ref<IUnknown>(Intf(v)).As<IQZOverrideValueWriter>();
  writer->set_AsString("34");
  tuned_->Edit();
  v->SetDataType(dtInteger);
  tuned_->Post();
  EXPECT_EQ(v->DefaultValue().GetDataType(), dtInteger);
  EXPECT_EQ(v->DefaultValue().GetValueAsInteger(), 12);
  OpenTuned();
  EXPECT_EQ(v->get_AsInteger(), 34);
  writer->ResetOverride();
  EXPECT_EQ(v->get_AsInteger(), 12);

  TQZTuneVariable* f = AddTuned("F", dtFloat);
  Connect();
  Intf(f)->SetSourceVariable(Incoming("I"), 0);
  ASSERT_TRUE(Intf(f)->get_SourceVariable());
  tuned_->Edit();
  f->SetDataType(dtBoolean);
  tuned_->Post();
  EXPECT_FALSE(Intf(f)->get_SourceVariable());
}

// A reader and a writer of the override value released together: every read answers the
// source's value or one the writer wrote, while the writer replaces and drops the override.
TEST_F(TuneVariablesTest, ReadsAreSafeAgainstOverrideWritesAndResets) {
  TQZTuneVariable* v = AddTuned("Sum", dtString, "S");
  Connect();
  OpenTuned();
  Ref<IQZOverrideValueWriter> writer = Ref<IUnknown>(Intf(v)).As<IQZOverrideValueWriter>();
  ASSERT_TRUE(writer);
  // Long texts live on the heap: a read of a dropped override reads freed memory.
  const std::string written(64, 'w');
  constexpr int kRounds = 5000;
  std::barrier start(2);
  std::vector<std::string> unexpected;
  std::thread reader([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      std::string seen = v->get_AsString();
      if (seen != "s" && seen != written) unexpected.push_back(std::move(seen));
    }
  });
  std::thread overrider([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      writer->set_AsString(written);
      writer->ResetOverride();
    }
  });
  reader.join();
  overrider.join();
  EXPECT_TRUE(unexpected.empty()) << unexpected.front();
  EXPECT_FALSE(v->HasOverride());
  EXPECT_EQ(v->get_AsString(), "s");
}

// The same race at the first read of each of many new variables, before any read filled the
// value: a read that finds the override where it would fill, and finds it reset when it reads,
// still answers the source's value and never the empty value that was never filled. The same
// two threads take each new variable, which starts with an override.
TEST_F(TuneVariablesTest, FirstReadsAreSafeAgainstOverrideWritesAndResets) {
  const std::string written(64, 'w');
  constexpr int kVariables = 500;
  constexpr int kRounds = 20;
  TQZTuneVariable* v = nullptr;
  Ref<IQZOverrideValueWriter> writer;
  std::vector<std::string> unexpected;
  std::barrier start(3);
  std::barrier done(3);
  std::thread reader([&] {
    for (int n = 0; n < kVariables; ++n) {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        std::string seen = v->get_AsString();
        if (seen != "s" && seen != written) unexpected.push_back(std::move(seen));
      }
      done.arrive_and_wait();
    }
  });
  std::thread overrider([&] {
    for (int n = 0; n < kVariables; ++n) {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        writer->ResetOverride();
        writer->set_AsString(written);
      }
      writer->ResetOverride();
      done.arrive_and_wait();
    }
  });
  Connect();
  for (int n = 0; n < kVariables; ++n) {
    v = AddTuned("V", dtString, "S");
    OpenTuned();
    writer = Ref<IUnknown>(Intf(v)).As<IQZOverrideValueWriter>();
    writer->set_AsString(written);
    start.arrive_and_wait();
    done.arrive_and_wait();
    EXPECT_EQ(v->get_AsString(), "s");
    writer = nullptr;
    tuned_->Edit();
    tuned_->Items()->Delete(0);
    tuned_->Post();
  }
  reader.join();
  overrider.join();
  EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " reads saw \"" << unexpected.front()
                                  << "\"";
}

// A reader of the usage type and a list rebuilt again and again released together: the
// reader's tune extension stays alive for its call while the rebuilt list replaces it.
TEST_F(TuneVariablesTest, TheUsageTypeIsSafeAgainstARebuiltList) {
  vendor_ = Make<TTestTuneVariablesVendor>(
      std::vector<Ref<IQZExtensionVendor>>{testing::MakeTestTuneExtensionVendor()});
  UseVendor();
  TQZTuneVariable* v = AddTuned("V", dtInteger);
  ASSERT_TRUE(Intf(v)->get_Extension());
  Ref<IQZConfigSchemeType> type = TQZTuneVariable::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig("Item", type.get());
  Ref<IQZConfigWriterElement> element = config->get_Elements()->Add("Item", type.get());
  static_cast<IQZConfigPersist*>(v)->Save(element.get());
  Ref<IQZConfigReaderElement> stored = element.As<IQZConfigReaderElement>();
  constexpr int kRounds = 1000;
  std::barrier start(2);
  std::vector<TQZUsageType> seen;
  std::atomic<bool> rebuilt{false};
  std::thread reader([&] {
    start.arrive_and_wait();
    while (!rebuilt.load(std::memory_order_acquire)) seen.push_back(v->GetUsageTypeEx(false));
  });
  std::thread rebuilder([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      tuned_->Edit();
      static_cast<IQZConfigPersist*>(v)->Load(stored.get());
      tuned_->Post();
      Intf(v)->get_Extension();
    }
    rebuilt.store(true, std::memory_order_release);
  });
  reader.join();
  rebuilder.join();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen, std::vector<TQZUsageType>(seen.size(), seen.front()));
  EXPECT_TRUE(Intf(v)->get_Extension());
}

// Resolving the source by name with errors allowed: a named source of an incompatible type is
// reported as such, not as missing.
TEST_F(TuneVariablesTest, PrepareRaisesForANamedSourceOfAnIncompatibleType) {
  AddTuned("B", dtBoolean, "S");
  Connect();
  EXPECT_EQ(ErrorOf([&] { tuned_->Prepare(); }),
            "B variable type is not compatible with S source variable type");
}

// A source that is not found again: roKillUnrestored forgets its name, roCanRaiseError raises
// with the name looked for.
TEST_F(TuneVariablesTest, UpdatingAMissingSourceFollowsItsOptions) {
  struct Case {
    const char* Name;
    TQZReviveOptions Options;
    const char* Error;
    const char* NameAfter;
  };
  const std::string missing =
      "Failed to find the source variable Nowhere for the configurable variable Lost";
  const Case cases[] = {
      {"no options", {}, kNoError, "Nowhere"},
      {"kill", {roKillUnrestored}, kNoError, ""},
      {"raise", {roCanRaiseError}, missing.c_str(), "Nowhere"},
      {"kill and raise", {roKillUnrestored, roCanRaiseError}, missing.c_str(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Owned<TQZTuneVariables> tuned = NewOwned<TQZTuneVariables>();
    tuned->Edit();
    auto* v = static_cast<TQZTuneVariable*>(tuned->Items()->AddVariable());
    v->SetName("Lost");
    v->SetDataType(dtInteger);
    v->SetStoredSourceVariableName("Nowhere");
    tuned->Post();
    tuned->SetSourceVariables(static_cast<IQZEditableVariables*>(incoming_.get()));
    EXPECT_EQ(ErrorOf([&] { v->UpdateSourceVariable(c.Options); }), c.Error);
    EXPECT_EQ(Intf(v)->get_SourceVariableName(), c.NameAfter);
    EXPECT_FALSE(Intf(v)->get_SourceVariable());
  }
}

// An optional variable whose source is missing leaves the set inactive when the user made it
// (custom or pattern origin) or it came from an inherited configuration.
TEST_F(TuneVariablesTest, AMissingSourceOfAnOwnVariableLeavesTheSetInactive) {
  struct Case {
    const char* Name;
    TQZItemOriginType Origin;
    bool Derived;
  };
  const Case cases[] = {
      {"custom", iotCustom, false},
      {"pattern", iotPattern, false},
      {"derived", iotUnspecified, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Owned<TQZTuneVariables> tuned = NewOwned<TQZTuneVariables>();
    tuned->SetSyncThroughVariablesSilently(true);
    tuned->Edit();
    auto* v = static_cast<TQZTuneVariable*>(tuned->Items()->AddVariable());
    v->SetName("V");
    v->SetDataType(dtInteger);
    v->SetUsageType(utUnspecified);
    v->SetOriginType(c.Origin);
    v->SetDerived(c.Derived);
    v->SetStoredSourceVariableName("X");
    tuned->Post();
    tuned->SetSourceVariables(static_cast<IQZEditableVariables*>(incoming_.get()));
    EXPECT_EQ(tuned->GetConfigurableState(), vsInactive);
  }
}

// Two tuned variables carry two mapping extensions made by the one shared vendor, which answers
// the mapping vendor and factory interfaces.
TEST_F(TuneVariablesTest, MappingExtensionsComeFromTheOneSharedVendor) {
  TQZTuneVariable* a = AddTuned("A", dtInteger);
  TQZTuneVariable* b = AddTuned("B", dtInteger);
  Ref<IQZExtensions> la = a->get_Extensions();
  Ref<IQZExtensions> lb = b->get_Extensions();
  Ref<IQZVariableMappingExtension> ea = FindExtensionAs<IQZVariableMappingExtension>(la.get());
  Ref<IQZVariableMappingExtension> eb = FindExtensionAs<IQZVariableMappingExtension>(lb.get());
  ASSERT_TRUE(ea && eb);
  EXPECT_FALSE(SameInterfaceInstance(ea.get(), eb.get()));
  TGUID ga{};
  TGUID gb{};
  auto* xa = dynamic_cast<TQZExtensions*>(InterfaceToObject(la.get()));
  auto* xb = dynamic_cast<TQZExtensions*>(InterfaceToObject(lb.get()));
  ASSERT_TRUE(xa && xb);
  ASSERT_TRUE(xa->FindVendorGuidOf(ea.get(), ga));
  ASSERT_TRUE(xb->FindVendorGuidOf(eb.get(), gb));
  EXPECT_EQ(ga, IQZTuneVariableMappingExtensionVendor::IID);
  EXPECT_EQ(gb, ga);
  Ref<IQZExtensionVendor> vendor = TuneVariableMappingExtensionVendor();
  EXPECT_TRUE(SameInterfaceInstance(vendor.get(), TuneVariableMappingExtensionVendor().get()));
  EXPECT_TRUE(Ref<IUnknown>(vendor.get()).As<IQZVariableMappingExtensionVendor>());
  EXPECT_TRUE(Ref<IUnknown>(vendor.get()).As<IQZVariableExtensionVendor>());
  Ref<IQZVariableMappingExtensionFactory> factory =
      Ref<IUnknown>(vendor.get()).As<IQZVariableMappingExtensionFactory>();
  ASSERT_TRUE(factory);
  Ref<IQZExtension> made = factory->CreateExtension();
  EXPECT_TRUE(made && made.As<IQZTuneVariableMappingExtension>());
}

// The identifiers of the tuned variables and of the variable extension interfaces, as other
// processes know them.
TEST(TuneVariableInterfaces, IdentifiersAreTheSystemOnes) {
  const std::pair<TGUID, const char*> cases[] = {
      {IQZTuneVariables::IID, "{1B55C9E4-602A-431B-84AA-8B3507605142}"},
      {IQZTuneVariablesVendor::IID, "{44FD42D6-FFA5-4BF9-807D-393BDE3E2096}"},
      {IQZOutputVariablesVendor::IID, "{DBAADAE9-9C06-4C10-A73F-7BA59360DF9F}"},
      {IQZVariableInfoExtension::IID, "{76A92627-6F18-46CF-B5D1-E333F9EFC7AD}"},
      {IQZVariableInfoExtensionFactory::IID, "{76FA5012-609E-43F1-BF4E-2C3071B34D13}"},
      {IQZVariableInfoExtensionVendor::IID, "{D939C91C-A8C6-44CF-B12E-ED73ED24FEB9}"},
      {IQZVariableExtension::IID, "{A144A0DB-BDE6-4270-8DF0-8353D488E6E3}"},
      {IQZVariableExtensionFactory::IID, "{214A30CA-0959-4BD0-A2E5-F3957937DBD3}"},
      {IQZVariableExtensionVendor::IID, "{4E6CA04D-5E2C-4B35-B1FC-EC86C0B098FF}"},
      {IQZTuneVariableExtension::IID, "{C4B75633-F208-4BB1-A157-CACC14AE6E65}"},
      {IQZTuneVariableExtensionAccessReference::IID, "{97D095D7-20B3-4BB4-B754-BDAF0D2C9D2C}"},
      {IQZVariableInfoMapping::IID, "{34ED2FFD-5A5A-4F2B-95A3-E0B5FABB4495}"},
      {IQZVariableInfoMappingTarget::IID, "{8EA2C3A7-D08A-4DD8-9FED-C20D873581F2}"},
      {IQZOutputVariableMapping::IID, "{487C5FB3-2C4D-41C5-B508-E0851AABFF97}"},
      {IQZVariableMappingExtension::IID, "{65A56C62-2950-4502-B76E-6EE2E2057AF3}"},
      {IQZVariableMappingExtensionFactory::IID, "{76323410-8284-44CF-9B61-C6F4A4A42020}"},
      {IQZVariableMappingExtensionVendor::IID, "{BC68B895-D6A3-4024-9C67-F21A3661B651}"},
      {IQZOutputVariableMappingExtension::IID, "{50A61ED9-0626-407E-96A2-85D34EE7C653}"},
  };
  for (const auto& [iid, text] : cases) EXPECT_EQ(GuidToString(iid), text);
}

// A type change whose override value cannot be converted is refused as a whole; the override
// writer is an object of its own that does not answer the variable's interfaces.
TEST_F(TuneVariablesTest, ATypeChangeIsRefusedWhenTheOverrideCannotBeConverted) {
  TQZTuneVariable* v = AddTuned("N", dtString);
  tuned_->Edit();
  v->SetAsString("12");
  tuned_->Post();
  Ref<IQZOverrideValueWriter> writer = Ref<IUnknown>(Intf(v)).As<IQZOverrideValueWriter>();
  ASSERT_TRUE(writer);
  EXPECT_FALSE(writer.As<IQZVariable>());
  EXPECT_FALSE(writer.As<IQZTuneVariable>());
  writer->set_AsString("not a number");
  tuned_->Edit();
  EXPECT_NE(ErrorOf([&] { v->SetDataType(dtInteger); }), kNoError);
  tuned_->Post();
  EXPECT_EQ(v->DataType(), dtString);
  EXPECT_EQ(v->DefaultValue().GetDataType(), dtString);
  OpenTuned();
  EXPECT_EQ(v->get_AsString(), "not a number");
}

}  // namespace
}  // namespace qz
