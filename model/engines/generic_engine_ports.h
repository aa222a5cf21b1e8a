// Engine ports that carry whatever their port carries, and the component input reference port.
//
//   - TQZAnyEngineInputPort / TQZAnyEngineOutputPort have no data kind of their own and
//     synchronise with their port once: their step reports the port in step (Keep false), so
//     SyncRequired is cleared on the first occasion and only a change of the port (or
//     Invalidate of an output port) sets it again. An input port's sync event runs after
//     that and may keep the flag set.
//   - TQZGenericEngineInputPort / TQZGenericEngineOutputPort are the any ports of
//     nested-workflow engines (the supernode engine, the inner input and output nodes); they
//     report their own interface types (IQZGenericEngineInputPort / ...OutputPort). Only these
//     two are ever made.
//   - TQZComponentInputReferencePort reaches the engine of the node its port refers to (the
//     report views use it).
#pragma once

#include <vector>

#include "model/engines/engine_ports.h"
#include "model/model_intf.h"

namespace qz {

class TQZAnyEngineInputPort
    : public TQZImplementsForwarding<TQZModelEngineInputPort, TQZForwards<IQZModelEngineInputPort>,
                                     IQZAnyEngineInputPort> {
  QZ_CLASS(TQZAnyEngineInputPort, TQZModelEngineInputPort)

 public:
  using TQZForward::TQZForward;

 protected:
  // Keep false, then the inherited step (the sync event, which may set Keep again).
  void DoSync(uint8_t state, bool& keep) override;
};

class TQZAnyEngineOutputPort
    : public TQZImplementsForwarding<
          TQZModelEngineOutputPort, TQZForwards<IQZModelEngineOutputPort>, IQZAnyEngineOutputPort> {
  QZ_CLASS(TQZAnyEngineOutputPort, TQZModelEngineOutputPort)

 public:
  using TQZForward::TQZForward;

 protected:
  // Keep false.
  void DoSync(uint8_t state, bool& keep) override;
};

class TQZGenericEngineInputPort
    : public TQZForwarding<TQZImplements<TQZAnyEngineInputPort, IQZGenericEngineInputPort>,
                           TQZForwardTo<TQZModelEngineInputPort, IQZModelEngineInputPort>> {
  QZ_CLASS(TQZGenericEngineInputPort, TQZAnyEngineInputPort)

 public:
  using TQZForward::TQZForward;
  const TQZTypeInfo* PortInterfaceType() const override {
    return TypeInfoOf<IQZGenericEngineInputPort>();
  }
};

class TQZGenericEngineOutputPort
    : public TQZForwarding<TQZImplements<TQZAnyEngineOutputPort, IQZGenericEngineOutputPort>,
                           TQZForwardTo<TQZModelEngineOutputPort, IQZModelEngineOutputPort>> {
  QZ_CLASS(TQZGenericEngineOutputPort, TQZAnyEngineOutputPort)

 public:
  using TQZForward::TQZForward;
  const TQZTypeInfo* PortInterfaceType() const override {
    return TypeInfoOf<IQZGenericEngineOutputPort>();
  }
};

class TQZComponentInputReferencePort
    : public TQZImplementsForwarding<TQZModelEngineInputPort, TQZForwards<IQZModelEngineInputPort>,
                                     IQZComponentInputReferencePort> {
  QZ_CLASS(TQZComponentInputReferencePort, TQZModelEngineInputPort)

 public:
  using TQZForward::TQZForward;
  const TQZTypeInfo* PortInterfaceType() const override {
    return TypeInfoOf<IQZComponentInputReferencePort>();
  }
  // The bound port taken as IQZComponentInputReferenceSocket (a checked cast: a port of
  // another kind raises EIntfCastError "Interface not supported"), and its engine. Nil
  // while the port is bound to nothing.
  Ref<IQZModelComponentEngine> GetModelComponentEngine() override;
};

// One side of a nested-workflow engine kept in step with its socket items: a generic port made
// for each new port item that has a socket, ports (owned) then in the order of the items that
// hold them, and a port no item holds any more freed. engine: the ports' owner.
void SyncGenericEnginePorts(IUnknown* engine, IQZModelSocketItems* items,
                            TQZModelEnginePortItems* portItems, std::vector<TQZObject*>& ports,
                            bool inputs);

}  // namespace qz
