// The sort keys: defaults, one notification per change, the stored form and the index error.
#include "nodes/transform/sort/sorting_columns.h"

#include <gtest/gtest.h>

#include <string>

#include "core/testing/error_of.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "nodes/transform/transform_module.h"

namespace qz {
namespace {

using testing::ErrorOf;

// The module is registered once, before the first test, because saving and loading need the
// published classes.
class SortingColumns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterNodesTransformModule(); }
};

TEST_F(SortingColumns, NewItemAscendingCaseSensitiveAndOneNotificationPerChange) {
  Owned<TQZSortingColumnCollection> c = NewOwned<TQZSortingColumnCollection>(nullptr);
  int updates = 0;
  // Counts each call the collection makes, whichever item caused it.
  c->OnUpdate = [&](TQZCustomCollection*, TQZCustomCollectionItem*) { ++updates; };
  Ref<IQZSortingColumnItem> item = c->AddSortingItem();
  EXPECT_EQ(item->get_SortDirection(), sdAsc);
  EXPECT_TRUE(item->get_CaseSensitive());
  item->set_Name("Sales");
  // Discards what adding and naming the item reported, so the counts below belong to the two
  // setters alone.
  updates = 0;
  item->set_SortDirection(sdDesc);
  // The repeated value must stay silent: two calls, one update.
  item->set_SortDirection(sdDesc);
  EXPECT_EQ(updates, 1);
  item->set_CaseSensitive(false);
  item->set_CaseSensitive(false);
  EXPECT_EQ(updates, 2);
  // ErrorOf gives the error's text, so a non-empty result means the name with spaces was refused.
  EXPECT_NE(ErrorOf([&] { item->set_Name("not an identifier"); }), "");
  EXPECT_EQ(c->AddSortingItem()->get_Index(), 1);
  EXPECT_NE(ErrorOf([&] { c->SortingItemAt(1)->set_Name("Sales"); }), "");  // unique
  EXPECT_NE(ErrorOf([&] { c->SortingItemAt(2); }), "");                     // index = count
}

// The keys' own entry edits as the collection does: keys move, go and clear, and a key moves
// and takes a display name through its own entry.
TEST_F(SortingColumns, TheKeysEntryMovesDeletesAndClearsAsTheCollection) {
  Owned<TQZSortingColumnCollection> c = NewOwned<TQZSortingColumnCollection>(nullptr);
  Owned<TQZSortingColumnCollection> other = NewOwned<TQZSortingColumnCollection>(nullptr);
  // The same collection through its interface: edits go in through keys, results are read from c.
  IQZSortingColumnCollection* keys = c.get();
  for (const char* name : {"A", "B", "C", "D"}) keys->AddSortingItem()->set_Name(name);
  auto names = [&] {
    std::string out;
    for (int32_t i = 0; i < c->GetCount(); ++i) out += c->SortItem(i)->Name();
    return out;
  };
  // D leaves index 3 and is put at 0, which shifts A, B and C up by one.
  keys->Move(3, 0);
  EXPECT_EQ(names(), "DABC");
  Ref<IQZSortingColumnItem> d = keys->SortingItemAt(0);
  // The index is the final position: D taken out of DABC leaves ABC, and inserting it at 2 gives
  // ABDC.
  d->set_Index(2);
  EXPECT_EQ(names(), "ABDC");
  keys->SortingItemAt(1)->set_DisplayName("Bee");
  EXPECT_EQ(c->SortItem(1)->GetDisplayName(), "Bee");
  keys->Delete(0);
  EXPECT_EQ(names(), "BDC");
  // After A is gone the list is BDC, so index 1 is D.
  keys->DeleteItem(keys->SortingItemAt(1).get());
  EXPECT_EQ(names(), "BC");
  // A key of another collection is refused by its owner, and the check after it shows that nothing
  // was removed.
  EXPECT_EQ(ErrorOf([&] { keys->DeleteItem(other->AddSortingItem().get()); }),
            "The processed item does not belong to the specified list");
  EXPECT_EQ(names(), "BC");
  keys->Clear();
  EXPECT_EQ(c->GetCount(), 0);
}

TEST_F(SortingColumns, StoredFormKeepsOrderNamesDirectionsAndCase) {
  Owned<TQZSortingColumnCollection> c = NewOwned<TQZSortingColumnCollection>(nullptr);
  struct Key {
    const char* name;
    TQZSortDirection dir;
    bool cs;
  };
  // Each key differs from the defaults (sdAsc, true) in at least one setting, and Id differs in
  // both.
  const Key keys[] = {{"Region", sdDesc, true}, {"City", sdAsc, false}, {"Id", sdDesc, false}};
  for (const Key& k : keys) {
    TQZSortingColumnItem* i = c->AddSortItem();
    i->SetName(k.name);
    i->SetSortDirection(k.dir);
    i->SetCaseSensitive(k.cs);
  }
  // Region, City, Id becomes Id, Region, City, so the file must carry the current order and not
  // the order of creation; expected below is therefore keys 2, 0, 1.
  c->Move(2, 0);
  const std::string xml =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(c.get()), false);
  for (const char* key : {"SortDirection=\"sdDesc\"", "CaseSensitive=\"false\"", "Item"})
    EXPECT_NE(xml.find(key), std::string::npos) << key << "\n" << xml;
  Owned<TQZSortingColumnCollection> copy = NewOwned<TQZSortingColumnCollection>(nullptr);
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy.get()),
                           TQZSortingColumnCollection::PublishedSchemeType().get(), xml, false);
  // An assertion rather than an expectation, since the loop below indexes three items.
  ASSERT_EQ(copy->GetCount(), 3);
  const Key expected[] = {keys[2], keys[0], keys[1]};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(copy->SortItem(i)->Name(), expected[i].name);
    EXPECT_EQ(copy->SortItem(i)->GetSortDirection(), expected[i].dir);
    EXPECT_EQ(copy->SortItem(i)->GetCaseSensitive(), expected[i].cs);
  }
  // An item assigned from another copies name, direction and case rule.
  Owned<TQZSortingColumnCollection> other = NewOwned<TQZSortingColumnCollection>(nullptr);
  TQZSortingColumnItem* a = other->AddSortItem();
  // Item 0 is Id with sdDesc and false, the opposite of a new item's defaults, so the checks
  // cannot pass without a real copy.
  a->Assign(copy->SortItem(0));
  EXPECT_EQ(a->Name(), "Id");
  EXPECT_EQ(a->GetSortDirection(), sdDesc);
  EXPECT_FALSE(a->GetCaseSensitive());
}

}  // namespace
}  // namespace qz
