// Variables multi-links and pair links: validation of new links (tables, types, the main
// table), joining into existing items, the type rule of reads, table synchronisation by GUID,
// the listing of linkable variables and the stored forms.
#include "model/control/multi_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/testing/config_forms.h"
#include "core/testing/error_of.h"
#include "data/variables/variable_infos.h"
#include "model/control/control_module.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;
using TVariables = TQZVariablesMultiLinks::TVariables;

bool Same(IUnknown* i, TQZObject* o) { return SameInstance(i, o); }

std::string SaveXml(IQZConfigPersistEx* persist) {
  return testing::SaveObjectXml("Links", persist);
}
void LoadXml(IQZConfigPersistEx* persist, std::string_view text) {
  testing::LoadObjectXml("Links", persist, text);
}

// Three tables of variables, each with a GUID the owner answers.
class MultiLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterModelControlModule();
    for (int t = 0; t < 3; ++t) {
      fTables.push_back(NewOwned<TQZVariableInfos>());
      fGuids.push_back(NewRandomGuid());
    }
  }
  void TearDown() override { fMade.clear(); }
  template <class C>
  C* Collection(int32_t tables = 3) {
    auto* c = New<C>(nullptr, tables);
    c->OnGetVariablesInfos = [this](int32_t t) -> Ref<IQZVariableInfos> {
      if (t < 0 || t >= static_cast<int32_t>(fTables.size())) return nullptr;
      return Ref<IQZVariableInfos>(static_cast<IQZVariableInfos*>(fTables[t].get()));
    };
    c->OnGetTableGuid = [this](int32_t t, TGUID& guid) {
      if (t < 0 || t >= static_cast<int32_t>(fGuids.size())) return false;
      guid = fGuids[static_cast<size_t>(t)];
      return true;
    };
    fMade.emplace(fMade.begin(), c);
    return c;
  }
  IQZVariableInfo* Var(int32_t table, const std::string& name, TQZDataType type) {
    auto* v = static_cast<TQZVariableInfo*>(fTables[static_cast<size_t>(table)]->Add());
    v->SetName(name);
    v->SetDataType(type);
    return static_cast<IQZVariableInfo*>(v);
  }
  static TVariables Vars(std::initializer_list<IQZVariableInfo*> list) {
    TVariables v;
    for (IQZVariableInfo* i : list) v.emplace_back(i);
    return v;
  }
  static TQZVariablesMultiLink* ItemOf(const Ref<IQZVariablesMultiLink>& link) {
    return dynamic_cast<TQZVariablesMultiLink*>(static_cast<TQZObject*>(ObjectOfIntf(link.get())));
  }
  static TQZObject* ObjectOfIntf(IUnknown* i) {
    TQZObject* o = nullptr;
    return i && TryGetInterfaceObject(i, o) ? o : nullptr;
  }

  std::vector<Owned<TQZVariableInfos>> fTables;
  std::vector<TGUID> fGuids;
  std::vector<Owned<TQZObject>> fMade;
};

TEST_F(MultiLinks, EmptyCallsAndJoiningIntoExistingItems) {
  auto* links = Collection<TQZVariablesMultiLinks>();
  links->SetMainTableIndex(0);
  IQZVariableInfo* a = Var(0, "a", dtFloat);
  IQZVariableInfo* b = Var(1, "b", dtFloat);
  IQZVariableInfo* c = Var(1, "c", dtFloat);
  IQZVariableInfo* d = Var(2, "d", dtFloat);
  // AddLink of nothing adds an empty item; Link of nothing returns nil and adds nothing.
  ASSERT_TRUE(links->AddLink({}));
  EXPECT_EQ(links->GetCount(), 1);
  EXPECT_EQ(links->MultiLinkItemAt(0)->TableCount(), 3);
  EXPECT_FALSE(links->Link({}));
  EXPECT_FALSE(links->Link(Vars({nullptr})));
  EXPECT_EQ(links->GetCount(), 1);
  links->Clear();
  // An item holding a alone takes b in table 1.
  Ref<IQZVariablesMultiLink> first = links->AddLink(Vars({a}));
  Ref<IQZVariablesMultiLink> joined = links->Link(Vars({a, b}));
  EXPECT_TRUE(SameInstance(joined.get(), first.get()));
  EXPECT_EQ(links->GetCount(), 1);
  EXPECT_TRUE(SameInstance(first->Links(1)->get_Variable().get(), b));
  // Holding b there, the item cannot take c: a new item is made, holding a and c.
  Ref<IQZVariablesMultiLink> other = links->Link(Vars({a, c}));
  EXPECT_FALSE(SameInstance(other.get(), first.get()));
  EXPECT_EQ(links->GetCount(), 2);
  EXPECT_TRUE(SameInstance(other->Links(0)->get_Variable().get(), a));
  EXPECT_TRUE(SameInstance(other->Links(1)->get_Variable().get(), c));
  // Finding by variable: per table, in any table, and every item.
  EXPECT_TRUE(SameInstance(links->FindItemByVariable(1, c).get(), other.get()));
  EXPECT_TRUE(SameInstance(links->FindItemByVariable(-1, c).get(), other.get()));
  EXPECT_FALSE(links->FindItemByVariable(0, c));
  EXPECT_FALSE(links->FindItemByVariable(0, nullptr));
  EXPECT_EQ(links->FindItemsByVariable(0, a).size(), 2u);
  // Joining d into the first item of a (tables in ascending order, the first fitting item).
  EXPECT_TRUE(SameInstance(links->Link(Vars({d, a})).get(), first.get()));
  EXPECT_TRUE(SameInstance(first->Links(2)->get_Variable().get(), d));
  // Delete empties a table's link, the table stays.
  first->DeleteLink(2);
  EXPECT_EQ(first->get_TableCount(), 3);
  EXPECT_FALSE(first->Links(2)->get_Assigned());
  EXPECT_EQ(ErrorOf([&] { first->Links(3); }), "List index (3) out of bounds");
}

TEST_F(MultiLinks, ValidationMessagesLeaveTheCollectionUnchanged) {
  auto* links = Collection<TQZVariablesMultiLinks>();
  IQZVariableInfo* a = Var(0, "a", dtFloat);
  IQZVariableInfo* a2 = Var(0, "a2", dtFloat);
  IQZVariableInfo* i1 = Var(1, "i1", dtInteger);
  IQZVariableInfo* f1 = Var(1, "f1", dtFloat);
  IQZVariableInfo* i0 = Var(0, "i0", dtInteger);
  IQZVariableInfo* v2 = Var(2, "v2", dtVariant);
  IQZVariableInfo* n2 = Var(2, "n2", dtNone);
  Owned<TQZVariableInfos> foreign = NewOwned<TQZVariableInfos>();
  auto* z = static_cast<TQZVariableInfo*>(foreign->Add());
  z->SetName("z");
  struct TCase {
    TVariables Variables;
    std::string Error;
  };
  const std::vector<TCase> cases = {
      {Vars({a, a2}), "Failed to link \"a\" and \"a2\" variables from the same table"},
      {Vars({a2, i1, a}), "Failed to link \"a2\" and \"a\" variables from the same table"},
      {Vars({static_cast<IQZVariableInfo*>(z)}),
       "\"z\" variable does not belong to any variable list being used"},
      // An integer may join a float of the first table, not the reverse.
      {Vars({a, i1}), kNoError},
      {Vars({i0, f1}), "Type mismatch between linked variables \"f1\" and \"i0\""},
      {Vars({i0, i1}), kNoError},
      // A variant joins anything but None.
      {Vars({a, v2}), kNoError},
      {Vars({v2, i1}), kNoError},
      {Vars({a, n2}), "Type mismatch between linked variables \"n2\" and \"a\""},
      // Every later table is compared with the first one.
      {Vars({i0, i1, n2}), "Type mismatch between linked variables \"n2\" and \"i0\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    const int32_t before = links->GetCount();
    EXPECT_EQ(ErrorOf([&] { links->AddLink(c.Variables); }), c.Error);
    EXPECT_EQ(links->GetCount(), before + (c.Error == kNoError ? 1 : 0));
    EXPECT_EQ(ErrorOf([&] { links->CheckVariables(c.Variables); }), c.Error);
  }
  // The main table must be given when there is one.
  links->SetMainTableIndex(0);
  const int32_t before = links->GetCount();
  EXPECT_EQ(ErrorOf([&] { links->AddLink(Vars({i1})); }),
            "When creating link, the main table variable must be provided");
  EXPECT_EQ(ErrorOf([&] {
              links->Link(Vars({v2, i1}));
            }),
            "When creating link, the main table variable must be provided");
  EXPECT_EQ(links->GetCount(), before);
  // Without the owner's lists the collection names what is missing.
  auto* bare = New<TQZVariablesMultiLinks>(nullptr, 2);
  fMade.emplace_back(bare);
  EXPECT_NE(ErrorOf([&] { bare->AddLink(Vars({a})); }).find("GetVariablesInfos"),
            std::string::npos);
}

TEST_F(MultiLinks, ReadsFollowTheTypeRuleAndTheMainTable) {
  auto* links = Collection<TQZVariablesMultiLinks>(2);
  IQZVariableInfo* f0 = Var(0, "f0", dtFloat);
  IQZVariableInfo* i1 = Var(1, "i1", dtInteger);
  IQZVariableInfo* s1 = Var(1, "s1", dtString);
  // Accepted by the validation (the integer joins the first float), but at read time the
  // table-1 integer is tested against the table-0 float, and the table-0 float against the
  // integer: only the float passes.
  Ref<IQZVariablesMultiLink> item = links->AddLink(Vars({f0, i1}));
  EXPECT_TRUE(SameInstance(item->Links(0)->get_Variable().get(), f0));
  EXPECT_FALSE(item->Links(1)->get_Variable());
  EXPECT_EQ(item->Links(1)->get_Name(), "i1");
  // A lone variable outside the main table reads as unassigned; in the main table it reads.
  Ref<IQZVariablesMultiLink> lone = links->AddMultiLink();
  ItemOf(lone)->GetLink(1)->SetTarget(s1);
  EXPECT_FALSE(lone->Links(1)->get_Variable());
  links->SetMainTableIndex(1);
  EXPECT_TRUE(SameInstance(lone->Links(1)->get_Variable().get(), s1));
  // ...but not while another table holds a reference, even a refused one.
  ItemOf(lone)->GetLink(0)->SetTarget(f0);
  EXPECT_FALSE(lone->Links(1)->get_Variable());
}

TEST_F(MultiLinks, SyncTablesMovesLinksWithTheirTables) {
  auto* links = Collection<TQZVariablesMultiLinks>();
  IQZVariableInfo* a = Var(0, "a", dtFloat);
  IQZVariableInfo* b = Var(1, "b", dtFloat);
  IQZVariableInfo* c = Var(2, "c", dtFloat);
  Ref<IQZVariablesMultiLink> item = links->AddLink(Vars({a, b, c}));
  TQZVariablesMultiLink* object = ItemOf(item);
  // Saving gives each link its table's GUID.
  SaveXml(static_cast<IQZConfigPersistEx*>(links));
  TQZVariableInfoLink* link0 = object->GetLink(0);
  TQZVariableInfoLink* link2 = object->GetLink(2);
  // The owner swaps tables 0 and 2 (lists and GUIDs).
  std::swap(fTables[0], fTables[2]);
  std::swap(fGuids[0], fGuids[2]);
  object->SyncTables(3);
  EXPECT_EQ(object->GetLink(0), link2);
  EXPECT_EQ(object->GetLink(2), link0);
  EXPECT_EQ(object->GetLink(0)->get_Name(), "c");
  EXPECT_EQ(object->GetLink(2)->get_Name(), "a");
  // The moved links answer through their new table: c is in table 0 now.
  EXPECT_TRUE(SameInstance(links->FindItemByVariable(0, c).get(), item.get()));
  // A table of a new GUID gets a new, empty link; the tables beyond the count go.
  fGuids[1] = NewRandomGuid();
  object->SyncTables(2);
  EXPECT_EQ(object->TableCount(), 2);
  EXPECT_EQ(object->GetLink(0), link2);
  EXPECT_EQ(object->GetLink(1)->get_Name(), "");
  // Table edits of a list link renumber the controllers.
  object->InsertTable(0);
  EXPECT_EQ(object->TableCount(), 3);
  EXPECT_EQ(object->GetLink(1), link2);
  object->DeleteTable(0);
  EXPECT_EQ(object->GetLink(0), link2);
  // Alone now, c reads only in the main table.
  EXPECT_FALSE(links->FindItemByVariable(0, c));
  links->SetMainTableIndex(0);
  EXPECT_TRUE(SameInstance(links->FindItemByVariable(0, c).get(), item.get()));
}

TEST_F(MultiLinks, UnlinkedVariablesOfAnotherTable) {
  auto* links = Collection<TQZVariablesMultiLinks>(2);
  IQZVariableInfo* f0 = Var(0, "f0", dtFloat);
  IQZVariableInfo* f1 = Var(1, "f1", dtFloat);
  IQZVariableInfo* i1 = Var(1, "i1", dtInteger);
  Var(1, "s1", dtString);
  IQZVariableInfo* g1 = Var(1, "g1", dtFloat);
  Ref<IQZVariablesMultiLink> item = links->AddLink(Vars({f0, f1}));
  auto names = [](const std::vector<Ref<IQZVariableInfo>>& list) {
    std::string s;
    for (const auto& v : list) s += v->get_Name() + " ";
    return s;
  };
  // The joined f1 first, then the free variables whose type (as t) may join the float (as r):
  // not the integer.
  EXPECT_EQ(names(links->GetUnlinkedVariablesByVariable(0, f0, 1)), "f1 g1 ");
  EXPECT_EQ(names(links->GetUnlinkedVariablesByLink(0, item.get(), 1)), "f1 g1 ");
  // With an integer as reference a float may be listed.
  IQZVariableInfo* i0 = Var(0, "i0", dtInteger);
  links->AddLink(Vars({i0}));
  EXPECT_EQ(names(links->GetUnlinkedVariablesByVariable(0, i0, 1)), "i1 g1 ");
  (void)i1;
  (void)g1;
}

TEST_F(MultiLinks, StoredFormsComeBack) {
  auto* links = Collection<TQZVariablesMultiLinks>();
  IQZVariableInfo* a = Var(0, "a", dtFloat);
  IQZVariableInfo* b = Var(1, "b", dtFloat);
  links->AddLink(Vars({a, b}));
  const std::string xml = SaveXml(static_cast<IQZConfigPersistEx*>(links));
  EXPECT_NE(xml.find("Name=\"a\""), std::string::npos) << xml;
  auto* loaded = Collection<TQZVariablesMultiLinks>();
  LoadXml(static_cast<IQZConfigPersistEx*>(loaded), xml);
  ASSERT_EQ(loaded->GetCount(), 1);
  TQZVariablesMultiLink* item = loaded->MultiLinkItemAt(0);
  EXPECT_EQ(item->TableCount(), 3);
  EXPECT_FALSE(item->GetLink(0)->HoldsReference());  // named, not resolved
  loaded->ResolveLinks();
  EXPECT_TRUE(item->GetLink(0)->HoldsReference());
  EXPECT_TRUE(Same(item->GetLink(1)->get_Variable().get(), ObjectOfIntf(b)));
  EXPECT_EQ(item->GetLink(2)->get_Name(), "");
  EXPECT_EQ(dynamic_cast<TQZVariableInfoGuidedLink*>(item->GetLink(1))->Guid(), fGuids[1]);

  // A pair link without a right side saves no "Right" and reloads with an empty one.
  auto* pairs = Collection<TQZVariablesPairLinks>(2);
  Ref<IQZVariablesPairLink> pair = pairs->AddLink2(a, nullptr);
  EXPECT_EQ(ErrorOf([&] { ItemOf(pair)->InsertTable(0); }),
            "Abstract method calling TQZVariablesPairLink.InsertTable");
  EXPECT_EQ(ErrorOf([&] { ItemOf(pair)->SyncTables(2); }), kNoError);
  EXPECT_NE(ErrorOf([&] { ItemOf(pair)->SyncTables(3); }).find("SyncTables"), std::string::npos);
  const std::string pairXml = SaveXml(static_cast<IQZConfigPersistEx*>(pairs));
  EXPECT_NE(pairXml.find("<Left"), std::string::npos) << pairXml;
  EXPECT_EQ(pairXml.find("<Right"), std::string::npos) << pairXml;
  auto* pairsLoaded = Collection<TQZVariablesPairLinks>(2);
  LoadXml(static_cast<IQZConfigPersistEx*>(pairsLoaded), pairXml);
  ASSERT_EQ(pairsLoaded->GetCount(), 1);
  Ref<IQZVariablesPairLink> back = pairsLoaded->PairLinkAt(0);
  EXPECT_EQ(back->get_Left()->get_Name(), "a");
  EXPECT_EQ(back->get_Right()->get_Name(), "");
  pairsLoaded->SetMainTableIndex(pltLeft);
  EXPECT_TRUE(SameInstance(back->get_Left()->get_Variable().get(), a));
  EXPECT_TRUE(SameInstance(pairsLoaded->FindPairLinkByVariable(pltLeft, a).get(), back.get()));
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST_F(MultiLinks, TheOwnersMissingAnswersAndTheListOnlyEditsOfAPairAreNamed) {
  // A collection without the owner's answers names the one a call needed.
  auto* bare = New<TQZVariablesMultiLinks>(nullptr, 2);
  fMade.emplace_back(bare);
  TGUID guid{};
  EXPECT_EQ(ErrorOf([&] { bare->GetTableGuid(0, guid); }),
            "Abstract method calling TQZVariablesMultiLinks.GetTableGuid");
  EXPECT_EQ(ErrorOf([&] { bare->GetVariablesInfos(0); }),
            "Abstract method calling TQZVariablesMultiLinks.GetVariablesInfos");
  // A pair has exactly two sides: inserting or deleting a table is not for it.
  auto* pairs = Collection<TQZVariablesPairLinks>(2);
  Ref<IQZVariablesPairLink> pair = pairs->AddLink2(Var(0, "a", dtFloat), nullptr);
  EXPECT_EQ(ErrorOf([&] { ItemOf(pair)->InsertTable(1); }),
            "Abstract method calling TQZVariablesPairLink.InsertTable");
  EXPECT_EQ(ErrorOf([&] { ItemOf(pair)->DeleteTable(0); }),
            "Abstract method calling TQZVariablesPairLink.DeleteTable");
  EXPECT_EQ(ItemOf(pair)->TableCount(), 2);
}

TEST_F(MultiLinks, ResolvingTestsATableOnlyOnceAnEarlierTableHoldsAReference) {
  // Stored as (a, b), both floats; by hand the second name now points at a string of table 1.
  IQZVariableInfo* a = Var(0, "a", dtFloat);
  IQZVariableInfo* b = Var(1, "b", dtFloat);
  Var(1, "s", dtString);
  auto* links = Collection<TQZVariablesMultiLinks>(2);
  links->AddLink(Vars({a, b}));
  std::string xml = SaveXml(static_cast<IQZConfigPersistEx*>(links));
  const size_t at = xml.find("Name=\"b\"");
  ASSERT_NE(at, std::string::npos) << xml;
  xml.replace(at, 8, "Name=\"s\"");
  struct TCase {
    bool FirstNamed;  // the table-0 link keeps its name "a"
    TQZLinkResolveOptions Options;
    std::string Error;
    std::string SecondName;  // afterwards
    bool SecondHeld;
  };
  const std::string kType = "s variable type is not compatible with the source variable type";
  const std::vector<TCase> cases = {
      {true, {}, kNoError, "s", false},
      {true, {lroRaiseError}, kType, "s", false},
      {true, {lroRaiseError, lroClearName}, kType, "", false},
      // Without a reference in an earlier table the string is taken as it is.
      {false, {lroRaiseError, lroClearName}, kNoError, "s", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.FirstNamed) + " " + std::to_string(c.Options.Bits()));
    std::string text = xml;
    if (!c.FirstNamed) text.replace(text.find("Name=\"a\""), 8, "Name=\"\"");
    auto* loaded = Collection<TQZVariablesMultiLinks>(2);
    LoadXml(static_cast<IQZConfigPersistEx*>(loaded), text);
    ASSERT_EQ(loaded->GetCount(), 1);
    EXPECT_EQ(ErrorOf([&] { loaded->ResolveLinks(c.Options); }), c.Error);
    TQZVariablesMultiLink* item = loaded->MultiLinkItemAt(0);
    EXPECT_EQ(item->GetLink(0)->HoldsReference(), c.FirstNamed);
    EXPECT_EQ(item->GetLink(1)->StoredName(), c.SecondName);
    EXPECT_EQ(item->GetLink(1)->HoldsReference(), c.SecondHeld);
  }
}

}  // namespace
}  // namespace qz
