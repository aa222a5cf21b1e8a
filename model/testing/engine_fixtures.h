// Engines and components for tests and benchmarks: an engine that gives itself one engine port
// per port definition of its vendor and does nothing, an engine kind that records the steps of
// its runs and gives itself such ports, an engine vendor that makes
// it (counting the engines made, failing on request), and a fixture that makes common
// components of such vendors with their scopes in the test's root chain.
//
//     Ref<TQZModelCommonComponent> c = NewComponent({{"In", "In"}}, {{"Out", "Out"}});
//     c->get_InputSockets();   // builds ports, couplers and the engine
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/components/component.h"
#include "model/engines/engine.h"
#include "model/testing/socket_fixtures.h"
#include "model/vendors/common_component_vendor.h"

namespace qz::testing {

// What the engines of one vendor share with the test.
struct TEngineScript {
  std::vector<std::string> Log;  // the steps run, in order
  std::mutex LogLock;            // engines of one vendor may run on several threads at once
  void Record(const std::string& step) {
    std::lock_guard guard(LogLock);
    Log.push_back(step);
  }
  std::string FailAt;  // the step that raises "<step> failed"
  bool UsesRandom = false;
  bool PortlessItems = false;       // the engine's port items hold no ports
  std::atomic<int> Created{0};      // engines made
  std::atomic<int> FailCreates{0};  // factory calls that raise before one succeeds
  bool FailLoads = false;           // a load of an engine's settings raises (not logged)
};

// Whether the definition item's definition is an independent one (its port is the node's, no
// engine port stands for it).
template <class Item>
bool IsIndependentDef(const Ref<Item>& item) {
  Ref<IQZModelSocketDef> def = item ? item->get_SocketDef() : nullptr;
  return def && def->get_SocketParameters().Contains(spIndependent);
}

// An engine with one engine port per port definition of its vendor (but the independent
// ones); its run does nothing.
class TSpecPortsEngine : public TQZModelComponentEngine {
  QZ_CLASS(TSpecPortsEngine, TQZModelComponentEngine)

 public:
  explicit TSpecPortsEngine(IQZModelComponentEngineVendor* vendor)
      : TQZModelComponentEngine(vendor) {
    Ref<IQZModelInputSocketDefItems> in = vendor->get_InputSocketDefs();
    for (int32_t i = 0; in && i < in->get_Count(); ++i)
      if (!IsIndependentDef(in->InputSocketDefItemAt(i)))
        InputPortItems()->AddPortItem(
            in->InputSocketDefItemAt(i)->get_Name(), "",
            static_cast<IQZModelEngineInputPort*>(NewPort<TQZModelEngineInputPort>()));
    Ref<IQZModelOutputSocketDefItems> out = vendor->get_OutputSocketDefs();
    for (int32_t i = 0; out && i < out->get_Count(); ++i)
      if (!IsIndependentDef(out->OutputSocketDefItemAt(i)))
        OutputPortItems()->AddPortItem(
            out->OutputSocketDefItemAt(i)->get_Name(), "",
            static_cast<IQZModelEngineOutputPort*>(NewPort<TQZModelEngineOutputPort>()));
  }

 protected:
  void Execute() override {}
};

class TScriptedEngine : public TQZModelComponentEngine {
  QZ_CLASS(TScriptedEngine, TQZModelComponentEngine)

 public:
  TScriptedEngine(IQZModelComponentEngineVendor* vendor, TEngineScript* script)
      : TQZModelComponentEngine(vendor), fScript(script) {
    if (!vendor) return;
    Ref<IQZModelInputSocketDefItems> in = vendor->get_InputSocketDefs();
    const bool portless = script && script->PortlessItems;
    for (int32_t i = 0; in && i < in->get_Count(); ++i) {
      if (IsIndependentDef(in->InputSocketDefItemAt(i))) continue;
      auto* port = portless ? nullptr : NewPort<TQZModelEngineInputPort>();
      InputPortItems()->AddPortItem(in->InputSocketDefItemAt(i)->get_Name(), "",
                                    port ? static_cast<IQZModelEngineInputPort*>(port) : nullptr);
    }
    Ref<IQZModelOutputSocketDefItems> out = vendor->get_OutputSocketDefs();
    for (int32_t i = 0; out && i < out->get_Count(); ++i) {
      if (IsIndependentDef(out->OutputSocketDefItemAt(i))) continue;
      auto* port = NewPort<TQZModelEngineOutputPort>();
      OutputPortItems()->AddPortItem(out->OutputSocketDefItemAt(i)->get_Name(), "",
                                     static_cast<IQZModelEngineOutputPort*>(port));
    }
  }

  bool UsesRandom(bool& alwaysRandomize) const override {
    alwaysRandomize = false;
    return fScript && fScript->UsesRandom;
  }
  void Verify() override { Step("Verify"); }
  void LoadConfig(IQZConfigReaderElement* reader) override {
    if (fScript && fScript->FailLoads)
      throw std::runtime_error("the engine's settings are damaged");
    TQZModelComponentEngine::LoadConfig(reader);
  }
  // The process the running step saw.
  Ref<IUnknown> SeenContext;

 protected:
  void BeforeExecute() override { Step("BeforeExecute"); }
  void VerifyPorts() override {
    Step("VerifyPorts");
    TQZModelComponentEngine::VerifyPorts();
  }
  void PrepareExecute() override {
    Step("PrepareExecute");
    TQZModelComponentEngine::PrepareExecute();
  }
  void Execute() override {
    SeenContext = ExecutionContextObject();
    Step("Execute");
  }
  void FinishExecute() override { Step("FinishExecute"); }
  void ReleaseResults() override {
    if (fScript && !IsDisposed()) fScript->Record("ReleaseResults");
  }
  void PortStateReached() override { Step("PortStateReached"); }
  void PortStateConfigured() override { Step("PortStateConfigured"); }

 private:
  void Step(const std::string& name) {
    if (!fScript) return;
    fScript->Record(name);
    if (fScript->FailAt == name) throw std::runtime_error(name + " failed");
  }
  TEngineScript* fScript;
};

// A vendor of TScriptedEngine over port specs.
class TScriptedEngineVendor : public TSpecEngineVendor {
  QZ_CLASS(TScriptedEngineVendor, TSpecEngineVendor)

 public:
  TScriptedEngineVendor(std::vector<TPortSpec> inputs, std::vector<TPortSpec> outputs)
      : TSpecEngineVendor(std::move(inputs), std::move(outputs)) {}
  Ref<IUnknown> DoCreateInstance(const TGUID&) override {
    if (Script.FailCreates.load() > 0) {
      --Script.FailCreates;
      throw std::runtime_error("engine not made");
    }
    ++Script.Created;
    Ref<TScriptedEngine> engine =
        Make<TScriptedEngine>(static_cast<IQZItemsTestEngineVendor*>(this), &Script);
    return Ref<IUnknown>(static_cast<IQZModelComponentEngine*>(engine.get()));
  }
  TEngineScript Script;
};

class ComponentFixture : public SocketItemsFixture {
 protected:
  void TearDown() override {
    for (auto& c : fComponents) DisposeObject(Intf(c).get(), false);
    fComponents.clear();
    fCommonVendors.clear();
    fEngineVendors.clear();
    SocketItemsFixture::TearDown();
  }
  Ref<TScriptedEngineVendor> EngineVendor(std::vector<TPortSpec> inputs,
                                          std::vector<TPortSpec> outputs = {}) {
    fEngineVendors.push_back(Make<TScriptedEngineVendor>(std::move(inputs), std::move(outputs)));
    return fEngineVendors.back();
  }
  // A component of a common component vendor over engineVendor, its scope in the root chain.
  Ref<TQZModelCommonComponent> NewComponent(const Ref<TScriptedEngineVendor>& engineVendor) {
    Ref<TQZModelCommonComponentVendor> vendor = Make<TQZModelCommonComponentVendor>(
        static_cast<IQZItemsTestEngineVendor*>(engineVendor.get()));
    fCommonVendors.push_back(vendor);
    Ref<IQZModelComponent> made = vendor->CreateComponent();
    auto* component =
        dynamic_cast<TQZModelCommonComponent*>(static_cast<IQZModelComponent*>(made.get()));
    fRoot->Place(component->GetScope()->AsScope());
    fComponents.push_back(Ref<TQZModelCommonComponent>(component));
    return fComponents.back();
  }
  Ref<TQZModelCommonComponent> NewComponent(std::vector<TPortSpec> inputs,
                                            std::vector<TPortSpec> outputs = {}) {
    return NewComponent(EngineVendor(std::move(inputs), std::move(outputs)));
  }
  // The component's main interface.
  static Ref<IQZModelComponent> Intf(const Ref<TQZModelCommonComponent>& c) {
    return Ref<IQZModelComponent>(static_cast<IQZModelCommonComponent*>(c.get()));
  }
  static TScriptedEngine* EngineOf(IQZModelComponent* component) {
    Ref<IQZModelComponentEngine> e = component->get_Engine();
    return dynamic_cast<TScriptedEngine*>(static_cast<IQZModelComponentEngine*>(e.get()));
  }

  std::vector<Ref<TScriptedEngineVendor>> fEngineVendors;
  std::vector<Ref<TQZModelCommonComponentVendor>> fCommonVendors;
  std::vector<Ref<TQZModelCommonComponent>> fComponents;
};

}  // namespace qz::testing
