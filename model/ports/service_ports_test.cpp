// Service ports: the twelve vendors under their keys with their parameter words, which output
// links to which input, the tokens, and the component handover.
#include "model/ports/service_ports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/sysutils.h"
#include "core/registry/scopes.h"
#include "core/testing/error_of.h"
#include "model/model_module.h"
#include "model/testing/model_scope.h"
#include "model/testing/test_component.h"
#include "model/testing/test_vendors.h"

namespace qz {
namespace {

using testing::Braced;
using testing::ErrorOf;
using testing::TModelRootScope;

// A component with an engine of the test engine kind, owning an interfaces scope (as a
// component's port items link their ports' scopes to the component's).
class TTestComponent
    : public TQZImplements<testing::TTestModelComponent, IQZInterfacesScopeContainer> {
  QZ_CLASS(TTestComponent, TTestModelComponent)

 public:
  // The scope is created over this object's IQZModelComponent interface. ComponentHandover relies
  // on that: a component output whose scope is linked below this one publishes this component.
  TTestComponent() : fScope(TQZInterfacesScope::Create(static_cast<IQZModelComponent*>(this))) {}
  Ref<IQZInterfacesScope> get_Scope() override {
    return Ref<IQZInterfacesScope>(fScope->AsScope());
  }
  // The concrete scope object, as InitializeChildScope takes the parent; get_Scope hands out the
  // same scope as an interface. The pointer is borrowed from fScope, so it is valid only while the
  // component lives.
  TQZInterfacesScope* ScopeObject() const noexcept { return fScope.get(); }

 private:
  Owned<TQZInterfacesScope> fScope;
};

// One kind and side: the definition vendor's and port vendor's keys, the parameter word, the
// interfaces and the status of a fresh port.
struct TServiceKind {
  const char* Name;
  bool Input;
  const char* DefVendor;
  const char* PortVendor;
  const char* DefIntf;
  const char* PortIntf;
  uint16_t Params;
  // Read before anything is linked. Only the component input starts as ssInactive, since it has
  // nothing to work with until a component is linked to it.
  TQZSocketStatus Fresh;
};

// The keys and words are written out as literals, so that a changed vendor key, interface
// identifier or parameter word fails here. The words can be compared within a pair: 195 is 192 + 3
// and 1731 is 1728 + 3, so these two inputs have their output's bits plus the lowest two. The
// component input has only those two bits, without the 192 of its output.
const TServiceKind kKinds[] = {
    {"synchronization input", true, "{079ABCCB-C9F8-4E79-ABAD-DAB914C4965A}",
     "{3E8E698F-0082-443C-B92C-F6906478B147}", "{6C9ACF37-AC5E-4E04-A8AA-4921E886E107}",
     "{5394AEE1-2259-4A30-A0FF-245C5456AC9D}", 195, ssConfigured},
    {"synchronization output", false, "{6E84CF26-BECC-4BB0-927D-A6916621A814}",
     "{933BAAF0-2A1D-40FD-87EB-90F8087EEE4F}", "{23904813-AB04-4B97-94E7-23B814417C19}",
     "{9F960545-7695-4B98-90C7-795EC50B1902}", 192, ssConfigured},
    {"component input", true, "{AF635C0A-67B1-4432-951C-0FE18B267D8A}",
     "{262448F3-B84E-41C9-AC18-7880E723CFCF}", "{31CE2853-791E-4EAA-89E3-55045ADF856A}",
     "{B0375238-9AFF-477A-A1C6-FE9FD05BC8B5}", 3, ssInactive},
    {"component output", false, "{46ECA38F-AE90-4651-89E9-A7E99446BA56}",
     "{C9A91E0C-DACD-4A03-9EE7-FCA6B53AE983}", "{5125EC82-D98F-431E-8A10-15A379517990}",
     "{2FCAC279-77D2-4127-AEEA-90475AD95DE2}", 192, ssConfigured},
    {"dependent-node input", true, "{9DF1A4DD-B2EB-4B27-B7C7-3A29191F8DFC}",
     "{59D34DFA-95B7-45A0-B0C7-BFD7266CD518}", "{634F4D08-78B1-4147-9649-893AF98CEE0E}",
     "{7DE94213-D8C0-4654-90D3-88F251779FBF}", 1731, ssConfigured},
    {"dependent-node output", false, "{900274BC-9566-45A9-92C5-81B3F1B115EC}",
     "{2B627EFE-7B46-4AA5-ACBC-94FD402F2554}", "{C10B64F3-8DFE-4580-94D4-F9DD35606A40}",
     "{F3F6E7C9-354E-4426-A88C-9D681B11575B}", 1728, ssConfigured},
};

// One GUID, the definition vendor's, leads to both halves: the definition vendor directly, and the
// port vendor through the mapping locator. The port's scope is placed in the root before
// Initialize, so the port is already linked there when it receives its definition.
Ref<IQZModelInputSocket> MakeInput(TModelRootScope& root, const TGUID& defVendorGuid) {
  Ref<IQZModelInputSocketDefVendor> defVendor;
  ModelInputSocketDefVendorsLocator()->GetObject(defVendorGuid, defVendor);
  Ref<IQZModelInputSocketVendor> vendor;
  ModelInputSocketMappingVendorsLocator()->GetObject(defVendorGuid, vendor);
  Ref<IQZModelInputSocket> port = vendor->GetInputSocketFactory()->CreateInputSocket();
  root.Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(port)->get_Scope().get());
  port->Initialize(defVendor->GetInputSocketDefFactory()->CreateInputSocketDef().get(), false);
  return port;
}

// Unlike MakeInput this places the port in no scope. A test that needs the output inside a
// component links the scope itself afterwards, and ComponentHandover uses the unlinked state as a
// case of its own.
Ref<IQZModelOutputSocket> MakeOutput(const TGUID& defVendorGuid) {
  Ref<IQZModelOutputSocketDefVendor> defVendor;
  ModelOutputSocketDefVendorsLocator()->GetObject(defVendorGuid, defVendor);
  Ref<IQZModelOutputSocketVendor> vendor;
  ModelOutputSocketMappingVendorsLocator()->GetObject(defVendorGuid, vendor);
  Ref<IQZModelOutputSocket> port = vendor->GetOutputSocketFactory()->CreateOutputSocket();
  port->Initialize(defVendor->GetOutputSocketDefFactory()->CreateOutputSocketDef().get(), false);
  return port;
}

// The definitions reach the locators of a root scope, in which the input ports are placed.
class ServicePorts : public ::testing::Test {
 protected:
  // Registration is done once for the suite, while each test gets a new fRoot, so the definition
  // vendors have to be served again in every SetUp.
  static void SetUpTestSuite() { RegisterModelModule(); }
  void SetUp() override { fRoot.Serve(ModelInputSocketDefVendors()); }
  Ref<IQZModelInputSocket> MakeInput(const TGUID& defVendorGuid) {
    // The qualification is needed: inside the fixture the plain name finds this member, which
    // hides the function that takes the root.
    return qz::MakeInput(fRoot, defVendorGuid);
  }

  TModelRootScope fRoot;
};

TEST_F(ServicePorts, VendorsParametersAndFreshStatus) {
  for (const TServiceKind& kind : kKinds) {
    SCOPED_TRACE(kind.Name);
    const TGUID defVendorGuid = StringToGuid(kind.DefVendor);
    Ref<IQZModelSocketDefVendor> defVendor;
    Ref<IQZModelSocketVendor> vendor;
    // Both branches reduce their vendors and port to the interfaces common to inputs and outputs,
    // so one set of checks below serves all six rows.
    Ref<IQZModelSocket> port;
    if (kind.Input) {
      Ref<IQZModelInputSocketDefVendor> d;
      ModelInputSocketDefVendorsLocator()->GetObject(defVendorGuid, d);
      defVendor = d;
      Ref<IQZModelInputSocketVendor> v;
      // This locator is keyed by the port vendor's own GUID, whereas the port itself comes through
      // the mapping locator under the definition vendor's GUID. Each row thus exercises both ways
      // to reach a port vendor.
      ModelInputSocketVendorsLocator()->GetObject(StringToGuid(kind.PortVendor), v);
      vendor = v;
      port = MakeInput(defVendorGuid);
    } else {
      Ref<IQZModelOutputSocketDefVendor> d;
      ModelOutputSocketDefVendorsLocator()->GetObject(defVendorGuid, d);
      defVendor = d;
      Ref<IQZModelOutputSocketVendor> v;
      ModelOutputSocketVendorsLocator()->GetObject(StringToGuid(kind.PortVendor), v);
      vendor = v;
      port = MakeOutput(defVendorGuid);
    }
    EXPECT_EQ(defVendor->get_SocketParameters().Bits(), kind.Params);
    EXPECT_EQ(port->get_SocketParameters().Bits(), kind.Params);
    EXPECT_EQ(Braced(defVendor->get_ClassFactory()->get_ObjectType()->get_Guid()), kind.DefIntf);
    EXPECT_EQ(Braced(vendor->get_ClassFactory()->get_ObjectType()->get_Guid()), kind.PortIntf);
    // The port vendor has to name the definition vendor it belongs to, the same GUID under which
    // the mapping locator finds it.
    EXPECT_EQ(QueryInterfaceOrRaise<IQZModelSocketVendorSocketDefVendorGuid>(vendor)
                  ->get_SocketDefVendorGuid(),
              defVendorGuid);
    EXPECT_TRUE(Supports(port->get_SocketDef().get(), StringToGuid(kind.DefIntf)));
    EXPECT_TRUE(Supports(port.get(), StringToGuid(kind.PortIntf)));
    EXPECT_EQ(port->get_Status(), kind.Fresh);
  }
}

// An output links to the input of its own kind only: each input's interface constraint
// accepts exactly what that output publishes. No link at all is fine for all three inputs.
TEST_F(ServicePorts, AnOutputLinksToTheInputOfItsKind) {
  Ref<TTestComponent> component = Make<TTestComponent>();
  // Both arrays list the kinds in the same order, so equal indexes mean the same kind. Of the nine
  // pairs the loops form, the three with o == i must be accepted and the other six refused.
  const TGUID outputs[] = {IQZSynchronizationOutputSocketDefVendor::IID,
                           IQZComponentOutputSocketDefVendor::IID,
                           IQZDependentNodeOutputSocketDefVendor::IID};
  const TGUID inputs[] = {IQZSynchronizationInputSocketDefVendor::IID,
                          IQZComponentInputSocketDefVendor::IID,
                          IQZDependentNodeInputSocketDefVendor::IID};
  for (int o = 0; o < 3; ++o) {
    Ref<IQZModelOutputSocket> out = MakeOutput(outputs[o]);
    // The component output has nothing to publish outside a component, so each output is linked
    // below the component before its value is read.
    InitializeChildScope(component->ScopeObject(),
                         out.As<IQZInterfacesScopeContainer>()->get_Scope().get());
    ASSERT_TRUE(out->get_Output());
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(std::to_string(o) + " -> " + std::to_string(i));
      Ref<IQZModelInputSocket> in = MakeInput(inputs[i]);
      Ref<IQZModelSocketConstraintItems> constraints = in->get_Constraints();
      // The last argument selects how a refusal is reported: with false the call returns false,
      // with true it raises. For example, o = 0 with i = 1 first returns false here and then
      // raises the message checked below.
      EXPECT_EQ(constraints->VerifySocket(out.get(), mscmConnectLink, false), o == i);
      EXPECT_TRUE(constraints->VerifySocket(nullptr, mscmConnectLink, false));
      if (o != i) {
        EXPECT_EQ(ErrorOf([&] { constraints->VerifySocket(out.get(), mscmConnectLink, true); }),
                  "Input and output ports are incompatible");
      }
    }
  }
}

// A token output publishes the one token it was made with, on every call and after links.
TEST_F(ServicePorts, TokenOutputsPublishTheirToken) {
  Ref<IQZModelOutputSocket> sync = MakeOutput(IQZSynchronizationOutputSocketDefVendor::IID);
  Ref<IQZModelOutputSocket> dependent = MakeOutput(IQZDependentNodeOutputSocketDefVendor::IID);
  Ref<IUnknown> token = sync->get_Output();
  ASSERT_TRUE(token);
  EXPECT_TRUE(Supports(token.get(), IQZSynchronizationSocketToken::IID));
  EXPECT_FALSE(Supports(token.get(), IQZDependentNodeSocketToken::IID));
  Ref<IQZModelInputSocket> in = MakeInput(IQZSynchronizationInputSocketDefVendor::IID);
  // Linking and unlinking must leave the output's token untouched. The input's status also stays
  // ssConfigured without a link, unlike that of the component input.
  in->set_Input(token.get());
  in->set_Input(nullptr);
  EXPECT_EQ(sync->get_Output(), token);
  // get_Token answers with a different interface type than get_Output, so the two are compared as
  // instances rather than as pointers.
  EXPECT_TRUE(SameInterfaceInstance(sync.As<IQZSynchronizationOutputSocket>()->get_Token().get(),
                                    token.get()));
  EXPECT_EQ(in->get_Status(), ssConfigured);

  Ref<IUnknown> dependentToken = dependent->get_Output();
  EXPECT_TRUE(Supports(dependentToken.get(), IQZDependentNodeSocketToken::IID));
  EXPECT_TRUE(SameInterfaceInstance(dependent.As<IQZDependentNodeOutputSocket>()->get_Token().get(),
                                    dependentToken.get()));
  // The first token is still referenced by token here, so the second output's token cannot reuse
  // its address and the inequality proves a separate object.
  EXPECT_NE(MakeOutput(IQZSynchronizationOutputSocketDefVendor::IID)->get_Output(), token);
}

// The component output publishes the component that holds it (none outside a component); the
// component input keeps what it is linked to and is configured only while it has one.
TEST_F(ServicePorts, ComponentHandover) {
  Ref<TTestComponent> component = Make<TTestComponent>();
  Ref<IQZModelOutputSocket> out = MakeOutput(IQZComponentOutputSocketDefVendor::IID);
  // The same port is read before and after its scope is linked, which shows that the component is
  // found through the scope and not fixed when the port is created.
  EXPECT_FALSE(out->get_Output());
  InitializeChildScope(component->ScopeObject(),
                       out.As<IQZInterfacesScopeContainer>()->get_Scope().get());
  Ref<IQZModelComponent> published = out.As<IQZComponentOutputSocket>()->get_Component();
  // The cast picks the IQZModelComponent interface of the test component, which implements several
  // interfaces, before the instances are compared.
  EXPECT_TRUE(
      SameInterfaceInstance(published.get(), static_cast<IQZModelComponent*>(component.get())));
  EXPECT_TRUE(SameInterfaceInstance(out->get_Output().get(), published.get()));

  Ref<IQZModelInputSocket> in = MakeInput(IQZComponentInputSocketDefVendor::IID);
  // A second view of the same port: in drives the link and the status, componentIn reads back what
  // was kept.
  Ref<IQZComponentInputSocket> componentIn = in.As<IQZComponentInputSocket>();
  EXPECT_EQ(in->get_Status(), ssInactive);
  in->set_Input(out->get_Output().get());
  EXPECT_EQ(in->get_Status(), ssConfigured);
  EXPECT_TRUE(SameInterfaceInstance(componentIn->get_Component().get(), published.get()));
  // A synchronization token is not a component, so the input raises instead of keeping it.
  EXPECT_EQ(
      ErrorOf([&] {
        in->set_Input(MakeOutput(IQZSynchronizationOutputSocketDefVendor::IID)->get_Output().get());
      }),
      "Interface with {4E73C999-DF46-4E52-8003-94469E6C4694} identifier not supported by "
      "the object");
  // Unlinking drops the component and returns the status to ssInactive, so the status follows the
  // link in both directions.
  in->set_Input(nullptr);
  EXPECT_FALSE(componentIn->get_Component());
  EXPECT_EQ(in->get_Status(), ssInactive);
}

}  // namespace
}  // namespace qz
