// The table engine base with one output: its ports and definitions, a computed column a + 1
// read cell by cell and in blocks through the derived output, released readers, the abstract
// operations, the run's process, renewed subscriptions and the column-settings hook.
#include "model/engines/dataset_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "config/collection.h"
#include "core/testing/error_of.h"
#include "core/values/batch_read.h"
#include "core/values/null_float.h"
#include "model/engines/testing/dataset_engine_fixtures.h"

namespace qz {

struct IQZPlusOneTestEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZPlusOneTestEngineVendor, IQZModelComponentEngineVendor,
               "{E7A20100-0000-4000-8000-000000000001}", "QZ_Test")
};

namespace {

using testing::ErrorOf;

// Every change of a hooked column-settings collection that reached an engine, over all engines
// (so a call into an engine that is gone would still be counted, and caught by ASan).
int gColumnDefsChanges = 0;

// Computes "a1" = a + 1 (token 7) from the input column "a".
class TPlusOneEngine : public TQZDataSourceModelComponentEngine {
  QZ_CLASS(TPlusOneEngine, TQZDataSourceModelComponentEngine)

 public:
  using TQZDataSourceModelComponentEngine::GetColumnReader;
  using TQZDataSourceModelComponentEngine::TQZDataSourceModelComponentEngine;
  static constexpr int32_t kToken = 7;

  bool Notify = false;       // NeedsColumnDefsNotification
  bool OwnProgress = false;  // CheckStartProgress clears Start
  bool CancelInRun = false;  // the run's process is cancelled during ExecuteEngine
  bool FailInRun = false;    // ExecuteEngine raises "run failed"
  int Borns = 0;
  int Derives = 0;
  int Invalidations = 0;
  int ProxyColumnsSeen = -1;
  TQZProgressTrackerProcessStatus SeenStatus = ptpsError;

  bool GetValueAsInteger(int64_t row, int32_t, int64_t& value) override {
    if (!fA->GetValueAsInteger(row, value)) return false;
    ++value;
    return true;
  }
  bool GetValueAsFloat(int64_t row, int32_t column, double& value) override {
    int64_t i = 0;
    const bool has = GetValueAsInteger(row, column, i);
    value = has ? static_cast<double>(i) : kNullFloat;
    return has;
  }
  bool IsValueNull(int64_t row, int32_t) override { return fA->IsNull(row); }
  // The input's block, then + 1 where not null.
  int64_t ReadIntegerValues(int32_t, int64_t start, TQZIntegerBatch values,
                            TQZNullsBatch nulls) override {
    std::vector<uint8_t> own(nulls.empty() ? values.size() : 0);
    TQZNullsBatch flags = nulls.empty() ? TQZNullsBatch(own) : nulls;
    const int64_t n = ReadIntegerBatch(*fA, start, values, flags);
    for (size_t i = 0; i < values.size(); ++i)
      if (!flags[i]) ++values[i];
    return n;
  }

 protected:
  bool NeedsColumnDefsNotification() override { return Notify; }
  void CheckStartProgress(bool& start) override {
    if (OwnProgress) start = false;
  }
  void DoDeriveProxyColumn(IQZDeriveProxyColumnInfoBuilder*,
                           IProxyColumnInfoListBuilder*) override {
    ++Derives;
  }
  void DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* builder,
                         IProxyColumnInfoListBuilder* list) override {
    ++Borns;
    Ref<IQZProxyColumnDef> def =
        builder->AddColumnType(kToken, "a1", "a + 1", dtInteger, prtOptional);
    if (list)
      list->AddCookie(
          testing::EngineObjectOf<TQZProxyColumnInfo>(def.get())->GetProxyColumnInfoCookie().get());
  }
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader* columns) override {
    ProxyColumnsSeen = columns->Count();
    Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
    SeenStatus = process ? process->GetStatus() : ptpsError;
    if (FailInRun) throw Exception("run failed");
    Ref<IQZTuneDataSource> input = InputDataSource();
    input->GetColumnReader(testing::ColumnIndex(input.get(), "a"), fA);
    if (!CancelInRun) return;
    // The user cancels; the engine's next step sees it and marks the process cancelled.
    process.As<IQZProgressTrackerProcessControl>()->Cancel();
    if (!process->Step(1)) process->CancelProcess(kNoStatuses);
  }
  void ReleaseResults() override {
    TQZDataSourceModelComponentEngine::ReleaseResults();
    fA = nullptr;
  }
  void InvalidateOutput() override {
    ++Invalidations;
    TQZDataSourceModelComponentEngine::InvalidateOutput();
  }
  void ColumnDefsChanged() override {
    ++gColumnDefsChanges;
    TQZDataSourceModelComponentEngine::ColumnDefsChanged();
  }

 private:
  Ref<IQZValuesReader> fA;
};

class TPlusOneVendor
    : public TQZDataSourceEngineVendorOf<IQZPlusOneTestEngineVendor, TPlusOneEngine> {
  QZ_CLASS(TPlusOneVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  bool Through = true;
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
  bool GetGenerateThroughColumns() override { return Through; }
};

// Its engines are asked for an interface they lack.
class TWrongInterfaceVendor : public TPlusOneVendor {
  QZ_CLASS(TWrongInterfaceVendor, TPlusOneVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceMultiOutputModelComponentEngine>();
  }
};

// An engine that supplies nothing.
class TBareEngine : public TQZDataSourceModelComponentEngine {
  QZ_CLASS(TBareEngine, TQZDataSourceModelComponentEngine)

 public:
  using TQZDataSourceModelComponentEngine::TQZDataSourceModelComponentEngine;
};

class DataSetEngine : public testing::DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    fVendor = NewVendor();
  }
  // A vendor whose scope is in the root chain (its definitions find the locators there).
  Ref<TPlusOneVendor> NewVendor() {
    Ref<TPlusOneVendor> v = Make<TPlusOneVendor>();
    fRoot->Place(v->Scope()->AsScope());
    return v;
  }
  void TearDown() override {
    DataSetEngineFixture::TearDown();
    fVendor = nullptr;
  }
  IQZModelComponentEngineVendor* Vendor() const {
    return static_cast<IQZPlusOneTestEngineVendor*>(fVendor.get());
  }
  // A component over the vendor whose input is linked to a table of values and opened.
  Ref<IQZModelComponent> Linked(const std::vector<Variant>& values) {
    Ref<IQZModelComponent> c = NewComponent(Vendor());
    LinkInput(c.get(), "DataSource", testing::AsSource(NumbersTable(values)));
    OpenInput(c.get(), "DataSource");
    return c;
  }
  // The output described and mapped, the run, the output open.
  TQZDerivedDataSource* RunAndOpen(IQZModelComponent* c,
                                   const Ref<IQZProgressTrackerProcess>& process = nullptr) {
    TPlusOneEngine* e = EngineOf<TPlusOneEngine>(c);
    e->BroadcastPortState(2);
    e->ExecuteEx(process ? process.get() : NewProcess().get());
    return OpenOutput(c, 0);
  }

  Ref<TPlusOneVendor> fVendor;
};

// ---------------------------------------------------------------------------------------
// Ports

TEST_F(DataSetEngine, PortItemsAndDefinitionsNameAndCaptionTheNodesPorts) {
  Ref<IQZModelComponent> c = NewComponent(Vendor());
  TPlusOneEngine* e = EngineOf<TPlusOneEngine>(c.get());
  ASSERT_TRUE(e);
  Ref<IQZModelEngineInputPortItems> inPorts = e->get_InputPorts();
  Ref<IQZModelEngineOutputPortItems> outPorts = e->get_OutputPorts();
  Ref<IQZModelInputSocketDefItems> inDefs = Vendor()->get_InputSocketDefs();
  Ref<IQZModelOutputSocketDefItems> outDefs = Vendor()->get_OutputSocketDefs();
  struct TCase {
    std::string Name, Caption;
  };
  const std::vector<TCase> inputs = {{"DataSource", "Input data source"},
                                     {"ControlVariables", "Control variables"}};
  ASSERT_EQ(inPorts->get_Count(), 2);
  ASSERT_EQ(inDefs->get_Count(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    const TCase& k = inputs[static_cast<size_t>(i)];
    EXPECT_EQ(inPorts->PortItemAt(i)->get_Name(), k.Name);
    EXPECT_EQ(inPorts->PortItemAt(i)->get_DisplayName(), k.Caption);
    EXPECT_EQ(inDefs->InputSocketDefItemAt(i)->get_Name(), k.Name);
    EXPECT_EQ(inDefs->InputSocketDefItemAt(i)->get_DisplayName(), k.Caption);
  }
  ASSERT_EQ(outPorts->get_Count(), 1);
  ASSERT_EQ(outDefs->get_Count(), 1);
  EXPECT_EQ(outPorts->PortItemAt(0)->get_Name(), "DataSource");
  EXPECT_EQ(outPorts->PortItemAt(0)->get_DisplayName(), "Output data set");
  EXPECT_EQ(outDefs->OutputSocketDefItemAt(0)->get_Name(), "DataSource");
  EXPECT_EQ(outDefs->OutputSocketDefItemAt(0)->get_DisplayName(), "Output data set");

  // The input is a tuned table, the control variables a service port, the output a derived
  // table passing the input's columns through.
  EXPECT_TRUE(inDefs->InputSocketDefItemAt(0)->get_SocketDef().As<IQZTuneDataSourceSocketDef>());
  EXPECT_TRUE(inDefs->InputSocketDefItemAt(1)
                  ->get_SocketDef()
                  .As<IQZControlVariablesInputSocketDef>()
                  ->get_IsService());
  Ref<IQZDerivedDataSourceOutputSocketDef> out =
      outDefs->OutputSocketDefItemAt(0)->get_SocketDef().As<IQZDerivedDataSourceOutputSocketDef>();
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->get_GenerateThroughColumns());
  EXPECT_EQ(out->get_DefaultProduceType(), dptDefault);

  // The vendor's answer reaches the definition.
  Ref<TPlusOneVendor> closed = NewVendor();
  closed->Through = false;
  EXPECT_FALSE(static_cast<IQZPlusOneTestEngineVendor*>(closed.get())
                   ->get_OutputSocketDefs()
                   ->OutputSocketDefItemAt(0)
                   ->get_SocketDef()
                   .As<IQZDerivedDataSourceOutputSocketDef>()
                   ->get_GenerateThroughColumns());
}

TEST_F(DataSetEngine, TheVendorAnswersANewEngineForItsInterfaceOrRaises) {
  Ref<IUnknown> made = fVendor->CreateInstance();
  EXPECT_TRUE(made.As<IQZDataSourceModelComponentEngine>());
  DisposeObject(made.get(), false);
  Ref<TPlusOneVendor> wrong = Make<TWrongInterfaceVendor>();
  EXPECT_EQ(ErrorOf([&] { wrong->CreateInstance(); }),
            "Interface with {F414C4FC-C1A6-44A1-A69A-A0B9CCC9E9E4} identifier not supported by the "
            "object");
}

TEST_F(DataSetEngine, WithoutATunedSourceTheEngineAnswersNilAndHooksNothing) {
  Ref<TPlusOneEngine> e = Make<TPlusOneEngine>(nullptr);
  e->Notify = true;
  e->SyncPorts();
  EXPECT_FALSE(e->get_ColumnDefs());
  EXPECT_FALSE(e->get_TuneDataSource());
  EXPECT_FALSE(e->ColumnDefsHookArmed());
  DisposeObject(static_cast<IQZDataSourceModelComponentEngine*>(e.get()), false);
}

// ---------------------------------------------------------------------------------------
// The computed column

TEST_F(DataSetEngine, AComputedColumnReadsCellByCellAndInBlocksThroughTheOutput) {
  Ref<IQZModelComponent> c =
      Linked({Variant(int64_t{1}), Variant(int64_t{41}), Variant::Null(), Variant(int64_t{-5})});
  TPlusOneEngine* e = EngineOf<TPlusOneEngine>(c.get());
  EXPECT_EQ(e->get_TuneDataSource()->get_RowCount(), 4);
  TQZDerivedDataSource* out = RunAndOpen(c.get());
  EXPECT_EQ(e->ProxyColumnsSeen, 1);  // the column the output built, handed to the run
  ASSERT_EQ(out->get_RowCount(), 4);
  const int32_t a1 = testing::ColumnIndex(out, "a1");
  ASSERT_GE(a1, 0);
  EXPECT_GE(testing::ColumnIndex(out, "a"), 0);  // passed through
  Ref<IQZValuesReader> reader;
  out->GetColumnReader(a1, reader);
  ASSERT_TRUE(reader);

  struct TCell {
    int64_t Row;
    bool Has;
    int64_t Value;
  };
  for (const TCell& k :
       std::vector<TCell>{{0, true, 2}, {1, true, 42}, {2, false, 0}, {3, true, -4}}) {
    int64_t v = 99;
    EXPECT_EQ(reader->GetValueAsInteger(k.Row, v), k.Has) << "row " << k.Row;
    if (k.Has) {
      EXPECT_EQ(v, k.Value) << "row " << k.Row;
    }
    EXPECT_EQ(reader->IsNull(k.Row), !k.Has) << "row " << k.Row;
    EXPECT_EQ(out->IsNull(k.Row, a1), !k.Has) << "row " << k.Row;
  }
  double f = 0;
  EXPECT_TRUE(reader->GetValueAsFloat(1, f));
  EXPECT_EQ(f, 42.0);

  // In blocks: the engine's block read, the same values and nulls.
  std::vector<int64_t> block(4, 99);
  std::vector<uint8_t> nulls(4, 9);
  EXPECT_EQ(ReadIntegerBatch(*reader, 0, block, nulls), 1);
  EXPECT_EQ(block, (std::vector<int64_t>{2, 42, 0, -4}));
  EXPECT_EQ(nulls, (std::vector<uint8_t>{0, 0, 1, 0}));
  // Real blocks go cell by cell through the float read.
  std::vector<double> reals(2);
  EXPECT_EQ(ReadFloatBatch(*reader, 2, reals), 1);
  EXPECT_TRUE(std::isnan(reals[0]));
  EXPECT_EQ(reals[1], -4.0);
  EXPECT_TRUE(Ref<IQZValuesReader>(reader).As<IQZValuesBatchReader>());
}

TEST_F(DataSetEngine, AReaderKeptAfterItsReleaseRaisesInsteadOfReachingTheEngine) {
  Ref<IQZModelComponent> c = Linked({Variant(int64_t{1})});
  TPlusOneEngine* e = EngineOf<TPlusOneEngine>(c.get());
  TQZDerivedDataSource* out = RunAndOpen(c.get());
  Ref<IQZValuesReader> kept;
  out->GetColumnReader(testing::ColumnIndex(out, "a1"), kept);
  EXPECT_EQ(e->LiveReaderCount(), 1u);
  out->Close();  // the view releases its readers
  EXPECT_EQ(e->LiveReaderCount(), 0u);
  int64_t v = 0;
  EXPECT_EQ(ErrorOf([&] { kept->GetValueAsInteger(0, v); }),
            "Reference to GetValue function must be initialized");
  std::vector<int64_t> block(1);
  EXPECT_EQ(ErrorOf([&] { ReadIntegerBatch(*kept, 0, block); }),
            "Reference to GetValue function must be initialized");
  EXPECT_EQ(ErrorOf([&] { kept->IsNull(0); }),
            "Reference to GetIsNull function must be initialized");

  // A column of no type has no value read at all; its null test asks the engine.
  Ref<IQZValuesReader> none;
  e->GetColumnReader(none, TPlusOneEngine::kToken, dtNone);
  EXPECT_EQ(none->get_DataType(), dtNone);
  std::string s;
  EXPECT_EQ(ErrorOf([&] { none->GetValueAsString(0, s); }),
            "Reference to GetValue function must be initialized");
  EXPECT_FALSE(none->IsNull(0));

  // The engine goes while a view still holds a reader of it: the reader raises instead of
  // reaching it.
  out->Open();
  Ref<IQZValuesReader> open;
  out->GetColumnReader(testing::ColumnIndex(out, "a1"), open);
  ASSERT_TRUE(open->GetValueAsInteger(0, v));
  DisposeObject(static_cast<IQZDataSourceModelComponentEngine*>(e), false);
  EXPECT_EQ(ErrorOf([&] { open->GetValueAsInteger(0, v); }),
            "Reference to GetValue function must be initialized");
}

// ---------------------------------------------------------------------------------------
// Abstract operations

TEST_F(DataSetEngine, OperationsAKindDoesNotSupplyRaiseTheAbstractMethodError) {
  Ref<TBareEngine> e = Make<TBareEngine>(nullptr);
  bool b = false;
  double d = 0;
  int64_t i = 0;
  std::string s = "kept";
  struct TCase {
    const char* Name;
    std::function<void()> Call;
  };
  const std::vector<TCase> cases = {
      {"GetValueAsBoolean", [&] { e->GetValueAsBoolean(0, 0, b); }},
      {"GetValueAsDateTime", [&] { e->GetValueAsDateTime(0, 0, d); }},
      {"GetValueAsFloat", [&] { e->GetValueAsFloat(0, 0, d); }},
      {"GetValueAsInteger", [&] { e->GetValueAsInteger(0, 0, i); }},
      {"GetValueAsString", [&] { e->GetValueAsString(0, 0, s); }},
      {"GetValueAsVariant", [&] { e->GetValueAsVariant(0, 0); }},
      {"IsValueNull", [&] { e->IsValueNull(0, 0); }},
      {"ExecuteEngine", [&] { e->ExecuteEx(nullptr); }},
  };
  for (const TCase& k : cases)
    EXPECT_EQ(ErrorOf(k.Call), std::string("Abstract method calling TBareEngine.") + k.Name);
  EXPECT_EQ(s, "");  // cleared before the error
  DisposeObject(static_cast<IQZDataSourceModelComponentEngine*>(e.get()), false);
}

// ---------------------------------------------------------------------------------------
// The run

TEST_F(DataSetEngine, TheRunsProcessIsCompletedUnlessCancelledAndAFailureReleasesTheInput) {
  struct TCase {
    const char* Name;
    bool OwnProgress, Cancel, Fail;
    TQZProgressTrackerProcessStatus During, After;
    std::string Error;
  };
  const std::vector<TCase> cases = {
      {"plain", false, false, false, ptpsProcessing, ptpsCompleted, "(no error)"},
      {"own progress", true, false, false, ptpsNotStarted, ptpsCompleted, "(no error)"},
      {"cancelled", false, true, false, ptpsProcessing, ptpsExplicitCanceled, "(no error)"},
      {"failed", false, false, true, ptpsProcessing, ptpsProcessing, "run failed"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    Ref<IQZModelComponent> c = Linked({Variant(int64_t{1})});
    TPlusOneEngine* e = EngineOf<TPlusOneEngine>(c.get());
    e->OwnProgress = k.OwnProgress;
    e->CancelInRun = k.Cancel;
    e->FailInRun = k.Fail;
    Ref<IQZProgressTrackerProcess> p = NewProcess();
    EXPECT_EQ(ErrorOf([&] { e->ExecuteEx(p.get()); }), k.Error);
    EXPECT_EQ(e->SeenStatus, k.During);
    EXPECT_EQ(static_cast<int>(p->GetStatus()), static_cast<int>(k.After));
    EXPECT_EQ(static_cast<bool>(e->InputDataSource()), !k.Fail);
    EXPECT_FALSE(e->ExecutionContextObject());
  }
}

// ---------------------------------------------------------------------------------------
// Subscriptions

TEST_F(DataSetEngine, RepeatedSyncPortsReplaceEverySubscription) {
  Ref<IQZModelComponent> c = Linked({Variant(int64_t{1})});
  TPlusOneEngine* e = EngineOf<TPlusOneEngine>(c.get());
  for (int i = 0; i < 10; ++i) e->SyncPorts();
  TQZDerivedDataSource* view = OutputView(c.get(), 0);
  bool changed = false;
  view->GenerateProxyColumnInfos(gpmGenerate, changed);
  EXPECT_EQ(e->Borns, 1);
  EXPECT_EQ(e->Derives, 2);  // a and s, once each
  EXPECT_EQ(e->ProxyColumns().size(), 1u);
  // A change of the input reaches the engine once.
  e->Invalidations = 0;
  fTables.back()->Touch();
  EXPECT_EQ(e->Invalidations, 1);
}

TEST_F(DataSetEngine, TheColumnSettingsHookIsInstalledOnceAndDisarmedBeforeTheEngineGoes) {
  Ref<IQZModelComponent> c = Linked({Variant(int64_t{1})});
  TPlusOneEngine* e = EngineOf<TPlusOneEngine>(c.get());
  e->Notify = true;
  for (int i = 0; i < 10; ++i) e->SyncPorts();
  ASSERT_TRUE(e->ColumnDefsHookArmed());
  Ref<IQZTuneDataSource> source = e->get_TuneDataSource();
  TQZTuneDataSource* tuned = testing::EngineObjectOf<TQZTuneDataSource>(source.get());
  auto rename = [&](const char* caption) {
    tuned->TuneColumnDefs()->ColumnDefAtIndex(0)->set_DisplayName(caption);
  };

  // Outside a configuration change: the kept handler runs (the tuned source announces the
  // change, which invalidates the output once), the hook once, and nothing more.
  gColumnDefsChanges = 0;
  e->Invalidations = 0;
  rename("A");
  EXPECT_EQ(gColumnDefsChanges, 1);
  EXPECT_EQ(e->Invalidations, 1);

  // While a change is pending the hook invalidates the output too.
  Ref<IQZOperationBrackets> brackets = e->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  rename("B");
  EXPECT_EQ(gColumnDefsChanges, 2);
  EXPECT_EQ(e->Invalidations, 3);
  brackets->EndOperation(cookie);

  // The engine goes while its input's settings stay and change again: no call reaches it.
  DisposeObject(static_cast<IQZDataSourceModelComponentEngine*>(e), false);
  EXPECT_FALSE(e->ColumnDefsHookArmed());
  rename("C");
  EXPECT_EQ(gColumnDefsChanges, 2);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// The hook moves with the settings it is given: the collection hooked before keeps the
// handlers it had and no longer reaches the target; a disarmed hook reaches nothing.
TEST(ColumnDefsChangeHook, MovesToAnotherCollectionAndKeepsTheHandlersItFound) {
  struct TTarget {
    int Calls = 0;
    void Fire() { ++Calls; }
  } target;
  int keptA = 0;
  Owned<TQZColumnDefs> a = NewOwned<TQZColumnDefs>();
  Owned<TQZColumnDefs> b = NewOwned<TQZColumnDefs>();
  a->OnUpdate = [&](TQZCustomCollection*, TQZCustomCollectionItem*) { ++keptA; };
  TQZColumnDefsChangeHook hook;
  hook.Install<TTarget, &TTarget::Fire>(a.get(), &target);
  hook.Install<TTarget, &TTarget::Fire>(a.get(), &target);  // once per collection
  a->Add();
  EXPECT_EQ(keptA, 1);
  EXPECT_EQ(target.Calls, 1);

  hook.Install<TTarget, &TTarget::Fire>(b.get(), &target);
  a->Add();
  b->Add();
  EXPECT_EQ(keptA, 2);
  EXPECT_EQ(target.Calls, 2);  // b's change only

  hook.Disarm();
  EXPECT_FALSE(hook.Armed());
  b->Add();
  EXPECT_EQ(target.Calls, 2);
}

}  // namespace
}  // namespace qz
