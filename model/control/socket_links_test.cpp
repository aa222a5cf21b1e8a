// Socket-bound links over real ports (user-defined port items of each kind): setting a target
// finds its port, the name is looked up in that port's list, another component's variable is
// refused, the stored form carries the port, and the socket-bound multi-links place variables
// by the ports that carry them.
#include "model/control/socket_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/testing/config_forms.h"
#include "core/testing/error_of.h"
#include "data/variables/tune_variables.h"
#include "data/variables/variable_infos.h"
#include "data/variables/variables.h"
#include "model/control/control_module.h"
#include "model/control/generic_socket_items.h"
#include "model/ports/variables_output_ports.h"
#include "model/testing/socket_fixtures.h"

namespace qz {
namespace {

using ::qz::testing::ErrorOf;

// The component side of the links: its ports (outputs or inputs) and its change notices.
class TSocketOwner : public TQZImplements<TQZInterfacedObject, IQZSocketVariableInfoLinkController,
                                          IQZSocketFieldInfoLinkController> {
  // The component reaches the links through two controller interfaces at once, so one owner can
  // serve a variable link and a field link in the same test.
  QZ_CLASS(TSocketOwner, TQZInterfacedObject)

 public:
  // Counts the links' notices, so a test can tell one notice per accepted target from none for a
  // refused one.
  void Changed() override { ++Changes; }
  // The two plain lists answer nil on purpose: a name that resolves in these tests was found
  // through the ports of GetSocketItems, not through a list of the owner.
  Ref<IQZVariableInfos> GetVariableInfos() override { return nullptr; }
  Ref<IQZCollection> GetLinkedFieldInfos() override { return nullptr; }
  bool IsDataTypeAllowed(TQZDataType) override { return true; }
  Ref<IQZModelSocketItems> GetSocketItems() override { return Items; }
  IQZSocketVariableInfoLinkController* VariableFace() {
    // Both controller interfaces are bases of this one object; the cast picks the face that the
    // link's constructor takes.
    return static_cast<IQZSocketVariableInfoLinkController*>(this);
  }
  IQZSocketFieldInfoLinkController* FieldFace() {
    return static_cast<IQZSocketFieldInfoLinkController*>(this);
  }

  // Nil until SetUp fills it; a test may put another list here, and links made earlier are then
  // answered from the new one.
  Ref<IQZModelSocketItems> Items;
  int Changes = 0;
};

// SaveXml and LoadXml use the same element name, so a text saved from one link can be read into
// another.
std::string SaveXml(IQZConfigPersistEx* persist) { return testing::SaveObjectXml("Link", persist); }
void LoadXml(IQZConfigPersistEx* persist, std::string_view text) {
  testing::LoadObjectXml("Link", persist, text);
}

class SocketLinks : public ::qz::testing::SocketItemsFixture {
 protected:
  void SetUp() override {
    RegisterModelControlModule();
    SocketItemsFixture::SetUp();
    fOwner = Make<TSocketOwner>();
    fOutputs = MakeOutputs();
    fOwner->Items = ItemsOf(fOutputs);
  }
  void TearDown() override {
    // The port lists were made over the base fixture's scope, so they are freed while that fixture
    // is still up.
    fMade.clear();
    SocketItemsFixture::TearDown();
  }
  // Output ports "V1" and "V2" (variables) and "T" (a table).
  TQZModelGenericOutputSocketItems* MakeOutputs() {
    auto* items = New<TQZModelGenericOutputSocketItems>(nullptr, fScope->AsScope(), false);
    // Owned from the first line on, so a failed lookup or set-up below still frees the list.
    fMade.emplace_back(items);
    // The tests address the items by position: 0 and 1 carry variables, 2 carries columns.
    for (const char* name : {"V1", "V2", "T"}) {
      TQZModelGenericOutputSocketItem* item = items->AddGenericOutputItem();
      item->SetItemName(name);
      Ref<IQZModelOutputSocketDefVendor> kind;
      ModelOutputSocketDefVendorsLocator()->GetObject(
          std::string(name) == "T" ? IQZDataSetOutputSocketDefVendor::IID
                                   : IQZEditableVariablesOutputSocketDefVendor::IID,
          kind);
      item->SetOutputSocketDefVendor(kind.get());
      // The kind set on the line before is what ApplyPortKind works from, so the two calls keep
      // this order.
      item->ApplyPortKind(items->MappingLocator().get());
    }
    return items;
  }
  static Ref<IQZModelSocketItems> ItemsOf(TQZModelGenericOutputSocketItems* items) {
    // The cast goes by way of the generic interface because the list reaches IQZModelSocketItems
    // on more than one path; a direct cast would be ambiguous.
    return Ref<IQZModelSocketItems>(
        static_cast<IQZModelSocketItems*>(static_cast<IQZModelGenericOutputSocketItems*>(items)));
  }
  static Ref<IQZModelSocketItem> Item(TQZModelGenericOutputSocketItems* items, int32_t i) {
    return ItemsOf(items)->SocketItemAt(i);
  }
  // A variable added to the variables port of item i.
  static IQZVariableInfo* AddVariable(TQZModelGenericOutputSocketItems* items, int32_t i,
                                      const std::string& name, TQZDataType type) {
    // Walks from the item to its port and on to the object behind the interface, since variables
    // are added on the object. The result is read back through SocketVariableInfos, so a test
    // holds the same instance that a link finds in the port's list.
    Ref<IQZModelSocket> socket = Item(items, i)->get_Socket();
    TQZObject* object = nullptr;
    EXPECT_TRUE(TryGetInterfaceObject(socket.get(), object));
    auto* port = dynamic_cast<TQZVariablesOutputSocket*>(object);
    EXPECT_TRUE(port);
    TQZVariables* variables = port->OwnedVariables();
    // The variable gets its name and type between Edit and Post; the lookup by name comes after
    // Post.
    variables->Edit();
    TQZVariable* v = variables->Items()->AddVariable();
    v->SetName(name);
    v->SetDataType(type);
    variables->Post();
    return SocketVariableInfos(Item(items, i).get())->FindVariableInfo(name).get();
  }
  static IQZColumnInfo* AddColumn(TQZModelGenericOutputSocketItems* items, int32_t i,
                                  const std::string& name, TQZDataType type) {
    // Raises for a port that carries variables, whose collection is no column list, so i has to be
    // the table port (2).
    Ref<IQZColumnDefs> defs =
        QueryInterfaceOrRaise<IQZColumnDefs>(SocketFieldInfos(Item(items, i).get()));
    Ref<IQZColumnDef> def = defs->AddColumnDef();
    def->set_Name(name);
    def->set_DataType(type);
    return def.get();
  }

  Ref<TSocketOwner> fOwner;
  TQZModelGenericOutputSocketItems* fOutputs = nullptr;
  std::vector<Owned<TQZObject>> fMade;
};

TEST_F(SocketLinks, AVariableOfAPortStoresThePortAndFollowsARename) {
  // Port 1 rather than 0: a link that merely took the first port would fail the GUID check below.
  IQZVariableInfo* x = AddVariable(fOutputs, 1, "x", dtFloat);
  Ref<TQZSocketVariableInfoLink> link = Make<TQZSocketVariableInfoLink>(fOwner->VariableFace());
  link->set_Variable(x);
  // One assignment changes both the GUID and the name but sends one notice.
  EXPECT_EQ(fOwner->Changes, 1);
  EXPECT_EQ(link->get_SocketGuid(), Item(fOutputs, 1)->get_Guid());
  EXPECT_TRUE(SameInstance(link->get_Variable().get(), x));
  TQZObject* xObject = nullptr;
  ASSERT_TRUE(TryGetInterfaceObject(x, xObject));
  // The rename goes to the variable itself and no setter of the link is called, so the name read
  // next has to come from the held variable.
  dynamic_cast<TQZVariable*>(xObject)->SetName("y");
  EXPECT_EQ(link->get_Name(), "y");
  const std::string xml = SaveXml(static_cast<IQZConfigPersistEx*>(link.get()));
  EXPECT_NE(xml.find("Name=\"y\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("SocketGuid="), std::string::npos) << xml;
  // Loaded, the link resolves in that port's list.
  Ref<TQZSocketVariableInfoLink> loaded = Make<TQZSocketVariableInfoLink>(fOwner->VariableFace());
  LoadXml(static_cast<IQZConfigPersistEx*>(loaded.get()), xml);
  EXPECT_EQ(loaded->get_SocketGuid(), link->get_SocketGuid());
  EXPECT_TRUE(SameInstance(loaded->get_Variable().get(), x));
  // Another port whose list holds the name: the link follows the port.
  IQZVariableInfo* other = AddVariable(fOutputs, 0, "y", dtFloat);
  // The name stays "y" and only the port changes. Port 1 holds x under that name and port 0 holds
  // other, so a link that kept its earlier target would still answer x.
  loaded->set_SocketGuid(Item(fOutputs, 0)->get_Guid());
  EXPECT_TRUE(SameInstance(loaded->get_Variable().get(), other));
  // set_Name makes no lookup: a missing name reads nil, and Resolve names it.
  loaded->set_Name("missing");
  EXPECT_FALSE(loaded->get_Variable());
  // Both options are given: the message still carries the name, which is empty once the call has
  // raised.
  EXPECT_EQ(ErrorOf([&] {
              loaded->Resolve({lroRaiseError, lroClearName}, true);
            }),
            "Variable with missing name not found");
  EXPECT_EQ(loaded->get_Name(), "");
  // A zero port never resolves.
  loaded->set_Name("y");
  // Port 0 does hold a "y", so the nil below is due to the zero GUID alone.
  loaded->set_SocketGuid(TGUID{});
  EXPECT_FALSE(loaded->get_Variable());
  // nil empties name and port.
  link->set_Variable(nullptr);
  EXPECT_EQ(link->get_Name(), "");
  EXPECT_EQ(link->get_SocketGuid(), TGUID{});
}

TEST_F(SocketLinks, AnotherComponentsVariableIsRefused) {
  IQZVariableInfo* x = AddVariable(fOutputs, 0, "x", dtFloat);
  // A second set of ports with the same item names that is not given to fOwner, so z sits at a
  // position and under a port name the owner also has, yet on none of the owner's ports.
  TQZModelGenericOutputSocketItems* foreign = MakeOutputs();
  IQZVariableInfo* z = AddVariable(foreign, 0, "z", dtFloat);
  Ref<TQZSocketVariableInfoLink> link = Make<TQZSocketVariableInfoLink>(fOwner->VariableFace());
  link->set_Variable(x);
  // Taken after the accepted assignment; the refused one must leave the count where it is.
  const int changes = fOwner->Changes;
  EXPECT_EQ(ErrorOf([&] { link->set_Variable(z); }),
            "\"z\" variable does not belong to the current component");
  EXPECT_TRUE(SameInstance(link->get_Variable().get(), x));
  EXPECT_EQ(link->get_SocketGuid(), Item(fOutputs, 0)->get_Guid());
  EXPECT_EQ(fOwner->Changes, changes);
  // This link starts empty, so "unchanged" shows here as an empty name.
  Ref<TQZSocketFieldInfoLink> field = Make<TQZSocketFieldInfoLink>(fOwner->FieldFace());
  EXPECT_EQ(ErrorOf([&] { field->set_Variable(z); }),
            "\"z\" field does not belong to the current component");
  EXPECT_EQ(field->get_Name(), "");
}

TEST_F(SocketLinks, FieldLinksToColumnsAndVariablesOfPorts) {
  IQZColumnInfo* region = AddColumn(fOutputs, 2, "Region", dtString);
  IQZVariableInfo* x = AddVariable(fOutputs, 1, "x", dtFloat);
  Ref<TQZSocketFieldInfoLink> link = Make<TQZSocketFieldInfoLink>(fOwner->FieldFace());
  link->set_Column(region);
  EXPECT_TRUE(link->get_IsColumnLink());
  EXPECT_FALSE(link->get_IsVariableLink());
  EXPECT_EQ(link->get_SocketGuid(), Item(fOutputs, 2)->get_Guid());
  // The same link goes from a column of port 2 to a variable of port 1: the kind of target and the
  // port change together, and get_Column answers nil instead of the former column.
  link->set_Variable(x);
  EXPECT_TRUE(link->get_IsVariableLink());
  EXPECT_FALSE(link->get_Column());
  EXPECT_EQ(link->get_SocketGuid(), Item(fOutputs, 1)->get_Guid());
  // Loaded by name and port.
  Ref<TQZSocketFieldInfoLink> loaded = Make<TQZSocketFieldInfoLink>(fOwner->FieldFace());
  // Neither setter looks anything up, so the order of these two lines does not matter; the read
  // below resolves.
  loaded->set_SocketGuid(Item(fOutputs, 2)->get_Guid());
  loaded->set_Name("Region");
  EXPECT_TRUE(SameInstance(loaded->get_Column().get(), region));
}

TEST_F(SocketLinks, FieldLinksToInputPorts) {
  // A table input "In" and a variables input "Vars" of the component.
  auto* inputs = New<TQZModelGenericInputSocketItems>(nullptr, fScope->AsScope(), false);
  fMade.emplace_back(inputs);
  for (const char* name : {"In", "Vars"}) {
    TQZModelGenericInputSocketItem* item = inputs->AddGenericInputItem();
    item->SetItemName(name);
    Ref<IQZModelInputSocketDefVendor> kind;
    ModelInputSocketDefVendorsLocator()->GetObject(std::string(name) == "In"
                                                       ? IQZInputDataSourceSocketDefVendor::IID
                                                       : IQZInputVariablesSocketDefVendor::IID,
                                                   kind);
    item->SetSocketDefVendor(kind.get());
    item->ApplyPortKind(inputs->MappingLocator().get());
  }
  Ref<IQZModelSocketItems> items(
      static_cast<IQZModelSocketItems*>(static_cast<IQZModelGenericInputSocketItems*>(inputs)));
  // Replaces the output ports of SetUp, so the links below look among "In" (0) and "Vars" (1).
  fOwner->Items = items;
  // A column of the table input's tuned table.
  Ref<IQZTuneDataSourceSocket> table =
      QueryInterfaceOrRaise<IQZTuneDataSourceSocket>(items->SocketItemAt(0)->get_Socket());
  Ref<IQZTuneColumnDef> amount =
      table->get_TuneDataSource()->GetTuneColumnDefs()->AddTuneColumnDef();
  amount->set_Name("Amount");
  amount->set_DataType(dtFloat);
  // A variable of the variables input's tuned variables.
  Ref<IQZTuneVariablesSocket> vars =
      QueryInterfaceOrRaise<IQZTuneVariablesSocket>(items->SocketItemAt(1)->get_Socket());
  TQZObject* object = nullptr;
  ASSERT_TRUE(TryGetInterfaceObject(vars->get_Variables().get(), object));
  auto* tuned = dynamic_cast<TQZTuneVariables*>(object);
  ASSERT_TRUE(tuned);
  tuned->Edit();
  tuned->Items()->AddVariable()->SetName("Limit");
  tuned->Post();
  // Read back through the function under test: for an input port it answers the tuned variables,
  // so "Limit" must be found here before a link can be tried on it.
  Ref<IQZVariableInfos> limits = SocketVariableInfos(items->SocketItemAt(1).get());
  ASSERT_TRUE(limits);
  Ref<IQZVariableInfo> limit = limits->FindVariableInfo("Limit");
  ASSERT_TRUE(limit);

  Ref<TQZSocketFieldInfoLink> link = Make<TQZSocketFieldInfoLink>(fOwner->FieldFace());
  link->set_Column(amount.get());
  EXPECT_TRUE(link->get_IsColumnLink());
  EXPECT_EQ(link->get_SocketGuid(), items->SocketItemAt(0)->get_Guid());
  link->set_Variable(limit.get());
  EXPECT_TRUE(link->get_IsVariableLink());
  EXPECT_EQ(link->get_SocketGuid(), items->SocketItemAt(1)->get_Guid());
  // Loaded by name against the table input.
  Ref<TQZSocketFieldInfoLink> loaded = Make<TQZSocketFieldInfoLink>(fOwner->FieldFace());
  loaded->set_SocketGuid(items->SocketItemAt(0)->get_Guid());
  loaded->set_Name("Amount");
  EXPECT_TRUE(SameInstance(loaded->get_Column().get(), amount.get()));
  // And a variable link to the variables input.
  Ref<TQZSocketVariableInfoLink> variable = Make<TQZSocketVariableInfoLink>(fOwner->VariableFace());
  variable->set_Variable(limit.get());
  EXPECT_TRUE(SameInstance(variable->get_Variable().get(), limit.get()));
  // The owner lets go of the input list before TearDown frees it.
  fOwner->Items = nullptr;
}

TEST_F(SocketLinks, SocketMultiLinksPlaceVariablesByTheirPorts) {
  TQZModelGenericOutputSocketItems* second = MakeOutputs();
  IQZVariableInfo* a = AddVariable(fOutputs, 0, "a", dtFloat);
  IQZVariableInfo* a2 = AddVariable(fOutputs, 1, "a2", dtFloat);
  IQZVariableInfo* b = AddVariable(second, 1, "b", dtFloat);
  auto* links = New<TQZSocketVariablesPairLinks>();
  // Placed ahead of the port lists whose variables it links.
  fMade.emplace(fMade.begin(), links);
  // Table 0 is the fixture's own set of ports and table 1 the second set; a variable's table
  // follows from which set carries it.
  links->OnGetSocketItems = [&](int32_t t) -> Ref<IQZModelSocketItems> {
    return ItemsOf(t == 0 ? fOutputs : second);
  };
  // a and a2 sit on different ports (0 and 1) of table 0. The table decides, not the port, so the
  // pair is refused.
  EXPECT_EQ(ErrorOf([&] { links->SocketAddLink2(a, a2); }),
            "Failed to link \"a\" and \"a2\" variables from the same table");
  Ref<IQZSocketVariablesPairLink> pair = links->SocketAddLink2(a, b);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->GetSocketLeft()->get_SocketGuid(), Item(fOutputs, 0)->get_Guid());
  // b is on port 1 of its table while a is on port 0 of its own, so the two GUIDs show that each
  // side found its port by the list that carries the variable.
  EXPECT_EQ(pair->GetSocketRight()->get_SocketGuid(), Item(second, 1)->get_Guid());
  EXPECT_TRUE(SameInstance(pair->GetSocketRight()->get_Variable().get(), b));
  EXPECT_TRUE(SameInstance(links->FindSocketPairLinkByVariable(pltRight, b).get(), pair.get()));
  // Without the owner's answer the collection names it.
  auto* bare = New<TQZSocketVariablesMultiLinks>(nullptr, 2);
  fMade.emplace(fMade.begin(), bare);
  // Two tables but no OnGetSocketItems: placing the variable has to ask for a table's ports and
  // fails with the name of the unanswered method.
  EXPECT_NE(ErrorOf([&] { bare->AddLink({Ref<IQZVariableInfo>(a)}); }).find("GetSocketItems"),
            std::string::npos);
}

}  // namespace
}  // namespace qz
