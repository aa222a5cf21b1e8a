// Column multi-links and pair links: linking given columns (tables, the two type rules, the main
// table), joining into existing items, merging into rows and the matrix of single links, the
// key pairs and their types, table alignment by GUID after an inserted table, the listing of
// linkable columns and the stored forms.
#include "nodes/transform/join/column_multi_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/testing/config_forms.h"
#include "core/testing/error_of.h"
#include "data/table/column_defs.h"
#include "nodes/transform/transform_module.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;
using TColumns = TQZColumnsMultiLinks::TColumns;

std::string SaveXml(IQZConfigPersistEx* persist) {
  return testing::SaveObjectXml("Links", persist);
}
void LoadXml(IQZConfigPersistEx* persist, std::string_view text) {
  testing::LoadObjectXml("Links", persist, text);
}

TQZObject* ObjectOfIntf(IUnknown* i) {
  TQZObject* o = nullptr;
  return i && TryGetInterfaceObject(i, o) ? o : nullptr;
}
TQZColumnsMultiLink* ItemOf(IUnknown* link) {
  return dynamic_cast<TQZColumnsMultiLink*>(ObjectOfIntf(link));
}

// Tables of columns, each with a GUID the owner answers.
class ColumnLinks : public ::testing::Test {
 protected:
  void SetUp() override { RegisterNodesTransformModule(); }
  void TearDown() override { fMade.clear(); }
  void AddTables(int n) {
    for (int t = 0; t < n; ++t) {
      fTables.push_back(NewOwned<TQZColumnInfos>());
      fGuids.push_back(NewRandomGuid());
    }
  }
  template <class C>
  C* Collection(int tables = 2) {
    if (fTables.empty()) AddTables(tables);
    auto* c = New<C>(nullptr);
    c->OnColumnsInfos = [this](int32_t t) -> Ref<IQZColumnInfos> {
      if (t < 0 || t >= static_cast<int32_t>(fTables.size())) return nullptr;
      return Ref<IQZColumnInfos>(static_cast<IQZColumnInfos*>(fTables[t].get()));
    };
    c->OnGetTableGuid = [this](int32_t t, TGUID& guid) {
      if (t < 0 || t >= static_cast<int32_t>(fGuids.size())) return false;
      guid = fGuids[static_cast<size_t>(t)];
      return true;
    };
    fMade.emplace(fMade.begin(), c);
    return c;
  }
  IQZColumnInfo* Col(int32_t table, const std::string& name, TQZDataType type) {
    auto* v = static_cast<TQZColumnInfo*>(fTables[static_cast<size_t>(table)]->Add());
    v->SetName(name);
    v->SetDisplayName(name);
    v->SetDataType(type);
    return static_cast<IQZColumnInfo*>(v);
  }
  static TColumns Cols(std::initializer_list<IQZColumnInfo*> list) {
    TColumns v;
    for (IQZColumnInfo* i : list) v.emplace_back(i);
    return v;
  }

  std::vector<Owned<TQZColumnInfos>> fTables;
  std::vector<TGUID> fGuids;
  std::vector<Owned<TQZObject>> fMade;
};

TEST_F(ColumnLinks, LinkingChecksTablesTypesAndTheMainTable) {
  auto* links = Collection<TQZColumnsPairLinks>();
  IQZColumnInfo* mf = Col(0, "mf", dtFloat);
  IQZColumnInfo* mi = Col(0, "mi", dtInteger);
  IQZColumnInfo* ms = Col(0, "ms", dtString);
  IQZColumnInfo* mv = Col(0, "mv", dtVariant);
  IQZColumnInfo* jf = Col(1, "jf", dtFloat);
  IQZColumnInfo* ji = Col(1, "ji", dtInteger);
  IQZColumnInfo* js = Col(1, "js", dtString);
  Owned<TQZColumnInfos> strayList = NewOwned<TQZColumnInfos>();
  auto* strayColumn = static_cast<TQZColumnInfo*>(strayList->Add());
  strayColumn->SetDisplayName("stray");
  IQZColumnInfo* stray = static_cast<IQZColumnInfo*>(strayColumn);
  struct TCase {
    TColumns Columns;
    int32_t MainTable;
    std::string Error;
  };
  const TCase cases[] = {
      // A Float main column takes an Integer joined one; the reverse is refused.
      {Cols({mf, ji}), -1, kNoError},
      {Cols({mi, jf}), -1, "Type mismatch between linked columns \"jf\" and \"mi\""},
      {Cols({ji, mi}), -1, kNoError},
      {Cols({ms, ji}), -1, "Type mismatch between linked columns \"ji\" and \"ms\""},
      {Cols({ms, js}), -1, kNoError},
      {Cols({mv, ji}), -1, kNoError},
      {Cols({mv, js}), -1, kNoError},
      // Two columns of one table, a column of no table.
      {Cols({mf, mi}), -1, "Failed to link \"mf\" and \"mi\" columns from the same table"},
      {Cols({stray, ji}), -1, "\"stray\" field does not belong to any of the used field lists"},
      // Without the main table's column.
      {Cols({nullptr, ji}), 0, "The main table field must be provided while link is created"},
      {Cols({nullptr, ji}), -1, kNoError},
      {Cols({mf, nullptr}), 0, kNoError},
  };
  for (const TCase& c : cases) {
    links->Clear();
    links->SetMainTableIndex(c.MainTable);
    EXPECT_EQ(ErrorOf([&] { links->AddLink(c.Columns); }), c.Error) << c.Error;
    // A refused link adds nothing.
    EXPECT_EQ(links->GetCount(), c.Error == kNoError ? 1 : 0) << c.Error;
    links->Clear();
    EXPECT_EQ(ErrorOf([&] { links->Link(c.Columns); }), c.Error) << c.Error;
  }
  links->SetMainTableIndex(-1);
  // No column: AddLink answers a new empty link, Link nil.
  links->Clear();
  EXPECT_TRUE(links->AddLink({}));
  EXPECT_EQ(links->GetCount(), 1);
  EXPECT_FALSE(links->Link({}));
  EXPECT_EQ(links->GetCount(), 1);
}

TEST_F(ColumnLinks, LinkFillsTheFirstFittingItemOrMakesANewOne) {
  auto* links = Collection<TQZColumnsPairLinks>();
  links->SetMainTableIndex(0);
  IQZColumnInfo* x = Col(0, "x", dtInteger);
  IQZColumnInfo* y = Col(1, "y", dtInteger);
  IQZColumnInfo* z = Col(1, "z", dtInteger);
  Ref<IQZColumnsPairLink> lone = links->AddLink2(x, nullptr);
  // The first item holding x has y's place free: filled, same item.
  Ref<IQZColumnsPairLink> filled = links->Link2(x, y);
  EXPECT_TRUE(SameInstance(filled.get(), lone.get()));
  EXPECT_EQ(links->GetCount(), 1);
  EXPECT_TRUE(SameInstance(lone->get_Right()->get_Column().get(), y));
  // Linked to y already: (x, z) is a new item; (x, y) again is the same one.
  Ref<IQZColumnsPairLink> other = links->Link2(x, z);
  EXPECT_FALSE(SameInstance(other.get(), lone.get()));
  EXPECT_EQ(links->GetCount(), 2);
  EXPECT_TRUE(SameInstance(links->Link2(x, y).get(), lone.get()));
  EXPECT_EQ(links->FindPairLinksByColumn(jttMain, x).size(), 2u);
  // Two items (x, y) and (x, z) stay two rows; the matrix refuses x in both.
  const TQZLinkRows rows = links->GetMergedLinks();
  EXPECT_EQ(rows, (TQZLinkRows{{0, 0}, {0, 1}}));
  EXPECT_EQ(ErrorOf([&] { links->GetColumnLinkRows(); }),
            "\"x\" column of table 0 can only be part of a \"single\" link");
}

TEST_F(ColumnLinks, MergingRows) {
  struct TCase {
    TQZLinkRows Rows;
    TQZLinkRows Merged;
  };
  const TCase cases[] = {
      {{{0, -1}, {0, 1}}, {{0, 1}}},         // (x, -1) and (x, y) merge
      {{{0, 1}, {0, 2}}, {{0, 1}, {0, 2}}},  // conflict: two rows
      {{{-1, -1}, {0, 1}}, {{0, 1}}},        // an empty row goes
      {{{0, 1}, {2, 3}}, {{0, 1}, {2, 3}}},  // nothing shared
      {{{0, -1, -1}, {-1, 1, -1}, {0, 1, 2}}, {{0, 1, 2}}},
      {{{0, -1, -1}, {-1, 1, -1}, {4, 1, 2}}, {{0, -1, -1}, {4, 1, 2}}},
      {{{-1, 1}, {0, -1}, {0, 1}}, {{0, 1}}},         // the nearest earlier row takes it, and so on
      {{{0, 1}, {0, -1}, {3, 1}}, {{0, 1}, {3, 1}}},  // (3, 1) conflicts with (0, 1)
      {{}, {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(MergeLinkRows(c.Rows), c.Merged);
}

TEST_F(ColumnLinks, KeyPairsAndTheirTypes) {
  auto* links = Collection<TQZColumnsPairLinks>();
  IQZColumnInfo* mi = Col(0, "mi", dtInteger);
  IQZColumnInfo* mf = Col(0, "mf", dtFloat);
  IQZColumnInfo* mv = Col(0, "mv", dtVariant);
  IQZColumnInfo* ms = Col(0, "ms", dtString);
  IQZColumnInfo* jf = Col(1, "jf", dtFloat);
  IQZColumnInfo* ji = Col(1, "ji", dtInteger);
  IQZColumnInfo* js = Col(1, "js", dtString);
  IQZColumnInfo* jv = Col(1, "jv", dtVariant);
  links->SetMainTableIndex(0);
  // Linking lets a Float main column take an Integer joined one (the rows hold the live
  // columns whatever the read rule).
  links->AddLink2(mf, ji);
  links->AddLink2(mv, js);
  links->AddLink2(ms, jv);
  // A lone main column reads in the main table.
  links->AddLink2(mi, nullptr);
  std::vector<int32_t> mains, joineds;
  std::vector<TQZDataType> types;
  EXPECT_EQ(links->GetLinkPairsWithTypes(mains, joineds, types), 4);
  EXPECT_EQ(mains, (std::vector<int32_t>{1, 2, 3, 0}));
  EXPECT_EQ(joineds, (std::vector<int32_t>{1, 2, 3, -1}));
  EXPECT_EQ(types, (std::vector<TQZDataType>{dtFloat, dtVariant, dtVariant, dtInteger}));
  // An Integer main column beside a Float joined one (stored): compared as Float. The item
  // hands out the Float side only (the read rule is not the linking rule's mirror).
  links->Clear();
  Ref<IQZColumnsPairLink> stored = links->AddPairLink();
  ItemOf(stored.get())->GetLink(0)->SetColumn(mi);
  ItemOf(stored.get())->GetLink(1)->SetColumn(jf);
  EXPECT_EQ(links->GetLinkPairsWithTypes(mains, joineds, types), 1);
  EXPECT_EQ(mains, (std::vector<int32_t>{0}));
  EXPECT_EQ(joineds, (std::vector<int32_t>{0}));
  EXPECT_EQ(types, (std::vector<TQZDataType>{dtFloat}));
  EXPECT_FALSE(stored->get_Left()->get_Column());
  EXPECT_TRUE(SameInstance(stored->get_Right()->get_Column().get(), jf));
  EXPECT_EQ(links->GetLinkedColumnIDs().size(), 2u);
}

TEST_F(ColumnLinks, AnInsertedTableKeepsEveryColumnOnItsTable) {
  AddTables(3);
  auto* links = Collection<TQZColumnsMultiLinks>();
  links->SetTableCount(3);
  IQZColumnInfo* a = Col(0, "a", dtString);
  IQZColumnInfo* b = Col(1, "b", dtString);
  IQZColumnInfo* c = Col(2, "c", dtString);
  Ref<IQZColumnsMultiLink> item = links->AddLink(Cols({a, b, c}));
  SaveXml(static_cast<IQZConfigPersistEx*>(links));  // every link takes its table's GUID
  // A port inserted before the others: a new table at 0.
  fTables.insert(fTables.begin(), NewOwned<TQZColumnInfos>());
  fGuids.insert(fGuids.begin(), NewRandomGuid());
  links->SetTableCount(4);
  EXPECT_EQ(item->get_TableCount(), 4);
  EXPECT_EQ(item->Links(0)->get_Name(), "");
  EXPECT_EQ(item->Links(1)->get_Name(), "a");
  EXPECT_EQ(item->Links(2)->get_Name(), "b");
  EXPECT_EQ(item->Links(3)->get_Name(), "c");
  EXPECT_TRUE(SameInstance(item->Links(3)->get_Column().get(), c));
  // The second table removed: the others stay on theirs.
  fTables.erase(fTables.begin() + 2);
  fGuids.erase(fGuids.begin() + 2);
  links->SetTableCount(3);
  EXPECT_EQ(item->Links(1)->get_Name(), "a");
  EXPECT_EQ(item->Links(2)->get_Name(), "c");
  EXPECT_EQ(ErrorOf([&] { links->SetTableCount(1); }), "Failed to delete non-dynamic link");
  auto* pairs = Collection<TQZColumnsPairLinks>();
  for (const int32_t count : {3, 2})
    EXPECT_EQ(ErrorOf([&] { pairs->SetTableCount(count); }), "Maximum multiple links count reached")
        << count;
  EXPECT_EQ(ErrorOf([&] { ItemOf(pairs->AddPairLink().get())->InsertTable(0); }),
            "Abstract method calling TQZColumnsPairLink.InsertTable");
}

TEST_F(ColumnLinks, UnlinkedColumnsOfTheOtherTable) {
  auto* links = Collection<TQZColumnsPairLinks>();
  IQZColumnInfo* mi = Col(0, "mi", dtInteger);
  IQZColumnInfo* mf = Col(0, "mf", dtFloat);
  Col(1, "ji", dtInteger);
  IQZColumnInfo* jf = Col(1, "jf", dtFloat);
  Col(1, "js", dtString);
  Col(1, "jv", dtVariant);
  Col(1, "jf2", dtFloat);
  auto names = [](const std::vector<Ref<IQZColumnInfo>>& list) {
    std::string s;
    for (const auto& v : list) s += v->get_Name() + " ";
    return s;
  };
  // An Integer column is offered Integer, Float and Variant columns.
  EXPECT_EQ(names(links->GetPairUnlinkedColumnsByColumn(jttMain, mi)), "ji jf jv jf2 ");
  // A Float column: no Integer.
  EXPECT_EQ(names(links->GetPairUnlinkedColumnsByColumn(jttMain, mf)), "jf jv jf2 ");
  Ref<IQZColumnsPairLink> link = links->Link2(mf, jf);
  // The linked column first, then the free ones.
  EXPECT_EQ(names(links->GetPairUnlinkedColumnsByColumn(jttMain, mf)), "jf jv jf2 ");
  EXPECT_EQ(names(links->GetPairUnlinkedColumnsByLink(0, link.get(), jttJoined)), "jf jv jf2 ");
  EXPECT_EQ(names(links->GetPairUnlinkedColumnsByColumn(jttMain, mi)), "ji jv jf2 ");
}

// The extended interfaces are their collections' interfaces with more (what the join and the
// union engines hand out): linking through them links the collection, and the collection's
// interface queried from them is the one they extend.
TEST_F(ColumnLinks, ExtendedInterfacesExtendTheCollections) {
  auto* multi = Collection<TQZColumnsMultiLinks>(3);
  multi->SetTableCount(3);
  IQZColumnInfo* a = Col(0, "a", dtInteger);
  IQZColumnInfo* c = Col(2, "c", dtInteger);
  Ref<IQZColumnsMultiLinksEx> ex(static_cast<IQZColumnsMultiLinksEx*>(multi));
  IQZColumnsMultiLinks* links = ex.get();
  Ref<IQZColumnsMultiLink> made =
      links->Link({Ref<IQZColumnInfo>(a), nullptr, Ref<IQZColumnInfo>(c)});
  EXPECT_TRUE(SameInstance(links->FindItemByColumn(2, c).get(), made.get()));
  EXPECT_EQ(links->get_TableCount(), 3);
  EXPECT_EQ(Ref<IUnknown>(ex).As<IQZColumnsMultiLinks>().get(), links);

  auto* pairs = Collection<TQZColumnsPairLinks>();
  IQZColumnInfo* m = Col(0, "m", dtInteger);
  IQZColumnInfo* j = Col(1, "j", dtInteger);
  Ref<IQZColumnsPairLinksEx> pairEx(static_cast<IQZColumnsPairLinksEx*>(pairs));
  IQZColumnsPairLinks* pairLinks = pairEx.get();
  Ref<IQZColumnsPairLink> pair = pairLinks->Link2(m, j);
  EXPECT_TRUE(SameInstance(pairLinks->FindPairLinkByColumn(jttJoined, j).get(), pair.get()));
  EXPECT_EQ(Ref<IUnknown>(pairEx).As<IQZColumnsPairLinks>().get(), pairLinks);
}

TEST_F(ColumnLinks, StoredFormsComeBack) {
  auto* pairs = Collection<TQZColumnsPairLinks>();
  IQZColumnInfo* a = Col(0, "a", dtInteger);
  IQZColumnInfo* b = Col(1, "b", dtInteger);
  pairs->AddLink2(a, b);
  pairs->AddLink2(a, nullptr);
  const std::string xml = SaveXml(static_cast<IQZConfigPersistEx*>(pairs));
  auto* loaded = Collection<TQZColumnsPairLinks>();
  LoadXml(static_cast<IQZConfigPersistEx*>(loaded), xml);
  ASSERT_EQ(loaded->GetCount(), 2);
  loaded->ResolveColumns();
  EXPECT_TRUE(SameInstance(loaded->PairLinkAt(0)->get_Right()->get_Column().get(), b));
  EXPECT_EQ(loaded->PairLinkAt(1)->get_Right()->get_Name(), "");
  // A side is saved only when named.
  pairs->Clear();
  pairs->AddLink2(a, nullptr);
  const std::string leftOnly = SaveXml(static_cast<IQZConfigPersistEx*>(pairs));
  EXPECT_NE(leftOnly.find("<Left"), std::string::npos) << leftOnly;
  EXPECT_EQ(leftOnly.find("<Right"), std::string::npos) << leftOnly;

  auto* list = Collection<TQZColumnsMultiLinks>();
  list->AddLink(Cols({a, b}));
  const std::string listXml = SaveXml(static_cast<IQZConfigPersistEx*>(list));
  auto* listLoaded = Collection<TQZColumnsMultiLinks>();
  LoadXml(static_cast<IQZConfigPersistEx*>(listLoaded), listXml);
  ASSERT_EQ(listLoaded->GetCount(), 1);
  auto* guided = dynamic_cast<TQZColumnInfoGuidedLink*>(listLoaded->MultiLinkItemAt(0)->GetLink(1));
  ASSERT_TRUE(guided);
  EXPECT_EQ(guided->Guid(), fGuids[1]);
  EXPECT_EQ(guided->get_Name(), "b");
}

// A pair link stays two tables: inserting or deleting one, or aligning to another count, is
// the abstract-method error naming the call.
TEST_F(ColumnLinks, APairLinkKeepsItsTwoTables) {
  auto* pairs = Collection<TQZColumnsPairLinks>();
  TQZColumnsMultiLink* item = ItemOf(pairs->AddPairLink().get());
  EXPECT_EQ(ErrorOf([&] { item->DeleteTable(0); }),
            "Abstract method calling TQZColumnsPairLink.DeleteTable");
  for (const int32_t count : {0, 1, 3})
    EXPECT_EQ(ErrorOf([&] { item->SyncTables(count); }),
              "Abstract method calling TQZColumnsPairLink.SyncTables")
        << count;
  EXPECT_EQ(ErrorOf([&] { item->SyncTables(2); }), kNoError);
  EXPECT_EQ(item->TableCount(), 2);
}

// Without its owner's handlers a list cannot reach its tables' columns or GUIDs: the abstract-
// method error naming the call.
TEST_F(ColumnLinks, AListWithoutItsHandlers) {
  AddTables(2);
  IQZColumnInfo* a = Col(0, "a", dtString);
  auto* bare = New<TQZColumnsMultiLinks>(nullptr);
  fMade.emplace(fMade.begin(), bare);
  EXPECT_EQ(ErrorOf([&] { bare->AddLink(Cols({a})); }),
            "Abstract method calling TQZColumnsMultiLinks.GetColumnsInfos");
  EXPECT_EQ(ErrorOf([&] { bare->GetTableGuid(0, fGuids[0]); }),
            "Abstract method calling TQZColumnsMultiLinks.GetTableGuid");
  EXPECT_EQ(bare->GetCount(), 0);
}

// The first item holding a column: at the given table, or (a table index below 0) at any
// position, items in order; every item holding it at the given table (none below 0).
TEST_F(ColumnLinks, ItemsFoundByTheirColumn) {
  AddTables(3);
  auto* links = Collection<TQZColumnsMultiLinks>();
  links->SetTableCount(3);
  IQZColumnInfo* a = Col(0, "a", dtString);
  IQZColumnInfo* x = Col(0, "x", dtString);
  IQZColumnInfo* b = Col(1, "b", dtString);
  IQZColumnInfo* c = Col(2, "c", dtString);
  IQZColumnInfo* d = Col(2, "d", dtString);
  Ref<IQZColumnsMultiLink> first = links->AddLink(Cols({a, b}));
  Ref<IQZColumnsMultiLink> second = links->AddLink(Cols({x, c}));
  Ref<IQZColumnsMultiLink> third = links->AddLink(Cols({a, c}));
  auto same = [](const std::vector<Ref<IQZColumnsMultiLink>>& found,
                 std::initializer_list<IQZColumnsMultiLink*> wanted) {
    if (found.size() != wanted.size()) return false;
    size_t i = 0;
    for (IQZColumnsMultiLink* w : wanted)
      if (!SameInstance(found[i++].get(), w)) return false;
    return true;
  };
  EXPECT_TRUE(SameInstance(links->FindItemByColumn(-1, c).get(), second.get()));
  EXPECT_TRUE(SameInstance(links->FindItemByColumn(-1, b).get(), first.get()));
  EXPECT_TRUE(SameInstance(links->FindItemByColumn(2, c).get(), second.get()));
  EXPECT_FALSE(links->FindItemByColumn(1, c));
  EXPECT_FALSE(links->FindItemByColumn(-1, d));
  EXPECT_FALSE(links->FindItemByColumn(-1, nullptr));
  EXPECT_TRUE(same(links->FindItemsByColumn(2, c), {second.get(), third.get()}));
  EXPECT_TRUE(same(links->FindItemsByColumn(0, a), {first.get(), third.get()}));
  EXPECT_TRUE(same(links->FindItemsByColumn(-1, a), {}));
  EXPECT_TRUE(same(links->FindItemsByColumn(0, b), {}));
}

// A stored item keeps as many positions as it stored, whatever the list's table count when it
// is read: positions are added for the elements beyond the count and dropped past the last.
TEST_F(ColumnLinks, AStoredItemKeepsItsPositions) {
  AddTables(3);
  auto* three = Collection<TQZColumnsMultiLinks>();
  three->SetTableCount(3);
  IQZColumnInfo* a = Col(0, "a", dtString);
  IQZColumnInfo* b = Col(1, "b", dtString);
  IQZColumnInfo* c = Col(2, "c", dtString);
  three->AddLink(Cols({a, b, c}));
  const std::string wide = SaveXml(static_cast<IQZConfigPersistEx*>(three));
  auto* two = Collection<TQZColumnsMultiLinks>();
  two->AddLink(Cols({a, b}));
  const std::string narrow = SaveXml(static_cast<IQZConfigPersistEx*>(two));
  struct TCase {
    const std::string* Xml;
    int32_t TableCount;
    std::vector<std::string> Names;
  };
  const TCase cases[] = {
      {&wide, 2, {"a", "b", "c"}},
      {&wide, 3, {"a", "b", "c"}},
      {&narrow, 3, {"a", "b"}},
      {&narrow, 2, {"a", "b"}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(*k.Xml + " into " + std::to_string(k.TableCount));
    auto* loaded = Collection<TQZColumnsMultiLinks>();
    if (k.TableCount != 2) loaded->SetTableCount(k.TableCount);
    LoadXml(static_cast<IQZConfigPersistEx*>(loaded), *k.Xml);
    ASSERT_EQ(loaded->GetCount(), 1);
    TQZColumnsMultiLink* item = loaded->MultiLinkItemAt(0);
    std::vector<std::string> names;
    for (int32_t t = 0; t < item->TableCount(); ++t) names.push_back(item->GetLink(t)->get_Name());
    EXPECT_EQ(names, k.Names);
  }
}

}  // namespace
}  // namespace qz
