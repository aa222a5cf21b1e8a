#include "config/derived_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_binary.h"
#include "config/config_xml.h"
#include "config/derived_writer.h"
#include "config/testing/derived_test_fixture.h"
#include "core/log.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"

namespace qz {
namespace {

using testing::BuildRoot;
using testing::DerivedTestScheme;
using testing::DescribeDifference;
using testing::ModelPersist;
using testing::ModelRandom;
using testing::RootModel;

using DerivedReaderTest = testing::DerivedConfigTest;

// Saved derived over the base and read back over the base, the edited object comes back:
// directly, through the XML form and through the binary form, and over two derived levels.
TEST_F(DerivedReaderTest, RandomEditsRoundTrip) {
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ModelRandom rnd(seed);
    RootModel b = rnd.NewRoot();
    RootModel d = rnd.Edit(b);
    auto base = Plain(b);
    auto edited = Plain(d);
    auto stored = Stored(edited.get(), base.get());

    auto merged = WrapDerivedReader(stored.get(), base.get());
    ASSERT_EQ(DescribeDifference(edited.get(), merged.get(), "Root"), "");

    auto viaXml = Through(
        stored.get(), [](TQZConfig* c, IQZStream* s) { WriteConfigXML(c, s); },
        [](TQZConfig* c, IQZStream* s) { ReadConfigXML(c, s); });
    ASSERT_TRUE(viaXml->IsEqual(stored.get()));
    auto mergedXml = WrapDerivedReader(viaXml.get(), base.get());
    ASSERT_EQ(DescribeDifference(edited.get(), mergedXml.get(), "Root"), "");

    auto viaBinary = Through(
        stored.get(), [](TQZConfig* c, IQZStream* s) { WriteConfigStream(c, s); },
        [](TQZConfig* c, IQZStream* s) { ReadConfigStream(c, s); });
    auto mergedBinary = WrapDerivedReader(viaBinary.get(), base.get());
    ASSERT_EQ(DescribeDifference(edited.get(), mergedBinary.get(), "Root"), "");

    RootModel d2 = rnd.Edit(d);
    auto edited2 = Plain(d2);
    auto stored2 = Stored(edited2.get(), merged.get());
    auto merged2 = WrapDerivedReader(stored2.get(), merged.get());
    ASSERT_EQ(DescribeDifference(edited2.get(), merged2.get(), "Root"), "");
    fConfigs.clear();
  }
}

// An object equal to its base stores only the position-keyed items (kept to hold their places),
// each with nothing but "__derived".
TEST_F(DerivedReaderTest, SavingTheBaseItselfStoresOnlyPositionPlaceholders) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    RootModel m = ModelRandom(seed).NewRoot();
    auto base = Plain(m);
    auto same = Plain(m);
    auto stored = Stored(same.get(), base.get());
    std::string expected = "<Root";
    if (m.P.empty()) {
      expected += "/>\n";
    } else {
      expected += ">\n";
      for (size_t i = 0; i < m.P.size(); ++i) expected += "\t<PItem __derived=\"true\"/>\n";
      expected += "</Root>\n";
    }
    EXPECT_EQ(XmlBody(stored.get()), expected) << seed;
    fConfigs.clear();
  }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

constexpr TGUID kG1 = Guid("{11111111-2222-3333-4444-555555555555}");

// Hand-made stored collections merged over base collections, with the log recorded.
class DerivedMergeTest : public testing::DerivedConfigTest {
 protected:
  void SetUp() override {
    fSavedLogger = GetLogger();
    fSavedLevels = GetLogLevels();
    SetLogger(fLog);
    SetLogLevels(llAll);
    fConfigs.push_back(S.NewBaseConfig());
    fBase = Ref<TQZConfigElement>(fConfigs.back()->Elements()->AddElement("Root", true, nullptr));
    fConfigs.push_back(S.NewStoredConfig());
    fStored = Ref<TQZConfigElement>(fConfigs.back()->Elements()->AddElement("Root", true, nullptr));
  }
  void TearDown() override {
    SetLogger(fSavedLogger);
    SetLogLevels(fSavedLevels);
  }
  // Appends an item and writes its attributes.
  static void Add(TQZConfigElement* root, const char* seq,
                  const std::function<void(IQZConfigWriterElement*)>& write) {
    write(root->GetWriterElements()->GetSequence(seq)->Add(nullptr).get());
  }
  static auto Named(std::string name, std::string caption = {}) {
    return [=](IQZConfigWriterElement* e) {
      e->WriteString("Name", name);
      if (!caption.empty()) e->WriteString("Caption", caption);
    };
  }
  static auto DerivedFromName(std::string base, std::string caption = {}, bool deleted = false) {
    return [=](IQZConfigWriterElement* e) {
      e->WriteBoolean("__derived", true);
      e->WriteString("__baseName", base);
      if (deleted) e->WriteBoolean("__deleted", true);
      if (!caption.empty()) e->WriteString("Caption", caption);
    };
  }
  // "name:caption" of each merged item of a collection.
  std::vector<std::string> Merged(const char* seq, const char* key = "Name") {
    auto m = WrapDerivedReader(fStored.get(), fBase.get());
    std::vector<std::string> r;
    auto s = m->get_Elements()->GetSequence(seq);
    while (s->MoveNext()) {
      auto c = s->get_Current();
      std::string k =
          std::string(key) == "ID" ? std::to_string(c->ReadInt32("ID")) : c->ReadString(key);
      r.push_back(k + ":" + c->ReadString("Caption"));
    }
    return r;
  }
  std::vector<std::string> Warnings() {
    std::vector<std::string> r;
    for (const auto& rec : fLog->Records())
      if (rec.Level == llWarn) r.push_back(rec.Message);
    return r;
  }

  Ref<TQZMemoryLogger> fLog = Make<TQZMemoryLogger>(llTrace);
  Ref<IQZLogger> fSavedLogger;
  TQZLogLevels fSavedLevels;
  Ref<TQZConfigElement> fBase;
  Ref<TQZConfigElement> fStored;
};

TEST_F(DerivedMergeTest, NewItemsWithBaseNamesAreRenamed) {
  Add(fBase.get(), "NItem", Named("A", "a"));
  Add(fBase.get(), "NItem", Named("B", "b"));
  Add(fStored.get(), "NItem", DerivedFromName("b", "b2"));
  Add(fStored.get(), "NItem", Named("a", "new"));
  EXPECT_EQ(Merged("NItem"), (std::vector<std::string>{"A:a", "B:b2", "a_New:new"}));
  EXPECT_EQ(Warnings(), (std::vector<std::string>{
                            "The collection contained base and derived items with the same a name. "
                            "The derived item was renamed to a_New"}));

  Add(fStored.get(), "NItem", Named("A_New", "taken"));
  fLog->Clear();
  EXPECT_EQ(Merged("NItem"),
            (std::vector<std::string>{"A:a", "B:b2", "a_New2:new", "A_New:taken"}));
}

TEST_F(DerivedMergeTest, NewItemsWithBaseIdentifiersAreRenumbered) {
  for (int32_t id : {1, 2, 3})
    Add(fBase.get(), "IItem", [=](IQZConfigWriterElement* e) { e->WriteInt32("ID", id); });
  Add(fStored.get(), "IItem", [](IQZConfigWriterElement* e) {
    e->WriteInt32("ID", 2);
    e->WriteString("Caption", "new");
  });
  EXPECT_EQ(Merged("IItem", "ID"), (std::vector<std::string>{"1:", "2:", "3:", "4:new"}));
  EXPECT_EQ(Warnings(), (std::vector<std::string>{
                            "The collection contained base and derived items with the same "
                            "identifier 2. The derived item identifier was changed to 4"}));
}

TEST_F(DerivedMergeTest, DeriveModesOfCollidingItems) {
  for (const char* seq : {"NItem1", "NItem2"}) {
    Add(fBase.get(), seq, Named("A", "a"));
    Add(fBase.get(), seq, Named("B", "b"));
    Add(fStored.get(), seq, Named("a", "stored"));
  }
  // Mode 1: read over the base item like a marked item (the stored Name wins).
  EXPECT_EQ(Merged("NItem1"), (std::vector<std::string>{"a:stored", "B:b"}));
  EXPECT_TRUE(Warnings().empty());
  // Mode 2 without link path: the stored item takes the base item's place.
  EXPECT_EQ(Merged("NItem2"), (std::vector<std::string>{"a:stored", "B:b"}));
  EXPECT_EQ(Warnings(), (std::vector<std::string>{
                            "The collection contained base and derived items with the same a "
                            "name. The base item was ignored"}));
}

TEST_F(DerivedMergeTest, DeletedAndOrphanedItems) {
  Add(fBase.get(), "NItem", Named("A", "a"));
  Add(fBase.get(), "NItem", Named("B", "b"));
  Add(fBase.get(), "NItem", Named("C", "c"));
  Add(fStored.get(), "NItem", DerivedFromName("B", "", true));
  Add(fStored.get(), "NItem", DerivedFromName("gone", "x"));
  Add(fStored.get(), "NItem", DerivedFromName("gone too", "", true));
  EXPECT_EQ(Merged("NItem"), (std::vector<std::string>{"A:a", "C:c"}));
  EXPECT_EQ(Warnings(), (std::vector<std::string>{
                            "No base element for the derived collection element with gone name"}));
}

TEST_F(DerivedMergeTest, PositionItemsApplyToTheSamePosition) {
  for (const char* c : {"p0", "p1", "p2"})
    Add(fBase.get(), "PItem", [=](IQZConfigWriterElement* e) { e->WriteString("Caption", c); });
  Add(fStored.get(), "PItem",
      [](IQZConfigWriterElement* e) { e->WriteBoolean("__derived", true); });
  Add(fStored.get(), "PItem", [](IQZConfigWriterElement* e) {
    e->WriteBoolean("__derived", true);
    e->WriteString("Caption", "q1");
  });
  Add(fStored.get(), "PItem", [](IQZConfigWriterElement* e) {
    e->WriteBoolean("__derived", true);
    e->WriteBoolean("__deleted", true);
  });
  Add(fStored.get(), "PItem", [](IQZConfigWriterElement* e) { e->WriteString("Caption", "new"); });
  Add(fStored.get(), "PItem",
      [](IQZConfigWriterElement* e) { e->WriteBoolean("__derived", true); });
  // The fifth stored item's position (4) is not below the merged size (3 base + 1 new).
  EXPECT_EQ(Merged("PItem", "Caption"), (std::vector<std::string>{"p0:p0", "q1:q1", "new:new"}));
  EXPECT_EQ(Warnings(),
            (std::vector<std::string>{"No base element for the derived collection element"}));
}

TEST_F(DerivedMergeTest, GuidCollisions) {
  auto item = [](const char* caption) {
    return [=](IQZConfigWriterElement* e) {
      e->WriteGuid("Guid", kG1);
      e->WriteString("Caption", caption);
    };
  };
  Add(fBase.get(), "GItem", item("same"));
  Add(fStored.get(), "GItem", item("same"));
  auto m = WrapDerivedReader(fStored.get(), fBase.get());
  auto s = m->get_Elements()->GetSequence("GItem");
  ASSERT_EQ(s->get_Count(), 1);
  s->MoveNext();
  EXPECT_TRUE(IsDerivedConfigElement(s->get_Current().get()));
  EXPECT_EQ(Warnings(), (std::vector<std::string>{
                            "The collection contained base and derived items with the same unique "
                            "identifier {11111111-2222-3333-4444-555555555555}. The base item was "
                            "ignored"}));

  fStored->Elements()->ClearItems();
  Add(fStored.get(), "GItem", item("other"));
  EXPECT_EQ(ErrorOf([&] {
              WrapDerivedReader(fStored.get(), fBase.get())->get_Elements()->GetSequence("GItem");
            }),
            "The collection contains more than one item with "
            "{11111111-2222-3333-4444-555555555555} identifier");
}

TEST_F(DerivedMergeTest, DuplicateKeysFail) {
  Add(fBase.get(), "NItem", Named("A"));
  Add(fBase.get(), "NItem", Named("a"));
  EXPECT_EQ(ErrorOf([&] { Merged("NItem"); }),
            "The collection contains more than one item with a name");
  fBase->Elements()->ClearItems();
  Add(fStored.get(), "IItem", [](IQZConfigWriterElement* e) { e->WriteInt32("ID", 5); });
  Add(fStored.get(), "IItem", [](IQZConfigWriterElement* e) { e->WriteInt32("ID", 5); });
  EXPECT_EQ(ErrorOf([&] { Merged("IItem", "ID"); }),
            "The collection contains more than one item with identifier 5");
}

TEST_F(DerivedMergeTest, AttributesAndChildrenFallBackToTheBase) {
  fBase->WriteString("Title", "base");
  fBase->WriteInt32("Width", 4);
  fBase->WriteStringArray("Tags", std::vector<std::string>{"x", "y"});
  fBase->GetWriterElements()->Add("Options", nullptr)->WriteInt32("A", 1);
  fStored->WriteString("Title", "mine");
  fStored->WriteBoolean("__derived", true);
  fStored->WriteStringArray("Tags", std::vector<std::string>{"z"});
  fStored->GetWriterElements()->Add("Frame", nullptr)->WriteString("T", "f");
  auto m = WrapDerivedReader(fStored.get(), fBase.get());
  EXPECT_EQ(m->ReadString("Title"), "mine");
  EXPECT_EQ(m->ReadInt32("Width"), 4);
  EXPECT_TRUE(m->IsAssigned("Width"));
  EXPECT_EQ(m->ReadStringArray("Tags"), std::vector<std::string>{"z"}) << "never merged";
  bool mark = true;
  EXPECT_FALSE(m->TryReadBoolean("__derived", mark)) << "the base does not declare it";
  EXPECT_FALSE(IsDerivedConfigElement(m.get()));

  // Children: base names first in base order, then names only the stored element has.
  auto children = m->get_Elements();
  std::vector<std::string> names;
  for (int32_t i = 0; i < children->get_Count(); ++i)
    names.push_back(children->getItem(i)->get_Name());
  EXPECT_EQ(names, (std::vector<std::string>{"Tags", "Options", "Frame"}));
  EXPECT_FALSE(IsDerivedConfigElement(children->FindItem("Options").get()));
  EXPECT_EQ(ErrorOf([&] { children->ItemByName("Missing"); }),
            "Configuration element with Missing name not found");

  // One more base level: reads fall through stored -> old base -> new base.
  fConfigs.push_back(S.NewBaseConfig());
  Ref<TQZConfigElement> deeper(fConfigs.back()->Elements()->AddElement("Root", true, nullptr));
  deeper->WriteBoolean("Visible", true);
  EXPECT_EQ(WrapDerivedReader(m.get(), deeper.get()).get(), m.get());
  EXPECT_TRUE(m->ReadBoolean("Visible"));
  EXPECT_EQ(m->ReadInt32("Width"), 4);
}

}  // namespace
}  // namespace qz
