// Port and coupler definition items of engine vendors: names and their GUIDs, lookups, the
// build through builders, the coupler definitions' owner lookups.
#include "model/ports/socket_def_items.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/registry/locators.h"
#include "core/testing/error_of.h"
#include "model/couplers/coupler_def_items.h"
#include "model/couplers/coupler_defs.h"
#include "model/testing/socket_fixtures.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::IQZItemsTestInputDefVendor;
using testing::SocketItemsFixture;
using testing::TPortSpec;
using testing::TSpecEngineVendor;

using DefItemsFixture = SocketItemsFixture;

// Hands its parameter set to a definition's Initialize.
class TIndependentSource : public TImplements<TCustomInterfacedObject, IQZModelSocketDef> {
  QZ_CLASS(TIndependentSource, TCustomInterfacedObject)

 public:
  TQZModelSocketType get_SocketType() override { return stInput; }
  // No vendor is needed: the source is asked for parameters, and spIndependent is the one value
  // the test relies on.
  Ref<IQZModelSocketDefVendor> GetSocketDefVendor() override { return nullptr; }
  TQZSocketParameters get_SocketParameters() override { return {spIndependent}; }
};

// RFC 4122 version 3 over the ASCII upper-cased name (pinned with Python's uuid.uuid3 and the
// namespaces of the items).
TEST_F(DefItemsFixture, NamesGiveNameBasedGuids) {
  // The collections are declared before their builders and the item references, so at the end of
  // the test they are destroyed last. The builders were given bare pointers to them.
  Owned<TQZModelInputSocketDefItems> inputs = NewOwned<TQZModelInputSocketDefItems>();
  Owned<TQZModelOutputSocketDefItems> outputs = NewOwned<TQZModelOutputSocketDefItems>();
  auto input = Make<TQZModelInputSocketDefItemsBuilder>(inputs.get());
  auto output = Make<TQZModelOutputSocketDefItemsBuilder>(outputs.get());
  struct Case {
    const char* Name;
    bool Input;
    TGUID Expected;
  } cases[] = {
      {"DataSource", true, Guid("{9DC72A3F-56BF-3BFC-84EC-F979DAF4DA6B}")},
      {"DataSource", false, Guid("{4BA0E2C2-69AD-3A32-BBDC-75714EFE7A51}")},
      {"datasource", true, Guid("{9DC72A3F-56BF-3BFC-84EC-F979DAF4DA6B}")},
      {"Variables", true, Guid("{D252E390-F72D-36C4-97FC-60D86186C3C6}")},
      {"Variables", false, Guid("{B671426B-642B-3E7C-B9A9-9653573F3199}")},
      {"Input", true, Guid("{A1584B49-D7FE-3BD5-BA7C-C456485A7163}")},
      {"Output", false, Guid("{E690F3A8-92C3-39F9-836B-C3538F5D7EC1}")},
      {"DataSource_2", true, Guid("{F37B6D5E-446C-3167-9F87-C16CF7923C3E}")},
  };
  // Both collections are emptied for each case because names repeat: "DataSource" and "datasource"
  // give one input GUID, and the second would be refused as a duplicate if the first were still
  // there.
  for (const Case& c : cases) {
    inputs->Clear();
    outputs->Clear();
    // Both directions are cast to the common builder interface, so one set of checks serves inputs
    // and outputs. Only the collection, and with it the namespace of the GUID, differs.
    Ref<IQZModelSocketDefItemBuilder> item =
        c.Input ? input->AddInputSocketDefItem().As<IQZModelSocketDefItemBuilder>()
                : output->AddOutputSocketDefItem().As<IQZModelSocketDefItemBuilder>();
    item->set_Name(c.Name);
    // The GUID follows from set_Name alone. "DataSource" gives 9DC72A3F... as an input but
    // 4BA0E2C2... as an output, so equal names on the two sides do not collide.
    EXPECT_EQ(item->get_Guid(), c.Expected) << c.Name << (c.Input ? " input" : " output");
    // Upper-casing serves the GUID only: "datasource" shares the GUID of "DataSource" but is read
    // back in its own spelling.
    EXPECT_EQ(item->get_Name(), c.Name);
  }
  // Two items of one name in one collection are refused by their GUID.
  input->AddInputSocketDefItem()->set_Name("Twice");
  // "Twice" and "TWICE" upper-case to the same text and so to the same GUID. The clash is found
  // while the second item is being named, not when it is added.
  EXPECT_EQ(ErrorOf([&] { input->AddInputSocketDefItem()->set_Name("TWICE"); }),
            "Port with identifier {D8A30DA3-FAD2-334C-BA1F-F7DD9CCE7FD7} already exists");
  // An empty name gives a random GUID; a name that is no identifier is refused.
  Ref<IQZModelInputSocketDefItemBuilder> a = input->AddInputSocketDefItem();
  // This item is never named. It supplies a second GUID to compare with the one that the first
  // item gets when its name is taken away.
  Ref<IQZModelInputSocketDefItemBuilder> b = input->AddInputSocketDefItem();
  a->set_Name("Named");
  // Going from "Named" back to an empty name must replace the name-based GUID, otherwise unnamed
  // items could keep GUIDs of names they no longer bear.
  a->set_Name("");
  EXPECT_FALSE(a->get_Guid().IsEmpty());
  EXPECT_NE(a->get_Guid(), b->get_Guid());
  EXPECT_EQ(ErrorOf([&] { a->set_Name("1Port"); }), "\"1Port\" is not a valid identifier");
  // The refused name must not stick: the item still has the empty name set before the failing
  // call.
  EXPECT_EQ(a->get_Name(), "");
  // The builders are let go while their collections still exist.
  input.reset();
  output.reset();
}

// The "BaseNode" port of derived and node-execution kinds: the independent namespace only for
// an independent definition added with its parameters used.
TEST_F(DefItemsFixture, AddSocketDefChoosesTheNamespace) {
  Owned<TQZModelInputSocketDefItems> items = NewOwned<TQZModelInputSocketDefItems>();
  // Both definitions start out the same. Only the first is then initialised from the independent
  // source, so a difference in the GUIDs can come from nothing else.
  Ref<IQZModelInputSocketDefBuilder> independent = TSpecEngineVendor::NewInputDef({});
  Ref<IQZModelInputSocketDefBuilder> plain = TSpecEngineVendor::NewInputDef({});
  // Definitions take the parameters of their vendor; an independent one is made from a set.
  Ref<IQZModelSocketDefBuilder> asBuilder = independent.As<IQZModelSocketDefBuilder>();
  // Initialize copies spIndependent into the definition. The assertion after it guards the table
  // below, whose first case would otherwise test a plain definition.
  asBuilder->Initialize(Make<TIndependentSource>().As<IUnknown>().get());
  ASSERT_TRUE(independent->get_SocketParameters().Contains(spIndependent));
  struct Case {
    IQZModelSocketDef* Def;
    bool UseParameters;
    TGUID Expected;
  } cases[] = {
      {independent.get(), true, Guid("{77A933BC-F423-303C-B25F-1CAEBD2B687E}")},
      {independent.get(), false, Guid("{02B08273-6303-3203-BEAD-AC7B27B8B79C}")},
      {plain.get(), true, Guid("{02B08273-6303-3203-BEAD-AC7B27B8B79C}")},
  };
  // The second and third cases expect the same GUID, so each case needs an empty collection.
  // Together the three show that both conditions are needed: the independent definition with false
  // falls back to the GUID of the plain one.
  for (const Case& c : cases) {
    items->Clear();
    // The returned pointer is a bare one to an item of the collection, valid until the Clear of
    // the next case.
    TQZModelInputSocketDefItem* item =
        items->AddSocketDef("BaseNode", "Base node", c.Def, c.UseParameters);
    EXPECT_EQ(item->Guid(), c.Expected) << c.UseParameters;
    EXPECT_EQ(item->Name(), "BaseNode");
    EXPECT_EQ(item->GetDisplayName(), "Base node");
    // The item must hold the very definition passed in, not a copy. The test asks for object
    // identity because the two pointers may be of different interfaces.
    EXPECT_TRUE(SameInstance(item->GetSocketDef().get(), c.Def));
  }
}

// The vendor builds its collections once through builders; the collections and their items
// answer no editing interface, and every definition's context names its item.
TEST_F(DefItemsFixture, VendorBuildsThroughBuilders) {
  // The second input has an empty display name on purpose, to show what is displayed when none is
  // given.
  Ref<TSpecEngineVendor> vendor =
      Vendor({{"DataSource", "Data source"}, {"Variables", ""}}, {{"Output", ""}});
  Ref<IQZModelInputSocketDefItems> inputs = vendor->get_InputSocketDefs();
  ASSERT_EQ(inputs->get_Count(), 2);
  EXPECT_EQ(inputs->InputSocketDefItemAt(0)->get_DisplayName(), "Data source");
  // With no display name of its own the item answers its name, "Variables".
  EXPECT_EQ(inputs->InputSocketDefItemAt(1)->get_DisplayName(), "Variables");
  EXPECT_EQ(vendor->get_OutputSocketDefs()->OutputSocketDefItemAt(0)->get_Guid(),
            Guid("{E690F3A8-92C3-39F9-836B-C3538F5D7EC1}"));
  // The vendor hands out its collections for reading. If a cast to a builder interface succeeded
  // here, a caller could change definitions that are built once and shared by later callers.
  EXPECT_FALSE(inputs.As<IQZModelInputSocketDefItemsBuilder>());
  EXPECT_FALSE(inputs.As<IQZModelSocketDefItemsBuilder>());
  EXPECT_FALSE(inputs->InputSocketDefItemAt(0).As<IQZModelInputSocketDefItemBuilder>());
  EXPECT_FALSE(inputs->InputSocketDefItemAt(0).As<IQZModelSocketDefItemBuilder>());
  // Each definition's scope is asked for an item reference, and its target must be the item at
  // this index. FindSocketDefItem relies on this link once the collection is large enough.
  for (int32_t k = 0; k < inputs->get_Count(); ++k) {
    Ref<IQZModelInputSocketDefItem> item = inputs->InputSocketDefItemAt(k);
    Ref<IQZItemReference> reference;
    ASSERT_TRUE(ScopeTryGetObject(item->GetInputSocketDef().get(), reference)) << k;
    EXPECT_TRUE(SameInstance(reference->GetItemTarget().get(), item.get())) << k;
  }
}

// FindSocketDefItem: the definition's context (more than five items) and the plain search
// agree; a definition the collection does not hold is found by neither.
TEST_F(DefItemsFixture, FindSocketDefItemAgreesWithThePlainSearch) {
  // Five items is the largest size still searched one by one and six the first that uses the
  // context, so the same checks run on both sides of the limit.
  for (int size : {5, 6}) {
    std::vector<TPortSpec> specs;
    for (int k = 0; k < size; ++k) specs.push_back({"Port" + std::to_string(k), ""});
    Ref<TSpecEngineVendor> vendor = Vendor(specs);
    // A second vendor built from the same specs has definitions of equal names and GUIDs that are
    // nevertheless other objects.
    Ref<TSpecEngineVendor> other = Vendor(specs);
    Ref<IQZModelInputSocketDefItems> defs = vendor->get_InputSocketDefs();
    for (int k = 0; k < size; ++k) {
      Ref<IQZModelInputSocketDefItem> item = defs->InputSocketDefItemAt(k);
      Ref<IQZModelInputSocketDefItem> found =
          defs->FindInputSocketDefItem(item->GetInputSocketDef().get());
      // The typed lookup and the common GetSocketDefItem must both lead back to the item that the
      // definition came from.
      EXPECT_TRUE(SameInstance(found.get(), item.get())) << size << " " << k;
      EXPECT_TRUE(
          SameInstance(defs->GetSocketDefItem(item->GetInputSocketDef().get()).get(), item.get()));
    }
    // Index 2 exists in both sizes. This definition's context does name an item, but one of the
    // other vendor's collection.
    Ref<IQZModelInputSocketDef> foreign =
        other->get_InputSocketDefs()->InputSocketDefItemAt(2)->GetInputSocketDef();
    // With six items the lookup goes through the context, so it has to notice that the item named
    // there is not one of its own. With five the search simply finds no match.
    EXPECT_FALSE(defs->FindInputSocketDefItem(foreign.get())) << size;
    // A null definition is answered with no item and raises nothing.
    EXPECT_FALSE(defs->FindSocketDefItem(nullptr)) << size;
    // The Get form raises where the Find form answers null, so callers choose by whether a missing
    // definition is an error for them.
    EXPECT_EQ(ErrorOf([&] { defs->GetInputSocketDefItem(foreign.get()); }),
              "Socket definition not found in the list");
    // The same name gives the same GUID in both vendors.
    EXPECT_EQ(defs->InputSocketDefItemAt(2)->get_Guid(),
              other->get_InputSocketDefs()->InputSocketDefItemAt(2)->get_Guid());
  }
}

TEST_F(DefItemsFixture, ItemsByParameters) {
  // Only the middle port is a multiple one, so a filter by spMultiple has to answer index 1 alone.
  Ref<TSpecEngineVendor> vendor = Vendor({{"A", ""}, {"M", "", true, 0, 3}, {"B", ""}});
  Ref<IQZModelInputSocketDefItems> defs = vendor->get_InputSocketDefs();
  Owned<TQZModelInputSocketDefItems> raw = NewOwned<TQZModelInputSocketDefItems>();
  auto builder = Make<TQZModelInputSocketDefItemsBuilder>(raw.get());
  builder->AddInputSocketDefItem()->set_Name("Empty");  // an item without a definition
  // The raw collection borrows a definition built by the vendor. Its item 0 has none, which sets
  // apart "no parameters asked for" from "no definition there".
  builder->AddInputSocketDefItem()->set_SocketDef(
      defs->InputSocketDefItemAt(1)->GetInputSocketDef().get());
  struct Case {
    IQZModelSocketDefItems* Items;
    TQZSocketParameters Params;
    std::vector<int32_t> Expected;
  } cases[] = {
      {defs.get(), {}, {0, 1, 2}},
      {defs.get(), {spMultiple}, {1}},
      {defs.get(), {spMultiple, spOptional}, {}},
      {raw.get(), {}, {1}},
  };
  // An item matches when its definition has all the parameters asked for. The empty set matches 0,
  // 1 and 2 in the vendor's list, while {spMultiple, spOptional} matches nothing because the
  // middle port has just the first of the two. In the raw list the empty set gives {1}, since item
  // 0 has no definition to ask.
  for (const Case& c : cases) {
    EXPECT_EQ(c.Items->ItemsIndexByParams(c.Params), c.Expected) << c.Params.Bits();
    // ExistsSocketDefs must agree with the index list: true exactly when the list is not empty.
    EXPECT_EQ(c.Items->ExistsSocketDefs(c.Params), !c.Expected.empty()) << c.Params.Bits();
  }
  builder.reset();
}

// A definition of the other direction leaves the item without one.
TEST_F(DefItemsFixture, SocketDefOfTheOtherDirection) {
  Owned<TQZModelInputSocketDefItems> inputs = NewOwned<TQZModelInputSocketDefItems>();
  Owned<TQZModelOutputSocketDefItems> outputs = NewOwned<TQZModelOutputSocketDefItems>();
  // The builder is a temporary that ends with this statement. The item reference stays usable
  // because the collection declared above lives on.
  Ref<IQZModelInputSocketDefItemBuilder> in =
      Make<TQZModelInputSocketDefItemsBuilder>(inputs.get())->AddInputSocketDefItem();
  Ref<IQZModelOutputSocketDefItemBuilder> out =
      Make<TQZModelOutputSocketDefItemsBuilder>(outputs.get())->AddOutputSocketDefItem();
  Ref<IQZModelInputSocketDefBuilder> inputDef = TSpecEngineVendor::NewInputDef({});
  Ref<IQZModelOutputSocketDef> outputDef = TSpecEngineVendor::NewOutputDef();
  // A fitting definition is set first, so the next call shows that a wrong one clears the item and
  // does not just get ignored.
  in->set_SocketDef(inputDef.get());
  in->set_SocketDef(outputDef.get());
  // Both the common and the typed getter must be empty. An item whose two getters disagreed would
  // mislead callers that use only one of them.
  EXPECT_FALSE(in->get_SocketDef());
  EXPECT_FALSE(in->GetInputSocketDef());
  // The output item starts empty and must stay so. The fitting definition set afterwards shows
  // that a refusal does not block the item.
  out->set_SocketDef(inputDef.get());
  EXPECT_FALSE(out->get_SocketDef());
  out->set_SocketDef(outputDef.get());
  EXPECT_TRUE(SameInstance(out->GetOutputSocketDef().get(), outputDef.get()));
  // The item references are dropped before the collections that hold the items.
  in.reset();
  out.reset();
}

// ---------------------------------------------------------------------------------------
// Coupler definition items

// An engine vendor with a socket coupler definition and an engine-to-socket definition.
class TCouplingVendor : public TSpecEngineVendor {
  QZ_CLASS(TCouplingVendor, TSpecEngineVendor)

 public:
  TCouplingVendor()
      : TSpecEngineVendor({{"Input", ""}, {"Second", ""}}, {{"Output", ""}, {"Other", ""}}) {}
  // Read during the build, which the first request for definitions starts. It must therefore be
  // set after Make and before any such request, and the GUID it points to must live until then.
  const TGUID* ElementVendor = nullptr;  // the element coupler definition to add, if any
  // Has an effect only together with ElementVendor. On its own it is never read, because
  // BuildDefinitions returns before it gets there.
  const char* EngineDest = nullptr;      // couples an engine-to-socket one to this port

 protected:
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override {
    // The base class adds the ports first. The couplings below take ports by index and would find
    // none without this call.
    TSpecEngineVendor::BuildDefinitions(inputs, outputs, couplers, socketCouplers);
    // A lookup of the vendor's own definitions during the build answers what is built.
    Ref<IQZModelInputSocketDefItems> own = get_InputSocketDefs();
    // Index 1 is "Second" among the inputs and "Other" among the outputs. Using the second port of
    // each side shows that a coupling keeps the port it was given and not just the first one.
    Ref<IQZModelInputSocketDef> in = own->InputSocketDefItemAt(1)->GetInputSocketDef();
    Ref<IQZModelOutputSocketDef> out = outputs->OutputSocketDefItemAt(1)->GetOutputSocketDef();
    // get_Add appends an item whose definition is made on the first request for it. The input
    // definition becomes the source and the output definition the destination.
    socketCouplers->get_Add()->GetComponentSocketCouplerDef()->CoupleComponentSocketDefs(in.get(),
                                                                                         out.get());
    // With neither field set the vendor has one socket coupler definition and no element coupler
    // definition. The tests of socket couplers count on this.
    if (!ElementVendor) return;
    // Add looks up the definition vendor through the scope and raises when the locator or the
    // vendor is missing. That error leaves through the getter that started the build.
    Ref<IQZModelElementCouplerDefItemBuilder> item = couplers->Add(*ElementVendor);
    // Without a destination the element coupler definition stays uncoupled, with empty GUIDs at
    // its ends.
    if (!EngineDest) return;
    Ref<IQZModelSocketDef> dest;
    // Inputs are tried first and outputs only when no input has the name: "Second" is found here,
    // "Other" in the branch below.
    if (Ref<IQZModelInputSocketDefItem> in = own->FindInputSocketDefItemByName(EngineDest)) {
      dest = in->get_SocketDef();
    } else {
      dest = outputs->SocketDefItemByName(EngineDest)->get_SocketDef();
    }
    // The cast goes through IQZItemsTestEngineVendor to say by which base the engine vendor
    // interface is reached. The definition made from ElementVendor must support
    // IQZModelEngineToSocketCouplerDef whenever EngineDest is set, as the result of As is used
    // unchecked.
    item->get_CouplerDef().As<IQZModelEngineToSocketCouplerDef>()->CoupleEngineVendorToSocketDef(
        static_cast<IQZModelComponentEngineVendor*>(
            static_cast<testing::IQZItemsTestEngineVendor*>(this)),
        dest.get());
  }
};

// Its IID is the key in ElementVendor: the vendor registered under this interface is the one that
// Add finds.
struct IQZItemsTestCouplerDefVendor : IQZModelElementCouplerDefVendor {
  QZ_INTERFACE(IQZItemsTestCouplerDefVendor, IQZModelElementCouplerDefVendor,
               "{E7000000-0000-4000-8000-000000000011}", "QZ_Test")
};
// Marks the definitions made by the test's vendor, so the test can tell that its own registration
// supplied them.
struct IQZItemsTestCouplerDef : IUnknown {
  QZ_INTERFACE(IQZItemsTestCouplerDef, IUnknown, "{E7000000-0000-4000-8000-000000000012}",
               "QZ_Test")
};
using TItemsTestCouplerDefVendor =
    TQZModelEngineToSocketUniversalCouplerDefVendorOf<IQZItemsTestCouplerDefVendor,
                                                      IQZItemsTestCouplerDef>;

// An engine-to-socket definition finds its port definition in the owner's inputs or outputs.
TEST_F(DefItemsFixture, EngineToSocketDefinitionsFindTheirPortThroughTheirOwner) {
  // The vendor has to be registered before the first build, which looks it up by its IID.
  Register<TItemsTestCouplerDefVendor>(ModelElementCouplerDefVendors());
  // "Second" is an input and "Other" an output, so the owner lookup is tried on both of its sides.
  for (const char* dest : {"Second", "Other"}) {
    // A vendor builds its definitions once, so each destination needs a new one with its fields
    // set before the first getter.
    Ref<TCouplingVendor> vendor = Make<TCouplingVendor>();
    vendor->ElementVendor = &IQZItemsTestCouplerDefVendor::IID;
    vendor->EngineDest = dest;
    // The build asks the scope for this locator, so it must be there before get_CouplerDefs is
    // called below.
    vendor->Scope()->Add(ModelElementCouplerDefVendorsLocator().get());
    Ref<IQZModelElementCouplerDef> def =
        vendor->get_CouplerDefs()->CouplerDefItemAt(0)->get_CouplerDef();
    auto* guided = dynamic_cast<TQZGuidedCoupler*>(def.get());
    ASSERT_TRUE(guided) << dest;
    Ref<IQZModelSocketDefItem> item = vendor->get_InputSocketDefs()->FindSocketDefItemByName(dest);
    if (!item) item = vendor->get_OutputSocketDefs()->SocketDefItemByName(dest);
    // The definition keeps the GUID of the port's definition item. GetDestByGuid then has to turn
    // that GUID back into the same definition object through the owner.
    EXPECT_EQ(guided->DestGuid(), item->get_Guid()) << dest;
    EXPECT_TRUE(
        SameInstance(guided->GetDestByGuid(item->get_Guid()).get(), item->get_SocketDef().get()))
        << dest;
    EXPECT_TRUE(def.As<IQZItemsTestCouplerDef>()) << dest;
  }
}

TEST_F(DefItemsFixture, SocketCouplerDefinitionsFindTheirEndsThroughTheirOwner) {
  Ref<TCouplingVendor> vendor = Make<TCouplingVendor>();
  Ref<IQZModelComponentSocketCouplerDefItems> items = vendor->get_SocketCouplerDefs();
  ASSERT_EQ(items->get_Count(), 1);
  // ElementVendor was left null, so the collection of element coupler definitions exists but is
  // empty.
  EXPECT_EQ(vendor->get_CouplerDefs()->get_Count(), 0);
  Ref<IQZModelComponentSocketCouplerDef> def =
      items->ComponentSocketCouplerDefItemAt(0)->GetComponentSocketCouplerDef();
  ASSERT_TRUE(def);
  // The static cast first settles on the element coupler interface. The dynamic cast then reaches
  // the implementing class, whose GUIDs the interface does not show.
  auto* guided =
      dynamic_cast<TQZGuidedCoupler*>(static_cast<IQZModelElementCouplerDef*>(def.get()));
  ASSERT_TRUE(guided);
  Ref<IQZModelInputSocketDefItem> second =
      vendor->get_InputSocketDefs()->InputSocketDefItemByName("Second");
  Ref<IQZModelOutputSocketDefItem> other =
      vendor->get_OutputSocketDefs()->OutputSocketDefItemByName("Other");
  // The ends must match the order of arguments in BuildDefinitions: the input "Second" as source,
  // the output "Other" as destination.
  EXPECT_EQ(guided->SourceGuid(), second->get_Guid());
  EXPECT_EQ(guided->DestGuid(), other->get_Guid());
  EXPECT_TRUE(SameInstance(guided->GetSourceByGuid(second->get_Guid()).get(),
                           second->GetInputSocketDef().get()));
  EXPECT_TRUE(SameInstance(guided->GetDestByGuid(other->get_Guid()).get(),
                           other->GetOutputSocketDef().get()));
  EXPECT_FALSE(guided->GetSourceByGuid(other->get_Guid()));  // not an input item
  // An empty GUID, as an uncoupled end has, leads to no definition and raises nothing.
  EXPECT_FALSE(guided->GetDestByGuid(TGUID{}));
}

// A kind that overrides only BuildSocketDefs: its port and socket coupler definitions.
class TSocketDefsOnlyVendor : public TSpecEngineVendor {
  QZ_CLASS(TSocketDefsOnlyVendor, TSpecEngineVendor)

 public:
  TSocketDefsOnlyVendor() : TSpecEngineVendor({{"Input", ""}}, {{"Output", ""}}) {}

 protected:
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder* outputs,
                       IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override {
    // The base class fills inputs and outputs first, so that index 0 exists on both sides when
    // they are coupled below.
    TSpecEngineVendor::BuildSocketDefs(inputs, outputs, socketCouplers);
    socketCouplers->get_Add()->GetComponentSocketCouplerDef()->CoupleComponentSocketDefs(
        inputs->InputSocketDefItemAt(0)->GetInputSocketDef().get(),
        outputs->OutputSocketDefItemAt(0)->GetOutputSocketDef().get());
  }
};

// Without a BuildDefinitions of its own a kind gets its port and socket coupler definitions
// from BuildSocketDefs and no element coupler definitions.
TEST_F(DefItemsFixture, BuildSocketDefsFillsAllButTheElementCouplers) {
  Ref<TSocketDefsOnlyVendor> vendor = Make<TSocketDefsOnlyVendor>();
  // A kind without element couplers still answers a collection, an empty one, so callers need no
  // null check before counting.
  Ref<IQZModelElementCouplerDefItems> couplers = vendor->get_CouplerDefs();
  ASSERT_TRUE(couplers);
  EXPECT_EQ(couplers->get_Count(), 0);
  Ref<IQZModelInputSocketDefItems> inputs = vendor->get_InputSocketDefs();
  Ref<IQZModelOutputSocketDefItems> outputs = vendor->get_OutputSocketDefs();
  ASSERT_EQ(inputs->get_Count(), 1);
  ASSERT_EQ(outputs->get_Count(), 1);
  EXPECT_EQ(inputs->InputSocketDefItemAt(0)->get_Name(), "Input");
  EXPECT_EQ(outputs->OutputSocketDefItemAt(0)->get_Name(), "Output");
  Ref<IQZModelComponentSocketCouplerDefItems> socketCouplers = vendor->get_SocketCouplerDefs();
  ASSERT_EQ(socketCouplers->get_Count(), 1);
  Ref<IQZModelComponentSocketCouplerDef> def =
      socketCouplers->ComponentSocketCouplerDefItemAt(0)->GetComponentSocketCouplerDef();
  ASSERT_TRUE(def);
  // The ends are compared as objects: the coupler must refer to the definitions the vendor
  // publishes, not to others with the same names.
  EXPECT_TRUE(SameInstance(def->GetComponentSocketCouplerDefSource().get(),
                           inputs->InputSocketDefItemAt(0)->GetInputSocketDef().get()));
  EXPECT_TRUE(SameInstance(def->GetComponentSocketCouplerDefDest().get(),
                           outputs->OutputSocketDefItemAt(0)->GetOutputSocketDef().get()));
}

// Of several threads asking a new item for its definition, all get the same one.
TEST_F(DefItemsFixture, LazySocketCouplerDefinitionIsMadeOnce) {
  Owned<TQZModelComponentSocketCouplerDefItems> items =
      NewOwned<TQZModelComponentSocketCouplerDefItems>();
  Ref<IQZModelComponentSocketCouplerDefItemBuilder> item =
      Make<TQZModelComponentSocketCouplerDefItemsBuilder>(items.get())->AddSocketCouplerDefItem();
  // The vector has its full size before any thread starts, so it is not reallocated, and each
  // thread writes only its own element. No lock is needed for the results.
  std::vector<Ref<IQZModelComponentSocketCouplerDef>> seen(8);
  std::vector<std::thread> threads;
  // The index is captured by value, as the loop variable changes while earlier threads may still
  // be running. The request on the shared item is the one place where the threads meet.
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = item->GetComponentSocketCouplerDef(); });
  // All threads are joined before the results are read, as reading an element during its
  // assignment would be a data race.
  for (std::thread& t : threads) t.join();
  for (const auto& def : seen) {
    ASSERT_TRUE(def);
    EXPECT_EQ(def.get(), seen[0].get());
  }
  // A later request through the common interface must lead to the same object as the concurrent
  // ones.
  EXPECT_TRUE(SameInstance(item->get_CouplerDef().get(), seen[0].get()));
  auto* made = dynamic_cast<TQZModelComponentSocketCouplerDef*>(seen[0].get());
  ASSERT_TRUE(made);
  // A definition made on request carries the identity of the standard socket coupler vendor
  // although no vendor was named to the item.
  EXPECT_EQ(made->GetVendor().As<IQZVendorInfo>()->get_Guid(),
            IQZModelComponentSocketCouplerDefVendor::IID);
  item.reset();
}

// The three cases are the three outcomes of the lookup: no locator in the scope, a locator that
// knows the vendor, and a locator without it. The last uses the GUID of a port definition vendor,
// which is not in the list of coupler definition vendors.
TEST_F(DefItemsFixture, ElementCouplerDefinitionsComeFromTheVendorsOfTheScope) {
  struct Case {
    TGUID Vendor;
    bool LocatorInScope;
    const char* Error;  // nullptr: none
  } cases[] = {
      {IQZModelComponentSocketCouplerDefVendor::IID, false,
       "Context does not contain the object with {87B2216F-131A-4FE4-B6C9-40B2447160B7} "
       "identifier"},
      {IQZModelComponentSocketCouplerDefVendor::IID, true, nullptr},
      {IQZItemsTestInputDefVendor::IID, true,
       "{E7000000-0000-4000-8000-000000000001} does not exist in coupler definition vendor "
       "identifier list"},
  };
  for (const Case& c : cases) {
    Ref<TCouplingVendor> vendor = Make<TCouplingVendor>();
    // Points into the table of cases, which outlives the vendor made in this pass.
    vendor->ElementVendor = &c.Vendor;
    if (c.LocatorInScope) vendor->Scope()->Add(ModelElementCouplerDefVendorsLocator().get());
    // The build starts in this getter, so errors of Add surface here and not in Make.
    const std::string error = ErrorOf([&] { vendor->get_CouplerDefs(); });
    if (c.Error) {
      EXPECT_EQ(error, c.Error);
      continue;
    }
    EXPECT_EQ(error, testing::kNoError);
    Ref<IQZModelElementCouplerDefItems> couplers = vendor->get_CouplerDefs();
    ASSERT_EQ(couplers->get_Count(), 1);
    Ref<IQZModelElementCouplerDef> def = couplers->CouplerDefItemAt(0)->get_CouplerDef();
    EXPECT_TRUE(def.As<IQZModelComponentSocketCouplerDef>());
    EXPECT_FALSE(couplers.As<IQZModelElementCouplerDefItemsBuilder>());
    // Its context is the vendor's: owner lookups find nothing for an uncoupled definition.
    auto* guided = dynamic_cast<TQZGuidedCoupler*>(def.get());
    ASSERT_TRUE(guided);
    // EngineDest is null in this test, so nothing was coupled and the source GUID stays empty.
    EXPECT_EQ(guided->SourceGuid(), TGUID{});
  }
}

// A list of coupler definitions without the vendor's scope finds no definition vendor.
TEST_F(DefItemsFixture, ElementCouplerDefinitionWithoutAScope) {
  Owned<TQZModelElementCouplerDefItems> items = NewOwned<TQZModelElementCouplerDefItems>();
  EXPECT_EQ(ErrorOf([&] { items->AddCouplerDef(IQZModelComponentSocketCouplerDefVendor::IID); }),
            "Scope field must be initialized");
  // The failed call must leave the list as it was, without an item lacking its definition.
  EXPECT_EQ(items->GetCount(), 0);
}

}  // namespace
}  // namespace qz
