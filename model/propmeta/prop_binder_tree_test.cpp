// The property binder over the product's interface metadata: the tree of a component whose
// implemented interface is the binder container.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/registry/prop_manager.h"
#include "model/components/prop_binder.h"
#include "model/control/exec_node.h"
#include "model/propmeta/propmeta.h"

namespace qz {
namespace {

std::vector<std::string> TopBindNames(IQZPropBindTree* tree) {
  std::vector<std::string> names;
  Ref<IQZPropBinds> subs = tree->GetPropRootBind()->GetPropBinds();
  for (int32_t i = 0; i < subs->get_Count(); ++i) names.push_back(subs->PropBindAt(i)->get_Name());
  return names;
}

// A component kind without an interface of its own lists the binder container last (the
// internal component of an execute node without a source is one): its tree holds no bind of
// the binder itself, whose tree would otherwise be built again from inside its own build.
TEST(PropBinderTree, TheBinderOfAComponentIsNoSettingOfIt) {
  LoadInterfaceProperties();
  Ref<TQZDummyInternalComponent> component = Make<TQZDummyInternalComponent>(nullptr);
  Ref<IQZComponentPropBinder> binder = component->get_PropBinder();
  ASSERT_TRUE(binder);
  TGUID implemented{};
  ASSERT_TRUE(static_cast<TQZObject*>(component.get())->LastGuidEntry(implemented));
  EXPECT_EQ(implemented, IQZComponentPropBinderContainer::IID);

  Ref<IQZUpdatable> updatable = binder.As<IQZUpdatable>();
  ASSERT_TRUE(updatable);
  Ref<IQZUpdateCookie> update;
  updatable->BeginUpdate(update);
  Ref<IQZPropBindTree> tree = binder->get_PropBindTree();
  ASSERT_TRUE(tree);
  EXPECT_EQ(TopBindNames(tree.get()), std::vector<std::string>{});
  IUnknown* root = static_cast<IQZComponentPropBinderContainer*>(component.get());
  EXPECT_TRUE(binder->FindBind(root, ""));
  EXPECT_FALSE(binder->FindBind(root, "PropBinder"));
  updatable->EndUpdate(update, false);
  EXPECT_TRUE(binder.As<IQZCommonPropBinderInfo>()->get_Empty());
  binder->Bind();
}

}  // namespace
}  // namespace qz
