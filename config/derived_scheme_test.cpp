/*
 * Exercises the naming rules, the structure and the lookup of derived scheme types. The tests
 * build small scheme types with Build, request their derived types, and check what is mirrored,
 * what is added and what is dropped. Identity is compared with IsSameAs, which shows whether two
 * requests gave the same type object. The last groups resolve derived names through the type list
 * of a scheme, including names past the limits, and check enumeration names.
 */
#include "config/derived_scheme.h"

#include <gtest/gtest.h>

#include <string>

#include "config/scheme_builder.h"
#include "config/scheme_service.h"
#include "core/values/enum_registry.h"

namespace qz {

// dkDefault and dkKeyValue repeat the values 0 and 1 of dkColumns and dkRows, so each value has
// two names.
QZ_ENUM(QZ_DerivedTestEnums, TDerivedTestKind, uint8_t, dkColumns, dkRows, dkDefault = dkColumns,
        dkKeyValue = dkRows)

namespace {

// The cell is local to the call, so each Build makes a fresh type that lives on only through the
// returned reference.
Ref<IQZConfigSchemeType> Build(std::function<void(IQZPublishedConfigSchemeTypeBuilder*)> f) {
  TQZSchemeTypeCell cell;
  return GetClassSchemeType(cell, TQZSchemeBuildProc(std::move(f)));
}

TEST(DerivedScheme, NamingRules) {
  EXPECT_EQ(DerivedSchemeTypeName("X", false), "X.DerivedSchemeType");
  EXPECT_EQ(DerivedSchemeTypeName("X.DerivedSchemeType", false), "X.DerivedSchemeType");
  // The name is derived, but not for the sequence kind, so the second suffix is appended instead
  // of the name being returned as it is.
  EXPECT_EQ(DerivedSchemeTypeName("X.DerivedSchemeType", true),
            "X.DerivedSchemeType.SequenceDerivedSchemeType");
  EXPECT_EQ(DerivedSchemeTypeBaseName("X.SequenceDerivedSchemeType"), "X");
  EXPECT_TRUE(IsDerivedSchemeTypeName("A.SequenceDerivedSchemeType"));
  // The suffix has to belong to the requested kind: a sequence suffix does not make an ordinary
  // derived name.
  EXPECT_FALSE(IsDerivedSchemeTypeNameOfKind("A.SequenceDerivedSchemeType", false));
  EXPECT_FALSE(IsDerivedSchemeTypeName("A.derivedschemetype"));
  EXPECT_TRUE(IsAnonymousDerivedSchemeTypeName(".DerivedSchemeType"));
  EXPECT_FALSE(IsAnonymousDerivedSchemeTypeName("A.DerivedSchemeType"));
}

TEST(DerivedScheme, MirrorsTypeWithBookkeepingAttributes) {
  auto item = Build([](auto* b) {
    b->SetName("DerivedTestItem");
    b->get_Attributes()->AddString("Name", "c");
  });
  auto root = Build([&](auto* b) {
    b->SetName("DerivedTestRoot");
    b->get_Attributes()->AddInt32Ex("Count", 5, "Количество");
    // The default is value 1, which is "b", the second name of the list.
    b->get_Attributes()->AddEnum("Mode", TQZNameList{"a", "b"}, uint8_t{1}, "c");
    b->get_Attributes()->SetAttributePriority("Mode", 7);
    b->get_Elements()->AddSequence("Item", item.get(), 1, 9, "Элемент");
    b->get_Elements()->AddElement("One", item.get(), false, "c");
    b->get_Elements()->SetElementAtomic("One", true);
    b->get_Elements()->SetElementDeriveMode("One", 2, "../Item");
  });
  auto d = GetDerivedSchemeType(root.get());
  EXPECT_EQ(d->get_Name(), "DerivedTestRoot.DerivedSchemeType");
  EXPECT_TRUE(GetDerivedSchemeType(root.get())->IsSameAs(d.get()));
  // Deriving an ordinary derived type again for the same kind gives the type itself, not a type
  // with two suffixes.
  EXPECT_TRUE(GetDerivedSchemeType(d.get())->IsSameAs(d.get()));

  auto attrs = d->get_Attributes();
  std::vector<std::string> names;
  for (int32_t i = 0; i < attrs->get_Count(); ++i) names.push_back(attrs->getItem(i)->get_Name());
  // The bookkeeping attributes come first, followed by the type's own attributes in their declared
  // order.
  EXPECT_EQ(names, (std::vector<std::string>{"__derived", "__deleted", "Count", "Mode"}));
  EXPECT_EQ(d->FindAttribute("__derived")->get_Priority(), 25u);
  EXPECT_EQ(d->FindAttribute("__deleted")->get_Priority(), 21u);
  auto count = d->FindAttribute("Count");
  // Count had the default 5 in the source type. In the derived type it is optional and has no
  // default, so an unset Count can be told from a Count that was set to 5.
  EXPECT_TRUE(count->get_Optional());
  EXPECT_FALSE(count->get_HasDefault());
  EXPECT_EQ(count->get_Caption(), "Количество");
  EXPECT_EQ(d->FindAttribute("Mode")->get_Priority(), 7u);
  EXPECT_EQ(d->FindAttribute("Mode").As<IQZConfigSchemeAttributeEnum>()->get_ItemName(1), "b");

  auto seq = d->FindElement("Item").As<IQZConfigSchemeElementSequence>();
  ASSERT_TRUE(seq);
  // The bounds 1 and 9 of the sequence are carried over, while its item type is replaced by the
  // sequence kind of derived type, which has the base keys.
  EXPECT_EQ(seq->get_MinCount(), 1);
  EXPECT_EQ(seq->get_MaxCount(), 9);
  auto itemType = seq->get_SchemeType();
  EXPECT_EQ(itemType->get_Name(), "DerivedTestItem.SequenceDerivedSchemeType");
  for (const char* n : {"__derived", "__baseID", "__baseName", "__baseGuid", "__deleted", "Name"})
    EXPECT_TRUE(itemType->FindAttribute(n)) << n;
  EXPECT_EQ(itemType->FindAttribute("__baseGuid")->get_Priority(), 24u);
  auto one = d->FindElement("One");
  // A single element gets the ordinary derived type. Its atomic flag, derive mode, link path and
  // non-optional state are copied unchanged.
  EXPECT_EQ(one->get_SchemeType()->get_Name(), "DerivedTestItem.DerivedSchemeType");
  EXPECT_TRUE(one->get_Atomic());
  EXPECT_EQ(one->get_DeriveMode(), 2);
  EXPECT_EQ(one->get_DeriveLinkPath(), "../Item");
  EXPECT_FALSE(one->get_Optional());
}

TEST(DerivedScheme, BookkeepingOnlyOnTheRootOfAChain) {
  auto base = Build([](auto* b) {
    b->SetName("DerivedTestBase");
    b->get_Attributes()->AddBoolean("Flag", "c");
  });
  auto sub = Build([&](auto* b) {
    b->SetName("DerivedTestSub");
    b->SetBaseType(base.get());
    b->get_Attributes()->AddFloat("Ratio", "c");
  });
  auto d = GetDerivedSchemeType(sub.get());
  // Only Ratio is declared on the derived type itself. The lookup in its own list misses
  // __derived, while FindAttribute on the type reaches it through the derived base type.
  EXPECT_EQ(d->get_Attributes()->get_Count(), 1);
  EXPECT_FALSE(d->get_Attributes()->FindItem("__derived"));
  EXPECT_EQ(d->get_BaseType()->get_Name(), "DerivedTestBase.DerivedSchemeType");
  EXPECT_TRUE(d->FindAttribute("__derived"));
}

TEST(DerivedScheme, SelfReferenceYieldsSelfReferencingDerivedType) {
  Ref<IQZConfigSchemeType> node = Build([](auto* b) {
    b->SetName("DerivedTestNode");
    // The builder's own scheme type is used as the item type, so the type contains itself.
    b->get_Elements()->AddSequence("Child", b->get_SchemeType().get(), "c");
  });
  auto d = GetDerivedSchemeType(node.get());
  auto child = d->FindElement("Child")->get_SchemeType();
  EXPECT_EQ(child->get_Name(), "DerivedTestNode.SequenceDerivedSchemeType");
  // The ordinary derived type leads to the sequence kind, and the cycle closes there: the Child of
  // that type is the same type object again.
  EXPECT_TRUE(child->FindElement("Child")->get_SchemeType()->IsSameAs(child.get()));
  DisposeObject(node.get(), false);  // break the test type's own cycle
}

TEST(DerivedScheme, SchemesResolveDerivedNames) {
  auto scheme = GetScheme();
  auto t = scheme->get_Types()->FindType("TQZStringArrayScheme.DerivedSchemeType");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->IsSameAs(GetDerivedSchemeType(TQZStringArrayScheme::SchemeType().get()).get()));
  // The name of the item kind resolves as well, and FindElement answers null for an element that
  // the type does not have.
  EXPECT_EQ(scheme->get_Types()
                ->FindType("TQZStringElementScheme.SequenceDerivedSchemeType")
                ->FindElement("I"),
            nullptr);
  // A valid suffix is not enough: the name in front of it has to resolve too.
  EXPECT_FALSE(scheme->get_Types()->FindType("Unknown.DerivedSchemeType"));
  EXPECT_FALSE(scheme->get_Types()->FindType("Unknown"));
  auto anon = Build([](auto* b) { b->get_Attributes()->AddInt32("A", "c"); });
  auto d1 = GetDerivedSchemeType(anon.get());
  EXPECT_EQ(d1->get_Name(), ".DerivedSchemeType");
  EXPECT_FALSE(d1->IsSameAs(GetDerivedSchemeType(anon.get()).get()));  // never cached
}

TEST(DerivedScheme, HostileSuffixChainsAreNotResolved) {
  auto types = GetScheme()->get_Types();
  // Up to the limit a chain of alternating suffixes resolves level by level.
  std::string name = "TQZStringArrayScheme";
  // Even steps add the ordinary suffix and odd steps the sequence suffix, eight in all. The ninth
  // one below exceeds the limit.
  for (size_t i = 0; i < kMaxDerivedSchemeTypeLevels; ++i)
    name += i % 2 ? ".SequenceDerivedSchemeType" : ".DerivedSchemeType";
  ASSERT_TRUE(types->FindType(name));
  EXPECT_FALSE(types->FindType(name + ".SequenceDerivedSchemeType"));
  // 10,000 suffixes: neither recursion per suffix nor a type per level; the ordinary error.
  std::string hostile = "TQZStringArrayScheme";
  for (int i = 0; i < 10000; ++i)
    hostile += i % 2 ? ".SequenceDerivedSchemeType" : ".DerivedSchemeType";
  EXPECT_FALSE(types->FindType(hostile));
  try {
    types->TypeByName(hostile);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Type with \"" + hostile + "\" name not found.");
  }
  // An over-long name is not resolved even with few suffixes.
  EXPECT_FALSE(types->FindType(std::string(kMaxSchemeTypeNameLength, 'x') + ".DerivedSchemeType"));
}

// An enumeration attribute keeps the further names of its values in the derived type: a stored
// derived item naming a value by one of them loads.
TEST(DerivedScheme, EnumerationAttributesKeepTheFurtherNamesOfTheirValues) {
  auto root = Build([](auto* b) {
    b->SetName("DerivedTestAliased");
    b->get_PublishedAttributes()->AddEnum("Kind", EnumInfoOf<TDerivedTestKind>(), "c");
  });
  // The same checks run on the source type and on its derived type, so a name lost in deriving
  // shows up as a difference between the two passes.
  for (const auto& type : {root, GetDerivedSchemeType(root.get())}) {
    SCOPED_TRACE(type->get_Name());
    auto kind = type->FindAttribute("Kind").As<IQZConfigSchemeAttributeEnum>();
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->get_ItemNames(), (std::vector<std::string>{"dkColumns", "dkRows"}));
    EXPECT_EQ(kind->NameToValue("dkRows"), 1);
    EXPECT_EQ(kind->NameToValue("dkKeyValue"), 1);
    EXPECT_EQ(kind->NameToValue("dkDefault"), 0);
    // The further names work only from name to value. In the other direction value 1 gives dkRows,
    // and the item list holds just the two main names.
    EXPECT_EQ(kind->ValueToName(1), "dkRows");
  }
}

}  // namespace
}  // namespace qz
