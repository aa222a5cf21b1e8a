/*
 * Turns a port's socket into typed views of the tree it carries, and brings that tree's node
 * definitions into step with its proxy nodes. The output ports take the tree from OutputObject,
 * cast it to the interface they need and answer nil when a link is missing. DoSync decodes the
 * state, generates proxy nodes, then synchronises definitions and verifies if the state asks for
 * it. That order matters because the generation's result, passed through keep, can end the
 * writable port's pass early.
 */
#include "model/engines/datatree_engine_ports.h"

#include "data/tree/node_def_mappings.h"

namespace qz {

Ref<IUnknown> TQZDataTreeNodesMappingEngineOutputPort::OutputObject() {
  Ref<IQZModelOutputSocket> socket = GetOutputSocket();
  return socket ? socket->get_Output() : nullptr;
}

// Casts only to the general tree interface, so a writable port bound to a derived tree still
// answers a target root while its source root is nil.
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
  // Here keep holds what the generation reported. Leaving now also skips Verify: state 2 with the
  // option set and a change reported runs the generation alone.
  if (keep && Option()) return;
  // Read after the generation, so a root it creates counts. State 3 without a root still passes
  // false.
  const bool clear = state <= 1 && !tree->get_RootNodeDef();
  tree->SyncNodeDefs(levels.options, clear, keep);
  if (levels.verify) tree->Verify(nullptr, nullptr, false);
}

// ---------------------------------------------------------------------------------------

Ref<IQZDerivedDataTree> TQZDerivedDataTreeMappingEngineOutputPort::get_DerivedDataTree() {
  Ref<IUnknown> output = OutputObject();
  return output ? output.As<IQZDerivedDataTree>() : nullptr;
}

// Casts the socket itself, not its output, so an override of OutputObject has no effect here.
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

namespace {
// The tree's root definition records the source it was bound to.
bool RootRecordsSource(IQZDataTree* tree) {
  Ref<IQZDataTreeNodeDef> root = tree->get_RootNodeDef();
  // A root whose extension list was never built records nothing (and asking builds nothing).
  auto* def = dynamic_cast<TQZDataTreeNodeInfo*>(root.get());
  if (!def || !def->HasExtensionList()) return false;
  Ref<IQZDataTreeNodeDefMappingExtension> mapping =
      FindNodeExtension<IQZDataTreeNodeDefMappingExtension>(def);
  Ref<IQZDataTreeNodeInfoMappingTarget> target = mapping ? mapping->get_Mapping() : nullptr;
  // An empty source name counts as unrecorded; a stored name such as "Root" lets state 3 go on to
  // synchronise.
  return target && !target->get_SourceName().empty();
}
}  // namespace

void TQZDerivedDataTreeMappingEngineOutputPort::DoSync(uint8_t state, bool& keep) {
  TQZMappingSyncLevels levels;
  if (!DecodeMappingSyncState(state, levels)) return;
  Ref<IQZDerivedDataTree> tree = get_DerivedDataTree();
  if (!tree) return;
  tree->GenerateProxyNodeInfos(levels.generation, keep);
  // The pass after a load revives the links the stored definitions recorded; a root stored
  // without one stays unbound until the tree is configured again, so that the module saves
  // back what it was loaded from.
  if (state == 3 && !RootRecordsSource(tree.get())) return;
  // State 3 clears here, unlike on the writable port, and Option() is not consulted.
  tree->SyncNodeDefs(levels.options, state != 2, keep);
  if (levels.verify) tree->Verify(nullptr, nullptr, false);
}

// ---------------------------------------------------------------------------------------

Ref<IQZTuneDataTree> TQZTuneDataTreeEngineInputPort::get_TuneDataTree() {
  Ref<IQZModelInputSocket> socket = GetInputSocket();
  // A socket of another kind casts to nil, which get_TuneRootNodeDefs passes on as nil.
  Ref<IQZTuneDataTreeSocket> tune = socket ? socket.As<IQZTuneDataTreeSocket>() : nullptr;
  return tune ? tune->get_TuneDataTree() : nullptr;
}

Ref<IQZTuneDataTreeNodeDef> TQZTuneDataTreeEngineInputPort::get_TuneRootNodeDefs() {
  Ref<IQZTuneDataTree> tree = get_TuneDataTree();
  return tree ? tree->GetTuneRootNodeDef() : nullptr;
}

}  // namespace qz
