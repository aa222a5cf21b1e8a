// The constraints of variables and component inputs: the two tune kinds on a tune-variables
// port whose tuned variables (data/variables) read incoming variables, with statistic
// constraints carried by a test extension; the component input kind against test components.
#include "model/constraints/variables_constraints.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/platform/sysutils.h"
#include "core/testing/error_of.h"
#include "data/table/statistic_constraints.h"
#include "data/variables/testing/tune_fixtures.h"
#include "data/variables/tune_variables.h"
#include "model/model_intf_forward.h"
#include "model/model_module.h"
#include "model/ports/ports.h"
#include "model/ports/variables_ports.h"
#include "model/testing/model_scope.h"
#include "model/testing/stub_members.h"
#include "model/testing/test_component.h"
#include "model/testing/test_vendors.h"

namespace qz {
namespace {

using testing::Braced;
using testing::ErrorOf;
using testing::kNoError;
using testing::TModelRootScope;
using testing::TTestTuneVariablesVendor;

// ---------------------------------------------------------------------------------------
// A statistic-constraints extension of variables whose allowed values a test sets.

struct IQZTestStatConstraintsExtensionVendor : IQZVariableExtensionVendor {
  // The test's own extension-vendor interface derives from the variable extension vendor, so the
  // tune-variables vendor can list it among the extensions it offers.
  QZ_INTERFACE(IQZTestStatConstraintsExtensionVendor, IQZVariableExtensionVendor,
               "{F6100000-0000-4000-8000-000000000001}", "QZ_Test")
};

// SetUp lists this class's vendor with the tune-variables vendor, so that A, B and P each carry an
// instance. It reports no source and no override, so the values put into Constraints are the ones
// that count. A constraint check reads them through get_StatisticConstraints, and Allow reaches
// the same object by casting.
class TTestStatConstraintsExtension
    : public TQZImplements<TQZVariableExtension, IQZStatisticConstraintsVariableExtension> {
  QZ_CLASS(TTestStatConstraintsExtension, TQZVariableExtension)

 public:
  Ref<IUnknown> GetOwnerValue() override { return TQZVariableExtension::GetOwnerValue(); }
  Ref<IQZExtensionAccessReference> Initialize(IUnknown* parent) override {
    return TQZVariableExtension::Initialize(parent);
  }
  Ref<IQZChainedExtension> get_Source() override { return nullptr; }
  bool get_Overridden() override { return false; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { return nullptr; }
  Ref<IQZStatisticConstraints> get_StatisticConstraints() override { return Constraints; }
  Ref<IQZStatisticConstraintsVariableExtension> GetStatisticConstraintsSource() override {
    return nullptr;
  }

  // Public, because Allow fills it directly. It is made together with the extension, so
  // get_StatisticConstraints has an object to return even before a test allows anything.
  Ref<TQZStatisticConstraints> Constraints = Make<TQZStatisticConstraints>();
};

using TTestStatConstraintsExtensionVendor =
    TQZExtensionVendorOf<IQZTestStatConstraintsExtensionVendor, IQZVariableExtension,
                         TTestStatConstraintsExtension>;

// ---------------------------------------------------------------------------------------
// A tune-variables port without tuned variables (the real ports always hold theirs).

class TNoVariablesTunePort
    : public TQZImplementsForwarding<TQZModelInputSocket, TQZForwards<IQZModelInputSocket>,
                                     IQZTuneVariablesSocket> {
  QZ_CLASS(TNoVariablesTunePort, TQZModelInputSocket)

 public:
  // The forwarding helper's base takes the null that TPlainPort below hands straight to
  // TQZModelInputSocket: neither port gets an owner here.
  TNoVariablesTunePort() noexcept : TQZForward(nullptr) {}
  Ref<IQZTuneVariablesVendor> get_VariablesVendor() override { return nullptr; }
  Ref<IQZTuneVariables> get_Variables() override { return nullptr; }
  TQZFieldProperties get_EditableVariableProperties() override { return {}; }
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZTuneVariablesSocket>();
  }

 protected:
  // Both stub ports report themselves configured, so an unconfigured state cannot be what decides
  // a check against them.
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
  void SetInputInternal(IUnknown*) override {}
};

// A plain input port (not a tune-variables port).
class TPlainPort : public TQZModelInputSocket {
  QZ_CLASS(TPlainPort, TQZModelInputSocket)

 public:
  TPlainPort() noexcept : TQZModelInputSocket(nullptr) {}
  const TQZTypeInfo* SocketIntfType() const override { return TypeInfoOf<IQZModelInputSocket>(); }

 protected:
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
  void SetInputInternal(IUnknown*) override {}
};

// Gives the implementing object behind an interface, or null when there is no such object or it is
// of another class. The pointer is borrowed: whoever calls must keep a reference to the object for
// as long as the result is used.
template <class T>
T* ObjectAs(IUnknown* intf) {
  TQZObject* obj = nullptr;
  return TryGetInterfaceObject(intf, obj) ? dynamic_cast<T*>(obj) : nullptr;
}

// Incoming variables I (Integer 7) and S (String "b"); tuned variables A (Float, from I),
// B (String, from S) and P (Integer, no source, null), each with a statistic-constraints
// extension, held by a real tune-variables port (whose definition lists the two tune
// constraints) and reading the incoming variables.
class TuneVariablesConstraints : public ::testing::Test {
 protected:
  // Runs once for the suite, before the first SetUp. The vendor lookups in SetUp and in the tests
  // need the module's registrations.
  static void SetUpTestSuite() { RegisterModelModule(); }

  // The order matters: the incoming variables are opened first, then the port is made and
  // initialised, then the vendor with the extension is attached, and last the tuned variables are
  // added and bound to the incoming ones. Variables added before the vendor is attached would be
  // made without knowledge of its extension.
  void SetUp() override {
    root_.Serve(ModelInputSocketDefVendors());
    // The item list is changed between Edit and Post, and the variables are opened afterwards. The
    // tests that alter a source repeat this cycle, with a Close in front.
    incoming_->Edit();
    AddIncoming("I", dtInteger, Variant(int64_t{7}));
    AddIncoming("S", dtString, Variant(std::string("b")));
    incoming_->Post();
    Open(incoming_.get());

    Ref<IQZModelInputSocketDefVendor> defVendor;
    // The same key serves two lookups: in the definition locator it gives the vendor that makes
    // the port's definition, and in the mapping locator below it gives the vendor that makes the
    // port for that definition.
    ModelInputSocketDefVendorsLocator()->GetObject(IQZTuneVariablesSocketDefVendor::IID, defVendor);
    Ref<IQZTuneVariablesSocketDefBuilder> def =
        QueryInterfaceOrRaise<IQZTuneVariablesSocketDefVendor>(defVendor)
            ->GetTuneVariablesSocketDefFactory()
            ->CreateTuneVariablesSocketDef();
    // No test links anything to this port, and the constraints are verified with a null object, so
    // the definition is made optional.
    def->set_Optional(true);
    Ref<IQZModelInputSocketVendor> vendor;
    ModelInputSocketMappingVendorsLocator()->GetObject(IQZTuneVariablesSocketDefVendor::IID,
                                                       vendor);
    port_ = vendor->GetInputSocketFactory()->CreateInputSocket();
    // The port's scope is hung under the test root before Initialize, so that what the port looks
    // up while it is being initialised can be found there.
    root_.Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(port_)->get_Scope().get());
    port_->Initialize(QueryInterfaceOrRaise<IQZModelInputSocketDef>(def).get(), false);
    // A borrowed pointer to the variables the port owns. It stays valid because port_ is held for
    // the whole test.
    tuned_ = ObjectAs<TQZTuneVariablesSocket>(port_.get())->TuneVariables();

    Ref<IQZExtensionVendor> extensions(static_cast<IQZTestStatConstraintsExtensionVendor*>(
        Make<TTestStatConstraintsExtensionVendor>().get()));
    // The vendor offers exactly one extension. The second port in
    // OnlyVariablesWithConstraintsAndOnlyPortsWithVariables uses a vendor without any, which is
    // what makes its variable one with no constraints.
    vendor_ = Make<TTestTuneVariablesVendor>(std::vector<Ref<IQZExtensionVendor>>{extensions});
    // The engine's vendor, handed over through the port's vendor coupler slot.
    port_.As<IQZTuneVariablesVendorCouplerSlot>()->set_Input(
        static_cast<IQZTuneVariablesVendor*>(vendor_.get()));
    tuned_->Edit();
    AddTuned("A", dtFloat, "I");
    AddTuned("B", dtString, "S");
    AddTuned("P", dtInteger, "");
    tuned_->Post();
    tuned_->SetSourceVariables(static_cast<IQZEditableVariables*>(incoming_.get()));
    OpenTuned();
  }

  void AddIncoming(std::string_view name, TQZDataType type, const Variant& value) {
    TQZVariable* v = incoming_->Items()->AddVariable();
    v->SetName(name);
    v->SetDataType(type);
    v->SetValue(value);
  }
  // The source is stored by name alone and is not looked up here, so a name can be given before
  // the incoming variables are bound. An empty name stands for no source.
  void AddTuned(std::string_view name, TQZDataType type, std::string_view source) {
    auto* v = static_cast<TQZTuneVariable*>(tuned_->Items()->AddVariable());
    v->SetName(name);
    v->SetDataType(type);
    v->SetStoredSourceVariableName(std::string(source));
  }
  static void Open(TQZVariables* vars) {
    vars->Open();
    vars->FinishOpen(false);
  }
  void OpenTuned() {
    tuned_->Prepare();
    Open(tuned_);
  }
  // The allowed values of a tuned variable (of its data type).
  void Allow(std::string_view name, TQZDataType type, const std::vector<Variant>& values) {
    // Looks the variable up by name among the port's tuned variables. Call it after SetUp has
    // posted them, otherwise there is no extension to fill.
    Ref<IQZTuneVariable> v = tuned_->TuneItems()->FindTuneVariable(name);
    Ref<IUnknown> found;
    // A fatal assertion inside a helper leaves the helper and not the test, so after a failure
    // here the test goes on without the allowed values.
    ASSERT_TRUE(
        v->get_Extensions()->FindExtension(IQZStatisticConstraintsVariableExtension::IID, found));
    TTestStatConstraintsExtension* e = ObjectAs<TTestStatConstraintsExtension>(found.get());
    ASSERT_TRUE(e);
    e->Constraints->SetDataType(type, true);
    for (const Variant& value : values) e->Constraints->UniqueValues()->AddVariant(value);
  }
  // The index follows the order of the port's list, in which 0 is the interface constraint. The
  // two helpers below depend on that order, and ThePortCarriesBothTuneConstraints pins it, so a
  // failure there explains failures in the other tests.
  Ref<IQZModelSocketConstraint> Constraint(int32_t index) {
    return port_->get_Constraints()->ConstraintItemAt(index)->get_Constraint();
  }
  Ref<IQZModelSocketConstraint> TuneConstraint() { return Constraint(1); }
  Ref<IQZModelSocketConstraint> StatisticsConstraint() { return Constraint(2); }

  // Declared first and therefore destroyed last: the port and the vendor are released while the
  // scope they were placed in still exists.
  TModelRootScope root_;
  Owned<TQZVariables> incoming_ = NewOwned<TQZVariables>();
  Ref<TTestTuneVariablesVendor> vendor_;
  Ref<IQZModelInputSocket> port_;
  TQZTuneVariables* tuned_ = nullptr;  // the port's
};

// The port's constraints: the interface constraint, then the two tune kinds.
TEST_F(TuneVariablesConstraints, ThePortCarriesBothTuneConstraints) {
  Ref<IQZModelSocketConstraintItems> items = port_->get_Constraints();
  // Fatal on purpose, since the lines below index the items.
  ASSERT_EQ(items->get_Count(), 3);
  EXPECT_EQ(items->ConstraintItemAt(0)->get_Name(), "InterfaceConstraint");
  EXPECT_EQ(items->ConstraintItemAt(1)->get_Name(), "TuneVariablesConstraint");
  EXPECT_EQ(items->ConstraintItemAt(2)->get_Name(), "TuneVariablesStatisticsConstraint");
  EXPECT_TRUE(Supports(TuneConstraint().get(), IQZTuneVariablesSocketConstraint::IID));
  EXPECT_TRUE(
      Supports(StatisticsConstraint().get(), IQZTuneVariablesStatisticsSocketConstraint::IID));
  // The untouched fixture satisfies the whole list even with raise on. Each later failure is
  // therefore due to what its own test changed.
  EXPECT_TRUE(items->Verify(nullptr, mscmActivate, true));
}

// The tune constraint holds at link time whatever the sources; at activation it fails for a
// variable mapped by name to a source that vanished. The check itself raises nothing: with
// raise, the re-resolution of the variable reports the missing source.
TEST_F(TuneVariablesConstraints, TheTuneConstraintFailsAtActivationForAVanishedSource) {
  Ref<IQZModelSocketConstraint> c = TuneConstraint();
  // Both modes hold with all sources present, which is the state the rest of the test departs
  // from.
  EXPECT_TRUE(c->Verify(nullptr, mscmConnectLink, false));
  EXPECT_TRUE(c->Verify(nullptr, mscmActivate, true));

  incoming_->Close();
  incoming_->Edit();
  incoming_->Items()->Delete(0);  // "I", the source of A
  incoming_->Post();
  Open(incoming_.get());
  // Raise is on here, and still nothing is reported: the missing source does not matter in link
  // mode.
  EXPECT_TRUE(c->Verify(nullptr, mscmConnectLink, true));
  // The same state gives two outcomes: without raise the answer is False, and with raise an error
  // names both the source and the tuned variable.
  EXPECT_FALSE(c->Verify(nullptr, mscmActivate, false));
  EXPECT_EQ(ErrorOf([&] { c->Verify(nullptr, mscmActivate, true); }),
            "Failed to find the source variable I for the configurable variable A");
  // The name stays: the source is found again once it is back.
  EXPECT_EQ(tuned_->TuneItems()->FindTuneVariable("A")->get_SourceVariableName(), "I");
  incoming_->Close();
  incoming_->Edit();
  AddIncoming("I", dtInteger, Variant(int64_t{9}));
  incoming_->Post();
  Open(incoming_.get());
  EXPECT_TRUE(c->Verify(nullptr, mscmActivate, true));
}

// A source found again whose type no longer suits: the re-resolution raises with raise, the
// check answers False without.
TEST_F(TuneVariablesConstraints, TheTuneConstraintReresolvesWithTheRaiseFlag) {
  incoming_->Close();
  incoming_->Edit();
  incoming_->Items()->FindVariable("I")->SetDataType(dtString);
  incoming_->Post();
  Open(incoming_.get());
  Ref<IQZModelSocketConstraint> c = TuneConstraint();
  EXPECT_FALSE(c->Verify(nullptr, mscmActivate, false));
  EXPECT_EQ(ErrorOf([&] { c->Verify(nullptr, mscmActivate, true); }),
            "A variable type is not compatible with I source variable type");
}

// The statistics constraint tests the values at activation only, stops at the first value
// outside its constraints and names it ("NULL" for a null value).
TEST_F(TuneVariablesConstraints, TheStatisticsConstraintNamesTheFirstValueOutside) {
  // The values under test are A = 7 from I, B = "b" from S and P = null. A lies within {7, 8}, B
  // lies outside {"a"} and P lies outside {1}. Two variables fail, and the error names B because
  // it stands before P.
  Allow("A", dtFloat, {Variant(7.0), Variant(8.0)});
  Allow("B", dtString, {Variant(std::string("a"))});
  Allow("P", dtInteger, {Variant(int64_t{1})});
  Ref<IQZModelSocketConstraint> c = StatisticsConstraint();
  // B and P are already outside their constraints here, so a True answer shows that link mode does
  // not look at the values.
  EXPECT_TRUE(c->Verify(nullptr, mscmConnectLink, true));
  EXPECT_FALSE(c->Verify(nullptr, mscmActivate, false));
  EXPECT_EQ(ErrorOf([&] { c->Verify(nullptr, mscmActivate, true); }),
            "\"b\" value of the input variable \"B\" does not match the specified constraints");
  // The port's constraints raise the same error.
  EXPECT_EQ(ErrorOf([&] { port_->get_Constraints()->Verify(nullptr, mscmActivate, true); }),
            "\"b\" value of the input variable \"B\" does not match the specified constraints");

  // With "b" allowed, B passes and the check goes on to P, whose null is not 1.
  Allow("B", dtString, {Variant(std::string("b"))});
  EXPECT_EQ(ErrorOf([&] { c->Verify(nullptr, mscmActivate, true); }),
            "\"NULL\" value of the input variable \"P\" does not match the specified constraints");
  // A null value is tested like any other: it passes once null itself is among the allowed values.
  Allow("P", dtInteger, {Variant::Null()});
  EXPECT_TRUE(c->Verify(nullptr, mscmActivate, true));
}

// Variables without a statistic-constraints extension are not looked at; a port without
// tuned variables passes both kinds.
TEST_F(TuneVariablesConstraints, OnlyVariablesWithConstraintsAndOnlyPortsWithVariables) {
  // A second port of the kind: its one variable carries no statistic constraints and names no
  // source.
  Ref<IQZModelInputSocketVendor> portVendor;
  // The port is made as in SetUp, through the mapping from the definition vendor.
  ModelInputSocketMappingVendorsLocator()->GetObject(IQZTuneVariablesSocketDefVendor::IID,
                                                     portVendor);
  Ref<IQZModelInputSocket> other = portVendor->GetInputSocketFactory()->CreateInputSocket();
  root_.Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(other)->get_Scope().get());
  // Shares the definition of the fixture's port, so it carries the same list of three constraints.
  other->Initialize(port_->GetInputSocketDef().get(), false);
  TQZTuneVariables* plain = ObjectAs<TQZTuneVariablesSocket>(other.get())->TuneVariables();
  Ref<TTestTuneVariablesVendor> vendor = Make<TTestTuneVariablesVendor>();
  // The vendor goes straight to the variable items here, whereas SetUp passes it through the
  // port's coupler slot.
  plain->TuneItems()->SetVariablesVendor(static_cast<IQZTuneVariablesVendor*>(vendor.get()));
  plain->Edit();
  auto* v = static_cast<TQZTuneVariable*>(plain->Items()->AddVariable());
  v->SetName("Gone");
  v->SetDataType(dtInteger);
  plain->Post();
  plain->Prepare();
  Open(plain);
  Ref<IQZModelSocketConstraintItems> items = other->get_Constraints();
  ASSERT_EQ(items->get_Count(), 3);
  // Starts at 1 to leave out the interface constraint, which is not what is tested here.
  for (int32_t i = 1; i < 3; ++i) {
    EXPECT_TRUE(items->ConstraintItemAt(i)->get_Constraint()->Verify(nullptr, mscmActivate, true));
  }
  // A tune-variables port without tuned variables passes both.
  Ref<TNoVariablesTunePort> empty = Make<TNoVariablesTunePort>();
  // The fixture's two constraints serve as sources of definitions. For each one a new constraint
  // of the same kind is made and tied to the port without variables, so the kind is tested apart
  // from the fixture's port.
  for (const Ref<IQZModelSocketConstraint>& model : {TuneConstraint(), StatisticsConstraint()}) {
    Ref<IQZModelSocketConstraintDef> def = model->get_ConstraintDef();
    Ref<IQZModelSocketConstraintVendor> constraintVendor;
    // The definition names its class vendor, and the GUID of that vendor is the key under which
    // the matching constraint vendor is mapped.
    ModelSocketConstraintMappingVendorsLocator()->GetObject(
        QueryInterfaceOrRaise<IQZVendorInfo>(def->get_ClassVendor())->get_Guid(), constraintVendor);
    Ref<IQZModelSocketConstraint> c = constraintVendor->GetConstraintFactory()->CreateConstraint();
    c->Initialize(empty->GetInputSocketReference().get(), def.get());
    EXPECT_TRUE(c->Verify(nullptr, mscmActivate, true));
  }
}

// A tune constraint on a port of another kind fails with the interface-cast error once it
// checks.
TEST_F(TuneVariablesConstraints, ATuneConstraintNeedsATuneVariablesPort) {
  Ref<TPlainPort> plain = Make<TPlainPort>();
  // Here the constraint vendors are found under their own identifiers and not through a
  // definition's, since no definition of the port lists them.
  for (const TGUID& vendorGuid : {IQZTuneVariablesSocketConstraintVendor::IID,
                                  IQZTuneVariablesStatisticsSocketConstraintVendor::IID}) {
    Ref<IQZModelSocketConstraintVendor> vendor;
    ModelSocketConstraintVendorsLocator()->GetObject(vendorGuid, vendor);
    Ref<IQZModelSocketConstraint> c = vendor->GetConstraintFactory()->CreateConstraint();
    // Both kinds are given the definition of the tune constraint. It only has to be present: the
    // expected error comes from the port.
    c->Initialize(plain->GetInputSocketReference().get(),
                  TuneConstraint()->get_ConstraintDef().get());
    // Link mode passes even on the wrong kind of port, since the port is not asked for its
    // variables until activation.
    EXPECT_TRUE(c->Verify(nullptr, mscmConnectLink, true));
    // Raise is off and the error still comes. The flag governs failed checks, while a port of the
    // wrong kind is an error of the cast itself.
    EXPECT_EQ(ErrorOf([&] { c->Verify(nullptr, mscmActivate, false); }),
              "Interface with {ACC1CA53-B0CD-4EB0-9820-37DBB6516200} identifier not supported by "
              "the object");
  }
}

// ---------------------------------------------------------------------------------------
// The component input kind.

using TTestComponent = testing::TTestModelComponent;

// An engine that is valid as a component engine but does not offer IQZTestEngine, the interface
// whose GUID the constraint asks for.
class TOtherEngine : public TQZImplements<TQZInterfacedObject, IQZModelComponentEngine> {
  QZ_CLASS(TOtherEngine, TQZInterfacedObject)

 public:
  QZ_TEST_ENGINE_STUB_MEMBERS
};

// A definition that names no input interface, so that the Optional flag is the one property of the
// socket definition the cases vary.
class TTestInputDef : public TQZModelInputSocketDef {
  QZ_CLASS(TTestInputDef, TQZModelInputSocketDef)

 public:
  TTestInputDef() : TQZModelInputSocketDef(nullptr, nullptr) {}
  const TQZTypeInfo* InputIntfType() const override { return nullptr; }
};

TEST(ComponentInputConstraint, TheLinkedComponentsEngineMustSupportTheGuid) {
  RegisterModelModule();
  const std::string unsupported = Braced(testing::IQZTestEngine::IID) + " interface not supported";
  const std::string incompatible = "Input and output ports are incompatible";
  // These references own the objects for the whole test, because the case table keeps plain
  // pointers to them.
  Ref<IUnknown> withEngine =
      Make<TTestComponent>(Make<testing::TTestEngine>().As<IQZModelComponentEngine>())
          .As<IUnknown>();
  Ref<IUnknown> otherEngine =
      Make<TTestComponent>(Make<TOtherEngine>().As<IQZModelComponentEngine>()).As<IUnknown>();
  Ref<IUnknown> noEngine = Make<TTestComponent>(nullptr).As<IUnknown>();
  // A port is a live object that is not a component, which separates "wrong kind of object" from
  // "no object".
  Ref<IUnknown> notAComponent = Make<TPlainPort>().As<IUnknown>();
  struct TCase {
    const char* Name;
    bool Optional;
    IUnknown* Object;
    bool Accepted;
    std::string Error;  // with raise
  };
  // Two kinds of refusal are told apart. A component whose engine is missing or lacks the
  // interface gives the error that names the GUID. An object that is no component, or nothing on a
  // required port, gives the general incompatibility error. Nothing on an optional port is
  // accepted.
  const TCase cases[] = {
      {"engine supports it", false, withEngine.get(), true, kNoError},
      {"engine lacks it", false, otherEngine.get(), false, unsupported},
      {"no engine", false, noEngine.get(), false, unsupported},
      {"not a component", false, notAComponent.get(), false, incompatible},
      {"nothing on a required port", false, nullptr, false, incompatible},
      {"nothing on an optional port", true, nullptr, true, kNoError},
  };
  Ref<IQZModelSocketConstraintDefVendor> defVendor;
  ModelSocketConstraintDefVendorsLocator()->GetObject(
      IQZComponentInputSocketConstraintDefVendor::IID, defVendor);
  Ref<IQZModelSocketConstraintVendor> vendor;
  ModelSocketConstraintMappingVendorsLocator()->GetObject(
      IQZComponentInputSocketConstraintDefVendor::IID, vendor);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Made anew for each case, since Optional is set on it and the constraint definition refers to
    // it.
    Ref<TTestInputDef> socketDef = Make<TTestInputDef>();
    socketDef->set_Optional(c.Optional);
    Ref<IQZComponentInputSocketConstraintDefBuilder> builder =
        QueryInterfaceOrRaise<IQZComponentInputSocketConstraintDefVendor>(defVendor)
            ->GetComponentInputConstraintDefFactory()
            ->CreateComponentInputConstraintDef();
    builder->InitializeWithGuid(socketDef->GetInputSocketDefReference().get(),
                                testing::IQZTestEngine::IID);
    Ref<IQZModelSocketConstraintDef> def = builder.As<IQZModelSocketConstraintDef>();
    EXPECT_EQ(builder.As<IQZComponentInputSocketConstraintDef>()->get_Guid(),
              testing::IQZTestEngine::IID);
    // Link and activation modes must agree for this kind, unlike the tune kinds, which hold back
    // their check until activation.
    EXPECT_EQ(def->Verify(c.Object, mscmConnectLink, false), c.Accepted);
    EXPECT_EQ(def->Verify(c.Object, mscmActivate, false), c.Accepted);
    // An accepted case must raise nothing even with raise on, which is what kNoError stands for in
    // the table.
    EXPECT_EQ(ErrorOf([&] { def->Verify(c.Object, mscmConnectLink, true); }), c.Error);

    // The constraint lets nothing pass, else asks its definition.
    Ref<TPlainPort> port = Make<TPlainPort>();
    Ref<IQZModelSocketConstraint> constraint = vendor->GetConstraintFactory()->CreateConstraint();
    EXPECT_TRUE(Supports(constraint.get(), IQZComponentInputSocketConstraint::IID));
    constraint->Initialize(port->GetInputSocketReference().get(), def.get());
    // The difference shows in the case "nothing on a required port": the definition answers False
    // for null, but the constraint answers True. For the five other cases both give the same
    // answer.
    EXPECT_EQ(constraint->Verify(c.Object, mscmConnectLink, false), c.Object ? c.Accepted : true);
  }
}

// The six vendors under their keys; each constraint vendor serves its definition vendor, whose
// own factory makes the kind's builder.
TEST(VariablesConstraintVendors, KeysAndPairing) {
  RegisterModelModule();
  // The vendor keys are written out as text, so a change of a declared identifier makes this test
  // fail, where a comparison with the declared constants would follow the change unnoticed.
  struct TKind {
    const char* DefVendor;
    const char* Vendor;
    TGUID Builder;
    TGUID Constraint;
  };
  const TKind kinds[] = {
      {"{4A1B8949-F1B0-41CE-AAD5-49ADF93AE618}", "{6A81CBD2-E5EA-4854-88CE-DFA37D8317B4}",
       IQZTuneVariablesSocketConstraintDefBuilder::IID, IQZTuneVariablesSocketConstraint::IID},
      {"{3647DE0C-D3F2-418A-8E42-71BD92065D14}", "{28A8D39A-BC74-4FFD-9F13-AB6BE31B4083}",
       IQZTuneVariablesStatisticsSocketConstraintDefBuilder::IID,
       IQZTuneVariablesStatisticsSocketConstraint::IID},
      {"{E48FF375-833A-4D8B-9473-939C29A06109}", "{02EC116C-F9F3-46D6-B77E-E697DF94600F}",
       IQZComponentInputSocketConstraintDefBuilder::IID, IQZComponentInputSocketConstraint::IID},
  };
  for (const TKind& k : kinds) {
    SCOPED_TRACE(k.DefVendor);
    Ref<IQZModelSocketConstraintDefVendor> defVendor;
    ModelSocketConstraintDefVendorsLocator()->GetObject(StringToGuid(k.DefVendor), defVendor);
    // The general factory method has to give the kind's own builder, not just a plain definition.
    EXPECT_TRUE(
        Supports(defVendor->GetConstraintDefFactory()->CreateConstraintDef().get(), k.Builder));
    // The class factory must announce the same builder type that the factory really makes, as
    // checked above.
    EXPECT_EQ(defVendor->get_ClassFactory()->get_ObjectType()->get_Guid(), k.Builder);
    Ref<IQZModelSocketConstraintVendor> vendor;
    ModelSocketConstraintVendorsLocator()->GetObject(StringToGuid(k.Vendor), vendor);
    Ref<IQZModelSocketConstraintVendor> mapped;
    ModelSocketConstraintMappingVendorsLocator()->GetObject(StringToGuid(k.DefVendor), mapped);
    // Looking up by the constraint vendor's own key and by its definition vendor's key has to end
    // at one and the same instance, not at two equal ones.
    EXPECT_TRUE(SameInterfaceInstance(vendor.get(), mapped.get()));
    EXPECT_TRUE(Supports(vendor->GetConstraintFactory()->CreateConstraint().get(), k.Constraint));
  }
  // The kinds also have typed factories. These are reached through the specific vendor interface
  // and are checked apart from the general method used in the loop. The typed factory of the
  // component input kind is exercised in the test before this one.
  Ref<IQZModelSocketConstraintDefVendor> tune;
  ModelSocketConstraintDefVendorsLocator()->GetObject(
      IQZTuneVariablesSocketConstraintDefVendor::IID, tune);
  EXPECT_TRUE(QueryInterfaceOrRaise<IQZTuneVariablesSocketConstraintDefVendor>(tune)
                  ->GetTuneVariablesConstraintDefFactory()
                  ->CreateTuneVariablesConstraintDef());
  Ref<IQZModelSocketConstraintDefVendor> statistics;
  ModelSocketConstraintDefVendorsLocator()->GetObject(
      IQZTuneVariablesStatisticsSocketConstraintDefVendor::IID, statistics);
  EXPECT_TRUE(QueryInterfaceOrRaise<IQZTuneVariablesStatisticsSocketConstraintDefVendor>(statistics)
                  ->GetTuneVariablesStatisticsConstraintDefFactory()
                  ->CreateTuneVariablesStatisticsConstraintDef());
}

}  // namespace
}  // namespace qz
