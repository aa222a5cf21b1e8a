// A fixture of the engine-base tests that make node components of test kinds: each component is
// made by a common component vendor over a test engine vendor (both in the root scope chain),
// initialised without a node, and everything goes in TearDown.
//
//     Ref<IQZModelComponent> c = NewComponent<TMyVendor, IQZMyTestVendor>();
//     Activate(socket, [&] { ... });     // work inside the port's activation bracket
//     Ref<IQZProgressTrackerProcess> p = NewProcess();
#pragma once

#include <vector>

#include "core/threads/progress_tracker.h"
#include "model/testing/socket_fixtures.h"
#include "model/vendors/common_component_vendor.h"

namespace qz::testing {

class EngineKindFixture : public SocketItemsFixture {
 protected:
  void TearDown() override {
    for (auto& c : fComponents) DisposeObject(c.get(), false);
    fComponents.clear();
    for (auto& v : fComponentVendors) v->Dispose();
    fComponentVendors.clear();
    for (auto& v : fEngineVendors) DisposeObject(v.get(), false);
    fEngineVendors.clear();
    fTracker.reset();
    SocketItemsFixture::TearDown();
  }
  // A component of kind V (an engine vendor answering Intf); fAccess is its access reference.
  template <class V, class Intf>
  Ref<IQZModelComponent> NewComponent() {
    Ref<V> engineVendor = Make<V>();
    fRoot->Place(engineVendor->get_Scope().get());
    Ref<IQZModelComponentEngineVendor> intf(
        static_cast<IQZModelComponentEngineVendor*>(static_cast<Intf*>(engineVendor.get())));
    fEngineVendors.push_back(intf);
    Ref<TQZModelCommonComponentVendor> vendor = Make<TQZModelCommonComponentVendor>(intf.get());
    fComponentVendors.push_back(vendor);
    Ref<IQZModelComponent> c = vendor->CreateComponent();
    fRoot->Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(c)->get_Scope().get());
    fComponents.push_back(c);
    fAccess = c->Initialize(nullptr);
    return c;
  }
  template <class E>
  static E* EngineOf(IQZModelComponent* c) {
    Ref<IQZModelComponentEngine> engine = c->get_Engine();
    TQZObject* object = nullptr;
    return TryGetInterfaceObject(engine.get(), object) ? dynamic_cast<E*>(object) : nullptr;
  }
  // The port's activation bracket around work.
  template <class F>
  void Activate(IQZModelSocket* socket, F work) {
    Ref<IQZBracketedActivatable> brackets =
        fAccess->GetSocketAccessReference(socket)->get_Activatable();
    Ref<IQZOperationBracketsCookie> cookie;
    brackets->BeginOperation(cookie);
    brackets->ExecuteEx(nullptr);
    work();
    brackets->EndOperation(cookie);
  }
  Ref<IQZProgressTrackerProcess> NewProcess() {
    if (!fTracker) fTracker = NewOwned<TQZProgressTracker>();
    Ref<IQZProgressTrackerProcess> p;
    fTracker->CreateProcess(p, "Run", nullptr);
    return p;
  }

  std::vector<Ref<IQZModelComponent>> fComponents;
  std::vector<Ref<TQZModelCommonComponentVendor>> fComponentVendors;
  std::vector<Ref<IQZModelComponentEngineVendor>> fEngineVendors;
  Ref<IQZModelComponentAccessReference> fAccess;
  Owned<TQZProgressTracker> fTracker;
};

}  // namespace qz::testing
