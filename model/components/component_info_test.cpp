// What a component tells about itself without building anything: the interface information of
// its kind and the vendor that made it (IQZClassVendorObject beside the component interfaces'
// own vendor getters); and the progress process an engine reports outside a run.
#include <gtest/gtest.h>

#include <string>

#include "core/registry/registries.h"
#include "core/registry/service_wrappers.h"
#include "core/threads/progress_tracker.h"
#include "model/components/component.h"
#include "model/engines/engine.h"
#include "model/testing/engine_fixtures.h"

namespace qz {
namespace {

class ComponentInfo : public testing::ComponentFixture {};

// The component answers IQZInterfaceInfo and IQZModelComponentInfo with one object, the
// information of its kind's main interface, and builds nothing for it.
TEST_F(ComponentInfo, TheComponentAnswersItsKindsInterfaceInformation) {
  Ref<TQZModelCommonComponent> c = NewComponent({{"In", "Input"}});
  Ref<IQZInterfaceInfo> info = Intf(c).As<IQZInterfaceInfo>();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->get_Guid(), IQZModelCommonComponent::IID);
  EXPECT_TRUE(info->InheritsFromGuid(IQZModelComponent::IID));
  Ref<IQZModelComponentInfo> typed = Intf(c).As<IQZModelComponentInfo>();
  ASSERT_TRUE(typed);
  EXPECT_TRUE(SameInstance(typed.get(), info.get()));
  // One object per interface type: another component of the kind answers the same.
  Ref<TQZModelCommonComponent> other = NewComponent(EngineVendor({}));
  EXPECT_TRUE(SameInstance(Intf(other).As<IQZInterfaceInfo>().get(), info.get()));
  EXPECT_TRUE(c->get_States().IsEmpty());
  // The registry pairs the component interfaces with the component information.
  EXPECT_TRUE(GetInterfaceInfo(TypeInfoOf<IQZModelComponent>()).As<IQZModelComponentInfo>());
  EXPECT_FALSE(GetInterfaceInfo(TypeInfoOf<IQZModelComponentEngine>()).As<IQZModelComponentInfo>());
}

// IQZClassVendorObject answers the vendor as a class vendor; the component interfaces answer it
// typed, each as its own kind of vendor.
TEST_F(ComponentInfo, TheComponentAnswersItsVendorAsAClassVendorObject) {
  Ref<TQZModelCommonComponent> c = NewComponent(EngineVendor({}));
  Ref<IQZModelComponentVendor> vendor = Intf(c)->get_Vendor();
  ASSERT_TRUE(vendor);
  Ref<IQZClassVendorObject> owned = Intf(c).As<IQZClassVendorObject>();
  ASSERT_TRUE(owned);
  EXPECT_TRUE(SameInterfaceInstance(owned->get_Vendor().get(), vendor.get()));
  EXPECT_TRUE(SameInterfaceInstance(GetVendor(Intf(c).get()).get(), vendor.get()));
  Ref<IQZModelCommonComponent> common = Intf(c).As<IQZModelCommonComponent>();
  ASSERT_TRUE(common);
  EXPECT_TRUE(SameInterfaceInstance(common->get_Vendor().get(), vendor.get()));
  EXPECT_TRUE(c->get_States().IsEmpty());
}

// The container of the process of what runs in a scope (a node's activation).
class TProcessContainer
    : public TQZImplements<TQZInterfacedObject, IQZProgressTrackerProcessContainer> {
  QZ_CLASS(TProcessContainer, TQZInterfacedObject)

 public:
  Ref<IQZProgressTrackerProcess> get_ProgressTrackerProcess() override { return Process; }
  Ref<IQZProgressTrackerProcess> Process;
};

// Outside a run the engine reports the process of the container its scope finds (nil without
// one or while it holds none); during a run the run's own process.
TEST_F(ComponentInfo, OutsideARunTheEngineReportsTheProcessOfItsScope) {
  TQZProgressTrackerOptions options;
  options.ManualNotifier = true;
  auto tracker = NewOwned<TQZProgressTracker>(options);
  Ref<IQZProgressTrackerProcess> activation, run;
  tracker->CreateProcess(activation, "Activation", nullptr);
  tracker->CreateProcess(run, "Run", nullptr);

  Ref<testing::TScriptedEngine> engine = Make<testing::TScriptedEngine>(nullptr, nullptr);
  EXPECT_FALSE(engine->GetExecutionContext());
  Ref<TProcessContainer> container = Make<TProcessContainer>();
  engine->GetScope()->Add(static_cast<IQZProgressTrackerProcessContainer*>(container.get()));
  EXPECT_FALSE(engine->GetExecutionContext());  // nothing runs there
  container->Process = activation;
  EXPECT_TRUE(SameInstance(engine->GetExecutionContext().get(), activation.get()));
  engine->ExecuteEx(run.get());
  EXPECT_TRUE(SameInstance(engine->SeenContext.get(), run.get()));
  EXPECT_FALSE(engine->ExecutionContextObject());
  EXPECT_TRUE(SameInstance(engine->GetExecutionContext().get(), activation.get()));

  engine->GetScope()->Remove(static_cast<IQZProgressTrackerProcessContainer*>(container.get()));
  engine = nullptr;
  container = nullptr;
  activation = nullptr;
  run = nullptr;
}

}  // namespace
}  // namespace qz
