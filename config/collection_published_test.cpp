// Collections and their items load and save their published tables: a property an item class
// or a collection class declares is stored with the base attributes, in every stored form.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "config/collection.h"
#include "config/guided_collection.h"
#include "config/named_collection.h"
#include "config/testing/config_forms.h"

namespace qz {
namespace {

// An item class of each family that publishes two properties of its own.
#define NOTED_ITEM(Cls, Base)                                 \
  class Cls : public Base {                                   \
    QZ_CLASS(Cls, Base)                                       \
    QZ_PUBLISHED(Cls)                                         \
                                                              \
   public:                                                    \
    std::string GetNote() const { return fNote; }             \
    void SetNote(std::string_view v) { fNote = v; }           \
    int32_t GetWeight() const { return fWeight; }             \
    void SetWeight(int32_t v) { fWeight = v; }                \
                                                              \
   private:                                                   \
    std::string fNote;                                        \
    int32_t fWeight = 5;                                      \
  };                                                          \
  QZ_PUBLISHED_PROPERTIES(Cls, QZ_PROP(Note).Caption("Note"), \
                          QZ_PROP(Weight).Default(5).Caption("Weight"))

NOTED_ITEM(TNotedCustomItem, TQZCustomCollectionItem)
NOTED_ITEM(TNotedNamedItem, TQZCollectionItem)
NOTED_ITEM(TNotedGuidedItem, TQZGuidedCollectionItem)
NOTED_ITEM(TNotedNamedGuidedItem, TQZNamedGuidedCollectionItem)

// A collection class of each family that publishes a property of its own; its items are of
// the family's noted item class.
#define NOTED_COLLECTION(Cls, Base, Item)                                   \
  class Cls : public Base {                                                 \
    QZ_CLASS(Cls, Base)                                                     \
    QZ_PUBLISHED(Cls)                                                       \
                                                                            \
   public:                                                                  \
    Cls() noexcept : Base(nullptr, ItemClassOf<Item>()) {}                  \
    std::string GetTitle() const { return fTitle; }                         \
    void SetTitle(std::string_view v) { fTitle = v; }                       \
    Item* Noted(int32_t i) const { return static_cast<Item*>(GetItem(i)); } \
                                                                            \
   private:                                                                 \
    std::string fTitle;                                                     \
  };                                                                        \
  void Define##Cls(IQZPublishedConfigSchemeTypeBuilder* b) {                \
    DefineCollectionItems(b, Item::StaticClass());                          \
  }                                                                         \
  QZ_PUBLISHED_PROPERTIES_EX(Cls, &Define##Cls, QZ_PROP(Title).Default("").Caption("Title"))

NOTED_COLLECTION(TNotedCustomCollection, TQZCustomCollection, TNotedCustomItem)
NOTED_COLLECTION(TNotedNamedCollection, TQZCollection, TNotedNamedItem)
NOTED_COLLECTION(TNotedGuidedCollection, TQZGuidedCollection, TNotedGuidedItem)
NOTED_COLLECTION(TNotedNamedGuidedCollection, TQZNamedGuidedCollection, TNotedNamedGuidedItem)

void EnsureRegistered() {
  static const bool done =
      (RegisterPublishedClasses<TNotedCustomItem, TNotedCustomCollection, TNotedNamedItem,
                                TNotedNamedCollection, TNotedGuidedItem, TNotedGuidedCollection,
                                TNotedNamedGuidedItem, TNotedNamedGuidedCollection>(),
       true);
  (void)done;
}

// Saves the collection through its configuration form, writes the document in the stored form,
// reads it into a fresh document and loads that into the target collection.
template <class C>
void RoundTrip(C* source, C* target, const testing::TConfigForm& form) {
  auto newDoc = [] {
    return CreateConfig(CreateScheme("Coll", C::PublishedSchemeType().get()).get());
  };
  Ref<IQZConfig> doc = newDoc();
  source->SaveConfig(doc->get_Elements()->Add("Coll", nullptr).get());
  const std::string bytes = form.Write(doc.get());
  Ref<IQZConfig> back = newDoc();
  form.Read(back.get(), bytes);
  Ref<IQZConfigReaderElement> root =
      back->get_Elements()->FindWriter("Coll").template As<IQZConfigReaderElement>();
  ASSERT_TRUE(root);
  target->LoadConfig(root.get());
}

template <class C>
class CollectionPublishedTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureRegistered(); }
};

using NotedCollections = ::testing::Types<TNotedCustomCollection, TNotedNamedCollection,
                                          TNotedGuidedCollection, TNotedNamedGuidedCollection>;
TYPED_TEST_SUITE(CollectionPublishedTest, NotedCollections);

// The item's and the collection's own properties come back in every stored form, with the
// base attributes; an item left at the defaults gets them back over other values.
TYPED_TEST(CollectionPublishedTest, OwnPropertiesRoundTripInEveryForm) {
  using C = TypeParam;
  constexpr bool kNamed =
      std::is_same_v<C, TNotedNamedCollection> || std::is_same_v<C, TNotedNamedGuidedCollection>;
  for (const testing::TConfigForm& form : testing::kConfigForms) {
    SCOPED_TRACE(form.Ext);
    Owned<C> source = NewOwned<C>();
    Owned<C> target = NewOwned<C>();
    source->SetTitle("Rates <&>");
    source->CreateItem();
    source->CreateItem();
    source->Noted(0)->SetNote("first note");
    source->Noted(0)->SetWeight(42);
    source->Noted(0)->SetDisplayName("First");
    if constexpr (kNamed) source->Noted(1)->SetName("Second");
    // The target holds other values the load replaces.
    target->CreateItem();
    target->Noted(0)->SetWeight(9);
    RoundTrip(source.get(), target.get(), form);
    EXPECT_EQ(target->GetTitle(), "Rates <&>");
    ASSERT_EQ(target->GetCount(), 2);
    EXPECT_EQ(target->Noted(0)->GetNote(), "first note");
    EXPECT_EQ(target->Noted(0)->GetWeight(), 42);
    EXPECT_EQ(target->Noted(0)->GetDisplayName(), "First");
    EXPECT_EQ(target->Noted(1)->GetNote(), "");
    EXPECT_EQ(target->Noted(1)->GetWeight(), 5);
    if constexpr (kNamed) {
      EXPECT_EQ(target->Noted(1)->Name(), "Second");
    }
  }
}

// Loading into existing items by key (merge): a display name that was not stored because it
// equals the name is cleared, and a stored display name is kept beside a new name.
TEST(CollectionPublished, MergeKeepsDisplayNamesRelativeToTheName) {
  EnsureRegistered();
  Owned<TNotedNamedGuidedCollection> source = NewOwned<TNotedNamedGuidedCollection>();
  Owned<TNotedNamedGuidedCollection> target = NewOwned<TNotedNamedGuidedCollection>();
  source->CreateItem();
  source->CreateItem();
  source->Noted(0)->SetName("Rate");
  source->Noted(1)->SetName("Cost");
  source->Noted(1)->SetDisplayName("Rate");
  target->CreateItem();
  target->CreateItem();
  target->Noted(0)->SetName("Rate");
  target->Noted(0)->SetDisplayName("Old caption");
  target->Noted(1)->SetName("Cost");
  Ref<IQZConfig> doc = CreateConfig(
      CreateScheme("Coll", TNotedNamedGuidedCollection::PublishedSchemeType().get()).get());
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("Coll", nullptr);
  source->SaveConfig(root.get());
  target->LoadItemsEx(root.As<IQZConfigReaderElement>().get(), clmMerge);
  ASSERT_EQ(target->GetCount(), 2);
  EXPECT_EQ(target->Noted(0)->GetDisplayName(), "Rate");
  EXPECT_EQ(target->Noted(1)->GetDisplayName(), "Rate");
  EXPECT_EQ(target->Noted(1)->Name(), "Cost");
}

// A named collection that names new items itself ("Item" and the ID).
class TAutoNamedCollection : public TQZCollection {
  QZ_CLASS(TAutoNamedCollection, TQZCollection)

 public:
  TAutoNamedCollection() noexcept : TQZCollection(nullptr, ItemClassOf<TQZCollectionItem>()) {}
  TQZCollectionOptions Options() const override { return {coAutoName}; }
};

// The name loads before the display name: a stored display name that equals the automatic
// name of the new item is kept beside the stored name.
TEST(CollectionPublished, NameLoadsBeforeTheDisplayName) {
  Owned<TAutoNamedCollection> source = NewOwned<TAutoNamedCollection>();
  Owned<TAutoNamedCollection> target = NewOwned<TAutoNamedCollection>();
  TQZCollectionItem* item = source->NamedItemAtIndex(source->CreateItem()->GetIndex());
  item->SetName("Rate");
  item->SetDisplayName("Item0");
  Ref<IQZConfig> doc =
      CreateConfig(CreateScheme("Coll", TQZCollection::PublishedSchemeType().get()).get());
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("Coll", nullptr);
  source->SaveConfig(root.get());
  target->LoadConfig(root.As<IQZConfigReaderElement>().get());
  ASSERT_EQ(target->GetCount(), 1);
  EXPECT_EQ(target->NamedItemAtIndex(0)->Name(), "Rate");
  EXPECT_EQ(target->NamedItemAtIndex(0)->GetDisplayName(), "Item0");
}

}  // namespace
}  // namespace qz
