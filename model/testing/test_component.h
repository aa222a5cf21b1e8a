// A stand-in for a node's component: it answers the engine and the port items a test gives it
// (nil where none is given).
//
//     Ref<TTestModelComponent> component = Make<TTestModelComponent>(engine);
//     component->Inputs = Ref<IQZModelInputSocketItems>(inputs);  // drop before inputs go
#pragma once

#include <utility>

#include "model/model_intf.h"
#include "model/testing/stub_members.h"

namespace qz::testing {

class TTestModelComponent : public TQZImplements<TQZInterfacedObject, IQZModelComponent> {
  QZ_CLASS(TTestModelComponent, TQZInterfacedObject)

 public:
  explicit TTestModelComponent(Ref<IQZModelComponentEngine> engine = nullptr,
                               Ref<IQZModelInputSocketItems> inputs = nullptr,
                               Ref<IQZModelOutputSocketItems> outputs = nullptr) noexcept
      : Engine(std::move(engine)), Inputs(std::move(inputs)), Outputs(std::move(outputs)) {}
  Ref<IQZModelComponentEngine> get_Engine() override { return Engine; }
  Ref<IQZModelInputSocketItems> get_InputSockets() override { return Inputs; }
  Ref<IQZModelOutputSocketItems> get_OutputSockets() override { return Outputs; }
  QZ_TEST_COMPONENT_STUB_MEMBERS

  Ref<IQZModelComponentEngine> Engine;
  Ref<IQZModelInputSocketItems> Inputs;
  Ref<IQZModelOutputSocketItems> Outputs;
};

}  // namespace qz::testing
