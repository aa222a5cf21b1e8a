#include "config/guided_collection.h"

#include <gtest/gtest.h>

#include "config/testing/config_test_types.h"
#include "core/exceptions.h"
#include "core/sysutils.h"

namespace qz {
namespace {

std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQZException& e) {
    return e.what();
  }
  return "<no error>";
}

std::string Text(const TGUID& g) { return GuidToString(g, gfUpperCase | gfBraces); }

template <uint32_t O>
class TOptNamedGuided : public TQZNamedGuidedCollection {
 public:
  using TQZNamedGuidedCollection::TQZNamedGuidedCollection;
  uint32_t Options() const override { return O; }
};

class TAutoDisplay : public TQZGuidedCollection {
 public:
  using TQZGuidedCollection::TQZGuidedCollection;
  bool AutoDisplayNames() const override { return true; }
};

// Vectors computed independently: Python's uuid.UUID(bytes=hashlib.md5(key).digest(), version=3).
TEST(NameGuid, PinnedVectors) {
  struct Case {
    std::string_view name;
    uint32_t options;
    std::string_view guid;
  } cases[] = {
      {"Rate", 0, "{79521CDE-A3EF-383F-917D-31C49F9082F5}"},                // key RATE
      {"rate", 0, "{79521CDE-A3EF-383F-917D-31C49F9082F5}"},                // case ignored
      {"Rate", coCaseSensitive, "{DCB66FF6-E4A2-317A-9E22-183779939C9D}"},  // key Rate
      {"Rate2", 0, "{E65559E0-2CA0-3A29-B9DB-1E4F5A052BDA}"},
      {"äpfel", 0, "{C267E28A-C9B1-3334-A976-80D7164B578D}"},              // locale: ÄPFEL
      {"äpfel", coIdentifiers, "{BCB94C77-39D3-38D7-8479-FE5611BF4782}"},  // ASCII only: äPFEL
  };
  for (const Case& c : cases) EXPECT_EQ(Text(NameGuid(c.name, c.options)), c.guid) << c.name;
}

template <class C>
struct Owned {
  C* c = New<C>(nullptr, TQZItemClass{});
  ~Owned() { c->Free(); }
};

TEST(GuidedCollection, ItemsGetRandomIndexedGuids) {
  Owned<TQZGuidedCollection> o;
  auto* a = static_cast<TQZGuidedCollectionItem*>(o.c->CreateItem());
  ASSERT_FALSE(a->Guid().IsEmpty());
  EXPECT_EQ((a->Guid().D3 >> 12), 4);
  EXPECT_EQ(o.c->FindItemByGuidInternal(a->Guid()), a);
  const TGUID g = Guid("{11111111-2222-3333-4444-555555555555}");
  a->SetGuid(g);
  EXPECT_EQ(o.c->GetItemByGuid(g), a);
  EXPECT_EQ(o.c->IndexOfGuid(NewRandomGuid()), -1);
  EXPECT_EQ(Message([&] { o.c->GetItemByGuid(Guid("{00000000-0000-0000-0000-000000000001}")); }),
            "Item with {00000000-0000-0000-0000-000000000001} identifier not found");
  auto* b = static_cast<TQZGuidedCollectionItem*>(o.c->CreateItem());
  EXPECT_EQ(Message([&] { b->SetGuid(g); }),
            "Item with identifier {11111111-2222-3333-4444-555555555555} already exists");
  EXPECT_EQ(o.c->FindItemByGuidInternal(g), a);  // b kept its own key
  EXPECT_NE(o.c->FindItemByGuidInternal(b->Guid()), nullptr);
  // Inside a bracket the duplicate passes; the outermost end reports it.
  a->SetDisplayName("A");
  b->SetDisplayName("B");
  EXPECT_EQ(Message([&] {
              o.c->BeginChange();
              b->SetGuid(g);
              o.c->EndChange(true);
            }),
            "\"A\" and \"B\" items have the same \"{11111111-2222-3333-4444-555555555555}\" "
            "identifiers");
}

TEST(GuidedCollection, LoadWithDuplicateGuidsRaisesAtTheEnd) {
  Ref<IQZConfigSchemeType> itemType =
      testing::TypeMaker("TItem").Guid("Guid").StringEx("DisplayName", "").Get();
  auto config = CreateConfig(
      testing::SchemeWith({{"Coll", testing::TypeMaker("TColl").Seq("Item", itemType).Get()}})
          .get());
  Ref<IQZConfigWriterElement> e = config->get_Elements()->Add("Coll", nullptr);
  auto seq = e->get_Elements()->GetSequence("Item");
  const TGUID g = Guid("{AAAAAAAA-2222-3333-4444-555555555555}");
  for (const char* name : {"first", "second"}) {
    auto child = seq->Add(nullptr);
    child->WriteGuid("Guid", g);
    child->WriteString("DisplayName", name);
  }
  Owned<TQZGuidedCollection> o;
  EXPECT_EQ(Message([&] { o.c->LoadItems(e.As<IQZConfigReaderElement>().get()); }),
            "\"first\" and \"second\" items have the same "
            "\"{AAAAAAAA-2222-3333-4444-555555555555}\" identifiers");

  // A round trip keeps the GUIDs.
  Owned<TQZGuidedCollection> src;
  auto* x = static_cast<TQZGuidedCollectionItem*>(src.c->CreateItem());
  Ref<IQZConfigWriterElement> saved = config->get_Elements()->Add("Coll", nullptr);
  src.c->SaveItems(saved.get());
  Owned<TQZGuidedCollection> dst;
  dst.c->LoadItems(saved.As<IQZConfigReaderElement>().get());
  ASSERT_EQ(dst.c->GetCount(), 1);
  EXPECT_EQ(dst.c->GuidedItemAt(0)->Guid(), x->Guid());
}

// A refused add leaves nothing behind: the list, the ID counter's items and the GUID index stay
// as they were.
TEST(GuidedCollection, RefusedAddWithGuidLeavesNoOrphan) {
  Owned<TQZGuidedCollection> o;
  TQZGuidedCollectionItem* first = o.c->AddItemWithGuid(NewRandomGuid());
  const TGUID g = first->Guid();
  EXPECT_EQ(Message([&] { o.c->AddItemWithGuid(g); }),
            "Item with identifier " + Text(g) + " already exists");
  ASSERT_EQ(o.c->GetCount(), 1);
  EXPECT_EQ(o.c->GuidedItemAt(0), first);
  EXPECT_EQ(o.c->FindItemByGuidInternal(g), first);
  EXPECT_NO_THROW(o.c->CheckGuids());
}

TEST(NamedGuidedCollection, RefusedAddWithGuidAndNameLeavesNoOrphan) {
  Owned<TOptNamedGuided<coNameIndex>> o;
  TQZNamedGuidedCollectionItem* first = o.c->AddItemWithGuidAndName(NewRandomGuid(), "A");
  const TGUID g = first->Guid();
  EXPECT_EQ(Message([&] { o.c->AddItemWithGuidAndName(g, "B"); }),
            "Item with identifier " + Text(g) + " already exists");
  ASSERT_EQ(o.c->GetCount(), 1);
  EXPECT_EQ(o.c->FindItemByNameInternal("B"), nullptr);
  EXPECT_EQ(o.c->FindItemByNameInternal("A"), first);
}

// Guided items answer the item interfaces, so their item reference reaches them.
TEST(GuidedCollection, ItemReferenceResolvesToTheLiveItem) {
  Owned<TQZNamedGuidedCollection> o;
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
    EXPECT_EQ(custom->GetCustomCollection().get(),
              static_cast<IQZCustomCollection*>(static_cast<IQZGuidedCollection*>(o.c)));

    Ref<IQZItemReference> ref = item->GetItemReference();
    ASSERT_TRUE(ref);
    EXPECT_EQ(Ref<IUnknown>(unk).As<IQZItemReference>().get(), ref.get());
    EXPECT_EQ(Ref<IUnknown>(unk).As<IQZReference>().get(), static_cast<IQZReference*>(ref.get()));
    EXPECT_EQ(ref->GetItemTarget().get(), asItem.get());
    asItem = nullptr;
    custom = nullptr;
    item->Free();
    EXPECT_FALSE(ref->GetItemTarget());
    EXPECT_FALSE(ref->get_Target());
  }
}

TEST(GuidedCollection, AutoDisplayNames) {
  Owned<TAutoDisplay> o;
  EXPECT_EQ(o.c->CreateItem()->GetDisplayName(), "Item1");
}

TEST(NamedGuidedCollection, EqualNamesGiveEqualGuidsAcrossCollections) {
  Owned<TOptNamedGuided<coNameIndex>> one;
  Owned<TOptNamedGuided<coNameIndex>> two;
  auto* a = static_cast<TQZNamedGuidedCollectionItem*>(one.c->CreateItem());
  auto* b = static_cast<TQZNamedGuidedCollectionItem*>(two.c->CreateItem());
  a->SetName("Rate");
  b->SetName("rate");
  EXPECT_EQ(a->Guid(), b->Guid());
  EXPECT_EQ(Text(a->Guid()), "{79521CDE-A3EF-383F-917D-31C49F9082F5}");
  a->SetName("Rate2");
  EXPECT_EQ(Text(a->Guid()), "{E65559E0-2CA0-3A29-B9DB-1E4F5A052BDA}");
  EXPECT_EQ(one.c->FindItemByGuidInternal(a->Guid()), a);
  EXPECT_EQ(one.c->FindItemByGuidInternal(b->Guid()), nullptr);  // old entry moved
  EXPECT_EQ(one.c->FindItemByNameInternal("RATE2"), a);
}

TEST(NamedGuidedCollection, SetGuidAndNameWithoutChangeDoesNothing) {
  Owned<TOptNamedGuided<coNameIndex>> o;
  auto* a = static_cast<TQZNamedGuidedCollectionItem*>(o.c->CreateItem());
  a->SetName("Rate");
  int updates = 0;
  o.c->OnUpdate = [&](TQZCustomCollection*, TQZCustomCollectionItem*) { ++updates; };
  EXPECT_FALSE(a->SetGuidAndName(a->Guid(), "Rate"));
  EXPECT_EQ(updates, 0);
}

TEST(NamedGuidedCollection, NewGuidOfNamedItemMakesNameUnique) {
  Owned<TOptNamedGuided<coNameIndex>> o;
  auto* a = static_cast<TQZNamedGuidedCollectionItem*>(o.c->CreateItem());
  a->SetName("Rate");
  o.c->BeginChange();
  auto* b = static_cast<TQZNamedGuidedCollectionItem*>(o.c->CreateItem());
  b->SetGuidAndName(a->Guid(), "Rate");
  b->NewGuid();
  o.c->EndChange(true);
  EXPECT_EQ(b->Name(), "Rate_1");
  EXPECT_EQ(b->Guid(), NameGuid("Rate_1", 0));
}

TEST(NamedGuidedCollection, AutomaticNamesDeriveGuids) {
  Owned<TOptNamedGuided<coAutoName | coNameIndex>> o;
  auto* a = static_cast<TQZNamedGuidedCollectionItem*>(o.c->CreateItem());
  EXPECT_EQ(a->Name(), "Item0");
  EXPECT_EQ(Text(a->Guid()), "{24B52250-5643-38DA-AE41-1F2AB84FD1F8}");
}

}  // namespace
}  // namespace qz
