/*
 * Checks what a derived save leaves in the stored configuration: the edited model is written
 * against a base model, and just the differences may appear. Most of the work is table driven: a
 * case edits a fresh copy of BaseModel, the fixture saves it, and the XML body is compared as
 * text. The later tests build the target element by hand, so that they can look at it after a
 * failed save or use the wrapping writer directly. Configurations are collected in fConfigs, which
 * the table loops empty after each case.
 */
#include "config/derived_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/testing/derived_test_fixture.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

using testing::ItemModel;
using testing::RootModel;
using testing::SubModel;

// The keys of the two Guid-keyed items in BaseModel. Deletion entries print such a key without
// braces, while the duplicate error prints it with them.
constexpr TGUID kG1 = Guid("{11111111-2222-3333-4444-555555555555}");
constexpr TGUID kG2 = Guid("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");

// Callers fill in the one key that their list is matched by and pass an empty or zero value for
// the others.
ItemModel Item(TGUID g, std::string name, int32_t id, std::string caption) {
  ItemModel it;
  it.Guid = g;
  it.Name = std::move(name);
  it.ID = id;
  it.Caption = std::move(caption);
  return it;
}

RootModel BaseModel() {
  RootModel m;
  m.Title = "t";
  m.Width = 3;
  m.Options = SubModel{1, "o"};
  m.Frame = SubModel{2, "f"};
  m.G = {Item(kG1, "", 0, "c1"), Item(kG2, "", 0, "c2")};
  m.N = {Item({}, "n1", 0, "c1"), Item({}, "n2", 0, "c2")};
  m.I = {Item({}, "", 1, "c1"), Item({}, "", 2, "c2")};
  m.P = {Item({}, "", 0, "p1")};
  return m;
}

class DerivedWriterTest : public testing::DerivedConfigTest {
 protected:
  // The base is always an unedited BaseModel, so whatever shows up in the result comes from the
  // edit. Both converted models are kept in locals because Stored takes plain pointers to them.
  std::string StoredXml(const RootModel& edited) {
    auto base = Plain(BaseModel());
    auto e = Plain(edited);
    return XmlBody(Stored(e.get(), base.get()).get());
  }
};

// The P item leaves this empty entry even when it is unchanged, because an item without a key is
// known by its place alone. Every expected body in which P still has its item contains it.
const std::string kPlaceholder = "\t<PItem __derived=\"true\"/>\n";

TEST_F(DerivedWriterTest, StoresOnlyTheDifferences) {
  struct Case {
    const char* Name;
    // Receives a fresh BaseModel, so the edits of one case do not reach the next.
    std::function<void(RootModel&)> Edit;
    std::string Body;
  };
  const Case cases[] = {
      {"unchanged", [](RootModel&) {}, "<Root>\n" + kPlaceholder + "</Root>\n"},
      {"attributes; zero over a stored value is kept, the default where none is stored is not",
       [](RootModel& m) {
         // The base has Title "t" and Width 3, so "x" and 0 are both written; a missing Width
         // would look like an unchanged 3. Mode is absent from the base, and its default adds
         // nothing to the body.
         m.Title = "x";
         m.Width = 0;
         m.Mode = "auto";
       },
       "<Root Title=\"x\" Width=\"0\">\n" + kPlaceholder + "</Root>\n"},
      {"deleted plain child (after the written children)", [](RootModel& m) { m.Options.reset(); },
       "<Root>\n" + kPlaceholder + "\t<Options __deleted=\"true\"/>\n</Root>\n"},
      {"changed child holds only its change", [](RootModel& m) { m.Options->T = "O"; },
       "<Root>\n\t<Options __derived=\"true\" T=\"O\"/>\n" + kPlaceholder + "</Root>\n"},
      {"changed atomic child is stored whole", [](RootModel& m) { m.Frame->T = "F"; },
       "<Root xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n\t<Frame "
       "xsi:type=\"DrvTSub\" A=\"2\" T=\"F\"/>\n" +
           kPlaceholder + "</Root>\n"},
      {"reordered keyed items leave no entry",
       [](RootModel& m) {
         // These lists are matched by Guid and by Name, so a new order alone is no difference to
         // store.
         std::swap(m.G[0], m.G[1]);
         std::swap(m.N[0], m.N[1]);
       },
       "<Root>\n" + kPlaceholder + "</Root>\n"},
      {"deleted keyed items",
       [](RootModel& m) {
         // The entry of a removed item names the base item through its key: __baseGuid, __baseName
         // or __baseID. The second item of each list is unchanged and leaves nothing.
         m.G.erase(m.G.begin());
         m.N.erase(m.N.begin());
         m.I.erase(m.I.begin());
       },
       "<Root>\n\t<GItem __derived=\"true\" __baseGuid=\"11111111-2222-3333-4444-555555555555\" "
       "__deleted=\"true\"/>\n\t<NItem __derived=\"true\" __baseName=\"n1\" __deleted=\"true\"/>\n"
       "\t<IItem __derived=\"true\" __baseID=\"1\" __deleted=\"true\"/>\n" +
           kPlaceholder + "</Root>\n"},
      {"changed item by name, also in case",
       [](RootModel& m) {
         // "N1" still matches the base item "n1", so this is a change of that item and not a
         // deletion plus a new one. The entry uses the new spelling in __baseName as well.
         m.N[1].Caption = "z";
         m.N[0].Name = "N1";
       },
       "<Root>\n\t<NItem __derived=\"true\" __baseName=\"N1\" Name=\"N1\"/>\n\t<NItem "
       "__derived=\"true\" __baseName=\"n2\" Caption=\"z\"/>\n" +
           kPlaceholder + "</Root>\n"},
      {"new keyed item is stored in full",
       [](RootModel& m) { m.N.push_back(Item({}, "n9", 0, "")); },
       "<Root>\n\t<NItem Name=\"n9\" Caption=\"\" F=\"0\"/>\n" + kPlaceholder + "</Root>\n"},
      {"positions: fewer items leave deletion entries, more items are new",
       [](RootModel& m) {
         // The only P item goes, so its deletion entry has no key and replaces the placeholder. ID
         // 7 matches no base item, so that item is written whole, without the __derived mark.
         m.P.clear();
         m.I.push_back(Item({}, "", 7, "c7"));
       },
       "<Root>\n\t<IItem ID=\"7\" Caption=\"c7\" On=\"false\"/>\n\t<PItem __derived=\"true\" "
       "__deleted=\"true\"/>\n</Root>\n"},
  };
  for (const Case& c : cases) {
    RootModel m = BaseModel();
    c.Edit(m);
    EXPECT_EQ(StoredXml(m), c.Body) << c.Name;
    fConfigs.clear();
  }
}

// Two edited items that match the same base item cannot both be stored as its changes, so the save
// has to fail. One case is given for each kind of key.
TEST_F(DerivedWriterTest, ItemsDerivedFromOneBaseItemFail) {
  struct Case {
    const char* Name;
    std::function<void(RootModel&)> Edit;
    std::string Error;
  };
  const Case cases[] = {
      {"Guid", [](RootModel& m) { m.G.push_back(m.G[0]); },
       "The collection contains more than one item derived from the item with "
       "{11111111-2222-3333-4444-555555555555} identifier"},
      {"Name without regard to case", [](RootModel& m) { m.N.push_back(Item({}, "N2", 0, "")); },
       "The collection contains more than one item derived from the item with N2 name"},
      {"ID", [](RootModel& m) { m.I.push_back(Item({}, "", 2, "")); },
       "The collection contains more than one item derived from the item with identifier 2"},
  };
  for (const Case& c : cases) {
    RootModel m = BaseModel();
    c.Edit(m);
    auto base = Plain(BaseModel());
    auto e = Plain(m);
    fConfigs.push_back(S.NewStoredConfig());
    Ref<TQZConfigElement> target(fConfigs.back()->Elements()->AddElement("Root", true, nullptr));
    auto persist = Make<testing::ModelPersist>(e.get());
    EXPECT_EQ(ErrorOf([&] { SaveDerived(persist.get(), base.get(), target.get()); }), c.Error)
        << c.Name;
    // The error must come before anything is written, so the target is still an empty element.
    EXPECT_EQ(XmlBody(target.get()), "<Root/>\n") << c.Name << ": the writer stays untouched";
    fConfigs.clear();
  }
}

// The list of a derived writer can be searched by name but not by index or count. A name is found
// only once it has been added to the writer, even though the base does have an Options child.
TEST_F(DerivedWriterTest, ChildrenOfADerivedWriterHaveNoIndexedAccess) {
  auto base = Plain(BaseModel());
  fConfigs.push_back(S.NewStoredConfig());
  Ref<TQZConfigElement> target(fConfigs.back()->Elements()->AddElement("Root", true, nullptr));
  auto w = WrapDerivedWriter(target.get(), base.get());
  auto children = w->get_Elements();
  EXPECT_EQ(ErrorOf([&] { children->getItem(0); }),
            "Getting derived configuration item by index not supported");
  EXPECT_EQ(ErrorOf([&] { children->get_Count(); }),
            "Getting derived item count of the configuration not supported");
  EXPECT_EQ(ErrorOf([&] { children->ItemByName("Options"); }),
            "Configuration element with Options name not found");
  // Added through a second call of get_Elements, yet the list fetched earlier finds it, so both
  // work on the same element.
  w->get_Elements()->Add("Options", nullptr);
  EXPECT_TRUE(children->ItemByName("Options"));
}

TEST_F(DerivedWriterTest, SaveCodeReadsBaseGuidsAndNestedSavesAddABase) {
  auto base = Plain(BaseModel());
  fConfigs.push_back(S.NewStoredConfig());
  Ref<TQZConfigElement> target(fConfigs.back()->Elements()->AddElement("Root", true, nullptr));
  auto w = WrapDerivedWriter(target.get(), base.get());
  auto item = w->get_Elements()->GetSequence("GItem")->Add(nullptr);
  EXPECT_FALSE(item.As<IQZConfigDerivedWriterElement>()) << "not matched before its key";
  // Writing the key is what ties the new item to its base item, here the second G item. Until then
  // the item does not answer the derived interface.
  item->WriteGuid("Guid", kG2);
  auto derived = item.As<IQZConfigDerivedWriterElement>();
  ASSERT_TRUE(derived);
  EXPECT_EQ(derived->ReadBaseGuid("Guid"), kG2);

  // A save inside a derived save writes through the running wrapper, with one more base.
  RootModel other = BaseModel();
  other.Title = "second base";
  other.Width = 9;
  auto secondBase = Plain(other);
  auto wrapper = w.As<IQZConfigWriterElementWrapper>();
  // Width 9 equals the second base but not the first one, which holds 3. The value therefore has
  // to reach the target, as the last check confirms.
  SaveDerivedWith([](IQZConfigWriterElement* inner) { inner->WriteInt32("Width", 9); },
                  secondBase.get(), w.get());
  // Wrapping a writer that is already derived gives back the same object, not a second layer
  // around it.
  EXPECT_EQ(WrapDerivedWriter(w.get(), secondBase.get()).get(), w.get());
  EXPECT_EQ(wrapper->GetBase()->ReadInt32("Width"), 3) << "the first base still answers first";
  EXPECT_TRUE(target->IsAssigned("Width"));
}

}  // namespace
}  // namespace qz
