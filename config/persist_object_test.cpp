#include "config/persist_object.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

// ---------------------------------------------------------------------------------------
// Scheme families.

class TPersistA : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TPersistA, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TPersistA)

 public:
  int32_t GetAlpha() const { return fAlpha; }
  void SetAlpha(int32_t v) { fAlpha = v; }
  void LoadConfig(IQZConfigReaderElement* r) override { LoadPublishedConfig(r); }
  void SaveConfig(IQZConfigWriterElement* w) override { SavePublishedConfig(w); }

 private:
  int32_t fAlpha = 0;
};
QZ_PUBLISHED_PROPERTIES(TPersistA, QZ_PROP(Alpha).Default(1).Caption("Alpha"))

class TPersistB : public TPersistA {
  QZ_CLASS(TPersistB, TPersistA)
  QZ_PUBLISHED(TPersistB)

 public:
  std::string GetBeta() const { return fBeta; }
  void SetBeta(std::string_view v) { fBeta = v; }

 private:
  std::string fBeta;
};
QZ_PUBLISHED_PROPERTIES(TPersistB, QZ_PROP(Beta).Caption("Beta"))

// Registers nothing of its own: shares TPersistB's scheme.
class TPersistC : public TPersistB {
  QZ_CLASS(TPersistC, TPersistB)
};

// Forgot to override the configuration virtuals.
class TPersistBare : public TQZConfigPersistObject {
  QZ_CLASS(TPersistBare, TQZConfigPersistObject)
};

class PersistObject : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterPublishedClass<TPersistA>();
    RegisterPublishedClass<TPersistB>();
  }
};

TEST_F(PersistObject, SchemeTypesFollowTheRegisteredClasses) {
  auto a = Make<TPersistA>()->GetConfigSchemeType();
  auto b = Make<TPersistB>()->GetConfigSchemeType();
  auto c = Make<TPersistC>()->GetConfigSchemeType();
  EXPECT_EQ(a->get_Name(), "TPersistA");
  // The parent is the abstract family root: nothing inherited.
  EXPECT_FALSE(a->get_BaseType());
  EXPECT_EQ(a->get_Attributes()->get_Count(), 1);
  EXPECT_TRUE(b->get_BaseType()->IsSameAs(a.get()));
  EXPECT_TRUE(b->FindAttribute("Alpha"));
  EXPECT_TRUE(b->FindAttribute("Beta"));
  // Two classes sharing a cell get the identical object.
  EXPECT_EQ(c.get(), b.get());
  EXPECT_EQ(FindConfigSchemeOwnerClass(TPersistC::StaticClass(),
                                       TQZCustomConfigPersistInterfacedObject::StaticClass()),
            TPersistB::StaticClass());
  // The interface answers the same type.
  auto persist = Make<TPersistC>().As<IQZConfigPersistEx>();
  ASSERT_TRUE(persist);
  EXPECT_EQ(persist->get_SchemeType().get(), b.get());
  EXPECT_TRUE(persist.As<IQZConfigPersist>());
}

TEST_F(PersistObject, AbstractRootsAndMissingOverridesRaise) {
  struct Row {
    std::function<void()> Call;
    const char* Message;
  };
  auto bare = NewOwned<TPersistBare>();
  const Row rows[] = {
      {[] { Make<TQZConfigPersistInterfacedObject>()->GetConfigSchemeType(); },
       "Abstract method calling TQZConfigPersistInterfacedObject.SchemeTypeCell"},
      {[] {
         GetConfigSchemeType(TQZCustomConfigPersistObject::StaticClass(),
                             TQZCustomConfigPersistObject::StaticClass());
       },
       "Abstract method calling TQZCustomConfigPersistObject.SchemeTypeCell"},
      // A registered class outside the family does not count.
      {[] {
         GetConfigSchemeType(TPersistA::StaticClass(), TQZCustomConfigPersistObject::StaticClass());
       },
       "Abstract method calling TPersistA.SchemeTypeCell"},
      {[&] { bare->LoadConfig(nullptr); }, "Abstract method calling TPersistBare.LoadConfig"},
      {[&] { bare->SaveConfig(nullptr); }, "Abstract method calling TPersistBare.SaveConfig"},
  };
  for (const Row& r : rows) EXPECT_EQ(ErrorOf(r.Call), r.Message);
  try {
    bare->LoadConfig(nullptr);
  } catch (const EQZAbstractException&) {
  } catch (...) {
    ADD_FAILURE() << "not the abstract-call exception";
  }
}

TEST_F(PersistObject, LoadAndSaveThroughTheInterface) {
  auto type = TPersistB::PublishedSchemeType();
  auto config = CreateConfig(CreateScheme("Root", type.get()).get());
  auto w = config->get_Elements()->Add("Root", type.get());
  auto src = Make<TPersistB>();
  src->SetAlpha(5);
  src->SetBeta("b");
  src.As<IQZConfigPersist>()->Save(w.get());
  auto dst = Make<TPersistC>();
  dst.As<IQZConfigPersist>()->Load(w.As<IQZConfigReaderElement>().get());
  EXPECT_EQ(dst->GetAlpha(), 5);
  EXPECT_EQ(dst->GetBeta(), "b");
}

TEST_F(PersistObject, EveryFamilyAnswersThePersistInterfaces) {
  std::vector<Ref<IUnknown>> objects;
  objects.push_back(Ref<IUnknown>(Make<TQZConfigPersistInterfacedObject>()->GetUnknownEntry()));
  objects.push_back(Ref<IUnknown>(Make<TQZConfigPersistHybridObject>()->GetUnknownEntry()));
  objects.push_back(
      Ref<IUnknown>(Make<TQZConfigPersistReferencedHybridObject>()->GetUnknownEntry()));
  for (auto& o : objects) {
    EXPECT_TRUE(o.As<IQZConfigPersistEx>());
    EXPECT_TRUE(o.As<IQZConfigPersist>());
  }
  EXPECT_TRUE(objects[2].As<IQZReference>());
  auto owned = NewOwned<TQZConfigPersistObject>();
  EXPECT_EQ(owned->RefCount(), 1);
}

TEST(InterfacedPersistent, AssignRefusesAndDestroyChecksReferences) {
  auto* p = new TInterfacedPersistent();
  p->AfterConstruction();
  Ref<IUnknown> ref(static_cast<IUnknown*>(p));
  EXPECT_EQ(ErrorOf([&] { p->Assign(nullptr); }), "Cannot assign a nil to a TInterfacedPersistent");
  EXPECT_EQ(ErrorOf([&] { p->Destroy(); }),
            "Failed to delete the object of TInterfacedPersistent class due to interface "
            "references to it: 1");
}

// ---------------------------------------------------------------------------------------
// Collections.

struct Log {
  std::vector<std::string> Lines;
  void Add(std::string s) { Lines.push_back(std::move(s)); }
};

class TTestItem : public TQZReferencedCollectionItem {
  QZ_CLASS(TTestItem, TQZReferencedCollectionItem)

 public:
  ~TTestItem() override {
    if (Freed) ++*Freed;
  }
  std::string Text;
  int* Freed = nullptr;
  void Assign(TQZObject* source) override {
    if (auto* s = dynamic_cast<TTestItem*>(source)) {
      Text = s->Text;
      return;
    }
    TQZReferencedCollectionItem::Assign(source);
  }
};

class TOtherItem : public TQZReferencedCollectionItem {
  QZ_CLASS(TOtherItem, TQZReferencedCollectionItem)
};

const char* ActionName(TCollectionNotification a) {
  static const char* names[] = {"added", "extracting", "deleting", "moving", "disposing"};
  return names[a];
}

class TTestCollection : public TQZReferencedCollection {
  QZ_CLASS(TTestCollection, TQZReferencedCollection)

 public:
  explicit TTestCollection(Log* log, TQZItemClass cls = ItemClassOf<TTestItem>())
      : TQZReferencedCollection(nullptr, cls), fLog(log) {}
  void Update(TQZBaseCollectionItem* item) override {
    fLog->Add(item ? "update item " + std::to_string(item->ID()) : "update all");
  }

 protected:
  void Notify(TQZBaseCollectionItem* item, TCollectionNotification action) override {
    fLog->Add(std::string("notify ") + ActionName(action) + " " + std::to_string(item->ID()));
    TQZReferencedCollection::Notify(item, action);
  }
  void DoItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) override {
    fLog->Add(std::string("item ") + ActionName(action) + " " + std::to_string(item->ID()));
  }

 private:
  Log* fLog;
};

class Collection : public ::testing::Test {
 protected:
  void SetUp() override { c = NewOwned<TTestCollection>(&log); }
  TTestItem* AddItem(std::string text) {
    auto* i = static_cast<TTestItem*>(c->Add());
    i->Text = std::move(text);
    return i;
  }
  Log log;
  Owned<TTestCollection> c;
};

TEST_F(Collection, ItemsGetIdsInInsertionOrderAndAreFound) {
  AddItem("a");
  AddItem("b");
  AddItem("c");
  c->Delete(1);
  auto* d = AddItem("d");
  EXPECT_EQ(c->GetCount(), 3);
  EXPECT_EQ(d->ID(), 3);
  EXPECT_EQ(c->FindItemID(3), d);
  EXPECT_EQ(c->FindItemID(1), nullptr);
  EXPECT_EQ(c->IndexOfItem(d), 2);
  EXPECT_EQ(c->IndexOfItem(nullptr), -1);
  EXPECT_EQ(d->GetIndex(), 2);
  d->SetIndex(0);
  EXPECT_EQ(c->GetItem(0), d);
  auto* e = static_cast<TTestItem*>(c->Insert(1));
  EXPECT_EQ(c->GetItem(1), e);
  EXPECT_EQ(e->GetDisplayName(), "TTestItem");
}

TEST_F(Collection, NotificationsOfAddDeleteAndDispose) {
  struct Row {
    std::function<void()> Action;
    std::vector<std::string> Expected;
  };
  auto* kept = AddItem("kept");  // ID 0
  Ref<IUnknown> outside(kept->GetUnknownEntry());
  log.Lines.clear();
  const Row rows[] = {
      // A new item moves in from no collection.
      {[&] { AddItem("x"); }, {"item moving 0", "notify added 1", "update all"}},
      {[&] { c->Delete(1); },
       {"notify deleting 1", "item deleting 1", "item disposing 1", "notify extracting 1",
        "update all"}},
      // Disposing an outside-referenced item removes it and tells the collection.
      {[&] { DisposeObject(outside.get(), true); },
       {"item disposing 0", "notify extracting 0", "update all"}},
  };
  for (const Row& r : rows) {
    log.Lines.clear();
    r.Action();
    EXPECT_EQ(log.Lines, r.Expected);
  }
  EXPECT_EQ(c->GetCount(), 0);
  EXPECT_TRUE(IsDisposed(outside.get()));
  EXPECT_EQ(kept->Collection(), nullptr);
  EXPECT_EQ(kept->RefCount(), 1);  // the collection's reference went with the disposal
}

TEST_F(Collection, UpdateBracketNotifiesOnceAtTheOutermostEnd) {
  c->BeginUpdate();
  c->BeginUpdate();
  AddItem("a");
  AddItem("b")->Changed(false);
  c->EndUpdate();
  EXPECT_EQ(log.Lines, (std::vector<std::string>{"item moving 0", "notify added 0", "item moving 0",
                                                 "notify added 1"}));
  c->EndUpdate();
  EXPECT_EQ(log.Lines.back(), "update all");
  log.Lines.clear();
  c->GetItem(0)->Changed(false);
  EXPECT_EQ(log.Lines, (std::vector<std::string>{"update item 0"}));
}

TEST_F(Collection, DestroyingLeavesShellsWithoutDisposeNotifications) {
  int freed = 0;
  auto* a = AddItem("a");
  a->Freed = &freed;
  AddItem("b")->Freed = &freed;
  Ref<IUnknown> outside(a->GetUnknownEntry());
  Ref<IQZReference> weak = outside.As<IQZReference>();
  log.Lines.clear();
  c.reset();
  for (const auto& line : log.Lines) EXPECT_EQ(line.find("item disposing"), std::string::npos);
  EXPECT_EQ(freed, 1);  // b went, a is a shell
  EXPECT_TRUE(IsDisposed(outside.get()));
  EXPECT_FALSE(weak->get_Target());
  outside = nullptr;
  EXPECT_EQ(freed, 2);
}

TEST_F(Collection, ErrorsOfForeignItemsIndexesAndClasses) {
  Log other;
  auto c2 = NewOwned<TTestCollection>(&other);
  auto* foreign = static_cast<TTestItem*>(c2->Add());
  AddItem("a");
  EXPECT_EQ(c->IndexOfItem(foreign), -1);
  auto odd = NewOwned<TTestCollection>(&other, ItemClassOf<TOtherItem>());
  struct Row {
    std::function<void()> Call;
    const char* Message;
  };
  const Row rows[] = {
      {[&] { c->DeleteItemObject(foreign); },
       "The processed item does not belong to the specified list"},
      {[&] { c->GetItem(5); }, "List index (5) out of bounds"},
      {[&] { c->Move(0, -1); }, "List index (-1) out of bounds"},
      {[&] { foreign->SetCollection(odd.get()); }, "Invalid property value"},
      {[&] { c->Assign(odd->Owner()); }, "Cannot assign a nil to a TTestCollection"},
  };
  for (const Row& r : rows) EXPECT_EQ(ErrorOf(r.Call), r.Message);
  c->DeleteItemObject(nullptr);  // nothing
  EXPECT_EQ(c->GetCount(), 1);
}

TEST_F(Collection, MovingBetweenCollectionsCarriesTheReference) {
  Log other;
  auto c2 = NewOwned<TTestCollection>(&other);
  AddItem("a");
  auto* b = AddItem("b");
  c2->Add();
  log.Lines.clear();
  other.Lines.clear();
  b->SetCollection(c2.get());
  EXPECT_EQ(other.Lines.front(), "item moving 1");
  EXPECT_EQ(log.Lines.front(), "notify extracting 1");
  EXPECT_EQ(b->ID(), 1);  // c2's next ID
  EXPECT_EQ(c2->GetCount(), 2);
  EXPECT_EQ(b->RefCount(), 1);
  c2.reset();  // frees b
  EXPECT_EQ(c->GetCount(), 1);
}

TEST_F(Collection, AssignCopiesTheItems) {
  AddItem("a");
  AddItem("b");
  Log other;
  auto c2 = NewOwned<TTestCollection>(&other);
  c2->Add();
  c2->Assign(c.get());
  ASSERT_EQ(c2->GetCount(), 2);
  EXPECT_EQ(static_cast<TTestItem*>(c2->GetItem(1))->Text, "b");
  EXPECT_EQ(other.Lines.back(), "update all");
}

TEST_F(Collection, ReplaceItemSwapsTheSlot) {
  AddItem("a");
  auto* old = AddItem("b");
  auto fresh = TQZIntfCollectionItem::CreateDetached<TTestItem>();
  EXPECT_FALSE(TQZBaseCollection::ReplaceItem(nullptr, old, fresh.get()));
  EXPECT_TRUE(TQZBaseCollection::ReplaceItem(c.get(), old, fresh.get()));
  EXPECT_EQ(c->GetItem(1), fresh.get());
  EXPECT_EQ(fresh->Collection(), c.get());
  EXPECT_EQ(old->Collection(), nullptr);
  EXPECT_FALSE(TQZBaseCollection::ReplaceItem(c.get(), old, fresh.get()));  // old has no collection
  // The slot's reference moves: the caller now owns old, the collection fresh.
  fresh->AddRef();
  old->Free();
}

TEST(CollectionLifetime, DetachedObjectsGoWithTheirLastReference) {
  int freed = 0;
  {
    auto item = TQZIntfCollectionItem::CreateDetached<TTestItem>();
    item->Freed = &freed;
    EXPECT_EQ(item->RefCount(), 1);
  }
  EXPECT_EQ(freed, 1);
  auto coll = TQZIntfCollection::CreateDetached<TQZReferencedCollection>(ItemClassOf<TTestItem>());
  EXPECT_EQ(coll->RefCount(), 1);
  static_cast<TTestItem*>(coll->Add())->Freed = &freed;
  coll = nullptr;
  EXPECT_EQ(freed, 2);
}

TEST(CollectionLifetime, DefaultItemClassIsTheBaseClass) {
  auto a = NewOwned<TQZBaseCollection>();
  auto b = NewOwned<TQZIntfCollection>();
  auto r = NewOwned<TQZReferencedCollection>();
  EXPECT_EQ(a->ItemClass().Class(), TQZBaseCollectionItem::StaticClass());
  EXPECT_EQ(b->ItemClass().Class(), TQZIntfCollectionItem::StaticClass());
  EXPECT_EQ(r->ItemClass().Class(), TQZReferencedCollectionItem::StaticClass());
  EXPECT_TRUE(r->Add()->InheritsFrom(TQZReferencedCollectionItem::StaticClass()));
}

TEST(CollectionLifetime, ContainedCollectionPinsItsController) {
  auto owner = Make<TQZInterfacedObject>();
  auto* c = New<TQZReferencedContainedCollection>(owner.get(), TQZItemClass{});
  EXPECT_EQ(c->Controller(), owner->GetUnknownEntry());
  EXPECT_EQ(owner->RefCount(), 1);
  {
    Ref<IUnknown> ref(c->GetUnknownEntry());
    EXPECT_EQ(owner->RefCount(), 2);
  }
  EXPECT_EQ(owner->RefCount(), 1);
  c->Free();
  EXPECT_EQ(owner->RefCount(), 1);
}

}  // namespace
}  // namespace qz
