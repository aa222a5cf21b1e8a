// Loop settings: the defaults, the setters' checks and notifications, the post-tested loop's
// queued checks over a real variables port, the mapped-pair checks and the worker count.
#include "model/control/loop_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"
#include "data/variables/variables.h"
#include "model/control/control_module.h"
#include "model/control/generic_socket_items.h"
#include "model/ports/variables_output_ports.h"
#include "model/testing/socket_fixtures.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using ::qz::testing::ErrorOf;
using ::qz::testing::kNoError;
using ::qz::testing::QueuedMessages;

// Each test gets settings wired to a real output item with a variables port, so linked conditions
// resolve through ports just as the settings ask for them. The hooks append one letter per call to
// fEvents, which lets a test check both which notifications fired and in what order.
class LoopSettings : public ::qz::testing::SocketItemsFixture {
 protected:
  void SetUp() override {
    RegisterModelControlModule();
    SocketItemsFixture::SetUp();
    fOutputs = NewOwned<TQZModelGenericOutputSocketItems>(nullptr, fScope->AsScope(), false);
    TQZModelGenericOutputSocketItem* item = fOutputs->AddGenericOutputItem();
    item->SetItemName("V");
    Ref<IQZModelOutputSocketDefVendor> kind;
    ModelOutputSocketDefVendorsLocator()->GetObject(IQZEditableVariablesOutputSocketDefVendor::IID,
                                                    kind);
    item->SetOutputSocketDefVendor(kind.get());
    // The port kind is applied after the vendor is set. AddVariable later relies on the item
    // having a live variables port.
    item->ApplyPortKind(fOutputs->MappingLocator().get());
    TQZLoopSettingsHooks hooks;
    hooks.Changed = [this] { fEvents += "c"; };
    hooks.OutputsStale = [this] { fEvents += "s"; };
    hooks.ClearIterationConfigurations = [this] { fEvents += "x"; };
    hooks.OutputSocketsChange = [this] { fEvents += "o"; };
    // Condition variables are looked up among these outputs. InputSockets is left unset here, so
    // tests of the loop variable build their own settings with that hook.
    hooks.OutputSockets = [this] { return Items(); };
    fSettings = std::make_unique<TQZLoopSettings>(nullptr, std::move(hooks));
  }
  void TearDown() override {
    // The settings go first because their hooks capture this fixture and read fOutputs. The
    // outputs go before the base fixture tears down, since they were created on its scope.
    fSettings.reset();
    fOutputs.reset();
    SocketItemsFixture::TearDown();
  }
  // The double cast picks one path from the concrete collection to IQZModelSocketItems, through
  // the generic output interface.
  Ref<IQZModelSocketItems> Items() {
    return Ref<IQZModelSocketItems>(static_cast<IQZModelSocketItems*>(
        static_cast<IQZModelGenericOutputSocketItems*>(fOutputs.get())));
  }
  // Adds a variable to the port's own set, then looks it up by name through the socket, the same
  // way a link would see it. The Ref from the lookup dies on return, so the pointer is borrowed
  // and stays valid only while the port's variables keep the info alive.
  IQZVariableInfo* AddVariable(const std::string& name, TQZDataType type) {
    Ref<IQZModelSocket> socket = Items()->SocketItemAt(0)->get_Socket();
    TQZObject* object = nullptr;
    EXPECT_TRUE(TryGetInterfaceObject(socket.get(), object));
    auto* port = dynamic_cast<TQZVariablesOutputSocket*>(object);
    TQZVariables* variables = port->OwnedVariables();
    // The new variable is named and typed between Edit and Post, and looked up only after Post.
    variables->Edit();
    TQZVariable* v = variables->Items()->AddVariable();
    v->SetName(name);
    v->SetDataType(type);
    variables->Post();
    return SocketVariableInfos(Items()->SocketItemAt(0).get())->FindVariableInfo(name).get();
  }
  // Links the condition directly to a variable that exists, so tests start from a resolved type
  // rather than from a bare name.
  void LinkCondition(const std::string& name, TQZDataType type) {
    fSettings->ConditionVariableLink()->set_Variable(AddVariable(name, type));
  }

  Owned<TQZModelGenericOutputSocketItems> fOutputs;
  std::unique_ptr<TQZLoopSettings> fSettings;
  // Holds c for changed, s for stale outputs, x for cleared iteration configurations and o for
  // changed output sockets, in call order.
  std::string fEvents;
};

TEST_F(LoopSettings, ANewLoopCountsTenIterationsWithAutodetectedThreads) {
  EXPECT_EQ(fSettings->LoopKind(), lkFor);
  EXPECT_EQ(fSettings->IterationCount(), 10);
  EXPECT_EQ(fSettings->TerminateCondition(), rtEqual);
  EXPECT_TRUE(fSettings->CompareValue().IsEmpty());
  EXPECT_EQ(fSettings->GroupProcessingKind(), gpkFixedGroupSize);
  EXPECT_EQ(fSettings->GroupSize(), 1);
  EXPECT_EQ(fSettings->GroupCount(), 10);
  EXPECT_TRUE(fSettings->GroupDataSourceSocketGuid().IsEmpty());
  // The autodetect constant equals -1, as the next test shows when it reads the untouched default
  // back.
  EXPECT_EQ(fSettings->MaxThreadCount(), LoopMaxThreadCountAutodetect);
  EXPECT_FALSE(fSettings->ParallelProcessing());
  EXPECT_FALSE(fSettings->AppendIterationIdentifiers());
  EXPECT_FALSE(fSettings->IgnoreErrors());
  EXPECT_FALSE(fSettings->ConditionVariableLink()->get_Assigned());
  EXPECT_FALSE(fSettings->LoopVariableLink()->get_Assigned());
  EXPECT_EQ(GetEnumTypeCaption(EnumInfoOf<TQZLoopKind>()), "Loop Type");
  EXPECT_EQ(GetEnumValueCaption(lkRepeat), "Postcondition loop");
  EXPECT_EQ(GetEnumValueCaption(gpkGroupByUniqueValues), "Grouping by the unique values fields");
}

// Every refused value must raise EQZPropertyException carrying both the message and the property
// name. The cases sit at or just past the limits: 0 and -2 threads, -1 iterations, 0 for the group
// settings.
TEST_F(LoopSettings, SettersRefuseBadValuesNamingTheSetting) {
  struct Case {
    const char* property;
    std::function<void()> set;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"MaxThreadCount", [&] { fSettings->SetMaxThreadCount(0); },
       "Maximum thread count must be no less than 1"},
      {"MaxThreadCount", [&] { fSettings->SetMaxThreadCount(-2); },
       "Maximum thread count must be no less than 1"},
      {"IterationCount", [&] { fSettings->SetIterationCount(-1); },
       "Iteration count cannot be negative"},
      {"GroupSize", [&] { fSettings->SetGroupSize(0); }, "Group row count must be positive"},
      {"GroupCount", [&] { fSettings->SetGroupCount(0); }, "Group count must be positive"},
  };
  for (const Case& c : cases) {
    try {
      c.set();
      // Reaching this line means the setter returned normally, which is a failure even if the
      // stored value did not change.
      ADD_FAILURE() << c.property << " accepted";
    } catch (const EQZPropertyException& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(e.PropertyName(), c.property);
    }
  }
  // A refused value must leave the old setting in place and send no notification, so the checks
  // have to run before the assignment and the hooks.
  EXPECT_EQ(fSettings->MaxThreadCount(), -1);
  EXPECT_EQ(fSettings->IterationCount(), 10);
  EXPECT_EQ(fSettings->GroupSize(), 1);
  EXPECT_EQ(fSettings->GroupCount(), 10);
  EXPECT_EQ(fEvents, "");

  // These are the accepted edges: one thread, -1 as autodetect although -2 is refused, and zero
  // iterations although -1 is refused. Three real changes give exactly three letters.
  fSettings->SetMaxThreadCount(1);
  fSettings->SetMaxThreadCount(-1);
  fSettings->SetIterationCount(0);
  EXPECT_EQ(fSettings->IterationCount(), 0);
  EXPECT_EQ(fEvents, "ccc");
}

TEST_F(LoopSettings, SettersNotifyWhatTheChangeTouchesAndNothingForTheSameValue) {
  // Both calls repeat the defaults, so no hook may run.
  fSettings->SetLoopKind(lkFor);
  fSettings->SetCompareValue(Variant());
  EXPECT_EQ(fEvents, "");
  fSettings->SetLoopKind(lkRepeat);
  // The order matters as well as the set: outputs are marked stale and the iteration
  // configurations cleared before the general change is announced.
  EXPECT_EQ(fEvents, "sxc");
  fEvents.clear();
  fSettings->SetGroupProcessingKind(gpkFixedGroupCount);
  EXPECT_EQ(fEvents, "sxc");
  fEvents.clear();
  fSettings->SetAppendIterationIdentifiers(true);
  // Appending identifiers alters the outputs but leaves the iteration configurations alone, hence
  // no x.
  EXPECT_EQ(fEvents, "sc");
  fEvents.clear();
  fSettings->SetIgnoreErrors(true);
  // Ignoring errors affects the set of output sockets, so it sends o instead of s.
  EXPECT_EQ(fEvents, "oc");
  fEvents.clear();
  // The same value of another Variant type is a change.
  fSettings->SetCompareValue(Variant(int64_t{1}));
  fSettings->SetCompareValue(Variant(1.0));
  fSettings->SetCompareValue(Variant(1.0));
  // Going from empty to integer 1 and from integer 1 to 1.0 are two changes. Repeating 1.0 is
  // silent.
  EXPECT_EQ(fEvents, "cc");
}

// The settings are made wrong for a post-tested loop first, while the kind is still lkFor, to show
// that Verify ignores them until the kind changes.
TEST_F(LoopSettings, VerifyChecksOnlyThePostTestedLoop) {
  fSettings->SetParallelProcessing(true);
  fSettings->SetTerminateCondition(rtIsTrue);
  EXPECT_EQ(ErrorOf([&] { fSettings->Verify(); }), kNoError);

  fSettings->SetLoopKind(lkRepeat);
  // Inside the queue Verify continues past a failure, so all three messages appear in the order of
  // its checks. With no variable linked the type reads as Undefined, which rtIsTrue cannot use.
  EXPECT_EQ(
      QueuedMessages([&] { fSettings->Verify(); }),
      (std::vector<std::string>{
          "Posttested loop does not support parallel processing",
          "No variable to check the loop termination condition",
          "\"true\" loop termination condition is not compatible with \"Undefined\" data type"}));
  // Outside a queued block the first failure raises.
  EXPECT_EQ(ErrorOf([&] { fSettings->Verify(); }),
            "Posttested loop does not support parallel processing");
}

TEST_F(LoopSettings, TheRelationMustSuitTheConditionVariablesType) {
  fSettings->SetLoopKind(lkRepeat);
  LinkCondition("done", dtBoolean);
  fSettings->SetCompareValue(Variant(true));
  for (TQZRelationType r : {rtIsTrue, rtIsFalse, rtEqual, rtNotEqual, rtIsNull, rtIsNotNull}) {
    EXPECT_EQ(ErrorOf([&] { fSettings->CheckTerminateCondition(r); }), kNoError) << int(r);
  }
  // Equality and null tests suit a Boolean, but an ordering does not.
  EXPECT_EQ(ErrorOf([&] { fSettings->CheckTerminateCondition(rtLess); }),
            "\"<\" loop termination condition is not compatible with \"Logical\" data type");

  // Relinking the same settings to an integer reverses both answers: the ordering now passes and
  // the truth test fails, so the check follows the current variable.
  fSettings->ConditionVariableLink()->set_Variable(AddVariable("n", dtInteger));
  EXPECT_EQ(ErrorOf([&] { fSettings->CheckTerminateCondition(rtLess); }), kNoError);
  EXPECT_EQ(ErrorOf([&] { fSettings->CheckTerminateCondition(rtIsTrue); }),
            "\"true\" loop termination condition is not compatible with \"Integer\" data type");
}

TEST_F(LoopSettings, AComparisonNeedsAValueButANullTestDoesNot) {
  fSettings->SetLoopKind(lkRepeat);
  LinkCondition("n", dtInteger);
  EXPECT_TRUE(fSettings->NeedsCompareValue());
  // The relation is still the default rtEqual and the compare value is still empty, so Verify
  // stops at the missing value.
  EXPECT_EQ(ErrorOf([&] { fSettings->Verify(); }),
            "No comparison value specified for the loop termination condition");
  fSettings->SetTerminateCondition(rtIsNull);
  EXPECT_FALSE(fSettings->NeedsCompareValue());
  EXPECT_EQ(ErrorOf([&] { fSettings->Verify(); }), kNoError);

  // The value is converted to the variable's type; the condition compares with it.
  fSettings->SetTerminateCondition(rtGreaterOrEqual);
  fSettings->SetCompareValue(Variant(std::string("3")));
  Variant converted = fSettings->ConvertCompareValue();
  EXPECT_EQ(converted.VarType(), Variant(int64_t{3}).VarType());
  // The converted integer is stored before the condition is evaluated, replacing the text "3".
  fSettings->StoreCompareValue(converted);
  // With a stored 3 and rtGreaterOrEqual, 2 fails and 3 holds. A null value does not satisfy the
  // comparison.
  EXPECT_FALSE(fSettings->ConditionHolds(Variant(int64_t{2}), dtInteger));
  EXPECT_TRUE(fSettings->ConditionHolds(Variant(int64_t{3}), dtInteger));
  EXPECT_FALSE(fSettings->ConditionHolds(Variant::Null(), dtInteger));
}

TEST_F(LoopSettings, ANamedOrPortBoundConditionAsksForAValueBeforeItResolves) {
  // As a load leaves it: a name or a port GUID, no variable yet. Naming asks the controller
  // for no flat list.
  fSettings->SetLoopKind(lkRepeat);
  // With neither a name, a port GUID nor a variable there is nothing to compare, so no value is
  // asked for.
  EXPECT_FALSE(fSettings->NeedsCompareValue());
  fSettings->ConditionVariableLink()->set_Name("missing");
  EXPECT_TRUE(fSettings->NeedsCompareValue());
  // The name is cleared first, so the next answer can come only from the GUID.
  fSettings->ConditionVariableLink()->set_Name("");
  fSettings->ConditionVariableLink()->set_SocketGuid(
      Guid("{11111111-2222-3333-4444-555555555555}"));
  EXPECT_TRUE(fSettings->NeedsCompareValue());
  // The link is still unresolved, so it has no type even though a value is already required.
  EXPECT_EQ(fSettings->ConditionDataType(), dtNone);
}

TEST_F(LoopSettings, TheLoopVariableTakesNumbersOnly) {
  // The loop variable's controller admits Float and Integer only; the link hands out no
  // variable of another type.
  TQZLoopSettingsHooks hooks;
  hooks.InputSockets = [this] { return Items(); };
  TQZLoopSettings settings(nullptr, std::move(hooks));
  IQZVariableInfo* text = AddVariable("t", dtString);
  settings.LoopVariableLink()->set_Variable(text);
  // Setting the string variable raises nothing here; the rejection shows up as an empty variable
  // on reading.
  EXPECT_FALSE(settings.LoopVariableLink()->get_Variable());
  settings.LoopVariableLink()->set_Variable(AddVariable("i", dtInteger));
  Ref<IQZVariableInfo> v = settings.LoopVariableLink()->get_Variable();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->get_Name(), "i");
}

TEST_F(LoopSettings, TheLinksControllersHandOutNoFlatVariableList) {
  // Both links resolve through the ports; asked for a flat list, their controllers refuse.
  // The condition takes a variable of any type, the loop variable numbers only.
  struct Case {
    const char* Name;
    TQZSocketVariableInfoLink* Link;
    std::vector<TQZDataType> Allowed, Refused;
  };
  const Case cases[] = {
      {"condition",
       fSettings->ConditionVariableLink(),
       {dtBoolean, dtInteger, dtFloat, dtString, dtDateTime, dtVariant},
       {}},
      {"loop variable",
       fSettings->LoopVariableLink(),
       {dtInteger, dtFloat},
       {dtBoolean, dtString, dtDateTime, dtVariant}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    IQZVariableInfoLinkController* controller = c.Link->Controller();
    ASSERT_TRUE(controller);
    // The exact message is compared, so an empty list or a different error would fail the test.
    EXPECT_EQ(ErrorOf([&] { controller->GetVariableInfos(); }),
              "Invalid operation: LinkedVariables property change");
    for (TQZDataType type : c.Allowed) EXPECT_TRUE(controller->IsDataTypeAllowed(type)) << type;
    for (TQZDataType type : c.Refused) EXPECT_FALSE(controller->IsDataTypeAllowed(type)) << type;
  }
}

// Pairs are written as output first, input second. Each check breaks one rule, starting from a
// valid pair.
TEST_F(LoopSettings, MappedPairsAreChecked) {
  IQZVariableInfo* outInt = AddVariable("outInt", dtInteger);
  IQZVariableInfo* outFloat = AddVariable("outFloat", dtFloat);
  IQZVariableInfo* inFloat = AddVariable("inFloat", dtFloat);
  IQZVariableInfo* inInt = AddVariable("inInt", dtInteger);
  std::vector<Ref<IQZVariableInfo>> outputs = {Ref(outInt), Ref(outFloat)};
  std::vector<Ref<IQZVariableInfo>> inputs = {Ref(inFloat), Ref(inInt)};
  auto check = [&](std::vector<TQZLoopMappedPair> pairs) {
    return ErrorOf([&] { fSettings->VerifyMappedPairs(pairs, inputs, outputs); });
  };
  // An Integer output may feed a Float input, while the next check shows that Float into Integer
  // is refused.
  EXPECT_EQ(check({{Ref(outInt), Ref(inFloat)}}), kNoError);
  EXPECT_EQ(check({{Ref(outFloat), Ref(inInt)}}),
            "Type mismatch between linked variables \"outFloat\" and \"inInt\"");
  // Both pairs have matching types; the fault is that two outputs feed the same input.
  EXPECT_EQ(check({{Ref(outInt), Ref(inFloat)}, {Ref(outFloat), Ref(inFloat)}}),
            "The linked variables list contains duplicate links to \"inFloat\" variable");
  // inInt belongs to the inputs, so it is not acceptable on the output side of a pair. A null
  // input below gives the same message.
  EXPECT_EQ(check({{Ref(inInt), Ref(inFloat)}}),
            "Invalid mapped variables passed from output to input");
  EXPECT_EQ(check({{Ref(outInt), nullptr}}),
            "Invalid mapped variables passed from output to input");
}

TEST_F(LoopSettings, TheLoopVariableReceivesNoMappedValue) {
  TQZLoopSettingsHooks hooks;
  hooks.InputSockets = [this] { return Items(); };
  TQZLoopSettings settings(nullptr, std::move(hooks));
  Ref<IQZVariableInfo> out(AddVariable("out", dtInteger));
  settings.LoopVariableLink()->set_Variable(AddVariable("i", dtInteger));
  Ref<IQZVariableInfo> in = settings.LoopVariableLink()->get_Variable();
  std::vector<Ref<IQZVariableInfo>> outputs = {out};
  std::vector<Ref<IQZVariableInfo>> inputs = {in};
  std::vector<TQZLoopMappedPair> pairs = {{out, in}};
  // Both variables are Integer and both are in their lists, so the loop variable rule is the one
  // left to fail.
  EXPECT_EQ(ErrorOf([&] { settings.VerifyMappedPairs(pairs, inputs, outputs); }),
            "The loop variable cannot receive at the inlet the output variable value");
}

TEST_F(LoopSettings, WorkersFollowTheParallelSettingTheLimitAndTheIterations) {
  // The first argument is the iteration count and the second the count used under autodetection.
  // Without parallel processing the answer is 1 whatever they are.
  EXPECT_EQ(fSettings->ThreadCount(100, 4), 1);
  fSettings->SetParallelProcessing(true);
  EXPECT_EQ(fSettings->ThreadCount(100, 4), 4);
  // The result does not drop below one worker, even with no iterations.
  EXPECT_EQ(fSettings->ThreadCount(0, 4), 1);
  fSettings->SetMaxThreadCount(8);
  // Three iterations cap a limit of 8 at 3 workers. With 100 iterations the explicit limit of 8
  // applies in full, above the autodetected 4.
  EXPECT_EQ(fSettings->ThreadCount(3, 4), 3);
  EXPECT_EQ(fSettings->ThreadCount(100, 4), 8);
  fSettings->SetMaxThreadCount(1);
  EXPECT_EQ(fSettings->ThreadCount(100, 4), 1);
}

}  // namespace
}  // namespace qz
