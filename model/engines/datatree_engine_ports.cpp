#include "model/engines/datatree_engine_ports.h"

namespace qz {

Ref<IUnknown> TQZDataTreeNodesMappingEngineOutputPort::OutputObject() {
  Ref<IQZModelOutputSocket> socket = GetOutputSocket();
  return socket ? socket->get_Output() : nullptr;
}

Ref<IQZDataTreeNodeDef> TQZDataTreeNodesMappingEngineOutputPort::get_TargetRootNode() {
  Ref<IUnknown> output = OutputObject();
  Ref<IQZDataTree> tree = output ? output.As<IQZDataTree>() : nullptr;
  return tree ? tree->get_RootNodeDef() : nullptr;
}

// ---------------------------------------------------------------------------------------

Ref<IQZWritableDataTree> TQZWritableDataTreeNodesMappingEngineOutputPort::WritableDataTree() {
  Ref<IUnknown> output = OutputObject();
  return output ? output.As<IQZWritableDataTree>() : nullptr;
}

Ref<IQZProxyDataTreeNodeInfo> TQZWritableDataTreeNodesMappingEngineOutputPort::GetSourceRootNode() {
  Ref<IQZWritableDataTree> tree = WritableDataTree();
  return tree ? tree->get_ProxyRootNodeInfo() : nullptr;
}

void TQZWritableDataTreeNodesMappingEngineOutputPort::DoSync(uint8_t state, bool& keep) {
  TQZMappingSyncLevels levels;
  if (!DecodeMappingSyncState(state, levels)) return;
  Ref<IQZWritableDataTree> tree = WritableDataTree();
  if (!tree) return;
  tree->GenerateProxyNodeInfos(levels.generation, keep);
  if (keep && Option()) return;
  const bool clear = state <= 1 && !tree->get_RootNodeDef();
  tree->SyncNodeDefs(levels.options, clear, keep);
  if (levels.verify) tree->Verify(nullptr, nullptr, false);
}

// ---------------------------------------------------------------------------------------

Ref<IQZDerivedDataTree> TQZDerivedDataTreeMappingEngineOutputPort::get_DerivedDataTree() {
  Ref<IUnknown> output = OutputObject();
  return output ? output.As<IQZDerivedDataTree>() : nullptr;
}

Ref<IQZDerivedDataTreeOutputSocket>
TQZDerivedDataTreeMappingEngineOutputPort::GetDerivedDataTreeSocket() {
  Ref<IQZModelOutputSocket> socket = GetOutputSocket();
  return socket ? socket.As<IQZDerivedDataTreeOutputSocket>() : nullptr;
}

Ref<IQZProxyDataTreeNodeInfo> TQZDerivedDataTreeMappingEngineOutputPort::GetSourceRootNode() {
  Ref<IQZDerivedDataTree> tree = get_DerivedDataTree();
  Ref<IQZDeriveProxyDataTreeNodeInfo> root = tree ? tree->GetDeriveProxyRootNodeInfo() : nullptr;
  return root ? Ref<IQZProxyDataTreeNodeInfo>(root.get()) : nullptr;
}

void TQZDerivedDataTreeMappingEngineOutputPort::DoSync(uint8_t state, bool& keep) {
  TQZMappingSyncLevels levels;
  if (!DecodeMappingSyncState(state, levels)) return;
  Ref<IQZDerivedDataTree> tree = get_DerivedDataTree();
  if (!tree) return;
  tree->GenerateProxyNodeInfos(levels.generation, keep);
  tree->SyncNodeDefs(levels.options, state != 2, keep);
  if (levels.verify) tree->Verify(nullptr, nullptr, false);
}

// ---------------------------------------------------------------------------------------

Ref<IQZTuneDataTree> TQZTuneDataTreeEngineInputPort::get_TuneDataTree() {
  Ref<IQZModelInputSocket> socket = GetInputSocket();
  Ref<IQZTuneDataTreeSocket> tune = socket ? socket.As<IQZTuneDataTreeSocket>() : nullptr;
  return tune ? tune->get_TuneDataTree() : nullptr;
}

Ref<IQZTuneDataTreeNodeDef> TQZTuneDataTreeEngineInputPort::get_TuneRootNodeDefs() {
  Ref<IQZTuneDataTree> tree = get_TuneDataTree();
  return tree ? tree->GetTuneRootNodeDef() : nullptr;
}

}  // namespace qz
