// Port constraints and constraint definitions: the interface kind's checks and messages, the
// once-only initialisation, the vendors and locators, the item collections and how an input
// port gets and stores its constraints.
#include "model/constraints/constraints.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"
#include "model/constraints/constraint_items.h"
#include "model/model_module.h"
#include "model/ports/port_defs.h"
#include "model/ports/ports.h"
#include "model/testing/constraint_kinds.h"
#include "model/testing/model_scope.h"
#include "model/testing/test_vendors.h"

namespace qz {
namespace {

using testing::AsLimitConstraint;
using testing::ErrorOf;
using testing::IQZLimitConstraintDefVendor;
using testing::IQZLimitConstraintVendor;
using testing::TLimitConstraint;
using testing::TLimitConstraintDefVendor;
using testing::TLimitConstraintVendor;

// NewDef looks this vendor up by the interface's IID, so the GUID has to differ from those of the
// limited and free kinds, which SetUp registers in the same list.
struct IQZConstrainedInputDefVendor : IQZModelInputSocketDefVendor {
  QZ_INTERFACE(IQZConstrainedInputDefVendor, IQZModelInputSocketDefVendor,
               "{C1000000-0000-4000-8000-000000000001}", "QZ_Test")
};
struct IQZConstrainedInputVendor : IQZModelInputSocketVendor {
  QZ_INTERFACE(IQZConstrainedInputVendor, IQZModelInputSocketVendor,
               "{C1000000-0000-4000-8000-000000000002}", "QZ_Test")
};
struct IQZConstrainedOutputVendor : IQZModelOutputSocketVendor {
  QZ_INTERFACE(IQZConstrainedOutputVendor, IQZModelOutputSocketVendor,
               "{C1000000-0000-4000-8000-000000000003}", "QZ_Test")
};

// The input kind requires engines (IQZModelComponentEngine) of a linked output.
class TConstrainedInputDef : public TQZModelInputSocketDef {
  QZ_CLASS(TConstrainedInputDef, TQZModelInputSocketDef)

 public:
  using TQZModelInputSocketDef::TQZModelInputSocketDef;
  // The interface constraint takes its GUID from this type: TheDefinitionsGuidDecides reads
  // IQZModelComponentEngine::IID back from a constraint made for this kind. Returning another type
  // here would turn the expected verdicts for engines and other objects around.
  const TQZTypeInfo* InputIntfType() const override {
    return TypeInfoOf<IQZModelComponentEngine>();
  }
};

class TConstrainedInputDefVendor
    : public TQZModelInputSocketDefVendorOf<IQZConstrainedInputDefVendor, TConstrainedInputDef> {
  QZ_CLASS(TConstrainedInputDefVendor, TQZModelInputSocketDefVendor)
};

// The constrained, limited and free input vendors all create this port class. What sets the three
// kinds apart is therefore their definitions, not the port.
class TConstrainedInputPort : public TQZModelInputSocket {
  QZ_CLASS(TConstrainedInputPort, TQZModelInputSocket)

 public:
  using TQZModelInputSocket::TQZModelInputSocket;
  const TQZTypeInfo* SocketIntfType() const override { return TypeInfoOf<IQZModelInputSocket>(); }

 protected:
  // A fixed answer that consults no state of the port.
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
  // The linked object is dropped, since the tests hand their objects and outputs to the
  // constraints directly and never read one back from the port.
  void SetInputInternal(IUnknown*) override {}
};

// Publishes whatever the test puts into Output.
class TPublishingOutputPort : public TQZModelOutputSocket {
  QZ_CLASS(TPublishingOutputPort, TQZModelOutputSocket)

 public:
  using TQZModelOutputSocket::TQZModelOutputSocket;
  const TQZTypeInfo* SocketIntfType() const override { return TypeInfoOf<IQZModelOutputSocket>(); }
  // VerifySocket is expected to judge an output by what this returns, so the tests steer the
  // verdict by setting the Output member.
  Ref<IUnknown> get_Output() override { return Output; }
  // Null until NewOutput fills it; public so that the fixture can do so.
  Ref<IUnknown> Output;

 protected:
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
};

class TConstrainedInputVendor
    : public TQZModelInputSocketVendorOf<IQZConstrainedInputVendor, IQZConstrainedInputDefVendor,
                                         TConstrainedInputPort> {
  QZ_CLASS(TConstrainedInputVendor, TQZModelInputSocketVendor)
};

class TPublishingOutputVendor
    : public TQZModelOutputSocketVendorOf<IQZConstrainedOutputVendor, IUnknown,
                                          TPublishingOutputPort> {
  QZ_CLASS(TPublishingOutputVendor, TQZModelOutputSocketVendor)
};

// A definition that answers a fixed verdict and notes that it was asked.
class TRecordingConstraintDef : public TQZModelSocketConstraintDef {
  QZ_CLASS(TRecordingConstraintDef, TQZModelSocketConstraintDef)

 public:
  // The log is borrowed, not owned, and must outlive the definition. The null passed to the base
  // leaves the definition without a class vendor, which is why a port cannot find a constraint
  // vendor for it in ConstraintsOfAPortComeThroughItsScope.
  TRecordingConstraintDef(std::string name, bool verdict, std::vector<std::string>* log)
      : TQZModelSocketConstraintDef(nullptr),
        fName(std::move(name)),
        fVerdict(verdict),
        fLog(log) {}
  // The object and the mode are ignored. The name is logged before the verdict is looked at, so a
  // refusing or raising definition still shows up as asked.
  bool Verify(IUnknown*, TQZModelSocketConstraintMode, bool ARaise) override {
    fLog->push_back(fName);
    // A definition named "1" with a false verdict raises "1 failed"; without ARaise the same
    // refusal is only returned.
    if (!fVerdict && ARaise) CreateSenderErrorFmt(this, "%s failed", {fName})->Raise();
    return fVerdict;
  }

 private:
  std::string fName;
  bool fVerdict;
  std::vector<std::string>* fLog;
};

// An input kind that adds the limit constraint (model/testing/constraint_kinds.h) after the
// inherited interface constraint.
struct IQZLimitedInputDefVendor : IQZModelInputSocketDefVendor {
  QZ_INTERFACE(IQZLimitedInputDefVendor, IQZModelInputSocketDefVendor,
               "{C2000000-0000-4000-8000-000000000003}", "QZ_Test")
};
struct IQZLimitedInputVendor : IQZModelInputSocketVendor {
  QZ_INTERFACE(IQZLimitedInputVendor, IQZModelInputSocketVendor,
               "{C2000000-0000-4000-8000-000000000004}", "QZ_Test")
};

// Inherits the engine requirement, so the interface constraint of this kind behaves as in the
// constrained kind and only the limit constraint is new.
class TLimitedInputDef : public TConstrainedInputDef {
  QZ_CLASS(TLimitedInputDef, TConstrainedInputDef)

 public:
  using TConstrainedInputDef::TConstrainedInputDef;

 protected:
  void CreateDefaultConstraintDefs(IQZModelSocketConstraintDefItems* items) override {
    // The base call has to come first: it puts the interface definition at index 0 and so leaves
    // index 1 to the limit definition. The storing test reads both by position.
    TConstrainedInputDef::CreateDefaultConstraintDefs(items);
    // The limit definition is given the reference of the socket definition that is being built, as
    // its owner.
    testing::AddLimitConstraintDef(items, GetInputSocketDefReference().get());
  }
};

class TLimitedInputDefVendor
    : public TQZModelInputSocketDefVendorOf<IQZLimitedInputDefVendor, TLimitedInputDef> {
  QZ_CLASS(TLimitedInputDefVendor, TQZModelInputSocketDefVendor)
};

// Names the limited definition vendor as the one it serves, which is how NewFreshPort gets from a
// limited definition to this port vendor.
class TLimitedInputVendor
    : public TQZModelInputSocketVendorOf<IQZLimitedInputVendor, IQZLimitedInputDefVendor,
                                         TConstrainedInputPort> {
  QZ_CLASS(TLimitedInputVendor, TQZModelInputSocketVendor)
};

// An input kind without constraint definitions.
struct IQZFreeInputDefVendor : IQZModelInputSocketDefVendor {
  QZ_INTERFACE(IQZFreeInputDefVendor, IQZModelInputSocketDefVendor,
               "{C3000000-0000-4000-8000-000000000001}", "QZ_Test")
};
struct IQZFreeInputVendor : IQZModelInputSocketVendor {
  QZ_INTERFACE(IQZFreeInputVendor, IQZModelInputSocketVendor,
               "{C3000000-0000-4000-8000-000000000002}", "QZ_Test")
};

// Derives from the constrained kind so that InputIntfType still names the engine interface. A port
// of this kind accepts other objects only because nothing checks that type.
class TFreeInputDef : public TConstrainedInputDef {
  QZ_CLASS(TFreeInputDef, TConstrainedInputDef)

 public:
  using TConstrainedInputDef::TConstrainedInputDef;

 protected:
  // The base is left out on purpose: calling it would add the interface definition, and the
  // collection has to stay at count 0.
  void CreateDefaultConstraintDefs(IQZModelSocketConstraintDefItems*) override {}
};

class TFreeInputDefVendor
    : public TQZModelInputSocketDefVendorOf<IQZFreeInputDefVendor, TFreeInputDef> {
  QZ_CLASS(TFreeInputDefVendor, TQZModelInputSocketDefVendor)
};

class TFreeInputVendor
    : public TQZModelInputSocketVendorOf<IQZFreeInputVendor, IQZFreeInputDefVendor,
                                         TConstrainedInputPort> {
  QZ_CLASS(TFreeInputVendor, TQZModelInputSocketVendor)
};

// The kinds of object a check is tried with; Object() turns a value into a fresh instance or null.
// InterfaceChecks prints the numeric value in its trace, 0 for Nil, 1 for Engine and 2 for Other.
enum class TObj { Nil, Engine, Other };

// Registers the test vendors next to those of the module, builds definitions and ports through the
// same locators and factories, and undoes its registrations in TearDown. The members are destroyed
// after TearDown, in reverse order of declaration: the root scope first, then the access
// references, then the registration objects.
class ConstraintFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Brings in the interface constraint's own vendors, which the constrained and limited kinds
    // rely on. It runs again for every test of the fixture and is not undone in TearDown, so it
    // has to bear repeated calls.
    RegisterModelModule();
    Register<TConstrainedInputDefVendor>(ModelInputSocketDefVendors());
    Register<TConstrainedInputVendor>(ModelInputSocketVendors());
    Register<TPublishingOutputVendor>(ModelOutputSocketVendors());
    testing::RegisterLimitConstraintClass();
    // The limit kind needs both vendors: the definition vendor supplies the GUID that the mapping
    // locator is asked for, and the constraint vendor is what that lookup must find.
    Register<TLimitConstraintDefVendor>(ModelSocketConstraintDefVendors());
    Register<TLimitConstraintVendor>(ModelSocketConstraintVendors());
    Register<TLimitedInputDefVendor>(ModelInputSocketDefVendors());
    Register<TLimitedInputVendor>(ModelInputSocketVendors());
    Register<TFreeInputDefVendor>(ModelInputSocketDefVendors());
    Register<TFreeInputVendor>(ModelInputSocketVendors());
    fRoot.Serve(ModelInputSocketDefVendors());
  }
  // Walks backwards so that the last vendor registered leaves first. An entry whose List was
  // cleared by Unregister is not removed a second time but is still finalised.
  void TearDown() override {
    for (auto it = fRegs.rbegin(); it != fRegs.rend(); ++it) {
      if (it->List) it->List->RemoveRegistration(it->Reg.get());
      it->Reg->Finalize();
    }
  }
  // The entry is stored before it is filled, because RegisterVendorClass writes into the
  // registration at the back of fRegs. The registration lives on the heap, so its address, by
  // which it is later removed, stays the same when the vector grows.
  template <class T>
  void Register(TQZRegisteredVendorsList& list) {
    fRegs.push_back({&list, std::make_unique<TQZRegisteredSingletonRegistration>()});
    RegisterVendorClass<T>(list, *fRegs.back().Reg);
  }

  // A definition of the constrained kind, optional or required.
  Ref<IQZModelInputSocketDefBuilder> NewDef(bool optional) {
    Ref<IQZModelInputSocketDefVendor> v;
    // Going through the locator and factory, rather than Make, gives the definition a vendor.
    // NewFreshPort needs that vendor's GUID to find the matching port vendor.
    ModelInputSocketDefVendorsLocator()->GetObject(IQZConstrainedInputDefVendor::IID, v);
    Ref<IQZModelInputSocketDefBuilder> def = v->GetInputSocketDefFactory()->CreateBuilder();
    // Optional decides the verdict when there is no object or no linked output; it does not make
    // an object of the wrong interface acceptable.
    def->set_Optional(optional);
    return def;
  }
  // Optional keeps the value the factory gave it, since the tests of this kind look at storage and
  // initialisation and not at missing links.
  Ref<IQZModelInputSocketDefBuilder> NewLimitedDef() {
    Ref<IQZModelInputSocketDefVendor> v;
    ModelInputSocketDefVendorsLocator()->GetObject(IQZLimitedInputDefVendor::IID, v);
    return v->GetInputSocketDefFactory()->CreateBuilder();
  }
  Ref<IQZModelInputSocketDefBuilder> NewFreeDef() {
    Ref<IQZModelInputSocketDefVendor> v;
    ModelInputSocketDefVendorsLocator()->GetObject(IQZFreeInputDefVendor::IID, v);
    return v->GetInputSocketDefFactory()->CreateBuilder();
  }
  // Removes the registrations made on list (their vendors leave its locator).
  void Unregister(TQZRegisteredVendorsList& list) {
    // The entries stay in fRegs with a null List, so that TearDown still finalises their
    // registrations. Only registrations made by this fixture are touched; what the module put into
    // the same list remains.
    for (TReg& r : fRegs) {
      if (r.List == &list) {
        r.List->RemoveRegistration(r.Reg.get());
        r.List = nullptr;
      }
    }
  }
  // A port of the definition's kind (its scope in the root scope unless placed is false),
  // initialised with it.
  Ref<IQZModelInputSocket> NewPort(IQZModelInputSocketDef* def, bool placed = true) {
    Ref<IQZModelInputSocket> port = NewFreshPort(def, placed);
    // The access reference that Initialize returns is kept for the rest of the test. The second
    // argument is false here; the scope test passes true and then finds spDynamic among the port's
    // parameters.
    fAccess.push_back(port->Initialize(def, false));
    return port;
  }
  // Creates the port without initialising it, for tests that look at its state before Initialize
  // or expect Initialize to raise.
  Ref<IQZModelInputSocket> NewFreshPort(IQZModelInputSocketDef* def, bool placed = true) {
    Ref<IQZModelInputSocketVendor> v;
    // The port vendor is found by the GUID of the definition's vendor, so the definition alone
    // decides the kind of port. A definition made without a vendor cannot be used here.
    ModelInputSocketMappingVendorsLocator()->GetObject(
        def->get_Vendor().As<IQZVendorInfo>()->get_Guid(), v);
    Ref<IQZModelInputSocket> port = v->GetInputSocketFactory()->CreateInputSocket();
    if (placed)
      fRoot.Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(port)->get_Scope().get());
    return port;
  }
  // The output is made without a vendor and is not placed in the root scope; the checks only need
  // the object it publishes.
  static Ref<TPublishingOutputPort> NewOutput(TObj obj) {
    Ref<TPublishingOutputPort> out = Make<TPublishingOutputPort>(nullptr);
    out->Output = Object(obj);
    return out;
  }
  // Other is a real object that lacks the engine interface, which keeps "wrong interface" apart
  // from "no object" in the cases.
  static Ref<IUnknown> Object(TObj obj) {
    switch (obj) {
      case TObj::Engine:
        return Make<testing::TTestEngine>().As<IUnknown>();
      case TObj::Other:
        return Make<testing::TTestInputDefs>().As<IUnknown>();
      case TObj::Nil:
        break;
    }
    return nullptr;
  }
  // The interface constraint definition is initialised with this reference and not with the
  // builder, hence the cast first to the common reference and then to the input one.
  static Ref<IQZModelInputSocketDefReference> InputDefReference(
      const Ref<IQZModelInputSocketDefBuilder>& def) {
    return def.As<IQZModelSocketDefReference>().As<IQZModelInputSocketDefReference>();
  }
  // Holds for kinds that create the inherited definitions, where the interface definition is at
  // index 0. The free kind has no item to return.
  static Ref<IQZModelSocketConstraintDef> InterfaceDefOf(IQZModelInputSocketDef* def) {
    Ref<IQZModelSocketConstraintDefItems> items = def->get_ConstraintDefs();
    return items->ConstraintDefItemAt(0)->get_ConstraintDef();
  }

  // List is not owned and is null once the registration has been taken out of it; Reg is owned and
  // is finalised in TearDown either way.
  struct TReg {
    TQZRegisteredVendorsList* List;
    std::unique_ptr<TQZRegisteredSingletonRegistration> Reg;
  };
  std::vector<TReg> fRegs;
  // Holds the results of Initialize until the fixture is destroyed, after TearDown has already
  // run.
  std::vector<Ref<IQZModelInputSocketAccessReference>> fAccess;
  // The scope that placed ports are put into and through which they reach the constraint mapping
  // locator. An unplaced port with constraint definitions fails to initialise for want of it.
  testing::TModelRootScope fRoot;
};

TEST_F(ConstraintFixture, VendorsAndLocatorsAnswerTheirGuids) {
  struct Case {
    const char* Name;
    TGUID Iid;
    TGUID Expected;
  } cases[] = {
      {"def vendor", IQZModelSocketInterfaceConstraintDefVendor::IID,
       Guid("{8E405DEC-B77A-4B67-B21C-E2CE22FFB275}")},
      {"constraint vendor", IQZModelSocketInterfaceConstraintVendor::IID,
       Guid("{F8188456-8F47-4C04-83D7-8DF79F0274C0}")},
      {"def builder", IQZModelSocketInterfaceConstraintDefBuilder::IID,
       Guid("{76AF0E49-A758-47F9-832B-E61D232789B5}")},
      {"constraint", IQZModelSocketInterfaceConstraint::IID,
       Guid("{1F86FB47-54A1-4ECD-A391-4F14DE0F6AAE}")},
      {"def locator", IQZModelSocketConstraintDefVendorsLocator::IID,
       Guid("{ED5DFECE-4B0C-485A-9B6A-E911D2689484}")},
      {"locator", IQZModelSocketConstraintVendorsLocator::IID,
       Guid("{A7D0EFD3-E860-47A8-A43A-415CFA682725}")},
      {"mapping locator", IQZModelSocketConstraintMappingVendorsLocator::IID,
       Guid("{60959B97-C8D0-4F49-8977-440A9BC0A818}")},
  };
  // Compares the IIDs with literal values, so an edit to an interface's GUID fails here even
  // though lookups through the IID constant would go on working.
  for (const Case& c : cases) EXPECT_EQ(c.Iid, c.Expected) << c.Name;

  // Each vendor's GUID is its vendor interface's.
  Ref<IQZModelSocketConstraintDefVendor> defVendor;
  // GetObject raises for an unknown GUID, while FindObject, used further down, answers false.
  ModelSocketConstraintDefVendorsLocator()->GetObject(
      IQZModelSocketInterfaceConstraintDefVendor::IID, defVendor);
  ASSERT_TRUE(defVendor.As<IQZModelSocketInterfaceConstraintDefVendor>());
  EXPECT_EQ(defVendor.As<IQZVendorInfo>()->get_Guid(),
            IQZModelSocketInterfaceConstraintDefVendor::IID);
  Ref<IQZModelSocketConstraintVendor> vendor;
  ModelSocketConstraintVendorsLocator()->GetObject(IQZModelSocketInterfaceConstraintVendor::IID,
                                                   vendor);
  ASSERT_TRUE(vendor.As<IQZModelSocketInterfaceConstraintVendor>());
  EXPECT_EQ(vendor.As<IQZVendorInfo>()->get_Guid(), IQZModelSocketInterfaceConstraintVendor::IID);

  // The constraint vendor serves the interface definition vendor, and only it.
  Ref<IQZModelSocketConstraintVendor> mapped;
  // This locator is asked with the GUID of a definition vendor and answers the constraint vendor
  // that serves it. The plain constraint locator above is asked with the constraint vendor's own
  // GUID.
  ModelSocketConstraintMappingVendorsLocator()->GetObject(
      IQZModelSocketInterfaceConstraintDefVendor::IID, mapped);
  EXPECT_EQ(mapped, vendor);
  // mapped still holds the vendor of the previous lookup, so the check after this one shows that a
  // failed FindObject clears its result.
  EXPECT_FALSE(ModelSocketConstraintMappingVendorsLocator()->FindObject(
      IQZModelSocketInterfaceConstraintVendor::IID, mapped));
  EXPECT_FALSE(mapped);
  // A definition vendor's GUID means nothing to the constraint vendor list; the message quotes the
  // GUID in braces and names the list that was searched.
  EXPECT_EQ(ErrorOf<Exception>([&] {
              ModelSocketConstraintVendorsLocator()->GetObject(
                  IQZModelSocketInterfaceConstraintDefVendor::IID, mapped);
            }),
            testing::Braced(IQZModelSocketInterfaceConstraintDefVendor::IID) +
                " does not exist in socket constraint vendor identifier list");

  // The factories hand out their interfaces.
  EXPECT_TRUE(defVendor->GetConstraintDefFactory()
                  ->CreateConstraintDef()
                  .As<IQZModelSocketInterfaceConstraintDefBuilder>());
  EXPECT_TRUE(
      vendor->GetConstraintFactory()->CreateConstraint().As<IQZModelSocketInterfaceConstraint>());
}

// The interface definition and the constraint made from it answer the same, whatever the mode.
TEST_F(ConstraintFixture, InterfaceChecks) {
  struct Case {
    bool Optional;
    TObj Object;
    bool Accepted;
  } cases[] = {
      {true, TObj::Nil, true},     {false, TObj::Nil, false},  {true, TObj::Engine, true},
      {false, TObj::Engine, true}, {true, TObj::Other, false}, {false, TObj::Other, false},
  };
  // Optional changes the outcome only for a null object: {true, Nil} is accepted and {false, Nil}
  // refused, while Engine is accepted and Other refused under both settings.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "optional " << c.Optional << " object " << static_cast<int>(c.Object));
    Ref<IQZModelInputSocketDefBuilder> def = NewDef(c.Optional);
    Ref<IQZModelInputSocket> port = NewPort(def.get());
    Ref<IQZModelSocketConstraintDef> cdef = InterfaceDefOf(def.get());
    Ref<IQZModelSocketConstraintItems> constraints = port->get_Constraints();
    Ref<IQZModelSocketConstraint> constraint = constraints->ConstraintItemAt(0)->get_Constraint();
    Ref<IUnknown> obj = Object(c.Object);
    // The same question goes to the definition, the constraint and both collections. This kind has
    // a single constraint, so each collection must give exactly that constraint's verdict.
    for (TQZModelSocketConstraintMode mode : {mscmConnectLink, mscmActivate}) {
      EXPECT_EQ(cdef->Verify(obj.get(), mode, false), c.Accepted);
      EXPECT_EQ(constraint->Verify(obj.get(), mode, false), c.Accepted);
      EXPECT_EQ(constraints->Verify(obj.get(), mode, false), c.Accepted);
      EXPECT_EQ(def->get_ConstraintDefs()->Verify(obj.get(), mode, false), c.Accepted);
      // A refused null object raises the same text as an object of the wrong interface. The
      // separate message for a missing port belongs to VerifySocket.
      const std::string raised =
          c.Accepted ? testing::kNoError : "Input and output ports are incompatible";
      EXPECT_EQ(ErrorOf<Exception>([&] { cdef->Verify(obj.get(), mode, true); }), raised);
      EXPECT_EQ(ErrorOf<Exception>([&] { constraint->Verify(obj.get(), mode, true); }), raised);
      // A linked output answers by the object it publishes.
      if (c.Object != TObj::Nil) {
        // Null is left out because here an output is always present; the case of no output at all
        // is covered by NoLinkedOutput.
        Ref<TPublishingOutputPort> out = NewOutput(c.Object);
        EXPECT_EQ(constraint->VerifySocket(out.get(), mode, false), c.Accepted);
        EXPECT_EQ(cdef->VerifySocket(out.get(), mode, false), c.Accepted);
      }
    }
  }
}

TEST_F(ConstraintFixture, NoLinkedOutput) {
  for (bool optional : {true, false}) {
    Ref<IQZModelInputSocketDefBuilder> def = NewDef(optional);
    Ref<IQZModelInputSocket> port = NewPort(def.get());
    Ref<IQZModelSocketConstraintDef> cdef = InterfaceDefOf(def.get());
    Ref<IQZModelSocketConstraint> constraint =
        port->get_Constraints()->ConstraintItemAt(0)->get_Constraint();
    // A null output is a missing link, so the verdict is simply the definition's Optional flag,
    // for the definition, the constraint and the port's collection alike.
    EXPECT_EQ(cdef->VerifySocket(nullptr, mscmConnectLink, false), optional);
    EXPECT_EQ(constraint->VerifySocket(nullptr, mscmConnectLink, false), optional);
    EXPECT_EQ(port->get_Constraints()->VerifySocket(nullptr, mscmActivate, false), optional);
    if (!optional) {
      // The constraint raises its own exception class, so a caller can tell a missing port from an
      // incompatible one by type.
      EXPECT_EQ(ErrorOf<EQZModelSocketIsNilException>(
                    [&] { constraint->VerifySocket(nullptr, mscmActivate, true); }),
                "No reference to port specified");
      EXPECT_EQ(ErrorOf<Exception>([&] { cdef->VerifySocket(nullptr, mscmActivate, true); }),
                "No reference to port specified");
      // The definition raises the plain error, not the missing-port class.
      bool specific = false;
      // Both errors carry the same text, so only the class can tell them apart. The handlers are
      // tried in order, which is why the missing-port class is listed before the general one.
      try {
        cdef->VerifySocket(nullptr, mscmActivate, true);
      } catch (const EQZModelSocketIsNilException&) {
        specific = true;
      } catch (const Exception&) {
      }
      EXPECT_FALSE(specific);
    }
  }
}

TEST_F(ConstraintFixture, TheDefinitionsGuidDecides) {
  Ref<IQZModelInputSocketDefBuilder> def = NewDef(false);
  Ref<IQZModelInputSocket> port = NewPort(def.get());
  Ref<IQZModelSocketInterfaceConstraint> constraint = port->get_Constraints()
                                                          ->ConstraintItemAt(0)
                                                          ->get_Constraint()
                                                          .As<IQZModelSocketInterfaceConstraint>();
  ASSERT_TRUE(constraint);
  EXPECT_EQ(constraint->get_Guid(), IQZModelComponentEngine::IID);  // copied from the definition
  // Changes only the constraint's own copy of the GUID. If Verify went by that copy, the engine
  // below would be refused and the other object accepted.
  constraint->set_Guid(testing::IQZTestInputDefs::IID);
  Ref<IUnknown> engine = Object(TObj::Engine);
  Ref<IUnknown> other = Object(TObj::Other);
  EXPECT_TRUE(constraint->Verify(engine.get(), mscmConnectLink, false));
  EXPECT_FALSE(constraint->Verify(other.get(), mscmConnectLink, false));
}

TEST_F(ConstraintFixture, InitializeRunsOnceAndKeepsTheFirstOwner) {
  // The two owners differ in Optional, so the verdict on a missing link shows which of them a
  // definition or constraint belongs to: true for the first, false for the second.
  Ref<IQZModelInputSocketDefBuilder> first = NewDef(true);
  Ref<IQZModelInputSocketDefBuilder> second = NewDef(false);
  Ref<IQZModelSocketConstraintDefVendor> defVendor;
  ModelSocketConstraintDefVendorsLocator()->GetObject(
      IQZModelSocketInterfaceConstraintDefVendor::IID, defVendor);
  Ref<IQZModelSocketConstraintDefBuilder> cdef =
      defVendor->GetConstraintDefFactory()->CreateConstraintDef();
  // The refused null call must not use up the one allowed initialisation, since the valid call
  // that follows has to succeed.
  EXPECT_EQ(
      ErrorOf<Exception>([&] { cdef->Initialize(nullptr); }),
      "ASocketDef parameter of TQZModelSocketInterfaceConstraintDef.Initialize method must be "
      "initialized");
  cdef->Initialize(InputDefReference(first).get());
  EXPECT_EQ(ErrorOf<Exception>([&] { cdef->Initialize(InputDefReference(second).get()); }),
            "Socket constraint definition already initialized");
  // Still owned by the optional definition: no link is accepted.
  EXPECT_TRUE(cdef->VerifySocket(nullptr, mscmConnectLink, false));

  Ref<IQZModelInputSocket> optionalPort = NewPort(first.get());
  Ref<IQZModelInputSocket> requiredPort = NewPort(second.get());
  Ref<IQZModelSocketConstraintVendor> vendor;
  ModelSocketConstraintVendorsLocator()->GetObject(IQZModelSocketInterfaceConstraintVendor::IID,
                                                   vendor);
  // Comes straight from the factory and belongs to no port yet, which lets the test make the first
  // Initialize call itself.
  Ref<IQZModelSocketConstraint> constraint = vendor->GetConstraintFactory()->CreateConstraint();
  Ref<IQZModelInputSocketReference> optionalRef = optionalPort.As<IQZModelInputSocketReference>();
  Ref<IQZModelInputSocketReference> requiredRef = requiredPort.As<IQZModelInputSocketReference>();
  // Each parameter is checked by itself, and both refusals leave the constraint open for the valid
  // call further down.
  EXPECT_EQ(ErrorOf<Exception>([&] { constraint->Initialize(nullptr, cdef.get()); }),
            "ASocket parameter of TQZModelSocketInterfaceConstraint.Initialize method must be "
            "initialized");
  EXPECT_EQ(
      ErrorOf<Exception>([&] { constraint->Initialize(optionalRef.get(), nullptr); }),
      "AConstraintDef parameter of TQZModelSocketInterfaceConstraint.Initialize method must be "
      "initialized");
  // A definition of another kind fails the cast and leaves the constraint fresh.
  auto plainDef = Make<TQZModelSocketConstraintDef>(nullptr);
  // The plain definition is not null, so it passes the parameter check and fails only when the
  // interface constraint's definition is asked of it.
  EXPECT_EQ(ErrorOf<Exception>([&] { constraint->Initialize(optionalRef.get(), plainDef.get()); }),
            "Interface with {146A2E8A-87B6-4151-87F1-42344D7F3221} identifier not supported by the "
            "object");
  // Nothing may be stored before the cast has succeeded; otherwise the next Initialize would be
  // refused as a second one.
  EXPECT_FALSE(constraint->get_ConstraintDef());
  constraint->Initialize(optionalRef.get(), cdef.get());
  // The second call offers the required port. Had it replaced the first, the missing link checked
  // next would be refused.
  EXPECT_EQ(ErrorOf<Exception>([&] { constraint->Initialize(requiredRef.get(), cdef.get()); }),
            "Socket constraint already initialized");
  EXPECT_TRUE(constraint->VerifySocket(nullptr, mscmConnectLink, false));  // the first port
}

// Of concurrent Initialize calls exactly one wins; the others raise.
TEST_F(ConstraintFixture, ConcurrentInitializeHasOneWinner) {
  Ref<IQZModelInputSocketDefBuilder> owner = NewDef(false);
  Ref<IQZModelInputSocketDefReference> ref = InputDefReference(owner);
  Ref<IQZModelSocketConstraintDefVendor> vendor;
  ModelSocketConstraintDefVendorsLocator()->GetObject(
      IQZModelSocketInterfaceConstraintDefVendor::IID, vendor);
  // Each round needs a fresh definition, because one that has been initialised refuses every later
  // call. Repeating gives the threads more chances to overlap.
  for (int round = 0; round < 20; ++round) {
    Ref<IQZModelSocketConstraintDefBuilder> def =
        vendor->GetConstraintDefFactory()->CreateConstraintDef();
    // Atomic because the four threads count at the same time. The threads capture these counters
    // by reference, so they must be joined before the round ends.
    std::atomic<int> wins{0};
    std::atomic<int> refusals{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        try {
          // The win is counted only if Initialize returns; a raise goes straight to the handler
          // and counts as a refusal.
          def->Initialize(ref.get());
          ++wins;
        } catch (const Exception&) {
          ++refusals;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    // Four threads must give one win and three refusals; two wins would mean that the check and
    // the marking as initialised can be interleaved.
    EXPECT_EQ(wins.load(), 1);
    EXPECT_EQ(refusals.load(), 3);
  }
}

TEST(ConstraintBase, TheBaseDefinitionAcceptsEverything) {
  // This test does not use the fixture, so it has to register the module itself.
  RegisterModelModule();
  auto def = Make<TQZModelSocketConstraintDef>(nullptr);
  Ref<IUnknown> objects[] = {nullptr, Make<testing::TTestEngine>().As<IUnknown>()};
  for (const Ref<IUnknown>& obj : objects) {
    // With raising on, an exception would fail the test as well, so this covers both the verdict
    // and the absence of an error.
    EXPECT_TRUE(def->Verify(obj.get(), mscmConnectLink, true));
    EXPECT_TRUE(def->Verify(obj.get(), mscmActivate, false));
  }
}

// The first failing item decides; later items are not asked.
TEST(ConstraintItems, FirstFailureStopsTheWalk) {
  RegisterModelModule();
  struct Case {
    std::vector<bool> Verdicts;
    bool Accepted;
    std::vector<std::string> Asked;
  } cases[] = {
      {{}, true, {}},
      {{true, true}, true, {"0", "1"}},
      {{false, true}, false, {"0"}},
      {{true, false, true}, false, {"0", "1"}},
  };
  for (const Case& c : cases) {
    // Declared before the items so that it is destroyed after them; the definitions in the items
    // keep a pointer to it.
    std::vector<std::string> log;
    Owned<TQZModelSocketConstraintDefItems> items = NewOwned<TQZModelSocketConstraintDefItems>();
    for (size_t k = 0; k < c.Verdicts.size(); ++k) {
      Ref<IQZModelSocketConstraintDefItemBuilder> item = items->AddConstraintDefItem();
      // The item is called "C0" and its definition "0", so the log and the error text show that
      // they come from the definition.
      item->set_Name("C" + std::to_string(k));
      item->set_ConstraintDef(
          Make<TRecordingConstraintDef>(std::to_string(k), c.Verdicts[k], &log).get());
    }
    // For verdicts {true, false, true} the walk asks "0", then "1", and stops with false, so "2"
    // never reaches the log. An empty collection asks nobody and accepts.
    EXPECT_EQ(items->Verify(nullptr, mscmConnectLink, false), c.Accepted);
    EXPECT_EQ(log, c.Asked);
    // Emptied so that the raising walk is judged by its own entries and not by those of the first
    // walk.
    log.clear();
    const std::string raised =
        ErrorOf<Exception>([&] { items->Verify(nullptr, mscmActivate, true); });
    // In a refused case the last definition asked is the one that failed, giving "1 failed" for
    // {true, false, true}. The list of asked names is empty only in an accepted case, where back()
    // is not evaluated.
    EXPECT_EQ(raised, c.Accepted ? testing::kNoError : c.Asked.back() + " failed");
    EXPECT_EQ(log, c.Asked);
  }
}

TEST(ConstraintItems, DisplayNameDefaultsToPortConstraint) {
  RegisterModelModule();
  Owned<TQZModelSocketConstraintDefItems> items = NewOwned<TQZModelSocketConstraintDefItems>();
  Ref<IQZModelSocketConstraintDefItemBuilder> item = items->AddConstraintDefItem();
  // The item has not been given a name yet; once it has one, the name itself is displayed.
  EXPECT_EQ(item->get_DisplayName(), "Port constraint");
  item->set_Name("InterfaceConstraint");
  EXPECT_EQ(item->get_DisplayName(), "InterfaceConstraint");
}

// Constraints without settings store no items; loading keeps the constraints made from the
// definitions.
TEST_F(ConstraintFixture, PortStoresNoConstraintWithoutSettings) {
  Ref<IQZModelInputSocketDefBuilder> def = NewDef(false);
  Ref<IQZModelInputSocket> saved = NewPort(def.get());
  Ref<IQZConfigSchemeType> type = TQZModelInputSocket::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig("Socket", type.get());
  Ref<IQZConfigWriterElement> root = config->get_Elements()->Add("Socket", type.get());
  saved.As<IQZConfigPersist>()->Save(root.get());
  // The element just written is read back through its reader interface, so saving and loading meet
  // in memory without a file in between.
  Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();
  // The "Constraints" element is written even when it has no children, so its absence and its
  // being empty are different results.
  Ref<IQZConfigReaderElement> stored = reader->GetReaderElements()->FindReader("Constraints");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->GetReaderElements()->get_Count(), 0);

  Ref<IQZModelInputSocket> loaded = NewPort(def.get());
  // Kept to compare identity after loading: the port must go on using the same constraint object
  // and not an equal new one.
  Ref<IQZModelSocketConstraint> before =
      loaded->get_Constraints()->ConstraintItemAt(0)->get_Constraint();
  loaded.As<IQZConfigPersist>()->Load(reader.get());
  ASSERT_EQ(loaded->get_Constraints()->get_Count(), 1);
  EXPECT_EQ(loaded->get_Constraints()->ConstraintItemAt(0)->get_Constraint(), before);
  EXPECT_EQ(loaded->get_Constraints()->ConstraintItemAt(0)->get_Name(), "InterfaceConstraint");
}

// A constraint with settings is stored under its item's GUID and read back into the matching
// item; the interface constraint before it stores nothing.
TEST_F(ConstraintFixture, PortStoresTheConstraintsThatHaveSettings) {
  Ref<IQZModelInputSocketDefBuilder> def = NewLimitedDef();
  Ref<IQZModelInputSocket> saved = NewPort(def.get());
  Ref<IQZModelSocketConstraintItems> items = saved->get_Constraints();
  ASSERT_EQ(items->get_Count(), 2);
  EXPECT_EQ(items->ConstraintItemAt(0)->get_Name(), "InterfaceConstraint");
  EXPECT_EQ(items->ConstraintItemAt(1)->get_Name(), "LimitConstraint");
  // Works by position and so depends on the limited kind adding its limit definition after the
  // interface definition.
  auto limitOf = [](const Ref<IQZModelInputSocket>& port) {
    Ref<IQZModelSocketConstraint> c =
        port->get_Constraints()->ConstraintItemAt(1)->get_Constraint();
    return AsLimitConstraint(c.get());
  };
  // Gives the limit constraint a setting to store; the value has to come back unchanged after
  // loading.
  limitOf(saved)->SetLimit(7);

  Ref<IQZConfigSchemeType> type = TQZModelInputSocket::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig("Socket", type.get());
  Ref<IQZConfigWriterElement> root = config->get_Elements()->Add("Socket", type.get());
  saved.As<IQZConfigPersist>()->Save(root.get());
  Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();
  Ref<IQZConfigReaderElement> stored = reader->GetReaderElements()->FindReader("Constraints");
  ASSERT_TRUE(stored);
  // Two constraints but one stored element: the interface item is left out and does not appear as
  // an empty entry.
  ASSERT_EQ(stored->GetReaderElements()->get_Count(), 1);
  // The GUID is what ties the element to its item. The element is at position 0 while its item is
  // at index 1, so going by position alone would offer the limit to the interface constraint.
  EXPECT_EQ(stored->GetReaderElements()->ReaderAt(0)->ReadGuid("Guid"),
            items->ConstraintItemAt(1)->get_Guid());

  // Made from the same definition, so that its items carry the GUIDs under which the first port
  // stored its constraints.
  Ref<IQZModelInputSocket> loaded = NewPort(def.get());
  loaded.As<IQZConfigPersist>()->Load(reader.get());
  ASSERT_EQ(loaded->get_Constraints()->get_Count(), 2);
  EXPECT_EQ(limitOf(loaded)->GetLimit(), 7);
  EXPECT_EQ(loaded->get_Constraints()->ConstraintItemAt(0)->get_Name(), "InterfaceConstraint");
}

// A stored item whose GUID matches no item loads into the item at its position, or, with
// CreateMissingItems, into a new item of its GUID.
TEST_F(ConstraintFixture, UnmatchedStoredItems) {
  // Returns a raw pointer that the caller must take over, as the Owned variables below do. The
  // item's GUID is derived from its name, so "Stored" and "Existing" are sure not to match each
  // other.
  auto newItems = [](std::string_view name, int32_t limit) {
    auto* items = New<TQZModelSocketConstraintItems>();
    auto c = Make<TLimitConstraint>();
    c->SetLimit(limit);
    items->AddConstraint(NameGuid(name, {}), name, {}, c.As<IQZModelSocketConstraint>());
    return items;
  };
  // Answers -1 for an item without a constraint, a value that stays apart from the limits 0 and 7
  // used here.
  auto limitAt = [](TQZModelSocketConstraintItems* items, int32_t k) {
    Ref<IQZModelSocketConstraint> c = items->ConstraintItemAt(k)->get_Constraint();
    return c ? AsLimitConstraint(c.get())->GetLimit() : -1;
  };
  Owned<TQZModelSocketConstraintItems> source(newItems("Stored", 7));
  Ref<IQZConfigSchemeType> type = TQZModelSocketConstraintItems::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig("Constraints", type.get());
  Ref<IQZConfigWriterElement> root = config->get_Elements()->Add("Constraints", type.get());
  source->SaveConfig(root.get());
  Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();

  struct Case {
    bool CreateMissing;
    int32_t Count;
    int32_t FirstLimit;
  } cases[] = {{false, 1, 7}, {true, 2, -1}};  // -1: the new item holds no constraint
  // Without creation the single item takes the stored limit, going from 0 to 7 while the count
  // stays 1. With creation the count becomes 2, the new item at index 0 has no constraint to
  // receive the 7, and the existing item moves to index 1.
  for (const Case& c : cases) {
    // Each case starts from a new target, as loading changes both the items and their limits.
    Owned<TQZModelSocketConstraintItems> target(newItems("Existing", 0));
    // Has to be set before LoadConfig, which is where unmatched elements are dealt with.
    target->SetCreateMissingItems(c.CreateMissing);
    target->LoadConfig(reader.get());
    EXPECT_EQ(target->GetCount(), c.Count) << c.CreateMissing;
    EXPECT_EQ(limitAt(target.get(), 0), c.FirstLimit) << c.CreateMissing;
    if (c.CreateMissing) {
      // The new item takes the stored element's position; the existing one keeps its value.
      EXPECT_EQ(target->ConstraintItemAt(0)->get_Guid(), NameGuid("Stored", {}));
      EXPECT_EQ(target->ConstraintItemAt(1)->get_Name(), "Existing");
      EXPECT_EQ(limitAt(target.get(), 1), 0);
    }
  }
}

// Removing a constraint vendor removes its mapping entry too.
TEST_F(ConstraintFixture, UnregisteringAVendorRemovesItsMapping) {
  Ref<IQZModelSocketConstraintVendor> mapped;
  // Shows that the mapping is there to begin with, without which the later failure to find it
  // would prove nothing.
  EXPECT_TRUE(ModelSocketConstraintMappingVendorsLocator()->FindObject(
      IQZLimitConstraintDefVendor::IID, mapped));
  EXPECT_TRUE(mapped.As<IQZLimitConstraintVendor>());
  // Takes out the fixture's constraint vendors only. The limit definition vendor stays registered,
  // so the lookup that follows fails for want of a constraint vendor and not of a definition.
  Unregister(ModelSocketConstraintVendors());
  EXPECT_FALSE(ModelSocketConstraintMappingVendorsLocator()->FindObject(
      IQZLimitConstraintDefVendor::IID, mapped));
  // The kinds of the module stay.
  EXPECT_TRUE(ModelSocketConstraintMappingVendorsLocator()->FindObject(
      IQZModelSocketInterfaceConstraintDefVendor::IID, mapped));
}

// A port whose definition carries no constraint definitions has an empty constraint
// collection from its construction on: it asks its scope for nothing, accepts every link and
// every object and stores an empty "Constraints" element.
TEST_F(ConstraintFixture, APortWithoutConstraintDefinitionsAcceptsEverything) {
  Ref<IQZModelInputSocketDefBuilder> def = NewFreeDef();
  ASSERT_EQ(def->get_ConstraintDefs()->get_Count(), 0);
  // A port with constraint definitions would fail to initialise when unplaced. This one can,
  // because there is no definition to find a vendor for.
  Ref<IQZModelInputSocket> port = NewFreshPort(def.get(), false);  // no locator in its chain
  ASSERT_TRUE(port->get_Constraints());
  EXPECT_EQ(port->get_Constraints()->get_Count(), 0);
  fAccess.push_back(port->Initialize(def.get(), false));
  Ref<IQZModelSocketConstraintItems> constraints = port->get_Constraints();
  ASSERT_TRUE(constraints);
  EXPECT_EQ(constraints->get_Count(), 0);
  for (TObj obj : {TObj::Nil, TObj::Engine, TObj::Other}) {
    for (TQZModelSocketConstraintMode mode : {mscmConnectLink, mscmActivate}) {
      // Asked with raising on, so a refusal would surface as an error too. A walk over no items
      // has nothing that could say no.
      EXPECT_TRUE(constraints->Verify(Object(obj).get(), mode, true));
      if (obj != TObj::Nil) {
        EXPECT_TRUE(constraints->VerifySocket(NewOutput(obj).get(), mode, true));
      }
    }
  }
  // Optional was never set on this definition; the missing link passes because no constraint is
  // there to look at that flag.
  EXPECT_TRUE(constraints->VerifySocket(nullptr, mscmConnectLink, true));  // not even a link

  Ref<IQZConfigSchemeType> type = TQZModelInputSocket::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig("Socket", type.get());
  Ref<IQZConfigWriterElement> root = config->get_Elements()->Add("Socket", type.get());
  port.As<IQZConfigPersist>()->Save(root.get());
  Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();
  Ref<IQZConfigReaderElement> stored = reader->GetReaderElements()->FindReader("Constraints");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->GetReaderElements()->get_Count(), 0);
  // Loading is tried on an unplaced port too, so reading the empty element must not need the scope
  // either.
  Ref<IQZModelInputSocket> loaded = NewPort(def.get(), false);
  loaded.As<IQZConfigPersist>()->Load(reader.get());
  EXPECT_EQ(loaded->get_Constraints()->get_Count(), 0);
}

// The constraint mapping locator comes from the port's scope chain; without it, or without a
// constraint vendor for a definition (found by the GUID of the definition's class vendor),
// Initialize raises after storing the definition and leaves no constraint behind.
TEST_F(ConstraintFixture, ConstraintsOfAPortComeThroughItsScope) {
  struct Case {
    const char* Name;
    bool Placed;
    bool LimitVendor;
    bool UnvendoredDef;  // a further constraint definition made without a vendor
    std::string Error;
  } cases[] = {
      {"no locator in the chain", false, true, false,
       "Context does not contain the object with {60959B97-C8D0-4F49-8977-440A9BC0A818} "
       "identifier"},
      {"a constraint definition of no vendor", true, true, true,
       "{00000000-0000-0000-0000-000000000000} does not exist in socket constraint mapping "
       "vendor identifier list"},
      {"no vendor for the definition", true, false, false,
       testing::Braced(IQZLimitConstraintDefVendor::IID) +
           " does not exist in socket constraint mapping vendor identifier list"},
  };
  // Lives outside the loop so that it outlasts the recording definitions, which keep a pointer to
  // it.
  std::vector<std::string> log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The vendors are not registered again within the test, so every later case would lack them
    // too. The case with LimitVendor false therefore has to stay last.
    if (!c.LimitVendor) Unregister(ModelSocketConstraintVendors());
    Ref<IQZModelInputSocketDefBuilder> def = NewLimitedDef();
    ASSERT_EQ(def->get_ConstraintDefs()->get_Count(), 2);
    if (c.UnvendoredDef) {
      // The items interface is cast to its class to reach AddConstraintDefItem, which extends the
      // definition by hand. This has to be done before the port is initialised from it.
      auto* defs = dynamic_cast<TQZModelSocketConstraintDefItems*>(def->get_ConstraintDefs().get());
      ASSERT_TRUE(defs);
      defs->AddConstraintDefItem()->set_ConstraintDef(
          Make<TRecordingConstraintDef>("Unvendored", true, &log).get());
    }
    // NewPort would call Initialize itself and let the expected error escape, so the port is made
    // fresh and initialised inside ErrorOf.
    Ref<IQZModelInputSocket> port = NewFreshPort(def.get(), c.Placed);
    EXPECT_EQ(ErrorOf<Exception>([&] { port->Initialize(def.get(), true); }), c.Error);
    // Both sides are cast to IUnknown to compare object identity and not pointers to different
    // interfaces of one object.
    EXPECT_EQ(port->GetInputSocketDef().As<IUnknown>(), def.As<IUnknown>());
    EXPECT_TRUE(port->get_SocketParameters().Contains(spDynamic));
    // Where the unvendored definition is the third of three, the first two do have constraint
    // vendors, yet the count is still 0: constraints made before the failure are not kept.
    EXPECT_EQ(port->get_Constraints()->get_Count(), 0);
    // The failed call counts as the port's one initialisation, so a retry is refused; trying again
    // takes a new port.
    EXPECT_EQ(ErrorOf<Exception>([&] { port->Initialize(def.get(), false); }),
              "Socket already initialized");
  }
}

}  // namespace
}  // namespace qz
