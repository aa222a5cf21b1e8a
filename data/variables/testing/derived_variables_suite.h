// Fixtures of derived variables (the node's engine, the build events, a change counter and the
// fixture of a derived set with its input) and the tests that reach the output mappings only
// through their interfaces, run once per kind of mapping (TOutputMappingKind). A test program
// includes this header in one source file and instantiates the suite with its kinds:
//
//     INSTANTIATE_TEST_SUITE_P(Kinds, DerivedVariablesMappingSuite,
//                              ::testing::Values(testing::TestOutputMappingKind()),
//                              testing::OutputMappingKindName);
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/errors/queued_exceptions.h"
#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/table/testing/derived_fixtures.h"
#include "data/testing/proxy_fixtures.h"
#include "data/variables/derived_variables.h"
#include "data/variables/testing/mapping_fixtures.h"

namespace qz::testing {

using Names = std::vector<std::string>;

// ---------------------------------------------------------------------------------------
// Fixtures of derived variables

// The node's engine: derives children of input variables (by name), adds newborns, computes
// derived values from their tokens, and logs every call in order.
class TEngine : public TQZImplements<TQZInterfacedObject, IQZDerivedVariableDelegate,
                                     IQZDeriveProxyVariablesBornDelegate,
                                     IQZDeriveProxyVariableDeriveDelegate> {
  QZ_CLASS(TEngine, TQZInterfacedObject)

 public:
  struct TChild {
    int32_t Token;
    TQZDataType Type;
    std::string Postfix;
  };
  struct TNewborn {
    int32_t Token;
    std::string Name;
    TQZDataType Type;
    TQZProxyRequiredType Required;
  };

  // IQZDerivedVariableDelegate: the value of token (Values), written through the variable.
  void Invoke(IQZVariable* variable, int32_t token) override {
    ValueCalls.fetch_add(1);
    {
      std::lock_guard lock(fLogLock);
      Log.push_back("value " + variable->get_Name() + " " + std::to_string(token));
    }
    if (OnValue) OnValue(variable, token);
    if (Fail) throw std::runtime_error("engine failed");
    Ref<IQZEditableVariable> editable = Ref<IUnknown>(variable).As<IQZEditableVariable>();
    editable->GetEditableValue()->set_AsVariant(Values[token]);
  }
  // IQZDeriveProxyVariablesBornDelegate
  void Invoke(IQZDeriveProxyVariableInfosBuilder* builder) override {
    Log.push_back("born");
    for (const TNewborn& n : Newborns)
      builder->AddVariable(n.Token, n.Name, "", n.Type, n.Required);
  }
  // IQZDeriveProxyVariableDeriveDelegate
  void Invoke(IQZDeriveProxyVariableInfoItemBuilder* builder) override {
    const std::string name = builder->get_Source()->get_Name();
    Log.push_back("derive " + name);
    for (const TChild& c : Children[name]) builder->AddVariableType(c.Token, c.Type, c.Postfix);
  }

  std::map<std::string, std::vector<TChild>> Children;
  std::vector<TNewborn> Newborns;
  std::map<int32_t, Variant> Values;
  std::function<void(IQZVariable*, int32_t)> OnValue;
  bool Fail = false;
  std::atomic<int> ValueCalls{0};
  Names Log;

 private:
  std::mutex fLogLock;
};

// Logs the two notifications around a generation into the engine's log.
class TBuildEvents {
 public:
  TBuildEvents(IQZDerivedVariables* vars, Names& log) : fLog(log) {
    AdviseMethod(vars->get_OnBeforeBuildVariableInfos().get(),
                 MakeNotifyMethod<&TBuildEvents::Before>(this), fBefore);
    AdviseMethod(vars->get_OnAfterBuildVariableInfos().get(),
                 MakeNotifyMethod<&TBuildEvents::After>(this), fAfter);
  }
  ~TBuildEvents() {
    UnadviseCookie(fBefore, true);
    UnadviseCookie(fAfter, true);
  }

 private:
  void Before() { fLog.push_back("before"); }
  void After() { fLog.push_back("after"); }
  Names& fLog;
  Ref<IQZDelegateConnectionCookie> fBefore, fAfter;
};

// Counts the OnChange notifications of a set.
class TChanges {
 public:
  explicit TChanges(IQZVariables* vars) {
    AdviseMethod(vars->get_OnChange().get(), MakeNotifyMethod<&TChanges::Note>(this), fCookie);
  }
  ~TChanges() { UnadviseCookie(fCookie, true); }
  int Count = 0;

 private:
  void Note() { ++Count; }
  Ref<IQZDelegateConnectionCookie> fCookie;
};

class DerivedVariablesTest : public ::testing::Test {
 protected:
  // The vendor of the derived variables' list: the test mapping's output vendor here.
  virtual Ref<IQZOutputVariablesVendor> MakeVendor() {
    return TestOutputMappingKind().Vendor(false);
  }
  void SetUp() override {
    RegisterDataModule();
    // The input: Amount = 5, Name = "x", active.
    fInput->Edit();
    AddInput("Amount", dtInteger, Variant(int64_t{5}));
    AddInput("Name", dtString, Variant(std::string("x")));
    fInput->Post();
    Activate(fInput.get());
    fVars->Items()->SetVariablesVendor(MakeVendor().get());
  }

  void AddInput(const std::string& name, TQZDataType type, const Variant& value) {
    TQZVariable* v = fInput->Items()->AddVariable();
    v->SetName(name);
    v->SetDataType(type);
    v->SetValue(value);
  }
  static void Activate(TQZVariables* vars) {
    vars->Open();
    vars->FinishOpen(false);
  }
  // A fresh set and engine.
  void Reset() {
    fCookies.clear();
    fVars = NewOwned<TQZDerivedVariables>();
    fVars->Items()->SetVariablesVendor(MakeVendor().get());
    fEngine = Make<TEngine>();
  }
  IQZVariables* InputIntf() { return static_cast<IQZEditableVariables*>(fInput.get()); }
  IQZDerivedVariables* Intf() { return static_cast<IQZDerivedVariables*>(fVars.get()); }
  void Connect() { fVars->SetInputVariables(static_cast<IQZEditableVariables*>(fInput.get())); }
  // Advises the engine on the three delegates.
  void AdviseEngine() {
    AdviseValues();
    AdviseBuilders();
  }
  void AdviseValues() {
    fCookies.push_back(Intf()->get_OnDerivedVariable()->Advise(
        static_cast<IQZDerivedVariableDelegate*>(fEngine.get())));
  }
  void AdviseBuilders() {
    fCookies.push_back(Intf()->get_OnProxyVariablesBorn()->Advise(
        static_cast<IQZDeriveProxyVariablesBornDelegate*>(fEngine.get())));
    fCookies.push_back(Intf()->get_OnProxyVariableDerive()->Advise(
        static_cast<IQZDeriveProxyVariableDeriveDelegate*>(fEngine.get())));
  }
  // Generation, synchronisation, Prepare and activation, as a port runs them.
  void Build() {
    fVars->GenerateProxyVariableInfos(gpmGenerate);
    bool unrestored = false;
    fVars->SyncVariables({roCanRaiseError}, true, unrestored);
    EXPECT_FALSE(unrestored);
    fVars->Prepare();
    Activate(fVars.get());
  }
  // "name:o|p|c|n" per info.
  Names Infos() { return DescribeProxyInfos(fVars->ProxyVariableInfos()); }
  // "name->source" per output variable ("name" alone when unlinked).
  Names Links() {
    Names out;
    TQZVariableItems* items = fVars->Items();
    for (int32_t i = 0; i < items->GetCount(); ++i) {
      TQZVariable* v = items->VariableAt(i);
      Ref<IQZVariableInfo> src = Mapping(v)->get_Source();
      out.push_back(v->Name() + (src ? "->" + src->get_Name() : ""));
    }
    return out;
  }
  static Ref<IQZVariableInfoMappingTarget> Mapping(TQZVariable* v) {
    return VariableMappingOf(VariableInfoIntf(v));
  }
  TQZDerivedVariable* Var(const std::string& name) {
    return static_cast<TQZDerivedVariable*>(fVars->Items()->FindVariable(name));
  }
  // An output variable added by hand, its mapping recording sourceName only.
  TQZDerivedVariable* AddOutput(const std::string& name, TQZDataType type,
                                const std::string& sourceName) {
    fVars->Edit();
    auto* v = static_cast<TQZDerivedVariable*>(fVars->Items()->AddVariable());
    v->SetName(name);
    v->SetDataType(type);
    RecordSourceName(VariableInfoIntf(v), sourceName);
    fVars->Post();
    return v;
  }

  // The restore cases of SyncVariables over the infos Total (Integer) and Ratio (Float) that
  // PrepareSyncRestore generates: an output variable "Out" of Type recording Source, the options,
  // and what comes of it.
  struct TSyncRestoreCase {
    const char* Label;
    TQZDataType Type;
    const char* Source;
    TQZReviveOptions Options;
    std::string Error;
    bool Unrestored;
    bool Linked;
    bool Killed;
  };
  static std::vector<TSyncRestoreCase> SyncRestoreCases() {
    const std::string incompatible =
        "Out variable type is not compatible with Ratio source variable type";
    const std::string missing =
        "Failed to find the source variable Gone for the configurable "
        "variable Out";
    return {
        // A Float variable takes an Integer source; an Integer one refuses a Float source.
        {"float from integer", dtFloat, "Total", {}, kNoError, false, true, false},
        {"integer from integer",
         dtInteger,
         "Total",
         {roCanRaiseError},
         kNoError,
         false,
         true,
         false},
        {"incompatible, no options", dtInteger, "Ratio", {}, kNoError, true, false, false},
        {"incompatible, kill", dtInteger, "Ratio", {roKillUnrestored}, kNoError, true, false, true},
        {"incompatible, raise",
         dtInteger,
         "Ratio",
         {roCanRaiseError},
         incompatible,
         false,
         false,
         false},
        {"missing, no options", dtInteger, "Gone", {}, kNoError, true, false, false},
        {"missing, kill", dtInteger, "Gone", {roKillUnrestored}, kNoError, true, false, true},
        {"missing, raise and kill", dtInteger, "Gone",
         TQZReviveOptions{roCanRaiseError, roKillUnrestored}, missing, false, false, true},
    };
  }
  void PrepareSyncRestore() {
    fEngine->Newborns = {{1, "Total", dtInteger, prtOptional}, {2, "Ratio", dtFloat, prtOptional}};
    AdviseEngine();
    fVars->StoreSyncThroughVariables(false);
    fVars->GenerateProxyVariableInfos(gpmGenerate);
    ASSERT_EQ(Infos(), (Names{"Total:n", "Ratio:n"}));
  }
  // The case's variable alone in the list, then the restore: its error and unrestored flag
  // checked.
  TQZDerivedVariable* RunSyncRestoreCase(const TSyncRestoreCase& c) {
    fVars->Edit();
    fVars->Items()->Clear();
    fVars->Post();
    TQZDerivedVariable* out = AddOutput("Out", c.Type, c.Source);
    bool unrestored = false;
    EXPECT_EQ(ErrorOf([&] { fVars->SyncVariables(c.Options, false, unrestored); }), c.Error);
    EXPECT_EQ(unrestored, c.Unrestored);
    return out;
  }

  Owned<TQZVariables> fInput = NewOwned<TQZVariables>();
  Owned<TQZDerivedVariables> fVars = NewOwned<TQZDerivedVariables>();
  Ref<TEngine> fEngine = Make<TEngine>();
  std::vector<Ref<IQZDelegateConnectionCookie>> fCookies;
};

class DerivedVariablesMappingSuite : public DerivedVariablesTest,
                                     public ::testing::WithParamInterface<TOutputMappingKind> {
 protected:
  Ref<IQZOutputVariablesVendor> MakeVendor() override { return GetParam().Vendor(false); }
};

// ---------------------------------------------------------------------------------------
// Synchronisation

TEST_P(DerivedVariablesMappingSuite, SyncVariablesRestoresRecordedMappingsAsItsOptionsSay) {
  PrepareSyncRestore();
  for (const TSyncRestoreCase& c : SyncRestoreCases()) {
    SCOPED_TRACE(c.Label);
    TQZDerivedVariable* out = RunSyncRestoreCase(c);
    EXPECT_EQ(Mapping(out)->get_Source() != nullptr, c.Linked);
    // An unlinked mapping keeps the name unless it was killed.
    EXPECT_EQ(Mapping(out)->get_SourceName(), c.Killed ? "" : c.Source);
    // Without automatic synchronisation nothing is added for the other infos.
    EXPECT_EQ(fVars->Count(), 1);
  }
}

TEST_P(DerivedVariablesMappingSuite, SyncThroughVariablesNotifiesOnceAndIsPersisted) {
  Connect();
  fVars->StoreSyncThroughVariables(false);
  fVars->GenerateProxyVariableInfos(gpmGenerate);
  TChanges changes(Intf());
  Intf()->set_SyncThroughVariables(false);
  EXPECT_EQ(changes.Count, 0);
  EXPECT_EQ(fVars->Count(), 0);
  Intf()->set_SyncThroughVariables(true);
  EXPECT_EQ(changes.Count, 1);  // once, at the end of the bracket
  EXPECT_EQ(Links(), (Names{"Amount->Amount", "Name->Name"}));
  Intf()->set_SyncThroughVariables(true);
  EXPECT_EQ(changes.Count, 1);  // unchanged: nothing
  Intf()->set_SyncThroughVariables(false);
  EXPECT_EQ(changes.Count, 2);
  EXPECT_FALSE(Intf()->get_SyncThroughVariables());

  // Stored under its key; true is the default. Loading stores it without synchronising.
  Ref<IQZConfigSchemeType> type = fVars->GetConfigSchemeType();
  Ref<IQZConfigSchemeAttribute> attribute = type->FindAttribute("SyncThroughVariables");
  ASSERT_TRUE(attribute);
  EXPECT_EQ(attribute->get_Caption(), "Автоматическая синхронизации сквозных переменных");
  std::vector<Ref<IQZConfig>> docs;
  auto save = [&](TQZDerivedVariables* vars) {
    Ref<IQZConfig> doc = CreateConfig(CreateScheme("Variables", type.get()).get());
    docs.push_back(doc);
    Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("Variables", nullptr);
    vars->SaveConfig(root.get());
    return root.As<IQZConfigReaderElement>();
  };
  Ref<IQZConfigReaderElement> saved = save(fVars.get());
  Owned<TQZDerivedVariables> loaded = NewOwned<TQZDerivedVariables>();
  loaded->Items()->SetVariablesVendor(MakeVendor().get());
  loaded->LoadConfig(saved.get());
  EXPECT_FALSE(loaded->GetSyncThroughVariables());
  // Without automatic synchronisation every variable is stored: the mapping is the user's.
  EXPECT_EQ(loaded->Count(), 2);
  loaded->StoreSyncThroughVariables(true);
  Ref<IQZConfigReaderElement> defaults = save(loaded.get());
  fVars->LoadConfig(defaults.get());
  EXPECT_TRUE(fVars->GetSyncThroughVariables());
  // With it, variables that carry nothing of their own are left to the synchronisation.
  EXPECT_EQ(fVars->Count(), 0);
}
// ---------------------------------------------------------------------------------------
// Verification and state

TEST_P(DerivedVariablesMappingSuite, VerifyReportsEveryProblemAtOnce) {
  fEngine->Newborns = {{1, "Id", dtInteger, prtRequired},
                       {2, "Label", dtString, prtRequired},
                       {3, "Note", dtString, prtOptional}};
  AdviseEngine();
  fVars->StoreSyncThroughVariables(false);
  fVars->GenerateProxyVariableInfos(gpmGenerate);
  AddOutput("Lost", dtString, "Gone");
  AddOutput("Free", dtString, "");
  AddOutput("ByName", dtInteger, "Label");  // names an info: accepted, but maps nothing
  const Names all = {"The input variable Lost has not been mapped to the output variable",
                     "The input variable Free has not been mapped to the output variable",
                     "The required input variable Id has not been mapped to the output variable",
                     "The required input variable Label has not been mapped to the output "
                     "variable"};
  EXPECT_EQ(testing::VerifyMessages(fVars.get()), all);
  EXPECT_EQ(testing::VerifyMessages(Intf()), all);
  // A call through the base classes reports them at once as well.
  EXPECT_EQ(testing::VerifyMessages(static_cast<TQZVariables*>(fVars.get())), all);
  EXPECT_EQ(testing::VerifyMessages(static_cast<TQZCustomVariables*>(fVars.get())), all);

  // Inside an open block the problems join it.
  TQZQueuedExceptionsBlock block;
  fVars->Verify(nullptr, nullptr, false);
  EXPECT_EQ(dynamic_cast<TQZQueueExceptionContext*>(block.Context().get())->Count(), 4);
  block.End(qeaIgnore);

  // Once every mapping is linked and every required info mapped, it passes.
  bool unrestored = false;
  Intf()->set_SyncThroughVariables(true);
  fVars->SyncVariables({}, false, unrestored);
  EXPECT_EQ(testing::VerifyMessages(fVars.get()), Names{});
}

TEST_P(DerivedVariablesMappingSuite, ConfigurableState) {
  struct TCase {
    const char* Label;
    std::vector<TEngine::TNewborn> Newborns;
    std::vector<std::pair<std::string, std::string>> Outputs;  // name, recorded source
    bool Sync;
    TQZVariablesState State;
  };
  const std::vector<TEngine::TNewborn> requiredA = {{1, "A", dtInteger, prtRequired}};
  const std::vector<TEngine::TNewborn> optionalA = {{1, "A", dtInteger, prtOptional}};
  const std::vector<TEngine::TNewborn> twoRequired = {{1, "A", dtInteger, prtRequired},
                                                      {2, "B", dtInteger, prtRequired}};
  const TCase cases[] = {
      {"no variables", requiredA, {}, false, vsPartlyConfigured},
      {"only a name", requiredA, {{"X", "Gone"}}, false, vsPartlyConfigured},
      {"neither source nor name", requiredA, {{"X", ""}}, false, vsInactive},
      {"a name, then neither", requiredA, {{"X", "Gone"}, {"Y", ""}}, false, vsInactive},
      {"all linked", requiredA, {{"X", "A"}}, true, vsConfigured},
      {"all linked, optional", optionalA, {{"X", "A"}}, true, vsConfigured},
      {"a required info without a variable", twoRequired, {{"X", "A"}}, true, vsPartlyConfigured},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    Reset();
    fEngine->Newborns = c.Newborns;
    AdviseBuilders();
    fVars->StoreSyncThroughVariables(false);
    fVars->GenerateProxyVariableInfos(gpmGenerate);
    for (const auto& [name, source] : c.Outputs) AddOutput(name, dtInteger, source);
    if (c.Sync) {
      bool unrestored = false;
      fVars->SyncVariables({}, false, unrestored);
    }
    EXPECT_EQ(Intf()->GetConfigurableState(), c.State);
  }
}

TEST_P(DerivedVariablesMappingSuite, StoredItemsFollowTheSyncSetting) {
  Connect();
  fVars->GenerateProxyVariableInfos(gpmGenerate);
  bool unrestored = false;
  fVars->SyncVariables({}, false, unrestored);
  TQZDerivedVariable* amount = Var("Amount");
  EXPECT_FALSE(amount->StoreItem());  // the mapping only: the synchronisation makes it again
  fVars->StoreSyncThroughVariables(false);
  EXPECT_TRUE(amount->StoreItem());
  EXPECT_EQ(amount->DerivedVariables(), fVars.get());
}

}  // namespace qz::testing
