// Data-tree engine ports: an engine's typed views of the data trees its component's ports carry.
//
//   - TQZTuneDataTreeEngineInputPort reads the tuned tree of a tune tree input port.
//   - TQZDataTreeNodesMappingEngineOutputPort is the base of the output ports whose tree maps
//     its node definitions onto a proxy root node: TQZWritableDataTreeNodesMappingEngineOutputPort
//     works on a writable tree, TQZDerivedDataTreeMappingEngineOutputPort on a derived tree.
//     Both regenerate the proxy nodes and synchronise the definitions with them when the
//     engine broadcasts a port state, as the table mapping ports do:
//
//         State  generation       synchronisation    Verify
//           0    gpmGenerate       {}                  -
//           1    gpmFastGenerate   {}                  -
//           2    gpmGenerate       {roCanRaiseError}   yes
//           3    gpmReviveLinks    {}                  -        any other State: nothing
//
//     The writable tree's definitions are reset (usage types from the proxy nodes) for states
//     0 and 1 while the tree has no root node definition; with the option flag set a
//     generation that reports a change keeps the definitions as they are. The derived tree's
//     are reset for every state but 2.
//
// Every getter answers nil for a port without a port, one of another kind or without a tree.
#pragma once

#include <atomic>

#include "model/engines/engine_ports.h"
#include "model/model_intf.h"

namespace qz {

class TQZDataTreeNodesMappingEngineOutputPort
    : public TQZImplementsForwarding<TQZModelEngineOutputPort,
                                     TQZForwards<IQZModelEngineOutputPort>,
                                     IQZDataTreeNodesMappingEngineOutputPort> {
  QZ_CLASS(TQZDataTreeNodesMappingEngineOutputPort, TQZModelEngineOutputPort)

 public:
  using TQZForward::TQZForward;
  const TQZTypeInfo* PortInterfaceType() const override {
    return TypeInfoOf<IQZDataTreeNodesMappingEngineOutputPort>();
  }
  // The root node definition of the bound port's tree.
  Ref<IQZDataTreeNodeDef> get_TargetRootNode() override;
  Ref<IQZProxyDataTreeNodeInfo> get_SourceRootNode() override { return GetSourceRootNode(); }

  // The option flag (see above); the engine sets it from its GetOutputPortOption.
  bool Option() const noexcept { return fOption.load(); }
  void SetOption(bool value) noexcept { fOption.store(value); }

 protected:
  virtual Ref<IQZProxyDataTreeNodeInfo> GetSourceRootNode() = 0;
  // What the bound port publishes (nil without a port).
  virtual Ref<IUnknown> OutputObject();

 private:
  std::atomic<bool> fOption{false};
};

class TQZWritableDataTreeNodesMappingEngineOutputPort
    : public TQZDataTreeNodesMappingEngineOutputPort {
  QZ_CLASS(TQZWritableDataTreeNodesMappingEngineOutputPort, TQZDataTreeNodesMappingEngineOutputPort)

 public:
  using TQZDataTreeNodesMappingEngineOutputPort::TQZDataTreeNodesMappingEngineOutputPort;
  // The bound port's tree as a writable tree.
  Ref<IQZWritableDataTree> WritableDataTree();

 protected:
  Ref<IQZProxyDataTreeNodeInfo> GetSourceRootNode() override;
  void DoSync(uint8_t state, bool& keep) override;
};

class TQZDerivedDataTreeMappingEngineOutputPort
    : public TQZImplementsForwarding<TQZDataTreeNodesMappingEngineOutputPort,
                                     TQZForwards<IQZDataTreeNodesMappingEngineOutputPort>,
                                     IQZDerivedDataTreeMappingEngineOutputPort> {
  QZ_CLASS(TQZDerivedDataTreeMappingEngineOutputPort, TQZDataTreeNodesMappingEngineOutputPort)

 public:
  using TQZForward::TQZForward;
  const TQZTypeInfo* PortInterfaceType() const override {
    return TypeInfoOf<IQZDerivedDataTreeMappingEngineOutputPort>();
  }
  Ref<IQZDerivedDataTree> get_DerivedDataTree() override;
  Ref<IQZDerivedDataTreeOutputSocket> GetDerivedDataTreeSocket() override;

 protected:
  Ref<IQZProxyDataTreeNodeInfo> GetSourceRootNode() override;
  void DoSync(uint8_t state, bool& keep) override;
};

class TQZTuneDataTreeEngineInputPort
    : public TQZImplementsForwarding<TQZModelEngineInputPort, TQZForwards<IQZModelEngineInputPort>,
                                     IQZTuneDataTreeEngineInputPort> {
  QZ_CLASS(TQZTuneDataTreeEngineInputPort, TQZModelEngineInputPort)

 public:
  using TQZForward::TQZForward;
  const TQZTypeInfo* PortInterfaceType() const override {
    return TypeInfoOf<IQZTuneDataTreeEngineInputPort>();
  }
  Ref<IQZTuneDataTree> get_TuneDataTree() override;
  Ref<IQZTuneDataTreeNodeDef> get_TuneRootNodeDefs() override;
};

}  // namespace qz
