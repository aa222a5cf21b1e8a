/*
 * Tests the scheme service: the predefined types, the type cell filled on first request, schemes
 * with one root, and the global scheme with its lookups and providers. The tests share
 * process-wide state through the installed service, so a class or provider registered in one test
 * stays visible to later ones until it is removed. SchemeService() raises when no service is
 * installed, so registration has to happen before the first test runs. The published classes and
 * the named provider serve the last test, in which two threads request the global scheme at once.
 */
#include "config/scheme_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "config/published_props.h"
#include "config/scheme_class.h"

namespace qz {
namespace {

TEST(SchemeService, PredefinedTypesAreNamedAfterTheirClasses) {
  struct Row {
    Ref<IQZConfigSchemeType> Type;
    const char* Name;
    const char* Base;
  };
  auto* s = SchemeService();
  for (const Row& r :
       {Row{s->GetAnySchemeType(), "TQZAnyConfigSchemeType", ""},
        Row{s->GetNullSchemeType(), "TQZNullConfigSchemeType", "TQZAnyConfigSchemeType"},
        Row{TQZByteElementScheme::SchemeType(), "TQZByteElementScheme",
            "TQZNativeIntElementScheme"},
        Row{s->GetIntegerArraySchemeType(), "TQZIntegerArrayScheme", ""},
        Row{s->GetVariantElementSchemeType(), "TQZVariantElementScheme", ""}}) {
    EXPECT_EQ(r.Type->get_Name(), r.Name);
    auto base = r.Type->get_BaseType();
    // A root type returns a null base, so the check has to come before get_Name().
    EXPECT_EQ(base ? base->get_Name() : "", r.Base) << r.Name;
  }
  EXPECT_TRUE(s->GetNullSchemeType()->IsEmpty());
  // Shared instances.
  EXPECT_TRUE(
      s->GetStringElementSchemeType()->IsSameAs(TQZStringElementScheme::SchemeType().get()));
}

TEST(SchemeService, ArrayAndVariantLayouts) {
  auto ints = TQZIntegerArrayScheme::SchemeType();
  auto count = ints->FindAttribute("Count");
  EXPECT_EQ(count->get_DataType(), sdtNativeInt);
  EXPECT_TRUE(count->get_HasDefault());
  EXPECT_EQ(count->get_Caption(), "Количество");
  auto item = ints->FindElement("I").As<IQZConfigSchemeElementSequence>();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->get_Caption(), "Value");
  EXPECT_EQ(item->get_SchemeType()->get_Name(), "TQZIntegerElementScheme");
  // The item caption depends on the array type: integers use "Value", strings a Russian word.
  EXPECT_EQ(TQZStringArrayScheme::SchemeType()->FindElement("I")->get_Caption(), "Элемент");

  auto var = TQZVariantElementScheme::SchemeType();
  auto vt = var->FindAttribute("VarType").As<IQZConfigSchemeAttributeEnum>();
  ASSERT_TRUE(vt);
  // Ordinals run from 0 to 17, so index 17 below is the last item.
  EXPECT_EQ(vt->get_ItemCount(), 18);
  EXPECT_EQ(vt->get_ItemName(0), "vrtEmpty");
  EXPECT_EQ(vt->get_ItemName(15), "vrtString");
  EXPECT_EQ(vt->get_ItemName(17), "vrtVariant");
  EXPECT_EQ(vt->get_Caption(), "Тип");
  auto value = var->FindAttribute("");
  EXPECT_EQ(value->get_DataType(), sdtVariant);
  EXPECT_FALSE(value->get_Optional());
}

TEST(SchemeService, ValueSchemeTypeByDataType) {
  // dtInteger maps to the native-width element, not to TQZIntegerElementScheme, which also exists.
  EXPECT_EQ(ValueSchemeType(dtInteger)->get_Name(), "TQZNativeIntElementScheme");
  EXPECT_EQ(ValueSchemeType(dtNone)->get_Name(), "TQZAnyConfigSchemeType");
  EXPECT_EQ(ValueSchemeType(dtVariant)->get_Name(), "TQZVariantElementScheme");
  // An ordinal without a mapping of its own falls back to the Boolean element instead of raising.
  EXPECT_EQ(ValueSchemeType(static_cast<TQZDataType>(9))->get_Name(), "TQZBooleanElementScheme");
}

TEST(SchemeService, ConcurrentFirstRequestsShareOneType) {
  TQZSchemeTypeCell cell;
  // Atomic because several threads may run the build procedure at the same time.
  std::atomic<int> builds{0};
  auto build = [&](IQZPublishedConfigSchemeTypeBuilder* b) {
    ++builds;
    b->get_Attributes()->AddInt32("A", "c");
  };
  const TQZSchemeBuildProc proc(build, TQZAnyConfigSchemeType::StaticClass());
  // Sized before the threads start, so each thread writes its own element and the captured
  // references stay valid.
  std::vector<Ref<IQZConfigSchemeType>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results)
    threads.emplace_back([&] { r = SchemeService()->GetClassSchemeType(cell, proc, false); });
  for (auto& t : threads) t.join();
  for (auto& r : results) EXPECT_TRUE(r->IsSameAs(cell.Get().get()));
  // Only a lower bound holds: threads that find the cell empty together may each build a type, but
  // one Publish wins and all four get that instance.
  EXPECT_GE(builds.load(), 1);
  EXPECT_EQ(cell.Get()->get_Name(), "TQZAnyConfigSchemeType");  // named after the class
}

TEST(SchemeService, FailedBuildLeavesTheCellEmpty) {
  TQZSchemeTypeCell cell;
  EXPECT_THROW(
      GetClassSchemeType(cell, TQZSchemeBuildProc([](IQZPublishedConfigSchemeTypeBuilder*) {
                           throw std::runtime_error("boom");
                         })),
      std::runtime_error);
  // The exception leaves before anything is published, so a later request with this cell would
  // build again.
  EXPECT_FALSE(cell.IsSet());
}

TEST(SchemeService, CreateSchemeHasOneRootAndNoTypes) {
  auto scheme = CreateScheme("Settings", TQZStringElementScheme::SchemeType().get());
  ASSERT_EQ(scheme->get_Elements()->get_Count(), 1);
  auto root = scheme->get_Elements()->getItem(0);
  EXPECT_EQ(root->get_Name(), "Settings");
  EXPECT_FALSE(root->get_Optional());
  // The root element refers to its type directly; the type is not entered in the new scheme's own
  // list, so a lookup by name finds nothing.
  EXPECT_FALSE(scheme->get_Types()->FindType("TQZStringElementScheme"));
}

// Two published classes; the later-registered one refers to the earlier one from its build
// procedure, by type information, while the global scheme is being built.
class TQZSchemeTestLeaf : public TQZInterfacedObject {
  QZ_CLASS(TQZSchemeTestLeaf, TQZInterfacedObject)
  QZ_PUBLISHED(TQZSchemeTestLeaf)

 public:
  int32_t GetSize() const { return fSize; }
  void SetSize(int32_t v) { fSize = v; }

 private:
  int32_t fSize = 0;
};
QZ_PUBLISHED_PROPERTIES(TQZSchemeTestLeaf, QZ_PROP(Size).Caption("Size"))

std::atomic<int> gOwnerBuilds{0};
// May run on either thread of the last test, hence the atomic counter. The leaf class is
// registered before the owner there.
void DefineOwnerChildren(IQZPublishedConfigSchemeTypeBuilder* b) {
  ++gOwnerBuilds;
  // Found in the scheme being filled: no wait, no second build of the scheme.
  b->get_Elements()->AddElement("Leaf", BoundSchemeType<TQZSchemeTestLeaf>().get(), "c");
}

class TQZSchemeTestOwner : public TQZInterfacedObject {
  QZ_CLASS(TQZSchemeTestOwner, TQZInterfacedObject)
  QZ_PUBLISHED(TQZSchemeTestOwner)

 public:
  std::string GetTitle() const { return fTitle; }
  void SetTitle(std::string v) { fTitle = std::move(v); }

 private:
  std::string fTitle;
};
QZ_PUBLISHED_PROPERTIES_EX(TQZSchemeTestOwner, &DefineOwnerChildren, QZ_PROP(Title).Caption("T"))

class TNamedProvider
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigSchemeTypeProvider> {
  QZ_CLASS(TNamedProvider, TQZCustomInterfacedObject)

 public:
  explicit TNamedProvider(std::string name) : fName(std::move(name)) {}
  // Answers a single name and returns null for others, so a hit shows that this provider was
  // asked. The type handed back is still named TQZAnyConfigSchemeType.
  Ref<IQZConfigSchemeType> FindType(std::string_view name, IQZConfigSchemeTypes*) override {
    return name == fName ? TQZAnyConfigSchemeType::SchemeType() : nullptr;
  }

 private:
  std::string fName;
};

TEST(SchemeService, GlobalSchemeFromTwoThreadsWithLookupsInsideBuilds) {
  RegisterPublishedClass<TQZSchemeTestLeaf>();
  RegisterPublishedClass<TQZSchemeTestOwner>();
  auto early = Make<TNamedProvider>("EarlyName");
  RegisterTypeProvider(early.get());
  // An earlier test may have caused the global scheme to be built. Resetting after the
  // registrations makes the next build pick up the early provider.
  ResetGlobalSchemeForTesting();
  EXPECT_FALSE(SchemeService()->IsSchemeBuilt());

  Ref<IQZConfigSchemeType> fromOther;
  // Either thread may start the build. fromOther is written only by this thread and read only
  // after the join.
  std::thread other([&] { fromOther = BoundSchemeType<TQZSchemeTestOwner>(); });
  auto scheme = GetScheme();
  other.join();
  EXPECT_TRUE(SchemeService()->IsSchemeBuilt());
  EXPECT_TRUE(GetScheme().get() == scheme.get());

  auto owner = scheme->get_Types()->TypeByName("TQZSchemeTestOwner");
  EXPECT_TRUE(owner->IsSameAs(fromOther.get()));
  // Unlike the bare cell test, this expects exactly one build. The counter is never reset, so it
  // covers both threads and the lookups above.
  EXPECT_EQ(gOwnerBuilds.load(), 1);
  EXPECT_TRUE(owner->FindElement("Leaf")->get_SchemeType()->IsSameAs(
      scheme->get_Types()->TypeByName("TQZSchemeTestLeaf").get()));
  EXPECT_TRUE(scheme->get_Types()->FindType("TQZIntegerArrayScheme"));

  // Providers registered before the build are consulted; later ones are not.
  EXPECT_TRUE(scheme->get_Types()->FindType("EarlyName"));
  auto late = Make<TNamedProvider>("LateName");
  RegisterTypeProvider(late.get());
  EXPECT_FALSE(scheme->get_Types()->FindType("LateName"));
  UnregisterTypeProvider(late.get());
  UnregisterTypeProvider(early.get());
  // Removal takes effect on the scheme already built; keeping the earlier hit for this name would
  // fail here.
  EXPECT_FALSE(scheme->get_Types()->FindType("EarlyName"));
}

}  // namespace
}  // namespace qz
