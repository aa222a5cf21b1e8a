/*
 * Checks the merged view that WrapDerivedReader gives of a stored element over its base, and the
 * copying of stored and plain trees. The random tests edit a generated model, store the difference
 * and compare the merged reader with the edited tree, directly and after a trip through XML and
 * binary. The hand-made tests fill fBase and fStored, walk a merged collection and compare item
 * order, captions and log messages. Key clashes surface as soon as GetSequence is called. The log
 * keeps growing until it is cleared, so tests that compare messages of several cases clear it in
 * between.
 */
#include "config/derived_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_binary.h"
#include "config/config_xml.h"
#include "config/derived_writer.h"
#include "config/testing/derived_test_fixture.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"

namespace qz {
namespace {

using testing::ErrorOf;

using testing::BuildRoot;
using testing::DerivedTestScheme;
using testing::DescribeDifference;
using testing::MemoModel;
using testing::ModelPersist;
using testing::ModelRandom;
using testing::RootModel;

using DerivedReaderTest = testing::DerivedConfigTest;

// Saved derived over the base and read back over the base, the edited object comes back, its
// keyed collections in base order followed by the new items: directly, through the XML form and
// through the binary form, and over two derived levels (again through both forms).
TEST_F(DerivedReaderTest, RandomEditsRoundTrip) {
  // The stored element through both stored forms, each form checked by `check`. The binary form
  // holds the stored element exactly; the XML form reads back as that copy once the elements
  // without a value of their own have the XML's empty text (compared as text: Empty and Null
  // values never compare equal in the tree).
  auto throughForms = [&](TQZConfigElement* stored, auto check) {
    auto binary = Through(
        stored, [](TQZConfig* c, IQZStream* s) { WriteConfigStream(c, s); },
        [](TQZConfig* c, IQZStream* s) { ReadConfigStream(c, s); });
    // The binary copy has to be checked before FillXmlValues below changes it in place; afterwards
    // it serves as the expected content of the XML form.
    check(binary.get());
    // A failed ASSERT inside a lambda returns from that lambda alone, so the enclosing code has to
    // ask for the failure and stop by itself.
    if (HasFatalFailure()) return;
    auto xml = Through(
        stored, [](TQZConfig* c, IQZStream* s) { WriteConfigXML(c, s); },
        [](TQZConfig* c, IQZStream* s) { ReadConfigXML(c, s); });
    FillXmlValues(binary.get());
    // Both trees are written out again as XML and compared as text, since empty values in the two
    // trees would not compare equal.
    ASSERT_EQ(XmlBody(xml.get()), XmlBody(binary.get()));
    check(xml.get());
  };
  // Every third seed has nested parts, every tenth large collections and every fourth takes the
  // second level through the stored forms; each combination of the three comes up.
  for (uint64_t seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Seed 60 is the one seed in the range that divides by 3, 10 and 4, so it has nested parts and
    // large collections and also sends its second level through the stored forms.
    ModelRandom rnd(seed, seed % 3 == 0, seed % 10 == 0);
    RootModel b = rnd.NewRoot();
    // The edit starts from b, so d shares most of its keys with the base and the stored form holds
    // real differences, not an unrelated object.
    RootModel d = rnd.Edit(b);
    auto base = Plain(b);
    auto edited = Plain(d);
    auto stored = Stored(edited.get(), base.get());

    auto merged = WrapDerivedReader(stored.get(), base.get());
    // DescribeDifference answers with a text and an empty one means agreement, so a failure prints
    // what differs. The base is passed along because the merged order of keyed collections depends
    // on it.
    ASSERT_EQ(DescribeDifference(edited.get(), merged.get(), "Root", base.get()), "");
    throughForms(stored.get(), [&](TQZConfigElement* form) {
      auto m = WrapDerivedReader(form, base.get());
      ASSERT_EQ(DescribeDifference(edited.get(), m.get(), "Root", base.get()), "");
    });
    // Leaves the seed loop when a check inside throughForms failed; without it the second level
    // would run on after a broken first one.
    if (HasFatalFailure()) return;

    RootModel d2 = rnd.Edit(d);
    auto edited2 = Plain(d2);
    // The second difference is taken against the merged reader, not against the plain tree of d,
    // so the writer is also shown to work with a base that is itself a merged view.
    auto stored2 = Stored(edited2.get(), merged.get());
    auto merged2 = WrapDerivedReader(stored2.get(), merged.get());
    ASSERT_EQ(DescribeDifference(edited2.get(), merged2.get(), "Root", merged.get()), "");
    if (seed % 4 != 0) {
      // This path skips the clear at the end of the loop, so the configurations of the seed have
      // to be dropped here too.
      fConfigs.clear();
      continue;  // the second level through the stored forms on every fourth seed
    }
    throughForms(stored2.get(), [&](TQZConfigElement* form) {
      // A fresh first level each time: a merged reader takes further bases in place.
      auto first = WrapDerivedReader(stored.get(), base.get());
      auto m = WrapDerivedReader(form, first.get());
      ASSERT_EQ(DescribeDifference(edited2.get(), m.get(), "Root", first.get()), "");
    });
    if (HasFatalFailure()) return;
    fConfigs.clear();
  }
}

// A child value the derived object no longer has reads as absent (not as the deletion entry's
// empty value), and an own value equal to the base's, which is not stored, stays the base's,
// also once the XML form has given the stored element the empty text.
TEST_F(DerivedReaderTest, RemovedChildValuesAndUnchangedOwnValues) {
  // The base has Note 5 and a Memo of value 7 with Unit "u". The edited object loses Note and
  // changes Unit to "v", so the 7 is equal on both sides and must be absent from the stored form.
  RootModel b;
  b.Note = Variant(int32_t{5});
  b.Memo = MemoModel{Variant(int32_t{7}), "u"};
  RootModel d = b;
  d.Note.reset();
  d.Memo->Unit = "v";
  auto base = Plain(b);
  auto stored = Stored(Plain(d).get(), base.get());
  // Pins the stored text first: Memo has no value of its own here, and Note survives just as a
  // deletion entry. The reads below would prove little if the 7 had been stored after all.
  EXPECT_EQ(
      XmlBody(stored.get()),
      "<Root>\n\t<Memo __derived=\"true\" Unit=\"v\"/>\n\t<Note __deleted=\"true\"/>\n</Root>\n");
  auto check = [&](TQZConfigElement* form) {
    auto m = WrapDerivedReader(form, base.get());
    EXPECT_TRUE(m->ReadChildValue("Note").IsNull());
    // Starts from 1 so that the check below shows a failed read resetting the variable to Empty
    // instead of leaving the old value in it.
    Variant v(int32_t{1});
    EXPECT_FALSE(m->TryReadChildValue("Note", v));
    EXPECT_TRUE(v.IsEmpty());
    auto memo = m->get_Elements()->FindItem("Memo");
    ASSERT_TRUE(memo);
    // The 7 can come just from the base, as the stored Memo holds nothing but the mark and Unit.
    EXPECT_EQ(memo->ReadValue(), Variant(int32_t{7}));
    EXPECT_EQ(memo->ReadString("Unit"), "v");
  };
  check(stored.get());
  // The copy returned by Through is a temporary that lives to the end of the full expression, so
  // the raw pointer stays usable while check runs.
  check(Through(
            stored.get(), [](TQZConfig* c, IQZStream* s) { WriteConfigXML(c, s); },
            [](TQZConfig* c, IQZStream* s) { ReadConfigXML(c, s); })
            .get());
  check(Through(
            stored.get(), [](TQZConfig* c, IQZStream* s) { WriteConfigStream(c, s); },
            [](TQZConfig* c, IQZStream* s) { ReadConfigStream(c, s); })
            .get());
}

// An object equal to its base stores only the position-keyed items (kept to hold their places),
// each with nothing but "__derived".
TEST_F(DerivedReaderTest, SavingTheBaseItselfStoresOnlyPositionPlaceholders) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    RootModel m = ModelRandom(seed).NewRoot();
    auto base = Plain(m);
    // A second tree from the same model, so equality has to be found by comparing contents and not
    // by both sides being one object.
    auto same = Plain(m);
    auto stored = Stored(same.get(), base.get());
    // Builds the expected text by hand. With two position items it is an opening Root line, two
    // marked PItem lines and a closing line; with none, Root closes itself, as keyed items equal
    // to the base leave no trace.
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

constexpr TGUID kG1 = Guid("{11111111-2222-3333-4444-555555555555}");

// Hand-made stored collections merged over base collections, with the log recorded.
class DerivedMergeTest : public testing::DerivedConfigTest {
 protected:
  // Gives each test an empty Root on both sides. The base configuration does not declare keys such
  // as "__derived", so a test whose base needs marks has to replace fBase with an element from
  // NewStoredConfig.
  void SetUp() override {
    fConfigs.push_back(S.NewBaseConfig());
    fBase = Ref<TQZConfigElement>(fConfigs.back()->Elements()->AddElement("Root", true, nullptr));
    fConfigs.push_back(S.NewStoredConfig());
    fStored = Ref<TQZConfigElement>(fConfigs.back()->Elements()->AddElement("Root", true, nullptr));
  }
  // Appends an item and writes its attributes.
  static void Add(TQZConfigElement* root, const char* seq,
                  const std::function<void(IQZConfigWriterElement*)>& write) {
    // The pointer handed to the callback belongs to a temporary reference, so a callback must
    // finish its writing at once and not keep the pointer.
    write(root->GetWriterElements()->GetSequence(seq)->Add(nullptr).get());
  }
  // Captures the strings by value because the returned writer runs after the arguments are gone.
  // An empty caption is not written, so such an item can show the base's caption or read as empty
  // text.
  static auto Named(std::string name, std::string caption = {}) {
    return [=](IQZConfigWriterElement* e) {
      e->WriteString("Name", name);
      if (!caption.empty()) e->WriteString("Caption", caption);
    };
  }
  // Writes the base item's name under "__baseName" and no "Name", so a merged item still shows the
  // base's spelling: "b" over a base "B" reads back as "B".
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
    // A new view is wrapped on each call, so items a test adds between two calls are seen by the
    // second one.
    auto m = WrapDerivedReader(fStored.get(), fBase.get());
    std::vector<std::string> r;
    auto s = m->get_Elements()->GetSequence(seq);
    while (s->MoveNext()) {
      auto c = s->get_Current();
      // ID is an integer attribute and goes through ReadInt32, while other keys are read as text.
      // An item without caption gives an entry such as "1:".
      std::string k =
          std::string(key) == "ID" ? std::to_string(c->ReadInt32("ID")) : c->ReadString(key);
      r.push_back(k + ":" + c->ReadString("Caption"));
    }
    return r;
  }
  // Keeps the warnings and drops other levels, in the order they were logged. It looks at the
  // whole log since the last Clear, not just at the latest merge.
  std::vector<std::string> Warnings() {
    std::vector<std::string> r;
    for (const auto& rec : fLog->Records())
      if (rec.Level == llWarn) r.push_back(rec.Message);
    return r;
  }

  // Must stay declared ahead of fLogScope, since members are initialised in declaration order and
  // the scope takes this logger.
  Ref<TQZMemoryLogger> fLog = Make<TQZMemoryLogger>(llTrace);
  Ref<TQZConfigElement> fBase;
  Ref<TQZConfigElement> fStored;
  // Last, so the previous logger is back before the other members go.
  ScopedLogger fLogScope{fLog};
};

TEST_F(DerivedMergeTest, NewItemsWithBaseNamesAreRenamed) {
  Add(fBase.get(), "NItem", Named("A", "a"));
  Add(fBase.get(), "NItem", Named("B", "b"));
  // Marked with "b", it finds base item B without regard to case, keeps B's place and Name and
  // replaces its caption.
  Add(fStored.get(), "NItem", DerivedFromName("b", "b2"));
  // Unmarked, so it counts as new although its name matches base item A. It moves behind the base
  // items and gets a suffix on its own spelling, a_New.
  Add(fStored.get(), "NItem", Named("a", "new"));
  EXPECT_EQ(Merged("NItem"), (std::vector<std::string>{"A:a", "B:b2", "a_New:new"}));
  EXPECT_EQ(Warnings(), (std::vector<std::string>{
                            "The collection contained base and derived items with the same a name. "
                            "The derived item was renamed to a_New"}));

  // Occupies the name the renamed item would get, again differing in case. The free name is then
  // a_New2, although the occupying item comes later in the stored collection, so names of later
  // stored items count as taken.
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
  // The new item asks for 2, which the base already has. Both sides together use 1 to 3, so it
  // becomes 4 and goes to the end, while the base item 2 stays untouched.
  EXPECT_EQ(Merged("IItem", "ID"), (std::vector<std::string>{"1:", "2:", "3:", "4:new"}));
  EXPECT_EQ(Warnings(), (std::vector<std::string>{
                            "The collection contained base and derived items with the same "
                            "identifier 2. The derived item identifier was changed to 4"}));
}

TEST_F(DerivedMergeTest, DeriveModesOfCollidingItems) {
  // The two collections get the same contents, so a difference in outcome comes from the derive
  // mode their scheme elements carry.
  for (const char* seq : {"NItem1", "NItem2"}) {
    Add(fBase.get(), seq, Named("A", "a"));
    Add(fBase.get(), seq, Named("B", "b"));
    Add(fStored.get(), seq, Named("a", "stored"));
  }
  // Mode 1: read over the base item like a marked item (the stored Name wins).
  EXPECT_EQ(Merged("NItem1"), (std::vector<std::string>{"a:stored", "B:b"}));
  // Has to be checked before the NItem2 merge below, which adds a warning to the same log.
  EXPECT_TRUE(Warnings().empty());
  // Mode 2 without link path: the stored item takes the base item's place.
  EXPECT_EQ(Merged("NItem2"), (std::vector<std::string>{"a:stored", "B:b"}));
  // Both modes give the same visible items here, so the warning is what tells replacing the base
  // item apart from reading over it.
  EXPECT_EQ(Warnings(), (std::vector<std::string>{
                            "The collection contained base and derived items with the same a "
                            "name. The base item was ignored"}));
}

TEST_F(DerivedMergeTest, DeletedAndOrphanedItems) {
  Add(fBase.get(), "NItem", Named("A", "a"));
  Add(fBase.get(), "NItem", Named("B", "b"));
  Add(fBase.get(), "NItem", Named("C", "c"));
  // Deletes an item the base has: B disappears and nothing is logged.
  Add(fStored.get(), "NItem", DerivedFromName("B", "", true));
  // Names an item the base lacks. What it stores cannot be completed, so it is left out and
  // reported.
  Add(fStored.get(), "NItem", DerivedFromName("gone", "x"));
  // Deleting something the base no longer has is already fulfilled, so this entry passes silently;
  // the single expected warning is for "gone".
  Add(fStored.get(), "NItem", DerivedFromName("gone too", "", true));
  EXPECT_EQ(Merged("NItem"), (std::vector<std::string>{"A:a", "C:c"}));
  EXPECT_EQ(Warnings(), (std::vector<std::string>{
                            "No base element for the derived collection element with gone name"}));
}

TEST_F(DerivedMergeTest, PositionItemsApplyToTheSamePosition) {
  for (const char* c : {"p0", "p1", "p2"})
    Add(fBase.get(), "PItem", [=](IQZConfigWriterElement* e) { e->WriteString("Caption", c); });
  // These items have no key and match by place. The first entry changes nothing but has to be
  // there, or the next one would apply to position 0 instead of 1.
  Add(fStored.get(), "PItem",
      [](IQZConfigWriterElement* e) { e->WriteBoolean("__derived", true); });
  Add(fStored.get(), "PItem", [](IQZConfigWriterElement* e) {
    e->WriteBoolean("__derived", true);
    e->WriteString("Caption", "q1");
  });
  // Removes p2 from the view. The entry still takes stored position 2, so the ones after it stand
  // at 3 and 4.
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
  // Both sides hold an unmarked item with the same Guid and the same contents. That is accepted as
  // one item: the base's is dropped with a warning and the stored one remains.
  Add(fBase.get(), "GItem", item("same"));
  Add(fStored.get(), "GItem", item("same"));
  auto m = WrapDerivedReader(fStored.get(), fBase.get());
  auto s = m->get_Elements()->GetSequence("GItem");
  ASSERT_EQ(s->get_Count(), 1);
  s->MoveNext();
  // The surviving item answers as derived although it has no mark of its own, so the merge sets
  // this from the matching base item.
  EXPECT_TRUE(IsDerivedConfigElement(s->get_Current().get()));
  EXPECT_EQ(Warnings(), (std::vector<std::string>{
                            "The collection contained base and derived items with the same unique "
                            "identifier {11111111-2222-3333-4444-555555555555}. The base item was "
                            "ignored"}));

  // Empties the stored Root but keeps the element itself, so fStored remains usable. With a
  // different caption the same Guid now means two distinct items, which is an error and not a
  // warning.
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
  // Differs from the first name in case alone and still counts as a duplicate. The message quotes
  // the later spelling, "a".
  Add(fBase.get(), "NItem", Named("a"));
  EXPECT_EQ(ErrorOf([&] { Merged("NItem"); }),
            "The collection contains more than one item with a name");
  fBase->Elements()->ClearItems();
  Add(fStored.get(), "IItem", [](IQZConfigWriterElement* e) { e->WriteInt32("ID", 5); });
  Add(fStored.get(), "IItem", [](IQZConfigWriterElement* e) { e->WriteInt32("ID", 5); });
  EXPECT_EQ(ErrorOf([&] { Merged("IItem", "ID"); }),
            "The collection contains more than one item with identifier 5");
}

// Three kinds of content are covered: plain attributes fall back one by one, a string array is
// taken whole from the stored side, and children are joined by name.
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
  // Starts as true so that the check fails if the stored mark leaks through the merged view.
  bool mark = true;
  EXPECT_FALSE(m->TryReadBoolean("__derived", mark)) << "the base does not declare it";
  EXPECT_FALSE(IsDerivedConfigElement(m.get()));

  // Children: base names first in base order, then names only the stored element has.
  auto children = m->get_Elements();
  std::vector<std::string> names;
  for (int32_t i = 0; i < children->get_Count(); ++i)
    names.push_back(children->getItem(i)->get_Name());
  // The string array shows up as a child element named Tags. It was written to the base before
  // Options, so it comes first, and Frame, which the base lacks, goes last.
  EXPECT_EQ(names, (std::vector<std::string>{"Tags", "Options", "Frame"}));
  EXPECT_FALSE(IsDerivedConfigElement(children->FindItem("Options").get()));
  EXPECT_EQ(ErrorOf([&] { children->ItemByName("Missing"); }),
            "Configuration element with Missing name not found");

  // One more base level: reads fall through stored -> old base -> new base.
  fConfigs.push_back(S.NewBaseConfig());
  Ref<TQZConfigElement> deeper(fConfigs.back()->Elements()->AddElement("Root", true, nullptr));
  deeper->WriteBoolean("Visible", true);
  // The same pointer comes back because m takes the deeper base in place, so whoever already holds
  // m sees the additional level as well.
  EXPECT_EQ(WrapDerivedReader(m.get(), deeper.get()).get(), m.get());
  EXPECT_TRUE(m->ReadBoolean("Visible"));
  // Width is still 4: the new base is asked after the old one and does not displace it.
  EXPECT_EQ(m->ReadInt32("Width"), 4);
}

// Marked stored children without base counterpart.
TEST_F(DerivedMergeTest, OrphanedMarkedChildren) {
  fStored->GetWriterElements()->Add("Options", nullptr)->WriteBoolean("__derived", true);
  auto cols = fStored->GetWriterElements()->Add("Cols", nullptr);
  cols->WriteBoolean("__derived", true);
  auto items = cols->get_Elements()->GetSequence("Item");
  // The two names beginning with "gone" are marked below and have no base item. They alternate
  // with the unmarked ones, so skipping is tested both at the start and between visible items.
  for (const char* name : {"gone", "mine", "gone too", "also mine"}) {
    auto item = items->Add(nullptr);
    item->WriteString("Name", name);
    if (std::string(name).starts_with("gone")) item->WriteBoolean("__derived", true);
  }
  auto merged = WrapDerivedReader(fStored.get(), fBase.get());
  EXPECT_FALSE(merged->get_Elements()->FindItem("Options")) << "not a collection: absent";
  auto mc = merged->get_Elements()->FindItem("Cols");
  ASSERT_TRUE(mc) << "a collection shows its unmarked items";
  auto seq = mc->get_Elements()->GetSequence("Item");
  EXPECT_EQ(seq->get_Count(), 2) << "counted before the first step";
  std::vector<std::string> names;
  while (seq->MoveNext()) names.push_back(seq->get_Current()->ReadString("Name"));
  EXPECT_EQ(names, (std::vector<std::string>{"mine", "also mine"}));
  // Counting and indexing through the element list must skip the orphans just as the sequence
  // does: index 1 is "also mine", which stands fourth in the stored collection.
  EXPECT_EQ(mc->get_Elements()->get_Count(), 2);
  EXPECT_EQ(mc->get_Elements()->getItem(1)->ReadString("Name"), "also mine");

  // Counting after some steps keeps the position.
  seq = mc->get_Elements()->GetSequence("Item");
  ASSERT_TRUE(seq->MoveNext());
  EXPECT_EQ(seq->get_Count(), 2);
  ASSERT_TRUE(seq->MoveNext());
  EXPECT_EQ(seq->get_Current()->ReadString("Name"), "also mine");
  EXPECT_FALSE(seq->MoveNext());

  // All items marked: an empty collection.
  fStored->Elements()->ClearItems();
  cols = fStored->GetWriterElements()->Add("Cols", nullptr);
  cols->WriteBoolean("__derived", true);
  auto only = cols->get_Elements()->GetSequence("Item")->Add(nullptr);
  only->WriteBoolean("__derived", true);
  only->WriteString("Name", "x");
  // Wrapped again because the stored children were cleared and rebuilt. Even with every item left
  // out, Cols itself is found and reads as empty, unlike Options above, which is absent.
  mc = WrapDerivedReader(fStored.get(), fBase.get())->get_Elements()->FindItem("Cols");
  ASSERT_TRUE(mc);
  EXPECT_EQ(mc->get_Elements()->get_Count(), 0);
  seq = mc->get_Elements()->GetSequence("Item");
  EXPECT_EQ(seq->get_Count(), 0);
  EXPECT_FALSE(seq->MoveNext());
}

// Columns that follow column definitions: a new column whose name a base column has is renamed
// unless the definition of that name was itself inherited (marked), then it replaces the base
// column.
TEST_F(DerivedMergeTest, ColumnsFollowTheirDefinitions) {
  // A null DefName leaves ColumnDefs out altogether. Columns lists the expected items as
  // "name:caption", and each case expects exactly one warning.
  struct Case {
    const char* Name;
    const char* DefName;
    bool DefMarked;
    std::vector<std::string> Columns;
    std::string Warning;
  };
  const std::string renamed =
      "The collection contained base and derived items with the same a name. The derived item "
      "was renamed to a_New";
  const std::string ignored =
      "The collection contained base and derived items with the same a name. The base item was "
      "ignored";
  const Case cases[] = {
      {"own definition: renamed", "A", false, {"A:base", "a_New:stored"}, renamed},
      {"inherited definition: replaces", "A", true, {"a:stored"}, ignored},
      {"no definition of that name: replaces", "Z", false, {"a:stored"}, ignored},
      {"no definitions at all: replaces", nullptr, false, {"a:stored"}, ignored},
  };
  // Builds the path View, Columns, Item below a grid, once with "A" in the base and once with "a"
  // in the stored element, so the two column names collide without regard to case.
  auto column = [](IQZConfigWriterElement* grid, const char* name, const char* caption) {
    auto cols = grid->get_Elements()->Add("View", nullptr)->get_Elements()->Add("Columns", nullptr);
    auto c = cols->get_Elements()->GetSequence("Item")->Add(nullptr);
    c->WriteString("Name", name);
    c->WriteString("Caption", caption);
  };
  for (const Case& c : cases) {
    fBase->Elements()->ClearItems();
    fStored->Elements()->ClearItems();
    fLog->Clear();
    column(fBase->GetWriterElements()->Add("Grid", nullptr).get(), "A", "base");
    auto grid = fStored->GetWriterElements()->Add("Grid", nullptr);
    // Definitions are written to the stored grid alone. A marked one stands for a definition
    // inherited from the base, an unmarked one for a definition the derived object added itself.
    if (c.DefName) {
      auto def = grid->get_Elements()
                     ->Add("ColumnDefs", nullptr)
                     ->get_Elements()
                     ->GetSequence("Item")
                     ->Add(nullptr);
      def->WriteString("Name", c.DefName);
      if (c.DefMarked) def->WriteBoolean("__derived", true);
    }
    column(grid.get(), "a", "stored");
    // The walk starts at the merged Root and passes through Grid, because the outcome depends on
    // ColumnDefs, which sits beside View and outside the collection being merged.
    auto view = WrapDerivedReader(fStored.get(), fBase.get())
                    ->get_Elements()
                    ->ItemByName("Grid")
                    ->get_Elements()
                    ->ItemByName("View");
    auto seq = view->get_Elements()->ItemByName("Columns")->get_Elements()->GetSequence("Item");
    std::vector<std::string> got;
    while (seq->MoveNext())
      got.push_back(seq->get_Current()->ReadString("Name") + ":" +
                    seq->get_Current()->ReadString("Caption"));
    EXPECT_EQ(got, c.Columns) << c.Name;
    EXPECT_EQ(Warnings(), std::vector<std::string>{c.Warning}) << c.Name;
  }
}

// A base that is itself stored: an item derived from a base entry marked deleted reads only
// what it stores, otherwise it reads through to the base entry.
TEST_F(DerivedMergeTest, ItemsOverDeletedBaseEntriesAreNotMerged) {
  for (bool deleted : {false, true}) {
    // Replaces the base from SetUp, since this base has to carry marks itself and so needs the
    // scheme of a stored configuration.
    fConfigs.push_back(S.NewStoredConfig());
    fBase = Ref<TQZConfigElement>(fConfigs.back()->Elements()->AddElement("Root", true, nullptr));
    fStored->Elements()->ClearItems();
    Add(fBase.get(), "NItem", [&](IQZConfigWriterElement* e) {
      e->WriteBoolean("__derived", true);
      // The base entry has no Name, just a "__baseName", and the stored item still finds it: "a"
      // matches "A" through that key.
      e->WriteString("__baseName", "A");
      if (deleted) e->WriteBoolean("__deleted", true);
      e->WriteString("Caption", "from base");
    });
    Add(fStored.get(), "NItem", DerivedFromName("a"));
    auto seq = WrapDerivedReader(fStored.get(), fBase.get())->get_Elements()->GetSequence("NItem");
    ASSERT_TRUE(seq->MoveNext());
    // With a live base entry the caption is inherited. With a deleted one it reads as empty text,
    // yet the item itself is still listed in both rounds.
    EXPECT_EQ(seq->get_Current()->ReadString("Caption"), deleted ? "" : "from base") << deleted;
    EXPECT_FALSE(seq->MoveNext());
  }
}

TEST_F(DerivedMergeTest, CollisionAndOrphanMessages) {
  struct Case {
    const char* Seq;
    std::function<void(TQZConfigElement*)> Base, Stored;
    std::string Warning;
  };
  // Returns a filler that appends an unmarked item with the given ID and caption, so the same
  // helper can supply either side of a collision.
  auto id = [](int32_t v, const char* caption = "") {
    return [=](TQZConfigElement* root, const char* seq) {
      Add(root, seq, [=](IQZConfigWriterElement* e) {
        e->WriteInt32("ID", v);
        e->WriteString("Caption", caption);
      });
    };
  };
  const Case cases[] = {
      {"GItem", [](TQZConfigElement*) {},
       [](TQZConfigElement* r) {
         Add(r, "GItem", [](IQZConfigWriterElement* e) {
           // A marked item without a base counterpart. The warning names whichever key the
           // collection uses, here the Guid and in the next case the integer 7.
           e->WriteBoolean("__derived", true);
           e->WriteGuid("__baseGuid", kG1);
         });
       },
       "No base element for the derived collection element with "
       "{11111111-2222-3333-4444-555555555555} identifier"},
      {"IItem", [](TQZConfigElement*) {},
       [](TQZConfigElement* r) {
         Add(r, "IItem", [](IQZConfigWriterElement* e) {
           e->WriteBoolean("__derived", true);
           e->WriteInt32("__baseID", 7);
         });
       },
       "No base element for the derived collection element with identifier 7"},
      {"IItem2", [&](TQZConfigElement* r) { id(1, "base")(r, "IItem2"); },
       [&](TQZConfigElement* r) { id(1, "stored")(r, "IItem2"); },
       "The collection contained base and derived items with the same identifier 1. The base "
       "item was ignored"},
  };
  for (const Case& c : cases) {
    fBase->Elements()->ClearItems();
    fStored->Elements()->ClearItems();
    fLog->Clear();
    c.Base(fBase.get());
    c.Stored(fStored.get());
    auto seq = WrapDerivedReader(fStored.get(), fBase.get())->get_Elements()->GetSequence(c.Seq);
    std::vector<std::string> captions;
    while (seq->MoveNext()) captions.push_back(seq->get_Current()->ReadString("Caption"));
    // The two orphan cases leave nothing to walk. In IItem2 the stored item replaces the base item
    // with the same ID, so just "stored" remains.
    EXPECT_EQ(captions, std::string(c.Seq) == "IItem2" ? std::vector<std::string>{"stored"}
                                                       : std::vector<std::string>{})
        << c.Seq;
    EXPECT_EQ(Warnings(), std::vector<std::string>{c.Warning}) << c.Seq;
  }
}

TEST_F(DerivedMergeTest, MarkedAtomicChildIsMergedWithAHint) {
  auto base = fBase->GetWriterElements()->Add("Frame", nullptr);
  base->WriteInt32("A", 1);
  base->WriteString("T", "base");
  auto stored = fStored->GetWriterElements()->Add("Frame", nullptr);
  // The mark asks for merging although the scheme treats Frame as atomic. The reader complies: A
  // comes from the base and T from the stored element.
  stored->WriteBoolean("__derived", true);
  stored->WriteString("T", "mine");
  auto frame = WrapDerivedReader(fStored.get(), fBase.get())->get_Elements()->FindItem("Frame");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->ReadInt32("A"), 1);
  EXPECT_EQ(frame->ReadString("T"), "mine");
  std::vector<std::string> hints;
  for (const auto& rec : fLog->Records())
    if (rec.Level == llHint) hints.push_back(rec.Message);
  // The conversion is reported at hint level, so Warnings would not show it and the records are
  // filtered here separately.
  EXPECT_EQ(hints, std::vector<std::string>{"When reading the atomic element of Frame "
                                            "configuration converting will be performed"});
}

TEST_F(DerivedMergeTest, DuplicateKeysAmongBaseOrStoredItemsFail) {
  struct Case {
    const char* Name;
    // Runs after both sides were emptied, so each case sees nothing but the items it adds itself.
    std::function<void()> Fill;
    const char* Seq;
    std::string Error;
  };
  auto guid = [](TGUID g) { return [=](IQZConfigWriterElement* e) { e->WriteGuid("Guid", g); }; };
  constexpr TGUID kG2 = Guid("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
  const Case cases[] = {
      {"Guid among base items",
       [&] {
         Add(fBase.get(), "GItem", guid(kG1));
         Add(fBase.get(), "GItem", guid(kG1));
       },
       "GItem",
       "The collection contains more than one item with {11111111-2222-3333-4444-555555555555} "
       "identifier"},
      {"Guid among stored items",
       [&] {
         Add(fStored.get(), "GItem", guid(kG2));
         Add(fStored.get(), "GItem", guid(kG2));
       },
       "GItem",
       "The collection contains more than one item with {AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE} "
       "identifier"},
      {"Name among stored items, without regard to case",
       [&] {
         Add(fStored.get(), "NItem", Named("x"));
         Add(fStored.get(), "NItem", Named("X"));
       },
       "NItem", "The collection contains more than one item with X name"},
  };
  for (const Case& c : cases) {
    fBase->Elements()->ClearItems();
    fStored->Elements()->ClearItems();
    c.Fill();
    // Asking for the sequence is enough to fail; no item has to be read. The duplicates sit on one
    // side each time, so no base-to-stored match is involved.
    EXPECT_EQ(ErrorOf([&] {
                WrapDerivedReader(fStored.get(), fBase.get())->get_Elements()->GetSequence(c.Seq);
              }),
              c.Error)
        << c.Name;
  }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Copying keeps the type marks a tree has and adds none: a copy of a stored form or of a plain
// object writes the same XML as its source.
class DerivedCopyTest : public testing::DerivedConfigTest {};

TEST_F(DerivedCopyTest, CopiesWriteTheSameFormsAsTheirSource) {
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    testing::ModelRandom rnd(seed, seed % 3 == 0, seed % 10 == 0);
    testing::RootModel b = rnd.NewRoot();
    testing::RootModel d = rnd.Edit(b);
    auto base = Plain(b);
    auto edited = Plain(d);
    auto stored = Stored(edited.get(), base.get());

    // The copy needs a stored configuration as its target, because the marks and base keys of the
    // source have to be valid attributes there.
    fConfigs.push_back(S.NewStoredConfig());
    Ref<TQZConfigElement> storedCopy(
        fConfigs.back()->Elements()->AddElement("Root", true, nullptr));
    storedCopy->Load(stored.get());
    // Compared as XML text, so a mark lost or added by Load would show up as a difference.
    EXPECT_EQ(XmlBody(storedCopy.get()), XmlBody(stored.get()));

    // The plain object goes into a base configuration instead, whose scheme has no bookkeeping
    // keys; its copy must come out with none.
    fConfigs.push_back(S.NewBaseConfig());
    Ref<TQZConfigElement> plainCopy(fConfigs.back()->Elements()->AddElement("Root", true, nullptr));
    plainCopy->Load(edited.get());
    EXPECT_EQ(XmlBody(plainCopy.get()), XmlBody(edited.get()));

    fConfigs.clear();
  }
}

}  // namespace
}  // namespace qz
