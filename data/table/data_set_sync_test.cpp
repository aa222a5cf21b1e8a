// Synchronisation of a table's column definitions with source column infos, over a test-only
// mapping extension that every definition of the test table carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "core/threads/execution_context.h"
#include "data/extensions/extensions.h"
#include "data/table/data_set.h"
#include "data/table/testing/mapping_fixtures.h"
#include "data/table/testing/test_tables.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::IQZTestMappingVendor;
using testing::MappingOf;
using testing::TEventRecorder;
using testing::TTestMappingVendor;
using Log = std::vector<std::string>;

// Asks the locator anew on every call and keeps no reference of its own, so the suite's
// registration has to be in place before a definition of the test table asks for its vendors.
Ref<IQZExtensionVendor> MappingVendor() {
  Ref<IQZExtensionVendor> v;
  ExtensionVendorsLocator()->GetObject(IQZTestMappingVendor::IID, v);
  return v;
}

// A definition that carries the test mapping.
class TMappedDef : public TQZColumnDef {
  QZ_CLASS(TMappedDef, TQZColumnDef)

 public:
  void GetClassExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override {
    vendors.push_back(MappingVendor());
  }
};

// Replacing the factory is enough: each definition the table adds is then a TMappedDef, and
// MappingOf finds the test mapping on it.
class TSyncTable : public testing::TTestTable {
  QZ_CLASS(TSyncTable, testing::TTestTable)

 protected:
  TQZColumnDefs* CreateColumnDefs() override {
    return New<TQZColumnDefs>(this, ItemClassOf<TMappedDef>());
  }
};

class DataSetSyncTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterVendorClass<TTestMappingVendor>(ExtensionVendors(), sRegistration);
  }
  static void TearDownTestSuite() {
    // The registration leaves the registry first and is finalized after that, so the registry does
    // not hold an entry that is already finalized.
    ExtensionVendors().RemoveRegistration(&sRegistration);
    sRegistration.Finalize();
  }
  void SetUp() override { fSource = NewOwned<TQZColumnDefs>(); }

  void AddSource(const std::string& name, TQZDataType type) {
    Ref<IQZColumnDef> def = fSource->AddColumnDef();
    def->set_Name(name);
    def->set_DataType(type);
  }
  // The local Ref ends with the call, so the returned pointer is valid only as long as the table's
  // collection keeps the definition.
  IQZColumnDef* AddDef(const std::string& name, TQZDataType type,
                       const std::string& sourceName = {}) {
    Ref<IQZColumnDef> def = fTable->ColumnDefs()->AddColumnDef();
    def->set_Name(name);
    def->set_DataType(type);
    // Without a recorded source name the definition can be matched by its own name only.
    if (!sourceName.empty()) MappingOf(def.get())->SourceName = sourceName;
    return def.get();
  }
  // "name->source" for each definition ("name" alone when unlinked).
  std::string Links() {
    std::string s;
    TQZColumnDefs* defs = fTable->ColumnDefs();
    for (int32_t i = 0; i < defs->GetCount(); ++i) {
      Ref<IQZColumnDef> def = defs->ColumnDefAt(i);
      Ref<IQZColumnInfo> src = MappingOf(def.get())->get_Source();
      // A definition "X" linked to source "D" gives "X->D"; an unlinked "B" after it gives "X->D
      // B".
      s += (s.empty() ? "" : " ") + def->get_Name() + (src ? "->" + src->get_Name() : "");
    }
    return s;
  }
  TQZSyncColumnEvent Recorder() {
    return [this](int32_t kind, IQZColumnInfo* source, IQZColumnDef* def) {
      // The tests below read kind 0 as a source that had no definition, 1 as a linked pair and 2
      // as a definition left without a source. A side that is null is written as "-".
      fEvents.push_back(std::to_string(kind) + " " + (source ? source->get_Name() : "-") + " " +
                        (def ? def->get_Name() : "-"));
    };
  }
  IQZColumnInfos* Source() { return static_cast<IQZColumnDefs*>(fSource.get()); }

  static inline TQZRegisteredSingletonRegistration sRegistration;
  // Members are destroyed in reverse order, so the table, whose mappings may link to infos of
  // fSource, goes before fSource does.
  Owned<TQZColumnDefs> fSource;
  Owned<TSyncTable> fTable = NewOwned<TSyncTable>();
  Log fEvents;
};

TEST_F(DataSetSyncTest, LinksByRecordedNameThenByOwnName) {
  AddSource("A", dtInteger);
  AddSource("B", dtFloat);
  AddSource("C", dtString);
  AddSource("D", dtInteger);
  AddDef("A", dtInteger);       // own name, equal type
  AddDef("X", dtFloat, "D");    // recorded name: Float takes Integer unless strict
  AddDef("B", dtString);        // own name, other type: not linked
  AddDef("Y", dtInteger, "C");  // recorded name, Integer does not take String
  AddDef("C", dtString);        // C is spoken for by Y's recorded name
  fTable->SynchronizeColumnDefs(fTable->ColumnDefs(), Source(), false, {}, false);
  EXPECT_EQ(Links(), "A->A X->D B Y C");
  // With an empty flag set the run only links: source B gets no new definition and the unlinked
  // ones stay, so the count is still five.
  EXPECT_EQ(fTable->ColumnDefs()->GetCount(), 5);
}

TEST_F(DataSetSyncTest, StrictTypesNeedEqualTypes) {
  AddSource("I", dtInteger);
  AddSource("V", dtVariant);
  AddSource("N", dtNone);
  AddDef("F", dtFloat, "I");
  AddDef("W", dtString, "V");   // a Variant source agrees with any typed definition
  AddDef("Z", dtVariant, "N");  // but no Variant definition takes a source without a type
  fTable->SynchronizeColumnDefs(fTable->ColumnDefs(), Source(), false, {}, false);
  EXPECT_EQ(Links(), "F->I W->V Z");
  // The links of the first run are taken off, so that what Links shows next comes from the strict
  // run alone.
  for (int32_t i = 0; i < 3; ++i)
    MappingOf(fTable->ColumnDefs()->ColumnDefAt(i).get())->SetSource(nullptr, false);
  fTable->SynchronizeColumnDefs(fTable->ColumnDefs(), Source(), false, {}, true);
  // All three pairs differ in type: Float with Integer, String with Variant, Variant with None.
  // The strict run therefore links none of them.
  EXPECT_EQ(Links(), "F W Z");
}

TEST_F(DataSetSyncTest, AllFlagsAddUpdateAndDeleteInTheirOrder) {
  AddSource("A", dtInteger);
  AddSource("B", dtFloat);
  AddSource("C", dtString);
  AddDef("A", dtFloat);  // linked by its recorded name below; updated to Integer
  MappingOf(fTable->ColumnDefs()->ColumnDefAt(0).get())->SourceName = "A";
  AddDef("Old", dtFloat);
  // Kept has no source either, but its custom origin exempts it: it is neither deleted nor
  // reported, while Old is both.
  AddDef("Kept", dtFloat)->set_OriginType(iotCustom);
  TEventRecorder events(fTable.get());
  fTable->SynchronizeColumnDefs(fTable->ColumnDefs(), Source(), false, scfAll, false, Recorder());
  // Definitions from the last to the first, then the missing sources in their order.
  EXPECT_EQ(fEvents, (Log{"2 - Old", "1 A A", "0 B B", "0 C C"}));
  // Old stood at index 1. Once it is gone Kept moves up to that index, and the definitions made
  // for B and C are appended behind it.
  EXPECT_EQ(Links(), "A->A Kept B->B C->C");
  EXPECT_EQ(fTable->ColumnDefs()->ColumnDefAt(0)->get_DataType(), dtInteger);
  EXPECT_EQ(fTable->ColumnDefs()->ColumnDefAt(3)->get_DataType(), dtString);
  // The columns follow the definitions; the closed state is computed again.
  EXPECT_EQ(fTable->ColumnCount(), 4);
  EXPECT_EQ(fTable->State(), dssConfigured);
  // Only the last event is compared, so the number of notices before the final state change is
  // left open.
  Log seen = events.Take();
  EXPECT_EQ(seen.back(), "StateChange dssConfigured");
}

TEST_F(DataSetSyncTest, WithoutFlagsOnlyReports) {
  AddSource("A", dtInteger);
  AddSource("B", dtFloat);
  AddDef("A", dtInteger);
  AddDef("Old", dtFloat);
  fTable->SynchronizeColumnDefs(fTable->ColumnDefs(), Source(), false, {}, false, Recorder());
  // Source B is reported with "-" because no definition is made for it without scfAddMissing; with
  // the flag the same report reads "0 B B".
  EXPECT_EQ(fEvents, (Log{"2 - Old", "1 A A", "0 B -"}));
  EXPECT_EQ(Links(), "A->A Old");
}

TEST_F(DataSetSyncTest, MaskedReportsOnlyTheKindsOfItsFlags) {
  AddSource("A", dtInteger);
  AddSource("B", dtFloat);
  AddDef("A", dtInteger);
  AddDef("Old", dtFloat);
  fTable->SynchronizeColumnDefsMasked(fTable->ColumnDefs(), Source(), false, {scfAddMissing}, false,
                                      Recorder());
  // The linked pair A and the unlinked Old would be kinds 1 and 2. The mask holds scfAddMissing
  // alone, so only kind 0 reaches the recorder.
  EXPECT_EQ(fEvents, (Log{"0 B B"}));
  EXPECT_EQ(Links(), "A->A Old B->B");
  // The recorder appends, so the log is emptied before the next run is compared.
  fEvents.clear();
  // With both of its switches false this form reports nothing, although A and B are linked and Old
  // has no source.
  fTable->SynchronizeColumnDefsEx(fTable->ColumnDefs(), Source(), false, false, false, Recorder());
  EXPECT_TRUE(fEvents.empty());
  fTable->SynchronizeColumnDefsEx(fTable->ColumnDefs(), Source(), false, true, false, Recorder());
  // B was added last by the first run and definitions are walked from the last to the first, so it
  // now leads the list. No source is left without a definition, hence no kind 0.
  EXPECT_EQ(fEvents, (Log{"1 B B", "2 - Old", "1 A A"}));
  EXPECT_EQ(Links(), "A->A B->B");
}

TEST_F(DataSetSyncTest, EmptyDefinitionsReportTheirFirstFilling) {
  AddSource("A", dtInteger);
  AddSource("B", dtString);
  fTable->SynchronizeColumnDefs(fTable->ColumnDefs(), Source(), true, {scfAddMissing}, false,
                                Recorder());
  // The table starts without definitions and the third argument is true. After the reports for A
  // and B comes one more, with neither a source nor a definition, that closes the first filling.
  EXPECT_EQ(fEvents, (Log{"0 A A", "0 B B", "0 - -"}));
  EXPECT_EQ(fTable->ColumnCount(), 2);
}

TEST_F(DataSetSyncTest, KeepDefProtectsADefinition) {
  AddSource("A", dtInteger);
  AddDef("A", dtInteger);
  AddDef("Mine", dtFloat);
  // Mine has no source and scfDeleteUnlinked is set, so only the predicate keeps it; Old, in the
  // test with all flags, shows what happens to such a definition otherwise.
  fTable->SynchronizeColumnDefs(fTable->ColumnDefs(), Source(), false, {scfDeleteUnlinked}, false,
                                {}, [](IQZColumnDef* def) { return def->get_Name() == "Mine"; });
  EXPECT_EQ(Links(), "A->A Mine");
}

TEST_F(DataSetSyncTest, DefinitionWithoutMappingRaises) {
  // A plain test table makes ordinary definitions that do not carry the mapping, so the run raises
  // as soon as it needs one.
  Owned<testing::TTestTable> plain = NewOwned<testing::TTestTable>();
  plain->AddDef(dtInteger, "A");
  AddSource("A", dtInteger);
  const std::string error = ErrorOf(
      [&] { plain->SynchronizeColumnDefs(plain->ColumnDefs(), Source(), false, {}, false); });
  // Only the fixed beginning of 17 characters is compared; what follows it in the message is left
  // open.
  EXPECT_EQ(error.substr(0, 17), "No extension for ");
  // The update bracket of the definitions was ended: a change reports again.
  TEventRecorder events(plain.get());
  // With an update level still open, this change would only be marked as pending and the recorder
  // would stay empty.
  plain->AddDef(dtFloat);
  EXPECT_FALSE(events.Take().empty());
}

}  // namespace
}  // namespace qz
