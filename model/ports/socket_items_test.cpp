// Port items of a component, against test port kinds and a stand-in for the component (its
// scope and its owner callback): building from definitions, ports added and deleted at run
// time, lookups, and the stored form.
#include "model/ports/socket_items.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "core/registry/locators.h"
#include "core/testing/error_of.h"
#include "core/threads/execution_context.h"
#include "model/testing/constraint_kinds.h"
#include "model/testing/socket_fixtures.h"
#include "model/testing/test_vendors.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::SocketItemsFixture;
using testing::TPortSpec;
using testing::TSpecEngineVendor;

using SocketItemsTest = SocketItemsFixture;

// A second port kind of each direction; the input kind's definitions also carry the limit
// constraint (model/testing/constraint_kinds.h) after the interface constraint. And an input
// definition vendor that no port vendor serves.
struct IQZItemsLimitedInputDefVendor : IQZModelInputSocketDefVendor {
  QZ_INTERFACE(IQZItemsLimitedInputDefVendor, IQZModelInputSocketDefVendor,
               "{E7000000-0000-4000-8000-000000000021}", "QZ_Test")
};
struct IQZItemsLimitedInputVendor : IQZModelInputSocketVendor {
  QZ_INTERFACE(IQZItemsLimitedInputVendor, IQZModelInputSocketVendor,
               "{E7000000-0000-4000-8000-000000000022}", "QZ_Test")
};
struct IQZItemsSecondOutputDefVendor : IQZModelOutputSocketDefVendor {
  QZ_INTERFACE(IQZItemsSecondOutputDefVendor, IQZModelOutputSocketDefVendor,
               "{E7000000-0000-4000-8000-000000000023}", "QZ_Test")
};
struct IQZItemsSecondOutputVendor : IQZModelOutputSocketVendor {
  QZ_INTERFACE(IQZItemsSecondOutputVendor, IQZModelOutputSocketVendor,
               "{E7000000-0000-4000-8000-000000000024}", "QZ_Test")
};
struct IQZItemsUnservedInputDefVendor : IQZModelInputSocketDefVendor {
  QZ_INTERFACE(IQZItemsUnservedInputDefVendor, IQZModelInputSocketDefVendor,
               "{E7000000-0000-4000-8000-000000000025}", "QZ_Test")
};

class TItemsLimitedInputDef : public testing::TItemsTestInputDef {
  QZ_CLASS(TItemsLimitedInputDef, TItemsTestInputDef)

 public:
  using TItemsTestInputDef::TItemsTestInputDef;

 protected:
  void CreateDefaultConstraintDefs(IQZModelSocketConstraintDefItems* items) override {
    TItemsTestInputDef::CreateDefaultConstraintDefs(items);
    testing::AddLimitConstraintDef(items, GetInputSocketDefReference().get());
  }
};

class TItemsLimitedInputPort : public testing::TItemsTestInputPort {
  QZ_CLASS(TItemsLimitedInputPort, TItemsTestInputPort)

 public:
  using TItemsTestInputPort::TItemsTestInputPort;
};

class TItemsSecondOutputPort : public testing::TItemsTestOutputPort {
  QZ_CLASS(TItemsSecondOutputPort, TItemsTestOutputPort)

 public:
  using TItemsTestOutputPort::TItemsTestOutputPort;
};

class TItemsLimitedInputDefVendor
    : public TQZModelInputSocketDefVendorOf<IQZItemsLimitedInputDefVendor, TItemsLimitedInputDef> {
  QZ_CLASS(TItemsLimitedInputDefVendor, TQZModelInputSocketDefVendor)
};

class TItemsLimitedInputVendor
    : public TQZModelInputSocketVendorOf<IQZItemsLimitedInputVendor, IQZItemsLimitedInputDefVendor,
                                         TItemsLimitedInputPort> {
  QZ_CLASS(TItemsLimitedInputVendor, TQZModelInputSocketVendor)
};

class TItemsSecondOutputDefVendor
    : public TQZModelOutputSocketDefVendorOf<IQZItemsSecondOutputDefVendor,
                                             TQZModelOutputSocketDef> {
  QZ_CLASS(TItemsSecondOutputDefVendor, TQZModelOutputSocketDefVendor)
};

class TItemsSecondOutputVendor
    : public TQZModelOutputSocketVendorOf<IQZItemsSecondOutputVendor, IQZItemsSecondOutputDefVendor,
                                          TItemsSecondOutputPort> {
  QZ_CLASS(TItemsSecondOutputVendor, TQZModelOutputSocketVendor)
};

class TItemsUnservedInputDefVendor
    : public TQZModelInputSocketDefVendorOf<IQZItemsUnservedInputDefVendor,
                                            testing::TItemsTestInputDef> {
  QZ_CLASS(TItemsUnservedInputDefVendor, TQZModelInputSocketDefVendor)
};

// The fixture with the second kinds registered.
class SocketItemsKindsTest : public SocketItemsFixture {
 protected:
  void SetUp() override {
    SocketItemsFixture::SetUp();
    testing::RegisterLimitConstraintClass();
    Register<testing::TLimitConstraintDefVendor>(ModelSocketConstraintDefVendors());
    Register<testing::TLimitConstraintVendor>(ModelSocketConstraintVendors());
    Register<TItemsLimitedInputDefVendor>(ModelInputSocketDefVendors());
    Register<TItemsLimitedInputVendor>(ModelInputSocketVendors());
    Register<TItemsSecondOutputDefVendor>(ModelOutputSocketDefVendors());
    Register<TItemsSecondOutputVendor>(ModelOutputSocketVendors());
    Register<TItemsUnservedInputDefVendor>(ModelInputSocketDefVendors());
  }
  // The limit constraint of a limited port (its second constraint).
  static testing::TLimitConstraint* LimitOf(const TQZModelSocketItem* item) {
    Ref<IQZModelInputSocket> port = item->GetSocket().As<IQZModelInputSocket>();
    return testing::AsLimitConstraint(
        port->get_Constraints()->ConstraintItemAt(1)->get_Constraint().get());
  }
  static std::vector<std::string> ConstraintNames(const TQZModelSocketItem* item) {
    Ref<IQZModelSocketConstraintItems> constraints =
        item->GetSocket().As<IQZModelInputSocket>()->get_Constraints();
    std::vector<std::string> names;
    for (int32_t k = 0; k < constraints->get_Count(); ++k)
      names.push_back(constraints->ConstraintItemAt(k)->get_Name());
    return names;
  }
};

// The display names of the items in order.
std::vector<std::string> DisplayNames(const TQZModelSocketItems* items) {
  std::vector<std::string> names;
  for (int32_t k = 0; k < items->GetCount(); ++k)
    names.push_back(items->SocketItemObjectAt(k)->GetDisplayName());
  return names;
}

std::vector<TGUID> Guids(const TQZModelSocketItems* items) {
  std::vector<TGUID> guids;
  for (int32_t k = 0; k < items->GetCount(); ++k)
    guids.push_back(items->SocketItemObjectAt(k)->Guid());
  return guids;
}

TQZModelSocket* PortOf(const TQZModelSocketItem* item) {
  return dynamic_cast<TQZModelSocket*>(item->GetSocket().get());
}

// The weak reference of an item's port (nil once the port is gone).
Ref<IQZModelSocketReference> WeakPortOf(const TQZModelSocketItem* item) {
  return PortOf(item)->GetSocketReference();
}

// Saves the collection into a new document and answers its element as a reader.
template <class Items>
Ref<IQZConfigReaderElement> Save(Items* items, Ref<IQZConfig>& config) {
  Ref<IQZConfigSchemeType> type = Items::PublishedSchemeType();
  config = CreateConfig("Sockets", type.get());
  Ref<IQZConfigWriterElement> root = config->get_Elements()->Add("Sockets", type.get());
  items->SaveConfig(root.get());
  return root.As<IQZConfigReaderElement>();
}

TEST_F(SocketItemsTest, MultipleDefinitionBuildsItsMinimumAndGrowsToItsMaximum) {
  Ref<TSpecEngineVendor> vendor = Vendor({{"DataSource", "Data source", true, 2, 3}});
  TQZModelInputSocketItems* items = BuiltInputs(vendor);
  Ref<IQZModelInputSocketDef> def = InputDef(vendor, "DataSource");
  ASSERT_EQ(items->GetCount(), 2);
  TQZModelInputSocketItem* first = items->InputItemAt(0);
  TQZModelInputSocketItem* second = items->InputItemAt(1);
  EXPECT_EQ(first->Name(), "DataSource");
  EXPECT_EQ(first->Guid(), Guid("{9DC72A3F-56BF-3BFC-84EC-F979DAF4DA6B}"));
  EXPECT_EQ(first->GetDisplayName(), "Data source");
  EXPECT_EQ(second->Name(), "");
  EXPECT_EQ(second->GetDisplayName(), "Data source 2");
  EXPECT_NE(second->Guid(), first->Guid());
  for (TQZModelInputSocketItem* item : {first, second}) {
    ASSERT_TRUE(item->GetInputSocket());
    EXPECT_TRUE(SameInstance(item->GetInputSocket()->get_SocketDef().get(), def.get()));
    EXPECT_FALSE(item->DynamicPort());
    EXPECT_FALSE(item->SocketParameters().Contains(spDynamic));
    EXPECT_TRUE(item->SocketParameters().Contains(spMultiple));
  }
  // Every build gives the further port the same GUID, so a stored configuration finds it.
  EXPECT_EQ(BuiltInputs(vendor)->InputItemAt(1)->Guid(), second->Guid());

  EXPECT_TRUE(items->AllowAddSocket(def.get()));
  TQZModelInputSocketItem* added = items->AddSocket(def.get());
  ASSERT_EQ(items->GetCount(), 3);
  EXPECT_EQ(items->InputItemAt(2), added);
  EXPECT_EQ(added->GetDisplayName(), "Data source 3");
  EXPECT_EQ(added->Name(), "");
  EXPECT_TRUE(added->DynamicPort());
  EXPECT_TRUE(added->SocketParameters().Contains(spDynamic));
  EXPECT_TRUE(items->ExistsSockets({spDynamic, spMultiple}));
  EXPECT_FALSE(items->AllowAddSocket(def.get()));
  EXPECT_EQ(ErrorOf([&] { items->AddSocket(def.get()); }), "Maximum multiple port count reached");
  EXPECT_EQ(items->GetCount(), 3);
  EXPECT_EQ(items->UpdateCount(), 0);
  EXPECT_EQ(OwnerOf(items).Log, (std::vector<std::string>{"added Data source 3"}));
}

// Without items of its own, the first port of a definition whose minimum is 0 goes after the
// ports of the nearest earlier definition that has any, else at the end.
TEST_F(SocketItemsTest, FirstAddedPortOfAnOptionalMultipleDefinition) {
  const TPortSpec m{"M", "M", true, 0, -1};
  const TPortSpec x{"X", "X", true, 0, -1};
  struct Case {
    const char* Name;
    std::vector<TPortSpec> Specs;
    std::vector<std::string> AfterOne;
    std::vector<std::string> AfterTwo;
  } cases[] = {
      {"between", {{"A", "A"}, m, {"B", "B"}}, {"A", "M 1", "B"}, {"A", "M 1", "M 2", "B"}},
      {"first", {m, {"A", "A"}}, {"A", "M 1"}, {"A", "M 1", "M 2"}},
      {"after an empty one",
       {{"A", "A"}, x, m, {"B", "B"}},
       {"A", "M 1", "B"},
       {"A", "M 1", "M 2", "B"}},
      {"after several",
       {{"A", "A", true, 2, -1}, m, {"B", "B"}},
       {"A", "A 2", "M 1", "B"},
       {"A", "A 2", "M 1", "M 2", "B"}},
  };
  for (const Case& c : cases) {
    Ref<TSpecEngineVendor> vendor = Vendor(c.Specs);
    TQZModelInputSocketItems* items = BuiltInputs(vendor);
    Ref<IQZModelInputSocketDef> def = InputDef(vendor, "M");
    items->AddSocket(def.get());
    EXPECT_EQ(DisplayNames(items), c.AfterOne) << c.Name;
    items->AddSocket(def.get());
    EXPECT_EQ(DisplayNames(items), c.AfterTwo) << c.Name;
  }
}

// A multiple definition of at most one port: the added port is named and identified as its
// definition item.
TEST_F(SocketItemsTest, AddedPortOfASingleMaximum) {
  Ref<TSpecEngineVendor> vendor = Vendor({{"A", "A"}, {"Extra", "Extra port", true, 0, 1}});
  TQZModelInputSocketItems* items = BuiltInputs(vendor);
  Ref<IQZModelInputSocketDefItem> defItem =
      vendor->get_InputSocketDefs()->InputSocketDefItemByName("Extra");
  TQZModelInputSocketItem* added = items->AddSocket(defItem->GetInputSocketDef().get());
  EXPECT_EQ(added->Name(), "Extra");
  EXPECT_EQ(added->Guid(), defItem->get_Guid());
  EXPECT_EQ(added->GetDisplayName(), "Extra port");
  EXPECT_EQ(ErrorOf([&] { items->AddSocket(defItem->GetInputSocketDef().get()); }),
            "Maximum multiple port count reached");
}

TEST_F(SocketItemsTest, AddSocketRefusals) {
  Ref<TSpecEngineVendor> vendor =
      Vendor({{"A", "A"}, {"M", "M", true, 1, -1}, {"Never", "Never", true, 0, 0}});
  Ref<TSpecEngineVendor> other = Vendor({{"M", "M", true, 1, -1}});
  TQZModelInputSocketItems* items = BuiltInputs(vendor);
  struct Case {
    const char* Name;
    Ref<IQZModelInputSocketDef> Def;
    const char* Error;
  } cases[] = {
      {"nil", nullptr,
       "ASocketDef parameter of TQZModelInputSocketItems.AddSocket method must be initialized"},
      {"not multiple", InputDef(vendor, "A"), "Failed to add non-multiple port dynamically"},
      {"no definition item", InputDef(other, "M"), "Failed to add non-multiple port dynamically"},
      {"maximum 0", InputDef(vendor, "Never"), "Maximum multiple port count reached"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { items->AddSocket(c.Def.get()); }), c.Error) << c.Name;
    // The query answers as the operation does: no port may be added.
    EXPECT_FALSE(items->AllowAddSocket(c.Def.get())) << c.Name;
    EXPECT_EQ(items->GetCount(), 2) << c.Name;
    EXPECT_EQ(items->UpdateCount(), 0) << c.Name;
  }
  EXPECT_TRUE(items->AllowAddSocket(InputDef(vendor, "M").get()));
  EXPECT_TRUE(OwnerOf(items).Log.empty());
}

// The output side adds no ports at run time: it allows none, even for a multiple definition.
TEST_F(SocketItemsTest, OutputItemsAllowNoAddedPort) {
  Ref<TSpecEngineVendor> vendor = Vendor({}, {{"Out", ""}});
  TQZModelOutputSocketItems* outputs = BuiltOutputs(vendor);
  Ref<IQZModelOutputSocketDef> def =
      vendor->get_OutputSocketDefs()->OutputSocketDefItemByName("Out")->GetOutputSocketDef();
  QueryInterfaceOrRaise<IQZModelSocketDefBuilder>(def)->set_Multiple(true);
  ASSERT_TRUE(def.As<IQZModelMultipleSocketDef>());
  EXPECT_EQ(def.As<IQZModelMultipleSocketDef>()->get_MaxOccurs(), -1);
  EXPECT_FALSE(outputs->AllowAddSocket(def.get()));
}

TEST_F(SocketItemsTest, DeleteSocket) {
  Ref<TSpecEngineVendor> vendor = Vendor({{"A", "A"}, {"M", "M", true, 2, -1}});
  TQZModelInputSocketItems* items = BuiltInputs(vendor);
  TQZModelInputSocketItems* others = BuiltInputs(vendor);
  Ref<IQZModelInputSocketDef> def = InputDef(vendor, "M");
  TQZModelInputSocketItem* added = items->AddSocket(def.get());
  items->AddSocket(def.get());
  struct Case {
    const char* Name;
    TQZModelSocketItem* Item;
    const char* Error;
  } cases[] = {
      {"static", items->InputItemAt(0), "Failed to delete non-dynamic port"},
      {"built further port", items->InputItemAt(2), "Failed to delete non-dynamic port"},
      {"of another collection", others->InputItemAt(0),
       "The processed item does not belong to the specified list"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        ErrorOf([&] { items->DeleteSocket(QueryItemInterface<IQZModelSocketItem>(c.Item).get()); }),
        c.Error)
        << c.Name;
    EXPECT_EQ(items->GetCount(), 5) << c.Name;
  }
  Ref<IQZModelSocketReference> port = WeakPortOf(added);
  ASSERT_EQ(added->GetIndex(), 3);
  items->DeleteSocket(QueryItemInterface<IQZModelInputSocketItem>(added).get());
  EXPECT_EQ(DisplayNames(items), (std::vector<std::string>{"A", "M", "M 2", "M 4"}));
  EXPECT_FALSE(port->GetSocketTarget());  // the deleted item's port is gone
  EXPECT_EQ(OwnerOf(items).Log.back(), "deleted 3");
  // The next port's number counts the ports there are (so it may repeat a shown number).
  EXPECT_EQ(items->AddSocket(def.get())->GetDisplayName(), "M 4");
}

// A port deleted inside its open configuration bracket goes at the bracket's end.
TEST_F(SocketItemsTest, DeletedPortGoesAtTheEndOfItsOpenBracket) {
  Ref<TSpecEngineVendor> vendor = Vendor({{"M", "M", true, 0, -1}});
  TQZModelInputSocketItems* items = BuiltInputs(vendor);
  TQZModelInputSocketItem* added = items->AddSocket(InputDef(vendor, "M").get());
  Ref<IQZModelSocketReference> port = WeakPortOf(added);
  Ref<IQZOperationBrackets> brackets = added->SocketAccess()->get_OperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  items->DeleteSocket(QueryItemInterface<IQZModelSocketItem>(added).get());
  EXPECT_EQ(items->GetCount(), 0);
  EXPECT_TRUE(port->GetSocketTarget());
  brackets->EndOperation(cookie);
  EXPECT_FALSE(port->GetSocketTarget());
}

// FindSocketItem answers alike whether the port's context (more than five items) or the plain
// search decides.
TEST_F(SocketItemsTest, FindSocketItemAgreesWithThePlainSearch) {
  for (int size : {5, 6}) {
    std::vector<TPortSpec> specs;
    for (int k = 0; k < size; ++k) specs.push_back({"Port" + std::to_string(k), ""});
    Ref<TSpecEngineVendor> vendor = Vendor(specs);
    TQZModelInputSocketItems* items = BuiltInputs(vendor);
    TQZModelInputSocketItems* others = BuiltInputs(vendor);
    for (int k = 0; k < size; ++k) {
      TQZModelInputSocketItem* item = items->InputItemAt(k);
      Ref<IQZModelInputSocket> socket = item->GetInputSocket();
      EXPECT_TRUE(SameInstance(items->FindInputSocketItem(socket.get()).get(),
                               QueryItemInterface<IQZModelInputSocketItem>(item).get()))
          << size << " " << k;
      EXPECT_EQ(items->GetSocketItemObject(socket.get()), item);
      // The port's context names its item.
      Ref<IQZItemReference> reference;
      ASSERT_TRUE(ScopeTryGetObject(socket.get(), reference));
      EXPECT_TRUE(
          SameInstance(reference->GetItemTarget().get(), QueryItemInterface<IQZItem>(item).get()));
    }
    Ref<IQZModelInputSocket> foreign = others->InputItemAt(3)->GetInputSocket();
    EXPECT_FALSE(items->FindSocketItem(foreign.get())) << size;
    EXPECT_FALSE(items->FindSocketItem(nullptr)) << size;
    EXPECT_EQ(ErrorOf([&] { items->GetSocketItem(foreign.get()); }), "Port not found in the list");
  }
}

// Ports are made by the port vendor serving their definition's vendor, their contexts under
// the component's scope; a customizable collection makes every port dynamic.
TEST_F(SocketItemsTest, PortsAndTheirContexts) {
  Ref<TSpecEngineVendor> vendor = Vendor({{"In", ""}}, {{"Output", ""}});
  for (bool customizable : {false, true}) {
    TQZModelInputSocketItems* inputs = BuiltInputs(vendor, true, customizable);
    TQZModelOutputSocketItems* outputs = BuiltOutputs(vendor);
    Ref<IQZModelInputSocket> in = inputs->InputItemAt(0)->GetInputSocket();
    Ref<IQZModelOutputSocket> out = outputs->OutputItemAt(0)->GetOutputSocket();
    ASSERT_TRUE(in);
    ASSERT_TRUE(out);
    EXPECT_TRUE(dynamic_cast<testing::TItemsTestInputPort*>(in.get()));
    EXPECT_TRUE(dynamic_cast<testing::TItemsTestOutputPort*>(out.get()));
    EXPECT_EQ(in->get_SocketParameters().Contains(spDynamic), customizable);
    EXPECT_EQ(outputs->OutputItemAt(0)->Guid(), Guid("{E690F3A8-92C3-39F9-836B-C3538F5D7EC1}"));
    Ref<IQZModelInputSocketMappingVendorsLocator> fromPort;
    EXPECT_TRUE(ScopeTryGetObject(in.get(), fromPort));
    EXPECT_TRUE(inputs->ExistsSockets({}));
    EXPECT_EQ(inputs->ExistsSockets({spDynamic}), customizable);
  }
}

// Each port comes from the port vendor that the mapping locator holds for its definition's
// vendor; a definition vendor that no port vendor serves stops the build with the locator's
// error.
TEST_F(SocketItemsKindsTest, PortsComeFromTheVendorServingTheirDefinitionsVendor) {
  const TGUID limited = IQZItemsLimitedInputDefVendor::IID;
  const TGUID second = IQZItemsSecondOutputDefVendor::IID;
  Ref<TSpecEngineVendor> vendor = Vendor(
      {{"Plain", ""}, {"Limited", "", false, 1, -1, limited}, {"Many", "", true, 2, -1, limited}},
      {{"Second", "", false, 1, -1, second}, {"Plain", ""}});
  TQZModelInputSocketItems* inputs = BuiltInputs(vendor);
  TQZModelOutputSocketItems* outputs = BuiltOutputs(vendor);
  ASSERT_EQ(inputs->GetCount(), 4);
  ASSERT_EQ(outputs->GetCount(), 2);
  EXPECT_EQ(PortOf(inputs->InputItemAt(0))->ClassType(),
            testing::TItemsTestInputPort::StaticClass());
  for (int32_t k = 1; k < 4; ++k) {
    EXPECT_EQ(PortOf(inputs->InputItemAt(k))->ClassType(), TItemsLimitedInputPort::StaticClass())
        << k;
  }
  EXPECT_EQ(PortOf(outputs->OutputItemAt(0))->ClassType(), TItemsSecondOutputPort::StaticClass());
  EXPECT_EQ(PortOf(outputs->OutputItemAt(1))->ClassType(),
            testing::TItemsTestOutputPort::StaticClass());
  // An added port too.
  TQZModelInputSocketItem* added = inputs->AddSocket(InputDef(vendor, "Many").get());
  EXPECT_EQ(PortOf(added)->ClassType(), TItemsLimitedInputPort::StaticClass());

  Ref<TSpecEngineVendor> unserved =
      Vendor({{"Plain", ""}, {"Unserved", "", false, 1, -1, IQZItemsUnservedInputDefVendor::IID}});
  TQZModelInputSocketItems* items = NewInputs(unserved);
  EXPECT_EQ(ErrorOf([&] { items->BuildSockets(unserved->get_InputSocketDefs().get()); }),
            testing::Braced(IQZItemsUnservedInputDefVendor::IID) +
                " does not exist in input socket mapping vendor identifier list");
  EXPECT_EQ(items->UpdateCount(), 0);
}

// A port gets the constraints of its definition: the definition finds the constraint
// definition vendors through its context and the port the constraint mapping through the
// component's scope, in which its own is placed. Outside the root's chain the port's
// initialisation, and so the build, raises.
TEST_F(SocketItemsKindsTest, PortsGetTheConstraintsOfTheirDefinitions) {
  Ref<TSpecEngineVendor> vendor =
      Vendor({{"Plain", ""}, {"Limited", "", false, 1, -1, IQZItemsLimitedInputDefVendor::IID}});
  TQZModelInputSocketItems* inputs = BuiltInputs(vendor);
  EXPECT_EQ(ConstraintNames(inputs->InputItemAt(0)),
            (std::vector<std::string>{"InterfaceConstraint"}));
  EXPECT_EQ(ConstraintNames(inputs->InputItemAt(1)),
            (std::vector<std::string>{"InterfaceConstraint", "LimitConstraint"}));
  Ref<IQZModelSocketConstraintItems> constraints =
      inputs->InputItemAt(0)->GetInputSocket()->get_Constraints();
  // The interface constraint of the test kind wants engines.
  EXPECT_TRUE(constraints->Verify(Make<testing::TTestEngine>().As<IUnknown>().get(),
                                  mscmConnectLink, true));
  EXPECT_EQ(ErrorOf([&] {
              constraints->Verify(Make<testing::TTestInputDefs>().As<IUnknown>().get(),
                                  mscmConnectLink, true);
            }),
            "Input and output ports are incompatible");

  Owned<TQZInterfacesScope> detached(TQZInterfacesScope::Create(nullptr));
  detached->Add(ModelInputSocketMappingVendorsLocator().get());
  Owned<TQZModelInputSocketItems> items =
      NewOwned<TQZModelInputSocketItems>(nullptr, detached->AsScope(), false, false, nullptr);
  EXPECT_EQ(ErrorOf([&] { items->BuildSockets(vendor->get_InputSocketDefs().get()); }),
            "Context does not contain the object with {60959B97-C8D0-4F49-8977-440A9BC0A818} "
            "identifier");
  EXPECT_EQ(items->UpdateCount(), 0);
}

// Loading gives the stored settings of a port's constraints to the constraints that the port
// made from its definition, matched by GUID: a built port and a port added at run time (made
// again from its "SocketDefItemGuid" before its "Socket" loads) keep one constraint per
// definition, with the stored limits.
TEST_F(SocketItemsKindsTest, StoredConstraintSettingsComeBackIntoTheMadeConstraints) {
  Ref<TSpecEngineVendor> vendor =
      Vendor({{"Limited", "", false, 1, -1, IQZItemsLimitedInputDefVendor::IID},
              {"Many", "", true, 1, -1, IQZItemsLimitedInputDefVendor::IID}});
  TQZModelInputSocketItems* source = BuiltInputs(vendor);
  source->AddSocket(InputDef(vendor, "Many").get());
  ASSERT_EQ(source->GetCount(), 3);
  for (int32_t k = 0; k < 3; ++k) LimitOf(source->InputItemAt(k))->SetLimit(10 + k);
  Ref<IQZConfig> config;
  Ref<IQZConfigReaderElement> stored = Save(source, config);

  TQZModelInputSocketItems* target = BuiltInputs(vendor);
  ASSERT_EQ(target->GetCount(), 2);
  target->LoadConfig(stored.get());
  ASSERT_EQ(target->GetCount(), 3);
  EXPECT_EQ(Guids(target), Guids(source));
  EXPECT_TRUE(target->InputItemAt(2)->DynamicPort());
  for (int32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(ConstraintNames(target->InputItemAt(k)),
              (std::vector<std::string>{"InterfaceConstraint", "LimitConstraint"}))
        << k;
    EXPECT_EQ(LimitOf(target->InputItemAt(k))->GetLimit(), 10 + k) << k;
  }
}

// Two vendors that name a port alike give it one GUID, and so do the ports built from them.
TEST_F(SocketItemsTest, AlikeNamesGiveOneGuid) {
  Ref<TSpecEngineVendor> a = Vendor({{"DataSource", ""}}, {{"DataSource", ""}});
  Ref<TSpecEngineVendor> b = Vendor({{"Other", ""}, {"DataSource", ""}}, {{"DataSource", ""}});
  EXPECT_EQ(BuiltInputs(a)->InputItemAt(0)->Guid(), BuiltInputs(b)->InputItemAt(1)->Guid());
  EXPECT_EQ(BuiltInputs(a)->InputItemAt(0)->Guid(), Guid("{9DC72A3F-56BF-3BFC-84EC-F979DAF4DA6B}"));
  EXPECT_EQ(BuiltOutputs(a)->OutputItemAt(0)->Guid(), BuiltOutputs(b)->OutputItemAt(0)->Guid());
  EXPECT_EQ(BuiltOutputs(a)->OutputItemAt(0)->Guid(),
            Guid("{4BA0E2C2-69AD-3A32-BBDC-75714EFE7A51}"));
}

TEST_F(SocketItemsTest, ScopeWithoutAMappingLocator) {
  Ref<TSpecEngineVendor> vendor = Vendor({{"In", ""}});
  Owned<TQZInterfacesScope> bare(TQZInterfacesScope::Create(nullptr));
  Owned<TQZModelInputSocketItems> items =
      NewOwned<TQZModelInputSocketItems>(nullptr, bare->AsScope(), false, false, nullptr);
  EXPECT_EQ(ErrorOf([&] { items->BuildSockets(vendor->get_InputSocketDefs().get()); }),
            "Context does not contain the object with {DA5ADBE9-4860-4D4F-A34F-B2CF96F675E7} "
            "identifier");
  EXPECT_EQ(items->UpdateCount(), 0);
  // Without definitions no locator is needed.
  items->BuildSockets(Vendor({})->get_InputSocketDefs().get());
  EXPECT_EQ(items->GetCount(), 0);
}

// A rebuild disposes the ports it replaces.
TEST_F(SocketItemsTest, RebuildDisposesTheFormerPorts) {
  Ref<TSpecEngineVendor> vendor = Vendor({{"In", ""}});
  TQZModelInputSocketItems* items = BuiltInputs(vendor);
  Ref<IQZModelSocketReference> port = WeakPortOf(items->InputItemAt(0));
  items->BuildSockets(vendor->get_InputSocketDefs().get());
  EXPECT_FALSE(port->GetSocketTarget());
  EXPECT_TRUE(items->InputItemAt(0)->GetInputSocket());
}

// ---------------------------------------------------------------------------------------
// The stored form

class SocketItemsPersistence : public SocketItemsFixture {
 protected:
  void SetUp() override {
    SocketItemsFixture::SetUp();
    fVendor = Vendor({{"Single", "Single"}, {"Multi", "Multi", true, 2, -1}});
    fMulti = InputDef(fVendor, "Multi");
  }
  // Built, one port added; the ports' never-configured flags as given.
  TQZModelInputSocketItems* Source(std::vector<bool> virgins) {
    TQZModelInputSocketItems* items = BuiltInputs(fVendor);
    items->AddSocket(fMulti.get());
    for (size_t k = 0; k < virgins.size(); ++k)
      PortOf(items->SocketItemObjectAt(static_cast<int32_t>(k)))->SetVirgin(virgins[k]);
    return items;
  }
  static std::vector<bool> Virgins(const TQZModelSocketItems* items) {
    std::vector<bool> flags;
    for (int32_t k = 0; k < items->GetCount(); ++k)
      flags.push_back(PortOf(items->SocketItemObjectAt(k))->GetVirgin());
    return flags;
  }

  Ref<TSpecEngineVendor> fVendor;
  Ref<IQZModelInputSocketDef> fMulti;
};

TEST_F(SocketItemsPersistence, StoredForm) {
  TQZModelInputSocketItems* source = Source({true, false, true, false});
  Ref<IQZConfig> config;
  Ref<IQZConfigReaderElement> stored = Save(source, config);
  Ref<IQZConfigReaderElements> children = stored->GetReaderElements();
  ASSERT_EQ(children->get_Count(), 4);
  const TGUID multiItem =
      fVendor->get_InputSocketDefs()->InputSocketDefItemByName("Multi")->get_Guid();
  for (int32_t k = 0; k < 4; ++k) {
    Ref<IQZConfigReaderElement> item = children->ReaderAt(k);
    EXPECT_EQ(item->get_Name(), "Item");
    EXPECT_EQ(item->ReadGuid("Guid"), source->SocketItemObjectAt(k)->Guid()) << k;
    Ref<IQZConfigReaderElement> socket = item->GetReaderElements()->FindReader("Socket");
    ASSERT_TRUE(socket) << k;
    EXPECT_EQ(socket->ReadBoolean("Virgin"), k % 2 == 0) << k;
    TGUID defItem;
    // Only the port added at run time names its definition item.
    EXPECT_EQ(item->TryReadGuid("SocketDefItemGuid", defItem), k == 3) << k;
    if (k == 3) {
      EXPECT_EQ(defItem, multiItem);
    }
  }
}

// Loading into a fresh component's ports: the stored added port comes back with its GUID and
// a port of its definition, every port gets its stored settings, and nothing is reported.
TEST_F(SocketItemsPersistence, RoundTrip) {
  TQZModelInputSocketItems* source = Source({true, false, false, false});
  Ref<IQZConfig> config;
  Ref<IQZConfigReaderElement> stored = Save(source, config);
  TQZModelInputSocketItems* target = BuiltInputs(fVendor);
  ASSERT_EQ(target->GetCount(), 3);
  target->LoadConfig(stored.get());
  EXPECT_EQ(Guids(target), Guids(source));
  EXPECT_EQ(DisplayNames(target), DisplayNames(source));
  EXPECT_EQ(Virgins(target), (std::vector<bool>{true, false, false, false}));
  TQZModelInputSocketItem* added = target->InputItemAt(3);
  EXPECT_TRUE(added->DynamicPort());
  EXPECT_TRUE(added->SocketParameters().Contains(spDynamic));
  EXPECT_TRUE(SameInstance(added->SocketDef().get(), fMulti.get()));
  EXPECT_TRUE(OwnerOf(target).Log.empty());
  // Saved again, the same form.
  Ref<IQZConfig> again;
  EXPECT_EQ(Guids(target), Guids(source));
  EXPECT_EQ(Save(target, again)->GetReaderElements()->get_Count(), 4);
}

// Stored items come back in definition order; those of a multiple definition keep their
// stored order.
TEST_F(SocketItemsPersistence, LoadingRestoresTheDefinitionOrder) {
  TQZModelInputSocketItems* source = Source({});
  const std::vector<TGUID> built = Guids(source);  // Single, Multi, Multi 2, Multi 3
  source->SocketItemObjectAt(0)->SetIndex(3);      // Multi, Multi 2, Multi 3, Single
  source->SocketItemObjectAt(2)->SetIndex(0);      // Multi 3, Multi, Multi 2, Single
  Ref<IQZConfig> config;
  Ref<IQZConfigReaderElement> stored = Save(source, config);
  TQZModelInputSocketItems* target = BuiltInputs(fVendor);
  target->LoadConfig(stored.get());
  EXPECT_EQ(Guids(target), (std::vector<TGUID>{built[0], built[3], built[1], built[2]}));
}

// Without synchronisation (a collection that is not Dynamic, or a load context for this
// collection that allows no recreation) the items stay and are filled by GUID; with it the
// ports added at run time go first.
TEST_F(SocketItemsPersistence, LoadingWithoutSynchronisation) {
  TQZModelInputSocketItems* plain = BuiltInputs(fVendor);  // no added port
  PortOf(plain->SocketItemObjectAt(1))->SetVirgin(false);
  Ref<IQZConfig> config;
  Ref<IQZConfigReaderElement> stored = Save(plain, config);
  enum class TContext { None, ThisOne, Another };
  struct Case {
    const char* Name;
    bool Dynamic;
    TContext Context;
    int32_t Count;
  } cases[] = {
      {"not dynamic", false, TContext::None, 4},
      {"context without recreation", true, TContext::ThisOne, 4},
      {"context of another collection", true, TContext::Another, 3},
      {"dynamic", true, TContext::None, 3},
  };
  for (const Case& c : cases) {
    TQZModelInputSocketItems* target = BuiltInputs(fVendor, c.Dynamic);
    target->AddSocket(fMulti.get());
    TQZModelInputSocketItems* context = c.Context == TContext::Another ? plain : target;
    Ref<IQZLoadModelSocketsConfigurationContext> value =
        Make<TQZLoadModelSocketsConfigurationContext>(
            Ref<IQZModelSocketItems>(static_cast<IQZModelSocketItems*>(context)), false)
            .As<IQZLoadModelSocketsConfigurationContext>();
    {
      std::unique_ptr<TQZContextValueGuard> guard;
      if (c.Context != TContext::None)
        guard = std::make_unique<TQZContextValueGuard>(IQZLoadModelSocketsConfigurationContext::IID,
                                                       value.get());
      target->LoadConfig(stored.get());
    }
    EXPECT_EQ(target->GetCount(), c.Count) << c.Name;
    EXPECT_EQ(Virgins(target)[1], false) << c.Name;
  }
}

// An output item never stores "SocketDefItemGuid", even marked as added at run time.
TEST_F(SocketItemsPersistence, OutputItemsStoreNoDefinitionItem) {
  Ref<TSpecEngineVendor> vendor = Vendor({}, {{"Out", ""}});
  TQZModelOutputSocketItems* outputs = BuiltOutputs(vendor);
  outputs->OutputItemAt(0)->SetDynamicPort(true);
  Ref<IQZConfig> config;
  Ref<IQZConfigReaderElement> stored = Save(outputs, config);
  Ref<IQZConfigReaderElement> item = stored->GetReaderElements()->ReaderAt(0);
  TGUID guid;
  EXPECT_FALSE(item->TryReadGuid("SocketDefItemGuid", guid));
  EXPECT_TRUE(item->GetReaderElements()->FindReader("Socket"));
}

// On a customizable side every port is dynamic, so a synchronised load replaces the built
// ports of a multiple definition as well: they come back from the stored form with a port of
// their definition and their stored settings, also from a form that names no definition item
// for them (as such ports were once stored). A built port deleted before saving stays deleted.
TEST_F(SocketItemsPersistence, CustomizableSideKeepsItsBuiltPortsOfAMultipleDefinition) {
  Ref<TSpecEngineVendor> vendor = Vendor({{"A", "A"}, {"M", "M", true, 2, -1}});
  Ref<IQZModelInputSocketDef> m = InputDef(vendor, "M");
  const TGUID mItem = vendor->get_InputSocketDefs()->InputSocketDefItemByName("M")->get_Guid();
  TQZModelInputSocketItems* customizable = BuiltInputs(vendor, true, true);
  TQZModelInputSocketItems* plain = BuiltInputs(vendor, true, false);
  for (TQZModelInputSocketItems* source : {customizable, plain}) {
    for (int32_t k = 0; k < 3; ++k) PortOf(source->SocketItemObjectAt(k))->SetVirgin(k != 1);
  }
  Ref<IQZConfig> config;
  Ref<IQZConfigReaderElement> stored = Save(customizable, config);
  // The ports a synchronised load removes name their definition item.
  Ref<IQZConfigReaderElements> children = stored->GetReaderElements();
  ASSERT_EQ(children->get_Count(), 3);
  for (int32_t k = 0; k < 3; ++k) {
    TGUID defItem;
    EXPECT_EQ(children->ReaderAt(k)->TryReadGuid("SocketDefItemGuid", defItem), k > 0) << k;
    if (k > 0) {
      EXPECT_EQ(defItem, mItem) << k;
    }
  }
  // The form without them: that of the same ports when they were not dynamic.
  Ref<IQZConfig> oldConfig;
  Ref<IQZConfigReaderElement> oldForm = Save(plain, oldConfig);
  for (int32_t k = 0; k < 3; ++k) {
    TGUID defItem;
    EXPECT_FALSE(
        oldForm->GetReaderElements()->ReaderAt(k)->TryReadGuid("SocketDefItemGuid", defItem));
  }
  for (const auto& [name, form] : {std::pair{"stored", stored}, std::pair{"old form", oldForm}}) {
    TQZModelInputSocketItems* target = BuiltInputs(vendor, true, true);
    target->LoadConfig(form.get());
    ASSERT_EQ(target->GetCount(), 3) << name;
    EXPECT_EQ(Guids(target), Guids(customizable)) << name;
    EXPECT_EQ(DisplayNames(target), (std::vector<std::string>{"A", "M", "M 2"})) << name;
    for (int32_t k = 1; k < 3; ++k) {
      TQZModelInputSocketItem* item = target->InputItemAt(k);
      ASSERT_TRUE(item->GetInputSocket()) << name << " " << k;
      EXPECT_TRUE(SameInstance(item->SocketDef().get(), m.get())) << name << " " << k;
      EXPECT_TRUE(item->SocketParameters().Contains(spDynamic)) << name << " " << k;
    }
    EXPECT_EQ(Virgins(target), (std::vector<bool>{true, false, true})) << name;
    // Saved again, the ports still name their definition item.
    Ref<IQZConfig> again;
    Ref<IQZConfigReaderElement> resaved = Save(target, again);
    TGUID defItem;
    EXPECT_TRUE(
        resaved->GetReaderElements()->ReaderAt(2)->TryReadGuid("SocketDefItemGuid", defItem))
        << name;
  }

  customizable->DeleteSocket(
      QueryItemInterface<IQZModelSocketItem>(customizable->InputItemAt(2)).get());
  Ref<IQZConfig> shorter;
  Ref<IQZConfigReaderElement> afterDelete = Save(customizable, shorter);
  TQZModelInputSocketItems* target = BuiltInputs(vendor, true, true);
  target->LoadConfig(afterDelete.get());
  EXPECT_EQ(DisplayNames(target), (std::vector<std::string>{"A", "M"}));
  EXPECT_TRUE(target->InputItemAt(1)->GetInputSocket());
}

// The same on a customizable output side, which names no definition items.
TEST_F(SocketItemsPersistence, CustomizableOutputSideKeepsItsPortsOfAMultipleDefinition) {
  Ref<TSpecEngineVendor> vendor = Vendor({}, {{"Out", ""}, {"Many", "", true}});
  TQZModelOutputSocketItems* source = BuiltOutputs(vendor, true, true);
  ASSERT_TRUE(source->SocketItemObjectAt(1)->SocketParameters().Contains(spMultiple));
  PortOf(source->SocketItemObjectAt(1))->SetVirgin(false);
  Ref<IQZConfig> config;
  Ref<IQZConfigReaderElement> stored = Save(source, config);
  TQZModelOutputSocketItems* target = BuiltOutputs(vendor, true, true);
  target->LoadConfig(stored.get());
  ASSERT_EQ(target->GetCount(), 2);
  EXPECT_EQ(Guids(target), Guids(source));
  for (int32_t k = 0; k < 2; ++k) {
    ASSERT_TRUE(target->OutputItemAt(k)->GetOutputSocket()) << k;
    EXPECT_TRUE(SameInstance(target->SocketItemObjectAt(k)->SocketDef().get(),
                             source->SocketItemObjectAt(k)->SocketDef().get()))
        << k;
  }
  EXPECT_EQ(Virgins(target), (std::vector<bool>{true, false}));
}

// A stored run-time port whose definition item the owner does not know (a definition the node
// kind no longer has) cannot be made again: a synchronised load leaves no item for it, rather
// than one without a port that could be neither used nor deleted. The other ports load.
TEST_F(SocketItemsPersistence, StoredPortOfAnUnknownDefinitionItemIsDropped) {
  TQZModelInputSocketItems* source = Source({true, false, true, false});
  Ref<IQZConfig> config;
  Ref<IQZConfigReaderElement> stored = Save(source, config);
  stored->GetReaderElements()->ReaderAt(3).As<IQZConfigWriter>()->WriteGuid(
      "SocketDefItemGuid", Guid("{E7000000-0000-4000-8000-0000000000FF}"));
  TQZModelInputSocketItems* target = BuiltInputs(fVendor);
  target->LoadConfig(stored.get());
  ASSERT_EQ(target->GetCount(), 3);
  std::vector<TGUID> kept = Guids(source);
  kept.pop_back();
  EXPECT_EQ(Guids(target), kept);
  EXPECT_EQ(Virgins(target), (std::vector<bool>{true, false, true}));
  for (int32_t k = 0; k < 3; ++k) EXPECT_TRUE(target->InputItemAt(k)->GetInputSocket()) << k;
}

// Port names are identifiers, when set and when loaded.
TEST_F(SocketItemsPersistence, PortNamesAreIdentifiers) {
  TQZModelInputSocketItems* items = BuiltInputs(fVendor);
  TQZModelInputSocketItem* single = items->InputItemAt(0);
  EXPECT_EQ(ErrorOf([&] { single->SetName("1Port"); }), "\"1Port\" is not a valid identifier");
  EXPECT_EQ(single->Name(), "Single");
  Ref<IQZConfig> config;
  Ref<IQZConfigReaderElement> stored = Save(items, config);
  stored->GetReaderElements()->ReaderAt(0).As<IQZConfigWriter>()->WriteString("Name", "Two words");
  TQZModelInputSocketItems* target = BuiltInputs(fVendor);
  EXPECT_EQ(ErrorOf([&] { target->LoadConfig(stored.get()); }),
            "\"Two words\" is not a valid identifier");
  EXPECT_EQ(target->UpdateCount(), 0);
}

// Without the component's scope no port can be made.
TEST_F(SocketItemsTest, PortItemsWithoutAScope) {
  Ref<TSpecEngineVendor> vendor = Vendor({{"In", ""}}, {{"Out", ""}});
  Owned<TQZModelInputSocketItems> inputs =
      NewOwned<TQZModelInputSocketItems>(nullptr, nullptr, false, false, nullptr);
  Owned<TQZModelOutputSocketItems> outputs = NewOwned<TQZModelOutputSocketItems>();
  EXPECT_EQ(ErrorOf([&] { inputs->BuildSockets(vendor->get_InputSocketDefs().get()); }),
            "Scope field must be initialized");
  EXPECT_EQ(ErrorOf([&] { outputs->BuildSockets(vendor->get_OutputSocketDefs().get()); }),
            "Scope field must be initialized");
  EXPECT_EQ(inputs->GetCount(), 0);
  EXPECT_EQ(inputs->UpdateCount(), 0);
}

// An item without a port is no dynamic port.
TEST_F(SocketItemsTest, DeleteSocketOfAnItemWithoutAPort) {
  Ref<TSpecEngineVendor> vendor = Vendor({{"M", "M", true, 1, -1}});
  TQZModelInputSocketItems* items = BuiltInputs(vendor);
  auto* bare = static_cast<TQZModelSocketItem*>(items->Add());
  EXPECT_EQ(
      ErrorOf([&] { items->DeleteSocket(QueryItemInterface<IQZModelSocketItem>(bare).get()); }),
      "Failed to delete non-dynamic port");
  EXPECT_EQ(items->GetCount(), 2);
  EXPECT_TRUE(OwnerOf(items).Log.empty());
}

}  // namespace
}  // namespace qz
