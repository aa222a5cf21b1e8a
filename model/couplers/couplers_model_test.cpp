// The runtime couplers of a component between real ports, their vendors and the mapping of
// coupler vendors to the coupler-definition vendors they serve.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/base/interfaces.h"
#include "core/testing/error_of.h"
#include "model/couplers/couplers.h"
#include "model/model_intf_forward.h"
#include "model/model_module.h"
#include "model/ports/ports.h"
#include "model/testing/coupler_ports.h"
#include "model/testing/stub_members.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;

// Interfaces of a test port kind's vendor coupler.
struct IQZTestVendorCouplerDefVendor : IQZModelElementCouplerDefVendor {
  QZ_INTERFACE(IQZTestVendorCouplerDefVendor, IQZModelElementCouplerDefVendor,
               "{E2000000-0000-4000-8000-000000000001}", "QZ_Test")
};
// The IID of this interface is also the key under which the test kind's vendor is registered, so
// CreateCoupler and the locator lookups find the vendor by it.
struct IQZTestVendorCouplerVendor : IQZModelElementCouplerVendor {
  QZ_INTERFACE(IQZTestVendorCouplerVendor, IQZModelElementCouplerVendor,
               "{E2000000-0000-4000-8000-000000000002}", "QZ_Test")
};
// Adds no methods and derives straight from IUnknown, so a coupler shows that it is the product of
// this kind only by answering a query for this IID.
struct IQZTestVendorCoupler : IUnknown {
  QZ_INTERFACE(IQZTestVendorCoupler, IUnknown, "{E2000000-0000-4000-8000-000000000003}", "QZ_Test")
};
// Being derived from the general plug makes this a narrower interface: an engine that implements
// only IQZModelEngineToSocketCouplerPlug does not answer this IID, which is what separates
// TGeneralPlugEngine from TPlugEngine.
struct IQZTestVendorCouplerPlug : IQZModelEngineToSocketCouplerPlug {
  QZ_INTERFACE(IQZTestVendorCouplerPlug, IQZModelEngineToSocketCouplerPlug,
               "{E2000000-0000-4000-8000-000000000004}", "QZ_Test")
};
struct IQZTestVendorCouplerSlot : IQZModelEngineToSocketCouplerSlot {
  QZ_INTERFACE(IQZTestVendorCouplerSlot, IQZModelEngineToSocketCouplerSlot,
               "{E2000000-0000-4000-8000-000000000005}", "QZ_Test")
};
// A rival that claims the component-socket definitions already served.
struct IQZTestRivalCouplerVendor : IQZModelElementCouplerVendor {
  QZ_INTERFACE(IQZTestRivalCouplerVendor, IQZModelElementCouplerVendor,
               "{E2000000-0000-4000-8000-000000000006}", "QZ_Test")
};

using TTestVendorCouplerVendor = TQZModelEngineToSocketUniversalCouplerVendorOf<
    IQZTestVendorCouplerVendor, IQZTestVendorCoupler, IQZTestVendorCouplerDefVendor,
    IQZTestVendorCouplerPlug, IQZTestVendorCouplerSlot>;

// Has a vendor GUID of its own but names the component-socket definition vendor in
// CouplerDefVendorType, so its registration clashes in the mapping list and not in the list keyed
// by vendor GUID.
class TTestRivalCouplerVendor
    : public TQZImplementsForwarding<TQZModelElementCouplerVendor,
                                     TQZForwards<IQZModelElementCouplerVendor>,
                                     IQZTestRivalCouplerVendor> {
  QZ_CLASS(TTestRivalCouplerVendor, TQZModelElementCouplerVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZTestRivalCouplerVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelElementCoupler>();
  }
  const TQZTypeInfo* CouplerDefVendorType() const override {
    return TypeInfoOf<IQZModelComponentSocketCouplerDefVendor>();
  }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    Ref<IUnknown> r;
    // QueryInterface gives r a reference of its own, so the new coupler outlives the temporary
    // that Make returns.
    Make<TQZModelElementCoupler>(SelfVendor())->QueryInterface(iid, r.put_void());
    return r;
  }
};

// Ports whose plug and slot also serve the test kind's vendor coupler.
using TPlugInputSocket = testing::TPlugInputSocketOf<IQZTestVendorCouplerPlug>;
using TSlotOutputSocket = testing::TSlotOutputSocketOf<IQZTestVendorCouplerSlot>;
using testing::TPlainInputSocket;
using testing::TPlainOutputSocket;

// An engine whose plug puts out a settings vendor.
class TPlugEngine : public TQZImplements<TQZReferencedInterfacedObject, IQZModelComponentEngine,
                                         IQZTestVendorCouplerPlug> {
  QZ_CLASS(TPlugEngine, TQZReferencedInterfacedObject)

 public:
  QZ_TEST_ENGINE_STUB_MEMBERS
  Ref<IUnknown> get_Output() override { return Product; }
  // Kept in a member so that a test can compare what the slot received with this same instance;
  // TGeneralPlugEngine makes a new object on every call instead.
  Ref<IUnknown> Product = Make<TQZInterfacedObject>().As<IUnknown>();
};

// An engine whose plug is only the general engine-to-port one.
class TGeneralPlugEngine
    : public TQZImplements<TQZReferencedInterfacedObject, IQZModelComponentEngine,
                           IQZModelEngineToSocketCouplerPlug> {
  QZ_CLASS(TGeneralPlugEngine, TQZReferencedInterfacedObject)

 public:
  QZ_TEST_ENGINE_STUB_MEMBERS
  Ref<IUnknown> get_Output() override { return Make<TQZInterfacedObject>().As<IUnknown>(); }
};

// Registers the model module's vendors and the test kind's vendor before each test and supplies
// ports that have the kind's plug and slot. TearDown takes back only what went through Register;
// what RegisterModelModule set up is not undone here.
class CouplerModelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterModelModule();
    Register<TTestVendorCouplerVendor>();
  }
  void TearDown() override {
    // Registrations are undone in reverse order, and each one leaves the vendor list before it is
    // finalized, so the list does not go on referring to a finished registration.
    for (auto it = fRegs.rbegin(); it != fRegs.rend(); ++it) {
      ModelElementCouplerVendors().RemoveRegistration(it->get());
      (*it)->Finalize();
    }
  }
  template <class T>
  void Register() {
    // The registration object is stored before RegisterVendorClass fills it. If that call raises,
    // as it does for the rival vendor, fRegs still owns the object and TearDown handles it like
    // the others. The unique_ptr keeps its address fixed while the vector grows.
    fRegs.push_back(std::make_unique<TQZRegisteredSingletonRegistration>());
    RegisterVendorClass<T>(ModelElementCouplerVendors(), *fRegs.back());
  }
  // Goes from the GUID to the vendor, its factory and a new coupler, so the tests exercise the
  // vendor wiring as well as the coupler. Each call yields an uncoupled coupler, which the tests
  // need because a second Couple on the same one raises.
  template <Interface C>
  Ref<C> CreateCoupler(const TGUID& vendorGuid) {
    Ref<IQZModelElementCouplerVendor> vendor;
    ModelElementCouplerVendorsLocator()->GetObject(vendorGuid, vendor);
    return vendor->GetCouplerFactory()->CreateCoupler().As<C>();
  }
  Ref<IQZModelComponentSocketCoupler> SocketCoupler() {
    return CreateCoupler<IQZModelComponentSocketCoupler>(IQZModelComponentSocketCouplerVendor::IID);
  }

  // GoogleTest builds a new fixture for each test, so the Received list of fOutput starts empty.
  // These members are made before SetUp runs and therefore cannot rely on the registered vendors.
  Ref<TPlugInputSocket> fInput = Make<TPlugInputSocket>();
  Ref<TSlotOutputSocket> fOutput = Make<TSlotOutputSocket>();
  Ref<IUnknown> fProduct = Make<TQZInterfacedObject>().As<IUnknown>();

 private:
  std::vector<std::unique_ptr<TQZRegisteredSingletonRegistration>> fRegs;
};

TEST_F(CouplerModelFixture, VendorGuidsAreTheirVendorInterfaces) {
  // The expected GUIDs are written out as literals, so a changed IID fails here even if the vendor
  // and its lookups still agree with each other.
  EXPECT_EQ(IQZModelElementCouplerVendor::IID, Guid("{6F567676-EEE3-4BC0-8DCB-AB4956654479}"));
  EXPECT_EQ(IQZModelComponentSocketCouplerVendor::IID,
            Guid("{BC46D898-F6E1-4021-A6A4-A6E2C9390280}"));
  EXPECT_EQ(IQZModelElementCouplerDefVendor::IID, Guid("{20671166-5BA4-4488-89A3-FAA4E159B02A}"));
  EXPECT_EQ(IQZModelComponentSocketCouplerDefVendor::IID,
            Guid("{EA922F61-208F-4DC4-939F-03883DB8D413}"));
  for (const TGUID& guid :
       {IQZModelElementCouplerVendor::IID, IQZModelComponentSocketCouplerVendor::IID,
        IQZTestVendorCouplerVendor::IID}) {
    Ref<IQZModelElementCouplerVendor> vendor;
    ModelElementCouplerVendorsLocator()->GetObject(guid, vendor);
    ASSERT_TRUE(vendor) << GuidToString(guid);
    // The GUID used for the lookup must also be the one the vendor reports about itself through
    // its class information.
    Ref<IQZClassVendorInfo> info = vendor.As<IQZClassVendorInfo>();
    ASSERT_TRUE(info) << GuidToString(guid);
    EXPECT_EQ(info->get_Guid(), guid);
  }
}

TEST_F(CouplerModelFixture, EachCouplerVendorServesItsDefinitionVendor) {
  struct Case {
    TGUID DefVendor;
    TGUID CouplerVendor;
  } cases[] = {
      {IQZModelElementCouplerDefVendor::IID, IQZModelElementCouplerVendor::IID},
      {IQZModelComponentSocketCouplerDefVendor::IID, IQZModelComponentSocketCouplerVendor::IID},
      {IQZTestVendorCouplerDefVendor::IID, IQZTestVendorCouplerVendor::IID},
  };
  for (const Case& c : cases) {
    // Looks the vendor up twice, once by the definition vendor it serves and once by its own GUID.
    // Both lists must lead to the same object, not to two instances of one class.
    Ref<IQZModelElementCouplerVendor> served;
    ModelElementCouplerMappingVendorsLocator()->GetObject(c.DefVendor, served);
    Ref<IQZModelElementCouplerVendor> own;
    ModelElementCouplerVendorsLocator()->GetObject(c.CouplerVendor, own);
    EXPECT_TRUE(SameInterfaceInstance(served.get(), own.get())) << GuidToString(c.DefVendor);
  }
  // The mapping list is keyed by definition vendors, so a coupler vendor's own GUID is unknown to
  // it. FindObject reports that with false, while GetObject raises an error that names the GUID.
  Ref<IQZModelElementCouplerVendor> none;
  EXPECT_FALSE(ModelElementCouplerMappingVendorsLocator()->FindObject(
      IQZModelComponentSocketCouplerVendor::IID, none));
  EXPECT_EQ(ErrorOf([&] {
              ModelElementCouplerMappingVendorsLocator()->GetObject(IQZTestVendorCouplerVendor::IID,
                                                                    none);
            }),
            GuidToString(IQZTestVendorCouplerVendor::IID) +
                " does not exist in coupler mapping vendor identifier list");
}

TEST_F(CouplerModelFixture, ASecondVendorForOneDefinitionVendorRaisesAndKeepsTheFirst) {
  ASSERT_TRUE(ModelElementCouplerMappingVendorsLocator());
  // The GUID in the message is the IID of IQZModelComponentSocketCouplerDefVendor, the key claimed
  // twice, and not the rival's own GUID.
  EXPECT_EQ(ErrorOf([&] { Register<TTestRivalCouplerVendor>(); }),
            "{EA922F61-208F-4DC4-939F-03883DB8D413} already exists in coupler mapping vendor "
            "identifier list");
  // The refused vendor is not registered under its own GUID either.
  Ref<IQZModelElementCouplerVendor> rival;
  EXPECT_FALSE(
      ModelElementCouplerVendorsLocator()->FindObject(IQZTestRivalCouplerVendor::IID, rival));
  Ref<IQZModelElementCouplerVendor> served;
  ModelElementCouplerMappingVendorsLocator()->GetObject(
      IQZModelComponentSocketCouplerDefVendor::IID, served);
  // The rival does not implement IQZModelComponentSocketCouplerVendor, so a successful cast proves
  // that the first vendor still serves the definition.
  EXPECT_TRUE(served.As<IQZModelComponentSocketCouplerVendor>());
}

TEST_F(CouplerModelFixture, ComponentSocketCouplerPassesTheInputOnToTheOutput) {
  // The product has to be in the input port before Couple, because the transfer takes place during
  // that call.
  fInput->set_Input(fProduct.get());
  Ref<IQZModelComponentSocketCoupler> coupler = SocketCoupler();
  coupler->Couple(fInput.As<IQZModelInputSocket>().get(), fOutput.As<IQZModelOutputSocket>().get());
  ASSERT_EQ(fOutput->Received.size(), 1U);
  EXPECT_TRUE(SameInterfaceInstance(fOutput->Received[0].get(), fProduct.get()));
  EXPECT_TRUE(SameInterfaceInstance(coupler->GetComponentSocketCouplerSource().get(),
                                    fInput.As<IQZModelInputSocket>().get()));
  EXPECT_TRUE(SameInterfaceInstance(coupler->GetComponentSocketCouplerDest().get(),
                                    fOutput.As<IQZModelOutputSocket>().get()));
  // Couple refuses a coupled coupler even when it is given the very same ends; Recouple is the
  // call that tolerates them.
  EXPECT_EQ(ErrorOf([&] {
              coupler->Couple(fInput.As<IQZModelInputSocket>().get(),
                              fOutput.As<IQZModelOutputSocket>().get());
            }),
            "Already coupled");
}

TEST_F(CouplerModelFixture, RecoupleKeepsTheSameEndsAndReplacesOthers) {
  Ref<IQZModelComponentSocketCoupler> coupler = SocketCoupler();
  auto in = fInput.As<IQZModelInputSocket>();
  coupler->Couple(in.get(), fOutput.As<IQZModelOutputSocket>().get());
  // With unchanged ends Recouple sends nothing, so the count stays at 1 instead of rising to 2.
  coupler->Recouple(in.get(), fOutput.As<IQZModelOutputSocket>().get());
  EXPECT_EQ(fOutput->Received.size(), 1U);

  Ref<TSlotOutputSocket> other = Make<TSlotOutputSocket>();
  // Changing just the destination is enough for a new transfer. The new port receives one input,
  // and the port that was dropped gets no further call, not even one with nil.
  coupler->Recouple(in.get(), other.As<IQZModelOutputSocket>().get());
  EXPECT_EQ(other->Received.size(), 1U);
  EXPECT_EQ(fOutput->Received.size(), 1U);
  EXPECT_TRUE(SameInterfaceInstance(coupler->GetComponentSocketCouplerDest().get(),
                                    other.As<IQZModelOutputSocket>().get()));
}

// Either end without its plug or slot: the ends are kept, nothing passes, nothing raises.
TEST_F(CouplerModelFixture, ComponentSocketCouplerWithoutPlugOrSlotTransfersNothing) {
  Ref<TPlainInputSocket> plainIn = Make<TPlainInputSocket>();
  Ref<TPlainOutputSocket> plainOut = Make<TPlainOutputSocket>();
  struct Case {
    const char* Name;
    Ref<IQZModelInputSocket> In;
    Ref<IQZModelOutputSocket> Out;
  } cases[] = {
      {"no plug", plainIn.As<IQZModelInputSocket>(), fOutput.As<IQZModelOutputSocket>()},
      {"no slot", fInput.As<IQZModelInputSocket>(), plainOut.As<IQZModelOutputSocket>()},
  };
  for (const Case& c : cases) {
    // Each case needs its own coupler, since the first Couple would make the second one raise
    // "Already coupled" and hide the result under test.
    Ref<IQZModelComponentSocketCoupler> coupler = SocketCoupler();
    EXPECT_EQ(ErrorOf([&] { coupler->Couple(c.In.get(), c.Out.get()); }), kNoError) << c.Name;
    EXPECT_TRUE(SameInterfaceInstance(coupler->GetComponentSocketCouplerSource().get(), c.In.get()))
        << c.Name;
    EXPECT_TRUE(SameInterfaceInstance(coupler->GetComponentSocketCouplerDest().get(), c.Out.get()))
        << c.Name;
  }
  // In the "no plug" case fOutput is the destination and does have a slot, so an empty list shows
  // that a missing plug does not lead to a nil being passed.
  EXPECT_TRUE(fOutput->Received.empty());
}

// Ends of the wrong direction or kind lack the reference the coupler keeps.
TEST_F(CouplerModelFixture, EndsWithoutTheirReferenceRaiseTheMissingParameterError) {
  Ref<IQZModelComponentSocketCoupler> coupler = SocketCoupler();
  Ref<TSlotOutputSocket> out2 = Make<TSlotOutputSocket>();
  const std::string source = ErrorOf([&] {
    // The call goes through IQZCoupler, which takes plain IUnknown pointers; the typed Couple
    // would not accept an output port as its source. The output port lacks the input reference, so
    // it is reported like a missing source.
    coupler.As<IQZCoupler>()->Couple(out2->GetUnknownEntry(), fOutput->GetUnknownEntry());
  });
  EXPECT_EQ(source,
            "ASource parameter of TQZModelComponentSocketCoupler.DoCouple method must be "
            "initialized");
  const std::string dest = ErrorOf([&] {
    // Here the input port is a valid source, so the source check passes and the error comes from
    // using the same port as the destination.
    coupler.As<IQZCoupler>()->Couple(fInput->GetUnknownEntry(), fInput->GetUnknownEntry());
  });
  EXPECT_EQ(
      dest,
      "ADest parameter of TQZModelComponentSocketCoupler.DoCouple method must be initialized");
  // The second attempt had a usable source, yet none is kept: a coupling that fails on one end
  // stores neither.
  EXPECT_EQ(coupler->GetComponentSocketCouplerSource(), nullptr);
  EXPECT_TRUE(fOutput->Received.empty());
}

TEST_F(CouplerModelFixture, InitializeRefusesNilAndWrongKinds) {
  Ref<IQZModelElementCoupler> plain =
      CreateCoupler<IQZModelElementCoupler>(IQZModelElementCouplerVendor::IID);
  const std::string nil = ErrorOf([&] { plain->Initialize(nullptr); });
  EXPECT_EQ(nil,
            "CouplerDef parameter of TQZModelElementCoupler.Initialize method must be initialized");
  // The refused call leaves the coupler without a definition, so the getter still answers nil.
  EXPECT_EQ(plain->get_CouplerDef(), nullptr);
}

TEST_F(CouplerModelFixture, UniversalCouplerAnswersItsProductAndUsesItsPlugAndSlot) {
  Ref<IQZModelEngineToSocketCoupler> coupler =
      CreateCoupler<IQZModelEngineToSocketCoupler>(IQZTestVendorCouplerVendor::IID);
  ASSERT_TRUE(coupler);
  Ref<IQZTestVendorCoupler> product = coupler.As<IQZTestVendorCoupler>();
  ASSERT_TRUE(product);
  EXPECT_TRUE(SameInterfaceInstance(product.get(), coupler.get()));
  Ref<IUnknown> asProduct;
  // Stricter than the identity check above: the query for the product's IID must return the very
  // address of the engine-to-socket interface. That is workable because IQZTestVendorCoupler has
  // no methods of its own beyond IUnknown.
  ASSERT_EQ(coupler->QueryInterface(IQZTestVendorCoupler::IID, asProduct.put_void()), S_OK);
  EXPECT_EQ(static_cast<void*>(asProduct.get()),
            static_cast<void*>(coupler.As<IQZModelEngineToSocketCoupler>().get()));

  Ref<TPlugEngine> engine = Make<TPlugEngine>();
  // The engine has the kind's plug and the port has the kind's slot, so this one call passes the
  // engine's Product on exactly once.
  coupler->CoupleEngineToSocket(engine.As<IQZModelComponentEngine>().get(),
                                fOutput.As<IQZModelSocket>().get());
  ASSERT_EQ(fOutput->Received.size(), 1U);
  EXPECT_TRUE(SameInterfaceInstance(fOutput->Received[0].get(), engine->Product.get()));
  EXPECT_TRUE(SameInterfaceInstance(coupler->GetEngineSource().get(),
                                    engine.As<IQZModelComponentEngine>().get()));
  // Drops the test's reference to the engine. GetEngineSource then answers nil, which shows that
  // the coupler does not keep its engine alive.
  engine = nullptr;
  EXPECT_EQ(coupler->GetEngineSource(), nullptr);
}

// The kind's coupler passes nothing from an engine that lacks the kind's own plug.
TEST_F(CouplerModelFixture, UniversalCouplerIgnoresAPlugOfAnotherKind) {
  Ref<IQZModelEngineToSocketCoupler> coupler =
      CreateCoupler<IQZModelEngineToSocketCoupler>(IQZTestVendorCouplerVendor::IID);
  // This engine's get_Output would return an object, so an empty Received list means that the
  // coupler did not use the general plug at all.
  Ref<TGeneralPlugEngine> engine = Make<TGeneralPlugEngine>();
  EXPECT_EQ(ErrorOf([&] {
              coupler->CoupleEngineToSocket(engine.As<IQZModelComponentEngine>().get(),
                                            fOutput.As<IQZModelSocket>().get());
            }),
            kNoError);
  EXPECT_TRUE(fOutput->Received.empty());
  // The engine is still kept as the source although nothing was transferred: storing the ends does
  // not depend on finding a plug.
  EXPECT_TRUE(coupler->GetEngineSource());
}

}  // namespace
}  // namespace qz
