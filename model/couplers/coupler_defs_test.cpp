// Coupler definitions between port definitions and engine vendors, their vendors, and the
// runtime couplers initialised with them.
#include "model/couplers/coupler_defs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/base/interfaces.h"
#include "core/testing/error_of.h"
#include "model/model_module.h"
#include "model/testing/test_vendors.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;

// Its IID doubles as the GUID the vendor is looked up by: EngineDef passes it straight to the
// locator.
struct IQZTestVendorCouplerDefVendor : IQZModelElementCouplerDefVendor {
  QZ_INTERFACE(IQZTestVendorCouplerDefVendor, IQZModelElementCouplerDefVendor,
               "{E3000000-0000-4000-8000-000000000001}", "QZ_Test")
};
// Adds no methods to IUnknown. A universal definition answers this IID with its own
// IQZModelEngineToSocketCouplerDef pointer, so only the IUnknown methods may be called through it.
struct IQZTestVendorCouplerDef : IUnknown {
  QZ_INTERFACE(IQZTestVendorCouplerDef, IUnknown, "{E3000000-0000-4000-8000-000000000002}",
               "QZ_Test")
};
// Neither a base nor the product of the definitions under test; it serves the refused query.
struct IQZTestUnrelated : IUnknown {
  QZ_INTERFACE(IQZTestUnrelated, IUnknown, "{E3000000-0000-4000-8000-000000000003}", "QZ_Test")
};

class TTestInputSocketDef : public TQZModelInputSocketDef {
  QZ_CLASS(TTestInputSocketDef, TQZModelInputSocketDef)

 public:
  using TQZModelInputSocketDef::TQZModelInputSocketDef;
  const TQZTypeInfo* InputIntfType() const override { return TypeInfoOf<IQZModelInputSocket>(); }
};

using TTestVendorCouplerDefVendor =
    TQZModelEngineToSocketUniversalCouplerDefVendorOf<IQZTestVendorCouplerDefVendor,
                                                      IQZTestVendorCouplerDef>;

// Puts a test vendor of universal definitions beside the module's own registrations and supplies
// one port definition of each direction as coupling ends.
class CouplerDefFixture : public ::testing::Test {
 protected:
  // Runs before each test with no matching finalisation here, so RegisterModelModule has to stand
  // being called repeatedly in one process.
  void SetUp() override {
    RegisterModelModule();
    Register<TTestVendorCouplerDefVendor>();
  }
  // The vendors list is shared by the whole process, while the registrations belong to this
  // fixture. Each one must therefore leave the list before it is finalised and destroyed with
  // fRegs; the newest goes first.
  void TearDown() override {
    for (auto it = fRegs.rbegin(); it != fRegs.rend(); ++it) {
      ModelElementCouplerDefVendors().RemoveRegistration(it->get());
      (*it)->Finalize();
    }
  }
  template <class T>
  void Register() {
    // Held through a pointer so that its address stays the same when fRegs grows: the registration
    // is filled in by reference and later withdrawn by that address.
    fRegs.push_back(std::make_unique<TQZRegisteredSingletonRegistration>());
    RegisterVendorClass<T>(ModelElementCouplerDefVendors(), *fRegs.back());
  }
  // Goes from GUID to vendor to factory to definition. An unknown GUID raises inside GetObject, so
  // vendor needs no check; a definition that does not answer D comes back as nil. Tests that
  // couple repeatedly call this again, because a definition couples only once.
  template <Interface D>
  Ref<D> CreateDef(const TGUID& vendorGuid) {
    Ref<IQZModelElementCouplerDefVendor> vendor;
    ModelElementCouplerDefVendorsLocator()->GetObject(vendorGuid, vendor);
    return vendor->GetCouplerDefFactory()->CreateCouplerDef().As<D>();
  }
  Ref<IQZModelComponentSocketCouplerDef> SocketDef() {
    return CreateDef<IQZModelComponentSocketCouplerDef>(
        IQZModelComponentSocketCouplerDefVendor::IID);
  }
  // The object comes from the test vendor and is therefore the universal class, which is why the
  // expected messages name TQZModelEngineToSocketUniversalCouplerDef.
  Ref<IQZModelEngineToSocketCouplerDef> EngineDef() {
    return CreateDef<IQZModelEngineToSocketCouplerDef>(IQZTestVendorCouplerDefVendor::IID);
  }

  // These are the strong references to the ends. A definition holds its ends weakly, so a test
  // that clears one of them sees that end disappear from the definition.
  Ref<IQZModelInputSocketDef> fIn =
      Make<TTestInputSocketDef>(nullptr, nullptr).As<IQZModelInputSocketDef>();
  Ref<IQZModelOutputSocketDef> fOut =
      Make<TQZModelOutputSocketDef>(nullptr, nullptr).As<IQZModelOutputSocketDef>();

 private:
  std::vector<std::unique_ptr<TQZRegisteredSingletonRegistration>> fRegs;
};

TEST_F(CouplerDefFixture, TheComponentSocketDefinitionVendorIsRegisteredUnderItsGuid) {
  EXPECT_EQ(IQZModelComponentSocketCouplerDefVendor::IID,
            Guid("{EA922F61-208F-4DC4-939F-03883DB8D413}"));
  Ref<IQZModelElementCouplerDefVendor> vendor;
  ModelElementCouplerDefVendorsLocator()->GetObject(IQZModelComponentSocketCouplerDefVendor::IID,
                                                    vendor);
  ASSERT_TRUE(vendor);
  EXPECT_EQ(QueryInterfaceOrRaise<IQZClassVendorInfo>(vendor)->get_Guid(),
            IQZModelComponentSocketCouplerDefVendor::IID);
  // The two getters return different interfaces of one vendor object, so the comparison is by
  // object identity.
  EXPECT_TRUE(SameInterfaceInstance(vendor->GetCouplerDefFactory().get(),
                                    vendor->get_ClassFactory().get()));
  // The base vendor interface's IID is registered by nobody. FindObject answers such a miss with
  // false, while GetObject raises an error that names the GUID and the kind of list.
  Ref<IQZModelElementCouplerDefVendor> none;
  EXPECT_FALSE(ModelElementCouplerDefVendorsLocator()->FindObject(
      IQZModelElementCouplerDefVendor::IID, none));
  const std::string miss = ErrorOf([&] {
    ModelElementCouplerDefVendorsLocator()->GetObject(IQZModelElementCouplerDefVendor::IID, none);
  });
  EXPECT_EQ(miss,
            "{20671166-5BA4-4488-89A3-FAA4E159B02A} does not exist in coupler definition vendor "
            "identifier list");
}

TEST_F(CouplerDefFixture, EndKindsAreReported) {
  Ref<IQZModelComponentSocketCouplerDef> socket = SocketDef();
  EXPECT_EQ(socket->get_SourceType(), mecSocket);
  EXPECT_EQ(socket->get_DestType(), mecSocket);
  Ref<IQZModelEngineToSocketCouplerDef> engine = EngineDef();
  EXPECT_EQ(engine->get_SourceType(), mecEngine);
  EXPECT_EQ(engine->get_DestType(), mecSocket);
}

TEST_F(CouplerDefFixture, ComponentSocketDefinitionCouplesAnInputWithAnOutputDefinition) {
  Ref<IQZModelComponentSocketCouplerDef> def = SocketDef();
  def->CoupleComponentSocketDefs(fIn.get(), fOut.get());
  EXPECT_TRUE(SameInterfaceInstance(def->GetComponentSocketCouplerDefSource().get(), fIn.get()));
  EXPECT_TRUE(SameInterfaceInstance(def->GetSocketCouplerDefDest().get(), fOut.get()));
  // Even the same pair is refused: the rule is one coupling per definition, not one per pair of
  // ends.
  EXPECT_EQ(ErrorOf([&] { def->CoupleComponentSocketDefs(fIn.get(), fOut.get()); }),
            "Already coupled");
  // Dropping the last strong reference makes the destination read as nil, while the source, still
  // held by fIn, stays readable.
  fOut = nullptr;
  EXPECT_EQ(def->GetComponentSocketCouplerDefDest(), nullptr);
  EXPECT_TRUE(def->GetComponentSocketCouplerDefSource());
}

TEST_F(CouplerDefFixture, ComponentSocketDefinitionRefusesMissingAndMisplacedEnds) {
  // Used as a destination of the wrong direction that is still a different object from the source
  // fIn.
  Ref<IQZModelInputSocketDef> in2 =
      Make<TTestInputSocketDef>(nullptr, nullptr).As<IQZModelInputSocketDef>();
  // The pointers are borrowed; the fixture members and in2 keep the objects alive through the
  // loop.
  struct Case {
    const char* Name;
    IUnknown* Source;
    IUnknown* Dest;
    const char* Error;
  } cases[] = {
      {"nil source", nullptr, fOut.get(),
       "ASource parameter of TQZModelComponentSocketCouplerDef.DoCouple method must be "
       "initialized"},
      {"nil dest", fIn.get(), nullptr,
       "ADest parameter of TQZModelComponentSocketCouplerDef.DoCouple method must be initialized"},
      {"output as source", fOut.get(), fOut.get(),  // no input definition reference
       "Interface with {6DAC306B-BBAA-470E-A61D-C1B0F18CBABF} identifier not supported by the "
       "object"},
      {"input as dest", fIn.get(), in2.get(),  // no output definition reference
       "Interface with {ED326630-70F5-44D6-81D6-C94A1117929F} identifier not supported by the "
       "object"},
  };
  for (const Case& c : cases) {
    Ref<IQZModelComponentSocketCouplerDef> def = SocketDef();
    // Coupling goes through the untyped IQZCoupler, since the typed method would not compile with
    // an end of the wrong direction.
    const std::string error = ErrorOf([&] { def.As<IQZCoupler>()->Couple(c.Source, c.Dest); });
    EXPECT_EQ(error, c.Error) << c.Name;
    // A refused coupling leaves nothing behind. In "input as dest" the source is valid and only
    // the destination fails, yet the source still reads as nil and a proper coupling afterwards
    // succeeds.
    EXPECT_EQ(def->GetComponentSocketCouplerDefSource(), nullptr) << c.Name;
    EXPECT_EQ(ErrorOf([&] { def->CoupleComponentSocketDefs(fIn.get(), fOut.get()); }), kNoError)
        << c.Name;
  }
}

TEST_F(CouplerDefFixture, EngineToSocketDefinitionTakesANilEngineAndEitherDirection) {
  // The destination only has to give the general port definition reference, so both directions
  // pass through the same call.
  for (IQZModelSocketDef* dest :
       {static_cast<IQZModelSocketDef*>(fIn.get()), static_cast<IQZModelSocketDef*>(fOut.get())}) {
    Ref<IQZModelEngineToSocketCouplerDef> def = EngineDef();
    EXPECT_EQ(ErrorOf([&] { def->CoupleEngineVendorToSocketDef(nullptr, dest); }), kNoError);
    EXPECT_EQ(def->GetEngineVendorSource(), nullptr);
    EXPECT_TRUE(SameInterfaceInstance(def->GetSocketDefDest().get(), dest));
    EXPECT_TRUE(def.As<IQZGuidedCoupler>());
  }
  // The nil allowance covers the engine alone; with both ends missing, it is the destination that
  // is reported.
  Ref<IQZModelEngineToSocketCouplerDef> def = EngineDef();
  const std::string dest = ErrorOf([&] { def->CoupleEngineVendorToSocketDef(nullptr, nullptr); });
  EXPECT_EQ(dest,
            "ADest parameter of TQZModelEngineToSocketUniversalCouplerDef.DoCouple method must be "
            "initialized");
}

TEST_F(CouplerDefFixture, EngineToSocketSourceMustBeAnEngineVendor) {
  Ref<IQZModelEngineToSocketCouplerDef> def = EngineDef();
  // Nil is accepted as a source, but a source that is present must be an engine vendor. The input
  // definition is not one, so the call raises and the valid destination is not kept either.
  const std::string error = ErrorOf([&] { def.As<IQZCoupler>()->Couple(fIn.get(), fOut.get()); });
  EXPECT_EQ(error,
            "Interface with {D11ADFCC-104C-46BB-AC7C-8BD5BD25D148} identifier not supported by the "
            "object");
  EXPECT_EQ(def->GetSocketDefDest(), nullptr);
}

// The engine vendor lookup by GUID goes through the definition's scope chain.
TEST(CouplerDefScope, EngineToSocketFindsItsEngineVendorByGuidInItsScope) {
  RegisterModelModule();
  // A list local to the test, so the engine vendor can be found only through the scope filled
  // below.
  TQZModelComponentEngineVendorsList engines("component engine vendor");
  TQZRegisteredSingletonRegistration reg;
  RegisterVendorClass<testing::TAEngineVendor>(engines, reg);

  // Made directly, without a vendor. The base class pointer gives access to the GUID lookups and
  // owns nothing; def keeps the object alive.
  auto def = Make<TQZModelEngineToSocketCouplerDef>(nullptr);
  auto* guided = static_cast<TQZGuidedCoupler*>(def.get());
  // With nothing in the scope chain the lookup gives nil instead of raising, and an uncoupled
  // definition reports the zero GUID.
  EXPECT_EQ(guided->GetSourceByGuid(testing::IQZTestAEngineVendor::IID), nullptr);
  EXPECT_EQ(guided->SourceGuid(), TGUID{});

  Ref<IQZInterfacesScope> scope = def->get_Scope();
  ASSERT_TRUE(scope);
  // The scope is created by the get_Scope call above. Once the list's locator is in it, the same
  // lookup succeeds without the definition being coupled.
  scope.As<IQZInterfacesScopeEx>()->Add(engines.Locator().get());
  Ref<IUnknown> found = guided->GetSourceByGuid(testing::IQZTestAEngineVendor::IID);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found.As<testing::IQZTestAEngineVendor>());
  EXPECT_EQ(guided->GetSourceByGuid(testing::IQZTestBEngineVendor::IID), nullptr);

  // The scope lets go of the locator first; then the registration leaves the list and is
  // finalised, and the list gives up its locator last.
  scope.As<IQZInterfacesScopeEx>()->Clear();
  engines.RemoveRegistration(&reg);
  reg.Finalize();
  engines.ReleaseLocator();
}

TEST_F(CouplerDefFixture, UniversalDefinitionAnswersItsProductInterface) {
  Ref<IQZModelEngineToSocketCouplerDef> def = EngineDef();
  ASSERT_TRUE(def);
  Ref<IUnknown> product;
  ASSERT_EQ(def->QueryInterface(IQZTestVendorCouplerDef::IID, product.put_void()), S_OK);
  // The product answer is the very pointer of the definition's own interface, not a separate
  // object.
  EXPECT_EQ(static_cast<void*>(product.get()), static_cast<void*>(def.get()));
  Ref<IUnknown> unrelated;
  EXPECT_EQ(def->QueryInterface(IQZTestUnrelated::IID, unrelated.put_void()), E_NOINTERFACE);
  EXPECT_FALSE(def.As<IQZModelComponentSocketCouplerDef>());
}

// A runtime coupler takes only a definition of its own kind, once.
TEST_F(CouplerDefFixture, CouplersAreInitialisedOnceWithADefinitionOfTheirKind) {
  // The mapping locator is asked with the GUID of the definition's vendor, not with one of the
  // coupler vendor that it returns.
  Ref<IQZModelElementCouplerVendor> vendor;
  ModelElementCouplerMappingVendorsLocator()->GetObject(
      IQZModelComponentSocketCouplerDefVendor::IID, vendor);
  ASSERT_TRUE(vendor);
  Ref<IQZModelComponentSocketCoupler> coupler =
      vendor->GetCouplerFactory()->CreateCoupler().As<IQZModelComponentSocketCoupler>();
  ASSERT_TRUE(coupler);

  Ref<IQZModelComponentSocketCouplerDef> first = SocketDef();
  Ref<IQZModelEngineToSocketCouplerDef> wrong = EngineDef();
  // Both refused calls, with the wrong kind and with nil, come before the valid one: a failed
  // Initialize must not use up the single initialisation.
  const std::string kind =
      ErrorOf([&] { coupler->Initialize(wrong.As<IQZModelElementCouplerDef>().get()); });
  EXPECT_EQ(kind,
            "Interface with {298AA9C0-6DD3-4B6B-96E1-301ACE540DFE} identifier not supported by the "
            "object");
  EXPECT_EQ(coupler->get_CouplerDef(), nullptr);

  const std::string nil = ErrorOf([&] { coupler->Initialize(nullptr); });
  EXPECT_EQ(nil,
            "CouplerDef parameter of TQZModelComponentSocketCoupler.Initialize method must be "
            "initialized");

  coupler->Initialize(first.As<IQZModelElementCouplerDef>().get());
  EXPECT_TRUE(SameInterfaceInstance(coupler->GetComponentSocketCouplerDef().get(), first.get()));
  Ref<IQZModelComponentSocketCouplerDef> second = SocketDef();
  EXPECT_EQ(ErrorOf([&] { coupler->Initialize(second.As<IQZModelElementCouplerDef>().get()); }),
            "Coupler already initialized");
  // The refused second definition has not replaced the first.
  EXPECT_TRUE(SameInterfaceInstance(coupler->get_CouplerDef().get(), first.get()));
}

}  // namespace
}  // namespace qz
