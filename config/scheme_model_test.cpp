/*
 * Exercises the scheme model from the reader's side: the tests fill types through builders and
 * then query them through the type, attribute, element and list interfaces. NewBuilder starts
 * nearly every type, and get_SchemeType() hands out the type the builder is filling. The first
 * half covers inheritance, optionality, lookup and error texts, the second half covers item lists,
 * defaults, the registry with its providers, the object slot and lifetimes. Error texts are
 * compared whole, so a change of wording in the model breaks them here.
 */
#include "config/scheme_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/scheme_builder.h"
#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

// A type filled through a builder, as every type is.
Ref<TQZConfigSchemeTypeBuilder> NewBuilder(std::string_view name = {}) {
  auto b = Make<TQZConfigSchemeTypeBuilder>();
  // An empty name skips SetName, so the type keeps the name it was created with.
  if (!name.empty()) b->SetName(name);
  return b;
}

TEST(SchemeModel, EmptyAndOptionalFollowOwnDeclarationsAndBase) {
  auto any = NewBuilder("Any");
  EXPECT_TRUE(any->get_SchemeType()->IsEmpty());
  auto onEmpty = NewBuilder("OnEmpty");
  onEmpty->SetBaseType(any->get_SchemeType().get());
  EXPECT_TRUE(onEmpty->get_SchemeType()->IsEmpty());

  auto opt = NewBuilder("Opt");
  // The Ex form carries a default, here 1, so the attribute may be left out: the type is no longer
  // empty but is still optional.
  opt->get_Attributes()->AddInt32Ex("A", 1, "");
  EXPECT_FALSE(opt->get_SchemeType()->IsEmpty());
  EXPECT_TRUE(opt->get_SchemeType()->IsOptional());

  auto required = NewBuilder("Req");
  // Without a default the attribute must be present. Child declares nothing itself, so a false
  // IsOptional() can come only from this base.
  required->get_Attributes()->AddInt32("R", "");
  auto child = NewBuilder("Child");
  child->SetBaseType(required->get_SchemeType().get());
  EXPECT_FALSE(child->get_SchemeType()->IsOptional());  // the base's required attribute counts
}

TEST(SchemeModel, SequenceIsOptionalOnlyWithoutMinimum) {
  auto item = NewBuilder("Item");
  auto b = NewBuilder("Owner");
  // The overload without counts means 0 to 2147483647, while the next call asks for 1 to 5. Only
  // the minimum decides whether a sequence is optional.
  b->get_Elements()->AddSequence("Any", item->get_SchemeType().get(), "");
  b->get_Elements()->AddSequence("One", item->get_SchemeType().get(), 1, 5, "");
  // This list is a live view: "Single" is added to the builder further down and is still found
  // through it.
  auto els = b->get_SchemeType()->get_Elements();
  auto any = els->ItemByName("Any").As<IQZConfigSchemeElementSequence>();
  ASSERT_TRUE(any);
  EXPECT_TRUE(any->get_Optional());
  EXPECT_EQ(any->get_MinCount(), 0);
  EXPECT_EQ(any->get_MaxCount(), 2147483647);
  EXPECT_FALSE(els->ItemByName("One")->get_Optional());
  // The minimum of 1 on "One" is enough to make the whole owner required, although "Any" is
  // optional.
  EXPECT_FALSE(b->get_SchemeType()->IsOptional());
  // A plain element is no sequence.
  b->get_Elements()->AddElement("Single", item->get_SchemeType().get(), true, "");
  EXPECT_FALSE(els->ItemByName("Single").As<IQZConfigSchemeElementSequence>());
}

TEST(SchemeModel, FindAttributeSearchesOwnFirstThenBase) {
  auto base = NewBuilder("Base");
  base->get_Attributes()->AddInt32("Shared", "base");
  base->get_Attributes()->AddString("OnlyBase", "");
  auto derived = NewBuilder("Derived");
  derived->SetBaseType(base->get_SchemeType().get());
  // The same name is declared in both types with different data types. The captions "base" and
  // "own" tell which declaration a lookup returned.
  derived->get_Attributes()->AddString("Shared", "own");
  auto t = derived->get_SchemeType();
  EXPECT_EQ(t->FindAttribute("Shared")->get_Caption(), "own");
  EXPECT_EQ(t->FindAttribute("OnlyBase")->get_DataType(), sdtString);
  EXPECT_FALSE(t->FindAttribute("onlybase"));      // byte-for-byte names
  EXPECT_EQ(t->get_Attributes()->get_Count(), 1);  // own attributes only
}

// With duplicate names the answer depends on the previous hit, so the order of these calls is part
// of the test. After "B" at 1 the search for "A" goes on to 2, and after "C" at 3 it wraps and
// finds 0.
TEST(SchemeModel, ListLookupStartsAtLastHitAndWrapsAround) {
  auto b = NewBuilder("T");
  auto a = b->get_Attributes();
  for (const char* n : {"A", "B", "A", "C"}) a->AddInt32(n, n);
  auto list = b->get_SchemeType()->get_Attributes();
  EXPECT_EQ(list->IndexOf("A"), 0);
  EXPECT_EQ(list->IndexOf("B"), 1);
  EXPECT_EQ(list->IndexOf("A"), 2);  // the search continues from the last hit
  EXPECT_EQ(list->IndexOf("C"), 3);
  EXPECT_EQ(list->IndexOf("A"), 0);  // wraps to the start
  EXPECT_EQ(list->IndexOf("Z"), -1);
}

TEST(SchemeModel, ErrorsCarryTheirTexts) {
  auto b = NewBuilder("T");
  b->get_Attributes()->AddEnum("E", TQZNameList{"Red", "Green"}, uint8_t{1}, "");
  auto t = b->get_SchemeType();
  // The ByName getters raise on a miss, unlike FindAttribute, which returns null.
  EXPECT_EQ(ErrorOf([&] { t->get_Attributes()->ItemByName("X"); }),
            "Schema attribute with \"X\" name not found.");
  EXPECT_EQ(ErrorOf([&] { t->get_Elements()->ItemByName("X"); }),
            "Schema element with \"X\" name was not found.");
  // The list has one attribute, so 0 is the only valid index and 1 is the first one past the end.
  EXPECT_EQ(ErrorOf([&] { t->get_Attributes()->getItem(1); }), "List index (1) out of bounds");
  auto e = t->FindAttribute("E").As<IQZConfigSchemeAttributeEnum>();
  ASSERT_TRUE(e);
  // Item names are case-sensitive: "red" does not match "Red".
  EXPECT_EQ(ErrorOf([&] { e->NameToValue("red"); }),
            "Enumeration item with \"red\" name was not found.");
  EXPECT_EQ(ErrorOf([&] { e->get_ItemName(2); }),
            "Index value 2 of \"ItemNames\" parameter is out of [0; 1] range");
  EXPECT_EQ(e->NameToValue("Green"), 1);
  EXPECT_EQ(e->ValueToName(0), "Red");
}

TEST(SchemeModel, ItemDescriptionsFallBackToNames) {
  auto b = NewBuilder("T");
  // No descriptions are given, so the item names stand in for them, both one by one and as a whole
  // list.
  b->get_Attributes()->AddEnum("Plain", TQZNameList{"a", "b"}, uint8_t{1}, "");
  b->get_Attributes()->AddSet("Desc", TQZNameList{"a", "b"}, TQZNameList{"Alpha", "Beta"},
                              uint8_t{1}, "");
  auto t = b->get_SchemeType();
  auto plain = t->FindAttribute("Plain").As<IQZConfigSchemeAttributeEnum>();
  EXPECT_EQ(plain->get_ItemDesc(1), "b");
  EXPECT_EQ(plain->get_ItemDescs(), (TQZNameList{"a", "b"}));
  auto desc = t->FindAttribute("Desc").As<IQZConfigSchemeAttributeSet>();
  EXPECT_EQ(desc->get_ItemDesc(0), "Alpha");
  // The text names "ItemDescs" here, not "ItemNames", so a failing index can be traced to the list
  // that was asked.
  EXPECT_EQ(ErrorOf([&] { desc->get_ItemDesc(5); }),
            "Index value 5 of \"ItemDescs\" parameter is out of [0; 1] range");
}

TEST(SchemeModel, ItemListServesEnumerationsAndSetsOnly) {
  auto b = NewBuilder("T");
  b->get_Attributes()->AddEnum("E", TQZNameList{"a", "b"}, uint8_t{1}, "");
  b->get_Attributes()->AddSet("S", TQZNameList{"x", "y", "z"}, uint8_t{2}, "");
  b->get_Attributes()->AddInt32("I", "");
  auto t = b->get_SchemeType();
  // The wrapper gives enumerations and sets one common interface. It tests false for an attribute
  // of another kind and for null, so callers check it before use.
  const TQZSchemeAttributeItems e(t->FindAttribute("E").get());
  ASSERT_TRUE(e);
  EXPECT_EQ(e.get_ItemNames(), (TQZNameList{"a", "b"}));
  EXPECT_EQ(e.NameToValue("b"), 1);
  const TQZSchemeAttributeItems s(t->FindAttribute("S").get());
  ASSERT_TRUE(s);
  EXPECT_EQ(s.get_ItemCount(), 3);
  EXPECT_EQ(s.get_ValueSize(), 2);
  EXPECT_EQ(s.ValueToName(2), "z");
  EXPECT_FALSE(TQZSchemeAttributeItems(t->FindAttribute("I").get()));
  EXPECT_FALSE(TQZSchemeAttributeItems(nullptr));
}

// An attribute without a default still answers get_Default() with its type's zero value. Only
// get_HasDefault() tells a missing default from one that equals zero.
TEST(SchemeModel, PlainDefaultsAreTheTypesZero) {
  auto b = NewBuilder("T");
  b->get_Attributes()->AddVariant("V", "");
  b->get_Attributes()->AddGuid("G", "");
  b->get_Attributes()->AddString("S", "");
  auto t = b->get_SchemeType();
  auto v = t->FindAttribute("V");
  EXPECT_FALSE(v->get_HasDefault());
  EXPECT_EQ(v.As<IQZConfigSchemeAttributeVariant>()->get_Default().VarType(), varNull);
  EXPECT_TRUE(t->FindAttribute("G").As<IQZConfigSchemeAttributeGuid>()->get_Default().IsEmpty());
  EXPECT_EQ(t->FindAttribute("S").As<IQZConfigSchemeAttributeString>()->get_Default(), "");
}

// A registry that records what its scheme was told.
class TRecordingScheme : public TQZInterfacedConfigScheme {
  QZ_CLASS(TRecordingScheme, TQZInterfacedConfigScheme)

 public:
  // The name is recorded before the call goes on to the base, so recording adds to the normal
  // handling and does not replace it.
  void TypeAdded(const Ref<IQZConfigSchemeType>& type) override {
    Added.push_back(type->get_Name());
    TQZInterfacedConfigScheme::TypeAdded(type);
  }
  // Names in the order of the calls, repeats included.
  std::vector<std::string> Added;
};

class TProvider : public TQZImplements<TQZCustomInterfacedObject, IQZConfigSchemeTypeProvider> {
  QZ_CLASS(TProvider, TQZCustomInterfacedObject)

 public:
  // Null means that this provider does not know the name. A hit builds a new type on each call;
  // the returned reference keeps it alive after the temporary builder is gone.
  Ref<IQZConfigSchemeType> FindType(std::string_view name, IQZConfigSchemeTypes*) override {
    if (name != "Provided") return nullptr;
    return NewBuilder("Provided")->get_SchemeType();
  }
};

TEST(SchemeModel, TypesRegistryKeepsFirstAndAsksProviders) {
  auto scheme = Make<TRecordingScheme>();
  auto first = NewBuilder("X")->get_SchemeType();
  auto second = NewBuilder("X")->get_SchemeType();
  scheme->AddType(first);
  // A second type under a taken name raises no error. The scheme is notified again, but lookup by
  // name goes on returning the first type.
  scheme->AddType(second);
  EXPECT_EQ(scheme->Added, (std::vector<std::string>{"X", "X"}));  // told both times
  auto types = scheme->get_Types();
  EXPECT_TRUE(types->TypeByName("X")->IsSameAs(first.get()));
  // No provider is attached yet, so the name is unknown. TypeByName raises for that, while
  // FindType at the end of the test returns null.
  EXPECT_EQ(ErrorOf([&] { types->TypeByName("Provided"); }),
            "Type with \"Provided\" name not found.");
  auto provider = Make<TProvider>();
  scheme->Types()->AddProvider(Ref<IQZConfigSchemeTypeProvider>(provider.get()));
  EXPECT_EQ(types->FindType("Provided")->get_Name(), "Provided");
  // Once the provider is gone the name is unknown again, so the earlier hit was not kept in the
  // registry.
  scheme->Types()->RemoveProvider(provider.get());
  EXPECT_FALSE(types->FindType("Provided"));
}

TEST(SchemeModel, ObjectSlotKeepsTheFirstObjectForItsKey) {
  struct TCached : TQZSlotObject {
    explicit TCached(int v) : Value(v) {}
    int Value;
  };
  auto t = NewBuilder("T")->get_SchemeType();
  IQZAtomicObjectSlot* slot = SchemeTypeObjectSlot(t.get());
  ASSERT_NE(slot, nullptr);
  // Keys are compared by address, not by value: both hold 0 but are different keys. They are
  // static so that each has its own lasting address.
  static const int keyA = 0, keyB = 0;
  EXPECT_EQ(slot->GetObject(&keyA), nullptr);
  EXPECT_TRUE(slot->TryStoreObject(&keyA, std::make_unique<TCached>(1)));
  EXPECT_FALSE(slot->TryStoreObject(&keyA, std::make_unique<TCached>(2)));
  // The slot holds one object in total, not one for each key, so a second key is refused too. A
  // refused object is freed along with its unique_ptr.
  EXPECT_FALSE(slot->TryStoreObject(&keyB, std::make_unique<TCached>(3)));
  // The key identifies who stored the object, which is what allows a static_cast without a type
  // check.
  EXPECT_EQ(static_cast<TCached*>(slot->GetObject(&keyA))->Value, 1);
  EXPECT_EQ(slot->GetObject(&keyB), nullptr);
}

TEST(SchemeModel, ListsKeepTheirTypeAliveAndSelfReferenceCanBeBroken) {
  Ref<IQZConfigSchemeAttributes> list;
  {
    auto b = NewBuilder("Kept");
    b->get_Attributes()->AddInt32("A", "");
    // Builder and local type reference end with this block, so from here on only the list keeps
    // "Kept" alive.
    list = b->get_SchemeType()->get_Attributes();
  }
  EXPECT_EQ(list->get_SchemeType()->get_Name(), "Kept");
  EXPECT_EQ(list->getItem(0)->get_Name(), "A");

  // A type whose element refers to itself is freed once disposed.
  auto b = NewBuilder("Self");
  auto self = b->get_SchemeType();
  b->get_Elements()->AddElement("Child", self.get(), true, "");
  // Dropping the builder first leaves self as the outside reference, next to the one the type
  // holds on itself through "Child".
  b = nullptr;
  EXPECT_TRUE(self->FindElement("Child")->get_SchemeType()->IsSameAs(self.get()));
  DisposeObject(self.get(), false);
}

}  // namespace
}  // namespace qz
