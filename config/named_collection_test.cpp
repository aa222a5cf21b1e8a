#include "config/named_collection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "config/testing/config_test_types.h"
#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

template <TQZCollectionOption... O>
class TOptCollection : public TQZCollection {
  QZ_CLASS(TOptCollection, TQZCollection)

 public:
  using TQZCollection::TQZCollection;
  TQZCollectionOptions Options() const override { return {O...}; }
};

// A collection with options O, owned by the test.
template <TQZCollectionOption... O>
struct OptCollection {
  qz::Owned<TOptCollection<O...>> c =
      NewOwned<TOptCollection<O...>>(nullptr, ItemClassOf<TQZCollectionItem>());
  TQZCollectionItem* Add(std::string_view name = {}) {
    auto* item = static_cast<TQZCollectionItem*>(c->CreateItem());
    if (!name.empty()) item->SetName(name);
    return item;
  }
};

TEST(NamedCollection, AutomaticNamesFollowIds) {
  OptCollection<coAutoName, coNameIndex> o;
  o.Add();
  o.Add();
  o.Add();
  EXPECT_EQ(o.c->NamedItemAtIndex(1)->Name(), "Item1");
  o.c->Delete(1);
  EXPECT_EQ(o.Add()->Name(), "Item3");
  // A taken candidate continues with the next free number.
  OptCollection<coAutoName, coNameIndex> p;
  p.Add()->SetName("Item2");            // ID 0
  p.Add();                              // ID 1: Item1
  EXPECT_EQ(p.Add()->Name(), "Item3");  // ID 2: Item2 is held
}

// A named item answers IQZReference / IQZItemReference with its item reference, which reaches
// the item while it lives.
TEST(NamedCollection, ItemAnswersItsItemReference) {
  OptCollection<> o;
  TQZCollectionItem* item = o.Add("A");
  Ref<IUnknown> unk(item->GetUnknownEntry());
  Ref<IQZItemReference> ref = unk.As<IQZItemReference>();
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref.get(), item->GetItemReference().get());
  EXPECT_EQ(unk.As<IQZReference>().get(), static_cast<IQZReference*>(ref.get()));
  EXPECT_EQ(ref->GetItemTarget().get(), unk.As<IQZItem>().get());
  unk = nullptr;
  item->Free();
  EXPECT_FALSE(ref->GetItemTarget());
}

TEST(NamedCollection, NameRulesAndErrors) {
  OptCollection<coNameIndex> o;
  TQZCollectionItem* a = o.Add("Rate");
  TQZCollectionItem* b = o.Add("Cost");
  EXPECT_EQ(ErrorOf<EQZException>([&] { b->SetName("rate"); }),
            "Item with \"rate\" name already exists");
  a->SetName("Price");
  EXPECT_EQ(o.c->FindItemByNameInternal("price"), a);
  EXPECT_EQ(o.c->FindItemByNameInternal("Rate"), nullptr);
  EXPECT_EQ(ErrorOf<EQZException>([&] { o.c->GetItemByName("Rate"); }),
            "Item with \"Rate\" name not found");
  // Inside a bracket equal names pass; the closing end reports them.
  EXPECT_EQ(ErrorOf<EQZException>([&] {
              o.c->BeginUpdate();
              b->SetName("Price");
              o.c->EndUpdate();
            }),
            "\"Price\" and \"Price\" items have the same \"Price\" names");

  OptCollection<coAutoName, coIdentifiers, coNameIndex> ids;
  TQZCollectionItem* x = ids.Add();
  EXPECT_EQ(ErrorOf<EQZException>([&] { x->SetName("1abc"); }),
            "\"1abc\" is not a valid identifier");
  EXPECT_EQ(ErrorOf<EQZException>([&] { x->SetName(""); }), "\"\" is not a valid identifier");
}

// Equal names left at the end of either bracket are the collection's error: the collection is
// the sender, not its index.
TEST(NamedCollection, SameNamesAtBracketEndNameTheCollection) {
  struct Case {
    const char* bracket;
    std::function<void(TQZCollection*)> begin, end;
  } cases[] = {
      {"update", [](TQZCollection* c) { c->BeginUpdate(); },
       [](TQZCollection* c) { c->EndUpdate(); }},
      {"change", [](TQZCollection* c) { c->BeginChange(); },
       [](TQZCollection* c) { c->EndChange(true); }},
  };
  for (const Case& k : cases) {
    OptCollection<coNameIndex> o;
    o.Add("Rate");
    TQZCollectionItem* b = o.Add("Cost");
    k.begin(o.c.get());
    b->SetName("RATE");
    try {
      k.end(o.c.get());
      ADD_FAILURE() << k.bracket << ": no error";
    } catch (const EQZException& e) {
      EXPECT_STREQ(e.what(), "\"Rate\" and \"RATE\" items have the same \"RATE\" names")
          << k.bracket;
      EXPECT_EQ(e.Sender().get(), static_cast<TQZObject*>(o.c.get())) << k.bracket;
    }
    EXPECT_EQ(o.c->UpdateCount(), 0) << k.bracket;
    EXPECT_EQ(o.c->ChangeCount(), 0) << k.bracket;
  }
}

TEST(NamedCollection, SecondUnnamedItemRefusedByIndex) {
  OptCollection<coNameIndex> o;
  o.Add();
  EXPECT_EQ(ErrorOf<EQZException>([&] { o.Add(); }), "String list does not allow duplicates");
}

TEST(NamedCollection, DisplayNameFollowsName) {
  OptCollection<> o;
  TQZCollectionItem* a = o.Add("Rate");
  EXPECT_EQ(a->GetDisplayName(), "Rate");
  EXPECT_FALSE(a->StoreDisplayName());
  a->SetDisplayName("Rate of return");
  EXPECT_TRUE(a->StoreDisplayName());
  a->SetDisplayName("Rate");
  EXPECT_FALSE(a->StoreDisplayName());
}

TEST(NamedCollection, SaveWritesDisplayNameOnlyWhenItDiffers) {
  Ref<IQZConfigSchemeType> itemType =
      testing::TypeMaker("TItem").String("Name").StringEx("DisplayName", "").Get();
  auto config = CreateConfig(
      testing::SchemeWith({{"Coll", testing::TypeMaker("TColl").Seq("Item", itemType).Get()}})
          .get());
  OptCollection<coNameIndex> o;
  o.Add("Rate");
  o.Add("Cost")->SetDisplayName("Total cost");
  Ref<IQZConfigWriterElement> e = config->get_Elements()->Add("Coll", nullptr);
  o.c->SaveItems(e.get());
  auto r = e.As<IQZConfigReaderElement>();
  EXPECT_FALSE(r->get_Elements()->getItem(0)->IsAssigned("DisplayName"));
  EXPECT_EQ(r->get_Elements()->getItem(1)->ReadString("DisplayName"), "Total cost");

  OptCollection<coNameIndex> copy;
  copy.c->LoadItems(r.get());
  EXPECT_EQ(copy.c->GetItemByName("Rate")->GetDisplayName(), "Rate");
  EXPECT_EQ(copy.c->GetItemByName("Cost")->GetDisplayName(), "Total cost");
}

TEST(NamedCollection, StreamRoundTrip) {
  OptCollection<coNameIndex> o;
  o.Add("Rate");
  o.Add("Cost")->SetDisplayName("Total cost");
  std::string bytes;
  TQZByteWriter w(bytes);
  o.c->SaveToStream(w);
  ASSERT_EQ(bytes.size(), 4u + (4 + 4 + 4 + 4 + 4) + (4 + 4 + 4 + 10 + 4));
  OptCollection<coNameIndex> copy;
  TQZByteReader r(bytes);
  copy.c->LoadFromStream(r);
  ASSERT_EQ(copy.c->GetCount(), 2);
  EXPECT_EQ(copy.c->NamedItemAtIndex(1)->GetDisplayName(), "Total cost");
  EXPECT_EQ(copy.c->NamedItemAtIndex(1)->ID(), 1);
}

TEST(NamedCollection, StreamRefusesTruncatedAndHostileData) {
  std::string good;
  {
    OptCollection<> o;
    o.Add("Rate");
    TQZByteWriter w(good);
    o.c->SaveToStream(w);
  }
  auto le = [](int32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
      s[static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
  };
  const std::string cases[] = {
      good.substr(0, good.size() - 1),         // ID cut short
      good.substr(0, 10),                      // name cut short
      le(1) + le(0x7FFFFFFF) + "Rate",         // name length beyond the data
      le(1) + le(-5) + std::string(20, 'x'),   // negative length
      le(0x7FFFFFFF) + std::string(24, '\0'),  // count the data cannot hold
      le(-1),                                  // negative count
      std::string("\x01\x00", 2),              // count cut short
  };
  for (const std::string& data : cases) {
    OptCollection<> o;
    TQZByteReader r(data);
    EXPECT_EQ(ErrorOf<EQZException>([&] { o.c->LoadFromStream(r); }), "Stream read error");
    EXPECT_EQ(o.c->UpdateCount(), 0);
  }
}

TEST(NamedCollection, ClientInterfaces) {
  OptCollection<coNameIndex> o;
  o.Add("Rate");
  TQZCollectionItem* cost = o.Add("Cost");
  Ref<IQZCollection> intf(static_cast<IQZCollection*>(o.c.get()));
  EXPECT_EQ(intf->get_Count(), 2);
  EXPECT_EQ(intf->IndexByName("cost"), 1);
  EXPECT_EQ(intf->FindCollectionItem("cost")->get_ID(), 1);
  EXPECT_EQ(intf->GetListItemIndex(static_cast<IQZCollectionItem*>(cost)), 1);
  EXPECT_EQ(ErrorOf<EQZException>([&] { intf->GetItemIndexByName("x"); }),
            "Item with \"x\" name not found");
  OptCollection<> other;
  TQZCollectionItem* foreign = other.Add("Rate");
  EXPECT_EQ(ErrorOf<EQZException>(
                [&] { intf->GetListItemIndex(static_cast<IQZCollectionItem*>(foreign)); }),
            "The processed item does not belong to the specified list");
  // The item reference goes nil when the item is gone.
  Ref<IQZItemReference> ref = cost->GetItemReference();
  EXPECT_TRUE(ref->GetItemTarget());
  o.c->Delete(1);
  EXPECT_FALSE(ref->GetItemTarget());
}

// The name-change bracket: unnamed arrivals are left unnamed and flagged; the outermost close
// with notify renames the later items of each group of equal names.
TEST(NamedCollection, NameChangeBracketFixesDuplicates) {
  for (const bool withIndex : {true, false}) {
    SCOPED_TRACE(withIndex ? "index" : "no index");
    OptCollection<coAutoName, coNameIndex> indexed;
    OptCollection<coAutoName> plain;
    TQZCollection* c = withIndex ? static_cast<TQZCollection*>(indexed.c.get()) : plain.c.get();
    auto add = [&] { return static_cast<TQZCollectionItem*>(c->CreateItem()); };
    c->BeginUpdate();
    c->BeginNameChange();
    c->BeginNameChange();
    TQZCollectionItem* a = add();
    EXPECT_EQ(a->Name(), "");  // not named inside the bracket
    EXPECT_TRUE(c->NameFixPending());
    a->SetName("Rate");
    TQZCollectionItem* b = add();
    b->SetName("rate");  // equal under the case rule
    TQZCollectionItem* d = add();
    d->SetName("Rate");
    c->EndNameChange(true);  // inner: nothing yet
    EXPECT_EQ(d->Name(), "Rate");
    c->EndNameChange(true);
    EXPECT_FALSE(c->NameFixPending());
    EXPECT_EQ(a->Name(), "Rate");
    EXPECT_EQ(b->Name(), "rate_1");
    EXPECT_EQ(d->Name(), "Rate_2");
    EXPECT_NO_THROW(c->EndUpdate());
    EXPECT_EQ(c->FindItemByNameInternal("Rate_2"), d);
    EXPECT_EQ(c->ChangeCount(), 0);
    // Outside the bracket items are named as they arrive.
    EXPECT_EQ(add()->Name(), "Item3");
  }
}

TEST(NamedCollection, NameChangeWithoutNotifyOrArrivalsKeepsNames) {
  OptCollection<coAutoName, coNameIndex> o;
  o.c->BeginUpdate();
  o.c->BeginNameChange();
  TQZCollectionItem* a = o.Add("Dup");
  TQZCollectionItem* b = o.Add("Dup");
  o.c->EndNameChange(false);  // the flag is set, but no fixing without notify
  EXPECT_EQ(b->Name(), "Dup");
  EXPECT_EQ(a->Name(), "Dup");
  EXPECT_EQ(ErrorOf<EQZException>([&] { o.c->EndUpdate(); }),
            "\"Dup\" and \"Dup\" items have the same \"Dup\" names");

  // No unnamed arrival: the flag stays clear and equal names are left for the caller.
  OptCollection<coAutoName> p;
  TQZCollectionItem* x = p.Add("X");
  TQZCollectionItem* y = p.Add("Y");
  p.c->BeginNameChange();
  y->SetName("X");
  p.c->EndNameChange(true);
  EXPECT_EQ(x->Name(), "X");
  EXPECT_EQ(y->Name(), "X");
  // EndNameChange without a bracket does nothing.
  EXPECT_NO_THROW(p.c->EndNameChange(true));
  EXPECT_EQ(p.c->NameChangeCount(), 0);
}

TEST(NamedCollection, EnsureItemNameNamesOnlyUnnamedItemsOfNamingCollections) {
  OptCollection<coAutoName, coNameIndex> o;
  o.c->BeginUpdate();  // the index takes the two empty names for now
  o.c->BeginNameChange();
  TQZCollectionItem* a = o.Add();
  TQZCollectionItem* b = o.Add("Kept");
  o.c->EnsureItemName(a);
  o.c->EnsureItemName(b);
  o.c->EndNameChange(false);
  o.c->EndUpdate();
  EXPECT_EQ(a->Name(), "Item0");
  EXPECT_EQ(b->Name(), "Kept");
  EXPECT_EQ(o.c->FindItemByNameInternal("Item0"), a);

  OptCollection<> p;
  TQZCollectionItem* c = p.Add();
  p.c->EnsureItemName(c);
  EXPECT_EQ(c->Name(), "");
}

TEST(NamedCollection, CheckItemNames) {
  OptCollection<> o;
  o.Add("A")->SetDisplayName("Total");
  o.Add("B")->SetDisplayName("total");
  o.Add("C")->SetDisplayName("Other");
  auto byDisplay = [](TQZCollectionItem* i) { return i->GetDisplayName(); };
  // The collection's rule ignores case.
  EXPECT_EQ(ErrorOf<EQZException>([&] { o.c->CheckItemNames(nullptr, byDisplay); }),
            "\"Total\" and \"total\" items have the same \"total\" names");
  // A case-sensitive index's rule, or a filter that leaves one of them out, accepts them.
  Ref<TQZInterfacedNamedObjectList> exact = Make<TQZInterfacedNamedObjectList>(false);
  exact->set_CaseSensitive(true);
  EXPECT_NO_THROW(o.c->CheckItemNames(exact.get(), byDisplay));
  EXPECT_NO_THROW(o.c->CheckItemNames(nullptr, byDisplay,
                                      [](TQZCollectionItem* i) { return i->Name() != "B"; }));
  EXPECT_NO_THROW(o.c->CheckItemNames(nullptr, [](TQZCollectionItem* i) { return i->Name(); }));
}

// A move the new collection refuses leaves the item where it was: same place, same ID, still
// found by name; the refusing collection neither holds it nor used up an ID for it.
TEST(NamedCollection, RefusedMoveLeavesTheItemInPlace) {
  struct Case {
    const char* name;
    std::function<TQZCollection*()> make;
    const char* occupant;  // an item already in the target, or nullptr
    const char* message;
  } cases[] = {
      {"1abc",
       [] {
         return New<TOptCollection<coAutoName, coIdentifiers, coNameIndex>>(
             nullptr, ItemClassOf<TQZCollectionItem>());
       },
       nullptr, "\"1abc\" is not a valid identifier"},
      {"rate",
       [] { return New<TOptCollection<coNameIndex>>(nullptr, ItemClassOf<TQZCollectionItem>()); },
       "Rate", "String list does not allow duplicates"},
  };
  for (const Case& cs : cases) {
    OptCollection<coNameIndex> src;
    src.Add("First");
    TQZCollectionItem* item = src.Add(cs.name);
    src.Add("Last");
    Owned<TQZCollection> dst(cs.make());
    if (cs.occupant) static_cast<TQZCollectionItem*>(dst->CreateItem())->SetName(cs.occupant);
    const int32_t dstCount = dst->GetCount();
    const int32_t dstNextID = dst->NextItemID();
    int srcUpdates = 0;
    src.c->OnUpdate = [&](TQZCustomCollection*, TQZCustomCollectionItem*) { ++srcUpdates; };
    EXPECT_EQ(ErrorOf<EQZException>([&] { item->SetCollection(dst.get()); }), cs.message)
        << cs.name;
    EXPECT_EQ(item->Collection(), src.c.get()) << cs.name;
    EXPECT_EQ(item->GetIndex(), 1) << cs.name;
    EXPECT_EQ(item->ID(), 1) << cs.name;
    EXPECT_EQ(src.c->GetCount(), 3) << cs.name;
    EXPECT_EQ(src.c->FindItemByNameInternal(cs.name), item) << cs.name;
    EXPECT_EQ(src.c->NextItemID(), 3) << cs.name;
    EXPECT_EQ(dst->GetCount(), dstCount) << cs.name;
    EXPECT_EQ(dst->NextItemID(), dstNextID) << cs.name;
    EXPECT_NE(dst->FindItemByNameInternal(cs.name), item) << cs.name;
    // The item still moves once the obstacle is gone.
    item->SetName("Moved");
    item->SetCollection(dst.get());
    EXPECT_EQ(dst->FindItemByNameInternal("Moved"), item) << cs.name;
    EXPECT_EQ(src.c->FindItemByNameInternal("Moved"), nullptr) << cs.name;
    EXPECT_GT(srcUpdates, 0) << cs.name;
  }
}

// Loading from a stream continues the IDs after the largest one loaded.
TEST(NamedCollection, StreamLoadSetsTheNextId) {
  OptCollection<> src;
  src.Add("a");
  src.Add("b");
  src.Add("c");
  src.c->Delete(1);  // IDs 0 and 2
  std::string bytes;
  TQZByteWriter w(bytes);
  src.c->SaveToStream(w);
  OptCollection<> copy;
  copy.Add("x");
  copy.Add("y");
  copy.Add("z");
  copy.Add("w");  // next ID 4 before the load
  TQZByteReader r(bytes);
  copy.c->LoadFromStream(r);
  ASSERT_EQ(copy.c->GetCount(), 2);
  EXPECT_EQ(copy.c->NamedItemAtIndex(1)->ID(), 2);
  EXPECT_EQ(copy.Add("d")->ID(), 3);
}

// Automatic names at the end of the identifier range, with and without a name index: the
// numbers of taken names count on in 32-bit arithmetic.
template <TQZCollectionOption... O>
void CheckAutomaticNamesAtTheEndOfTheRange() {
  std::string bytes;
  TQZByteWriter w(bytes);
  w.WriteInt32(2);
  for (auto [name, id] : {std::pair<std::string, int32_t>{"Item2147483647", 5},
                          std::pair<std::string, int32_t>{"x", INT32_MAX - 1}}) {
    w.WriteString(name);
    w.WriteString("");
    w.WriteInt32(id);
  }
  OptCollection<O...> o;
  TQZByteReader r(bytes);
  o.c->LoadFromStream(r);
  EXPECT_EQ(o.c->NextItemID(), INT32_MAX);
  TQZCollectionItem* a = o.Add();
  EXPECT_EQ(a->ID(), INT32_MAX);
  EXPECT_EQ(a->Name(), "Item-2147483648");  // Item2147483647 is held
  TQZCollectionItem* b = o.Add();
  EXPECT_EQ(b->ID(), INT32_MIN);
  EXPECT_EQ(b->Name(), "Item--2147483647");  // Item-2147483648 is held
  EXPECT_EQ(o.c->FindItemByNameInternal("Item--2147483647"), b);
}

TEST(NamedCollection, AutomaticNamesAtTheEndOfTheRange) {
  CheckAutomaticNamesAtTheEndOfTheRange<coAutoName, coNameIndex>();
  CheckAutomaticNamesAtTheEndOfTheRange<coAutoName>();
}

// Random arrivals (named and unnamed), renames, moves and deletions: look-ups by name, unique
// names and automatic names agree with a scan of the items under the collection's name rule,
// with names that compare equal but differ in bytes (case; composed and decomposed accents).
template <TQZCollectionOption... O>
void CheckNamesAgainstAScan(uint32_t seed) {
  SCOPED_TRACE(::testing::Message() << "options " << int{TQZCollectionOptions{O...}.Bits()});
  const std::vector<std::string> parts = {"a",    "A",    "\xC3\xA9", "e\xCC\x81", "\xC3\x89",
                                          "Item", "ITEM", "1",        "_"};
  std::mt19937 rng(seed);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto randomName = [&] {
    std::string n;
    const size_t len = 1 + pick(3);
    for (size_t k = 0; k < len; ++k) n += parts[pick(parts.size())];
    return n;
  };
  OptCollection<O...> o;
  auto items = [&] {
    std::vector<TQZCollectionItem*> r;
    for (int32_t i = 0; i < o.c->GetCount(); ++i) r.push_back(o.c->NamedItemAtIndex(i));
    return r;
  };
  // The rule: the index's comparison with an index, else the collection's own.
  auto equal = [&](std::string_view a, std::string_view b) {
    if (IQZNamedObjectList* index = o.c->NameIndex()) return index->CompareNames(a, b) == 0;
    return CollectionNamesEqual(a, b, {O...});
  };
  auto scanFind = [&](std::string_view name) -> TQZCollectionItem* {
    for (TQZCollectionItem* item : items())
      if (equal(item->Name(), name)) return item;
    return nullptr;
  };
  auto takenByOther = [&](TQZCollectionItem* self) {
    return [&, self](std::string_view name) {
      for (TQZCollectionItem* item : items())
        if (item != self && equal(item->Name(), name)) return true;
      return false;
    };
  };
  for (int step = 0; step < 400; ++step) {
    const std::string name = randomName();
    try {
      switch (pick(6)) {
        case 0: {  // an unnamed arrival takes the automatic name
          const std::string candidate = "Item" + std::to_string(o.c->NextItemID());
          const std::string expected = TQZCollectionOptions{O...}.Contains(coAutoName)
                                           ? MakeUniqueName(candidate, takenByOther(nullptr))
                                           : "";
          ASSERT_EQ(o.Add()->Name(), expected);
          break;
        }
        case 1:
          o.Add(name);
          break;
        case 2:
        case 3:
          if (o.c->GetCount() > 0)
            o.c->NamedItemAtIndex(static_cast<int32_t>(pick(o.c->GetCount())))->SetName(name);
          break;
        case 4:
          if (o.c->GetCount() > 1)
            o.c->NamedItemAtIndex(static_cast<int32_t>(pick(o.c->GetCount())))
                ->SetIndex(static_cast<int32_t>(pick(o.c->GetCount())));
          break;
        case 5:
          if (o.c->GetCount() > 0) o.c->Delete(static_cast<int32_t>(pick(o.c->GetCount())));
          break;
      }
    } catch (const EQZException&) {
      // refused names (taken, not identifiers) leave the collection as it was
    }
    ASSERT_EQ(o.c->FindItemByNameInternal(name), scanFind(name)) << name;
    for (TQZCollectionItem* item : items())
      ASSERT_EQ(o.c->FindItemByNameInternal(item->Name()), scanFind(item->Name()));
    if (!TQZCollectionOptions{O...}.Contains(coNameIndex) && o.c->GetCount() > 0) {
      TQZCollectionItem* self = o.c->NamedItemAtIndex(static_cast<int32_t>(pick(o.c->GetCount())));
      ASSERT_EQ(o.c->MakeUniqueItemName(self, name), MakeUniqueName(name, takenByOther(self)))
          << name;
    }
  }
}

TEST(NamedCollection, NamesAgreeWithAScanOfTheItems) {
  CheckNamesAgainstAScan<coAutoName>(1);
  CheckNamesAgainstAScan<coAutoName, coIdentifiers>(2);
  CheckNamesAgainstAScan<coAutoName, coCaseSensitive>(3);
  CheckNamesAgainstAScan<>(4);
  CheckNamesAgainstAScan<coAutoName, coNameIndex>(5);
  CheckNamesAgainstAScan<coAutoName, coNameIndex, coIdentifiers>(6);
  CheckNamesAgainstAScan<coNameIndex, coCaseSensitive>(7);
}

// Without a name index a look-up answers the first item in list order that holds the name, also
// when several hold it, after moves, near the start of the list or further down.
TEST(NamedCollection, LookUpAmongEqualNamesFindsTheFirstInListOrder) {
  OptCollection<> o;
  TQZCollectionItem* u1 = o.Add();
  o.Add();
  o.Add();
  TQZCollectionItem* a = o.Add("x");
  TQZCollectionItem* b = o.Add("X");
  EXPECT_EQ(o.c->FindItemByNameInternal(""), u1);
  EXPECT_EQ(o.c->FindItemByNameInternal("x"), a);
  b->SetIndex(3);  // b before a, both past the first two items
  EXPECT_EQ(o.c->FindItemByNameInternal("x"), b);
  a->SetIndex(0);  // a at the start
  EXPECT_EQ(o.c->FindItemByNameInternal("X"), a);
  u1->SetIndex(4);
  EXPECT_EQ(o.c->FindItemByNameInternal(""), o.c->NamedItemAtIndex(1));
  a->SetName("y");
  EXPECT_EQ(o.c->FindItemByNameInternal("x"), b);
}

// Readers may look names up at the same time in a collection without a name index: the first
// look-ups build the name keys (and refresh the cached positions after a deletion in the middle)
// once, whichever reader comes first.
TEST(NamedCollection, ConcurrentLookUpsByName) {
  constexpr int kItems = 3000, kThreads = 6;
  for (int round = 0; round < 10; ++round) {
    OptCollection<> o;
    for (int i = 0; i < kItems; ++i) o.Add("Name" + std::to_string(i));
    o.c->Delete(0);  // every later position moves: the cached ones are stale
    std::atomic<int> ready{0}, wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
      readers.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int i = 1 + t; i < kItems; i += 7) {
          TQZCollectionItem* item = o.c->FindItemByNameInternal("NAME" + std::to_string(i));
          if (!item || item->GetIndex() != i - 1) wrong.fetch_add(1);
        }
      });
    }
    for (std::thread& r : readers) r.join();
    ASSERT_EQ(wrong.load(), 0) << round;
  }
}

// IQZCustomCollectionDef.Move notifies like SetIndex.
TEST(NamedCollection, InterfaceMoveNotifies) {
  OptCollection<> o;
  TQZCollectionItem* a = o.Add("a");
  o.Add("b");
  std::vector<TQZCustomCollectionItem*> updates;
  o.c->OnUpdate = [&](TQZCustomCollection*, TQZCustomCollectionItem* item) {
    updates.push_back(item);
  };
  Ref<IQZCustomCollectionDef> def(static_cast<IQZCustomCollectionDef*>(o.c.get()));
  def->Move(0, 1);
  EXPECT_EQ(updates, std::vector<TQZCustomCollectionItem*>{nullptr});
  EXPECT_EQ(a->GetIndex(), 1);
  EXPECT_EQ(ErrorOf<EQZException>([&] { def->Move(2, 0); }), "List index (2) out of bounds");
}

TEST(NamedCollection, AssigningItselfKeepsTheItems) {
  OptCollection<> o;
  o.Add("x");
  o.Add("y");
  o.c->Assign(o.c.get());
  ASSERT_EQ(o.c->GetCount(), 2);
  o.c->AssignFrom(static_cast<IQZCollection*>(o.c.get()));
  ASSERT_EQ(o.c->GetCount(), 2);
  EXPECT_EQ(static_cast<TQZCollectionItem*>(o.c->GetItem(0))->Name(), "x");
  EXPECT_EQ(static_cast<TQZCollectionItem*>(o.c->GetItem(1))->Name(), "y");
}

TEST(NamedCollection, ReplacedItemHandsOverItsName) {
  OptCollection<coNameIndex> o;
  auto* old = o.Add("Rate");
  auto* fresh = New<TQZCollectionItem>();
  ASSERT_TRUE(TQZBaseCollection::ReplaceItem(o.c.get(), old, fresh));
  old->Free();
  EXPECT_EQ(fresh->Name(), "Rate");
  EXPECT_EQ(o.c->FindItemByNameInternal("Rate"), fresh);
  o.c->Delete(0);
  EXPECT_EQ(o.c->FindItemByNameInternal("Rate"), nullptr);
  EXPECT_EQ(o.c->NameIndex()->get_Count(), 0);
}

}  // namespace
}  // namespace qz
