// The normalising engine base: its tune-norm input and outputs, the collaborators it hands the
// tuned normalised source, the missing-values rule and its stored form, the partition checks
// and the run's preparation.
#include "model/engines/norm_multi_output_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/testing/config_forms.h"
#include "core/testing/error_of.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/vendors/tune_norm_vendors.h"

namespace qz {

// Both vendor templates below are instantiated with this interface, so the tests cast either
// vendor to it and reach IQZModelComponentEngineVendor by one path.
struct IQZLearnerTestEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZLearnerTestEngineVendor, IQZModelComponentEngineVendor,
               "{E7A20100-0000-4000-8000-000000000004}", "QZ_Test")
};

namespace {

using testing::ErrorOf;

// Two outputs; the knobs of the learner settings.
class TLearnerEngine : public TQZDataSourceMultiOutputNormModelComponentEngine {
  QZ_CLASS(TLearnerEngine, TQZDataSourceMultiOutputNormModelComponentEngine)

 public:
  using TQZDataSourceMultiOutputNormModelComponentEngine::
      TQZDataSourceMultiOutputNormModelComponentEngine;
  // Numbered(2) gives the ports DataSource_1 and DataSource_2, addressed by index 0 and 1; the
  // first test checks the names, the captions and the error for index 2.
  static TQZOutputLayout OutputLayout() { return TQZOutputLayout::Numbered(2); }

  // Public so that a test can change the rule on a live engine; the getter reads it on each call.
  // Under this default a set_AllowMissingValues(true) leaves the answer at false.
  TQZNormalDataMissingValuesTreatment Treatment = mvtThrowError;
  bool SetupPartition = false;
  // The two counters only grow, so a test that measures one action either starts from a fresh
  // engine or sets the counter to zero first.
  int PartitionChanges = 0;
  int Invalidations = 0;
  // Filled by the three overrides below in call order, so one vector comparison checks both which
  // steps ran and their sequence.
  std::vector<std::string> Steps;

  TQZNormalDataMissingValuesTreatment GetMissingValuesTreatment() const override {
    return Treatment;
  }
  // While this is false, Verify accepts partition settings that it would otherwise reject.
  bool GetSetupLearnPartition() const override { return SetupPartition; }

 protected:
  void BeforeNormalDataPreparation() override { Steps.push_back("before"); }
  void AfterNormalDataPreparation() override { Steps.push_back("after"); }
  // The recorded text depends on whether the source and the provider are both present during the
  // run itself. A check after the run could not show that.
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) override {
    Steps.push_back(InputTuneNormDataSource() && NormalDataProvider() ? "execute with input"
                                                                      : "execute");
  }
  // Counts first and then passes on to the base, so the engine under test still reacts to the
  // change as it would without the counter.
  void PartitionChanged() override {
    ++PartitionChanges;
    TQZDataSourceMultiOutputNormModelComponentEngine::PartitionChanged();
  }
  void InvalidateOutputs() override {
    ++Invalidations;
    TQZDataSourceMultiOutputNormModelComponentEngine::InvalidateOutputs();
  }
};

class TLearnerVendor : public TQZDataSourceMultiOutputNormEngineVendorOf<IQZLearnerTestEngineVendor,
                                                                         TLearnerEngine> {
  QZ_CLASS(TLearnerVendor, TQZDataSourceMultiOutputNormModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceMultiOutputNormModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};

// Its input's settings admit every usage type (a partition column is of the group type).
class TGroupLearnerVendor : public TLearnerVendor {
  QZ_CLASS(TGroupLearnerVendor, TLearnerVendor)

 public:
  // Replaces the column settings of the input socket. With them the input reports its usage types
  // as configurable, where the plain vendor reports false.
  Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() override {
    return Ref<IQZTuneColumnDefsVendor>(FindTuneNormColumnDefsVendor(cutAll, true).get());
  }
};

// A learner kind with options controllers of its own.
class TOwnNormalOptions : public TQZDefaultNormalDataOptionsController {
  // Adds no behaviour: its type alone tells a test that the engine took the controller made by its
  // own override and not the default one.
  QZ_CLASS(TOwnNormalOptions, TQZDefaultNormalDataOptionsController)
};
class TOwnLearnOptions : public TQZDefaultLearnDataOptionsController {
  QZ_CLASS(TOwnLearnOptions, TQZDefaultLearnDataOptionsController)
};

class TOwnOptionsLearnerEngine : public TLearnerEngine {
  QZ_CLASS(TOwnOptionsLearnerEngine, TLearnerEngine)

 public:
  using TLearnerEngine::TLearnerEngine;

 protected:
  // The override answers through the reference parameter. NormalDataOptionsController() later
  // returns the object placed here, and SyncPorts passes that same object to the source.
  void CreateNormalDataOptionsController(Ref<IQZNormalDataOptionsController>& controller) override {
    controller = Ref<IQZNormalDataOptionsController>(Make<TOwnNormalOptions>().get());
  }
  void CreateLearnDataOptionsController(Ref<IQZLearnDataOptionsController>& controller) override {
    controller = Ref<IQZLearnDataOptionsController>(Make<TOwnLearnOptions>().get());
  }
};

class TOwnOptionsLearnerVendor
    : public TQZDataSourceMultiOutputNormEngineVendorOf<IQZLearnerTestEngineVendor,
                                                        TOwnOptionsLearnerEngine> {
  QZ_CLASS(TOwnOptionsLearnerVendor, TQZDataSourceMultiOutputNormModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceMultiOutputNormModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};

// Tests the class behind an interface pointer: EngineObjectOf gives null when the object is not a
// T.
template <class T>
bool IsObjectOf(IUnknown* intf) {
  return testing::EngineObjectOf<T>(intf) != nullptr;
}

class NormEngine : public testing::DataSetEngineFixture {
 protected:
  // The base goes first because fRoot, used to place the vendor's scope, belongs to it.
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    fVendor = Make<TLearnerVendor>();
    fRoot->Place(fVendor->Scope()->AsScope());
  }
  // The reverse of SetUp: the fixture's own reference to the vendor is dropped last, so the vendor
  // is still alive while the base takes down what was built on it.
  void TearDown() override {
    DataSetEngineFixture::TearDown();
    fVendor = nullptr;
  }
  IQZModelComponentEngineVendor* Vendor() const {
    return static_cast<IQZLearnerTestEngineVendor*>(fVendor.get());
  }
  // A component whose input is a table of Integer "a", String "s" and Boolean "flag".
  Ref<IQZModelComponent> Linked(IQZModelComponentEngineVendor* vendor = nullptr) {
    Ref<IQZModelComponent> c = NewComponent(vendor ? vendor : Vendor());
    testing::TFixedInputTable* t = NumbersTable({Variant(int64_t{1}), Variant(int64_t{2})});
    // The column is added while the table is closed, and the table is reopened before linking, so
    // the component meets the complete set of three columns.
    t->Close();
    t->AddDef(dtBoolean, "flag");
    // Each existing row needs a cell for the new column; without it the rows would be one value
    // shorter than the definitions.
    for (auto& row : t->Rows) row.push_back(Variant(true));
    t->UpdateConfigState(false);
    t->Open();
    LinkInput(c.get(), "DataSource", testing::AsSource(t));
    return c;
  }
  // Goes from the interface to the implementing object, because the tests call members of the
  // class such as PreparedRuns and NotifyPartitionChange. Callers assert that the result is not
  // null before they rely on it.
  static TQZTuneNormDataSource* Source(TLearnerEngine* e) {
    Ref<IQZTuneNormDataSource> s = e->get_TuneNormDataSource();
    return testing::EngineObjectOf<TQZTuneNormDataSource>(s.get());
  }
  // Writes the engine under the element name "Engine" with a scheme made from its own scheme type.
  // Load uses the same name and builds its scheme the same way, so the text from here can be read
  // back there.
  static std::string Saved(TLearnerEngine* e) {
    Ref<IQZConfig> config =
        CreateConfig(CreateScheme("Engine", e->GetConfigSchemeType().get()).get());
    config->WriteObjectEx("Engine", static_cast<IQZConfigPersistEx*>(e));
    return testing::WriteConfigXmlBytes(config.get(), false);
  }
  // Works in two steps: the text fills the configuration, then ReadObject applies it to the
  // engine. The engine's Treatment at that moment decides whether a stored AllowMissingValues is
  // taken.
  static void Load(TLearnerEngine* e, std::string_view xml) {
    Ref<IQZConfig> config =
        CreateConfig(CreateScheme("Engine", e->GetConfigSchemeType().get()).get());
    testing::ReadConfigXmlBytes(config.get(), xml);
    config->ReadObject(
        "Engine",
        Ref<IQZConfigPersistEx>(static_cast<IQZConfigPersistEx*>(e)).As<IQZConfigPersist>().get());
  }

  Ref<TLearnerVendor> fVendor;
};

TEST_F(NormEngine, TheInputIsATunedNormalisedTableAndTheOutputsAreNamedByTheClass) {
  Ref<IQZModelComponent> c = NewComponent(Vendor());
  TLearnerEngine* e = EngineOf<TLearnerEngine>(c.get());
  ASSERT_TRUE(e);
  Ref<IQZModelInputSocketDefItems> inputs = Vendor()->get_InputSocketDefs();
  ASSERT_EQ(inputs->get_Count(), 2);
  EXPECT_EQ(inputs->InputSocketDefItemAt(0)->get_Name(), "DataSource");
  EXPECT_EQ(inputs->InputSocketDefItemAt(0)->get_DisplayName(), "Input data source");
  EXPECT_EQ(inputs->InputSocketDefItemAt(1)->get_Name(), "ControlVariables");
  Ref<IQZTuneNormDataSourceSocketDef> def =
      inputs->InputSocketDefItemAt(0)->get_SocketDef().As<IQZTuneNormDataSourceSocketDef>();
  ASSERT_TRUE(def);
  Ref<IQZTuneNormColumnDefsVendor> columns = def->get_ColumnDefsVendor();
  ASSERT_TRUE(columns);
  // 17 is 16 + 1, so exactly two usage type bits are set; an extra or a lost bit changes the
  // number and fails the check.
  EXPECT_EQ(columns->get_ValidContextUsageTypes().Bits(), 17);
  EXPECT_FALSE(columns->get_UsageTypeConfigurable());

  Ref<IQZModelOutputSocketDefItems> outputs = Vendor()->get_OutputSocketDefs();
  ASSERT_EQ(outputs->get_Count(), 2);
  const char* names[] = {"DataSource_1", "DataSource_2"};
  const char* captions[] = {"Output data set 1", "Output data set 2"};
  // The names are compared twice, in the vendor's definitions and on the engine's ports, since the
  // two must agree. Through columns are expected from the first output alone: i == 0 is true for
  // DataSource_1 and false for DataSource_2.
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(outputs->OutputSocketDefItemAt(i)->get_Name(), names[i]);
    EXPECT_EQ(outputs->OutputSocketDefItemAt(i)->get_DisplayName(), captions[i]);
    EXPECT_EQ(e->get_OutputPorts()->PortItemAt(i)->get_Name(), names[i]);
    EXPECT_EQ(outputs->OutputSocketDefItemAt(i)
                  ->get_SocketDef()
                  .As<IQZDerivedDataSourceOutputSocketDef>()
                  ->get_GenerateThroughColumns(),
              i == 0);
  }
  // The engine answers the learner interfaces; the partition provider is its proxy.
  Ref<IQZModelComponentEngine> engine = c->get_Engine();
  EXPECT_TRUE(engine.As<IQZNormalDataSourceModelComponentEngine>());
  EXPECT_TRUE(engine.As<IQZDataSourceModelComponentEngine>());
  EXPECT_TRUE(engine.As<IQZAllowMissingValuesController>());
  EXPECT_TRUE(engine.As<IQZLearnPartitionProvider>());
  EXPECT_TRUE(engine.As<IQZRandomConfigurator>());
  Ref<IQZDerivedDataSource> view;
  // With two outputs, 2 is the first index past the end, which tests the upper bound exactly.
  EXPECT_EQ(ErrorOf([&] { e->GetOutputDerivedDataSource(2, view); }),
            "Index value 2 of \"OutputDataSource\" parameter is out of [0; 1] range");
}

TEST_F(NormEngine, SyncPortsHandsTheSourceItsCollaboratorsAndSubscribesOnce) {
  Ref<IQZModelComponent> c = Linked();
  TLearnerEngine* e = EngineOf<TLearnerEngine>(c.get());
  // Repeated on purpose: if each call subscribed again, the single partition change and the single
  // Touch below would be counted many times instead of once.
  for (int i = 0; i < 10; ++i) e->SyncPorts();
  TQZTuneNormDataSource* source = Source(e);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->get_NormalDataOptionsController().get(), e->NormalDataOptionsController());
  EXPECT_EQ(source->get_LearnDataOptionsController().get(), e->LearnDataOptionsController());
  EXPECT_TRUE(SameInstance(source->get_AllowMissingValuesController().get(),
                           static_cast<IQZAllowMissingValuesController*>(e)));
  EXPECT_TRUE(SameInstance(source->get_RandomConfigurator().get(), e->get_Random().get()));
  EXPECT_TRUE(e->get_TuneNormColumnDefs());
  EXPECT_TRUE(SameInstance(e->get_LearnPartition().get(),
                           static_cast<IQZLearnPartition*>(source->LearnPartition())));

  // Linking and syncing may already have invalidated the outputs, so this count restarts here.
  // PartitionChanges is not reset, so the 1 expected below also shows that the setup raised no
  // partition change.
  e->Invalidations = 0;
  source->NotifyPartitionChange();
  EXPECT_EQ(e->PartitionChanges, 1);
  // The last table is the one Linked has just connected, so touching it must travel through the
  // source to InvalidateOutputs.
  fTables.back()->Touch();
  EXPECT_EQ(e->Invalidations, 1);
}

// The options controllers are the kind's own when it makes them, the defaults otherwise; the
// source gets the engine's.
TEST_F(NormEngine, TheOptionsControllersAreTheKindsOwn) {
  // The second vendor needs its own place under the root before a component is made from it, as
  // SetUp does for the fixture's vendor.
  Ref<TOwnOptionsLearnerVendor> own = Make<TOwnOptionsLearnerVendor>();
  fRoot->Place(own->Scope()->AsScope());
  Ref<IQZModelComponent> c = Linked(static_cast<IQZLearnerTestEngineVendor*>(own.get()));
  TLearnerEngine* e = EngineOf<TLearnerEngine>(c.get());
  ASSERT_TRUE(e);
  EXPECT_TRUE(IsObjectOf<TOwnNormalOptions>(e->NormalDataOptionsController()));
  EXPECT_TRUE(IsObjectOf<TOwnLearnOptions>(e->LearnDataOptionsController()));
  // The engine's own controllers were already checked before this call; from here on the test
  // looks at the handover to the source.
  e->SyncPorts();
  TQZTuneNormDataSource* source = Source(e);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->get_NormalDataOptionsController().get(), e->NormalDataOptionsController());
  EXPECT_EQ(source->get_LearnDataOptionsController().get(), e->LearnDataOptionsController());

  Ref<IQZModelComponent> plain = Linked();
  TLearnerEngine* p = EngineOf<TLearnerEngine>(plain.get());
  // TOwnNormalOptions derives from the default class, so finding the default type would not by
  // itself rule out the derived one. Hence the pair of checks for each controller.
  EXPECT_FALSE(IsObjectOf<TOwnNormalOptions>(p->NormalDataOptionsController()));
  EXPECT_TRUE(IsObjectOf<TQZDefaultNormalDataOptionsController>(p->NormalDataOptionsController()));
  EXPECT_FALSE(IsObjectOf<TOwnLearnOptions>(p->LearnDataOptionsController()));
  EXPECT_TRUE(IsObjectOf<TQZDefaultLearnDataOptionsController>(p->LearnDataOptionsController()));
}

// The configuration scheme names the stored choice with its caption.
TEST_F(NormEngine, TheSchemeCaptionsAllowMissingValues) {
  // Made without a component, which shows that the scheme can be described before the engine is
  // attached to anything.
  Ref<TLearnerEngine> e = Make<TLearnerEngine>(nullptr);
  Ref<IQZConfigSchemeType> type = e->GetConfigSchemeType();
  Ref<IQZConfigSchemeAttributes> attributes = type->get_Attributes();
  // The starting text stays if no attribute has the name, so the failure message tells a missing
  // attribute from a wrong caption.
  std::string caption = "(none)";
  for (int32_t i = 0; i < attributes->get_Count(); ++i)
    if (attributes->getItem(i)->get_Name() == "AllowMissingValues")
      caption = attributes->getItem(i)->get_Caption();
  EXPECT_EQ(caption, "Разрешить пропущенные значения во входном источнике");
  e->Dispose();
}

TEST_F(NormEngine, AllowMissingValuesIsTheUsersChoiceOnlyWhenUserDefined) {
  // Setup is the expected get_SetupMissingValuesTreatment, Fresh the value before any set,
  // AfterSet the value after setting true, Changes the number of notices and Stored whether the
  // attribute is written.
  struct TCase {
    TQZNormalDataMissingValuesTreatment Treatment;
    bool Setup, Fresh, AfterSet;
    int Changes;
    bool Stored;
  };
  const std::vector<TCase> cases = {
      {mvtThrowError, false, false, false, 0, false},
      {mvtAllow, false, true, true, 0, false},
      {mvtUserDefined, true, false, true, 1, true},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.Treatment));
    Ref<TLearnerEngine> e = Make<TLearnerEngine>();
    e->Treatment = k.Treatment;
    // The delegate takes a lambda without captures, and such a lambda can still reach a static
    // local. Being static it survives the loop pass, so it is set back to 0 for each case.
    static int changes;
    changes = 0;
    auto counting = TQZUniversalDelegateHelper<IQZNotifyDelegate>::New(
        static_cast<TQZObject*>(e.get()), [](void*) { ++changes; }, udmNoReference);
    Ref<IQZDelegateConnectionCookie> cookie = e->GetChangeNotifier()->Advise(counting.get());
    EXPECT_EQ(e->get_SetupMissingValuesTreatment(), k.Setup);
    EXPECT_EQ(e->get_AllowMissingValues(), k.Fresh);
    // Set twice to separate a call from a change: under mvtUserDefined the first call turns false
    // into true and gives one notice, the second finds true already and gives none. The other two
    // treatments give no notice at all.
    e->set_AllowMissingValues(true);
    e->set_AllowMissingValues(true);
    EXPECT_EQ(e->get_AllowMissingValues(), k.AfterSet);
    EXPECT_EQ(changes, k.Changes);
    // The subscription ends before saving and disposal, so the counter sees nothing but the two
    // set calls.
    UnadviseCookie(cookie, true);

    const std::string xml = Saved(e.get());
    EXPECT_EQ(xml.find("AllowMissingValues") != std::string::npos, k.Stored) << xml;
    Ref<TLearnerEngine> loaded = Make<TLearnerEngine>();
    // Has to come before Load, because a stored value is accepted only if the treatment is
    // mvtUserDefined while reading.
    loaded->Treatment = k.Treatment;
    Load(loaded.get(), xml);
    EXPECT_EQ(loaded->get_AllowMissingValues(), k.AfterSet);
    DisposeObject(static_cast<IQZNormalDataSourceModelComponentEngine*>(loaded.get()), false);
    DisposeObject(static_cast<IQZNormalDataSourceModelComponentEngine*>(e.get()), false);
  }
  // A stored value is read only under mvtUserDefined.
  Ref<TLearnerEngine> user = Make<TLearnerEngine>();
  user->Treatment = mvtUserDefined;
  user->set_AllowMissingValues(true);
  const std::string xml = Saved(user.get());
  Ref<TLearnerEngine> other = Make<TLearnerEngine>();
  // At this point the engine still has the default mvtThrowError, so the stored true is passed
  // over. Switching to mvtUserDefined afterwards does not bring it back, and the answer is false.
  Load(other.get(), xml);
  other->Treatment = mvtUserDefined;
  EXPECT_FALSE(other->get_AllowMissingValues());
  DisposeObject(static_cast<IQZNormalDataSourceModelComponentEngine*>(user.get()), false);
  DisposeObject(static_cast<IQZNormalDataSourceModelComponentEngine*>(other.get()), false);
}

TEST_F(NormEngine, APartitionByColumnNeedsABooleanGroupColumn) {
  Ref<TGroupLearnerVendor> vendor = Make<TGroupLearnerVendor>();
  fRoot->Place(vendor->Scope()->AsScope());
  Ref<IQZModelComponent> c = Linked(static_cast<IQZLearnerTestEngineVendor*>(vendor.get()));
  TLearnerEngine* e = EngineOf<TLearnerEngine>(c.get());
  // Turns the partition checks on; without it every case below would end in "(no error)".
  e->SetupPartition = true;
  TQZTuneNormDataSource* source = Source(e);
  ASSERT_TRUE(source);
  TQZLearnPartitionSettings* partition = source->LearnPartition();
  // The kind's own column settings reach the input's definition.
  Ref<IQZTuneNormDataSourceSocketDef> def = static_cast<IQZLearnerTestEngineVendor*>(vendor.get())
                                                ->get_InputSocketDefs()
                                                ->InputSocketDefItemAt(0)
                                                ->get_SocketDef()
                                                .As<IQZTuneNormDataSourceSocketDef>();
  ASSERT_TRUE(def);
  EXPECT_TRUE(def->get_ColumnDefsVendor()->get_UsageTypeConfigurable());
  // ASSERT_TRUE returns from the function it stands in, so the lambda must return void, and a
  // missing column ends this lambda but not the test.
  auto usageOf = [&](const char* name, TQZUsageType usage) {
    Ref<IQZTuneColumnDef> def = source->TuneNormColumnDefs()->FindTuneColumnDef(name);
    ASSERT_TRUE(def) << name;
    def->set_UsageType(usage);
  };
  // FlagUsage is applied to the "flag" column in each case, even where Column names another one.
  struct TCase {
    const char* Name;
    TQZLearnPartitionMethod Method;
    const char* Column;
    TQZUsageType FlagUsage;
    std::string Error;
  };
  // The by-column cases follow the order of the checks: a name is set, the column exists, it is
  // Boolean, it has the group usage. "flag" with utUnspecified passes the first three and fails
  // the last; with utGroup it passes all four. "sequence" keeps the unknown name "nothing" and
  // still succeeds, as the name matters only for tsmByColumn.
  const std::vector<TCase> cases = {
      {"random", tsmRandom, "", utUnspecified, "(no error)"},
      {"sequence", tsmSequence, "nothing", utUnspecified, "(no error)"},
      {"no column", tsmByColumn, "", utUnspecified, "No column for partition by column set"},
      {"unknown", tsmByColumn, "nothing", utUnspecified,
       "No nothing column for partition by column"},
      {"not Boolean", tsmByColumn, "a", utUnspecified,
       "\"a\" column for partition by column must be related to the logical data type"},
      {"not a group", tsmByColumn, "flag", utUnspecified,
       "Usage type was changed for \"flag\" column for partition by column"},
      {"a group", tsmByColumn, "flag", utGroup, "(no error)"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    partition->SetLearnPartitionMethod(k.Method);
    partition->SetPartitionColumnName(k.Column);
    // All cases share one source, so the usage is written each time and no case inherits it from
    // the one before.
    usageOf("flag", k.FlagUsage);
    EXPECT_EQ(ErrorOf([&] { e->Verify(); }), k.Error);
    // Every failure names the property the user fixes.
    std::string property = "(none)";
    // Verify runs a second time because ErrorOf yields just the text. An exception of another type
    // is not caught here and fails the test.
    try {
      e->Verify();
    } catch (const EQZPropertyException& error) {
      property = error.PropertyName();
    }
    EXPECT_EQ(property,
              k.Error == testing::kNoError ? "(none)" : "LearnPartition.PartitionColumnName");
  }
  // Skipped while a change is pending or without the partition setup; the run stops before
  // its preparation.
  partition->SetPartitionColumnName("");
  // The last case left tsmByColumn in force, so the empty name is now an error; the open operation
  // holds it back, and it appears once the operation has ended.
  Ref<IQZOperationBrackets> brackets = e->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  EXPECT_EQ(ErrorOf([&] { e->Verify(); }), "(no error)");
  brackets->EndOperation(cookie);
  EXPECT_EQ(ErrorOf([&] { e->ExecuteEx(NewProcess().get()); }),
            "No column for partition by column set");
  // Zero prepared runs proves that ExecuteEx raised the error before the source did any work.
  EXPECT_EQ(source->PreparedRuns(), 0);
  // The column name is still empty, so the clean result comes from the flag alone.
  e->SetupPartition = false;
  EXPECT_EQ(ErrorOf([&] { e->Verify(); }), "(no error)");
}

TEST_F(NormEngine, EveryRunLetsTheSourcePrepareItsNormalisation) {
  Ref<IQZModelComponent> c = Linked();
  TLearnerEngine* e = EngineOf<TLearnerEngine>(c.get());
  // The run needs an open input; the other tests here stop at linking or at Verify's errors and do
  // without this step.
  OpenInput(c.get(), "DataSource");
  Ref<IQZProgressTrackerProcess> p = NewProcess();
  e->ExecuteEx(p.get());
  // Both hooks come before ExecuteEngine, so the learner starts with the preparation finished and
  // with its source and provider in place.
  EXPECT_EQ(e->Steps, (std::vector<std::string>{"before", "after", "execute with input"}));
  EXPECT_EQ(Source(e)->PreparedRuns(), 1);
  EXPECT_EQ(static_cast<int>(p->GetStatus()), static_cast<int>(ptpsCompleted));
  // The input stays available after a completed run; Deactivate is what releases it, together with
  // the provider.
  EXPECT_TRUE(e->InputTuneNormDataSource());
  e->Deactivate();
  EXPECT_FALSE(e->InputTuneNormDataSource());
  EXPECT_FALSE(e->NormalDataProvider());
}

}  // namespace
}  // namespace qz
