/*
 * Exercises the item collection from outside: identifiers, change and update brackets, saving and
 * loading, copying, sorting, moving and the derived mark on items. A fixture templated on the item
 * class gives its tests a new collection whose OnUpdate handler records the reported items, and a
 * document in which they build elements to save to or load from. A null entry in that record
 * stands for the collection as a whole. Creating items notifies too, so tests that compare the
 * record clear it after their setup. The two fixture aliases differ in whether the item class
 * stores its ID, which decides if loading by key works.
 */
#include "config/collection.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "config/derived_scheme.h"
#include "config/testing/config_test_types.h"
#include "core/errors/exceptions.h"

namespace qz {
namespace {

using testing::SchemeWith;
using testing::TypeMaker;

// An item class that persists its ID.
class TIdItem : public TQZCustomCollectionItem {
  QZ_CLASS(TIdItem, TQZCustomCollectionItem)
  QZ_PUBLISHED(TIdItem)
};
// Publishing ID makes SaveItems write it and LoadItems restore it. It also lets the keyed modes
// clmMatchOnly and clmMerge run, which raise for the plain item class.
QZ_PUBLISHED_PROPERTIES(TIdItem, QZ_PROP(ID).Caption("ID").Priority(kItemIDPriority))

// Registered once for the test program (the scheme is built already: it enters at once).
void EnsureIdItemRegistered() {
  // The comma expression turns the registration into a bool, so the initialiser of the local
  // static runs it on the first call and later calls skip it.
  static const bool done = (RegisterPublishedClass<TIdItem>(), true);
  (void)done;
}

template <class Item>
class CollectionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureIdItemRegistered();
    c = NewOwned<TQZCustomCollection>(nullptr, ItemClassOf<Item>());
    // The record holds raw pointers that tests compare by address; an entry can outlive its item,
    // so do not dereference it after a Clear or a replacing load.
    c->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem* item) {
      updates.push_back(item);
    };
    Ref<IQZConfigSchemeType> itemType =
        TypeMaker("TItem").StringEx("DisplayName", "").Int32("ID").Get();
    Ref<IQZConfigSchemeType> collType = TypeMaker("TColl").Seq("Item", itemType).Get();
    config = CreateConfig(SchemeWith({{"Coll", collType}}).get());
  }
  // Each call adds another Coll element to the same document, so a test can hold a saved and an
  // empty one side by side.
  Ref<IQZConfigWriterElement> NewElement() { return config->get_Elements()->Add("Coll", nullptr); }
  // An element with one "Item" child per (ID, display name).
  Ref<IQZConfigReaderElement> ItemsElement(std::vector<std::pair<int32_t, std::string>> items) {
    Ref<IQZConfigWriterElement> e = NewElement();
    auto seq = e->get_Elements()->GetSequence("Item");
    for (auto& [id, name] : items) {
      Ref<IQZConfigWriterElement> child = seq->Add(nullptr);
      child->WriteInt32("ID", id);
      child->WriteString("DisplayName", name);
    }
    return e.As<IQZConfigReaderElement>();
  }

  Owned<TQZCustomCollection> c;
  std::vector<TQZCustomCollectionItem*> updates;
  Ref<IQZConfig> config;
};

using CustomCollectionTest = CollectionFixture<TQZCustomCollectionItem>;
using IdCollectionTest = CollectionFixture<TIdItem>;

TEST_F(CustomCollectionTest, IdsInInsertionOrderAndClearRestarts) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c->CreateItem()->ID(), i);
  // Deleting ID 1 leaves a gap that is not filled: the next item gets 3 and lands at index 2,
  // behind IDs 0 and 2.
  c->Delete(1);
  EXPECT_EQ(c->CreateItem()->ID(), 3);
  EXPECT_EQ(c->ItemByID(3)->GetIndex(), 2);
  c->Clear();
  EXPECT_EQ(c->CreateItem()->ID(), 0);
}

TEST_F(CustomCollectionTest, IdErrors) {
  TQZCustomCollectionItem* a = c->CreateItem();
  c->CreateItem();
  try {
    a->SetID(1);
    FAIL();
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "Item with 1 identifier already exists");
  }
  try {
    c->ItemByID(7);
    FAIL();
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "Item with identifier 7 not found");
  }
  // Inside a bracket the duplicate passes.
  c->BeginChange();
  // Closing with EndChange(false) raises nothing either, so both items keep ID 1; code that sets
  // IDs inside a bracket has to keep them unique itself.
  a->SetID(1);
  c->EndChange(false);
  EXPECT_EQ(a->ID(), 1);
}

TEST_F(CustomCollectionTest, DeferredNotification) {
  TQZCustomCollectionItem* a = c->CreateItem();
  TQZCustomCollectionItem* b = c->CreateItem();
  updates.clear();
  // Each row gives the items changed in the bracket, the flag of the outermost EndChange and the
  // expected record. Two different items collapse into one null entry, one item changed twice is
  // reported once as itself, and a false flag or an empty bracket reports nothing.
  struct Case {
    std::vector<TQZCustomCollectionItem*> changed;
    bool notify;
    std::vector<TQZCustomCollectionItem*> expected;
  } cases[] = {
      {{a, b}, true, {nullptr}},
      {{a, a}, true, {a}},
      {{a, b}, false, {}},
      {{}, true, {}},
  };
  int round = 0;
  for (const Case& cs : cases) {
    updates.clear();
    c->BeginChange();
    c->BeginChange();  // nested: only the outermost end notifies
    for (auto* item : cs.changed) item->SetDisplayName("n" + std::to_string(++round));
    c->EndChange(true);
    EXPECT_TRUE(updates.empty());
    c->EndChange(cs.notify);
    EXPECT_EQ(updates, cs.expected);
  }
  updates.clear();
  a->SetDisplayName("direct");  // outside brackets: at once
  EXPECT_EQ(updates, std::vector<TQZCustomCollectionItem*>{a});
}

TEST_F(CustomCollectionTest, SetIndexRefreshesCachedIndexes) {
  TQZCustomCollectionItem* a = c->CreateItem();
  TQZCustomCollectionItem* b = c->CreateItem();
  TQZCustomCollectionItem* d = c->CreateItem();
  d->SetIndex(0);
  EXPECT_EQ(d->GetIndex(), 0);
  EXPECT_EQ(a->GetIndex(), 1);
  EXPECT_EQ(b->GetIndex(), 2);
  EXPECT_EQ(c->IndexOfItem(b), 2);
}

TEST_F(IdCollectionTest, SaveAndReplaceLoad) {
  c->CreateItem()->SetDisplayName("A");
  c->CreateItem()->SetDisplayName("B");
  Ref<IQZConfigWriterElement> saved = NewElement();
  c->SaveItems(saved.get());
  auto reader = saved.As<IQZConfigReaderElement>();
  ASSERT_EQ(reader->get_Elements()->get_Count(), 2);
  EXPECT_EQ(reader->get_Elements()->getItem(1)->ReadString("DisplayName"), "B");
  EXPECT_EQ(reader->get_Elements()->getItem(1)->ReadInt32("ID"), 1);

  {
    auto other = NewOwned<TQZCustomCollection>(nullptr, ItemClassOf<TIdItem>());
    other->LoadItems(reader.get());
    ASSERT_EQ(other->GetCount(), 2);
    EXPECT_EQ(other->ItemAt(0)->GetDisplayName(), "A");
    EXPECT_EQ(other->ItemAt(1)->ID(), 1);
  }

  // An empty collection writes nothing, and loading nothing empties the collection.
  c->Clear();
  Ref<IQZConfigWriterElement> empty = NewElement();
  c->SaveItems(empty.get());
  EXPECT_EQ(empty->get_Elements()->get_Count(), 0);
  c->CreateItem();
  c->LoadItems(empty.As<IQZConfigReaderElement>().get());
  EXPECT_EQ(c->GetCount(), 0);
}

TEST_F(IdCollectionTest, LoadedIdsSetNextIdAndDuplicatesRaise) {
  c->LoadItems(ItemsElement({{5, "a"}, {3, "b"}, {9, "c"}}).get());
  EXPECT_EQ(c->NextItemID(), 10);
  EXPECT_EQ(c->CreateItem()->ID(), 10);
  updates.clear();
  try {
    // The clash is between two stored elements and has nothing to do with the items loaded before;
    // the message carries both display names and the shared ID 4.
    c->LoadItems(ItemsElement({{4, "first"}, {4, "second"}}).get());
    FAIL();
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "\"first\" and \"second\" items have the same identifiers \"4\"");
  }
  EXPECT_EQ(c->ChangeCount(), 0);  // the bracket closed on the way out
}

// Stored identifiers at both ends of the 32-bit range: the next identifier is one more than the
// largest, counting on from -2147483648 after 2147483647.
TEST_F(IdCollectionTest, NextIdAtTheEndsOfTheRange) {
  constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
  // next is the ID expected right after the load, afterNext the one following it. With INT32_MAX -
  // 1 stored, the first new item gets INT32_MAX and the second wraps to INT32_MIN. The two rows
  // with negative IDs alone continue at 0, even where the largest is INT32_MIN.
  struct Case {
    std::vector<std::pair<int32_t, std::string>> stored;
    int32_t next;
    int32_t afterNext;
  } cases[] = {
      {{{kMax, "max"}}, kMin, kMin + 1},
      {{{7, "a"}, {kMax, "max"}, {3, "b"}}, kMin, kMin + 1},
      {{{kMax - 1, "almost"}}, kMax, kMin},
      {{{kMin, "min"}}, 0, 1},
      {{{kMin, "min"}, {-1, "minus one"}}, 0, 1},
  };
  for (const Case& cs : cases) {
    // LoadItems replaces what the previous row left, its two created items included, so each row
    // counts from its own stored IDs.
    c->LoadItems(ItemsElement(cs.stored).get());
    EXPECT_EQ(c->NextItemID(), cs.next) << cs.stored.front().second;
    EXPECT_EQ(c->CreateItem()->ID(), cs.next) << cs.stored.front().second;
    EXPECT_EQ(c->CreateItem()->ID(), cs.afterNext) << cs.stored.front().second;
  }
}

TEST_F(IdCollectionTest, MatchAndMergeModes) {
  c->LoadItems(ItemsElement({{1, "one"}, {2, "two"}}).get());
  // Merge: 2 is updated, 7 is created at its element's position; 1 stays.
  c->LoadItemsEx(ItemsElement({{7, "seven"}, {2, "TWO"}}).get(), clmMerge);
  // Two items plus one created make three. Element 7 came first, so its item is inserted at index
  // 0 and not appended.
  ASSERT_EQ(c->GetCount(), 3);
  EXPECT_EQ(c->ItemAt(0)->ID(), 7);
  EXPECT_EQ(c->ItemByID(2)->GetDisplayName(), "TWO");
  EXPECT_EQ(c->ItemByID(1)->GetDisplayName(), "one");
  try {
    c->LoadItemsEx(ItemsElement({{8, "x"}}).get(), clmMatchOnly);
    FAIL();
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "Item with identifier 8 not found");
  }
}

// The stored element does have an ID, but TQZCustomCollectionItem does not publish one: keyed
// loading depends on the item class, not on the data.
TEST_F(CustomCollectionTest, KeyedModesNeedStoredIds) {
  for (uint8_t mode : {clmMatchOnly, clmMerge}) {
    try {
      c->LoadItemsEx(ItemsElement({{1, "x"}}).get(), mode);
      FAIL();
    } catch (const EQZException& e) {
      EXPECT_STREQ(e.what(), "This method of configuration loading not supported");
    }
  }
}

TEST_F(IdCollectionTest, AssignCopiesItemsAndIds) {
  c->CreateItem()->SetDisplayName("A");
  c->CreateItem()->SetDisplayName("B");
  // Removing the first item makes index and ID differ: B sits at index 0 with ID 1. A copy that
  // renumbered its items would give it 0.
  c->Delete(0);
  auto copy = NewOwned<TQZCustomCollection>(nullptr, ItemClassOf<TIdItem>());
  copy->Assign(c.get());
  ASSERT_EQ(copy->GetCount(), 1);
  EXPECT_EQ(copy->ItemAt(0)->ID(), 1);
  EXPECT_EQ(copy->ItemAt(0)->GetDisplayName(), "B");
  EXPECT_EQ(copy->NextItemID(), 2);
}

// EndUpdateEx(false) closes the bracket without Update(nil), even for a class that overrides
// Update; EndUpdateEx(true) notifies at the outermost end only.
class TCountingCollection : public TQZCustomCollection {
  QZ_CLASS(TCountingCollection, TQZCustomCollection)

 public:
  using TQZCustomCollection::TQZCustomCollection;
  // Counts every call, with an item or with null, and passes it on, because the inherited Update
  // is what reaches OnUpdate.
  void Update(TQZBaseCollectionItem* item) override {
    ++updates;
    TQZCustomCollection::Update(item);
  }
  int updates = 0;
};

TEST(CustomCollectionUpdate, EndUpdateExWithoutNotifyCallsNoUpdate) {
  auto c = NewOwned<TCountingCollection>(nullptr, ItemClassOf<TQZCustomCollectionItem>());
  int events = 0;
  c->OnUpdate = [&](TQZCustomCollection*, TQZCustomCollectionItem*) { ++events; };
  c->BeginUpdate();
  c->CreateItem();
  c->EndUpdateEx(false);
  EXPECT_EQ(c->UpdateCount(), 0);
  EXPECT_EQ(c->updates, 0);
  EXPECT_EQ(events, 0);
  // A change bracket stays silent when nothing changed, but an update bracket closed with true
  // notifies at its outer end even though no item was touched inside it.
  c->BeginUpdate();
  c->BeginUpdate();
  c->EndUpdateEx(true);
  EXPECT_EQ(c->updates, 0);  // inner end
  c->EndUpdateEx(true);
  EXPECT_EQ(c->updates, 1);
  EXPECT_EQ(events, 1);
  c->EndUpdateEx(false);  // no bracket open: nothing
  EXPECT_EQ(c->UpdateCount(), 0);
  c->CreateItem();  // the suppression does not outlive the call
  EXPECT_EQ(c->updates, 2);
}

// The collection keeps one ID store: the item's ID, FindItemID / FindItemByID and the next ID
// agree after every way of changing them.
TEST_F(IdCollectionTest, OneIdStoreAgreesAfterClearLoadAndSetId) {
  for (int i = 0; i < 3; ++i) c->CreateItem();
  c->Clear();
  TQZCustomCollectionItem* fresh = c->CreateItem();
  EXPECT_EQ(fresh->ID(), 0);
  EXPECT_EQ(static_cast<TQZBaseCollectionItem*>(fresh)->ID(), 0);
  EXPECT_EQ(c->FindItemID(0), fresh);
  EXPECT_EQ(c->FindItemByID(0), fresh);
  EXPECT_EQ(c->NextID(), 1);
  EXPECT_EQ(c->NextItemID(), 1);

  c->LoadItems(ItemsElement({{5, "a"}, {3, "b"}, {9, "c"}}).get());
  ASSERT_EQ(c->GetCount(), 3);
  EXPECT_EQ(c->FindItemID(9), c->ItemAt(2));
  EXPECT_EQ(c->FindItemByID(9), c->ItemAt(2));
  EXPECT_EQ(c->FindItemID(2), nullptr);  // the IDs the items were created with are gone
  EXPECT_EQ(c->NextID(), 10);
  EXPECT_EQ(c->NextItemID(), 10);

  // Changing 5 to 42 has to drop the old key as well as add the new one. 42 is then the largest
  // ID, so the copy made below continues at 43.
  c->ItemAt(0)->SetID(42);
  EXPECT_EQ(c->FindItemID(42), c->ItemAt(0));
  EXPECT_EQ(c->FindItemID(5), nullptr);

  auto copy = NewOwned<TQZCustomCollection>(nullptr, ItemClassOf<TIdItem>());
  copy->Assign(c.get());
  EXPECT_EQ(copy->FindItemID(42), copy->ItemAt(0));
  EXPECT_EQ(copy->FindItemID(9), copy->ItemAt(2));
  EXPECT_EQ(copy->NextID(), 43);
  EXPECT_EQ(copy->CreateItem()->ID(), 43);
}

// A stand-alone element that reports itself as an item of a derived collection matched to a
// base item (what the merged view of a derived configuration hands to the items).
class TDerivedInfoElement : public TQZImplements<TQZConfigElement, IQZConfigDerivedItemInfo> {
  QZ_CLASS(TDerivedInfoElement, TQZConfigElement)

 public:
  TDerivedInfoElement() : TQZImplements(nullptr) {}
  bool IsDerivedItem() override { return derived; }
  bool derived = true;
};

// Builds the element without a document: name and scheme type are set directly, the values through
// the writer interface. The display name follows from the ID, so 4 gives d4.
Ref<IQZConfigReaderElement> DerivedInfoElement(bool derived, int32_t id) {
  Ref<TDerivedInfoElement> e = Make<TDerivedInfoElement>();
  e->derived = derived;
  e->SetName("Item");
  e->SetSchemeType(TypeMaker("TItem").StringEx("DisplayName", "").Int32("ID").Get().get());
  Ref<IQZConfigWriterElement> w(static_cast<IQZConfigWriterElement*>(e.get()));
  w->WriteInt32("ID", id);
  w->WriteString("DisplayName", "d" + std::to_string(id));
  return Ref<IQZConfigReaderElement>(static_cast<IQZConfigReaderElement*>(e.get()));
}

IUnknown* Unknown(TQZCustomCollectionItem* item) { return item->GetUnknownEntry(); }

TEST_F(IdCollectionTest, ItemsLoadedInsideCreateDerivedItemsContextAreDerived) {
  c->CreateItem();  // made, not loaded: never derived
  {
    TQZCreateDerivedItemsContextGuard derived;
    EXPECT_TRUE(InCreateDerivedItemsContext());
    c->LoadItemsEx(ItemsElement({{5, "a"}, {6, "b"}}).get(), clmMerge);
  }
  EXPECT_FALSE(InCreateDerivedItemsContext());
  c->LoadItemsEx(ItemsElement({{7, "c"}}).get(), clmMerge);
  ASSERT_EQ(c->GetCount(), 4);
  // Merge inserts created items at their elements' positions: 5 and 6 go before the item made
  // first, then 7 goes before those. The order is 7, 5, 6, 0, with the two derived items in the
  // middle.
  const bool expected[] = {false, true, true, false};
  for (int32_t i = 0; i < 4; ++i) {
    TQZCustomCollectionItem* item = c->ItemAt(i);
    EXPECT_EQ(item->IsDerived(), expected[i]) << i;
    EXPECT_EQ(IsDerivedItem(Unknown(item)), expected[i]) << i;
    // An item that is not derived yields a null marker, not one that answers false, so callers
    // must test the pointer first.
    Ref<IQZCollectionItemIsDerived> marker = QueryCollectionItemIsDerived(Unknown(item));
    EXPECT_EQ(marker != nullptr, expected[i]) << i;
    if (marker) {
      EXPECT_TRUE(marker->get_IsDerived());
    }
  }
  // One shared marker answers for every derived item.
  EXPECT_EQ(QueryCollectionItemIsDerived(Unknown(c->ItemAt(1))).get(),
            QueryCollectionItemIsDerived(Unknown(c->ItemAt(2))).get());
  EXPECT_FALSE(IsDerivedItem(nullptr));
  // Loading again from a plain element clears the mark.
  c->LoadItemsEx(ItemsElement({{5, "again"}}).get(), clmMatchOnly);
  EXPECT_FALSE(c->FindItemByID(5)->IsDerived());
}

TEST_F(IdCollectionTest, ItemsLoadedFromDerivedItemElementsAreDerived) {
  TQZCustomCollectionItem* item = c->CreateItem();
  // No context is open here: the mark comes from the element's own IsDerivedItem answer. Each load
  // sets it anew, so the second one, with false, removes it.
  item->LoadConfig(DerivedInfoElement(true, 4).get());
  EXPECT_TRUE(item->IsDerived());
  EXPECT_EQ(item->ID(), 4);
  EXPECT_EQ(item->GetDisplayName(), "d4");
  EXPECT_TRUE(IsDerivedItem(Unknown(item)));
  item->LoadConfig(DerivedInfoElement(false, 4).get());
  EXPECT_FALSE(item->IsDerived());
  EXPECT_FALSE(IsDerivedItem(Unknown(item)));
}

TEST_F(CustomCollectionTest, SortItemListReordersInPlace) {
  for (const char* name : {"c", "a", "b"}) c->CreateItem()->SetDisplayName(name);
  auto byName = [](const void* a, const void* b) -> int32_t {
    return static_cast<const TQZCustomCollectionItem*>(a)->GetDisplayName().compare(
        static_cast<const TQZCustomCollectionItem*>(b)->GetDisplayName());
  };
  c->SortItemList(byName);
  // The list order and the index cached in each item are separate, so Update(nullptr) follows the
  // sort before the indexes are read; the loop checks that they agree.
  c->Update(nullptr);
  std::vector<std::string> names;
  for (int32_t i = 0; i < c->GetCount(); ++i) {
    names.push_back(c->ItemAt(i)->GetDisplayName());
    EXPECT_EQ(c->ItemAt(i)->GetIndex(), i);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  int32_t descending = -1;
  // The context pointer reaches the comparison unchanged, and its -1 flips the sign of each
  // result, so a, b, c becomes c, b, a.
  c->SortItemListMethod(&descending, [](void* ctx, const void* a, const void* b) -> int32_t {
    return *static_cast<int32_t*>(ctx) *
           static_cast<const TQZCustomCollectionItem*>(a)->GetDisplayName().compare(
               static_cast<const TQZCustomCollectionItem*>(b)->GetDisplayName());
  });
  c->Update(nullptr);
  EXPECT_EQ(c->ItemAt(0)->GetDisplayName(), "c");
  EXPECT_EQ(c->ItemAt(2)->GetIndex(), 2);
}

// ItemChanged defers also while an update is open; Update defers only in a change bracket.
TEST_F(CustomCollectionTest, ItemChangedDefersInEitherBracket) {
  TQZCustomCollectionItem* a = c->CreateItem();
  // inside is the record while the bracket is open, after the record once it has closed, with no
  // clearing in between. The update bracket ends with null for the whole collection, while the
  // change bracket still reports the single item a.
  struct Case {
    const char* name;
    std::function<void()> open, close;
    std::vector<TQZCustomCollectionItem*> inside, after;
  } cases[] = {
      {"none", [] {}, [] {}, {a}, {a}},
      {"update", [&] { c->BeginUpdate(); }, [&] { c->EndUpdate(); }, {}, {nullptr}},
      {"change", [&] { c->BeginChange(); }, [&] { c->EndChange(true); }, {}, {a}},
  };
  for (const Case& cs : cases) {
    updates.clear();
    cs.open();
    c->ItemChanged(a);
    EXPECT_EQ(updates, cs.inside) << cs.name;
    cs.close();
    EXPECT_EQ(updates, cs.after) << cs.name;
  }
}

// An item that leaves its collection while it loads is a load error.
TQZCustomCollection* gSink = nullptr;
class TLeavingItem : public TQZCustomCollectionItem {
  QZ_CLASS(TLeavingItem, TQZCustomCollectionItem)

 public:
  // The base load has to run first, because the decision rests on the display name it reads. The
  // collection creates its items itself, so the test passes the destination through gSink, set
  // before loading.
  void LoadConfig(IQZConfigReaderElement* reader) override {
    TQZCustomCollectionItem::LoadConfig(reader);
    if (GetDisplayName() == "leave") SetCollection(gSink);
  }
};

TEST_F(CustomCollectionTest, ItemLeavingWhileLoadingRaises) {
  auto coll = NewOwned<TQZCustomCollection>(nullptr, ItemClassOf<TLeavingItem>());
  auto sink = NewOwned<TQZCustomCollection>(nullptr, ItemClassOf<TLeavingItem>());
  gSink = sink.get();
  try {
    // The first element loads normally, the second loads and then moves to the sink, which raises,
    // and the third is not reached. That leaves one item in each collection.
    coll->LoadItems(ItemsElement({{0, "stay"}, {1, "leave"}, {2, "never"}}).get());
    ADD_FAILURE() << "no error";
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "Error loading collection item");
  }
  EXPECT_EQ(coll->ChangeCount(), 0);
  ASSERT_EQ(coll->GetCount(), 1);  // what loaded before stays
  EXPECT_EQ(coll->ItemAt(0)->GetDisplayName(), "stay");
  EXPECT_EQ(gSink->GetCount(), 1);
  // The sink is destroyed at the end of this test, so the global must not keep pointing to it.
  gSink = nullptr;
}

// Move notifies as SetIndex does: the whole collection, with fresh cached indexes.
TEST_F(CustomCollectionTest, MoveNotifiesLikeSetIndex) {
  TQZCustomCollectionItem* a = c->CreateItem();
  TQZCustomCollectionItem* b = c->CreateItem();
  TQZCustomCollectionItem* d = c->CreateItem();
  updates.clear();
  // The second argument is the index the item has afterwards: a goes from 0 to 2, and a, b, d
  // becomes b, d, a.
  c->Move(0, 2);
  EXPECT_EQ(updates, std::vector<TQZCustomCollectionItem*>{nullptr});
  EXPECT_EQ(c->Items(), (std::vector<TQZBaseCollectionItem*>{b, d, a}));
  EXPECT_EQ(a->GetIndex(), 2);
  updates.clear();
  c->Move(1, 1);  // no move, no notification
  EXPECT_TRUE(updates.empty());
  try {
    // With three items the last valid target is 2. The bad index raises before any notification,
    // and the list is still b, d, a for the move that follows.
    c->Move(0, 3);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "List index (3) out of bounds");
  }
  EXPECT_TRUE(updates.empty());
  // Inside a change bracket the notification waits for its end.
  c->BeginChange();
  c->Move(2, 0);
  EXPECT_TRUE(updates.empty());
  c->EndChange(true);
  EXPECT_EQ(updates, std::vector<TQZCustomCollectionItem*>{nullptr});
  EXPECT_EQ(c->Items(), (std::vector<TQZBaseCollectionItem*>{a, b, d}));
}

}  // namespace
}  // namespace qz
