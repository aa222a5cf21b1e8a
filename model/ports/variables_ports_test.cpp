// Variables input ports: the four definition kinds and their vendors, the tune ports' tuned
// variables through links, brackets and couplers, the component input reference port, and the
// vendor couplers, inside the model's root scope.
#include "model/ports/variables_ports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "core/testing/error_of.h"
#include "data/variables/testing/tune_fixtures.h"
#include "model/constraints/variables_constraints.h"
#include "model/model_module.h"
#include "model/testing/model_scope.h"
#include "model/testing/stub_members.h"
#include "model/testing/test_component.h"
#include "model/testing/test_vendors.h"
#include "model/testing/variables_port_fixtures.h"

namespace qz {
namespace {

using testing::Braced;
using testing::ErrorOf;
using testing::kNoError;
using testing::NamesOf;
using testing::NewInputDef;
using testing::NewInputPort;
using testing::NewVariables;
using testing::ObjectOf;
using testing::TModelRootScope;
using testing::TTestTuneVariablesVendor;
using testing::TVariableSpec;
using testing::Vars;

// An engine whose plugs put out a tune-variables vendor (both vendor couplers).
class TVendorEngine : public TQZImplements<TQZReferencedInterfacedObject, IQZModelComponentEngine,
                                           IQZTuneVariablesVendorCouplerPlug,
                                           IQZControlVariablesVendorCouplerPlug> {
  QZ_CLASS(TVendorEngine, TQZReferencedInterfacedObject)

 public:
  QZ_TEST_ENGINE_STUB_MEMBERS
  Ref<IUnknown> get_Output() override { return Output; }
  Ref<TTestTuneVariablesVendor> Vendor = Make<TTestTuneVariablesVendor>();
  Ref<IUnknown> Output = Ref<IUnknown>(static_cast<IQZTuneVariablesVendor*>(Vendor.get()));
};

class VariablesInputPorts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterModelModule(); }
  void SetUp() override { root_.Serve(ModelInputSocketDefVendors()); }

  Ref<IQZTuneVariablesSocketDefBuilder> NewTuneDef(const TGUID& vendorGuid) {
    return NewInputDef<IQZTuneVariablesSocketDefBuilder>(vendorGuid);
  }
  Ref<IQZModelInputSocket> NewPort(IUnknown* def,
                                   Ref<IQZModelInputSocketAccessReference>* access = nullptr) {
    return NewInputPort(root_, def, access);
  }
  static TQZTuneVariables* TuneOf(IQZModelInputSocket* port) {
    return ObjectOf<TQZTuneVariablesSocket>(port)->TuneVariables();
  }
  template <Interface C>
  static Ref<C> NewCoupler(const TGUID& vendorGuid) {
    Ref<IQZModelElementCouplerVendor> vendor;
    ModelElementCouplerVendorsLocator()->GetObject(vendorGuid, vendor);
    return QueryInterfaceOrRaise<C>(vendor->GetCouplerFactory()->CreateCoupler());
  }

  TModelRootScope root_;
};

// ---------------------------------------------------------------------------------------
// Definition vendors.

// The four definition vendors: registered under their vendor interfaces, with their captions
// and parameter words, each creating its kind's builder through its own factory and through the
// factories of its parents' vendor interfaces.
TEST_F(VariablesInputPorts, DefinitionVendorsNameTheirKinds) {
  struct TCase {
    TGUID Vendor;
    std::string Caption;
    uint16_t Parameters;
    TGUID Builder;
  };
  const TCase cases[] = {
      {IQZTuneVariablesSocketDefVendor::IID, "TQZTuneVariablesSocketDefVendor", 3,
       IQZTuneVariablesSocketDefBuilder::IID},
      {IQZControlVariablesInputSocketDefVendor::IID, "Control Variables", 131,
       IQZControlVariablesInputSocketDefBuilder::IID},
      {IQZInputVariablesSocketDefVendor::IID, "Variables", 51,
       IQZInputVariablesSocketDefBuilder::IID},
      {IQZComponentInputReferenceSocketDefVendor::IID, "TQZComponentInputReferenceSocketDefVendor",
       3, IQZComponentInputReferenceSocketDefBuilder::IID},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Caption);
    Ref<IQZModelInputSocketDefVendor> vendor;
    ModelInputSocketDefVendorsLocator()->GetObject(c.Vendor, vendor);
    EXPECT_EQ(QueryInterfaceOrRaise<IQZCaptionInfo>(vendor)->get_Caption(), c.Caption);
    EXPECT_EQ(vendor->get_SocketParameters().Bits(), c.Parameters);
    Ref<IQZModelInputSocketDef> def = vendor->GetInputSocketDefFactory()->CreateInputSocketDef();
    EXPECT_TRUE(Supports(def.get(), c.Builder));
    EXPECT_EQ(def->get_SocketParameters().Bits(), c.Parameters);
    EXPECT_TRUE(SameInterfaceInstance(def->GetInputSocketDefVendor().get(), vendor.get()));
    // The factory of every vendor interface is the kind's own.
    Ref<IUnknown> factory = vendor->get_ClassFactory();
    EXPECT_TRUE(SameInterfaceInstance(factory.get(), vendor->GetInputSocketDefFactory().get()));
    EXPECT_TRUE(Supports(vendor->GetInputSocketDefFactory()->CreateInstance().get(), c.Builder));
  }
  // The boundary input pairs with the boundary output on both sides of a nested workflow.
  Ref<IQZModelInputSocketDefVendor> inside, outside, own;
  ASSERT_TRUE(ModelInsideInputSocketDefMappingLocator()->FindObject(
      IQZOutputVariablesSocketDefVendor::IID, inside));
  ASSERT_TRUE(ModelOutsideInputSocketDefMappingLocator()->FindObject(
      IQZOutputVariablesSocketDefVendor::IID, outside));
  ModelInputSocketDefVendorsLocator()->GetObject(IQZInputVariablesSocketDefVendor::IID, own);
  EXPECT_TRUE(SameInterfaceInstance(inside.get(), own.get()));
  EXPECT_TRUE(SameInterfaceInstance(outside.get(), own.get()));
}

// Each port vendor is found under the definition vendor it serves and makes its kind's port
// (the control port as a tune-variables port).
TEST_F(VariablesInputPorts, PortVendorsServeTheirDefinitionVendors) {
  struct TCase {
    TGUID DefVendor;
    TGUID PortVendor;
    TGUID PortIntf;
  };
  const TCase cases[] = {
      {IQZTuneVariablesSocketDefVendor::IID, IQZTuneVariablesSocketVendor::IID,
       IQZTuneVariablesSocket::IID},
      {IQZControlVariablesInputSocketDefVendor::IID, IQZControlVariablesInputSocketVendor::IID,
       IQZTuneVariablesSocket::IID},
      {IQZInputVariablesSocketDefVendor::IID, IQZInputVariablesSocketVendor::IID,
       IQZInputVariablesSocket::IID},
      {IQZComponentInputReferenceSocketDefVendor::IID, IQZComponentInputReferenceSocketVendor::IID,
       IQZComponentInputReferenceSocket::IID},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Braced(c.DefVendor));
    Ref<IQZModelInputSocketVendor> vendor;
    ModelInputSocketMappingVendorsLocator()->GetObject(c.DefVendor, vendor);
    EXPECT_EQ(QueryInterfaceOrRaise<IQZVendorInfo>(vendor)->get_Guid(), c.PortVendor);
    EXPECT_EQ(vendor->get_ClassFactory()->get_ObjectType()->get_Guid(), c.PortIntf);
    Ref<IUnknown> def = NewInputDef<IUnknown>(c.DefVendor);
    Ref<IQZModelInputSocket> port = NewPort(def.get());
    EXPECT_TRUE(Supports(port.get(), c.PortIntf));
    EXPECT_EQ(port.As<IQZModelSocketInfo>()->get_ModelSocketDefVendorGuid(), c.DefVendor);
  }
  // Only the control port takes the control coupler's vendor.
  Ref<IQZModelInputSocket> tune = NewPort(NewTuneDef(IQZTuneVariablesSocketDefVendor::IID).get());
  Ref<IQZModelInputSocket> control =
      NewPort(NewTuneDef(IQZControlVariablesInputSocketDefVendor::IID).get());
  EXPECT_FALSE(Supports(tune.get(), IQZControlVariablesVendorCouplerSlot::IID));
  EXPECT_TRUE(Supports(control.get(), IQZControlVariablesVendorCouplerSlot::IID));
  EXPECT_TRUE(Supports(control.get(), IQZTuneVariablesVendorCouplerSlot::IID));
}

// Optional and Minor are tied: clearing Optional clears Minor, setting Minor sets Optional; the
// plain builder interface of the definition obeys the same rule.
TEST_F(VariablesInputPorts, OptionalAndMinorAreTied) {
  struct TStep {
    const char* Name;
    void (*Apply)(IQZTuneVariablesSocketDefBuilder*);
    uint16_t Expected;
  };
  const TStep steps[] = {
      {"set_Optional(False)", [](IQZTuneVariablesSocketDefBuilder* d) { d->set_Optional(false); },
       0},
      {"set_Minor(True)", [](IQZTuneVariablesSocketDefBuilder* d) { d->set_Minor(true); }, 3},
      {"set_Minor(False)", [](IQZTuneVariablesSocketDefBuilder* d) { d->set_Minor(false); }, 1},
      {"set_Minor(True) again", [](IQZTuneVariablesSocketDefBuilder* d) { d->set_Minor(true); }, 3},
      {"plain set_Optional(False)",
       [](IQZTuneVariablesSocketDefBuilder* d) {
         QueryInterfaceOrRaise<IQZModelInputSocketDefBuilder>(d)->set_Optional(false);
       },
       0},
      {"set_Optional(True)", [](IQZTuneVariablesSocketDefBuilder* d) { d->set_Optional(true); }, 1},
  };
  Ref<IQZTuneVariablesSocketDefBuilder> def = NewTuneDef(IQZTuneVariablesSocketDefVendor::IID);
  EXPECT_EQ(def->get_SocketParameters().Bits(), 3);
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.Name);
    s.Apply(def.get());
    EXPECT_EQ(def->get_SocketParameters().Bits(), s.Expected);
    EXPECT_EQ(def->get_Minor(), (s.Expected & 2) != 0);
    EXPECT_EQ(def->get_Optional(), (s.Expected & 1) != 0);
  }
  // IsService is the spService bit of the control-variables definition.
  Ref<IQZControlVariablesInputSocketDefBuilder> control =
      NewInputDef<IQZControlVariablesInputSocketDefBuilder>(
          IQZControlVariablesInputSocketDefVendor::IID);
  EXPECT_TRUE(control.As<IQZControlVariablesInputSocketDef>()->get_IsService());
  control->set_IsService(false);
  EXPECT_EQ(control->get_SocketParameters().Bits(), 3);
  EXPECT_FALSE(control.As<IQZControlVariablesInputSocketDef>()->get_IsService());
}

// A definition without a stored vendor answers the same shared vendor of its kind's key on
// every call; the boundary definition stores the shared input-variables vendor, whose
// restricted usage types admit Variant.
TEST_F(VariablesInputPorts, DefinitionsAnswerTheSharedVendorOfTheirKind) {
  Ref<IQZTuneVariablesSocketDefBuilder> tune = NewTuneDef(IQZTuneVariablesSocketDefVendor::IID);
  Ref<IQZTuneVariablesSocketDefBuilder> control =
      NewTuneDef(IQZControlVariablesInputSocketDefVendor::IID);
  Ref<IQZTuneVariablesSocketDefBuilder> boundary =
      NewTuneDef(IQZInputVariablesSocketDefVendor::IID);
  Ref<IQZTuneVariablesVendor> shared = tune->get_VariablesVendor();
  EXPECT_TRUE(SameInterfaceInstance(shared.get(), tune->get_VariablesVendor().get()));
  EXPECT_TRUE(SameInterfaceInstance(
      shared.get(), FindTuneVariablesVendor(kTuneVariablesContextUsageTypes, true).get()));
  EXPECT_EQ(shared->get_ValidContextUsageTypes().Bits(), 65512);
  EXPECT_TRUE(shared->get_UsageTypeConfigurable());
  Ref<IQZTuneVariablesVendor> controlVendor = control->get_VariablesVendor();
  EXPECT_TRUE(
      SameInterfaceInstance(controlVendor.get(), FindTuneVariablesVendor(cutCommon, false).get()));
  Ref<IQZTuneVariablesVendor> boundaryVendor = boundary->get_VariablesVendor();
  EXPECT_TRUE(SameInterfaceInstance(
      boundaryVendor.get(),
      FindTuneVariablesVendorOf<TQZInputVariablesVendor>(cutCommon, true).get()));
  EXPECT_TRUE(ObjectOf<TQZInputVariablesVendor>(boundaryVendor.get()));
  struct TCase {
    IQZTuneVariablesVendor* Vendor;
    TQZUsageType Usage;
    uint8_t Types;
  };
  for (const TCase& c :
       {TCase{boundaryVendor.get(), utUnspecified, 127}, TCase{boundaryVendor.get(), utActive, 126},
        TCase{controlVendor.get(), utUnspecified, 127}, TCase{controlVendor.get(), utActive, 62}}) {
    TQZDataTypes types;
    c.Vendor->GetVariableConstraints(c.Usage, types);
    EXPECT_EQ(types.Bits(), c.Types) << static_cast<int>(c.Usage);
  }
  // A vendor set explicitly replaces the shared one.
  Ref<TTestTuneVariablesVendor> own = Make<TTestTuneVariablesVendor>();
  tune->set_VariablesVendor(static_cast<IQZTuneVariablesVendor*>(own.get()));
  EXPECT_TRUE(SameInterfaceInstance(tune->get_VariablesVendor().get(),
                                    static_cast<IQZTuneVariablesVendor*>(own.get())));
}

// Initialize copies the parameters, the vendor (a source without a stored vendor passes on its
// shared default, which the copy stores) and AutoSyncVariables; a definition of another kind
// fails with the interface-cast error, a second call with the initialisation error.
TEST_F(VariablesInputPorts, InitializeCopiesTheVendorAndTheSynchronisation) {
  Ref<IQZTuneVariablesSocketDefBuilder> control =
      NewTuneDef(IQZControlVariablesInputSocketDefVendor::IID);
  control->set_AutoSyncVariables(false);
  Ref<IQZTuneVariablesSocketDefBuilder> copy = NewTuneDef(IQZTuneVariablesSocketDefVendor::IID);
  QueryInterfaceOrRaise<IQZModelSocketDefBuilder>(copy)->Initialize(control.get());
  EXPECT_EQ(copy->get_SocketParameters().Bits(), 131);
  EXPECT_FALSE(copy->get_AutoSyncVariables());
  // The tune kind's own default would be the vendor of 65512: the control kind's is stored.
  EXPECT_TRUE(SameInterfaceInstance(copy->get_VariablesVendor().get(),
                                    FindTuneVariablesVendor(cutCommon, false).get()));
  EXPECT_EQ(ErrorOf([&] {
              QueryInterfaceOrRaise<IQZModelSocketDefBuilder>(copy)->Initialize(control.get());
            }),
            "Socket definition already initialized");

  Ref<IQZModelInputSocketDef> reference =
      NewInputDef<IQZModelInputSocketDef>(IQZComponentInputReferenceSocketDefVendor::IID);
  Ref<IQZTuneVariablesSocketDefBuilder> other = NewTuneDef(IQZTuneVariablesSocketDefVendor::IID);
  EXPECT_EQ(ErrorOf([&] {
              QueryInterfaceOrRaise<IQZModelSocketDefBuilder>(other)->Initialize(reference.get());
            }),
            "Interface with " + Braced(IQZTuneVariablesSocketDef::IID) +
                " identifier not supported by the object");
}

// The tune definitions list the interface constraint, then the two tune constraints; the
// component input reference definition only its component constraint, asking for EngineGuid.
TEST_F(VariablesInputPorts, ConstraintDefinitionsOfTheKinds) {
  for (const TGUID& vendor :
       {IQZTuneVariablesSocketDefVendor::IID, IQZControlVariablesInputSocketDefVendor::IID,
        IQZInputVariablesSocketDefVendor::IID}) {
    Ref<IQZTuneVariablesSocketDefBuilder> def = NewTuneDef(vendor);
    EXPECT_EQ(ObjectOf<TQZTuneVariablesSocketDef>(def.get())->InputIntfGuid(), IQZVariables::IID);
    Ref<IQZModelSocketConstraintDefItems> items = def->get_ConstraintDefs();
    ASSERT_EQ(items->get_Count(), 3);
    EXPECT_EQ(items->ConstraintDefItemAt(0)->get_Name(), "InterfaceConstraint");
    EXPECT_EQ(items->ConstraintDefItemAt(1)->get_Name(), "TuneVariablesConstraint");
    EXPECT_EQ(items->ConstraintDefItemAt(2)->get_Name(), "TuneVariablesStatisticsConstraint");
    EXPECT_TRUE(Supports(items->ConstraintDefItemAt(1)->get_ConstraintDef().get(),
                         IQZTuneVariablesSocketConstraintDef::IID));
    EXPECT_TRUE(Supports(items->ConstraintDefItemAt(2)->get_ConstraintDef().get(),
                         IQZTuneVariablesStatisticsSocketConstraintDef::IID));
  }
  Ref<IQZComponentInputReferenceSocketDefBuilder> reference =
      NewInputDef<IQZComponentInputReferenceSocketDefBuilder>(
          IQZComponentInputReferenceSocketDefVendor::IID);
  reference->set_EngineGuid(testing::IQZTestEngine::IID);
  EXPECT_EQ(reference->get_EngineGuid(), testing::IQZTestEngine::IID);
  // The interface asked of a link is EngineGuid, not an interface type.
  auto* referenceDef = ObjectOf<TQZComponentInputReferenceSocketDef>(reference.get());
  ASSERT_TRUE(referenceDef);
  EXPECT_EQ(referenceDef->InputIntfGuid(), testing::IQZTestEngine::IID);
  Ref<IQZModelSocketConstraintDefItems> items = reference->get_ConstraintDefs();
  ASSERT_EQ(items->get_Count(), 1);
  EXPECT_EQ(items->ConstraintDefItemAt(0)->get_Name(), "ComponentInputConstraint");
  Ref<IQZComponentInputSocketConstraintDef> def =
      QueryInterfaceOrRaise<IQZComponentInputSocketConstraintDef>(
          items->ConstraintDefItemAt(0)->get_ConstraintDef());
  EXPECT_EQ(def->get_Guid(), testing::IQZTestEngine::IID);
}

// ---------------------------------------------------------------------------------------
// Tune ports.

// A port never configured takes over every variable of what it is first linked to; once
// configured it only synchronises (here without automatic synchronisation: nothing is added),
// its variables keeping their recorded sources.
TEST_F(VariablesInputPorts, ANeverConfiguredPortTakesOverAConfiguredOneSynchronises) {
  Ref<IQZTuneVariablesSocketDefBuilder> def = NewTuneDef(IQZTuneVariablesSocketDefVendor::IID);
  def->set_AutoSyncVariables(false);
  Ref<IQZModelInputSocket> port = NewPort(def.get());
  TQZTuneVariables* tune = TuneOf(port.get());
  EXPECT_FALSE(tune->SyncThroughVariables());
  EXPECT_FALSE(port.As<IQZModelSocketAutoMappingInfo>()->get_AutoMapping());
  EXPECT_TRUE(ObjectOf<TQZTuneVariablesSocket>(port.get())->GetVirgin());

  Owned<TQZVariables> first = NewVariables(
      {{"A", dtInteger, Variant(int64_t{1})}, {"B", dtString, Variant(std::string("b"))}});
  port->set_Input(Vars(first));
  EXPECT_EQ(NamesOf(static_cast<IQZTuneVariables*>(tune)), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(tune->TuneItems()->FindTuneVariable("A")->get_SourceVariableName(), "A");
  EXPECT_FALSE(ObjectOf<TQZTuneVariablesSocket>(port.get())->GetVirgin());

  Owned<TQZVariables> second =
      NewVariables({{"C", dtInteger, Variant(int64_t{3})}, {"A", dtInteger, Variant(int64_t{4})}});
  port->set_Input(Vars(second));
  EXPECT_EQ(NamesOf(static_cast<IQZTuneVariables*>(tune)), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(SameInterfaceInstance(tune->SourceVariables(), Vars(second)));
  Ref<IQZTuneVariable> a = tune->TuneItems()->FindTuneVariable("A");
  ASSERT_TRUE(a->get_SourceVariable());
  EXPECT_EQ(a->get_SourceVariable()->get_Name(), "A");
  // B's source is gone and nothing synchronises it away: the port is not configured.
  EXPECT_EQ(port->get_Status(), ssInactive);
}

// The same port with automatic synchronisation takes the new variables in even once
// configured; a configuration bracket does not clear the never-configured flag of an empty,
// unlinked port.
TEST_F(VariablesInputPorts, AutomaticSynchronisationFollowsEveryInput) {
  Ref<IQZModelInputSocketAccessReference> access;
  Ref<IQZModelInputSocket> port =
      NewPort(NewTuneDef(IQZTuneVariablesSocketDefVendor::IID).get(), &access);
  auto* tunePort = ObjectOf<TQZTuneVariablesSocket>(port.get());
  TQZTuneVariables* tune = tunePort->TuneVariables();
  Ref<IQZOperationBracketsCookie> cookie;
  access->get_OperationBrackets()->BeginOperation(cookie);
  EXPECT_EQ(tune->State(), vsEdit);
  access->get_OperationBrackets()->EndOperation(cookie, false);
  EXPECT_EQ(tune->State(), vsConfigured);
  EXPECT_TRUE(tunePort->GetVirgin());

  Owned<TQZVariables> first = NewVariables({{"A", dtInteger, Variant(int64_t{1})}});
  port->set_Input(Vars(first));
  Owned<TQZVariables> second =
      NewVariables({{"A", dtInteger, Variant(int64_t{1})}, {"C", dtFloat, Variant(2.5)}});
  port->set_Input(Vars(second));
  EXPECT_EQ(NamesOf(static_cast<IQZTuneVariables*>(tune)), (std::vector<std::string>{"A", "C"}));
  EXPECT_TRUE(port.As<IQZModelSocketAutoMappingInfo>()->get_AutoMapping());
  // The product of the port's plug is its tuned variables.
  Ref<IUnknown> output = port.As<IQZModelComponentSocketCouplerPlug>()->get_Output();
  EXPECT_TRUE(SameInterfaceInstance(output.get(), static_cast<IQZTuneVariables*>(tune)));
  // An object without variables is refused with the interface-cast error.
  Ref<IUnknown> component = Make<testing::TTestModelComponent>().As<IUnknown>();
  EXPECT_EQ(
      ErrorOf([&] { port->set_Input(component.get()); }),
      "Interface with " + Braced(IQZVariables::IID) + " identifier not supported by the object");
}

// Variables linked in place of others (after an unlink, or directly) are followed: the tuned
// variables the new source lacks go, also those marked with a usage type, which a plain
// synchronisation keeps (the port would stay not configured); the others keep their marks, and
// the new source's variables are added. The same source linked again changes nothing. A source
// whose variables are not known yet is followed by the first synchronisation that sees them
// (here a configuration bracket). A port loaded from its stored form keeps its marked variables
// when its source lacks them, as any port whose source lost a variable.
TEST_F(VariablesInputPorts, VariablesInPlaceOfOthersAreFollowed) {
  struct TCase {
    const char* name;
    std::vector<TVariableSpec> next;   // empty: the first source again
    std::vector<TVariableSpec> later;  // the next source's variables, known after the link
    bool unlinkFirst;
    bool loaded;
    std::vector<std::string> vars;  // name:usage
    TQZSocketStatus status;
  };
  const Variant one(int64_t{1});
  const Variant text(std::string("t"));
  const std::vector<TVariableSpec> first = {
      {"Code", dtString, text}, {"Name", dtString, text}, {"Capital", dtString, text}};
  const std::vector<TCase> cases = {
      {"other variables after an unlink",
       {{"Key", dtString, text}, {"Label", dtString, text}},
       {},
       true,
       false,
       {"Key:0", "Label:0"},
       ssConfigured},
      {"other variables at once",
       {{"Key", dtString, text}, {"Label", dtString, text}},
       {},
       false,
       false,
       {"Key:0", "Label:0"},
       ssConfigured},
      {"one variable kept",
       {{"Code", dtString, text}, {"Extra", dtInteger, one}},
       {},
       true,
       false,
       {"Code:3", "Extra:0"},
       ssConfigured},
      {"a kept name of another type",
       {{"Code", dtInteger, one}, {"Name", dtString, text}},
       {},
       true,
       false,
       {"Name:4", "Code:0"},
       ssConfigured},
      {"the same source again",
       {},
       {},
       true,
       false,
       {"Code:3", "Name:4", "Capital:0"},
       ssConfigured},
      {"variables known after the link",
       {{"", dtNone, {}}},
       {{"Key", dtString, text}, {"Label", dtString, text}},
       true,
       false,
       {"Key:0", "Label:0"},
       ssConfigured},
      {"a loaded port",
       {{"Key", dtString, text}, {"Label", dtString, text}},
       {},
       false,
       true,
       {"Code:3", "Name:4", "Key:0", "Label:0"},
       ssInactive},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IQZTuneVariablesSocketDefBuilder> def = NewTuneDef(IQZTuneVariablesSocketDefVendor::IID);
    Ref<IQZModelInputSocketAccessReference> access;
    Ref<IQZModelInputSocket> port = NewPort(def.get(), &access);
    Owned<TQZVariables> source = NewVariables(first);
    port->set_Input(Vars(source));
    // Configured once (no longer a port never configured), two variables marked.
    Ref<IQZOperationBracketsCookie> cookie;
    access->get_OperationBrackets()->BeginOperation(cookie);
    access->get_OperationBrackets()->EndOperation(cookie, false);
    TQZTuneVariables* tune = TuneOf(port.get());
    tune->Edit();
    tune->TuneItems()->TuneVariableAt(0)->SetUsageType(utActive);
    tune->TuneItems()->TuneVariableAt(1)->SetUsageType(utPredicted);
    tune->Post();
    if (c.loaded) {
      Ref<IQZConfigSchemeType> type = TQZTuneVariablesSocket::PublishedSchemeType();
      Ref<IQZConfig> config = CreateConfig("Socket", type.get());
      Ref<IQZConfigWriterElement> root = config->get_Elements()->Add("Socket", type.get());
      ObjectOf<TQZTuneVariablesSocket>(port.get())->SaveConfig(root.get());
      port->set_Input(nullptr);
      port = NewPort(def.get(), &access);
      ObjectOf<TQZTuneVariablesSocket>(port.get())
          ->LoadConfig(root.As<IQZConfigReaderElement>().get());
      tune = TuneOf(port.get());
    }
    std::vector<TVariableSpec> nextSpecs;
    for (const TVariableSpec& v : c.next)
      if (v.Type != dtNone) nextSpecs.push_back(v);
    Owned<TQZVariables> next = NewVariables(nextSpecs);
    IQZVariables* nextSource = c.next.empty() ? Vars(source) : Vars(next);
    if (c.unlinkFirst) port->set_Input(nullptr);
    port->set_Input(nextSource);
    if (!c.later.empty()) {
      next->Close();
      next->Edit();
      for (const TVariableSpec& v : c.later) {
        TQZVariable* added = next->Items()->AddVariable();
        added->SetName(v.Name);
        added->SetDataType(v.Type);
        added->SetValue(v.Value);
      }
      next->Post();
      next->Open();
      next->FinishOpen(false);
      Ref<IQZOperationBracketsCookie> configure;
      access->get_OperationBrackets()->BeginOperation(configure);
      access->get_OperationBrackets()->EndOperation(configure, false);
    }
    std::vector<std::string> got;
    for (int32_t i = 0; i < tune->TuneItems()->get_Count(); ++i) {
      TQZTuneVariable* v = tune->TuneItems()->TuneVariableAt(i);
      got.push_back(v->Name() + ":" + std::to_string(static_cast<int>(v->GetUsageTypeEx(false))));
    }
    EXPECT_EQ(got, c.vars);
    EXPECT_EQ(port->get_Status(), c.status);
    port->set_Input(nullptr);
  }
}

// An activation reads the source's values; with spAllowInactiveInput and a source that is not
// active, the activation leaves the tuned variables alone.
TEST_F(VariablesInputPorts, AnInactiveSourceIsLeftAloneWhenTheDefinitionAllowsIt) {
  for (bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    Ref<IQZTuneVariablesSocketDefBuilder> def = NewTuneDef(IQZTuneVariablesSocketDefVendor::IID);
    def->set_AllowInactiveInput(allow);
    Ref<IQZModelInputSocketAccessReference> access;
    Ref<IQZModelInputSocket> port = NewPort(def.get(), &access);
    TQZTuneVariables* tune = TuneOf(port.get());
    Owned<TQZVariables> upstream = NewVariables({{"N", dtInteger, Variant(int64_t{5})}});
    port->set_Input(Vars(upstream));
    upstream->Close();
    ASSERT_FALSE(tune->SourceActive());
    Ref<IQZBracketedActivatable> activatable = access->get_Activatable();
    Ref<IQZOperationBracketsCookie> cookie;
    activatable->BeginOperation(cookie);
    activatable->ExecuteEx(nullptr);
    activatable->EndOperation(cookie, false);
    EXPECT_EQ(port->get_Status(), ssActive);
    EXPECT_EQ(tune->State() == vsActive, !allow);
  }
}

// The editable properties are 479 while the vendor lets the usage type be configured, else
// 415; the vendor slot takes the engine's vendor (an object without one is refused).
TEST_F(VariablesInputPorts, EditablePropertiesFollowTheVendor) {
  Ref<IQZModelInputSocket> tune = NewPort(NewTuneDef(IQZTuneVariablesSocketDefVendor::IID).get());
  Ref<IQZModelInputSocket> control =
      NewPort(NewTuneDef(IQZControlVariablesInputSocketDefVendor::IID).get());
  EXPECT_EQ(tune.As<IQZTuneVariablesSocket>()->get_EditableVariableProperties().Bits(), 479);
  EXPECT_EQ(control.As<IQZTuneVariablesSocket>()->get_EditableVariableProperties().Bits(), 415);
  Ref<TTestTuneVariablesVendor> vendor = Make<TTestTuneVariablesVendor>();
  vendor->UsageTypeConfigurable = false;
  Ref<IQZTuneVariablesVendorCouplerSlot> slot = tune.As<IQZTuneVariablesVendorCouplerSlot>();
  ASSERT_TRUE(slot);
  slot->set_Input(static_cast<IQZTuneVariablesVendor*>(vendor.get()));
  EXPECT_TRUE(SameInterfaceInstance(tune.As<IQZTuneVariablesSocket>()->get_VariablesVendor().get(),
                                    static_cast<IQZTuneVariablesVendor*>(vendor.get())));
  EXPECT_EQ(tune.As<IQZTuneVariablesSocket>()->get_EditableVariableProperties().Bits(), 415);
  EXPECT_EQ(ErrorOf([&] { slot->set_Input(tune.get()); }),
            "Interface with " + Braced(IQZTuneVariablesVendor::IID) +
                " identifier not supported by the object");
}

// The vendor couplers: the tune coupler reaches the tune-variables and control ports, the
// control coupler only the control port; until coupled a port's tuned variables use the
// definition's vendor.
TEST_F(VariablesInputPorts, VendorCouplersHandTheEnginesVendorToThePort) {
  Ref<IQZModelInputSocket> tune = NewPort(NewTuneDef(IQZTuneVariablesSocketDefVendor::IID).get());
  Ref<IQZTuneVariablesSocketDefBuilder> controlDef =
      NewTuneDef(IQZControlVariablesInputSocketDefVendor::IID);
  Ref<IQZModelInputSocket> control = NewPort(controlDef.get());
  EXPECT_TRUE(
      SameInterfaceInstance(control.As<IQZTuneVariablesSocket>()->get_VariablesVendor().get(),
                            controlDef->get_VariablesVendor().get()));
  EXPECT_TRUE(Supports(control.get(), IQZControlVariablesVendorCouplerSlot::IID));
  EXPECT_TRUE(Supports(control.get(), IQZTuneVariablesVendorCouplerSlot::IID));
  EXPECT_FALSE(Supports(tune.get(), IQZControlVariablesVendorCouplerSlot::IID));
  // The slot interfaces they derive from are the same slot.
  EXPECT_EQ(tune.As<IQZCouplerSlot>().get(),
            static_cast<IQZCouplerSlot*>(tune.As<IQZTuneVariablesVendorCouplerSlot>().get()));

  struct TCase {
    const char* Name;
    TGUID CouplerVendor;
    IQZModelInputSocket* Port;
    bool Takes;
  };
  const TCase cases[] = {
      {"tune coupler to the tune port", IQZTuneVariablesVendorCouplerVendor::IID, tune.get(), true},
      {"control coupler to the control port", IQZControlVariablesVendorCouplerVendor::IID,
       control.get(), true},
      {"control coupler to the tune port", IQZControlVariablesVendorCouplerVendor::IID, tune.get(),
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<TVendorEngine> engine = Make<TVendorEngine>();
    Ref<IQZModelEngineToSocketCoupler> coupler =
        NewCoupler<IQZModelEngineToSocketCoupler>(c.CouplerVendor);
    Ref<IQZTuneVariablesVendor> before =
        QueryInterfaceOrRaise<IQZTuneVariablesSocket>(c.Port)->get_VariablesVendor();
    coupler->CoupleEngineToSocket(engine.As<IQZModelComponentEngine>().get(),
                                  QueryInterfaceOrRaise<IQZModelSocket>(c.Port).get());
    Ref<IQZTuneVariablesVendor> after =
        QueryInterfaceOrRaise<IQZTuneVariablesSocket>(c.Port)->get_VariablesVendor();
    EXPECT_EQ(SameInterfaceInstance(after.get(), engine->Output.get()), c.Takes);
    if (!c.Takes) {
      EXPECT_TRUE(SameInterfaceInstance(after.get(), before.get()));
    }
  }
}

// The vendor slot is made once, on the first request: threads asking at once all get the
// same object; it is a part of the port (its other interfaces are the port's), and a
// reference to it keeps the port alive but not its tuned variables once the port is disposed.
TEST_F(VariablesInputPorts, TheVendorSlotIsMadeOnceUnderConcurrency) {
  Ref<IQZModelInputSocket> port = NewPort(NewTuneDef(IQZTuneVariablesSocketDefVendor::IID).get());
  constexpr int kThreads = 8;
  std::vector<Ref<IQZTuneVariablesVendorCouplerSlot>> slots(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      slots[static_cast<size_t>(i)] = port.As<IQZTuneVariablesVendorCouplerSlot>();
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& slot : slots) {
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot.get(), slots[0].get());
  }
  EXPECT_TRUE(SameInterfaceInstance(slots[0].As<IQZModelInputSocket>().get(), port.get()));
  EXPECT_EQ(slots[0].As<IUnknown>().get(), port.As<IUnknown>().get());

  Ref<IQZTuneVariablesVendorCouplerSlot> kept = slots[0];
  slots.clear();
  ObjectOf<TQZTuneVariablesSocket>(port.get())->RequestDispose();
  EXPECT_EQ(ObjectOf<TQZTuneVariablesSocket>(port.get())->TuneVariables(), nullptr);
  port = nullptr;
  // The slot outlives the port's disposal: it does nothing.
  Ref<TTestTuneVariablesVendor> vendor = Make<TTestTuneVariablesVendor>();
  EXPECT_EQ(ErrorOf([&] { kept->set_Input(static_cast<IQZTuneVariablesVendor*>(vendor.get())); }),
            kNoError);
}

// The boundary "Variables" input answers its own port interface and takes the same variables
// as the tune port.
TEST_F(VariablesInputPorts, TheBoundaryInputIsATunePort) {
  Ref<IQZModelInputSocket> port = NewPort(NewTuneDef(IQZInputVariablesSocketDefVendor::IID).get());
  ASSERT_TRUE(port.As<IQZInputVariablesSocket>());
  EXPECT_TRUE(ObjectOf<TQZInputVariablesVendor>(
      port.As<IQZInputVariablesSocket>()->get_VariablesVendor().get()));
  Owned<TQZVariables> upstream = NewVariables({{"V", dtVariant, Variant(int64_t{1})}});
  port->set_Input(Vars(upstream));
  EXPECT_EQ(NamesOf(port.As<IQZInputVariablesSocket>()->get_Variables().get()),
            (std::vector<std::string>{"V"}));
  Ref<IQZModelSocketInfo> info = port.As<IQZModelSocketInfo>();
  EXPECT_EQ(info->get_Guid(), IQZInputVariablesSocket::IID);
  EXPECT_EQ(info->get_ModelSocketDefVendorGuid(), IQZInputVariablesSocketDefVendor::IID);
}

// The tuned variables are stored as the child "Variables", required when loading.
TEST_F(VariablesInputPorts, TheTunedVariablesAreStoredAsVariables) {
  Ref<IQZModelInputSocket> saved = NewPort(NewTuneDef(IQZTuneVariablesSocketDefVendor::IID).get());
  Owned<TQZVariables> upstream = NewVariables(
      {{"A", dtInteger, Variant(int64_t{1})}, {"B", dtString, Variant(std::string("b"))}});
  saved->set_Input(Vars(upstream));
  TuneOf(saved.get())->SetSyncThroughVariablesSilently(false);

  Ref<IQZConfigSchemeType> type = TQZTuneVariablesSocket::PublishedSchemeType();
  ASSERT_TRUE(type->FindElement("Variables"));
  Ref<IQZConfig> config = CreateConfig("Socket", type.get());
  Ref<IQZConfigWriterElement> root = config->get_Elements()->Add("Socket", type.get());
  ObjectOf<TQZTuneVariablesSocket>(saved.get())->SaveConfig(root.get());

  Ref<IQZModelInputSocket> loaded = NewPort(NewTuneDef(IQZTuneVariablesSocketDefVendor::IID).get());
  ObjectOf<TQZTuneVariablesSocket>(loaded.get())
      ->LoadConfig(root.As<IQZConfigReaderElement>().get());
  TQZTuneVariables* tune = TuneOf(loaded.get());
  EXPECT_EQ(NamesOf(static_cast<IQZTuneVariables*>(tune)), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(tune->TuneItems()->FindTuneVariable("B")->get_SourceVariableName(), "B");
  EXPECT_FALSE(ObjectOf<TQZTuneVariablesSocket>(loaded.get())->GetVirgin());

  Ref<IQZConfig> bareConfig = CreateConfig("Socket", type.get());
  Ref<IQZConfigWriterElement> bare = bareConfig->get_Elements()->Add("Socket", type.get());
  EXPECT_EQ(ErrorOf([&] {
              ObjectOf<TQZTuneVariablesSocket>(loaded.get())
                  ->LoadConfig(bare.As<IQZConfigReaderElement>().get());
            }),
            "Configuration element with Variables name not found");
}

// ---------------------------------------------------------------------------------------
// The component input reference port.

// Always configured; it holds the engine of the component linked last (nil without one); an
// object that is no component is refused and the engine kept.
TEST_F(VariablesInputPorts, TheComponentReferencePortHoldsTheLinkedEngine) {
  Ref<IQZModelInputSocket> port = NewPort(
      NewInputDef<IQZModelInputSocketDef>(IQZComponentInputReferenceSocketDefVendor::IID).get());
  Ref<IQZComponentInputReferenceSocket> reference = port.As<IQZComponentInputReferenceSocket>();
  ASSERT_TRUE(reference);
  EXPECT_EQ(port->get_Status(), ssConfigured);
  EXPECT_EQ(reference->get_ModelComponentEngine(), nullptr);
  Ref<IQZModelComponentEngine> engine = Make<testing::TTestEngine>().As<IQZModelComponentEngine>();
  Ref<IUnknown> component = Make<testing::TTestModelComponent>(engine).As<IUnknown>();
  port->set_Input(component.get());
  EXPECT_TRUE(SameInterfaceInstance(reference->get_ModelComponentEngine().get(), engine.get()));
  Owned<TQZVariables> notAComponent = NewVariables({});
  EXPECT_EQ(ErrorOf([&] { port->set_Input(Vars(notAComponent)); }),
            "Interface with " + Braced(IQZModelComponent::IID) +
                " identifier not supported by the object");
  EXPECT_TRUE(SameInterfaceInstance(reference->get_ModelComponentEngine().get(), engine.get()));
  port->set_Input(nullptr);
  EXPECT_EQ(reference->get_ModelComponentEngine(), nullptr);
  EXPECT_EQ(port->get_Status(), ssConfigured);
}

}  // namespace
}  // namespace qz
