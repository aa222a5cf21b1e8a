/*
 * Exercises guided and named-guided collections through their C++ methods and their interfaces,
 * with plain named collections run beside them where the two must agree. The recurring path is:
 * create items, change a key (GUID or name), then look the item up again to see that the list and
 * the GUID and name indexes still tell the same story. Outside a bracket a clash is refused at
 * once, while inside one it passes and the outermost end reports it, so the order of Begin, edit
 * and End calls is part of what is tested. Refused calls are followed by checks that the item, the
 * indexes, the notification count and the bracket counters are as they should be. The scheme tests
 * share classes that are registered once through EnsureRegistered.
 */
#include "config/guided_collection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "config/config_values.h"
#include "config/testing/config_test_types.h"
#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/events/brackets.h"
#include "core/platform/sysutils.h"
#include "core/testing/error_of.h"
#include "core/text/format.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Tests compare this braced text with literals, so a mismatch shows two readable GUIDs.
std::string Text(const TGUID& g) { return GuidToString(g); }

// The same-identifiers error names the two items in list order, wherever they live in memory.
::testing::AssertionResult IsSameGuidsError(const std::string& message, std::string_view a,
                                            std::string_view b, std::string_view guid) {
  // Builds the whole expected sentence, so wording, quoting and order are compared in one go.
  auto text = [&](std::string_view x, std::string_view y) {
    return "\"" + std::string(x) + "\" and \"" + std::string(y) + "\" items have the same \"" +
           std::string(guid) + "\" identifiers";
  };
  // Just the order a, b is accepted; the same sentence with the two names swapped is a failure,
  // and the actual message is printed.
  if (message == text(a, b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "message: " << message;
}

// Options() is virtual and has no setter in the collection, so the options travel as template
// arguments and each combination is a class of its own. TOptNamedGuided<> has no options and
// therefore no name index, which some tests need in order to reach the GUID check behind a name
// clash.
template <TQZCollectionOption... O>
class TOptNamedGuided : public TQZNamedGuidedCollection {
  QZ_CLASS(TOptNamedGuided, TQZNamedGuidedCollection)

 public:
  using TQZNamedGuidedCollection::TQZNamedGuidedCollection;
  // An empty pack expands to {}, the same answer as the base class gives.
  TQZCollectionOptions Options() const override { return {O...}; }
};

// Turns on the generated display names that the guided collection leaves off by default.
class TAutoDisplay : public TQZGuidedCollection {
  QZ_CLASS(TAutoDisplay, TQZGuidedCollection)

 public:
  using TQZGuidedCollection::TQZGuidedCollection;
  bool AutoDisplayNames() const override { return true; }
};

// The named-guided collection's index reports equal names left at a bracket's end with the
// collection as sender.
TEST(NamedGuidedCollection, SameNamesAtBracketEndNameTheCollection) {
  // The name index is switched on by coNameIndex; the error expected here is its report, not the
  // refusal of a single rename.
  auto c = NewOwned<TOptNamedGuided<coNameIndex>>(nullptr, TQZItemClass{});
  static_cast<TQZNamedGuidedCollectionItem*>(c->CreateItem())->SetName("Rate");
  auto* b = static_cast<TQZNamedGuidedCollectionItem*>(c->CreateItem());
  // The second item starts under another name because setting "Rate" here, outside a bracket,
  // would be refused at once.
  b->SetName("Cost");
  c->BeginUpdate();
  // The rename also derives the same GUID as the first item has, so two clashes are pending when
  // the bracket closes. The text expected below shows that the name clash is the one reported.
  b->SetName("Rate");
  // Caught by hand and not through ErrorOf, because the sender has to be checked as well as the
  // text.
  try {
    c->EndUpdate();
    ADD_FAILURE() << "no error";
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "\"Rate\" and \"Rate\" items have the same \"Rate\" names");
    EXPECT_EQ(e.Sender().get(), static_cast<TQZObject*>(c.get()));
  }
}

// Vectors computed independently: Python's uuid.UUID(bytes=hashlib.md5(key).digest(), version=3).
TEST(NameGuid, PinnedVectors) {
  // The expected values are literals and not a second call of NameGuid, so a changed folding or
  // hash cannot agree with itself. A failure here means that names no longer give the GUIDs that
  // saved items carry. In each row the third group starts with 3, the version digit: "Rate" gives
  // ...-383F-....
  struct Case {
    std::string_view name;
    TQZCollectionOptions options;
    std::string_view guid;
  } cases[] = {
      {"Rate", {}, "{79521CDE-A3EF-383F-917D-31C49F9082F5}"},                 // key RATE
      {"rate", {}, "{79521CDE-A3EF-383F-917D-31C49F9082F5}"},                 // case ignored
      {"Rate", {coCaseSensitive}, "{DCB66FF6-E4A2-317A-9E22-183779939C9D}"},  // key Rate
      {"Rate2", {}, "{E65559E0-2CA0-3A29-B9DB-1E4F5A052BDA}"},
      {"äpfel", {}, "{C267E28A-C9B1-3334-A976-80D7164B578D}"},               // locale: ÄPFEL
      {"äpfel", {coIdentifiers}, "{BCB94C77-39D3-38D7-8479-FE5611BF4782}"},  // ASCII only: äPFEL
  };
  // The name is printed on failure, since the loop would otherwise not tell which row broke.
  for (const Case& c : cases) EXPECT_EQ(Text(NameGuid(c.name, c.options)), c.guid) << c.name;
}

// In a namespace the same folding applies, then the namespace comes before the key. Computed
// as Python's uuid.uuid3(namespace, key).
TEST(NameGuid, PinnedVectorsInANamespace) {
  // An arbitrary fixed namespace; the expected values below hold for this one alone.
  constexpr TGUID kNamespace = Guid("{73EE55B3-5DA1-3ED1-825C-EB44995D75F5}");
  struct Case {
    std::string_view name;
    TQZCollectionOptions options;
    std::string_view guid;
  } cases[] = {
      {"DataSource", {coIdentifiers}, "{9DC72A3F-56BF-3BFC-84EC-F979DAF4DA6B}"},  // DATASOURCE
      {"datasource", {coIdentifiers}, "{9DC72A3F-56BF-3BFC-84EC-F979DAF4DA6B}"},
      {"Rate", {coCaseSensitive}, "{EE4446CC-B376-3932-82B9-CD67F883BE44}"},  // Rate
      {"Rate", {}, "{7665A9D6-8BA0-3DBA-AB90-4E605E3204DC}"},                 // RATE
      {"äpfel", {}, "{425D874B-6291-362F-B453-5E73F4E12CB5}"},                // ÄPFEL
      {"äpfel", {coIdentifiers}, "{1E50F74D-44C6-31BB-AB89-5FF4622942D2}"},   // äPFEL
  };
  // Same folding rows as without a namespace, but through the three-argument form, so a difference
  // between the two overloads' folding would show here.
  for (const Case& c : cases)
    EXPECT_EQ(Text(NameGuid(c.name, c.options, kNamespace)), c.guid) << c.name;
  // Without the namespace the GUID differs.
  EXPECT_NE(NameGuid("DataSource", {coIdentifiers}),
            NameGuid("DataSource", {coIdentifiers}, kNamespace));
}

// A collection of class C owned by the test.
template <class C>
struct TestCollection {
  // With an empty item class the collection creates items of its own base kind, which is why the
  // tests may static_cast the result of CreateItem to the matching item type.
  qz::Owned<C> c = NewOwned<C>(nullptr, TQZItemClass{});
};

// A query with a nil out pointer answers E_POINTER on collections and items, also for the
// identifiers their weak-reference and item-reference answers serve.
TEST(CollectionQueries, NilOutPointerAnswersEPointer) {
  // One collection of each kind is kept in a local variable up to the end of the test, because the
  // table below holds raw pointers to the collections and to their items.
  auto referenced = TQZIntfCollection::CreateDetached<TQZReferencedCollection>(TQZItemClass{});
  qz::Owned<TQZCollection> named =
      NewOwned<TQZCollection>(nullptr, ItemClassOf<TQZCollectionItem>());
  qz::Owned<TQZGuidedCollection> guided = NewOwned<TQZGuidedCollection>(nullptr, TQZItemClass{});
  // Collections and items are listed separately since their queries are answered by different
  // classes; the name beside each entry labels a failure.
  const std::pair<const char*, IUnknown*> entries[] = {
      {"TQZReferencedCollection", referenced->GetUnknownEntry()},
      {"TQZReferencedCollectionItem", referenced->Add()->GetUnknownEntry()},
      {"TQZCollection", named->GetUnknownEntry()},
      {"TQZCollectionItem", named->CreateItem()->GetUnknownEntry()},
      {"TQZGuidedCollection", guided->GetUnknownEntry()},
      {"TQZGuidedCollectionItem", guided->CreateItem()->GetUnknownEntry()},
  };
  // Mixes the base identifier with those answered through extra paths, so that none of these paths
  // writes through the out pointer before testing it.
  const TGUID iids[] = {IUnknown::IID, IQZReference::IID, IQZItemReference::IID, IQZDisposed::IID,
                        IID_DisposeRequest};
  for (const auto& [name, entry] : entries) {
    // A missing entry stops the test here, as the loop below calls through the pointer.
    ASSERT_NE(entry, nullptr) << name;
    for (const TGUID& iid : iids)
      EXPECT_EQ(entry->QueryInterface(iid, nullptr), E_POINTER) << name << " " << GuidToString(iid);
  }
}

// Follows one item's GUID from the random one it gets on creation to an assigned one, then tries
// to give the same GUID to a second item, outside a bracket and inside one.
TEST(GuidedCollection, ItemsGetRandomIndexedGuids) {
  TestCollection<TQZGuidedCollection> o;
  auto* a = static_cast<TQZGuidedCollectionItem*>(o.c->CreateItem());
  ASSERT_FALSE(a->Guid().IsEmpty());
  // The top four bits of D3 are the GUID's version: a D3 of 0x4A31 shifted right by 12 gives 4,
  // the random kind.
  EXPECT_EQ((a->Guid().D3 >> 12), 4);
  EXPECT_EQ(o.c->FindItemByGuidInternal(a->Guid()), a);
  const TGUID g = Guid("{11111111-2222-3333-4444-555555555555}");
  // The index entry has to move with the field; the lookup on the next line would miss the item if
  // it stayed under the random GUID.
  a->SetGuid(g);
  EXPECT_EQ(o.c->GetItemByGuid(g), a);
  // An unknown GUID is an ordinary answer of -1 here, whereas GetItemByGuid raises for it.
  EXPECT_EQ(o.c->IndexOfGuid(NewRandomGuid()), -1);
  EXPECT_EQ(ErrorOf<EQZException>(
                [&] { o.c->GetItemByGuid(Guid("{00000000-0000-0000-0000-000000000001}")); }),
            "Item with {00000000-0000-0000-0000-000000000001} identifier not found");
  auto* b = static_cast<TQZGuidedCollectionItem*>(o.c->CreateItem());
  // No bracket is open, so the duplicate is refused in SetGuid itself, before anything is stored.
  EXPECT_EQ(ErrorOf<EQZException>([&] { b->SetGuid(g); }),
            "Item with identifier {11111111-2222-3333-4444-555555555555} already exists");
  EXPECT_EQ(o.c->FindItemByGuidInternal(g), a);  // b kept its own key
  EXPECT_NE(o.c->FindItemByGuidInternal(b->Guid()), nullptr);
  // Inside a bracket the duplicate passes; the outermost end reports it.
  a->SetDisplayName("A");
  // The display names are there for the message checked next, which names the items by them.
  b->SetDisplayName("B");
  // The text tells where the error came from. Had SetGuid refused the duplicate, the message would
  // be "already exists"; the "have the same" form comes from the check at the bracket's end.
  EXPECT_TRUE(IsSameGuidsError(ErrorOf<EQZException>([&] {
                                 o.c->BeginChange();
                                 b->SetGuid(g);
                                 o.c->EndChange(true);
                               }),
                               "A", "B", "{11111111-2222-3333-4444-555555555555}"));
}

// Random adds, deletions, moves and GUID changes inside an update bracket, where items may share
// a GUID: after every step a lookup answers, of the items of the GUID, the one of the lowest
// address, and the check names the first two such items (in list order) of the smallest shared
// GUID, GUIDs ordered by their first eight bytes, then their last eight, each read as a
// little-endian number. Both are worked out here the plain way, from the list.
TEST(GuidedCollection, LookupsAndTheCheckAgreeWithAPlainWalkOfTheList) {
  // Rebuilds the order of the index from the raw bytes. The loop runs from byte 7 down to byte 0,
  // so byte 0 ends up least significant: bytes 01 02 followed by six zeros give 0x0201, which is
  // 513. The head is compared before the tail because std::pair compares its first member first.
  auto key = [](const TGUID& g) {
    uint8_t bytes[16];
    std::memcpy(bytes, static_cast<const void*>(&g), 16);
    uint64_t head = 0, tail = 0;
    for (int i = 7; i >= 0; --i) {
      head = (head << 8) | bytes[i];
      tail = (tail << 8) | bytes[8 + i];
    }
    return std::pair{head, tail};
  };
  // Fixed seeds make std::mt19937 yield the same numbers on each run, and the trace names the seed
  // of a failing one.
  for (const uint32_t seed : {1u, 7u, 2026u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // A few GUIDs, some alike in their first eight bytes and some in their last eight, so
    // that both halves of the order are met.
    std::vector<TGUID> pool;
    // Declared outside the loop on purpose: bytes that a round does not overwrite keep their value
    // from the round before, and that is how neighbours come to share a half.
    uint8_t bytes[16] = {};
    // Round 0 draws all 16 bytes. Round 1 redraws bytes 8 to 15 and so shares its first half with
    // round 0. Round 2 redraws bytes 0 to 7 and shares its last half with round 1. Round 3 starts
    // afresh, and so on up to round 6.
    for (int i = 0; i < 7; ++i) {
      for (int b = 0; b < 16; ++b)
        if (i % 3 == 0 || (i % 3 == 1) == (b >= 8)) bytes[b] = random() & 0xFF;
      TGUID g;
      std::memcpy(static_cast<void*>(&g), bytes, 16);
      pool.push_back(g);
    }
    TestCollection<TQZGuidedCollection> o;
    // Stays open over all the steps, since outside a bracket the first add or change with a GUID
    // already in use would be refused.
    o.c->BeginUpdate();
    // Numbers the display names, so I0, I1 and so on stay unique and a message identifies exactly
    // one pair of items.
    int named = 0;
    for (int step = 0; step < 600; ++step) {
      const int32_t count = o.c->GetCount();
      // Of ten values four add, two delete, two change a GUID and two move. The list therefore
      // grows by about 0.2 items a step, to roughly 120 after 600 steps, and with seven GUIDs to
      // choose from most items share theirs.
      const int op = static_cast<int>(random() % 10);
      const TGUID& guid = pool[random() % pool.size()];
      // An empty list forces an add; the other branches take a random number modulo count and
      // would divide by zero.
      if (op < 4 || count == 0) {
        o.c->AddItemWithGuid(guid)->SetDisplayName("I" + std::to_string(named++));
      } else if (op < 6) {
        o.c->Delete(static_cast<int32_t>(random() % count));
      } else if (op < 8) {
        o.c->GuidedItemAt(static_cast<int32_t>(random() % count))->SetGuid(guid);
      } else {
        o.c->Move(static_cast<int32_t>(random() % count), static_cast<int32_t>(random() % count));
      }
      SCOPED_TRACE(step);
      // An ordered map, because the check must name the smallest shared GUID: walking it from the
      // front meets that key first.
      std::map<std::pair<uint64_t, uint64_t>, std::vector<TQZGuidedCollectionItem*>> byKey;
      for (int32_t i = 0; i < o.c->GetCount(); ++i)
        byKey[key(o.c->GuidedItemAt(i)->Guid())].push_back(o.c->GuidedItemAt(i));
      // std::less gives a total order even for pointers into unrelated allocations, which the
      // plain < operator does not promise.
      for (auto& [k, items] : byKey)
        std::sort(items.begin(), items.end(), std::less<const TQZGuidedCollectionItem*>());
      // Walks the whole pool and not just the GUIDs in use, so that a GUID whose last holder was
      // deleted or changed must answer nullptr.
      for (const TGUID& g : pool) {
        auto it = byKey.find(key(g));
        ASSERT_EQ(o.c->FindItemByGuidInternal(g), it == byKey.end() ? nullptr : it->second[0]);
      }
      // What ErrorOf answers when nothing is raised; it stays the expectation as long as no GUID
      // has two holders.
      std::string expected = testing::kNoError;
      for (const auto& [k, items] : byKey) {
        if (items.size() < 2) continue;
        // The pair is picked by address and only then put in list order. With holders at ascending
        // addresses and list indexes 5, 2 and 0, the first two are taken and swapped, so the
        // message names index 2 and then index 5, and index 0 is not mentioned.
        const TQZGuidedCollectionItem* first = items[0];
        const TQZGuidedCollectionItem* second = items[1];
        if (second->GetIndex() < first->GetIndex()) std::swap(first, second);
        expected = "\"" + first->GetDisplayName() + "\" and \"" + second->GetDisplayName() +
                   "\" items have the same \"" + Text(items[0]->Guid()) + "\" identifiers";
        break;
      }
      // CheckGuids is called directly and answers for the current state even though the update
      // bracket is still open.
      ASSERT_EQ(ErrorOf<EQZException>([&] { o.c->CheckGuids(); }), expected);
    }
    // Without shared GUIDs the bracket closes quietly.
    for (int32_t i = 0; i < o.c->GetCount(); ++i) o.c->GuidedItemAt(i)->NewGuid();
    // The fresh GUIDs given on the line above removed the clashes; otherwise closing the outermost
    // bracket would raise.
    EXPECT_EQ(ErrorOf<EQZException>([&] { o.c->EndUpdate(); }), testing::kNoError);
  }
}

// A load does not stop at the element that repeats a GUID. It takes in both items and the check at
// its end reports the pair.
TEST(GuidedCollection, LoadWithDuplicateGuidsRaisesAtTheEnd) {
  // A scheme made by hand with the two attributes that matter, so the test does not depend on the
  // registered item types.
  Ref<IQZConfigSchemeType> itemType =
      testing::TypeMaker("TItem").Guid("Guid").StringEx("DisplayName", "").Get();
  auto config = CreateConfig(
      testing::SchemeWith({{"Coll", testing::TypeMaker("TColl").Seq("Item", itemType).Get()}})
          .get());
  Ref<IQZConfigWriterElement> e = config->get_Elements()->Add("Coll", nullptr);
  auto seq = e->get_Elements()->GetSequence("Item");
  const TGUID g = Guid("{AAAAAAAA-2222-3333-4444-555555555555}");
  // Both elements carry the same GUID and differ in display name, which is how the message can be
  // tied to the elements.
  for (const char* name : {"first", "second"}) {
    auto child = seq->Add(nullptr);
    child->WriteGuid("Guid", g);
    child->WriteString("DisplayName", name);
  }
  TestCollection<TQZGuidedCollection> o;
  // "first" before "second" is the order of the elements, hence of the loaded list.
  EXPECT_TRUE(IsSameGuidsError(
      ErrorOf<EQZException>([&] { o.c->LoadItems(e.As<IQZConfigReaderElement>().get()); }), "first",
      "second", "{AAAAAAAA-2222-3333-4444-555555555555}"));

  // A round trip keeps the GUIDs.
  TestCollection<TQZGuidedCollection> src;
  // The item keeps its random GUID, so the value compared at the end can have come through the
  // saved element alone.
  auto* x = static_cast<TQZGuidedCollectionItem*>(src.c->CreateItem());
  // Adds a second "Coll" element to the same configuration; the one holding the duplicates is not
  // touched.
  Ref<IQZConfigWriterElement> saved = config->get_Elements()->Add("Coll", nullptr);
  src.c->SaveItems(saved.get());
  TestCollection<TQZGuidedCollection> dst;
  dst.c->LoadItems(saved.As<IQZConfigReaderElement>().get());
  ASSERT_EQ(dst.c->GetCount(), 1);
  EXPECT_EQ(dst.c->GuidedItemAt(0)->Guid(), x->Guid());
}

// A refused add leaves nothing behind: the list, the ID counter's items and the GUID index stay
// as they were.
TEST(GuidedCollection, RefusedAddWithGuidLeavesNoOrphan) {
  // The add is made outside a bracket, so the duplicate is refused immediately and the item
  // created for it has to be taken back out.
  TestCollection<TQZGuidedCollection> o;
  TQZGuidedCollectionItem* first = o.c->AddItemWithGuid(NewRandomGuid());
  const TGUID g = first->Guid();
  EXPECT_EQ(ErrorOf<EQZException>([&] { o.c->AddItemWithGuid(g); }),
            "Item with identifier " + Text(g) + " already exists");
  ASSERT_EQ(o.c->GetCount(), 1);
  EXPECT_EQ(o.c->GuidedItemAt(0), first);
  // A lookup that answered the refused item, or nothing, would mean that undoing the add had
  // damaged the entry of the first one.
  EXPECT_EQ(o.c->FindItemByGuidInternal(g), first);
  EXPECT_NO_THROW(o.c->CheckGuids());
}

TEST(NamedGuidedCollection, RefusedAddWithGuidAndNameLeavesNoOrphan) {
  TestCollection<TOptNamedGuided<coNameIndex>> o;
  TQZNamedGuidedCollectionItem* first = o.c->AddItemWithGuidAndName(NewRandomGuid(), "A");
  const TGUID g = first->Guid();
  // "B" would be acceptable as a name, so the refusal comes from the GUID alone and the name must
  // not stay behind in the name index.
  EXPECT_EQ(ErrorOf<EQZException>([&] { o.c->AddItemWithGuidAndName(g, "B"); }),
            "Item with identifier " + Text(g) + " already exists");
  ASSERT_EQ(o.c->GetCount(), 1);
  EXPECT_EQ(o.c->FindItemByNameInternal("B"), nullptr);
  EXPECT_EQ(o.c->FindItemByNameInternal("A"), first);
}

// Guided items answer the item interfaces, so their item reference reaches them.
TEST(GuidedCollection, ItemReferenceResolvesToTheLiveItem) {
  // Checks the weak reference from both ends: it reaches the item while that lives and answers
  // nothing once the item is freed.
  TestCollection<TQZNamedGuidedCollection> o;
  // Both items are created before the body first runs, because the list is built up front. Freeing
  // the first one in the body therefore happens while the second is still in the collection.
  for (TQZGuidedCollectionItem* item :
       {static_cast<TQZGuidedCollectionItem*>(o.c->AddItemWithGuid(NewRandomGuid())),
        static_cast<TQZGuidedCollectionItem*>(o.c->AddItemWithGuidAndName(NewRandomGuid(), "N"))}) {
    IUnknown* unk = item->GetUnknownEntry();
    ASSERT_NE(unk, nullptr);
    Ref<IQZItem> asItem = Ref<IUnknown>(unk).As<IQZItem>();
    ASSERT_TRUE(asItem);
    Ref<IQZCustomCollectionItem> custom = Ref<IUnknown>(unk).As<IQZCustomCollectionItem>();
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->get_DisplayName(), item->GetDisplayName());
    // The casts choose one path on purpose. The named-guided class carries the guided interface
    // twice, once from its base class and once beneath its named interface, so a direct cast to
    // the common base would be ambiguous.
    EXPECT_EQ(custom->GetCustomCollection().get(),
              static_cast<IQZCustomCollection*>(
                  static_cast<IQZGuidedCollection*>(static_cast<TQZGuidedCollection*>(o.c.get()))));

    Ref<IQZItemReference> ref = item->GetItemReference();
    ASSERT_TRUE(ref);
    // A query on the item and GetItemReference must lead to one and the same reference object.
    EXPECT_EQ(Ref<IUnknown>(unk).As<IQZItemReference>().get(), ref.get());
    EXPECT_EQ(Ref<IUnknown>(unk).As<IQZReference>().get(), static_cast<IQZReference*>(ref.get()));
    EXPECT_EQ(ref->GetItemTarget().get(), asItem.get());
    // Both interface pointers are dropped before Free, so that nothing still points at the item
    // when it goes; the weak reference alone is kept for the checks after it.
    asItem = nullptr;
    custom = nullptr;
    item->Free();
    EXPECT_FALSE(ref->GetItemTarget());
    EXPECT_FALSE(ref->get_Target());
  }
}

TEST(GuidedCollection, AutoDisplayNames) {
  TestCollection<TAutoDisplay> o;
  // The number is the ID plus one: the first item has ID 0 and is shown as "Item1". Generated
  // names count from the ID itself and start with "Item0".
  EXPECT_EQ(o.c->CreateItem()->GetDisplayName(), "Item1");
}

TEST(NamedGuidedCollection, EqualNamesGiveEqualGuidsAcrossCollections) {
  // Two separate collections, so the equal GUIDs can only come from the names and cannot clash
  // with each other.
  TestCollection<TOptNamedGuided<coNameIndex>> one;
  TestCollection<TOptNamedGuided<coNameIndex>> two;
  auto* a = static_cast<TQZNamedGuidedCollectionItem*>(one.c->CreateItem());
  auto* b = static_cast<TQZNamedGuidedCollectionItem*>(two.c->CreateItem());
  a->SetName("Rate");
  // Differs in case only; without coCaseSensitive both names are hashed as RATE.
  b->SetName("rate");
  EXPECT_EQ(a->Guid(), b->Guid());
  EXPECT_EQ(Text(a->Guid()), "{79521CDE-A3EF-383F-917D-31C49F9082F5}");
  // Renaming derives the GUID anew, so the item moves to another entry in both indexes.
  a->SetName("Rate2");
  EXPECT_EQ(Text(a->Guid()), "{E65559E0-2CA0-3A29-B9DB-1E4F5A052BDA}");
  EXPECT_EQ(one.c->FindItemByGuidInternal(a->Guid()), a);
  EXPECT_EQ(one.c->FindItemByGuidInternal(b->Guid()), nullptr);  // old entry moved
  EXPECT_EQ(one.c->FindItemByNameInternal("RATE2"), a);
}

// A repeated assignment answers false and stays silent, so a caller may store the same key again
// without waking the handlers.
TEST(NamedGuidedCollection, SetGuidAndNameWithoutChangeDoesNothing) {
  TestCollection<TOptNamedGuided<coNameIndex>> o;
  auto* a = static_cast<TQZNamedGuidedCollectionItem*>(o.c->CreateItem());
  a->SetName("Rate");
  int updates = 0;
  // Attached after the item has been named, so that only the call under test is counted.
  o.c->OnUpdate = [&](TQZCustomCollection*, TQZCustomCollectionItem*) { ++updates; };
  EXPECT_FALSE(a->SetGuidAndName(a->Guid(), "Rate"));
  EXPECT_EQ(updates, 0);
}

TEST(NamedGuidedCollection, NewGuidOfNamedItemMakesNameUnique) {
  TestCollection<TOptNamedGuided<coNameIndex>> o;
  auto* a = static_cast<TQZNamedGuidedCollectionItem*>(o.c->CreateItem());
  a->SetName("Rate");
  // The bracket lets the second item hold the GUID and name of the first for a moment; outside it
  // SetGuidAndName would be refused.
  o.c->BeginChange();
  auto* b = static_cast<TQZNamedGuidedCollectionItem*>(o.c->CreateItem());
  b->SetGuidAndName(a->Guid(), "Rate");
  // For a named item this changes the name too, since the GUID follows from it. "Rate" is taken,
  // so the item becomes "Rate_1" and takes that name's GUID, which clears both clashes before the
  // bracket closes.
  b->NewGuid();
  o.c->EndChange(true);
  EXPECT_EQ(b->Name(), "Rate_1");
  // Empty options give the same GUID as the collection's own, as coNameIndex plays no part in the
  // folding; only coCaseSensitive and coIdentifiers do.
  EXPECT_EQ(b->Guid(), NameGuid("Rate_1", {}));
}

TEST(NamedGuidedCollection, AutomaticNamesDeriveGuids) {
  TestCollection<TOptNamedGuided<coAutoName, coNameIndex>> o;
  auto* a = static_cast<TQZNamedGuidedCollectionItem*>(o.c->CreateItem());
  // The base name "Item" followed by the ID 0. The GUID checked next is the one derived from that
  // name, not a random one.
  EXPECT_EQ(a->Name(), "Item0");
  EXPECT_EQ(Text(a->Guid()), "{24B52250-5643-38DA-AE41-1F2AB84FD1F8}");
}

// ---------------------------------------------------------------------------------------
// The registered schemes of the item and collection families.

namespace scheme {

// Adds the ID to what a named-guided item stores. The base kinds do not persist it, so a test that
// follows IDs through a save needs this type.
class TIdNamedItem : public TQZNamedGuidedCollectionItem {
  QZ_CLASS(TIdNamedItem, TQZNamedGuidedCollectionItem)
  QZ_PUBLISHED(TIdNamedItem)
};
// The priority puts the ID behind the keys and the display name in the stored order, which
// RegisteredItemTypes pins.
QZ_PUBLISHED_PROPERTIES(TIdNamedItem, QZ_PROP(ID).Caption("ID").Priority(kItemIDPriority))

class TIdNamedCollection : public TQZNamedGuidedCollection {
  // A registered collection whose items store their IDs; the save and load tests use it because
  // its scheme type describes exactly those items.
  QZ_CLASS(TIdNamedCollection, TQZNamedGuidedCollection)
  QZ_PUBLISHED(TIdNamedCollection)

 public:
  // The item class argument is accepted but not used, so the constructor keeps the usual shape
  // while the items are always TIdNamedItem, the type its scheme promises.
  explicit TIdNamedCollection(TQZObject* owner = nullptr, TQZItemClass = {}) noexcept
      : TQZNamedGuidedCollection(owner, ItemClassOf<TIdNamedItem>()) {}
  TQZCollectionOptions Options() const override { return {coNameIndex}; }
};

// Called with the type's builder to declare the "Item" sequence; naming TIdNamedItem here must
// agree with the class passed to the base constructor, or saved items would not fit the scheme.
void DefineIdNamedCollection(IQZPublishedConfigSchemeTypeBuilder* b) {
  DefineCollectionItems(b, TIdNamedItem::StaticClass());
}

// Written out by hand because a collection describes its items through a callback, while the item
// classes get by with a property list.
const TQZPublishedClass& TIdNamedCollection::PublishedClass() {
  // A local static, made once on first use, so the returned reference stays valid and is the same
  // for each caller.
  static const TQZPublishedClass cls(&TIdNamedCollection::StaticClass, {},
                                     &DefineIdNamedCollection);
  return cls;
}

// Items of the other kinds that persist their IDs.
class TIdCustomItem : public TQZCustomCollectionItem {
  QZ_CLASS(TIdCustomItem, TQZCustomCollectionItem)
  QZ_PUBLISHED(TIdCustomItem)
};
QZ_PUBLISHED_PROPERTIES(TIdCustomItem, QZ_PROP(ID).Caption("ID").Priority(kItemIDPriority))

class TIdCollectionItem : public TQZCollectionItem {
  // Derives from the plain named item, so the expected layout has a mandatory name and no GUID.
  QZ_CLASS(TIdCollectionItem, TQZCollectionItem)
  QZ_PUBLISHED(TIdCollectionItem)
};
QZ_PUBLISHED_PROPERTIES(TIdCollectionItem, QZ_PROP(ID).Caption("ID").Priority(kItemIDPriority))

class TIdGuidedItem : public TQZGuidedCollectionItem {
  // The guided counterpart, with a GUID and no name in its layout.
  QZ_CLASS(TIdGuidedItem, TQZGuidedCollectionItem)
  QZ_PUBLISHED(TIdGuidedItem)
};
QZ_PUBLISHED_PROPERTIES(TIdGuidedItem, QZ_PROP(ID).Caption("ID").Priority(kItemIDPriority))

void EnsureRegistered() {
  // The comma expression runs the registration as part of initialising a static, so it happens
  // once however many tests ask for it. Each scheme test asks first, which lets any of them run
  // alone.
  static const bool done =
      (RegisterPublishedClasses<TIdNamedItem, TIdNamedCollection, TIdCustomItem, TIdCollectionItem,
                                TIdGuidedItem>(),
       true);
  (void)done;
}

// Filled by position in Layout and in the expected rows, so the order of the members matters.
struct Attr {
  std::string name;
  TQZSchemeDataType type;
  std::string caption;
  bool optional;
};

// The stored layout of a type: the order in which the tree keeps and writes attributes.
std::vector<Attr> Layout(IQZConfigSchemeType* type) {
  // Acquire and Release form a pair around the walk. The rows are copied into strings in between,
  // so nothing refers to the type information once it is released.
  TQZConfigAttributesTypeInfo* info = TQZConfigAttributesTypeInfo::Acquire(type);
  std::vector<Attr> r;
  for (int32_t i = 0; i < info->Count(); ++i) {
    const auto& e = info->Entry(i);
    r.push_back({e.Name, e.DataType, e.Attribute->get_Caption(), e.Attribute->get_Optional()});
  }
  TQZConfigAttributesTypeInfo::Release(info);
  return r;
}

// Names of the attributes an element holds, in stored order.
std::vector<std::string> Written(IQZConfigReaderElement* element) {
  // The stored order is known to the concrete element class and not to the reader interface, hence
  // the cast. The element passed in must be a TQZConfigElement.
  auto* e = dynamic_cast<TQZConfigElement*>(element);
  std::vector<std::string> r;
  // The type supplies the order and the element tells which attributes are assigned, so the result
  // shows an omitted attribute as a gap in the full layout.
  const TQZConfigAttributesTypeInfo& info = e->Attributes()->TypeInfo();
  for (int32_t i = 0; i < info.Count(); ++i)
    if (element->IsAssigned(info.Entry(i).Name)) r.push_back(info.Entry(i).Name);
  return r;
}

// Pins names, types, captions, the optional flag and the order of the attributes, since together
// they decide what a saved document looks like.
TEST(CollectionSchemes, RegisteredItemTypes) {
  EnsureRegistered();
  const Attr guid{"Guid", sdtGuid, "Guid элемента", false};
  const Attr name{"Name", sdtString, "Name", false};
  // Optional for named-guided items, whose mandatory key is the GUID and which may have no name.
  // For a plain named item the name is the key and must be present.
  const Attr optName{"Name", sdtString, "Name", true};
  const Attr display{"DisplayName", sdtString, "Caption", true};
  const Attr id{"ID", sdtInt32, "ID", false};
  struct Case {
    Ref<IQZConfigSchemeType> type;
    std::vector<Attr> attrs;
  } cases[] = {
      {TQZCustomCollectionItem::PublishedSchemeType(), {display}},
      {TQZCollectionItem::PublishedSchemeType(), {name, display}},
      {TQZGuidedCollectionItem::PublishedSchemeType(), {guid, display}},
      {TQZNamedGuidedCollectionItem::PublishedSchemeType(), {guid, optName, display}},
      // Every kind stores its keys first, then the display name, then the ID.
      {TIdCustomItem::PublishedSchemeType(), {display, id}},
      {TIdCollectionItem::PublishedSchemeType(), {name, display, id}},
      {TIdGuidedItem::PublishedSchemeType(), {guid, display, id}},
      {TIdNamedItem::PublishedSchemeType(), {guid, optName, display, id}},
  };
  for (const Case& c : cases) {
    std::vector<Attr> got = Layout(c.type.get());
    // The sizes must match before the loop indexes both lists by the same position.
    ASSERT_EQ(got.size(), c.attrs.size()) << c.type->get_Name();
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.attrs[i].name) << c.type->get_Name() << " #" << i;
      EXPECT_EQ(got[i].type, c.attrs[i].type) << got[i].name;
      EXPECT_EQ(got[i].caption, c.attrs[i].caption) << got[i].name;
      EXPECT_EQ(got[i].optional, c.attrs[i].optional) << got[i].name;
    }
  }
  // An unregistered subclass shares its ancestor's type; the collections hold "Item" sequences
  // of their item types.
  auto sub = NewOwned<TOptNamedGuided<>>(nullptr, TQZItemClass{});
  EXPECT_EQ(sub->GetConfigSchemeType().get(),
            TQZNamedGuidedCollection::PublishedSchemeType().get());
  // Pairs each collection type with the item type that its "Item" sequence must refer to.
  struct Coll {
    Ref<IQZConfigSchemeType> collection, item;
  } colls[] = {
      {TQZCustomCollection::PublishedSchemeType(), TQZCustomCollectionItem::PublishedSchemeType()},
      {TQZCollection::PublishedSchemeType(), TQZCollectionItem::PublishedSchemeType()},
      {TQZGuidedCollection::PublishedSchemeType(), TQZGuidedCollectionItem::PublishedSchemeType()},
      {TQZNamedGuidedCollection::PublishedSchemeType(),
       TQZNamedGuidedCollectionItem::PublishedSchemeType()},
      {TIdNamedCollection::PublishedSchemeType(), TIdNamedItem::PublishedSchemeType()},
  };
  for (const Coll& c : colls) {
    Ref<IQZConfigSchemeElement> item = c.collection->FindElement("Item");
    ASSERT_TRUE(item) << c.collection->get_Name();
    EXPECT_EQ(item->get_Caption(), "Элемент");
    // Compares pointers: the sequence must hold the very type object that the item class
    // publishes, not an equal copy.
    EXPECT_EQ(item->get_SchemeType().get(), c.item.get()) << c.collection->get_Name();
  }
}

// Saves two items, inspects the written attributes, then loads them into a second collection and
// compares item by item.
TEST(CollectionSchemes, SaveAndLoadThroughRegisteredTypes) {
  EnsureRegistered();
  Ref<IQZConfigSchemeType> type = TIdNamedCollection::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig(CreateScheme("Coll", type.get()).get());
  auto c = NewOwned<TIdNamedCollection>();
  auto* rate = static_cast<TQZNamedGuidedCollectionItem*>(c->CreateItem());
  rate->SetName("Rate");
  auto* cost = static_cast<TQZNamedGuidedCollectionItem*>(c->CreateItem());
  cost->SetName("Cost");
  // A display name different from the name, so one item has to write the attribute and the other
  // must not.
  cost->SetDisplayName("Total cost");
  // Leaves a gap after ID 0, so the checks can tell a stored ID from one handed out anew, which
  // would be 1.
  cost->SetID(7);

  Ref<IQZConfigWriterElement> saved = config->get_Elements()->Add("Coll", nullptr);
  c->SaveItems(saved.get());
  auto reader = saved.As<IQZConfigReaderElement>();
  Ref<IQZConfigReaderElements> items = reader->get_Elements();
  ASSERT_EQ(items->get_Count(), 2);
  // A display name equal to the name is not written.
  EXPECT_EQ(Written(items->getItem(0).get()), (std::vector<std::string>{"Guid", "Name", "ID"}));
  EXPECT_EQ(Written(items->getItem(1).get()),
            (std::vector<std::string>{"Guid", "Name", "DisplayName", "ID"}));
  EXPECT_EQ(Text(items->getItem(0)->ReadGuid("Guid")), "{79521CDE-A3EF-383F-917D-31C49F9082F5}");
  EXPECT_EQ(items->getItem(1)->ReadInt32("ID"), 7);

  auto copy = NewOwned<TIdNamedCollection>();
  copy->LoadItems(reader.get());
  ASSERT_EQ(copy->GetCount(), 2);
  // Items are matched by position, so the order of the list is checked along with the values.
  for (int32_t i = 0; i < 2; ++i) {
    auto* a = c->NamedItemAtIndex(i);
    auto* b = copy->NamedItemAtIndex(i);
    EXPECT_EQ(b->Name(), a->Name());
    EXPECT_EQ(b->GetDisplayName(), a->GetDisplayName());
    EXPECT_EQ(b->ID(), a->ID());
    EXPECT_EQ(Text(b->Guid()), Text(a->Guid()));
  }
  // The loaded IDs are 0 and 7, and the counter continues after the highest: 8, not the item count
  // 2.
  EXPECT_EQ(copy->NextItemID(), 8);
}

// Collections and their items are configuration-persist objects: a document takes them in
// WriteObjectEx / ReadObject, and the document form is the collection's own "Item" run.
TEST(CollectionSchemes, CollectionAndItemsAreConfigPersistObjects) {
  EnsureRegistered();
  Ref<IQZConfigSchemeType> type = TIdNamedCollection::PublishedSchemeType();
  auto c = NewOwned<TIdNamedCollection>();
  auto* rate = static_cast<TQZNamedGuidedCollectionItem*>(c->CreateItem());
  rate->SetName("Rate");
  auto* cost = static_cast<TQZNamedGuidedCollectionItem*>(c->CreateItem());
  cost->SetName("Cost");
  cost->SetDisplayName("Total cost");
  cost->SetID(7);

  // Goes through the interface entry and not the C++ object, as a document knows its persist
  // objects only by interface.
  Ref<IUnknown> unk(c->GetUnknownEntry());
  Ref<IQZConfigPersistEx> persist = unk.As<IQZConfigPersistEx>();
  ASSERT_TRUE(persist);
  // Asking for the base interface or for the extended one must reach the same face of the object.
  EXPECT_EQ(static_cast<IQZConfigPersist*>(persist.get()), unk.As<IQZConfigPersist>().get());
  EXPECT_EQ(persist->get_SchemeType().get(), type.get());
  Ref<IUnknown> itemUnk(cost->GetUnknownEntry());
  Ref<IQZConfigPersistEx> itemPersist = itemUnk.As<IQZConfigPersistEx>();
  ASSERT_TRUE(itemPersist);
  EXPECT_EQ(itemPersist->get_SchemeType().get(), TIdNamedItem::PublishedSchemeType().get());

  Ref<IQZConfig> config = CreateConfig(CreateScheme("Coll", type.get()).get());
  // The document writes the collection straight into its "Coll" element; the two child elements
  // counted below are the collection's items.
  config->WriteObjectEx("Coll", persist.get());
  Ref<IQZConfigReaderElement> saved =
      config->get_Elements()->FindWriter("Coll").As<IQZConfigReaderElement>();
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->get_Elements()->get_Count(), 2);
  EXPECT_EQ(saved->get_Elements()->getItem(1)->ReadInt32("ID"), 7);

  auto copy = NewOwned<TIdNamedCollection>();
  copy->CreateItem();  // replaced by the load
  Ref<IUnknown> copyUnk(copy->GetUnknownEntry());
  // The existing item is dropped by the load, so the count below is 2 and not 3.
  config->ReadObject("Coll", copyUnk.As<IQZConfigPersist>().get());
  ASSERT_EQ(copy->GetCount(), 2);
  EXPECT_EQ(copy->NamedItemAtIndex(0)->Name(), "Rate");
  EXPECT_EQ(copy->NamedItemAtIndex(1)->GetDisplayName(), "Total cost");
  EXPECT_EQ(copy->NamedItemAtIndex(1)->ID(), 7);
  EXPECT_EQ(Text(copy->NamedItemAtIndex(1)->Guid()), Text(cost->Guid()));

  // An item loads from one "Item" element on its own.
  Ref<IQZConfigReaderElement> first = saved->get_Elements()->getItem(0);
  // Makes the value differ from the stored one, so the load has something to put back.
  copy->NamedItemAtIndex(0)->SetDisplayName("Changed");
  Ref<IUnknown> loneUnk(copy->NamedItemAtIndex(0)->GetUnknownEntry());
  copy->BeginChange();
  loneUnk.As<IQZConfigPersist>()->Load(first.get());
  copy->EndChange(false);
  // The element holds no display name, because it equalled the name when saved. Loading therefore
  // clears "Changed" and the getter falls back to the name "Rate".
  EXPECT_EQ(copy->NamedItemAtIndex(0)->GetDisplayName(), "Rate");
}

}  // namespace scheme

// ---------------------------------------------------------------------------------------
// Name generation and key transfer of named-guided collections.

TEST(PairedNames, Generation) {
  // The first try appends the number to the stem; -1 appends nothing. If "Expr3" is taken, the
  // number goes up and the name gets an underscore: "Expr_4" with "Expression4". A stem ending in
  // a number counts on from that number instead: "Col_1" with 2 first tries "Col_12", then
  // "Col_2", then "Col_3". The number wraps from 2147483647 to -2147483648.
  struct Case {
    std::string_view stem, displayStem;
    int32_t number;
    std::vector<std::string> taken;
    std::string_view name, display;
  } cases[] = {
      {"Expr", "Expression", 3, {}, "Expr3", "Expression3"},
      {"Expr", "Expression", 3, {"Expr3"}, "Expr_4", "Expression4"},
      {"Expr", "Expression", 3, {"Expr3", "Expr_4"}, "Expr_5", "Expression5"},
      {"Expr", "Expression", -1, {}, "Expr", "Expression"},
      {"Col_1", "Column_1", 2, {"Col_12"}, "Col_2", "Column_2"},
      {"Col_1", "Column_1", 2, {"Col_12", "Col_2"}, "Col_3", "Column_3"},
      // 32-bit numbers: 2147483647 is followed by -2147483648.
      {"Expr",
       "Expression",
       INT32_MAX,
       {"Expr2147483647"},
       "Expr_-2147483648",
       "Expression-2147483648"},
      {"Col2147483647",
       "Column2147483647",
       -1,
       {"Col2147483647"},
       "Col-2147483648",
       "Column-2147483648"},
  };
  for (const Case& c : cases) {
    // A value that no row expects, so a row in which the display name is left unset cannot pass.
    std::string display = "unchanged";
    // Only names are tested for being taken. The display name follows the number that was settled
    // on and is not checked for clashes.
    auto exists = [&](std::string_view n) {
      return std::find(c.taken.begin(), c.taken.end(), n) != c.taken.end();
    };
    EXPECT_EQ(GeneratePairedName(c.stem, c.displayStem, c.number, exists, display), c.name)
        << c.stem << " " << c.number;
    EXPECT_EQ(display, c.display) << c.stem << " " << c.number;
  }
}

// Returning a display base name switches generation to pairs of name and display name.
// TransferItemKey is made public so that a test can call it directly.
class TExpressions : public TQZNamedGuidedCollection {
  QZ_CLASS(TExpressions, TQZNamedGuidedCollection)

 public:
  using TQZNamedGuidedCollection::TQZNamedGuidedCollection;
  TQZCollectionOptions Options() const override { return {coAutoName, coNameIndex}; }
  std::string ItemBaseName() const override { return "Expr"; }
  std::string DisplayBaseName() const override { return "Expression"; }
  using TQZNamedGuidedCollection::TransferItemKey;
};

TEST(NamedGuidedCollection, PairedNamesForArrivingItems) {
  TestCollection<TExpressions> o;
  // Items arrive unnamed, so coAutoName has the collection generate both names.
  auto add = [&] { return static_cast<TQZNamedGuidedCollectionItem*>(o.c->CreateItem()); };
  TQZNamedGuidedCollectionItem* first = add();
  EXPECT_EQ(first->Name(), "Expr0");
  EXPECT_EQ(first->GetDisplayName(), "Expression0");
  add();
  add();
  // Takes the name that the item with ID 3 would get. The next add then finds "Expr3" in use and
  // has to move on to the number 4.
  first->SetName("Expr3");
  TQZNamedGuidedCollectionItem* fourth = add();  // ID 3, Expr3 is held
  EXPECT_EQ(fourth->Name(), "Expr_4");
  EXPECT_EQ(fourth->GetDisplayName(), "Expression4");
  // The GUID must belong to the name finally chosen, not to the first candidate.
  EXPECT_EQ(Text(fourth->Guid()), Text(NameGuid("Expr_4", {coAutoName, coNameIndex})));
  EXPECT_EQ(o.c->GetItemByName("Expr_4"), fourth);
  EXPECT_EQ(o.c->GetItemByGuid(fourth->Guid()), fourth);
}

TEST(NamedGuidedCollection, TransferItemKeyMovesGuidAndName) {
  TestCollection<TExpressions> o;
  auto* a = static_cast<TQZNamedGuidedCollectionItem*>(o.c->CreateItem());
  auto* b = static_cast<TQZNamedGuidedCollectionItem*>(o.c->CreateItem());
  a->SetName("Rate");
  b->SetName("Other");
  const TGUID rate = a->Guid();
  // Both items are still in the list. The key passes to the second one, whose former entry under
  // "Other" has to disappear with it.
  o.c->TransferItemKey(a, b);
  EXPECT_EQ(b->Name(), "Rate");
  EXPECT_EQ(Text(b->Guid()), Text(rate));
  EXPECT_EQ(o.c->FindItemByNameInternal("Rate"), b);
  EXPECT_EQ(o.c->FindItemByNameInternal("Other"), nullptr);
  EXPECT_EQ(o.c->FindItemByGuidInternal(rate), b);
  // The replaced item leaves without taking the key along; the new one leaves no entry behind.
  o.c->Delete(a->GetIndex());
  // Deleting the first item must not remove the entries for "Rate" and its GUID, which now belong
  // to the other item.
  EXPECT_EQ(o.c->FindItemByNameInternal("Rate"), b);
  EXPECT_EQ(o.c->FindItemByGuidInternal(rate), b);
  o.c->Delete(b->GetIndex());
  // Looks under the old and the new name, as an entry left behind would point at a deleted item.
  EXPECT_EQ(o.c->FindItemByNameInternal("Rate"), nullptr);
  EXPECT_EQ(o.c->FindItemByNameInternal("Other"), nullptr);
  EXPECT_EQ(o.c->FindItemByGuidInternal(rate), nullptr);
}

TEST(NamedGuidedCollection, NameChangeBracket) {
  TestCollection<TOptNamedGuided<coAutoName, coNameIndex>> o;
  // Needed besides the name-change bracket: it holds back the duplicate check while both items are
  // named "Rate".
  o.c->BeginUpdate();
  o.c->BeginNameChange();
  auto* a = static_cast<TQZNamedGuidedCollectionItem*>(o.c->CreateItem());
  auto* b = static_cast<TQZNamedGuidedCollectionItem*>(o.c->CreateItem());
  // Despite coAutoName the item arrives unnamed. The bracket only records that names need fixing,
  // which the flag on the next line shows.
  EXPECT_EQ(a->Name(), "");
  EXPECT_TRUE(o.c->NameFixPending());
  a->SetName("Rate");
  b->SetName("Rate");
  // Passing true asks for the repair. It has to be done before the update's check, as two items
  // still called "Rate" would make EndUpdate raise.
  o.c->EndNameChange(true);
  o.c->EndUpdate();
  EXPECT_EQ(a->Name(), "Rate");
  // The earlier item keeps its name and the later one gets the suffix, together with the GUID of
  // the new name.
  EXPECT_EQ(b->Name(), "Rate_1");
  EXPECT_EQ(Text(b->Guid()), Text(NameGuid("Rate_1", {coAutoName, coNameIndex})));
}

// ---------------------------------------------------------------------------------------
// Copying from interfaces.

constexpr std::string_view kUnsupported =
    "Failed to assign property values of %s object to the object values of the unsupported "
    "interface";

// Fills in the class name of the object that refuses the assignment, not that of the source.
std::string Unsupported(std::string_view cls) { return Format(kUnsupported, {cls}); }

TEST(AssignFrom, Items) {
  TestCollection<TQZNamedGuidedCollection> guided;
  auto* g = static_cast<TQZNamedGuidedCollectionItem*>(guided.c->CreateItem());
  g->SetName("Rate");
  g->SetDisplayName("Rate of return");
  auto named = NewOwned<TQZCollection>(nullptr, ItemClassOf<TQZCollectionItem>());
  auto* n = static_cast<TQZCollectionItem*>(named->CreateItem());
  n->SetName("Cost");
  n->SetDisplayName("Total cost");
  // Each source is handed over as its own item interface, so AssignFrom has to find out by query
  // what it was given.
  Ref<IUnknown> guidedItem(static_cast<IQZNamedGuidedCollectionItem*>(g));
  Ref<IUnknown> namedItem(static_cast<IQZCollectionItem*>(n));

  // A named-guided item (of another collection) takes GUID, name and display name.
  TestCollection<TQZNamedGuidedCollection> other;
  auto* g2 = static_cast<TQZNamedGuidedCollectionItem*>(other.c->CreateItem());
  // The target sits in another collection, so taking over the same GUID and name clashes with
  // nothing.
  g2->AssignFrom(guidedItem.get());
  EXPECT_EQ(g2->Name(), "Rate");
  EXPECT_EQ(g2->GetDisplayName(), "Rate of return");
  EXPECT_EQ(Text(g2->Guid()), Text(g->Guid()));
  // A named item takes name and display name; from a guided item only the display name.
  auto* n2 = static_cast<TQZCollectionItem*>(named->CreateItem());
  n2->AssignFrom(namedItem.get());
  EXPECT_EQ(n2->Name(), "Cost");
  EXPECT_EQ(n2->GetDisplayName(), "Total cost");
  // Continues with the same item: it must keep "Cost" and take only the display name, although the
  // source does have a name.
  n2->AssignFrom(guidedItem.get());
  EXPECT_EQ(n2->Name(), "Cost");
  EXPECT_EQ(n2->GetDisplayName(), "Rate of return");
  // A guided item cannot take a plain named item; nobody takes a collection.
  EXPECT_EQ(ErrorOf<EQZException>([&] { g2->AssignFrom(namedItem.get()); }),
            Unsupported("TQZNamedGuidedCollectionItem"));
  // A collection is no item of any kind, so the query for an item interface fails and the
  // assignment is refused.
  Ref<IUnknown> list(static_cast<IQZCollection*>(named.get()));
  EXPECT_EQ(ErrorOf<EQZException>([&] { n2->AssignFrom(list.get()); }),
            Unsupported("TQZCollectionItem"));
}

TEST(AssignFrom, Collections) {
  auto source = NewOwned<TQZCollection>(nullptr, ItemClassOf<TQZCollectionItem>());
  auto* a = static_cast<TQZCollectionItem*>(source->CreateItem());
  a->SetName("A");
  auto* b = static_cast<TQZCollectionItem*>(source->CreateItem());
  b->SetName("B");
  b->SetDisplayName("Bee");
  // A gap in the IDs, so the checks below can tell copied IDs from new ones: a new item would get
  // 1.
  b->SetID(9);
  auto target = NewOwned<TQZCollection>(nullptr, ItemClassOf<TQZCollectionItem>());
  // Must be gone afterwards: assigning replaces the content and does not append to it.
  static_cast<TQZCollectionItem*>(target->CreateItem())->SetName("Old");
  int updates = 0;
  target->OnUpdate = [&](TQZCustomCollection*, TQZCustomCollectionItem*) { ++updates; };

  target->AssignFrom(static_cast<IQZCollection*>(source.get()));
  ASSERT_EQ(target->GetCount(), 2);
  EXPECT_EQ(target->NamedItemAtIndex(0)->Name(), "A");
  EXPECT_EQ(target->NamedItemAtIndex(1)->GetDisplayName(), "Bee");
  EXPECT_EQ(target->NamedItemAtIndex(0)->ID(), 0);
  EXPECT_EQ(target->NamedItemAtIndex(1)->ID(), 9);
  EXPECT_EQ(target->NextItemID(), 10);
  // Clearing, adding two items and setting their values still give a single call, as they share
  // one bracket.
  EXPECT_EQ(updates, 1);  // one notification at the end of the update bracket

  // From a custom collection: GUIDs and display names; IDs only from items that tell them.
  TestCollection<TQZGuidedCollection> guided;
  auto* g = static_cast<TQZGuidedCollectionItem*>(guided.c->CreateItem());
  g->SetDisplayName("G");
  // This ID must not arrive in the copy. The source is read through an interface that does not
  // tell IDs, so the copied item gets 0 and the counter goes on to 1.
  g->SetID(5);
  TestCollection<TQZGuidedCollection> copy;
  copy.c->CreateItem();
  copy.c->CreateItem();
  copy.c->AssignFrom(static_cast<IQZGuidedCollection*>(guided.c.get()));
  ASSERT_EQ(copy.c->GetCount(), 1);
  EXPECT_EQ(Text(copy.c->GuidedItemAt(0)->Guid()), Text(g->Guid()));
  EXPECT_EQ(copy.c->GuidedItemAt(0)->GetDisplayName(), "G");
  EXPECT_EQ(copy.c->GuidedItemAt(0)->ID(), 0);
  EXPECT_EQ(copy.c->NextItemID(), 1);

  // Anything else is refused before the collection changes.
  Ref<IUnknown> item(static_cast<IQZCollectionItem*>(a));
  EXPECT_EQ(ErrorOf<EQZException>([&] { target->AssignFrom(item.get()); }),
            Unsupported("TQZCollection"));
  EXPECT_EQ(target->GetCount(), 2);
  // The refusal must not leave an update bracket open, which would silence later notifications.
  EXPECT_EQ(target->UpdateCount(), 0);
}

// A new item that takes over an old one's name leaves no entry under its former name.
TEST(TransferItemKey, NamedCollectionDropsTheFormerEntry) {
  // A class local to the test that switches on the name index and opens up TransferItemKey; it
  // checks the plain named collection for the rule that the named-guided one follows too.
  class TTransfer : public TQZCollection {
    QZ_CLASS(TTransfer, TQZCollection)

   public:
    using TQZCollection::TQZCollection;
    TQZCollectionOptions Options() const override { return {coNameIndex}; }
    using TQZCollection::TransferItemKey;
  };
  auto c = NewOwned<TTransfer>(nullptr, ItemClassOf<TQZCollectionItem>());
  auto* a = static_cast<TQZCollectionItem*>(c->CreateItem());
  a->SetName("Rate");
  auto* b = static_cast<TQZCollectionItem*>(c->CreateItem());
  b->SetName("Other");
  c->TransferItemKey(a, b);
  EXPECT_EQ(b->Name(), "Rate");
  EXPECT_EQ(c->FindItemByNameInternal("Rate"), b);
  EXPECT_EQ(c->FindItemByNameInternal("Other"), nullptr);
  // Both items are deleted so that the index can be checked for being empty; an entry left over
  // would point at a deleted item.
  c->Delete(a->GetIndex());
  c->Delete(b->GetIndex());
  EXPECT_EQ(c->FindItemByNameInternal("Other"), nullptr);
  EXPECT_EQ(c->FindItemByNameInternal("Rate"), nullptr);
  EXPECT_EQ(c->NameIndex()->get_Count(), 0);
}

// ---------------------------------------------------------------------------------------
// The client interfaces that named, guided and named-guided collections answer alike.

template <class C>
class ClientInterfaces : public ::testing::Test {
 protected:
  void SetUp() override {
    c = NewOwned<C>(nullptr, TQZItemClass{});
    other = NewOwned<C>(nullptr, TQZItemClass{});
    // Records the item passed to the handler. A nullptr entry stands for a change of the
    // collection as a whole.
    c->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem* item) {
      updates.push_back(item);
    };
  }
  // Members are destroyed in reverse order, so updates would go before the collections. Ending the
  // collections here keeps the handler's vector alive for anything they report on the way out.
  void TearDown() override {
    other.reset();
    c.reset();
  }
  Ref<IUnknown> Unk() { return Ref<IUnknown>(c->GetUnknownEntry()); }
  template <class I>
  Ref<I> As() {
    // The template keyword is needed because the type of Unk() depends on C; without it the <
    // would be read as a comparison.
    return Unk().template As<I>();
  }
  // The interface entry of an item.
  static Ref<IUnknown> ItemUnk(TQZCustomCollectionItem* item) {
    return Ref<IUnknown>(item->GetUnknownEntry());
  }
  std::vector<std::string> DisplayNames() {
    std::vector<std::string> r;
    // The cast selects the base class's ItemAt, which answers the item object. The guided
    // collections declare an ItemAt of their own that answers an interface and hides it.
    for (int32_t i = 0; i < c->GetCount(); ++i)
      r.push_back(static_cast<TQZCustomCollection*>(c.get())->ItemAt(i)->GetDisplayName());
    return r;
  }

  Owned<C> c;
  Owned<C> other;
  std::vector<TQZCustomCollectionItem*> updates;
};

using ClientCollectionTypes =
    ::testing::Types<TQZCollection, TQZGuidedCollection, TQZNamedGuidedCollection>;
// Runs each TYPED_TEST below once for each of the three collection kinds, so they have to answer
// these interfaces alike.
TYPED_TEST_SUITE(ClientInterfaces, ClientCollectionTypes);

TYPED_TEST(ClientInterfaces, DefinitionInterfacesEditTheCollection) {
  // The this-> and template are required because the fixture is a dependent base class.
  Ref<IQZCustomCollectionDef> def = this->template As<IQZCustomCollectionDef>();
  ASSERT_TRUE(def);
  ASSERT_TRUE(this->template As<IQZCustomCollection>());
  for (const char* name : {"A", "B", "C", "D", "E"}) {
    Ref<IQZCustomCollectionItemDef> item = def->get_Add();
    ASSERT_TRUE(item);
    item->set_DisplayName(name);
    // The item leads back to the same collection through both of its faces.
    EXPECT_EQ(item->GetCustomCollectionDef().get(), def.get());
    EXPECT_EQ(
        Ref<IUnknown>(item->GetCustomCollection().get()).template As<IQZCustomCollectionDef>(),
        def);
  }
  EXPECT_EQ(def->get_Count(), 5);
  EXPECT_EQ(def->CustomItemAt(1)->get_DisplayName(), "B");
  // From here on each step builds on the list left by the one before, so the expected lists have
  // to be read in order.
  def->CustomItemDefAt(4)->set_Index(0);  // E first
  EXPECT_EQ(this->DisplayNames(), (std::vector<std::string>{"E", "A", "B", "C", "D"}));
  // The item is taken out and put in at its new index: E leaves 0 and stands at 2, between B and
  // C.
  def->Move(0, 2);
  EXPECT_EQ(this->DisplayNames(), (std::vector<std::string>{"A", "B", "E", "C", "D"}));
  // After A is gone the list is B, E, C, D, so index 1 on the next line is E.
  def->Delete(0);
  def->DeleteItem(def->CustomItemAt(1).get());  // E
  EXPECT_EQ(this->DisplayNames(), (std::vector<std::string>{"B", "C", "D"}));
  // D and B are fetched before anything is deleted, so the shifting indexes do not matter, and
  // they are given in the reverse of list order.
  def->DeleteItems(
      {Ref<IUnknown>(def->CustomItemAt(2).get()), Ref<IUnknown>(def->CustomItemAt(0).get())});
  EXPECT_EQ(this->DisplayNames(), (std::vector<std::string>{"C"}));
  EXPECT_THROW(def->CustomItemAt(1), EQZException);
  def->Clear();
  EXPECT_EQ(def->get_Count(), 0);
  // Clear also resets the ID counter; otherwise the next item would have ID 5.
  EXPECT_EQ(this->c->CreateItem()->ID(), 0);
}

TYPED_TEST(ClientInterfaces, MembershipByInterface) {
  TQZCustomCollectionItem* a = this->c->CreateItem();
  TQZCustomCollectionItem* b = this->c->CreateItem();
  // A real item of the same kind but in another collection, so only its membership can be the
  // reason for refusing it.
  TQZCustomCollectionItem* foreign = this->other->CreateItem();
  Ref<IQZListEx> list = this->template As<IQZListEx>();
  Ref<IQZItems> items = this->template As<IQZItems>();
  ASSERT_TRUE(list);
  ASSERT_TRUE(items);
  Ref<IQZItem> bItem = this->ItemUnk(b).template As<IQZItem>();
  EXPECT_TRUE(list->Contains(this->ItemUnk(a).get()));
  EXPECT_EQ(list->IndexOf(this->ItemUnk(b).get()), 1);
  EXPECT_EQ(list->GetListItemIndex(this->ItemUnk(b).get()), 1);
  EXPECT_TRUE(items->ContainsItem(bItem.get()));
  EXPECT_EQ(items->IndexOfItem(bItem.get()), 1);
  EXPECT_EQ(items->GetItemIndex(bItem.get()), 1);
  EXPECT_EQ(items->ItemAt(0), this->ItemUnk(a).template As<IQZItem>());
  // Foreign items, non-items and nil are not members.
  Ref<IQZItem> foreignItem = this->ItemUnk(foreign).template As<IQZItem>();
  // The question forms answer false or -1 for an outsider. The forms that need a member, listed
  // below, raise instead.
  for (IUnknown* outsider :
       {this->ItemUnk(foreign).get(), this->Unk().get(), static_cast<IUnknown*>(nullptr)}) {
    EXPECT_FALSE(list->Contains(outsider));
    EXPECT_EQ(list->IndexOf(outsider), -1);
  }
  EXPECT_EQ(items->IndexOfItem(foreignItem.get()), -1);
  const std::string notInList = "The processed item does not belong to the specified list";
  Ref<IQZCustomCollectionDef> def = this->template As<IQZCustomCollectionDef>();
  const std::function<void()> refused[] = {
      [&] { list->GetListItemIndex(this->ItemUnk(foreign).get()); },
      [&] { items->GetItemIndex(foreignItem.get()); },
      [&] { def->DeleteItem(this->ItemUnk(foreign).get()); },
      [&] { def->DeleteItem(nullptr); },
  };
  // The sender must be the collection that was asked, not the one that owns the foreign item.
  for (const auto& f : refused) {
    try {
      f();
      ADD_FAILURE() << "no error";
    } catch (const EQZException& e) {
      EXPECT_EQ(e.what(), notInList);
      EXPECT_EQ(e.Sender().get(), static_cast<TQZObject*>(this->c.get()));
    }
  }
  // A refused delete must not touch either list, in particular not the foreign item in its own
  // collection.
  EXPECT_EQ(this->other->GetCount(), 1);
  EXPECT_EQ(this->c->GetCount(), 2);
}

TYPED_TEST(ClientInterfaces, UpdateCookiesOpenChangeBrackets) {
  TQZCustomCollectionItem* a = this->c->CreateItem();
  TQZCustomCollectionItem* b = this->c->CreateItem();
  Ref<IQZUpdatable> updatable = this->template As<IQZUpdatable>();
  ASSERT_TRUE(updatable);
  // Drops the notifications from creating the two items.
  this->updates.clear();
  Ref<IQZUpdateCookie> cookie;
  // One cookie counts the brackets its holder has open: two calls raise the change count to 2
  // while the cookie stays a single object.
  updatable->BeginUpdate(cookie);
  updatable->BeginUpdate(cookie);
  EXPECT_EQ(this->c->ChangeCount(), 2);
  a->SetDisplayName("x");
  b->SetDisplayName("y");
  updatable->EndUpdate(cookie, true);
  // One bracket is still open, so the cookie remains and nothing has been reported yet.
  EXPECT_TRUE(cookie);
  EXPECT_TRUE(this->updates.empty());
  updatable->EndUpdate(cookie, true);
  EXPECT_FALSE(cookie);
  // Two items changed, yet there is one call with no particular item: the brackets gather the
  // changes into one report for the collection.
  EXPECT_EQ(this->updates, std::vector<TQZCustomCollectionItem*>{nullptr});

  // A cookie the client drops ends its open brackets without notification.
  this->updates.clear();
  updatable->BeginUpdate(cookie);
  a->SetDisplayName("z");
  // Letting go of the cookie stands in for the missing EndUpdate. The change count returns to 0,
  // and the new display name goes unreported.
  cookie = nullptr;
  EXPECT_EQ(this->c->ChangeCount(), 0);
  EXPECT_TRUE(this->updates.empty());

  // Another collection's cookie is refused and leaves no bracket open.
  Ref<IQZUpdateCookie> foreign;
  Ref<IUnknown>(this->other->GetUnknownEntry()).template As<IQZUpdatable>()->BeginUpdate(foreign);
  // The count checked next is still 0, so the call must not leave a bracket that no cookie would
  // ever close.
  EXPECT_EQ(ErrorOf<EQZException>([&] { updatable->BeginUpdate(foreign); }),
            "The updated object cookie belongs to another object");
  EXPECT_EQ(this->c->ChangeCount(), 0);
  foreign = nullptr;
  EXPECT_EQ(this->other->ChangeCount(), 0);
}

TEST(NamedGuidedCollection, NameLookupInterface) {
  TestCollection<TOptNamedGuided<coNameIndex>> o;
  // A random GUID that does not follow from the name, so lookups by name and by GUID are tested
  // independently of each other.
  TQZNamedGuidedCollectionItem* rate = o.c->AddItemWithGuidAndName(NewRandomGuid(), "Rate");
  o.c->AddItemWithGuidAndName(NewRandomGuid(), "Cost");
  Ref<IQZNamedGuidedCollection> named =
      Ref<IUnknown>(o.c->GetUnknownEntry()).As<IQZNamedGuidedCollection>();
  ASSERT_TRUE(named);
  // A different case from the stored name, which the lookup ignores.
  Ref<IQZNamedGuidedCollectionItem> rateIntf = named->FindItemByName("rate");
  ASSERT_TRUE(rateIntf);
  EXPECT_EQ(rateIntf->get_Name(), "Rate");
  EXPECT_EQ(rateIntf->get_Guid(), rate->Guid());
  EXPECT_EQ(named->ItemByName("Rate"), rateIntf);
  EXPECT_EQ(named->NamedGuidedItemAt(0), rateIntf);
  // getItem as the guided item interface, through both collection faces; the list's index
  // error outside.
  Ref<IQZGuidedCollection> guided = Ref<IUnknown>(o.c->GetUnknownEntry()).As<IQZGuidedCollection>();
  ASSERT_TRUE(guided);
  // The guided interface obtained by query and the one beneath the named interface are separate
  // faces, so both are checked for the same answers.
  for (IQZGuidedCollection* face : {guided.get(), static_cast<IQZGuidedCollection*>(named.get())}) {
    EXPECT_EQ(face->GuidedCollectionItemAt(0).get(),
              static_cast<IQZGuidedCollectionItem*>(rateIntf.get()));
    EXPECT_EQ(face->GuidedCollectionItemAt(1)->get_Guid(), o.c->GuidedItemAt(1)->Guid());
    EXPECT_THROW(face->GuidedCollectionItemAt(2), EQZException);
  }
  EXPECT_EQ(named->FindItemByGuid(rate->Guid()).get(),
            static_cast<IQZGuidedCollectionItem*>(rateIntf.get()));
  EXPECT_TRUE(named->Exists("COST"));
  EXPECT_FALSE(named->Exists("Tax"));
  EXPECT_EQ(named->IndexByName("Cost"), 1);
  // A missing name gives -1 here, while GetItemIndexByName and ItemByName raise, as the loop below
  // shows.
  EXPECT_EQ(named->IndexByName("Tax"), -1);
  EXPECT_EQ(named->GetItemIndexByName("Cost"), 1);
  EXPECT_EQ(named->get_Count(), 2);
  EXPECT_EQ(named->FindItemByName("Tax"), nullptr);
  for (const std::function<void()>& f :
       {std::function<void()>([&] { named->ItemByName("Tax"); }),
        std::function<void()>([&] { named->GetItemIndexByName("Tax"); })})
    EXPECT_EQ(ErrorOf<EQZException>(f), "Item with \"Tax\" name not found");
  // The item leads back to the collection's named face.
  EXPECT_EQ(rateIntf->GetNamedGuidedCollection(), named);
  EXPECT_EQ(Ref<IUnknown>(rate->GetUnknownEntry()).As<IQZCustomCollectionItemDef>().get(),
            static_cast<IQZCustomCollectionItemDef*>(rate));
}

// LoadConfigEx of an element whose GUID another item has: the loaded item gets a fresh key.
TEST(GuidedCollection, LoadConfigExOfATakenGuidGivesAFreshOne) {
  // Has a "Name" attribute so that the same elements serve the guided half of the test, which
  // leaves it empty, and the named half.
  Ref<IQZConfigSchemeType> itemType = testing::TypeMaker("TItem")
                                          .Guid("Guid")
                                          .StringEx("Name", "")
                                          .StringEx("DisplayName", "")
                                          .Get();
  auto config = CreateConfig(
      testing::SchemeWith({{"Coll", testing::TypeMaker("TColl").Seq("Item", itemType).Get()}})
          .get());
  // Each call makes a new "Coll" element with one child, so the loads do not see each other's
  // data.
  auto element = [&](const TGUID& g, const char* name) {
    Ref<IQZConfigWriterElement> e = config->get_Elements()->Add("Coll", nullptr);
    auto child = e->get_Elements()->GetSequence("Item")->Add(nullptr);
    child->WriteGuid("Guid", g);
    child->WriteString("Name", name);
    child->WriteString("DisplayName", "Loaded");
    return child.As<IQZConfigReaderElement>();
  };

  TestCollection<TQZGuidedCollection> guided;
  auto* a = static_cast<TQZGuidedCollectionItem*>(guided.c->CreateItem());
  auto* b = static_cast<TQZGuidedCollectionItem*>(guided.c->CreateItem());
  const TGUID taken = a->Guid();
  // The GUID belongs to the other item. Instead of failing, the load goes through and the item
  // gets a new random GUID.
  b->LoadConfigEx(element(taken, "").get());
  EXPECT_EQ(b->GetDisplayName(), "Loaded");
  EXPECT_NE(b->Guid(), taken);
  EXPECT_EQ(guided.c->FindItemByGuidInternal(taken), a);
  EXPECT_EQ(guided.c->FindItemByGuidInternal(b->Guid()), b);
  // LoadConfigEx opens a change bracket of its own and must have closed it again.
  EXPECT_EQ(guided.c->ChangeCount(), 0);
  // A GUID nobody else has is kept.
  const TGUID free = Guid("{12345678-1234-1234-1234-123456789ABC}");
  b->LoadConfigEx(element(free, "").get());
  EXPECT_EQ(b->Guid(), free);

  TestCollection<TOptNamedGuided<coNameIndex>> named;
  auto* rate = static_cast<TQZNamedGuidedCollectionItem*>(named.c->CreateItem());
  rate->SetName("Rate");
  auto* other = static_cast<TQZNamedGuidedCollectionItem*>(named.c->CreateItem());
  other->SetName("Other");
  // GUID and name are both taken. A named item's fresh key is a free name with its derived GUID,
  // so it becomes "Rate_1" and not merely an item with a random GUID.
  other->LoadConfigEx(element(rate->Guid(), "Rate").get());
  EXPECT_EQ(other->Name(), "Rate_1");
  EXPECT_EQ(other->Guid(), NameGuid("Rate_1", {coNameIndex}));
  EXPECT_EQ(rate->Name(), "Rate");
  EXPECT_EQ(named.c->FindItemByNameInternal("Rate"), rate);
  EXPECT_EQ(named.c->FindItemByGuidInternal(rate->Guid()), rate);
  EXPECT_EQ(named.c->FindItemByNameInternal("Rate_1"), other);
}

// The name errors of named-guided items and who raises them.
TEST(NamedGuidedCollection, NameErrors) {
  TestCollection<TOptNamedGuided<coIdentifiers, coNameIndex>> o;
  auto* rate = static_cast<TQZNamedGuidedCollectionItem*>(o.c->CreateItem());
  rate->SetName("Rate");
  auto* cost = static_cast<TQZNamedGuidedCollectionItem*>(o.c->CreateItem());
  cost->SetName("Cost");
  // A copy, since Guid() returns a reference to the item's own field and would follow a change
  // that should not have happened.
  const TGUID costGuid = cost->Guid();
  // coIdentifiers refuses a leading digit and a space. "RATE" is a valid identifier but equals
  // "Rate" once case is ignored, and the message quotes the name as it was tried.
  struct Case {
    const char* value;
    const char* message;
  } cases[] = {
      {"1abc", "\"1abc\" is not a valid identifier"},
      {"a b", "\"a b\" is not a valid identifier"},
      {"RATE", "Item with \"RATE\" name already exists"},
  };
  for (const Case& cs : cases) {
    try {
      cost->SetName(cs.value);
      ADD_FAILURE() << cs.value;
    } catch (const EQZException& e) {
      EXPECT_STREQ(e.what(), cs.message);
      // A rename is refused in the name of the item. The add further down has no item to blame and
      // names the collection.
      EXPECT_EQ(e.Sender().get(), static_cast<TQZObject*>(cost)) << cs.value;
    }
    EXPECT_EQ(cost->Name(), "Cost");
    EXPECT_EQ(cost->Guid(), costGuid);
  }
  // An empty name is allowed: the item takes a random GUID.
  cost->SetName("");
  // Random and not derived from the empty string, so several unnamed items can stand side by side
  // without sharing a GUID.
  EXPECT_NE(cost->Guid(), costGuid);
  // Adding an item with an invalid name: the collection raises.
  try {
    o.c->AddItemWithGuidAndName(NewRandomGuid(), "9lives");
    ADD_FAILURE() << "no error";
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "\"9lives\" is not a valid identifier");
    EXPECT_EQ(e.Sender().get(), static_cast<TQZObject*>(o.c.get()));
  }
  // The item created for the refused add is gone again.
  EXPECT_EQ(o.c->GetCount(), 2);
}

// A rename whose new GUID is taken (no name index to see the clash first) changes nothing.
TEST(NamedGuidedCollection, RefusedGuidChangeKeepsTheName) {
  // No options means no name index, so the clash shows only when the new GUID meets the GUID
  // index.
  TestCollection<TOptNamedGuided<>> o;
  auto* rate = static_cast<TQZNamedGuidedCollectionItem*>(o.c->CreateItem());
  rate->SetName("Rate");
  auto* cost = static_cast<TQZNamedGuidedCollectionItem*>(o.c->CreateItem());
  cost->SetName("Cost");
  int updates = 0;
  o.c->OnUpdate = [&](TQZCustomCollection*, TQZCustomCollectionItem*) { ++updates; };
  // "rate" is folded to RATE, the key of the first item's GUID, so the message speaks of an
  // identifier and not of a name.
  EXPECT_EQ(ErrorOf<EQZException>([&] { cost->SetName("rate"); }),
            "Item with identifier {79521CDE-A3EF-383F-917D-31C49F9082F5} already exists");
  // The name has to be unchanged as well: a new name beside the old GUID would break the rule that
  // the one follows from the other.
  EXPECT_EQ(cost->Name(), "Cost");
  EXPECT_EQ(cost->Guid(), NameGuid("Cost", {}));
  EXPECT_EQ(o.c->FindItemByGuidInternal(cost->Guid()), cost);
  EXPECT_EQ(o.c->FindItemByNameInternal("Cost"), cost);
  EXPECT_EQ(updates, 0);
}

// Without a name index, names compare as in a named collection: by the locale's collation,
// case ignored (a precomposed and a decomposed accent are one letter).
TEST(NamedGuidedCollection, NamesWithoutIndexCompareByCollation) {
  // U+00E9 as one code point, in the UTF-8 bytes C3 A9. The other string spells it as E followed
  // by U+0301, bytes CC 81, and is in capitals, so it tests case and composition at once.
  const std::string precomposed = "Caf\xC3\xA9";  // Café
  const std::string decomposed = "CAFE\xCC\x81";  // CAFE + combining acute
  TestCollection<TOptNamedGuided<>> guided;
  auto* g = static_cast<TQZNamedGuidedCollectionItem*>(guided.c->CreateItem());
  g->SetName(precomposed);
  auto named = NewOwned<TQZCollection>(nullptr, ItemClassOf<TQZCollectionItem>());
  auto* n = static_cast<TQZCollectionItem*>(named->CreateItem());
  n->SetName(precomposed);
  // The plain named collection serves as the yardstick. For "cafe" only agreement between the two
  // is asked, not which answer they give.
  for (const std::string& name : {precomposed, decomposed, std::string("cafe")}) {
    const bool inNamed = named->FindItemByNameInternal(name) != nullptr;
    EXPECT_EQ(guided.c->FindItemByNameInternal(name) != nullptr, inNamed) << name;
  }
  // Rules out that the two collections agree merely because neither finds anything.
  EXPECT_EQ(guided.c->FindItemByNameInternal(decomposed), g);
}

// The duplicate-GUID check runs before the update's notification: no OnUpdate sees the clash,
// and the bracket is closed all the same.
TEST(GuidedCollection, DuplicateGuidsRaiseBeforeTheUpdateNotifies) {
  TestCollection<TQZGuidedCollection> o;
  int updates = 0;
  o.c->OnUpdate = [&](TQZCustomCollection*, TQZCustomCollectionItem*) { ++updates; };
  const TGUID g = Guid("{BBBBBBBB-2222-3333-4444-555555555555}");
  o.c->BeginUpdate();
  // The item is returned although the bracket is open, so it can be given the display name that
  // the error message will use.
  o.c->AddItemWithGuid(g)->SetDisplayName("one");
  o.c->AddItemWithGuid(g)->SetDisplayName("two");
  EXPECT_TRUE(IsSameGuidsError(ErrorOf<EQZException>([&] { o.c->EndUpdate(); }), "one", "two",
                               "{BBBBBBBB-2222-3333-4444-555555555555}"));
  // The handler must not run while two items share a key, as a lookup from inside it could answer
  // the wrong one.
  EXPECT_EQ(updates, 0);
  EXPECT_EQ(o.c->UpdateCount(), 0);
  // The failed end leaves the clash in place. It has to be repaired here, or the next bracket's
  // end would raise again.
  o.c->GuidedItemAt(1)->NewGuid();
  // Discards the notification that changing the GUID outside a bracket has just caused.
  updates = 0;
  o.c->BeginUpdate();
  o.c->EndUpdate();
  // An update bracket notifies once even when nothing was changed in it, which shows that the
  // earlier failure left no counter behind.
  EXPECT_EQ(updates, 1);
}

// A change bracket's end checks the GUIDs before it notifies, as the update's end does: the
// bracket is closed, the pending notification is dropped, and later brackets notify again.
TEST(GuidedCollection, DuplicateGuidsRaiseBeforeTheChangeNotifies) {
  // The collections are made through plain function pointers. The second lambda states its return
  // type because it creates a derived class, and the conversion to the pointer type needs the
  // exact return type.
  struct Case {
    const char* what;
    TQZGuidedCollection* (*make)();
  } cases[] = {
      {"guided", [] { return New<TQZGuidedCollection>(nullptr, TQZItemClass{}); }},
      {"named-guided",
       []() -> TQZGuidedCollection* { return New<TOptNamedGuided<>>(nullptr, TQZItemClass{}); }},
  };
  const TGUID g = Guid("{CCCCCCCC-2222-3333-4444-555555555555}");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Owned<TQZGuidedCollection> c(k.make());
    int updates = 0;
    c->OnUpdate = [&](TQZCustomCollection*, TQZCustomCollectionItem*) { ++updates; };
    c->BeginChange();
    // Two brackets, so that the first EndChange(true) is an inner one and the check can be seen to
    // wait for the outermost.
    c->BeginChange();
    c->AddItemWithGuid(g)->SetDisplayName("one");
    c->AddItemWithGuid(g)->SetDisplayName("two");
    c->EndChange(true);  // inner end: no check yet
    EXPECT_TRUE(IsSameGuidsError(ErrorOf<EQZException>([&] { c->EndChange(true); }), "one", "two",
                                 "{CCCCCCCC-2222-3333-4444-555555555555}"));
    EXPECT_EQ(updates, 0);
    // The error leaves the count at 0 and not at 1, so a caller must not try to close the bracket
    // again.
    EXPECT_EQ(c->ChangeCount(), 0);
    EXPECT_FALSE(c->InBrackets());
    c->GuidedItemAt(1)->NewGuid();
    updates = 0;
    c->BeginChange();
    c->GuidedItemAt(0)->SetDisplayName("first");
    c->EndChange(true);
    EXPECT_EQ(updates, 1);
  }
}

// SetGuidAndName is all or nothing: a refused name leaves the item's GUID, name and index
// entries as they were and sends no notification.
TEST(NamedGuidedCollection, RefusedNameKeepsTheGuid) {
  // The first two rows refuse the name for different reasons. The third starts from a GUID already
  // shared, where undoing the change must restore an entry that has two holders.
  struct Case {
    const char* what;
    TQZCollectionOptions options;
    std::string_view name;
    bool sharedGuid;  // the item shares its GUID with another after a failed bracket check
    std::string_view message;
  } cases[] = {
      {"invalid identifier",
       {coIdentifiers},
       "9lives",
       false,
       "\"9lives\" is not a valid identifier"},
      {"name taken", {coNameIndex}, "Cost", false, "Item with \"Cost\" name already exists"},
      {"shared GUID", {coIdentifiers}, "9lives", true, "\"9lives\" is not a valid identifier"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The options are template arguments, so a value known at run time can only choose between
    // ready-made classes. The cast gives both branches of the conditional a common pointer type.
    Owned<TQZNamedGuidedCollection> c(
        k.options == TQZCollectionOptions{coIdentifiers}
            ? static_cast<TQZNamedGuidedCollection*>(
                  New<TOptNamedGuided<coIdentifiers>>(nullptr, TQZItemClass{}))
            : New<TOptNamedGuided<coNameIndex>>(nullptr, TQZItemClass{}));
    auto* rate = static_cast<TQZNamedGuidedCollectionItem*>(c->CreateItem());
    rate->SetName("Rate");
    auto* cost = static_cast<TQZNamedGuidedCollectionItem*>(c->CreateItem());
    cost->SetName("Cost");
    if (k.sharedGuid) {
      // The bracket lets the GUID be shared. Its end raises but does not undo the change, so the
      // two items go on sharing it.
      c->BeginUpdate();
      cost->SetGuid(rate->Guid());
      EXPECT_NE(ErrorOf<EQZException>([&] { c->EndUpdate(); }), testing::kNoError);
    }
    const TGUID before = rate->Guid();
    const TGUID fresh = Guid("{DDDDDDDD-2222-3333-4444-555555555555}");
    int updates = 0;
    c->OnUpdate = [&](TQZCustomCollection*, TQZCustomCollectionItem*) { ++updates; };
    // The GUID by itself is free and would be accepted. Only the name is refused, so a GUID stored
    // ahead of the name check would show in the lines below.
    EXPECT_EQ(ErrorOf<EQZException>([&] { rate->SetGuidAndName(fresh, k.name); }), k.message);
    EXPECT_EQ(Text(rate->Guid()), Text(before));
    EXPECT_EQ(rate->Name(), "Rate");
    // No entry may remain under the GUID that was refused together with the name.
    EXPECT_EQ(c->FindItemByGuidInternal(fresh), nullptr);
    EXPECT_NE(c->FindItemByGuidInternal(before), nullptr);
    // With a shared GUID the lookup answers the holder at the lowest address, which may be either
    // item. Only without sharing is it certain to be this one.
    if (!k.sharedGuid) {
      EXPECT_EQ(c->FindItemByGuidInternal(before), rate);
    }
    EXPECT_EQ(c->FindItemByNameInternal("Rate"), rate);
    EXPECT_EQ(updates, 0);
    // The same call with an acceptable name changes both.
    EXPECT_TRUE(rate->SetGuidAndName(fresh, "Rate_2"));
    // Shows that the refusal left nothing that blocks a later change, and that both indexes follow
    // a successful one.
    EXPECT_EQ(c->FindItemByGuidInternal(fresh), rate);
    EXPECT_EQ(c->FindItemByNameInternal("Rate_2"), rate);
  }
}

// ---------------------------------------------------------------------------------------
// Adding items whose own hooks fail, replacing items, handlers that clear during an add.

struct TFailingHooks {
  // Static because the collection creates the items itself and a test has no instance to prepare
  // beforehand. The flags hold for the whole process and must be cleared after use.
  static inline bool failAfterCreate = false;
  static inline bool failNameChange = false;
};
// Can fail after creation only, as a plain guided item has no name to change.
class TFailingGuidedItem : public TQZGuidedCollectionItem {
  QZ_CLASS(TFailingGuidedItem, TQZGuidedCollectionItem)

 public:
  void AfterCreate() override {
    // A standard exception and not an EQZException, so the cleanup is shown not to depend on the
    // library's own error type.
    if (TFailingHooks::failAfterCreate) throw std::runtime_error("after create");
  }
};
// Adds a second point of failure: the hook called before a new name is stored, when the item has
// already been created.
class TFailingNamedItem : public TQZNamedGuidedCollectionItem {
  QZ_CLASS(TFailingNamedItem, TQZNamedGuidedCollectionItem)

 public:
  void AfterCreate() override {
    if (TFailingHooks::failAfterCreate) throw std::runtime_error("after create");
  }

 protected:
  void BeforeNameChange(std::string_view) override {
    if (TFailingHooks::failNameChange) throw std::runtime_error("name change");
  }
};

// Run under the leak checker: a refused new item must be freed.
TEST(GuidedCollection, AddsWhoseItemHooksFailFreeTheItem) {
  struct Case {
    bool afterCreate, nameChange;
    const char* error;
  };
  for (const Case& k : {Case{true, false, "after create"}, Case{false, true, "name change"}}) {
    SCOPED_TRACE(k.error);
    TFailingHooks::failAfterCreate = k.afterCreate;
    TFailingHooks::failNameChange = k.nameChange;
    auto guided = NewOwned<TQZGuidedCollection>(nullptr, ItemClassOf<TFailingGuidedItem>());
    auto named = NewOwned<TQZNamedGuidedCollection>(nullptr, ItemClassOf<TFailingNamedItem>());
    // The guided collection is tried for the creation failure alone; with only the name hook armed
    // its adds would succeed.
    if (k.afterCreate) {
      EXPECT_EQ(ErrorOf([&] { guided->AddItemWithGuid(NewRandomGuid()); }), k.error);
      EXPECT_EQ(ErrorOf([&] { guided->CreateItem(); }), k.error);
    }
    // Reached in both rounds: it fails once in AfterCreate and once while the name is being given
    // to the new item.
    EXPECT_EQ(ErrorOf([&] { named->AddItemWithGuidAndName(NewRandomGuid(), "a"); }), k.error);
    EXPECT_EQ(guided->GetCount(), 0);
    EXPECT_EQ(named->GetCount(), 0);
    // Cleared for the next round and for later tests, which share the flags.
    TFailingHooks::failAfterCreate = TFailingHooks::failNameChange = false;
  }
}

TEST(GuidedCollection, ReplacedItemHandsOverItsKeys) {
  TestCollection<TOptNamedGuided<coNameIndex>> o;
  auto* old = static_cast<TQZNamedGuidedCollectionItem*>(o.c->CreateItem());
  old->SetName("Rate");
  auto* other = static_cast<TQZNamedGuidedCollectionItem*>(o.c->CreateItem());
  other->SetName("Other");
  const TGUID g = old->Guid();
  // Created outside any collection, without a GUID or name of its own worth keeping; what it holds
  // later comes from the item it replaces.
  auto* fresh = New<TQZNamedGuidedCollectionItem>();
  ASSERT_TRUE(TQZBaseCollection::ReplaceItem(o.c.get(), old, fresh));
  old->Free();  // out of the collection now: its owner ends it
  EXPECT_EQ(fresh->Collection(), o.c.get());
  // It takes the place of the old item in the list and is not appended behind "Other".
  EXPECT_EQ(fresh->GetIndex(), 0);
  EXPECT_EQ(fresh->Guid(), g);
  EXPECT_EQ(fresh->Name(), "Rate");
  // Checked after the old item has been freed, so its end must not have removed entries that had
  // passed to the new one.
  EXPECT_EQ(o.c->FindItemByGuidInternal(g), fresh);
  EXPECT_EQ(o.c->FindItemByNameInternal("Rate"), fresh);
  EXPECT_EQ(o.c->FindItemByNameInternal("Other"), other);
  EXPECT_NO_THROW(o.c->CheckGuids());
  o.c->Delete(0);
  // Deleting the replacement removes the entries it took over, so they were moved to it as the
  // holder.
  EXPECT_EQ(o.c->FindItemByGuidInternal(g), nullptr);
  EXPECT_EQ(o.c->FindItemByNameInternal("Rate"), nullptr);
}

TEST(GuidedCollection, HandlerThatClearsDuringAnAddFailsTheAdd) {
  TestCollection<TQZGuidedCollection> o;
  // Clear notifies in turn and would call the handler again without end; the flag lets the inner
  // call return at once.
  bool busy = false;
  o.c->OnUpdate = [&](TQZCustomCollection* sender, TQZCustomCollectionItem*) {
    if (busy) return;
    busy = true;
    sender->Clear();
    busy = false;
  };
  // The add has to report a failure, because the item it would return has already been removed by
  // the handler.
  EXPECT_EQ(ErrorOf<EQZException>([&] { o.c->CreateItem(); }),
            "The new item was removed from its collection while it was being added");
  EXPECT_EQ(o.c->GetCount(), 0);
  o.c->OnUpdate = nullptr;
  // The same collection goes on working once the handler is detached.
  EXPECT_EQ(o.c->CreateItem()->Collection(), o.c.get());
}

// A change handler that frees the item, raises, or both while AddItemWithGuid(AndName) puts it
// in: the add fails (a freed item is never handed out nor touched again, ASan), the new item is
// freed (leak checker) and its GUID and name are free for the next add.
TEST(GuidedCollection, HandlerThatFreesOrRaisesDuringAnAddFailsIt) {
  // If the handler both frees the item and raises, its own error reaches the caller and the
  // message about the removed item does not.
  struct Case {
    const char* name;
    bool freeItem;
    bool raise;
    const char* message;
  };
  const Case cases[] = {
      {"frees", true, false,
       "The new item was removed from its collection while it was being added"},
      {"frees and raises", true, true, "handler failed"},
      {"raises", false, true, "handler failed"},
  };
  // Both ways of adding an item with a preset key run through the same three cases.
  const std::function<void(TQZNamedGuidedCollection*, const TGUID&)> adds[] = {
      [](TQZNamedGuidedCollection* c, const TGUID& g) { c->AddItemWithGuid(g); },
      [](TQZNamedGuidedCollection* c, const TGUID& g) { c->AddItemWithGuidAndName(g, "Rate"); },
  };
  for (const Case& k : cases) {
    for (const auto& add : adds) {
      SCOPED_TRACE(k.name);
      TestCollection<TOptNamedGuided<coNameIndex>> o;
      // Stays in the collection throughout, so the checks can tell that only the new item was
      // removed.
      auto* keep = static_cast<TQZNamedGuidedCollectionItem*>(o.c->CreateItem());
      keep->SetName("Keep");
      bool armed = true;
      o.c->OnUpdate = [&](TQZCustomCollection* sender, TQZCustomCollectionItem*) {
        // Waits until the new item is in the list beside the first one; an earlier call would hit
        // the wrong item.
        if (!armed || sender->GetCount() < 2) return;
        // Disarmed before acting, because freeing the item or undoing the add may notify again.
        armed = false;
        // The new item was appended, so it is the last one.
        if (k.freeItem) sender->ItemAt(sender->GetCount() - 1)->Free();
        if (k.raise) CreateError("handler failed")->Raise();
      };
      const TGUID g = NewRandomGuid();
      EXPECT_EQ(ErrorOf<EQZException>([&] { add(o.c.get(), g); }), k.message);
      EXPECT_EQ(o.c->GetCount(), 1);
      EXPECT_EQ(o.c->NamedItemAtIndex(0), keep);
      EXPECT_EQ(o.c->FindItemByGuidInternal(g), nullptr);
      EXPECT_EQ(o.c->FindItemByNameInternal("Rate"), nullptr);
      o.c->OnUpdate = nullptr;
      // Uses the same GUID and name again, outside a bracket. An entry left by the failed add
      // would make this one fail as a duplicate.
      EXPECT_EQ(o.c->AddItemWithGuidAndName(g, "Rate")->Collection(), o.c.get());
      EXPECT_NO_THROW(o.c->CheckGuids());
    }
  }
}

}  // namespace
}  // namespace qz
