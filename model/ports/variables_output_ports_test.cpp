// Variables output ports: the definition kinds and their vendors, the owned variables through
// the brackets, the hint and the editable properties, the derived port's produce type and
// input, the workflow-variables port's sources, the boundary port's input port, and the stored
// forms, inside the model's root scope.
#include "model/ports/variables_output_ports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "data/variables/service_variables.h"
#include "model/couplers/coupler_defs.h"
#include "model/couplers/couplers.h"
#include "model/model_module.h"
#include "model/ports/variables_ports.h"
#include "model/testing/model_scope.h"
#include "model/testing/test_vendors.h"
#include "model/testing/variables_port_fixtures.h"
#include "model/vendors/variable_vendors.h"

namespace qz {
namespace {

using testing::Braced;
using testing::ErrorOf;
using testing::kNoError;
using testing::NamesOf;
using testing::NewInputDef;
using testing::NewInputPort;
using testing::NewOutputDef;
using testing::NewOutputPort;
using testing::NewVariables;
using testing::ObjectOf;
using testing::TModelRootScope;
using testing::Vars;

// Counts the OnChange notifications of a port while it is subscribed.
class TChangeSink : public TImplements<TCustomInterfacedObject, IQZBooleanDelegate> {
  QZ_CLASS(TChangeSink, TCustomInterfacedObject)

 public:
  // The flag the delegate passes is ignored, so a notification counts the same whichever value it
  // carries.
  void Invoke(bool /*marked*/) override { ++Count; }
  int Count = 0;
};

// Scoped subscription to a port's OnChange. Counting starts at zero when the object is built, so a
// test creates it just before the step it measures and earlier changes stay out of the figure.
// Declared after the port, it is destroyed before it, and so unsubscribes while the test still
// holds the port.
class TChangeCounter {
 public:
  // The sink is made in the initialiser list because the body already hands it to Advise. The port
  // pointer is used only here and is not kept.
  explicit TChangeCounter(IQZModelSocket* port) : fSink(Make<TChangeSink>()) {
    fCookie = port->get_OnChange()->Advise(fSink.get());
  }
  ~TChangeCounter() { UnadviseCookie(fCookie, true); }
  int Count() const { return fSink->Count; }

 private:
  // Held by reference so that Count can be read at any time during the subscription, whatever the
  // delegate itself keeps.
  Ref<TChangeSink> fSink;
  // The handle Advise returned; the destructor needs it to end the subscription.
  Ref<IQZDelegateConnectionCookie> fCookie;
};

// Shared ground for the tests: definitions come from registered vendors by GUID, ports are built
// from them inside a root scope, and an access reference opens a port's operation brackets.
class VariablesOutputPorts : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The vendor locators the tests query are looked
  // up without any further set-up, so the registration has to come first.
  static void SetUpTestSuite() { RegisterModelModule(); }
  // Runs for each test on a fresh fixture, so the definition vendors are served to that test's own
  // root scope before it makes a port there.
  void SetUp() override {
    root_.Serve(ModelInputSocketDefVendors());
    root_.Serve(ModelOutputSocketDefVendors());
  }

  // Makes a new definition from the vendor with this GUID and returns it as interface I. Tests ask
  // for a builder interface when they change the definition, and for IUnknown when they only pass
  // it on to Port.
  template <Interface I>
  static Ref<I> Def(const TGUID& vendorGuid) {
    return NewOutputDef<I>(vendorGuid);
  }
  // Builds a port in the root scope from a definition. The access argument, when given, receives
  // the reference that opens the port's brackets. A parent is passed only by the
  // workflow-variables tests, whose sources live in a scope of their own.
  Ref<IQZModelOutputSocket> Port(IUnknown* def,
                                 Ref<IQZModelOutputSocketAccessReference>* access = nullptr,
                                 TQZInterfacesScope* parent = nullptr) {
    return NewOutputPort(root_, def, access, parent);
  }
  // Runs body between BeginOperation and EndOperation of the configuration bracket. EndOperation
  // is a plain statement after body, so body must not throw, or the bracket stays open; a test
  // that expects an error in a bracket writes the two calls out itself.
  static void Configure(IQZModelOutputSocketAccessReference* access,
                        const std::function<void()>& body, bool failed = false) {
    Ref<IQZOperationBracketsCookie> cookie;
    access->get_OperationBrackets()->BeginOperation(cookie);
    body();
    access->get_OperationBrackets()->EndOperation(cookie, failed);
  }

  // A fixture member, so it outlives the local ports and scopes of a test body, which are released
  // before the fixture is destroyed.
  TModelRootScope root_;
};

// ---------------------------------------------------------------------------------------
// Definition vendors and definitions.

// The four concrete definition vendors are registered with their captions and parameters; the
// two abstract ones are not; the boundary output pairs with the boundary input on both sides.
TEST_F(VariablesOutputPorts, DefinitionVendorsOfTheKinds) {
  // One row per registered vendor. Builder is the interface that the products of both factory
  // methods must answer.
  struct TCase {
    TGUID Vendor;
    std::string Caption;
    uint16_t Parameters;
    TGUID Builder;
  };
  // The boundary row alone has a short caption and non-zero parameters; the other three report
  // their class name and 0.
  const TCase cases[] = {
      {IQZEditableVariablesOutputSocketDefVendor::IID, "TQZEditableVariablesOutputSocketDefVendor",
       0, IQZEditableVariablesOutputSocketDefBuilder::IID},
      {IQZDerivedVariablesOutputSocketDefVendor::IID, "TQZDerivedVariablesOutputSocketDefVendor", 0,
       IQZDerivedVariablesOutputSocketDefBuilder::IID},
      {IQZModelVariablesOutputSocketDefVendor::IID, "TQZModelVariablesOutputSocketDefVendor", 0,
       IQZModelVariablesOutputSocketDefBuilder::IID},
      {IQZOutputVariablesSocketDefVendor::IID, "Variables", 48,
       IQZOutputVariablesSocketDefBuilder::IID},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Caption);
    Ref<IQZModelOutputSocketDefVendor> vendor;
    // GetObject is used where the vendor must be registered; FindObject, used further down,
    // answers with a bool and so suits the checks for absence.
    ModelOutputSocketDefVendorsLocator()->GetObject(c.Vendor, vendor);
    EXPECT_EQ(QueryInterfaceOrRaise<IQZCaptionInfo>(vendor)->get_Caption(), c.Caption);
    EXPECT_EQ(vendor->get_SocketParameters().Bits(), c.Parameters);
    // The factory has two ways to make a definition, a typed one and the general CreateInstance.
    // Both are checked, since code using either must get the same kind.
    Ref<IQZModelOutputSocketDef> def = vendor->GetOutputSocketDefFactory()->CreateOutputSocketDef();
    EXPECT_TRUE(Supports(def.get(), c.Builder));
    EXPECT_TRUE(Supports(vendor->GetOutputSocketDefFactory()->CreateInstance().get(), c.Builder));
  }
  Ref<IQZModelOutputSocketDefVendor> found;
  EXPECT_FALSE(ModelOutputSocketDefVendorsLocator()->FindObject(
      IQZCustomVariablesOutputSocketDefVendor::IID, found));
  EXPECT_FALSE(ModelOutputSocketDefVendorsLocator()->FindObject(
      IQZVariablesOutputSocketDefVendor::IID, found));
  // Both mappings are keyed by the input definition vendor and yield an output definition vendor.
  // Comparing instances, not just GUIDs, shows that they hold the very object registered in the
  // vendors locator and not a second one.
  Ref<IQZModelOutputSocketDefVendor> inside, outside, own;
  ASSERT_TRUE(ModelInsideOutputSocketDefMappingLocator()->FindObject(
      IQZInputVariablesSocketDefVendor::IID, inside));
  ASSERT_TRUE(ModelOutsideOutputSocketDefMappingLocator()->FindObject(
      IQZInputVariablesSocketDefVendor::IID, outside));
  ModelOutputSocketDefVendorsLocator()->GetObject(IQZOutputVariablesSocketDefVendor::IID, own);
  EXPECT_TRUE(SameInterfaceInstance(inside.get(), own.get()));
  EXPECT_TRUE(SameInterfaceInstance(outside.get(), own.get()));
}

// Each port vendor is found under the definition vendor it serves (the plain one under the
// abstract definition vendor, which is not registered) and makes its kind's port, whose
// product answers IQZVariables.
TEST_F(VariablesOutputPorts, PortVendorsServeTheirDefinitionVendors) {
  // One row per port kind: the key it is mapped under, the vendor found there, the interface of
  // the port and the interface of its product.
  struct TCase {
    TGUID DefVendor;
    TGUID PortVendor;
    TGUID PortIntf;
    TGUID OutputIntf;
  };
  const TCase cases[] = {
      {IQZVariablesOutputSocketDefVendor::IID, IQZVariablesOutputSocketVendor::IID,
       IQZVariablesOutputSocket::IID, IQZVariables::IID},
      {IQZEditableVariablesOutputSocketDefVendor::IID, IQZEditableVariablesOutputSocketVendor::IID,
       IQZEditableVariablesOutputSocket::IID, IQZEditableVariables::IID},
      {IQZDerivedVariablesOutputSocketDefVendor::IID, IQZDerivedVariablesOutputSocketVendor::IID,
       IQZDerivedVariablesOutputSocket::IID, IQZDerivedVariables::IID},
      {IQZModelVariablesOutputSocketDefVendor::IID, IQZModelVariablesOutputSocketVendor::IID,
       IQZModelVariablesOutputSocket::IID, IQZVariables::IID},
      {IQZOutputVariablesSocketDefVendor::IID, IQZOutputVariablesSocketVendor::IID,
       IQZOutputVariablesSocket::IID, IQZReferencedVariables::IID},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Braced(c.DefVendor));
    Ref<IQZModelOutputSocketVendor> vendor;
    // The key is the GUID of the definition vendor, while the vendor found reports its own,
    // different GUID, which the next check compares.
    ModelOutputSocketMappingVendorsLocator()->GetObject(c.DefVendor, vendor);
    EXPECT_EQ(QueryInterfaceOrRaise<IQZVendorInfo>(vendor)->get_Guid(), c.PortVendor);
    EXPECT_EQ(vendor->get_ClassFactory()->get_ObjectType()->get_Guid(), c.PortIntf);
    // The port comes straight from the factory, with no definition and no scope, and still has an
    // output. The product therefore exists before a port is initialised, and get_Output must not
    // depend on a definition.
    Ref<IQZModelOutputSocket> port = vendor->GetOutputSocketFactory()->CreateOutputSocket();
    EXPECT_TRUE(Supports(port.get(), c.PortIntf));
    EXPECT_TRUE(Supports(port.get(), IQZOutputSocketHint::IID));
    Ref<IUnknown> output = port->get_Output();
    EXPECT_TRUE(Supports(output.get(), c.OutputIntf));
    EXPECT_TRUE(Supports(output.get(), IQZVariables::IID));
  }
  Ref<IQZModelOutputSocketVendor> found;
  EXPECT_FALSE(ModelOutputSocketMappingVendorsLocator()->FindObject(
      IQZCustomVariablesOutputSocketDefVendor::IID, found));
}

// The editable and workflow-variables definitions report the shared plain vendor's usage types
// whatever set_ValidUsageTypes is given; the derived one the shared output vendor of the set
// given (of utAdjustable before), the same instance on every call.
TEST_F(VariablesOutputPorts, UsageTypesOfTheDefinitions) {
  // Differs from the initial utAdjustable, so it shows whether a definition takes the new set or
  // ignores it.
  const TQZUsageTypes unspecified{utUnspecified};
  struct TCase {
    const char* Name;
    TGUID Vendor;
    bool Derived;
  };
  const TCase cases[] = {
      {"editable", IQZEditableVariablesOutputSocketDefVendor::IID, false},
      {"workflow", IQZModelVariablesOutputSocketDefVendor::IID, false},
      {"derived", IQZDerivedVariablesOutputSocketDefVendor::IID, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IQZVariablesOutputSocketDefBuilder> def = Def<IQZVariablesOutputSocketDefBuilder>(c.Vendor);
    EXPECT_EQ(def->get_ValidUsageTypes(), utAdjustable);
    // Taken before the set is changed, so that the derived branch can compare the vendors of both
    // sets. The next line asks a second time and must get the same instance.
    Ref<IQZVariablesVendor> before = def->get_VariablesVendor();
    EXPECT_TRUE(SameInterfaceInstance(before.get(), def->get_VariablesVendor().get()));
    def->set_ValidUsageTypes(unspecified);
    Ref<IQZVariablesVendor> after = def->get_VariablesVendor();
    if (c.Derived) {
      EXPECT_EQ(def->get_ValidUsageTypes(), unspecified);
      // The vendor follows the set held at the time of the call: the one fetched first matches the
      // shared vendor for utAdjustable, the one fetched after the setter matches the shared vendor
      // for utUnspecified.
      EXPECT_TRUE(SameInterfaceInstance(before.get(),
                                        FindOutputVariablesVendor(utAdjustable, false).get()));
      EXPECT_TRUE(
          SameInterfaceInstance(after.get(), FindOutputVariablesVendor(unspecified, false).get()));
    } else {
      // The setter raises nothing here but has no effect: the set still reads utAdjustable and the
      // vendor is still the default one.
      EXPECT_EQ(def->get_ValidUsageTypes(), utAdjustable);
      EXPECT_TRUE(SameInterfaceInstance(after.get(), DefaultVariablesVendor().get()));
    }
    EXPECT_FALSE(def->get_DefaultUsageTypeConfigurable());
  }
}

// Initialize copies the usage types (not DefaultUsageTypeConfigurable), and the derived one the
// produce type and GenerateThroughVariables; a definition of another kind fails with the
// interface-cast error.
TEST_F(VariablesOutputPorts, InitializeCopiesTheDefinition) {
  Ref<IQZDerivedVariablesOutputSocketDefBuilder> source =
      Def<IQZDerivedVariablesOutputSocketDefBuilder>(IQZDerivedVariablesOutputSocketDefVendor::IID);
  source->set_ValidUsageTypes(TQZUsageTypes{utUnspecified, utActive});
  source->set_DefaultProduceType(dptReplace);
  source->set_GenerateThroughVariables(false);
  // Set to true so that the false read from the copy below proves the flag is left behind; with
  // false on both sides the check would show nothing.
  QueryInterfaceOrRaise<IQZVariablesOutputSocketDefBuilder>(source)
      ->set_DefaultUsageTypeConfigurable(true);
  Ref<IQZDerivedVariablesOutputSocketDefBuilder> copy =
      Def<IQZDerivedVariablesOutputSocketDefBuilder>(IQZDerivedVariablesOutputSocketDefVendor::IID);
  QueryInterfaceOrRaise<IQZModelSocketDefBuilder>(copy)->Initialize(source.get());
  EXPECT_EQ(copy->get_ValidUsageTypes(), (TQZUsageTypes{utUnspecified, utActive}));
  EXPECT_EQ(copy->get_DefaultProduceType(), dptReplace);
  EXPECT_FALSE(copy->get_GenerateThroughVariables());
  EXPECT_FALSE(copy->get_DefaultUsageTypeConfigurable());

  // The boundary definition does not answer IQZVariablesOutputSocketDef, the interface Initialize
  // asks its source for, which is why that GUID appears in the expected message.
  Ref<IQZModelOutputSocketDef> boundary =
      Def<IQZModelOutputSocketDef>(IQZOutputVariablesSocketDefVendor::IID);
  Ref<IQZModelSocketDefBuilder> editable =
      Def<IQZModelSocketDefBuilder>(IQZEditableVariablesOutputSocketDefVendor::IID);
  EXPECT_EQ(ErrorOf([&] { editable->Initialize(boundary.get()); }),
            "Interface with " + Braced(IQZVariablesOutputSocketDef::IID) +
                " identifier not supported by the object");
}

// ---------------------------------------------------------------------------------------
// Ports.

// An editable port: configured from the start; its configuration bracket edits the variables;
// the hint counts them; the activation opens them and a reset closes them again.
TEST_F(VariablesOutputPorts, TheEditablePortDrivesItsVariables) {
  Ref<IQZModelOutputSocketAccessReference> access;
  Ref<IQZModelOutputSocket> port =
      Port(Def<IUnknown>(IQZEditableVariablesOutputSocketDefVendor::IID).get(), &access);
  // ObjectOf reaches the implementing object behind the interface, which gives the test the owned
  // variables and their state.
  auto* editable = ObjectOf<TQZEditableVariablesOutputSocket>(port.get());
  TQZVariables* vars = editable->OwnedVariables();
  // No bracket has been opened yet, so this is the status straight after creation.
  EXPECT_EQ(port->get_Status(), ssConfigured);
  EXPECT_TRUE(SameInterfaceInstance(vars->Items()->VariablesVendor().get(),
                                    DefaultVariablesVendor().get()));
  Ref<IUnknown> output = port->get_Output();
  EXPECT_TRUE(Supports(output.get(), IQZEditableVariables::IID));
  // The general output and the typed getter must lead to one object, so that edits made through
  // either are seen through both.
  EXPECT_TRUE(SameInterfaceInstance(
      output.get(), port.As<IQZEditableVariablesOutputSocket>()->GetEditableVariables().get()));

  TChangeCounter changes(port.get());
  // BeginOperation puts the variables into vsEdit and EndOperation returns them to vsConfigured.
  // Three variables are added in between, yet the port announces a single change for the whole
  // bracket.
  Configure(access.get(), [&] {
    EXPECT_EQ(vars->State(), vsEdit);
    for (const char* name : {"A", "B", "C"}) vars->Items()->AddVariable()->SetName(name);
  });
  EXPECT_EQ(changes.Count(), 1);
  EXPECT_EQ(vars->State(), vsConfigured);
  Ref<IQZOutputSocketHint> hint = port.As<IQZOutputSocketHint>();
  EXPECT_EQ(hint->get_ItemCount(), 3);
  // Three variables give one hint parameter, named Variables with the value 3, not one parameter
  // per variable.
  EXPECT_EQ(hint->get_HintInfo(), (std::vector<TQZOutputSocketHintParameter>{{"Variables", 3}}));
  EXPECT_TRUE(hint->get_InstantItemCount());
  EXPECT_EQ(port.As<IQZCustomVariablesOutputSocket>()->get_EditableVariableProperties().Bits(),
            447);

  Ref<IQZOperationBracketsCookie> cookie;
  // Activation has its own bracket, separate from the configuration one. An empty begin and end is
  // enough to take the variables from vsConfigured to vsActive and the port to ssActive.
  access->get_Activatable()->BeginOperation(cookie);
  access->get_Activatable()->EndOperation(cookie, false);
  EXPECT_EQ(vars->State(), vsActive);
  EXPECT_EQ(port->get_Status(), ssActive);
  // Undoes the activation on both levels: the port returns to ssConfigured and its variables to
  // vsConfigured.
  access->ResetStatus();
  EXPECT_EQ(vars->State(), vsConfigured);
  EXPECT_EQ(port->get_Status(), ssConfigured);
}

// 415 while the vendor of the variables allows exactly utUnspecified, else 447.
TEST_F(VariablesOutputPorts, EditablePropertiesFollowTheVendor) {
  for (bool unspecifiedOnly : {false, true}) {
    SCOPED_TRACE(unspecifiedOnly);
    // The derived definition is used because its usage types can be changed; the editable one
    // ignores the setter and could not produce the second case.
    Ref<IQZDerivedVariablesOutputSocketDefBuilder> def =
        Def<IQZDerivedVariablesOutputSocketDefBuilder>(
            IQZDerivedVariablesOutputSocketDefVendor::IID);
    if (unspecifiedOnly) def->set_ValidUsageTypes(TQZUsageTypes{utUnspecified});
    Ref<IQZModelOutputSocket> port = Port(def.get());
    // The two values differ by 32, a single bit: 447 - 32 = 415. The first pass leaves the set at
    // utAdjustable and expects 447, the second narrows it to utUnspecified and expects 415.
    EXPECT_EQ(port.As<IQZCustomVariablesOutputSocket>()->get_EditableVariableProperties().Bits(),
              unspecifiedOnly ? 415 : 447);
  }
}

// The derived port's effective produce type is its own unless dptDefault, else the
// definition's; setting the value it holds changes nothing; the effective value reaches the
// derived variables.
TEST_F(VariablesOutputPorts, TheDerivedPortsProduceType) {
  // Definition is the value given to the definition, Own the value set on the port, Effective the
  // one that must win.
  struct TCase {
    TQZDerivedProxyProduceType Definition;
    TQZDerivedProxyProduceType Own;
    TQZDerivedProxyProduceType Effective;
  };
  // The rows cover each way of choosing. With dptReplace in the definition, an own dptDefault
  // yields dptReplace, while an own dptSupplement overrides it. With dptDefault on both sides the
  // result stays dptDefault.
  for (const TCase& c :
       {TCase{dptDefault, dptDefault, dptDefault}, TCase{dptReplace, dptDefault, dptReplace},
        TCase{dptReplace, dptSupplement, dptSupplement},
        TCase{dptDefault, dptSupplement, dptSupplement}}) {
    // Packs both inputs into one number for the failure message, the definition's value in the
    // tens and the port's own in the units.
    SCOPED_TRACE(static_cast<int>(c.Definition) * 10 + static_cast<int>(c.Own));
    Ref<IQZDerivedVariablesOutputSocketDefBuilder> def =
        Def<IQZDerivedVariablesOutputSocketDefBuilder>(
            IQZDerivedVariablesOutputSocketDefVendor::IID);
    def->set_DefaultProduceType(c.Definition);
    def->set_GenerateThroughVariables(false);
    Ref<IQZModelOutputSocket> port = Port(def.get());
    auto* derived = ObjectOf<TQZDerivedVariablesOutputSocket>(port.get());
    Ref<IQZDerivedVariablesOutputSocket> intf = port.As<IQZDerivedVariablesOutputSocket>();
    // Tells whether the definition names a produce type, so it is false for the first and last
    // rows and true for the two with dptReplace. It is read before the port gets a value of its
    // own.
    EXPECT_EQ(intf->get_DefaultProduceTypeSpecified(), c.Definition != dptDefault);
    EXPECT_FALSE(intf->get_GenerateThroughVariables());
    // The false set on the definition must arrive twice, at the port's getter and in the derived
    // variables themselves.
    EXPECT_FALSE(derived->DerivedVariables()->GenerateThroughVariables());
    TChangeCounter changes(port.get());
    intf->set_DefaultProduceType(c.Own);
    // A new port already holds dptDefault, so the two rows that set dptDefault announce nothing,
    // and the two that set dptSupplement announce one change.
    EXPECT_EQ(changes.Count(), c.Own != dptDefault ? 1 : 0);
    intf->set_DefaultProduceType(c.Own);
    EXPECT_EQ(changes.Count(), c.Own != dptDefault ? 1 : 0);
    // The getter returns the port's own value, not the effective one: in the second row it still
    // reads dptDefault although dptReplace is in force.
    EXPECT_EQ(intf->get_DefaultProduceType(), c.Own);
    EXPECT_EQ(derived->EffectiveProduceType(), c.Effective);
    EXPECT_EQ(derived->DerivedVariables()->DefaultProduceType(), c.Effective);
  }
}

// The component socket coupler hands a tune port's tuned variables to the derived port of the
// same component, whose variables take them as their input; an object without variables is
// refused; Invalidate drops the description and announces a change.
TEST_F(VariablesOutputPorts, TheDerivedPortTakesTheTunePortsVariables) {
  Ref<IQZModelInputSocket> tune =
      NewInputPort(root_, NewInputDef<IUnknown>(IQZTuneVariablesSocketDefVendor::IID).get());
  Owned<TQZVariables> upstream = NewVariables({{"A", dtInteger, Variant(int64_t{1})}});
  tune->set_Input(Vars(upstream));
  Ref<IQZModelOutputSocket> port =
      Port(Def<IUnknown>(IQZDerivedVariablesOutputSocketDefVendor::IID).get());
  auto* derived = ObjectOf<TQZDerivedVariablesOutputSocket>(port.get());

  Ref<IQZModelElementCouplerVendor> vendor;
  ModelElementCouplerVendorsLocator()->GetObject(IQZModelComponentSocketCouplerVendor::IID, vendor);
  Ref<IQZModelComponentSocketCoupler> coupler =
      QueryInterfaceOrRaise<IQZModelComponentSocketCoupler>(
          vendor->GetCouplerFactory()->CreateCoupler());
  // Takes the output of the tune port and gives it to the derived port's slot. The test then
  // follows that input down to the variables.
  coupler->CoupleComponentSockets(tune.get(), port.get());
  IQZVariables* input = derived->DerivedVariables()->InputVariables();
  ASSERT_TRUE(input);
  // The input must be the tune port's own tuned set, not the upstream set that feeds it. The cast
  // names the interface through which the object is compared.
  EXPECT_TRUE(SameInterfaceInstance(
      input, static_cast<IQZTuneVariables*>(
                 ObjectOf<TQZTuneVariablesSocket>(tune.get())->TuneVariables())));
  EXPECT_TRUE(port.As<IQZModelSocketAutoMappingInfo>()->get_AutoMapping());

  // Fills the description first, and the count above zero confirms it, so that the zero after
  // Invalidate really shows it was dropped.
  derived->DerivedVariables()->GenerateProxyVariableInfos(gpmGenerate);
  EXPECT_GT(derived->DerivedVariables()->ProxyVariableInfos()->get_Count(), 0);
  // Subscribed after the coupling and the generating, so only the change from Invalidate is
  // counted.
  TChangeCounter changes(port.get());
  port->Invalidate();
  EXPECT_EQ(derived->DerivedVariables()->ProxyVariableInfos()->get_Count(), 0);
  EXPECT_EQ(changes.Count(), 1);

  Ref<IQZModelComponentSocketCouplerSlot> slot = port.As<IQZModelComponentSocketCouplerSlot>();
  // The slot takes variables, not ports. Passing the tune port itself fails because a port does
  // not answer IQZVariables; the coupler avoids this by handing over the port's output.
  EXPECT_EQ(
      ErrorOf([&] { slot->set_Input(tune.get()); }),
      "Interface with " + Braced(IQZVariables::IID) + " identifier not supported by the object");
  // Null is a valid input and detaches the variables from the tuned set.
  slot->set_Input(nullptr);
  EXPECT_EQ(derived->DerivedVariables()->InputVariables(), nullptr);
}

// The workflow-variables port gives its definition's kind to its variables; its configuration
// bracket attaches the sources of the kind: a missing one fails the bracket and leaves the
// variables not editing, so that the next bracket works once the source is there.
TEST_F(VariablesOutputPorts, TheWorkflowVariablesPortAttachesItsSources) {
  // The port is created with this scope as its parent, and the sources of its variables are looked
  // for there. It starts empty, which is what makes the first bracket fail.
  Owned<TQZInterfacesScope> workflow(TQZInterfacesScope::Create(nullptr));
  root_.Place(workflow->AsScope());
  Ref<IQZModelVariablesOutputSocketDefBuilder> def =
      Def<IQZModelVariablesOutputSocketDefBuilder>(IQZModelVariablesOutputSocketDefVendor::IID);
  // A new definition already has the system kind, so no setter is needed for this test.
  EXPECT_EQ(def->get_ModelVariablesKind(), mvkSystem);
  Ref<IQZModelOutputSocketAccessReference> access;
  Ref<IQZModelOutputSocket> port = Port(def.get(), &access, workflow.get());
  TQZModelVariables* vars = ObjectOf<TQZModelVariablesOutputSocket>(port.get())->ModelVariables();
  EXPECT_EQ(vars->Kind(), mvkSystem);

  Ref<IQZOperationBracketsCookie> cookie;
  // The begin call raises because the scope holds no system variables yet. The repeated word at
  // the end belongs to the expected text.
  EXPECT_EQ(ErrorOf([&] { access->get_OperationBrackets()->BeginOperation(cookie); }),
            "Failed to initialize System variables variables");
  EXPECT_NE(vars->State(), vsEdit);
  access->get_OperationBrackets()->EndOperation(cookie, true);  // the owner ends it as failed
  EXPECT_NE(port->get_Status(), ssConfiguring);

  // The source is given its kind first, then filled between Edit and Post, and only then added to
  // the scope, so the port meets a finished set.
  Owned<TQZServiceVariables> system = NewOwned<TQZServiceVariables>();
  system->InitializeKind(svkSystem);
  system->Edit();
  system->AddServiceVariable("HostName", "node-1");
  system->Post();
  workflow->Add(system->ServiceVariablesIntf().get());
  // The same port is used again without being rebuilt: with the source now in the scope the
  // bracket opens and the variables reach vsEdit.
  Configure(access.get(), [&] { EXPECT_EQ(vars->State(), vsEdit); });
  EXPECT_EQ(NamesOf(static_cast<IQZEditableVariables*>(vars)),
            (std::vector<std::string>{"HostName"}));
  EXPECT_EQ(port->get_Status(), ssConfigured);
  // Locals are destroyed in reverse order, so system would go while the scope still lists its
  // interface and the test still holds the port. The interface is removed and the port reference
  // dropped before that happens.
  workflow->Remove(system->ServiceVariablesIntf().get());
  port = nullptr;
}

// The user kind is no kind a definition may give: initialising the port raises.
TEST_F(VariablesOutputPorts, TheUserKindIsRefused) {
  Ref<IQZModelVariablesOutputSocketDefBuilder> def =
      Def<IQZModelVariablesOutputSocketDefBuilder>(IQZModelVariablesOutputSocketDefVendor::IID);
  // The setter accepts the value without complaint; the error appears only when a port is built
  // from the definition.
  def->set_ModelVariablesKind(mvkUser);
  EXPECT_EQ(ErrorOf([&] { Port(def.get()); }), "Invalid variable type: User variables");
}

// The boundary output presents the variables of the boundary's outer input (handed over by
// the component's socket coupler); it reads as marked while that input port is; the input port
// is found once (threads looking at once all get the one kept) and forgotten at the next input.
TEST_F(VariablesOutputPorts, TheBoundaryOutputFollowsTheOuterInput) {
  // Stands for the outer side of the boundary. Its tuned variables are what the output port under
  // test will present.
  Ref<IQZModelInputSocket> input =
      NewInputPort(root_, NewInputDef<IUnknown>(IQZInputVariablesSocketDefVendor::IID).get());
  Owned<TQZVariables> upstream = NewVariables(
      {{"A", dtInteger, Variant(int64_t{1})}, {"B", dtString, Variant(std::string("b"))}});
  input->set_Input(Vars(upstream));
  Ref<IQZModelOutputSocket> port =
      Port(Def<IUnknown>(IQZOutputVariablesSocketDefVendor::IID).get());
  auto* boundary = ObjectOf<TQZOutputVariablesSocket>(port.get());
  // Without an input the port reads as inactive; once linked below, it reads as partly configured
  // although no bracket was opened.
  EXPECT_EQ(port->get_Status(), ssInactive);
  EXPECT_EQ(port->get_SocketParameters().Bits(), 48);

  // Does by hand what the coupler would do: the plug of the input port gives its tuned variables,
  // and the slot of the output port takes them.
  Ref<IUnknown> tuned =
      QueryInterfaceOrRaise<IQZModelComponentSocketCouplerPlug>(input)->get_Output();
  port.As<IQZModelComponentSocketCouplerSlot>()->set_Input(tuned.get());
  EXPECT_EQ(NamesOf(port.As<IQZOutputVariablesSocket>()->GetReferencedVariables().get()),
            (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(port->get_Status(), ssPartlyConfigured);
  EXPECT_TRUE(port.As<IQZModelSocketAutoMappingInfo>()->get_AutoMapping());
  // The auto mapping of the output port depends on this flag of the input port's tuned set: it
  // reads true before the call and false after it.
  ObjectOf<TQZTuneVariablesSocket>(input.get())
      ->TuneVariables()
      ->SetSyncThroughVariablesSilently(false);
  EXPECT_FALSE(port.As<IQZModelSocketAutoMappingInfo>()->get_AutoMapping());

  constexpr int kThreads = 8;
  // Sized in advance so that each thread writes to its own element. The vector never grows while
  // they run, and no lock is needed.
  std::vector<Ref<IQZModelInputSocketReference>> found(kThreads);
  // Start gate: each thread counts itself in and then yields until all eight have arrived, which
  // makes the lookups overlap as closely as possible.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run;
    // the other locals outlive the join and are captured by reference.
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      found[static_cast<size_t>(i)] = boundary->InputSocketReference();
    });
  }
  // The results may be read only after every thread has finished writing.
  for (std::thread& t : threads) t.join();
  // Without this check eight null results would also compare equal and the next line would pass.
  ASSERT_TRUE(found[0]);
  for (const auto& r : found) EXPECT_EQ(r.get(), found[0].get());
  EXPECT_TRUE(SameInterfaceInstance(found[0]->GetInputSocketTarget().get(), input.get()));

  EXPECT_FALSE(port->get_Marked());
  // Marking the input port alone is enough for the output port to read as marked, and clearing it
  // takes that away again. The port's own mark, tried next, works without the input's.
  input->SetMarked();
  EXPECT_TRUE(port->get_Marked());
  input->ClearMarked();
  EXPECT_FALSE(port->get_Marked());
  port->SetMarked();
  EXPECT_TRUE(port->get_Marked());
  port->ClearMarked();

  // Another input: the input port is looked up again (none for a set outside any port).
  port.As<IQZModelComponentSocketCouplerSlot>()->set_Input(Vars(upstream));
  EXPECT_EQ(boundary->InputSocketReference(), nullptr);
  // This slot asks for IQZEditableVariables, where the derived port's slot asks for IQZVariables,
  // so the GUID in the message differs between the two.
  EXPECT_EQ(ErrorOf([&] {
              port.As<IQZModelComponentSocketCouplerSlot>()->set_Input(
                  Make<TQZInterfacedObject>().As<IUnknown>().get());
            }),
            "Interface with " + Braced(IQZEditableVariables::IID) +
                " identifier not supported by the object");
}

// Reading the boundary output's status computes the state of its closed variables from their
// source again; an activated set keeps vsActive (reading the status does not close it).
TEST_F(VariablesOutputPorts, TheBoundaryOutputsStatusKeepsAnActivation) {
  Ref<IQZModelInputSocket> input =
      NewInputPort(root_, NewInputDef<IUnknown>(IQZInputVariablesSocketDefVendor::IID).get());
  Owned<TQZVariables> upstream = NewVariables({{"A", dtInteger, Variant(int64_t{1})}});
  input->set_Input(Vars(upstream));
  Ref<IQZModelOutputSocketAccessReference> access;
  Ref<IQZModelOutputSocket> port =
      Port(Def<IUnknown>(IQZOutputVariablesSocketDefVendor::IID).get(), &access);
  TQZReferencedVariables* vars =
      ObjectOf<TQZOutputVariablesSocket>(port.get())->ReferencedVariables();
  Ref<IUnknown> tunedOutput =
      QueryInterfaceOrRaise<IQZModelComponentSocketCouplerPlug>(input)->get_Output();
  port.As<IQZModelComponentSocketCouplerSlot>()->set_Input(tunedOutput.get());
  // Kept as the reference point for the end of the test: after the reset the port must return to
  // exactly this status, whichever it is, as long as it is neither inactive nor active.
  const TQZSocketStatus linked = port->get_Status();
  EXPECT_NE(linked, ssInactive);
  EXPECT_NE(linked, ssActive);

  Ref<IQZOperationBracketsCookie> cookie;
  access->get_Activatable()->BeginOperation(cookie);
  access->get_Activatable()->EndOperation(cookie, false);
  EXPECT_EQ(vars->State(), vsActive);
  // Reading the status sits between two checks of the variables' state, because the read itself is
  // the step that might disturb an activated set.
  EXPECT_EQ(port->get_Status(), ssActive);
  EXPECT_EQ(vars->State(), vsActive);

  access->ResetStatus();
  // Once the set is no longer active, its state is computed from the source again, and the source
  // has not changed, so the status equals the one read after linking.
  EXPECT_NE(vars->State(), vsActive);
  EXPECT_EQ(port->get_Status(), linked);
}

// ---------------------------------------------------------------------------------------
// Stored forms.

// The variables are stored as the child "Variables", required when loading; the derived port
// adds its own produce type; the workflow variables come from their sources, so their element
// is written empty and read without loading anything.
TEST_F(VariablesOutputPorts, StoredForms) {
  // The same published type serves the editable and the workflow-variables ports below; the
  // derived port publishes one of its own.
  Ref<IQZConfigSchemeType> type = TQZVariablesOutputSocket::PublishedSchemeType();
  ASSERT_TRUE(type->FindElement("Variables"));

  // Editable: the variables round-trip.
  Ref<IQZModelOutputSocketAccessReference> access;
  Ref<IQZModelOutputSocket> saved =
      Port(Def<IUnknown>(IQZEditableVariablesOutputSocketDefVendor::IID).get(), &access);
  TQZVariables* vars = ObjectOf<TQZVariablesOutputSocket>(saved.get())->OwnedVariables();
  Configure(access.get(), [&] {
    TQZVariable* v = vars->Items()->AddVariable();
    v->SetName("Sum");
    v->SetDataType(dtInteger);
    v->SetAsInteger(5);
  });
  Ref<IQZConfig> config = CreateConfig("Socket", type.get());
  Ref<IQZConfigWriterElement> root = config->get_Elements()->Add("Socket", type.get());
  ObjectOf<TQZVariablesOutputSocket>(saved.get())->SaveConfig(root.get());
  // A second port from a fresh definition, so the variable found in it can only have come from the
  // configuration.
  Ref<IQZModelOutputSocket> loaded =
      Port(Def<IUnknown>(IQZEditableVariablesOutputSocketDefVendor::IID).get());
  // The element just written is read back through its reader interface, so the round trip goes
  // through the configuration tree in memory, without a file.
  ObjectOf<TQZVariablesOutputSocket>(loaded.get())
      ->LoadConfig(root.As<IQZConfigReaderElement>().get());
  TQZVariables* read = ObjectOf<TQZVariablesOutputSocket>(loaded.get())->OwnedVariables();
  // Guards the access to the first variable on the next line.
  ASSERT_EQ(read->Count(), 1);
  EXPECT_EQ(read->Items()->VariableAt(0)->Container().GetAsVariant(), Variant(int64_t{5}));
  // An element without the Variables child. It is used twice: here for the editable port and at
  // the end for the workflow-variables port.
  Ref<IQZConfig> bareConfig = CreateConfig("Socket", type.get());
  Ref<IQZConfigWriterElement> bare = bareConfig->get_Elements()->Add("Socket", type.get());
  EXPECT_EQ(ErrorOf([&] {
              ObjectOf<TQZVariablesOutputSocket>(loaded.get())
                  ->LoadConfig(bare.As<IQZConfigReaderElement>().get());
            }),
            "Configuration element with Variables name not found");

  // Derived: its own produce type.
  Ref<IQZConfigSchemeType> derivedType = TQZDerivedVariablesOutputSocket::PublishedSchemeType();
  Ref<IQZDerivedVariablesOutputSocketDefBuilder> derivedDef =
      Def<IQZDerivedVariablesOutputSocketDefBuilder>(IQZDerivedVariablesOutputSocketDefVendor::IID);
  // The definition gets dptReplace and the port dptSupplement. As they differ, a loaded
  // dptSupplement must come from the stored element and not from the definition both ports share.
  derivedDef->set_DefaultProduceType(dptReplace);
  Ref<IQZModelOutputSocket> derived = Port(derivedDef.get());
  derived.As<IQZDerivedVariablesOutputSocket>()->set_DefaultProduceType(dptSupplement);
  Ref<IQZConfig> derivedConfig = CreateConfig("Socket", derivedType.get());
  Ref<IQZConfigWriterElement> derivedRoot =
      derivedConfig->get_Elements()->Add("Socket", derivedType.get());
  ObjectOf<TQZDerivedVariablesOutputSocket>(derived.get())->SaveConfig(derivedRoot.get());
  Ref<IQZModelOutputSocket> derivedLoaded = Port(derivedDef.get());
  ObjectOf<TQZDerivedVariablesOutputSocket>(derivedLoaded.get())
      ->LoadConfig(derivedRoot.As<IQZConfigReaderElement>().get());
  EXPECT_EQ(derivedLoaded.As<IQZDerivedVariablesOutputSocket>()->get_DefaultProduceType(),
            dptSupplement);

  // Workflow variables: saved empty, loaded without touching the variables.
  Owned<TQZInterfacesScope> workflow(TQZInterfacesScope::Create(nullptr));
  root_.Place(workflow->AsScope());
  Owned<TQZServiceVariables> system = NewOwned<TQZServiceVariables>();
  system->InitializeKind(svkSystem);
  system->Edit();
  system->AddServiceVariable("HostName", "node-1");
  system->Post();
  // The source is in the scope before the port is made, and the port then has its one variable
  // without a bracket being opened here.
  workflow->Add(system->ServiceVariablesIntf().get());
  Ref<IUnknown> modelDef = Def<IUnknown>(IQZModelVariablesOutputSocketDefVendor::IID);
  Ref<IQZModelOutputSocket> model = Port(modelDef.get(), nullptr, workflow.get());
  EXPECT_EQ(ObjectOf<TQZModelVariablesOutputSocket>(model.get())->ModelVariables()->Count(), 1);
  Ref<IQZConfig> modelConfig = CreateConfig("Socket", type.get());
  Ref<IQZConfigWriterElement> modelRoot = modelConfig->get_Elements()->Add("Socket", type.get());
  ObjectOf<TQZModelVariablesOutputSocket>(model.get())->SaveConfig(modelRoot.get());
  Ref<IQZConfigReaderElement> modelReader = modelRoot.As<IQZConfigReaderElement>();
  Ref<IQZConfigReaderElement> element = modelReader->get_Elements()->FindReader("Variables");
  // The child must exist even though it has no content, because loading looks for it by name; only
  // its own list of elements is empty.
  ASSERT_TRUE(element);
  EXPECT_EQ(element->get_Elements()->get_Count(), 0);
  Ref<IQZModelOutputSocket> modelLoaded = Port(modelDef.get(), nullptr, workflow.get());
  EXPECT_EQ(
      ErrorOf([&] {
        ObjectOf<TQZModelVariablesOutputSocket>(modelLoaded.get())->LoadConfig(modelReader.get());
      }),
      kNoError);
  // Loading the empty element must not clear the variables: HostName, taken from the source, is
  // still there.
  EXPECT_EQ(NamesOf(static_cast<IQZEditableVariables*>(
                ObjectOf<TQZModelVariablesOutputSocket>(modelLoaded.get())->ModelVariables())),
            (std::vector<std::string>{"HostName"}));
  // Nothing would be read from the child, yet its absence is still an error, just as for the
  // editable port.
  EXPECT_EQ(ErrorOf([&] {
              ObjectOf<TQZModelVariablesOutputSocket>(modelLoaded.get())
                  ->LoadConfig(bare.As<IQZConfigReaderElement>().get());
            }),
            "Configuration element with Variables name not found");
  // The scope was declared before system and so outlives it; the interface is removed to keep the
  // scope from listing a destroyed object. The references to both ports are dropped here as well.
  workflow->Remove(system->ServiceVariablesIntf().get());
  model = nullptr;
  modelLoaded = nullptr;
}

}  // namespace
}  // namespace qz
