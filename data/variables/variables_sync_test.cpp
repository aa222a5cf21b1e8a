// Synchronisation of a set's variables with source variables, over the test mapping extension
// that every variable of the set carries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/interfaces.h"
#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/variables/testing/mapping_fixtures.h"
#include "data/variables/variables.h"

namespace qz {
namespace {

using testing::ErrorOf;
using ::testing::HasSubstr;
using testing::MakeTestVariableMappingVendor;
using testing::MakeTestVariablesVendor;
using testing::TTestVariableMapping;
using testing::VariableTestMappingOf;
using Log = std::vector<std::string>;

constexpr TQZSyncItemsOptions kAll = sioAll;

class VariablesSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterDataModule();
    Reset();
  }
  // A fresh set whose variables carry the test mapping, fresh sources, no events.
  void Reset() {
    fVars = NewOwned<TQZVariables>();
    fSource = NewOwned<TQZVariableInfos>();
    fEvents.clear();
    fVars->Items()->SetVariablesVendor(
        MakeTestVariablesVendor(std::vector{MakeTestVariableMappingVendor()}).get());
  }

  TQZVariableInfo* AddSource(const std::string& name, TQZDataType type) {
    auto* v = static_cast<TQZVariableInfo*>(fSource->Add());
    v->SetName(name);
    v->SetDataType(type);
    return v;
  }
  // A variable of the set; sourceName is what its mapping records (no live source).
  TQZVariable* AddVariable(const std::string& name, TQZDataType type,
                           const std::string& sourceName = {},
                           TQZItemOriginType origin = iotUnspecified) {
    const bool editing = fVars->State() == vsEdit;
    if (!editing) fVars->Edit();
    TQZVariable* v = fVars->Items()->AddVariable();
    v->SetName(name);
    v->SetDataType(type);
    v->SetOriginType(origin);
    Mapping(v)->SourceName = sourceName;
    if (!editing) fVars->Post();
    return v;
  }
  static TTestVariableMapping* Mapping(TQZVariable* v) {
    return VariableTestMappingOf(VariableInfoIntf(v));
  }
  // "name->source" for each variable ("name" alone when unlinked).
  std::string Links() {
    std::string s;
    TQZVariableItems* items = fVars->Items();
    for (int32_t i = 0; i < items->GetCount(); ++i) {
      TQZVariable* v = items->VariableAt(i);
      Ref<IQZVariableInfo> src = Mapping(v)->get_Source();
      s += (s.empty() ? "" : " ") + v->Name() + (src ? "->" + src->get_Name() : "");
    }
    return s;
  }
  TQZSyncVariableEvent Recorder() {
    return [this](int32_t action, IQZVariableInfo* source, TQZVariable* v) {
      fEvents.push_back(std::to_string(action) + " " + (source ? source->get_Name() : "-") + " " +
                        (v ? v->Name() : "-"));
    };
  }
  IQZVariableInfos* Source() { return static_cast<IQZVariableInfos*>(fSource.get()); }

  Owned<TQZVariableInfos> fSource;
  Owned<TQZVariables> fVars;
  Log fEvents;
};

TEST_F(VariablesSyncTest, LinksByRecordedNameThenByOwnName) {
  AddSource("A", dtInteger);
  AddSource("B", dtFloat);
  AddSource("C", dtString);
  AddSource("D", dtInteger);
  AddSource("V", dtVariant);
  AddVariable("A", dtInteger);       // own name, equal type
  AddVariable("X", dtFloat, "D");    // recorded name: a Float variable takes an Integer source
  AddVariable("B", dtString);        // own name, other type: not linked
  AddVariable("Y", dtInteger, "C");  // recorded name: an Integer variable refuses a String
  AddVariable("C", dtString);        // C is spoken for by Y's recorded name
  AddVariable("W", dtBoolean, "V");  // a Variant source serves any typed variable
  fVars->SyncItemsEx(Source(), false, {});
  EXPECT_EQ(Links(), "A->A X->D B Y C W->V");
  EXPECT_EQ(fVars->State(), vsConfigured);
}

// A variable whose source is gone finds the new source of that name again, although a source
// of its own name is there too.
TEST_F(VariablesSyncTest, AGoneSourceIsFoundAgainByItsRecordedName) {
  AddSource("Sum", dtInteger);
  TQZVariable* total = AddVariable("Total", dtFloat, "Sum");
  fVars->SyncItemsEx(Source(), false, {});
  EXPECT_EQ(Links(), "Total->Sum");
  fSource = NewOwned<TQZVariableInfos>();
  EXPECT_EQ(Links(), "Total");
  EXPECT_EQ(Mapping(total)->get_SourceName(), "Sum");
  AddSource("Total", dtFloat);
  AddSource("Sum", dtInteger);
  fVars->SyncItemsEx(Source(), false, {});
  EXPECT_EQ(Links(), "Total->Sum");
  // Re-initialised from its source it takes the source's name; "Total" gets its own variable.
  fVars->SyncItemsEx(Source(), false, kAll);
  EXPECT_EQ(Links(), "Sum->Sum Total->Total");
}

// A source linked through another interface entry of the same variable counts as used: no
// second variable is added for it.
TEST_F(VariablesSyncTest, ASourceLinkedThroughAnotherEntryIsUsed) {
  Owned<TQZVariables> upstream = NewOwned<TQZVariables>();
  upstream->Edit();
  TQZVariable* a = upstream->Items()->AddVariable();
  a->SetName("A");
  a->SetDataType(dtInteger);
  upstream->Post();
  auto* sources = static_cast<IQZVariableInfos*>(static_cast<TQZVariableInfos*>(upstream->Items()));
  IQZVariableInfo* listed = sources->VariableInfoAt(0).get();
  IQZVariableInfo* other = static_cast<IQZEditableVariable*>(a);
  ASSERT_NE(listed, other);
  ASSERT_TRUE(SameInterfaceInstance(listed, other));

  TQZVariable* v = AddVariable("V", dtInteger);
  Mapping(v)->SetSource(other, 0);
  fVars->SyncItemsEx(sources, false, {sioAddMissing}, Recorder());
  EXPECT_EQ(Links(), "V->A");
  EXPECT_EQ(fEvents, (Log{"1 A V"}));
}

// An Integer source and an unmapped Float variable of the same name are not linked by name,
// while a Float variable whose mapping names the Integer source is re-linked to it.
TEST_F(VariablesSyncTest, OwnNameNeedsAnEqualTypeWhileARecordedNameTakesACompatibleOne) {
  struct Case {
    const char* Label;
    const char* RecordedName;
    const char* Links;
  };
  const Case cases[] = {
      {"unmapped", "", "N"},
      {"mapped", "N", "N->N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Reset();
    AddSource("N", dtInteger);
    AddVariable("N", dtFloat, c.RecordedName);
    fVars->SyncItemsEx(Source(), false, {});
    EXPECT_EQ(Links(), c.Links);
  }
}

// Each option bit does its own part; the options form reports every action. The variables are
// walked from the last to the first, the unused sources in source order.
TEST_F(VariablesSyncTest, OptionBitsAddUpdateAndDelete) {
  struct Case {
    TQZSyncItemsOptions Options;
    const char* Links;
    Log Events;
    Log LinkedCalls;  // the calls the linked variable's mapping got after linking
  };
  const Case cases[] = {
      {{}, "L->L U", {"2 - U", "1 L L", "0 Fresh -"}, {}},
      {{sioAddMissing}, "L->L U Fresh->Fresh", {"2 - U", "1 L L", "0 Fresh Fresh"}, {}},
      {{sioUpdateLinked}, "L->L U", {"2 - U", "1 L L", "0 Fresh -"}, {"Init L"}},
      {{sioDeleteUnlinked}, "L->L", {"2 - U", "1 L L", "0 Fresh -"}, {}},
      {kAll, "L->L Fresh->Fresh", {"2 - U", "1 L L", "0 Fresh Fresh"}, {"Init L"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Options.Bits()));
    Reset();
    AddSource("L", dtFloat);
    AddSource("Fresh", dtString);
    TQZVariable* linked = AddVariable("L", dtFloat);
    AddVariable("U", dtString, "Gone");
    fVars->SyncItemsEx(Source(), false, {});
    Mapping(linked)->Calls.clear();
    fVars->SyncItemsEx(Source(), false, c.Options, Recorder());
    EXPECT_EQ(Links(), c.Links);
    EXPECT_EQ(fEvents, c.Events);
    EXPECT_EQ(Mapping(linked)->Calls, c.LinkedCalls);
  }
}

// The public form runs all options or none and reports only what the options allow.
TEST_F(VariablesSyncTest, SyncAllReportsOnlyWhatItsOptionsAllow) {
  struct Case {
    bool SyncAll;
    const char* Links;
    Log Events;
  };
  const Case cases[] = {
      {false, "L->L U", {}},
      {true, "L->L Fresh->Fresh", {"2 - U", "1 L L", "0 Fresh Fresh"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.SyncAll);
    Reset();
    AddSource("L", dtFloat);
    AddSource("Fresh", dtString);
    AddVariable("L", dtFloat);
    AddVariable("U", dtString, "Gone");
    fVars->SyncItems(Source(), false, c.SyncAll, Recorder());
    EXPECT_EQ(Links(), c.Links);
    EXPECT_EQ(fEvents, c.Events);
  }
}

// Custom and pattern variables, derived ones and those the filter keeps are neither deleted
// nor re-initialised, and no removal is reported for them.
TEST_F(VariablesSyncTest, KeptVariablesStay) {
  AddSource("P", dtFloat);
  AddVariable("Custom", dtString, "", iotCustom);
  AddVariable("Pattern", dtString, "", iotPattern);
  AddVariable("Filtered", dtString);
  AddVariable("Dropped", dtString);
  AddVariable("Derived", dtString)->SetDerived(true);
  TQZVariable* custom = AddVariable("P", dtFloat, "", iotCustom);
  fVars->SyncItemsEx(Source(), true, kAll, Recorder(),
                     [](TQZVariable* v) { return v->Name() == "Filtered"; });
  EXPECT_EQ(Links(), "Custom Pattern Filtered Derived P->P");
  EXPECT_EQ(fEvents, (Log{"1 P P", "2 - Dropped"}));
  // Linked by name, but kept: not re-initialised.
  EXPECT_EQ(Mapping(custom)->Calls, (Log{"SetSource P 0"}));
}

TEST_F(VariablesSyncTest, AddedVariablesTakeTheirSourceAndAUniqueName) {
  AddSource("A", dtInteger)->SetDefaultUsageType(utActive);
  AddSource("S", dtFloat);
  AddVariable("A", dtString, "", iotCustom);  // holds the name, not the type
  fVars->SyncItemsEx(Source(), true, {sioAddMissing}, Recorder());
  TQZVariableItems* items = fVars->Items();
  ASSERT_EQ(items->GetCount(), 3);
  TQZVariable* added = items->VariableAt(1);
  EXPECT_NE(added->Name(), "A");
  EXPECT_FALSE(added->Name().empty());
  EXPECT_EQ(added->DataType(), dtInteger);
  EXPECT_EQ(added->UsageType(), utActive);
  EXPECT_EQ(Mapping(added)->Calls, (Log{"Init A usage"}));
  EXPECT_EQ(items->VariableAt(2)->Name(), "S");
  EXPECT_EQ(fEvents, (Log{"0 A " + added->Name(), "0 S S"}));
}

TEST_F(VariablesSyncTest, AnEmptyListThatGotItemsIsReportedOnce) {
  AddSource("A", dtInteger);
  AddSource("B", dtInteger);
  fVars->SyncItemsEx(Source(), false, kAll, Recorder());
  EXPECT_EQ(fEvents, (Log{"0 A A", "0 B B", "0 - -"}));
  fEvents.clear();
  fVars->SyncItemsEx(Source(), false, kAll, Recorder());
  EXPECT_EQ(fEvents, (Log{"1 B B", "1 A A"}));
}

TEST_F(VariablesSyncTest, WithoutSourceUnlinkedVariablesGo) {
  AddVariable("A", dtInteger);
  AddVariable("K", dtInteger, "", iotPattern);
  fVars->SyncItemsEx(nullptr, false, kAll, Recorder());
  EXPECT_EQ(Links(), "K");
  EXPECT_EQ(fEvents, (Log{"2 - A"}));
}

TEST_F(VariablesSyncTest, TheEditingStateIsKept) {
  AddSource("A", dtInteger);
  fVars->Edit();
  fVars->SyncItemsEx(Source(), false, kAll);
  EXPECT_EQ(fVars->State(), vsEdit);
  EXPECT_EQ(Links(), "A->A");
  fVars->Post();
  fVars->Open();
  fVars->FinishOpen(false);
  fVars->SyncItems(Source(), false, true);
  EXPECT_EQ(fVars->State(), vsConfigured);
}

// A pass reports its changes once, at the end of the editing it opened; inside an editing
// bracket of the caller they wait for its Post.
TEST_F(VariablesSyncTest, APassReportsItsChangesOnce) {
  struct TCounter {
    int Count = 0;
    void Change() { ++Count; }
  };
  for (const bool editing : {false, true}) {
    SCOPED_TRACE(editing);
    Reset();
    AddSource("A", dtInteger);
    AddSource("B", dtFloat);
    AddSource("C", dtString);
    AddVariable("Gone", dtString);
    TCounter counter;
    Ref<IQZDelegateConnectionCookie> cookie;
    AdviseMethod(fVars->OnChange().get(), MakeNotifyMethod<&TCounter::Change>(&counter), cookie);
    if (editing) fVars->Edit();
    fVars->SyncItems(Source(), true, true);
    EXPECT_EQ(counter.Count, editing ? 0 : 1);
    if (editing) fVars->Post();
    EXPECT_EQ(counter.Count, 1);
    EXPECT_EQ(Links(), "A->A B->B C->C");
    UnadviseCookie(cookie, true);
  }
}

// A variable without a mapping extension stops the pass with the lookup error; the set is not
// left in an editing state it did not start in.
TEST_F(VariablesSyncTest, AVariableWithoutMappingRaisesAndLeavesTheStateFound) {
  AddSource("A", dtInteger);
  fVars->Items()->SetVariablesVendor(nullptr);
  fVars->Edit();
  fVars->Items()->AddVariable()->SetName("Plain");
  fVars->Post();
  EXPECT_THAT(ErrorOf([&] { fVars->SyncItems(Source(), false, true); }),
              HasSubstr("No extension for"));
  EXPECT_EQ(fVars->State(), vsConfigured);
  fVars->Edit();  // no "already in the editing process"
  EXPECT_EQ(fVars->State(), vsEdit);
  fVars->Post();
}

}  // namespace
}  // namespace qz
