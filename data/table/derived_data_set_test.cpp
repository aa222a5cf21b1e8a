// The writable derived table: its description written by the born delegate, the definitions
// mapped onto it, the mapping test and check, the configured state and the stored setting.
#include "data/table/derived_data_set.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config_tree.h"
#include "core/errors/queued_exceptions.h"
#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/table/testing/derived_fixtures.h"

namespace qz {
namespace {

using testing::AddMappedDef;
using testing::DescribeMappings;
using testing::ErrorOf;
using testing::MappedSourceOf;
using testing::RecordedSourceName;
using Names = std::vector<std::string>;

// A writable derived table without row storage (the mapping needs none), over the test output
// vendor; IsNative switches the type test of the verification.
class TTestDataSet : public TQZDataSet {
  QZ_CLASS(TTestDataSet, TQZDataSet)

 public:
  using TQZDataSet::Changed;
  using TQZDataSet::TQZDataSet;
  bool IsNative = false;

 protected:
  TQZColumnDefs* CreateColumnDefs() override {
    TQZColumnDefs* defs = TQZDataSet::CreateColumnDefs();
    testing::UseMappingOutputVendor(defs);
    return defs;
  }
  bool IsNativeSource() override { return IsNative; }
  Ref<IQZValuesReader> CreateColumnReader(int32_t, TQZDataType) override { return nullptr; }
  void WriteBoolean(int32_t, bool) override {}
  void WriteDateTime(int32_t, double) override {}
  void WriteFloat(int32_t, double) override {}
  void WriteInteger(int32_t, int64_t) override {}
  void WriteString(int32_t, std::string_view) override {}
  void WriteVariant(int32_t, const Variant&) override {}
  void WriteNull(int32_t) override {}
  void BeginRow() override {}
  void WriteRow() override {}
};

struct TNewborn {
  std::string Name;
  TQZDataType Type;
  TQZProxyRequiredType Required;
};

// The born delegate: adds the newborns it is given and reports the mode it saw.
class TBornSink : public TQZImplements<TQZInterfacedObject, IQZProxyColumnsBornDelegate> {
  QZ_CLASS(TBornSink, TQZInterfacedObject)

 public:
  std::vector<TNewborn> Columns;
  std::vector<TQZGenerateProxyMode> Modes;
  void Invoke(IQZProxyColumnInfosBuilder* builder, TQZGenerateProxyMode mode,
              bool& changed) override {
    Modes.push_back(mode);
    for (int32_t i = 0; i < static_cast<int32_t>(Columns.size()); ++i) {
      const TNewborn& c = Columns[static_cast<size_t>(i)];
      builder->AddColumnType(i + 1, c.Name, "", c.Type, c.Required);
    }
    changed = true;
  }
};

// Over every mapping kit of the test program (the test mapping here, the node model's output
// mapping there).
class DerivedDataSetTest : public ::testing::TestWithParam<const testing::TColumnMappingKit*> {
  testing::TColumnMappingKitChoice fKitChoice{GetParam()};  // before the tables

 protected:
  void SetUp() override {
    RegisterDataModule();
    fCookie = fTable->get_OnProxyColumnsBorn()->Advise(
        static_cast<IQZProxyColumnsBornDelegate*>(fBorn.get()));
  }
  void TearDown() override {
    UnadviseCookie(fCookie, true);
    EXPECT_FALSE(IsQueueExceptionBlockOpen());
  }
  // Generates the description of cols.
  void Describe(std::vector<TNewborn> cols) {
    fBorn->Columns = std::move(cols);
    bool changed = false;
    fTable->GenerateProxyColumnInfos(gpmGenerate, changed);
    EXPECT_TRUE(changed);
  }
  TQZColumnDefs* Defs() { return fTable->ColumnDefs(); }
  IQZProxyColumnInfo* Info(int32_t i) {
    return fTable->ProxyColumnInfos()->ProxyAt(i)->ProxyIntf();
  }

  Owned<TTestDataSet> fTable = NewOwned<TTestDataSet>();
  Ref<TBornSink> fBorn = Make<TBornSink>();
  Ref<IQZDelegateConnectionCookie> fCookie;
};

TEST_P(DerivedDataSetTest, DefinitionsFollowTheBornColumnsAndTheInfosFindTheirTargets) {
  Ref<IUnknown> self(static_cast<IQZDataSet*>(fTable.get()));
  EXPECT_TRUE(self.As<IQZDataSet>() && self.As<IQZCustomDerivedDataSource>() &&
              self.As<IQZCustomDataSet>());
  Describe({{"Id", dtInteger, prtRequired}, {"Name", dtString, prtOptional}});
  EXPECT_EQ(fBorn->Modes, (std::vector<TQZGenerateProxyMode>{gpmGenerate}));
  ASSERT_EQ(fTable->ProxyColumnInfos()->GetCount(), 2);
  EXPECT_EQ(Info(0)->get_Name(), "Id");
  EXPECT_EQ(Info(0)->get_TargetColumnIndex(), -1);  // nothing mapped yet

  bool unrestored = false;
  fTable->SyncColumnDefs({roCanRaiseError}, true, unrestored);
  EXPECT_FALSE(unrestored);
  EXPECT_EQ(DescribeMappings(Defs()), (Names{"Id->Id", "Name->Name"}));
  EXPECT_EQ(Defs()->ColumnDefAtIndex(1)->DataType(), dtString);
  EXPECT_EQ(Info(1)->get_TargetColumnIndex(), 1);
  EXPECT_EQ(Info(0)->get_Target().get(), Defs()->ColumnDefAt(0).get());
  EXPECT_EQ(fTable->GetConfigurableState(), cosConfigured);

  // A change of the definitions discards the lookup: the moved definition is found anew.
  Defs()->Move(1, 0);
  EXPECT_EQ(Info(0)->get_TargetColumnIndex(), 1);
  EXPECT_EQ(Info(1)->get_TargetColumnIndex(), 0);
  Defs()->Delete(0);
  EXPECT_EQ(Info(1)->get_TargetColumnIndex(), -1);
  // A required info unmapped defers the configuration.
  Defs()->Delete(0);
  AddMappedDef(Defs(), "Other", dtString, "Name");
  fTable->StoreSyncThroughColumns(false);
  fTable->SyncColumnDefs({}, false, unrestored);
  EXPECT_EQ(fTable->GetConfigurableState(), cosDeferred);

  // Without a subscribed delegate a generation leaves an empty description.
  UnadviseCookie(fCookie, true);
  bool changed = true;
  fTable->GenerateProxyColumnInfos(gpmReviveLinks, changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(fTable->ProxyColumnInfos()->GetCount(), 0);
}

TEST(DerivedTypes, WhichDefinitionTypesMayMapAnInfo) {
  struct TCase {
    TQZDataType Def, Info;
    bool Loose, Strict;
  };
  const TCase cases[] = {
      {dtInteger, dtInteger, true, true},  {dtNone, dtNone, true, true},
      {dtFloat, dtInteger, true, false},   {dtInteger, dtFloat, false, false},
      {dtVariant, dtString, true, false},  {dtString, dtVariant, true, false},
      {dtVariant, dtNone, false, false},   {dtNone, dtVariant, false, false},
      {dtString, dtInteger, false, false}, {dtDateTime, dtFloat, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Def) + " over " + std::to_string(c.Info));
    EXPECT_EQ(DerivedTypesPass(c.Def, c.Info, false), c.Loose);
    EXPECT_EQ(DerivedTypesPass(c.Def, c.Info, true), c.Strict);
  }
}

// Invalidating the description clears it and the target lookup; with notify the table announces
// the change.
TEST_P(DerivedDataSetTest, InvalidatingTheDescription) {
  Describe({{"Id", dtInteger, prtRequired}});
  bool unrestored = false;
  fTable->SyncColumnDefs({roCanRaiseError}, true, unrestored);
  ASSERT_EQ(fTable->GetConfigurableState(), cosConfigured);
  testing::TChangeCounter changes(static_cast<IQZDataSet*>(fTable.get()));
  fTable->InvalidateProxyColumnInfos(false);
  EXPECT_EQ(fTable->ProxyColumnInfos()->GetCount(), 0);
  EXPECT_EQ(changes.Count, 0);
  EXPECT_EQ(fTable->GetConfigurableState(), cosDeferred);
  Describe({{"Id", dtInteger, prtRequired}});
  fTable->InvalidateProxyColumnInfos(true);
  EXPECT_EQ(changes.Count, 1);
  EXPECT_EQ(fTable->ProxyColumnInfos()->GetCount(), 0);
}

// A closed table tells its listeners once that its description is gone: told again with nothing
// made of it since, it has nothing new to say (so the inputs of a node linked one after another
// tell the nodes below once). Made again (generated, synchronised, changed otherwise) it
// announces the next loss. What the table describes and its configured state are those of the
// plain way, which announces every loss.
TEST_P(DerivedDataSetTest, ALostDescriptionIsAnnouncedOnceUntilTheTableIsMadeAgain) {
  const std::vector<TNewborn> columns = {{"Id", dtInteger, prtRequired},
                                         {"Name", dtString, prtRequired}};
  auto invalidate = [&] { fTable->InvalidateProxyColumnInfos(true); };
  auto synchronise = [&] {
    bool unrestored = false;
    fTable->SyncColumnDefs({}, true, unrestored);
  };
  struct TStep {
    const char* Name;
    std::function<void()> Do;
    int Announced;  // -1: not counted (what the step itself announces)
    int Infos;      // the description's columns afterwards
  };
  const TStep steps[] = {
      {"invalidated", invalidate, 1, 0},
      {"invalidated again", invalidate, 0, 0},
      {"not told", [&] { fTable->InvalidateProxyColumnInfos(false); }, 0, 0},
      {"invalidated after a silent invalidation", invalidate, 0, 0},
      {"generated", [&] { Describe(columns); }, -1, 2},
      {"invalidated after the generation", invalidate, 1, 0},
      {"invalidated again after the generation", invalidate, 0, 0},
      {"synchronised", synchronise, -1, 0},
      {"invalidated after the synchronisation", invalidate, 1, 0},
      {"changed otherwise", [&] { fTable->Changed(); }, -1, 0},
      {"invalidated after the change", invalidate, 1, 0},
      {"made again", [&] { Describe(columns), synchronise(); }, -1, 2},
      {"invalidated once more", invalidate, 1, 0},
  };
  Describe(columns);
  synchronise();
  testing::TChangeCounter changes(static_cast<IQZDataSet*>(fTable.get()));
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    const int before = changes.Count;
    step.Do();
    if (step.Announced >= 0) {
      EXPECT_EQ(changes.Count - before, step.Announced);
    }
    EXPECT_EQ(fTable->ProxyColumnInfos()->GetCount(), step.Infos);
  }
  // Made again after the steps, the table is configured as before them.
  Describe(columns);
  synchronise();
  EXPECT_EQ(fTable->GetConfigurableState(), cosConfigured);
}

TEST_P(DerivedDataSetTest, MappingTestOfRecordedSourceNames) {
  struct TCase {
    const char* Label;
    TQZDataType DefType;
    const char* SourceName;
    bool Strict;
    TQZReviveOptions Options;
    const char* Error;       // raised with roCanRaiseError
    bool Unrestored;         // without it
    bool Linked;             // the mapping's source afterwards
    const char* Remembered;  // the source name afterwards
  };
  const TCase cases[] = {
      {"equal types", dtInteger, "Count", false, {roCanRaiseError}, "", false, true, "Count"},
      {"float over integer", dtFloat, "Count", false, {roCanRaiseError}, "", false, true, "Count"},
      {"float over integer, strict",
       dtFloat,
       "Count",
       true,
       {roCanRaiseError},
       "Out column type is not compatible with Count source column type",
       false,
       false,
       "Count"},
      {"integer over float",
       dtInteger,
       "Ratio",
       false,
       {roCanRaiseError},
       "Out column type is not compatible with Ratio source column type",
       false,
       false,
       "Ratio"},
      {"integer over float, strict",
       dtInteger,
       "Ratio",
       true,
       {roCanRaiseError},
       "Out column type is not compatible with Ratio source column type",
       false,
       false,
       "Ratio"},
      {"variant over string", dtVariant, "Name", false, {}, "", false, true, "Name"},
      {"none over variant", dtNone, "Any", false, {}, "", true, false, "Any"},
      {"missing source",
       dtString,
       "Gone",
       false,
       {roCanRaiseError},
       "Failed to find source Gone column for output Out column",
       false,
       false,
       "Gone"},
      {"missing, quietly", dtString, "Gone", false, {}, "", true, false, "Gone"},
      {"missing, killed", dtString, "Gone", false, {roKillUnrestored}, "", true, false, "Gone"},
      {"wrong type, killed",
       dtInteger,
       "Ratio",
       true,
       {roKillUnrestored},
       "",
       true,
       false,
       "Ratio"},
      {"no source name", dtString, "", false, {roCanRaiseError}, "", false, false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    Owned<TTestDataSet> table = NewOwned<TTestDataSet>();
    auto cookie = table->get_OnProxyColumnsBorn()->Advise(
        static_cast<IQZProxyColumnsBornDelegate*>(fBorn.get()));
    fBorn->Columns = {{"Count", dtInteger, prtOptional},
                      {"Ratio", dtFloat, prtOptional},
                      {"Name", dtString, prtOptional},
                      {"Any", dtVariant, prtOptional}};
    bool changed = false;
    table->GenerateProxyColumnInfos(gpmGenerate, changed);
    table->SetSyncThroughColumns(false);
    table->SetStrictDataTypes(c.Strict);
    TQZColumnDef* def = AddMappedDef(table->ColumnDefs(), "Out", c.DefType, c.SourceName);
    bool unrestored = false;
    const std::string error = ErrorOf([&] { table->SyncColumnDefs(c.Options, false, unrestored); });
    EXPECT_EQ(error, *c.Error ? c.Error : testing::kNoError);
    EXPECT_EQ(unrestored, c.Unrestored);
    EXPECT_EQ(MappedSourceOf(def) != nullptr, c.Linked);
    // A killed mapping keeps the name only where unlinking keeps it.
    const bool killed = c.Options.Contains(roKillUnrestored) && c.Unrestored;
    EXPECT_EQ(RecordedSourceName(def),
              killed && !GetParam()->KeepsNameWhenUnlinked ? "" : c.Remembered);
    UnadviseCookie(cookie, true);
  }
}

TEST_P(DerivedDataSetTest, WithSyncThroughColumnsOnTheMappingsAreNotTested) {
  Describe({{"Id", dtInteger, prtOptional}});
  AddMappedDef(Defs(), "Out", dtString, "Gone");
  bool unrestored = false;
  EXPECT_EQ(ErrorOf([&] { fTable->SyncColumnDefs({roCanRaiseError}, false, unrestored); }),
            testing::kNoError);
  EXPECT_FALSE(unrestored);
  // The full synchronisation removed the unlinked definition and added the info's.
  EXPECT_EQ(DescribeMappings(Defs()), (Names{"Id->Id"}));
}

TEST_P(DerivedDataSetTest, VerifyReportsEveryUnmappedColumnAtOnce) {
  Describe({{"Id", dtInteger, prtRequired},
            {"Name", dtString, prtRequired},
            {"Note", dtString, prtOptional}});
  fTable->SetSyncThroughColumns(false);
  AddMappedDef(Defs(), "Lost", dtString, "Gone");
  AddMappedDef(Defs(), "Free", dtString);
  AddMappedDef(Defs(), "ByName", dtInteger, "Name");  // resolved by name, wrong type

  const Names all = {"The required output column Lost has not been mapped to the input column",
                     "The required output column Free has not been mapped to the input column",
                     "The required input column Id has not been mapped to the output column",
                     "The required input column Name has not been mapped to the output column"};
  // A definition resolved by name passes (types are not tested), but does not map its info.
  EXPECT_EQ(testing::VerifyMessages(fTable.get()), all);
  // A native source tests the types of definitions resolved by name.
  fTable->IsNative = true;
  Names native = all;
  native.insert(native.begin() + 2,
                "The required output column ByName has not been mapped to the input column");
  EXPECT_EQ(testing::VerifyMessages(fTable.get()), native);

  // Inside an open block the problems join it.
  TQZQueuedExceptionsBlock block;
  fTable->Verify(nullptr, nullptr, false);
  EXPECT_EQ(dynamic_cast<TQZQueueExceptionContext*>(block.Context().get())->Count(), 5);
  block.End(qeaIgnore);
}

TEST_P(DerivedDataSetTest, ConfigurableState) {
  struct TCase {
    const char* Label;
    bool SyncThrough;
    std::vector<TNewborn> Infos;
    std::function<void(TQZColumnDefs*)> Defs;
    TQZConfigurableObjectState State;
  };
  auto linked = [](TQZColumnDefs* defs) { AddMappedDef(defs, "A", dtInteger, "A"); };
  const std::vector<TNewborn> oneA = {{"A", dtInteger, prtRequired}};
  const TCase cases[] = {
      {"no definitions, sync", true, oneA, [](TQZColumnDefs*) {}, cosDeferred},
      {"no definitions", false, oneA, [](TQZColumnDefs*) {}, cosNotConfigured},
      {"unnamed mapping", false, oneA,
       [&](TQZColumnDefs* d) {
         AddMappedDef(d, "X", dtInteger, "Gone");
         AddMappedDef(d, "Y", dtInteger);
       },
       cosNotConfigured},
      {"only a source name", false, oneA,
       [&](TQZColumnDefs* d) {
         linked(d);
         AddMappedDef(d, "X", dtInteger, "Gone");
       },
       cosDeferred},
      {"all linked", false, oneA, linked, cosConfigured},
      {"all linked, empty description", false, {}, linked, cosDeferred},
      {"a required info unmapped",
       false,
       {{"A", dtInteger, prtRequired}, {"B", dtInteger, prtRequired}},
       linked,
       cosDeferred},
      {"an optional info unmapped",
       false,
       {{"A", dtInteger, prtRequired}, {"B", dtInteger, prtOptional}},
       linked,
       cosConfigured},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    Owned<TTestDataSet> table = NewOwned<TTestDataSet>();
    auto cookie = table->get_OnProxyColumnsBorn()->Advise(
        static_cast<IQZProxyColumnsBornDelegate*>(fBorn.get()));
    fBorn->Columns = c.Infos;
    bool changed = false;
    table->GenerateProxyColumnInfos(gpmGenerate, changed);
    table->StoreSyncThroughColumns(c.SyncThrough);
    c.Defs(table->ColumnDefs());
    bool unrestored = false;
    if (!c.SyncThrough) table->SyncColumnDefs({}, false, unrestored);
    EXPECT_EQ(table->GetConfigurableState(), c.State);
    UnadviseCookie(cookie, true);
  }
}

TEST_P(DerivedDataSetTest, SyncThroughColumnsSettingSynchronisesOnceAndIsStored) {
  Describe({{"Id", dtInteger, prtRequired}});
  testing::TChangeCounter changes(static_cast<IQZDataSet*>(fTable.get()));
  fTable->set_SyncThroughColumns(true);  // the current value
  EXPECT_EQ(changes.Count, 0);
  fTable->set_SyncThroughColumns(false);
  EXPECT_EQ(changes.Count, 0);  // nothing changed but the setting
  EXPECT_EQ(Defs()->GetCount(), 0);
  fTable->set_SyncThroughColumns(true);
  EXPECT_EQ(changes.Count, 1);  // one notification at the end of the bracket
  EXPECT_EQ(DescribeMappings(Defs()), (Names{"Id->Id"}));

  // Stored under its key after the column definitions; true is the default.
  Ref<IQZConfigSchemeType> type = fTable->GetConfigSchemeType();
  std::vector<Ref<IQZConfig>> docs;
  auto save = [&](TQZDataSet* table) {
    Ref<IQZConfig> doc = CreateConfig(CreateScheme("Table", type.get()).get());
    docs.push_back(doc);
    Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("Table", nullptr);
    table->SaveConfig(root.get());
    return root.As<IQZConfigReaderElement>();
  };
  fTable->StoreSyncThroughColumns(false);
  Ref<IQZConfigReaderElement> saved = save(fTable.get());
  Owned<TTestDataSet> loaded = NewOwned<TTestDataSet>();
  loaded->LoadConfig(saved.get());
  EXPECT_FALSE(loaded->GetSyncThroughColumns());
  loaded->StoreSyncThroughColumns(true);
  Ref<IQZConfigReaderElement> defaults = save(loaded.get());
  fTable->LoadConfig(defaults.get());
  EXPECT_TRUE(fTable->GetSyncThroughColumns());
}

INSTANTIATE_TEST_SUITE_P(Kits, DerivedDataSetTest,
                         ::testing::ValuesIn(testing::ColumnMappingKits()),
                         testing::ColumnMappingKitName);

}  // namespace
}  // namespace qz
