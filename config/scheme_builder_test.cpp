/*
 * Drives the scheme type builder through its public calls and checks the types it produces. Each
 * test makes its own builder, adds attributes or elements through the sub-builders it hands out,
 * takes the result with get_SchemeType and reads it back by name. Typed values such as defaults
 * are reached by converting a found attribute to the interface of its kind. The tests share no
 * state, so they can run in any order.
 */
#include "config/scheme_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/scheme_service.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

TEST(SchemeBuilder, AttributeFormsChooseClassOptionalityAndDefault) {
  auto b = Make<TQZConfigSchemeTypeBuilder>();
  auto a = b->get_Attributes();
  a->AddInt32("Plain", "c");
  a->AddInt32("Opt", true, "c");
  // The argument type picks the overload: a bool in this place only marks the attribute optional,
  // as for "Opt", while an int32_t is a default of 7 and makes the attribute optional as well.
  a->AddInt32("Def", int32_t{7}, "c");
  a->AddNativeIntEx("Native", 9, "c");
  a->AddStringEx("Str", "x", "c");
  a->AddCharEx("Ch", 'q', "c");
  a->AddSet("Members", TQZNameList{"a", "b"}, uint8_t{1}, "c");  // names, size, caption
  auto t = b->get_SchemeType();
  struct Row {
    const char* Name;
    TQZSchemeDataType Type;
    bool Optional, HasDefault;
  };
  // A default implies optional in every row. "Members" has neither, because its uint8_t{1} is the
  // value size and not a default.
  for (const Row& r : {Row{"Plain", sdtInt32, false, false}, Row{"Opt", sdtInt32, true, false},
                       Row{"Def", sdtInt32, true, true}, Row{"Native", sdtNativeInt, true, true},
                       Row{"Str", sdtString, true, true}, Row{"Ch", sdtChar, true, true},
                       Row{"Members", sdtSet, false, false}}) {
    auto attr = t->FindAttribute(r.Name);
    ASSERT_TRUE(attr) << r.Name;
    EXPECT_EQ(attr->get_DataType(), r.Type) << r.Name;
    EXPECT_EQ(attr->get_Optional(), r.Optional) << r.Name;
    EXPECT_EQ(attr->get_HasDefault(), r.HasDefault) << r.Name;
  }
  // Defaults are typed, so each check first converts the general attribute to the interface of its
  // kind.
  EXPECT_EQ(t->FindAttribute("Def").As<IQZConfigSchemeAttributeInt32>()->get_Default(), 7);
  EXPECT_EQ(t->FindAttribute("Ch").As<IQZConfigSchemeAttributeChar>()->get_Default(), 'q');
  EXPECT_EQ(t->FindAttribute("Str").As<IQZConfigSchemeAttributeString>()->get_Default(), "x");
}

TEST(SchemeBuilder, EnumWithoutDescriptionsAnswersNames) {
  auto b = Make<TQZConfigSchemeTypeBuilder>();
  // The uint8_t{2} is the value size and the 1 that follows is the default. No descriptions are
  // passed, so the description of item 0 has to fall back to its name, "one".
  b->get_Attributes()->AddEnumEx("E", TQZNameList{"one", "two"}, uint8_t{2}, 1, "c");
  auto e = b->get_SchemeType()->FindAttribute("E").As<IQZConfigSchemeAttributeEnum>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->get_ItemDesc(0), "one");
  EXPECT_EQ(e->get_ValueSize(), 2);
  EXPECT_EQ(e->get_Default(), 1);
  EXPECT_TRUE(e->get_Optional());
}

TEST(SchemeBuilder, ElementShortcutsUsePredefinedTypes) {
  auto b = Make<TQZConfigSchemeTypeBuilder>();
  auto els = b->get_Elements();
  els->AddVariantArray("Typed", true, "c");  // the optional form
  // With two flags, both false, the element gets TQZVariantArrayValueScheme instead of the
  // TQZVariantArrayScheme used for "Typed".
  els->AddVariantArray("Values", false, false, "c");
  els->AddStringArray("Strings", "c");
  els->AddVariant("V", "c");
  auto t = b->get_SchemeType();
  auto typed = t->FindElement("Typed");
  EXPECT_TRUE(typed->get_Optional());
  EXPECT_EQ(typed->get_SchemeType()->get_Name(), "TQZVariantArrayScheme");
  EXPECT_EQ(t->FindElement("Values")->get_SchemeType()->get_Name(), "TQZVariantArrayValueScheme");
  EXPECT_TRUE(t->FindElement("Strings")->get_SchemeType()->IsSameAs(
      TQZStringArrayScheme::SchemeType().get()));
  EXPECT_EQ(t->FindElement("V")->get_SchemeType()->get_Name(), "TQZVariantElementScheme");
}

TEST(SchemeBuilder, InlineElementsGetDistinctAnonymousTypes) {
  auto b = Make<TQZConfigSchemeTypeBuilder>();
  auto first = b->get_Elements()->AddInlineElement("A", "c");
  auto second = b->get_Elements()->AddInlineElement("B", true, "c");
  // "X" goes to the first nested builder after the second one exists. If the two inline elements
  // shared a type, "X" would turn up under "B" too.
  first->get_Attributes()->AddInt32("X", "c");
  auto t = b->get_SchemeType();
  auto ta = t->FindElement("A")->get_SchemeType();
  auto tb = t->FindElement("B")->get_SchemeType();
  EXPECT_FALSE(ta->IsSameAs(tb.get()));
  EXPECT_EQ(ta->get_Name(), "");
  EXPECT_TRUE(ta->FindAttribute("X"));
  EXPECT_FALSE(tb->FindAttribute("X"));
  EXPECT_TRUE(t->FindElement("B")->get_Optional());
}

// The setters find their target by name among what was already added, so the Add call has to come
// first.
TEST(SchemeBuilder, SettersNeedAnAddedName) {
  auto b = Make<TQZConfigSchemeTypeBuilder>();
  b->get_Attributes()->AddBoolean("Flag", "c");
  b->get_Attributes()->SetAttributePriority("Flag", 25);
  b->get_Elements()->AddElement("Child", TQZAnyConfigSchemeType::SchemeType().get(), "c");
  b->get_Elements()->SetElementAtomic("Child", true);
  b->get_Elements()->SetElementDeriveMode("Child", 2, "../Item");
  auto t = b->get_SchemeType();
  EXPECT_EQ(t->FindAttribute("Flag")->get_Priority(), 25u);
  auto child = t->FindElement("Child");
  EXPECT_TRUE(child->get_Atomic());
  EXPECT_EQ(child->get_DeriveMode(), 2);
  EXPECT_EQ(child->get_DeriveLinkPath(), "../Item");
  // An unknown name raises an error instead of being ignored. The attribute and element messages
  // are worded differently and are compared in full.
  EXPECT_EQ(ErrorOf([&] { b->get_Attributes()->SetAttributePriority("Nope", 1); }),
            "Schema attribute with \"Nope\" name not found.");
  EXPECT_EQ(ErrorOf([&] { b->get_Elements()->SetElementAtomic("Nope", true); }),
            "Schema element with \"Nope\" name was not found.");
}

TEST(SchemeBuilder, AnswersBothTypeBuilderIdentifiers) {
  auto b = Make<TQZConfigSchemeTypeBuilder>();
  void* p = nullptr;
  ASSERT_EQ(b->QueryInterface(IID_ConfigSchemeTypeBuilderAlt, &p), S_OK);
  // QueryInterface hands back a counted reference, so Adopt takes it over. Taking another
  // reference here would leak the builder.
  auto alt = Ref<IQZConfigSchemeTypeBuilder>::Adopt(static_cast<IQZConfigSchemeTypeBuilder*>(p));
  alt->SetName("Named");
  // The name set through the alternate interface shows in the type taken from b, so both lead to
  // the same builder.
  EXPECT_EQ(b->get_SchemeType()->get_Name(), "Named");
  EXPECT_TRUE(Ref<IUnknown>(b->GetUnknownEntry()).As<IQZPublishedConfigSchemeTypeBuilder>());
}

}  // namespace
}  // namespace qz
