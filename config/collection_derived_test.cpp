// Collections saved as differences from a base configuration (config/derived_writer.h): the
// item's key is written before its other attributes, so an item that matches a base item
// stores only what differs from it. The expected bytes come from a save written key first by
// hand: the stored differences of every family are that save's in every stored form.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "config/collection.h"
#include "config/derived_reader.h"
#include "config/derived_scheme.h"
#include "config/derived_writer.h"
#include "config/guided_collection.h"
#include "config/named_collection.h"
#include "config/testing/config_forms.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

class TDrvIdItem : public TQZCustomCollectionItem {
  QZ_CLASS(TDrvIdItem, TQZCustomCollectionItem)
  QZ_PUBLISHED(TDrvIdItem)
};
QZ_PUBLISHED_PROPERTIES(TDrvIdItem, QZ_PROP(ID).Caption("ID").Priority(kItemIDPriority))

class TDrvIdCollection : public TQZCustomCollection {
  QZ_CLASS(TDrvIdCollection, TQZCustomCollection)
  QZ_PUBLISHED(TDrvIdCollection)

 public:
  TDrvIdCollection() noexcept : TQZCustomCollection(nullptr, ItemClassOf<TDrvIdItem>()) {}
};
void DefineDrvIdCollection(IQZPublishedConfigSchemeTypeBuilder* b) {
  DefineCollectionItems(b, TDrvIdItem::StaticClass());
}
const TQZPublishedClass& TDrvIdCollection::PublishedClass() {
  static const TQZPublishedClass cls(&TDrvIdCollection::StaticClass, {}, &DefineDrvIdCollection);
  return cls;
}

void EnsureRegistered() {
  static const bool done = (RegisterPublishedClasses<TDrvIdItem, TDrvIdCollection>(), true);
  (void)done;
}

// The attributes of an item in the order its key comes first: GUID, name, display name, ID.
void WriteItemKeyFirst(TQZCustomCollectionItem* item, IQZConfigWriterElement* w) {
  if (auto* g = dynamic_cast<TQZGuidedCollectionItem*>(item)) w->WriteGuid("Guid", g->Guid());
  if (auto* n = dynamic_cast<TQZNamedGuidedCollectionItem*>(item))
    w->WriteString("Name", n->Name());
  if (auto* n = dynamic_cast<TQZCollectionItem*>(item)) w->WriteString("Name", n->Name());
  if (item->StoreDisplayName()) w->WriteString("DisplayName", item->GetDisplayName());
  if (item->PublishesAttribute("ID")) w->WriteInt32("ID", item->ID());
}

void WriteCollectionKeyFirst(TQZCustomCollection* c, IQZConfigWriterElement* w) {
  if (c->GetCount() == 0) return;
  Ref<IQZConfigElementSequenceWriter> seq = w->get_Elements()->GetSequence("Item");
  for (int32_t i = 0; i < c->GetCount(); ++i)
    WriteItemKeyFirst(c->TQZCustomCollection::ItemAt(i), seq->Add(nullptr).get());
}

template <class C>
struct DerivedCollectionTest : ::testing::Test {
  void SetUp() override { EnsureRegistered(); }

  Ref<IQZConfig> NewDoc(bool derived) {
    Ref<IQZConfigSchemeType> type = C::PublishedSchemeType();
    if (derived) type = GetDerivedSchemeType(type.get());
    return CreateConfig(CreateScheme("Coll", type.get()).get());
  }
  // Three items, each with a display name of its own.
  void Fill(C* c) {
    for (const char* caption : {"First", "Second", "Third"}) {
      TQZCustomCollectionItem* item = c->CreateItem();
      if constexpr (std::is_base_of_v<TQZCollection, C>) {
        static_cast<TQZCollectionItem*>(item)->SetName(std::string("N") + caption);
      } else if constexpr (std::is_base_of_v<TQZNamedGuidedCollection, C>) {
        static_cast<TQZNamedGuidedCollectionItem*>(item)->SetName(std::string("N") + caption);
      }
      item->SetDisplayName(caption);
    }
  }
};

using DerivedCollections = ::testing::Types<TDrvIdCollection, TQZCollection, TQZGuidedCollection,
                                            TQZNamedGuidedCollection>;
TYPED_TEST_SUITE(DerivedCollectionTest, DerivedCollections);

TYPED_TEST(DerivedCollectionTest, MatchedItemsStoreOnlyTheirDifferences) {
  using C = TypeParam;
  Owned<C> base = NewOwned<C>();
  this->Fill(base.get());
  Ref<IQZConfig> baseDoc = this->NewDoc(false);
  Ref<IQZConfigWriterElement> baseRoot = baseDoc->get_Elements()->Add("Coll", nullptr);
  base->SaveConfig(baseRoot.get());
  Ref<IQZConfigReaderElement> baseReader = baseRoot.template As<IQZConfigReaderElement>();

  // The edited copy: one display name changed, the others as in the base.
  Owned<C> edited = NewOwned<C>();
  edited->Assign(base.get());
  edited->TQZCustomCollection::ItemAt(1)->SetDisplayName("Changed");

  Ref<IQZConfig> actual = this->NewDoc(true);
  SaveDerivedWith([&](IQZConfigWriterElement* w) { edited->SaveConfig(w); }, baseReader.get(),
                  actual->get_Elements()->Add("Coll", nullptr).get());
  Ref<IQZConfig> expected = this->NewDoc(true);
  SaveDerivedWith([&](IQZConfigWriterElement* w) { WriteCollectionKeyFirst(edited.get(), w); },
                  baseReader.get(), expected->get_Elements()->Add("Coll", nullptr).get());

  for (const testing::TConfigForm& form : testing::kConfigForms) {
    SCOPED_TRACE(form.Ext);
    EXPECT_EQ(form.Write(actual.get()), form.Write(expected.get()));
  }
  // Items keyed by GUID or name leave no unchanged display name in the stored differences (an
  // item keyed by its ID writes its display name before the ID, so that one is stored whole).
  const std::string xml = testing::WriteConfigXmlBytes(actual.get(), false);
  if constexpr (!std::is_same_v<C, TDrvIdCollection>) {
    EXPECT_EQ(xml.find("First"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("Third"), std::string::npos) << xml;
  }
  EXPECT_NE(xml.find("Changed"), std::string::npos) << xml;

  // Read over the base, the stored differences give the edited collection back.
  Ref<IQZConfigReaderElement> stored =
      actual->get_Elements()->FindWriter("Coll").template As<IQZConfigReaderElement>();
  ASSERT_TRUE(stored);
  Owned<C> loaded = NewOwned<C>();
  loaded->LoadConfig(WrapDerivedReader(stored.get(), baseReader.get()).get());
  ASSERT_EQ(loaded->GetCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    TQZCustomCollectionItem* a = loaded->TQZCustomCollection::ItemAt(i);
    TQZCustomCollectionItem* b = edited->TQZCustomCollection::ItemAt(i);
    EXPECT_EQ(a->GetDisplayName(), b->GetDisplayName()) << i;
    if constexpr (std::is_base_of_v<TQZGuidedCollection, C>) {
      EXPECT_EQ(static_cast<TQZGuidedCollectionItem*>(a)->Guid(),
                static_cast<TQZGuidedCollectionItem*>(b)->Guid())
          << i;
    }
  }
}

// An element without the "ID" its item class declares loads the identifier the reader answers
// for it (zero), as a keyed load reads it: the item does not keep the one the collection gave
// it, and two such items are reported as sharing an identifier.
TEST(CollectionItemID, AnElementWithoutTheIDLoadsZero) {
  EnsureRegistered();
  Ref<IQZConfig> doc =
      CreateConfig(CreateScheme("Coll", TDrvIdCollection::PublishedSchemeType().get()).get());
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("Coll", nullptr);
  Ref<IQZConfigElementSequenceWriter> seq = root->get_Elements()->GetSequence("Item");
  for (const char* caption : {"A", "B"}) seq->Add(nullptr)->WriteString("DisplayName", caption);
  Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();

  Owned<TDrvIdCollection> c = NewOwned<TDrvIdCollection>();
  EXPECT_EQ(qz::testing::ErrorOf([&] { c->LoadItemsEx(reader.get(), clmReplace); }),
            "\"A\" and \"B\" items have the same identifiers \"0\"");

  Owned<TDrvIdCollection> one = NewOwned<TDrvIdCollection>();
  one->CreateItem();
  TQZCustomCollectionItem* item = one->CreateItem();
  one->Delete(0);
  ASSERT_EQ(item->ID(), 1);
  Ref<IQZConfigElementSequenceReader> items = reader->get_Elements()->GetSequence("Item");
  ASSERT_TRUE(items->MoveNext());
  item->LoadConfig(items->get_Current().get());
  EXPECT_EQ(item->ID(), 0);
  EXPECT_EQ(item->GetDisplayName(), "A");
}

}  // namespace
}  // namespace qz
