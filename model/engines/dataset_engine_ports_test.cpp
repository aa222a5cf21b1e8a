// Table engine ports: the synchronisation steps of the mapping output ports, the column
// definition snapshot and the proxy-column cookie lists.
#include "model/engines/dataset_engine_ports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "data/table/column_defs.h"
#include "data/table/derived_data_set.h"
#include "model/testing/mapping_port_fixture.h"

namespace qz {
namespace {

using testing::GenerateEntry;

using testing::ErrorOf;

// What the derived tables were asked, in order.
struct TCalls {
  // One entry per recorded call; tests compare the whole vector, so an extra, absent or reordered
  // call fails.
  std::vector<std::string> Log;
  bool GenerateKeeps = true;  // what the generation leaves in Keep
};

// Turns the two arguments that DoSync derives from the state into text, for example "Sync raise
// filled" for state 2.
std::string SyncEntry(TQZReviveOptions options, bool empty) {
  return std::string("Sync ") + (options.Contains(roCanRaiseError) ? "raise " : "quiet ") +
         (empty ? "empty" : "filled");
}

// Replaces the three operations a mapping step calls with log entries, so the real generation and
// synchronisation never run and the definitions list is not filled between steps.
class TRecordingDataSet : public TQZDataSet {
  QZ_CLASS(TRecordingDataSet, TQZDataSet)

 public:
  explicit TRecordingDataSet(TCalls* calls) : fCalls(calls) {}
  void GenerateProxyColumnInfos(TQZGenerateProxyMode mode, bool& changed) override {
    fCalls->Log.push_back(GenerateEntry(mode));
    // Written through the reference that DoSync then tests as keep, which lets a test choose
    // whether the early return is taken.
    changed = fCalls->GenerateKeeps;
  }
  void SyncColumnDefs(TQZReviveOptions options, bool assignUsage, bool& unrestored) override {
    fCalls->Log.push_back(SyncEntry(options, assignUsage));
    // Clears the flag, so a keep that is still true after a step shows that synchronisation was
    // skipped.
    unrestored = false;
  }
  void Verify(IUnknown*, IUnknown*, bool) override { fCalls->Log.push_back("Verify"); }

 protected:
  // No row storage: the steps under test need none.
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

 private:
  // Not owned: it points at the fixture's record, which must outlive the table.
  TCalls* fCalls;
};

// The same recording for a derived view, so that both ports can be checked against one log format.
class TRecordingDerivedDataSource : public TQZDerivedDataSource {
  QZ_CLASS(TRecordingDerivedDataSource, TQZDerivedDataSource)

 public:
  explicit TRecordingDerivedDataSource(TCalls* calls) : fCalls(calls) {}
  void GenerateProxyColumnInfos(TQZGenerateProxyMode mode, bool& changed) override {
    fCalls->Log.push_back(GenerateEntry(mode));
    changed = fCalls->GenerateKeeps;
  }
  void SyncColumnDefs(TQZReviveOptions options, bool assignUsage, bool& unrestored) override {
    fCalls->Log.push_back(SyncEntry(options, assignUsage));
    unrestored = false;
  }
  void Verify(IUnknown*, IUnknown*, bool) override { fCalls->Log.push_back("Verify"); }

 private:
  TCalls* fCalls;
};

using DataSetEnginePorts = testing::TMappingPortFixture<TCalls>;

TEST_F(DataSetEnginePorts, DataSetPortStatesDecodeIntoGenerationAndSynchronisation) {
  // The digit after "Generate" is the mode: 1 for gpmGenerate, 2 for the fast one, 0 for the
  // reviving one. The recording set has no definitions, so states 0 and 1 log "empty", while state
  // 3 logs "filled" because only states up to 1 look at the list. State 4 does not decode and logs
  // nothing.
  const std::vector<TStepCase> cases = {
      {0, {"Generate 1", "Sync quiet empty"}},
      {1, {"Generate 2", "Sync quiet empty"}},
      {2, {"Generate 1", "Sync raise filled", "Verify"}},
      {3, {"Generate 0", "Sync quiet filled"}},
      {4, {}},
  };
  auto* set = Own(New<TRecordingDataSet>(&fCalls));
  auto* port = NewPort<TQZDataSetColumnsMappingEngineOutputPort>(set->GetUnknownEntry());
  ExpectSteps(port, cases);
  EXPECT_TRUE(SameInstance(port->DataSet().get(), static_cast<IQZDataSet*>(set)));
  EXPECT_TRUE(port->get_SourceColumns());
  EXPECT_TRUE(port->get_TargetColumns());
}

TEST_F(DataSetEnginePorts, KeptColumnDefsSkipTheSynchronisationWhileGenerationKeeps) {
  auto* set = Own(New<TRecordingDataSet>(&fCalls));
  auto* port = NewPort<TQZDataSetColumnsMappingEngineOutputPort>(set->GetUnknownEntry());
  port->SetKeepColumnDefs(true);
  bool keep = true;
  // State 2 would normally log a raising synchronisation and "Verify"; with the setting on and
  // generation leaving keep true, both are skipped.
  port->Step(2, keep);
  EXPECT_EQ(fCalls.Log, std::vector<std::string>{"Generate 1"});
  EXPECT_TRUE(keep);
  // Through SyncToOutside: the flag stays set (no socket is needed for the step itself).
  port->SyncToOutside(0);
  EXPECT_TRUE(port->get_SyncRequired());
  // A generation that reports a change synchronises even with the setting.
  fCalls.GenerateKeeps = false;
  // Drops the entries of the earlier steps, so the comparison below covers only the next call.
  fCalls.Log.clear();
  // Generation now leaves keep false, so the early return is not taken and the definitions are
  // synchronised, which also leaves the port no longer requiring a sync.
  port->SyncToOutside(0);
  EXPECT_EQ(fCalls.Log, (std::vector<std::string>{"Generate 1", "Sync quiet empty"}));
  EXPECT_FALSE(port->get_SyncRequired());
}

TEST_F(DataSetEnginePorts, DerivedPortSynchronisesWithEmptyUnlessFinal) {
  // State 3 differs from the data set port: it logs "empty" here, since every decoded state but 2
  // passes true. State 7 does not decode.
  const std::vector<TStepCase> cases = {
      {0, {"Generate 1", "Sync quiet empty"}},
      {1, {"Generate 2", "Sync quiet empty"}},
      {2, {"Generate 1", "Sync raise filled", "Verify"}},
      {3, {"Generate 0", "Sync quiet empty"}},
      {7, {}},
  };
  auto* source = Own(New<TRecordingDerivedDataSource>(&fCalls));
  auto* port = NewPort<TQZDerivedDataSourceMappingEngineOutputPort>(source->GetUnknownEntry());
  ExpectSteps(port, cases);
  EXPECT_TRUE(port->get_DerivedDataSource());
  EXPECT_TRUE(port->get_SourceColumns());
  EXPECT_FALSE(port->GetDerivedDataSourceSocket());  // not bound to a port
}

TEST_F(DataSetEnginePorts, PortsWithoutOutputOrOfAnotherKindAnswerNil) {
  auto* set = Own(New<TRecordingDataSet>(&fCalls));
  // A plain data set behind a derived-view port: the output exists, but the query for the derived
  // interface fails.
  auto* wrongKind = NewPort<TQZDerivedDataSourceMappingEngineOutputPort>(set->GetUnknownEntry());
  EXPECT_FALSE(wrongKind->get_DerivedDataSource());
  EXPECT_FALSE(wrongKind->get_SourceColumns());
  EXPECT_TRUE(wrongKind->get_TargetColumns());  // still a table
  bool keep = true;
  // State 0 is valid, so it is the null source that ends the step before anything is logged.
  wrongKind->Step(0, keep);
  EXPECT_TRUE(fCalls.Log.empty());
  // Here there is no output object at all, so even the general table getters answer null.
  auto* none = NewPort<TQZDataSetColumnsMappingEngineOutputPort>(nullptr);
  EXPECT_FALSE(none->DataSet());
  EXPECT_FALSE(none->get_SourceColumns());
  EXPECT_FALSE(none->get_TargetColumns());
  // An input port with no socket: the tuned source is null, and the definitions getter passes that
  // on.
  auto* input = New<TQZTuneDataSourceEngineInputPort>(fEngine->GetUnknownEntry());
  fPorts.emplace_back(input);
  EXPECT_FALSE(input->get_TuneDataSource());
  EXPECT_FALSE(input->get_TuneColumnDefs());
}

// ---------------------------------------------------------------------------------------
// Snapshot

struct TColumn {
  std::string Name;
  TQZDataType Type;
  TQZDataKind Kind;
  // Differs from the utUnspecified given to some target columns, so a restored usage can be told
  // from an untouched one.
  TQZUsageType Usage = utActive;
  int32_t Size = 0;
};

// Appends one definition per entry, in order; that order is what the snapshot later pairs by.
void Fill(TQZColumnDefs* defs, const std::vector<TColumn>& columns) {
  for (const TColumn& c : columns) {
    Ref<IQZColumnDef> def = defs->AddColumnDef();
    def->set_Name(c.Name);
    // Derived from the name but never equal to it, so "B" gives "B shown" and a mix-up of the two
    // properties would be noticed.
    def->set_DisplayName(c.Name + " shown");
    def->set_DataType(c.Type);
    def->set_DataKind(c.Kind);
    def->set_Size(c.Size);
    def->set_UsageType(c.Usage);
  }
}

TEST(ColumnDefsSnapshot, RestoresOnlyTheColumnsBothHave) {
  Owned<TQZColumnDefs> before = NewOwned<TQZColumnDefs>();
  // Five columns against three in the target below, so D and E have no counterpart. B alone
  // carries a size and an excluded usage, to show that those are copied too.
  Fill(before.get(), {{"A", dtInteger, dkDiscrete, utActive},
                      {"B", dtString, dkDiscrete, utExcluded, 40},
                      {"C", dtFloat, dkContinuous},
                      {"D", dtFloat, dkContinuous},
                      {"E", dtFloat, dkContinuous}});
  TQZColumnDefsSnapshot snapshot;
  snapshot.Capture(static_cast<IQZColumnDefs*>(before.get()), {});
  ASSERT_EQ(snapshot.Items.size(), 5u);
  Owned<TQZColumnDefs> after = NewOwned<TQZColumnDefs>();
  Fill(after.get(), {{"Column1", dtFloat, dkContinuous, utUnspecified},
                     {"Column2", dtFloat, dkContinuous, utUnspecified},
                     {"Column3", dtInteger, dkUndefined, utUnspecified}});
  // Column1 to Column3 take the settings of A, B and C by position although no names match; the
  // count must stay 3, as Restore adds no definitions.
  snapshot.Restore(after.get());
  ASSERT_EQ(after->get_Count(), 3);
  EXPECT_EQ(after->ColumnDefAt(0)->get_Name(), "A");
  EXPECT_EQ(after->ColumnDefAt(0)->get_DataType(), dtInteger);
  EXPECT_EQ(after->ColumnDefAt(0)->get_DataKind(), dkDiscrete);
  EXPECT_EQ(after->ColumnDefAt(1)->get_Name(), "B");
  EXPECT_EQ(after->ColumnDefAt(1)->get_DisplayName(), "B shown");
  EXPECT_EQ(after->ColumnDefAt(1)->get_DataType(), dtString);
  EXPECT_EQ(after->ColumnDefAt(1)->get_Size(), 40);
  EXPECT_EQ(after->ColumnDefAt(1)->get_UsageType(), utExcluded);
  EXPECT_EQ(after->ColumnDefAt(2)->get_Name(), "C");
  EXPECT_EQ(after->ColumnDefAt(2)->get_DataType(), dtFloat);
}

TEST(ColumnDefsSnapshot, StringTypeBringsItsDiscreteKind) {
  Owned<TQZColumnDefs> before = NewOwned<TQZColumnDefs>();
  Fill(before.get(), {{"S", dtString, dkDiscrete}});
  TQZColumnDefsSnapshot snapshot;
  // Excluding the kind keeps the first pass from copying dkDiscrete, so the result can only come
  // from the type's default in the second pass.
  snapshot.Capture(static_cast<IQZColumnDefs*>(before.get()), TQZFieldProperties{fpDataKind});
  Owned<TQZColumnDefs> after = NewOwned<TQZColumnDefs>();
  Fill(after.get(), {{"S", dtFloat, dkContinuous}});
  // The type becomes dtString while the kind stays dkContinuous, until the second pass replaces it
  // with dkDiscrete.
  snapshot.Restore(after.get());
  EXPECT_EQ(after->ColumnDefAt(0)->get_DataType(), dtString);
  EXPECT_EQ(after->ColumnDefAt(0)->get_DataKind(), dkDiscrete);
}

TEST(ColumnDefsSnapshot, ExcludedDataTypeLeavesTheDetectedKinds) {
  Owned<TQZColumnDefs> before = NewOwned<TQZColumnDefs>();
  Fill(before.get(), {{"A", dtString, dkDiscrete}, {"B", dtInteger, dkUndefined}});
  TQZColumnDefsSnapshot snapshot;
  // Both are excluded: excluding the type switches off the whole second pass, and excluding the
  // kind stops the direct copy.
  snapshot.Capture(static_cast<IQZColumnDefs*>(before.get()),
                   TQZFieldProperties{fpDataType, fpDataKind});
  Owned<TQZColumnDefs> after = NewOwned<TQZColumnDefs>();
  Fill(after.get(), {{"X", dtFloat, dkContinuous}, {"Y", dtFloat, dkUndefined}});
  snapshot.Restore(after.get());
  // Names are not excluded, so "X" still becomes "A" although its type and kind stay as they were.
  // The captured String type must not force a discrete kind here.
  EXPECT_EQ(after->ColumnDefAt(0)->get_Name(), "A");
  EXPECT_EQ(after->ColumnDefAt(0)->get_DataType(), dtFloat);
  EXPECT_EQ(after->ColumnDefAt(0)->get_DataKind(), dkContinuous);
  EXPECT_EQ(after->ColumnDefAt(1)->get_DataKind(), dkUndefined);  // no default kind applied
}

// ---------------------------------------------------------------------------------------
// Cookie lists

TEST(ProxyColumnInfoLists, BuilderAppendsAndReaderRefusesOutsideItsItems) {
  Ref<TQZProxyColumnInfoListBuilder> builder = Make<TQZProxyColumnInfoListBuilder>();
  // Called through the builder interface, the way an engine receives the list.
  IProxyColumnInfoListBuilder& list = *builder;
  // A null cookie is stored like any other entry, and the returned index is its position.
  EXPECT_EQ(list.AddCookie(nullptr), 0);
  EXPECT_EQ(list.AddCookie(nullptr), 1);
  EXPECT_EQ(list.CookieCount(), 2);
  // With two entries the valid range is 0 to 1, so the first index past the end is refused.
  EXPECT_EQ(ErrorOf([&] { list.CookieAt(2); }),
            "Index value 2 of \"Items\" parameter is out of [0; 1] range");
  Ref<TQZDerivedProxyColumnInfoListReader> reader =
      Make<TQZDerivedProxyColumnInfoListReader>(builder->Cookies());
  EXPECT_EQ(reader->Count(), 2);
  // In range, so no error is raised; the answer is the null cookie that was added.
  EXPECT_FALSE(reader->Item(1));
  // The null entry is answered as null without being queried for the derived interface.
  EXPECT_FALSE(reader->DeriveItem(0));
  EXPECT_EQ(ErrorOf([&] { reader->Item(-1); }),
            "Index value -1 of \"Items\" parameter is out of [0; 1] range");
  // DeriveItem has no range check of its own; the error comes from Item, with the same wording.
  EXPECT_EQ(ErrorOf([&] { reader->DeriveItem(2); }),
            "Index value 2 of \"Items\" parameter is out of [0; 1] range");
}

}  // namespace
}  // namespace qz
