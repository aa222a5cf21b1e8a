// The derived view: pass-through columns read through the input (never copied), computed
// columns read through the node's data events, row indexes and the row count, the mapping
// check and the stored-definition rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config/config_tree.h"
#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/table/derived_data_set.h"
#include "data/table/testing/derived_fixtures.h"
#include "data/table/testing/test_tables.h"

namespace qz {
namespace {

using testing::AddMappedDef;
using testing::DescribeMappings;
using testing::ErrorOf;
using testing::MappedSourceOf;
using Names = std::vector<std::string>;

class TTestView : public TQZDerivedDataSource {
  QZ_CLASS(TTestView, TQZDerivedDataSource)

 public:
  using TQZDerivedDataSource::TQZDerivedDataSource;

 protected:
  TQZColumnDefs* CreateColumnDefs() override {
    TQZColumnDefs* defs = TQZDerivedDataSource::CreateColumnDefs();
    testing::UseMappingOutputVendor(defs);
    return defs;
  }
};

// A computed column: row r reads token * 100 + r (as the asked type).
class TComputedReader : public TImplements<TCustomInterfacedObject, IQZValuesReader> {
  QZ_CLASS(TComputedReader, TCustomInterfacedObject)

 public:
  TComputedReader(int32_t token, TQZDataType type) : fToken(token), fType(type) {}
  int32_t Token() const noexcept { return fToken; }
  int64_t get_Count() override { return 0; }
  TQZDataType get_DataType() override { return fType; }
  bool GetValueAsBoolean(int64_t r, bool& v) override { return v = r % 2 == 1, true; }
  bool GetValueAsDateTime(int64_t r, double& v) override { return v = Value(r), true; }
  bool GetValueAsFloat(int64_t r, double& v) override { return v = Value(r), true; }
  bool GetValueAsInteger(int64_t r, int64_t& v) override { return v = Value(r), true; }
  bool GetValueAsString(int64_t r, std::string& v) override {
    return v = std::to_string(Value(r)), true;
  }
  Variant AsVariant(int64_t r) override { return Variant(Value(r)); }
  bool IsNull(int64_t) override { return false; }

 private:
  int64_t Value(int64_t r) const { return fToken * 100 + r; }
  int32_t fToken;
  TQZDataType fType;
};

// The node: a child "Amount#Text" (token 7) of the Amount input column, a newborn "Flag"
// (token 9), the computed readers, and the row counts.
class TNode
    : public TQZImplements<TQZInterfacedObject, IQZDeriveProxyColumnsBornDelegate,
                           IQZDeriveProxyColumnDeriveDelegate, IQZDerivedDataSourceDataEvents> {
  QZ_CLASS(TNode, TQZInterfacedObject)

 public:
  TQZDerivedProxyProduceType ChildProduce = dptSupplement;
  TQZProxyRequiredType FlagRequired = prtRequired;
  int32_t ChildToken = 7;
  int32_t FlagToken = 9;
  int64_t Adjusted = -1;  // AdjustRowCount sets this count unless -1
  int64_t Required = -2;  // GetActivationRequiredRowCount answers this
  Names Log;
  TQZDerivedDataSource* View = nullptr;
  Ref<IArrayBuilder<int64_t>> Rows;            // set as row indexes while counting
  std::vector<Ref<IArray<int64_t>>> RowLists;  // set one after another while counting

  void Invoke(IQZDeriveProxyColumnInfosBuilder* builder, TQZGenerateProxyMode,
              bool& changed) override {
    builder->AddColumnType(FlagToken, "Flag", "", dtBoolean, FlagRequired);
    changed = true;
  }
  void Invoke(IQZDeriveProxyColumnInfoBuilder* builder) override {
    if (builder->get_Source()->get_Name() != "Amount") return;
    builder->AddChildType(ChildToken, dtString, "Text")->set_ProduceType(ChildProduce);
  }
  void GetColumnReader(Ref<IQZValuesReader>& reader, int32_t token, TQZDataType type) override {
    Log.push_back("reader " + std::to_string(token));
    reader = Ref<IQZValuesReader>(Make<TComputedReader>(token, type).get());
  }
  // "finalize <token>", naming the token the reader was made for when it is another.
  void FinalizeColumnReader(int32_t token, IQZValuesReader* reader) override {
    auto* own = dynamic_cast<TComputedReader*>(reader);
    const bool other = !own || own->Token() != token;
    Log.push_back("finalize " + std::to_string(token) +
                  (other ? " of " + (own ? std::to_string(own->Token()) : "?") : ""));
  }
  void AdjustRowCount(int64_t& count) override {
    Log.push_back("adjust " + std::to_string(count) +
                  (View && View->InRowCount() ? " counting" : ""));
    if (Adjusted != -1) count = Adjusted;
    if (Rows && View->InRowCount()) View->SetRowIndexes(Rows.get());
    if (View && View->InRowCount())
      for (auto& list : RowLists) View->SetRowIndexes(list.get());
  }
  void GetActivationRequiredRowCount(int64_t& count) override { count = Required; }
};

// Sets the row indexes when the view starts opening.
struct TOpeningHook {
  TQZDerivedDataSource* View;
  Ref<IArrayBuilder<int64_t>> Rows;
  void Fire() {
    if (View->State() == dssOpening) View->SetRowIndexes(Rows.get());
  }
};

// Over every mapping kit of the test program (the test mapping here, the node model's output
// mapping there).
class DerivedDataSourceTest : public ::testing::TestWithParam<const testing::TColumnMappingKit*> {
  testing::TColumnMappingKitChoice fKitChoice{GetParam()};  // before the tables

 protected:
  void SetUp() override {
    RegisterDataModule();
    fInput->AddDef(dtInteger, "Id");
    fInput->AddDef(dtFloat, "Amount");
    fInput->AddDef(dtString, "Name");
    fInput->Write([&] {
      for (int i = 0; i < 3; ++i) {
        fInput->Append();
        fInput->SetAsInteger(0, 10 + i);
        fInput->SetAsFloat(1, 1.5 * i);
        fInput->SetAsString(2, "n" + std::to_string(i));
      }
    });
    ASSERT_EQ(fInput->get_RowCount(), 3);
    fView->SetInputDataSource(static_cast<IQZCustomDataSet*>(fInput.get()));
    fNode->View = fView.get();
    fCookies.push_back(fView->GetOnDeriveProxyColumnsBorn()->Advise(
        static_cast<IQZDeriveProxyColumnsBornDelegate*>(fNode.get())));
    fCookies.push_back(fView->get_OnProxyColumnDerive()->Advise(
        static_cast<IQZDeriveProxyColumnDeriveDelegate*>(fNode.get())));
    fEvents =
        fView->get_DataEvents()->Advise(static_cast<IQZDerivedDataSourceDataEvents*>(fNode.get()));
  }
  void TearDown() override {
    fView->Close();
    for (auto& c : fCookies) UnadviseCookie(c, true);
    UnadviseCookie(fEvents, true);
  }
  void Generate(TQZReviveOptions options = {}) {
    bool changed = false;
    fView->GenerateProxyColumnInfos(gpmGenerate, changed);
    bool unrestored = false;
    fView->SyncColumnDefs(options, true, unrestored);
  }
  Ref<IQZValuesReader> ReaderOf(IQZDataSource* table, int32_t column) {
    Ref<IQZValuesReader> r;
    table->GetColumnReader(column, r);
    return r;
  }
  IQZDataSource* View() { return static_cast<IQZDerivedDataSource*>(fView.get()); }
  IQZDataSource* Input() { return static_cast<IQZCustomDataSet*>(fInput.get()); }

  Owned<testing::TTestTable> fInput = NewOwned<testing::TTestTable>();
  Owned<TTestView> fView = NewOwned<TTestView>();
  Ref<TNode> fNode = Make<TNode>();
  std::vector<Ref<IQZDelegateConnectionCookie>> fCookies;
  Ref<IQZDelegateConnectionCookie> fEvents;
};

TEST_P(DerivedDataSourceTest, PassThroughColumnsReadTheInputAndComputedOnesTheNode) {
  Generate();
  EXPECT_EQ(
      DescribeMappings(fView->ColumnDefs()),
      (Names{"Id->Id", "Amount->Amount", "AmountText->AmountText", "Flag->Flag", "Name->Name"}));
  fView->Open();
  ASSERT_EQ(View()->get_RowCount(), 3);
  // A pass-through column of its own type hands out the input's reader itself.
  EXPECT_EQ(ReaderOf(View(), 0).get(), ReaderOf(Input(), 0).get());
  EXPECT_EQ(ReaderOf(View(), 4).get(), ReaderOf(Input(), 2).get());
  EXPECT_EQ(View()->AsString(2, 4), "n2");
  // Computed columns: the node's readers, asked with the token and the column's type.
  EXPECT_EQ(fNode->Log, (Names{"adjust 3", "reader 7", "reader 9"}));
  EXPECT_EQ(View()->AsString(1, 2), "701");
  EXPECT_TRUE(View()->AsBoolean(1, 3));
  // A computed column is a data column of its type.
  Ref<IQZColumn> flag = View()->get_Columns()->ColumnAt(3);
  EXPECT_TRUE(dynamic_cast<TQZBooleanDataColumn*>(InterfaceToObject(flag.get())));
  EXPECT_EQ(flag->AsBoolean(0), false);
  // Closing releases the computed readers through the node, the pass-through ones not.
  fNode->Log.clear();
  fView->Close();
  EXPECT_EQ(fNode->Log, (Names{"finalize 7", "finalize 9"}));
}

TEST_P(DerivedDataSourceTest, ColumnsOfAnotherTypeThanTheirInfos) {
  fNode->ChildProduce = dptReplace;  // Amount itself is left out
  fView->StoreSyncThroughColumns(false);
  bool changed = false;
  fView->GenerateProxyColumnInfos(gpmGenerate, changed);
  AddMappedDef(fView->ColumnDefs(), "IdF", dtFloat, "Id");        // a converted input column
  AddMappedDef(fView->ColumnDefs(), "FlagV", dtVariant, "Flag");  // a computed Boolean
  bool unrestored = false;
  fView->SyncColumnDefs({roCanRaiseError}, false, unrestored);
  EXPECT_EQ(DescribeMappings(fView->ColumnDefs()), (Names{"IdF->Id", "FlagV->Flag"}));
  Names infos;
  for (int32_t i = 0; i < fView->ProxyColumnInfos()->GetCount(); ++i)
    infos.push_back(fView->ProxyColumnInfos()->DeriveAt(i)->Name());
  // The replacing child takes its input column's name.
  EXPECT_EQ(infos, (Names{"Id", "Amount", "Flag", "Name"}));

  fView->Open();
  Ref<IQZValuesReader> idf = ReaderOf(View(), 0);
  EXPECT_NE(idf.get(), ReaderOf(Input(), 0).get());
  EXPECT_EQ(idf->get_DataType(), dtFloat);
  EXPECT_EQ(View()->AsFloat(2, 0), 12.0);
  // The computed column is asked for, and built as, the definition's type.
  EXPECT_EQ(ReaderOf(View(), 1)->get_DataType(), dtVariant);
  Ref<IQZColumn> flag = View()->get_Columns()->ColumnAt(1);
  EXPECT_TRUE(dynamic_cast<TQZVariantDataColumn*>(InterfaceToObject(flag.get())));
  EXPECT_EQ(VarToStr(flag->AsVariant(2)), "902");
}

TEST_P(DerivedDataSourceTest, RowIndexesMapTheRowsAndDecideTheCount) {
  Generate();
  // Set while the table opens: ten rows whatever the input holds; AdjustRowCount is not asked.
  auto rows = Make<TQZBaseIntCachedArray>();
  for (int64_t r : {2, 0, 1, 2, 2, 0, 0, 1, 1, 2}) rows->Add(r);
  TOpeningHook hook{fView.get(), rows->AsBuilder()};
  Ref<IQZDelegateConnectionCookie> opening;
  AdviseMethod(View()->get_OnStateChange().get(), MakeNotifyMethod<&TOpeningHook::Fire>(&hook),
               opening);
  fView->Open();
  UnadviseCookie(opening, true);
  EXPECT_EQ(View()->get_RowCount(), 10);
  EXPECT_EQ(fNode->Log, (Names{"reader 7", "reader 9"}));
  EXPECT_EQ(View()->AsInteger(0, 0), 12);
  EXPECT_EQ(View()->AsInteger(1, 0), 10);
  EXPECT_EQ(View()->AsString(0, 2), "700");  // computed columns are not row-mapped
  EXPECT_NE(ReaderOf(View(), 0).get(), ReaderOf(Input(), 0).get());

  // Outside the opening or a count the list cannot change.
  EXPECT_EQ(ErrorOf([&] { fView->SetRowIndexes(nullptr); }), "Data set is not in the edited state");
  // Closing drops it.
  fView->Close();
  EXPECT_EQ(fView->RowIndexes(), nullptr);
  EXPECT_EQ(ErrorOf([&] { fView->SetRowIndexes(nullptr); }), "Data set is not in the edited state");

  // Set while an open table counts its rows: the readers are built again over the map.
  fNode->Adjusted = -2;
  fView->Open();
  fNode->Adjusted = 2;
  fNode->Rows = rows->AsBuilder();
  fNode->Rows->set_Count(2);  // rows 2, 0
  EXPECT_EQ(View()->get_RowCount(), 2);
  EXPECT_EQ(View()->AsInteger(0, 0), 12);
  EXPECT_EQ(View()->AsInteger(1, 0), 10);
  fView->Close();
  fNode->Rows = nullptr;
  fNode->Adjusted = -1;

  // Without through columns the node adjusts the count.
  fView->SetGenerateThroughColumns(false);
  EXPECT_EQ(fView->ProxyColumnInfos()->GetCount(), 0);
  Generate();
  fNode->Adjusted = 1;
  fNode->Log.clear();
  fView->Open();
  EXPECT_EQ(View()->get_RowCount(), 1);
  // The child keeps the bare name of its input column; Flag kept its definition.
  EXPECT_EQ(DescribeMappings(fView->ColumnDefs()), (Names{"Flag->Flag", "Amount->Amount"}));
  EXPECT_EQ(fNode->Log, (Names{"adjust 3", "reader 9", "reader 7"}));
}

// The node releases every computed reader with the token it made it for, also when the columns
// of an open view are built again or its description is dropped.
TEST_P(DerivedDataSourceTest, ReadersOfAnOpenViewAreReleasedWithTheirOwnTokens) {
  Generate();
  fView->Open();
  fNode->Log.clear();
  // A description with other tokens, synchronised while the view is open: the old readers go
  // with their tokens and new ones are made over the new layout.
  fNode->ChildToken = 17;
  fNode->FlagToken = 19;
  Generate();
  EXPECT_EQ(fNode->Log, (Names{"finalize 7", "finalize 9", "reader 17", "reader 19"}));
  EXPECT_EQ(View()->AsString(1, 2), "1701");
  fNode->Log.clear();
  fView->Close();
  EXPECT_EQ(fNode->Log, (Names{"finalize 17", "finalize 19"}));

  // Dropping the description of an open view releases its readers at once.
  fView->Open();
  fNode->Log.clear();
  fView->SetGenerateThroughColumns(false);
  EXPECT_EQ(fNode->Log, (Names{"finalize 17", "finalize 19"}));
  EXPECT_EQ(ErrorOf([&] { View()->AsString(1, 2); }), "Data set is not in the opened state");
  fNode->Log.clear();
  fView->Close();
  EXPECT_TRUE(fNode->Log.empty());
}

// Invalidating the column set drops the description and the readers of an open view as a
// change of GenerateThroughColumns does; with notify the view announces it; a closed view then
// computes its closed state again.
TEST_P(DerivedDataSourceTest, InvalidatingTheColumnSet) {
  Generate();
  fView->Open();
  fNode->Log.clear();
  testing::TChangeCounter changes(View());
  fView->InvalidateProxyColumnInfos(false);
  EXPECT_EQ(fView->ProxyColumnInfos()->GetCount(), 0);
  EXPECT_EQ(fNode->Log, (Names{"finalize 7", "finalize 9"}));
  EXPECT_EQ(ErrorOf([&] { View()->AsString(1, 2); }), "Data set is not in the opened state");
  EXPECT_EQ(changes.Count, 0);
  EXPECT_EQ(fView->State(), dssActive);  // an open view keeps its state
  fView->Close();

  Generate();
  ASSERT_EQ(fView->State(), dssConfigured);
  const int before = changes.Count;
  fView->InvalidateProxyColumnInfos(true);
  EXPECT_EQ(changes.Count, before + 1);
  EXPECT_EQ(fView->ProxyColumnInfos()->GetCount(), 0);
  EXPECT_EQ(fView->State(), dssPartlyConfigured);  // the definitions await their infos again
}

// A closed view tells its listeners once that its column set is gone: told again, or told of
// a change of its input, with nothing made of it since, it has nothing new to say. Made again
// (generated, synchronised, opened, closed, given another input) it announces the next loss;
// an open view announces every one.
TEST_P(DerivedDataSourceTest, ALostColumnSetIsAnnouncedOnceUntilTheViewIsMadeAgain) {
  Owned<testing::TTestTable> other = NewOwned<testing::TTestTable>();
  other->AddDef(dtInteger, "Id");
  auto invalidate = [&] { fView->InvalidateProxyColumnInfos(true); };
  auto generate = [&] {
    bool changed = false;
    fView->GenerateProxyColumnInfos(gpmGenerate, changed);
  };
  auto synchronise = [&] {
    bool unrestored = false;
    fView->SyncColumnDefs({}, true, unrestored);
  };
  struct TStep {
    const char* Name;
    std::function<void()> Do;
    int Announced;  // -1: not counted (what the step itself announces)
  };
  const TStep steps[] = {
      {"invalidated", invalidate, 1},
      {"invalidated again", invalidate, 0},
      {"its input changed", [&] { fInput->Touch(); }, 0},
      {"not told", [&] { fView->InvalidateProxyColumnInfos(false); }, 0},
      {"generated", generate, -1},
      {"its input changed after the generation", [&] { fInput->Touch(); }, 1},
      {"invalidated after the generation", invalidate, 1},
      {"its input changed while invalid", [&] { fInput->Touch(); }, 0},
      {"synchronised", synchronise, -1},
      {"invalidated after the synchronisation", invalidate, 1},
      {"given another input",
       [&] { fView->SetInputDataSource(static_cast<IQZCustomDataSet*>(other.get())); }, -1},
      {"invalidated with its new input", invalidate, 1},
      {"given its input back", [&] { fView->SetInputDataSource(Input()); }, -1},
      {"made again and opened", [&] { Generate(), fView->Open(); }, -1},
      {"invalidated while open", invalidate, 1},
      {"invalidated again while open", invalidate, 1},
      {"its input changed while open", [&] { fInput->Touch(); }, 1},
      {"closed", [&] { fView->Close(); }, -1},
      {"invalidated after it closed", invalidate, 1},
      {"invalidated again after it closed", invalidate, 0},
  };
  Generate();
  testing::TChangeCounter changes(View());
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    const int before = changes.Count;
    step.Do();
    if (step.Announced >= 0) {
      EXPECT_EQ(changes.Count - before, step.Announced);
    }
  }
}

// Setting the current list again changes nothing, whatever its class (a foreign list is read
// through a copy): only another list builds the readers again.
TEST_P(DerivedDataSourceTest, SettingTheCurrentRowListAgainChangesNothing) {
  Generate();
  auto native = Make<TQZBaseIntCachedArray>();
  native->Add(2);
  native->Add(0);
  Ref<IArray<int64_t>> nativeList(native->AsBuilder().get());
  Ref<IArray<int64_t>> foreign(Make<TBaseIntSeqArray>(2).get());  // rows 0, 1
  Ref<IArray<int64_t>> otherForeign(Make<TBaseIntSeqArray>(2).get());
  struct TCase {
    const char* name;
    std::vector<Ref<IArray<int64_t>>> lists;
    int builds;     // times the computed readers are made while counting
    int64_t first;  // Id of the view's row 0
  };
  const TCase cases[] = {
      {"native twice", {nativeList, nativeList}, 1, 12},
      {"foreign twice", {foreign, foreign}, 1, 10},
      {"foreign, then another with the same rows", {foreign, otherForeign}, 2, 10},
      {"native, then none", {nativeList, nullptr}, 2, 10},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fNode->Adjusted = -2;  // counted after the open
    fView->Open();
    fNode->Adjusted = 2;
    fNode->RowLists = c.lists;
    fNode->Log.clear();
    EXPECT_EQ(View()->get_RowCount(), 2);
    EXPECT_EQ(std::count(fNode->Log.begin(), fNode->Log.end(), "reader 7"), c.builds);
    EXPECT_EQ(View()->AsInteger(0, 0), c.first);
    fView->Close();
    fNode->RowLists.clear();
  }
}

TEST_P(DerivedDataSourceTest, ComputedColumnsNeedTheNodesDataEvents) {
  Generate();
  UnadviseCookie(fEvents, true);
  EXPECT_EQ(ErrorOf([&] { fView->Open(); }), "Connection point has no connection");
  EXPECT_FALSE(fView->Active());
}

TEST_P(DerivedDataSourceTest, UnknownRowCountIsAskedOfTheNodeAndCountedUnderTheLock) {
  Generate();
  fNode->Adjusted = -2;  // not known at open
  fNode->Required = 42;
  fView->Open();
  EXPECT_EQ(View()->GetKnownRowCount(), 42);
  fNode->Adjusted = 5;
  fNode->Log.clear();
  EXPECT_EQ(View()->get_RowCount(), 5);
  // The count runs with InRowCount set and does not look at the input for a -2 proposal.
  EXPECT_EQ(fNode->Log, (Names{"adjust -2 counting"}));
  EXPECT_FALSE(fView->InRowCount());
}

TEST_P(DerivedDataSourceTest, WithoutAnInputOnlyNewbornsAreDescribed) {
  testing::TChangeCounter changes(View());
  EXPECT_FALSE(fView->SetInputDataSource(Input()));  // connected already
  EXPECT_EQ(changes.Count, 0);
  EXPECT_TRUE(fView->SetInputDataSource(nullptr));
  EXPECT_EQ(changes.Count, 1);
  EXPECT_EQ(fView->get_InputDataSource(), nullptr);
  Generate();
  EXPECT_EQ(DescribeMappings(fView->ColumnDefs()), (Names{"Flag->Flag"}));
  EXPECT_EQ(fView->GetConfigurableState(), cosConfigured);
  fView->Open();
  EXPECT_EQ(View()->get_RowCount(), 0);
  EXPECT_EQ(fNode->Log, (Names{"adjust 0", "reader 9"}));
}

TEST_P(DerivedDataSourceTest, VerifyAndStoredDefinitions) {
  fView->StoreSyncThroughColumns(false);
  fNode->FlagRequired = prtRequired;
  bool changed = false;
  fView->GenerateProxyColumnInfos(gpmGenerate, changed);
  AddMappedDef(fView->ColumnDefs(), "Out", dtString, "Gone");
  EXPECT_EQ(testing::VerifyMessages(fView.get()),
            (Names{"The required output column Out has not been mapped to the input column",
                   "The required input column Amount has not been mapped to the output column",
                   "The required input column Flag has not been mapped to the output column"}));

  // Definitions are stored while the view does not synchronise them automatically.
  auto* def = static_cast<TQZOutputColumnDef*>(fView->ColumnDefs()->ColumnDefAtIndex(0));
  EXPECT_TRUE(def->StoreItem());
  fView->StoreSyncThroughColumns(true);
  EXPECT_FALSE(def->StoreItem());
  // Saved with the setting off, the definitions come back with it.
  fView->StoreSyncThroughColumns(false);
  Ref<IQZConfigSchemeType> type = fView->GetConfigSchemeType();
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("View", type.get()).get());
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("View", nullptr);
  fView->SaveConfig(root.get());
  Owned<TTestView> loaded = NewOwned<TTestView>();
  loaded->LoadConfig(root.As<IQZConfigReaderElement>().get());
  EXPECT_FALSE(loaded->GetSyncThroughColumns());
  EXPECT_EQ(DescribeMappings(loaded->ColumnDefs()), (Names{"Out"}));
  EXPECT_EQ(MappedSourceOf(loaded->ColumnDefs()->ColumnDefAtIndex(0)), nullptr);

  // Definitions of another owner follow the output rule.
  Owned<TQZDerivedColumnDefs> loose = NewOwned<TQZDerivedColumnDefs>();
  EXPECT_EQ(loose->DerivedDataSource(), nullptr);
  EXPECT_FALSE(static_cast<TQZOutputColumnDef*>(loose->Add())->StoreItem());
}

// The computed "Flag" beside input columns of clashing names: the input's columns passed through
// keep their names and the computed column takes the first free suffix, and every column keeps
// its name whether the view is described with its input from the start or first alone (as a node
// opened from a file is, before its input is linked) and then with its input. A computed column
// of another type than the input's column of the name it first had gets a new definition.
TEST_P(DerivedDataSourceTest, AClashingComputedColumnTakesTheSuffixWhicheverWayTheViewIsBuilt) {
  struct Case {
    const char* what;
    std::vector<std::pair<TQZDataType, std::string>> input;
    Names expected;  // the "Flag" definitions, sorted: name=input or name=computed
  } cases[] = {
      {"no clash", {{dtBoolean, "Id"}}, {"Flag=computed"}},
      {"one clash", {{dtBoolean, "Flag"}}, {"Flag=input", "Flag_1=computed"}},
      {"one clash of another type", {{dtInteger, "Flag"}}, {"Flag=input", "Flag_1=computed"}},
      {"the suffixed name taken too",
       {{dtBoolean, "Flag_1"}, {dtBoolean, "Flag"}},
       {"Flag=input", "Flag_1=input", "Flag_2=computed"}},
      {"only the suffixed name taken", {{dtBoolean, "Flag_1"}}, {"Flag=computed", "Flag_1=input"}},
  };
  const auto flags = [](TQZColumnDefs* defs) {
    Names out;
    for (int32_t i = 0; i < defs->GetCount(); ++i) {
      TQZColumnDef* def = defs->ColumnDefAtIndex(i);
      if (def->Name().rfind("Flag", 0) != 0) continue;
      Ref<IQZProxyColumnInfo> info = Ref<IUnknown>(MappedSourceOf(def)).As<IQZProxyColumnInfo>();
      const char* role = !info                                  ? "unmapped"
                         : info->get_DeriveType() == pdtNewborn ? "computed"
                                                                : "input";
      out.push_back(def->Name() + "=" + role);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const Case& c : cases) {
    for (bool aloneFirst : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (aloneFirst ? ", described alone first" : ""));
      Owned<testing::TTestTable> input = NewOwned<testing::TTestTable>();
      for (const auto& [type, name] : c.input) input->AddDef(type, name);
      Owned<TTestView> view = NewOwned<TTestView>();
      Ref<IQZDelegateConnectionCookie> born = view->GetOnDeriveProxyColumnsBorn()->Advise(
          static_cast<IQZDeriveProxyColumnsBornDelegate*>(fNode.get()));
      bool changed = false, unrestored = false;
      if (aloneFirst) {
        view->GenerateProxyColumnInfos(gpmGenerate, changed);
        view->SyncColumnDefs({}, true, unrestored);
        ASSERT_EQ(DescribeMappings(view->ColumnDefs()), (Names{"Flag->Flag"}));
      }
      view->SetInputDataSource(static_cast<IQZCustomDataSet*>(input.get()));
      view->GenerateProxyColumnInfos(gpmGenerate, changed);
      view->SyncColumnDefs({}, true, unrestored);
      EXPECT_EQ(flags(view->ColumnDefs()), c.expected);
      EXPECT_EQ(view->ColumnDefs()->GetCount(), static_cast<int32_t>(c.input.size()) + 1);
      UnadviseCookie(born, true);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kits, DerivedDataSourceTest,
                         ::testing::ValuesIn(testing::ColumnMappingKits()),
                         testing::ColumnMappingKitName);

}  // namespace
}  // namespace qz
