// The tuned data source: synchronisation of its definitions with the input's columns, the
// configured state, reading through the links, direct rows and data events, the statistics
// answers of its vendor, the columns' fingerprint, the stored form and the tuned source of
// learner nodes with its shared vendor.
#include "model/ports/tune_data_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "core/testing/error_of.h"
#include "core/testing/file_text.h"
#include "core/threads/execution_context.h"
#include "core/values/enum_registry.h"
#include "model/model_module.h"
#include "model/testing/tune_fixtures.h"
#include "model/vendors/tune_norm_vendors.h"
#include "storage/hash_sha.h"

namespace qz {
namespace {

using testing::Contexts;
using testing::ErrorOf;
using ::testing::HasSubstr;
using testing::InputColumn;
using testing::kNoError;
using testing::MakeInput;
using testing::MakeRecordingVendor;
using ::testing::Not;
using testing::TEventRecorder;
using testing::TFixedInputTable;
using testing::TNames;
using testing::TRecordingColumnsVendor;
using testing::TTestDataEvents;
using testing::VendorIntf;
using Bytes = std::vector<uint8_t>;

// Members are destroyed in reverse order of declaration: the tuned source goes first, then the
// input it is connected to, then the vendor. Keep new members that the source refers to above it.
struct TuneDataSourceTest : ::testing::Test {
  void SetUp() override {
    // SetUp runs before each test, so the registration is repeated within one process and has to
    // tolerate that. The members below are already constructed by the time it runs.
    RegisterModelModule();
    tuned->SetColumnDefsVendor(VendorIntf(vendor.get()));
  }

  TQZTuneColumnDefs* Defs() { return tuned->TuneColumnDefs(); }
  TNames Names() {
    TNames names;
    for (int32_t i = 0; i < Defs()->GetCount(); ++i) names.push_back(Defs()->TuneDefAt(i)->Name());
    return names;
  }
  // The downcast is unchecked, so the list must hold only tuned definitions.
  TQZTuneColumnDef* Def(const std::string& name) {
    return static_cast<TQZTuneColumnDef*>(Defs()->FindItemByNameInternal(name));
  }
  // The definition starts without a stored input column name. A test that wants a link through
  // another name stores it afterwards; otherwise a synchronisation can match by the definition's
  // own name.
  TQZTuneColumnDef* Add(const std::string& name, TQZDataType type, TQZDataKind kind = dkDiscrete) {
    auto* def = static_cast<TQZTuneColumnDef*>(Defs()->Add());
    def->SetName(name);
    def->SetDataType(type);
    def->SetDataKind(kind);
    return def;
  }
  // The input's column at index.
  TQZColumnDef* InputDef(TFixedInputTable* table, int32_t index) {
    return table->ColumnDefs()->ColumnDefAtIndex(index);
  }

  Ref<TRecordingColumnsVendor> vendor = MakeRecordingVendor(cutAll, true);
  // A holds the row number plus one, so a value read back tells which input row was reached: 3
  // comes from input row 2. That same row has the null in B.
  Owned<TFixedInputTable> input =
      MakeInput({{"A", dtInteger}, {"B", dtString}}, {{Variant(int64_t{1}), Variant("one")},
                                                      {Variant(int64_t{2}), Variant("two")},
                                                      {Variant(int64_t{3}), Variant::Null()}});
  Owned<TQZTuneDataSource> tuned = NewOwned<TQZTuneDataSource>();
};

// ---------------------------------------------------------------------------------------
// Synchronisation

TEST_F(TuneDataSourceTest, AFullSynchronisationMakesADefinitionPerInputColumn) {
  // Connecting the input does not fill the list by itself; the definitions appear with the full
  // synchronisation that follows.
  tuned->SetInputDataSource(input.get());
  tuned->SynchronizeSource(true, true);
  EXPECT_EQ(Names(), (TNames{"A", "B"}));
  EXPECT_EQ(Def("A")->DataType(), dtInteger);
  EXPECT_EQ(Def("B")->get_InputColumnInfoName(), "B");
  // Each new definition is prepared, then the list once.
  EXPECT_EQ(vendor->Prepared, (TNames{"column A", "column B", "list of 2"}));
  EXPECT_EQ(tuned->State(), dssConfigured);

  // Link-only synchronisation adds nothing for a new column.
  vendor->Prepared.clear();
  input->AddDef(dtFloat, "C");
  // The second argument chooses between a full pass and one that only restores links. With false,
  // C gets no definition although the input already has the column.
  tuned->SynchronizeSource(false, false);
  EXPECT_EQ(Names(), (TNames{"A", "B"}));
  EXPECT_TRUE(vendor->Prepared.empty());
  // AutoSynchronize: the list is not empty, SyncThroughColumns is on.
  tuned->AutoSynchronize();
  EXPECT_EQ(Names(), (TNames{"A", "B", "C"}));
  // A and B survive the pass and are not prepared again, and neither is the list, since it was not
  // empty beforehand. Only the definition just made goes to the vendor.
  EXPECT_EQ(vendor->Prepared, (TNames{"column C"}));
}

TEST_F(TuneDataSourceTest, ADefinitionWhoseColumnIsGoneIsDeletedUnlessItIsRequired) {
  // The input has to be open here: with a closed one a missing column is not final, and the state
  // checks below would give dssPartlyConfigured even for a required definition.
  input->Open();
  tuned->SetInputDataSource(input.get());
  TQZTuneColumnDef* x = Add("X", dtInteger);
  x->StoreInputColumnInfoName("X");
  tuned->SynchronizeSource(false, true);
  EXPECT_EQ(Names(), (TNames{"A", "B"}));

  x = Add("X", dtInteger);
  x->StoreInputColumnInfoName("X");
  // A usage type that makes the definition required protects it from deletion. The price is the
  // state: with an open input a required definition without a column makes the whole source
  // inactive.
  x->SetUsageType(utActive);
  tuned->SynchronizeSource(false, true);
  EXPECT_EQ(Names(), (TNames{"A", "B", "X"}));
  EXPECT_EQ(tuned->State(), dssInactive);
  // The vendor's GetColumnDefRequired keeps a definition too.
  x->SetUsageType(utUnspecified);
  // Being kept by the vendor is weaker than being required by usage. X survives in both cases, but
  // here the source is only partly configured instead of inactive.
  vendor->Kept = {"X"};
  tuned->SynchronizeSource(false, true);
  EXPECT_EQ(Names(), (TNames{"A", "B", "X"}));
  EXPECT_EQ(tuned->State(), dssPartlyConfigured);
}

TEST_F(TuneDataSourceTest, AStoredNameLinksBeforeTheDefinitionsOwnName) {
  tuned->SetInputDataSource(input.get());
  // The two names pull in different directions: its own name points to input column B, the stored
  // one to A. The integer type agrees with A, so the link by the stored name is possible.
  TQZTuneColumnDef* c = Add("B", dtInteger);
  c->StoreInputColumnInfoName("A");
  tuned->SynchronizeSource(false, false);
  EXPECT_TRUE(SameInstance(c->get_InputColumnInfo().get(), InputColumn(input.get(), "A").get()));
  // In full: the linked definition takes its column's description (the name too, as no other
  // definition holds it); the other input column gets a definition of its own.
  tuned->SynchronizeSource(false, true);
  EXPECT_EQ(Names(), (TNames{"A", "B"}));
  EXPECT_EQ(c->get_InputColumnInfoName(), "A");
  EXPECT_EQ(Defs()->TuneDefAt(1)->get_InputColumnInfoName(), "B");
}

TEST_F(TuneDataSourceTest, SynchronisationIgnoresLetterCase) {
  Owned<TFixedInputTable> money = MakeInput({{"Amount", dtFloat}});
  tuned->SetInputDataSource(money.get());
  TQZTuneColumnDef* stored = Add("Sum", dtFloat, dkContinuous);
  stored->StoreInputColumnInfoName("amount");
  tuned->SynchronizeSource(false, false);
  // Linking replaces the stored spelling by the column's own, so "amount" becomes "Amount".
  EXPECT_EQ(stored->get_InputColumnInfoName(), "Amount");
  // Clearing the link this way frees the column for the next definition. The final check shows
  // that the coming pass does not link this one again, even though it stands earlier in the list.
  stored->SetInputColumnInfo(nullptr, 0);
  // By the definition's own name too (equal types).
  TQZTuneColumnDef* own = Add("AMOUNT", dtFloat, dkContinuous);
  tuned->SynchronizeSource(false, false);
  EXPECT_TRUE(
      SameInstance(own->get_InputColumnInfo().get(), InputColumn(money.get(), "Amount").get()));
  EXPECT_EQ(stored->get_InputColumnInfo(), nullptr);
}

TEST_F(TuneDataSourceTest, AColumnWhoseTypeChangesGetsANewDefinitionUnlessRequired) {
  input->Open();
  tuned->SetInputDataSource(input.get());
  tuned->SynchronizeSource(true, true);
  // The definition A is still an integer while its column is now a string. After the reconnection
  // the stored name matches but the type does not, so the old definition is dropped as not
  // required and a string one is made. The count therefore stays 2.
  InputDef(input.get(), 0)->SetDataType(dtString);
  tuned->SetInputDataSource(nullptr);  // the links go; the names stay
  tuned->SetInputDataSource(input.get());
  tuned->SynchronizeSource(false, true);
  ASSERT_EQ(Names().size(), 2u);
  EXPECT_EQ(Def("B")->DataType(), dtString);
  EXPECT_EQ(Def("A")->DataType(), dtString);
  EXPECT_EQ(tuned->State(), dssConfigured);

  // A required definition stays unlinked (the column gets a new definition beside it).
  InputDef(input.get(), 0)->SetDataType(dtInteger);
  // The same mismatch the other way round: the definition is a string, the column an integer
  // again. The active usage forbids deletion, so the old definition stays beside the new one and
  // the count grows to 3.
  Def("A")->SetUsageType(utActive);
  Def("A")->DropInputLink();
  tuned->SynchronizeSource(false, true);
  ASSERT_EQ(Names().size(), 3u);
  EXPECT_EQ(Def("A")->get_InputColumnInfo(), nullptr);
  EXPECT_EQ(Def("A")->DataType(), dtString);
  // The new definition takes its column's input place: before B's.
  EXPECT_EQ(Defs()->TuneDefAt(1)->get_InputColumnInfoName(), "A");
  EXPECT_EQ(Defs()->TuneDefAt(1)->DataType(), dtInteger);
  EXPECT_EQ(Defs()->TuneDefAt(2)->get_InputColumnInfoName(), "B");
  // B and the new definition are linked, but one required definition without a column is enough to
  // make the source inactive while the input is open.
  EXPECT_EQ(tuned->State(), dssInactive);
}

TEST_F(TuneDataSourceTest, SwitchingSyncThroughColumnsOnSynchronisesAtOnce) {
  tuned->SetInputDataSource(input.get());
  // The recorder is attached after the input is connected, so the events of connecting do not
  // reach its log.
  TEventRecorder events(tuned.get());
  tuned->set_SyncThroughColumns(true);  // the value it has: nothing
  EXPECT_TRUE(events.Take().empty());
  tuned->set_SyncThroughColumns(false);
  EXPECT_THAT(events.Take(), ::testing::Contains("Change dssPartlyConfigured"));
  EXPECT_TRUE(Names().empty());
  tuned->set_SyncThroughColumns(true);
  EXPECT_EQ(Names(), (TNames{"A", "B"}));
  // One change for the whole switch, the definitions' included.
  const TNames log = events.Take();
  // The log is kept in a variable because Take empties the recorder, and the list is needed twice:
  // for the count and for the failure message.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& e) { return e.starts_with("Change"); }),
            1)
      << ::testing::PrintToString(log);
  EXPECT_EQ(tuned->State(), dssConfigured);
}

// ---------------------------------------------------------------------------------------
// Configured state

TEST_F(TuneDataSourceTest, TheConfiguredStateFollowsTheLinks) {
  // Without an input.
  EXPECT_EQ(tuned->State(), dssInactive);
  // A definition that names a column is enough to lift the source from inactive to partly
  // configured, even with no input to look the column up in.
  Add("A", dtInteger)->StoreInputColumnInfoName("A");
  tuned->UpdateConfigState(false);
  EXPECT_EQ(tuned->State(), dssPartlyConfigured);
  Defs()->Clear();

  // With an input and no definitions.
  tuned->SetInputDataSource(input.get());
  EXPECT_EQ(tuned->State(), dssPartlyConfigured);
  tuned->StoreSyncThroughColumns(false);
  tuned->UpdateConfigState(false);
  EXPECT_EQ(tuned->State(), dssInactive);
  // The flag is put back through the Store form on purpose: set_SyncThroughColumns(true) would
  // synchronise at once and fill the list, which has to stay empty for the next check.
  tuned->StoreSyncThroughColumns(true);
  // An open input without columns.
  Owned<TFixedInputTable> empty = MakeInput({{"Gone", dtInteger}});
  empty->Open();
  empty->ColumnDefs()->Clear();
  // Automatic synchronisation is on again, yet the result is inactive and not partly configured:
  // an open input without columns offers nothing from which definitions could be made.
  tuned->SetInputDataSource(empty.get());
  EXPECT_EQ(tuned->State(), dssInactive);

  // With definitions: a closed input defers a missing link, an open one decides.
  tuned->SetInputDataSource(input.get());
  TQZTuneColumnDef* a = Add("A", dtInteger);
  a->StoreInputColumnInfoName("A");
  TQZTuneColumnDef* x = Add("X", dtInteger);
  x->StoreInputColumnInfoName("X");
  // A links in every row, so the state depends on X alone. Rows one and three differ only in the
  // input being open, which turns the required X from a deferred link into a failure. In row two
  // the next synchronisation can delete X, hence partly configured; row six switches that off and
  // gets inactive. A custom or pattern origin weighs as much as a required usage.
  const struct {
    const char* label;
    bool open;
    bool sync;
    TQZUsageType usage;
    TQZItemOriginType origin;
    TQZDataSourceState state;
  } cases[] = {
      {"closed input", false, true, utActive, iotUnspecified, dssPartlyConfigured},
      {"open input, unused", true, true, utUnspecified, iotUnspecified, dssPartlyConfigured},
      {"open input, required", true, true, utActive, iotUnspecified, dssInactive},
      {"open input, custom", true, true, utUnspecified, iotCustom, dssInactive},
      {"open input, pattern", true, true, utUnspecified, iotPattern, dssInactive},
      {"open input, no automatic sync", true, false, utUnspecified, iotUnspecified, dssInactive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row sets the input, usage, origin and flag anew, so no row depends on the one before.
    // The state is then recomputed explicitly before it is compared.
    input->SetActive(c.open);
    x->SetUsageType(c.usage);
    x->SetOriginType(c.origin);
    tuned->StoreSyncThroughColumns(c.sync);
    tuned->UpdateConfigState(false);
    EXPECT_EQ(tuned->State(), c.state);
  }
  // Every definition linked.
  x->StoreInputColumnInfoName("B");
  // X was added as an integer, so its type must follow column B before the stored name can link.
  // With both definitions linked the source is configured even though the last row left automatic
  // synchronisation off.
  x->SetDataType(dtString);
  tuned->UpdateConfigState(false);
  EXPECT_EQ(tuned->State(), dssConfigured);
}

TEST_F(TuneDataSourceTest, AChangeOfTheInputIsHeard) {
  tuned->SetInputDataSource(input.get());
  tuned->SynchronizeSource(true, true);
  TEventRecorder events(tuned.get());
  // Nothing about the columns has changed, so the state is the same before and after, but both
  // notifications are still passed on, the state change first.
  input->Touch();
  EXPECT_EQ(events.Take(), (TNames{"StateChange dssConfigured", "Change dssConfigured"}));
  // A column gone from the open input: the state follows at once.
  input->Open();
  // Index 1 is column B. Its definition loses the column but is not required, and automatic
  // synchronisation is on, so the source falls to partly configured, as in the "open input,
  // unused" case above.
  input->ColumnDefs()->Delete(1);
  input->Touch();
  EXPECT_EQ(tuned->State(), dssPartlyConfigured);
  EXPECT_EQ(tuned->IsInputActive(), true);
  EXPECT_TRUE(tuned->HasInputDataSource());
}

// ---------------------------------------------------------------------------------------
// Reading

TEST_F(TuneDataSourceTest, ValuesAreReadThroughTheLinksInTheDefinitionsTypes) {
  input->Open();
  tuned->SetInputDataSource(input.get());
  TQZTuneColumnDef* name = Add("Text", dtString);
  name->SetInputColumnInfo(InputColumn(input.get(), "B").get(), 0);
  TQZTuneColumnDef* value = Add("Value", dtFloat, dkContinuous);
  value->SetInputColumnInfo(InputColumn(input.get(), "A").get(), 0);
  tuned->UpdateConfigState(false);
  ASSERT_EQ(tuned->State(), dssConfigured);
  tuned->Open();
  // The map goes from definition index to input column index. The links were made crosswise, so
  // definition 0 (Text) reads input column 1 and definition 1 (Value) reads input column 0.
  EXPECT_EQ(tuned->ColumnMap(), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(tuned->get_RowCount(), 3);
  EXPECT_EQ(tuned->AsString(1, 0), "two");
  EXPECT_EQ(tuned->ColumnDataType(1), dtFloat);
  // Row 2 of Value is the integer 3 of input column A, converted because the definition's type is
  // dtFloat.
  EXPECT_EQ(tuned->AsFloat(2, 1), 3.0);
  EXPECT_TRUE(tuned->IsNull(2, 0));
  Ref<IQZValuesReader> reader;
  tuned->GetColumnReader(1, reader);
  // The reader reports the definition's type, not the dtInteger of the input column behind it.
  EXPECT_EQ(reader->get_DataType(), dtFloat);
  tuned->Close();
  // The map exists only while the source is open; Close empties it.
  EXPECT_TRUE(tuned->ColumnMap().empty());
}

TEST_F(TuneDataSourceTest, RowsAndDataEventsAreInstalledOnlyOnAConfiguredSource) {
  Ref<TTestDataEvents> sink = Make<TTestDataEvents>();
  Ref<TQZBaseIntCachedArray> rows = Make<TQZBaseIntCachedArray>();
  // Not configured: no input (inactive), then a missing link (partly configured).
  EXPECT_EQ(ErrorOf([&] { tuned->SetDataEvents(sink.get(), false); }), "Data set not configured");
  Add("A", dtInteger)->StoreInputColumnInfoName("Missing");
  tuned->SetInputDataSource(input.get());
  ASSERT_EQ(tuned->State(), dssPartlyConfigured);
  EXPECT_EQ(ErrorOf([&] { tuned->SetDataEvents(sink.get(), false); }), "Data set not configured");
  EXPECT_EQ(ErrorOf([&] { tuned->SetDirectRows(rows.get(), false); }), "Data set not configured");
  // The refusal comes before anything is stored, so a failed call leaves neither object installed.
  EXPECT_EQ(tuned->DataEvents(), nullptr);
  EXPECT_EQ(tuned->DirectRows(), nullptr);

  Def("A")->StoreInputColumnInfoName("A");
  tuned->UpdateConfigState(false);
  ASSERT_EQ(tuned->State(), dssConfigured);
  TEventRecorder events(tuned.get());
  tuned->SetDataEvents(sink.get(), false);
  EXPECT_EQ(tuned->DataEvents(), sink.get());
  EXPECT_EQ(events.Take(), (TNames{"DataChange dssConfigured"}));
  // The same object again without force: nothing at all.
  tuned->SetDataEvents(sink.get(), false);
  EXPECT_TRUE(events.Take().empty());
  tuned->SetDataEvents(sink.get(), true);
  EXPECT_EQ(events.Take(), (TNames{"DataChange dssConfigured"}));
  tuned->SetDirectRows(rows.get(), false);
  // Both calls are made before the log is read: a single DataChange proves that the repeated
  // installation of the same list is ignored.
  tuned->SetDirectRows(rows.get(), false);
  EXPECT_EQ(events.Take(), (TNames{"DataChange dssConfigured"}));
  EXPECT_TRUE(sink->Take().empty());  // a closed source asks nothing yet
}

TEST_F(TuneDataSourceTest, DirectRowsShowOnlyTheirInputRows) {
  input->Open();
  tuned->SetInputDataSource(input.get());
  tuned->SynchronizeSource(true, true);
  Ref<TQZBaseIntCachedArray> rows = Make<TQZBaseIntCachedArray>();
  // The list holds input row numbers in the order they are to be shown. Shown row 0 is input row
  // 2, whose A is 3; shown row 1 is input row 0, whose B is "one". Two entries make two rows, so
  // row 2 is out of range although the input has three.
  rows->Add(2);
  rows->Add(0);
  tuned->SetDirectRows(rows.get(), false);
  tuned->Open();
  EXPECT_EQ(tuned->get_RowCount(), 2);
  EXPECT_EQ(tuned->AsInteger(0, 0), 3);
  EXPECT_EQ(tuned->AsString(1, 1), "one");
  EXPECT_EQ(ErrorOf([&] { tuned->AsInteger(2, 0); }), "Row number 2 is out of [0; 1] range");

  // On an open source another list shows at once; a list of another kind is copied.
  Ref<TBaseIntSeqArray> all = Make<TBaseIntSeqArray>(3);
  tuned->SetDirectRows(all.get(), false);
  // DirectRows hands back the installed object itself, whatever list the reading uses inside. The
  // cast gives both sides of the comparison the same interface pointer type.
  EXPECT_EQ(tuned->DirectRows(), static_cast<IArray<int64_t>*>(all.get()));
  EXPECT_EQ(tuned->get_RowCount(), 3);
  EXPECT_EQ(tuned->AsInteger(2, 0), 3);
  tuned->SetDirectRows(nullptr, false);
  EXPECT_EQ(tuned->get_RowCount(), 3);
  // Closing drops the list.
  tuned->SetDirectRows(rows.get(), false);
  // This differs from data events, which stay installed over a Close. Here the reopened source
  // shows the input's 3 rows again, not the 2 of the list.
  tuned->Close();
  EXPECT_EQ(tuned->DirectRows(), nullptr);
  tuned->Open();
  EXPECT_EQ(tuned->get_RowCount(), 3);
}

TEST_F(TuneDataSourceTest, DataEventsGiveTheReadersAndTheRowCount) {
  input->Open();
  tuned->SetInputDataSource(input.get());
  tuned->SynchronizeSource(true, true);
  Ref<TTestDataEvents> sink = Make<TTestDataEvents>();
  // Five is more than the input's 3 rows, so the count seen below can only come from the events.
  sink->RowCount = 5;
  tuned->SetDataEvents(sink.get(), false);
  tuned->Open();
  // On opening, the events are asked for the count first, with the input's own count as the
  // argument, and then for one reader per column in column order.
  EXPECT_EQ(sink->Take(), (TNames{"count 3", "reader 0", "reader 1"}));
  EXPECT_EQ(tuned->get_RowCount(), 5);
  // Row 4 does not exist in the input. The value 42 comes from the reader that the events
  // supplied, and the string column shows the same reader in its own type.
  EXPECT_EQ(tuned->AsInteger(4, 0), 42);
  EXPECT_EQ(tuned->AsString(0, 1), "42");

  // Other events on the open source: the readers of the old ones go back to them, the new
  // ones read the input where they give no reader.
  Ref<TTestDataEvents> other = Make<TTestDataEvents>();
  // No row count is set on this one either, so the input's count of 3 stands after the exchange.
  other->GiveReaders = false;
  tuned->SetDataEvents(other.get(), false);
  EXPECT_EQ(sink->Take(), (TNames{"finalize 0", "finalize 1"}));
  EXPECT_EQ(other->Take(), (TNames{"count 3", "reader 0", "reader 1"}));
  EXPECT_EQ(tuned->get_RowCount(), 3);
  EXPECT_EQ(tuned->AsString(0, 1), "one");
  // Closing keeps them installed, without asking them to release the input's readers; the
  // reopened source reads through them again.
  tuned->Close();
  EXPECT_TRUE(other->Take().empty());
  EXPECT_EQ(tuned->DataEvents(), other.get());
  tuned->Open();
  EXPECT_EQ(other->Take(), (TNames{"count 3", "reader 0", "reader 1"}));
  EXPECT_EQ(tuned->get_RowCount(), 3);
  tuned->Close();
  // Installing none goes back to the input's readers and count.
  tuned->SetDataEvents(nullptr, false);
  tuned->Open();
  EXPECT_TRUE(other->Take().empty());
  EXPECT_EQ(tuned->get_RowCount(), 3);
  tuned->Close();
}

// ---------------------------------------------------------------------------------------
// Statistics answers

// A tuned vendor whose statistics answers tell the usage types apart.
class TStatVendor : public TRecordingColumnsVendor {
  QZ_CLASS(TStatVendor, TRecordingColumnsVendor)

 public:
  using TRecordingColumnsVendor::TRecordingColumnsVendor;
  TQZStatContainerOptions get_StatContainerOptions() override { return {scoStorable}; }
  bool get_NullAsValue() override { return false; }
  // The result encodes the question, so a test can tell which usage type and mode were passed on.
  // Predicted in mode 1 gives 41, as its enum value is 4: 4 * 10 + 1. Active gives 31 and Group 61
  // in the same way. The expected numbers depend on these enum values.
  TQZStatIndicatorTypes GetStatComputedIndicators(TQZUsageType u, uint8_t s) override {
    return TQZStatIndicatorTypes::FromBits(u * 10u + s);
  }
  // Any mode other than 0 asks for a rebuild whatever the usage type. In mode 0 the answers
  // differ: Active compares unique values, Predicted keeps what exists, and the others rebuild.
  TQZStatisticsBuilderBehavior GetStatisticsBuilderBehavior(TQZUsageType u, uint8_t s) override {
    if (s) return sbbRebuild;
    return u == utActive ? sbbCompareUnique : u == utPredicted ? sbbKeepExisting : sbbRebuild;
  }
  // The value is a bit mask: 5 is binary 101, so capabilities 0 and 2 are present and 1 is absent.
  // The source is asked by bit number, as the GetUsageCapability checks below show.
  uint8_t GetUniqueValuesCapabilities(TQZUsageType u) override { return u == utActive ? 5 : 0; }
  // Only the key usage changes the set, and it does so in place; for other usage types the
  // caller's indicators stay as they were.
  void AdjustStatStoredIndicators(TQZUsageType u, TQZStatIndicatorTypes& i) override {
    if (u == utKey) i = TQZStatIndicatorTypes::FromBits(1);
  }
};

TEST_F(TuneDataSourceTest, TheStatisticsQuestionsAreTheVendors) {
  // Without a vendor: the table's answers.
  tuned->SetColumnDefsVendor(nullptr);
  EXPECT_EQ(tuned->GetStatisticsOptions(), TQZStatContainerOptions{});
  EXPECT_TRUE(tuned->get_NullAsValue());
  EXPECT_EQ(tuned->GetUsageIndicators(utActive, 0, 0), sitCommon);
  EXPECT_EQ(tuned->GetStatisticsBuilderBehavior(utActive, 0), sbbRebuild);
  EXPECT_EQ(tuned->GetStatisticsBuilderBehaviors(0), TQZStatisticsBuilderBehaviors{sbbRebuild});
  EXPECT_EQ(tuned->GetUniqueValuesCapabilities(utActive), 0);
  TQZStatIndicatorsTable table{};
  // This call asks for every usage type and mode, which leaves sitCommon in the cells. The
  // narrower request further down reuses the same table and relies on that content.
  tuned->GetStatIndicators(table, kAllStatUsageTypes, kAllStatModes);
  EXPECT_EQ(table[utItem][1], sitCommon);

  // A vendor that answers by usage type.
  Ref<TStatVendor> stats = Make<TStatVendor>(Contexts({cutInput, cutOutput}), true);
  tuned->SetColumnDefsVendor(VendorIntf(stats.get()));
  EXPECT_EQ(tuned->GetStatisticsOptions(), TQZStatContainerOptions{scoStorable});
  EXPECT_FALSE(tuned->get_NullAsValue());
  EXPECT_EQ(tuned->GetUsageIndicators(utPredicted, 1, 0).Bits(), 41u);
  // The last argument is a mask of modes, not a mode number: 2 is bit 1, so only mode 1 is filled.
  // Active gets 3 * 10 + 1 = 31 and Group 6 * 10 + 1 = 61. Had mode 0 been asked for as well, its
  // Active cell would hold 30 instead of the earlier sitCommon.
  tuned->GetStatIndicators(table, TQZUsageTypes{utActive, utGroup}, 2);
  EXPECT_EQ(table[utActive][1].Bits(), 31u);
  EXPECT_EQ(table[utGroup][1].Bits(), 61u);
  EXPECT_EQ(table[utActive][0], sitCommon);  // mode 0 was not asked for
  TQZStatIndicatorTypes stored = sitCommon;
  tuned->AdjustUsageIndicators(utKey, stored);
  EXPECT_EQ(stored.Bits(), 1u);
  EXPECT_TRUE(tuned->GetUsageCapability(utActive, 0));
  EXPECT_FALSE(tuned->GetUsageCapability(utActive, 1));
  EXPECT_TRUE(tuned->GetUsageCapability(utActive, 2));
  EXPECT_FALSE(tuned->GetUsageCapability(utGroup, 0));
  EXPECT_TRUE(tuned->GetUsageKeepExisting(utPredicted));
  EXPECT_FALSE(tuned->GetUsageKeepExisting(utActive));
  // Over the usage types of Input and Output (Active, Predicted).
  EXPECT_EQ(tuned->GetStatisticsBuilderBehaviors(0),
            (TQZStatisticsBuilderBehaviors{sbbCompareUnique, sbbKeepExisting}));
  // In mode 1 both usage types answer with a rebuild, so the set collapses to a single element.
  EXPECT_EQ(tuned->GetStatisticsBuilderBehaviors(1), TQZStatisticsBuilderBehaviors{sbbRebuild});
  // Whose statistics are stored: the stored definitions'.
  tuned->SetInputDataSource(input.get());
  tuned->SynchronizeSource(true, true);
  EXPECT_EQ(Def("A")->get_UsageType(), utActive);  // the lowest valid usage type
  Def("B")->StoreUsageType(utUnspecified);
  EXPECT_TRUE(tuned->IsColumnStatisticsStored(0));
  EXPECT_FALSE(tuned->IsColumnStatisticsStored(1));
  // Only two definitions exist, so index 2 is past the end; the answer is false and not an error.
  EXPECT_FALSE(tuned->IsColumnStatisticsStored(2));
}

// ---------------------------------------------------------------------------------------
// The columns' fingerprint

// The same fingerprint computed the plain way: every selected column's bytes, raw when they
// fit the rule, else their digest.
Bytes PlainHash(const std::vector<std::string>& contributions, const std::vector<size_t>& names) {
  // The limit test counts the upper-case name and one more byte, whatever the contribution really
  // holds, which is why the name lengths come separately. Where the loop stops decides only
  // between raw bytes and a digest: once it stops early, the digest covers all contributions in
  // order.
  Bytes raw;
  size_t i = 0;
  for (; i < contributions.size(); ++i) {
    if (raw.size() + names[i] + 1 > 19) break;
    raw.insert(raw.end(), contributions[i].begin(), contributions[i].end());
  }
  // An empty selection also ends here, with an empty result and not the digest of nothing.
  if (i == contributions.size()) return raw;
  std::string all(raw.begin(), raw.end());
  for (; i < contributions.size(); ++i) all += contributions[i];
  Bytes digest(SHA1DigestSize);
  QZ_SHA1::Hash(digest.data(), all.data(), all.size());
  return digest;
}

TEST_F(TuneDataSourceTest, TheColumnsHashIsRawWhileItFitsElseItsDigest) {
  // The lower-case name shows that names enter the fingerprint in upper case, so a change of
  // letter case does not alter it. Each column gives its name and then one type byte; options 0
  // mean the same as name and data type together.
  Add("id", dtInteger);
  Add("x", dtFloat, dkContinuous)->SetUsageType(utActive);
  const uint8_t i = dtInteger, f = dtFloat;
  EXPECT_EQ(tuned->GetColumnsHash(utAll, 0), (Bytes{'I', 'D', i, 'X', f}));
  EXPECT_EQ(tuned->GetColumnsHash(utAll, kColumnsHashName | kColumnsHashDataType),
            (Bytes{'I', 'D', i, 'X', f}));
  // Only the usage types asked for; the options pick what each column gives.
  EXPECT_EQ(tuned->GetColumnsHash(TQZUsageTypes{utActive}, 0), (Bytes{'X', f}));
  EXPECT_EQ(tuned->GetColumnsHash(utAll, kColumnsHashDataKind), (Bytes{dkDiscrete, dkContinuous}));
  // No column has the key usage, so nothing is collected and the result is empty.
  EXPECT_EQ(tuned->GetColumnsHash(TQZUsageTypes{utKey}, 0), Bytes{});

  // A single name longer than 18 bytes is hashed; one of 18 bytes is not.
  Defs()->Clear();
  Add("abcdefghijklmnopqr", dtString);
  // The name of 18 bytes and its type byte make 19, which reaches the limit without exceeding it,
  // so the raw bytes are returned.
  EXPECT_EQ(tuned->GetColumnsHash(utAll, 0).size(), 19u);
  Defs()->Clear();
  // One more letter gives 19 + 1 = 20, above the limit of 19, so even the first column does not
  // fit and the result is the 20-byte SHA-1 digest.
  Add("abcdefghijklmnopqrs", dtString);
  EXPECT_EQ(tuned->GetColumnsHash(utAll, 0),
            PlainHash({std::string("ABCDEFGHIJKLMNOPQRS") + char(dtString)}, {19}));
  EXPECT_EQ(tuned->GetColumnsHash(utAll, 0).size(), 20u);

  // Many columns: the raw bytes so far, then every further column, go into one digest.
  Defs()->Clear();
  std::vector<std::string> contributions;
  std::vector<size_t> names;
  for (const char* n : {"Alpha", "beta", "Gamma", "delta", "E"}) {
    Add(n, dtInteger);
    std::string upper = n;
    // The cast to unsigned char is needed because std::toupper has undefined behaviour for
    // negative values other than EOF, which a plain char may hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The length is taken from the bare name, before the type and kind bytes are appended to the
    // contribution.
    names.push_back(upper.size());
    contributions.push_back(upper + char(dtInteger) + char(dkDiscrete));
  }
  // Here each contribution is two bytes longer than its name. ALPHA is tested as 0 + 5 + 1 = 6 and
  // leaves 7 raw bytes, BETA as 7 + 4 + 1 = 12 and leaves 13, GAMMA as 13 + 5 + 1 = 19, which
  // still fits, and leaves 20. DELTA gives 26 and stops the loop, so a digest is expected.
  EXPECT_EQ(tuned->GetColumnsHash(utAll, 7), PlainHash(contributions, names));
  // Names without types and kinds: the rule counts the name and one byte.
  for (std::string& c : contributions) c.resize(c.size() - 2);
  // With bare names the raw length grows more slowly: 5, 9 and 14 bytes after three columns. DELTA
  // is then tested as 14 + 5 + 1 = 20 and again forces the digest, although the names alone would
  // come to exactly 19 bytes.
  EXPECT_EQ(tuned->GetColumnsHash(utAll, kColumnsHashName), PlainHash(contributions, names));
}

// ---------------------------------------------------------------------------------------
// Verification

TEST_F(TuneDataSourceTest, VerifyIsTheVendors) {
  tuned->SetColumnDefsVendor(FindColumnDefsVendor(cutCommon, false).get());
  // The untouched definition passes first, so the error below can only come from the usage type
  // stored afterwards.
  TQZTuneColumnDef* id = Add("Id", dtInteger);
  EXPECT_EQ(ErrorOf([&] { tuned->Verify(nullptr, nullptr, false); }), kNoError);
  id->StoreUsageType(utKey);  // as a stored file may hold it
  EXPECT_EQ(ErrorOf([&] { tuned->Verify(nullptr, nullptr, false); }),
            "Usage type \"" + GetEnumValueCaption(utKey) +
                "\" is not valid for the configurable column \"Id\"");
}

// ---------------------------------------------------------------------------------------
// Stored form

struct TuneDataSourcePersistTest : TuneDataSourceTest {
  // The overload with an error code does not throw, so a test that failed before writing its file
  // still ends cleanly.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove(File(), ec);
  }
  std::string File() const { return qz::ProcessTempPath("tune_data_source_test.cfg"); }
  std::string Text() const {
    std::ifstream in(File());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // An ASSERT in a helper leaves only the helper, not the test that called it. Each call writes to
  // the same path, so Load sees what the last Save left there.
  void Save(TQZTuneDataSource* source) {
    ASSERT_TRUE(SaveConfigFileDefault(
        File(), [&](IQZConfigWriterElement* w) { source->SaveConfig(w); },
        TQZTuneDataSource::PublishedSchemeType().get(), "DataSource", false));
  }
  // A fatal assertion needs a function returning void, so this one uses EXPECT and returns the
  // source even after a failed load. The scheme and the element name have to agree with Save. No
  // input is connected, so the definitions come back with names but without links.
  Owned<TQZTuneDataSource> Load() {
    Owned<TQZTuneDataSource> loaded = NewOwned<TQZTuneDataSource>();
    loaded->SetColumnDefsVendor(VendorIntf(vendor.get()));
    EXPECT_EQ(LoadConfigFileDefault(
                  File(), [&](IQZConfigReaderElement* r) { loaded->LoadConfig(r); },
                  TQZTuneDataSource::PublishedSchemeType().get(), "DataSource", false, llError),
              cflLoaded);
    return loaded;
  }
};

TEST_F(TuneDataSourcePersistTest, TheDefinitionsAndTheirLinksComeBackThroughAFile) {
  tuned->SetInputDataSource(input.get());
  tuned->SynchronizeSource(true, true);
  // The definition's own name and its input column's name now differ. Only the stored column name
  // can lead the loaded definition back to A.
  Def("A")->SetName("Renamed");  // the input column's name is what is stored
  Def("Renamed")->SetUsageType(utActive);
  Def("B")->SetDisplayName("The B");
  tuned->StoreSyncThroughColumns(false);  // every definition is written
  Save(tuned.get());
  const std::string text = Text();
  EXPECT_THAT(text, HasSubstr("SyncThroughColumns=\"false\"")) << text;
  EXPECT_THAT(text, HasSubstr("InputColumnInfoName=\"A\"")) << text;
  EXPECT_THAT(text, HasSubstr("InputColumnInfoName=\"B\"")) << text;

  Owned<TQZTuneDataSource> loaded = Load();
  EXPECT_FALSE(loaded->SyncThroughColumns());
  TQZTuneColumnDefs* defs = loaded->TuneColumnDefs();
  ASSERT_EQ(defs->GetCount(), 2);
  EXPECT_EQ(defs->TuneDefAt(0)->Name(), "Renamed");
  EXPECT_EQ(defs->TuneDefAt(0)->UsageType(), utActive);
  EXPECT_EQ(defs->TuneDefAt(0)->DataType(), dtInteger);
  EXPECT_EQ(defs->TuneDefAt(1)->get_DisplayName(), "The B");
  EXPECT_EQ(defs->TuneDefAt(0)->get_InputColumnInfoName(), "A");
  // Linked again by the stored names once an input is connected.
  EXPECT_EQ(defs->TuneDefAt(1)->get_InputColumnInfo(), nullptr);
  // Connecting the input is enough: the stored names are resolved and the state is brought up to
  // date without a call to SynchronizeSource.
  loaded->SetInputDataSource(input.get());
  EXPECT_TRUE(SameInstance(defs->TuneDefAt(1)->get_InputColumnInfo().get(),
                           InputColumn(input.get(), "B").get()));
  EXPECT_EQ(loaded->State(), dssConfigured);

  // The defaults survive too.
  Owned<TQZTuneDataSource> fresh = NewOwned<TQZTuneDataSource>();
  // This replaces the earlier file, which held false for the flag. A load that gives true
  // therefore reflects the fresh source.
  Save(fresh.get());
  EXPECT_TRUE(Load()->SyncThroughColumns());
}

TEST_F(TuneDataSourcePersistTest, OnlyWhatSynchronisationCannotMakeAgainIsStored) {
  tuned->SetInputDataSource(input.get());
  tuned->SynchronizeSource(true, true);
  // The usage type is a setting that synchronisation could not restore, so B is written. A is
  // exactly as synchronisation made it and is left out while the automatic mode is on.
  Def("B")->SetUsageType(utActive);
  Save(tuned.get());
  Owned<TQZTuneDataSource> loaded = Load();
  ASSERT_EQ(loaded->TuneColumnDefs()->GetCount(), 1);
  EXPECT_EQ(loaded->TuneColumnDefs()->TuneDefAt(0)->Name(), "B");
  // The next synchronisation makes the rest again.
  loaded->SetInputDataSource(input.get());
  loaded->AutoSynchronize();
  EXPECT_EQ(loaded->TuneColumnDefs()->GetCount(), 2);
}

TEST_F(TuneDataSourcePersistTest, TheColumnsMadeAgainTakeTheirInputPlaces) {
  Owned<TFixedInputTable> sales =
      MakeInput({{"Id", dtInteger}, {"Region", dtString}, {"Amount", dtFloat}, {"Note", dtString}});
  const TNames inputOrder{"Id", "Region", "Amount", "Note"};
  // The columns given settings (and so stored); the others are made again on reopening.
  const std::vector<TNames> cases{{"Region", "Amount"},
                                  {"Id"},
                                  {"Note"},
                                  {"Id", "Note"},
                                  {"Amount"},
                                  {},
                                  {"Id", "Region", "Amount", "Note"}};
  // Whatever subset was stored, the order after reopening must be the input's. With Region and
  // Amount stored, the loaded list has just these two; Id must then be placed before Region and
  // Note after Amount, not both at the end.
  for (const TNames& stored : cases) {
    std::string label;
    for (const std::string& n : stored) label += n + " ";
    Owned<TQZTuneDataSource> source = NewOwned<TQZTuneDataSource>();
    source->SetColumnDefsVendor(VendorIntf(vendor.get()));
    source->SetInputDataSource(sales.get());
    source->SynchronizeSource(true, true);
    for (const std::string& n : stored)
      static_cast<TQZTuneColumnDef*>(source->TuneColumnDefs()->FindItemByNameInternal(n))
          ->SetUsageType(utActive);
    Save(source.get());
    Owned<TQZTuneDataSource> loaded = Load();
    ASSERT_EQ(loaded->TuneColumnDefs()->GetCount(), static_cast<int32_t>(stored.size())) << label;
    loaded->SetInputDataSource(sales.get());
    // In the case with nothing stored the loaded list is empty, and the same call has to make all
    // four definitions.
    loaded->AutoSynchronize();
    TNames names;
    for (int32_t i = 0; i < loaded->TuneColumnDefs()->GetCount(); ++i)
      names.push_back(loaded->TuneColumnDefs()->TuneDefAt(i)->Name());
    EXPECT_EQ(names, inputOrder) << label;
    for (const std::string& n : stored)
      EXPECT_EQ(static_cast<TQZTuneColumnDef*>(loaded->TuneColumnDefs()->FindItemByNameInternal(n))
                    ->UsageType(),
                utActive)
          << label << n;
  }
  // A column the input got in front of the others while the list was kept comes first too.
  tuned->SetInputDataSource(input.get());
  tuned->SynchronizeSource(true, true);
  // AddDef alone puts the column at the end, so it is moved to index 0. The definitions of A and B
  // already exist, and the new one has to be inserted ahead of them.
  input->AddDef(dtInteger, "Front")->SetIndex(0);
  tuned->AutoSynchronize();
  EXPECT_EQ(Names(), (TNames{"Front", "A", "B"}));
}

TEST_F(TuneDataSourcePersistTest, ALoadedListOfExtensionsReplacesTheCachedTuneExtension) {
  vendor->WithTuneExtension = true;
  tuned->SetInputDataSource(input.get());
  tuned->SynchronizeSource(true, true);
  TQZTuneColumnDef* a = Def("A");
  // Holding this reference keeps the old extension alive through the load. Without it the new
  // object could be allocated at the same address, and the comparison of the two pointers would
  // prove nothing.
  Ref<IQZTuneColumnDefExtension> before = a->get_Extension();
  ASSERT_TRUE(before);
  // The definition saved and loaded again: without "Extensions" (nothing to store) the load
  // drops its list, the next use builds it again, and the tune extension it hands out is the
  // new list's.
  Ref<IQZConfigSchemeType> type = TQZTuneColumnDef::PublishedSchemeType();
  ASSERT_TRUE(SaveConfigFileDefault(
      File(), [&](IQZConfigWriterElement* w) { a->SaveConfig(w); }, type.get(), "Item", false));
  EXPECT_THAT(Text(), Not(HasSubstr("Extensions")));
  // The load goes into the same definition that has already handed out its extension, not into a
  // new one; only so can a stale cached pointer show.
  ASSERT_EQ(LoadConfigFileDefault(
                File(), [&](IQZConfigReaderElement* r) { a->LoadConfig(r); }, type.get(), "Item",
                false, llError),
            cflLoaded);
  Ref<IQZTuneColumnDefExtension> after = a->get_Extension();
  ASSERT_TRUE(after);
  EXPECT_NE(after.get(), before.get());
  // The extension from the direct getter must be the very object found in the current list, or
  // callers using the two ways would work on different extensions.
  EXPECT_EQ(after.get(),
            FindExtensionAs<IQZTuneColumnDefExtension>(a->get_Extensions().get()).get());
  // Loading dropped the link; the name stays.
  EXPECT_EQ(a->get_InputColumnInfoName(), "A");
}

TEST_F(TuneDataSourceTest, TheSchemeDeclaresSyncThroughColumns) {
  Ref<IQZConfigSchemeType> type = TQZTuneDataSource::PublishedSchemeType();
  Ref<IQZConfigSchemeAttribute> a = type->FindAttribute("SyncThroughColumns");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->get_Caption(), "Автоматическая синхронизация сквозных информационных полей");
  EXPECT_TRUE(type->FindElement("ColumnDefs"));
  // The derived source publishes its own scheme type, which must carry the attribute too for the
  // flag to be part of its stored form.
  EXPECT_TRUE(TQZTuneNormDataSource::PublishedSchemeType()->FindAttribute("SyncThroughColumns"));
}

// ---------------------------------------------------------------------------------------
// The tuned source of learner nodes

TEST(TuneNormDataSourceTest, ItTakesOnlyATuneNormVendor) {
  // These tests use no fixture, so each registers the module itself before it looks up any vendor.
  RegisterModelModule();
  Owned<TQZTuneNormDataSource> norm = NewOwned<TQZTuneNormDataSource>();
  EXPECT_TRUE(Supports(norm->GetUnknownEntry(), IQZTuneNormDataSource::IID));
  EXPECT_TRUE(Supports(norm->GetUnknownEntry(), IQZTuneDataSource::IID));
  Ref<IQZTuneNormDataSource> intf =
      Ref<IUnknown>(norm->GetUnknownEntry()).As<IQZTuneNormDataSource>();
  EXPECT_TRUE(intf->get_SyncThroughColumns());
  EXPECT_EQ(intf->GetTuneColumnDefs()->get_Count(), 0);

  // A plain tuned vendor is refused without an error: the call returns and the source simply has
  // no vendor. Callers have to read ColumnDefsVendor back to notice.
  norm->SetColumnDefsVendor(FindColumnDefsVendor(cutCommon, false).get());
  EXPECT_EQ(norm->ColumnDefsVendor(), nullptr);
  Ref<IQZCommonTuneNormColumnDefsVendor> v = FindTuneNormColumnDefsVendor(cutCommon, true);
  norm->SetColumnDefsVendor(v.get());
  EXPECT_TRUE(SameInstance(norm->ColumnDefsVendor(), v.get()));
  // The vendor accepted by the source must reach its definition list as the same object, because
  // the list offers its own access to it.
  EXPECT_TRUE(SameInstance(norm->TuneNormColumnDefs()->TuneNormVendor(), v.get()));
  // It reads like any tuned source.
  Owned<TFixedInputTable> input = MakeInput({{"A", dtFloat}}, {{Variant(1.5)}});
  input->Open();
  norm->SetInputDataSource(input.get());
  norm->SynchronizeSource(true, true);
  norm->Open();
  EXPECT_EQ(norm->AsFloat(0, 0), 1.5);
}

TEST_F(TuneDataSourceTest, TheDefinitionsOfAFreshSourceAreMadeOnce) {
  // The list must not be requested before the threads start, since the test is about racing first
  // calls to TuneColumnDefs.
  Owned<TQZTuneDataSource> fresh = NewOwned<TQZTuneDataSource>();
  constexpr int kThreads = 8;
  std::vector<TQZTuneColumnDefs*> got(kThreads);
  // The threads spin on this flag until all have been created, so that their first calls overlap
  // as closely as possible.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // Each thread writes only its own element of a vector sized in advance, so the results need
      // no lock; the joins make them visible to the checking loop.
      got[static_cast<size_t>(i)] = fresh->TuneColumnDefs();
    });
  go.store(true);
  for (std::thread& t : threads) t.join();
  for (TQZTuneColumnDefs* d : got) EXPECT_EQ(d, got[0]);
  EXPECT_EQ(got[0]->OwnerDataSource(), fresh.get());
}

TEST(TuneNormDataSourceTest, TheSharedVendorIsOnePerKey) {
  RegisterModelModule();
  Ref<IQZCommonTuneNormColumnDefsVendor> a = FindTuneNormColumnDefsVendor(cutAll, true);
  // Repeating the request with the same contexts and flag must give the same instance. The flag is
  // part of the key, as the different pointer for false shows.
  EXPECT_EQ(a.get(), FindTuneNormColumnDefsVendor(cutAll, true).get());
  Ref<IQZCommonTuneNormColumnDefsVendor> b = FindTuneNormColumnDefsVendor(cutAll, false);
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(a->get_UsageTypeConfigurable());
  EXPECT_FALSE(b->get_UsageTypeConfigurable());
  EXPECT_EQ(a->get_ValidContextUsageTypes(), cutAll);
  EXPECT_EQ(a->get_ValidUsageTypes(), ContextToUsageTypes(cutAll));
  // Not the plain tuned vendor of the same key.
  EXPECT_NE(static_cast<IUnknown*>(a.get()),
            static_cast<IUnknown*>(FindColumnDefsVendor(cutAll, true).get()));
  EXPECT_TRUE(Supports(a.get(), IQZTuneNormColumnDefsVendor::IID));

  // Racing first requests of a new key agree on one instance.
  constexpr int kThreads = 8;
  // No other test here requests this combination from FindTuneNormColumnDefsVendor, so the threads
  // race to create the vendor and do not merely find it.
  const TQZContextUsageTypes key = Contexts({cutInput, cutOutput, cutWeight});
  std::vector<IQZCommonTuneNormColumnDefsVendor*> got(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // The raw pointer is kept after its temporary reference is gone, so it is used only for
      // comparison and never dereferenced.
      got[static_cast<size_t>(i)] = FindTuneNormColumnDefsVendor(key, false).get();
    });
  go.store(true);
  for (std::thread& t : threads) t.join();
  for (IQZCommonTuneNormColumnDefsVendor* v : got) EXPECT_EQ(v, got[0]);
}

}  // namespace
}  // namespace qz
