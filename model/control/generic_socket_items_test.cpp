// User-defined port items: GUIDs from names (swapped namespaces on an inner node's side), the
// declared absence of a name, automatic display names, port kinds and the optional flag, the
// stored form, and the check of a supernode's ports.
#include "model/control/generic_socket_items.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <regex>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/testing/config_forms.h"
#include "core/registry/locators.h"
#include "core/testing/error_of.h"
#include "model/control/control_module.h"
#include "model/ports/port_defs.h"
#include "model/testing/socket_fixtures.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Fixture whose helpers cover both directions. Inputs and Outputs make collections that the
// fixture owns, AddInput fills them, Save, StoredText and LoadText move them through a
// configuration or its XML text. The tests hold plain pointers to collections and items, which
// stay usable until TearDown or until an item is deleted or its collection cleared, as a load
// does.
class GenericSocketItems : public testing::SocketItemsFixture {
 protected:
  void SetUp() override {
    RegisterModelControlModule();
    SocketItemsFixture::SetUp();
  }
  void TearDown() override {
    // The collections were made with the base fixture's scope, so they go before the base tears
    // down.
    fMade.clear();
    SocketItemsFixture::TearDown();
  }
  TQZModelGenericInputSocketItems* Inputs(bool inner = false) {
    auto* c = New<TQZModelGenericInputSocketItems>(nullptr, fScope->AsScope(), inner);
    // The nil owner means that UserEdit finds no edit sink, so interface setters such as set_Name
    // run their edit directly in these tests.
    fMade.emplace_back(c);
    return c;
  }
  TQZModelGenericOutputSocketItems* Outputs(bool inner = false) {
    auto* c = New<TQZModelGenericOutputSocketItems>(nullptr, fScope->AsScope(), inner);
    fMade.emplace_back(c);
    return c;
  }
  // Kinds are looked up by the IID of their vendor interface, which serves as the locator's key;
  // the Ref returned keeps the vendor alive for the caller.
  static Ref<IQZModelInputSocketDefVendor> InputKind(const TGUID& iid) {
    Ref<IQZModelInputSocketDefVendor> vendor;
    ModelInputSocketDefVendorsLocator()->GetObject(iid, vendor);
    return vendor;
  }
  // An input item named name (nil: EmptyName) of the kind of iid (nil: none), its optional
  // flag set to each of flags in turn.
  static TQZModelGenericInputSocketItem* AddInput(TQZModelGenericInputSocketItems* items,
                                                  const char* name, const TGUID* kind,
                                                  std::initializer_list<bool> flags = {}) {
    TQZModelGenericInputSocketItem* item = items->AddGenericInputItem();
    if (name) {
      item->SetItemName(name);
    } else {
      item->SetEmptyName(true);
    }
    // The temporary Ref lives until the end of the statement, so the plain pointer is valid for
    // the whole call.
    if (kind) item->SetSocketDefVendor(InputKind(*kind).get());
    // The flags come after the kind because a new kind brings a new definition with its own flag.
    // An empty list leaves OptionalDefined false, while {true, false} ends at false but explicitly
    // set, so it is stored as sioFalse and not left out.
    for (bool flag : flags) item->SetOptional(flag);
    return item;
  }
  static Ref<IQZModelOutputSocketDefVendor> OutputKind(const TGUID& iid) {
    Ref<IQZModelOutputSocketDefVendor> vendor;
    ModelOutputSocketDefVendorsLocator()->GetObject(iid, vendor);
    return vendor;
  }
  template <class Items>
  static Ref<IQZConfigReaderElement> Save(Items* items, Ref<IQZConfig>& config) {
    Ref<IQZConfigSchemeType> type = Items::PublishedSchemeType();
    // The config goes back to the caller beside the root element: StoredText and LoadText write
    // the whole of it as XML, while other tests work on the element alone.
    config = CreateConfig("Sockets", type.get());
    Ref<IQZConfigWriterElement> root = config->get_Elements()->Add("Sockets", type.get());
    items->SaveConfig(root.get());
    // This is another interface of the element just written, not a copy. Tests rely on that when
    // they change a stored child through its writer interface and then load from this root again.
    return root.As<IQZConfigReaderElement>();
  }
  // The XML text of items with their ports made first (an unnamed item's random GUID masked).
  template <class Items>
  static std::string StoredText(Items* items) {
    // Changes the items themselves: each one with a kind keeps the port made here, and that port
    // is what puts a Socket element into the text. Items without a kind are left as they are.
    for (int32_t k = 0; k < items->GetCount(); ++k)
      items->GenericItemAt(k)->ApplyPortKind(items->MappingLocator().get());
    Ref<IQZConfig> config;
    Save(items, config);
    // Matches a GUID only where DisplayName follows it directly, which means no Name was stored,
    // and EmptyName comes next. Group 1 puts the rest back, so Guid="..." DisplayName="Port4"
    // EmptyName becomes Guid="*" DisplayName="Port4" EmptyName. GUIDs of named items stay in the
    // text and are compared.
    static const std::regex random("Guid=\"[0-9a-f-]{36}\"( DisplayName=\"Port[0-9]+\" EmptyName)");
    return std::regex_replace(testing::WriteConfigXmlBytes(config.get(), false), random,
                              "Guid=\"*\"$1");
  }
  // Items loaded from the XML text of source.
  template <class Items>
  static void LoadText(Items* target, Items* source) {
    Ref<IQZConfig> written;
    Save(source, written);
    // A second, empty config takes in the bytes, so nothing but the text passes from source to
    // target.
    Ref<IQZConfig> read = CreateConfig("Sockets", Items::PublishedSchemeType().get());
    testing::ReadConfigXmlBytes(read.get(), testing::WriteConfigXmlBytes(written.get(), false));
    target->LoadConfig(
        read->get_Elements()->FindWriter("Sockets").template As<IQZConfigReaderElement>().get());
  }
  // Owns what Inputs and Outputs hand out as plain pointers.
  std::vector<Owned<TQZObject>> fMade;
};

TEST_F(GenericSocketItems, NamedPortsTakeTheGuidOfTheirNameAndTheInnerSideSwapsTheNamespaces) {
  TQZModelGenericInputSocketItem* outerIn = Inputs()->AddGenericInputItem();
  TQZModelGenericOutputSocketItem* innerOut = Outputs(true)->AddGenericOutputItem();
  TQZModelGenericOutputSocketItem* outerOut = Outputs()->AddGenericOutputItem();
  TQZModelGenericInputSocketItem* innerIn = Inputs(true)->AddGenericInputItem();
  for (auto* item : {outerIn, innerIn}) item->SetItemName("X");
  // A loop of its own, because input and output items are different classes and one braced list of
  // both would not deduce a type.
  for (auto* item : {outerOut, innerOut}) item->SetItemName("X");
  // The ordinary sides are pinned to their namespaces first; the equalities below then pin the
  // inner sides through them.
  EXPECT_EQ(outerIn->Guid(), NameGuid("X", {coIdentifiers}, kInputSocketItemNamespace));
  EXPECT_EQ(outerOut->Guid(), NameGuid("X", {coIdentifiers}, kOutputSocketItemNamespace));
  // The inner input node's output mirrors the supernode's input, the inner output node's
  // input the supernode's output.
  EXPECT_EQ(innerOut->Guid(), outerIn->Guid());
  EXPECT_EQ(innerIn->Guid(), outerOut->Guid());
  // Ordinary sides: an input and an output of one name differ.
  EXPECT_NE(outerIn->Guid(), outerOut->Guid());
}

TEST_F(GenericSocketItems, AnEmptyNameGivesARandomGuidAndANameClearsIt) {
  TQZModelGenericInputSocketItem* item = Inputs()->AddGenericInputItem();
  item->SetItemName("A");
  const TGUID named = item->Guid();
  // Declaring the name absent does two more things: it drops the name "A" and replaces the GUID
  // derived from it with a random one.
  item->set_EmptyName(true);
  EXPECT_TRUE(item->get_EmptyName());
  EXPECT_EQ(item->Name(), "");
  EXPECT_NE(item->Guid(), named);
  EXPECT_FALSE(item->Guid().IsEmpty());
  // A non-empty name is enough to end the unnamed state; no set_EmptyName(false) is needed, and
  // the GUID is derived from the name again.
  item->set_Name("B");
  EXPECT_FALSE(item->get_EmptyName());
  EXPECT_EQ(item->Guid(), NameGuid("B", {coIdentifiers}, kInputSocketItemNamespace));
  // An invalid name is refused and changes nothing.
  EXPECT_NE(ErrorOf([&] { item->set_Name("1 bad"); }), "");
  EXPECT_EQ(item->Name(), "B");
  EXPECT_EQ(item->Guid(), NameGuid("B", {coIdentifiers}, kInputSocketItemNamespace));
}

TEST_F(GenericSocketItems, NewItemsAreNumberedAndNumbersAreNotReused) {
  TQZModelGenericOutputSocketItems* items = Outputs();
  for (int k = 0; k < 3; ++k) items->AddGenericOutputItem();
  EXPECT_EQ(items->GenericItemAt(0)->GetDisplayName(), "Port1");
  EXPECT_EQ(items->GenericItemAt(1)->GetDisplayName(), "Port2");
  EXPECT_EQ(items->GenericItemAt(2)->GetDisplayName(), "Port3");
  // Deleting the last item is the telling case. Identifiers 0, 1 and 2 gave Port1 to Port3; a
  // number taken from the count would now give Port3 again, but the next identifier is 3, so the
  // new item is Port4.
  items->Delete(2);
  EXPECT_EQ(items->AddGenericOutputSocketItem()->get_DisplayName(), "Port4");
  // The remote face adds items the same way.
  EXPECT_EQ(Inputs()->AddGenericInputSocketItem()->get_DisplayName(), "Port1");
}

TEST_F(GenericSocketItems, PortKindsAndTheOptionalFlag) {
  TQZModelGenericInputSocketItems* items = Inputs();
  TQZModelGenericInputSocketItem* table = items->AddGenericInputItem();
  TQZModelGenericInputSocketItem* vars = items->AddGenericInputItem();
  // With neither a definition of its own nor a port, the item has no effective definition, so
  // there is no vendor and no flag that could be changed.
  EXPECT_FALSE(table->SocketDefVendor());
  EXPECT_FALSE(table->AllowChangeOptional());
  Ref<IQZModelInputSocketDefVendor> tableKind = InputKind(IQZInputDataSourceSocketDefVendor::IID);
  table->SetSocketDefVendor(tableKind.get());
  vars->SetSocketDefVendor(InputKind(IQZInputVariablesSocketDefVendor::IID).get());
  EXPECT_TRUE(SameInstance(table->SocketDefVendor().get(), tableKind.get()));
  EXPECT_TRUE(table->get_AllowChangeOptional());
  EXPECT_FALSE(vars->get_AllowChangeOptional());
  // The stored value tells whether the flag was set, not what it is: until SetOptional runs it is
  // sioDefault, whatever the definition's own flag says.
  EXPECT_EQ(table->GetStoredOptional(), sioDefault);

  table->set_Optional(true);
  EXPECT_TRUE(table->get_Optional());
  EXPECT_EQ(table->GetStoredOptional(), sioTrue);
  // The same vendor again keeps the definition and so the flag.
  table->SetSocketDefVendor(tableKind.get());
  // Were a new definition made here, it would start with the flag the vendor's factory gives it,
  // and the value set above would be lost.
  EXPECT_TRUE(table->get_Optional());

  // A variables port: the current value passes, the other is refused.
  const bool current = vars->get_Optional();
  // The value is read first and not written out, so the test holds whichever default the variables
  // kind has.
  EXPECT_NO_THROW(vars->set_Optional(current));
  EXPECT_EQ(ErrorOf([&] { vars->set_Optional(!current); }),
            "The port related to this type does not support optionality flag change");
  EXPECT_EQ(vars->get_Optional(), current);

  // The untyped setter refuses a vendor of the other direction.
  Ref<IQZModelOutputSocketDefVendor> output = OutputKind(IQZOutputDataSourceSocketDefVendor::IID);
  // The parameter is the vendor interface common to both directions, so the compiler accepts an
  // output vendor and the refusal has to happen at run time, before the present kind is given up.
  EXPECT_NE(ErrorOf([&] { table->set_SocketDefVendor(output.get()); }), "");
  EXPECT_TRUE(SameInstance(table->SocketDefVendor().get(), tableKind.get()));
  // Applying the kind gives the item its port.
  table->ApplyPortKind(items->MappingLocator().get());
  // Fatal on failure, because the next check goes through the port.
  ASSERT_TRUE(table->GetInputSocket());
  // Item and port must share one definition instance. ApplyPortKind does nothing when the port
  // already has the effective definition, so calling it again does not replace the port.
  EXPECT_TRUE(SameInstance(table->GetInputSocket()->get_SocketDef().get(),
                           table->EffectiveSocketDef().get()));
}

TEST_F(GenericSocketItems, TheStoredFormComesBackWithKindsFlagsAndPorts) {
  TQZModelGenericInputSocketItems* source = Inputs();
  TQZModelGenericInputSocketItem* data =
      AddInput(source, "Data", &IQZInputDataSourceSocketDefVendor::IID, {true});
  TQZModelGenericInputSocketItem* unnamed =
      AddInput(source, nullptr, &IQZInputVariablesSocketDefVendor::IID);
  AddInput(source, "Plain", nullptr);

  Ref<IQZConfig> config;
  // ApplyPortKind was not called on the source items, so the port expected on the loaded "Data"
  // has to come from its stored kind.
  Ref<IQZConfigReaderElement> stored = Save(source, config);
  TQZModelGenericInputSocketItems* target = Inputs();
  target->AddGenericInputItem()->SetItemName("Stale");  // a load reads every item back
  target->LoadConfig(stored.get());
  // Three and not four: "Stale" is gone, since the load clears the collection first. The check is
  // fatal because the items are then read by index.
  ASSERT_EQ(target->GetCount(), 3);
  TQZModelGenericInputSocketItem* d = target->GenericItemAt(0);
  EXPECT_EQ(d->Name(), "Data");
  EXPECT_EQ(d->Guid(), data->Guid());
  EXPECT_TRUE(d->Optional());
  EXPECT_TRUE(d->OptionalDefined());
  EXPECT_TRUE(d->GetInputSocket()) << "a stored kind makes the port at once";
  EXPECT_FALSE(d->EmptyName());
  TQZModelGenericInputSocketItem* u = target->GenericItemAt(1);
  EXPECT_TRUE(u->EmptyName());
  // The GUID of an unnamed item is random, so equality shows that it was read back and not made
  // anew.
  EXPECT_EQ(u->Guid(), unnamed->Guid());
  EXPECT_FALSE(u->OptionalDefined());
  EXPECT_EQ(u->GetStoredOptional(), sioDefault);
  TQZModelGenericInputSocketItem* p = target->GenericItemAt(2);
  EXPECT_FALSE(p->SocketDefVendor());
  EXPECT_FALSE(p->GetInputSocket());
  // The display name is stored too. The target had already used Port1 for "Stale", so numbering
  // the loaded items afresh would not give Port3 here.
  EXPECT_EQ(p->GetDisplayName(), "Port3");
}

// The stored element of the item named name below element (nil: none).
Ref<IQZConfigReaderElement> StoredItem(IQZConfigReaderElement* element, const std::string& name) {
  std::string stored;
  // Elements of other types have no "Name" at all.
  if (ErrorOf([&] { element->TryReadString("Name", stored); }) == testing::kNoError &&
      stored == name)
    return Ref(element);
  // The search tests an element before its children and returns the first match in document order.
  // The list of children may be nil, which the loop condition covers.
  Ref<IQZConfigReaderElements> children = element->GetReaderElements();
  for (int32_t k = 0; children && k < children->get_Count(); ++k)
    if (Ref<IQZConfigReaderElement> found = StoredItem(children->ReaderAt(k).get(), name))
      return found;
  return nullptr;
}

// Both directions: a stored name wins over a stored EmptyName of true, and an unknown kind
// raises the kind locator's error, the item keeping the kind it had.
// make(): new items; add(items): a new item; save(items, config): their stored form;
// find(guid): the kind locator's answer for guid.
template <class Make, class Add, class Save, class Kind, class Find>
void CheckStoredNamesAndUnknownKinds(Make make, Add add, Save save, Kind kind, Find find) {
  auto* source = make();
  auto* named = add(source);
  named->SetItemName("Data");
  named->SetSocketDefVendor(kind.get());
  Ref<IQZConfig> config;
  Ref<IQZConfigReaderElement> stored = save(source, config);
  Ref<IQZConfigReaderElement> element = StoredItem(stored.get(), "Data");
  // A fatal failure returns from this helper only, so when the inputs fail here the caller still
  // goes on to the outputs.
  ASSERT_TRUE(element);
  // Makes the stored form contradict itself: Name is "Data" and EmptyName is true. LoadEmptyName
  // computes true && Name().empty(), which is false for "Data", and this works because the name
  // has been loaded by then.
  element.template As<IQZConfigWriterElement>()->WriteBoolean("EmptyName", true);
  auto* target = make();
  target->LoadConfig(stored.get());
  ASSERT_EQ(target->GetCount(), 1);
  EXPECT_EQ(target->GenericItemAt(0)->Name(), "Data");
  EXPECT_FALSE(target->GenericItemAt(0)->get_EmptyName());
  EXPECT_EQ(target->GenericItemAt(0)->Guid(), named->Guid());
  auto* loaded = target->GenericItemAt(0);
  EXPECT_TRUE(SameInstance(loaded->SocketDefVendor().get(), kind.get()));

  const TGUID unknown = Guid("{3C1F0A52-7B64-4E2D-9A85-1D6E0B4C7F93}");
  // The expected text is taken from the locator itself, so the checks below show that the item's
  // load passes that error on unchanged.
  const std::string notFound = ErrorOf([&] { find(unknown); });
  // Without this guard a locator that accepted the GUID would turn the later comparisons into
  // checks that nothing failed.
  ASSERT_NE(notFound, testing::kNoError);
  element.template As<IQZConfigWriterElement>()->WriteGuid("SocketDefVendorGuid", unknown);
  EXPECT_EQ(ErrorOf([&] { loaded->LoadConfig(element.get()); }), notFound);
  // The lookup raises before the kind is replaced, so a failed load leaves the item with its
  // former vendor and a usable definition.
  EXPECT_TRUE(SameInstance(loaded->SocketDefVendor().get(), kind.get()));
  EXPECT_TRUE(loaded->EffectiveSocketDef());
  // The items' load passes the error on.
  EXPECT_EQ(ErrorOf([&] { target->LoadConfig(stored.get()); }), notFound);
}

TEST_F(GenericSocketItems, AStoredNameWinsOverEmptyNameAndAnUnknownKindKeepsTheOldOne) {
  // Save is a template and cannot be passed as an argument itself; the generic lambda stands in
  // for it with either collection type.
  auto save = [](auto* items, Ref<IQZConfig>& config) { return Save(items, config); };
  {
    // Both directions fail on the same lines of the shared helper; the trace tells which one it
    // was.
    SCOPED_TRACE("inputs");
    CheckStoredNamesAndUnknownKinds([&] { return Inputs(); },
                                    [](auto* items) { return items->AddGenericInputItem(); }, save,
                                    InputKind(IQZInputDataSourceSocketDefVendor::IID),
                                    [](const TGUID& guid) {
                                      // The vendor found is dropped, since the helper wants just
                                      // the error that the lookup raises.
                                      Ref<IQZModelInputSocketDefVendor> vendor;
                                      ModelInputSocketDefVendorsLocator()->GetObject(guid, vendor);
                                    });
  }
  {
    SCOPED_TRACE("outputs");
    CheckStoredNamesAndUnknownKinds([&] { return Outputs(); },
                                    [](auto* items) { return items->AddGenericOutputItem(); }, save,
                                    OutputKind(IQZOutputDataSourceSocketDefVendor::IID),
                                    [](const TGUID& guid) {
                                      Ref<IQZModelOutputSocketDefVendor> vendor;
                                      ModelOutputSocketDefVendorsLocator()->GetObject(guid, vendor);
                                    });
  }
}

// The stored form of both item kinds pinned as text: the kind's vendor GUID only with a kind,
// an input's "Optional" only once set, "EmptyName" only when true (the unnamed item's random
// GUID is masked). The text loads back into the same kinds, flags and ports.
TEST_F(GenericSocketItems, TheStoredTextOfKindsFlagsAndNames) {
  TQZModelGenericInputSocketItems* inputs = Inputs();
  AddInput(inputs, "Data", &IQZInputDataSourceSocketDefVendor::IID, {true});
  // Set to true and back to false, the flag still counts as set, so the text holds
  // Optional="sioFalse", whereas "Vars", never touched, has no Optional at all.
  AddInput(inputs, "Required", &IQZInputDataSourceSocketDefVendor::IID, {true, false});
  AddInput(inputs, "Vars", &IQZInputVariablesSocketDefVendor::IID);
  AddInput(inputs, nullptr, nullptr);
  AddInput(inputs, "Plain", nullptr);
  const std::string stored = StoredText(inputs);
  EXPECT_EQ(
      stored,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Sockets xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
      "\t<Item Guid=\"9eb9101c-d89e-3584-921f-83fc267d5994\" Name=\"Data\" DisplayName=\"Port1\" "
      "SocketDefVendorGuid=\"05969d66-64f2-4d9f-b714-a2c9821461db\" Optional=\"sioTrue\">\n"
      "\t\t<Socket xsi:type=\"TQZInputDataSourceSocket\" Virgin=\"true\">\n"
      "\t\t\t<Constraints/>\n"
      "\t\t\t<DataSource>\n"
      "\t\t\t\t<ColumnDefs xsi:type=\"TQZTuneColumnDefs\"/>\n"
      "\t\t\t</DataSource>\n"
      "\t\t</Socket>\n"
      "\t</Item>\n"
      "\t<Item Guid=\"937a973e-318f-3d3b-a68a-7452546a2250\" Name=\"Required\" "
      "DisplayName=\"Port2\" SocketDefVendorGuid=\"05969d66-64f2-4d9f-b714-a2c9821461db\" "
      "Optional=\"sioFalse\">\n"
      "\t\t<Socket xsi:type=\"TQZInputDataSourceSocket\" Virgin=\"true\">\n"
      "\t\t\t<Constraints/>\n"
      "\t\t\t<DataSource>\n"
      "\t\t\t\t<ColumnDefs xsi:type=\"TQZTuneColumnDefs\"/>\n"
      "\t\t\t</DataSource>\n"
      "\t\t</Socket>\n"
      "\t</Item>\n"
      "\t<Item Guid=\"00faaf13-5887-33cf-9bea-b45331f934da\" Name=\"Vars\" DisplayName=\"Port3\" "
      "SocketDefVendorGuid=\"ba746e45-732e-4115-b420-f8f645b94c8d\">\n"
      "\t\t<Socket xsi:type=\"TQZTuneVariablesSocket\" Virgin=\"true\">\n"
      "\t\t\t<Constraints/>\n"
      "\t\t\t<Variables SyncThroughVariables=\"true\">\n"
      "\t\t\t\t<Elements xsi:type=\"TQZTuneVariableItems\"/>\n"
      "\t\t\t</Variables>\n"
      "\t\t</Socket>\n"
      "\t</Item>\n"
      "\t<Item Guid=\"*\" DisplayName=\"Port4\" EmptyName=\"true\"/>\n"
      "\t<Item Guid=\"eae405ce-6b8c-3e04-938e-9a269b34a2bc\" Name=\"Plain\" "
      "DisplayName=\"Port5\"/>\n"
      "</Sockets>\n");

  TQZModelGenericOutputSocketItems* outputs = Outputs();
  TQZModelGenericOutputSocketItem* result = outputs->AddGenericOutputItem();
  result->SetItemName("Result");
  result->SetSocketDefVendor(OutputKind(IQZOutputDataSourceSocketDefVendor::IID).get());
  outputs->AddGenericOutputItem()->SetEmptyName(true);
  outputs->AddGenericOutputItem()->SetItemName("Plain");
  const std::string storedOut = StoredText(outputs);
  EXPECT_EQ(storedOut,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Sockets xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
            "\t<Item Guid=\"d45e1c89-6229-335e-894a-4ee900746007\" Name=\"Result\" "
            "DisplayName=\"Port1\" SocketDefVendorGuid=\"d2278de3-ce0b-407b-9839-c05d14a1debe\">\n"
            "\t\t<Socket xsi:type=\"TQZModelOutputSocket\" Virgin=\"true\"/>\n"
            "\t</Item>\n"
            "\t<Item Guid=\"*\" DisplayName=\"Port2\" EmptyName=\"true\"/>\n"
            "\t<Item Guid=\"b7397e04-80c9-33e3-b081-069cc5574f2f\" Name=\"Plain\" "
            "DisplayName=\"Port3\"/>\n"
            "</Sockets>\n");

  // Back from the text: the same kinds, flags and ports, and the same text again.
  TQZModelGenericInputSocketItems* back = Inputs();
  // By now StoredText has given the source items their ports, so this text holds Socket elements
  // as well. The port of a kind must exist before its element is read, which is why the load makes
  // it as soon as the kind is known.
  LoadText(back, inputs);
  ASSERT_EQ(back->GetCount(), 5);
  EXPECT_TRUE(back->GenericItemAt(0)->Optional());
  EXPECT_TRUE(back->GenericItemAt(0)->OptionalDefined());
  // An explicit false comes back as set, unlike the missing flag of the third item, though neither
  // was stored as true.
  EXPECT_FALSE(back->GenericItemAt(1)->Optional());
  EXPECT_TRUE(back->GenericItemAt(1)->OptionalDefined());
  EXPECT_FALSE(back->GenericItemAt(2)->OptionalDefined());
  for (int32_t k : {0, 1, 2}) EXPECT_TRUE(back->GenericItemAt(k)->GetInputSocket()) << k;
  EXPECT_TRUE(back->GenericItemAt(3)->EmptyName());
  EXPECT_FALSE(back->GenericItemAt(4)->SocketDefVendor());
  EXPECT_FALSE(back->GenericItemAt(4)->GetInputSocket());
  // The loaded items already have the ports of their kinds, so ApplyPortKind inside StoredText
  // changes nothing and the comparison sees what the load produced.
  EXPECT_EQ(StoredText(back), stored);

  TQZModelGenericOutputSocketItems* backOut = Outputs();
  LoadText(backOut, outputs);
  ASSERT_EQ(backOut->GetCount(), 3);
  EXPECT_TRUE(backOut->GenericItemAt(0)->GetOutputSocket());
  EXPECT_TRUE(backOut->GenericItemAt(1)->EmptyName());
  EXPECT_FALSE(backOut->GenericItemAt(2)->GetOutputSocket());
  EXPECT_EQ(StoredText(backOut), storedOut);
}

// A stored null vendor GUID, as an absent one, is no kind on both sides: a loaded item that
// had a kind keeps the port of that kind (its definition is the port's).
TEST_F(GenericSocketItems, ANullKindGuidLoadsAsNoKindOnBothSides) {
  const auto check = [&](auto* items, auto* item, auto kind) {
    item->SetItemName("Data");
    item->SetSocketDefVendor(kind.get());
    // The port has to be there before the load: once the null GUID has taken away the item's own
    // definition, EffectiveSocketDef falls back to the port's.
    item->ApplyPortKind(items->MappingLocator().get());
    Ref<IQZConfig> config;
    Ref<IQZConfigReaderElement> stored = Save(items, config);
    Ref<IQZConfigReaderElement> element = StoredItem(stored.get(), "Data");
    ASSERT_TRUE(element);
    // A null GUID means no kind and raises nothing, unlike an unknown GUID, for which the
    // locator's error is passed on.
    element.template As<IQZConfigWriterElement>()->WriteGuid("SocketDefVendorGuid", TGUID{});
    EXPECT_EQ(ErrorOf([&] { item->LoadConfig(element.get()); }), testing::kNoError);
    // The vendor is still found because SocketDefVendor goes through the effective definition,
    // here that of the port kept from before.
    EXPECT_TRUE(SameInstance(item->SocketDefVendor().get(), kind.get())) << "the port's kind";
  };
  {
    SCOPED_TRACE("inputs");
    TQZModelGenericInputSocketItems* items = Inputs();
    check(items, items->AddGenericInputItem(), InputKind(IQZInputDataSourceSocketDefVendor::IID));
  }
  {
    SCOPED_TRACE("outputs");
    TQZModelGenericOutputSocketItems* items = Outputs();
    check(items, items->AddGenericOutputItem(),
          OutputKind(IQZOutputDataSourceSocketDefVendor::IID));
  }
}

TEST_F(GenericSocketItems, ValidationNamesEveryFaultInItsOrder) {
  struct TCase {
    const char* Title;
    std::vector<TQZGenericPortInfo> Inputs, Outputs;
    const char* Message;
  };
  // The fields of a port are display name, typed, unnamed. In the last case "a" is {false, true},
  // so it appears among the untyped inputs and again among the unnamed ones, while "b" is typed
  // and appears only in the second list. A lone unnamed input is valid; with two inputs a single
  // unnamed one is already reported, as the number of ports counts and not the number of unnamed
  // ones.
  const TCase cases[] = {
      {"untyped ports",
       {{"a", false, false}, {"b", false, false}},
       {{"c", false, false}},
       "The following input types are not specified: a, b\r\n"
       "The following output types are not specified: c"},
      {"one of two inputs unnamed",
       {{"a", true, false}, {"Port2", true, true}},
       {},
       "No name of the following inputs specified: Port2\r\n"
       "Port name can be unspecified only if the port is single"},
      {"a single unnamed input", {{"Port1", true, true}}, {{"c", true, false}}, ""},
      {"everything",
       {{"a", false, true}, {"b", true, true}},
       {{"c", false, true}, {"d", true, true}},
       "The following input types are not specified: a\r\n"
       "The following output types are not specified: c\r\n"
       "No name of the following inputs specified: a, b\r\n"
       "No name of the following outputs specified: c, d\r\n"
       "Port name can be unspecified only if the port is single"},
  };
  // The title goes into the failure output, since all cases share the same check.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    EXPECT_EQ(GenericPortsCheckMessage(c.Inputs, c.Outputs), c.Message);
  }
  // Read from the items: display names (a named item keeps its automatic one), kinds,
  // EmptyName.
  TQZModelGenericInputSocketItems* inputs = Inputs();
  // Naming the item afterwards does not touch the display name it got when added, so the message
  // below lists it as Port1 and not as "a".
  inputs->AddGenericInputItem()->SetItemName("a");
  inputs->AddGenericInputItem()->SetEmptyName(true);
  // Neither item has a kind, so both are listed as untyped; just the second is unnamed, and it is
  // reported because the collection holds two ports.
  EXPECT_EQ(GenericPortsCheckMessage(GenericPortInfos(inputs), {}),
            "The following input types are not specified: Port1, Port2\r\n"
            "No name of the following inputs specified: Port2\r\n"
            "Port name can be unspecified only if the port is single");
}

}  // namespace
}  // namespace qz
