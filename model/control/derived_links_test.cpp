// Links from a derived vendor to its components: weak, in order, gone with their component,
// re-pointed at a new base, and the base-change step that marks the live ones.

#include "model/control/derived_links.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/base/reference.h"

namespace qz {
namespace {

Ref<IUnknown> NewComponent() {
  auto object = Make<TQZReferencedInterfacedObject>();
  return Ref<IUnknown>(object->GetUnknownEntry());
}

TEST(DerivedComponentLinks, WeakOrderedAndGoneWithTheirComponents) {
  TQZDerivedComponentLinks links;
  Ref<IUnknown> a = NewComponent(), b = NewComponent(), c = NewComponent();
  Ref<IUnknown> base = NewComponent();
  EXPECT_TRUE(links.Add(a.get(), base.get()));
  EXPECT_TRUE(links.Add(b.get(), base.get()));
  EXPECT_TRUE(links.Add(c.get(), nullptr));
  EXPECT_EQ(links.Count(), 3u);
  EXPECT_EQ(links.BaseOf(a.get()).get(), base.get());
  EXPECT_FALSE(links.BaseOf(c.get()));

  b = nullptr;  // the component is disposed: its link is gone, the vendor is not told
  std::vector<Ref<IUnknown>> live = links.Collect();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].get(), a.get());
  EXPECT_EQ(live[1].get(), c.get());

  links.Remove(a.get());
  links.Remove(a.get());  // no link any more: nothing
  EXPECT_EQ(links.Count(), 1u);

  Ref<IUnknown> newer = NewComponent();
  EXPECT_EQ(links.SetBase(newer.get()).size(), 1u);
  EXPECT_EQ(links.BaseOf(c.get()).get(), newer.get());
  newer = nullptr;  // the base goes: the link points at nothing
  EXPECT_FALSE(links.BaseOf(c.get()));

  // An object without weak references cannot be linked.
  auto plain = Make<TQZInterfacedObject>();
  EXPECT_FALSE(links.Add(plain->GetUnknownEntry(), nullptr));
  EXPECT_EQ(links.Count(), 1u);
}

TEST(DerivedComponentLinks, ABaseChangeMarksTheLiveComponents) {
  TQZDerivedComponentLinks links;
  std::vector<IUnknown*> marked;
  auto mark = [&](IUnknown* c) { marked.push_back(c); };
  EXPECT_FALSE(MarkDerivedComponentsModified(links, mark));  // nothing to refresh for
  Ref<IUnknown> a = NewComponent(), b = NewComponent();
  links.Add(a.get(), nullptr);
  links.Add(b.get(), nullptr);
  a = nullptr;
  EXPECT_TRUE(MarkDerivedComponentsModified(links, mark));
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(marked[0], b.get());
}

}  // namespace
}  // namespace qz
